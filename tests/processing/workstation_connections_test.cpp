// The built-in server and local audio connections on the streaming encoder, its silent output paced
// at real time by the test and a sox tone on a player: what curl, ffprobe and ffmpeg get from the
// server, an encoder killed under its listeners, the start errors, and the local output's moves.
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/encoder.h"
#include "platform/strformat.h"
#include "processing/internal_server_connection.h"
#include "processing/local_audio_connection.h"
#include "processing/stream_server.h"
#include "sound/device_fixtures.h"
#include "streaming_fixtures.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using TWallClock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// Renders the world's silent output at real time, 10 ms a pass, while it lives.
class TRealTimePacer {
 public:
  // The thread keeps a reference to the world, so the world must outlive the pacer. In these tests
  // it does: the world is a fixture member and the pacer a local of the test body.
  explicit TRealTimePacer(test::TStreamingWorld& iWorld) {
    fThread = std::thread([this, &iWorld] {
      auto next = TWallClock::now();
      while (!fStop.load()) {
        iWorld.Render(10);
        // The schedule moves on by a fixed 10 ms instead of restarting from the current time, so a
        // late pass costs no audio. After a pass of 25 ms, sleep_until finds its time already past
        // and returns at once until the passes have caught up.
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~TRealTimePacer() {
    // The flag has to be set before the join, or the loop would never end. The join then waits for
    // the pass under way and its sleep.
    fStop = true;
    fThread.join();
  }

 private:
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// The process ids of this process's children running iName.
std::vector<pid_t> ChildrenNamed(const std::string& iName) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    // atoi gives 0 for entries that don't start with a number, such as "self", so the next check
    // leaves just the process directories.
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    // A process may end between the directory read and this one. The line then stays empty, no
    // parentheses are found in it and the entry is skipped.
    std::getline(stat, line);
    // The name may itself contain spaces or parentheses, so it is taken from the first "(" to the
    // last ")". In "123 (lame) S 45", open is 4 and close is 9, which gives the four characters
    // "lame"; the state and the parent's id are then read from behind the close.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // A killed child stays in /proc as a zombie (state Z) until its parent has waited for it. It
    // is not counted, so the tests see running encoders alone.
    if (comm == iName && ppid == ::getpid() && state != 'Z') found.push_back(pid);
  }
  if (proc) ::closedir(proc);
  return found;
}

// Port 0 lets the system choose a free port, which the probe server reports. The probe goes out of
// scope on return, so that the caller's own server can listen on that number.
int FreeServerPort() {
  TStreamServerSettings s;
  s.Address = "127.0.0.1";
  s.Port = 0;
  TStreamServer probe(s, nullptr);
  return probe.GetPort();
}

struct WorkstationConnectionsTest : ::testing::Test {
  test::TStreamingWorld World;
  WorkstationConnectionsTest() { World.Start(); }

  // Adds the connection to the encoder but leaves it inactive, so a test can still change its
  // settings, as the start failure test does with the hostname, before calling SetActive(true).
  TRef<TInternalServerEncoderConnection> Server(TBassStreamingFormat iFormat, int iPort) {
    TRef<TInternalServerEncoderConnection> c = MakeRef<TInternalServerEncoderConnection>(World.Data());
    c->SetAudioFormat(iFormat);
    c->SetPort(iPort);
    c->SetHostname("127.0.0.1");
    World.Encoder().GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.Get())));
    return c;
  }
  // The condition is tested before the clock, so it runs at least once even with a limit of zero.
  // It is polled about every 20 ms, and a slow condition can make the wait longer than the limit.
  bool WaitFor(const std::function<bool()>& iCondition, std::chrono::milliseconds iLimit) {
    const auto until = TWallClock::now() + iLimit;
    while (!iCondition()) {
      if (TWallClock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::string Url(int iPort) { return "http://127.0.0.1:" + std::to_string(iPort) + "/live"; }
};

// The samples ffmpeg decodes from a file, stereo at 44.1 kHz.
std::vector<float> Decode(const std::string& iFile) {
  const test::TProgramResult r =
      test::RunProgram({"ffmpeg", "-v", "error", "-i", iFile, "-f", "f32le", "-ac", "2", "-ar", "44100", "-"}, {});
  // Four bytes make one float, and left and right alternate, so a second of sound is 88200
  // entries. When ffmpeg decodes nothing the result is empty, which the callers see by its size.
  std::vector<float> samples(r.out.size() / 4);
  std::memcpy(samples.data(), r.out.data(), samples.size() * 4);
  return samples;
}

TEST_F(WorkstationConnectionsTest, ServesTheToneInEachFormat) {
  // The pacer runs through all the rounds of the loop below, because the servers need audio coming
  // in at real time while curl and ffmpeg listen.
  TRealTimePacer pacer(World);
  const struct {
    TBassStreamingFormat format;
    const char* contentType;
    const char* probe;  // codec, rate, channels
    bool listenTenSeconds;
  } cases[] = {
      {sfMP3, "audio/mpeg", "mp3,44100,2", true},
      {sfOggVorbis, "application/ogg", "vorbis,44100,2", false},
      {sfOpus, "audio/ogg", "opus,48000,2", false},
  };
  for (const auto& c : cases) {
    World.Play("Encoder", World.Tone(440));  // 20 s of it for each format
    const int port = FreeServerPort();
    TRef<TInternalServerEncoderConnection> server = Server(c.format, port);
    server->SetActive(true);
    ASSERT_EQ(server->GetState(), ecsConnected) << c.contentType;
    ASSERT_NE(server->GetEncoderHandle(), 0u);
    EXPECT_TRUE(World.Instance->Logged(lcInfo, Format("Stream server: listening on 127.0.0.1:%d", port)));
    // Listeners join a running stream: 1.5 s of it made (opusenc writes a page a second, and on a busy
    // machine its first pages come late).
    EXPECT_TRUE(WaitFor([&] { return BASS_Encode_GetCount(server->GetEncoderHandle(), BASS_ENCODE_COUNT_OUT) >= 24000; }, 20s))
        << c.contentType;
    test::TempDir dir;
    const std::string out = (dir / "x").string(), headers = (dir / "headers").string();
    test::TBackgroundProgram ten;
    // This listener stays on in the background while curl makes its own shorter listen, so for
    // this format the server feeds two clients at once.
    if (c.listenTenSeconds)
      ten.Start({"ffmpeg", "-v", "error", "-t", "10", "-i", Url(port), "-f", "s16le", "-ac", "2", "-ar", "44100",
                 (dir / "ten.raw").string()},
                (dir / "ten.log").string());
    // A listen of 3 s. On a machine too busy to run the encoder at its pace a listen may bring less
    // than a second: it is tried again, at most three times, and judged on the last try.
    std::vector<float> heard;
    // The size counts single samples of both channels: 2 * 30000 entries are 30000 stereo frames,
    // about 0.68 s at 44.1 kHz. The assertion after the loop uses the same bound, so a listen that
    // ends the loop early also passes there.
    for (int attempt = 0; attempt < 3 && heard.size() <= 2u * 30000; ++attempt) {
      // Without this, a try in which curl writes nothing would decode the file of the try before
      // it.
      std::filesystem::remove(out);
      const test::TProgramResult curl =
          test::RunProgram({"curl", "-s", "--max-time", "3", "-D", headers, "-o", out, Url(port)}, {});
      ASSERT_TRUE(curl.started) << "curl is missing: run scripts/install-deps";
      heard = Decode(out);
    }
    const std::string header = test::ReadFile(headers);
    const std::string probe =
        test::RunRequiredTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=codec_name,sample_rate,channels,bit_rate", "-of", "csv=p=0", out});
    EXPECT_THAT(header, HasSubstr(Format("Content-Type: %s\r\n", c.contentType)));
    // A live stream has no length known in advance, so the header must not promise one.
    EXPECT_THAT(header, ::testing::Not(HasSubstr("Content-Length")));
    EXPECT_THAT(probe, ::testing::StartsWith(c.probe)) << probe;
    if (c.format == sfMP3) {
      // ffprobe prints one comma-separated line, with the bit rate behind the fields already
      // compared. "mp3,44100,2" has 11 characters, and one more skips the comma, so atoi starts at
      // the first digit of the rate.
      const int bitrate = std::atoi(probe.substr(std::string(c.probe).size() + 1).c_str());
      EXPECT_NEAR(bitrate, 128000, 8000) << probe;
    }
    // At least a second (opusenc writes a page a second, so its listener has less of the 3 s).
    ASSERT_GT(heard.size(), 2u * 30000) << c.contentType;
    // Only the end of the listen is measured, which keeps the start of decoding out of the result.
    // The tolerance accepts amplitudes from 0.45 to 0.55.
    EXPECT_NEAR(test::Amplitude(test::Tail(heard, 2, 22050), 2, 0, 440), 0.5, 0.05) << "the tone, left";
    EXPECT_NEAR(test::Amplitude(test::Tail(heard, 2, 22050), 2, 1, 440), 0.5, 0.05) << "the tone, right";
    if (c.listenTenSeconds) {
      EXPECT_TRUE(WaitFor([&] { return !ten.Running(); }, 20s)) << test::ReadFile(dir / "ten.log");
      // A frame is two 16-bit samples, 4 bytes, so ten seconds come to 1,764,000 bytes.
      const double seconds = double(std::filesystem::file_size(dir / "ten.raw")) / (44100 * 4);
      EXPECT_NEAR(seconds, 10, 0.5) << test::ReadFile(dir / "ten.log");
    }
    server->SetActive(false);
    EXPECT_EQ(server->GetState(), ecsDisconnected);
    EXPECT_EQ(server->GetEncoderHandle(), 0u);
    // The encoder processes may need a moment to exit after the connection has stopped, so their
    // absence is waited for and not checked at once.
    EXPECT_TRUE(WaitFor([] { return ChildrenNamed("lame").empty() && ChildrenNamed("oggenc").empty(); }, 5s));
    // The three rounds share one world, so the connection and the sources of this format are
    // dropped before the next round adds its own.
    World.Encoder().GetConnections()->Clear();
    World.Sources.clear();
  }
}

// A listener on a plain socket: the bytes it has had so far.
struct TSocketListener {
  int Fd = -1;
  uint64_t Bytes = 0;
  bool Closed = false;
  explicit TSocketListener(int iPort) {
    // SOCK_CLOEXEC keeps the socket out of programs started later, such as a restarted encoder. An
    // inherited copy would hold the connection open after this object has closed its own.
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(iPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      // The array ends with a terminating zero that is not part of the request, hence the length
      // of one less than its size. If the connect fails nothing is sent and Bytes stays 0.
      const char request[] = "GET / HTTP/1.0\r\n\r\n";
      ::send(Fd, request, sizeof request - 1, MSG_NOSIGNAL);
    }
  }
  ~TSocketListener() { ::close(Fd); }
  // Returns after iFor, or sooner once the connection has ended. Bytes adds up over successive
  // calls and includes the response header, so callers compare it with a lower bound or with an
  // earlier value.
  void Read(std::chrono::milliseconds iFor) {
    char buf[16384];
    const auto until = TWallClock::now() + iFor;
    while (!Closed && TWallClock::now() < until) {
      pollfd p{Fd, POLLIN, 0};
      // Waiting in slices of 20 ms brings the loop back to its deadline even when the server sends
      // nothing.
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
      // Zero means that the server closed the connection and a negative value that the read
      // failed. Both count as closed.
      if (n <= 0)
        Closed = true;
      else
        Bytes += uint64_t(n);
    }
  }
};

TEST_F(WorkstationConnectionsTest, AKilledEncoderIsRestartedUnderItsListeners) {
  World.Play("Encoder", World.Tone(440));
  TRealTimePacer pacer(World);
  const int port = FreeServerPort();
  TRef<TInternalServerEncoderConnection> server = Server(sfMP3, port);
  server->SetActive(true);
  ASSERT_EQ(server->GetState(), ecsConnected);
  TSocketListener listener(port);
  listener.Read(1000ms);
  // At 128 kbit/s a second of the stream is about 16000 bytes; half of that is enough here.
  ASSERT_GT(listener.Bytes, 8000u);
  const std::vector<pid_t> first = ChildrenNamed("lame");
  // Exactly one encoder must be running, or the signal below might hit the wrong process and the
  // comparison of process ids would prove nothing.
  ASSERT_EQ(first.size(), 1u);
  const uint32_t firstHandle = server->GetEncoderHandle();

  ::kill(first[0], SIGKILL);
  const auto killed = TWallClock::now();
  EXPECT_TRUE(WaitFor([&] { return World.Instance->Logged(lcWarning, "killed by signal 9"); }, 2000ms));
  EXPECT_TRUE(World.Instance->Logged(lcWarning, "lame -m s -r -s 44100 -b 128  -")) << "names the encoder";
  // A new encoder within 2 s, the connection connected again.
  EXPECT_TRUE(WaitFor(
      [&] {
        // The new process id alone would not do: the connection must also be back in its connected
        // state, and at the same moment. The killed process cannot satisfy this, since its id is
        // excluded.
        const std::vector<pid_t> now = ChildrenNamed("lame");
        return now.size() == 1 && now[0] != first[0] && server->GetState() == ecsConnected;
      },
      2500ms));
  // Measured from the kill, so the time spent waiting for the log message counts too.
  EXPECT_LT(TWallClock::now() - killed, 2500ms);
  EXPECT_NE(server->GetEncoderHandle(), firstHandle);
  const uint64_t before = listener.Bytes;
  listener.Read(1500ms);
  EXPECT_FALSE(listener.Closed) << "the listener stayed connected";
  // Counts just the bytes read since the restart. A stream of 128 kbit/s brings about 24000 in 1.5
  // s, and half of them are asked for.
  EXPECT_GT(listener.Bytes - before, 12000u) << "and gets the stream again";
  server->SetActive(false);
  World.Encoder().GetConnections()->Clear();
}

TEST_F(WorkstationConnectionsTest, StartFailuresLeaveErrorAndNothingRunning) {
  test::TempDir empty;
  // Copied into a string because the setenv calls below may invalidate the pointer that getenv
  // returns.
  const std::string path = std::getenv("PATH");
  const int port = FreeServerPort();
  TStreamServerSettings taken;
  taken.Address = "127.0.0.1";
  taken.Port = FreeServerPort();
  // Stays alive to the end of the test and so keeps its port taken, which makes the second case
  // fail.
  TStreamServer occupant(taken, nullptr);
  // Each case breaks one thing: the search path is an empty directory without lame, the port is
  // occupied, or the hostname is from a range reserved for documentation and belongs to no local
  // interface.
  const struct {
    std::string hostname;
    int port;
    std::string searchPath;
    std::string logged;
  } cases[] = {
      {"127.0.0.1", port, empty.Path().string(),
       "Error starting encoding process \"lame -m s -r -s 44100 -b 128  -\": lame missing?"},
      {"127.0.0.1", taken.Port, path, Format("Cannot listen on 127.0.0.1:%d: Address already in use", taken.Port)},
      {"192.0.2.1", port, path, "Cannot listen on 192.0.2.1:"},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.searchPath.c_str(), 1);
    TRef<TInternalServerEncoderConnection> server = Server(sfMP3, c.port);
    server->SetHostname(c.hostname);
    // The search path of the case matters during this call, when the encoder is started. The real
    // one is put back straight afterwards, because the ss check below has to find its program.
    server->SetActive(true);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(server->GetState(), ecsError) << c.logged;
    EXPECT_TRUE(World.Instance->Logged(lcError, c.logged)) << c.logged;
    EXPECT_EQ(server->GetEncoderHandle(), 0u);
    EXPECT_TRUE(ChildrenNamed("lame").empty()) << "no encoder stays behind";
    // Asks about the free port and not about c.port, since in the second case the occupant is
    // still listening on the other one. Without a header line in its output, ss prints nothing
    // when there is no listener.
    EXPECT_TRUE(test::RunRequiredTool({"ss", "-Hltn", "sport", "=", ":" + std::to_string(port)}).empty())
        << "no server stays behind";
    server->SetActive(false);
    World.Encoder().GetConnections()->Clear();
  }
}

TEST_F(WorkstationConnectionsTest, LocalAudioMovesTheSignalBetweenOutputs) {
  TRef<TBassMixerPlaybackDevice> monitor = World.AddOutput("Monitor");
  World.Play("Encoder", World.Tone(440));
  World.Instance->GetPlaybackDevices()->Add(
      TRef<IPlaybackDevice>(MakeRef<test::TFakeOutput>(World.Data(), "FAKE:Plain").Get()));
  TRef<IBassMixer> monitorMixer = monitor->GetMixer();
  test::TCapture heard;
  // BASS calls DSPs with a higher priority first, so INT_MIN puts the capture last in the chain,
  // where it gets the signal after any other DSP on this channel.
  const HDSP capture = BASS_ChannelSetDSP(monitorMixer->GetChannel(), &test::TCapture::Proc, &heard, INT_MIN);
  TRef<TLocalAudioEncoderConnection> local = MakeRef<TLocalAudioEncoderConnection>(World.Data());
  local->SetPlaybackDevice("TEST:Monitor");
  World.Encoder().GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(local.Get())));
  // Remembered while the connection is inactive, to check later that the connection returns to
  // this very channel after a stop and after each failed start.
  const DWORD silentChannel = local->GetPlaybackMixer()->GetChannel();
  World.Render(200);
  EXPECT_LT(test::Amplitude(heard.Take(), 2, 0, 440), 0.01) << "nothing on the monitor before the connection runs";

  local->SetActive(true);
  EXPECT_EQ(local->GetState(), ecsConnected);
  World.Render(300);
  // Judged on the tail alone, so the moment of the switch to the monitor does not lower the
  // measured amplitude.
  EXPECT_NEAR(test::Amplitude(test::Tail(heard.Take(), 2, 4410), 2, 0, 440), 0.5, 0.05) << "the tone, audible";

  local->SetActive(false);
  EXPECT_EQ(local->GetState(), ecsDisconnected);
  EXPECT_EQ(local->GetPlaybackMixer()->GetChannel(), silentChannel);
  // Throws away what was captured while the tone was playing; the check below must see just the
  // blocks rendered after the stop.
  heard.Take();
  World.Render(200);
  EXPECT_THAT(heard.Take(), ::testing::Each(0.0f)) << "silent from the next block on";

  // Devices it cannot play on: error, the reason logged, the signal back on the silent output.
  const struct {
    const char* device;
    const char* logged;
  } failures[] = {
      {"TEST:Nope", "Unknown playback device: TEST:Nope"},
      {"", "Unknown playback device: "},
      {"FAKE:Plain", "The playback device FAKE:Plain cannot play an encoder connection"},
  };
  for (const auto& f : failures) {
    local->SetPlaybackDevice(f.device);
    local->SetActive(true);
    EXPECT_EQ(local->GetState(), ecsError) << f.device;
    EXPECT_TRUE(World.Instance->Logged(lcError, f.logged)) << f.logged;
    EXPECT_EQ(local->GetPlaybackMixer()->GetChannel(), silentChannel);
    // Ends the failed attempt, so that the next device is tried from an inactive connection.
    local->SetActive(false);
  }
  World.Render(100);
  EXPECT_THAT(heard.Take(), ::testing::Each(0.0f));
  World.Encoder().GetConnections()->Clear();
  // The callback writes into the local capture, while the mixer belongs to the world, which
  // outlives this body. It has to be detached before the capture is destroyed.
  BASS_ChannelRemoveDSP(monitorMixer->GetChannel(), capture);
}

}  // namespace
}  // namespace tarvok
