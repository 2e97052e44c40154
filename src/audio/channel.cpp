// The channel base (positions, end state, syncs), the handle table and the generic channel calls.
#include "audio/channel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_map>

#include "audio/effects.h"
#include "audio/handoff.h"
#include "audio/lockfree_queue.h"
#include "audio/spin_lock.h"

namespace tarvok::audio {

namespace {

thread_local int gError = 0;
thread_local int gMixingDepth = 0;
thread_local bool gDeferSyncs = false;  // TChannel::TDeferredSyncs: this pull leaves its position syncs waiting

std::atomic<DWORD> gNextDsp{1};

// The handle table. A handle carries its slot (low 16 bits) and the slot's generation (high 16
// bits, never 0), so a lookup goes straight to its slot: the pulling threads look channels up
// without a lock that a control thread holds while it allocates or frees. Slots live in blocks that
// are made on demand and kept until exit; each slot has a spin lock held only while a reference is
// copied in or out (an atomic count, no allocation). Registering and freeing handles serialise on a
// lock of their own, which no pull takes.
constexpr DWORD kSlotBits = 16;
constexpr DWORD kBlockSlots = 256;
constexpr DWORD kBlocks = (DWORD(1) << kSlotBits) / kBlockSlots;

struct TSlot {
  TSpinLock lock;
  DWORD handle = 0;  // 0 while free
  std::shared_ptr<TChannel> channel;
};

struct TSlotBlock {
  TSlot slots[kBlockSlots];
};

struct THandleTable {
  std::atomic<TSlotBlock*> blocks[kBlocks] = {};
  std::mutex control;                   // registering and freeing handles
  std::deque<DWORD> freeSlots;          // oldest first, so that a slot's generations come round slowly
  std::vector<uint16_t> generation;     // per slot made so far
  DWORD made = 1;                       // slots made so far; slot 0 is never used

  ~THandleTable() {
    for (auto& b : blocks) delete b.load();
  }
  TSlot* Slot(DWORD handle) const {
    const DWORD slot = handle & ((DWORD(1) << kSlotBits) - 1);
    TSlotBlock* b = blocks[slot / kBlockSlots].load(std::memory_order_acquire);
    return b ? &b->slots[slot % kBlockSlots] : nullptr;
  }
};

// Never destroyed: a thread that still frees channels while the process exits (a message
// dispatcher tearing down a cartwall page) must not meet a table the exit handlers already took
// apart. The operating system takes the memory back.
THandleTable& Table() {
  static THandleTable* const table = new THandleTable;
  return *table;
}

// A pull that keeps hitting syncs that move the position without delivering anything gives up.
constexpr int kMaxSyncRounds = 10000;

// Tries a mixing thread makes for a channel's lock before it leaves the channel silent: enough to
// ride over a control call that holds it for a few instructions, a few microseconds at most.
constexpr int kMixingLockTries = 64;

std::atomic<uint64_t> gMissedPeriods{0};

}  // namespace

void SetError(int code) noexcept { gError = code; }

TMixingScope::TMixingScope() noexcept : fEntered(true) { ++gMixingDepth; }
TMixingScope::TMixingScope(bool enter) noexcept : fEntered(enter) {
  if (fEntered) ++gMixingDepth;
}
TMixingScope::~TMixingScope() {
  if (fEntered) --gMixingDepth;
}
bool OnMixingThread() noexcept { return gMixingDepth > 0; }

uint64_t MissedPeriods() noexcept { return gMissedPeriods.load(std::memory_order_relaxed); }
void CountMissedPeriod() noexcept { gMissedPeriods.fetch_add(1, std::memory_order_relaxed); }

namespace {

// Every reference the layer hands out shares this holder's count, so that the last one to go never
// frees the channel on a mixing thread: there the holder goes to the service thread instead.
struct THolder {
  std::shared_ptr<TChannel> channel;
};

void DeleteHolder(void* holder, DWORD) { delete static_cast<THolder*>(holder); }

void DropHolder(THolder* holder) {
  if (OnMixingThread() && HandOff(&DeleteHolder, holder, 0)) return;
  // A full queue on a mixing thread: freeing here breaks the real-time rule once, which beats a
  // leak that grows for as long as the station runs.
  delete holder;
}

// A handle freed on a mixing thread is freed by the service thread.
void FreeLater(void*, DWORD handle) { FreeChannel(handle); }

}  // namespace

DWORD RegisterChannel(std::shared_ptr<TChannel> channel) {
  StartSyncThread();  // the queues a mixing thread hands its work to
  TChannel* raw = channel.get();
  std::shared_ptr<THolder> holder(new THolder{std::move(channel)}, &DropHolder);
  std::shared_ptr<TChannel> guarded(std::move(holder), raw);
  THandleTable& t = Table();
  std::lock_guard control(t.control);
  DWORD slot;
  if (!t.freeSlots.empty() && (t.freeSlots.size() > 1024 || t.made == kBlocks * kBlockSlots)) {
    slot = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else if (t.made < kBlocks * kBlockSlots) {
    slot = t.made++;
    if (!t.blocks[slot / kBlockSlots].load(std::memory_order_relaxed))
      t.blocks[slot / kBlockSlots].store(new TSlotBlock, std::memory_order_release);
    t.generation.resize(slot + 1, 0);
  } else {
    throw std::bad_alloc();  // 65,535 channels at once
  }
  uint16_t& gen = t.generation[slot];
  if (++gen == 0) gen = 1;
  const DWORD h = (DWORD(gen) << kSlotBits) | slot;
  raw->fHandle = h;
  TSlot& s = *t.Slot(h);
  std::lock_guard guard(s.lock);
  s.handle = h;
  s.channel = std::move(guarded);  // into an empty reference: nothing is freed
  return h;
}

std::shared_ptr<TChannel> FindChannel(DWORD handle) {
  if (handle != 0) {
    if (TSlot* s = Table().Slot(handle)) {
      std::lock_guard guard(s->lock);
      if (s->handle == handle) return s->channel;
    }
  }
  SetError(beHandle);
  return nullptr;
}

std::shared_ptr<TChannel> FindChannelOnce(DWORD handle, bool& missed) noexcept {
  missed = false;
  if (handle != 0) {
    if (TSlot* s = Table().Slot(handle)) {
      if (!s->lock.try_lock_briefly()) {  // rides over a running holder, never a preempted one
        missed = true;
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true, std::memory_order_relaxed))
          LogFromMixing(lcWarning, "Audio: a pull found the entry of channel %u taken (%s); further misses are only counted",
                        handle, "another thread was looking it up");
        SetError(beOK);
        return nullptr;
      }
      std::lock_guard guard(s->lock, std::adopt_lock);
      if (s->handle == handle) return s->channel;  // a count, no allocation
    }
  }
  SetError(beHandle);
  return nullptr;
}

void HoldChannelEntry(DWORD handle, bool hold) {
  if (TSlot* s = handle != 0 ? Table().Slot(handle) : nullptr) {
    if (hold)
      s->lock.lock();
    else
      s->lock.unlock();
  }
}

bool FreeChannel(DWORD handle) {
  if (OnMixingThread()) {
    // Freeing closes files and frees memory: the service thread does it, a moment later. What the
    // channel reads (a memory image, cached file data) may go only after that.
    auto ch = FindChannel(handle);
    if (!ch) return false;
    ch->Close();
    if (!HandOff(&FreeLater, nullptr, handle)) {
      SetError(beMemory);
      return false;
    }
    SetError(beOK);
    return true;
  }
  ForgetPlayedChannel(handle);  // a freed channel stops playing, as it does in the library
  std::shared_ptr<TChannel> gone;
  {
    THandleTable& t = Table();
    std::lock_guard control(t.control);
    TSlot* s = handle != 0 ? t.Slot(handle) : nullptr;
    if (s) {
      std::lock_guard guard(s->lock);
      if (s->handle == handle) {
        gone = std::move(s->channel);
        s->handle = 0;
      }
    }
    if (!gone) {
      SetError(beHandle);
      return false;
    }
    t.freeSlots.push_back(handle & ((DWORD(1) << kSlotBits) - 1));
  }
  gone->Abort();
  DetachFromMixer(*gone);
  WaitForRunningDelivery();
  gone.reset();
  SetError(beOK);
  return true;
}

std::unique_lock<std::recursive_mutex> TChannel::LockForCall() {
  if (!OnMixingThread()) return std::unique_lock(fLock);
  for (int i = 0; i < kMixingLockTries; ++i) {
    if (fLock.try_lock()) return std::unique_lock(fLock, std::adopt_lock);
    CpuRelax();
  }
  NoteMiss();
  return std::unique_lock(fLock, std::defer_lock);
}

void TChannel::NoteMiss(bool log) noexcept {
  gMissedPeriods.fetch_add(1, std::memory_order_relaxed);
  fMisses.fetch_add(1, std::memory_order_relaxed);
  if (log && !fMissLogged.exchange(true, std::memory_order_relaxed))
    LogFromMixing(lcWarning, "Audio: channel %u was silent for a period (%s); further misses are only counted",
                  fHandle, "another thread held it while the output pulled it");
}

std::unique_lock<std::recursive_mutex> TChannel::LockKind(bool& seeking) {
  auto guard = LockForCall();
  seeking = false;
  if (!guard.owns_lock()) return guard;
  // A thread holding the lock already passed here at its first entry: nobody else can have started
  // a seek since, and a wait would only unlock one level of the lock.
  if (!OnMixingThread()) fSeekDone.wait(guard, [this] { return !fSeeking; });
  seeking = fSeeking;
  return guard;
}

int64_t TChannel::GetData(float* out, int64_t frames, TPullInfo* info) {
  bool seeking;
  auto guard = LockKind(seeking);
  if (!guard.owns_lock()) {  // silent for this period; the next one goes on from here
    if (info) info->missed = true;
    SetError(beOK);
    return 0;
  }
  TMixingScope mixing(fDeliverSyncs);  // a mixer's pull is a mixing thread from its first frame
  if (info) {
    info->seeks = fSeeks;
    info->refused = info->mixer != 0 && fMixer.load(std::memory_order_relaxed) != info->mixer;
    if (info->refused) {
      SetError(beOK);
      return 0;
    }
  }
  if (seeking) {  // nothing now, the position and syncs as they were: the seek decides what comes
    if (info) {  // counted, not logged: a seek on the way is what the caller asked for
      info->missed = true;
      NoteMiss(false);
    }
    SetError(beOK);
    return 0;
  }
  // Control threads asking whether the channel ended wait for this pull to end (see Ended()).
  struct TPullMark {
    TChannel& ch;
    explicit TPullMark(TChannel& c) : ch(c) {
      ch.fPuller.store(std::this_thread::get_id(), std::memory_order_relaxed);
      ch.fPullSeq.fetch_add(1, std::memory_order_acq_rel);
    }
    ~TPullMark() {
      ch.fEndedShared.store(ch.fEnded && !ch.fSeeking, std::memory_order_release);
      ch.fPuller.store(std::thread::id(), std::memory_order_relaxed);
      ch.fPullSeq.fetch_add(1, std::memory_order_release);
      ch.fPullSeq.notify_all();
    }
  } pullMark(*this);
  // A deferring puller's syncs wait for it; a source passed through defers with its stage.
  const bool defer = gDeferSyncs;
  struct TRestore {
    bool was;
    ~TRestore() { gDeferSyncs = was; }
  } restore{defer};
  gDeferSyncs = defer && PassThroughSource() != nullptr;
  int64_t done = 0;
  int rounds = 0;
  while (done < frames && !fEnded) {
    if (++rounds > kMaxSyncRounds) break;
    if (!defer && FirePositionSyncs()) continue;
    int64_t want = frames - done;
    const int64_t next = fSyncs.NextPosition(fPosition);
    if (next > fPosition && next - fPosition < want) want = next - fPosition;
    int64_t got;
    try {
      got = DoRead(out + done * fInfo.chans, want);
    } catch (const std::exception& e) {
      got = Failed(e.what());
    } catch (...) {
      got = Failed("unknown exception");
    }
    if (got == kNoDataYet) break;
    if (got <= 0) {
      fEnded = true;
      FireSyncs(BASS_SYNC_END);  // a sync that sets the position clears the end
      continue;
    }
    PostProcess(out + done * fInfo.chans, got, fPosition);
    done += got;
    fPosition += got;
    if (!defer) fSyncArmed = std::max(fSyncArmed, fPosition);  // none lies inside what was read
    fPositionShared.store(fPosition, std::memory_order_release);  // for syncs run inside the pull
  }
  fPositionShared.store(fPosition, std::memory_order_release);
  if (done == 0 && fEnded) {
    SetError(fEndError);
    return -1;
  }
  SetError(beOK);
  return done;
}

// The pull raised: the channel ends there, as by a read failure.
int64_t TChannel::Failed(const char* what) noexcept {
  LogFromMixing(lcError, "Audio: channel %u failed and ends (%s)", fHandle, what);
  fEndError = beUnknown;
  return 0;
}

bool TChannel::FirePositionSyncs() {
  if (fPosition < fSyncArmed) return false;
  const int64_t at = fPosition;
  // Those a deferring pull left waiting run too (the puller let the channel go, say).
  const int64_t from = fSyncArmed;
  fSyncArmed = at + 1;
  // Once a sync moved the position, the others of the old frame wait for it to come round again.
  fSyncs.Fire([&](const TSyncList::TEntry& e) {
    return fPosition == at && e.type == BASS_SYNC_POS && e.frame >= from && e.frame <= at;
  }, SyncTarget());
  return fPosition != at;
}

TChannel::TDeferredSyncs::TDeferredSyncs() noexcept : fWas(gDeferSyncs) { gDeferSyncs = true; }
TChannel::TDeferredSyncs::~TDeferredSyncs() { gDeferSyncs = fWas; }

bool TChannel::WaitingSyncAhead(int64_t& ahead) {
  auto guard = LockForCall();
  if (!guard.owns_lock()) return false;
  ahead = kNoSync;
  if (fSeeking) return true;  // where the seek lands decides
  const int64_t next = fSyncs.NextPosition(fSyncArmed - 1);
  if (next >= 0) ahead = next - fPosition;
  if (TChannel* inner = PassThroughSource()) {
    int64_t innerAhead;
    if (inner->WaitingSyncAhead(innerAhead)) ahead = std::min(ahead, innerAhead);
  }
  return true;
}

bool TChannel::FireSyncsHeard(int64_t back) {
  auto guard = LockForCall();
  if (!guard.owns_lock() || fSeeking) return false;
  const int64_t at = fPosition;
  const int64_t heard = at - back;
  if (heard >= fSyncArmed) {
    const int64_t from = fSyncArmed;
    fSyncArmed = heard + 1;
    fSyncs.Fire([&](const TSyncList::TEntry& e) {
      return fPosition == at && e.type == BASS_SYNC_POS && e.frame >= from && e.frame <= heard;
    }, SyncTarget());
    if (fPosition != at) return true;
  }
  if (TChannel* inner = PassThroughSource()) return inner->FireSyncsHeard(back);
  return false;
}

void TChannel::FireSyncs(DWORD type) {
  fSyncs.Fire([type](const TSyncList::TEntry& e) { return e.type == type; }, SyncTarget());
}

bool TChannel::HasSync(HSYNC sync) { return fSyncs.Has(sync); }

void TChannel::ReleaseMixer(DWORD mixer) {
  std::unique_lock<std::recursive_mutex> guard;
  if (!OnMixingThread()) guard = std::unique_lock(fLock);
  DWORD expected = mixer;
  fMixer.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

// Mixing path (when a mixer pulls the channel): no allocation, no lock beyond the one the pull holds.
void TChannel::PostProcess(float* data, int64_t frames, int64_t position) {
  if (fDsps)
    for (const TDsp& d : *fDsps) {
      if (d.fx)
        d.fx->Process(data, frames, fInfo.chans, fInfo.freq, position);
      else
        d.proc(d.id, fHandle, data, DWORD(frames * FrameBytes()), d.user);
    }
  if (fMeterLeft.load(std::memory_order_relaxed) > 0) Meter(data, frames);
}

// Real-time safe: window by window, the peaks of the first two channels.
void TChannel::Meter(const float* data, int64_t frames) {
  const int64_t left = fMeterLeft.fetch_sub(frames, std::memory_order_relaxed) - frames;
  const DWORD chans = fInfo.chans;
  const DWORD second = chans > 1 ? 1 : 0;
  const int64_t window = std::max<int64_t>(1, fInfo.freq / 50);
  for (int64_t f = 0; f < frames;) {
    const int64_t n = std::min(frames - f, window - fLevelFill);
    float l = fLevelPeak[0], r = fLevelPeak[1];
    for (const float* p = data + f * chans; p < data + (f + n) * chans; p += chans) {
      l = std::max(l, std::fabs(p[0]));
      r = std::max(r, std::fabs(p[second]));
    }
    fLevelPeak[0] = l;
    fLevelPeak[1] = r;
    f += n;
    fLevelFill += n;
    if (fLevelFill == window) {
      auto word = [](float p) { return DWORD(std::lround(std::min(p, 1.0f) * 32767.0f)); };
      fLevelWord.store(word(l) | (word(r) << 16), std::memory_order_relaxed);
      fLevelFill = 0;
      fLevelPeak[0] = fLevelPeak[1] = 0;
    }
  }
  if (left <= 0) {  // nobody read the level for a while: forget it, so no old peak is shown later
    fLevelFill = 0;
    fLevelPeak[0] = fLevelPeak[1] = 0;
    fLevelWord.store(0xFFFFFFFF, std::memory_order_relaxed);
  }
}

DWORD TChannel::Level() const {
  ArmMeter();
  return fLevelWord.load(std::memory_order_relaxed);
}

void TChannel::ArmMeter() const { fMeterLeft.store(2 * int64_t(fInfo.freq), std::memory_order_relaxed); }

DWORD TChannel::ReadLevel() {
  auto delivered = [this] {
    const DWORD level = Level();
    SetError(level == 0xFFFFFFFF ? beNotPlaying : beOK);
    return level;
  };
  if (fDeliverSyncs || MixerHandle() != 0) return delivered();  // no wait for a mixing thread's pull
  bool seeking;
  auto guard = LockKind(seeking);
  if (!guard.owns_lock() || seeking || !(fInfo.flags & BASS_STREAM_DECODE)) return delivered();
  // A measuring pass reads a decoding channel through its levels, stretch after stretch.
  const DWORD chans = fInfo.chans;
  std::vector<float> buf(size_t(std::max<DWORD>(1, fInfo.freq / 50)) * chans);
  const int64_t got = GetData(buf.data(), int64_t(buf.size() / chans));
  if (got < 0) return 0xFFFFFFFF;  // GetData set the end error
  float peak[2] = {0, 0};
  for (int64_t f = 0; f < got; ++f) {
    peak[0] = std::max(peak[0], std::fabs(buf[size_t(f * chans)]));
    peak[1] = std::max(peak[1], std::fabs(buf[size_t(f * chans + (chans > 1 ? 1 : 0))]));
  }
  auto word = [](float p) { return DWORD(std::lround(std::min(p, 1.0f) * 32767.0f)); };
  SetError(beOK);
  return word(peak[0]) | (word(peak[1]) << 16);
}

bool TChannel::SetVolume(float value) {
  if (!std::isfinite(value) || value < 0) {
    SetError(beIllegalParam);
    return false;
  }
  std::lock_guard guard(fVolumeLock);
  PostVolumeCommand(value, false, 0);
  fVolumeNow.store(value, std::memory_order_relaxed);
  fSlidingSerial.store(0, std::memory_order_relaxed);
  SetError(beOK);
  return true;
}

bool TChannel::SlideVolume(float target, DWORD ms) {
  if (!std::isfinite(target) || target < 0) {
    SetError(beIllegalParam);
    return false;
  }
  std::lock_guard guard(fVolumeLock);
  fSlidingSerial.store(PostVolumeCommand(target, true, ms), std::memory_order_relaxed);
  SetError(beOK);
  return true;
}

// With fVolumeLock held: writes the slot between an odd and an even count; returns the serial.
uint64_t TChannel::PostVolumeCommand(float value, bool slide, DWORD ms) {
  const uint64_t seq = fVolumeSeq.load(std::memory_order_relaxed);
  fVolumeSeq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  fCommandValue.store(value, std::memory_order_relaxed);
  fCommandSlide.store(slide, std::memory_order_relaxed);
  fCommandMs.store(ms, std::memory_order_relaxed);
  fVolumeSeq.store(seq + 2, std::memory_order_release);
  return (seq + 2) / 2;
}

bool TChannel::TakeVolumeCommand(uint64_t& serial, TVolumeCommand& command) const {
  const uint64_t before = fVolumeSeq.load(std::memory_order_acquire);
  if (before & 1) return false;
  TVolumeCommand taken;
  taken.value = fCommandValue.load(std::memory_order_relaxed);
  taken.slide = fCommandSlide.load(std::memory_order_relaxed);
  taken.ms = fCommandMs.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (fVolumeSeq.load(std::memory_order_relaxed) != before) return false;
  command = taken;
  serial = before / 2;
  return true;
}

bool TChannel::FinishSlide(uint64_t serial) {
  uint64_t expected = serial;
  fSlidingSerial.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
  return FireSlideSyncs();
}

bool TChannel::FireSlideSyncs() {
  auto guard = LockForCall();
  if (!guard.owns_lock()) return false;
  FireSyncs(BASS_SYNC_SLIDE);
  return true;
}

TChannel::~TChannel() = default;

std::unique_ptr<const TChannel::TDspChain> TChannel::SwapChain(std::unique_ptr<const TDspChain> chain) {
  std::lock_guard guard(fLock);
  fDsps.swap(chain);
  return chain;
}

HDSP TChannel::AddDsp(DSPPROC proc, void* user, int priority, std::shared_ptr<TEffect> fx) {
  if (OnMixingThread()) {
    SetError(beNotAvailable);
    return 0;
  }
  std::lock_guard edit(fDspEdit);
  DWORD id = gNextDsp.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = gNextDsp.fetch_add(1, std::memory_order_relaxed);
  auto chain = fDsps ? std::make_unique<TDspChain>(*fDsps) : std::make_unique<TDspChain>();
  auto at = std::find_if(chain->begin(), chain->end(), [&](const TDsp& d) { return d.priority < priority; });
  chain->insert(at, TDsp{id, priority, proc, user, std::move(fx)});
  SwapChain(std::move(chain));  // the old chain goes here, on this thread
  SetError(beOK);
  return id;
}

bool TChannel::RemoveDsp(DWORD id) {
  if (OnMixingThread()) {
    SetError(beNotAvailable);
    return false;
  }
  std::lock_guard edit(fDspEdit);
  if (!fDsps || std::none_of(fDsps->begin(), fDsps->end(), [&](const TDsp& d) { return d.id == id; })) {
    SetError(beHandle);
    return false;
  }
  auto chain = std::make_unique<TDspChain>();
  chain->reserve(fDsps->size() - 1);
  for (const TDsp& d : *fDsps)
    if (d.id != id) chain->push_back(d);
  auto old = SwapChain(chain->empty() ? nullptr : std::move(chain));
  old.reset();  // the removed effect with it, once no pull uses it
  SetError(beOK);
  return true;
}

std::vector<int> TChannel::DspPriorities() {
  // Edits hold fDspEdit, so the chain read here stays put; the pull's lock is not taken while this allocates.
  std::lock_guard edit(fDspEdit);
  if (!fDsps) return {};
  std::vector<int> priorities;
  priorities.reserve(fDsps->size());
  for (const TDsp& d : *fDsps) priorities.push_back(d.priority);
  return priorities;
}

bool TChannel::SetEffectParameters(HFX fx, const void* params) {
  if (OnMixingThread()) {
    SetError(beNotAvailable);
    return false;
  }
  std::shared_ptr<TEffect> effect;
  {
    std::lock_guard edit(fDspEdit);
    if (fDsps)
      for (const TDsp& d : *fDsps)
        if (d.id == fx && d.fx) effect = d.fx;
  }
  if (!effect) {
    SetError(beHandle);
    return false;
  }
  if (params == nullptr) {
    SetError(beIllegalParam);
    return false;
  }
  if (!effect->SetParameters(params, fInfo.freq, fInfo.chans)) return false;
  SetError(beOK);
  return true;
}

bool TChannel::SyncWindow(int64_t& position, int64_t& nextSync) {
  auto guard = LockForCall();
  if (!guard.owns_lock()) return false;
  position = fSeeking ? fPosition : (AnswersWithoutLock() ? DoPosition(PublishedPosition()) : DoPosition(fPosition));
  nextSync = fSyncs.NextPosition(fPosition);
  if (TChannel* inner = fSeeking ? nullptr : PassThroughSource()) {
    // As a distance from the reported position, which is what the mixer splits by.
    int64_t ahead = nextSync > fPosition ? nextSync - fPosition : -1;
    const int64_t innerAhead = inner->FramesToNextSync();
    if (innerAhead > 0 && (ahead < 0 || innerAhead < ahead)) ahead = innerAhead;
    nextSync = ahead > 0 ? position + ahead : -1;
  }
  return true;
}

int64_t TChannel::FramesToNextSync() {
  auto guard = LockForCall();
  if (!guard.owns_lock() || fSeeking) return -1;
  const int64_t next = fSyncs.NextPosition(fPosition);
  int64_t ahead = next > fPosition ? next - fPosition : -1;
  if (TChannel* inner = PassThroughSource()) {
    const int64_t innerAhead = inner->FramesToNextSync();
    if (innerAhead > 0 && (ahead < 0 || innerAhead < ahead)) ahead = innerAhead;
  }
  return ahead;
}

bool TChannel::FireDueSyncs() {
  auto guard = LockForCall();
  if (!guard.owns_lock() || fEnded || fSeeking) return false;  // a seek under way: the syncs of where it lands count
  const int64_t at = fPosition;
  for (int rounds = 0; FirePositionSyncs() && rounds < kMaxSyncRounds; ++rounds) {
  }
  bool moved = fPosition != at;
  // The source's syncs of this frame run before anything is mixed from it, as this channel's do.
  if (TChannel* inner = PassThroughSource()) moved |= inner->FireDueSyncs();
  return moved;
}

int64_t TChannel::Position() {
  if (AnswersWithoutLock()) {
    SetError(beOK);
    return DoPosition(PublishedPosition());
  }
  bool seeking;
  auto guard = LockKind(seeking);
  SetError(beOK);
  if (!guard.owns_lock()) return PublishedPosition();
  return seeking ? fPosition : DoPosition(fPosition);
}

bool TChannel::SetPosition(int64_t frame, std::atomic<uint64_t>* markSeek) {
  if (frame < 0) {
    SetError(bePosition);
    return false;
  }
  bool seeking;
  auto guard = LockKind(seeking);
  if (!guard.owns_lock() || seeking) {  // a mixing thread: it does not wait for the other seek
    SetError(beNotAvailable);
    return false;
  }
  if (frame == fPosition && !fEnded) {
    if (markSeek) markSeek->store(++fSeeks, std::memory_order_release);
    SetError(beOK);
    return true;
  }
  // The reading goes on without the lock (a thread that held it already keeps it); whatever way
  // it ends, the mark goes and the waiting calls wake.
  fSeeking = true;
  fEndedShared.store(false, std::memory_order_release);  // a seek under way revives it, unless it fails
  int64_t len = fKnownLength.load(std::memory_order_relaxed);
  guard.unlock();
  bool moved = false;
  auto publish = [&] {
    guard.lock();
    fKnownLength.store(len, std::memory_order_relaxed);
    if (moved) {
      fPosition = frame;
      fPositionShared.store(frame, std::memory_order_release);
      fSyncArmed = frame;
      fEnded = false;
      ++fSeeks;
      if (markSeek) markSeek->store(fSeeks, std::memory_order_release);
    }
    fSeeking = false;
    fEndedShared.store(fEnded, std::memory_order_release);
    guard.unlock();
    fSeekDone.notify_all();
  };
  try {
    len = DoLength();
    if (len >= 0 && frame > len)
      SetError(bePosition);
    else
      moved = DoSeek(frame);  // may move frame to the true end; sets the error when it fails
  } catch (...) {
    moved = false;
    publish();
    throw;
  }
  publish();
  if (moved) SetError(beOK);
  return moved;
}

int64_t TChannel::Length() {
  int64_t len;
  if (AnswersWithoutLock()) {
    len = DoLength();
    fKnownLength.store(len, std::memory_order_relaxed);
  } else {
    bool seeking;
    auto guard = LockKind(seeking);
    if (!guard.owns_lock() || seeking) {
      len = fKnownLength.load(std::memory_order_relaxed);
    } else {
      len = DoLength();
      fKnownLength.store(len, std::memory_order_relaxed);
    }
  }
  SetError(len < 0 ? beNotAvailable : beOK);
  return len;
}

bool TChannel::Ended() {
  SetError(beOK);
  if (OnMixingThread() || fPuller.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    auto guard = LockForCall();  // inside a pull (its syncs), or a mixing thread that must not wait
    if (!guard.owns_lock()) return false;
    return fEnded && !fSeeking;  // a seek under way revives it, unless it fails
  }
  for (;;) {
    const uint32_t seq = fPullSeq.load(std::memory_order_acquire);
    if (seq % 2 != 0) {
      fPullSeq.wait(seq, std::memory_order_acquire);
      continue;
    }
    const bool ended = fEndedShared.load(std::memory_order_acquire);
    if (fPullSeq.load(std::memory_order_acquire) == seq) return ended;
  }
}

DWORD TChannel::Flags(DWORD flags, DWORD mask) {
  if (mask == 0) {
    SetError(beOK);
    return fFlagsShared.load(std::memory_order_relaxed);
  }
  auto guard = LockForCall();
  if (!guard.owns_lock()) {
    SetError(beNotAvailable);
    return 0xFFFFFFFF;
  }
  // The sample format is the channel's own; it cannot be switched.
  const DWORD format = fInfo.flags & BASS_SAMPLE_FLOAT;
  const DWORD updated = (((fInfo.flags & ~mask) | (flags & mask)) & ~BASS_SAMPLE_FLOAT) | format;
  // A query (the output's render asks for the speaker bits on every pass) stores nothing: Info() is
  // read without the lock, so a store of the same value would still race with those readers.
  if (updated != fInfo.flags) {
    fInfo.flags = updated;
    fFlagsShared.store(updated, std::memory_order_relaxed);
  }
  SetError(beOK);
  return updated;
}

HSYNC TChannel::SetSync(DWORD type, int64_t frame, SYNCPROC proc, void* user) {
  const DWORD kind = type & ~(BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME);
  if (kind != BASS_SYNC_POS && kind != BASS_SYNC_END && kind != BASS_SYNC_META && kind != BASS_SYNC_SLIDE &&
      kind != BASS_SYNC_DOWNLOAD) {
    SetError(beIllegalType);
    return 0;
  }
  if (proc == nullptr || frame < 0) {
    SetError(beIllegalParam);
    return 0;
  }
  if (!(type & BASS_SYNC_MIXTIME)) StartSyncThread();
  if (kind == BASS_SYNC_SLIDE && (type & BASS_SYNC_MIXTIME)) fExactSlideEnd.store(true, std::memory_order_relaxed);
  const HSYNC id = fSyncs.Add(kind, type & (BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME), frame, proc, user);
  if (id != 0) SetError(beOK);
  return id;
}

bool TChannel::RemoveSync(HSYNC sync) {
  if (OnMixingThread()) {  // no wait for a delivery there either (see WaitForRunningDelivery)
    if (!fSyncs.Remove(sync)) {
      SetError(beHandle);
      return false;
    }
    SetError(beOK);
    return true;
  }
  {
    std::lock_guard guard(fLock);
    if (!fSyncs.Remove(sync)) {
      SetError(beHandle);
      return false;
    }
    // Passes run under the channel's lock, so one under way is this thread's: called from a sync,
    // the delivery cannot be waited for here.
    if (fSyncs.Firing()) {
      SetError(beOK);
      return true;
    }
  }
  WaitForRunningDelivery();
  SetError(beOK);
  return true;
}

bool TChannel::DoCopyTags(DWORD kind, std::string& out) {
  const char* tags = DoGetTags(kind);
  if (!tags) return false;
  const char* end = tags;
  if (kind == BASS_TAG_META) {
    end += std::strlen(tags);
  } else {
    while (*end) end += std::strlen(end) + 1;
  }
  out.assign(tags, end);
  return true;
}

bool TChannel::CopyTags(DWORD kind, std::string& out) {
  bool copied = false;
  if (AnswersWithoutLock()) {
    copied = DoCopyTags(kind, out);
  } else {
    bool seeking;
    auto guard = LockKind(seeking);
    if (guard.owns_lock() && !seeking) copied = DoCopyTags(kind, out);
  }
  SetError(copied ? beOK : beNotAvailable);
  return copied;
}

const char* TChannel::GetTags(DWORD kind) {
  const char* tags = nullptr;
  if (AnswersWithoutLock()) {
    tags = DoGetTags(kind);
  } else {
    bool seeking;
    auto guard = LockKind(seeking);
    if (guard.owns_lock() && !seeking) tags = DoGetTags(kind);
  }
  SetError(tags ? beOK : beNotAvailable);
  return tags;
}

}  // namespace tarvok::audio

namespace tarvok {

using audio::DataFrameBytes;
using audio::FindChannel;
using audio::SetError;

int BASS_ErrorGetCode() { return audio::gError; }

bool BASS_StreamFree(HSTREAM handle) { return audio::FreeChannel(handle); }

bool BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  if (info == nullptr) {
    SetError(beIllegalParam);
    return false;
  }
  *info = ch->Info();
  SetError(beOK);
  return true;
}

namespace {

// A 16-bit channel is pulled as float in pieces through a buffer on the stack and narrowed with the
// scale that push streams widen with, so 16-bit samples pass through unchanged. Allocates nothing.
DWORD GetData16(audio::TChannel& ch, int16_t* out, DWORD length) {
  constexpr int64_t kPieceSamples = 2048;
  float piece[kPieceSamples];
  const int64_t chans = ch.Info().chans;
  const int64_t frames = length / DataFrameBytes(ch);
  int64_t done = 0;
  while (done < frames) {
    const int64_t want = std::min(frames - done, kPieceSamples / chans);
    const int64_t got = ch.GetData(piece, want);
    if (got < 0) {
      if (done == 0) return 0xFFFFFFFF;
      break;
    }
    for (int64_t i = 0; i < got * chans; ++i)
      out[done * chans + i] = int16_t(std::clamp(std::lrint(piece[i] * 32768.0f), -32768L, 32767L));
    done += got;
    if (got < want) break;
  }
  if (done > 0) SetError(beOK);
  return DWORD(done * DataFrameBytes(ch));
}

}  // namespace

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  std::shared_ptr<audio::TChannel> ch;
  if (audio::OnMixingThread()) {
    bool missed;
    ch = audio::FindChannelOnce(handle, missed);
    if (missed) {  // nothing this period; the next one asks again
      audio::CountMissedPeriod();
      return 0;
    }
  } else {
    ch = FindChannel(handle);
  }
  if (!ch) return 0xFFFFFFFF;
  if (buffer == nullptr && length > 0) {
    SetError(beIllegalParam);
    return 0xFFFFFFFF;
  }
  if (!(ch->Info().flags & BASS_SAMPLE_FLOAT)) return GetData16(*ch, static_cast<int16_t*>(buffer), length);
  int64_t got = ch->GetData(static_cast<float*>(buffer), length / ch->FrameBytes());
  if (got < 0) return 0xFFFFFFFF;
  return static_cast<DWORD>(got * ch->FrameBytes());
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return ~QWORD(0);
  if (mode != BASS_POS_BYTE) {
    SetError(beNotAvailable);
    return ~QWORD(0);
  }
  int64_t len = ch->Length();
  return len < 0 ? ~QWORD(0) : QWORD(len) * DataFrameBytes(*ch);
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return ~QWORD(0);
  if (mode != BASS_POS_BYTE) {
    SetError(beNotAvailable);
    return ~QWORD(0);
  }
  return QWORD(ch->Position()) * DataFrameBytes(*ch);
}

bool BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  if (mode != BASS_POS_BYTE || pos > QWORD(INT64_MAX)) {
    SetError(mode != BASS_POS_BYTE ? beNotAvailable : bePosition);
    return false;
  }
  return ch->SetPosition(int64_t(pos / DataFrameBytes(*ch)));
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  auto ch = FindChannel(handle);
  if (!ch) return -1;
  SetError(beOK);
  return double(pos) / DataFrameBytes(*ch) / ch->Info().freq;
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
  auto ch = FindChannel(handle);
  if (!ch) return ~QWORD(0);
  SetError(beOK);
  if (!(pos > 0)) return 0;
  // The small allowance keeps times like 0.1 s, which are not exact in binary, on their frame.
  double frames = std::floor(pos * ch->Info().freq + 1e-6);
  return QWORD(frames) * DataFrameBytes(*ch);
}

DWORD BASS_ChannelIsActive(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return BASS_ACTIVE_STOPPED;
  return ch->Ended() ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_PLAYING;
}

DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
  auto ch = FindChannel(handle);
  if (!ch) return 0xFFFFFFFF;
  if (mask & BASS_SPEAKER_MASK) mask |= BASS_SPEAKER_MASK;
  return ch->Flags(flags, mask);
}

const char* BASS_ChannelGetTags(DWORD handle, DWORD tags) {
  auto ch = FindChannel(handle);
  if (!ch) return nullptr;
  return ch->GetTags(tags);
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC proc, void* user) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  int64_t frame = 0;
  if ((type & ~(BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME)) == BASS_SYNC_POS)
    frame = param > QWORD(INT64_MAX) ? -1 : int64_t(param / DataFrameBytes(*ch));
  return ch->SetSync(type, frame, proc, user);
}

bool BASS_ChannelRemoveSync(DWORD handle, HSYNC sync) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  return ch->RemoveSync(sync);
}

namespace {

std::mutex gFxLock;
std::unordered_map<HFX, DWORD> gFxChannels;  // effect handle -> channel handle

}  // namespace

bool BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  if (attrib != BASS_ATTRIB_VOL) return ch->SetExtraAttribute(attrib, value);
  return ch->SetVolume(value);
}

bool BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  if (value == nullptr) {
    SetError(beIllegalParam);
    return false;
  }
  if (attrib != BASS_ATTRIB_VOL) return ch->GetExtraAttribute(attrib, *value);
  *value = ch->Volume();
  SetError(beOK);
  return true;
}

bool BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  if (attrib != BASS_ATTRIB_VOL) {
    SetError(beIllegalType);
    return false;
  }
  return ch->SlideVolume(value, time);
}

bool BASS_ChannelIsSliding(DWORD handle, DWORD attrib) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  SetError(beOK);
  return attrib == BASS_ATTRIB_VOL && ch->IsSliding();
}

DWORD BASS_ChannelGetLevel(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return 0xFFFFFFFF;
  return ch->ReadLevel();
}

HDSP BASS_ChannelSetDSP(DWORD handle, DSPPROC proc, void* user, int priority) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (proc == nullptr) {
    SetError(beIllegalParam);
    return 0;
  }
  return ch->AddDsp(proc, user, priority, nullptr);
}

bool BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  return ch->RemoveDsp(dsp);
}

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  auto fx = audio::CreateEffect(type);
  if (!fx) return 0;
  HFX id = ch->AddDsp(nullptr, nullptr, priority, std::move(fx));
  std::lock_guard guard(gFxLock);
  gFxChannels[id] = handle;
  return id;
}

bool BASS_ChannelRemoveFX(DWORD handle, HFX fx) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  {
    std::lock_guard guard(gFxLock);
    auto it = gFxChannels.find(fx);
    if (it == gFxChannels.end() || it->second != handle) {
      SetError(beHandle);
      return false;
    }
    gFxChannels.erase(it);
  }
  return ch->RemoveDsp(fx);
}

bool BASS_FXSetParameters(HFX handle, const void* params) {
  DWORD channel = 0;
  {
    std::lock_guard guard(gFxLock);
    auto it = gFxChannels.find(handle);
    if (it != gFxChannels.end()) channel = it->second;
  }
  auto ch = FindChannel(channel);
  if (!ch) {
    if (channel != 0) {
      std::lock_guard guard(gFxLock);
      gFxChannels.erase(handle);  // the channel was freed with its effects
    }
    SetError(beHandle);
    return false;
  }
  return ch->SetEffectParameters(handle, params);
}

}  // namespace tarvok
