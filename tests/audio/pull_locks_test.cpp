// The pull never waits on a lock a control thread holds: a control call stopped inside a playing
// source leaves the mixer's pull returning with that source silent and the miss counted, a tag query
// on a buffered source never waits for its decoder, and volume changes reach the mix without a lock.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/buffered_source.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "mixer_fixtures.h"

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

// Pulls one period of the mixer on a thread of its own, as a device callback does; false when it
// did not come back within a generous bound. out gets the left channel's first sample.
bool PullReturns(HSTREAM mixer, float& first) {
  std::atomic<bool> done{false};
  std::vector<float> block(size_t(kPeriod) * 2, -1.0f);
  std::thread pull([&] {
    BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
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

// Volume commands from four threads at full speed while 64 sources play: no pull ever misses a
// source (the commands take no lock the pull takes), and once the commands stop, the last level
// set is in the very next period.
TEST(VolumeCommands, ReachTheMixWithoutALockFromManyThreads) {
  constexpr int kSources = 64;
  const HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  std::vector<HSTREAM> sources(kSources);
  std::vector<std::shared_ptr<TStoppingChannel>> kept;
  for (HSTREAM& h : sources) {
    kept.push_back(MakeStopping(1.0f / kSources, TStopIn::read, h));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, h, 0));
  }
  const uint64_t missedBefore = audio::MissedPeriods();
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
  std::vector<float> block(size_t(kPeriod) * 2);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4)), DWORD(block.size() * 4));
  stop = true;
  for (auto& t : setters) t.join();
  EXPECT_EQ(audio::MissedPeriods(), missedBefore) << "a pull found a source's lock taken by a volume command";

  for (HSTREAM h : sources) BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f);
  ASSERT_EQ(BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4)), DWORD(block.size() * 4));
  EXPECT_NEAR(block[0], 0.5f, 1e-5f) << "the last level set should be in the next period";
  for (HSTREAM h : sources) BASS_StreamFree(h);
  BASS_StreamFree(mixer);
  audio::WaitForDeliveredSyncs();
  audio::CollectEndedSources();
}

}  // namespace
}  // namespace tarvok
