// The fixture of the tests of sound-card outputs: three ALSA file PCMs ("tarvok_two", "tarvok_six",
// "tarvok_spare") paced by a dummy JACK server, the audio module started over a "bass.ini" of the
// test's own, a one-second 440 Hz tone, and helpers to build, play and measure.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>

#include "classes/test_instance.h"
#include "playlist/simple_items.h"
#include "services/logging.h"
#include "sound/audio_module.h"
#include "sound/portaudio_output.h"
#include "sound/sound_test_instance.h"
#include "sound_card_fixtures.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {

// The value after a label in sox's "stat" report, NaN when missing.
inline double SoxStat(const std::string& iReport, const std::string& iLabel) {
  const size_t at = iReport.find(iLabel);
  if (at == std::string::npos) return NAN;
  const size_t colon = iReport.find(':', at);
  return colon == std::string::npos ? NAN : std::strtod(iReport.c_str() + colon + 1, nullptr);
}

class SoundCardOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sCards = new test::TSoundCards({{"tarvok_two", 2}, {"tarvok_six", 6}, {"tarvok_spare", 2}});
  }
  static void TearDownTestSuite() {
    delete sCards;
    sCards = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(sCards->Error(), "");
    std::filesystem::create_directories(fRoot / "config");
    fTone = (fRoot / "tone440.wav").string();
    const test::TProgramResult r = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point",
                                                     "-b", "32", fTone, "synth", "1", "sine", "440", "vol", "0.5"},
                                                    {.env = {}, .mergeStderr = true});
    ASSERT_TRUE(r.started && r.exitCode == 0) << "sox cannot make the tone (scripts/install-deps installs sox): "
                                              << r.out;
  }
  void TearDown() override {
    if (fInstance) fInstance->Finalize();
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
  }

  // Whether the layer has the output open.
  static bool IsOpen(int iNumber) {
    BASS_DEVICEINFO info;
    return BASS_GetDeviceInfo(DWORD(iNumber), &info) && (info.flags & BASS_DEVICE_INIT) != 0;
  }
  static int Two() { return sCards->Number("tarvok_two"); }
  static int Six() { return sCards->Number("tarvok_six"); }
  static int Spare() { return sCards->Number("tarvok_spare"); }

  // Starts the audio module with "bass.ini" holding these "Device n" sections.
  void Start(const std::map<int, std::string>& iDevices) {
    std::string ini;
    for (const auto& [n, keys] : iDevices) ini += "[Device " + std::to_string(n) + "]\r\n" + keys + "\r\n";
    test::WriteFile(fRoot / "config" / "bass.ini", ini);
    fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
    fModule = MakeRef<TBassAudioModule>(TRef<IInstanceData>(fInstance.Get()));
    fInstance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(fModule.Get())));
  }
  TRef<TBassNativePhysicalPlaybackDevice> Card(int iNumber) {
    for (int i = 1; i <= fModule->GetPlaybackDeviceCount(); ++i) {
      TRef<IBassNativePhysicalPlaybackDevice> card = fModule->GetPlaybackDevice(i);
      if (card->GetDeviceIndex() == iNumber) return TRef<TBassNativePhysicalPlaybackDevice>(
          dynamic_cast<TBassNativePhysicalPlaybackDevice*>(card.Get()));
    }
    ADD_FAILURE() << "no output " << iNumber;
    return nullptr;
  }
  TRef<IPlaybackDevice> Output(const std::string& iID) {
    TRef<IPlaybackDeviceList> list = fInstance->GetPlaybackDevices();
    const int index = list->IndexOfID(iID);
    return index < 0 ? nullptr : list->GetItem(index);
  }
  // "ID|display name|summary" of the devices of class "BASS" of one output.
  std::vector<std::string> Published(int iNumber) {
    std::vector<std::string> lines;
    TRef<IPlaybackDeviceList> list = fInstance->GetPlaybackDevices();
    const std::string prefix = "BASS:" + std::to_string(iNumber);
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IAudioDevice> device = list->GetAudioDevice(i);
      const std::string id = device->GetID();
      if (device->GetDeviceClass() == "BASS" && (id == prefix || id.rfind(prefix + ":", 0) == 0))
        lines.push_back(id + "|" + device->GetDisplayName() + "|" + device->GetSummary());
    }
    return lines;
  }
  std::vector<std::string> Log(TLogCategory iCategory) {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  TRef<IAudioSource> Build(const std::string& iID, const std::string& iFile) {
    TRef<IPlaybackDevice> output = Output(iID);
    if (!output) throw EMessage("no device " + iID);
    return output->BuildFileSource(
        TRef<IPlaylistItem>(MakeRef<TSilencePlaylistItem>(TRef<IInstanceData>(fInstance.Get())).Get()), iFile);
  }
  // Starts the source and waits until it has played to its end.
  void PlayToTheEnd(const TRef<IAudioSource>& iSource) {
    std::atomic<bool> ended{false};
    IMessageDispatcher* dispatcher = fInstance->GetMessageDispatcher().Get();
    const TMessageHandle watcher = dispatcher->CreateQueue(
        [&](const TRef<IBaseMessage>& iMessage) {
          if (iMessage->GetMessageType() == "AUDIOSOURCE_EOF") ended = true;
        },
        true);
    iSource->AddObserver(watcher);
    iSource->Start();
    EXPECT_TRUE(test::WaitFor([&] { return ended.load(); }, 10000));
    iSource->RemoveObserver(watcher);
    dispatcher->DeleteQueue(watcher);
  }
  // sox's "stat" of one channel of a capture, from the frame where the tone starts, for 0.9 s.
  static std::string ChannelStat(const std::string& iName, int iChans, int iChannel, int64_t iFrom) {
    const test::TProgramResult r = test::RunProgram(
        {"sox", "-t", "raw", "-r", "44100", "-e", "floating-point", "-b", "32", "-c", std::to_string(iChans), "-L",
         sCards->RawPath(iName), "-n", "trim", std::to_string(iFrom) + "s", "39690s", "remix",
         std::to_string(iChannel + 1), "stat"},
        {.env = {}, .mergeStderr = true});
    if (!r.started) ADD_FAILURE() << "sox is missing (scripts/install-deps installs it)";
    return r.out;
  }

  static inline test::TSoundCards* sCards = nullptr;
  test::TempDir fRoot;
  std::string fTone;  // 1 s of 440 Hz at half scale, stereo
  TRef<test::TSoundTestInstance> fInstance;
  TRef<TBassAudioModule> fModule;
};


}  // namespace tarvok
