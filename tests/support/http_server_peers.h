// What the tests of our HTTP servers meet them with: a self-signed certificate for "localhost" and
// 127.0.0.1 made by `openssl req -x509`, free loopback ports, and curl runs whose status line,
// headers and body are split apart.
//
//   test::TTestCertificate cert(folder);          // cert.Certificate, cert.Key (PEM)
//   int port = test::FreePort();
//   test::TCurlResult r = test::Curl({"-u", "admin:pw", test::LocalURL(port, "/db/ping")});
//   r.Status; r.Header("X-TarvokDB-ProtocolVersion"); r.Body;
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace tarvok::test {

class TTestCertificate {
 public:
  explicit TTestCertificate(const std::string& iFolder)
      : Certificate(iFolder + "/server.pem"), Key(iFolder + "/server.key") {
    TProgramResult made = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                      "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                                      "-keyout", Key, "-out", Certificate},
                                     {{}, true});
    if (!made.started || made.exitCode != 0)
      throw std::runtime_error("openssl could not make the test certificate (scripts/install-deps installs openssl): " +
                               made.out);
  }
  std::string Certificate;
  std::string Key;
};

// A port of the loopback interface that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(address.sin_port);
}

inline std::string LocalURL(int iPort, const std::string& iPath, bool iTLS = false) {
  return std::string(iTLS ? "https" : "http") + "://127.0.0.1:" + std::to_string(iPort) + iPath;
}

struct TCurlResult {
  int ExitCode = -1;  // curl's: 7 for a refused connection, 35 for a failed TLS handshake
  int Status = 0;     // of the last reply
  std::string Headers;
  std::string Body;
  std::string Error;

  // The value of the last reply's header (any letter case), empty when it has none.
  std::string Header(const std::string& iName) const {
    std::string value;
    size_t pos = 0;
    while (pos < Headers.size()) {
      const size_t end = Headers.find("\r\n", pos);
      const std::string line = Headers.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? Headers.size() : end + 2;
      const size_t colon = line.find(':');
      if (colon != iName.size()) continue;
      bool same = true;
      for (size_t i = 0; i < colon; ++i) same = same && std::tolower(line[i]) == std::tolower(iName[i]);
      if (!same) continue;
      value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    }
    return value;
  }
  bool HasHeader(const std::string& iName) const {
    const std::string lower = [&] {
      std::string s;
      for (char c : Headers) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }();
    std::string name;
    for (char c : iName) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\n" + name + ":") != std::string::npos;
  }
};

// curl with the arguments (URLs among them), the headers of the last reply and its body apart.
inline TCurlResult Curl(std::vector<std::string> iArgs) {
  std::vector<std::string> args = {"curl", "-sS", "--max-time", "60", "-D", "-"};
  args.insert(args.end(), iArgs.begin(), iArgs.end());
  TProgramResult r = RunProgram(args);
  if (!r.started) throw std::runtime_error("curl is missing (scripts/install-deps installs it)");
  TCurlResult result;
  result.ExitCode = r.exitCode;
  result.Error = r.err;
  // Every reply's head ends with an empty line; interim "100 Continue" heads come first.
  size_t pos = 0;
  while (r.out.compare(pos, 5, "HTTP/") == 0) {
    const size_t end = r.out.find("\r\n\r\n", pos);
    if (end == std::string::npos) break;
    result.Headers = r.out.substr(pos, end + 2 - pos);
    const size_t space = result.Headers.find(' ');
    result.Status = std::atoi(result.Headers.c_str() + space + 1);
    pos = end + 4;
    if (result.Status != 100) break;
  }
  result.Body = r.out.substr(pos);
  return result;
}

}  // namespace tarvok::test
