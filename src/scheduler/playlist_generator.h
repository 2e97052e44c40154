// TDBPlaylistGenerator: the scheduler's builder of hour playlists. This part holds what it loads when
// it is made (folders, separation settings, advertising configuration, sub-playlists, artist groups
// and the last uses of artists and titles), the caches it keeps for its life, its error entries, its
// own random draws and its log file; picking, hour assembly, music and advertising add to the class.
//
//   TDBPlaylistGenerator generator(instance, connection, slot, "/tmp/MiniSchedulerLog.txt");
//   TRef<IStrings> warnings;
//   TRef<IPlaylist> hour = generator.GenerateSinglePlaylist("12", "3", slot, 3600, warnings);
//   connection->SavePlaylist(slot, 0, hour);
//   // ... more hours; the log file appears, whole, when the generator is destroyed
//   TDBPlaylistGenerator seeded(instance, connection, 0, "", [] { return 1u; });   // the same day each run
//
// A plain object owned by its caller. One thread at a time uses it; it takes no locks of its own and
// reads the database only through the connection, never writing to it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "classes/class_attributes.h"
#include "classes/random_numbers.h"
#include "classes/strings.h"
#include "classes/update_object.h"
#include "platform/datetime.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "playlist/db_connection.h"
#include "playlist/db_templates.h"
#include "playlist/container_item.h"
#include "playlist/file_storage.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/simple_items.h"
#include "scheduler/advertising_campaign.h"
#include "scheduler/advertising_config.h"
#include "scheduler/db_music_template.h"

namespace tarvok {

class TAtomicFileWriter;

// Upper-case artist names, in order; duplicates kept.
using TArtistNames = std::vector<std::string>;

class TFolderCacheEntry;

// One database item as the generator has seen it in a folder.
class TItemCacheEntry {
 public:
  std::string ID;
  TPlaylistItemType ItemType = pitUnknown;
  std::string Artist;
  std::string Title;
  // The expanded upper-case artist names, filled on first need; shared with every entry of the same
  // artist text.
  std::shared_ptr<const TArtistNames> ArtistGroups;
  // name=value lines, names compared without case; nil until loaded.
  TRef<IStrings> Attributes;
  TDateTime LastUse = 0;  // 0: never
  // The playlist item, made on first pick.
  TRef<IPlaylistItem> Item;
  // Hour (weekday - 1) * 24 + hour, Monday first: set when the item may be played then.
  std::bitset<168> RestrictionHours = std::bitset<168>().set();
  TDateTime RestrictionNotBefore = 0;
  TDateTime RestrictionNotAfter = kNoRestrictionNotAfter;
  // The folders whose item lists hold this entry, each once.
  std::vector<TFolderCacheEntry*> InFolders;

  static constexpr TDateTime kNoRestrictionNotAfter = 2958465.99999;  // 9999-12-31 23:59:59.999

  void AddInFolder(TFolderCacheEntry* iFolder);
};

// One loaded folder: its items in the order the picks walk them, and its opener and closer.
class TFolderCacheEntry {
 public:
  std::string ID;
  std::vector<TItemCacheEntry*> Items;  // owned by the item cache; an entry may sit in several folders
  TRef<IPlaylistItem> Opener;
  TRef<IPlaylistItem> Closer;
};

// The place of a fill position in an hour until the fills are computed.
class IHandleLaterPlaylistItem : public virtual IDummyPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5CCA6C29-8128-4754-A2E0-650875CAAF19}");
  virtual TRef<IDBTemplateItem> GetTemplateItem() = 0;
};

// Keeps the three-entry rhythm of a music fill; removed again before the hour is handed out.
class IAutoRemovePlaylistItem : public virtual IDummyPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5E2B0A0A-4EB4-47C4-9ADF-126CBF884A1B}");
};

// The two placeholders never leave the generator and are not registered with the factory; they keep
// the class ID of the dummy entry.
class THandleLaterPlaylistItem : public TDummyPlaylistItem, public virtual IHandleLaterPlaylistItem {
  TARVOK_SERIALIZABLE(THandleLaterPlaylistItem, TDummyPlaylistItem)
 public:
  explicit THandleLaterPlaylistItem(const TRef<IInstanceData>& iInstance,
                                    const TRef<IDBTemplateItem>& iTemplateItem = nullptr)
      : TDummyPlaylistItem(iInstance), fTemplateItem(iTemplateItem) {}
  TRef<IDBTemplateItem> GetTemplateItem() override { return fTemplateItem; }

 private:
  TRef<IDBTemplateItem> fTemplateItem;
};

class TAutoRemovePlaylistItem : public TDummyPlaylistItem, public virtual IAutoRemovePlaylistItem {
  TARVOK_SERIALIZABLE(TAutoRemovePlaylistItem, TDummyPlaylistItem)
 public:
  using TDummyPlaylistItem::TDummyPlaylistItem;
};

// One block of the hour's music template as the generator walks it: its mode, the template's live
// entry list and one used flag per entry. The used flags start afresh with every hour.
class TMusicTemplateBlockInfo {
 public:
  TDBMusicBlockMode BlockMode = mbmExact;
  TRef<IDBMusicBlockConfig> Items;
  std::vector<bool> UsedItems;

  // As many unused flags as the block has entries now.
  void ResetUsedItems();
  int UsedItemCount() const;
  // The lowest unused index; Exception "No unused item" when every entry is used.
  int GetNextUnused() const;
  // The (k+1)-th unused index in ascending order, k drawn by iDraw(unused count) in 0..count-1;
  // Exception "No unused item" when every entry is used.
  template <class TDraw>
  int GetRandomUnused(TDraw&& iDraw) const {
    const int unused = static_cast<int>(UsedItems.size()) - UsedItemCount();
    if (unused <= 0) ThrowNoUnusedItem();
    int k = static_cast<int>(iDraw(static_cast<uint32_t>(unused)));
    for (size_t i = 0; i < UsedItems.size(); ++i)
      if (!UsedItems[i] && k-- == 0) return static_cast<int>(i);
    ThrowNoUnusedItem();
  }
  // Every entry used; a block without entries always is.
  bool IsUsedUp() const { return UsedItemCount() == static_cast<int>(UsedItems.size()); }

 private:
  [[noreturn]] static void ThrowNoUnusedItem();
};

// The regions of a commercial break that hear the same spots: one flag per campaign booked for the
// break, true where the campaign runs in these regions.
struct TRegionGroup {
  std::bitset<256> Regions;
  std::vector<bool> Spots;
};

// A transition rule of the hour's music template, read once when the template is prepared.
struct TTransitionRuleInfo {
  int32_t MusicItemCount = 1;
  std::string Item1AttributeName;
  std::string Item1AttributeValue;
  std::string Item2AttributeName;
  std::string Item2AttributeValue;
  std::string Folder;
  bool Recursive = false;
};

class TDBPlaylistGenerator {
 public:
  // Where each reseed takes its seed from; ClockRandomSeed when none is given.
  using TSeedSource = std::function<uint32_t()>;

  // Loads in this order: the log file (created anew when iLogFileName is not empty; EOSError naming
  // it when it cannot be), the folders, the separation settings, the station's advertising
  // configuration, the sub-playlists, the artist groups and the last uses of artists and titles
  // before iReferenceSlot (all of them for 0). A failing request raises the connection's exception
  // and no generator exists. The seed is taken from the source at once.
  TDBPlaylistGenerator(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                       TDateTime iReferenceSlot, const std::string& iLogFileName, TSeedSource iSeedSource = {});
  // Writes the log file (replacing the old one whole); a failure goes to the system log.
  ~TDBPlaylistGenerator();
  TDBPlaylistGenerator(const TDBPlaylistGenerator&) = delete;
  TDBPlaylistGenerator& operator=(const TDBPlaylistGenerator&) = delete;

  // Writes the log file now; later lines are not logged. EOSError when it cannot be written.
  void CloseLog();

  // The playlist of the hour that starts at iSlot (naive local time as stored; 0: no particular
  // hour, whose positions ignore their week-hour restrictions), built from the hour template
  // iTemplateID and, where it asks for music, the music template iMusicTemplateID. Problems become
  // error entries in the playlist; oWarnings is always a new empty list. The length of the hour comes
  // from its markers, not from iTargetDuration. An unknown template ID raises the load's exception.
  TRef<IPlaylist> GenerateSinglePlaylist(const std::string& iTemplateID, const std::string& iMusicTemplateID,
                                         TDateTime iSlot, TTimeValue iTargetDuration, TRef<IStrings>& oWarnings);

  int32_t ArtistSeparation() const { return fArtistSeparation; }
  int32_t ArtistSeparationPenalty() const { return fArtistSeparationPenalty; }
  int32_t TitleSeparation() const { return fTitleSeparation; }
  int32_t TitleSeparationPenalty() const { return fTitleSeparationPenalty; }
  int32_t TrackSeparation() const { return fTrackSeparation; }
  int32_t TrackSeparationPenalty() const { return fTrackSeparationPenalty; }

 protected:
  // ---- log: a line converted to UTF-8 and ended by CR LF, only while a log file is open
  void Log(std::string_view iLine);
  template <class... TArgs>
  void LogFmt(const char* iFormat, TArgs... iArgs) {
    if (fLogging) Log(Format(iFormat, iArgs...));
  }
  // The head of an hour and of a template position (iPosition from 1).
  void LogHourStart(TDateTime iSlot, const std::string& iTemplateName);
  void LogTemplatePosition(int iPosition);
  // Dates in log lines: "yyyy-mm-dd hh:nn:ss", and "never" for 0; LogSlotText without seconds.
  static std::string LogDateText(TDateTime iValue);
  static std::string LogSlotText(TDateTime iValue);

  // ---- error entries and items
  // A dummy entry with artist "ERROR", the message as title and as attribute "$ERROR", the detail
  // as comment; logged, and a bug report saved in the instance's debug mode.
  TRef<IPlaylistItem> CreateErrorItem(const std::string& iMessage, const std::string& iDetail);
  // A clone of the item of that database ID (made once and cached); when the database cannot make it,
  // the error entry "Invalid ID: <id>" and false, and nothing cached.
  bool TryGetPlaylistItem(const std::string& iID, TRef<IPlaylistItem>& oItem);
  TRef<IPlaylistItem> GetPlaylistItem(const std::string& iID);
  // Reads the items of those IDs that are not cached yet in one batch and caches those the database
  // has; the others (and all of them when the batch fails) are left to TryGetPlaylistItem, which
  // makes their error entries.
  void PrefetchPlaylistItems(const std::vector<std::string>& iIDs);
  // The cached template itself (loaded on a miss).
  TRef<IDBTemplate> GetTemplate(const std::string& iID);
  TRef<IDBMusicTemplate> GetMusicTemplate(const std::string& iID);
  // The stored sub-playlist of the current hour, the cached object itself: positions consume it.
  TRef<IPlaylist> GetSubPlaylist(int32_t iNumber);

  // ---- picking from folders
  // A fresh copy of an item of the folder, chosen under the filters and the separation penalties, with
  // the folder's opener and closer (copies; nil when it has none). False with an error entry in
  // oItem and nil opener and closer; it raises nothing.
  bool PickFromFolder(const std::string& iFolder, bool iRecursive, TPlaylistItemType iItemType,
                      const TRef<IStrings>& iAttributes, TDateTime iSlot, TRef<IPlaylistItem>& oItem,
                      TRef<IPlaylistItem>& oOpener, TRef<IPlaylistItem>& oCloser);
  // The folder's items, loaded once per (folder, recursive) and ordered by last use, least recent first.
  TFolderCacheEntry* DoLoadFolder(const std::string& iFolder, bool iRecursive);
  void LoadFolderItems(TFolderCacheEntry& ioFolder, const std::string& iFolder);
  // The whole separation penalty of the entry for the slot, and its share for the track itself.
  void CalculatePenalty(const TItemCacheEntry& iEntry, TDateTime iSlot, int32_t& oPenalty, int32_t& oTrackPenalty);
  void LoadEntryAttributes(TItemCacheEntry& ioEntry);
  void LoadEntryArtistGroups(TItemCacheEntry& ioEntry);
  // The entry's playlist item, made once; false with the error entry in oError when it cannot be made.
  bool LoadEntryItem(TItemCacheEntry& ioEntry, TRef<IPlaylistItem>& oError);
  // The cached entry of the ID, made with these values when there is none.
  TItemCacheEntry* GetItemCacheEntry(const std::string& iID, TPlaylistItemType iItemType, const std::string& iTitle,
                                     const std::string& iArtist, TDateTime iLastUse);
  // The folder's name in the folder list; empty when unknown.
  std::string FolderName(const std::string& iFolder);
  // Whole hours from iTime to iSlot, rounded half to even.
  static int32_t SeparationHours(TDateTime iSlot, TDateTime iTime);

  // ---- hour assembly: the selection gathers the entries of one position or one fill
  // Inserts a non-nil entry and marks it and everything inside it used at the current slot: its
  // artists, its title and, for an item of this database, the item, which moves to the end of every
  // folder list that holds it.
  void InsertIntoSelection(int iIndex, const TRef<IPlaylistItem>& iEntry);
  void AddToSelection(const TRef<IPlaylistItem>& iEntry) { InsertIntoSelection(fSelection->GetCount(), iEntry); }
  // Copies of the playlist's entries, in order; the playlist keeps its own.
  void AddAllToSelection(const TRef<IPlaylist>& iPlaylist);
  // The playlist's entries themselves, in order, for a playlist made for the position.
  void MoveAllToSelection(const TRef<IPlaylist>& iPlaylist);
  // Opener, closer, container and timing of the position, on a selection that is not empty.
  void ApplyTemplateItemSettings(const TRef<IDBTemplateItem>& iItem);
  // Acts on one position; true when it left a fill placeholder in the result.
  bool DispatchTemplateItem(const TRef<IDBTemplateItem>& iItem);
  // Fills the selection for the placeholder's template item up to iTarget seconds.
  void FillSelection(const TRef<IDBTemplateItem>& iItem, TTimeValue iTarget);
  // The time of day of the current slot moved by iOffset, on whole milliseconds.
  TDateTime SlotTimeOfDay(TDateTime iOffset) const;

  // ---- music positions
  // Loads the hour's music template at the first music position of the hour and resets the used
  // flags of its blocks (internal) or drops the imported block playlists (external). EMessage "No
  // music template was specified" for an empty ID; an unknown ID raises the load's exception.
  void PrepareMusicTemplate(const std::string& iID);
  // The next entry of the block: true with the item (possibly an error entry), its opener and closer
  // (nil when none) and its index in the block (-1 for an imported block); false when the block has
  // nothing left and iFailWhenUsedUp is off. oRestarted tells that a repeating block began anew.
  // Raises for a block outside 1..16, a random block without iAllowRestart, a used-up block with
  // iFailWhenUsedUp, and an import that fails.
  bool PickFromMusicBlock(int32_t iBlock, bool iAllowRestart, bool iRandomOrder, bool iFailWhenUsedUp,
                          bool& oRestarted, int& oPosition, TRef<IPlaylistItem>& oItem, TRef<IPlaylistItem>& oOpener,
                          TRef<IPlaylistItem>& oCloser);
  // The import filter of the class ID for the file, made once per (format, file) for the generator's
  // life; EMessage "Unknown class: <format>" when no filter has that ID.
  TRef<IPlaylistImporter> GetPlaylistImporter(const std::string& iFormat, const std::string& iFilename);
  // The positions "Music (one song)" and "Music block" on the selection.
  void AddMusicOneSong(const TRef<IDBTemplateItem>& iItem);
  void AddMusicBlock(const TRef<IDBTemplateItem>& iItem);
  // The deferred "Fill with music": picks up to iTarget seconds, in block order within each pass.
  void FillWithMusic(const TRef<IDBTemplateItem>& iItem, TTimeValue iTarget);
  // Puts transition elements before music entries of the selection as the template's rules ask.
  void ApplyTransitionRules();
  // PickFromMusicBlock for an external template: the front entry of the block's imported playlist.
  bool PickFromImportedBlock(int32_t iBlock, bool iFailWhenUsedUp, TRef<IPlaylistItem>& oItem);
  // The error of a block that has nothing left.
  [[noreturn]] void ThrowNoItemsLeft(int32_t iBlock);

  // ---- advertising positions
  // The commercial break of the position's block: the spots of the campaigns booked for the block at
  // the current slot (a region container when the regions hear different spots), or the block of an
  // external traffic file; wrapped in a container as the block asks. Raises for an undefined block,
  // a bad import source, a campaign request or load that fails and an import that fails.
  TRef<IPlaylist> GenerateAdvertisingBlock(const TRef<IDBTemplateItem>& iItem);
  // The entries of the flagged campaigns of the break, in drawn order sorted stably by position and
  // priority, with the reminders after all spots in the same order.
  TRef<IPlaylist> BuildGroup(const std::vector<bool>& iSpots);
  // The current block's opener first and closer last, on a break that is not empty.
  void AddBlockOpenerCloser(const TRef<IPlaylist>& ioPlaylist);
  static bool SameSpots(const std::vector<bool>& iA, const std::vector<bool>& iB) { return iA == iB; }
  // The campaigns of the slot's day, requested when the day differs from the one held.
  void LoadDayCampaigns(TDateTime iSlot);
  // The block of the import source's file for the region (0: not regionalized), with the block's
  // opener and closer.
  TRef<IPlaylist> LoadAdvertisingFile(const TAdBlockImportSource& iSource, int32_t iFileBlock, int iRegion);
  // The regional regions configured for the instance (its region list without the common region);
  // ERangeError past 255, the most a region container holds.
  int ConfiguredRegionCount() const;
  // A container's length as it would learn it from its content, needed now for the hour's timing.
  static void SettleContainerDuration(const TRef<IContainerPlaylistItem>& iContainer);
  static void SettleRegionContainerDuration(const TRef<IRegionContainerPlaylistItem>& iContainer, int iRegionCount);

  // ---- artists
  // The names of an artist text: split at every separator, each piece split again, ASCII letters
  // upper-cased.
  TArtistNames SplitArtist(std::string_view iText);
  // Each name replaced by all names of its artist group(s), duplicates kept; empty names dropped.
  TArtistNames ExpandArtistGroups(const TArtistNames& iNames) const;
  // Keeps the later of the stored and the given time.
  static void StoreLastUse(std::unordered_map<std::string, TDateTime>& ioCache, const std::string& iKey,
                           TDateTime iTime);

  // ---- random draws: seed := seed × 134775813 + 1 (mod 2^32), a draw in 0..n-1 is (seed × n) >> 32
  uint32_t Random(uint32_t iRange) { return DrawRandom(fSeed, iRange); }
  // Takes a new seed from the seed source.
  void Reseed() { fSeed = fSeedSource(); }

  // ---- state (the fields of every part of the generator)
  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  TRef<IStrings> fSubPlaylists;
  TDateTime fReferenceSlot = 0;
  TDateTime fCurrentSlot = 0;
  TRef<IDBTemplate> fCurrentTemplate;
  TRef<IDBMusicTemplate> fCurrentMusicTemplate;
  TDBMusicTemplateKind fCurrentMusicTemplateKind = tkInternal;
  // The music template ID of the current hour, as the caller gave it.
  std::string fCurrentMusicTemplateID;
  std::array<TMusicTemplateBlockInfo, MAX_DB_PLAYLIST_BLOCK> fCurrentMusicTemplateBlocks;
  std::vector<TTransitionRuleInfo> fCurrentTransitionRules;
  bool fLogging = false;
  // id=name lines in depth-first order, the depth as each line's number, the unsorted folder included.
  TRef<IStrings> fAllFolders;
  int32_t fArtistSeparation = 2;
  int32_t fArtistSeparationPenalty = 1;
  int32_t fTitleSeparation = 3;
  int32_t fTitleSeparationPenalty = 1;
  int32_t fTrackSeparation = 3;
  int32_t fTrackSeparationPenalty = 2;
  std::unordered_map<std::string, TRef<IDBTemplate>> fTemplateCache;
  std::unordered_map<std::string, TRef<IDBMusicTemplate>> fMusicTemplateCache;
  std::unordered_map<std::string, std::unique_ptr<TItemCacheEntry>> fItemCache;
  std::map<std::pair<std::string, bool>, std::unique_ptr<TFolderCacheEntry>> fFolderCache;
  // Last use per upper-case artist name, and per title as stored (case-sensitive).
  std::unordered_map<std::string, TDateTime> fArtistCache;
  std::unordered_map<std::string, TDateTime> fTitleCache;
  std::unordered_map<std::string, TRef<IPlaylistItem>> fPlaylistItemCache;
  std::map<std::pair<std::string, std::string>, TRef<IPlaylistImporter>> fPlaylistImporterCache;
  std::map<int32_t, TRef<IPlaylist>> fImportedPlaylists;
  std::map<int32_t, TRef<IPlaylist>> fSubPlaylistCache;
  std::unique_ptr<TDBAdvertisingConfig> fAdConfig;
  std::vector<std::unique_ptr<TDBCampaign>> fCurrentDayCampaigns;
  // The day (date part) of fCurrentDayCampaigns; -1 before the first request.
  TDateTime fCurrentDayCampaignsDate = -1;
  std::vector<TDBCampaign*> fCurrentSlotCampaigns;
  // The advertising block of the position being built.
  int32_t fCurrentAdBlock = 0;
  // For every upper-case name in an artist group: all names of its group(s). The names of one group
  // share one list.
  std::unordered_map<std::string, std::shared_ptr<TArtistNames>> fArtistGroups;
  // Expanded artist lists by artist text.
  std::unordered_map<std::string, std::shared_ptr<const TArtistNames>> fArtistGroupCache;
  TTarvokRegExpr fArtistSplitRegExpr;
  // The working lists of one hour: the result and the entries of the current position.
  TRef<IPlaylist> fResult;
  TRef<IPlaylist> fSelection;
  // The connection's unique ID, read once per hour: entries of this database carry it.
  std::string fDatabaseUniqueID;

 private:
  void MarkUsed(const TRef<IPlaylistItem>& iEntry);
  void OpenLog(const std::string& iLogFileName);
  void LoadSeparationSettings();
  void LoadArtistGroups();
  // GET iPath with "get" = "lastuse" and the reference; each reply object's name and time.
  void LoadLastUses(const std::string& iPath, const std::function<void(const std::string&, TDateTime)>& iStore);
  void FlushLog();
  void SplitArtistInto(std::string_view iText, TArtistNames& ioNames);

  TSeedSource fSeedSource;
  uint32_t fSeed = 0;
  std::unique_ptr<TAtomicFileWriter> fLogFile;
  std::string fLogBuffer;
};

// The generator as a connection asks for one hour (made through the class factory under
// IDBPlaylistGenerator): a generator for slot 0 without log, asked once and freed.
class TDBPlaylistGeneratorAdapter : public TUpdateObject, public virtual IDBPlaylistGenerator {
  TARVOK_CLASS_ATTRIBUTES(TDBPlaylistGeneratorAdapter, ClassIDAttribute("DBPlaylistGenerator"))
 public:
  explicit TDBPlaylistGeneratorAdapter(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}
  void SetConnection(const TRef<IDBConnection>& iConnection) override { fConnection = iConnection; }
  // EMessage when no connection was given.
  TRef<IPlaylist> GenerateSinglePlaylist(const std::string& iTemplateID, const std::string& iMusicTemplateID,
                                         double iTargetDuration) override;

 private:
  TRef<IDBConnection> fConnection;
};

}  // namespace tarvok
