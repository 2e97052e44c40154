// The process's one keep-alive hook.
#include "platform/keep_alive.h"

#include <atomic>

namespace tarvok {

namespace {
std::atomic<TKeepAliveHook> gKeepAlive{nullptr};
}  // namespace

void SetKeepAliveHook(TKeepAliveHook iHook) { gKeepAlive.store(iHook); }

void KeepAlive() {
  if (TKeepAliveHook hook = gKeepAlive.load(std::memory_order_relaxed)) hook();
}

}  // namespace tarvok
