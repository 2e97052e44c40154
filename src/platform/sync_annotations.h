#pragma once

// Hand-overs between threads that pass through code ThreadSanitizer cannot see (Qt's thread pool and
// event queue are compiled without it) are declared with these two calls on one token address: what
// a thread wrote before PublishHandOver(token) is then known to happen before what another thread
// reads after ReceiveHandOver(token). Without ThreadSanitizer both compile to nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tarvok {

inline void PublishHandOver([[maybe_unused]] const void* iToken) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(iToken));
#endif
}

inline void ReceiveHandOver([[maybe_unused]] const void* iToken) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(iToken));
#endif
}

}  // namespace tarvok
