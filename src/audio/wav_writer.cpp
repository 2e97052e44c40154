// The streaming writer of 32-bit float and 16-bit integer WAV files.
#include "audio/wav_writer.h"

#include <string>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok::audio {

namespace {

// "RIFF", "WAVE", a format chunk of 18 bytes (IEEE float or PCM), a fact chunk and the data chunk's
// header; the same layout for both sample formats, so the sizes sit at the same places.
constexpr int kHeaderBytes = 58;
constexpr int kRiffSizeAt = 4;
constexpr int kFactFramesAt = 46;
constexpr int kDataSizeAt = 54;

void Put32(std::string& ioBytes, uint32_t iValue) { ioBytes.append(reinterpret_cast<const char*>(&iValue), 4); }
void Put16(std::string& ioBytes, uint16_t iValue) { ioBytes.append(reinterpret_cast<const char*>(&iValue), 2); }

std::string Little32(uint32_t iValue) { return std::string(reinterpret_cast<const char*>(&iValue), 4); }

// The header of a file holding iFrames frames.
std::string Header(DWORD iRate, DWORD iChans, int iBits, uint32_t iFrames) {
  const uint32_t sampleBytes = uint32_t(iBits / 8);
  const uint32_t dataBytes = iFrames * iChans * sampleBytes;
  std::string header;
  header.reserve(kHeaderBytes);
  header += "RIFF";
  Put32(header, kHeaderBytes - 8 + dataBytes);
  header += "WAVEfmt ";
  Put32(header, 18);
  Put16(header, iBits == 32 ? 3 : 1);  // IEEE float, PCM
  Put16(header, uint16_t(iChans));
  Put32(header, iRate);
  Put32(header, iRate * iChans * sampleBytes);
  Put16(header, uint16_t(iChans * sampleBytes));
  Put16(header, uint16_t(iBits));
  Put16(header, 0);
  header += "fact";
  Put32(header, 4);
  Put32(header, iFrames);
  header += "data";
  Put32(header, dataBytes);
  return header;
}

}  // namespace

int64_t TWavFileWriter::MaxFrames(DWORD iChans, int iBits) {
  return int64_t(0xFFFFFF00u / (iChans * uint32_t(iBits / 8)));
}

TWavFileWriter::TWavFileWriter(const std::filesystem::path& iPath, DWORD iRate, DWORD iChans, int iBits)
    : fFile(iPath), fChans(iChans), fBits(iBits) {
  if (iChans == 0) throw ERangeError("A WAV file needs at least one channel");
  if (iBits != 16 && iBits != 32) throw ERangeError(Format("No WAV files of %d-bit samples here", iBits));
  // The sizes stay 0 until Commit writes them.
  fFile.Write(Header(iRate, iChans, iBits, 0));
}

void TWavFileWriter::Write(const float* iSamples, int64_t iFrames) {
  if (fBits != 32) throw ERangeError("Float samples for a 16-bit WAV file");
  WriteBytes(iSamples, iFrames);
}

void TWavFileWriter::Write16(const int16_t* iSamples, int64_t iFrames) {
  if (fBits != 16) throw ERangeError("16-bit samples for a float WAV file");
  WriteBytes(iSamples, iFrames);
}

void TWavFileWriter::WriteBytes(const void* iSamples, int64_t iFrames) {
  if (iFrames <= 0) return;
  if (iFrames > MaxFrames(fChans, fBits) - fFrames)
    throw ERangeError(Format("%lld frames do not fit into a WAV file", static_cast<long long>(fFrames + iFrames)));
  fFile.Write(std::string_view(static_cast<const char*>(iSamples), size_t(iFrames) * fChans * size_t(fBits / 8)));
  fFrames += iFrames;
}

void TWavFileWriter::Commit() {
  const uint32_t frames = uint32_t(fFrames);
  const uint32_t dataBytes = frames * fChans * uint32_t(fBits / 8);
  fFile.WriteAt(kRiffSizeAt, Little32(kHeaderBytes - 8 + dataBytes));
  fFile.WriteAt(kFactFramesAt, Little32(frames));
  fFile.WriteAt(kDataSizeAt, Little32(dataBytes));
  fFile.Commit();
}

}  // namespace tarvok::audio
