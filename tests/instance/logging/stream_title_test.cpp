// Tests of the stream title targets: the Shoutcast and Icecast requests as the in-process HTTP
// server receives them (escaping, credentials, the filters, stops, delays), and titles as a real
// icecast2 server shows them, with characters beyond ASCII on a UTF-8 mount and on a default one.
#include "instance/stream_title_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "logging_fixtures.h"
#include "platform/base64.h"
#include "support/background_program.h"
#include "support/http_test_server.h"
#include "support/icecast_test_server.h"

namespace tarvok {
namespace {

using test::THTTPTestRequest;
using test::THTTPTestResponse;

struct StreamTitle : ::testing::Test, test::TLoggingFixture {
  test::THTTPTestServer Server;

  std::vector<THTTPTestRequest> Requests(size_t iCount, int iTimeoutMs = 10000) {
    EXPECT_TRUE(test::Eventually([&] { return Server.Requests().size() >= iCount; }, iTimeoutMs))
        << "requests: " << iCount;
    EXPECT_TRUE(AwaitRequests());
    return Server.Requests();
  }
  static std::string SongOf(const THTTPTestRequest& iRequest) {
    const size_t at = iRequest.Path.find("&song=");
    return at == std::string::npos ? "(none)" : iRequest.Path.substr(at + 6);
  }
  TRef<TShoutcastLogInterface> Shoutcast(const std::string& iConfig) {
    THTTPTestResponse guarded = THTTPTestResponse::Of("OK2");
    guarded.User = "dj";
    guarded.Password = "dj pw";
    Server.Serve("/admin.cgi", guarded);
    // The first of two equal keys counts: iConfig may replace the format.
    return Target<TShoutcastLogInterface>(iConfig + "\nURL=http://dj:dj%20pw@127.0.0.1:" +
                                          std::to_string(Server.Port()) + "\nLogFormat=%a - %b");
  }
};

TEST_F(StreamTitle, ShoutcastUpdatesOnTheHostAndPortOfItsURLWithPasswordAndSongEscaped) {
  Song->SetTitle("A & B");
  TRef<TShoutcastLogInterface> target = Shoutcast("");
  target->SetPassword("pa&ss word");
  EXPECT_EQ(target->GetCaption(), "Shoutcast - http://127.0.0.1:" + std::to_string(Server.Port()));
  Start();
  Stop(200);
  const std::vector<THTTPTestRequest> requests = Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  // The URL's user information answers the challenge.
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic " + Base64Encode("dj:dj pw"));
  EXPECT_EQ(requests[1].Path, "/admin.cgi?mode=updinfo&pass=pa%26ss%20word&song=Band%20-%20A%20%26%20B");
  EXPECT_EQ(Errors(), std::vector<std::string>{});

  // A server that is not there, and a URL that is none: the entries name neither password.
  target->SetURL("http://dj:dj%20pw@127.0.0.1:" + std::to_string(test::FreeLocalPort()));
  Start();
  ASSERT_TRUE(AwaitErrors(1));
  target->SetURL("http://dj:dj%20pw@");
  Start();
  ASSERT_TRUE(AwaitRequests());
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[0].rfind("HTTP call failed: ", 0), 0u) << Errors()[0];
  EXPECT_EQ(Errors()[1], "Logging error (Shoutcast - http://): Invalid URL: http://");
  std::vector<std::string> texts = AllEntries();
  texts.push_back(target->GetCaption());
  for (const std::string& text : texts)
    for (const char* secret : {"pa&ss", "pa%26ss", "dj pw", "dj%20pw", "pass="})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_EQ(Server.Requests().size(), 2u);
}

TEST_F(StreamTitle, FiltersStopsAndAnEmptyFormat) {
  TRef<TShoutcastLogInterface> target = Shoutcast("IncludeItemTypes=Music\nRegions=0, 2");
  struct TCase {
    const char* What;
    TPlaylistItemType Type;
    uint8_t Region;
    size_t Sent;
  };
  const TCase cases[] = {{"excluded type", pitJingle, 0, 0}, {"excluded region", pitMusic, 1, 0},
                         {"included region", pitMusic, 2, 2}};
  for (const TCase& c : cases) {
    Start(TRef<IPlaylistItem>(Fixture.Song(c.What, c.Type).Get()), c.Region);
    EXPECT_TRUE(AwaitRequests());
    EXPECT_EQ(Server.Requests().size(), c.Sent) << c.What;
  }
  Stop(12);
  target->SetLogFormat("");
  Start();
  const std::vector<THTTPTestRequest> requests = Requests(4);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(SongOf(requests[1]), "%20-%20included%20region");
  EXPECT_EQ(SongOf(requests[3]), "");
}

TEST_F(StreamTitle, IcecastSendsTheMountWithItsSlashAndTheCharset) {
  THTTPTestResponse guarded = THTTPTestResponse::Of("ok");
  guarded.User = "admin";
  guarded.Password = "ad min&pw";
  Server.Serve("/admin/metadata", guarded);
  TRef<TIcecast2LogInterface> target = Target<TIcecast2LogInterface>(
      "URL=http://127.0.0.1:" + std::to_string(Server.Port()) + "\nUser=admin\nLogFormat=%b");
  target->SetPassword("ad min&pw");
  Song->SetTitle("Rock & Roll");
  const std::pair<const char*, const char*> mounts[] = {{"live", "%2Flive"}, {"/live", "%2Flive"}, {"", "%2F"}};
  size_t count = 0;
  for (const auto& [mount, sent] : mounts) {
    target->SetMount(mount);
    Start();
    const std::vector<THTTPTestRequest> requests = Requests(count += 2);
    ASSERT_EQ(requests.size(), count);
    EXPECT_EQ(requests.back().Path,
              std::string("/admin/metadata?mode=updinfo&mount=") + sent + "&song=Rock%20%26%20Roll&charset=UTF-8");
    EXPECT_EQ(requests.back().Header("Authorization"), "Basic " + Base64Encode("admin:ad min&pw"));
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(StreamTitle, DelayedTitlesFollowEachStartByTheDelay) {
  TRef<TShoutcastLogInterface> target = Shoutcast("LogFormat=%b\nTitleUpdateDelay=0");
  // No delay: the request is under way before the report has been handled.
  Start();
  EXPECT_GE(RunningHTTPRequests(Fixture.Instance.Get()) + static_cast<int>(Server.Requests().size()), 1);
  Requests(2);

  target->SetTitleUpdateDelay(5);
  const auto first = std::chrono::steady_clock::now();
  Start(TRef<IPlaylistItem>(Fixture.Song("One").Get()));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto second = std::chrono::steady_clock::now();
  Start(TRef<IPlaylistItem>(Fixture.Song("Two").Get()));
  EXPECT_EQ(Server.Requests().size(), 2u);
  const std::vector<THTTPTestRequest> requests = Requests(6, 15000);
  ASSERT_EQ(requests.size(), 6u);
  // Each title's first request (the one the challenge answers).
  const std::pair<const THTTPTestRequest*, std::chrono::steady_clock::time_point> sent[] = {{&requests[2], first},
                                                                                            {&requests[4], second}};
  const char* titles[] = {"One", "Two"};
  for (int i = 0; i < 2; ++i) {
    const double after = std::chrono::duration<double>(sent[i].first->Received - sent[i].second).count();
    // Never before the delay; after it by what a loaded machine takes to run the delayed message
    // and the request (a delay counted from the other start would be a second off).
    EXPECT_GE(after, 4.95) << titles[i];
    EXPECT_LE(after, 5.6) << titles[i];
    EXPECT_EQ(SongOf(*sent[i].first), titles[i]);
  }
}

// One icecast2 for the whole test program: its start and the sources' are slow.
test::TIcecastTestServer& Icecast() {
  static std::unique_ptr<test::TIcecastTestServer> server = [] {
    auto made = std::make_unique<test::TIcecastTestServer>("admin", "ad min&pw");
    if (made->Started() && made->Feed("/live")) made->Feed("/plain");
    return made;
  }();
  return *server;
}

// The title the server shows for a mount; empty when it shows none.
std::string ShownTitle(const std::string& iMount) {
  const nlohmann::json status = nlohmann::json::parse(Icecast().Get("/status-json.xsl"), nullptr, false);
  if (status.is_discarded()) return {};
  nlohmann::json sources = status["icestats"]["source"];
  if (sources.is_object()) sources = nlohmann::json::array({sources});
  for (const auto& source : sources) {
    const std::string url = source.value("listenurl", "");
    if (url.size() >= iMount.size() && url.compare(url.size() - iMount.size(), iMount.size(), iMount) == 0)
      return source.contains("title") ? source["title"].get<std::string>() : std::string();
  }
  return {};
}

TEST_F(StreamTitle, IcecastShowsTitlesBeyondASCIIIntact) {
  test::TIcecastTestServer& icecast = Icecast();
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  ASSERT_TRUE(icecast.Error().empty()) << icecast.Error();
  TRef<TIcecast2LogInterface> target =
      Target<TIcecast2LogInterface>("URL=" + icecast.URL() + "\nUser=admin\nMount=live\nLogFormat=%b");
  target->SetPassword("ad min&pw");
  struct TCase {
    const char* Mount;
    const char* Title;
  };
  // "/plain" has the server's defaults: ISO-8859-1, which holds "é" but not "€".
  const TCase cases[] = {{"live", "Café € Ж"}, {"live", "Rock & Roll  Now"}, {"plain", "é"}};
  for (const TCase& c : cases) {
    target->SetMount(c.Mount);
    Song->SetTitle(c.Title);
    Start();
    EXPECT_TRUE(AwaitRequests());
    EXPECT_TRUE(test::Eventually([&] { return ShownTitle(std::string("/") + c.Mount) == c.Title; }, 5000))
        << c.Title << " shown as " << ShownTitle(std::string("/") + c.Mount);
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(StreamTitle, AWrongIcecastPasswordIsReportedWithoutIt) {
  test::TIcecastTestServer& icecast = Icecast();
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  TRef<TIcecast2LogInterface> target =
      Target<TIcecast2LogInterface>("URL=" + icecast.URL() + "\nUser=admin\nMount=live\nLogFormat=%b");
  target->SetPassword("not & it");
  Start();
  ASSERT_TRUE(AwaitErrors(1));
  EXPECT_EQ(Errors(), std::vector<std::string>{"HTTP call failed: HTTP/1.0 401 Authentication Required"});
  // A template that fails sends nothing and says why.
  Start(TRef<IPlaylistItem>(MakeRef<test::TBrokenSong>(Fixture.Data()).Get()));
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[1], "Logging error (Icecast2 - " + icecast.URL() + "): the tag cannot be read");
  for (const std::string& entry : AllEntries()) EXPECT_EQ(entry.find("not & it"), std::string::npos) << entry;
}

}  // namespace
}  // namespace tarvok
