// TOnTheFlyDatabase: a folder tree of audio files as an item source, with no database behind it. At
// connect it scans the folder for the extensions the instance can play and keeps one file item per
// file; with the cache on, the list is kept in "OnTheFlyCache.qzp" (the own playlist format) inside
// the folder, so that the next connect reads only the files that are new.
//
//   [Database1]
//   Type=OnTheFly
//   Directory=/srv/music/jingles
//   Cached=on           ; keep the cache file (missing: on)
//   AutoRescan=on       ; scan after reading the cache file (missing: on)
//
// Scan order: names sorted ignoring letter case, a sub-folder's files where its name falls (depth
// first). Known files (exact names: Linux names are case-sensitive) keep their entries and places;
// new files are appended with every import task; entries of other kinds are never touched; entries
// whose file is gone are removed, and so is the second entry of a file listed twice.
//
// Threads: connect scans into a list of its own without the object's lock, then swaps it in and
// writes the cache under the update lock; Rescan holds the update lock for its whole run. The unique ID, the caption and the
// capabilities never wait for it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "scheduler/playlist_database.h"

namespace tarvok {

class IPlaylist;

class IOnTheFlyDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3B8E41C6-9F27-4D5A-A1E3-6C0F72D94B18}");
  virtual std::string GetDirectory() = 0;
  // Reconnects a running source.
  virtual void SetDirectory(const std::string& iValue) = 0;
  virtual bool GetCached() = 0;
  virtual void SetCached(bool iValue) = 0;
  virtual bool GetAutoRescan() = 0;
  virtual void SetAutoRescan(bool iValue) = 0;
  // Brings the list up to date with the folder, under the update lock; the cache file is not written.
  virtual void Rescan() = 0;
};

class TOnTheFlyDatabase : public TPlaylistDatabase, public virtual IOnTheFlyDatabase {
  TARVOK_CLASS_ATTRIBUTES(TOnTheFlyDatabase, ClassIDAttribute("OnTheFly"),
                          ClassDescriptionAttribute("On-the-fly folder database"))
  TARVOK_SERIALIZABLE(TOnTheFlyDatabase, TPlaylistDatabase)
 public:
  explicit TOnTheFlyDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs = 5000);

  // "OnTheFly: " and the folder; read without the object's lock.
  std::string GetUniqueID() override;
  // dcUpdateItem with the cache on (edits survive only there); read without the object's lock.
  TDatabaseCapabilities GetCapabilities() override;

  std::string GetDirectory() override { return GetValue(fDirectory); }
  void SetDirectory(const std::string& iValue) override { SetValueDetails(fDirectory, iValue, cdDBConnectionDetails); }
  bool GetCached() override { return GetValue(fCached); }
  void SetCached(bool iValue) override { SetValueDetails(fCached, iValue, cdCOGeneral); }
  bool GetAutoRescan() override { return GetValue(fAutoRescan); }
  void SetAutoRescan(bool iValue) override { SetValueDetails(fAutoRescan, iValue, cdCOGeneral); }
  void Rescan() override;

  // The cache file of a folder.
  static std::string CacheFilename(const std::string& iDirectory);

 protected:
  // "Directory not set." without a folder, and the folder's own error when it cannot be listed (so
  // that an unmounted share does not empty the list and its cache). A cache file that cannot be
  // read is logged and the folder scanned whole; one that cannot be written is logged, and the
  // source stays connected.
  void DoConnect() override;
  // Then, with the cache on, the whole list goes to the cache file.
  void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  // The folder followed by " (on the fly)".
  std::string DoGetDefaultCaption() override;
  // Missing keys: no folder, cache on, rescan on.
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;
  void DoEndUpdate() override;

 private:
  static void DeclareFields(TFieldDeclarations<TOnTheFlyDatabase>& f) {
    f.String("Directory", &TOnTheFlyDatabase::fDirectory).Change(cdDBConnectionDetails);
    f.OnOff("Cached", &TOnTheFlyDatabase::fCached, false).Change(cdCOGeneral);
    f.OnOff("AutoRescan", &TOnTheFlyDatabase::fAutoRescan, false).Change(cdCOGeneral);
  }
  // Brings iList up to date with the folder iDirectory (the caller holds what guards the list).
  void ScanInto(IPlaylist& ioList, const std::string& iDirectory);
  void WriteCache(const std::string& iDirectory);
  // Under the update lock: copies the settings that are read without it.
  void Published();

  std::string fDirectory;
  bool fCached = false;
  bool fAutoRescan = false;
  // fCached and fDirectory as of the last completed update, for the readers that must not wait
  // for a rescan (capabilities, caption, unique ID).
  std::atomic<bool> fCachedNow{false};
  mutable std::mutex fDirectoryNowLock;
  std::string fDirectoryNow;
};

}  // namespace tarvok
