// A hard fixed-time entry on the endpoint outputs: a PulseAudio null sink of the test's own server in
// shared mode, and an ALSA PCM in exclusive mode (a file PCM paced by a JACK server with the dummy
// driver). The output tells the frame heard from the stamp each period leaves, so the engine sets
// the entry's start and the fade before it on the mixer's frames: in what was played (the sink's
// monitor, the file the PCM writes) the fade of what played before ends exactly on the fixed entry's
// first frame. A listener of the test's own (a record stream on the monitor, a JACK client on the
// PCM's ports) stamps what it hears on the steady clock, and the first frame's time is set against
// the fixed time and printed: the null sink and the PCM's JACK side keep their own time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "engine/playback_control.h"
#include "fixed_time_fixtures.h"
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"
#include "sound/cardless_audio_module.h"
#include "sound/pulse_alsa_module.h"
#include "sound/sound_card_fixtures.h"
#include "sound/sound_test_instance.h"
#include "source_control_fixtures.h"
#include "support/pulse_server.h"

namespace tarvok {
namespace endpoint_fixed_time {

using namespace test::fixed_time;
using test::fixed_time::kChans;  // before any of the same name the unity build brings
using test::fixed_time::kRate;
using test::TSourceItem;
using test::WaitFor;

constexpr double kLead = 4.0;  // the fixed time, from the start of the run
constexpr double kFixedCueIn = 0.2;
constexpr double kFade = 0.4;
// A fade that ended elsewhere would sound within its own length after the start; later on, a starved
// machine may make the output run dry, which shifts what follows.
constexpr double kAlone = kFade;

struct TRun {
  double FixedNs = 0;  // the fixed time on the steady clock
  int Tellings = 0, Readings = 0;
};

// Plays 9 s of iBefore and then iFixed, hard fixed kLead s from now, on the logical output iDevice of
// an instance with the endpoint module (settings iBassIni); iListen ties the listener on once the
// output plays. The output's clock tells nothing before and after, and a frame that moves on while
// it plays.
TRun PlayOnEndpoint(const test::TempDir& iRoot, const std::string& iBassIni, const std::string& iDevice,
                    const TTone& iBefore, const TTone& iFixed, const std::function<bool()>& iListen) {
  TRun result;
  std::filesystem::create_directories(iRoot / "config");
  test::WriteFile(iRoot / "config" / "bass.ini", iBassIni);
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(iRoot.Path().string(), "playout");
  TRef<IInstanceData> data(instance.Get());
  instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(MakeRef<test::TCardlessAudioModule>(data).Get())));
  TRef<TBassWASAPIModule> endpoints = MakeRef<TBassWASAPIModule>(data);
  instance->AddModule(TRef<IModule>(static_cast<IBassWASAPIModule*>(endpoints.Get())));
  TRef<IPlaybackDeviceList> outputs = instance->GetPlaybackDevices();
  const int index = outputs->IndexOfID(iDevice);
  EXPECT_GE(index, 0) << "the endpoint module published no " << iDevice;
  if (index < 0) return result;
  TRef<IOutputClock> clock = Supports<IOutputClock>(outputs->GetItem(index));
  EXPECT_TRUE(clock) << "the logical output passes no clock on";
  if (!clock) return result;
  TSoundingFrame now;
  EXPECT_FALSE(clock->GetSoundingFrame(0, now)) << "a clock while the endpoint is closed";
  {
    const TFixedTimeList run = PlayBeforeAndFixed(*instance, iDevice, iBefore, iFixed, kLead, kFixedCueIn, kFade);
    EXPECT_TRUE(WaitFor(iListen, 20000)) << "the listener never heard the output";
    int64_t last = INT64_MIN;
    EXPECT_TRUE(WaitFor(
        [&] {
          ++result.Readings;
          if (!clock->GetSoundingFrame(0, now)) return false;
          ++result.Tellings;
          const bool moved = last != INT64_MIN && now.Frame > last;
          last = now.Frame;
          return moved && result.Tellings >= 3;
        },
        20000))
        << "the endpoint's clock never told a frame that moved on";
    EXPECT_EQ(now.Rate, DWORD(kRate));
    EXPECT_TRUE(WaitFor([&] { return instance->FakeNow() >= run.FixedAt + 2.0 / SecsPerDay; }, int(kLead + 60) * 1000));
    EXPECT_TRUE(WaitFor([&] { return run.FixedPlayedTo(2.6); }, 60000)) << "the fixed entry never played to 2.6 s";
    run.List->SetAutomation(false);
    result.FixedNs = double(SteadyNs()) + (run.FixedAt - instance->FakeNow()) * SecsPerDay * 1e9;
  }
  instance->Finalize();  // closes the endpoint once the last source on it is gone
  const std::string endpoint = iDevice.substr(iDevice.find(':') + 1);
  EXPECT_TRUE(WaitFor(
      [&] {
        BASS_WASAPI_DEVICEINFO info;
        for (DWORD n = 0; BASS_WASAPI_GetDeviceInfo(n, &info); ++n)
          if (info.id == endpoint) return (info.flags & BASS_DEVICE_INIT) == 0;
        return false;
      },
      20000))
      << "the endpoint stayed open";
  EXPECT_FALSE(clock->GetSoundingFrame(0, now)) << "a clock after the endpoint closed";
  return result;
}

// Where the listener heard the fixed entry's first frame against the fixed time: printed, and held
// only to a generous bound.
void ReportAgainstTheClock(const char* iOutput, const TServerListener& iListener, const TTone& iFixed,
                           const TRun& iRun) {
  const TRecording heard = iListener.Recording();
  const int64_t offset = LocateAnywhere(heard, iFixed, kFixedCueIn + 0.5);
  if (offset == kNotFound) {
    std::cout << "the listener heard " << heard.FrameCount() << " frames of the " << iOutput
              << " without the fixed entry unbroken in them; no figure against the clock\n";
    return;
  }
  const int64_t error = offset + Frames(kFixedCueIn) - std::llround(iListener.FrameAt(int64_t(iRun.FixedNs)));
  std::cout << "on the " << iOutput << " the fixed entry's first frame is heard " << error << " frames ("
            << error * 1000.0 / kRate << " ms) from its time; the clock told " << iRun.Tellings << " times in "
            << iRun.Readings << " readings\n";
  EXPECT_LT(std::abs(error), Frames(0.5)) << "far from its time";
}

TEST(FixedTimeOnAPulseAudioSink, TheFadeBeforeAHardFixedEntryEndsOnItsFirstFrame) {
  test::TempDir root;
  test::TPulseServer pulse;
  // Float samples, so that what the monitor gives back is what was played, sample for sample.
  if (!pulse.Start(root.Path(), {{"tarvok_fixed", "Fixed", kRate, kChans, "float32le"}})) FAIL() << pulse.Error();
  const TTone before = MakeTone(root.Path(), 440.3, 9.0);
  const TTone fixedTone = MakeTone(root.Path(), 1213.9, 3.0);
  if (HasFailure()) return;

  TServerListener listener(kLead + 12);
  ASSERT_TRUE(listener.ListenPulse("tarvok_fixed.monitor")) << "the sink's monitor cannot be recorded";
  const TRun run = PlayOnEndpoint(root, "", "WASAPI:pulse:tarvok_fixed", before, fixedTone, [] { return true; });
  listener.Stop();
  if (HasFatalFailure()) return;
  CheckFadeEndsOnFixedStart(listener.Recording(), before, fixedTone, kFixedCueIn, kFade, kAlone);
  ReportAgainstTheClock("PulseAudio sink", listener, fixedTone, run);
}

TEST(FixedTimeOnAnAlsaPcm, TheFadeBeforeAHardFixedEntryEndsOnItsFirstFrame) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/tarvok", 1);  // no PulseAudio endpoints but the test's
  test::TSoundCards cards({{"tarvok_fixed", kChans}});
  ASSERT_EQ(cards.Error(), "");
  test::TempDir root;
  const TTone before = MakeTone(root.Path(), 440.3, 9.0);
  const TTone fixedTone = MakeTone(root.Path(), 1213.9, 3.0);
  if (HasFailure()) return;
  WasapiAddAlsaEndpoint("tarvok_fixed", "Fixed", false, kChans, kRate);

  TServerListener listener(kLead + 12);
  const TRun run = PlayOnEndpoint(
      root, "[WASAPI Playback Device alsa:tarvok_fixed]\r\nMode=Exclusive\r\nSampleRate=44100\r\nChannels=2\r\n",
      "WASAPI:alsa:tarvok_fixed", before, fixedTone, [&] { return listener.Listen(":out_0"); });
  listener.Stop();
  if (HasFatalFailure()) return;
  // The file holds every frame the endpoint wrote; the listener only what the server played.
  CheckFadeEndsOnFixedStart(TRecording{cards.Capture("tarvok_fixed")}, before, fixedTone, kFixedCueIn, kFade, kAlone);
  ReportAgainstTheClock("ALSA PCM", listener, fixedTone, run);
}

}  // namespace endpoint_fixed_time
}  // namespace tarvok
