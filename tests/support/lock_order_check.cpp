// Every test executable checks the order of the locks it takes (src/classes/lock_order.h): armed
// before main, and a cycle fails the test that closed it with the cycle's stacks.
//
// kNotYetMended lists orders known to be reversed whose mending is still open, each with where it is
// taken: a cycle through one of them is printed (so it stays in sight) but fails no test. Every other
// cycle fails. The list only ever shrinks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "classes/lock_order.h"

namespace {

// {held, taken}: the class taken while the other was held.
const std::vector<std::pair<std::string, std::string>> kNotYetMended = {
    // A file type handler reads and writes its item (file name, duration, tags) while it holds its
    // own lock, and the item makes and binds its handler under the item's lock. The handler should
    // read what it needs of the item before it takes its own lock.
    {"file type handler", "playlist"},
};

// The edges of a report's first line: "lock order cycle: A -> B -> A".
std::vector<std::pair<std::string, std::string>> CycleEdges(const std::string& iReport) {
  const std::string head = "lock order cycle: ";
  std::vector<std::string> names;
  const size_t end = iReport.find('\n');
  std::string line = iReport.substr(head.size(), end - head.size());
  for (size_t at = 0;;) {
    const size_t arrow = line.find(" -> ", at);
    names.push_back(line.substr(at, arrow == std::string::npos ? std::string::npos : arrow - at));
    if (arrow == std::string::npos) break;
    at = arrow + 4;
  }
  std::vector<std::pair<std::string, std::string>> edges;
  for (size_t i = 0; i + 1 < names.size(); ++i) edges.emplace_back(names[i], names[i + 1]);
  return edges;
}

void FailOnCycle(const std::string& iReport) {
  for (const auto& edge : CycleEdges(iReport))
    for (const auto& known : kNotYetMended)
      if (edge == known) {
        std::fprintf(stderr, "\n(known, not yet mended) %s\n", iReport.c_str());
        return;
      }
  ADD_FAILURE() << iReport;
}

const bool gLockOrderArmed = [] {
  tarvok::lockorder::SetReportHandler(&FailOnCycle);
  tarvok::lockorder::Arm(true);
  return true;
}();

}  // namespace
