// Tests of the network stream provider against a local Icecast fed by ffmpeg: one connection for all
// consumers of a URL, titles from the stream's metadata, a dropped and restored feed, a stalled feed
// and the data time-out, the client's name, playlists, https with and without the CA file, and URLs
// that cannot be opened.
#include "sound/network_stream_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "source_fixtures.h"
#include "support/http_test_server.h"
#include "support/icecast_test_server.h"
#include "support/nginx_test_server.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test::Warnings;

// Notifications of one object: type and first data value.
struct TNotifications {
  TNotifications(IMessageDispatcher& iDispatcher, IObservable& iObject) : Dispatcher(iDispatcher), Object(iObject) {
    Handle = Dispatcher.CreateQueue(
        [this](const TRef<IBaseMessage>& m) {
          std::lock_guard guard(Lock);
          Seen.emplace_back(m->GetMessageType(), m->GetDataCount() > 0 ? m->GetData(0).AsInt64() : -1);
        },
        true);
    Object.AddObserver(Handle);
  }
  ~TNotifications() {
    Object.RemoveObserver(Handle);
    Dispatcher.DeleteQueue(Handle);
  }
  std::vector<std::pair<std::string, int64_t>> Of(const std::string& iType) {
    std::lock_guard guard(Lock);
    std::vector<std::pair<std::string, int64_t>> found;
    for (const auto& s : Seen)
      if (s.first == iType) found.push_back(s);
    return found;
  }
  IMessageDispatcher& Dispatcher;
  IObservable& Object;
  TMessageHandle Handle;
  std::mutex Lock;
  std::vector<std::pair<std::string, int64_t>> Seen;
};

// Pulls stream data as an output's mixing thread would: 20 ms every 20 ms.
class TPuller {
 public:
  explicit TPuller(const TRef<TBassStreamData>& iData) : fData(iData), fThread([this] { Run(); }) {}
  ~TPuller() {
    fStop = true;
    fThread.join();
  }
  // Pulls that carried something other than silence.
  int Heard() const { return fHeard.load(); }

 private:
  void Run() {
    std::vector<float> buffer(size_t(fData->GetSamplerate() / 50 * fData->GetChannelCount()));
    while (!fStop) {
      fData->GetData(buffer.data(), DWORD(buffer.size() * 4));
      if (std::any_of(buffer.begin(), buffer.end(), [](float v) { return v != 0; })) ++fHeard;
      std::this_thread::sleep_for(20ms);
    }
  }
  TRef<TBassStreamData> fData;
  std::atomic<bool> fStop{false};
  std::atomic<int> fHeard{0};
  std::thread fThread;
};

struct NetworkStreams : ::testing::Test {
  test::TSourceWorld World;
  test::TIcecastTestServer Icecast{"admin", "hackme"};

  void SetUp() override {
    ASSERT_TRUE(Icecast.Started()) << Icecast.Error();
    ASSERT_TRUE(Icecast.Feed("/live")) << Icecast.Error();
    BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, "TarvokTest/1.0");
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
  }
  TRef<TBassHTTPStreamDataProvider> Provider(const std::string& iURL) {
    TRef<IBassHTTPStreamDataProvider> provider = GetNetworkStreamProvider(World.Data(), iURL);
    return TRef<TBassHTTPStreamDataProvider>(dynamic_cast<TBassHTTPStreamDataProvider*>(provider.Get()));
  }
  TRef<TBassStreamData> Data(const TRef<TBassHTTPStreamDataProvider>& iProvider, int32_t iTimeout) {
    return MakeRef<TBassStreamData>(World.Data(), TRef<IBassStreamDataProvider>(iProvider.Get()), iTimeout);
  }
};

// The number in a warning such as "... after %d milliseconds ...".
int Milliseconds(const std::string& iLine) {
  const size_t at = iLine.find(" after ");
  return at == std::string::npos ? -1 : std::atoi(iLine.c_str() + at + 7);
}

// Every line of the world's log, for a search.
std::string LogText(test::TSourceWorld& iWorld) {
  std::string text;
  TRef<ILogEntryList> entries = iWorld.Instance->GetLogger()->GetEntries();
  for (int i = 0; i < entries->GetCount(); ++i) text += entries->GetItem(i)->GetMessage() + "\n";
  return text;
}

// The URL carries credentials and a query secret: the connection uses them, no text shows them.
TEST_F(NetworkStreams, ConsumersShareOneConnectionThroughDropsAndTitles) {
  const std::string url = "http://dj:s3cret@" + Icecast.URL().substr(7) + "/live?pass=s3cret";
  const std::string shown = Icecast.URL() + "/live?pass=***";
  auto provider = Provider(url);
  EXPECT_EQ(provider->GetDescription(), shown);
  EXPECT_EQ(Provider(url).Get(), provider.Get()) << "one provider per URL";
  auto first = Data(provider, 10), second = Data(provider, 10);
  EXPECT_EQ(first->GetSampleFormat(), sfFloat);
  auto pulling = std::make_unique<TPuller>(first);
  ASSERT_TRUE(test::WaitFor([&] { return Icecast.Listeners("/live") == 1; })) << Icecast.Get("/status-json.xsl");

  ASSERT_TRUE(Icecast.SetTitle("/live", "Artist - Song"));
  ASSERT_TRUE(test::WaitFor([&] { return provider->GetDynamicTitle() == "Artist - Song"; }, 15000))
      << provider->GetDynamicTitle();
  for (const char* meta : {"StreamUrl='x';", "StreamTitle='';", "StreamTitle='no end", "\xff\xfe garbage", ""})
    provider->UpdateMetaData(meta);
  EXPECT_EQ(provider->GetDynamicTitle(), "Artist - Song") << "metadata without a title keeps it";

  // Made on the heap: it goes before the provider, whose observer list it leaves.
  auto seen = std::make_unique<TNotifications>(*World.Instance->GetMessageDispatcher(), *provider);
  const DWORD handle = first->GetSourceStream();
  const auto dropped = std::chrono::steady_clock::now();
  Icecast.StopFeed();
  ASSERT_TRUE(test::WaitFor([&] { return provider->GetDynamicTitle() == "Connection lost"; }, 3000));
  // The server lists the old source for a moment after it went; the new one is back once listed.
  ASSERT_TRUE(test::WaitFor([&] { return Icecast.Listeners("/live") == -1; }, 5000));
  ASSERT_TRUE(Icecast.Feed("/live")) << Icecast.Error();
  const auto backAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
  ASSERT_TRUE(test::WaitFor([&] { return !seen->Of("CONNECTION_ESTABLISHED").empty(); }, 20000));
  World.Settle();
  EXPECT_EQ(seen->Of("CONNECTION_LOST").front(), std::make_pair(std::string("CONNECTION_LOST"), int64_t(0)));
  EXPECT_THAT(Warnings(World, "lost"), ElementsAre("Stream connection to " + shown + " lost"));
  const std::vector<std::string> back = Warnings(World, "Reconnected");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_THAT(back[0], StartsWith("Reconnected to " + shown + " after "));
  EXPECT_GE(Milliseconds(back[0]), 990);
  // Attempts come 1, 3, 7 and 15 s after the drop: the first one after the feed is back succeeds.
  // Opening takes the test feed's pace (icecast hands a 64 kbit/s stream on in blocks of half a
  // second, without a burst). The restarted feed takes its time to come up on a loaded machine.
  int64_t attempt = 1000;
  while (attempt < backAfter.count()) attempt = 2 * attempt + 1000;
  EXPECT_LE(Milliseconds(back[0]), attempt + 2000)
      << "back after " << backAfter.count() << " ms: " << ::testing::PrintToString(Warnings(World));
  EXPECT_LE(Warnings(World, "Unable to reconnect").size(), 1u) << "one warning for the same failure";
  EXPECT_EQ(provider->GetDynamicTitle(), "Artist - Song");
  EXPECT_EQ(first->GetSourceStream(), handle) << "consumers keep their handles";
  EXPECT_EQ(provider->GetClientStreamCount(), 2);
  const int heard = pulling->Heard();
  EXPECT_TRUE(test::WaitFor([&] { return pulling->Heard() > heard + 10; })) << "the audio flows again";
  // Icecast logs a listener when it leaves, with the client's name.
  pulling.reset();
  seen.reset();
  first = second = nullptr;
  provider = nullptr;
  EXPECT_TRUE(test::WaitFor([&] { return Icecast.AccessLog().find("TarvokTest/1.0") != std::string::npos; }))
      << Icecast.AccessLog();
  EXPECT_THAT(LogText(World), Not(HasSubstr("s3cret")));
}

// A mount that stays away: attempts after 1, 2 and 4 s more, each a notification, and one warning
// while the failure stays the same.
TEST_F(NetworkStreams, ADeadStreamIsRetriedLessAndLessOften) {
  const std::string url = "http://dj:s3cret@" + Icecast.URL().substr(7) + "/live";
  auto provider = Provider(url);
  TNotifications seen(*World.Instance->GetMessageDispatcher(), *provider);
  Icecast.StopFeed();
  ASSERT_TRUE(test::WaitFor([&] { return provider->GetDynamicTitle() == "Connection lost"; }, 3000));
  ASSERT_TRUE(test::WaitFor([&] { return seen.Of("CONNECTION_LOST").size() == 4; }, 9000));
  World.Settle();
  std::vector<int64_t> elapsed;
  for (const auto& [type, ms] : seen.Of("CONNECTION_LOST")) elapsed.push_back(ms);
  ASSERT_EQ(elapsed.size(), 4u);
  EXPECT_EQ(elapsed[0], 0);
  const int64_t due[] = {1000, 3000, 7000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(elapsed[size_t(i) + 1], due[i]);
    EXPECT_LT(elapsed[size_t(i) + 1], due[i] + 800);
  }
  EXPECT_EQ(provider->GetReconnectDelay(), 8000);
  EXPECT_THAT(provider->GetDynamicTitle(), StartsWith("BASS_StreamCreateURL: "));
  EXPECT_THAT(Warnings(World, "Unable to reconnect"), ElementsAre(StartsWith("Unable to reconnect to " + Icecast.URL() + "/live after ")));
  EXPECT_THAT(LogText(World), Not(HasSubstr("s3cret")));
}

// A feed that stalls: once the buffered audio ran out, one warning and one notification per stall.
TEST_F(NetworkStreams, AStalledFeedTimesOutOncePerStall) {
  const std::string url = Icecast.URL() + "/live";
  auto provider = Provider(url);
  auto data = Data(provider, 5), endless = Data(provider, 0);
  TNotifications timeouts(*World.Instance->GetMessageDispatcher(), *data);
  TNotifications never(*World.Instance->GetMessageDispatcher(), *endless);
  TPuller pulling(data), pullingToo(endless);
  ASSERT_TRUE(test::WaitFor([&] { return pulling.Heard() > 10; }));
  for (int stall = 1; stall <= 2; ++stall) {
    Icecast.PauseFeed(true);
    ASSERT_TRUE(test::WaitFor([&] { return timeouts.Of("STREAMDATA_TIMEOUT").size() == size_t(stall); }, 9000))
        << "stall " << stall;
    Icecast.PauseFeed(false);
    const int heard = pulling.Heard();
    ASSERT_TRUE(test::WaitFor([&] { return pulling.Heard() > heard + 10; }, 5000));
  }
  World.Settle();
  EXPECT_EQ(timeouts.Of("STREAMDATA_TIMEOUT").size(), 2u);
  EXPECT_TRUE(never.Of("STREAMDATA_TIMEOUT").empty()) << "time-out 0: never";
  const std::vector<std::string> warnings = Warnings(World, "timeout waiting");
  ASSERT_EQ(warnings.size(), 2u);
  for (const std::string& line : warnings) {
    EXPECT_THAT(line, StartsWith(url + ": timeout waiting for data after "));
    EXPECT_NEAR(Milliseconds(line), 5000, 300) << line;
  }
}

// A listening socket that never answers: a connection is made and nothing comes.
class TSilentServer {
 public:
  TSilentServer() {
    fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fSocket, 16);
    ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
  }
  ~TSilentServer() { ::close(fSocket); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(fPort) + "/stream"; }

 private:
  int fSocket = -1;
  int fPort = 0;
};

TEST_F(NetworkStreams, URLsThatCannotBeOpenedFailAloneAndPlaylistsAreFollowed) {
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 2000);
  TSilentServer silent;
  const auto start = std::chrono::steady_clock::now();
  auto dead = std::async(std::launch::async, [&] { return Provider(silent.URL()); });
  std::this_thread::sleep_for(100ms);
  const auto goodStart = std::chrono::steady_clock::now();
  auto good = Provider(Icecast.URL() + "/live");
  const auto goodTime = std::chrono::steady_clock::now() - goodStart;
  EXPECT_LT(goodTime, 1500ms) << "an unreachable URL holds up nobody else";
  EXPECT_THAT([&] { dead.get(); }, ::testing::ThrowsMessage<EBassAudio>(StartsWith("BASS_StreamCreateURL: ")));
  const auto deadTime = std::chrono::steady_clock::now() - start;
  EXPECT_GT(deadTime, 1800ms);
  EXPECT_LT(deadTime, 3000ms) << "within the connection time-out";
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);

  test::THTTPTestServer web;
  web.Serve("/radio.pls", test::THTTPTestResponse::Of("[playlist]\nNumberOfEntries=1\nFile1=" + Icecast.URL() +
                                                      "/live\nTitle1=Live\n"));
  web.Serve("/self.pls", test::THTTPTestResponse::Of("[playlist]\nFile1=" + web.URL("/self.pls") + "\n"));
  web.Serve("/empty.m3u", test::THTTPTestResponse::Of("#EXTM3U\n# nothing\n"));
  auto followed = Provider(web.URL("/radio.pls"));
  EXPECT_EQ(followed->GetURL(), web.URL("/radio.pls"));
  EXPECT_TRUE(test::WaitFor([&] { return Icecast.Listeners("/live") == 2; })) << "the playlist led to the stream";
  for (const std::string path : {"/self.pls", "/empty.m3u"})
    EXPECT_THAT([&] { Provider(web.URL(path)); }, ::testing::ThrowsMessage<EBassAudio>(StartsWith("BASS_StreamCreateURL: ")))
        << path;

  // No redirect is followed (an https stream would go on over plain http): refused, its target logged.
  test::THTTPTestResponse moved;
  moved.Status = 302;
  moved.Reason = "Found";
  moved.Headers = {{"Location", "http://dj:s3cret@" + Icecast.URL().substr(7) + "/live"}};
  web.Serve("/moved", moved);
  web.Serve("/moved.pls", test::THTTPTestResponse::Of("[playlist]\nFile1=" + web.URL("/moved") + "\n"));
  for (const std::string path : {"/moved", "/moved.pls"}) {
    EXPECT_THAT([&] { Provider(web.URL(path)); }, ::testing::ThrowsMessage<EBassAudio>(StartsWith("BASS_StreamCreateURL: ")))
        << path;
  }
  World.Settle();
  EXPECT_THAT(Warnings(World, "redirect"),
              ElementsAre("Stream " + web.URL("/moved") + ": the redirect to " + Icecast.URL() + "/live was refused",
                          "Stream " + web.URL("/moved") + ": the redirect to " + Icecast.URL() + "/live was refused"));
  EXPECT_EQ(Icecast.Listeners("/live"), 2) << "the target was never asked";

  // A NUL would make the library connect to what stands before it, while texts show what follows.
  const std::string hidden = std::string("http://127.0.0.1:1/\0@", 21) + Icecast.URL().substr(7) + "/live";
  EXPECT_THAT([&] { Provider(hidden); }, ::testing::ThrowsMessage<EBassAudio>(HasSubstr("control character")));
}

TEST(NetworkStreamsTLS, AnHttpsStreamPlaysWithItsCAFileOnly) {
  test::TempDir folder;
  const test::TProgramResult made =
      test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440",
                        "-t", "20", "-c:a", "libmp3lame", (folder / "tone.mp3").string()});
  ASSERT_TRUE(made.started) << "ffmpeg is missing (scripts/install-deps installs it)";
  ASSERT_EQ(made.exitCode, 0) << made.err;
  test::TNginxTestServer nginx(folder.Path());
  ASSERT_TRUE(nginx.Started()) << nginx.Error();
  test::TSourceWorld world;
  const std::string url = nginx.URL("/tone.mp3");
  BASS_SetConfigPtr(BASS_CONFIG_NET_CAFILE, "");
  EXPECT_THAT([&] { GetNetworkStreamProvider(world.Data(), url); },
              ::testing::ThrowsMessage<EBassAudio>(StartsWith("BASS_StreamCreateURL: ")));
  BASS_SetConfigPtr(BASS_CONFIG_NET_CAFILE, nginx.CAFile().c_str());
  TRef<IBassHTTPStreamDataProvider> provider = GetNetworkStreamProvider(world.Data(), url);
  auto data = MakeRef<TBassStreamData>(world.Data(), TRef<IBassStreamDataProvider>(provider.Get()), 10);
  EXPECT_EQ(data->GetSamplerate(), 44100);
}

}  // namespace
}  // namespace tarvok
