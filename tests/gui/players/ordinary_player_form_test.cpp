// The panels of a playlist's players over the engine's playlist and players on the silent output:
// their text commands through the remote controller, the buttons in automation, dropped lists,
// the option menus, and a screenshot of a panel in automation.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes/remote_controller.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_engine.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/skinned_button.h"
#include "gui/items/edit_item_form.h"
#include "gui/players/ordinary_player_form.h"
#include "gui/waveform/waveform_display.h"
#include "instance/modules.h"
#include "platform/system_utils.h"
#include "playlist/container_item.h"
#include "playlist/item_creation.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TOrdinaryPlayerForm;

// A list view of this program in short: it offers a list, its selection iLevel rows deep.
class TLeveledListSource : public QWidget, public TSemiInterfacedObject, public gui::IPersistentListDragSource {
 public:
  // Answers for playlists alone. GetDragData does not look at the GUID it is given, so this check
  // is the one filter.
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  // Hands out a clone, so one source can serve several drops in a test, and the panel does not get
  // hold of the List object that the test goes on adding to.
  TRef<IPersistentList> GetDragData(const TGUID&) override {
    return TRef<IPersistentList>(Supports<IPlaylist>(List->CloneList()).Get());
  }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return Level; }
  TRef<IPlaylist> List;
  // 0 stands for a selection at the top level of the list; the drop test sets 1 for entries that
  // lie inside a container.
  int Level = 0;
};

// A panel that does without the advanced core module, as on an installation without it.
class TPanelWithoutAdvancedCore : public TOrdinaryPlayerForm {
 public:
  using TOrdinaryPlayerForm::TOrdinaryPlayerForm;
  // The base runs first, so the null written afterwards is what remains in the field when a drop
  // arrives.
  void AfterConstruction() override {
    TOrdinaryPlayerForm::AfterConstruction();
    fAdvancedCoreModule = nullptr;
  }
};

// Start has to come before the helpers: Data() reads World and Player() reads Control, and both
// are unset until then. The helpers wait by running the event loop, because loading a file and
// handling a remote command are not finished when the call returns.
class OrdinaryPlayerPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  // The order matters. The hook goes first because it captures this fixture. The loop ends only
  // because deleting an editor takes it out of OpenItemEditors(). The panels go before the engine
  // is finalized, since they were built on its players. The engine is null if Start did not get as
  // far as creating it.
  ~OrdinaryPlayerPanel() override {
    gui::SetMessageDialogHook(nullptr);
    while (!gui::OpenItemEditors().empty()) delete gui::OpenItemEditors().front();
    Panels.clear();
    if (Engine) Engine->Finalize();
    Engine = nullptr;
  }

  // The instance with one playlist of two players, and a panel for each; iMain is added to the
  // main configuration first.
  template <class TPanel = TOrdinaryPlayerForm>
  void Start(const std::string& iMain = "") {
    Tone = Root.Path("tone.wav");
    test::MakeToneFile(Tone, 440, 2);
    if (!iMain.empty()) Root.Write("Tarvok", iMain, true);
    World.emplace(Root);
    Engine = TPlaybackEngine::Create(Data());
    Engine->Initialize();
    Control = Engine->GetPlaybackControl(0);
    // The index counts from 0 here, while the remote commands count from 1: Panels[1] shows player
    // 1 of playlist 0 and is addressed as "PLAYER 1-2".
    for (int j = 0; j < 2; ++j) {
      Panels.emplace_back(gui::MakeForm<TPanel>(nullptr, Control, Control->GetPlayer(j), Data()));
      Panels.back()->resize(400, Panels.back()->OptimalHeight());
      Panels.back()->show();
    }
    // Collects the texts of message dialogs, so that a test can check which error a user would
    // see, and answers 0 without anyone having to click.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest.Text);
      return 0;
    });
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(World->Instance.Get()); }
  TRef<IPlayerControl> Player(int iIndex) const { return TRef<IPlayerControl>(Control->GetPlayer(iIndex).Get()); }
  // Gives false when iDone still fails at the time limit, so callers wrap it in an assertion.
  bool Until(const std::function<bool()>& iDone) { return test::ProcessEventsUntil(iDone, 15000); }
  TRef<IPlaylistItem> ToneItem(const std::string& iTitle) {
    TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Data(), Tone.string(), TFileImportTasks{});
    item->SetTitle(iTitle);
    // The marks rise in order, in at 0.2, fade at 0.8 and out at 1.0, which gives a hook 0.8 long
    // with its fade in the last 0.2.
    item->SetCuePosition(ptHookIn, 0.2);
    item->SetCuePosition(ptHookFade, 0.8);
    item->SetCuePosition(ptHookOut, 1.0);
    return item;
  }
  // The first player holds the tone.
  void LoadFirstPlayer() {
    // The file goes into the playlist and the player picks it up by itself, hence the wait for
    // psLoaded instead of a load call. A failed assertion leaves just this helper; the calling
    // test carries on.
    Supports<IPlaylist>(Control)->InsertFile(0, Tone.string(), TFileImportTasks{});
    ASSERT_TRUE(Until([&] { return Player(0)->GetState() == psLoaded; })) << "the player loads the tone";
  }
  // Runs iCommands through the remote controller and returns once both panels handled them: each
  // panel handles its messages in order, and a toggle of its "item colour" option comes last.
  void Remote(const std::string& iCommands) {
    // The values before are kept because the toggle can go either way: if the option was off, the
    // wait is for on, and at the next call for off again. A command in iCommands that itself
    // toggles ItemColor would cancel this signal, and the wait would run into its limit.
    const bool before0 = Panels[0]->Options().Contains(gui::poItemColor);
    const bool before1 = Panels[1]->Options().Contains(gui::poItemColor);
    World->Get()->GetRemoteController()->ExecuteCommand(
        iCommands + ";PLAYER 1-1 GUIOPTION ItemColor ON/OFF;PLAYER 1-2 GUIOPTION ItemColor ON/OFF");
    ASSERT_TRUE(Until([&] {
      return Panels[0]->Options().Contains(gui::poItemColor) != before0 &&
             Panels[1]->Options().Contains(gui::poItemColor) != before1;
    })) << iCommands;
  }
  // Remote leaves ItemColor flipped after an odd number of calls, so option sets from before and
  // after are compared without it.
  static gui::TPlayerOptions WithoutItemColor(gui::TPlayerOptions iOptions) {
    iOptions.Exclude(gui::poItemColor);
    return iOptions;
  }

  test::TFixedFont Font;
  test::TPlayoutRoot Root{1, 2};
  fs::path Tone;
  // Members are destroyed from the bottom up, so the references in Engine and Control are gone
  // before World, and World before Root with the files it was built on.
  std::optional<test::TPlayoutInstance> World;
  TRef<TPlaybackEngine> Engine;
  TRef<IPlaybackControl> Control;
  std::vector<std::unique_ptr<TOrdinaryPlayerForm>> Panels;
  // Filled by the hook from Start, oldest first, and not cleared between the steps of a test.
  std::vector<std::string> Dialogs;
};

TEST_F(OrdinaryPlayerPanel, SectionsAndDefaults) {
  Start();
  EXPECT_EQ(Panels[0]->ConfigSection(), "Player0_0");
  EXPECT_EQ(Panels[1]->ConfigSection(), "Player0_1");
  EXPECT_EQ(Panels[1]->Options(), (gui::TPlayerOptions{gui::poTruncateTime, gui::poCueEditor, gui::poFlashEOFWarning,
                                                       gui::poCueMode, gui::poVolumeSlider}));
  EXPECT_EQ(Panels[1]->UsedButtons(), gui::TPlayerButtons::All());
}

// The rows run on one panel and build on each other: the first four go off, on, off, on, so the
// slider is on when the remaining rows arrive. Those must change nothing, be it for an unknown
// option, another playlist or player, lower-case keywords, an extra word or a lower-case "off".
// The option name itself is matched without regard to case.
TEST_F(OrdinaryPlayerPanel, GuiOptionCommandsSwitchTheOptionsOfTheirPanelOnly) {
  Start();
  const gui::TPlayerOptions start = Panels[1]->Options();
  struct TCase {
    const char* command;
    bool slider;  // of the second panel after the command
  } cases[] = {
      {"PLAYER 1-2 GUIOPTION volumeslider OFF", false},
      {"PLAYER 1-2 GUIOPTION VOLUMESLIDER ON", true},
      {"PLAYER 1-2 GUIOPTION VolumeSlider ON/OFF", false},
      {"PLAYER 1-2 GUIOPTION VolumeSlider ON/OFF", true},
      {"PLAYER 1-2 GUIOPTION NoSuchOption OFF", true},
      {"PLAYER 2-2 GUIOPTION volumeslider OFF", true},
      {"PLAYER 1-3 GUIOPTION volumeslider OFF", true},
      {"player 1-2 guioption volumeslider OFF", true},
      {"PLAYER 1-2 GUIOPTION volumeslider OFF now", true},
      {"PLAYER 1-2 GUIOPTION volumeslider off", true},
  };
  for (const TCase& c : cases) {
    Remote(c.command);
    // isHidden() tells the widget's own state, whereas isVisible() would also depend on its
    // parents being shown.
    EXPECT_EQ(!Panels[1]->VolumeSlider()->isHidden(), c.slider) << c.command;
    EXPECT_FALSE(Panels[0]->VolumeSlider()->isHidden()) << c.command << ": the first panel keeps its slider";
    // Built from the options at the start and not from the row before, so a command that changes
    // some other option on the side fails as well.
    gui::TPlayerOptions expected = start;
    if (!c.slider) expected.Exclude(gui::poVolumeSlider);
    EXPECT_EQ(WithoutItemColor(Panels[1]->Options()), WithoutItemColor(expected)) << c.command;
  }
  // An option the menu does not offer is still a key of the command.
  Remote("PLAYER 1-2 GUIOPTION Dragging ON");
  EXPECT_TRUE(Panels[1]->Options().Contains(gui::poDragging));
  EXPECT_FALSE(Panels[0]->Options().Contains(gui::poDragging));
}

TEST_F(OrdinaryPlayerPanel, ProgressBarCommandShowsAndHidesTheBar) {
  Start();
  TOrdinaryPlayerForm& panel = *Panels[0];
  ASSERT_FALSE(panel.ProgressBar()->isHidden());
  // The height with the bar showing is the yardstick: hiding the bar has to lower it, and showing
  // the bar again has to bring back exactly this value.
  const int height = panel.OptimalHeight();
  QSignalSpy appearance(&panel, &gui::TBasePlayerForm::OnAppearanceChanged);
  Remote("PLAYER 1-1 PROGRESSBAR Enabled OFF");
  EXPECT_FALSE(panel.ProgressBarOptions().Contains(gui::pboEnabled));
  EXPECT_TRUE(panel.ProgressBar()->isHidden());
  EXPECT_LT(panel.OptimalHeight(), height);
  EXPECT_GE(appearance.count(), 1);
  EXPECT_FALSE(Panels[1]->ProgressBar()->isHidden()) << "the other panel keeps its bar";

  // The other options of the bar can be changed while it is switched off.
  Remote("PLAYER 1-1 PROGRESSBAR nearestramp ON");
  EXPECT_TRUE(panel.ProgressBarOptions().Contains(gui::pboNearestRamp));
  Remote("PLAYER 1-1 PROGRESSBAR Enabled ON/OFF");
  EXPECT_FALSE(panel.ProgressBar()->isHidden());
  EXPECT_EQ(panel.OptimalHeight(), height);
}

TEST_F(OrdinaryPlayerPanel, ExtraPFLCommandsOpenAndCloseTheItemsEditor) {
  Start();
  LoadFirstPlayer();
  const TRef<IPlaylistItem> item = Player(0)->GetItem();
  // Counts the editors of the first player's item by object identity. An editor of another item is
  // not counted here; the check for no editors at all at the end of the test covers that case.
  const auto editors = [&] {
    int count = 0;
    for (const gui::TEditPlaylistItemForm* form : gui::OpenItemEditors()) count += form->Item().Get() == item.Get();
    return count;
  };
  const std::pair<const char*, int> steps[] = {
      {"PLAYER 1-1 EXTRAPFL ON", 1},     {"PLAYER 1-1 EXTRAPFL OFF", 0},   {"PLAYER 1-1 EXTRAPFL ON/OFF", 1},
      {"PLAYER 1-1 EXTRAPFL ON/OFF", 0}, {"PLAYER 1-1 EXTRAPFL ON x", 0},  {"PLAYER 1-1 extrapfl ON", 0},
      {"PLAYER 1-2 EXTRAPFL ON", 0},
  };
  // A row starts from what the one before left: ON opens, OFF closes, the two toggles open and
  // close again, and the last three rows find nothing open and must keep it so.
  for (const auto& [command, open] : steps) {
    Remote(command);
    EXPECT_EQ(editors(), open) << command;
  }
  EXPECT_TRUE(gui::OpenItemEditors().empty()) << "the empty second player opens nothing";
}

TEST_F(OrdinaryPlayerPanel, WithoutTheFeaturesNoExtraPFLAndNoRuntimeOptionMenus) {
  Start("[EnabledFeatures]\r\nExtraPFL=off\r\nRuntimePlayerOptions=off\r\n");
  LoadFirstPlayer();
  Remote("PLAYER 1-1 EXTRAPFL ON;PLAYER 1-1 EXTRAPFL ON/OFF");
  EXPECT_TRUE(gui::OpenItemEditors().empty());

  TOrdinaryPlayerForm& panel = *Panels[0];
  // The menus are brought up to date before they are read. With RuntimePlayerOptions off, four of
  // them disappear, while those for the peak meter and the item types are still offered.
  panel.UpdateOptionMenus();
  EXPECT_FALSE(panel.PlayerControlOptionsMenu()->menuAction()->isVisible());
  EXPECT_FALSE(panel.PlayerOptionsMenu()->menuAction()->isVisible());
  EXPECT_FALSE(panel.ProgressBarOptionsMenu()->menuAction()->isVisible());
  EXPECT_FALSE(panel.WaveformOptionsMenu()->menuAction()->isVisible());
  EXPECT_TRUE(panel.PeakmeterOptionsMenu()->menuAction()->isVisible());
  EXPECT_TRUE(panel.ItemTypesMenu()->menuAction()->isVisible());
}

TEST_F(OrdinaryPlayerPanel, AutomationLocksEveryButtonAtOnce) {
  Start();
  LoadFirstPlayer();
  TOrdinaryPlayerForm& panel = *Panels[0];
  // Starts from all buttons enabled, so the empty set below is known to come from automation.
  ASSERT_TRUE(Until([&] { return panel.EnabledButtons() == gui::TPlayerButtons::All(); }));

  Control->SetAutomation(true);
  // One pass of the loop instead of a wait with Until: buttons that lock late would otherwise go
  // unnoticed.
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.EnabledButtons(), gui::TPlayerButtons{}) << "after one turn of the event loop";
  // The set and the widgets are checked apart, since the set could be right while a button still
  // takes clicks.
  for (int b = 0; b < gui::TBasePlayerForm::kButtonCount; ++b)
    EXPECT_FALSE(panel.Button(static_cast<gui::TPlayerButton>(b))->isEnabled()) << b;
  // The step may open an entry ahead on another thread, with the playlist free meanwhile.
  EXPECT_TRUE(Until([&] { return Player(0)->GetState() == psLoaded; })) << "the player stays loaded";
  panel.resize(520, panel.OptimalHeight());
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  // The picture is not compared with anything; the check fails only if it cannot be written.
  EXPECT_TRUE(panel.grab().toImage().save(QString::fromStdString((folder / "ordinary_player_automation.png").string()),
                                          "PNG"));

  Control->SetAutomation(false);
  // An open ahead of the step may still be ending on its thread: the rules are compared on a player
  // that holds still.
  ASSERT_TRUE(Until([&] { return Player(0)->GetState() == psLoaded; })) << "state " << Player(0)->GetState();
  QCoreApplication::processEvents();
  const gui::TPlayerButtons enabled = panel.EnabledButtons();
  EXPECT_TRUE(enabled.Contains(gui::btnStart)) << "state " << Player(0)->GetState();
  // UpdateDisplay works the buttons out afresh, and the set that the events left behind has to be
  // the same.
  panel.UpdateDisplay();
  EXPECT_EQ(enabled, panel.EnabledButtons()) << "the base rules";
}

TEST_F(OrdinaryPlayerPanel, DropsLoadAContainerAHookContainerOrTheFirstItem) {
  Start();
  TLeveledListSource source;
  source.List = Data()->GetFactory()->GetModelCreators()->CreatePlaylist(Data());
  for (const char* title : {"One", "Two", "Three"}) source.List->Add(TRef<IInterface>(ToneItem(title).Get()));
  TOrdinaryPlayerForm& panel = *Panels[0];
  // Asked anew at each use, because a drop that succeeds puts another item into the player.
  const auto loaded = [&] { return Player(0)->GetItem(); };

  // Entries from inside a container of this playlist are refused; from its top level they are taken.
  source.Level = 1;
  EXPECT_FALSE(panel.CanDropFrom(&source));
  source.Level = 0;
  EXPECT_TRUE(panel.CanDropFrom(&source));

  panel.DropFrom(&source);
  ASSERT_TRUE(Until([&] { return Supports<IContainerPlaylistItem>(loaded()) && Player(0)->GetState() == psLoaded; }));
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(loaded());
  ASSERT_EQ(container->GetPlaylist()->GetCount(), 3);
  EXPECT_EQ(container->GetPlaylist()->GetItem(2)->GetTitle(), "Three");

  panel.DropFrom(&source, Qt::ShiftModifier);
  // The container from the drop before may still be loaded when this wait begins, so the state
  // alone would not do; the artist tells the new item from the old.
  ASSERT_TRUE(Until([&] { return loaded() && loaded()->GetArtist() == "Hook Container" && Player(0)->GetState() == psLoaded; }))
      << (Dialogs.empty() ? std::string() : Dialogs.back());
  EXPECT_EQ(loaded()->GetTitle(), "One, Two, Three");
  // The streamed Dialogs.front() is evaluated only if the check fails, so it is not called on an
  // empty list.
  EXPECT_TRUE(Dialogs.empty()) << Dialogs.front();

  // A dummy among them cannot go into a container: the error is shown and the player keeps its item.
  const TRef<IPlaylistItem> before = loaded();
  source.List->Add(TRef<IInterface>(Data()->GetFactory()->GetModelCreators()->CreateDummyPlaylistItem(Data()).Get()));
  panel.DropFrom(&source);
  // There is no wait here: the message has to be present when DropFrom returns. The assertion also
  // ends the test before Dialogs[0] could be read from an empty list.
  ASSERT_EQ(Dialogs.size(), 1u);
  // A search with rfind from position 0 can match only at the beginning, which makes this a test
  // for the prefix.
  EXPECT_EQ(Dialogs[0].rfind("Error loading player: ", 0), 0u) << Dialogs[0];
  EXPECT_EQ(loaded().Get(), before.Get());
}

// Both rounds, without and with Shift, must give the same result: neither kind of container is
// built, and the first of the three items loads as it is.
TEST_F(OrdinaryPlayerPanel, WithoutTheAdvancedCoreModuleTheFirstItemLoads) {
  Start<TPanelWithoutAdvancedCore>();
  TLeveledListSource source;
  source.List = Data()->GetFactory()->GetModelCreators()->CreatePlaylist(Data());
  for (const char* title : {"One", "Two", "Three"}) source.List->Add(TRef<IInterface>(ToneItem(title).Get()));
  for (Qt::KeyboardModifiers keys : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
    // Empties the player between the rounds, since the wait below looks for "One" and the item of
    // the round before would satisfy it.
    Player(0)->Close();
    Panels[0]->DropFrom(&source, keys);
    ASSERT_TRUE(Until([&] {
      return Player(0)->GetItem() && Player(0)->GetItem()->GetTitle() == "One" && Player(0)->GetState() == psLoaded;
    }));
    EXPECT_FALSE(Supports<IContainerPlaylistItem>(Player(0)->GetItem()));
  }
}

TEST_F(OrdinaryPlayerPanel, OptionMenus) {
  Start();
  LoadFirstPlayer();
  TOrdinaryPlayerForm& panel = *Panels[0];
  // Separators are actions in Qt and count as entries. In the popup menu below, 1 + 1 + 5 + 1 + 1
  // + 1 + 1 gives the 11.
  const struct {
    QMenu* menu;
    int entries;
  } counts[] = {{panel.PlayerControlOptionsMenu(), 21}, {panel.PlayerOptionsMenu(), 11},
                {panel.ProgressBarOptionsMenu(), 4},    {panel.WaveformOptionsMenu(), 13},
                {panel.PeakmeterOptionsMenu(), 2},      {panel.ItemTypesMenu(), 31}};
  for (const auto& c : counts) EXPECT_EQ(c.menu->actions().size(), c.entries) << c.menu->objectName().toStdString();
  EXPECT_EQ(panel.PlayerOptionsMenu()->actions()[9]->text(), "Show volume slider");
  EXPECT_EQ(panel.PopupMenu()->actions().size(), 11) << "PFL, -, five option menus, -, Item Types, -, Properties";

  panel.UpdateOptionMenus();
  EXPECT_TRUE(panel.PlayerOptionsMenu()->menuAction()->isVisible());
  ASSERT_NE(panel.WaveformDisplay(), nullptr) << "the instance loads the graphical cueing module";
  EXPECT_TRUE(panel.WaveformOptionsMenu()->menuAction()->isVisible()) << "with a waveform display";
  // Finds an entry by the enum ordinal kept in its data and not by position or text, so the order
  // of the menu does not matter. Gives null when no entry carries the ordinal.
  const auto entry = [](QMenu* iMenu, int iOrdinal) -> QAction* {
    for (QAction* action : iMenu->actions())
      if (action->data().toInt() == iOrdinal) return action;
    return nullptr;
  };
  // The ticks follow the values as they are now.
  Remote("PLAYER 1-1 GUIOPTION SwapArtistTitle ON");
  panel.UpdateOptionMenus();
  EXPECT_TRUE(entry(panel.PlayerOptionsMenu(), gui::poSwapArtistTitle)->isChecked());
  EXPECT_TRUE(entry(panel.PlayerOptionsMenu(), gui::poVolumeSlider)->isChecked());
  EXPECT_FALSE(entry(panel.PlayerControlOptionsMenu(), poLoopAudio)->isChecked());
  EXPECT_TRUE(entry(panel.ItemTypesMenu(), pitMusic)->isChecked());

  // Clicks change the running objects and write nothing.
  const fs::path gui = Root.Path("config/gui.ini");
  // A file that does not exist counts as empty text, so the comparison at the end also notices a
  // gui.ini that the clicks create with content.
  const std::string guiBytes = fs::exists(gui) ? test::ReadFile(gui) : std::string();
  QSignalSpy appearance(&panel, &gui::TBasePlayerForm::OnAppearanceChanged);
  // trigger() does what a click on the entry does. The effects below are read from the player and
  // the panel and not from the ticks, which could change without anything behind them.
  entry(panel.PlayerControlOptionsMenu(), poLoopAudio)->trigger();
  EXPECT_TRUE(Player(0)->GetOptions().Contains(poLoopAudio));
  entry(panel.PlayerOptionsMenu(), gui::poVolumeSlider)->trigger();
  EXPECT_TRUE(panel.VolumeSlider()->isHidden());
  EXPECT_GE(appearance.count(), 1);
  entry(panel.ProgressBarOptionsMenu(), gui::pboEnabled)->trigger();
  EXPECT_TRUE(panel.ProgressBar()->isHidden());
  entry(panel.PeakmeterOptionsMenu(), gui::pmoVisible)->trigger();
  EXPECT_FALSE(panel.PeakmeterOptions().Contains(gui::pmoVisible));
  entry(panel.ItemTypesMenu(), pitMusic)->trigger();
  // Just the clicked type may leave the set, so a second type is checked to be still there.
  EXPECT_FALSE(Control->GetPlayer(0)->GetAutoLoadItemTypes().Contains(pitMusic));
  EXPECT_TRUE(Control->GetPlayer(0)->GetAutoLoadItemTypes().Contains(pitJingle));
  EXPECT_TRUE(Panels[1]->Options().Contains(gui::poVolumeSlider)) << "the other panel is untouched";
  EXPECT_EQ(fs::exists(gui) ? test::ReadFile(gui) : std::string(), guiBytes);
}

}  // namespace
}  // namespace tarvok
