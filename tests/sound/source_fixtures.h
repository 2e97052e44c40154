// Fixtures for the tests of the engine's sources and mix devices: audio files made by sox once per
// test run, float WAV files of exact values, a stand-in BASS manager, a cueable test item, an
// engine instance whose notifications of sources are recorded, and a physical output the test renders.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "classes/list_fixtures.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"
#include "playlist/playable_item.h"
#include "sound/audio_manager.h"
#include "sound/device_access.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::test {

// A cueable item of a given duration; the sources read its cue positions.
class TCueItem : public TCueablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TCueItem, ClassIDAttribute("CueItem"), ClassDescriptionAttribute("Cue Item"))
  TARVOK_SERIALIZABLE(TCueItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
};

// The audio module's service as the sources and devices ask for it.
class TTestBassManager : public TInterfacedObject, public virtual IBassManager {
 public:
  TBassOptions GetOptions() override { return Options.load(); }
  int32_t GetDefaultRecordingPrebufferLength() override { return 0; }
  TRef<IPlaybackDevice> GetNoPlaybackDevice() override { return nullptr; }
  DWORD GetCreateFlags(const TRef<IPlaylistItem>&) override { return 0; }
  std::atomic<TBassOptions> Options{0};
};

// Files made by sox, once per test run. Tests that need one fail with the reason when sox is missing.
struct TSoxFile {
  std::filesystem::path Path;
  std::string Error;
};
inline const TSoxFile& SoxFile(const std::string& iName) {
  static TempDir dir;
  static std::mutex lock;
  static std::map<std::string, TSoxFile> made;
  // name -> the output's format, then the effects that make the audio
  struct TRecipe {
    std::vector<std::string> Format, Effects;
  };
  static const std::map<std::string, TRecipe> recipes = {
      // 40 s stereo sweep: every stretch of it differs from every other.
      {"sweep.wav", {{"-r", "44100", "-c", "2", "-b", "16"}, {"synth", "40", "sine", "200-4000", "vol", "0.5"}}},
      // 12 s stereo tone at half scale.
      {"tone.wav", {{"-r", "44100", "-c", "2", "-b", "16"}, {"synth", "12", "sine", "1000", "vol", "0.5"}}},
      {"tone48.wav", {{"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "12", "sine", "1000", "vol", "0.5"}}},
      {"short.wav", {{"-r", "44100", "-c", "2", "-b", "16"}, {"synth", "3", "sine", "1000", "vol", "0.5"}}},
      {"mono.wav", {{"-r", "44100", "-c", "1", "-b", "16"}, {"synth", "3", "sine", "300-3000", "vol", "0.5"}}},
      {"six.wav", {{"-r", "44100", "-c", "6", "-b", "16"}, {"synth", "3", "sine", "1000", "vol", "0.5"}}},
  };
  std::lock_guard guard(lock);
  auto found = made.find(iName);
  if (found != made.end()) return found->second;
  TSoxFile file{dir / iName, ""};
  auto recipe = recipes.find(iName);
  // Without a recipe sox is not run at all: "sox -n <file>" alone writes silence without end.
  if (recipe == recipes.end()) {
    file.Error = "no recipe for " + iName;
    return made.emplace(iName, file).first->second;
  }
  std::vector<std::string> args = {"sox", "-n"};
  args.insert(args.end(), recipe->second.Format.begin(), recipe->second.Format.end());
  args.push_back(file.Path.string());
  args.insert(args.end(), recipe->second.Effects.begin(), recipe->second.Effects.end());
  TProgramResult result = RunProgram(args, {.env = {}, .mergeStderr = true});
  if (!result.started || result.exitCode != 0)
    file.Error = "sox could not make " + iName + " (scripts/install-deps installs sox): " + result.out;
  return made.emplace(iName, file).first->second;
}
// The path of a sox file; the test fails when it could not be made.
inline std::string SoxPath(const std::string& iName) {
  const TSoxFile& file = SoxFile(iName);
  if (!file.Error.empty()) ADD_FAILURE() << file.Error;
  return file.Path.string();
}

// A 32-bit float WAV file of the given interleaved samples.
inline void WriteFloatWav(const std::filesystem::path& iPath, int iRate, int iChans, const std::vector<float>& iSamples) {
  std::ofstream out(iPath, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = uint32_t(iSamples.size() * 4);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(uint16_t(iChans));
  u32(uint32_t(iRate));
  u32(uint32_t(iRate * iChans * 4));
  u16(uint16_t(iChans * 4));
  u16(32);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(iSamples.data()), std::streamsize(bytes));
}
// iSeconds of one value on every channel.
inline void WriteConstantWav(const std::filesystem::path& iPath, double iSeconds, float iValue, int iChans = 2,
                             int iRate = 44100) {
  WriteFloatWav(iPath, iRate, iChans, std::vector<float>(size_t(std::llround(iSeconds * iRate)) * iChans, iValue));
}

// Every frame of a file as the layer decodes it.
inline std::vector<float> DecodeFile(const std::string& iPath) {
  const HSTREAM h = BASS_StreamCreateFile(false, iPath.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  std::vector<float> all;
  if (h == 0) return all;
  std::vector<float> buffer(16384);
  for (;;) {
    const DWORD got = BASS_ChannelGetData(h, buffer.data(), DWORD(buffer.size() * 4));
    if (got == 0xFFFFFFFF) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + got / 4);
  }
  BASS_StreamFree(h);
  return all;
}

// Root-mean-square of channel 0 of frames [iFrom, iFrom + iCount) of interleaved samples.
inline double Rms(const std::vector<float>& iSamples, int iChans, int64_t iFrom, int64_t iCount) {
  double sum = 0;
  for (int64_t f = iFrom; f < iFrom + iCount; ++f) sum += double(iSamples[size_t(f * iChans)]) * iSamples[size_t(f * iChans)];
  return std::sqrt(sum / double(iCount));
}

// An engine instance with a stand-in BASS manager and a recorder of every source notification.
struct TSourceWorld {
  TempDir Root;
  TRef<TSoundTestInstance> Instance;
  TRef<TTestBassManager> Manager = MakeRef<TTestBassManager>();
  std::mutex Lock;
  std::vector<TRef<IBaseMessage>> Messages;
  TMessageHandle Recorder = 0;

  TSourceWorld() {
    std::filesystem::create_directories(Root / "config");
    Instance = TSoundTestInstance::Create(Root.Path().string(), "playout");
    Instance->GetClients()->Add(static_cast<IBassManager*>(Manager.Get()));
    Recorder = Instance->GetMessageDispatcher()->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          if (!iMessage->GetMessageType().starts_with("AUDIOSOURCE_")) return;
          std::lock_guard guard(Lock);
          Messages.push_back(iMessage);
        },
        true);
  }
  ~TSourceWorld() {
    Settle();
    Instance->GetMessageDispatcher()->DeleteQueue(Recorder);
    Instance->GetClients()->Remove(static_cast<IBassManager*>(Manager.Get()));
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  void Observe(IObservable* iSource) { iSource->AddObserver(Recorder); }
  // Waits until the syncs that fell due have posted and the sources have handled what they got.
  void Settle() {
    audio::WaitForDeliveredSyncs();
    Quiesce(Instance->GetMessageDispatcher().Get());
  }
  // The notifications so far as "EOF", "ENDOFFADE", "MARKER StartNext", ..., then forgotten.
  std::vector<std::string> Take() {
    Settle();
    std::lock_guard guard(Lock);
    std::vector<std::string> lines;
    for (const auto& m : Messages) {
      std::string line = m->GetMessageType().substr(12);
      if (line == "MARKER" && m->GetDataCount() > 0)
        line += " " + TEnum<TCuePositionType>::ToKey(static_cast<TCuePositionType>(m->GetData(0).AsInt32()));
      lines.push_back(line);
    }
    Messages.clear();
    return lines;
  }
  TRef<TCueItem> Item(TTimeValue iDuration, std::initializer_list<std::pair<TCuePositionType, TTimeValue>> iCues = {}) {
    TRef<TCueItem> item = MakeRef<TCueItem>(Data());
    item->SetDuration(iDuration);
    for (const auto& [type, position] : iCues) item->SetCuePosition(type, position);
    return item;
  }
};

// The warnings of the world's logger, those that contain iPart.
inline std::vector<std::string> Warnings(TSourceWorld& iWorld, const std::string& iPart = "") {
  std::vector<std::string> lines;
  TRef<ILogEntryList> entries = iWorld.Instance->GetLogger()->GetEntries();
  for (int i = 0; i < entries->GetCount(); ++i) {
    const TRef<ILogEntry> entry = entries->GetItem(i);
    if (entry->GetCategory() == lcWarning && entry->GetMessage().find(iPart) != std::string::npos)
      lines.push_back(entry->GetMessage());
  }
  return lines;
}

// Frames of a time at 44.1 kHz.
constexpr int64_t Frames(double iSeconds, int iRate = 44100) { return int64_t(iSeconds * iRate + 0.5); }

// iCount frames of interleaved samples of iChans channels, from frame iFrom on.
inline std::vector<float> Slice(const std::vector<float>& iAll, int iChans, int64_t iFrom, int64_t iCount) {
  return std::vector<float>(iAll.begin() + iFrom * iChans, iAll.begin() + (iFrom + iCount) * iChans);
}

// A physical output rendered by the test: one mixer of the given channels, and the count of
// acquisitions and releases.
class TOfflineOutput : public TUpdateObject, public virtual IAudioDeviceAccess, public virtual IOutputClock {
 public:
  TOfflineOutput(const TRef<IInstanceData>& iInstance, int iChannels)
      : TUpdateObject(iInstance), fMixer(BASS_Mixer_StreamCreate(44100, DWORD(iChannels), 0)) {}
  ~TOfflineOutput() override { BASS_StreamFree(fMixer); }
  DWORD AcquireDevice(int) override {
    if (!OpenError.empty()) throw EBassAudio(OpenError);
    ++Acquired;
    return fMixer;
  }
  void ReleaseDevice(int) override { ++Released; }
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }
  // With Clock set, the output says that frame Sounding of its mixer is heard now.
  bool GetSoundingFrame(int, TSoundingFrame& oNow) override {
    oNow = {.Mixer = fMixer, .Frame = Sounding, .Rate = 44100};
    return Clock;
  }
  std::vector<float> Render(int64_t iFrames) { return audio::RenderFrames(fMixer, iFrames, 441); }
  std::vector<float> Render(double iSeconds) { return Render(Frames(iSeconds)); }
  // One block as a device pulls it, into a buffer made beforehand.
  bool Pull(std::vector<float>& oBlock) {
    return BASS_ChannelGetData(fMixer, oBlock.data(), DWORD(oBlock.size() * 4)) == DWORD(oBlock.size() * 4);
  }
  int Open() const { return Acquired - Released; }

  int Acquired = 0, Released = 0;
  std::string OpenError;
  bool Clock = false;
  int64_t Sounding = 0;

 private:
  DWORD fMixer;
};

}  // namespace tarvok::test
