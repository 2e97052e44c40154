// The database window's pre-listen bar on the silent output registered under "TarvokDB", with a
// tone made by sox and lame: the focused row plays, the bar follows and seeks, the end is reached,
// Stop lets the output go; the double-click modes; drops of other list views; a missing file. Also
// the "Help" entries and the playout window's way of opening a database window.
#include <QLabel>
#include <QSlider>
#include <QThreadPool>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "database_gui_fixture.h"
#include "engine/source_control.h"
#include "gui/base/list_view.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_item_tree_view.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_text_playlist_view.h"
#include "gui/items/edit_item_form.h"
#include "playlist/container_item.h"
#include "playlist/templates.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// A list view of another window in short: it offers copies of its list.
class TListSource : public QWidget, public TSemiInterfacedObject, public gui::IPersistentListDragSource {
 public:
  explicit TListSource(QWidget* iParent = nullptr) : QWidget(iParent) {}
  // Only the interface ID of a playlist is offered, so a target that asks for another kind of list
  // gets a refusal.
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  // The target receives a clone, and List itself stays with the source. This lets one source serve
  // several drops with the same two entries.
  TRef<IPersistentList> GetDragData(const TGUID&) override {
    return TRef<IPersistentList>(Supports<IPlaylist>(List->CloneList()).Get());
  }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return 0; }
  TRef<IPlaylist> List;
};

class DBMainPFL : public test::DatabaseGuiTest {
 protected:
  // The expected times are worked out from this length: after three seconds the bar has to show 17
  // seconds left.
  static constexpr int kToneSeconds = 20;

  // The order matters. The device lists exist before the configuration that is built on them, and
  // the pre-listen device is in the playback list before UpdateDevices() runs. Only then is the
  // output node declared and assigned to the device by its ID "NA:PFL".
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    TRef<IInstanceData> data = Host.Data();
    TRef<IPlaybackDeviceList> playback(MakeRef<TPlaybackDeviceList>(data).Get());
    TRef<IRecordDeviceList> record(MakeRef<TRecordDeviceList>(data).Get());
    Host.Instance->SetPlaybackDevices(playback);
    Host.Instance->SetRecordDevices(record);
    Host.Instance->SetDeviceConfig(TRef<IAudioDeviceConfig>(
        MakeRef<TAudioDeviceConfig>(data, playback, record, std::vector<std::string>{}, Host.Instance->GetConfig().Get())
            .Get()));
    Host.Instance->GetClients()->Add(static_cast<IBassManager*>(fManager.Get()));
    // The mixer takes its time from fNowNs and not from a real clock. Time therefore stands still
    // until Advance() moves it, and the positions a test expects don't depend on the speed of the
    // machine.
    fSilent = MakeRef<TBassNoAudioMixer>(data, 500, [this] { return std::chrono::nanoseconds(fNowNs.load()); });
    fPFL = MakeRef<TBassMixerPlaybackDevice>(data, TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(fSilent.Get()),
                                                                         .ChannelOffset = 0,
                                                                         .ChannelCount = 2,
                                                                         .RegionCount = 1,
                                                                         .DeviceClass = "NA",
                                                                         .ID = "NA:PFL",
                                                                         .DisplayName = "NA:PFL",
                                                                         .Summary = "",
                                                                         .SourceBufferMs = 0});
    playback->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fPFL.Get())));
    TRef<IAudioDeviceConfig> config = Host.Instance->GetDeviceConfig();
    config->UpdateDevices();
    // As the database module declares it.
    config->AddNode(TAudioDeviceType::adtPlayback, gui::kDBPFLOutput, "DefaultPFL", "PFL\\Database Window",
                    IPlaybackDevice::IID, true);
    config->SetSingleAssignment(TAudioDeviceType::adtPlayback, gui::kDBPFLOutput, "NA:PFL");
  }
  // The window goes first because it may still hold a source control that plays on fPFL. Tasks
  // left in the thread pool are then waited for, and the events they queued are delivered, while
  // the devices still exist. After that come the device list, the two devices and the manager, in
  // reverse order of SetUp, and the base fixture last.
  void TearDown() override {
    Form.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    Host.Instance->GetPlaybackDevices()->Clear();
    fPFL = nullptr;
    fSilent = nullptr;
    Host.Instance->GetClients()->Remove(static_cast<IBassManager*>(fManager.Get()));
    DatabaseGuiTest::TearDown();
  }

  // The tone as "<music>/Tone.mp3", registered in the library; its "_id".
  std::string AddTone() {
    // The WAV file is only a step on the way and lies outside the music folder. Just the MP3 made
    // from it lands where the library looks for its files.
    const std::string wav = Host.Path("tone.wav"), mp3 = Music + "Tone.mp3";
    test::TProgramResult sox = test::RunProgram(
        {"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", std::to_string(kToneSeconds), "sine", "440"});
    EXPECT_TRUE(sox.started) << "sox is missing";
    test::TProgramResult lame = test::RunProgram({"lame", "--silent", "-b", "128", wav, mp3});
    EXPECT_TRUE(lame.started) << "lame is missing";
    EXPECT_EQ(lame.exitCode, 0) << lame.err;
    return AddItem("Tone");
  }
  void Open() {
    Form.reset(gui::MakeForm<gui::TDBMainForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), false));
    Form->resize(1000, 650);
    Form->show();
    ASSERT_TRUE(WaitUntil([this] {
      return !Form->Browser()->Expanding() && !Form->PlaylistBusy() && Form->SubPlaylistCount() > 0;
    }));
  }
  // Shows the "Unsorted" folder's rows and selects the first.
  void ShowRows(int iCount) {
    // The browser has to finish expanding before "Unsorted" can be found, and selecting that node
    // starts the load of the list. The wait asks for exactly iCount rows, so the caller has to
    // know how many items it added.
    Form->Browser()->expand(Form->Browser()->FolderRootNode());
    ASSERT_TRUE(WaitUntil([this] { return !Form->Browser()->Expanding(); }));
    Form->Browser()->setCurrentIndex(Form->Browser()->FindChild(Form->Browser()->FolderRootNode(), "Unsorted"));
    ASSERT_TRUE(WaitUntil([&] { return !Form->ItemList()->Loading() && Form->ItemList()->RowCount() == iCount; }));
    Form->ItemList()->SelectRows({0});
    // Selecting a row and making it the current one are two things. The pre-listen plays the
    // focused row, so the current index is set as well.
    Form->ItemList()->setCurrentIndex(Form->ItemList()->RowIndex(0));
  }
  // True means that the attempt has ended, not that it succeeded: an error dialog ends the first
  // wait just as a source control does. Callers therefore look at Dialogs afterwards, and they
  // need it empty beforehand.
  bool Started() {
    return WaitUntil([this] { return Form->PFLSourceControl() != nullptr || !Dialogs.empty(); }) &&
           WaitUntil([this] { return !Form->PFLLoading(); });
  }
  // Time moves in steps of 100 ms with one mixer pass each, so 3000 ms are 30 passes. A value
  // between two steps is rounded up: 250 ms would run three passes, or 300 ms. The events are
  // processed once at the end.
  void Advance(int iMs) {
    for (int done = 0; done < iMs; done += 100) {
      fNowNs += int64_t(100) * 1000000;
      fSilent->Pass();
    }
    QCoreApplication::processEvents();
  }
  std::string Time() const { return Form->pnlPFLTime->text().toStdString(); }
  // This is the state before the first start, after Stop and after a failed start. Stop is checked
  // but disabled: it shows that nothing plays and can't be pressed.
  void ExpectResting() {
    EXPECT_EQ(Form->PFLSourceControl(), nullptr);
    EXPECT_FALSE(Form->tbPFLPosition->isEnabled());
    EXPECT_EQ(Form->tbPFLPosition->value(), 0);
    EXPECT_FALSE(Form->btnPFLEndMon->isEnabled());
    EXPECT_FALSE(Form->btnPFLStop->isEnabled());
    EXPECT_TRUE(Form->btnPFLStop->isChecked());
    EXPECT_EQ(Time(), "---");
    EXPECT_TRUE(Form->pnlLibraryPFL->toolTip().isEmpty());
  }

  std::unique_ptr<gui::TDBMainForm> Form;
  TRef<test::TTestBassManager> fManager = MakeRef<test::TTestBassManager>();
  // Declared before fSilent, so it is destroyed after the mixer, whose clock function reads it. It
  // is atomic so that a read from another thread is well defined.
  std::atomic<int64_t> fNowNs{0};
  TRef<TBassNoAudioMixer> fSilent;
  TRef<TBassMixerPlaybackDevice> fPFL;
};

TEST_F(DBMainPFL, TheFocusedRowPlaysTheBarFollowsAndSeeksTheEndComesAndStopLetsGo) {
  AddTone();
  Open();
  ShowRows(1);
  ExpectResting();
  // The state takes its focus from the real keyboard focus, which arrives only through the event
  // loop. Without this wait UpdateActions() could still see another focus and leave the start
  // button disabled.
  Form->activateWindow();
  Form->ItemList()->setFocus();
  ASSERT_TRUE(WaitUntil([this] { return Form->CurrentState().Focus == gui::TDBMainFocus::ItemList; }));
  Form->UpdateActions();
  ASSERT_TRUE(Form->btnPFLStart->isEnabled());
  Form->btnPFLStart->click();
  ASSERT_TRUE(Started());
  ASSERT_TRUE(Dialogs.empty()) << Dialogs.front().Text;
  TRef<ISourceControl> control = Form->PFLSourceControl();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetItem()->GetTitle(), "Tone");
  EXPECT_TRUE(Form->btnPFLStart->isChecked());
  EXPECT_TRUE(Form->btnPFLStop->isEnabled());
  EXPECT_EQ(Form->pnlLibraryPFL->toolTip().toStdString(), FormatArtistTitle(control->GetItem()));
  EXPECT_EQ(fPFL->GetUseCount(), 1) << "it plays on the database window's output";

  // Advancing the clock moves only the sound. The bar is refreshed by PFLTick(), called by hand
  // here so that the test needn't wait for a timer.
  Advance(3000);
  Form->PFLTick();
  const double duration = control->GetDuration();
  ASSERT_GT(duration, kToneSeconds - 1);
  // The slider runs from 0 to 1000 over the whole item, rounded up. Three seconds of a tone of
  // about 20 seconds give about 3 / 20 * 1000 = 150, which is why the next line can ask for more
  // than 100.
  EXPECT_EQ(Form->tbPFLPosition->value(), int(std::ceil(control->GetPosition() / duration * 1000)));
  EXPECT_GT(Form->tbPFLPosition->value(), 100);
  EXPECT_EQ(Time(), "0:00:03 / 0:00:17") << "position and remaining time";
  EXPECT_TRUE(Form->tbPFLPosition->isEnabled() && Form->btnPFLEndMon->isEnabled());
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "db_main_prelisten.png"));

  // Moved by hand: the position follows, and it plays on.
  Form->tbPFLPosition->setValue(500);
  // Seeking lands on whole seconds: the middle of a tone of about 20 seconds is 10, with the
  // fraction cut off.
  EXPECT_EQ(control->GetPosition(), std::trunc(duration * 500 / 1000));
  EXPECT_EQ(control->GetState(), scsPlaying);

  Form->btnPFLEndMon->click();
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(Host.Data());
  // The end monitor jumps to the configured length before the item's effective playback end, not
  // before the end of the file. The tolerance allows for the rounding of a position in the sound
  // data.
  EXPECT_NEAR(control->GetPosition(), control->GetItem()->GetEffectivePlaybackEnd() - tarvok->GetEndMonDuration(), 0.05);

  Form->btnPFLStop->click();
  ExpectResting();
  EXPECT_NE(control->GetState(), scsPlaying);
  // The test's own reference would keep the source alive on the device. It is dropped, and pending
  // events are processed, before the use count can be expected to fall to zero.
  control = nullptr;
  QCoreApplication::processEvents();
  EXPECT_EQ(fPFL->GetUseCount(), 0) << "the source control is released";
}

TEST_F(DBMainPFL, ADoubleClickOnARowEditsOrPreListensAsTheModeSays) {
  AddTone();
  Open();
  ShowRows(1);
  // Edit mode is the default.
  ASSERT_TRUE(Form->btnClickModeEdit->isChecked());
  Form->ItemListDoubleClick();
  ASSERT_EQ(Form->ItemEditors().size(), 1u);
  EXPECT_EQ(Form->PFLSourceControl(), nullptr);

  Form->btnClickModePFL->click();
  Form->ItemListDoubleClick();
  ASSERT_TRUE(Started());
  ASSERT_NE(Form->PFLSourceControl(), nullptr);
  EXPECT_EQ(Form->PFLSourceControl()->GetItem()->GetTitle(), "Tone");
  EXPECT_EQ(Form->ItemEditors().size(), 1u);

  // On the playlist view the same mode pre-listens the selected entry.
  TRef<IPlaylistItem> entry = Host.FileItem(Music + "Tone.mp3");
  // The entry plays the same file as the library row, so a title of its own is what tells the two
  // pre-listens apart.
  entry->SetTitle("Entry");
  Form->PlaylistContent(0)->Add(TRef<IInterface>(entry.Get()));
  QAbstractItemModel* model = Form->PlaylistView()->model();
  ASSERT_TRUE(WaitUntil([model] { return model->rowCount() == 1; }));
  // The view needs both a current index and a selected row, as a real double-click would leave
  // them. The wait before this ensures that the added entry has reached the model.
  Form->PlaylistView()->setCurrentIndex(model->index(0, 0));
  Form->PlaylistView()->selectionModel()->select(model->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Form->PlaylistDoubleClick();
  ASSERT_TRUE(WaitUntil([this] { return Form->PFLSourceControl() && !Form->PFLLoading(); }));
  EXPECT_EQ(Form->PFLSourceControl()->GetItem()->GetTitle(), "Entry");

  // Hiding the window ends the pre-listen.
  Form->hide();
  EXPECT_EQ(Form->PFLSourceControl(), nullptr);
}

TEST_F(DBMainPFL, DropsOfOtherListsPlayOneContainerAndNeverTheWindowsOwn) {
  AddTone();
  Open();
  auto file = [this](const std::string& iTitle) {
    TRef<IPlaylistItem> item = Host.FileItem(Music + "Tone.mp3");
    item->SetTitle(iTitle);
    return item;
  };
  TListSource other;
  other.List = Host.PlaylistOf({file("One"), file("Two")});
  struct TCase {
    bool Hooks;
    std::string Artist;
  };
  // With the hook flag the container's artist reads "Hook Container". Without it the artist isn't
  // compared, only that the two entries arrive as one container.
  for (const TCase& c : {TCase{true, "Hook Container"}, TCase{false, ""}}) {
    SCOPED_TRACE(c.Hooks);
    // Started() also ends on a dialog, so one left from the round before would end its first wait
    // at once.
    Dialogs.clear();
    ASSERT_TRUE(Form->DropOnPFL(&other, c.Hooks));
    ASSERT_TRUE(Started());
    ASSERT_TRUE(Dialogs.empty()) << Dialogs.front().Text;
    ASSERT_NE(Form->PFLSourceControl(), nullptr);
    TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(Form->PFLSourceControl()->GetItem());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetPlaylist()->GetCount(), 2);
    if (c.Hooks) {
      EXPECT_EQ(Form->PFLSourceControl()->GetItem()->GetArtist(), c.Artist);
    }
  }
  // The window's own list views offer nothing to its bar.
  auto* own = new TListSource(Form->pnlLibraryPFL);
  own->List = other.List;
  EXPECT_FALSE(Form->CanDropOnPFL(own));
  EXPECT_FALSE(Form->DropOnPFL(own, false));
}

TEST_F(DBMainPFL, AMissingFileSaysErrorPlayingItemAndTheBarRests) {
  AddItem("Missing");
  Open();
  ShowRows(1);
  Form->btnClickModePFL->click();
  Form->ItemListDoubleClick();
  // The start ends in a dialog here, as the item has no file. The bar has to return to its resting
  // state without a press on Stop.
  ASSERT_TRUE(Started());
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs.front().Text.rfind("Error playing item: ", 0), 0u) << Dialogs.front().Text;
  ExpectResting();
}

TEST_F(DBMainPFL, HelpEntriesAndStartErrorsShowTheWindowsTheGuiProvides) {
  // Empty hooks mean that no system log or about window is provided, and the menu then hides both
  // entries instead of showing them disabled.
  gui::DBMainHelpWindows() = {};
  Open();
  EXPECT_FALSE(Form->acSystemLog->isVisible());
  EXPECT_FALSE(Form->acAbout->isVisible());
  std::vector<std::string> shown;
  gui::DBMainHelpWindows().ShowSystemLog = [&](QWidget* iOwner, const TRef<IInstanceData>&) {
    shown.push_back(dynamic_cast<gui::TDBMainForm*>(iOwner) ? "log" : "log elsewhere");
  };
  gui::DBMainHelpWindows().ShowAbout = [&](QWidget* iOwner, const TRef<IInstanceData>&) {
    shown.push_back(dynamic_cast<gui::TDBMainForm*>(iOwner) ? "about" : "about elsewhere");
  };
  // An error logged before the start: its count, then the log.
  Host.Instance->GetLogger()->SystemLog(lcError, "Something failed");
  gui::SetModalDialogHook([](QDialog*) { return 0; });
  Dialogs.clear();
  Form.reset();
  Form.reset(gui::MakeForm<gui::TDBMainForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), false));
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs.front().Text, "1 error(s) occured during initialization.");
  EXPECT_EQ(shown, (std::vector<std::string>{"log"}));
  EXPECT_TRUE(Form->acSystemLog->isVisible());
  EXPECT_TRUE(Form->acAbout->isVisible());
  Form->acSystemLog->trigger();
  Form->acAbout->trigger();
  EXPECT_EQ(shown, (std::vector<std::string>{"log", "log", "about"}));
  gui::SetModalDialogHook(nullptr);
  ASSERT_TRUE(WaitUntil([this] { return !Form->PlaylistBusy(); }));
  Form.reset();
  // The hooks are shared by the whole program and refer to the local list, so they are emptied
  // before the test returns.
  gui::DBMainHelpWindows() = {};
}

TEST_F(DBMainPFL, ThePlayoutWindowOpensATopLevelDatabaseWindow) {
  gui::RegisterDBMainGuiClasses(*Host.Instance->GetFactory());
  ASSERT_TRUE(gui::PlayoutWindowHooks().CreateDatabaseWindow);
  QWidget owner;
  // The owner is passed in, yet the result has no parent, so the unique_ptr is its sole owner and
  // there is no second deletion. The hook was set by the registration above and is cleared right
  // after its use.
  std::unique_ptr<QWidget> window(gui::PlayoutWindowHooks().CreateDatabaseWindow(&owner, Connection()));
  gui::PlayoutWindowHooks().CreateDatabaseWindow = nullptr;
  auto* form = dynamic_cast<gui::TDBMainForm*>(window.get());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->parentWidget(), nullptr) << "a window of its own";
  EXPECT_TRUE(form->isWindow());
  EXPECT_FALSE(form->windowIcon().isNull());
  EXPECT_FALSE(form->acStationMenu->isVisible());
  // The first load is allowed to finish, so the window isn't destroyed in the middle of it.
  ASSERT_TRUE(WaitUntil([form] { return !form->PlaylistBusy() && form->SubPlaylistCount() > 0; }));
}

}  // namespace
}  // namespace tarvok
