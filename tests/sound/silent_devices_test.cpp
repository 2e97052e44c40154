// Tests of the silent mixer and its pull thread, the silent input, and the logical input over a
// physical input's access.
#include "sound/silent_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/bass_tools.h"
#include "classes/test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using test::TLogCapture;
using test::TTestInstance;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A 44.1 kHz 16-bit stereo WAV of iFrames frames of a quiet square wave.
void WriteWav(const std::filesystem::path& iPath, uint32_t iFrames) {
  // Binary mode keeps the stream from translating bytes. The two helpers write integers in the
  // host's byte order, which matches the little-endian WAV format only on a little-endian machine.
  std::ofstream out(iPath, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // A frame is two channels of two bytes, so 5 * 44100 frames give 882000 bytes of sample data.
  const uint32_t bytes = iFrames * 4;
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk with its
  // header and 8 for the data header make 36, plus the samples.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  for (uint32_t f = 0; f < iFrames; ++f) {
    // The sign flips every 50 frames, so one period is 100 frames, or 441 Hz at this rate.
    const int16_t v = (f / 50) % 2 ? 1000 : -1000;
    for (int c = 0; c < 2; ++c) out.write(reinterpret_cast<const char*>(&v), 2);
  }
}

// An offline silent mixer whose clock the test moves.
struct TOfflineMixer {
  TRef<TTestInstance> Instance = MakeRef<TTestInstance>();
  std::atomic<int64_t> NowNs{0};
  // The clock callback captures this object's address, so the struct must stay where it was built.
  // The mixer is declared last because its initializer uses Instance, and its clock reads NowNs;
  // members are initialized in declaration order.
  TRef<TBassNoAudioMixer> Mixer =
      MakeRef<TBassNoAudioMixer>(Instance, 500, [this] { return std::chrono::nanoseconds(NowNs.load()); });
  void Advance(std::chrono::milliseconds iStep) { NowNs += std::chrono::nanoseconds(iStep).count(); }
};

// Stores the raw tick count of the steady clock; the test that reads it must rebuild a time_point
// with the clock's own duration type. The target is atomic because the callback runs on another
// thread than the waiting test.
void RecordTime(HSYNC, DWORD, DWORD, void* user) {
  auto* at = static_cast<std::atomic<int64_t>*>(user);
  at->store(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(NoAudioMixer, ASourceOnItEndsItsLengthOfClockTimeLater) {
  test::TempDir dir;
  WriteWav(dir / "five.wav", 5 * 44100);
  TOfflineMixer offline;
  const DWORD mixer = offline.Mixer->AcquireDevice(0);
  // Moves the clock to 700 ms before the source joins, so the test would notice an end counted
  // from the mixer's start instead of from the moment of joining.
  for (int i = 0; i < 7; ++i) {
    offline.Advance(100ms);
    offline.Mixer->Pass();
  }
  const HSTREAM source = BASS_StreamCreateFile(false, (dir / "five.wav").c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(source, 0u);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
  struct TEnd {
    TOfflineMixer* Offline;
    int64_t At = -1;
  } end{&offline};
  // A mixtime sync fires while the mixer is decoding the end of the source, which here is inside
  // Pass(). The callback therefore reads the clock value of the very pass that reached the end.
  BASS_Mixer_ChannelSetSync(
      source, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0,
      [](HSYNC, DWORD, DWORD, void* user) {
        auto* e = static_cast<TEnd*>(user);
        e->At = e->Offline->NowNs.load();
      },
      &end);
  const int64_t added = offline.NowNs.load();
  // Steps of 10 ms keep the measuring error well inside the 50 ms tolerance. The limit of 10 s of
  // simulated time stops the loop if the end never comes; At then stays -1 and the expectation
  // below fails.
  while (end.At < 0 && offline.NowNs.load() - added < 10'000'000'000) {
    offline.Advance(10ms);
    offline.Mixer->Pass();
  }
  EXPECT_NEAR((end.At - added) / 1e9, 5.0, 0.05);
  BASS_StreamFree(source);
}

TEST(NoAudioMixer, CatchesUpAfterAStallByOneBufferPerPass) {
  TOfflineMixer offline;
  // 500 ms of stereo float at 44100 Hz: 22050 frames of 8 bytes.
  EXPECT_EQ(offline.Mixer->BufferBytes(), 176400);
  for (int i = 0; i < 5; ++i) {
    offline.Advance(100ms);
    EXPECT_EQ(offline.Mixer->Pass(), 35280) << "100 ms of stereo float";
  }
  // 2100 ms is worth 740880 bytes. A pass yields at most one buffer of 176400, so four full passes
  // take 705600 and a fifth takes the remaining 35280.
  offline.Advance(2100ms);  // a stall of 2 s on top of the normal interval
  std::vector<int64_t> passes;
  for (int64_t bytes; (bytes = offline.Mixer->Pass()) > 0;) passes.push_back(bytes);
  EXPECT_EQ(passes, (std::vector<int64_t>{176400, 176400, 176400, 176400, 35280}));
  EXPECT_EQ(offline.Mixer->Pass(), 0) << "never ahead of the clock";
}

// The thread of the mixer, found by its name among the process's threads; 0 when none.
pid_t PullThread() {
  // Linux cuts a thread's name to 15 characters, hence the shortened text. The match is on the
  // prefix because comm ends in a newline. The first match wins, so the result is only clear while
  // a single such thread is alive.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    if (test::ReadFile(task.path() / "comm").rfind("NoAudioPullThre", 0) == 0) return std::stoi(task.path().filename());
  return 0;
}

TEST(NoAudioMixer, ItsThreadKeepsRealTimeAtTheRealTimePriorityItMayHave) {
  test::TempDir dir;
  WriteWav(dir / "one.wav", 44100);
  auto instance = MakeRef<TTestInstance>();
  auto mixer = MakeRef<TBassNoAudioMixer>(instance, 500, 100);
  const HSTREAM source = BASS_StreamCreateFile(false, (dir / "one.wav").c_str(), 0, 0, BASS_STREAM_DECODE);
  std::atomic<int64_t> endedAt{-1};
  const auto added = std::chrono::steady_clock::now();
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer->AcquireDevice(0), source, 0));
  ASSERT_NE(BASS_Mixer_ChannelSetSync(source, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &RecordTime, &endedAt), 0u);
  ASSERT_TRUE(test::WaitFor([&] { return endedAt.load() >= 0; }));
  // Turns the ticks stored by RecordTime back into a time_point of the same clock.
  const auto took = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(endedAt.load())) - added;
  // The source joins up to one interval behind the clock; it can never end early by more.
  EXPECT_GE(took, 850ms);
  const pid_t thread = PullThread();
  ASSERT_NE(thread, 0);
  rlimit limit{};
  getrlimit(RLIMIT_RTPRIO, &limit);
  // A soft limit of 0 forbids real-time scheduling to an unprivileged process, so the expected
  // class depends on the machine the test runs on.
  EXPECT_EQ(sched_getscheduler(thread), limit.rlim_cur > 0 ? SCHED_FIFO : SCHED_OTHER);
  mixer = nullptr;
  BASS_StreamFree(source);
}

TEST(NoAudioMixer, ThePullThreadRunsFifoWhenTheLimitAllowsIt) {
  rlimit before{};
  getrlimit(RLIMIT_RTPRIO, &before);
  // The soft limit becomes 10 while a higher hard limit is kept. Raising a hard limit below 10
  // needs privileges; where they are missing, setrlimit fails and the test is skipped.
  rlimit allowed{10, std::max<rlim_t>(before.rlim_max, 10)};
  if (setrlimit(RLIMIT_RTPRIO, &allowed) != 0) GTEST_SKIP() << "RLIMIT_RTPRIO cannot be raised here";
  auto instance = MakeRef<TTestInstance>();
  {
    // The limit must be raised before this point, since the thread gets its scheduling class while
    // the mixer is being made. The inner scope drops the mixer before the old limit is restored.
    auto mixer = MakeRef<TBassNoAudioMixer>(instance, 500, 100);
    // Its maker set its class as it made it: no pass of it ever ran at normal priority.
    ASSERT_NE(PullThread(), 0);
    ASSERT_EQ(sched_getscheduler(PullThread()), SCHED_FIFO) << "not a device thread when its maker returned";
    sched_param param{};
    sched_getparam(PullThread(), &param);
    EXPECT_EQ(param.sched_priority, 10) << "no higher than the limit";
  }
  setrlimit(RLIMIT_RTPRIO, &before);
}

// ---- inputs ----------------------------------------------------------------------------------------

TBassRecordDeviceSetup SilentSetup(const TRef<IAudioDeviceAccess>& iAccess) {
  TBassRecordDeviceSetup setup;
  setup.Parent = iAccess;
  setup.DeviceClass = "NOAUDIO";
  setup.ID = "NOAUDIO";
  setup.DisplayName = "No audio input";
  return setup;
}

TEST(NoRecordDevice, ASecondOfAClientStreamIsSilence) {
  auto instance = MakeRef<TTestInstance>();
  auto access = MakeRef<TBassNoRecordDeviceAccess>(instance, 44100);
  auto input = MakeRef<TBassNoRecordDevice>(instance, SilentSetup(TRef<IAudioDeviceAccess>(access.Get())));
  const HSTREAM stream = input->CreateClientStream(0);
  // Filled with 1.0 so that the zeros counted below must have been written by the stream and are
  // not left over from the vector.
  std::vector<float> samples(2 * 44100, 1.0f);
  // One second of stereo float: 44100 frames of 8 bytes, which is 88200 samples.
  EXPECT_EQ(BASS_ChannelGetData(stream, samples.data(), 44100 * 8), 44100u * 8);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.0f), 2 * 44100);
  EXPECT_EQ(input->GetSamplerate(), 44100);
  EXPECT_EQ(input->GetSampleFormat(), sfFloat);
  TLevelArray levels;
  ASSERT_TRUE(input->GetLevels(levels));
  EXPECT_EQ(levels, (TLevelArray{0, 0}));
  ASSERT_TRUE(access->GetLevelInfo(0)->GetLevels(levels));
  EXPECT_EQ(levels, (TLevelArray{0, 0}));
  input->FreeClientStream(stream);
}

TEST(NoRecordDevice, AStreamTheLibraryRefusesIsAnError) {
  auto instance = MakeRef<TTestInstance>();
  EXPECT_THAT([&] { MakeRef<TBassNoRecordDeviceAccess>(instance, 0); },
              ::testing::ThrowsMessage<EBassAudio>(
                  ::testing::StrEq("BASS_StreamCreate: illegal sample rate (BASS error 25)")));
  EXPECT_THROW(MakeRef<TBassNoAudioMixer>(instance, 500, 100)->AcquireDevice(1), EBassAudio) << "sub-device 0 only";
}

// A physical input of iChans channels whose channel c always carries the value c + 1.
class TCountingInput : public TInterfacedObject, public virtual IAudioDeviceAccess, public virtual ILevelInfo {
 public:
  explicit TCountingInput(DWORD iChans) : fChans(iChans) {}
  ~TCountingInput() override {
    if (fStream) BASS_StreamFree(fStream);
  }
  // A refused open throws before the counter moves, so Acquired counts successful opens only. The
  // stream is made once and reused by later acquisitions; ReleaseDevice merely counts, and the
  // destructor frees the stream.
  DWORD AcquireDevice(int) override {
    if (FailOpen) throw EBassAudio("BASS_RecordInit(0): illegal device number (BASS error 23)");
    ++Acquired;
    if (!fStream) fStream = BASS_StreamCreate(48000, fChans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &Proc, this);
    return fStream;
  }
  void ReleaseDevice(int) override { ++Released; }
  TRef<ILevelInfo> GetLevelInfo(int) override { return TRef<ILevelInfo>(this); }
  int32_t GetLevelChannelCount() override { return int32_t(fChans); }
  bool GetLevels(TLevelArray& oLevels) override {
    oLevels.clear();
    for (DWORD c = 0; c < fChans; ++c) oLevels.push_back(0.1f * float(c + 1));
    return true;
  }
  bool Open() const { return Acquired > Released; }
  int Acquired = 0, Released = 0;
  bool FailOpen = false;

 private:
  static DWORD Proc(HSTREAM, void* buffer, DWORD length, void* user) {
    const DWORD chans = static_cast<TCountingInput*>(user)->fChans;
    auto* out = static_cast<float*>(buffer);
    // With four channels the samples run 1, 2, 3, 4, 1, 2 and so on. The pattern restarts at
    // channel 0 in each call, which holds as long as whole frames are requested. No end flag is
    // returned, so the input never runs out.
    for (DWORD i = 0; i < length / 4; ++i) out[i] = float(i % chans + 1);
    return length;
  }
  DWORD fChans;
  HSTREAM fStream = 0;
};

TEST(BassRecordDevice, ClientStreamsCarryTheDevicesChannels) {
  struct Case {
    DWORD ParentChans;
    int Offset, Count;
    std::vector<float> Frame;
    TLevelArray Levels;
  };
  // Offsets count from zero: offset 2 with count 2 of four channels picks the third and fourth,
  // which carry 3 and 4 and have levels 0.3 and 0.4. The cases cover a pair, the whole input and a
  // single channel.
  const Case cases[] = {
      {4, 2, 2, {3, 4}, {0.3f, 0.4f}},
      {2, 0, 2, {1, 2}, {0.1f, 0.2f}},
      {4, 0, 4, {1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {4, 1, 1, {2}, {0.2f}},
  };
  auto instance = MakeRef<TTestInstance>();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Offset << "+" << c.Count << " of " << c.ParentChans);
    auto access = MakeRef<TCountingInput>(c.ParentChans);
    TBassRecordDeviceSetup setup = SilentSetup(TRef<IAudioDeviceAccess>(access.Get()));
    setup.ChannelOffset = c.Offset;
    setup.ChannelCount = c.Count;
    auto input = MakeRef<TBassRecordDevice>(instance, setup);
    const HSTREAM stream = input->CreateClientStream(0);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
    EXPECT_EQ(info.chans, DWORD(c.Count));
    std::vector<float> frames(c.Frame.size() * 100);
    ASSERT_EQ(BASS_ChannelGetData(stream, frames.data(), DWORD(frames.size() * 4)), frames.size() * 4);
    // Compares the last of the 100 frames, so a channel mapping that drifted during the read would
    // show.
    EXPECT_EQ(std::vector<float>(frames.end() - c.Count, frames.end()), c.Frame);
    TLevelArray levels;
    ASSERT_TRUE(input->GetLevels(levels));
    EXPECT_EQ(levels, c.Levels);
    EXPECT_EQ(input->GetSamplerate(), 48000);
    input->FreeClientStream(stream);
  }
}

TEST(BassRecordDevice, TheInputIsOpenFromTheFirstClientToTheLast) {
  TLogCapture log;
  auto instance = MakeRef<TTestInstance>();
  auto access = MakeRef<TCountingInput>(2);
  auto input = MakeRef<TBassRecordDevice>(instance, SilentSetup(TRef<IAudioDeviceAccess>(access.Get())));
  EXPECT_THAT([&] { input->GetSamplerate(); }, ::testing::ThrowsMessage<EBassAudio>(::testing::StrEq("Device is not open")));
  TLevelArray levels;
  // While closed, asking for levels reports false, whereas asking for the sample rate throws.
  EXPECT_FALSE(input->GetLevels(levels));
  EXPECT_EQ(input->GetChannelCount(), 2) << "known while closed";

  const HSTREAM first = input->CreateClientStream(0);
  const HSTREAM second = input->CreateClientStream(0);
  // The second client shares the acquisition made for the first.
  EXPECT_EQ(access->Acquired, 1);
  input->FreeClientStream(first);
  EXPECT_TRUE(access->Open());
  // The refusal must leave the count alone: if this call were counted, the input would be closed
  // under the second client.
  input->FreeClientStream(first);  // given back twice: refused
  input->FreeClientStream(second);
  EXPECT_FALSE(access->Open());
  EXPECT_EQ(access->Released, 1);
  input->Release();  // without an acquisition: refused
  EXPECT_EQ(access->Released, 1);
  EXPECT_EQ(input->GetUseCount(), 0);
  EXPECT_THROW(input->GetSampleFormat(), EBassAudio);
  // ElementsAre also fixes the number and order of entries, so the regular opens and closes must
  // log nothing.
  EXPECT_THAT(log.Entries(), ElementsAre(::testing::Pair(lcWarning, "Input NOAUDIO was handed back a stream it does not know"),
                                         ::testing::Pair(lcWarning, "Input NOAUDIO released more often than acquired")));
}

TEST(BassRecordDevice, AFailedClientStreamLeavesTheInputClosed) {
  auto instance = MakeRef<TTestInstance>();
  auto access = MakeRef<TCountingInput>(4);
  TBassRecordDeviceSetup setup = SilentSetup(TRef<IAudioDeviceAccess>(access.Get()));
  setup.ChannelOffset = 3;  // channels 4 and 5 of a four-channel input
  auto input = MakeRef<TBassRecordDevice>(instance, setup);
  // The split fails after the parent has been acquired, so the failed call has to give that
  // acquisition back; the two expectations below check this.
  EXPECT_THAT([&] { input->CreateClientStream(0); },
              ::testing::ThrowsMessage<EBassAudio>(
                  ::testing::StrEq("BASS_Split_StreamCreate: an illegal parameter was specified (BASS error 20)")));
  EXPECT_FALSE(access->Open());
  EXPECT_EQ(input->GetUseCount(), 0);

  access->FailOpen = true;
  EXPECT_THROW(input->CreateClientStream(0), EBassAudio);
  EXPECT_EQ(input->GetUseCount(), 0);
  // Still 1 from the first attempt, because the refused open threw before it was counted.
  EXPECT_EQ(access->Acquired, 1);

  setup.ChannelOffset = 0;
  setup.ChannelCount = 3;
  // Regions must divide the channels evenly, and 3 channels over 2 regions leave one over. The
  // constructor itself is expected to throw, before any client stream is asked for.
  setup.RegionCount = 2;
  EXPECT_THROW(MakeRef<TBassRecordDevice>(instance, setup), EBassAudio) << "3 channels make no 2 regions";
}

}  // namespace
}  // namespace tarvok
