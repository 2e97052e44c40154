// The sound-card output (the DirectSound role, PortAudio over ALSA) in direct access: one logical output per speaker pair, whose sources play as
// channels of their own on the output (each behind its own read-ahead, placed by its speaker flag),
// the sources it builds, and the two-channel mixer it hands to code that needs a mixer.
//
//   // Published by the output in direct access: "BASS:2:0" (default), "BASS:2:1" (front), ...
//   TRef<IPlaybackDevice> front = list->GetItem(list->IndexOfID("BASS:2:1"));
//   TRef<IAudioSource> source = front->BuildFileSource(item, "/srv/music/a.flac");
//   source->Start();                        // heard on channels 1/2 of output 2
//   source->ChangeDevice(rear, nullptr);    // on 3/4 from the next period, the position runs on
//
// Every source holds the output open (a locker) from its build to its destruction. There is no
// device mixer in between: the audio layer adds each played channel into the output.
#pragma once

#include <string>

#include "sound/device_roles.h"
#include "sound/direct_output.h"
#include "sound/mix_source.h"
#include "sound/mixing_outputs.h"
#include "sound/portaudio_output.h"
#include "sound/stream_data_source.h"

namespace tarvok {

class TBassNativeDirectPlaybackDevice : public TBasePlaybackDevice,
                                        public virtual IBassMixPlaybackDevice,
                                        public virtual IBassNativeDirectPlaybackDevice {
  TARVOK_CLASS_ATTRIBUTES(TBassNativeDirectPlaybackDevice, ClassIDAttribute("BassNativeDirectPlaybackDevice"))
 public:
  // Raises Exception "BassManager module not found" without the audio module.
  TBassNativeDirectPlaybackDevice(const TRef<IInstanceData>& iInstance,
                                  const TRef<IBassNativePhysicalPlaybackDevice>& iPhysicalDevice, int32_t iSpeakers);

  // "BASS:<output>:<pair>".
  std::string GetID() override;
  // "DirectSound: <output name> - <pair name>".
  std::string GetDisplayName() override;
  // The output's summary.
  std::string GetSummary() override { return fPhysicalDevice->GetSummary(); }
  std::string GetDeviceClass() override { return kSoundCardDeviceClass; }

  TRef<IBassNativePhysicalPlaybackDevice> GetPhysicalDevice() override { return fPhysicalDevice; }
  int32_t GetSpeakers() override { return fSpeakers; }
  // A new two-channel mixer playing on this pair on every call.
  TRef<IBassMixer> GetMixer() override;

  // Cueable sources, through the tempo stage when the manager's options hold boPitching. The
  // output's BASS_Init failure ("BASS_Init(n,rate): ...") raises from here and nothing stays held.
  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL) override;
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) override;
  // Stream-data sources with the item's own time-out (iTimeout is not consulted).
  TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                              double iDelay, int32_t iTimeout) override;
  // EBassAudio "BASS_SetDevice: error %d (device %d)"; EMessage "The record device is not compatible
  // with this output device" for an input of another kind.
  TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem, const TRef<IRecordDevice>& iDevice,
                                             double iDelay) override;
  // The multi-item source's own two-channel mixer playing on this pair.
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                           const TSetOfByte& iRegions, bool iFailsafe) override;

 protected:
  // A locker of the output.
  TRef<IInterface> CreateLocker() override { return fPhysicalDevice->CreateLocker(0); }

 private:
  // The cueable source of the manager's options for iInput, with these flags.
  TRef<IAudioSource> BuildCueable(const TRef<IPlaylistItem>& iItem, TMixSourceInput iInput, DWORD iFlags);
  TRef<IAudioSource> BuildStreamData(const TRef<IPlaylistItem>& iItem, const TRef<IBassStreamDataProvider>& iProvider,
                                     double iDelay);

  const TRef<IBassNativePhysicalPlaybackDevice> fPhysicalDevice;
  const TRef<IBassManager> fManager;
  const int32_t fSpeakers;
};

class TBassNativeDirectCueableSource : public TBaseBassCueableSource {
  TARVOK_CLASS_ATTRIBUTES(TBassNativeDirectCueableSource, ClassIDAttribute("BassNativeDirectCueableSource"))
 public:
  // iFlags: the sample flags (and the create flags for file data) of the output; iBufferMs: the
  // read-ahead ("BufferSize"). Takes a locker of the output first: its BASS_Init failure raises.
  // The channel is made after construction, with the errors of OpenSourceDecoder and "BASS_SetDevice:
  // error %d (device %d)"; a source that fails releases the output again.
  TBassNativeDirectCueableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                 TMixSourceInput iInput, DWORD iFlags, int32_t iSpeakers,
                                 const TRef<IBassNativePhysicalPlaybackDevice>& iPhysicalDevice, DWORD iBufferMs);
  // Fills the read-ahead before the source is handed out.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Playing on the output (also in cue mode).
  bool GetIsPlaying() override { return GetValue(fPlaying); }
  // Direct outputs only.
  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  // Another pair of the same output changes only the channels; another output takes the channel over
  // at a period boundary, and the old one is released afterwards. The position runs on. EMessage
  // "ChangeDevice: not supported" for other devices; "BASS_ChannelSetDevice: Error %d" and
  // "BASS_ChannelFlags: Error %d" when the layer refuses.
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;

  TRef<IBassNativePhysicalPlaybackDevice> GetPhysicalDevice() { return GetValue(fOutput.PhysicalDevice); }
  int32_t GetSpeakers() { return GetValue(fOutput.Speakers); }
  DWORD GetFlags() { return fFlags; }
  // The read-ahead's handle.
  DWORD GetBufferedChannel() { return GetValue(fBuffered); }

 protected:
  void CreateChannel() override;
  // The channel made over the read-ahead (none here: the read-ahead itself).
  virtual DWORD AddStage(DWORD iChannel) { return iChannel; }

  void DoStart() override;
  // Off the output, keeping the position heard.
  void DoPause() override;
  void DoStop() override;
  QWORD ChannelPosition() override;
  void SetChannelPosition(QWORD iBytes) override;
  void HintNextJump(QWORD iBytes) override;

  const DWORD fFlags;
  DWORD fBuffered = 0;

 private:
  void Prebuffer();

  TMixSourceInput fInput;
  TDirectOutput fOutput;
  const DWORD fBufferMs;
  bool fPlaying = false;
};

// Through the tempo stage: a channel of one or two channels is wrapped, one of more stays unwrapped.
class TBassNativeDirectFXCueableSource : public TBassNativeDirectCueableSource {
  TARVOK_CLASS_ATTRIBUTES(TBassNativeDirectFXCueableSource, ClassIDAttribute("BassNativeDirectFXCueableSource"))
 public:
  using TBassNativeDirectCueableSource::TBassNativeDirectCueableSource;

  bool HasTempoStage() { return GetValue(fChannel) != GetValue(fCueChannel); }

 protected:
  DWORD AddStage(DWORD iChannel) override;
  void DoSetTempo(float iValue) override;
  void DoSetPitch(float iValue) override;
};

class TBassNativeStreamDataSource : public TBaseBassStreamDataSource {
  TARVOK_CLASS_ATTRIBUTES(TBassNativeStreamDataSource, ClassIDAttribute("BassNativeStreamDataSource"))
 public:
  // Plays on the output from its creation on, silent until started. Takes a locker first.
  TBassNativeStreamDataSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                              const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay, DWORD iFlags,
                              int32_t iSpeakers, const TRef<IBassNativePhysicalPlaybackDevice>& iPhysicalDevice);
  void BeforeDestruction() override;

  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;

  int32_t GetSpeakers() { return GetValue(fOutput.Speakers); }

 protected:
  void CreateChannel() override;
  // The stream-data preparation, then the channel plays (silent until started).
  void PrepareChannel() override;

 private:
  const DWORD fFlags;
  TDirectOutput fOutput;
};

// A two-channel mixer playing on a direct output's pair while it is held.
class TBassNativeDirectPlaybackDeviceMixer : public TBassMixer {
  TARVOK_CLASS_ATTRIBUTES(TBassNativeDirectPlaybackDeviceMixer, ClassIDAttribute("BassNativeDirectPlaybackDeviceMixer"))
 public:
  // Opens the output, makes the mixer and plays it; raises EBassAudio and holds nothing when that
  // fails.
  static TRef<TBassNativeDirectPlaybackDeviceMixer> Create(const TRef<IInstanceData>& iInstance,
                                                           const TRef<IBassNativeDirectPlaybackDevice>& iDevice);
  TBassNativeDirectPlaybackDeviceMixer(const TRef<IInstanceData>& iInstance, DWORD iChannel, TDirectOutput iOutput,
                                       const TRef<IBassNativeDirectPlaybackDevice>& iDevice);
  // Frees the mixer, then releases the output.
  void BeforeDestruction() override;

 private:
  TDirectOutput fOutput;
  TRef<IBassNativeDirectPlaybackDevice> fDevice;
  DWORD fChannel;
};

}  // namespace tarvok
