// TWavFileWriter: 32-bit float (or 16-bit integer) WAV files written as they are rendered, straight into a temporary file
// beside the target that replaces the target only once the data is complete.
//
//   TWavFileWriter wav(path, 48000, 2);
//   while (...) wav.Write(block.data(), frames);   // any number of blocks; nothing is kept in memory
//   wav.Commit();                                   // header completed, fsync, rename over the target
//
// Without Commit (an error, an exception) the target is untouched and the temporary file goes.
#pragma once

#include <cstdint>
#include <filesystem>

#include "audio/bass.h"
#include "platform/atomic_file.h"

namespace tarvok::audio {

class TWavFileWriter {
 public:
  // The most frames a file of this format holds (its sizes are 32-bit fields).
  static int64_t MaxFrames(DWORD iChans, int iBits = 32);

  // iBits: 32 (IEEE float samples) or 16 (integer PCM). Raises EOSError when the temporary file
  // cannot be made, ERangeError for no channels or another sample size.
  TWavFileWriter(const std::filesystem::path& iPath, DWORD iRate, DWORD iChans, int iBits = 32);

  // Appends iFrames interleaved frames of the file's sample format (Write for 32-bit files, Write16
  // for 16-bit ones). Raises ERangeError past MaxFrames or for the other format, EOSError when the
  // file cannot be written.
  void Write(const float* iSamples, int64_t iFrames);
  void Write16(const int16_t* iSamples, int64_t iFrames);
  int64_t Frames() const { return fFrames; }
  // Writes the sizes into the header and replaces the target atomically; raises EOSError.
  void Commit();

 private:
  void WriteBytes(const void* iSamples, int64_t iFrames);

  TAtomicFileWriter fFile;
  const DWORD fChans;
  const int fBits;
  int64_t fFrames = 0;
};

// TGrowingWavFileWriter: a WAV file written under its own name as it grows, for recordings that must
// survive a crash of the program. Sync brings the header's sizes up to date and flushes the data to
// the disk; its owner calls it at least once a second, so a crash leaves a readable file that ends
// at most that much early. An existing file is taken only when it is empty (a name its caller
// reserved); one with content is never overwritten (EOSError EEXIST).
class TGrowingWavFileWriter {
 public:
  // Raises EOSError when the file cannot be made, ERangeError as TWavFileWriter does.
  TGrowingWavFileWriter(const std::filesystem::path& iPath, DWORD iRate, DWORD iChans, int iBits = 32);
  // Closes the file as it stands, without raising.
  ~TGrowingWavFileWriter();
  TGrowingWavFileWriter(const TGrowingWavFileWriter&) = delete;
  TGrowingWavFileWriter& operator=(const TGrowingWavFileWriter&) = delete;

  // Appends iFrames frames of the file's sample format; raises ERangeError past MaxFrames, EOSError.
  void Write(const void* iFrameBytes, int64_t iFrames);
  int64_t Frames() const { return fFrames; }
  // Writes the sizes into the header and flushes the file; raises EOSError.
  void Sync();
  // Sync, then closes the file; raises EOSError.
  void Close();

 private:
  std::string fPath;
  int fFd = -1;
  const DWORD fChans;
  const int fBits;
  int64_t fFrames = 0;
};

}  // namespace tarvok::audio
