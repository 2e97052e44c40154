// The stream-data sources: volume-only start and stop, the delay, the timeout and the mixer.
#include "sound/stream_data_source.h"

#include "audio/bass_tools.h"
#include "classes/message_queue.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "sound/mixing_outputs.h"

namespace tarvok {

// Plays live stream data through a channel that keeps pulling while its volume alone decides
// whether it is heard. PrepareChannel observes the data, sets the end sync, closes the volume and
// adds the delay; the mixing class then plugs the channel into its mixer. A timeout message goes
// from DoProcessMessage to DeliverOwnEvent, and OwnEvent treats it as the end of the item.
// Teardown keeps an order: the observation ends, the base takes down the channel, and then the
// stream data and last the mixer are let go.
TBaseBassStreamDataSource::TBaseBassStreamDataSource(const TRef<IInstanceData>& iInstance,
                                                     const TRef<IPlaylistItem>& iItem,
                                                     const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay)
    : TBaseBassSource(iInstance, iItem), fStreamData(iStreamData), fDelay(iDelay) {
  if (!fStreamData) throw EMessage("A stream-data source needs stream data");
}

void TBaseBassStreamDataSource::BeforeDestruction() {
  // The flag is set only after BeginObserve has returned, so a source that was never prepared has
  // nothing to undo here.
  if (fObserving && fMessageQueue) fMessageQueue->EndObserve(fStreamData.Get());
  fObserving = false;
  TBaseBassSource::BeforeDestruction();
  // After the channel: its procedure reads the stream data until it is freed.
  fStreamData = nullptr;
}

TAudioSourceCapabilities TBaseBassStreamDataSource::GetCapabilities() {
  TAudioSourceCapabilities capabilities = TBaseBassSource::GetCapabilities();
  // The stream data is null once BeforeDestruction has run, and the capabilities can still be
  // asked for then.
  if (fStreamData && fStreamData->HasDynamicTitle()) capabilities.Include(ascDynamicTitle);
  return capabilities;
}

void TBaseBassStreamDataSource::PrepareChannel() {
  TBaseBassSource::PrepareChannel();
  if (fMessageQueue) {
    fMessageQueue->BeginObserve(fStreamData.Get());
    fObserving = true;
  }
  fEOFSync = BASS_ChannelSetSync(fChannel, BASS_SYNC_END, 0, &BassEndSyncProc, &fCallbackInfo);
  if (fEOFSync == 0) throw EBassAudio(Format("BASS_ChannelSetSync: error %s", BassErrorText(BASS_ErrorGetCode()).c_str()));
  // Closed before the derived class plugs the channel in, so it joins the mixer silent.
  BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, 0);
  if (fDelay > 0) {
    const HFX echo = BASS_ChannelSetFX(fChannel, BASS_FX_BFX_ECHO3, 0);
    BassCheck("BASS_ChannelSetFX", echo != 0);
    // The values are dry mix, wet mix, delay in seconds and channels, in the order of the
    // structure's fields. With fDelay 3 the incoming sound is muted and only its copy from 3 s
    // earlier passes.
    const BASS_BFX_ECHO3 parameters{0.0f, 1.0f, float(fDelay), BASS_BFX_CHANALL};
    BassCheck("BASS_FXSetParameters", BASS_FXSetParameters(echo, &parameters));
  }
}

void TBaseBassStreamDataSource::DoStart() {
  // The channel also pulls before the start and while paused, so a stall may already have been
  // reported then; its flag would suppress the next report.
  fStreamData->ResetTimeout();
  BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, VolumeGain());
}

void TBaseBassStreamDataSource::DoPause() { BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, 0); }

void TBaseBassStreamDataSource::DoStop() {
  // A fade still running could move the volume again after it is closed.
  CancelFade();
  BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, 0);
}

std::string TBaseBassStreamDataSource::DoGetDynamicTitle() { return fStreamData->GetDynamicTitle(); }

void TBaseBassStreamDataSource::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // The sender is compared as well as the type, so a timeout of other stream data goes to the base
  // class.
  if (!Deleting() && fStreamData && iMessage->GetMessageType() == "STREAMDATA_TIMEOUT" &&
      iMessage->GetSender() == fStreamData->GetObjectID()) {
    DeliverOwnEvent(iMessage);
    return;
  }
  TBaseBassSource::DoProcessMessage(iMessage);
}

void TBaseBassStreamDataSource::OwnEvent(const TRef<IBaseMessage>& iMessage) {
  if (fStreamData && iMessage->GetMessageType() == "STREAMDATA_TIMEOUT" &&
      iMessage->GetSender() == fStreamData->GetObjectID()) {
    // GetData fills a stall with silence and returns the full length, so the channel would not
    // reach an end by itself.
    DoEOF();
    return;
  }
  TBaseBassSource::OwnEvent(iMessage);
}

// ---- TBassMixStreamDataSource ------------------------------------------------------------------------

TBassMixStreamDataSource::TBassMixStreamDataSource(const TRef<IInstanceData>& iInstance,
                                                   const TRef<IPlaylistItem>& iItem,
                                                   const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay,
                                                   const TRef<IBassMixer>& iMixer)
    : TBaseBassStreamDataSource(iInstance, iItem, iStreamData, iDelay), fMixer(iMixer) {
  if (!fMixer) throw EMessage("A mix source needs a mixer");
}

void TBassMixStreamDataSource::BeforeDestruction() {
  TBaseBassStreamDataSource::BeforeDestruction();
  // After the channel left the mixer: the release may close the device.
  fMixer = nullptr;
}

void TBassMixStreamDataSource::CreateChannel() {
  fMixed = true;
  // GetData passes the bytes on unconverted, so the channel must have the sample format of the
  // stream data. The mixer takes only decoding channels.
  const DWORD flags = BASS_STREAM_DECODE | (fStreamData->GetSampleFormat() == sfFloat ? BASS_SAMPLE_FLOAT : 0);
  // BASS keeps a bare pointer that holds no reference; fStreamData has to outlive the channel.
  fChannel = BASS_StreamCreate(DWORD(fStreamData->GetSamplerate()), DWORD(fStreamData->GetChannelCount()), flags,
                               &StreamDataProc, static_cast<IBassStreamData*>(fStreamData.Get()));
}

void TBassMixStreamDataSource::PrepareChannel() {
  TBaseBassStreamDataSource::PrepareChannel();
  fMatrix.clear();
  fMatrixFlags = 0;
  GetMixerMatrix(*fMixer, fChannel, 0, fMatrix, fMatrixFlags);
  PlugIn();
}

void TBassMixStreamDataSource::PlugIn() {
  const DWORD mixer = fMixer->GetChannel();
  bool added;
  if (fMatrixFlags == BASS_MIXER_MATRIX) {
    // Paused until the matrix is in place, so that no frame is mixed by the default routing.
    added = BASS_Mixer_StreamAddChannel(mixer, fChannel, BASS_MIXER_MATRIX | BASS_MIXER_PAUSE | BASS_MIXER_BUFFER);
    if (added) {
      BASS_Mixer_ChannelSetMatrix(fChannel, fMatrix);
      // The last argument is the mask and the one before it the new value, so this clears the
      // pause flag and leaves the others.
      BASS_Mixer_ChannelFlags(fChannel, 0, BASS_MIXER_PAUSE);
    }
  } else {
    added = BASS_Mixer_StreamAddChannel(mixer, fChannel, fMatrixFlags | BASS_MIXER_BUFFER);
  }
  // ChangeDevice removes the channel from the mixer only when this is true.
  fPluggedIn = added;
}

bool TBassMixStreamDataSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  return Supports<IBassMixPlaybackDevice>(iDevice) != nullptr;
}

void TBassMixStreamDataSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  TRef<IBassMixPlaybackDevice> device = Supports<IBassMixPlaybackDevice>(iDevice);
  if (!device) throw EMessage(Tr("ChangeDevice: not supported"));
  InUpdate(*this, [&] {
    // Fetched before the channel is unplugged, so an exception here leaves the source in its old
    // mixer.
    TRef<IBassMixer> mixer = device->GetMixer();
    if (fPluggedIn) BASS_Mixer_ChannelRemove(fChannel);
    fPluggedIn = false;
    fMixer = mixer;
    // The routing is worked out anew for the new mixer. The channel itself stays the same one,
    // with its syncs, volume and delay.
    fMatrix.clear();
    fMatrixFlags = 0;
    GetMixerMatrix(*fMixer, fChannel, 0, fMatrix, fMatrixFlags);
    PlugIn();
  });
}

}  // namespace tarvok
