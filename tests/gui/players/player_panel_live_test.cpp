// A player panel over a real player of the engine on the silent output: a press on Start puts it on
// air with a falling remaining time, Stop takes it off, and a command of the remote controller
// reaches the player while the panel follows; and screenshots of panels playing, in PFL and in Error.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "classes/remote_controller.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_engine.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/progress_bar_fixtures.h"
#include "gui/base/skinned_button.h"
#include "player_panel_fixtures.h"
#include "playlist/playback_control.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::TTestPlayerForm;

fs::path ScreenshotFolder() {
  // An existing folder is not an error for create_directories, so repeated runs reuse it and a
  // shot of the same name is overwritten.
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  return folder;
}

void SaveScreenshot(QWidget& iPanel, const std::string& iName) {
  const QImage shot = iPanel.grab().toImage();
  // EXPECT rather than ASSERT: a shot that can't be saved fails the test but lets the remaining
  // checks run.
  EXPECT_TRUE(shot.save(QString::fromStdString((ScreenshotFolder() / iName).string()), "PNG")) << iName;
}

// Seconds of a time text such as "-00:02" or "-0:02".
int TextSeconds(const QString& iText) {
  // Works on a copy, since remove() edits in place. The sign is dropped, then each part shifts the
  // total by 60: "-1:05" gives 1, then 1 * 60 + 5 = 65. A part that isn't a whole number counts as
  // 0, because toInt() returns 0 on failure.
  QString text = iText;
  text.remove('-');
  const QStringList parts = text.split(':');
  int seconds = 0;
  for (const QString& part : parts) seconds = seconds * 60 + part.toInt();
  return seconds;
}

class PlayerPanelLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The application must exist before Qt can create pixmaps or widgets, so this comes ahead of
    // the images.
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  // The panel goes first because it refers to a player of the engine, then the engine is finalized
  // while World and Root still exist. Engine may be null here if the test ended before creating
  // it.
  ~PlayerPanelLive() override {
    Panel.reset();
    if (Engine) Engine->Finalize();
    Engine = nullptr;
  }
  // Valid only after World has been emplaced; dereferencing it earlier is undefined.
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(World->Instance.Get()); }
  bool Until(const std::function<bool()>& iDone) { return test::ProcessEventsUntil(iDone, 15000); }
  // Reads the label, not the player, so waiting on it proves that the panel followed the change.
  std::string StateWord() const { return Panel->StateLabel()->text().toStdString(); }

  test::TFixedFont Font;
  test::TPlayoutRoot Root{1, 1};
  // Optional so that a test can write its configuration under Root before the instance is built.
  std::optional<test::TPlayoutInstance> World;
  TRef<TPlaybackEngine> Engine;
  std::unique_ptr<TTestPlayerForm> Panel;
};

TEST_F(PlayerPanelLive, StartStopAndTheRemoteCommandOnARealPlayer) {
  const fs::path tone = Root.Path("tone.wav");
  test::MakeToneFile(tone, 440, 3);
  // Must be written before World is emplaced below. The section carries the name that
  // TTestPlayerForm sets as fConfigSection.
  Root.Write("gui", "[Player0_0]\r\nTruncateTime=off\r\n");
  World.emplace(Root);
  Engine = TPlaybackEngine::Create(Data());
  Engine->Initialize();
  TRef<IPlaybackControl> control = Engine->GetPlaybackControl(0);
  TRef<IPlayerControl> player(control->GetPlayer(0).Get());
  // The playback control is also the playlist, reached through its other interface. The test never
  // opens the item itself; it waits until the player reports psLoaded, so that Start can be
  // checked right after the panel is shown.
  Supports<IPlaylist>(control)->InsertFile(0, tone.string(), TFileImportTasks{});
  ASSERT_TRUE(Until([&] { return player->GetState() == psLoaded; })) << "the player loads the tone";

  Panel.reset(gui::MakeForm<TTestPlayerForm>(nullptr, player, Data()));
  Panel->resize(520, Panel->OptimalHeight());
  Panel->show();
  EXPECT_TRUE(Panel->Button(gui::btnStart)->isEnabled());

  QTest::mousePress(Panel->Button(gui::btnStart), Qt::LeftButton);
  QTest::mouseRelease(Panel->Button(gui::btnStart), Qt::LeftButton);
  ASSERT_TRUE(Until([&] { return StateWord() == "ON AIR"; })) << StateWord();
  EXPECT_EQ(Panel->ActiveButtons(), gui::TPlayerButtons{gui::btnStart});

  // The remaining time read at two ticks of the timer falls.
  Panel->TimerTick();
  // Kept as a copy to compare with later text. The minus sign is checked next because
  // TextSeconds() ignores it, and without it a smaller number wouldn't mean less time remaining.
  const QString first = Panel->TimeLabel()->text();
  ASSERT_TRUE(first.startsWith('-')) << first.toStdString();
  ASSERT_TRUE(Until([&] { return Panel->TimeLabel()->text() != first; })) << "the time moves";
  // The wait above only shows that the text changed; this gives the direction. For example
  // "-00:02" followed by "-00:01" compares 1 < 2.
  EXPECT_LT(TextSeconds(Panel->TimeLabel()->text()), TextSeconds(first))
      << first.toStdString() << " then " << Panel->TimeLabel()->text().toStdString();
  SaveScreenshot(*Panel, "player_panel_playing.png");

  QTest::mousePress(Panel->Button(gui::btnStop), Qt::LeftButton);
  QTest::mouseRelease(Panel->Button(gui::btnStop), Qt::LeftButton);
  ASSERT_TRUE(Until([&] { return StateWord() != "ON AIR"; })) << "Stop takes it off air";
  EXPECT_NE(player->GetState(), psPlaying);

  // The stopped item left the player (closed on Stop); the next copy loads.
  TRef<IPlaylist> list = Supports<IPlaylist>(control);
  list->InsertFile(list->GetCount(), tone.string(), TFileImportTasks{});
  ASSERT_TRUE(Until([&] { return player->GetState() == psLoaded; }));
  // Rules out a leftover "ON AIR" on the label, which would let the last wait succeed without the
  // remote command having done anything.
  ASSERT_TRUE(Until([&] { return StateWord() != "ON AIR"; }));
  World->Get()->GetRemoteController()->ExecuteCommand("PLAYER 1-1 START");
  EXPECT_TRUE(Until([&] { return StateWord() == "ON AIR"; })) << "the remote command; " << StateWord();
  player->Stop();
  // The result is ignored: this only gives the player time to stop before the fixture tears down
  // the engine.
  Until([&] { return player->GetState() != psPlaying; });
}

// Uses the scripted TPanelTestPlayer and no engine, so states such as an error are set directly,
// without waiting.
class PlayerPanelShots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  // The test's panel and player are locals of its body and already gone by now, so nothing of
  // theirs uses the instance when it is finalized.
  ~PlayerPanelShots() override { fHost.instance->Finalize(); }

  test::TFixedFont Font;
  test::TInstanceOnRoot<test::TServicesTestInstance> fHost;
};

TEST_F(PlayerPanelShots, PFLAndErrorPanels) {
  TRef<test::TPanelTestPlayer> player = MakeRef<test::TPanelTestPlayer>(fHost.Data());
  TRef<test::TBarItem> item = MakeRef<test::TBarItem>(fHost.Data());
  item->SetTitle("Morning Song");
  item->SetArtist("The Band");
  item->Cues[ptCueIn] = 2;
  TRef<test::TPanelSource> source = MakeRef<test::TPanelSource>(fHost.Data(), TRef<IPlaylistItem>(item.Get()));
  source->Position = 42;
  player->Item = TRef<IPlaylistItem>(item.Get());
  // The player's own state stays psLoaded while PFL is on. The panel is still expected to show the
  // psPFL colour, so that display comes from the PFL fields and not from State.
  player->State = psLoaded;
  player->PFL = true;
  player->PFLControl = MakeRef<test::TPanelSourceControl>(fHost.Data(), source);
  std::unique_ptr<TTestPlayerForm> panel(gui::MakeForm<TTestPlayerForm>(nullptr, TRef<IPlayerControl>(player.Get()),
                                                                       fHost.Data()));
  panel->resize(520, panel->OptimalHeight());
  panel->show();
  panel->UpdateDisplay();
  // The trailing space is part of the expected text.
  EXPECT_EQ(panel->StateLabel()->text(), "PFL CUE ");
  EXPECT_EQ(panel->PanelColor(), panel->StateColor(psPFL));
  SaveScreenshot(*panel, "player_panel_pfl.png");

  // Both PFL fields are cleared before the error state is set, so the next update shows the error
  // alone. Item stays set on purpose of the check below: the title must show the error message in
  // place of the song.
  player->PFL = false;
  player->PFLControl = nullptr;
  player->State = psError;
  player->ErrorMessage = "Cannot open /srv/music/missing.mp3";
  panel->UpdateDisplay();
  EXPECT_EQ(panel->StateLabel()->text(), "ERROR");
  EXPECT_EQ(panel->TitleLabel()->text().toStdString(), player->ErrorMessage);
  EXPECT_EQ(panel->EnabledButtons(), gui::TPlayerButtons{gui::btnClose});
  SaveScreenshot(*panel, "player_panel_error.png");
}

}  // namespace
}  // namespace tarvok
