// The streaming writer of 32-bit float WAV files.
#include "audio/wav_writer.h"

#include <string>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok::audio {

namespace {

// "RIFF", "WAVE", a format chunk of 18 bytes (IEEE float), a fact chunk and the data chunk's header.
constexpr int kHeaderBytes = 58;
constexpr int kRiffSizeAt = 4;
constexpr int kFactFramesAt = 46;
constexpr int kDataSizeAt = 54;

void Put32(std::string& ioBytes, uint32_t iValue) { ioBytes.append(reinterpret_cast<const char*>(&iValue), 4); }
void Put16(std::string& ioBytes, uint16_t iValue) { ioBytes.append(reinterpret_cast<const char*>(&iValue), 2); }

std::string Little32(uint32_t iValue) { return std::string(reinterpret_cast<const char*>(&iValue), 4); }

// The header of a file holding iFrames frames.
std::string Header(DWORD iRate, DWORD iChans, uint32_t iFrames) {
  const uint32_t dataBytes = iFrames * iChans * 4;
  std::string header;
  header.reserve(kHeaderBytes);
  header += "RIFF";
  Put32(header, kHeaderBytes - 8 + dataBytes);
  header += "WAVEfmt ";
  Put32(header, 18);
  Put16(header, 3);  // IEEE float
  Put16(header, uint16_t(iChans));
  Put32(header, iRate);
  Put32(header, iRate * iChans * 4);
  Put16(header, uint16_t(iChans * 4));
  Put16(header, 32);
  Put16(header, 0);
  header += "fact";
  Put32(header, 4);
  Put32(header, iFrames);
  header += "data";
  Put32(header, dataBytes);
  return header;
}

}  // namespace

int64_t TWavFileWriter::MaxFrames(DWORD iChans) { return int64_t(0xFFFFFF00u / (iChans * 4)); }

TWavFileWriter::TWavFileWriter(const std::filesystem::path& iPath, DWORD iRate, DWORD iChans)
    : fFile(iPath), fChans(iChans) {
  if (iChans == 0) throw ERangeError("A WAV file needs at least one channel");
  // The sizes stay 0 until Commit writes them.
  fFile.Write(Header(iRate, iChans, 0));
}

void TWavFileWriter::Write(const float* iSamples, int64_t iFrames) {
  if (iFrames <= 0) return;
  if (iFrames > MaxFrames(fChans) - fFrames)
    throw ERangeError(Format("%lld frames do not fit into a WAV file", static_cast<long long>(fFrames + iFrames)));
  fFile.Write(std::string_view(reinterpret_cast<const char*>(iSamples), size_t(iFrames) * fChans * sizeof(float)));
  fFrames += iFrames;
}

void TWavFileWriter::Commit() {
  const uint32_t frames = uint32_t(fFrames);
  const uint32_t dataBytes = frames * fChans * 4;
  fFile.WriteAt(kRiffSizeAt, Little32(kHeaderBytes - 8 + dataBytes));
  fFile.WriteAt(kFactFramesAt, Little32(frames));
  fFile.WriteAt(kDataSizeAt, Little32(dataBytes));
  fFile.Commit();
}

}  // namespace tarvok::audio
