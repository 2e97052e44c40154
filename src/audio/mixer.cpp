// The mixing core: the mixer channel, its sources and their mixer-side state, mixed at exact frames.
#include "audio/mixer.h"
#include "audio/mixer_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "audio/bass_tools.h"
#include "audio/channel.h"
#include "audio/lockfree_queue.h"
#include "platform/strformat.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tarvok::audio {

namespace {

constexpr int64_t kSubFrames = 1024;   // longest stretch mixed in one go (the scratch size)
constexpr int64_t kChunkFrames = 256;  // a resampled source is pulled in chunks of this many frames
constexpr DWORD kMaxChans = kMaxMixerChans;

// The flags a source keeps (the rest of what the caller passes is ignored).
constexpr DWORD kSourceFlags =
    BASS_MIXER_MATRIX | BASS_MIXER_PAUSE | BASS_MIXER_BUFFER | BASS_MIXER_DOWNMIX | BASS_STREAM_AUTOFREE;

struct TSourceSync {
  HSYNC id;
  DWORD type;  // BASS_SYNC_POS or BASS_SYNC_END
  DWORD flags;
  int64_t frame;  // source frame (position syncs)
  SYNCPROC proc;
  void* user;
  bool removed;
};

std::atomic<HSYNC> gNextMixSync{0x40000000};

// A source as its mixer holds it.
struct TSource {
  std::shared_ptr<TChannel> ch;
  DWORD handle = 0;
  DWORD flags = 0;
  DWORD chans = 0;
  DWORD rate = 0;
  std::vector<float> matrix;  // mixer channels x source channels
  bool identity = false;      // channel for channel, no matrix needed
  int64_t start = 0;          // mixer frame at which it joins
  int64_t limit = -1;         // mixer frames it may play, -1 for no limit
  int64_t played = 0;
  bool ended = false;
  bool dead = false;        // waits to be handed to the collector
  bool freeHandle = false;  // the collector frees the channel too (ended with BASS_STREAM_AUTOFREE)

  // Volume attribute.
  uint64_t volSerial = 0;
  float vol = 1;
  bool sliding = false;
  float slideFrom = 0, slideTo = 0;
  int64_t slideLen = 0, slidePos = 0;

  // Envelope (mixer frames on the envelope clock).
  std::vector<BASS_MIXER_NODE> env;
  int64_t envPos = 0;

  // Resampling to the mixer's rate.
  SwrContext* swr = nullptr;
  std::vector<float> in;
  std::vector<float> out;  // resampled frames still to mix
  int64_t outAt = 0, outAvail = 0, outCap = 0;
  bool srcDone = false, flushed = false;

  std::vector<TSourceSync> syncs;
  int64_t syncArmed = 0;

  ~TSource() { swr_free(&swr); }
};

// Sources that mixers dropped, waiting for a thread that may free them.
TBoundedQueue<TSource*>& Graveyard() {
  static TBoundedQueue<TSource*> queue(1024);
  return queue;
}

bool MakeResampler(TSource& s, DWORD mixRate) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, int(s.chans));
  int rc = swr_alloc_set_opts2(&s.swr, &layout, AV_SAMPLE_FMT_FLT, int(mixRate), &layout, AV_SAMPLE_FMT_FLT,
                               int(s.rate), 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (rc < 0 || swr_init(s.swr) < 0) {
    swr_free(&s.swr);
    return false;
  }
  s.in.assign(size_t(kChunkFrames) * s.chans, 0.0f);
  const int64_t perChunk = av_rescale_rnd(kChunkFrames, mixRate, s.rate, AV_ROUND_UP);
  s.outCap = kSubFrames + 2 * perChunk + 256;
  s.out.assign(size_t(s.outCap) * s.chans, 0.0f);
  return true;
}

void ResetResampler(TSource& s) {
  if (!s.swr) return;
  swr_close(s.swr);
  swr_init(s.swr);
  s.outAt = s.outAvail = 0;
  s.srcDone = s.flushed = false;
}

class TMixer final : public TMixerChannel {
 public:
  TMixer(DWORD freq, DWORD chans, DWORD flags) {
    SetFormat(freq, chans, flags, BASS_CTYPE_UNKNOWN);
    fDeliverSyncs = true;
    fScratch.assign(size_t(kSubFrames) * kMaxChans, 0.0f);
    fGain.assign(size_t(kSubFrames), 0.0f);
  }

  // The control calls (mixer_core.h).
  bool AddSource(const std::shared_ptr<TChannel>& ch, DWORD flags, int64_t start, int64_t length) override {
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
    auto s = std::make_unique<TSource>();
    s->ch = ch;
    s->handle = ch->Handle();
    s->flags = flags & kSourceFlags;
    s->chans = info.chans;
    s->rate = info.freq;
    s->matrix.assign(size_t(Info().chans) * s->chans, 0.0f);
    BuildChannelMatrix(int(s->chans), int(Info().chans), 0, s->matrix);
    s->identity = s->chans == Info().chans;
    s->limit = length > 0 ? length : -1;
    // A slide cut short by an earlier removal starts again; a finished one is not repeated.
    s->volSerial = ch->VolumeSerial();
    s->vol = ch->Volume();
    if (ch->IsSliding()) s->volSerial = ~uint64_t(0);
    if (s->rate != Info().freq && !MakeResampler(*s, Info().freq)) {
      ch->SetMixerHandle(0);
      SetError(beFormat);
      return false;
    }
    s->syncArmed = ch->Position();
    std::lock_guard guard(fLock);
    s->start = fMixPos + start;
    fSources.push_back(std::move(s));
    SetError(beOK);
    return true;
  }

  bool RemoveSource(DWORD handle) override {
    std::unique_ptr<TSource> gone;
    {
      std::lock_guard guard(fLock);
      auto it = Find(handle);
      if (it == fSources.end() || (*it)->dead) {
        SetError(beHandle);
        return false;
      }
      if (fMixing > 0) {  // from a sync of this mixer's own pull: the collector frees it later
        (*it)->dead = true;
        (*it)->ch->SetMixerHandle(0);
        SetError(beOK);
        return true;
      }
      gone = std::move(*it);
      fSources.erase(it);
      gone->ch->SetMixerHandle(0);
    }
    gone.reset();  // outside the lock: a resampler and maybe the last reference go here
    SetError(beOK);
    return true;
  }

  void Abort() override {
    std::vector<std::unique_ptr<TSource>> gone;
    {
      std::lock_guard guard(fLock);
      gone.swap(fSources);
    }
    for (auto& s : gone) s->ch->SetMixerHandle(0);
  }

  DWORD SourceFlags(DWORD handle, DWORD flags, DWORD mask) override {
    std::lock_guard guard(fLock);
    TSource* s = Get(handle);
    if (!s) return 0xFFFFFFFF;
    mask &= kSourceFlags;
    s->flags = (s->flags & ~mask) | (flags & mask);
    SetError(beOK);
    return s->flags;
  }

  bool SetMatrix(DWORD handle, const std::vector<float>& matrix) override {
    std::lock_guard guard(fLock);
    TSource* s = Get(handle);
    if (!s) return false;
    if (!(s->flags & BASS_MIXER_MATRIX)) {
      SetError(beNotAvailable);
      return false;
    }
    if (matrix.size() != s->matrix.size() ||
        !std::all_of(matrix.begin(), matrix.end(), [](float v) { return std::isfinite(v); })) {
      SetError(beIllegalParam);
      return false;
    }
    std::copy(matrix.begin(), matrix.end(), s->matrix.begin());
    s->identity = false;
    SetError(beOK);
    return true;
  }

  int64_t SourcePosition(DWORD handle) override {
    std::shared_ptr<TChannel> ch;
    int64_t buffered = 0;
    {
      std::lock_guard guard(fLock);
      TSource* s = Get(handle);
      if (!s) return -1;
      ch = s->ch;
      buffered = Buffered(*s);
    }
    SetError(beOK);
    return std::max<int64_t>(0, ch->Position() - buffered);
  }

  bool SetSourcePosition(DWORD handle, int64_t frame) override {
    std::shared_ptr<TChannel> ch;
    {
      std::lock_guard guard(fLock);
      TSource* s = Get(handle);
      if (!s) return false;
      ch = s->ch;
    }
    if (!ch->SetPosition(frame)) return false;  // outside the mixer's lock: a seek may read a file
    std::lock_guard guard(fLock);
    if (TSource* s = Get(handle); s && s->ch == ch) {
      ResetResampler(*s);
      s->ended = false;
      s->syncArmed = frame;
    }
    SetError(beOK);
    return true;
  }

  bool SetEnvelope(DWORD handle, const BASS_MIXER_NODE* nodes, DWORD count) override {
    std::lock_guard guard(fLock);
    TSource* s = Get(handle);
    if (!s) return false;
    if (count > 0 && nodes == nullptr) {
      SetError(beIllegalParam);
      return false;
    }
    std::vector<BASS_MIXER_NODE> env(nodes, nodes + count);
    for (BASS_MIXER_NODE& n : env) {
      if (!std::isfinite(n.value) || n.value < 0) {
        SetError(beIllegalParam);
        return false;
      }
      n.pos /= FrameBytes();  // frames from here on
    }
    std::stable_sort(env.begin(), env.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
    s->env.swap(env);  // the old nodes are freed after the lock is released
    SetError(beOK);
    return true;
  }

  bool SetEnvelopePos(DWORD handle, int64_t frame) override {
    std::lock_guard guard(fLock);
    TSource* s = Get(handle);
    if (!s) return false;
    s->envPos = frame;
    SetError(beOK);
    return true;
  }

  DWORD SourceLevel(DWORD handle) override {
    std::lock_guard guard(fLock);
    TSource* s = Get(handle);
    if (!s) return 0xFFFFFFFF;
    if (!(s->flags & BASS_MIXER_BUFFER)) {
      SetError(beNotAvailable);
      return 0xFFFFFFFF;
    }
    DWORD level = s->ch->Level();
    SetError(level == 0xFFFFFFFF ? beNotPlaying : beOK);
    return level;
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
    if (!(type & BASS_SYNC_MIXTIME)) StartSyncThread();
    std::lock_guard guard(fLock);
    TSource* s = Get(handle);
    if (!s) return 0;
    std::erase_if(s->syncs, [](const TSourceSync& x) { return x.removed; });
    HSYNC id = gNextMixSync.fetch_add(1, std::memory_order_relaxed);
    s->syncs.push_back(TSourceSync{id, kind, type & (BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME), frame, proc, user, false});
    SetError(beOK);
    return id;
  }

  bool RemoveSourceSync(DWORD handle, HSYNC sync) override {
    std::lock_guard guard(fLock);
    TSource* s = Get(handle);
    if (!s) return false;
    for (TSourceSync& x : s->syncs) {
      if (x.id == sync && !x.removed) {
        x.removed = true;
        SetError(beOK);
        return true;
      }
    }
    SetError(beHandle);
    return false;
  }

 protected:
  // Mixing path: allocates nothing; holds the mixer's lock (taken briefly by control calls) and takes
  // each source's lock for its pull.
  int64_t DoRead(float* out, int64_t frames) override {
    TMixingScope mixing;
    ++fMixing;
    const DWORD oc = Info().chans;
    std::fill(out, out + frames * oc, 0.0f);
    const bool endable = (Info().flags & BASS_MIXER_END) != 0;
    int64_t done = 0;
    while (done < frames) {
      if (endable && !AnyAlive()) break;
      const int64_t n = NextStretch(std::min(frames - done, kSubFrames));
      int64_t reach = 0;  // frames of this stretch that some source filled (for ending mixers)
      // By index: a sync that runs here may add a source (which then joins at once).
      for (size_t i = 0; i < fSources.size(); ++i) {
        TSource& s = *fSources[i];
        if (s.ended || s.dead || (s.flags & BASS_MIXER_PAUSE) || s.start > fMixPos) {
          if (!s.ended && !s.dead) reach = n;  // a paused or waiting source keeps the mixer going
          continue;
        }
        reach = std::max(reach, MixSource(s, out + done * oc, n));
      }
      if (endable && reach < n && !AnyAlive()) {
        done += reach;
        fMixPos += reach;
        break;
      }
      done += n;
      fMixPos += n;
    }
    Bury();
    --fMixing;
    return done;
  }

  bool DoSeek(int64_t& frame) override {
    fMixPos = frame;
    return true;
  }

  int64_t DoPosition(int64_t) override { return fMixPos + fEventOffset; }

 private:
  using TList = std::vector<std::unique_ptr<TSource>>;

  TList::iterator Find(DWORD handle) {
    return std::find_if(fSources.begin(), fSources.end(),
                        [&](const auto& s) { return s && !s->dead && s->handle == handle; });
  }
  TSource* Get(DWORD handle) {
    auto it = Find(handle);
    if (it == fSources.end() || (*it)->dead) {
      SetError(beHandle);
      return nullptr;
    }
    return it->get();
  }

  bool AnyAlive() const {
    return std::any_of(fSources.begin(), fSources.end(), [](const auto& s) { return !s->ended && !s->dead; });
  }

  // The source position the mixed output has reached: what was pulled, less what waits in the
  // resampler. Mixing path: the source's lock, no allocation.
  int64_t HeardPosition(TSource& s) { return std::max<int64_t>(0, s.ch->Position() - Buffered(s)); }

  // Source frames pulled but not yet mixed (in the resampler). Real-time safe.
  int64_t Buffered(const TSource& s) const {
    if (!s.swr) return 0;
    return av_rescale(s.outAvail, s.rate, Info().freq) + swr_get_delay(s.swr, s.rate);
  }

  // The length of the next stretch: up to the first event of any source (a join, the end of its
  // length, the end of a slide, a position sync of the source or of its mixer side).
  // Mixing path: takes each source's lock briefly.
  int64_t NextStretch(int64_t n) {
    for (auto& sp : fSources) {
      TSource& s = *sp;
      if (s.ended || s.dead || (s.flags & BASS_MIXER_PAUSE)) continue;
      if (s.start > fMixPos) {
        n = std::min(n, s.start - fMixPos);
        continue;
      }
      TakeVolume(s);  // commands from other threads and from the mixer's own syncs start here
      if (s.limit >= 0 && s.limit > s.played) n = std::min(n, s.limit - s.played);
      if (s.sliding && s.slideLen > s.slidePos) n = std::min(n, s.slideLen - s.slidePos);
      if (s.swr) continue;  // resampled sources are pulled ahead; their syncs cannot split exactly
      const int64_t pos = s.ch->Position();
      int64_t next = s.ch->NextPositionSync();
      if (next > pos) n = std::min(n, next - pos);
      for (const TSourceSync& x : s.syncs)
        if (!x.removed && x.type == BASS_SYNC_POS && x.frame > pos) n = std::min(n, x.frame - pos);
    }
    return std::max<int64_t>(n, 1);
  }

  // Mixing path: no allocation; the source's pull takes its lock.
  int64_t MixSource(TSource& s, float* out, int64_t n) {
    if (s.limit >= 0 && s.played >= s.limit) {
      EndSource(s);
      return 0;
    }
    FirePositionSyncs(s);
    if (s.dead || s.ended) return 0;
    const float* data = nullptr;
    int64_t got = Pull(s, n, data);
    TakeVolume(s);
    // Gains frame by frame from absolute counters, so the result does not depend on where the
    // stretches begin and end.
    for (int64_t k = 0; k < got; ++k) {
      float g = s.vol;
      if (s.sliding) g = SlideGain(s, s.slidePos + k);
      if (!s.env.empty()) g *= EnvelopeGain(s.env, s.envPos + k);
      fGain[size_t(k)] = g;
    }
    const DWORD oc = Info().chans;
    const DWORD ic = s.chans;
    if (s.identity && !(s.flags & BASS_MIXER_MATRIX)) {
      for (int64_t k = 0; k < got; ++k) {
        const float g = fGain[size_t(k)];
        for (DWORD c = 0; c < oc; ++c) out[k * oc + c] += g * data[k * ic + c];
      }
    } else {
      const float* m = s.matrix.data();
      for (int64_t k = 0; k < got; ++k) {
        const float g = fGain[size_t(k)];
        const float* in = data + k * ic;
        for (DWORD r = 0; r < oc; ++r) {
          float acc = 0;
          for (DWORD c = 0; c < ic; ++c) acc += m[r * ic + c] * in[c];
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
      if (s.slidePos >= s.slideLen) EndSlide(s);
      else s.ch->PublishVolume(SlideGain(s, s.slidePos));
    }
    if (got < n && s.ch->Ended()) EndSource(s);  // a live source that ran dry stays, silent for now
    fEventOffset = 0;
    return got;
  }

  // Mixing path: a source's pull (its lock); resampled sources pull fixed chunks, so the samples do
  // not depend on the stretches either.
  int64_t Pull(TSource& s, int64_t n, const float*& data) {
    if (!s.swr) {
      int64_t got = s.ch->GetData(fScratch.data(), n);
      data = fScratch.data();
      return std::max<int64_t>(got, 0);
    }
    while (s.outAvail < n && !s.flushed) {
      if (s.outAt > 0) {
        std::memmove(s.out.data(), s.out.data() + s.outAt * s.chans, size_t(s.outAvail) * s.chans * sizeof(float));
        s.outAt = 0;
      }
      auto* dst = reinterpret_cast<uint8_t*>(s.out.data() + s.outAvail * s.chans);
      const int room = int(s.outCap - s.outAvail);
      int made;
      if (!s.srcDone) {
        int64_t got = s.ch->GetData(s.in.data(), kChunkFrames);
        if (got == 0 && !s.ch->Ended()) break;  // a live source that ran dry: more comes later
        if (got <= 0) {
          s.srcDone = true;
          continue;
        }
        const auto* src = reinterpret_cast<const uint8_t*>(s.in.data());
        made = swr_convert(s.swr, &dst, room, &src, int(got));
      } else {
        made = swr_convert(s.swr, &dst, room, nullptr, 0);
        s.flushed = true;
      }
      if (made > 0) s.outAvail += made;
    }
    const int64_t got = std::min(n, s.outAvail);
    data = s.out.data() + s.outAt * s.chans;
    s.outAt += got;
    s.outAvail -= got;
    return got;
  }

  // The gain k frames into a slide; its target from its last frame on. Real-time safe (pure).
  static float SlideGain(const TSource& s, int64_t k) {
    if (k >= s.slideLen) return s.slideTo;
    return float(s.slideFrom + (double(s.slideTo) - s.slideFrom) * double(k) / double(s.slideLen));
  }

  // Real-time safe (pure).
  static float EnvelopeGain(const std::vector<BASS_MIXER_NODE>& env, int64_t pos) {
    const auto p = QWORD(std::max<int64_t>(pos, 0));
    auto it = std::upper_bound(env.begin(), env.end(), p, [](QWORD v, const BASS_MIXER_NODE& n) { return v < n.pos; });
    if (it == env.begin()) return env.front().value;
    if (it == env.end()) return env.back().value;
    const BASS_MIXER_NODE& a = *(it - 1);
    const BASS_MIXER_NODE& b = *it;
    return float(a.value + (double(b.value) - a.value) * double(p - a.pos) / double(b.pos - a.pos));
  }

  // Mixing path: the source's volume lock, briefly, when a command came.
  void TakeVolume(TSource& s) {
    if (s.ch->VolumeSerial() == s.volSerial) return;
    const float now = s.sliding ? SlideGain(s, s.slidePos) : s.vol;
    TVolumeCommand cmd = s.ch->TakeVolumeCommand(s.volSerial);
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

  // Mixing path: the source's volume lock and its channel lock (for the slide syncs), no allocation.
  void EndSlide(TSource& s) {
    s.sliding = false;
    s.vol = s.slideTo;
    s.ch->PublishVolume(s.vol);
    s.ch->FinishSlide(s.volSerial);
  }

  // Mixing path: a mix-time sync runs here, a delivered one is queued without a lock.
  void RunSourceSync(TSource& s, TSourceSync& x) {
    if (x.flags & BASS_SYNC_ONETIME) x.removed = true;
    if (x.flags & BASS_SYNC_MIXTIME)
      x.proc(x.id, s.handle, 0, x.user);
    else
      PostDeliveredSync(x.id, s.handle, x.proc, x.user, false);
  }

  // Position syncs of the mixer side whose frame the output has reached. Mixing path.
  void FirePositionSyncs(TSource& s) {
    if (s.syncs.empty()) return;
    const int64_t pos = HeardPosition(s);
    if (pos < s.syncArmed - 1) s.syncArmed = pos;  // the source was moved back
    if (pos < s.syncArmed) return;
    const int64_t from = s.syncArmed;
    s.syncArmed = pos + 1;
    for (size_t i = 0; i < s.syncs.size(); ++i) {
      TSourceSync& x = s.syncs[i];
      if (!x.removed && x.type == BASS_SYNC_POS && x.frame >= from && x.frame <= pos) RunSourceSync(s, x);
    }
  }

  // Mixing path: the source stays in the list (or waits for the collector with AUTOFREE).
  void EndSource(TSource& s) {
    if (s.ended) return;
    s.ended = true;
    for (size_t i = 0; i < s.syncs.size(); ++i)
      if (!s.syncs[i].removed && s.syncs[i].type == BASS_SYNC_END) RunSourceSync(s, s.syncs[i]);
    if (s.flags & BASS_STREAM_AUTOFREE) s.dead = s.freeHandle = true;
  }

  // Hands dead sources to the collector. Mixing path: a lock-free push; erasing from the vector
  // frees nothing.
  void Bury() {
    bool any = false;
    for (auto& sp : fSources) {
      if (sp && sp->dead && Graveyard().TryPush(sp.get())) {
        sp->ch->SetMixerHandle(0);
        (void)sp.release();
        any = true;
      }
    }
    if (any) std::erase_if(fSources, [](const auto& sp) { return !sp; });
  }

  TList fSources;
  int fMixing = 0;  // a pull of this mixer is under way on the thread that holds the lock
  int64_t fMixPos = 0;       // the start of the stretch being mixed
  int64_t fEventOffset = 0;  // frames into it of the event whose syncs run
  std::vector<float> fScratch;
  std::vector<float> fGain;
};

}  // namespace

std::shared_ptr<TMixerChannel> NewMixer(DWORD freq, DWORD chans, DWORD flags) {
  return std::make_shared<TMixer>(freq, chans, flags);
}

std::shared_ptr<TMixerChannel> MixerOf(const std::shared_ptr<TChannel>& ch) {
  DWORD m = ch->MixerHandle();
  auto mixer = m ? std::dynamic_pointer_cast<TMixerChannel>(FindChannel(m)) : nullptr;
  if (!mixer) SetError(beHandle);  // a channel outside any mixer is no mixer source
  return mixer;
}

void CollectEndedSources() {
  TSource* s;
  while (Graveyard().TryPop(s)) {
    std::unique_ptr<TSource> own(s);
    const bool free = own->freeHandle;
    const DWORD handle = own->handle;
    own.reset();
    if (free) FreeChannel(handle);
  }
}

void DetachFromMixer(TChannel& channel) {
  DWORD m = channel.MixerHandle();
  if (m == 0) return;
  if (auto mixer = std::dynamic_pointer_cast<TMixer>(FindChannel(m))) mixer->RemoveSource(channel.Handle());
  channel.SetMixerHandle(0);
}

}  // namespace tarvok::audio
