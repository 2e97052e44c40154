// The on-the-fly folder source on folders the tests lay out with audio made by sox: the first scan
// and its cache, a connect from the cache alone, a rescan after files went, were renamed or came,
// entries of other kinds and doubled entries in the cache, the extension rule, a symbolic link
// loop, edits kept through a reconnect, and the cache or folder that cannot be used.
#include "scheduler/on_the_fly_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "classes/config_values.h"
#include "classes/factory.h"
#include "platform/exceptions.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "support/music_db_item_classes.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using TSourceInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

class OnTheFlyDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    RegisterPlaylistFilters(env.Factory());
    env.instance->AddSupportedFileExtension(".wav");
    fs::create_directories(folder);
    const test::TProgramResult sox = test::RunProgram(
        {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", tone.string(), "synth", "0.2", "sine", "440"});
    ASSERT_TRUE(sox.started) << "sox is missing: scripts/install-deps installs it";
    ASSERT_EQ(sox.exitCode, 0) << sox.err;
  }
  void TearDown() override { source->SetActive(false); }

  void Put(const std::string& iName) {
    fs::create_directories((folder / iName).parent_path());
    fs::copy_file(tone, folder / iName, fs::copy_options::overwrite_existing);
  }
  void Configure(const std::string& iMoreKeys = "") {
    TRef<IConfigValues> values = NewConfigValues();
    values->SetText("Directory=" + folder.string() + "\n" + iMoreKeys);
    source->SetConfig(values);
  }
  void Reconnect() {
    source->SetActive(false);
    source->SetActiveSync();
  }
  // Each entry: the file below the folder, or "<kind>:<title>" for another kind.
  static std::vector<std::string> Entries(IPlaylist& iList, const fs::path& iFolder) {
    std::vector<std::string> entries;
    for (int i = 0; i < iList.GetCount(); ++i) {
      TRef<IPlaylistItem> item = iList.GetItem(i);
      if (TRef<IFilePlaylistItem> file = item->AsFile())
        entries.push_back(fs::path(file->GetFilename()).lexically_relative(iFolder).string());
      else
        entries.push_back("dummy:" + item->GetTitle());
    }
    return entries;
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> entries;
    for (int i = 0;; ++i) {
      TRef<IPlaylistItem> item;
      try {
        item = source->CreatePlaylistItem(std::to_string(i));
      } catch (const ERangeError&) {
        break;
      }
      if (TRef<IFilePlaylistItem> file = item->AsFile())
        entries.push_back(fs::path(file->GetFilename()).lexically_relative(folder).string());
      else
        entries.push_back("dummy:" + item->GetTitle());
    }
    return entries;
  }
  TRef<IPlaylist> ReadCache() {
    TRef<IPlaylist> cache = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    cache->LoadFromFile(TOnTheFlyDatabase::CacheFilename(folder.string()));
    return cache;
  }
  void WriteCache(const TRef<IPlaylist>& iList) { iList->SaveToFile(TOnTheFlyDatabase::CacheFilename(folder.string())); }

  TSourceInstance env;
  fs::path folder = env.root.Path() / "music";
  fs::path tone = env.root.Path() / "tone.wav";
  TRef<TOnTheFlyDatabase> source = MakeRef<TOnTheFlyDatabase>(env.Data(), 3600 * 1000);
};

TEST_F(OnTheFlyDatabase, TheCacheCarriesTheListAndARescanBringsItUpToDate) {
  for (const char* name : {"beta.wav", "Alpha.wav", "sub/gamma.wav", "zeta.wav", "readme.txt"}) Put(name);
  Configure();
  EXPECT_EQ(source->GetUniqueID(), "OnTheFly: " + folder.string());
  EXPECT_EQ(source->GetCaption(), folder.string() + " (on the fly)");
  EXPECT_TRUE(source->GetCached());
  EXPECT_TRUE(source->GetAutoRescan());
  EXPECT_TRUE(source->GetCapabilities().Contains(dcUpdateItem));

  // First connect: the whole tree in name order without case, a sub-folder where its name falls.
  ASSERT_NO_THROW(source->SetActiveSync());
  const std::vector<std::string> first{"Alpha.wav", "beta.wav", "sub/gamma.wav", "zeta.wav"};
  EXPECT_EQ(Listed(), first);
  EXPECT_TRUE(env.Logged(lcStatus, "Adding to database: Alpha.wav"));
  EXPECT_TRUE(env.Logged(lcStatus, "Adding to database: gamma.wav"));
  EXPECT_EQ(Entries(*ReadCache(), folder), first);

  // The cache alone: a file added since is missing.
  Put("new.wav");
  source->SetAutoRescan(false);
  Reconnect();
  EXPECT_EQ(Listed(), first);

  // In the cache: an entry of another kind, and zeta twice. Then files go, one is renamed, and the
  // rescan keeps the other kind and the known files in place, one zeta, and appends the new names.
  TRef<IPlaylist> cache = ReadCache();
  TRef<IDummyPlaylistItem> note = env.Factory().GetModelCreators()->CreateDummyPlaylistItem(env.Data());
  note->SetTitle("Station ID");
  cache->Insert(1, TRef<IInterface>(note.Get()));
  cache->Add(TRef<IInterface>(cache->GetItem(4)->Clone().Get()));
  WriteCache(cache);
  fs::remove(folder / "beta.wav");
  fs::rename(folder / "Alpha.wav", folder / "omega.wav");
  source->SetAutoRescan(true);
  Reconnect();
  const std::vector<std::string> rescanned{"dummy:Station ID", "sub/gamma.wav", "zeta.wav", "new.wav", "omega.wav"};
  EXPECT_EQ(Listed(), rescanned);
  EXPECT_EQ(Entries(*ReadCache(), folder), rescanned);

  // A public rescan with nothing changed leaves everything where it is.
  source->Rescan();
  EXPECT_EQ(Listed(), rescanned);

  // An edit saved with the cache on survives the next connect.
  TRef<IPlaylistItem> edited = source->CreatePlaylistItem("2");
  edited->SetTitle("Edited zeta");
  source->SavePlaylistItem(edited);
  Reconnect();
  EXPECT_EQ(source->CreatePlaylistItem("2")->GetTitle(), "Edited zeta");

  // Without the cache: no edits, and no cache file read or written.
  fs::remove(TOnTheFlyDatabase::CacheFilename(folder.string()));
  source->SetCached(false);
  EXPECT_FALSE(source->GetCapabilities().Contains(dcUpdateItem));
  Reconnect();
  EXPECT_EQ(Listed(), (std::vector<std::string>{"new.wav", "omega.wav", "sub/gamma.wav", "zeta.wav"}));
  EXPECT_FALSE(fs::exists(TOnTheFlyDatabase::CacheFilename(folder.string())));
}

TEST_F(OnTheFlyDatabase, AnUpperCaseExtensionCountsAsTheSupportedListMatchesIt) {
  Put("A.MP3");
  Put("b.wav");
  Configure("Cached=off");
  ASSERT_NO_THROW(source->SetActiveSync());
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b.wav"}));
  // The list holds lower-case extensions and compares them without case; the file is new, so it
  // goes at the end.
  env.instance->AddSupportedFileExtension("mp3");
  source->Rescan();
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b.wav", "A.MP3"}));
}

TEST_F(OnTheFlyDatabase, ASymbolicLinkLoopIsWalkedOnce) {
  Put("a.wav");
  Put("sub/b.wav");
  fs::create_directory_symlink(folder, folder / "sub" / "up");
  fs::create_directory_symlink(folder / "sub", folder / "again");
  Configure("Cached=off");
  ASSERT_NO_THROW(source->SetActiveSync());
  // "again" comes first and leads into sub; sub itself is then known, and "up" leads back to the top.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.wav", "again/b.wav"}));
}

TEST_F(OnTheFlyDatabase, BadFoldersFailTheConnectAndBadCachesOnlyWarn) {
  // No folder.
  source->SetConfig(NewConfigValues());
  try {
    source->SetActiveSync();
    ADD_FAILURE() << "connected without a folder";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Directory not set.");
  }
  EXPECT_EQ(source->GetState(), dsDisconnected);
  EXPECT_EQ(source->GetErrorMessage(), "Directory not set.");

  // A cache that is no playlist: a warning, a full scan, and a cache that is one again.
  Put("a.wav");
  Configure();
  test::WriteFile(TOnTheFlyDatabase::CacheFilename(folder.string()), "not a playlist");
  ASSERT_NO_THROW(source->SetActiveSync());
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.wav"}));
  EXPECT_TRUE(env.Logged(lcWarning, "Cannot read the cache file"));
  EXPECT_EQ(Entries(*ReadCache(), folder), (std::vector<std::string>{"a.wav"}));

  // A folder that is gone (an unmounted share) fails the connect and leaves its cache alone.
  const fs::path cache = TOnTheFlyDatabase::CacheFilename(folder.string());
  const std::string kept = test::ReadFile(cache);
  const fs::path away = env.root.Path() / "away";
  fs::rename(folder, away);
  EXPECT_THROW(Reconnect(), EOSError);
  EXPECT_EQ(source->GetState(), dsDisconnected);
  EXPECT_NE(source->GetErrorMessage().find("Cannot read the folder"), std::string::npos) << source->GetErrorMessage();
  fs::rename(away, folder);
  EXPECT_EQ(test::ReadFile(cache), kept);

  // A cache that can be neither read nor written (a folder in its place): warnings, and connected.
  fs::remove(cache);
  fs::create_directory(cache);
  ASSERT_NO_THROW(source->SetActiveSync());
  EXPECT_EQ(source->GetState(), dsConnected);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.wav"}));
  EXPECT_TRUE(env.Logged(lcWarning, "Cannot write the cache file"));
}

}  // namespace
}  // namespace tarvok
