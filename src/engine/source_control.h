// Source controls: the playing handle of one item on the playout road. A control owns the item's
// audio source, keeps the play state and the moment playback started, turns the item's cue points
// into automatic fades, ends, loops and start-next signals, and places the end-of-file warning marker
// into the cue data it hands to the source.
//
//   TRef<TOnAirSourceControl> control = MakeSourceControl<TOnAirSourceControl>(instance, item, device, regions);
//   control->SetEOFWarning(10);   // "SOURCECONTROL_EOFWARNING" 10 s before the effective end
//   control->Play();              // "Start: <summary>" in the system log
//   ...                           // "SOURCECONTROL_STARTNEXT", "SOURCECONTROL_EOF" [seconds played]
//
// Making a control builds the source; a build that raises leaves no control and the caller gets the
// error. The control's notifications are handled on the dispatcher thread, inside its update lock.
// Releasing the last reference does not call the source's Stop: owners stop a control or hand it on
// first (a player, the liquidator). The source goes with the control, and with it its channel, so its
// sound ends all the same; only the stop actions and the stop log of the source are skipped then.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "classes/command_words.h"
#include "classes/enums.h"
#include "classes/set_of_byte.h"
#include "classes/update_object.h"
#include "playlist/audio_source.h"
#include "playlist/cue_data.h"
#include "playlist/multi_playlist.h"

namespace tarvok {

TARVOK_ENUM(TSourceControlState, "scs", (scsStopped, scsPlaying, scsPaused, scsFading, scsEOF));
TARVOK_ENUM(TSourceControlOption, "sco",
            (scoAutoFadeOut, scoAutoCueOut, scoAutoRewind, scoHookMode, scoLoop, scoLogging, scoWorkActionLists));
using TSourceControlOptions = TSet<TSourceControlOption>;

// The change detail of a volume change; every other change of a control sets all bits.
inline constexpr uint32_t cdSCVolume = 1;

// The end-of-file warning marker a control adds to the cue data of its source.
class TEOFWarningCueDataItem : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
  TARVOK_CLASS_ATTRIBUTES(TEOFWarningCueDataItem, ClassIDAttribute("EOFWarning"),
                          ClassDescriptionAttribute("End of File Warning"))
  TARVOK_SERIALIZABLE(TEOFWarningCueDataItem, TBaseCueDataItem)
 public:
  using TBaseCueDataItem::TBaseCueDataItem;
};

class ISourceControl : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{65BD400B-201B-4BBC-AA55-C4DB17655625}");
  virtual TRef<IPlaylistItem> GetItem() = 0;
  virtual TRef<IAudioSource> GetSource() = 0;
  virtual bool IsCueable() = 0;
  virtual bool IsPlaying() = 0;
  // Seconds: the source's length when the control was made, 0 for items that are not cueable.
  virtual TTimeValue GetDuration() = 0;
  // 0 for items that are not cueable.
  virtual TTimeValue GetPosition() = 0;
  // Cueable items only; an ended control (scsEOF) becomes paused there.
  virtual void SetPosition(TTimeValue iValue) = 0;
  virtual TSourceControlState GetState() = 0;
  virtual TSourceControlOptions GetOptions() = 0;
  virtual void SetOptions(const TSourceControlOptions& iValue) = 0;
  // The corrected clock (FakeNow), the source position and the tick count of the last start.
  virtual TDateTime GetStartTime() = 0;
  virtual TTimeValue GetStartPosition() = 0;
  virtual int64_t GetStartTickCount() = 0;
  virtual float GetVolume() = 0;
  // A running fade keeps its own slide; the new volume is stored for the next start.
  virtual void SetVolume(float iValue) = 0;
  // Seconds before the effective end (or the outro, with goOutroEOFWarning); 0: no warning.
  virtual TTimeValue GetEOFWarning() = 0;
  virtual void SetEOFWarning(TTimeValue iValue) = 0;
  // Seconds; 0: the item's, else the instance's default.
  virtual TTimeValue GetFadeDuration() = 0;
  virtual void SetFadeDuration(TTimeValue iValue) = 0;
  // Seconds since the last Play (also a resume); it counts on while paused.
  virtual TTimeValue GetPlaybackDuration() = 0;
  virtual bool IsAfterStartNext() = 0;
  // Each command is ignored in a state where it does not apply.
  virtual void Play() = 0;
  virtual void Pause() = 0;
  // Stops and moves the source back to its start (the hook-in in hook mode), which waits until the
  // source has read ahead from there.
  virtual void Stop() = 0;
  // Stops as Stop does, counted and logged, but leaves the source where it is: for a control that
  // goes away after it, whose rewind would only wait for a read-ahead that nobody plays.
  virtual void StopWithoutRewind() = 0;
  virtual void FadeOut() = 0;
  // Plays from iDuration seconds before the effective end (iDuration < 0: the instance's end
  // monitoring duration). Cueable items only.
  virtual void EndMon(TTimeValue iDuration) = 0;
};

// What a control plays: the item and the devices its source is built for; with Multi, the entries of
// Items in Regions as one source of the device (the control's own item is then a new silence item).
struct TSourceControlBuild {
  TRef<IPlaylistItem> Item;
  TRef<IPlaybackDevice> Device;
  TRef<IPlaybackDeviceList> RegionDevices;
  bool Multi = false;
  TRef<IMultiPlaylist> Items;
  TSetOfByte Regions;
};

// The millisecond clock of the controls: TickCount64 unless a test gives its own.
using TSourceControlTicks = std::function<int64_t()>;

// The clock correction that pulls the station clock to an item fixed at iFixTime, started when the
// uncorrected clock shows iNow: the difference of the two times of day in days, taken into
// (-12 h, +12 h], so that a start just after midnight of an item fixed just before it moves the
// clock by seconds, not by a day.
TDateTime FixedTimeCorrection(TDateTime iFixTime, TDateTime iNow);

class TBaseSourceControl : public TUpdateObject, public virtual ISourceControl, public virtual ILevelInfo {
  TARVOK_CLASS_ATTRIBUTES(TBaseSourceControl, ClassIDAttribute("BaseSourceControl"))
 public:
  // The length of a fade-out asked for now (the item's, the control's or the default fade).
  TTimeValue GetFadeOutLength();
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("source control");
    return kClass;
  }
  // Builds the source (raises what the build raises); the rest of the construction runs in
  // AfterConstruction, once the control's queue exists.
  TBaseSourceControl(const TRef<IInstanceData>& iInstance, const TSourceControlBuild& iBuild);
  ~TBaseSourceControl() override;
  // Resets a cueable source to its cue-in and corrects the item's duration to the decoded length,
  // makes the warning marker, observes item and source and applies the item's settings.
  void AfterConstruction() override;
  // A playing or fading control counts its stop (DoStop) first; the source is not stopped.
  void BeforeDestruction() override;

  // ISourceControl
  TRef<IPlaylistItem> GetItem() override { return GetValue(fItem); }
  TRef<IAudioSource> GetSource() override { return GetValue(fSource); }
  bool IsCueable() override { return fIsCueable; }
  bool IsPlaying() override;
  TTimeValue GetDuration() override { return GetValue(fDuration); }
  TTimeValue GetPosition() override;
  void SetPosition(TTimeValue iValue) override;
  TSourceControlState GetState() override { return GetValue(fState); }
  TSourceControlOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TSourceControlOptions& iValue) override;
  TDateTime GetStartTime() override { return GetValue(fStartTime); }
  TTimeValue GetStartPosition() override { return GetValue(fStartPosition); }
  int64_t GetStartTickCount() override { return GetValue(fStartTickCount); }
  float GetVolume() override { return GetValue(fVolume); }
  void SetVolume(float iValue) override;
  TTimeValue GetEOFWarning() override { return GetValue(fEOFWarning); }
  void SetEOFWarning(TTimeValue iValue) override;
  TTimeValue GetFadeDuration() override { return GetValue(fFadeDuration); }
  void SetFadeDuration(TTimeValue iValue) override;
  TTimeValue GetPlaybackDuration() override;
  bool IsAfterStartNext() override { return GetValue(fAfterStartNext); }
  void Play() override;
  void Pause() override;
  void Stop() override { DoStopControl(true); }
  void StopWithoutRewind() override { DoStopControl(false); }
  void FadeOut() override;
  void EndMon(TTimeValue iDuration) override;

  // ILevelInfo: the source's meter; 0 channels and false when it has none.
  int32_t GetLevelChannelCount() override;
  bool GetLevels(TLevelArray& oLevels) override;

  // Null: TickCount64. For tests.
  void SetTickSource(TSourceControlTicks iValue);
  // The warning marker (never null); it stays in the source's cue data only while the warning is set.
  TRef<IEOFWarningCueDataItem> GetEOFWarningCueDataItem() { return fEOFWarningCueDataItem; }

 protected:
  // Hooks, inside the update lock: after a start, and after a pause or a stop that left playing or
  // fading (so every counted start meets one counted stop).
  virtual void DoStart() {}
  virtual void DoStop() {}
  virtual void CuePositionReached(TCuePositionType iType);

  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // An event of the source, handled with the item's read lock held.
  void SourceEvent(const TRef<IBaseMessage>& iMessage);

  // The warning position, the cue data with the marker, the reset of a stopped source, the gain,
  // tempo, pitch and envelope; cueable items only. Lock held.
  void ApplyItemSettings();
  // Runs iWork in an update of the control with the item's read lock taken first: the item's lock
  // (its playlist's) comes before the control's, and starting, pausing, stopping and fading read the
  // item's cue points and settings.
  void InUpdateAfterItem(const std::function<void()>& iWork);
  void DoStopControl(bool iRewind);
  // Lock held.
  void StartFade(bool iAutomatic);
  // The length of a fade that starts at iPosition (seconds of the item). Lock held.
  TTimeValue FadeLength(bool iAutomatic, TTimeValue iPosition);
  // Hands the automatic fade and end to a source that does them on their frames; item read-locked.
  void ApplyTimedEnd();
  void LoopBack();
  // "SOURCECONTROL_EOF" [played seconds], then a stop (scoAutoRewind) or the source paused at its end.
  void EndReached(bool iPauseSource);
  TTimeValue Elapsed() const;
  // The seconds played since the last start. A cueable item that does not loop counts the stretch of
  // its own time line that sounded, from the frame its playback began to the frame it stands at or
  // ended at (a jump while playing closes one stretch and opens the next), at its tempo: what the
  // listeners heard, however late the threads that start and stop it come. Anything else counts the
  // tick count since the start. Lock held.
  TTimeValue PlayedSeconds();
  // Around a jump of a sounding source: the stretch so far is counted, and a new one begins.
  void CloseStretch();
  void OpenStretch();
  int64_t Tick() const;
  bool Loops() const { return fOptions.Contains(scoLoop) && !fOptions.Contains(scoHookMode); }
  bool SourceLoopsItself();
  void SetState(TSourceControlState iState);

  // Set at construction, then read-only.
  TRef<IAudioSource> fSource;
  TRef<ILevelInfo> fSourceLevelInfo;
  TRef<IPlaybackSpan> fSourceSpan;
  TRef<IPlaylistItem> fItem;
  // The item's duration as the source was built from it.
  TTimeValue fBuiltFromDuration = 0;
  bool fIsCueable = false;
  TObjectID fItemID = 0;
  TObjectID fSourceID = 0;
  // Guarded by the lock.
  TSourceControlState fState = scsStopped;
  TSourceControlOptions fOptions;
  TTimeValue fEOFWarning = 0;
  TRef<TEOFWarningCueDataItem> fEOFWarningCueDataItem;
  TTimeValue fDuration = 0;
  TDateTime fStartTime = 0;
  TTimeValue fStartPosition = 0;
  int64_t fStartTickCount = 0;
  // Item seconds played in the stretches closed since the last start, and where the open one began
  // (-1: not measured by position).
  TTimeValue fPlayedBefore = 0;
  TTimeValue fStretchStart = -1;
  // An item message posted again because the item was busy.
  TRef<IBaseMessage> fItemChangeRetry;
  // The source's events: their handling reads the item (cue positions, the stop's log line), so
  // each waits for a moment when the item is free, in the order they came.
  TItemLockedEvents fSourceEvents;
  float fVolume = 0;
  bool fAfterStartNext = false;
  TTimeValue fFadeDuration = 0;
  TSourceControlTicks fTicks;
};

// Plays items on air: ends at cue-out and runs the item's actions by default, logs "Start: %s" and
// "Stop: %s (%d seconds)" in category Playlist, and pulls the station clock to a fixed-time item that
// asks for it (pioAdjustTime).
class TOnAirSourceControl : public TBaseSourceControl {
  TARVOK_CLASS_ATTRIBUTES(TOnAirSourceControl, ClassIDAttribute("OnAirSourceControl"))
 public:
  using TBaseSourceControl::TBaseSourceControl;
  void AfterConstruction() override;

 protected:
  void DoStart() override;
  void DoStop() override;
};

// Pre-listens an item: ends at cue-out and rewinds by default, counts pre-fade listening in the
// instance and posts "PFLSOURCECONTROL_START" / "PFLSOURCECONTROL_STOP" [item, count].
class TPFLSourceControl : public TBaseSourceControl {
  TARVOK_CLASS_ATTRIBUTES(TPFLSourceControl, ClassIDAttribute("PFLSourceControl"))
 public:
  using TBaseSourceControl::TBaseSourceControl;
  void AfterConstruction() override;

 protected:
  void DoStart() override;
  void DoStop() override;
};

// The pre-listening of windows that listen on their own: also counts external pre-fade listening,
// posting "EXTPFLSOURCECONTROL_START" / "EXTPFLSOURCECONTROL_STOP" [item, count].
class TExtPFLSourceControl : public TPFLSourceControl {
  TARVOK_CLASS_ATTRIBUTES(TExtPFLSourceControl, ClassIDAttribute("ExtPFLSourceControl"))
 public:
  using TPFLSourceControl::TPFLSourceControl;

 protected:
  void DoStart() override;
  void DoStop() override;
};

// The two ways of making a control of any of the classes above.
template <class T>
TRef<T> MakeSourceControl(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                          const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) {
  return MakeRef<T>(iInstance, TSourceControlBuild{iItem, iDevice, iRegionDevices, false, nullptr, {}});
}
// The source is iDevice's multi source of iItems in iRegions, failsafe off; iItem is the item the
// source plays for.
template <class T>
TRef<T> MakeMultiSourceControl(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                               const TRef<IMultiPlaylist>& iItems, const TSetOfByte& iRegions,
                               const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) {
  return MakeRef<T>(iInstance, TSourceControlBuild{iItem, iDevice, iRegionDevices, true, iItems, iRegions});
}

}  // namespace tarvok
