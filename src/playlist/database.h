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

#include <cstdint>
#include <string>

#include "classes/config_object.h"
#include "classes/enums.h"
#include "classes/set_of_byte.h"
#include "platform/datetime.h"

namespace tarvok {

class IStandardAttributeList;
class IPlaylist;
class IPlaylistItem;
class ITarvokInstance;
class IDatabase;
class IDatabaseTree;
struct TDatabaseNodeData;

// dcUpdateItem: items may be saved back; dcReverseLookup: items can be found by their file.
TARVOK_ENUM(TDatabaseCapability, "dc", (dcUpdateItem, dcReverseLookup));
using TDatabaseCapabilities = TSet<TDatabaseCapability>;

TARVOK_ENUM(TDatabaseState, "ds", (dsDisconnected, dsConnecting, dsConnected));

// The fields a search text is looked for in.
TARVOK_ENUM(TDatabaseSearchField, "dbsf",
            (dbsfArtist, dbsfTitle, dbsfComment, dbsfDuration, dbsfID, dbsfExternalID, dbsfStandardAttributes,
             dbsfAllAttributes));
using TDatabaseSearchFields = TSet<TDatabaseSearchField>;

// Change details of databases ("DATABASE_CHANGE"); the connection details include the restart bit,
// so that changing them reconnects an active database.
inline constexpr uint32_t cdDBConnectionDetails = 0x10004;
inline constexpr uint32_t cdDBState = 0x20000;
inline constexpr uint32_t cdDBOther = 0x40000;
inline constexpr const char* kDatabaseChangeMessage = "DATABASE_CHANGE";

// A search under way: observers get "SEARCH_DONE" when it is over.
class IDatabaseSearchHandler : public virtual IObservable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{93AD1E85-B42F-45A4-A1E4-BCE1F2AB4203}");
  virtual bool IsActive() = 0;
};

// The operations in their order; the defaults here serve item sources that are not database
// objects (TBaseDatabase, in the music database's layer, implements them all).
class IDatabase : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{66386898-74FF-40C7-AC37-95C3034B9214}");
  // Connects and returns once connected; raises when the database cannot be connected.
  virtual void SetActiveSync() = 0;
  // This default: connected while active.
  virtual TDatabaseState GetState();
  // The text of the last connection error; "" (this default).
  virtual std::string GetErrorMessage();
  // The class identifier (this default).
  virtual std::string GetID();
  // The identifier that tells databases apart (for example in stored items).
  virtual std::string GetUniqueID() = 0;
  // Returns at once; the found items arrive in iResultPlaylist. This default raises "not implemented".
  virtual TRef<IDatabaseSearchHandler> SearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                                   const TRef<IPlaylist>& iResultPlaylist);
  // A new copy of the item with that database identifier; raises when the identifier is unknown or
  // (this default) when the database holds no items.
  virtual TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID);
  // Stores the item back; this default raises "not implemented".
  virtual void SavePlaylistItem(const TRef<IPlaylistItem>& iItem);
  // A new playlist holding the hour of iSlot (the start of the hour) in sub-playlist iSubPlaylist;
  // raises on database errors and (this default) when the database holds no playlists.
  virtual TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist);
  // The playlist of the hour under way and of the next hour, on the instance's corrected clock; this
  // default raises "not implemented".
  virtual TRef<IPlaylist> GetCurrentPlaylist(int32_t iSubPlaylist);
  virtual TRef<IPlaylist> GetNextPlaylist(int32_t iSubPlaylist);
  // This default raises "not implemented".
  virtual TRef<IPlaylist> GetPlaylistByID(const std::string& iID);
  virtual void ExecuteSQL(const std::string& iSQL);
  // None here (this default).
  virtual TDatabaseCapabilities GetCapabilities();
  // Adds the children of a node of a database tree; nothing (this default).
  virtual void FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                const TDatabaseNodeData& iParentData);
  // The caption the user gave; "" (this default).
  virtual std::string GetCustomCaption();
  // The database's item for a file; null (this default) when it has none, is not connected or the
  // lookup fails: errors are not raised.
  virtual TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename);
  // The names of the database's sub-playlists, in its order, each with its target duration in
  // seconds as its number; an index into them picks the sub-playlist of an hour. This default:
  // "Master Playlist", then "Category 1" to "Category 64".
  virtual TRef<IStrings> GetSubPlaylists();
  // The standard attributes the database defines, merged into the instance's own for editors;
  // null (this default) when it defines none.
  virtual TRef<IStandardAttributeList> GetStandardAttributes();
  // This default keeps nothing.
  virtual void SetCustomCaption(const std::string& iValue);
};

// The kinds of node of a database tree; their numbers are stored by the tree views.
using TDatabaseTreeNodeType = uint8_t;
inline constexpr TDatabaseTreeNodeType ntRoot = 0;
inline constexpr TDatabaseTreeNodeType ntItem = 1;
inline constexpr TDatabaseTreeNodeType ntPlaylistRoot = 2;
inline constexpr TDatabaseTreeNodeType ntPlaylist = 3;
inline constexpr TDatabaseTreeNodeType ntText = 4;
inline constexpr TDatabaseTreeNodeType ntFolderRoot = 5;
inline constexpr TDatabaseTreeNodeType ntArtistRoot = 6;
inline constexpr TDatabaseTreeNodeType ntFolder = 7;
inline constexpr TDatabaseTreeNodeType ntAttributeRoot = 8;
inline constexpr TDatabaseTreeNodeType ntAttribute = 9;
inline constexpr TDatabaseTreeNodeType ntAttributeValue = 10;
inline constexpr TDatabaseTreeNodeType ntAttributeRange = 11;
inline constexpr TDatabaseTreeNodeType ntTypeRoot = 12;
inline constexpr TDatabaseTreeNodeType ntType = 13;
inline constexpr TDatabaseTreeNodeType ntArtist = 14;
inline constexpr TDatabaseTreeNodeType ntAdvertisingRoot = 15;
inline constexpr TDatabaseTreeNodeType ntAdvertisingCurrent = 16;
inline constexpr TDatabaseTreeNodeType ntAdvertisingAll = 17;
// The first number of the kinds a database of its own defines.
inline constexpr TDatabaseTreeNodeType ntCustom = 128;
// A set of node kinds.
using TDatabaseTreeNodeTypes = TSetOfByte;

// What a node of a database tree carries.
struct TDatabaseNodeData {
  TRef<IDatabase> Database;
  TDatabaseTreeNodeType NodeType = 0;
  std::string Caption;
  double Duration = 0;  // seconds
  bool ExpectChildren = false;
  std::string Data;
  std::string Data2;
  int32_t SubType = 0;
};

// A tree of database nodes, as the tree views implement it: FillDatabaseTree adds the children of a
// node through it. Nodes are known by handles the tree gives out; a database passes itself as
// iDatabase and the handle it was asked about as iParent. Only the duration of items is used
// (seconds); the other nodes pass 0.
//
//   void AddNode(...) override { fNodes.push_back({iParent, iNodeType, iCaption, ...}); }
//   db->FillDatabaseTree(tree, rootHandle, TDatabaseNodeData{db, ntRoot});   // the branches of the root
class IDatabaseTree : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E4D94B7B-283D-41A8-95B9-3BB4F0C35A00}");
  virtual void AddNode(uint32_t iParent, const TRef<IDatabase>& iDatabase, TDatabaseTreeNodeType iNodeType,
                       const std::string& iCaption, bool iExpectChildren, double iDuration, const std::string& iData,
                       const std::string& iData2, int32_t iSubType) = 0;
  virtual TDatabaseNodeData GetDataOfNode(uint32_t iNode) = 0;
  virtual std::string GetCaptionOfNode(uint32_t iNode) = 0;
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
