// The campaign's booking grid, its validity at a slot and its stored object.
#include "scheduler/advertising_campaign.h"

#include <cmath>
#include <utility>

#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "scheduler/json_record_fields.h"

namespace tarvok {

namespace {

// Keeps a campaign's bookings as one flag per weekday, hour and block, tells whether the campaign
// counts at a slot, and turns it into its stored object and back. The members in this table are
// written and read through it; the rest are handled by hand in Save and Load, so a new member
// needs a table row or code in both. EntryIndex does not check its arguments: callers test InGrid
// first or loop within its limits. Load fills a separate campaign and moves it over this one last.
constexpr TJSONRecordField<TDBCampaign> kCampaignFields[] = {
    JSONText<&TDBCampaign::Description>("Description"),
    JSONEnum<&TDBCampaign::Position>("Position"),
    JSONInteger<&TDBCampaign::Priority>("Priority"),
    JSONTextIfSet<&TDBCampaign::Reminder>("Reminder"),
};

// The stored form only; a date alone, or a time without seconds, is no limit.
TDateTime ReadCampaignTime(const TRef<IPersistentObject>& iObject, const std::string& iKey) {
  TRef<IPersistentStorage> value = iObject->FindValue(iKey);
  // A missing or non-text limit reads as 0, which CountsAt takes as no limit.
  if (!value || value->GetType() != TPersistentType::ptString) return 0;
  // One compiled pattern per thread: the generator reads thousands of campaigns at a time.
  thread_local TTarvokRegExpr pattern(R"(^(\d\d\d\d)-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)$)");
  if (!pattern.Exec(value->AsString()->GetValue())) return 0;
  int parts[6] = {};
  for (int k = 0; k < 6; ++k) parts[k] = std::stoi(pattern.GetMatch(k + 1));
  TDateTime date = 0, time = 0;
  // The pattern checks digits only, so "2024-02-30T06:00:00" gets this far; the encoders turn down
  // such a date or time.
  if (!TryEncodeDate(parts[0], parts[1], parts[2], date) || !TryEncodeTime(parts[3], parts[4], parts[5], 0, time))
    return 0;
  return ComposeDateTime(date, time);
}

// A booking number, or -1 when it is missing, no number or past 32 bits (such bookings are skipped).
// The generator reads a quarter of a million bookings at a time, so the member is looked at through
// plain pointers, without taking a reference for each step.
int BookingNumber(IPersistentObject& iEntry, const std::string& iKey) {
  TRef<IPersistentStorage> value;
  if (!iEntry.TryGetValue(iKey, value)) return -1;
  // A borrowed pointer: value has to stay in scope while number is used.
  IPersistentNumber* number = InterfaceCast<IPersistentNumber>(value.Get());
  if (number == nullptr) return -1;
  const double n = number->GetValue();
  // The range is tested before the cast, because casting a double that does not fit an int is
  // undefined; NaN fails the test too. Fractions are rounded, so 6.7 gives 7. The -1 lies outside
  // all three ranges of InGrid.
  return n >= -1 && n <= 1e6 ? static_cast<int>(std::nearbyint(n)) : -1;
}

}  // namespace

TDBCampaign::TDBCampaign(const TRef<IDBConnection>&) : Stations(NewStrings()) {}

bool TDBCampaign::InGrid(int iWeekday, int iHour, int iBlock) noexcept {
  return iWeekday >= 1 && iWeekday <= 7 && iHour >= 0 && iHour < kHours && iBlock >= 1 && iBlock <= MAX_DB_AD_BLOCK;
}

// Monday, hour 7, block 2 gives (0 * 24 + 7) * 128 + 1 = 897; the last flag is 21503. Arguments
// outside the grid can hit another booking: weekday 1, hour 24 is the index of weekday 2, hour 0.
size_t TDBCampaign::EntryIndex(int iWeekday, int iHour, int iBlock) noexcept {
  // Weekday, then hour, then block: the order the bookings are written in.
  return (static_cast<size_t>(iWeekday - 1) * kHours + static_cast<size_t>(iHour)) * MAX_DB_AD_BLOCK +
         static_cast<size_t>(iBlock - 1);
}

bool TDBCampaign::GetEntry(int iWeekday, int iHour, int iBlock) const {
  if (!InGrid(iWeekday, iHour, iBlock))
    throw ERangeError(Format("No campaign booking for weekday %d, hour %d, block %d", iWeekday, iHour, iBlock));
  return fEntries[EntryIndex(iWeekday, iHour, iBlock)];
}

void TDBCampaign::SetEntry(int iWeekday, int iHour, int iBlock, bool iValue) {
  if (!InGrid(iWeekday, iHour, iBlock))
    throw ERangeError(Format("No campaign booking for weekday %d, hour %d, block %d", iWeekday, iHour, iBlock));
  fEntries[EntryIndex(iWeekday, iHour, iBlock)] = iValue;
}

// The index is computed only after InGrid has agreed, which lets callers pass any numbers.
bool TDBCampaign::HasEntry(int iWeekday, int iHour, int iBlock) const noexcept {
  return InGrid(iWeekday, iHour, iBlock) && fEntries[EntryIndex(iWeekday, iHour, iBlock)];
}

bool TDBCampaign::CountsAt(TDateTime iSlot, int iBlock) const {
  if (!Enabled) return false;
  // The limit is compared with the slot itself, not with the hour's end: a campaign valid from
  // 07:30 is left out of the slot 07:00.
  if (NotBefore > 0 && NotBefore > iSlot) return false;
  if (NotAfter > 0 && NotAfter <= iSlot) return false;
  int hour = 0, minute = 0, second = 0, ms = 0;
  DecodeTime(iSlot, hour, minute, second, ms);
  // Relies on DayOfTheWeek counting Monday as 1, as the grid does. Minutes play no part here:
  // 07:40 looks at hour 7.
  return HasEntry(DayOfTheWeek(iSlot), hour, iBlock);
}

TRef<IPersistentObject> TDBCampaign::Save(bool iWithItem) const {
  TRef<IPersistentObject> object = MakeRef<TPersistentObject>();
  if (iWithItem) object->SetString("Item", Item);
  SaveJSONRecord<TDBCampaign>(*this, kCampaignFields, *object);
  if (NotBefore > 0) object->SetString("NotBefore", DateTimeToISO(NotBefore));
  if (NotAfter > 0) object->SetString("NotAfter", DateTimeToISO(NotAfter));
  object->SetBoolean("Enabled", Enabled);
  // The three arrays are created even when nothing goes into them.
  TRef<IPersistentArray> stations = object->CreateArray("Stations");
  for (int i = 0; i < Stations->GetCount(); ++i) stations->AddString(Stations->GetItem(i));
  TRef<IPersistentArray> regions = object->CreateArray("Regions");
  // Starts at 1 because region 0 is not stored; Load skips it as well.
  for (int r = 1; r < 256; ++r)
    if (Regions[r]) regions->AddNumber(r);
  TRef<IPersistentArray> entries = object->CreateArray("Entries");
  // These loops stay within the limits of InGrid, so EntryIndex needs no check.
  for (int w = 1; w <= 7; ++w)
    for (int h = 0; h < kHours; ++h)
      for (int b = 1; b <= MAX_DB_AD_BLOCK; ++b)
        if (fEntries[EntryIndex(w, h, b)]) {
          TRef<IPersistentObject> entry = entries->AddObject();
          entry->SetNumber("Weekday", w);
          entry->SetNumber("Hour", h);
          entry->SetNumber("Block", b);
        }
  return object;
}

void TDBCampaign::Load(const TRef<IPersistentObject>& iObject) {
  static const std::string kWeekday = "Weekday", kHour = "Hour", kBlock = "Block";
  // Everything is read into this fresh campaign, so an exception on the way leaves the current one
  // untouched.
  TDBCampaign read;
  TRef<IPersistentStorage> value;
  if (iObject->TryGetValue("Item", value)) read.Item = json_record_detail::ReadText(*value, "Item");
  LoadJSONRecord<TDBCampaign>(read, kCampaignFields, *iObject);
  read.NotBefore = ReadCampaignTime(iObject, "NotBefore");
  read.NotAfter = ReadCampaignTime(iObject, "NotAfter");
  if (iObject->TryGetValue("Enabled", value)) read.Enabled = json_record_detail::ReadBoolean(*value, "Enabled");

  TRef<IPersistentArray> list;
  if (iObject->FindArray("Stations", list))
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IPersistentStorage> station = list->GetItem(i);
      // Elements that are no text are skipped without an error.
      if (station->GetType() == TPersistentType::ptString) read.Stations->Add(station->AsString()->GetValue());
    }
  if (iObject->FindArray("Regions", list))
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IPersistentStorage> region = list->GetItem(i);
      if (region->GetType() != TPersistentType::ptNumber) continue;
      const double number = region->AsNumber()->GetValue();
      // Without the whole-number test the cast would turn 7.5 into region 7.
      if (number >= 1 && number <= 255 && number == std::floor(number)) read.Regions.set(static_cast<size_t>(number));
    }
  if (iObject->FindArray("Entries", list))
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IPersistentStorage> element = list->GetItem(i);
      IPersistentObject* entry = InterfaceCast<IPersistentObject>(element.Get());
      if (entry == nullptr) continue;
      const int weekday = BookingNumber(*entry, kWeekday), hour = BookingNumber(*entry, kHour),
                block = BookingNumber(*entry, kBlock);
      // One unusable number is enough to drop the booking; a repeated booking sets the same flag
      // again.
      if (InGrid(weekday, hour, block)) read.fEntries.set(EntryIndex(weekday, hour, block));
    }
  *this = std::move(read);
}

}  // namespace tarvok
