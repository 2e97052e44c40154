// The playlist cache and play log of a music-database connection, on a library file and on a
// PostgreSQL database: a cache run writes the coming hours as playlist files (checked with ls and
// xmllint) and removes past ones, a request for an hour that fails while connected is answered from
// its file, the cache thread runs only in the playout mode, connected and with hours to cache, and
// play-log rows are read back by the database's own client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/factory.h"
#include "classes/messages.h"
#include "classes/variant.h"
#include "musicdb/db_connection.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// The connection under test. It fixes the capability set and, through the second using
// declaration, makes DoProcessMessage public, so that the play-log tests can hand it start and
// stop messages directly instead of going through a dispatcher.
class TCachingOpsConnection : public test::TOpsConnection {
 public:
  using test::TOpsConnection::TOpsConnection;
  // This set replaces the base answer and is not merged with it, so a capability that a new test
  // relies on has to be added here.
  TDBCapabilities GetDBCapabilities() override { return {dbcPlaylistCaching, dbcStorageRedirection}; }
  using test::TOpsConnection::DoProcessMessage;
};

// The parameter: true on PostgreSQL, false on a library file.
class DBConnectionCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  // Item classes and filters go into the factory first, then the storage row is written, and only
  // then is the connection made. SetActiveSync connects within the call, which is why the state
  // can be checked on the next line. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    RegisterPlaylistFilters(env.Factory());
    if (GetParam()) {
      server = std::make_unique<test::TMusicDBOnServer>("cache");
      ASSERT_TRUE(server->Ready()) << server->Error();
    } else {
      file = std::make_unique<test::TMusicDBFile>();
    }
    music = env.root.Path().string() + "/music/";
    fs::create_directories(music);
    Peer("INSERT INTO storages (name, defaultLocation) VALUES ('Music', '" + music + "')");
    // Exactly one of file and server is set by the branch above, and a null file means PostgreSQL.
    // Peer chooses its client by the same test.
    db = MakeRef<TCachingOpsConnection>(env.Data(), file ? file->ConnectionString() : server->ConnectionString());
    db->SetActiveSync();
    ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
  }
  // Gives up the connection while the instance and the database behind it still exist, since
  // fixture members are destroyed only after TearDown.
  void TearDown() override { db = nullptr; }

  // What the database's own client prints, "|" between columns.
  std::string Peer(const std::string& iSQL) {
    // A separate client process sees only what the connection has committed, and nothing of what
    // it holds in memory. A non-zero exit is a non-fatal failure, so the output is still returned
    // to the caller.
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    return r.out;
  }

  // Stores the hour of iSlot with one registered item per title.
  void StoreHour(TDateTime iSlot, const std::vector<std::string>& iTitles) {
    // Each item is registered first, and the playlist takes the stored copy that comes back, not
    // the local object, so the hour refers to items of this database. The title "Last" gives the
    // name music + "Last.mp3"; no such audio file is written here.
    TRef<IPlaylist> playlist = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    for (const std::string& title : iTitles) {
      TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
      item->SetFilename(music + title + ".mp3");
      item->SetTitle(title);
      item->SetDuration(180);
      playlist->Add(TRef<IInterface>(db->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, "").Get()));
    }
    db->SavePlaylist(iSlot, 0, playlist);
  }
  // The titles in playlist order. The playlist must not be null.
  std::vector<std::string> Titles(const TRef<IPlaylist>& iPlaylist) {
    std::vector<std::string> titles;
    for (int i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
    return titles;
  }
  // Builds the folder independently of the connection's own code: root, "PlaylistCache", database
  // ID, station. An empty ID drops its segment and does not leave a double slash. The trailing
  // slash is part of the result because callers append the file name directly.
  std::string CacheFolder() {
    const std::string id = db->GetDatabaseID();
    return env.root.Path().string() + "/PlaylistCache/" + (id.empty() ? "" : id + "/") + db->GetStation() + "/";
  }
  // Creates missing parent folders and replaces existing content. The stream is a temporary that
  // closes at the end of its statement, so the text is in the file when the call returns.
  static void WriteText(const std::string& iName, const std::string& iText) {
    fs::create_directories(fs::path(iName).parent_path());
    std::ofstream(iName, std::ios::binary) << iText;
  }

  // Declared first and therefore destroyed last, after the connection and the database fixtures
  // that are declared below it.
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  std::string music;
  TRef<TCachingOpsConnection> db;
};

// Fixed dates keep the expected file names constant. A slot is the sum of a date and a time of
// day, so kCacheToday + EncodeTime(14, 20, 0, 0) is 14:20 on 5 March 2024.
const TDateTime kCacheToday = EncodeDate(2024, 3, 5);
const TDateTime kCacheTomorrow = EncodeDate(2024, 3, 6);

// No hour count is set, so the default window applies: from 14:20 it covers 14 to 23 of 5 March
// (10 hours) and 0 to 13 of 6 March (14 hours), 24 in all. With hour 16 failing, 23 cache files
// remain, and the two files that are not the cache's own make 25.
TEST_P(DBConnectionCacheTest, RunWritesTheComingHoursAndDeletesOnlyPastHourFiles) {
  StoreHour(kCacheToday + EncodeTime(14, 0, 0, 0), {"Fourteen A", "Fourteen B"});
  StoreHour(kCacheTomorrow + EncodeTime(13, 0, 0, 0), {"Last"});
  const std::string folder = CacheFolder();
  // One file for each rule: hour 13 is past and goes, hour 14 is in the window and is overwritten,
  // "notes.qzp" is no hour name, and "2015-1-1-1.qzp" is long past but lacks the zero padding of
  // an hour name, so it stays.
  for (const char* name : {"2024-03-05-13.qzp", "2024-03-05-14.qzp", "notes.qzp", "2015-1-1-1.qzp"})
    WriteText(folder + name, "old");
  // One request of the run fails. The hours after 16 must still be written, so an error may cost
  // its own hour but must not end the run.
  db->Recorder()->FailOn("GET /playlists/2024/03/05/16/0", "hour 16 is broken");

  db->RunPlaylistCache(kCacheToday + EncodeTime(14, 20, 0, 0));

  std::vector<std::string> expected = {"2015-1-1-1.qzp", "notes.qzp"};
  for (int h = 14; h < 24; ++h)
    if (h != 16) expected.push_back("2024-03-05-" + std::to_string(h) + ".qzp");
  // Hours below 10 need the leading zero: hour 9 becomes "2024-03-06-09.qzp".
  for (int h = 0; h < 14; ++h) expected.push_back(std::string("2024-03-06-") + (h < 10 ? "0" : "") + std::to_string(h) + ".qzp");
  std::sort(expected.begin(), expected.end());
  test::TProgramResult ls = test::RunProgram({"ls", "-1", folder});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  std::vector<std::string> listed;
  std::string line;
  for (std::istringstream in(ls.out); std::getline(in, line);) listed.push_back(line);
  // Both lists are sorted with the same string comparison, because the order in which ls prints
  // depends on the locale.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(env.Logged(lcError, "Error creating playlist cache file " + folder + "2024-03-05-16.qzp: hour 16 is broken"));

  struct TCase {
    const char* File;
    std::vector<std::string> Titles;
  };
  // The first file held "old" before the run, the second is the last hour of the window, and the
  // third is an hour for which nothing was stored: it still gets a valid file, with an empty
  // playlist in it.
  for (const TCase& c : {TCase{"2024-03-05-14.qzp", {"Fourteen A", "Fourteen B"}}, TCase{"2024-03-06-13.qzp", {"Last"}},
                         TCase{"2024-03-05-15.qzp", {}}}) {
    SCOPED_TRACE(c.File);
    // With --noout the program only parses, so exit code 0 means well-formed XML. The titles are
    // checked separately by loading the file into a new playlist.
    test::TProgramResult lint = test::RunProgram({"xmllint", "--noout", folder + c.File});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    TRef<IPlaylist> read = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    read->LoadFromFile(folder + c.File);
    EXPECT_EQ(Titles(read), c.Titles);
  }
}

// The file for hour 10 is past at 14:20 and would be removed by a normal run. With zero hours the
// cleaning is left out as well as the writing.
TEST_P(DBConnectionCacheTest, NoHoursMeansNothingWrittenOrDeleted) {
  db->SetPlaylistCacheHours(0);
  const std::string old = CacheFolder() + "2024-03-05-10.qzp";
  WriteText(old, "old");
  db->RunPlaylistCache(kCacheToday + EncodeTime(14, 20, 0, 0));
  EXPECT_TRUE(fs::exists(old));
  // Counts the folder's entries: the single one is the old file, so nothing was added beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(CacheFolder()), fs::directory_iterator()), 1);
}

// A regular file in the folder's place blocks the creation of anything below it, even for root,
// whom permission bits would not stop. The run must return normally and log one error for each of
// the hours 14, 15 and 16.
TEST_P(DBConnectionCacheTest, UnwritableCacheFolderFailsEachHour) {
  WriteText(env.root.Path().string() + "/PlaylistCache", "a file where the folder belongs");
  db->SetPlaylistCacheHours(3);
  db->RunPlaylistCache(kCacheToday + EncodeTime(14, 20, 0, 0));
  std::vector<std::string> errors = env.instance->LogTexts(lcError);
  // rfind with position 0 matches only at the start of the text, so this counts messages by their
  // prefix and leaves out the hour-specific rest.
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [](const std::string& t) { return t.rfind("Error creating playlist cache file", 0) == 0; }),
            3);
}

// Three states of the cache behind a failing request: hour 14 has a good file, hour 15 has none,
// hour 17 has one that cannot be loaded. In the last two cases the caller gets the error of the
// request itself, not one about the cache file.
TEST_P(DBConnectionCacheTest, FailingRequestWhileConnectedIsAnsweredFromTheCache) {
  StoreHour(kCacheToday + EncodeTime(14, 0, 0, 0), {"Cached"});
  // One hour from 14:20 is hour 14 alone, which leaves 15 without a file.
  db->SetPlaylistCacheHours(1);
  db->RunPlaylistCache(kCacheToday + EncodeTime(14, 20, 0, 0));
  WriteText(CacheFolder() + "2024-03-05-17.qzp", "this is not a playlist");

  struct TCase {
    int Hour;
    const char* Error;  // "" when the cache answers
  };
  for (const TCase& c : {TCase{14, ""}, TCase{15, "database gone"}, TCase{17, "database gone"}}) {
    SCOPED_TRACE(c.Hour);
    const std::string path = Format("/playlists/2024/03/05/%.2d/0", c.Hour);
    db->Recorder()->FailOn("GET " + path, "database gone");
    const TDateTime slot = kCacheToday + EncodeTime(c.Hour, 0, 0, 0);
    std::string raised;
    TRef<IPlaylist> playlist;
    // If the call throws, raised takes the text and playlist stays null. An answer from the cache
    // leaves raised empty, which is what the table's "" compares with.
    try {
      playlist = db->GetPlaylist(slot, 0);
    } catch (const std::exception& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, c.Error);
    if (!*c.Error) {
      EXPECT_EQ(Titles(playlist), std::vector<std::string>{"Cached"});
      EXPECT_TRUE(env.Logged(lcWarning, "Using playlist cache file " + CacheFolder() + "2024-03-05-14.qzp"));
    }
  }
}

// Five hours from 14:20 are 14 to 18. The database disappears just before the request for 16, so
// 14 and 15 are already on disk while 16, 17 and 18 each fail and are logged one by one.
TEST_P(DBConnectionCacheTest, ADatabaseDroppedMidRunFailsEachRemainingHour) {
  if (!GetParam()) GTEST_SKIP() << "a library file cannot be dropped under an open connection";
  StoreHour(kCacheToday + EncodeTime(14, 0, 0, 0), {"Before"});
  db->SetPlaylistCacheHours(5);
  // FORCE ends the sessions still connected, among them the one under test; without it PostgreSQL
  // refuses to drop a database in use.
  db->Recorder()->Before("GET /playlists/2024/03/05/16/0", [this] {
    test::TPostgresServer::Shared().Psql("DROP DATABASE " + server->Name() + " WITH (FORCE)");
  });
  db->RunPlaylistCache(kCacheToday + EncodeTime(14, 20, 0, 0));
  const std::string folder = CacheFolder();
  EXPECT_TRUE(fs::exists(folder + "2024-03-05-14.qzp"));
  EXPECT_TRUE(fs::exists(folder + "2024-03-05-15.qzp"));
  for (int h = 16; h < 19; ++h) {
    const std::string name = Format("2024-03-05-%.2d.qzp", h);
    EXPECT_FALSE(fs::exists(folder + name)) << name;
    EXPECT_TRUE(env.Logged(lcError, "Error creating playlist cache file " + folder + name)) << name;
  }
}

// The play log: which starts and stops become requests, and what waits while the database fails.
class DBConnectionPlayLogTest : public DBConnectionCacheTest {
 protected:
  // Returns the stored copy, which carries this connection's database and ID. The tests turn such
  // an item into a foreign one by changing its database afterwards.
  TRef<IPlaylistItem> Own(const std::string& iTitle) {
    TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
    item->SetFilename(music + iTitle + ".mp3");
    item->SetTitle(iTitle);
    return db->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, "");
  }
  // Passes the message straight to the handler on the test's thread, so the requests can be read
  // as soon as it returns. The arguments are positional: item, an integer 0, then the playback ID,
  // which ends up in the uniqueid column.
  void Start(const TRef<IPlaylistItem>& iItem, const std::string& iPlayback) {
    db->DoProcessMessage(MakeRef<TBaseMessage>("ITEM_START", 0,
                                               std::initializer_list<Variant>{Variant(TRef<IInterface>(iItem.Get())),
                                                                              Variant(int32_t(0)), Variant(iPlayback)}));
  }
  // Takes the same arguments as Start with the played duration added. The playback ID has to equal
  // that of the start for the stop to complete its row.
  void Stop(const TRef<IPlaylistItem>& iItem, const std::string& iPlayback, double iDuration) {
    db->DoProcessMessage(MakeRef<TBaseMessage>(
        "ITEM_STOP", 0,
        std::initializer_list<Variant>{Variant(TRef<IInterface>(iItem.Get())), Variant(int32_t(0)), Variant(iPlayback),
                                       Variant(iDuration)}));
  }
  // The playback ID and the duration are the last two columns, so a finished entry ends like
  // "|play-own|12.5".
  std::string Rows() {
    return Peer("SELECT item, studio, uniqueid, duration FROM playlistlog ORDER BY studio");
  }
};

TEST_P(DBConnectionPlayLogTest, OnlyOwnLoggedItemsAreSent) {
  struct TCase {
    const char* Name;
    bool Foreign, NoLogging, Disabled, OffAirNoLogging;
    std::vector<std::string> Requests;
  };
  const std::vector<std::string> both = {"POST /playlistlog/start", "POST /playlistlog/stop"};
  // The off-air case is the uneven one: the start is held back but the stop is still sent. As no
  // start made a row for it, that stop changes nothing, and the table ends with one row.
  for (const TCase& c : {TCase{"own", false, false, false, false, both},
                         TCase{"foreign", true, false, false, false, {}},
                         TCase{"pioNoLogging", false, true, false, false, {}},
                         TCase{"dboDisableInternalLogging", false, false, true, false, {}},
                         TCase{"off air", false, false, false, true, {"POST /playlistlog/stop"}}}) {
    SCOPED_TRACE(c.Name);
    TRef<IPlaylistItem> item = Own(c.Name);
    if (c.Foreign) item->SetDatabase("TarvokDB:elsewhere");
    if (c.NoLogging) item->SetOptions({pioNoLogging});
    // The connection's options are put back at the end of each round. On-air state and instance
    // options need no restoring, since every round sets both.
    TDBOptions options = db->GetOptions();
    db->SetOptions(c.Disabled ? TDBOptions{dboDisableInternalLogging} : TDBOptions{});
    env.instance->SetOnAir(!c.OffAirNoLogging);
    env.instance->SetOptions(c.OffAirNoLogging ? Bit(goNoLoggingOffAir) : 0);
    // Registering the item made requests of its own, so the record is emptied before the start.
    db->Recorder()->Clear();
    Start(item, std::string("play-") + c.Name);
    Stop(item, std::string("play-") + c.Name, 12.5);
    EXPECT_EQ(db->Recorder()->Calls(), c.Requests);
    db->SetOptions(options);
  }
  // Only the own item's start made a row; its stop filled in the duration.
  const std::string rows = Rows();
  EXPECT_NE(rows.find("|play-own|12.5"), std::string::npos) << rows;
  // Peer keeps the client's line ends here, so the number of newlines is the number of rows.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
}

// Entries queue up behind the first one that cannot be written. The start of "pa" fails, the stop
// of "pa" and the start of "pb" join it, and each new entry only tries the head of the queue
// again. That gives three requests, all of them starts, and no stop overtakes its start.
TEST_P(DBConnectionPlayLogTest, EntriesMadeDuringAnOutageAreSentInOrderOnceItEnds) {
  TRef<IPlaylistItem> a = Own("A");
  TRef<IPlaylistItem> b = Own("B");
  env.instance->SetOnAir(true);
  db->Recorder()->Clear();
  db->Recorder()->FailOn("POST /playlistlog/start", "database down");
  Start(a, "pa");
  Stop(a, "pa", 10);
  Start(b, "pb");
  EXPECT_EQ(db->Recorder()->Calls(), std::vector<std::string>(3, "POST /playlistlog/start")) << "one try per entry";
  std::vector<std::string> errors = env.instance->LogTexts(lcError);
  // Three tries failed but one error is logged, so a long outage does not fill the log.
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [](const std::string& t) { return t.rfind("Error writing log entry into database", 0) == 0; }),
            1);
  // Connecting again sends what waited; the last stop follows it.
  db->ConnectWithLogin(db->GetUser(), db->GetPassword());
  std::vector<std::string> flushed = db->Recorder()->Calls();
  ASSERT_GE(flushed.size(), 3u);
  // Only the tail is compared, because the list still holds the three failed tries and whatever
  // connecting itself requested. The size check before it keeps end() - 3 within the vector.
  EXPECT_EQ(std::vector<std::string>(flushed.end() - 3, flushed.end()),
            (std::vector<std::string>{"POST /playlistlog/start", "POST /playlistlog/stop", "POST /playlistlog/start"}));
  // With the queue empty again, this stop goes out at once and becomes the fourth request of the
  // tail.
  Stop(b, "pb", 20);
  std::vector<std::string> calls = db->Recorder()->Calls();
  ASSERT_GE(calls.size(), 4u) << ::testing::PrintToString(calls);
  const std::vector<std::string> sent(calls.end() - 4, calls.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"POST /playlistlog/start", "POST /playlistlog/stop",
                                            "POST /playlistlog/start", "POST /playlistlog/stop"}));
  const std::string rows = Rows();
  EXPECT_NE(rows.find("|pa|10"), std::string::npos) << rows;
  EXPECT_NE(rows.find("|pb|20"), std::string::npos) << rows;
  // Two playbacks, two rows: the failed tries left none behind.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << rows;
}

// An instance in the mode it is made in, with a corrected clock the test sets.
class TClockedPlaylistInstance : public test::TPlaylistTestInstance {
 public:
  TClockedPlaylistInstance(const std::string& iRoot, const std::string& iMode) : TPlaylistTestInstance(iRoot, iMode) {}
  // At 14:20 a window of two hours means the files for 14 and 15, whatever the real time is.
  TDateTime FakeNow() override { return kCacheToday + EncodeTime(14, 20, 0, 0); }
};

// The cache thread, left to itself: only the connection in the playout mode, connected and with hours
// to cache writes files, and it picks the hours by the instance's corrected clock.
TEST(DBConnectionCacheThread, RunsOnlyInPlayoutConnectedAndWithHours) {
  struct TCase {
    const char* Name;
    const char* Mode;
    bool Connect;
    int Hours;
  };
  const TCase cases[] = {{"runs", "playout", true, 2},
                         {"not playout", "config", true, 2},
                         {"disconnected", "playout", false, 2},
                         {"no hours", "playout", true, 0}};
  // Each case gets its own root, instance and library, so a cache file can be traced to one
  // connection. The instance is declared before the connection, which is therefore destroyed
  // first.
  struct TWorld {
    test::TempDir root;
    TRef<TClockedPlaylistInstance> instance;
    test::TMusicDBFile file;
    TRef<TCachingOpsConnection> db;
    std::string folder;
  };
  std::vector<std::unique_ptr<TWorld>> worlds;
  for (const TCase& c : cases) {
    auto w = std::make_unique<TWorld>();
    fs::create_directories(w->root / "config");
    w->instance = TRef<TClockedPlaylistInstance>::Adopt(new TClockedPlaylistInstance(w->root.Path().string(), c.Mode));
    test::RegisterMusicDBItemClasses(*w->instance->GetFactory());
    RegisterPlaylistFilters(*w->instance->GetFactory());
    w->db = MakeRef<TCachingOpsConnection>(TRef<IInstanceData>(w->instance.Get()), w->file.ConnectionString());
    // Set before connecting. Otherwise the thread could find the "no hours" connection connected
    // while it still has the default window, and write files.
    w->db->SetPlaylistCacheHours(c.Hours);
    if (c.Connect) {
      w->db->SetActiveSync();
      EXPECT_EQ(w->db->GetState(), dsConnected) << c.Name;
    }
    const std::string id = w->db->GetDatabaseID();
    w->folder = w->root.Path().string() + "/PlaylistCache/" + (id.empty() ? "" : id + "/") + w->db->GetStation() + "/";
    worlds.push_back(std::move(w));
  }
  // The thread looks every 10 seconds; the connections were made after its first look.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for hour 15, the second and last of the window, so that hour 14 must be there as well.
  // The limit of 60 seconds leaves room for several looks.
  while (!fs::exists(worlds[0]->folder + "2024-03-05-15.qzp") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(worlds[0]->folder + "2024-03-05-15.qzp")) << "the playout connection never cached";
  EXPECT_TRUE(fs::exists(worlds[0]->folder + "2024-03-05-14.qzp"));
  // The others looked at least as often by now.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Tests for the cache folder itself and not for a file in it, so even an empty folder counts as
  // a failure. Index 0 is the connection that does cache; worlds and cases share their indexes.
  for (size_t i = 1; i < worlds.size(); ++i) EXPECT_FALSE(fs::exists(worlds[i]->root / "PlaylistCache")) << cases[i].Name;
  // The connection is released before its instance is finalized.
  for (auto& w : worlds) {
    w->db = nullptr;
    w->instance->Finalize();
  }
}

// Gives the tests readable suffixes, "SQLite" or "PostgreSQL", in place of the parameter's index.
// gtest accepts only letters, digits and underscores here.
std::string BackendName(const ::testing::TestParamInfo<bool>& iInfo) { return iInfo.param ? "PostgreSQL" : "SQLite"; }
INSTANTIATE_TEST_SUITE_P(Backends, DBConnectionCacheTest, ::testing::Bool(), BackendName);
// The derived fixture needs an instantiation of its own. It runs only the play-log tests; the
// cache tests belong to the suite of the base fixture.
INSTANTIATE_TEST_SUITE_P(Backends, DBConnectionPlayLogTest, ::testing::Bool(), BackendName);

}  // namespace
}  // namespace tarvok
