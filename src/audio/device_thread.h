// Which threads are device threads: a backend's callback or period loop, which must never wait for
// anything (the encoders' taps drop a block there instead of waiting for room).
#pragma once

namespace tarvok::audio {

// Marks the calling thread as a device thread while it lives (nestable). Real-time safe.
class TDeviceThreadScope {
 public:
  TDeviceThreadScope() noexcept;
  ~TDeviceThreadScope();
  TDeviceThreadScope(const TDeviceThreadScope&) = delete;
  TDeviceThreadScope& operator=(const TDeviceThreadScope&) = delete;
};

bool OnDeviceThread() noexcept;

}  // namespace tarvok::audio
