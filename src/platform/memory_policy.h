// The process's memory policy: how much freed heap the C library keeps instead of handing it back to
// the system, so that memory the program takes and lets go over and over (a template loaded and
// saved, a playlist's text, a decoder's buffers) is not unmapped and faulted in again each time,
// and the audio threads do not meet those page faults.
#pragma once

#include <cstddef>

namespace tarvok {

// Blocks below this size come from the heap; larger ones are mapped apart and unmapped when freed.
inline constexpr size_t kMemoryMapThreshold = size_t(4) << 20;
// Freed memory at the top of a heap is handed back only beyond this much.
inline constexpr size_t kMemoryTrimThreshold = size_t(32) << 20;

// Sets both thresholds of the C library's allocator (which also ends its own adjusting of them).
// Called once by the program at start, before other threads run, and by the benchmarks that
// measure under the program's conditions. False when the allocator refused a setting: its
// defaults stay.
bool SetProcessMemoryPolicy();

}  // namespace tarvok
