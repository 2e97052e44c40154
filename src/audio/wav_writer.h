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

}  // namespace tarvok::audio
