// The streaming encoder in a test instance: the audio module with its silent output on the test's
// clock (rendered offline, 10 ms a pass), the streaming module over it, test inputs that carry a tone,
// test outputs on the silent output, and sox tones for players.
//
//   test::TStreamingWorld world({{"encoder.ini", "[Options]\r\nDuckPlayerVolumeMic=on\r\n"}});
//   world.Start();
//   world.Play("Encoder", world.Tone(440));
//   world.Command("ENCODER MIC ON");
//   world.Render(300);
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audio/bass.h"
#include "classes/list_fixtures.h"
#include "classes/remote_controller.h"
#include "dsp_fixtures.h"
#include "offline_streaming.h"
#include "encoder_fixtures.h"
#include "processing/streaming_module.h"
#include "sound/audio_module.h"
#include "sound/record_device.h"
#include "sound/source_fixtures.h"

namespace tarvok::test {

// The instance announces its on-air changes, as the program's does.
class TOnAirTestInstance : public TSoundTestInstance {
 public:
  static TRef<TOnAirTestInstance> Create(const std::string& iRoot) {
    return TRef<TOnAirTestInstance>::Adopt(new TOnAirTestInstance(iRoot));
  }
  // The corrected clock stands at FixedNow when it is set (not 0).
  std::atomic<TDateTime> FixedNow{0};
  TDateTime FakeNow() override {
    const TDateTime fixed = FixedNow.load();
    return fixed != 0 ? fixed : TSoundTestInstance::FakeNow();
  }
  void SetOnAir(bool iValue) override {
    if (GetOnAir() == iValue) return;
    TSoundTestInstance::SetOnAir(iValue);
    Supports<IObserveAdapter>(GetObservable())
        ->BroadcastMessage(NewMessage("INSTANCE_ONAIRCHANGE", 0, {Variant(iValue)}));
  }

 protected:
  explicit TOnAirTestInstance(const std::string& iRoot) : TSoundTestInstance(iRoot, "playout") {}
};

// An input whose physical side is an endless stereo sine of iHz at amplitude 0.5; iOpenError makes
// opening it fail.
class TToneInputAccess : public TUpdateObject, public virtual IAudioDeviceAccess {
 public:
  TToneInputAccess(const TRef<IInstanceData>& iInstance, double iHz, std::string iOpenError = "")
      : TUpdateObject(iInstance), fHz(iHz), fOpenError(std::move(iOpenError)) {
    fChannel = BASS_StreamCreate(44100, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &Proc, this);
  }
  ~TToneInputAccess() override { BASS_StreamFree(fChannel); }
  DWORD AcquireDevice(int) override {
    if (!fOpenError.empty()) throw EBassAudio(fOpenError);
    return fChannel;
  }
  void ReleaseDevice(int) override {}
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }

 private:
  static DWORD Proc(HSTREAM, void* buffer, DWORD length, void* user) {
    auto* self = static_cast<TToneInputAccess*>(user);
    float* out = static_cast<float*>(buffer);
    for (DWORD f = 0; f < length / 8; ++f, ++self->fAt)
      out[2 * f] = out[2 * f + 1] = float(0.5 * std::sin(2 * M_PI * self->fHz * double(self->fAt) / 44100));
    return length;
  }
  double fHz;
  std::string fOpenError;
  int64_t fAt = 0;
  DWORD fChannel = 0;
};

struct TStreamingWorld {
  TempDir Root;
  TRef<TOnAirTestInstance> Instance;
  TRef<TOfflineAudioModule> Audio;
  TRef<TOfflineStreamingModule> Streaming;
  std::vector<TRef<IAudioSource>> Sources;

  explicit TStreamingWorld(std::initializer_list<std::pair<std::string, std::string>> iFiles = {}) {
    std::filesystem::create_directories(Root / "config");
    for (const auto& [name, text] : iFiles) WriteFile(Root / "config" / name, text);
    gConnectionLog.clear();
    Instance = TOnAirTestInstance::Create(Root.Path().string());
    IFactory& factory = *Instance->GetFactory();
    factory.RegisterClass(IEncoderConnection::IID, CreateAdapter<TTestConnection>(), 0);
    RegisterTestDSPPlugins(factory);
    Audio = MakeRef<TOfflineAudioModule>(Data());
    Streaming = MakeRef<TOfflineStreamingModule>(Data());
  }
  ~TStreamingWorld() {
    Sources.clear();
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }

  // The audio module first, as the instance orders them; test devices go between the two.
  void StartAudio() { Instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(Audio.Get()))); }
  void StartStreaming() {
    Instance->AddModule(TRef<IModule>(static_cast<IBassStreamingModule*>(Streaming.Get())));
    Settle();
  }
  void Start() {
    StartAudio();
    StartStreaming();
  }
  void Settle() { Quiesce(Instance->GetMessageDispatcher().Get()); }

  TBassStreamingEncoder& Encoder() { return *dynamic_cast<TBassStreamingEncoder*>(Streaming->GetEncoder().Get()); }
  TRef<TTestConnection> Connection(int iIndex) {
    return TRef<TTestConnection>(dynamic_cast<TTestConnection*>(Encoder().GetConnections()->GetItem(iIndex).Get()));
  }
  DWORD Mixer(TBassStreamingMixer iMixer) { return Encoder().GetMixerInterface(iMixer)->GetChannel(); }
  IAudioDeviceConfig& Devices() { return *Instance->GetDeviceConfig(); }

  // Renders iMs of the silent output, 10 ms a pass.
  void Render(int iMs) {
    for (int i = 0; i < iMs / 10; ++i) {
      Audio->Now += 10'000'000;
      Audio->GetNoAudioMixer()->Pass();
    }
  }
  // Commands reach the encoder through the remote controller, as a remote's do.
  void Command(const std::string& iLine) {
    Instance->GetRemoteController()->ExecuteCommand(iLine);
    Settle();
  }
  // A 20 s stereo sine of amplitude 0.5, made by sox.
  std::string Tone(int iHz) {
    const std::filesystem::path path = Root / ("tone" + std::to_string(iHz) + ".wav");
    if (!std::filesystem::exists(path))
      RunRequiredTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth", "20", "sine",
                       std::to_string(iHz), "vol", "0.5"});
    return path.string();
  }
  // Plays iFile on the playback device iDevice, as a player assigned to it does.
  void Play(const std::string& iDevice, const std::string& iFile) {
    TRef<IPlaybackDevice> device =
        Supports<IPlaybackDevice>(FindAudioDevice(*Instance->GetPlaybackDevices(), iDevice));
    ASSERT_TRUE(device) << iDevice;
    TRef<TCueItem> item = MakeRef<TCueItem>(Data());
    item->SetDuration(20);
    TRef<IAudioSource> source = device->BuildFileSource(TRef<IPlaylistItem>(item.Get()), iFile);
    source->Start();
    Sources.push_back(source);
  }
  // A stereo output on channels 0 and 1 of the silent output, "TEST:<iName>"; iParent stands in for
  // a card that cannot be opened.
  TRef<TBassMixerPlaybackDevice> AddOutput(const std::string& iName, const TRef<IAudioDeviceAccess>& iParent = nullptr) {
    TRef<TBassMixerPlaybackDevice> device = MakeRef<TBassMixerPlaybackDevice>(
        Data(), TBassMixerDeviceSetup{.Parent = iParent ? iParent : TRef<IAudioDeviceAccess>(Audio->GetNoAudioMixer().Get()),
                                      .ChannelOffset = 0,
                                      .ChannelCount = 2,
                                      .RegionCount = 1,
                                      .DeviceClass = "TEST",
                                      .ID = "TEST:" + iName,
                                      .DisplayName = "Test " + iName,
                                      .Summary = "",
                                      .SourceBufferMs = 0});
    Instance->GetPlaybackDevices()->Add(TRef<IPlaybackDevice>(device.Get()));
    return device;
  }
  // A stereo input "TEST:<iName>" carrying a sine of iHz.
  void AddInput(const std::string& iName, double iHz, const std::string& iOpenError = "") {
    TBassRecordDeviceSetup setup{.Parent = TRef<IAudioDeviceAccess>(MakeRef<TToneInputAccess>(Data(), iHz, iOpenError).Get()),
                                 .ChannelCount = 2,
                                 .DeviceClass = "TEST",
                                 .ID = "TEST:" + iName,
                                 .DisplayName = "Test input " + iName,
                                 .Summary = ""};
    Instance->GetRecordDevices()->Add(TRef<IRecordDevice>(MakeRef<TBassRecordDevice>(Data(), setup).Get()));
  }
  void Assign(TAudioDeviceType iType, const std::string& iNode, const std::string& iDevice) {
    Devices().SetSingleAssignment(iType, iNode, iDevice);
    Settle();
  }
};

// The amplitude of a sine of iHz in channel iChannel, from Goertzel's power.
inline double Amplitude(const std::vector<float>& iSamples, int iChans, int iChannel, double iHz) {
  return 2 * std::sqrt(Goertzel(iSamples, iChans, iChannel, iHz));
}

// The last iFrames frames of interleaved samples.
inline std::vector<float> Tail(const std::vector<float>& iSamples, int iChans, size_t iFrames) {
  const size_t n = std::min(iSamples.size(), iFrames * size_t(iChans));
  return std::vector<float>(iSamples.end() - std::ptrdiff_t(n), iSamples.end());
}

}  // namespace tarvok::test
