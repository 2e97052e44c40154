// The folder listing data of a music database on SQLite and PostgreSQL.
#include "musicdb/listing_index.h"

#include <string>
#include <vector>

#include "musicdb/lite_file_checks.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// The layout of the tables and the text of the attributes; data of another format is made anew.
constexpr int kListingFormat = 1;

// The columns of items that a listing shows.
const char* const kListingSummaryColumns[] = {"externalid", "title",   "artist",   "type",   "duration",
                                              "color",      "storage", "filename", "xmltype"};

std::string SummaryColumns() {
  std::string columns;
  for (const char* column : kListingSummaryColumns) columns += (columns.empty() ? "" : ", ") + std::string(column);
  return columns;
}

const std::string kListingItemColumns = "folder, item, artist, title, duration, storage, texts, attributes";

// The text of one field of TListingFields over an expression, in the dialect's words.
std::string ListingField(const std::string& iExpression, bool iPostgreSQL) {
  const std::string text = "coalesce(" + iExpression + ", '')";
  return (iPostgreSQL ? "octet_length(" + text + ")" : "length(CAST(" + text + " AS BLOB))") + " || ':' || " + text;
}

// The values of listing_items after folder and item from the item row iRow ("new.", "i."), with
// its attributes text iAttributes.
std::string ListingItemValues(const std::string& iRow, const std::string& iAttributes, bool iPostgreSQL) {
  std::string texts;
  for (const char* column : kListingTextColumns)
    texts += (texts.empty() ? "" : " || ") + ListingField(iRow + column, iPostgreSQL);
  return iRow + "artist, " + iRow + "title, " + iRow + "duration, " + iRow + "storage, " + texts + ", " + iAttributes;
}

void RunListingSQL(TSQLDBBackend& iBackend, const std::string& iSQL) { iBackend.Prepare(iSQL)->ExecuteUpdatePrepared(); }

bool ListingQueryHasRow(TSQLDBBackend& iBackend, const std::string& iSQL) {
  return iBackend.Prepare(iSQL)->ExecuteQueryPrepared()->First();
}

void LogListingIndex(TSQLDBBackend& iBackend, TLogCategory iCategory, const std::string& iText) {
  InstanceSystemLog(iBackend.Instance(), iCategory, iText);
}

// The tables in the column types of items, so that a listing reads the same values either way.
std::vector<std::string> ListingTables(bool iPostgreSQL) {
  const std::string rowOrder = iPostgreSQL ? "" : " WITHOUT ROWID";
  return {
      "CREATE TABLE IF NOT EXISTS listing_items (folder INT NOT NULL, item INT NOT NULL, artist TEXT, title TEXT, "
      "duration " + std::string(iPostgreSQL ? "DOUBLE PRECISION" : "REAL") + ", storage INT, texts TEXT, attributes "
      "TEXT, PRIMARY KEY (folder, item))" + rowOrder,
      "CREATE INDEX IF NOT EXISTS listing_items_item ON listing_items (item)",
      "CREATE TABLE IF NOT EXISTS listing_uses (station INT NOT NULL, folder INT NOT NULL, item INT NOT NULL, slot " +
          std::string(iPostgreSQL ? "TIMESTAMP" : "DATETIME") + " NOT NULL, PRIMARY KEY (station, folder, item, slot))" +
          rowOrder,
      "CREATE TABLE IF NOT EXISTS listing_stations (station INT NOT NULL PRIMARY KEY)" + rowOrder,
  };
}

// The statements that fill the emptied tables from the schema's tables; iAttributes makes the
// attributes text of the item whose id is in "i.idx".
std::vector<std::string> ListingFill(const std::string& iAttributes, bool iPostgreSQL) {
  const std::string ignore = iPostgreSQL ? "" : " OR IGNORE";
  const std::string noConflict = iPostgreSQL ? " ON CONFLICT DO NOTHING" : "";
  return {
      "INSERT INTO listing_items (" + kListingItemColumns + ") SELECT f.folder, i.idx, " +
          ListingItemValues("i.", iAttributes, iPostgreSQL) + " FROM item_folders f JOIN items i ON i.idx=f.item "
          "ORDER BY f.folder, i.idx",
      "INSERT INTO listing_stations (station) SELECT DISTINCT station FROM playlist",
      "INSERT" + ignore + " INTO listing_uses (station, folder, item, slot) SELECT p.station, f.folder, p.item, p.slot "
          "FROM item_folders f CROSS JOIN listing_stations s JOIN playlist p ON p.station=s.station AND p.item=f.item "
          "ORDER BY p.station, f.folder, p.item, p.slot" + noConflict,
  };
}

// ---- SQLite

// The attributes text of one item; the inner ORDER BY gives the aggregate its order.
std::string SQLiteAttributes(const std::string& iItem) {
  return "(SELECT group_concat(" + ListingField("name", false) + " || " + ListingField("value", false) +
         ", '') FROM (SELECT name, value FROM item_attributes WHERE item=" + iItem + " ORDER BY name, rowid))";
}

// One field of the fingerprint: the column of listing_state, its value from the tables and, for a
// sum over the rows, the term of one row ("{row}" for the row), which the triggers add and subtract.
// The sums over memberships and uses count the rows and also catch rows changed in place, which keep
// counts and highest ids; each costs one pass over an index when a connection starts.
struct TFingerprintField {
  const char* Column;
  const char* Value;
  const char* RowTerm;  // null: Value again after a change
};

const TFingerprintField kFingerprint[] = {
    {"items_count", "(SELECT COUNT(*) FROM items)", "1"},
    {"items_max", "(SELECT MAX(idx) FROM items)", nullptr},
    {"items_updated", "(SELECT MAX(updated) FROM items)", nullptr},
    {"attributes_count", "(SELECT COUNT(*) FROM item_attributes)", "1"},
    {"attributes_max", "(SELECT MAX(rowid) FROM item_attributes)", nullptr},
    {"folders_max", "(SELECT MAX(rowid) FROM item_folders)", nullptr},
    {"folders_sum", "(SELECT coalesce(sum(1 + (folder * 7919 + item) % 1000003), 0) FROM item_folders)",
     "1 + coalesce(({row}.folder * 7919 + {row}.item) % 1000003, 0)"},
    {"playlist_max", "(SELECT MAX(rowid) FROM playlist)", nullptr},
    {"playlist_sum", "(SELECT coalesce(sum(1 + coalesce(item % 1000003, 0)), 0) FROM playlist)",
     "1 + coalesce({row}.item % 1000003, 0)"},
};

// "a, b, ..." of the fingerprint's columns, or of their values.
std::string FingerprintList(bool iValues) {
  std::string list;
  for (const TFingerprintField& field : kFingerprint)
    list += (list.empty() ? "" : ", ") + std::string(iValues ? field.Value : field.Column);
  return list;
}

// The state of the listing data as the file holds it matches the tables (compared with "IS", so
// that the NULLs of empty tables compare equal).
std::string SQLiteFingerprintMatches() {
  return "SELECT 1 FROM listing_state WHERE (format, " + FingerprintList(false) + ") IS (" +
         std::to_string(kListingFormat) + ", " + FingerprintList(true) + ")";
}

std::string RowTerm(const char* iTerm, const char* iRow) {
  std::string term = iTerm;
  for (size_t at = term.find("{row}"); at != std::string::npos; at = term.find("{row}", at))
    term.replace(at, 5, iRow);
  return "(" + term + ")";
}

// The statement that brings the state's fields of one table (by their prefix) up to date after a
// row trigger; iOld and iNew say which of the rows "old" and "new" the trigger has.
std::string SQLiteStateUpdate(const std::string& iPrefix, bool iOld, bool iNew) {
  std::string sets;
  for (const TFingerprintField& field : kFingerprint) {
    const std::string column = field.Column;
    if (column.rfind(iPrefix, 0) != 0) continue;
    sets += (sets.empty() ? "" : ", ") + column + "=";
    if (!field.RowTerm) {
      sets += field.Value;
      continue;
    }
    sets += column;
    if (iOld) sets += "-" + RowTerm(field.RowTerm, "old");
    if (iNew) sets += "+" + RowTerm(field.RowTerm, "new");
  }
  return "UPDATE listing_state SET " + sets + "; ";
}

// The statements of the triggers' bodies by what happened to the rows; a row's update is its
// removal and its insertion.
std::string SQLiteItemRemoved(const std::string& iRow) { return "DELETE FROM listing_items WHERE item=" + iRow + ".idx; "; }
std::string SQLiteItemAdded(const std::string& iRow) {
  return "INSERT INTO listing_items (" + kListingItemColumns + ") SELECT f.folder, " + iRow + ".idx, " +
         ListingItemValues(iRow + ".", SQLiteAttributes(iRow + ".idx"), false) + " FROM item_folders f WHERE f.item=" +
         iRow + ".idx; ";
}
std::string SQLiteAttributesChanged(const std::string& iRow) {
  return "UPDATE listing_items SET attributes=" + SQLiteAttributes(iRow + ".item") + " WHERE item=" + iRow + ".item; ";
}
std::string SQLiteMemberRemoved(const std::string& iRow) {
  return "DELETE FROM listing_items WHERE folder=" + iRow + ".folder AND item=" + iRow + ".item; "
         "DELETE FROM listing_uses WHERE station IN (SELECT station FROM listing_stations) AND folder=" + iRow +
         ".folder AND item=" + iRow + ".item; ";
}
std::string SQLiteMemberAdded(const std::string& iRow) {
  // No row of the key exists once the removal ran, so no conflict clause of the writing statement
  // comes into play.
  return SQLiteMemberRemoved(iRow) + "INSERT INTO listing_items (" + kListingItemColumns + ") SELECT " + iRow +
         ".folder, i.idx, " + ListingItemValues("i.", SQLiteAttributes("i.idx"), false) + " FROM items i WHERE i.idx=" +
         iRow + ".item; "
         "INSERT INTO listing_uses (station, folder, item, slot) SELECT DISTINCT p.station, " + iRow + ".folder, p.item, "
         "p.slot FROM listing_stations s JOIN playlist p ON p.station=s.station AND p.item=" + iRow + ".item; ";
}
std::string SQLiteUseRemoved(const std::string& iRow) {
  // Another row of the play history may hold the same use.
  return "DELETE FROM listing_uses WHERE station=" + iRow + ".station AND folder IN (SELECT folder FROM item_folders "
         "WHERE item=" + iRow + ".item) AND item=" + iRow + ".item AND slot=" + iRow + ".slot AND NOT EXISTS (SELECT 1 "
         "FROM playlist p WHERE p.station=" + iRow + ".station AND p.item=" + iRow + ".item AND p.slot=" + iRow +
         ".slot); ";
}
std::string SQLiteUseAdded(const std::string& iRow) {
  return "INSERT INTO listing_stations (station) SELECT " + iRow + ".station WHERE NOT EXISTS (SELECT 1 FROM "
         "listing_stations WHERE station=" + iRow + ".station); "
         "INSERT INTO listing_uses (station, folder, item, slot) SELECT " + iRow + ".station, f.folder, " + iRow +
         ".item, " + iRow + ".slot FROM item_folders f WHERE f.item=" + iRow + ".item AND NOT EXISTS (SELECT 1 FROM "
         "listing_uses u WHERE u.station=" + iRow + ".station AND u.folder=f.folder AND u.item=" + iRow +
         ".item AND u.slot=" + iRow + ".slot); ";
}

// The triggers live in the connection's temporary schema: any other SQLite writes the file without
// them, and the fingerprint tells the next of our connections to rebuild.
std::vector<std::string> SQLiteListingTriggers() {
  const std::string summary = SummaryColumns();
  auto trigger = [](const std::string& iName, const std::string& iEvent, const std::string& iBody) {
    return "CREATE TEMP TRIGGER IF NOT EXISTS " + iName + " AFTER " + iEvent + " BEGIN " + iBody + "END";
  };
  return {
      trigger("listing_items_insert", "INSERT ON main.items",
              SQLiteItemRemoved("new") + SQLiteItemAdded("new") + SQLiteStateUpdate("items_", false, true)),
      trigger("listing_items_update", "UPDATE OF idx, " + summary + " ON main.items",
              SQLiteItemRemoved("old") + SQLiteItemAdded("new")),
      // Every update moves the fingerprint's latest update, whichever columns it wrote.
      trigger("listing_items_state", "UPDATE ON main.items", SQLiteStateUpdate("items_", true, true)),
      trigger("listing_items_delete", "DELETE ON main.items",
              SQLiteItemRemoved("old") + SQLiteStateUpdate("items_", true, false)),
      trigger("listing_attributes_insert", "INSERT ON main.item_attributes",
              SQLiteAttributesChanged("new") + SQLiteStateUpdate("attributes_", false, true)),
      trigger("listing_attributes_update", "UPDATE ON main.item_attributes",
              SQLiteAttributesChanged("old") + SQLiteAttributesChanged("new") + SQLiteStateUpdate("attributes_", true, true)),
      trigger("listing_attributes_delete", "DELETE ON main.item_attributes",
              SQLiteAttributesChanged("old") + SQLiteStateUpdate("attributes_", true, false)),
      trigger("listing_folders_insert", "INSERT ON main.item_folders",
              SQLiteMemberAdded("new") + SQLiteStateUpdate("folders_", false, true)),
      trigger("listing_folders_update", "UPDATE ON main.item_folders",
              SQLiteMemberRemoved("old") + SQLiteMemberAdded("new") + SQLiteStateUpdate("folders_", true, true)),
      trigger("listing_folders_delete", "DELETE ON main.item_folders",
              SQLiteMemberRemoved("old") + SQLiteStateUpdate("folders_", true, false)),
      trigger("listing_playlist_insert", "INSERT ON main.playlist",
              SQLiteUseAdded("new") + SQLiteStateUpdate("playlist_", false, true)),
      trigger("listing_playlist_update", "UPDATE ON main.playlist",
              SQLiteUseRemoved("old") + SQLiteUseAdded("new") + SQLiteStateUpdate("playlist_", true, true)),
      trigger("listing_playlist_delete", "DELETE ON main.playlist",
              SQLiteUseRemoved("old") + SQLiteStateUpdate("playlist_", true, false)),
  };
}

void RebuildSQLiteListing(TSQLDBBackend& iBackend) {
  for (const char* table : {"listing_items", "listing_uses", "listing_stations", "listing_state"})
    RunListingSQL(iBackend, std::string("DELETE FROM ") + table);
  for (const std::string& sql : ListingFill(SQLiteAttributes("i.idx"), false)) RunListingSQL(iBackend, sql);
  RunListingSQL(iBackend, "INSERT INTO listing_state (format, " + FingerprintList(false) + ") SELECT " +
                              std::to_string(kListingFormat) + ", " + FingerprintList(true));
}

// ---- PostgreSQL

// The functions run as the tables' owner, so that every login that may write the schema's tables
// keeps the listing data current, and with the search path they were made with.
const char* const kServerFunctionFrame = " SECURITY DEFINER SET search_path FROM CURRENT AS $$ BEGIN ";

std::vector<std::string> ServerListingFunctions() {
  const std::string function = "CREATE OR REPLACE FUNCTION ";
  const std::string trigger = "() RETURNS trigger LANGUAGE plpgsql";
  const std::string end = " RETURN NULL; END $$";
  return {
      function +
          "listing_attributes(listed_item INT) RETURNS TEXT LANGUAGE sql STABLE SET search_path FROM CURRENT AS $$ "
          "SELECT string_agg(" + ListingField("a.name", true) + " || " + ListingField("a.value", true) +
          ", '' ORDER BY a.name, a.ctid) FROM item_attributes a WHERE a.item = listed_item $$",
      function + "listing_items_changed" + trigger + kServerFunctionFrame +
          "IF TG_OP <> 'INSERT' THEN DELETE FROM listing_items WHERE item = OLD.idx; END IF; "
          "IF TG_OP <> 'DELETE' THEN INSERT INTO listing_items (" + kListingItemColumns + ") SELECT f.folder, NEW.idx, " +
          ListingItemValues("NEW.", "listing_attributes(NEW.idx)", true) + " FROM item_folders f WHERE f.item = NEW.idx "
          "ON CONFLICT DO NOTHING; END IF;" + end,
      function + "listing_attributes_changed" + trigger + kServerFunctionFrame +
          "IF TG_OP <> 'INSERT' THEN UPDATE listing_items SET attributes = listing_attributes(OLD.item) "
          "WHERE item = OLD.item; END IF; "
          "IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND NEW.item IS DISTINCT FROM OLD.item) THEN "
          "UPDATE listing_items SET attributes = listing_attributes(NEW.item) WHERE item = NEW.item; END IF;" + end,
      function + "listing_folders_changed" + trigger + kServerFunctionFrame +
          "IF TG_OP <> 'INSERT' THEN DELETE FROM listing_items WHERE folder = OLD.folder AND item = OLD.item; "
          "DELETE FROM listing_uses WHERE station IN (SELECT station FROM listing_stations) AND folder = OLD.folder "
          "AND item = OLD.item; END IF; "
          "IF TG_OP <> 'DELETE' THEN INSERT INTO listing_items (" + kListingItemColumns + ") SELECT NEW.folder, i.idx, " +
          ListingItemValues("i.", "listing_attributes(i.idx)", true) + " FROM items i WHERE i.idx = NEW.item ON CONFLICT DO "
          "NOTHING; INSERT INTO listing_uses (station, folder, item, slot) SELECT p.station, NEW.folder, p.item, p.slot "
          "FROM listing_stations s JOIN playlist p ON p.station = s.station AND p.item = NEW.item ON CONFLICT DO "
          "NOTHING; END IF;" + end,
      function + "listing_playlist_changed" + trigger + kServerFunctionFrame +
          "IF TG_OP <> 'INSERT' THEN DELETE FROM listing_uses WHERE station = OLD.station AND folder IN (SELECT folder "
          "FROM item_folders WHERE item = OLD.item) AND item = OLD.item AND slot = OLD.slot AND NOT EXISTS (SELECT 1 "
          "FROM playlist p WHERE p.station = OLD.station AND p.item = OLD.item AND p.slot = OLD.slot); END IF; "
          "IF TG_OP <> 'DELETE' THEN INSERT INTO listing_stations (station) VALUES (NEW.station) ON CONFLICT DO "
          "NOTHING; INSERT INTO listing_uses (station, folder, item, slot) SELECT NEW.station, f.folder, NEW.item, "
          "NEW.slot FROM item_folders f WHERE f.item = NEW.item ON CONFLICT DO NOTHING; END IF;" + end,
      // TRUNCATE fires no row triggers.
      function + "listing_truncated" + trigger + kServerFunctionFrame +
          "IF TG_TABLE_NAME IN ('items', 'item_folders') THEN DELETE FROM listing_items; END IF; "
          "IF TG_TABLE_NAME IN ('item_folders', 'playlist') THEN DELETE FROM listing_uses; END IF; "
          "IF TG_TABLE_NAME = 'item_attributes' THEN UPDATE listing_items SET attributes = NULL; END IF;" + end,
  };
}

struct TServerTrigger {
  const char* Name;
  const char* Table;
  std::string Event;     // before " ON " the table
  std::string Function;  // after it
};

std::vector<TServerTrigger> ServerListingTriggers() {
  const std::string row = " FOR EACH ROW EXECUTE FUNCTION ";
  const std::string truncated = " FOR EACH STATEMENT EXECUTE FUNCTION listing_truncated()";
  return {
      {"listing_items_changed", "items", "AFTER INSERT OR DELETE OR UPDATE OF idx, " + SummaryColumns(),
       row + "listing_items_changed()"},
      {"listing_attributes_changed", "item_attributes", "AFTER INSERT OR DELETE OR UPDATE",
       row + "listing_attributes_changed()"},
      {"listing_folders_changed", "item_folders", "AFTER INSERT OR DELETE OR UPDATE", row + "listing_folders_changed()"},
      {"listing_playlist_changed", "playlist", "AFTER INSERT OR DELETE OR UPDATE OF station, slot, item",
       row + "listing_playlist_changed()"},
      {"listing_items_truncated", "items", "AFTER TRUNCATE", truncated},
      {"listing_attributes_truncated", "item_attributes", "AFTER TRUNCATE", truncated},
      {"listing_folders_truncated", "item_folders", "AFTER TRUNCATE", truncated},
      {"listing_playlist_truncated", "playlist", "AFTER TRUNCATE", truncated},
  };
}

std::string ServerFormatComment() { return "Tarvok folder listing data, format " + std::to_string(kListingFormat); }

// Tables, triggers and format all there: the triggers have kept the data since it was made.
bool ServerListingExists(TSQLDBBackend& iBackend) {
  const std::vector<TServerTrigger> triggers = ServerListingTriggers();
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT 1 WHERE to_regclass('listing_uses') IS NOT NULL AND to_regclass('listing_stations') IS NOT NULL AND "
      "obj_description(to_regclass('listing_items'), 'pg_class') = :format AND (SELECT COUNT(*) FROM pg_trigger "
      "WHERE tgname LIKE 'listing\\_%' AND tgenabled <> 'D' AND tgrelid IN (to_regclass('items'), "
      "to_regclass('item_attributes'), to_regclass('item_folders'), to_regclass('playlist'))) = :triggers");
  select->SetStringByName("format", ServerFormatComment());
  select->SetIntByName("triggers", static_cast<int32_t>(triggers.size()));
  return select->ExecuteQueryPrepared()->First();
}

bool ServerListingReadable(TSQLDBBackend& iBackend) {
  return ListingQueryHasRow(iBackend,
                            "SELECT 1 WHERE has_table_privilege('listing_items', 'SELECT') AND "
                            "has_table_privilege('listing_uses', 'SELECT')");
}

void BuildServerListing(TSQLDBBackend& iBackend) {
  // Writers wait until the data is made with its triggers, and two of our connections that start
  // together make it once.
  RunListingSQL(iBackend, "LOCK TABLE items, item_attributes, item_folders, playlist IN SHARE ROW EXCLUSIVE MODE");
  if (ServerListingExists(iBackend)) return;
  for (const char* table : {"listing_items", "listing_uses", "listing_stations"})
    RunListingSQL(iBackend, std::string("DROP TABLE IF EXISTS ") + table);
  for (const std::string& sql : ListingTables(true)) RunListingSQL(iBackend, sql);
  for (const std::string& sql : ServerListingFunctions()) RunListingSQL(iBackend, sql);
  for (const TServerTrigger& trigger : ServerListingTriggers()) {
    RunListingSQL(iBackend, std::string("DROP TRIGGER IF EXISTS ") + trigger.Name + " ON " + trigger.Table);
    RunListingSQL(iBackend, std::string("CREATE TRIGGER ") + trigger.Name + " " + trigger.Event + " ON " +
                                trigger.Table + trigger.Function);
  }
  for (const std::string& sql : ListingFill("listing_attributes(i.idx)", true)) RunListingSQL(iBackend, sql);
  // Whoever may read the items may read their listing data.
  RunListingSQL(iBackend,
                "DO $$ DECLARE reader record; BEGIN FOR reader IN SELECT DISTINCT a.grantee FROM pg_class c, "
                "aclexplode(c.relacl) a WHERE c.oid = to_regclass('items') AND a.privilege_type = 'SELECT' LOOP "
                "EXECUTE format('GRANT SELECT ON listing_items, listing_uses, listing_stations TO %s', CASE WHEN "
                "reader.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(reader.grantee)) END); END LOOP; "
                "END $$");
  RunListingSQL(iBackend, "COMMENT ON TABLE listing_items IS '" + ServerFormatComment() + "'");
}

}  // namespace

bool TListingFields::Next(std::string_view& oField) {
  if (fMalformed || fPos >= fText.size()) return false;
  size_t length = 0, digits = 0;
  while (fPos < fText.size() && fText[fPos] >= '0' && fText[fPos] <= '9' && digits < 10) {
    length = length * 10 + static_cast<size_t>(fText[fPos++] - '0');
    ++digits;
  }
  if (digits == 0 || fPos >= fText.size() || fText[fPos] != ':' || fText.size() - fPos - 1 < length) {
    fMalformed = true;
    return false;
  }
  oField = fText.substr(fPos + 1, length);
  fPos += 1 + length;
  return true;
}

TListingIndex PrepareSQLiteListingIndex(TSQLDBBackend& iBackend) {
  const bool existed = ListingQueryHasRow(iBackend, "SELECT 1 FROM sqlite_master WHERE name='listing_state'");
  try {
    bool rebuilt = false;
    iBackend.InTransaction([&] {
      // Data of another format, or whose state went missing, is made anew in this format.
      if (existed && !ListingQueryHasRow(iBackend, "SELECT 1 FROM listing_state WHERE format=" +
                                                       std::to_string(kListingFormat))) {
        for (const char* table : {"listing_items", "listing_uses", "listing_stations", "listing_state"})
          RunListingSQL(iBackend, std::string("DROP TABLE IF EXISTS ") + table);
      }
      for (const std::string& sql : ListingTables(false)) RunListingSQL(iBackend, sql);
      RunListingSQL(iBackend, "CREATE TABLE IF NOT EXISTS listing_state (format INT, " + FingerprintList(false) + ")");
      // The fingerprint's latest update.
      RunListingSQL(iBackend, "CREATE INDEX IF NOT EXISTS items_updated ON items (updated)");
      // Counting the library is skipped when this process found the data current and nothing
      // committed to the file since.
      const TLiteFileMark mark = ReadLiteFileMark(iBackend);
      if (!IsLiteDataCurrent(mark, "listing")) {
        if (ListingQueryHasRow(iBackend, SQLiteFingerprintMatches())) {
          RememberLiteDataCurrent(mark, "listing");
        } else {
          RebuildSQLiteListing(iBackend);
          rebuilt = true;
        }
      }
      for (const std::string& sql : SQLiteListingTriggers()) RunListingSQL(iBackend, sql);
    });
    if (!existed)
      LogListingIndex(iBackend, lcInfo, "The folder listing data of the music database was built");
    else if (rebuilt)
      LogListingIndex(iBackend, lcInfo, "The folder listing data of the music database was rebuilt after outside changes");
    return TListingIndex::Current;
  } catch (const std::exception& e) {
    LogListingIndex(iBackend, lcWarning,
                    std::string("The music database's folder listing data is not available, folder listings read "
                                "every item on its own: ") + e.what());
    return TListingIndex::None;
  }
}

TListingIndex PreparePostgreSQLListingIndex(TSQLDBBackend& iBackend) {
  try {
    if (!ServerListingExists(iBackend)) {
      iBackend.InTransaction([&] { BuildServerListing(iBackend); });
      LogListingIndex(iBackend, lcInfo, "The folder listing data of the music database was built");
    }
    if (!ServerListingReadable(iBackend)) throw Exception("this login may not read listing_items and listing_uses");
    return TListingIndex::Current;
  } catch (const std::exception& e) {
    LogListingIndex(iBackend, lcWarning,
                    std::string("The music database's folder listing data is not available, folder listings read "
                                "every item on its own: ") + e.what());
    return TListingIndex::None;
  }
}

}  // namespace tarvok
