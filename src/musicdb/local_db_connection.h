// TBaseLocalDBConnection: the base of the connections that open the SQL database themselves (a
// library file, a database server), as opposed to a client of the database server. It refuses a
// database of another schema version, copies uploaded files into storage folders, deletes storage
// files, lists the files of a storage and is its own permissions object.
//
//   class TLibraryConnection : public TBaseLocalDBConnection {
//     TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
//       return MakeRef<TSQLiteDBBackend>(fInstance, CreateSQLConnection(...), TDBBackendOptions{});
//     }
//   };
//   db->SetActiveSync();   // EDBSchemaVersion unless the schema is 22; then stays disconnected
//   db->GetFilenamesForStorage("2", names, ids);
//
// An upload lands in the storage complete or not at all: the copy goes to a temporary file in the
// target folder, is flushed to disk and only then linked in under its name, never over an existing
// file; the target must lie inside the storage's folder, also after symbolic links are followed.
#pragma once

#include <string>

#include "musicdb/db_connection.h"

namespace tarvok {

class ILocalDBConnection : public virtual IDBConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EE6BB5E8-9A81-4F7E-8453-4A4F6F9B52D3}");
  // The file names of the storage's items, ordered by name, and their item ids: two parallel lists.
  // "Not connected." while not connected; EConvertError when iStorage is no number.
  virtual void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                                      TRef<IStrings>& oIDs) = 0;
};

class TBaseLocalDBConnection : public TBaseDBConnection, public IDBPermissions, public virtual ILocalDBConnection {
 public:
  using TBaseDBConnection::TBaseDBConnection;

  void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames, TRef<IStrings>& oIDs) override;

 protected:
  // After the inherited checks: EDBSchemaVersion unless the database's "schemaversion" is 22
  // ("Unable to retrieve schema version" when it is missing or no number). Then the reader
  // connections that an SQL back end was given deferred start.
  void AfterConnect(TConnectState& ioState) override;
  // A schema refused by the new back end leaves the connection disconnected, as a failed check
  // does: the connect thread does not try it again.
  void DoConnect() override;
  // The connection itself.
  TRef<IDBPermissions> GetPermissions() override;
  // Copies iSourceFilename to the storage's location followed by iRelativeName, creating missing
  // folders. EMessage "Invalid storage" for an unknown storage, "Invalid location for storage %s: %s"
  // when its location is no local folder, "Invalid file name for storage %s: %s" for a relative name
  // that IsStorageRelativePath refuses or that leads out of the storage, "Cannot copy to %s: file
  // exists." when the target exists, and the system's text when reading or writing fails. The
  // progress indicator is not advanced.
  void DoUploadFile(const std::string& iSourceFilename, const TRef<IFilePlaylistItem>& iItem,
                    const TRef<IProgressIndicator>& iProgressIndicator, const std::string& iRelativeName,
                    const std::string& iStorage) override;
  // Deletes a file that lies in one of the storages: "The file %s cannot be deleted because it is not
  // a local file." for an address or a name that is not absolute (the program has no current
  // folder), "... because it is not located in one of the registered storages." outside them,
  // "Error deleting %s: %s" with the system's text when deleting fails.
  void DoDeleteFile(const std::string& iFilename) override;
};

}  // namespace tarvok
