// Serial lines for the tests: a pseudo-terminal pair made by socat and the far end of such a line,
// as a device at the other side would use it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classes/test_instance.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "test_util.h"

extern char** environ;

namespace tarvok::test {

// A pseudo-terminal pair from socat: what is written to one link comes out of the other.
class TSocatPair {
 public:
  explicit TSocatPair(const std::filesystem::path& iFolder)
      : fNear(iFolder / "near"), fFar(iFolder / "far"), fLog(iFolder / "socat.log") {
    std::vector<std::string> args = {"socat", "-d", "-d", "pty,raw,echo=0,link=" + fNear.string(),
                                     "pty,raw,echo=0,link=" + fFar.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, fLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawnp(&fPid, "socat", &actions, nullptr, argv.data(), environ) != 0) fPid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The links appear before socat has set the terminals up: a write to the far end then could fill
    // its buffer before anyone reads it, and hold the terminal's write lock that socat's set-up waits
    // for. The pair is ready once socat tells that it moves data.
    if (fPid != 0)
      fReady = WaitFor([&] {
        std::ifstream log(fLog);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return text.find("starting data transfer loop") != std::string::npos;
      });
  }
  ~TSocatPair() { Stop(); }
  void Stop() {
    if (fPid == 0) return;
    ::kill(fPid, SIGTERM);
    ::waitpid(fPid, nullptr, 0);
    fPid = 0;
  }
  bool Ready() const { return fReady; }
  std::string Near() const { return fNear.string(); }
  std::string Far() const { return fFar.string(); }

 private:
  std::filesystem::path fNear, fFar, fLog;
  pid_t fPid = 0;
  bool fReady = false;
};

// The far end of the line, as a device at the other side would use it.
class TFarEnd {
 public:
  explicit TFarEnd(const std::string& iPath) : fFd(::open(iPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fFd < 0) throw EOSError("open far end", errno);
    struct termios tio;
    ::tcgetattr(fFd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fFd, TCSANOW, &tio);
  }
  ~TFarEnd() { ::close(fFd); }
  void Write(const std::string& iData) {
    for (size_t done = 0; done < iData.size();) {
      ssize_t n = ::write(fFd, iData.data() + done, iData.size() - done);
      ASSERT_GT(n, 0) << SystemErrorText(errno);
      done += static_cast<size_t>(n);
    }
  }
  // Everything that arrives until iCount bytes came or nothing came for a generous while.
  std::string Read(size_t iCount) {
    std::string data;
    char buf[4096];
    while (data.size() < iCount) {
      struct pollfd p = {fFd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      ssize_t n = ::read(fFd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    return data;
  }

 private:
  int fFd;
};

}  // namespace tarvok::test
