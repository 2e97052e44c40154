// Tests of the audio module: its start with the library's version and settings, the aircheck nodes,
// the sound-card enumeration, the published extensions, the silent input, and the BASS manager.
#include "sound/audio_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "classes/configuration.h"
#include "classes/test_instance.h"
#include "device_fixtures.h"
#include "playlist/simple_items.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"
#include "sound/sound_test_instance.h"
#include "source_fixtures.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::IDOf;

// A sound-card device of the fake enumeration, known by its library number; it opens nothing.
class TNumberedDevice : public TUpdateObject {
 public:
  TNumberedDevice(const TRef<IInstanceData>& iInstance, int iNumber) : TUpdateObject(iInstance), Number(iNumber) {}
  // Public so that a test can read back, through a dynamic_cast from the interface, which library
  // number a listed device came from.
  const int Number;
};

// A card with fixed answers: each setter drops its value, so a getter returns the same before and
// after, and Acquire and Release do nothing. A test can therefore check which cards the module
// lists, but not how it sets them up. Only the index and the name depend on the number.
class TNumberedOutput : public TNumberedDevice, public virtual IBassNativePhysicalPlaybackDevice {
 public:
  using TNumberedDevice::TNumberedDevice;
  int32_t GetDeviceIndex() override { return Number; }
  std::string GetDeviceName() override { return "Card " + std::to_string(Number); }
  std::string GetSummary() override { return GetDeviceName(); }
  TBassNativePlaybackDeviceMode GetMode() override { return bndmSoftwareMixing; }
  void SetMode(TBassNativePlaybackDeviceMode) override {}
  int32_t GetSampleRate() override { return 44100; }
  void SetSampleRate(int32_t) override {}
  int32_t GetBufferSize() override { return 500; }
  void SetBufferSize(int32_t) override {}
  int32_t GetMixerBufferSize() override { return 100; }
  void SetMixerBufferSize(int32_t) override {}
  TBassNativePlaybackDeviceOptions GetOptions() override { return 0; }
  void SetOptions(TBassNativePlaybackDeviceOptions) override {}
  void Acquire(DWORD) override {}
  void Release() override {}
  TRef<IInterface> CreateLocker(DWORD) override { return nullptr; }
  DWORD GetMixerChannel() override { return 0; }
  void UseBufferSize(DWORD) override {}
};

// The recording counterpart, with the same fixed answers and empty setters. "Input 0" is a valid
// name, because record numbers start at 0.
class TNumberedInput : public TNumberedDevice, public virtual IBassNativeRecordDevice {
 public:
  using TNumberedDevice::TNumberedDevice;
  std::string GetDeviceName() override { return "Input " + std::to_string(Number); }
  int32_t GetSampleRate() override { return 44100; }
  void SetSampleRate(int32_t) override {}
  int32_t GetChannels() override { return 2; }
  void SetChannels(int32_t) override {}
  TBassNativeRecordDeviceOptions GetOptions() override { return {bnrdoSampleFloat}; }
  void SetOptions(TBassNativeRecordDeviceOptions) override {}
};

// The module over a stand-in for the layer's versions, enumeration and formats.
class TTestAudioModule : public TBassAudioModule {
 public:
  using TBassAudioModule::TBassAudioModule;
  // The high word, 0x0204, is the part the start checks. The low word may differ:
  // VersionsMustBeTheOnesTheProgramWasBuiltFor starts with 0x0F1A there and gets past the version
  // check with 0 too.
  DWORD Version = 0x02040F1A;
  // Name, major version built for, major version running. Equal numbers let the start pass; a test
  // that wants a refusal replaces the list before Start().
  std::vector<audio::TCodecLibraryVersion> Codecs = {{"libavcodec", 59, 59}};
  // Counts, not highest indexes: outputs are numbered 1 to Outputs and inputs 0 to Inputs - 1.
  // With both at 0 the module finds no sound card and has only its silent devices.
  int Outputs = 0;
  int Inputs = 0;
  // Library numbers that are enumerated normally but throw when the device is created, so a
  // failure comes after the card was already found.
  std::set<int> FailingOutputs, FailingInputs;
  // Refuses each demuxer and decoder pair unless a test puts its own function here, so most tests
  // do not depend on what the installed FFmpeg can read.
  std::function<bool(const std::string&, const std::string&)> Decodable = [](auto&, auto&) { return false; };
  bool FailMixer = false;

 protected:
  DWORD LibraryVersion() override { return Version; }
  std::vector<audio::TCodecLibraryVersion> CodecLibraryVersions() override { return Codecs; }
  bool CanDemuxAndDecode(const std::string& iDemuxer, const std::string& iDecoder) override {
    return Decodable(iDemuxer, iDecoder);
  }
  // The name is filled in even for a number out of range; only the return value says whether the
  // device exists. With Outputs = 5, numbers 1 to 5 give true, while 0 and 6 give false.
  bool GetPlaybackDeviceInfo(int iDevice, BASS_DEVICEINFO& oInfo) override {
    oInfo.name = "Card " + std::to_string(iDevice);
    return iDevice >= 1 && iDevice <= Outputs;
  }
  // Counts from 0, unlike playback: with Inputs = 3, numbers 0 to 2 exist and 3 is the first that
  // does not.
  bool GetRecordDeviceInfo(int iDevice, BASS_DEVICEINFO& oInfo) override {
    oInfo.name = "Input " + std::to_string(iDevice);
    return iDevice >= 0 && iDevice < Inputs;
  }
  // Throws the same exception type as a card that cannot be opened. Otherwise the new object is
  // handed over as its interface, and the returned reference takes hold before the temporary one
  // from MakeRef goes away.
  TRef<IBassNativePhysicalPlaybackDevice> CreatePlaybackDevice(int iDevice) override {
    if (FailingOutputs.count(iDevice)) throw EBassAudio("BASS_Init: can't find a free sound driver (BASS error 3)");
    return TRef<IBassNativePhysicalPlaybackDevice>(MakeRef<TNumberedOutput>(fInstance, iDevice).Get());
  }
  TRef<IBassNativeRecordDevice> CreateRecordDevice(int iDevice) override {
    if (FailingInputs.count(iDevice)) throw EBassAudio("BASS_RecordInit: illegal device number (BASS error 23)");
    return TRef<IBassNativeRecordDevice>(MakeRef<TNumberedInput>(fInstance, iDevice).Get());
  }
  // Unless told to fail, this runs the real implementation, so the tests of the silent output work
  // with a real mixer and its pull thread.
  TRef<TBassNoAudioMixer> CreateNoAudioMixer(int32_t iBufferMs, int32_t iUpdateIntervalMs) override {
    if (FailMixer) throw EBassAudio("BASS_Mixer_StreamCreate: memory error (BASS error 1)");
    return TBassAudioModule::CreateNoAudioMixer(iBufferMs, iUpdateIntervalMs);
  }
};

// A program instance without built-in modules, its configuration files, and the module under test.
struct TAudioStart {
  // Declared first and so destroyed last: the module and the instance are released while their
  // directory still exists.
  test::TempDir Root;
  TRef<test::TSoundTestInstance> Instance;
  TRef<TTestAudioModule> Module;

  TAudioStart(std::initializer_list<std::pair<std::string, std::string>> iFiles = {}) {
    std::filesystem::create_directories(Root / "config");
    for (const auto& [name, text] : iFiles) test::WriteFile(Root / "config" / name, text);
    Instance = test::TSoundTestInstance::Create(Root.Path().string(), "playout");
    Module = MakeRef<TTestAudioModule>(TRef<IInstanceData>(Instance.Get()));
  }
  // Runs before the members are released, and also after a start that threw or a test that has
  // already finalized the module itself.
  ~TAudioStart() { Instance->Finalize(); }
  // As the instance starts its modules, then refreshes the assignment.
  void Start() {
    // If this throws, the assignment is not refreshed and the exception goes on to the test, which
    // is how the tests of a failing start see the library's error.
    Instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(Module.Get())));
    Instance->GetDeviceConfig()->UpdateDevices();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
};

// The system-log entries of the instance's logger in one category.
std::vector<std::string> Entries(TAudioStart& iStart, TLogCategory iCategory) {
  std::vector<std::string> lines;
  TRef<ILogEntryList> entries = iStart.Instance->GetLogger()->GetEntries();
  for (int i = 0; i < entries->GetCount(); ++i) {
    TRef<ILogEntry> entry = entries->GetItem(i);
    // Keeps the log's own order, which the ElementsAre checks rely on when they expect several
    // messages.
    if (entry->GetCategory() == iCategory) lines.push_back(entry->GetMessage());
  }
  return lines;
}

// Two independent bits are combined. 0x20000 comes from the prescan option or from an item marked
// pioVBR, and 0x40000000 from asynchronous reading. So asynchronous reading with the VBR item
// gives 0x40020000, and with the plain item 0x40000000. Pitching and remote caching add no bit,
// and a null item counts as one without VBR.
TEST(BassAudioModule, CreateFlagsFollowTheOptionsAndTheItem) {
  TAudioStart start({{"bass.ini", "[Options]\r\nStreamPrescan=on\r\n"}});
  start.Start();
  auto vbr = MakeRef<TSilencePlaylistItem>(start.Data());
  vbr->SetOptions({pioVBR});
  auto plain = MakeRef<TSilencePlaylistItem>(start.Data());
  struct Case {
    TBassOptions Options;
    TRef<IPlaylistItem> Item;
    DWORD Flags;
  };
  const Case cases[] = {
      {OptionBit(boStreamPrescan), nullptr, 0x20000},
      {OptionBit(boAsyncFileReading), TRef<IPlaylistItem>(vbr.Get()), 0x40020000},
      {OptionBit(boAsyncFileReading), TRef<IPlaylistItem>(plain.Get()), 0x40000000},
      {OptionBit(boPitching) | OptionBit(boCacheRemoteFiles), TRef<IPlaylistItem>(vbr.Get()), 0x20000},
      {0, nullptr, 0},
  };
  // Has to come before the loop, whose first SetOptions call replaces what was read from the file.
  EXPECT_EQ(start.Module->GetOptions(), OptionBit(boStreamPrescan)) << "read from \"bass\"/\"Options\"";
  for (const Case& c : cases) {
    start.Module->SetOptions(c.Options);
    EXPECT_EQ(GetBassManager(start.Data())->GetCreateFlags(c.Item), c.Flags) << c.Options;
  }
}

TEST(BassAudioModule, OnlyAChangedPrebufferLengthIsAnnounced) {
  TAudioStart start({{"bass.ini", "[General]\r\nDefaultRecordingPrebufferLength=150\r\n"}});
  start.Start();
  EXPECT_EQ(start.Module->GetDefaultRecordingPrebufferLength(), 150);
  // Made after the start, so that it records only what the setters below send.
  test::TChangeRecorder changes(*start.Instance->GetMessageDispatcher(), *start.Module, "CHANGE");
  start.Module->SetOptions(OptionBit(boPitching));
  start.Module->SetDefaultRecordingPrebufferLength(150);
  // Neither changing another setting nor writing the present length of 150 again may send a
  // message.
  EXPECT_TRUE(changes.Take().empty());
  start.Module->SetDefaultRecordingPrebufferLength(300);
  EXPECT_EQ(changes.Take().size(), 1u);
  // The value is read back through the manager found in the instance, to show that it has the same
  // setting as the module.
  EXPECT_EQ(GetBassManager(start.Data())->GetDefaultRecordingPrebufferLength(), 300);
}

// A bad value must leave the default in force, log one warning and let the other settings through.
// In the last case the timeout of -1 is refused, yet the prebuffer of 75 after it still arrives. A
// leading $ marks hexadecimal: $1388 is 4096 + 768 + 128 + 8 = 5000.
TEST(BassAudioModule, GeneralSettingsReachTheLibraryAndBadOnesAreLoggedAndIgnored) {
  struct Case {
    const char* Ini;
    DWORD Option;
    DWORD Expected;
    const char* Warning;  // "" for none
  };
  const Case cases[] = {
      {"", BASS_CONFIG_UPDATEPERIOD, 10, ""},
      {"UpdatePeriod=abc", BASS_CONFIG_UPDATEPERIOD, 10, "Audio setting UpdatePeriod=abc is ignored (not a number)"},
      {"UpdatePeriod=25", BASS_CONFIG_UPDATEPERIOD, 25, ""},
      {"UpdatePeriod=-5", BASS_CONFIG_UPDATEPERIOD, 10, "Audio setting UpdatePeriod=-5 is ignored (negative)"},
      {"UpdatePeriod=500", BASS_CONFIG_UPDATEPERIOD, 10, "UpdatePeriod=500 is ignored (refused by the audio library)"},
      {"NetworkBuffer=$1388", BASS_CONFIG_NET_BUFFER, 5000, ""},
      {"NetworkReadTimeout=-1\r\nNetworkPreBuffer=75", BASS_CONFIG_NET_PREBUF, 75, "NetworkReadTimeout=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ini);
    // The library's settings belong to the process and outlive each case. Starting from 50, which
    // no case expects, shows that a 10 was set by this start and not left over from an earlier
    // one.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 50);
    TAudioStart start{{"bass.ini", std::string("[General]\r\n") + c.Ini + "\r\n"}};
    start.Start();  // a bad value never stops the start
    EXPECT_EQ(BASS_GetConfig(c.Option), c.Expected);
    // Taken after the start, since the warnings are logged while the settings are applied.
    // ElementsAre with one matcher also fails on a second warning.
    const auto warnings = Entries(start, lcWarning);
    if (*c.Warning)
      EXPECT_THAT(warnings, ElementsAre(HasSubstr(c.Warning)));
    else
      EXPECT_TRUE(warnings.empty()) << warnings.front();
  }
  std::string agent;
  // Read after the last case's instance has gone: the agent and the playlist setting stay in the
  // library, and none of the cases changes them.
  ASSERT_TRUE(BASS_GetConfigText(BASS_CONFIG_NET_AGENT, agent));
  EXPECT_EQ(agent, "Tarvok/" + GetVersionString(false, true));
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_NET_PLAYLIST), 1u);
}

// The expected sizes are 352800 bytes a second, which is 44100 frames of two four-byte samples.
// The default of 500 ms gives 176400 and 250 ms gives 88200. A bad interval falls back to 100 ms
// and leaves the buffer alone; a buffer of 20 ms is shorter than that interval and falls back to
// 500 ms.
TEST(BassAudioModule, TheSilentMixerTakesItsSizesFromTheNoAudioSection) {
  struct Case {
    const char* Ini;
    int64_t BufferBytes;
    const char* Warning;
  };
  const Case cases[] = {
      {"", 176400, ""},
      {"BufferSize=250\r\nUpdateInterval=50", 88200, ""},
      {"UpdateInterval=0", 176400, "NoAudio UpdateInterval 0 ms is out of range; using 100 ms"},
      {"BufferSize=20", 176400, "NoAudio BufferSize 20 ms is shorter than UpdateInterval 100 ms; using 500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ini);
    TAudioStart start{{"bass.ini", std::string("[NoAudio]\r\n") + c.Ini + "\r\n"}};
    start.Start();
    EXPECT_EQ(start.Module->GetNoAudioMixer()->BufferBytes(), c.BufferBytes);
    // Unlike in the general settings, the whole message is compared here, so the fallback value it
    // names is checked as well.
    const auto warnings = Entries(start, lcWarning);
    if (*c.Warning)
      EXPECT_THAT(warnings, ElementsAre(c.Warning));
    else
      EXPECT_TRUE(warnings.empty()) << warnings.front();
  }
}

// The silent output's pull thread ends with the module, also while something still holds the
// output or its mixer (a message, a copy on another thread): else it pulls on for the ended instance.
TEST(BassAudioModule, TheSilentMixersThreadEndsWithTheModuleThoughTheMixerIsStillHeld) {
  TAudioStart start;
  start.Start();
  // These two references are kept to the end of the test, so the thread cannot end merely because
  // the mixer was destroyed; Finalize has to stop it.
  TRef<TBassNoAudioMixer> mixer = start.Module->GetNoAudioMixer();
  TRef<IPlaybackDevice> output = start.Module->GetNoPlaybackDevice();
  ASSERT_TRUE(mixer);
  ASSERT_TRUE(output);
  // The name has 15 characters, the most that Linux keeps for a thread, so it must stay cut off
  // like this to match. The count is taken first because the check below is for one thread fewer,
  // not for none.
  const int pulling = test::ThreadsNamed("NoAudioPullThre");
  ASSERT_GE(pulling, 1);
  start.Module->Finalize();
  // Waits instead of checking once, as a thread that has been told to stop may be listed for a
  // moment longer.
  EXPECT_TRUE(test::WaitFor([&] { return test::ThreadsNamed("NoAudioPullThre") == pulling - 1; }))
      << test::ThreadsNamed("NoAudioPullThre") << " pull threads, " << pulling << " before the module ended";
}

// The library's version is compared by its high word only, and each codec library by its major
// number. In the third case 0x02040000 passes, libavformat passes, and libavcodec, second in the
// list, still stops the start. Versions appear in the message in hexadecimal without the leading
// zero, and its double spaces count, because the text is compared exactly.
TEST(BassAudioModule, VersionsMustBeTheOnesTheProgramWasBuiltFor) {
  struct Case {
    DWORD Version;
    std::vector<audio::TCodecLibraryVersion> Codecs;
    const char* Error;  // "" when the start succeeds
  };
  const Case cases[] = {
      {0x02040F1A, {{"libavformat", 59, 59}}, ""},
      {0x02030000, {{"libavformat", 59, 59}}, "Invalid BASS version: expected  204, got  2030000"},
      {0x02040000, {{"libavformat", 59, 59}, {"libavcodec", 59, 60}},
       "libavcodec has major version 60, but this program was built for major version 59"},
  };
  for (const Case& c : cases) {
    TAudioStart start;
    // Must be set before Start(), which makes the checks.
    start.Module->Version = c.Version;
    start.Module->Codecs = c.Codecs;
    if (*c.Error == 0) {
      EXPECT_NO_THROW(start.Start());
      continue;
    }
    // Caught by hand so that the text can be compared. An exception of another type is not caught
    // here and fails the test.
    try {
      start.Start();
      ADD_FAILURE() << "no error for " << c.Error;
    } catch (const EBassAudio& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
    EXPECT_EQ(start.Instance->GetRecordDevices()->GetCount(), 0) << "nothing is made after a failed check";
    // A module whose start failed must not be found as the manager either.
    EXPECT_THROW(GetBassManager(start.Data()), Exception);
  }
}

TEST(BassAudioModule, TheRealLibraryAndFFmpegPassTheChecks) {
  EXPECT_EQ(BASS_GetVersion() >> 16, 0x0204u);
  for (const audio::TCodecLibraryVersion& library : audio::CodecLibraryVersions())
    EXPECT_EQ(library.BuiltMajor, library.RunningMajor) << library.Name;
}

// Of outputs 1 to 5, number 2 is ignored by the configuration and 4 fails, which leaves 1, 3 and
// 5. Of inputs 0 to 2, number 1 fails, which leaves 0 and 2. Input 2 stays although "BASS:2" is
// ignored, so that entry applies to playback only.
TEST(BassAudioModule, SoundCardsThatFailOrAreIgnoredAreLeftOut) {
  TAudioStart start({{"devices.ini", "[IgnoreDevice]\r\nBASS:2=on\r\n"}});
  start.Module->Outputs = 5;
  start.Module->FailingOutputs = {4};
  start.Module->Inputs = 3;
  start.Module->FailingInputs = {1};
  start.Start();

  std::vector<int> outputs, inputs;
  // The module's own index counts playback devices from 1 and record devices from 0. It has no
  // gaps: index 2 here is card 3.
  for (int i = 1; i <= start.Module->GetPlaybackDeviceCount(); ++i)
    outputs.push_back(dynamic_cast<TNumberedDevice*>(start.Module->GetPlaybackDevice(i).Get())->Number);
  for (int i = 0; i < start.Module->GetRecordDeviceCount(); ++i)
    inputs.push_back(dynamic_cast<TNumberedDevice*>(start.Module->GetRecordDevice(i).Get())->Number);
  EXPECT_EQ(outputs, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(inputs, (std::vector<int>{0, 2}));
  // The ignored card 2 logs nothing, because it is left out on purpose. The failures appear in the
  // order of creation, playback before recording.
  EXPECT_THAT(Entries(start, lcError),
              ElementsAre("Error initializing native audio device 4: BASS_Init: can't find a free sound driver "
                          "(BASS error 3)",
                          "Error initializing native record device 1: BASS_RecordInit: illegal device number "
                          "(BASS error 23)"));
  // The limits follow the devices that were kept, not the library's numbers: three outputs allow 1
  // to 3 and two inputs allow 0 and 1. So 4 is refused although card 5 is in the list.
  for (int bad : {0, 4}) EXPECT_THROW(start.Module->GetPlaybackDevice(bad), ERangeError) << bad;
  for (int bad : {-1, 2}) EXPECT_THROW(start.Module->GetRecordDevice(bad), ERangeError) << bad;
  EXPECT_EQ(start.Module->GetPlugins()->GetCount(), 0);
}

TEST(BassAudioModule, AircheckInputsResolveToTheSilentInput) {
  TAudioStart start;
  start.Start();
  TRef<IAudioDeviceConfig> devices = start.Instance->GetDeviceConfig();
  std::vector<std::string> paths;
  for (int i = 0; i < devices->GetNodeCount(); ++i) {
    const TAudioDeviceNodeInfo node = devices->GetNode(i);
    // Looking backwards from position 0 can match only at the start, so this is a prefix test; it
    // skips the nodes of other kinds.
    if (node.ID.rfind("Aircheck_Input", 0) != 0) continue;
    paths.push_back(node.ReadablePath);
    EXPECT_EQ(node.DeviceType, TAudioDeviceType::adtRecording);
    EXPECT_EQ(node.FilterGUID, IBassRecordDevice::IID);
    TRef<IRecordDevice> input = devices->GetRecordDevice(node.ID);
    EXPECT_EQ(IDOf(input), "NOAUDIO") << node.ID;
    EXPECT_TRUE(Supports<INoAudioDevice>(input)) << node.ID;
  }
  // Stops the test on a wrong count, since front() and back() must not be called on an empty list.
  ASSERT_EQ(paths.size(), 8u);
  EXPECT_EQ(paths.front(), "Aircheck\\Aircheck Input 1");
  EXPECT_EQ(paths.back(), "Aircheck\\Aircheck Input 8");

  TRef<IAudioDevice> input = start.Instance->GetRecordDevices()->GetAudioDevice(0);
  EXPECT_EQ(input->GetDisplayName(), "No audio input");
  EXPECT_EQ(input->GetDeviceClass(), "NOAUDIO");
  // The module takes its devices away again when it ends.
  start.Module->Finalize();
  EXPECT_EQ(start.Instance->GetRecordDevices()->GetCount(), 0);
  EXPECT_THROW(GetBassManager(start.Data()), Exception);
}

TEST(BassAudioModule, WithoutSoundCardsEveryOutputIsTheSilentOne) {
  TAudioStart start;
  start.Start();
  TRef<IAudioDeviceConfig> devices = start.Instance->GetDeviceConfig();
  // Added after Start() has refreshed the assignment, which is why UpdateDevices is called once
  // more before the nodes are looked up.
  devices->AddNode(TAudioDeviceType::adtPlayback, "Player0_0", "Default", "Playlist 1\\Player 1", IPlaybackDevice::IID,
                   true);
  devices->AddNode(TAudioDeviceType::adtPlayback, "Player0_0_PFL", "DefaultPFL", "Playlist 1\\PFL",
                   IPlaybackDevice::IID, false);
  devices->UpdateDevices();
  int nodes = 0;
  for (int i = 0; i < devices->GetNodeCount(); ++i) {
    const TAudioDeviceNodeInfo node = devices->GetNode(i);
    if (node.DeviceType != TAudioDeviceType::adtPlayback) continue;
    ++nodes;
    TRef<IPlaybackDevice> output = devices->GetPlaybackDevice(node.ID);
    EXPECT_EQ(IDOf(output), "NOAUDIO") << node.ID;
    EXPECT_TRUE(Supports<INoAudioDevice>(output)) << node.ID;
    EXPECT_TRUE(Supports<IBassMixPlaybackDevice>(output)) << node.ID;
  }
  // The two nodes added above and at least two that were there already. It also keeps the loop
  // from passing without having checked anything.
  EXPECT_GE(nodes, 4);
  TRef<IAudioDevice> output = start.Instance->GetPlaybackDevices()->GetAudioDevice(0);
  EXPECT_EQ(output->GetDisplayName(), "No audio output");
  EXPECT_EQ(output->GetDeviceClass(), "NOAUDIO");

  // Its clock pulls the sources, so a started source plays to its end. How the pace keeps to real
  // time is shown with an injected clock: on a loaded machine this thread may see the mixer catch up.
  test::WriteConstantWav(start.Root / "half.wav", 0.5, 0.25f);
  // The file lasts half a second, so the end message can come only if something keeps pulling
  // audio although there is no sound card.
  TRef<IAudioSource> source = Supports<IPlaybackDevice>(output)->BuildFileSource(
      TRef<IPlaylistItem>(MakeRef<TSilencePlaylistItem>(start.Data()).Get()), (start.Root / "half.wav").string());
  // Atomic because the observer may set it on another thread while this one polls it.
  std::atomic<bool> ended{false};
  IMessageDispatcher* dispatcher = start.Instance->GetMessageDispatcher().Get();
  const TMessageHandle watcher = dispatcher->CreateQueue(
      [&](const TRef<IBaseMessage>& iMessage) {
        if (iMessage->GetMessageType() == "AUDIOSOURCE_EOF") ended = true;
      },
      true);
  // The observer is in place before the source starts, so the end message cannot be missed.
  source->AddObserver(watcher);
  source->Start();
  // Allows 10 seconds for half a second of sound, for slow machines; the wait is over as soon as
  // the flag is set.
  EXPECT_TRUE(test::WaitFor([&] { return ended.load(); }, 10000));
  // The handler refers to the local flag, so the observer and its queue are taken away before the
  // flag goes out of scope.
  source->RemoveObserver(watcher);
  dispatcher->DeleteQueue(watcher);
  // Lets go of the source before the module ends and takes away the output it was built on.
  source = nullptr;

  start.Module->Finalize();
  EXPECT_EQ(start.Instance->GetPlaybackDevices()->GetCount(), 0);
}

// The names ffprobe lists with -demuxers or -decoders ("mov,mp4" gives both names).
std::set<std::string> FFprobeNames(const std::string& iList) {
  const test::TProgramResult r = test::RunProgram({"ffprobe", "-hide_banner", iList});
  // Reports the failure but goes on with an empty result; the caller's ASSERT on "wav" and
  // "pcm_s16le" then ends the test.
  if (!r.started) ADD_FAILURE() << "ffprobe is missing: run scripts/install-deps";
  std::set<std::string> names;
  std::istringstream lines(r.out);
  // The legend above the table has flags and words as well. Names count only after the line of
  // dashes, which has no second word and is itself skipped.
  bool table = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string flags, name;
    words >> flags >> name;
    if (flags.rfind("--", 0) == 0) table = true;
    if (!table || name.empty()) continue;
    // The flags have been checked by now, so their string is used again for each name between the
    // commas.
    for (std::istringstream parts(name); std::getline(parts, flags, ',');) names.insert(flags);
  }
  return names;
}

TEST(BassAudioModule, PublishesTheFixedExtensionsThenWhatThisFFmpegReads) {
  const std::vector<std::string> fixed = {".mp3", ".mp2", ".mus", ".00", ".01", ".02", ".03", ".mpa",
                                          ".ogg", ".wav", ".aif", ".m4a", ".m4b", ".aac", ".3gp"};
  // What ffprobe says this FFmpeg has: the outside reference for the layer's answer.
  const std::set<std::string> demuxers = FFprobeNames("-demuxers"), decoders = FFprobeNames("-decoders");
  ASSERT_TRUE(demuxers.count("wav") && decoders.count("pcm_s16le")) << "ffprobe's lists could not be read";

  TAudioStart start({{"Tarvok.ini", "[Options]\r\nExtraFileExtensions=XM\r\n"}});
  std::vector<std::pair<std::string, std::string>> asked;
  // Passes each question on to the real layer and notes the pair, so the answers can be compared
  // with ffprobe's lists afterwards.
  start.Module->Decodable = [&](const std::string& iDemuxer, const std::string& iDecoder) {
    asked.emplace_back(iDemuxer, iDecoder);
    return audio::CanDemuxAndDecode(iDemuxer, iDecoder);
  };
  start.Start();
  const std::vector<std::string> published = start.Module->GetPublishedExtensions();
  // Must hold before the next line, which would otherwise read past the end of a shorter list.
  ASSERT_GE(published.size(), fixed.size());
  EXPECT_EQ(std::vector<std::string>(published.begin(), published.begin() + fixed.size()), fixed);
  EXPECT_THAT(published, ::testing::Contains(".flac"));
  EXPECT_THAT(published, ::testing::Contains(".opus"));
  EXPECT_EQ(std::set<std::string>(published.begin(), published.end()).size(), published.size()) << "no duplicates";
  // A pair must be accepted exactly when ffprobe lists both its demuxer and its decoder, so a
  // wrong yes and a wrong no both fail.
  for (const auto& [demuxer, decoder] : asked)
    EXPECT_EQ(audio::CanDemuxAndDecode(demuxer, decoder), demuxers.count(demuxer) && decoders.count(decoder))
        << demuxer << "/" << decoder;
  for (const std::string& extension : published) {
    // Text, subtitles and pictures must stay out, even if the installed FFmpeg can read them.
    EXPECT_THAT(extension, ::testing::Not(::testing::AnyOf(".txt", ".srt", ".jpg", ".png")));
    EXPECT_GE(start.Instance->GetSupportedFileExtensions()->IndexOf(extension), 0) << extension;
  }
  // The file says "XM", but the list holds ".xm": configured extensions are put in lower case and
  // given a dot.
  EXPECT_GE(start.Instance->GetSupportedFileExtensions()->IndexOf(".xm"), 0) << "the configured ones stay";
}

TEST(BassAudioModule, AFailedSilentMixerEndsTheStartWithTheLibrarysError) {
  TAudioStart start;
  // The error must leave the start unchanged, with no record device registered; here the silent
  // mixer is required, while a failing sound card is only logged and left out.
  start.Module->FailMixer = true;
  EXPECT_THAT([&] { start.Start(); },
              ::testing::ThrowsMessage<EBassAudio>(::testing::StrEq("BASS_Mixer_StreamCreate: memory error (BASS error 1)")));
  EXPECT_EQ(start.Instance->GetRecordDevices()->GetCount(), 0);
}

TEST(BassAudioModule, ManagerIsFoundOnlyWhileTheModuleRuns) {
  TAudioStart start;
  // The module exists at this point but has not been started, and that alone must not make it
  // available.
  EXPECT_THAT([&] { GetBassManager(start.Data()); }, ::testing::ThrowsMessage<Exception>(::testing::StrEq("BassManager module not found")));
  start.Start();
  // Cast to the manager interface first, since the same object can have a different address for
  // each of its base classes.
  EXPECT_EQ(GetBassManager(start.Data()).Get(), static_cast<IBassManager*>(start.Module.Get()));
  EXPECT_EQ(IDOf(GetBassManager(start.Data())->GetNoPlaybackDevice()), "NOAUDIO");
  EXPECT_EQ(start.Module->GetID(), "TestAudio");
  EXPECT_EQ(start.Module->GetDescription(), "WDM Audio");
  EXPECT_THROW(GetBassManager(MakeRef<test::TTestInstance>()), Exception) << "an instance without clients";
}

// What a layer above adds to the module (processing's plug-in kinds) runs at the end of its start.
std::atomic<int> gAddedRegistrationRuns{0};
// Only counts its calls and registers nothing, so the test sees how often the start ran it.
void CountAddedRegistration(IFactory&) { ++gAddedRegistrationRuns; }

TEST(BassAudioModule, RunsTheRegistrationsAddedFromAbove) {
  // The key is the ID that the module returns from GetID(). The registration is made before any
  // instance of this test exists, so it is not tied to one; adding the same function twice must
  // still give a single run.
  AddModuleRegistration("TestAudio", &CountAddedRegistration);
  AddModuleRegistration("TestAudio", &CountAddedRegistration);
  TAudioStart start;
  start.Start();
  EXPECT_EQ(gAddedRegistrationRuns.load(), 1) << "once, however often it was added";
}

}  // namespace
}  // namespace tarvok
