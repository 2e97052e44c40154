// The mixer channel: sources joined with delays, lengths, matrices, volumes and envelopes, mixed at
// exact frames (mixer.cpp; the handle functions in mixer_calls.cpp, the control calls they reach in
// mixer_core.h), plus the offline render that pulls a mixer as fast as the machine goes
// (offline_render.cpp, into memory or a WAV file streamed to disk by wav_writer.h).
//
// Real-time use. A mixer's pull allocates nothing and takes only locks that other threads hold
// briefly (the mixer's own for a control call, each source's for its pull, a source's volume lock),
// so a device layer may pull it from a real-time callback when every source's pull is real-time safe
// too. A decoder's pull is not (file and network I/O, codec allocations): a real-time mixer takes
// such a channel through a source that a worker fills ahead (a caching reader or buffered stream)
// and whose pull only copies resident frames. Everything a mixing thread hands elsewhere goes through
// bounded lock-free queues: delivered syncs to the sync thread, ended sources to
// CollectEndedSources, which a worker calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/bass.h"

namespace tarvok::audio {

// Releases sources that mixers dropped (ended with BASS_STREAM_AUTOFREE): frees their handles and
// memory. Call from any thread but a mixing one; the control calls of mixers call it too.
void CollectEndedSources();

// Pulls the mixer (or any channel) block by block until frames frames were rendered or it ended;
// returns the interleaved samples. Between pulls it collects ended sources.
std::vector<float> RenderFrames(DWORD channel, int64_t frames, int64_t blockFrames);
// The same into a 32-bit float WAV file, written block by block and replaced atomically; returns the
// frames written. Raises EBassAudio for a bad handle, ERangeError for more frames than a WAV file
// holds, EOSError when the file cannot be written.
int64_t RenderToWav(DWORD channel, const std::filesystem::path& path, int64_t frames, int64_t blockFrames);

}  // namespace tarvok::audio
