// What a presenter or a remote does to a playlist through its view: the remote command lines, the row
// menu's entries for the selection, containers made of the selection, the clipboard (in-process and
// against another X client), keys and mouse clicks, and a screenshot of the row menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "engine/ordinary_player_control.h"
#include "gui/base/clipboard.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/base/x11_child_fixture.h"
#include "gui/items/edit_item_form.h"
#include "gui/playlist/playback_tree_view.h"
#include "platform/system_utils.h"
#include "playback_view_fixture.h"
#include "playlist/container_item.h"
#include "playlist/item_creation.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TPlaylistGUIOption;

// Fixture of these tests: Start builds the view, Line, Select or direct calls act on it, and State
// or Shown turns the outcome into one string. Comparing the whole string also catches side
// effects, such as a lost focus or a player that loaded something it was not told to.
class PlaylistViewCommands : public test::TPlaybackViewTest {
 protected:
  // The fixture with eleven players inherits this, so it can run more than once in a process and
  // both calls have to bear repetition.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  // With two players by default, an idle state ends in "players - -"; the expected strings below
  // count on that.
  explicit PlaylistViewCommands(int iPlayers = 2) : TPlaybackViewTest(2, iPlayers) {}
  // The hooks set by a test capture its local variables by reference, and those are gone when this
  // destructor runs, so the hooks are dropped first. The loop relies on a deleted editor leaving
  // the list of open ones; otherwise it would not end.
  ~PlaylistViewCommands() override {
    gui::SetMessageDialogHook(nullptr);
    gui::SetClipboardSetHook(nullptr);
    while (!gui::OpenItemEditors().empty()) delete gui::OpenItemEditors().front();
  }

  // The view over a playlist of the titles.
  void Start(const std::vector<std::string>& iTitles, const std::string& iFeatures = "") {
    // Written before MakeView, so that the view is built with the switches already in place.
    // iFeatures holds whole lines, each with its own line end.
    if (!iFeatures.empty()) Root.Write("Tarvok", "[EnabledFeatures]\r\n" + iFeatures, true);
    MakeView();
    Fill(iTitles);
  }
  // Can be called again to start a table case afresh. An ASSERT that fails in here leaves only
  // this function, so a caller in a loop has to look at HasFatalFailure itself.
  void Fill(const std::vector<std::string>& iTitles) {
    while (Control->GetCount() > 0) Control->Delete(0);
    for (const std::string& title : iTitles) Add(Dummy(title));
    // Rows of these very entries.
    ASSERT_TRUE(Until([&] {
      // Equal counts are not enough: when A B C is replaced by a new A B C, the three old rows
      // already match the count of three while they still belong to deleted entries. So each row's
      // item is compared by identity with the entry at its index.
      const auto& rows = View->RootNode()->Children;
      if (int(rows.size()) != Control->GetCount()) return false;
      for (size_t i = 0; i < rows.size(); ++i)
        if (View->GetPlaylistNodeData(rows[i].get())->Item.Get() != Control->GetItem(int(i)).Get()) return false;
      return true;
    }));
    // A filled view starts with nothing selected and nothing focused, which is what the cases with
    // an empty selection need to read "focus -".
    View->selectionModel()->clear();
    View->setCurrentIndex(QModelIndex());
  }
  // The players load only what they are told to, and played entries stay in the playlist.
  void Quiet() {
    // The options are read, changed in a copy and set back, so the other flags keep their values.
    Control->SetOptions(TPlaybackControlOptions(Control->GetOptions()).Exclude(plcoCleanUpHistory));
    for (int p = 0; p < Control->GetPlayerCount(); ++p) {
      TRef<IPlaylistPlayerControl> player = Control->GetPlayer(p);
      // With either flag on, an entry could turn up in a player without a LOAD line, and the
      // "players - -" endings would no longer hold.
      player->SetOptions(TPlayerControlOptions(player->GetOptions()).Exclude(poAutoLoad).Exclude(poAutoLoadOnDemand));
    }
  }
  // Hands the line straight to the view's message handler, past the remote controller. What
  // filters by playlist number in these tests is therefore the view itself. The option tests read
  // the result right after this call, without waiting.
  void Line(const std::string& iLine) {
    View->HandleMessage(NewMessage("EXECUTE", 0, {Variant(iLine)}));
  }
  // Looks at the top level only and takes the first row with that text, so titles should be unique
  // and rows inside a container are not found. A missing row is recorded as a failure and gives
  // null, which the caller passes on.
  gui::TListTreeNode* Row(const std::string& iTitle) {
    for (const auto& child : View->RootNode()->Children)
      if (View->CellText(child.get(), gui::pcTitleArtist) == iTitle) return child.get();
    ADD_FAILURE() << "no row " << iTitle;
    return nullptr;
  }
  // Selects the rows; the first one gets the focus.
  void Select(const std::vector<std::string>& iTitles) {
    // The order of the titles matters only for the focus: {"C", "B"} selects both rows but focuses
    // C, so CURSOR UP lands on B and not on A. With no titles, just the clearing remains.
    View->selectionModel()->clear();
    for (const std::string& title : iTitles) View->SelectNode(Row(title));
    if (!iTitles.empty()) View->FocusNode(Row(iTitles.front()));
  }
  std::string Title(gui::TListTreeNode* iNode) {
    return iNode ? View->CellText(iNode, gui::pcTitleArtist) : std::string("-");
  }
  // The entries in order, played ones with "*"; the focused row; the selected rows; each player's item.
  std::string State() {
    // For example "A* B* C | focus A | selected A B | players - -". Each entry is followed by a
    // blank, so a prefix such as "A B* C " can be tested alone. Selected titles come in row order,
    // whatever order they were selected in, and selected rows inside containers are not listed.
    std::string state;
    for (int i = 0; i < Control->GetCount(); ++i)
      state += Control->GetItem(i)->GetTitle() + (Control->GetMetadata(i)->GetState() == pisHistory ? "* " : " ");
    state += "| focus " + Title(View->FocusedNode()) + " | selected";
    for (const auto& child : View->RootNode()->Children)
      if (View->IsNodeSelected(child.get())) state += " " + Title(child.get());
    state += " | players";
    for (int p = 0; p < Control->GetPlayerCount(); ++p) {
      TRef<IPlaylistItem> item = Control->GetPlayer(p)->GetItem();
      state += " " + (item ? item->GetTitle() : std::string("-"));
    }
    return state;
  }
  // The shown entries of the row menu, disabled ones marked, the playlist submenu's in brackets.
  std::string Shown() {
    // The texts below are read from the menu's actions without opening the menu, so their
    // visibility and enabled state have to be brought up to date first.
    View->UpdateRowMenu();
    auto list = [](QMenu* iMenu) {
      std::string shown;
      for (QAction* entry : iMenu->actions()) {
        if (entry->isSeparator() || !entry->isVisible()) continue;
        if (!shown.empty()) shown += ", ";
        shown += entry->text().toStdString() + (entry->isEnabled() ? "" : " (off)");
      }
      return shown;
    };
    std::string shown = list(View->RowMenu().Menu);
    const std::string sub = View->RowMenu().ThisPlaylist->title().toStdString();
    // The submenu's entries are put right behind its title: "PFL, This Playlist..., Options"
    // becomes "PFL, This Playlist... [Load..., Save...], Options". When the submenu is hidden its
    // title is not found and the text stays as it is.
    const size_t at = shown.find(sub);
    if (at != std::string::npos) shown.insert(at + sub.size(), " [" + list(View->RowMenu().ThisPlaylist) + "]");
    return shown;
  }
  // Sets plain text, which Paste does not accept, so that its expected "(off)" does not depend on
  // what an earlier test or the desktop left on the clipboard.
  void ClearClipboard() {
    auto* data = new QMimeData();
    data->setText("nothing");
    ASSERT_TRUE(gui::SetClipboardMimeData(data));
  }
};

// ---- command lines ----------------------------------------------------------------------------------

TEST_F(PlaylistViewCommands, ARemoteLineReachesOnlyTheViewOfItsPlaylist) {
  Start({"A1", "A2"});
  // Command lines count playlists from 1 and the engine counts from 0, so index 1 is the one that
  // "PLAYLIST 2" names.
  TRef<IPlaybackControl> second = Engine->GetPlaybackControl(1);
  std::unique_ptr<gui::TPlaybackTreeView> view2(new gui::TPlaybackTreeView(nullptr, Data(), second));
  second->Add(TRef<IInterface>(Dummy("B1").Get()));
  second->Add(TRef<IInterface>(Dummy("B2").Get()));
  ASSERT_TRUE(Until([&] { return view2->RootNode()->Children.size() == 2u; }));
  // Both views get a focused row. If the first view took the line for its own, it would have
  // something to delete and the count at the end would show it.
  Select({"A1"});
  view2->SetFocusedNode(view2->RootNode()->Children[0].get());
  // Goes through the remote controller instead of Line, so the result is waited for. The focused
  // B1 goes and B2 is left.
  World->Instance->GetRemoteController()->ExecuteCommand("PLAYLIST 2 DELETE");
  ASSERT_TRUE(Until([&] { return second->GetCount() == 1; }));
  EXPECT_EQ(second->GetItem(0)->GetTitle(), "B2");
  // Gives a wrong deletion in the first playlist time to arrive before its count is checked.
  Settle();
  EXPECT_EQ(Control->GetCount(), 2);
}

TEST_F(PlaylistViewCommands, CommandLinesActOnTheFocusedRowAndTheSelection) {
  Start({});
  // Done while the playlist is still empty, so that no player can pick up an entry before
  // automatic loading is off.
  Quiet();
  struct Case {
    std::vector<std::string> selected;  // the first is focused
    const char* line;
    const char* expected;
  };
  // Each case runs on a fresh A B C. MOVE stops at either end, while CURSOR without a focus enters
  // from the far side: UP gives C, DOWN gives A. CURSOR also shrinks the selection to the new row.
  // In "PLAYER 1-2 LOAD" the numbers are playlist and player, both from 1, so B lands in the
  // second player; 1-0 and 1-3 name no player here and 2-1 belongs to another playlist.
  const Case cases[] = {
      {{"A"}, "PLAYLIST 1 MOVE UP", "A B C | focus A | selected A | players - -"},
      {{"C"}, "PLAYLIST 1 MOVE DOWN", "A B C | focus C | selected C | players - -"},
      {{"A"}, "PLAYLIST 1 MOVE DOWN", "B A C | focus A | selected A | players - -"},
      {{}, "PLAYLIST 1 MOVE DOWN", "A B C | focus - | selected | players - -"},
      {{}, "PLAYLIST 1 CURSOR UP", "A B C | focus C | selected C | players - -"},
      {{}, "PLAYLIST 1 CURSOR DOWN", "A B C | focus A | selected A | players - -"},
      {{"A", "C"}, "PLAYLIST 1 CURSOR DOWN", "A B C | focus B | selected B | players - -"},
      {{"A"}, "PLAYLIST 1 CURSOR UP", "A B C | focus A | selected A | players - -"},
      {{"C", "B"}, "PLAYLIST 1 CURSOR UP", "A B C | focus B | selected B | players - -"},
      {{"A", "B"}, "PLAYLIST 1 MARKASPLAYED", "A* B* C | focus A | selected A B | players - -"},
      {{"C"}, "PLAYLIST 1 SKIPTOHERE", "A* B* C | focus C | selected C | players - -"},
      // The focus moves on to the next row.
      {{"B"}, "PLAYLIST 1 DELETE", "A C | focus C | selected C | players - -"},
      {{}, "PLAYLIST 1 DELETE", "A B C | focus - | selected | players - -"},
      {{"B"}, "PLAYER 1-2 LOAD", "A B C | focus B | selected B | players - B"},
      {{"B"}, "PLAYER 1-0 LOAD", "A B C | focus B | selected B | players - -"},
      {{"B"}, "PLAYER 1-3 LOAD", "A B C | focus B | selected B | players - -"},
      {{}, "PLAYER 1-1 LOAD", "A B C | focus - | selected | players - -"},
      {{"B"}, "PLAYER 2-1 LOAD", "A B C | focus B | selected B | players - -"},
      // Odd spacing, lower case, trailing blanks and other playlists do nothing.
      {{"B"}, "PLAYLIST 1  DELETE", "A B C | focus B | selected B | players - -"},
      {{"B"}, "playlist 1 delete", "A B C | focus B | selected B | players - -"},
      {{"B"}, "PLAYLIST 1 DELETE ", "A B C | focus B | selected B | players - -"},
      {{"B"}, "PLAYLIST 11 DELETE", "A B C | focus B | selected B | players - -"},
      {{"B"}, "PLAYLIST 1 DELETE ALL", "A B C | focus B | selected B | players - -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fill({"A", "B", "C"});
    // The ASSERT inside Fill ends Fill but not this loop; going on with stale rows would only
    // produce misleading failures.
    if (HasFatalFailure()) return;
    Select(c.selected);
    Line(c.line);
    // Needed for the lines that should do nothing: their expected state holds from the start, so
    // the wait below would succeed at once and miss an effect that comes late.
    Settle(100);
    // The result is ignored on purpose, because the comparison after it prints both strings when
    // they differ.
    Until([&] { return State() == c.expected; }, 5000);
    EXPECT_EQ(State(), c.expected);
    // Refilling the playlist is not relied on to empty the players, so an item loaded by this case
    // is closed and waited for before the next one begins.
    for (int p = 0; p < Control->GetPlayerCount(); ++p) Control->GetPlayer(p)->Close();
    Until([&] { return State().ends_with("players - -"); }, 5000);
  }
}

class PlaylistViewWithElevenPlayers : public PlaylistViewCommands {
 protected:
  // Eleven is enough to need a player number of two digits.
  PlaylistViewWithElevenPlayers() : PlaylistViewCommands(11) {}
};

TEST_F(PlaylistViewWithElevenPlayers, PlayersFromTenOnCanBeLoaded) {
  Start({});
  Quiet();
  Fill({"A", "B"});
  // Stops the test here if the fixture made fewer players, since index 10 is used below.
  ASSERT_EQ(Control->GetPlayerCount(), 11);
  Select({"B"});
  // Player 11 of the line is index 10. If just the first digit were read, B would go to player 1,
  // which is why index 0 is checked to be empty.
  Line("PLAYER 1-11 LOAD");
  ASSERT_TRUE(Until([&] { return Control->GetPlayer(10)->GetItem() != nullptr; }));
  EXPECT_EQ(Control->GetPlayer(10)->GetItem()->GetTitle(), "B");
  EXPECT_EQ(Control->GetPlayer(0)->GetItem(), nullptr);
}

TEST_F(PlaylistViewCommands, OptionLinesSwitchTheViewsOptionsByKeyInAnyCase) {
  Start({"A"});
  int changes = 0;
  View->SetOnOptionsChange([&] { ++changes; });
  const auto hide = TPlaylistGUIOption::plgoHidePlayedItems;
  // The starting value is remembered instead of assumed; the first ON/OFF has to leave it and the
  // second has to return to it, with the key written in two different cases.
  const bool hidden = View->Options().Contains(hide);
  Line("PLAYLIST 1 GUIOPTION hideplayeditems ON/OFF");
  EXPECT_NE(View->Options().Contains(hide), hidden);
  Line("PLAYLIST 1 GUIOPTION HidePlayedItems ON/OFF");
  EXPECT_EQ(View->Options().Contains(hide), hidden);
  Line("PLAYLIST 1 GUIOPTION Extended OFF");
  EXPECT_FALSE(View->Options().Contains(TPlaylistGUIOption::plgoExtended));
  // Two toggles and one OFF, with one event for each line.
  EXPECT_EQ(changes, 3);

  // Unknown keys (blanks around the key are part of it), switches in lower case and other playlists
  // change nothing.
  const auto options = View->Options();
  // The whole option set is compared after each line, so a line that hits a different option than
  // the one it names fails too.
  for (const char* line : {"PLAYLIST 1 GUIOPTION Foo ON", "PLAYLIST 1 GUIOPTION Extended off",
                           "PLAYLIST 1 GUIOPTION   Extended   ON",
                           "PLAYLIST 2 GUIOPTION Extended OFF", "PLAYLIST 1 PROGRESSBAR Bar ON"}) {
    Line(line);
    EXPECT_EQ(View->Options(), options) << line;
  }
  EXPECT_EQ(changes, 3);

  // The progress bar's options change without the options-change event.
  ASSERT_TRUE(View->ProgressBarOptions().Contains(gui::pboRamp));
  // The option was asserted to be on just before; otherwise OFF could pass without doing anything.
  Line("PLAYLIST 1 PROGRESSBAR Ramp OFF");
  EXPECT_FALSE(View->ProgressBarOptions().Contains(gui::pboRamp));
  Line("PLAYLIST 1 PROGRESSBAR autohide ON/OFF");
  EXPECT_TRUE(View->ProgressBarOptions().Contains(gui::pboAutoHide));
  EXPECT_EQ(changes, 3);
}

TEST_F(PlaylistViewCommands, RecycleAllComesAsOneChangeOfThePlaylist) {
  Start({});
  Quiet();
  Fill({"A", "B", "C"});
  Select({"A", "B", "C"});
  View->MarkAsPlayed();
  ASSERT_TRUE(Until([&] { return State().starts_with("A* B* C* "); }));
  // Lets the messages about marking the rows as played run out before the counting queue is
  // attached, or they would be counted as well.
  Settle();
  int changes = 0;
  TVCLMessageQueue queue(Data(), nullptr);
  // Only the exact value 2 is left out. A change that carries this bit together with others, such
  // as 3, still counts.
  queue.SetOnMessage([&](const TRef<IBaseMessage>& iMessage) {
    // The times the calculation posts afterwards (bit 2 alone) are not the recycling's.
    if (iMessage->GetMessageType() == "PLAYLIST_CHANGE" && iMessage->GetDataCount() > 0 &&
        iMessage->GetData(0).AsUInt32() != 2)
      ++changes;
  });
  queue.BeginObserve(Supports<IObservable>(Control).Get());
  Line("PLAYLIST 1 RECYCLE ALL");
  // The wait has to be long enough for extra messages to arrive: recycling the three entries one
  // by one would give three changes instead of one.
  Settle(300);
  // Ends the observation before the count is read, so nothing that comes later can alter it.
  queue.EndObserve(Supports<IObservable>(Control).Get());
  EXPECT_THAT(State(), ::testing::StartsWith("A B C "));
  EXPECT_EQ(changes, 1);
}

TEST_F(PlaylistViewCommands, EventsOpensTheSchedulerOnlyForAFocusedItemRow) {
  Start({"A"});
  std::vector<std::string> opened;
  // The scheduler is a modal dialog, so Line does not return until it is closed. The timer keeps
  // firing in the dialog's own event loop, notes the class of the window and closes it; without it
  // the test would hang.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      opened.push_back(modal->metaObject()->className());
      modal->close();
    }
  });
  closer.start(20);
  // Start leaves no row focused, so no dialog may appear. If one did, the timer would close it and
  // the list would not be empty.
  Line("PLAYLIST 1 EVENTS");
  EXPECT_TRUE(opened.empty());
  Select({"A"});
  Line("PLAYLIST 1 EVENTS");
  EXPECT_THAT(opened, ::testing::ElementsAre("tarvok::gui::TEditEventListForm"));
}

TEST_F(PlaylistViewCommands, ExtraPFLLinesOpenAndCloseTheFocusedItemsEditor) {
  Start({"A"});
  Select({"A"});
  Line("PLAYLIST 1 EXTRAPFL ON");
  // The editor opens within the call, so no waiting is needed. Its item is then compared by
  // identity with the entry of the focused row.
  ASSERT_EQ(gui::OpenItemEditors().size(), 1u);
  EXPECT_EQ(gui::OpenItemEditors().front()->Item().Get(), Control->GetItem(0).Get());
  Line("PLAYLIST 1 EXTRAPFL OFF");
  EXPECT_TRUE(gui::OpenItemEditors().empty());
  // The toggle is tried from both sides: it opens the editor when there is none and closes the
  // open one.
  Line("PLAYLIST 1 EXTRAPFL ON/OFF");
  EXPECT_EQ(gui::OpenItemEditors().size(), 1u);
  Line("PLAYLIST 1 EXTRAPFL ON/OFF");
  EXPECT_TRUE(gui::OpenItemEditors().empty());
}

TEST_F(PlaylistViewCommands, ExtraPFLNeedsItsFeature) {
  // The text lands under the features section that Start writes. With the feature off, neither the
  // plain ON nor the toggle may open an editor.
  Start({"A"}, "ExtraPFL=off\r\n");
  Select({"A"});
  Line("PLAYLIST 1 EXTRAPFL ON");
  Line("PLAYLIST 1 EXTRAPFL ON/OFF");
  EXPECT_TRUE(gui::OpenItemEditors().empty());
}

// ---- the row menu -----------------------------------------------------------------------------------

TEST_F(PlaylistViewCommands, RowMenuShowsTheEntriesThatApplyToTheSelection) {
  Start({"A", "B", "C"});
  Control->SetOptions(TPlaybackControlOptions(Control->GetOptions()).Include(plcoAllowAutomation));
  // Moves B, at index 1, to the history, so that the cases cover an unplayed row, a played one and
  // a mix of both.
  Control->MoveToHistory(Control->GetItem(1));
  ASSERT_TRUE(Until([&] { return State().starts_with("A B* C "); }));
  ClearClipboard();
  const std::string playlist =
      "This Playlist... [Load..., Insert..., Append..., Save..., PFL, Mixdown..., Check for errors]";
  const std::string options = "Options, GUI Options, Progress Bar, Automation";
  struct Case {
    std::vector<std::string> selected;
    std::string expected;
  };
  // A is the first row and has no entry for mixing with the previous one, while B has neighbours
  // on both sides. With A and B selected, Mark as Played applies to A and Recycle to B, so both
  // are shown, and the entries for a single row, such as Timing and Properties, give way to Mass
  // Edit.
  const Case cases[] = {
      {{}, playlist + ", " + options + ", Copy (off), Cut (off), Paste (off)"},
      {{"A"}, "PFL, Mix Editor (selection), Mix Editor (this and next), Mixdown selection, Create Container, "
              "Create Hook Container, " + playlist + ", " + options + ", Copy, Cut, Paste (off), Delete, Mark as Played, "
              "Skip to here, Item Options, Timing, Properties"},
      // A played row: no item options, but its timing.
      {{"B"}, "PFL, Mix Editor (this and previous), Mix Editor (selection), Mix Editor (this and next), "
              "Mixdown selection, Create Container, Create Hook Container, " + playlist + ", " + options +
              ", Copy, Cut, Paste (off), Delete, Skip to here, Recycle, Timing, Properties"},
      {{"B", "A"}, "Selection PFL, Mix Editor (this and previous), Mix Editor (selection), Mix Editor (this and next), "
                   "Mixdown selection, Create Container, Create Hook Container, " + playlist + ", " + options +
                   ", Copy, Cut, Paste (off), Delete, Mark as Played, Recycle, Mass Edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.selected));
    Select(c.selected);
    EXPECT_EQ(Shown(), c.expected);
  }
  // Without the option the automation entry goes.
  Control->SetOptions(TPlaybackControlOptions(Control->GetOptions()).Exclude(plcoAllowAutomation));
  // Back to the empty selection of the first case, so the automation entry is the one difference
  // between the two texts.
  Select({});
  EXPECT_EQ(Shown(), playlist + ", Options, GUI Options, Progress Bar, Copy (off), Cut (off), Paste (off)");
}

TEST_F(PlaylistViewCommands, RowMenuWithoutTheFeaturesAndModulesKeepsTheBasicEntries) {
  Start({"A", "B", "C"}, "ExtraPFL=off\r\nProperties=off\r\nMixdown=off\r\nRuntimePlaylistOptions=off\r\n");
  // Empties the view's modules in addition to the features switched off above; the expected menus
  // show what is left when both are missing.
  View->Modules() = {};
  ClearClipboard();
  const std::string playlist = "This Playlist... [Load..., Insert..., Append..., Save..., Check for errors]";
  Select({"A"});
  EXPECT_EQ(Shown(),
            playlist + ", Automation, Copy, Cut, Paste (off), Delete, Mark as Played, Skip to here, Item Options, Timing");
  Select({"A", "B"});
  EXPECT_EQ(Shown(), playlist + ", Automation, Copy, Cut, Paste (off), Delete, Mark as Played");
  // The option shortcuts follow the feature too.
  for (QAction* entry : View->RowMenu().GUIOptions->actions()) EXPECT_FALSE(entry->isEnabled());
}

TEST_F(PlaylistViewCommands, PasteIsOfferedForAPlaylistOrFiles) {
  Start({"A"});
  // The registered name serves as the MIME type under which playlist data is put on the clipboard.
  const QString own = gui::RegisterClipboardFormatName("Tarvok Playlist");
  struct Case {
    const char* name;
    std::function<void(QMimeData&)> fill;
    bool enabled;
  };
  // A playlist element without items is enough to enable Paste. Of the addresses, only those of
  // local files count, so a list with nothing but a web address leaves it disabled.
  const Case cases[] = {
      {"text", [](QMimeData& d) { d.setText("A"); }, false},
      {"playlist", [&](QMimeData& d) { d.setData(own, "<Playlist/>"); }, true},
      {"files", [](QMimeData& d) { d.setUrls({QUrl::fromLocalFile("/srv/a.mp3")}); }, true},
      {"web addresses only", [](QMimeData& d) { d.setUrls({QUrl("http://radio.example/live")}); }, false},
  };
  for (const Case& c : cases) {
    auto* data = new QMimeData();
    c.fill(*data);
    ASSERT_TRUE(gui::SetClipboardMimeData(data));
    View->UpdateRowMenu();
    EXPECT_EQ(View->RowMenu().Paste->isEnabled(), c.enabled) << c.name;
  }
}

TEST_F(PlaylistViewCommands, ContainersGoWhereTheFirstSelectedEntryWasAndTheSelectionStays) {
  Start({});
  struct Case {
    bool hooks;
    std::vector<std::string> selected;
    const char* expected;
  };
  // The selection D, B is given in reverse on purpose: the container goes before B, the first of
  // the two by position and not by order of selection. The selected entries stay in the playlist
  // beside it. An empty selection creates nothing.
  const Case cases[] = {
      {false, {"D", "B"}, "A [Container] B C D X "},
      {true, {"D", "B"}, "A [Container] B C D X "},
      // Rows inside a container only: at the end.
      {false, {"X1"}, "A B C D X [Container] "},
      {false, {}, "A B C D X "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.selected));
    Fill({"A", "B", "C", "D"});
    TRef<IContainerPlaylistItem> x = Creators().CreateContainerPlaylistItem(Data());
    x->SetTitle("X");
    // The child is added before X joins the playlist, so X arrives complete as the fifth row.
    x->GetPlaylist()->Add(TRef<IInterface>(Dummy("X1").Get()));
    Add(TRef<IPlaylistItem>(x.Get()));
    ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 5u; }));
    View->expandAll();
    View->selectionModel()->clear();
    for (const std::string& title : c.selected) {
      // Row searches the top level only, so X1 is reached by position: the first child of the
      // fifth row.
      gui::TListTreeNode* node = title == "X1" ? View->RootNode()->Children[4]->Children[0].get() : Row(title);
      View->SelectNode(node);
    }
    View->CreateContainer(c.hooks);
    std::string entries;
    // The title of the new container is not assumed. Any container not called X is written as
    // "[Container]", and all other entries by their title.
    for (int i = 0; i < Control->GetCount(); ++i)
      entries += (Supports<IContainerPlaylistItem>(Control->GetItem(i)) && Control->GetItem(i)->GetTitle() != "X"
                      ? std::string("[Container]")
                      : Control->GetItem(i)->GetTitle()) +
                 " ";
    EXPECT_EQ(entries, c.expected);
    Settle();
    // Read from the selection model and not through State, because X1 lies inside a container. The
    // order of the selected rows is not fixed, so they are compared without it.
    std::vector<std::string> selected;
    for (const QModelIndex& index : View->selectionModel()->selectedRows(gui::pcTitleArtist))
      selected.push_back(index.data().toString().toStdString());
    EXPECT_THAT(selected, ::testing::UnorderedElementsAreArray(c.selected));
  }
}

// ---- the clipboard in this process ------------------------------------------------------------------

TEST_F(PlaylistViewCommands, CutKeepsTheItemsWhenTheClipboardRefusesThem) {
  Start({"A", "B"});
  std::vector<std::string> errors;
  // Takes the place of the error dialog, which would otherwise wait for somebody to close it, and
  // keeps its text.
  gui::SetMessageDialogHook([&](const gui::TMessageDialogRequest& iRequest) {
    errors.push_back(iRequest.Text);
    return 0;
  });
  // Plays a clipboard that refuses the data. The hook owns what it is given, so it has to delete
  // it before it returns false.
  gui::SetClipboardSetHook([](QMimeData* iData) {
    delete iData;
    return false;
  });
  Select({"A"});
  // Cutting may remove the rows only once the clipboard has them; here they would be lost
  // otherwise. The refusal has to be returned and reported exactly once.
  EXPECT_FALSE(View->CutSelection());
  EXPECT_EQ(errors.size(), 1u);
  Settle();
  EXPECT_EQ(Control->GetCount(), 2);
}

TEST_F(PlaylistViewCommands, PastingWhatIsNoPlaylistInsertsNothing) {
  Start({"A", "B"});
  const QString own = gui::RegisterClipboardFormatName("Tarvok Playlist");
  struct Case {
    const char* name;
    std::function<void(QMimeData&)> fill;
    bool error;
  };
  // The first two carry the playlist type with content that is no playlist, which has to raise an
  // error. The web address offers neither a playlist nor local files, so pasting it quietly does
  // nothing.
  const Case cases[] = {
      {"no XML under the playlist type", [&](QMimeData& d) { d.setData(own, "A, B"); }, true},
      {"other XML under the playlist type", [&](QMimeData& d) { d.setData(own, "<Cartwall><Page/></Cartwall>"); }, true},
      {"web addresses", [](QMimeData& d) { d.setUrls({QUrl("http://radio.example/live")}); }, false},
  };
  for (const Case& c : cases) {
    auto* data = new QMimeData();
    c.fill(*data);
    ASSERT_TRUE(gui::SetClipboardMimeData(data));
    Select({"B"});
    // Gives the error's text, or "(no error)" when the call went through, so both outcomes can be
    // compared with the case's flag.
    const std::string error = test::ErrorOf([&] { View->PasteFromClipboard(); });
    EXPECT_EQ(error != "(no error)", c.error) << c.name << ": " << error;
    Settle();
    EXPECT_EQ(Control->GetCount(), 2) << c.name;
  }
}

// ---- keys and mouse ---------------------------------------------------------------------------------

TEST_F(PlaylistViewCommands, SpaceAndEscapeDriveTheAutomationOtherCharactersNothing) {
  Start({"Alpha", "Bravo", "Charlie"});
  Control->SetOptions(TPlaybackControlOptions(Control->GetOptions()).Include(plcoAllowAutomation));
  SetOption(TPlaylistGUIOption::plgoSpacebarAutomationNext, true);
  SetOption(TPlaylistGUIOption::plgoEscapeAutomationStop, true);
  // The title in the first player that is playing, or an empty string when none is.
  auto playing = [&]() -> std::string {
    for (int p = 0; p < Control->GetPlayerCount(); ++p)
      if (Control->GetPlayer(p)->GetState() == psPlaying) return Control->GetPlayer(p)->GetItem()->GetTitle();
    return "";
  };
  Control->SetAutomation(true);
  Control->AutomationPlay();
  ASSERT_TRUE(Until([&] { return playing() == "Alpha"; })) << playing();
  // The focus starts on Alpha because an item view by default jumps to the row whose text begins
  // with a typed letter; C and B would then move it to Charlie or Bravo.
  Select({"Alpha"});
  // Typed letters neither act nor search the rows.
  QTest::keyClick(View, Qt::Key_C);
  QTest::keyClick(View, Qt::Key_B);
  Settle();
  EXPECT_EQ(playing(), "Alpha");
  EXPECT_EQ(Title(View->FocusedNode()), "Alpha");
  // Space goes on from Alpha to the next entry, and Escape then has to leave no player playing.
  QTest::keyClick(View, Qt::Key_Space);
  ASSERT_TRUE(Until([&] { return playing() == "Bravo"; })) << playing();
  QTest::keyClick(View, Qt::Key_Escape);
  EXPECT_TRUE(Until([&] { return playing().empty(); })) << playing();
}

TEST_F(PlaylistViewCommands, ClicksOnTheIconTheLinkColumnAndDoubleClicks) {
  Start({"A", "B"});
  int edits = 0;
  View->SetOnEditItem([&] { ++edits; });
  View->show();
  Settle();
  // Makes the view paint its rows, and the icon's rectangle is read only after that. The assert
  // below keeps the test from clicking at an empty rectangle.
  View->grab();
  gui::TListTreeNode* a = Row("A");
  gui::TPlaylistNodeData* data = View->GetPlaylistNodeData(a);
  const QRect row = View->visualRect(View->model()->index(0, gui::pcTitleArtist));
  ASSERT_FALSE(data->IconRect.isEmpty());
  // The rectangle's height is measured from the top of its row, so the row's top is added: a row
  // at 20 with the icon's centre at 8 gives 28. Its horizontal position is used as it is.
  const QPoint icon(data->IconRect.center().x(), row.top() + data->IconRect.center().y());
  QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, icon);
  ASSERT_EQ(gui::OpenItemEditors().size(), 1u);
  EXPECT_EQ(gui::OpenItemEditors().front()->Item().Get(), Control->GetItem(0).Get());
  // A second click on the same icon closes the editor that the first one opened.
  QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, icon);
  EXPECT_TRUE(gui::OpenItemEditors().empty());

  const QPoint link(View->columnViewportPosition(gui::pcLink) + 2, row.center().y());
  QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, link);
  EXPECT_TRUE(Control->GetItem(0)->GetOptions().Contains(pioLinked));
  QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, link);
  EXPECT_FALSE(Control->GetItem(0)->GetOptions().Contains(pioLinked));
  // Near the right end of the title cell, away from the icon. A single click here must neither
  // switch the link nor ask for an edit; only the double click below does.
  const QPoint title(row.right() - 5, row.center().y());
  QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, title);
  EXPECT_FALSE(Control->GetItem(0)->GetOptions().Contains(pioLinked));
  EXPECT_EQ(edits, 0);

  QTest::mouseDClick(View->viewport(), Qt::LeftButton, {}, title);
  EXPECT_EQ(edits, 1);
}

// ---- screenshot -------------------------------------------------------------------------------------

TEST_F(PlaylistViewCommands, ScreenshotOfTheRowMenuOnTwoRows) {
  // Keeps the picture independent of the fonts installed on the machine. It is created before the
  // view and outlives the grab.
  test::TFixedFont font;
  Start({"Morning song", "Station ID", "Weather"});
  View->show();
  Select({"Station ID", "Morning song"});
  View->UpdateRowMenu();
  // Unlike exec, popup returns at once, so the test can go on to wait for the menu and grab it.
  View->RowMenu().Menu->popup(View->mapToGlobal(QPoint(40, 40)));
  ASSERT_TRUE(Until([&] { return View->RowMenu().Menu->isVisible(); }));
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "playlist_view_row_menu.png";
  // Saving a picture does not create missing folders.
  fs::create_directories(shot.parent_path());
  EXPECT_TRUE(View->RowMenu().Menu->grab().save(QString::fromStdString(shot.string()), "PNG"));
  View->RowMenu().Menu->hide();
}

// ---- the clipboard against another X client ---------------------------------------------------------

constexpr const char* kViewClipboardFolderVariable = "TARVOK_X11_PLAYLIST_VIEW_CLIPBOARD_OUT";

std::string ReadTargetWithXclip(const std::string& iTarget) {
  QProcess xclip;
  // This process may be the owner of the clipboard that xclip asks, so it has to keep handling
  // events while xclip runs. A blocking wait would leave both sides waiting for each other.
  xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", QString::fromStdString(iTarget)});
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return xclip.state() == QProcess::NotRunning; }));
  return xclip.readAllStandardOutput().toStdString();
}

TEST(PlaylistViewClipboardUnderX, CutPasteAndFilesFromAnotherClient) {
  // The folder is handed to the child through the environment variable. The child is chosen by its
  // full test name, so renaming that test means changing the string here too.
  test::TempDir folder;
  test::RunChildUnderXvfb("PlaylistViewCommands.ChildUsesTheClipboardUnderX", kViewClipboardFolderVariable,
                          folder.Path());
}

// Runs only as the child of the test above, on the X display it starts.
TEST_F(PlaylistViewCommands, ChildUsesTheClipboardUnderX) {
  const char* output = std::getenv(kViewClipboardFolderVariable);
  // In an ordinary run the variable is not set and the test is skipped, so it does not touch the
  // clipboard of the desktop.
  if (output == nullptr) GTEST_SKIP() << "runs as the child of CutPasteAndFilesFromAnotherClient";
  const fs::path folder(output);
  std::vector<fs::path> tones;
  for (const char* name : {"one", "two", "three"}) {
    tones.push_back(folder / (std::string(name) + ".wav"));
    test::MakeToneFile(tones.back(), 440, 1);
  }
  Start({"A", "B", "C"});
  for (const fs::path& tone : tones)
    Add(CreatePlaylistItemFromFile(Data(), tone.string(), TFileImportTasks{}));
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 6u; }));
  auto titles = [&] {
    std::string entries;
    for (int i = 0; i < Control->GetCount(); ++i) entries += Control->GetItem(i)->GetTitle() + " ";
    return entries;
  };
  // The three files follow A, B and C, so index 3 is the first of them. Its title is read from the
  // entry instead of being derived from the file name.
  const std::string one = Control->GetItem(3)->GetTitle();

  // Copy offers the playlist type, text and the files.
  Select({one});
  View->CopySelection();
  // TARGETS is the standard request for the list of types that the clipboard's owner offers.
  const std::string targets = ReadTargetWithXclip("TARGETS");
  for (const char* type : {"application/x-tarvok-playlist", "text/plain", "text/uri-list"})
    EXPECT_NE(targets.find(type), std::string::npos) << type << " in " << targets;

  // Cut, then Paste above another row: the items move.
  Select({"A", "B"});
  ASSERT_TRUE(View->CutSelection());
  ASSERT_TRUE(Until([&] { return Control->GetCount() == 4; }));
  // The rows can lag behind the playlist, and the paste position comes from a focused row, so the
  // view is waited for as well.
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 4u; }));
  View->setCurrentIndex(QModelIndex());
  View->FocusNode(Row(one));
  View->PasteFromClipboard();
  ASSERT_TRUE(Until([&] { return Control->GetCount() == 6; }));
  // After the cut the order is C, one, two, three; pasting above the focused first file puts A and
  // B between C and it.
  EXPECT_EQ(titles(), "C A B " + one + " " + Control->GetItem(4)->GetTitle() + " " + Control->GetItem(5)->GetTitle() + " ");

  // A file list another client offers goes above the focused row.
  const std::string list = QUrl::fromLocalFile(QString::fromStdString(tones[2].string())).toEncoded().toStdString() +
                           "\r\nhttp://radio.example/live\r\n";
  test::WriteFile(folder / "offered.txt", list);
  // Replaces the view's own data with plain text, so that the wait for files below can only be
  // satisfied by what xclip offers.
  ClearClipboard();
  // After reading the file, xclip goes on serving the selection in the background, so its exit
  // code is there while the offer still stands.
  const test::TProgramResult offered =
      test::RunProgram({"xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list", (folder / "offered.txt").string()});
  ASSERT_EQ(offered.exitCode, 0) << offered.out;
  ASSERT_TRUE(Until([] { return gui::ClipboardHasFiles(); }));
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 6u; }));
  View->setCurrentIndex(QModelIndex());
  View->FocusNode(Row("C"));
  View->PasteFromClipboard();
  // Of the two addresses only the local file becomes an entry, so the count goes from six to
  // seven.
  ASSERT_TRUE(Until([&] { return Control->GetCount() == 7; }));
  // The pasted file is the third tone, which is also the last entry of the playlist. Its new entry
  // at index 0 therefore has the same title as the one at index 6, and C has moved down to index
  // 1.
  EXPECT_EQ(Control->GetItem(0)->GetTitle(), Control->GetItem(6)->GetTitle());
  EXPECT_EQ(Control->GetItem(1)->GetTitle(), "C");
}

}  // namespace
}  // namespace tarvok
