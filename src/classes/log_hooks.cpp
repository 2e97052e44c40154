// The system-log and trace hooks and their stderr defaults; the report of interrupted saves swept.
#include "classes/log_hooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/atomic_file.h"

namespace tarvok {

namespace {

// Routes log entries and trace lines to a replaceable hook, or to stderr when none is installed or
// the hook throws. The setters swap a shared pointer under gHookMutex; SystemLog and Trace copy
// that pointer under the same mutex and call the hook after releasing it. The copy keeps a hook
// alive through a call even if another thread replaces it, and a hook may itself log without
// deadlocking.
std::mutex gHookMutex;
std::shared_ptr<const TSystemLogHook> gSystemLogHook;
std::shared_ptr<const TTraceHook> gTraceHook;

// kNames is indexed by the enum's value, so its order must follow TLogCategory; the range check
// catches values cast from outside it.
const char* CategoryName(TLogCategory c) {
  static const char* const kNames[] = {"Information", "Error", "Warning", "Status", "Playlist", "Debug", "Unknown"};
  return c >= lcInfo && c <= lcUnknown ? kNames[c] : "Unknown";
}

// The leftovers of interrupted saves that a first save into a folder removed: one line each sweep.
void ReportStaleTempFiles(const std::string& iFolder, size_t iRemoved) {
  SystemLog(lcInfo, std::to_string(iRemoved) + " temporary files of interrupted saves removed from " + iFolder);
}
// Initializing this constant installs the reporter as a side effect; the comma expression then
// yields true.
[[maybe_unused]] const bool kStaleTempFilesReported = (SetStaleTempFilesHook(&ReportStaleTempFiles), true);

}  // namespace

void SetSystemLogHook(TSystemLogHook iHook) {
  auto hook = iHook ? std::make_shared<const TSystemLogHook>(std::move(iHook)) : nullptr;
  std::lock_guard lock(gHookMutex);
  gSystemLogHook = std::move(hook);
}

namespace {
std::atomic<bool> gSystemLogToStandardError{false};
}  // namespace

void SetSystemLogToStandardError(bool iOn) { gSystemLogToStandardError.store(iOn); }

bool SystemLogToStandardError() { return gSystemLogToStandardError.load(); }

void SetTraceHook(TTraceHook iHook) {
  auto hook = iHook ? std::make_shared<const TTraceHook>(std::move(iHook)) : nullptr;
  std::lock_guard lock(gHookMutex);
  gTraceHook = std::move(hook);
}

void SystemLog(TLogCategory iCategory, const std::string& iText) {
  std::shared_ptr<const TSystemLogHook> hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gSystemLogHook;
  }
  if (hook) {
    try {
      (*hook)(iCategory, iText);
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "System log hook failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "System log hook failed\n");
    }
  }
  std::fprintf(stderr, "%s: %s\n", CategoryName(iCategory), iText.c_str());
}

void Trace(const char* iFormat, ...) {
  char small[512];
  va_list args;
  va_start(args, iFormat);
  va_list copy;
  // The first vsnprintf uses up args, so a second formatting pass needs its own copy.
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, iFormat, args);
  va_end(args);
  std::string line;
  // needed excludes the terminator: 511 characters still fit in small, 512 take the second pass. A
  // negative result leaves the line empty.
  if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
    line.assign(small, static_cast<size_t>(needed));
  } else if (needed >= 0) {
    line.resize(static_cast<size_t>(needed));
    std::vsnprintf(line.data(), line.size() + 1, iFormat, copy);
  }
  va_end(copy);

  std::shared_ptr<const TTraceHook> hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gTraceHook;
  }
  if (hook) {
    try {
      (*hook)(line);
      return;
    } catch (...) {
    }
  }
  // Read once, at the first trace that gets this far; later changes to the variable have no
  // effect, and an empty value counts as unset.
  static const bool traceToStderr = [] {
    const char* value = std::getenv("TARVOK_TRACE");
    return value && *value;
  }();
  if (traceToStderr) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace tarvok
