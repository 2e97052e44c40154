// Tests of the sound-card inputs on a capture endpoint without a sound card: an ALSA file PCM whose
// infile holds a sox-made tone, timed by a JACK server on the dummy driver; the module's inputs, the
// capture's open state with several consumers, both sample formats, the recorder and the meter.
#include "sound/portaudio_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "audio/devices.h"
#include "classes/test_instance.h"
#include "sound/audio_module.h"
#include "sound/file_data_recorder.h"
#include "sound/record_device.h"
#include "sound/sound_test_instance.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;

constexpr int kCaptureRate = 44100;

std::string ReadAll(const std::string& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TRef<IRecordDevice> ByID(const TRef<test::TSoundTestInstance>& iInstance, const std::string& iID) {
  TRef<IRecordDeviceList> list = iInstance->GetRecordDevices();
  const int index = list->IndexOfID(iID);
  return index < 0 ? nullptr : list->GetItem(index);
}

// The endpoint "tarvokin": 30 s of a 1 kHz tone at half scale on the left and a quarter-scale 250 Hz
// tone on the right, as 32-bit floats, captured at the pace of a dummy-driver JACK server. The
// environment must be set before the process first asks the layer for endpoints.
class TCaptureEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string server = "tarvok-rec-" + std::to_string(getpid());
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    fInFile = (fDir / "in.raw").string();
    const test::TProgramResult sox = test::RunProgram(
        {"sox", "-n", "-r", std::to_string(kCaptureRate), "-c", "2", "-e", "floating-point", "-b", "32", "-t", "raw",
         fInFile, "synth", "30", "sine", "1000", "sine", "250", "remix", "1v0.5", "2v0.25"});
    ASSERT_TRUE(sox.started) << "sox is missing (scripts/install-deps installs it)";
    ASSERT_EQ(sox.exitCode, 0) << sox.err;
    // JACK allows only a few servers on a machine at once; while other tests hold them, wait (up to a
    // minute) for one to end.
    const std::string log = (fDir / "jackd.log").string();
    bool up = false;
    for (int attempt = 0; attempt < 120 && !up; ++attempt) {
      ASSERT_TRUE(fJack.Start({"jackd", "-n", server, "-d", "dummy", "-r", std::to_string(kCaptureRate), "-p", "256",
                               "-C", "2", "-P", "2"},
                              log))
          << "jackd is missing (scripts/install-deps installs jackd2)";
      up = test::WaitFor(
          [&] { return test::RunProgram({"jack_lsp", "-s", server}).out.find("system:capture_2") != std::string::npos; },
          30000);
      if (!up && ReadAll(log).find("Too many servers") == std::string::npos) break;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(up) << "the dummy JACK server did not come up: " << ReadAll(log);
    // PortAudio 19.6 expects a "default" PCM among the ALSA devices (it asserts otherwise).
    test::WriteFile(fDir / "asoundrc",
                    "pcm.default { type null }\n"
                    "pcm.tarvokin {\n"
                    "  type file\n"
                    "  slave.pcm { type jack capture_ports { 0 system:capture_1 1 system:capture_2 } }\n"
                    "  file \"/dev/null\"\n"
                    "  infile \"" + fInFile + "\"\n"
                    "  format \"raw\"\n"
                    "}\n");
    setenv("ALSA_CONFIG_PATH", (fDir / "asoundrc").c_str(), 1);
    BASS_DEVICEINFO info;
    for (DWORD n = 0; BASS_RecordGetDeviceInfo(n, &info); ++n)
      if (info.name == "tarvokin") fEndpoint = int(n);
    ASSERT_GE(fEndpoint, 0) << "the layer does not list the ALSA PCM tarvokin (its JACK slave needs libasound2-plugins)";
  }
  void TearDown() override {
    if (fInstance) fInstance->Finalize();
  }

  // The instance over iBassIni; its first start reads the configuration.
  TRef<test::TSoundTestInstance> Instance(const std::string& iBassIni = "") {
    std::filesystem::create_directories(fDir / "config");
    if (!iBassIni.empty()) test::WriteFile(fDir / "config" / "bass.ini", iBassIni);
    fInstance = test::TSoundTestInstance::Create(fDir.Path().string(), "playout");
    return fInstance;
  }
  // The sound-card input of the endpoint with its logical input.
  TRef<TBassNativeRecordDevice> Card(const TRef<test::TSoundTestInstance>& iInstance) {
    auto card = MakeRef<TBassNativeRecordDevice>(TRef<IInstanceData>(iInstance.Get()), fEndpoint);
    card->AddRecordDevice();
    return card;
  }
  TRef<TBassRecordDevice> Input(const TRef<test::TSoundTestInstance>& iInstance) {
    TRef<IRecordDevice> input = ByID(iInstance, Format("BASS:%d", fEndpoint));
    return TRef<TBassRecordDevice>(dynamic_cast<TBassRecordDevice*>(input.Get()));
  }
  bool BackendOpen() {
    BASS_DEVICEINFO info;
    return BASS_RecordGetDeviceInfo(DWORD(fEndpoint), &info) && (info.flags & BASS_DEVICE_INIT);
  }
  // The infile's frames as floats.
  std::vector<float> Tone() {
    const std::string bytes = ReadAll(fInFile);
    std::vector<float> tone(bytes.size() / 4);
    std::memcpy(tone.data(), bytes.data(), tone.size() * 4);
    return tone;
  }

  test::TempDir fDir;
  test::TBackgroundProgram fJack;
  std::string fInFile;
  int fEndpoint = -1;
  TRef<test::TSoundTestInstance> fInstance;
};

// Where the first iProbe samples of iGot stand in iTone (within iTolerance), or -1.
ptrdiff_t FindIn(const std::vector<float>& iTone, const std::vector<float>& iGot, size_t iProbe, float iTolerance) {
  for (size_t at = 0; at + iProbe <= iTone.size(); at += 2) {
    bool same = true;
    for (size_t i = 0; i < iProbe && same; ++i) same = std::fabs(iTone[at + i] - iGot[i]) <= iTolerance;
    if (same) return ptrdiff_t(at);
  }
  return -1;
}

TEST_F(TCaptureEndpoint, TheModuleMakesOneInputPerEndpoint) {
  auto instance = Instance();
  auto module = MakeRef<TBassAudioModule>(TRef<IInstanceData>(instance.Get()));
  instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(module.Get())));
  int endpoints = 0;
  BASS_DEVICEINFO info;
  while (BASS_RecordGetDeviceInfo(DWORD(endpoints), &info)) ++endpoints;
  EXPECT_EQ(module->GetRecordDeviceCount(), endpoints);
  EXPECT_EQ(module->GetRecordDevice(fEndpoint)->GetDeviceName(), "tarvokin");
  TRef<IRecordDevice> input = ByID(instance, Format("BASS:%d", fEndpoint));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->GetDisplayName(), "DirectSound: tarvokin");
  EXPECT_EQ(input->GetDeviceClass(), "BASS");
  EXPECT_EQ(input->GetSummary(), "tarvokin, Options=All");
  EXPECT_FALSE(BackendOpen()) << "nothing opens an input before it is used";
  module->Finalize();
  EXPECT_FALSE(ByID(instance, Format("BASS:%d", fEndpoint)));
}

// The capture runs from the first client stream to the last, its meter only meanwhile; a new sample
// rate waits for the next opening, and an opening that fails leaves everything closed.
TEST_F(TCaptureEndpoint, TheCaptureRunsWhileAnyConsumerHoldsIt) {
  auto instance = Instance();
  auto card = Card(instance);
  auto input = Input(instance);
  ASSERT_TRUE(input);
  EXPECT_FALSE(card->GetLevelInfo(0));
  const HSTREAM first = input->CreateClientStream(20);
  EXPECT_TRUE(BackendOpen());
  TRef<ILevelInfo> meter = card->GetLevelInfo(0);
  ASSERT_TRUE(meter);
  EXPECT_EQ(meter->GetLevelChannelCount(), 2);
  card->SetSampleRate(48000);
  const HSTREAM second = input->CreateClientStream(20);
  EXPECT_EQ(card->GetUseCount(), 1) << "one opening for both";
  EXPECT_EQ(input->GetSamplerate(), kCaptureRate) << "the running capture keeps its rate";
  // The splits are read by their owners; the meter sees what they pull.
  std::vector<float> buffer(kCaptureRate / 5 * 2);
  for (int i = 0; i < 50; ++i) {
    BASS_ChannelGetData(first, buffer.data(), DWORD(buffer.size() * 4));
    BASS_ChannelGetData(second, buffer.data(), DWORD(buffer.size() * 4));
    std::this_thread::sleep_for(10ms);
  }
  TLevelArray levels;
  ASSERT_TRUE(input->GetLevels(levels));
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_NEAR(levels[0], 0.5f, 0.02f);
  EXPECT_NEAR(levels[1], 0.25f, 0.02f);
  input->FreeClientStream(first);
  EXPECT_TRUE(BackendOpen()) << "the second consumer still reads";
  input->FreeClientStream(second);
  EXPECT_FALSE(BackendOpen());
  EXPECT_EQ(card->GetUseCount(), 0);
  EXPECT_FALSE(card->GetLevelInfo(0));
  EXPECT_FALSE(input->GetLevels(levels));

  // The next opening asks for 48 kHz, which the JACK server at 44.1 kHz cannot give.
  EXPECT_THAT([&] { input->CreateClientStream(20); },
              ::testing::ThrowsMessage<EBassAudio>(::testing::StartsWith("BASS_RecordStart: ")));
  EXPECT_EQ(card->GetUseCount(), 0);
  EXPECT_EQ(input->GetUseCount(), 0);
  EXPECT_FALSE(BackendOpen());
  card->SetSampleRate(kCaptureRate);
  input->FreeClientStream(input->CreateClientStream(0));
  EXPECT_FALSE(BackendOpen());
}

TEST_F(TCaptureEndpoint, OpeningErrorsReachTheConsumerAndAReleaseWithoutOpenIsRefused) {
  auto instance = Instance();
  auto card = Card(instance);
  auto input = Input(instance);
  ASSERT_TRUE(BASS_RecordInit(fEndpoint));  // someone else has the endpoint
  EXPECT_THAT([&] { input->CreateClientStream(20); },
              ::testing::ThrowsMessage<EBassAudio>(::testing::StrEq(
                  Format("BASS_RecordInit(%d): already initialized/paused/whatever (BASS error 14)", fEndpoint))));
  ASSERT_TRUE(BASS_RecordSetDevice(DWORD(fEndpoint)));
  ASSERT_TRUE(BASS_RecordFree());
  EXPECT_EQ(card->GetUseCount(), 0);
  EXPECT_EQ(input->GetUseCount(), 0);
  card->ReleaseDevice(0);
  EXPECT_EQ(card->GetUseCount(), 0);
  std::vector<std::string> warnings;
  TRef<ILogEntryList> entries = instance->GetLogger()->GetEntries();
  for (int i = 0; i < entries->GetCount(); ++i)
    if (entries->GetItem(i)->GetCategory() == lcWarning) warnings.push_back(entries->GetItem(i)->GetMessage());
  EXPECT_THAT(warnings, ::testing::ElementsAre("Input tarvokin released more often than acquired"));
  EXPECT_THAT([&] { MakeRef<TBassNativeRecordDevice>(TRef<IInstanceData>(instance.Get()), 999); },
              ::testing::ThrowsMessage<EBassAudio>(
                  ::testing::StrEq("BASS_RecordDeviceInfo(999): illegal device number (BASS error 23)")));
}

// The recorder holds the endpoint's tone from shortly before it was made, at the pace of the input,
// in the input's sample format.
TEST_F(TCaptureEndpoint, ARecorderHoldsTheInputInItsSampleFormat) {
  const std::vector<float> tone = Tone();
  for (const bool useFloat : {true, false}) {
    SCOPED_TRACE(useFloat ? "float" : "16-bit");
    auto instance = Instance(useFloat ? "" : Format("[Record Device %d]\r\nSampleFloat=off\r\n", fEndpoint));
    auto card = Card(instance);
    auto input = Input(instance);
    EXPECT_EQ(card->GetSampleFormat(), useFloat ? sfFloat : sf16bit);
    auto data = MakeRef<TStreamFileData>(std::make_unique<TMemoryStream>());
    TRef<IFileDataRecorder> recorder = input->RecordToFileData(TRef<IWritableFileData>(data.Get()));
    EXPECT_EQ(input->GetSampleFormat(), useFloat ? sfFloat : sf16bit);
    EXPECT_EQ(recorder->GetSampleFormat(), useFloat ? sfFloat : sf16bit);
    EXPECT_EQ(recorder->GetChannelCount(), 2);
    EXPECT_EQ(recorder->GetSamplerate(), kCaptureRate);
    const int sampleSize = useFloat ? 4 : 2;
    std::this_thread::sleep_for(500ms);
    const int64_t early = recorder->GetBytesWritten();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const int64_t late = recorder->GetBytesWritten();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double bytesPerSecond = double(late - early) / seconds;
    EXPECT_NEAR(bytesPerSecond, double(kCaptureRate) * 2 * sampleSize, kCaptureRate * 2 * sampleSize * 0.1)
        << "real time";
    EXPECT_DOUBLE_EQ(recorder->GetDuration(), double(recorder->GetBytesWritten()) / (kCaptureRate * 2 * sampleSize));
    recorder = nullptr;
    EXPECT_EQ(input->GetUseCount(), 0) << "the recorder gave its client stream back";
    EXPECT_FALSE(BackendOpen());

    std::string bytes(size_t(data->GetSize()), '\0');
    data->Read(0, bytes.data(), int32_t(bytes.size()));
    std::vector<float> got(bytes.size() / sampleSize);
    for (size_t i = 0; i < got.size(); ++i) {
      if (useFloat) {
        std::memcpy(&got[i], &bytes[i * 4], 4);
      } else {
        int16_t s;
        std::memcpy(&s, &bytes[i * 2], 2);
        got[i] = float(s) / 32768.0f;
      }
    }
    ASSERT_GT(got.size(), size_t(kCaptureRate * 2 * 2));
    const float tolerance = useFloat ? 0.0f : 2.0f / 32768;
    const ptrdiff_t at = FindIn(tone, got, 64, tolerance);
    ASSERT_GE(at, 0) << "the recording is no stretch of the input";
    // The capture starts at the file's start: the recording starts with what came 20 ms before it.
    EXPECT_LT(at, ptrdiff_t(kCaptureRate * 2 / 2)) << "it began within half a second of the capture";
    size_t differ = 0;
    for (size_t i = 0; i < got.size() && size_t(at) + i < tone.size(); ++i)
      if (std::fabs(tone[size_t(at) + i] - got[i]) > tolerance) ++differ;
    EXPECT_EQ(differ, 0u) << "every sample as it came in, without gaps";
    fInstance->Finalize();
    fInstance = nullptr;
  }
}

}  // namespace
}  // namespace tarvok
