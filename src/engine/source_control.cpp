// The source controls: state, options, automatic fades, ends and loops from the item's cue points,
// the end-of-file warning marker, and the on-air and pre-fade listening kinds.
#include "engine/source_control.h"

#include <algorithm>
#include <cmath>

#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "classes/shared_lock_object.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/envelope.h"
#include "playlist/multi_playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/simple_items.h"
#include "services/tarvok_instance.h"
#include "sound/mix_source.h"

namespace tarvok {

namespace {

// Drives one item's audio source through stopped, playing, fading, paused and ended. Commands such
// as Play and Pause act on the source and then set the state; the source answers with messages,
// which DoProcessMessage passes to SourceEvent and CuePositionReached to become fades, loops or
// the end. Commands that read the item run in InUpdateAfterItem, which fixes the lock order. The
// derived kinds hook into DoStart and DoStop: on air they log and correct the clock, for pre-fade
// listening they keep counts and send messages.
constexpr uint32_t cdSCAll = 0xFFFFFFFF;

// A single item builds its own source; for a multi build the device joins the item, the further
// items and the regions into one source, and iItem is not used.
TRef<IAudioSource> BuildControlSource(const TRef<IPlaylistItem>& iItem, const TSourceControlBuild& iBuild) {
  if (!iBuild.Multi) {
    if (!iItem) throw EMessage(Tr("No item"));
    return iItem->BuildSource(iBuild.Device, iBuild.RegionDevices);
  }
  if (!iBuild.Device) throw EMessage(Tr("No device"));
  return TRef<IAudioSource>(iBuild.Device->BuildMultiSource(iBuild.Item, iBuild.Items, iBuild.Regions, false).Get());
}

// A multi build gets a silence item, so that the code reading durations and cue points through
// fItem needs no separate case.
TRef<IPlaylistItem> ControlItem(const TRef<IInstanceData>& iInstance, const TSourceControlBuild& iBuild) {
  if (!iBuild.Multi) return iBuild.Item;
  return TRef<IPlaylistItem>(CreateSilencePlaylistItem(iInstance).Get());
}

// Runs iWork inside the source's own update, so that it sees the sequence as one change.
template <class F>
void InSourceUpdate(const TRef<IAudioSource>& iSource, F&& iWork) {
  InUpdate(*iSource, std::forward<F>(iWork));
}

}  // namespace

// Gives the shorter way round the clock, in days, within -0.5 to 0.5 with -0.5 excluded. Fix time
// 00:10 at 23:50 differs by -0.986, which becomes +0.014, twenty minutes ahead; 23:50 at 00:10
// gives twenty minutes back. Exactly twelve hours apart comes out as +0.5 either way.
TDateTime FixedTimeCorrection(TDateTime iFixTime, TDateTime iNow) {
  TDateTime difference = TimeOf(iFixTime) - TimeOf(iNow);
  // Millisecond rounding keeps 12:00:00 exactly on the positive side.
  difference = std::round(difference * MSecsPerDay) / MSecsPerDay;
  if (difference > 0.5) difference -= 1.0;
  if (difference <= -0.5) difference += 1.0;
  return difference;
}

// ---- TBaseSourceControl ------------------------------------------------------------------------------

TBaseSourceControl::TBaseSourceControl(const TRef<IInstanceData>& iInstance, const TSourceControlBuild& iBuild)
    : TUpdateObject(iInstance) {
  fChangeMessage = "SOURCECONTROL_CHANGE";
  fItem = ControlItem(iInstance, iBuild);
  // Taken before the source is built, for comparison in AfterConstruction: 180.0004 seconds
  // against 180 is below the 0.001 limit and leaves the item alone, while 181 is written back.
  fBuiltFromDuration = fItem->GetDuration();
  fSource = BuildControlSource(fItem, iBuild);
  if (!fSource) throw EMessage(Tr("No source"));
  // Both interfaces are optional. Without ILevelInfo the control reports no channels and no
  // levels; without IPlaybackSpan the played time comes from the clock.
  fSourceLevelInfo = Supports<ILevelInfo>(fSource);
  fSourceSpan = Supports<IPlaybackSpan>(fSource);
  // DoProcessMessage tells item messages from source messages by these two IDs.
  fItemID = fItem->GetObjectID();
  fSourceID = fSource->GetObjectID();
}

TBaseSourceControl::~TBaseSourceControl() = default;

void TBaseSourceControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  InUpdate(*this, [&] {
    fIsCueable = fItem->IsCueable();
    if (fIsCueable) {
      fSource->Reset(false);
      fDuration = fSource->GetDuration();
      // Only what the source found out (a file's own length) goes back to the item: one that merely
      // took the item's duration would put back the value it was built from over an edit made since.
      if (std::fabs(fDuration - fBuiltFromDuration) >= 0.001) fItem->SetDuration(fDuration);
    }
    // The control's own marker shares the control's lock, as the working copy of the cue data does.
    fEOFWarningCueDataItem = MakeRefSharingLock<TEOFWarningCueDataItem>(CurrentLock(), fInstance);
    // Observing starts before the settings are read, so that an item change made in between still
    // arrives as a message.
    fMessageQueue->BeginObserve(fItem.Get());
    fMessageQueue->BeginObserve(fSource.Get());
    ApplyItemSettings();
    // Drops the change bits gathered during setup, which are no change to an existing control.
    fChanged = 0;
  });
}

void TBaseSourceControl::BeforeDestruction() {
  if (fSource) {
    // The stop reads the item (its log line): the item's lock first, as everywhere.
    TReadLock item(*fItem);
    BeginUpdate();
    try {
      // DoStop is virtual and has to run while the derived part still exists, so a control
      // destroyed while sounding still gets its stop logged or counted. Pausing, stopping and
      // ending have each run it already, hence the state test.
      if (fState == scsPlaying || fState == scsFading) DoStop();
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
    fChanged = 0;
    // From here on DoProcessMessage returns at once for a message that still comes in.
    MarkDeleting();
    EndUpdate();
    if (fMessageQueue) {
      fMessageQueue->EndObserve(fItem.Get());
      fMessageQueue->EndObserve(fSource.Get());
    }
  }
  TUpdateObject::BeforeDestruction();
}

void TBaseSourceControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

// To be set before Play: fStartTickCount is taken from the clock in use at the start, and a later
// change would mix two clocks.
void TBaseSourceControl::SetTickSource(TSourceControlTicks iValue) {
  InUpdate(*this, [&] { fTicks = std::move(iValue); });
}

// A supplied clock has to count milliseconds, as the system's does, because Elapsed divides by
// 1000.
int64_t TBaseSourceControl::Tick() const { return fTicks ? fTicks() : static_cast<int64_t>(TickCount64()); }

TTimeValue TBaseSourceControl::Elapsed() const { return static_cast<TTimeValue>(Tick() - fStartTickCount) / 1000.0; }

// Measures what was heard on the item's time line, leaving out jumps. Started at 10, moved from 40
// to 100 and ended at 130, it adds 30 from fPlayedBefore to 30 from the open stretch, 60 in all;
// at tempo +20 that is 60 / 1.2 = 50 seconds. Loops, sources that are not cueable and a missing
// stretch fall back on the clock.
TTimeValue TBaseSourceControl::PlayedSeconds() {
  if (!fIsCueable || Loops() || fStretchStart < 0 || !fSourceSpan) return Elapsed();
  // DoStopControl may rewind the source before DoStop asks for the played time, so a source no
  // longer playing is asked where playback ended, not where it stands. A negative answer falls
  // back on the clock.
  const TTimeValue at = fSource->GetIsPlaying() ? fSource->GetPosition() : fSourceSpan->GetPlaybackEnd();
  if (at < 0) return Elapsed();
  const TTimeValue played = fPlayedBefore + std::max<TTimeValue>(at - fStretchStart, 0);
  // Tempo in percent: +10 plays the item's time line 1.1 times as fast.
  const double rate = 1.0 + double(fSource->GetTempo()) / 100.0;
  // Tempo -100 gives a rate of 0, which must not become a divisor.
  return rate > 0 ? played / rate : played;
}

// Books the stretch played so far and marks none as open. It goes before a jump, with OpenStretch
// after it; otherwise the distance jumped would count as played.
void TBaseSourceControl::CloseStretch() {
  if (fStretchStart < 0 || !fSource->GetIsPlaying()) return;
  fPlayedBefore += std::max<TTimeValue>(fSource->GetPosition() - fStretchStart, 0);
  fStretchStart = -1;
}

void TBaseSourceControl::OpenStretch() {
  if (fSourceSpan && fSource->GetIsPlaying()) fStretchStart = fSource->GetPosition();
}

void TBaseSourceControl::SetState(TSourceControlState iState) {
  // Setting the same state again leaves the change bits alone.
  if (fState == iState) return;
  fState = iState;
  fChanged |= cdSCAll;
}

// A source with this capability loops through its own option, so the handlers below must not call
// LoopBack for it as well.
bool TBaseSourceControl::SourceLoopsItself() { return fSource->GetCapabilities().Contains(ascLoop); }

bool TBaseSourceControl::IsPlaying() {
  TReadLock lock(*this);
  // Asks the source, not fState: a source started by its trigger can sound while the control still
  // counts as stopped.
  return fSource->GetIsPlaying();
}

TTimeValue TBaseSourceControl::GetPosition() {
  TReadLock lock(*this);
  return fIsCueable ? fSource->GetPosition() : 0;
}

void TBaseSourceControl::SetPosition(TTimeValue iValue) {
  InUpdate(*this, [&] {
    if (!fIsCueable) return;
    const bool sounding = fState == scsPlaying || fState == scsFading;
    if (sounding) CloseStretch();
    fSource->SetPosition(iValue);
    if (sounding) OpenStretch();
    // Play accepts stopped and paused but not ended, so a control moved after its end becomes
    // paused to be playable from the new position.
    if (fState == scsEOF) fState = scsPaused;
    fChanged |= cdSCAll;
  });
}

TTimeValue TBaseSourceControl::GetPlaybackDuration() {
  TReadLock lock(*this);
  // Plain clock time since the latest Play, without the allowance for jumps and tempo that
  // PlayedSeconds makes.
  return Elapsed();
}

void TBaseSourceControl::SetOptions(const TSourceControlOptions& iValue) {
  // A change of the hook mode resets the source, which reads the item: the item's lock first.
  InUpdateAfterItem([&] {
    if (fOptions == iValue) return;
    const TSourceControlOptions old = fOptions;
    fOptions = iValue;
    auto changed = [&](TSourceControlOption iOption) { return old.Contains(iOption) != iValue.Contains(iOption); };
    // The start point depends on the hook mode, so the source is cued again, but only while
    // stopped and silent: a reset would move sound that is running.
    if (changed(scoHookMode) && fState == scsStopped && fSource->IsCueable() && !fSource->GetIsPlaying())
      fSource->Reset(iValue.Contains(scoHookMode));
    // Starts from the source's present options and touches just those whose counterpart changed,
    // so the others stay as they are.
    TAudioSourceOptions sourceOptions = fSource->GetOptions();
    auto mirror = [&](bool iOn, TAudioSourceOption iOption) {
      if (iOn)
        sourceOptions.Include(iOption);
      else
        sourceOptions.Exclude(iOption);
    };
    if (changed(scoLogging)) mirror(iValue.Contains(scoLogging), asoLogging);
    if (changed(scoWorkActionLists)) mirror(iValue.Contains(scoWorkActionLists), asoWorkActionLists);
    if (changed(scoLoop) || changed(scoHookMode)) mirror(Loops(), asoLoop);
    fSource->SetOptions(sourceOptions);
    // The fade and cut times depend on the hook, fade, cue-out and loop options set above.
    ApplyTimedEnd();
    fChanged |= cdSCAll;
  });
}

void TBaseSourceControl::SetVolume(float iValue) {
  InUpdate(*this, [&] {
    if (fVolume == iValue) return;
    fVolume = iValue;
    // During a fade the source's volume belongs to the fade. The new value is kept in fVolume,
    // which LoopBack and the cue-out handling put on the source later.
    if (fState != scsFading) fSource->SetVolume(iValue);
    fChanged |= cdSCVolume;
  });
}

void TBaseSourceControl::SetEOFWarning(TTimeValue iValue) {
  InUpdateAfterItem([&] {
    if (fEOFWarning == iValue) return;
    fEOFWarning = iValue;
    ApplyItemSettings();
    fChanged |= cdSCAll;
  });
}

void TBaseSourceControl::SetFadeDuration(TTimeValue iValue) { SetValueDetails(fFadeDuration, iValue, cdSCAll); }

// Carries the item's cue points, level and tempo over to the source. Runs at setup, after each
// item change and when the warning time changes, so it has to stand being repeated during
// playback.
void TBaseSourceControl::ApplyItemSettings() {
  if (!fIsCueable) return;
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  const bool outroWarning = tarvok && (tarvok->GetOptions() & Bit(goOutroEOFWarning)) != 0;
  const TTimeValue outro = fItem->GetCuePosition(ptOutro);
  const TTimeValue end = outroWarning && outro > 0 ? outro : fItem->GetEffectivePlaybackEnd();
  // With the outro at 170, the end at 180 and a warning of 10 seconds, the marker lies at 160 if
  // goOutroEOFWarning is set and at 170 if not. A warning longer than the item puts it at 0.
  fEOFWarningCueDataItem->SetPosition(std::max<TTimeValue>(end - fEOFWarning, 0));

  // The working copy is the control's: it shares the control's lock, so filling it under that lock
  // takes no lock of the model's.
  TRef<TCueData> cueData = MakeRefSharingLock<TCueData>(CurrentLock(), fInstance);
  // Copied, so that the marker added next does not end up in the item's own cue data.
  if (TRef<ICueData> own = fItem->GetCueData()) cueData->Assign(TRef<ISerializable>(own.Get()));
  if (fEOFWarning > 0) cueData->Add(TRef<IInterface>(static_cast<ICueDataItem*>(fEOFWarningCueDataItem.Get())));
  fSource->SetCueData(TRef<ICueData>(cueData.Get()));

  // A source that its trigger started sounds already: it is not moved back.
  if (fState == scsStopped && !fSource->GetIsPlaying()) fSource->Reset(fOptions.Contains(scoHookMode));
  fSource->SetAmplification(fItem->GetAmplification());
  if (fSource->IsCueable()) {
    fSource->SetTempo(fItem->GetTempo());
    fSource->SetPitch(fItem->GetPitch());
    fSource->SetVolumeEnvelope(fItem->GetVolumeEnvelope());
  }
  ApplyTimedEnd();
}

void TBaseSourceControl::Play() {
  InUpdateAfterItem([&] {
    // A control that is playing, fading or ended ignores the call; an ended one first has to be
    // moved or stopped.
    if (fState != scsStopped && fState != scsPaused) return;
    const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
    fStartTime = tarvok ? tarvok->FakeNow() : 0;
    if (fIsCueable) fStartPosition = fSource->GetPosition();
    fAfterStartNext = false;
    // Started before anything is recorded: if this raises, the state stays as it was and DoStart
    // has not run. The clock is read afterwards, so the time the start takes is not counted as
    // played.
    fSource->Start();
    fStartTickCount = Tick();
    // Each Play counts from zero, also after a pause, so the stop log gives the seconds of that
    // run. A stretch start of -1 makes PlayedSeconds use the clock.
    fPlayedBefore = 0;
    fStretchStart = fIsCueable && fSourceSpan ? fSourceSpan->GetPlaybackStart() : -1;
    DoStart();
    SetState(scsPlaying);
  });
}

void TBaseSourceControl::Pause() {
  InUpdateAfterItem([&] {
    if (fState != scsPlaying && fState != scsFading) return;
    // Paused before DoStop, so that the played time is taken up to the point where the sound
    // ended.
    fSource->Pause();
    DoStop();
    SetState(scsPaused);
  });
}

void TBaseSourceControl::DoStopControl(bool iRewind) {
  InUpdateAfterItem([&] {
    if (fState == scsStopped) return;
    const TSourceControlState previous = fState;
    InSourceUpdate(fSource, [&] {
      if (fSource->GetIsPlaying()) fSource->Stop();
      if (fIsCueable && iRewind) fSource->Reset(fOptions.Contains(scoHookMode));
    });
    // A paused or ended control had its DoStop when it left playing; a second one here would upset
    // the counts.
    if (previous == scsPlaying || previous == scsFading) DoStop();
    SetState(scsStopped);
  });
}

void TBaseSourceControl::FadeOut() {
  InUpdateAfterItem([&] { StartFade(false); });
}

void TBaseSourceControl::InUpdateAfterItem(const std::function<void()>& iWork) {
  // The item's lock comes before the control's. A thread taking the two in the opposite order
  // could deadlock with this one.
  TReadLock item(*fItem);
  InUpdate(*this, iWork);
}

void TBaseSourceControl::StartFade(bool iAutomatic) {
  // A control already fading is left alone, so a second request does not restart the fade. The end
  // follows later, with the source's end-of-fade message.
  if (fState != scsPlaying) return;
  fSource->FadeOut(FadeLength(iAutomatic, fIsCueable ? fSource->GetPosition() : 0));
  SetState(scsFading);
  Notify("SOURCECONTROL_FADE");
}

TTimeValue TBaseSourceControl::GetFadeOutLength() {
  TTimeValue fade = 0;
  InUpdateAfterItem([&] { fade = FadeLength(false, fIsCueable ? fSource->GetPosition() : 0); });
  return fade;
}

// Takes the item's fade, else the control's, else the instance's default, and then fits it to what
// is left to play. An automatic fade is also fitted to the out point: with a fade of 5 from 190
// and cue-out at 198 it lasts 5 seconds, or 8 with goFadeOutToCueOut; with cue-out at 193 it lasts
// 3 either way. In hook mode it runs right up to hook-out.
TTimeValue TBaseSourceControl::FadeLength(bool iAutomatic, TTimeValue iPosition) {
  TTimeValue fade = fItem->GetFadeDuration();
  if (fade <= 0) fade = fFadeDuration;
  if (fade <= 0) {
    const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
    fade = tarvok ? tarvok->GetDefaultFadeDuration() : 0;
  }
  // A looping item has sound beyond its end, so neither the remaining time nor an out point limits
  // the fade.
  if (fIsCueable && !fOptions.Contains(scoLoop)) {
    const TTimeValue position = iPosition;
    fade = std::min(fade, fSource->GetDuration() - position);
    if (iAutomatic) {
      if (fOptions.Contains(scoHookMode)) {
        const TTimeValue hookOut = fItem->GetCuePosition(ptHookOut);
        if (hookOut > position) fade = hookOut - position;
      } else {
        const TTimeValue cueOut = fItem->GetCuePosition(ptCueOut);
        if (cueOut > position) {
          const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
          if (tarvok && (tarvok->GetOptions() & Bit(goFadeOutToCueOut)) != 0)
            fade = cueOut - position;
          else
            fade = std::min(fade, cueOut - position);
        }
      }
    }
  }
  // A position past the duration makes the remaining time negative.
  return std::max<TTimeValue>(fade, 0);
}

void TBaseSourceControl::ApplyTimedEnd() {
  TRef<IBassMixTransitions> timed = Supports<IBassMixTransitions>(fSource);
  if (!timed) return;
  // Where the cue-point handling below will fade and end, so that the sound does so on the frame;
  // the handling itself comes when the notification does.
  TTimeValue fadeAt = 0, fadeLength = 0, cutAt = 0;
  if (fIsCueable) {
    const bool hook = fOptions.Contains(scoHookMode);
    if (fOptions.Contains(scoAutoFadeOut)) {
      fadeAt = fItem->GetCuePosition(hook ? ptHookFade : ptFadeOut);
      // Reckoned from the fade point, not from the current position, because this runs long before
      // playback gets there.
      if (fadeAt > 0) fadeLength = FadeLength(true, fadeAt);
    }
    // A looping item gets no cut: at cue-out it goes back instead of ending.
    if (fOptions.Contains(scoAutoCueOut) && !Loops()) cutAt = fItem->GetCuePosition(hook ? ptHookOut : ptCueOut);
  }
  timed->SetTimedEnd(fadeAt, fadeLength, cutAt);
}

void TBaseSourceControl::EndMon(TTimeValue iDuration) {
  InUpdateAfterItem([&] {
    if (!fIsCueable) return;
    InSourceUpdate(fSource, [&] {
      TTimeValue duration = iDuration;
      // A negative duration asks for the instance's own setting.
      if (duration < 0) {
        const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
        duration = tarvok ? tarvok->GetEndMonDuration() : 0;
      }
      CloseStretch();
      // With the end at 180 and 10 seconds asked for, playback goes on from 170; an item shorter
      // than that starts at 0.
      fSource->SetPosition(std::max<TTimeValue>(fItem->GetEffectivePlaybackEnd() - duration, 0));
      OpenStretch();
      if (!fSource->GetIsPlaying()) {
        // An ended control plays on from the new position as a paused one would.
        if (fState == scsEOF) fState = scsPaused;
        Play();
      }
    });
    // Play has set this already; the line matters when the source was sounding all along, as in a
    // fade.
    SetState(scsPlaying);
  });
}

void TBaseSourceControl::EndReached(bool iPauseSource) {
  NotifyWithData("SOURCECONTROL_EOF", {Variant(PlayedSeconds())});
  if (fOptions.Contains(scoAutoRewind)) {
    // The state still counts as sounding here, so Stop runs DoStop itself; returning keeps it from
    // running twice.
    Stop();
    return;
  }
  if (iPauseSource) fSource->Pause();
  // Reaching the end leaves playing as a pause does: the stop is counted and logged now, so that
  // the counts stay balanced and an item that ends by itself is logged as ended.
  if (fState == scsPlaying || fState == scsFading) DoStop();
  SetState(scsEOF);
}

void TBaseSourceControl::LoopBack() {
  const TTimeValue loopIn = fItem->GetCuePosition(ptLoopIn);
  // Without a loop-in point the loop goes back to the normal start, which depends on the hook
  // mode.
  if (loopIn <= 0)
    fSource->Reset(fOptions.Contains(scoHookMode));
  else
    fSource->SetPosition(loopIn);
  // A fade may have turned the source down, and the next round must not start at that level.
  fSource->SetVolume(fVolume);
  fSource->Start();
}

// Hook points count in hook mode alone, and the normal fade-out and cue-out points outside it. A
// fade starts only from playing, while an out point ends a fading control as well.
void TBaseSourceControl::CuePositionReached(TCuePositionType iType) {
  const bool hook = fOptions.Contains(scoHookMode);
  const bool playing = fState == scsPlaying;
  const bool sounding = fState == scsPlaying || fState == scsFading;
  switch (iType) {
    case ptHookFade:
      if (playing && fOptions.Contains(scoAutoFadeOut) && hook) StartFade(true);
      break;
    case ptHookOut:
      if (sounding && fOptions.Contains(scoAutoCueOut) && hook) {
        EndReached(true);
        fSource->SetVolume(fVolume);
      }
      break;
    case ptLoopOut:
      if (Loops() && !SourceLoopsItself()) LoopBack();
      break;
    case ptStartNext:
      // Sent whatever the options are; fAfterStartNext then stays set until the next Play.
      Notify("SOURCECONTROL_STARTNEXT");
      fAfterStartNext = true;
      fChanged |= cdSCAll;
      break;
    case ptFadeOut:
      if (playing && fOptions.Contains(scoAutoFadeOut) && !hook) StartFade(true);
      break;
    case ptCueOut:
      if (sounding && fOptions.Contains(scoAutoCueOut) && !hook) {
        fSource->SetVolume(fVolume);
        if (fIsCueable && Loops() && !SourceLoopsItself())
          LoopBack();
        else
          EndReached(true);
      }
      break;
    default:
      break;
  }
}

void TBaseSourceControl::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::DoProcessMessage(iMessage);
  if (Deleting()) return;
  const TObjectID sender = iMessage->GetSender();
  if (sender == fItemID) {
    // The item goes to both helpers because the work behind them reads it: ApplyItemSettings
    // directly, source events through the cue points and the stop's log line.
    ApplyUnderItemReadLock(fInstance, *fItem, GetMessageHandle(), Deleting(), iMessage, fItemChangeRetry, [this] {
      ApplyItemSettings();
      fChanged |= cdSCAll;
    });
    return;
  }
  if (sender != fSourceID) return;
  fSourceEvents.Deliver(fInstance, *fItem, GetMessageHandle(), Deleting(), iMessage,
                        [this](const TRef<IBaseMessage>& iEvent) { SourceEvent(iEvent); });
}

void TBaseSourceControl::SourceEvent(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  const bool sounding = fState == scsPlaying || fState == scsFading;
  if (type == "AUDIOSOURCE_EOF") {
    // An end message may arrive after the control was stopped or paused; acting on it would report
    // an end that did not happen.
    if (!sounding) return;
    if (fIsCueable && Loops() && !SourceLoopsItself())
      LoopBack();
    else
      EndReached(false);  // the source has stopped by itself
  } else if (type == "AUDIOSOURCE_ENDOFFADE") {
    // The source is still running silently after a fade, so EndReached is told to pause it.
    if (sounding) EndReached(true);
  } else if (type == "AUDIOSOURCE_MARKER") {
    // The first data value is the type of the cue point reached; a marker without data is ignored.
    if (iMessage->GetDataCount() > 0) CuePositionReached(static_cast<TCuePositionType>(iMessage->GetData(0).AsInt32()));
  } else if (type == "AUDIOSOURCE_CUEDATA_EOFWARNING") {
    Notify("SOURCECONTROL_EOFWARNING");
  }
}

int32_t TBaseSourceControl::GetLevelChannelCount() {
  return fSourceLevelInfo ? fSourceLevelInfo->GetLevelChannelCount() : 0;
}

bool TBaseSourceControl::GetLevels(TLevelArray& oLevels) {
  return fSourceLevelInfo ? fSourceLevelInfo->GetLevels(oLevels) : false;
}

// ---- TOnAirSourceControl -----------------------------------------------------------------------------

void TOnAirSourceControl::AfterConstruction() {
  TBaseSourceControl::AfterConstruction();
  // Replaces the whole option set: the item ends at cue-out, while its fade-out point has no
  // effect until scoAutoFadeOut is added.
  SetOptions({scoAutoCueOut, scoWorkActionLists});
}

void TOnAirSourceControl::DoStart() {
  SystemLog(lcPlaylist, Format(Tr("Start: %s"), fItem->GetSummary().c_str()));
  const TTiming timing = fItem->GetTiming();
  if (!fItem->GetOptions().Contains(pioAdjustTime) || (timing != timHard && timing != timSoft)) return;
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance)) {
    // FakeNow already contains the present correction, which has to come off or the new one would
    // build on it. With FakeNow at 11:59:55, a correction of 5 seconds and a fix time of 12:00:00,
    // the bare time is 11:59:50 and the new correction 10 seconds.
    const TDateTime uncorrected = tarvok->FakeNow() - tarvok->GetTimeCorrection();
    tarvok->SetTimeCorrection(FixedTimeCorrection(fItem->GetFixTime(), uncorrected));
  }
}

// Whole seconds are logged, cut off and not rounded: 59.9 gives 59.
void TOnAirSourceControl::DoStop() {
  SystemLog(lcPlaylist, Format(Tr("Stop: %s (%lld seconds)"), fItem->GetSummary().c_str(),
                               static_cast<long long>(std::trunc(PlayedSeconds()))));
}

// ---- PFL controls ------------------------------------------------------------------------------------

void TPFLSourceControl::AfterConstruction() {
  TBaseSourceControl::AfterConstruction();
  // With auto-rewind the end leads back to stopped at the start, ready to be listened to again.
  SetOptions({scoAutoCueOut, scoAutoRewind});
}

namespace {
int32_t CountPFL(const TRef<IInstanceData>& iInstance, int32_t (ITarvokInstance::*iCount)()) {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance);
  // Without a Tarvok instance nothing is counted and the messages carry 0.
  return tarvok ? (tarvok.Get()->*iCount)() : 0;
}
}  // namespace

void TPFLSourceControl::DoStart() {
  const int32_t count = CountPFL(fInstance, &ITarvokInstance::IncPFLCount);
  NotifyWithData("PFLSOURCECONTROL_START", {Variant(fItem), Variant(count)});
}

void TPFLSourceControl::DoStop() {
  const int32_t count = CountPFL(fInstance, &ITarvokInstance::DecPFLCount);
  NotifyWithData("PFLSOURCECONTROL_STOP", {Variant(fItem), Variant(count)});
}

void TExtPFLSourceControl::DoStart() {
  // An external control counts in both totals and sends both messages, so DoStop has to undo both
  // in the same way.
  TPFLSourceControl::DoStart();
  const int32_t count = CountPFL(fInstance, &ITarvokInstance::IncExtPFLCount);
  NotifyWithData("EXTPFLSOURCECONTROL_START", {Variant(fItem), Variant(count)});
}

void TExtPFLSourceControl::DoStop() {
  TPFLSourceControl::DoStop();
  const int32_t count = CountPFL(fInstance, &ITarvokInstance::DecExtPFLCount);
  NotifyWithData("EXTPFLSOURCECONTROL_STOP", {Variant(fItem), Variant(count)});
}

}  // namespace tarvok
