// The ODBC drivers installed on this machine, as `odbcinst -q -d` names them, for tests that reach a
// database through ODBC.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace tarvok::test {

// The driver names in odbcinst's order; empty when odbcinst is missing or lists none.
inline std::vector<std::string> InstalledODBCDrivers() {
  std::vector<std::string> names;
  TProgramResult r = RunProgram({"odbcinst", "-q", "-d"});
  if (r.exitCode != 0) return names;
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    std::size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(pos, end - pos);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') names.push_back(line.substr(1, line.size() - 2));
    pos = end + 1;
  }
  return names;
}

// The first installed driver whose name holds every one of the words (case ignored); empty when
// there is none (scripts/install-deps installs odbc-postgresql and libsqliteodbc).
inline std::string FindODBCDriver(const std::vector<std::string>& iWords) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  for (const std::string& name : InstalledODBCDrivers()) {
    bool all = true;
    for (const std::string& word : iWords) all = all && lower(name).find(lower(word)) != std::string::npos;
    if (all) return name;
  }
  return {};
}

}  // namespace tarvok::test
