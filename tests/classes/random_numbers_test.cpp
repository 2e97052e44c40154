// The pseudo-random formula against Python's arithmetic of it, and the process-wide generator
// drawn from by several threads at once.
#include "classes/random_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace tarvok {
namespace {

TEST(RandomNumbers, DrawsFollowTheFormula) {
  const uint32_t ranges[] = {1, 2, 10, 1000, 0, 4294967295u};
  const std::string script =
      "s=1\n"
      "for n in (1,2,10,1000,0,4294967295):\n"
      "  s=(s*134775813+1)%2**32\n"
      "  print(s, (s*n)>>32)\n";
  test::TProgramResult python = test::RunProgram({"python3", "-c", script});
  ASSERT_TRUE(python.started) << "python3 is missing (scripts/install-deps installs it)";
  std::string ours;
  uint32_t seed = 1;
  for (uint32_t range : ranges) {
    const uint32_t draw = DrawRandom(seed, range);
    ours += std::to_string(seed) + " " + std::to_string(draw) + "\n";
  }
  EXPECT_EQ(ours, python.out);
}

// Every draw of every thread advances the one seed exactly once: none is lost to another thread.
TEST(RandomNumbers, ProcessDrawsOfManyThreadsLoseNoStep) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 20000;
  SetProcessRandomSeed(7);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kDraws; ++i) ProcessRandom(100);
    });
  for (std::thread& thread : threads) thread.join();
  uint32_t seed = 7;
  for (int i = 0; i < kThreads * kDraws; ++i) DrawRandom(seed, 100);
  const uint32_t expected = DrawRandom(seed, 1u << 31);
  EXPECT_EQ(ProcessRandom(1u << 31), expected);
}

}  // namespace
}  // namespace tarvok
