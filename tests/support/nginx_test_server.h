// nginx serving a folder over HTTPS on 127.0.0.1 for tests and benchmarks, with a certificate for
// "localhost" and 127.0.0.1 made by `openssl req` (the certificate is its own CA file).
//
//   TNginxTestServer nginx(folder);
//   ASSERT_TRUE(nginx.Started()) << nginx.Error();
//   ... GET nginx.URL("/a.mp3"), trusting nginx.CAFile() ...
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/background_program.h"
#include "support/run_program.h"

namespace tarvok::test {

class TNginxTestServer {
 public:
  explicit TNginxTestServer(const std::filesystem::path& iRoot) {
    char folder[] = "/tmp/tarvok-nginx-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      fError = "cannot create a folder for nginx";
      return;
    }
    fDir = folder;
    const std::string cert = (fDir / "cert.pem").string(), key = (fDir / "key.pem").string();
    TRunOptions options;
    options.mergeStderr = true;
    TProgramResult made = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                                      "2", "-subj", "/CN=localhost", "-addext",
                                      "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                                     options);
    if (!made.started || made.exitCode != 0) {
      fError = "openssl could not make the test certificate (scripts/install-deps installs openssl): " + made.out;
      return;
    }
    // A port taken by someone else between the choice and nginx's start is tried once more.
    for (int attempt = 0; attempt < 3 && fPort == 0; ++attempt) {
      const int port = FreeLocalPort();
      WriteConfig(iRoot, port, cert, key);
      if (!fProgram.Start({"nginx", "-p", fDir.string(), "-e", (fDir / "error.log").string(), "-c",
                           (fDir / "nginx.conf").string(), "-g", "daemon off;"},
                          (fDir / "output.log").string())) {
        fError = "nginx is not installed (scripts/install-deps installs nginx-light)";
        return;
      }
      if (fProgram.WaitUntilListening(port, 5000)) fPort = port;
      else fProgram.Stop();
    }
    if (fPort == 0) fError = "nginx did not start: " + ReadAll(fDir / "output.log") + ReadAll(fDir / "error.log");
  }
  ~TNginxTestServer() {
    fProgram.Stop();
    std::error_code ec;
    if (!fDir.empty()) std::filesystem::remove_all(fDir, ec);
  }
  TNginxTestServer(const TNginxTestServer&) = delete;
  TNginxTestServer& operator=(const TNginxTestServer&) = delete;

  bool Started() const { return fPort != 0; }
  const std::string& Error() const { return fError; }
  int Port() const { return fPort; }
  // iScheme lets a test write the scheme in another letter case.
  std::string URL(const std::string& iPath, const std::string& iScheme = "https") const {
    return iScheme + "://127.0.0.1:" + std::to_string(fPort) + iPath;
  }
  std::string CAFile() const { return (fDir / "cert.pem").string(); }

 private:
  static std::string ReadAll(const std::filesystem::path& iPath) {
    std::ifstream in(iPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void WriteConfig(const std::filesystem::path& iRoot, int iPort, const std::string& iCert, const std::string& iKey) {
    const std::string dir = fDir.string();
    std::ofstream out(fDir / "nginx.conf", std::ios::trunc);
    // One process, so that ending it by its id ends the server; as root it keeps root's rights to
    // the test's private folders.
    if (::geteuid() == 0) out << "user root;\n";
    out << "master_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir
        << "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log " << dir << "/access.log;\n"
        << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
        << "  scgi_temp_path " << dir << "/scgi;\n  default_type application/octet-stream;\n"
        << "  server {\n    listen 127.0.0.1:" << iPort << " ssl;\n    ssl_certificate " << iCert
        << ";\n    ssl_certificate_key " << iKey << ";\n    root " << iRoot.string() << ";\n  }\n}\n";
  }

  std::filesystem::path fDir;
  std::string fError;
  int fPort = 0;
  TBackgroundProgram fProgram;
};

}  // namespace tarvok::test
