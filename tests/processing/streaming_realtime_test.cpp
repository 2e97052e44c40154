// The streaming encoder in real time: its local output on the ports of a dummy JACK server at 48 kHz,
// a tone on a player assigned to "Encoder", recorded from the server by jack_rec (JACK's own recorder)
// and measured by sox; the encoder's client misses hardly more cycles than the recorder does. Then a
// local audio connection moving the encoder's signal onto the server's ports and off them again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/devices.h"
#include "live_streaming.h"
#include "processing/local_audio_connection.h"
#include "processing/streaming_encoder.h"
#include "processing/streaming_module.h"
#include "sound/jack_module.h"
#include "sound/source_fixtures.h"
#include "support/background_program.h"
#include "support/jack_server.h"
#include "test_util.h"
#include "sound/cardless_audio_module.h"

namespace tarvok {
namespace {

using TStreamingNoCardsModule = test::TCardlessAudioModule;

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
    // The client is active before the recorder joins its ports (a loaded machine takes its time): an
    // active client has its outputs tied to the server's playback ports.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string ports;
    while ((ports = jack.Tool({"jack_lsp", "-c"})).find("Tarvok:out_2\n   system:playback_2") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_NE(ports.find("Tarvok:out_2\n   system:playback_2"), std::string::npos)
        << ports << "\n" << test::ReadFile(root / "jackd.log");
    const std::string recorded = (root / "heard.wav").string();
    // A busy server refuses a client's connection now and then: the recorder tries again.
    test::TProgramResult rec;
    for (int attempt = 0; attempt < 4; ++attempt) {
      // A recorder that hangs on a busy server is stopped and tried again.
      rec = test::RunProgram({"timeout", "-k", "5", "60", "env", "JACK_DEFAULT_SERVER=" + server, "jack_rec", "-f",
                              recorded, "-d", "3", "-b", "16", "Tarvok:out_1", "Tarvok:out_2"},
                             {.env = {}, .mergeStderr = true});
      if (rec.exitCode == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(rec.exitCode, 0) << rec.out << "\n" << test::ReadFile(root / "jackd.log");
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

TEST(StreamingRealTime, ALocalAudioConnectionPlaysTheEncodersSignalOnAJackPort) {
  test::TempDir root;
  std::filesystem::create_directories(root / "config");
  const std::string server = "tarvok-local-" + std::to_string(::getpid());
  test::TJackServer jack;
  if (!jack.Start(server, {"-r", "48000", "-p", "1024", "-P", "2", "-C", "2"}, (root / "jackd.log").string())) {
    if (jack.Missing() && !std::getenv("CI")) GTEST_SKIP() << jack.Error();
    FAIL() << jack.Error();
  }
  JackSetServers({server});
  // The encoder's own output stays the silent one: only the connection brings its signal to JACK.
  test::WriteFile(root / "config" / "bass.ini", "[ASIO Device 0]\r\nOutputChannelGroups=1,2\r\n");
  test::WriteFile(root / "config" / "encoder.ini", "[General]\r\nSampleRate=48000\r\n");
  const std::string tone = (root / "tone.wav").string();
  test::RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "30", "sine", "1000", "vol", "0.5"},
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
    item->SetDuration(30);
    TRef<IAudioSource> source = device->BuildFileSource(TRef<IPlaylistItem>(item.Get()), tone);
    source->Start();
    TRef<IBassStreamingEncoder> encoder = streaming->GetEncoder();
    TRef<TLocalAudioEncoderConnection> local = MakeRef<TLocalAudioEncoderConnection>(data);
    local->SetPlaybackDevice("ASIO:0:1/2");
    encoder->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(local.Get())));
    local->SetActive(true);
    ASSERT_EQ(local->GetState(), ecsConnected) << "the JACK port pair is not a playback device";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // One recording across the disconnection: the tone, then silence from the next period on.
    const std::string heard = (root / "heard.wav").string();
    test::TBackgroundProgram rec;
    ASSERT_TRUE(rec.Start({"env", "JACK_DEFAULT_SERVER=" + server, "jack_rec", "-f", heard, "-d", "4", "-b", "16",
                           "Tarvok:out_1", "Tarvok:out_2"},
                          (root / "jack_rec.log").string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    local->SetActive(false);
    EXPECT_EQ(local->GetState(), ecsDisconnected);
    ASSERT_TRUE(test::WaitUntil([&] { return !rec.Running(); }, std::chrono::seconds(60)));
    const test::TProgramResult raw =
        test::RunProgram({"sox", "-D", heard, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-"}, {});
    const size_t frames = raw.out.size() / 2;
    ASSERT_GT(frames, 48000u) << test::ReadFile(root / "jack_rec.log");
    std::vector<int16_t> samples(frames);
    std::memcpy(samples.data(), raw.out.data(), frames * 2);
    // Per period of 1024 frames: 't' the tone (RMS near 0.354), '0' exact silence, '?' anything else.
    std::string periods;
    for (size_t at = 0; at + 1024 <= frames; at += 1024) {
      double sum = 0;
      bool zero = true;
      for (size_t i = at; i < at + 1024; ++i) {
        sum += double(samples[i]) * samples[i];
        zero = zero && samples[i] == 0;
      }
      const double rms = std::sqrt(sum / 1024) / 32768;
      periods += zero ? '0' : std::abs(rms - 0.3536) < 0.02 ? 't' : '?';
    }
    // Tone first, then silence with at most the one period of the switch between them. A loaded
    // machine may cost the tone a period now and then (a missed cycle); the silence has no gap.
    const size_t lastTone = periods.find_last_of('t');
    ASSERT_NE(lastTone, std::string::npos) << periods;
    const size_t silence = periods.find('0', lastTone);
    ASSERT_NE(silence, std::string::npos) << "never silent after the disconnection: " << periods;
    EXPECT_LE(silence, lastTone + 2) << periods;
    EXPECT_EQ(periods.find_first_not_of('0', silence), std::string::npos) << periods;
    EXPECT_GE(periods.size() - silence, 10u) << periods;
    EXPECT_GE(double(std::count(periods.begin(), periods.begin() + lastTone, 't')), 0.8 * lastTone) << periods;
    EXPECT_TRUE(source->GetIsPlaying());
    encoder->GetConnections()->Clear();
    source->Stop();
    source = nullptr;
  }
  instance->Finalize();
  JackSetServers({});
}

}  // namespace
}  // namespace tarvok
