// The playlist generator's picks from database folders: loading a folder's items once per generator,
// the item type, restriction and attribute filters, the separation penalties and the biased draw
// among the best candidates.
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "classes/enums.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/text_functions.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/templates.h"
#include "scheduler/playlist_generator.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// The highest number of candidates the final draw walks, and the check count's cap.
constexpr int32_t kMaxWalk = 32;
// A TDateTime counts in days, so a time multiplied by this is in milliseconds.
constexpr int64_t kMillisPerDay = 86400000;
constexpr int64_t kMillisPerHour = 3600000;

// The text of a reply member: a string as it stands, any other value as its JSON text.
std::string MemberText(const TRef<IPersistentStorage>& iValue) {
  // The null check comes first because the overload below passes on whatever FindValue returns for
  // a member that is absent.
  if (!iValue || iValue->GetType() == TPersistentType::ptNull) return "";
  if (iValue->GetType() == TPersistentType::ptString) return iValue->AsString()->GetValue();
  return iValue->AsJSon(false, false);
}

std::string MemberText(const TRef<IPersistentObject>& iObject, const std::string& iName) {
  return MemberText(iObject->FindValue(iName));
}

// One attribute line of a pick, its pattern expanded for the slot.
struct TAttributeCondition {
  std::string Name;
  bool Negate = false;
  bool Contains = false;
  // What is left of the pattern once the leading "!" and "~" marks are cut off.
  std::string Text;

  // An empty Text or an empty value never counts as contained, but an exact condition with an
  // empty Text does match an empty value. Negate is applied last, so "!~" with nothing behind it
  // holds for every value. With "!~rock" and the value "hard rock", the text is found, holds is
  // true, and the result is false.
  bool Holds(const std::string& iValue) const {
    const bool holds = Contains ? !Text.empty() && !iValue.empty() && iValue.find(Text) != std::string::npos
                                : iValue == Text;
    return holds != Negate;
  }
};

// Turns the name=value lines into conditions that PickFromFolder joins with "and". A null list
// gives no conditions, and thus no attribute filter.
std::vector<TAttributeCondition> ParseAttributeConditions(const TRef<IStrings>& iAttributes,
                                                          const TRef<ITarvokInstance>& iInstance, TDateTime iSlot) {
  std::vector<TAttributeCondition> conditions;
  if (!iAttributes) return conditions;
  for (int i = 0; i < iAttributes->GetCount(); ++i) {
    TAttributeCondition condition;
    condition.Name = iAttributes->GetName(i);
    // Expansion comes before the marks are read, so a mark that results from the template counts
    // like one written out.
    std::string pattern = ExpandTemplate(iAttributes->GetValueFromIndex(i), iInstance, nullptr, "", iSlot, 0);
    // The order of the marks is fixed: "!~x" means "does not contain x", while "~!x" means
    // "contains !x", since "!" is looked for only once and first.
    if (pattern.starts_with('!')) {
      condition.Negate = true;
      pattern.erase(0, 1);
    }
    if (pattern.starts_with('~')) {
      condition.Contains = true;
      pattern.erase(0, 1);
    }
    condition.Text = std::move(pattern);
    conditions.push_back(std::move(condition));
  }
  return conditions;
}

// The limits stay one inside the int32_t range. A clamped penalty is therefore below the INT32_MAX
// that PickFromFolder starts its minimum with, and the first entry that passes the filters becomes
// a candidate.
int32_t ClampHours(int64_t iHours) {
  return static_cast<int32_t>(std::clamp<int64_t>(iHours, INT32_MIN + 1, INT32_MAX - 1));
}

}  // namespace

// ---- separation ----------------------------------------------------------------------------------

int32_t TDBPlaylistGenerator::SeparationHours(TDateTime iSlot, TDateTime iTime) {
  // On whole milliseconds, so that a time stored an exact half hour away rounds the same everywhere.
  const int64_t diff = std::llround(iSlot * kMillisPerDay) - std::llround(iTime * kMillisPerDay);
  int64_t hours = diff / kMillisPerHour;
  // Division truncates toward zero and the remainder takes the sign of diff. The correction below
  // turns this into rounding down with a rest from 0 up to one hour, so slots before iTime follow
  // the same rule as slots after it.
  int64_t rest = diff % kMillisPerHour;
  if (rest < 0) {
    rest += kMillisPerHour;
    --hours;
  }
  // Rounds to the nearest hour, with exact halves going to the even hour: 2.5 hours give 2, 3.5
  // give 4. For -1.5 hours the steps above leave hours = -2 and a rest of half an hour, and as -2
  // is even the result is -2.
  if (2 * rest > kMillisPerHour || (2 * rest == kMillisPerHour && (hours & 1) != 0)) ++hours;
  return ClampHours(hours);
}

// Adds up the track penalty, one penalty for each artist name and the title penalty. Each is the
// number of hours missing to its separation times its factor: 20 hours since the last use, a
// separation of 24 and a factor of 5 give 20. A use after the slot has negative hours and so
// weighs more: -3 hours give 135. oTrackPenalty is handed out separately because PickFromFolder
// ends its search on it.
void TDBPlaylistGenerator::CalculatePenalty(const TItemCacheEntry& iEntry, TDateTime iSlot, int32_t& oPenalty,
                                            int32_t& oTrackPenalty) {
  // A time of 0 was never used: it carries no penalty whatever the slot.
  auto penalty = [&](TDateTime iTime, int32_t iHours, int32_t iSeparation, int32_t iFactor) -> int32_t {
    if (iTime == 0 || iHours > iSeparation) return 0;
    return ClampHours((int64_t(iSeparation) - iHours) * iFactor);
  };
  int32_t total = 0;
  if (fLogging) LogFmt("Last use: %s", LogDateText(iEntry.LastUse).c_str());

  int32_t hours = SeparationHours(iSlot, iEntry.LastUse);
  LogFmt("Track separation is %d", hours);
  oTrackPenalty = penalty(iEntry.LastUse, hours, fTrackSeparation, fTrackSeparationPenalty);
  total += oTrackPenalty;

  // Artists count only once LoadEntryArtistGroups has filled the set; an entry without it gets
  // just the track and title parts.
  if (iEntry.ArtistGroups) {
    for (const std::string& name : *iEntry.ArtistGroups) {
      const auto found = fArtistCache.find(name);
      const TDateTime time = found == fArtistCache.end() ? 0 : found->second;
      hours = SeparationHours(iSlot, time);
      LogFmt("Artist separation for \"%s\" is %d", name.c_str(), hours);
      // Summed in 64 bits and clamped after each name, so a long list of artists cannot overflow
      // the total.
      total = ClampHours(int64_t(total) + penalty(time, hours, fArtistSeparation, fArtistSeparationPenalty));
    }
  }

  const auto found = fTitleCache.find(iEntry.Title);
  const TDateTime time = found == fTitleCache.end() ? 0 : found->second;
  hours = SeparationHours(iSlot, time);
  LogFmt("Title separation for \"%s\" is %d", iEntry.Title.c_str(), hours);
  total = ClampHours(int64_t(total) + penalty(time, hours, fTitleSeparation, fTitleSeparationPenalty));

  LogFmt("Overall penalty is %d", total);
  oPenalty = total;
}

// ---- item entries --------------------------------------------------------------------------------

TItemCacheEntry* TDBPlaylistGenerator::GetItemCacheEntry(const std::string& iID, TPlaylistItemType iItemType,
                                                         const std::string& iTitle, const std::string& iArtist,
                                                         TDateTime iLastUse) {
  // One entry exists per ID, shared by all folders that hold the item. The values of the first
  // call stay; a later call with the same ID returns the stored entry and ignores its other
  // arguments. Folders keep the raw pointer, which stays valid while the cache holds the entry,
  // even when the map grows.
  auto [stored, added] = fItemCache.try_emplace(iID);
  if (added) {
    stored->second = std::make_unique<TItemCacheEntry>();
    TItemCacheEntry& entry = *stored->second;
    entry.ID = iID;
    entry.ItemType = iItemType;
    entry.Title = iTitle;
    entry.Artist = iArtist;
    entry.LastUse = iLastUse;
  }
  return stored->second.get();
}

void TDBPlaylistGenerator::LoadEntryAttributes(TItemCacheEntry& ioEntry) {
  // A list that is set, even an empty one, means the request was made. Each entry thus costs at
  // most one successful request.
  if (ioEntry.Attributes) return;
  TRef<IStrings> attributes = NewStrings();
  TRef<IPersistentStorage> reply =
      fDatabase->ProcessRequest("GET", Format("/items/%s/attributes", ioEntry.ID.c_str()), nullptr, nullptr, nullptr);
  if (reply && reply->GetType() == TPersistentType::ptObject) {
    TRef<IPersistentObject> object = reply->AsObject();
    TRef<IStrings> names = object->GetNames();
    for (int i = 0; i < names->GetCount(); ++i)
      attributes->SetValue(names->GetItem(i), MemberText(object->GetValue(names->GetItem(i))));
  }
  // Stored only at the end: if the request throws, Attributes stays null and the next call asks
  // again. A reply that is not an object is kept as an empty list.
  ioEntry.Attributes = attributes;
}

void TDBPlaylistGenerator::LoadEntryArtistGroups(TItemCacheEntry& ioEntry) {
  if (ioEntry.ArtistGroups) return;
  const std::string key = UpperAscii(ioEntry.Artist);
  // Entries whose artist differs only in ASCII case share one set, expanded from the spelling that
  // came first. The set is const because a change would reach all of them.
  auto [stored, added] = fArtistGroupCache.try_emplace(key);
  if (added) stored->second = std::make_shared<const TArtistNames>(ExpandArtistGroups(SplitArtist(ioEntry.Artist)));
  ioEntry.ArtistGroups = stored->second;
}

// Makes the playlist item when an entry is first picked and keeps it there for later picks. oError
// is written only when the result is false.
bool TDBPlaylistGenerator::LoadEntryItem(TItemCacheEntry& ioEntry, TRef<IPlaylistItem>& oError) {
  if (ioEntry.Item) return true;
  // An ID the database cannot make gives its error entry and stays unloaded.
  TRef<IPlaylistItem> item;
  if (!TryGetPlaylistItem(ioEntry.ID, item)) {
    oError = item;
    return false;
  }
  ioEntry.Item = item;
  return true;
}

// ---- folders -------------------------------------------------------------------------------------

std::string TDBPlaylistGenerator::FolderName(const std::string& iFolder) {
  return fAllFolders ? fAllFolders->GetValue(iFolder) : std::string();
}

// Appends to ioFolder, so DoLoadFolder can call it for a folder and then for each subfolder. A
// reply that is not an array throws; elements of the array that are not objects are skipped.
void TDBPlaylistGenerator::LoadFolderItems(TFolderCacheEntry& ioFolder, const std::string& iFolder) {
  TRef<IStrings> parameters = NewStrings({"reference=" + DateTimeToISO(fReferenceSlot, true)});
  TRef<IPersistentStorage> reply =
      fDatabase->ProcessRequest("GET", Format("/folders/%s/items/", iFolder.c_str()), nullptr, parameters, nullptr);
  if (!reply || reply->GetType() != TPersistentType::ptArray)
    throw Exception(Format("The items of folder %s are not a list", iFolder.c_str()));
  TRef<IPersistentArray> items = reply->AsArray();
  ioFolder.Items.reserve(ioFolder.Items.size() + items->GetCount());
  for (int i = 0; i < items->GetCount(); ++i) {
    TRef<IPersistentStorage> value = items->GetItem(i);
    if (!value || value->GetType() != TPersistentType::ptObject) continue;
    TRef<IPersistentObject> object = value->AsObject();
    TItemCacheEntry* entry = GetItemCacheEntry(
        MemberText(object, "_id"), TEnum<TPlaylistItemType>::FromKey(MemberText(object, "Type"), pitUnknown),
        MemberText(object, "Title"), MemberText(object, "Artist"), ISOToDateTime(MemberText(object, "LastUse"), 0));
    TRef<IPersistentObject> restrictions;
    // Begins with no restriction at all, since the entry may already exist from another folder.
    // Unlike title, artist and last use, the restrictions are overwritten by each reply.
    entry->RestrictionHours.set();
    entry->RestrictionNotBefore = 0;
    entry->RestrictionNotAfter = TItemCacheEntry::kNoRestrictionNotAfter;
    if (object->FindObject("Restrictions", restrictions) && restrictions) {
      TWeekHours grid;
      StrToWeekHours(MemberText(restrictions, "Hours"), true, grid);
      // Flattens the week to the indexes 0 to 167: day 2, hour 5 becomes 53. PickFromFolder
      // computes slotHour in the same layout, so both must change together.
      for (int day = 0; day < 7; ++day)
        for (int hour = 0; hour < 24; ++hour) entry->RestrictionHours.set(day * 24 + hour, grid[day][hour]);
      entry->RestrictionNotBefore = ISOToDateTime(MemberText(restrictions, "NotBefore"), 0);
      entry->RestrictionNotAfter =
          ISOToDateTime(MemberText(restrictions, "NotAfter"), TItemCacheEntry::kNoRestrictionNotAfter);
    }
    // The entry now points back at a folder that is not yet in the cache, which is why
    // DoLoadFolder removes these pointers when the load fails.
    entry->AddInFolder(&ioFolder);
    ioFolder.Items.push_back(entry);
  }
}

// Loads, shuffles and sorts a folder on its first use; later calls return the same object in the
// same order. Items must stay sorted by LastUse, oldest first, because PickFromFolder stops early
// on the strength of it.
TFolderCacheEntry* TDBPlaylistGenerator::DoLoadFolder(const std::string& iFolder, bool iRecursive) {
  // The recursive and the plain form of a folder hold different items and are cached apart.
  const auto key = std::make_pair(iFolder, iRecursive);
  if (auto cached = fFolderCache.find(key); cached != fFolderCache.end()) return cached->second.get();
  LogFmt("Loading folder \"%s\" (%s), recursive=%s", FolderName(iFolder).c_str(), iFolder.c_str(),
         iRecursive ? "True" : "False");
  Log("");
  // Made whole before it enters the cache: a failed load leaves nothing behind.
  auto folder = std::make_unique<TFolderCacheEntry>();
  folder->ID = iFolder;
  try {
    LoadFolderItems(*folder, iFolder);
    if (iRecursive && fAllFolders) {
      // A folder missing from the list gives a negative index and is loaded without subfolders.
      const int index = fAllFolders->IndexOfName(iFolder);
      if (index >= 0) {
        const uint32_t depth = fAllFolders->GetData(index);
        // The list has each folder directly followed by its subfolders, with the depth as data.
        // With depths 1, 2, 3, 2, 1 and the folder at index 0, indexes 1 to 3 are loaded and the
        // second depth 1 ends the loop.
        for (int i = index + 1; i < fAllFolders->GetCount() && fAllFolders->GetData(i) > depth; ++i)
          LoadFolderItems(*folder, fAllFolders->GetName(i));
      }
    }
    // Opener and closer come from the requested folder alone, not from its subfolders. Other names
    // in the reply are ignored.
    TRef<IPersistentStorage> config =
        fDatabase->ProcessRequest("GET", Format("/folders/%s/config/", iFolder.c_str()), nullptr, nullptr, nullptr);
    if (config && config->GetType() == TPersistentType::ptObject) {
      TRef<IPersistentObject> object = config->AsObject();
      TRef<IStrings> names = object->GetNames();
      for (int i = 0; i < names->GetCount(); ++i) {
        const std::string name = names->GetItem(i);
        if (name == "Opener")
          folder->Opener = GetPlaylistItem(MemberText(object->GetValue(name)));
        else if (name == "Closer")
          folder->Closer = GetPlaylistItem(MemberText(object->GetValue(name)));
      }
    }
  } catch (...) {
    // The item entries outlive the folder that is not kept: none may point at it.
    for (TItemCacheEntry* item : folder->Items) std::erase(item->InFolders, folder.get());
    throw;
  }
  std::vector<TItemCacheEntry*>& items = folder->Items;
  const size_t n = items.size();
  // Position i is swapped with a random one from i to the end, so places already filled are not
  // touched again. The shuffle must come before the sort, where it decides among items with the
  // same last use.
  for (size_t i = 0; i < n; ++i) std::swap(items[i], items[i + Random(static_cast<uint32_t>(n - i))]);
  // Stable, so that the order among equal last uses is the shuffle's and the result only the seed's.
  std::stable_sort(items.begin(), items.end(),
                   [](const TItemCacheEntry* a, const TItemCacheEntry* b) { return a->LastUse < b->LastUse; });
  if (fLogging) {
    Log("Items in this folder:");
    Log("");
    for (const TItemCacheEntry* item : items)
      LogFmt("%-10.10s  %-40.40s  Last use: %s", item->ID.c_str(), item->Title.c_str(),
             LogDateText(item->LastUse).c_str());
    Log("");
  }
  // Taken before the move, which leaves folder empty.
  TFolderCacheEntry* result = folder.get();
  fFolderCache.emplace(key, std::move(folder));
  return result;
}

// ---- the pick ------------------------------------------------------------------------------------

bool TDBPlaylistGenerator::PickFromFolder(const std::string& iFolder, bool iRecursive, TPlaylistItemType iItemType,
                                          const TRef<IStrings>& iAttributes, TDateTime iSlot,
                                          TRef<IPlaylistItem>& oItem, TRef<IPlaylistItem>& oOpener,
                                          TRef<IPlaylistItem>& oCloser) {
  // Cleared first so that no item of an earlier pick survives in an output when this one fails.
  oItem = nullptr;
  oOpener = nullptr;
  oCloser = nullptr;
  try {
    TFolderCacheEntry* folder = DoLoadFolder(iFolder, iRecursive);
    const int32_t n = static_cast<int32_t>(folder->Items.size());
    // How many candidates without penalty are enough to end the search: 3 items give 1, 40 give
    // 11, and from 128 items on it stays at 33.
    const int32_t checkCount = std::min(n / 4, kMaxWalk) + 1;
    const std::string name = FolderName(iFolder);
    LogFmt("Pick random item from folder \"%s\" (%s), item count: %d, check count: %d", name.c_str(),
           iFolder.c_str(), n, checkCount);
    // Caught at the end of this method, like the other exceptions here, and returned as an error
    // item with the result false.
    if (n == 0) throw Exception(Format(Tr("Folder \"%s\" (%s) is empty."), name.c_str(), iFolder.c_str()));

    const std::vector<TAttributeCondition> conditions =
        ParseAttributeConditions(iAttributes, Supports<ITarvokInstance>(fInstance), iSlot);
    int slotHour = 0;
    // A slot of 0 means no time is given: the hour and before/after restrictions are then not
    // tested.
    if (iSlot > 0) {
      int minute = 0, second = 0, millisecond = 0;
      DecodeTime(iSlot, slotHour, minute, second, millisecond);
      slotHour += (DayOfTheWeek(iSlot) - 1) * 24;
    }
    int32_t minPenalty = INT32_MAX;
    std::vector<TItemCacheEntry*> candidates;
    int32_t i = 0;
    for (TItemCacheEntry* entry : folder->Items) {
      ++i;
      Log("");
      LogFmt("%d/%d: ID %s, artist \"%s\", title \"%s\"", i, n, entry->ID.c_str(), entry->Artist.c_str(),
             entry->Title.c_str());
      if (iItemType != pitUnknown && iItemType != entry->ItemType) {
        if (fLogging)
          LogFmt("Item type does not match: %s vs. %s", TEnum<TPlaylistItemType>::ToCaption(iItemType).c_str(),
                 TEnum<TPlaylistItemType>::ToCaption(entry->ItemType).c_str());
        continue;
      }
      if (iSlot > 0) {
        if (!entry->RestrictionHours.test(slotHour)) {
          Log("Hour restrictions are not satisifed");
          continue;
        }
        // The start belongs to the permitted period, the end does not.
        if (iSlot < entry->RestrictionNotBefore || iSlot >= entry->RestrictionNotAfter) {
          Log("Before/after restrictions are not satisifed");
          continue;
        }
      }
      // Comes after the type and time filters because it can cost a database request per entry.
      if (!conditions.empty()) {
        LoadEntryAttributes(*entry);
        const bool match = std::all_of(conditions.begin(), conditions.end(), [&](const TAttributeCondition& c) {
          return c.Holds(entry->Attributes->GetValue(c.Name));
        });
        if (!match) {
          Log("Attributes do not match");
          continue;
        }
      }
      // Must come before CalculatePenalty, which reads the artist names from the entry.
      LoadEntryArtistGroups(*entry);
      int32_t penalty = 0, trackPenalty = 0;
      CalculatePenalty(*entry, iSlot, penalty, trackPenalty);
      // Every later entry was used at least as recently: its track penalty alone is as high.
      if (trackPenalty > minPenalty) break;
      // A lower penalty discards the candidates so far, an equal one joins them. Penalties of 30,
      // 10, 10 and 20 leave the second and third entry, still in order of last use.
      if (penalty < minPenalty) {
        minPenalty = penalty;
        candidates.clear();
      }
      if (penalty == minPenalty) candidates.push_back(entry);
      // Only candidates without penalty may end the search on their number; with a higher minimum
      // a later entry could still be better.
      if (minPenalty == 0 && static_cast<int32_t>(candidates.size()) >= checkCount) {
        Log("");
        Log("Check count reached");
        break;
      }
    }
    Log("");
    LogFmt("End of search, i=%d, Count=%d, minPenalty=%d, minPenaltyListCount=%d", i, n, minPenalty,
           static_cast<int32_t>(candidates.size()));
    if (candidates.empty()) throw Exception(Tr("Did not find any item that matches all filters."));

    // Candidate k < m with probability 2^-(k+1), candidate m with 2^-m.
    const int32_t m = std::min(static_cast<int32_t>(candidates.size()) / 4, kMaxWalk);
    int32_t k = 0;
    while (Random(2) != 1 && k < m) ++k;
    TItemCacheEntry* picked = candidates[k];
    Log("");
    LogFmt("picked: ID %s, artist \"%s\", title \"%s\"", picked->ID.c_str(), picked->Artist.c_str(),
           picked->Title.c_str());
    Log("");

    // On failure oItem already holds the error item, and opener and closer are still null.
    if (!LoadEntryItem(*picked, oItem)) return false;
    // The caller gets clones, so changes to them do not reach the cached item, opener or closer
    // that later picks use.
    oItem = Supports<IPlaylistItem>(picked->Item->Clone());
    if (folder->Opener) oOpener = Supports<IPlaylistItem>(folder->Opener->Clone());
    if (folder->Closer) oCloser = Supports<IPlaylistItem>(folder->Closer->Clone());
    return true;
  } catch (const std::exception& e) {
    // Replaces whatever was set before the exception, so a failed pick hands out the error item
    // alone, without opener or closer.
    oItem = CreateErrorItem(e.what(), "");
    oOpener = nullptr;
    oCloser = nullptr;
    return false;
  }
}

}  // namespace tarvok
