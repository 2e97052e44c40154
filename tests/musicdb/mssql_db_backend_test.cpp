// The MS SQL back end against a recording SQL connection that answers as MS SQL Server would: the key
// of a new row, the temporary table of a request, the user level a login's roles give, and the
// connection strings that unixODBC and FreeTDS receive.
#include "musicdb/mssql_db_backend.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "db/sql_connection_string.h"
#include "musicdb/server_db_connection.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "playlist/playlist_test_instance.h"
#include "support/recording_sql_connection.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TMSInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TMSRows = test::TRecordedRows;

// Answers as MS SQL Server would: the schema version is 22.
class TRecordingSQLConnection : public test::TRecordingSQLConnection {
 public:
  // The answer is keyed by the text of the statement, so the query must be spelt here exactly as
  // the back end sends it.
  TRecordingSQLConnection() { Answers["SELECT value FROM config WHERE name='schemaversion'"] = {{Variant("22")}}; }
};

// Serves both as the key of the canned answer and as the statement expected in the record, so a
// changed query in the back end has to be changed here too.
const char* const kMSRoleQuery = "SELECT USER_NAME(groupuid) FROM sys.sysmembers WHERE memberuid=USER_ID()";
// The CASE turns the result into a plain 1 or 0; when a membership function gives NULL, the
// comparison is not true and the result is 0.
const char* const kMSOwnerQuery =
    "SELECT CASE WHEN IS_MEMBER('db_owner') = 1 OR IS_SRVROLEMEMBER('sysadmin') = 1 THEN 1 ELSE 0 END";

// A route that makes a temporary table and answers its name.
void MSTemporaryTableRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // The name goes out as the reply because it is made up during the request and the test has no
  // other way to learn it in advance of the record.
  ioRequest.Reply = MakeRef<TPersistentString>(iBackend.CreateTemporaryIDTable());
}

// The back end under test with one route of its own, which lets a test reach
// CreateTemporaryIDTable through an ordinary request.
class TMSProbeBackend : public TMSSQLDBBackend {
 public:
  TMSProbeBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection)
      : TMSSQLDBBackend(iInstance, iConnection, TDBBackendOptions{}, Routes()) {}
  static const TSQLRouteTable& Routes() {
    // Static, so the reference handed to the base class stays valid for as long as a back end may
    // use it.
    static const TSQLRouteTable table({{"GET", "^/probe/temp$", std::nullopt, TSQLRouteDocument::None,
                                        MSTemporaryTableRoute}});
    return table;
  }
};

class MSSQLBackendTest : public ::testing::Test {
 protected:
  TMSInstance env;
  TRef<TRecordingSQLConnection> sql = MakeRef<TRecordingSQLConnection>();
  // Each back end made in a test shares the one recorder, so its statements and answers carry over
  // from one to the next.
  TRef<TMSSQLDBBackend> Backend() { return MakeRef<TMSSQLDBBackend>(env.Data(), sql, TDBBackendOptions{}); }
};

TEST_F(MSSQLBackendTest, AnInsertIsFollowedByTheIdentityQuery) {
  sql->Answers["SELECT @@IDENTITY"] = {{Variant(int64_t(4711))}};
  TRef<TMSSQLDBBackend> backend = Backend();
  // Drops the statements recorded while the back end was made; the answers stay, as the identity
  // set above is still found below.
  sql->Clear();
  const std::string insert = "INSERT INTO stations (name) VALUES (:name)";
  // @@IDENTITY gives the last identity value of the session, so it has to be asked for on the same
  // connection, directly after the insert.
  EXPECT_EQ(backend->ExecuteInsert(backend->PrepareInsert(insert, "idx")), 4711);
  EXPECT_EQ(sql->Statements(), (std::vector<std::string>{insert, "SELECT @@IDENTITY"}));

  // SQL Server gives NULL when no identity value was produced. That must raise an error, as a
  // conversion to 0 would pass for a key.
  sql->Answers["SELECT @@IDENTITY"] = {{Variant()}};
  try {
    backend->ExecuteInsert(backend->PrepareInsert(insert, "idx"));
    ADD_FAILURE() << "a NULL identity was taken for a key";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot retrieve insert ID");
  }
}

TEST_F(MSSQLBackendTest, ATemporaryTableIsTheConnectionsOwnAndGoesWithTheRequest) {
  TRef<TMSProbeBackend> backend = MakeRef<TMSProbeBackend>(env.Data(), sql);
  sql->Clear();
  const std::string name =
      backend->ProcessRequest("GET", "/probe/temp", "1", ulReadOnly, nullptr, nullptr, nullptr, nullptr)->AsString()->GetValue();
  // The leading # makes the table local to its session on SQL Server.
  EXPECT_TRUE(TRegExprPattern("^#TEMP[0-9A-F]{16}$").Find(name)) << name;
  // Five characters of "#TEMP" and 16 hex digits make 21.
  EXPECT_EQ(name.size(), 21u);
  // The drop is on record as soon as ProcessRequest returns, so the request itself cleans up.
  EXPECT_EQ(sql->Statements(),
            (std::vector<std::string>{"CREATE TABLE " + name + " (idx INT)", "DROP TABLE IF EXISTS " + name}));
}

TEST_F(MSSQLBackendTest, TheLevelIsTheHighestRoleAndOnlyOwnersAreAdminWithoutOne) {
  struct TCase {
    const char* Name;
    std::vector<const char*> Roles;
    int Owner;
    TDBUserLevel Level;
  };
  // The read-only role with Owner 1 stays at ulReadOnly: a role of the program decides even for an
  // owner. In the db_owner case no such role is found, so the second query decides and gives
  // ulAdmin.
  const TCase cases[] = {
      {"dj and manager", {"tarvok_dj", "tarvok_manager"}, 0, ulManager},
      {"case ignored", {"Tarvok_DJ"}, 0, ulDJ},
      {"read-only role", {"tarvok_readonly"}, 1, ulReadOnly},
      {"db_owner", {"db_owner"}, 1, ulAdmin},
      {"other roles only", {"db_datareader", "public"}, 0, ulReadOnly},
      {"no role", {}, 0, ulReadOnly},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMSRows roles;
    for (const char* role : c.Roles) roles.push_back({Variant(role)});
    sql->Answers[kMSRoleQuery] = roles;
    sql->Answers[kMSOwnerQuery] = {{Variant(int32_t(c.Owner))}};
    TRef<TMSSQLDBBackend> backend = Backend();
    sql->Clear();
    EXPECT_EQ(backend->GetUserLevel(), c.Level);
    // The owner is asked about only when no role of ours is found.
    const bool asked = c.Level == ulAdmin || (c.Level == ulReadOnly && c.Roles != std::vector<const char*>{"tarvok_readonly"});
    EXPECT_EQ(sql->Statements(), asked ? (std::vector<std::string>{kMSRoleQuery, kMSOwnerQuery})
                                       : std::vector<std::string>{kMSRoleQuery});
  }
  // Looked for after the loop, so it shows that the warning came up, not which case caused it.
  EXPECT_TRUE(env.Logged(lcWarning, "none of the program's roles"));
}

// What unixODBC and FreeTDS get from the connection string.
TEST(MSSQLConnectionStrings, AUserSendsUIDAndPWDQuotedAndNoUserLogsInWithTheProgramsAccount) {
  // Runs both steps, building the program's string and parsing it again for ODBC, so a value that
  // contains a separator must survive the first to come out right in the second.
  auto odbc = [](const std::string& iUser, const std::string& iPassword) {
    return BuildODBCConnectionString(
        TConnectionParams::Parse(TDBConnectionProMSSQL::BuildConnectionString("sql1\\radio", "lib;x", iUser, iPassword)),
        "", true);
  };
  // The semicolon in "p;w}d" calls for braces, and the closing brace inside them is doubled:
  // {p;w}}d}. The database "lib;x" needs only the braces.
  EXPECT_EQ(odbc("dj", "p;w}d"), "DRIVER=FreeTDS;UID=dj;PWD={p;w}}d};DATABASE={lib;x};SERVER=sql1\\radio;");
  // An empty password is still sent, as PWD={}, because a user is given.
  EXPECT_EQ(odbc("dj", ""), "DRIVER=FreeTDS;UID=dj;PWD={};DATABASE={lib;x};SERVER=sql1\\radio;");
  // Without a user the password is dropped and Trusted_Connection takes the place of UID and PWD.
  EXPECT_EQ(odbc("", "ignored"), "DRIVER=FreeTDS;DATABASE={lib;x};SERVER=sql1\\radio;Trusted_Connection=Yes;");
}

}  // namespace
}  // namespace tarvok
