// The playlist item base: construction and release of the owned objects, the setters and their
// change details, the operations of playable and cueable items, the error check and assigning.
#include "playlist/playlist_item.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "classes/configuration.h"
#include "classes/message_queue.h"
#include "classes/shared_lock_object.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/action_list.h"
#include "playlist/audio_source.h"
#include "playlist/cue_data.h"
#include "playlist/envelope.h"
#include "playlist/file_playlist_item.h"
#include "playlist/user_data.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Owns the attribute list, so that the list lives as long as any reference to the adapter, and
// reports the list's changes to the item while it is there. The back reference is guarded by the
// item's own lock, so that no second lock stands between a writer and the item; the adapter reaches it
// through a stand-in that follows the item's switches, since other threads use the adapter meanwhile.
// The list is a member (the base is handed its address before the member is built, and keeps it
// only): one allocation less per item.
class TPlaylistItem::TAttributesAdapter : public TStringsAdapter {
 public:
  TAttributesAdapter(TRef<IMutex> iMutex, TPlaylistItem* iOwner)
      : TStringsAdapter(&fList, std::move(iMutex)), fOwner(iOwner) {
    fLock = MakeRef<TSwitchableMutex>(fMutex);
    fMutex = TRef<IMutex>(fLock.Get());
    fList.OnEndUpdate = [this](TStringListEx&) {
      TRef<IMutex> lock = fMutex;
      lock->Lock();
      try {
        if (fOwner) fOwner->AttributesChanged();
      } catch (...) {
        lock->Unlock();
        throw;
      }
      lock->Unlock();
    };
  }
  TUserDataStringList& List() { return fList; }
  // Called with the old lock held, as the item switches its own.
  void SetMutex(const TRef<IMutex>& iValue) { fLock->SetTarget(iValue); }
  void ReleaseOwner() {
    fMutex->Lock();
    fOwner = nullptr;
    fMutex->Unlock();
  }

 private:
  TUserDataStringList fList;
  TRef<TSwitchableMutex> fLock;
  TPlaylistItem* fOwner;  // not counted; guarded by fMutex
};

void TPlaylistItemIconData::NotifyChange() {
  const bool changed = fChanged != 0;
  TInlineData::NotifyChange();
  if (changed && fOwner) fOwner->IconDataChange();
}

TPlaylistItem::TPlaylistItem(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) {
  fChangeMessage = "PLAYLISTITEM_CHANGE";
  fMessageQueueOnDemand = true;
  TRef<TAttributesAdapter> attributes = MakeRef<TAttributesAdapter>(fMutex, this);
  fAttributes = &attributes->List();
  fAttributesAdapter = TRef<IStrings>(attributes.Get());
}

TPlaylistItem::~TPlaylistItem() = default;

void TPlaylistItem::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  fTitle = GetObjectClassDescription();
}

void TPlaylistItem::BeforeDestruction() {
  InterfaceCast<TAttributesAdapter>(fAttributesAdapter.Get())->ReleaseOwner();
  // No one makes the icon any more (the last reference is gone): most items have none to tell.
  if (TPlaylistItemIconData* icon = fIconData.Peek()) {
    BeginRead();
    icon->ReleaseOwner();
    EndRead();
  }
  if (TEnvelope* envelope = fVolumeEnvelope.Peek(); envelope && fMessageQueue) fMessageQueue->EndObserve(envelope);
  TPersistentListItem::BeforeDestruction();
}

TEnvelope* TPlaylistItem::VolumeEnvelope() {
  // The envelope and the action lists are parts of the item, as its cue data is: made under the item's
  // lock, they share it from then on, so that reading them with the item held takes no other lock.
  return OnDemand(fVolumeEnvelope, [&] {
    TRef<TEnvelope> envelope = MakeRefSharingLock<TEnvelope>(fMutex, fInstance);
    if (TMessageQueue* queue = EnsureMessageQueue()) queue->BeginObserve(envelope.Get());
    return envelope;
  });
}

IActionList* TPlaylistItem::StartActions() {
  return OnDemand(fStartActions, [&] {
    TLockOrderPrivateBuild building;
    return SharingItemLock(CreateActionList(fInstance));
  });
}

IActionList* TPlaylistItem::StopActions() {
  return OnDemand(fStopActions, [&] {
    TLockOrderPrivateBuild building;
    return SharingItemLock(CreateActionList(fInstance));
  });
}

TRef<IActionList> TPlaylistItem::SharingItemLock(TRef<IActionList> iList) {
  if (iList) iList->SetSharedLock(fMutex);
  return iList;
}

TPlaylistItemIconData* TPlaylistItem::IconData() {
  // Made under the item's lock, which it shares from then on.
  return OnDemand(fIconData, [&] { return MakeRef<TPlaylistItemIconData>(fInstance, fMutex, this); });
}

std::string TPlaylistItem::GetClassTypeDescription(const std::string&) { return Tr("Playlist item type"); }

void TPlaylistItem::CreateMessageQueue() { fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this); }

void TPlaylistItem::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() == "ENVELOPE_CHANGE") fChanged |= cdPIVolumeEnvelope;
  TPersistentListItem::DoProcessMessage(iMessage);
}

void TPlaylistItem::AttributesChanged() {
  if (Deleting()) return;
  BeginUpdate();
  fChanged |= cdPIItemData;
  EndUpdate();
}

void TPlaylistItem::IconDataChange() {
  if (Deleting()) return;
  BeginUpdate();
  fChanged |= cdPIIcon;
  EndUpdate();
}

void TPlaylistItem::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TPersistentListItem::DoSetSharedLock(iValue);
  if (TPlaylistItemIconData* icon = fIconData.Peek()) icon->SetSharedLock(iValue);
  if (TEnvelope* envelope = fVolumeEnvelope.Peek()) envelope->SetSharedLock(iValue);
  if (IActionList* actions = fStartActions.Peek()) actions->SetSharedLock(iValue);
  if (IActionList* actions = fStopActions.Peek()) actions->SetSharedLock(iValue);
  InterfaceCast<TAttributesAdapter>(fAttributesAdapter.Get())->SetMutex(iValue);
}

void TPlaylistItem::SetDuration(TTimeValue iValue) { SetFloatValueDetails(fDuration, iValue, cdPIDuration, 0.001); }

TRef<IStrings> TPlaylistItem::GetAttributes() { return fAttributesAdapter; }

TRef<IEnvelope> TPlaylistItem::GetVolumeEnvelope() { return TRef<IEnvelope>(VolumeEnvelope()); }

TRef<IInlineData> TPlaylistItem::GetIconData() { return TRef<IInlineData>(IconData()); }

int32_t TPlaylistItem::GetTimeout() {
  BeginRead();
  const std::string text = fAttributesAdapter->GetValue("$TIMEOUT");
  EndRead();
  return StrToIntSafe(text, 10);
}

std::string TPlaylistItem::GetSummary() {
  return Format("%s (%s)", GetObjectClassDescription().c_str(), GetTitle().c_str());
}

bool TPlaylistItem::IsFile() { return SupportsInterface<IFilePlaylistItem>(this); }

TRef<IFilePlaylistItem> TPlaylistItem::AsFile() { return Supports<IFilePlaylistItem>(this); }

TRef<IActionList> TPlaylistItem::GetStartActions() { return TRef<IActionList>(StartActions()); }
TRef<IActionList> TPlaylistItem::GetStopActions() { return TRef<IActionList>(StopActions()); }

std::string TPlaylistItem::GetFilteredXML(uint32_t iFilter) {
  BeginRead();
  try {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    document->SetDocumentElement(SaveAsXML(document, iFilter));
    std::string xml = document->GetXML(false);
    EndRead();
    return xml;
  } catch (...) {
    EndRead();
    throw;
  }
}

TRef<IStrings> TPlaylistItem::ConsistencyCheck() {
  BeginRead();
  try {
    TRef<IStrings> problems = DoConsistencyCheck();
    EndRead();
    return problems;
  } catch (...) {
    EndRead();
    throw;
  }
}

TRef<IStrings> TPlaylistItem::DoConsistencyCheck() { return NewStrings(); }

// ---- operations of playable and cueable items ------------------------------------------------------

namespace {

[[noreturn]] void NotPlayable() { throw EMessage(Tr("Item is not playable")); }
[[noreturn]] void NotCueable() { throw EMessage(Tr("Item is not cueable")); }

}  // namespace

TTimeValue TPlaylistItem::GetFadeDuration() { NotPlayable(); }
void TPlaylistItem::SetFadeDuration(TTimeValue) { NotPlayable(); }
float TPlaylistItem::GetAmplification() { NotPlayable(); }
void TPlaylistItem::SetAmplification(float) { NotPlayable(); }
TRef<IAudioSource> TPlaylistItem::BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) {
  NotPlayable();
}

TTimeValue TPlaylistItem::GetCuePosition(TCuePositionType) { NotCueable(); }
void TPlaylistItem::SetCuePosition(TCuePositionType, TTimeValue) { NotCueable(); }
TRef<ICueData> TPlaylistItem::GetCueData() { NotCueable(); }
float TPlaylistItem::GetPitch() { NotCueable(); }
void TPlaylistItem::SetPitch(float) { NotCueable(); }
float TPlaylistItem::GetTempo() { NotCueable(); }
void TPlaylistItem::SetTempo(float) { NotCueable(); }
void TPlaylistItem::SetVolumeEnvelope(const TRef<IEnvelope>&) { NotCueable(); }
TTimeValue TPlaylistItem::GetFadeEnd() { NotCueable(); }
void TPlaylistItem::AutoSearchPosition(TCuePositionType) { throw EMessage(Tr("Item does not support auto cue")); }

// ---- error check -----------------------------------------------------------------------------------

std::string TPlaylistItem::ErrorCheck() {
  // Inside the update, so that a duration taken over from the source is announced at its end.
  BeginUpdate();
  std::string result;
  try {
    if (fOptions.Contains(pioErrorCheckIgnore))
      result.clear();
    else if (fOptions.Contains(pioErrorCheckError))
      result = Tr("Item marked as erroneous in options");
    else
      result = DoErrorCheck();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return result;
}

std::string TPlaylistItem::DoErrorCheck() {
  if (!IsPlayable()) return {};
  try {
    TRef<IPlaybackDevice> device;
    TRef<IPlaybackDeviceList> regionDevices;
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) {
      if (TRef<IAudioDeviceConfig> config = instance->GetDeviceConfig()) {
        regionDevices = config->GetRegionDevices("ErrorCheck");
        device = config->GetPlaybackDevice("ErrorCheck");
      }
    }
    TRef<IAudioSource> source = BuildSource(device, regionDevices);
    if (source && source->IsCueable() && !fOptions.Contains(pioDontUpdateDuration))
      SetFloatValueDetails(fDuration, source->GetDuration(), AllPlaylistItemChangedDetails, 0.001);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// ---- assigning -------------------------------------------------------------------------------------

void TPlaylistItem::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TRef<IPlaylistItem> source = Supports<IPlaylistItem>(&iSource);
  if (!source)
    throw EIntfCastError(Format("Invalid class typecast: %s is no playlist item", iSource.ClassName().c_str()));
  TPersistentListItem::DoAssign(iSource, iCopy);
  fFixTime = source->GetFixTime();
  // An item without an icon of its own is not given one to copy from.
  auto* item = InterfaceCast<TPlaylistItem>(&iSource);
  TRef<IInlineData> icon = item ? TRef<IInlineData>(item->fIconData.Peek()) : source->GetIconData();
  if (icon && icon->HasData())
    IconData()->Assign(icon);
  else if (TPlaylistItemIconData* own = fIconData.Peek())
    own->Clear();
}

}  // namespace tarvok
