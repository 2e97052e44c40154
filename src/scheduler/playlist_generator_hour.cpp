// The playlist generator's assembly of one hour: the walk over the template's positions, each
// position's entries gathered in the selection, wrapped, timed and appended; fill positions left as
// placeholders and filled at the end up to the next fixed time; and everything that enters the hour
// marked used at the hour's start.
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "classes/factory.h"
#include "classes/mutex.h"
#include "classes/text_functions.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/region_container_item.h"
#include "scheduler/advertising_item.h"
#include "scheduler/playlist_generator.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

constexpr int64_t kDayMillis = 86400000;
constexpr TDateTime kHourOfDay = 1.0 / 24;
// A fill that has not reached its target after this many picks gives up.
constexpr int kFillPickLimit = 240;
constexpr int kMaxRegion = 255;

// The entries of a playlist taken out of it, with their metadata. An entry belongs to one list at a
// time: a list that lets go of an entry hands it its own lock back, so entries move by leaving their
// list first and entering the next one after.
struct TTakenEntries {
  std::vector<TRef<IInterface>> Items;
  std::vector<TRef<IInterface>> Metadata;
};

TTakenEntries TakeEntries(const TRef<IPlaylist>& iList) {
  TTakenEntries taken;
  {
    TListReadLock lock(iList.Get());
    const int count = iList->GetCount();
    taken.Items.reserve(count);
    taken.Metadata.reserve(count);
    for (int i = 0; i < count; ++i) {
      taken.Items.push_back(iList->GetListItem(i));
      taken.Metadata.push_back(iList->GetListItemMetadata(i));
    }
  }
  iList->Clear();
  return taken;
}

// In one update, so that the list's times are computed once.
void PutEntries(const TRef<IPlaylist>& iList, int iIndex, const TTakenEntries& iEntries) {
  InUpdate(*iList, [&] {
    for (size_t k = 0; k < iEntries.Items.size(); ++k)
      iList->InsertWithMetadata(iIndex + static_cast<int>(k), iEntries.Items[k], iEntries.Metadata[k]);
  });
}

// The week-hour mask allows the weekday and hour of the slot; a missing position allows.
bool AllowedAt(const std::string& iMask, TDateTime iSlot) {
  TWeekHours grid;
  StrToWeekHours(iMask, true, grid);
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeTime(iSlot, hour, minute, second, millisecond);
  return grid[DayOfTheWeek(iSlot) - 1][hour];
}

}  // namespace

// A container learns its length from its content on the message thread; the hour's timing needs it
// now, so it is set as the container itself would set it.
void TDBPlaylistGenerator::SettleContainerDuration(const TRef<IContainerPlaylistItem>& iContainer) {
  TRef<IPlaylist> content = iContainer->GetPlaylist();
  const TTimeValue duration = content->GetDuration();
  const TTimeValue effective = content->GetEffectiveDuration();
  InUpdate(*iContainer, [&] {
    iContainer->SetDuration(duration);
    iContainer->SetCuePosition(ptStartNext, effective != duration ? effective : 0);
  });
}

// The same for a region container: as long as its longest region.
void TDBPlaylistGenerator::SettleRegionContainerDuration(const TRef<IRegionContainerPlaylistItem>& iContainer,
                                                         int iRegionCount) {
  TTimeValue duration = 0, effective = 0;
  for (int r = 1; r <= iRegionCount; ++r) {
    if (!iContainer->HasContent(static_cast<uint8_t>(r))) continue;
    TRef<IPlaylist> content = iContainer->GetContent(static_cast<uint8_t>(r));
    duration = std::max(duration, content->GetDuration());
    effective = std::max(effective, content->GetEffectiveDuration());
  }
  InUpdate(*iContainer, [&] {
    iContainer->SetDuration(duration);
    iContainer->SetCuePosition(ptStartNext, effective);
  });
}

int TDBPlaylistGenerator::ConfiguredRegionCount() const {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IStrings> regions = instance ? instance->GetRegions() : nullptr;
  const int regionCount = regions ? std::max(0, regions->GetCount() - 1) : 0;
  if (regionCount > kMaxRegion)
    throw ERangeError(
        Format("%d regions are configured; a region container holds at most %d", regionCount, kMaxRegion));
  return regionCount;
}

TDateTime TDBPlaylistGenerator::SlotTimeOfDay(TDateTime iOffset) const {
  const int64_t ms = std::llround(fCurrentSlot * MSecsPerDay) + std::llround(iOffset * MSecsPerDay);
  int64_t ofDay = ms % kDayMillis;
  if (ofDay < 0) ofDay += kDayMillis;
  return static_cast<double>(ofDay) / MSecsPerDay;
}

// ---- the hour ------------------------------------------------------------------------------------

TRef<IPlaylist> TDBPlaylistGenerator::GenerateSinglePlaylist(const std::string& iTemplateID,
                                                             const std::string& iMusicTemplateID, TDateTime iSlot,
                                                             TTimeValue /*iTargetDuration*/,
                                                             TRef<IStrings>& oWarnings) {
  // The working lists are the call's: released however it ends.
  struct TReleaseLists {
    TDBPlaylistGenerator& Generator;
    ~TReleaseLists() {
      Generator.fResult = nullptr;
      Generator.fSelection = nullptr;
    }
  } release{*this};
  Reseed();
  fCurrentSlot = iSlot;
  // The music positions load the template at the first of them; its used flags are the hour's.
  fCurrentMusicTemplateID = iMusicTemplateID;
  fCurrentMusicTemplate = nullptr;
  fSubPlaylistCache.clear();
  fImportedPlaylists.clear();
  IModelCreators& creators = *FactoryOf(fInstance).GetModelCreators();
  fResult = creators.CreatePlaylist(fInstance);
  oWarnings = NewStrings();
  fSelection = creators.CreatePlaylist(fInstance);
  fDatabaseUniqueID = fDatabase->GetUniqueID();

  fCurrentTemplate = GetTemplate(iTemplateID);
  LogHourStart(iSlot, fCurrentTemplate->GetName());

  const int count = fCurrentTemplate->GetCount();
  for (int p = 0; p < count; ++p) {
    LogTemplatePosition(p + 1);
    fSelection->Clear();
    TRef<IDBTemplateItem> item = fCurrentTemplate->GetItem(p);
    // Slot 0 is no hour of any weekday: the restrictions do not apply, as in the folder picks.
    if (iSlot != 0 && !AllowedAt(item->GetHourRestrictions(), iSlot)) {
      Log("Item skipped due to weekday/hour restrictions");
      continue;
    }
    try {
      if (DispatchTemplateItem(item)) continue;
      Log("");
    } catch (const std::exception& e) {
      AddToSelection(CreateErrorItem(e.what(), ""));
    }
    if (fSelection->GetCount() > 0) {
      ApplyTemplateItemSettings(item);
      PutEntries(fResult, fResult->GetCount(), TakeEntries(fSelection));
    }
  }

  // The start of the hour is fixed unless the template starts with a fixed time itself.
  bool startMarker = false;
  if (fResult->GetCount() > 0) {
    const TTiming first = fResult->GetItem(0)->GetTiming();
    if (first != timHard && first != timSoft) {
      TRef<IDummyPlaylistItem> marker = creators.CreateDummyPlaylistItem(fInstance);
      marker->SetTiming(timHard);
      marker->SetFixTime(SlotTimeOfDay(0));
      fResult->Insert(0, TRef<IInterface>(marker.Get()));
      startMarker = true;
    }
  }

  // Each fill takes the gap before the entry after it; a fill at the end takes the gap up to the
  // start of the next hour.
  bool endMarker = false;
  for (int i = 0; i < fResult->GetCount(); ++i) {
    TRef<IHandleLaterPlaylistItem> placeholder = Supports<IHandleLaterPlaylistItem>(fResult->GetItem(i));
    if (!placeholder) continue;
    if (i == fResult->GetCount() - 1) {
      TRef<IDummyPlaylistItem> marker = creators.CreateDummyPlaylistItem(fInstance);
      marker->SetTiming(timHard);
      marker->SetFixTime(SlotTimeOfDay(kHourOfDay));
      fResult->Add(TRef<IInterface>(marker.Get()));
      endMarker = true;
    }
    fResult->Delete(i);
    const TTimeValue target = fResult->GetMetadata(i)->GetCalculatedDuration(cdtUnderrun);
    fSelection->Clear();
    TRef<IDBTemplateItem> item = placeholder->GetTemplateItem();
    try {
      FillSelection(item, target);
    } catch (const std::exception& e) {
      AddToSelection(CreateErrorItem(e.what(), ""));
    }
    ApplyTemplateItemSettings(item);
    const int inserted = fSelection->GetCount();
    PutEntries(fResult, i, TakeEntries(fSelection));
    // The inserted entries are passed over; the entry after them is looked at next.
    i += inserted - 1;
  }

  if (startMarker) fResult->Delete(0);
  if (endMarker) fResult->Delete(fResult->GetCount() - 1);
  return fResult;
}

void TDBPlaylistGenerator::FillSelection(const TRef<IDBTemplateItem>& iItem, TTimeValue iTarget) {
  if (TRef<IRandomFillDBTemplateItem> fill = Supports<IRandomFillDBTemplateItem>(iItem)) {
    const std::string folder = fill->GetFolder();
    const bool recursive = fill->GetField("Recursive").AsBoolean();
    const TPlaylistItemType itemType = fill->GetItemType();
    TRef<IStrings> attributes = fill->GetAttributes();
    int picks = 0;
    while (fSelection->GetEffectiveDuration() < iTarget && fSelection->GetEndTime() != -1) {
      if (picks == kFillPickLimit) {
        AddToSelection(CreateErrorItem("Fill limit reached, giving up", ""));
        break;
      }
      ++picks;
      TRef<IPlaylistItem> item, opener, closer;
      PickFromFolder(folder, recursive, itemType, attributes, fCurrentSlot, item, opener, closer);
      AddToSelection(opener);
      AddToSelection(item);
      AddToSelection(closer);
    }
  } else if (Supports<IMusicFillDBTemplateItem>(iItem)) {
    FillWithMusic(iItem, iTarget);
  }
  // Any other kind leaves the selection empty.
}

// ---- the positions -------------------------------------------------------------------------------

bool TDBPlaylistGenerator::DispatchTemplateItem(const TRef<IDBTemplateItem>& iItem) {
  IModelCreators& creators = *FactoryOf(fInstance).GetModelCreators();

  if (TRef<IRandomDBTemplateItem> random = Supports<IRandomDBTemplateItem>(iItem)) {
    TRef<IPlaylistItem> item, opener, closer;
    PickFromFolder(random->GetFolder(), random->GetField("Recursive").AsBoolean(), random->GetItemType(),
                   random->GetAttributes(), fCurrentSlot, item, opener, closer);
    AddToSelection(opener);
    AddToSelection(item);
    AddToSelection(closer);
    return false;
  }
  if (Supports<IRandomFillDBTemplateItem>(iItem)) {
    TRef<THandleLaterPlaylistItem> placeholder = MakeRef<THandleLaterPlaylistItem>(fInstance, iItem);
    fResult->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(placeholder.Get())));
    return true;
  }
  if (TRef<ISpecificDBTemplateItem> specific = Supports<ISpecificDBTemplateItem>(iItem)) {
    AddToSelection(GetPlaylistItem(specific->GetItem()));
    return false;
  }
  if (TRef<ISubPlaylistContainerDBTemplateItem> wrapped = Supports<ISubPlaylistContainerDBTemplateItem>(iItem)) {
    const int32_t number = wrapped->GetSubPlaylist();
    TRef<IPlaylist> sub = GetSubPlaylist(number);
    TRef<IContainerPlaylistItem> container = creators.CreateContainerPlaylistItem(fInstance);
    {
      // The container is new and reaches no other thread before it is added.
      TLockOrderPrivateBuild building;
      container->GetPlaylist()->Copy(TRef<IPersistentList>(sub.Get()));
    }
    SettleContainerDuration(container);
    std::string title = wrapped->GetTitle();
    if (title.empty() && fSubPlaylists && number >= 0 && number < fSubPlaylists->GetCount())
      title = fSubPlaylists->GetItem(number);
    // Neither a title nor a name keeps the container's own title.
    if (!title.empty()) container->SetTitle(title);
    container->SetArtist(wrapped->GetArtist());
    if (wrapped->GetItemType() != pitUnknown) container->SetItemType(wrapped->GetItemType());
    // Its entries are used up for this hour.
    sub->Clear();
    AddToSelection(TRef<IPlaylistItem>(container.Get()));
    return false;
  }
  if (TRef<INextFromSubPlaylistDBTemplateItem> next = Supports<INextFromSubPlaylistDBTemplateItem>(iItem)) {
    const int32_t number = next->GetSubPlaylist();
    TRef<IPlaylist> sub = GetSubPlaylist(number);
    if (sub->GetCount() == 0) throw EMessage(Format(Tr("Sub-playlist %d is empty."), number));
    TRef<IPlaylistItem> first = sub->GetItem(0);
    sub->Delete(0);
    AddToSelection(first);
    return false;
  }
  if (TRef<IAllFromSubPlaylistDBTemplateItem> all = Supports<IAllFromSubPlaylistDBTemplateItem>(iItem)) {
    AddAllToSelection(GetSubPlaylist(all->GetSubPlaylist()));
    return false;
  }
  if (TRef<IRegionContainerDBTemplateItem> regional = Supports<IRegionContainerDBTemplateItem>(iItem)) {
    const int regionCount = ConfiguredRegionCount();
    TRef<IRegionContainerPlaylistItem> container = creators.CreateRegionContainerPlaylistItem(fInstance);
    for (int r = 1; r <= regionCount; ++r) {
      const uint8_t region = static_cast<uint8_t>(r);
      TRef<IPlaylist> sub = GetSubPlaylist(regional->GetSubPlaylist(region));
      TLockOrderPrivateBuild building;
      container->GetContent(region)->Copy(TRef<IPersistentList>(sub.Get()));
    }
    if (const std::string title = regional->GetTitle(); !title.empty()) container->SetTitle(title);
    container->SetArtist(regional->GetArtist());
    if (regional->GetItemType() != pitUnknown) container->SetItemType(regional->GetItemType());
    container->SetAutoFillMethod(regional->GetAutoFillMethod());
    SettleRegionContainerDuration(container, regionCount);
    AddToSelection(TRef<IPlaylistItem>(container.Get()));
    return false;
  }
  if (Supports<IAdvertisingDBTemplateItem>(iItem)) {
    // The break is the position's own: its entries move, uncopied.
    MoveAllToSelection(GenerateAdvertisingBlock(iItem));
    return false;
  }
  if (Supports<IBaseDummyDBTemplateItem>(iItem)) {
    TRef<IDummyPlaylistItem> entry = creators.CreateDummyPlaylistItem(fInstance);
    entry->SetTitle(iItem->GetField("ItemTitle").AsString());
    entry->SetArtist(iItem->GetField("ItemArtist").AsString());
    entry->SetItemType(static_cast<TPlaylistItemType>(iItem->GetField("ItemType").AsInt32()));
    entry->SetColor(static_cast<TColor>(iItem->GetField("ItemColor").AsInt32()));
    AddToSelection(TRef<IPlaylistItem>(entry.Get()));
    return false;
  }
  if (Supports<IMusicOneSongDBTemplateItem>(iItem)) {
    AddMusicOneSong(iItem);
    return false;
  }
  if (Supports<IMusicBlockDBTemplateItem>(iItem)) {
    AddMusicBlock(iItem);
    return false;
  }
  if (Supports<IMusicFillDBTemplateItem>(iItem)) {
    TRef<THandleLaterPlaylistItem> placeholder = MakeRef<THandleLaterPlaylistItem>(fInstance, iItem);
    fResult->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(placeholder.Get())));
    return true;
  }
  throw Exception(Format("Invalid template item type: %s", iItem->GetObjectClassID().c_str()));
}

void TDBPlaylistGenerator::ApplyTemplateItemSettings(const TRef<IDBTemplateItem>& iItem) {
  if (fSelection->GetCount() == 0) return;
  const std::string opener = iItem->GetOpener();
  if (!opener.empty() && opener != "0") InsertIntoSelection(0, GetPlaylistItem(opener));
  const std::string closer = iItem->GetCloser();
  if (!closer.empty() && closer != "0") AddToSelection(GetPlaylistItem(closer));

  const TDBTemplateItemOptions options = iItem->GetOptions();
  if (options.Contains(tioContainerAlways) || (options.Contains(tioContainerIfMany) && fSelection->GetCount() >= 2)) {
    TRef<IContainerPlaylistItem> container =
        FactoryOf(fInstance).GetModelCreators()->CreateContainerPlaylistItem(fInstance);
    const TTakenEntries entries = TakeEntries(fSelection);
    try {
      TLockOrderPrivateBuild building;
      PutEntries(container->GetPlaylist(), 0, entries);
    } catch (const std::exception& e) {
      // An entry a container cannot play (an error entry, a dummy): the position stays unwrapped
      // and says why.
      container->GetPlaylist()->Clear();
      PutEntries(fSelection, 0, entries);
      AddToSelection(CreateErrorItem(e.what(), ""));
      container = nullptr;
    }
    if (container) {
      SettleContainerDuration(container);
      fSelection->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.Get())));
    }
  }

  const TTiming timing = iItem->GetTiming();
  if (timing == timHard || timing == timSoft) {
    TRef<IPlaylistItem> first = fSelection->GetItem(0);
    InUpdate(*first, [&] {
      first->SetTiming(timing);
      first->SetFixTime(SlotTimeOfDay(iItem->GetFixTime()));
      first->SetFixTimeFrame(iItem->GetFixTimeFrame());
    });
  } else if (timing == timBacktimed || timing == timExcluded) {
    for (int i = 0; i < fSelection->GetCount(); ++i) fSelection->GetItem(i)->SetTiming(timing);
  }
}

// ---- the selection -------------------------------------------------------------------------------

void TDBPlaylistGenerator::InsertIntoSelection(int iIndex, const TRef<IPlaylistItem>& iEntry) {
  if (!iEntry) return;
  fSelection->Insert(iIndex, TRef<IInterface>(iEntry.Get()));
  MarkUsed(iEntry);
}

void TDBPlaylistGenerator::AddAllToSelection(const TRef<IPlaylist>& iPlaylist) {
  // Copies: an entry belongs to one list, and the sub-playlist keeps its own for later positions.
  std::vector<TRef<IPlaylistItem>> entries;
  {
    TListReadLock lock(iPlaylist.Get());
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
      entries.push_back(Supports<IPlaylistItem>(iPlaylist->GetItem(i)->Clone()));
  }
  for (const TRef<IPlaylistItem>& entry : entries) AddToSelection(entry);
}

void TDBPlaylistGenerator::MoveAllToSelection(const TRef<IPlaylist>& iPlaylist) {
  const TTakenEntries taken = TakeEntries(iPlaylist);
  InUpdate(*fSelection, [&] {
    for (const TRef<IInterface>& entry : taken.Items) AddToSelection(Supports<IPlaylistItem>(entry));
  });
}

void TDBPlaylistGenerator::MarkUsed(const TRef<IPlaylistItem>& iEntry) {
  const TDateTime slot = fCurrentSlot;
  ForEachNestedItem(iEntry, [&](const TRef<IPlaylistItem>& iItem) {
    if (const std::string artist = iItem->GetArtist(); !artist.empty()) {
      auto [stored, added] = fArtistGroupCache.try_emplace(UpperAscii(artist));
      if (added) stored->second = std::make_shared<const TArtistNames>(ExpandArtistGroups(SplitArtist(artist)));
      for (const std::string& name : *stored->second) fArtistCache[name] = slot;
    }
    if (const std::string title = iItem->GetTitle(); !title.empty()) fTitleCache[title] = slot;
    if (fDatabaseUniqueID.empty() || iItem->GetDatabase() != fDatabaseUniqueID) return;
    auto cached = fItemCache.find(iItem->GetDatabaseID());
    if (cached == fItemCache.end()) return;
    TItemCacheEntry* entry = cached->second.get();
    entry->LastUse = slot;
    for (TFolderCacheEntry* folder : entry->InFolders) {
      auto place = std::find(folder->Items.begin(), folder->Items.end(), entry);
      if (place != folder->Items.end()) std::rotate(place, place + 1, folder->Items.end());
    }
  });
}

// ---- the connection's generator ------------------------------------------------------------------

TRef<IPlaylist> TDBPlaylistGeneratorAdapter::GenerateSinglePlaylist(const std::string& iTemplateID,
                                                                    const std::string& iMusicTemplateID,
                                                                    double iTargetDuration) {
  if (!fConnection) throw EMessage("The playlist generator has no database connection");
  TDBPlaylistGenerator generator(fInstance, fConnection, 0, "");
  TRef<IStrings> warnings;
  return generator.GenerateSinglePlaylist(iTemplateID, iMusicTemplateID, 0, iTargetDuration, warnings);
}

}  // namespace tarvok
