// The streaming writer of 32-bit float and 16-bit integer WAV files.
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok::audio {

namespace {

// "RIFF", "WAVE", a format chunk of 18 bytes (IEEE float or PCM), a fact chunk and the data chunk's
// header; the same layout for both sample formats, so the sizes sit at the same places.
constexpr int kHeaderBytes = 58;
// These offsets follow the order in which Header appends: the format chunk ends at 38, so the fact
// tag stands there, its length at 42 and the frame count at 46. Sync and Commit patch these
// places, so a change to Header's layout must change them too.
constexpr int kRiffSizeAt = 4;
constexpr int kFactFramesAt = 46;
constexpr int kDataSizeAt = 54;

// The bytes are copied as they lie in memory, so the little-endian fields of a WAV file depend on
// a little-endian machine.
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
  // The RIFF size leaves out the tag and the size field itself: 50 for an empty file, 8050 with
  // 8000 data bytes.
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
  // The limit stays far enough below 4 GiB for the 50 header bytes to fit the RIFF size as well:
  // stereo float gives 4294967040 / 8 = 536870880 frames. iChans must not be 0 and iBits must be
  // at least 8, or this divides by zero.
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
  // Checked before anything is written, so a refused block leaves file and count as they were. As
  // fFrames never passes MaxFrames, Commit can narrow it to 32 bits without loss.
  if (iFrames > MaxFrames(fChans, fBits) - fFrames)
    throw ERangeError(Format("%lld frames do not fit into a WAV file", static_cast<long long>(fFrames + iFrames)));
  fFile.Write(std::string_view(static_cast<const char*>(iSamples), size_t(iFrames) * fChans * size_t(fBits / 8)));
  fFrames += iFrames;
}

namespace {

// A negative iOffset appends at the descriptor's own position; any other goes through pwrite,
// which leaves that position alone, so patching the header does not disturb the next append. Short
// and interrupted writes are carried on.
void WriteAllAt(int iFd, const void* iData, size_t iBytes, off_t iOffset, const std::string& iPath) {
  const char* p = static_cast<const char*>(iData);
  while (iBytes > 0) {
    const ssize_t w = iOffset >= 0 ? ::pwrite(iFd, p, iBytes, iOffset) : ::write(iFd, p, iBytes);
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseOSError(iPath, errno);
    }
    p += w;
    iBytes -= size_t(w);
    if (iOffset >= 0) iOffset += w;
  }
}

}  // namespace

TGrowingWavFileWriter::TGrowingWavFileWriter(const std::filesystem::path& iPath, DWORD iRate, DWORD iChans, int iBits)
    : fPath(iPath.string()), fChans(iChans), fBits(iBits) {
  if (iChans == 0) throw ERangeError("A WAV file needs at least one channel");
  if (iBits != 16 && iBits != 32) throw ERangeError(Format("No WAV files of %d-bit samples here", iBits));
  // Opened without O_TRUNC or O_EXCL: an existing file must stay unharmed until its size decides
  // whether it is taken.
  fFd = ::open(fPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fFd < 0) RaiseOSError(fPath, errno);
  struct stat st {};
  if (::fstat(fFd, &st) != 0 || st.st_size != 0) {
    // A failed fstat leaves st_size at 0, so errno is reported; it is saved first because close
    // may change it.
    const int error = st.st_size != 0 ? EEXIST : errno;
    ::close(fFd);
    fFd = -1;
    RaiseOSError(fPath, error);
  }
  const std::string header = Header(iRate, iChans, iBits, 0);
  try {
    WriteAllAt(fFd, header.data(), header.size(), -1, fPath);
  } catch (...) {
    ::close(fFd);
    fFd = -1;
    throw;
  }
}

TGrowingWavFileWriter::~TGrowingWavFileWriter() {
  if (fFd >= 0) ::close(fFd);
}

void TGrowingWavFileWriter::Write(const void* iFrameBytes, int64_t iFrames) {
  if (iFrames <= 0) return;
  if (iFrames > TWavFileWriter::MaxFrames(fChans, fBits) - fFrames)
    throw ERangeError(Format("%lld frames do not fit into a WAV file", static_cast<long long>(fFrames + iFrames)));
  WriteAllAt(fFd, iFrameBytes, size_t(iFrames) * fChans * size_t(fBits / 8), -1, fPath);
  fFrames += iFrames;
}

void TGrowingWavFileWriter::Sync() {
  if (fFd < 0) return;
  const uint32_t frames = uint32_t(fFrames);
  const uint32_t dataBytes = frames * fChans * uint32_t(fBits / 8);
  const std::string riff = Little32(kHeaderBytes - 8 + dataBytes), fact = Little32(frames), data = Little32(dataBytes);
  WriteAllAt(fFd, riff.data(), 4, kRiffSizeAt, fPath);
  WriteAllAt(fFd, fact.data(), 4, kFactFramesAt, fPath);
  WriteAllAt(fFd, data.data(), 4, kDataSizeAt, fPath);
  if (::fdatasync(fFd) != 0) RaiseOSError(fPath, errno);
}

void TGrowingWavFileWriter::Close() {
  if (fFd < 0) return;
  Sync();
  // fFd is cleared before close, so the destructor does not close the descriptor a second time
  // when close fails. If Sync raises, the file is still open.
  const int fd = fFd;
  fFd = -1;
  if (::close(fd) != 0) RaiseOSError(fPath, errno);
}

void TWavFileWriter::Commit() {
  // For 1000 stereo float frames the data size is 8000, the RIFF size 8050 and the fact count
  // 1000. They must be in place before fFile.Commit.
  const uint32_t frames = uint32_t(fFrames);
  const uint32_t dataBytes = frames * fChans * uint32_t(fBits / 8);
  fFile.WriteAt(kRiffSizeAt, Little32(kHeaderBytes - 8 + dataBytes));
  fFile.WriteAt(kFactFramesAt, Little32(frames));
  fFile.WriteAt(kDataSizeAt, Little32(dataBytes));
  fFile.Commit();
}

}  // namespace tarvok::audio
