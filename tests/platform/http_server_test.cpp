// The HTTP server and the multipart reader: bodies split at every place, broken bodies that leave no
// file, and the server met by curl and openssl: keep-alive, body limits, TLS versions, the open
// connection limit, the idle timeout and file replies.
#include "platform/http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/multipart_form.h"
#include "support/http_server_peers.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Turns the outcome of a call into one string that tables can compare. Status errors are caught
// ahead of std::exception so that their number gets into the text, as in "413 Request Entity Too
// Large"; a call that returns normally gives "(no error)".
std::string Raised(const std::function<void()>& iCall) {
  try {
    iCall();
  } catch (const EHTTPStatus& e) {
    return std::to_string(e.Status()) + " " + e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Counts subfolders as well as files, at any depth, so a result of 0 means that the folder is
// completely empty.
size_t FilesIn(const fs::path& iFolder) {
  size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(iFolder); it != fs::recursive_directory_iterator(); ++it) ++count;
  return count;
}

// The file part holds text that nearly ends it: a "--Xy" line one letter short of the delimiter, a
// NUL byte, and a CRLF of its own before the CRLF that belongs to the delimiter. The second
// delimiter has trailing spaces, and the second part has a lower-case header name and an unquoted
// field name.
const char kBodyText[] =
    "preamble to ignore\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".mp3\"\r\n"
    "Content-Type: audio/mpeg\r\n"
    "\r\n"
    "ID3\r\n--Xy\r\n-\0binary\r\n"
    "\r\n--XyZ  \r\n"
    "content-disposition: form-data; name=item\r\n"
    "\r\n"
    "{\"Title\":\"T\"}\r\n"
    "--XyZ--\r\n"
    "epilogue";
// The length is given because the text contains a NUL, where construction from a plain char
// pointer would stop. The 1 taken off is the literal's terminating NUL.
const std::string kBody(kBodyText, sizeof kBodyText - 1);

TEST(MultipartForm, AnyChunkingGivesTheSameParts) {
  test::TempDir spool;
  const std::string body(kBody.data(), kBody.size());
  // Chunks of one byte put a break between every two bytes of the body. Seven is the length of the
  // delimiter "\r\n--XyZ", and the last size feeds the body in one call.
  for (size_t chunk : {size_t(1), size_t(2), size_t(7), size_t(10), body.size()}) {
    SCOPED_TRACE(chunk);
    TMultipartFormReader reader("XyZ", spool.Path().string(), 1000);
    for (size_t at = 0; at < body.size(); at += chunk) reader.Feed(body.data() + at, std::min(chunk, body.size() - at));
    // The parts object owns the spooled files, so they can be read until the end of this pass of
    // the loop. The count after the loop relies on their being removed by then, while the spool
    // folder itself still exists.
    THTTPFormParts parts(reader.Finish());
    ASSERT_EQ(parts.Parts().size(), 2u);
    const THTTPFormPart* file = parts.Find("file");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsFile);
    EXPECT_EQ(file->FileName, "a \"b\".mp3");
    EXPECT_EQ(file->ContentType, "audio/mpeg");
    // The 21 bytes include the NUL and the part's own final CRLF; the CRLF in front of the
    // delimiter is not content.
    EXPECT_EQ(test::ReadFile(file->File), std::string("ID3\r\n--Xy\r\n-\0binary\r\n", 21));
    const THTTPFormPart* item = parts.Find("item");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->IsFile);
    EXPECT_EQ(item->Text, "{\"Title\":\"T\"}");
  }
  EXPECT_EQ(FilesIn(spool.Path()), 0u) << "the parts' files go with them";
}

TEST(MultipartForm, BrokenBodiesRaiseAndLeaveNoFile) {
  struct TCase {
    const char* Name;
    std::string Body;
    uint64_t TextLimit;
    std::string Error;
  };
  const std::string head = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\n";
  // The text limit does not apply to file parts: 5000 bytes of file data pass a limit of 100 and
  // fail for the missing end, whereas 200 bytes in a text part raise 413.
  const TCase cases[] = {
      {"cut off in a file part", head + std::string(5000, 'a'), 100, "Invalid multipart data: the body ends before its last part"},
      {"no delimiter at all", "just text", 100, "Invalid multipart data: the body ends before its last part"},
      {"part without disposition", "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--", 100,
       "Invalid multipart data: a part without Content-Disposition"},
      {"text over the limit", "--B\r\nContent-Disposition: form-data; name=t\r\n\r\n" + std::string(200, 'x') + "\r\n--B--",
       100, "413 Request Entity Too Large"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir spool;
    // The reader and the parts live inside the call, so they are destroyed as the exception leaves
    // it. The folder is counted after that, which makes the check cover the cleanup of a
    // half-written file too.
    EXPECT_EQ(Raised([&] {
                TMultipartFormReader reader("B", spool.Path().string(), c.TextLimit);
                reader.Feed(c.Body.data(), c.Body.size());
                THTTPFormParts parts(reader.Finish());
              }),
              c.Error);
    EXPECT_EQ(FilesIn(spool.Path()), 0u);
  }
}

TEST(MultipartForm, TheBoundaryComesFromTheContentType) {
  // The media type is compared without regard to case, and a quoted boundary may contain a space
  // and a semicolon. An empty boundary is treated like a missing one, and a boundary on another
  // media type is not accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data", "Invalid multipart data: no boundary"},
      {"multipart/form-data; boundary=", "Invalid multipart data: no boundary"},
      {"application/json; boundary=abc", "Invalid multipart data: no boundary"},
  };
  for (const auto& [type, expected] : cases) {
    SCOPED_TRACE(type);
    std::string got;
    const std::string error = Raised([&] { got = MultipartBoundary(type); });
    EXPECT_EQ(error == "(no error)" ? got : error, expected);
  }
}

// ---- the server ------------------------------------------------------------------------------------

// A server on free loopback ports that echoes what it was asked and counts its handlers.
struct TEchoServer {
  // Starts the server within the constructor, so a failed start raises there. The handler captures
  // this, so the object has to stay where it was built.
  explicit TEchoServer(THTTPServerSettings iSettings = {}, std::string iFile = "")
      : file(std::move(iFile)), server([this](THTTPRequest& r, THTTPReply& o) { Handle(r, o); }) {
    // Port 0 lets the system pick a free port, which keeps parallel runs from colliding; Port()
    // reads back the number that was chosen.
    if (iSettings.Listeners.empty()) iSettings.Listeners = {{0, false}};
    iSettings.Address = "127.0.0.1";
    server.Start(iSettings);
  }
  // Chooses the reply by Path, which has no query, while /echo returns Target, which keeps it:
  // "/echo?a=1" is matched as "/echo" and echoed in full. The body is read for /body alone. A path
  // that matches none of the tests gets an empty text reply.
  void Handle(THTTPRequest& ioRequest, THTTPReply& oReply) {
    ++running;
    // The delay leaves the Stop test time to see running at 1 and call Stop while the handler is
    // still busy.
    if (ioRequest.Path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (ioRequest.Path == "/body") oReply.Body = std::to_string(ioRequest.ReadBody().size());
    if (ioRequest.Path == "/file") oReply.BodyFile = file;
    if (ioRequest.Path == "/echo") oReply.Body = ioRequest.Method + " " + ioRequest.Target + " " + (ioRequest.TLS ? "tls" : "plain");
    oReply.ContentType = "text/plain";
    --running;
  }
  // The index follows the order of Listeners in the settings; at() raises for a listener that does
  // not exist.
  int Port(size_t i = 0) const { return server.Ports().at(i); }
  std::string file;
  std::atomic<int> running{0};
  // Declared last, so it is built after file and running and destroyed before them; the handler
  // uses both.
  THTTPServer server;
};

TEST(HTTPServer, AnswersKeepsTheConnectionAndLimitsTheBody) {
  TEchoServer echo;
  // Two requests on one connection.
  const std::string url = test::LocalURL(echo.Port(), "/echo?a=1");
  // Giving curl both addresses in one run is what lets it reuse the connection. Its -v notes go to
  // stderr, but the checks below look for them in out, next to the reply bodies.
  test::TProgramResult two = test::RunProgram({"curl", "-sS", "-v", url, url}, {{}, true});
  ASSERT_TRUE(two.started) << "curl is missing (scripts/install-deps installs it)";
  EXPECT_EQ(two.exitCode, 0) << two.out;
  EXPECT_NE(two.out.find("GET /echo?a=1 plain"), std::string::npos) << two.out;
  // This is curl's own wording, so the check depends on the installed curl as well as on the
  // server.
  EXPECT_NE(two.out.find("Re-using existing connection"), std::string::npos) << two.out;

  test::TempDir dir;
  const std::string big = (dir / "big").string();
  {
    // Seeking to the limit and writing one byte sets the file's size without writing what lies
    // before it. The inner block closes the stream, so the byte is on file before curl reads it.
    std::ofstream out(big, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kHTTPMaxBodyBytes));
    out.put('x');  // one byte over the limit
  }
  const std::string fits = (dir / "fits").string();
  test::WriteFile(fits, std::string(300000, 'y'));
  struct TCase {
    std::string File;
    int Status;
    std::string Body;
  };
  for (const TCase& c : {TCase{fits, 200, "300000"}, TCase{big, 413, "Request Entity Too Large"}}) {
    test::TCurlResult r = test::Curl({"--data-binary", "@" + c.File, test::LocalURL(echo.Port(), "/body")});
    EXPECT_EQ(r.Status, c.Status) << r.Error;
    EXPECT_EQ(r.Body, c.Body);
  }
  // Headers beyond 16 KB.
  test::TCurlResult huge = test::Curl({"-H", "X-Big: " + std::string(17000, 'h'), test::LocalURL(echo.Port(), "/echo")});
  // The header value alone has 17000 characters, more than the 16384 of 16 KB.
  EXPECT_EQ(huge.Status, 431);
}

TEST(HTTPServer, SendsAFileFromDisk) {
  test::TempDir dir;
  // The server gets the file's path before the file exists. That works because the path is handed
  // over with the reply to a /file request, which comes after the write below.
  TEchoServer echo({}, (dir / "payload.bin").string());
  std::string payload(3 << 20, '\0');
  // The pattern repeats after 251 bytes, a prime, so it does not line up with buffers whose size
  // is a power of two: a block sent twice, dropped or out of place changes the content. It starts
  // 0, 138, 25.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7919 % 251);
  test::WriteFile(echo.file, payload);
  const std::string copy = (dir / "copy.bin").string();
  test::TProgramResult r = test::RunProgram({"curl", "-sS", "-o", copy, test::LocalURL(echo.Port(), "/file")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // cmp exits with 0 when both files have the same bytes and the same length, so a truncated copy
  // fails as well.
  EXPECT_EQ(test::RunProgram({"cmp", echo.file, copy}).exitCode, 0);
}

// A plain listener (0) and a TLS one (1) with the certificate.
THTTPServerSettings PlainAndTLS(const test::TTestCertificate& iCert) {
  THTTPServerSettings settings;
  // The tests address these by position, Port(0) for plain and Port(1) for TLS, so the order
  // matters.
  settings.Listeners = {{0, false}, {0, true}};
  settings.CertificateFile = iCert.Certificate;
  settings.KeyFile = iCert.Key;
  return settings;
}

TEST(HTTPServer, TLSOnItsOwnListenerOnlyFromVersion12) {
  test::TempDir dir;
  test::TTestCertificate cert(dir.Path().string());
  THTTPServerSettings settings = PlainAndTLS(cert);
  TEchoServer echo(settings);
  // curl checks the server against the test certificate, so this request also fails if the server
  // presents another one.
  test::TCurlResult secure = test::Curl({"--cacert", cert.Certificate, test::LocalURL(echo.Port(1), "/echo", true)});
  EXPECT_EQ(secure.Body, "GET /echo tls") << secure.Error;
  test::TCurlResult plain = test::Curl({test::LocalURL(echo.Port(0), "/echo")});
  EXPECT_EQ(plain.Body, "GET /echo plain");

  const std::string connect = "127.0.0.1:" + std::to_string(echo.Port(1));
  for (const char* version : {"-tls1_1", "-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    // The piped echo gives s_client an input that ends, so that it quits after the handshake
    // instead of waiting for more. The shell returns the status of the last command in the pipe,
    // which is openssl's.
    test::TProgramResult r = test::RunProgram({"sh", "-c", std::string("echo | openssl s_client -connect ") + connect + " " +
                                                               version + " -CAfile " + cert.Certificate},
                                              {{}, true});
    const bool refused = std::string(version) == "-tls1_1";
    EXPECT_EQ(r.exitCode != 0, refused) << r.out;
  }
}

TEST(HTTPServer, StartFailuresNameTheirCause) {
  test::TempDir dir;
  test::TTestCertificate cert(dir.Path().string());
  // Keeps its port occupied for the whole test; the first case tries to listen on the same address
  // and port.
  TEchoServer busy;
  const std::string unreadable = (dir / "key.pem").string();
  test::WriteFile(unreadable, "not a key");
  struct TCase {
    const char* Name;
    THTTPServerSettings Settings;
    std::string Error;  // a part of it
  };
  THTTPServerSettings inUse;
  inUse.Listeners = {{busy.Port(), false}};
  inUse.Address = "127.0.0.1";
  THTTPServerSettings badKey;
  badKey.Listeners = {{0, true}};
  // The certificate is a good one, so the failure can only come from the key and the message has
  // to name that file.
  badKey.CertificateFile = cert.Certificate;
  badKey.KeyFile = unreadable;
  THTTPServerSettings noCertificate;
  noCertificate.Listeners = {{0, true}};
  const TCase cases[] = {
      {"port in use", inUse, "Cannot listen on port " + std::to_string(busy.Port()) + ": Address already in use"},
      {"unreadable key", badKey, "Cannot use the key file " + unreadable},
      {"no certificate", noCertificate, "No certificate file given"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THTTPServer server([](THTTPRequest&, THTTPReply&) {});
    const std::string error = Raised([&] { server.Start(c.Settings); });
    // Looks for a part of the message, so the server may add detail around the cause.
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_FALSE(server.Running());
  }
}

// A raw connection to the loopback port; -1 when refused.
int Connect(int iPort) {
  // On success the descriptor passes to the caller, who has to close it; on failure it is closed
  // here.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(iPort));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends on one connection to iRequests, until it closes.
std::string Exchange(int iPort, const std::string& iRequests) {
  // Reads until the server closes or an error occurs, so the last request should ask for
  // "Connection: close"; otherwise the call lasts until the server drops the idle connection.
  const int fd = Connect(iPort);
  if (fd < 0) return "(refused)";
  ::send(fd, iRequests.data(), iRequests.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return received;
}

// Each reply of a stream: its status line, its Content-Length and what follows its head up to the
// next reply.
std::vector<std::string> Replies(const std::string& iStream) {
  std::vector<std::string> result;
  for (size_t at = 0; at < iStream.size();) {
    // Searching from at + 1 skips the status line of the current reply and finds that of the next.
    // A body containing "HTTP/1.1 " would be split there, so the replies under test must not
    // contain it.
    const size_t next = iStream.find("HTTP/1.1 ", at + 1);
    const std::string reply = iStream.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const size_t end = reply.find("\r\n\r\n");
    const size_t length = reply.find("Content-Length: ");
    // "Content-Length: " has 16 characters, hence the offset to its value. A reply without the
    // header shows "-". Body bytes sent after a HEAD reply would show up in the third field, or in
    // front of the next status line.
    result.push_back(reply.substr(0, reply.find("\r\n")) + " | " +
                     (length == std::string::npos ? "-" : reply.substr(length + 16, reply.find("\r\n", length) - length - 16)) +
                     " | " + (end == std::string::npos ? "(no end of head)" : reply.substr(end + 4)));
    at = next == std::string::npos ? iStream.size() : next;
  }
  return result;
}

TEST(HTTPServer, HeadGetsTheHeadOfTheGetWithoutItsBody) {
  test::TempDir dir;
  TEchoServer echo({}, (dir / "payload.bin").string());
  test::WriteFile(echo.file, std::string(100000, 'p'));
  // HEAD requests pipelined with a GET on one connection: a body sent after a HEAD reply would be
  // read as the start of the next reply.
  const std::string stream = Exchange(echo.Port(), "HEAD /echo?x HTTP/1.1\r\nHost: a\r\n\r\n"
                                                   "HEAD /file HTTP/1.1\r\nHost: a\r\n\r\n"
                                                   "GET /echo?x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  // The 17 is the length of "GET /echo?x plain". Had the handler been given HEAD as the method,
  // its echo would have 18 characters, so the expected value also requires that the handler sees
  // GET for a HEAD request.
  const std::vector<std::string> expected = {"HTTP/1.1 200 OK | 17 | ", "HTTP/1.1 200 OK | 100000 | ",
                                             "HTTP/1.1 200 OK | 17 | GET /echo?x plain"};
  EXPECT_EQ(Replies(stream), expected) << stream;
}

TEST(HTTPServer, IdleConnectionsCloseAndTheLimitHoldsOthersInTheBacklog) {
  THTTPServerSettings settings;
  settings.MaxConnections = 2;
  settings.IdleTimeout = std::chrono::milliseconds(500);
  TEchoServer echo(settings);
  // Two idle connections take the two places; a third request waits until the timeout frees one.
  const int a = Connect(echo.Port());
  const int b = Connect(echo.Port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // A connect succeeds as soon as the kernel has queued it, before the server has accepted it.
  // Waiting up to a second for the count makes sure that both places are taken before the third
  // request starts.
  for (int i = 0; i < 100 && echo.server.OpenConnections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(echo.server.OpenConnections(), 2);
  const auto start = std::chrono::steady_clock::now();
  test::TCurlResult third = test::Curl({test::LocalURL(echo.Port(), "/echo")});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(third.Body, "GET /echo plain");
  // The bound is below the timeout of 500 ms because the idle connections were opened before the
  // clock was started, so part of their time has already passed.
  EXPECT_GE(waited, std::chrono::milliseconds(300)) << "served before a place was free";
  // The idle ones were closed by the server: reading gives the end.
  char byte;
  // A result of 0 is an orderly end of the stream; a reset would give -1 and fail the check.
  EXPECT_EQ(::recv(a, &byte, 1, 0), 0);
  EXPECT_EQ(::recv(b, &byte, 1, 0), 0);
  ::close(a);
  ::close(b);
}

// A peer that stops reading a long reply, and one that opens a TLS connection and never greets,
// hold their connection no longer than the timeout.
TEST(HTTPServer, StalledPeersAreClosedAfterTheTimeout) {
  test::TempDir dir;
  test::TTestCertificate cert(dir.Path().string());
  THTTPServerSettings settings = PlainAndTLS(cert);
  settings.IdleTimeout = std::chrono::milliseconds(500);
  TEchoServer echo(settings, (dir / "big.bin").string());
  // 32 MB is meant to exceed what the socket buffers take in, so that the server is left waiting
  // in the middle of the reply for a peer that does not read.
  test::WriteFile(echo.file, std::string(32 << 20, 'x'));
  struct TCase {
    const char* name;
    size_t listener;
    std::string send;
  };
  // The second case sends nothing to the TLS listener, so its connection stalls in the handshake,
  // before there is a request.
  const TCase cases[] = {
      {"reply never read", 0, "GET /file HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"TLS never greeted", 1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = Connect(echo.Port(c.listener));
    ASSERT_GE(fd, 0);
    if (!c.send.empty()) {
      ASSERT_EQ(::send(fd, c.send.data(), c.send.size(), 0), static_cast<ssize_t>(c.send.size()));
    }
    for (int i = 0; i < 100 && echo.server.OpenConnections() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The count covers the whole server, so 1 is right only if the previous case's connection has
    // gone; the wait at the end of each case sees to that.
    EXPECT_EQ(echo.server.OpenConnections(), 1);
    // Closing waits a moment for the peer's last bytes (2 s at most), after the timeout.
    for (int i = 0; i < 500 && echo.server.OpenConnections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows 5 seconds, which leaves room for the 500 ms timeout plus the 2 seconds
    // that closing may take.
    EXPECT_EQ(echo.server.OpenConnections(), 0);
    ::close(fd);
  }
}

TEST(HTTPServer, StopEndsOpenConnectionsAndClosesThePort) {
  TEchoServer echo;
  // Read before Stop, because the number is needed afterwards to check that the port is closed.
  // The thread below holds it by reference, which is valid until the join at the end.
  const int port = echo.Port();
  std::thread slow([&] { test::Curl({test::LocalURL(port, "/slow")}); });
  const int idle = Connect(port);
  // Waits up to a second for the slow handler to start, so that Stop meets one busy connection and
  // one idle one.
  for (int i = 0; i < 200 && echo.running == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  echo.server.Stop();
  EXPECT_EQ(echo.running, 0) << "a running handler finishes before Stop returns";
  // A refused connection shows that the listening socket itself is gone; one left open would still
  // take connections into its backlog.
  EXPECT_EQ(Connect(port), -1);
  char byte;
  // Either an orderly end (0) or a reset (-1) is accepted here, as long as no data arrives.
  EXPECT_LE(::recv(idle, &byte, 1, 0), 0);
  ::close(idle);
  // The thread has to be joined before it is destroyed, or the program terminates. curl's result
  // is ignored: the test is about the server's side of the shutdown.
  slow.join();
}

}  // namespace
}  // namespace tarvok
