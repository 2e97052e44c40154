// The voice-tracking test world: an instance with the audio module on the silent output and input
// (no sound card) and the voice-tracking module on a temporary root, sox-made tone items, and the
// "VT_VOLUME" notifications it broadcasts.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/list_fixtures.h"
#include "classes/message_dispatcher.h"
#include "classes/test_instance.h"
#include "dsp_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "playlist/file_type_handlers.h"
#include "processing/processing_modules.h"
#include "processing/vt_module.h"
#include "sound/cardless_audio_module.h"
#include "sound/record_device.h"
#include "sound/sound_test_instance.h"

namespace tarvok::test {

// An input whose physical side is an endless stereo sine of iHz at amplitude iLevel (pulled as fast
// as it is read); iOpenError makes opening it fail.
class TVTToneAccess : public TUpdateObject, public virtual IAudioDeviceAccess {
 public:
  TVTToneAccess(const TRef<IInstanceData>& iInstance, double iHz, double iLevel, std::string iOpenError = "")
      : TUpdateObject(iInstance), fHz(iHz), fLevel(iLevel), fOpenError(std::move(iOpenError)) {
    fChannel = BASS_StreamCreate(44100, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &Proc, this);
  }
  ~TVTToneAccess() override { BASS_StreamFree(fChannel); }
  DWORD AcquireDevice(int) override {
    if (!fOpenError.empty()) throw EBassAudio(fOpenError);
    return fChannel;
  }
  void ReleaseDevice(int) override {}
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }

 private:
  static DWORD Proc(HSTREAM, void* buffer, DWORD length, void* user) {
    auto* self = static_cast<TVTToneAccess*>(user);
    float* out = static_cast<float*>(buffer);
    for (DWORD f = 0; f < length / 8; ++f, ++self->fAt)
      out[2 * f] = out[2 * f + 1] = float(self->fLevel * std::sin(2 * M_PI * self->fHz * double(self->fAt) / 44100));
    return length;
  }
  double fHz;
  double fLevel;
  std::string fOpenError;
  int64_t fAt = 0;
  DWORD fChannel = 0;
};

struct TVTWorld {
  TempDir Root;
  TRef<TSoundTestInstance> Instance;
  TRef<TCardlessAudioModule> Audio;
  TRef<TVTModule> Module;

  // iConfig: "VoiceTracking" keys written before the module reads them (section, key, value).
  explicit TVTWorld(std::vector<std::tuple<std::string, std::string, std::string>> iConfig = {},
                    bool iWithAudio = true) {
    std::filesystem::create_directories(Root / "config");
    Instance = TSoundTestInstance::Create(Root.Path().string(), "playout");
    RegisterTestDSPPlugins(*Instance->GetFactory());
    for (const auto& [section, key, value] : iConfig) Instance->GetConfig()->WriteString(ccVoiceTracking, section, key, value);
    if (iWithAudio) {
      Audio = MakeRef<TCardlessAudioModule>(Data());
      Instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(Audio.Get())));
    }
    // What the program's audio module runs for processing (this one's identifier differs).
    RegisterAudioProcessingClasses(*Instance->GetFactory());
    Module = MakeRef<TVTModule>(Data());
    Instance->AddModule(TRef<IModule>(static_cast<IVTModule*>(Module.Get())));
  }
  ~TVTWorld() {
    Instance->Finalize();
    Inputs.clear();
  }
  std::vector<TRef<TVTToneAccess>> Inputs;

  // A tone input "TONE<n>" assigned to "VT_Mic"; iOpenError makes acquiring it fail.
  void UseToneInput(double iLevel, const std::string& iOpenError = "") {
    Inputs.push_back(MakeRef<TVTToneAccess>(Data(), 1000, iLevel, iOpenError));
    TBassRecordDeviceSetup setup;
    setup.Parent = TRef<IAudioDeviceAccess>(Inputs.back().Get());
    setup.DeviceClass = "TONE";
    setup.ID = "TONE" + std::to_string(Inputs.size());
    setup.DisplayName = setup.ID;
    TRef<TBassRecordDevice> input = MakeRef<TBassRecordDevice>(Data(), setup);
    Instance->GetRecordDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(input.Get())));
    const TRef<IAudioDeviceConfig> devices = Instance->GetDeviceConfig();
    devices->UpdateDevices();
    devices->SetSingleAssignment(TAudioDeviceType::adtRecording, "VT_Mic", setup.ID);
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  void Settle() { Quiesce(Instance->GetMessageDispatcher().Get()); }

  // A stereo sine tone of iSeconds at 44.1 kHz, 16-bit.
  std::filesystem::path Tone(const std::string& iName, int iSeconds) {
    const std::filesystem::path path = Root / iName;
    if (!std::filesystem::exists(path))
      RunRequiredTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth",
                       std::to_string(iSeconds), "sine", "440", "vol", "0.5"});
    return path;
  }
  TRef<IPlaylistItem> Song(const std::string& iTitle, int iSeconds = 30) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(Tone(iTitle + ".wav", iSeconds).string());
    item->GetFileTypeHandler()->ReadDuration();
    item->SetTitle(iTitle);
    item->SetArtist("Artist " + iTitle);
    return TRef<IPlaylistItem>(item.Get());
  }
};

// The "VT_VOLUME" broadcasts as (letter, dB, source), in order.
class TVolumeBroadcasts {
 public:
  explicit TVolumeBroadcasts(IMessageDispatcher& iDispatcher) : fDispatcher(iDispatcher) {
    fHandle = fDispatcher.CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          if (iMessage->GetMessageType() != "VT_VOLUME" || iMessage->GetDataCount() < 3) return;
          std::lock_guard lock(fMutex);
          fSeen.emplace_back(iMessage->GetData(0).AsString(), iMessage->GetData(1).AsDouble(),
                             iMessage->GetData(2).AsString());
        },
        true);
    fDispatcher.SetCatchAll(fHandle, true);
  }
  ~TVolumeBroadcasts() {
    fDispatcher.SetCatchAll(fHandle, false);
    fDispatcher.DeleteQueue(fHandle);
  }
  std::vector<std::tuple<std::string, double, std::string>> Take() {
    std::lock_guard lock(fMutex);
    return std::exchange(fSeen, {});
  }

 private:
  IMessageDispatcher& fDispatcher;
  TMessageHandle fHandle;
  std::mutex fMutex;
  std::vector<std::tuple<std::string, double, std::string>> fSeen;
};

}  // namespace tarvok::test
