// The mix source's channel (decoder, read-ahead, tempo stage), its place in the mixer and its moves.
#include "sound/mix_source.h"

#include <algorithm>
#include <cmath>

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

// The mix-time syncs of the transitions (user: TMixTransitionInfo*). Real-time safe: they flip a
// mixer flag or start a slide, which the mixer applies from this very frame.
void MixStartTriggerProc(HSYNC, DWORD, DWORD, void* iUser) {
  const auto* info = static_cast<TMixTransitionInfo*>(iUser);
  if (const DWORD target = info->StartTarget.load(std::memory_order_acquire))
    BASS_Mixer_ChannelFlags(target, 0, BASS_MIXER_PAUSE);
}

void MixTimedFadeProc(HSYNC, DWORD, DWORD, void* iUser) {
  auto* info = static_cast<TMixTransitionInfo*>(iUser);
  if (info->FadeStarted.exchange(true, std::memory_order_acq_rel)) return;
  BASS_ChannelSlideAttribute(info->Channel.load(std::memory_order_acquire), BASS_ATTRIB_VOL, 0.0f,
                             info->FadeMs.load(std::memory_order_acquire));
}

void MixTimedCutProc(HSYNC, DWORD, DWORD, void* iUser) {
  const auto* info = static_cast<TMixTransitionInfo*>(iUser);
  // A looping source jumps back here instead (its loop sync).
  if (info->Callbacks && info->Callbacks->AutoLoop.load(std::memory_order_relaxed)) return;
  BASS_Mixer_ChannelFlags(info->Channel.load(std::memory_order_acquire), BASS_MIXER_PAUSE, BASS_MIXER_PAUSE);
}

// The output events (syncs on the output's mixer, user: TMixTransitionInfo*). Real-time safe.
void MixOutputStartProc(HSYNC, DWORD, DWORD, void* iUser) {
  auto* info = static_cast<TMixTransitionInfo*>(iUser);
  info->OutputStarted.store(true, std::memory_order_release);
  BASS_Mixer_ChannelFlags(info->Channel.load(std::memory_order_acquire), 0, BASS_MIXER_PAUSE);
}

void MixOutputFadeProc(HSYNC, DWORD, DWORD, void* iUser) {
  auto* info = static_cast<TMixTransitionInfo*>(iUser);
  if (info->FadeStarted.exchange(true, std::memory_order_acq_rel)) return;
  BASS_ChannelSlideAttribute(info->Channel.load(std::memory_order_acquire), BASS_ATTRIB_VOL, 0.0f,
                             info->OutputFadeMs.load(std::memory_order_acquire));
}

void MixOutputCutProc(HSYNC, DWORD, DWORD, void* iUser) {
  const auto* info = static_cast<TMixTransitionInfo*>(iUser);
  BASS_Mixer_ChannelFlags(info->Channel.load(std::memory_order_acquire), BASS_MIXER_PAUSE, BASS_MIXER_PAUSE);
}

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
  // The output's mixer outlives the source: its syncs must not find it gone.
  InUpdate(*this, [&] {
    ClearOutputEnd();
    RemoveOutputSync(fOutputStartSync);
    fOutputStart = -1;
  });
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

void TBassMixCueableSource::PlugIn(bool iPaused) {
  if (fPluggedIn) return;
  JoinDeviceMixer(fMixer->GetChannel(), fChannel, fMatrixFlags, fMatrix, iPaused);
  fPluggedIn = true;
}

void TBassMixCueableSource::Unplug() {
  fArmed = false;
  ClearOutputEnd();
  RemoveOutputSync(fOutputStartSync);
  fOutputStart = -1;
  if (!fPluggedIn) return;
  // What the mixer had pulled but not yet mixed (a resampler's store) is played again on return.
  const QWORD heard = BASS_Mixer_ChannelGetPosition(fChannel, BASS_POS_BYTE);
  BASS_Mixer_ChannelRemove(fChannel);
  fPluggedIn = false;
  if (heard != ~QWORD(0) && heard != BASS_ChannelGetPosition(fChannel, BASS_POS_BYTE))
    BASS_ChannelSetPosition(fChannel, heard, BASS_POS_BYTE);
}

void TBassMixCueableSource::DoStart() {
  if (fArmed) {
    // Started by its trigger already, or now: the volume was set when it was armed.
    fArmed = false;
    // The start at a fixed time comes at its frame, which the output may not have mixed yet.
    if (fOutputStartSync != 0 && !fTransitions.OutputStarted.load() && OutputNear(fOutputStart)) return;
    RemoveOutputSync(fOutputStartSync);
    fOutputStart = -1;
    BASS_Mixer_ChannelFlags(fChannel, 0, BASS_MIXER_PAUSE);
    return;
  }
  // A start before the timed fade's point fades there again.
  if (fFadeSync != 0 && ChannelPosition() < SecondsToBytes(fFadeAt - fCueOffset)) fTransitions.FadeStarted = false;
  BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, VolumeGain());
  PlugIn();
}

TTimeValue TBassMixCueableSource::SoundingSince() {
  return fArmed ? BytesToSeconds(fArmedAt) : TBaseBassCueableSource::SoundingSince();
}

bool TBassMixCueableSource::GetIsPlaying() {
  TReadLock lock(*this);
  if (!fPluggedIn) return false;
  return !fArmed || (BASS_Mixer_ChannelFlags(fChannel, 0, 0) & BASS_MIXER_PAUSE) == 0;
}

bool TBassMixCueableSource::ArmStart() {
  bool armed = false;
  InUpdate(*this, [&] {
    if (fArmed) {
      armed = true;
      return;
    }
    if (fPluggedIn || fIsPlaying || fCueMode) return;
    BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, VolumeGain());
    fTransitions.Channel = fChannel;
    fArmedAt = BASS_ChannelGetPosition(fChannel, BASS_POS_BYTE);
    if (fFadeSync != 0 && fArmedAt < SecondsToBytes(fFadeAt - fCueOffset)) fTransitions.FadeStarted = false;
    try {
      PlugIn(true);
    } catch (const EBassAudio& e) {
      Trace("%s: cannot wait in the mixer: %s", URLForText(fInput.URL).c_str(), e.what());
      return;
    }
    fArmed = armed = true;
  });
  return armed;
}

void TBassMixCueableSource::DisarmStart() {
  InUpdate(*this, [&] {
    if (!fArmed) return;
    const bool sounded = (BASS_Mixer_ChannelFlags(fChannel, 0, 0) & BASS_MIXER_PAUSE) == 0;
    Unplug();
    if (sounded) {
      BASS_ChannelSetPosition(fChannel, fArmedAt, BASS_POS_BYTE);
      Prebuffer();
    }
  });
}

DWORD TBassMixCueableSource::GetArmedChannel() {
  TReadLock lock(*this);
  return fArmed ? fChannel : 0;
}

DWORD TBassMixCueableSource::GetMixerChannel() {
  TReadLock lock(*this);
  return fMixer ? fMixer->GetChannel() : 0;
}

bool TBassMixCueableSource::StartedByTrigger() {
  TReadLock lock(*this);
  return fArmed && (BASS_Mixer_ChannelFlags(fChannel, 0, 0) & BASS_MIXER_PAUSE) == 0;
}

void TBassMixCueableSource::SetTimedSync(HSYNC& ioSync, TTimeValue iPosition, SYNCPROC iProc) {
  if (ioSync != 0) BASS_ChannelRemoveSync(fCueChannel, ioSync);
  ioSync = 0;
  if (iPosition <= 0 || fCueChannel == 0) return;
  ioSync = BASS_ChannelSetSync(fCueChannel, BASS_SYNC_POS | BASS_SYNC_MIXTIME, SecondsToBytes(iPosition - fCueOffset),
                               iProc, &fTransitions);
  if (ioSync == 0) WarnSyncRefused(Format(Tr("the transition at %.3f s"), iPosition), BASS_ErrorGetCode());
}

void TBassMixCueableSource::SetStartTrigger(TTimeValue iPosition, DWORD iTarget) {
  InUpdate(*this, [&] {
    fTransitions.StartTarget = iTarget;
    SetTimedSync(fStartTriggerSync, iTarget != 0 ? iPosition : 0, &MixStartTriggerProc);
  });
}

void TBassMixCueableSource::SetTimedEnd(TTimeValue iFadeAt, TTimeValue iFadeDuration, TTimeValue iCutAt) {
  InUpdate(*this, [&] {
    fTransitions.Channel = fChannel;
    fTransitions.Callbacks = &fCallbackInfo;
    const double ms = std::trunc(std::max(0.0, iFadeDuration) * 1000.0);
    fTransitions.FadeMs = DWORD(std::min(ms, 4.0e9));
    fFadeAt = iFadeAt;
    SetTimedSync(fFadeSync, iFadeAt, &MixTimedFadeProc);
    UpdateFadeEndSync();
    SetTimedSync(fCutSync, iCutAt, &MixTimedCutProc);
  });
}

void TBassMixCueableSource::UpdateFadeEndSync() {
  // The end of a timed fade is told as the end of any fade is.
  const bool timed = fFadeSync != 0 || fOutputFadeSync != 0;
  if (timed && fFadeEndSync == 0)
    fFadeEndSync = BASS_ChannelSetSync(fChannel, BASS_SYNC_SLIDE, 0, &BassEndOfFadeSyncProc, &fCallbackInfo);
  if (!timed && fFadeEndSync != 0) {
    BASS_ChannelRemoveSync(fChannel, fFadeEndSync);
    fFadeEndSync = 0;
  }
}

bool TBassMixCueableSource::GetSoundingFrame(TSoundingFrame& oNow) {
  TRef<IOutputClock> clock = Supports<IOutputClock>(GetValue(fMixer));
  return clock && clock->GetSoundingFrame(0, oNow) && oNow.Rate > 0;
}

bool TBassMixCueableSource::OutputNear(int64_t iFrame) {
  TSoundingFrame now;
  if (!GetSoundingFrame(now)) return true;  // nothing tells: the frame's own sync decides
  return now.Frame >= iFrame - int64_t(now.Rate / 2);
}

bool TBassMixCueableSource::SetOutputSync(HSYNC& ioSync, const TSoundingFrame& iClock, int64_t iFrame, SYNCPROC iProc) {
  RemoveOutputSync(ioSync);
  BASS_CHANNELINFO info;
  if (iFrame < 0 || !BASS_ChannelGetInfo(iClock.Mixer, &info)) return false;
  if (fOutputMixer != 0 && fOutputMixer != iClock.Mixer) {
    ClearOutputEnd();
    RemoveOutputSync(fOutputStartSync);
  }
  fOutputMixer = iClock.Mixer;
  const QWORD at = QWORD(iFrame) * info.chans * 4;
  // Before the position is read: a pull under way finishes first, and one that follows sees it.
  ioSync = BASS_ChannelSetSync(iClock.Mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, at, iProc, &fTransitions);
  if (ioSync == 0) {
    WarnSyncRefused(Tr("the fixed-time transition"), BASS_ErrorGetCode());
    return false;
  }
  const QWORD mixed = BASS_ChannelGetPosition(iClock.Mixer, BASS_POS_BYTE);
  if (mixed > at) {
    RemoveOutputSync(ioSync);
    return false;
  }
  return true;
}

void TBassMixCueableSource::RemoveOutputSync(HSYNC& ioSync) {
  if (ioSync != 0) BASS_ChannelRemoveSync(fOutputMixer, ioSync);
  ioSync = 0;
}

bool TBassMixCueableSource::SetOutputStart(const TSoundingFrame& iClock, int64_t iFrame) {
  bool set = false;
  InUpdate(*this, [&] {
    if (!fArmed || (BASS_Mixer_ChannelFlags(fChannel, 0, 0) & BASS_MIXER_PAUSE) == 0) return;
    if (fOutputStartSync != 0 && fOutputMixer == iClock.Mixer && fOutputStart == iFrame) {
      set = true;
      return;
    }
    fTransitions.Channel = fChannel;
    fTransitions.OutputStarted = false;
    set = SetOutputSync(fOutputStartSync, iClock, iFrame, &MixOutputStartProc);
    fOutputStart = set ? iFrame : -1;
  });
  return set;
}

bool TBassMixCueableSource::SetOutputEnd(const TSoundingFrame& iClock, int64_t iEnd, TTimeValue iFadeDuration) {
  bool set = false;
  InUpdate(*this, [&] {
    const double ms = std::trunc(std::max(0.0, iFadeDuration) * 1000.0);
    const DWORD fadeMs = DWORD(std::min(ms, 4.0e9));
    // As the mixer counts a slide's frames.
    const int64_t fadeAt = iEnd - int64_t(std::llround(double(fadeMs) * iClock.Rate / 1000.0));
    if (fOutputFadeSync != 0 && fOutputMixer == iClock.Mixer && fOutputFadeAt == fadeAt &&
        fTransitions.OutputFadeMs.load() == fadeMs) {
      set = true;
      return;
    }
    // The output's fade has begun: its end stays where it was set.
    if (fOutputFadeSync != 0 && fTransitions.FadeStarted.load()) return;
    ClearOutputEnd();
    fTransitions.Channel = fChannel;
    fTransitions.OutputFadeMs = fadeMs;
    if (!SetOutputSync(fOutputFadeSync, iClock, fadeAt, &MixOutputFadeProc) ||
        !SetOutputSync(fOutputCutSync, iClock, iEnd, &MixOutputCutProc)) {
      ClearOutputEnd();
      return;
    }
    fOutputFadeAt = fadeAt;
    UpdateFadeEndSync();
    set = true;
  });
  return set;
}

void TBassMixCueableSource::ClearOutputStart() {
  // A source the engine started waits for its frame all the same: nothing else would start it.
  if (!fArmed && fOutputStartSync != 0 && !fTransitions.OutputStarted.load()) return;
  RemoveOutputSync(fOutputStartSync);
  fOutputStart = -1;
}

void TBassMixCueableSource::ClearOutputEnd() {
  RemoveOutputSync(fOutputFadeSync);
  RemoveOutputSync(fOutputCutSync);
  fOutputFadeAt = -1;
  UpdateFadeEndSync();
}

void TBassMixCueableSource::ClearOutputEvents() {
  InUpdate(*this, [&] {
    ClearOutputStart();
    // A fade the output has begun ends where it was set: without its cut the source would run on
    // silent under its finished fade, and the next level set would bring it back.
    if (fOutputFadeSync != 0 && fTransitions.FadeStarted.load()) return;
    ClearOutputEnd();
  });
}

int64_t TBassMixCueableSource::GetOutputStart() {
  TReadLock lock(*this);
  return fOutputStartSync != 0 ? fOutputStart : -1;
}

void TBassMixCueableSource::DoFadeOut(TTimeValue iDuration) {
  if (fOutputFadeSync != 0) {
    // The fade that ends at a fixed time: the engine's fade for it comes about when it is due.
    if (fTransitions.FadeStarted.load() || OutputNear(fOutputFadeAt)) return;
    ClearOutputEnd();  // an earlier fade of the engine's own replaces it
  }
  // The timed fade began at its frame: it is the fade asked for (its end is told by its own sync).
  if (fTransitions.FadeStarted.exchange(true) && fFadeSync != 0) return;
  TBaseBassCueableSource::DoFadeOut(iDuration);
}

void TBassMixCueableSource::DoSetVolume(float iValue) {
  // A timed fade owns the volume as any fade-out does.
  if ((fFadeSync != 0 || fOutputFadeSync != 0) && fTransitions.FadeStarted.load() &&
      BASS_ChannelIsSliding(fChannel, BASS_ATTRIB_VOL))
    return;
  TBaseBassCueableSource::DoSetVolume(iValue);
}

void TBassMixCueableSource::OwnEvent(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() == "BASS_ENDOFFADE" && fFadeEndSync != 0 && iMessage->GetDataCount() > 0 &&
      iMessage->GetData(0).AsUInt32() == fFadeEndSync) {
    // Only the timed fade's end, while no fade of the engine's own runs (that one ends by its sync).
    if (fTransitions.FadeStarted.load() && fEndOfFadeOutSync == 0) DoEndOfFade();
    return;
  }
  TBaseBassCueableSource::OwnEvent(iMessage);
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
  // Moved back before the timed fade's point: the fade comes again there.
  if (fFadeSync != 0 && iBytes < SecondsToBytes(fFadeAt - fCueOffset) && !BASS_ChannelIsSliding(fChannel, BASS_ATTRIB_VOL))
    fTransitions.FadeStarted = false;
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
    // An armed source waits in the new mixer too; its trigger was set for the old one and is set
    // again by whoever armed it.
    const bool armed = fArmed && (BASS_Mixer_ChannelFlags(fChannel, 0, 0) & BASS_MIXER_PAUSE) != 0;
    Unplug();
    fMixer = mixer;
    fMatrix.clear();
    fMatrixFlags = 0;
    GetMixerMatrix(*fMixer, fChannel, 0, fMatrix, fMatrixFlags);
    if (plugged) PlugIn(armed);
    fArmed = armed;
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
