// Playback devices that build item sources and mix them through a mixer of the audio layer: the base
// of every playback device, the base of mixing devices, the mixer device that feeds a range of a
// parent output's channels through a sub-mixer, and the silent output "NOAUDIO" built on it.
//
//   auto device = MakeRef<TBassMixerPlaybackDevice>(instance, TBassMixerDeviceSetup{
//       .Parent = card, .ChannelOffset = 2, .ChannelCount = 2, .DeviceClass = "BASS",
//       .ID = "BASS:1:3/4", .DisplayName = "Card outputs 3/4"});
//   TRef<IAudioSource> source = device->BuildFileSource(item, "/srv/music/a.flac");
//   source->Start();   // heard on the card's channels 3 and 4
//
// The sub-mixer exists while anything holds the device: a source built on it, a mixer from
// GetMixer, a locker. The first holder acquires the parent and makes the sub-mixer, the last one
// frees it and releases the parent; a holder that fails to come about leaves the count as it was.
#pragma once

#include <string>

#include "audio/bass_tools.h"
#include "sound/audio_manager.h"
#include "sound/device_access.h"
#include "sound/device_lists.h"
#include "sound/mixer_channel.h"

namespace tarvok {

// A device whose sources play through a mixer of the layer.
class IBassMixPlaybackDevice : public virtual IPlaybackDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3C1B57E8-9F62-4D1A-8E47-A2D95F06B1C3}");
  // A new mixer object; it holds the device acquired while it lives. Raises when the device cannot
  // be opened.
  virtual TRef<IBassMixer> GetMixer() = 0;
};

// The base of every playback device: no capabilities; the builders of multi and live sources
// raise "Not supported." unless a device kind builds them.
class TBasePlaybackDevice : public TBaseAudioDevice, public virtual IPlaybackDevice {
 public:
  using TBaseAudioDevice::TBaseAudioDevice;
};

// Read-ahead per source on a device pulled in real time.
inline constexpr DWORD kRealTimeSourceBufferMs = 2000;

class TBaseBassMixPlaybackDevice : public TBasePlaybackDevice, public virtual IBassMixPlaybackDevice {
 public:
  // iSourceBufferMs: read-ahead per source (0: the mixer pulls decoders itself, for offline use).
  // Raises Exception "BassManager module not found" without the audio module.
  TBaseBassMixPlaybackDevice(const TRef<IInstanceData>& iInstance, DWORD iSourceBufferMs);

  // CreateMixer under the device's lock.
  TRef<IBassMixer> GetMixer() override;
  // A cueable mix source, with the tempo stage when the manager's options hold boPitching. The
  // device is acquired first and released again when the build fails.
  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL) override;
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) override;
  // A multi-item source in region 0 of the device's mixer, over the entries of iRegions.
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                           const TSetOfByte& iRegions, bool iFailsafe) override;
  // A stream-data source over the shared connection of iURL, with the item's own time-out ("$TIMEOUT";
  // iTimeout is not consulted). Raises "BASS_StreamCreateURL: ..." when the URL cannot be opened.
  TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                              double iDelay, int32_t iTimeout) override;
  // A stream-data source over a client stream of iDevice (prebuffered by the manager's default
  // recording prebuffer length), with the item's time-out. EMessage "The record device is not
  // compatible with this output device" for an input of another kind.
  TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem, const TRef<IRecordDevice>& iDevice,
                                             double iDelay) override;

 protected:
  // A new mixer object over the device's mixer channel, holding the device acquired while it lives.
  virtual TRef<IBassMixer> CreateMixer() = 0;
  // The locker is such a mixer: holding it keeps the output open.
  TRef<IInterface> CreateLocker() override;

  const TRef<IBassManager> fManager;
  // The prebuffer of live inputs played here (ms).
  const int32_t fTargetBufferLevel;
  const DWORD fSourceBufferMs;
};

// What a mixer device is made of; named fields, so that offset, count and regions cannot be mixed up.
struct TBassMixerDeviceSetup {
  TRef<IAudioDeviceAccess> Parent;
  int ParentSubDevice = 0;
  // The first parent channel fed (from 0) and how many; the count must be a multiple of the regions.
  int ChannelOffset = 0;
  int ChannelCount = 2;
  int RegionCount = 1;
  std::string DeviceClass;
  std::string ID;
  std::string DisplayName;
  std::string Summary;
  // Read-ahead per source; 0 when the parent is rendered offline.
  DWORD SourceBufferMs = kRealTimeSourceBufferMs;
};

class TBassMixerPlaybackDevice : public TBaseBassMixPlaybackDevice,
                                 public virtual IAudioDeviceAccess,
                                 public virtual IOutputClock {
  TARVOK_CLASS_ATTRIBUTES(TBassMixerPlaybackDevice, ClassIDAttribute("BassMixerPlaybackDevice"))
 public:
  // Raises EBassAudio for a setup that makes no sense: no parent, no channels, no regions, a channel
  // count that is no multiple of the regions.
  TBassMixerPlaybackDevice(const TRef<IInstanceData>& iInstance, TBassMixerDeviceSetup iSetup);

  std::string GetID() override { return fSetup.ID; }
  std::string GetDisplayName() override { return fSetup.DisplayName; }
  std::string GetSummary() override { return fSetup.Summary; }
  std::string GetDeviceClass() override { return fSetup.DeviceClass; }
  // pdcMultiRegion from two regions on.
  TPlaybackDeviceCapabilities GetCapabilities() override;
  // A multi-item source over the entries of every region, each in its region's channels; EMessage
  // for a device of one region.
  TRef<IMultiAudioSource> BuildMultiRegionSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                                 bool iFailsafe) override;

  // IAudioDeviceAccess; the one sub-device is 0, other numbers are treated alike. The first
  // acquisition acquires the parent and makes the sub-mixer; errors leave the count unchanged.
  DWORD AcquireDevice(int iSubDevice) override;
  // A release without an acquisition is refused with a warning in the system log.
  void ReleaseDevice(int iSubDevice) override;
  // The sub-mixer's meter (made on demand, after all effects); null while the device is idle.
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;
  // The parent's clock: the sub-mixer plays in the parent's frames.
  bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) override;

  // Acquisitions outstanding.
  int32_t GetUseCount() { return GetValue(fMixerUseCount); }
  // The sub-mixer, 0 while idle.
  DWORD GetMixerChannel() { return GetValue(fMixerChannel); }

 protected:
  TRef<IBassMixer> CreateMixer() override;

 private:
  const TBassMixerDeviceSetup fSetup;
  DWORD fMixerChannel = 0;
  int32_t fMixerUseCount = 0;
  TRef<ILevelInfo> fLevelInfo;
};

// The silent output "NOAUDIO": a mixer device over the silent mixer that a clock thread pulls.
class TBassNoPlaybackDevice : public TBassMixerPlaybackDevice, public virtual INoAudioDevice {
  TARVOK_CLASS_ATTRIBUTES(TBassNoPlaybackDevice, ClassIDAttribute("BassNoPlaybackDevice"))
 public:
  using TBassMixerPlaybackDevice::TBassMixerPlaybackDevice;
};

// Publishes a sound card's logical outputs for software mixing into iList: the whole card
// (iID, "<iPrefix>: <iName>"), and for more than two channels "(multichannel)" plus each speaker
// pair ("<iID>:1/2", "<iPrefix>: <iName> (1/2)"). Nothing for a card without channels.
void PublishMixerOutputs(const TRef<IInstanceData>& iInstance, IPlaybackDeviceList& iList,
                         const TRef<IAudioDeviceAccess>& iParent, const std::string& iDeviceClass,
                         const std::string& iID, const std::string& iPrefix, const std::string& iName,
                         int iChannels, const std::string& iSummary);

}  // namespace tarvok
