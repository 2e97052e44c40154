// Device tests: the silent output (offline and on the clock), buffered sources, enumeration and
// failing opens without hardware, and a JACK client on a dummy-driver server started by the test.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/bass_tools.h"
#include "audio/buffered_source.h"
#include "audio/channel.h"
#include "audio/devices.h"
#include "audio/mixer.h"
#include "device_fixtures.h"
#include "device_guard.h"
#include "support/jack_server.h"

namespace tarvok {
namespace {

using namespace std::chrono;

using test::Sine;
using test::TMemSource;

void OnEnd(HSYNC, DWORD, DWORD, void* user) {
  auto* t = static_cast<std::atomic<int64_t>*>(user);
  t->store(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TEST(SilentOutput, OfflineCatchesUpAfterAStallByTheBufferPerPass) {
  HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
  nanoseconds now{0};
  audio::TSilentOutput out(mixer, 500, [&] { return now; });
  now = milliseconds(100);
  EXPECT_EQ(out.Pass(), 4410);
  now += seconds(2);  // the thread stalled for 2 s
  std::vector<int64_t> passes;
  while (int64_t got = out.Pass()) passes.push_back(got);
  EXPECT_EQ(passes, (std::vector<int64_t>{22050, 22050, 22050, 22050}));
  EXPECT_EQ(out.FramesPulled(), 2100 * 441 / 10);
  EXPECT_EQ(out.Pass(), 0);  // never ahead of the clock
  BASS_StreamFree(mixer);
}

TEST(SilentOutput, PlaysAFiveSecondSourceToItsEndOnTheWallClock) {
  HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
  TMemSource mem;
  HSTREAM src = mem.Open(44100, 2, Sine(44100, 2, 5 * 44100, 1000, 0.5f));
  std::atomic<int64_t> endedAt{0};
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  ASSERT_NE(BASS_Mixer_ChannelSetSync(src, BASS_SYNC_END, 0, &OnEnd, &endedAt), 0u);
  const int64_t start = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  {
    audio::TSilentOutput out(mixer, 500, 10);
    for (int i = 0; i < 700 && endedAt.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_NE(endedAt.load(), 0);
  // Never ahead of the clock; behind it only by what a loaded machine's scheduling adds.
  EXPECT_GE(endedAt.load() - start, 4950);
  EXPECT_LE(endedAt.load() - start, 6000);
  BASS_StreamFree(mixer);
  BASS_StreamFree(src);
}

TEST(BufferedSource, DeliversTheDecodersFramesAndJumpsToAHintedFrameWithoutUnderrun) {
  const int rate = 48000;
  auto samples = Sine(rate, 2, 3 * rate, 440, 0.5f);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] += float(i % 7) * 1e-3f;  // no two stretches alike
  TMemSource mem;
  HSTREAM dec = mem.Open(rate, 2, samples);
  HSTREAM buf = BufferedStreamCreate(dec, 1000);
  ASSERT_NE(buf, 0u);
  ASSERT_TRUE(BufferedStreamPrebuffer(buf, 8 * 48000, 5000));
  ASSERT_TRUE(BufferedStreamSetNextJump(buf, QWORD(2 * rate) * 8));
  std::vector<float> got(size_t(rate) * 2);
  // Pull in real-time sized pieces, letting the worker keep up, then jump at 1 s to 2 s.
  int64_t done = 0;
  while (done < rate) {
    ASSERT_TRUE(BufferedStreamPrebuffer(buf, 256 * 8, 5000));
    DWORD b = BASS_ChannelGetData(buf, got.data() + done * 2, DWORD(std::min<int64_t>(256, rate - done) * 8));
    ASSERT_NE(b, 0xFFFFFFFFu);
    done += b / 8;
  }
  for (int64_t i = 0; i < rate * 2; ++i) ASSERT_EQ(got[size_t(i)], samples[size_t(i)]) << i;
  ASSERT_TRUE(BufferedStreamPrebuffer(buf, 0, 5000));  // the jump stretch is loaded
  {
    audio::TMixingScope mixing;  // as from a mix-time sync: no waiting allowed
    ASSERT_TRUE(BASS_ChannelSetPosition(buf, QWORD(2 * rate) * 8, BASS_POS_BYTE));
    std::vector<float> after(256 * 2);
    ASSERT_EQ(BASS_ChannelGetData(buf, after.data(), 256 * 8), 256u * 8);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(after[size_t(i)], samples[size_t(2 * rate * 2 + i)]) << i;
  }
  QWORD frames = 1, events = 1;
  ASSERT_TRUE(BufferedStreamGetUnderruns(buf, &frames, &events));
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(events, 0u);
  BASS_StreamFree(buf);
}

TEST(BufferedSource, CountsAnUnderrunWhenTheWorkerHasNotCaughtUp) {
  const int rate = 48000;
  TMemSource mem;
  HSTREAM dec = mem.Open(rate, 2, Sine(rate, 2, rate, 440, 0.5f));
  HSTREAM buf = BufferedStreamCreate(dec, 200);
  ASSERT_NE(buf, 0u);
  std::vector<float> out(size_t(rate) * 2);
  {
    audio::TMixingScope mixing;
    // Far more than the ring holds in one pull: the rest comes as counted silence.
    ASSERT_EQ(BASS_ChannelGetData(buf, out.data(), DWORD(out.size() * 4)), DWORD(out.size() * 4));
  }
  QWORD frames = 0, events = 0;
  ASSERT_TRUE(BufferedStreamGetUnderruns(buf, &frames, &events));
  EXPECT_GT(frames, 0u);
  EXPECT_GE(events, 1u);
  // Freed on a control thread: once the free returns, the worker reads mem no more.
  BASS_StreamFree(buf);
}

// A decoder whose reads stop at a gate until the test opens it, counting the reads that began.
class TGatedDecoder final : public audio::TChannel {
 public:
  TGatedDecoder() { SetFormat(48000, 2, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN); }
  std::atomic<int> reads{0};
  std::atomic<bool> open{false};

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    reads++;
    for (int i = 0; i < 5000 && !open.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
    std::fill(out, out + frames * 2, 0.0f);
    return frames;
  }
  bool DoSeek(int64_t&) override { return true; }
};

TEST(BufferedSource, AFreeReturnsOnlyOnceTheWorkerHasLeftTheDecoder) {
  auto gated = std::make_shared<TGatedDecoder>();
  HSTREAM buf = BufferedStreamCreate(audio::RegisterChannel(gated), 200);
  ASSERT_NE(buf, 0u);
  for (int i = 0; i < 5000 && gated->reads.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GT(gated->reads.load(), 0) << "the worker never read the decoder";
  std::atomic<bool> freed{false};
  std::thread control([&] {
    BASS_StreamFree(buf);
    freed = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(freed.load()) << "the free returned while the worker was inside the decoder";
  gated->open = true;
  control.join();
  const int reads = gated->reads.load();
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(gated->reads.load(), reads) << "the worker read the decoder after the free returned";
}

TEST(DeviceThreadGuard, SilentOutputPass) {
  test::TGuardedPull pull;
  audio::TSilentOutput out(pull.Mixer(), 100, 10);
  pull.Check([&] { return uint64_t(out.FramesPulled() / 480); }, 20, false);
}

// A device thread asks for SCHED_FIFO only as far as RLIMIT_RTPRIO allows (in a child process, so
// that the test process keeps its own scheduling). A refusal is an information entry, logged once per
// process: a machine without real-time rights is no fault. (Run as ctest runs it, its suite alone in
// a process, the child's refusal is the process's first; after other device tests in one process the
// entry was made before.)
TEST(DeviceThreadPriority, FollowsTheRealTimeLimit) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    test::TLogEntries log;
    int code = 0;
    rlimit none{0, 0};
    rlimit five{5, 5};
    sched_param param{};
    int policy = 0;
    if (::setrlimit(RLIMIT_RTPRIO, &five) == 0) {  // raising the limit needs the privilege
      if (!audio::RequestDeviceThreadPriority()) code = 10;
      else if (::pthread_getschedparam(::pthread_self(), &policy, &param) != 0 || policy != SCHED_FIFO ||
               param.sched_priority != 5)
        code = 11;
      param.sched_priority = 0;
      ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
    }
    if (code == 0 && ::setrlimit(RLIMIT_RTPRIO, &none) != 0) code = 12;
    if (code == 0 && audio::RequestDeviceThreadPriority()) code = 13;
    if (code == 0 && (::pthread_getschedparam(::pthread_self(), &policy, &param) != 0 || policy != SCHED_OTHER))
      code = 14;
    if (code == 0 && audio::RequestDeviceThreadPriority()) code = 13;
    const auto entries = log.Entries();
    if (code == 0 && entries.size() > 1) code = 15;  // once per process
    for (const auto& [category, text] : entries)
      if (code == 0 && (category != lcInfo || text.find("normal priority") == std::string::npos)) code = 16;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Devices, EnumerationNeedsNoHardwareAndFailedOpensGiveTheLayersError) {
  BASS_DEVICEINFO info;
  ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
  EXPECT_EQ(info.name, "No sound");
  DWORD n = 1;
  std::vector<std::string> ids;
  while (BASS_GetDeviceInfo(n, &info)) {
    EXPECT_FALSE(info.driver.empty());
    ids.push_back(info.driver);
    ++n;
  }
  EXPECT_EQ(BASS_ErrorGetCode(), beDevice);
  for (DWORD i = 1; i < n; ++i) {  // stable identifiers: the same on a second walk
    ASSERT_TRUE(BASS_GetDeviceInfo(i, &info));
    EXPECT_EQ(info.driver, ids[i - 1]);
  }
  EXPECT_FALSE(BASS_Init(int(n + 5), 44100, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), beDevice);
  try {
    BassCheck("BASS_Init", BASS_Init(int(n + 5), 44100, 0));
    FAIL();
  } catch (const EBassAudio& e) {
    EXPECT_STREQ(e.what(), "BASS_Init: illegal device number (BASS error 23)");
  }
  BASS_DEVICEINFO rec;
  DWORD r = 0;
  while (BASS_RecordGetDeviceInfo(r, &rec)) ++r;
  EXPECT_FALSE(BASS_RecordInit(int(r + 3)));
  EXPECT_EQ(BASS_ErrorGetCode(), beDevice);
  JackSetServers({"tarvok-no-such-server"});
  BASS_ASIO_DEVICEINFO asio;
  EXPECT_FALSE(BASS_ASIO_GetDeviceInfo(0, &asio));
  EXPECT_FALSE(BASS_ASIO_Init(0, 0));
  EXPECT_EQ(BASS_ASIO_ErrorGetCode(), beDevice);
  JackSetServers({});
  // Playing needs an open output; the no-sound device only decodes.
  HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
  ASSERT_TRUE(BASS_SetDevice(0));
  EXPECT_FALSE(BASS_ChannelPlay(mixer, false));
  EXPECT_EQ(BASS_ErrorGetCode(), beDecodeChannel);
  BASS_StreamFree(mixer);
}

// A speaker flag in the mask stands for all speaker bits, so a new pair replaces the old one; a
// channel moves only to an open output.
TEST(Devices, SpeakerPairsReplaceEachOtherAndMovesNeedAnOpenOutput) {
  HSTREAM ch = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(ch, 0u);
  struct Case {
    DWORD Flags, Mask, Pair;
  };
  const Case cases[] = {{BASS_SPEAKER_CENLFE, BASS_SPEAKER_FRONT, 3},
                        {BASS_SPEAKER_REAR, BASS_SPEAKER_FRONT, 2},  // not 3 | 2
                        {BASS_SAMPLE_SOFTWARE, BASS_SAMPLE_SOFTWARE, 2},  // other bits leave the pair alone
                        {0, BASS_SPEAKER_REAR, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(BASS_ChannelFlags(ch, c.Flags, c.Mask) & BASS_SPEAKER_MASK, BASS_SPEAKER_N(c.Pair)) << c.Pair;
  EXPECT_FALSE(BASS_ChannelSetDevice(ch, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), beDevice);
  EXPECT_FALSE(BASS_ChannelSetDevice(ch, 977));
  EXPECT_EQ(BASS_ErrorGetCode(), beInit);
  EXPECT_FALSE(BASS_ChannelStop(ch));
  EXPECT_EQ(BASS_ErrorGetCode(), beNotPlaying);
  BASS_StreamFree(ch);
  EXPECT_FALSE(BASS_ChannelSetDevice(ch, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
}

TEST(Devices, DefaultOutputFallsBackToTheSilentOutput) {
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, 0);
  auto out = audio::OpenDefaultOutput(mixer);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->Description().empty());
  out.reset();
  BASS_StreamFree(mixer);
}

// A jackd with the dummy driver under a name of its own, stopped when the fixture ends.
class JackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fName = "tarvok-test-" + std::to_string(getpid());
    ASSERT_TRUE(fJack.Start(fName, {"-r", "48000", "-p", "256", "-P", "2", "-C", "2"}, (fDir / "jackd.log").string()))
        << fJack.Error();
    JackSetServers({fName});
    BASS_ASIO_DEVICEINFO info;
    for (int i = 0; i < 100; ++i) {
      if (BASS_ASIO_GetDeviceInfo(0, &info)) return;
      std::this_thread::sleep_for(milliseconds(50));
    }
    FAIL() << "the driver role does not list the dummy JACK server within 5 s";
  }
  void TearDown() override {
    JackSetServers({});
    JackSetChannelCounts(0, 0);
    fJack.Stop();
  }
  std::string Run(std::vector<std::string> args) { return fJack.Tool(std::move(args)); }
  test::TempDir fDir;
  std::string fName;
  test::TJackServer fJack;
};

DWORD PullAsioMixer(bool, DWORD, void* buffer, DWORD length, void* user) {
  const DWORD got = BASS_ChannelGetData(DWORD(uintptr_t(user)), buffer, length);
  return got == 0xFFFFFFFF ? 0 : got;
}

struct TAsioCapture {
  std::mutex lock;
  std::vector<float> samples;  // in_1 of the input group
  std::vector<float> right;    // in_2
};

DWORD CaptureAsio(bool, DWORD, void* buffer, DWORD length, void* user) {
  auto* c = static_cast<TAsioCapture*>(user);
  const auto* f = static_cast<const float*>(buffer);
  std::lock_guard guard(c->lock);
  for (DWORD i = 0; i < length / 8; ++i) {
    c->samples.push_back(f[i * 2]);
    c->right.push_back(f[i * 2 + 1]);
  }
  return length;
}

TEST_F(JackServer, PortGroupPlaysOnPortsThreeAndFourAndACaptureReadsItBack) {
  BASS_ASIO_DEVICEINFO device;
  ASSERT_TRUE(BASS_ASIO_GetDeviceInfo(0, &device));
  EXPECT_EQ(device.driver, "jack:" + fName);
  JackSetChannelCounts(4, 2);
  JackSetClientName("tarvoktest");
  ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD)) << BASS_ASIO_ErrorGetCode();
  BASS_ASIO_INFO info;
  ASSERT_TRUE(BASS_ASIO_GetInfo(&info));
  EXPECT_EQ(info.outputs, 4u);
  const int rate = int(BASS_ASIO_GetRate());
  HSTREAM mixer = BASS_Mixer_StreamCreate(DWORD(rate), 4, 0);
  const DWORD sub = CreateSubMixer(mixer, 2, 2);
  TMemSource mem;
  HSTREAM tone = mem.Open(rate, 2, Sine(rate, 2, 20 * rate, 1000, 0.5f));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(sub, tone, 0));
  ASSERT_TRUE(BASS_ASIO_ChannelEnable(false, 0, &PullAsioMixer, reinterpret_cast<void*>(uintptr_t(mixer))));
  for (int c = 1; c < 4; ++c) ASSERT_TRUE(BASS_ASIO_ChannelJoin(false, DWORD(c), 0));
  TAsioCapture captured;
  ASSERT_TRUE(BASS_ASIO_ChannelEnable(true, 0, &CaptureAsio, &captured));
  ASSERT_TRUE(BASS_ASIO_ChannelJoin(true, 1, 0));
  ASSERT_TRUE(BASS_ASIO_Start(0, 0));
  const std::string ports = Run({"jack_lsp"});
  for (const char* p : {"tarvoktest:out_1", "tarvoktest:out_4", "tarvoktest:in_1"})
    EXPECT_NE(ports.find(p), std::string::npos) << ports;
  Run({"jack_connect", "tarvoktest:out_3", "tarvoktest:in_1"});
  Run({"jack_connect", "tarvoktest:out_1", "tarvoktest:in_2"});  // out_1 carries nothing
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard guard(captured.lock);
      if (captured.samples.size() > size_t(rate)) break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(BASS_ASIO_Stop());
  std::vector<float> s, r;
  {
    std::lock_guard guard(captured.lock);
    s = captured.samples;
    r = captured.right;
  }
  ASSERT_GT(s.size(), size_t(rate / 2));
  float rightPeak = 0;
  for (size_t i = r.size() - size_t(rate / 4); i < r.size(); ++i) rightPeak = std::max(rightPeak, std::fabs(r[i]));
  EXPECT_EQ(rightPeak, 0.0f);
  // The tail is the tone: peak near 0.5 and two zero crossings per millisecond. A cycle that a loaded
  // machine makes the client miss plays silence, so the pitch is read from the crossings' spacing.
  const size_t from = s.size() - size_t(rate / 4);
  float peak = 0;
  std::vector<size_t> crossings;
  for (size_t i = from; i < s.size(); ++i) {
    peak = std::max(peak, std::fabs(s[i]));
    if (i > from && (s[i - 1] < 0) != (s[i] < 0)) crossings.push_back(i);
  }
  EXPECT_NEAR(peak, 0.5f, 0.02f);
  ASSERT_GT(crossings.size(), 250u) << "the tone through most of the last 250 ms";
  std::vector<size_t> spacing;
  for (size_t i = 1; i < crossings.size(); ++i) spacing.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(spacing.begin(), spacing.begin() + ptrdiff_t(spacing.size() / 2), spacing.end());
  EXPECT_NEAR(double(spacing[spacing.size() / 2]), rate / 2000.0, 1.0);  // 1 kHz
  TDeviceStats stats;
  ASSERT_TRUE(BASS_ASIO_GetDeviceStats(&stats));
  EXPECT_GT(stats.callbacks, 0u);
  ASSERT_TRUE(BASS_ASIO_Free());
  BASS_StreamFree(mixer);
}

// A source whose read raises while the JACK client plays: that source ends (one log entry), the
// other one keeps sounding and the client keeps running.
TEST_F(JackServer, ASourceWhoseReadRaisesEndsAndTheOtherKeepsSounding) {
  test::TLogEntries log;
  JackSetChannelCounts(2, 2);
  JackSetClientName("tarvokfail");
  ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD)) << BASS_ASIO_ErrorGetCode();
  const int rate = int(BASS_ASIO_GetRate());
  HSTREAM mixer = BASS_Mixer_StreamCreate(DWORD(rate), 2, 0);
  TMemSource mem;
  HSTREAM tone = mem.Open(rate, 2, Sine(rate, 2, 20 * rate, 1000, 0.5f));
  auto breaking = std::make_shared<test::TBreakingChannel>(DWORD(rate), 2, rate / 2, 0.25f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, tone, 0));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, audio::RegisterChannel(breaking), 0));
  ASSERT_TRUE(BASS_ASIO_ChannelEnable(false, 0, &PullAsioMixer, reinterpret_cast<void*>(uintptr_t(mixer))));
  ASSERT_TRUE(BASS_ASIO_ChannelJoin(false, 1, 0));
  TAsioCapture captured;
  ASSERT_TRUE(BASS_ASIO_ChannelEnable(true, 0, &CaptureAsio, &captured));
  ASSERT_TRUE(BASS_ASIO_ChannelJoin(true, 1, 0));
  ASSERT_TRUE(BASS_ASIO_Start(0, 0));
  Run({"jack_connect", "tarvokfail:out_1", "tarvokfail:in_1"});
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard guard(captured.lock);
      if (breaking->Raised() > 0 && captured.samples.size() > size_t(rate)) break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  TDeviceStats before, after;
  ASSERT_TRUE(BASS_ASIO_GetDeviceStats(&before));
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(BASS_ASIO_GetDeviceStats(&after));
  ASSERT_TRUE(BASS_ASIO_Stop());
  EXPECT_GT(after.callbacks, before.callbacks) << "the client stopped";
  EXPECT_EQ(breaking->Raised(), 1);
  std::vector<float> s;
  {
    std::lock_guard guard(captured.lock);
    s = captured.samples;
  }
  ASSERT_GT(s.size(), size_t(rate / 2));
  // The tail is the tone alone: its peak, without the constant the broken source added.
  float peak = 0;
  for (size_t i = s.size() - size_t(rate / 4); i < s.size(); ++i) peak = std::max(peak, std::fabs(s[i]));
  EXPECT_NEAR(peak, 0.5f, 0.02f);
  const auto entries = log.WaitFor(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].second.find("the disk went away"), std::string::npos) << entries[0].second;
  ASSERT_TRUE(BASS_ASIO_Free());
  for (DWORD h : {tone, breaking->Handle(), mixer}) BASS_StreamFree(h);
}

DWORD RaisingProc(bool, DWORD, void*, DWORD, void*) { throw std::runtime_error("the procedure broke"); }

// An output procedure that raises gives silence on its group; the client keeps running, and the
// failure is logged once however many periods it lasts.
TEST_F(JackServer, AProcedureThatRaisesGivesSilenceAndTheClientRunsOn) {
  test::TLogEntries log;
  JackSetChannelCounts(2, 2);
  ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD)) << BASS_ASIO_ErrorGetCode();
  ASSERT_TRUE(BASS_ASIO_ChannelEnable(false, 0, &RaisingProc, nullptr));
  ASSERT_TRUE(BASS_ASIO_Start(0, 0));
  TDeviceStats stats{};
  for (int i = 0; i < 500 && stats.callbacks < 50; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(BASS_ASIO_GetDeviceStats(&stats));
  }
  EXPECT_GE(stats.callbacks, 50u);
  ASSERT_TRUE(BASS_ASIO_Stop());
  ASSERT_TRUE(BASS_ASIO_Free());
  const auto entries = log.WaitFor(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].second.find("the procedure broke"), std::string::npos) << entries[0].second;
}

// Polls iDone until it holds or iTimeoutMs have passed.
bool Until(const std::function<bool()>& iDone, int iTimeoutMs) {
  const auto deadline = steady_clock::now() + milliseconds(iTimeoutMs);
  while (!iDone())
    if (steady_clock::now() > deadline) return false;
    else std::this_thread::sleep_for(milliseconds(1));
  return true;
}

// Pulls the mixer and then, when asked to, holds the period longer than a period lasts, so that a
// stop lands while a period is inside the procedure; counts the periods that entered and left it.
struct TSlowPull {
  DWORD mixer = 0;
  std::atomic<int> holdUs{0};
  std::atomic<int> entered{0}, left{0};
  static DWORD Proc(bool, DWORD, void* buffer, DWORD length, void* user) {
    auto* self = static_cast<TSlowPull*>(user);
    self->entered.fetch_add(1);
    const DWORD got = BASS_ChannelGetData(self->mixer, buffer, length);
    const auto until = steady_clock::now() + microseconds(self->holdUs.load());
    while (steady_clock::now() < until) {
    }
    self->left.fetch_add(1);
    return got == 0xFFFFFFFF ? 0 : got;
  }
};

// A group's clock stream tells the frame heard while the client runs: behind what the mixer has
// mixed by the server's latency and less than a period more, and moving on with the server. A
// reader on another thread all along gets "cannot tell" while the client is stopped, its groups are
// being rebuilt or the device is freed, and never anything else; a stop never cuts a period off
// inside the procedure.
TEST_F(JackServer, AGroupsClockTellsTheFrameHeardOnlyWhileItsClientRuns) {
  JackSetChannelCounts(2, 0);
  ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD)) << BASS_ASIO_ErrorGetCode();
  const int rate = int(BASS_ASIO_GetRate());
  BASS_ASIO_INFO info;
  ASSERT_TRUE(BASS_ASIO_GetInfo(&info));
  TSlowPull pull;
  pull.mixer = BASS_Mixer_StreamCreate(DWORD(rate), 2, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP);
  ASSERT_NE(pull.mixer, 0u);
  ASSERT_TRUE(BASS_ASIO_ChannelEnable(false, 0, &TSlowPull::Proc, &pull));
  struct TCase {
    DWORD channel, stream;
    int error;
  } refused[] = {{1, pull.mixer, beIllegalParam}, {0, 0xDEAD, beHandle}, {7, pull.mixer, beIllegalParam}};
  for (const TCase& c : refused) {
    EXPECT_FALSE(JackSetGroupClock(c.channel, c.stream)) << c.channel;
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), c.error) << c.channel;
  }
  ASSERT_TRUE(JackSetGroupClock(0, pull.mixer));
  int64_t frame = 0;
  EXPECT_FALSE(ChannelHeardFrame(pull.mixer, frame)) << "before the start";

  std::atomic<bool> done{false};
  std::atomic<int> told{0};
  std::thread reader([&] {
    int64_t heard = 0;
    while (!done.load())
      if (ChannelHeardFrame(pull.mixer, heard)) told.fetch_add(1);
  });
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Every other start rebuilds the groups: the second channel joined to the first, or on its own.
    ASSERT_TRUE(BASS_ASIO_ChannelJoin(false, 1, round % 2 == 0 ? 0 : -1));
    ASSERT_TRUE(BASS_ASIO_Start(0, 0));
    ASSERT_TRUE(Until([&] { return ChannelHeardFrame(pull.mixer, frame); }, 10000)) << "no clock";
    if (round == 0) {
      // Heard lags mixed by the latency of the ports plus what went by of the period; the latency is
      // a couple of periods here.
      const int64_t mixed = int64_t(BASS_ChannelGetPosition(pull.mixer, BASS_POS_BYTE) / 8);
      EXPECT_GE(mixed - frame, 0);
      EXPECT_LE(mixed - frame, int64_t(info.bufpref) * 4);
      const int64_t first = frame;
      ASSERT_TRUE(Until([&] { return ChannelHeardFrame(pull.mixer, frame) && frame > first + rate / 10; }, 10000));
      pull.holdUs = 8000;  // from here on the periods overrun: a client late every cycle
    }
    ASSERT_TRUE(BASS_ASIO_Stop());
    EXPECT_EQ(pull.entered.load(), pull.left.load()) << "a period cut off inside the procedure";
    EXPECT_FALSE(ChannelHeardFrame(pull.mixer, frame)) << "a clock after the stop";
    EXPECT_EQ(BASS_ErrorGetCode(), beNotPlaying);
  }
  ASSERT_TRUE(BASS_ASIO_Start(0, 0));
  ASSERT_TRUE(Until([&] { return ChannelHeardFrame(pull.mixer, frame); }, 10000));
  ASSERT_TRUE(BASS_ASIO_Free());  // while it runs and the reader reads
  EXPECT_FALSE(ChannelHeardFrame(pull.mixer, frame)) << "a clock after the free";
  done.store(true);
  reader.join();
  EXPECT_GT(told.load(), 0);
  EXPECT_EQ(pull.entered.load(), pull.left.load());
  BASS_StreamFree(pull.mixer);
}

// The device's client keeps its name while the server still holds a client of that name that goes
// soon (one closing); one that stays is given way to after a while, under the server's variant of
// the name, with a warning.
TEST_F(JackServer, TheDevicesClientKeepsItsNameOnceAnOlderOneHasGone) {
  struct TCase {
    int heldMs;
    const char* expected;
  };
  for (const TCase& c : {TCase{600, "tarvokname:out_1"}, TCase{8000, "tarvokname-01:out_1"}}) {
    SCOPED_TRACE(c.heldMs);
    test::TLogEntries log;
    jack_status_t status{};
    jack_client_t* older = jack_client_open("tarvokname", JackOptions(JackNoStartServer | JackServerName | JackUseExactName),
                                            &status, fName.c_str());
    ASSERT_NE(older, nullptr) << status;
    std::atomic<bool> opened{false};
    std::thread closer([&] {
      const auto until = std::chrono::steady_clock::now() + milliseconds(c.heldMs);
      while (!opened.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
      jack_client_close(older);
    });
    test::TGuardedPull pull;
    auto stream = audio::OpenJack(fName, "tarvokname", 2, 0, false, pull.Callbacks());
    opened.store(true);
    if (!stream) {
      closer.join();
      FAIL() << BASS_ErrorGetCode();
    }
    EXPECT_NE(Run({"jack_lsp"}).find(c.expected), std::string::npos) << Run({"jack_lsp"});
    const auto entries = log.Entries();
    const bool warned = std::any_of(entries.begin(), entries.end(), [](const auto& e) {
      return e.first == lcWarning && e.second.find("tarvokname-01") != std::string::npos;
    });
    EXPECT_EQ(warned, c.heldMs > 3000);
    stream.reset();
    closer.join();
  }
}

TEST_F(JackServer, DeviceThreadGuardSeesTheWholeProcessCallback) {
  test::TGuardedPull pull;
  auto stream = audio::OpenJack(fName, "tarvokguard", 2, 0, false, pull.Callbacks());
  ASSERT_NE(stream, nullptr) << BASS_ErrorGetCode();
  ASSERT_TRUE(stream->Start());
  pull.Check([&] { return stream->callbacks.load(); }, 50);
  stream.reset();
}

}  // namespace
}  // namespace tarvok
