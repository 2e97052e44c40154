// The pull never waits on a lock a control thread holds: a control call stopped inside a playing
// source leaves the mixer's pull returning with that source silent and the miss counted, a tag query
// on a buffered source never waits for its decoder, a taken handle entry or split buffer costs one
// period, and volume changes reach a JACK client's mix without a lock.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/bass.h"
#include "audio/buffered_source.h"
#include "audio/channel.h"
#include "audio/device_backends.h"
#include "audio/mixer.h"
#include "audio/split_stream.h"
#include "mixer_fixtures.h"
#include "support/alloc_guard.h"
#include "support/jack_server.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono;

constexpr DWORD kRate = 48000;
constexpr int64_t kPeriod = 480;

// A semaphore pair: the call that meets an armed gate says it is inside and waits to be let go.
class TGate {
 public:
  TGate() {
    sem_init(&fInside, 0, 0);
    sem_init(&fRelease, 0, 0);
  }
  ~TGate() {
    sem_destroy(&fInside);
    sem_destroy(&fRelease);
  }
  void Arm() { fArmed.store(true); }
  // In the stopped call.
  void Pass() {
    if (!fArmed.exchange(false)) return;
    sem_post(&fInside);
    while (sem_wait(&fRelease) != 0 && errno == EINTR) {
    }
  }
  bool WaitInside(int seconds) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    while (sem_timedwait(&fInside, &until) != 0)
      if (errno != EINTR) return false;
    return true;
  }
  void Release() { sem_post(&fRelease); }

 private:
  std::atomic<bool> fArmed{false};
  sem_t fInside, fRelease;
};

// What a stand-in stops in when its gate is armed.
enum class TStopIn { read, position, length, tags, seek };

// A decoding channel of a constant that stops, on demand, inside one of the kind's calls: a control
// call caught in the middle of its work (a slow disk, a network read) while it holds the channel.
class TStoppingChannel final : public audio::TChannel {
 public:
  TStoppingChannel(float value, TStopIn where) : fValue(value), fWhere(where) {
    SetFormat(kRate, 2, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN);
  }
  TGate gate;

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    if (fWhere == TStopIn::read) gate.Pass();
    std::fill(out, out + frames * 2, fValue);
    return frames;
  }
  bool DoSeek(int64_t&) override {
    if (fWhere == TStopIn::seek) gate.Pass();
    return true;
  }
  int64_t DoLength() override {
    if (fWhere == TStopIn::length) gate.Pass();
    return 1 << 30;
  }
  int64_t DoPosition(int64_t position) override {
    if (fWhere == TStopIn::position && !audio::OnMixingThread()) gate.Pass();
    return position;
  }
  const char* DoGetTags(DWORD kind) override {
    if (fWhere == TStopIn::tags) gate.Pass();
    return kind == BASS_TAG_META ? "StreamTitle='On air';" : nullptr;
  }

 private:
  const float fValue;
  const TStopIn fWhere;
};

std::shared_ptr<TStoppingChannel> MakeStopping(float value, TStopIn where, HSTREAM& handle) {
  auto ch = std::make_shared<TStoppingChannel>(value, where);
  handle = audio::RegisterChannel(ch);
  return ch;
}

// Pulls one period of the channel on a thread of its own inside a mixing scope, as a device
// callback does; false when it did not come back within a generous bound. first gets the left
// channel's first sample, bytes (when given) what the pull returned.
bool PullReturns(HSTREAM mixer, float& first, DWORD* bytes = nullptr) {
  std::atomic<bool> done{false};
  std::vector<float> block(size_t(kPeriod) * 2, -1.0f);
  DWORD got = 0;
  std::thread pull([&] {
    audio::TMixingScope period;
    got = BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
    done = true;
  });
  for (int i = 0; i < 10000 && !done.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
  const bool returned = done.load();
  if (!returned) {
    pull.detach();  // the failure is reported; the process ends with the test binary
    return false;
  }
  pull.join();
  first = block[0];
  if (bytes) *bytes = got;
  return true;
}

struct TStopCase {
  const char* name;
  TStopIn where;
  std::function<void(HSTREAM)> call;
};

class ControlCallStopped : public ::testing::TestWithParam<TStopCase> {};

TEST_P(ControlCallStopped, ThePullReturnsWithTheSourceSilentAndTheMissCounted) {
  const TStopCase& c = GetParam();
  const HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  HSTREAM stoppingHandle = 0, steadyHandle = 0;
  auto stopping = MakeStopping(0.5f, c.where, stoppingHandle);
  MakeStopping(0.25f, TStopIn::read, steadyHandle);  // never armed
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stoppingHandle, 0));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, steadyHandle, 0));
  float first = 0;
  ASSERT_TRUE(PullReturns(mixer, first));
  EXPECT_FLOAT_EQ(first, 0.75f);

  const uint64_t missesBefore = stopping->Misses();
  stopping->gate.Arm();
  std::thread control([&] { c.call(stoppingHandle); });
  ASSERT_TRUE(stopping->gate.WaitInside(10)) << c.name << ": the control call never reached the stand-in";
  const bool returned = PullReturns(mixer, first);
  EXPECT_TRUE(returned) << c.name << ": the pull waited for the stopped control call";
  if (returned) {
    EXPECT_FLOAT_EQ(first, 0.25f) << c.name << ": the stopped source should be silent for the period";
  }
  EXPECT_GT(stopping->Misses(), missesBefore) << c.name << ": the miss was not counted";
  stopping->gate.Release();
  control.join();

  ASSERT_TRUE(PullReturns(mixer, first));
  EXPECT_FLOAT_EQ(first, 0.75f) << c.name << ": the source should play on once the call is done";
  for (HSTREAM h : {stoppingHandle, steadyHandle, mixer}) BASS_StreamFree(h);
  audio::WaitForDeliveredSyncs();
  audio::CollectEndedSources();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ControlCallStopped,
    ::testing::Values(TStopCase{"Position", TStopIn::position,
                                [](HSTREAM h) { BASS_ChannelGetPosition(h, BASS_POS_BYTE); }},
                      TStopCase{"Length", TStopIn::length, [](HSTREAM h) { BASS_ChannelGetLength(h, BASS_POS_BYTE); }},
                      TStopCase{"GetTags", TStopIn::tags, [](HSTREAM h) { BASS_ChannelGetTags(h, BASS_TAG_META); }},
                      TStopCase{"SetPosition", TStopIn::seek,
                                [](HSTREAM h) { BASS_ChannelSetPosition(h, QWORD(kRate) * 8, BASS_POS_BYTE); }}),
    [](const ::testing::TestParamInfo<TStopCase>& info) { return std::string(info.param.name); });

// A buffered source over a stream whose next read stalls (the worker holds the decoder's lock all
// the while): tag queries come from the copy the worker made, the pull plays on from the ring and,
// once the ring is empty, plays silence, logged once.
TEST(BufferedSourceTags, ATagQueryNeverWaitsForAStalledRead) {
  test::TLogEntries log;
  HSTREAM inner = 0;
  auto stream = MakeStopping(0.5f, TStopIn::read, inner);
  const HSTREAM buffered = BufferedStreamCreate(inner, 1000);
  ASSERT_NE(buffered, 0u);
  ASSERT_TRUE(BufferedStreamPrebuffer(buffered, DWORD(kRate / 4 * 8), 10000));
  const HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, buffered, 0));

  // The worker reads again once the pulls made room in the ring; that read stalls.
  stream->gate.Arm();
  std::vector<float> block(size_t(kPeriod) * 2);
  for (int i = 0; i < 20; ++i) BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
  ASSERT_TRUE(stream->gate.WaitInside(10)) << "the read-ahead worker never read the stream again";
  std::atomic<bool> answered{false};
  std::string title;
  std::thread control([&] {
    const char* tags = BASS_ChannelGetTags(buffered, BASS_TAG_META);
    title = tags ? tags : "";
    BASS_ChannelGetLength(buffered, BASS_POS_BYTE);
    BASS_ChannelGetPosition(buffered, BASS_POS_BYTE);
    answered = true;
  });
  for (int i = 0; i < 10000 && !answered.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(answered.load()) << "the tag query waited for the stalled read";
  float first = 0;
  EXPECT_TRUE(PullReturns(mixer, first)) << "the pull waited while the stream's read stalled";
  EXPECT_FLOAT_EQ(first, 0.5f) << "the pull should play what the ring holds";
  for (int i = 0; i < 150; ++i) BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
  EXPECT_EQ(block[0], 0.0f) << "a source whose read stalls plays silence once its ring is empty";
  audio::CollectEndedSources();
  int reports = 0;
  for (const auto& [category, text] : log.WaitFor(1))
    if (text.find("ran out of data read ahead") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 1) << "the stalled source should be reported once";
  stream->gate.Release();
  control.join();
  EXPECT_EQ(title, "StreamTitle='On air';");
  BASS_StreamFree(mixer);
  BASS_StreamFree(buffered);
  audio::WaitForDeliveredSyncs();
  audio::CollectEndedSources();
}

// While one stream's read stalls, the other buffered sources are still read ahead: a mixer of a
// healthy buffered source pulled for seconds of audio finds it refilled every time.
TEST(BufferedSourceTags, AStalledReadHoldsUpItsOwnSourceOnly) {
  HSTREAM stalledInner = 0, healthyInner = 0;
  auto stalled = MakeStopping(0.5f, TStopIn::read, stalledInner);
  MakeStopping(0.25f, TStopIn::position, healthyInner);  // never armed
  const HSTREAM stalledBuffered = BufferedStreamCreate(stalledInner, 500);
  const HSTREAM healthy = BufferedStreamCreate(healthyInner, 500);
  ASSERT_NE(stalledBuffered, 0u);
  ASSERT_NE(healthy, 0u);
  ASSERT_TRUE(BufferedStreamPrebuffer(stalledBuffered, DWORD(kRate / 10 * 8), 10000));
  const HSTREAM stalledMixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  const HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(stalledMixer, stalledBuffered, 0));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, healthy, 0));

  stalled->gate.Arm();
  std::vector<float> block(size_t(kPeriod) * 2);
  for (int i = 0; i < 20; ++i) BASS_ChannelGetData(stalledMixer, block.data(), DWORD(block.size() * 4));
  ASSERT_TRUE(stalled->gate.WaitInside(10)) << "the read-ahead never read the stalling stream again";

  QWORD framesBefore = 0;
  BufferedStreamGetUnderruns(healthy, &framesBefore, nullptr);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(BufferedStreamPrebuffer(healthy, DWORD(kRate / 5 * 8), 10000))
        << "the healthy source was not read ahead while the other stream's read stalled";
    for (int i = 0; i < 20; ++i) BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
    EXPECT_FLOAT_EQ(block[0], 0.25f);
  }
  QWORD framesAfter = 0;
  BufferedStreamGetUnderruns(healthy, &framesAfter, nullptr);
  EXPECT_EQ(framesAfter, framesBefore);
  stalled->gate.Release();
  for (HSTREAM h : {mixer, stalledMixer, healthy, stalledBuffered}) BASS_StreamFree(h);
  audio::WaitForDeliveredSyncs();
  audio::CollectEndedSources();
}

// A pull on a device thread that finds the handle entry of what it pulls taken (by a lookup on a
// control thread, preempted in the middle of its copy) does not spin for it: it plays nothing for
// that period, counts the miss and finds the channel at the next.
TEST(HandleLookup, ATakenEntryLeavesThePeriodSilentAndTheNextPlays) {
  const HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  HSTREAM source = 0;
  MakeStopping(0.5f, TStopIn::read, source);  // never armed
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
  const DWORD periodBytes = DWORD(kPeriod * 2 * 4);
  const uint64_t missedBefore = audio::MissedPeriods();
  float first = 0;
  DWORD bytes = 0;
  audio::HoldChannelEntry(mixer, true);
  const bool returned = PullReturns(mixer, first, &bytes);
  audio::HoldChannelEntry(mixer, false);
  ASSERT_TRUE(returned) << "the pull spun on the taken entry";
  EXPECT_EQ(bytes, 0u) << "nothing should come while the entry is taken";
  EXPECT_EQ(audio::MissedPeriods(), missedBefore + 1);
  ASSERT_TRUE(PullReturns(mixer, first, &bytes));
  EXPECT_EQ(bytes, periodBytes);
  EXPECT_FLOAT_EQ(first, 0.5f);
  BASS_StreamFree(source);
  BASS_StreamFree(mixer);
  audio::WaitForDeliveredSyncs();
  audio::CollectEndedSources();
}

// A decoding channel counting its frames (left = right = frame / 2^20), whose read runs a hook once
// it filled the block.
class TCountingChannel final : public audio::TChannel {
 public:
  TCountingChannel() { SetFormat(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, BASS_CTYPE_UNKNOWN); }
  static float Value(int64_t frame) { return float(frame) / float(1 << 20); }
  std::function<void()> afterRead;

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    for (int64_t f = 0; f < frames; ++f) out[2 * f] = out[2 * f + 1] = Value(fNext + f);
    fNext += frames;
    if (afterRead) std::exchange(afterRead, nullptr)();
    return frames;
  }
  bool DoSeek(int64_t&) override { return false; }

 private:
  int64_t fNext = 0;
};

// A split pulled on a device thread fetches its source and finds the shared buffer taken by another
// thread before it can copy in: the pull returns at once with nothing (a miss of the split), and the
// frames it fetched come at the next pull, none lost.
TEST(SplitStreams, APullNeverWaitsToCopyInAndLosesNoFrame) {
  auto counting = std::make_shared<TCountingChannel>();
  const HSTREAM source = audio::RegisterChannel(counting);
  const HSTREAM split = BASS_Split_StreamCreate(source, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, nullptr);
  ASSERT_NE(split, 0u);
  auto channel = audio::FindChannel(split);
  auto* splitStream = dynamic_cast<audio::TSplitStream*>(channel.get());
  ASSERT_NE(splitStream, nullptr);
  std::mutex& bufferLock = splitStream->Source().fBufferLock;

  TGate taken;  // the holder says it holds the buffer, and holds it until let go
  std::thread holder;
  counting->afterRead = [&] {
    holder = std::thread([&] {
      std::lock_guard hold(bufferLock);
      taken.Pass();
    });
    taken.WaitInside(10);
  };
  taken.Arm();
  const uint64_t missesBefore = splitStream->Misses();
  float first = -1;
  DWORD bytes = 0;
  const bool returned = PullReturns(split, first, &bytes);
  taken.Release();
  ASSERT_TRUE(returned) << "the pull waited for the buffer to copy in";
  holder.join();
  EXPECT_EQ(bytes, 0u);
  EXPECT_GT(splitStream->Misses(), missesBefore);

  for (int64_t period = 0; period < 3; ++period) {
    ASSERT_TRUE(PullReturns(split, first, &bytes));
    EXPECT_EQ(bytes, DWORD(kPeriod * 2 * 4));
    EXPECT_EQ(first, TCountingChannel::Value(period * kPeriod)) << "period " << period << " lost or repeated frames";
  }
  channel.reset();
  BASS_StreamFree(split);
  BASS_StreamFree(source);
  audio::WaitForDeliveredSyncs();
  audio::CollectEndedSources();
}

// Whether done turns true within a generous bound.
bool Until(const std::function<bool()>& done) {
  for (int i = 0; i < 30000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return done();
}

// What the JACK client's process callback saw of each period: the first sample, whether the pull
// slept inside (a voluntary context switch: a wait on a lock or in the kernel) and whether it came
// short.
struct TJackPeriods {
  static constexpr size_t kKept = 1 << 14;
  HSTREAM mixer = 0;
  std::atomic<uint64_t> started{0};
  std::atomic<uint64_t> slept{0};
  std::atomic<uint64_t> shortPulls{0};
  std::vector<std::atomic<float>> first = std::vector<std::atomic<float>>(kKept);

  static long Switches() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_nvcsw;
  }
  static void Render(float* out, int64_t frames, void* user) {
    auto* self = static_cast<TJackPeriods*>(user);
    const uint64_t period = self->started.fetch_add(1, std::memory_order_acq_rel);
    const long before = Switches();
    const DWORD want = DWORD(frames * 2 * 4);
    if (BASS_ChannelGetData(self->mixer, out, want) != want) self->shortPulls.fetch_add(1);
    if (Switches() != before) self->slept.fetch_add(1);
    self->first[period % kKept].store(out[0], std::memory_order_relaxed);
  }
};

// Volume commands from four threads at full speed while 64 sources play on a JACK client of the
// dummy server: no pull sleeps, misses a source (the commands take no lock the pull takes) or
// allocates, and once the commands stop, the last level set is in the first period that starts
// after it.
TEST(VolumeCommands, ReachTheJackMixWithoutALockFromManyThreads) {
  constexpr int kSources = 64;
  test::TempDir dir;
  test::TJackServer jack;
  const std::string server = "tarvok-volume-" + std::to_string(getpid());
  ASSERT_TRUE(jack.Start(server, {"-r", "48000", "-p", "256"}, (dir / "jackd.log").string())) << jack.Error();
  TJackPeriods periods;
  periods.mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  std::vector<HSTREAM> sources(kSources);
  for (HSTREAM& h : sources) {
    MakeStopping(1.0f / kSources, TStopIn::read, h);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(periods.mixer, h, 0));
  }
  auto stream = audio::OpenJack(server, "tarvokvolume", 2, 0, false,
                                audio::TStreamCallbacks{&TJackPeriods::Render, nullptr, &periods});
  ASSERT_NE(stream, nullptr) << BASS_ErrorGetCode();
  const uint64_t missedBefore = audio::MissedPeriods();
  test::SetAllocationWatch(&audio::OnMixingThread);
  {
    test::TAllocationGuard guard;
    ASSERT_TRUE(stream->Start());
    std::atomic<bool> stop{false};
    std::vector<std::thread> setters;
    for (int t = 0; t < 4; ++t)
      setters.emplace_back([&, t] {
        std::mt19937 dice{unsigned(t)};
        while (!stop.load(std::memory_order_relaxed)) {
          const HSTREAM h = sources[dice() % kSources];
          if (dice() % 4 == 0)
            BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, float(dice() % 100) / 100.0f, 5);
          else
            BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, float(dice() % 100) / 100.0f);
        }
      });
    const bool ran = Until([&] { return periods.started.load() >= 300; });
    stop = true;
    for (auto& t : setters) t.join();
    ASSERT_TRUE(ran) << "the JACK client ran " << periods.started.load() << " periods, not 300";
    EXPECT_EQ(guard.Count(), 0) << guard.Report();
  }
  EXPECT_EQ(audio::MissedPeriods(), missedBefore) << "a pull found a source's lock taken by a volume command";
  // ThreadSanitizer wraps every lock call, try_lock too, in locks of its own runtime, which may
  // sleep; there the misses counted above are the check.
#if !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(periods.slept.load(), 0u) << "a pull slept while the volume changed";
#endif
  EXPECT_EQ(periods.shortPulls.load(), 0u);

  for (HSTREAM h : sources) BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f);
  const uint64_t next = periods.started.load();  // the first period that starts after the last set
  ASSERT_TRUE(Until([&] { return periods.started.load() > next + 1; }));
  EXPECT_NEAR(periods.first[next % TJackPeriods::kKept].load(), 0.5f, 1e-5f)
      << "the last level set should be in the next period";
  stream.reset();
  for (HSTREAM h : sources) BASS_StreamFree(h);
  BASS_StreamFree(periods.mixer);
  audio::WaitForDeliveredSyncs();
  audio::CollectEndedSources();
}

}  // namespace
}  // namespace tarvok
