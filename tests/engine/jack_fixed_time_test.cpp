// A hard fixed-time entry on a JACK output (the driver role) against a server with the dummy driver:
// the output tells the frame the server plays from the stamp each cycle leaves, so the engine sets
// the entry's start and the fade before it on the mixer's frames. A JACK client of the test's own
// records what our client's ports carry, cycle by cycle, and stamps it on the steady clock: in that
// recording the fade of what played before ends exactly on the fixed entry's first frame, and the
// first frame's time is set against the fixed time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "engine/playback_control.h"
#include "fixed_time_fixtures.h"
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"
#include "sound/jack_module.h"
#include "sound/sound_test_instance.h"
#include "source_control_fixtures.h"
#include "support/jack_server.h"
#include "support/sanitized_build.h"
#include "sound/cardless_audio_module.h"

namespace tarvok {
namespace jack_fixed_time {

using namespace test::fixed_time;
using test::fixed_time::kChans;  // before any of the same name the unity build brings
using test::fixed_time::kRate;
using test::TSourceItem;
using test::WaitFor;

using TNoCardsAudioModule = test::TCardlessAudioModule;

TEST(FixedTimeOnAJackOutput, TheFadeBeforeAHardFixedEntryEndsOnItsFirstFrame) {
  test::TempDir root;
  test::TJackServer jack;
  const std::string server = "tarvok-jackfixed-" + std::to_string(::getpid());
  // 10 ms periods, as the cards' server has.
  if (!jack.Start(server, {"-r", std::to_string(kRate), "-p", "441", "-P", "2", "-C", "2"},
                  (root / "jackd.log").string()))
    FAIL() << jack.Error();
  ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);  // the listener's server
  JackSetServers({server});

  constexpr double kLead = 4.0;  // the fixed time, from the start of the run
  constexpr double kFixedCueIn = 0.2;
  constexpr double kFade = 0.4;
  const TTone before = MakeTone(root.Path(), 440.3, 9.0);
  const TTone fixedTone = MakeTone(root.Path(), 1213.9, 3.0);
  if (HasFailure()) return;

  TServerListener listener(kLead + 8);
  TDateTime fixedAt = 0;
  double fixedNs = 0;  // the fixed time on the steady clock
  int tellings = 0, readings = 0;
  {
    std::filesystem::create_directories(root / "config");
    test::WriteFile(root / "config" / "bass.ini", "[ASIO Device 0]\r\nOutputChannelGroups=1,2\r\nInputChannelGroups=-\r\n");
    TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
    TRef<IInstanceData> data(instance.Get());
    instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(MakeRef<TNoCardsAudioModule>(data).Get())));
    TRef<TBassASIOModule> asio = MakeRef<TBassASIOModule>(data);
    instance->AddModule(TRef<IModule>(static_cast<IBassASIOModule*>(asio.Get())));
    ASSERT_EQ(asio->GetDeviceCount(), 1) << "the server is no JACK device";
    TRef<IOutputClock> clock = Supports<IOutputClock>(asio->GetDevice(0));
    ASSERT_TRUE(clock);
    TSoundingFrame now;
    EXPECT_FALSE(clock->GetSoundingFrame(0, now)) << "a clock while no client runs";
    {
      const TFixedTimeList run = PlayBeforeAndFixed(*instance, "ASIO:0:1/2", before, fixedTone, kLead, kFixedCueIn, kFade);
      fixedAt = run.FixedAt;
      // Our client joins the server once the output opens.
      EXPECT_TRUE(WaitFor([&] { return listener.Listen("Tarvok:out_"); }, 20000))
          << "our client never reached the server: " << listener.Ports();
      // The clock, read while it runs: it tells, and it moves on with the server.
      int64_t last = INT64_MIN;
      EXPECT_TRUE(WaitFor([&] {
        ++readings;
        if (!clock->GetSoundingFrame(0, now)) return false;
        ++tellings;
        const bool moved = last != INT64_MIN && now.Frame > last;
        last = now.Frame;
        return moved && tellings >= 3;
      }, 20000)) << "the JACK output's clock never told a frame that moved on";
      EXPECT_EQ(now.Rate, DWORD(kRate));
      EXPECT_EQ(now.Period, 441u);
      EXPECT_EQ(now.Mixer, TRef<TBassASIOPhysicalDevice>(dynamic_cast<TBassASIOPhysicalDevice*>(asio->GetDevice(0).Get()))
                               ->GetMixerChannel());
      EXPECT_TRUE(WaitFor([&] { return instance->FakeNow() >= fixedAt + 2.0 / SecsPerDay; }, int(kLead + 60) * 1000));
      EXPECT_TRUE(WaitFor([&] { return run.FixedPlayedTo(2.6); }, 60000))
          << "the fixed entry never played to 2.6 s";
      run.List->SetAutomation(false);
      fixedNs = double(SteadyNs()) + (fixedAt - instance->FakeNow()) * SecsPerDay * 1e9;
    }
    instance->Finalize();  // stops our client
    EXPECT_FALSE(clock->GetSoundingFrame(0, now)) << "a clock after the client stopped";
  }
  listener.Stop();
  JackSetServers({});

  // The fixed entry from its first frame on, unbroken: the listener misses a server cycle now and then
  // (its frame count cannot see it), so the search starts at the first frame itself, and a cycle
  // missed before it only moves the reported figure.
  const TRecording heard = listener.Recording();
  const int64_t firstFrame = CheckFadeEndsOnFixedStart(heard, before, fixedTone, kFixedCueIn, kFade, 1.0);
  if (firstFrame == kNotFound) return;
  // Reported: the listener takes a cycle's block as the server hands it on, before the playback
  // latency of the ports, which the clock counts in (two periods with the dummy driver); a cycle the
  // listener missed before the entry adds a period more; the rest is the clock's error.
  const int64_t error = firstFrame - std::llround(listener.FrameAt(int64_t(fixedNs)));
  std::cout << "the fixed entry's first frame is handed on " << error << " frames (" << error * 1000.0 / kRate
            << " ms) from its time; the clock told " << tellings << " times in " << readings << " readings\n";
  // Against the wall clock only in the plain build: under a sanitizer the listener, a client of the
  // same slowed process, misses whole runs of cycles, which move the figure by seconds. The fade's
  // end on the entry's first frame, above, holds in every build.
  if (!test::kSanitizedBuild) {
    EXPECT_LT(std::abs(error), Frames(0.5)) << "far from its time";
  }
}

}  // namespace jack_fixed_time
}  // namespace tarvok
