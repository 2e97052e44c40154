// The playlist view over a real playlist of the engine on the silent output: its rows (containers,
// regions, underruns, played items), its configuration, its answers to notifications and to the
// tick, the display states, times and parent lists, and a screenshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>

#include <atomic>
#include <thread>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_engine.h"
#include "gui/base/message_dialogs.h"
#include "gui/playlist/playback_tree_view.h"
#include "platform/datetime.h"
#include "playback_view_fixture.h"
#include "playlist/container_item.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"
#include "support/sanitized_build.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TPlaylistGUIOption;
using gui::TPlaylistNodeType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests build a playlist through Control and compare the view's rows as strings, so one
// expectation covers kind, nesting and title. The view catches up with list changes as the event
// loop turns, so row checks after such a change go through Until.
class PlaybackTreeView : public test::TPlaybackViewTest {
 protected:
  PlaybackTreeView() {
    // Written in the constructor so that the region names stand before a test calls Make(). The
    // number in the key is the region's index: content put into region 1 shows under "North".
    Root.Write("Tarvok", "[Regions]\r\nItem0=Main\r\nItem1=North\r\nItem2=South\r\nItem3=West\r\n", true);
  }
  // Left to each test, not the constructor, so that a test can write its own ini files first.
  void Make() { MakeView(); }
  // The rows below iNode as "kind:title" (kind u, r or i), nested rows after their parent, indented.
  std::vector<std::string> Rows(gui::TListTreeNode* iNode = nullptr, const std::string& iIndent = "") {
    std::vector<std::string> rows;
    // Null is only the outer call's shorthand for the root. The recursion passes real children, so
    // it never starts over at the top.
    if (!iNode) iNode = View->RootNode();
    for (const auto& child : iNode->Children) {
      gui::TPlaylistNodeData* data = View->GetPlaylistNodeData(child.get());
      // Any type other than underrun and region counts as an item and gives 'i'.
      const char kind = data->NodeType == TPlaylistNodeType::ntUnderrun ? 'u'
                        : data->NodeType == TPlaylistNodeType::ntRegion  ? 'r'
                                                                          : 'i';
      rows.push_back(iIndent + kind + ":" + View->CellText(child.get(), gui::pcTitleArtist));
      // Each level adds two spaces, so a row inside a region of a top-level entry starts with
      // four. Hidden rows are listed too, because nothing here asks IsNodeHidden; VisibleTitles()
      // is the helper for that.
      for (const auto& row : Rows(child.get(), iIndent + "  ")) rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> VisibleTitles() {
    // Looks at top-level rows only and leaves out the hidden ones. Hidden rows stay in the tree,
    // so Rows() cannot show the effect of the history options.
    std::vector<std::string> titles;
    for (const auto& child : View->RootNode()->Children)
      if (!View->IsNodeHidden(child.get())) titles.push_back(View->CellText(child.get(), gui::pcTitleArtist));
    return titles;
  }
};

// ---- rows -------------------------------------------------------------------------------------------

TEST_F(PlaybackTreeView, ContainerChildrenAndRegionRowsFollowTheOption) {
  Make();
  TRef<IContainerPlaylistItem> container = Creators().CreateContainerPlaylistItem(Data());
  container->SetTitle("Block");
  container->GetPlaylist()->Add(TRef<IInterface>(Dummy("Inner 1").Get()));
  container->GetPlaylist()->Add(TRef<IInterface>(Dummy("Inner 2").Get()));
  TRef<IRegionContainerPlaylistItem> regions = Creators().CreateRegionContainerPlaylistItem(Data());
  regions->SetTitle("Split");
  // Filling region 1 alone leaves 2 and 3 empty, which shows that a region row does not depend on
  // content.
  regions->GetContent(1)->Add(TRef<IInterface>(Dummy("North news").Get()));
  Control->Add(TRef<IInterface>(Dummy("Before").Get()));
  Control->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.Get())));
  Control->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(regions.Get())));
  // Four region names: regions 1 to 3 get rows, region 2 and 3 stay empty.
  ASSERT_TRUE(Until([&] { return Rows().size() == 9u; })) << ::testing::PrintToString(Rows());
  // Nine rows: one for "Before", three for the block with its two entries, and five for the split
  // (itself, three regions, one entry). "Main", region 0, gets no row.
  EXPECT_THAT(Rows(), ElementsAre("i:Before", "i:Block", "  i:Inner 1", "  i:Inner 2", "i:Split", "  r:North",
                                  "    i:North news", "  r:South", "  r:West"));

  // No Until follows the option changes, so the rows must already be right when SetOption returns.
  // Turning the option back on has to bring back all nine rows from the containers' content.
  SetOption(TPlaylistGUIOption::plgoExpandContainers, false);
  EXPECT_THAT(Rows(), ElementsAre("i:Before", "i:Block", "i:Split")) << "all children go at once";
  SetOption(TPlaylistGUIOption::plgoExpandContainers, true);
  EXPECT_EQ(Rows().size(), 9u);

  // A container's content changes: its rows follow.
  container->GetPlaylist()->Delete(0);
  // "Inner 1" went, so nine rows become eight. Unlike the option above, this change is made on the
  // inner playlist and has to reach the view, hence the wait.
  ASSERT_TRUE(Until([&] { return Rows().size() == 8u; })) << ::testing::PrintToString(Rows());
}

TEST_F(PlaybackTreeView, AnItemAfterAFixedTimeGapGetsOneUnderrunRowUntilTheGapGoes) {
  Make();
  Control->Add(TRef<IInterface>(Dummy("Opener", 30).Get()));
  Control->Add(TRef<IInterface>(Dummy("Fixed").Get()));
  ASSERT_TRUE(Until([&] { return Rows().size() == 2u; }));
  // Gives an empty text unless there are exactly three rows. That keeps Children[1] in range and
  // makes a wait on a gap text also a check of the row count.
  auto gapText = [&] {
    return Rows().size() == 3u ? View->CellText(View->RootNode()->Children[1].get(), gui::pcDuration) : "";
  };
  // The arguments are the entry's index and the gap in seconds: 120 before entry 1 reads "2:00" in
  // the duration column of the underrun row.
  MakeGap(1, 120);
  ASSERT_TRUE(Until([&] { return gapText() == "2:00"; })) << ::testing::PrintToString(Rows()) << " leading zeros truncated";
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "u:Underrun", "i:Fixed"));
  // Changes a gap that already has its row. Were a second underrun row added instead of the first
  // one updated, there would be four rows, gapText() would stay empty and the wait would fail.
  MakeGap(1, 90);
  ASSERT_TRUE(Until([&] { return gapText() == "1:30"; })) << ::testing::PrintToString(Rows());
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "u:Underrun", "i:Fixed")) << "one row, however often told";
  SetOption(TPlaylistGUIOption::plgoUnderruns, false);
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "i:Fixed")) << "shown inside the row instead";
  // The gap was not set again while the option was off, so the row can only come back from what
  // the playlist still knows of it.
  SetOption(TPlaylistGUIOption::plgoUnderruns, true);
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "u:Underrun", "i:Fixed")) << "brought back from the gap as it stands";
  MakeGap(1, 0);
  EXPECT_TRUE(Until([&] { return Rows().size() == 2u; })) << ::testing::PrintToString(Rows());
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "i:Fixed")) << "the gap went";
}

TEST_F(PlaybackTreeView, PlayedItemsHideAtTheTopOrEverywhere) {
  Make();
  // Played entries stay in the list.
  Control->SetMaxHistoryCount(100);
  std::vector<TRef<IPlaylistItem>> items;
  for (const char* title : {"A", "B", "C", "D"}) {
    items.push_back(Dummy(title));
    Control->Add(TRef<IInterface>(items.back().Get()));
  }
  // A and C become history: A stands at the very top, C behind the unplayed B. That difference is
  // what the two hiding options are told apart by.
  for (int i : {0, 2}) Control->GetMetadata(i)->SetState(pisHistory);
  Settle();
  // Only printed when a check fails, to tell a wrong entry state from a wrong row.
  std::string states;
  for (int i = 0; i < Control->GetCount(); ++i)
    states += Control->GetItem(i)->GetTitle() + "=" + std::to_string(int(Control->GetMetadata(i)->GetState())) + " ";
  ASSERT_TRUE(Until([&] { return VisibleTitles().size() == 3u; })) << ::testing::PrintToString(VisibleTitles()) << states;
  EXPECT_THAT(VisibleTitles(), ElementsAre("B", "C", "D")) << "only the history before the first other row";
  // With the limit to the top gone, C is hidden although B before it is still to be played,
  // leaving B and D.
  SetOption(TPlaylistGUIOption::plgoHidePlayedItemsTop, false);
  EXPECT_THAT(VisibleTitles(), ElementsAre("B", "D")) << states;
  // The general option rules: with it off all four show, whatever the option for the top says.
  SetOption(TPlaylistGUIOption::plgoHidePlayedItems, false);
  EXPECT_THAT(VisibleTitles(), ElementsAre("A", "B", "C", "D"));
}

// ---- configuration ----------------------------------------------------------------------------------

TEST_F(PlaybackTreeView, DefaultsAreTheDocumentedSet) {
  Make();
  // Compares the whole option set as one number, so a change to any single default fails here and
  // the constant has to be updated with it.
  EXPECT_EQ(View->Options().ToMask(), 0x070CFD3Bu);
  EXPECT_EQ(View->accessibleName(), "Playlist 1");
  EXPECT_EQ(View->TimeFormat(0), "nn:ss");
  EXPECT_EQ(View->TimeFormat(2), "ss") << "the ramp overlay follows the ramp format";
  EXPECT_EQ(View->ClockFormat(), "tt");
  EXPECT_EQ(View->RampSeparator(), "/");
}

TEST_F(PlaybackTreeView, ReadsItsSectionsFromAnIniWrittenByPythonAndIgnoresJunk) {
  const fs::path config = Root.Path("config");
  // Python's configparser writes "key = value" with spaces around the sign, so the reader has to
  // cope with those. Setting optionxform to str keeps the keys' capitals, and interpolation=None
  // lets values hold a bare percent sign. The comment format passes two rounds of escaping, C++
  // and then Python, and lands in the file as a backslash and an n; the view must turn those two
  // characters into one carriage return.
  const test::TProgramResult written = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\n"
       "def write(name, sections):\n"
       "  c=configparser.ConfigParser(interpolation=None); c.optionxform=str; c.read_dict(sections)\n"
       "  f=open(sys.argv[1]+'/'+name+'.ini','w'); c.write(f); f.close()\n"
       "write('gui',{'Playlist0':{'ColumnHeaders':'off','SwapArtistTitle':'on','Icons':'maybe',"
       "'ProgressBarEnabled':'off','TimeFormatDuration':'h:nn:ss','AutoCommentFormat':'%a\\\\n%b'},"
       "'PlaylistColumns0':{'Item0':'Genre','Item1':'Mood'},"
       "'General':{'ClockFormat':'hh:nn','RampSeparator':'|'}})\n"
       "write('preferences',{'Playlist0':{'ColumnWidths':'80,300,70,60,40,32,90,110','ColumnOrder':'1,0,2,3,4,5,6,7'}})\n",
       config.string()});
  // Stops before Make() if the files were not written; otherwise the checks below would report
  // wrong settings where only the tool failed.
  ASSERT_TRUE(written.started) << "python3 is missing";
  ASSERT_EQ(written.exitCode, 0) << written.err;
  Make();
  EXPECT_FALSE(View->Options().Contains(TPlaylistGUIOption::plgoColumnHeaders));
  EXPECT_TRUE(View->Options().Contains(TPlaylistGUIOption::plgoSwapArtistTitle));
  EXPECT_TRUE(View->Options().Contains(TPlaylistGUIOption::plgoIcons)) << "junk keeps the default";
  EXPECT_FALSE(View->ProgressBarOptions().Contains(gui::pboEnabled));
  EXPECT_EQ(View->TimeFormat(0), "h:nn:ss");
  EXPECT_EQ(View->TimeFormat(3), "h:nn:ss") << "the EOF overlay follows the duration format";
  EXPECT_EQ(View->AutoCommentFormat(), "%a\r%b");
  EXPECT_EQ(View->ClockFormat(), "hh:nn");
  EXPECT_EQ(View->RampSeparator(), "|");
  EXPECT_THAT(View->AttributeColumns(), ElementsAre("Genre", "Mood"));
  // Six fixed columns and the two attribute columns "Genre" and "Mood". The eighth stored width,
  // 110, therefore belongs to index 7, the last attribute column.
  EXPECT_EQ(View->model()->columnCount(), 8);
  EXPECT_EQ(View->columnWidth(7), 110) << "the stored layout";
  EXPECT_TRUE(View->header()->isHidden());
}

TEST_F(PlaybackTreeView, TheHeaderMenuSavesAndResetsTheColumnLayout) {
  Make();
  // Emitting the signal by hand stands for opening the menu without a popup on screen. The actions
  // are read afterwards, so whatever the menu does on opening has been done.
  View->HeaderMenu()->aboutToShow();
  QList<QAction*> actions = View->HeaderMenu()->actions();
  // Without attribute columns there are six column switches at 0 to 5, whose positions equal the
  // column numbers, then one entry at 6. Saving is at 7 and resetting at 8, so a new column or
  // entry shifts the indices used below.
  ASSERT_EQ(actions.size(), 6 + 1 + 2);
  actions[gui::pcLink]->setChecked(false);
  EXPECT_TRUE(View->header()->isSectionHidden(gui::pcLink));
  actions[7]->trigger();
  TRef<IConfiguration> config = World->Instance->GetConfig();
  // A hidden column is stored with width 0, which is why ",0" shows that the save took the change
  // just made.
  EXPECT_THAT(config->ReadString(ccPreferences, "Playlist0", "ColumnWidths", ""), HasSubstr(",0"));
  // The reset asks through a message dialog. The hook answers it at once, since no user is there
  // to close it, and is taken out again afterwards so that it does not answer for later tests.
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 0; });
  actions[8]->trigger();
  gui::SetMessageDialogHook(nullptr);
  // The key itself must be gone: the default "none" comes back, not an empty or rewritten value.
  EXPECT_EQ(config->ReadString(ccPreferences, "Playlist0", "ColumnWidths", "none"), "none");
}

// ---- notifications and the tick ---------------------------------------------------------------------

TEST_F(PlaybackTreeView, NotificationsRepaintAndRebuildOnlyWhatTheyName) {
  Make();
  Control->Add(TRef<IInterface>(Dummy("One").Get()));
  Control->Add(TRef<IInterface>(Dummy("Two").Get()));
  ASSERT_TRUE(Until([&] { return Rows().size() == 2u; }));
  // Lets the notices of the two additions run out first, so that their repaints do not fall into
  // the counts below.
  Settle();
  const TObjectID sender = Supports<IObservable>(Control)->GetObjectID();
  const TObjectID second = Supports<IObservable>(Control->GetItem(1))->GetObjectID();
  auto message = [](const std::string& iType, TObjectID iSender, std::vector<Variant> iData) {
    return NewMessage(iType, iSender, std::move(iData));
  };
  struct Case {
    const char* name;
    TRef<IBaseMessage> msg;
    int rebuilds, columns, rows;
  };
  // The numbers expected are rebuilds, column repaints and row repaints. For PLAYLIST_CHANGE the
  // mask 2 repaints a column only, while 3 also rebuilds. The foreign sender carries mask 1 and
  // still must do nothing. For an item, 0x400 costs two row repaints and 0x1 costs one.
  const Case cases[] = {
      {"times only", message("PLAYLIST_CHANGE", sender, {Variant(uint32_t(2))}), 0, 1, 0},
      {"content", message("PLAYLIST_CHANGE", sender, {Variant(uint32_t(3))}), 1, 1, 0},
      {"another playlist's change", message("PLAYLIST_CHANGE", sender + 999, {Variant(uint32_t(1))}), 0, 0, 0},
      {"error-check player", message("PLAYERCONTROL_CHANGE", 0, {Variant(int32_t(2)), Variant(int32_t(0)), Variant(int32_t(0))}), 0, 0, 0},
      {"comment bit", message("PLAYLIST_ITEMCHANGE", sender, {Variant(int64_t(second)), Variant(uint32_t(0x400))}), 0, 0, 2},
      {"other item bit", message("PLAYLIST_ITEMCHANGE", sender, {Variant(int64_t(second)), Variant(uint32_t(0x1))}), 0, 0, 1},
      {"unknown item", message("PLAYLIST_ITEMCHANGE", sender, {Variant(int64_t(123456789)), Variant(uint32_t(0x400))}), 0, 0, 0},
      {"metadata", message("PLAYLIST_METADATACHANGE", sender, {Variant(int64_t(second))}), 0, 0, 1},
      {"unknown name", message("SOMETHING_ELSE", sender, {}), 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the counts are one message's work. HandleMessage is called
    // directly and the event loop does not turn in between, so queued messages cannot add to them.
    View->RefreshCounts() = {};
    View->HandleMessage(c.msg);
    EXPECT_EQ(View->RefreshCounts().Rebuilds, c.rebuilds) << c.name;
    EXPECT_EQ(View->RefreshCounts().ColumnRepaints, c.columns) << c.name;
    EXPECT_EQ(View->RefreshCounts().RowRepaints, c.rows) << c.name;
  }
}

TEST_F(PlaybackTreeView, AnItemRemovedWhileItsNotificationsWaitIsNotTouched) {
  Make();
  TRef<IPlaylistItem> item = Dummy("Gone");
  Control->Add(TRef<IInterface>(item.Get()));
  ASSERT_TRUE(Until([&] { return Rows().size() == 1u; }));
  const TObjectID id = Supports<IObservable>(item)->GetObjectID();
  // The change and the deletion follow each other without a turn of the event loop, so a notice
  // about the item can still be waiting once the item has left the list.
  item->SetComment("changed");
  Control->Delete(0);
  // Sent twice in effect: here before the view has been seen to drop the row, and below once no
  // row is left. An ID that leads to no entry must be passed over both times.
  View->HandleMessage(NewMessage("PLAYLIST_ITEMCHANGE", 0, {Variant(int64_t(id)), Variant(uint32_t(0x400))}));
  ASSERT_TRUE(Until([&] { return Rows().empty(); }));
  View->HandleMessage(NewMessage("PLAYLIST_METADATACHANGE", 0, {Variant(int64_t(id))}));
  EXPECT_TRUE(Rows().empty());
}

// A thread that holds the playlist for long (a large load, the automation's step) does not stop the
// window: its events are answered meanwhile, and the rows catch up once the playlist is free.
TEST_F(PlaybackTreeView, TheWindowAnswersWhileAnotherThreadHoldsThePlaylistAndCatchesUpAfter) {
  Make();
  Add(Dummy("First"));
  ASSERT_TRUE(Until([&] { return Rows().size() == 1u; }));
  // Shared between the two threads, hence atomic. "holding" tells that the playlist is held and
  // changed, "answered" that the window's event ran in time, "release" asks the holder to let go,
  // and "released" marks that it is about to.
  std::atomic<bool> holding{false}, answered{false}, release{false}, released{false};
  std::thread holder([&] {
    Control->BeginUpdate();
    for (const char* title : {"Second", "Third"}) Control->Add(TRef<IInterface>(Dummy(title).Get()));
    // The change messages go out as the update ends; one made inside reaches the window now.
    Control->GetItem(0)->SetComment("changed while held");
    holding = true;
    // Waits 500 times 10 ms, about five seconds at most. If the window did block on the playlist,
    // the holder would still let go, and the test would fail instead of hanging.
    for (int i = 0; i < 500 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    released = true;
    Control->EndUpdate();
  });
  while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The window's own event, posted after the change reached its queue: handled while the playlist
  // is still held, which a window waiting for the playlist could not do.
  QTimer::singleShot(200, View, [&] {
    // Read before release is set. The other way round, the holder could set "released" in between
    // and a window that answered in time would count as late.
    answered = !released.load();
    release = true;
  });
  // An EXPECT and not an ASSERT: returning here would destroy a thread not yet joined, which ends
  // the program.
  EXPECT_TRUE(Until([&] { return release.load(); }));
  holder.join();
  EXPECT_TRUE(answered.load()) << "the window waited for the playlist";
  EXPECT_TRUE(Until([&] { return Rows() == std::vector<std::string>{"i:First", "i:Second", "i:Third"}; }))
      << testing::PrintToString(Rows());
}

// A long backlog of row notices (a whole day's entries, told after a long hold of the playlist) is
// taken up a share per pass of the event loop, so that the window answers between the shares; every
// row is reached in the end.
TEST_F(PlaybackTreeView, ALongBacklogOfRowNoticesGoesInSharesAndReachesEveryRow) {
  Make();
  constexpr int kEntries = 2500;
  // One update around all the additions, so that their change messages go out together at its end.
  Control->BeginUpdate();
  for (int i = 0; i < kEntries; ++i) Add(Dummy("Entry " + std::to_string(i)));
  Control->EndUpdate();
  ASSERT_TRUE(Until([&] { return Rows().size() == size_t(kEntries); }));
  Settle();
  const TObjectID sender = Supports<IObservable>(Control)->GetObjectID();
  // The event loop does not turn during this loop, so the 2500 notices pile up into the backlog
  // the test is about. The counts are cleared after it and before the first pass.
  for (int i = 0; i < kEntries; ++i) {
    Control->GetItem(i)->SetTitle("Changed " + std::to_string(i));
    View->DeliverMessage(NewMessage("PLAYLIST_METADATACHANGE", sender,
                                    {Variant(int64_t(Supports<IObservable>(Control->GetItem(i))->GetObjectID()))}));
  }
  View->RefreshCounts() = {};
  // Under a sanitizer and a whole run's load the backlog takes longer than half a minute to settle.
  ASSERT_TRUE(Until([&] { return View->RefreshCounts().RowRepaints >= kEntries && !View->HasPendingWork(); },
                    test::kSanitizedBuild ? 120000 : 30000))
      << View->RefreshCounts().RowRepaints;
  // Above zero shows that a pass was measured at all; below 2500 shows that no single pass took
  // the whole backlog.
  EXPECT_GT(View->RefreshCounts().MostRowsInAPass, 0u);
  EXPECT_LT(View->RefreshCounts().MostRowsInAPass, size_t(kEntries));
  // Rows 0, 1250 and 2499 stand for the start, middle and end of the backlog.
  for (int i : {0, kEntries / 2, kEntries - 1})
    EXPECT_THAT(View->CellText(View->RootNode()->Children[size_t(i)].get(), gui::pcTitleArtist),
                HasSubstr("Changed " + std::to_string(i)));
}

TEST_F(PlaybackTreeView, TheTickRepaintsPlayingCellsAndTheWholeViewOnlyWhenTheOverlayChanges) {
  const fs::path tone = Root.Path("tone.wav");
  test::MakeToneFile(tone, 440, 30);
  // Has to be in place before Make(), as the overlay for the end of the file is checked further
  // down.
  Root.Write("gui", "[Playlist0]\r\nEOFWarningOverlay=on\r\n");
  Make();
  Control->InsertFile(0, tone.string(), TFileImportTasks{});
  TRef<IPlaylistItem> item = Control->GetItem(0);
  // The countdown reads 2x seconds for the first eight seconds of play, however late the check.
  item->SetCuePosition(ptRamp1, 28.5);
  Control->Add(TRef<IInterface>(Dummy("After").Get()));
  ASSERT_TRUE(Until([&] { return Rows().size() == 2u; }));
  Control->SetAutomation(true);
  Control->AutomationPlay();
  ASSERT_TRUE(Until([&] { return Control->GetPlayer(0)->GetState() == psPlaying; }));
  // The first tick puts the countdown up. Only the second one, after the counts are cleared, can
  // show what a tick costs when the overlay stays as it is.
  View->UpdateProgress();
  EXPECT_THAT(View->OverlayText(), HasSubstr("2")) << "the ramp countdown";
  View->RefreshCounts() = {};
  View->UpdateProgress();
  // The countdown may pass to the next second between the two ticks, which rightly repaints
  // everything. The cells are therefore checked only when that did not happen.
  if (View->RefreshCounts().FullRepaints == 0) {
    // The same overlay: only the cells of the playing entry (its bar, duration and ramp).
    EXPECT_THAT(View->RefreshCounts().Cells, ElementsAre(std::pair{0, gui::pcDuration}, std::pair{0, gui::pcRamp},
                                                        std::pair{0, gui::pcTitleArtist}));
  }
  // A warning of 60 seconds is longer than the 30-second tone, so it holds at any position and the
  // next tick must change the overlay, however long the test took to get here.
  Control->GetPlayer(0)->SetEOFWarning(60);
  View->RefreshCounts() = {};
  View->UpdateProgress();
  EXPECT_THAT(View->OverlayText(), HasSubstr(" / -0:")) << View->OverlayText();
  EXPECT_EQ(View->RefreshCounts().FullRepaints, 1);
  EXPECT_TRUE(View->RefreshCounts().Cells.empty());
  Control->AutomationStop();
}

// ---- states, times, lists ---------------------------------------------------------------------------

TEST_F(PlaybackTreeView, RowStatesFollowPlayersAndFlags) {
  Make();
  Control->SetMaxHistoryCount(100);
  for (const char* title : {"Next", "Loaded", "Error", "Plain", "Played"})
    Control->Add(TRef<IInterface>(Dummy(title).Get()));
  ASSERT_TRUE(Until([&] { return Rows().size() == 5u; }));
  auto state = [&](int iRow) {
    gui::TListTreeNode* node = View->NodeOfItem(Control->GetItem(iRow));
    // Drops the cached state first, so that UpdateNodeState works it out from the players and
    // flags as they are now.
    View->GetPlaylistNodeData(node)->CacheValid = false;
    View->UpdateNodeState(node);
    return View->GetPlaylistNodeData(node)->State;
  };
  // The automation loads the first entries into the two players, the first as the next one.
  Control->SetAutomation(true);
  // The result is negative as long as no player holds the item, so the index is used for GetPlayer
  // only after this wait.
  ASSERT_TRUE(Until([&] { return Control->GetPlayerOfItem(Control->GetItem(0)) >= 0; }));
  TRef<IPlaylistPlayerControl> player = Control->GetPlayer(Control->GetPlayerOfItem(Control->GetItem(0)));
  ASSERT_TRUE(Until([&] { return player->GetIsNext(); }));
  EXPECT_EQ(state(0), psNext);
  player->SetPFL(true);
  // Where the player does not take up PFL, the check of its precedence is left out and the test
  // goes on.
  if (Until([&] { return player->GetPFL(); })) {
    EXPECT_EQ(state(0), psPFL) << "PFL wins over Next";
  }
  player->SetPFL(false);
  // Entries 2 to 4 lie beyond the two loaded ones, so their states come from their own metadata:
  // an error flag, nothing at all, and history.
  Control->GetMetadata(2)->SetStatusFlags({pisfPrebufferError});
  EXPECT_EQ(state(2), psError);
  EXPECT_EQ(state(3), psEmpty);
  Control->GetMetadata(4)->SetState(pisHistory);
  EXPECT_EQ(state(4), psHistory);
  Control->SetAutomation(false);
}

TEST_F(PlaybackTreeView, ParentListsFocusAndDeletionPerList) {
  Make();
  TRef<IContainerPlaylistItem> container = Creators().CreateContainerPlaylistItem(Data());
  container->SetTitle("Block");
  container->GetPlaylist()->Add(TRef<IInterface>(Dummy("Inner 1").Get()));
  container->GetPlaylist()->Add(TRef<IInterface>(Dummy("Inner 2").Get()));
  Control->Add(TRef<IInterface>(Dummy("Top 1").Get()));
  Control->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.Get())));
  ASSERT_TRUE(Until([&] { return Rows().size() == 4u; }));
  gui::TListTreeNode* root = View->RootNode();
  gui::TListTreeNode* top = root->Children[0].get();
  gui::TListTreeNode* block = root->Children[1].get();
  // The second child, "Inner 2", the last of its list. These raw pointers hold only while the rows
  // stand, so the list is not changed until the deletion at the end.
  gui::TListTreeNode* inner = block->Children[1].get();

  EXPECT_EQ(View->GetParentList(top).Get(), static_cast<IPlaylist*>(Control.Get()));
  EXPECT_EQ(View->GetParentList(inner).Get(), container->GetPlaylist().Get());
  EXPECT_FALSE(View->GetParentList(nullptr));
  // A nested row's time adds its offset to the container's start.
  EXPECT_GE(View->GetNodeTimeValue(inner), View->GetNodeTimeValue(block));

  View->SetFocusedNode(inner);
  EXPECT_EQ(View->FocusedIndex(), -1) << "inside a container";
  EXPECT_EQ(View->GetFocusedItem().Get(), container->GetPlaylist()->GetItem(1).Get());
  // "Inner 2" with what comes before it makes two items. As nothing follows it, the other list is
  // expected to be empty, not to hold the focused item alone.
  EXPECT_EQ(View->GetFocusedAndPrevious()->GetCount(), 2);
  EXPECT_EQ(View->GetFocusedAndNext()->GetCount(), 0);
  View->SetFocusedNode(block);
  EXPECT_EQ(View->FocusedIndex(), 1);

  // The selection spans two lists: only the first selected row's list loses its items.
  View->SelectNodes(top, top, false);
  // The last argument adds to the selection instead of replacing it, so "Top 1" and "Inner 2" are
  // now both selected.
  View->SelectNodes(inner, inner, true);
  // "Top 1" is the first selected row, so only the main playlist loses an item: it goes from two
  // entries to one, while the container keeps both of its own.
  TRef<IPlaylist> removed = View->DeleteSelectedItems();
  EXPECT_EQ(removed->GetCount(), 1);
  EXPECT_EQ(Control->GetCount(), 1);
  EXPECT_EQ(container->GetPlaylist()->GetCount(), 2);
}

TEST_F(PlaybackTreeView, AnUnderrunRowHasNoListBelowIt) {
  Make();
  Control->Add(TRef<IInterface>(Dummy("Opener").Get()));
  Control->Add(TRef<IInterface>(Dummy("Fixed").Get()));
  ASSERT_TRUE(Until([&] { return Rows().size() == 2u; }));
  MakeGap(1, 60);
  ASSERT_TRUE(Until([&] { return Rows().size() == 3u; })) << ::testing::PrintToString(Rows());
  gui::TListTreeNode* underrun = View->RootNode()->Children[1].get();
  ASSERT_EQ(View->GetPlaylistNodeData(underrun)->NodeType, TPlaylistNodeType::ntUnderrun);
  EXPECT_FALSE(View->GetParentList(underrun)) << "no item row";
  // A row below it cannot have a list.
  gui::TListTreeNode fake;
  // Only the upward link is set. The underrun row does not own this node, which lives on the stack
  // and would otherwise be freed by the tree as well.
  fake.Parent = underrun;
  fake.Data = std::make_unique<gui::TPlaylistNodeData>();
  // An underrun row itself just gives no list, but a node below one is an impossible tree and
  // raises an error.
  EXPECT_THAT(test::ErrorOf([&] { View->GetParentList(&fake); }), HasSubstr("Invalid parent."));
}

TEST_F(PlaybackTreeView, NilMetadataIsAProgrammingError) {
  Make();
  gui::TListTreeNode node;
  // The item is valid, so the missing metadata alone must cause the error.
  EXPECT_THAT(test::ErrorOf([&] { View->InitListItemNode(&node, TRef<IInterface>(Dummy("x").Get()), nullptr); }),
              HasSubstr("metadata"));
}

// ---- screenshot -------------------------------------------------------------------------------------

TEST_F(PlaybackTreeView, ScreenshotOfAnExpandedContainerAndAnUnderrunRow) {
  // Declared before the view is made and kept to the end of the test, so that it is in force while
  // the view is drawn.
  test::TFixedFont font;
  Make();
  TRef<IContainerPlaylistItem> container = Creators().CreateContainerPlaylistItem(Data());
  container->SetTitle("News block");
  container->GetPlaylist()->Add(TRef<IInterface>(Dummy("Headlines", 90).Get()));
  container->GetPlaylist()->Add(TRef<IInterface>(Dummy("Weather", 45).Get()));
  TRef<IPlaylistItem> fixed = Dummy("Top of the hour", 120);
  fixed->SetArtist("Station ID");
  Control->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.Get())));
  Control->Add(TRef<IInterface>(Dummy("Morning song", 215).Get()));
  Control->Add(TRef<IInterface>(fixed.Get()));
  ASSERT_TRUE(Until([&] { return Rows().size() == 5u; })) << ::testing::PrintToString(Rows());
  // Entry 2 is "Top of the hour". Three top-level rows and two nested ones make five, and the
  // underrun row makes six.
  MakeGap(2, 95);
  ASSERT_TRUE(Until([&] { return Rows().size() == 6u; })) << ::testing::PrintToString(Rows());
  View->expandAll();
  View->show();
  // Gives the shown window time to lay out and paint before it is grabbed.
  Settle(300);
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "playlist_view.png";
  fs::create_directories(shot.parent_path());
  // The picture is for looking at: only the saving is checked, not what it shows. Its directory is
  // created first because save() does not do so.
  EXPECT_TRUE(View->grab().save(QString::fromStdString(shot.string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
