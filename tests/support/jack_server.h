// A JACK server with the dummy driver for a test: started under a name of its own with an argument
// vector, waited for, and ended (by its process id) when the object goes.
//
//   test::TJackServer jack;
//   if (!jack.Start("tarvok-x-" + std::to_string(getpid()), {"-r", "48000", "-P", "8", "-C", "8"}, dir / "jackd.log"))
//     FAIL() << jack.Error();
//
// JACK allows only a few servers on a machine at once; while other tests hold them all ("Too many
// servers"), Start waits (up to a minute) for one to end and tries again.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/background_program.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::test {

class TJackServer {
 public:
  // iDriverArgs: the dummy driver's arguments. False with Error() when the server did not come up;
  // Missing() tells when jackd itself is not installed.
  bool Start(const std::string& iName, const std::vector<std::string>& iDriverArgs, const std::string& iLogFile) {
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    fName = iName;
    fError.clear();
    fMissing = false;
    // A generous client time-out: on a loaded machine the default one makes client openings fail.
    std::vector<std::string> args = {"jackd", "-n", iName, "-t", "5000", "-d", "dummy"};
    args.insert(args.end(), iDriverArgs.begin(), iDriverArgs.end());
    for (int attempt = 0; attempt < 120; ++attempt) {
      if (!fJack.Start(args, iLogFile)) {
        fMissing = true;
        fError = "jackd cannot be started: it is missing (scripts/install-deps installs jackd2)";
        return false;
      }
      // A loaded machine can take a while over a server's start; it comes up or ends.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (fJack.Running() && std::chrono::steady_clock::now() < deadline) {
        if (Up()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (ReadFile(iLogFile).find("Too many servers") == std::string::npos) break;
      fJack.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    fJack.Stop();
    fError = "jackd with the dummy driver did not come up: " + ReadFile(iLogFile);
    return false;
  }
  void Stop() { fJack.Stop(); }
  bool Running() { return fJack.Running(); }

  const std::string& Name() const { return fName; }
  const std::string& Error() const { return fError; }
  bool Missing() const { return fMissing; }

  // What a JACK tool prints for this server: iArgs with "-s <name>" after the program's name. A
  // loaded server refuses a client opening now and then, as it does ours: a tool that failed runs
  // again a few times, so that its output is never an empty listing that only looks like one.
  std::string Tool(std::vector<std::string> iArgs) const {
    TProgramResult r;
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 << attempt));
      r = RunOnce(iArgs);
      if (r.exitCode == 0 || !r.started) break;
    }
    return r.out;
  }

 private:
  // A client that hangs on a busy server is stopped after 30 s (and counts as failed), so that the
  // test goes on to its retry or its error instead of waiting for ever.
  TProgramResult RunOnce(std::vector<std::string> iArgs) const {
    iArgs.insert(iArgs.begin() + 1, {"-s", fName});
    iArgs.insert(iArgs.begin(), {"timeout", "-k", "5", "30"});
    return RunProgram(iArgs, {.env = {}, .mergeStderr = true});
  }
  // One try: the start-up loop asks again anyway.
  bool Up() const { return RunOnce({"jack_lsp"}).out.find("system:") != std::string::npos; }

  TBackgroundProgram fJack;
  std::string fName;
  std::string fError;
  bool fMissing = false;
};

}  // namespace tarvok::test
