// Buffered sources: a decoding channel read ahead by a worker into a ring, so that a mixer pulled by
// a real-time callback only copies frames that are already resident.
//
// The buffered source is a channel of its own (same rate and channel count as the decoder it owns).
// Its pull copies from the ring and never blocks: when the worker has fallen behind it delivers
// silence for the missing frames and counts an under-run (the audio then comes late by that much,
// as on any device that under-runs). A seek posts a request to the worker; from a control thread it
// waits until the new position is resident (a decoder seek blocks anyway), from a mixing thread (a
// mix-time sync) it never waits. To make such a jump seamless, tell the source in advance where it
// will jump next (a loop-in or the next cue-in): the worker keeps that stretch loaded beside the ring.
// The worker also collects the sources that mixers dropped (CollectEndedSources).
//
// Threads. Position, length and tags of a buffered source never take its lock nor reach the decoder:
// the position is what the last pull or seek published, the length and the tags are copies the
// worker refreshes after each read (a tag query on a stream whose network read stalls answers at
// once, with the tags as of the last read). Control threads may make every call; a mixing thread's
// pull copies from the ring and may find the worker in the middle of a request, which it counts as
// a miss (TChannel::Misses) and answers with nothing for that period.
#pragma once

#include <cstdint>

#include "audio/bass.h"

namespace tarvok {

// Takes over the decoding channel source (it is freed with the buffered source; once that free has
// returned on a control thread, the worker reads the decoder no more, so its data may go; a free on a
// mixing thread is done by the service thread, and the data may go only after CollectEndedSources
// has returned on a control thread) and returns the
// buffered source's handle, or 0 with beHandle (unknown source), beIllegalParam (bufferMs below 50 or
// above 60,000) or beAlready (the source is in a mixer). Position, length, tags and syncs of the
// buffered source are its own and start at the decoder's current position.
HSTREAM BufferedStreamCreate(DWORD source, DWORD bufferMs);
// The byte position (of the buffered source) at which the next jump will land; ~0 clears the hint.
bool BufferedStreamSetNextJump(HSTREAM handle, QWORD pos);
// Frames the pull found missing since creation (each under-run adds the frames it lacked), and
// the number of pulls that under-ran.
bool BufferedStreamGetUnderruns(HSTREAM handle, QWORD* frames, QWORD* events);
// Pulls that under-ran, over all buffered sources since the process started (a source's start
// before its worker's first read included).
QWORD BufferedStreamUnderrunsInAll();
// Bytes resident ahead of the current position.
QWORD BufferedStreamGetBuffered(HSTREAM handle);
// Waits (on a control thread, never a mixing one) until bytes beyond the position (at most half the
// buffer) are resident or
// the decoder has ended, and the stretch of a hinted jump is loaded; false with beTimeout after
// timeoutMs.
bool BufferedStreamPrebuffer(HSTREAM handle, DWORD bytes, DWORD timeoutMs);
// True when handle is a buffered source.
bool IsBufferedStream(DWORD handle);

}  // namespace tarvok
