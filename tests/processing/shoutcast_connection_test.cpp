// The Icecast and Shoutcast source connections: their address forms and the reading of statistics
// replies as tables, and whole connections of the streaming encoder, pulled in real time by the
// silent output with a sox tone on a player, against a local Icecast server (its Shoutcast source
// port for the Shoutcast kind): the stream as ffprobe reads it, titles, listeners, losses of the
// server, refused logins and passwords that stay out of the log; and failed attempts (a closed
// port, a refused login, a server that never answers) that leave nothing behind.
#include "processing/shoutcast_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <filesystem>
#include <functional>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <poll.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime count of heap in use (GCC ships no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "classes/log_hooks.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"
#include "processing/encoder_cast.h"
#include "live_streaming.h"
#include "streaming_fixtures.h"
#include "support/background_program.h"
#include "support/execute_recorder.h"
#include "support/icecast_test_server.h"
#include "support/run_program.h"
#include "support/sanitized_build.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using test::TCueItem;
using test::TLiveStreamingWorld;
using test::WaitUntil;
using test::TempDir;

// ---- Tables ----------------------------------------------------------------------------------------

struct ShoutcastTables : test::TDSPFixture {};

// Each row builds one connection of the kind its flag names and compares three derived strings.
// SetPort is never called, so the 8000 in the expected texts is the port a new connection starts
// with.
TEST_F(ShoutcastTables, ServerStringsListenerURLsAndCaptions) {
  const struct {
    bool icecast;
    // mountOrID goes to SetMount for an Icecast row and to SetStreamID for a Shoutcast row. The
    // rows "live" and "/live" expect the same result, so the leading slash is optional; an empty
    // mount still leaves the slash in the server string.
    std::string mountOrID, password, server, listeners;
  } cases[] = {
      {false, "", "pw", "srv:8000", "http://srv:8000/admin.cgi?pass=pw&mode=viewxml"},
      {false, "2", "pw", "srv:8000,2", "http://srv:8000/admin.cgi?pass=pw&mode=viewxml&sid=2"},
      {false, "", "a&b@c:d#e f", "srv:8000", "http://srv:8000/admin.cgi?pass=a%26b%40c%3Ad%23e%20f&mode=viewxml"},
      {true, "live", "pw", "srv:8000/live", "http://srv:8000/admin/listclients?mount=%2Flive"},
      {true, "/live", "pw", "srv:8000/live", "http://srv:8000/admin/listclients?mount=%2Flive"},
      {true, "", "pw", "srv:8000/", "http://srv:8000/admin/listclients?mount=%2F"},
  };
  for (const auto& c : cases) {
    // The expectations below run through the base class, so one set of checks serves both kinds;
    // only the mount and the stream ID need the derived type.
    TRef<TBaseShoutcastEncoderConnection> conn;
    if (c.icecast) {
      TRef<TIcecastEncoderConnection> ice = MakeRef<TIcecastEncoderConnection>(Data());
      ice->SetMount(c.mountOrID);
      conn = ice;
    } else {
      TRef<TShoutcastEncoderConnection> sc = MakeRef<TShoutcastEncoderConnection>(Data());
      sc->SetStreamID(c.mountOrID);
      conn = sc;
    }
    conn->SetHostname("srv");
    conn->SetPassword(c.password);
    EXPECT_EQ(conn->GetServerString(), c.server);
    EXPECT_EQ(conn->GetListenersURL(), c.listeners);
    EXPECT_EQ(conn->GetCaption(), (c.icecast ? "Icecast - " : "Shoutcast - ") + c.server);
  }
}

TEST_F(ShoutcastTables, MetadataBytesByServer) {
  // The bytes are written out so that the source file's own encoding cannot change them. A hex
  // escape takes in every hex digit that follows it, and here a space, another backslash or the
  // letter u ends each one.
  const std::string title = "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93 \xC3\x91u";  // "Café € – Ñu"
  TRef<TIcecastEncoderConnection> icecast = MakeRef<TIcecastEncoderConnection>(Data());
  TRef<TShoutcastEncoderConnection> shoutcast = MakeRef<TShoutcastEncoderConnection>(Data());
  EXPECT_EQ(icecast->EncodeMetadata(title), title);
  // Four characters shrink to one byte each: C3 A9 becomes E9, E2 82 AC becomes 80, E2 80 93
  // becomes 96 and C3 91 becomes D1. The euro sign and the dash tell Windows-1252 from Latin-1,
  // which has neither.
  EXPECT_EQ(shoutcast->EncodeMetadata(title), "Caf\xE9 \x80 \x96 \xD1u") << "Windows-1252 for version 1";
  // The same object changes its answer once it has a stream ID, so the encoding has to be chosen
  // at each call and not when the connection is made.
  shoutcast->SetStreamID("1");
  EXPECT_EQ(shoutcast->EncodeMetadata(title), title) << "UTF-8 with a stream ID";
  EXPECT_EQ(icecast->GetAllowedAudioFormats(), (TBassStreamingFormats{sfMP3, sfOggVorbis, sfOpus, sfCustom}));
  EXPECT_EQ(shoutcast->GetAllowedAudioFormats(), (TBassStreamingFormats{sfMP3, sfCustom}));
}

// A reply of Icecast 2.4's /admin/listclients with one listener.
const char* const kListClientsReply =
    "<?xml version=\"1.0\"?>\n<icestats><source mount=\"/live\"><Listeners>1</Listeners><listener "
    "id=\"7\"><IP>127.0.0.1</IP><UserAgent>curl/7.88.1</UserAgent><Connected>3</Connected><ID>7</ID>"
    "</listener></source></icestats>\n";

TEST_F(ShoutcastTables, ListenerCountsFromStatisticsReplies) {
  TRef<TIcecastEncoderConnection> icecast = MakeRef<TIcecastEncoderConnection>(Data());
  TRef<TShoutcastEncoderConnection> shoutcast = MakeRef<TShoutcastEncoderConnection>(Data());
  EXPECT_EQ(shoutcast->ParseListeners("<SHOUTCASTSERVER><CURRENTLISTENERS>17</CURRENTLISTENERS></SHOUTCASTSERVER>"), 17);
  // Lower case tags and a missing end tag of the root still give 17: the reply is searched for its
  // node without regard to case and need not be well-formed XML.
  EXPECT_EQ(shoutcast->ParseListeners("<shoutcastserver><currentlisteners>17</currentlisteners>"), 17);
  EXPECT_EQ(icecast->ParseListeners(kListClientsReply), 1);
  EXPECT_EQ(icecast->ParseListeners("<Listeners>3</Listeners><Listeners>9</Listeners>"), 3) << "the first counts";

  // The page is 2026 characters long, so the limit of 300 on the message below can hold only if
  // the quoted reply is shortened. The try block is used in place of EXPECT_THROW because the text
  // of the exception is checked too.
  const std::string html = "<html><body>" + std::string(2000, 'x') + "</body></html>";
  try {
    shoutcast->ParseListeners(html);
    ADD_FAILURE() << "an HTML page holds no count";
  } catch (const EMessage& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Cannot find CURRENTLISTENERS node in XML: <html><body>xxx"));
    EXPECT_LT(std::string(e.what()).size(), 300u) << "the quoted reply is cut";
  }
  // CURRENTLISTENERS ends in the name Icecast uses, so a caseless search that matched just the
  // tail of a tag would return 5 here. The whole tag name has to match.
  EXPECT_THROW(icecast->ParseListeners("<CURRENTLISTENERS>5</CURRENTLISTENERS>"), EMessage);
}

// ---- Whole connections -----------------------------------------------------------------------------

// The system log of a test (installed after the instance, whose logger takes it otherwise).
struct TCastLog {
  test::TLogCapture Capture;
  // Takes a fresh copy of the captured texts at each call and drops their categories, so a
  // condition polled by WaitUntil sees the lines added since its last look.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& [category, text] : Capture.Entries()) lines.push_back(text);
    return lines;
  }
  // Counts lines, not occurrences: a line that holds iPart twice adds one. The part is a plain
  // substring, so a count for one connection has to include its mount or port.
  int Count(const std::string& iPart) {
    int n = 0;
    for (const std::string& l : Lines()) n += l.find(iPart) != std::string::npos;
    return n;
  }
  std::string All() {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }
};

// The title Icecast shows for iMount ("" when none).
std::string IcecastTitle(const test::TIcecastTestServer& iServer, const std::string& iMount) {
  // The status page is searched as text. The source is found by its listen URL, whose closing
  // quote keeps "/live" from matching "/live2", and the braces around that spot bound its object.
  // JSON escapes are not undone, so a title used with this function must hold no quote, backslash
  // or brace.
  const std::string status = iServer.Get("/status-json.xsl");
  const size_t at = status.find("\"listenurl\":\"" + iServer.URL() + iMount + "\"");
  if (at == std::string::npos) return "";
  const size_t from = status.rfind('{', at), to = status.find('}', at);
  const size_t key = status.find("\"title\":\"", from);
  // A source without a title makes the search run on into the next source's object; a key found
  // past the closing brace belongs to another mount and counts as none.
  if (key == std::string::npos || key > to) return "";
  const size_t end = status.find('"', key + 9);
  // The 9 is the length of "title":" with its quotes and colon, so the result starts at the
  // title's first character and stops before its closing quote.
  return status.substr(key + 9, end - key - 9);
}

struct TCastProbe {
  std::string codec, formatName, report;
  int rate = 0, channels = 0;
  // bitrate is what ffprobe reports, in kbit/s, while streamedKbps is worked out from the bytes
  // that arrived in 10 s: 160000 bytes * 8 / 10 / 1000 gives 128. The two can differ, since the
  // second includes the container's pages.
  double bitrate = 0, duration = 0, streamedKbps = 0;
};

// What ffprobe reads of 10 s of iURL, taken by curl.
TCastProbe ProbeCastTenSeconds(const std::string& iURL, const std::filesystem::path& iFile) {
  test::RunRequiredTool({"curl", "--version"});
  // A live stream has no end, so the time limit is what stops curl. It then exits with a time-out
  // status, which is why the result of this call is not looked at.
  test::RunProgram({"curl", "-s", "--max-time", "10", "-o", iFile.string(), iURL});
  const test::TProgramResult r =
      test::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_name,sample_rate,channels,bit_rate:format=duration,format_name,bit_rate", "-of",
                        "default=noprint_wrappers=1", iFile.string()});
  TCastProbe p;
  std::error_code ec;
  // With the error code, the size of a missing file is the largest value of its type and nothing
  // is thrown. A failed download thus shows up in the report and in failed expectations, not as an
  // exception.
  p.report = std::to_string(std::filesystem::file_size(iFile, ec)) + " bytes; ffprobe: " + r.err;
  std::istringstream in(r.out);
  std::string line;
  double formatBitrate = 0;
  bool seenStreamBitrate = false;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Converted before the key is known, which does no harm: atof gives 0 for text such as a codec
    // name, and only the numeric keys use the result.
    const double number = std::atof(value.c_str());
    if (key == "codec_name") p.codec = value;
    if (key == "format_name") p.formatName = value;
    if (key == "sample_rate") p.rate = int(number);
    if (key == "channels") p.channels = int(number);
    if (key == "duration") p.duration = number;
    // Both the stream and the format print a bit_rate, the stream first. The first number is kept
    // as p.bitrate; when the stream says N/A, that first number is already the format's.
    if (key == "bit_rate" && value != "N/A") {
      if (!seenStreamBitrate) p.bitrate = number / 1000;
      seenStreamBitrate = true;
      formatBitrate = number / 1000;
    }
  }
  // Reached with 0 when the stream gave no usable rate. With a stream rate of 0 and a format rate
  // of 129000, the result is 129.
  if (p.bitrate == 0) p.bitrate = formatBitrate;
  // What arrived in the 10 s: the server sends in real time (no burst), whatever the container says.
  p.streamedKbps = double(std::filesystem::file_size(iFile, ec)) * 8 / 10 / 1000;
  return p;
}

// The login for the server's admin pages. It differs from the source password, the constructor's
// fourth argument, which the connections pass to SetPassword.
const char* const kCastAdminUser = "admin";
const char* const kCastAdminPassword = "adminpw";

TEST(ShoutcastConnections, IcecastStreamsEachFormatAtItsRate) {
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 4, "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  TLiveStreamingWorld world;
  ASSERT_TRUE(world.PlayTone());
  const struct {
    TBassStreamingFormat format;
    int bitrate;
    // Also serves as the mount and as the name of the downloaded file, so the cases share neither
    // on the server or on disk.
    const char* codec;
    const char* contentType;
  } cases[] = {
      {sfMP3, 128, "mp3", "audio/mpeg"},
      {sfOpus, 64, "opus", "audio/ogg"},
      {sfOggVorbis, 96, "vorbis", "application/ogg"},
  };
  for (const auto& c : cases) {
    const std::string mount = std::string("/") + c.codec;
    TRef<TIcecastEncoderConnection> conn =
        world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
          x.SetMount(mount.substr(1));
          x.SetPassword("hackme");
          x.SetAudioFormat(c.format);
          x.SetBitrate(c.bitrate);
        });
    world.Encoder().Connect(false);
    // An ASSERT, because a probe of a mount that never came up would spend its ten seconds and
    // then fail every check with less to say.
    ASSERT_TRUE(WaitUntil([&] { return conn->GetState() == ecsConnected; })) << c.codec;
    EXPECT_EQ(conn->GetContentType(), c.contentType);
    const TCastProbe p = ProbeCastTenSeconds(icecast.URL() + mount, world.Root / (std::string(c.codec) + ".out"));
    EXPECT_EQ(p.codec, c.codec) << p.report;
    // Opus is decoded at 48000 Hz whatever the rate of its input, so ffprobe reports that; the
    // other two formats keep the 44100 Hz they were fed.
    EXPECT_EQ(p.rate, c.format == sfOpus ? 48000 : 44100) << c.codec;
    EXPECT_EQ(p.channels, 2) << c.codec;
    if (c.format == sfMP3) {
      EXPECT_NEAR(p.bitrate, c.bitrate, 8);
    }
    // Vorbis and Opus are variable: a tone takes less than the nominal rate, and the pages more.
    EXPECT_NEAR(p.streamedKbps, c.bitrate, c.format == sfMP3 ? 8 : c.bitrate * 0.5) << c.codec << " " << p.report;
    if (c.format == sfMP3) {
      EXPECT_NEAR(p.duration, 10, 0.5);
    }
    world.Encoder().Disconnect();
    // The connection leaves the list before the next case, since the next Connect would otherwise
    // find it there and stream to its mount as well.
    world.Encoder().GetConnections()->Remove(TRef<IInterface>(static_cast<IEncoderConnection*>(conn.Get())));
  }
}

// The password holds characters that have a meaning in a URL, so a login that did not escape them
// would fail, and the log checks at the end have a raw form and an escaped form to look for.
TEST(ShoutcastConnections, IcecastTitlesListenersAndASecretPassword) {
  const std::string password = "s&e@c:r#t";
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 4, password);
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  TLiveStreamingWorld world;
  TCastLog log;
  ASSERT_TRUE(world.PlayTone());
  TRef<TIcecastEncoderConnection> conn =
      world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
        x.SetMount("live");
        x.SetPassword(password);
        // With this format the title sent is the item's title and nothing more, so the checks
        // below can compare the two directly.
        x.SetLogFormat("%b");
      });
  world.Encoder().Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return conn->GetState() == ecsConnected; })) << log.All();
  // The test calls ItemStarted itself, so each title change comes at a known moment and does not
  // depend on the player that supplies the tone.
  IEncoderConnectionList& list = *world.Encoder().GetConnections();

  // A title at an item start, as sent (UTF-8 on a UTF-8 mount).
  const std::string title = "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93 \xC3\x91u";
  list.ItemStarted(world.Item(title), 0);
  // The title reaches the server some time after the call returns, so it is polled; the
  // connection's own copy on the next line can be read at once after that.
  EXPECT_TRUE(WaitUntil([&] { return IcecastTitle(icecast, "/live") == title; }, 10s)) << IcecastTitle(icecast, "/live");
  EXPECT_EQ(conn->GetMetadata(), title);

  // Items that send nothing, and leave the last title as it is.
  list.ItemStarted(world.Item("quiet", true), 0);
  TPlaylistItemTypes types = TPlaylistItemTypes::All();
  // The type is asked from a throwaway item, so the test need not spell out its value.
  types.Exclude(MakeRef<TCueItem>(world.Data())->GetItemType());
  conn->SetIncludeItemTypes(types);
  list.ItemStarted(world.Item("excluded"), 0);
  // Put back right after the call, so that being off air is the only reason left for the next
  // item. The test thereby relies on ItemStarted deciding before it returns; a later decision
  // would see the restored setting and send the title.
  conn->SetIncludeItemTypes(TPlaylistItemTypes::All());
  world.Instance->SetOnAir(false);
  list.ItemStarted(world.Item("off air"), 0);
  world.Instance->SetOnAir(true);
  // That nothing happens cannot be polled for, so a fixed pause gives an unwanted title time to
  // reach the server before the old one is checked.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(IcecastTitle(icecast, "/live"), title);
  EXPECT_EQ(conn->GetMetadata(), title);

  // A delay holds item titles back; a title sent "immediately" goes at once.
  conn->SetTitleUpdateDelay(5);
  // Taken before the item starts, so the time measured below can only be longer than the real
  // delay. The later limit of 4500 ms leaves half a second of slack under the 5 s.
  const auto posted = std::chrono::steady_clock::now();
  list.ItemStarted(world.Item("Delayed"), 0);
  conn->SetStreamTitle("Right now", true);
  // Waits 4 s, less than the 5 s delay, so this passes only if the immediate title went past the
  // delay. The next wait shows that the held title is still sent afterwards and was not dropped in
  // its favour.
  EXPECT_TRUE(WaitUntil([&] { return IcecastTitle(icecast, "/live") == "Right now"; }, 4s));
  EXPECT_TRUE(WaitUntil([&] { return IcecastTitle(icecast, "/live") == "Delayed"; }, 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - posted, 4500ms) << "not before the delay";

  // One listener within the fetch interval; none once it has gone.
  test::TBackgroundProgram listener({"curl", "-s", "-o", "/dev/null", icecast.URL() + "/live"},
                                    (world.Root / "curl.log").string());
  EXPECT_TRUE(WaitUntil([&] { return conn->GetListeners() == 1; }, 10s)) << log.All();
  listener.Stop();
  EXPECT_TRUE(WaitUntil([&] { return conn->GetListeners() == 0; }, 10s));

  world.Encoder().Disconnect();
  // Read without a wait, so Disconnect must have set the state by the time it returns.
  EXPECT_EQ(conn->GetState(), ecsDisconnected);
  // Copied after the disconnect, so the lines logged while stopping are searched too.
  const std::string all = log.All();
  EXPECT_EQ(all.find(password), std::string::npos) << "the password reaches no log line";
  EXPECT_EQ(all.find("s%26e"), std::string::npos) << "nor in its escaped form";
  // Besides the wording, this shows that the capture held this connection's lines; over an empty
  // log the two searches for the password would pass without proving anything.
  EXPECT_THAT(all, ::testing::HasSubstr("Encoder established connection to 127.0.0.1:" + std::to_string(icecast.Port()) + "/live"));
}

TEST(ShoutcastConnections, AdminCallsCarryTheLoginFromTheirFirstRequest) {
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 4, "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  TLiveStreamingWorld world;
  TCastLog log;
  ASSERT_TRUE(world.PlayTone());
  TRef<TIcecastEncoderConnection> conn =
      world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
        x.SetMount("live");
        x.SetPassword("hackme");
        x.SetLogFormat("%b");
        x.SetFetchListenersInterval(5);
      });
  world.Encoder().Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return conn->GetState() == ecsConnected; })) << log.All();
  // A minute of stream with a title every 5 s and the listeners asked for every 5 s.
  const auto until = std::chrono::steady_clock::now() + 60s;
  // The loop makes about 12 titles in its minute, each with its own number so that every one is a
  // change the server has to be told of.
  for (int n = 1; std::chrono::steady_clock::now() < until; ++n) {
    world.Encoder().GetConnections()->ItemStarted(world.Item("Title " + std::to_string(n)), 0);
    std::this_thread::sleep_for(5s);
  }
  // Only the start is compared, because the number of titles sent depends on how long each round
  // took.
  EXPECT_THAT(IcecastTitle(icecast, "/live"), ::testing::StartsWith("Title ")) << log.All();
  // A title's next entry is the one the report carries, taken when the item started.
  conn->SetLogFormat("%b, then %+b");
  TRef<IPlaylistItem> now = world.Item("Now");
  // The started item is also the first of the upcoming ones, so the entry that %+b names is the
  // one after it, "Later".
  world.Encoder().GetConnections()->ItemStarted(now, 0, MakeUpcomingItems({now, world.Item("Later")}));
  EXPECT_EQ(conn->GetMetadata(), "Now, then Later");
  world.Encoder().Disconnect();
  const std::string access = icecast.AccessLog();
  // One minute at 5 s apart gives about 12 title calls and 12 listener calls, 24 in all, so 20
  // leaves room for a slow machine while still showing that both kept going.
  EXPECT_GE(std::count(access.begin(), access.end(), '\n'), 20) << access;
  EXPECT_THAT(access, ::testing::HasSubstr("/admin/listclients")) << access;
  EXPECT_THAT(access, ::testing::HasSubstr("/admin/metadata")) << access;
  // (libshout's source login itself asks once without the password first: one 401 per connection.)
  std::istringstream lines(access);
  for (std::string line; std::getline(lines, line);)
    if (line.find("/admin/") != std::string::npos) {
      // The access log puts the status right after the quoted request line, so the quote in the
      // pattern keeps a 401 elsewhere in the line from matching. A client that waits to be asked
      // for its login would leave one such line before each answered call.
      EXPECT_EQ(line.find("\" 401 "), std::string::npos) << line;
    }
  EXPECT_THAT(icecast.ErrorLog(), ::testing::Not(::testing::HasSubstr("admin request"))) << icecast.ErrorLog();
}

TEST(ShoutcastConnections, ListenerCountingOffAsksNothingAndNoStreamingStillCounts) {
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 4, "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  // Feed supplies a source for the mount, since the connection under test sends no audio itself
  // and a mount without a source has no listeners to count.
  ASSERT_TRUE(icecast.Feed("/fed")) << icecast.Error();
  TLiveStreamingWorld world;
  TRef<TIcecastEncoderConnection> conn =
      world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
        x.SetMount("fed");
        x.SetPassword("hackme");
        x.SetNoStreaming(true);
        x.SetCountListeners(false);
      });
  world.Encoder().Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return conn->GetState() == ecsConnected; }));
  EXPECT_EQ(conn->GetEncoder(), 0u) << "no encoder program";
  test::TBackgroundProgram listener({"curl", "-s", "-o", "/dev/null", icecast.URL() + "/fed"},
                                    (world.Root / "curl.log").string());
  // The listener is already started at this point, so a count of 0 after the pause comes from the
  // switch and not from an empty mount.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(conn->GetListeners(), 0);
  EXPECT_THAT(icecast.AccessLog(), ::testing::Not(::testing::HasSubstr("/admin/listclients")));
  conn->SetCountListeners(true);
  // Checked right after the switch, before any wait could hide a short drop of the connection.
  EXPECT_EQ(conn->GetState(), ecsConnected) << "the listener switch restarts nothing";
  EXPECT_TRUE(WaitUntil([&] { return conn->GetListeners() == 1; }, 10s));
  EXPECT_THAT(icecast.AccessLog(), ::testing::HasSubstr("/admin/listclients"));
}

// The statistics requests follow the connection's TLS setting: "Required" asks over https only,
// trusting the configured CA file, and gets nothing from a plain port.
TEST(ShoutcastConnections, StatisticsFollowTheTLSSetting) {
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 4, "hackme", "", true);
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  ASSERT_TRUE(icecast.Feed("/fed")) << icecast.Error();
  TLiveStreamingWorld world;
  TCastLog log;
  // Written before Connect, so that the first https request already finds the CA file it has to
  // trust.
  world.Instance->GetConfig()->WriteString("Tarvok", "Options", "HTTPSCAFile", icecast.CertificateFile());
  // Makes two connections that differ in their port alone, so any difference between their counts
  // comes from what answers on that port.
  const auto add = [&](int iPort) {
    return world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
      x.SetPort(iPort);
      x.SetMount("fed");
      x.SetPassword("hackme");
      x.SetNoStreaming(true);
      x.SetTLS(ctRequired);
    });
  };
  TRef<TIcecastEncoderConnection> overTLS = add(icecast.TLSPort()), plain = add(icecast.Port());
  world.Encoder().Connect(false);
  test::TBackgroundProgram listener({"curl", "-s", "-o", "/dev/null", icecast.URL() + "/fed"},
                                    (world.Root / "curl.log").string());
  EXPECT_TRUE(WaitUntil([&] { return overTLS->GetListeners() == 1; })) << log.All();
  EXPECT_TRUE(WaitUntil([&] { return log.Count("Error fetching listener data for 127.0.0.1:" + std::to_string(icecast.Port())) >= 1; }))
      << log.All();
  // Looked at only after the connection has logged a failed request, so 0 means that asking failed
  // and not that it has not been tried yet.
  EXPECT_EQ(plain->GetListeners(), 0) << "a plain port is not asked in plain text";
  EXPECT_EQ(icecast.AccessLog().find("hackme"), std::string::npos);
  world.Encoder().Disconnect();
}

// One run with three connections: one that streams, one whose mount already has a source and one
// with a wrong password. The last two must keep trying without disturbing the first, which then
// has to live through a restart of the server.
TEST(ShoutcastConnections, LossesRefusalsAndDeactivation) {
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 4, "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  ASSERT_TRUE(icecast.Feed("/taken")) << icecast.Error();
  TLiveStreamingWorld world;
  TCastLog log;
  ASSERT_TRUE(world.PlayTone());
  TRef<TIcecastEncoderConnection> live =
      world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
        x.SetMount("live");
        x.SetPassword("hackme");
        x.SetLogFormat("%b");
      });
  TRef<TIcecastEncoderConnection> taken =
      world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
        x.SetMount("taken");
        x.SetPassword("hackme");
      });
  TRef<TIcecastEncoderConnection> wrong =
      world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
        x.SetMount("wrong");
        x.SetPassword("not the password");
      });
  world.Encoder().Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return live->GetState() == ecsConnected; })) << log.All();
  // Nothing else sets a title in this test, so this is the one that has to come back by itself
  // after the restart.
  world.Encoder().GetConnections()->ItemStarted(world.Item("Last title"), 0);
  ASSERT_TRUE(WaitUntil([&] { return IcecastTitle(icecast, "/live") == "Last title"; }, 10s));

  // A taken mount and a wrong password: one error per attempt, at growing intervals, never ecsError.
  EXPECT_TRUE(WaitUntil([&] { return log.Count("other source active?") >= 3; }, 30s)) << log.All();
  EXPECT_GE(log.Count("Error connecting to streaming server 127.0.0.1:" + std::to_string(icecast.Port()) + "/wrong"), 2);
  EXPECT_EQ(taken->GetState(), ecsConnecting);
  EXPECT_EQ(wrong->GetState(), ecsConnecting);
  // The mount is part of the text, so only this connection's attempts are counted.
  const int attempts = log.Count("/taken, other source active?");
  std::this_thread::sleep_for(6s);
  // With waits of 1, 2, 4 and 8 s, attempts that end at once start about 0, 1, 3, 7 and 15 s in. A
  // window of 6 s opening at 1 s holds those at 3 and 7, hence at most 2; a constant wait of 1 s
  // would give about six.
  EXPECT_LE(log.Count("/taken, other source active?") - attempts, 2) << "the waits grow: 1, 2, 4, 8 s";

  // Disabling stops the attempts at the next pass.
  wrong->SetEnabled(false);
  taken->SetEnabled(false);
  std::this_thread::sleep_for(1500ms);  // an attempt under way ends
  const int wrongAttempts = log.Count("/wrong");
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(log.Count("/wrong"), wrongAttempts);

  // The server goes and comes back on its port: the stream returns with the last title.
  icecast.Stop();
  EXPECT_TRUE(WaitUntil([&] { return log.Count("Lost encoder connection: error code") >= 1; }, 30s)) << log.All();
  EXPECT_THAT(log.All(), ::testing::HasSubstr("Reconnect in 1 seconds."));
  ASSERT_TRUE(icecast.Restart());
  EXPECT_TRUE(WaitUntil([&] { return live->GetState() == ecsConnected; }, 30s)) << log.All();
  // No item has started since the restart, so the connection must have kept the title and sent it
  // again on its own.
  EXPECT_TRUE(WaitUntil([&] { return IcecastTitle(icecast, "/live") == "Last title"; }, 10s));

  // Deactivating while an attempt runs leaves no encoder running.
  live->SetEnabled(false);
  // Read straight after the switch, so SetEnabled has to have stopped the encoder before it
  // returns.
  EXPECT_EQ(live->GetEncoder(), 0u);
  EXPECT_EQ(live->GetState(), ecsDisconnected);
  world.Encoder().Disconnect();
  EXPECT_THAT(log.All(), ::testing::Not(::testing::HasSubstr("hackme")));
}

TEST(ShoutcastConnections, DeactivatedDuringAnAttemptStopsItsEncoder) {
  // A listening socket that never answers holds the attempt until the deactivation.
  const int port = test::FreeLocalPort();
  // Close-on-exec keeps programs started by this process from inheriting the socket, which would
  // hold the port open after the test has closed it.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The system completes the TCP handshake for connections in the backlog even though nobody
  // accepts them. The attempt therefore connects and then waits for a reply, where a closed port
  // would fail at once.
  ASSERT_EQ(::listen(s, 8), 0);
  TLiveStreamingWorld world;
  TCastLog log;
  // Set up by hand, as there is no Icecast server here from which AddConnection could take its
  // settings.
  TRef<TIcecastEncoderConnection> conn = MakeRef<TIcecastEncoderConnection>(world.Data());
  conn->SetHostname("127.0.0.1");
  conn->SetPort(port);
  conn->SetMount("live");
  world.Encoder().GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(conn.Get())));
  world.Encoder().Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return log.Count("Encoder connecting to") >= 1; }));
  std::this_thread::sleep_for(500ms);
  world.Encoder().Disconnect();
  // The attempt gives up after its time (10 s) and finds the connection gone.
  ASSERT_TRUE(WaitUntil([&] { return log.Count("Error connecting to streaming server") >= 1; }, 30s)) << log.All();
  // The danger is an attempt that ends after the disconnect and still leaves its encoder or state
  // behind, so the checks wait a second past its last log line.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(conn->GetEncoder(), 0u);
  EXPECT_EQ(conn->GetState(), ecsDisconnected);
  EXPECT_EQ(test::RunProgram({"pgrep", "-P", std::to_string(::getpid()), "lame"}).out, "") << "no encoder program";
  ::close(s);
}

// The encoder programs this process runs (their PIDs, one a line).
std::string CastEncoderPids() { return test::RunProgram({"pgrep", "-P", std::to_string(::getpid()), "lame"}).out; }

TEST(ShoutcastConnections, ADeadEncoderProgramIsNoticedWithoutWaitingForTheNextCheck) {
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 2, "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  TLiveStreamingWorld world;
  TCastLog log;
  ASSERT_TRUE(world.PlayTone());
  // With a minute between checks, only the encoder's own end can bring the loss to light in time.
  TRef<TIcecastEncoderConnection> live =
      world.AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
        x.SetMount("live");
        x.SetPassword("hackme");
        x.SetConnectDelay(60);
      });
  // Reads the first PID of the list, or 0 when there is none, because atoi turns an empty text
  // into 0.
  const auto encoderPid = [] { return std::atoi(CastEncoderPids().c_str()); };
  world.Encoder().Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return live->GetState() == ecsConnected && encoderPid() > 0; })) << log.All();
  const int first = encoderPid();
  // SIGKILL cannot be caught, so the program ends without a chance to close down in order.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_TRUE(WaitUntil([&] { return log.Count("Lost encoder connection") >= 1; }, 30s)) << log.All();
  // The state alone could still be the one from before the loss; a PID other than the first proves
  // that a new encoder was started.
  EXPECT_TRUE(WaitUntil([&] { return live->GetState() == ecsConnected && encoderPid() > 0 && encoderPid() != first; }, 30s))
      << log.All();
  world.Encoder().Disconnect();
}

TEST(ShoutcastConnections, TearingDownEndsTheThreadsWhateverTheyWaitFor) {
  // A socket that listens and never answers holds an attempt for the attempt's whole time (10 s).
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The port was left at 0, so bind let the system choose a free one, and only getsockname tells
  // which. The table below needs it.
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 2, "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();

  // Every wait is a minute long: a teardown that waited for one would be seen.
  const struct {
    const char* name;
    int port;  // 0: the Icecast server's
    // The log text that shows the connection's thread has arrived at the wait this case wants to
    // interrupt; the teardown starts only once it has appeared.
    const char* reached;
    bool killEncoder;
    bool attempting;  // an attempt runs at the teardown, which cuts it short
  } cases[] = {
      {"during an attempt", ntohs(address.sin_port), "Encoder connecting to", false, true},
      {"waiting after a failed attempt", test::FreeLocalPort(), "Error connecting to streaming server", false, false},
      {"waiting to reconnect after a loss", 0, "Lost encoder connection", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in an optional so that the world can be destroyed on demand while the log, declared
    // after it, stays alive to be read.
    std::optional<TLiveStreamingWorld> world(std::in_place);
    TCastLog log;
    ASSERT_TRUE(world->PlayTone());
    {
      // The inner block drops the test's reference to the connection, so that the teardown below
      // is not kept from destroying it.
      TRef<TIcecastEncoderConnection> conn =
          world->AddConnection<TIcecastEncoderConnection>(icecast, [&](TIcecastEncoderConnection& x) {
            if (c.port != 0) x.SetPort(c.port);
            x.SetMount("live");
            x.SetPassword("hackme");
            x.SetConnectDelay(60);
            x.SetReconnectDelay(60);
          });
      world->Encoder().Connect(false);
      if (c.killEncoder) {
        ASSERT_TRUE(WaitUntil([&] { return conn->GetState() == ecsConnected && !CastEncoderPids().empty(); }))
            << log.All();
        // The loss caused here starts the reconnect delay of 60 s, which is the wait this case
        // tears down.
        ASSERT_EQ(::kill(std::atoi(CastEncoderPids().c_str()), SIGKILL), 0);
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Count(c.reached) >= 1; }, 30s)) << log.All();
    const size_t linesBefore = log.Lines().size();
    // Runs on another thread so that this one can time it. The limit of 30 s lies well under the
    // 60 s delays, so waiting out a delay fails the check; waiting out an attempt of 10 s would
    // not, which is why the log is examined further down.
    auto teardown = std::async(std::launch::async, [&] { world.reset(); });
    EXPECT_EQ(teardown.wait_for(30s), std::future_status::ready) << "the teardown waited for the delay";
    // Even after a failed time check the teardown must finish first, or the counts below would
    // race with it.
    teardown.wait();
    // Linux keeps 15 characters of a thread's name, which is why both names look cut off; a longer
    // one would match nothing.
    EXPECT_EQ(test::ThreadsNamed("EncoderConnectT"), 0);
    EXPECT_EQ(test::ThreadsNamed("EncoderFetchLis"), 0);
    EXPECT_EQ(CastEncoderPids(), "") << "no encoder program";
    // Had the teardown waited for the attempt, its time-out would be logged.
    const std::vector<std::string> lines = log.Lines();
    // Starts at the lines logged since the teardown began. Only the first case is checked, since a
    // failed attempt is the very thing the second case waits for.
    for (size_t i = linesBefore; c.attempting && i < lines.size(); ++i)
      EXPECT_THAT(lines[i], ::testing::Not(::testing::HasSubstr("Error connecting"))) << "an attempt cut short is no error";
  }
  ::close(silent);
}

TEST(ShoutcastConnections, AMissingEncoderProgramIsNamedAndMp3TellsThePlayoutWindow) {
  // No program is found on this PATH while the world runs (its threads start none meanwhile).
  TempDir nowhere;
  // Copied into a string because the pointer from getenv need not stay valid once setenv has
  // replaced the value. The inner block ends the world before the old value returns, so none of
  // its threads reads the environment meanwhile.
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", nowhere.Path().c_str(), 1);
  {
    TLiveStreamingWorld world;
    TCastLog log;
    test::TExecuteRecorder executed(*world.Instance);
    TRef<TShoutcastEncoderConnection> mp3 = MakeRef<TShoutcastEncoderConnection>(world.Data());
    TRef<TIcecastEncoderConnection> ogg = MakeRef<TIcecastEncoderConnection>(world.Data());
    ogg->SetAudioFormat(sfOggVorbis);
    // The two differ only in kind and format, so the common settings go through the base class.
    for (TRef<TBaseShoutcastEncoderConnection> c : {TRef<TBaseShoutcastEncoderConnection>(mp3), TRef<TBaseShoutcastEncoderConnection>(ogg)}) {
      c->SetHostname("127.0.0.1");
      c->SetPort(1);
      world.Encoder().GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.Get())));
    }
    world.Encoder().Connect(false);
    EXPECT_TRUE(WaitUntil([&] { return log.Count("lame missing?") >= 1 && log.Count("oggenc missing?") >= 1; }))
        << log.All();
    // The whole command is compared. The test sets neither sample rate nor bitrate, so 44100 and
    // 128 are the values a new connection starts with.
    EXPECT_THAT(log.All(), ::testing::HasSubstr("Error starting encoding process \"lame -m s -r -s 44100 -b 128  -\": lame missing?"));
    world.Settle();
    const std::vector<std::string> lines = executed.Take();
    // At least one, not exactly one, as a further attempt may report the missing program again.
    EXPECT_GE(std::count(lines.begin(), lines.end(), "LAME_MISSING_NOTIFY"), 1) << "MP3 only";
    // A missing program counts as a failed attempt like others: the connection stays in its
    // connecting state and does not turn to an error.
    EXPECT_EQ(mp3->GetState(), ecsConnecting);
    EXPECT_EQ(ogg->GetState(), ecsConnecting);
    world.Encoder().Disconnect();
  }
  ::setenv("PATH", path.c_str(), 1);
}

TEST(ShoutcastConnections, ShoutcastVersionOneThroughIcecastsShoutcastPort) {
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 4, "hackme", "/sc");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  TLiveStreamingWorld world;
  TCastLog log;
  ASSERT_TRUE(world.PlayTone());
  TRef<TShoutcastEncoderConnection> conn =
      world.AddConnection<TShoutcastEncoderConnection>(icecast, [&](TShoutcastEncoderConnection& x) {
        x.SetPassword("hackme");
        x.SetLogFormat("%b");
        // A Shoutcast connection asks for listeners under /admin.cgi, as the first table shows,
        // and the server here is Icecast, so the counting is left out.
        x.SetCountListeners(false);
      });
  world.Encoder().Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return conn->GetState() == ecsConnected; })) << log.All();
  world.Encoder().GetConnections()->ItemStarted(world.Item("Caf\xC3\xA9"), 0);
  // Without a stream ID the connection encodes the last letter as the single Windows-1252 byte E9,
  // yet the status page must show the UTF-8 pair C3 A9. The server has to have read the title in
  // the right character set.
  EXPECT_TRUE(WaitUntil([&] { return IcecastTitle(icecast, "/sc") == "Caf\xC3\xA9"; }, 10s))
      << IcecastTitle(icecast, "/sc") << log.All();
  const TCastProbe p = ProbeCastTenSeconds(icecast.URL() + "/sc", world.Root / "sc.out");
  EXPECT_EQ(p.codec, "mp3");
  EXPECT_EQ(p.channels, 2);
  EXPECT_NEAR(p.bitrate, 128, 8);
  world.Encoder().Disconnect();
}

// A source server that takes every login and then reads nothing more, with a small receive buffer:
// a server that stalls (the system's buffers of a real one take minutes to fill).
class TStalledCastServer {
 public:
  TStalledCastServer() {
    fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set on the listening socket before listen, because accepted sockets take their receive
    // buffer from it; a later change would miss the size agreed at connection time.
    const int small = 4096;
    ::setsockopt(fSocket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
    ::listen(fSocket, 8);
    // Started last, when the socket listens and the port is known, since Run uses the socket at
    // once.
    fThread = std::thread([this] { Run(); });
  }
  // The order matters: the flag and the shutdown get the thread out of its waits, the join makes
  // sure it has ended, and only then are the descriptors closed. Closing earlier could let a
  // number be reused while the thread still holds it, and fClients has no lock.
  ~TStalledCastServer() {
    fStop = true;
    ::shutdown(fSocket, SHUT_RDWR);
    fThread.join();
    ::close(fSocket);
    for (int c : fClients) ::close(c);
  }
  int Port() const { return fPort; }
  // Counts each accepted connection once it has been answered, even if its request broke off, so a
  // test must keep other kinds of requests away from this server.
  int Logins() const { return fLogins; }

 private:
  void Run() {
    while (!fStop) {
      pollfd p{fSocket, POLLIN, 0};
      // Waits at most 100 ms, so the stop flag is seen soon even if nothing connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Kept open until the destructor. A closed connection would tell the client of the loss at
      // once, and the test needs one that looks alive but takes no data.
      fClients.push_back(c);
      std::string request;
      char buffer[1024];
      // Reads up to the blank line that ends the HTTP headers. The search covers all the text so
      // far, because the four characters may be split over two reads; 5 s of silence end the wait
      // as well.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, size_t(n));
      }
      // Any login is accepted without a look at the password. After this answer the client's
      // socket is never read again, so its data piles up on the sender's side.
      const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
      ::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
      ++fLogins;
    }
  }
  int fSocket = -1, fPort = 0;
  std::atomic<bool> fStop{false};
  std::atomic<int> fLogins{0};
  std::vector<int> fClients;
  std::thread fThread;
};

TEST(ShoutcastConnections, AStalledServerOverflowsTheBoundedQueueAndIsReconnected) {
  TStalledCastServer server;
  TLiveStreamingWorld world;
  TCastLog log;
  ASSERT_TRUE(world.PlayTone());
  TRef<TIcecastEncoderConnection> conn = MakeRef<TIcecastEncoderConnection>(world.Data());
  conn->SetHostname("127.0.0.1");
  conn->SetPort(server.Port());
  conn->SetMount("live");
  conn->SetPassword("hackme");
  // A listener request would be answered and counted as a login by this server, and the check for
  // a second login below would then prove nothing.
  conn->SetCountListeners(false);
  conn->SetReconnectDelay(1);
  world.Encoder().GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(conn.Get())));
  world.Encoder().Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return conn->GetState() == ecsConnected; })) << log.All();
  uint64_t most = 0;
  TCastCounts last;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < until && log.Count("Encoder write timeout") == 0) {
    TCastCounts counts;
    // The handle can be 0 between two encoders, so it is fetched anew in each round and the counts
    // are taken only when both calls succeed. The highest queue goes into the check, the latest
    // counts into the failure text.
    if (const HENCODE e = conn->GetEncoder(); e && BASS_Encode_CastGetCounts(e, counts)) {
      most = std::max(most, counts.Queued);
      last = counts;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(log.Count("Encoder write timeout"), 1) << log.All() << " sent " << last.Sent << " queued " << last.Queued;
  // Five seconds at 128 kbit/s are 16000 * 5 = 80000 bytes; with the 64 KiB and 16 KiB on top the
  // limit is 161920 bytes.
  EXPECT_LE(most, uint64_t(128 * 1000 / 8 * 5 + 64 * 1024 + 16 * 1024)) << "the queue stays bounded";
  // The second login shows that the connection came back; the log line alone would show only that
  // it was given up.
  EXPECT_TRUE(WaitUntil([&] { return log.Count("Lost encoder connection") >= 1 && server.Logins() >= 2; }, 30s))
      << log.All();
  world.Encoder().Disconnect();
}

// ---- Failed attempts ------------------------------------------------------------------------------

// What the process holds: heap in use (the sanitizers' own count in their builds, where freed blocks
// wait in a quarantine), resident bytes and open descriptors.
struct TProcessHoldings {
  size_t Heap = 0, Resident = 0;
  int Descriptors = 0;
};

TProcessHoldings ProcessHoldings() {
  TProcessHoldings h;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  h.Heap = __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  // uordblks covers the blocks in the arenas and hblkhd those that malloc took with mmap, so a
  // large leaked block is not missed.
  h.Heap = m.uordblks + m.hblkhd;
#endif
  size_t pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  // statm counts in pages and its second field is the resident part: 2500 pages of 4096 bytes are
  // 10240000 bytes.
  h.Resident = resident * size_t(::sysconf(_SC_PAGESIZE));
  std::error_code ec;
  // The iterator holds a descriptor on the directory it reads and counts it too. Each measurement
  // has this one extra, so it cancels out when two are compared.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++h.Descriptors;
  return h;
}

// One cast attempt of the test's own encoder handle (no audio flows); its error, "" when it connected.
std::string CastAttempt(const TCastSetup& iSetup, bool* oRefused = nullptr) {
  // Each attempt gets a number not used before, so nothing kept under an earlier handle can affect
  // it.
  static HENCODE next = 0x7E5A0000;
  const HENCODE handle = ++next;
  std::string error;
  const bool ok = BASS_Encode_CastInit(handle, iSetup, error, oRefused);
  // Called after a success and after a failure alike, so the attempt ends here either way and
  // cannot pass into the next measurement.
  BASS_Encode_StopCast(handle);
  // An empty text has to mean "connected" to the callers, so a failure that brought no text is
  // returned as "failed".
  return ok ? std::string() : (error.empty() ? "failed" : error);
}

TCastSetup FailingCastSetup(int iPort, const std::string& iPassword) {
  TCastSetup s;
  s.Host = "127.0.0.1";
  s.Port = iPort;
  s.Mount = "/retry";
  s.Password = iPassword;
  s.ContentType = "audio/mpeg";
  s.TLS = ctOff;
  // Long enough for a closed port or a refusal to show itself as such; the test of the silent
  // server shortens it.
  s.ConnectTimeoutMs = 10000;
  return s;
}

// A station whose server is down or refuses it tries again for as long as that lasts: each failed
// attempt lets its libshout connection, socket and queued request go (LeakSanitizer checks the rest
// in its build).
TEST(ShoutcastConnections, FailedAttemptsLetTheirConnectionsGo) {
  test::TIcecastTestServer icecast(kCastAdminUser, kCastAdminPassword, 2, "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  const struct {
    const char* what;
    int port;
    const char* password;
    bool refused;
  } cases[] = {
      {"a closed port", test::FreeLocalPort(), "hackme", false},
      {"a refused password", icecast.Port(), "not the password", true},
  };
  // The first attempts may set up things the process then keeps, so they run before the
  // measurement. If all 50 counted attempts leaked 8 KiB each, the heap would grow by 400 KiB
  // against an allowance of 64 KiB, and nine leaks would already exceed it.
  constexpr int kWarmUp = 5, kAttempts = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TCastSetup setup = FailingCastSetup(c.port, c.password);
    for (int i = 0; i < kWarmUp; ++i) ASSERT_NE(CastAttempt(setup), "");
    const TProcessHoldings before = ProcessHoldings();
    int refusals = 0;
    std::string others;
    for (int i = 0; i < kAttempts; ++i) {
      // Starts as the opposite of what the case expects, so the call has to write it: if it left
      // the flag alone, the closed port would count 50 refusals and the wrong password none.
      bool refused = !c.refused;
      const std::string error = CastAttempt(setup, &refused);
      ASSERT_NE(error, "") << "attempt " << i;
      if (refused) {
        ++refusals;
      } else {
        others += "\n  attempt " + std::to_string(i) + ": " + error;
      }
    }
    const TProcessHoldings after = ProcessHoldings();
    // A closed port is never a refused login. The server refuses the password every time, but on a
    // loaded machine an attempt now and then ends in another error (the text shows which).
    if (c.refused) {
      // At least 45 of the 50 attempts have to be refused logins; the texts of the rest are
      // printed on failure.
      EXPECT_GE(refusals, kAttempts * 9 / 10) << "errors other than a refused login:" << others;
    } else {
      EXPECT_EQ(refusals, 0);
    }
    // A leaked connection holds about 8 KiB of heap and its socket.
    EXPECT_LT(after.Heap, before.Heap + 64 * 1024) << before.Heap << " bytes of heap in use before, " << after.Heap << " after";
    // Compared exactly, as a descriptor does not come and go like heap does: even a single socket
    // left open among the 50 attempts shows.
    EXPECT_EQ(after.Descriptors, before.Descriptors);
    // The sanitizers' quarantine of freed blocks grows the resident set of their builds by itself.
    if (!test::kSanitizedBuild) {
      EXPECT_LT(after.Resident, before.Resident + 1024 * 1024)
          << before.Resident << " resident bytes before, " << after.Resident << " after";
    }
  }
}

// A server that takes the connection and never answers: each attempt gives up after its time, closes
// its socket (the server sees the end) and the next one starts clean.
TEST(ShoutcastConnections, AServerThatNeverAnswersTimesOutAndIsLetGo) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  TCastSetup setup = FailingCastSetup(ntohs(address.sin_port), "hackme");
  // Eight attempts then take about 2.4 s in place of 80.
  setup.ConnectTimeoutMs = 300;
  TProcessHoldings before;
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    // Taken at the start of the third attempt, so two warm-up rounds are left out and the
    // comparison at the end spans six attempts.
    if (attempt == 2) before = ProcessHoldings();
    EXPECT_EQ(CastAttempt(setup), "The server did not answer in time");
    // The attempt's connection waits in the backlog; once taken, it reads to its end at once.
    pollfd p{listener, POLLIN, 0};
    // The attempt is already over here, but its connection is still in the backlog, because the
    // system accepted it on the listener's behalf. Taking it out each round keeps the backlog of 8
    // from filling up.
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the attempt reached the server";
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    bool ended = false;
    char buffer[4096];
    // Reads past whatever request was sent until recv reports the end or an error, both of which
    // mean that the other side is gone. If the attempt had kept its socket open, poll would run
    // into its 2 s limit and ended would stay false.
    for (pollfd q{peer, POLLIN, 0}; !ended && ::poll(&q, 1, 2000) == 1;) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      ended = n <= 0;
    }
    ::close(peer);
    EXPECT_TRUE(ended) << "the timed-out attempt closed its socket";
  }
  const TProcessHoldings after = ProcessHoldings();
  EXPECT_LT(after.Heap, before.Heap + 64 * 1024) << before.Heap << " bytes of heap in use before, " << after.Heap << " after";
  // The listener is open at both measurements and each accepted socket is closed in its own round,
  // so any difference comes from the attempts.
  EXPECT_EQ(after.Descriptors, before.Descriptors);
  ::close(listener);
}

}  // namespace
}  // namespace tarvok
