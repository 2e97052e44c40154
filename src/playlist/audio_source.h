// Audio sources: the playable sound of one item on one output, the base every source derives from
// (playback identity and logging, start and stop actions, cue markers passed, end and fade
// notifications), and the interfaces that sources and the items they play share.
//
// How a concrete source plugs in: it overrides the Do… hooks it supports and reports what its audio
// does, inside its update lock, from wherever it learns of it (the audio layer's callbacks, a clock):
//
//   class TToneSource : public TBaseAudioSource {
//    public:
//     TToneSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
//         : TBaseAudioSource(iInstance, iItem) {}
//     TAudioSourceCapabilities GetCapabilities() override { return {ascCueable}; }
//    protected:
//     void DoStart() override { ... }           // the lock is held; the base marks playing after it
//     void OnChannelEnded() {                   // the audio side's end callback
//       BeginUpdate(); DoEOF(); EndUpdate();     // "AUDIOSOURCE_EOF" goes out as the update ends
//     }
//   };
//
//   source->SetOptions({asoLogging, asoWorkActionLists});
//   source->Start();   // new playback identifier, the logger's StartLog, the item's start actions
//   source->Stop();    // StopLog with the seconds played, the item's stop actions
//
// Notifications to the source's observers, sender the source's object identifier, no data:
// "AUDIOSOURCE_EOF", "AUDIOSOURCE_ENDOFFADE", "AUDIOSOURCE_CUEDATA_EOFWARNING"; and, with the
// ordinal of the TCuePositionType reached as data[0], "AUDIOSOURCE_MARKER" (sources that watch cue
// points queue it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/enums.h"
#include "classes/text_functions.h"
#include "classes/update_object.h"
#include "playlist/cue_data.h"
#include "services/services.h"

namespace tarvok {

class IEnvelope;
class IFilePlaylistItem;
class IPlaylistItem;

TARVOK_ENUM(TAudioSourceOption, "aso", (asoLogging, asoWorkActionLists, asoLoop));
using TAudioSourceOptions = TSet<TAudioSourceOption>;

// ascCueable: duration and position are known and can be set; ascDynamicTitle: the source reports a
// changing title, as streams do.
TARVOK_ENUM(TAudioSourceCapability, "asc", (ascCueable, ascDynamicTitle, ascCueMode, ascLoop));
using TAudioSourceCapabilities = TSet<TAudioSourceCapability>;

class IAudioSource : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0B8D395B-7B1C-4E20-84C5-7A15853D272B}");
  virtual TRef<IPlaylistItem> GetItem() = 0;
  virtual uint8_t GetRegion() = 0;
  virtual void SetRegion(uint8_t iValue) = 0;
  virtual TAudioSourceCapabilities GetCapabilities() = 0;
  virtual TAudioSourceOptions GetOptions() = 0;
  virtual void SetOptions(const TAudioSourceOptions& iValue) = 0;
  // Decibels.
  virtual float GetAmplification() = 0;
  virtual void SetAmplification(float iValue) = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float iValue) = 0;
  virtual bool GetIsPlaying() = 0;
  virtual void Start() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  // Seconds; nothing happens while the source is not playing.
  virtual void FadeOut(TTimeValue iDuration) = 0;
  // Back to the item's hook-in (iHookMode) or cue-in position.
  virtual void Reset(bool iHookMode) = 0;
  virtual bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) = 0;
  virtual void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) = 0;
  // Makes the source's own markers equal to iValue (null: none), keeping the markers both share.
  virtual void SetCueData(const TRef<ICueData>& iValue) = 0;
  // Seconds; sources that are not cueable raise EMessage "Source is not cueable".
  virtual TTimeValue GetDuration() = 0;
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue iValue) = 0;
  // Percent.
  virtual float GetPitch() = 0;
  virtual void SetPitch(float iValue) = 0;
  virtual float GetTempo() = 0;
  virtual void SetTempo(float iValue) = 0;
  virtual void SetVolumeEnvelope(const TRef<IEnvelope>& iValue) = 0;
  // Sources without ascDynamicTitle raise EMessage "Source does not support dynamic titles.".
  virtual std::string GetDynamicTitle() = 0;
  virtual bool IsCueable() = 0;
  virtual void CueModeOn(TTimeValue iPosition) = 0;
  virtual void CueModeOff() = 0;
};

// Linear levels, one per channel.
using TLevelArray = std::vector<float>;

// The level meter of a source, a device or a player.
class ILevelInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DC19434C-BAA8-4DFE-9433-82B89BE6BDE1}");
  virtual int32_t GetLevelChannelCount() = 0;
  // False when no levels are available.
  virtual bool GetLevels(TLevelArray& oLevels) = 0;
};

// An item that wants to know when a logging source of it starts.
class INotifyItemStarted : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{98DC4C2A-3431-428B-BA0A-AF07C4BCFA59}");
  virtual void ItemStarted(const TRef<IAudioSource>& iSource) = 0;
};

// Where a cueable source's playback began and ended on the item's time line, so that the time an
// item played is counted in its own frames rather than by the clock. Both are -1 when unknown (a
// source that is not cueable, before the first start or stop).
class IPlaybackSpan : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1B269505-7C4C-48E2-B4FC-BFBF9E587CF8}");
  // Item seconds where the current or last playback began: the position at the start, or, for a
  // source that already sounded when the start came, the frame it began sounding at.
  virtual TTimeValue GetPlaybackStart() = 0;
  // Item seconds where the last playback ended (a stop, a pause, the end of the audio or of a fade),
  // read before the source went back to its cue-in; -1 while it plays.
  virtual TTimeValue GetPlaybackEnd() = 0;
};

// The engine's marker of the end-of-file warning point; sources only test for it.
class IEOFWarningCueDataItem : public virtual ICueDataItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{610A2BDD-E0A6-466C-B5EC-60F72A58ACFB}");
};

// The millisecond clock a source measures playing time with: TickCount64 unless a test or an
// offline render gives its own.
using TTickSource = std::function<uint64_t()>;

// Makes the file item under which the track of a track marker is logged, for the marker's file
// name. The file item's side installs it; until then track markers are not logged (a warning says so).
using TTrackItemCreator =
    std::function<TRef<IFilePlaylistItem>(const TRef<IInstanceData>& iInstance, const std::string& iFilename)>;
void SetTrackItemCreator(TTrackItemCreator iCreator);

// The base of every audio source. Every operation takes the source's lock; its own marker list
// shares that lock. The played item is counted, so it lives as long as the source.
// For a message handler of a source or source control, which runs holding the object's own lock and
// must look at its item under the item's lock, the playlist's: whoever holds the playlist's lock may be
// waiting for the handler's (starting the next item), so the handler never waits for the item. It runs
// iApply under the item's read lock when that is free now (released also when iApply raises) and
// returns true; otherwise it posts iMessage to iHandle again a few milliseconds later, once per busy
// spell (ioRetry holds the message posted again, cleared when it comes back), and returns false.
// iDeleting: the handler's object is going, so nothing is posted again.
bool ApplyUnderItemReadLock(const TRef<IInstanceData>& iInstance, IUpdateObject& iItem, TMessageHandle iHandle,
                            bool iDeleting, const TRef<IBaseMessage>& iMessage, TRef<IBaseMessage>& ioRetry,
                            const std::function<void()>& iApply);

// The same for a stream of events whose order matters (ends, markers, fades): each is handled under
// the item's read lock, in the order it arrived. An event that finds the item busy waits in the
// queue, and those after it wait behind it, until a later look finds the item free.
class TItemLockedEvents {
 public:
  using THandler = std::function<void(const TRef<IBaseMessage>&)>;
  void Deliver(const TRef<IInstanceData>& iInstance, IUpdateObject& iItem, TMessageHandle iHandle, bool iDeleting,
               const TRef<IBaseMessage>& iMessage, const THandler& iHandler);

 private:
  std::deque<TRef<IBaseMessage>> fWaiting;
  TRef<IBaseMessage> fRetry;
};

class TBaseAudioSource : public TUpdateObject, public virtual IAudioSource, public virtual IPlaybackSpan {
  TARVOK_CLASS_ATTRIBUTES(TBaseAudioSource, ClassIDAttribute("BaseAudioSource"))
 public:
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("source");
    return kClass;
  }
  // iItem may be null: such a source logs nothing and runs no actions.
  TBaseAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem);
  ~TBaseAudioSource() override;
  // Creates the own marker list and starts observing it and the item.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // IAudioSource
  TRef<IPlaylistItem> GetItem() override;
  uint8_t GetRegion() override { return GetValue(fRegion); }
  void SetRegion(uint8_t iValue) override { SetValue(fRegion, iValue); }
  // Empty here.
  TAudioSourceCapabilities GetCapabilities() override { return {}; }
  TAudioSourceOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TAudioSourceOptions& iValue) override;
  float GetAmplification() override { return GetValue(fAmplification); }
  void SetAmplification(float iValue) override;
  float GetVolume() override { return GetValue(fVolume); }
  void SetVolume(float iValue) override;
  bool GetIsPlaying() override { return GetValue(fIsPlaying); }
  // Nothing when already playing: the playback keeps its identifier.
  void Start() override;
  // Nothing when not playing; otherwise the playback ends (logged, stop actions run).
  void Pause() override;
  void Stop() override;
  void FadeOut(TTimeValue iDuration) override;
  void Reset(bool iHookMode) override;
  // False here.
  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  // Raises EMessage "ChangeDevice: not supported" here.
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void SetCueData(const TRef<ICueData>& iValue) override;
  TTimeValue GetDuration() override;
  TTimeValue GetPosition() override;
  void SetPosition(TTimeValue iValue) override;
  float GetPitch() override { return GetValue(fPitch); }
  void SetPitch(float iValue) override;
  float GetTempo() override { return GetValue(fTempo); }
  void SetTempo(float iValue) override;
  void SetVolumeEnvelope(const TRef<IEnvelope>& iValue) override;
  std::string GetDynamicTitle() override;
  bool IsCueable() override { return GetCapabilities().Contains(ascCueable); }
  void CueModeOn(TTimeValue) override {}
  void CueModeOff() override {}

  // IPlaybackSpan
  TTimeValue GetPlaybackStart() override { return GetValue(fPlaybackStart); }
  TTimeValue GetPlaybackEnd() override { return GetValue(fPlaybackEnd); }

  // The source's own markers (never null); they share the source's lock.
  TRef<ICueData> GetOwnCueData();
  // The identifier of the current (or last) playback; empty before the first start.
  std::string GetPlaybackUniqueID() { return GetValue(fPlaybackUniqueID); }
  // Null: TickCount64.
  virtual void SetTickSource(TTickSource iValue);

  // Called by concrete sources, inside the update lock, when playback passes a marker: an end-of-file
  // warning queues "AUDIOSOURCE_CUEDATA_EOFWARNING"; a track marker of a logging source closes the
  // previous track's log entry and opens one for its own track.
  void CueDataItemReached(const TRef<ICueDataItem>& iItem);

 protected:
  // The own marker list, created after construction; a plain TCueData here.
  virtual TRef<ICueData> CreateCueData();
  // The markers' positions are copied when the source takes its cue data, under the cue data's lock
  // (which comes before the source's), so that nothing reads a marker under the source's lock. Called
  // inside the update lock with the copies in fMarkerPositions, before the own list follows the new
  // cue data; the base does nothing.
  virtual void MarkerPositionsTaken() {}
  // The copied position of the own marker at iIndex; -1 when there is none.
  TTimeValue MarkerPosition(int iIndex) const;
  // The hooks, called inside the update lock. The base does nothing unless said otherwise.
  virtual void DoStart() {}
  virtual void DoPause() {}
  virtual void DoStop() {}
  virtual void DoFadeOut(TTimeValue iDuration) {}
  // Sets the position to the item's hook-in (iHookMode) or cue-in when the item is cueable.
  virtual void DoReset(bool iHookMode);
  // The played item reported a change.
  virtual void ItemChanged() {}
  virtual void DoSetVolume(float iValue) {}
  virtual void DoSetAmplification(float iValue) {}
  virtual void DoSetTempo(float iValue) {}
  virtual void DoSetPitch(float iValue) {}
  // Stores the options.
  virtual void DoSetOptions(const TAudioSourceOptions& iValue);
  // Raise EMessage "Source is not cueable" here.
  virtual TTimeValue DoGetDuration();
  virtual TTimeValue DoGetPosition();
  virtual void DoSetPosition(TTimeValue iValue);
  // Raises EMessage "Source does not support dynamic titles." here.
  virtual std::string DoGetDynamicTitle();
  virtual void DoSetVolumeEnvelope(const TRef<IEnvelope>& iValue) {}
  // The audio ended, or a fade did: a playing source stops and finishes its playback, then the
  // notification is queued for the end of the update (also when finishing raised, so the engine
  // always learns of the end).
  virtual void DoEOF();
  virtual void DoEndOfFade();
  // Where a playback that starts now began sounding (item seconds); called before DoStart of a
  // cueable source. The position here.
  virtual TTimeValue SoundingSince() { return DoGetPosition(); }

  void CreateMessageQueue() override;
  // A message from the played item calls ItemChanged under the item's read lock, or, while the item
  // is busy, comes back a little later (ApplyUnderItemReadLock).
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The source's own timed events (its end, a fade's end, markers) read the item as they finish a
  // playback (the log entry, the stop actions): a handler passes them here, and OwnEvent takes each
  // in order with the item's read lock held (TItemLockedEvents).
  void DeliverOwnEvent(const TRef<IBaseMessage>& iMessage);
  virtual void OwnEvent(const TRef<IBaseMessage>& iMessage) {}
  // The change notification, then the queued notifications in the order they were queued.
  void NotifyChange() override;

  // Sets one of the volume, amplification, tempo or pitch fields and calls its hook, when it changes.
  void SetLevel(float& ioField, float iValue, void (TBaseAudioSource::*iHook)(float));
  // The source's clock in milliseconds; lock held.
  uint64_t Tick() const;
  // Queues a notification of this source for the end of the current update; lock held.
  void QueueNotification(const std::string& iMessageType, TVariantArray iData = {});

  // Guarded by the lock.
  TRef<IPlaylistItem> fItem;
  TAudioSourceOptions fOptions;
  uint64_t fStartTime = 0;
  std::deque<TRef<IBaseMessage>> fPendingMessages;
  TRef<ICueData> fCueData;
  // The positions of fCueData's markers by index, as copied by SetCueData.
  std::vector<TTimeValue> fMarkerPositions;
  // What a track marker's log entry needs of the marker, copied by SetCueData with the positions;
  // Track is false for markers of other kinds.
  struct TTrackMarkerTexts {
    bool Track = false;
    std::string Filename, Title, Artist, DatabaseID;
  };
  std::vector<TTrackMarkerTexts> fMarkerTexts;
  // The item's type and options as the current playback started (Start reads them with the item's
  // lock held), for the track markers' log entries; made by the first logged start.
  struct TStartedItem;
  std::unique_ptr<TStartedItem> fStartedItem;
  bool fIsPlaying = false;
  TTimeValue fPlaybackStart = -1;
  TTimeValue fPlaybackEnd = -1;
  float fVolume = 0;
  float fAmplification = 0;
  float fTempo = 0;
  float fPitch = 0;
  uint8_t fRegion = 0;
  std::string fPlaybackUniqueID;
  TRef<IFilePlaylistItem> fCurrentTrackMarkerItem;
  uint64_t fCurrentTrackMarkerItemStartTS = 0;
  std::string fCurrentTrackMarkerItemPlaybackUniqueID;

 private:
  void StopPlayback(bool iPause);
  // Notes where the playback ends, before the source moves; lock held.
  void NotePlaybackEnd();
  // iRead's position of a cueable source, -1 for others and when the reading raises.
  TTimeValue PositionOrNone(const std::function<TTimeValue()>& iRead);
  void FinishPlayback();
  // Runs iWork inside this source's update. A source that logs or runs actions reads its item
  // there: it takes the item's lock first, so that the order is the one a thread holding the
  // playlist takes when it waits for the source.
  void InUpdateAfterItem(const std::function<void()>& iWork);
  // The report of the playback goes to the logger: asoLogging set, an item without pioNoLogging.
  bool LogsPlayback();
  void CloseTrackMarkerEntry();
  // iTexts: the marker's copied texts.
  void StartTrackMarkerEntry(const TTrackMarkerTexts& iTexts);
  void RunActions(bool iStart);

  TObjectID fItemID = 0;
  TTickSource fTickSource;
  // An item message posted again because the item was busy; guarded by the lock.
  TRef<IBaseMessage> fItemChangeRetry;
  TItemLockedEvents fOwnEvents;
};

}  // namespace tarvok
