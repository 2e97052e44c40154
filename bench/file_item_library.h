// The library of the library-file benchmarks: a local SQLite library of file items 1..n, item i with
// title "Title, i", artist "Artist <i mod 500>", file "f<i>.mp3" of storage 1 (the folder "music" of
// the root), 180.25 s, and the attributes Genre, Mood and Year, each "Value of <i>".
#pragma once

#include <string>
#include <vector>

#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok::bench {

struct TFileItemLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> db;
  std::string music;

  explicit TFileItemLibrary(int iItems) {
    test::RegisterMusicDBItemClasses(env.Factory());
    music = env.root.Path().string() + "/music/";
    TRef<ISQLConnection> sql = file.Connect();
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(iItems) + ") ";
    const std::vector<std::string> statements = {
        "INSERT INTO storages (name, defaultLocation) VALUES ('Music', '" + music + "')",
        "INSERT INTO items (idx, xmltype, title, artist, type, storage, filename, duration, totalduration, created, "
        "updated) " + numbers + "SELECT i, 'File', 'Title, ' || i, 'Artist ' || (i % 500), 'Music', 1, 'f' || i || "
        "'.mp3', 180.25, 180.25, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000' FROM n",
        "INSERT INTO item_attributes (item, name, value) SELECT i.idx, a.k, 'Value of ' || i.idx FROM items i, "
        "(SELECT 'Genre' AS k UNION ALL SELECT 'Mood' UNION ALL SELECT 'Year') a",
    };
    sql->BeginTransaction();
    for (const std::string& statement : statements) sql->PrepareStatement(statement)->ExecuteUpdatePrepared();
    sql->CommitTransaction();
    db = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    db->SetActiveSync();
  }
  // The file of item i as the workstation names it.
  std::string Filename(int iItem) const { return music + "f" + std::to_string(iItem) + ".mp3"; }
  TRef<IDBConnection> Connection() { return TRef<IDBConnection>(db.Get()); }
};

}  // namespace tarvok::bench
