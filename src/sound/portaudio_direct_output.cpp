// The direct outputs of a sound-card output: identity, builders, the sources whose channels play on
// the output by themselves, their moves between pairs and outputs, and the pair's own mixer.
#include "sound/portaudio_direct_output.h"

#include <algorithm>

#include "audio/buffered_source.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "sound/multi_item_source.h"
#include "sound/network_stream_provider.h"
#include "sound/record_device.h"

namespace tarvok {

namespace {

// How much a read-ahead holds before the source is handed out or played from a new position, and
// how long that may take before the source goes on.

// The read-ahead of a source: the output's "BufferSize", within what the layer takes.
DWORD ReadAheadMs(int32_t iBufferSize) { return DWORD(std::clamp(iBufferSize, 50, 60000)); }

// Without an item there is no timeout to ask for, and 10 stands in.
int32_t DirectItemTimeout(const TRef<IPlaylistItem>& iItem) { return iItem ? iItem->GetTimeout() : 10; }

// Both ChangeDevice methods come through here before they touch their channel, so an unsuitable
// device raises and leaves the source playing where it was.
TRef<IBassNativeDirectPlaybackDevice> DirectDevice(const TRef<IPlaybackDevice>& iDevice) {
  TRef<IBassNativeDirectPlaybackDevice> device = Supports<IBassNativeDirectPlaybackDevice>(iDevice);
  if (!device) throw EMessage(Tr("ChangeDevice: not supported"));
  return device;
}

}  // namespace

// ---- TDirectOutput -------------------------------------------------------------------------------------

TDirectOutput TDirectOutput::Open(const TRef<IBassNativePhysicalPlaybackDevice>& iDevice, int32_t iSpeakers) {
  // Tested here because the constructors of the direct sources pass their output straight in, and
  // the next steps call it.
  if (!iDevice) throw EBassAudio("A direct source needs an output");
  TDirectOutput out;
  out.PhysicalDevice = iDevice;
  out.Speakers = iSpeakers;
  // The locker keeps the output open for as long as this object holds it. Owners must therefore
  // let it go only after their channel has left the output.
  out.Locker = iDevice->CreateLocker(0);
  return out;
}

void TDirectOutput::Select() const {
  // The index is asked for at each use instead of being kept here.
  const int32_t index = PhysicalDevice->GetDeviceIndex();
  // BASS keeps the selected device per thread, so Select must run on the thread that then creates
  // the channel.
  if (!BASS_SetDevice(DWORD(index)))
    throw EBassAudio(Format("BASS_SetDevice: error %d (device %d)", BASS_ErrorGetCode(), index));
}

void TDirectOutput::Bind(DWORD iChannel) const {
  // The layer's streams do not take the thread's output at creation: the channel is told where it
  // plays, so that a start on any thread finds it.
  BassCheck("BASS_ChannelSetDevice", BASS_ChannelSetDevice(iChannel, DWORD(PhysicalDevice->GetDeviceIndex())) ||
                                         BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
  if (BASS_ChannelFlags(iChannel, SpeakerFlags(uint8_t(Speakers)), BASS_SPEAKER_FRONT) == 0xFFFFFFFF)
    RaiseBassError("BASS_ChannelFlags");
}

void TDirectOutput::MoveTo(DWORD iChannel, const TRef<IBassNativeDirectPlaybackDevice>& iTarget) {
  TRef<IBassNativePhysicalPlaybackDevice> output = iTarget->GetPhysicalDevice();
  const int32_t speakers = iTarget->GetSpeakers();
  // Same output and same pair: nothing to do, and the channel is not disturbed. A change of the
  // pair alone skips the block below and keeps the locker.
  if (output.Get() == PhysicalDevice.Get() && speakers == Speakers) return;
  // The old locker stays held until the channel has left its output.
  TRef<IInterface> oldLocker = Locker;
  TRef<IInterface> newLocker = Locker;
  if (output.Get() != PhysicalDevice.Get()) {
    // Taken before the move, so the target output is held open when the channel arrives. If the
    // move raises, the new locker goes again and the fields still describe the old output.
    newLocker = output->CreateLocker(0);
    if (!BASS_ChannelSetDevice(iChannel, DWORD(output->GetDeviceIndex()))) {
      const int code = BASS_ErrorGetCode();
      if (code != BASS_ERROR_ALREADY) throw Exception(Format(Tr("BASS_ChannelSetDevice: Error %d"), code));
    }
    // The channel now plays on the new output: record that at once, so a failing speaker change
    // below leaves the output and its locker matching where the channel really is.
    PhysicalDevice = output;
    // The old output is not let go here: oldLocker holds it until the method returns or raises.
    Locker = newLocker;
  }
  if (BASS_ChannelFlags(iChannel, SpeakerFlags(uint8_t(speakers)), BASS_SPEAKER_FRONT) == 0xFFFFFFFF)
    throw Exception(Format(Tr("BASS_ChannelFlags: Error %d"), BASS_ErrorGetCode()));
  // Recorded only after the channel took the flags. If that step raises for a new pair, the old
  // number stays, and a retry with the same target is not mistaken for done.
  Speakers = speakers;
}

// ---- TBassNativeDirectPlaybackDevice -------------------------------------------------------------------

TBassNativeDirectPlaybackDevice::TBassNativeDirectPlaybackDevice(
    const TRef<IInstanceData>& iInstance, const TRef<IBassNativePhysicalPlaybackDevice>& iPhysicalDevice,
    int32_t iSpeakers)
    : TBasePlaybackDevice(iInstance),
      fPhysicalDevice(iPhysicalDevice),
      fManager(GetBassManager(iInstance)),
      fSpeakers(iSpeakers) {
  // The other methods use fPhysicalDevice without testing it and rely on this check.
  if (!fPhysicalDevice) throw EBassAudio("A direct output needs a sound-card output");
}

std::string TBassNativeDirectPlaybackDevice::GetID() {
  // Output index 2 with pair 1 gives an ID that ends in ":2:1", so each pair of one output has an
  // ID of its own.
  return Format("%s:%d:%d", kSoundCardDeviceClass, fPhysicalDevice->GetDeviceIndex(), fSpeakers);
}

std::string TBassNativeDirectPlaybackDevice::GetDisplayName() {
  return Format("%s: %s - %s", kSoundCardRoleName, fPhysicalDevice->GetDeviceName().c_str(),
                SpeakerPairName(fSpeakers).c_str());
}

TRef<IBassMixer> TBassNativeDirectPlaybackDevice::GetMixer() {
  TRef<IBassNativeDirectPlaybackDevice> self(static_cast<IBassNativeDirectPlaybackDevice*>(this));
  // Each call makes another mixer with its own playing channel; nothing is kept here for a second
  // call.
  return TRef<IBassMixer>(TBassNativeDirectPlaybackDeviceMixer::Create(fInstance, self).Get());
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildCueable(const TRef<IPlaylistItem>& iItem,
                                                                 TMixSourceInput iInput, DWORD iFlags) {
  // The same setting is limited in two ways. A BufferSize of -1 gives a read-ahead of 50 ms but
  // passes 0 to UseBufferSize; 100000 gives a read-ahead of 60000 ms but is passed on unchanged.
  const DWORD bufferMs = ReadAheadMs(fPhysicalDevice->GetBufferSize());
  fPhysicalDevice->UseBufferSize(DWORD(std::max(fPhysicalDevice->GetBufferSize(), 0)));
  // The pitching option is read once, when the source is built: changing it later does not add a
  // tempo stage to a source that already exists.
  if (fManager->GetOptions() & OptionBit(boPitching))
    return TRef<IAudioSource>(MakeRef<TBassNativeDirectFXCueableSource>(fInstance, iItem, std::move(iInput), iFlags,
                                                                        fSpeakers, fPhysicalDevice, bufferMs)
                                  .Get());
  return TRef<IAudioSource>(MakeRef<TBassNativeDirectCueableSource>(fInstance, iItem, std::move(iInput), iFlags,
                                                                    fSpeakers, fPhysicalDevice, bufferMs)
                                .Get());
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildFileSource(const TRef<IPlaylistItem>& iItem,
                                                                    const std::string& iURL) {
  // A TMixSourceInput carries either a URL or file data; this builder leaves the data null, and
  // BuildFileDataSource leaves the URL empty.
  return BuildCueable(iItem, TMixSourceInput{iURL, nullptr},
                      DeviceOptionsToSampleFlags(fPhysicalDevice->GetOptions()));
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildFileDataSource(const TRef<IPlaylistItem>& iItem,
                                                                        const TRef<IFileData>& iData) {
  return BuildCueable(iItem, TMixSourceInput{"", iData},
                      BassOptionsToCreateFlags(fManager->GetOptions()) |
                          DeviceOptionsToSampleFlags(fPhysicalDevice->GetOptions()));
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildStreamData(const TRef<IPlaylistItem>& iItem,
                                                                    const TRef<IBassStreamDataProvider>& iProvider,
                                                                    double iDelay) {
  // The common last step of the network and the record builders: from here on the source sees only
  // a stream data provider and not where the data comes from.
  auto data = MakeRef<TBassStreamData>(fInstance, iProvider, DirectItemTimeout(iItem));
  const DWORD flags =
      BassOptionsToCreateFlags(fManager->GetOptions()) | DeviceOptionsToSampleFlags(fPhysicalDevice->GetOptions());
  return TRef<IAudioSource>(MakeRef<TBassNativeStreamDataSource>(fInstance, iItem, TRef<IBassStreamData>(data.Get()),
                                                                 iDelay, flags, fSpeakers, fPhysicalDevice)
                                .Get());
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem,
                                                                             const std::string& iURL, double iDelay,
                                                                             int32_t) {
  fPhysicalDevice->UseBufferSize(DWORD(std::max(fPhysicalDevice->GetBufferSize(), 0)));
  // May block until the first connection to the URL is decided, and raises when it fails. Sources
  // with the same URL share the provider, but each gets a TBassStreamData of its own. The last
  // parameter is not used here.
  TRef<IBassHTTPStreamDataProvider> provider = GetNetworkStreamProvider(fInstance, iURL);
  return BuildStreamData(iItem, TRef<IBassStreamDataProvider>(provider.Get()), iDelay);
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem,
                                                                            const TRef<IRecordDevice>& iDevice,
                                                                            double iDelay) {
  // Sized by the mixer's buffer setting, unlike the file and network builders, which use the plain
  // buffer size.
  fPhysicalDevice->UseBufferSize(DWORD(std::max(fPhysicalDevice->GetMixerBufferSize(), 0)));
  // The output is held while it is selected: an idle output cannot be selected, and the input's
  // check must not depend on whether another source keeps the output open.
  const TDirectOutput output = TDirectOutput::Open(fPhysicalDevice, fSpeakers);
  output.Select();
  TRef<IBassRecordDevice> input = Supports<IBassRecordDevice>(iDevice);
  if (!input) throw EMessage(Tr("The record device is not compatible with this output device"));
  // A new provider for each source, where the network builder shares one per URL.
  auto provider = MakeRef<TBassRecordStreamDataProvider>(fInstance, input, fManager->GetDefaultRecordingPrebufferLength());
  return BuildStreamData(iItem, TRef<IBassStreamDataProvider>(provider.Get()), iDelay);
}

TRef<IMultiAudioSource> TBassNativeDirectPlaybackDevice::BuildMultiSource(const TRef<IPlaylistItem>& iItem,
                                                                          const TRef<IMultiPlaylist>& iItems,
                                                                          const TSetOfByte& iRegions, bool iFailsafe) {
  fPhysicalDevice->UseBufferSize(DWORD(std::max(fPhysicalDevice->GetMixerBufferSize(), 0)));
  const DWORD flags =
      BassOptionsToCreateFlags(fManager->GetOptions()) | DeviceOptionsToSampleFlags(fPhysicalDevice->GetOptions());
  // Two settings meet here: the output was given the mixer's buffer size above, while the
  // read-ahead of the items follows the plain buffer size.
  return TRef<IMultiAudioSource>(TBassMultiAudioSource::CreateNative(fInstance, iItem, iItems, iRegions,
                                                                     fPhysicalDevice, fSpeakers, flags, iFailsafe,
                                                                     ReadAheadMs(fPhysicalDevice->GetBufferSize()))
                                     .Get());
}

// ---- TBassNativeDirectCueableSource --------------------------------------------------------------------

TBassNativeDirectCueableSource::TBassNativeDirectCueableSource(
    const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, TMixSourceInput iInput, DWORD iFlags,
    int32_t iSpeakers, const TRef<IBassNativePhysicalPlaybackDevice>& iPhysicalDevice, DWORD iBufferMs)
    : TBaseBassCueableSource(iInstance, iItem),
      fFlags(iFlags),
      fInput(std::move(iInput)),
      fOutput(TDirectOutput::Open(iPhysicalDevice, iSpeakers)),
      fBufferMs(iBufferMs) {}

void TBassNativeDirectCueableSource::AfterConstruction() {
  TBaseBassCueableSource::AfterConstruction();
  // Comes after the base class has finished, because the filling needs the read-ahead made by
  // CreateChannel. The source is thus handed out with data ready for a quick start.
  InUpdate(*this, [&] { Prebuffer(); });
}

void TBassNativeDirectCueableSource::BeforeDestruction() {
  TBaseBassCueableSource::BeforeDestruction();
  // After the channel was freed (and so left the output): the release may close the output.
  fOutput.Locker = nullptr;
}

void TBassNativeDirectCueableSource::CreateChannel() {
  fMixed = true;  // the layer plays it through a stage of its own, whose meter it reads
  // Comes before the decoder is opened, as streams are created for the thread's selected device.
  fOutput.Select();
  // Decoding: the read-ahead's worker pulls the decoder, the output only the read-ahead.
  const DWORD decoder = OpenSourceDecoder(fInput, fFlags | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, *fManager, fStream);
  // The chain is decoder, read-ahead, optional tempo stage. Each step takes the handle of the one
  // before, so their order is fixed.
  fBuffered = BufferedStreamCreate(decoder, fBufferMs);
  if (fBuffered == 0) RaiseChannelError(decoder);
  // The stage sits above the read-ahead, so a change of tempo or pitch acts on data already read
  // and does not have to wait for the buffer to run through.
  fChannel = AddStage(fBuffered);
  // Only the last link of the chain plays, so it is the one that gets the output and the speaker
  // pair.
  fOutput.Bind(fChannel);
}

void TBassNativeDirectCueableSource::Prebuffer() {
  // No waiting once the source plays: this blocks the caller for up to kPrebufferTimeoutMs, under
  // the update lock when called from AfterConstruction.
  if (fBuffered == 0 || fPlaying) return;
  // The amount is worked out in the format of the read-ahead, whose bytes are being waited for. A
  // timeout is only traced, and the source goes on with what has arrived.
  if (!BufferedStreamPrebuffer(fBuffered, DWORD(BASS_ChannelSeconds2Bytes(fBuffered, kPrebufferSeconds)),
                               kPrebufferTimeoutMs))
    Trace("%s: read-ahead not filled after %u ms", fInput.URL.c_str(), unsigned(kPrebufferTimeoutMs));
}

void TBassNativeDirectCueableSource::DoStart() {
  // Set ahead of the test, so a start while playing still renews the volume, and ahead of the play
  // call, so the first sound already has it.
  BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, VolumeGain());
  if (fPlaying) return;
  // The false means no restart: play goes on from the present position, which makes this the
  // resume after DoPause as well. fPlaying turns true only once the call succeeded.
  BassCheck("BASS_ChannelPlay", BASS_ChannelPlay(fChannel, false));
  fPlaying = true;
}

void TBassNativeDirectCueableSource::DoPause() {
  if (!fPlaying) return;
  BASS_ChannelStop(fChannel);
  fPlaying = false;
}

void TBassNativeDirectCueableSource::DoStop() {
  // Pausing first clears fPlaying, so the position is set on a channel that no longer plays.
  DoPause();
  CancelFade();
  // Set directly and not through SetChannelPosition, so a stop does not wait for the read-ahead to
  // fill.
  BASS_ChannelSetPosition(fChannel, 0, BASS_POS_BYTE);
}

QWORD TBassNativeDirectCueableSource::ChannelPosition() {
  // While it plays, what its stage has let through; the read-ahead is ahead of that.
  return fPlaying ? BASS_Mixer_ChannelGetPosition(fChannel, BASS_POS_BYTE)
                  : BASS_ChannelGetPosition(fChannel, BASS_POS_BYTE);
}

void TBassNativeDirectCueableSource::SetChannelPosition(QWORD iBytes) {
  if (fPlaying) {
    // While playing, the jump is made without waiting for the read-ahead, which would hold up the
    // caller.
    BASS_Mixer_ChannelSetPosition(fChannel, iBytes, BASS_POS_BYTE);
  } else {
    BASS_ChannelSetPosition(fChannel, iBytes, BASS_POS_BYTE);
    // At a standstill there is time to fill the read-ahead from the new position, so the next
    // start does not begin on an empty buffer.
    Prebuffer();
  }
}

// The hint goes to the read-ahead and not to fChannel, because the read-ahead passes the jump
// point before the listener gets there; fChannel may be a tempo stage above it.
void TBassNativeDirectCueableSource::HintNextJump(QWORD iBytes) { BufferedStreamSetNextJump(fBuffered, iBytes); }

bool TBassNativeDirectCueableSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                                     const TRef<IPlaybackDeviceList>&) {
  // Asks for the same interface that DirectDevice demands, so a yes here means ChangeDevice will
  // not refuse the device as unsupported.
  return Supports<IBassNativeDirectPlaybackDevice>(iDevice) != nullptr;
}

void TBassNativeDirectCueableSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                                  const TRef<IPlaybackDeviceList>&) {
  TRef<IBassNativeDirectPlaybackDevice> device = DirectDevice(iDevice);
  // Under the update lock, because the channel's place and the fields of fOutput must change
  // together.
  InUpdate(*this, [&] { fOutput.MoveTo(fChannel, device); });
}

// ---- TBassNativeDirectFXCueableSource ------------------------------------------------------------------

DWORD TBassNativeDirectFXCueableSource::AddStage(DWORD iChannel) {
  BASS_CHANNELINFO info;
  if (!BASS_ChannelGetInfo(iChannel, &info)) RaiseChannelError(iChannel);
  // Sources with more than two channels get no tempo stage: one with 6 channels plays straight
  // from the read-ahead, without tempo or pitch.
  if (info.chans > 2) return iChannel;
  const HSTREAM tempo =
      BASS_FX_TempoCreate(iChannel, SpeakerFlags(uint8_t(GetSpeakers())) | fFlags | BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  if (tempo == 0) RaiseChannelError(iChannel);
  // Cue syncs and effects stay on the stage's source, whose frames are the item's own time.
  fCueChannel = iChannel;
  return tempo;
}

void TBassNativeDirectFXCueableSource::DoSetTempo(float iValue) {
  // With a tempo stage, fChannel is the stage and fCueChannel its source, so the two differ and
  // the value goes to the stage.
  if (fChannel != fCueChannel) BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_TEMPO, iValue);
}

void TBassNativeDirectFXCueableSource::DoSetPitch(float iValue) {
  if (fChannel != fCueChannel) BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_TEMPO_PITCH, iValue);
}

// ---- TBassNativeStreamDataSource -----------------------------------------------------------------------

TBassNativeStreamDataSource::TBassNativeStreamDataSource(
    const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const TRef<IBassStreamData>& iStreamData,
    TTimeValue iDelay, DWORD iFlags, int32_t iSpeakers, const TRef<IBassNativePhysicalPlaybackDevice>& iPhysicalDevice)
    : TBaseBassStreamDataSource(iInstance, iItem, iStreamData, iDelay),
      fFlags(iFlags),
      fOutput(TDirectOutput::Open(iPhysicalDevice, iSpeakers)) {}

void TBassNativeStreamDataSource::BeforeDestruction() {
  TBaseBassStreamDataSource::BeforeDestruction();
  // Last, as for the file sources: the output must stay held until the base class is done with the
  // channel.
  fOutput.Locker = nullptr;
}

void TBassNativeStreamDataSource::CreateChannel() {
  fMixed = true;
  fOutput.Select();
  DWORD flags = SpeakerFlags(uint8_t(fOutput.Speakers)) | fFlags;
  // The flag must match what the stream data delivers, since the callback's bytes are taken in the
  // channel's format. The else branch matters because fFlags may already carry the float bit from
  // the options.
  if (fStreamData->GetSampleFormat() == sfFloat)
    flags |= BASS_SAMPLE_FLOAT;
  else
    flags &= ~BASS_SAMPLE_FLOAT;
  // The explicit cast fixes which pointer goes through the untyped user argument. The callback can
  // only turn it back into that same type, and with several base classes another one could have a
  // different address.
  fChannel = BASS_StreamCreate(DWORD(fStreamData->GetSamplerate()), DWORD(fStreamData->GetChannelCount()), flags,
                               &StreamDataProc, static_cast<IBassStreamData*>(fStreamData.Get()));
}

void TBassNativeStreamDataSource::PrepareChannel() {
  TBaseBassStreamDataSource::PrepareChannel();
  // Bound before the play call below, so that the first sound already comes out on the right
  // output and pair.
  fOutput.Bind(fChannel);
  // The live data never waits: the channel plays from here on, at volume 0 until started.
  BassCheck("BASS_ChannelPlay", BASS_ChannelPlay(fChannel, false));
}

bool TBassNativeStreamDataSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                                  const TRef<IPlaybackDeviceList>&) {
  return Supports<IBassNativeDirectPlaybackDevice>(iDevice) != nullptr;
}

void TBassNativeStreamDataSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  TRef<IBassNativeDirectPlaybackDevice> device = DirectDevice(iDevice);
  // Nothing stops the channel for the move, so live data keeps flowing while it changes outputs.
  InUpdate(*this, [&] { fOutput.MoveTo(fChannel, device); });
}

// ---- TBassNativeDirectPlaybackDeviceMixer --------------------------------------------------------------

TRef<TBassNativeDirectPlaybackDeviceMixer> TBassNativeDirectPlaybackDeviceMixer::Create(
    const TRef<IInstanceData>& iInstance, const TRef<IBassNativeDirectPlaybackDevice>& iDevice) {
  TRef<IBassNativePhysicalPlaybackDevice> physical = iDevice->GetPhysicalDevice();
  // Comes before the channel is made, so that the output is already held open when BASS is asked
  // to play on it.
  TDirectOutput output = TDirectOutput::Open(physical, iDevice->GetSpeakers());
  BASS_SetDevice(DWORD(physical->GetDeviceIndex()));
  physical->UseBufferSize(DWORD(std::max(physical->GetMixerBufferSize(), 0)));
  // BASS_MIXER_NONSTOP keeps the mixer running without sources, so it can be started below while
  // still empty.
  const DWORD flags = DeviceOptionsToSampleFlags(physical->GetOptions()) | BASS_MIXER_NONSTOP |
                      BassOptionsToCreateFlags(GetBassManager(iInstance)->GetOptions()) |
                      SpeakerFlags(uint8_t(output.Speakers));
  // Two channels, because this mixer feeds one speaker pair.
  const DWORD channel = BASS_Mixer_StreamCreate(DWORD(physical->GetSampleRate()), 2, flags);
  BassCheck("BASS_Mixer_StreamCreate", channel != 0);
  try {
    // Until the mixer object exists nobody else owns the channel, so a failure in these two steps
    // has to free it here. The locker goes by itself with the local output.
    output.Bind(channel);
    BassCheck("BASS_ChannelPlay", BASS_ChannelPlay(channel, false));
  } catch (...) {
    BASS_StreamFree(channel);
    throw;
  }
  // Hands both the channel and the locker over to the mixer, which gives them back in
  // BeforeDestruction.
  return MakeRef<TBassNativeDirectPlaybackDeviceMixer>(iInstance, channel, std::move(output), iDevice);
}

// The base class gets no release callback, because this class keeps the handle in fChannel and
// frees it itself.
TBassNativeDirectPlaybackDeviceMixer::TBassNativeDirectPlaybackDeviceMixer(
    const TRef<IInstanceData>& iInstance, DWORD iChannel, TDirectOutput iOutput,
    const TRef<IBassNativeDirectPlaybackDevice>& iDevice)
    : TBassMixer(iInstance, TBassMixerSetup{.Channel = iChannel, .RegionCount = 1, .OnRelease = nullptr, .MixerID = 0}),
      fOutput(std::move(iOutput)),
      fDevice(iDevice),
      fChannel(iChannel) {}

void TBassNativeDirectPlaybackDeviceMixer::BeforeDestruction() {
  // The channel goes before the locker, as releasing the locker may close the output under it. The
  // exchange leaves 0 behind, so the handle is not freed twice.
  if (fChannel != 0) BASS_StreamFree(std::exchange(fChannel, 0));
  fOutput.Locker = nullptr;
  TBassMixer::BeforeDestruction();
}

}  // namespace tarvok
