// python3-pyftpdlib serving a folder over FTP on 127.0.0.1 for tests, with the logins it saw.
//
//   TFTPTestServer ftp(folder);
//   ASSERT_TRUE(ftp.Started()) << ftp.Error();
//   ... download "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/a.mp3" ...
//   ftp.Logins();   // {"anonymous\tguestuser@guestuser"}
#pragma once

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/background_program.h"

namespace tarvok::test {

class TFTPTestServer {
 public:
  // Besides "anonymous", the server knows iUser with iPassword.
  explicit TFTPTestServer(const std::filesystem::path& iRoot, const std::string& iUser = "user",
                          const std::string& iPassword = "secret") {
    char folder[] = "/tmp/tarvok-ftp-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      fError = "cannot create a folder for the FTP server";
      return;
    }
    fDir = folder;
    const std::string script = std::string(TARVOK_TEST_DATA) + "/../support/ftp_test_server.py";
    const std::string output = (fDir / "output.log").string();
    // The system's interpreter, which has the Debian package's module (not one of a user's own).
    if (!fProgram.Start({"/usr/bin/python3", script, "--root", iRoot.string(), "--logins", (fDir / "logins").string(),
                         "--user", iUser, "--password", iPassword},
                        output)) {
      fError = "python3 is not installed (scripts/install-deps)";
      return;
    }
    for (int i = 0; i < 500 && fPort == 0; ++i) {
      std::ifstream in(output);
      std::string first;
      if (std::getline(in, first) && !first.empty() && std::isdigit(static_cast<unsigned char>(first[0])) &&
          in.good())
        fPort = std::stoi(first);
      else if (!fProgram.Running())
        break;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fPort == 0) {
      std::ifstream in(output);
      fError = "the FTP server did not start (scripts/install-deps installs python3-pyftpdlib): " +
               std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  ~TFTPTestServer() {
    fProgram.Stop();
    std::error_code ec;
    if (!fDir.empty()) std::filesystem::remove_all(fDir, ec);
  }
  TFTPTestServer(const TFTPTestServer&) = delete;
  TFTPTestServer& operator=(const TFTPTestServer&) = delete;

  bool Started() const { return fPort != 0; }
  const std::string& Error() const { return fError; }
  int Port() const { return fPort; }
  // "user<TAB>password" per login, oldest first.
  std::vector<std::string> Logins() const {
    std::vector<std::string> lines;
    std::ifstream in(fDir / "logins");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path fDir;
  std::string fError;
  int fPort = 0;
  TBackgroundProgram fProgram;
};

}  // namespace tarvok::test
