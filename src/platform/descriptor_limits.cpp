// The file-descriptor budget over getrlimit and setrlimit.
#include "platform/descriptor_limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace tarvok {

namespace {

long SoftLimit() {
  rlimit limit{};
  // An unlimited or unreadable limit counts as 1048576, so the reserve arithmetic stays finite.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1L << 20;
  return static_cast<long>(limit.rlim_cur);
}

// A limit of 100 gives 64, 2000 gives 500 and 8192 gives 1024.
long ReserveOf(long iSoftLimit) { return std::clamp(iSoftLimit / 4, 64L, 1024L); }

}  // namespace

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Read afresh, since setrlimit may have failed and left the old limit.
  return SoftLimit();
}

long DescriptorReserve() { return ReserveOf(SoftLimit()); }

bool DescriptorInReserve(int iFd) {
  const long soft = SoftLimit();
  // At a limit of 1024 the reserve is 256, so 768 is the first descriptor inside.
  return iFd >= soft - ReserveOf(soft);
}

}  // namespace tarvok
