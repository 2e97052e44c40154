// Endpoint-role tests: an ALSA file plug-in written in exclusive mode and measured by sox, and a
// PulseAudio null sink started by the test, played in shared mode and read back from its monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "audio/devices.h"
#include "device_fixtures.h"
#include "device_guard.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono;

DWORD PullMixer(void* buffer, DWORD length, void* user) {
  const DWORD got = BASS_ChannelGetData(DWORD(uintptr_t(user)), buffer, length);
  return got == 0xFFFFFFFF ? 0 : got;
}

struct TCaptured {
  std::mutex lock;
  std::vector<float> left;
};

DWORD Capture(void* buffer, DWORD length, void* user) {
  auto* c = static_cast<TCaptured*>(user);
  const auto* f = static_cast<const float*>(buffer);
  std::lock_guard guard(c->lock);
  for (DWORD i = 0; i < length / 8; ++i) c->left.push_back(f[i * 2]);
  return length;
}

// Waits until the current endpoint has rendered frames (a generous bound).
bool WaitFrames(QWORD frames) {
  for (int i = 0; i < 10000; ++i) {
    TDeviceStats st;
    if (BASS_WASAPI_GetDeviceStats(&st) && st.frames >= frames) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

TEST(Endpoints, ListWithoutServersAndRefuseUnknownDevices) {
  BASS_WASAPI_DEVICEINFO info;
  DWORD n = 0;
  while (BASS_WASAPI_GetDeviceInfo(n, &info)) {
    EXPECT_TRUE(info.id.rfind("pulse:", 0) == 0 || info.id.rfind("alsa:", 0) == 0) << info.id;
    ++n;
  }
  EXPECT_EQ(BASS_ErrorGetCode(), beDevice);
  EXPECT_FALSE(BASS_WASAPI_Init(int(n + 10), 0, 0, 0, 0, 0, &PullMixer, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), beDevice);
  // A PCM that does not exist fails to open with the layer's code, not a crash.
  const DWORD bad = WasapiAddAlsaEndpoint("tarvok_no_such_pcm", "missing", false, 2, 48000);
  EXPECT_FALSE(BASS_WASAPI_Init(int(bad), 48000, 2, BASS_WASAPI_EXCLUSIVE, 0, 0, &PullMixer, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), beDevice);
}

TEST(Endpoints, AlsaFilePluginRecordsAOneKilohertzToneAtItsLevel) {
  test::TempDir dir;
  const auto raw = dir / "out.raw";
  test::WriteFile(dir / "asoundrc", "pcm.tarvokfile {\n  type file\n  slave { pcm { type null } }\n  file \"" +
                                        raw.string() + "\"\n  format \"raw\"\n}\n");
  setenv("ALSA_CONFIG_PATH", (dir / "asoundrc").c_str(), 1);
  const DWORD dev = WasapiAddAlsaEndpoint("tarvokfile", "test file", false, 2, 48000);
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, 0);
  test::TMemSource mem;
  HSTREAM tone = mem.Open(48000, 2, test::Sine(48000, 2, 48000 * 30, 1000, 0.5f));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, tone, 0));
  ASSERT_TRUE(BASS_WASAPI_Init(int(dev), 48000, 2, BASS_WASAPI_EXCLUSIVE, 0.1f, 0.01f, &PullMixer,
                               reinterpret_cast<void*>(uintptr_t(mixer))))
      << BASS_ErrorGetCode();
  BASS_WASAPI_INFO info;
  ASSERT_TRUE(BASS_WASAPI_GetInfo(&info));
  EXPECT_EQ(info.freq, 48000u);
  ASSERT_TRUE(BASS_WASAPI_Start());
  ASSERT_TRUE(WaitFrames(48000));
  ASSERT_TRUE(BASS_WASAPI_Stop(true));
  ASSERT_TRUE(BASS_WASAPI_Free());
  const std::string report = test::RunOutput({"sox", "-t", "raw", "-r", "48000", "-e", "floating-point", "-b", "32",
                                              "-c", "2", "-L", raw.string(), "-n", "trim", "0", "1", "remix", "1",
                                              "stat"});
  EXPECT_NEAR(test::SoxStat(report, "Rough   frequency"), 1000, 20) << report;
  EXPECT_NEAR(test::SoxStat(report, "Maximum amplitude"), 0.5, 0.01) << report;
  EXPECT_NEAR(test::SoxStat(report, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.01) << report;
  BASS_StreamFree(mixer);
}

// A PulseAudio server of the test's own with a null sink, on a socket in a temporary folder.
class PulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string socket = (fDir / "native").string();
    setenv("HOME", fDir.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", fDir.Path().c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    fPid = test::Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                        "--use-pid-file=no", "-L", "module-null-sink sink_name=tarvoktest rate=48000",
                        "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
    ASSERT_NE(fPid, 0) << "pulseaudio cannot be started: it is missing (scripts/install-deps installs it)";
    for (int i = 0; i < 100; ++i) {
      BASS_WASAPI_DEVICEINFO info;
      for (DWORD n = 0; BASS_WASAPI_GetDeviceInfo(n, &info); ++n) {
        if (info.id == "pulse:tarvoktest") fSink = int(n);
        if (info.id == "pulse:tarvoktest.monitor") fMonitor = int(n);
      }
      if (fSink >= 0 && fMonitor >= 0) return;
      std::this_thread::sleep_for(milliseconds(50));
    }
    FAIL() << "pulseaudio with a null sink did not come up within 5 s";
  }
  void TearDown() override { test::Terminate(fPid); }
  test::TempDir fDir;
  pid_t fPid = 0;
  int fSink = -1, fMonitor = -1;
};

TEST_F(PulseServer, NullSinkPlaysAToneThatItsMonitorReadsBack) {
  BASS_WASAPI_DEVICEINFO info;
  ASSERT_TRUE(BASS_WASAPI_GetDeviceInfo(DWORD(fMonitor), &info));
  EXPECT_TRUE(info.flags & BASS_DEVICE_INPUT);
  EXPECT_TRUE(info.flags & BASS_DEVICE_LOOPBACK);
  EXPECT_FALSE(BASS_WASAPI_Init(fSink, 0, 0, BASS_WASAPI_EXCLUSIVE, 0, 0, &PullMixer, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), beNotAvailable);

  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, 0);
  test::TMemSource mem;
  HSTREAM tone = mem.Open(48000, 2, test::Sine(48000, 2, 48000 * 30, 1000, 0.5f));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, tone, 0));
  ASSERT_TRUE(BASS_WASAPI_Init(fSink, 0, 0, 0, 0.1f, 0.01f, &PullMixer, reinterpret_cast<void*>(uintptr_t(mixer))))
      << BASS_ErrorGetCode();
  const DWORD out = BASS_WASAPI_GetDevice();
  TCaptured captured;
  ASSERT_TRUE(BASS_WASAPI_Init(fMonitor, 48000, 2, 0, 0.1f, 0.01f, &Capture, &captured)) << BASS_ErrorGetCode();
  const DWORD in = BASS_WASAPI_GetDevice();
  ASSERT_TRUE(BASS_WASAPI_Start());
  ASSERT_TRUE(BASS_WASAPI_SetDevice(out));
  ASSERT_TRUE(BASS_WASAPI_Start());
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard guard(captured.lock);
      if (captured.left.size() > 48000) break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  for (DWORD d : {in, out}) {  // the capture first, so its tail is the tone
    ASSERT_TRUE(BASS_WASAPI_SetDevice(d));
    ASSERT_TRUE(BASS_WASAPI_Stop(true));
    ASSERT_TRUE(BASS_WASAPI_Free());
  }
  std::vector<float> s;
  {
    std::lock_guard guard(captured.lock);
    s = captured.left;
  }
  ASSERT_GT(s.size(), 24000u);
  const size_t from = s.size() - 14400;  // 250 ms, 50 ms before the end
  float peak = 0;
  int crossings = 0;
  for (size_t i = from; i < from + 12000; ++i) {
    peak = std::max(peak, std::fabs(s[i]));
    if (i > from && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  EXPECT_NEAR(peak, 0.5f, 0.02f);
  EXPECT_NEAR(crossings, 500, 10);
  BASS_StreamFree(mixer);
}

// An output's clock stream: set while the endpoint is stopped, refused while it runs, on an input and
// for an unknown stream; ChannelHeardFrame tells its frame only while the endpoint runs.
TEST_F(PulseServer, AnOutputsClockStreamTellsItsFrameWhileTheEndpointRuns) {
  const HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, 0);
  ASSERT_TRUE(BASS_WASAPI_Init(fSink, 0, 0, 0, 0.1f, 0.01f, &PullMixer, reinterpret_cast<void*>(uintptr_t(mixer))))
      << BASS_ErrorGetCode();
  EXPECT_FALSE(WasapiSetClock(mixer + 1000));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  ASSERT_TRUE(WasapiSetClock(mixer));
  int64_t frame = 0;
  EXPECT_FALSE(ChannelHeardFrame(mixer, frame)) << "a frame before the start";
  ASSERT_TRUE(BASS_WASAPI_Start());
  EXPECT_FALSE(WasapiSetClock(0));
  EXPECT_EQ(BASS_ErrorGetCode(), beAlready);
  bool told = false;
  for (int i = 0; i < 1000 && !told; ++i) {
    told = ChannelHeardFrame(mixer, frame);
    if (!told) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(told) << "no frame within 10 s";
  EXPECT_LE(frame, int64_t(BASS_ChannelGetPosition(mixer, BASS_POS_BYTE) / 8));
  ASSERT_TRUE(BASS_WASAPI_Stop(true));
  EXPECT_FALSE(ChannelHeardFrame(mixer, frame)) << "a frame after the stop";
  ASSERT_TRUE(BASS_WASAPI_Free());

  TCaptured captured;
  ASSERT_TRUE(BASS_WASAPI_Init(fMonitor, 48000, 2, 0, 0.1f, 0.01f, &Capture, &captured)) << BASS_ErrorGetCode();
  EXPECT_FALSE(WasapiSetClock(mixer));
  EXPECT_EQ(BASS_ErrorGetCode(), beNotAvailable);
  ASSERT_TRUE(BASS_WASAPI_Free());
  BASS_StreamFree(mixer);
}

// The allocation guard watches each backend's whole period loop: ALSA's and PulseAudio's.
TEST(DeviceThreadGuard, AlsaPeriodLoop) {
  test::TGuardedPull pull;
  auto stream = audio::OpenAlsa("null", false, 48000, 2, 480, 1920, true, pull.Callbacks());
  ASSERT_NE(stream, nullptr) << BASS_ErrorGetCode();
  ASSERT_TRUE(stream->Start());
  pull.Check([&] { return stream->callbacks.load(); }, 50);
  stream.reset();
}

// PortAudio lists the PCMs of the ALSA configuration: a null PCM in the user's file (read through
// HOME) gives it a device without hardware, whose callbacks come as fast as they return. A suite of
// its own, so that no other test of its process has read the ALSA configuration before.
TEST(DeviceThreadGuardPortAudio, CallbackOnANullPcm) {
  test::TempDir home;
  test::WriteFile(home / ".asoundrc", "pcm.tarvokpa {\n  type null\n}\n");
  const char* was = std::getenv("HOME");
  const std::string oldHome = was ? was : "";
  setenv("HOME", home.Path().c_str(), 1);
  unsetenv("ALSA_CONFIG_PATH");
  std::string id;
  for (const auto& e : audio::PortAudioDevices(false))
    if (e.name == "tarvokpa") id = e.id;
  if (was) setenv("HOME", oldHome.c_str(), 1);
  if (id.empty()) GTEST_SKIP() << "PortAudio read the ALSA configuration before this test (run it alone)";
  test::TGuardedPull pull;
  auto stream = audio::OpenPortAudio(id, false, 48000, 2, 480, 0.02, pull.Callbacks());
  ASSERT_NE(stream, nullptr) << BASS_ErrorGetCode();
  ASSERT_TRUE(stream->Start());
  pull.Check([&] { return stream->callbacks.load(); }, 50);
  stream.reset();
}

// PulseAudio: the guard sees every heap call of our part of a round (the render and the end of the
// period); the library's blocking write lies outside it, since the simple API allocates inside its
// own calls.
TEST_F(PulseServer, DeviceThreadGuardSeesThePeriodLoop) {
  test::TGuardedPull pull;
  auto stream = audio::OpenPulse("tarvoktest", false, 48000, 2, 480, 1920, pull.Callbacks());
  ASSERT_NE(stream, nullptr) << BASS_ErrorGetCode();
  ASSERT_TRUE(stream->Start());
  pull.Check([&] { return stream->callbacks.load(); }, 20);
  stream.reset();
}

}  // namespace
}  // namespace tarvok
