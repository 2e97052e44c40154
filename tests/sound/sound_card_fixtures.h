// Sound cards for the engine's tests: ALSA "type file" PCMs of the test's own configuration that write
// what they play to raw files (32-bit float, interleaved) and are paced in real time by a JACK server
// with the dummy driver, so the native outputs open them as they would open a card.
//
//   test::TSoundCards cards({{"tarvok_two", 2}, {"tarvok_six", 6}});   // before anything asks PortAudio
//   int n = cards.Number("tarvok_six");                                 // "BASS:n"
//   ... play, close the output ...
//   std::vector<float> six = cards.Capture("tarvok_six");
//
// PortAudio reads the device list once per process, so the cards must exist before the first
// enumeration; each test of the engine runs in a process of its own under ctest.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/devices.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::test {

class TSoundCards {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kPeriodFrames = 441;  // 10 ms, the server's period

  // iCards: PCM name and channel count.
  explicit TSoundCards(const std::vector<std::pair<std::string, int>>& iCards) {
    int ports = 2;
    for (const auto& [name, chans] : iCards) ports = std::max(ports, chans);
    fServer = "tarvok-cards-" + std::to_string(::getpid());
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_DEFAULT_SERVER", fServer.c_str(), 1);
    if (!StartServer(ports)) return;
    std::string config = "pcm.!default { type null }\n";
    for (const auto& [name, chans] : iCards) {
      std::string slave = "{ type jack playback_ports {";
      for (int c = 0; c < chans; ++c) slave += " " + std::to_string(c) + " system:playback_" + std::to_string(c + 1);
      slave += " } }";
      config += "pcm." + name + " {\n  type file\n  slave.pcm " + slave + "\n  file \"" + RawPath(name) +
                "\"\n  format \"raw\"\n}\n";
    }
    WriteFile(fDir / "asoundrc", config);
    ::setenv("ALSA_CONFIG_PATH", (fDir / "asoundrc").c_str(), 1);
    BASS_DEVICEINFO info;
    for (DWORD n = 1; BASS_GetDeviceInfo(n, &info); ++n) fNumbers[info.name] = int(n);
    for (const auto& [name, chans] : iCards)
      if (!fNumbers.count(name))
        fError = "the audio layer does not list the test's PCM " + name +
                 " (something enumerated the outputs before the test wrote its ALSA configuration)";
  }
  ~TSoundCards() { ::unsetenv("ALSA_CONFIG_PATH"); }

  // Empty when the cards are ready; else why not.
  const std::string& Error() const { return fError; }
  // The layer's output number of a PCM, 0 when it is not listed.
  int Number(const std::string& iName) const {
    auto found = fNumbers.find(iName);
    return found == fNumbers.end() ? 0 : found->second;
  }
  std::string RawPath(const std::string& iName) const { return (fDir / (iName + ".raw")).string(); }
  // What the PCM has written so far, interleaved.
  std::vector<float> Capture(const std::string& iName) const {
    const std::string bytes = ReadFile(RawPath(iName));
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }
  const TempDir& Dir() const { return fDir; }

 private:
  // JACK allows only a few servers on a machine at once; while other tests hold them, wait (up to a
  // minute) for one to end.
  bool StartServer(int iPorts) {
    const std::string log = (fDir / "jackd.log").string();
    for (int attempt = 0; attempt < 120; ++attempt) {
      if (!fJack.Start({"jackd", "-n", fServer, "-d", "dummy", "-r", std::to_string(kRate), "-p",
                        std::to_string(kPeriodFrames), "-P", std::to_string(iPorts), "-C", "0"},
                       log)) {
        fError = "jackd cannot be started: it is missing (scripts/install-deps installs jackd2)";
        return false;
      }
      // A loaded machine can take a while over a server's start; it comes up or ends.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (fJack.Running() && std::chrono::steady_clock::now() < deadline) {
        if (ServerUp()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (ReadFile(log).find("Too many servers") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    fError = "jackd with the dummy driver did not come up: " + ReadFile(log);
    return false;
  }
  bool ServerUp() {
    const TProgramResult r = RunProgram({"jack_lsp", "-s", fServer});
    return r.started && r.out.find("system:playback_1") != std::string::npos;
  }

  TempDir fDir;
  std::string fServer;
  TBackgroundProgram fJack;
  std::map<std::string, int> fNumbers;
  std::string fError;
};

// The first frame of iSamples (iChans interleaved) whose channel iChannel is above iThreshold; -1
// when there is none.
inline int64_t FirstSoundingFrame(const std::vector<float>& iSamples, int iChans, int iChannel,
                                  float iThreshold = 1e-4f) {
  for (size_t f = 0; f * iChans + iChannel < iSamples.size(); ++f)
    if (std::fabs(iSamples[f * iChans + iChannel]) > iThreshold) return int64_t(f);
  return -1;
}

}  // namespace tarvok::test
