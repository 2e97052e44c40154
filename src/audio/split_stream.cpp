// Split streams over a shared buffer of their source, and the split-buffer setting.
#include "audio/split_stream.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tarvok::audio {

namespace {

constexpr int64_t kFetchFrames = 4096;
constexpr DWORD kMaxSplitChans = 32;

std::atomic<DWORD> gSplitBufferMs{2000};

// Source handle -> its shared buffer, while splits of it exist.
std::mutex gSourcesLock;
std::map<DWORD, std::weak_ptr<TSplitSource>> gSources;

}  // namespace

TSplitSource::TSplitSource(DWORD source, DWORD chans, int64_t capacity)
    : fRing(size_t(capacity * chans)),
      fCapacity(capacity),
      fScratch(size_t(std::min(capacity, kFetchFrames) * chans)),
      fSource(source),
      fChans(chans) {}

int64_t TSplitSource::Held() {
  std::lock_guard guard(fBufferLock);
  return fEnd - OldestLocked();
}

int64_t TSplitSource::Newest() {
  std::lock_guard guard(fBufferLock);
  return fEnd;
}

void TSplitSource::Clear() {
  std::lock_guard guard(fBufferLock);
  fBase = fEnd;
}

TSplitStream::TSplitStream(std::shared_ptr<TSplitSource> source, std::vector<int> map, DWORD freq, DWORD flags)
    : fSource(std::move(source)), fMap(std::move(map)) {
  SetFormat(freq, DWORD(fMap.size()), flags, BASS_CTYPE_UNKNOWN, !(flags & BASS_SAMPLE_FLOAT));
  std::lock_guard guard(fSource->fBufferLock);
  fRead.store(fSource->fEnd, std::memory_order_relaxed);
  fSource->fSplits.push_back(this);
}

TSplitStream::~TSplitStream() {
  std::lock_guard guard(fSource->fBufferLock);
  std::erase(fSource->fSplits, this);
}

int64_t TSplitStream::Available() {
  std::lock_guard guard(fSource->fBufferLock);
  return fSource->fEnd - std::max(fRead.load(std::memory_order_relaxed), fSource->OldestLocked());
}

void TSplitStream::ResetBehind(int64_t frames) {
  std::lock_guard guard(fSource->fBufferLock);
  ResetBehindLocked(frames);
}

void TSplitStream::ResetBehindLocked(int64_t frames) {
  TSplitSource& s = *fSource;
  fRead.store(s.fEnd - std::clamp<int64_t>(frames, 0, s.fEnd - s.OldestLocked()), std::memory_order_relaxed);
}

// The buffer lock for a pull: a wait elsewhere, a try on a mixing thread (which then has nothing
// now, and counts the miss).
std::unique_lock<std::mutex> TSplitStream::LockBuffer() {
  if (!OnMixingThread()) return std::unique_lock(fSource->fBufferLock);
  std::unique_lock guard(fSource->fBufferLock, std::try_to_lock);
  if (!guard.owns_lock()) NoteMiss();
  return guard;
}

// Mixing path for a slave split (tries the buffer lock, held elsewhere only to copy). A split that
// pulls its source does so only when no other split is fetching (on a mixing thread it does not
// wait for that one), and then for as long as the source's pull takes.
int64_t TSplitStream::DoRead(float* out, int64_t frames) {
  TSplitSource& s = *fSource;
  const size_t inCh = s.Chans();
  const size_t outCh = fMap.size();
  int64_t done = 0;
  while (done < frames) {
    {
      auto guard = LockBuffer();
      if (!guard.owns_lock()) break;
      const int64_t r = std::max(fRead.load(std::memory_order_relaxed), s.OldestLocked());
      const int64_t avail = s.fEnd - r;
      if (avail > 0) {
        const int64_t n = std::min(avail, frames - done);
        for (int64_t i = 0; i < n; ++i) {
          const float* in = s.fRing.data() + size_t((r + i) % s.fCapacity) * inCh;
          float* o = out + size_t(done + i) * outCh;
          for (size_t k = 0; k < outCh; ++k) o[k] = in[fMap[k]];
        }
        fRead.store(r + n, std::memory_order_relaxed);
        done += n;
        continue;
      }
      fRead.store(r, std::memory_order_relaxed);
      if (s.fEnded) break;
    }
    if (Info().flags & BASS_SPLIT_SLAVE) break;
    if (!Fetch(frames - done)) break;
  }
  if (done > 0) return done;
  auto guard = LockBuffer();
  return guard.owns_lock() && s.fEnded ? 0 : kNoDataYet;
}

// Pulling path: the source's pull under the fetch lock, then a copy under the buffer lock. On a
// mixing thread nothing here waits: a taken lock or handle entry leaves the split without data for
// this period, and pulled frames that could not be copied in are copied in by the next fetch.
bool TSplitStream::Fetch(int64_t frames) {
  TSplitSource& s = *fSource;
  int64_t seen;
  {
    auto guard = LockBuffer();
    if (!guard.owns_lock()) return false;
    seen = s.fEnd;
  }
  std::unique_lock fetch(s.fFetchLock, std::defer_lock);
  if (!OnMixingThread()) {
    fetch.lock();
  } else if (!fetch.try_lock()) {
    return false;  // another split is fetching: what it brings is read at the next pull
  }
  if (s.fPending > 0 || s.fPendingEnd) return CommitFetched();
  {
    auto guard = LockBuffer();
    if (!guard.owns_lock()) return false;
    if (s.fEnd != seen) return true;  // another split fetched while this one waited
    if (s.fEnded) return false;
  }
  std::shared_ptr<TChannel> source;
  if (OnMixingThread()) {
    bool missed;
    source = FindChannelOnce(s.Source(), missed);
    if (missed) {
      NoteMiss(false);  // FindChannelOnce logged the first one
      return false;
    }
  } else {
    source = FindChannel(s.Source());
  }
  const int64_t want = std::min<int64_t>(frames, int64_t(s.fScratch.size() / s.Chans()));
  const int64_t got = source ? source->GetData(s.fScratch.data(), want) : -1;
  s.fPending = std::max<int64_t>(got, 0);
  s.fPendingEnd = got < 0;  // the source ended or was freed
  return CommitFetched();
}

bool TSplitStream::CommitFetched() {
  TSplitSource& s = *fSource;
  auto guard = LockBuffer();  // held elsewhere for a copy out at most
  if (!guard.owns_lock()) return false;
  if (s.fPendingEnd) {
    s.fPendingEnd = false;
    s.fEnded = true;
    return false;
  }
  const int64_t got = std::exchange(s.fPending, 0);
  const size_t ch = s.Chans();
  for (int64_t i = 0; i < got; ++i) {
    float* slot = s.fRing.data() + size_t((s.fEnd + i) % s.fCapacity) * ch;
    std::copy_n(s.fScratch.data() + size_t(i) * ch, ch, slot);
  }
  s.fEnd += got;
  return got > 0;
}

bool TSplitStream::DoSeek(int64_t&) {
  SetError(beNotAvailable);
  return false;
}

}  // namespace tarvok::audio

namespace tarvok {

using audio::FindChannel;
using audio::SetError;
using audio::TSplitSource;
using audio::TSplitStream;

HSTREAM BASS_Split_StreamCreate(DWORD channel, DWORD flags, const int* chanmap) {
  auto source = FindChannel(channel);
  if (!source) return 0;
  if (flags & BASS_SAMPLE_8BITS) {
    SetError(beFormat);
    return 0;
  }
  const BASS_CHANNELINFO info = source->Info();
  std::vector<int> map;
  if (chanmap == nullptr) {
    for (DWORD c = 0; c < info.chans; ++c) map.push_back(int(c));
  } else {
    for (const int* p = chanmap; *p != -1; ++p) {
      if (*p < 0 || DWORD(*p) >= info.chans || map.size() >= audio::kMaxSplitChans) {
        SetError(beIllegalParam);
        return 0;
      }
      map.push_back(*p);
    }
  }
  if (map.empty()) {
    SetError(beIllegalParam);
    return 0;
  }
  std::shared_ptr<TSplitSource> shared;
  {
    std::lock_guard guard(audio::gSourcesLock);
    std::erase_if(audio::gSources, [](const auto& e) { return e.second.expired(); });
    auto& slot = audio::gSources[channel];
    shared = slot.lock();
    if (!shared) {
      const int64_t capacity =
          std::max<int64_t>(1, int64_t(audio::gSplitBufferMs.load()) * info.freq / 1000);
      shared = std::make_shared<TSplitSource>(channel, info.chans, capacity);
      slot = shared;
    }
  }
  // A split has its source's sample format.
  const DWORD splitFlags = (flags & ~(BASS_SAMPLE_8BITS | BASS_SAMPLE_FLOAT)) | BASS_STREAM_DECODE |
                           (info.flags & BASS_SAMPLE_FLOAT);
  HSTREAM h = audio::RegisterChannel(std::make_shared<TSplitStream>(shared, std::move(map), info.freq, splitFlags));
  SetError(beOK);
  return h;
}

namespace {

TSplitStream* AsSplit(const std::shared_ptr<audio::TChannel>& ch) { return dynamic_cast<TSplitStream*>(ch.get()); }

// The shared buffer of a source handle that has splits.
std::shared_ptr<TSplitSource> SourceBuffer(DWORD handle) {
  std::lock_guard guard(audio::gSourcesLock);
  auto it = audio::gSources.find(handle);
  return it == audio::gSources.end() ? nullptr : it->second.lock();
}

}  // namespace

DWORD BASS_Split_StreamGetSource(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  auto* split = AsSplit(ch);
  if (!split) {
    SetError(beHandle);
    return 0;
  }
  SetError(beOK);
  return split->Source().Source();
}

DWORD BASS_Split_StreamGetAvailable(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return 0xFFFFFFFF;
  if (auto* split = AsSplit(ch)) {
    SetError(beOK);
    return DWORD(std::min<int64_t>(split->Available() * audio::DataFrameBytes(*ch), 0xFFFFFFFE));
  }
  auto buffer = SourceBuffer(handle);
  SetError(beOK);
  if (!buffer) return 0;
  return DWORD(std::min<int64_t>(buffer->Held() * audio::DataFrameBytes(*ch), 0xFFFFFFFE));
}

namespace {

bool ResetSplits(DWORD handle, DWORD offset, bool ex) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  if (auto* split = AsSplit(ch)) {
    // A split counts in its source's frames, of its own sample size.
    const int64_t srcFrameBytes = int64_t(split->Source().Chans()) * (audio::DataFrameBytes(*ch) / ch->Info().chans);
    split->ResetBehind(ex ? int64_t(offset) / srcFrameBytes : 0);
    SetError(beOK);
    return true;
  }
  auto buffer = SourceBuffer(handle);
  if (!buffer) {
    SetError(beHandle);  // neither a split nor a source of one
    return false;
  }
  if (!ex) buffer->Clear();
  std::lock_guard guard(buffer->fBufferLock);
  for (TSplitStream* s : buffer->fSplits) s->ResetBehindLocked(ex ? int64_t(offset) / audio::DataFrameBytes(*ch) : 0);
  SetError(beOK);
  return true;
}

}  // namespace

bool BASS_Split_StreamReset(DWORD handle) { return ResetSplits(handle, 0, false); }

bool BASS_Split_StreamResetEx(DWORD handle, DWORD offset) { return ResetSplits(handle, offset, true); }

namespace audio {

bool SetSplitBufferMs(DWORD value) {
  if (value == 0 || value > 60000) return false;
  gSplitBufferMs.store(value);
  return true;
}

DWORD GetSplitBufferMs() { return gSplitBufferMs.load(); }

}  // namespace audio

}  // namespace tarvok
