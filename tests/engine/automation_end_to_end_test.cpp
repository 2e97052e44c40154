// End-to-end runs of a playlist in automation: real files (made by sox and lame) played by the
// playback control's players on the silent output (captured by a tap on its mixer) and on a sound
// card (an ALSA file PCM paced by a JACK server with the dummy driver), each capture compared with
// an offline rendering of the same files joined where the run joined them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/bass.h"
#include "audio/mixer.h"
#include "engine/playback_control.h"
#include "lost_periods.h"
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"
#include "sound/mix_source.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/sound_card_fixtures.h"
#include "source_control_fixtures.h"
#include "support/run_program.h"
#include "support/sanitized_build.h"

namespace tarvok {
namespace {

using test::TSourceItem;
using test::WaitFor;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kStartNext = 2.5;

// Runs a tool the test needs; the failure names the package that brings it.
void RunTool(const std::vector<std::string>& iArgs) {
  const test::TProgramResult result = test::RunProgram(iArgs, {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(result.started) << iArgs[0] << " is missing (scripts/install-deps installs sox and lame)";
  ASSERT_EQ(result.exitCode, 0) << iArgs[0] << ": " << result.out;
}

// A 3 s stereo tone at -6 dBFS that starts at its peak, so its first sample is not zero.
void MakeTone(const std::filesystem::path& iPath, int iFrequency) {
  RunTool({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", iPath.string(), "synth", "3", "sine",
       std::to_string(iFrequency), "0", "25", "gain", "-6"});
}

// What the tap on the silent mixer saw: the samples of every pass and where each pass began.
struct TCapture {
  std::vector<float> Samples = std::vector<float>(size_t(30 * kRate * kChannels));
  std::vector<int64_t> PassStarts = std::vector<int64_t>(20000);
  std::atomic<int64_t> Frames{0};
  std::atomic<int> Passes{0};
};

// On the mixing thread: copies into what was made beforehand.
void Tap(HDSP, DWORD, void* iBuffer, DWORD iLength, void* iUser) {
  auto& capture = *static_cast<TCapture*>(iUser);
  const int64_t at = capture.Frames.load(std::memory_order_relaxed);
  const int64_t frames = int64_t(iLength / (sizeof(float) * kChannels));
  const int pass = capture.Passes.load(std::memory_order_relaxed);
  if (pass < int(capture.PassStarts.size())) capture.PassStarts[size_t(pass)] = at;
  capture.Passes.store(pass + 1, std::memory_order_relaxed);
  const int64_t room = int64_t(capture.Samples.size() / kChannels) - at;
  const int64_t copied = std::clamp<int64_t>(frames, 0, room);
  std::memcpy(capture.Samples.data() + at * kChannels, iBuffer, size_t(copied) * sizeof(float) * kChannels);
  capture.Frames.store(at + frames, std::memory_order_release);
}

// The first frame above -80 dBFS: what is left after taking a file away from a mix holds the
// rounding of the float sums, far below that.
int64_t FirstSoundingFrame(const std::vector<float>& iSamples) {
  for (size_t i = 0; i < iSamples.size(); ++i)
    if (std::fabs(iSamples[i]) > 1e-4f) return int64_t(i / kChannels);
  return -1;
}

// The three files of a run: 3 s tones at the output's rate, the second an MP3.
struct TThreeFiles {
  test::TempDir Dir;
  std::vector<std::filesystem::path> Paths = {Dir / "one.wav", Dir / "two.mp3", Dir / "three.wav"};
  void Make() {
    MakeTone(Paths[0], 440);
    MakeTone(Dir / "two.wav", 660);
    RunTool({"lame", "--silent", "-b", "192", (Dir / "two.wav").string(), Paths[1].string()});
    MakeTone(Paths[2], 880);
  }
};

// Plays the files in automation, start-next at 2.5 s, on a playlist whose players play on iDevice,
// until all three have played and gone. iStarted, when given, runs on the test's thread once the
// playlist is made, before the first file starts.
void PlayInAutomation(const TRef<IInstanceData>& iData, const TThreeFiles& iFiles, const std::string& iDevice,
                      const std::function<void(const TRef<TPlaybackControl>&)>& iStarted = {}) {
  TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(iData, 0, false);
  TRef<IAudioDeviceConfig> config = Supports<ITarvokInstance>(iData)->GetDeviceConfig();
  for (const char* node : {"Player0_0", "Player0_1"})
    config->SetSingleAssignment(TAudioDeviceType::adtPlayback, node, iDevice);
  list->SetAutomation(true);
  for (const auto& path : iFiles.Paths) {
    TRef<TSourceItem> item = MakeRef<TSourceItem>(iData);
    item->SetTitle(path.filename().string());
    item->SetDuration(3);
    item->SetCuePosition(ptStartNext, kStartNext);
    item->Builder = [path = path.string()](TSourceItem& iItem, const TRef<IPlaybackDevice>& iOutput) {
      return iOutput->BuildFileSource(iItem.AsItem(), path);
    };
    list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
  }
  if (iStarted) iStarted(list);
  list->AutomationPlay();
  EXPECT_TRUE(WaitFor([&] { return list->GetCount() == 0; }, 60000)) << "the three entries play and go";
  EXPECT_TRUE(WaitFor([&] { return !list->IsPlaying(); }, 10000));
  list->SetAutomation(false);
}

// Pulls the silent output pass by pass on a clock of its own, 10 ms a pass, and holds the next pass
// while the engine owes something: before the first file starts; from half a second before the
// latest file's start-next frame, until the next file waits in the mixer; and once the pass that
// held that frame is pulled, until the next file has started. How long the engine takes to load or
// react (a loaded machine) then never moves a join; only what it does decides.
class TSteppedOutput {
 public:
  // iNow: the mixer's clock, in nanoseconds, which only this object advances.
  TSteppedOutput(TBassNoAudioMixer& iMixer, std::atomic<int64_t>& iNow, const TCapture& iCapture)
      : fMixer(iMixer), fNow(iNow), fCapture(iCapture) {}
  ~TSteppedOutput() { Stop(); }

  void Start(const TRef<TPlaybackControl>& iList) {
    fList = iList;
    fThread = std::thread([this] { Run(); });
  }
  void Stop() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
    fList = nullptr;
  }
  // Passes held longer than the generous bound (the engine never started what it owed).
  int Stalls() const { return fStalls; }

 private:
  static constexpr int64_t kPassNs = 10'000'000;
  static constexpr int kFiles = 3;

  // Notes the controls that sound, with the frame their first pass begins at; whether the next
  // pass may run.
  bool MayPass() {
    const int64_t frames = fCapture.Frames.load();
    for (int p = 0; p < fList->GetPlayerCount(); ++p) {
      const TRef<ISourceControl> control = fList->GetPlayer(p)->GetOnAirSourceControl();
      if (!control) continue;
      const TSourceControlState state = control->GetState();
      if (state != scsPlaying && state != scsFading) continue;
      const TObjectID id = control->GetObjectID();
      if (std::none_of(fStarted.begin(), fStarted.end(), [&](const auto& s) { return s.first == id; }))
        fStarted.emplace_back(id, frames);
    }
    if (fStarted.empty()) return false;
    if (int(fStarted.size()) >= kFiles) return true;
    const int64_t startNext = fStarted.back().second + int64_t(kStartNext * kRate);
    // Near the start-next frame the next file must wait in the mixer: a load that a busy machine
    // makes slow is waited for, so that the join shows where the engine places it.
    if (frames >= startNext - kRate / 2 && !NextArmed()) return false;
    return frames <= startNext;
  }

  // Some player's file waits in the mixer for its start (or its trigger has started it).
  bool NextArmed() {
    for (int p = 0; p < fList->GetPlayerCount(); ++p) {
      const TRef<ISourceControl> control = fList->GetPlayer(p)->GetOnAirSourceControl();
      const TRef<IBassMixTransitions> source = control ? Supports<IBassMixTransitions>(control->GetSource()) : nullptr;
      if (source && source->GetArmedChannel() != 0) return true;
    }
    return false;
  }

  void Run() {
    while (!fStop) {
      if (!MayPass() && !WaitFor([&] { return fStop || MayPass(); }, 20000)) ++fStalls;
      if (fStop) break;
      fNow += kPassNs;
      fMixer.Pass();
      // Decoding keeps its real-time headroom; the pass itself is exact however long this takes. The
      // plain build steps at five times real time; a sanitizer's, whose reading ahead is several
      // times slower, at half.
      std::this_thread::sleep_for(std::chrono::milliseconds(test::kSanitizedBuild ? 20 : 2));
    }
  }

  TBassNoAudioMixer& fMixer;
  std::atomic<int64_t>& fNow;
  const TCapture& fCapture;
  TRef<TPlaybackControl> fList;
  std::atomic<bool> fStop{false};
  std::vector<std::pair<TObjectID, int64_t>> fStarted;
  int fStalls = 0;
  std::thread fThread;
};

// Checks a capture of the run: each file starts at or after its predecessor's start-next frame and
// no later than iLatestJoin of that frame allows; the files joined where the capture shows them,
// rendered offline, equal the capture bit for bit (so nothing under-ran either).
void CheckCapture(const TThreeFiles& iFiles, const std::vector<float>& iCaptured,
                  const std::function<int64_t(int64_t iStartNext)>& iLatestJoin) {
  const std::vector<std::filesystem::path>& paths = iFiles.Paths;
  // The capture, whole in the plain build; in a sanitizer's up to the first period the output lost
  // (silence amid the files, which makes all after it late): the joins and samples before it.
  std::vector<float> captured = iCaptured;
  if (test::kSanitizedBuild) {
    int64_t last = int64_t(captured.size() / kChannels) - 1;
    while (last >= 0 && captured[size_t(last * kChannels)] == 0.0f && captured[size_t(last * kChannels + 1)] == 0.0f) --last;
    const int64_t lost = test::FirstLostPeriod(
        std::max<int64_t>(FirstSoundingFrame(captured), 0), last,
        [&](int64_t t) { return captured[size_t(t * kChannels)] == 0.0f && captured[size_t(t * kChannels + 1)] == 0.0f; },
        [](int64_t) { return true; });
    if (lost < last) {
      std::cout << "the output lost a period at frame " << lost << "; the capture is checked to there\n";
      captured.resize(size_t(lost * kChannels));
    }
  }
  const bool cut = captured.size() < iCaptured.size();
  const int64_t frames = int64_t(captured.size() / kChannels);
  // Where each file joined: the first frame the rest of the capture sounds, less the file's own
  // silent lead-in (the MP3's decoder delay), after taking away the files before it.
  std::vector<int64_t> starts;
  std::vector<float> rest = captured;
  for (const auto& path : paths) {
    const std::vector<float> decoded = test::DecodeFile(path.string());
    ASSERT_FALSE(decoded.empty()) << path;
    const int64_t sounding = FirstSoundingFrame(rest);
    if (sounding < 0 && cut) break;  // it joined after the lost period
    ASSERT_GE(sounding, 0) << path.filename() << " never sounded";
    const int64_t start = sounding - FirstSoundingFrame(decoded);
    starts.push_back(start);
    for (size_t i = 0; i < decoded.size() && size_t(start * kChannels) + i < rest.size(); ++i)
      rest[size_t(start * kChannels) + i] -= decoded[i];
  }

  for (size_t i = 1; i < starts.size(); ++i) {
    const int64_t startNext = starts[i - 1] + int64_t(kStartNext * kRate);
    EXPECT_GE(starts[i], startNext) << paths[i].filename();
    EXPECT_LE(starts[i], iLatestJoin(startNext))
        << paths[i].filename() << " joined " << (starts[i] - startNext) << " frames after the start-next frame";
  }

  const HSTREAM offline = BASS_Mixer_StreamCreate(kRate, kChannels, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  for (size_t i = 0; i < starts.size(); ++i) {
    const HSTREAM file = BASS_StreamCreateFile(false, paths[i].c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(file, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannelEx(offline, file, BASS_STREAM_AUTOFREE, QWORD(starts[i]) * kChannels * 4, 0));
  }
  const std::filesystem::path rendered = iFiles.Dir / "rendered.wav";
  audio::RenderToWav(offline, rendered, frames, 441);
  BASS_StreamFree(offline);
  const std::vector<float> expected = test::DecodeFile(rendered.string());
  ASSERT_EQ(expected.size(), captured.size());
  size_t differing = 0, first = captured.size();
  for (size_t i = 0; i < captured.size(); ++i)
    if (captured[i] != expected[i]) {
      ++differing;
      first = std::min(first, i);
    }
  EXPECT_EQ(differing, 0u) << "samples that differ from the offline rendering, the first at frame "
                           << first / kChannels << " (files joined at " << testing::PrintToString(starts) << ")";
}

TEST(AutomationEndToEnd, ThreeFilesOnTheSilentOutputJoinAtTheirStartNextPoints) {
  TThreeFiles files;
  files.Make();
  if (HasFatalFailure()) return;

  std::vector<float> captured;
  test::RunUntilNoPeriodIsLost([&]() -> uint64_t {
    const uint64_t lostBefore = test::LostPeriods();
    test::TControlWorld world;
    world.Instance->SetOptions(0);
    // The silent output on a clock of the test's: the stepper below pulls it 10 ms a pass, as the
    // audio module's "UpdateInterval" 10 would.
    std::atomic<int64_t> now{0};
    TRef<TBassNoAudioMixer> silent = MakeRef<TBassNoAudioMixer>(
        world.Data(), 500, TBassNoAudioMixer::TClock([&] { return std::chrono::nanoseconds(now.load()); }));
    TRef<TBassMixerPlaybackDevice> device = test::AddSilentStereoOutput(*world.Instance, world.Data(), silent);

    TCapture capture;
    TSteppedOutput stepped(*silent, now, capture);
    const DWORD mixer = silent->AcquireDevice(0);
    const HDSP tap = BASS_ChannelSetDSP(mixer, &Tap, &capture, 0);
    EXPECT_NE(tap, 0u);
    if (tap == 0) return 0;
    PlayInAutomation(world.Data(), files, "NOAUDIO", [&](const TRef<TPlaybackControl>& iList) { stepped.Start(iList); });
    stepped.Stop();
    EXPECT_EQ(stepped.Stalls(), 0) << "a start the engine owed never came";
    BASS_ChannelRemoveDSP(mixer, tap);
    silent->ReleaseDevice(0);
    world.Instance->GetPlaybackDevices()->Clear();

    const int64_t frames = std::min<int64_t>(capture.Frames.load(), int64_t(capture.Samples.size() / kChannels));
    captured.assign(capture.Samples.begin(), capture.Samples.begin() + frames * kChannels);
    return test::LostPeriods() - lostBefore;
  });
  if (captured.empty()) return;  // no tap: said above
  // On the start-next frame itself, whatever the passes.
  CheckCapture(files, captured, [&](int64_t iStartNext) { return iStartNext; });
}

TEST(AutomationEndToEnd, ThreeFilesOnASoundCardJoinAtTheirStartNextPoints) {
  // Before anything enumerates the outputs.
  test::TSoundCards cards({{"tarvok_automation", 2}});
  ASSERT_EQ(cards.Error(), "");
  TThreeFiles files;
  files.Make();
  if (HasFatalFailure()) return;
  const int card = cards.Number("tarvok_automation");
  test::RunUntilNoPeriodIsLost([&] {
    const uint64_t lostBefore = test::LostPeriods();
    std::filesystem::remove(cards.RawPath("tarvok_automation"));  // what an earlier run wrote
    {
      test::TempDir root;
      std::filesystem::create_directories(root / "config");
      test::WriteFile(root / "config" / "bass.ini", "[Device " + std::to_string(card) + "]\r\nMode=SoftwareMixing\r\n");
      TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
      TRef<TBassAudioModule> module = MakeRef<TBassAudioModule>(TRef<IInstanceData>(instance.Get()));
      instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(module.Get())));
      PlayInAutomation(TRef<IInstanceData>(instance.Get()), files, "BASS:" + std::to_string(card));
      instance->Finalize();  // closes the output, and with it the file
    }
    EXPECT_TRUE(WaitFor(
        [&] {
          BASS_DEVICEINFO info;
          return BASS_GetDeviceInfo(DWORD(card), &info) && (info.flags & BASS_DEVICE_INIT) == 0;
        },
        10000));
    return test::LostPeriods() - lostBefore;
  });
  // The next file waits in the card's mixer and the start-next point starts it: on that frame of the
  // stream, however far ahead of what sounds the card's output is pulled.
  CheckCapture(files, cards.Capture("tarvok_automation"), [](int64_t iStartNext) { return iStartNext; });
}

}  // namespace
}  // namespace tarvok
