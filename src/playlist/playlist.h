// Playlists: the ordered list of playlist items, each entry with its metadata, that everything plays
// from (a playlist file, an hour of the music database, a container's content, each playlist of the
// engine); its title, base time and tag, unique entry identifiers, insertion of files, folders and
// playlist files, the error check, loading and saving through the playlist filters, and its times.
//
//   TRef<TPlaylist> playlist = MakeRef<TPlaylist>(instance);     // owns its items, shares its lock
//   playlist->InsertFiles(0, NewStrings({"/srv/music", "/srv/jingles/top.mp3"}), {fitTags, fitDuration});
//   playlist->GetMetadata(0)->GetUniqueID();                     // "{9B1D...}", unique in the list
//   playlist->ErrorCheck(messages, nullptr);                     // failing entries get pisfError
//   playlist->SaveToFile("/srv/hours/0800.qzp");                 // through the export filter
//   playlist->GetStartTime(3, sttCalculated);                    // planned start, -1.0 when unknown
//
// Times: after every completed change one pass (playlist_timing.cpp) plans each entry from the base
// time (its time of day nearest to now; 0 plans relative times from the list's start), starts hard
// and soft fixed items at their fixed time with the backtimed items right before them, marks
// entries that cannot play before a fixed item (pisfOverflow) and records gaps (cdtUnderrun).
//
// Stored form: <Playlist Title=".." BaseTime=".." Tag=".."> with one <PlaylistItem Class=".." ..
// ID="{..}" State="History"/> per entry. Loading maps old item class identifiers ("MP3File", ...)
// to "File", turns playing entries into normal ones and gives a taken or empty identifier a new GUID.
// A failed LoadFromFile leaves the playlist as it was; SaveToFile writes a consistent snapshot
// atomically (the own format reads the playlist under its lock, other formats get a clone).
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "classes/enums.h"
#include "classes/persistent_list.h"
#include "classes/set_of_byte.h"
#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist_item.h"

namespace tarvok {

class IDatabase;
class IProgressIndicator;

// What one file import is asked to do.
TARVOK_ENUM(TFileImportTask, "fit",
            (fitMMD, fitTags, fitNativeTags, fitDuration, fitTilde, fitAutoCue, fitNormalize, fitDatabaseLookup));
using TFileImportTasks = TSet<TFileImportTask>;

// Change bit of a playlist: its times were recalculated, or an entry reported cdMDBacktiming.
inline constexpr uint32_t cdPLBacktiming = 2;

// How the time calculation treats fixed-time chains: btoWaitHard (btoWaitSoft) lets a chain led by
// a hard (soft) fixed item wait for its fixed time after a gap instead of starting early;
// btoLiveRemaining makes the playing entry's remaining duration what is left to play.
TARVOK_ENUM(TBacktimingOption, "bto", (btoWaitHard, btoWaitSoft, btoLiveRemaining));
using TBacktimingOptions = TSet<TBacktimingOption>;

// The occurrence of the time of day of iTime nearest to iReference: at most 12 hours ahead of it
// (exactly 12 hours ahead counts as ahead) or less than 12 hours behind it.
TDateTime NearestDailyTime(TDateTime iTime, TDateTime iReference);
// The same within the hour for hourly fixed times: only the minutes, seconds and milliseconds of
// iTime count; the result lies at most 30 minutes ahead of iReference or less than 30 behind it.
TDateTime NearestHourlyTime(TDateTime iTime, TDateTime iReference);

// The class identifier under which older files stored an entry: the file item kinds of old versions
// ("MP3File", "MP2File", "OggFile", "WAVFile", "FLACFile", "NetworkFile") are "File" now; every
// other identifier stays as it is (letter case counts).
std::string MapLegacyItemClassID(const std::string& iClassID);

class IPlaylist : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0DE2FAC5-3D92-4EE5-A4AE-7E962B2358A2}");
  virtual TRef<IPlaylistItem> GetItem(int iIndex) = 0;
  virtual TRef<IPlaylistItemMetadata> GetMetadata(int iIndex) = 0;
  // The metadata of the first entry holding the item; null when the item is not in the list.
  virtual TRef<IPlaylistItemMetadata> GetMetadataOfItem(const TRef<IPlaylistItem>& iItem) = 0;
  // The number of leading entries in state pisHistory.
  virtual int GetHistoryCount() = 0;
  virtual TTimeValue GetDuration() = 0;
  virtual TTimeValue GetEffectiveDuration() = 0;
  virtual TTimeValue GetActiveDuration() = 0;
  // Inserts the entries of a playlist file (one whose extension an import filter accepts) or one
  // item made from the file by the factory's model creators (CreatePlaylistItemFromFile); the
  // number of entries inserted.
  virtual int InsertFile(int iIndex, const std::string& iFilename, const TFileImportTasks& iTasks) = 0;
  // Inserts every entry of the folder in name order (letter case ignored), sub-folders where they
  // fall, each folder once however symbolic links lead back to it; the number of entries inserted.
  virtual int InsertDirectory(int iIndex, const std::string& iDirectory, const TFileImportTasks& iTasks) = 0;
  virtual int InsertFiles(int iIndex, const TRef<IStrings>& iFiles, const TFileImportTasks& iTasks) = 0;
  // In one update: each path in order, a folder with InsertDirectory, anything else with InsertFile,
  // until the indicator (null: none) is cancelled. Errors of InsertFile propagate; what was inserted
  // before stays.
  virtual int InsertFilesEx(int iIndex, const TRef<IStrings>& iFiles, const TFileImportTasks& iTasks,
                            const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Checks every item, adds "<summary>: <error>" per failing item to iMessages (may be null) and to
  // the indicator (may be null), sets or clears the entries' pisfError; the number of failing items.
  // A cancelled indicator raises EAbort "Aborted".
  virtual int ErrorCheck(const TRef<IStrings>& iMessages, const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // The item of the entry after the first entry holding iItem; null for the last item or one not in
  // the list.
  virtual TRef<IPlaylistItem> GetNext(const TRef<IPlaylistItem>& iItem) = 0;
  virtual TDateTime GetStartTime(int iIndex, TStartTimeType iType) = 0;
  virtual TDateTime GetBaseTime() = 0;
  // A different value marks all change bits, so the times are computed again.
  virtual void SetBaseTime(TDateTime iValue) = 0;
  virtual TDateTime GetBacktimingBaseTime() = 0;
  virtual TDateTime GetEndTime() = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t iValue) = 0;
  virtual int GetRemainingCount() = 0;
  // The union of every item's regions.
  virtual TSetOfByte GetRegions(uint8_t iDefault) = 0;
  // Loads through the first import filter that accepts the extension; any error is raised again as
  // Exception "Error loading playlist: %s" and leaves the playlist unchanged.
  virtual void LoadFromFileEx(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                              const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Drops the entries that iTime has passed: the entry planned to be on air at iTime comes first,
  // its cue-in moved on by the part already passed. Entries whose deletion is refused stay.
  virtual void SkipToTime(TDateTime iTime) = 0;
  // Moves every overflowing normal entry to just after the next hard or soft fixed item (before
  // the first entry still to play that follows it), keeping its metadata and unique identifier;
  // what finds no place goes to the end.
  virtual void BalanceFixTimes() = 0;
};

class TPlaylist : public TPersistentList, public virtual IPlaylist {
  TARVOK_CLASS_ATTRIBUTES(TPlaylist, ClassIDAttribute("Playlist"), ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TPlaylist, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IPlaylist::IID, IPlaylistItem::IID)
 public:
  // A playlist made from an instance alone owns its items.
  explicit TPlaylist(const TRef<IInstanceData>& iInstance) : TPlaylist(iInstance, true) {}
  TPlaylist(const TRef<IInstanceData>& iInstance, bool iOwnsObjects);

  // IPlaylist
  TRef<IPlaylistItem> GetItem(int iIndex) override;
  TRef<IPlaylistItemMetadata> GetMetadata(int iIndex) override;
  TRef<IPlaylistItemMetadata> GetMetadataOfItem(const TRef<IPlaylistItem>& iItem) override;
  int GetHistoryCount() override;
  TTimeValue GetDuration() override { return GetValue(fDuration); }
  TTimeValue GetEffectiveDuration() override { return GetValue(fEffectiveDuration); }
  TTimeValue GetActiveDuration() override { return GetValue(fActiveDuration); }
  int InsertFile(int iIndex, const std::string& iFilename, const TFileImportTasks& iTasks) override;
  int InsertDirectory(int iIndex, const std::string& iDirectory, const TFileImportTasks& iTasks) override;
  int InsertFiles(int iIndex, const TRef<IStrings>& iFiles, const TFileImportTasks& iTasks) override;
  int InsertFilesEx(int iIndex, const TRef<IStrings>& iFiles, const TFileImportTasks& iTasks,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
  int ErrorCheck(const TRef<IStrings>& iMessages, const TRef<IProgressIndicator>& iProgressIndicator) override;
  TRef<IPlaylistItem> GetNext(const TRef<IPlaylistItem>& iItem) override;
  TDateTime GetStartTime(int iIndex, TStartTimeType iType) override;
  TDateTime GetBaseTime() override { return GetValue(fBaseTime); }
  void SetBaseTime(TDateTime iValue) override { SetValue(fBaseTime, iValue); }
  TDateTime GetBacktimingBaseTime() override { return GetValue(fBacktimingBaseTime); }
  TDateTime GetEndTime() override { return GetValue(fEndTime); }
  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  int32_t GetTag() override { return GetValue(fTag); }
  void SetTag(int32_t iValue) override { SetValue(fTag, iValue); }
  int GetRemainingCount() override { return GetValue(fRemainingCount); }
  TSetOfByte GetRegions(uint8_t iDefault) override;
  void LoadFromFileEx(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                      const TRef<IProgressIndicator>& iProgressIndicator) override;
  void SkipToTime(TDateTime iTime) override;
  void BalanceFixTimes() override;

  // IPersistentList
  // LoadFromFileEx without reference database and progress.
  void LoadFromFile(const std::string& iFilename) override;
  // Goes to the first export filter that accepts the extension: one that takes its own snapshot
  // (ISnapshotPlaylistExporter) gets the playlist, any other a clone, so that editing may go on
  // meanwhile; any error is raised again as Exception "Error saving playlist: %s".
  void SaveToFile(const std::string& iFilename) override;
  // "Tarvok Playlist", for every kind of playlist.
  std::string GetClipboardFormatName() override { return "Tarvok Playlist"; }
  // A plain TPlaylist, whatever the class of this one, not owning its items.
  TRef<IBaseList> CreateEmpty() override;

  // All entries in state pisHistory, wherever they stand.
  int GetTotalHistoryCount();
  TRef<IPlaylistItemMetadata> GetPlaylistItemMetadata(int iIndex) { return GetMetadata(iIndex); }
  // Calls iVisit(index, item, metadata) for the entries from the top under one read lock, until it
  // answers false, passing the objects uncounted (valid for the call only): for walks over the
  // whole list that run on every change, where a lock and two counted references per entry cost
  // more than the walk's own work. Either pointer is null when the entry lacks that interface. The
  // visitor must not change the list.
  template <class F>
  void ForEachEntry(F&& iVisit) {
    TListReadLock lock(this);
    const int count = Count();
    for (int i = 0; i < count; ++i) {
      const TListEntry& entry = Entry(i);
      if (!iVisit(i, InterfaceCast<IPlaylistItem>(entry.Item.Get()),
                  InterfaceCast<IPlaylistItemMetadata>(entry.Metadata.Get())))
        return;
    }
  }

 protected:
  // Unlocked forms for code that holds the lock.
  TRef<IPlaylistItem> DoGetPlaylistItem(int iIndex);
  TRef<IPlaylistItemMetadata> DoGetPlaylistItemMetadata(int iIndex);

  // The time calculation, from DoGetBaseTime, after every outermost update that changed the
  // playlist other than by items reporting their new owner.
  void IncUpdateState() override;
  // Whether the entry's item is playing or fading out in a player of this playlist and, when it is,
  // when that playback started and at which positions it started and stands now. The outputs stay
  // untouched for an entry that is not active. A plain playlist has no players: never active.
  virtual bool GetActiveItemInfo(int iIndex, TDateTime& oStartTime, TTimeValue& oStartPosition,
                                 TTimeValue& oPosition) {
    return false;
  }
  // The pass over all entries (playlist_timing.cpp): start times, fixed-time chains, overflow and
  // underrun, and the totals. A base time above 0 plans from its time of day nearest to now; 0
  // plans relative times from the start of the list. Runs inside an update of the playlist; an
  // item that raises leaves every time as the last complete pass left it.
  virtual void CalculateTimes(TDateTime iBaseTime);
  // The plain playlist waits for hard fixed times.
  virtual TBacktimingOptions DoGetBacktimingOptions() { return {btoWaitHard}; }
  // The base time handed to the pass: the stored base time here.
  virtual TDateTime DoGetBaseTime() { return fBaseTime; }
  // The instance's corrected clock; the local clock for an instance that keeps none.
  TDateTime Now();

  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;
  TRef<IInterface> CreateMetadata(const TRef<IInterface>& iItem) override;
  // An entry with no metadata to copy gets its GUID before it is stored: the check as it goes in
  // finds it free, and no change of a stored entry is reported for it.
  void AssignMetadata(const TRef<IInterface>& iGiven, const TRef<IInterface>& iNew) override;
  // "PlaylistItem" elements name their class in "Class", older ones in the element name; both go
  // through MapLegacyItemClassID.
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) override;
  // A playing entry is loaded as a normal one; a taken or empty identifier is replaced.
  void ItemLoaded(const TRef<IPersistentListItem>& iItem, const TRef<IPersistentListItemMetadata>& iMetadata) override;
  void MetadataChanged(uint32_t iDetails, TObjectID iID) override;
  // Item reports other than a new owner make the end of the update run the time calculation.
  void ItemChanged(uint32_t iDetails, TObjectID iID) override;
  void EntryStored(const TListEntry& iEntry) override;
  void EntryRemoved(const TListEntry& iEntry) override;
  void ReserveEntries(int iCount) override;

  std::string fTitle;
  TDateTime fBaseTime = 0;
  int32_t fTag = 0;
  // Written by the time calculation.
  TTimeValue fDuration = 0;
  TTimeValue fActiveDuration = 0;
  TTimeValue fEffectiveDuration = 0;
  TDateTime fBacktimingBaseTime = 0;
  TDateTime fEndTime = 0;
  int32_t fRemainingCount = 0;
  // Seconds from now (from the backtiming base time for relative times) to the end; -1.0 when the
  // times are not valid.
  TTimeValue fRemainingDuration = 0;
  // The planned start of the first entry that starts a fixed-time chain, and its item; -1.0 and
  // null when there is none. The engine starts that item when its time has come.
  TDateTime fFixedTime = -1.0;
  TRef<IPlaylistItem> fFixedTimeItem;
  // When the engine last looked for a due fixed-time item; the engine's update thread writes it.
  TDateTime fLastFixedTimeCheck = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TPlaylist>& f);

  // Gives the metadata a new GUID when its identifier is empty or another entry has it.
  void EnsureUniqueID(IPersistentPlaylistItemMetadata& ioMetadata, TObjectID iMetadataID);
  struct TIndexedID;
  // Files the entry's identifier under its current value; null for an entry not filed.
  const TIndexedID* IndexUniqueID(TObjectID iMetadataID);
  void UnindexUniqueID(TObjectID iMetadataID);
  bool UniqueIDTaken(std::string_view iUniqueID, TObjectID iExceptMetadataID) const;

  // The identifier each entry's metadata (by object identifier) is filed under, and the reverse, so
  // that a uniqueness check costs constant time however long the list is. Guarded by the list's lock.
  struct TIndexedID {
    // Made by the index with its pool, which the identifier's text shares.
    using allocator_type = std::pmr::polymorphic_allocator<char>;
    explicit TIndexedID(const allocator_type& iAllocator) : UniqueID(iAllocator) {}
    TIndexedID(const TIndexedID& iOther, const allocator_type& iAllocator)
        : Metadata(iOther.Metadata), Held(iOther.Held), UniqueID(iOther.UniqueID, iAllocator) {}

    IPersistentPlaylistItemMetadata* Metadata = nullptr;
    // The metadata's own field when the metadata is the playlist's own (IsOwnMetadata), read under
    // the lock they share instead of through a copy; null for any other metadata.
    const std::string* Held = nullptr;
    std::pmr::string UniqueID;
  };
  // Both indexes and their texts live in one pool of the playlist: a long fill takes their memory
  // in blocks rather than three pieces an entry, and the playlist gives it back in one go as it
  // goes. Declared before them, so that it outlives them.
  std::pmr::unsynchronized_pool_resource fIndexPool;
  std::pmr::unordered_map<TObjectID, TIndexedID> fUniqueIDOf{&fIndexPool};
  // Keyed by views of the strings in fUniqueIDOf (its nodes stay put): an entry is unfiled before its
  // string changes or goes.
  std::pmr::unordered_multimap<std::string_view, TObjectID> fEntriesByUniqueID{&fIndexPool};
  // An item reported a change that may move the times, in the update under way.
  bool fItemsChanged = false;
  // The metadata that AssignMetadata gave a new GUID, until its entry is stored.
  TObjectID fNewIDMetadata = -1;
};

// A playlist that never computes times: they stay as they are.
class TTemporaryPlaylist : public TPlaylist {
  TARVOK_CLASS_ATTRIBUTES(TTemporaryPlaylist, ClassIDAttribute("TemporaryPlaylist"),
                          ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TTemporaryPlaylist, TPlaylist)
 public:
  using TPlaylist::TPlaylist;

 protected:
  void CalculateTimes(TDateTime) override {}
};

// A playlist of cueable items only, the base of the playlists inside container items. Inserting
// any other item raises EMessage "The item '%s' has an invalid type and cannot be added to this
// playlist." with the item's summary, and inserts nothing.
class TOnlyCueablePlaylist : public TPlaylist {
  TARVOK_CLASS_ATTRIBUTES(TOnlyCueablePlaylist, ClassIDAttribute("OnlyCueablePlaylist"),
                          ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TOnlyCueablePlaylist, TPlaylist)
 public:
  using TPlaylist::TPlaylist;

 protected:
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;
};

}  // namespace tarvok
