// TDBCampaign: one booking of a spot (an item of the music database) into the numbered advertising
// blocks of each weekday and hour, within a validity period, for some stations and regions.
//
//   TDBCampaign campaign;
//   campaign.Load(reply->GetItem(0)->AsObject());   // one element of GET /items/<id>/campaigns
//   campaign.SetEntry(1, 7, 2, true);                // Mondays, 07:00 hour, block 2
//   if (campaign.CountsAt(slot, 2)) ...              // enabled, valid at slot and booked there
//   TRef<IPersistentObject> stored = campaign.Save(false);
//
// A plain object owned by its creator; its fields are read and written directly. The booking grid is
// 7 x 24 x 128 flags in one bit set, so that the campaigns of a day fit the generator's memory.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "classes/enums.h"
#include "classes/persistent_storage.h"
#include "classes/set_of_byte.h"
#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/db_connection.h"
#include "scheduler/advertising_config.h"

namespace tarvok {

TARVOK_ENUM(TDBCampaignPosition, "cp", (cpAnywhere, cpBeginning, cpEnd), "Anywhere", "Towards beginning",
            "Towards end");
using TDBCampaignPositions = TSet<TDBCampaignPosition>;

class TDBCampaign {
 public:
  // An empty campaign; the connection is not kept.
  explicit TDBCampaign(const TRef<IDBConnection>& iConnection = nullptr);
  // Not copied: a copy would share the station list.
  TDBCampaign(const TDBCampaign&) = delete;
  TDBCampaign& operator=(const TDBCampaign&) = delete;
  TDBCampaign(TDBCampaign&&) = default;
  TDBCampaign& operator=(TDBCampaign&&) = default;

  std::string Item;  // the spot's item ID
  std::string Description;
  TDBCampaignPosition Position = cpAnywhere;
  int32_t Priority = 0;  // orders the spots of a break
  std::string Reminder;  // item ID of a reminder spot; empty: none
  TDateTime NotBefore = 0;  // first moment of validity; 0: no lower limit
  TDateTime NotAfter = 0;   // end of validity, itself outside; 0: no upper limit
  bool Enabled = true;
  TRef<IStrings> Stations;  // station IDs
  TSetOfByte Regions;       // 1..255

  // Weekday 1 (Monday) .. 7, hour 0..23, block 1..MAX_DB_AD_BLOCK; ERangeError outside.
  bool GetEntry(int iWeekday, int iHour, int iBlock) const;
  void SetEntry(int iWeekday, int iHour, int iBlock, bool iValue);
  // GetEntry, false outside the grid.
  bool HasEntry(int iWeekday, int iHour, int iBlock) const noexcept;
  void ClearEntries() { fEntries.reset(); }

  // Whether the campaign takes part in block iBlock of the hour that starts at iSlot: enabled, valid
  // then (NotBefore <= iSlot < NotAfter, each limit only when set) and booked for that weekday and hour.
  bool CountsAt(TDateTime iSlot, int iBlock) const;

  // The stored object: "Item" only with iWithItem, "Reminder", "NotBefore" and "NotAfter" only when
  // set, dates as "yyyy-mm-ddThh:nn:ss", the bookings ordered by weekday, hour and block.
  TRef<IPersistentObject> Save(bool iWithItem) const;
  // Replaces the whole campaign. Missing members take the defaults above; dates of another form,
  // region numbers outside 1..255 and bookings outside the grid are left out. A member of the wrong
  // kind raises EConvertError and leaves the campaign as it was.
  void Load(const TRef<IPersistentObject>& iObject);

 private:
  static constexpr int kHours = 24;
  static constexpr size_t kEntryCount = 7 * kHours * MAX_DB_AD_BLOCK;
  static bool InGrid(int iWeekday, int iHour, int iBlock) noexcept;
  static size_t EntryIndex(int iWeekday, int iHour, int iBlock) noexcept;

  std::bitset<kEntryCount> fEntries;
};

}  // namespace tarvok
