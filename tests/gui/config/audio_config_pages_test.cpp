// Tests of the audio settings pages over a started audio module and real (file-backed) outputs: the
// general page's library values, options and part versions against the store and pkg-config, and
// the sound-card page's working copy, write-out by device number, meter and "Info...".
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "classes/factory.h"
#include "gui/base/config_gui_fixtures.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/peakmeter.h"
#include "gui/config/audio_config_pages.h"
#include "gui/config/device_meter_panel.h"
#include "sound/sound_card_outputs_fixture.h"

namespace tarvok {
namespace {

using gui::TBassAudioConfigPageForm;
using gui::TBassNativeConfigPageForm;

// Pending events run before the grab so that the page is laid out and painted first. A failed
// write is recorded under the file's name and the calling test goes on.
void SaveAudioPageScreenshot(QWidget* iPage, const std::string& iName) {
  iPage->show();
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  // QPixmap::save does not create folders. The call does nothing when an earlier test has already
  // made this one.
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(iPage->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
}

// The numbers of a version text ("59.27.100" -> 59, 27, 100).
std::vector<int> VersionNumbers(const std::string& iText) {
  // Each run of digits counts, whatever separates the runs: "1.2.8-3" gives 1, 2, 8, 3, and a text
  // without digits gives an empty vector. std::stoi throws for a run too large for int.
  std::vector<int> numbers;
  static const std::regex kNumber("[0-9]+");
  for (auto it = std::sregex_iterator(iText.begin(), iText.end(), kNumber); it != std::sregex_iterator(); ++it)
    numbers.push_back(std::stoi(it->str()));
  return numbers;
}

// The module over a sound system without inputs.
class TNoInputAudioModule : public TBassAudioModule {
 public:
  using TBassAudioModule::TBassAudioModule;

 protected:
  // Answers false for every index and leaves the structure untouched, so the record tab can be
  // tested without inputs on a machine that has some.
  bool GetRecordDeviceInfo(int, BASS_DEVICEINFO&) override { return false; }
};

// A test first calls StartWith or StartWithoutInputs, which provide fInstance and fModule, and
// then Page, which hands that instance to the form. Stored comes last and reads back what
// SavePermanently wrote. Pages are locals of the test bodies, so they are gone before TearDown.
class AudioConfigPages : public SoundCardOutputs {
 protected:
  // This hides the base's static function of the same name, so the base must be called by hand.
  // The application object has to exist before the first widget or font call.
  static void SetUpTestSuite() {
    SoundCardOutputs::SetUpTestSuite();
    test::EnsureGuiApplication();
  }
  // A fixed font keeps the layout and the screenshots independent of the desktop's setting. The
  // old one is kept because the application object outlives the single test.
  void SetUp() override {
    SoundCardOutputs::SetUp();
    fAppFont = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", 9));
  }
  void TearDown() override {
    QApplication::setFont(fAppFont);
    SoundCardOutputs::TearDown();
  }

  // Starts the module with these "Device n" sections and, first, these "devices" lines.
  void StartWith(const std::map<int, std::string>& iDevices, const std::string& iDevicesIni = "") {
    // An empty text writes no file here. Otherwise the file has to be on disk before Start brings
    // the module up.
    if (!iDevicesIni.empty()) test::WriteFile(fRoot / "config" / "devices.ini", iDevicesIni);
    Start(iDevices);
  }
  // Builds the instance by hand instead of through Start, because the module has to be the class
  // without inputs. The empty "bass.ini" means no device section is stored.
  void StartWithoutInputs() {
    test::WriteFile(fRoot / "config" / "bass.ini", "");
    fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
    fModule = MakeRef<TNoInputAudioModule>(TRef<IInstanceData>(fInstance.Get()));
    // The instance gets the module through its interface while fModule keeps the concrete class;
    // both refer to the same object.
    fInstance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(fModule.Get())));
  }
  template <class T>
  std::unique_ptr<T> Page() {
    // The unique_ptr owns the form, so it is destroyed at the end of the test. The page is sized
    // but not shown; tests that need it on screen show it themselves.
    std::unique_ptr<T> page(gui::MakeForm<T>(nullptr, true, TRef<IInstanceData>(fInstance.Get())));
    page->resize(560, 520);
    return page;
  }
  // "bass.ini" as Python's configparser reads the flushed file: "section/key" -> value.
  std::map<std::string, std::string> Stored() {
    // The script reads the file on disk, so values still held in memory must be flushed first.
    fInstance->GetConfig()->Flush();
    // The parser's defaults are switched off where they would change the data: interpolation=None
    // keeps "%" as text, strict=False accepts repeated keys, optionxform=str keeps the case of key
    // names, and utf-8-sig skips a byte order mark. A missing file is no error to read() and gives
    // an empty map.
    const std::string script =
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-8-sig')\n"
        "for s in c.sections():\n"
        "    for k, v in c.items(s): print(s + '/' + k + '=' + v)\n";
    const test::TProgramResult r = test::RunProgram({"python3", "-c", script, (fRoot / "config" / "bass.ini").string()});
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(r.started && r.exitCode == 0) << "python3 cannot read bass.ini: " << r.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    // Splits at the first "=", so a value may itself contain one; lines without "=" are dropped.
    // "General/UpdatePeriod=20" becomes key "General/UpdatePeriod" with value "20".
    for (std::string line; std::getline(lines, line);)
      if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
  }
  // The marker keeps an absent key apart from a key stored with an empty value, and lets tests
  // expect that a key was not written.
  static std::string ValueOf(const std::map<std::string, std::string>& iStored, const std::string& iKey) {
    auto found = iStored.find(iKey);
    return found == iStored.end() ? "<missing>" : found->second;
  }
  // Gives -1 when no row has exactly this text; setCurrentIndex(-1) would then leave the box
  // without a selection.
  int IndexOfName(QComboBox* iBox, const std::string& iName) { return iBox->findText(QString::fromStdString(iName)); }

  QFont fAppFont;
};

// ---- general page ---------------------------------------------------------------------------------

TEST_F(AudioConfigPages, GeneralValuesAndOptionsRoundTripThroughTheStore) {
  StartWith({});
  // BASS takes the first two in milliseconds and the third in bytes. They are set after the module
  // has started and before the page is made, so the page has to read the running library: 30000 ms
  // shows as 30, and 65536 bytes as 64.
  BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 30000);
  BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 5000);
  BASS_SetConfig(BASS_CONFIG_ASYNCFILE_BUFFER, 65536);
  auto page = Page<TBassAudioConfigPageForm>();
  EXPECT_EQ(page->NetworkConnectionTimeout()->value(), 5) << "unset, the time-out that applies";
  EXPECT_EQ(page->NetworkReadTimeout()->text(), "30");
  EXPECT_EQ(page->AsyncFileBuffer()->value(), 64);
  EXPECT_EQ(page->NetworkBuffer()->value(), 5000);

  // Letters are not taken: the up-down keeps its value.
  page->NetworkBuffer()->selectAll();
  // Real key events pass through the spin box's validator. With the whole text selected, an
  // accepted letter would have replaced the number.
  QTest::keyClicks(page->NetworkBuffer(), "abc");
  EXPECT_EQ(page->NetworkBuffer()->value(), 5000);

  page->UpdatePeriod()->setValue(20);
  page->DefaultRecordPrebufferLength()->setValue(750);
  QListWidget* options = page->Options();
  // The rows are addressed by option enumerators below, so list order and enumeration must agree.
  // The fatal check comes first because item() returns null for a row that does not exist.
  ASSERT_EQ(options->count(), 4);
  options->item(boStreamPrescan)->setCheckState(Qt::Checked);
  options->item(boAsyncFileReading)->setCheckState(Qt::Checked);
  // Save carries the values into the running module and library, which GetOptions and
  // BASS_GetConfig check below; SavePermanently writes the keys that Stored reads.
  page->Save();
  page->SavePermanently();

  // The file holds the library's units, not the page's: the 5 shown for the connection time-out is
  // written as 5000. Values not edited on the page are written as well.
  const std::pair<const char*, const char*> general[] = {
      {"NetworkReadTimeout", "30000"}, {"NetworkBuffer", "5000"}, {"AsyncFileBuffer", "65536"}, {"NetworkConnectionTimeout", "5000"},
      {"UpdatePeriod", "20"},          {"DefaultRecordingPrebufferLength", "750"}};
  const auto saved = Stored();
  for (const auto& [key, value] : general) EXPECT_EQ(ValueOf(saved, std::string("General/") + key), value) << key;
  const std::pair<const char*, const char*> stored[] = {
      {"Pitching", "off"}, {"StreamPrescan", "on"}, {"CacheRemoteFiles", "off"}, {"AsyncFileReading", "on"}};
  for (const auto& [key, value] : stored) EXPECT_EQ(ValueOf(saved, std::string("Options/") + key), value) << key;
  // Compares the whole set, so an option switched on by mistake fails here too.
  EXPECT_EQ(fModule->GetOptions(), OptionBit(boStreamPrescan) | OptionBit(boAsyncFileReading));
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD), 20u);

  // A new page shows what the module now holds.
  auto again = Page<TBassAudioConfigPageForm>();
  EXPECT_EQ(again->Options()->item(boStreamPrescan)->checkState(), Qt::Checked);
  EXPECT_EQ(again->Options()->item(boPitching)->checkState(), Qt::Unchecked);
  EXPECT_EQ(again->DefaultRecordPrebufferLength()->value(), 750);
  SaveAudioPageScreenshot(again.get(), "audio_general_page.png");
  // A grab shows just the current tab, so the second one needs its own picture.
  again->Tabs()->setCurrentIndex(1);
  SaveAudioPageScreenshot(again.get(), "audio_general_page_info.png");
}

// pkg-config is the independent reference: each row must read "<name> Version a.b.c.d" and agree
// with what --modversion prints for the matching package. The rows must come in the order of the
// table.
TEST_F(AudioConfigPages, InfoListShowsEachPartAsPkgConfigKnowsIt) {
  StartWith({});
  auto page = Page<TBassAudioConfigPageForm>();
  const std::pair<const char*, const char*> parts[] = {
      {"libavformat", "libavformat"}, {"libavcodec", "libavcodec"}, {"libswresample", "libswresample"},
      {"PortAudio", "portaudio-2.0"}, {"ALSA", "alsa"},             {"JACK", "jack"},
      {"Rubber Band", "rubberband"}};
  QListWidget* info = page->Info();
  // One row more than there are parts: the list ends with an empty line, checked at the end.
  ASSERT_EQ(info->count(), int(std::size(parts)) + 1);
  for (size_t i = 0; i < std::size(parts); ++i) {
    const auto& [name, package] = parts[i];
    const std::string line = info->item(int(i))->text().toStdString();
    const std::string prefix = std::string(name) + " Version ";
    // rfind with position 0 can match only at the start, which makes it a "starts with" test. It
    // is fatal because the prefix is cut off next.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::vector<int> shown = VersionNumbers(line.substr(prefix.size()));
    ASSERT_EQ(shown.size(), 4u) << line;
    const test::TProgramResult r = test::RunProgram({"pkg-config", "--modversion", package});
    ASSERT_TRUE(r.started && r.exitCode == 0) << "pkg-config does not know " << package << ": " << r.err;
    const std::vector<int> expected = VersionNumbers(r.out);
    ASSERT_FALSE(expected.empty()) << r.out;
    // A row has four numbers, but a package may give fewer, so only the shared leading ones are
    // compared: for "1.2.8" the fourth shown number is not checked.
    for (size_t k = 0; k < expected.size() && k < 4; ++k) EXPECT_EQ(shown[k], expected[k]) << line << " / " << r.out;
  }
  EXPECT_EQ(info->item(info->count() - 1)->text(), "");
}

// ---- sound-card page ------------------------------------------------------------------------------

TEST_F(AudioConfigPages, IgnoredOutputIsLeftOutAndEntriesWriteToTheirOwnNumbers) {
  // Output 2 is ignored, which leaves a gap in the device numbers. That makes a mix-up between a
  // row in the box and a device number visible.
  StartWith({}, "[IgnoreDevice]\r\nBASS:2=on\r\n");
  auto page = Page<TBassNativeConfigPageForm>();
  const auto& entries = page->PlaybackDeviceInfo();
  ASSERT_GE(entries.size(), 3u) << "the machine lists fewer than three outputs";
  std::vector<int> numbers;
  // Entry 0 is skipped: it has no row in the box, so row i belongs to entry i + 1. The size check
  // above guarantees the two numbers read below.
  for (size_t i = 1; i < entries.size(); ++i) numbers.push_back(entries[i].Device->GetDeviceIndex());
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 3);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 2), 0);
  EXPECT_EQ(page->PlaybackDevice()->count(), int(numbers.size()));

  // Row 1 is entry 2, which is device 3, so the rate must land in "Device 3". Code that counted
  // rows instead would write to "Device 2".
  page->PlaybackDevice()->setCurrentIndex(1);
  page->PlaybackSampleRate()->setText("48000");
  page->SavePermanently();
  const auto saved = Stored();
  EXPECT_EQ(ValueOf(saved, "Device 3/Samplerate"), "48000");
  EXPECT_EQ(ValueOf(saved, "Device 2/Samplerate"), "<missing>");
}

// Three places hold a setting here: the page's working copy, the device object and the file. Edits
// reach the first, Save the second, SavePermanently the third, and each step is checked
// separately.
TEST_F(AudioConfigPages, EditsChangeOnlyTheWorkingCopyUntilSaved) {
  StartWith({{Two(), "Samplerate=44100\r\nBufferSize=300\r\nMixerBufferSize=60\r\nMode=HardwareMixing"}});
  auto page = Page<TBassNativeConfigPageForm>();
  QComboBox* box = page->PlaybackDevice();
  const int two = IndexOfName(box, "tarvok_two");
  const int spare = IndexOfName(box, "tarvok_spare");
  ASSERT_GE(two, 0);
  ASSERT_GE(spare, 0);
  box->setCurrentIndex(two);
  EXPECT_EQ(page->PlaybackSampleRate()->text(), "44100");
  EXPECT_EQ(page->PlaybackBufferSize()->value(), 300);

  // The sample rate: a number is taken, any other text keeps the previous value.
  const std::pair<const char*, int32_t> rates[] = {{"44k", 44100}, {"48000", 48000}, {"", 48000}, {" 32000 ", 32000}};
  // The cases build on each other, so their order matters: "44k" keeps the 44100 of the section,
  // "48000" is taken, and " 32000 " is taken despite its spaces. The final 32000 is what the file
  // must hold at the end.
  for (const auto& [text, rate] : rates) {
    page->PlaybackSampleRate()->selectAll();
    QTest::keyClicks(page->PlaybackSampleRate(), text);
    page->Save();
    EXPECT_EQ(Card(Two())->GetSampleRate(), rate) << text;
  }

  page->PlaybackBufferSize()->setValue(450);
  page->PlaybackMixerBufferSize()->setValue(80);
  // The rows of the box follow the mode enumeration, so an enumerator serves as index.
  page->Mode()->setCurrentIndex(bndmSoftwareMixing);
  QListWidget* options = page->PlaybackOptions();
  ASSERT_EQ(options->count(), 5);
  options->item(bnpdoForceMultichannel)->setCheckState(Qt::Checked);
  options->item(bnpdoSampleFloat)->setCheckState(Qt::Unchecked);
  // Another device and back: the controls show each device's own copy, and the device is untouched.
  box->setCurrentIndex(spare);
  // Shows the spare output's own mode, so the edit made for the other output has not leaked into
  // it.
  EXPECT_EQ(page->Mode()->currentIndex(), int(Card(Spare())->GetMode()));
  box->setCurrentIndex(two);
  EXPECT_EQ(page->PlaybackBufferSize()->value(), 450);
  EXPECT_EQ(page->Mode()->currentIndex(), int(bndmSoftwareMixing));
  EXPECT_EQ(options->item(bnpdoForceMultichannel)->checkState(), Qt::Checked);
  // No Save has run since the mode was changed, so the device still has the mode of its section.
  EXPECT_EQ(Card(Two())->GetMode(), bndmHardwareMixing);

  page->Save();
  page->SavePermanently();
  EXPECT_EQ(Card(Two())->GetMode(), bndmSoftwareMixing);
  EXPECT_EQ(Card(Two())->GetMixerBufferSize(), 80);
  // The exact set: float samples, unticked above, are gone, and the untouched options are off.
  EXPECT_EQ(Card(Two())->GetOptions(), OptionBit(bnpdoForceMultichannel));
  const std::string section = "Device " + std::to_string(Two()) + "/";
  const auto saved = Stored();
  const std::pair<const char*, const char*> stored[] = {
      {"Mode", "SoftwareMixing"}, {"Samplerate", "32000"},      {"BufferSize", "450"},
      {"MixerBufferSize", "80"},  {"ForceMultichannel", "on"}, {"SampleFloat", "off"}, {"KeepOpen", "off"}};
  for (const auto& [key, value] : stored) EXPECT_EQ(ValueOf(saved, section + key), value) << key;
}

TEST_F(AudioConfigPages, UnreadableStoredNumbersShowDefaultsAndAreWrittenAsNumbers) {
  // Two values are no numbers, one is valid, and "Comment" is a key the page does not know.
  StartWith({{Two(), "Samplerate=fast\r\nBufferSize=big\r\nMixerBufferSize=60\r\nComment=kept"}});
  auto page = Page<TBassNativeConfigPageForm>();
  page->PlaybackDevice()->setCurrentIndex(IndexOfName(page->PlaybackDevice(), "tarvok_two"));
  EXPECT_EQ(page->PlaybackSampleRate()->text(), "44100");
  EXPECT_EQ(page->PlaybackBufferSize()->value(), 500);
  // Saving without an edit still replaces the unreadable texts by the numbers shown, while the
  // unknown key stays in the section.
  page->SavePermanently();
  const std::string section = "Device " + std::to_string(Two()) + "/";
  const auto saved = Stored();
  EXPECT_EQ(ValueOf(saved, section + "Samplerate"), "44100");
  EXPECT_EQ(ValueOf(saved, section + "BufferSize"), "500");
  EXPECT_EQ(ValueOf(saved, section + "Comment"), "kept");
}

TEST_F(AudioConfigPages, RecordTabWithoutInputsIsEmptyAndDisabled) {
  StartWithoutInputs();
  auto page = Page<TBassNativeConfigPageForm>();
  EXPECT_EQ(page->RecordDevice()->count(), 0);
  EXPECT_FALSE(page->RecordSampleRate()->isEnabled());
  EXPECT_FALSE(page->RecordOptions()->isEnabled());
  // Without an input the field is blank, not a default rate. The option list keeps its one row but
  // is disabled.
  EXPECT_EQ(page->RecordSampleRate()->text(), "");
  EXPECT_EQ(page->RecordOptions()->count(), 1);
  // Both saves must cope with an empty device list and must not create a section for input 0.
  page->Save();
  page->SavePermanently();
  EXPECT_EQ(ValueOf(Stored(), "Record Device 0/Samplerate"), "<missing>");
}

TEST_F(AudioConfigPages, RecordSettingsRoundTripForEachInput) {
  StartWith({});
  // Inputs depend on the machine, so a missing one skips the test instead of failing it.
  if (fModule->GetRecordDeviceCount() == 0) GTEST_SKIP() << "the test's sound system offers no input";
  auto page = Page<TBassNativeConfigPageForm>();
  ASSERT_EQ(page->RecordDevice()->count(), fModule->GetRecordDeviceCount());
  TRef<IBassNativeRecordDevice> input = fModule->GetRecordDevice(0);
  EXPECT_EQ(page->RecordDevice()->itemText(0).toStdString(), input->GetDeviceName());
  EXPECT_TRUE(page->RecordSampleRate()->isEnabled());
  // Not a number, so the working copy keeps its rate and Save leaves the input at 44100.
  page->RecordSampleRate()->setText("48k");
  page->Save();
  EXPECT_EQ(input->GetSampleRate(), 44100);
  page->RecordSampleRate()->setText("48000");
  page->RecordOptions()->item(bnrdoSampleFloat)->setCheckState(Qt::Unchecked);
  page->Save();
  page->SavePermanently();
  EXPECT_EQ(input->GetSampleRate(), 48000);
  EXPECT_FALSE(input->GetOptions().Contains(bnrdoSampleFloat));
  const auto saved = Stored();
  EXPECT_EQ(ValueOf(saved, "Record Device 0/Samplerate"), "48000");
  // The channel count is written without having been edited. It is compared with the input's own
  // value because it depends on the hardware.
  EXPECT_EQ(ValueOf(saved, "Record Device 0/Channels"), std::to_string(input->GetChannels()));
  EXPECT_EQ(ValueOf(saved, "Record Device 0/SampleFloat"), "off");
}

TEST_F(AudioConfigPages, MeterShowsOnlyWhileTheOutputMixes) {
  StartWith({{Two(), "Mode=SoftwareMixing\r\nMixerBufferSize=100"}});
  const std::string tone = (fRoot / "tone8s.wav").string();
  // Makes eight seconds of a half-scale sine, long enough for the meter to be refreshed while it
  // plays. The error output is merged into r.out so that the assertion can print it.
  const test::TProgramResult r = test::RunProgram(
      {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "8", "sine", "440", "vol", "0.5"},
      {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(r.started && r.exitCode == 0) << r.out;
  auto page = Page<TBassNativeConfigPageForm>();
  page->show();
  page->PlaybackDevice()->setCurrentIndex(IndexOfName(page->PlaybackDevice(), "tarvok_two"));
  gui::TDeviceMeterPanel* panel = page->PlaybackMeter();
  // isHidden asks for the widget's own flag, while isVisible would also depend on its parents
  // being shown.
  EXPECT_TRUE(panel->Meter()->isHidden());
  EXPECT_FALSE(panel->Caption()->isHidden());
  EXPECT_EQ(panel->Caption()->text(), "Peakmeter is only available when the device is active in software mixing mode.");

  TRef<IAudioSource> source = Build("BASS:" + std::to_string(Two()), tone);
  source->Start();
  // The meter changes while events are processed, so the test keeps them running. Half scale is
  // about -6 dB, well above the limit of -20.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return !panel->Meter()->isHidden() && panel->Meter()->Level(0) > -20; }))
      << "the meter did not show the tone";
  EXPECT_TRUE(panel->Caption()->isHidden());
  SaveAudioPageScreenshot(page.get(), "audio_sound_card_page.png");

  // Stopping is not enough for the meter to go: the reference is dropped as well, so that the
  // output can close.
  source->Stop();
  source = nullptr;
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return panel->Meter()->isHidden() && !panel->Caption()->isHidden(); }))
      << "the meter stayed after the output closed";
}

TEST_F(AudioConfigPages, InfoShowsWhatTheOutputReportsAndNothingWhenItCannotOpen) {
  StartWith({});
  // Must exist before the button is clicked: it answers the message boxes and records them in
  // Asked, so no box waits for a user.
  test::TDialogAnswers answers(0);
  auto page = Page<TBassNativeConfigPageForm>();
  page->PlaybackDevice()->setCurrentIndex(IndexOfName(page->PlaybackDevice(), "tarvok_two"));
  QTest::mouseClick(page->PlaybackDeviceInfoButton(), Qt::LeftButton);
  // The information arrives later than the click, so events are processed until nothing is
  // pending. Only then does the number of boxes mean anything.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page->InfoPending(); }, 30000));
  ASSERT_EQ(answers.Asked.size(), 1u);
  const std::string text = answers.Asked[0].Text;
  for (const char* line : {"Emulated: yes", "Speakers: 2", "Minimum sample rate: ", "Maximum sample rate: ",
                           "Continuous sample rate: ", "Minimum recommended buffer size: ", "Latency: "})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_EQ(text.find("DirectSound"), std::string::npos);
  std::smatch rates;
  // The pattern also demands that the two lines follow each other directly. Its two groups are the
  // rates compared below.
  ASSERT_TRUE(std::regex_search(text, rates, std::regex("Minimum sample rate: (\\d+)\nMaximum sample rate: (\\d+)")));
  EXPECT_GT(std::stoi(rates[1]), 0);
  EXPECT_LE(std::stoi(rates[1]), std::stoi(rates[2]));
  EXPECT_FALSE(IsOpen(Two())) << "the output stays open after its information";

  // A rate the sound system refuses: the opening error is logged and no box shows.
  answers.Reset(0);
  // The rate has to reach the device through Save, because the opening uses the device's settings
  // and not the text in the field.
  page->PlaybackSampleRate()->setText("500000");
  page->Save();
  QTest::mouseClick(page->PlaybackDeviceInfoButton(), Qt::LeftButton);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page->InfoPending(); }, 30000));
  // One more round of events gives a box that was queued late the chance to be recorded before the
  // test expects none.
  QApplication::processEvents();
  EXPECT_TRUE(answers.Asked.empty());
  const std::vector<std::string> errors = Log(lcError);
  // Both fragments must stand in the same log entry; other errors beside it do not matter.
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
    return e.find("cannot be opened") != std::string::npos && e.find("BASS_Init") != std::string::npos;
  })) << testing::PrintToString(errors);
}

TEST_F(AudioConfigPages, RegisteredForTheControlPanelUnderTheAudioModule) {
  // Installed before the module starts, so that the page classes are known by the time the
  // instance's factory is asked.
  gui::InstallAudioConfigPages();
  StartWith({});
  std::vector<std::string> paths;
  // Classes without the page interface are passed over. Other pages may be registered too, so the
  // two paths are searched for instead of comparing the whole list.
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(gui::kControlPanelPageGUID))
    if (TRef<gui::IConfigPageAdapter> adapter = Supports<gui::IConfigPageAdapter>(c)) paths.push_back(adapter->GetPath());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "Audio Settings\\General"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "Audio Settings\\DirectSound"), paths.end());
}

}  // namespace
}  // namespace tarvok
