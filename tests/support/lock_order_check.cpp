// Every test executable checks the order of the locks it takes (src/classes/lock_order.h): armed
// before main, and a cycle fails the test that closed it with the cycle's stacks.
//
// kKnownOrders lists orders known to be reversed, each with the site that takes it and why it is
// there: those whose mending is still open, and those kept on purpose because no other thread can
// hold the lock taken. A cycle through one of them is printed (so it stays in sight) but fails no
// test. Every other cycle fails. The list only ever shrinks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "classes/lock_order.h"

namespace {

// {held, taken, where}: the class taken while the other was held, at a site whose stack names where.
struct TKnownOrder {
  std::string held, taken, where;
};
const std::vector<TKnownOrder> kKnownOrders = {};

// The report's section of the edge "taken" taken while "held" was held: its head line and stack.
std::string EdgeSection(const std::string& iReport, const std::string& iHeld, const std::string& iTaken) {
  const std::string head = "  \"" + iTaken + "\" taken while \"" + iHeld + "\" was held";
  const size_t at = iReport.find(head);
  if (at == std::string::npos) return {};
  const size_t next = iReport.find("\n  \"", at + head.size());
  return iReport.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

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
  for (const auto& [held, taken] : CycleEdges(iReport))
    for (const auto& known : kKnownOrders)
      if (held == known.held && taken == known.taken &&
          EdgeSection(iReport, held, taken).find(known.where) != std::string::npos) {
        std::fprintf(stderr, "\n(known order) %s\n", iReport.c_str());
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
