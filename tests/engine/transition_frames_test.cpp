// Where the transitions of an automation run land on the output, frame by frame: tones of their own
// frequencies, cued in and out, faded in and out and started at start-next points, played by a
// playlist on the silent output, whose passes an injected clock drives as fast as the engine settles
// between them. Each item's place in the capture is found by matching its file's samples (read by
// sox, not by the audio layer) exactly; its first frame, the start of its fade-out and its cut are
// then compared with a plan computed from the cue points alone, on the silent output and in what a
// sound card's output handed on. A hard fixed-time entry is played on a real clock and its first
// frame compared with its time mapped to the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "classes/message_dispatcher.h"
#include "engine/playback_control.h"
#include "lost_periods.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/sound_card_fixtures.h"
#include "source_control_fixtures.h"
#include "support/sanitized_build.h"
#include "support/run_program.h"

namespace tarvok {
namespace transition_frames {

using test::LostPeriods;
using test::RunUntilNoPeriodIsLost;
using test::TSourceItem;
using test::WaitFor;

constexpr int kRate = 44100;
constexpr int kChans = 2;

int64_t Frames(double iSeconds) { return std::llround(iSeconds * kRate); }

void Sox(const std::vector<std::string>& iArgs) {
  const test::TProgramResult result = test::RunProgram(iArgs, {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(result.started) << "sox is missing (scripts/install-deps installs it)";
  ASSERT_EQ(result.exitCode, 0) << result.out;
}

// One item of a run: its tone and cue points in seconds (0: not set); Fade is the item's fade length.
struct TTone {
  double Frequency;
  double Seconds;
  double CueIn, FadeIn, FadeOut, StartNext, CueOut, Fade;
};

// A 16-bit stereo file of the tone, starting at its peak, and its samples as sox reads them.
struct TToneFile {
  std::filesystem::path Path;
  std::vector<float> Samples;
  int64_t FrameCount() const { return int64_t(Samples.size() / kChans); }
  float At(int64_t iFrame, int iChannel) const {
    return iFrame < 0 || iFrame >= FrameCount() ? 0.0f : Samples[size_t(iFrame * kChans + iChannel)];
  }
};

TToneFile MakeToneFile(const std::filesystem::path& iDir, const TTone& iTone) {
  TToneFile file;
  const std::string name = "tone" + std::to_string(int(iTone.Frequency * 10));
  file.Path = iDir / (name + ".wav");
  const std::filesystem::path raw = iDir / (name + ".f32");
  Sox({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", file.Path.string(), "synth",
       std::to_string(iTone.Seconds), "sine", std::to_string(iTone.Frequency), "0", "25", "gain", "-6"});
  Sox({"sox", file.Path.string(), "-t", "f32", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  in.seekg(0, std::ios::end);
  file.Samples.resize(size_t(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(file.Samples.data()), std::streamsize(file.Samples.size() * sizeof(float)));
  return file;
}

// A playlist the test can wait for: a barrier message is handled after everything posted before it.
class TBarrierPlaylist : public TPlaybackControl {
 public:
  using TPlaybackControl::TPlaybackControl;
  void Barrier(IMessageDispatcher& iDispatcher) {
    fReached = false;
    iDispatcher.PostMessage(GetMessageHandle(), NewMessage("TEST_BARRIER", 0));
    EXPECT_TRUE(WaitFor([&] { return fReached.load(); }, 20000));
  }

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    if (iMessage->GetMessageType() == "TEST_BARRIER") {
      fReached = true;
      return;
    }
    TPlaybackControl::DoProcessMessage(iMessage);
  }

 private:
  std::atomic<bool> fReached{false};
};

// What the tap on the silent mixer saw, in memory made beforehand.
struct TCapture {
  explicit TCapture(double iSeconds) : Samples(size_t(iSeconds * kRate) * kChans) {}
  std::vector<float> Samples;
  std::atomic<int64_t> Frames{0};
  int64_t FrameCount() const { return std::min<int64_t>(Frames.load(), int64_t(Samples.size() / kChans)); }
  void Clear() {
    std::fill(Samples.begin(), Samples.end(), 0.0f);
    Frames = 0;
  }
  float At(int64_t iFrame, int iChannel) const {
    return iFrame < 0 || iFrame >= FrameCount() ? 0.0f : Samples[size_t(iFrame * kChans + iChannel)];
  }
};

// On the mixing thread: copies only.
void TapProc(HDSP, DWORD, void* iBuffer, DWORD iLength, void* iUser) {
  auto& capture = *static_cast<TCapture*>(iUser);
  const int64_t at = capture.Frames.load(std::memory_order_relaxed);
  const int64_t frames = int64_t(iLength / (sizeof(float) * kChans));
  const int64_t room = std::clamp<int64_t>(int64_t(capture.Samples.size() / kChans) - at, 0, frames);
  std::memcpy(capture.Samples.data() + at * kChans, iBuffer, size_t(room) * sizeof(float) * kChans);
  capture.Frames.store(at + frames, std::memory_order_release);
}

// The entry "tone <i>" that plays the tone's file with its cue points and fade.
TRef<IInterface> ToneEntry(const TRef<IInstanceData>& iData, size_t i, const TTone& iTone, const TToneFile& iFile) {
  TRef<TSourceItem> item = MakeRef<TSourceItem>(iData);
  item->SetTitle("tone " + std::to_string(i));
  item->SetDuration(iTone.Seconds);
  for (auto [type, at] : {std::pair{ptCueIn, iTone.CueIn}, {ptFadeIn, iTone.FadeIn}, {ptFadeOut, iTone.FadeOut},
                          {ptStartNext, iTone.StartNext}, {ptCueOut, iTone.CueOut}})
    if (at > 0) item->SetCuePosition(type, at);
  if (iTone.Fade > 0) item->SetFadeDuration(iTone.Fade);
  item->Builder = [path = iFile.Path.string()](TSourceItem& iItem, const TRef<IPlaybackDevice>& iOutput) {
    return iOutput->BuildFileSource(iItem.AsItem(), path);
  };
  return TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get()));
}

// Makes the entry of tone i (edits add entries while the list plays).
using TMakeEntry = std::function<TRef<IInterface>(size_t iTone)>;
// Runs after each pass with the frames captured so far.
using TBetweenPasses = std::function<void(TBarrierPlaylist& iList, int64_t iFrames, const TMakeEntry& iMake)>;

// Plays the first iQueued tones (all by default) in automation on the silent output, one pass of
// iPassMs at a time; between passes the engine handles everything the pass set off. Gives the
// periods that a pull left silent meanwhile (see RunUntilNoPeriodIsLost).
uint64_t PlayTones(const std::vector<TTone>& iTones, const std::vector<const TToneFile*>& iFiles, int iPassMs,
               TCapture& oCapture, const TBetweenPasses& iBetweenPasses = {}, size_t iQueued = SIZE_MAX,
               std::vector<std::string>* oLog = nullptr) {
  const uint64_t lostBefore = LostPeriods();
  test::TControlWorld world;
  world.Instance->SetOptions(0);
  std::atomic<int64_t> now{0};
  TRef<TBassNoAudioMixer> silent = MakeRef<TBassNoAudioMixer>(
      world.Data(), iPassMs, TBassNoAudioMixer::TClock([&] { return std::chrono::nanoseconds(now.load()); }));
  TRef<TBassMixerPlaybackDevice> device = test::AddSilentStereoOutput(*world.Instance, world.Data(), silent);
  const DWORD mixer = silent->AcquireDevice(0);
  const HDSP tap = BASS_ChannelSetDSP(mixer, &TapProc, &oCapture, 0);
  EXPECT_NE(tap, 0u);
  if (tap == 0) return 0;
  {
    TRef<TBarrierPlaylist> list = MakeRef<TBarrierPlaylist>(world.Data(), 0, false);
    TRef<IAudioDeviceConfig> config = world.Instance->GetDeviceConfig();
    for (const char* node : {"Player0_0", "Player0_1"})
      config->SetSingleAssignment(TAudioDeviceType::adtPlayback, node, "NOAUDIO");
    list->SetAutomation(true);
    const TMakeEntry make = [&](size_t i) { return ToneEntry(world.Data(), i, iTones[i], *iFiles[i]); };
    for (size_t i = 0; i < std::min(iQueued, iTones.size()); ++i) list->Add(make(i));
    IMessageDispatcher& dispatcher = *world.Instance->GetMessageDispatcher();
    // Between passes the engine gets all the time it needs (on a loaded machine a load or a retry
    // can take longer than a pass, and the clock here is the test's), so what is measured is where
    // the transitions are placed: rounds of delivering until a whole round began with nothing
    // loading and no delayed message waiting (a source's event retried while its item is busy), and
    // ended so too, with no delayed message posted meanwhile.
    auto loading = [&] {
      for (int i = 0; i < list->GetPlayerCount(); ++i)
        if (list->GetPlayer(i)->GetState() == psLoading) return true;
      return false;
    };
    auto* delays = dynamic_cast<TMessageDispatcher*>(&dispatcher);
    EXPECT_NE(delays, nullptr);
    if (delays == nullptr) return 0;
    auto settle = [&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (;;) {
        const bool quiet = !loading() && delays->DelayedWaiting() == 0;
        const uint64_t delayed = delays->DelayedPosted();
        for (int round = 0; round < 2; ++round) {
          world.SettleAll();
          list->Barrier(dispatcher);
        }
        if (quiet && !loading() && delays->DelayedPosted() == delayed) return;
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    list->AutomationPlay();
    const int64_t limit = int64_t(oCapture.Samples.size() / kChans);
    while (oCapture.Frames.load() < limit) {
      settle();
      if (list->GetCount() == 0 && !list->IsPlaying()) break;
      now += int64_t(iPassMs) * 1'000'000;
      silent->Pass();
      if (iBetweenPasses) iBetweenPasses(*list, oCapture.Frames.load(), make);
    }
    EXPECT_EQ(list->GetCount(), 0) << "every entry played and went";
    list->SetAutomation(false);
    settle();
  }
  if (oLog) {
    TRef<ILogEntryList> entries = world.Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (const TLogCategory category = entries->GetItem(i)->GetCategory(); category == lcWarning || category == lcPlaylist)
        oLog->push_back(entries->GetItem(i)->GetMessage());
  }
  BASS_ChannelRemoveDSP(mixer, tap);
  silent->ReleaseDevice(0);
  world.Instance->GetPlaybackDevices()->Clear();
  return LostPeriods() - lostBefore;
}

// What the searches below give when they find nothing (an offset may be negative).
constexpr int64_t kNotFound = INT64_MIN;

// The capture frame of the file's frame 0: the offset in [iLow, iHigh] at which the capture holds
// exactly the file's samples over iLength frames from iWindow; kNotFound when none matches.
int64_t LocateFile(const TCapture& iCapture, const TToneFile& iFile, int64_t iWindow, int64_t iLength, int64_t iLow,
                   int64_t iHigh) {
  for (int64_t offset = iLow; offset <= iHigh; ++offset) {
    const int64_t first = iWindow - offset;
    if (first < 0 || first + iLength > iFile.FrameCount()) continue;
    bool same = true;
    for (int64_t k = 0; k < iLength && same; ++k)
      for (int c = 0; c < kChans && same; ++c)
        same = std::fabs(iCapture.At(iWindow + k, c) - iFile.At(first + k, c)) < 1e-6f;
    if (same) return offset;
  }
  return kNotFound;
}

// The first frame at which the file placed at iOffset no longer sounds in the capture, iOther
// (placed at iOtherOffset, at full level) being the only other sound there. Searched from iFrom.
int64_t CutFrame(const TCapture& iCapture, const TToneFile& iFile, int64_t iOffset, const TToneFile& iOther,
                 int64_t iOtherOffset, int64_t iFrom, int64_t iTo) {
  int64_t lastSounding = -1;
  for (int64_t t = iFrom; t < iTo; ++t) {
    const float own = iFile.At(t - iOffset, 0);
    if (std::fabs(own) < 1e-3f) continue;  // near a zero crossing nothing tells the two apart
    const float rest = iCapture.At(t, 0) - iOther.At(t - iOtherOffset, 0);
    if (std::fabs(rest - own) < 1e-5f)
      lastSounding = t;
    else if (std::fabs(rest) < 1e-5f)
      return lastSounding + 1;
  }
  return -1;
}

// The frame at which the fade-out of the file placed at iOffset began: the first frame of the search
// below full level, less the frames the fade of iFadeFrames had run by then. Nothing else sounds there.
int64_t FadeStartFrame(const TCapture& iCapture, const TToneFile& iFile, int64_t iOffset, int64_t iFadeFrames,
                       int64_t iFrom, int64_t iTo) {
  for (int64_t t = iFrom; t < iTo; ++t) {
    const float own = iFile.At(t - iOffset, 0);
    if (std::fabs(own) < 0.1f) continue;
    const double gain = double(iCapture.At(t, 0)) / own;
    if (gain < 1 - 1e-5) return t - std::llround((1 - gain) * double(iFadeFrames));
  }
  return -1;
}

// The first frame that sounds in the capture from iFrom on.
int64_t FirstSounding(const TCapture& iCapture, int64_t iFrom = 0) {
  for (int64_t t = std::max<int64_t>(iFrom, 0); t < iCapture.FrameCount(); ++t)
    if (std::fabs(iCapture.At(t, 0)) > 1e-4f || std::fabs(iCapture.At(t, 1)) > 1e-4f) return t;
  return -1;
}

// The measured frames of one transition and where the cue points put them.
struct TMeasured {
  std::string What;
  int64_t Expected;
  int64_t Measured;
};

// Four tones: a hard cut, a fade to the cut, a fade-in, a last fade-out; each starts at the
// start-next point of the one before, and the cut or fade of each ends before the next but one.
const std::vector<TTone> kFourTones = {
    // Frequency, length, cue-in, fade-in, fade-out, start-next, cue-out, fade length
    {440.3, 3.0, 0.5, 0.7, 0, 2.0, 2.3, 0},
    {619.7, 3.0, 0.25, 0, 1.8, 2.0, 2.3, 0.5},
    {881.1, 3.0, 0.1, 0.4, 0, 2.0, 2.3, 0},
    {1213.9, 3.0, 0.4, 0, 2.0, 0, 2.3, 0.3},
};

// Measures every start, fade start and cut of a run of kFourTones against the plan.
std::vector<TMeasured> MeasureFourTones(const TCapture& iCapture, const std::vector<TToneFile>& iFiles) {
  const std::vector<TTone>& tones = kFourTones;
  std::vector<TMeasured> measured;
  std::vector<int64_t> offsets(tones.size(), kNotFound);
  std::vector<int64_t> planned(tones.size());  // planned offset of each file's frame 0
  for (size_t i = 0; i < tones.size(); ++i) {
    const TTone& tone = tones[i];
    int64_t low, high;
    if (i == 0) {
      // The first start is the run's origin: found around the first sound (a fade-in from silence).
      const int64_t sounding = FirstSounding(iCapture);
      EXPECT_GE(sounding, 0) << "nothing sounded";
      if (sounding < 0) return measured;
      low = sounding - Frames(tone.CueIn) - 2000;
      high = sounding - Frames(tone.CueIn) + 2000;
    } else {
      const TTone& before = tones[i - 1];
      planned[i] = planned[i - 1] + Frames(before.StartNext) - Frames(tone.CueIn);
      low = planned[i] - 12000;
      high = planned[i] + 12000;
    }
    // A stretch where the tone sounds alone at full level, whichever way its neighbours are late:
    // after its fade-in and the cut of the one before, before its own fade and the next start.
    const double soloFrom = tone.CueIn + 0.75;
    const int64_t window = (i == 0 ? low + 2000 : planned[i]) + Frames(soloFrom);
    offsets[i] = LocateFile(iCapture, iFiles[i], window, 2048, low, high);
    EXPECT_NE(offsets[i], kNotFound) << "tone " << i << " not found in the capture";
    if (offsets[i] == kNotFound) return measured;
    if (i == 0) planned[0] = offsets[0];
    measured.push_back({"tone " + std::to_string(i) + " first frame", planned[i] + Frames(tone.CueIn),
                        offsets[i] + Frames(tone.CueIn)});
  }
  for (size_t i = 0; i < tones.size(); ++i) {
    const TTone& tone = tones[i];
    if (tone.FadeOut > 0) {
      const int64_t fade = Frames(std::min(tone.Fade, tone.CueOut - tone.FadeOut));
      const int64_t at = planned[i] + Frames(tone.FadeOut);
      measured.push_back({"tone " + std::to_string(i) + " fade start", at,
                          FadeStartFrame(iCapture, iFiles[i], offsets[i], fade, at - 6000, at + 8000)});
    } else if (i + 1 < tones.size()) {
      const int64_t at = planned[i] + Frames(tone.CueOut);
      measured.push_back({"tone " + std::to_string(i) + " cut", at,
                          CutFrame(iCapture, iFiles[i], offsets[i], iFiles[i + 1], offsets[i + 1], at - 6000,
                                   at + 12000)});
    }
  }
  return measured;
}

class TransitionFrames : public ::testing::TestWithParam<int> {};

TEST_P(TransitionFrames, StartsFadesAndCutsOfFourTonesFallOnTheirFrames) {
  const int passMs = GetParam();
  test::TempDir dir;
  std::vector<TToneFile> files;
  for (const TTone& tone : kFourTones) {
    files.push_back(MakeToneFile(dir.Path(), tone));
    if (HasFatalFailure()) return;
  }
  TCapture capture(14);
  RunUntilNoPeriodIsLost([&] {
    capture.Clear();
    return PlayTones(kFourTones, {&files[0], &files[1], &files[2], &files[3]}, passMs, capture);
  });
  if (HasFatalFailure()) return;
  const std::vector<TMeasured> measured = MeasureFourTones(capture, files);
  ASSERT_EQ(measured.size(), 8u);
  for (const TMeasured& m : measured) {
    std::cout << passMs << " ms passes, " << m.What << ": " << (m.Measured - m.Expected) << " frames off\n";
    EXPECT_EQ(m.Measured, m.Expected) << m.What << " with " << passMs << " ms passes";
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, TransitionFrames, ::testing::Values(100, 10),
                         [](const auto& iInfo) { return std::to_string(iInfo.param) + "ms"; });


// The same four tones on a sound card: an ALSA file PCM paced by a JACK server with the dummy driver,
// opened by the card output in software mixing. The card's file holds what the output handed on,
// however far ahead of what sounds the output is pulled; every transition in it is on its frame.
TEST(TransitionFramesOnACard, StartsFadesAndCutsOfFourTonesFallOnTheirFramesInTheCardsStream) {
  // Before anything enumerates the outputs.
  test::TSoundCards cards({{"tarvok_tones", kChans}});
  ASSERT_EQ(cards.Error(), "");
  static_assert(test::TSoundCards::kRate == kRate, "the tones are made at the card's rate");
  test::TempDir dir;
  std::vector<TToneFile> files;
  for (const TTone& tone : kFourTones) {
    files.push_back(MakeToneFile(dir.Path(), tone));
    if (HasFatalFailure()) return;
  }
  const int card = cards.Number("tarvok_tones");
  RunUntilNoPeriodIsLost([&] {
    const uint64_t lostBefore = LostPeriods();
    std::filesystem::remove(cards.RawPath("tarvok_tones"));  // what an earlier run wrote
    test::TempDir root;
    std::filesystem::create_directories(root / "config");
    test::WriteFile(root / "config" / "bass.ini", "[Device " + std::to_string(card) + "]\r\nMode=SoftwareMixing\r\n");
    TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
    TRef<IInstanceData> data(instance.Get());
    TRef<TBassAudioModule> module = MakeRef<TBassAudioModule>(data);
    instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(module.Get())));
    {
      TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(data, 0, false);
      for (const char* node : {"Player0_0", "Player0_1"})
        instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, node,
                                                         "BASS:" + std::to_string(card));
      for (size_t i = 0; i < kFourTones.size(); ++i) list->Add(ToneEntry(data, i, kFourTones[i], files[i]));
      list->SetAutomation(true);
      list->AutomationPlay();
      EXPECT_TRUE(WaitFor([&] { return list->GetCount() == 0 && !list->IsPlaying(); }, 60000))
          << "every entry played and went";
      list->SetAutomation(false);
    }
    instance->Finalize();  // closes the output, and with it the file
    return LostPeriods() - lostBefore;
  });
  TCapture capture(0);
  capture.Samples = cards.Capture("tarvok_tones");
  capture.Frames = int64_t(capture.Samples.size() / kChans);
  const std::vector<TMeasured> measured = MeasureFourTones(capture, files);
  ASSERT_EQ(measured.size(), 8u);
  for (const TMeasured& m : measured) {
    std::cout << "on the card, " << m.What << ": " << (m.Measured - m.Expected) << " frames off\n";
    EXPECT_EQ(m.Measured, m.Expected) << m.What << " on the card";
  }
}

TEST(TransitionChain, TwoHundredStartsKeepTheirScheduleToTheFrame) {
  // 200 short tones, each starting at the start-next point of the one before; the last one has a
  // frequency of its own so that it is found alone.
  constexpr int kCount = 201;
  const TTone tone{440.3, 0.6, 0.05, 0, 0, 0.25, 0.3, 0};
  const TTone last{1213.9, 0.6, 0.05, 0, 0, 0.25, 0.3, 0};
  test::TempDir dir;
  const TToneFile toneFile = MakeToneFile(dir.Path(), tone);
  if (HasFatalFailure()) return;
  const TToneFile lastFile = MakeToneFile(dir.Path(), last);
  if (HasFatalFailure()) return;
  std::vector<TTone> tones(kCount - 1, tone);
  tones.push_back(last);
  std::vector<const TToneFile*> files(kCount - 1, &toneFile);
  files.push_back(&lastFile);

  TCapture capture(kCount * 0.2 + 5);
  RunUntilNoPeriodIsLost([&] {
    capture.Clear();
    return PlayTones(tones, files, 100, capture);
  });
  if (HasFatalFailure()) return;

  const int64_t sounding = FirstSounding(capture);
  ASSERT_GE(sounding, 0);
  const int64_t first = LocateFile(capture, toneFile, sounding + Frames(0.03), 2048, sounding - Frames(tone.CueIn) - 2000,
                                   sounding - Frames(tone.CueIn) + 2000);
  ASSERT_NE(first, kNotFound);
  const int64_t planned = first + int64_t(kCount - 1) * (Frames(tone.StartNext) - Frames(tone.CueIn));
  // Found from its end, the last sound of the run, wherever that came.
  int64_t end = capture.FrameCount() - 1;
  while (end > 0 && std::fabs(capture.At(end, 0)) < 1e-4f && std::fabs(capture.At(end, 1)) < 1e-4f) --end;
  const int64_t around = end - Frames(last.CueOut);
  const int64_t found = LocateFile(capture, lastFile, around + Frames(0.12), 2048, around - 2000, around + 2000);
  ASSERT_NE(found, kNotFound) << "the last tone is not in the capture";
  std::cout << "after " << kCount - 1 << " transitions the last start is " << (found - planned) << " frames off\n";
  EXPECT_EQ(found, planned);
}

// The largest difference between the capture and the given tones, each placed at its offset and
// sounding at full level from its cue-in to its cue-out: 0 when nothing else sounded.
float Unexplained(const TCapture& iCapture, const std::vector<std::pair<const TToneFile*, int64_t>>& iPlaced,
                  const std::vector<TTone>& iTones) {
  std::vector<float> rest(iCapture.Samples.begin(), iCapture.Samples.begin() + iCapture.FrameCount() * kChans);
  for (size_t i = 0; i < iPlaced.size(); ++i) {
    const auto& [file, offset] = iPlaced[i];
    for (int64_t k = Frames(iTones[i].CueIn); k < Frames(iTones[i].CueOut); ++k)
      for (int c = 0; c < kChans; ++c)
        if (const int64_t t = offset + k; t >= 0 && t < iCapture.FrameCount()) rest[size_t(t * kChans + c)] -= file->At(k, c);
  }
  float worst = 0;
  for (float v : rest) worst = std::max(worst, std::fabs(v));
  return worst;
}

TEST(TransitionEdits, AnEditJustBeforeTheTransitionPlaysTheNewPlanOnItsFrames) {
  // Three queued tones and a spare; each cued in at 0.2 s, starting the next at 1.5 s, cut at 1.8 s.
  const std::vector<TTone> tones = {{440.3, 2.5, 0.2, 0, 0, 1.5, 1.8, 0},
                                    {619.7, 2.5, 0.2, 0, 0, 1.5, 1.8, 0},
                                    {881.1, 2.5, 0.2, 0, 0, 1.5, 1.8, 0},
                                    {1213.9, 2.5, 0.2, 0, 0, 1.5, 1.8, 0}};
  test::TempDir dir;
  std::vector<TToneFile> files;
  for (const TTone& tone : tones) {
    files.push_back(MakeToneFile(dir.Path(), tone));
    if (HasFatalFailure()) return;
  }
  struct TCase {
    const char* Edit;
    std::function<void(TBarrierPlaylist&, const TMakeEntry&)> Apply;
    std::vector<size_t> Played;  // the tones in the order they play
    double FirstStartNext;       // the first tone's start-next point after the edit
  };
  const std::vector<TCase> cases = {
      {"the next entry deleted", [](TBarrierPlaylist& l, const TMakeEntry&) { l.Delete(1); }, {0, 2}, 1.5},
      {"the one after it moved above it", [](TBarrierPlaylist& l, const TMakeEntry&) { l.Move(2, 1); }, {0, 2, 1}, 1.5},
      {"the next entry replaced",
       [](TBarrierPlaylist& l, const TMakeEntry& make) {
         l.Delete(1);
         l.Insert(1, make(3));
       },
       {0, 3, 2},
       1.5},
      {"the start-next point on air moved later",
       [](TBarrierPlaylist& l, const TMakeEntry&) {
         Supports<IPlaylistItem>(l.GetItem(0))->SetCuePosition(ptStartNext, 1.7);
       },
       {0, 1, 2},
       1.7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Edit);
    TCapture capture(10);
    // The edit comes 50 ms before the first transition (the first tone starts at the first frame);
    // the sanitizers' builds, several times slower, need longer to plan again: 250 ms there.
    const double lead = test::kSanitizedBuild ? 0.25 : 0.05;
    const int64_t editAt = Frames(tones[0].StartNext - tones[0].CueIn - lead);
    bool edited = false;
    RunUntilNoPeriodIsLost([&] {
      capture.Clear();
      edited = false;
      return PlayTones(
          tones, {&files[0], &files[1], &files[2], &files[3]}, 10, capture,
          [&](TBarrierPlaylist& iList, int64_t iFrames, const TMakeEntry& iMake) {
            if (edited || iFrames < editAt) return;
            edited = true;
            c.Apply(iList, iMake);
          },
          3);
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(edited);

    std::vector<std::pair<const TToneFile*, int64_t>> placed;
    std::vector<TTone> played;
    int64_t planned = -Frames(tones[0].CueIn);  // the first tone starts at the first frame
    for (size_t n = 0; n < c.Played.size(); ++n) {
      const size_t t = c.Played[n];
      const int64_t found = LocateFile(capture, files[t], planned + Frames(tones[t].CueIn + 0.5), 2048, planned - 12000,
                                       planned + 12000);
      EXPECT_EQ(found, planned) << "tone " << t << " (" << n << ". to play)";
      placed.emplace_back(&files[t], found == kNotFound ? planned : found);
      played.push_back(tones[t]);
      if (n == 0) played.back().StartNext = c.FirstStartNext;
      planned += Frames(played.back().StartNext) - Frames(tones[t].CueIn);
    }
    EXPECT_LT(Unexplained(capture, placed, played), 1e-5f) << "something else sounded";
  }
}

TEST(TransitionEdits, ANextEntryThatCannotOpenIsSkippedAndTheOneAfterItStartsOnTheFrame) {
  const std::vector<TTone> tones = {{440.3, 2.5, 0.2, 0, 0, 1.5, 1.8, 0},
                                    {619.7, 2.5, 0.2, 0, 0, 1.5, 1.8, 0},
                                    {881.1, 2.5, 0.2, 0, 0, 1.5, 1.8, 0}};
  test::TempDir dir;
  std::vector<TToneFile> files;
  for (const TTone& tone : tones) {
    files.push_back(MakeToneFile(dir.Path(), tone));
    if (HasFatalFailure()) return;
  }
  std::filesystem::remove(files[1].Path);
  TCapture capture(8);
  std::vector<std::string> log;
  RunUntilNoPeriodIsLost([&] {
    capture.Clear();
    log.clear();
    return PlayTones(tones, {&files[0], &files[1], &files[2]}, 10, capture, {}, SIZE_MAX, &log);
  });
  if (HasFatalFailure()) return;
  const int64_t first = -Frames(tones[0].CueIn);
  const int64_t next = first + Frames(tones[0].StartNext) - Frames(tones[2].CueIn);
  EXPECT_EQ(LocateFile(capture, files[0], first + Frames(0.7), 2048, first - 12000, first + 12000), first);
  EXPECT_EQ(LocateFile(capture, files[2], next + Frames(0.7), 2048, next - 12000, next + 12000), next);
  EXPECT_LT(Unexplained(capture, {{&files[0], first}, {&files[2], next}}, {tones[0], tones[2]}), 1e-5f);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.starts_with("Skipping erroneous item \"tone 1\""); }),
            1);
}


// A hard fixed-time entry on the silent output on a real clock: the output's frames are the steady
// clock's from the silent mixer's start, so the fixed time (on the wall clock) is mapped to a frame
// here as the engine must map it, and the entry's first frame is found in the capture.
// What is done to the armed fixed entry EditLead seconds before its time; OutputSlipped: the output's
// clock falls behind by kSlip then (as a card's does when it runs dry), so the time maps to an
// earlier frame than when the entry was armed; ClockTold: the output tells its frame only from then
// on (a card that has not yet played its first period when the step plans the start).
enum class TFixedEdit { None, Deleted, TimeLater, Replaced, MovedBelowAnother, OutputSlipped, ClockTold };
constexpr double kLaterBy = 1.5;  // how far TimeLater moves the fixed time
constexpr double kSlip = 0.06;

struct TFixedTimeCase {
  const char* What;
  TTone Before;  // what plays when the fixed time comes (shorter than the lead: it ends before, and silence waits)
  TTone Fixed;
  TFixedEdit Edit = TFixedEdit::None;
  double EditLead = 1.0;
  // How far from its time the first frame may be, in seconds (negative: the default bound).
  double Allowed = -1;
};

// Frames of the output between the (edited) fixed time and the first frame of what starts there, and
// where the fade of the entry before it began (-1: it was not found).
struct TFixedTimeResult {
  int64_t StartError = INT64_MIN;
  int64_t BeforeFadeStart = -1, Start = -1;
  // The most that sounded beside what should: before the fixed start, beside the entry that played
  // first (up to its fade); from the fixed start for a second, beside the entry that starts there.
  float Rest = 0;
  // A sanitizer's build only: the output lost a period before the fixed start (what played first
  // comes late from there, so its fade cannot be measured); the comparisons stop at a lost period.
  bool LostBefore = false;
};

// The silent output, telling its frame only while Tells is set.
class TSilentOutputTellingLate : public TBassNoAudioMixer {
 public:
  using TBassNoAudioMixer::TBassNoAudioMixer;
  bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) override {
    return Tells.load() && TBassNoAudioMixer::GetSoundingFrame(iSubDevice, oNow);
  }
  std::atomic<bool> Tells{true};
};

// iOther: the entry that replaces the fixed one, or the one it is moved below.
TFixedTimeResult PlayFixedTime(const TFixedTimeCase& iCase, const TToneFile& iBefore, const TToneFile& iFixed,
                               const TToneFile& iOther, double iLeadSeconds) {
  TFixedTimeResult result;
  test::TControlWorld world;
  world.Instance->SetOptions(0);
  using namespace std::chrono;
  // The output's clock is the steady clock; its first reading is the moment of the mixer's frame 0.
  std::atomic<int64_t> origin{-1}, slip{0};
  TRef<TSilentOutputTellingLate> silent = MakeRef<TSilentOutputTellingLate>(world.Data(), 100, TBassNoAudioMixer::TClock([&] {
    const int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    int64_t none = -1;
    origin.compare_exchange_strong(none, now);
    return nanoseconds(now - slip.load());
  }));
  silent->Tells = iCase.Edit != TFixedEdit::ClockTold;
  TRef<TBassMixerPlaybackDevice> device =
      test::AddSilentStereoOutput(*world.Instance, world.Data(), TRef<TBassNoAudioMixer>(silent.Get()));
  const DWORD mixer = silent->AcquireDevice(0);
  const double expectedAfter = iLeadSeconds + (iCase.Edit == TFixedEdit::TimeLater ? kLaterBy : 0);
  TCapture capture(expectedAfter + 4);
  const HDSP tap = BASS_ChannelSetDSP(mixer, &TapProc, &capture, 0);
  EXPECT_NE(tap, 0u);
  // The output's passes: every 10 ms of the steady clock, as its own thread would make them.
  std::atomic<bool> stop{false};
  std::thread passes([&] {
    auto deadline = steady_clock::now();
    while (!stop.load()) {
      silent->Pass();
      deadline = std::max(deadline + milliseconds(10), steady_clock::now());
      std::this_thread::sleep_until(deadline);
    }
  });
  TDateTime fixedAt = 0;
  {
    TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(world.Data(), 0, true);
    for (const char* node : {"Player0_0", "Player0_1"})
      world.Instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, node, "NOAUDIO");
    auto make = [&](const TTone& iTone, const TToneFile& iFile, const std::string& iTitle) {
      TRef<TSourceItem> item = MakeRef<TSourceItem>(world.Data());
      item->SetTitle(iTitle);
      item->SetDuration(iTone.Seconds);
      for (auto [type, at] : {std::pair{ptCueIn, iTone.CueIn}, {ptCueOut, iTone.CueOut}})
        if (at > 0) item->SetCuePosition(type, at);
      if (iTone.Fade > 0) item->SetFadeDuration(iTone.Fade);
      item->Builder = [path = iFile.Path.string()](TSourceItem& iItem, const TRef<IPlaybackDevice>& iOutput) {
        return iOutput->BuildFileSource(iItem.AsItem(), path);
      };
      return item;
    };
    auto entry = [](const TRef<TSourceItem>& iItem) { return TRef<IInterface>(static_cast<IPlaylistItem*>(iItem.Get())); };
    fixedAt = world.Instance->FakeNow() + iLeadSeconds / SecsPerDay;
    auto makeFixed = [&](const TToneFile& iFile, const std::string& iTitle) {
      TRef<TSourceItem> item = make(iCase.Fixed, iFile, iTitle);
      item->SetTiming(timHard);
      item->SetFixTime(TimeOf(fixedAt));
      return item;
    };
    TRef<TSourceItem> fixed = makeFixed(iFixed, "fixed");
    list->Add(entry(make(iCase.Before, iBefore, "before")));
    list->Add(entry(fixed));
    if (iCase.Edit == TFixedEdit::MovedBelowAnother) list->Add(entry(make(iCase.Fixed, iOther, "other")));
    list->SetAutomation(true);
    list->AutomationPlay();
    if (iCase.Edit != TFixedEdit::None) {
      EXPECT_TRUE(WaitFor([&] { return world.Instance->FakeNow() >= fixedAt - iCase.EditLead / SecsPerDay; }, 60000));
      const int at = list->IndexOf(entry(fixed));
      switch (iCase.Edit) {
        case TFixedEdit::Deleted: EXPECT_TRUE(list->Delete(at)); break;
        case TFixedEdit::TimeLater: fixed->SetFixTime(TimeOf(fixedAt + kLaterBy / SecsPerDay)); break;
        case TFixedEdit::Replaced:
          EXPECT_TRUE(list->Delete(at));
          list->Insert(at, entry(makeFixed(iOther, "replacement")));
          break;
        case TFixedEdit::MovedBelowAnother: list->Move(at, at + 1); break;
        case TFixedEdit::OutputSlipped: slip = std::llround(kSlip * 1e9); break;
        case TFixedEdit::ClockTold: silent->Tells = true; break;
        case TFixedEdit::None: break;
      }
    }
    // Until two seconds past the time have been mixed; no figure below depends on when.
    const int64_t until = int64_t((expectedAfter + 2) * kRate);
    EXPECT_TRUE(WaitFor([&] { return capture.Frames.load() >= until; }, int((expectedAfter + 60) * 1000)));
    list->SetAutomation(false);
    world.SettleAll();
  }
  stop = true;
  passes.join();
  BASS_ChannelRemoveDSP(mixer, tap);
  silent->ReleaseDevice(0);
  world.Instance->GetPlaybackDevices()->Clear();

  // The fixed time on the steady clock, from a reading of both clocks, then on the output.
  const TDateTime wallNow = world.Instance->FakeNow();
  const auto steadyNow = steady_clock::now();
  const double fromOrigin = double(duration_cast<nanoseconds>(steadyNow.time_since_epoch()).count() - origin.load()) / 1e9 +
                            (fixedAt - wallNow) * SecsPerDay + (expectedAfter - iLeadSeconds) -
                            double(slip.load()) / 1e9;
  const int64_t planned = std::llround(fromOrigin * kRate);
  const int64_t sounding = FirstSounding(capture);
  const int64_t around = sounding - Frames(iCase.Before.CueIn);
  const int64_t beforeOffset = LocateFile(capture, iBefore, sounding + Frames(0.2), 2048, around - 2000, around + 2000);
  EXPECT_NE(beforeOffset, kNotFound) << "what played first is not in the capture";
  if (beforeOffset == kNotFound) return result;
  // Exact throughout in the plain build; up to the first lost period in a sanitizer's.
  auto lostFrom = [&](const TToneFile& iFile, int64_t iOffset, int64_t iFrom, int64_t iTo) {
    if (!test::kSanitizedBuild) return iTo;
    const int64_t lost = test::FirstLostPeriod(
        iFrom, iTo, [&](int64_t t) { return capture.At(t, 0) == 0.0f && capture.At(t, 1) == 0.0f; },
        [&](int64_t t) { return iFile.At(t - iOffset, 0) != 0.0f; });
    if (lost < iTo) std::cout << "a period was lost at frame " << lost << "; compared to there\n";
    return lost;
  };
  auto besideBefore = [&](int64_t iFrom, int64_t iTo) {
    const int64_t lost = lostFrom(iBefore, beforeOffset, iFrom, iTo);
    result.LostBefore = lost < iTo;
    iTo = lost;
    for (int64_t t = iFrom; t < iTo; ++t)
      for (int c = 0; c < kChans; ++c)
        result.Rest = std::max(result.Rest, std::fabs(capture.At(t, c) - iBefore.At(t - beforeOffset, c)));
  };
  if (iCase.Edit == TFixedEdit::Deleted) {
    // What plays goes on at full level through the time, alone.
    besideBefore(sounding, planned + Frames(1));
    return result;
  }
  const TToneFile& starting = iCase.Edit == TFixedEdit::Replaced ? iOther : iFixed;
  // Near the planned frame: within 4000 frames in the plain build; half a second in a sanitizer's,
  // whose pulls may fall behind the steady clock by more than the output's buffer.
  const int64_t near = test::kSanitizedBuild ? Frames(0.5) : 4000;
  const int64_t low = planned - Frames(iCase.Fixed.CueIn) - near, high = planned - Frames(iCase.Fixed.CueIn) + near;
  const int64_t offset = LocateFile(capture, starting, planned + Frames(0.5), 2048, low, high);
  EXPECT_NE(offset, kNotFound) << "the fixed entry is not in the capture near its time";
  if (offset == kNotFound) return result;
  result.Start = offset + Frames(iCase.Fixed.CueIn);
  result.StartError = result.Start - planned;
  int64_t beforeUntil = result.Start;
  if (iCase.Before.Seconds > expectedAfter) {
    const int64_t fade = std::llround(std::trunc(iCase.Before.Fade * 1000) * kRate / 1000.0);
    result.BeforeFadeStart =
        FadeStartFrame(capture, iBefore, beforeOffset, fade, result.Start - fade - 8000, result.Start);
    beforeUntil = result.BeforeFadeStart;
  }
  besideBefore(sounding, beforeUntil);
  // A period lost while the fade ran delays the rest of the fade as well, and its silence passes for
  // the fade's start in the search above; the fade is then not measured either.
  if (!result.LostBefore && beforeUntil < result.Start)
    result.LostBefore = lostFrom(iBefore, beforeOffset, std::max(sounding, beforeUntil), result.Start) < result.Start;
  // From its first frame on the fixed entry sounds alone.
  const int64_t alone = lostFrom(starting, offset, result.Start, result.Start + Frames(1));
  for (int64_t t = result.Start; t < alone; ++t)
    for (int c = 0; c < kChans; ++c)
      result.Rest = std::max(result.Rest, std::fabs(capture.At(t, c) - starting.At(t - offset, c)));
  return result;
}

// Frequency, length, cue-in, fade-in, fade-out, start-next, cue-out, fade length.
const TTone kLongBefore{440.3, 9.0, 0.1, 0, 0, 0, 0, 0.4};
const TTone kShortBefore{440.3, 1.5, 0.1, 0, 0, 0, 0, 0.4};
const TTone kFixedTone{1213.9, 3.0, 0.2, 0, 0, 0, 0, 0};
const TTone kOtherTone{881.1, 3.0, 0.2, 0, 0, 0, 0, 0};

void CheckFixedTimeCases(const std::vector<TFixedTimeCase>& iCases) {
  constexpr double kLead = 3.0;
  test::TempDir dir;
  const TToneFile fixed = MakeToneFile(dir.Path(), kFixedTone);
  const TToneFile other = MakeToneFile(dir.Path(), kOtherTone);
  for (const TFixedTimeCase& c : iCases) {
    SCOPED_TRACE(c.What);
    const TToneFile before = MakeToneFile(dir.Path(), c.Before);
    if (::testing::Test::HasFatalFailure()) return;
    TFixedTimeResult r;
    RunUntilNoPeriodIsLost([&] {
      const uint64_t lostBefore = LostPeriods();
      r = PlayFixedTime(c, before, fixed, other, kLead);
      return LostPeriods() - lostBefore;
    });
    EXPECT_LT(r.Rest, 1e-5f) << "something else sounded beside what should (played twice or not stopped)";
    if (c.Edit == TFixedEdit::Deleted || r.Start < 0) continue;
    std::cout << c.What << ": the first frame is " << r.StartError << " frames from the fixed time\n";
    // Within 1 ms: the clocks are read apart, the frames are exact. A start that followed the
    // output's clock was mapped twice, the second time while the machine may be busy; it is held to
    // a quarter of the 10 ms period the engine assumes for the silent output, the step below which
    // it leaves an armed start where it is.
    const int64_t bound = c.Allowed >= 0                        ? std::llround(c.Allowed * kRate)
                          : c.Edit == TFixedEdit::OutputSlipped ? kRate / 400
                                                                : kRate / 1000;
    // Against the steady clock only in the plain build: in a sanitizer's the pulls fall behind it
    // and the clocks' readings are preempted apart; the entry found near its time above holds there.
    if (!test::kSanitizedBuild) {
      EXPECT_LE(std::abs(r.StartError), bound) << r.StartError << " frames off";
    }
    if (c.Before.Seconds > kLead && !r.LostBefore) {
      const int64_t fade = std::llround(std::trunc(c.Before.Fade * 1000) * kRate / 1000.0);
      EXPECT_EQ(r.BeforeFadeStart, r.Start - fade) << "the fade of what played ends on the fixed start";
    }
  }
}

TEST(FixedTimeFrames, AHardFixedEntryStartsOnTheFrameItsTimeMapsToOnTheSilentOutput) {
  CheckFixedTimeCases({
      {"what plays runs past the fixed time and fades out to end there", kLongBefore, kFixedTone},
      {"what plays ends before it, and the endless silence waits for it", kShortBefore, kFixedTone},
      {"the fixed entry deleted a second before its time: what plays goes on", kLongBefore, kFixedTone,
       TFixedEdit::Deleted},
  });
}

TEST(FixedTimeFrames, AnEditOfTheArmedFixedEntryPlaysTheNewPlanOnItsFrame) {
  CheckFixedTimeCases({
      {"its time moved 1.5 s later a second before it", kLongBefore, kFixedTone, TFixedEdit::TimeLater},
      {"replaced by another fixed entry of the same time 2 s before it", kLongBefore, kFixedTone, TFixedEdit::Replaced,
       2.0},
  });
}

TEST(FixedTimeFrames, AnArmedFixedStartFollowsTheOutputsClockWhenItFallsBehind) {
  CheckFixedTimeCases({{"the output fell 60 ms behind a second before it", kLongBefore, kFixedTone,
                        TFixedEdit::OutputSlipped},
                       // The fade of what plays has begun: the start stays where that fade ends.
                       {"the output fell 60 ms behind while the fade before it ran", kLongBefore, kFixedTone,
                        TFixedEdit::OutputSlipped, 0.2, kSlip + 0.0025}});
}

TEST(FixedTimeFrames, AFixedStartPlannedBeforeTheOutputTellsItsFrameIsArmedOnceItDoes) {
  CheckFixedTimeCases({{"the output told its frame only a second before the time", kLongBefore, kFixedTone,
                        TFixedEdit::ClockTold}});
}

TEST(FixedTimeFrames, TheArmedFixedEntryMovedBelowTheEntryAfterItStillStartsOnItsFrame) {
  CheckFixedTimeCases(
      {{"moved below the entry after it a second before it", kLongBefore, kFixedTone, TFixedEdit::MovedBelowAnother}});
}

}  // namespace transition_frames
}  // namespace tarvok
