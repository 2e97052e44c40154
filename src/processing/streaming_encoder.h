// The streaming encoder: the one object through which the playout reaches servers, the built-in
// server, aircheck files and further local outputs. It owns a graph of five mixers of the audio layer:
//
//   players ─▶ smPlayer (player chain) ─┐
//   players ─▶ smPlayerNoDSP ───────────┴▶ smPlayerLine (+ line input) ─▶ smMasterPreDSP (+ microphone)
//             ─▶ smMaster (master chain) ─▶ every connection (a slave split each) and the local output
//
// The silent output pulls the graph through a split of smMaster at volume 0, so the graph runs in real
// time whatever is connected; the local output (the device of the logical output "Encoder") plays a
// split of smMaster, smMasterPreDSP or smPlayerLine, and that split drives its source while the pull
// split of the same source follows it as a slave. The encoder is also the parent device of the
// streaming module's virtual devices: sub-device n is mixer n (TBassStreamingMixer).
//
//   TRef<TBassStreamingEncoder> encoder = MakeRef<TBassStreamingEncoder>(instance);   // reads "encoder"
//   encoder->SetMicInputEnabled(true);      // with eoDuckPlayerVolumeMic the players slide to the duck level
//   encoder->Connect(true);                 // every enabled connection starts
//
// Threads: the setters take the encoder's lock (the connection list and the four DSP chains share
// it); notifications are handled on the dispatcher thread inside the same lock. The graph itself runs
// on the threads that pull it; the encoder only links streams and sets volumes, which the layer
// applies between blocks.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/bass_tools.h"
#include "classes/enums.h"
#include "classes/lock_order.h"
#include "classes/update_object.h"
#include "processing/dsp_plugin_list.h"
#include "processing/encoder_connection.h"
#include "sound/device_access.h"

namespace tarvok {

class IAudioSource;
class IBassMixPlaybackDevice;
class IBassRecordDevice;
class IPlaylistItem;
class IRecordDevice;

TARVOK_ENUM(TEncoderState, "es", (esConnected, esDisconnected));
TARVOK_ENUM(TEncoderOption, "eo",
            (eoLinkOnAir, eoLinkOnAirReverse, eoDuckPlayerVolumeMic, eoNoMicPlayback, eoPreDSPPlayback),
            "Connect/disconnect encoder when switching ON AIR mode",
            "Switch ON AIR mode when connecting/disconnecting encoder", "Duck player volume while microphone is active",
            "Filter microphone signal from local playback", "Local playback is pre-DSP");
using TEncoderOptions = TSet<TEncoderOption>;
TARVOK_ENUM(TEncoderDSPHook, "dsp", (dspMaster, dspPlayer, dspMic, dspLine), "Master", "Player Input", "Mic Input",
            "Line Input");
TARVOK_ENUM(TBassStreamingMixer, "sm", (smPlayer, smPlayerNoDSP, smPlayerLine, smMasterPreDSP, smMaster));
inline constexpr int kStreamingMixerCount = 5;

// Change bits of "ENCODER_CHANGE".
inline constexpr uint32_t cdSEGeneral = 0x01;
inline constexpr uint32_t cdSEPlaybackOutput = 0x02;
inline constexpr uint32_t cdSEMicInput = 0x04;
inline constexpr uint32_t cdSELineInput = 0x08;
inline constexpr uint32_t cdSEConnections = 0x10;
inline constexpr uint32_t cdSEState = 0x20;

// The logical devices of the encoder: its local output and its two inputs.
inline constexpr const char* kEncoderOutputNode = "Encoder";
inline constexpr const char* kEncoderMicNode = "Encoder_Mic";
inline constexpr const char* kEncoderLineNode = "Encoder_Line";
// The device class of the encoder's own virtual devices.
inline constexpr const char* kEncoderDeviceClass = "Encoder";

// The sample rates the encoder's mixers may run at.
inline constexpr int32_t kMinEncoderSamplerate = 8000;
inline constexpr int32_t kMaxEncoderSamplerate = 192000;

// The gain of a level in dB: 10^(dB/20), 0 at -999 dB and below.
float DuckGain(int32_t iLevel);

class IBassStreamingEncoder : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E761031C-4833-41C7-918A-858FF6194692}");
  virtual int32_t GetSamplerate() = 0;
  // The mixers keep the rate they were made with. A rate outside kMinEncoderSamplerate to
  // kMaxEncoderSamplerate is refused with a warning in the system log.
  virtual void SetSamplerate(int32_t iValue) = 0;
  virtual int32_t GetDuckLevel() = 0;
  // While the microphone ducks the players, they take the new level at once.
  virtual void SetDuckLevel(int32_t iValue) = 0;
  virtual int32_t GetDuckSpeed() = 0;
  virtual void SetDuckSpeed(int32_t iValue) = 0;
  virtual bool GetMicInputEnabled() = 0;
  // Starts or stops the microphone; with eoDuckPlayerVolumeMic the players slide to the duck level
  // (on) or back to 1 (off) within the duck speed, microphone device or not.
  virtual void SetMicInputEnabled(bool iValue) = 0;
  virtual bool GetLineInputEnabled() = 0;
  virtual void SetLineInputEnabled(bool iValue) = 0;
  virtual bool GetLocalOutputEnabled() = 0;
  virtual void SetLocalOutputEnabled(bool iValue) = 0;
  virtual TEncoderOptions GetOptions() = 0;
  virtual void SetOptions(const TEncoderOptions& iValue) = 0;
  virtual TEncoderState GetState() = 0;
  // Activates the connections once (iAsync is the connections' business); with eoLinkOnAirReverse
  // the instance goes ON AIR.
  virtual void Connect(bool iAsync) = 0;
  virtual void Disconnect() = 0;
  virtual TRef<IEncoderConnectionList> GetConnections() = 0;
  virtual int32_t GetEffectiveChannelCount() = 0;
  virtual int32_t GetEffectiveRegionCount() = 0;
  virtual TRef<IBassMixer> GetMixerInterface(TBassStreamingMixer iMixer) = 0;
  virtual TRef<IBassDSPPluginList> GetDSPPlugins(TEncoderDSPHook iHook) = 0;
  // The sum of the connections' listeners.
  virtual int32_t GetListeners() = 0;
};

class TBassStreamingEncoder : public TUpdateObject, public virtual IBassStreamingEncoder, public virtual IAudioDeviceAccess {
  TARVOK_CLASS_ATTRIBUTES(TBassStreamingEncoder, ClassIDAttribute("BassStreamingEncoder"))
 public:
  // Reads category "encoder" and builds the graph, the local output and the inputs. Raises the layer's
  // error when a mixer cannot be made, and Exception "BassManager module not found" without the audio
  // module.
  explicit TBassStreamingEncoder(const TRef<IInstanceData>& iInstance);
  // Observes the instance, the remote controller, the logger, the device assignment and the list.
  void AfterConstruction() override;
  // Stops observing, then lets the connections, the inputs, the chains and the graph go.
  void BeforeDestruction() override;
  // Stops observing the instance's objects and lets go of them. The module calls it at its end: the
  // device assignment it observes holds the encoder's devices, and they hold the encoder.
  void StopObserving();

  int32_t GetSamplerate() override { return GetValue(fSamplerate); }
  void SetSamplerate(int32_t iValue) override;
  int32_t GetDuckLevel() override { return GetValue(fDuckLevel); }
  void SetDuckLevel(int32_t iValue) override;
  int32_t GetDuckSpeed() override { return GetValue(fDuckSpeed); }
  void SetDuckSpeed(int32_t iValue) override;
  bool GetMicInputEnabled() override { return GetValue(fMicInputEnabled); }
  void SetMicInputEnabled(bool iValue) override;
  bool GetLineInputEnabled() override { return GetValue(fLineInputEnabled); }
  void SetLineInputEnabled(bool iValue) override;
  bool GetLocalOutputEnabled() override { return GetValue(fLocalOutputEnabled); }
  void SetLocalOutputEnabled(bool iValue) override;
  TEncoderOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TEncoderOptions& iValue) override;
  TEncoderState GetState() override { return GetValue(fState); }
  void Connect(bool iAsync) override;
  void Disconnect() override;
  TRef<IEncoderConnectionList> GetConnections() override;
  int32_t GetEffectiveChannelCount() override { return fEffectiveChannelCount; }
  int32_t GetEffectiveRegionCount() override { return fEffectiveRegionCount; }
  TRef<IBassMixer> GetMixerInterface(TBassStreamingMixer iMixer) override;
  TRef<IBassDSPPluginList> GetDSPPlugins(TEncoderDSPHook iHook) override;
  int32_t GetListeners() override;

  // IAudioDeviceAccess: sub-device n is mixer n. The channels are fixed at creation, so neither call
  // takes the encoder's lock (devices call them under their own).
  DWORD AcquireDevice(int iSubDevice) override;
  void ReleaseDevice(int iSubDevice) override {}
  // Made on first request, then the same object.
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;

  // The encoder heads a tree of configuration objects that share its lock (the connection list, the
  // connections, the DSP chains), and actions and items are taken with it: it orders as the model does.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("playlist");
    return kClass;
  }

  // A source that plays iDevice live into iMixer. EMessage "The record device is not compatible with
  // this output device" for an input that is no IBassRecordDevice.
  TRef<IAudioSource> BuildRecordDeviceSourceEx(const TRef<IPlaylistItem>& iItem, const TRef<IRecordDevice>& iDevice,
                                               const TRef<IBassMixer>& iMixer, int32_t iDelay, int32_t iFlags);

  // Rebuilds what the device assignment changed (the local output, the inputs) now rather than when
  // its notification arrives.
  void UpdateDevices();

  // What the graph is doing now, for tests and the status window.
  // The split that feeds the local output, and the mixer it plays in.
  DWORD GetPlaybackChannel() { return GetValue(fPlaybackChannel); }
  TRef<IBassMixer> GetPlaybackMixer() { return GetValue(fPlaybackMixer); }
  // The running input sources (null without one).
  TRef<IAudioSource> GetMicInputSource() { return GetValue(fMic.Source); }
  TRef<IAudioSource> GetLineInputSource() { return GetValue(fLine.Source); }
  // How often the local output or an input was rebuilt since creation.
  int32_t GetRebuildCount() { return GetValue(fRebuildCount); }

 protected:
  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The pending rebuilds at the end of the outermost update.
  void IncUpdateState() override;

 private:
  struct TMixerInfo {
    DWORD Channel = 0;
    TRef<IBassMixer> MixerInterface;
    TRef<ILevelInfo> LevelInfo;
  };
  struct TInput {
    const char* Node;
    TBassStreamingMixer Mixer;
    TEncoderDSPHook Hook;
    TRef<IBassRecordDevice> LastDevice;
    TRef<IAudioSource> Source;
  };

  void ReadConfiguration();
  void BuildGraph();
  void FreeGraph();
  // Unlocked.
  void UpdatePlaybackOutput(bool iForce);
  void UpdateInput(TInput& ioInput, bool iEnabled);
  void SetPlayerVolume(float iGain, int32_t iSlideMs);
  void ExecuteCommand(const std::string& iCommand);
  TRef<IAudioDevice> AssignedDevice(bool iPlayback, const std::string& iNode);
  bool PlayoutMode();

  int32_t fSamplerate = 44100;
  int32_t fDuckLevel = -12;
  int32_t fDuckSpeed = 200;
  std::array<TMixerInfo, kStreamingMixerCount> fMixers;
  DWORD fPlaybackChannel = 0;
  DWORD fMasterPullChannel = 0;
  DWORD fMasterPreDSPPullChannel = 0;
  DWORD fPlayerLinePullChannel = 0;
  TEncoderState fState = esDisconnected;
  TRef<IBassMixPlaybackDevice> fLastPlaybackDevice;
  TEncoderOptions fLastPlaybackOptions;
  bool fPlaybackBuilt = false;
  TRef<IBassMixer> fNoAudioMixer;
  TInput fMic{kEncoderMicNode, smMasterPreDSP, dspMic, nullptr, nullptr};
  TInput fLine{kEncoderLineNode, smPlayerLine, dspLine, nullptr, nullptr};
  bool fMicInputEnabled = false;
  bool fLineInputEnabled = false;
  bool fLocalOutputEnabled = true;
  TEncoderOptions fOptions;
  TRef<TEncoderConnectionList> fConnections;
  std::array<TRef<TBassStreamDSPPluginList>, 4> fDSPPlugins;
  int32_t fEffectiveChannelCount = 2;
  int32_t fEffectiveRegionCount = 1;
  TRef<IBassMixer> fPlaybackMixer;
  int32_t fRebuildCount = 0;
  // The level meters, apart from the encoder's lock: devices ask for them under theirs.
  std::mutex fLevelLock;
  TRef<IObservable> fObserved[5];
};

}  // namespace tarvok
