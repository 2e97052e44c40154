// The aircheck recorder in real time: a sound-card input without a sound card (an ALSA file PCM whose
// infile holds a sox tone, timed by a JACK server on the dummy driver), pulled by the silent output's
// own thread, recorded into an MP3 file with a pause in the middle.
#include <gtest/gtest.h>

#include <QLabel>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

#include "audio/devices.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/message_request.h"
#include "gui/streaming/aircheck_recorder_window.h"
#include "platform/strformat.h"
#include "processing/live_streaming.h"
#include "sound/portaudio_input.h"
#include "support/background_program.h"
#include "support/peer_tools.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace gui;

// Builds an input chain from the bottom up (tone, JACK server, ALSA configuration, device list)
// and then drives the recorder form over it. Each stage is asserted before the next, which could
// not work without it. The form does its work in the background, so the test runs events until it
// is no longer busy before it reads the state. ReadAll fetches the server's log, which decides
// whether a failed start is tried again and explains a final failure; a file that cannot be opened
// gives an empty text.
std::string ReadAll(const std::string& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AircheckRecorderLive, RecordsACardInputInRealTimeWithoutThePausedTime) {
  test::EnsureGuiApplication();
  test::TempDir dir;
  // The process id keeps test runs going on at the same time from sharing a server.
  const std::string server = "tarvok-air-" + std::to_string(getpid());
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  // The ALSA configuration below names no server, so its JACK clients find this one through the
  // variable.
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  const std::string infile = (dir / "in.raw").string();
  // A raw file has no header, so its layout must be what the JACK side delivers: 32-bit floats in
  // two channels. Thirty seconds outlast the few that the test takes.
  const test::TProgramResult sox = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point",
                                                     "-b", "32", "-t", "raw", infile, "synth", "30", "sine", "1000"});
  ASSERT_TRUE(sox.started) << "sox is missing";
  ASSERT_EQ(sox.exitCode, 0) << sox.err;
  test::TBackgroundProgram jack;
  const std::string log = (dir / "jackd.log").string();
  bool up = false;
  for (int attempt = 0; attempt < 120 && !up; ++attempt) {
    ASSERT_TRUE(jack.Start({"jackd", "-n", server, "-d", "dummy", "-r", "44100", "-p", "256", "-C", "2", "-P", "2"}, log))
        << "jackd is missing";
    up = test::WaitFor(
        [&] { return test::RunProgram({"jack_lsp", "-s", server}).out.find("system:capture_2") != std::string::npos; },
        30000);
    // Only "Too many servers" is worth another attempt, since other servers may end; any other
    // reason stops the loop at once.
    if (!up && ReadAll(log).find("Too many servers") == std::string::npos) break;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(up) << "the dummy JACK server did not come up: " << ReadAll(log);
  // What the file PCM captures is replaced by the contents of infile, while the JACK ports below
  // it set the pace. The default PCM is null, so nothing reaches for a real card.
  test::WriteFile(dir / "asoundrc",
                  "pcm.default { type null }\n"
                  "pcm.tarvokin {\n"
                  "  type file\n"
                  "  slave.pcm { type jack capture_ports { 0 system:capture_1 1 system:capture_2 } }\n"
                  "  file \"/dev/null\"\n"
                  "  infile \"" + infile + "\"\n"
                  "  format \"raw\"\n"
                  "}\n");
  setenv("ALSA_CONFIG_PATH", (dir / "asoundrc").c_str(), 1);
  int endpoint = -1;
  BASS_DEVICEINFO info;
  // The listing ends when the call returns false past the last device; endpoint stays -1 if the
  // name never came up.
  for (DWORD n = 0; BASS_RecordGetDeviceInfo(n, &info); ++n)
    if (info.name == "tarvokin") endpoint = int(n);
  ASSERT_GE(endpoint, 0) << "the layer does not list the ALSA PCM tarvokin";

  {
    test::TLiveStreamingWorld world;
    auto card = MakeRef<TBassNativeRecordDevice>(world.Data(), endpoint);
    card->AddRecordDevice();
    world.Instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtRecording, "Aircheck_Input1",
                                                           Format("BASS:%d", endpoint));
    world.Settle();
    const std::string take = (world.Root / "take.mp3").string();
    SetFileDialogProvider([&](const TFileDialogRequest&) {
      TFileDialogAnswer answer;
      answer.Accepted = true;
      answer.Files = {take};
      return answer;
    });
    std::vector<std::string> messages;
    SetMessageDialogHook([&](const TMessageDialogRequest& iRequest) {
      messages.push_back(iRequest.Text);
      return 0;
    });
    auto* form = MakeForm<TAircheckRecorderToolWindowForm>(nullptr, world.Data());
    form->SetupMixerAndRecording();
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !form->Busy(); }));
    ASSERT_EQ(form->State(), asPaused) << (messages.empty() ? "" : messages.back());
    // The recorder is set up but paused, so this second of input must stay out of the file as
    // well.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    form->StartRecording();
    // The test refreshes the display itself and waits until the label counts two recorded seconds.
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      form->UpdateDisplay();
      return form->lblFile->text() == "(0:02) take.mp3";
    })) << form->lblFile->text().toStdString();
    form->PauseRecording();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    form->UpdateDisplay();
    EXPECT_EQ(form->lblFile->text(), "(0:02) take.mp3");
    form->CloseRecording();
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !form->Busy(); }));
    EXPECT_EQ(form->State(), asNotInitialized);
    delete form;
    // Both hooks refer to local variables of this block, so they are cleared before those go.
    SetFileDialogProvider(nullptr);
    SetMessageDialogHook(nullptr);
    EXPECT_TRUE(messages.empty()) << messages.front();
    // Two seconds and whatever arrived before the pause took hold; never the paused seconds.
    const double seconds = test::ProbeSeconds(take);
    EXPECT_GE(seconds, 1.9);
    // Leaked pause time would add one second from before the start or two from the middle, and
    // either goes past this limit.
    EXPECT_LE(seconds, 2.5);
  }
}

}  // namespace
}  // namespace tarvok
