// Tests of the libcurl layer: URL parts and credentials kept out of texts, an abort from another
// thread, the read timeout, and the keep-alive hook on the transferring thread.
#include "platform/curl_client.h"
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
