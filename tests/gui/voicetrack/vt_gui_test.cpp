// Tests of the voice-tracking windows on the silent output with a tone input as the microphone: the
// configuration page (applied to the module and stored, read back by Python's configparser), and the
// recorder driven by "VT ..." commands through the remote controller: a recording with its take,
// volume commands moving the bars, SAVE and CANCEL with their questions, EDIT on the mix editor, an
// input that cannot be opened, and screenshots of both windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>

#include "classes/remote_controller.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/cueing/mix_editor_form.h"
#include "gui/processing/dsp_chain_page.h"
#include "gui/voicetrack/vt_config_page.h"
#include "gui/voicetrack/vt_recorder_form.h"
#include "gui/waveform/multi_waveform_editor.h"
#include "platform/system_utils.h"
#include "processing/vt_fixtures.h"
#include "support/ini_by_configparser.h"

namespace tarvok {
namespace {

using gui::TVTConfigPageForm;
using gui::TVTRecorderForm;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every test builds its own world of services and at most one recorder window, held as a raw
// pointer that the destructor deletes. Text commands go in through Command, the window reports
// back through its widgets, and questions land in Dialogs instead of blocking the run.
struct TVTGuiTest : ::testing::Test {
  // The application must exist before images are touched. PNGStore serves as the probe: it throws
  // while no images are loaded, and only then are they read from the executable's folder, so
  // another suite in the same process may have loaded them first.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  // The hook logs the text and default button of a question and returns Answer at that moment, so
  // a test sets Answer before the step that asks.
  TVTGuiTest() {
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest.Text);
      DefaultButtons.push_back(iRequest.DefaultButton);
      return Answer;
    });
  }
  // The window goes first, while World still exists, then what it left in the event queue is
  // handled. The hook captures this fixture, so it has to be removed before the members are
  // destroyed.
  ~TVTGuiTest() override {
    delete Form;
    QCoreApplication::processEvents();
    gui::SetMessageDialogHook(nullptr);
  }

  // The recorder on A and B; the commands go through the remote controller as a remote's do.
  TVTRecorderForm& Open(bool iWithA = true) {
    // With iWithA false the recorder gets an empty reference for A and just B to lead into.
    Form = gui::MakeForm<TVTRecorderForm>(nullptr, iWithA ? World.Song("A", 30) : TRef<IPlaylistItem>(),
                                          World.Song("B", 30), World.Data());
    Form->show();
    QCoreApplication::processEvents();
    return *Form;
  }
  // Settle and several event rounds run before the return, because handling one event can post
  // another. Tests can therefore check widgets straight after a command.
  void Command(const std::string& iLine) {
    World.Instance->GetRemoteController()->ExecuteCommand(iLine);
    World.Settle();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  QString TakeText(int iRow, int iColumn) {
    // A missing row gives an empty text, so a wrong take count shows up as a failed comparison
    // instead of a crash.
    QTreeWidgetItem* row = Form->vstTakes->topLevelItem(iRow);
    return row ? row->text(iColumn) : QString();
  }
  // One recording of at least iSeconds.
  void Record(double iSeconds) {
    // The wait counts recorded seconds, not wall time, so a slow machine still gets a take of the
    // wanted length. A failed ASSERT leaves this helper alone; the calling test goes on and
    // notices at its take count.
    Command("VT RECORD START");
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Form->Recorder().RecordedSeconds() >= iSeconds; }));
    Command("VT RECORD STOP");
  }

  test::TVTWorld World;
  TVTRecorderForm* Form = nullptr;
  std::vector<std::string> Dialogs;
  std::vector<int> DefaultButtons;
  // Index of the button to press: 0 is the first one, the consent, and 1 is No.
  int Answer = 0;
};

TEST_F(TVTGuiTest, ThePageAppliesToTheModuleAndWritesTheVoiceTrackingCategory) {
  // The effect joins the module's defaults before the page is built, and must come out in the
  // stored file as DefaultEffect0.
  auto gain = MakeRef<test::TTestGainPlugin>(World.Data());
  World.Module->GetDefaultEffects()->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(gain.Get())));
  std::unique_ptr<TVTConfigPageForm> page(gui::MakeForm<TVTConfigPageForm>(nullptr, true, World.Data()));
  EXPECT_EQ(TVTConfigPageForm::GetPath(), "Voice Tracking");
  EXPECT_EQ(page->edOutputFolder->text().toStdString(), (World.Root / "VoiceTracks").string());
  EXPECT_EQ(page->lblFormat->text().toStdString(), "WAV (linear PCM, 16 bit)");
  ASSERT_EQ(page->pcMain->count(), 4);
  EXPECT_EQ(page->pcMain->tabText(3), "Effects");
  ASSERT_EQ(page->clbOptions->count(), 3);
  EXPECT_EQ(page->clbOptions->item(0)->text(), "Show artist and title of item A and B");
  EXPECT_EQ(page->clbOptions->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(page->clbOptions->item(2)->checkState(), Qt::Unchecked);
  ASSERT_EQ(page->clbProgressBar->count(), 4);
  // Pointer equality: the effects page edits the module's own list, whereas the format is held as
  // a copy.
  EXPECT_EQ(page->fEffectsPage->GetList().Get(), static_cast<IBaseList*>(World.Module->GetDefaultEffects().Get()));

  // A fixed tab and size keep the picture comparable between runs.
  page->pcMain->setCurrentIndex(0);
  page->resize(600, 400);
  EXPECT_TRUE(test::SaveScreenshot(page.get(), "vt_config_page.png"));

  // The edits mix switching on, switching off and leaving alone. Option 1 and progress bar entries
  // 0 and 2 are not touched, yet are expected to be on below, so their defaults have to survive
  // the save.
  page->edOutputFolder->setText(QString::fromStdString((World.Root / "Tracks" / "Voice").string()));
  page->clbOptions->item(0)->setCheckState(Qt::Unchecked);
  page->clbOptions->item(2)->setCheckState(Qt::Checked);
  page->clbProgressBar->item(3)->setCheckState(Qt::Checked);
  page->clbProgressBar->item(1)->setCheckState(Qt::Unchecked);
  // The format is the page's own copy until Save.
  EXPECT_NE(page->Settings().Get(), World.Module->GetFileEncoderSettings().Get());
  // Save reaches the module alone; the configuration gets the values through SavePermanently
  // further down.
  page->Save();
  EXPECT_EQ(World.Module->GetOutputFolder(), (World.Root / "Tracks" / "Voice").string());
  EXPECT_EQ(World.Module->GetOptions(), (TVTOptions{vtoAdjustPlayerVolume, vtoAutoFadeOutPlayerA}));
  EXPECT_EQ(World.Module->GetProgressBarOptions(), (TProgressBarOptions{pboEnabled, pboSplit, pboNearestRamp}));

  page->SavePermanently();
  // The file is looked for after the flush, as settings may still be held in memory until then.
  World.Instance->GetConfig()->Flush();
  const std::filesystem::path file = World.Root / "config" / "VoiceTracking.ini";
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto ini = test::ReadIniByConfigParser(file.string());
  // Keys are section and option joined by a slash. The folder below World.Root is stored relative
  // to $DATAFOLDER with a backslash after it, while the rest keeps the slash of the host:
  // root/Tracks/Voice becomes $DATAFOLDER\Tracks/Voice.
  const std::map<std::string, std::string> expected = {
      {"Output/Folder", "$DATAFOLDER\\Tracks/Voice"},
      {"Output/Format", "wav16"},
      {"Options/ShowTitle", "off"},
      {"Options/AdjustPlayerVolume", "on"},
      {"Options/AutoFadeOutPlayerA", "on"},
      {"ProgressBar/Enabled", "on"},
      {"ProgressBar/Ramp", "off"},
      {"ProgressBar/Split", "on"},
      {"ProgressBar/NearestRamp", "on"},
      {"DefaultEffect0/Type", "TestGain"},
  };
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(ini.count(key)) << key;
    EXPECT_EQ(ini.at(key), value) << key;
  }
  // This entry must be absent altogether, not merely off.
  EXPECT_FALSE(ini.count("ProgressBar/AutoHide"));
}

TEST_F(TVTGuiTest, CommandsRecordATakeAndSaveHandsItBack) {
  // The input has to be set before Open, since opening the window already opens the device. The
  // amplitude 0.5 returns below as the expected peak value.
  World.UseToneInput(0.5);
  // Listening starts before the window exists, so the broadcasts sent while it opens are counted
  // too.
  test::TVolumeBroadcasts broadcasts(*World.Instance->GetMessageDispatcher());
  TVTRecorderForm& form = Open();
  EXPECT_EQ(form.windowTitle(), "Voice Track Recorder");
  EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);
  EXPECT_TRUE(World.Module->IsStarted());
  // The default title carries date and time, so just its shape can be checked.
  EXPECT_THAT(form.edTitle->text().toStdString(), ::testing::MatchesRegex(R"(VoiceTrack-[0-9]{8}-[0-9]{6})"));
  EXPECT_EQ(form.lblTitle[slotA]->text(), "Artist A - A");
  EXPECT_TRUE(form.ActionButton[vtaRecordStart]->isEnabled());
  EXPECT_FALSE(form.ActionButton[vtaRecordStop]->isEnabled());
  EXPECT_FALSE(form.btnSave->isEnabled());
  EXPECT_THAT(form.lblStatus->text().toStdString(), ::testing::MatchesRegex(R"(RAM: [0-9]+ MB)"));
  EXPECT_EQ(form.TimeText(2), "--");
  EXPECT_THAT(form.TimeText(slotA).toStdString(), ::testing::StartsWith("- "));

  Command("VT PLAYER A VOLUME -6");
  EXPECT_EQ(form.VolumeBar[slotA]->value(), 15);  // 1 - fader(-6 dB) = 1 - 0.85
  EXPECT_EQ(form.VolumeBar[slotA]->toolTip(), "-6.0 dB");
  Command("VT PLAYER B VOLUME 30/100");
  // The bar runs upside down: a fader at 30 of 100 puts it at 100 - 30 = 70.
  EXPECT_EQ(form.VolumeBar[slotB]->value(), 70);
  // A fraction with a zero denominator is ignored: the bar stays and no broadcast goes out.
  Command("VT PLAYER B VOLUME 1/0");
  EXPECT_EQ(form.VolumeBar[slotB]->value(), 70);
  // The window's own bar reports "GUI" and is not moved back.
  form.VolumeBar[slotB]->setValue(50);
  World.Settle();
  const auto seen = broadcasts.Take();
  // Two broadcasts come from opening the window, one each from the -6 and 30/100 commands, and the
  // last from the bar moved by hand. The command 1/0 adds none, or the count would be six.
  ASSERT_EQ(seen.size(), 5u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0], std::make_tuple(std::string("A"), 0.0, std::string("GUI")));
  EXPECT_EQ(seen[2], std::make_tuple(std::string("A"), -6.0, std::string("REMOTE")));
  EXPECT_EQ(std::get<2>(seen[4]), "GUI");
  // Bar 50 is fader 0.5, which is -20 dB. With 0.85 at -6 dB that makes 35 bar steps over 14 dB,
  // or 2.5 for each dB.
  EXPECT_NEAR(std::get<1>(seen[4]), -20.0, 0.01);

  Command("VT RECORD START");
  ASSERT_TRUE(form.Recorder().IsRecording());
  EXPECT_FALSE(form.btnCancel->isEnabled());
  EXPECT_FALSE(form.ActionButton[vtaAStart]->isEnabled());
  // B starts no earlier than 1.2 s into the recording, and this moment becomes the voice item's
  // start next. The check after saving asks for more than 1.1 to leave some tolerance.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return form.Recorder().RecordedSeconds() >= 1.2; }));
  Command("VT PLAYER B START");
  // Without this wait the loop over the peaks could run over an empty list and prove nothing.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return form.Recorder().Peaks().Values().size() > 10; }));
  // Refreshes the time labels now instead of waiting for the window's own update.
  form.DisplayTick();
  EXPECT_THAT(form.TimeText(2).toStdString(), ::testing::MatchesRegex(R"([0-9:]+\.[0-9])"));
  for (float v : form.Recorder().Peaks().Values()) EXPECT_NEAR(v, 0.5f, 0.02f);
  EXPECT_TRUE(test::SaveScreenshot(&form, "vt_recorder.png"));
  Command("VT RECORD STOP");
  EXPECT_FALSE(form.Recorder().IsRecording());
  ASSERT_EQ(form.vstTakes->topLevelItemCount(), 1);
  EXPECT_EQ(TakeText(0, 0), "Take 1");
  EXPECT_THAT(TakeText(0, 1).toStdString(), ::testing::MatchesRegex(R"([0-9:]+)"));
  EXPECT_TRUE(form.btnSave->isEnabled());

  // The title is changed after the recording, so saving has to read the field and not the name the
  // take began with.
  form.edTitle->setText("Morning link");
  Command("VT SAVE");
  // With a single take nothing is discarded, so SAVE asks no question.
  EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  ASSERT_TRUE(form.FinalItemA && form.FinalItemB && form.FinalItemMic);
  EXPECT_EQ(form.FinalItemMic->GetTitle(), "Morning link");
  EXPECT_GT(form.FinalItemMic->GetCuePosition(ptStartNext), 1.1);
  // Closing down the window is what stops the module. The pointer is cleared because the fixture's
  // destructor deletes it too, and the reference form must not be used from here on.
  delete Form;
  Form = nullptr;
  EXPECT_FALSE(World.Module->IsStarted());
}

TEST_F(TVTGuiTest, SaveWithTwoTakesAndCancelWithTakesAsk) {
  World.UseToneInput(0.5);
  TVTRecorderForm& form = Open();
  Record(0.3);
  Record(0.3);
  ASSERT_EQ(form.vstTakes->topLevelItemCount(), 2);
  EXPECT_EQ(TakeText(1, 0), "Take 2");
  // The newest take gets the focus, and the question below names it.
  EXPECT_EQ(form.FocusedTake()->TakeNo, 2);

  Answer = 1;  // No
  form.SaveClick();
  EXPECT_THAT(Dialogs, ElementsAre("Use Take 2 and save? This will discard all other takes."));
  EXPECT_EQ(DefaultButtons.back(), 0);
  EXPECT_TRUE(form.isVisible());
  // Answering No leaves the window open and hands nothing back.
  EXPECT_FALSE(form.FinalItemMic);

  form.CancelClick();
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Dialogs[1], "Cancel Voice Tracking? This will discard all recorded takes.");
  EXPECT_EQ(DefaultButtons.back(), 1);  // No is the default
  EXPECT_TRUE(form.isVisible());
  // The same question comes again, this time with consent, so the window closes as rejected.
  Answer = 0;
  Command("VT CANCEL");
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.FinalItemMic);
}

TEST_F(TVTGuiTest, EditOpensTheMixEditorOnTheTakeZoomedAroundTheVoice) {
  World.UseToneInput(0.5);
  TVTRecorderForm& form = Open();
  Record(1.0);
  ASSERT_EQ(form.vstTakes->topLevelItemCount(), 1);
  const TVTTake& take = *form.FocusedTake();
  const double d = take.ItemMic->GetDuration();
  const double aEnd = take.ItemA->GetEffectivePlaybackEnd();
  // Counts the callback's runs: if it were not called, the checks inside would be skipped without
  // a failure.
  int runs = 0;
  form.OnRunMixEditor = [&](gui::TMixEditorForm& iEditor) {
    ++runs;
    ASSERT_EQ(iEditor.Playlist()->GetCount(), 3);
    EXPECT_EQ(iEditor.Playlist()->GetItem(0).Get(), take.ItemA.Get());
    EXPECT_EQ(iEditor.Playlist()->GetItem(2).Get(), take.ItemB.Get());
    gui::TMultiWaveformEditor& editor = *iEditor.WaveformEditor();
    const int width = editor.width();
    // The view starts 1 s before A ends and should reach 1 s past the voice, a span of d + 2. For
    // a take of 1 s that is 3 s, and the limits below allow 2.95 to 4.5 s.
    EXPECT_NEAR(editor.XToMixTime(0), aEnd - 1, 0.1);
    // The editor's zoom steps are whole pixels per block: the span holds the voice and is not much wider.
    const double span = editor.XToMixTime(width) - editor.XToMixTime(0);
    EXPECT_GE(span, d + 2 - 0.05);
    EXPECT_LT(span, 1.5 * (d + 2));
  };
  Command("VT EDIT");
  EXPECT_EQ(runs, 1);
}

TEST_F(TVTGuiTest, AnInputThatCannotBeOpenedIsShownOnceAndRecordStartIsDisabled) {
  // The second argument is the error the device reports when it is opened.
  World.UseToneInput(0.5, "device is busy");
  TVTRecorderForm& form = Open();
  EXPECT_THAT(Dialogs, ElementsAre("Error opening record device TONE1: device is busy"));
  EXPECT_FALSE(form.ActionButton[vtaRecordStart]->isEnabled());
  // A missing input blocks recording alone; the players still work.
  EXPECT_TRUE(form.ActionButton[vtaAStart]->isEnabled());
  Command("VT PLAYER A START");
  EXPECT_TRUE(form.Recorder().IsPlaying(slotA));
  EXPECT_TRUE(form.ActionButton[vtaAStop]->isEnabled());
  // Using a player does not bring the error up a second time.
  EXPECT_EQ(Dialogs.size(), 1u);
}

}  // namespace
}  // namespace tarvok
