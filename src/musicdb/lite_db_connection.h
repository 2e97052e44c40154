// TDBConnectionLite: the connection to a music database in a SQLite file of this workstation
// (".qzdb"), with its file name and synchronous mode as settings.
//
//   TRef<TDBConnectionLite> db = MakeRef<TDBConnectionLite>(instance);
//   db->SetFilename(root + "database.qzdb");   // stored as "$DATAFOLDER\database.qzdb"
//   db->SetActiveSync();
//   TRef<ISQLConnection> sql = TDBConnectionLite::CreateConnection(file, "FULL", "");
//
// The file is opened with UTF-8 text on creation, no shared cache and normal locking, so several
// programs and several connections of one program may have it open; SQLite's file locks order them.
#pragma once

#include <string>

#include "classes/class_attributes.h"
#include "musicdb/local_db_connection.h"

namespace tarvok {

class ISQLConnection;

class IDBConnectionLite : public virtual ILocalDBConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2393E23B-A05A-452E-BC04-0E87492EC41E}");
  virtual std::string GetFilename() = 0;
  // A changed name restarts an active connection.
  virtual void SetFilename(const std::string& iValue) = 0;
  virtual std::string GetSynchronousMode() = 0;
  // "OFF", "NORMAL", "FULL", or "" for SQLite's default; a change restarts an active connection.
  virtual void SetSynchronousMode(const std::string& iValue) = 0;
};

class TDBConnectionLite : public TBaseLocalDBConnection, public virtual IDBConnectionLite {
  // The "Type" that configuration files of library connections name.
  TARVOK_CLASS_ATTRIBUTES(TDBConnectionLite, ClassIDAttribute("TarvokDBLite"))
 public:
  explicit TDBConnectionLite(const TRef<IInstanceData>& iInstance) : TBaseLocalDBConnection(iInstance) {}

  // The connection string of the file: every value quoted so that no file name can end it or add a
  // parameter; "Synchronous" only for a mode that is not empty; iOptions (further parameters of the
  // program's own, "ForeignKeys=Off;") appended as they stand.
  static std::string BuildConnectionString(const std::string& iFilename, const std::string& iSynchronousMode,
                                           const std::string& iOptions);
  // Opens it; raises as CreateSQLConnection does (a file that is no database: the driver's text).
  static TRef<ISQLConnection> CreateConnection(const std::string& iFilename, const std::string& iSynchronousMode,
                                               const std::string& iOptions);

  std::string GetFilename() override;
  void SetFilename(const std::string& iValue) override;
  std::string GetSynchronousMode() override;
  void SetSynchronousMode(const std::string& iValue) override;

  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  // User and password are not used. EMessage "File not found." unless the name is that of an
  // existing file; the Unicode conversion message unless its extension is ".qzdb" in any case;
  // then a SQLite back end of the file. The back end a connect makes reads on connections of its own
  // per thread once connected; one of GetBackend reads on its own connection.
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override;

 protected:
  // "Filename" below the root folder as "$DATAFOLDER\" and the rest; "Synchronous" when set.
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

 private:
  // The root folder with a trailing "/"; "" without one.
  std::string RootFolder();

  std::string fFilename;
  std::string fSynchronousMode;
};

}  // namespace tarvok
