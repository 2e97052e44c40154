// The peer programs that tag and audio tests make their fixtures with and check against: a run that
// raises when the program is missing or fails, and ffprobe's duration of a file's audio.
#pragma once

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace tarvok::test {

// The program's standard output; raises naming the program when it cannot run or fails, so that a
// test needing it fails with a clear message.
inline std::string Tool(const std::vector<std::string>& iArgs) {
  TProgramResult result = RunProgram(iArgs);
  if (!result.started || result.exitCode != 0)
    throw std::runtime_error(iArgs[0] + " failed (scripts/install-deps installs it): " + result.err);
  return result.out;
}

// ffprobe's duration of the first audio stream in seconds, less the start time it counts for the
// decoder's delay.
inline double ProbeSeconds(const std::string& iFile) {
  const std::string out = Tool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=duration,start_time", "-of", "default=noprint_wrappers=1", iFile});
  std::map<std::string, double> values;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t eol = out.find('\n', pos);
    const std::string line = out.substr(pos, eol - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atof(line.substr(eq + 1).c_str());
    pos = eol == std::string::npos ? out.size() : eol + 1;
  }
  return values["duration"] - values["start_time"];
}

}  // namespace tarvok::test
