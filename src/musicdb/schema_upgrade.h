// The bringing of an older music database to the current schema version, one committed step per
// version, with the version check and its texts, the backup of a local database file before an
// upgrade and the conversion of the hour templates that old versions kept in tables of their own.
//
//   const TSchemaVersionCheck check = CheckSchemaVersion(sql);          // check.Text for the dialog
//   if (check.State == TSchemaVersionState::NeedsUpgrade) {
//     BackupDatabaseFile(file, check.Version);                         // "<file>.<version>"
//     UpgradeSchema(sql, instance, "lite", "", [](int v) { show(v); });  // 22
//   }
//
// Free of the GUI, so that the setup dialogs run it on a worker with a connection of their own; the
// connection belongs to that thread for the call. The steps of versions before 17 are reconstructed
// from the change history of the schema: an old database should be backed up before it is upgraded.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "classes/interfaces.h"

namespace tarvok {

class IDBTemplate;
class IInstanceData;
class ISQLConnection;

enum class TSchemaVersionState { UpToDate, NeedsUpgrade, TooNew };

struct TSchemaVersionCheck {
  int Version = 0;
  TSchemaVersionState State = TSchemaVersionState::UpToDate;
  std::string Text;  // what the dialog shows, translated
};

// The state and text of a database at iVersion.
TSchemaVersionCheck ClassifySchemaVersion(int iVersion);
// The same for the database's stored version; raises what GetSchemaVersion raises ("Cannot retrieve
// schema version.", the conversion error) and changes nothing.
TSchemaVersionCheck CheckSchemaVersion(const TRef<ISQLConnection>& iConnection);

// Where the upgrade finds its scripts: the text of a name, or nothing when there is no script of that
// name. Any exception it raises is an error of the step, not a missing script.
using TSQLScriptSource = std::function<std::optional<std::string>(const std::string& iName)>;
// The scripts built into the program (names compare without letter case).
TSQLScriptSource StoredSQLScripts();

// Runs the script of target version iVersion: "db_upgrade_<v>", else "db_upgrade_<v>_<dialect>", else
// "db_upgrade_<v>_<family>" (tried only when iFamilyKey is not empty). Returns the name it ran. Only a
// missing script leads to the next name; when all are missing, EMessage "Resource not found: <last
// name> (RCDATA)". A failing statement raises `SQL Error: "...". Query: "..."`.
std::string RunUpgradeScript(const TRef<ISQLConnection>& iConnection, int iVersion, const std::string& iDialectKey,
                             const std::string& iFamilyKey, const TSQLScriptSource& iScripts);

// Called after each committed version step with the version now stored.
using TSchemaUpgradeProgress = std::function<void(int iVersion)>;

// Upgrades one version at a time until DBSchemaVersion and returns the version reached. Each step is
// one transaction: its script, the stored version and (at 17) the converted hour templates commit
// together or not at all; then the index script runs with its errors ignored, one statement at a
// time. A failing step is rolled back and raises Exception "Error upgrading to version %d: %s"; the
// steps before it stay committed, so that the next run starts at the failed one. On SQLite, foreign
// keys are switched off on the connection first, as the steps rebuild tables that others refer to.
// The hour templates of step 17 are made through the class factory of iInstance.
int UpgradeSchema(const TRef<ISQLConnection>& iConnection, const TRef<IInstanceData>& iInstance,
                  const std::string& iDialectKey, const std::string& iFamilyKey,
                  const TSchemaUpgradeProgress& iProgress, const TSQLScriptSource& iScripts = StoredSQLScripts());

// Copies the local database file to "<file>.<version>" through SQLite's online backup, so that the copy
// is one consistent state even while other connections write to the file, and returns the copy's
// name. An existing target is never overwritten. Any failure removes the partial copy and raises
// Exception `Error copying "<file>" to "<target>". Upgrade canceled.`.
std::string BackupDatabaseFile(const std::string& iFileName, int iVersion);

// Template iTemplate of a database before version 17 (tables "templates", "templateitems" and
// "templateitem_attributes") as an hour template ("DBTemplate") of random items ("Random"), made
// through the class factory: folder, item type and attributes of each old item in position order.
// Exception "Invalid ID: %d" when the template has no row; the factory's error while those classes
// are not registered.
TRef<IDBTemplate> LoadLegacyTemplate(const TRef<ISQLConnection>& iConnection, const TRef<IInstanceData>& iInstance,
                                     int iTemplate);

}  // namespace tarvok
