// The entry point of every test executable. CTest runs one test suite per process; a run in which
// every selected test skipped itself (a peer program or device missing) ends with kAllSkipped, which
// CTest reports as skipped rather than passed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
constexpr int kAllSkipped = 77;
}

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) {
    return kAllSkipped;
  }
  return result;
}
