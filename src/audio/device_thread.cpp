// The device-thread mark.
#include "audio/device_thread.h"

namespace tarvok::audio {

namespace {
// Counts the live scopes per thread, so leaving a nested one (2 to 1) keeps the mark.
thread_local int tDeviceDepth = 0;
}

TDeviceThreadScope::TDeviceThreadScope() noexcept { ++tDeviceDepth; }
TDeviceThreadScope::~TDeviceThreadScope() { --tDeviceDepth; }
bool OnDeviceThread() noexcept { return tDeviceDepth > 0; }

}  // namespace tarvok::audio
