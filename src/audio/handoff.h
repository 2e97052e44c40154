// What a mixing thread hands to the audio layer's service thread (the sync thread) because it must
// not do it itself: freeing what it drops, and system-log entries. Delivered syncs take the same
// thread (channel.h).
//
// Who may call: HandOff and LogFromMixing are for mixing threads (and anyone else); both are
// real-time safe (a lock-free push into a bounded queue and a futex wake) and never raise. The
// service thread, or a thread that calls CollectEndedSources (mixer.h), runs what was handed off,
// in the order it was posted.
#pragma once

#include <cstdint>

#include "audio/bass.h"
#include "classes/log_hooks.h"

namespace tarvok::audio {

using THandoffProc = void (*)(void* object, DWORD handle);

// Queues proc(object, handle); false when the queue is full (the caller keeps the work and tries
// again later, or gives up on it).
bool HandOff(THandoffProc proc, void* object, DWORD handle) noexcept;
// The same for a free that may wait: no wake of the service thread (a system call, and where the
// mixing thread has no real-time priority, a switch to the woken thread inside its period) until a
// batch of them is queued; they run, in their order, with the next wake or collection. For what a
// mixing thread drops at a control thread's pace (an effect's old parameters).
bool HandOffLazily(THandoffProc proc, void* object, DWORD handle) noexcept;

// A system-log entry from any thread: format is a string literal with one %u for handle, then one
// %s for detail. On a mixing thread it is queued (detail copied, cut at 95 bytes) and filled in by
// the service thread; a full queue drops the entry and counts it, and the next entry that gets
// through says how many were lost. Elsewhere it is logged at once.
void LogFromMixing(TLogCategory category, const char* format, DWORD handle, const char* detail) noexcept;

// Makes the queues (call from a control thread before a mixing thread can post) and starts the
// service thread.
void StartSyncThread();

}  // namespace tarvok::audio
