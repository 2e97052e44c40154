// The entry point of every test executable. CTest runs one test suite per process; a run in which
// every selected test skipped itself (a peer program or device missing) ends with kAllSkipped, which
// CTest reports as skipped rather than passed.
//
// A test that runs far longer than any test should (TARVOK_TEST_HANG_SECONDS, 300 by default; 0
// turns it off) gets every thread's stack written to stderr by gdb, once, while it goes on: CTest's
// time limit kills a hung suite without a word of where it stood. Not under ThreadSanitizer, which
// would stop the children of tests that fork and start threads once the parent has a second thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace {
constexpr int kAllSkipped = 77;

class THangReport : public testing::EmptyTestEventListener {
 public:
  explicit THangReport(std::chrono::seconds iLimit) : fLimit(iLimit), fWatch([this] { Watch(); }) {}
  ~THangReport() override {
    {
      std::lock_guard lock(fMutex);
      fStop = true;
    }
    fWake.notify_all();
    fWatch.join();
  }

  void OnTestStart(const testing::TestInfo& iTest) override {
    std::lock_guard lock(fMutex);
    fName = std::string(iTest.test_suite_name()) + "." + iTest.name();
    fStarted = std::chrono::steady_clock::now();
    fRunning = true;
    fReported = false;
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard lock(fMutex);
    fRunning = false;
  }

 private:
  void Watch() {
    std::unique_lock lock(fMutex);
    while (!fStop) {
      fWake.wait_for(lock, std::chrono::seconds(1));
      if (fStop || !fRunning || fReported || std::chrono::steady_clock::now() - fStarted < fLimit) continue;
      fReported = true;
      const std::string name = fName;
      lock.unlock();
      Report(name);
      lock.lock();
    }
  }

  void Report(const std::string& iName) const {
    std::fprintf(stderr, "\n*** %s has run for %lld s; the stacks of every thread follow.\n", iName.c_str(),
                 static_cast<long long>(fLimit.count()));
    std::fflush(stderr);
    const std::string pid = std::to_string(getpid());
    const char* argv[] = {"gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    if (posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status = 0;
      waitpid(child, &status, 0);
    } else {
      std::fprintf(stderr, "*** gdb could not be started: no stacks.\n");
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  const std::chrono::seconds fLimit;
  std::mutex fMutex;
  std::condition_variable fWake;
  std::string fName;
  std::chrono::steady_clock::time_point fStarted;
  bool fRunning = false, fReported = false, fStop = false;
  std::thread fWatch;
};

[[maybe_unused]] std::chrono::seconds HangLimit() {
  const char* text = std::getenv("TARVOK_TEST_HANG_SECONDS");
  if (text == nullptr || *text == '\0') return std::chrono::seconds(300);
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 0) {
    std::fprintf(stderr, "TARVOK_TEST_HANG_SECONDS=\"%s\" is not a number of seconds; 300 is used\n", text);
    return std::chrono::seconds(300);
  }
  return std::chrono::seconds(seconds);
}
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
#if defined(__SANITIZE_THREAD__)
  const std::chrono::seconds limit(0);
#else
  const std::chrono::seconds limit = HangLimit();
#endif
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  THangReport* hangReport = limit.count() > 0 ? new THangReport(limit) : nullptr;
  if (hangReport) listeners.Append(hangReport);
  const int result = RUN_ALL_TESTS();
  // The watch ends here, before the statics it may still touch go.
  if (hangReport) delete listeners.Release(hangReport);
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) {
    return kAllSkipped;
  }
  return result;
}
