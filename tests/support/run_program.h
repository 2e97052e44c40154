// Runs a command-line program from a test or benchmark with an argument vector (never a shell) and
// collects its exit code and output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tarvok::test {

struct TRunOptions {
  std::vector<std::string> env{};  // the child's whole environment; empty: this process's
  bool mergeStderr = false;      // error output joins standard output
};

struct TProgramResult {
  bool started = false;  // false when the program could not be started (not installed)
  int exitCode = -1;     // -1 when it did not exit normally
  std::string out;
  std::string err;
};

namespace detail {
inline std::string TakeFile(const std::string& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  ::unlink(iPath.c_str());
  return s.str();
}
inline std::string TempOutputPath() {
  std::string path = (std::filesystem::temp_directory_path() / "tarvok-run-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd >= 0) ::close(fd);
  return path;
}
}  // namespace detail

// Output goes through temporary files, so a chatty program never blocks on a full pipe.
inline TProgramResult RunProgram(const std::vector<std::string>& iArgs, const TRunOptions& iOptions = {}) {
  TProgramResult result;
  if (iArgs.empty()) return result;
  const std::string outPath = detail::TempOutputPath();
  const std::string errPath = iOptions.mergeStderr ? std::string() : detail::TempOutputPath();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0600);
  if (iOptions.mergeStderr)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText = iOptions.env;
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                iOptions.env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // posix_spawnp reports a program it cannot execute as exit status 127 of the child.
    result.started = result.exitCode != 127;
  }
  result.out = detail::TakeFile(outPath);
  if (!errPath.empty()) result.err = detail::TakeFile(errPath);
  return result;
}

}  // namespace tarvok::test
