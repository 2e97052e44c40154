// The streaming encoder in real time, once: its local output on the ports of a dummy JACK server at
// 48 kHz, a tone on a player assigned to "Encoder", recorded from the server by jack_rec (JACK's own
// recorder) and measured by sox; the encoder's client misses hardly more cycles than the recorder does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/devices.h"
#include "processing/streaming_module.h"
#include "sound/jack_module.h"
#include "sound/source_fixtures.h"
#include "support/jack_server.h"
#include "test_util.h"

namespace tarvok {
namespace {

class TStreamingNoCardsModule : public TBassAudioModule {
 public:
  using TBassAudioModule::TBassAudioModule;

 protected:
  bool GetPlaybackDeviceInfo(int, BASS_DEVICEINFO&) override { return false; }
  bool GetRecordDeviceInfo(int, BASS_DEVICEINFO&) override { return false; }
};

// "RMS     amplitude" of sox's stat of a file, -1 when missing.
double RmsOf(const std::string& iStat) {
  const size_t at = iStat.find("RMS     amplitude:");
  return at == std::string::npos ? -1 : std::stod(iStat.substr(at + 18));
}

TEST(StreamingRealTime, TheLocalOutputPlaysOnAJackServer) {
  test::TempDir root;
  std::filesystem::create_directories(root / "config");
  const std::string server = "tarvok-encoder-" + std::to_string(::getpid());
  test::TJackServer jack;
  if (!jack.Start(server, {"-r", "48000", "-p", "1024", "-P", "2", "-C", "2"}, (root / "jackd.log").string())) {
    if (jack.Missing() && !std::getenv("CI")) GTEST_SKIP() << jack.Error();
    FAIL() << jack.Error();
  }
  JackSetServers({server});
  test::WriteFile(root / "config" / "bass.ini", "[ASIO Device 0]\r\nOutputChannelGroups=1,2\r\n");
  test::WriteFile(root / "config" / "devices.ini", "[Playback]\r\nEncoder=ASIO:0:1/2\r\n");
  test::WriteFile(root / "config" / "encoder.ini", "[General]\r\nSampleRate=48000\r\n");
  const std::string tone = (root / "tone.wav").string();
  test::RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "20", "sine", "1000", "vol", "0.5"},
                   {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(std::filesystem::exists(tone)) << "sox is missing: run scripts/install-deps";

  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
  TRef<IInstanceData> data(instance.Get());
  instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(MakeRef<TStreamingNoCardsModule>(data).Get())));
  instance->AddModule(TRef<IModule>(static_cast<IBassASIOModule*>(MakeRef<TBassASIOModule>(data).Get())));
  TRef<TBassStreamingModule> streaming = MakeRef<TBassStreamingModule>(data);
  instance->AddModule(TRef<IModule>(static_cast<IBassStreamingModule*>(streaming.Get())));
  {
    TRef<IPlaybackDevice> device = Supports<IPlaybackDevice>(FindAudioDevice(*instance->GetPlaybackDevices(), "Encoder"));
    ASSERT_TRUE(device);
    auto item = MakeRef<test::TCueItem>(data);
    item->SetDuration(20);
    TRef<IAudioSource> source = device->BuildFileSource(TRef<IPlaylistItem>(item.Get()), tone);
    source->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string recorded = (root / "heard.wav").string();
    const test::TProgramResult rec =
        test::RunProgram({"env", "JACK_DEFAULT_SERVER=" + server, "jack_rec", "-f", recorded, "-d", "3", "-b", "16",
                          "Tarvok:out_1", "Tarvok:out_2"},
                         {.env = {}, .mergeStderr = true});
    EXPECT_EQ(rec.exitCode, 0) << rec.out;
    source->Stop();
    source = nullptr;
    const test::TProgramResult stat = test::RunProgram({"sox", recorded, "-n", "stat"}, {.env = {}, .mergeStderr = true});
    // A sine of amplitude 0.5 has an RMS of 0.354.
    EXPECT_NEAR(RmsOf(stat.out), 0.3536, 0.01) << stat.out;
  }
  instance->Finalize();
  JackSetServers({});
  // On a loaded machine every client of the server misses cycles now and then (the server's own timer
  // runs late, and the busier client is hit first): the encoder's output may miss at most a couple more
  // of them than JACK's own recorder beside it; a client too slow for the period misses them all.
  const std::string log = test::ReadFile(root / "jackd.log");
  auto xruns = [&](const std::string& iClient) {
    int count = 0;
    const std::string line = "XRun: client = " + iClient + " was not finished";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  };
  EXPECT_LE(xruns("Tarvok"), xruns("jackrec") + 2) << log;
}

}  // namespace
}  // namespace tarvok
