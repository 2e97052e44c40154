// Upgrading a music database step by step, checking its version, backing up a local file, and
// converting the hour templates of old versions.
#include "musicdb/schema_upgrade.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "classes/factory.h"
#include "classes/sxml.h"
#include "db/sql_connection.h"
#include "musicdb/db_functions.h"
#include "musicdb/schema_setup.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/db_connection.h"
#include "playlist/db_templates.h"
#include "playlist/playlist_item.h"
#include "services/path_functions.h"

// Moves a music database to the current schema one version at a time. UpgradeSchema reads the
// stored version and, for each step, runs a script found through a TSQLScriptSource, writes the
// new version and commits, so the stored number matches the steps that went through. The step to
// 17 also carries the hour templates over: they are read from the old tables into objects, and
// their XML is stored once the script has run. CheckSchemaVersion and BackupDatabaseFile stand
// apart; UpgradeSchema calls neither, so a caller that wants a check or a copy must ask for it
// first.
void TarvokLinkSQLScripts_tarvok_musicdb();

namespace tarvok {

// Works on the number alone, without a connection. With a current version of 22, 21 needs an
// upgrade and 23 is too new.
TSchemaVersionCheck ClassifySchemaVersion(int iVersion) {
  TSchemaVersionCheck check;
  check.Version = iVersion;
  if (iVersion == DBSchemaVersion) {
    check.State = TSchemaVersionState::UpToDate;
    check.Text = Tr("Your database schema is up to date.");
  } else if (iVersion < DBSchemaVersion) {
    check.State = TSchemaVersionState::NeedsUpgrade;
    check.Text = Tr("Your database schema needs to be upgraded.");
  } else {
    check.State = TSchemaVersionState::TooNew;
    check.Text = Format(Tr("This software version is too old for database schema. Please upgrade the %s software."),
                        kProductName);
  }
  return check;
}

TSchemaVersionCheck CheckSchemaVersion(const TRef<ISQLConnection>& iConnection) {
  return ClassifySchemaVersion(GetSchemaVersion(iConnection));
}

TSQLScriptSource StoredSQLScripts() {
  // Keeps the stored scripts linked into a program that only upgrades and never creates a
  // database; without them the lookup below would find nothing.
  TarvokLinkSQLScripts_tarvok_musicdb();
  return [](const std::string& iName) -> std::optional<std::string> {
    // A missing script is an empty result and not an error, which lets RunUpgradeScript go on to
    // its next name.
    if (!ResourceExists(iName, kSQLScriptResourceType)) return std::nullopt;
    return LoadResourceBytes(iName, kSQLScriptResourceType);
  };
}

// Runs the first script that exists and returns its name. For version 17 with "pro_pg" and "pro"
// it tries db_upgrade_17, db_upgrade_17_pro_pg and db_upgrade_17_pro. Just one of them runs, so a
// script under the plain name hides those of the dialect and the family.
std::string RunUpgradeScript(const TRef<ISQLConnection>& iConnection, int iVersion, const std::string& iDialectKey,
                             const std::string& iFamilyKey, const TSQLScriptSource& iScripts) {
  std::vector<std::string> names{Format("db_upgrade_%d", iVersion),
                                 Format("db_upgrade_%d_%s", iVersion, iDialectKey.c_str())};
  // The local file has no family; an empty key would only give a name ending in an underscore.
  if (!iFamilyKey.empty()) names.push_back(Format("db_upgrade_%d_%s", iVersion, iFamilyKey.c_str()));
  for (const std::string& name : names) {
    const std::optional<std::string> script = iScripts(name);
    if (!script) continue;
    ExecuteSQLScript(iConnection, *script, false);
    return name;
  }
  throw EMessage(Format("Resource not found: %s (%s)", names.back().c_str(), kSQLScriptResourceType));
}

// Rebuilds one hour template from the three tables templates, templateitems and
// templateitem_attributes. It can therefore run only while those tables still have their old form,
// before the script of step 17.
TRef<IDBTemplate> LoadLegacyTemplate(const TRef<ISQLConnection>& iConnection, const TRef<IInstanceData>& iInstance,
                                     int iTemplate) {
  IFactory& factory = FactoryOf(iInstance);
  TRef<IDBTemplate> result = Supports<IDBTemplate>(factory.CreateObjectByClassID(IDBTemplate::IID, "DBTemplate"));
  if (!result) throw Exception("The hour template class does not implement its interface");

  TRef<ISQLPreparedStatement> head = iConnection->PrepareStatement("SELECT name, description FROM templates WHERE idx=:idx");
  head->SetIntByName("idx", iTemplate);
  TRef<ISQLResultSet> row = head->ExecuteQueryPrepared();
  if (!row->First()) throw Exception(Format(Tr("Invalid ID: %d"), iTemplate));
  result->SetID(std::to_string(iTemplate));
  result->SetName(row->GetString(1));
  result->SetDescription(row->GetString(2));

  // Items are added in row order, so ORDER BY pos is what keeps the sequence of the hour.
  TRef<ISQLPreparedStatement> items =
      iConnection->PrepareStatement("SELECT folder, itemtype, pos FROM templateitems WHERE template=:template ORDER BY pos");
  items->SetIntByName("template", iTemplate);
  // Prepared once and run again for each item, with the item's pos bound anew.
  TRef<ISQLPreparedStatement> attributes = iConnection->PrepareStatement(
      "SELECT name, value FROM templateitem_attributes WHERE template=:template AND pos=:pos ORDER BY name");
  TRef<ISQLResultSet> rows = items->ExecuteQueryPrepared();
  // Each item is read from the element the random item writes, so that this layer needs nothing of
  // the item's class but its identifier.
  TRef<ISXMLDocument> document = factory.CreateXMLDocument();
  while (rows->Next()) {
    TRef<ISXMLNode> element = document->CreateElement("DBTemplateItem");
    element->SetAttribute("Class", "Random");
    const std::string folder = rows->GetString(1);
    if (!folder.empty()) element->SetAttribute("Folder", folder);
    // A key that is not known becomes pitUnknown, and the element then goes without an ItemType
    // attribute; the item itself is kept.
    const TPlaylistItemType type = TEnum<TPlaylistItemType>::FromKey(rows->GetString(2), pitUnknown);
    if (type != pitUnknown) element->SetAttribute("ItemType", TEnum<TPlaylistItemType>::ToKey(type));
    attributes->SetIntByName("template", iTemplate);
    attributes->SetIntByName("pos", rows->GetInt(3));
    TRef<ISQLResultSet> pairs = attributes->ExecuteQueryPrepared();
    TRef<ISXMLNode> list;
    while (pairs->Next()) {
      // The list node is made with the first pair, so an item without attributes gets no empty
      // Attributes child.
      if (!list) list = element->AddChild("Attributes", "");
      TRef<ISXMLNode> entry = list->AddChild("Item", "");
      entry->AddChild("Name", pairs->GetString(1));
      entry->AddChild("Value", pairs->GetString(2));
    }
    TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(factory.CreateObjectByClassID(IDBTemplateItem::IID, "Random"));
    if (!item) throw Exception("The random template item class does not implement its interface");
    item->LoadFromXML(element);
    result->Add(item);
  }
  return result;
}

namespace {

// Collects the templates in memory, where they outlast the tables they were read from.
void ConvertLegacyTemplates(const TRef<ISQLConnection>& iConnection, const TRef<IInstanceData>& iInstance,
                            std::vector<TRef<IDBTemplate>>& oTemplates) {
  TRef<ISQLResultSet> ids = iConnection->PrepareStatement("SELECT idx FROM templates")->ExecuteQueryPrepared();
  while (ids->Next()) oTemplates.push_back(LoadLegacyTemplate(iConnection, iInstance, ids->GetInt(1)));
}

void StoreConvertedTemplates(const TRef<ISQLConnection>& iConnection, const std::vector<TRef<IDBTemplate>>& iTemplates) {
  if (iTemplates.empty()) return;
  TRef<ISQLPreparedStatement> update = iConnection->PrepareStatement("UPDATE templates SET xmldata=:xmldata WHERE idx=:idx");
  for (const TRef<IDBTemplate>& hour : iTemplates) {
    update->SetMemoByName("xmldata", hour->GetXML(false));
    // The ID was set from the integer idx by LoadLegacyTemplate, so it converts back to the same
    // row number.
    update->SetIntByName("idx", std::stoi(hour->GetID()));
    update->ExecuteUpdatePrepared();
  }
}

// Indices missing after a step are made; a failing one (it exists, or its table is gone) costs nothing.
void RunIndexScript(const TRef<ISQLConnection>& iConnection, const TSQLScriptSource& iScripts) {
  // Runs after the step's commit, so nothing that fails here can undo the step; even an error from
  // the script source is dropped.
  try {
    if (const std::optional<std::string> script = iScripts("sql_indices")) ExecuteSQLScript(iConnection, *script, true);
  } catch (const std::exception&) {
  }
}

}  // namespace

// From version 20 with a current version of 22 it runs steps 21 and 22, each in its own
// transaction. If 22 fails, the database stays at 21 and a later call resumes there. A database
// that is already current or newer skips the loop, and its version is returned unchanged.
int UpgradeSchema(const TRef<ISQLConnection>& iConnection, const TRef<IInstanceData>& iInstance,
                  const std::string& iDialectKey, const std::string& iFamilyKey,
                  const TSchemaUpgradeProgress& iProgress, const TSQLScriptSource& iScripts) {
  int version = GetSchemaVersion(iConnection);
  // Outside any transaction, where SQLite honours it: the steps drop and recreate referenced tables.
  if (iDialectKey == "lite") iConnection->PrepareStatement("PRAGMA foreign_keys=OFF")->ExecuteUpdatePrepared();
  TRef<ISQLPreparedStatement> setVersion = iConnection->PrepareStatement("UPDATE config SET value=:value WHERE name=:name");
  while (version < DBSchemaVersion) {
    const int next = version + 1;
    iConnection->BeginTransaction();
    try {
      // The old templates are read before the script drops their tables.
      std::vector<TRef<IDBTemplate>> templates;
      // Version 17 is the step that moves templates from item rows to XML; in the other steps the
      // list stays empty and unused.
      if (next == 17) ConvertLegacyTemplates(iConnection, iInstance, templates);
      RunUpgradeScript(iConnection, next, iDialectKey, iFamilyKey, iScripts);
      // The version changes in the same transaction as the script, so a rollback takes back both
      // and the number never runs ahead of the schema.
      setVersion->SetStringByName("value", std::to_string(next));
      setVersion->SetStringByName("name", "schemaversion");
      setVersion->ExecuteUpdatePrepared();
      // Needs the templates table as the script leaves it, and comes before the commit so that a
      // failed conversion undoes the whole step.
      if (next == 17) StoreConvertedTemplates(iConnection, templates);
      iConnection->CommitTransaction();
    } catch (const std::exception& e) {
      // The step's own error is the one to report, even when the connection cannot roll back.
      try {
        iConnection->RollbackTransaction();
      } catch (const std::exception&) {
      }
      throw Exception(Format(Tr("Error upgrading to version %d: %s"), next, e.what()));
    }
    version = next;
    RunIndexScript(iConnection, iScripts);
    // Called after the commit and outside the try block: an exception from the callback stops the
    // upgrade but leaves this step done.
    if (iProgress) iProgress(version);
  }
  return version;
}

namespace {

// Closes what the backup opened, on every path.
struct TBackupHandles {
  sqlite3* Source = nullptr;
  sqlite3* Target = nullptr;
  sqlite3_backup* Backup = nullptr;
  ~TBackupHandles() {
    if (Backup) sqlite3_backup_finish(Backup);
    if (Target) sqlite3_close_v2(Target);
    if (Source) sqlite3_close_v2(Source);
  }
};

// The whole database in one step under one read lock, retried while a writer holds the file.
bool CopyDatabase(const std::string& iSource, const std::string& iTarget) {
  TBackupHandles h;
  // Opened without SQLITE_OPEN_CREATE, so a missing source is a failure and not a new empty
  // database. The target must exist for the same reason; BackupDatabaseFile makes it.
  if (sqlite3_open_v2(iSource.c_str(), &h.Source, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  if (sqlite3_open_v2(iTarget.c_str(), &h.Target, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  // SQLite itself waits up to 5 seconds for a lock within a step, on top of the retries below.
  sqlite3_busy_timeout(h.Source, 5000);
  h.Backup = sqlite3_backup_init(h.Target, "main", h.Source, "main");
  if (!h.Backup) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // A page count of -1 copies all remaining pages in one call.
    const int rc = sqlite3_backup_step(h.Backup, -1);
    if (rc == SQLITE_DONE) break;
    // Only a busy or locked database is worth another try. The deadline is looked at after a
    // failed step, so the last wait can run somewhat past 60 seconds.
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int finished = sqlite3_backup_finish(h.Backup);
  // The finish call has freed the object whatever it returned; cleared here, it is not finished
  // again by the destructor.
  h.Backup = nullptr;
  return finished == SQLITE_OK;
}

}  // namespace

// Copies through SQLite's backup interface and returns the new name: "music.db" with version 16
// gives "music.db.16".
std::string BackupDatabaseFile(const std::string& iFileName, int iVersion) {
  const std::string target = iFileName + "." + std::to_string(iVersion);
  // Built up front because a target that cannot be made and a copy that fails raise the same
  // message.
  const Exception failure(Format(Tr("Error copying \"%s\" to \"%s\". Upgrade canceled."), iFileName.c_str(), target.c_str()));
  // Made here, exclusively, so that an existing file is refused without a window for a race; the
  // backup then writes into the empty file.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // An existing file of that name lands here and is left untouched, so an earlier backup is never
  // overwritten.
  if (fd < 0) throw failure;
  ::close(fd);
  // The partial copy and its rollback journal are removed; left behind, the file could pass for a
  // backup and would make the next attempt fail at the exclusive open.
  if (!CopyDatabase(iFileName, target)) {
    ::unlink(target.c_str());
    ::unlink((target + "-journal").c_str());
    throw failure;
  }
  return target;
}

}  // namespace tarvok
