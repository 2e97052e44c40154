// An INI file as Python's configparser reads it, the outside reader of what the configuration store
// writes: "section/key" -> value, keys with their case.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/run_program.h"

namespace tarvok::test {

inline std::map<std::string, std::string> ReadIniByConfigParser(const std::string& iFile) {
  const std::string script =
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1], encoding='utf-8-sig')\n"
      "for s in c.sections():\n"
      "    for k, v in c.items(s): print(s + '/' + k + '=' + v)\n";
  const TProgramResult r = RunProgram({"python3", "-c", script, iFile});
  EXPECT_TRUE(r.started && r.exitCode == 0) << "python3 cannot read " << iFile << ": " << r.err;
  std::map<std::string, std::string> values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

}  // namespace tarvok::test
