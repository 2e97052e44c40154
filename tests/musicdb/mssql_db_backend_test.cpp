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
#include "test_util.h"

namespace tarvok {
namespace {

using TMSInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TMSRows = std::vector<std::vector<Variant>>;

class TMSResultSet : public TInterfacedObject, public virtual ISQLResultSet {
 public:
  explicit TMSResultSet(TMSRows iRows) : fRows(std::move(iRows)) {}
  bool First() override {
    fRow = 0;
    return !fRows.empty();
  }
  bool Next() override { return ++fRow < static_cast<int>(fRows.size()); }
  bool IsNull(int iColumn) override { return Cell(iColumn).IsNull(); }
  Variant GetValue(int iColumn) override { return Cell(iColumn); }
  std::string GetString(int iColumn) override { return Cell(iColumn).AsString(); }
  std::string GetMemo(int iColumn) override { return Cell(iColumn).AsString(); }
  int32_t GetInt(int iColumn) override { return static_cast<int32_t>(Cell(iColumn).AsInt64()); }
  double GetFloat(int) override { return 0; }
  TDateTime GetDate(int) override { return 0; }
  TDateTime GetTime(int) override { return 0; }
  TDateTime GetTimestamp(int) override { return 0; }
  std::string GetBinaryStream(int iColumn) override { return Cell(iColumn).AsString(); }
  int GetColumnCount() override { return fRows.empty() ? 0 : static_cast<int>(fRows[0].size()); }
  std::string GetColumnName(int) override { return ""; }
  TFieldType GetColumnFieldType(int) override { return ftUnknown; }

 private:
  const Variant& Cell(int iColumn) {
    if (fRow < 0 || fRow >= static_cast<int>(fRows.size()) || iColumn < 1 ||
        iColumn > static_cast<int>(fRows[fRow].size()))
      throw ERangeError("no such cell");
    return fRows[fRow][iColumn - 1];
  }
  TMSRows fRows;
  int fRow = -1;
};

class TRecordingSQLConnection;

class TMSStatement : public TInterfacedObject, public virtual ISQLPreparedStatement {
 public:
  TMSStatement(TRecordingSQLConnection& iConnection, std::string iSQL) : fConnection(iConnection), fSQL(std::move(iSQL)) {}
  void SetFieldType(int, TFieldType) override {}
  void SetFieldTypeByName(const std::string&, TFieldType) override {}
  void SetValue(int, const Variant&) override {}
  void SetInt(int, int32_t) override {}
  void SetString(int, const std::string&) override {}
  void SetMemo(int, const std::string&) override {}
  void SetDate(int, TDateTime) override {}
  void SetTime(int, TDateTime) override {}
  void SetTimestamp(int, TDateTime) override {}
  void SetFloat(int, double) override {}
  void SetBinaryStream(int, const std::string&) override {}
  void SetValueByName(const std::string&, const Variant&) override {}
  void SetIntByName(const std::string&, int32_t) override {}
  void SetStringByName(const std::string&, const std::string&) override {}
  void SetMemoByName(const std::string&, const std::string&) override {}
  void SetDateByName(const std::string&, TDateTime) override {}
  void SetTimeByName(const std::string&, TDateTime) override {}
  void SetTimestampByName(const std::string&, TDateTime) override {}
  void SetFloatByName(const std::string&, double) override {}
  void SetBinaryStreamByName(const std::string&, const std::string&) override {}
  void SetNull(int, TFieldType) override {}
  void SetNullByName(const std::string&, TFieldType) override {}
  void SetParamSize(int, int) override {}
  void SetParamSizeByName(const std::string&, int) override {}
  TRef<ISQLResultSet> ExecuteQueryPrepared() override;
  int64_t ExecuteUpdatePrepared() override;

 private:
  TRecordingSQLConnection& fConnection;
  std::string fSQL;
};

// Lists every statement run, in order, and answers the queries it was given rows for (no rows for
// any other); the schema version is 22.
class TRecordingSQLConnection : public TInterfacedObject, public virtual ISQLConnection {
 public:
  TRecordingSQLConnection() { Answers["SELECT value FROM config WHERE name='schemaversion'"] = {{Variant("22")}}; }
  TRef<ISQLPreparedStatement> PrepareStatement(const std::string& iSQL) override {
    return MakeRef<TMSStatement>(*this, iSQL);
  }
  bool PingServer() override { return true; }
  void SetIsolationLevel(TSQLIsolationLevel) override {}
  void BeginTransaction() override { Run("BEGIN"); }
  void CommitTransaction() override { Run("COMMIT"); }
  void RollbackTransaction() override { Run("ROLLBACK"); }

  TMSRows Run(const std::string& iSQL) {
    std::lock_guard lock(fLock);
    fStatements.push_back(iSQL);
    auto it = Answers.find(iSQL);
    return it == Answers.end() ? TMSRows{} : it->second;
  }
  std::vector<std::string> Statements() {
    std::lock_guard lock(fLock);
    return fStatements;
  }
  void Clear() {
    std::lock_guard lock(fLock);
    fStatements.clear();
  }
  // Set before the back end runs.
  std::map<std::string, TMSRows> Answers;

 private:
  std::mutex fLock;
  std::vector<std::string> fStatements;
};

TRef<ISQLResultSet> TMSStatement::ExecuteQueryPrepared() { return MakeRef<TMSResultSet>(fConnection.Run(fSQL)); }
int64_t TMSStatement::ExecuteUpdatePrepared() {
  fConnection.Run(fSQL);
  return 1;
}

const char* const kMSRoleQuery = "SELECT USER_NAME(groupuid) FROM sys.sysmembers WHERE memberuid=USER_ID()";
const char* const kMSOwnerQuery =
    "SELECT CASE WHEN IS_MEMBER('db_owner') = 1 OR IS_SRVROLEMEMBER('sysadmin') = 1 THEN 1 ELSE 0 END";

// A route that makes a temporary table and answers its name.
void MSTemporaryTableRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  ioRequest.Reply = MakeRef<TPersistentString>(iBackend.CreateTemporaryIDTable());
}

class TMSProbeBackend : public TMSSQLDBBackend {
 public:
  TMSProbeBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection)
      : TMSSQLDBBackend(iInstance, iConnection, TDBBackendOptions{}, Routes()) {}
  static const TSQLRouteTable& Routes() {
    static const TSQLRouteTable table({{"GET", "^/probe/temp$", std::nullopt, TSQLRouteDocument::None,
                                        MSTemporaryTableRoute}});
    return table;
  }
};

class MSSQLBackendTest : public ::testing::Test {
 protected:
  TMSInstance env;
  TRef<TRecordingSQLConnection> sql = MakeRef<TRecordingSQLConnection>();
  TRef<TMSSQLDBBackend> Backend() { return MakeRef<TMSSQLDBBackend>(env.Data(), sql, TDBBackendOptions{}); }
};

TEST_F(MSSQLBackendTest, AnInsertIsFollowedByTheIdentityQuery) {
  sql->Answers["SELECT @@IDENTITY"] = {{Variant(int64_t(4711))}};
  TRef<TMSSQLDBBackend> backend = Backend();
  sql->Clear();
  const std::string insert = "INSERT INTO stations (name) VALUES (:name)";
  EXPECT_EQ(backend->ExecuteInsert(backend->PrepareInsert(insert, "idx")), 4711);
  EXPECT_EQ(sql->Statements(), (std::vector<std::string>{insert, "SELECT @@IDENTITY"}));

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
  EXPECT_TRUE(TRegExprPattern("^#TEMP[0-9A-F]{16}$").Find(name)) << name;
  EXPECT_EQ(name.size(), 21u);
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
  EXPECT_TRUE(env.Logged(lcWarning, "none of the program's roles"));
}

// What unixODBC and FreeTDS get from the connection string.
TEST(MSSQLConnectionStrings, AUserSendsUIDAndPWDQuotedAndNoUserLogsInWithTheProgramsAccount) {
  auto odbc = [](const std::string& iUser, const std::string& iPassword) {
    return BuildODBCConnectionString(
        TConnectionParams::Parse(TDBConnectionProMSSQL::BuildConnectionString("sql1\\radio", "lib;x", iUser, iPassword)),
        "", true);
  };
  EXPECT_EQ(odbc("dj", "p;w}d"), "DRIVER=FreeTDS;UID=dj;PWD={p;w}}d};DATABASE={lib;x};SERVER=sql1\\radio;");
  EXPECT_EQ(odbc("dj", ""), "DRIVER=FreeTDS;UID=dj;PWD={};DATABASE={lib;x};SERVER=sql1\\radio;");
  EXPECT_EQ(odbc("", "ignored"), "DRIVER=FreeTDS;DATABASE={lib;x};SERVER=sql1\\radio;Trusted_Connection=Yes;");
}

}  // namespace
}  // namespace tarvok
