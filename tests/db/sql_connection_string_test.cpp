// Connection strings: parsing with quoted values, masked passwords, and the ODBC strings built for
// the ODBC and MS SQL drivers.
#include <gtest/gtest.h>

#include "db/sql_connection_string.h"

namespace tarvok {
namespace {

TEST(ConnectionString, ParsesQuotedValuesAndIgnoresNoise) {
  TConnectionParams p = TConnectionParams::Parse(
      " DriverID = PG ;;Server=\"db;1\";Password=\"a\"b;c\" ; User_Name=u=v;junk;Database={x;y}}z};Port=5433");
  EXPECT_EQ(p.Get("driverid"), "PG");
  EXPECT_EQ(p.Get("SERVER"), "db;1");
  EXPECT_EQ(p.Get("Password"), "a\"b;c");
  EXPECT_EQ(p.Get("User_Name"), "u=v");
  EXPECT_EQ(p.Get("Database"), "x;y}z");
  EXPECT_EQ(p.Get("Port"), "5433");
  EXPECT_FALSE(p.Has("junk"));
  EXPECT_EQ(p.Get("Missing", "default"), "default");
  // An unclosed quote runs to the next ";".
  EXPECT_EQ(TConnectionParams::Parse("Password=\"abc;Port=1").Get("Password"), "\"abc");
}

TEST(ConnectionString, MasksEverySecret) {
  EXPECT_EQ(MaskConnectionString("DriverID=PG;Password=\"x;y\";User_Name=u"), "DriverID=PG;Password=***;User_Name=u");
  EXPECT_EQ(MaskConnectionString("DSN=a;PWD={p;w}}d};SSLPassword=k;UID=u"), "DSN=a;PWD=***;SSLPassword=***;UID=u");
  EXPECT_EQ(MaskConnectionString("DriverID=SQLite;Database=/a.db"), "DriverID=SQLite;Database=/a.db");
}

TEST(ConnectionString, BuildsODBCStrings) {
  struct TCase {
    const char* Input;
    const char* DriverName;
    bool MSSQL;
    const char* Expected;
  };
  const TCase cases[] = {
      // MS SQL: FreeTDS by default; a password with ";" and "}" stays one value.
      {"DriverID=MSSQL;Server=db1\\SQLEXPRESS;Database=tarvok;User_Name=sa;Password=\"p;w}d\"", "", true,
       "DRIVER=FreeTDS;UID=sa;PWD={p;w}}d};DATABASE=tarvok;SERVER=db1\\SQLEXPRESS;"},
      {"DriverID=MSSQL;Server=db1;Database=tarvok;OSAuthent=True", "", true,
       "DRIVER=FreeTDS;DATABASE=tarvok;SERVER=db1;Trusted_Connection=Yes;"},
      {"DriverID=MSSQL;Server=db1;Database=tarvok;User_Name=sa;Password=", "", true,
       "DRIVER=FreeTDS;UID=sa;PWD={};DATABASE=tarvok;SERVER=db1;"},
      {"DriverID=MSSQL;ODBCDriver=ODBC Driver 18 for SQL Server;Server=db1;Database=d;User_Name=sa;Password=x;"
       "Encrypt=yes",
       "", true, "DRIVER=ODBC Driver 18 for SQL Server;UID=sa;PWD=x;DATABASE=d;SERVER=db1;Encrypt=yes;"},
      // No value adds a key; a key that could change the string is dropped.
      {"DriverID=ODBC;DataSource=studio;Password=\"x;DRIVER=evil\";a{b=1;Port=5432", "", false,
       "DSN=studio;PWD={x;DRIVER=evil};PORT=5432;"},
      {"DriverID=SQLite3;Database=/tmp/a b.db;StepAPI=1", "SQLite3", false, "DRIVER=SQLite3;DATABASE=/tmp/a b.db;StepAPI=1;"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(BuildODBCConnectionString(TConnectionParams::Parse(c.Input), c.DriverName, c.MSSQL), c.Expected)
        << c.Input;
}

}  // namespace
}  // namespace tarvok
