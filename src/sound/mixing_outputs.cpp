// The mixing playback devices: builders, mixer objects, the sub-mixer's acquisition and its meter.
#include "sound/mixing_outputs.h"

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/multi_playlist.h"
#include "sound/mix_source.h"
#include "sound/multi_item_source.h"
#include "sound/network_stream_provider.h"
#include "sound/stream_data_source.h"

namespace tarvok {

// ---- TBaseBassMixPlaybackDevice ----------------------------------------------------------------------

TBaseBassMixPlaybackDevice::TBaseBassMixPlaybackDevice(const TRef<IInstanceData>& iInstance, DWORD iSourceBufferMs)
    : TBasePlaybackDevice(iInstance),
      fManager(GetBassManager(iInstance)),
      fTargetBufferLevel(fManager->GetDefaultRecordingPrebufferLength()),
      fSourceBufferMs(iSourceBufferMs) {}

// CreateMixer can enter InUpdate on the same device again, as TBassMixerPlaybackDevice does
// through AcquireDevice, so the lock has to nest.
TRef<IBassMixer> TBaseBassMixPlaybackDevice::GetMixer() {
  TRef<IBassMixer> mixer;
  InUpdate(*this, [&] { mixer = CreateMixer(); });
  return mixer;
}

// The locker is an ordinary mixer wrapper seen as a bare interface; dropping its last reference
// runs the release that gives the acquisition back.
TRef<IInterface> TBaseBassMixPlaybackDevice::CreateLocker() { return TRef<IInterface>(CreateMixer().Get()); }

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildFileSource(const TRef<IPlaylistItem>& iItem,
                                                               const std::string& iURL) {
  // The mixer is held by the source from here on: a source that fails takes it along.
  TRef<IBassMixer> mixer = GetMixer();
  // The option is read at each build, so changing it affects sources built afterwards and not
  // those that already exist.
  if (fManager->GetOptions() & OptionBit(boPitching))
    return TRef<IAudioSource>(CreateFromURL<TBassFxMixCueableSource>(fInstance, iItem, iURL, mixer, fSourceBufferMs).Get());
  return TRef<IAudioSource>(CreateFromURL<TBassMixCueableSource>(fInstance, iItem, iURL, mixer, fSourceBufferMs).Get());
}

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildFileDataSource(const TRef<IPlaylistItem>& iItem,
                                                                   const TRef<IFileData>& iData) {
  // Taken before the file is opened: a device that cannot be opened raises first, and an error
  // from the file drops this reference and with it the acquisition.
  TRef<IBassMixer> mixer = GetMixer();
  if (fManager->GetOptions() & OptionBit(boPitching))
    return TRef<IAudioSource>(
        CreateFromFileData<TBassFxMixCueableSource>(fInstance, iItem, iData, mixer, fSourceBufferMs).Get());
  return TRef<IAudioSource>(
      CreateFromFileData<TBassMixCueableSource>(fInstance, iItem, iData, mixer, fSourceBufferMs).Get());
}

TRef<IMultiAudioSource> TBaseBassMixPlaybackDevice::BuildMultiSource(const TRef<IPlaylistItem>& iItem,
                                                                      const TRef<IMultiPlaylist>& iItems,
                                                                      const TSetOfByte& iRegions, bool iFailsafe) {
  TRef<IBassMixer> mixer = GetMixer();
  // With PhysicalDevice null the source takes its mixer path: rate, channels and regions come from
  // DeviceMixer and the creation flags from the manager, so Flags stays 0 and is not consulted.
  return TRef<IMultiAudioSource>(MakeRef<TBassMultiAudioSource>(fInstance, TMultiSourceSetup{.Item = iItem,
                                                                                            .Items = iItems,
                                                                                            .Regions = iRegions,
                                                                                            .DeviceMixer = mixer,
                                                                                            .Speakers = 0,
                                                                                            .Failsafe = iFailsafe,
                                                                                            .BufferMs = fSourceBufferMs,
                                                                                            .PhysicalDevice = nullptr,
                                                                                            .Flags = 0})
                                     .Get());
}

namespace {

// Without an item a time-out of 10 applies, in the unit that GetTimeout uses.
int32_t OpenTimeoutOf(const TRef<IPlaylistItem>& iItem) { return iItem ? iItem->GetTimeout() : 10; }

}  // namespace

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem,
                                                                        const std::string& iURL, double iDelay,
                                                                        int32_t) {
  TRef<IBassMixer> mixer = GetMixer();
  // The source is built in layers: the provider for the URL, the stream data that opens it within
  // the item's time-out, and the source that plays that data with its delay into the mixer.
  TRef<IBassHTTPStreamDataProvider> provider = GetNetworkStreamProvider(fInstance, iURL);
  auto data = MakeRef<TBassStreamData>(fInstance, TRef<IBassStreamDataProvider>(provider.Get()), OpenTimeoutOf(iItem));
  return TRef<IAudioSource>(
      MakeRef<TBassMixStreamDataSource>(fInstance, iItem, TRef<IBassStreamData>(data.Get()), iDelay, mixer).Get());
}

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem,
                                                                       const TRef<IRecordDevice>& iDevice,
                                                                       double iDelay) {
  TRef<IBassMixer> mixer = GetMixer();
  TRef<IBassRecordDevice> input = Supports<IBassRecordDevice>(iDevice);
  // The mixer is already held at this point, so the throw also gives the device back when the
  // local reference unwinds.
  if (!input) throw EMessage(Tr("The record device is not compatible with this output device"));
  auto provider = MakeRef<TBassRecordStreamDataProvider>(fInstance, input, fTargetBufferLevel);
  auto data = MakeRef<TBassStreamData>(fInstance, TRef<IBassStreamDataProvider>(provider.Get()), OpenTimeoutOf(iItem));
  return TRef<IAudioSource>(
      MakeRef<TBassMixStreamDataSource>(fInstance, iItem, TRef<IBassStreamData>(data.Get()), iDelay, mixer).Get());
}

// ---- TBassMixerPlaybackDevice ------------------------------------------------------------------------

TBassMixerPlaybackDevice::TBassMixerPlaybackDevice(const TRef<IInstanceData>& iInstance, TBassMixerDeviceSetup iSetup)
    : TBaseBassMixPlaybackDevice(iInstance, iSetup.SourceBufferMs), fSetup(std::move(iSetup)) {
  // The check reads fSetup because iSetup has been moved from; the base could still take
  // SourceBufferMs from it, as bases are initialised before members. For example, 4 channels in 2
  // regions pass, while 5 channels in 2 regions raise.
  CheckDevicePart("Output", fSetup.ID, bool(fSetup.Parent), fSetup.ChannelOffset, fSetup.ChannelCount,
                  fSetup.RegionCount);
}

TPlaybackDeviceCapabilities TBassMixerPlaybackDevice::GetCapabilities() {
  // The same limit as in BuildMultiRegionSource; the two must change together, or the device
  // offers what it then refuses.
  if (fSetup.RegionCount >= 2) return {pdcMultiRegion};
  return {};
}

TRef<IMultiAudioSource> TBassMixerPlaybackDevice::BuildMultiRegionSource(const TRef<IPlaylistItem>& iItem,
                                                                         const TRef<IMultiPlaylist>& iItems,
                                                                         bool iFailsafe) {
  if (fSetup.RegionCount < 2)
    throw EMessage(Format(Tr("Output %s has one region: it cannot play regions"), fSetup.DisplayName.c_str()));
  // 0 to 255 is the whole range to which the multiplexer clamps an entry's region, so no entry is
  // left out because of its region.
  return BuildMultiSource(iItem, iItems, SetOfByteRange(0, 255), iFailsafe);
}

DWORD TBassMixerPlaybackDevice::AcquireDevice(int) {
  DWORD channel = 0;
  InUpdate(*this, [&] {
    // Only the first holder opens the parent and builds the sub-mixer; later holders raise the
    // count and share the same handle.
    if (fMixerChannel == 0) {
      // The parent's lock is taken inside this device's: device before parent, never the reverse.
      const DWORD parent = fSetup.Parent->AcquireDevice(fSetup.ParentSubDevice);
      try {
        BASS_CHANNELINFO info;
        BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(parent, &info));
        fMixerChannel = CreateSubMixer(parent, fSetup.ChannelOffset, fSetup.ChannelCount);
      } catch (...) {
        // The parent was acquired just above but nothing is counted here yet, so no later
        // ReleaseDevice would give it back; it has to happen before the error leaves.
        fSetup.Parent->ReleaseDevice(fSetup.ParentSubDevice);
        throw;
      }
    }
    // Counted last, so a throw above leaves both the count and fMixerChannel at 0.
    ++fMixerUseCount;
    channel = fMixerChannel;
  });
  return channel;
}

void TBassMixerPlaybackDevice::ReleaseDevice(int) {
  InUpdate(*this, [&] {
    // A surplus release must neither take the count below 0 nor release the parent a second time.
    if (fMixerUseCount <= 0) {
      SystemLog(lcWarning, Format(Tr("Output %s was released more often than acquired"), fSetup.DisplayName.c_str()));
      return;
    }
    if (--fMixerUseCount > 0) return;
    // The order matters: the meter reference goes first, so that its DSP can come off a live
    // channel; then the sub-mixer is freed while the parent is still held; the parent goes last.
    // Zeroing fMixerChannel makes the next AcquireDevice build a new sub-mixer.
    fLevelInfo = nullptr;
    BASS_StreamFree(std::exchange(fMixerChannel, 0));
    fSetup.Parent->ReleaseDevice(fSetup.ParentSubDevice);
  });
}

TRef<ILevelInfo> TBassMixerPlaybackDevice::GetLevelInfo(int) {
  TRef<ILevelInfo> levels;
  InUpdate(*this, [&] {
    // After all effects of the sub-mixer, so the meter shows what reaches the parent.
    if (fMixerChannel != 0 && !fLevelInfo)
      fLevelInfo = TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, fMixerChannel, -999).Get());
    // Null while idle, because the last release clears fLevelInfo; while the device is held,
    // repeated calls share one meter.
    levels = fLevelInfo;
  });
  return levels;
}

bool TBassMixerPlaybackDevice::GetSoundingFrame(int, TSoundingFrame& oNow) {
  // fSetup is const, so no lock is needed to read it. A parent that offers no clock gives false
  // and leaves oNow untouched.
  TRef<IOutputClock> parent = Supports<IOutputClock>(fSetup.Parent);
  return parent && parent->GetSoundingFrame(fSetup.ParentSubDevice, oNow);
}

TRef<IBassMixer> TBassMixerPlaybackDevice::CreateMixer() {
  // This is the one acquisition the new wrapper stands for; its OnRelease below gives back exactly
  // this one.
  const DWORD channel = AcquireDevice(0);
  // The mixer object keeps the device alive: its release must find it.
  TRef<IAudioDeviceAccess> self(static_cast<IAudioDeviceAccess*>(this));
  return TRef<IBassMixer>(MakeRef<TBassMixer>(fInstance, TBassMixerSetup{.Channel = channel,
                                                                         .RegionCount = fSetup.RegionCount,
                                                                         .OnRelease = [self](int iMixerID) {
                                                                           self->ReleaseDevice(iMixerID);
                                                                         },
                                                                         .MixerID = 0,
                                                                         .Clock = TRef<IOutputClock>(this),
                                                                         .ClockSubDevice = 0})
                              .Get());
}

void PublishMixerOutputs(const TRef<IInstanceData>& iInstance, IPlaybackDeviceList& iList,
                         const TRef<IAudioDeviceAccess>& iParent, const std::string& iDeviceClass,
                         const std::string& iID, const std::string& iPrefix, const std::string& iName,
                         int iChannels, const std::string& iSummary) {
  if (iChannels <= 0) return;
  auto add = [&](std::string iOutputID, std::string iDisplayName, int iCount, int iOffset) {
    // SourceBufferMs keeps its default, kRealTimeSourceBufferMs, and the single region means that
    // these outputs do not report pdcMultiRegion.
    TBassMixerDeviceSetup setup;
    setup.Parent = iParent;
    setup.ParentSubDevice = 0;
    setup.ChannelOffset = iOffset;
    setup.ChannelCount = iCount;
    setup.RegionCount = 1;
    setup.DeviceClass = iDeviceClass;
    setup.ID = std::move(iOutputID);
    setup.DisplayName = std::move(iDisplayName);
    setup.Summary = iSummary;
    iList.Add(TRef<IPlaybackDevice>(MakeRef<TBassMixerPlaybackDevice>(iInstance, std::move(setup)).Get()));
  };
  // One or two channels make a single output under the plain ID, since a pair entry would only
  // repeat the whole card.
  if (iChannels <= 2) {
    add(iID, Format("%s: %s", iPrefix.c_str(), iName.c_str()), iChannels, 0);
    return;
  }
  add(iID, Format(Tr("%s: %s (multichannel)"), iPrefix.c_str(), iName.c_str()), iChannels, 0);
  // The integer division drops an odd last channel: 5 channels give the pairs 1/2 at offset 0 and
  // 3/4 at offset 2, and channel 5 is reached only through the multichannel output. Labels count
  // from 1, offsets from 0.
  for (int i = 0; i < iChannels / 2; ++i)
    add(Format("%s:%d/%d", iID.c_str(), 2 * i + 1, 2 * i + 2),
        Format("%s: %s (%d/%d)", iPrefix.c_str(), iName.c_str(), 2 * i + 1, 2 * i + 2), 2, 2 * i);
}

}  // namespace tarvok
