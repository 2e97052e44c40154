// Runs a command-line tool (xmllint, jq, python3) from a test with an argument vector, no shell.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

namespace tarvok::test {

struct TToolResult {
  bool started = false;  // false when the tool is not installed
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

inline TToolResult RunTool(const std::vector<std::string>& iArgs) {
  TProgramResult r = RunProgram(iArgs, {.env = {}, .mergeStderr = true});
  return {r.started, r.exitCode, r.out};
}

}  // namespace tarvok::test
