// Tests of live stream data and its sources without a network: what GetData hands out, the data
// timeout, the provider of an input, and stream-data sources rendered offline (silent until started,
// the delay, a pause that shifts nothing, the timeout ending the item) with the builders' refusals.
#include "sound/stream_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "device_fixtures.h"
#include "live_fixtures.h"
#include "sound/mixing_outputs.h"
#include "sound/stream_data_source.h"
#include "source_fixtures.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::Frames;
using test::TPushProvider;
using test::Warnings;

// Notifications of one type from one object, counted.
struct TNotificationCount {
  // The handler captures this and the object is held by reference, so a count must stay where it
  // was built and go before the observed object and the dispatcher do. The queue comes first
  // because AddObserver needs its handle.
  TNotificationCount(IMessageDispatcher& iDispatcher, IObservable& iObject, std::string iType)
      : Dispatcher(iDispatcher), Object(iObject) {
    Handle = Dispatcher.CreateQueue(
        [this, type = std::move(iType)](const TRef<IBaseMessage>& m) {
          if (m->GetMessageType() == type) ++Count;
        },
        true);
    Object.AddObserver(Handle);
  }
  // Detaches before deleting the queue, so that the object is not left with the handle of a queue
  // that is gone.
  ~TNotificationCount() {
    Object.RemoveObserver(Handle);
    Dispatcher.DeleteQueue(Handle);
  }
  IMessageDispatcher& Dispatcher;
  IObservable& Object;
  TMessageHandle Handle;
  // Atomic because the test polls it while the dispatcher may be running the handler on another
  // thread.
  std::atomic<int> Count{0};
};

TEST(StreamData, GetDataAlwaysFillsTheBuffer) {
  test::TSourceWorld world;
  auto provider = MakeRef<TPushProvider>(world.Data(), true);
  auto data = MakeRef<TBassStreamData>(world.Data(), TRef<IBassStreamDataProvider>(provider.Get()), 0);
  EXPECT_EQ(data->GetSampleFormat(), sfFloat);
  EXPECT_EQ(data->GetSamplerate(), 44100);
  std::vector<uint8_t> pushed(1000);
  // The values run from 1 to 251 and start over (byte 250 is 251, byte 251 is 1 again). None is
  // zero, so a zero found in the buffer can only be filler.
  for (size_t i = 0; i < pushed.size(); ++i) pushed[i] = uint8_t(i % 251 + 1);
  BASS_StreamPutData(provider->Stream, pushed.data(), DWORD(pushed.size()));
  // 0xAA differs from silence, so a byte that GetData left untouched would show up in the counts
  // of zeros below.
  std::vector<uint8_t> buffer(4096, 0xAA);
  ASSERT_EQ(data->GetData(buffer.data(), 4096), 4096u);
  EXPECT_TRUE(std::equal(pushed.begin(), pushed.end(), buffer.begin())) << "what came goes out unchanged";
  EXPECT_EQ(std::count(buffer.begin() + 1000, buffer.end(), 0), 3096) << "then silence";
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  ASSERT_EQ(data->GetData(buffer.data(), 4096), 4096u);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 4096) << "nothing: all silence";

  auto sixteen = MakeRef<TPushProvider>(world.Data(), false);
  EXPECT_EQ(MakeRef<TBassStreamData>(world.Data(), TRef<IBassStreamDataProvider>(sixteen.Get()), 0)->GetSampleFormat(),
            sf16bit);
  BASS_StreamFree(sixteen->Stream);  // an error from the layer: silence all the same
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  // Built while the provider's stream still exists, so that the failure is met in GetData and not
  // in the constructor.
  auto broken = MakeRef<TBassStreamData>(world.Data(), TRef<IBassStreamDataProvider>(provider.Get()), 0);
  BASS_StreamFree(provider->Stream);
  ASSERT_EQ(broken->GetData(buffer.data(), 4096), 4096u);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 4096);
  // Dropping the last references runs the destructors that give the client streams back. Both
  // objects drew on this provider, hence two; the 16-bit one had a provider of its own.
  data = nullptr;
  broken = nullptr;
  EXPECT_EQ(provider->Freed, 2) << "each stream data gives its client stream back";
}

// One warning and one notification per stall; data between stalls lets the next one report; a stream
// data without a time-out never reports.
TEST(StreamData, AStallReportsItsTimeoutOnce) {
  test::TSourceWorld world;
  auto provider = MakeRef<TPushProvider>(world.Data(), true);
  // The time-out is in seconds: 1 here leads to the warning of about 1000 milliseconds checked at
  // the end. The 0 of the next object means no time-out.
  auto data = MakeRef<TBassStreamData>(world.Data(), TRef<IBassStreamDataProvider>(provider.Get()), 1);
  auto endless = MakeRef<TBassStreamData>(world.Data(), TRef<IBassStreamDataProvider>(provider.Get()), 0);
  TNotificationCount timeouts(*world.Instance->GetMessageDispatcher(), *data, "STREAMDATA_TIMEOUT");
  TNotificationCount never(*world.Instance->GetMessageDispatcher(), *endless, "STREAMDATA_TIMEOUT");
  std::vector<uint8_t> buffer(4096);
  // Pulls both objects about every 10 ms of real time, as a device would, because the stall is
  // measured by the clock and not by the amount of data asked for.
  auto pull = [&](std::chrono::milliseconds iFor) {
    const auto until = std::chrono::steady_clock::now() + iFor;
    while (std::chrono::steady_clock::now() < until) {
      data->GetData(buffer.data(), DWORD(buffer.size()));
      endless->GetData(buffer.data(), DWORD(buffer.size()));
      std::this_thread::sleep_for(10ms);
    }
  };
  // Two and a half time-outs long, so a report repeated each second would come twice. Even if the
  // second came after this wait, the count of three warnings below would catch it.
  pull(2500ms);
  ASSERT_TRUE(test::WaitFor([&] { return timeouts.Count.load() == 1; }, 2000));
  std::vector<float> second(44100 * 2, 0.25f);
  // Only 4096 bytes of the vector go in, exactly one buffer of pull, so the data is used up at
  // once and the next stall begins.
  BASS_StreamPutData(provider->Stream, second.data(), 4096);
  pull(1500ms);
  ASSERT_TRUE(test::WaitFor([&] { return timeouts.Count.load() == 2; }, 2000)) << "data came between the stalls";
  // No data is pushed here: the reset alone has to let the stall under way report a third time.
  data->ResetTimeout();
  pull(300ms);
  ASSERT_TRUE(test::WaitFor([&] { return timeouts.Count.load() == 3; }, 2000)) << "a new start reports again";
  // Notifications arrive asynchronously, so a count of zero proves something only after the
  // dispatcher has run dry.
  world.Settle();
  EXPECT_EQ(never.Count.load(), 0);
  const std::vector<std::string> warnings = Warnings(world);
  ASSERT_EQ(warnings.size(), 3u);
  int milliseconds = 0;
  // A result of 1 means that the text up to the number matched and the number was read.
  ASSERT_EQ(std::sscanf(warnings[0].c_str(), "push: timeout waiting for data after %d milliseconds", &milliseconds), 1)
      << warnings[0];
  EXPECT_NEAR(milliseconds, 1000, 100);
}

// World comes first because Output is built from its data. Members are destroyed in reverse order,
// so the devices are gone before World finalizes the instance.
struct StreamDataSources : ::testing::Test {
  test::TSourceWorld World;
  TRef<test::TRampInput> Physical = MakeRef<test::TRampInput>();
  TRef<TBassRecordDevice> Input;
  TRef<test::TRenderedOutput> Output = MakeRef<test::TRenderedOutput>(World.Data());
  TRef<TBassMixerPlaybackDevice> Device;

  // Wires both ends: Input reads from the ramp in Physical, and Device mixes into Output, which
  // moves on only when a test renders it.
  void SetUp() override {
    TBassRecordDeviceSetup setup;
    setup.Parent = TRef<IAudioDeviceAccess>(Physical.Get());
    setup.DeviceClass = "TEST";
    setup.ID = "TEST:ramp";
    setup.DisplayName = "Ramp";
    Input = MakeRef<TBassRecordDevice>(World.Data(), setup);
    Device = MakeRef<TBassMixerPlaybackDevice>(
        World.Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Output.Get()), .DeviceClass = "TEST",
                                            .ID = "TEST:out", .DisplayName = "Out", .Summary = "", .SourceBufferMs = 0});
  }
  // The item lasts 60 s, far longer than the tests render, so its end cannot interfere. The delay
  // is in seconds.
  TRef<IAudioSource> Build(double iDelay) {
    TRef<IAudioSource> source =
        Device->BuildRecordDeviceSource(World.Item(60), TRef<IRecordDevice>(Input.Get()), iDelay);
    World.Observe(source.Get());
    return source;
  }
};

TEST_F(StreamDataSources, SilentUntilStartedAndAPauseShiftsNothing) {
  TRef<IAudioSource> source = Build(0);
  EXPECT_EQ(Input->GetUseCount(), 2) << "the provider's acquisition and its one client stream";
  std::vector<float> out = Output->Render(1.0);
  EXPECT_EQ(test::InputFrame(out, Frames(0.5)), -1) << "silent before the start, but flowing";
  source->Start();
  out = Output->Render(1.0);
  const int64_t atStart = test::InputFrame(out, 0);
  // The second rendered before the start used up 44100 input frames, so the first one heard is
  // about that number; one frame of tolerance is left.
  EXPECT_GE(atStart, Frames(1.0) - 1) << "the input went on while the source waited";
  EXPECT_EQ(test::InputFrame(out, Frames(0.5)), atStart + Frames(0.5));
  source->Pause();
  out = Output->Render(2.0);
  EXPECT_EQ(test::InputFrame(out, Frames(1.0)), -1);
  source->Start();
  out = Output->Render(1.0);
  // From atStart, 1 s was played, 2 s passed in the pause and 0.5 s of this block came before the
  // frame: 3.5 s, or 154350 frames.
  EXPECT_EQ(test::InputFrame(out, Frames(0.5)), atStart + Frames(3.5)) << "live: the pause skipped two seconds";
  source = nullptr;
  EXPECT_EQ(Input->GetUseCount(), 0);
  EXPECT_EQ(Physical->Released, 1);
}

TEST_F(StreamDataSources, ADelayIsHeardThatLate) {
  TRef<IAudioSource> source = Build(3.0);
  source->Start();
  const std::vector<float> out = Output->Render(5.0);
  EXPECT_EQ(test::InputFrame(out, Frames(2.9)), -1);
  // Ten frames past the 3 s mark, at output frame 132310, to keep clear of the exact edge where
  // sound sets in.
  const int64_t first = test::InputFrame(out, Frames(3.0) + 10);
  ASSERT_GE(first, 0);
  EXPECT_EQ(test::InputFrame(out, Frames(4.0) + 10), first + Frames(1.0));
  // Nothing was rendered before the start, so the ramp began with it and output frame 132310
  // should carry input frame 10, give or take two.
  EXPECT_NEAR(double(first), double(10), 2.0) << "what came in at the start is heard 3 s later";
}

TEST_F(StreamDataSources, BuildersRefuseWhatTheyCannotPlay) {
  auto foreign = MakeRef<test::TFakeInput>(World.Data(), "OTHER");
  EXPECT_THAT([&] { Device->BuildRecordDeviceSource(nullptr, TRef<IRecordDevice>(foreign.Get()), 0); },
              ::testing::ThrowsMessage<EMessage>(
                  ::testing::StrEq("The record device is not compatible with this output device")));
  EXPECT_EQ(Device->GetUseCount(), 0) << "the mixer made first went again";
  EXPECT_EQ(Input->GetUseCount(), 0);
  // 16-bit inputs give 16-bit stream data.
  auto sixteen = MakeRef<test::TRampInput>(false);
  TBassRecordDeviceSetup setup;
  setup.Parent = TRef<IAudioDeviceAccess>(sixteen.Get());
  setup.DeviceClass = "TEST";
  setup.ID = "TEST:16";
  auto input16 = MakeRef<TBassRecordDevice>(World.Data(), setup);
  auto provider = MakeRef<TBassRecordStreamDataProvider>(World.Data(), TRef<IBassRecordDevice>(input16.Get()), 0);
  EXPECT_EQ(provider->GetClientStream(), provider->GetClientStream()) << "one handle";
  auto data = MakeRef<TBassStreamData>(World.Data(), TRef<IBassStreamDataProvider>(provider.Get()), 10);
  EXPECT_EQ(data->GetSampleFormat(), sf16bit);
  // The stream data and the provider each keep the input in use, so the count reaches zero only
  // when both are gone.
  data = nullptr;
  provider = nullptr;
  EXPECT_EQ(input16->GetUseCount(), 0);
}

// A source whose data stalls past its time-out ends its item.
TEST(StreamDataSource, ATimeoutEndsTheItem) {
  test::TSourceWorld world;
  auto output = MakeRef<test::TRenderedOutput>(world.Data());
  auto device = MakeRef<TBassMixerPlaybackDevice>(
      world.Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(output.Get()), .DeviceClass = "TEST",
                                          .ID = "TEST:out", .DisplayName = "Out", .Summary = "", .SourceBufferMs = 0});
  // Nothing is ever pushed into this provider, so the stall begins with the first pull.
  auto provider = MakeRef<TPushProvider>(world.Data(), true);
  auto data = MakeRef<TBassStreamData>(world.Data(), TRef<IBassStreamDataProvider>(provider.Get()), 1);
  // Built directly and not through the device, so that the test can hand in stream data with a
  // time-out of 1 s.
  auto source = MakeRef<TBassMixStreamDataSource>(world.Data(), world.Item(60), TRef<IBassStreamData>(data.Get()), 0,
                                                  device->GetMixer());
  world.Observe(static_cast<IAudioSource*>(source.Get()));
  source->Start();
  // At most 150 rounds of at least 10 ms, so 1.5 s or more against a time-out of 1 s. The sleep is
  // needed because offline rendering runs faster than the clock, and Settle lets the source handle
  // the time-out before the next check.
  for (int i = 0; i < 150 && source->GetIsPlaying(); ++i) {
    output->Render(0.01);
    std::this_thread::sleep_for(10ms);
    world.Settle();
  }
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_THAT(world.Take(), ::testing::Contains("EOF"));
}

}  // namespace
}  // namespace tarvok
