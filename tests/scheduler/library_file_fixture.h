// A SQLite music library for the tests of the library files: one storage on a music folder of the
// test, file items whose audio sox makes, and the playlists an import fills.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "playlist/audio_file_type_handler.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/peer_tools.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::test {

class LibraryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMusicDBItemClasses(env.Factory());
    env.Factory().RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
    music = env.root.Path().string() + "/music/";
    std::filesystem::create_directories(music);
    TProgramResult r = RunProgram({"sqlite3", lib.File(), "INSERT INTO storages (name, defaultLocation, importfolder) "
                                                          "VALUES ('Music', '" + music + "', '')"});
    ASSERT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    db = MakeRef<TOpsConnection>(env.Data(), lib.ConnectionString());
    db->SetActiveSync();
  }

  TRef<IDBConnection> Connection() { return TRef<IDBConnection>(db.Get()); }
  TRef<IPlaylist> Playlist() { return env.Factory().GetModelCreators()->CreatePlaylist(env.Data()); }
  std::string Out(const std::string& iName) { return env.root.Path().string() + "/" + iName; }

  // A file item of the library on a half-second WAV of the music folder; iDuration is what the
  // library holds as its length.
  TRef<IPlaylistItem> AddFile(const std::string& iName, const std::string& iTitle, double iDuration = 180) {
    const std::string file = music + iName;
    Tool({"sox", "-n", "-r", "8000", "-c", "1", file, "synth", "0.5", "sine", "440"});
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(env.Data());
    item->SetFilename(file);
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    return db->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, "");
  }
  TRef<IPlaylistItem> AddDummy(const std::string& iTitle) {
    TRef<IPlaylistItem> item(MakeRef<TDummyPlaylistItem>(env.Data()).Get());
    item->SetTitle(iTitle);
    return db->SavePlaylistItemEx(item, {soAddItem}, "");
  }
  // The library's item of that ID as the database holds it now.
  TRef<IPlaylistItem> Stored(const TRef<IPlaylistItem>& iItem) { return db->CreatePlaylistItem(iItem->GetDatabaseID()); }

  static std::vector<std::string> Titles(const TRef<IPlaylist>& iPlaylist) {
    std::vector<std::string> titles;
    for (int i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
    return titles;
  }

  TInstanceOnRoot<TPlaylistTestInstance> env;
  TMusicDBFile lib;
  std::string music;
  TRef<TOpsConnection> db;
};

// Counts the starts and stops of a progress.
class TCountingProgress : public TDummyProgressIndicator {
 public:
  void StartProgress() override { ++Started; }
  void StopProgress() override { ++Stopped; }
  void SetCurrentItem(const std::string& iItem) override { Captions.push_back(iItem); }
  int Started = 0;
  int Stopped = 0;
  std::vector<std::string> Captions;
};

}  // namespace tarvok::test
