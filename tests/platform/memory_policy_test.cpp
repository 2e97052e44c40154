// The memory policy: a block far above the C library's default map threshold comes from the heap,
// and freeing it hands nothing back to the system.
#include "platform/memory_policy.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace tarvok {
namespace {

TEST(MemoryPolicyTest, AMegabyteBlockComesFromTheHeapAndStaysThereWhenFreed) {
  if (!SetProcessMemoryPolicy()) GTEST_SKIP() << "the allocator takes no settings (a sanitizer's, or preloaded)";
  constexpr size_t kSize = size_t(1) << 20;
  static_assert(kSize < kMemoryMapThreshold && kSize < kMemoryTrimThreshold);
  const struct mallinfo2 before = ::mallinfo2();
  void* volatile block = std::malloc(kSize);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kSize);
  const struct mallinfo2 held = ::mallinfo2();
  EXPECT_EQ(held.hblks, before.hblks) << "the block was mapped apart";
  std::free(block);
  EXPECT_GE(::mallinfo2().arena, held.arena) << "the heap was trimmed";
}

}  // namespace
}  // namespace tarvok
