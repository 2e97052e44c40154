// Tests of the endpoint outputs and inputs over a PulseAudio server of the test's own with null
// sinks (a stereo and an eight-channel one, `pactl list short` as the reference), and over ALSA
// "type jack" PCMs of a dummy JACK server at 48 kHz for exclusive mode: the published devices, a
// tone on a channel pair read back from the sink's monitor, opening by use count, the buffer lengths
// passed on, format warnings, and failures that leave nothing open.
#include "sound/pulse_alsa_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "audio/frame_stamp.h"
#include "playlist/simple_items.h"
#include "services/logging.h"
#include "sound/mixing_outputs.h"
#include "sound/pulse_alsa_module.h"
#include "sound/record_device.h"
#include "source_fixtures.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kStereo = "pulse:tarvok_stereo";
constexpr const char* kEight = "pulse:tarvok_eight";

// The layer's number of an endpoint ID, -1 when it does not list it.
int EndpointNumber(const std::string& iID) {
  BASS_WASAPI_DEVICEINFO info;
  for (DWORD n = 0; BASS_WASAPI_GetDeviceInfo(n, &info); ++n)
    if (info.id == iID) return int(n);
  return -1;
}

bool EndpointOpen(int iNumber) {
  BASS_WASAPI_DEVICEINFO info;
  return BASS_WASAPI_GetDeviceInfo(DWORD(iNumber), &info) && (info.flags & BASS_DEVICE_INIT) != 0;
}

// Root-mean-square of each channel of interleaved frames [iFrom, end).
std::vector<double> ChannelRms(const std::vector<float>& iSamples, int iChans, size_t iFrom) {
  std::vector<double> sums(size_t(iChans), 0.0);
  const size_t frames = iSamples.size() / size_t(iChans);
  for (size_t f = iFrom; f < frames; ++f)
    for (int c = 0; c < iChans; ++c) sums[size_t(c)] += double(iSamples[f * iChans + c]) * iSamples[f * iChans + c];
  for (double& s : sums) s = std::sqrt(s / double(std::max<size_t>(frames - iFrom, 1)));
  return sums;
}

// Per channel, the RMS of the loudest of the iWindow-frame windows from frame iFrom on: a tone's level
// that a starved machine's gap in the stream (an under-run plays silence) cannot pull down.
std::vector<double> LoudestWindowRms(const std::vector<float>& iSamples, int iChans, size_t iFrom, size_t iWindow) {
  std::vector<double> loudest(size_t(iChans), 0.0);
  const size_t frames = iSamples.size() / size_t(iChans);
  for (size_t from = iFrom; from + iWindow <= frames; from += iWindow) {
    const std::vector<float> window(iSamples.begin() + std::ptrdiff_t(from * size_t(iChans)),
                                    iSamples.begin() + std::ptrdiff_t((from + iWindow) * size_t(iChans)));
    const std::vector<double> rms = ChannelRms(window, iChans, 0);
    for (size_t c = 0; c < loudest.size(); ++c) loudest[c] = std::max(loudest[c], rms[c]);
  }
  return loudest;
}

// An endpoint whose start fails (once, or always), as a device that vanishes between opening and
// starting would.
template <class TDevice>
class TFailingStart : public TDevice {
 public:
  TFailingStart(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex) : TDevice(iInstance, iDeviceIndex, true) {}
  int Failures = 1;
  // What existed when the start was asked for.
  std::vector<DWORD> Handles;
  bool HadMeter = false;

 protected:
  bool StartEndpoint() override {
    HadMeter = bool(this->GetLevelInfo(0));
    if constexpr (std::is_same_v<TDevice, TBassWASAPIPhysicalPlaybackDevice>)
      Handles = {this->GetMixerChannel()};
    else
      Handles = {this->fChannelPair.RecordChannel, this->fChannelPair.SplitChannel};
    if (Failures > 0) {
      --Failures;
      return false;
    }
    return TDevice::StartEndpoint();
  }
};

class WasapiEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string socket = (fDir / "native").string();
    setenv("HOME", fDir.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", fDir.Path().c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", fJackName.c_str(), 1);
    // The exclusive-mode PCMs: JACK's ports at the server's rate, whatever rate is asked for.
    test::WriteFile(fDir / "asoundrc",
                    "pcm.!default { type null }\n"
                    "pcm.tarvok_jack_out { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } }\n"
                    "pcm.tarvok_jack_in { type jack capture_ports { 0 system:capture_1 1 system:capture_2 } }\n");
    setenv("ALSA_CONFIG_PATH", (fDir / "asoundrc").c_str(), 1);
    ASSERT_TRUE(fPulse.Start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                              "--use-pid-file=no", "-L",
                              "module-null-sink sink_name=tarvok_stereo rate=48000 channels=2 "
                              "sink_properties=device.description=Stereo",
                              "-L",
                              "module-null-sink sink_name=tarvok_eight rate=48000 channels=8 "
                              "sink_properties=device.description=Eight",
                              "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
                             (fDir / "pulse.log").string()))
        << "pulseaudio cannot be started: it is missing (scripts/install-deps installs it)";
    ASSERT_TRUE(test::WaitFor([] { return EndpointNumber(kStereo) >= 0 && EndpointNumber(kEight) >= 0; }, 5000))
        << "pulseaudio with the null sinks did not come up within 5 s: " << test::ReadFile(fDir / "pulse.log");
    std::filesystem::create_directories(fDir / "config");
  }
  void TearDown() override {
    if (fModule) fModule->Finalize();
    if (fInstance) {
      fInstance->GetClients()->Remove(static_cast<IBassManager*>(fManager.Get()));
      fInstance->Finalize();
    }
  }

  // The instance over iBassIni, with a stand-in audio manager for the logical outputs.
  TRef<test::TSoundTestInstance> Instance(const std::string& iBassIni = "") {
    test::WriteFile(fDir / "config" / "bass.ini", iBassIni);
    fInstance = test::TSoundTestInstance::Create(fDir.Path().string(), "playout");
    fInstance->GetClients()->Add(static_cast<IBassManager*>(fManager.Get()));
    return fInstance;
  }
  TRef<TBassWASAPIModule> Module(const std::string& iBassIni = "") {
    Instance(iBassIni);
    fModule = MakeRef<TBassWASAPIModule>(TRef<IInstanceData>(fInstance.Get()));
    fModule->Initialize();
    return fModule;
  }
  template <class T>
  TRef<T> Physical(const std::string& iID) {
    return MakeRef<T>(TRef<IInstanceData>(fInstance.Get()), EndpointNumber(iID), true);
  }
  // The module's output over an endpoint.
  TRef<IBassWASAPIPhysicalPlaybackDevice> ModuleOutput(const std::string& iID) {
    for (int i = 0; i < fModule->GetPhysicalPlaybackDeviceCount(); ++i)
      if (fModule->GetPhysicalPlaybackDevice(i)->GetDeviceID() == iID) return fModule->GetPhysicalPlaybackDevice(i);
    ADD_FAILURE() << "the module has no output " << iID;
    return nullptr;
  }
  // "ID|display name|channels" of the logical devices of class "WASAPI" over one endpoint; the
  // channel count as the device's mixer has it (which opens the endpoint), unless iOpen is false.
  std::vector<std::string> Outputs(const std::string& iEndpoint, bool iOpen = true) {
    std::vector<std::string> lines;
    TRef<IPlaybackDeviceList> list = fInstance->GetPlaybackDevices();
    const std::string id = "WASAPI:" + iEndpoint;
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IAudioDevice> device = list->GetAudioDevice(i);
      if (device->GetDeviceClass() != "WASAPI" || (device->GetID() != id && device->GetID().rfind(id + ":", 0) != 0))
        continue;
      TRef<IBassMixPlaybackDevice> mix = Supports<IBassMixPlaybackDevice>(device);
      lines.push_back(device->GetID() + "|" + device->GetDisplayName() +
                      (iOpen ? "|" + std::to_string(mix ? mix->GetMixer()->GetChannelCount() : -1) : ""));
    }
    return lines;
  }
  TRef<IBassRecordDevice> Input(const std::string& iEndpoint) {
    TRef<IRecordDeviceList> list = fInstance->GetRecordDevices();
    const int index = list->IndexOfID("WASAPI:" + iEndpoint);
    return index < 0 ? nullptr : Supports<IBassRecordDevice>(list->GetItem(index));
  }
  std::vector<std::string> Log(TLogCategory iCategory) {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  // The next iFrames frames of iChans channels that a client stream of an input delivers. An idle
  // null sink wakes up only every two seconds, so the first data may take that long (bounded at 20 s).
  static std::vector<float> Capture(HSTREAM iStream, int iChans, size_t iFrames) {
    std::vector<float> all, buffer(48000);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (all.size() < iFrames * iChans && std::chrono::steady_clock::now() < end) {
      const DWORD got = BASS_ChannelGetData(iStream, buffer.data(), DWORD(buffer.size() * 4));
      if (got != 0xFFFFFFFF) all.insert(all.end(), buffer.begin(), buffer.begin() + got / 4);
      std::this_thread::sleep_for(10ms);
    }
    all.resize(std::min(all.size(), iFrames * iChans));
    return all;
  }
  // A dummy JACK server at 48 kHz with two ports each way. JACK allows only a few servers on a machine
  // at once; while other tests hold them, wait (up to a minute) for one to end.
  void StartJack() {
    const std::string log = (fDir / "jackd.log").string();
    for (int attempt = 0; attempt < 120; ++attempt) {
      ASSERT_TRUE(fJack.Start({"jackd", "-n", fJackName, "-d", "dummy", "-r", "48000", "-p", "480", "-C", "2", "-P",
                               "2"},
                              log))
          << "jackd is missing (scripts/install-deps installs jackd2)";
      if (test::WaitFor(
              [&] {
                return test::RunProgram({"jack_lsp", "-s", fJackName}).out.find("system:capture_2") != std::string::npos;
              },
              30000))
        return;
      if (test::ReadFile(log).find("Too many servers") == std::string::npos) break;
      std::this_thread::sleep_for(500ms);
    }
    FAIL() << "the dummy JACK server did not come up: " << test::ReadFile(log);
  }

  test::TempDir fDir;
  const std::string fJackName = "tarvok-wasapi-" + std::to_string(getpid());
  test::TBackgroundProgram fPulse;
  test::TBackgroundProgram fJack;
  TRef<test::TTestBassManager> fManager = MakeRef<test::TTestBassManager>();
  TRef<test::TSoundTestInstance> fInstance;
  TRef<TBassWASAPIModule> fModule;
};

// Every sink and source the server lists becomes a device; the stereo sink publishes one device,
// the eight-channel sink the whole and its pairs; a monitor is a loopback input; the module removes
// what it published.
TEST_F(WasapiEndpoints, TheModulePublishesEverySinkAndSourceOfTheServer) {
  auto module = Module();
  std::vector<std::string> sinks, sources;
  for (const char* kind : {"sinks", "sources"}) {
    const test::TProgramResult r = test::RunProgram({"pactl", "list", "short", kind});
    ASSERT_TRUE(r.started && r.exitCode == 0) << "pactl is missing (scripts/install-deps installs pulseaudio-utils)";
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index, name;
      if (fields >> index >> name) (std::string(kind) == "sinks" ? sinks : sources).push_back(name);
    }
  }
  ASSERT_EQ(sinks.size(), 2u);
  ASSERT_EQ(sources.size(), 2u);
  for (const std::string& sink : sinks) EXPECT_FALSE(Outputs("pulse:" + sink).empty()) << sink;
  for (const std::string& source : sources) EXPECT_TRUE(Input("pulse:" + source)) << source;

  EXPECT_THAT(Outputs(kStereo), ElementsAre("WASAPI:pulse:tarvok_stereo|WASAPI: Stereo|2"));
  EXPECT_THAT(Outputs(kEight), ElementsAre("WASAPI:pulse:tarvok_eight|WASAPI: Eight (multichannel)|8",
                                           "WASAPI:pulse:tarvok_eight:1/2|WASAPI: Eight (1/2)|2",
                                           "WASAPI:pulse:tarvok_eight:3/4|WASAPI: Eight (3/4)|2",
                                           "WASAPI:pulse:tarvok_eight:5/6|WASAPI: Eight (5/6)|2",
                                           "WASAPI:pulse:tarvok_eight:7/8|WASAPI: Eight (7/8)|2"));
  TRef<IBassRecordDevice> monitor = Input("pulse:tarvok_eight.monitor");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->GetDisplayName(), "WASAPI: Monitor of Eight (loopback)");
  EXPECT_EQ(monitor->GetChannelCount(), 8);
  EXPECT_EQ(monitor->GetSummary(),
            "Monitor of Eight (loopback), Mode=Shared, SampleRate=48000, Channels=0, BufferSize=1000, Options=-");

  // Outputs first, then inputs, each in the layer's order; outputs count as default, inputs not.
  int outputs = 0, inputs = 0;
  BASS_WASAPI_DEVICEINFO info;
  for (DWORD n = 0; BASS_WASAPI_GetDeviceInfo(n, &info); ++n) ++((info.flags & BASS_DEVICE_INPUT) ? inputs : outputs);
  ASSERT_EQ(module->GetPhysicalPlaybackDeviceCount(), outputs);
  ASSERT_EQ(module->GetPhysicalRecordDeviceCount(), inputs);
  EXPECT_TRUE(module->GetPhysicalPlaybackDevice(0)->GetIsDefault());
  EXPECT_FALSE(module->GetPhysicalRecordDevice(0)->GetIsDefault());
  EXPECT_EQ(ModuleOutput(kEight)->GetSharedChannels(), 8);
  EXPECT_EQ(ModuleOutput(kEight)->GetDeviceIndex(), EndpointNumber(kEight));
  EXPECT_THROW(module->GetPhysicalRecordDevice(inputs), ERangeError);
  EXPECT_EQ(module->GetDescription(), "WASAPI Audio Output");

  module->Finalize();
  fModule = nullptr;
  EXPECT_EQ(fInstance->GetPlaybackDevices()->IndexOfID("WASAPI:pulse:tarvok_stereo"), -1);
  EXPECT_FALSE(Input("pulse:tarvok_eight.monitor"));
}

// Exclusive mode without a channel count publishes no output, and an input that cannot be made is
// logged and left out while the others come; exclusive mode on a PulseAudio sink is refused at
// opening with the layer's call named.
TEST_F(WasapiEndpoints, SettingsThatCannotWorkAreLoggedOrRefused) {
  auto module = Module(
      "[WASAPI Playback Device pulse:tarvok_stereo]\r\nMode=Exclusive\r\n"
      "[WASAPI Record Device pulse:tarvok_stereo.monitor]\r\nMode=exclusive\r\n"
      "[WASAPI Playback Device pulse:tarvok_eight]\r\nMode=Exclusive\r\nChannels=2\r\nSampleRate=44100\r\n"
      "EventDrivenBuffering=on\r\n");
  EXPECT_THAT(Outputs(kStereo), ElementsAre());
  EXPECT_EQ(ModuleOutput(kStereo)->GetSummary(),
            "Stereo, Mode=Exclusive, SampleRate=48000, Channels=0, BufferSize=50, Options=-");
  EXPECT_FALSE(Input("pulse:tarvok_stereo.monitor"));
  EXPECT_TRUE(Input("pulse:tarvok_eight.monitor"));
  EXPECT_THAT(Log(lcError), ElementsAre(StartsWith(Format("Error initializing WASAPI device %d: ",
                                                          EndpointNumber("pulse:tarvok_stereo.monitor")))));

  TRef<IBassWASAPIPhysicalPlaybackDevice> eight = ModuleOutput(kEight);
  EXPECT_EQ(eight->GetSummary(),
            "Eight, Mode=Exclusive, SampleRate=44100, Channels=2, BufferSize=50, Options=All");
  EXPECT_THAT(Outputs(kEight, false), ElementsAre("WASAPI:pulse:tarvok_eight|WASAPI: Eight"));
  auto access = Supports<IAudioDeviceAccess>(eight);
  EXPECT_THAT([&] { access->AcquireDevice(0); },
              ::testing::ThrowsMessage<EBassAudio>(StartsWith("BASS_WASAPI_Init: ")));
  EXPECT_EQ(dynamic_cast<TBassWASAPIPhysicalPlaybackDevice*>(eight.Get())->GetMixerUseCount(), 0);
  EXPECT_FALSE(EndpointOpen(EndpointNumber(kEight)));
}

// Two holders open an endpoint once and the last release closes it; the input's meter lives while it
// is open, the output's is made on request while it is open.
TEST_F(WasapiEndpoints, AnEndpointIsOpenWhileAnyHolderHasIt) {
  Instance();
  auto output = Physical<TBassWASAPIPhysicalPlaybackDevice>(kStereo);
  auto input = Physical<TBassWASAPIPhysicalRecordDevice>("pulse:tarvok_stereo.monitor");
  struct TCase {
    IAudioDeviceAccess* Access;
    int Endpoint;
    std::function<int()> Count;
    bool MeterAtOnce;
  } cases[] = {
      {output.Get(), EndpointNumber(kStereo), [&] { return output->GetMixerUseCount(); }, false},
      {input.Get(), EndpointNumber("pulse:tarvok_stereo.monitor"), [&] { return input->GetUseCount(); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Endpoint);
    EXPECT_FALSE(c.Access->GetLevelInfo(0));
    const DWORD first = c.Access->AcquireDevice(0);
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(EndpointOpen(c.Endpoint));
    EXPECT_EQ(c.Access->AcquireDevice(0), first);
    EXPECT_EQ(c.Count(), 2);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(first, &info));
    EXPECT_EQ(info.freq, 48000u);
    EXPECT_EQ(info.chans, 2u);
    if (c.MeterAtOnce) {
      EXPECT_TRUE(c.Access->GetLevelInfo(0));
    }
    c.Access->ReleaseDevice(0);
    EXPECT_TRUE(EndpointOpen(c.Endpoint));
    ASSERT_TRUE(c.Access->GetLevelInfo(0));
    c.Access->ReleaseDevice(0);
    EXPECT_FALSE(EndpointOpen(c.Endpoint));
    EXPECT_FALSE(c.Access->GetLevelInfo(0));
    EXPECT_FALSE(BASS_ChannelGetInfo(first, &info)) << "freed at closing";
    EXPECT_THROW(c.Access->ReleaseDevice(0), EAssertionFailed);
    EXPECT_THROW(c.Access->AcquireDevice(1), EAssertionFailed);
  }
}

// "BufferSize" (ms) reaches the layer in seconds; 0 passes 0 (the layer's own 50 ms); an absent
// key is 50 ms for outputs and 1 s for inputs. The layer reports the buffer in bytes.
TEST_F(WasapiEndpoints, TheBufferLengthIsPassedOnInSeconds) {
  struct TCase {
    bool Input;
    const char* Keys;
    DWORD Frames;
  } cases[] = {
      {false, "", 2400}, {false, "BufferSize=0\r\nUpdatePeriod=0\r\n", 2400}, {false, "BufferSize=200\r\n", 9600},
      {true, "", 48000},  {true, "BufferSize=0\r\n", 2400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Input ? "input " : "output ") + c.Keys);
    const std::string endpoint = c.Input ? "pulse:tarvok_stereo.monitor" : kStereo;
    Instance(Format("[WASAPI %s Device %s]\r\n%s", c.Input ? "Record" : "Playback", endpoint.c_str(), c.Keys));
    TRef<IAudioDeviceAccess> access =
        c.Input ? TRef<IAudioDeviceAccess>(Physical<TBassWASAPIPhysicalRecordDevice>(endpoint).Get())
                : TRef<IAudioDeviceAccess>(Physical<TBassWASAPIPhysicalPlaybackDevice>(endpoint).Get());
    access->AcquireDevice(0);
    BASS_WASAPI_INFO info;
    ASSERT_TRUE(BASS_WASAPI_SetDevice(DWORD(EndpointNumber(endpoint))));
    ASSERT_TRUE(BASS_WASAPI_GetInfo(&info));
    EXPECT_EQ(info.buflen, c.Frames * 2 * 4);
    access->ReleaseDevice(0);
    fInstance->GetClients()->Remove(static_cast<IBassManager*>(fManager.Get()));
    fInstance->Finalize();
    fInstance = nullptr;
  }
}

// A tone played on pair 3/4 of the eight-channel sink is heard on the monitor's channels 3 and 4
// only, through the monitor's logical input, and a constant level on pair 7/8 on channels 7 and 8;
// the meter sees both.
TEST_F(WasapiEndpoints, AToneOnAPairReachesOnlyThatPairOfTheMonitor) {
  Module();
  TRef<IBassRecordDevice> monitor = Input("pulse:tarvok_eight.monitor");
  ASSERT_TRUE(monitor);
  const HSTREAM stream = monitor->CreateClientStream(20);
  test::WriteConstantWav(fDir / "level.wav", 12, 0.25f, 2, 48000);
  TRef<IPlaybackDeviceList> outputs = fInstance->GetPlaybackDevices();
  std::vector<TRef<IAudioSource>> sources;
  for (const auto& [pair, file] : {std::pair<std::string, std::string>{"3/4", test::SoxPath("tone48.wav")},
                                   {"7/8", (fDir / "level.wav").string()}}) {
    TRef<IPlaybackDevice> device = outputs->GetItem(outputs->IndexOfID("WASAPI:pulse:tarvok_eight:" + pair));
    sources.push_back(device->BuildFileSource(
        TRef<IPlaylistItem>(MakeRef<TSilencePlaylistItem>(TRef<IInstanceData>(fInstance.Get())).Get()), file));
    sources.back()->Start();
  }
  const std::vector<float> got = Capture(stream, 8, 48000 * 4);
  TLevelArray levels;
  ASSERT_TRUE(Supports<ILevelInfo>(monitor)->GetLevels(levels));
  for (const TRef<IAudioSource>& source : sources) source->Stop();
  sources.clear();
  monitor->FreeClientStream(stream);

  ASSERT_EQ(got.size(), size_t(48000 * 4 * 8));
  // The last second, in tenths: silent channels stay silent throughout.
  const std::vector<double> rms = LoudestWindowRms(got, 8, 48000 * 3, 4800);
  const double expected[8] = {0, 0, 0.5 / std::sqrt(2.0), 0.5 / std::sqrt(2.0), 0, 0, 0.25, 0.25};
  for (int c = 0; c < 8; ++c) EXPECT_NEAR(rms[size_t(c)], expected[c], expected[c] > 0 ? 0.02 : 1e-4) << c + 1;
  ASSERT_EQ(levels.size(), 8u);
  EXPECT_NEAR(levels[2], 0.5f, 0.05f);
  EXPECT_NEAR(levels[7], 0.25f, 0.02f);
  EXPECT_LT(levels[0], 1e-3f);
}

// When the endpoint's mixer cannot be pulled (it is gone), the endpoint plays silence rather than
// what its buffer last held.
TEST_F(WasapiEndpoints, AMixerThatCannotBePulledPlaysAsSilence) {
  Module();
  auto output = dynamic_cast<TBassWASAPIPhysicalPlaybackDevice*>(ModuleOutput(kStereo).Get());
  TRef<IBassRecordDevice> monitor = Input("pulse:tarvok_stereo.monitor");
  const HSTREAM stream = monitor->CreateClientStream(20);
  const DWORD mixer = output->AcquireDevice(0);
  const HSTREAM tone = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  std::vector<float> samples(48000 * 2 * 10);
  for (size_t f = 0; f < samples.size() / 2; ++f)
    samples[2 * f] = samples[2 * f + 1] = 0.5f * float(std::sin(2 * M_PI * 1000 * double(f) / 48000));
  BASS_StreamPutData(tone, samples.data(), DWORD(samples.size() * 4));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, tone, 0));
  const std::vector<float> playing = Capture(stream, 2, 48000 * 3);
  ASSERT_EQ(playing.size(), 48000u * 3 * 2);
  EXPECT_NEAR(LoudestWindowRms(playing, 2, 48000 * 2, 4800)[0], 0.5 / std::sqrt(2.0), 0.02);

  BASS_StreamFree(mixer);
  Capture(stream, 2, 14400);  // 300 ms in flight
  const std::vector<float> after = Capture(stream, 2, 24000);
  ASSERT_EQ(after.size(), 24000u * 2);
  EXPECT_LT(ChannelRms(after, 2, 0)[0], 1e-4);
  output->ReleaseDevice(0);
  EXPECT_FALSE(EndpointOpen(EndpointNumber(kStereo)));
  monitor->FreeClientStream(stream);
  BASS_StreamFree(tone);
}

// A start that fails leaves the count unchanged and frees what the opening made (the mixer; the
// streams and meter of an input); the next acquisition opens again and its last release closes.
TEST_F(WasapiEndpoints, AFailedStartLeavesNothingOpen) {
  Instance();
  auto output = MakeRef<TFailingStart<TBassWASAPIPhysicalPlaybackDevice>>(TRef<IInstanceData>(fInstance.Get()),
                                                                          EndpointNumber(kStereo));
  auto input = MakeRef<TFailingStart<TBassWASAPIPhysicalRecordDevice>>(
      TRef<IInstanceData>(fInstance.Get()), EndpointNumber("pulse:tarvok_stereo.monitor"));
  struct TCase {
    IAudioDeviceAccess* Access;
    int Endpoint;
    const std::vector<DWORD>* Handles;
    const bool* HadMeter;
    std::function<int()> Count;
  } cases[] = {
      {output.Get(), EndpointNumber(kStereo), &output->Handles, &output->HadMeter,
       [&] { return output->GetMixerUseCount(); }},
      {input.Get(), EndpointNumber("pulse:tarvok_stereo.monitor"), &input->Handles, &input->HadMeter,
       [&] { return input->GetUseCount(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Endpoint);
    EXPECT_THAT([&] { c.Access->AcquireDevice(0); },
                ::testing::ThrowsMessage<EBassAudio>(StartsWith("BASS_WASAPI_Start: ")));
    EXPECT_EQ(c.Count(), 0);
    EXPECT_FALSE(EndpointOpen(c.Endpoint));
    EXPECT_FALSE(c.Access->GetLevelInfo(0));
    ASSERT_FALSE(c.Handles->empty());
    BASS_CHANNELINFO info;
    for (DWORD handle : *c.Handles) {
      EXPECT_NE(handle, 0u);
      EXPECT_FALSE(BASS_ChannelGetInfo(handle, &info)) << "freed";
    }
    c.Access->AcquireDevice(0);
    EXPECT_TRUE(EndpointOpen(c.Endpoint));
    EXPECT_EQ(c.Count(), 1);
    c.Access->ReleaseDevice(0);
    EXPECT_FALSE(EndpointOpen(c.Endpoint));
  }
  EXPECT_TRUE(input->HadMeter) << "the input's meter is made before the start";
}

// Exclusive mode on a PCM that takes only 48 kHz: 44100/2 asked, the layer's 48000/2 used with a
// warning of each kind's own text, and the mixer and the record stream follow the PCM.
TEST_F(WasapiEndpoints, ExclusiveModeFollowsTheFormatThePcmTakes) {
  StartJack();
  if (HasFatalFailure()) return;
  const int out = int(WasapiAddAlsaEndpoint("tarvok_jack_out", "Jack Out", false, 2, 48000));
  const int in = int(WasapiAddAlsaEndpoint("tarvok_jack_in", "Jack In", true, 2, 48000));
  Instance(
      "[WASAPI Playback Device alsa:tarvok_jack_out]\r\nMode=Exclusive\r\nSampleRate=44100\r\nChannels=2\r\n"
      "[WASAPI Record Device alsa:tarvok_jack_in]\r\nMode=Exclusive\r\nSampleRate=44100\r\nChannels=2\r\n");
  auto output = MakeRef<TBassWASAPIPhysicalPlaybackDevice>(TRef<IInstanceData>(fInstance.Get()), out, true);
  auto input = MakeRef<TBassWASAPIPhysicalRecordDevice>(TRef<IInstanceData>(fInstance.Get()), in, false);
  EXPECT_EQ(output->GetEffectiveSampleRate(), 44100);
  for (IAudioDeviceAccess* access : {static_cast<IAudioDeviceAccess*>(output.Get()),
                                     static_cast<IAudioDeviceAccess*>(input.Get())}) {
    const DWORD channel = access->AcquireDevice(0);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(channel, &info));
    EXPECT_EQ(info.freq, 48000u);
    EXPECT_EQ(info.chans, 2u);
    access->ReleaseDevice(0);
  }
  // (Beside them, once in the process, the JACK plug-in's untold latency.)
  EXPECT_THAT(Log(lcWarning),
              IsSupersetOf({"WASAPI device Jack Out using different parameters (48000/2) than expected (44100/2)",
                            "WASAPI record device Jack In using different parameters (48000/2) than expected (44100/2)"}));
}

// The output's clock, on the PulseAudio sink (shared mode) and on an ALSA PCM (JACK's ports, paced by
// the dummy server; exclusive mode): nothing before the endpoint opens; while it plays, a frame of
// its mixer that moves on with the steady clock at the mixer's rate and stays behind what the mixer
// has rendered, by no more than the endpoint's buffer and the sound system's own delay; nothing once
// it is closed, and the new mixer's frames after it opens again. A published logical output tells
// the same. A reader on another thread asks all the while, through every opening and closing.
TEST_F(WasapiEndpoints, TheOutputTellsTheFrameHeardWhileItPlays) {
  StartJack();
  if (HasFatalFailure()) return;
  const int alsa = int(WasapiAddAlsaEndpoint("tarvok_jack_out", "Jack Out", false, 2, 48000));
  Instance("[WASAPI Playback Device alsa:tarvok_jack_out]\r\nMode=Exclusive\r\nSampleRate=48000\r\nChannels=2\r\n");
  struct TCase {
    const char* Name;
    int Endpoint;
    std::string Logical;
  } cases[] = {{"pulse", EndpointNumber(kStereo), "WASAPI:pulse:tarvok_stereo"},
               {"alsa", alsa, "WASAPI:alsa:tarvok_jack_out"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto output = MakeRef<TBassWASAPIPhysicalPlaybackDevice>(TRef<IInstanceData>(fInstance.Get()), c.Endpoint, true);
    TRef<IOutputClock> clock(static_cast<IOutputClock*>(output.Get()));
    TRef<IPlaybackDeviceList> list = fInstance->GetPlaybackDevices();
    ASSERT_GE(list->IndexOfID(c.Logical), 0);
    TRef<IOutputClock> logical = Supports<IOutputClock>(list->GetItem(list->IndexOfID(c.Logical)));
    ASSERT_TRUE(logical) << "a logical output passes its endpoint's clock on";
    TSoundingFrame now;
    EXPECT_FALSE(clock->GetSoundingFrame(0, now)) << "a clock before the endpoint opens";

    std::atomic<bool> stop{false};
    std::atomic<int> told{0};
    std::thread reader([&] {
      TSoundingFrame seen;
      while (!stop.load())
        if (clock->GetSoundingFrame(0, seen)) told.fetch_add(1);
    });
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const DWORD mixer = output->AcquireDevice(0);
      ASSERT_TRUE(test::WaitFor([&] { return clock->GetSoundingFrame(0, now); }, 10000))
          << "the clock never told a frame";
      EXPECT_EQ(now.Mixer, mixer);
      EXPECT_EQ(now.Rate, 48000u);
      EXPECT_GT(now.Period, 0u);
      // Behind what the mixer has rendered: the frames on their way to the ear are counted in.
      const int64_t rendered = int64_t(BASS_ChannelGetPosition(mixer, BASS_POS_BYTE) / 8);
      EXPECT_LE(now.Frame, rendered);
      EXPECT_GT(now.Frame, rendered - 48000) << "more than a second on its way";
      // Two readings 2 s or more apart: the frames told move on as the steady clock does.
      const TSoundingFrame first = now;
      const int64_t firstNs = audio::SteadyNs();
      int64_t laterNs = 0;
      ASSERT_TRUE(test::WaitFor(
          [&] {
            if (!clock->GetSoundingFrame(0, now)) return false;
            laterNs = audio::SteadyNs();
            return laterNs - firstNs >= 2'000'000'000;
          },
          20000));
      // The frames told move on as the mixer's do (the output's own pace), within the endpoint's
      // buffer and a few periods; and as the steady clock does, within a generous bound: on a starved
      // machine the dummy JACK server slows down, and a PulseAudio stream that runs dry waits to fill
      // its buffer again, and the clock follows what is played.
      const int64_t renderedLater = int64_t(BASS_ChannelGetPosition(mixer, BASS_POS_BYTE) / 8);
      EXPECT_LE(now.Frame, renderedLater);
      EXPECT_NEAR(double(now.Frame - first.Frame), double(renderedLater - rendered), 7200)
          << "the clock does not follow what the output plays";
      const double expected = double(laterNs - firstNs) * 48000 / 1e9;
      EXPECT_NEAR(double(now.Frame - first.Frame), expected, 0.5 * expected) << "the clock drifts from the steady clock";
      TSoundingFrame passed;
      ASSERT_TRUE(logical->GetSoundingFrame(0, passed));
      EXPECT_EQ(passed.Mixer, mixer);
      EXPECT_NEAR(double(passed.Frame), double(now.Frame), 4800);
      output->ReleaseDevice(0);
      EXPECT_FALSE(clock->GetSoundingFrame(0, now)) << "a clock after the endpoint closed";
      EXPECT_FALSE(logical->GetSoundingFrame(0, now));
    }
    stop.store(true);
    reader.join();
    EXPECT_GT(told.load(), 0);
  }
}

}  // namespace
}  // namespace tarvok
