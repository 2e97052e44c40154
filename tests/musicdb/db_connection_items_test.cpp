// The music-database connection's operations through a library file (and one pass through a
// PostgreSQL database): saving, registering and filing items, deleting them, finding them by file,
// hour playlists, folders, configuration values, templates and uploads into storage folders, with
// what the database holds afterwards read by sqlite3 or psql.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "classes/class_attributes.h"
#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/test_instance.h"
#include "musicdb/db_connection.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/music_db_template_classes.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

using TOpsInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TOpsLines = std::vector<std::string>;

// Runs the call and returns the text of an exception of type E, or "" if none was thrown. An
// exception of another type is not caught and fails the test, so naming E, as in
// OpsRaised<EInvalidItem>, checks the type along with the text.
template <class E = Exception, class F>
std::string OpsRaised(F&& iCall) {
  try {
    iCall();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

// Copies the list into a vector that gtest can compare and print. The loop condition tests the
// list first, so a null list gives no lines.
TOpsLines OpsLines(const TRef<IStrings>& iList) {
  TOpsLines lines;
  for (int i = 0; iList && i < iList->GetCount(); ++i) lines.push_back(iList->GetItem(i));
  return lines;
}

// A generator of the scheduler as the tests need one: it keeps what it was asked and answers a
// playlist of one dummy item titled after the templates.
class TOpsFakeGenerator : public TUpdateObject, public virtual IDBPlaylistGenerator {
  // Gives the class the ID "FakeGenerator". The tests register it under the interface's IID, and
  // that is how the connection obtains a generator.
  TARVOK_CLASS_ATTRIBUTES(TOpsFakeGenerator, ClassIDAttribute("FakeGenerator"))
 public:
  explicit TOpsFakeGenerator(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}
  // Keeps a plain pointer and no reference, so the fake does not prolong the connection's life.
  // The pointer is meant for comparison only, as it outlives the connection it names.
  void SetConnection(const TRef<IDBConnection>& iConnection) override { Connection = iConnection.Get(); }
  // Writes its arguments into the title of the single item, so the test can read back what the
  // connection passed on. Templates "4" and "9" with 3600.0 seconds give "4/9/3600"; the cast
  // drops any fraction.
  TRef<IPlaylist> GenerateSinglePlaylist(const std::string& iTemplateID, const std::string& iMusicTemplateID,
                                         double iTargetDuration) override {
    TRef<IPlaylist> playlist = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
    TRef<IDummyPlaylistItem> item = FactoryOf(fInstance).GetModelCreators()->CreateDummyPlaylistItem(fInstance);
    item->SetTitle(iTemplateID + "/" + iMusicTemplateID + "/" + std::to_string(static_cast<int>(iTargetDuration)));
    playlist->Add(TRef<IInterface>(item.Get()));
    return playlist;
  }
  // Static because the factory makes the generator inside GeneratePlaylist, where the test has no
  // hold on the object. The value stays from one test to the next until another generator is given
  // a connection.
  static inline IDBConnection* Connection = nullptr;
};

// A library with two storages below a folder of its own ("music" and "music/jingles", the second
// nested in the first) and an import folder on the first; the connection is made in each test.
class DBConnectionOpsTest : public ::testing::Test {
 protected:
  // The work is in Open so that the PostgreSQL fixture can run the same preparation with the other
  // argument.
  void SetUp() override { Open(false); }

  // Prepares the factory, the folders and the rows but makes no connection, so a test can still
  // add rows or check the unconnected state.
  void Open(bool iPostgreSQL) {
    test::RegisterMusicDBItemClasses(env.Factory());
    if (iPostgreSQL) {
      server = std::make_unique<test::TMusicDBOnServer>("ops");
      ASSERT_TRUE(server->Ready()) << server->Error();
    } else {
      file = std::make_unique<test::TMusicDBFile>();
    }
    music = env.root.Path().string() + "/music/";
    jingles = music + "jingles/";
    fs::create_directories(jingles);
    // The tests count on the order of these two inserts: Music becomes storage 1 and Jingles
    // storage 2. The import folder '%a/' puts an upload into a subfolder named after the artist,
    // while the empty one of Jingles puts it directly into the storage.
    Peer("INSERT INTO storages (name, defaultLocation, importfolder) VALUES ('Music', '" + music + "', '%a/')");
    Peer("INSERT INTO storages (name, defaultLocation, importfolder) VALUES ('Jingles', '" + jingles + "', '')");
    // The second station makes the request for station "2" a question about a station that exists
    // but is not the connection's own.
    Peer("INSERT INTO stations (name) VALUES ('Station 2')");
  }
  // Connecting makes requests too. They are cleared here, so that a test finds only its own in the
  // record.
  void Connect() {
    db = MakeRef<test::TOpsConnection>(env.Data(), file ? file->ConnectionString() : server->ConnectionString());
    db->SetActiveSync();
    db->Recorder()->Clear();
  }

  // The rows as the other client prints them, "|" between columns, NULL as nothing.
  std::string Peer(const std::string& iSQL) {
    // Reads and writes through the database's own client, past the connection under test, so both
    // sides of a check do not depend on the same code.
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    // Dropping the final newlines lets a single value be compared as "0". Those between rows stay,
    // as in "Renamed\nA\nA".
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // A local item that belongs to no database yet. The name need not lead to an existing file; the
  // upload tests write theirs separately.
  TRef<IFilePlaylistItem> FileItem(const std::string& iFilename, const std::string& iArtist,
                                   const std::string& iTitle) {
    TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
    item->SetFilename(iFilename);
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(180);
    return item;
  }
  // Registers a new item filed nowhere; the stored copy.
  TRef<IPlaylistItem> Register(const std::string& iFilename, const std::string& iTitle, const std::string& iFolder = "") {
    // soAddItem lets an item that is not of this database be stored as a new one. With the default
    // folder "" no filing takes place.
    return db->SavePlaylistItemEx(TRef<IPlaylistItem>(FileItem(iFilename, "Artist", iTitle).Get()), {soAddItem},
                                  iFolder);
  }
  // 1,100 file items of storage 1 read in one call: the items of the single reads, in the order
  // asked, null for unknown IDs, in one request per 500 IDs.
  void CheckBatchReads() {
    // The recursive query counts from 1 to 1100 and makes a row for each number, so item 7 is
    // 'Song 7' with file 'f7.mp3'. One statement of the outside client does this before Connect,
    // and the record holds none of it.
    Peer("INSERT INTO items (idx, xmltype, title, type, storage, filename, totalduration) WITH RECURSIVE n(i) AS "
         "(SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1100) SELECT i, 'File', 'Song ' || i, 'Music', 1, 'f' || i "
         "|| '.mp3', 180 FROM n");
    Peer("INSERT INTO item_attributes (item, name, value) VALUES (7, 'Genre', 'Pop')");
    Connect();
    // The list has 3 + 1100 = 1103 entries, which are read as 500, 500 and 103, hence three
    // requests. It holds a repeated ID, an unknown one and a descending run, so neither sorting
    // nor removing duplicates would go unnoticed.
    std::vector<std::string> ids = {"7", "999999", "7"};
    for (int i = 1100; i >= 1; --i) ids.push_back(std::to_string(i));
    const std::vector<TRef<IPlaylistItem>> items = db->CreatePlaylistItems(ids);
    EXPECT_EQ(db->Recorder()->Calls(), (TOpsLines{"GET /batch/items/", "GET /batch/items/", "GET /batch/items/"}));
    ASSERT_EQ(items.size(), ids.size());
    // An unknown ID keeps its place as a null entry, so the position in the answer still matches
    // the position in the question.
    EXPECT_FALSE(items[1]);
    // A repeated ID yields separate objects, so changing one of them leaves the other alone.
    EXPECT_NE(items[0].Get(), items[2].Get());
    EXPECT_EQ(Supports<IFilePlaylistItem>(items[0])->GetFilename(), music + "f7.mp3");
    EXPECT_EQ(items[0]->GetAttributes()->GetValue("Genre"), "Pop");
    // Compares every known item with its single read by the saved JSON, which covers all fields
    // that Save writes. Index 1 is left out because it is the null entry.
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i == 1) continue;
      SCOPED_TRACE(ids[i]);
      ASSERT_TRUE(items[i]);
      EXPECT_EQ(items[i]->Save(0)->AsJSon(false, false), db->CreatePlaylistItem(ids[i])->Save(0)->AsJSon(false, false));
    }
    db->Recorder()->Clear();
    // No IDs must mean no request at all, not one for an empty batch.
    EXPECT_TRUE(db->CreatePlaylistItems({}).empty());
    EXPECT_TRUE(db->Recorder()->Calls().empty());
  }
  // Creates the parent folders and closes the file before it returns, so an upload can read it at
  // once.
  static void WriteFile(const std::string& iName, const std::string& iText) {
    fs::create_directories(fs::path(iName).parent_path());
    std::ofstream(iName, std::ios::binary) << iText;
  }

  TOpsInstance env;
  // Open fills one of file and server and leaves the other null. Peer and Connect use file to tell
  // which database is in use.
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  std::string music, jingles;
  // Null until a test calls Connect or makes the connection itself.
  TRef<test::TOpsConnection> db;
};

// ---- items -----------------------------------------------------------------------------------------

TEST_F(DBConnectionOpsTest, SavingUpdatesOwnItemsAndRegistersOthersOnlyWhenAsked) {
  // Follows one foreign item through both rules: without soAddItem it is refused and nothing is
  // written, with it each save makes a new item. Three saves of the same object therefore leave
  // three rows.
  Connect();
  const std::string rock = db->CreateFolder("Rock", "");
  TRef<IPlaylistItem> foreign(FileItem(music + "a.mp3", "Artist", "A").Get());
  foreign->SetDatabase("TarvokDB:elsewhere");
  // The ID belongs to the other database. It must not be taken for a row of this one, which would
  // turn the save into an update.
  foreign->SetDatabaseID("5");

  EXPECT_EQ(OpsRaised<EInvalidItem>([&] { db->SavePlaylistItemEx(foreign, {}, rock); }), "Invalid item.");
  EXPECT_EQ(OpsRaised<EInvalidItem>([&] { db->SavePlaylistItem(foreign); }), "Invalid item.");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "0");

  struct TCase {
    const char* Folder;
    std::string FoldersOfItem;
  };
  // The folder's ID is known only at run time, so null stands for it in the table. Both "unsorted"
  // and "" mean that no row is made in item_folders.
  const TCase cases[] = {{"unsorted", ""}, {"", ""}, {nullptr, rock}};
  for (const TCase& c : cases) {
    const std::string folder = c.Folder ? c.Folder : rock;
    SCOPED_TRACE("folder " + folder);
    TRef<IPlaylistItem> stored = db->SavePlaylistItemEx(foreign, {soAddItem}, folder);
    EXPECT_EQ(stored->GetDatabase(), db->GetUniqueID());
    const std::string id = stored->GetDatabaseID();
    // Stored by storage name, answered by this computer's name.
    EXPECT_EQ(Peer("SELECT storage, filename FROM items WHERE idx=" + id), "1|a.mp3");
    EXPECT_EQ(Supports<IFilePlaylistItem>(stored)->GetFilename(), music + "a.mp3");
    EXPECT_EQ(Peer("SELECT folder FROM item_folders WHERE item=" + id), c.FoldersOfItem);
  }
  // The caller's item is left as it was.
  EXPECT_EQ(foreign->GetDatabase(), "TarvokDB:elsewhere");

  // The lowest idx is the first of the three stored items. It belongs to this database, so saving
  // it needs no soAddItem and changes its row: one title differs afterwards and the count stays 3.
  TRef<IPlaylistItem> own = db->CreatePlaylistItemEx(Peer("SELECT MIN(idx) FROM items"), false);
  own->SetTitle("Renamed");
  db->SavePlaylistItem(own);
  EXPECT_EQ(Peer("SELECT title FROM items ORDER BY idx"), "Renamed\nA\nA");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "3");
}

TEST_F(DBConnectionOpsTest, ManyItemsAreReadInBatches) { CheckBatchReads(); }

// Registering and filing are two requests without a common rollback. When the second fails, the
// caller gets its error while the item remains in the database, filed nowhere.
TEST_F(DBConnectionOpsTest, ARegisteredItemWhoseFilingFailsStaysRegistered) {
  Connect();
  const std::string folder = db->CreateFolder("Rock", "");
  // The path contains the new folder's ID, so only filing into this folder fails and the
  // registration before it goes through.
  db->Recorder()->FailOn("POST /folders/" + folder + "/items/", "filing refused");
  EXPECT_EQ(OpsRaised([&] { Register(music + "a.mp3", "A", folder); }), "filing refused");
  EXPECT_EQ(Peer("SELECT title FROM items"), "A");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM item_folders"), "0");
}

// The foreign item carries the ID "1", which could be a row of this database as well. The check
// has to come before the request, and the empty record shows that it does.
TEST_F(DBConnectionOpsTest, DeletingChecksTheDatabaseFirstAndAnswersLocalFileNames) {
  Connect();
  TRef<IPlaylistItem> foreign(FileItem(music + "a.mp3", "Artist", "A").Get());
  foreign->SetDatabase("TarvokDB:elsewhere");
  foreign->SetDatabaseID("1");
  EXPECT_EQ(OpsRaised<EMessage>([&] { db->DeleteItem(foreign); }), "DeleteItem: Invalid database");
  EXPECT_TRUE(db->Recorder()->Calls().empty());

  const std::string a = Register(music + "a.mp3", "A")->GetDatabaseID();
  const std::string b = Register(jingles + "b.mp3", "B")->GetDatabaseID();
  const std::string c = Register(music + "c.mp3", "C")->GetDatabaseID();
  TRef<IStrings> names;
  // names starts as null and is filled by the call. It lists the files of the deleted items in the
  // order of the IDs, as paths on this computer, although the rows hold only a storage and a
  // relative name.
  db->DeleteItemsByID(NewStrings({a, b}), names);
  EXPECT_EQ(OpsLines(names), (TOpsLines{music + "a.mp3", jingles + "b.mp3"}));
  db->DeleteItem(db->CreatePlaylistItemEx(c, false));
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "0");
}

// The jingles folder lies inside the music folder, so both storages match a file in it. The longer
// location has to win: the item is stored as 2 and "x.mp3", and asking for 1 and "jingles/x.mp3"
// would not find it.
TEST_F(DBConnectionOpsTest, ReverseLookupAsksTheInnermostStorageOnceOrNotAtAll) {
  Connect();
  // Registered through the storage of jingles: stored as storage 2, "x.mp3".
  const std::string id = Register(jingles + "x.mp3", "X")->GetDatabaseID();
  EXPECT_EQ(Peer("SELECT storage, filename FROM items"), "2|x.mp3");

  struct TCase {
    std::string File;
    TOpsLines Requests;
    bool Found;
  };
  // Differs from a real location only in the case of "MUSIC". No storage matches, so no request is
  // made.
  const std::string upper = env.root.Path().string() + "/MUSIC/jingles/x.mp3";
  // "jingles2/" looks like the nested storage up to its last character. Because locations end in a
  // slash it does not match there and falls to storage 1, with "jingles2/x.mp3" as the rest. Files
  // below no storage, and web addresses, are answered without a request.
  const TCase cases[] = {
      {jingles + "x.mp3", {"GET /reverselookup storage=2 filename=x.mp3"}, true},
      // The back end folds the case of the rest; the location itself compares exactly.
      {jingles + "X.MP3", {"GET /reverselookup storage=2 filename=X.MP3"}, true},
      {music + "jingles2/x.mp3", {"GET /reverselookup storage=1 filename=jingles2/x.mp3"}, false},
      {upper, {}, false},
      {"/elsewhere/x.mp3", {}, false},
      {"http://radio/x.mp3", {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    db->Recorder()->Clear();
    TRef<IPlaylistItem> item = db->ReverseLookup(c.File);
    EXPECT_EQ(db->Recorder()->Calls(), c.Requests);
    ASSERT_EQ(item != nullptr, c.Found);
    if (!item) continue;
    EXPECT_EQ(item->GetDatabaseID(), id);
    EXPECT_EQ(item->GetDatabase(), db->GetUniqueID());
    // Also for "X.MP3" the answer carries the name as it was registered, not as it was asked.
    EXPECT_EQ(Supports<IFilePlaylistItem>(item)->GetFilename(), jingles + "x.mp3");
  }
}

TEST_F(DBConnectionOpsTest, EveryOperationRefusesWhileNotConnected) {
  // Made without SetActiveSync and therefore never connected. Connect cannot be used here because
  // it would activate the connection.
  db = MakeRef<test::TOpsConnection>(env.Data(), file->ConnectionString());
  TRef<IPlaylistItem> item(FileItem(music + "a.mp3", "A", "A").Get());
  TRef<IStrings> names;
  TRef<IPlaylist> playlist = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
  const TDateTime slot = EncodeDate(2024, 3, 5) + EncodeTime(14, 0, 0, 0);
  // Each entry pairs a name for the failure trace with the call itself. The calls capture the
  // locals above by reference and run within this test. A new operation that needs the connection
  // belongs in this table.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"CreatePlaylistItemEx", [&] { db->CreatePlaylistItemEx("1", false); }},
      {"SavePlaylistItemEx", [&] { db->SavePlaylistItemEx(item, {soAddItem}, ""); }},
      {"DeleteItemByID", [&] { db->DeleteItemByID("1"); }},
      {"DeleteItemsByID", [&] { db->DeleteItemsByID(NewStrings({"1"}), names); }},
      {"GetPlaylistEx", [&] { db->GetPlaylistEx(slot, "", 0); }},
      {"SavePlaylist", [&] { db->SavePlaylist(slot, 0, playlist); }},
      {"GetPlaylistAttributes", [&] { db->GetPlaylistAttributes(slot); }},
      {"SavePlaylistAttributes", [&] { db->SavePlaylistAttributes(slot, NewStrings()); }},
      {"LoadTemplate", [&] { db->LoadTemplate("1"); }},
      {"GeneratePlaylist", [&] { db->GeneratePlaylist("1", "1", 3600); }},
      {"GetConfigValue", [&] { db->GetConfigValue("x", ""); }},
      {"SetConfigValue", [&] { db->SetConfigValue("x", "y"); }},
      {"GetStationConfigValue", [&] { db->GetStationConfigValue("x", ""); }},
      {"SetStationConfigValue", [&] { db->SetStationConfigValue("x", "y"); }},
      {"GetFolders", [&] { db->GetFolders(true); }},
      {"GetFolderContent", [&] { db->GetFolderContent("1"); }},
      {"DeleteAllItemsFromFolder", [&] { db->DeleteAllItemsFromFolder("1"); }},
      {"CreateFolder", [&] { db->CreateFolder("a", ""); }},
      {"AddItemToFolder", [&] { db->AddItemToFolder("1", "1"); }},
      {"UploadFile", [&] { db->UploadFile(Supports<IFilePlaylistItem>(item), "1", "", "", nullptr); }},
      {"CreatePlaylistItem", [&] { db->CreatePlaylistItem("1"); }},
      {"SavePlaylistItem", [&] { db->SavePlaylistItem(item); }},
      {"GetPlaylist", [&] { db->GetPlaylist(slot, 0); }},
      {"SearchItems", [&] { db->SearchItems("a", TDatabaseSearchFields::All(), playlist); }},
  };
  // The fakes stand ready, so that only the connection can refuse.
  env.Factory().RegisterClass(IDBPlaylistGenerator::IID, CreateAdapter<TOpsFakeGenerator>(), 0);
  test::RegisterMusicDBTemplateClasses(env.Factory());
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpsRaised(call), "Not connected.");
  }
  // Unlike the operations in the table, the lookup does not raise an error: without a connection
  // the file is simply not found.
  EXPECT_EQ(db->ReverseLookup(music + "a.mp3"), nullptr);
  // DeleteItem checks the item's database first: this one is of no database.
  EXPECT_EQ(OpsRaised([&] { db->DeleteItem(item); }), "DeleteItem: Invalid database");
}

// SearchItems returns a handler while a background thread fills the result. The result may be read
// only once IsActive is false, since items can still arrive until then.
TEST_F(DBConnectionOpsTest, SearchHandsTheFoundItemsToABackgroundSearch) {
  Connect();
  const std::string anthem = Register(music + "a.mp3", "Anthem")->GetDatabaseID();
  Register(music + "b.mp3", "Ballad");
  struct TCase {
    TDatabaseSearchFields Fields;
    std::string Request;
    TOpsLines Titles;
  };
  // The first two cases find the same item by two named fields and by all of them. An empty set is
  // a search in no field: it is sent as "-" and finds nothing, and it is not taken to mean all
  // fields.
  const TCase cases[] = {
      {{dbsfTitle, dbsfComment}, "GET /search term=anth fields=Title,Comment", {"Anthem"}},
      {TDatabaseSearchFields::All(), "GET /search term=anth fields=All", {"Anthem"}},
      {{}, "GET /search term=anth fields=-", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    db->Recorder()->Clear();
    TRef<IPlaylist> result = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    TRef<IDatabaseSearchHandler> search = db->SearchItems("anth", c.Fields, result);
    ASSERT_TRUE(test::WaitFor([&] { return !search->IsActive(); }, 60000));
    // The search is the first request; reading the items that were found may add further ones
    // after it, so only the front is compared.
    EXPECT_EQ(db->Recorder()->Calls().front(), c.Request);
    TOpsLines titles;
    for (int i = 0; i < result->GetCount(); ++i) {
      titles.push_back(result->GetItem(i)->GetTitle());
      EXPECT_EQ(result->GetItem(i)->GetDatabaseID(), anthem);
    }
    EXPECT_EQ(titles, c.Titles);
  }
}

// ---- hour playlists --------------------------------------------------------------------------------

TEST_F(DBConnectionOpsTest, HourPlaylistsKeepOwnReferencesAndTakeTheHourAsBaseTime) {
  // Three kinds of entries go through a save and a load: an item of this database, a foreign one,
  // and a container holding a foreign one. Only the first may come back with a reference; the
  // others keep their data and lose database and ID.
  Connect();
  const std::string own = Register(music + "own.mp3", "Own")->GetDatabaseID();
  TRef<IPlaylist> playlist = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
  playlist->Add(TRef<IInterface>(db->CreatePlaylistItemEx(own, false).Get()));
  TRef<IPlaylistItem> foreign(FileItem(jingles + "other.mp3", "Other", "Other").Get());
  foreign->SetDatabase("TarvokDB:elsewhere");
  foreign->SetDatabaseID(own);  // an id that this database uses for another item
  playlist->Add(TRef<IInterface>(foreign.Get()));
  // A foreign item inside a container loses its reference as well.
  TRef<IContainerPlaylistItem> container = env.Factory().GetModelCreators()->CreateContainerPlaylistItem(env.Data());
  TRef<IPlaylistItem> nested(FileItem(music + "nested.mp3", "Nested", "Nested").Get());
  nested->SetDatabase("TarvokDB:elsewhere");
  nested->SetDatabaseID("77");
  container->GetPlaylist()->Add(TRef<IInterface>(nested.Get()));
  playlist->Add(TRef<IInterface>(container.Get()));

  const TDateTime hour = EncodeDate(2024, 3, 5) + EncodeTime(14, 0, 0, 0);
  // 14:35:10 lies within the hour. The rows have to be filed under 14 whatever the minutes and
  // seconds are.
  const TDateTime slot = hour + EncodeTime(0, 35, 10, 0);
  // The subplaylist gets its row before anything is saved under number 3.
  Peer("INSERT INTO subplaylists (idx, name) VALUES (3, 'three')");
  db->SavePlaylist(slot, 0, playlist);
  db->SavePlaylist(slot, 3, playlist);
  // An empty second column is a NULL reference. Had the foreign item's ID been kept, position 1
  // would point to the own item, because both carry the same number.
  EXPECT_EQ(Peer("SELECT pos, item FROM playlist WHERE subplaylist=0 ORDER BY pos"), "0|" + own + "\n1|\n2|");
  // The references are removed from what is stored, not from the objects the caller passed in.
  EXPECT_EQ(foreign->GetDatabaseID(), own) << "the caller's playlist is left as it was";
  EXPECT_EQ(db->Recorder()->Calls().back(), "PUT /playlists/2024/03/05/14/3");

  struct TCase {
    int32_t Sub;
    bool BaseTimeIsTheHour;
  };
  // Station "1" named outright and an empty station both reach this connection's own playlists.
  // The hour becomes the base time for the main playlist, number 0, but not for subplaylist 3.
  for (const TCase& c : {TCase{0, true}, TCase{3, false}}) {
    SCOPED_TRACE(c.Sub);
    TRef<IPlaylist> loaded = db->GetPlaylistEx(slot, c.Sub == 0 ? "1" : "", c.Sub);
    ASSERT_EQ(loaded->GetCount(), 3);
    EXPECT_EQ(loaded->GetBaseTime() == hour, c.BaseTimeIsTheHour);
    EXPECT_EQ(loaded->GetItem(0)->GetDatabase(), db->GetUniqueID());
    EXPECT_EQ(loaded->GetItem(0)->GetDatabaseID(), own);
    EXPECT_EQ(Supports<IFilePlaylistItem>(loaded->GetItem(0))->GetFilename(), music + "own.mp3");
    EXPECT_EQ(loaded->GetItem(1)->GetDatabase(), "");
    EXPECT_EQ(loaded->GetItem(1)->GetDatabaseID(), "");
    // The data stored with the entry is enough to find the file again without a reference, in the
    // other storage as well.
    EXPECT_EQ(Supports<IFilePlaylistItem>(loaded->GetItem(1))->GetFilename(), jingles + "other.mp3");
    TRef<IPlaylistItem> inner = Supports<IContainerPlaylistItem>(loaded->GetItem(2))->GetPlaylist()->GetItem(0);
    // The reference is removed at every depth, so the entry inside the container is checked too.
    EXPECT_EQ(inner->GetDatabaseID(), "");
  }
  // Another station's hour is not this connection's to answer.
  EXPECT_EQ(OpsRaised<EMessage>([&] { db->GetPlaylistEx(slot, "2", 0); }),
            "The playlists of station 2 cannot be read through this connection, which serves station 1.");

  // Saved with 14:35:10 and read with 14:00:00: attributes belong to the hour, so both times mean
  // the same set. Sorting leaves the order of the answer open.
  db->SavePlaylistAttributes(slot, NewStrings({"Show=Morning", "Host=Ann"}));
  TOpsLines attributes = OpsLines(db->GetPlaylistAttributes(hour));
  std::sort(attributes.begin(), attributes.end());
  EXPECT_EQ(attributes, (TOpsLines{"Host=Ann", "Show=Morning"}));
}

// ---- folders, configuration and templates ----------------------------------------------------------

TEST_F(DBConnectionOpsTest, FoldersConfigurationAndTemplates) {
  // One long run in which the later parts build on the earlier ones: the folders made first hold
  // the items, and the templates stored at the end are the ones the generator is called with.
  Connect();
  const std::string rock = db->CreateFolder("Rock", "");
  const std::string classic = db->CreateFolder("Classic", rock);
  const std::string jazz = db->CreateFolder("Jazz", "");
  EXPECT_EQ(Peer("SELECT idx FROM folders ORDER BY idx"), rock + "\n" + classic + "\n" + jazz);
  // The list shows a tree in flat form: each folder is followed by its children, and the number
  // attached to a line is its depth. Rock is 0 and Classic below it is 1. Names are in order on
  // each level, except that "unsorted" comes last.
  TRef<IStrings> folders = db->GetFolders(true);
  TOpsLines depths;
  for (int i = 0; i < folders->GetCount(); ++i)
    depths.push_back(folders->GetItem(i) + " " + std::to_string(folders->GetData(i)));
  EXPECT_EQ(depths, (TOpsLines{jazz + "=Jazz 0", rock + "=Rock 0", classic + "=Classic 1", "unsorted=Unsorted 0"}));
  // Without the unsorted entry only the three real folders are left.
  EXPECT_EQ(OpsLines(db->GetFolders(false)).size(), 3u);

  // The content in the database's order, as items of this database.
  const std::string b = Register(music + "b.mp3", "B", classic)->GetDatabaseID();
  const std::string a = Register(music + "a.mp3", "A")->GetDatabaseID();
  db->AddItemToFolder(a, classic);
  TRef<IPlaylist> content = db->GetFolderContent(classic);
  // B was registered first but A is answered first, so the order is not that of registration.
  ASSERT_EQ(content->GetCount(), 2);
  EXPECT_EQ(content->GetItem(0)->GetTitle(), "A");
  EXPECT_EQ(content->GetItem(1)->GetTitle(), "B");
  EXPECT_EQ(content->GetItem(1)->GetDatabase(), db->GetUniqueID());
  // Empties the folder by removing the filings. The items themselves stay, as the count of 2
  // shows.
  db->DeleteAllItemsFromFolder(classic);
  EXPECT_EQ(db->GetFolderContent(classic)->GetCount(), 0);
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "2");

  // The SQL back end answers a missing name with empty text; the default stands for other replies.
  EXPECT_EQ(db->GetConfigValue("Greeting", "none"), "");
  db->SetConfigValue("Greeting", "Hello");
  EXPECT_EQ(db->GetConfigValue("Greeting", "none"), "Hello");
  // The general value was set just before, yet the station's is still empty: the two are kept
  // apart, and a station does not inherit the general one.
  EXPECT_EQ(db->GetStationConfigValue("Greeting", "none"), "");
  db->SetStationConfigValue("Greeting", "Moin");
  EXPECT_EQ(db->GetStationConfigValue("Greeting", "none"), "Moin");
  EXPECT_EQ(Peer("SELECT value FROM config WHERE name='Greeting'"), "Hello");
  EXPECT_EQ(Peer("SELECT station, value FROM station_config WHERE name='Greeting'"), "1|Moin");

  // Without the scheduler's classes the factory says so; with them the templates load and the
  // generator runs for this connection.
  EXPECT_EQ(OpsRaised([&] { db->LoadTemplate("1"); }), "Don't have any classes of this kind");
  EXPECT_EQ(OpsRaised([&] { db->LoadMusicTemplate("1"); }), "Don't have any classes of this kind");
  EXPECT_EQ(OpsRaised([&] { db->GeneratePlaylist("1", "2", 3600); }), "Don't have any classes of this kind");
  // The same calls that failed above work from here on, so the classes are looked up at each call
  // and not once when connecting.
  test::RegisterMusicDBTemplateClasses(env.Factory());
  env.Factory().RegisterClass(IDBPlaylistGenerator::IID, CreateAdapter<TOpsFakeGenerator>(), 0);
  TRef<test::TTestHourTemplate> hour = MakeRef<test::TTestHourTemplate>(env.Data());
  hour->SetName("Morning");
  hour->SetTitles({"News", "Song"});
  // There is no call for saving a template in this test, so it is posted as a raw request. The
  // "_id" in the reply is the ID that LoadTemplate takes.
  const std::string hourID = db->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr)
                                 ->AsObject()->FindString("_id", "");
  TRef<IDBTemplate> loaded = db->LoadTemplate(hourID);
  EXPECT_EQ(loaded->GetName(), "Morning");
  EXPECT_EQ(dynamic_cast<test::TTestHourTemplate*>(loaded.Get())->Titles(), (std::vector<std::string>{"News", "Song"}));
  TRef<test::TTestMusicTemplate> rules = MakeRef<test::TTestMusicTemplate>(env.Data());
  rules->Name = "Rotation";
  rules->Rule = "no repeats";
  const std::string musicID = db->ProcessRequest("POST", "/musictemplates/", rules->Save(0), nullptr, nullptr)
                                  ->AsObject()->FindString("_id", "");
  EXPECT_EQ(db->LoadMusicTemplate(musicID)->GetField("Rule").AsString(), "no repeats");
  TRef<IPlaylist> generated = db->GeneratePlaylist(hourID, musicID, 3600);
  ASSERT_EQ(generated->GetCount(), 1);
  // The title shows that both template IDs and the duration arrived in the right order; swapped
  // IDs would differ here as long as the two numbers do.
  EXPECT_EQ(generated->GetItem(0)->GetTitle(), hourID + "/" + musicID + "/3600");
  // The cast turns the connection into a pointer to the interface the generator received, so that
  // the two can be compared.
  EXPECT_EQ(TOpsFakeGenerator::Connection, static_cast<IDBConnection*>(db.Get()));
}

// ---- uploads ---------------------------------------------------------------------------------------

TEST_F(DBConnectionOpsTest, UploadsLandInTheImportFolderAndNeverOutsideTheStorage) {
  // Each upload passes through the '%a/' import folder with an artist name that could change the
  // path. The copy, the row and the raw reply must all name the same place inside the storage.
  Connect();
  const std::string outside = env.root.Path().string() + "/incoming/";
  struct TCase {
    const char* Artist;
    const char* Subfolder;
  };
  // A slash or backslash in the name becomes "_", so an artist makes one folder level at most, and
  // a leading dot becomes "_" too. "../../x" turns into ".._.._x" and then "_._.._x", and ".."
  // into "_.", so neither climbs out of the storage. An empty artist makes no subfolder.
  const TCase cases[] = {
      {"AC/DC", "AC_DC/"},
      {"../../x", "_._.._x/"},
      {"..", "_./"},
      {"", ""},
      {"Back\\slash", "Back_slash/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Artist);
    // The distance from the start of the array is the index of the case, so the sources are x0.mp3
    // to x4.mp3 and no upload meets the file of another. This needs c to be a reference into the
    // array, not a copy.
    const std::string source = outside + "x" + std::to_string(&c - cases) + ".mp3";
    WriteFile(source, "audio");
    TRef<IFilePlaylistItem> uploaded = db->UploadFile(FileItem(source, c.Artist, "X"), "1", "", "", nullptr);
    const std::string relative = std::string(c.Subfolder) + fs::path(source).filename().string();
    EXPECT_EQ(uploaded->GetFilename(), music + relative);
    EXPECT_TRUE(fs::exists(music + relative));
    const std::string id = uploaded->GetDatabaseID();
    EXPECT_EQ(Peer("SELECT storage, filename FROM items WHERE idx=" + id), "1|" + relative);
    EXPECT_EQ(db->ProcessRequest("GET", "/items/" + id, nullptr, nullptr, nullptr)->AsObject()->FindString("Filename", ""),
              "storage:///1/" + relative);
  }
  // Nothing was written beside the storage.
  for (const auto& entry : fs::recursive_directory_iterator(env.root.Path())) {
    // Looks through the whole root, since a path that climbed upwards would end beside the storage
    // but still below the root. Each .mp3 must lie under the storage or be one of the sources.
    if (!entry.is_regular_file() || entry.path().extension() != ".mp3") continue;
    EXPECT_TRUE(entry.path().string().rfind(music, 0) == 0 || entry.path().string().rfind(outside, 0) == 0)
        << entry.path();
  }
}

TEST_F(DBConnectionOpsTest, UploadRefusalsAndAFailedRegistrationThatLeavesNoFile) {
  // First come the refusals, which must leave the database as it was, then an upload that fails
  // half way, its repetition, and a replacement. All of them go to storage 2, which has no import
  // subfolder, so a file lands there under its own name.
  Connect();
  const std::string source = env.root.Path().string() + "/incoming/song.mp3";
  WriteFile(source, "audio");
  TRef<IFilePlaylistItem> own = FileItem(source, "Own", "Own");
  own->SetDatabase(db->GetUniqueID());
  Register(jingles + "known.mp3", "Known");
  struct TCase {
    TRef<IFilePlaylistItem> Item;
    std::string Error;
  };
  // The first two texts differ only in the full stop, which tells the two checks apart: the item
  // object already names this database, or its file is found among the registered ones although
  // the object names none. A web address and an empty name offer no local file to copy.
  const TCase cases[] = {
      {own, "Item is already registered in this database."},
      {FileItem(jingles + "known.mp3", "K", "K"), "Item is already registered in this database"},
      {FileItem("http://radio/live.mp3", "S", "S"), "Cannot upload http://radio/live.mp3"},
      {FileItem("", "S", "S"), "Cannot upload "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    EXPECT_EQ(OpsRaised([&] { db->UploadFile(c.Item, "2", "", "", nullptr); }), c.Error);
  }
  // The one row is the known item registered above, so no refused upload left anything behind.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "1");

  // The copy goes again when the item cannot be registered, so the upload can be tried again.
  db->Recorder()->FailOn("POST /items/", "database full");
  EXPECT_EQ(OpsRaised([&] { db->UploadFile(FileItem(source, "Artist", "Song"), "2", "", "", nullptr); }),
            "database full");
  // The file is copied before the item is registered. A copy left behind by the failure would
  // occupy the name "song.mp3", which the second try needs.
  EXPECT_FALSE(fs::exists(jingles + "song.mp3"));
  db->Recorder()->FailOn("POST /items/", "");
  const std::string folder = db->CreateFolder("New", "");
  TRef<IFilePlaylistItem> uploaded = db->UploadFile(FileItem(source, "Artist", "Song"), "2", folder, "", nullptr);
  EXPECT_TRUE(fs::exists(jingles + "song.mp3"));
  // The fourth argument of the successful upload names the folder, so the item is filed there in
  // the same call.
  EXPECT_EQ(Peer("SELECT folder FROM item_folders WHERE item=" + uploaded->GetDatabaseID()), folder);

  // A replacement stores the new file under the replaced item's id.
  const std::string replacement = env.root.Path().string() + "/incoming/song2.mp3";
  WriteFile(replacement, "audio 2");
  TRef<IFilePlaylistItem> replaced =
      db->UploadFile(FileItem(replacement, "Artist", "Song 2"), "2", "", uploaded->GetDatabaseID(), nullptr);
  EXPECT_EQ(replaced->GetDatabaseID(), uploaded->GetDatabaseID());
  // The row keeps its idx, and with it the references others hold, while title and file name
  // change to those of the new file.
  EXPECT_EQ(Peer("SELECT title, filename FROM items WHERE idx=" + uploaded->GetDatabaseID()), "Song 2|song2.mp3");
}

// ---- PostgreSQL ------------------------------------------------------------------------------------

class DBConnectionOpsOnServerTest : public DBConnectionOpsTest {
 protected:
  // Repeats the preparation on a PostgreSQL database. The tests of the base fixture are not run
  // again; only those written for this class use the server.
  void SetUp() override { Open(true); }
};

TEST_F(DBConnectionOpsOnServerTest, ManyItemsAreReadInBatches) { CheckBatchReads(); }

TEST_F(DBConnectionOpsOnServerTest, ItemsFoldersPlaylistsAndUploads) {
  // A shorter pass over the operations whose SQL has to work on both back ends. The expected
  // values agree with those for the library file, and Peer reads them through psql.
  Connect();
  const std::string folder = db->CreateFolder("Rock", "");
  const std::string id = Register(jingles + "x.mp3", "X", folder)->GetDatabaseID();
  EXPECT_EQ(Peer("SELECT storage, filename FROM items WHERE idx=" + id), "2|x.mp3");
  EXPECT_EQ(Peer("SELECT folder FROM item_folders WHERE item=" + id), folder);
  EXPECT_EQ(db->ReverseLookup(jingles + "x.mp3")->GetDatabaseID(), id);
  // The lookup is the last request made, so the item it returns was built from that one reply.
  EXPECT_EQ(db->Recorder()->Calls().back(), "GET /reverselookup storage=2 filename=x.mp3");
  ASSERT_EQ(db->GetFolderContent(folder)->GetCount(), 1);

  // The folder's content serves directly as an hour playlist. Its items belong to this database,
  // so the reference survives the round trip and comes back as the same ID.
  TRef<IPlaylist> playlist = db->GetFolderContent(folder);
  const TDateTime slot = EncodeDate(2024, 3, 5) + EncodeTime(14, 20, 0, 0);
  db->SavePlaylist(slot, 0, playlist);
  TRef<IPlaylist> loaded = db->GetPlaylistEx(slot, "", 0);
  ASSERT_EQ(loaded->GetCount(), 1);
  EXPECT_EQ(loaded->GetItem(0)->GetDatabaseID(), id);
  // Saved and read with 14:20, the playlist starts at 14:00: the minutes are cut off here as well.
  EXPECT_EQ(loaded->GetBaseTime(), EncodeDate(2024, 3, 5) + EncodeTime(14, 0, 0, 0));

  const std::string source = env.root.Path().string() + "/incoming/song.mp3";
  WriteFile(source, "audio");
  TRef<IFilePlaylistItem> uploaded = db->UploadFile(FileItem(source, "AC/DC", "Song"), "1", "", "", nullptr);
  EXPECT_EQ(Peer("SELECT filename FROM items WHERE idx=" + uploaded->GetDatabaseID()), "AC_DC/song.mp3");
  EXPECT_TRUE(fs::exists(music + "AC_DC/song.mp3"));

  // The two items lie in different storages, and each name is completed with the location of its
  // own. After sorting, "AC_DC" comes before "jingles", because capitals sort first.
  TRef<IStrings> names;
  db->DeleteItemsByID(NewStrings({id, uploaded->GetDatabaseID()}), names);
  TOpsLines files = OpsLines(names);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (TOpsLines{music + "AC_DC/song.mp3", jingles + "x.mp3"}));
}

}  // namespace
}  // namespace tarvok
