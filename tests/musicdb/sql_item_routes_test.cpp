// The item records of the SQL back end, each case on SQLite and on PostgreSQL: items stored and read
// back whole, what another client of the database sees of them, loading stored rows, the attribute,
// folder, restriction and batch routes, deleting items, the user levels of the routes and of
// PostgreSQL logins, and bad input that leaves the stored rows as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/base64.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist/cue_data.h"
#include "playlist/file_playlist_item.h"
#include "playlist/inline_data.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using TItemInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// The parameter of the suite: each TEST_P below runs once per value. Only SetUp reads it. The
// cases ask instead whether the member "file" is set, which holds for SQLite alone.
enum class TDialect { SQLite, PostgreSQL };

// Gives googletest the last part of each test name, as in
// Dialects/ItemRoutesTest.StoredRowsLoadLeniently/SQLite. Such names may hold only letters, digits
// and underscores, and must differ between the parameters.
std::string DialectName(const ::testing::TestParamInfo<TDialect>& iInfo) {
  return iInfo.param == TDialect::SQLite ? "SQLite" : "PostgreSQL";
}

// Runs the call and returns the text of the exception it raised, or "" if it raised none. Only E
// and types derived from it are caught; any other exception leaves the helper and fails the test.
// Naming a type such as E403 therefore checks the type as well as the text.
template <class E = Exception, class F>
std::string ItemRaised(F&& iCall) {
  try {
    iCall();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

// A library of either dialect with its back end, and a second client (sqlite3 or psql) that reads
// what the back end wrote.
class ItemRoutesTest : public ::testing::TestWithParam<TDialect> {
 protected:
  // Builds the back end of the current dialect and sets either "file" or "server", leaving the
  // other null. When the server is not ready, the ASSERT is a fatal failure in SetUp, and
  // googletest then skips the test body, so no case runs with a null backend.
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    if (GetParam() == TDialect::SQLite) {
      file = std::make_unique<test::TMusicDBFile>();
      // Both branches end in the common base type, so the cases cannot call anything that only one
      // dialect offers.
      backend = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), file->Connect(), TDBBackendOptions{}).Get());
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("items");
      ASSERT_TRUE(server->Ready()) << server->Error();
      backend =
          TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), server->Connect(), TDBBackendOptions{}).Get());
    }
    // The storages 1 to 7 that the cases' files name.
    backend->GetConnection()
        ->PrepareStatement("INSERT INTO storages (name) VALUES ('1'), ('2'), ('3'), ('4'), ('5'), ('6'), ('7')")
        ->ExecuteUpdatePrepared();
  }

  // The rows of the query as the other client prints them: one line per row, "|" between columns,
  // NULL as nothing.
  std::string Peer(const std::string& iSQL) {
    test::TProgramResult r;
    if (file) {
      r = test::RunProgram({"sqlite3", file->File(), iSQL});
      EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    } else {
      r = server->Psql(iSQL);
    }
    // A failing client does not stop the case. Its error text is printed here, and the comparison
    // that uses the result usually fails after it.
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    // Trailing line ends are cut, so one row with a single NULL column reads the same as no row at
    // all. That is why the cases select "x IS NULL" when they need to know that a column is NULL.
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The count is text, to be compared with "0" or "15". The condition goes into the statement as
  // it stands, and an empty one counts the whole table.
  std::string Count(const std::string& iTable, const std::string& iWhere = "") {
    return Peer("SELECT COUNT(*) FROM " + iTable + (iWhere.empty() ? "" : " WHERE " + iWhere));
  }

  // Calls the back end directly, with no HTTP in between. The level defaults to ulAdmin, so a case
  // about rights has to pass a lower one. Parameters are "name=value" strings, such as
  // "externalid=1".
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const TRef<IPersistentStorage>& iDocument = nullptr, TDBUserLevel iLevel = ulAdmin,
                                   const std::vector<std::string>& iParameters = {}) {
    return backend->ProcessRequest(iMethod, iURL, "1", iLevel, nullptr, iDocument, NewStrings(iParameters), nullptr);
  }
  // POSTs the item; its new id.
  std::string Post(const TRef<IPlaylistItem>& iItem) {
    // The new ID is taken from the reply and is not written into iItem here. A case that needs an
    // item carrying its ID reads it back with Get, and Expected sets the ID on a copy.
    return Request("POST", "/items/", iItem->Save(0))->AsString()->GetValue();
  }
  // Sends the single read and builds a new item object from the reply, so a change to the result
  // touches neither the database nor the item that was posted.
  TRef<IPlaylistItem> Get(const std::string& iID) {
    return CreatePlaylistItemFromPersistentObject(env.Data(), Request("GET", "/items/" + iID)->AsObject());
  }
  // The value tree the database should give back for the item stored under iID. The identifiers
  // that each playlist gives its entries anew are left out of both.
  static std::string WithoutEntryIDs(const std::string& iJSON) {
    // Matches only a braced identifier of 36 characters, so numeric database IDs stay in the
    // comparison. The comma after it goes too: {"ID":"{...}","Title":"A"} becomes {"Title":"A"}.
    static const std::regex kEntryID(R"("ID":"\{[0-9A-F-]{36}\}",?)");
    return std::regex_replace(iJSON, kEntryID, "");
  }
  // Works on a clone, so the caller's item does not get the database ID and can be posted or
  // changed again. The result is compared with Stored as text, so the order of the members counts
  // as well as their values.
  std::string Expected(const TRef<IPlaylistItem>& iItem, const std::string& iID) {
    TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(iItem->Clone());
    copy->SetDatabaseID(iID);
    return WithoutEntryIDs(copy->Save(0)->AsJSon(false, false));
  }
  std::string Stored(const std::string& iID) {
    return WithoutEntryIDs(Request("GET", "/items/" + iID)->AsJSon(false, false));
  }

  // A file item that exists only in memory, with the length given by hand. The cue positions that
  // the cases set, such as 190, lie within these 200. Title and artist differ, so a mix-up of the
  // two columns would show.
  TRef<IFilePlaylistItem> FileItem(const std::string& iName, const std::string& iTitle) {
    TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
    item->SetFilename(iName);
    item->SetTitle(iTitle);
    item->SetArtist("Artist of " + iTitle);
    item->SetDuration(200);
    return item;
  }

  // Two regions, so that a region container has the contents 1 (North) and 2 (South). Declared
  // first and therefore destroyed last, after the back end that was built on its data.
  TItemInstance env{"[Regions]\nItem1=North\nItem2=South\n"};
  // Besides holding the SQLite library, this pointer tells the cases which dialect runs: "file ? a
  // : b" picks the text sqlite3 prints or the one psql prints.
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  // Declared last so that it is released first, before the database file or server its connection
  // belongs to.
  TRef<TSQLDBBackend> backend;
};

INSTANTIATE_TEST_SUITE_P(Dialects, ItemRoutesTest, ::testing::Values(TDialect::SQLite, TDialect::PostgreSQL),
                         DialectName);

// ---- round trips ---------------------------------------------------------------------------------

TEST_P(ItemRoutesTest, ItemsComeBackAsTheyWereStored) {
  // A file with every cue position, a track marker, an icon, attributes and columns of its own.
  TRef<IFilePlaylistItem> song = FileItem("storage:///1/Rock/Song.mp3", "Song");
  song->SetItemType(pitMusic);
  song->SetComment("line one\nline two");
  // The low byte of the number is red, so the database text has the bytes in reverse order:
  // 0x00336699 is stored as #996633.
  song->SetColor(0x00336699);
  song->SetExternalID("EXT-1");
  song->SetFadeDuration(2.5);
  song->SetAmplification(-3.5f);
  song->SetPitch(1.5f);
  song->SetTempo(-2.0f);
  song->GetAttributes()->Add("Genre=Rock");
  song->GetAttributes()->Add("Year=1999");
  // Gives the positions 1.25, 11.25 and so on up to 141.25. None is 0, because 0 counts as not set
  // and would leave no row, and the case expects 15 rows in item_cuemarkers.
  for (int i = 0; i < 15; ++i) song->SetCuePosition(static_cast<TCuePositionType>(i), 1.25 + i * 10);
  TRef<TTrackCueDataItem> track = MakeRef<TTrackCueDataItem>(env.Data());
  track->SetPosition(42.5);
  track->SetTitle("Inner track");
  song->GetCueData()->Add(TRef<IInterface>(static_cast<ITrackCueDataItem*>(track.Get())));
  // The length 16 is needed because the literal contains zero bytes; without it the string would
  // end after the first 8 bytes. The data then shows whether binary content survives the way
  // through Base64 and the text column.
  const std::string iconBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "icon";
  song->SetIconFilename("cover.png");
  song->GetIconData()->SetBase64String(Base64Encode(iconBytes));

  TRef<IFilePlaylistItem> web = FileItem("http://radio.example/news.mp3", "News");
  TRef<IStreamPlaylistItem> stream(MakeRef<TStreamPlaylistItem>(env.Data()).Get());
  stream->SetURL("https://radio.example/live");
  stream->SetTitle("Live");
  TRef<ISilencePlaylistItem> silence = CreateSilencePlaylistItem(env.Data());
  silence->SetDuration(5);

  // The song is stored before the others because the container below needs an entry that is
  // already in the database.
  const std::string songID = Post(TRef<IPlaylistItem>(song.Get()));
  // The item read back carries its database ID, which "song" does not. This is what lets the
  // container store its first entry as a reference to that row.
  TRef<IPlaylistItem> stored = Get(songID);
  TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(env.Data());
  container->SetTitle("Block");
  container->GetPlaylist()->Add(TRef<IInterface>(stored->Clone().Get()));
  // This entry was never posted and has no database ID, so the container's own row must hold all
  // of it.
  container->GetPlaylist()->Add(TRef<IInterface>(FileItem("storage:///2/free.mp3", "Free").Get()));

  TRef<IRegionContainerPlaylistItem> regions = CreateRegionContainerPlaylistItem(env.Data());
  regions->SetTitle("Regional news");
  // The filler and the contents of the regions share one table, item_containercontent, and are
  // told apart there only by their position.
  regions->SetFiller(TRef<IPlaylistItem>(FileItem("storage:///1/bed.mp3", "Bed").Get()));
  regions->GetContent(1)->Add(TRef<IInterface>(FileItem("storage:///3/north.mp3", "North").Get()));
  regions->GetContent(2)->Add(TRef<IInterface>(FileItem("storage:///3/south.mp3", "South").Get()));
  regions->GetContent(2)->Add(TRef<IInterface>(FileItem("storage:///3/south2.mp3", "South 2").Get()));

  std::map<std::string, TRef<IPlaylistItem>> items = {
      {"file", TRef<IPlaylistItem>(song.Get())},
      {"network file", TRef<IPlaylistItem>(web.Get())},
      {"stream", TRef<IPlaylistItem>(stream.Get())},
      {"silence", TRef<IPlaylistItem>(silence.Get())},
      {"container", TRef<IPlaylistItem>(container.Get())},
      {"regions", TRef<IPlaylistItem>(regions.Get())},
  };
  // Filled in advance with the song's ID, so the loop does not post the song a second time and the
  // container's reference points to the row that is checked.
  std::map<std::string, std::string> ids = {{"file", songID}};
  for (const auto& [name, item] : items) {
    SCOPED_TRACE(name);
    if (!ids.count(name)) ids[name] = Post(item);
    EXPECT_EQ(Stored(ids[name]), Expected(item, ids[name]));
  }

  // What another client sees.
  EXPECT_EQ(Peer("SELECT storage, filename, type, color, externalid FROM items WHERE idx=" + songID),
            "1|Rock/Song.mp3|Music|#996633|EXT-1");
  EXPECT_EQ(Count("item_cuemarkers", "item=" + songID), "15");
  EXPECT_EQ(Peer("SELECT class FROM item_cuedata WHERE item=" + songID), "Track");
  EXPECT_EQ(Peer("SELECT data FROM item_icons WHERE item=" + songID), Base64Encode(iconBytes));
  EXPECT_EQ(Peer("SELECT storage IS NULL, filename FROM items WHERE idx=" + ids["network file"]),
            file ? "1|http://radio.example/news.mp3" : "t|http://radio.example/news.mp3");
  EXPECT_EQ(Peer("SELECT storage IS NULL, filename IS NULL FROM items WHERE idx=" + ids["stream"]),
            file ? "1|1" : "t|t");
  // The unchanged database entry is stored by reference only; the free one whole.
  EXPECT_EQ(Peer("SELECT pos, subitem, xmldata IS NULL FROM item_containercontent WHERE item=" + ids["container"] +
                 " ORDER BY pos"),
            file ? "0|" + songID + "|1\n1||0" : "0|" + songID + "|t\n1||f");
  // The position is the region's number times 1000000 plus the index within the region. The filler
  // has 0, North 1000000, and the two South entries 2000000 and 2000001.
  EXPECT_EQ(Peer("SELECT pos FROM item_containercontent WHERE item=" + ids["regions"] + " ORDER BY pos"),
            "0\n1000000\n2000000\n2000001");

  // A customized container keeps the changed fields of the same entry.
  container->SetCustomized(true);
  Request("PUT", "/items/" + ids["container"], container->Save(0));
  EXPECT_EQ(Peer("SELECT xmldata FROM item_containercontent WHERE item=" + ids["container"] + " AND pos=0"),
            container->GetPlaylist()->GetItem(0)->GetFilteredXML(144));
  // The item must still read back whole, now that its first entry is put together from the
  // referenced row and the fields kept in xmldata.
  EXPECT_EQ(Stored(ids["container"]), Expected(TRef<IPlaylistItem>(container.Get()), ids["container"]));
}

TEST_P(ItemRoutesTest, TheBatchReadAnswersWhatTheSingleReadsAnswer) {
  // Items with attributes, cue points and cue data, an icon, and containers whose entries are read
  // from the database too; then enough plain rows that the IDs span two statements.
  TRef<IFilePlaylistItem> song = FileItem("storage:///1/Rock/Song.mp3", "Song");
  // The two names differ only in case. The case does not say what becomes of them, only that the
  // batch read must treat them exactly as the single read does.
  song->GetAttributes()->Add("genre=Pop");
  song->GetAttributes()->Add("Genre=Rock");
  song->SetCuePosition(ptCueIn, 1.5);
  song->SetCuePosition(ptFadeOut, 190);
  TRef<TTrackCueDataItem> track = MakeRef<TTrackCueDataItem>(env.Data());
  track->SetTitle("Inner track");
  song->GetCueData()->Add(TRef<IInterface>(static_cast<ITrackCueDataItem*>(track.Get())));
  song->SetIconFilename("cover.png");
  const std::string songID = Post(TRef<IPlaylistItem>(song.Get()));
  TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(env.Data());
  // One container refers to a stored item and the next holds an item of its own, so the batch has
  // to resolve both kinds of entry.
  container->GetPlaylist()->Add(TRef<IInterface>(Get(songID).Get()));
  TRef<IRegionContainerPlaylistItem> regions = CreateRegionContainerPlaylistItem(env.Data());
  regions->GetContent(2)->Add(TRef<IInterface>(FileItem("storage:///3/south.mp3", "South").Get()));
  const std::string containerID = Post(TRef<IPlaylistItem>(container.Get()));
  const std::string regionsID = Post(TRef<IPlaylistItem>(regions.Get()));
  // The recursion starts at 1000 and adds rows while i is below 1249, so the last is 1249 and
  // there are 250 rows. No xmldata is given, so these items have to load from their columns.
  backend->GetConnection()
      ->PrepareStatement("INSERT INTO items (idx, xmltype, title, type, totalduration) WITH RECURSIVE n(i) AS (SELECT "
                         "1000 UNION ALL SELECT i+1 FROM n WHERE i<1249) SELECT i, 'Silence', 'Quiet ' || i, "
                         "'Jingle', 5 FROM n")
      ->ExecuteUpdatePrepared();
  // One attribute in the middle of the long run shows whether the details read for many items at
  // once reach the right one.
  Peer("INSERT INTO item_attributes (item, name, value) VALUES (1200, 'Mood', 'calm')");

  // Unsorted on purpose, with two IDs that have no row and one ID twice. The 250 plain rows follow
  // in falling order, so a reply in the order of the database rather than of the request would
  // fail.
  std::vector<std::string> ids = {regionsID, "999999", songID, containerID, songID, "0"};
  for (int i = 1249; i >= 1000; --i) ids.push_back(std::to_string(i));
  TRef<IPersistentArray> asked = MakeRef<TPersistentArray>();
  for (const std::string& id : ids) asked->AddString(id);
  TRef<IPersistentArray> reply = Request("GET", "/batch/items/", asked)->AsArray();
  // Must be fatal, because the loop below reads the reply by the index of each requested ID.
  ASSERT_EQ(reply->GetCount(), static_cast<int>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    TRef<IPersistentStorage> entry = reply->GetItem(static_cast<int>(i));
    // An ID without a row answers null in its own place. If it were dropped, every later entry
    // would move up and no longer match its ID.
    if (ids[i] == "999999" || ids[i] == "0")
      EXPECT_EQ(entry->GetType(), TPersistentType::ptNull);
    else
      EXPECT_EQ(WithoutEntryIDs(entry->AsJSon(false, false)), Stored(ids[i]));
  }
  // The same ID twice gives two objects.
  std::vector<TRef<IPlaylistItem>> twice = backend->LoadItems({songID, songID});
  EXPECT_NE(twice[0].Get(), twice[1].Get());

  // An empty list is a valid request with an empty reply. Only a request with no document at all
  // is refused, as the last check of this case shows.
  EXPECT_EQ(Request("GET", "/batch/items/", PersistentFromJSON("[]"))->AsArray()->GetCount(), 0);
  // A malformed ID fails the batch with the error its single read gives.
  EXPECT_EQ(ItemRaised([&] { Request("GET", "/batch/items/", PersistentFromJSON(R"(["1000","x1"])")); }),
            ItemRaised([&] { Request("GET", "/items/x1"); }));
  EXPECT_EQ(ItemRaised([&] { Request("GET", "/batch/items/"); }), "Missing upload document");
}

TEST_P(ItemRoutesTest, PutReplacesTheDetailsAndKeepsTheCreationTime) {
  TRef<test::TPlaylistTestInstance> instance = env.instance;
  // The correction starts at 0, so the stamps of the POST can be told from those of the PUT, which
  // comes after the clock is moved by 1.0, one day.
  instance->SetTimeCorrection(0);
  TRef<IFilePlaylistItem> song = FileItem("storage:///1/a.mp3", "A");
  song->GetAttributes()->Add("Genre=Rock");
  song->GetAttributes()->Add("Mood=Calm");
  song->SetCuePosition(ptCueIn, 1);
  song->SetCuePosition(ptFadeOut, 150);
  song->SetIconFilename("a.png");
  song->GetIconData()->SetBase64String(Base64Encode("ABC"));
  const std::string id = Post(TRef<IPlaylistItem>(song.Get()));
  const std::string created = Peer("SELECT created FROM items WHERE idx=" + id);
  // A new item gets the same stamp in both columns. Only a later PUT makes them differ.
  EXPECT_EQ(created, Peer("SELECT updated FROM items WHERE idx=" + id));

  // The instance's clock runs a day ahead: the stamps follow it, not the system clock.
  instance->SetTimeCorrection(1.0);
  song->GetAttributes()->Clear();
  song->GetAttributes()->Add("Genre=Jazz");
  // Setting a position to 0 removes it, so after the PUT only the CueIn row may be left.
  song->SetCuePosition(ptFadeOut, 0);
  // Only the icon's name is emptied here, and that is enough for the item to have no row in
  // item_icons afterwards.
  song->SetIconFilename("");
  song->SetTitle("A2");
  Request("PUT", "/items/" + id, song->Save(0));
  EXPECT_EQ(Peer("SELECT created FROM items WHERE idx=" + id), created);
  // Both sides are text. The comparison works because the stamps begin with the year, so a later
  // one also sorts later.
  EXPECT_GT(Peer("SELECT updated FROM items WHERE idx=" + id), created);
  // The difference is computed by the database: julianday counts in days, and PostgreSQL subtracts
  // to an interval. Both limits lie a little below one full day, which leaves room for rounding.
  EXPECT_EQ(Peer(file ? "SELECT julianday(updated) - julianday(created) > 0.99 FROM items WHERE idx=" + id
                      : "SELECT updated - created > interval '23 hours' FROM items WHERE idx=" + id),
            file ? "1" : "t");
  // One row is expected where there were two: Mood is gone and Genre has its new value, so the PUT
  // replaces the set of attributes instead of adding to it.
  EXPECT_EQ(Peer("SELECT name, value FROM item_attributes WHERE item=" + id), "Genre|Jazz");
  EXPECT_EQ(Peer("SELECT type FROM item_cuemarkers WHERE item=" + id), "CueIn");
  EXPECT_EQ(Count("item_icons", "item=" + id), "0");
  EXPECT_EQ(Get(id)->GetTitle(), "A2");
  // A PUT of an item that does not exist stores nothing.
  EXPECT_EQ(ItemRaised<EInvalidItem>([&] { Request("PUT", "/items/999", song->Save(0)); }), "Invalid item ID: 999");
  // The attributes belong to rows of their own, so a PUT that wrote them before finding the item
  // missing would leave them behind for 999.
  EXPECT_EQ(Count("item_attributes", "item=999"), "0");
}

// The request tool reads what the back end stored, and jq reads the tool's reply.
TEST_P(ItemRoutesTest, TheRequestToolAnswersTheStoredItem) {
  TRef<IFilePlaylistItem> song = FileItem("storage:///1/Rock/Song.mp3", "Song");
  song->GetAttributes()->Add("Genre=Rock");
  song->SetCuePosition(ptCueIn, 1.5);
  const std::string id = Post(TRef<IPlaylistItem>(song.Get()));
  std::vector<std::string> args = {TARVOK_DBREQ};
  std::vector<std::string> environment;
  // The environment ends with a null pointer. It is copied so that the PostgreSQL branch can add
  // the password without changing this process's own variables.
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  if (file) {
    // The tool opens the file from a second process while the back end of this test still has its
    // connection.
    args.insert(args.end(), {"--sqlite", file->File()});
  } else {
    const test::TPostgresServer& pg = test::TPostgresServer::Shared();
    args.insert(args.end(), {"--pg", "Server=127.0.0.1;Port=" + std::to_string(pg.Port()) + ";Database=" +
                                         server->Name() + ";User_Name=" + test::TPostgresServer::User()});
    // PGPASSWORD is the variable from which the PostgreSQL client library takes a password, so the
    // connection text on the command line carries none.
    environment.push_back("PGPASSWORD=" + test::TPostgresServer::Password());
  }
  // ReadOnly, the level a login without any role gets, has to be enough for reading an item.
  args.insert(args.end(), {"--level", "ReadOnly", "GET", "/items/" + id});
  test::TProgramResult reply = test::RunProgram(args, {.env = environment});
  ASSERT_EQ(reply.exitCode, 0) << reply.err;
  // The tool ends its reply with one line break, which the value tree of Expected does not have.
  EXPECT_EQ(WithoutEntryIDs(reply.out), Expected(TRef<IPlaylistItem>(song.Get()), id) + "\n");
  const std::string replyFile = env.root.Path().string() + "/reply.json";
  // The reply goes through a file because jq is given a path to read. With -r it prints strings
  // without quotes, and the four expressions give one line each.
  test::WriteFile(replyFile, reply.out);
  test::TProgramResult jq =
      test::RunProgram({"jq", "-r", ".Title, .Filename, .Attributes.Genre, .Markers.CueIn", replyFile});
  ASSERT_TRUE(jq.started) << "jq is missing (scripts/install-deps installs it)";
  EXPECT_EQ(jq.out, "Song\nstorage:///1/Rock/Song.mp3\nRock\n1.5\n");
}

// ---- loading stored rows -------------------------------------------------------------------------

TEST_P(ItemRoutesTest, StoredRowsLoadLeniently) {
  // Each row tests another kind of damage: 101 has an older class name and no xmldata, 102 has
  // xmldata that breaks off, and 103 names a class nobody knows. The first two must load, the
  // third must fail.
  Peer("INSERT INTO items (idx, xmldata, xmltype, title, storage, filename, duration, totalduration) VALUES "
       "(101, NULL, 'MP3File', 'Old', 7, 'x\\y.mp3', 10, 10), "
       "(102, '<File><Title>broken', 'File', 'Columns win', NULL, 'http://h/s.mp3', 20, 20), "
       "(103, NULL, 'NoSuchClass', 'Unknown', NULL, NULL, 0, 0)");
  // The unknown marker type stands between two known ones, so the checks show that it is skipped
  // without losing the one after it.
  Peer("INSERT INTO item_cuemarkers (item, type, value) VALUES (101, 'CueIn', 1.5), (101, 'Bogus', 3), "
       "(101, 'FadeOut', 8)");
  TRef<IPlaylistItem> old = Get("101");
  EXPECT_EQ(old->GetObjectClassID(), "File");
  EXPECT_EQ(old->AsFile()->GetFilename(), "storage:///7/x\\y.mp3");
  EXPECT_DOUBLE_EQ(old->GetCuePosition(ptCueIn), 1.5);
  EXPECT_DOUBLE_EQ(old->GetCuePosition(ptFadeOut), 8);
  EXPECT_DOUBLE_EQ(old->GetCuePosition(ptRamp1), 0);

  // Counted before the load, because the log may already hold warnings. The unreadable xmldata of
  // 102 must add exactly one, while the item itself comes from the columns.
  const size_t warnings = env.instance->LogTexts(lcWarning).size();
  TRef<IPlaylistItem> broken = Get("102");
  EXPECT_EQ(broken->GetObjectClassID(), "File");
  EXPECT_EQ(broken->GetTitle(), "Columns win");
  EXPECT_EQ(broken->AsFile()->GetFilename(), "http://h/s.mp3");
  EXPECT_EQ(env.instance->LogTexts(lcWarning).size(), warnings + 1);

  EXPECT_EQ(ItemRaised<EMessage>([&] { Request("GET", "/items/103"); }), "Unknown class: NoSuchClass");
  EXPECT_EQ(ItemRaised<EInvalidItem>([&] { Request("GET", "/items/104"); }), "Invalid item ID: 104");
  // With the parameter externalid=1 the last part of the path is looked up in the externalid
  // column instead of being read as a number. The item still answers with its own database ID,
  // 101.
  Peer("UPDATE items SET externalid='E-7' WHERE idx=101");
  EXPECT_EQ(CreatePlaylistItemFromPersistentObject(
                env.Data(), Request("GET", "/items/E-7", nullptr, ulReadOnly, {"externalid=1"})->AsObject())
                ->GetDatabaseID(),
            "101");
}

// ---- attributes, folders, restrictions, batch type ---------------------------------------------------------

TEST_P(ItemRoutesTest, AttributesFoldersAndRestrictions) {
  const std::string id = Post(TRef<IPlaylistItem>(FileItem("storage:///1/a.mp3", "A").Get()));
  // Written by the other client, so the route has to read the rows as they are now. The year comes
  // back as the text "1999", not as a number.
  Peer("INSERT INTO item_attributes (item, name, value) VALUES (" + id + ", 'Genre', 'Rock'), (" + id +
       ", 'Year', '1999')");
  EXPECT_EQ(Request("GET", "/items/" + id + "/attributes")->AsJSon(false, false), R"({"Genre":"Rock","Year":"1999"})");

  Peer("INSERT INTO folders (idx, name) VALUES (3, 'c'), (5, 'e')");
  // Folder IDs are sent as strings. Both folders have to exist already, since an unknown one is
  // refused.
  Request("PUT", "/items/" + id + "/folders", PersistentFromJSON(R"(["3","5"])"), ulFolderManager);
  EXPECT_EQ(Request("GET", "/items/" + id + "/folders")->AsArray()->GetCount(), 2);
  EXPECT_EQ(Peer("SELECT folder FROM item_folders WHERE item=" + id + " ORDER BY folder"), "3\n5");

  struct TCase {
    const char* Document;  // nullptr: none
    const char* Reply;
    const char* Rows;
  };
  // The cases run in this order on one item, each starting from what the last one left. Empty
  // fields are left out of the reply, and a document with nothing but empty fields removes the
  // row. The third case creates it again, so that the fourth, which is not an object, has
  // something to remove.
  const TCase cases[] = {
      {R"({"Hours": "110", "NotBefore": "2024-03-05T00:00:00", "NotAfter": ""})",
       R"({"Hours":"110","NotBefore":"2024-03-05T00:00:00"})", "1"},
      {R"({"Hours": "", "NotBefore": "", "NotAfter": ""})", "{}", "0"},
      {R"({"NotAfter": "2025-01-01T12:30:00"})", R"({"NotAfter":"2025-01-01T12:30:00"})", "1"},
      {R"(["not an object"])", "{}", "0"},
      {nullptr, "{}", "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Document ? c.Document : "none");
    Request("PUT", "/items/" + id + "/restrictions", c.Document ? PersistentFromJSON(c.Document) : nullptr, ulManager);
    EXPECT_EQ(Request("GET", "/items/" + id + "/restrictions")->AsJSon(false, false), c.Reply);
    EXPECT_EQ(Count("item_restrictions", "item=" + id), c.Rows);
  }

  // The batch type: "Unknown" stores NULL; a document without "Items" is refused before anything.
  const std::string other = Post(TRef<IPlaylistItem>(FileItem("storage:///1/b.mp3", "B").Get()));
  // The raw strings and the escaped pieces join into one document. For the IDs 1 and 2 it is
  // {"Type": "Jingle", "Items": ["1", "2"]}.
  Request("PUT", "/batch/items/type", PersistentFromJSON(R"({"Type": "Jingle", "Items": [")" + id + "\", \"" + other + "\"]}"));
  EXPECT_EQ(Peer("SELECT type FROM items WHERE idx IN (" + id + ", " + other + ") ORDER BY idx"), "Jingle\nJingle");
  Request("PUT", "/batch/items/type", PersistentFromJSON(R"({"Type": "Unknown", "Items": [")" + other + "\"]}"));
  EXPECT_EQ(Peer("SELECT type IS NULL FROM items WHERE idx=" + other), file ? "1" : "t");
  // Only the refusal is checked, not its wording. The same holds for the next request, whose Items
  // is a string and not a list.
  EXPECT_NE(ItemRaised([&] { Request("PUT", "/batch/items/type", PersistentFromJSON(R"({"Type": "News"})")); }), "");
  EXPECT_NE(ItemRaised([&] {
              Request("PUT", "/batch/items/type", PersistentFromJSON(R"({"Type": "News", "Items": "x"})"));
            }),
            "");
  // Both refused requests asked for News, so the type still being Jingle shows that neither
  // changed the row.
  EXPECT_EQ(Peer("SELECT type FROM items WHERE idx=" + id), "Jingle");
}

// ---- deleting ------------------------------------------------------------------------------------

TEST_P(ItemRoutesTest, DeletedItemsLeaveNoRowsAndNameTheirFiles) {
  // The tables in which no row of a deleted item may remain. A new table with an item column has
  // to be added here and in the loop that fills them, or the test does not cover it.
  const char* kTables[] = {"playlist", "item_folders", "item_attributes", "item_cuemarkers", "item_cuedata",
                           "item_restrictions", "item_campaign_entries", "item_campaign_stations",
                           "item_campaign_regions", "item_campaigns", "item_containercontent", "item_icons",
                           "playlistlog", "items"};
  TRef<IFilePlaylistItem> song = FileItem("storage:///4/x y.mp3", "X");
  song->GetAttributes()->Add("Genre=Rock");
  song->SetCuePosition(ptCueIn, 1);
  const std::string a = Post(TRef<IPlaylistItem>(song.Get()));
  const std::string b = Post(TRef<IPlaylistItem>(FileItem("http://h/s.mp3", "Web").Get()));
  const std::string keep = Post(TRef<IPlaylistItem>(FileItem("storage:///4/keep.mp3", "Keep").Get()));
  Peer("INSERT INTO folders (name) VALUES ('Rock')");
  // Fills by hand the tables that the posted items leave empty. The attribute and the cue marker
  // of the first item were already written by its POST.
  for (const std::string& id : {a, b}) {
    Peer("INSERT INTO item_folders VALUES (" + id + ", 1)");
    Peer("INSERT INTO item_restrictions (item, station, hours) VALUES (" + id + ", 1, '1')");
    Peer("INSERT INTO playlistlog (starttime, station, item) VALUES ('2024-03-05 14:00:00', 1, " + id + ")");
    Peer("INSERT INTO item_campaigns (item, campaign) VALUES (" + id + ", 1)");
    Peer("INSERT INTO item_campaign_entries VALUES (" + id + ", 1, 1, 1, 1)");
    Peer("INSERT INTO item_campaign_stations VALUES (" + id + ", 1, 1)");
    Peer("INSERT INTO item_campaign_regions VALUES (" + id + ", 1, 1)");
    Peer("INSERT INTO item_cuedata VALUES (" + id + ", 'Track', '<x/>')");
    // The item's ID also serves as its position, which keeps the two rows apart although station
    // and slot are the same.
    Peer("INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES (1, 0, '2024-03-05 14:00:00', " + id +
         ", " + id + ")");
  }
  // These two rows belong to the item that stays and only point to a deleted one. The container
  // entry has to disappear, while the campaign row stays and loses its reminder.
  Peer("INSERT INTO item_containercontent (item, pos, subitem) VALUES (" + keep + ", 0, " + a + ")");
  Peer("INSERT INTO item_campaigns (item, campaign, reminder) VALUES (" + keep + ", 2, " + a + ")");

  TRef<IPersistentStorage> reply = Request("POST", "/delete/items/", PersistentFromJSON("[\"" + a + "\", \"" + b + "\"]"));
  // The reply lists the files in storages whose items are gone. The web item is deleted as well
  // but has no such file, so only one name comes back, with its blank unchanged.
  EXPECT_EQ(reply->AsJSon(false, false), "[\"storage:///4/x y.mp3\"]");
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    const std::string column = std::string(table) == "items" ? "idx" : "item";
    EXPECT_EQ(Count(table, column + " IN (" + a + ", " + b + ")"), "0");
  }
  EXPECT_EQ(Count("items"), "1");
  EXPECT_EQ(Count("item_containercontent"), "0");
  EXPECT_EQ(Peer("SELECT reminder IS NULL FROM item_campaigns WHERE item=" + keep), file ? "1" : "t");

  // Items without a storage file answer nothing and go all the same.
  const std::string c = Post(TRef<IPlaylistItem>(CreateSilencePlaylistItem(env.Data()).Get()));
  // The empty list is the right reply here and not a sign of failure; the count after it shows
  // that the item was deleted.
  EXPECT_EQ(Request("POST", "/delete/items/", PersistentFromJSON("[\"" + c + "\"]"))->AsJSon(false, false), "[]");
  EXPECT_EQ(Count("items", "idx=" + c), "0");
}

// ---- levels and bad input -------------------------------------------------------------------------

TEST_P(ItemRoutesTest, LevelsAreCheckedBeforeTheDocument) {
  const std::string id = Post(TRef<IPlaylistItem>(FileItem("storage:///1/a.mp3", "A").Get()));
  // A missing document has an error of its own, so getting E403 here proves that the level is
  // looked at first. A DJ is below the Manager that both routes ask for.
  for (const char* path : {"/items/", "/items/1"}) {
    const std::string method = std::string(path) == "/items/" ? "POST" : "PUT";
    SCOPED_TRACE(method);
    // No document at all, and yet the level is what fails.
    EXPECT_EQ(ItemRaised<E403>([&] { Request(method, path, nullptr, ulDJ); }),
              "You must be Manager to perform this operation");
  }
  EXPECT_EQ(ItemRaised<E403>([&] { Request("PUT", "/items/" + id + "/folders", PersistentFromJSON("[]"), ulDJ); }),
            "You must be Folder Manager to perform this operation");
  Peer("INSERT INTO folders (idx, name) VALUES (9, 'i')");
  // Exactly the required level has to be enough, and the count shows that the folder was stored.
  Request("PUT", "/items/" + id + "/folders", PersistentFromJSON(R"(["9"])"), ulFolderManager);
  EXPECT_EQ(Count("item_folders", "item=" + id), "1");
}

TEST_P(ItemRoutesTest, BadInputRollsBackAndKeepsThePreviousRows) {
  TRef<IFilePlaylistItem> song = FileItem("storage:///1/a.mp3", "A");
  song->GetAttributes()->Add("Genre=Rock");
  song->SetCuePosition(ptCueIn, 2);
  const std::string id = Post(TRef<IPlaylistItem>(song.Get()));
  Peer("INSERT INTO folders (idx, name) VALUES (4, 'd'), (5, 'e')");
  Peer("INSERT INTO item_folders VALUES (" + id + ", 4)");
  // The clone loses its attributes before it gets the bad name. If part of the PUT were kept, the
  // missing Genre row would give it away. The original song stays as it was posted.
  auto withFile = [&](const std::string& iName) {
    TRef<IFilePlaylistItem> changed = Supports<IFilePlaylistItem>(song->Clone());
    changed->GetAttributes()->Clear();
    changed->SetFilename(iName);
    return changed->Save(0);
  };
  // A valid value tree in which only the class name is wrong, so nothing else can be the reason
  // for the refusal.
  TRef<IPersistentObject> unknown = song->Save(0)->AsObject();
  unknown->SetString("Class", "Spaceship");
  struct TCase {
    const char* Name;
    std::string Method, Path;
    TRef<IPersistentStorage> Document;
    const char* Error;  // the text, or "" for any conversion or range error
  };
  // Several cases put a good value before the bad one: folder 5 before "x", or the item's own ID
  // before "abc". Work begun with the good value must be undone. 2147483648 is one more than a
  // signed 32-bit number can hold.
  const TCase cases[] = {
      {"local path", "PUT", "/items/" + id, withFile("/home/dj/a.mp3"), "Invalid filename: /home/dj/a.mp3"},
      {"database server", "PUT", "/items/" + id, withFile("dbserver:1:2:a.mp3"), "Invalid location type"},
      {"memory", "PUT", "/items/" + id, withFile("ram:a"), "Invalid location type"},
      {"unknown class", "PUT", "/items/" + id, TRef<IPersistentStorage>(unknown.Get()), "Unknown class: Spaceship"},
      {"new with local path", "POST", "/items/", withFile("/home/dj/a.mp3"), "Invalid filename: /home/dj/a.mp3"},
      {"overflowing id", "PUT", "/items/2147483648", song->Save(0), ""},
      {"folder text", "PUT", "/items/" + id + "/folders", PersistentFromJSON(R"(["5","x"])"), ""},
      {"overflowing folder", "PUT", "/items/" + id + "/folders", PersistentFromJSON(R"(["5","99999999999"])"), ""},
      {"unknown folder", "PUT", "/items/" + id + "/folders", PersistentFromJSON(R"(["5","6"])"), "Invalid folder: 6"},
      {"id text", "POST", "/delete/items/", PersistentFromJSON("[\"" + id + "\", \"abc\"]"), ""},
      {"restriction date", "PUT", "/items/" + id + "/restrictions", PersistentFromJSON(R"({"NotBefore": "soon"})"),
       ""},
      {"attributes of a name", "GET", "/items/abc/attributes", nullptr, ""},
  };
  const std::string items = Count("items");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The two special types are caught before the general one, since the first handler that fits
    // is taken. A case with an expected text fails in the first two handlers, and a case with ""
    // fails in the last unless the message is empty.
    try {
      Request(c.Method, c.Path, c.Document);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError&) {
      EXPECT_STREQ(c.Error, "");
    } catch (const ERangeError&) {
      EXPECT_STREQ(c.Error, "");
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), std::string(c.Error));
    }
    // Checked after every case, not just at the end, so SCOPED_TRACE names the request that
    // changed something. All cases share the one item and rely on its rows being untouched.
    EXPECT_EQ(Count("items"), items);
    EXPECT_EQ(Peer("SELECT filename FROM items WHERE idx=" + id), "a.mp3");
    EXPECT_EQ(Peer("SELECT name FROM item_attributes WHERE item=" + id), "Genre");
    EXPECT_EQ(Count("item_cuemarkers", "item=" + id), "1");
    // The item was in folder 4 only. A 5 here would mean that the first, valid folder of a refused
    // list was kept.
    EXPECT_EQ(Peer("SELECT folder FROM item_folders WHERE item=" + id), "4");
  }
}

// ---- PostgreSQL --------------------------------------------------------------------------------------

TEST(PostgreSQLBackend, LoginsGetTheLevelOfTheirRoles) {
  test::TMusicDBOnServer db("levels");
  ASSERT_TRUE(db.Ready()) << db.Error();
  test::TPostgresServer& pg = test::TPostgresServer::Shared();
  const std::string password = "Lv-pw-1";
  // Roles belong to the whole server and not to one database, so a role left from an earlier run
  // is dropped first. A failed ASSERT ends only this lambda; the test is marked as failed but goes
  // on.
  auto login = [&](const std::string& iName, const std::string& iGrants) {
    pg.Psql("DROP ROLE IF EXISTS " + iName);
    test::TProgramResult made = pg.Psql("CREATE ROLE " + iName + " LOGIN PASSWORD '" + password + "'");
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    if (!iGrants.empty()) {
      test::TProgramResult granted = pg.Psql("GRANT " + iGrants + " TO " + iName);
      ASSERT_EQ(granted.exitCode, 0) << granted.out << granted.err;
    }
  };
  pg.Psql("DROP ROLE IF EXISTS lv_group");
  pg.Psql("CREATE ROLE lv_group NOLOGIN");
  // The manager role is given to a group that cannot log in, and lv_manager is only a member of
  // that group. Its level can be found only by following indirect membership.
  pg.Psql("GRANT tarvok_manager TO lv_group");
  login("lv_dj", "tarvok_dj, tarvok_studio");
  login("lv_manager", "lv_group");
  login("lv_none", "");
  login("lv_owner", "");
  // The owner gets none of the level roles, so its expected level, ulAdmin, can come only from
  // owning the database.
  ASSERT_EQ(pg.Psql("ALTER DATABASE " + db.Name() + " OWNER TO lv_owner").exitCode, 0);
  // These two logins have no role that could give them access to the config table, so they get it
  // directly. Table rights belong to one database, which is why its name is passed here and not
  // when the roles are created.
  for (const char* name : {"lv_none", "lv_owner"}) pg.Psql(std::string("GRANT SELECT ON config TO ") + name, db.Name());

  struct TCase {
    const char* Login;
    TDBUserLevel Level;
  };
  const TCase cases[] = {
      {"lv_dj", ulDJ},
      {"lv_manager", ulManager},
      {"lv_none", ulReadOnly},
      {"lv_owner", ulAdmin},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Login);
    // A new connection for each login, since the level depends on the user the server sees. A null
    // instance is enough here, as only the level is asked for.
    TRef<IDBBackend> backend = MakeRef<TPostgreSQLDBBackend>(
        nullptr,
        CreateSQLConnection("DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(pg.Port()) + ";Database=" +
                            db.Name() + ";User_Name=" + c.Login + ";Password=\"" + password + "\""),
        TDBBackendOptions{});
    EXPECT_EQ(backend->GetUserLevel(), c.Level);
  }
  // The server's own superuser.
  EXPECT_EQ(MakeRef<TPostgreSQLDBBackend>(nullptr, db.Connect(), TDBBackendOptions{})->GetUserLevel(), ulAdmin);
}

TEST(PostgreSQLBackend, AnInsertAnswersTheIdItReturned) {
  test::TMusicDBOnServer db("returning");
  ASSERT_TRUE(db.Ready()) << db.Error();
  // The sequence starts far from 1, so that only the returned value can be right.
  db.Psql("SELECT setval(pg_get_serial_sequence('items', 'idx'), 40000)");
  TRef<TPostgreSQLDBBackend> backend = MakeRef<TPostgreSQLDBBackend>(nullptr, db.Connect(), TDBBackendOptions{});
  // The second argument names the column whose new value ExecuteInsert has to return.
  TRef<ISQLPreparedStatement> insert = backend->PrepareInsert("INSERT INTO items (title) VALUES (:title)", "idx");
  insert->SetStringByName("title", "x");
  // setval marks 40000 as already used, so the next value the sequence gives is 40001. A count of
  // rows or a fixed first ID would be 1.
  EXPECT_EQ(backend->ExecuteInsert(insert), 40001);
  // The condition is never true, so the statement succeeds but inserts no row and returns no ID.
  // That has to raise an error, because a caller would take any number for the ID of a real row.
  TRef<ISQLPreparedStatement> none = backend->PrepareInsert("INSERT INTO items (title) SELECT 'y' WHERE 1=0", "idx");
  EXPECT_EQ(ItemRaised([&] { backend->ExecuteInsert(none); }), "Cannot retrieve insert ID");
}

}  // namespace
}  // namespace tarvok
