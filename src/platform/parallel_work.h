// Work over a large array split between a few threads: the calling thread takes a share of its own,
// and every share is done when the call returns.
//
//   ParallelFor(rows.size(), [&](size_t iBegin, size_t iEnd) { ... });   // [iBegin, iEnd) a share
//   ParallelSort(ranked.begin(), ranked.end(), less);  // less must be a total order
//
// Under kParallelMinimum elements everything runs on the calling thread. A thread that cannot be
// started leaves its share to the calling thread; an exception of a share is raised again by the
// call, once every share ended.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvok {

// Below this many elements a share is not worth a thread.
inline constexpr size_t kParallelMinimum = 65536;
// At most this many threads, the calling one included.
inline constexpr unsigned kParallelThreads = 4;

// The processors this process may run on (a CPU set or a container may allow fewer than the machine
// has): more threads than that only take turns, and the GUI thread waits behind them.
inline unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

inline unsigned ParallelShareCount(size_t iCount) {
  if (iCount < 2 * kParallelMinimum) return 1;
  const unsigned cores = UsableProcessors();
  const size_t byCount = iCount / kParallelMinimum;
  return static_cast<unsigned>(std::min<size_t>({kParallelThreads, cores, byCount}));
}

// Calls iWork(share, begin, end) for iShares consecutive shares of [0, iCount), numbered from 0;
// the first runs on the calling thread, the others on threads of their own.
template <class F>
void ParallelShares(size_t iCount, unsigned iShares, F&& iWork) {
  iShares = std::max(1u, iShares);
  std::vector<std::exception_ptr> errors(iShares);
  auto run = [&](unsigned iShare) {
    try {
      iWork(iShare, iCount * iShare / iShares, iCount * (iShare + 1) / iShares);
    } catch (...) {
      errors[iShare] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<unsigned> left;
  for (unsigned s = 1; s < iShares; ++s) {
    try {
      threads.emplace_back(run, s);
    } catch (const std::system_error&) {
      left.push_back(s);
    }
  }
  run(0);
  for (unsigned s : left) run(s);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

template <class F>
void ParallelFor(size_t iCount, F&& iWork) {
  ParallelShares(iCount, ParallelShareCount(iCount), [&](unsigned, size_t iBegin, size_t iEnd) { iWork(iBegin, iEnd); });
}

// Sorts [iFirst, iLast) by iLess, a strict total order (no two elements equal): the result is then
// the one std::sort gives. Each share is sorted on its own thread, then neighbouring runs merge,
// the merges of one round at once.
template <class It, class Less>
void ParallelSort(It iFirst, It iLast, Less iLess) {
  const size_t count = static_cast<size_t>(std::distance(iFirst, iLast));
  const unsigned shares = ParallelShareCount(count);
  if (shares <= 1) return std::sort(iFirst, iLast, iLess);
  std::vector<size_t> bounds(shares + 1);
  for (unsigned s = 0; s <= shares; ++s) bounds[s] = count * s / shares;
  ParallelShares(count, shares, [&](unsigned, size_t iBegin, size_t iEnd) { std::sort(iFirst + iBegin, iFirst + iEnd, iLess); });
  // Runs [bounds[i], bounds[i+1]) merge two by two until one is left.
  while (bounds.size() > 2) {
    const size_t runs = bounds.size() - 1;
    std::vector<size_t> merged;
    for (size_t r = 0; r < runs; r += 2) merged.push_back(bounds[r]);
    merged.push_back(count);
    ParallelShares(runs / 2, static_cast<unsigned>(runs / 2), [&](unsigned, size_t iBegin, size_t iEnd) {
      for (size_t pair = iBegin; pair < iEnd; ++pair) {
        const size_t r = 2 * pair;
        std::inplace_merge(iFirst + bounds[r], iFirst + bounds[r + 1], iFirst + bounds[r + 2], iLess);
      }
    });
    bounds = std::move(merged);
  }
}

}  // namespace tarvok
