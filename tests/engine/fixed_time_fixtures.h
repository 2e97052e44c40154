// What the fixed-time tests on real outputs share: tone files made with sox, a JACK client that
// records what reaches its inputs with the steady-clock time of each frame, the search for a tone in
// a recording, and the playlist that plays an entry and then a hard fixed one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/device_backends.h"
#include "audio/resampler.h"
#include "engine/playback_control.h"
#include "sound/sound_test_instance.h"
#include "source_control_fixtures.h"
#include "support/run_program.h"
#include "support/sanitized_build.h"
#include "test_util.h"

namespace tarvok::test::fixed_time {

constexpr int kRate = 44100;
constexpr int kChans = 2;
constexpr int64_t kNotFound = INT64_MIN;

inline int64_t Frames(double iSeconds) { return std::llround(iSeconds * kRate); }
inline int64_t SteadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A 16-bit stereo tone file that starts at its peak (at iRate), and its samples as a mixer at kRate
// hears them: as sox reads them, through the mixer's own rate converter from the file's frame 0 for
// another rate (the same from any cue-in that falls on a whole frame at both rates).
struct TTone {
  std::filesystem::path Path;
  std::vector<float> Samples;
  float At(int64_t iFrame, int iChannel) const {
    return iFrame < 0 || size_t(iFrame * kChans) >= Samples.size() ? 0.0f : Samples[size_t(iFrame * kChans + iChannel)];
  }
};

inline TTone MakeTone(const std::filesystem::path& iDir, double iFrequency, double iSeconds, int iRate = kRate) {
  TTone tone;
  const std::string name = "tone" + std::to_string(int(iFrequency)) + (iRate != kRate ? "_" + std::to_string(iRate) : "");
  tone.Path = iDir / (name + ".wav");
  const std::filesystem::path raw = iDir / (name + ".f32");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sox", "-n", "-r", std::to_string(iRate), "-c", "2", "-b", "16", tone.Path.string(),
                                 "synth", std::to_string(iSeconds), "sine", std::to_string(iFrequency), "0", "25",
                                 "gain", "-6"},
        std::vector<std::string>{"sox", tone.Path.string(), "-t", "f32", raw.string()}}) {
    const TProgramResult result = RunProgram(args, {.env = {}, .mergeStderr = true});
    EXPECT_TRUE(result.started && result.exitCode == 0) << "sox (scripts/install-deps installs it): " << result.out;
  }
  const std::string bytes = ReadFile(raw);
  tone.Samples.resize(bytes.size() / sizeof(float));
  std::memcpy(tone.Samples.data(), bytes.data(), tone.Samples.size() * sizeof(float));
  if (iRate != kRate) {
    constexpr int64_t kChunk = 256;
    audio::TResampler converter(DWORD(iRate), kRate, kChans, kChunk);
    std::vector<float> heard(size_t(double(tone.Samples.size()) * kRate / iRate) + 64 * kChans);
    int64_t made = 0, pushed = 0;
    const int64_t frames = int64_t(tone.Samples.size() / kChans), room = int64_t(heard.size() / kChans);
    while (!converter.Finished() && made < room) {
      made += converter.Produce(heard.data() + made * kChans, room - made);
      if (converter.Finished() || made >= room) break;
      if (pushed < frames) {
        const int64_t n = std::min(kChunk, frames - pushed);
        converter.Push(tone.Samples.data() + pushed * kChans, n);
        pushed += n;
      } else {
        converter.End();
      }
    }
    heard.resize(size_t(made * kChans));
    tone.Samples = std::move(heard);
  }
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
inline int64_t Locate(const TRecording& iRec, const TTone& iTone, int64_t iFrom, int64_t iLow, int64_t iHigh) {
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
inline int64_t LocateAnywhere(const TRecording& iRec, const TTone& iTone, double iFromSeconds) {
  for (double from : {iFromSeconds, iFromSeconds + 0.5, iFromSeconds + 1.0, iFromSeconds + 1.5}) {
    const int64_t offset = Locate(iRec, iTone, Frames(from), -Frames(from), iRec.FrameCount());
    if (offset != kNotFound) return offset;
  }
  return kNotFound;
}

// In iPlayed, the fixed entry (cued in at iCueIn s) alone from its first frame on for iAlone s, what
// played before reaching it and fading out there over iFade s; returns the first frame's place in
// iPlayed (kNotFound, with a failure, when the entry is not there unbroken).
inline int64_t CheckFadeEndsOnFixedStart(const TRecording& iPlayed, const TTone& iBefore, const TTone& iFixed,
                                         double iCueIn, double iFade, double iAlone) {
  const int64_t offset = Locate(iPlayed, iFixed, Frames(iCueIn), -Frames(iCueIn), iPlayed.FrameCount());
  if (offset == kNotFound) {
    const int64_t fixedAt = LocateAnywhere(iPlayed, iFixed, iCueIn + 0.5);
    const int64_t beforeAt = LocateAnywhere(iPlayed, iBefore, 0.5);
    // A sanitizer's build that lost a period at the fixed start hides the first frame: there both
    // entries must still have played, in their order.
    if (kSanitizedBuild && fixedAt != kNotFound && beforeAt != kNotFound && beforeAt < fixedAt) {
      std::cout << "a lost period hides the fixed entry's first frame; it plays from frame " << fixedAt
                << ", after the entry before it\n";
      return kNotFound;
    }
    ADD_FAILURE() << "the fixed entry is not alone from its first frame on in what was played ("
                  << iPlayed.FrameCount() << " frames; further on it is at frame " << fixedAt
                  << ", the entry before at " << beforeAt << ")";
    return kNotFound;
  }
  const int64_t first = offset + Frames(iCueIn);
  // Exact to the end of the stretch in the plain build; to its first lost period in a sanitizer's.
  int64_t alone = first + Frames(iAlone);
  if (kSanitizedBuild) {
    alone = FirstLostPeriod(
        first, alone, [&](int64_t t) { return iPlayed.At(t, 0) == 0.0f && iPlayed.At(t, 1) == 0.0f; },
        [&](int64_t t) { return iFixed.At(t - offset, 0) != 0.0f; });
    if (alone < first + Frames(iAlone))
      std::cout << "a period was lost " << alone - first << " frames after the fixed start; checked to there\n";
  }
  float rest = 0;
  int64_t otherFrom = -1;  // the first frame from the fixed start on that is not the fixed entry alone
  for (int64_t t = first; t < alone; ++t)
    for (int c = 0; c < kChans; ++c) {
      const float d = std::fabs(iPlayed.At(t, c) - iFixed.At(t - offset, c));
      if (d >= 1e-5f && otherFrom < 0) otherFrom = t;
      rest = std::max(rest, d);
    }
  EXPECT_LT(rest, 1e-5f) << "something else sounded from the fixed start on (the fade before it ends there): from "
                         << otherFrom - first << " frames after it, where the fixed entry is "
                         << (otherFrom < 0 ? 0.0f : iFixed.At(otherFrom - offset, 0)) << " and the output played "
                         << (otherFrom < 0 ? 0.0f : iPlayed.At(otherFrom, 0)) << " (" << iPlayed.FrameCount()
                         << " frames played)";
  EXPECT_GT(std::fabs(iPlayed.At(first - 1, 0)) + std::fabs(iPlayed.At(first - 2, 0)), 0.0f)
      << "what played before did not reach the fixed start";
  // Where the fade was under way: what played before, well below its level a fade's length earlier.
  auto peak = [&](int64_t iFrom, int64_t iTo) {
    float p = 0;
    for (int64_t t = iFrom; t < iTo; ++t) p = std::max(p, std::fabs(iPlayed.At(t, 0)));
    return p;
  };
  EXPECT_LT(peak(first - Frames(0.05), first), 0.5f * peak(first - Frames(iFade + 0.1), first - Frames(iFade)))
      << "no fade ended at the fixed start";
  return first;
}

// A JACK client that records what reaches its inputs, or a PulseAudio record stream on a sink's
// monitor. Its callback runs once per server cycle (or per block the sink renders); the cycle's start
// is the earliest its callback can wake, so the smallest (wake time less the frames before it) over
// many cycles is the time of its frame 0.
class TServerListener {
 public:
  explicit TServerListener(double iSeconds) : fSamples(size_t(iSeconds * kRate) * kChans) {}
  ~TServerListener() { fStream.reset(); }

  // Opens the client on the test's server and ties its inputs to the ports whose name contains
  // iPortPart (the card PCM's JACK client); false when they are not there yet.
  bool Listen(const std::string& iPortPart) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (!server) return false;
    const TProgramResult ports = RunProgram({"jack_lsp", "-s", server});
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
    // A connection made by an earlier try stays (jack_connect refuses it a second time), and one a
    // loaded server made after the tool gave up counts as made.
    for (int c = 0; c < kChans; ++c) {
      if (fLinked[size_t(c)]) continue;
      const std::string sink = "listener:in_" + std::to_string(c + 1);
      const TProgramResult r = RunProgram({"jack_connect", "-s", server, sources[size_t(c)], sink});
      if (!r.started || r.exitCode != 0) {
        const TProgramResult links = RunProgram({"jack_lsp", "-s", server, "-c", sources[size_t(c)]});
        if (links.out.find(sink) == std::string::npos) return false;
      }
      fLinked[size_t(c)] = true;
    }
    return true;
  }
  // Records the PulseAudio source iSource (a sink's monitor) of the test's own server, in blocks of
  // 10 ms; false when it cannot be opened.
  bool ListenPulse(const std::string& iSource) {
    if (fStream) return true;
    fStream = audio::OpenPulse(iSource, true, kRate, kChans, kRate / 100, kRate / 10,
                               audio::TStreamCallbacks{nullptr, &TServerListener::Capture, this});
    return fStream && fStream->Start();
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
  std::array<bool, kChans> fLinked{};
  std::string fPorts;
};

// In automation on a playlist whose two players play on iDevice: 9 s of iBefore, fading out over
// iFade, then a hard fixed entry of iFixed cued in at iCueIn, due iLead seconds from now.
struct TFixedTimeList {
  TRef<TPlaybackControl> List;
  TRef<TSourceItem> Fixed;
  TDateTime FixedAt = 0;

  // A player holds the fixed entry at iPosition or later, or the list has run empty.
  bool FixedPlayedTo(TTimeValue iPosition) const {
    if (List->GetCount() == 0) return true;
    for (int i = 0; i < List->GetPlayerCount(); ++i)
      if (TRef<IPlaylistPlayerControl> player = List->GetPlayer(i);
          player && player->GetItem().Get() == static_cast<IPlaylistItem*>(Fixed.Get()) &&
          player->GetPosition() >= iPosition)
        return true;
    return false;
  }
};

inline TFixedTimeList PlayBeforeAndFixed(TSoundTestInstance& iInstance, const std::string& iDevice,
                                         const TTone& iBefore, const TTone& iFixed, double iLead, double iCueIn,
                                         double iFade) {
  const TRef<IInstanceData> data(&iInstance);
  TFixedTimeList run;
  run.List = MakeRef<TPlaybackControl>(data, 0);
  for (const char* node : {"Player0_0", "Player0_1"})
    iInstance.GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, node, iDevice);
  auto make = [&](const TTone& iTone, const std::string& iTitle, double iSeconds) {
    TRef<TSourceItem> item = MakeRef<TSourceItem>(data);
    item->SetTitle(iTitle);
    item->SetDuration(iSeconds);
    item->Builder = [path = iTone.Path.string()](TSourceItem& iItem, const TRef<IPlaybackDevice>& iOutput) {
      return iOutput->BuildFileSource(iItem.AsItem(), path);
    };
    return item;
  };
  TRef<TSourceItem> first = make(iBefore, "before", 9.0);
  first->SetFadeDuration(iFade);
  run.Fixed = make(iFixed, "fixed", 3.0);
  run.Fixed->SetCuePosition(ptCueIn, iCueIn);
  run.Fixed->SetTiming(timHard);
  run.FixedAt = iInstance.FakeNow() + iLead / SecsPerDay;
  run.Fixed->SetFixTime(TimeOf(run.FixedAt));
  run.List->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(first.Get())));
  run.List->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(run.Fixed.Get())));
  run.List->SetAutomation(true);
  run.List->AutomationPlay();
  return run;
}

}  // namespace tarvok::test::fixed_time
