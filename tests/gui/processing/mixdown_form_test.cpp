// Tests of the mixdown dialog on the real encoders: a run to its end with its progress, a stop half
// way, the refused close, the CUE sheet, regions, the format change and the output name, the
// settings kept in the preferences, the interactive entry, failures, and a screenshot while running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "gui/base/config_gui_fixtures.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/processing/file_encoder_dialog.h"
#include "gui/processing/mixdown_form.h"
#include "playlist/file_playlist_item.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "processing/dsp_fixtures.h"
#include "processing/effect_plugins.h"
#include "processing/processing_modules.h"

namespace tarvok {
namespace {

using gui::TBassMixdownForm;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Puts a folder of stand-in programs before the PATH for the test's life.
class TPathFirst {
 public:
  // Sets PATH to iPath exactly as given, so a caller that still needs the other programs must
  // append the old value, as SlowLamePath does. getenv returns null for an unset variable, which
  // std::string cannot take, hence the empty text in that case.
  explicit TPathFirst(const std::string& iPath) : fOld(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", iPath.c_str(), 1);
  }
  ~TPathFirst() { ::setenv("PATH", fOld.c_str(), 1); }
  const std::string& Old() const { return fOld; }

 private:
  std::string fOld;
};

// Records the message dialogs; iOnAsked runs inside the dialog (while its text is shown).
struct TMessages {
  // The hook keeps a pointer to this object, so it must stay where it is until its destructor
  // clears the hook. The text is stored before iOnAsked runs, so the callback already finds it in
  // Texts.
  explicit TMessages(std::function<void(const std::string&)> iOnAsked = nullptr) {
    gui::SetMessageDialogHook([this, iOnAsked](const gui::TMessageDialogRequest& r) {
      Texts.push_back(r.Text);
      if (iOnAsked) iOnAsked(r.Text);
      return Answer;
    });
  }
  ~TMessages() { gui::SetMessageDialogHook(nullptr); }
  bool Has(const std::string& iText) const { return std::find(Texts.begin(), Texts.end(), iText) != Texts.end(); }
  std::vector<std::string> Texts;
  // Read anew for each dialog, so a test may set it after construction; the interactive entry's
  // question takes 0 as Yes and 1 as No.
  int Answer = 0;
};

struct TMixdownFormTest : test::TDSPFixture {
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // Only the path is formed here, from the base class's Root, which exists by then; the
  // constructor creates the folder.
  fs::path Out = Root / "out";
  int FileCount = 0;

  TMixdownFormTest() {
    // Regions 0 ("Common") to 299, read when the instance starts: more rows than region numbers.
    std::string regions = "[Regions]\r\n";
    for (int i = 1; i <= 299; ++i) regions += Format("Item%d=Region %d\r\n", i, i);
    test::WriteFile(Root / "config" / "Tarvok.ini", regions);
    // The base fixture's instance started before the regions were written. It is ended and a new
    // one made on the same root, so that the file is read; the registrations below then go into
    // the new instance's factory.
    Instance->Finalize();
    Instance = test::TSoundTestInstance::Create(Root.Path().string());
    test::RegisterTestDSPPlugins(*Instance->GetFactory());
    RegisterAudioProcessingClasses(*Instance->GetFactory());
    gui::RegisterFileEncoderDialog(*Instance->GetFactory());
    fs::create_directories(Out);
  }

  // Numbering the files keeps two tones of the same frequency apart. The volume of 0.5 sets the
  // peak that the region test later measures.
  std::string Tone(double iFrequency, double iSeconds = 3.0) {
    const fs::path wav = Root / Format("tone%d.wav", FileCount++);
    test::RunRequiredTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth",
                           Format("%g", iSeconds), "sine", Format("%g", iFrequency), "vol", "0.5"});
    return wav.string();
  }
  // The duration is stated, not measured, so it has to match the length given to Tone. An
  // iStartNext of 0 or less leaves the item without a start-next position.
  TRef<IPlaylistItem> Item(const std::string& iPath, const std::string& iTitle, double iStartNext = 2.5,
                           double iDuration = 3.0) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(iPath);
    item->SetTitle(iTitle);
    item->SetItemType(pitMusic);
    item->SetDuration(iDuration);
    if (iStartNext > 0) item->SetCuePosition(ptStartNext, iStartNext);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylist> Playlist(std::initializer_list<TRef<IPlaylistItem>> iItems) {
    TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Data());
    for (const auto& item : iItems) playlist->Add(TRef<IInterface>(item.Get()));
    return TRef<IPlaylist>(playlist.Get());
  }
  // Three 3-second items, each starting the next at 2.5 s: 8 seconds.
  TRef<IPlaylist> ThreeItems() { return Playlist({Item(Tone(440), "A"), Item(Tone(660), "B"), Item(Tone(880), "C")}); }

  // Made without a parent, so the test that asks for the form has to delete it.
  TBassMixdownForm* Form(const TRef<IPlaylist>& iItems) { return gui::MakeForm<TBassMixdownForm>(nullptr, iItems, Data()); }

  // A "lame" that takes its input at about ten times real time, before the real one on the PATH.
  std::string SlowLamePath() {
    const fs::path programs = Root / "programs";
    fs::create_directories(programs);
    std::string lame = test::RunRequiredTool({"sh", "-c", "command -v lame"});
    lame = lame.substr(0, lame.find('\n'));
    // 16-bit stereo at 44100 Hz takes 176400 bytes a second, so a read of 17640 bytes is 0.1 s of
    // audio, followed by a sleep of 0.01 s. At the end of the input the loop ends and closes the
    // pipe, which lets the real encoder finish its file.
    test::WriteFile(programs / "lame",
                    "#!/bin/sh\npython3 -c 'import sys, time\n"
                    "while True:\n"
                    "    b = sys.stdin.buffer.read(17640)\n"
                    "    if not b: break\n"
                    "    sys.stdout.buffer.write(b); sys.stdout.buffer.flush(); time.sleep(0.01)' | " +
                        lame + " \"$@\"\n");
    // The shell script is found through the PATH only if it may be executed.
    fs::permissions(programs / "lame", fs::perms::owner_all);
    return programs.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  }
  // Runs the event loop while waiting, so the form's timers and queued calls go on. It returns as
  // soon as the condition holds, or false after 60 seconds.
  static bool WaitFor(const std::function<bool()>& iCondition) { return QTest::qWaitFor(iCondition, 60000); }
  // Reports an unreadable file as false and does not fail the test by itself. With stderr merged,
  // an error text comes first in the output and fails the digit check; the cast is needed because
  // isdigit is undefined for negative characters.
  static bool Readable(const fs::path& iPath) {
    const test::TProgramResult r = test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "csv=p=0", iPath.string()},
                                        {.env = {}, .mergeStderr = true});
    return r.started && r.exitCode == 0 && !r.out.empty() && std::isdigit(static_cast<unsigned char>(r.out[0]));
  }
  static double Seconds(const fs::path& iPath) {
    return std::stod(test::RunRequiredTool(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", iPath.string()}));
  }
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
};

TEST_F(TMixdownFormTest, ARunShowsItsProgressAndEndsWhenTheFileIsComplete) {
  TPathFirst path(SlowLamePath());
  const fs::path target = Out / "show.mp3";
  bool readableWhenTold = false;
  // The file is probed from inside the message dialog, because the rule under test is that it is
  // already complete when the user is told, not some time later.
  TMessages messages([&](const std::string& iText) {
    if (iText == "Mixdown completed successfully.") readableWhenTold = Readable(target);
  });
  // Three 10-second items overlapping by 0.5 s: the 1 MiB reads of the mixer (about 3 s of audio
  // each) leave every item under the polled position for a while.
  auto* form = Form(Playlist({Item(Tone(440, 10.0), "A", 9.5, 10.0), Item(Tone(660, 10.0), "B", 9.5, 10.0),
                              Item(Tone(880, 10.0), "C", 9.5, 10.0)}));
  form->show();
  EXPECT_EQ(form->lblPosition->text(), "0:00:00");
  form->edFilename->setText(QString::fromStdString(target.string()));
  std::set<std::string> titles;
  std::vector<int> bars;
  QTimer sampler;
  // Samples what a user would see every 50 ms: the titles show which items were displayed, the bar
  // values whether it ever went back.
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    titles.insert(form->lblTitle->text().toStdString());
    bars.push_back(form->pbProgress->value());
  });
  sampler.start(50);
  QTest::mouseClick(form->btnStart, Qt::LeftButton);
  EXPECT_EQ(form->btnStart->text(), "Stop");
  EXPECT_FALSE(form->btnClose->isEnabled());
  // The bar runs to 10000, so this waits for a fifth of the show, about 5.8 of 29 seconds, and the
  // screenshot shows a run in progress.
  ASSERT_TRUE(WaitFor([&] { return form->pbProgress->value() > 2000; }));
  Screenshot(form, "mixdown_dialog.png");
  ASSERT_TRUE(WaitFor([&] { return !messages.Texts.empty(); }));
  sampler.stop();
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"Mixdown completed successfully."});
  EXPECT_TRUE(readableWhenTold);
  // The first two items each start the next at 9.5 s and the last plays out: 9.5 + 9.5 + 10 = 29
  // seconds. The tolerance leaves room for the padding of MP3 frames.
  EXPECT_NEAR(Seconds(target), 29.0, 0.1);
  EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end())) << "the bar only advances";
  EXPECT_EQ(form->pbProgress->value(), 10000);
  EXPECT_EQ(form->lblPosition->text(), "0:29");
  // The first reads fill the encoder's queue at once, so the first item may go by between polls.
  titles.erase("");
  EXPECT_THAT(titles, ::testing::IsSubsetOf({"A", "B", "C"}));
  EXPECT_TRUE(titles.count("B") && titles.count("C")) << ::testing::PrintToString(titles);
  EXPECT_EQ(form->btnStart->text(), "Start");
  EXPECT_TRUE(form->btnClose->isEnabled());
  EXPECT_TRUE(form->btnClose->isDefault());
  delete form;
}

TEST_F(TMixdownFormTest, StopHalfWayKeepsThePartAndCloseIsRefusedWhileRunning) {
  TPathFirst path(SlowLamePath());
  TMessages messages;
  // At ten times real time the 60 seconds keep the encoder busy for about 6 seconds, which leaves
  // time to try closing and then to stop.
  auto* form = Form(Playlist({Item(Tone(440, 60.0), "Long", 0, 60.0)}));
  form->show();
  const fs::path target = Out / "show.mp3";
  form->edFilename->setText(QString::fromStdString(target.string()));
  QTest::mouseClick(form->btnStart, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form->pbProgress->value() >= 3000; }));
  // close() returns false when the form ignores the close event. Escape is tried separately below,
  // because QDialog handles it through reject() and not through close().
  EXPECT_FALSE(form->close()) << "closing is refused while running";
  EXPECT_TRUE(form->isVisible());
  QTest::keyClick(form, Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  // The same button starts and stops. The stop is only requested here: the click returns before
  // the run has ended, and the message tells when it has.
  QTest::mouseClick(form->btnStart, Qt::LeftButton);
  EXPECT_FALSE(form->btnStart->isEnabled()) << "the buttons wait for the stop's result";
  ASSERT_TRUE(WaitFor([&] { return !messages.Texts.empty(); }));
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"Mixdown was canceled."});
  EXPECT_EQ(form->pbProgress->value(), 0);
  EXPECT_EQ(form->btnStart->text(), "Start");
  EXPECT_TRUE(form->btnStart->isEnabled());
  // Where the stop takes hold depends on the machine, so the limits are wide: more than 5 s shows
  // that the part was kept, less than 55 s that the run did not go to its end.
  const double seconds = Seconds(target);
  EXPECT_GT(seconds, 5.0);
  EXPECT_LT(seconds, 55.0);
  EXPECT_TRUE(form->close());
  delete form;
}

TEST_F(TMixdownFormTest, TheCueSheetIsWrittenBeforeTheAudio) {
  // A typed extension stays in the sheet's name, giving show.mp3.cue. A name without one gets .cue
  // for the sheet and .mp3 for the audio.
  const struct {
    const char* entered;
    const char* sheet;
    const char* audio;
  } cases[] = {{"show.mp3", "show.mp3.cue", "show.mp3"}, {"show", "show.cue", "show.mp3"}};
  TRef<IPlaylist> items = ThreeItems();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entered);
    TPathFirst path(SlowLamePath());
    const fs::path folder = Out / (std::string(c.entered) + "-dir");
    fs::create_directories(folder);
    TMessages messages;
    auto* form = Form(items);
    form->cbCueSheet->setChecked(true);
    form->edFilename->setText(QString::fromStdString((folder / c.entered).string()));
    QTest::mouseClick(form->btnStart, Qt::LeftButton);
    // Looked at straight after the click, before the test runs any more events, so the sheet must
    // have been written within the click itself.
    EXPECT_TRUE(fs::exists(folder / c.sheet)) << "the sheet is there when the audio starts";
    EXPECT_FALSE(fs::exists(folder / c.audio));
    ASSERT_TRUE(WaitFor([&] { return !messages.Texts.empty(); }));
    EXPECT_EQ(messages.Texts.front(), "Mixdown completed successfully.");
    // Each track must name the audio file as it is finally called, with .mp3 also where only
    // "show" was entered.
    EXPECT_EQ(test::RunRequiredTool({"cueprint", "-i", "cue", "-t", "%n|%t|%f\n", (folder / c.sheet).string()}),
              Format("1|A|%s\n2|B|%s\n3|C|%s\n", c.audio, c.audio, c.audio));
    // B starts at 2.5 s (37.5 frames of 1/75 s), C at 5 s.
    EXPECT_THAT(test::RunRequiredTool({"cuebreakpoints", (folder / c.sheet).string()}),
                ::testing::MatchesRegex("0:02\\.3[78]\n0:05\\.00\n"));
    delete form;
  }
}

TEST_F(TMixdownFormTest, OnlyTheCheckedRegionsAreHeard) {
  TRef<TRegionContainerPlaylistItem> container = MakeRef<TRegionContainerPlaylistItem>(Data());
  container->SetAutoFillMethod(afmNone);
  container->GetContent(2)->Add(TRef<IInterface>(Item(Tone(660), "R2", 0).Get()));
  // The first item starts the next at 3.0 s, its full length, so the two do not overlap: region
  // 0's tone has the first three seconds and region 2's the next three.
  TRef<IPlaylist> items = Playlist({Item(Tone(440), "R0", 3.0), TRef<IPlaylistItem>(container.Get())});
  TMessages messages;
  auto* form = Form(items);
  ASSERT_EQ(form->clbRegions->count(), 300);
  EXPECT_EQ(form->clbRegions->item(0)->checkState(), Qt::Checked) << "region 0 by default";
  form->clbRegions->item(0)->setCheckState(Qt::Unchecked);
  form->clbRegions->item(2)->setCheckState(Qt::Checked);
  // Row 256 is checked because, cut down to a byte, it would become 0 and bring back the region
  // that was just unchecked.
  form->clbRegions->item(256)->setCheckState(Qt::Checked);
  EXPECT_EQ(SetOfByteToString(form->Job().Regions), "2") << "rows above 255 are no regions";
  // WAV keeps the samples as they were mixed, so the silence can be held to a tight limit without
  // noise from a lossy encoder.
  form->Job().GetEncoderSettings()->SetAudioFormat(effWAV16);
  const fs::path target = Out / "regions.wav";
  form->edFilename->setText(QString::fromStdString(target.string()));
  QTest::mouseClick(form->btnStart, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !messages.Texts.empty(); }));
  EXPECT_EQ(messages.Texts.front(), "Mixdown completed successfully.");
  // Measures the peak of one stretch of the output, given as start and length in seconds; 18 is
  // the length of the label before the number.
  auto maximum = [&](const char* iFrom, const char* iLength) {
    const std::string stat = test::RunRequiredTool({"sox", target.string(), "-n", "trim", iFrom, iLength, "stat"});
    const size_t at = stat.find("Maximum amplitude:");
    return at == std::string::npos ? -1.0 : std::stod(stat.substr(at + 18));
  };
  // Both stretches keep 0.1 s away from the change at 3 s: 0 to 2.9 and 3.1 to 5.9. The tone was
  // made at volume 0.5, so a peak above 0.4 means it is really there.
  EXPECT_LT(maximum("0", "2.9"), 0.001) << "region 0's item is silent";
  EXPECT_GT(maximum("3.1", "2.8"), 0.4);
  delete form;
}

TEST_F(TMixdownFormTest, ChangingTheFormatRenamesTheOutputAndAnEmptyNameIsRefused) {
  TMessages messages;
  auto* form = Form(ThreeItems());
  form->edFilename->setText("/tmp/x/show.mp3");
  std::vector<std::string> filters;
  // Answers the file dialog without showing it and keeps the filters it was asked with, which must
  // fit the format still set at that point.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& r) {
    filters = r.Filters;
    return gui::TFileDialogAnswer{true, {"/srv/mix/evening.mp3"}, 1};
  });
  QTest::mouseClick(form->btnSelect, Qt::LeftButton);
  gui::SetFileDialogProvider(nullptr);
  EXPECT_EQ(filters, std::vector<std::string>{"MP3 files (*.mp3)"});
  EXPECT_EQ(form->edFilename->text(), "/srv/mix/evening.mp3");

  // The settings dialog is modal and blocks the click on btnChange, so the steps inside it are
  // queued beforehand.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<gui::TBassFileEncoderSettingsConfigForm*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->rbOggVorbis->setChecked(true);
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
  });
  QTest::mouseClick(form->btnChange, Qt::LeftButton);
  // Only the extension follows the new format; the folder and the base name stay.
  EXPECT_EQ(form->edFilename->text(), "/srv/mix/evening.ogg");
  EXPECT_EQ(form->lblFormat->text(), "Ogg Vorbis, 128 kbps, stereo");

  form->edFilename->clear();
  QTest::mouseClick(form->btnStart, Qt::LeftButton);
  // Comparing the whole list also proves that choosing the file and changing the format raised no
  // message.
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"Please select an output file first."});
  EXPECT_FALSE(form->Job().Running());
  EXPECT_EQ(form->btnStart->text(), "Start");
  delete form;
}

TEST_F(TMixdownFormTest, TheSettingsAreKeptInThePreferences) {
  TRef<IPlaylist> items = ThreeItems();
  auto* form = Form(items);
  form->clbRegions->item(0)->setCheckState(Qt::Unchecked);
  for (int row : {1, 2, 3, 4, 5, 7}) form->clbRegions->item(row)->setCheckState(Qt::Checked);
  form->cbCueSheet->setChecked(true);
  for (int row = 0; row < form->clbItemTypes->count(); ++row)
    form->clbItemTypes->item(row)->setCheckState(row == int(pitMusic) ? Qt::Checked : Qt::Unchecked);
  form->Job().GetEncoderSettings()->SetAudioFormat(effOpus);
  form->Job().GetEncoderSettings()->SetBitrate(64);
  TRef<TAmplificationDSPPlugin> amplification = MakeRef<TAmplificationDSPPlugin>(Data());
  form->Job().GetDSPPlugins()->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amplification.Get())));
  // No run was started, so the settings must be saved without one, at the latest when the form is
  // destroyed; the reads below depend on that.
  delete form;

  TRef<IConfiguration> config = Instance->GetConfig();
  EXPECT_EQ(config->ReadString("preferences", "Mixdown", "Format", ""), "opus");
  EXPECT_EQ(config->ReadString("preferences", "Mixdown", "Bitrate", ""), "64");
  // Neighbouring numbers are joined into a range: 1, 2, 3, 4, 5 and 7 become "1-5, 7".
  EXPECT_EQ(config->ReadString("preferences", "Mixdown", "Regions", ""), "1-5, 7");
  EXPECT_TRUE(config->ReadOnOff("preferences", "Mixdown", "CueSheet", false));
  EXPECT_EQ(TEnumSet<TPlaylistItemTypes>::FromString(
                config->ReadString("preferences", "Mixdown", "CueSheetItemTypes", ""), TPlaylistItemTypes::All()),
            TPlaylistItemTypes{pitMusic});
  EXPECT_EQ(config->ReadString("preferences", "MixdownDSPPlugin0", "Type", ""), "Amplification");

  // A new form on the same configuration, so everything it shows beyond the defaults has come from
  // the preferences.
  auto* again = Form(items);
  EXPECT_EQ(again->lblFormat->text(), "Opus, 64 kbps, stereo");
  for (int row = 0; row < 10; ++row)
    EXPECT_EQ(again->clbRegions->item(row)->checkState() == Qt::Checked, (row >= 1 && row <= 5) || row == 7) << row;
  EXPECT_TRUE(again->cbCueSheet->isChecked());
  EXPECT_EQ(again->clbItemTypes->item(int(pitMusic))->checkState(), Qt::Checked);
  EXPECT_EQ(again->clbItemTypes->item(int(pitNews))->checkState(), Qt::Unchecked);
  EXPECT_EQ(again->Job().GetDSPPlugins()->GetCount(), 1);
  delete again;

  // Region numbers that do not parse or lie outside 0..255 are dropped.
  config->WriteString("preferences", "Mixdown", "Regions", "x, 300, 2-");
  auto* bad = Form(items);
  // "x" is no number, 300 is too large and "2-" lacks its end, so nothing is left. Region 0 stays
  // unchecked too: a stored value with no usable entry does not bring back the default.
  for (int row = 0; row < 10; ++row) EXPECT_EQ(bad->clbRegions->item(row)->checkState(), Qt::Unchecked) << row;
  delete bad;
}

TEST_F(TMixdownFormTest, TheInteractiveEntryAsksAboutItemsLeftOut) {
  TRef<ICommandPlaylistItem> command = CreateCommandPlaylistItem(Data());
  command->SetTitle("Not cueable");
  TRef<IPlaylistItem> dummy(command.Get());
  gui::InstallMixdownDialog();
  TRef<TMixdownModule> module = MakeRef<TMixdownModule>(Data());
  int shown = 0;
  // Stands in for running the dialog: it counts the call, checks the form's type and returns at
  // once, so the test does not block.
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    ++shown;
    EXPECT_NE(qobject_cast<TBassMixdownForm*>(iDialog), nullptr);
    return int(QDialog::Rejected);
  });
  const struct {
    const char* name;
    bool withFile;
    int answer;  // 0 Yes, 1 No
    std::vector<std::string> asked;
    int shown;
  } cases[] = {
      {"no ends", true, 1, {"question"}, 0},
      {"yes opens", true, 0, {"question"}, 1},
      {"only left-out items", false, 0, {"question", "Playlist is empty."}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown = 0;
    TMessages messages;
    messages.Answer = c.answer;
    // Yes drops the unsuitable items. If one is left the dialog opens; if none is left a second
    // message follows and no dialog opens.
    module->MixdownPlaylistInteractive(c.withFile ? Playlist({Item(Tone(440), "A"), dummy}) : Playlist({dummy}));
    ASSERT_EQ(messages.Texts.size(), c.asked.size());
    EXPECT_THAT(messages.Texts[0], HasSubstr("The following items are not suitable for mixdown:\n\n"));
    EXPECT_THAT(messages.Texts[0], HasSubstr("Not cueable"));
    EXPECT_THAT(messages.Texts[0], HasSubstr("\n\nIgnore them and continue?"));
    if (c.asked.size() > 1) {
      EXPECT_EQ(messages.Texts[1], c.asked[1]);
    }
    EXPECT_EQ(shown, c.shown);
  }
  gui::SetModalDialogHook(nullptr);
  // Undoes InstallMixdownDialog, whose runner is kept by the class and would otherwise stay set
  // for later tests.
  TMixdownModule::SetInteractiveRunner(nullptr);
}

TEST_F(TMixdownFormTest, FailuresLeaveTheDialogIdleWithoutAFile) {
  const fs::path folder = Out / "failures";
  fs::create_directories(folder);
  const struct {
    const char* name;
    bool missingLame;
    bool missingItem;
    const char* message;
  } cases[] = {
      {"no lame", true, false, "lame missing?"},
      {"item cannot be opened", false, true, "missing.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMessages messages;
    // Built before the PATH is replaced, because Tone needs sox to be found.
    auto* form = Form(Playlist({Item(c.missingItem ? (Root / "missing.wav").string() : Tone(440), "A")}));
    form->edFilename->setText(QString::fromStdString((folder / "show.mp3").string()));
    {
      // Held by pointer so that the PATH changes only in the case that asks for it; the block's
      // end restores it. The test never creates the "empty" folder, so no lame is found.
      std::unique_ptr<TPathFirst> path;
      if (c.missingLame) path = std::make_unique<TPathFirst>((Root / "empty").string());
      QTest::mouseClick(form->btnStart, Qt::LeftButton);
    }
    // Checked right after the click without waiting: a run that cannot start must say so, once,
    // before the click returns.
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_THAT(messages.Texts[0], HasSubstr(c.message));
    EXPECT_FALSE(form->Job().Running());
    EXPECT_EQ(form->btnStart->text(), "Start");
    EXPECT_TRUE(form->btnClose->isEnabled());
    // The cases share this folder, so a file left behind by the first would fail the second as
    // well.
    EXPECT_TRUE(fs::is_empty(folder));
    delete form;
  }
}

}  // namespace
}  // namespace tarvok
