// The buffered source channel and the read-ahead worker that fills every buffered source's ring.
#include "audio/buffered_source.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "audio/channel.h"
#include "audio/handoff.h"
#include "audio/mixer.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "audio/spin_lock.h"

namespace tarvok::audio {

namespace {

std::atomic<QWORD> gUnderrunEvents{0};

constexpr int64_t kChunkFrames = 4096;  // the worker reads the decoder in pieces of this size

class TBufferedSource;

// The decoder's tags as the worker copied them last, so that a tag query never waits for the
// decoder (whose lock the worker holds through a whole read, a network read for a stream). A
// pointer handed out stays valid while the source lives; for BASS_TAG_META, which a stream changes
// with every title, for its next kMetaVersions changes (as the decoder's own).
class TTagCopies {
 public:
  // The worker, or the thread that makes the source: copies what the decoder has now (it
  // allocates only where a kind changed).
  void Refresh(TChannel& source) {
    std::string now;
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      now.clear();
      const bool has = source.CopyTags(kKinds[i], now);
      std::lock_guard guard(fLock);
      std::list<std::string>& versions = fVersions[i];
      if (!has ? fEmpty[i] : (!fEmpty[i] && !versions.empty() && versions.back() == now)) continue;
      fEmpty[i] = !has;
      if (!has) continue;
      versions.push_back(now);
      if (kKinds[i] == BASS_TAG_META && versions.size() > kMetaVersions) versions.pop_front();
    }
  }
  const char* Get(DWORD kind) {
    std::lock_guard guard(fLock);
    const size_t i = Index(kind);
    if (i == std::size(kKinds) || fEmpty[i] || fVersions[i].empty()) return nullptr;
    return fVersions[i].back().c_str();
  }
  bool Copy(DWORD kind, std::string& out) {
    std::lock_guard guard(fLock);
    const size_t i = Index(kind);
    if (i == std::size(kKinds) || fEmpty[i] || fVersions[i].empty()) return false;
    out = fVersions[i].back();
    return true;
  }

 private:
  static constexpr DWORD kKinds[] = {BASS_TAG_OGG,       BASS_TAG_META,      BASS_TAG_MP4,      BASS_TAG_WMA,
                                     BASS_TAG_RIFF_INFO, BASS_TAG_RIFF_BEXT, BASS_TAG_RIFF_DISP};
  static constexpr size_t kMetaVersions = 8;
  static size_t Index(DWORD kind) {
    return size_t(std::find(std::begin(kKinds), std::end(kKinds), kind) - std::begin(kKinds));
  }
  std::mutex fLock;  // never taken by a pull
  std::list<std::string> fVersions[std::size(kKinds)];
  bool fEmpty[std::size(kKinds)] = {true, true, true, true, true, true, true};
};

// The threads that keep every buffered source's ring filled; the first also collects dropped mixer
// sources. Each source is read by one of them at a time (its fServiceLock); a thread that finds a
// source taken goes on to the next, so that a read that stalls (a network stream whose server went
// quiet) holds up that source alone while the other threads keep the other rings filled.
class TReadAhead {
 public:
  static TReadAhead& Get() {
    static TReadAhead worker;
    return worker;
  }
  void Add(const std::shared_ptr<TBufferedSource>& s) {
    std::lock_guard guard(fLock);
    fSources.push_back(s);
    fCond.notify_all();
  }
  void Wake() {
    std::lock_guard guard(fLock);
    fKick = true;
    fCond.notify_all();
  }

 private:
  // What the thread uses at exit (the handle table, the queue of dropped sources) is made first, so
  // that it is destroyed after the thread has been joined.
  TReadAhead() {
    FindChannel(0);
    CollectEndedSources();
    for (int i = 0; i < kThreads; ++i) fThreads.emplace_back([this, i] { Run(i == 0); });
  }
  ~TReadAhead() {
    {
      std::lock_guard guard(fLock);
      fStop = true;
      fCond.notify_all();
    }
    for (std::thread& t : fThreads) t.join();
  }
  void Run(bool collects);

  static constexpr int kThreads = 4;

  std::mutex fLock;
  std::condition_variable fCond;
  std::list<std::weak_ptr<TBufferedSource>> fSources;
  bool fStop = false;
  bool fKick = false;
  std::vector<std::thread> fThreads;
};

class TBufferedSource final : public TChannel, public std::enable_shared_from_this<TBufferedSource> {
 public:
  TBufferedSource(std::shared_ptr<TChannel> source, int64_t capacity, int64_t cueFrames)
      : fSource(std::move(source)), fSourceHandle(fSource->Handle()), fCap(capacity), fCueCap(cueFrames) {
    const BASS_CHANNELINFO& info = fSource->Info();
    SetFormat(info.freq, info.chans, info.flags, info.ctype);
    fChans = info.chans;
    fRing = ZeroedFrames(size_t(fCap) * fChans);
    fCue = ZeroedFrames(size_t(fCueCap) * fChans);
    fChunk.assign(size_t(kChunkFrames) * fChans, 0.0f);
    const int64_t start = fSource->Position();
    fWantFrame = start;
    fLength.store(fSource->Length(), std::memory_order_relaxed);
    fTags.Refresh(*fSource);
  }

  // When the handle is freed: the worker leaves the decoder alone from now on (its data, a memory
  // image say, may go once the free returns), then the decoder's handle goes too.
  void Abort() override {
    fClosed.store(true, std::memory_order_release);
    { std::lock_guard wait(fServiceLock); }
    FreeChannel(fSourceHandle);
  }
  void Close() noexcept override { fClosed.store(true, std::memory_order_release); }

  // Control side.
  void SetHint(int64_t frame) {
    fHint.store(frame, std::memory_order_release);
    TReadAhead::Get().Wake();
  }
  void Underruns(QWORD& frames, QWORD& events) const {
    frames = fUnderrunFrames.load(std::memory_order_relaxed);
    events = fUnderrunEvents.load(std::memory_order_relaxed);
  }
  int64_t Resident() {
    TState st = State();
    if (st.served != st.want) return 0;
    return std::max<int64_t>(0, fWrite.load(std::memory_order_acquire) -
                                    std::max(fRead.load(std::memory_order_relaxed), st.start));
  }
  // Waits (on a control thread, without the channel's lock) until the position is resident.
  bool WaitResident(int64_t frames, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    frames = std::min(frames, fCap / 2);
    for (;;) {
      TState st = State();
      const int64_t hint = fHint.load(std::memory_order_acquire);
      const bool jumpReady = hint < 0 || fCueLoadedFor.load(std::memory_order_acquire) == hint;
      if (st.served == st.want && (st.end >= 0 || Resident() >= frames) && jumpReady) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      TReadAhead::Get().Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Worker side: one step of reading ahead; true when it did some work.
  bool Service();
  bool Closed() const { return fClosed.load(std::memory_order_acquire); }
  // Worker side: reading the source raised. The source ends after what is resident (with
  // beUnknown), is never read again, and the failure is logged once.
  void Fail(const char* what);

 protected:
  // Mixing path: copies resident frames, never blocks or allocates; takes only the short spin lock.
  int64_t DoRead(float* out, int64_t frames) override {
    int64_t done = 0;
    if (fCueInUse) {
      const int64_t n = std::min(frames, fCueLen - fCueRead);
      std::memcpy(out, fCue.get() + fCueRead * fChans, size_t(n) * fChans * sizeof(float));
      fCueRead += n;
      done = n;
      if (fCueRead >= fCueLen) {
        fCueInUse = false;
        fCueState.store(0, std::memory_order_release);  // the worker may load the next jump
      }
      if (done == frames) return done;
    }
    TState st;
    if (!TryState(st)) {  // the worker is in the middle of a request: nothing more this time
      NoteMiss();
      return done > 0 ? done : kNoDataYet;
    }
    if (st.served == st.want) {
      int64_t read = std::max(fRead.load(std::memory_order_relaxed), st.start);
      const int64_t avail = fWrite.load(std::memory_order_acquire) - read;
      const int64_t n = std::min(frames - done, avail);
      CopyOut(read, out + done * fChans, n);
      read += n;
      done += n;
      fRead.store(read, std::memory_order_release);
      if (done < frames && st.end >= 0 && read >= st.end) {  // 0 here ends the channel
        if (done == 0 && fFailed.load(std::memory_order_acquire)) fEndError = beUnknown;
        return done;
      }
    }
    if (done < frames) {
      std::fill(out + done * fChans, out + frames * fChans, 0.0f);
      fUnderrunFrames.fetch_add(QWORD(frames - done), std::memory_order_relaxed);
      // The first under-run after data had come (not a start before the worker's first read) is
      // logged once, by the service thread: a stalled read is then visible in the system log.
      fUnderrunEvents.fetch_add(1, std::memory_order_relaxed);
      gUnderrunEvents.fetch_add(1, std::memory_order_relaxed);
      if (!fUnderrunLogged && fRead.load(std::memory_order_relaxed) > 0) {
        fUnderrunLogged = true;
        LogFromMixing(lcWarning, "Audio: channel %u ran out of data read ahead and plays silence (%s)", Handle(),
                      "its source's reading fell behind");
      }
    }
    return frames;
  }

  // Called with the channel's lock; never waits (it may run in a mix-time sync).
  bool DoSeek(int64_t& frame) override {
    if (fCueInUse) {
      fCueInUse = false;
      fCueState.store(0, std::memory_order_release);
    }
    int expected = 1;
    if (fCueState.compare_exchange_strong(expected, 2, std::memory_order_acq_rel)) {
      if (frame >= fCueFrame && frame < fCueFrame + fCueLen) {
        fCueInUse = true;
        fCueRead = frame - fCueFrame;
        Post(fCueFrame + fCueLen);
        return true;
      }
      fCueState.store(1, std::memory_order_release);
    }
    Post(frame);
    return true;
  }

  // Position, length and tags come from what the pull published and the worker copied: no query
  // takes the source's lock or reaches the decoder.
  bool AnswersWithoutLock() const override { return true; }
  int64_t DoLength() override { return fLength.load(std::memory_order_relaxed); }
  const char* DoGetTags(DWORD kind) override { return fTags.Get(kind); }
  bool DoCopyTags(DWORD kind, std::string& out) override { return fTags.Copy(kind, out); }

 private:
  struct TState {
    uint64_t want, served;
    int64_t start, end;
  };
  TState State() {
    std::lock_guard guard(fSpin);
    return TState{fWantGen, fServedGen, fServedStart, fServedEnd};
  }
  // The pull's read of it: a brief try only.
  bool TryState(TState& st) {
    if (!fSpin.try_lock_briefly()) return false;
    st = TState{fWantGen, fServedGen, fServedStart, fServedEnd};
    fSpin.unlock();
    return true;
  }
  void Post(int64_t frame) {
    {
      std::lock_guard guard(fSpin);
      ++fWantGen;
      fWantFrame = frame;
    }
    if (!OnMixingThread()) TReadAhead::Get().Wake();
  }
  void CopyOut(int64_t from, float* out, int64_t n) {
    while (n > 0) {
      const int64_t at = from % fCap;
      const int64_t k = std::min(n, fCap - at);
      std::memcpy(out, fRing.get() + at * fChans, size_t(k) * fChans * sizeof(float));
      out += k * fChans;
      from += k;
      n -= k;
    }
  }
  void CopyIn(int64_t to, const float* in, int64_t n) {
    while (n > 0) {
      const int64_t at = to % fCap;
      const int64_t k = std::min(n, fCap - at);
      std::memcpy(fRing.get() + at * fChans, in, size_t(k) * fChans * sizeof(float));
      in += k * fChans;
      to += k;
      n -= k;
    }
  }
  void LoadCue(int64_t hint);

  std::shared_ptr<TChannel> fSource;
  DWORD fSourceHandle;
  DWORD fChans = 0;
  const int64_t fCap;
  const int64_t fCueCap;
  // Buffers mapped from the system directly: their pages are zero and take no memory until first
  // written, so a short cart holds the memory of its length, not of the whole ring (a cartwall has
  // hundreds), and a freed buffer goes back to the system at once. From calloc that held only until
  // the first ring was freed: the allocator then serves blocks of that size from its heap, where
  // calloc writes every page and freed rings stay resident.
  struct TFreeFrames {
    size_t bytes;  // of the mapping; set whenever the pointer is
    void operator()(float* p) const { munmap(p, bytes); }
  };
  using TFrames = std::unique_ptr<float[], TFreeFrames>;
  static TFrames ZeroedFrames(size_t count) {
    const size_t bytes = std::max<size_t>(count, 1) * sizeof(float);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return TFrames(static_cast<float*>(p), TFreeFrames{bytes});
  }
  TFrames fRing;
  std::vector<float> fChunk;  // the worker's read buffer
  std::atomic<int64_t> fWrite{0};  // frames written since creation (worker)
  std::atomic<int64_t> fRead{0};   // frames consumed since creation (pull)

  TSpinLock fSpin;
  uint64_t fWantGen = 1;  // requests posted (the first is the start position)
  int64_t fWantFrame = 0;
  uint64_t fServedGen = 0;
  int64_t fServedStart = 0;
  int64_t fServedEnd = -1;

  // Worker state.
  uint64_t fWorkerGen = 0;
  bool fWorkerEnded = false;
  int64_t fDecoderNext = 0;  // decoder frame that belongs at fWrite

  // The jump stretch: 0 free (worker), 1 ready, 2 being played by the pull.
  TFrames fCue;
  std::atomic<int> fCueState{0};
  int64_t fCueFrame = -1, fCueLen = 0;  // written by the worker in state 0 only
  std::atomic<int64_t> fHint{-1};
  std::atomic<int64_t> fCueLoadedFor{-1};  // the hint whose stretch was loaded last
  bool fCueInUse = false;  // pull side
  bool fUnderrunLogged = false;  // pull side
  int64_t fCueRead = 0;

  std::atomic<int64_t> fLength{-1};
  TTagCopies fTags;
  std::atomic<QWORD> fUnderrunFrames{0};
  std::atomic<QWORD> fUnderrunEvents{0};
  std::atomic<bool> fClosed{false};
  std::atomic<bool> fFailed{false};
  std::mutex fServiceLock;  // held by the worker while it reads the decoder

  friend class TReadAhead;
};

void TBufferedSource::LoadCue(int64_t hint) {
  if (!fSource->SetPosition(hint)) {
    fCueFrame = -1;
    fCueLen = 0;
  } else {
    int64_t got = 0;
    while (got < fCueCap) {
      const int64_t n = fSource->GetData(fCue.get() + got * fChans, fCueCap - got);
      if (n <= 0) break;
      got += n;
    }
    fCueFrame = hint;
    fCueLen = got;
  }
  fSource->SetPosition(fDecoderNext);  // back to where the ring goes on
  if (fCueLen > 0) fCueState.store(1, std::memory_order_release);
  fCueLoadedFor.store(hint, std::memory_order_release);
}

bool TBufferedSource::Service() {
  uint64_t want;
  int64_t frame;
  {
    std::lock_guard guard(fSpin);
    want = fWantGen;
    frame = fWantFrame;
  }
  bool worked = false;
  if (want != fWorkerGen) {
    fWorkerGen = want;
    // A failed source answers every request with its end.
    fWorkerEnded = fFailed.load(std::memory_order_relaxed) || !fSource->SetPosition(frame);
    fDecoderNext = frame;
    const int64_t start = fWrite.load(std::memory_order_relaxed);
    std::lock_guard guard(fSpin);
    fServedGen = want;
    fServedStart = start;
    fServedEnd = fWorkerEnded ? start : -1;
    worked = true;
  }
  if (!fWorkerEnded) {
    const int64_t write = fWrite.load(std::memory_order_relaxed);
    int64_t read;
    {
      std::lock_guard guard(fSpin);
      read = std::max(fRead.load(std::memory_order_acquire), fServedStart);
    }
    const int64_t space = fCap - (write - std::min(read, write));
    if (space >= std::min<int64_t>(kChunkFrames, fCap / 4)) {
      const int64_t got = fSource->GetData(fChunk.data(), std::min(space, kChunkFrames));
      if (got > 0) {
        CopyIn(write, fChunk.data(), got);
        fWrite.store(write + got, std::memory_order_release);
        fDecoderNext += got;
      } else {
        // A source that failed (it logged why) ends the buffered source with the same error.
        if (got < 0 && BASS_ErrorGetCode() == beUnknown) fFailed.store(true, std::memory_order_release);
        fWorkerEnded = true;
        std::lock_guard guard(fSpin);
        if (fServedGen == fWorkerGen) fServedEnd = write;
      }
      fLength.store(fSource->Length(), std::memory_order_relaxed);
      fTags.Refresh(*fSource);
      worked = true;
    }
  }
  const int64_t hint = fFailed.load(std::memory_order_relaxed) ? -1 : fHint.load(std::memory_order_acquire);
  int state = fCueState.load(std::memory_order_acquire);
  if (hint >= 0 && (state == 0 || (state == 1 && fCueFrame != hint))) {
    if (state == 1 && !fCueState.compare_exchange_strong(state, 0, std::memory_order_acq_rel)) return worked;
    LoadCue(hint);
    worked = true;
  }
  return worked;
}

void TBufferedSource::Fail(const char* what) {
  SystemLog(lcError, Format("Audio: reading ahead of channel %u failed (%s); it ends there", Handle(), what));
  fFailed.store(true, std::memory_order_release);
  fWorkerEnded = true;
  std::lock_guard guard(fSpin);
  if (fServedGen == fWorkerGen) fServedEnd = fWrite.load(std::memory_order_relaxed);
}

void TReadAhead::Run(bool collects) {
  std::vector<std::shared_ptr<TBufferedSource>> batch;
  for (;;) {
    batch.clear();
    {
      std::unique_lock guard(fLock);
      if (fStop) return;
      for (auto it = fSources.begin(); it != fSources.end();) {
        auto s = it->lock();
        if (!s || s->Closed()) {
          it = fSources.erase(it);
          continue;
        }
        batch.push_back(std::move(s));
        ++it;
      }
    }
    bool worked = false;
    for (auto& s : batch) {
      std::unique_lock serving(s->fServiceLock, std::try_to_lock);
      if (!serving.owns_lock()) continue;  // another thread reads it (or waits for its read)
      try {
        if (!s->Closed()) worked |= s->Service();
      } catch (const std::exception& e) {
        s->Fail(e.what());
      } catch (...) {
        s->Fail("unknown exception");
      }
    }
    batch.clear();  // the last reference of a freed source may go here, never on a mixing thread
    if (collects) CollectEndedSources();
    std::unique_lock guard(fLock);
    if (fStop) return;
    if (!worked && !fKick) fCond.wait_for(guard, std::chrono::milliseconds(5));
    fKick = false;
  }
}

std::shared_ptr<TBufferedSource> Buffered(DWORD handle) {
  auto b = std::dynamic_pointer_cast<TBufferedSource>(FindChannel(handle));
  if (!b) SetError(beHandle);
  return b;
}

}  // namespace

}  // namespace tarvok::audio

namespace tarvok {

using audio::FindChannel;
using audio::SetError;

HSTREAM BufferedStreamCreate(DWORD source, DWORD bufferMs) {
  auto src = FindChannel(source);
  if (!src) return 0;
  if (bufferMs < 50 || bufferMs > 60000) {
    SetError(beIllegalParam);
    return 0;
  }
  if (src->MixerHandle() != 0) {
    SetError(beAlready);
    return 0;
  }
  const int64_t rate = src->Info().freq;
  const int64_t cap = std::max<int64_t>(rate * bufferMs / 1000, 2 * audio::kChunkFrames);
  const int64_t cue = std::max<int64_t>(rate / 2, cap / 4);  // a jump stretch covers the worker's re-fill
  auto b = std::make_shared<audio::TBufferedSource>(src, cap, cue);
  HSTREAM h = audio::RegisterChannel(b);
  audio::TReadAhead::Get().Add(b);
  SetError(beOK);
  return h;
}

bool BufferedStreamSetNextJump(HSTREAM handle, QWORD pos) {
  auto b = audio::Buffered(handle);
  if (!b) return false;
  b->SetHint(pos == ~QWORD(0) ? -1 : int64_t(pos / b->FrameBytes()));
  SetError(beOK);
  return true;
}

bool BufferedStreamGetUnderruns(HSTREAM handle, QWORD* frames, QWORD* events) {
  auto b = audio::Buffered(handle);
  if (!b) return false;
  QWORD f, e;
  b->Underruns(f, e);
  if (frames) *frames = f;
  if (events) *events = e;
  SetError(beOK);
  return true;
}

QWORD BufferedStreamUnderrunsInAll() { return audio::gUnderrunEvents.load(std::memory_order_relaxed); }

QWORD BufferedStreamGetBuffered(HSTREAM handle) {
  auto b = audio::Buffered(handle);
  if (!b) return ~QWORD(0);
  SetError(beOK);
  return QWORD(b->Resident()) * b->FrameBytes();
}

bool BufferedStreamPrebuffer(HSTREAM handle, DWORD bytes, DWORD timeoutMs) {
  auto b = audio::Buffered(handle);
  if (!b) return false;
  if (!b->WaitResident(int64_t(bytes / b->FrameBytes()), std::chrono::milliseconds(timeoutMs))) {
    SetError(beTimeout);
    return false;
  }
  SetError(beOK);
  return true;
}

bool IsBufferedStream(DWORD handle) {
  return std::dynamic_pointer_cast<audio::TBufferedSource>(audio::FindChannel(handle)) != nullptr;
}

}  // namespace tarvok
