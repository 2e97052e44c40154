// The unattended scheduler action on a SQLite library whose hour template is assigned to the whole
// week: the hours it stores for a clock the test sets, the hours it skips, what it logs, how a
// failing store ends the run, and the action as an action list holds it. A fixed seed.
#include "scheduler/db_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "engine/action_lists.h"
#include "engine/event_list.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/dummy_template_items.h"
#include "support/memory_database.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

// 4 March 2024 is a Monday, the day that Assign numbers 1, so the hour this date has at 16:00 is
// the one left without a template.
const TDateTime kMonday = EncodeDate(2024, 3, 4);

// An instance whose clock stands still at the moment a test chose. The action works out its hours
// from this clock, so the expected slots are fixed dates and do not depend on when the tests run.
class TClockInstance : public test::TPlaylistTestInstance {
 public:
  static TRef<TClockInstance> Create(const std::string& iRoot, const std::string& iMode) {
    return TRef<TClockInstance>::Adopt(new TClockInstance(iRoot, iMode));
  }
  TDateTime FakeNow() override { return Now.load(); }
  // Starts at 14:20 on the Monday, so without a change by the test the current hour is 14:00 and
  // the next one 15:00. Being atomic, it can be set while another thread reads it.
  std::atomic<TDateTime> Now{kMonday + EncodeTime(14, 20, 0, 0)};

 private:
  using TPlaylistTestInstance::TPlaylistTestInstance;
};

using TStrings = std::vector<std::string>;

// Folder 1: 40 songs of 200 s. Three sub-playlists (the main one and two more). The hour template "Hour" (one song and one
// music position) is assigned to every hour of the week but Monday 16:00; no music template.
class GeneratePlaylistsAction : public ::testing::Test {
 protected:
  // Builds the library in a fixed order: classes first, then rows written by sqlite3, then the
  // connection, then the hour template through the connection's own routes. The assignments come
  // last because they need the ID that storing the template returns.
  void SetUp() override {
    IFactory& f = env.Factory();
    test::RegisterMusicDBItemClasses(f);
    // The hour template and the actions reach the tests as stored documents too, and their objects
    // are then made by the class factory. The classes therefore have to be registered before the
    // first request or list load.
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    RegisterLibraryDBTemplateItems(f);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TDummyDBTemplateItem>(), 0);
    f.RegisterClass(IAction::IID, CreateAdapter<TDBGeneratePlaylistsAction>(), 0);
    f.RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    Peer("INSERT INTO folders (idx, parent, name) VALUES (1, NULL, 'Music')");
    // The recursive query counts n from 1 to 40, which gives 'Song 1' by 'Artist 1' up to 'Song
    // 40' by 'Artist 40'. With an artist and a title of its own for each song, no two songs share
    // either.
    Peer("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40) "
         "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) "
         "SELECT i, 'Silence', 'Song ' || i, 'Artist ' || i, 'Music', 200 FROM n");
    Peer("INSERT INTO item_folders (item, folder) SELECT idx, 1 FROM items");
    // Rows already in the table are removed first, so that the number of sub-playlists is known:
    // the main one, which has no row here, plus rows 1 and 2. BadSettingsAndAnUnknownDatabase
    // counts on a total of 3.
    Peer("DELETE FROM subplaylists");
    Peer("INSERT INTO subplaylists (idx, name) VALUES (1, 'Traffic'), (2, 'Extra')");
    db = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    // The action holds a database ID and no pointer, and looks the ID up among the instance's
    // databases when it runs. Without this entry it would end with "Unknown database".
    env.instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(db.Get())));
    db->SetActiveSync();

    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->SetName("Hour");
    TRef<TRandomDBTemplateItem> song = MakeRef<TRandomDBTemplateItem>(env.Data());
    song->SetFolder("1");
    hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(song.Get())));
    TRef<TMusicOneSongDBTemplateItem> music = MakeRef<TMusicOneSongDBTemplateItem>(env.Data());
    hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(music.Get())));
    // The answer to the POST carries the ID of the new template as "_id", and the assignments
    // refer to the template by it.
    const std::string id =
        db->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr)->AsObject()->FindString("_id", "");
    // Sub-playlist 1 gets no assignments. Number 0 is the one most tests fill, and 2 is the last
    // one, which a number that is too high ends up at.
    for (int sub : {0, 2}) Assign(sub, id);
    // The requests made so far belong to the setup. Clearing them lets a test compare the recorded
    // calls with what its action alone has sent.
    db->Recorder()->Clear();
  }

  // Every hour of the week but Monday 16:00.
  void Assign(int iSub, const std::string& iTemplate) {
    // The document lists 7 * 24 - 1 = 167 hours. The text is one character long while it holds
    // just the bracket, so the first entry gets no comma and the later ones do.
    std::string json = "[";
    for (int day = 1; day <= 7; ++day)
      for (int hour = 0; hour < 24; ++hour)
        if (day != 1 || hour != 16)
          json += Format("%s{\"Day\": %d, \"Hour\": %d, \"Template\": \"%s\"}", json.size() > 1 ? "," : "", day, hour,
                         iTemplate.c_str());
    json += "]";
    db->ProcessRequest("PUT", Format("/hourtemplateassignments/%d", iSub), PersistentFromJSON(json), nullptr, nullptr);
  }

  // Runs SQL in a separate sqlite3 process on the database file, so what it reads has really been
  // stored and is not just held by the connection under test. The output keeps its final newline,
  // which is why counts are compared with texts such as "2\n".
  std::string Peer(const std::string& iSQL) {
    test::TProgramResult r = test::RunProgram({"sqlite3", file.File(), iSQL});
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    return r.out;
  }
  // The stored hours of a sub-playlist, as sqlite3 reads them.
  TStrings StoredHours(int iSub = 0) {
    TStrings hours;
    // An hour is stored as several rows with the same slot, which DISTINCT folds into one. The
    // percent signs are doubled because the text passes through Format first. Dates in this layout
    // sort by time when sorted as text.
    std::string out = Peer(Format("SELECT DISTINCT strftime('%%Y-%%m-%%d %%H:%%M:%%S', slot) FROM playlist "
                                  "WHERE subplaylist = %d ORDER BY 1",
                                  iSub));
    // Splits the output at its newlines. A last line without one is still taken, an empty line is
    // dropped, and empty output gives an empty list, which is how a test sees that nothing was
    // stored.
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (end > at) hours.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return hours;
  }
  TStrings Requests(const std::string& iPrefix) {
    TStrings found;
    // Recorded calls read as method, blank and URL, for example "PUT /playlists/2024/03/04/18/0".
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    for (const std::string& call : db->Recorder()->Calls())
      if (call.rfind(iPrefix, 0) == 0) found.push_back(call);
    return found;
  }

  // Sets the database and the three values that decide the hours. The sub-playlist and the
  // overwrite setting keep their defaults, the main playlist and off, unless the test changes them
  // afterwards.
  TRef<TDBGeneratePlaylistsAction> Action(int32_t iHours, bool iIncludeCurrent = false, int32_t iTimeOffset = 0) {
    TRef<TDBGeneratePlaylistsAction> action = MakeRef<TDBGeneratePlaylistsAction>(env.Data());
    action->SetDatabaseID(db->GetUniqueID());
    action->SetHours(iHours);
    action->SetIncludeCurrent(iIncludeCurrent);
    action->SetTimeOffset(iTimeOffset);
    return action;
  }
  void SetClock(int iHour, int iMinute, TDateTime iDay = kMonday) {
    env.instance->Now = iDay + EncodeTime(iHour, iMinute, 0, 0);
  }

  test::TInstanceOnRoot<TClockInstance> env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> db;
};

TEST_F(GeneratePlaylistsAction, StoresTheHoursTheClockAndOffsetsName) {
  struct TCase {
    const char* Name;
    int Hour, Minute;
    int32_t Hours;
    bool IncludeCurrent;
    int32_t TimeOffset;
    // Handed to Execute and added to the action's own offset, both in seconds. From 14:20, 1800 +
    // 1800 moves the clock to 15:20, whose current hour is 15:00. An own offset of 3600 without
    // the current hour gives 16:00, the next hour after 15:20.
    int32_t CallerOffset;
    TStrings Stored;
  };
  // Tuesday, so that the unassigned Monday 16:00 plays no part.
  const TCase cases[] = {
      {"the next three hours", 14, 20, 3, false, 0, 0,
       {"2024-03-05 15:00:00", "2024-03-05 16:00:00", "2024-03-05 17:00:00"}},
      {"from the current hour", 14, 20, 3, true, 0, 0,
       {"2024-03-05 14:00:00", "2024-03-05 15:00:00", "2024-03-05 16:00:00"}},
      {"an hour's own offset", 14, 20, 1, false, 3600, 0, {"2024-03-05 16:00:00"}},
      {"own and caller's offsets add", 14, 20, 1, true, 1800, 1800, {"2024-03-05 15:00:00"}},
      {"across midnight", 23, 10, 2, true, 0, 0, {"2024-03-05 23:00:00", "2024-03-06 00:00:00"}},
      {"no hours", 14, 20, 0, false, 0, 0, {}},
      {"negative hours", 14, 20, -3, false, 0, 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share hours such as 15:00 on the same day. An hour left by the case before would
    // be skipped as existing, and would also show up in the list read below.
    Peer("DELETE FROM playlist");
    db->Recorder()->Clear();
    // Dates count in days, so adding 1 gives Tuesday, 5 March.
    SetClock(c.Hour, c.Minute, kMonday + 1);
    TRef<TDBGeneratePlaylistsAction> action = Action(c.Hours, c.IncludeCurrent, c.TimeOffset);
    action->Execute(-1, c.CallerOffset);
    EXPECT_EQ(StoredHours(), c.Stored);
    // With a count of zero or less the action ends before it asks the database for anything, so
    // not even a read is recorded.
    if (c.Hours <= 0) {
      EXPECT_EQ(db->Recorder()->Calls(), TStrings{});
    }
  }
}

TEST_F(GeneratePlaylistsAction, StoredHoursAreSkippedUnlessOverwriteIsOn) {
  TRef<TDBGeneratePlaylistsAction> action = Action(1);
  action->Execute(-1, 0);
  ASSERT_EQ(StoredHours(), TStrings{"2024-03-04 15:00:00"});
  // Joins the item numbers of the stored hour into one text, so that the second run can be shown
  // to have left the content alone and not just the slot.
  const std::string first = Peer("SELECT group_concat(item) FROM playlist");
  ASSERT_EQ(Requests("PUT /playlists/").size(), 1u);

  db->Recorder()->Clear();
  // The clock has not moved, so the same action aims at 15:00 again. It finds the hour stored,
  // logs that it skips it and sends no PUT.
  action->Execute(-1, 0);
  EXPECT_EQ(Requests("PUT /playlists/"), TStrings{});
  EXPECT_TRUE(env.Logged(lcInfo, ": Playlist for 2024-03-04 15:00 already exists, skipping"));
  EXPECT_EQ(Peer("SELECT group_concat(item) FROM playlist"), first);

  // Overwrite: the hour is made anew, and the song of the first run counts as just played.
  db->Recorder()->Clear();
  action->SetOverwrite(true);
  action->Execute(-1, 0);
  // With overwrite on, the action does not look whether the hour exists, so the read that leads to
  // skipping is gone as well.
  EXPECT_EQ(Requests("GET /playlists/"), TStrings{});
  EXPECT_EQ(Requests("PUT /playlists/").size(), 1u);
  EXPECT_EQ(StoredHours(), TStrings{"2024-03-04 15:00:00"});
  // The template has two items and each gives one row. Two rows after the second store mean that
  // the PUT replaced the hour; had it added to it, there would be four.
  EXPECT_EQ(Peer("SELECT count(*) FROM playlist"), "2\n");
}

TEST_F(GeneratePlaylistsAction, AnHourWithoutTemplateIsSkippedAndOneWithoutMusicTemplateCarriesTheError) {
  TRef<TDBGeneratePlaylistsAction> action = Action(3);  // Monday 15, 16 (unassigned), 17
  // The hour without a template still uses up one of the three. The run goes on after it but does
  // not reach for 18:00 to make up the number, so two hours are stored.
  action->Execute(-1, 0);
  EXPECT_EQ(StoredHours(), (TStrings{"2024-03-04 15:00:00", "2024-03-04 17:00:00"}));
  EXPECT_TRUE(env.Logged(lcInfo, ": No hour template set for 2024-03-04 16:00, skipping"));
  EXPECT_FALSE(env.Logged(lcInfo, "No hour template set for 2024-03-04 15:00"));
  EXPECT_TRUE(env.Logged(lcInfo, ": Initializing Mini Scheduler"));
  // No music template is assigned, so its name in the message is empty. The hour is generated all
  // the same.
  EXPECT_TRUE(
      env.Logged(lcInfo, ": Generating playlist for 2024-03-04 17:00 with hour template \"Hour\", music template \"\""));
  // The music position of each stored hour is the error entry.
  const std::string errors = Peer("SELECT count(*) FROM playlist WHERE xmldata LIKE '%No music template was specified%'");
  // One error entry for 15:00 and one for 17:00. A missing music template does not stop the run;
  // it is stored in the playlist at the place where the music would have been.
  EXPECT_EQ(errors, "2\n");
}

TEST_F(GeneratePlaylistsAction, AFailingStoreRaisesWithTheEarlierHoursKept) {
  // Makes the recorder fail the one request that stores 18:00 for the main playlist. The URL ends
  // in year, month, day, hour and sub-playlist, so the stores of 17:00 and 19:00 are not touched.
  db->Recorder()->FailOn("PUT /playlists/2024/03/04/18/0", "disk full");
  SetClock(16, 30);  // 17, 18, 19
  try {
    Action(3)->Execute(-1, 0);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  // Hours are stored one after the other, and the first failure ends the run with the store's own
  // message. So 17:00 stays, and 19:00, which comes after the failure, is not stored.
  EXPECT_EQ(StoredHours(), TStrings{"2024-03-04 17:00:00"});
}

TEST_F(GeneratePlaylistsAction, BadSettingsAndAnUnknownDatabase) {
  // The sub-playlist is held to the database's last one.
  ASSERT_EQ(db->GetSubPlaylists()->GetCount(), 3);
  TRef<TDBGeneratePlaylistsAction> action = Action(1);
  // With three sub-playlists numbered 0 to 2, the number 99 is brought down to 2. The hour must
  // then be found there, and the main playlist must stay empty.
  action->SetSubPlaylist(99);
  action->Execute(-1, 0);
  EXPECT_EQ(StoredHours(2), TStrings{"2024-03-04 15:00:00"});

  EXPECT_EQ(StoredHours(0), TStrings{});

  db->Recorder()->Clear();
  action->SetDatabaseID("nowhere");
  try {
    action->Execute(-1, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Unknown database: nowhere");
  }
  // The lookup of the database comes before any request, so an unknown ID leaves the fixture's
  // connection unused.
  EXPECT_EQ(db->Recorder()->Calls(), TStrings{});

  // A source of items that is no music database.
  auto other = MakeRef<test::TMemoryDatabase>(env.Data(), "memory");
  // This database is in the instance's list, so the lookup by ID succeeds, and it is the check for
  // a music database that raises.
  env.instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(other.Get())));
  action->SetDatabaseID("memory");
  try {
    action->Execute(-1, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EMessage& e) {
    EXPECT_NE(std::string(e.what()).find(": Not a music database"), std::string::npos) << e.what();
  }
  // The memory database belongs to this test alone, so it is taken out of the instance's list
  // before the test ends.
  env.instance->GetDatabases()->Remove(TRef<IInterface>(static_cast<IDatabase*>(other.Get())));
}

TEST_F(GeneratePlaylistsAction, AnActionListLoadsItsFieldsAndRunsIt) {
  struct TCase {
    const char* Hours;
    int32_t Expected;
  };
  // A negative number is a valid number and is kept as it is; Execute then treats it as no hours.
  // A text that is no number gives the default of 1.
  for (const TCase& c : {TCase{"2", 2}, TCase{"-3", -3}, TCase{"many", 1}}) {
    SCOPED_TRACE(c.Hours);
    TRef<IActionList> list = CreateActionList(env.Data());
    list->LoadFromXML(CreateXMLDocFromXML(Format("<ActionList><Action Class=\"DatabaseGeneratePlaylists\">"
                                                 "<DatabaseID>%s</DatabaseID><Hours>%s</Hours>"
                                                 "<IncludeCurrent>true</IncludeCurrent></Action></ActionList>",
                                                 db->GetUniqueID().c_str(), c.Hours))
                          ->GetDocumentElement());
    ASSERT_EQ(list->GetCount(), 1);
    // Supports gives null when the loaded object is of another class, so this also shows that the
    // name in the Class attribute led to the right action.
    TRef<IDBGeneratePlaylistsAction> action = Supports<IDBGeneratePlaylistsAction>(list->GetItem(0));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->GetHours(), c.Expected);
    EXPECT_TRUE(action->GetIncludeCurrent());
    EXPECT_FALSE(action->GetOverwrite());
  }
  // Saved, only what differs from the defaults.
  TRef<TDBGeneratePlaylistsAction> fresh = Action(1);
  // One hour is the default, so the element is left out. The same object writes it once the value
  // is 4.
  const std::string xml = fresh->GetXMLDoc()->GetXML(false);
  EXPECT_EQ(xml.find("<Hours>"), std::string::npos) << xml;
  fresh->SetHours(4);
  fresh->SetOverwrite(true);
  EXPECT_NE(fresh->GetXMLDoc()->GetXML(false).find("<Hours>4</Hours>"), std::string::npos);

  TRef<IActionList> list = CreateActionList(env.Data());
  list->LoadFromXML(CreateXMLDocFromXML(Format("<ActionList><Action Class=\"DatabaseGeneratePlaylists\">"
                                               "<DatabaseID>%s</DatabaseID><Hours>2</Hours></Action></ActionList>",
                                               db->GetUniqueID().c_str()))
                        ->GetDocumentElement());
  // The document does not name IncludeCurrent, so the run starts at the hour after 14:20 and
  // covers 15:00 and 16:00.
  list->Execute(-1, 0);
  EXPECT_EQ(StoredHours(), (TStrings{"2024-03-04 15:00:00"}));  // 16:00 has no template
}

TEST_F(GeneratePlaylistsAction, AnEventOfAnEventListFileRunsItAtItsTime) {
  const std::string path = (env.root.Path() / "events.qze").string();
  {
    TRef<IEventList> events = CreateEventList(env.Data());
    TRef<IEventListItem> event = CreateEventListItem(env.Data());
    InUpdate(*event, [&] {
      event->SetDescription("Fill the next hours");
      event->SetHour("12");
      event->SetMinute("0");
      // The action is a temporary. The reference handed to Add is taken before the statement ends,
      // so the object lives on in the event's list.
      event->GetActions()->Add(TRef<IInterface>(static_cast<IAction*>(Action(2).Get())));
    });
    events->Add(TRef<IInterface>(event.Get()));
    events->SaveToFile(path);
  }
  // One minute before the event is due. The first ExecuteDue must leave the last execution at 0,
  // the second, at 12:00, must set it to the clock's time.
  SetClock(11, 59);
  TRef<IEventList> events = CreateEventList(env.Data());
  events->LoadFromFile(path);
  ASSERT_EQ(events->GetCount(), 1);
  TRef<IEventListItem> event = events->GetItem(0);
  dynamic_cast<TEventList&>(*events.Get()).ExecuteDue();
  EXPECT_EQ(event->GetLastExecution(), 0);
  env.instance->Now = kMonday + EncodeTime(12, 0, 0, 0);
  dynamic_cast<TEventList&>(*events.Get()).ExecuteDue();
  EXPECT_EQ(event->GetLastExecution(), kMonday + EncodeTime(12, 0, 0, 0));
  // What the playlist does with the fired event: its actions run at the clock of the moment.
  event->GetActions()->Execute(-1, 0);
  // The clock still says 12:00, and the current hour is not included, so the two hours are 13:00
  // and 14:00.
  EXPECT_EQ(StoredHours(), (TStrings{"2024-03-04 13:00:00", "2024-03-04 14:00:00"}));
  events = nullptr;
}

}  // namespace
}  // namespace tarvok
