// IDatabase: one configured database or other item source, the item type of the database list.
//
//   if (db->GetEnabled()) db->SetActiveSync();   // connects before it returns, raises when it cannot
//   db->SetActive(true);                         // or connects in the background
#pragma once

#include <string>

#include "classes/config_object.h"
#include "classes/enums.h"

namespace tarvok {

class IStandardAttributeList;
class IPlaylistItem;

// dcUpdateItem: items may be saved back; dcReverseLookup: items can be found by their file.
TARVOK_ENUM(TDatabaseCapability, "dc", (dcUpdateItem, dcReverseLookup));
using TDatabaseCapabilities = TSet<TDatabaseCapability>;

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
};

}  // namespace tarvok
