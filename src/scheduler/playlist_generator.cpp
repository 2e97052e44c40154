// The playlist generator's construction, caches, error entries, artist names and log file.
#include "scheduler/playlist_generator.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/text_functions.h"
#include "musicdb/request_values.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/datetime_format.h"
#include "services/bug_report.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// "/" and ";" split wherever they stand, while "&", "feat." and "and" need white space on both
// sides. So "A feat. B" gives two names, but "Sandy" stays whole.
constexpr const char* kArtistSplitExpression = R"(\s*(/|\s+&\s+|\s+feat\.\s+|\s+and\s+|;)\s*)";
const std::string kLogSeparator(80, '=');
// The log goes to its file in pieces of about this size.
constexpr size_t kLogFlushSize = 64 * 1024;

// One row of the settings table. The member pointer lets a single loop in LoadSeparationSettings
// fill all the fields.
struct TSeparationSetting {
  const char* Key;
  int32_t TDBPlaylistGenerator::*Member;
  int32_t Default;
};

}  // namespace

// A folder is entered once, however often it is added, and the folders keep the order of their
// first adding.
void TItemCacheEntry::AddInFolder(TFolderCacheEntry* iFolder) {
  if (std::find(InFolders.begin(), InFolders.end(), iFolder) == InFolders.end()) InFolders.push_back(iFolder);
}

// ---- construction --------------------------------------------------------------------------------

TDBPlaylistGenerator::TDBPlaylistGenerator(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                                           TDateTime iReferenceSlot, const std::string& iLogFileName,
                                           TSeedSource iSeedSource)
    : fInstance(iInstance),
      fDatabase(iDatabase),
      fReferenceSlot(iReferenceSlot),
      fSeedSource(iSeedSource ? std::move(iSeedSource) : TSeedSource(ClockRandomSeed)) {
  // Draws before the first hour (a pick on its own) are as reproducible as those of an hour.
  Reseed();
  // The log opens before anything is loaded, because Log drops lines while no log is open and
  // LoadArtistGroups may write warnings.
  if (!iLogFileName.empty()) OpenLog(iLogFileName);
  fAllFolders = fDatabase->GetFolders(true);
  fArtistSplitRegExpr.SetExpression(kArtistSplitExpression);
  // The split expression must be complete before LoadArtistGroups and the loading of the artists'
  // last uses, since both split names with it.
  fArtistSplitRegExpr.SetModifierI(true);
  LoadSeparationSettings();
  fAdConfig = std::make_unique<TDBAdvertisingConfig>(fDatabase->GetStationConfigValue("AdvertisingConfig", ""),
                                                     fDatabase->GetStation());
  fSubPlaylists = fDatabase->GetSubPlaylists();
  // Must come before the artists' last uses are loaded: they are expanded through fArtistGroups,
  // and with an empty map a use would count for the named artist only.
  LoadArtistGroups();
  LoadLastUses("/artists/", [this](const std::string& iName, TDateTime iTime) {
    // One entry can mark several artists. If A and B form a group, a use of "A & C" is stored for
    // A, B and C.
    for (const std::string& name : ExpandArtistGroups(SplitArtist(iName))) StoreLastUse(fArtistCache, name, iTime);
  });
  LoadLastUses("/titles/", [this](const std::string& iName, TDateTime iTime) {
    StoreLastUse(fTitleCache, iName, iTime);
  });
}

TDBPlaylistGenerator::~TDBPlaylistGenerator() {
  // An exception leaving a destructor would end the program, so a log that cannot be written or
  // committed is reported to the system log instead.
  try {
    CloseLog();
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError, e.what());
  }
}

void TDBPlaylistGenerator::LoadSeparationSettings() {
  static constexpr TSeparationSetting kSettings[] = {
      {"ArtistSeparation", &TDBPlaylistGenerator::fArtistSeparation, 2},
      {"ArtistSeparationPenalty", &TDBPlaylistGenerator::fArtistSeparationPenalty, 1},
      {"TitleSeparation", &TDBPlaylistGenerator::fTitleSeparation, 3},
      {"TitleSeparationPenalty", &TDBPlaylistGenerator::fTitleSeparationPenalty, 1},
      {"TrackSeparation", &TDBPlaylistGenerator::fTrackSeparation, 3},
      {"TrackSeparationPenalty", &TDBPlaylistGenerator::fTrackSeparationPenalty, 2},
  };
  for (const TSeparationSetting& setting : kSettings)
    this->*setting.Member = RequestIntDef(fDatabase->GetConfigValue(setting.Key, ""), setting.Default);
}

// Fills fArtistGroups, which leads from each upper-case name to the list of its whole group. The
// names of a group share one list object, so names added to it later show up for all of them.
void TDBPlaylistGenerator::LoadArtistGroups() {
  TRef<IPersistentStorage> reply = fDatabase->ProcessRequest("GET", "/artistgroups/", nullptr, nullptr, nullptr);
  if (!reply || reply->GetType() != TPersistentType::ptArray) {
    if (reply) Log("Warning: The artist groups are not a list and are ignored");
    return;
  }
  TRef<IPersistentArray> groups = reply->AsArray();
  for (int g = 0; g < groups->GetCount(); ++g) {
    TRef<IPersistentStorage> group = groups->GetItem(g);
    // The whole group is checked before any name is taken, so one entry that is not text rejects
    // the group without leaving part of it in the map.
    bool texts = group && group->GetType() == TPersistentType::ptArray;
    for (int a = 0; texts && a < group->AsArray()->GetCount(); ++a) {
      TRef<IPersistentStorage> artist = group->AsArray()->GetItem(a);
      texts = artist && artist->GetType() == TPersistentType::ptString;
    }
    if (!texts) {
      LogFmt("Warning: Artist group %d is not a list of artist names and is ignored", g + 1);
      continue;
    }
    auto list = std::make_shared<TArtistNames>();
    TRef<IPersistentArray> artists = group->AsArray();
    // A group entry is split like any artist text, so "X & Y" inside a group brings in both X and
    // Y.
    for (int a = 0; a < artists->GetCount(); ++a) SplitArtistInto(artists->GetItem(a)->AsString()->GetValue(), *list);
    // An empty name belongs to no group: an item without artist must not take a group's names.
    std::erase(*list, std::string());
    for (const std::string& name : TArtistNames(*list)) {
      // try_emplace leaves a known name with its earlier list. The check below also keeps a list
      // from being inserted into itself.
      auto [stored, added] = fArtistGroups.try_emplace(name, list);
      // A name given twice in one group is already there with this list.
      if (added || stored->second == list) continue;
      LogFmt("Warning: Artist %s appears in multiple artist groups", name.c_str());
      // The earlier list takes in the new group's names: after a group A, B, a group B, C turns
      // the first list into A, B, B, C, which A and B both use.
      stored->second->insert(stored->second->end(), list->begin(), list->end());
    }
  }
}

// Reads a reply of objects with "Name" and "LastUse" and hands each pair to iStore, which decides
// on the key and the cache. A reply that is no list stores nothing, and entries without a text
// name are skipped.
void TDBPlaylistGenerator::LoadLastUses(const std::string& iPath,
                                        const std::function<void(const std::string&, TDateTime)>& iStore) {
  TRef<IStrings> parameters = NewStrings({"get=lastuse", "reference=" + DateTimeToISO(fReferenceSlot, true)});
  TRef<IPersistentStorage> reply = fDatabase->ProcessRequest("GET", iPath, nullptr, parameters, nullptr);
  if (!reply || reply->GetType() != TPersistentType::ptArray) return;
  TRef<IPersistentArray> entries = reply->AsArray();
  for (int i = 0; i < entries->GetCount(); ++i) {
    TRef<IPersistentStorage> entry = entries->GetItem(i);
    if (!entry || entry->GetType() != TPersistentType::ptObject) continue;
    TRef<IPersistentObject> object = entry->AsObject();
    TRef<IPersistentStorage> name = object->FindValue("Name");
    if (!name || name->GetType() != TPersistentType::ptString) continue;
    TRef<IPersistentStorage> lastUse = object->FindValue("LastUse");
    // A missing or non-text LastUse counts as 0, the value the log shows as "never". The name is
    // still stored, and any later time replaces the 0.
    const TDateTime time = lastUse && lastUse->GetType() == TPersistentType::ptString
                               ? ISOToDateTime(lastUse->AsString()->GetValue(), 0)
                               : 0;
    iStore(name->AsString()->GetValue(), time);
  }
}

// ---- log -----------------------------------------------------------------------------------------

void TDBPlaylistGenerator::OpenLog(const std::string& iLogFileName) {
  fLogFile = std::make_unique<TAtomicFileWriter>(iLogFileName);
  // Set after the writer exists, so logging stays off when creating it raises.
  fLogging = true;
}

// Lines gather in memory, and the buffer is written once it reaches 65,536 bytes. It can pass that
// size by its last line: 65,530 bytes plus a line of 20 and its line end go out together.
void TDBPlaylistGenerator::Log(std::string_view iLine) {
  if (!fLogging) return;
  fLogBuffer.append(iLine);
  fLogBuffer.append("\r\n");
  if (fLogBuffer.size() >= kLogFlushSize) FlushLog();
}

void TDBPlaylistGenerator::FlushLog() {
  if (!fLogFile || fLogBuffer.empty()) return;
  fLogFile->Write(fLogBuffer);
  // Cleared only after the write, so lines whose write raised stay in the buffer.
  fLogBuffer.clear();
}

void TDBPlaylistGenerator::CloseLog() {
  if (!fLogFile) return;
  // Logging is switched off and the writer moved out before anything can fail. A second call, such
  // as the destructor's after an explicit close, then returns at once, even when the first one
  // raised.
  fLogging = false;
  std::unique_ptr<TAtomicFileWriter> file = std::move(fLogFile);
  file->Write(fLogBuffer);
  fLogBuffer.clear();
  // Commit comes last, after the rest of the buffer has been written; an error in that write skips
  // it.
  file->Commit();
}

void TDBPlaylistGenerator::LogHourStart(TDateTime iSlot, const std::string& iTemplateName) {
  Log(kLogSeparator);
  Log(kLogSeparator);
  LogFmt("Generating playlist for %s, template %s", LogSlotText(iSlot).c_str(), iTemplateName.c_str());
  Log("");
}

void TDBPlaylistGenerator::LogTemplatePosition(int iPosition) {
  Log(kLogSeparator);
  LogFmt("Template position %d", iPosition);
  Log("");
}

std::string TDBPlaylistGenerator::LogDateText(TDateTime iValue) {
  // In this format "mm" is the month and "nn" the minutes.
  return iValue == 0 ? "never" : FormatDateTime("yyyy-mm-dd hh:nn:ss", iValue);
}

std::string TDBPlaylistGenerator::LogSlotText(TDateTime iValue) {
  return iValue == 0 ? "never" : FormatDateTime("yyyy-mm-dd hh:nn", iValue);
}

// ---- error entries and cached objects ----------------------------------------------------------

TRef<IPlaylistItem> TDBPlaylistGenerator::CreateErrorItem(const std::string& iMessage, const std::string& iDetail) {
  // The error goes to the log first; then an item is built that can stand in the playlist in place
  // of the one that failed. Its title carries the message, its comment the detail.
  if (iDetail.empty())
    LogFmt("Error: %s", iMessage.c_str());
  else
    LogFmt("Error: %s - %s", iMessage.c_str(), iDetail.c_str());
  TRef<IPlaylistItem> item(CreateDummyPlaylistItem(fInstance).Get());
  item->SetArtist("ERROR");
  item->SetTitle(iMessage);
  item->SetComment(iDetail);
  // The attribute marks the item as an error entry apart from its visible texts, which a real item
  // could also have.
  item->GetAttributes()->SetValue("$ERROR", iMessage);
  SaveBugReport(Supports<ITarvokInstance>(fInstance));
  return item;
}

// oItem is set on both paths: to a copy of the item with true, or to an error item with false.
// Callers can therefore use it without looking at the result.
bool TDBPlaylistGenerator::TryGetPlaylistItem(const std::string& iID, TRef<IPlaylistItem>& oItem) {
  TRef<IPlaylistItem> item;
  if (auto cached = fPlaylistItemCache.find(iID); cached != fPlaylistItemCache.end()) {
    item = cached->second;
  } else {
    try {
      item = fDatabase->CreatePlaylistItem(iID);
      // A null item is turned into an exception, so that it ends in the same error entry as a
      // failed load.
      if (!item) throw Exception("The database has no item of this ID");
    } catch (const std::exception& e) {
      oItem = CreateErrorItem(Format("Invalid ID: %s", iID.c_str()), e.what());
      return false;
    }
    // Only loaded items are cached. An ID that failed is asked for again next time and gives a new
    // error item.
    fPlaylistItemCache.emplace(iID, item);
  }
  // The cache keeps the original and hands out clones, so a caller can change its item without
  // altering later copies of the same ID.
  oItem = Supports<IPlaylistItem>(item->Clone());
  return true;
}

// Loads the items still missing from the cache in one request, so that later TryGetPlaylistItem
// calls find them there. The cache is all it changes.
void TDBPlaylistGenerator::PrefetchPlaylistItems(const std::vector<std::string>& iIDs) {
  std::vector<std::string> wanted;
  std::unordered_set<std::string> seen;
  // Empty, cached and repeated IDs drop out: for "5", "", "7", "5" with "7" cached, only "5" is
  // requested.
  for (const std::string& id : iIDs)
    if (!id.empty() && !fPlaylistItemCache.count(id) && seen.insert(id).second) wanted.push_back(id);
  if (wanted.empty()) return;
  std::vector<TRef<IPlaylistItem>> items;
  try {
    items = fDatabase->CreatePlaylistItems(wanted);
  } catch (const std::exception&) {
    // A failed batch is no error here: the cache stays as it was, and TryGetPlaylistItem loads
    // each item on its own and reports the ones that fail.
    return;
  }
  // Items are matched to IDs by index, so the reply must keep the order of the request. The loop
  // stops at the shorter list, and null items stay uncached so that a later single load can report
  // them.
  for (size_t i = 0; i < wanted.size() && i < items.size(); ++i)
    if (items[i]) fPlaylistItemCache.emplace(wanted[i], items[i]);
}

TRef<IPlaylistItem> TDBPlaylistGenerator::GetPlaylistItem(const std::string& iID) {
  TRef<IPlaylistItem> item;
  // The result is ignored on purpose, since a failure leaves an error item in place of the one
  // asked for.
  TryGetPlaylistItem(iID, item);
  return item;
}

// Unlike playlist items, templates are handed out without cloning. All callers share the cached
// object, so a change made by one is seen by the rest.
TRef<IDBTemplate> TDBPlaylistGenerator::GetTemplate(const std::string& iID) {
  if (auto cached = fTemplateCache.find(iID); cached != fTemplateCache.end()) return cached->second;
  TRef<IDBTemplate> loaded = fDatabase->LoadTemplate(iID);
  fTemplateCache.emplace(iID, loaded);
  return loaded;
}

TRef<IDBMusicTemplate> TDBPlaylistGenerator::GetMusicTemplate(const std::string& iID) {
  if (auto cached = fMusicTemplateCache.find(iID); cached != fMusicTemplateCache.end()) return cached->second;
  TRef<IDBMusicTemplate> loaded = fDatabase->LoadMusicTemplate(iID);
  fMusicTemplateCache.emplace(iID, loaded);
  return loaded;
}

TRef<IPlaylist> TDBPlaylistGenerator::GetSubPlaylist(int32_t iNumber) {
  if (auto cached = fSubPlaylistCache.find(iNumber); cached != fSubPlaylistCache.end()) return cached->second;
  // The playlist is loaded for fCurrentSlot but cached under its number alone, so a cached one
  // belongs to the slot of its first request.
  TRef<IPlaylist> loaded = fDatabase->GetPlaylistEx(fCurrentSlot, fDatabase->GetStation(), iNumber);
  fSubPlaylistCache.emplace(iNumber, loaded);
  return loaded;
}

// ---- artists -------------------------------------------------------------------------------------

void TDBPlaylistGenerator::SplitArtistInto(std::string_view iText, TArtistNames& ioNames) {
  std::vector<std::string> pieces = fArtistSplitRegExpr.Split(iText);
  // A single piece means no separator was found, which ends the recursion. The name is stored in
  // upper case, the form in which fArtistGroups keeps its keys.
  if (pieces.size() == 1) {
    ioNames.push_back(UpperAscii(std::move(pieces.front())));
    return;
  }
  // Every match takes at least one character, so each piece is shorter than the text.
  for (const std::string& piece : pieces) SplitArtistInto(piece, ioNames);
}

TArtistNames TDBPlaylistGenerator::SplitArtist(std::string_view iText) {
  TArtistNames names;
  SplitArtistInto(iText, names);
  return names;
}

// Replaces each grouped name by its whole group, itself included, and drops empty names.
// Duplicates stay: with a group A, B, the names A, C give A, B, C, while A, B give A, B, A, B.
TArtistNames TDBPlaylistGenerator::ExpandArtistGroups(const TArtistNames& iNames) const {
  TArtistNames expanded;
  expanded.reserve(iNames.size());
  for (const std::string& name : iNames) {
    // Upper-cased for the lookup only; a name without a group is passed on as it came.
    if (auto group = fArtistGroups.find(UpperAscii(name)); group != fArtistGroups.end())
      expanded.insert(expanded.end(), group->second->begin(), group->second->end());
    else if (!name.empty())
      expanded.push_back(name);
  }
  return expanded;
}

void TDBPlaylistGenerator::StoreLastUse(std::unordered_map<std::string, TDateTime>& ioCache, const std::string& iKey,
                                        TDateTime iTime) {
  // Keeps the latest time per key, whatever the order of the entries: 10:00 followed by 08:00
  // stays 10:00. Several entries can reach one artist through splitting and groups.
  auto [stored, added] = ioCache.try_emplace(iKey, iTime);
  if (!added && iTime > stored->second) stored->second = iTime;
}

}  // namespace tarvok
