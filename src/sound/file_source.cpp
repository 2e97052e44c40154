// The sources over channels: preparation, volume and fades, cue syncs, loops, envelopes, cue mode.
#include "sound/file_source.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "audio/bass_tools.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/envelope.h"
#include "playlist/playlist_item.h"

namespace tarvok {

namespace {

// The cue positions that post a marker when playback reaches them.
bool PostsMarker(TCuePositionType iType) {
  // The cue-out is also in MayLoop, so that one position can carry two syncs: one that posts and
  // one that jumps.
  return iType == ptHookFade || iType == ptHookOut || iType == ptStartNext || iType == ptFadeOut || iType == ptCueOut;
}

// The cue positions at which a looping source may jump back.
bool MayLoop(TCuePositionType iType) { return iType == ptLoopOut || iType == ptCueOut; }

// Reads the layer's last error code, so it must be called straight after the call that failed,
// with no other layer call between.
[[noreturn]] void RaiseSyncError() {
  throw EBassAudio(Format("BASS_ChannelSetSync: error %s", BassErrorText(BASS_ErrorGetCode()).c_str()));
}

}  // namespace

// ---- TBaseBassSource ---------------------------------------------------------------------------------

TBaseBassSource::TBaseBassSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
    : TBaseAudioSource(iInstance, iItem), fManager(GetBassManager(iInstance)) {}

TBaseBassSource::~TBaseBassSource() = default;

// The channel is made here and not in the constructor because CreateChannel and PrepareChannel are
// virtual: during this class's constructor a derived override would not be reached.
void TBaseBassSource::AfterConstruction() {
  TBaseAudioSource::AfterConstruction();
  InUpdate(*this, [&] {
    CreateChannel();
    PrepareChannel();
  });
}

void TBaseBassSource::BeforeDestruction() {
  // From here on DoProcessMessage drops the source's own events, so those still queued do not act
  // on a source that is being taken apart.
  MarkDeleting();
  // The cue data is a counted object that may outlive the source, so it is cut off from the
  // channel, from the callback info and from the refusal handler, which captures this source.
  if (TRef<IBassCueData> cueData = Supports<IBassCueData>(fCueData)) {
    cueData->Clear();
    cueData->SetChannel(0);
    cueData->SetCallbackInfo(nullptr);
    if (auto* own = dynamic_cast<TBassCueData*>(cueData.Get())) InUpdate(*own, [&] { own->SetOnSyncRefused(nullptr); });
  }
  DWORD channel = 0;
  // The handle is taken out under the lock, so GetChannel and GetLevels see 0 from now on. The
  // free itself waits for callbacks and therefore runs outside the lock.
  InUpdate(*this, [&] { channel = std::exchange(fChannel, 0); });
  // The layer removes every sync with the channel and waits for a callback under way, so nothing
  // reaches the callback info once this returns.
  if (channel != 0) BASS_StreamFree(channel);
  fCallbackInfo.Instance = nullptr;
  TBaseAudioSource::BeforeDestruction();
}

bool TBaseBassSource::GetLevels(TLevelArray& oLevels) {
  // The values are copied under the read lock and the layer is asked after it is released, so a
  // level meter does not hold up the source.
  DWORD channel = 0;
  bool mixed = false;
  float volume = 0;
  {
    TReadLock lock(*this);
    channel = fChannel;
    mixed = fMixed;
    volume = fVolume;
  }
  return channel != 0 && GetChannelLevels(channel, mixed, oLevels, volume);
}

TRef<ICueData> TBaseBassSource::CreateCueData() { return TRef<ICueData>(MakeRef<TBassCueData>(fInstance).Get()); }

void TBaseBassSource::MarkerPositionsTaken() {
  if (auto* own = dynamic_cast<TBassCueData*>(fCueData.Get())) own->SetMarkerPositions(fMarkerPositions);
}

void TBaseBassSource::PrepareChannel() {
  // The layer's error alone: the caller names what it was opening.
  if (fChannel == 0) throw EBassAudio(BassErrorText(BASS_ErrorGetCode()));
  if (fCueChannel == 0) fCueChannel = fChannel;
  BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(fChannel, &fChannelInfo));
  // Filled in before ItemChanged and the derived preparation set their syncs, because those syncs
  // hand this structure to the callbacks.
  fCallbackInfo.Instance = fInstance;
  fCallbackInfo.MessageHandle = GetMessageHandle();
  fAmplificationFX = BASS_ChannelSetFX(fCueChannel, BASS_FX_BFX_VOLUME, 0);
  // At 0 dB there is nothing to change, so the effect keeps the state it was made with.
  if (fAmplification != 0) DoSetAmplification(fAmplification);
  // A virtual call: in a cueable source it already sets the cue syncs and the fade-in ramp, before
  // that class adds its end syncs.
  ItemChanged();
}

float TBaseBassSource::VolumeGain() const { return DBToGain(fVolume); }

void TBaseBassSource::DoSetVolume(float iValue) {
  // A fade-out that runs owns the volume until its end: setting the attribute would cut the slide
  // short, and the item would then play on instead of ending with the fade.
  if (fEndOfFadeOutSync != 0 && BASS_ChannelIsSliding(fChannel, BASS_ATTRIB_VOL)) return;
  BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, DBToGain(iValue));
}

void TBaseBassSource::DoSetAmplification(float iValue) {
  // Without the effect, because the layer refused it or it is not attached yet, the value is not
  // applied here; PrepareChannel applies a stored non-zero value later.
  if (fAmplificationFX == 0) return;
  const BASS_BFX_VOLUME parameters{0, DBToGain(iValue)};
  BASS_FXSetParameters(fAmplificationFX, &parameters);
}

void TBaseBassSource::DoFadeOut(TTimeValue iDuration) {
  // A second fade replaces the first. The old sync goes, and an end of fade it has already posted
  // no longer matches the stored handle in OwnEvent.
  if (fEndOfFadeOutSync != 0) {
    BASS_ChannelRemoveSync(fChannel, fEndOfFadeOutSync);
    fEndOfFadeOutSync = 0;
  }
  // Set before the slide starts, so that even a slide of 0 ms finds its sync in place. If the sync
  // is refused, the raise comes before any change of volume.
  const HSYNC sync =
      BASS_ChannelSetSync(fChannel, BASS_SYNC_SLIDE | BASS_SYNC_ONETIME, 0, &BassEndOfFadeSyncProc, &fCallbackInfo);
  if (sync == 0) RaiseSyncError();
  fEndOfFadeOutSync = sync;
  // Whole milliseconds: 1.2345 s becomes 1234, and a negative duration becomes 0. The cap of 4.0e9
  // below stays under the DWORD limit of 4294967295, as converting a larger double is undefined.
  const double ms = std::trunc(std::max(0.0, iDuration) * 1000.0);
  BASS_ChannelSlideAttribute(fChannel, BASS_ATTRIB_VOL, 0.0f, DWORD(std::min(ms, 4.0e9)));
}

// The sync goes before the slide is broken off, so that breaking it off posts nothing. An end of
// fade already in the queue is dropped by OwnEvent, because the stored handle is 0 by then.
void TBaseBassSource::CancelFade() {
  if (fEndOfFadeOutSync != 0) {
    BASS_ChannelRemoveSync(fChannel, fEndOfFadeOutSync);
    fEndOfFadeOutSync = 0;
  }
  if (BASS_ChannelIsSliding(fChannel, BASS_ATTRIB_VOL)) BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, VolumeGain());
}

void TBaseBassSource::WarnSyncRefused(const std::string& iWhat, int iError) {
  const std::string item = fItem ? fItem->GetSummary() : std::string(Tr("an item"));
  SystemLog(lcWarning, Format(Tr("The audio layer refused the sync for %s of %s: %s"), iWhat.c_str(), item.c_str(),
                              BassErrorText(iError).c_str()));
}

void TBaseBassSource::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseAudioSource::DoProcessMessage(iMessage);
  // The base has handled the message by now, even while the source is being deleted. Just those
  // with sender 0 go on as the source's own events.
  if (Deleting() || iMessage->GetSender() != 0) return;
  DeliverOwnEvent(iMessage);
}

void TBaseBassSource::OwnEvent(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "BASS_MARKERSYNC") {
    if (iMessage->GetDataCount() > 0) QueueNotification("AUDIOSOURCE_MARKER", {iMessage->GetData(0)});
  } else if (type == "BASS_EOF") {
    DoEOF();
  } else if (type == "BASS_ENDOFFADE") {
    // Only the fade that runs now: an end of fade posted before a stop must not end the next playback.
    const HSYNC sync = iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsUInt32() : 0;
    if (sync == 0 || sync != fEndOfFadeOutSync) return;
    // Cleared before DoEndOfFade, so that whatever follows from it finds no fade running and
    // DoSetVolume takes effect again.
    fEndOfFadeOutSync = 0;
    DoEndOfFade();
  } else if (type == "BASS_CUESYNC") {
    // The message carries a number, not the item itself. If the lookup finds no item for it any
    // more, the event is dropped.
    TRef<IBassCueData> cueData = Supports<IBassCueData>(fCueData);
    if (cueData && iMessage->GetDataCount() > 0)
      if (TRef<ICueDataItem> item = cueData->FindItem(iMessage->GetData(0).AsUInt32())) CueDataItemReached(item);
  }
}

// ---- TBaseBassCueableSource ------------------------------------------------------------------------

TBaseBassCueableSource::TBaseBassCueableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
    : TBaseBassSource(iInstance, iItem) {
  // The index is the cue position type, so entry t belongs to position t in ApplyCuePositions. The
  // callbacks receive the address of an entry, which stays valid because the array is a member.
  for (size_t t = 0; t < fMarkerSyncInfo.size(); ++t) {
    fMarkerSyncInfo[t].CuePosition = static_cast<TCuePositionType>(t);
    fMarkerSyncInfo[t].CallbackInfo = &fCallbackInfo;
  }
}

void TBaseBassCueableSource::PrepareChannel() {
  // Must come first: it settles fCueChannel and fills the callback info, and the syncs below use
  // both.
  TBaseBassSource::PrepareChannel();
  // The loop's jump first: at the end of the file it moves the channel on before the end is posted,
  // so that the end callback sees whether the jump worked.
  fEndLoopSync =
      BASS_ChannelSetSync(fCueChannel, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &BassEndLoopSyncProc, &fCallbackInfo);
  if (fEndLoopSync == 0) RaiseSyncError();
  // Set on the channel the output pulls and without the mix-time flag, so the end is reported when
  // it is heard, not when it is decoded. A refusal fails the whole preparation, while a refused
  // marker just gives a warning.
  fEOFSync = BASS_ChannelSetSync(fChannel, BASS_SYNC_END, 0, &BassEndSyncProc, &fCallbackInfo);
  if (fEOFSync == 0) RaiseSyncError();
  if (TRef<IBassCueData> cueData = Supports<IBassCueData>(fCueData)) {
    if (auto* own = dynamic_cast<TBassCueData*>(cueData.Get())) {
      own->SetOnSyncRefused([this](const TRef<ICueDataItem>&, TTimeValue iPosition, int iError) {
        WarnSyncRefused(Format(Tr("the marker at %.3f s"), iPosition), iError);
      });
    }
    cueData->SetCallbackInfo(&fCallbackInfo);
    cueData->SetExtraFlags(ExtraSyncFlags());
    // The channel is handed over last, when the refusal handler, the callback info and the flags
    // are in place.
    cueData->SetChannel(fCueChannel);
  }
}

TTimeValue TBaseBassCueableSource::BytesToSeconds(QWORD iBytes) const {
  return BASS_ChannelBytes2Seconds(fChannel, iBytes);
}

QWORD TBaseBassCueableSource::SecondsToBytes(TTimeValue iSeconds) const {
  return BASS_ChannelSeconds2Bytes(fChannel, iSeconds);
}

void TBaseBassCueableSource::ItemChanged() { ApplyCuePositions(true); }

void TBaseBassCueableSource::ApplyCuePositions(bool iWaitForItem) {
  if (fChannel == 0) return;
  std::array<TTimeValue, 15> positions{};
  // Without the wait (the source's own lock is held, and the item's comes before it), the cue points
  // read last stand while the item is busy; its change, when it ends, brings them here again.
  if (fItem && !iWaitForItem && !fItem->TryBeginRead()) {
    positions = fLastCuePositions;
  } else if (fItem) {
    // A successful TryBeginRead above already holds the read lock, so BeginRead is called just for
    // the waiting case. Both ways then need exactly one EndRead.
    if (iWaitForItem) fItem->BeginRead();
    try {
      // An item that is not cueable leaves all positions at 0, which takes away the syncs of an
      // earlier state.
      if (fItem->IsCueable())
        for (size_t t = 0; t < positions.size(); ++t)
          positions[t] = fItem->GetCuePosition(static_cast<TCuePositionType>(t));
    } catch (...) {
      // The raise leaves with the item unlocked and before any sync was touched.
      fItem->EndRead();
      throw;
    }
    fItem->EndRead();
  }
  const bool offsetMoved = fCueOffset != fLastCueOffset;

  for (TMarkerSyncInfo& entry : fMarkerSyncInfo) {
    const TTimeValue position = positions[entry.CuePosition];
    // Unchanged positions keep their syncs. A moved offset shifts the byte position of them all,
    // so then each is set anew.
    if (position == entry.Position && !offsetMoved) continue;
    if (entry.MarkerSync != 0) BASS_ChannelRemoveSync(fCueChannel, entry.MarkerSync);
    if (entry.LoopSync != 0) BASS_ChannelRemoveSync(fCueChannel, entry.LoopSync);
    entry.MarkerSync = entry.LoopSync = 0;
    // Stored before the sync is tried, so a refused sync is warned about once and not tried again
    // until the position or the offset changes.
    entry.Position = position;
    if (position <= 0) continue;
    // Item time becomes channel time. A cue point at 12.0 s with an offset of 2.0 s lies at 10.0 s
    // of the channel, which is byte 3840000 at 48000 Hz stereo float.
    const QWORD at = SecondsToBytes(position - fCueOffset);
    const std::string name = TEnum<TCuePositionType>::ToCaption(entry.CuePosition);
    if (PostsMarker(entry.CuePosition)) {
      entry.MarkerSync = BASS_ChannelSetSync(fCueChannel, BASS_SYNC_POS | ExtraSyncFlags(), at, &BassMarkerSyncProc, &entry);
      // A warning and no raise: the item still plays, just without this marker.
      if (entry.MarkerSync == 0) WarnSyncRefused(Format(Tr("the %s marker"), name.c_str()), BASS_ErrorGetCode());
    }
    if (MayLoop(entry.CuePosition)) {
      // At mix time the callback runs while the audio is being produced, so the jump is made
      // before the listener reaches the spot.
      entry.LoopSync = BASS_ChannelSetSync(fCueChannel, BASS_SYNC_POS | BASS_SYNC_MIXTIME, at, &BassLoopSyncProc, &entry);
      if (entry.LoopSync == 0) WarnSyncRefused(Format(Tr("the loop at %s"), name.c_str()), BASS_ErrorGetCode());
    }
  }
  fCallbackInfo.HasLoopOut = positions[ptLoopOut] > 0;
  // Without a loop-in the jump goes to byte 0, the start of the channel.
  fCallbackInfo.LoopStart = positions[ptLoopIn] > 0 ? SecondsToBytes(positions[ptLoopIn] - fCueOffset) : 0;

  // The fade-in ramp: silence up to the cue-in, then a straight rise to full level at the fade-in.
  if (offsetMoved || positions[ptCueIn] != fLastCuePositions[ptCueIn] ||
      positions[ptFadeIn] != fLastCuePositions[ptFadeIn]) {
    if (fFadeInEnvelopeFX != 0) BASS_ChannelRemoveFX(fCueChannel, fFadeInEnvelopeFX);
    fFadeInEnvelopeFX = 0;
    // With cue-in 1.0 s, fade-in 3.0 s and offset 0 the nodes are 0 at 0 s, 0 at 1 s and 1 at 3 s,
    // so the gain at 2 s is 0.5. A negative cue-in counts as 0.
    const TTimeValue start = std::max<TTimeValue>(positions[ptCueIn], 0) - fCueOffset;
    const TTimeValue end = positions[ptFadeIn] - fCueOffset;
    // No ramp when the fade-in is unset or does not lie after the cue-in. The old effect is gone
    // by then, so the audio starts at full level.
    if (positions[ptFadeIn] > 0 && start < end) {
      fFadeInEnvelopeFX = BASS_ChannelSetFX(fCueChannel, BASS_FX_BFX_VOLUME_ENV, 0);
      const BASS_BFX_ENV_NODE nodes[] = {{0, 0.0f}, {start, 0.0f}, {end, 1.0f}};
      const BASS_BFX_VOLUME_ENV parameters{BASS_BFX_CHANALL, 3, nodes, true};
      if (fFadeInEnvelopeFX != 0) BASS_FXSetParameters(fFadeInEnvelopeFX, &parameters);
    }
  }
  // Stored at the end, because the ramp's comparison above still needs the previous values.
  fLastCuePositions = positions;
  fLastCueOffset = fCueOffset;
  UpdateJumpHint();
}

void TBaseBassCueableSource::DoSetOptions(const TAudioSourceOptions& iValue) {
  TBaseBassSource::DoSetOptions(iValue);
  // The loop syncs are set whatever the option says. Just this flag changes, so looping can be
  // switched while the source plays.
  fCallbackInfo.AutoLoop = iValue.Contains(asoLoop);
  UpdateJumpHint();
}

void TBaseBassCueableSource::UpdateJumpHint() {
  // Cue mode comes before the loop, as its jump lies at most 0.1 s ahead of the position it
  // returns to.
  if (fCueMode)
    HintNextJump(fCueModePosition.load());
  else if (fCallbackInfo.AutoLoop.load())
    HintNextJump(fCallbackInfo.LoopStart.load());
  else
    HintNextJump(~QWORD(0));
}

TTimeValue TBaseBassCueableSource::DoGetDuration() {
  const QWORD length = BASS_ChannelGetLength(fChannel, BASS_POS_BYTE);
  // All bits set is the layer's error return; it is reported as a duration of 0.
  return length == ~QWORD(0) ? 0 : BytesToSeconds(length);
}

TTimeValue TBaseBassCueableSource::DoGetPosition() {
  return BytesToSeconds(fCueMode ? fCueModePosition.load() : ChannelPosition());
}

void TBaseBassCueableSource::DoSetPosition(TTimeValue iValue) {
  if (fCueMode) return;
  SetChannelPosition(SecondsToBytes(iValue));
}

QWORD TBaseBassCueableSource::ChannelPosition() { return BASS_ChannelGetPosition(fChannel, BASS_POS_BYTE); }

void TBaseBassCueableSource::SetChannelPosition(QWORD iBytes) { BASS_ChannelSetPosition(fChannel, iBytes, BASS_POS_BYTE); }

void TBaseBassCueableSource::DoSetVolumeEnvelope(const TRef<IEnvelope>& iValue) {
  TEnvelopePositions positions;
  TEnvelopeValues values;
  if (iValue) iValue->GetSortedPoints(positions, values);
  // A null envelope leaves both lists unset and counts as no points. With lists of different
  // length, the surplus of the longer one is ignored.
  const size_t count = positions && values ? std::min(positions->size(), values->size()) : 0;
  if (count == 0) {
    if (fVolumeEnvelopeFX != 0) BASS_ChannelRemoveFX(fCueChannel, fVolumeEnvelopeFX);
    fVolumeEnvelopeFX = 0;
    return;
  }
  // An effect already attached is kept and given new nodes, so a change of the envelope does not
  // take it off the channel.
  if (fVolumeEnvelopeFX == 0) fVolumeEnvelopeFX = BASS_ChannelSetFX(fCueChannel, BASS_FX_BFX_VOLUME_ENV, 0);
  std::vector<BASS_BFX_ENV_NODE> nodes;
  nodes.reserve(count + 2);
  // The curve is closed with full gain at both ends. One point at 5 s with an offset of 2 s in a
  // 10 s channel gives nodes at 0, 3 and 10 s. The duration is channel time already, so no offset
  // is taken from it.
  nodes.push_back({0, 1.0f});
  for (size_t i = 0; i < count; ++i) nodes.push_back({(*positions)[i] - fCueOffset, DBToGain((*values)[i])});
  nodes.push_back({DoGetDuration(), 1.0f});
  const BASS_BFX_VOLUME_ENV parameters{BASS_BFX_CHANALL, int(nodes.size()), nodes.data(), true};
  if (fVolumeEnvelopeFX != 0) BASS_FXSetParameters(fVolumeEnvelopeFX, &parameters);
}

void TBaseBassCueableSource::CueModeOn(TTimeValue iPosition) {
  InUpdate(*this, [&] {
    // A second call while cue mode is on moves the repeated stretch, so the old sync must go
    // first.
    if (fCueModeSync != 0) BASS_ChannelRemoveSync(fCueChannel, fCueModeSync);
    const QWORD at = SecondsToBytes(iPosition);
    // Stored before the sync is set, as the callback is given the address of this value. For 12.0
    // s the sync sits at 12.1 s and the jump leads back to 12.0 s.
    fCueModePosition = at;
    fCueModeSync = BASS_ChannelSetSync(fCueChannel, BASS_SYNC_POS | BASS_SYNC_MIXTIME, SecondsToBytes(iPosition + 0.1),
                                       &BassCueModeSyncProc, &fCueModePosition);
    if (fCueModeSync == 0) WarnSyncRefused(Format(Tr("cue mode at %.3f s"), iPosition), BASS_ErrorGetCode());
    fCueMode = true;
    UpdateJumpHint();  // first, so that a read-ahead loads the jump's stretch with the position
    // Moves the channel directly: DoSetPosition would ignore the call, because cue mode is already
    // on.
    SetChannelPosition(at);
    DoStart();
  });
}

void TBaseBassCueableSource::CueModeOff() {
  InUpdate(*this, [&] {
    if (!fCueMode) return;
    if (fCueModeSync != 0) BASS_ChannelRemoveSync(fCueChannel, fCueModeSync);
    fCueModeSync = 0;
    // Cleared before UpdateJumpHint, which then falls back to the loop start or to no jump.
    fCueMode = false;
    UpdateJumpHint();
    if (!fIsPlaying) DoPause();
  });
}

void TBaseBassCueableSource::SetCueOffset(TTimeValue iValue) {
  InUpdate(*this, [&] {
    fCueOffset = iValue;
    ApplyCuePositions(false);
  });
}

void RaiseChannelError(DWORD iFree) {
  // Read before the free, because that is a layer call too and sets the error code anew.
  const int code = BASS_ErrorGetCode();
  if (iFree != 0) BASS_StreamFree(iFree);
  throw EBassAudio(BassErrorText(code));
}

}  // namespace tarvok
