// Starts a server program for a test or benchmark with an argument vector (never a shell), keeps its
// output in files, and ends it (by its process id) when the object goes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvok::test {

class TBackgroundProgram {
 public:
  TBackgroundProgram() = default;
  // Output and error output go to iOutputFile (created or emptied).
  TBackgroundProgram(const std::vector<std::string>& iArgs, const std::string& iOutputFile) { Start(iArgs, iOutputFile); }
  ~TBackgroundProgram() { Stop(); }
  TBackgroundProgram(const TBackgroundProgram&) = delete;
  TBackgroundProgram& operator=(const TBackgroundProgram&) = delete;

  bool Start(const std::vector<std::string>& iArgs, const std::string& iOutputFile) {
    Stop();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, iOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&fPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) fPid = -1;
    return fPid > 0;
  }

  // Whether the program still runs.
  bool Running() {
    if (fPid <= 0) return false;
    int status = 0;
    if (::waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      return false;
    }
    return true;
  }

  // SIGTERM, and SIGKILL when it has not ended after two seconds.
  void Stop() {
    if (fPid <= 0) return;
    ::kill(fPid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(fPid, SIGKILL);
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fPid = -1;
  }

  pid_t Pid() const { return fPid; }

  // Whether this program itself listens on TCP port iPort (IPv4), tried until iTimeoutMs has
  // passed. A connection alone would not tell: another test's server may hold the port, and a
  // connect to a port nobody listens on can meet itself.
  bool WaitUntilListening(int iPort, int iTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Running()) return false;
      if (HoldsListeningSocket(iPort)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  bool HoldsListeningSocket(int iPort) const {
    // /proc/net/tcp: "sl local_address rem_address st ... inode", addresses as hex "ADDR:PORT",
    // state 0A = listening.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::vector<std::string> inodes;
    while (std::getline(table, line)) {
      unsigned address = 0, port = 0, state = 0;
      unsigned long inode = 0;
      if (std::sscanf(line.c_str(), " %*d: %x:%x %*x:%*x %x %*x:%*x %*x:%*x %*x %*d %*d %lu", &address, &port, &state,
                      &inode) == 4 &&
          int(port) == iPort && state == 0x0A)
        inodes.push_back("socket:[" + std::to_string(inode) + "]");
    }
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(fPid) + "/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      for (const std::string& inode : inodes)
        if (!ec && target == inode) return true;
    }
    return false;
  }

  pid_t fPid = -1;
};

// A TCP port of 127.0.0.1 free at this moment (a program started next binds it). It lies below the
// range the system hands out for outgoing connections and for binds to port 0: a connection of
// another test cannot take it before the program binds it, or while a server is restarted on it, and
// a connect to it while nothing listens cannot meet itself.
inline int FreeLocalPort() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  // Below the range by two: a server that listens on the port after too (Icecast's Shoutcast port).
  const int from = std::max(1024, low - 16000), to = low - 2;
  const auto freeNow = [](int iPort) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(iPort));
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    ::close(s);
    return port;
  };
  if (to > from) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(from, to);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int port = pick(random);
      if (freeNow(port) == port) return port;
    }
  }
  return freeNow(0);
}

}  // namespace tarvok::test
