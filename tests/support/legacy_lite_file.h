// A local database file as the old program wrote it, made with the sqlite3 program: a title in
// Windows-1252 ("Caf" and the byte E9), the old item view spread over three lines, and playlist slots
// without milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace tarvok::test {

inline void MakeLegacyLiteFile(const std::string& iFile) {
  const TProgramResult r = RunProgram(
      {"sqlite3", iFile,
       "CREATE TABLE items (idx INTEGER PRIMARY KEY, title TEXT);"
       "INSERT INTO items VALUES (1, CAST(X'436166E9' AS TEXT));"
       "INSERT INTO items VALUES (2, 'plain');"
       "CREATE TABLE config (name VARCHAR PRIMARY KEY, value VARCHAR);"
       "INSERT INTO config VALUES ('dbid', 'OLD-ID'), ('schemaversion', '16');"
       "CREATE TABLE playlist (slot DATETIME, station INTEGER);"
       "INSERT INTO playlist VALUES ('2008-05-01 10:00:00', 1);"
       "CREATE TABLE playlist_attributes (slot DATETIME, name TEXT, value TEXT);"
       "INSERT INTO playlist_attributes VALUES ('2008-05-01 10:00:00', 'a', 'b');"
       "CREATE VIEW v_items AS SELECT idx,\n  title\n  FROM items;"});
  ASSERT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace tarvok::test
