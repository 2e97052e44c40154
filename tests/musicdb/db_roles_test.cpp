// The user levels' database roles and their table rights: created once on a server of the test's
// own, granted on new PostgreSQL databases and read back from the server's catalogue, used by real
// logins of each level, and the MS SQL statements against a recording connection.
#include "classes/progress_indicator.h"
#include "musicdb/db_roles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/test_instance.h"
#include "db/sql_connection.h"
#include "musicdb/schema_setup.h"
#include "musicdb/server_db_connection.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "services/path_functions.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/pg_server.h"
#include "support/recording_sql_connection.h"

namespace tarvok {
namespace {

using TRolesInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// Runs the callable and gives back the message of the std::exception it threw, or "" when it
// returned normally. Callers take an empty text as success, so an exception with an empty message
// would count as one too.
template <class F>
std::string RolesRaised(F&& iCall) {
  try {
    iCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// From the least rights to the most, the order in which CreateSecurityRoles reports the roles and
// the grants are expected. The Rights strings run the other way: index 2, tarvok_dj, reads column
// 5 - 2 = 3. A change to either order must be made in both.
const char* const kRolesUpward[] = {"tarvok_readonly", "tarvok_studio",  "tarvok_dj",
                                    "tarvok_foldermanager", "tarvok_manager", "tarvok_admin"};

// Every table of the schema with the right of admin, manager, foldermanager, dj, studio and readonly
// ('A' all, 'S' select), in the order of the permission lists; item_restrictions is granted as items.
struct TTableRights {
  const char* Table;
  // One letter for each role, admin first. "AASASS" for playlist lets admin, manager and dj write,
  // while foldermanager, studio and readonly only read.
  const char* Rights;
  bool Sequence;  // an auto-numbered key: "<table>_idx_seq" has the table's rights on PostgreSQL
};
// The row order counts in the MS SQL test, which compares the statements as a sequence; the
// PostgreSQL test compares maps and ignores it. A new table of the schema needs a row here, or
// that map comparison fails.
const TTableRights kGrid[] = {
    {"config", "ASSSSS", false},
    {"subplaylists", "ASSSSS", false},
    {"folders", "AAASSS", true},
    {"item_folders", "AAASSS", false},
    {"playlist", "AASASS", false},
    {"playlist_attributes", "AASASS", false},
    {"playlistlog", "AASAAS", false},
    {"folder_config", "AASSSS", false},
    {"item_attributes", "AASSSS", false},
    {"item_cuedata", "AASSSS", false},
    {"item_cuemarkers", "AASSSS", false},
    {"item_containercontent", "AASSSS", false},
    {"item_icons", "AASSSS", false},
    {"item_campaigns", "AASSSS", false},
    {"item_campaign_stations", "AASSSS", false},
    {"item_campaign_regions", "AASSSS", false},
    {"item_campaign_entries", "AASSSS", false},
    {"items", "AASSSS", true},
    {"item_restrictions", "AASSSS", false},
    {"artistgroups", "AASSSS", false},
    {"musictemplates", "AASSSS", true},
    {"musictemplate_assignment", "AASSSS", false},
    {"transitiontemplates", "AASSSS", true},
    {"transitiontemplate_assignment", "AASSSS", false},
    {"stations", "AASSSS", true},
    {"station_config", "AASSSS", false},
    {"storages", "AASSSS", true},
    {"template_assignment", "AASSSS", false},
    {"templates", "AASSSS", true},
};

// The grid's column of a role of kRolesUpward.
char RightOf(const TTableRights& iRow, int iRoleUpward) { return iRow.Rights[5 - iRoleUpward]; }

// A failed psql call is noted as a test failure with its error text, but the output is still
// returned and the test goes on. Only line ends at the end are cut, so the rows of a longer answer
// stay separated.
std::string PeerText(const test::TProgramResult& iResult) {
  EXPECT_EQ(iResult.exitCode, 0) << iResult.err;
  std::string out = iResult.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ---- creating the roles --------------------------------------------------------------------------

// On a server of its own, which no other test has given roles yet.
TEST(DBRolesCreation, SixRolesAreCreatedOnceReadOnlyFirstAndNothingRunsTheSecondTime) {
#ifdef TARVOK_BUILD_DIR
  test::TPostgresServer pg(std::string(TARVOK_BUILD_DIR) + "/pg-template-v2");
#else
  test::TPostgresServer pg;
#endif
  // Fatal, since each later step needs the server's port and logins.
  ASSERT_TRUE(pg.Running()) << pg.Error();
  const TDBDialect& dialect = *FindDBDialect("pro_pg");
  const std::string host = "127.0.0.1:" + std::to_string(pg.Port());
  // The underscore is escaped because LIKE would otherwise take it for any character. The server's
  // own user is left out, so that it can't be counted as one of the created roles. Sorting by name
  // makes the answer independent of the creation order.
  const std::string ourRoles = "SELECT string_agg(rolname || ':' || rolcanlogin, ' ' ORDER BY rolname) FROM pg_roles "
                               "WHERE rolname LIKE 'tarvok\\_%' AND rolname <> '" + test::TPostgresServer::User() + "'";

  // A refused setup login gets no connection to act on.
  const std::string refused =
      RolesRaised([&] { TDBConnectionProPG::CreateConnection(host, "postgres", test::TPostgresServer::User(), "wrong"); });
  EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;
  // With no matching role string_agg gives NULL, which psql prints as an empty line and PeerText
  // cuts to "".
  EXPECT_EQ(PeerText(pg.Psql(ourRoles)), "");

  // Roles belong to the whole server and not to one database, so the "postgres" database serves
  // for creating them.
  TRef<ISQLConnection> setup =
      TDBConnectionProPG::CreateConnection(host, "postgres", test::TPostgresServer::User(), test::TPostgresServer::Password());
  EXPECT_EQ(CreateSecurityRoles(setup, dialect),
            "tarvok_readonly: created\ntarvok_studio: created\ntarvok_dj: created\n"
            "tarvok_foldermanager: created\ntarvok_manager: created\ntarvok_admin: created\n");
  // The "false" after each name is rolcanlogin: these are group roles that can't log in
  // themselves. Real users are made members of them, as MakeLogin does below.
  EXPECT_EQ(PeerText(pg.Psql(ourRoles)),
            "tarvok_admin:false tarvok_dj:false tarvok_foldermanager:false tarvok_manager:false "
            "tarvok_readonly:false tarvok_studio:false");

  // The recorder wraps the real connection, so the second run gets the server's true role list
  // while its statements are noted.
  TRef<test::TRecordingSQLConnection> seen = MakeRef<test::TRecordingSQLConnection>(setup);
  EXPECT_EQ(CreateSecurityRoles(seen, dialect),
            "tarvok_readonly: already exists\ntarvok_studio: already exists\ntarvok_dj: already exists\n"
            "tarvok_foldermanager: already exists\ntarvok_manager: already exists\ntarvok_admin: already exists\n");
  // The whole list is compared, so one CREATE ROLE in the second run would fail here. The lookup
  // alone has to be enough to find all six roles.
  EXPECT_EQ(seen->Statements(), std::vector<std::string>{"SELECT groname FROM pg_group"});
}

// ---- the rights on PostgreSQL --------------------------------------------------------------------

// Each table and sequence of the database with each role's right, from the server's catalogue:
// 'A' all of writing, '-' some of it, 'S' reading alone, '.' nothing.
std::map<std::string, std::string> GrantedRights(const test::TMusicDBOnServer& iDB) {
  // A privilege list with commas is true when any one of its rights is held. So 'A' is tested with
  // a separate call for each right joined by AND, and the list form after it catches a partial
  // grant as '-'. ORDER BY o puts the admin first, which gives the letters the same columns as
  // TTableRights::Rights. A line of the answer reads "playlist=AASASS".
  const std::string sql =
      "SELECT c.relname || '=' || string_agg(CASE WHEN c.relkind = 'S' THEN CASE "
      "WHEN has_sequence_privilege(r, c.oid, 'USAGE') AND has_sequence_privilege(r, c.oid, 'UPDATE') THEN 'A' "
      "WHEN has_sequence_privilege(r, c.oid, 'USAGE, UPDATE') THEN '-' "
      "WHEN has_sequence_privilege(r, c.oid, 'SELECT') THEN 'S' ELSE '.' END ELSE CASE "
      "WHEN has_table_privilege(r, c.oid, 'INSERT') AND has_table_privilege(r, c.oid, 'UPDATE') AND "
      "has_table_privilege(r, c.oid, 'DELETE') AND has_table_privilege(r, c.oid, 'TRUNCATE') THEN 'A' "
      "WHEN has_table_privilege(r, c.oid, 'INSERT, UPDATE, DELETE, TRUNCATE') THEN '-' "
      "WHEN has_table_privilege(r, c.oid, 'SELECT') THEN 'S' ELSE '.' END END, '' ORDER BY o) "
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace CROSS JOIN (VALUES "
      "(1, 'tarvok_admin'::name), (2, 'tarvok_manager'), (3, 'tarvok_foldermanager'), (4, 'tarvok_dj'), "
      "(5, 'tarvok_studio'), (6, 'tarvok_readonly')) AS roles(o, r) "
      "WHERE n.nspname = 'public' AND c.relkind IN ('r', 'S') GROUP BY c.relname";
  std::map<std::string, std::string> rights;
  std::string out = PeerText(iDB.Psql(sql));
  std::size_t start = 0;
  // Empty output leaves the map empty, which then fails the comparison with the grid instead of
  // passing unnoticed.
  while (start < out.size()) {
    // PeerText has cut the last line end, so the last find gives npos; min turns that into the end
    // of the text.
    const std::size_t end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    // Split at the first '=': the relation's name before it, the six letters after it.
    rights[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    start = end + 1;
  }
  return rights;
}

// The maps are compared as a whole, so the test fails in both directions: for a grid row without
// its grant, and for a table or sequence in the database that the grid doesn't list.
TEST(DBRolesPermissions, ANewDatabaseGrantsTheGridOnEveryTableAndSequence) {
  test::TMusicDBOnServer server("roles_grid");  // granted by SetRolePermissions
  ASSERT_TRUE(server.Ready()) << server.Error();
  std::map<std::string, std::string> expected;
  for (const TTableRights& row : kGrid) {
    expected[row.Table] = row.Rights;
    // The sequence has to carry the same letters as its table, because inserting a row with an
    // automatic key also draws from the sequence. "folders" adds the entry "folders_idx_seq" with
    // "AAASSS".
    if (row.Sequence) expected[std::string(row.Table) + "_idx_seq"] = row.Rights;
  }
  EXPECT_EQ(GrantedRights(server), expected);
}

// A database older than the list (here: with two of its tables) ends the grants at the first missing
// table with the server's error; what was granted before stays.
TEST(DBRolesPermissions, AMissingTableEndsTheGrantsWithTheServersErrorAndKeepsTheEarlierOnes) {
  test::TPostgresServer& pg = test::TPostgresServer::Shared();
  ASSERT_TRUE(pg.Running()) << pg.Error();
  const std::string name = "musicdb_roles_partial";
  // Clears what an aborted earlier run may have left on the shared server, as CREATE DATABASE
  // fails on an existing name. FORCE also ends sessions still connected to it.
  pg.Psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  ASSERT_EQ(pg.Psql("CREATE DATABASE " + name).exitCode, 0);
  // The first two tables of the grid, without the third. The grants can therefore start and must
  // stop at "folders".
  ASSERT_EQ(pg.Psql("CREATE TABLE config (name VARCHAR); CREATE TABLE subplaylists (idx INT)", name).exitCode, 0);
  TRef<ISQLConnection> setup = CreateSQLConnection(pg.ConnectionString(name));
  const TDBDialect& dialect = *FindDBDialect("pro_pg");
  // The roles may exist already from another test on the shared server; those are skipped, so the
  // call can be repeated.
  CreateSecurityRoles(setup, dialect);
  const std::string error = RolesRaised([&] { SetRolePermissions(setup, dialect); });
  EXPECT_NE(error.find("relation \"folders\" does not exist"), std::string::npos) << error;
  // Shows how far the grants came. Readonly is served first and got both tables before "folders"
  // failed; studio comes next and was not reached, so even its right on the existing config table
  // is missing.
  EXPECT_EQ(PeerText(pg.Psql("SELECT has_table_privilege('tarvok_readonly', 'config', 'SELECT'), "
                             "has_table_privilege('tarvok_readonly', 'subplaylists', 'SELECT'), "
                             "has_table_privilege('tarvok_studio', 'config', 'SELECT')",
                             name)),
            "t|t|f");
  // FORCE is needed here because the setup connection is still open on this database.
  pg.Psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

// ---- real logins of each level -------------------------------------------------------------------

class DBRolesLoginTest : public ::testing::Test {
 protected:
  // Leaves one folder holding one item, the count each login is later expected to list. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(server.Ready()) << server.Error();
    test::RegisterMusicDBItemClasses(env.Factory());
    Peer("INSERT INTO folders (name) VALUES ('Rock')");
    // Reads back the number the server gave the new row. It is kept as text because it is only
    // pasted into SQL, paths and request fields.
    folder = Peer("SELECT max(idx) FROM folders");
    Peer("INSERT INTO items (title, artist, type) VALUES ('Song', 'Band', 'File')");
    item = Peer("SELECT max(idx) FROM items");
    Peer("INSERT INTO item_folders (item, folder) VALUES (" + item + ", " + folder + ")");
  }

  // Reads and writes through psql instead of the connection under test, so a count of 0 means that
  // the row isn't there and not that the login may not see it.
  std::string Peer(const std::string& iSQL) { return PeerText(server.Psql(iSQL)); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(test::TPostgresServer::Shared().Port()); }

  // A login of the test's own, a member of one role.
  void MakeLogin(const std::string& iLogin, const std::string& iRole) {
    // Logins outlive a test's database, so one left by an earlier run is dropped before it is
    // created again. The password is "pw-" plus the login's name, a rule the test repeats when it
    // connects.
    test::TPostgresServer& pg = test::TPostgresServer::Shared();
    pg.Psql("DROP ROLE IF EXISTS " + iLogin);
    ASSERT_EQ(pg.Psql("CREATE ROLE " + iLogin + " LOGIN PASSWORD 'pw-" + iLogin + "' IN ROLE " + iRole).exitCode, 0);
  }

  test::TMusicDBOnServer server{"roles_logins"};
  TRolesInstance env;
  std::string folder, item;
};

// Each level goes through the same steps: connect, list a folder, save an hour, write a log entry,
// create a folder, then try the forbidden writes in plain SQL. Each write is checked twice, by the
// error raised and by the rows psql finds afterwards.
TEST_F(DBRolesLoginTest, EachLevelDoesWhatItsRightsAllowAndTheServerRefusesTheRest) {
  struct TCase {
    const char* Login;
    const char* Role;
    TDBUserLevel Level;
    // These follow the rows playlist, playlistlog and folders of kGrid: dj has 'A' on the first
    // two, studio on the second only, foldermanager on the third only, readonly on none. A change
    // to those rows has to be carried over here.
    bool SavesHour, WritesLog, CreatesFolder;
  };
  const TCase cases[] = {
      {"tarvok_perm_dj", "tarvok_dj", ulDJ, true, true, false},
      {"tarvok_perm_studio", "tarvok_studio", ulStudio, false, true, false},
      {"tarvok_perm_folders", "tarvok_foldermanager", ulFolderManager, false, false, true},
      {"tarvok_perm_readonly", "tarvok_readonly", ulReadOnly, false, false, false},
  };
  // Gives each login an hour of its own, 01:00 for the first, so that a row saved by one case
  // can't be counted for the next.
  int hour = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Login);
    MakeLogin(c.Login, c.Role);
    const std::string password = std::string("pw-") + c.Login;
    TRef<TDBConnectionProPG> db = MakeRef<TDBConnectionProPG>(env.Data());
    db->SetHost(Host());
    db->SetDatabase(server.Name());
    db->SetUser(c.Login);
    db->SetPassword(password);
    // Host, database and login have to be set before this call, which connects at once; the state
    // is checked straight after it.
    db->SetActiveSync();
    ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
    // The test only passes login data, so the level has to come from the role the login belongs
    // to.
    EXPECT_EQ(db->GetUserLevel(), c.Level);

    // Every level lists a folder's items, which reads their restrictions too.
    const std::string listed = RolesRaised([&] {
      // The expectation sits inside the callable: an exception while listing ends up as text in
      // "listed" and is reported there, instead of ending the loop over the levels.
      EXPECT_EQ(db->ProcessRequest("GET", "/folders/" + folder + "/items/", nullptr, nullptr, nullptr)->AsArray()->GetCount(), 1);
    });
    EXPECT_EQ(listed, "");

    ++hour;
    const TDateTime slot = EncodeDate(2026, 12, 16) + EncodeTime(hour, 0, 0, 0);
    // Has to name the same moment as slot, with the hour padded to two digits, since the row is
    // looked up by this text.
    const std::string slotText = "'2026-12-16 " + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00'";
    TRef<IPlaylist> playlist = env.instance->GetFactory()->GetModelCreators()->CreatePlaylist(env.Data());
    TRef<IDummyPlaylistItem> entry = env.instance->GetFactory()->GetModelCreators()->CreateDummyPlaylistItem(env.Data());
    // A single entry, so a saved hour shows as exactly one playlist row.
    entry->SetTitle("Hour entry");
    playlist->Add(TRef<IInterface>(entry.Get()));
    const std::string saved = RolesRaised([&] { db->SavePlaylist(slot, 0, playlist); });
    EXPECT_EQ(saved.empty(), c.SavesHour) << saved;
    // A refused save must leave nothing behind, not even part of the hour, so the count is checked
    // for refused levels as well.
    EXPECT_EQ(Peer("SELECT count(*) FROM playlist WHERE slot=" + slotText), c.SavesHour ? "1" : "0");

    TRef<IPersistentObject> start = MakeRef<TPersistentObject>();
    start->SetString("Item", item);
    start->SetString("Time", "2026-12-16T10:00:00");
    start->SetString("Station", "1");
    // The login's name ends up in the uniqueid column, by which this case's log entry is found
    // again below.
    start->SetString("PlaybackID", c.Login);
    const std::string logged = RolesRaised(
        [&] { db->ProcessRequest("POST", "/playlistlog/start", TRef<IPersistentStorage>(start.Get()), nullptr, nullptr); });
    EXPECT_EQ(logged.empty(), c.WritesLog) << logged;
    EXPECT_EQ(Peer(std::string("SELECT count(*) FROM playlistlog WHERE uniqueid='") + c.Login + "'"),
              c.WritesLog ? "1" : "0");

    const std::string folderName = std::string("Folder of ") + c.Login;
    const std::string made = RolesRaised([&] { db->CreateFolder(folderName, ""); });
    EXPECT_EQ(made.empty(), c.CreatesFolder) << made;
    EXPECT_EQ(Peer("SELECT count(*) FROM folders WHERE name='" + folderName + "'"), c.CreatesFolder ? "1" : "0");
    // Ends the database object's connection before the same login connects directly.
    db->SetActive(false);

    // The request layer's level check aside, the server itself refuses each write outside the grid.
    TRef<ISQLConnection> direct = TDBConnectionProPG::CreateConnection(Host(), server.Name(), c.Login, password);
    struct TDirect {
      bool Allowed;
      std::string SQL;
    };
    const TDirect writes[] = {
        {c.SavesHour, "INSERT INTO playlist (station, subplaylist, slot, pos) VALUES (1, 0, '2030-01-01 00:00:00', 0)"},
        {c.WritesLog, "INSERT INTO playlistlog (starttime, station, item) VALUES ('2030-01-01 00:00:00', 1, " + item + ")"},
        {c.CreatesFolder, "INSERT INTO folders (name) VALUES ('direct')"},
        {false, "UPDATE config SET value='x' WHERE name='schemaversion'"},
    };
    for (const TDirect& w : writes) {
      // Allowed writes were already made through the database object above. Skipping them here
      // also means that no folder named 'direct' may exist at the end, not even from the folder
      // manager.
      if (w.Allowed) continue;
      SCOPED_TRACE(w.SQL);
      // Preparing and executing both happen inside the callable, so it doesn't matter at which of
      // the two the server refuses.
      const std::string refused = RolesRaised([&] { direct->PrepareStatement(w.SQL)->ExecuteUpdatePrepared(); });
      EXPECT_NE(refused.find("permission denied"), std::string::npos) << refused;
    }
  }
  EXPECT_EQ(Peer("SELECT count(*) FROM folders WHERE name='direct'"), "0");
  EXPECT_EQ(Peer("SELECT value FROM config WHERE name='schemaversion'"), "22");
}

// ---- the permission list checked before anything runs ----------------------------------------------

TEST(DBRolesPermissions, ANameThatIsNoPlainIdentifierIsRefusedBeforeAnyStatement) {
  struct TCase {
    const char* Resource;
    const char* Text;
    const char* Refused;
  };
  // The valid lines come first, so that a grant made before the check would show.
  static const TCase cases[] = {
      {"test_perm_semicolon", "tarvok_readonly_SELECT=config\r\ntarvok_admin_ALL=items;DROP TABLE items\r\n", "items;DROP"},
      {"test_perm_upper", "tarvok_readonly_SELECT=config Items\r\n", "Items"},
      {"test_perm_digit", "tarvok_dj_ALL=playlist\ntarvok_dj_SELECT=1items\n", "1items"},
      {"test_perm_quote", "tarvok_studio_ALL=\"playlistlog\"\n", "\"playlistlog\""},
      {"test_perm_schema", "tarvok_manager_SELECT=public.items\n", "public.items"},
      {"test_perm_umlaut", "tarvok_manager_SELECT=it\xC3\xA4ms\n", "it\xC3\xA4ms"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Resource);
    // Each case registers its list under a name of its own, and the dialect built below points to
    // that name, so the built-in lists stay as they are.
    RegisterResource(c.Resource, kDBPermissionResourceType, c.Text);
    const TDBDialect dialect{"pro_mssql", "pro", "SELECT name FROM sysusers WHERE issqlrole=1", "CREATE ROLE %s",
                             c.Resource};
    // There is no server behind this recorder: statements are only noted.
    TRef<test::TRecordingSQLConnection> sql = MakeRef<test::TRecordingSQLConnection>();
    EXPECT_EQ(RolesRaised([&] { SetRolePermissions(sql, dialect); }),
              std::string("Invalid name in permission list: ") + c.Refused);
    // Most lists could have granted something before their bad name, so an empty record shows that
    // the check came first.
    EXPECT_EQ(sql->Statements(), std::vector<std::string>{});
  }
}

// ---- MS SQL, which cannot run here ---------------------------------------------------------------

TEST(DBRolesMSSQL, RolesAreCreatedWithoutNoLoginAndExistingOnesAreMatchedWithoutCase) {
  TRef<test::TRecordingSQLConnection> sql = MakeRef<test::TRecordingSQLConnection>();
  // The prepared answer mixes a role that isn't ours, one of ours in capitals and one spelled as
  // created. The latter two must be skipped.
  sql->Answers["SELECT name FROM sysusers WHERE issqlrole=1"] = {
      {Variant("db_owner")}, {Variant("TARVOK_DJ")}, {Variant("tarvok_admin")}};
  EXPECT_EQ(CreateSecurityRoles(sql, *FindDBDialect("pro_mssql")),
            "tarvok_readonly: created\ntarvok_studio: created\ntarvok_dj: already exists\n"
            "tarvok_foldermanager: created\ntarvok_manager: created\ntarvok_admin: already exists\n");
  // The lookup comes first, then one CREATE ROLE for each missing role, without any option behind
  // the name.
  EXPECT_EQ(sql->Statements(),
            (std::vector<std::string>{"SELECT name FROM sysusers WHERE issqlrole=1", "CREATE ROLE tarvok_readonly",
                                      "CREATE ROLE tarvok_studio", "CREATE ROLE tarvok_foldermanager",
                                      "CREATE ROLE tarvok_manager"}));
}

// Builds the expected statements from the grid: for each role from readonly up, first the tables
// with ALL, then those with SELECT. Readonly has no 'A', so the list starts with "GRANT SELECT ON
// config TO tarvok_readonly"; studio's part starts with ALL on playlistlog. The Sequence flag is
// ignored, as sequences get no grant here.
TEST(DBRolesMSSQL, TheGrantsNameTablesOnlyRoleByRoleAllBeforeSelect) {
  TRef<test::TRecordingSQLConnection> sql = MakeRef<test::TRecordingSQLConnection>();
  SetRolePermissions(sql, *FindDBDialect("pro_mssql"));
  std::vector<std::string> expected;
  for (int role = 0; role < 6; ++role)
    for (const auto& [letter, right] : {std::pair{'A', "ALL"}, std::pair{'S', "SELECT"}})
      for (const TTableRights& row : kGrid)
        if (RightOf(row, role) == letter)
          expected.push_back(std::string("GRANT ") + right + " ON " + row.Table + " TO " + kRolesUpward[role]);
  EXPECT_EQ(sql->Statements(), expected);
}

}  // namespace
}  // namespace tarvok
