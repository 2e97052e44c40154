// The aircheck recorder window on the silent output rendered offline, recording a test input that
// carries a tone into an MP3 file: its life cycle and commands, the time shown, the toolbar per state,
// the settings and dialog, inputs that cannot record, and an encoder that dies while recording.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/messages.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/message_request.h"
#include "gui/base/peakmeter.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/processing/file_encoder_dialog.h"
#include "gui/streaming/aircheck_recorder_window.h"
#include "gui/streaming/streaming_config_page.h"
#include "services/module.h"
#include "platform/system_utils.h"
#include "processing/streaming_fixtures.h"
#include "support/peer_tools.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using namespace gui;

// The using-declaration republishes the inherited DoProcessMessage, so Send can name it from
// outside the class. No TRouting object is needed: the member pointer belongs to the base class
// and works on every tool window.
struct TRouting : TBaseToolWindowForm {
  using TBaseToolWindowForm::DoProcessMessage;
};

// Hands the line to the window's message handler as the only parameter of an EXECUTE message. The
// call is direct, with no queue between, so a test can check the state on the next line.
void Send(TBaseToolWindowForm* iForm, const std::string& iLine) {
  TRef<IBaseMessage> message = MakeRef<TBaseMessage>("EXECUTE", TObjectID(0), TVariantArray{Variant(iLine)});
  (iForm->*(&TRouting::DoProcessMessage))(message);
}

double ProbeDuration(const fs::path& iFile) { return test::ProbeSeconds(iFile.string()); }

struct TAircheckTest : ::testing::Test {
  // The application object has to exist before images or widgets are made. PNGStore() throws as
  // long as no images are loaded, and only then are they loaded, so a second suite in the same
  // process does not load them again.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      PNGStore();
    } catch (const std::exception&) {
      InitGuiImages(GetExeFolder());
    }
  }
  void SetUp() override {
    World = std::make_unique<test::TStreamingWorld>();
    World->Start();
    World->AddInput("air", 440);
    // Only the first input gets a device. The test of an unassigned input relies on
    // Aircheck_Input2 having none.
    World->Assign(TAudioDeviceType::adtRecording, "Aircheck_Input1", "TEST:air");
    // Answers in place of the file dialog and keeps each request for the checks. Answer is read at
    // the time of the call, so a test can change it after SetUp; an empty one counts as Cancel.
    SetFileDialogProvider([this](const TFileDialogRequest& iRequest) {
      Requests.push_back(iRequest);
      TFileDialogAnswer answer;
      answer.Accepted = !Answer.empty();
      if (answer.Accepted) answer.Files = {Answer};
      return answer;
    });
    // Collects the text and returns at once, so an error message cannot hold up the test in a
    // modal box.
    SetMessageDialogHook([this](const TMessageDialogRequest& iRequest) {
      Messages.push_back(iRequest.Text);
      return 0;
    });
    // The path has no extension on purpose: the window adds ".mp3" or ".wav" according to the
    // format, which the tests check through Filename().
    Answer = (World->Root / "take").string();
    Form = MakeForm<TAircheckRecorderToolWindowForm>(nullptr, World->Data());
    Form->resize(240, 90);
  }
  // The window goes first because it was built on the world's data. Both hooks capture this
  // fixture and are removed before it ends. Deleting a null Form, as after the test that closes
  // the window itself, does nothing.
  void TearDown() override {
    delete Form;
    SetFileDialogProvider(nullptr);
    SetMessageDialogHook(nullptr);
    World.reset();
  }
  // Enabled and active buttons, as "Record+ Pause- Open Close" (+ enabled and active, - enabled, plain
  // neither).
  std::string Buttons() {
    std::string text;
    for (TAircheckRecorderToolbarButton b : {artbRecord, artbPause, artbOpen, artbClose}) {
      if (!text.empty()) text += ' ';
      text += EnumValueToCaption(EnumTypeInfoOf<TAircheckRecorderToolbarButton>(), b);
      // There is a fourth mark: "*" is a button that is active but disabled. An open, paused chain
      // gives "Record- Pause* Open Close-": Pause is pressed and cannot be clicked, while Record
      // and Close can.
      if (Form->Toolbar().GetEnabled(b)) text += Form->Toolbar().GetActive(b) ? "+" : "-";
      else if (Form->Toolbar().GetActive(b)) text += "*";
    }
    return text;
  }

  // Until the worker's open or close has come back.
  void Wait() {
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !Form->Busy(); }));
  }

  std::unique_ptr<test::TStreamingWorld> World;
  // Owned by the fixture. A test that deletes the window must set this to null, or TearDown would
  // delete it a second time.
  TAircheckRecorderToolWindowForm* Form = nullptr;
  std::string Answer;
  std::vector<TFileDialogRequest> Requests;
  std::vector<std::string> Messages;
};

TEST(AircheckTimeText, CutsLeadingZerosDownToTheMinutes) {
  const struct {
    uint64_t bytes;
    int64_t rate;
    const char* text;
  } cases[] = {
      {0, 176400, "0:00"},
      {5 * 176400ull, 176400, "0:05"},
      {(10 * 60 + 7) * 176400ull, 176400, "10:07"},
      {3600 * 176400ull, 176400, "1:00:00"},
      // More than 4 GiB of input keeps the right time.
      {5ull << 30, 176400, "8:27:14"},
      {1000, 0, "0:00"},
  };
  // The time is bytes divided by the bytes per second, with the fraction cut off. 5 GiB is
  // 5368709120 / 176400 = 30434.86, so 30434 seconds, which is 8:27:14. A 32-bit count would wrap
  // to 1 GiB and show 1:41:27. A rate of 0 gives "0:00" instead of a division by zero.
  for (const auto& c : cases) EXPECT_EQ(AircheckTimeText(c.bytes, c.rate), c.text) << c.bytes;
}

// Renders 2 seconds paused, 5 active and 3 paused again. Both the label and the finished file must
// come to 5 seconds, not 10.
TEST_F(TAircheckTest, ALifeCycleRecordsOnlyTheActiveTime) {
  EXPECT_EQ(Form->State(), asNotInitialized);
  EXPECT_EQ(Form->RemoteID(), "AIRCHECK");
  EXPECT_TRUE(Form->GetCapabilities().Contains(twcExecuteCommand));
  EXPECT_EQ(Buttons(), "Record Pause Open- Close");

  Form->Toolbar().GetButton(artbOpen)->click();
  // Nothing is clickable while the chain is built.
  if (Form->Busy()) {
    // Checked only if the window is still busy, so the test does not depend on how quickly the
    // worker finishes.
    EXPECT_EQ(Buttons(), "Record Pause Open Close");
  }
  Wait();
  ASSERT_EQ(Form->State(), asPaused) << (Messages.empty() ? "" : Messages.back());
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Title, "Select Output File");
  EXPECT_TRUE(Requests[0].Save);
  EXPECT_EQ(Requests[0].Filters, std::vector<std::string>{"MP3 files (*.mp3)"});
  EXPECT_EQ(Buttons(), "Record- Pause* Open Close-");
  // The meter has a source as soon as the chain is open, but stays muted until recording starts.
  EXPECT_NE(Form->fPeakmeter->LevelInfo(), nullptr);
  EXPECT_TRUE(Form->fPeakmeter->Muted());
  EXPECT_EQ(Form->Filename(), (World->Root / "take.mp3").string());
  World->Render(2000);  // paused: not counted
  // The label is refreshed by hand here, so the check does not have to wait for a timer.
  Form->UpdateDisplay();
  EXPECT_EQ(Form->lblFile->text(), "(0:00) take.mp3");

  Send(Form, "AIRCHECK ON");
  EXPECT_EQ(Form->State(), asActive);
  EXPECT_EQ(Buttons(), "Record* Pause- Open Close");
  EXPECT_FALSE(Form->fPeakmeter->Muted());
  World->Render(5000);
  Form->UpdateDisplay();
  EXPECT_EQ(Form->lblFile->text(), "(0:05) take.mp3");
  Form->fPeakmeter->Tick();
  EXPECT_TRUE(test::SaveScreenshot(Form, "aircheck_recorder_recording.png"));

  // Commands compare exactly; Close waits for a pause.
  Send(Form, "AIRCHECK on");
  EXPECT_EQ(Form->State(), asActive);
  Form->CloseRecording();
  EXPECT_EQ(Form->State(), asActive);
  Send(Form, "AIRCHECK OFF");
  EXPECT_EQ(Form->State(), asPaused);
  // Sound that arrives after OFF must not move the time, so the label still reads 0:05.
  World->Render(3000);
  Form->UpdateDisplay();
  EXPECT_EQ(Form->lblFile->text(), "(0:05) take.mp3");

  Form->Toolbar().GetButton(artbClose)->click();
  Wait();
  EXPECT_EQ(Form->State(), asNotInitialized);
  EXPECT_EQ(Form->lblFile->text(), "");
  EXPECT_EQ(Form->fPeakmeter->LevelInfo(), nullptr);
  EXPECT_EQ(Buttons(), "Record Pause Open- Close");
  // The tolerance leaves room for the padding and whole frames of an MP3 file.
  EXPECT_NEAR(ProbeDuration(World->Root / "take.mp3"), 5.0, 0.1);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(TAircheckTest, ACancelledDialogOpensNothing) {
  Answer.clear();
  Form->SetupMixerAndRecording();
  EXPECT_EQ(Form->State(), asNotInitialized);
}

TEST_F(TAircheckTest, AnInputThatCannotRecordLeavesNothingOpen) {
  const struct {
    const char* name;
    int input;
    const char* message;
  } cases[] = {
      {"unassigned", 2, "No usable input device is assigned to Aircheck_Input2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, since the check below expects exactly one message per attempt.
    Messages.clear();
    Form->SetInputNumber(c.input);
    Form->Toolbar().GetButton(artbOpen)->click();
    Wait();
    EXPECT_EQ(Form->State(), asNotInitialized);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], c.message);
    EXPECT_EQ(Buttons(), "Record Pause Open- Close");
  }
}

TEST_F(TAircheckTest, AMissingEncoderProgramIsReportedAndNothingStaysOpen) {
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  const test::TempDir empty;
  // With an empty folder as the whole search path the encoder program cannot be found. The old
  // path returns only after Wait(), because the worker is still opening the chain until then, and
  // before the first ASSERT, which would leave the function early.
  setenv("PATH", empty.Path().c_str(), 1);
  Form->Toolbar().GetButton(artbOpen)->click();
  Wait();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(Form->State(), asNotInitialized);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("lame missing?"), std::string::npos) << Messages[0];
  EXPECT_EQ(Buttons(), "Record Pause Open- Close");
}

TEST_F(TAircheckTest, TheAudioModulesHookRegistersTheWindowAndItsDialog) {
  InstallStreamingConfig();
  IFactory& factory = *World->Instance->GetFactory();
  // Runs what was registered for the module name "BassAudio" against this world's factory. The
  // window class is then looked up by its ID among the tool windows.
  RunModuleRegistrations("BassAudio", factory);
  bool window = false;
  for (const TRef<IFactoryClass>& c : factory.GetClasses(IToolWindow::IID))
    window = window || c->GetClassID() == "AircheckRecorder";
  EXPECT_TRUE(window);
  EXPECT_EQ(Form->GetCaption(), "Aircheck recorder");
}

TEST_F(TAircheckTest, ClosingTheWindowWhileRecordingEndsTheFile) {
  Form->SetupMixerAndRecording();
  Wait();
  Form->StartRecording();
  World->Render(2000);
  // The destructor has to finish the file itself: the length is probed right after it, with no
  // events processed in between.
  delete Form;
  Form = nullptr;
  EXPECT_NEAR(ProbeDuration(World->Root / "take.mp3"), 2.0, 0.1);
}

TEST_F(TAircheckTest, AnEncoderThatDiesIsReportedAndTheChainCloses) {
  Form->SetupMixerAndRecording();
  Wait();
  Form->StartRecording();
  // Once the program has written some of the file.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    // Each round feeds the encoder another 100 ms, since without rendered sound the file would not
    // grow.
    World->Render(100);
    std::error_code ec;
    // The file may not exist yet. file_size then reports an error and returns the largest possible
    // value, which is also above 0, so the error code has to be checked too.
    return fs::file_size(World->Root / "take.mp3", ec) > 0 && !ec;
  }));
  // Our own child: the encoder's program.
  bool killed = false;
  // Linux lists children under the thread that started them, and the encoder may come from a
  // worker thread, so every thread of the process is searched. Other processes named "lame" on the
  // machine are left alone.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      comm >> name;
      if (name == "lame") killed = ::kill(pid, SIGKILL) == 0 || killed;
    }
  }
  ASSERT_TRUE(killed);
  // Rendering goes on after the kill, and the window must get back to its initial state by itself,
  // without CloseRecording.
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    World->Render(100);
    Form->UpdateDisplay();
    return Form->State() == asNotInitialized;
  }));
  // One message in all, although the loop above may have run many rounds after the encoder's end.
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("take.mp3"), std::string::npos) << Messages[0];
  EXPECT_EQ(Buttons(), "Record Pause Open- Close");
  EXPECT_TRUE(fs::exists(World->Root / "take.mp3"));
}

TEST_F(TAircheckTest, SettingsRoundTripAndTakeEffectAtTheNextOpen) {
  TRef<IConfigValues> values = NewConfigValues();
  values->WriteInteger("InputNumber", 9);
  values->WriteString("Bitrate", "192");
  Form->SetConfig(values);
  // 9 is above the highest input number and is cut to 8.
  EXPECT_EQ(Form->InputNumber(), 8);
  EXPECT_EQ(Form->Settings()->GetBitrate(), 192);
  TRef<IConfigValues> written = Form->GetConfig();
  EXPECT_EQ(written->ReadInteger("InputNumber", 0), 8);
  for (const char* key : {"Format", "Bitrate", "Mode"}) EXPECT_NE(written->ReadString(key, ""), "") << key;
  // A second window loaded from the written values shows that they are enough to restore the
  // settings.
  auto* again = MakeForm<TAircheckRecorderToolWindowForm>(nullptr, World->Data());
  again->SetConfig(written);
  EXPECT_EQ(again->Settings()->GetBitrate(), 192);
  EXPECT_EQ(again->Settings()->GetAudioFormat(), effMP3);
  delete again;

  // The dialog edits a working copy; Save hands it over.
  std::unique_ptr<TBaseConfigForm> dialog(Form->GetConfigForm(nullptr));
  auto* config = dynamic_cast<TAircheckRecorderToolWindowConfigForm*>(dialog.get());
  ASSERT_NE(config, nullptr);
  // The list counts from 0 and the inputs from 1, so input 8 is row 7.
  EXPECT_EQ(config->cbInput->currentIndex(), 7);
  EXPECT_EQ(config->cbInput->itemText(0), "Aircheck Input 1");
  config->fSettings->SetBitrate(64);
  EXPECT_EQ(Form->Settings()->GetBitrate(), 192);
  // Back to input 1, the only one with a device; with input 8 the open at the end would fail.
  config->cbInput->setCurrentIndex(0);
  EXPECT_TRUE(test::SaveScreenshot(config, "aircheck_recorder_dialog.png"));
  config->fSettings->SetAudioFormat(effWAV16);
  config->Save();
  EXPECT_EQ(Form->Settings()->GetBitrate(), 64);
  EXPECT_EQ(Form->InputNumber(), 1);

  // The next file is opened with them.
  Form->SetupMixerAndRecording();
  Wait();
  ASSERT_EQ(Form->State(), asPaused) << (Messages.empty() ? "" : Messages.back());
  EXPECT_EQ(Requests.back().Filters, std::vector<std::string>{"WAV files (*.wav)"});
  EXPECT_EQ(Form->Filename(), (World->Root / "take.wav").string());
}

}  // namespace
}  // namespace tarvok
