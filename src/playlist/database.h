// IDatabase: one configured database or other item source, and the database list that the instance
// builds from the configuration.
//
//   if (db->GetEnabled()) db->SetActiveSync();   // connects before it returns, raises when it cannot
//   db->SetActive(true);                         // or connects in the background
//
//   auto databases = MakeRef<TDatabaseList>(instance);
//   databases->SetConfig(config->ReadMultiSectionValues(ccDatabase, "Database"));
//   databases->ConnectAllSync();           // a failure is logged and retried in the background
#pragma once

#include <string>

#include "classes/config_object.h"
#include "classes/enums.h"
#include "platform/datetime.h"

namespace tarvok {

class IStandardAttributeList;
class IPlaylist;
class IPlaylistItem;
class ITarvokInstance;

// dcUpdateItem: items may be saved back; dcReverseLookup: items can be found by their file.
TARVOK_ENUM(TDatabaseCapability, "dc", (dcUpdateItem, dcReverseLookup));
using TDatabaseCapabilities = TSet<TDatabaseCapability>;

// The fields a database search looks in.
TARVOK_ENUM(TDatabaseSearchField, "dbsf",
            (dbsfArtist, dbsfTitle, dbsfComment, dbsfDuration, dbsfID, dbsfExternalID, dbsfStandardAttributes,
             dbsfAllAttributes),
            "Artist", "Title", "Comment", "Duration", "ID", "External ID", "Standard Attributes", "All Attributes");
using TDatabaseSearchFields = TSet<TDatabaseSearchField>;

class IDatabase : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{66386898-74FF-40C7-AC37-95C3034B9214}");
  // Connects and returns once connected; raises when the database cannot be connected.
  virtual void SetActiveSync() = 0;
  // The identifier that tells databases apart (for example in stored items).
  virtual std::string GetUniqueID() = 0;
  // The standard attributes the database defines, merged into the instance's own for editors;
  // null (this default) when it defines none.
  virtual TRef<IStandardAttributeList> GetStandardAttributes();
  // None here (this default).
  virtual TDatabaseCapabilities GetCapabilities();
  // A new copy of the item with that database identifier; raises when the identifier is unknown or
  // (this default) when the database holds no items.
  virtual TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID);
  // The database's item for a file; null (this default) when it has none, is not connected or the
  // lookup fails: errors are not raised.
  virtual TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename);
  // The names of the database's sub-playlists, in its order; an index into them picks the
  // sub-playlist of an hour. This default: "Master Playlist", then "Category 1" to "Category 64".
  virtual TRef<IStrings> GetSubPlaylists();
  // A new playlist holding the hour of iSlot (the start of the hour) in sub-playlist iSubPlaylist;
  // raises on database errors and (this default) when the database holds no playlists.
  virtual TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist);
};

// A database reached through a database server, whose files are named "dbserver:...".
class IDBClientDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5C59A28F-FC02-4892-BC43-C3BDAA1EC865}");
  // True when this database turned the "dbserver:" name into oURL, an address that can be
  // downloaded; false when the name is none of its files.
  virtual bool ResolveDBUrl(const std::string& iFilename, std::string& oURL) = 0;
};

class IDatabaseList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3CB43F40-31DC-4DE8-8FD3-150C428AD0E0}");
  virtual TRef<IDatabase> GetItem(int iIndex) = 0;
  // Connects every enabled database in turn; one that fails is logged and activated in the background.
  virtual void ConnectAllSync() = 0;
  // The first database with exactly this unique ID; null when none.
  virtual TRef<IDatabase> FindByUniqueID(const std::string& iUniqueID) = 0;
};

// The databases keep their own lock and owner; duplicate unique IDs are logged after each change.
class TDatabaseList : public TConfigObjectList, public virtual IDatabaseList {
  TARVOK_CLASS_ATTRIBUTES(TDatabaseList, ClassIDAttribute("DatabaseList"))
  TARVOK_SERIALIZABLE(TDatabaseList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(IDatabaseList::IID, IDatabase::IID)
 public:
  explicit TDatabaseList(const TRef<IInstanceData>& iInstance);

  TRef<IDatabase> GetItem(int iIndex) override;
  void ConnectAllSync() override;
  TRef<IDatabase> FindByUniqueID(const std::string& iUniqueID) override;

 protected:
  void IncUpdateState() override;
};

// A clone of the instance's standard attributes with those of every configured database merged in,
// in database order.
TRef<IStandardAttributeList> GetAllStandardAttributes(const TRef<ITarvokInstance>& iInstance);

}  // namespace tarvok
