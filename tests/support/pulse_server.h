// A PulseAudio server of a test's own with null sinks, reached through a socket in the test's folder
// (PULSE_SERVER, HOME and XDG_RUNTIME_DIR point there while it runs), started with an argument vector
// and ended by its process id when the object goes.
//
//   test::TPulseServer pulse;
//   if (!pulse.Start(dir, {{"tarvok_eight", "Eight", 48000, 8}})) FAIL() << pulse.Error();
//   pulse.Pactl({"list", "short", "sinks"});   // what pactl prints for this server
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/background_program.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::test {

class TPulseServer {
 public:
  struct TNullSink {
    std::string Name;
    std::string Description;
    int Rate = 48000;
    int Channels = 2;
    std::string Format = "";  // the server's sample format name ("float32le"); empty: its default
  };

  // False with Error() when pulseaudio is missing or its sinks did not show within 10 s.
  bool Start(const std::filesystem::path& iFolder, const std::vector<TNullSink>& iSinks) {
    const std::string socket = (iFolder / "native").string();
    ::setenv("HOME", iFolder.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", iFolder.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                     "--use-pid-file=no"};
    for (const TNullSink& sink : iSinks) {
      args.push_back("-L");
      args.push_back("module-null-sink sink_name=" + sink.Name + " rate=" + std::to_string(sink.Rate) +
                     " channels=" + std::to_string(sink.Channels) +
                     (sink.Format.empty() ? "" : " format=" + sink.Format) + " sink_properties=device.description=" + sink.Description);
    }
    args.push_back("-L");
    args.push_back("module-native-protocol-unix socket=" + socket + " auth-anonymous=1");
    const std::string log = (iFolder / "pulse.log").string();
    if (!fPulse.Start(args, log)) {
      fError = "pulseaudio cannot be started: it is missing (scripts/install-deps installs it)";
      return false;
    }
    const auto listed = [&] {
      const std::string sinks = Pactl({"list", "short", "sinks"});
      for (const TNullSink& sink : iSinks)
        if (sinks.find(sink.Name) == std::string::npos) return false;
      return true;
    };
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = listed();
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) fError = "pulseaudio with the null sinks did not come up: " + ReadFile(log);
    return up;
  }
  void Stop() { fPulse.Stop(); }
  const std::string& Error() const { return fError; }

  // What pactl prints (output and errors) for iArgs.
  std::string Pactl(std::vector<std::string> iArgs) const {
    iArgs.insert(iArgs.begin(), "pactl");
    return RunProgram(iArgs, {.env = {}, .mergeStderr = true}).out;
  }

 private:
  TBackgroundProgram fPulse;
  std::string fError;
};

}  // namespace tarvok::test
