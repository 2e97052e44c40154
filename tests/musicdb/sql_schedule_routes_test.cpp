// The schedule routes of the SQL back end, each case on SQLite and on PostgreSQL: hour playlists
// with their attributes and summaries, the play log, campaigns, the three kinds of templates with
// their assignment grids, sub-playlists, the user levels of these routes, and bad input that leaves
// the stored rows as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_template_classes.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using TScheduleInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
// Parameter of the suite. SetUp reads it once to open the matching database; after that the
// helpers and cases ask whether `file` is set.
enum class TScheduleDialect { SQLite, PostgreSQL };

// Gives the message of an exception of type E or derived from it, or "" when the call returns
// normally. Comparing with "" therefore tells "refused" from "accepted". An exception outside E is
// not caught here and fails the case, so naming E also checks the kind of error.
template <class E = Exception, class F>
std::string ScheduleRaised(F&& iCall) {
  try {
    iCall();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

TRef<IPersistentStorage> JSON(const std::string& iText) { return PersistentFromJSON(iText); }

// Each case reaches one database by two ways: `backend` handles the requests, and Peer runs the
// database's own command line client as a separate process. Peer therefore sees what was really
// stored, not what the backend may still hold, and it can plant rows that no route would write.
// Exactly one of `file` and `server` is set.
class ScheduleRoutesTest : public ::testing::TestWithParam<TScheduleDialect> {
 protected:
  // The item and template classes go into the factory of `env`, whose data the backend is then
  // built on. The ASSERT matters: a fatal failure in SetUp makes the framework skip the test body,
  // so no case runs with `backend` unset. Station 1 is expected to exist already; the insert at
  // the end adds the one the cases call "2".
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    test::RegisterMusicDBTemplateClasses(env.Factory());
    if (GetParam() == TScheduleDialect::SQLite) {
      file = std::make_unique<test::TMusicDBFile>();
      backend = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), file->Connect(), TDBBackendOptions{}).Get());
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("schedule");
      ASSERT_TRUE(server->Ready()) << server->Error();
      backend =
          TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), server->Connect(), TDBBackendOptions{}).Get());
    }
    // The second station, and the storage that the cases' files name.
    Peer("INSERT INTO stations (name) VALUES ('Station 2'); INSERT INTO storages (name) VALUES ('Main')");
  }

  // The rows as the other client prints them: a line per row, "|" between columns, NULL as nothing.
  std::string Peer(const std::string& iSQL) {
    // `file` picks the client. A failing statement is recorded with its error text but does not
    // stop the case, so a later mismatch may be its consequence.
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    // The line break after the last row is cut off, so a single value can be compared directly or
    // pasted into the next statement or path, as the cases do with ids. Breaks between rows stay,
    // and so do empty columns at the end of a row.
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Calls the backend directly, so its exceptions reach the case unchanged. The defaults are an
  // administrator on station 1 with no document; a case passes station or level when that is what
  // it tests. Parameters are "name=value" strings.
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const TRef<IPersistentStorage>& iDocument = nullptr,
                                   const std::vector<std::string>& iParameters = {}, const std::string& iStation = "1",
                                   TDBUserLevel iLevel = ulAdmin) {
    return backend->ProcessRequest(iMethod, iURL, iStation, iLevel, nullptr, iDocument, NewStrings(iParameters),
                                   nullptr);
  }
  // The answer of a GET as one line of JSON for exact comparison. Keys are expected in sorted
  // order, whatever order they were sent in: {"b", "A"} comes back as {"A", "b"}.
  std::string Text(const std::string& iURL, const std::vector<std::string>& iParameters = {}) {
    return Request("GET", iURL, nullptr, iParameters)->AsJSon(false, false);
  }

  // An item with no database ID. Added to a playlist like this it is a free entry that carries all
  // its data itself; to refer to a stored item, use StoredItem instead.
  TRef<IFilePlaylistItem> FileItem(const std::string& iTitle, double iDuration) {
    TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
    item->SetFilename("storage:///1/" + iTitle + ".mp3");
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    return item;
  }
  // Stores an item and returns its new id as text, ready for paths, documents and SQL.
  std::string PostItem(const std::string& iTitle, double iDuration) {
    return Request("POST", "/items/", FileItem(iTitle, iDuration)->Save(0))->AsString()->GetValue();
  }
  // Reads the item back through the route, so the object carries its database ID. A playlist that
  // holds it unchanged is stored as a mere reference to that item.
  TRef<IPlaylistItem> StoredItem(const std::string& iID) {
    return CreatePlaylistItemFromPersistentObject(env.Data(), Request("GET", "/items/" + iID)->AsObject());
  }
  TRef<IPlaylist> NewPlaylist() { return env.Factory().GetModelCreators()->CreatePlaylist(env.Data()); }
  TRef<IPlaylist> ReadHour(const std::string& iPath) {
    TRef<IPlaylist> playlist = NewPlaylist();
    playlist->Load(Request("GET", iPath));
    return playlist;
  }
  // A playlist of one free entry of that title.
  TRef<IPersistentStorage> OneEntryHour(const std::string& iTitle) {
    // The 60 given here is the duration that the summary case adds up.
    TRef<IPlaylist> playlist = NewPlaylist();
    playlist->Add(TRef<IInterface>(FileItem(iTitle, 60).Get()));
    return playlist->Save(0);
  }

  // Members are destroyed in reverse order: the backend goes first, then the server or file it is
  // connected to, and last the instance whose data it was built on. Keep this order when adding
  // members.
  TScheduleInstance env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<TSQLDBBackend> backend;
};

INSTANTIATE_TEST_SUITE_P(Dialects, ScheduleRoutesTest,
                         ::testing::Values(TScheduleDialect::SQLite, TScheduleDialect::PostgreSQL),
                         [](const auto& iInfo) { return iInfo.param == TScheduleDialect::SQLite ? "SQLite" : "PostgreSQL"; });

// ---- hour playlists --------------------------------------------------------------------------------

TEST_P(ScheduleRoutesTest, HourEntriesAreStoredByKindAndReadBack) {
  // One entry of each kind: position 0 is a stored item left as it is, position 1 a stored item
  // changed for this hour, position 2 a free item that the items table does not know.
  const std::string plain = PostItem("Plain", 200), custom = PostItem("Custom", 180);
  TRef<IPlaylist> hour = NewPlaylist();
  hour->Add(TRef<IInterface>(StoredItem(plain).Get()));
  TRef<IPlaylistItem> customized = StoredItem(custom);
  // Marks the entry as differing from its item. Its row then holds both the item's id and a full
  // copy of the entry, so the new title belongs to this hour alone.
  customized->SetCustomized(true);
  customized->SetTitle("Changed here");
  customized->SetTiming(timSoft);
  customized->SetFixTime(EncodeTime(14, 30, 0, 0));
  hour->Add(TRef<IInterface>(customized.Get()));
  TRef<IFilePlaylistItem> free = FileItem("Free", 90);
  free->SetTiming(timHard);
  free->SetFixTime(EncodeTime(14, 45, 0, 0));
  hour->Add(TRef<IInterface>(free.Get()));
  Request("PUT", "/playlists/2015/2/20/14", hour->Save(0));

  // Position 0 has an item and no XML, position 1 has both, position 2 has XML and no item. Timing
  // is NULL for the untouched entry and shows as an empty column. The two expectations differ only
  // in how the clients print a truth value: 1 and 0 for sqlite3, t and f for psql.
  EXPECT_EQ(Peer("SELECT pos, item IS NULL, xmltype IS NULL, xmldata IS NULL, timing, subplaylist FROM playlist "
                 "ORDER BY pos"),
            file ? "0|0|1|1||0\n1|0|0|0|Soft|0\n2|1|0|0|Hard|0"
                 : "0|f|t|t||0\n1|f|f|f|Soft|0\n2|t|f|f|Hard|0");
  EXPECT_EQ(Peer("SELECT xmltype FROM playlist WHERE pos=1"), "File");

  // An unchanged entry reads back as the item is now.
  Peer("UPDATE items SET title='Renamed' WHERE idx=" + plain);
  // The rename went straight into the items table. Entry 0 has no copy of its own and must follow
  // it, while entry 1 must keep the title from its own data and still name its item.
  TRef<IPlaylist> back = ReadHour("/playlists/2015/2/20/14");
  ASSERT_EQ(back->GetCount(), 3);
  EXPECT_EQ(back->GetItem(0)->GetTitle(), "Renamed");
  EXPECT_EQ(back->GetItem(0)->GetDatabaseID(), plain);
  EXPECT_EQ(back->GetItem(1)->GetTitle(), "Changed here");
  EXPECT_EQ(back->GetItem(1)->GetDatabaseID(), custom);
  EXPECT_EQ(back->GetItem(2)->GetTitle(), "Free");
  // The NULL timing of the first row reads back as timNormal.
  EXPECT_EQ(back->GetItem(0)->GetTiming(), timNormal);
  EXPECT_EQ(back->GetItem(1)->GetTiming(), timSoft);
  EXPECT_EQ(back->GetItem(2)->GetTiming(), timHard);
  // Cuts off the date and the "T", 11 characters, because the entries were given a time of day
  // without a date.
  EXPECT_EQ(DateTimeToISO(back->GetItem(1)->GetFixTime(), true).substr(11), "14:30:00");
  EXPECT_EQ(DateTimeToISO(back->GetItem(2)->GetFixTime(), true).substr(11), "14:45:00");

  // Sub-playlist 0 is the hour without a number; an empty hour counts 0.
  const auto withoutEntryIDs = [](const std::string& iJSON) {
    // Removes the entry IDs, which may differ between two reads of the same hour, along with a
    // comma that follows. The rest need not be valid JSON, since both sides are cut in the same
    // way.
    return std::regex_replace(iJSON, std::regex(R"("ID":"\{[0-9A-F-]{36}\}",?)"), "");
  };
  EXPECT_EQ(withoutEntryIDs(Text("/playlists/2015/2/20/14/0")), withoutEntryIDs(Text("/playlists/2015/2/20/14")));
  EXPECT_EQ(Text("/playlists/2015/2/20/14/0/count"), "3");
  // Sub-playlist 1 has no row in subplaylists here; asking for its count is still no error.
  EXPECT_EQ(Text("/playlists/2015/2/20/14/1/count"), "0");
  EXPECT_EQ(Text("/playlists/2015/2/20/15/0/count"), "0");
  EXPECT_EQ(ReadHour("/playlists/2015/2/20/15")->GetCount(), 0);
}

// The attributes are written before the hour has any entry, and then two sub-playlists of that
// hour are stored. Neither PUT may clear them. Reading through 7, which has no row in
// subplaylists, gives the same answer as 0 and 2.
TEST_P(ScheduleRoutesTest, AttributesBelongToTheHourOfAllSubPlaylists) {
  Peer("INSERT INTO subplaylists (idx, name) VALUES (2, 'two')");
  Request("PUT", "/playlists/2015/2/20/14/0/attributes", JSON(R"({"b": "2", "A": "1"})"));
  Request("PUT", "/playlists/2015/2/20/14/2", OneEntryHour("Two"));
  Request("PUT", "/playlists/2015/2/20/14", OneEntryHour("Zero"));
  for (const char* sub : {"0", "2", "7"})
    EXPECT_EQ(Text(std::string("/playlists/2015/2/20/14/") + sub + "/attributes"), R"({"A":"1","b":"2"})");
  EXPECT_EQ(Text("/playlists/2015/2/20/15/0/attributes"), "{}");
  // A value that is no text is refused and the hour keeps its attributes.
  EXPECT_NE(ScheduleRaised([&] { Request("PUT", "/playlists/2015/2/20/14/0/attributes", JSON(R"({"c": "3", "d": 4})")); }), "");
  // "c" was a valid text and stood before the bad "d", so its absence shows that the document is
  // refused as a whole and not up to the first error.
  EXPECT_EQ(Text("/playlists/2015/2/20/14/0/attributes"), R"({"A":"1","b":"2"})");
}

TEST_P(ScheduleRoutesTest, SummariesAndRangeDeletes) {
  const std::string item = PostItem("Long", 200);
  Peer("INSERT INTO subplaylists (idx, name) VALUES (2, 'two')");
  Request("PUT", "/playlists/2015/2/20/14", OneEntryHour("A"));
  Request("PUT", "/playlists/2015/2/20/15", OneEntryHour("B"));
  Request("PUT", "/playlists/2015/2/20/15/2", OneEntryHour("C"));
  Request("PUT", "/playlists/2015/2/20/14/0/attributes", JSON(R"({"k": "v"})"));
  // A row whose own duration is unknown counts its item's.
  Peer("INSERT INTO playlist (station, subplaylist, slot, pos, item, duration) SELECT 1, 0, slot, 1, " + item +
       ", NULL FROM playlist WHERE subplaylist=0 ORDER BY slot LIMIT 1");
  // Without a subplaylist parameter the summary covers sub-playlist 0, so "C" is not in it. Hour
  // 14 has the entry of 60 and the planted row, which takes 200 from its item: 260 in 2 entries.
  // Hours without entries are left out of the list.
  EXPECT_EQ(Text("/playlists/", {"from=2015-02-20T00:00:00", "to=2015-02-21T00:00:00"}),
            R"([{"Duration":260,"ItemCount":2,"Time":"2015-02-20T14:00:00"},)"
            R"({"Duration":60,"ItemCount":1,"Time":"2015-02-20T15:00:00"}])");
  EXPECT_EQ(Text("/playlists/", {"subplaylist=2", "from=2015-02-20T15:00:00", "to=2015-02-20T16:00:00"}),
            R"([{"Duration":60,"ItemCount":1,"Time":"2015-02-20T15:00:00"}])");

  // A range must be given whole; nothing goes otherwise.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"to=2015-02-21T00:00:00"},
                                              {"from=2015-02-20T00:00:00"},
                                              {"from=yesterday", "to=2015-02-21T00:00:00"},
                                              {"from=2015-02-20T00:00:00", "to=2015-02-31T00:00:00"}})
    EXPECT_EQ(ScheduleRaised<EInvalidRequest>([&] { Request("DELETE", "/playlists/", nullptr, bad); }),
              "Invalid parameters");
  // The entries A, B and C and the planted row are all still there after the four refused deletes.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist"), "4");

  // The range covers hour 14 as well, but its attributes stay, because they go with sub-playlist 0
  // and not with the others.
  Request("DELETE", "/playlists/", nullptr, {"subplaylist=2", "from=2015-02-20T00:00:00", "to=2015-02-21T00:00:00"});
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist WHERE subplaylist=2"), "0");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist_attributes"), "1");
  // Here sub-playlist 0 is meant by default, so the attributes of hour 14 go too. The end of the
  // range is exclusive: hour 15 begins exactly at "to" and keeps its entry.
  Request("DELETE", "/playlists/", nullptr, {"from=2015-02-20T14:00:00", "to=2015-02-20T15:00:00"});
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist_attributes"), "0");
  // The two counts side by side: 0 for hour 14, 1 for hour 15.
  EXPECT_EQ(Text("/playlists/2015/2/20/14/0/count") + Text("/playlists/2015/2/20/15/0/count"), "01");
}

// Dates are checked on reading and on writing alike: 30 February is a conversion error, the year
// 70000 a range error. OneEntryHour("X") is a valid document, so in the second call only the date
// can be the cause.
TEST_P(ScheduleRoutesTest, BadHoursAndEntriesLeaveTheHourAsItWas) {
  Request("PUT", "/playlists/2015/2/20/14", OneEntryHour("Kept"));
  EXPECT_NE(ScheduleRaised<EConvertError>([&] { Request("GET", "/playlists/2015/2/30/14"); }), "");
  EXPECT_NE(ScheduleRaised<EConvertError>([&] { Request("PUT", "/playlists/2015/2/30/14", OneEntryHour("X")); }), "");
  EXPECT_NE(ScheduleRaised<ERangeError>([&] { Request("GET", "/playlists/70000/2/20/14/0/count"); }), "");

  // The good entry comes before the one with the non-numeric ID "x". If entries were stored one by
  // one without being undone on failure, "First" would replace "Kept" or stand beside it; the
  // count of 1 and the title at the end rule out both.
  TRef<IPlaylist> bad = NewPlaylist();
  bad->Add(TRef<IInterface>(FileItem("First", 60).Get()));
  TRef<IFilePlaylistItem> wrongID = FileItem("Wrong", 60);
  wrongID->SetDatabaseID("x");
  bad->Add(TRef<IInterface>(wrongID.Get()));
  EXPECT_NE(ScheduleRaised<EConvertError>([&] { Request("PUT", "/playlists/2015/2/20/14", bad->Save(0)); }), "");
  EXPECT_NE(ScheduleRaised([&] { Request("PUT", "/playlists/2015/2/20/14", JSON(R"({"Items": [{"Class": "NoSuchClass"}]})")); }), "");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist"), "1");
  EXPECT_EQ(ReadHour("/playlists/2015/2/20/14")->GetItem(0)->GetTitle(), "Kept");
}

// ---- play log --------------------------------------------------------------------------------------

TEST_P(ScheduleRoutesTest, PlayLogStartAndStopFillOneRow) {
  // The item gets a fixed id so that the documents below can name it.
  Peer("INSERT INTO items (idx, title) VALUES (17, 'Played')");
  // The document says station 2 while the request comes for station 1. The document wins: the row
  // is stored under 2, and the mismatch is logged as a warning.
  Request("POST", "/playlistlog/start",
          JSON(R"({"Time": "2015-02-20T14:03:00", "Station": "2", "Studio": "A", "Item": "17", "PlaybackID": "p1"})"));
  EXPECT_TRUE(env.Logged(lcWarning, "Play log entry for station 2 arrived with a request for station 1"));
  // A stop finds its row by item and playback ID and fills in the duration. It names no station.
  Request("POST", "/playlistlog/stop", JSON(R"({"Item": "17", "PlaybackID": "p1", "Duration": 181.5})"));
  // A stop that matches no start changes nothing.
  Request("POST", "/playlistlog/stop", JSON(R"({"Item": "17", "PlaybackID": "other", "Duration": 5})"));
  // One row, with the duration from the matching stop and not the 5 of the other one. The bar at
  // the end is the empty info column.
  EXPECT_EQ(Peer("SELECT station, studio, item, uniqueid, duration, info FROM playlistlog"), "2|A|17|p1|181.5|");
  // The log is read for the station of the request, so station 1 sees nothing of a play stored
  // under station 2; the same query as station 2 finds it.
  EXPECT_EQ(Text("/playlistlog/", {"item=17"}), "[]");
  EXPECT_EQ(Request("GET", "/playlistlog/", nullptr, {"item=17"}, "2")->AsJSon(false, false),
            R"([{"Duration":181.5,"PlaybackID":"p1","Studio":"A","Time":"2015-02-20T14:03:00"}])");
  // The log is never listed whole: without an item the request is refused, and an item that is no
  // number is a conversion error.
  EXPECT_EQ(ScheduleRaised([&] { Request("GET", "/playlistlog/"); }), "Invalid filter");
  EXPECT_NE(ScheduleRaised<EConvertError>([&] { Request("GET", "/playlistlog/", nullptr, {"item=x"}); }), "");
}

// A start whose reply was lost comes again: it is answered as the first was and stores nothing new.
// A start without its time would stand in the log at the zero date: it is refused.
TEST_P(ScheduleRoutesTest, APlayLogStartIsStoredOncePerPlaybackAndNeverWithoutItsTime) {
  Peer("INSERT INTO items (idx, title) VALUES (17, 'Played')");
  // Starts differ in the playback ID alone, so that ID is what decides between a repeat and a new
  // play.
  const auto start = [&](const std::string& iPlayback) {
    return Request("POST", "/playlistlog/start",
                   JSON(R"({"Time": "2015-02-20T14:03:00", "Station": "1", "Studio": "A", "Item": "17", "PlaybackID": ")" +
                        iPlayback + R"("})"));
  };
  // A null answer is the normal reply to a start. The repeat must give the same one, or a client
  // that retries would take it for a failure.
  EXPECT_EQ(start("p1")->GetType(), TPersistentType::ptNull);
  EXPECT_EQ(start("p1")->GetType(), TPersistentType::ptNull) << "answered as the first";
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlistlog"), "1");
  start("p2");  // another play of the same item
  EXPECT_EQ(Peer("SELECT uniqueid FROM playlistlog ORDER BY uniqueid"), "p1\np2");

  // Time is missing, empty and unreadable in turn. Each document has a playback ID not used
  // before, so a start wrongly accepted would add a row and could not pass as a repeat.
  for (const char* document : {R"({"Station": "1", "Item": "17", "PlaybackID": "p3"})",
                               R"({"Time": "", "Station": "1", "Item": "17", "PlaybackID": "p4"})",
                               R"({"Time": "yesterday", "Station": "1", "Item": "17", "PlaybackID": "p5"})"}) {
    SCOPED_TRACE(document);
    EXPECT_THAT(ScheduleRaised<EInvalidRequest>([&] { Request("POST", "/playlistlog/start", JSON(document)); }),
                ::testing::StartsWith("Invalid parameters: Time"));
  }
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlistlog"), "2");
}

// ---- campaigns -------------------------------------------------------------------------------------

TEST_P(ScheduleRoutesTest, CampaignsAreNumberedAndListedByValidity) {
  // The first campaign gives nearly all fields, the second leaves most out to show the defaults.
  // `other` serves as the reminder item of the second.
  const std::string item = PostItem("Spot", 30), other = PostItem("Other spot", 30);
  Request("PUT", "/items/" + item + "/campaigns", JSON(R"([
      {"Description": "Spring", "Position": "first", "Priority": 3, "Reminder": "", "NotBefore": "2015-02-01T00:00:00",
       "NotAfter": "2015-03-01T00:00:00", "Stations": ["1", "2"], "Regions": [0, 2],
       "Entries": [{"Weekday": 5, "Hour": 14, "Block": 2}]},
      {"Description": "Always", "Reminder": ")" + other + R"(", "Enabled": false, "Stations": ["1"]}])"));
  // Campaigns are numbered from 1 in the order of the array. An empty reminder is stored as NULL,
  // a missing priority as 0, and a campaign that does not mention Enabled is enabled.
  EXPECT_EQ(Peer("SELECT campaign, description, priority, reminder IS NULL, enabled FROM item_campaigns ORDER BY campaign"),
            file ? "1|Spring|3|1|1\n2|Always|0|0|0" : "1|Spring|3|t|1\n2|Always|0|f|0");
  // What was not set comes back in two ways: Reminder, NotBefore and NotAfter are left out, while
  // Position, Priority and the lists appear with their empty values.
  EXPECT_EQ(Text("/items/" + item + "/campaigns"),
            R"([{"Description":"Spring","Enabled":true,"Entries":[{"Block":2,"Hour":14,"Weekday":5}],)"
            R"("NotAfter":"2015-03-01T00:00:00","NotBefore":"2015-02-01T00:00:00","Position":"first","Priority":3,)"
            R"("Regions":[0,2],"Stations":["1","2"]},)"
            R"({"Description":"Always","Enabled":false,"Entries":[],"Position":"","Priority":0,"Regions":[],)"
            R"("Reminder":")" + other + R"(","Stations":["1"]}])");

  struct TCase {
    const char* Date;
    const char* Station;
    std::vector<std::string> Descriptions;
  };
  // "Spring" runs from 1 February to midnight at the start of 1 March, so 1 February counts and 1
  // March does not. "Always" has no limits but belongs to station 1 alone; it is listed although
  // it is disabled, so a reader of this route has to look at Enabled itself.
  const TCase cases[] = {
      {"2015-02-20", "1", {"Spring", "Always"}}, {"2015-02-20", "2", {"Spring"}}, {"2015-03-01", "1", {"Always"}},
      {"2015-02-01", "2", {"Spring"}},           {"2015-01-31", "2", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Date) + " station " + c.Station);
    TRef<IPersistentArray> list =
        Request("GET", "/campaigns/", nullptr, {std::string("date=") + c.Date}, c.Station)->AsArray();
    std::vector<std::string> descriptions;
    for (int i = 0; i < list->GetCount(); ++i) {
      descriptions.push_back(list->GetItem(i)->AsObject()->FindString("Description", ""));
      EXPECT_EQ(list->GetItem(i)->AsObject()->FindString("Item", ""), item);
    }
    // The route's order is not part of the check. Sorting downwards puts "Spring" before "Always",
    // as the table above is written.
    std::sort(descriptions.begin(), descriptions.end(), std::greater<>());
    EXPECT_EQ(descriptions, c.Descriptions);
  }
  EXPECT_EQ(ScheduleRaised([&] { Request("GET", "/campaigns/"); }), "Invalid filter");

  // Only an array replaces the campaigns; [] clears them.
  EXPECT_EQ(ScheduleRaised([&] { Request("PUT", "/items/" + item + "/campaigns"); }), "Missing upload document");
  EXPECT_EQ(ScheduleRaised([&] { Request("PUT", "/items/" + item + "/campaigns", JSON("{}")); }),
            "Invalid upload document type");
  // The old campaigns must survive a document that fails on a station ID, which the count of 2
  // confirms.
  EXPECT_NE(ScheduleRaised<EConvertError>(
                [&] { Request("PUT", "/items/" + item + "/campaigns", JSON(R"([{"Stations": ["x"]}])")); }),
            "");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM item_campaigns"), "2");
  Request("PUT", "/items/" + item + "/campaigns", JSON("[]"));
  // The sum over the four tables is 0 only if stations, regions and entries went along with their
  // campaigns.
  EXPECT_EQ(Peer("SELECT (SELECT COUNT(*) FROM item_campaigns) + (SELECT COUNT(*) FROM item_campaign_stations) + "
                 "(SELECT COUNT(*) FROM item_campaign_regions) + (SELECT COUNT(*) FROM item_campaign_entries)"),
            "0");
}

// The day is compared as a whole, not by its first moment. At midnight on the 20th the campaign
// has not begun, yet it counts that day because it starts at 14:00; on the 21st it still runs
// until 14:00. The days on either side share no moment with it.
TEST_P(ScheduleRoutesTest, ACampaignCountsOnEveryDayItIsValidAtSomeMoment) {
  const std::string item = PostItem("Spot", 30);
  Request("PUT", "/items/" + item + "/campaigns", JSON(R"([
      {"Description": "Afternoon", "NotBefore": "2015-02-20T14:00:00", "NotAfter": "2015-02-21T14:00:00",
       "Stations": ["1"]}])"));
  const std::pair<const char*, size_t> cases[] = {
      {"2015-02-19", 0}, {"2015-02-20", 1}, {"2015-02-21", 1}, {"2015-02-22", 0}};
  for (const auto& [date, count] : cases)
    EXPECT_EQ(Request("GET", "/campaigns/", nullptr, {std::string("date=") + date}, "1")->AsArray()->GetCount(),
              static_cast<int>(count))
        << date;
}

// ---- templates, assignments and sub-playlists ---------------------------------------------------

TEST_P(ScheduleRoutesTest, TemplatesOfEachKindRoundTripAndTakeTheirAssignmentsAlong) {
  // The three kinds behave alike and differ in path, assignment table and document, so one loop
  // covers them. A further kind needs just a row here.
  struct TKind {
    const char* Word;
    const char* Table;
    const char* Document;  // a template of the test class, with %s for its name
  };
  const TKind kinds[] = {
      {"hourtemplates", "template_assignment",
       R"({"Name": "%s", "Description": "d", "Items": [{"Title": "news", "Class": "TestTemplateItem"}, )"
       R"({"Title": "hit", "Class": "TestTemplateItem"}]})"},
      {"musictemplates", "musictemplate_assignment", R"({"Name": "%s", "Description": "d", "Rule": "fast"})"},
      {"transitiontemplates", "transitiontemplate_assignment", R"({"Name": "%s", "Description": "d", "Rule": "x"})"},
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Word);
    const std::string path = std::string("/") + kind.Word + "/";
    // Puts the name in place of the two characters "%s". It works on a copy, so the pattern can be
    // used again for the next name.
    const auto document = [&](const std::string& iName) {
      std::string text = kind.Document;
      return JSON(text.replace(text.find("%s"), 2, iName));
    };
    TRef<IPersistentObject> made = Request("POST", path, document("beta"))->AsObject();
    const std::string id = made->FindString("_id", "");
    EXPECT_NE(id, "");
    // The reply to the POST carries the new id as "_id". It is set in the document read back too,
    // so that the two can be compared whole.
    TRef<IPersistentObject> read = Request("GET", path + id)->AsObject();
    read->SetString("_id", id);
    EXPECT_EQ(read->AsJSon(false, false), made->AsJSon(false, false));
    // "Alpha" is stored second but must be listed first: the list is ordered by name, not by id.
    const std::string second = Request("POST", path, document("Alpha"))->AsObject()->FindString("_id", "");
    TRef<IPersistentArray> list = Request("GET", path)->AsArray();
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItem(0)->AsObject()->FindString("_id", ""), second);
    EXPECT_EQ(list->GetItem(1)->AsObject()->FindString("Name", ""), "beta");

    Request("PUT", path + id, document("gamma"));
    EXPECT_EQ(Request("GET", path + id)->AsObject()->FindString("Name", ""), "gamma");
    // An unknown id gives the same message either way but is raised as E404 for a PUT and checked
    // as EMessage for a GET.
    EXPECT_EQ(ScheduleRaised<E404>([&] { Request("PUT", path + "999", document("lost")); }), "Invalid ID: 999");
    EXPECT_EQ(ScheduleRaised<EMessage>([&] { Request("GET", path + "999"); }), "Invalid ID: 999");

    // The first template is assigned on both stations and in different sub-playlists, the second
    // once. Deleting the first must remove its two assignments wherever they are and leave the
    // second's.
    Peer(std::string("INSERT INTO ") + kind.Table + " (station, subplaylist, weekday, hour, template) VALUES "
         "(1, 0, 1, 0, " + id + "), (2, 3, 2, 5, " + id + "), (1, 0, 1, 1, " + second + ")");
    Request("DELETE", path + id);
    EXPECT_EQ(Peer(std::string("SELECT template FROM ") + kind.Table), second);
    EXPECT_EQ(Request("GET", path)->AsArray()->GetCount(), 1);
  }
}

TEST_P(ScheduleRoutesTest, WithoutTemplateClassesNothingIsWritten) {
  // A second instance without registered classes, with a backend of its own on the same database.
  // The template has to be planted through Peer, since this backend cannot store one.
  TScheduleInstance bare;
  TRef<TSQLDBBackend> plain =
      file ? TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(bare.Data(), file->Connect(), TDBBackendOptions{}).Get())
           : TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(bare.Data(), server->Connect(), TDBBackendOptions{}).Get());
  Peer("INSERT INTO templates (name, description, xmldata) VALUES ('t', '', '<HourTemplate/>')");
  const std::string id = Peer("SELECT idx FROM templates");
  // The captures are written out as `&method = method` because C++17 does not let a lambda capture
  // a structured binding by its plain name.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/hourtemplates/"}, {"PUT", "/hourtemplates/" + id}, {"GET", "/hourtemplates/" + id}})
    EXPECT_EQ(ScheduleRaised<EMessage>([&, &method = method, &path = path] {
                plain->ProcessRequest(method, path, "1", ulAdmin, nullptr, JSON(R"({"Name": "n"})"), nullptr, nullptr);
              }),
              "Don't have any classes of this kind");
  // Still one row named "t": neither the POST nor the PUT of "n" got as far as writing.
  EXPECT_EQ(Peer("SELECT name FROM templates"), "t");
  // The list works without the classes, as it does not have to build the templates.
  EXPECT_EQ(plain->ProcessRequest("GET", "/hourtemplates/", "1", ulAdmin, nullptr, nullptr, nullptr, nullptr)
                ->AsArray()
                ->GetCount(),
            1);
}

TEST_P(ScheduleRoutesTest, AssignmentGridsAreFilteredAndReplacedPerStation) {
  Peer("INSERT INTO templates (idx, name) VALUES (4, 'four'), (5, 'five')");
  Peer("INSERT INTO subplaylists (idx, name) VALUES (1, 'one')");
  // The number in the path is the sub-playlist; the station comes from the request.
  Request("PUT", "/hourtemplateassignments/1",
          JSON(R"([{"Day": 2, "Hour": 7, "Template": "4"}, {"Day": 2, "Hour": 8, "Template": "5"},
                   {"Day": 3, "Hour": 7, "Template": "4"}])"));
  // A row of a template that is gone, as older writes could leave one where the references go
  // unchecked (a server that holds them never has one).
  if (file) Peer("INSERT INTO template_assignment (station, subplaylist, weekday, hour, template) VALUES (1, 1, 4, 7, 6)");
  // A row for station 2 in the same sub-playlist, which must neither show in nor go with the grid
  // of station 1.
  Request("PUT", "/hourtemplateassignments/1", JSON(R"([{"Day": 1, "Hour": 1, "Template": "4"}])"), {}, "2");
  struct TCase {
    std::vector<std::string> Parameters;
    size_t Count;
  };
  // Hour 7 is on days 2 and 3, which makes 2; the planted row on day 4 would make it 3. A filter
  // that is no number, "day=x", is ignored and gives the full 3.
  const TCase cases[] = {{{"day=2"}, 2}, {{"hour=7"}, 2}, {{"day=2", "hour=8"}, 1}, {{}, 3}, {{"day=x"}, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Parameters.empty() ? "" : c.Parameters[0]);
    // Template 6 does not exist: its assignment never shows.
    EXPECT_EQ(static_cast<size_t>(Request("GET", "/hourtemplateassignments/1", nullptr, c.Parameters)->AsArray()->GetCount()),
              c.Count);
  }
  EXPECT_EQ(Text("/hourtemplateassignments/1", {"day=2", "hour=8"}), R"([{"Day":2,"Hour":8,"Template":"5"}])");

  // Each document begins with a valid row, so a partial write would show. The day 4294967296 is 2
  // to the power of 32, which cut to 32 bits would become 0 and pass for a real day; it must be
  // refused instead.
  for (const char* bad : {R"([{"Day": 5, "Hour": 1, "Template": "4"}, {"Day": 5, "Hour": 2, "Template": "x"}])",
                          R"([{"Day": 5, "Hour": 1, "Template": "4"}, {"Day": 4294967296, "Hour": 2, "Template": "4"}])"})
    EXPECT_NE(ScheduleRaised([&] { Request("PUT", "/hourtemplateassignments/1", JSON(bad)); }), "");
  // The grid's three rows stay.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM template_assignment WHERE station=1 AND template<>6"), "3");

  // An empty grid clears station 1, on SQLite including the row of the missing template. What
  // remains is station 2 with its day 1.
  Request("PUT", "/hourtemplateassignments/1", JSON("[]"));
  EXPECT_EQ(Peer("SELECT station, weekday FROM template_assignment"), "2|1");
}

TEST_P(ScheduleRoutesTest, SubPlaylistsKeepTheMasterDurationInTheConfiguration) {
  // The master playlist is listed first although subplaylists has no row for it; 3600 is its
  // duration as long as none is set.
  EXPECT_EQ(Text("/subplaylists/"), R"([{"Group":"","Name":"Master Playlist","TargetDuration":3600}])");
  // The first element stands for the master playlist: its duration is taken, its name is not. The
  // others are numbered from 1 by their place in the array, so "Ads" becomes 1 and "News" 2.
  Request("PUT", "/subplaylists/",
          JSON(R"([{"Name": "ignored", "TargetDuration": 3000}, {"Name": "Ads", "Group": "G", "TargetDuration": 300},
                   {"Name": "News", "TargetDuration": 120}])"));
  EXPECT_EQ(Peer("SELECT idx, name, groupname FROM subplaylists ORDER BY idx"), "1|Ads|G\n2|News|");
  EXPECT_EQ(Text("/subplaylists/"), R"([{"Group":"","Name":"Master Playlist","TargetDuration":3000},)"
                                    R"({"Group":"G","Name":"Ads","TargetDuration":300},)"
                                    R"({"Group":"","Name":"News","TargetDuration":120}])");
  // The array replaces the whole list, so one with the master alone removes the others.
  Request("PUT", "/subplaylists/", JSON(R"([{"TargetDuration": 2400}])"));
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM subplaylists"), "0");
  EXPECT_EQ(Peer("SELECT value FROM config WHERE name='MasterPlaylistTargetDuration'"), "2400");
}

// Each route is called with the level just below the one it requires, found by subtracting 1, so
// the levels must stay in ascending order without gaps. "{}" is no fitting document for several of
// these routes, and items and templates with id 1 do not exist. That E403 comes all the same shows
// that the level is checked before the document and the id.
TEST_P(ScheduleRoutesTest, EachRouteAsksForItsLevel) {
  struct TCase {
    const char* Method;
    const char* Path;
    TDBUserLevel Required;
  };
  const TCase cases[] = {
      {"PUT", "/playlists/2015/2/20/14", ulDJ},          {"PUT", "/playlists/2015/2/20/14/0/attributes", ulDJ},
      {"DELETE", "/playlists/", ulDJ},                   {"POST", "/playlistlog/start", ulStudio},
      {"POST", "/playlistlog/stop", ulStudio},           {"PUT", "/items/1/campaigns", ulManager},
      {"POST", "/hourtemplates/", ulManager},            {"PUT", "/musictemplates/1", ulManager},
      {"DELETE", "/transitiontemplates/1", ulManager},   {"PUT", "/hourtemplateassignments/0", ulManager},
      {"PUT", "/subplaylists/", ulAdmin},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
    const TDBUserLevel below = static_cast<TDBUserLevel>(c.Required - 1);
    EXPECT_NE(ScheduleRaised<E403>([&] { Request(c.Method, c.Path, JSON("{}"), {}, "1", below); }), "");
  }
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlistlog"), "0");
}

}  // namespace
}  // namespace tarvok
