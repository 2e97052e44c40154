// The mixing core: the mixer channel, its sources and their mixer-side state, mixed at exact frames.
//
// Threads. The mixing thread reads the source list as an immutable snapshot; control calls copy it,
// change the copy and publish it (under fControl, which the mixing thread never takes), and free the
// old one only once no thread reads it any more (fReaders), or leave it to a later sweep. What a
// source shares with control threads is atomic or handed over through a spin lock that the mixing
// thread only tries; the rest of its state belongs to the mixing thread. A mixer call made on a
// mixing thread (from a mix-time sync) works on the snapshot in use, never waits for fControl and
// never allocates: what it drops is swept up by the service thread (handoff.h).
#include "audio/mixer.h"
#include "audio/mixer_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "audio/bass_tools.h"
#include "audio/channel.h"
#include "audio/handoff.h"
#include "audio/resampler.h"
#include "audio/spin_lock.h"
#include "audio/sync_list.h"

namespace tarvok::audio {

namespace {

constexpr int64_t kSubFrames = 1024;   // longest stretch mixed in one go (the scratch size)
constexpr int64_t kResampleChunkFrames = 256;  // a resampled source is pulled in chunks of this many frames
constexpr DWORD kMaxChans = kMaxMixerChans;

// out[i] += g x in[i], eight at a time: the mix buffer and a source's data never overlap, which the
// compiler cannot see. Each sample gets the same two operations as one at a time would.
typedef float TMix8 __attribute__((vector_size(32), aligned(4)));
inline void AddScaled(float* __restrict out, const float* __restrict in, float g, int64_t count) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8)
    *reinterpret_cast<TMix8*>(out + i) += g * *reinterpret_cast<const TMix8*>(in + i);
  for (; i < count; ++i) out[i] += g * in[i];
}
// The same for stereo with a gain per frame.
inline void AddScaledStereo(float* __restrict out, const float* __restrict in, const float* __restrict gain,
                            int64_t frames) {
  int64_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const TMix8 g = {gain[k], gain[k], gain[k + 1], gain[k + 1], gain[k + 2], gain[k + 2], gain[k + 3], gain[k + 3]};
    *reinterpret_cast<TMix8*>(out + 2 * k) += g * *reinterpret_cast<const TMix8*>(in + 2 * k);
  }
  for (; k < frames; ++k) {
    out[2 * k] += gain[k] * in[2 * k];
    out[2 * k + 1] += gain[k] * in[2 * k + 1];
  }
}

// The flags a source keeps (the rest of what the caller passes is ignored).
constexpr DWORD kSourceFlags =
    BASS_MIXER_MATRIX | BASS_MIXER_PAUSE | BASS_MIXER_BUFFER | BASS_MIXER_DOWNMIX | BASS_STREAM_AUTOFREE;

// A volume envelope as the mixing thread reads it: nodes in frames, sorted. Never changed once
// published.
struct TEnvelope {
  std::vector<BASS_MIXER_NODE> nodes;
};

// A source as its mixer holds it.
struct TSource {
  // Fixed once it joined.
  std::shared_ptr<TChannel> ch;  // let go with the source, never on a mixing thread
  DWORD handle = 0;
  DWORD chans = 0;
  DWORD rate = 0;
  int64_t start = 0;   // mixer frame at which it joins
  int64_t limit = -1;  // mixer frames it may play, -1 for no limit
  std::unique_ptr<TResampler> rs;  // null at the mixer's rate

  // Shared with control threads and with mixer calls made on other mixing threads.
  std::atomic<DWORD> flags{0};
  std::atomic<bool> gone{false};        // removed, freed or ended for good: skipped, then swept out
  std::atomic<bool> freeHandle{false};  // the sweep frees its channel too (ended with AUTOFREE)
  std::atomic<const TEnvelope*> env{nullptr};  // replaced ones are retired by the mixer
  std::atomic<int64_t> envPosRequest{-1};
  std::atomic<uint64_t> flushAt{0};     // the seek from which the frames held for it are dropped
  std::atomic<int64_t> pending{0};      // source frames inside the resampler
  TSpinLock matrixLock;                 // guards matrixNext and matrixWaiting
  std::vector<float> matrixNext;
  bool matrixWaiting = false;
  TSyncList syncs;

  // The mixing thread's.
  std::vector<float> matrix;  // mixer channels x source channels
  bool identity = false;      // channel for channel, no matrix needed
  // The matrix's non-zero entries row by row (row r: rowStart[r] to rowStart[r + 1]), sized when
  // the source joins: a region's tap of a wide mixer reads two of its channels, not all of them.
  std::vector<uint32_t> rowStart;
  std::vector<uint32_t> cols;
  std::vector<float> coefs;

  // Mixing path: no allocation (the arrays have their full size from the join).
  void IndexMatrix(DWORD iOutChans) {
    uint32_t e = 0;
    for (DWORD r = 0; r < iOutChans; ++r) {
      rowStart[r] = e;
      for (DWORD c = 0; c < chans; ++c) {
        const float v = matrix[r * chans + c];
        if (v == 0.0f) continue;
        cols[e] = c;
        coefs[e] = v;
        ++e;
      }
    }
    rowStart[iOutChans] = e;
  }
  int64_t played = 0;
  bool ended = false;
  uint64_t flushed = 0;
  int64_t syncArmed = 0;
  uint64_t volSerial = 0;
  float vol = 1;
  bool sliding = false;
  bool slideSyncsOwed = false;  // a slide ended while another thread held the channel's lock
  bool missed = false;          // this stretch: another thread held the channel's lock
  float slideFrom = 0, slideTo = 0;
  int64_t slideLen = 0, slidePos = 0;
  int64_t envPos = 0;

  ~TSource() { delete env.load(std::memory_order_relaxed); }
};

using TList = std::vector<std::shared_ptr<TSource>>;

void SweepLater(void*, DWORD mixer);

class TMixer final : public TMixerChannel {
 public:
  TMixer(DWORD freq, DWORD chans, DWORD flags) {
    SetFormat(freq, chans, flags, BASS_CTYPE_UNKNOWN);
    fDeliverSyncs = true;
    fScratch.assign(size_t(kSubFrames) * kMaxChans, 0.0f);
    fIn.assign(size_t(kResampleChunkFrames) * kMaxChans, 0.0f);
    fGain.assign(size_t(kSubFrames), 0.0f);
    fCurrent = std::make_shared<const TList>();
    fList.store(fCurrent.get());
  }

  // ---- Control calls (mixer_core.h) ----

  bool AddSource(const std::shared_ptr<TChannel>& ch, DWORD flags, int64_t start, int64_t length) override {
    if (OnMixingThread()) {  // it allocates: add it ahead of time, paused or with a start delay
      SetError(beNotAvailable);
      return false;
    }
    const BASS_CHANNELINFO& info = ch->Info();
    if (ch.get() == this || MixerHandle() == ch->Handle()) {
      SetError(beIllegalParam);
      return false;
    }
    if (info.chans == 0 || info.chans > kMaxChans || info.freq == 0) {
      SetError(beFormat);
      return false;
    }
    if (!ch->TryClaimMixer(Handle())) {
      SetError(beAlready);
      return false;
    }
    auto s = std::make_shared<TSource>();
    s->ch = ch;
    s->handle = ch->Handle();
    s->flags.store(flags & kSourceFlags);
    s->chans = info.chans;
    s->rate = info.freq;
    s->matrix.assign(size_t(Info().chans) * s->chans, 0.0f);
    BuildChannelMatrix(int(s->chans), int(Info().chans), 0, s->matrix);
    s->matrixNext = s->matrix;
    s->identity = s->chans == Info().chans;
    s->rowStart.assign(size_t(Info().chans) + 1, 0);
    s->cols.assign(s->matrix.size(), 0);
    s->coefs.assign(s->matrix.size(), 0.0f);
    s->IndexMatrix(Info().chans);
    s->limit = length > 0 ? length : -1;
    // A slide cut short by an earlier removal starts again; a finished one is not repeated.
    s->volSerial = ch->VolumeSerial();
    s->vol = ch->Volume();
    if (ch->IsSliding()) s->volSerial = ~uint64_t(0);
    // Made and primed here, so that neither the join nor a seek makes the mixing thread allocate.
    if (s->rate != Info().freq) s->rs = std::make_unique<TResampler>(s->rate, Info().freq, s->chans, kResampleChunkFrames);
    s->syncArmed = ch->Position();
    if (flags & BASS_MIXER_BUFFER) ch->ArmMeter();
    std::lock_guard guard(fControl);
    s->start = fMixPosShared.load(std::memory_order_acquire) + start;
    auto list = std::make_shared<TList>(*fCurrent);
    list->push_back(std::move(s));
    PublishLocked(std::move(list));
    SetError(beOK);
    return true;
  }

  bool RemoveSource(DWORD handle) override {
    if (OnMixingThread()) {
      TReading reading(*this);
      TSource* s = Find(*reading.list, handle);
      if (!s) return false;
      Drop(*s);
      SetError(beOK);
      return true;
    }
    std::vector<DWORD> freeHandles;
    {
      std::lock_guard guard(fControl);
      TSource* s = Find(*fCurrent, handle);
      if (!s) return false;
      Drop(*s);
      freeHandles = SweepLocked();
    }
    FreeHandles(freeHandles);
    SetError(beOK);
    return true;
  }

  void Abort() override {
    std::vector<DWORD> freeHandles;
    {
      std::lock_guard guard(fControl);
      for (const auto& s : *fCurrent) Drop(*s);
      freeHandles = SweepLocked();
    }
    FreeHandles(freeHandles);
  }

  DWORD SourceFlags(DWORD handle, DWORD flags, DWORD mask) override {
    return WithSource(
        handle,
        [&](TSource& s) {
          mask &= kSourceFlags;
          DWORD old = s.flags.load(std::memory_order_relaxed);
          while (!s.flags.compare_exchange_weak(old, (old & ~mask) | (flags & mask), std::memory_order_acq_rel)) {
          }
          const DWORD now = (old & ~mask) | (flags & mask);
          if ((now & BASS_MIXER_BUFFER) && !(old & BASS_MIXER_BUFFER)) s.ch->ArmMeter();
          SetError(beOK);
          return now;
        },
        DWORD(0xFFFFFFFF));
  }

  bool SetMatrix(DWORD handle, const std::vector<float>& matrix) override {
    return WithSource(
        handle,
        [&](TSource& s) {
          if (!(s.flags.load(std::memory_order_acquire) & BASS_MIXER_MATRIX)) {
            SetError(beNotAvailable);
            return false;
          }
          if (matrix.size() != s.matrixNext.size() ||
              !std::all_of(matrix.begin(), matrix.end(), [](float v) { return std::isfinite(v); })) {
            SetError(beIllegalParam);
            return false;
          }
          {
            std::lock_guard guard(s.matrixLock);
            std::copy(matrix.begin(), matrix.end(), s.matrixNext.begin());
            s.matrixWaiting = true;
          }
          SetError(beOK);
          return true;
        },
        false);
  }

  int64_t SourcePosition(DWORD handle) override {
    return WithSource(
        handle,
        [&](TSource& s) {
          const int64_t pending = s.pending.load(std::memory_order_acquire);
          const int64_t pos = std::max<int64_t>(0, s.ch->Position() - pending);
          SetError(beOK);
          return pos;
        },
        int64_t(-1));
  }

  bool SetSourcePosition(DWORD handle, int64_t frame) override {
    // Outside fControl: a seek may read a file. Under the channel's lock the seek marks the point
    // from which the mixer drops what it holds of the source.
    return WithSource(
        handle,
        [&](TSource& s) {
          if (!s.ch->SetPosition(frame, &s.flushAt)) return false;
          SetError(beOK);
          return true;
        },
        false);
  }

  bool SetEnvelope(DWORD handle, const BASS_MIXER_NODE* nodes, DWORD count) override {
    if (OnMixingThread()) {  // it allocates: set envelopes from a control thread
      SetError(beNotAvailable);
      return false;
    }
    if (count > 0 && nodes == nullptr) {
      SetError(beIllegalParam);
      return false;
    }
    // Made and sorted before any lock; the mixing thread picks it up with one atomic load.
    std::unique_ptr<TEnvelope> env;
    if (count > 0) {
      env = std::make_unique<TEnvelope>();
      env->nodes.assign(nodes, nodes + count);
      for (BASS_MIXER_NODE& n : env->nodes) {
        if (!std::isfinite(n.value) || n.value < 0) {
          SetError(beIllegalParam);
          return false;
        }
        n.pos /= FrameBytes();  // frames from here on
      }
      std::stable_sort(env->nodes.begin(), env->nodes.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
    }
    return WithSource(
        handle,
        [&](TSource& s) {
          std::unique_ptr<const TEnvelope> old(s.env.exchange(env.release(), std::memory_order_seq_cst));
          if (old) {
            std::lock_guard guard(fControl);
            RetireLocked(std::shared_ptr<const TEnvelope>(std::move(old)));
          }
          SetError(beOK);
          return true;
        },
        false);
  }

  bool SetEnvelopePos(DWORD handle, int64_t frame) override {
    return WithSource(
        handle,
        [&](TSource& s) {
          s.envPosRequest.store(frame, std::memory_order_release);
          SetError(beOK);
          return true;
        },
        false);
  }

  DWORD SourceLevel(DWORD handle) override {
    return WithSource(
        handle,
        [&](TSource& s) {
          if (!(s.flags.load(std::memory_order_acquire) & BASS_MIXER_BUFFER)) {
            SetError(beNotAvailable);
            return DWORD(0xFFFFFFFF);
          }
          const DWORD level = s.ch->Level();
          SetError(level == 0xFFFFFFFF ? beNotPlaying : beOK);
          return level;
        },
        DWORD(0xFFFFFFFF));
  }

  HSYNC SetSourceSync(DWORD handle, DWORD type, int64_t frame, SYNCPROC proc, void* user) override {
    const DWORD kind = type & ~(BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME);
    if (kind != BASS_SYNC_POS && kind != BASS_SYNC_END) {
      SetError(beIllegalType);
      return 0;
    }
    if (proc == nullptr || frame < 0) {
      SetError(beIllegalParam);
      return 0;
    }
    return WithSource(
        handle,
        [&](TSource& s) {
          const HSYNC id = s.syncs.Add(kind, type & (BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME), frame, proc, user);
          if (id != 0) SetError(beOK);
          return id;
        },
        HSYNC(0));
  }

  bool RemoveSourceSync(DWORD handle, HSYNC sync) override {
    return WithSource(
        handle,
        [&](TSource& s) {
          if (!s.syncs.Remove(sync)) {
            SetError(beHandle);
            return false;
          }
          SetError(beOK);
          return true;
        },
        false);
  }

  bool HasSync(HSYNC sync) override {
    if (TChannel::HasSync(sync)) return true;
    TReading reading(*this);
    return std::any_of(reading.list->begin(), reading.list->end(),
                       [&](const auto& s) { return s->syncs.Has(sync); });
  }

  // Drops the sources that left and frees what no thread reads any more. The service thread's work
  // after a mixing thread asked for it; control calls do it on the way.
  void Sweep() {
    std::vector<DWORD> freeHandles;
    {
      std::lock_guard guard(fControl);
      freeHandles = SweepLocked();
    }
    FreeHandles(freeHandles);
  }

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    int64_t done;
    {
      TReading reading(*this);
      done = Mix(*reading.list, out, frames);
    }
    fMixPosShared.store(fMixPos, std::memory_order_release);
    if (fSweepWanted.exchange(false, std::memory_order_acq_rel) && !HandOff(&SweepLater, nullptr, Handle()))
      fSweepWanted.store(true, std::memory_order_release);  // the queue is full: at the next pull
    return done;
  }

  bool DoSeek(int64_t& frame) override {
    fMixPos = frame;
    fMixPosShared.store(frame, std::memory_order_release);
    return true;
  }

  int64_t DoPosition(int64_t) override { return fMixPos + fEventOffset; }

 private:
  // Holds the snapshot for a reader that takes no lock (the mixing thread, a mixer call made on a
  // mixing thread, the sync thread's check): what it reads is freed only once fReaders is back to 0.
  struct TReading {
    explicit TReading(TMixer& m) : mixer(m) {
      mixer.fReaders.fetch_add(1, std::memory_order_seq_cst);
      list = mixer.fList.load(std::memory_order_seq_cst);
    }
    ~TReading() { mixer.fReaders.fetch_sub(1, std::memory_order_release); }
    TMixer& mixer;
    const TList* list;
  };

  static TSource* Find(const TList& list, DWORD handle) {
    for (const auto& s : list)
      if (s->handle == handle && !s->gone.load(std::memory_order_acquire)) return s.get();
    SetError(beHandle);
    return nullptr;
  }

  // Runs f on the source: on a mixing thread within the snapshot in use, elsewhere on a reference
  // taken under fControl (so that f may wait for the source's channel without holding it).
  template <class F, class R>
  R WithSource(DWORD handle, F&& f, R failed) {
    if (OnMixingThread()) {
      TReading reading(*this);
      TSource* s = Find(*reading.list, handle);
      return s ? f(*s) : failed;
    }
    std::shared_ptr<TSource> s;
    {
      std::lock_guard guard(fControl);
      for (const auto& p : *fCurrent)
        if (p->handle == handle && !p->gone.load(std::memory_order_acquire)) s = p;
    }
    if (!s) {
      SetError(beHandle);
      return failed;
    }
    return f(*s);
  }

  // With fControl held.
  void PublishLocked(std::shared_ptr<const TList> list) {
    fList.store(list.get(), std::memory_order_seq_cst);
    std::swap(fCurrent, list);
    RetireLocked(std::move(list));
  }

  // With fControl held: frees what was replaced at once when nobody reads, else keeps it for a sweep.
  void RetireLocked(std::shared_ptr<const void> garbage) {
    if (fReaders.load(std::memory_order_seq_cst) == 0) {
      fDeadWood.clear();
      return;  // garbage goes here
    }
    fDeadWood.push_back(std::move(garbage));
    fSweepWanted.store(true, std::memory_order_release);
  }

  // With fControl held: takes the sources that left out of the list; returns the handles to free.
  std::vector<DWORD> SweepLocked() {
    std::vector<DWORD> freeHandles;
    if (std::any_of(fCurrent->begin(), fCurrent->end(), [](const auto& s) { return s->gone.load(); })) {
      auto list = std::make_shared<TList>();
      for (const auto& s : *fCurrent) {
        if (!s->gone.load(std::memory_order_acquire))
          list->push_back(s);
        else if (s->freeHandle.load(std::memory_order_acquire))
          freeHandles.push_back(s->handle);
      }
      PublishLocked(std::move(list));
    }
    if (!fDeadWood.empty()) {
      if (fReaders.load(std::memory_order_seq_cst) == 0)
        fDeadWood.clear();
      else
        fSweepWanted.store(true, std::memory_order_release);
    }
    return freeHandles;
  }

  // Not under fControl: freeing a channel takes it out of its mixer.
  static void FreeHandles(const std::vector<DWORD>& handles) {
    for (DWORD h : handles) FreeChannel(h);
  }

  // The source leaves: skipped from now on, out of the list at the next sweep. Any thread.
  void Drop(TSource& s) {
    s.gone.store(true, std::memory_order_release);
    s.ch->ReleaseMixer(Handle());
    RequestSweep();
  }

  void RequestSweep() {
    if (OnMixingThread()) {
      if (!HandOff(&SweepLater, nullptr, Handle())) fSweepWanted.store(true, std::memory_order_release);
    }
  }

  static bool Alive(const TSource& s) { return !s.ended && !s.gone.load(std::memory_order_relaxed); }
  bool Playing(const TSource& s) const {
    return Alive(s) && !(s.flags.load(std::memory_order_relaxed) & BASS_MIXER_PAUSE) && s.start <= fMixPos;
  }

  // ---- The mixing thread ----

  // Mixing path: allocates nothing; tries each source's lock for its pull and its syncs, and leaves
  // a source that another thread holds silent for the stretch (counted by the channel).
  int64_t Mix(const TList& list, float* out, int64_t frames) {
    const DWORD oc = Info().chans;
    std::fill(out, out + frames * oc, 0.0f);
    const bool endable = (Info().flags & BASS_MIXER_END) != 0;
    int64_t done = 0;
    while (done < frames) {
      if (endable && !AnyAlive(list)) break;
      // What other threads asked for starts here; then the syncs due at this frame run, before any
      // source is mixed, so that what they change holds for every source from this frame on.
      for (const auto& sp : list)
        if (Alive(*sp)) TakeCommands(*sp);
      for (const auto& sp : list)
        if (Playing(*sp)) Due(*sp);
      const int64_t n = NextStretch(list, std::min(frames - done, kSubFrames));
      int64_t reach = 0;  // frames of this stretch that some source filled (for ending mixers)
      for (const auto& sp : list) {
        TSource& s = *sp;
        if (!Alive(s)) continue;
        if (!Playing(s)) {
          reach = n;  // a paused or waiting source keeps the mixer going
          continue;
        }
        reach = std::max(reach, MixSource(s, out + done * oc, n));
      }
      if (endable && reach < n && !AnyAlive(list)) {
        done += reach;
        fMixPos += reach;
        break;
      }
      done += n;
      fMixPos += n;
    }
    return done;
  }

  static bool AnyAlive(const TList& list) {
    return std::any_of(list.begin(), list.end(), [](const auto& s) { return Alive(*s); });
  }

  // Mixing path: what control threads and syncs asked of the source. Real-time safe.
  void TakeCommands(TSource& s) {
    const uint64_t flush = s.flushAt.load(std::memory_order_acquire);
    if (flush > s.flushed) Flush(s, flush);
    const int64_t envPos = s.envPosRequest.exchange(-1, std::memory_order_acq_rel);
    if (envPos >= 0) s.envPos = envPos;
    if (s.matrixLock.try_lock()) {  // a control thread in the middle of a copy: next stretch
      if (s.matrixWaiting) {
        s.matrix.swap(s.matrixNext);
        std::copy(s.matrix.begin(), s.matrix.end(), s.matrixNext.begin());
        s.matrixWaiting = false;
        s.identity = false;
        s.IndexMatrix(Info().chans);
      }
      s.matrixLock.unlock();
    }
    TakeVolume(s);
  }

  // Mixing path: a seek through the mixer: the frames held for the source go, and it plays again.
  void Flush(TSource& s, uint64_t seek) {
    s.flushed = seek;
    if (s.rs) s.rs->Reset();
    s.pending.store(0, std::memory_order_release);
    s.ended = false;
    s.syncArmed = s.ch->Position();
  }

  // Mixing path: the end of the source's length and the syncs due at this frame.
  void Due(TSource& s) {
    if (s.limit >= 0 && s.played >= s.limit) {
      EndSource(s);
      return;
    }
    // A sync of the channel that moved it (a loop) takes the mixer side's syncs along. A resampled
    // source's pulls leave its syncs waiting (Pull): they run here once its output reaches them, and
    // what the converter held past a jump goes.
    if (!s.rs ? s.ch->FireDueSyncs() : s.ch->FireSyncsHeard(s.rs->Unreached())) {
      if (s.rs) {
        s.rs->DropUnreached();
        s.pending.store(s.rs->Pending(), std::memory_order_release);
      }
      s.syncArmed = s.ch->Position();
    }
    if (Playing(s)) FirePositionSyncs(s);
  }

  // The length of the next stretch: up to the first event of any source (a join, the end of its
  // length, the end of a slide a mix-time sync waits for, a position sync of the source or of its
  // mixer side).
  // Mixing path: takes each source's lock briefly.
  int64_t NextStretch(const TList& list, int64_t n) {
    for (const auto& sp : list) {
      TSource& s = *sp;
      if (!Alive(s) || (s.flags.load(std::memory_order_relaxed) & BASS_MIXER_PAUSE)) continue;
      if (s.start > fMixPos) {
        n = std::min(n, s.start - fMixPos);
        continue;
      }
      TakeCommands(s);  // those the syncs just gave start here too
      if (s.limit >= 0 && s.limit > s.played) n = std::min(n, s.limit - s.played);
      // A slide's gain ends inside a stretch as well (Gains); only a mix-time sync of its end needs
      // the stretch to end there. Splitting every source's pull at each slide's end would multiply
      // the stretches of a period while a control thread slides sources.
      if (s.sliding && s.slideLen > s.slidePos && s.ch->WantsExactSlideEnd())
        n = std::min(n, s.slideLen - s.slidePos);
      s.missed = false;
      if (s.rs) {
        n = std::min(n, ResampledSyncStretch(s, n));
        continue;
      }
      int64_t pos, next;
      if (!s.ch->SyncWindow(pos, next)) {  // another thread holds it: silent for this stretch
        s.missed = true;
        continue;
      }
      if (next > pos) n = std::min(n, next - pos);
      const int64_t own = s.syncs.NextPosition(pos);
      if (own > pos) n = std::min(n, own - pos);
    }
    return std::max<int64_t>(n, 1);
  }

  // Mixing path: a resampled source is pulled ahead of its output; the stretch ends where the
  // output reaches the frame of its next sync (the channel's, waiting since the pull, or the mixer
  // side's), so that the sync runs on the mixer's frame that sounds it. At most n.
  int64_t ResampledSyncStretch(TSource& s, int64_t n) {
    const TResampler& rs = *s.rs;
    int64_t ahead;
    if (s.ch->WaitingSyncAhead(ahead) && ahead != TChannel::kNoSync) {
      const int64_t k = rs.FramesUntilInput(ahead);
      if (k > 0) n = std::min(n, k);
    }
    if (!s.syncs.Empty()) {
      const int64_t pos = s.ch->Position();
      const int64_t own = s.syncs.NextPosition(std::max<int64_t>(s.syncArmed, pos - rs.Unreached()) - 1);
      if (own >= 0) {
        const int64_t k = rs.FramesUntilInput(own - pos);
        if (k > 0) n = std::min(n, k);
      }
    }
    return n;
  }

  // Mixing path: no allocation; the source's pull tries its lock (a miss leaves it silent for the
  // stretch). A source whose pull raises ends (logged by the service thread); the others play on.
  int64_t MixSource(TSource& s, float* out, int64_t n) {
    const float* data = nullptr;
    int64_t got = 0;
    try {
      if (!s.missed) got = Pull(s, n, data);
    } catch (const std::exception& e) {
      Fail(s, e.what());
      return 0;
    } catch (...) {
      Fail(s, "unknown exception");
      return 0;
    }
    TakeVolume(s);
    const DWORD oc = Info().chans;
    const DWORD ic = s.chans;
    const bool flat = Gains(s, got);
    const float g0 = fGain[0];
    const float* gain = fGain.data();
    if (s.identity && !(s.flags.load(std::memory_order_relaxed) & BASS_MIXER_MATRIX)) {
      if (flat) {
        AddScaled(out, data, g0, got * oc);
      } else if (oc == 2 && ic == 2) {
        AddScaledStereo(out, data, gain, got);
      } else {
        for (int64_t k = 0; k < got; ++k)
          for (DWORD c = 0; c < oc; ++c) out[k * oc + c] += gain[k] * data[k * ic + c];
      }
    } else {
      // Only the non-zero terms, in the column order of the full product: a zero term adds
      // nothing to the sum, so the result is the same.
      const uint32_t* rows = s.rowStart.data();
      const uint32_t* cols = s.cols.data();
      const float* coefs = s.coefs.data();
      for (int64_t k = 0; k < got; ++k) {
        const float g = flat ? g0 : gain[k];
        const float* in = data + k * ic;
        for (DWORD r = 0; r < oc; ++r) {
          float acc = 0;
          for (uint32_t e = rows[r]; e < rows[r + 1]; ++e) acc += coefs[e] * in[cols[e]];
          out[k * oc + r] += g * acc;
        }
      }
    }
    s.played += got;
    s.envPos += got;
    // Syncs that fire below see the mixer at the frame of their event.
    fEventOffset = got;
    if (s.sliding) {
      s.slidePos += got;
      if (s.slidePos >= s.slideLen)
        EndSlide(s);
      else
        s.ch->PublishVolume(SlideGain(s, s.slidePos));
    }
    // A live source that ran dry, or one another thread held, stays, silent for now.
    if (got < n && !s.missed && Alive(s) && s.ch->Ended()) EndSource(s);
    fEventOffset = 0;
    return got;
  }

  // Mixing path: fills fGain with got frames of the source's gain (volume or slide, times the
  // envelope), run by run: one search per envelope segment, each frame's gain from absolute
  // counters, so that the result does not depend on where the stretches begin and end. True when
  // the gain is the same for every frame (fGain[0] holds it).
  bool Gains(const TSource& s, int64_t got) {
    const TEnvelope* env = s.env.load(std::memory_order_acquire);
    float* g = fGain.data();
    if (!s.sliding) {
      g[0] = s.vol;
      if (!env) return true;
    } else {
      const double from = s.slideFrom, step = (double(s.slideTo) - s.slideFrom) / double(s.slideLen);
      for (int64_t k = 0; k < got; ++k) {
        const int64_t at = s.slidePos + k;
        g[k] = at >= s.slideLen ? s.slideTo : float(from + step * double(at));
      }
      if (!env) return false;
    }
    const std::vector<BASS_MIXER_NODE>& nodes = env->nodes;
    const bool flatBase = !s.sliding;
    bool flat = flatBase;
    for (int64_t k = 0; k < got;) {
      const auto p = QWORD(std::max<int64_t>(s.envPos + k, 0));
      auto it = std::upper_bound(nodes.begin(), nodes.end(), p, [](QWORD v, const BASS_MIXER_NODE& n) { return v < n.pos; });
      int64_t run = got - k;
      if (it == nodes.begin() || it == nodes.end()) {  // before the first node or after the last: one value
        const float v = it == nodes.begin() ? nodes.front().value : nodes.back().value;
        if (it == nodes.begin()) run = std::min<int64_t>(run, int64_t(nodes.front().pos - p));
        if (flatBase && k == 0 && run == got) {
          g[0] *= v;
          return true;
        }
        if (flat) {
          std::fill(g + 1, g + got, g[0]);
          flat = false;
        }
        for (int64_t i = 0; i < run; ++i) g[k + i] *= v;
      } else {
        const BASS_MIXER_NODE& a = *(it - 1);
        const BASS_MIXER_NODE& b = *it;
        run = std::min<int64_t>(run, int64_t(b.pos - p));
        if (flat) {
          std::fill(g + 1, g + got, g[0]);
          flat = false;
        }
        const double span = double(b.pos - a.pos), rise = double(b.value) - a.value;
        for (int64_t i = 0; i < run; ++i)
          g[k + i] *= float(a.value + rise * double(p + QWORD(i) - a.pos) / span);
      }
      k += std::max<int64_t>(run, 1);
    }
    return false;
  }

  // Mixing path: a source's pull (its lock); resampled sources pull fixed chunks, so the samples do
  // not depend on the stretches either.
  int64_t Pull(TSource& s, int64_t n, const float*& data) {
    data = fScratch.data();
    TChannel::TPullInfo info;
    info.mixer = Handle();
    if (!s.rs) {
      const int64_t got = s.ch->GetData(fScratch.data(), n, &info);
      if (info.refused) Leave(s);
      if (info.missed) s.missed = true;
      return std::max<int64_t>(got, 0);
    }
    TResampler& rs = *s.rs;
    int64_t got = 0;
    for (;;) {
      got += rs.Produce(fScratch.data() + got * s.chans, n - got);
      if (got == n || rs.Ended()) break;
      int64_t pulled;
      {
        TChannel::TDeferredSyncs waiting;  // they run when the output reaches them (Due)
        pulled = s.ch->GetData(fIn.data(), kResampleChunkFrames, &info);
      }
      if (info.refused) {
        Leave(s);
        break;
      }
      const uint64_t flush = s.flushAt.load(std::memory_order_acquire);
      if (flush > s.flushed && info.seeks >= flush) {  // the seek came between two pulls: start afresh
        Flush(s, flush);
        got = 0;
      }
      // A live source that ran dry, or one another thread held: more comes later.
      if (info.missed) {
        s.missed = true;
        break;
      }
      if (pulled == 0 && !s.ch->Ended()) break;
      if (pulled <= 0)
        rs.End();
      else
        rs.Push(fIn.data(), pulled);
    }
    s.pending.store(rs.Pending(), std::memory_order_release);
    return got;
  }

  // The channel left this mixer from another thread (its handle freed, say): drop it here too.
  void Leave(TSource& s) {
    s.gone.store(true, std::memory_order_release);
    fSweepWanted.store(true, std::memory_order_release);
  }

  // Mixing path: the source's pull raised.
  void Fail(TSource& s, const char* what) {
    LogFromMixing(lcError, "Audio mixer: source %u failed and was stopped: %s", s.handle, what);
    EndSource(s);
  }

  // The gain k frames into a slide; its target from its last frame on. Real-time safe (pure).
  static float SlideGain(const TSource& s, int64_t k) {
    if (k >= s.slideLen) return s.slideTo;
    const double step = (double(s.slideTo) - s.slideFrom) / double(s.slideLen);
    return float(s.slideFrom + step * double(k));
  }

  // Mixing path: a command that came through the channel's volume slot. Lock-free.
  void TakeVolume(TSource& s) {
    if (s.slideSyncsOwed) s.slideSyncsOwed = !s.ch->FireSlideSyncs();
    if (s.ch->VolumeSerial() == s.volSerial) return;
    const float now = s.sliding ? SlideGain(s, s.slidePos) : s.vol;
    TVolumeCommand cmd;
    if (!s.ch->TakeVolumeCommand(s.volSerial, cmd)) return;  // a setter is writing it: next stretch
    if (!cmd.slide) {
      s.vol = cmd.value;
      s.sliding = false;
      return;
    }
    s.vol = now;
    s.slideFrom = now;
    s.slideTo = cmd.value;
    s.slideLen = int64_t(std::llround(double(cmd.ms) * Info().freq / 1000.0));
    s.slidePos = 0;
    s.sliding = true;
    if (s.slideLen <= 0) EndSlide(s);
  }

  // Mixing path: tries the channel's lock for the slide syncs (a miss runs them at a later stretch),
  // no allocation.
  void EndSlide(TSource& s) {
    s.sliding = false;
    s.vol = s.slideTo;
    s.ch->PublishVolume(s.vol);
    s.slideSyncsOwed = !s.ch->FinishSlide(s.volSerial);
  }

  // The source position the mixed output has reached: what was pulled, less what the converter
  // holds at or after its next output frame's time. Mixing path: the source's lock, no allocation.
  static int64_t HeardPosition(TSource& s) {
    return std::max<int64_t>(0, s.ch->Position() - (s.rs ? s.rs->Unreached() : 0));
  }

  TSyncList::TTarget SourceTarget(const TSource& s) const { return {s.handle, Handle(), true}; }

  // Position syncs of the mixer side whose frame the output has reached. Mixing path.
  void FirePositionSyncs(TSource& s) {
    if (s.syncs.Empty()) return;
    const int64_t pos = HeardPosition(s);
    if (pos < s.syncArmed - 1) s.syncArmed = pos;  // the source was moved back
    if (pos < s.syncArmed) return;
    const int64_t from = s.syncArmed;
    s.syncArmed = pos + 1;
    s.syncs.Fire([&](const TSyncList::TEntry& e) { return e.type == BASS_SYNC_POS && e.frame >= from && e.frame <= pos; },
                 SourceTarget(s));
  }

  // Mixing path: the source stays in the list (or is swept out with AUTOFREE).
  void EndSource(TSource& s) {
    if (s.ended) return;
    s.ended = true;
    s.syncs.Fire([](const TSyncList::TEntry& e) { return e.type == BASS_SYNC_END; }, SourceTarget(s));
    if (s.flags.load(std::memory_order_acquire) & BASS_STREAM_AUTOFREE) {
      s.freeHandle.store(true, std::memory_order_release);
      s.gone.store(true, std::memory_order_release);
      fSweepWanted.store(true, std::memory_order_release);
    }
  }

  // Control side.
  std::mutex fControl;  // serialises control calls; never taken by a mixing thread
  std::shared_ptr<const TList> fCurrent;         // under fControl
  std::vector<std::shared_ptr<const void>> fDeadWood;  // under fControl: replaced, maybe still read
  std::atomic<const TList*> fList{nullptr};
  std::atomic<int> fReaders{0};
  std::atomic<bool> fSweepWanted{false};
  std::atomic<int64_t> fMixPosShared{0};

  // The mixing thread's.
  int64_t fMixPos = 0;       // the start of the stretch being mixed
  int64_t fEventOffset = 0;  // frames into it of the event whose syncs run
  std::vector<float> fScratch;
  std::vector<float> fIn;
  std::vector<float> fGain;
};

void SweepLater(void*, DWORD mixer) {
  if (auto m = std::dynamic_pointer_cast<TMixer>(FindChannel(mixer))) m->Sweep();
}

}  // namespace

std::shared_ptr<TMixerChannel> NewMixer(DWORD freq, DWORD chans, DWORD flags) {
  StartSyncThread();
  return std::make_shared<TMixer>(freq, chans, flags);
}

std::shared_ptr<TMixerChannel> MixerOf(const std::shared_ptr<TChannel>& ch) {
  DWORD m = ch->MixerHandle();
  auto mixer = m ? std::dynamic_pointer_cast<TMixerChannel>(FindChannel(m)) : nullptr;
  if (!mixer) SetError(beHandle);  // a channel outside any mixer is no mixer source
  return mixer;
}

void DetachFromMixer(TChannel& channel) {
  DWORD m = channel.MixerHandle();
  if (m == 0) return;
  if (auto mixer = std::dynamic_pointer_cast<TMixer>(FindChannel(m))) mixer->RemoveSource(channel.Handle());
  channel.ReleaseMixer(m);
}

}  // namespace tarvok::audio
