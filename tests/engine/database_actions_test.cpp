// Tests of the database playlist actions on an in-memory database and a clock the test sets: the
// hour they fetch, the fixed time of its first entry, how the five classes put the hour into a
// playlist, and the failures that leave the playlist as it was.
#include "engine/database_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "classes/configuration.h"
#include "classes/sxml.h"
#include "platform/datetime_format.h"
#include "playlist_actions_fixture.h"
#include "support/memory_database.h"

namespace tarvok {
namespace {

using test::AsAction;

// A TDateTime counts days, so a whole day plus the fraction EncodeTime gives is a moment of that
// day. The offsets below move it across midnight both ways, to 4 and 6 March.
const TDateTime kDay = EncodeDate(2024, 3, 5);

// The database "music" of the world, whose hour of 14:00 in sub-playlist 2 holds "A" and "B".
TRef<test::TMemoryDatabase> AddMusic(test::TPlaylistActionWorld& iWorld) {
  auto database = MakeRef<test::TMemoryDatabase>(iWorld.Data(), "music");
  iWorld.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
  database->AddItem("1", "A");
  database->AddItem("2", "B");
  // This is the one slot with entries. A fetch for another hour, such as 13:00 or 15:00, gets an
  // empty playlist, which is no error unless the action carries paoErrorIfEmpty.
  database->AddPlaylist(kDay + EncodeTime(14, 0, 0, 0), 2, {"1", "2"});
  return database;
}

std::vector<std::string> Titles(IPlaylist& iList) { return test::TPlaylistActionWorld::Titles(iList); }

// World has to be declared before Database: members are built in that order, and AddMusic needs
// the finished world.
struct DatabaseActions : ::testing::Test {
  test::TPlaylistActionWorld World;
  TRef<test::TMemoryDatabase> Database = AddMusic(World);
  void SetClock(int iHour, int iMinute, int iSecond, TDateTime iDay = kDay) {
    World.Instance->Now = iDay + EncodeTime(iHour, iMinute, iSecond, 0);
  }
  // Sub-playlist 2 matches the slot AddMusic fills. The result keeps its own class T, so a test
  // can still set more on it before AsAction turns it into the interface Run takes.
  template <class T = TDatabaseInsertPlaylistAction>
  TRef<T> Action(TPlaylistActionOptions iOptions = {}, int32_t iTimeOffset = 0, const std::string& iID = "music") {
    TRef<T> action = World.Make<T>();
    action->SetDatabaseID(iID);
    action->SetSubPlaylist(2);
    action->SetPlaylistOptions(iOptions);
    action->SetTimeOffset(iTimeOffset);
    return action;
  }
  // "title timing fixtime" per entry.
  std::vector<std::string> Entries(int iList) {
    std::vector<std::string> lines;
    test::TRecordingPlaybackControl& list = World.List(iList);
    for (int i = 0; i < list.GetCount(); ++i) {
      TRef<IPlaylistItem> item = list.GetItem(i);
      std::string line = item->GetTitle();
      // A normal entry gives its title alone. An entry with another timing adds the timing's key
      // and its clock time, as in "A Hard 14:00:00", so a mark on the wrong entry shows up in the
      // comparison.
      if (item->GetTiming() != timNormal)
        line += std::string(" ") + TEnum<TTiming>::ToKey(item->GetTiming()) + " " +
                FormatDateTime("hh:nn:ss", item->GetFixTime());
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(DatabaseActions, TheHourIsTheOneOfTheCorrectedClockMovedByBothOffsetsOnce) {
  struct Case {
    const char* Name;
    int Hour, Minute, Second;
    // Seconds: Own is set on the action, Caller is passed by whoever runs it.
    int32_t Own, Caller;
    TPlaylistActionOptions Options;
    const char* Slot;
  };
  // The full hour is cut from the sum. 13:59:00 + 30 + 30 is exactly 14:00:00 and gives 14:00;
  // with one offset dropped it would give 13:00. 13:59:29 + 30 is 13:59:59 and gives 13:00; with
  // the offset counted twice it would be 14:00:29 and give 14:00. paoNextPlaylist adds one hour
  // after that, and the date moves along with the hour.
  const Case cases[] = {
      {"13:59:30 + 60 s", 13, 59, 30, 60, 0, {}, "2024-03-05 14:00:00.000"},
      {"the next hour", 13, 59, 30, 60, 0, {paoNextPlaylist}, "2024-03-05 15:00:00.000"},
      {"the caller's offset too", 13, 59, 0, 30, 30, {}, "2024-03-05 14:00:00.000"},
      {"just before the hour", 13, 59, 29, 30, 0, {}, "2024-03-05 13:00:00.000"},
      {"across midnight", 23, 59, 30, 60, 0, {}, "2024-03-06 00:00:00.000"},
      {"the next hour across midnight", 23, 30, 0, 0, 0, {paoNextPlaylist}, "2024-03-06 00:00:00.000"},
      {"a negative offset", 0, 0, 10, -60, 0, {}, "2024-03-04 23:00:00.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetClock(c.Hour, c.Minute, c.Second);
    auto action = Action(c.Options, c.Own);
    action->SetTitle(c.Name);
    EXPECT_TRUE(World.Run({AsAction(action.Get())}, 0, c.Caller).empty());
    // Requests pile up over the cases, so the last one belongs to this run. The closing 2 is the
    // sub-playlist.
    EXPECT_EQ(Database->Requests().back(), std::string("playlist ") + c.Slot + " 2");
  }
}

TEST_F(DatabaseActions, TheFirstEntryIsFixedAtTheTopOfTheHour) {
  struct Case {
    const char* Name;
    TPlaylistActionOptions Options;
    const char* DummyTitle;  // configured; null: the default
    std::vector<std::string> Entries;
  };
  // paoFixedTime marks the first entry, and paoSoftFixedTime turns the mark from Hard to Soft.
  // paoFixedTimeDummy moves the mark to an extra entry ahead of "A", which then stays normal;
  // without paoFixedTime it adds nothing.
  const Case cases[] = {
      {"no options", {}, nullptr, {"A", "B"}},
      {"fixed time", {paoFixedTime}, nullptr, {"A Hard 14:00:00", "B"}},
      {"soft", {paoFixedTime, paoSoftFixedTime}, nullptr, {"A Soft 14:00:00", "B"}},
      {"with a dummy", {paoFixedTime, paoFixedTimeDummy}, nullptr, {"Top of the hour Hard 14:00:00", "A", "B"}},
      {"with a configured dummy",
       {paoFixedTime, paoFixedTimeDummy, paoSoftFixedTime},
       "Station ID",
       {"Station ID Soft 14:00:00", "A", "B"}},
      {"a dummy needs the fixed time", {paoFixedTimeDummy}, nullptr, {"A", "B"}},
  };
  // With the offset of 60 s the moment is 14:00:30, yet the expected mark is 14:00:00: the start
  // of the hour, not the moment of the run.
  SetClock(13, 59, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The default action inserts, so entries left from the case before would mix with the new
    // ones.
    World.List(0).Clear();
    // Written for each case, so that "Station ID" does not stay in force for the case after it.
    World.Instance->GetConfig()->WriteString(ccMain, "Options", "FixTimeDummyTitle",
                                             c.DummyTitle ? c.DummyTitle : "Top of the hour");
    EXPECT_TRUE(World.Run({AsAction(Action(c.Options, 60).Get())}).empty());
    EXPECT_EQ(Entries(0), c.Entries);
  }

  // An empty hour: nothing to mark and, unless asked, nothing wrong.
  World.List(0).Clear();
  // "X" shows that an empty hour neither clears the list nor leaves a lone dummy in it.
  World.Fill(0, {"X"});
  // With no offset this asks for 15:00, a slot AddMusic left empty.
  SetClock(15, 10, 0);
  EXPECT_TRUE(World.Run({AsAction(Action({paoFixedTime, paoFixedTimeDummy}).Get())}).empty());
  EXPECT_EQ(Entries(0), std::vector<std::string>{"X"});
  EXPECT_EQ(World.Run({AsAction(Action({paoFixedTime, paoErrorIfEmpty}).Get())}),
            std::vector<std::string>{
                "Error executing action Insert database playlist: The retrieved database playlist is empty."});
  EXPECT_EQ(Entries(0), std::vector<std::string>{"X"});
}

TEST(DatabasePlaylistActions, EachClassPutsTheHourInItsOwnWayAndStartsAsThePlaylistStands) {
  struct Case {
    const char* Name;
    std::function<TRef<TBaseDatabasePlaylistAction>(test::TPlaylistActionWorld&)> Make;
    bool Playing;
    std::vector<std::string> Entries;
    std::vector<std::string> Starts;
  };
  // The null pointer only carries the type and is never dereferenced; the lambda returned makes an
  // action of that class in the world it is given, held by the common base.
  auto of = [](auto* iType) {
    using T = std::remove_pointer_t<decltype(iType)>;
    return [](test::TPlaylistActionWorld& iWorld) { return TRef<TBaseDatabasePlaylistAction>(iWorld.Make<T>().Get()); };
  };
  // Load replaces X, Y and Z; append goes behind Z. While X plays, an insert goes right behind X,
  // ahead of Y. The two classes that also play start a stopped playlist with play, but move a
  // playing one on with next.
  const Case cases[] = {
      {"load", of((TDatabaseLoadPlaylistAction*)nullptr), false, {"A", "B"}, {}},
      {"load and play", of((TDatabaseLoadAndPlayPlaylistAction*)nullptr), false, {"A", "B"}, {"play locked"}},
      // Stopped in automation, the players hold X and Y ready: new material goes after them.
      {"insert, stopped", of((TDatabaseInsertPlaylistAction*)nullptr), false, {"X", "Y", "A", "B", "Z"}, {}},
      {"insert, playing", of((TDatabaseInsertPlaylistAction*)nullptr), true, {"X", "A", "B", "Y", "Z"}, {}},
      {"insert and play, stopped",
       of((TDatabaseInsertAndPlayPlaylistAction*)nullptr),
       false,
       {"X", "Y", "A", "B", "Z"},
       {"play locked"}},
      {"insert and play, playing",
       of((TDatabaseInsertAndPlayPlaylistAction*)nullptr),
       true,
       {"X", "A", "B", "Y", "Z"},
       {"next locked"}},
      {"append", of((TDatabaseAppendPlaylistAction*)nullptr), true, {"X", "Y", "Z", "A", "B"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TPlaylistActionWorld world;
    TRef<test::TMemoryDatabase> database = AddMusic(world);
    world.Instance->Now = kDay + EncodeTime(14, 5, 0, 0);
    // With three entries, "behind the playing one", "behind both players" and "at the end" give
    // three different orders.
    world.Fill(1, {"X", "Y", "Z"});
    if (c.Playing) world.Play(1);
    TRef<TBaseDatabasePlaylistAction> action = c.Make(world);
    action->SetDatabaseID("music");
    action->SetSubPlaylist(2);
    // The action's own playlist wins over the caller's.
    action->SetPlaylist(1);
    EXPECT_TRUE(world.Run({AsAction(action.Get())}, 0).empty());
    EXPECT_EQ(Titles(world.List(1)), c.Entries);
    EXPECT_EQ(world.List(1).TakeStarts(), c.Starts);
    // Run was given playlist 0 as the default, so a stray entry there would mean the action's own
    // playlist was ignored.
    EXPECT_EQ(world.List(0).GetCount(), 0);
  }
}

TEST_F(DatabaseActions, FailuresChangeNothingAndTheEmergencyActionsRun) {
  World.Instance->GetFactory()->RegisterClass(IAction::IID, CreateAdapter<test::TEmergencyRecordAction>(), 0);
  World.Fill(0, {"X"});
  // An hour that has entries, so that the failures come from their own causes and not from an
  // empty playlist.
  SetClock(14, 5, 0);
  struct Case {
    const char* Name;
    TRef<IAction> Action;
    const char* Error;
  };
  // Built ahead of the table because it needs one more setter: an index this world has no playlist
  // for.
  auto badIndex = Action<TDatabaseAppendPlaylistAction>();
  badIndex->SetPlaylist(2);
  const Case cases[] = {
      {"a removed database", AsAction(Action<TDatabaseInsertAndPlayPlaylistAction>({}, 0, "gone").Get()),
       "Error executing action Insert and play database playlist: Unknown database: gone"},
      {"a failed fetch", AsAction(Action<TDatabaseLoadPlaylistAction>().Get()),
       "Error executing action Load database playlist: not connected"},
      {"a bad playlist index", AsAction(badIndex.Get()),
       "Error executing action Append database playlist: Invalid playlist 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set anew in each case, so the failing fetch concerns only the case of that name.
    Database->SetPlaylistError(std::string(c.Name) == "a failed fetch" ? "not connected" : "");
    // The counter is static and would otherwise carry over from the case before.
    test::TEmergencyRecordAction::Runs = 0;
    // The failing action stands first and the emergency action second: exactly one error and one
    // run show that the failure was reported once and the second action still had its turn.
    EXPECT_EQ(World.Run({c.Action, AsAction(World.Make<test::TEmergencyRecordAction>().Get())}),
              std::vector<std::string>{c.Error});
    EXPECT_EQ(test::TEmergencyRecordAction::Runs, 1);
    EXPECT_EQ(Entries(0), std::vector<std::string>{"X"});
    EXPECT_TRUE(World.List(0).TakeStarts().empty());
  }
}

TEST_F(DatabaseActions, FieldsAndOptionsTravelInTheirElements) {
  auto action = Action<TDatabaseLoadAndPlayPlaylistAction>({paoNextPlaylist, paoErrorIfEmpty}, 0);
  const std::string xml = action->GetXMLDoc()->GetXML(false);
  // Searching for parts leaves the order of the elements and the other fields open.
  for (const char* part : {"<DatabaseID>music</DatabaseID>", "<SubPlaylist>2</SubPlaylist>",
                           "<PlaylistOption Name=\"NextPlaylist\" Value=\"on\"/>",
                           "<PlaylistOption Name=\"ErrorIfEmpty\" Value=\"on\"/>"})
    EXPECT_NE(xml.find(part), std::string::npos) << part << " in " << xml;
  // A fresh action, so the values checked below can only have come from the XML.
  auto loaded = World.Make<TDatabaseLoadAndPlayPlaylistAction>();
  loaded->LoadFromXML(action->GetXMLDoc()->GetDocumentElement());
  // The whole set is compared, so an option switched on by mistake while loading fails too.
  EXPECT_EQ(loaded->GetPlaylistOptions(), (TPlaylistActionOptions{paoNextPlaylist, paoErrorIfEmpty}));
  EXPECT_EQ(loaded->GetDatabaseID(), "music");
  EXPECT_EQ(loaded->GetSubPlaylist(), 2);
  EXPECT_EQ(TEnum<TPlaylistActionOption>::ToCaption(paoFixedTimeDummy), "Use an extra Dummy element for fixed time");
}

}  // namespace
}  // namespace tarvok
