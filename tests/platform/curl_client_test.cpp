// Tests of the libcurl layer: URL parts and secrets kept out of texts, control characters refused,
// replies whose length lies, redirects and Basic authentication refused, an abort from another
// thread, the read timeout, and the keep-alive hook on the transferring thread.
#include "platform/curl_client.h"
#include "platform/base64.h"
#include "platform/keep_alive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/exceptions.h"
#include "support/http_test_server.h"

namespace tarvok {
namespace {

TEST(CurlClient, URLPartsAndCredentialsLeftOut) {
  const TURLParts parts = ParseURL("FTP://dj:pa%3Ass@Host.example:2121/music/a%20song.mp3?x=1");
  EXPECT_EQ(parts.Scheme, "ftp");
  EXPECT_EQ(parts.User, "dj");
  EXPECT_EQ(parts.Password, "pa:ss");
  EXPECT_EQ(parts.Host, "Host.example");
  EXPECT_EQ(parts.Port, "2121");
  EXPECT_EQ(parts.Path, "/music/a song.mp3");
  EXPECT_EQ(parts.Query, "x=1");
  EXPECT_EQ(ParseURL("http://host/").Port, "");

  struct Case {
    const char* URL;
    const char* Clean;
  };
  const Case cases[] = {
      {"http://u:p@host/a@b.mp3", "http://host/a@b.mp3"},
      {"https://u@host:8443", "https://host:8443"},
      {"ftp://u:p@w@host/x", "ftp://host/x"},
      {"http://host/x?who=u:p@y", "http://host/x?who=u:p@y"},
      {"http:/u:p@host/x", "http:/host/x"},
      {"http:///u:p@host/x", "http:///host/x"},
      {"/srv/music/a@b.mp3", "/srv/music/a@b.mp3"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(URLWithoutUserInfo(c.URL), c.Clean) << c.URL;
  EXPECT_EQ(BuildURL("ftp", "127.0.0.1", "21", "/music/a song.mp3"), "ftp://127.0.0.1:21/music/a%20song.mp3");
  try {
    ParseURL("http://u:secret@");
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

// Every form of credentials the URL parser takes, query secrets, and control characters: the text
// of a URL shows none of the secrets and every character that the libraries would stop at.
TEST(CurlClient, URLTextsShowNoSecretAndEveryControlCharacter) {
  struct Case {
    std::string URL;
    std::string Text;
    bool ParserTakesCredentials;
  };
  const Case cases[] = {
      {"http://u:s3cret@h.example/a", "http://h.example/a", true},
      {"http:/u:s3cret@h.example/a", "http:/h.example/a", true},
      {"http:///u:s3cret@h.example/a", "http:///h.example/a", true},
      {"HTTPS://u:s3cret@h.example:8443", "HTTPS://h.example:8443", true},
      {"ftp://u:p@w:s3cret@h.example/x", "ftp://h.example/x", false},
      {"http://h.example/admin.cgi?mode=updinfo&pass=s3cret&song=x",
       "http://h.example/admin.cgi?mode=updinfo&pass=***&song=x", false},
      {"http://h.example/live?Token=s3cret#top", "http://h.example/live?Token=***#top", false},
      {std::string("http://evil.example\0@good.example/", 34), "http://evil.example\u2400@good.example/", false},
      {"http://h.example/a\tb\x7f", "http://h.example/a\u2409b\u2421", false},
      {"http://u:s3cret@h.example/a\r\nX: y", "http://h.example/a\u240D\u240AX: y", false},
      {"/srv/music/a@b.mp3", "/srv/music/a@b.mp3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URLForText(c.URL), c.Text) << c.Text;
    EXPECT_EQ(URLForText(c.URL).find("s3cret"), std::string::npos) << c.Text;
    if (c.ParserTakesCredentials) {
      EXPECT_EQ(ParseURL(c.URL).Password, "s3cret") << c.Text;
    }
    if (c.URL.find_first_of(std::string("\t\r\n\x7f\0", 5)) != std::string::npos) {
      try {
        CheckURLCharacters(c.URL);
        ADD_FAILURE() << "accepted " << c.Text;
      } catch (const EMessage& e) {
        EXPECT_NE(std::string(e.what()).find("control character"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
      }
      EXPECT_THROW(ParseURL(c.URL), EMessage) << c.Text;
    }
  }
  // Errors of URLs that do not parse keep their query out, wherever its secret sits.
  for (const std::string bad : {"http://u:s3cret@", "http://h.example:99999/x?pass=s3cret", "http://[::1/x?key=s3cret"}) {
    for (auto call : {+[](const std::string& u) { ParseURL(u); }, +[](const std::string& u) { ReplaceURLQuery(u, "a=1"); }}) {
      try {
        call(bad);
        ADD_FAILURE() << "no error for " << bad;
      } catch (const EMessage& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid URL"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
      }
    }
  }
}

// Replies found by fuzzing: the length a response announces is the one the library reads the body
// by, and a body that does not match it fails the transfer instead of being cut.
TEST(CurlClient, AnnouncedLengthsAreTheLibrarysAndMismatchesFail) {
  struct Case {
    const char* Name;
    std::string Raw;
    int64_t Announced;  // what OnResponse reports; -2: the transfer fails
    std::string Body;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  const Case cases[] = {
      {"as announced", head + "Content-Length: 10\r\n\r\n0123456789", 10, "0123456789"},
      {"longer than announced", head + "Content-Length: 5\r\n\r\n0123456789", -2, ""},
      {"shorter than announced", head + "Content-Length: 50\r\n\r\n0123456789", -2, ""},
      {"stray CR before the length", head + "X-A: 1\r\n\rContent-Length: 5\r\n\r\n0123456789", -1, ""},
      {"chunked beside a length", head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\na\r\n0123456789\r\n0\r\n\r\n",
       -1, "0123456789"},
      {"no length", head + "\r\n0123456789", -1, "0123456789"},
  };
  test::THTTPTestServer server;
  for (const Case& c : cases) {
    test::THTTPTestResponse reply;
    reply.Raw = c.Raw;
    server.Serve("/reply", reply);
    TCurlClient client;
    int64_t announced = -3;
    std::string body;
    TTransferEvents events;
    events.OnResponse = [&](const THTTPResponse& r) { announced = r.ContentLength; };
    events.OnData = [&](const char* d, size_t n) { body.append(d, n); };
    try {
      client.Get(server.URL("/reply"), events);
    } catch (const EMessage& e) {
      EXPECT_EQ(c.Announced, -2) << c.Name << ": " << e.what();
      continue;
    }
    EXPECT_EQ(announced, c.Announced) << c.Name;
    if (announced >= 0) {
      EXPECT_EQ(int64_t(body.size()), announced) << c.Name;
    }
    if (!c.Body.empty()) {
      EXPECT_EQ(body, c.Body) << c.Name;
    }
  }
}

TEST(CurlClient, RedirectsAndBasicOverPlainHTTPAreRefused) {
  test::THTTPTestServer server;
  test::THTTPTestResponse moved;
  moved.Status = 302;
  moved.Reason = "Found";
  moved.Headers = {{"Location", "http://u:s3cret@elsewhere.example/next?pass=s3cret"}};
  server.Serve("/moved", moved);
  TCurlClient client;
  try {
    client.Get(server.URL("/moved"), {});
    FAIL() << "followed";
  } catch (const EMessage& e) {
    EXPECT_NE(std::string(e.what()).find("302"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("http://elsewhere.example/next?pass=***"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
  }
  EXPECT_EQ(server.Requests().size(), 1u);

  test::THTTPTestResponse guarded = test::THTTPTestResponse::Of("inside");
  guarded.User = "dj";
  guarded.Password = "s3cret";
  server.Serve("/guarded", guarded);
  TCurlClient plain;
  plain.Options().UserName = "dj";
  plain.Options().Password = "s3cret";
  EXPECT_THROW(plain.Get(server.URL("/guarded"), {}), EMessage) << "Basic over plain http";
  for (const auto& request : server.Requests()) EXPECT_EQ(request.Header("Authorization"), "") << request.Path;

  plain.Options().BasicAuthWithoutTLS = true;
  std::string body;
  TTransferEvents events;
  events.OnData = [&](const char* d, size_t n) { body.append(d, n); };
  plain.Get(server.URL("/guarded"), events);
  EXPECT_EQ(body, "inside");

  // Basic at once: one request, which carries it; without the allowance over plain http, none does.
  for (const bool allowed : {true, false}) {
    const size_t before = server.Requests().size();
    TCurlClient atOnce;
    atOnce.Options().UserName = "dj";
    atOnce.Options().Password = "s3cret";
    atOnce.Options().BasicAuthWithoutTLS = allowed;
    atOnce.Options().BasicAtOnce = true;
    if (allowed)
      atOnce.Get(server.URL("/guarded"), {});
    else
      EXPECT_THROW(atOnce.Get(server.URL("/guarded"), {}), EMessage);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1) << "allowed: " << allowed;
    EXPECT_EQ(requests.back().Header("Authorization").empty(), !allowed);
  }
}

// Redirects when asked for: the login goes to the first host only; the methods, headers and error
// bodies of the request interface.
TEST(CurlClient, FollowedRedirectsKeepTheLoginAtHomeAndMethodsCarryTheirBodies) {
  test::THTTPTestServer home, away;
  test::THTTPTestResponse moved;
  moved.Status = 302;
  moved.Reason = "Found";
  moved.Headers = {{"Location", home.URL("/here")}};
  home.Serve("/moved", moved);
  home.Serve("/here", test::THTTPTestResponse::Of("at home"));
  test::THTTPTestResponse leaves = moved;
  // Another host name for the same loopback address.
  leaves.Headers = {{"Location", "http://localhost:" + std::to_string(away.Port()) + "/there"}};
  home.Serve("/leaves", leaves);
  away.Serve("/there", test::THTTPTestResponse::Of("away"));
  test::THTTPTestResponse failing = test::THTTPTestResponse::Of("the reason");
  failing.Status = 500;
  failing.Reason = "Internal Server Error";
  home.Serve("/fails", failing);

  TCurlClient client;
  client.Options().UserName = "dj";
  client.Options().Password = "s3cret";
  client.Options().BasicAuthWithoutTLS = true;
  client.Options().BasicAtOnce = true;
  client.Options().FollowRedirects = true;
  client.Options().Headers = {"X-Extra: 1"};
  std::string body;
  TTransferEvents events;
  events.OnData = [&](const char* d, size_t n) { body.append(d, n); };
  client.Get(home.URL("/moved"), events);
  EXPECT_EQ(body, "at home");
  body.clear();
  client.Get(home.URL("/leaves"), events);
  EXPECT_EQ(body, "away");
  const std::string basic = "Basic " + Base64Encode("dj:s3cret");
  for (const auto& request : home.Requests()) EXPECT_EQ(request.Header("Authorization"), basic) << request.Path;
  ASSERT_EQ(away.Requests().size(), 1u);
  EXPECT_EQ(away.Requests()[0].Header("Authorization"), "");
  EXPECT_EQ(away.Requests()[0].Header("X-Extra"), "1");

  client.Send("PUT", home.URL("/here"), std::string_view("{}"), "application/json", {});
  client.Send("DELETE", home.URL("/here"), std::nullopt, "", {});
  const auto requests = home.Requests();
  EXPECT_EQ(requests[requests.size() - 2].Method, "PUT");
  EXPECT_EQ(requests[requests.size() - 2].Body, "{}");
  EXPECT_EQ(requests.back().Method, "DELETE");
  EXPECT_EQ(requests.back().Body, "");
  EXPECT_THROW(client.Send("get me", home.URL("/here"), std::nullopt, "", {}), EMessage);

  // An error reply's text follows its status line when asked for.
  for (const bool withBody : {false, true}) {
    client.Options().ErrorBodyInMessage = withBody;
    try {
      client.Get(home.URL("/fails"), events);
      ADD_FAILURE() << "no error";
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()),
                withBody ? "HTTP/1.1 500 Internal Server Error: the reason" : "HTTP/1.1 500 Internal Server Error");
    }
  }
  EXPECT_EQ(client.TransfersMade(), 6) << "the refused method never started one";
}

int gBeats = 0;
std::thread::id gBeatThread;
void CountBeat() {
  ++gBeats;
  gBeatThread = std::this_thread::get_id();
}

TEST(CurlClient, AbortEndsAStalledTransferAndTheHookHearsEveryBlock) {
  test::THTTPTestServer server;
  test::THTTPTestResponse stalling;
  stalling.Body = std::string(1 << 20, 's');
  stalling.StallAfter = 50000;
  server.Serve("/stalls", stalling);

  SetKeepAliveHook(CountBeat);
  TCurlClient client;
  std::atomic<size_t> received{0};
  TTransferEvents events;
  events.OnData = [&](const char*, size_t n) { received += n; };
  auto transfer = std::async(std::launch::async, [&] {
    try {
      client.Get(server.URL("/stalls"), events);
    } catch (const EAbort&) {
      return std::string("aborted");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("completed");
  });
  ASSERT_TRUE(server.AwaitStall());
  while (received.load() < 50000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  client.Abort();
  EXPECT_EQ(transfer.get(), "aborted");
  SetKeepAliveHook(nullptr);
  EXPECT_EQ(received.load(), 50000u);
  EXPECT_GT(gBeats, 0);
  EXPECT_NE(gBeatThread, std::this_thread::get_id()) << "the hook runs on the transferring thread";
  EXPECT_THROW(client.Get(server.URL("/stalls"), events), EAbort) << "an aborted client stays aborted";

  TCurlClient timed;
  timed.Options().ReadTimeoutMs = 200;
  server.ReleaseStalls();
  test::THTTPTestResponse silent;
  silent.Body = "late";
  silent.StallAfter = 0;
  test::THTTPTestServer quiet;
  quiet.Serve("/silent", silent);
  try {
    timed.Get(quiet.URL("/silent"), {});
    FAIL() << "no timeout";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "Read timed out.");
  }
}

}  // namespace
}  // namespace tarvok
