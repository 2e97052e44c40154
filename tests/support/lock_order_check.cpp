// Every test executable checks the order of the locks it takes (src/classes/lock_order.h): armed
// before main, and a cycle fails the test that closed it with the cycle's stacks.
#include <gtest/gtest.h>

#include "classes/lock_order.h"

namespace {

void FailOnCycle(const std::string& iReport) { ADD_FAILURE() << iReport; }

const bool gLockOrderArmed = [] {
  tarvok::lockorder::SetReportHandler(&FailOnCycle);
  tarvok::lockorder::Arm(true);
  return true;
}();

}  // namespace
