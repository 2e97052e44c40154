// The real-time allocation guard of the tests: malloc, calloc, realloc, free, the aligned kinds and
// operator new and delete are interposed (in sanitizer builds, the sanitizer's allocator hooks stand
// in); while a guard is armed, every allocation or free made by a watched thread is counted, the
// first few with their backtraces, for the test to fail on.
//
//   test::SetAllocationWatch(&audio::OnMixingThread);  // which threads count (null: all)
//   test::TAllocationGuard guard;                      // armed while it lives
//   ... render ...
//   EXPECT_EQ(guard.Count(), 0) << guard.Report();
//
// One .cpp of a test executable defines TARVOK_ALLOC_GUARD_DEFINE before it includes this header
// (and undefines it at its end); that puts the interposers into the executable. The interposers cost
// one thread-local test per call while nothing is armed.
//
// Two guards rather than "#pragma once": the declarations come once per translation unit, the
// definitions once where the macro is set, even when a .cpp that only declares came first in the
// same translation unit.
#ifndef TARVOK_TESTS_SUPPORT_ALLOC_GUARD_H
#define TARVOK_TESTS_SUPPORT_ALLOC_GUARD_H

#include <execinfo.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace tarvok::test {

using TAllocationWatch = bool (*)();

// Which threads count while a guard is armed; null counts every thread.
void SetAllocationWatch(TAllocationWatch watch);

class TAllocationGuard {
 public:
  // exitCode > 0: the first counted allocation ends the process at once with that code (for a
  // child process that must not allocate at all, such as a crash handler's).
  explicit TAllocationGuard(int exitCode = 0);
  ~TAllocationGuard();
  TAllocationGuard(const TAllocationGuard&) = delete;
  TAllocationGuard& operator=(const TAllocationGuard&) = delete;

  // Allocations and frees counted since the guard was armed.
  int Count() const;
  // The counted calls with the backtraces of the first ones, for a failure message.
  std::string Report() const;
};

// The calling thread's next allocation or free (after skipping skip of them) stops it, inside the
// allocator, until ReleaseParked: a test then sees what that thread holds while it allocates (a lock
// another thread needs, say).
void ParkNextAllocation(int skip = 0);
// Waits until the thread that called ParkNextAllocation is parked; false after timeoutMs.
bool WaitUntilParked(int timeoutMs);
void ReleaseParked();

}  // namespace tarvok::test

#endif  // TARVOK_TESTS_SUPPORT_ALLOC_GUARD_H

#if defined(TARVOK_ALLOC_GUARD_DEFINE) && !defined(TARVOK_ALLOC_GUARD_DEFINED)
#define TARVOK_ALLOC_GUARD_DEFINED

namespace tarvok::test::guard {

constexpr int kKept = 4;     // backtraces kept
constexpr int kFrames = 24;  // frames per backtrace

std::atomic<bool> gArmed{false};
std::atomic<int> gExitCode{0};
std::atomic<TAllocationWatch> gWatch{nullptr};
std::atomic<int> gCount{0};
void* gTraces[kKept][kFrames];
int gDepth[kKept];
const char* gKind[kKept];
thread_local bool tInside = false;
thread_local int tPark = 0;  // 1 + the allocations to skip before parking
sem_t gParked, gRelease;

struct TInit {
  TInit() {
    sem_init(&gParked, 0, 0);
    sem_init(&gRelease, 0, 0);
    void* warm[2];
    backtrace(warm, 2);  // loads the unwinder now, so that it does not allocate inside a hook
  }
} gInit;

inline void Note(const char* kind) noexcept {
  if (tInside) return;
  if (tPark > 0 && --tPark == 0) {
    sem_post(&gParked);
    while (sem_wait(&gRelease) != 0 && errno == EINTR) {
    }
  }
  if (!gArmed.load(std::memory_order_relaxed)) return;
  tInside = true;
  const TAllocationWatch watch = gWatch.load(std::memory_order_relaxed);
  if (!watch || watch()) {
    if (const int code = gExitCode.load(std::memory_order_relaxed)) _exit(code);
    const int n = gCount.fetch_add(1, std::memory_order_relaxed);
    if (n < kKept) {
      gKind[n] = kind;
      gDepth[n] = backtrace(gTraces[n], kFrames);
    }
  }
  tInside = false;
}

}  // namespace tarvok::test::guard

namespace tarvok::test {

void SetAllocationWatch(TAllocationWatch watch) { guard::gWatch.store(watch); }

TAllocationGuard::TAllocationGuard(int exitCode) {
  guard::gCount.store(0);
  guard::gExitCode.store(exitCode);
  guard::gArmed.store(true);
}

TAllocationGuard::~TAllocationGuard() { guard::gArmed.store(false); }

int TAllocationGuard::Count() const { return guard::gCount.load(); }

std::string TAllocationGuard::Report() const {
  const bool armed = guard::gArmed.exchange(false);  // what follows allocates
  const int count = guard::gCount.load();
  std::string text = std::to_string(count) + " allocations or frees on a watched thread";
  for (int i = 0; i < std::min(count, guard::kKept); ++i) {
    text += std::string("\n") + guard::gKind[i] + " at:";
    char** names = backtrace_symbols(guard::gTraces[i], guard::gDepth[i]);
    for (int f = 0; f < guard::gDepth[i]; ++f) text += std::string("\n  ") + (names ? names[f] : "?");
    std::free(names);
  }
  guard::gArmed.store(armed);
  return text;
}

void ParkNextAllocation(int skip) { guard::tPark = 1 + skip; }

bool WaitUntilParked(int timeoutMs) {
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += timeoutMs / 1000;
  until.tv_nsec += long(timeoutMs % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  while (sem_timedwait(&guard::gParked, &until) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void ReleaseParked() { sem_post(&guard::gRelease); }

}  // namespace tarvok::test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizers own the allocator; their hooks see every allocation and free, new and delete too.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace tarvok::test::guard {
void MallocHook(const volatile void*, size_t) { Note("allocation"); }
void FreeHook(const volatile void* p) {
  if (p) Note("free");
}
struct THooks {
  THooks() { __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook); }
} gHooks;
}  // namespace tarvok::test::guard

#else

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);

void* malloc(size_t size) {
  tarvok::test::guard::Note("malloc");
  return __libc_malloc(size);
}
void free(void* p) {
  if (p) tarvok::test::guard::Note("free");
  __libc_free(p);
}
void* calloc(size_t count, size_t size) {
  tarvok::test::guard::Note("calloc");
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  tarvok::test::guard::Note("realloc");
  return __libc_realloc(p, size);
}
void* memalign(size_t align, size_t size) {
  tarvok::test::guard::Note("memalign");
  return __libc_memalign(align, size);
}
void* aligned_alloc(size_t align, size_t size) {
  tarvok::test::guard::Note("aligned_alloc");
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, size_t align, size_t size) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  tarvok::test::guard::Note("posix_memalign");
  void* p = __libc_memalign(align, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t size) {
  tarvok::test::guard::Note("valloc");
  return __libc_valloc(size);
}
void* pvalloc(size_t size) {
  tarvok::test::guard::Note("pvalloc");
  return __libc_pvalloc(size);
}
}

namespace tarvok::test::guard {
inline void* New(size_t size, const char* kind) {
  Note(kind);
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
inline void* NewAligned(size_t size, std::align_val_t align, const char* kind) {
  Note(kind);
  if (void* p = __libc_memalign(size_t(align), size ? size : 1)) return p;
  throw std::bad_alloc();
}
inline void Delete(void* p) noexcept {
  if (p) Note("operator delete");
  __libc_free(p);
}
}  // namespace tarvok::test::guard

void* operator new(size_t size) { return tarvok::test::guard::New(size, "operator new"); }
void* operator new[](size_t size) { return tarvok::test::guard::New(size, "operator new[]"); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  tarvok::test::guard::Note("operator new");
  return __libc_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  tarvok::test::guard::Note("operator new[]");
  return __libc_malloc(size ? size : 1);
}
void* operator new(size_t size, std::align_val_t align) {
  return tarvok::test::guard::NewAligned(size, align, "operator new");
}
void* operator new[](size_t size, std::align_val_t align) {
  return tarvok::test::guard::NewAligned(size, align, "operator new[]");
}
void operator delete(void* p) noexcept { tarvok::test::guard::Delete(p); }
void operator delete[](void* p) noexcept { tarvok::test::guard::Delete(p); }
void operator delete(void* p, size_t) noexcept { tarvok::test::guard::Delete(p); }
void operator delete[](void* p, size_t) noexcept { tarvok::test::guard::Delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { tarvok::test::guard::Delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { tarvok::test::guard::Delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { tarvok::test::guard::Delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { tarvok::test::guard::Delete(p); }

#endif  // sanitizers
#endif  // TARVOK_ALLOC_GUARD_DEFINE and not yet defined
