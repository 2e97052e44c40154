// The memory policy over the GNU C library's mallopt.
#include "platform/memory_policy.h"

#include <malloc.h>

namespace tarvok {

bool SetProcessMemoryPolicy() {
  const bool mapped = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMemoryMapThreshold)) == 1;
  const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMemoryTrimThreshold)) == 1;
  return mapped && trimmed;
}

}  // namespace tarvok
