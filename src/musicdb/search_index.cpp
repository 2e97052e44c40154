// The search index of a music database on SQLite and PostgreSQL.
#include "musicdb/search_index.h"

#include <string>
#include <vector>

#include "musicdb/lite_file_checks.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Runs one statement and drops its row count. An error leaves as an exception, which the catch in
// either Prepare function turns into TSearchIndex::None.
void RunIndexSQL(TSQLDBBackend& iBackend, const std::string& iSQL) {
  iBackend.Prepare(iSQL)->ExecuteUpdatePrepared();
}

// Only the presence of a row counts; the queries passed here select the constant 1.
bool IndexQueryHasRow(TSQLDBBackend& iBackend, const std::string& iSQL) {
  return iBackend.Prepare(iSQL)->ExecuteQueryPrepared()->First();
}

// ---- SQLite

const std::string kSQLiteFolded = FoldedFilenameSQL("filename");

// The fingerprint of items and attributes as search_state keeps it, compared with "IS" so that the
// NULLs of an empty library compare equal.
const char* const kSQLiteFingerprint =
    "(SELECT COUNT(*) FROM items), (SELECT MAX(idx) FROM items), (SELECT MAX(updated) FROM items), "
    "(SELECT COUNT(*) FROM item_attributes), (SELECT MAX(rowid) FROM item_attributes)";
// Yields a row only when all five values agree. A search_state that was just created has no row at
// all, so this finds nothing and the first build takes the same path as a later rebuild.
const char* const kSQLiteFingerprintMatches =
    "SELECT 1 FROM search_state WHERE items_count IS (SELECT COUNT(*) FROM items) AND items_max IS (SELECT MAX(idx) "
    "FROM items) AND items_updated IS (SELECT MAX(updated) FROM items) AND attributes_count IS (SELECT COUNT(*) FROM "
    "item_attributes) AND attributes_max IS (SELECT MAX(rowid) FROM item_attributes)";

std::vector<std::string> SQLiteIndexTables() {
  return {
      "CREATE VIRTUAL TABLE IF NOT EXISTS search_items USING fts5(idtext, title, artist, comment, externalid, "
      "tokenize='trigram')",
      // rowid: that of the attribute's row in item_attributes.
      "CREATE VIRTUAL TABLE IF NOT EXISTS search_attributes USING fts5(value, tokenize='trigram')",
      "CREATE TABLE IF NOT EXISTS search_state (items_count INT, items_max INT, items_updated TEXT, "
      "attributes_count INT, attributes_max INT)",
      // The fingerprint's latest update, the search by duration and the reverse lookup.
      "CREATE INDEX IF NOT EXISTS items_updated ON items (updated)",
      "CREATE INDEX IF NOT EXISTS items_duration ON items (duration)",
      "CREATE INDEX IF NOT EXISTS items_storage_folded ON items (storage, " + kSQLiteFolded + ")",
  };
}

// The triggers live in the connection's temporary schema: any other SQLite writes the file without
// them, and the fingerprint tells the next of our connections to rebuild.
std::vector<std::string> SQLiteIndexTriggers() {
  // The rowid of search_items is the item's idx, which is how the triggers find the row again. The
  // id is also stored as text so that a search can match part of it: item 12345 is found by "234".
  const std::string itemRow =
      "INSERT INTO search_items (rowid, idtext, title, artist, comment, externalid) VALUES (new.idx, "
      "CAST(new.idx AS TEXT), new.title, new.artist, new.comment, new.externalid); ";
  // Left without a closing ";" so that a trigger can append its own change of items_count or end
  // the statement. The maxima are read again instead of adjusted, as deleting the highest row
  // lowers them.
  const std::string itemState =
      "UPDATE search_state SET items_max=(SELECT MAX(idx) FROM items), items_updated=(SELECT MAX(updated) FROM "
      "items)";
  // Starts with a comma and therefore needs an assignment before it. That is why the update
  // trigger sets attributes_count to itself: the count does not change, but the SET list needs a
  // first entry.
  const std::string attributeState = ", attributes_max=(SELECT MAX(rowid) FROM item_attributes); ";
  // The update triggers delete by the old key and insert by the new one, so a row whose key
  // changes leaves nothing behind. Counts move by one because SQLite fires a trigger once per row,
  // which spares a COUNT over the table on every write.
  return {
      "CREATE TEMP TRIGGER IF NOT EXISTS search_items_insert AFTER INSERT ON main.items BEGIN " + itemRow +
          itemState + ", items_count=items_count+1; END",
      "CREATE TEMP TRIGGER IF NOT EXISTS search_items_update AFTER UPDATE ON main.items BEGIN "
      "DELETE FROM search_items WHERE rowid=old.idx; " + itemRow + itemState + "; END",
      "CREATE TEMP TRIGGER IF NOT EXISTS search_items_delete AFTER DELETE ON main.items BEGIN "
      "DELETE FROM search_items WHERE rowid=old.idx; " + itemState + ", items_count=items_count-1; END",
      "CREATE TEMP TRIGGER IF NOT EXISTS search_attributes_insert AFTER INSERT ON main.item_attributes BEGIN "
      "INSERT INTO search_attributes (rowid, value) VALUES (new.rowid, new.value); "
      "UPDATE search_state SET attributes_count=attributes_count+1" + attributeState + "END",
      "CREATE TEMP TRIGGER IF NOT EXISTS search_attributes_update AFTER UPDATE ON main.item_attributes BEGIN "
      "DELETE FROM search_attributes WHERE rowid=old.rowid; "
      "INSERT INTO search_attributes (rowid, value) VALUES (new.rowid, new.value); "
      "UPDATE search_state SET attributes_count=attributes_count" + attributeState + "END",
      "CREATE TEMP TRIGGER IF NOT EXISTS search_attributes_delete AFTER DELETE ON main.item_attributes BEGIN "
      "DELETE FROM search_attributes WHERE rowid=old.rowid; "
      "UPDATE search_state SET attributes_count=attributes_count-1" + attributeState + "END",
  };
}

// Must run inside the caller's transaction, since the tables are empty between the deletes and the
// inserts. The old state row goes too, so that exactly one remains afterwards.
void RebuildSQLiteIndex(TSQLDBBackend& iBackend) {
  for (const char* sql : {
           "DELETE FROM search_items",
           "DELETE FROM search_attributes",
           "DELETE FROM search_state",
           "INSERT INTO search_items (rowid, idtext, title, artist, comment, externalid) SELECT idx, "
           "CAST(idx AS TEXT), title, artist, comment, externalid FROM items",
           "INSERT INTO search_attributes (rowid, value) SELECT rowid, value FROM item_attributes",
       })
    RunIndexSQL(iBackend, sql);
  // Written last, so that the fingerprint describes what was just indexed. The SELECT has no FROM
  // and gives one row even for an empty library: 0, NULL, NULL, 0, NULL.
  RunIndexSQL(iBackend, std::string("INSERT INTO search_state (items_count, items_max, items_updated, "
                                    "attributes_count, attributes_max) SELECT ") +
                            kSQLiteFingerprint);
}

// ---- PostgreSQL

struct TServerIndex {
  // Looked up in pg_indexes and used in the CREATE statement. An index is recognised by this name
  // alone, so a changed definition under an old name does not reach a database that already has
  // it.
  const char* Name;
  // Everything that follows "ON " in the CREATE statement.
  std::string Definition;
};

// PostgreSQL uses an index on an expression only for conditions with the same expression, so the
// cast of idx and the folded file name must stay as the queries write them.
std::vector<TServerIndex> ServerIndexes() {
  return {
      {"items_search_id", "items USING gin ((CAST(idx AS VARCHAR)) gin_trgm_ops)"},
      {"items_search_title", "items USING gin (title gin_trgm_ops)"},
      {"items_search_artist", "items USING gin (artist gin_trgm_ops)"},
      {"items_search_comment", "items USING gin (comment gin_trgm_ops)"},
      {"items_search_externalid", "items USING gin (externalid gin_trgm_ops)"},
      {"item_attributes_search_value", "item_attributes USING gin (value gin_trgm_ops)"},
      {"items_duration", "items (duration)"},
      {"items_storage_folded", "items (storage, " + FoldedFilenameSQL("filename") + ")"},
  };
}

void LogSearchIndex(TSQLDBBackend& iBackend, TLogCategory iCategory, const std::string& iText) {
  InstanceSystemLog(iBackend.Instance(), iCategory, iText);
}

}  // namespace

// Counts characters and not bytes, by skipping UTF-8 continuation bytes: "äö" has four bytes but a
// run of two, so it returns false.
bool SearchTermUsesTrigrams(std::string_view iPattern) {
  int run = 0;
  for (char c : iPattern) {
    if (c == '%' || c == '_') {
      // A wildcard ends the run: "ab_cd" never gets past two and returns false, while "ab%cde"
      // reaches three after the "%".
      run = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {  // a character's first byte
      if (++run >= 3) return true;
    }
  }
  return false;
}

// The expression goes into the SQL as it stands, so it must be a column or a parameter name and
// not a file name. Both 'C:\Music\A.mp3' and 'c:/music/a.mp3' fold to 'c:/music/a.mp3'.
std::string FoldedFilenameSQL(std::string_view iExpression) {
  return "lower(replace(" + std::string(iExpression) + ", '\\', '/'))";
}

TSearchIndex PrepareSQLiteSearchIndex(TSQLDBBackend& iBackend) {
  // Asked before the tables are created, because afterwards search_state exists in either case.
  // The answer only chooses the log text.
  const bool existed = IndexQueryHasRow(iBackend, "SELECT 1 FROM sqlite_master WHERE name='search_state'");
  try {
    bool rebuilt = false;
    iBackend.InTransaction([&] {
      for (const std::string& sql : SQLiteIndexTables()) RunIndexSQL(iBackend, sql);
      // Counting the library is skipped when this process found the index current and nothing
      // committed to the file since.
      const TLiteFileMark mark = ReadLiteFileMark(iBackend);
      if (!IsLiteDataCurrent(mark, "search")) {
        if (IndexQueryHasRow(iBackend, kSQLiteFingerprintMatches)) {
          // Remembered only after a match. A rebuild writes to the file itself, so the mark read
          // before it would no longer describe the file.
          RememberLiteDataCurrent(mark, "search");
        } else {
          RebuildSQLiteIndex(iBackend);
          rebuilt = true;
        }
      }
      // Needed on every call, even when the index is current, because temporary triggers vanish
      // with their connection. They follow the rebuild, which has to start from a settled state.
      for (const std::string& sql : SQLiteIndexTriggers()) RunIndexSQL(iBackend, sql);
    });
    if (!existed)
      LogSearchIndex(iBackend, lcInfo, "The search index of the music database was built");
    else if (rebuilt)
      LogSearchIndex(iBackend, lcInfo, "The search index of the music database was rebuilt after outside changes");
    return TSearchIndex::SQLiteTrigram;
  } catch (const std::exception& e) {
    // A failed index does not keep the database from being used; the caller gets None and the
    // search scans.
    LogSearchIndex(iBackend, lcWarning,
                   std::string("The music database's search index is not available, searches read every item: ") +
                       e.what());
    return TSearchIndex::None;
  }
}

TSearchIndex PreparePostgreSQLSearchIndex(TSQLDBBackend& iBackend) {
  std::vector<TServerIndex> missing;
  for (const TServerIndex& index : ServerIndexes()) {
    TRef<ISQLPreparedStatement> find = iBackend.Prepare("SELECT 1 FROM pg_indexes WHERE indexname=:name");
    find->SetStringByName("name", index.Name);
    if (!find->ExecuteQueryPrepared()->First()) missing.push_back(index);
  }
  // A login without the right to create anything still gets the index when someone else has built
  // it, as nothing is executed beyond the lookups.
  if (missing.empty()) return TSearchIndex::ServerTrigram;
  try {
    iBackend.InTransaction([&] {
      // Comes first because the operator class gin_trgm_ops belongs to this extension.
      RunIndexSQL(iBackend, "CREATE EXTENSION IF NOT EXISTS pg_trgm");
      for (const TServerIndex& index : missing)
        RunIndexSQL(iBackend, std::string("CREATE INDEX IF NOT EXISTS ") + index.Name + " ON " + index.Definition);
    });
    LogSearchIndex(iBackend, lcInfo, "The search index of the music database was built");
    return TSearchIndex::ServerTrigram;
  } catch (const std::exception& e) {
    // One index that cannot be created is enough to report None for the whole set.
    LogSearchIndex(iBackend, lcWarning,
                   std::string("The music database's search index is not available, searches read every item: ") +
                       e.what());
    return TSearchIndex::None;
  }
}

}  // namespace tarvok
