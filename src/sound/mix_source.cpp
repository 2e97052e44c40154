// The mix source's channel (decoder, read-ahead, tempo stage), its place in the mixer and its moves.
#include "sound/mix_source.h"

#include "audio/buffered_source.h"
#include "classes/log_hooks.h"
#include "platform/curl_client.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/path_functions.h"
#include "sound/mixing_outputs.h"

namespace tarvok {

namespace {

// How much a read-ahead holds before the source is handed out or played from a new position, and
// how long that may take before the source goes on (and under-runs until the reader catches up).


}  // namespace

TBassMixCueableSource::TBassMixCueableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                             TMixSourceInput iInput, const TRef<IBassMixer>& iMixer, DWORD iBufferMs)
    : TBaseBassCueableSource(iInstance, iItem), fBufferMs(iBufferMs), fInput(std::move(iInput)), fMixer(iMixer) {
  if (!fMixer) throw EBassAudio("A mix source needs a mixer");
}

void TBassMixCueableSource::AfterConstruction() {
  TBaseBassCueableSource::AfterConstruction();
  InUpdate(*this, [&] { Prebuffer(); });
}

void TBassMixCueableSource::BeforeDestruction() {
  TBaseBassCueableSource::BeforeDestruction();
  // After the channel left the mixer: the release may close the device.
  fMixer = nullptr;
}

DWORD OpenSourceDecoder(const TMixSourceInput& iInput, DWORD iFlags, IBassManager& iManager, TRef<IStream>& oStream) {
  DWORD decoder = 0;
  if (iInput.Data) {
    // Data still arriving is read through the layer's buffer when remote files are cached.
    const bool arriving = iInput.Data->GetDownloadPosition() != iInput.Data->GetSize();
    const DWORD mode = arriving && (iManager.GetOptions() & OptionBit(boCacheRemoteFiles)) ? STREAMFILE_BUFFER
                                                                                             : STREAMFILE_NOBUFFER;
    oStream = TRef<IStream>(MakeRef<TFileDataStream>(iInput.Data).Get());
    decoder = BASS_StreamCreateFileUser(mode, iFlags, &StreamFileProcs, static_cast<IStream*>(oStream.Get()));
  } else {
    switch (GetFilenameKind(iInput.URL)) {
      case fltLocal:
        decoder = BASS_StreamCreateFile(false, iInput.URL.c_str(), 0, 0, iFlags | BASS_UNICODE);
        break;
      case fltNetwork:
        CheckURLCharacters(iInput.URL);
        decoder = BASS_StreamCreateURL(iInput.URL.c_str(), 0, iFlags | BASS_UNICODE, nullptr, nullptr);
        // A file whose length the server does not tell cannot be cued or timed.
        if (decoder != 0 && BASS_ChannelGetLength(decoder, BASS_POS_BYTE) == ~QWORD(0)) {
          const int code = BASS_ErrorGetCode();
          BASS_StreamFree(decoder);
          throw EBassAudio(Format("BASS_ChannelGetLength: error %d", code));
        }
        break;
      default:
        throw Exception(Tr("Invalid file location type"));
    }
  }
  if (decoder == 0) RaiseChannelError(0);
  return decoder;
}

void TBassMixCueableSource::CreateChannel() {
  fFlags = fManager->GetCreateFlags(fItem);
  fMixed = true;
  const DWORD decoder = OpenSourceDecoder(fInput, fFlags | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, *fManager, fStream);
  DWORD channel = decoder;
  if (fBufferMs > 0) {
    channel = BufferedStreamCreate(decoder, fBufferMs);
    if (channel == 0) RaiseChannelError(decoder);
    fBuffered = channel;
  }
  fChannel = AddStage(channel);
}

void TBassMixCueableSource::PrepareChannel() {
  TBaseBassCueableSource::PrepareChannel();
  fMatrix.clear();
  fMatrixFlags = 0;
  GetMixerMatrix(*fMixer, fChannel, 0, fMatrix, fMatrixFlags);
}

void TBassMixCueableSource::Prebuffer() {
  if (fBuffered == 0 || fPluggedIn) return;
  if (!BufferedStreamPrebuffer(fBuffered, DWORD(BASS_ChannelSeconds2Bytes(fBuffered, kPrebufferSeconds)),
                               kPrebufferTimeoutMs))
    Trace("%s: read-ahead not filled after %u ms", URLForText(fInput.URL).c_str(), unsigned(kPrebufferTimeoutMs));
}

void TBassMixCueableSource::PlugIn() {
  if (fPluggedIn) return;
  JoinDeviceMixer(fMixer->GetChannel(), fChannel, fMatrixFlags, fMatrix);
  fPluggedIn = true;
}

void TBassMixCueableSource::Unplug() {
  if (!fPluggedIn) return;
  // What the mixer had pulled but not yet mixed (a resampler's store) is played again on return.
  const QWORD heard = BASS_Mixer_ChannelGetPosition(fChannel, BASS_POS_BYTE);
  BASS_Mixer_ChannelRemove(fChannel);
  fPluggedIn = false;
  if (heard != ~QWORD(0) && heard != BASS_ChannelGetPosition(fChannel, BASS_POS_BYTE))
    BASS_ChannelSetPosition(fChannel, heard, BASS_POS_BYTE);
}

void TBassMixCueableSource::DoStart() {
  BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, VolumeGain());
  PlugIn();
}

void TBassMixCueableSource::DoPause() { Unplug(); }

void TBassMixCueableSource::DoStop() {
  Unplug();
  CancelFade();
  // Without waiting for the read-ahead: a stop may come from the end of the audio, on the
  // dispatcher's thread; the next positioning waits.
  BASS_ChannelSetPosition(fChannel, 0, BASS_POS_BYTE);
}

QWORD TBassMixCueableSource::ChannelPosition() {
  return fPluggedIn ? BASS_Mixer_ChannelGetPosition(fChannel, BASS_POS_BYTE)
                    : BASS_ChannelGetPosition(fChannel, BASS_POS_BYTE);
}

void TBassMixCueableSource::SetChannelPosition(QWORD iBytes) {
  if (fPluggedIn) {
    BASS_Mixer_ChannelSetPosition(fChannel, iBytes, BASS_POS_BYTE);
  } else {
    BASS_ChannelSetPosition(fChannel, iBytes, BASS_POS_BYTE);
    Prebuffer();
  }
}

void TBassMixCueableSource::HintNextJump(QWORD iBytes) {
  if (fBuffered != 0) BufferedStreamSetNextJump(fBuffered, iBytes);
}

bool TBassMixCueableSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  return Supports<IBassMixPlaybackDevice>(iDevice) != nullptr;
}

void TBassMixCueableSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  TRef<IBassMixPlaybackDevice> device = Supports<IBassMixPlaybackDevice>(iDevice);
  if (!device) throw EMessage(Tr("ChangeDevice: not supported"));
  InUpdate(*this, [&] {
    // The new output first: when it cannot be had, the source stays where it plays.
    TRef<IBassMixer> mixer = device->GetMixer();
    const bool plugged = fPluggedIn;
    Unplug();
    fMixer = mixer;
    fMatrix.clear();
    fMatrixFlags = 0;
    GetMixerMatrix(*fMixer, fChannel, 0, fMatrix, fMatrixFlags);
    if (plugged) PlugIn();
  });
}

// ---- TBassFxMixCueableSource ------------------------------------------------------------------------

DWORD TBassFxMixCueableSource::AddStage(DWORD iChannel) {
  BASS_CHANNELINFO info;
  if (!BASS_ChannelGetInfo(iChannel, &info)) RaiseChannelError(iChannel);
  if (info.chans > 2) return iChannel;
  const HSTREAM tempo = BASS_FX_TempoCreate(iChannel, fFlags | BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  if (tempo == 0) RaiseChannelError(iChannel);
  // Cue syncs and effects stay on the stage's source, whose frames are the item's own time.
  fCueChannel = iChannel;
  return tempo;
}

void TBassFxMixCueableSource::DoSetTempo(float iValue) {
  if (fChannel != fCueChannel) BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_TEMPO, iValue);
}

void TBassFxMixCueableSource::DoSetPitch(float iValue) {
  if (fChannel != fCueChannel) BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_TEMPO_PITCH, iValue);
}

}  // namespace tarvok
