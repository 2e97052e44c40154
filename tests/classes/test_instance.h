// Test fixtures for the object framework: an instance with its own dispatcher, captured log and
// trace hooks, and string lists and configuration values as plain lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classes/config_values.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/strings.h"

namespace tarvok::test {

class TTestInstance : public TInterfacedObject, public IInstanceData {
 public:
  TTestInstance() : fDispatcher(std::make_unique<TMessageDispatcher>()) {}
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(fDispatcher.get()); }
  TMessageDispatcher& Dispatcher() { return *fDispatcher; }
  // Stops the dispatcher threads before the objects of a test go.
  void StopDispatcher() { fDispatcher.reset(); }

 private:
  std::unique_ptr<TMessageDispatcher> fDispatcher;
};

// Captures system-log entries and trace lines for the life of the object. A call that another
// thread started just before the hooks were removed may still arrive: the hooks write into a state
// they share, which lives as long as the last of them.
class TLogCapture {
 public:
  TLogCapture() : fState(std::make_shared<TState>()) {
    std::shared_ptr<TState> state = fState;
    SetSystemLogHook([state](TLogCategory c, const std::string& text) {
      std::lock_guard lock(state->Mutex);
      state->Entries.emplace_back(c, text);
    });
    SetTraceHook([state](const std::string& line) {
      std::lock_guard lock(state->Mutex);
      state->Traces.push_back(line);
    });
  }
  ~TLogCapture() {
    SetSystemLogHook(nullptr);
    SetTraceHook(nullptr);
  }
  std::vector<std::pair<TLogCategory, std::string>> Entries() {
    std::lock_guard lock(fState->Mutex);
    return fState->Entries;
  }
  std::vector<std::string> Traces() {
    std::lock_guard lock(fState->Mutex);
    return fState->Traces;
  }

 private:
  struct TState {
    std::mutex Mutex;
    std::vector<std::pair<TLogCategory, std::string>> Entries;
    std::vector<std::string> Traces;
  };
  std::shared_ptr<TState> fState;
};

// Polls iDone until it holds or a generous time has passed.
inline bool WaitFor(const std::function<bool()>& iDone, int iTimeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  while (!iDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The lines of a string list, for comparing with a vector.
inline std::vector<std::string> Lines(const TRef<IStrings>& iList) { return StringsToVector(iList); }

// Configuration values holding the given "name=value" lines.
inline TRef<IConfigValues> Values(const std::vector<std::string>& iLines) {
  TRef<IConfigValues> values = NewConfigValues();
  for (const std::string& line : iLines) values->Add(line);
  return values;
}

}  // namespace tarvok::test
