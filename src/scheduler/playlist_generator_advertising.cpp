// The playlist generator's advertising positions: the commercial break of a block from the campaigns
// booked in the database for the weekday, hour and block (the day's campaigns requested once per day),
// regions that hear different spots getting their own breaks in a region container, breaks read from
// the files of an external traffic system, and the wrapping of a break as its block asks.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "classes/factory.h"
#include "classes/mutex.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/region_container_item.h"
#include "scheduler/playlist_generator.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

bool IsErrorEntry(const TRef<IPlaylistItem>& iItem) { return iItem->GetAttributes()->IndexOfName("$ERROR") >= 0; }

// Error entries cannot enter a container: they leave the break and stand after it in the position,
// each message once, so that the break still plays and the error is seen.
void TakeErrorEntries(const TRef<IPlaylist>& ioBreak, std::vector<TRef<IPlaylistItem>>& ioErrors) {
  for (int i = 0; i < ioBreak->GetCount();) {
    TRef<IPlaylistItem> item = ioBreak->GetItem(i);
    if (!IsErrorEntry(item)) {
      ++i;
      continue;
    }
    ioBreak->Delete(i);
    const bool known = std::any_of(ioErrors.begin(), ioErrors.end(), [&](const TRef<IPlaylistItem>& iKnown) {
      return iKnown->GetTitle() == item->GetTitle();
    });
    if (!known) ioErrors.push_back(item);
  }
}

// Moves every entry of iFrom, with its metadata, to the end of iTo. An entry belongs to one list at a
// time, so it leaves iFrom before it enters iTo.
void MoveEntries(const TRef<IPlaylist>& iFrom, const TRef<IPlaylist>& iTo) {
  std::vector<TRef<IInterface>> items, metadata;
  {
    TListReadLock lock(iFrom.Get());
    const int count = iFrom->GetCount();
    items.reserve(size_t(count));
    metadata.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
      items.push_back(iFrom->GetListItem(i));
      metadata.push_back(iFrom->GetListItemMetadata(i));
    }
  }
  iFrom->Clear();
  InUpdate(*iTo, [&] {
    for (size_t k = 0; k < items.size(); ++k) iTo->InsertWithMetadata(iTo->GetCount(), items[k], metadata[k]);
  });
}

}  // namespace

// ---- the day's campaigns -------------------------------------------------------------------------

void TDBPlaylistGenerator::LoadDayCampaigns(TDateTime iSlot) {
  const TDateTime day = DateOf(iSlot);
  if (day == fCurrentDayCampaignsDate) return;
  // The slot's list points into the day's list: both go before the day is replaced.
  fCurrentSlotCampaigns.clear();
  fCurrentDayCampaigns.clear();
  fCurrentDayCampaignsDate = -1;
  const std::string date = FormatDateTime("yyyy-mm-dd", day);
  TRef<IPersistentStorage> reply =
      fDatabase->ProcessRequest("GET", "/campaigns/", nullptr, NewStrings({"date=" + date}), nullptr);
  if (!reply || reply->GetType() != TPersistentType::ptArray)
    throw EMessage(Format(Tr("The campaigns of %s are not a list"), date.c_str()));
  TRef<IPersistentArray> objects = reply->AsArray();
  // Loaded whole or not at all: a failing campaign leaves no part of the day behind, and the day is
  // asked for again at the next break.
  std::vector<std::unique_ptr<TDBCampaign>> campaigns;
  campaigns.reserve(static_cast<size_t>(objects->GetCount()));
  for (int i = 0; i < objects->GetCount(); ++i) {
    TRef<IPersistentStorage> element = objects->GetItem(i);
    if (!element || element->GetType() != TPersistentType::ptObject)
      throw EConvertError(Format(Tr("Campaign %d of %s is not an object"), i + 1, date.c_str()));
    auto campaign = std::make_unique<TDBCampaign>(fDatabase);
    campaign->Load(element->AsObject());
    campaigns.push_back(std::move(campaign));
  }
  fCurrentDayCampaigns = std::move(campaigns);
  fCurrentDayCampaignsDate = day;
}

// ---- one break -----------------------------------------------------------------------------------

TRef<IPlaylist> TDBPlaylistGenerator::GenerateAdvertisingBlock(const TRef<IDBTemplateItem>& iItem) {
  IModelCreators& creators = *FactoryOf(fInstance).GetModelCreators();
  const int regionCount = ConfiguredRegionCount();
  const int32_t block = iItem->GetField("Block").AsInt32();
  if (block < 1 || block > fAdConfig->GetBlockCount())
    throw EMessage(Format(Tr("Advertising block %d is not defined"), block));
  fCurrentAdBlock = block;
  const TAdBlockInfo& info = fAdConfig->Block(block);

  TRef<IPlaylist> playlist;
  TRef<IRegionContainerPlaylistItem> regional;
  std::vector<TRef<IPlaylistItem>> errors;
  if (info.Source == 0) {
    fCurrentSlotCampaigns.clear();
    LoadDayCampaigns(fCurrentSlot);
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeTime(fCurrentSlot, hour, minute, second, millisecond);
    const int weekday = DayOfTheWeek(fCurrentSlot);
    for (const std::unique_ptr<TDBCampaign>& campaign : fCurrentDayCampaigns) {
      const TDBCampaign& c = *campaign;
      if (c.Enabled && (c.NotBefore <= 0 || c.NotBefore <= fCurrentSlot) &&
          (c.NotAfter <= 0 || fCurrentSlot < c.NotAfter) && c.HasEntry(weekday, hour, block))
        fCurrentSlotCampaigns.push_back(campaign.get());
    }
    // The spots of the break, its opener and closer in one read: of a day's first breaks, most
    // spots are new to the generator.
    std::vector<std::string> spots;
    spots.reserve(fCurrentSlotCampaigns.size() * 2 + 2);
    for (const TDBCampaign* campaign : fCurrentSlotCampaigns) {
      spots.push_back(campaign->Item);
      spots.push_back(campaign->Reminder);
    }
    spots.push_back(info.Opener);
    spots.push_back(info.Closer);
    PrefetchPlaylistItems(spots);

    std::vector<TRegionGroup> groups;
    if (regionCount == 0) {
      groups.push_back({{}, std::vector<bool>(fCurrentSlotCampaigns.size(), true)});
    } else {
      for (int r = 1; r <= regionCount; ++r) {
        std::vector<bool> spots(fCurrentSlotCampaigns.size());
        for (size_t i = 0; i < spots.size(); ++i) spots[i] = fCurrentSlotCampaigns[i]->Regions.test(size_t(r));
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const TRegionGroup& iGroup) { return SameSpots(iGroup.Spots, spots); });
        if (group == groups.end()) group = groups.insert(groups.end(), {{}, std::move(spots)});
        group->Regions.set(size_t(r));
      }
    }

    if (groups.size() == 1) {
      playlist = BuildGroup(groups.front().Spots);
      AddBlockOpenerCloser(playlist);
    } else {
      regional = creators.CreateRegionContainerPlaylistItem(fInstance);
      for (const TRegionGroup& group : groups) {
        TRef<IPlaylist> groupBreak = BuildGroup(group.Spots);
        AddBlockOpenerCloser(groupBreak);
        TakeErrorEntries(groupBreak, errors);
        // The container is new and reaches no other thread before it is added. Each region plays
        // entries of its own: the later regions of the group get clones, the first the break itself.
        TLockOrderPrivateBuild building;
        int first = 0;
        for (int r = 1; r <= regionCount; ++r) {
          if (!group.Regions.test(size_t(r))) continue;
          if (first == 0)
            first = r;
          else
            regional->GetContent(static_cast<uint8_t>(r))->Copy(TRef<IPersistentList>(groupBreak.Get()));
        }
        if (first != 0) MoveEntries(groupBreak, regional->GetContent(static_cast<uint8_t>(first)));
      }
    }
  } else {
    // A source outside 1..4 raises the range error.
    const TAdBlockImportSource& source = fAdConfig->ImportSource(info.Source);
    const int32_t fileBlock = info.AliasNumber != 0 ? info.AliasNumber : block;
    if (!source.Regionalized) {
      playlist = LoadAdvertisingFile(source, fileBlock, 0);
    } else {
      regional = creators.CreateRegionContainerPlaylistItem(fInstance);
      for (int r = 1; r <= regionCount; ++r) {
        TRef<IPlaylist> regionBreak = LoadAdvertisingFile(source, fileBlock, r);
        TakeErrorEntries(regionBreak, errors);
        TLockOrderPrivateBuild building;
        MoveEntries(regionBreak, regional->GetContent(static_cast<uint8_t>(r)));
      }
    }
  }

  TRef<IPlaylist> result = creators.CreatePlaylist(fInstance);
  TRef<IPlaylistItem> container;
  if (regional) {
    SettleRegionContainerDuration(regional, regionCount);
    container = TRef<IPlaylistItem>(regional.Get());
  } else if (info.AlwaysContainer) {
    TRef<IContainerPlaylistItem> wrapper = creators.CreateContainerPlaylistItem(fInstance);
    std::vector<TRef<IPlaylistItem>> held;
    TakeErrorEntries(playlist, held);
    try {
      TLockOrderPrivateBuild building;
      // Clones: on failure the break stays whole, unwrapped.
      wrapper->GetPlaylist()->Copy(TRef<IPersistentList>(playlist.Get()));
      errors.insert(errors.end(), held.begin(), held.end());
      SettleContainerDuration(wrapper);
      container = TRef<IPlaylistItem>(wrapper.Get());
    } catch (const std::exception& e) {
      // An entry a container cannot play (from a traffic file): the break stays unwrapped, its
      // errors after it, and the position says why.
      for (const TRef<IPlaylistItem>& error : held) playlist->Add(TRef<IInterface>(error.Get()));
      playlist->Add(TRef<IInterface>(CreateErrorItem(e.what(), "").Get()));
    }
  }

  if (container) {
    std::string title = info.ContainerTitle;
    if (title.empty()) title = fAdConfig->GetBlockName(block, false);
    InUpdate(*container, [&] {
      container->SetTitle(title);
      container->SetArtist(info.ContainerArtist);
      container->SetItemType(info.ContainerItemType);
      container->SetColor(info.ContainerColor);
    });
    result->Add(TRef<IInterface>(container.Get()));
    for (const TRef<IPlaylistItem>& error : errors) result->Add(TRef<IInterface>(error.Get()));
    return result;
  }
  // The break is the call's own list: its entries are the result.
  return playlist;
}

TRef<IPlaylist> TDBPlaylistGenerator::BuildGroup(const std::vector<bool>& iSpots) {
  IModelCreators& creators = *FactoryOf(fInstance).GetModelCreators();
  TRef<IPlaylist> playlist = creators.CreatePlaylist(fInstance);
  std::vector<TDBCampaign*> list;
  for (size_t i = 0; i < fCurrentSlotCampaigns.size() && i < iSpots.size(); ++i) {
    if (!iSpots[i]) continue;
    // Each campaign takes any of the n + 1 places among the n already drawn, the end included, so
    // that every order is drawn alike and no campaign always plays last.
    const size_t at = Random(static_cast<uint32_t>(list.size() + 1));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), fCurrentSlotCampaigns[i]);
  }
  // Stable: equals keep their drawn order, so that a seed gives the same break every time.
  std::stable_sort(list.begin(), list.end(), [](const TDBCampaign* iA, const TDBCampaign* iB) {
    if (iA->Position != iB->Position) return iA->Position < iB->Position;
    return iA->Priority < iB->Priority;
  });
  std::vector<TRef<IPlaylistItem>> reminders;
  InUpdate(*playlist, [&] {
    for (const TDBCampaign* campaign : list) {
      playlist->Add(TRef<IInterface>(GetPlaylistItem(campaign->Item).Get()));
      if (!campaign->Reminder.empty()) reminders.push_back(GetPlaylistItem(campaign->Reminder));
    }
    for (const TRef<IPlaylistItem>& reminder : reminders) playlist->Add(TRef<IInterface>(reminder.Get()));
  });
  return playlist;
}

void TDBPlaylistGenerator::AddBlockOpenerCloser(const TRef<IPlaylist>& ioPlaylist) {
  if (ioPlaylist->GetCount() == 0) return;
  const TAdBlockInfo& info = fAdConfig->Block(fCurrentAdBlock);
  if (!info.Opener.empty()) ioPlaylist->Insert(0, TRef<IInterface>(GetPlaylistItem(info.Opener).Get()));
  if (!info.Closer.empty()) ioPlaylist->Add(TRef<IInterface>(GetPlaylistItem(info.Closer).Get()));
}

TRef<IPlaylist> TDBPlaylistGenerator::LoadAdvertisingFile(const TAdBlockImportSource& iSource, int32_t iFileBlock,
                                                          int iRegion) {
  const std::string file = BuildAdvertisingFileName(iSource.SourceFolder, iSource.FilenameFormat, iFileBlock, iRegion,
                                                    fCurrentSlot, Supports<ITarvokInstance>(fInstance));
  TRef<IPlaylistImporter> importer = GetPlaylistImporter(iSource.FileFormat, file);
  // A file that is not cut into hours is the hour itself, whatever the clock says.
  int hour = -1;
  if (iSource.HourSplitMode != smNone) {
    int minute = 0, second = 0, millisecond = 0;
    DecodeTime(fCurrentSlot, hour, minute, second, millisecond);
  }
  // Likewise a file that is not cut into blocks is the block itself: the one part it has is part 1.
  const int32_t part = iSource.BlockSplitMode == smNone ? 1 : iFileBlock;
  TRef<IPlaylist> playlist =
      importer->LoadPlaylistBlock(file, hour, part, iSource.HourSplitMode, iSource.HourSplitParameter,
                                  iSource.BlockSplitMode, iSource.BlockSplitParameter, TRef<IDatabase>(fDatabase.Get()),
                                  nullptr);
  if (!playlist) playlist = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
  AddBlockOpenerCloser(playlist);
  return playlist;
}

}  // namespace tarvok
