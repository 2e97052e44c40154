// The file-descriptor budget: the soft limit raised to the hard one, and the reserve that servers
// leave free at a few limits.
#include "platform/descriptor_limits.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace tarvok {
namespace {

// Sets the soft limit for the test and puts the old one back afterwards.
class DescriptorLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &fSaved), 0); }
  void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &fSaved); }
  bool SetSoft(rlim_t iSoft) {
    rlimit limit = fSaved;
    limit.rlim_cur = iSoft;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  rlimit fSaved{};
};

TEST_F(DescriptorLimitsTest, TheSoftLimitRisesToTheHardOne) {
  if (fSaved.rlim_max < 512) GTEST_SKIP() << "the hard limit is " << fSaved.rlim_max;
  ASSERT_TRUE(SetSoft(256));
  EXPECT_EQ(RaiseDescriptorLimit(), long(fSaved.rlim_max));
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, fSaved.rlim_max);
}

TEST_F(DescriptorLimitsTest, TheReserveIsAQuarterWithinItsBounds) {
  const struct {
    rlim_t soft;
    long reserve;
  } cases[] = {{128, 64}, {256, 64}, {1024, 256}, {4096, 1024}, {16384, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soft);
    if (c.soft > fSaved.rlim_max) continue;
    ASSERT_TRUE(SetSoft(c.soft));
    EXPECT_EQ(DescriptorReserve(), c.reserve);
    EXPECT_FALSE(DescriptorInReserve(int(c.soft - c.reserve) - 1));
    EXPECT_TRUE(DescriptorInReserve(int(c.soft - c.reserve)));
  }
}

}  // namespace
}  // namespace tarvok
