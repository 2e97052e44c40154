// The channel base (positions, end state, syncs), the handle table and the generic channel calls.
#include "audio/channel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "audio/effects.h"
#include "audio/lockfree_queue.h"

namespace tarvok::audio {

namespace {

thread_local int gError = 0;
thread_local int gMixingDepth = 0;

std::atomic<DWORD> gNextDsp{1};

std::atomic<HSYNC> gNextSync{1};

struct THandleTable {
  std::shared_mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<TChannel>> channels;
  DWORD next = 0x10000;
};

THandleTable& Table() {
  static THandleTable table;
  return table;
}

// One delivered sync that fell due on a mixing thread.
struct TDelivered {
  HSYNC sync;
  DWORD channel;
  SYNCPROC proc;
  void* user;
  bool checkAlive;  // skip it when the sync was removed meanwhile
};

// The sync thread: runs delivered syncs in the order they fell due.
class TSyncDelivery {
 public:
  // The handle table is made first so that it outlives the thread that looks channels up in it.
  TSyncDelivery() : fTable(Table()), fQueue(4096), fThread([this] { Run(); }) {}
  ~TSyncDelivery() {
    fStop.store(true);
    fWake.fetch_add(1);
    fWake.notify_one();
    fThread.join();
  }
  // Real-time safe: a lock-free push and a futex wake.
  void Post(const TDelivered& d) noexcept {
    if (!fQueue.TryPush(d)) {
      fDropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    fPosted.fetch_add(1, std::memory_order_release);
    fWake.fetch_add(1, std::memory_order_release);
    fWake.notify_one();
  }
  void WaitIdle() {
    const uint64_t target = fPosted.load(std::memory_order_acquire);
    while (fDone.load(std::memory_order_acquire) < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint64_t Dropped() const { return fDropped.load(); }
  // Held while a delivered sync runs, so that freeing a channel or removing a sync waits for it.
  std::recursive_mutex fRunning;

 private:
  void Run() {
    while (!fStop.load()) {
      const uint32_t seen = fWake.load(std::memory_order_acquire);
      TDelivered d;
      bool any = false;
      while (fQueue.TryPop(d)) {
        any = true;
        Deliver(d);
        fDone.fetch_add(1, std::memory_order_release);
      }
      if (!any) fWake.wait(seen);
    }
  }
  void Deliver(const TDelivered& d) {
    std::lock_guard guard(fRunning);
    auto ch = FindChannel(d.channel);
    if (!ch) return;
    if (d.checkAlive && !ch->HasSync(d.sync)) return;
    try {
      d.proc(d.sync, d.channel, 0, d.user);
    } catch (...) {
      // A callback that raises must not end the thread; the channel goes on.
    }
  }

  THandleTable& fTable;
  TBoundedQueue<TDelivered> fQueue;
  std::atomic<uint32_t> fWake{0};
  std::atomic<bool> fStop{false};
  std::atomic<uint64_t> fPosted{0};
  std::atomic<uint64_t> fDone{0};
  std::atomic<uint64_t> fDropped{0};
  std::thread fThread;
};

TSyncDelivery& Delivery() {
  static TSyncDelivery delivery;
  return delivery;
}

// A pull that keeps hitting syncs that move the position without delivering anything gives up.
constexpr int kMaxSyncRounds = 10000;

}  // namespace

void SetError(int code) noexcept { gError = code; }

TMixingScope::TMixingScope() noexcept { ++gMixingDepth; }
TMixingScope::~TMixingScope() { --gMixingDepth; }
bool OnMixingThread() noexcept { return gMixingDepth > 0; }

void StartSyncThread() { Delivery(); }

void PostDeliveredSync(HSYNC sync, DWORD channel, SYNCPROC proc, void* user, bool checkAlive) noexcept {
  Delivery().Post(TDelivered{sync, channel, proc, user, checkAlive});
}

void WaitForDeliveredSyncs() { Delivery().WaitIdle(); }
uint64_t DroppedDeliveredSyncs() { return Delivery().Dropped(); }

void WaitForRunningDelivery() {
  if (OnMixingThread()) return;  // the sync thread may be waiting for this very thread
  std::lock_guard guard(Delivery().fRunning);
}

DWORD RegisterChannel(std::shared_ptr<TChannel> channel) {
  THandleTable& t = Table();
  std::unique_lock guard(t.lock);
  DWORD h;
  do {
    h = t.next++;
  } while (h == 0 || t.channels.count(h) != 0);
  channel->fHandle = h;
  t.channels.emplace(h, std::move(channel));
  return h;
}

std::shared_ptr<TChannel> FindChannel(DWORD handle) {
  THandleTable& t = Table();
  {
    std::shared_lock guard(t.lock);
    auto it = t.channels.find(handle);
    if (it != t.channels.end()) return it->second;
  }
  SetError(beHandle);
  return nullptr;
}

bool FreeChannel(DWORD handle) {
  std::shared_ptr<TChannel> gone;
  {
    THandleTable& t = Table();
    std::unique_lock guard(t.lock);
    auto it = t.channels.find(handle);
    if (it == t.channels.end()) {
      SetError(beHandle);
      return false;
    }
    gone = std::move(it->second);
    t.channels.erase(it);
  }
  gone->Abort();
  DetachFromMixer(*gone);
  WaitForRunningDelivery();
  gone.reset();
  SetError(beOK);
  return true;
}

int64_t TChannel::GetData(float* out, int64_t frames) {
  std::lock_guard guard(fLock);
  int64_t done = 0;
  int rounds = 0;
  while (done < frames && !fEnded) {
    if (++rounds > kMaxSyncRounds) break;
    if (FirePositionSyncs()) continue;
    int64_t want = frames - done;
    for (const TSync& s : fSyncs) {
      if (!s.removed && s.type == BASS_SYNC_POS && s.frame > fPosition && s.frame - fPosition < want)
        want = s.frame - fPosition;
    }
    int64_t got = DoRead(out + done * fInfo.chans, want);
    if (got == kNoDataYet) break;
    if (got <= 0) {
      fEnded = true;
      FireSyncs(BASS_SYNC_END);  // a sync that sets the position clears the end
      continue;
    }
    PostProcess(out + done * fInfo.chans, got, fPosition);
    done += got;
    fPosition += got;
  }
  if (done == 0 && fEnded) {
    SetError(fEndError);
    return -1;
  }
  SetError(beOK);
  return done;
}

bool TChannel::FirePositionSyncs() {
  if (fPosition < fSyncArmed) return false;
  const int64_t at = fPosition;
  fSyncArmed = at + 1;
  ++fSyncDepth;
  for (size_t i = 0; i < fSyncs.size(); ++i) {
    if (fSyncs[i].removed || fSyncs[i].type != BASS_SYNC_POS || fSyncs[i].frame != at) continue;
    RunSync(i);
    if (fPosition != at) break;
  }
  --fSyncDepth;
  CompactSyncs();
  return fPosition != at;
}

void TChannel::FireSyncs(DWORD type) {
  ++fSyncDepth;
  for (size_t i = 0; i < fSyncs.size(); ++i) {
    if (!fSyncs[i].removed && fSyncs[i].type == type) RunSync(i);
  }
  --fSyncDepth;
  CompactSyncs();
}

void TChannel::RunSync(size_t index) {
  TSync s = fSyncs[index];  // the callback may add syncs and so move the vector
  if (s.flags & BASS_SYNC_ONETIME) fSyncs[index].removed = true;
  if (!(s.flags & BASS_SYNC_MIXTIME) && (fDeliverSyncs || OnMixingThread())) {
    PostDeliveredSync(s.id, fHandle, s.proc, s.user, !(s.flags & BASS_SYNC_ONETIME));
    return;
  }
  s.proc(s.id, fHandle, 0, s.user);
}

bool TChannel::HasSync(HSYNC sync) {
  std::lock_guard guard(fLock);
  for (const TSync& s : fSyncs)
    if (s.id == sync && !s.removed) return true;
  return false;
}

// Mixing path (when a mixer pulls the channel): no allocation, no lock beyond the one the pull holds.
void TChannel::PostProcess(float* data, int64_t frames, int64_t position) {
  for (const TDsp& d : fDsps) {
    if (d.fx)
      d.fx->Process(data, frames, fInfo.chans, fInfo.freq, position);
    else
      d.proc(d.id, fHandle, data, DWORD(frames * FrameBytes()), d.user);
  }
  const DWORD chans = fInfo.chans;
  const int64_t window = std::max<int64_t>(1, fInfo.freq / 50);
  for (int64_t f = 0; f < frames; ++f) {
    const float l = std::fabs(data[f * chans]);
    const float r = chans > 1 ? std::fabs(data[f * chans + 1]) : l;
    if (l > fLevelPeak[0]) fLevelPeak[0] = l;
    if (r > fLevelPeak[1]) fLevelPeak[1] = r;
    if (++fLevelFill == window) {
      auto word = [](float p) { return DWORD(std::lround(std::min(p, 1.0f) * 32767.0f)); };
      fLevelWord.store(word(fLevelPeak[0]) | (word(fLevelPeak[1]) << 16), std::memory_order_relaxed);
      fLevelFill = 0;
      fLevelPeak[0] = fLevelPeak[1] = 0;
    }
  }
}

DWORD TChannel::Level() const { return fLevelWord.load(std::memory_order_relaxed); }

DWORD TChannel::ReadLevel() {
  auto delivered = [this] {
    const DWORD level = Level();
    SetError(level == 0xFFFFFFFF ? beNotPlaying : beOK);
    return level;
  };
  if (fDeliverSyncs || MixerHandle() != 0) return delivered();  // no wait for a mixing thread's pull
  std::lock_guard guard(fLock);
  if (!(fInfo.flags & BASS_STREAM_DECODE)) return delivered();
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
  fVolumeCommand = TVolumeCommand{value, false, 0};
  fVolumeSerial.fetch_add(1, std::memory_order_release);
  fVolumeNow.store(value, std::memory_order_relaxed);
  fSlidingNow.store(false, std::memory_order_relaxed);
  SetError(beOK);
  return true;
}

bool TChannel::SlideVolume(float target, DWORD ms) {
  if (!std::isfinite(target) || target < 0) {
    SetError(beIllegalParam);
    return false;
  }
  std::lock_guard guard(fVolumeLock);
  fVolumeCommand = TVolumeCommand{target, true, ms};
  fVolumeSerial.fetch_add(1, std::memory_order_release);
  fSlidingNow.store(true, std::memory_order_relaxed);
  SetError(beOK);
  return true;
}

TVolumeCommand TChannel::TakeVolumeCommand(uint64_t& serial) {
  std::lock_guard guard(fVolumeLock);
  serial = fVolumeSerial.load(std::memory_order_relaxed);
  return fVolumeCommand;
}

void TChannel::FinishSlide(uint64_t serial) {
  {
    std::lock_guard guard(fVolumeLock);
    if (fVolumeSerial.load(std::memory_order_relaxed) == serial) fSlidingNow.store(false, std::memory_order_relaxed);
  }
  std::lock_guard guard(fLock);
  FireSyncs(BASS_SYNC_SLIDE);
}

HDSP TChannel::AddDsp(DSPPROC proc, void* user, int priority, std::shared_ptr<TEffect> fx) {
  std::lock_guard guard(fLock);
  DWORD id = gNextDsp.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = gNextDsp.fetch_add(1, std::memory_order_relaxed);
  auto at = std::find_if(fDsps.begin(), fDsps.end(), [&](const TDsp& d) { return d.priority < priority; });
  fDsps.insert(at, TDsp{id, priority, proc, user, std::move(fx)});
  SetError(beOK);
  return id;
}

bool TChannel::RemoveDsp(DWORD id) {
  std::lock_guard guard(fLock);
  auto it = std::find_if(fDsps.begin(), fDsps.end(), [&](const TDsp& d) { return d.id == id; });
  if (it == fDsps.end()) {
    SetError(beHandle);
    return false;
  }
  fDsps.erase(it);
  SetError(beOK);
  return true;
}

bool TChannel::SetEffectParameters(HFX fx, const void* params) {
  std::lock_guard guard(fLock);
  for (TDsp& d : fDsps) {
    if (d.id != fx || !d.fx) continue;
    if (params == nullptr) {
      SetError(beIllegalParam);
      return false;
    }
    if (!d.fx->SetParameters(params, fInfo.freq, fInfo.chans)) return false;
    SetError(beOK);
    return true;
  }
  SetError(beHandle);
  return false;
}

int64_t TChannel::NextPositionSync() {
  std::lock_guard guard(fLock);
  int64_t next = -1;
  for (const TSync& s : fSyncs) {
    if (s.removed || s.type != BASS_SYNC_POS || s.frame <= fPosition) continue;
    if (next < 0 || s.frame < next) next = s.frame;
  }
  return next;
}

void TChannel::CompactSyncs() {
  if (fSyncDepth > 0) return;
  std::erase_if(fSyncs, [](const TSync& s) { return s.removed; });
}

int64_t TChannel::Position() {
  std::lock_guard guard(fLock);
  SetError(beOK);
  return DoPosition(fPosition);
}

bool TChannel::SetPosition(int64_t frame) {
  std::lock_guard guard(fLock);
  if (frame < 0) {
    SetError(bePosition);
    return false;
  }
  if (frame == fPosition && !fEnded) {
    SetError(beOK);
    return true;
  }
  int64_t len = DoLength();
  if (len >= 0 && frame > len) {
    SetError(bePosition);
    return false;
  }
  if (!DoSeek(frame)) return false;  // may move frame to the true end
  fPosition = frame;
  fSyncArmed = frame;
  fEnded = false;
  SetError(beOK);
  return true;
}

int64_t TChannel::Length() {
  std::lock_guard guard(fLock);
  int64_t len = DoLength();
  SetError(len < 0 ? beNotAvailable : beOK);
  return len;
}

bool TChannel::Ended() {
  std::lock_guard guard(fLock);
  SetError(beOK);
  return fEnded;
}

DWORD TChannel::Flags(DWORD flags, DWORD mask) {
  std::lock_guard guard(fLock);
  // The sample format is the channel's own; it cannot be switched.
  const DWORD format = fInfo.flags & BASS_SAMPLE_FLOAT;
  fInfo.flags = (((fInfo.flags & ~mask) | (flags & mask)) & ~BASS_SAMPLE_FLOAT) | format;
  SetError(beOK);
  return fInfo.flags;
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
  std::lock_guard guard(fLock);
  HSYNC id = gNextSync.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = gNextSync.fetch_add(1, std::memory_order_relaxed);
  fSyncs.push_back(TSync{id, kind, type & (BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME), frame, proc, user, false});
  SetError(beOK);
  return id;
}

bool TChannel::RemoveSync(HSYNC sync) {
  {
    std::lock_guard guard(fLock);
    auto it = std::find_if(fSyncs.begin(), fSyncs.end(), [&](const TSync& s) { return s.id == sync && !s.removed; });
    if (it == fSyncs.end()) {
      SetError(beHandle);
      return false;
    }
    it->removed = true;
    CompactSyncs();
    if (fSyncDepth > 0) {  // called from a sync: the delivery cannot be waited for here
      SetError(beOK);
      return true;
    }
  }
  WaitForRunningDelivery();
  SetError(beOK);
  return true;
}

const char* TChannel::GetTags(DWORD kind) {
  std::lock_guard guard(fLock);
  const char* tags = DoGetTags(kind);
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
  auto ch = FindChannel(handle);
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
