// The region container item: its content lists, duration and start next following them, the laid-out
// content with the auto-fill methods, the error check, the stored forms and copying.
#include "playlist/region_container_item.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "classes/message_queue.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/item_creation.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// A gap this small is no gap.
constexpr double kGapTolerance = 1e-12;

// The "Region" attribute as a number; 0 when missing or not a number.
int64_t RegionAttribute(const TRef<ISXMLNode>& iNode) {
  const std::string text = iNode->GetAttribute("Region");
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12a" gives 0, and so does " 5", because from_chars skips
  // no white space. A value too large for 64 bits gives 0 as well, while "-3" comes through as -3
  // and is left to the caller to reject.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Null in, null out, so DoAssign can copy a missing filler without a test of its own.
TRef<IPlaylistItem> CloneItem(const TRef<IPlaylistItem>& iItem) {
  return iItem ? Supports<IPlaylistItem>(iItem->Clone()) : nullptr;
}

// The configured regions, without "Common" (region 0).
int ConfiguredRegions(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IStrings> names = instance ? instance->GetRegions() : nullptr;
  // Four names, "Common" included, give 3. Without an instance or a name list the result is 0, and
  // the layout then reaches only as far as the highest region that has a list.
  return names ? std::max(0, names->GetCount() - 1) : 0;
}

}  // namespace

void TRegionContainerPlaylistItem::DeclareFields(TFieldDeclarations<TRegionContainerPlaylistItem>& f) {
  f.Enum("AutoFill", &TRegionContainerPlaylistItem::fAutoFillMethod, afmSilence).Change(cdAutoFill);
}

void TRegionContainerPlaylistItem::AfterConstruction() {
  TAggregatedPlaylistItem::AfterConstruction();
  fTitle = Tr("Region Container");
}

void TRegionContainerPlaylistItem::BeforeDestruction() {
  BeginRead();
  // GetContent hands out references, so a list can outlive this item. Ending the observation and
  // clearing the way back to the container keeps such a list from reaching an item that is gone.
  for (TRef<TRegionContentPlaylist>& list : fContent) {
    if (!list) continue;
    if (fMessageQueue) fMessageQueue->EndObserve(list.Get());
    list->SetContainer(nullptr);
  }
  EndRead();
  TAggregatedPlaylistItem::BeforeDestruction();
}

// Region 0 is "Common" and takes no content here, which is why the loops over regions start at 1.
// For callers that pass a uint8_t, 0 is the one value that can fail.
void TRegionContainerPlaylistItem::CheckRegion(int iRegion) {
  if (iRegion < 1 || iRegion > 255) throw ERangeError(Format(Tr("Region %d out of range (1 to 255)"), iRegion));
}

// Creates the list at first use and ties it to this item: the same mutex, the way back to the
// container, and the observation that brings its changes to DoProcessMessage. The index is not
// checked here, so callers have to pass 1 to 255.
TRef<TRegionContentPlaylist> TRegionContainerPlaylistItem::ContentOf(int iRegion) {
  TRef<TRegionContentPlaylist>& list = fContent[size_t(iRegion)];
  if (!list) {
    list = MakeRef<TRegionContentPlaylist>(fInstance);
    list->SetSharedLock(fMutex);
    list->SetContainer(this);
    if (TMessageQueue* queue = EnsureMessageQueue()) queue->BeginObserve(list.Get());
  }
  return list;
}

void TRegionContainerPlaylistItem::ClearRegion(int iRegion) {
  // The local reference keeps the list alive until it is detached, although its slot is already
  // empty.
  TRef<TRegionContentPlaylist> list = std::move(fContent[size_t(iRegion)]);
  fContent[size_t(iRegion)] = nullptr;
  if (!list) return;
  if (fMessageQueue) fMessageQueue->EndObserve(list.Get());
  list->SetContainer(nullptr);
  // Setting all bits includes cdRegionContent, so IncUpdateState works out the duration again
  // without this region.
  fChanged = 0xFFFFFFFF;
}

// Both loaders call this before they read, so a region missing from the stored form ends up
// without content instead of keeping what it had.
void TRegionContainerPlaylistItem::ClearAll() {
  for (int r = 1; r <= 255; ++r) ClearRegion(r);
  fFiller = nullptr;
  fFillerEntryID.clear();
}

bool TRegionContainerPlaylistItem::HasContent(uint8_t iRegion) {
  CheckRegion(iRegion);
  TReadLock lock(*this);
  return Filled(iRegion);
}

TRef<IPlaylist> TRegionContainerPlaylistItem::GetContent(uint8_t iRegion) {
  CheckRegion(iRegion);
  TRef<IPlaylist> list;
  // Asking for a list may create it, so this runs as an update and not under a read lock as
  // HasContent does.
  InUpdate(*this, [&] { list = TRef<IPlaylist>(ContentOf(iRegion).Get()); });
  return list;
}

void TRegionContainerPlaylistItem::SetAutoFillMethod(TAutoFillMethod iValue) {
  InUpdate(*this, [&] {
    if (fAutoFillMethod == iValue) return;
    fAutoFillMethod = iValue;
    fChanged |= cdAutoFill;
  });
}

void TRegionContainerPlaylistItem::SetFiller(const TRef<IPlaylistItem>& iValue) {
  InUpdate(*this, [&] {
    // Compares the reference, not the content: an equal but separate item counts as a new filler
    // and gets a new entry ID. The item itself is kept, not a clone, so later changes to it show
    // up in the layout.
    if (fFiller.Get() == iValue.Get()) return;
    fFiller = iValue;
    fFillerEntryID = iValue ? CreateGUIDString() : std::string();
    fChanged |= cdAutoFill;
  });
}

// The argument is ignored. Each filled list is asked with its own region number, and the answers
// are united.
TSetOfByte TRegionContainerPlaylistItem::GetRegions(uint8_t) {
  TReadLock lock(*this);
  TSetOfByte regions;
  for (int r = 1; r <= 255; ++r)
    if (Filled(r)) regions |= fContent[size_t(r)]->GetRegions(uint8_t(r));
  return regions;
}

void TRegionContainerPlaylistItem::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TAggregatedPlaylistItem::DoProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type != "PLAYLIST_CHANGE" && type != "PLAYLIST_ITEMCHANGE") return;
  // A message counts only when its sender is one of this item's own lists. The bit set here is
  // what makes IncUpdateState measure the lists again.
  for (const TRef<TRegionContentPlaylist>& list : fContent) {
    if (list && iMessage->GetSender() == list->GetObjectID()) {
      fChanged |= cdRegionContent;
      return;
    }
  }
}

void TRegionContainerPlaylistItem::IncUpdateState() {
  TAggregatedPlaylistItem::IncUpdateState();
  if ((fChanged & cdRegionContent) == 0) return;
  // The two maxima are taken separately and may come from different regions: lists of 100 s
  // (effective 90) and 95 s (effective 93) give a duration of 100 and a start next of 93. With no
  // filled region both become 0.
  TTimeValue duration = 0, effective = 0;
  for (int r = 1; r <= 255; ++r) {
    if (!Filled(r)) continue;
    duration = std::max(duration, fContent[size_t(r)]->GetDuration());
    effective = std::max(effective, fContent[size_t(r)]->GetEffectiveDuration());
  }
  // The setters open nested updates; inside the closing one they only add their bits to fChanged.
  SetDuration(duration);
  SetCuePosition(ptStartNext, effective);
}

std::string TRegionContainerPlaylistItem::DoErrorCheck() {
  TReadLock lock(*this);
  std::string result;
  for (int r = 1; r <= 255; ++r) {
    const TRef<TRegionContentPlaylist>& list = fContent[size_t(r)];
    if (!list) continue;
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IPlaylistItem> item = list->GetItem(i);
      const std::string error = item->ErrorCheck();
      // Two faulty items give "A: first error, B: second error"; an empty result means that no
      // item reported anything.
      if (!error.empty()) result += (result.empty() ? "" : ", ") + Format("%s: %s", item->GetSummary().c_str(), error.c_str());
    }
  }
  return result;
}

void TRegionContainerPlaylistItem::DoSetSharedLock(const TRef<IMutex>& iValue) {
  // The lists must stay on the same mutex as the container. Lists created later take it from
  // fMutex in ContentOf.
  TAggregatedPlaylistItem::DoSetSharedLock(iValue);
  for (const TRef<TRegionContentPlaylist>& list : fContent)
    if (list) list->SetSharedLock(iValue);
}

// Builds a separate playlist for each region and fills it up to the longest effective duration
// among the content lists. The content lists themselves stay as they are: fillers go only into the
// new playlists, and silence is passed along as a number.
TRef<IMultiPlaylist> TRegionContainerPlaylistItem::CreateContentMultiPlaylist() {
  TReadLock lock(*this);
  // The lists laid out here and the fillers are new, made under the item's lock, and reach no other
  // thread before they are returned.
  TLockOrderPrivateBuild building;
  const bool fills = fAutoFillMethod == afmFillerFadeOut || fAutoFillMethod == afmFillerFadeIn;
  TTimeValue fillerLength = 0;
  // Tested before anything is laid out, so a filler method without a usable filler raises even
  // when no region has a gap.
  if (fills) {
    if (!fFiller) throw EMessage(Tr("Filler item is not set."));
    if (!fFiller->IsCueable()) throw EMessage(Tr("Invalid filler item (not a file)."));
    fillerLength = fFiller->GetEffectivePlaybackDuration();
  }
  int regions = ConfiguredRegions(fInstance);
  if (regions > 255) throw ERangeError(Format(Tr("Too many regions configured (%d, at most 255)"), regions));
  TTimeValue longest = 0, longestEffective = 0;
  for (int r = 1; r <= 255; ++r) {
    const TRef<TRegionContentPlaylist>& list = fContent[size_t(r)];
    if (!list) continue;
    longest = std::max(longest, list->GetDuration());
    longestEffective = std::max(longestEffective, list->GetEffectiveDuration());
    // Content beyond the configured regions is still laid out: with 3 configured and a list in
    // region 5, five playlists are made, and a region without a list gets one too.
    regions = std::max(regions, r);
  }

  TRef<IMultiPlaylist> result = CreateMultiPlaylist(fInstance);
  for (int r = 1; r <= regions; ++r) {
    // Shares the items without owning them: their lock and owner stay the content list's.
    TRef<TPlaylist> laid = MakeRef<TPlaylist>(fInstance, false);
    if (const TRef<TRegionContentPlaylist>& list = fContent[size_t(r)])
      laid->Assign(TRef<ISerializable>(static_cast<ISerializable*>(list.Get())));

    // A filler without length would never close the gap, and the count below would run into its
    // limit.
    if (fills && fillerLength > 0) {
      const TTimeValue start = laid->GetEffectiveDuration();
      int whole = 0;
      // Counts the whole fillers that end before the target. With start 10, target 40 and a filler
      // of 12, the ends 22 and 34 fit and 46 does not, so whole is 2 and 6 s remain. The
      // comparison is strict: at target 34 only one fits, and the last 12 s are left for the
      // filler that gets the fade.
      while (start + (whole + 1) * fillerLength < longestEffective) {
        if (++whole > kMaxFillers)
          throw EMessage(Format(Tr("Region %d would need more than %d fillers: the filler is too short"), r,
                                kMaxFillers));
      }
      // One update around all insertions lets the playlist plan its times once; the gap below is
      // then measured with these fillers included.
      InUpdate(*laid, [&] {
        for (int k = 0; k < whole; ++k) laid->Add(TRef<IInterface>(CloneItem(fFiller).Get()));
      });
    }

    const TTimeValue gap = longestEffective - laid->GetEffectiveDuration();
    TTimeValue extra = 0;
    if (std::fabs(gap) > kGapTolerance) {
      switch (fAutoFillMethod) {
        case afmNone:
          break;
        case afmSilence:
          // Spreads the missing time over the spaces between the items, one fewer than the items:
          // longest 100, laid out 70 and 4 items give 30 / 3 = 10 s each. A list with fewer than
          // two items has no such space and gets 0. This uses the plain durations, while the gap
          // test uses the effective ones.
          if (laid->GetCount() > 1) extra = (longest - laid->GetDuration()) / (laid->GetCount() - 1);
          break;
        case afmFillerFadeOut: {
          TRef<IPlaylistItem> filler = CloneItem(fFiller);
          // The fade-out starts when the gap is used up: cue-in 2 and gap 6 put it at 8. Only the
          // clone is changed, so fFiller keeps its own positions.
          filler->SetCuePosition(ptFadeOut, filler->GetCuePosition(ptCueIn) + gap);
          laid->Add(TRef<IInterface>(filler.Get()));
          break;
        }
        case afmFillerFadeIn: {
          TRef<IPlaylistItem> filler = CloneItem(fFiller);
          const TTimeValue end = filler->GetEffectivePlaybackEnd();
          // Plays the tail of the filler, so that it ends together with the longest region: end 30
          // and gap 6 give cue-in 24. The lower bound keeps the cue-in from going below 0.
          const TTimeValue cueIn = std::max<TTimeValue>(0, end - gap);
          filler->SetCuePosition(ptCueIn, cueIn);
          // Two seconds after the cue-in, but not past the end: cue-in 24 gives 26, while cue-in
          // 29 with end 30 gives 30.
          filler->SetCuePosition(ptFadeIn, std::min(cueIn + 2.0, end));
          laid->Add(TRef<IInterface>(filler.Get()));
          break;
        }
      }
    }
    result->AddPlaylist(TRef<IPlaylist>(laid.Get()), 0, true, uint8_t(r), 0, extra);
  }
  return result;
}

// ---- stored forms and copying ------------------------------------------------------------------------

void TRegionContainerPlaylistItem::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TAggregatedPlaylistItem::DoSaveXMLData(iElement, iFilter);
  // This filter bit leaves out the filler along with the region lists.
  if ((iFilter & pidContainerContent) != 0) return;
  TRef<ISXMLDocument> document = iElement->GetOwnerDocument();
  for (int r = 1; r <= 255; ++r) {
    if (!Filled(r)) continue;
    // Filter 0 rather than iFilter: once the content is written at all, the caller's filter does
    // not reach into it.
    TRef<ISXMLNode> node = fContent[size_t(r)]->SaveAsXML(document, 0);
    node->SetAttribute("Region", std::to_string(r));
    iElement->AppendChild(node);
  }
  if (fFiller) {
    // The holder is new, filled and written under the item's lock, and reaches no other thread.
    TLockOrderPrivateBuild building;
    TRef<TPlaylist> holder = MakeRef<TPlaylist>(fInstance, false);
    holder->Add(TRef<IInterface>(fFiller.Get()));
    // Without the kept ID, the entry would not carry the same ID from one save to the next.
    if (!fFillerEntryID.empty()) holder->GetMetadata(0)->SetUniqueID(fFillerEntryID);
    iElement->AppendChild(holder->SaveAsXMLRenamed(document, "Filler", 0));
  }
}

void TRegionContainerPlaylistItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TAggregatedPlaylistItem::DoLoadFromXML(iXML);
  ClearAll();
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    if (name == "RegionContent") {
      const int64_t region = RegionAttribute(child);
      // A missing or unreadable region number skips the node, while a number outside the range,
      // such as 300, stops the load with an error.
      if (region == 0) continue;
      if (region < 0 || region > 255)
        throw ERangeError(Format(Tr("Region %lld out of range (1 to 255)"), static_cast<long long>(region)));
      ContentOf(int(region))->LoadFromXML(child);
    } else if (name == "Filler") {
      TRef<TPlaylist> holder = MakeRef<TPlaylist>(fInstance);
      holder->LoadFromXML(child);
      // A copy of its own: the holder owns what it loaded.
      if (holder->GetCount() > 0) {
        fFiller = CloneItem(holder->GetItem(0));
        // Taking over the stored ID lets the next save write the same filler entry again. Only the
        // first entry of the holder is used.
        fFillerEntryID = holder->GetMetadata(0)->GetUniqueID();
      }
    }
  }
}

TRef<IPersistentObject> TRegionContainerPlaylistItem::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = TAggregatedPlaylistItem::DoSave(iFilter);
  TRef<IPersistentObject> content = object->CreateObject("Content");
  for (int r = 1; r <= 255; ++r)
    if (Filled(r)) content->SetValue(std::to_string(r), fContent[size_t(r)]->Save(0));
  // The filler's entry ID is not stored in this form, so DoLoad creates a new one.
  if (fFiller) object->SetValue("Filler", fFiller->Save(0));
  return object;
}

void TRegionContainerPlaylistItem::DoLoad(const TRef<IPersistentObject>& iSource) {
  TAggregatedPlaylistItem::DoLoad(iSource);
  ClearAll();
  TRef<IPersistentObject> content;
  // A source without "Content" is accepted and leaves every region empty after ClearAll.
  if (iSource->FindObject("Content", content)) {
    for (int r = 1; r <= 255; ++r) {
      TRef<IPersistentObject> list;
      if (content->FindObject(std::to_string(r), list)) ContentOf(r)->Load(TRef<IPersistentStorage>(list.Get()));
    }
  }
  TRef<IPersistentObject> filler;
  if (iSource->FindObject("Filler", filler)) {
    fFiller = CreatePlaylistItemFromPersistentObject(fInstance, filler);
    fFillerEntryID = CreateGUIDString();
  }
}

void TRegionContainerPlaylistItem::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TAggregatedPlaylistItem::DoAssign(iSource, iCopy);
  auto* source = dynamic_cast<IRegionContainerPlaylistItem*>(&iSource);
  if (source == nullptr) throw EIntfCastError("Interface not supported: the source is not a region container");
  for (int r = 1; r <= 255; ++r) {
    // HasContent has to come first: GetContent would create an empty list in the source just by
    // being asked.
    if (!source->HasContent(uint8_t(r))) {
      ClearRegion(r);
      continue;
    }
    TRef<ISerializable> list(source->GetContent(uint8_t(r)).Get());
    if (iCopy)
      ContentOf(r)->AssignCopy(list);
    else
      ContentOf(r)->Assign(list);
  }
  // The filler is cloned whatever iCopy says, so the two containers do not share one filler item.
  fFiller = CloneItem(source->GetFiller());
  // A copy writes the same filler entry as its source.
  auto* own = dynamic_cast<TRegionContainerPlaylistItem*>(&iSource);
  // The entry ID is read through the class, so a source that is another implementation of the
  // interface leads to a new ID, and no filler leads to an empty one.
  fFillerEntryID = !fFiller ? std::string() : own ? own->FillerEntryID() : CreateGUIDString();
}

TRef<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem(const TRef<IInstanceData>& iInstance) {
  TRef<TRegionContainerPlaylistItem> item = MakeRef<TRegionContainerPlaylistItem>(iInstance);
  return TRef<IRegionContainerPlaylistItem>(item.Get());
}

}  // namespace tarvok
