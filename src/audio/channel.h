// The channel base class and the handle table that every channel kind of the audio layer shares.
//
// A channel kind (decoder, and later mixer, push or split stream) derives from TChannel, fills in
// its format, implements DoRead and DoSeek, and is registered with RegisterChannel. The base keeps
// the position, the end state and the syncs, and splits every pull at the frames where position
// syncs are set, so that a sync runs exactly between the frame before and the frame at its position.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/spin_lock.h"
#include "audio/sync_list.h"

namespace tarvok::audio {

class TEffect;

// Sets the calling thread's error code (read with BASS_ErrorGetCode).
void SetError(int code) noexcept;

// Marks the calling thread as mixing while it lives (nestable): delivered syncs that fall due go to
// the sync thread instead of running here, and nothing is freed here (see handoff.h). A mixer's
// whole pull is one; a device layer's real-time callback holds one too; test builds check that no
// thread inside one allocates or frees. Real-time safe.
class TMixingScope {
 public:
  TMixingScope() noexcept;
  explicit TMixingScope(bool enter) noexcept;
  ~TMixingScope();
  TMixingScope(const TMixingScope&) = delete;
  TMixingScope& operator=(const TMixingScope&) = delete;

 private:
  bool fEntered;
};
bool OnMixingThread() noexcept;

// Starts the sync thread (from a control thread, before a delivered sync can fall due).
void StartSyncThread();
// Queues a delivered sync. Real-time safe: a bounded lock-free queue; a full queue drops the call.
// owner is the channel whose list holds the sync (0: channel itself); with checkAlive the sync
// thread skips the call when the sync was removed meanwhile.
void PostDeliveredSync(HSYNC sync, DWORD channel, SYNCPROC proc, void* user, bool checkAlive,
                       DWORD owner = 0) noexcept;
// Returns once no delivered sync is running (does nothing on a mixing thread or the sync thread).
void WaitForRunningDelivery();
// Waits until every delivered sync queued so far has run (tests and orderly shutdown).
void WaitForDeliveredSyncs();
// Delivered syncs dropped because their queue was full.
uint64_t DroppedDeliveredSyncs();

// Periods a mixing thread left silent, wholly or for one channel, because another thread held
// what it needed (TChannel::Misses, and the outputs' list of what plays). Lock-free.
uint64_t MissedPeriods() noexcept;
void CountMissedPeriod() noexcept;

// The volume attribute as the mixer sees it: the last command set from any thread.
struct TVolumeCommand {
  float value = 1;  // the value, or the slide's target
  bool slide = false;
  DWORD ms = 0;
};

// Threads. Control threads may make every call below; where a call waits, it waits for a pull of the
// channel or for another control call, never the other way round. A thread inside a mixing scope
// (a mixer's pull, a device thread's period, a mix-time sync) never waits for the channel's lock: it
// tries it briefly, and when another thread holds it the call misses: a pull delivers nothing (the
// channel is silent for that period and goes on from where it was at the next), a query answers
// from what the last pull published, a change fails with beNotAvailable. Each miss is counted
// (Misses), and a channel's first one is written to the system log by the service thread.
class TChannel {
 public:
  TChannel() = default;
  virtual ~TChannel();
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;

  const BASS_CHANNELINFO& Info() const { return fInfo; }
  DWORD Handle() const { return fHandle; }
  DWORD FrameBytes() const { return fInfo.chans * 4; }

  // What a mixer learns from a pull of its source, read under the channel's lock.
  struct TPullInfo {
    DWORD mixer = 0;         // in: the pull is refused (0 frames, refused set) unless the channel
                             // still belongs to this mixer
    bool refused = false;    // out
    bool missed = false;     // out: another thread held the channel's lock (0 frames, not ended)
    uint64_t seeks = 0;      // out: the seeks made so far, as of the pull's start
  };

  // The operations below take the channel's lock (on a mixing thread: try it, see above) and set
  // the thread's error code.
  // Pulls up to frames frames into out; returns the count, or -1 once the channel has ended.
  // Contract: a decoder may read files, the network and allocate here; a real-time callback pulls
  // only channels whose DoRead neither blocks nor allocates (mixers over buffered sources). On a
  // mixing thread it may miss the period (0, info->missed).
  int64_t GetData(float* out, int64_t frames, TPullInfo* info = nullptr);
  // On a mixing thread that misses: the published position. Kinds that answer without the lock
  // (AnswersWithoutLock) never make a caller wait.
  int64_t Position();
  // The position as the last pull or seek left it, read without the lock (a device thread stamping
  // where a played channel stood when its period began). Real-time safe.
  int64_t PublishedPosition() const { return fPositionShared.load(std::memory_order_acquire); }
  // With markSeek, the count of seeks made (this one included) is stored there under the channel's
  // lock, so that a pull that follows the seek already sees it. The seek's own reading runs without
  // the lock: until the new position is published, a mixing thread's pull delivers nothing (the
  // source is silent for that block and goes on from the new position, its syncs at their frames)
  // and its other calls see the channel as it was; a control thread's calls wait. On a mixing
  // thread a seek fails with beNotAvailable while another thread's seek is under way (that one lands).
  bool SetPosition(int64_t frame, std::atomic<uint64_t>* markSeek = nullptr);
  // Length in frames, -1 when unknown. On a mixing thread that misses: the length known last.
  int64_t Length();
  // Never takes the lock on a control thread (one holding it when an output comes to pull would
  // silence that period): it waits for a pull under way to end and reads what the pull published.
  // On a mixing thread that misses: false (the channel plays on; the next period asks again).
  bool Ended();
  // A query (mask 0) reads the published flags without any lock: real-time safe. A change on a
  // mixing thread that misses fails with beNotAvailable (0xFFFFFFFF).
  DWORD Flags(DWORD flags, DWORD mask);
  // frame is used by BASS_SYNC_POS only.
  HSYNC SetSync(DWORD type, int64_t frame, SYNCPROC proc, void* user);
  // On a mixing thread the sync is taken out of its list without the channel's lock.
  bool RemoveSync(HSYNC sync);
  // Whether the sync is still set on this channel (a mixer: on one of its sources too).
  virtual bool HasSync(HSYNC sync);
  // Null with beNotAvailable on a mixing thread that misses.
  const char* GetTags(DWORD kind);
  // The whole text of the tags of a kind (lists and binary chunks included), copied under the
  // channel's lock as GetTags reads them; false when there are none. A control or worker call.
  bool CopyTags(DWORD kind, std::string& out);
  // Calls of this channel that a mixing thread missed (see above). Lock-free.
  uint64_t Misses() const { return fMisses.load(std::memory_order_relaxed); }
  // Asks blocking input to give up and waits until no worker of the kind touches the channel or
  // what it reads any more; called, without the lock, when the handle is freed on a thread that may
  // wait.
  virtual void Abort() {}
  // The same, without waiting, for a handle freed on a mixing thread: workers start nothing new on
  // the channel (one under way finishes; the service thread's Abort waits for it). Real-time safe.
  virtual void Close() noexcept {}

  // The mixer the channel is a source of (0 for none).
  DWORD MixerHandle() const { return fMixer.load(std::memory_order_acquire); }
  void SetMixerHandle(DWORD mixer) { fMixer.store(mixer, std::memory_order_release); }
  // Makes mixer the channel's mixer unless it has one already.
  bool TryClaimMixer(DWORD mixer) {
    DWORD none = 0;
    return fMixer.compare_exchange_strong(none, mixer, std::memory_order_acq_rel);
  }
  // Takes the channel out of mixer under the channel's lock: once it returns, that mixer's pulls
  // are refused (TPullInfo). Waits for a pull of the channel under way; on a mixing thread it takes
  // the channel out without the lock (a pull under way on another thread may still deliver).
  void ReleaseMixer(DWORD mixer);

  // Volume attribute. The setters serialise on a spin lock of their own, held for a few stores; the
  // command reaches the mixer through a sequence-counted slot of atomics (TakeVolumeCommand).
  bool SetVolume(float value);
  bool SlideVolume(float target, DWORD ms);
  float Volume() const { return fVolumeNow.load(std::memory_order_relaxed); }
  bool IsSliding() const { return fSlidingSerial.load(std::memory_order_relaxed) != 0; }
  // Whether a mix-time slide sync was ever set on the channel: a mixer then ends a stretch at the
  // frame where a slide ends, so that the sync sees that frame. Lock-free.
  bool WantsExactSlideEnd() const { return fExactSlideEnd.load(std::memory_order_relaxed); }
  // The mixer's side: the serial changes with each command. Real-time safe, lock-free.
  uint64_t VolumeSerial() const { return fVolumeSeq.load(std::memory_order_acquire) / 2; }
  // The last command and its serial; false (nothing taken, serial unchanged) while a setter is in
  // the middle of writing it: the mixer takes it at its next stretch. Real-time safe, lock-free.
  bool TakeVolumeCommand(uint64_t& serial, TVolumeCommand& command) const;
  void PublishVolume(float now) { fVolumeNow.store(now, std::memory_order_relaxed); }
  // Ends a slide whose command had this serial (lock-free), then runs the slide syncs. Mixing
  // path: false when the syncs missed the channel's lock; FireSlideSyncs runs them later.
  bool FinishSlide(uint64_t serial);
  bool FireSlideSyncs();

  // Attributes other than the volume (tempo, pitch); beIllegalType unless the kind has them. Called
  // without the channel's lock, from a control thread.
  virtual bool SetExtraAttribute(DWORD attrib, float value) {
    SetError(beIllegalType);
    return false;
  }
  virtual bool GetExtraAttribute(DWORD attrib, float& value) {
    SetError(beIllegalType);
    return false;
  }

  // The peak of the last complete 20 ms delivered, packed as BASS_ChannelGetLevel gives it. Lock-free.
  // The channel meters only while someone reads its level: a reading (or ArmMeter) keeps the meter
  // running for the next 2 s of the channel's frames; after that it stops and forgets its peak, so
  // the first reading after a pause gives 0xFFFFFFFF until a window is complete.
  DWORD Level() const;
  void ArmMeter() const;
  // BASS_ChannelGetLevel: a decoding channel that nothing else pulls (no mixer, not in one) decodes
  // its next 20 ms for the reading (0xFFFFFFFF with beEnded at its end); any other gives Level().
  // A control-thread call: it may pull and allocate.
  DWORD ReadLevel();

  // DSPs and effects. The chain the pull runs is an immutable snapshot: an edit builds a new one
  // beside it and swaps it in, holding the channel's lock only for the swap, and frees the old one
  // once no pull uses it. New parameters go to the effect through a one-slot exchange that its next
  // pull takes (effects.h). Control calls: on a mixing thread they fail with beNotAvailable, since
  // they allocate.
  HDSP AddDsp(DSPPROC proc, void* user, int priority, std::shared_ptr<TEffect> fx);
  bool RemoveDsp(DWORD id);
  bool SetEffectParameters(HFX fx, const void* params);
  // The priorities of the DSPs and effects in the order they run, for checks of their order.
  std::vector<int> DspPriorities();

  // The position (as Position gives it) and the first position sync after the current position
  // (-1 for none), so that a mixer can split its block there. Mixing path: false when it missed
  // the channel's lock (the mixer leaves the channel silent for that stretch).
  // A stage that passes its source through frame for frame (PassThroughSource) counts its source's
  // position syncs as its own: a sync set on the item's own time line behind a tempo stage then
  // falls on its frame of the mixer's output, not at the start of the stretch whose pull reached it.
  bool SyncWindow(int64_t& position, int64_t& nextSync);
  // Runs the position syncs due at the current position now rather than at the next pull, so that
  // what they change holds for every source a mixer mixes from this frame on (those of a source
  // passed through too); true when one moved the position. Mixing path: false when it missed the
  // lock (the pull runs them, or the next period).
  bool FireDueSyncs();
  // Frames from the current position to the first position sync after it (of a source passed
  // through too), -1 for none or when the lock was missed. Mixing path.
  int64_t FramesToNextSync();

  // A puller that holds what it pulls for a while (a mixer's rate converter) runs the position
  // syncs itself, when its output reaches their frames: while one lives on the thread, the pulls it
  // makes (and those of a source passed through) read past their syncs and leave them waiting.
  // Nestable; real-time safe.
  class TDeferredSyncs {
   public:
    TDeferredSyncs() noexcept;
    ~TDeferredSyncs();
    TDeferredSyncs(const TDeferredSyncs&) = delete;
    TDeferredSyncs& operator=(const TDeferredSyncs&) = delete;

   private:
    bool fWas;
  };
  static constexpr int64_t kNoSync = INT64_MAX;
  // The distance from the current position to the first position sync still waiting to run (of a
  // source passed through too): at or behind the position when a pull left it waiting, kNoSync for
  // none. Mixing path: false when it missed the lock.
  bool WaitingSyncAhead(int64_t& ahead);
  // Runs the waiting position syncs up to back frames before the current position (those of a
  // source passed through too); true when one moved a position (the frames read past it no longer
  // follow). Mixing path: false when it missed the lock (the next stretch runs them).
  bool FireSyncsHeard(int64_t back);

 protected:
  // Called with the lock held. Delivers up to frames frames; 0 means the channel has ended (set
  // fEndError to beUnknown first when it ended by a failure). One that raises ends the channel
  // there with beUnknown, as a failure would (logged once).
  virtual int64_t DoRead(float* out, int64_t frames) = 0;
  // Positions the next DoRead at frame exactly. A frame past the true end (which a length estimate
  // may hide) moves frame to the end. Sets the error code and returns false when it cannot seek.
  // Called without the lock (a seek may read a file), with a seek marked under way: meanwhile no
  // other call reaches the kind (see LockKind).
  virtual bool DoSeek(int64_t& frame) = 0;
  // Called with the lock held, or by a seek as DoSeek is.
  virtual int64_t DoLength() { return -1; }
  // The position to report while a pull is under way (a mixer is further than the pull's start).
  virtual int64_t DoPosition(int64_t position) { return position; }
  virtual const char* DoGetTags(DWORD kind) { return nullptr; }
  // The whole text behind DoGetTags: by default a list of strings up to its empty one (one string
  // for BASS_TAG_META); kinds that know their sizes say them.
  virtual bool DoCopyTags(DWORD kind, std::string& out);
  // True for kinds whose DoPosition, DoLength and DoGetTags need none of the channel's lock (they
  // read copies of their own or ask an inner channel): Position, Length and GetTags then call them
  // without it, so that a control thread waiting on the inner channel never holds this one's lock
  // against a pull. DoPosition then gets the published position.
  virtual bool AnswersWithoutLock() const { return false; }
  // With the lock: the channel this one pulls frame for frame just now (a stage that changes
  // nothing at the moment), whose syncs then fall on this one's frames; null for none.
  virtual TChannel* PassThroughSource() { return nullptr; }

  // Live kinds (push and split streams, tempo stages over them): DoRead returns kNoDataYet when it
  // has nothing now but has not ended; the pull then delivers what it has, without ending.
  static constexpr int64_t kNoDataYet = -2;


  // Takes fLock for a call that reaches the kind's own state (its Do* functions, what a kind keeps
  // under fLock). A control thread first waits until no seek is under way; a thread inside a mixing
  // scope never waits for a seek: it gets the lock with seeking set and must leave the kind alone.
  // On a mixing thread the lock is only tried (LockForCall): a guard that does not own it is a miss.
  std::unique_lock<std::recursive_mutex> LockKind(bool& seeking);
  // fLock for a call: a wait on a control thread, a short try on a mixing thread (a miss is
  // counted, and the guard returned owns nothing).
  std::unique_lock<std::recursive_mutex> LockForCall();
  // Counts a period that a mixing thread left silent because another thread held what the channel
  // needed (a kind's own lock too). Real-time safe; the channel's first miss is logged (with log)
  // by the service thread.
  void NoteMiss(bool log = true) noexcept;
  // With fVolumeLock held.
  uint64_t PostVolumeCommand(float value, bool slide, DWORD ms);

  // Runs the syncs of one type (end, metadata, download, slide) now; the lock must be held.
  void FireSyncs(DWORD type);

  // Every kind delivers float, except that a push stream made without BASS_SAMPLE_FLOAT and its
  // splits (sixteenBit) deliver 16-bit samples at BASS_ChannelGetData.
  void SetFormat(DWORD freq, DWORD chans, DWORD flags, DWORD ctype, bool sixteenBit = false) {
    fInfo.freq = freq;
    fInfo.chans = chans;
    fInfo.flags = sixteenBit ? (flags & ~BASS_SAMPLE_FLOAT) : (flags | BASS_SAMPLE_FLOAT);
    fInfo.ctype = ctype;
    fFlagsShared.store(fInfo.flags, std::memory_order_relaxed);
  }

  std::recursive_mutex fLock;
  // The error of a pull once the channel has ended; the kind resets it when a seek revives it.
  int fEndError = beEnded;
  // Mixers set it: syncs without the mix-time flag always go to the sync thread, and the whole pull
  // is a mixing scope.
  bool fDeliverSyncs = false;

 private:
  friend DWORD RegisterChannel(std::shared_ptr<TChannel> channel);

  // Runs the position syncs set for the current position; true when one moved the position.
  bool FirePositionSyncs();
  int64_t Failed(const char* what) noexcept;
  TSyncList::TTarget SyncTarget() const { return {fHandle, fHandle, fDeliverSyncs || OnMixingThread()}; }
  // Runs DSPs and effects over frames delivered at position, then meters them. Allocates nothing.
  void PostProcess(float* data, int64_t frames, int64_t position);
  void Meter(const float* data, int64_t frames);

  struct TDsp {
    DWORD id;
    int priority;
    DSPPROC proc;
    void* user;
    std::shared_ptr<TEffect> fx;
  };
  using TDspChain = std::vector<TDsp>;
  // Swaps chain in under the channel's lock; returns the old one, which no pull uses any more.
  std::unique_ptr<const TDspChain> SwapChain(std::unique_ptr<const TDspChain> chain);

  BASS_CHANNELINFO fInfo;
  DWORD fHandle = 0;
  int64_t fPosition = 0;
  std::atomic<int64_t> fPositionShared{0};
  // Position syncs below this frame have already run for the current pass.
  int64_t fSyncArmed = 0;
  bool fEnded = false;
  uint64_t fSeeks = 0;
  // A seek runs its DoLength and DoSeek without the lock, so that a mixing thread never waits on its
  // file reading: set (under fLock) while one is under way; fSeekDone wakes control threads waiting
  // for it. fKnownLength is what DoLength said last, for a mixing thread asking meanwhile.
  bool fSeeking = false;
  std::condition_variable_any fSeekDone;
  // What Ended() answers on a control thread (ended, no seek under way), written under fLock at the
  // end of each pull and seek. fPullSeq is odd while a pull runs (fPuller pulls), so that such a
  // query waits for the pull's end, as it would for the lock, without ever holding the lock.
  std::atomic<bool> fEndedShared{false};
  // 32 bits: the width the futex waits on directly, so a pull's notify takes no lock (a waiter
  // only adds a wake-up call); wrapping keeps the parity.
  std::atomic<uint32_t> fPullSeq{0};
  std::atomic<std::thread::id> fPuller{};
  std::atomic<int64_t> fKnownLength{-1};
  std::atomic<DWORD> fFlagsShared{0};  // fInfo.flags as a query reads it without the lock
  std::atomic<uint64_t> fMisses{0};
  std::atomic<bool> fMissLogged{false};
  TSyncList fSyncs;
  // The chain the pull runs (null: none); replaced under fLock, read under it by the pull. Edits
  // serialise on fDspEdit, which no pull takes.
  std::unique_ptr<const TDspChain> fDsps;
  std::mutex fDspEdit;

  std::atomic<DWORD> fMixer{0};

  // The volume command slot: setters (serialised by fVolumeLock, held for a few stores, so that a
  // mix-time sync may set a volume too; the mixer's reading never takes it) make fVolumeSeq odd,
  // write the fields and make it even again; a reader that sees it odd or changed takes nothing
  // this time.
  TSpinLock fVolumeLock;
  std::atomic<uint64_t> fVolumeSeq{0};
  std::atomic<float> fCommandValue{1};
  std::atomic<DWORD> fCommandMs{0};
  std::atomic<bool> fCommandSlide{false};
  std::atomic<float> fVolumeNow{1};
  std::atomic<uint64_t> fSlidingSerial{0};  // the serial of the slide under way, 0 for none
  std::atomic<bool> fExactSlideEnd{false};

  // Level meter of the delivered samples (20 ms windows), running while fMeterLeft (frames) lasts.
  mutable std::atomic<int64_t> fMeterLeft{0};
  int64_t fLevelFill = 0;
  float fLevelPeak[2] = {0, 0};
  std::atomic<DWORD> fLevelWord{0xFFFFFFFF};
};

// Takes the channel out of its mixer, if it is in one (when its handle is freed).
void DetachFromMixer(TChannel& channel);
// Stops the channel where it plays on an output and forgets its output (when its handle is freed).
void ForgetPlayedChannel(DWORD handle);

// Adds a channel to the table and returns its new handle.
DWORD RegisterChannel(std::shared_ptr<TChannel> channel);
// The channel of a handle, or null with beHandle. The reference keeps a freed channel alive until
// the caller is done with it. Takes the handle's entry lock for the copy of one reference; a mixing
// thread spins for it (pause only), so a pull that can do without the channel for a period asks
// FindChannelOnce instead.
std::shared_ptr<TChannel> FindChannel(DWORD handle);
// Real-time safe: the same with a brief try at the entry's lock (TSpinLock::try_lock_briefly, about
// a microsecond: enough for a holder that is running its copy, not for one the kernel preempted
// there). When it misses, null with missed set: the caller plays nothing for this period, counts
// the miss (MissedPeriods, or its channel's NoteMiss) and asks again at the next. The first miss in
// the process is logged.
std::shared_ptr<TChannel> FindChannelOnce(DWORD handle, bool& missed) noexcept;
// Tests only: holds (true) or lets go (false) the handle's entry lock as a lookup in the middle of
// its copy does, so that a test can show what a pull does meanwhile.
void HoldChannelEntry(DWORD handle, bool hold);
// Removes the handle (beHandle when unknown); the channel goes when its last user lets go.
bool FreeChannel(DWORD handle);

// Bytes of one frame as the library's calls count them (data, positions, lengths, amounts): 4 per
// sample, 2 for a 16-bit channel. Inside the layer every channel is pulled as float (FrameBytes).
inline DWORD DataFrameBytes(const TChannel& channel) {
  return channel.Info().chans * ((channel.Info().flags & BASS_SAMPLE_FLOAT) ? 4 : 2);
}

}  // namespace tarvok::audio
