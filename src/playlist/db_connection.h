// IDBConnection: a database that is a connection to the station's own music library, as the
// playlist filters reach it (items by database or external identifier, the connection's options).
#pragma once

#include <string>

#include "playlist/database.h"
#include "classes/enums.h"
#include "classes/strings.h"

namespace tarvok {

class IPlaylistItem;

TARVOK_ENUM(TDBOption, "dbo",
            (dboManagementLogin, dboDBServerLogin, dboDatabaseButtonInPlayoutWindow, dboUseExternalIDs,
             dboDisableInternalLogging, dboImportVoiceTracks, dboImportVoiceTracksPlayout),
            "Management software requires login", "Internet Server requires login",
            "Show Database button in playout window", "Use external IDs for import and export",
            "Disable internal logging", "Import new voice tracks recorded in the playlist editor",
            "Import new voice tracks recorded in the playout window");
using TDBOptions = TSet<TDBOption>;

// Only what the filters use is declared so far; the connection's other operations join with the
// music database.
class IDBConnection : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2F5F4478-F760-4F14-BA8F-B7820D588A8F}");
  // The item by its external identifier (iExternal) or by its database identifier; raises when the
  // identifier is unknown.
  virtual TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) = 0;
  virtual TDBOptions GetOptions() = 0;
  // The storages as "number=name" lines, in the database's order; none (this default) for a
  // connection without storages.
  virtual TRef<IStrings> GetStorages();
  // The folder (with its trailing delimiter) of the storage of that number; empty (this default)
  // when it is unknown.
  virtual std::string GetStorageLocation(const std::string& iStorage);
};

}  // namespace tarvok
