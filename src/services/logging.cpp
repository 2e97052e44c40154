// System-log entries with their process-wide serial numbers, and the entry list that counts them by
// category.
#include "services/logging.h"

#include <mutex>

namespace tarvok {
namespace {

// Each entry draws its serial number from one locked counter while it is constructed. The list
// keeps a tally per category that moves with every entry stored or removed, so a count is read
// without walking the list.
std::mutex gSerialMutex;
uint32_t gLastSerial = 0;

uint32_t NextSerial() {
  std::lock_guard lock(gSerialMutex);
  // Incremented before it is returned, so the first entry gets 1; after 4294967295 the unsigned
  // counter wraps to 0.
  return ++gLastSerial;
}

}  // namespace

// ---- TLogEntry -----------------------------------------------------------------------------------

TLogEntry::TLogEntry(TDateTime iTime, TLogCategory iCategory, std::string iSender, std::string iMessage)
    : fSerial(NextSerial()),
      fTime(iTime),
      fCategory(iCategory),
      fSender(std::move(iSender)),
      fMessage(std::move(iMessage)) {}

// ---- TLogEntryList -------------------------------------------------------------------------------

TRef<ILogEntry> TLogEntryList::GetItem(int iIndex) {
  TListReadLock lock(this);
  CheckIndex(iIndex, Count());
  return Supports<ILogEntry>(Entry(iIndex).Item);
}

int TLogEntryList::GetEntryCount(TLogCategory iCategory) {
  TListReadLock lock(this);
  const int index = static_cast<int>(iCategory);
  // A category outside the enumeration gives 0 instead of reading past the array.
  return index >= 0 && index < TEnum<TLogCategory>::kCount ? fEntryCount[index] : 0;
}

void TLogEntryList::EntryStored(const TListEntry& iEntry) {
  TBaseList::EntryStored(iEntry);
  // An item without ILogEntry is not counted; EntryRemoved makes the same test, which keeps both
  // sides matched.
  if (auto* entry = dynamic_cast<ILogEntry*>(iEntry.Item.Get())) ++fEntryCount[entry->GetCategory()];
}

void TLogEntryList::EntryRemoved(const TListEntry& iEntry) {
  TBaseList::EntryRemoved(iEntry);
  if (auto* entry = dynamic_cast<ILogEntry*>(iEntry.Item.Get())) --fEntryCount[entry->GetCategory()];
}

}  // namespace tarvok
