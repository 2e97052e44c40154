// Music databases of older schema versions made from the fixture scripts, fresh ones of the current
// version, and their schemas as their own clients print them, normalised so that two databases built
// by different routes compare as text.
//
//   test::TSchemaDatabases dbs("upgrade");
//   std::string file = dbs.NewLite();            // empty file; dbs.NewPG() an empty database
//   dbs.RunFixture(dbs.ConnectLite(file), "lite_v16.sql");
//   EXPECT_EQ(test::LiteSchema(file), test::LiteSchema(fresh));
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "musicdb/db_functions.h"
#include "support/pg_server.h"
#include "support/run_program.h"

namespace tarvok::test {

// One statement with its spacing, quoting of names and letter case made uniform: what SQLite keeps of
// a table rebuilt by a script and of one made by the schema script then reads the same.
inline std::string NormaliseSQLStatement(const std::string& iSQL) {
  std::string out;
  bool blank = false;
  for (char c : iSQL) {
    if (c == '"') continue;
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    const bool punctuation = c == '(' || c == ')' || c == ',';
    const bool afterPunctuation = !out.empty() && (out.back() == '(' || out.back() == ',');
    if (blank && !out.empty() && !punctuation && !afterPunctuation) out += ' ';
    blank = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

inline std::string SortedLines(std::vector<std::string> iLines) {
  std::sort(iLines.begin(), iLines.end());
  std::string text;
  for (const std::string& line : iLines) text += line + "\n";
  return text;
}

// `sqlite3 <file> .schema`, one normalised statement a line, sorted.
inline std::string LiteSchema(const std::string& iFile) {
  TProgramResult r = RunProgram({"sqlite3", iFile, ".schema"});
  if (!r.started) return "sqlite3 is missing (scripts/install-deps installs it)";
  std::vector<std::string> statements;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find(";\n", start)) != std::string::npos; start = end + 2)
    statements.push_back(NormaliseSQLStatement(r.out.substr(start, end - start)));
  return SortedLines(statements);
}

// The columns (type, length, nullability, default) and the indices with their definitions from
// PostgreSQL's catalogue. The columns' order within a table is left out: a step that adds a column puts
// it last, which no query of the system depends on.
inline std::string PGSchema(const std::string& iDatabase) {
  TPostgresServer& pg = TPostgresServer::Shared();
  TProgramResult columns = pg.Psql(
      "SELECT table_name, column_name, data_type, character_maximum_length, is_nullable, column_default FROM "
      "information_schema.columns WHERE table_schema='public' ORDER BY table_name, column_name",
      iDatabase);
  TProgramResult indices = pg.Psql(
      "SELECT tablename, indexname, indexdef FROM pg_indexes WHERE schemaname='public' ORDER BY indexname", iDatabase);
  return columns.out + columns.err + "--\n" + indices.out + indices.err;
}

// Databases of one test: files in a folder of their own and PostgreSQL databases, all removed again.
class TSchemaDatabases {
 public:
  explicit TSchemaDatabases(std::string iPrefix) : fPrefix(std::move(iPrefix)) {
    char folder[] = "/tmp/tarvok-schema-XXXXXX";
    if (::mkdtemp(folder)) fFolder = folder;
  }
  ~TSchemaDatabases() {
    std::error_code ec;
    if (!fFolder.empty()) std::filesystem::remove_all(fFolder, ec);
    for (const std::string& name : fDatabases)
      TPostgresServer::Shared().Psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  }
  TSchemaDatabases(const TSchemaDatabases&) = delete;
  TSchemaDatabases& operator=(const TSchemaDatabases&) = delete;

  const std::string& Folder() const { return fFolder; }
  std::string NewLite() { return fFolder + "/" + fPrefix + "_" + std::to_string(fCount++) + ".qzdb"; }
  // An empty database; "" when the server could not make it.
  std::string NewPG() {
    const std::string name = fPrefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(fCount++);
    TPostgresServer& pg = TPostgresServer::Shared();
    pg.Psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    if (pg.Psql("CREATE DATABASE " + name).exitCode != 0) return {};
    fDatabases.push_back(name);
    return name;
  }
  static TRef<ISQLConnection> ConnectLite(const std::string& iFile) {
    return CreateSQLConnection("DriverID=SQLite;Database=" + iFile);
  }
  static TRef<ISQLConnection> ConnectPG(const std::string& iDatabase) {
    return CreateSQLConnection(TPostgresServer::Shared().ConnectionString(iDatabase));
  }
  // Runs a script of tests/musicdb/sql/ on the connection, every statement in order.
  static void RunFixture(const TRef<ISQLConnection>& iConnection, const std::string& iName) {
    std::ifstream in(std::string(TARVOK_TEST_DATA) + "/../musicdb/sql/" + iName, std::ios::binary);
    if (!in) throw Exception("Missing fixture script " + iName);
    std::ostringstream text;
    text << in.rdbuf();
    ExecuteSQLScript(iConnection, text.str(), false);
  }

 private:
  std::string fPrefix;
  std::string fFolder;
  std::vector<std::string> fDatabases;
  int fCount = 0;
};

// The rows as a second client prints them: sqlite3 for a file (an absolute path), psql else;
// one line a row, "|" between columns, without the final line end.
inline std::string PeerQuery(const std::string& iDatabase, const std::string& iSQL) {
  const bool lite = iDatabase.starts_with("/");
  TProgramResult r =
      lite ? RunProgram({"sqlite3", iDatabase, iSQL}) : TPostgresServer::Shared().Psql(iSQL, iDatabase);
  if (!r.started) return "sqlite3 is missing (scripts/install-deps installs it)";
  std::string out = r.exitCode == 0 ? r.out : "error: " + r.err;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tarvok::test
