// Runs the program as a process with no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// removed from its environment) from an argument vector, its output in files; ends it by its
// process id when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvok::test {

class THeadlessProgram {
 public:
  // iErrors: where standard error goes; empty: with standard output into iOutput.
  THeadlessProgram(const std::vector<std::string>& iArgs, const std::filesystem::path& iOutput, const std::filesystem::path& iErrors = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
          entry.starts_with("QT_QPA_PLATFORM="))
        continue;
      env.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, iOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (iErrors.empty())
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, iErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~THeadlessProgram() {
    if (fPid > 0 && !fExit) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, nullptr, 0);
    }
  }
  bool Started() const { return fPid > 0; }
  void Signal(int iSignal) { ::kill(fPid, iSignal); }
  pid_t Pid() const { return fPid; }
  // Whether it has ended; its exit code is then kept for WaitForExit.
  bool Exited() {
    int status = 0;
    if (!fExit && ::waitpid(fPid, &status, WNOHANG) == fPid)
      fExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return fExit.has_value();
  }
  // The exit code, or -1 when it did not exit by itself within a generous time.
  int WaitForExit() {
    for (int i = 0; i < 1200 && !fExit; ++i) {
      int status = 0;
      if (::waitpid(fPid, &status, WNOHANG) == fPid) fExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fExit.value_or(-1);
  }

 private:
  pid_t fPid = -1;
  std::optional<int> fExit;
};

}  // namespace tarvok::test
