// A PostgreSQL server that a test or benchmark starts for itself: a cluster made with initdb (a
// password over TCP, no password on the local socket), run on a free 127.0.0.1 port with its socket
// in a short temporary folder, stopped and removed again with the object. As root, the server
// programs run as the "postgres" account on folders given to it. The server is started directly
// rather than through pg_ctl, whose waiting costs more than the start itself.
//
//   TPostgresServer& pg = TPostgresServer::Shared();   // one per process, stopped at exit
//   ASSERT_TRUE(pg.Running()) << pg.Error();
//   CreateSQLConnection(pg.ConnectionString());
//   pg.Psql("SELECT count(*) FROM t");                  // a second reader of what the test wrote
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace tarvok::test {

class TPostgresServer {
 public:
  // iTemplateCache: a folder where the result of initdb is kept between runs (initdb is the slow
  // part); empty for none.
  // iTLS: the server also speaks TLS, with a self-signed certificate for 127.0.0.1 (CertificateFile).
  explicit TPostgresServer(const std::string& iTemplateCache = {}, bool iTLS = false) : fTLS(iTLS) {
    Start(iTemplateCache);
  }
  ~TPostgresServer() { Stop(); }
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // The server of this process, started on first use with the template cache below the build folder.
  static TPostgresServer& Shared() {
#ifdef TARVOK_BUILD_DIR
    static TPostgresServer server(std::string(TARVOK_BUILD_DIR) + "/pg-template-v2");
#else
    static TPostgresServer server;
#endif
    return server;
  }

  bool Running() const { return fRunning; }
  // Why the server is not running.
  const std::string& Error() const { return fError; }
  int Port() const { return fPort; }
  const std::string& SocketFolder() const { return fRoot; }
  // The server's certificate, its own root: what a client that verifies it trusts.
  std::string CertificateFile() const { return fRoot + "/server.crt"; }
  static std::string User() { return "tarvok_test"; }
  // Holds ";", a quote and "}" so that every layer's quoting is exercised.
  static std::string Password() { return "Pg;sec\"ret}42"; }

  // A connection string of the SQL layer for this server, the password quoted.
  std::string ConnectionString(const std::string& iDatabase = "postgres") const {
    return "DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(fPort) + ";Database=" + iDatabase +
           ";User_Name=" + User() + ";Password=\"" + Password() + "\"";
  }

  // Runs SQL with psql over the socket; the rows come out unaligned, "|" between columns.
  TProgramResult Psql(const std::string& iSQL, const std::string& iDatabase = "postgres") const {
    return RunProgram({fBinDir + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", fRoot, "-p",
                       std::to_string(fPort), "-U", User(), "-d", iDatabase, "-c", iSQL});
  }
  // The schema of a database as pg_dump writes it, without the rows.
  // The "\\restrict" lines, which carry a new random key each time, are left out.
  TProgramResult DumpSchema(const std::string& iDatabase) const {
    TProgramResult r = RunProgram({fBinDir + "/pg_dump", "--schema-only", "-h", fRoot, "-p", std::to_string(fPort),
                                   "-U", User(), "-d", iDatabase});
    std::string kept;
    std::size_t start = 0;
    while (start < r.out.size()) {
      std::size_t end = r.out.find('\n', start);
      end = end == std::string::npos ? r.out.size() : end + 1;
      const std::string line = r.out.substr(start, end - start);
      if (!line.starts_with("\\restrict ") && !line.starts_with("\\unrestrict ")) kept += line;
      start = end;
    }
    r.out = kept;
    return r;
  }

  // Ends the server but keeps its cluster, so that Resume starts it again on the same port: a
  // database that went away and came back.
  void Halt() {
    EndServer();
    fRunning = false;
  }
  bool Resume() {
    if (!fRunning && !fRoot.empty()) fRunning = Launch();
    return fRunning;
  }

  void Stop() {
    EndServer();
    fRunning = false;
    if (!fRoot.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(fRoot, ec);
      fRoot.clear();
    }
  }

 private:
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  static bool IsRoot() { return ::geteuid() == 0; }

  TProgramResult RunAsServer(std::vector<std::string> iArgs) const {
    if (IsRoot()) iArgs.insert(iArgs.begin(), {"runuser", "-u", "postgres", "--"});
    return RunProgram(iArgs, {.env = {}, .mergeStderr = true});
  }

  // Gives a folder tree to the server account when running as root.
  bool HandOver(const std::string& iPath) {
    if (!IsRoot()) return true;
    TProgramResult r = RunProgram({"chown", "-R", "postgres:postgres", iPath}, {.env = {}, .mergeStderr = true});
    if (r.exitCode != 0) fError = "chown failed: " + r.out;
    return r.exitCode == 0;
  }

  static int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
  }

  bool InitDB(const std::string& iTarget) {
    const std::string passwordFile = fRoot + "/pw";
    std::ofstream(passwordFile) << Password() << "\n";
    if (!HandOver(fRoot)) return false;
    TProgramResult r = RunAsServer({fBinDir + "/initdb", "-D", iTarget, "-U", User(), "-E", "UTF8", "--locale=C",
                                    "--auth-host=scram-sha-256", "--auth-local=trust", "--pwfile=" + passwordFile,
                                    "--no-sync", "--wal-segsize=1"});
    std::filesystem::remove(passwordFile);
    if (r.exitCode != 0) fError = "initdb failed: " + r.out;
    return r.exitCode == 0;
  }

  // The cluster: a copy of the cached one, made first when the cache is empty; concurrent test
  // processes take turns through a lock file.
  bool MakeCluster(const std::string& iTemplateCache) {
    const std::string data = fRoot + "/data";
    if (iTemplateCache.empty()) return InitDB(data);
    std::filesystem::create_directories(std::filesystem::path(iTemplateCache).parent_path());
    int lock = ::open((iTemplateCache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
      fError = "cannot lock the cluster template " + iTemplateCache;
      if (lock >= 0) ::close(lock);
      return false;
    }
    bool ok = true;
    if (!std::filesystem::exists(iTemplateCache + "/PG_VERSION")) {
      ok = InitDB(data);
      if (ok) {
        // Copied aside first, so that a half-written template is never taken for a whole one.
        std::error_code ec;
        std::filesystem::remove_all(iTemplateCache, ec);
        std::filesystem::remove_all(iTemplateCache + ".tmp", ec);
        TProgramResult r = RunProgram({"cp", "-a", data, iTemplateCache + ".tmp"}, {.env = {}, .mergeStderr = true});
        if (r.exitCode == 0) std::filesystem::rename(iTemplateCache + ".tmp", iTemplateCache, ec);
        if (r.exitCode != 0 || ec) fError = "cannot keep the cluster template: " + r.out + ec.message();
      }
    } else {
      TProgramResult r = RunProgram({"cp", "-a", iTemplateCache, data}, {.env = {}, .mergeStderr = true});
      ok = r.exitCode == 0 && HandOver(fRoot);
      if (r.exitCode != 0) fError = "cannot copy the cluster template: " + r.out;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
  }

  // The postmaster's process id, from its lock file; 0 when there is none.
  pid_t ServerPid() const {
    std::ifstream lock(fRoot + "/data/postmaster.pid");
    long pid = 0;
    lock >> pid;
    return static_cast<pid_t>(pid);
  }

  // Whether the postmaster reports itself ready (line 8 of its lock file).
  bool ServerReady() const {
    std::ifstream lock(fRoot + "/data/postmaster.pid");
    std::string line;
    for (int i = 0; i < 8 && std::getline(lock, line); ++i) {
    }
    return line.rfind("ready", 0) == 0;
  }

  // An immediate shutdown: nothing of a test cluster is worth a checkpoint.
  void EndServer() {
    if (fChild <= 0) return;
    pid_t server = ServerPid();
    if (server > 0) ::kill(server, SIGQUIT);
    if (!WaitForChild(std::chrono::seconds(10)) && server > 0) {
      ::kill(server, SIGKILL);
      WaitForChild(std::chrono::seconds(10));
    }
    fChild = -1;
  }

  // Waits for the started child (the server, or runuser around it) to end.
  bool WaitForChild(std::chrono::milliseconds iTimeout) {
    auto deadline = std::chrono::steady_clock::now() + iTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(fChild, &status, WNOHANG);
      if (r == fChild || (r < 0 && errno == ECHILD)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool Launch() {
    std::vector<std::string> args = {fBinDir + "/postgres", "-D", fRoot + "/data"};
    if (IsRoot()) args.insert(args.begin(), {"runuser", "-u", "postgres", "--"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = fRoot + "/log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawnp(&fChild, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      fChild = -1;
      fError = "cannot start " + args.front();
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ServerReady()) return true;
      int status = 0;
      if (::waitpid(fChild, &status, WNOHANG) == fChild) {  // it gave up (a taken port, say)
        fChild = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(log);
    fError = "the PostgreSQL server did not start: " +
             std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EndServer();
    return false;
  }

  void Start(const std::string& iTemplateCache) {
    TProgramResult config = RunProgram({"pg_config", "--bindir"});
    fBinDir = Trim(config.out);
    if (config.exitCode != 0 || !std::filesystem::exists(fBinDir + "/initdb") ||
        !std::filesystem::exists(fBinDir + "/postgres") || !std::filesystem::exists(fBinDir + "/psql")) {
      fError = "PostgreSQL server programs not found (pg_config --bindir: \"" + fBinDir +
               "\"); scripts/install-deps installs postgresql and libpq-dev";
      return;
    }
    if (IsRoot() && ::getpwnam("postgres") == nullptr) {
      fError = "running as root, but there is no \"postgres\" account to run the server";
      return;
    }
    // Short, because the socket's path must fit in 107 bytes.
    std::string root = "/tmp/tpgXXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
      fError = "cannot create a temporary folder";
      return;
    }
    fRoot = root;
    if (!MakeCluster(iTemplateCache)) return;
    std::string tls;
    if (fTLS) {
      TProgramResult cert = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7",
                                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                        "-keyout", fRoot + "/data/server.key", "-out", CertificateFile()},
                                       {.env = {}, .mergeStderr = true});
      if (!cert.started || cert.exitCode != 0) {
        fError = "openssl could not make the server's certificate (scripts/install-deps installs openssl): " + cert.out;
        return;
      }
      std::filesystem::copy_file(CertificateFile(), fRoot + "/data/server.crt");
      std::filesystem::permissions(fRoot + "/data/server.key", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);
      tls = "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n";
    }
    for (int attempt = 0; attempt < 3 && !fRunning; ++attempt) {
      fPort = FreePort();
      std::ofstream(fRoot + "/data/postgresql.auto.conf")
          << "port = " << fPort << "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '" << fRoot
          << "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 30\n" << tls;
      HandOver(fRoot);
      fRunning = Launch();
    }
    if (fRunning) fError.clear();
  }

  const bool fTLS = false;
  std::string fBinDir;
  std::string fRoot;
  std::string fError;
  int fPort = 0;
  pid_t fChild = -1;
  bool fRunning = false;
};

}  // namespace tarvok::test
