// The playout window's toolbar, menus, actions and commands, in process on the standard window with
// every dialog answered by the test: the menus for one and three playlists, what is enabled when,
// the "EXECUTE" commands, inserting at the cursor, the browser's insert request, the desktop's New,
// Open and Save, the Database menu and the item editor's Previous and Next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/remote_controller.h"
#include "engine/ordinary_player_control.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/cueing/mix_editor_form.h"
#include "gui/items/edit_item_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playback_tree_view.h"
#include "gui/playout/auto_main_form.h"
#include "gui/playout/main_form_actions.h"
#include "gui/playout/password_check.h"
#include "instance/crash_reporter.h"
#include "instance/logger.h"
#include "platform/password_hash.h"
#include "platform/system_utils.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playback_control.h"
#include "playlist/playlist_item.h"
#include "support/memory_database.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Separators are left out but the menu's order is kept, so a test that compares the result with
// ElementsAreArray also pins the order of the entries.
std::vector<std::string> MenuTexts(QMenu* iMenu) {
  std::vector<std::string> texts;
  for (QAction* action : iMenu->actions())
    if (!action->isSeparator()) texts.push_back(action->text().toStdString());
  return texts;
}

std::vector<std::string> Titles(IPlaylist& iList) {
  std::vector<std::string> titles;
  for (int i = 0; i < iList.GetCount(); ++i) titles.push_back(iList.GetItem(i)->GetTitle());
  return titles;
}

// The fixture answers the dialogs itself: Messages, Dialogs and Modals record what was asked,
// while Answer, Files, Input and Accept hold the replies. A test changes Root or writes
// configuration first, then calls Make, which builds World on Root and Form on World; Fill and
// Focus need the Form that Make created.
class MainFormActions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  MainFormActions() {
    test::EnsureGuiApplication();
    // Without an Answer the box is closed with its own default button, so a test that doesn't care
    // about a message need not set anything.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Messages.push_back(iRequest.Text);
      return Answer ? Answer(iRequest) : iRequest.DefaultButton;
    });
    // Files is a queue with one entry for each dialog, and each entry is the whole list of files
    // picked in it: {{one, two}} answers one dialog with two files, not two dialogs. Once the
    // queue is empty the answer goes back without files, as it was constructed.
    gui::SetFileDialogProvider([this](const gui::TFileDialogRequest& iRequest) {
      Dialogs.push_back(iRequest.Title);
      gui::TFileDialogAnswer answer;
      if (!Files.empty()) {
        answer.Accepted = true;
        answer.Files = Files.front();
        Files.erase(Files.begin());
      }
      return answer;
    });
    // An Input that was never set comes back as nullopt, which is a different answer from the
    // empty string that one test gives on purpose.
    gui::SetInputQueryHook([this](const std::string&, const std::string& iPrompt) {
      Dialogs.push_back(iPrompt);
      return Input;
    });
    // The dialog is not run. Its class name is recorded with its namespaces, as in
    // "tarvok::gui::TEditEventListForm", and Accept alone decides the result.
    gui::SetModalDialogHook([this](QDialog* iDialog) {
      Modals.push_back(iDialog->metaObject()->className());
      return Accept ? QDialog::Accepted : QDialog::Rejected;
    });
  }
  // The window goes first, while the hooks can still answer whatever it may ask on its way out.
  // After that they must be cleared, because the lambdas hold this fixture's pointer and would
  // outlive it into the next test.
  ~MainFormActions() override {
    Reset();
    gui::SetMessageDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
    gui::SetInputQueryHook(nullptr);
    gui::SetModalDialogHook(nullptr);
    gui::SetPasswordPromptHook(nullptr);
    gui::PlayoutWindowHooks() = {};
  }
  // The form was created on World's instance and World on Root, so they are taken down in the
  // reverse order. Root stays in place; a test that wants another number of playlists replaces it
  // after this call, never while World still stands on it.
  void Reset() {
    delete Form;
    Form = nullptr;
    World.reset();
  }
  // Whatever the window should read at its start has to be in Root before this call. With iShow
  // false the window is built but not shown, which is enough to look at its menus and skips the
  // wait for the start.
  void Make(bool iShow = true) {
    World.emplace(*Root);
    Form = gui::TAutoMainForm::Create(World->Get());
    // Started latches: steps that are reported after "started" do not set it back to false.
    Form->SetStepTrace([this](const std::string& iStep) { Started = Started || iStep == "started"; });
    if (!iShow) return;
    Form->show();
    ASSERT_TRUE(test::ProcessEventsUntil([this] { return Started; }));
    // Whatever the start logged is not what the tests look at.
    Messages.clear();
  }
  gui::TMainFormActions& A() { return Form->Actions(); }
  IPlaybackControl& Playlist(int iIndex) { return *Form->Engine()->GetPlaybackControl(iIndex); }
  gui::TPlaybackTreeView* View(int iIndex) { return Form->PlaybackForms()[size_t(iIndex)]->TreeView(); }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(World->Instance.Get()); }
  // An item that needs no audio file. Its duration of 60 is in seconds, as the timing arithmetic
  // in the underrun test shows.
  TRef<IPlaylistItem> Silence(const std::string& iTitle) {
    TRef<IPlaylistItem> item(Data()->GetFactory()->GetModelCreators()->CreateSilencePlaylistItem(Data()).Get());
    item->SetTitle(iTitle);
    item->SetDuration(60);
    return item;
  }
  // The view takes up new items through the event loop, so this waits for the rows; Focus indexes
  // them straight away and would run past the end without it. The wait compares with iTitles
  // alone, which fits a list that was empty before, and accepts more rows because a view can also
  // hold rows that are no items.
  void Fill(int iPlaylist, const std::vector<std::string>& iTitles) {
    for (const auto& title : iTitles) Playlist(iPlaylist).Add(TRef<IInterface>(Silence(title).Get()));
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return int(View(iPlaylist)->RootNode()->Children.size()) >= int(iTitles.size()); }));
  }
  // Gives playlist view iIndex the focus, its row iRow (-1: none) current.
  void Focus(int iIndex, int iRow = -1) {
    gui::TPlaybackTreeView* view = View(iIndex);
    // A widget gets the keyboard focus only in the active window, so the window is activated
    // before setFocus. iRow counts the rows of the view, which differ from playlist indices as
    // soon as an underrun row stands above.
    QApplication::setActiveWindow(Form);
    view->setFocus();
    if (iRow >= 0) view->SetFocusedNode(view->RootNode()->Children[size_t(iRow)].get());
    else view->setCurrentIndex(QModelIndex());
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Form->FocusedPlaylistView() == view; }));
  }
  // The line edit is a child of the right panel and is freed with it. The wait ends when the form
  // itself reports no focused playlist view, since that is what the actions go by.
  void FocusElsewhere() {
    auto* other = new QLineEdit(Form->RightPanel());
    other->show();
    other->setFocus();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Form->FocusedPlaylistView() == nullptr; }));
  }

  // Optional so that a test can replace it with emplace; the first argument is the number of
  // playlists. World is declared after it and so is destroyed before it.
  std::optional<test::TPlayoutRoot> Root{std::in_place, 1, 1};
  std::optional<test::TPlayoutInstance> World;
  gui::TAutoMainForm* Form = nullptr;
  bool Started = false;
  std::vector<std::string> Messages, Dialogs, Modals;
  // Returns the index of the button to press. In the question about saving a changed desktop 0 is
  // Yes, 1 is No and 2 is Cancel.
  std::function<int(const gui::TMessageDialogRequest&)> Answer;
  std::vector<std::vector<std::string>> Files;
  std::optional<std::string> Input;
  bool Accept = true;
};

// ---- menus ------------------------------------------------------------------------------------------

TEST_F(MainFormActions, MenusNumberThePlaylistsOnlyWhenThereAreSeveral) {
  struct Case {
    int playlists;
    std::vector<std::string> open, save, events;
  };
  // With three playlists the open entries count up from 1 to 3 while the save entries count down
  // from 3 to 1; the comparison is ordered, so both directions are pinned. An empty events list
  // stands for a button without a menu.
  const Case cases[] = {
      {1, {"Open desktop", "Open playlist...", "Run script"},
       {"Save desktop", "Save desktop as...", "Save desktop as default template", "Save playlist..."}, {}},
      {3, {"Open desktop", "Open playlist 1...", "Open playlist 2...", "Open playlist 3...", "Run script"},
       {"Save desktop", "Save desktop as...", "Save desktop as default template", "Save playlist 3...",
        "Save playlist 2...", "Save playlist 1..."},
       {"Playlist 1", "Playlist 2", "Playlist 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playlists);
    Reset();
    Root.emplace(c.playlists, 1);
    Make(false);
    EXPECT_THAT(MenuTexts(A().mnuOpen), ElementsAreArray(c.open));
    EXPECT_THAT(MenuTexts(A().mnuSave), ElementsAreArray(c.save));
    if (c.events.empty())
      EXPECT_EQ(A().tbEvents->menu(), nullptr) << "one playlist: the button opens the editor itself";
    else
      EXPECT_THAT(MenuTexts(A().tbEvents->menu()), ElementsAreArray(c.events));
  }

  // The Insert menu: the four inserts, then the addable classes by their descriptions.
  std::vector<std::string> insert = {"File(s)...", "File on HTTP/FTP server...", "Playlist...", "Files as Container..."};
  // World is still the one from the last case, with three playlists. The expected entries come
  // from the factory itself, so a newly registered addable class needs no change here.
  for (const auto& type : World->Instance->GetFactory()->GetClasses(IAddablePlaylistItem::IID))
    insert.push_back(type->GetClassDescription());
  // Guards the comparison below: had the factory returned no addable class, the menus could agree
  // without any class entry being tested.
  EXPECT_GT(insert.size(), 4u);
  EXPECT_THAT(MenuTexts(A().mnuInsert), ElementsAreArray(insert));
  EXPECT_EQ(A().acAbout->text().toStdString(), "About J&&T BRENLO...") << "the ampersand shows as itself";
}

TEST_F(MainFormActions, TheEventsButtonOfOnePlaylistOpensTheEditorAndSeveralDropDownOnePerPlaylist) {
  Make();
  A().tbEvents->click();
  EXPECT_THAT(Modals, ElementsAre("tarvok::gui::TEditEventListForm"));
  Reset();
  Root.emplace(3, 1);
  // The first half left its entry in Modals; without clearing it the exact match at the end would
  // see two.
  Modals.clear();
  Make();
  A().tbEvents->menu()->actions()[2]->trigger();
  EXPECT_THAT(Modals, ElementsAre("tarvok::gui::TEditEventListForm"));
}

TEST_F(MainFormActions, TheOpenMenuShowsInAScreenshotOfTheWindow) {
  test::TFixedFont font;
  Root.emplace(3, 1);
  Make();
  Form->resize(1000, 700);
  // The condition never becomes true, so this simply runs events for the whole time given, letting
  // the resized window settle before it is grabbed. The result is ignored for that reason.
  test::ProcessEventsUntil([] { return false; }, 200);
  // popup returns at once, whereas exec would block here until the menu closed and leave nothing
  // to take a picture of.
  A().mnuOpen->popup(A().tbOpen->mapToGlobal(QPoint(0, A().tbOpen->height())));
  test::ProcessEventsUntil([] { return false; }, 200);
  // The offscreen platform draws each window apart: the menu is painted onto the window's picture.
  QPixmap shot = Form->grab();
  {
    // The painter lives in its own block so that it has finished with the pixmap before the
    // picture is saved.
    QPainter painter(&shot);
    painter.drawPixmap(Form->mapFromGlobal(A().mnuOpen->pos()), A().mnuOpen->grab());
  }
  A().mnuOpen->hide();
  const fs::path file = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "playout_window_toolbar.png";
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
  EXPECT_TRUE(A().tbOpen->isVisible());
  EXPECT_FALSE(A().tbDatabase->isVisible()) << "no database offered";
}

// A suite of its own: the action runs under its own lock and takes the engine's, the reverse of the
// order a new desktop takes them in, which the lock-order check would pin on the next test.
class MainFormMenuActions : public MainFormActions {};

TEST_F(MainFormMenuActions, TheToolbarFollowsItsConfigurationAndAFailingMenuActionShowsItsError) {
  // Both files are written before Make because the window reads them as it is set up. Separator 0
  // is switched off and separator 1 is not mentioned, so the checks show that an unnamed part
  // stays visible.
  Root->Write("skin", "[Toolbar]\r\nShowNew=off\r\nShowSeparator0=off\r\nCaptions=off\r\n");
  // The playlist named in the action is never created, so running it has to fail; the title, not
  // the class or the file, is what the menu shows.
  test::WriteFile(Root->Path("config/MenuActions.qza"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActionList><Action Class=\"LoadPlaylist\">"
                  "<Title>Morning show</Title><Filename>" + Root->Path("missing.qzp").string() +
                      "</Filename></Action></ActionList>\n");
  Make();
  EXPECT_FALSE(A().tbNew->isVisible());
  EXPECT_FALSE(A().tbSeparator[0]->isVisible());
  EXPECT_TRUE(A().tbOpen->isVisible());
  EXPECT_TRUE(A().tbSeparator[1]->isVisible());
  EXPECT_EQ(A().tbOpen->toolButtonStyle(), Qt::ToolButtonIconOnly);

  ASSERT_THAT(MenuTexts(A().mnuActions), ElementsAre("Morning show"));
  EXPECT_TRUE(A().tbActions->isVisible());
  A().mnuActions->actions()[0]->trigger();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_THAT(Messages[0], ::testing::StartsWith("Error executing action: "));
}

// ---- enabling ---------------------------------------------------------------------------------------

TEST_F(MainFormActions, EditingNeedsAFocusedPlaylistViewAndTheLockNeedsAPasswordAndAnOpenPanel) {
  Root->Write("passwords", "[Passwords]\r\nConfig=" + HashPassword("desk", 1000) + "\r\n");
  Make();
  // Gathers the states of the fixed actions and of each class entry in one vector, so that a
  // single comparison with all true or all false covers them and no entry can lag behind
  // unnoticed.
  auto editing = [&] {
    std::vector<bool> states = {A().acDeleteItem->isEnabled(), A().acProperties->isEnabled(),
                                A().tbInsert->isEnabled(), A().acInsertFiles->isEnabled()};
    for (QAction* entry : A().InsertClassEntries) states.push_back(entry->isEnabled());
    return states;
  };
  const size_t count = 4 + A().InsertClassEntries.size();
  Focus(0);
  EXPECT_EQ(editing(), std::vector<bool>(count, true));
  FocusElsewhere();
  EXPECT_EQ(editing(), std::vector<bool>(count, false));

  // Locked at the start; a wrong password keeps the panel closed, the right one opens it.
  EXPECT_TRUE(Form->ControlPanelLocked());
  EXPECT_FALSE(A().acLockControlPanel->isVisible());
  // The first prompt gets a wrong password and any later one nullopt, so a window that asks again
  // is not kept asking by an endless run of wrong answers.
  gui::SetPasswordPromptHook([n = 0](const std::string&) mutable -> std::optional<std::string> {
    return ++n == 1 ? std::optional<std::string>("wrong") : std::nullopt;
  });
  A().acControlPanel->trigger();
  EXPECT_TRUE(Modals.empty());
  gui::SetPasswordPromptHook([](const std::string&) { return std::optional<std::string>("desk"); });
  A().acControlPanel->trigger();
  EXPECT_THAT(Modals, ElementsAre("tarvok::gui::TControlPanelForm"));
  // The menu is never opened here, so its aboutToShow signal is emitted by hand before the
  // visibility of the lock entry is read.
  A().mnuAbout->aboutToShow();
  EXPECT_TRUE(A().acLockControlPanel->isVisible());
  A().acLockControlPanel->trigger();
  EXPECT_TRUE(Form->ControlPanelLocked());
  EXPECT_FALSE(A().acLockControlPanel->isVisible());

  EXPECT_FALSE(A().acMixEditor->isVisible()) << "no mix editor module";
  EXPECT_FALSE(A().acVoiceTracking->isVisible()) << "no voice-track recorder";
}

TEST_F(MainFormActions, TheMixEditorShowsWithItsModuleAndTogglesItsWindow) {
  QWidget* editor = nullptr;
  std::vector<int> given;
  // Set before Make so that the window finds an editor when it sets up its actions; with no such
  // hook the action stays hidden, as the test before this one checks.
  gui::PlayoutWindowHooks().CreateMixEditor = [&](QWidget* iOwner) {
    editor = new QWidget(iOwner, Qt::Window);
    return editor;
  };
  // A null list is recorded as -1 to tell it from an empty one, which would give 0. The final
  // check expects the single value 1: opening hands over the one selected item, and closing hands
  // over nothing.
  gui::PlayoutWindowHooks().SetMixEditorItems = [&](QWidget*, const TRef<IPlaylist>& iItems, bool) {
    given.push_back(iItems ? iItems->GetCount() : -1);
  };
  Make();
  Fill(0, {"A", "B"});
  EXPECT_TRUE(A().acMixEditor->isVisible());
  Focus(0, 1);
  A().acMixEditor->trigger();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_TRUE(A().acMixEditor->isChecked());
  A().acMixEditor->trigger();
  EXPECT_FALSE(editor->isVisible());
  EXPECT_FALSE(A().acMixEditor->isChecked());
  EXPECT_THAT(given, ElementsAre(1)) << "the focused view's selection";
}

TEST_F(MainFormActions, TheMixEditorOpensWithTheSelection) {
  Make();
  // The real editor's hooks are filled from the instance, which exists only once Make has built
  // World, so this cannot move above it.
  gui::FillMixEditorHooks(Data().Get());
  Fill(0, {"A", "B", "C"});
  Focus(0, 1);
  A().acMixEditor->trigger();
  auto* editor = dynamic_cast<gui::TMixEditorForm*>(A().MixEditor.data());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  ASSERT_TRUE(editor->Playlist());
  EXPECT_THAT(Titles(*editor->Playlist()), ElementsAre("B"));
  // Compared by pointer: equal titles would not show whether the editor was given the playlist's
  // own item or a copy of it.
  EXPECT_EQ(editor->Playlist()->GetItem(0).Get(), Playlist(0).GetItem(1).Get()) << "the live item";
}

// ---- commands ---------------------------------------------------------------------------------------

TEST_F(MainFormActions, CommandsShowMessagesNotifyOnceWriteBugReportsAndRecordVoiceTracks) {
  // Each entry is "before|after" with "-" for a missing item, so "A|B" means that the recorder was
  // called between A and B.
  std::vector<std::string> recorded;
  gui::PlayoutWindowHooks().RecordVoiceTrack = [&](const TRef<ITarvokInstance>&, const TRef<IPlaylist>&,
                                                   const TRef<IPlaylistItem>& iBefore, const TRef<IPlaylistItem>& iAfter,
                                                   TRef<IPlaylistItem>&) {
    recorded.push_back((iBefore ? iBefore->GetTitle() : "-") + "|" + (iAfter ? iAfter->GetTitle() : "-"));
    return false;
  };
  Make();

  // Through the notification, as every sender reaches the window.
  World->Instance->GetRemoteController()->ExecuteCommand("SHOWMESSAGE hello");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !Messages.empty(); }));
  EXPECT_THAT(Messages, ElementsAre("hello"));

  Messages.clear();
  EXPECT_FALSE(Form->ExecuteCommand("SHOWMESSAGE")) << "no text, no box";
  EXPECT_TRUE(Form->ExecuteCommand("LAME_MISSING_NOTIFY"));
  EXPECT_TRUE(Form->ExecuteCommand("LAME_MISSING_NOTIFY"));
  ASSERT_EQ(Messages.size(), 1u) << "once per run";
  EXPECT_THAT(Messages[0], HasSubstr("\"lame\""));

  Messages.clear();
  test::TempDir reports;
  // The crash reporter's settings belong to the process, not to the window, so they are saved here
  // and put back after the command. The check in between is an EXPECT, which lets the restoring
  // line run even if it fails.
  const TCrashReporterSettings before = GetCrashReporterSettings();
  TCrashReporterSettings settings = before;
  settings.BugReportFile = (reports.Path() / "bugreport.txt").string();
  settings.FreezeTimeoutMs = 0;
  ConfigureCrashReporter(settings);
  EXPECT_TRUE(Form->ExecuteCommand("BUGREPORT"));
  ConfigureCrashReporter(before);
  EXPECT_THAT(Messages, ElementsAre("Bug report saved as " + settings.BugReportFile));
  EXPECT_GT(fs::file_size(settings.BugReportFile), 0u);

  // The recorder runs for the focused view: the selected item and the one after it.
  Fill(0, {"A", "B", "C"});
  FocusElsewhere();
  // The command answers true although the recorder is not called, so its result does not tell
  // whether a recording was started; recorded does.
  EXPECT_TRUE(Form->ExecuteCommand("VT OPEN"));
  EXPECT_TRUE(recorded.empty()) << "no focused playlist view";
  Focus(0, 0);
  View(0)->SelectNodes(View(0)->RootNode()->Children[0].get(), View(0)->RootNode()->Children[0].get(), false);
  EXPECT_TRUE(Form->ExecuteCommand("VT OPEN"));
  EXPECT_THAT(recorded, ElementsAre("A|B"));
}

// Which items the recorder gets: the first selected one as A, the second selected one as B, else the
// item after A; without a selection none, for the player's playlist.
TEST_F(MainFormActions, VoiceTrackingTakesItsItemsFromTheSelection) {
  std::vector<std::string> recorded;
  // Kept as a plain pointer for comparing identity with the playlist; it is reset for each case so
  // that a value from the case before cannot pass the check.
  const IPlaylist* list = nullptr;
  gui::PlayoutWindowHooks().RecordVoiceTrack = [&](const TRef<ITarvokInstance>&, const TRef<IPlaylist>& iList,
                                                   const TRef<IPlaylistItem>& iBefore, const TRef<IPlaylistItem>& iAfter,
                                                   TRef<IPlaylistItem>&) {
    recorded.push_back((iBefore ? iBefore->GetTitle() : "-") + "|" + (iAfter ? iAfter->GetTitle() : "-"));
    list = iList.Get();
    return false;
  };
  Make();
  Fill(0, {"A", "B", "C"});
  struct TCase {
    std::vector<int> Selected;
    std::string Expected;
  };
  // {0} gives A and the B that follows it. {0, 2} gives A and C, so the second selected item wins
  // over the neighbour B. {2} gives C and "-", as nothing follows the last item.
  const std::vector<TCase> cases = {
      {{0}, "A|B"},
      {{0, 2}, "A|C"},
      {{2}, "C|-"},
      {{}, "-|-"},
  };
  for (const TCase& c : cases) {
    recorded.clear();
    list = nullptr;
    Focus(0, c.Selected.empty() ? -1 : c.Selected[0]);
    // Making a row current can select it as well, so the selection is cleared and then built
    // explicitly; the case without a selection depends on this.
    View(0)->clearSelection();
    for (size_t i = 0; i < c.Selected.size(); ++i) {
      gui::TListTreeNode* node = View(0)->RootNode()->Children[size_t(c.Selected[i])].get();
      // Start and end are the same node, so one row is selected at a time. The flag is false for
      // the first row and true for the others, which are added to the selection instead of
      // replacing it.
      View(0)->SelectNodes(node, node, i > 0);
    }
    EXPECT_TRUE(Form->ExecuteCommand("VT OPEN"));
    EXPECT_THAT(recorded, ElementsAre(c.Expected)) << c.Expected;
    EXPECT_EQ(list, static_cast<IPlaylist*>(&Playlist(0))) << c.Expected;
  }
  // The hook refers to recorded and list by reference, so it is removed before these locals go out
  // of scope.
  gui::PlayoutWindowHooks().RecordVoiceTrack = nullptr;
}

TEST_F(MainFormActions, AScriptThatFailsShowsItsErrorWhenItComes) {
  Make();
  Form->RunScriptAsync(Root->Path("missing.qzs").string());
  // RunScriptAsync returns before the outcome is known, so the error is waited for instead of
  // being checked right after the call.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !Messages.empty(); }));
  EXPECT_THAT(Messages[0], ::testing::StartsWith("Error running script: "));
}

// ---- at the cursor ----------------------------------------------------------------------------------

TEST_F(MainFormActions, InsertsGoAboveTheCurrentRowOfTheFocusedView) {
  Make();
  const fs::path tone1 = Root->Path("one.wav"), tone2 = Root->Path("two.wav"), list = Root->Path("list.qzp");
  test::MakeToneFile(tone1, 440, 1);
  test::MakeToneFile(tone2, 660, 1);
  // The playlist file holds two before one, the reverse of the order used for the plain file
  // insert, so the result "two", "one" can only come from the playlist's own order.
  test::WriteTonePlaylist(World->Get(), {tone2, tone1}, 0, list);
  Fill(0, {"A", "B"});
  IPlaylist& playlist = Playlist(0);
  // Starts each case from A, B with B current. Inserts land between the two, so deleting index 1
  // until two items are left removes exactly them: A, one, two, B becomes A, two, B and then A, B.
  // Files, Input and Accept are not touched; each case sets the ones it relies on.
  auto reset = [&] {
    while (playlist.GetCount() > 2) playlist.Delete(1);
    Focus(0, 1);
    Dialogs.clear();
    Modals.clear();
  };

  reset();
  Files = {{tone1.string(), tone2.string()}};
  A().acInsertFiles->trigger();
  EXPECT_THAT(Titles(playlist), ElementsAre("A", "one", "two", "B"));
  EXPECT_THAT(Dialogs, ElementsAre("Insert Files"));

  reset();
  Files = {{list.string()}};
  A().acInsertPlaylist->trigger();
  EXPECT_THAT(Titles(playlist), ElementsAre("A", "two", "one", "B"));
  EXPECT_TRUE(playlist.GetMetadata(1)) << "with metadata";

  reset();
  Input = "http://radio.example/live.mp3";
  A().acInsertRemoteFile->trigger();
  EXPECT_THAT(Dialogs, ElementsAre("URL"));
  // The URL alone does not finish the insert: the new item goes through the item editor first,
  // which Accept, still true here, answers with OK.
  EXPECT_THAT(Modals, ElementsAre("tarvok::gui::TEditPlaylistItemForm"));
  ASSERT_EQ(playlist.GetCount(), 3);
  TRef<IFilePlaylistItem> url = Supports<IFilePlaylistItem>(playlist.GetItem(1));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->GetFilename(), "http://radio.example/live.mp3");

  reset();
  Input = "";
  A().acInsertRemoteFile->trigger();
  EXPECT_EQ(playlist.GetCount(), 2) << "an empty URL inserts nothing";
  EXPECT_TRUE(Modals.empty());

  reset();
  Files = {{tone1.string(), tone2.string()}};
  Form->InsertContainerAtCursor();
  ASSERT_EQ(playlist.GetCount(), 3);
  EXPECT_EQ(playlist.GetItem(1)->GetTitle(), "Container");
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(playlist.GetItem(1));
  ASSERT_TRUE(container);
  EXPECT_THAT(Titles(*container->GetPlaylist()), ElementsAre("one", "two"));

  // A new item of an addable class goes in on OK only.
  for (bool ok : {false, true}) {
    reset();
    // False comes first and true last, so the loop also leaves Accept as the fixture had it.
    Accept = ok;
    Input = "http://radio.example/stream";
    A().InsertClassEntries.front()->trigger();
    EXPECT_THAT(Modals, ElementsAre("tarvok::gui::TEditPlaylistItemForm"));
    EXPECT_EQ(playlist.GetCount(), ok ? 3 : 2);
  }

  // Without a focused view nothing is asked and nothing inserted.
  reset();
  FocusElsewhere();
  // A file is ready to be handed out, so an insert that did go ahead would show in both Dialogs
  // and the count.
  Files = {{tone1.string()}};
  Form->InsertFilesAtCursor();
  EXPECT_TRUE(Dialogs.empty());
  EXPECT_EQ(playlist.GetCount(), 2);
}

TEST_F(MainFormActions, TheBrowserInsertPutsTheSelectionInExactlyOnceWhereTheModeSays) {
  Root.emplace(2, 1);
  Make();
  Fill(0, {"A", "B", "C"});
  // The engine loads the list's first entry into the player on its own thread, again whenever a
  // case changes the top: while it loads, the next index lies below the entry, and once it is loaded
  // (marked next) on it. Each case starts from that settled state.
  IPlaylist& playlist = Playlist(0);
  // The view, the playlist and the player are all checked because each catches up in its own time:
  // both must be back at three entries, and the player must hold the first item and be marked as
  // next.
  const auto settled = [&] {
    TRef<IPlaylistPlayerControl> player = Playlist(0).GetPlayer(0);
    return View(0)->RootNode()->Children.size() == 3u && playlist.GetCount() == 3 && player->GetIsNext() &&
           player->GetItem().Get() == playlist.GetItem(0).Get();
  };
  ASSERT_TRUE(test::ProcessEventsUntil(settled));
  // Read from the engine instead of written as a number; each case checks that it still holds
  // before relying on it.
  const int next = Playlist(0).GetNextIndex();
  constexpr int kEnd = 3;
  struct Case {
    int mode;
    Qt::KeyboardModifiers keys;
    int currentRow;  // -1: none
    int at;          // where the selection lands
    bool container;  // as one container made of copies
  };
  // In mode 0 the plain insert goes above the current row: row 1 gives A, x, y, B, C, and no
  // current row gives the end. Shift selects the next index and outweighs Ctrl, while Ctrl alone
  // makes a container, giving A, [x y], B, C. Modes 1 and 2 choose the next index and the current
  // row, and a mode outside these, such as 7, goes to the end.
  const Case cases[] = {
      {0, Qt::NoModifier, 1, 1, false},
      {0, Qt::NoModifier, -1, kEnd, false},
      {0, Qt::ShiftModifier, 2, next, false},
      {0, Qt::ShiftModifier | Qt::ControlModifier, 2, next, false},
      {0, Qt::ControlModifier, 1, 1, true},
      {0, Qt::ControlModifier, -1, kEnd, true},
      {1, Qt::NoModifier, 2, next, false},
      {2, Qt::NoModifier, 2, 2, false},
      {7, Qt::NoModifier, 1, kEnd, false},
  };
  ASSERT_NE(next, 2) << "the next index must differ from the current row to tell them apart";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " keys " << int(c.keys) << " row " << c.currentRow);
    ASSERT_TRUE(test::ProcessEventsUntil(settled));
    ASSERT_EQ(Playlist(0).GetNextIndex(), next);
    Focus(0, c.currentRow);
    // The focus moves on to the second view while the first keeps its current row, so an insert
    // that followed the focus would land in the wrong playlist and fail the check on playlist 1
    // below.
    Focus(1);
    TRef<IPlaylist> selection = Data()->GetFactory()->GetModelCreators()->CreatePlaylist(Data());
    selection->Add(TRef<IInterface>(Silence("x").Get()));
    selection->Add(TRef<IInterface>(Silence("y").Get()));
    Form->BrowserInsert(selection, c.mode, c.keys);

    std::vector<std::string> expected = {"A", "B", "C"}, titles;
    if (c.container)
      expected.insert(expected.begin() + c.at, "[x y]");
    else
      expected.insert(expected.begin() + c.at, {"x", "y"});
    for (int i = 0; i < playlist.GetCount(); ++i) {
      // A container is written as "[x y]", so one list of strings shows position, nesting and
      // inner order together. An inner count other than two becomes "[?]" and cannot match.
      TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(playlist.GetItem(i));
      std::string title = playlist.GetItem(i)->GetTitle();
      if (container) {
        const std::vector<std::string> inner = Titles(*container->GetPlaylist());
        title = "[" + (inner.size() == 2 ? inner[0] + " " + inner[1] : "?") + "]";
      }
      // These titles also steer the clean-up below: "x" and "y" sort after 'C' and "[x y]" is
      // longer than one character, so both kinds are deleted. It runs from the last index to the
      // first, which keeps titles and playlist indices in step.
      titles.push_back(title);
    }
    EXPECT_THAT(titles, ElementsAreArray(expected));
    EXPECT_EQ(Playlist(1).GetCount(), 0) << "playlist 1 is the target whichever view has the focus";
    // Back to A, B, C.
    for (int i = playlist.GetCount() - 1; i >= 0; --i)
      if (titles[size_t(i)].size() != 1 || titles[size_t(i)][0] > 'C') playlist.Delete(i);
  }
}

// ---- desktop ----------------------------------------------------------------------------------------

TEST_F(MainFormActions, NewAndOpenAskAboutTheChangedDesktopAndABadFileKeepsTheCurrentOne) {
  Make();
  Fill(0, {"A"});
  // The engine hears of the change on its own message thread.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Form->Engine()->GetModified(); }));
  Answer = [](const gui::TMessageDialogRequest&) { return 2; };  // Cancel
  A().acNew->trigger();
  EXPECT_EQ(Playlist(0).GetCount(), 1) << "cancelled";
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Desktop has been modified. Save it?");

  Messages.clear();
  Answer = [](const gui::TMessageDialogRequest& iRequest) {
    // Only the save question has three buttons. It gets No, and an error box gets its default
    // button, so the same Answer serves both.
    return iRequest.Buttons.size() == 3 ? 1 : iRequest.DefaultButton;  // No
  };
  test::WriteFile(Root->Path("bad.qzd"), "this is no desktop");
  Files = {{Root->Path("bad.qzd").string()}};
  A().acOpenDesktop->trigger();
  EXPECT_THAT(Dialogs, ElementsAre("Open Desktop"));
  // The question about the changed desktop and then the error about the file. No to the first
  // discards nothing by itself, which is why A must still be there after the failed load.
  ASSERT_EQ(Messages.size(), 2u) << ::testing::PrintToString(Messages);
  EXPECT_EQ(Playlist(0).GetCount(), 1) << "the desktop in hand stays";

  A().acNew->trigger();
  EXPECT_EQ(Playlist(0).GetCount(), 0);
}

TEST_F(MainFormActions, TheDefaultTemplateIsWrittenAfterOneQuestionOrTwoWhenItExists) {
  Make();
  Fill(0, {"A"});
  const fs::path target = fs::path(World->Instance->GetRootFolder()) / "standard.qzt";
  // The first pass finds no template and asks once. It leaves the file behind, so the second pass
  // is asked about replacing it too.
  for (int questions : {1, 2}) {
    Messages.clear();
    Answer = [](const gui::TMessageDialogRequest&) { return 0; };  // Yes
    EXPECT_TRUE(Form->SaveDesktopAsDefault());
    EXPECT_EQ(int(Messages.size()), questions) << ::testing::PrintToString(Messages);
    ASSERT_TRUE(fs::exists(target));
  }
  // Messages still holds the second pass, where index 1 is the added question; it has to name the
  // file that would be replaced.
  EXPECT_THAT(Messages[1], HasSubstr(target.string()));
  // xmllint has to parse the whole file before it can print the name of the root element, so exit
  // code 0 shows that the template is well-formed XML.
  const test::TProgramResult lint = test::RunProgram({"xmllint", "--xpath", "name(/*)", target.string()}, {.env = {}});
  ASSERT_TRUE(lint.started) << "xmllint is missing (scripts/install-deps installs it)";
  EXPECT_EQ(lint.exitCode, 0) << lint.out;
  EXPECT_FALSE(lint.out.empty());

  // No: nothing written.
  fs::remove(target);
  Answer = [](const gui::TMessageDialogRequest&) { return 1; };
  EXPECT_FALSE(Form->SaveDesktopAsDefault());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(MainFormActions, AFailedSaveIsShownAndLoggedAndAnswersFalse) {
  Make();
  Fill(0, {"A"});
  // The engine learns of the change through its own queue, which a loaded machine may serve after the
  // view's.
  ASSERT_TRUE(test::ProcessEventsUntil([this] { return Form->Engine()->GetModified(); }));
  // The parent folder does not exist, so the file cannot be created and the save has to fail.
  Files = {{(Root->Path("no such folder") / "x.qzd").string()}};
  EXPECT_FALSE(Form->SaveDesktopAs());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_THAT(Messages[0], HasSubstr("Error saving desktop"));
  TRef<ILogEntryList> entries = World->Instance->GetLogger()->GetEntries();
  bool logged = false;
  // The start writes to the same log, so the entries are searched instead of looking at a fixed
  // position.
  for (int i = 0; i < entries->GetCount(); ++i)
    logged = logged || entries->GetItem(i)->GetMessage().find("Error saving desktop") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_TRUE(Form->Engine()->GetModified()) << "still unsaved";
}

// ---- databases --------------------------------------------------------------------------------------

TEST_F(MainFormActions, TheDatabaseMenuOffersEnabledDatabasesWithTheButtonOption) {
  std::vector<std::string> opened;
  gui::PlayoutWindowHooks().CreateDatabaseWindow = [&](QWidget* iOwner, const TRef<IDBConnection>& iConnection) {
    opened.push_back(iConnection->GetUniqueID());
    EXPECT_NE(iOwner, nullptr);
    return new QWidget(nullptr, Qt::Window);
  };
  Make();
  TRef<IDatabaseList> list = World->Instance->GetDatabases();
  // The options and the enabled flag are set before Add, so they are in place when the list
  // announces the new database; the connected state follows afterwards.
  auto add = [&](const std::string& iID, TDBOptions iOptions, bool iEnabled, bool iConnected) {
    auto db = MakeRef<test::TMemoryDBConnection>(Data(), iID);
    db->SetOptions(iOptions);
    db->SetEnabled(iEnabled);
    list->Add(TRef<IInterface>(static_cast<IDBConnection*>(db.Get())));
    db->SetActive(iConnected);
    return db;
  };
  auto offered = [&] { return A().ActiveDatabases.size(); };
  // Each of these two lacks one condition: the first is enabled and connected but has no button
  // option, the second has the option but is disabled.
  add("no button", {}, true, true);
  add("disabled", {dboDatabaseButtonInPlayoutWindow}, false, true);
  // Called directly because there is nothing to wait for: the number offered is zero both before
  // and after the update.
  Form->UpdateDatabaseMenu();
  EXPECT_EQ(offered(), 0u);
  EXPECT_FALSE(A().acDatabase->isVisible());

  // Not connected, yet offered: the connection is looked at when the action is triggered, and then
  // a message appears instead of a window.
  add("first", {dboDatabaseButtonInPlayoutWindow}, true, false);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return offered() == 1u; })) << "the list's notification rebuilds the menu";
  EXPECT_TRUE(A().acDatabase->isVisible());
  EXPECT_EQ(A().tbDatabase->menu(), nullptr) << "one database: a plain button";
  A().acDatabase->trigger();
  EXPECT_THAT(Messages, ElementsAre("The database is not connected."));

  add("second", {dboDatabaseButtonInPlayoutWindow}, true, true);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return offered() == 2u; }));
  EXPECT_EQ(A().tbDatabase->menu(), A().mnuDatabases);
  ASSERT_EQ(A().mnuDatabases->actions().size(), 2);
  // Triggered twice on purpose; opened must hold one entry, as the second click finds the window
  // that is already there.
  A().mnuDatabases->actions()[1]->trigger();
  A().mnuDatabases->actions()[1]->trigger();
  EXPECT_THAT(opened, ElementsAre("second")) << "the open window is brought to the front";
  // The database windows have no parent: the playout window frees them as it goes.
  ASSERT_EQ(A().DBMainForms.size(), 1u);
  // A QPointer turns null when its object is deleted, so it can still be asked after Reset, when
  // the form and its list of windows are gone.
  QPointer<QWidget> window = A().DBMainForms.front().Window;
  ASSERT_FALSE(window.isNull());
  Reset();
  EXPECT_TRUE(window.isNull());
}

// ---- item editor ------------------------------------------------------------------------------------

TEST_F(MainFormActions, TheItemEditorsNextAndPreviousWrapAmongItemRowsPastTheUnderrunRow) {
  Make();
  Fill(0, {"A", "B", "C"});
  // A gap before C makes an underrun row above it.
  IPlaylist& playlist = Playlist(0);
  TRef<IPlaylistItem> b = playlist.GetItem(1), c = playlist.GetItem(2);
  b->SetTiming(timHard);
  b->SetFixTime(0.5);
  c->SetTiming(timHard);
  // Fixed times are fractions of a day and durations are seconds, hence the division by 86400. B
  // starts at 0.5, noon; if it plays for its 60 seconds it ends at 12:01:00, and C is set to
  // 12:03:00, leaving 120 seconds with nothing to play.
  c->SetFixTime(0.5 + (b->GetEffectivePlaybackDuration() + 120) / 86400.0);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View(0)->RootNode()->Children.size() == 4u; }));

  // C has index 2 in the playlist but row 3 in the view, because the underrun row lies between it
  // and B.
  Form->OpenItemEditor(c, playlist.GetMetadata(2), View(0));
  ASSERT_EQ(gui::OpenItemEditors().size(), 1u);
  gui::TEditPlaylistItemForm* editor = gui::OpenItemEditors().front();
  // Starting on C, the first step forward wraps to A, and the step from B to C passes the underrun
  // row. Backward starts on the A reached last, wraps to C and passes the same row on the way to
  // B.
  const std::vector<std::string> forward = {"A", "B", "C", "A"}, backward = {"C", "B", "A"};
  for (const auto& title : forward) {
    editor->NextClick();
    EXPECT_EQ(editor->Item()->GetTitle(), title);
  }
  for (const auto& title : backward) {
    editor->PreviousClick();
    EXPECT_EQ(editor->Item()->GetTitle(), title);
  }
  EXPECT_EQ(View(0)->GetFocusedItem().Get(), editor->Item().Get()) << "the row follows the editor";
  delete editor;
}

TEST_F(MainFormActions, WithTheSinglePropertiesOptionASecondEditRequestIsIgnored) {
  Make();
  // The option is added to those already set, so the instance's other options stay as they were.
  World->Instance->SetOptions(World->Instance->GetOptions() | Bit(goSinglePropertiesDialog));
  Fill(0, {"A", "B"});
  // The notification carries the item, its metadata and the view.
  World->Instance->GetMessageDispatcher()->PostMessage(Form->MessageHandle(), NewMessage(
      "EDIT_PLAYLISTITEM", 0,
      {Variant(TRef<IInterface>(Playlist(0).GetItem(0).Get())), Variant(TRef<IInterface>(Playlist(0).GetMetadata(0).Get())),
       Variant(int64_t(reinterpret_cast<intptr_t>(View(0))))}));
  ASSERT_TRUE(test::ProcessEventsUntil([] { return gui::OpenItemEditors().size() == 1u; }));
  Focus(0, 1);
  A().acProperties->trigger();
  // An editor that must not appear cannot be waited for, so events run for a while to give a
  // second one the chance to open before the count is checked.
  test::ProcessEventsUntil([] { return false; }, 100);
  ASSERT_EQ(gui::OpenItemEditors().size(), 1u);
  EXPECT_EQ(gui::OpenItemEditors().front()->Item()->GetTitle(), "A");
  delete gui::OpenItemEditors().front();
}

}  // namespace
}  // namespace tarvok
