// The creation of a new music database from the stored scripts, on SQLite and on PostgreSQL, read
// back by sqlite3 and psql; the MS SQL script, which no server here can run, is checked as text; and
// the reading of the schema version.
#include "musicdb/schema_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "musicdb/db_functions.h"
#include "platform/exceptions.h"
#include "services/path_functions.h"
#include "support/pg_server.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

// One column of schema 22: its table, name, declared type in each dialect (the auto-numbered keys by
// their type alone), whether SQLite declares it NOT NULL, and its key: 'P' primary key, 'S' primary
// key on SQLite and a unique key elsewhere (a folder setting without a station must fit), ' ' none.
struct TSchemaColumn {
  // The five texts point to string literals, so a row can be copied freely.
  const char* Table;
  const char* Column;
  const char* Lite;
  const char* PG;
  const char* MSSQL;
  // Holds for SQLite as declared; the column test works out the value for PostgreSQL from it and
  // the key.
  bool NotNull;
  char Key;
};

// The order is part of the data: tables in the order of their creation, the columns of a table
// together and in the order of their declaration. The tests compare whole listings line by line,
// and the table list is taken from the places where the table name changes, so a row outside its
// group would make its table appear twice.
const std::vector<TSchemaColumn>& Schema22() {
  static const std::vector<TSchemaColumn> columns = {
      {"config", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, 'P'},
      {"config", "value", "VARCHAR", "VARCHAR", "NVARCHAR(MAX)", false, ' '},
      {"stations", "idx", "INTEGER", "SERIAL", "INT", false, 'P'},
      {"stations", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", true, ' '},
      {"station_config", "station", "INT", "INT", "INT", true, 'P'},
      {"station_config", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", true, 'P'},
      {"station_config", "value", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"folders", "idx", "INTEGER", "SERIAL", "INT", false, 'P'},
      {"folders", "parent", "INT", "INT", "INT", false, ' '},
      {"folders", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"folders", "description", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"folder_config", "folder", "INT", "INT", "INT", true, 'S'},
      {"folder_config", "station", "INT", "INT", "INT", false, 'S'},
      {"folder_config", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", true, 'S'},
      {"folder_config", "value", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"storages", "idx", "INTEGER", "SERIAL", "INT", false, 'P'},
      {"storages", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"storages", "description", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"storages", "defaultLocation", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"storages", "importfolder", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"items", "idx", "INTEGER", "SERIAL", "INT", false, 'P'},
      {"items", "externalid", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"items", "title", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"items", "artist", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"items", "type", "VARCHAR", "VARCHAR", "NVARCHAR(32)", false, ' '},
      {"items", "duration", "REAL", "REAL", "REAL", false, ' '},
      {"items", "totalduration", "REAL", "REAL", "REAL", false, ' '},
      {"items", "fadeduration", "REAL", "REAL", "REAL", false, ' '},
      {"items", "amplification", "REAL", "REAL", "REAL", false, ' '},
      {"items", "pitch", "REAL", "REAL", "REAL", false, ' '},
      {"items", "tempo", "REAL", "REAL", "REAL", false, ' '},
      {"items", "comment", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"items", "endtype", "VARCHAR", "VARCHAR", "NVARCHAR(32)", false, ' '},
      {"items", "color", "VARCHAR", "VARCHAR", "CHAR(7)", false, ' '},
      {"items", "storage", "INT", "INT", "INT", false, ' '},
      {"items", "filename", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"items", "xmltype", "VARCHAR", "VARCHAR", "NVARCHAR(32)", false, ' '},
      {"items", "xmldata", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"items", "created", "TIMESTAMP", "TIMESTAMP", "DATETIME", false, ' '},
      {"items", "updated", "TIMESTAMP", "TIMESTAMP", "DATETIME", false, ' '},
      {"item_folders", "item", "INT", "INT", "INT", true, 'P'},
      {"item_folders", "folder", "INT", "INT", "INT", true, 'P'},
      {"item_attributes", "item", "INT", "INT", "INT", true, ' '},
      {"item_attributes", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", true, ' '},
      {"item_attributes", "value", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"item_cuemarkers", "item", "INT", "INT", "INT", true, 'P'},
      {"item_cuemarkers", "type", "VARCHAR", "VARCHAR", "NVARCHAR(32)", true, 'P'},
      {"item_cuemarkers", "value", "REAL", "REAL", "REAL", true, ' '},
      {"item_cuedata", "item", "INT", "INT", "INT", true, ' '},
      {"item_cuedata", "class", "VARCHAR", "VARCHAR", "NVARCHAR(255)", true, ' '},
      {"item_cuedata", "xmldata", "TEXT", "TEXT", "NVARCHAR(MAX)", true, ' '},
      {"item_containercontent", "item", "INT", "INT", "INT", true, 'P'},
      {"item_containercontent", "pos", "INT", "INT", "INT", true, 'P'},
      {"item_containercontent", "subitem", "INT", "INT", "INT", false, ' '},
      {"item_containercontent", "xmldata", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"item_icons", "item", "INT", "INT", "INT", false, 'P'},
      {"item_icons", "filename", "VARCHAR", "VARCHAR", "NVARCHAR(448)", false, ' '},
      {"item_icons", "data", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"item_restrictions", "item", "INT", "INT", "INT", true, 'P'},
      {"item_restrictions", "station", "INT", "INT", "INT", true, 'P'},
      {"item_restrictions", "hours", "CHAR(168)", "CHAR(168)", "CHAR(168)", false, ' '},
      {"item_restrictions", "not_before", "DATETIME", "TIMESTAMP", "DATETIME", false, ' '},
      {"item_restrictions", "not_after", "DATETIME", "TIMESTAMP", "DATETIME", false, ' '},
      {"item_campaigns", "item", "INT", "INT", "INT", true, 'P'},
      {"item_campaigns", "campaign", "INT", "INT", "INT", true, 'P'},
      {"item_campaigns", "description", "VARCHAR", "VARCHAR", "VARCHAR(4000)", false, ' '},
      {"item_campaigns", "pos", "VARCHAR(32)", "VARCHAR(32)", "VARCHAR(32)", false, ' '},
      {"item_campaigns", "priority", "INT", "INT", "INT", true, ' '},
      {"item_campaigns", "reminder", "INT", "INT", "INT", false, ' '},
      {"item_campaigns", "not_before", "DATETIME", "TIMESTAMP", "DATETIME", false, ' '},
      {"item_campaigns", "not_after", "DATETIME", "TIMESTAMP", "DATETIME", false, ' '},
      {"item_campaigns", "enabled", "INT", "INT", "INT", true, ' '},
      {"item_campaign_stations", "item", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_stations", "campaign", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_stations", "station", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_regions", "item", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_regions", "campaign", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_regions", "region", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_entries", "item", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_entries", "campaign", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_entries", "weekday", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_entries", "hour", "INT", "INT", "INT", true, 'P'},
      {"item_campaign_entries", "block", "INT", "INT", "INT", true, 'P'},
      {"artistgroups", "idx", "INT", "INT", "INT", true, ' '},
      {"artistgroups", "artist", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", true, ' '},
      {"playlist", "station", "INT", "INT", "INT", true, 'P'},
      {"playlist", "subplaylist", "INT", "INT", "INT", true, 'P'},
      {"playlist", "slot", "DATETIME", "TIMESTAMP", "DATETIME", false, 'P'},
      {"playlist", "pos", "INT", "INT", "INT", false, 'P'},
      {"playlist", "starttime", "DATETIME", "TIMESTAMP", "DATETIME", false, ' '},
      {"playlist", "item", "INT", "INT", "INT", false, ' '},
      {"playlist", "duration", "REAL", "REAL", "REAL", false, ' '},
      {"playlist", "xmltype", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"playlist", "xmldata", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"playlist", "timing", "VARCHAR", "VARCHAR", "NVARCHAR(32)", false, ' '},
      {"playlist", "fixtime", "TIME", "TIME", "DATETIME", false, ' '},
      {"playlist", "metadata", "VARCHAR", "VARCHAR", "NVARCHAR(MAX)", false, ' '},
      {"playlist_attributes", "station", "INT", "INT", "INT", true, 'P'},
      {"playlist_attributes", "slot", "TIMESTAMP", "TIMESTAMP", "DATETIME", true, 'P'},
      {"playlist_attributes", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", true, 'P'},
      {"playlist_attributes", "value", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"subplaylists", "idx", "INT", "INT", "INT", false, 'P'},
      {"subplaylists", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"subplaylists", "groupname", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"subplaylists", "target_duration", "INT", "INT", "INT", true, ' '},
      {"templates", "idx", "INTEGER", "SERIAL", "INT", false, 'P'},
      {"templates", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"templates", "description", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"templates", "xmldata", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"musictemplates", "idx", "INTEGER", "SERIAL", "INT", false, 'P'},
      {"musictemplates", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"musictemplates", "description", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"musictemplates", "xmldata", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"transitiontemplates", "idx", "INTEGER", "SERIAL", "INT", false, 'P'},
      {"transitiontemplates", "name", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"transitiontemplates", "description", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
      {"transitiontemplates", "xmldata", "TEXT", "TEXT", "NVARCHAR(MAX)", false, ' '},
      {"template_assignment", "station", "INT", "INT", "INT", true, 'P'},
      {"template_assignment", "subplaylist", "INT", "INT", "INT", true, 'P'},
      {"template_assignment", "weekday", "INT", "INT", "INT", true, 'P'},
      {"template_assignment", "hour", "INT", "INT", "INT", true, 'P'},
      {"template_assignment", "template", "INT", "INT", "INT", true, ' '},
      {"musictemplate_assignment", "station", "INT", "INT", "INT", true, 'P'},
      {"musictemplate_assignment", "subplaylist", "INT", "INT", "INT", true, 'P'},
      {"musictemplate_assignment", "weekday", "INT", "INT", "INT", true, 'P'},
      {"musictemplate_assignment", "hour", "INT", "INT", "INT", true, 'P'},
      {"musictemplate_assignment", "template", "INT", "INT", "INT", true, ' '},
      {"transitiontemplate_assignment", "station", "INT", "INT", "INT", true, 'P'},
      {"transitiontemplate_assignment", "subplaylist", "INT", "INT", "INT", true, 'P'},
      {"transitiontemplate_assignment", "weekday", "INT", "INT", "INT", true, 'P'},
      {"transitiontemplate_assignment", "hour", "INT", "INT", "INT", true, 'P'},
      {"transitiontemplate_assignment", "template", "INT", "INT", "INT", true, ' '},
      {"playlistlog", "starttime", "TIMESTAMP", "TIMESTAMP", "DATETIME", true, ' '},
      {"playlistlog", "station", "INT", "INT", "INT", false, ' '},
      {"playlistlog", "studio", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"playlistlog", "item", "INT", "INT", "INT", true, ' '},
      {"playlistlog", "uniqueid", "VARCHAR", "VARCHAR", "NVARCHAR(255)", false, ' '},
      {"playlistlog", "duration", "FLOAT", "FLOAT", "FLOAT", false, ' '},
      {"playlistlog", "info", "VARCHAR", "VARCHAR", "NVARCHAR(4000)", false, ' '},
  };
  return columns;
}

// The indices as "name|table|columns", in creation order.
const char* const kIndices[] = {
    "items_externalid|items|externalid",
    "items_artist|items|artist",
    "items_title|items|title",
    "items_type|items|type",
    "items_xmltype|items|xmltype",
    "items_storagefilename|items|storage,filename",
    "item_folders_folder|item_folders|folder",
    "item_attributes_itemname|item_attributes|item,name",
    "item_attributes_namevalue|item_attributes|name,value",
    "item_containercontent_subitem|item_containercontent|subitem",
    "artistgroups_idx|artistgroups|idx",
    "playlist_stationitemslot|playlist|station,item,slot",
    "playlistlog_station|playlistlog|station",
    "playlistlog_item|playlistlog|item",
    "item_restrictions_not_before|item_restrictions|not_before",
    "item_restrictions_not_after|item_restrictions|not_after",
    "item_campaigns_not_before|item_campaigns|not_before",
    "item_campaigns_not_after|item_campaigns|not_after",
};

// Joins with line breaks between the lines and none at the end, the form in which Peer returns its
// rows. An empty text counts as nothing written yet, so leading empty lines would vanish: {"",
// "a"} gives "a".
std::string Lines(const std::vector<std::string>& iLines) {
  std::string text;
  for (const std::string& line : iLines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// The type name that information_schema gives for a declared PostgreSQL type.
std::string PGTypeName(const std::string& iDeclared) {
  // SERIAL maps to integer because PostgreSQL stores such a column as an integer with a sequence
  // for its default.
  static const std::vector<std::pair<std::string, std::string>> kNames = {
      {"VARCHAR", "character varying"}, {"TEXT", "text"},  {"INT", "integer"},
      {"SERIAL", "integer"},            {"REAL", "real"},  {"FLOAT", "double precision"},
      {"TIMESTAMP", "timestamp without time zone"},        {"TIME", "time without time zone"},
      {"CHAR", "character"}};
  // A length in parentheses is cut off for the lookup and put back after the found name: CHAR(168)
  // is looked up as CHAR and gives "character(168)". Without a parenthesis, find gives npos and
  // substr takes the whole text.
  const std::size_t open = iDeclared.find('(');
  const std::string base = iDeclared.substr(0, open);
  for (const auto& [declared, name] : kNames)
    if (declared == base) return open == std::string::npos ? name : name + iDeclared.substr(open);
  // No type name in the catalog begins with a question mark, so a type not in the table fails the
  // comparison and shows itself in the output.
  return "? " + iDeclared;
}

// A database of one dialect that a test sets up, and the other client that reads it back.
enum class TSetupDialect { SQLite, PostgreSQL };

// The result becomes part of the test's name, for which googletest accepts letters, digits and
// underscores.
std::string SetupDialectName(const ::testing::TestParamInfo<TSetupDialect>& iInfo) {
  return iInfo.param == TSetupDialect::SQLite ? "SQLite" : "PostgreSQL";
}

// A test takes a name from NewEmpty, fills the database with Setup, the code under test, and reads
// it back with Peer, which uses sqlite3 or psql. This way a mistake in the program's own reading
// cannot hide one in its writing.
class SchemaSetupTest : public ::testing::TestWithParam<TSetupDialect> {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X in place, so this has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/tarvok-setup-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    fFolder = folder;
    if (!SQLite()) {
      // Only the PostgreSQL runs need the server; the SQLite runs go on without one.
      ASSERT_TRUE(test::TPostgresServer::Shared().Running()) << test::TPostgresServer::Shared().Error();
    }
  }
  // googletest calls this even after a fatal failure in SetUp, so it must cope with an empty
  // folder name and an empty list of databases.
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail a test that passed.
    std::filesystem::remove_all(fFolder, ec);
    for (const std::string& name : fDatabases)
      test::TPostgresServer::Shared().Psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  }

  bool SQLite() const { return GetParam() == TSetupDialect::SQLite; }
  // The key under which DBDialects lists the dialect and which PerformInitialSetup expects.
  std::string DialectKey() const { return SQLite() ? "lite" : "pro_pg"; }

  // A new, empty database: a file name on SQLite, a database name on PostgreSQL.
  std::string NewEmpty() {
    // Different for each call within a test. On SQLite only fFiles grows, giving setup_0, setup_1,
    // setup_2; on PostgreSQL the list of databases grows along with it, giving setup_0, setup_2,
    // setup_4.
    const std::string name = "setup_" + std::to_string(fDatabases.size() + fFiles++);
    // Only the name is made up here; there is no file yet.
    if (SQLite()) return fFolder + "/" + name + ".qzdb";
    test::TPostgresServer& pg = test::TPostgresServer::Shared();
    // The numbering starts again with each test, so a database of the same name may be left over
    // from a run that was broken off. FORCE ends sessions that are still connected, which would
    // otherwise block the drop.
    pg.Psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    test::TProgramResult created = pg.Psql("CREATE DATABASE " + name);
    // An EXPECT, since the ASSERT macros return without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_EQ(created.exitCode, 0) << created.err;
    // Noted so that TearDown can drop it; SQLite files go with the folder instead.
    fDatabases.push_back(name);
    return name;
  }
  // Makes a new connection at each call, so a check after the setup does not depend on the state
  // of the connection that ran it.
  TRef<ISQLConnection> Connect(const std::string& iDatabase) {
    return CreateSQLConnection(SQLite() ? "DriverID=SQLite;Database=" + iDatabase
                                        : test::TPostgresServer::Shared().ConnectionString(iDatabase));
  }
  // Returns the ID of the new database. An exception of the setup passes through to the test.
  std::string Setup(const std::string& iDatabase) { return PerformInitialSetup(Connect(iDatabase), DialectKey()); }

  // The rows as the other client prints them: one line per row, "|" between columns.
  std::string Peer(const std::string& iDatabase, const std::string& iSQL) {
    // psql needs the database as an argument of its own, while for sqlite3 the file is part of the
    // command line.
    test::TProgramResult r = SQLite() ? test::RunProgram({"sqlite3", iDatabase, iSQL})
                                      : test::TPostgresServer::Shared().Psql(iSQL, iDatabase);
    // Asked before the exit code, so that a client that could not be run is reported as such.
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    // The line breaks at the end go, so the text compares directly with that of Lines; a query
    // without rows gives "".
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Lists the tables in the order of their creation, by rowid or oid. Views are not included,
  // which the failure test relies on. SQLite makes sqlite_sequence by itself for AUTOINCREMENT
  // keys, so it is no table of the schema.
  std::string Tables(const std::string& iDatabase) {
    return Peer(iDatabase, SQLite() ? "SELECT name FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence' "
                                      "ORDER BY rowid"
                                    : "SELECT relname FROM pg_class WHERE relkind='r' AND "
                                      "relnamespace='public'::regnamespace ORDER BY oid");
  }

  std::string fFolder;
  std::vector<std::string> fDatabases;
  // Counts the calls of NewEmpty in either dialect and feeds the numbering of the names.
  int fFiles = 0;
};

INSTANTIATE_TEST_SUITE_P(Dialects, SchemaSetupTest, ::testing::Values(TSetupDialect::SQLite, TSetupDialect::PostgreSQL),
                         SetupDialectName);

// Compares the whole content of a fresh database: tables, indices, the first station, the config
// rows and, on PostgreSQL, the sequences. The lists are compared in order, so something extra
// fails just as something absent does.
TEST_P(SchemaSetupTest, ANewDatabaseHoldsTheTablesIndicesAndFirstRows) {
  const std::string db = NewEmpty();
  const std::string id = Setup(db);
  // The ID is 32 hex digits in capitals.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;

  // Takes a table's name when it differs from the last one taken, which turns the column list into
  // the table list.
  std::vector<std::string> tables;
  for (const TSchemaColumn& column : Schema22())
    if (tables.empty() || tables.back() != column.Table) tables.push_back(column.Table);
  // Checks the expectation itself: a misplaced or forgotten group in Schema22 is noticed before it
  // is compared with the database.
  ASSERT_EQ(tables.size(), 29u);
  EXPECT_EQ(Tables(db), Lines(tables));

  std::vector<std::string> indices(std::begin(kIndices), std::end(kIndices));
  // Only indices made by the script count. On SQLite the automatic ones of a key have no SQL text;
  // on PostgreSQL they are marked as primary or unique. The columns are joined in their order
  // within the index, as storage,filename serves other lookups than filename,storage would.
  EXPECT_EQ(Peer(db, SQLite() ? "SELECT m.name || '|' || m.tbl_name || '|' || (SELECT group_concat(name, ',') FROM "
                                "(SELECT name FROM pragma_index_info(m.name) ORDER BY seqno)) "
                                "FROM sqlite_master m WHERE m.type='index' AND m.sql IS NOT NULL ORDER BY m.rowid"
                              : "SELECT c.relname || '|' || t.relname || '|' || (SELECT string_agg(a.attname, ',' "
                                "ORDER BY k.n) FROM unnest(i.indkey::int2[]) WITH ORDINALITY k(attnum, n) JOIN "
                                "pg_attribute a ON a.attrelid=i.indrelid AND a.attnum=k.attnum) FROM pg_index i "
                                "JOIN pg_class c ON c.oid=i.indexrelid JOIN pg_class t ON t.oid=i.indrelid WHERE "
                                "NOT i.indisprimary AND NOT i.indisunique AND c.relnamespace='public'::regnamespace "
                                "ORDER BY c.oid"),
            Lines(indices));

  EXPECT_EQ(Peer(db, "SELECT idx, name FROM stations"), "1|Default");
  // The stored dbid must be the very ID that the setup returned.
  EXPECT_EQ(Peer(db, "SELECT name, value FROM config ORDER BY name"), "dbid|" + id + "\nschemaversion|22");
  // The other client has just shown the value 22; this reads it once more through the program's
  // own function and a new connection.
  EXPECT_EQ(GetSchemaVersion(Connect(db)), 22);

  if (SQLite()) {
    EXPECT_EQ(Peer(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Peer(db, "PRAGMA encoding"), "UTF-8");
  } else {
    // Each auto-numbered key owns its sequence, which the role scripts grant with the table.
    EXPECT_EQ(Peer(db, "SELECT sequence_name FROM information_schema.sequences ORDER BY sequence_name"),
              "folders_idx_seq\nitems_idx_seq\nmusictemplates_idx_seq\nstations_idx_seq\nstorages_idx_seq\n"
              "templates_idx_seq\ntransitiontemplates_idx_seq");
  }

  // A second database gets an ID of its own.
  EXPECT_NE(Setup(NewEmpty()), id);
}

// Builds one line per column, table|column|type|not null|primary, and compares it with what the
// catalog of the dialect says. For config.name this is "config|name|VARCHAR|0|1" on SQLite and
// "config|name|character varying|1|1" on PostgreSQL.
TEST_P(SchemaSetupTest, EveryColumnHasTheDeclaredTypeNullabilityAndKey) {
  const std::string db = NewEmpty();
  Setup(db);
  std::vector<std::string> expected;
  for (const TSchemaColumn& c : Schema22()) {
    // An 'S' column counts as primary on SQLite only: folder_config.station ends in "INT|0|1"
    // there and in "integer|0|0" on PostgreSQL, where the unique key leaves it nullable.
    const bool primary = c.Key == 'P' || (SQLite() && c.Key == 'S');
    // PostgreSQL makes every column of a primary key NOT NULL.
    const bool notNull = c.NotNull || (!SQLite() && primary);
    // PostgreSQL folds the unquoted names to lower case.
    std::string name = c.Column;
    // This turns defaultLocation into defaultlocation. The parameter is an unsigned char because
    // tolower is undefined for negative values other than EOF.
    if (!SQLite()) std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    expected.push_back(std::string(c.Table) + "|" + name + "|" + (SQLite() ? c.Lite : PGTypeName(c.PG)) + "|" +
                       (notNull ? "1" : "0") + "|" + (primary ? "1" : "0"));
  }
  // SQLite gives the position of a column within the primary key, 1, 2 and so on, and 0 outside
  // it, so "pk > 0" reduces it to a flag. The PostgreSQL query appends the length where there is
  // one, as in character(168), and sorts by the oid of the table, since information_schema itself
  // does not keep the order of creation.
  EXPECT_EQ(Peer(db, SQLite() ? "SELECT m.name, p.name, p.type, p.\"notnull\", p.pk > 0 FROM sqlite_master m, "
                                "pragma_table_info(m.name) p WHERE m.type='table' AND m.name<>'sqlite_sequence' "
                                "ORDER BY m.rowid, p.cid"
                              : "SELECT c.table_name, c.column_name, c.data_type || coalesce('(' || "
                                "c.character_maximum_length || ')', ''), CASE WHEN c.is_nullable='NO' THEN 1 ELSE 0 "
                                "END, CASE WHEN EXISTS (SELECT 1 FROM information_schema.table_constraints t JOIN "
                                "information_schema.key_column_usage k USING (constraint_schema, constraint_name) "
                                "WHERE t.constraint_type='PRIMARY KEY' AND k.table_name=c.table_name AND "
                                "k.column_name=c.column_name) THEN 1 ELSE 0 END FROM information_schema.columns c "
                                "WHERE c.table_schema='public' ORDER BY c.table_name::text::regclass::oid, "
                                "c.ordinal_position"),
            Lines(expected));
}

// Runs the setup twice on the same database. The second run must stop at its first statement and
// leave the ID, the version and the single station as they were.
TEST_P(SchemaSetupTest, ASecondSetupFailsAndChangesNothing) {
  const std::string db = NewEmpty();
  const std::string id = Setup(db);
  std::string error;
  try {
    Setup(db);
  } catch (const Exception& e) {
    error = e.what();
  }
  // The database's own message differs between the dialects, so only the table name is required in
  // it. The quoted query shows that the creation of config was what failed.
  EXPECT_TRUE(std::regex_match(error, std::regex(R"re(SQL Error: ".*config.*"\. Query: "CREATE TABLE config \( +name VARCHAR, .*\)")re")))
      << error;
  // A second run that got through to the first rows would have left another ID here.
  EXPECT_EQ(Peer(db, "SELECT name, value FROM config ORDER BY name"), "dbid|" + id + "\nschemaversion|22");
  // Still the one station of the first run.
  EXPECT_EQ(Peer(db, "SELECT COUNT(*) FROM stations"), "1");
}

// The stored first rows in place of another script for as long as the object lives.
class TInitDataOverride {
 public:
  // With nullptr the object does nothing, neither here nor in the destructor, so the caller needs
  // no branch for the cases that use the stored script. A given script must outlive the object;
  // the test passes string literals.
  explicit TInitDataOverride(const char* iScript) : fActive(iScript != nullptr) {
    // A copy of the stored text that outlives every test, as the registration keeps a view of it.
    static const std::string stored = LoadResourceBytes("SQL_INITDATA", kSQLScriptResourceType);
    fStored = &stored;
    // Follows the initialisation of the static copy above; the other way round, the copy would
    // hold the replacement and the stored rows would be lost for the rest of the program.
    if (fActive) RegisterResource("SQL_INITDATA", kSQLScriptResourceType, iScript);
  }
  // Restores the stored script also when the setup throws, so the next case and the tests after it
  // get the original rows.
  ~TInitDataOverride() {
    if (fActive) RegisterResource("SQL_INITDATA", kSQLScriptResourceType, *fStored);
  }
  // A copy would put the stored script back at its own end, while the first object still counts on
  // the replacement.
  TInitDataOverride(const TInitDataOverride&) = delete;
  TInitDataOverride& operator=(const TInitDataOverride&) = delete;

 private:
  bool fActive;
  const std::string* fStored = nullptr;
};

// Three databases prepared so that the setup meets an obstacle at a different stage: at the last
// table, at the first rows and at an index. The first two must undo what was made, the third must
// not.
TEST_P(SchemaSetupTest, AFailureLeavesNoTableButAFailingIndexIsPassedOver) {
  struct TCase {
    const char* Before;    // run on the empty database first
    const char* InitData;  // the first rows' script in place of the stored one; nullptr: the stored one
    bool Fails;
  };
  // stations.name is NOT NULL, so the NULL in the second case makes the insert itself fail after
  // the tables have been created.
  const TCase cases[] = {
      // The last table's name is taken by a view: every table made before it goes again.
      {"CREATE VIEW playlistlog AS SELECT 1 AS x", nullptr, true},
      // The first rows count as much as the tables: a database without station 1 is no database.
      {"", "INSERT INTO stations (name) VALUES (NULL)", true},
      // An index name is taken: that index alone is missing, and the rest of the setup goes on.
      {"CREATE TABLE other (x INT); CREATE INDEX items_title ON other (x)", nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Before) + (c.InitData ? c.InitData : ""));
    const std::string db = NewEmpty();
    ExecuteSQLScript(Connect(db), c.Before, false);
    std::string error;
    try {
      // Lives inside the try block, so the stored script is back before the handler and the checks
      // below run.
      TInitDataOverride initData(c.InitData);
      Setup(db);
    } catch (const Exception& e) {
      error = e.what();
    }
    // rfind with position 0 tests whether the text begins with the prefix. The result is compared
    // with Fails, so a successful case, whose error is "", gives false on both sides.
    EXPECT_EQ(error.rfind("SQL Error: \"", 0) == 0, c.Fails) << error;
    if (c.Fails) {
      // The view of the first case may still be there, but Tables does not list views, so "" means
      // that no table is left.
      EXPECT_EQ(Tables(db), "");
      continue;
    }
    EXPECT_EQ(Peer(db, "SELECT COUNT(*) FROM stations"), "1");
    EXPECT_EQ(Peer(db, "SELECT value FROM config WHERE name='schemaversion'"), "22");
    // The name still belongs to the index made beforehand on the table other; the setup neither
    // moved nor replaced it.
    EXPECT_EQ(Peer(db, SQLite() ? "SELECT tbl_name FROM sqlite_master WHERE name='items_title'"
                                : "SELECT tablename FROM pg_indexes WHERE indexname='items_title'"),
              "other");
    // 17 indices of the schema and the one on other make 18. PostgreSQL's automatic indices are
    // left out by their endings, _pkey for primary and _key for unique keys.
    EXPECT_EQ(Peer(db, SQLite() ? "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"
                                : "SELECT COUNT(*) FROM pg_indexes WHERE schemaname='public' AND indexname NOT LIKE "
                                  "'%_pkey' AND indexname NOT LIKE '%_key'"),
              "18");
  }
}

// Goes through the command-line tool instead of the library: it creates a database, prints the ID
// and then answers a request on the same database.
TEST_P(SchemaSetupTest, TheRequestToolCreatesADatabase) {
  const std::string db = NewEmpty();
  std::vector<std::string> args = {TARVOK_DBREQ, "--create"};
  std::vector<std::string> env;
  // The variables of the test process are copied, so the tool runs in the same surroundings, with
  // the password added below for PostgreSQL.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  if (SQLite()) {
    args.insert(args.end(), {"--sqlite", db});
  } else {
    args.insert(args.end(), {"--pg", "Server=127.0.0.1;Port=" + std::to_string(test::TPostgresServer::Shared().Port()) +
                                         ";Database=" + db + ";User_Name=" + test::TPostgresServer::User()});
    // The connection string above holds no password; PGPASSWORD is the variable from which
    // PostgreSQL's client library takes it.
    env.push_back("PGPASSWORD=" + test::TPostgresServer::Password());
  }
  test::TProgramResult created = test::RunProgram(args, {.env = env});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  // The output is the ID and one line break, nothing else. Peer strips the line break of its own
  // result, so it is added here.
  EXPECT_EQ(created.out, Peer(db, "SELECT value FROM config WHERE name='dbid'") + "\n");
  EXPECT_TRUE(std::regex_match(created.out, std::regex("[0-9A-F]{32}\n"))) << created.out;

  // The new database answers the tool's requests.
  args.erase(args.begin() + 1);
  args.insert(args.end(), {"GET", "/stations/"});
  test::TProgramResult stations = test::RunProgram(args, {.env = env});
  EXPECT_EQ(stations.exitCode, 0) << stations.err;
  // The quotes belong to the search: the name has to appear as a JSON string.
  EXPECT_NE(stations.out.find("\"Default\""), std::string::npos) << stations.out;
}

// Why the stored text breaks the storage rules (ASCII, CR LF line ends); "" when it keeps them.
std::string StorageFault(const std::string& iBytes) {
  // Stops at the first fault and gives its byte. Both directions are checked, LF without CR and CR
  // without LF: "a\r\nb" passes and "a\nb" is reported at byte 1. An empty text passes, and the
  // last line needs no line end.
  for (std::size_t i = 0; i < iBytes.size(); ++i) {
    // Where char is signed, bytes from 0x80 on are negative and would slip through the comparison
    // below.
    const unsigned char c = static_cast<unsigned char>(iBytes[i]);
    if (c >= 0x80) return "not ASCII at byte " + std::to_string(i);
    // i == 0 is tested first, as there is no byte before the first one to look at.
    if (c == '\n' && (i == 0 || iBytes[i - 1] != '\r')) return "a line ends without CR at byte " + std::to_string(i);
    // A CR as the last byte is lone as well; the length is tested before the next byte is read.
    if (c == '\r' && (i + 1 == iBytes.size() || iBytes[i + 1] != '\n')) return "a lone CR at byte " + std::to_string(i);
  }
  return "";
}

// The parts of a stored schema script: "table|column|type" per column, in script order, the type
// being the words before the first constraint.
std::vector<std::string> ScriptColumns(const std::string& iResource, std::string* oFault) {
  // Takes the script apart as text, in steps: remove comments, reduce white space, split into
  // statements, split each table into its definitions and match each definition as a column.
  // oFault must not be null and is written only on a fault, so the caller passes an empty string.
  const std::string bytes = LoadResourceBytes(iResource, kSQLScriptResourceType);
  // Matches comments that contain no asterisk of their own. A blank takes their place, so the
  // words on either side do not grow together.
  std::string text = std::regex_replace(bytes, std::regex(R"(/\*[^*]*\*/)"), " ");
  // Turns line ends and indentation into single blanks, which the patterns below count on;
  // besides, a dot in them does not match a line end.
  text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
  std::vector<std::string> columns;
  std::stringstream statements(text);
  std::string statement;
  // The last group is greedy and reaches to the final parenthesis, so those of types and keys stay
  // inside it.
  const std::regex table(R"(\s*CREATE TABLE (\w+) \((.*)\)\s*)");
  // The type is matched as short as possible, up to the first constraint word or the end: "idx INT
  // PRIMARY KEY IDENTITY" gives idx and INT, and "name NVARCHAR(255) NOT NULL" gives name and
  // NVARCHAR(255).
  const std::regex column(R"((\w+) (.*?)( (NOT|DEFAULT|REFERENCES|PRIMARY)\b.*)?)");
  while (std::getline(statements, statement, ';')) {
    // The white space after the last semicolon comes out as a statement of its own and is no
    // fault.
    if (statement.find_first_not_of(' ') == std::string::npos) continue;
    std::smatch m;
    if (!std::regex_match(statement, m, table)) {
      *oFault = "not a table: " + statement;
      continue;
    }
    // The definitions, split at the commas outside parentheses.
    std::vector<std::string> parts(1);
    // Counts the open parentheses. In "item INT, PRIMARY KEY (item, folder)" only the first comma
    // is at depth 0, so this gives two definitions and the key stays whole.
    int depth = 0;
    for (char c : m[2].str()) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (c == ',' && depth == 0)
        parts.emplace_back();
      else
        parts.back() += c;
    }
    for (std::string part : parts) {
      // The blank after each separating comma is still at the front of its part; untrimmed, the
      // anchored patterns below would not match.
      part = std::regex_replace(part, std::regex(R"(^ +| +$)"), "");
      std::smatch d;
      // Keys declared for the whole table start with one of these words and would otherwise be
      // read as a column called PRIMARY, FOREIGN or UNIQUE. Another part that does not look like a
      // column is passed over too, and then shows up as a line absent from the comparison with
      // Schema22.
      if (std::regex_search(part, std::regex("^(PRIMARY|FOREIGN|UNIQUE) ")) || !std::regex_match(part, d, column))
        continue;
      // One line per column, for example "items|title|NVARCHAR(255)".
      columns.push_back(m[1].str() + "|" + d[1].str() + "|" + d[2].str());
    }
  }
  return columns;
}

// The only check of the MS SQL script, which is not run. The other two scripts go through the same
// comparison, so a column added to one dialect alone is noticed without a database.
TEST(SchemaScripts, EachDialectDeclaresTheSameColumnsInItsOwnTypes) {
  struct TCase {
    const char* Resource;
    // A pointer to a member that selects the type column of Schema22 for the dialect, so one loop
    // serves the three scripts.
    const char* TSchemaColumn::*Type;
  };
  for (const TCase& c : {TCase{"sql_schema_lite", &TSchemaColumn::Lite}, TCase{"sql_schema_pro_pg", &TSchemaColumn::PG},
                         TCase{"sql_schema_pro_mssql", &TSchemaColumn::MSSQL}}) {
    SCOPED_TRACE(c.Resource);
    std::vector<std::string> expected;
    for (const TSchemaColumn& column : Schema22())
      expected.push_back(std::string(column.Table) + "|" + column.Column + "|" + column.*c.Type);
    std::string fault;
    // Fills fault as well, so it has to come before the check of fault.
    EXPECT_EQ(Lines(ScriptColumns(c.Resource, &fault)), Lines(expected));
    EXPECT_EQ(fault, "") << "every statement creates a table";
  }
  // The MS SQL limits that refuse a longer text.
  std::string fault;
  // The name is in capitals here and in small letters above: the test needs the resource lookup to
  // find the script under both spellings.
  const std::vector<std::string> mssql = ScriptColumns("SQL_SCHEMA_PRO_MSSQL", &fault);
  for (const char* limit : {"items|title|NVARCHAR(255)", "items|artist|NVARCHAR(4000)", "item_restrictions|hours|CHAR(168)",
                            "item_campaigns|description|VARCHAR(4000)", "item_campaigns|pos|VARCHAR(32)"})
    EXPECT_NE(std::find(mssql.begin(), mssql.end(), limit), mssql.end()) << limit;
  // The auto-numbered keys of MS SQL.
  const std::string bytes = LoadResourceBytes("sql_schema_pro_mssql", kSQLScriptResourceType);
  // Searched in the raw bytes, so the script has to keep the words on one line with single blanks.
  const std::regex identity("idx INT PRIMARY KEY IDENTITY");
  // The distance between the iterators is the number of matches. Seven keys are numbered
  // automatically, the same ones that are SERIAL on PostgreSQL. The iterators refer to bytes,
  // which is why the text has a name and is not a temporary.
  EXPECT_EQ(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), identity), std::sregex_iterator()), 7);
  for (const char* script : {"sql_schema_lite", "sql_schema_pro_pg", "sql_schema_pro_mssql", "sql_indices",
                             "SQL_INITDATA"})
    EXPECT_EQ(StorageFault(LoadResourceBytes(script, kSQLScriptResourceType)), "") << script;
}

// Reads the version with GetSchemaVersion from a table with just the two columns it needs, so no
// setup has to run first.
TEST(SchemaVersion, ReadFromTheConfigTable) {
  struct TCase {
    const char* Rows;  // run on a table config (name, value) first
    int Version;
    const char* Error;
  };
  // The third case has a row, but not the one asked for; the fourth has the right row with text
  // that is no number. Both must raise an error rather than give a version.
  const TCase cases[] = {
      {"INSERT INTO config VALUES ('schemaversion', '22')", 22, ""},
      {"INSERT INTO config VALUES ('schemaversion', '17')", 17, ""},
      {"INSERT INTO config VALUES ('other', '22')", 0, "Cannot retrieve schema version."},
      {"INSERT INTO config VALUES ('schemaversion', 'abc')", 0, "'abc' is not a valid integer value"},
  };
  char folder[] = "/tmp/tarvok-version-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rows);
    const std::string file = std::string(folder) + "/v.db";
    ::unlink(file.c_str());
    // Each case begins with a new file: with the old one still there, CREATE TABLE config would
    // fail from the second case on. The connection of the case before is released at the end of
    // its round, before its file is removed.
    TRef<ISQLConnection> sql = CreateSQLConnection("DriverID=SQLite;Database=" + file);
    ExecuteSQLScript(sql, std::string("CREATE TABLE config (name VARCHAR, value VARCHAR);") + c.Rows, false);
    // Stays 0 when the call throws, as the assignment is then skipped; this is the 0 that the
    // failing cases expect.
    int version = 0;
    std::string error;
    try {
      version = GetSchemaVersion(sql);
    } catch (const Exception& e) {
      error = e.what();
    }
    EXPECT_EQ(version, c.Version);
    EXPECT_EQ(error, c.Error);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// Pins the table of dialects with its order and texts, and the lookup by key.
TEST(SchemaDialects, KeysAndRoleStatements) {
  std::vector<std::string> rows;
  // The five texts of a dialect joined by bars. Four bars with nothing between them therefore mean
  // that lite has no family key, no role statements and no permission script.
  for (const TDBDialect& d : DBDialects())
    rows.push_back(std::string(d.Key) + "|" + d.FamilyKey + "|" + d.RoleListQuery + "|" + d.RoleCreation + "|" +
                   d.PermissionResource);
  EXPECT_EQ(Lines(rows), "lite||||\n"
                         "pro_pg|pro|SELECT groname FROM pg_group|CREATE ROLE %s NOLOGIN|db_permissions_pg\n"
                         "pro_mssql|pro|SELECT name FROM sysusers WHERE issqlrole=1|CREATE ROLE %s|db_permissions_mssql");
  // Compares addresses: the lookup returns the entry in the table itself, not a copy.
  EXPECT_EQ(FindDBDialect("pro_pg"), &DBDialects()[1]);
  // The case of a key counts, and an unknown key gives nullptr instead of an exception.
  EXPECT_EQ(FindDBDialect("PRO_PG"), nullptr);
  TRef<ISQLConnection> none;
  // "pro" is the family key of both server dialects but the key of neither, so it does not say
  // which script to run. The connection is a null reference as well, and an Exception has to come
  // out of the call.
  EXPECT_THROW(PerformInitialSetup(none, "pro"), Exception);
}

}  // namespace
}  // namespace tarvok
