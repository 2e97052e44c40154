// The stored SQL scripts and the shared functions of the music database.
#include "musicdb/db_functions.h"

#include <functional>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"
#include "services/path_functions.h"

namespace tarvok {

// The text is cut without regard to SQL syntax. A script must not have ";" inside a literal or a
// trigger body, nor a "--" comment, which would swallow everything after it once the lines are
// joined.
void ExecuteSQLScript(const TRef<ISQLConnection>& iConnection, const std::string& iScript, bool iIgnoreErrors) {
  std::string line;
  line.reserve(iScript.size());
  for (char c : iScript) {
    // Dropping it makes a Windows line end one blank, the same as a plain line feed.
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  TTarvokRegExpr separator(R"(\s*;\s*)");
  for (const std::string& statement : separator.Split(line)) {
    // A script ending in ";" leaves an empty piece after the last statement.
    if (statement.empty()) continue;
    TRef<ISQLPreparedStatement> prepared = iConnection->PrepareStatement(statement);
    if (!iIgnoreErrors) {
      try {
        prepared->ExecuteUpdatePrepared();
      } catch (const std::exception& e) {
        // Ends the script here; the statements before it are not undone by this function.
        throw Exception(Format("SQL Error: \"%s\". Query: \"%s\"", e.what(), statement.c_str()));
      }
      continue;
    }
    // A savepoint of its own: on PostgreSQL a failed statement would spoil the caller's transaction.
    iConnection->BeginTransaction();
    try {
      prepared->ExecuteUpdatePrepared();
      iConnection->CommitTransaction();
    } catch (const std::exception&) {
      iConnection->RollbackTransaction();
    }
  }
}

void ExecuteSQLScriptResource(const TRef<ISQLConnection>& iConnection, const std::string& iResourceName,
                              bool iIgnoreErrors) {
  // The stored scripts are plain ASCII; read as UTF-8 they are the same text.
  ExecuteSQLScript(iConnection, LoadResourceBytes(iResourceName, kSQLScriptResourceType), iIgnoreErrors);
}

TDBBackendOptions DBOptionsToBackendOptions(TDBOptions) { return {}; }

TDBSchedulerOptions ReadDBSchedulerOptions(const TRef<IDBConnection>& iConnection, TDBSchedulerOptions iDefaults) {
  // Starts empty rather than from iDefaults, which only supplies the answer for a missing
  // configuration value. A default of "on" therefore yields to a stored "off".
  TDBSchedulerOptions result;
  for (int i = 0; i < TEnum<TDBSchedulerOption>::kCount; ++i) {
    const TDBSchedulerOption option = TEnum<TDBSchedulerOption>::FromOrd(i);
    const std::string value =
        iConnection->GetConfigValue(TEnum<TDBSchedulerOption>::ToKey(option), iDefaults.Contains(option) ? "on" : "off");
    if (value == "on") result.Include(option);
  }
  return result;
}

void ParseTemplateAssignments(const TRef<IPersistentArray>& iArray, TTemplateAssignments& oTable) {
  // Done before the null check, so that a missing array gives an empty grid and not the previous
  // one.
  for (auto& row : oTable) row.fill(std::string());
  if (!iArray) return;
  for (int i = 0; i < iArray->GetCount(); ++i) {
    TRef<IPersistentStorage> element = iArray->GetItem(i);
    if (!element || element->GetType() != TPersistentType::ptObject) continue;
    TRef<IPersistentObject> entry = element->AsObject();
    // The fallbacks 0 and -1 lie outside the valid ranges, so an element without a day or an hour
    // is skipped by the check below.
    const int64_t day = entry->FindInteger("Day", 0);
    const int64_t hour = entry->FindInteger("Hour", -1);
    if (day < 1 || day > 7 || hour < 0 || hour > 23) continue;
    // Days count from 1 and hours from 0: day 7, hour 23 goes to oTable[6][23].
    oTable[static_cast<size_t>(day - 1)][static_cast<size_t>(hour)] = entry->FindString("Template", "");
  }
}

// A null item and an exception give the same "?", so one item that cannot be made does not stop a
// caller that is building a list of captions.
std::string GetDBItemTitle(const TRef<IDBConnection>& iConnection, const std::string& iID) {
  try {
    TRef<IPlaylistItem> item = iConnection->CreatePlaylistItem(iID);
    return item ? item->GetTitle() : "?";
  } catch (const std::exception&) {
    return "?";
  }
}

std::string FormatDBItemCaption(const TRef<IDBConnection>& iConnection, const std::string& iID) {
  if (iID.empty()) return {};
  return Format("%s: %s", iID.c_str(), GetDBItemTitle(iConnection, iID).c_str());
}

TRef<IStrings> FolderArrayToStrings(const TRef<IPersistentArray>& iFolders, bool iIncludeUnsorted) {
  TRef<IStrings> lines = NewStrings();
  // A std::function, because the lambda has to call itself for the subfolders. Folder 3 "Rock"
  // holding folder 5 "Live" gives "3=Rock" with depth 0, then "5=Live" with depth 1.
  const std::function<void(const TRef<IPersistentArray>&, uint32_t)> add = [&](const TRef<IPersistentArray>& iLevel,
                                                                              uint32_t iDepth) {
    for (int i = 0; i < iLevel->GetCount(); ++i) {
      TRef<IPersistentObject> folder = iLevel->GetItem(i)->AsObject();
      lines->AddObject(folder->FindString("_id", "") + "=" + folder->FindString("Name", ""), iDepth);
      TRef<IPersistentArray> subfolders;
      if (folder->FindArray("Subfolders", subfolders)) add(subfolders, iDepth + 1);
    }
  };
  // Null folders are allowed; the unsorted line can then still be added.
  if (iFolders) add(iFolders, 0);
  if (iIncludeUnsorted) lines->AddObject(std::string("unsorted=") + Tr("Unsorted"), 0);
  return lines;
}

}  // namespace tarvok
