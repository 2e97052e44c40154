// The song-list item source on SQLite and on PostgreSQL: its identity and stored keys, connecting
// with a password that the connection text must quote, items with their cue text, search, reverse
// lookup, the artist tree, and what it answers to bad input.
#include "scheduler/sql_item_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classes/config_values.h"
#include "db/sql_connection_string.h"
#include "platform/base64.h"
#include "platform/exceptions.h"
#include "playlist/cue_data.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "support/pg_server.h"
#include "support/run_program.h"
#include "tree_recorder.h"

namespace tarvok {
namespace {

using TSourceInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
enum class TSongDialect { SQLite, PostgreSQL };

constexpr const char* kPGDatabase = "sam4_songs";
constexpr const char* kRole = "sam_reader";
// Every character that could end a pair of the connection text or add one.
constexpr const char* kRolePassword = "a\"b;c=d}e{";

// Columns: ID, artist, title, filename, duration (ms), info, xfade.
constexpr const char* kSongs[] = {
    "CREATE TABLE songlist (ID integer PRIMARY KEY, artist varchar(255), title varchar(255), "
    "filename varchar(255), duration integer, info varchar(255), xfade varchar(255))",
    "INSERT INTO songlist VALUES (1, 'Band', 'Zeta', '/m/zeta.mp3', 200000, '', '')",
    "INSERT INTO songlist VALUES (2, 'Band', 'Alpha', '/m/alpha.mp3', 100000, '', 'x=3000')",
    "INSERT INTO songlist VALUES (3, 'Artist', 'Song', '/m/song.mp3', 187500, 'live take', 'i=5000')",
    "INSERT INTO songlist VALUES (4, 'O''Brien', 'Intro Theme', '/m/obrien.mp3', 60000, NULL, 'c=1000&f=55000')",
    "INSERT INTO songlist VALUES (5, '100% Pure', 'Pure', '/m/pure.mp3', 30000, '', '')",
    "INSERT INTO songlist VALUES (6, '100 Pure', 'Near miss', '/m/near.mp3', 30000, '', 'c=&c=250&f=x')",
    "INSERT INTO songlist VALUES (7, NULL, NULL, '/m/nothing.mp3', 1000, '', '')",
    "INSERT INTO songlist VALUES (8, NULL, 'Untitled', '/m/untitled.mp3', 1000, '', '')",
    "INSERT INTO songlist VALUES (9, 'O Brien', 'The intro', '/m/obrien2.mp3', 90000, '', '')",
};

// libpq reads the port from the environment when the connection text names none; the source's
// stored keys have no port, and the test server does not listen on the default one.
void PointLibpqAt(const test::TPostgresServer& iServer) {
  ::setenv("PGPORT", std::to_string(iServer.Port()).c_str(), 1);
}

class SAM4Database : public ::testing::TestWithParam<TSongDialect> {
 protected:
  void SetUp() override {
    if (GetParam() == TSongDialect::SQLite) {
      file = (env.root / "songs.db").string();
      TRef<ISQLConnection> db = CreateSQLConnection("DriverID=SQLite;Database=\"" + file + "\"");
      for (const char* sql : kSongs) db->PrepareStatement(sql)->ExecuteUpdatePrepared();
      db = nullptr;
      source = Source("SQLite", "", file, "", "");
    } else {
      test::TPostgresServer& pg = test::TPostgresServer::Shared();
      ASSERT_TRUE(pg.Running()) << pg.Error();
      PointLibpqAt(pg);
      pg.Psql(std::string("DROP DATABASE IF EXISTS ") + kPGDatabase + " WITH (FORCE)");
      ASSERT_EQ(pg.Psql(std::string("CREATE DATABASE ") + kPGDatabase).exitCode, 0);
      for (const char* sql : kSongs) ASSERT_EQ(pg.Psql(sql, kPGDatabase).exitCode, 0) << sql;
      // A role of the server as a whole: made once, its password set again every time.
      pg.Psql(std::string("CREATE ROLE ") + kRole + " LOGIN");
      ASSERT_EQ(pg.Psql(std::string("ALTER ROLE ") + kRole + " PASSWORD 'a\"b;c=d}e{'").exitCode, 0);
      ASSERT_EQ(pg.Psql(std::string("GRANT SELECT ON songlist TO ") + kRole, kPGDatabase).exitCode, 0);
      source = Source("PG", "127.0.0.1", kPGDatabase, kRole, kRolePassword);
    }
  }
  void TearDown() override {
    if (source) source->SetActive(false);
  }

  TRef<TSAM4Database> Source(const std::string& iProtocol, const std::string& iHost, const std::string& iDatabase,
                             const std::string& iUser, const std::string& iPassword) {
    // Rounds an hour apart: the test starts each one.
    TRef<TSAM4Database> db = MakeRef<TSAM4Database>(env.Data(), 3600 * 1000);
    db->SetProtocol(iProtocol);
    db->SetHost(iHost);
    db->SetDatabaseName(iDatabase);
    db->SetUser(iUser);
    db->SetPassword(iPassword);
    return db;
  }
  void Connect() { ASSERT_NO_THROW(source->SetActiveSync()) << source->GetErrorMessage(); }
  // Runs a statement on the song list as its owner.
  void Run(const std::string& iSQL) {
    if (GetParam() == TSongDialect::SQLite)
      CreateSQLConnection("DriverID=SQLite;Database=\"" + file + "\"")->PrepareStatement(iSQL)->ExecuteUpdatePrepared();
    else
      ASSERT_EQ(test::TPostgresServer::Shared().Psql(iSQL, kPGDatabase).exitCode, 0) << iSQL;
  }
  std::vector<std::string> Titles(const TRef<IPlaylist>& iList) {
    std::vector<std::string> titles;
    for (int i = 0; i < iList->GetCount(); ++i) titles.push_back(iList->GetItem(i)->GetTitle());
    return titles;
  }
  std::vector<std::string> Search(const std::string& iText) {
    TRef<IPlaylist> found = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    TRef<IDatabaseSearchHandler> handler = source->SearchItems(iText, {dbsfArtist, dbsfTitle}, found);
    EXPECT_FALSE(handler->IsActive());
    return Titles(found);
  }

  TSourceInstance env;
  std::string file;
  TRef<TSAM4Database> source;
};

INSTANTIATE_TEST_SUITE_P(Dialects, SAM4Database, ::testing::Values(TSongDialect::SQLite, TSongDialect::PostgreSQL),
                         [](const auto& iInfo) { return iInfo.param == TSongDialect::SQLite ? "SQLite" : "PostgreSQL"; });

// Host and database name the source; the password is kept as "base64:" and the connection text
// gives every value back exactly, with no pair added by a value.
TEST(SAM4DatabaseKeys, IdentityStoredKeysAndConnectionText) {
  TSourceInstance env;
  TRef<TSAM4Database> db = MakeRef<TSAM4Database>(env.Data(), 3600 * 1000);
  db->SetHost("srv");
  db->SetDatabaseName("radio");
  EXPECT_EQ(db->GetUniqueID(), "SAM4:srv:radio");
  EXPECT_EQ(db->GetCaption(), "SAM Broadcaster v4 (srv)");
  EXPECT_EQ(db->GetID(), "SAM4");
  db->SetCustomCaption("Old library");
  EXPECT_EQ(db->GetCaption(), "Old library");

  struct TCase {
    std::string Host, Database, User, Password;
  } cases[] = {
      {"srv", "radio", "sam", "plain"},
      {"srv\";Port=1", "a;b", "u=v", "a\"b;c=d}e{"},
      {" padded ", "}}", "{x}", ""},
      {"srv", "radio", "sam", "\";DriverID=SQLite;Database=/tmp/x;Password=\""},
  };
  for (const TCase& c : cases) {
    db->SetProtocol("PG");
    db->SetHost(c.Host);
    db->SetDatabaseName(c.Database);
    db->SetUser(c.User);
    db->SetPassword(c.Password);
    TConnectionParams params = TConnectionParams::Parse(db->BuildConnectionString());
    ASSERT_EQ(params.Items().size(), 5u) << c.Password;
    EXPECT_EQ(params.Get("DriverID"), "PG");
    EXPECT_EQ(params.Get("Server"), c.Host);
    EXPECT_EQ(params.Get("Database"), c.Database);
    EXPECT_EQ(params.Get("User_name"), c.User);
    EXPECT_EQ(params.Get("Password"), c.Password);
    EXPECT_EQ(MaskConnectionString(db->BuildConnectionString()).find(c.Password.empty() ? "\x01" : c.Password),
              std::string::npos);
  }

  db->SetPassword("s3cret");
  TRef<IConfigValues> stored = db->GetConfig();
  EXPECT_EQ(stored->ReadString("Password", ""), "base64:" + Base64Encode("s3cret"));
  EXPECT_EQ(stored->ReadString("Host", ""), "srv");
  TRef<TSAM4Database> loaded = MakeRef<TSAM4Database>(env.Data(), 3600 * 1000);
  loaded->SetConfig(stored);
  EXPECT_EQ(loaded->GetPassword(), "s3cret");
  EXPECT_EQ(loaded->GetUniqueID(), "SAM4:srv:radio");
}

TEST_P(SAM4Database, ConnectsAndAWrongPasswordShowsNowhere) {
  Connect();
  EXPECT_EQ(source->GetState(), dsConnected);
  EXPECT_TRUE(source->GetConnection());
  if (GetParam() == TSongDialect::SQLite) return;
  // The server itself sees the session of the role, in the named database.
  test::TProgramResult sessions = test::TPostgresServer::Shared().Psql(
      std::string("SELECT DISTINCT usename FROM pg_stat_activity WHERE datname = '") + kPGDatabase + "'");
  EXPECT_EQ(sessions.out, std::string(kRole) + "\n");

  const std::string wrong = "Wr0ng\"pass;word=x";
  TRef<TSAM4Database> denied = Source("PG", "127.0.0.1", kPGDatabase, kRole, wrong);
  EXPECT_THROW(denied->SetActiveSync(), Exception);
  EXPECT_EQ(denied->GetState(), dsDisconnected);
  // The connect thread's attempt is logged as the station sees it.
  denied->SetActive(true);
  const uint64_t before = denied->GetConnectRounds();
  denied->WakeConnectThread();
  for (int i = 0; i < 2000 && denied->GetConnectRounds() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(denied->GetState(), dsConnecting);
  EXPECT_TRUE(env.Logged(lcError, "Error connecting to SAM Broadcaster v4 (127.0.0.1)"));
  std::vector<std::string> texts = env.instance->LogTexts(lcError);
  texts.push_back(denied->GetErrorMessage());
  EXPECT_NE(denied->GetErrorMessage(), "");
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    EXPECT_EQ(text.find("Wr0ng"), std::string::npos) << text;
    EXPECT_EQ(text.find(kRolePassword), std::string::npos) << text;
  }
  denied->SetActive(false);
}

TEST_P(SAM4Database, ItemsTakeTheirValuesAndCuesFromTheRow) {
  EXPECT_THROW(source->CreatePlaylistItem("3"), Exception);
  try {
    source->CreatePlaylistItem("3");
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Not connected.");
  }
  Connect();
  TRef<IPlaylistItem> song = source->CreatePlaylistItem("3");
  ASSERT_TRUE(song);
  EXPECT_EQ(song->GetArtist(), "Artist");
  EXPECT_EQ(song->GetTitle(), "Song");
  EXPECT_DOUBLE_EQ(song->GetDuration(), 187.5);
  EXPECT_EQ(song->GetComment(), "live take");
  EXPECT_EQ(song->AsFile()->GetFilename(), "/m/song.mp3");
  EXPECT_EQ(song->GetDatabase(), "");
  EXPECT_EQ(song->GetDatabaseID(), "");

  struct TCue {
    const char* ID;
    double CueIn, Ramp1, FadeOut;
  } cues[] = {
      {"3", 0, 5, 0},       // "i=5000": the ramp alone
      {"2", 0, 0, 0},       // "x=3000" is no cue of this source
      {"4", 1, 0, 55},      // "c=1000&f=55000"
      {"6", 0.25, 0, 0},    // "c=&c=250&f=x": the first key that has digits
  };
  for (const TCue& c : cues) {
    TRef<IPlaylistItem> item = source->CreatePlaylistItem(c.ID);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), c.CueIn) << c.ID;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), c.Ramp1) << c.ID;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), c.FadeOut) << c.ID;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp2), 0) << c.ID;
  }

  EXPECT_THROW(source->CreatePlaylistItem("3a"), EConvertError);
  EXPECT_THROW(source->CreatePlaylistItem(""), EConvertError);
  try {
    source->CreatePlaylistItem("99");
    ADD_FAILURE() << "an unknown id made an item";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid id: 99");
  }
}

TEST_P(SAM4Database, SearchMatchesArtistOrTitleWithoutCaseInTitleOrder) {
  Connect();
  // Every row whose artist or title is set; only row 7 has neither.
  EXPECT_EQ(Search(""), (std::vector<std::string>{"Alpha", "Intro Theme", "Near miss", "Pure", "Song", "The intro",
                                                  "Untitled", "Zeta"}));
  EXPECT_EQ(Search("intro"), (std::vector<std::string>{"Intro Theme", "The intro"}));
  EXPECT_EQ(Search("BAND"), (std::vector<std::string>{"Alpha", "Zeta"}));
  EXPECT_EQ(Search("O'Brien"), (std::vector<std::string>{"Intro Theme"}));
  EXPECT_EQ(Search("no such song"), (std::vector<std::string>{}));
}

// A search's items find the cue sheets beside their files as single items do, also once their
// folder has been asked about often enough to be listed, and in a folder that is not there.
TEST_P(SAM4Database, SearchedItemsLoadTheCueSheetsBesideTheirFiles) {
  const std::filesystem::path folder = env.root / "music";
  std::filesystem::create_directories(folder);
  for (int i = 1; i <= 12; ++i) {
    const std::string name = (i < 10 ? "0" : "") + std::to_string(i);
    const std::string file = i == 12 ? "/no/such/folder/12.mp3" : (folder / (name + ".mp3")).string();
    Run("INSERT INTO songlist VALUES (" + std::to_string(100 + i) + ", 'Cue', 'Cued " + name + "', '" + file +
        "', 60000, '', '')");
  }
  // The first and the eleventh file have a sheet: one is asked about before the folder is listed,
  // one after.
  for (const char* name : {"01.mp3.cue", "11.mp3.cue"})
    std::ofstream(folder / name) << "  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n";
  Connect();
  TRef<IPlaylist> found = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
  source->SearchItems("Cued", {dbsfArtist, dbsfTitle}, found);
  ASSERT_EQ(found->GetCount(), 12);
  for (int i = 0; i < 12; ++i) {
    const bool sheet = i == 0 || i == 10;
    TRef<ICueData> markers = found->GetItem(i)->GetCueData();
    ASSERT_EQ(markers->GetCount(), sheet ? 1 : 0) << i;
    if (sheet) {
      EXPECT_DOUBLE_EQ(markers->GetItem(0)->GetPosition(), 1.0) << i;
    }
  }
}

TEST_P(SAM4Database, ReverseLookupFindsByFileName) {
  EXPECT_FALSE(source->ReverseLookup("/m/song.mp3")) << "not connected";
  Connect();
  EXPECT_TRUE(source->GetCapabilities().Contains(dcReverseLookup));
  TRef<IPlaylistItem> found = source->ReverseLookup("/m/song.mp3");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetTitle(), "Song");
  EXPECT_FALSE(source->ReverseLookup("/m/none.mp3"));
  EXPECT_FALSE(source->ReverseLookup("/m/song.mp3' OR '1'='1"));
}

TEST_P(SAM4Database, TreeListsArtistsAndTheirTitles) {
  Connect();
  TRef<test::TTreeRecorder> tree = MakeRef<test::TTreeRecorder>();
  EXPECT_EQ(tree->Fill(source, ntRoot), (std::vector<std::string>{"Artists"}));
  ASSERT_EQ(tree->Nodes.size(), 1u);
  EXPECT_EQ(tree->Nodes[0].NodeType, ntCustom + 1);
  EXPECT_TRUE(tree->Nodes[0].ExpectChildren);

  EXPECT_EQ(tree->Fill(source, ntCustom + 1),
            (std::vector<std::string>{"100 Pure", "100% Pure", "Artist", "Band", "O Brien", "O'Brien"}));
  for (const auto& node : tree->Nodes) {
    EXPECT_EQ(node.NodeType, ntCustom + 2);
    EXPECT_TRUE(node.ExpectChildren);
  }

  EXPECT_EQ(tree->Fill(source, ntCustom + 2, "Band"), (std::vector<std::string>{"Alpha", "Zeta"}));
  ASSERT_EQ(tree->Nodes.size(), 2u);
  EXPECT_EQ(tree->Nodes[0].NodeType, ntItem);
  EXPECT_EQ(tree->Nodes[0].Data, "2");
  EXPECT_DOUBLE_EQ(tree->Nodes[0].Duration, 100);
  EXPECT_EQ(tree->Nodes[1].Data, "1");
  EXPECT_DOUBLE_EQ(tree->Nodes[1].Duration, 200);
  EXPECT_FALSE(tree->Nodes[1].ExpectChildren);

  // The caption is a bound value: quotes and percent signs match exactly themselves.
  EXPECT_EQ(tree->Fill(source, ntCustom + 2, "O'Brien"), (std::vector<std::string>{"Intro Theme"}));
  EXPECT_EQ(tree->Fill(source, ntCustom + 2, "100% Pure"), (std::vector<std::string>{"Pure"}));
  EXPECT_EQ(tree->Fill(source, ntItem, "Band"), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tarvok
