// Tests of the two audio device pages: the JACK page over a dummy JACK server with eight ports each
// way (the channel-group views, ticking pairs, the edits, options applied at once, the saved section
// read back by Python's configparser, "Info..." with the server running and stopped, the meters), and
// the endpoint page over a PulseAudio server of the test's own with null sinks (`pactl list short
// sinks` as the reference for the mix format), with screenshots of both pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

#include "classes/factory.h"
#include "gui/base/config_gui_fixtures.h"
#include "gui/base/peakmeter.h"
#include "gui/config/jack_config_page.h"
#include "gui/config/pulse_alsa_config_page.h"
#include "sound/audio_module.h"
#include "sound/cardless_audio_module.h"
#include "sound/source_fixtures.h"
#include "support/jack_server.h"
#include "support/pulse_server.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using gui::TBassASIOConfigPageForm;
using gui::TBassWASAPIConfigPageForm;
using gui::TWASAPIDeviceSettings;
using gui::dcPlayback;
using gui::dcRecord;

// The page must be visible and its pending events handled before the grab, or the picture could
// show an unfinished layout. A failed write is recorded, but the test goes on.
void SaveDevicePageScreenshot(QWidget* iPage, const std::string& iName) {
  iPage->show();
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(iPage->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
}

// The keys of one section of an INI file as Python's configparser reads them ("" when the section is
// missing), one "key=value" line each, in file order.
std::string SectionByConfigParser(const std::filesystem::path& iFile, const std::string& iSection) {
  // File and section travel as arguments instead of being pasted into the script, so names such as
  // "pulse:tarvok_page_eight" need no quoting. The parser is set to keep the case of keys, to take
  // "%" literally, to accept repeated keys and to skip a byte order mark.
  const test::TProgramResult r = test::RunProgram(
      {"python3", "-c",
       "import configparser, sys\n"
       "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
       "c.optionxform = str\n"
       "c.read(sys.argv[1], encoding='utf-8-sig')\n"
       "if c.has_section(sys.argv[2]):\n"
       "    for k, v in c.items(sys.argv[2]): print(k + '=' + v)\n",
       iFile.string(), iSection});
  // Not fatal, because ASSERT cannot be used in a function with a return value; after a failure
  // the text returned is whatever the program printed.
  EXPECT_TRUE(r.started && r.exitCode == 0) << "python3 is missing or failed: " << r.err;
  return r.out;
}

// The page classes registered under iGUID whose path is iPath.
std::vector<TRef<gui::IConfigPageAdapter>> PagesAt(IFactory* iFactory, const TGUID& iGUID, const std::string& iPath) {
  // Returns every match and not just the first, so that a caller can also notice a page registered
  // twice. Classes without the page interface are passed over.
  std::vector<TRef<gui::IConfigPageAdapter>> pages;
  for (const TRef<IFactoryClass>& entry : iFactory->GetClasses(iGUID))
    if (TRef<gui::IConfigPageAdapter> page = Supports<gui::IConfigPageAdapter>(entry); page && page->GetPath() == iPath)
      pages.push_back(page);
  return pages;
}

// A 1 kHz sine at half scale on every channel, made as it is pulled.
struct TAudioPageTone {
  int Channels = 2;
  int Rate = 48000;
  // Kept between calls, so that the sine continues without a jump where one buffer ends and the
  // next begins.
  double Phase = 0;
  // Static because BASS takes a plain function pointer; the object comes back through iUser and
  // must outlive the stream. The buffer is filled with floats, so the stream has to be created
  // with BASS_SAMPLE_FLOAT.
  static DWORD Proc(HSTREAM, void* iBuffer, DWORD iLength, void* iUser) {
    auto* tone = static_cast<TAudioPageTone*>(iUser);
    auto* samples = static_cast<float*>(iBuffer);
    // Rounds down to whole frames: with two channels a frame is 8 bytes, so a request for 4100
    // bytes gives 512 frames, or 4096 bytes.
    const DWORD frames = iLength / DWORD(sizeof(float) * tone->Channels);
    for (DWORD f = 0; f < frames; ++f) {
      const float value = 0.5f * float(std::sin(tone->Phase));
      for (int c = 0; c < tone->Channels; ++c) samples[f * tone->Channels + c] = value;
      // The step is one frame's share of a 1000 Hz cycle: at 44100 Hz about 0.1425 radians, or
      // 44.1 frames per cycle.
      tone->Phase += 2 * M_PI * 1000 / tone->Rate;
    }
    // BASS expects the number of bytes written. The end flag is not set, so the tone lasts until
    // the stream is freed.
    return frames * DWORD(sizeof(float) * tone->Channels);
  }
};

// Shared ground of both page fixtures. A derived Start calls NewInstance and then adds its module,
// OpenPage builds a form on that instance, and SavedSection reads back what the page saved.
class AudioPagesBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // The font is fixed so that layout and screenshots do not depend on the desktop. The "config"
  // folder is made here because NewInstance writes "bass.ini" into it.
  void SetUp() override {
    fAppFont = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", 9));
    std::filesystem::create_directories(fRoot / "config");
  }
  void TearDown() override {
    QApplication::setFont(fAppFont);
    // These modules were not added to the instance, so its Finalize does not reach them.
    for (const TRef<IModule>& module : fExtraModules) module->Finalize();
    // Still null when SetUp skipped or failed before a test could call NewInstance; TearDown runs
    // in that case too.
    if (fInstance) {
      // Undoes the Add of NewInstance while the client list is still in use, before the instance
      // is finalized.
      fInstance->GetClients()->Remove(static_cast<IBassManager*>(fManager.Get()));
      fInstance->Finalize();
    }
  }
  void NewInstance(const std::string& iBassIni) {
    // Written before the instance is created, so that the settings are in place when modules and
    // pages ask for them.
    test::WriteFile(fRoot / "config" / "bass.ini", iBassIni);
    fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
    fInstance->GetClients()->Add(static_cast<IBassManager*>(fManager.Get()));
  }
  template <class TPage>
  std::unique_ptr<TPage> OpenPage() {
    std::unique_ptr<TPage> page(gui::MakeForm<TPage>(nullptr, true, TRef<IInstanceData>(fInstance.Get())));
    page->resize(560, 520);
    // Shown at once because some tests ask isVisible, which is false for every child of a page
    // that is not shown.
    page->show();
    return page;
  }
  std::string SavedSection(const std::string& iSection) {
    // The parser reads the file, so settings still in memory have to be written out first.
    fInstance->GetConfig()->Flush();
    return SectionByConfigParser(fRoot / "config" / "bass.ini", iSection);
  }

  // Declared first and therefore destroyed last: the folder outlives the instance and the modules
  // that use its files.
  test::TempDir fRoot;
  QFont fAppFont;
  TRef<test::TTestBassManager> fManager = MakeRef<test::TTestBassManager>();
  TRef<test::TSoundTestInstance> fInstance;
  // Modules a test initializes itself without adding them to the instance; TearDown finalizes
  // them.
  std::vector<TRef<IModule>> fExtraModules;
};

// ---- the JACK page -----------------------------------------------------------------------------------

using test::TCardlessAudioModule;

// Each test gets its own JACK server. SetUp starts it and points the module code at it, Start
// builds the modules over it, and View and Tick turn the channel lists into short texts and back.
class JackConfigPage : public AudioPagesBase {
 protected:
  void SetUp() override {
    AudioPagesBase::SetUp();
    // The process id in the name keeps test programs running side by side from meeting on one
    // server.
    fServer = "tarvok-page-" + std::to_string(::getpid());
    // The rate of 48000, the period of 256 frames and the eight ports each way are the values the
    // "Info..." test looks for.
    const bool up = fJack.Start(fServer, {"-r", "48000", "-p", "256", "-P", "8", "-C", "8"},
                                (fRoot / "jackd.log").string());
    // Skips only where the server program is missing and "CI" is not set. In a CI run a missing
    // server is a failure, and so is a server that does not start.
    if (!up && fJack.Missing() && !std::getenv("CI")) GTEST_SKIP() << fJack.Error();
    ASSERT_TRUE(up) << fJack.Error();
    JackSetServers({fServer});
  }
  void TearDown() override {
    // The base goes first, so that the modules are finalized while the server list still names
    // their server. The list is cleared afterwards because it would otherwise carry over into the
    // next test.
    AudioPagesBase::TearDown();
    JackSetServers({});
  }
  // The audio module and the JACK module over "bass"/"ASIO Device 0" with iKeys.
  void Start(const std::string& iKeys = "") {
    // With the default argument the section exists but has no keys, so the device starts from its
    // defaults.
    NewInstance("[ASIO Device 0]\r\n" + iKeys + "\r\n");
    fInstance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(
        MakeRef<TCardlessAudioModule>(TRef<IInstanceData>(fInstance.Get())).Get())));
    fModule = MakeRef<TBassASIOModule>(TRef<IInstanceData>(fInstance.Get()));
    fInstance->AddModule(TRef<IModule>(static_cast<IBassASIOModule*>(fModule.Get())));
    // One server in the list must give one device; the tests use index 0 throughout. A fatal
    // failure here ends Start, not the test that called it.
    ASSERT_EQ(fModule->GetDeviceCount(), 1);
  }
  TRef<TBassASIOPhysicalDevice> Device() {
    // The tests need setters and the use count of the concrete class. If the device were of
    // another class, the cast would give null.
    return TRef<TBassASIOPhysicalDevice>(dynamic_cast<TBassASIOPhysicalDevice*>(fModule->GetDevice(0).Get()));
  }
  // "S" or "M" for the checked view, then one "x" or "." per pair, then "|" and the edit's text.
  static std::string View(TBassASIOConfigPageForm& iPage, bool iInput) {
    // For example "Sx.x.|" means the stereo view with pairs 1 and 3 ticked and an empty edit, and
    // "M....|2,3" the manual view with nothing ticked and "2,3" in the edit. "?" stands for
    // neither view being checked.
    std::string view = iPage.StereoRadio(iInput)->isChecked() ? "S" : (iPage.ManualRadio(iInput)->isChecked() ? "M" : "?");
    QListWidget* list = iPage.ChannelList(iInput);
    for (int i = 0; i < list->count(); ++i) view += list->item(i)->checkState() == Qt::Checked ? "x" : ".";
    return view + "|" + iPage.GroupEdit(iInput)->text().toStdString();
  }
  // iPairs counts from 1. Every row is set, so pairs left out are unticked and earlier ticks do
  // not survive: {1, 4} on four rows gives "x..x".
  static void Tick(TBassASIOConfigPageForm& iPage, bool iInput, const std::vector<int>& iPairs) {
    QListWidget* list = iPage.ChannelList(iInput);
    for (int i = 0; i < list->count(); ++i)
      list->item(i)->setCheckState(std::find(iPairs.begin(), iPairs.end(), i + 1) != iPairs.end() ? Qt::Checked
                                                                                                  : Qt::Unchecked);
  }

  std::string fServer;
  test::TJackServer fJack;
  TRef<TBassASIOModule> fModule;
};

TEST_F(JackConfigPage, TheModuleRegistersThePageForBothLists) {
  // The page is installed before the module starts, because the test expects it in the factory
  // once the module is there.
  gui::InstallJackConfigPage();
  Start();
  for (const TGUID& list : {gui::IConfigPageAdapter::IID, gui::kControlPanelPageGUID}) {
    const auto pages = PagesAt(fInstance->GetFactory(), list, "Audio Settings\\ASIO");
    // Exactly one entry in each list; a second registration of the page would fail here.
    ASSERT_EQ(pages.size(), 1u);
    std::unique_ptr<gui::TBaseConfigPageForm> page(
        pages[0]->CreateForm(nullptr, TRef<IInstanceData>(fInstance.Get()), true));
    EXPECT_TRUE(dynamic_cast<TBassASIOConfigPageForm*>(page.get()));
  }
}

TEST_F(JackConfigPage, GroupTextsShowAsTickedPairsOrAsTheManualText) {
  Start();
  // Groups are separated by ";" and channels, counted from 1, by ",". An empty text ticks every
  // pair and "-" none; "1,2;5,6" ticks pairs 1 and 3. Text that is not made of such pairs goes to
  // the manual view unchanged: "2,3" crosses two pairs, "1,2,3,4" is one group of four, "9,10"
  // lies beyond the eight ports, and "1;a" does not parse.
  struct TCase {
    std::string Text, View;
  } cases[] = {
      {"", "Sxxxx|"},
      {"1,2;5,6", "Sx.x.|"},
      {" 1 , 2 ; 7,8 ", "Sx..x|"},
      {"-", "S....|"},
      {"2,3", "M....|2,3"},
      {"1,2,3,4", "M....|1,2,3,4"},
      {"1,2;9,10", "M....|1,2;9,10"},
      {"1;a", "M....|1;a"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("\"" + c.Text + "\"");
    // Set on the device before the page is opened, because the page takes its working copy when it
    // is created. That is also why each case opens a new page.
    Device()->SetOutputChannelGroups(c.Text);
    Device()->SetInputChannelGroups(c.Text);
    auto page = OpenPage<TBassASIOConfigPageForm>();
    EXPECT_EQ(View(*page, false), c.View);
    EXPECT_EQ(View(*page, true), c.View);
    // Showing a text stores nothing: the working copy is the device's text as it was.
    EXPECT_EQ(page->Config()[0].OutputChannelGroups, c.Text);
    EXPECT_EQ(page->Config()[0].InputChannelGroups, c.Text);
  }
  Device()->SetOutputChannelGroups("1,2;5,6");
  auto page = OpenPage<TBassASIOConfigPageForm>();
  // Row 3 is the fourth pair and so joins ports 7 and 8. The names come from the server's ports,
  // not from the group text.
  EXPECT_EQ(page->ChannelList(false)->item(3)->text(), "out_7 + out_8");
  EXPECT_EQ(page->ChannelList(true)->item(0)->text(), "in_1 + in_2");
  EXPECT_EQ(page->DeviceBox()->currentText().toStdString(), "JACK (" + fServer + ")");
  // The prefix is 13 characters long; the next check makes sure that something follows it.
  EXPECT_EQ(page->VersionLabel()->text().left(13), "JACK Version ");
  EXPECT_GT(page->VersionLabel()->text().size(), 13);
  EXPECT_FALSE(page->ControlPanelButton()->isVisible());
  page->Tabs()->setCurrentIndex(1);
  SaveDevicePageScreenshot(page.get(), "jack_config_page_outputs.png");
}

TEST_F(JackConfigPage, TickingPairsBuildsTheGroupTextAndManualEditsAreStoredAsTyped) {
  Start();
  auto page = OpenPage<TBassASIOConfigPageForm>();
  // The way back from ticks to text: pair n stands for channels 2n-1 and 2n, so {1, 4} gives
  // "1,2;7,8". The two extremes have their own forms, "-" for no pair and an empty text for all of
  // them.
  struct TCase {
    std::vector<int> Pairs;
    std::string Stored;
  } cases[] = {{{}, "-"}, {{1, 2, 3, 4}, ""}, {{1, 4}, "1,2;7,8"}, {{2}, "3,4"}};
  // The last case leaves "3,4" on both sides, and the steps after the loop start from there.
  for (bool input : {true, false})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(input ? "inputs " : "outputs ") + "\"" + c.Stored + "\"");
      Tick(*page, input, c.Pairs);
      EXPECT_EQ(input ? page->Config()[0].InputChannelGroups : page->Config()[0].OutputChannelGroups, c.Stored);
    }
  // The manual view stores the edit as typed, a text that does not parse too; ticks then store nothing.
  page->ManualRadio(true)->click();
  // Changing to the manual view hands over the text built from the ticks instead of an empty edit.
  EXPECT_EQ(page->GroupEdit(true)->text(), "3,4");
  page->GroupEdit(true)->setText("1;a");
  // The ticks do change in the list, but while the manual view is chosen they must not overwrite
  // the typed text.
  Tick(*page, true, {1});
  EXPECT_EQ(page->Config()[0].InputChannelGroups, "1;a");
  // Back in the stereo view, the ticks count again.
  page->StereoRadio(true)->click();
  // The click alone rebuilds the text from the ticks: pair 1, ticked above, gives "1,2" and
  // replaces "1;a".
  EXPECT_EQ(page->Config()[0].InputChannelGroups, "1,2");

  page->Save();
  // Until this Save the edits were in the page's copy. The outputs still hold the "3,4" left by
  // the loop.
  EXPECT_EQ(Device()->GetInputChannelGroups(), "1,2");
  EXPECT_EQ(Device()->GetOutputChannelGroups(), "3,4");
}

TEST_F(JackConfigPage, EditsKeepTheirValueOnBadTextAndOptionsApplyAtOnce) {
  Start("Samplerate=44100\r\nBufferSize=128");
  auto page = OpenPage<TBassASIOConfigPageForm>();
  EXPECT_EQ(page->SampleRateEdit()->text(), "44100");
  EXPECT_EQ(page->BufferSizeUpDown()->value(), 128);

  // A valid number reaches the working copy as soon as the text changes, without Enter or a change
  // of focus.
  page->BufferSizeEdit()->setText("512");
  EXPECT_EQ(page->Config()[0].BufferSize, 512);
  // The refused text must leave the last good number, 512, and not the 128 the page started with.
  page->BufferSizeEdit()->setText("abc");
  EXPECT_EQ(page->BufferSizeUpDown()->value(), 512);
  EXPECT_EQ(page->Config()[0].BufferSize, 512);
  page->SampleRateEdit()->setText("48000");
  // Follows a valid edit on purpose: the rate that has to survive is the 48000 just typed, not the
  // 44100 from the file.
  page->SampleRateEdit()->setText("48k");
  EXPECT_EQ(page->Config()[0].Samplerate, 48000);
  // Edits wait for Save.
  EXPECT_EQ(Device()->GetBufferSize(), 128);

  QListWidget* options = page->OptionList();
  ASSERT_EQ(options->count(), 3);
  EXPECT_EQ(options->item(2)->text(), "Use a separate thread for processing.");
  // Ticked although the section has no key for it, so this option is on by default. It therefore
  // appears in the set expected after the tick below.
  EXPECT_EQ(options->item(1)->checkState(), Qt::Checked);
  // Unlike the edits, a change in this list is applied immediately, and it takes the waiting
  // buffer size and sample rate with it. No Save is called in this test.
  options->item(2)->setCheckState(Qt::Checked);
  EXPECT_EQ(Device()->GetOptions(), (TBassASIODeviceOptions{badoSampleFloat, badoSeparateThread}));
  // Applying the page applies every edit of it.
  EXPECT_EQ(Device()->GetBufferSize(), 512);
  EXPECT_EQ(Device()->GetSampleRate(), 48000);
}

TEST_F(JackConfigPage, SavePermanentlyWritesTheDeviceSection) {
  // The section starts with a key the page changes and one it does not know, to show what happens
  // to each.
  Start("Samplerate=44100\r\nUnrelated=kept");
  auto page = OpenPage<TBassASIOConfigPageForm>();
  page->SampleRateEdit()->setText("48000");
  page->BufferSizeEdit()->setText("256");
  Tick(*page, false, {1, 4});
  page->ManualRadio(true)->click();
  page->GroupEdit(true)->setText("1;a");
  page->OptionList()->item(1)->setCheckState(Qt::Unchecked);
  page->Save();
  page->SavePermanently();
  // The comparison includes the order: keys already in the file keep their places, with the rate
  // replaced, and new keys follow after them. Ticked pairs 1 and 4 are written as "1,2;7,8", and
  // the manual text as it was typed.
  EXPECT_EQ(SavedSection("ASIO Device 0"),
            "Samplerate=48000\nUnrelated=kept\nBufferSize=256\nIgnoreDevice=off\nSampleFloat=off\nSeparateThread=off\n"
            "OutputChannelGroups=1,2;7,8\nInputChannelGroups=1;a\n");
}

TEST_F(JackConfigPage, InfoAsksTheServerOnAWorkerAndReleasesTheDevice) {
  Start();
  // Created before the click so that the message box is answered and recorded instead of waiting
  // for a user.
  test::TDialogAnswers answers(0);
  auto page = OpenPage<TBassASIOConfigPageForm>();
  page->DeviceInfoButton()->click();
  // The worker's result is delivered through the event loop, so events must keep running until
  // nothing is pending.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page->InfoPending(); }, 30000));
  ASSERT_EQ(answers.Asked.size(), 1u);
  const std::string text = answers.Asked[0].Text;
  EXPECT_EQ(answers.Asked[0].Type, gui::TMsgDlgType::Information);
  for (const std::string& line : {"Device name: JACK (" + fServer + ")", std::string("Sample rate: 48000 Hz"),
                                  std::string("Outputs: 8"), std::string("Inputs: 8"),
                                  std::string("Default buffer length: 256 samples")})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // mid(13) cuts off "JACK Version ", which leaves the bare version for the comparison.
  EXPECT_NE(text.find("Version: " + page->VersionLabel()->text().mid(13).toStdString()), std::string::npos) << text;
  // The worker had to acquire the device for its questions; a count of 0 shows that it gave it
  // back.
  EXPECT_EQ(Device()->GetUseCount(), 0);

  // The meters follow the client: shown while it runs, the caption while it does not (both sides,
  // whichever side holds the client). They sit on tabs not shown, so their own flags are asked.
  Device()->AcquireDevice(0);
  // Refreshes the meters directly, so the test need not wait for the page to do it.
  page->UpdateMeters();
  EXPECT_FALSE(page->Peakmeter(false)->isHidden());
  EXPECT_TRUE(page->MeterCaption(false)->isHidden());
  EXPECT_FALSE(page->Peakmeter(true)->isHidden());
  // Balances the acquisition above. Without it the meters would stay and the use count at the end
  // of the test would not be 0.
  Device()->ReleaseDevice(0);
  page->UpdateMeters();
  EXPECT_TRUE(page->Peakmeter(false)->isHidden());
  EXPECT_FALSE(page->MeterCaption(false)->isHidden());

  // With the server gone: no box, the acquisition's error in the log, nothing held.
  answers.Reset(0);
  // Stopped after the page was opened, so the page still lists the device and the failure occurs
  // in the worker.
  fJack.Stop();
  page->DeviceInfoButton()->click();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page->InfoPending(); }, 30000));
  EXPECT_TRUE(answers.Asked.empty());
  EXPECT_TRUE(fInstance->Logged(lcError, "Error reading the information of JACK (" + fServer + "): BASS_ASIO_Init"))
      << ::testing::PrintToString(fInstance->LogTexts(lcError));
  // The failed acquisition must not leave a use behind, or the device would count as in use from
  // then on.
  EXPECT_EQ(Device()->GetUseCount(), 0);
}

// ---- the endpoint page -------------------------------------------------------------------------------

constexpr const char* kPageStereo = "pulse:tarvok_page_stereo";
// The page lists a sink under "pulse:" followed by the sink name given to the server in SetUp.
constexpr const char* kPageEight = "pulse:tarvok_page_eight";

// The endpoint module with its outputs only, as a machine without capture endpoints has it.
class TOutputsOnlyEndpointModule : public TBaseModule, public virtual IBassWASAPIModule {
 public:
  // Forwards the playback side to a real module and reports no record devices. It does not start
  // or finalize the real module; the test that creates both has to do that.
  TOutputsOnlyEndpointModule(const TRef<IInstanceData>& iInstance, const TRef<TBassWASAPIModule>& iAll)
      : TBaseModule(iInstance), fAll(iAll) {}
  int32_t GetPhysicalPlaybackDeviceCount() override { return fAll->GetPhysicalPlaybackDeviceCount(); }
  TRef<IBassWASAPIPhysicalPlaybackDevice> GetPhysicalPlaybackDevice(int32_t iIndex) override {
    return fAll->GetPhysicalPlaybackDevice(iIndex);
  }
  int32_t GetPhysicalRecordDeviceCount() override { return 0; }
  TRef<IBassWASAPIPhysicalRecordDevice> GetPhysicalRecordDevice(int32_t) override { return nullptr; }

 private:
  TRef<TBassWASAPIModule> fAll;
};

class EndpointConfigPage : public AudioPagesBase {
 protected:
  void SetUp() override {
    AudioPagesBase::SetUp();
    // The two sinks differ in rate and in channel count, so a format taken from the wrong endpoint
    // shows up in the comparisons.
    ASSERT_TRUE(fPulse.Start(fRoot.Path(), {{"tarvok_page_stereo", "Stereo", 44100, 2},
                                            {"tarvok_page_eight", "Eight", 48000, 8}}))
        << fPulse.Error();
  }
  void TearDown() override {
    // The modules are finalized while the server is still running; only then is it stopped.
    AudioPagesBase::TearDown();
    fPulse.Stop();
  }
  void Start(const std::string& iBassIni = "") {
    NewInstance(iBassIni);
    fModule = MakeRef<TBassWASAPIModule>(TRef<IInstanceData>(fInstance.Get()));
    fInstance->AddModule(TRef<IModule>(static_cast<IBassWASAPIModule*>(fModule.Get())));
  }
  // Selects the playback endpoint iID in the page's box.
  static TRef<IBassWASAPIPhysicalDevice> Select(TBassWASAPIConfigPageForm& iPage, const std::string& iID) {
    // The settings and the rows of the box are in the same order, so an index found in one is
    // valid in the other. A missing endpoint is recorded as a failure and gives null, which the
    // tests check before going on.
    const auto& settings = iPage.Settings(dcPlayback);
    for (size_t i = 0; i < settings.size(); ++i)
      if (settings[i].Device->GetDeviceID() == iID) {
        iPage.DeviceBox()->setCurrentIndex(int(i));
        return settings[i].Device;
      }
    ADD_FAILURE() << "the page lists no " << iID;
    return nullptr;
  }
  // "<rate>/<channels>" of a sink as `pactl list short sinks` gives its sample spec.
  std::string PactlFormat(const std::string& iSink) {
    std::istringstream lines(fPulse.Pactl({"list", "short", "sinks"}));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(iSink) == std::string::npos) continue;
      std::istringstream fields(line);
      // A line reads like "1 tarvok_page_eight module-null-sink.c float32le 8ch 48000Hz IDLE".
      // Rate and channels lose their units and are put in the order of Shown: "48000/8".
      std::string index, name, driver, format, channels, rate;
      fields >> index >> name >> driver >> format >> channels >> rate;
      return rate.substr(0, rate.find("Hz")) + "/" + channels.substr(0, channels.find("ch"));
    }
    // This text cannot equal a format, so the comparison fails and says which sink was missing.
    return "no sink " + iSink;
  }
  static std::string Shown(TBassWASAPIConfigPageForm& iPage) {
    return iPage.SampleRateEdit()->text().toStdString() + "/" + iPage.ChannelsEdit()->text().toStdString();
  }

  test::TPulseServer fPulse;
  TRef<TBassWASAPIModule> fModule;
};

TEST_F(EndpointConfigPage, TheModuleRegistersThePageForBothLists) {
  gui::InstallPulseAlsaConfigPage();
  Start();
  // The page must be found once in each of the two lists, and the entry must create this form.
  for (const TGUID& list : {gui::IConfigPageAdapter::IID, gui::kControlPanelPageGUID}) {
    const auto pages = PagesAt(fInstance->GetFactory(), list, "Audio Settings\\WASAPI");
    ASSERT_EQ(pages.size(), 1u);
    std::unique_ptr<gui::TBaseConfigPageForm> page(
        pages[0]->CreateForm(nullptr, TRef<IInstanceData>(fInstance.Get()), true));
    EXPECT_TRUE(dynamic_cast<TBassWASAPIConfigPageForm*>(page.get()));
  }
}

TEST_F(EndpointConfigPage, SharedModeShowsTheMixFormatAndSavingItDropsTheExclusiveKeys) {
  const std::string section = std::string("WASAPI Playback Device ") + kPageEight;
  // The stored exclusive values differ from the sink's own 48000 Hz and eight channels, so the
  // test can tell which of the two the page shows.
  Start("[" + section + "]\nMode=Exclusive\nSampleRate=44100\nChannels=6\nBufferSize=40\n");
  auto page = OpenPage<TBassWASAPIConfigPageForm>();
  TRef<IBassWASAPIPhysicalDevice> eight = Select(*page, kPageEight);
  ASSERT_TRUE(eight);
  EXPECT_TRUE(page->ExclusiveRadio()->isChecked());
  EXPECT_EQ(Shown(*page), "44100/6");
  EXPECT_TRUE(page->SampleRateEdit()->isEnabled());
  EXPECT_EQ(page->BufferSizeUpDown()->value(), 40);

  // A rate that is no number keeps the working one; channels that are none keep the up-down's.
  page->SampleRateEdit()->setText("44.1k");
  page->ChannelsEdit()->setText("six");
  page->UpdatePeriodEdit()->setText("100");
  // The selected endpoint's entry in the page's working copy. The two refused texts left their
  // numbers alone, while the valid update period was stored.
  const TWASAPIDeviceSettings& working = page->Settings(dcPlayback)[size_t(page->CurrentIndex())];
  EXPECT_EQ(working.SampleRate, 44100);
  EXPECT_EQ(working.Channels, 6);
  EXPECT_EQ(working.UpdatePeriod, 100);

  page->SharedRadio()->click();
  // pactl supplies the expected format independently of the program, and the literal on the next
  // line confirms that both name the sink made in SetUp.
  EXPECT_EQ(Shown(*page), PactlFormat("tarvok_page_eight"));
  EXPECT_EQ(Shown(*page), "48000/8");
  EXPECT_FALSE(page->SampleRateEdit()->isEnabled());
  EXPECT_FALSE(page->ChannelsUpDown()->isEnabled());
  // The exclusive values stay in the working copy and come back with the mode.
  page->ExclusiveRadio()->click();
  EXPECT_EQ(Shown(*page), "44100/6");
  // Saving depends on the mode, so the page is put back to shared before Save.
  page->SharedRadio()->click();

  SaveDevicePageScreenshot(page.get(), "endpoint_config_page.png");
  page->Save();
  EXPECT_EQ(eight->GetMode(), wmShared);
  page->SavePermanently();
  // Rate and channels are gone from the section, since shared mode follows the mix format. The
  // buffer size keeps its value, and the new keys are added after it.
  EXPECT_EQ(SavedSection(section), "Mode=Shared\nBufferSize=40\nUpdatePeriod=100\nEventDrivenBuffering=off\n");
}

TEST_F(EndpointConfigPage, AVanishedEndpointIsStillWrittenFromItsWorkingCopy) {
  Start();
  auto page = OpenPage<TBassWASAPIConfigPageForm>();
  ASSERT_TRUE(Select(*page, kPageStereo));
  // A sink cannot be removed by its name here: the index of the module that made it is needed.
  // That is the first tab-separated field of the line naming the sink.
  std::string module;
  std::istringstream lines(fPulse.Pactl({"list", "short", "modules"}));
  for (std::string line; std::getline(lines, line);)
    if (line.find("sink_name=tarvok_page_stereo") != std::string::npos) module = line.substr(0, line.find('\t'));
  ASSERT_FALSE(module.empty());
  fPulse.Pactl({"unload-module", module});
  // Confirms that the sink is gone, because the rest of the test would otherwise prove nothing.
  ASSERT_EQ(fPulse.Pactl({"list", "short", "sinks"}).find("tarvok_page_stereo"), std::string::npos);

  // All edits are made after the endpoint has vanished, so the values written can only come from
  // the page's own copy.
  page->ExclusiveRadio()->click();
  page->SampleRateEdit()->setText("32000");
  page->ChannelsEdit()->setText("2");
  page->BufferSizeEdit()->setText("80");
  page->OptionList()->item(0)->setCheckState(Qt::Checked);
  page->Save();
  page->SavePermanently();
  EXPECT_EQ(SavedSection(std::string("WASAPI Playback Device ") + kPageStereo),
            "Mode=Exclusive\nSampleRate=32000\nChannels=2\nBufferSize=80\nUpdatePeriod=0\nEventDrivenBuffering=on\n");
}

TEST_F(EndpointConfigPage, NoRecordEndpointsLeaveTheRecordTabEmptyAndDisabled) {
  // The page finds the first module with the interface: here the stand-in over the real module.
  NewInstance("");
  fModule = MakeRef<TBassWASAPIModule>(TRef<IInstanceData>(fInstance.Get()));
  // Initialized by hand because the module is not added to the instance. It goes into
  // fExtraModules so that TearDown finalizes it as well.
  fModule->Initialize();
  fExtraModules.push_back(TRef<IModule>(static_cast<IBassWASAPIModule*>(fModule.Get())));
  fInstance->AddModule(TRef<IModule>(static_cast<IBassWASAPIModule*>(
      MakeRef<TOutputsOnlyEndpointModule>(TRef<IInstanceData>(fInstance.Get()), fModule).Get())));
  auto page = OpenPage<TBassWASAPIConfigPageForm>();
  EXPECT_GE(page->DeviceBox()->count(), 2);
  EXPECT_TRUE(page->SharedRadio()->isEnabled());

  // The tabs follow the category enumeration, so dcRecord serves as tab index. With no device in
  // the box the current index is -1, and no setting may be looked up by it.
  page->Tabs()->setCurrentIndex(dcRecord);
  EXPECT_EQ(page->CurrentCategory(), dcRecord);
  EXPECT_EQ(page->DeviceBox()->count(), 0);
  EXPECT_EQ(page->CurrentIndex(), -1);
  for (QWidget* field : std::initializer_list<QWidget*>{page->DeviceInfoButton(), page->SharedRadio(),
                                                        page->ExclusiveRadio(), page->SampleRateEdit(),
                                                        page->ChannelsUpDown(), page->BufferSizeUpDown(),
                                                        page->UpdatePeriodUpDown(), page->OptionList()})
    EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();
  // Saving with an empty category is harmless.
  page->Save();
  page->SavePermanently();
  SaveDevicePageScreenshot(page.get(), "endpoint_config_page_no_record.png");
}

TEST_F(EndpointConfigPage, TheMeterShowsWhileTheEndpointPlaysAndInfoTellsItsFormat) {
  Start();
  test::TDialogAnswers answers(0);
  auto page = OpenPage<TBassWASAPIConfigPageForm>();
  TRef<IBassWASAPIPhysicalDevice> stereo = Select(*page, kPageStereo);
  ASSERT_TRUE(stereo);
  // The use counts and the mixer handle belong to the concrete playback class, not to the
  // interface Select returns.
  auto* output = dynamic_cast<TBassWASAPIPhysicalPlaybackDevice*>(stereo.Get());
  ASSERT_TRUE(output);
  EXPECT_FALSE(page->Peakmeter()->isVisible());
  EXPECT_TRUE(page->MeterCaption()->isVisible());

  // A tone on the sink's mixer.
  const DWORD mixer = output->AcquireDevice(0);
  // BASS keeps a pointer to this object, so it has to live until the stream is freed below. Rate
  // and channels match the stream and the sink.
  TAudioPageTone tone{2, 44100};
  // A mixer takes decoding channels as sources, hence the decode flag; the float flag matches what
  // Proc writes.
  const HSTREAM stream = BASS_StreamCreate(44100, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &TAudioPageTone::Proc, &tone);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, 0));
  // The meter appears while events are processed. The tone at half scale is about -6 dB, which
  // leaves a clear margin above -12.
  EXPECT_TRUE(test::ProcessEventsUntil(
      [&] { return page->Peakmeter()->isVisible() && page->Peakmeter()->Level(0) > -12.0f; }, 20000))
      << "meter visible " << page->Peakmeter()->isVisible();
  EXPECT_FALSE(page->MeterCaption()->isVisible());
  // The stream leaves the mixer before it is freed, and the device is released last, because the
  // mixer belongs to that use of it.
  BASS_Mixer_ChannelRemove(stream);
  BASS_StreamFree(stream);
  output->ReleaseDevice(0);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return !page->Peakmeter()->isVisible(); }, 10000));
  EXPECT_TRUE(page->MeterCaption()->isVisible());

  // Asked after the device was released, so the worker has to acquire the endpoint itself. In
  // shared mode it reports the sink's own 44100 Hz and two channels.
  page->DeviceInfoButton()->click();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page->InfoPending(); }, 30000));
  ASSERT_EQ(answers.Asked.size(), 1u);
  for (const char* line : {"Device name: Stereo", "Endpoint: pulse:tarvok_page_stereo", "Mode: Shared",
                           "Sample rate: 44100 Hz", "Channels: 2"})
    EXPECT_NE(answers.Asked[0].Text.find(line), std::string::npos) << line << " in\n" << answers.Asked[0].Text;
  // Neither the tone nor the information request may leave the mixer in use.
  EXPECT_EQ(output->GetMixerUseCount(), 0);
}

}  // namespace
}  // namespace tarvok
