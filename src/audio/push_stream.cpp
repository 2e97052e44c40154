// Push streams and stream-procedure streams.
#include "audio/push_stream.h"

#include <algorithm>
#include <cstring>

namespace tarvok::audio {

namespace {

// The most frames asked of a 16-bit procedure in one pull. The scratch buffer is sized from it
// once, so ReadProc need not allocate.
constexpr int64_t kProcScratchFrames = 4096;
constexpr DWORD kMaxFreq = 384000;
constexpr DWORD kMaxPushChans = 32;

}  // namespace

TPushStream::TPushStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user)
    : fFloatInput((flags & BASS_SAMPLE_FLOAT) != 0), fProc(proc), fUser(user) {
  SetFormat(freq, chans, flags, BASS_CTYPE_UNKNOWN, !fFloatInput);
  // A float procedure writes straight into the reader's buffer and needs no scratch.
  if (fProc && !fFloatInput) fProcScratch.resize(size_t(kProcScratchFrames * chans));
}

void TPushStream::Convert(const void* in, float* out, int64_t samples) const {
  if (fFloatInput) {
    std::memcpy(out, in, size_t(samples) * sizeof(float));
    return;
  }
  const auto* s = static_cast<const int16_t*>(in);
  // Scales to the range from -1 to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
  for (int64_t i = 0; i < samples; ++i) out[i] = float(s[i]) * (1.0f / 32768.0f);
}

DWORD TPushStream::PutData(const void* buffer, DWORD length) {
  if (fProc) {
    SetError(beNotAvailable);
    return 0xFFFFFFFF;
  }
  // length carries the end flag beside the byte count, so the flag alone, with a null buffer, ends
  // the stream without adding data.
  const bool end = (length & BASS_STREAMPROC_END) != 0;
  const DWORD bytes = length & ~BASS_STREAMPROC_END;
  const DWORD inFrameBytes = Info().chans * (fFloatInput ? 4 : 2);
  // Only whole frames are taken: 16-bit stereo has 4-byte frames, so 6 bytes are refused. This
  // keeps the queue size a multiple of the channel count.
  if ((bytes > 0 && buffer == nullptr) || bytes % inFrameBytes != 0) {
    SetError(beIllegalParam);
    return 0xFFFFFFFF;
  }
  const size_t samples = bytes / (fFloatInput ? 4 : 2);
  std::lock_guard guard(fQueueLock);
  // After the end, a call with length 0 still passes and just returns the amount queued.
  if (fEndPushed && (bytes > 0 || end)) {
    SetError(beEnded);
    return 0xFFFFFFFF;
  }
  if (fQueueSize + samples > fQueue.size()) {
    // Grows only past the largest queue so far; a drained queue keeps its room.
    std::vector<float> grown(std::max(fQueue.size() * 2, fQueueSize + samples));
    // Copies in queue order, which undoes any wrap, so the head can restart at 0. With 1000 slots,
    // 900 queued and 300 more pushed, the new ring has 2000 slots.
    for (size_t i = 0; i < fQueueSize; ++i) grown[i] = fQueue[(fQueueHead + i) % fQueue.size()];
    fQueue.swap(grown);
    fQueueHead = 0;
  }
  const size_t cap = fQueue.size();
  // The maximum with 1 avoids a modulo by zero when nothing was ever queued and this call brings
  // no samples.
  size_t at = (fQueueHead + fQueueSize) % std::max<size_t>(cap, 1);
  size_t done = 0;
  while (done < samples) {
    // A run stops at the end of the ring and the rest goes to its start: 4 samples at slot 8 of 10
    // are copied as 2 and 2.
    const size_t n = std::min(samples - done, cap - at);
    const void* from = static_cast<const uint8_t*>(buffer) + done * (fFloatInput ? 4 : 2);
    Convert(from, fQueue.data() + at, int64_t(n));
    done += n;
    at = (at + n) % cap;
  }
  fQueueSize += samples;
  if (end) fEndPushed = true;
  SetError(beOK);
  // Counted in bytes of the input format: 100 queued samples give 200 for 16-bit input and 400 for
  // float. The cap keeps a huge queue from looking like the error value 0xFFFFFFFF.
  return DWORD(std::min<size_t>(fQueueSize * (fFloatInput ? 4 : 2), 0xFFFFFFFE));
}

// Mixing path: copies queued samples under the queue lock, which PutData holds only to copy.
int64_t TPushStream::DoRead(float* out, int64_t frames) {
  if (fProc) return ReadProc(out, frames);
  const size_t chans = Info().chans;
  std::lock_guard guard(fQueueLock);
  const size_t n = std::min<size_t>(size_t(frames), fQueueSize / chans) * chans;
  // An empty queue is the end only once the end was pushed; until then the reader is told that
  // data may still come.
  if (n == 0) return fEndPushed ? 0 : kNoDataYet;
  const size_t cap = fQueue.size();
  size_t done = 0;
  while (done < n) {
    const size_t k = std::min(n - done, cap - fQueueHead);
    std::memcpy(out + done, fQueue.data() + fQueueHead, k * sizeof(float));
    done += k;
    fQueueHead = (fQueueHead + k) % cap;
  }
  fQueueSize -= n;
  // Restarting at slot 0 lets the next samples lie in one piece.
  if (fQueueSize == 0) fQueueHead = 0;
  return int64_t(n / chans);
}

// Mixing path when the procedure is real-time safe: no allocation here.
int64_t TPushStream::ReadProc(float* out, int64_t frames) {
  if (fProcEnded) return 0;
  const DWORD chans = Info().chans;
  const DWORD inFrameBytes = chans * (fFloatInput ? 4 : 2);
  // A longer 16-bit pull comes back short, because the scratch holds no more than this.
  if (!fFloatInput) frames = std::min(frames, kProcScratchFrames);
  void* target = fFloatInput ? static_cast<void*>(out) : static_cast<void*>(fProcScratch.data());
  const DWORD r = fProc(Handle(), target, DWORD(frames) * inFrameBytes, fUser);
  // The flag may arrive together with data: those frames are still returned, and the next pull
  // gives 0 without calling the procedure.
  if (r & BASS_STREAMPROC_END) fProcEnded = true;
  // Drops a partial frame and caps the count at what was asked, so a procedure that reports too
  // much cannot make Convert run past the buffers.
  const int64_t got = std::min<int64_t>((r & ~BASS_STREAMPROC_END) / inFrameBytes, frames);
  if (got == 0) return fProcEnded ? 0 : kNoDataYet;
  if (!fFloatInput) Convert(fProcScratch.data(), out, got * chans);
  return got;
}

// Samples are handed in once and not kept after reading, so there is nothing to seek in; frame
// stays untouched.
bool TPushStream::DoSeek(int64_t&) {
  SetError(beNotAvailable);
  return false;
}

}  // namespace tarvok::audio

namespace tarvok {

HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user) {
  using namespace audio;
  if (flags & BASS_SAMPLE_8BITS) {
    SetError(beFormat);
    return 0;
  }
  if (freq == 0 || freq > kMaxFreq) {
    SetError(beFrequency);
    return 0;
  }
  if (chans == 0 || chans > kMaxPushChans || proc == nullptr) {
    SetError(beIllegalParam);
    return 0;
  }
  // STREAMPROC_PUSH is only a marker and is never called; it becomes the null procedure by which
  // TPushStream knows a push stream. A null from the caller was refused above.
  auto stream = std::make_shared<TPushStream>(freq, chans, flags, proc == STREAMPROC_PUSH ? nullptr : proc, user);
  HSTREAM h = RegisterChannel(std::move(stream));
  SetError(beOK);
  return h;
}

DWORD BASS_StreamPutData(HSTREAM handle, const void* buffer, DWORD length) {
  auto ch = audio::FindChannel(handle);
  if (!ch) return 0xFFFFFFFF;
  // A procedure stream passes this cast too, and PutData then refuses it with the same error.
  auto* push = dynamic_cast<audio::TPushStream*>(ch.get());
  if (!push) {
    audio::SetError(beNotAvailable);
    return 0xFFFFFFFF;
  }
  return push->PutData(buffer, length);
}

}  // namespace tarvok
