// Aggregated and container items: building one source from laid-out content, the container's inner
// playlist, following its duration and start next, its error check and its creator.
#include "playlist/container_item.h"

#include <algorithm>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/lock_order.h"
#include "classes/message_queue.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/silence_source.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// An instance that is no full one (tools, tests) has no global options.
bool HasOption(const TRef<IInstanceData>& iInstance, TGlobalOption iOption) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance && (instance->GetOptions() & Bit(iOption)) != 0;
}

// How many containers the current thread is loading one inside the other. A stored form nests
// its containers as deeply as its text says; each level costs stack, so a damaged or crafted file
// must end in an error before the stack does.
thread_local int tContainerLoadDepth = 0;

class TContainerLoadLevel {
 public:
  explicit TContainerLoadLevel(int iLimit) {
    if (tContainerLoadDepth >= iLimit)
      throw EMessage(Format("Containers nested too deeply (more than %d levels)", iLimit));
    ++tContainerLoadDepth;
  }
  ~TContainerLoadLevel() { --tContainerLoadDepth; }
  TContainerLoadLevel(const TContainerLoadLevel&) = delete;
  TContainerLoadLevel& operator=(const TContainerLoadLevel&) = delete;
};

TSetOfByte OnlyRegion(int iRegion) {
  TSetOfByte set;
  set.set(iRegion);
  return set;
}

}  // namespace

// ---- aggregated items ------------------------------------------------------------------------------

TRef<IAudioSource> TAggregatedPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                        const TRef<IPlaybackDeviceList>& iRegionDevices) {
  TReadLock lock(*this);
  // The content lists and the sources are made here under the item's lock, and no other thread
  // reaches them before they are returned.
  TLockOrderPrivateBuild building;
  TRef<IMultiPlaylist> content = CreateContentMultiPlaylist();
  // Built a second time and held until the end, as the measuring build is dropped at once.
  std::vector<TRef<IAudioSource>> held;
  for (int i = 0; i < content->GetCount(); ++i) {
    TRef<IPlaylistItem> item = content->GetItem(i);
    TRef<IAudioSource> measured = item->BuildSource(iDevice, iRegionDevices);
    // Streams and live inputs have no duration to take over.
    if (measured && measured->IsCueable()) item->SetDuration(measured->GetDuration());
    measured = nullptr;
    held.push_back(item->BuildSource(iDevice, iRegionDevices));
  }

  content = CreateContentMultiPlaylist();
  if (content->GetCount() == 0) throw EMessage(Tr("Container is empty."));
  // The content needs a device of its own, as a silence item does.
  if (!iDevice) throw EMessage(Tr("No playback device to build the container on"));
  TRef<IPlaylistItem> self(this);

  if (iDevice->GetCapabilities().Contains(pdcMultiRegion))
    return TRef<IAudioSource>(iDevice->BuildMultiRegionSource(self, content, false).Get());

  const TSetOfByte regions = content->GetRegions();
  const bool failsafe = HasOption(fInstance, goFailsafeContainers);
  const int regionDevices = std::min(iRegionDevices ? iRegionDevices->GetCount() : 0, 255);
  std::vector<TRef<IAudioSource>> sources;
  for (int r = 0; r <= regionDevices; ++r) {
    if (!regions.test(r)) continue;
    TRef<IPlaybackDevice> device = r == 0 ? iDevice : iRegionDevices->GetItem(r - 1);
    if (!device) throw EMessage(Format(Tr("No playback device for region %d"), r));
    TRef<IAudioSource> source(device->BuildMultiSource(self, content, OnlyRegion(r), failsafe).Get());
    if (!source) throw EMessage(Format(Tr("The device built no source for region %d"), r));
    source->SetRegion(static_cast<uint8_t>(r));
    sources.push_back(source);
  }
  if (sources.size() == 1) return sources.front();
  return TRef<IAudioSource>(
      MakeRef<TSlaveAudioSource>(fInstance, std::move(sources), content->GetDuration(), self).Get());
}

// ---- the container's playlist ----------------------------------------------------------------------

void TContainerPlaylist::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                      int iIndex) {
  TOnlyCueablePlaylist::BeforeInsert(iItem, iMetadata, iIndex);
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iItem);
  if (!fContainer || !item) return;
  bool holdsContainer = false;
  ForEachNestedItem(item, [&](const TRef<IPlaylistItem>& iNested) {
    if (iNested.Get() == fContainer) holdsContainer = true;
  });
  if (holdsContainer)
    throw EMessage(
        Format("The item '%s' holds this container and cannot be added to its content.", item->GetSummary().c_str()));
}

// ---- container items -------------------------------------------------------------------------------

void TContainerPlaylistItem::DeclareFields(TFieldDeclarations<TContainerPlaylistItem>& f) {
  using T = TContainerPlaylistItem;
  f.Object("Playlist", &T::fPlaylist).OmitIfEmpty().Filter(pidContainerContent).Change(cdPIContent);
  f.TimeValue("InnerFadeDuration", &T::fInnerFadeDuration, 2.0);
}

TContainerPlaylistItem::TContainerPlaylistItem(const TRef<IInstanceData>& iInstance)
    : TContainerPlaylistItem(iInstance, MakeRef<TContainerPlaylist>(iInstance)) {}

TContainerPlaylistItem::TContainerPlaylistItem(const TRef<IInstanceData>& iInstance,
                                               TRef<TContainerPlaylist> iPlaylist)
    : TAggregatedPlaylistItem(iInstance), fPlaylist(std::move(iPlaylist)) {
  fPlaylist->SetSharedLock(fMutex);
  fPlaylist->SetContainer(this);
}

void TContainerPlaylistItem::AfterConstruction() {
  TAggregatedPlaylistItem::AfterConstruction();
  fTitle = Tr("Container");
  fItemType = pitContainer;
  if (TMessageQueue* queue = EnsureMessageQueue()) queue->BeginObserve(fPlaylist.Get());
}

void TContainerPlaylistItem::BeforeDestruction() {
  if (fMessageQueue) fMessageQueue->EndObserve(fPlaylist.Get());
  BeginRead();
  fPlaylist->SetContainer(nullptr);
  EndRead();
  TAggregatedPlaylistItem::BeforeDestruction();
}

TRef<IPlaylist> TContainerPlaylistItem::GetPlaylist() {
  TReadLock lock(*this);
  return TRef<IPlaylist>(fPlaylist.Get());
}

TSetOfByte TContainerPlaylistItem::GetRegions(uint8_t iDefault) {
  TReadLock lock(*this);
  return fPlaylist->GetRegions(iDefault);
}

TRef<IMultiPlaylist> TContainerPlaylistItem::CreateContentMultiPlaylist() {
  TRef<IMultiPlaylist> content = CreateMultiPlaylist(fInstance);
  content->AddPlaylist(TRef<IPlaylist>(fPlaylist.Get()), 0, true, 0, 0, 0);
  return content;
}

void TContainerPlaylistItem::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TAggregatedPlaylistItem::DoProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if ((type == "PLAYLIST_CHANGE" || type == "PLAYLIST_ITEMCHANGE") && iMessage->GetSender() == fPlaylist->GetObjectID())
    fChanged |= cdPIContent;
}

void TContainerPlaylistItem::IncUpdateState() {
  TAggregatedPlaylistItem::IncUpdateState();
  if ((fChanged & cdPIContent) == 0) return;
  // The setters open nested updates; inside the closing one they only add their bits to fChanged.
  const TTimeValue duration = fPlaylist->GetDuration();
  const TTimeValue effective = fPlaylist->GetEffectiveDuration();
  SetDuration(duration);
  SetCuePosition(ptStartNext, effective != duration ? effective : 0);
}

std::string TContainerPlaylistItem::DoErrorCheck() {
  TListReadLock lock(fPlaylist.Get());
  std::vector<std::string> messages;
  for (int i = 0; i < fPlaylist->GetCount(); ++i) {
    TRef<IPlaylistItem> item = fPlaylist->GetItem(i);
    const std::string error = item->ErrorCheck();
    if (!error.empty()) messages.push_back(Format("%s: %s", item->GetSummary().c_str(), error.c_str()));
  }
  std::string result;
  for (const std::string& message : messages) result += (result.empty() ? "" : ", ") + message;
  return result;
}

void TContainerPlaylistItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TContainerLoadLevel level(kMaxLoadNesting);
  TAggregatedPlaylistItem::DoLoadFromXML(iXML);
}

void TContainerPlaylistItem::DoLoad(const TRef<IPersistentObject>& iSource) {
  TContainerLoadLevel level(kMaxLoadNesting);
  TAggregatedPlaylistItem::DoLoad(iSource);
}

void TContainerPlaylistItem::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TAggregatedPlaylistItem::DoSetSharedLock(iValue);
  if (fPlaylist) fPlaylist->SetSharedLock(iValue);
}

TRef<IContainerPlaylistItem> CreateContainerPlaylistItem(const TRef<IInstanceData>& iInstance) {
  TRef<TContainerPlaylistItem> item = MakeRef<TContainerPlaylistItem>(iInstance);
  return TRef<IContainerPlaylistItem>(item.Get());
}

// ---- containers from playlists and walks through nested containers -----------------------------

TRef<IContainerPlaylistItem> CreateContainerFromPlaylist(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylist>& iPlaylist, bool iCopy) {
  // The container is new and reaches no other thread before it is returned: its list's lock takes
  // its place in the lock order then, not while the copy holds the source's items (when an entry is
  // busy, the copy waits for it with the container's list held).
  TLockOrderPrivateBuild building;
  TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(iInstance);
  container->SetTitle(Tr("Container"));
  if (iCopy)
    container->GetPlaylist()->Copy(iPlaylist);
  else
    container->GetPlaylist()->Assign(TRef<ISerializable>(iPlaylist.Get()));
  return container;
}

void ForEachNestedItem(const TRef<IPlaylistItem>& iItem, const TPlaylistItemVisitor& iVisitor) {
  if (!iItem) return;
  iVisitor(iItem);
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    ForEachPlaylistItemNested(container->GetPlaylist(), iVisitor);
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    for (int r = 1; r <= 255; ++r)
      if (regions->HasContent(static_cast<uint8_t>(r)))
        ForEachPlaylistItemNested(regions->GetContent(static_cast<uint8_t>(r)), iVisitor);
  }
}

void ForEachPlaylistItemNested(const TRef<IPlaylist>& iPlaylist, const TPlaylistItemVisitor& iVisitor) {
  if (!iPlaylist) return;
  TListReadLock lock(iPlaylist.Get());
  for (int i = 0; i < iPlaylist->GetCount(); ++i) ForEachNestedItem(iPlaylist->GetItem(i), iVisitor);
}

}  // namespace tarvok
