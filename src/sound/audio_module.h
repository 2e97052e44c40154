// The audio module: brings the audio layer into the system at start (version checks, library
// settings of category "bass", the aircheck input nodes, the sound-card outputs and inputs, the
// decodable file extensions, the silent devices) and is the BASS manager while the program runs.
#pragma once

#include <string>
#include <vector>

#include "audio/devices.h"
#include "audio/library_info.h"
#include "classes/enums.h"
#include "services/module.h"
#include "sound/audio_manager.h"
#include "sound/mixing_outputs.h"
#include "sound/portaudio_input.h"
#include "sound/portaudio_output.h"
#include "sound/silent_devices.h"

namespace tarvok {

class IConfiguration;
class ITarvokInstance;

// The module's options; the configuration key of a member is its name without "bo".
TARVOK_ENUM_TABLE(TBassOption, "bo", (boPitching, boStreamPrescan, boCacheRemoteFiles, boAsyncFileReading),
                  "Pitch and tempo adjustment using Rubber Band",
                  "Force high precision cueing for VBR files (BASS_STREAM_PRESCAN)",
                  "Cache remote files (faster opening, needs RAM)", "Use asynchronous file reading");
using TBassOptionSet = TSet<TBassOption>;

class IBassAudioModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{055879BA-16E3-4354-86AA-432C65376406}");
  virtual TBassOptions GetOptions() = 0;
  // Replaces the options without announcing a change; the configuration page writes them.
  virtual void SetOptions(TBassOptions iValue) = 0;
  virtual int32_t GetDefaultRecordingPrebufferLength() = 0;
  // Announces a change to the module's observers when the value differs.
  virtual void SetDefaultRecordingPrebufferLength(int32_t iValue) = 0;
  virtual int32_t GetPlaybackDeviceCount() = 0;
  // Counts from 1, as the library numbers its outputs; ERangeError outside 1..count.
  virtual TRef<IBassNativePhysicalPlaybackDevice> GetPlaybackDevice(int32_t iIndex) = 0;
  virtual int32_t GetRecordDeviceCount() = 0;
  // Counts from 0, as the library numbers its inputs; ERangeError outside 0..count - 1.
  virtual TRef<IBassNativeRecordDevice> GetRecordDevice(int32_t iIndex) = 0;
  // The loaded add-ons; always empty here: the layer decodes through FFmpeg, without add-ons.
  virtual TRef<IStrings> GetPlugins() = 0;
};

class TBassAudioModule : public TBaseModule, public virtual IBassAudioModule, public virtual IBassManager {
 public:
  using TBaseModule::TBaseModule;

  std::string GetDescription() override;
  // Raises when the layer or FFmpeg is not the one the program was built for, and when the silent
  // devices cannot be made; a sound-card device that fails is logged and left out.
  void Initialize() override;
  void Finalize() override;

  TBassOptions GetOptions() override;
  void SetOptions(TBassOptions iValue) override;
  int32_t GetDefaultRecordingPrebufferLength() override;
  void SetDefaultRecordingPrebufferLength(int32_t iValue) override;
  int32_t GetPlaybackDeviceCount() override;
  TRef<IBassNativePhysicalPlaybackDevice> GetPlaybackDevice(int32_t iIndex) override;
  int32_t GetRecordDeviceCount() override;
  TRef<IBassNativeRecordDevice> GetRecordDevice(int32_t iIndex) override;
  TRef<IStrings> GetPlugins() override;

  TRef<IPlaybackDevice> GetNoPlaybackDevice() override;
  DWORD GetCreateFlags(const TRef<IPlaylistItem>& iItem) override;

  // The extensions published at start, in the order they were added.
  std::vector<std::string> GetPublishedExtensions();
  TRef<TBassNoAudioMixer> GetNoAudioMixer();

 protected:
  // What the module asks of the layer, so that a test can stand in for it.
  virtual DWORD LibraryVersion();
  virtual std::vector<audio::TCodecLibraryVersion> CodecLibraryVersions();
  virtual bool CanDemuxAndDecode(const std::string& iDemuxer, const std::string& iDecoder);
  // The library's outputs from 1 and inputs from 0, false past the last.
  virtual bool GetPlaybackDeviceInfo(int iDevice, BASS_DEVICEINFO& oInfo);
  virtual bool GetRecordDeviceInfo(int iDevice, BASS_DEVICEINFO& oInfo);
  // The device of a library output or input; null while the module makes no devices of that kind
  // (outputs, yet). An input adds its logical input to the instance's record devices.
  virtual TRef<IBassNativePhysicalPlaybackDevice> CreatePlaybackDevice(int iDevice);
  virtual TRef<IBassNativeRecordDevice> CreateRecordDevice(int iDevice);
  // The silent mixer; offline in tests.
  virtual TRef<TBassNoAudioMixer> CreateNoAudioMixer(int32_t iBufferMs, int32_t iUpdateIntervalMs);
  // The read-ahead of sources on the silent output: it is pulled in real time; 0 for an offline mixer.
  virtual DWORD NoAudioSourceBufferMs();

 private:
  void CheckVersions();
  void ApplyLibrarySettings(IConfiguration& iConfig);
  void CreateOutputs(IConfiguration& iConfig);
  void PublishExtensions(ITarvokInstance& iInstance);
  void CreateInputs();
  void CreateNoAudioDevices(ITarvokInstance& iInstance);

  TBassOptions fOptions = 0;
  int32_t fDefaultRecordingPrebufferLength = 0;
  std::vector<TRef<IBassNativePhysicalPlaybackDevice>> fPlaybackDevices;
  std::vector<TRef<IBassNativeRecordDevice>> fRecordDevices;
  TRef<TBassNoAudioMixer> fNoAudioMixer;
  TRef<IPlaybackDevice> fNoPlaybackDevice;
  TRef<IAudioDeviceAccess> fNoRecordPhysicalDevice;
  std::vector<std::string> fPublishedExtensions;
  bool fRegistered = false;
};

}  // namespace tarvok
