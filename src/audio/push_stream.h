// Streams whose samples are handed in: push streams fed with BASS_StreamPutData and streams that
// call a stream procedure for each pull.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/channel.h"

namespace tarvok::audio {

class TPushStream final : public TChannel {
 public:
  // proc null: a push stream.
  TPushStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user);

  // Queues bytes in the input format; returns the float bytes queued or 0xFFFFFFFF with the error
  // set. Takes the queue lock briefly; allocates only when the queue outgrows its largest size.
  DWORD PutData(const void* buffer, DWORD length);

 protected:
  int64_t DoRead(float* out, int64_t frames) override;
  bool DoSeek(int64_t& frame) override;

 private:
  // Converts frames of input samples to float.
  void Convert(const void* in, float* out, int64_t samples) const;
  int64_t ReadProc(float* out, int64_t frames);

  const bool fFloatInput;
  STREAMPROC* const fProc;
  void* const fUser;
  bool fProcEnded = false;
  std::vector<int16_t> fProcScratch;  // 16-bit procedure data before conversion

  std::mutex fQueueLock;  // held only to copy samples in or out
  std::vector<float> fQueue;  // ring of fQueueSize samples from fQueueHead
  size_t fQueueHead = 0;
  size_t fQueueSize = 0;
  bool fEndPushed = false;
};

}  // namespace tarvok::audio
