// The audio-source base: playback identity, item logging, start and stop actions, markers passed and
// the end and fade notifications that every concrete source shares.
#include "playlist/audio_source.h"

#include <chrono>
#include <optional>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/action_list.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_item.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

std::mutex gTrackItemCreatorMutex;
TTrackItemCreator gTrackItemCreator;

TTrackItemCreator TrackItemCreator() {
  std::lock_guard lock(gTrackItemCreatorMutex);
  return gTrackItemCreator;
}

template <class F>
auto InRead(IUpdateObject& iObject, F&& iCall) {
  iObject.BeginRead();
  try {
    if constexpr (std::is_void_v<decltype(iCall())>) {
      iCall();
      iObject.EndRead();
    } else {
      auto result = iCall();
      iObject.EndRead();
      return result;
    }
  } catch (...) {
    iObject.EndRead();
    throw;
  }
}

}  // namespace

void SetTrackItemCreator(TTrackItemCreator iCreator) {
  std::lock_guard lock(gTrackItemCreatorMutex);
  gTrackItemCreator = std::move(iCreator);
}

bool ApplyUnderItemReadLock(const TRef<IInstanceData>& iInstance, IUpdateObject& iItem, TMessageHandle iHandle,
                            bool iDeleting, const TRef<IBaseMessage>& iMessage, TRef<IBaseMessage>& ioRetry,
                            const std::function<void()>& iApply) {
  // Short enough not to be heard as a late cue change, long enough not to spin while a playlist works.
  constexpr int32_t kItemBusyRetryDelay = 5;  // ms
  if (ioRetry.Get() == iMessage.Get()) ioRetry = nullptr;
  // An item announces its change while it still holds its lock, so the first look often finds it
  // taken for a few microseconds more: a short bounded spin (never a wait that the holder could be
  // waiting on in turn) spares those changes the delay.
  bool taken = iItem.TryBeginRead();
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
       !taken && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
    taken = iItem.TryBeginRead();
  }
  if (!taken) {
    // A freed handle's delayed message is dropped by the dispatcher, so a source that goes meanwhile
    // ends the retries too.
    if (!iDeleting && !ioRetry) {
      ioRetry = iMessage;
      iInstance->GetMessageDispatcher()->PostMessageDelayed(iHandle, kItemBusyRetryDelay, iMessage);
    }
    return false;
  }
  try {
    iApply();
  } catch (...) {
    iItem.EndRead();
    throw;
  }
  iItem.EndRead();
  return true;
}

void TItemLockedEvents::Deliver(const TRef<IInstanceData>& iInstance, IUpdateObject& iItem, TMessageHandle iHandle,
                                bool iDeleting, const TRef<IBaseMessage>& iMessage, const THandler& iHandler) {
  // The message posted again only says "look again": it is already waiting in the queue.
  if (iMessage.Get() != fRetry.Get()) fWaiting.push_back(iMessage);
  ApplyUnderItemReadLock(iInstance, iItem, iHandle, iDeleting, iMessage, fRetry, [&] {
    // Each event is handled as if it had come alone: one that raises does not hold up those behind
    // it, and its exception goes on to the dispatcher once the queue is empty.
    std::exception_ptr failure;
    while (!fWaiting.empty()) {
      const TRef<IBaseMessage> event = std::move(fWaiting.front());
      fWaiting.pop_front();
      try {
        iHandler(event);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  });
}

struct TBaseAudioSource::TStartedItem {
  TPlaylistItemType Type = pitUnknown;
  TPlaylistItemOptions Options;
};

TBaseAudioSource::TBaseAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
    : TUpdateObject(iInstance), fItem(iItem) {
  if (fItem) fItemID = fItem->GetObjectID();
}

TBaseAudioSource::~TBaseAudioSource() = default;

void TBaseAudioSource::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  fCueData = CreateCueData();
  fCueData->SetSharedLock(fMutex);
  fMessageQueue->BeginObserve(fCueData.Get());
  fMessageQueue->BeginObserve(fItem.Get());
  // The item's action lists are made now, while the source holds nothing: made on first use, under
  // the source's lock, they would take the item's lock after the source's.
  if (fItem) {
    fItem->GetStartActions();
    fItem->GetStopActions();
  }
}

void TBaseAudioSource::BeforeDestruction() {
  if (fMessageQueue) {
    fMessageQueue->EndObserve(fCueData.Get());
    fMessageQueue->EndObserve(fItem.Get());
  }
  TUpdateObject::BeforeDestruction();
}

TRef<ICueData> TBaseAudioSource::CreateCueData() { return TRef<ICueData>(MakeRef<TCueData>(fInstance).Get()); }

void TBaseAudioSource::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

TRef<IPlaylistItem> TBaseAudioSource::GetItem() { return GetValue(fItem); }

TRef<ICueData> TBaseAudioSource::GetOwnCueData() { return GetValue(fCueData); }

void TBaseAudioSource::SetTickSource(TTickSource iValue) {
  InUpdate(*this, [&] { fTickSource = std::move(iValue); });
}

uint64_t TBaseAudioSource::Tick() const { return fTickSource ? fTickSource() : TickCount64(); }

void TBaseAudioSource::SetOptions(const TAudioSourceOptions& iValue) {
  InUpdate(*this, [&] {
    if (!(fOptions == iValue)) DoSetOptions(iValue);
  });
}

void TBaseAudioSource::DoSetOptions(const TAudioSourceOptions& iValue) { fOptions = iValue; }

void TBaseAudioSource::SetLevel(float& ioField, float iValue, void (TBaseAudioSource::*iHook)(float)) {
  InUpdate(*this, [&] {
    if (ioField == iValue) return;
    ioField = iValue;
    (this->*iHook)(iValue);
  });
}

void TBaseAudioSource::SetAmplification(float iValue) {
  SetLevel(fAmplification, iValue, &TBaseAudioSource::DoSetAmplification);
}

void TBaseAudioSource::SetVolume(float iValue) { SetLevel(fVolume, iValue, &TBaseAudioSource::DoSetVolume); }

void TBaseAudioSource::SetTempo(float iValue) { SetLevel(fTempo, iValue, &TBaseAudioSource::DoSetTempo); }

void TBaseAudioSource::SetPitch(float iValue) { SetLevel(fPitch, iValue, &TBaseAudioSource::DoSetPitch); }

void TBaseAudioSource::SetVolumeEnvelope(const TRef<IEnvelope>& iValue) {
  // The envelope's lock (its item's, or a copy's of the model) comes before the source's.
  std::optional<TReadLock> read;
  if (iValue) read.emplace(*iValue);
  InUpdate(*this, [&] { DoSetVolumeEnvelope(iValue); });
}

void TBaseAudioSource::SetCueData(const TRef<ICueData>& iValue) {
  // The cue data's lock (an item's, or a copy's of the model) comes before the source's: the
  // markers' positions are read here, and the own list takes the markers in the same order.
  // A track marker's texts are copied with them, for its log entry.
  std::optional<TReadLock> read;
  std::vector<TTimeValue> positions;
  std::vector<TTrackMarkerTexts> texts;
  if (iValue) {
    read.emplace(*iValue);
    for (int i = 0; i < iValue->GetCount(); ++i) {
      TRef<ICueDataItem> marker = iValue->GetItem(i);
      positions.push_back(marker ? marker->GetPosition() : -1);
      TTrackMarkerTexts& copy = texts.emplace_back();
      if (TRef<ITrackCueDataItem> track = Supports<ITrackCueDataItem>(marker)) {
        copy.Track = true;
        copy.Filename = track->GetFilename();
        copy.Title = track->GetTitle();
        copy.Artist = track->GetArtist();
        copy.DatabaseID = track->GetDatabaseID();
      }
    }
  }
  InUpdate(*this, [&] {
    fMarkerPositions = std::move(positions);
    fMarkerTexts = std::move(texts);
    MarkerPositionsTaken();
    if (iValue)
      fCueData->Sync(iValue, false);
    else
      fCueData->Clear();
  });
}

TTimeValue TBaseAudioSource::MarkerPosition(int iIndex) const {
  return iIndex >= 0 && size_t(iIndex) < fMarkerPositions.size() ? fMarkerPositions[size_t(iIndex)] : -1;
}

TTimeValue TBaseAudioSource::GetDuration() {
  return InRead(*this, [&] { return DoGetDuration(); });
}

TTimeValue TBaseAudioSource::GetPosition() {
  return InRead(*this, [&] { return DoGetPosition(); });
}

void TBaseAudioSource::SetPosition(TTimeValue iValue) {
  InUpdate(*this, [&] { DoSetPosition(iValue); });
}

std::string TBaseAudioSource::GetDynamicTitle() {
  return InRead(*this, [&] { return DoGetDynamicTitle(); });
}

void TBaseAudioSource::Reset(bool iHookMode) {
  // The item's lock first: the reset reads its cue points.
  std::optional<TReadLock> item;
  if (fItem) item.emplace(*fItem);
  InUpdate(*this, [&] { DoReset(iHookMode); });
}

void TBaseAudioSource::DoReset(bool iHookMode) {
  if (!fItem || !fItem->IsCueable()) return;
  DoSetPosition(fItem->GetCuePosition(iHookMode ? ptHookIn : ptCueIn));
}

TTimeValue TBaseAudioSource::DoGetDuration() { throw EMessage(Tr("Source is not cueable")); }
TTimeValue TBaseAudioSource::DoGetPosition() { throw EMessage(Tr("Source is not cueable")); }
void TBaseAudioSource::DoSetPosition(TTimeValue) { throw EMessage(Tr("Source is not cueable")); }
std::string TBaseAudioSource::DoGetDynamicTitle() { throw EMessage(Tr("Source does not support dynamic titles.")); }

bool TBaseAudioSource::CanChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) {
  return false;
}

void TBaseAudioSource::ChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) {
  throw EMessage(Tr("ChangeDevice: not supported"));
}

void TBaseAudioSource::FadeOut(TTimeValue iDuration) {
  InUpdate(*this, [&] {
    if (fIsPlaying) DoFadeOut(iDuration);
  });
}

bool TBaseAudioSource::LogsPlayback() {
  return fOptions.Contains(asoLogging) && fItem && !fItem->GetOptions().Contains(pioNoLogging);
}

namespace {
TRef<ILogger> LoggerOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetLogger() : nullptr;
}
}  // namespace

void TBaseAudioSource::InUpdateAfterItem(const std::function<void()>& iWork) {
  BeginRead();
  const bool readsItem = fItem && (fOptions.Contains(asoLogging) || fOptions.Contains(asoWorkActionLists));
  EndRead();
  if (!readsItem) {
    InUpdate(*this, iWork);
    return;
  }
  fItem->BeginRead();
  try {
    InUpdate(*this, iWork);
  } catch (...) {
    fItem->EndRead();
    throw;
  }
  fItem->EndRead();
}

void TBaseAudioSource::Start() {
  InUpdateAfterItem([&] {
    if (fIsPlaying) return;
    fPlaybackUniqueID = CreateGUIDString();
    if (fItem && fOptions.Contains(asoLogging)) {
      if (!fStartedItem) fStartedItem = std::make_unique<TStartedItem>();
      fStartedItem->Type = fItem->GetItemType();
      fStartedItem->Options = fItem->GetOptions();
    }
    fPlaybackStart = PositionOrNone([this] { return SoundingSince(); });
    fPlaybackEnd = -1;
    if (fOptions.Contains(asoLogging))
      if (TRef<INotifyItemStarted> notify = Supports<INotifyItemStarted>(fItem))
        notify->ItemStarted(TRef<IAudioSource>(this));
    DoStart();
    fIsPlaying = true;
    fStartTime = Tick();
    if (LogsPlayback())
      if (TRef<ILogger> logger = LoggerOf(fInstance)) logger->StartLog(fItem, fRegion, fPlaybackUniqueID);
    RunActions(true);
  });
}

void TBaseAudioSource::Pause() { StopPlayback(true); }

void TBaseAudioSource::Stop() { StopPlayback(false); }

void TBaseAudioSource::StopPlayback(bool iPause) {
  InUpdateAfterItem([&] {
    if (!fIsPlaying) return;
    fIsPlaying = false;
    NotePlaybackEnd();
    if (iPause)
      DoPause();
    else
      DoStop();
    FinishPlayback();
  });
}

TTimeValue TBaseAudioSource::PositionOrNone(const std::function<TTimeValue()>& iRead) {
  if (!IsCueable()) return -1;
  try {
    return iRead();
  } catch (const std::exception&) {
    return -1;  // a source that is cueable only through the sources it drives
  }
}

void TBaseAudioSource::NotePlaybackEnd() {
  fPlaybackEnd = PositionOrNone([this] { return DoGetPosition(); });
}

void TBaseAudioSource::FinishPlayback() {
  CloseTrackMarkerEntry();
  if (LogsPlayback())
    if (TRef<ILogger> logger = LoggerOf(fInstance))
      logger->StopLog(fItem, fRegion, fPlaybackUniqueID, static_cast<double>(Tick() - fStartTime) / 1000.0);
  RunActions(false);
}

void TBaseAudioSource::RunActions(bool iStart) {
  if (!fOptions.Contains(asoWorkActionLists) || !fItem) return;
  TRef<IActionList> actions = iStart ? fItem->GetStartActions() : fItem->GetStopActions();
  const std::string owner = Format(iStart ? Tr("The start actions of \"%s\"") : Tr("The stop actions of \"%s\""),
                                   fItem->GetTitle().c_str());
  if (actions && ActionListMayRun(fInstance, actions, owner)) actions->ExecuteAsync(0, 0);
}

void TBaseAudioSource::DoEOF() {
  try {
    if (fIsPlaying) {
      fIsPlaying = false;
      NotePlaybackEnd();
      DoStop();
      FinishPlayback();
    }
  } catch (...) {
    QueueNotification("AUDIOSOURCE_EOF");
    throw;
  }
  QueueNotification("AUDIOSOURCE_EOF");
}

void TBaseAudioSource::DoEndOfFade() {
  try {
    if (fIsPlaying) {
      fIsPlaying = false;
      NotePlaybackEnd();
      DoStop();
      FinishPlayback();
    }
  } catch (...) {
    QueueNotification("AUDIOSOURCE_ENDOFFADE");
    throw;
  }
  QueueNotification("AUDIOSOURCE_ENDOFFADE");
}

void TBaseAudioSource::QueueNotification(const std::string& iMessageType, TVariantArray iData) {
  fPendingMessages.push_back(NewMessage(iMessageType, fObjectID, std::move(iData)));
}

void TBaseAudioSource::NotifyChange() {
  TUpdateObject::NotifyChange();
  while (!fPendingMessages.empty()) {
    TRef<IBaseMessage> message = std::move(fPendingMessages.front());
    fPendingMessages.pop_front();
    PostToObservers(message);
  }
}

void TBaseAudioSource::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::DoProcessMessage(iMessage);
  if (!fItem || iMessage->GetSender() != fItemID) return;
  ApplyUnderItemReadLock(fInstance, *fItem, GetMessageHandle(), Deleting(), iMessage, fItemChangeRetry,
                         [this] { ItemChanged(); });
}

void TBaseAudioSource::DeliverOwnEvent(const TRef<IBaseMessage>& iMessage) {
  if (!fItem) {
    OwnEvent(iMessage);
    return;
  }
  fOwnEvents.Deliver(fInstance, *fItem, GetMessageHandle(), Deleting(), iMessage,
                     [this](const TRef<IBaseMessage>& iEvent) { OwnEvent(iEvent); });
}

void TBaseAudioSource::CueDataItemReached(const TRef<ICueDataItem>& iItem) {
  if (Deleting() || !iItem) return;
  if (Supports<IEOFWarningCueDataItem>(iItem)) {
    QueueNotification("AUDIOSOURCE_CUEDATA_EOFWARNING");
    return;
  }
  // The marker and the item are read from the copies taken with the cue data and at the start: the
  // caller may hold the source's lock alone (the silence source's clock), and theirs come first.
  const int index = fCueData->IndexOf(TRef<IInterface>(iItem));
  if (index < 0 || size_t(index) >= fMarkerTexts.size() || !fMarkerTexts[size_t(index)].Track) return;
  if (fOptions.Contains(asoLogging) && fItem && fStartedItem && !fStartedItem->Options.Contains(pioNoLogging)) {
    CloseTrackMarkerEntry();
    StartTrackMarkerEntry(fMarkerTexts[size_t(index)]);
  }
}

void TBaseAudioSource::StartTrackMarkerEntry(const TTrackMarkerTexts& iTexts) {
  TTrackItemCreator creator = TrackItemCreator();
  if (!creator) {
    SystemLog(lcWarning, Tr("Track marker not logged: file items are not available"));
    return;
  }
  TRef<IFilePlaylistItem> item;
  {
    // The log entry's item is new and filled here under the source's lock; no other thread reaches
    // it before the logger is given it.
    TLockOrderPrivateBuild building;
    item = creator(fInstance, iTexts.Filename);
    if (!item) return;
    item->SetTitle(iTexts.Title);
    item->SetArtist(iTexts.Artist);
    item->SetDatabaseID(iTexts.DatabaseID);
    item->SetItemType(fStartedItem->Type);
    item->SetOptions(fStartedItem->Options);
  }
  fCurrentTrackMarkerItem = item;
  fCurrentTrackMarkerItemStartTS = Tick();
  fCurrentTrackMarkerItemPlaybackUniqueID = CreateGUIDString();
  if (TRef<ILogger> logger = LoggerOf(fInstance))
    logger->StartLog(item, fRegion, fCurrentTrackMarkerItemPlaybackUniqueID);
}

void TBaseAudioSource::CloseTrackMarkerEntry() {
  if (!fCurrentTrackMarkerItem) return;
  TRef<IFilePlaylistItem> item = std::move(fCurrentTrackMarkerItem);
  fCurrentTrackMarkerItem = nullptr;
  if (TRef<ILogger> logger = LoggerOf(fInstance))
    logger->StopLog(item, fRegion, fCurrentTrackMarkerItemPlaybackUniqueID,
                    static_cast<double>(Tick() - fCurrentTrackMarkerItemStartTS) / 1000.0);
}

}  // namespace tarvok
