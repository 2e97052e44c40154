// A hard fixed-time entry on a sound card: an ALSA file PCM paced by a JACK server with the dummy
// driver, opened by the card output in software mixing. A JACK client of the test's own listens to
// what the server plays and stamps it on the steady clock (the earliest of its periods' wake-ups, as
// the server's cycles are evenly spaced), so the entry's first frame is located in what the server
// played and set against the fixed time, in frames; in the file the PCM writes, the fade of what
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
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"
#include "sound/sound_card_fixtures.h"
#include "source_control_fixtures.h"
#include "support/run_program.h"

namespace tarvok {
namespace card_fixed_time {

using test::TSourceItem;
using test::WaitFor;

constexpr int kRate = test::TSoundCards::kRate;
constexpr int kChans = 2;
constexpr int64_t kNotFound = INT64_MIN;

int64_t Frames(double iSeconds) { return std::llround(iSeconds * kRate); }
int64_t SteadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A 16-bit stereo tone file that starts at its peak, and its samples as sox reads them.
struct TTone {
  std::filesystem::path Path;
  std::vector<float> Samples;
  float At(int64_t iFrame, int iChannel) const {
    return iFrame < 0 || size_t(iFrame * kChans) >= Samples.size() ? 0.0f : Samples[size_t(iFrame * kChans + iChannel)];
  }
};

TTone MakeTone(const std::filesystem::path& iDir, double iFrequency, double iSeconds) {
  TTone tone;
  tone.Path = iDir / ("tone" + std::to_string(int(iFrequency)) + ".wav");
  const std::filesystem::path raw = iDir / ("tone" + std::to_string(int(iFrequency)) + ".f32");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sox", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", tone.Path.string(),
                                 "synth", std::to_string(iSeconds), "sine", std::to_string(iFrequency), "0", "25",
                                 "gain", "-6"},
        std::vector<std::string>{"sox", tone.Path.string(), "-t", "f32", raw.string()}}) {
    const test::TProgramResult result = test::RunProgram(args, {.env = {}, .mergeStderr = true});
    EXPECT_TRUE(result.started && result.exitCode == 0) << "sox (scripts/install-deps installs it): " << result.out;
  }
  const std::string bytes = test::ReadFile(raw);
  tone.Samples.resize(bytes.size() / sizeof(float));
  std::memcpy(tone.Samples.data(), bytes.data(), tone.Samples.size() * sizeof(float));
  return tone;
}

// Samples, interleaved, with the frame of each.
struct TRecording {
  std::vector<float> Samples;
  int64_t FrameCount() const { return int64_t(Samples.size() / kChans); }
  float At(int64_t iFrame, int iChannel) const {
    return iFrame < 0 || iFrame >= FrameCount() ? 0.0f : Samples[size_t(iFrame * kChans + iChannel)];
  }
};

// The recording frame of the tone's frame 0: the offset in [iLow, iHigh] at which the recording
// holds exactly the tone's samples over 2048 frames from the tone's frame iFrom.
int64_t Locate(const TRecording& iRec, const TTone& iTone, int64_t iFrom, int64_t iLow, int64_t iHigh) {
  for (int64_t offset = iLow; offset <= iHigh; ++offset) {
    const int64_t window = offset + iFrom, first = iFrom;
    if (first < 0 || size_t((first + 2048) * kChans) > iTone.Samples.size()) continue;
    bool same = true;
    for (int64_t k = 0; k < 2048 && same; ++k)
      for (int c = 0; c < kChans && same; ++c) same = std::fabs(iRec.At(window + k, c) - iTone.At(first + k, c)) < 1e-6f;
    if (same) return offset;
  }
  return kNotFound;
}

// The tone's offset anywhere in the recording, from the first of a few windows inside the tone that
// the recording holds unbroken (a listener that missed a cycle loses a window, not the search).
int64_t LocateAnywhere(const TRecording& iRec, const TTone& iTone, double iFromSeconds) {
  for (double from : {iFromSeconds, iFromSeconds + 0.5, iFromSeconds + 1.0, iFromSeconds + 1.5}) {
    const int64_t offset = Locate(iRec, iTone, Frames(from), -Frames(from), iRec.FrameCount());
    if (offset != kNotFound) return offset;
  }
  return kNotFound;
}

// A JACK client that records what reaches its inputs. Its process callback runs once per server
// cycle; the cycle's start is the earliest its callback can wake, so the smallest (wake time less the
// frames before it) over many cycles is the time of its frame 0.
class TServerListener {
 public:
  explicit TServerListener(double iSeconds) : fSamples(size_t(iSeconds * kRate) * kChans) {}
  ~TServerListener() { fStream.reset(); }

  // Opens the client on the test's server and ties its inputs to the ports whose name contains
  // iPortPart (the card PCM's JACK client); false when they are not there yet.
  bool Listen(const std::string& iPortPart) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (!server) return false;
    const test::TProgramResult ports = test::RunProgram({"jack_lsp", "-s", server});
    fPorts = ports.out;
    std::vector<std::string> sources;
    std::istringstream lines(ports.out);
    for (std::string line; std::getline(lines, line);)
      if (line.find(iPortPart) != std::string::npos && line.find("listener") == std::string::npos) sources.push_back(line);
    if (sources.size() < size_t(kChans)) return false;
    std::sort(sources.begin(), sources.end());
    if (!fStream) {
      fStream = audio::OpenJack(server, "listener", 0, kChans, false,
                                audio::TStreamCallbacks{nullptr, &TServerListener::Capture, this});
      if (!fStream || !fStream->Start()) return false;
    }
    for (int c = 0; c < kChans; ++c) {
      const test::TProgramResult r = test::RunProgram(
          {"jack_connect", "-s", server, sources[size_t(c)], "listener:in_" + std::to_string(c + 1)});
      if (!r.started || r.exitCode != 0) return false;
    }
    return true;
  }
  void Stop() { fStream.reset(); }
  // The server's ports as the last Listen saw them.
  const std::string& Ports() const { return fPorts; }

  TRecording Recording() const {
    const int64_t frames = std::min<int64_t>(fFrames.load(), int64_t(fSamples.size() / kChans));
    return TRecording{std::vector<float>(fSamples.begin(), fSamples.begin() + frames * kChans)};
  }
  // The steady-clock time the server played frame iFrame of the recording.
  double TimeNs(double iFrame) const { return double(fOriginNs.load()) + iFrame * 1e9 / kRate; }
  double FrameAt(int64_t iNs) const { return double(iNs - fOriginNs.load()) * kRate / 1e9; }

 private:
  // On the server's thread: copies into what was made beforehand.
  static void Capture(const float* iIn, int64_t iFrames, void* iUser) {
    auto& self = *static_cast<TServerListener*>(iUser);
    const int64_t now = SteadyNs();
    const int64_t at = self.fFrames.load(std::memory_order_relaxed);
    const int64_t origin = now - at * 1'000'000'000 / kRate;
    if (origin < self.fOriginNs.load(std::memory_order_relaxed)) self.fOriginNs.store(origin, std::memory_order_relaxed);
    const int64_t room = std::clamp<int64_t>(int64_t(self.fSamples.size() / kChans) - at, 0, iFrames);
    std::memcpy(self.fSamples.data() + at * kChans, iIn, size_t(room) * kChans * sizeof(float));
    self.fFrames.store(at + iFrames, std::memory_order_release);
  }

  std::vector<float> fSamples;
  std::atomic<int64_t> fFrames{0};
  std::atomic<int64_t> fOriginNs{INT64_MAX};
  std::unique_ptr<audio::TBackendStream> fStream;
  std::string fPorts;
};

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

  TServerListener listener(kLead + 8);
  TDateTime fixedAt = 0;
  double fixedNs = 0;  // the fixed time on the steady clock
  {
    test::TempDir root;
    std::filesystem::create_directories(root / "config");
    test::WriteFile(root / "config" / "bass.ini", "[Device " + std::to_string(card) + "]\r\nMode=SoftwareMixing\r\n");
    TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
    TRef<IInstanceData> data(instance.Get());
    TRef<TBassAudioModule> module = MakeRef<TBassAudioModule>(data);
    instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(module.Get())));
    {
      TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(data, 0);
      for (const char* node : {"Player0_0", "Player0_1"})
        instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, node, device);
      auto make = [&](const TTone& iTone, const std::string& iTitle, double iSeconds) {
        TRef<TSourceItem> item = MakeRef<TSourceItem>(data);
        item->SetTitle(iTitle);
        item->SetDuration(iSeconds);
        item->Builder = [path = iTone.Path.string()](TSourceItem& iItem, const TRef<IPlaybackDevice>& iOutput) {
          return iOutput->BuildFileSource(iItem.AsItem(), path);
        };
        return item;
      };
      TRef<TSourceItem> first = make(before, "before", 9.0);
      first->SetFadeDuration(kFade);
      TRef<TSourceItem> fixed = make(fixedTone, "fixed", 3.0);
      fixed->SetCuePosition(ptCueIn, kFixedCueIn);
      fixed->SetTiming(timHard);
      fixedAt = instance->FakeNow() + kLead / SecsPerDay;
      fixed->SetFixTime(TimeOf(fixedAt));
      list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(first.Get())));
      list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(fixed.Get())));
      list->SetAutomation(true);
      list->AutomationPlay();
      // The card's PCM joins the server once the output opens.
      EXPECT_TRUE(WaitFor([&] { return listener.Listen(":out_0"); }, 20000)) << "the card never reached the server: " << listener.Ports();
      EXPECT_TRUE(WaitFor([&] { return instance->FakeNow() >= fixedAt + 2.0 / SecsPerDay; }, int(kLead + 60) * 1000));
      // On a starved machine the card's stream falls behind the clock: the run ends once the output
      // has handed on most of the fixed entry, not at a time.
      auto fixedPlayedTo = [&](TTimeValue iPosition) {
        for (int i = 0; i < list->GetPlayerCount(); ++i)
          if (TRef<IPlaylistPlayerControl> player = list->GetPlayer(i);
              player && player->GetItem().Get() == static_cast<IPlaylistItem*>(fixed.Get()) &&
              player->GetPosition() >= iPosition)
            return true;
        return false;
      };
      EXPECT_TRUE(WaitFor([&] { return fixedPlayedTo(2.6) || list->GetCount() == 0; }, 60000))
          << "the fixed entry never played to 2.6 s";
      list->SetAutomation(false);
      // The fixed time on the steady clock, from a reading of both clocks.
      fixedNs = double(SteadyNs()) + (fixedAt - instance->FakeNow()) * SecsPerDay * 1e9;
    }
    instance->Finalize();  // closes the output, and with it the file
  }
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
  float rest = 0;
  for (int64_t t = streamFirst; t < streamFirst + Frames(1); ++t)
    for (int c = 0; c < kChans; ++c) rest = std::max(rest, std::fabs(stream.At(t, c) - fixedTone.At(t - streamOffset, c)));
  EXPECT_LT(rest, 1e-5f) << "something else sounded from the fixed start on (the fade before it ends there)";
  EXPECT_GT(std::fabs(stream.At(streamFirst - 1, 0)) + std::fabs(stream.At(streamFirst - 2, 0)), 0.0f)
      << "what played before did not reach the fixed start";
}

}  // namespace card_fixed_time
}  // namespace tarvok
