// The channel base (positions, end state, syncs), the handle table and the generic channel calls.
#include "platform/audio/channel.h"

#include <cmath>
#include <shared_mutex>
#include <unordered_map>

namespace tarvok::audio {

namespace {

// Runs the channels behind the BASS_ functions. A call with a handle gets a counted reference from
// the handle table under the table's lock, lets go of that lock and then works on the channel
// under its own. Positions and lengths are bytes outside and frames inside, converted at this
// border. A pull alternates between position syncs and DoRead, and a sync may move the position
// through the same public calls because the channel's lock is recursive. Failures are told by the
// return value and a thread-local error code.
thread_local int gError = 0;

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

// A pull that keeps hitting syncs that move the position without delivering anything gives up.
constexpr int kMaxSyncRounds = 10000;

}  // namespace

void SetError(int code) noexcept { gError = code; }

DWORD RegisterChannel(std::shared_ptr<TChannel> channel) {
  THandleTable& t = Table();
  std::unique_lock guard(t.lock);
  DWORD h;
  do {
    // After a wrap the counter may meet 0 or a handle still in use; both are passed over.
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
    // The reference leaves the table but is let go of after the lock, so Abort and the destructor
    // may take their time without holding up other handles. A thread inside GetData has its own
    // reference and keeps the channel alive.
    gone = std::move(it->second);
    t.channels.erase(it);
  }
  gone->Abort();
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
      // Cuts the read at the next position sync: asked for 1000 frames at 0 with a sync at 300,
      // the loop reads 300, runs the sync, then reads 700. With just 300 asked for, the sync waits
      // for the next pull.
      if (!s.removed && s.type == BASS_SYNC_POS && s.frame > fPosition && s.frame - fPosition < want)
        want = s.frame - fPosition;
    }
    int64_t got = DoRead(out + done * fInfo.chans, want);
    if (got <= 0) {
      // Set before the end syncs run, since SetPosition in one of them clears it and the loop then
      // reads on from the new place.
      fEnded = true;
      FireSyncs(BASS_SYNC_END);  // a sync that sets the position clears the end
      continue;
    }
    done += got;
    fPosition += got;
  }
  // Frames delivered before the end are returned first; the -1 comes with the next pull.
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
  // Moves past this frame before the callbacks run, so the same syncs do not fire again if nothing
  // moves; SetPosition sets it back for another pass, as in a loop.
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
  // Marked before the call, so a callback that pulls or seeks cannot set it off twice.
  if (s.flags & BASS_SYNC_ONETIME) fSyncs[index].removed = true;
  s.proc(s.id, fHandle, 0, s.user);
}

void TChannel::CompactSyncs() {
  // Erasing would shift the indexes of a firing loop further up the stack, so it waits until the
  // outermost one is done.
  if (fSyncDepth > 0) return;
  std::erase_if(fSyncs, [](const TSync& s) { return s.removed; });
}

int64_t TChannel::Position() {
  std::lock_guard guard(fLock);
  SetError(beOK);
  return fPosition;
}

bool TChannel::SetPosition(int64_t frame) {
  std::lock_guard guard(fLock);
  if (frame < 0) {
    SetError(bePosition);
    return false;
  }
  // Nothing to seek, and fSyncArmed stays, so syncs at this frame that have run do not run again.
  // An ended channel goes on to the seek, which revives it.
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
  // Bits outside mask are kept, so a mask of 0 just reads the flags; the float bit is put back
  // because samples are delivered as floats.
  fInfo.flags = (fInfo.flags & ~mask) | (flags & mask) | BASS_SAMPLE_FLOAT;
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
  std::lock_guard guard(fLock);
  HSYNC id = gNextSync.fetch_add(1, std::memory_order_relaxed);
  // 0 means failure to the caller, so it is skipped when the counter wraps.
  if (id == 0) id = gNextSync.fetch_add(1, std::memory_order_relaxed);
  fSyncs.push_back(TSync{id, kind, type & (BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME), frame, proc, user, false});
  SetError(beOK);
  return id;
}

bool TChannel::RemoveSync(HSYNC sync) {
  std::lock_guard guard(fLock);
  for (TSync& s : fSyncs) {
    if (s.id == sync && !s.removed) {
      s.removed = true;
      CompactSyncs();
      SetError(beOK);
      return true;
    }
  }
  SetError(beHandle);
  return false;
}

const char* TChannel::GetTags(DWORD kind) {
  std::lock_guard guard(fLock);
  const char* tags = DoGetTags(kind);
  SetError(tags ? beOK : beNotAvailable);
  return tags;
}

}  // namespace tarvok::audio

namespace tarvok {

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

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  auto ch = FindChannel(handle);
  if (!ch) return 0xFFFFFFFF;
  if (buffer == nullptr && length > 0) {
    SetError(beIllegalParam);
    return 0xFFFFFFFF;
  }
  // Rounds down to whole frames: in stereo (8 bytes a frame) a length of 20 asks for 2 frames and
  // returns at most 16 bytes.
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
  return len < 0 ? ~QWORD(0) : QWORD(len) * ch->FrameBytes();
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return ~QWORD(0);
  if (mode != BASS_POS_BYTE) {
    SetError(beNotAvailable);
    return ~QWORD(0);
  }
  return QWORD(ch->Position()) * ch->FrameBytes();
}

bool BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  if (mode != BASS_POS_BYTE || pos > QWORD(INT64_MAX)) {
    SetError(mode != BASS_POS_BYTE ? beNotAvailable : bePosition);
    return false;
  }
  return ch->SetPosition(int64_t(pos / ch->FrameBytes()));
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  auto ch = FindChannel(handle);
  if (!ch) return -1;
  SetError(beOK);
  return double(pos) / ch->FrameBytes() / ch->Info().freq;
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
  auto ch = FindChannel(handle);
  if (!ch) return ~QWORD(0);
  SetError(beOK);
  // Written this way so that NaN gives 0 too, as negative times do.
  if (!(pos > 0)) return 0;
  // The small allowance keeps times like 0.1 s, which are not exact in binary, on their frame.
  double frames = std::floor(pos * ch->Info().freq + 1e-6);
  // 0.1 s at 44100 Hz in stereo is 4410 frames, so 35280 bytes.
  return QWORD(frames) * ch->FrameBytes();
}

DWORD BASS_ChannelIsActive(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return BASS_ACTIVE_STOPPED;
  // Tells the end state alone: a channel nobody pulls counts as playing until it has ended.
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
  // A position too large for int64_t becomes -1, which SetSync refuses; for other kinds param is
  // not used.
  if ((type & ~(BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME)) == BASS_SYNC_POS)
    frame = param > QWORD(INT64_MAX) ? -1 : int64_t(param / ch->FrameBytes());
  return ch->SetSync(type, frame, proc, user);
}

bool BASS_ChannelRemoveSync(DWORD handle, HSYNC sync) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  return ch->RemoveSync(sync);
}

}  // namespace tarvok
