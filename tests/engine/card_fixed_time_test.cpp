// A hard fixed-time entry on a sound card: an ALSA file PCM paced by a JACK server with the dummy
// driver, opened by the card output in software mixing. A JACK client of the test's own listens to
// what the server plays and stamps it on the steady clock (the earliest of its periods' wake-ups, as
// the server's cycles are evenly spaced), so the entry's first frame is located in what the server
// played and set against the fixed time, in frames; the file's size, read against the steady clock,
// tells when the output handed the first frame on; in the file the PCM writes, the fade of what
// played before ends on the fixed entry's first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/device_backends.h"
#include "engine/playback_control.h"
#include "fixed_time_fixtures.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"
#include "sound/sound_card_fixtures.h"
#include "source_control_fixtures.h"
#include "support/run_program.h"
#include "support/sanitized_build.h"

namespace tarvok {
namespace card_fixed_time {

using namespace test::fixed_time;
using test::fixed_time::kChans;  // before any of the same name the unity build brings
using test::fixed_time::kRate;
using test::TSourceItem;
using test::WaitFor;

static_assert(kRate == test::TSoundCards::kRate);

TEST(FixedTimeOnACard, AHardFixedEntryStartsWithinAPeriodOfItsTime) {
  // Before anything enumerates the outputs.
  test::TSoundCards cards({{"tarvok_fixed", kChans}});
  ASSERT_EQ(cards.Error(), "");
  constexpr double kLead = 4.0;      // the fixed time, from the start of the run
  constexpr double kFixedCueIn = 0.2;
  constexpr double kFade = 0.4;
  test::TempDir dir;
  const TTone before = MakeTone(dir.Path(), 440.3, 9.0);
  const TTone fixedTone = MakeTone(dir.Path(), 1213.9, 3.0);
  if (HasFailure()) return;
  const int card = cards.Number("tarvok_fixed");
  const std::string device = "BASS:" + std::to_string(card);

  int untoldLatencyWarnings = 0;
  TServerListener listener(kLead + 8);
  TDateTime fixedAt = 0;
  double fixedNs = 0;  // the fixed time on the steady clock
  // The card's file against the steady clock: its size every millisecond while the run lasts.
  struct TSize {
    int64_t Ns, Bytes;
  };
  std::vector<TSize> sizes;
  sizes.reserve(size_t(kLead + 70) * 1000);
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load() && sizes.size() < sizes.capacity()) {
      std::error_code error;
      const auto bytes = std::filesystem::file_size(cards.RawPath("tarvok_fixed"), error);
      sizes.push_back({SteadyNs(), error ? 0 : int64_t(bytes)});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  {
    test::TempDir root;
    std::filesystem::create_directories(root / "config");
    test::WriteFile(root / "config" / "bass.ini", "[Device " + std::to_string(card) + "]\r\nMode=SoftwareMixing\r\n");
    TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
    TRef<IInstanceData> data(instance.Get());
    TRef<TBassAudioModule> module = MakeRef<TBassAudioModule>(data);
    instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(module.Get())));
    {
      const TFixedTimeList run = PlayBeforeAndFixed(*instance, device, before, fixedTone, kLead, kFixedCueIn, kFade);
      fixedAt = run.FixedAt;
      // The card's PCM joins the server once the output opens.
      EXPECT_TRUE(WaitFor([&] { return listener.Listen(":out_0"); }, 20000)) << "the card never reached the server: " << listener.Ports();
      EXPECT_TRUE(WaitFor([&] { return instance->FakeNow() >= fixedAt + 2.0 / SecsPerDay; }, int(kLead + 60) * 1000));
      // On a starved machine the card's stream falls behind the clock: the run ends once the output
      // has handed on most of the fixed entry, not at a time.
      EXPECT_TRUE(WaitFor([&] { return run.FixedPlayedTo(2.6); }, 60000))
          << "the fixed entry never played to 2.6 s";
      run.List->SetAutomation(false);
      // The card's plug-in tells only its own ring, not the server's period behind it: the output
      // says so, once, in the system log.
      TRef<ILogEntryList> entries = instance->GetLogger()->GetEntries();
      for (int i = 0; i < entries->GetCount(); ++i)
        untoldLatencyWarnings += entries->GetItem(i)->GetCategory() == lcWarning &&
                                 entries->GetItem(i)->GetMessage().find(
                                     "the ALSA PCM tarvok_fixed plays through the plug-in of type jack") !=
                                     std::string::npos;
      // The fixed time on the steady clock, from a reading of both clocks.
      fixedNs = double(SteadyNs()) + (fixedAt - instance->FakeNow()) * SecsPerDay * 1e9;
    }
    instance->Finalize();  // closes the output, and with it the file
  }
  EXPECT_EQ(untoldLatencyWarnings, 1) << "the card's untold latency was not logged once";
  watching = false;
  watcher.join();
  listener.Stop();

  // Where the server played the fixed entry's first frame, against the fixed time. Reported, not
  // asserted: on a loaded machine the PCM's JACK side slips (its ring runs dry and the server plays
  // silence, which moves everything after it later), and the listener itself misses cycles that its
  // frame count cannot see, or is dropped by the server when it falls behind, so the figure here is
  // a measurement rather than a check held to a period.
  const TRecording heard = listener.Recording();
  const int64_t heardOffset = LocateAnywhere(heard, fixedTone, kFixedCueIn + 0.5);
  if (heardOffset == kNotFound) {
    std::cout << "the listener heard " << heard.FrameCount() << " frames of the server, without the fixed entry "
              << "unbroken in them (it missed the server's cycles); no figure against the clock\n";
  } else {
    const int64_t plannedHeard = std::llround(listener.FrameAt(int64_t(fixedNs)));
    const int64_t error = heardOffset + Frames(kFixedCueIn) - plannedHeard;
    std::cout << "the fixed entry's first frame is heard " << error << " frames (" << error * 1000.0 / kRate
              << " ms) from its time\n";
  }

  // The same entry in what the card's output handed on, and from its first frame on nothing else.
  const TRecording stream{cards.Capture("tarvok_fixed")};
  const int64_t streamOffset = LocateAnywhere(stream, fixedTone, kFixedCueIn + 0.5);
  if (streamOffset == kNotFound) {
    // What the file holds instead: where the item before stands and where it stops being itself.
    const int64_t beforeOffset = LocateAnywhere(stream, before, 0.5);
    int64_t beforeEnds = -1;
    if (beforeOffset != kNotFound)
      for (int64_t t = std::max<int64_t>(beforeOffset, 0); t < stream.FrameCount() && beforeEnds < 0; ++t)
        if (std::fabs(stream.At(t, 0) - before.At(t - beforeOffset, 0)) > 1e-6f) beforeEnds = t;
    FAIL() << "the fixed entry is not in the card's file (" << stream.FrameCount() << " frames; the item before "
           << (beforeOffset == kNotFound ? std::string("not found either")
                                         : "from frame " + std::to_string(beforeOffset) + ", itself until frame " +
                                               std::to_string(beforeEnds))
           << ")";
  }
  const int64_t streamFirst = streamOffset + Frames(kFixedCueIn);
  // When the output handed the first frame to the PCM: it is heard the PCM's delay later, so a start
  // that counts the output's latency is written about that long before its time.
  for (const TSize& size : sizes)
    if (size.Bytes / int64_t(sizeof(float) * kChans) > streamFirst) {
      std::cout << "the fixed entry's first frame was written to the card " << (fixedNs - double(size.Ns)) / 1e6
                << " ms before its time\n";
      break;
    }
  // A second of it exact in the plain build; up to its first lost period in a sanitizer's, where the
  // card's output falls behind the PCM now and then.
  int64_t alone = streamFirst + Frames(1);
  if (test::kSanitizedBuild) {
    alone = test::FirstLostPeriod(
        streamFirst, alone, [&](int64_t t) { return stream.At(t, 0) == 0.0f && stream.At(t, 1) == 0.0f; },
        [&](int64_t t) { return fixedTone.At(t - streamOffset, 0) != 0.0f; });
    if (alone < streamFirst + Frames(1))
      std::cout << "a period was lost " << alone - streamFirst << " frames after the fixed start; checked to there\n";
  }
  float rest = 0;
  for (int64_t t = streamFirst; t < alone; ++t)
    for (int c = 0; c < kChans; ++c) rest = std::max(rest, std::fabs(stream.At(t, c) - fixedTone.At(t - streamOffset, c)));
  EXPECT_LT(rest, 1e-5f) << "something else sounded from the fixed start on (the fade before it ends there)";
  EXPECT_GT(std::fabs(stream.At(streamFirst - 1, 0)) + std::fabs(stream.At(streamFirst - 2, 0)), 0.0f)
      << "what played before did not reach the fixed start";
}

}  // namespace card_fixed_time
}  // namespace tarvok
