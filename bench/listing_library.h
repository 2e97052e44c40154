// The library of the listing benchmarks: 1,000,000 items (TARVOK_BENCH_ITEMS for fewer) with 3
// attributes each, every hundredth of the first 1,000,000 in folder 1 (10,000 items), and 2,000,000
// hour-playlist rows of one station. TARVOK_BENCH_SQLITE_LIBRARY names a SQLite file kept between
// runs: made and filled when missing, read as it is when it exists.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/sql_connection.h"

namespace tarvok::bench {

// The kept SQLite library file, or "" for a new one each run.
inline std::string KeptSQLiteLibrary() {
  const char* file = std::getenv("TARVOK_BENCH_SQLITE_LIBRARY");
  return file ? file : "";
}

// Writes the file's changed pages to the disk and waits for it: a library just made (1.3 GB for a
// million items) is otherwise still being written back while a benchmark measures, and each run
// after another would pay for the one before. False when the file cannot be opened.
inline bool SyncLibraryFile(const std::string& iFile) {
  const int fd = ::open(iFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

inline int LibraryItems() {
  const char* items = std::getenv("TARVOK_BENCH_ITEMS");
  return items && std::atoi(items) > 0 ? std::atoi(items) : 1000000;
}

inline constexpr int kFolderItems = 10000;

// The rows, written by the database itself: random hexadecimal titles, artists and attribute
// values, file names in 100 subfolders, every hundredth item in folder 1, and the hour playlists.
inline void FillListingLibrary(const TRef<ISQLConnection>& iConnection, bool iPostgreSQL, int iItems) {
  const std::string n = std::to_string(iItems);
  const std::string numbers =
      iPostgreSQL ? "" : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n + ") ";
  const std::string from = iPostgreSQL ? " FROM generate_series(1, " + n + ") AS n(i)" : " FROM n";
  auto hex = [&](int iChars, const std::string& iSeed) {
    return iPostgreSQL ? "substr(md5((" + iSeed + ")::text), 1, " + std::to_string(iChars) + ")"
                       : "lower(hex(randomblob(" + std::to_string(iChars / 2) + ")))";
  };
  const std::string stamp = iPostgreSQL ? "TIMESTAMP '2024-01-01 00:00:00'" : "'2024-01-01 00:00:00.000'";
  const std::string playlistRows = std::to_string(2 * iItems);
  const std::vector<std::string> statements = {
      "INSERT INTO storages (name) VALUES ('Music')",
      "INSERT INTO folders (name) VALUES ('Rock')",
      "INSERT INTO items (idx, xmltype, title, artist, type, storage, filename, duration, totalduration, created, "
      "updated) " + numbers + "SELECT i, 'File', 't' || " + hex(12, "i") + ", 'a' || " + hex(8, "i + 7") +
          ", 'Music', 1, 'Music\\' || (i % 100) || '\\File ' || i || '.mp3', 180, 180, " + stamp + ", " + stamp + from,
      "INSERT INTO item_attributes (item, name, value) SELECT i.idx, a.k, 'v' || " +
          (iPostgreSQL ? std::string("substr(md5(i.idx::text || a.k), 1, 12)") : hex(12, "")) +
          " FROM items i, (SELECT 'Genre' AS k UNION ALL SELECT 'Mood' UNION ALL SELECT 'Year') a",
      "INSERT INTO item_folders (item, folder) SELECT idx, 1 FROM items WHERE idx % 100 = 0 AND idx <= " +
          std::to_string(100 * kFolderItems),
      // Twenty entries an hour, back from the start of 2024.
      std::string(iPostgreSQL ? "INSERT INTO playlist (station, subplaylist, slot, pos, item) SELECT 1, 0, "
                                "TIMESTAMP '2024-01-01 00:00:00' - (i / 20) * INTERVAL '1 hour', i % 20, "
                                "(i::bigint * 7919) % " + n + " + 1 FROM generate_series(1, " + playlistRows + ") AS n(i)"
                              : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + playlistRows +
                                    ") INSERT INTO playlist (station, subplaylist, slot, pos, item) SELECT 1, 0, "
                                    "strftime('%Y-%m-%d %H:%M:%S.000', '2024-01-01', '-' || (i / 20) || ' hours'), "
                                    "i % 20, (i * 7919) % " + n + " + 1 FROM n"),
  };
  iConnection->BeginTransaction();
  for (const std::string& sql : statements) iConnection->PrepareStatement(sql)->ExecuteUpdatePrepared();
  iConnection->CommitTransaction();
  if (iPostgreSQL) iConnection->PrepareStatement("ANALYZE")->ExecuteUpdatePrepared();
}

}  // namespace tarvok::bench
