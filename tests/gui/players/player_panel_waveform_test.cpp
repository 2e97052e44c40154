// The player panel's waveform: present only with the graphical cueing module, showing the player's
// item at the position of the source that is heard, counted in the panel's height, hidden by its
// option, and passing presses to the panel only when it neither edits nor navigates.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <QTimer>
#include <filesystem>
#include <memory>

#include "classes/configuration.h"
#include "gui/base/gui_fixture.h"
#include "gui/waveform/cueing_module_stub.h"
#include "gui/waveform/waveform_display.h"
#include "playlist/file_playlist_item.h"
#include "player_panel_fixtures.h"
#include "playlist/file_item_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::TTestPlayerForm;

// Each test gets its own root folder, instance, player and item from the constructor; the form
// comes later from MakePanel, so a test loads the module and writes its settings first. Load then
// changes the player behind the finished form, and UpdateDisplay carries the change over.
class PlayerPanelWaveform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  PlayerPanelWaveform() : Instance(MakeInstance(Root)), Classes(*Instance->GetFactory()) {
    Player = MakeRef<test::TPanelTestPlayer>(Data());
    Item = MakeRef<TFilePlaylistItem>(Data());
    Item->SetFilename("/srv/music/morning_song.mp3");
    Item->SetTitle("Morning Song");
    Item->SetDuration(200);
    // The cue in at 8 and the outro at 150 enclose the positions 12, 30 and 64 that the tests play
    // at; the volume point at 100 lies between them too.
    Item->SetCuePosition(ptCueIn, 8);
    Item->SetCuePosition(ptOutro, 150);
    Item->GetVolumeEnvelope()->AddPoint(100, -6, "");
  }
  ~PlayerPanelWaveform() override {
    // The form goes first because it was built on the instance and the player; finalizing the
    // instance under a living form would leave it working with services already shut down.
    Panel.reset();
    Instance->Finalize();
  }
  static TRef<test::TFileTestInstance> MakeInstance(const test::TempDir& iRoot) {
    fs::create_directories(iRoot.Path() / "config");
    return test::TFileTestInstance::Create(iRoot.Path().string());
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
  void LoadModule() { Instance->AddModule(TRef<IModule>(MakeRef<test::TStubCueingModule>(Data()).Get())); }
  TTestPlayerForm& MakePanel() {
    Panel.reset(gui::MakeForm<TTestPlayerForm>(nullptr, TRef<IPlayerControl>(Player.Get()), Data()));
    Panel->resize(520, Panel->OptimalHeight());
    Panel->show();
    // With the display timer stopped the panel refreshes when a test calls UpdateDisplay, so no
    // tick can slip in between a change to the player and the check that follows.
    Panel->DisplayTimer()->stop();
    return *Panel;
  }
  // The player holds the item; a source at iPosition plays it on air or for PFL.
  void Load(TPlayerState iState, TTimeValue iPosition, bool iPFL = false) {
    Player->State = iState;
    Player->Item = TRef<IPlaylistItem>(Item.Get());
    TRef<test::TPanelSource> source = MakeRef<test::TPanelSource>(Data(), TRef<IPlaylistItem>(Item.Get()));
    source->Position = iPosition;
    // The flag picks which of the two controls gets the new source, and the other keeps what it
    // had. After a plain Load and one with iPFL both sources exist, at different positions.
    Player->PFL = iPFL;
    (iPFL ? Player->PFLControl : Player->OnAir) = MakeRef<test::TPanelSourceControl>(Data(), source);
  }

  // The order of declaration matters: Instance is made inside Root and Classes from the instance's
  // factory, so both must follow what they use. Destruction runs the other way round.
  test::TempDir Root;
  TRef<test::TFileTestInstance> Instance;
  test::TCoreItemClasses Classes;
  TRef<test::TPanelTestPlayer> Player;
  TRef<TFilePlaylistItem> Item;
  std::unique_ptr<TTestPlayerForm> Panel;
};

TEST_F(PlayerPanelWaveform, WithoutTheModuleThePanelStaysHidden) {
  TTestPlayerForm& panel = MakePanel();
  EXPECT_EQ(panel.WaveformDisplay(), nullptr);
  EXPECT_TRUE(panel.WaveformPanel()->isHidden());
  // Asking for the waveform by option is not enough: without the module there is no display to
  // show, so the panel has to stay hidden.
  panel.SetWaveformOptions({gui::woVisible, gui::woReadOnly});
  EXPECT_TRUE(panel.WaveformPanel()->isHidden());
}

TEST_F(PlayerPanelWaveform, ShowsThePlayersItemAtTheHeardPosition) {
  LoadModule();
  TTestPlayerForm& panel = MakePanel();
  gui::TWaveformDisplay* display = panel.WaveformDisplay();
  ASSERT_NE(display, nullptr);
  EXPECT_FALSE(panel.WaveformPanel()->isHidden());
  EXPECT_EQ(display->Options(), panel.WaveformOptions());
  EXPECT_EQ(display->parentWidget(), panel.WaveformPanel());

  Load(psLoaded, 12);
  panel.UpdateDisplay();
  EXPECT_EQ(display->Item().Get(), static_cast<IPlaylistItem*>(Item.Get()));
  ASSERT_TRUE(display->OnGetPosition);
  EXPECT_EQ(display->OnGetPosition(*display), 12);
  // No UpdateDisplay is needed here, since the display asks for the position through its callback
  // at the moment of the call. Only the item is handed over by the update.
  Load(psLoaded, 30, true);
  EXPECT_EQ(display->OnGetPosition(*display), 30) << "the PFL source while PFL is on";
  // OnAir still holds the source of the first Load, at 12. Once PFL is off it is the one heard
  // again, and being not cueable it yields -1 instead of 12.
  Player->OnAir->Source->Cueable = false;
  Player->PFL = false;
  EXPECT_EQ(display->OnGetPosition(*display), -1) << "a source that cannot be cued";

  Player->State = psLoading;
  panel.UpdateDisplay();
  EXPECT_FALSE(display->Item()) << "nothing while loading";

  // The height counts the waveform; hiding it raises one appearance change.
  Player->State = psLoaded;
  panel.UpdateDisplay();
  const int withWaveform = panel.OptimalHeight();
  QSignalSpy changes(&panel, &gui::TBasePlayerForm::OnAppearanceChanged);
  gui::TWaveformOptions hidden = panel.WaveformOptions();
  hidden.Exclude(gui::woVisible);
  panel.SetWaveformOptions(hidden);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(panel.WaveformPanel()->isHidden());
  EXPECT_EQ(withWaveform - panel.OptimalHeight(), 40 + 1 + 1) << "height, margin and border";
  EXPECT_FALSE(display->Item()) << "a hidden waveform holds no item";
  panel.SetWaveformOptions(hidden);
  EXPECT_EQ(changes.count(), 1) << "no change, no signal";
}

TEST_F(PlayerPanelWaveform, PressesReachThePanelOnlyWhenTheWaveformIsInert) {
  // The click command must be in the file before the panel is made, and the files are released so
  // that the panel reads this text.
  test::WriteFile(Root.Path() / "config" / "gui.ini", "[Player0_0]\nClickCommand=Start\n");
  Instance->GetConfig()->ReleaseAllFiles();
  LoadModule();
  TTestPlayerForm& panel = MakePanel();
  Load(psLoaded, 0);
  panel.UpdateDisplay();
  gui::TWaveformDisplay* display = panel.WaveformDisplay();
  ASSERT_NE(display, nullptr);
  // Read-only without navigation leaves the waveform inert, so the click gives one command;
  // navigation alone, or with editing, keeps the click and gives none.
  struct TCase {
    gui::TWaveformOptions options;
    size_t commands;
  } cases[] = {
      {{gui::woVisible, gui::woReadOnly}, 1},
      {{gui::woVisible, gui::woReadOnly, gui::woMouseNavigation}, 0},
      {{gui::woVisible, gui::woMouseNavigation}, 0},
  };
  for (const TCase& c : cases) {
    Player->Commands.clear();
    panel.SetWaveformOptions(c.options);
    QTest::mouseClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_EQ(Player->Commands.size(), c.commands);
  }
}

TEST_F(PlayerPanelWaveform, Screenshot) {
  LoadModule();
  TTestPlayerForm& panel = MakePanel();
  Load(psPlaying, 64);
  panel.UpdateDisplay();
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "player_panel_waveform.png";
  fs::create_directories(shot.parent_path());
  ASSERT_TRUE(panel.grab().save(QString::fromStdString(shot.string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
