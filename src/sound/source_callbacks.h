// What the audio layer's sync callbacks of one source share with the source, and the callbacks.
//
// Two kinds of callback, by the thread they may run on:
// - posting callbacks (end, end of fade, marker, cue data) only post a named message to the source's
//   own queue. Their syncs are set without BASS_SYNC_MIXTIME, so when they fall due on a mixing
//   thread the layer hands them to its sync thread at the very frame: nothing is allocated and no
//   lock is taken on the mixing thread for them.
// - moving callbacks (loop, cue mode) set the channel's position at mix time, so that a loop is
//   seamless. They read only the atomics below and allocate nothing.
// The source changes these fields only while the syncs that read them are being replaced, and
// frees its channel (which removes every sync and waits for one running) before they go.
#pragma once

#include <atomic>

#include "audio/bass.h"
#include "classes/command_words.h"
#include "classes/instance_data.h"
#include "classes/text_functions.h"

namespace tarvok {

struct TBassCallbackInfo {
  // Where the posting callbacks post: the instance's dispatcher and the source's queue.
  TRef<IInstanceData> Instance;
  TMessageHandle MessageHandle = 0;
  // The source loops (asoLoop).
  std::atomic<bool> AutoLoop{false};
  // The item has a loop-out position.
  std::atomic<bool> HasLoopOut{false};
  // The channel's byte position of the item's loop-in (0 when unset).
  std::atomic<QWORD> LoopStart{0};
};

// The syncs set for one cue position type.
struct TMarkerSyncInfo {
  TCuePositionType CuePosition = ptCueIn;
  HSYNC MarkerSync = 0;
  HSYNC LoopSync = 0;
  // Seconds; the position the syncs were set for.
  TTimeValue Position = 0;
  TBassCallbackInfo* CallbackInfo = nullptr;
};

// Posting callbacks (user: TBassCallbackInfo*, except the marker's: TMarkerSyncInfo*).
// "BASS_EOF" unless the source loops at the end of the file (and that loop worked).
void BassEndSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);
// "BASS_ENDOFFADE" [sync handle].
void BassEndOfFadeSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);
// "BASS_MARKERSYNC" [cue position type], except a cue-out that the source loops at instead.
void BassMarkerSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);
// "BASS_CUESYNC" [sync handle].
void BassCueDataSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);
// "MULTIPLEXER_STARTSYNC" and "MULTIPLEXER_STOPSYNC" [sync handle]: an entry of a multi-item source
// is heard from here on, or no more.
void BassMultiStartSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);
void BassMultiStopSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);

// Moving callbacks, at mix time. Real-time safe.
// Loop-out (or cue-out without loop-out) of a looping source: back to the loop start
// (user: TMarkerSyncInfo*).
void BassLoopSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);
// The end of the file of a source that loops without loop-out (user: TBassCallbackInfo*).
void BassEndLoopSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);
// Cue mode: back to the preview's start (user: std::atomic<QWORD>*, its byte position).
void BassCueModeSyncProc(HSYNC iHandle, DWORD iChannel, DWORD iData, void* iUser);

}  // namespace tarvok
