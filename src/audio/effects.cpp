// Amplification, volume-envelope and echo effects over interleaved float frames.
#include "audio/effects.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/channel.h"
#include "audio/handoff.h"

namespace tarvok::audio {

TEffect::~TEffect() { delete fPending.load(std::memory_order_acquire); }

void TEffect::DeleteParams(void* params, DWORD) { delete static_cast<TParams*>(params); }

bool TEffect::SetParameters(const void* params, DWORD freq, DWORD chans) {
  std::lock_guard guard(fPrepare);
  std::unique_ptr<TParams> prepared = Prepare(params, freq, chans);
  if (!prepared) return false;
  // One the pull has not taken is ours again, to free here.
  delete fPending.exchange(prepared.release(), std::memory_order_acq_rel);
  return true;
}

void TEffect::Process(float* data, int64_t frames, DWORD chans, DWORD freq, int64_t position) {
  if (TParams* p = fPending.exchange(nullptr, std::memory_order_acq_rel)) {
    Apply(*p);
    // A full queue on a mixing thread: freeing here breaks the real-time rule once, which beats a
    // leak. The free may wait: a control thread can change parameters every millisecond, and waking
    // the service thread for each costs the period a system call.
    if (!OnMixingThread() || !HandOffLazily(&DeleteParams, p, 0)) delete p;
  }
  Run(data, frames, chans, freq, position);
}

namespace {

constexpr double kMaxEchoSeconds = 60;

class TVolumeEffect final : public TEffect {
 public:
  TVolumeEffect() : TEffect(BASS_FX_BFX_VOLUME) {}

 protected:
  struct TSettings {
    int mask = 0;
    float gain = 1;
  };
  std::unique_ptr<TParams> Prepare(const void* params, DWORD, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_VOLUME*>(params);
    if (!std::isfinite(p->fVolume) || p->fVolume < 0) {
      SetError(beIllegalParam);
      return nullptr;
    }
    return std::make_unique<TValues<TSettings>>(TSettings{p->lChannel, p->fVolume});
  }
  void Apply(TParams& p) override { fS = static_cast<TValues<TSettings>&>(p).values; }
  void Run(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (fS.gain == 1.0f) return;
    for (int64_t f = 0; f < frames; ++f)
      for (DWORD c = 0; c < chans; ++c)
        if (EffectAppliesTo(fS.mask, c)) data[f * chans + c] *= fS.gain;
  }

 private:
  TSettings fS;
};

class TVolumeEnvEffect final : public TEffect {
 public:
  TVolumeEnvEffect() : TEffect(BASS_FX_BFX_VOLUME_ENV) {}

 protected:
  struct TEnvParams final : TParams {
    std::vector<BASS_BFX_ENV_NODE> nodes;
    int mask = 0;
    bool follow = true;
  };
  std::unique_ptr<TParams> Prepare(const void* params, DWORD, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_VOLUME_ENV*>(params);
    if (p->lNodeCount < 0 || (p->lNodeCount > 0 && p->pNodes == nullptr)) {
      SetError(beIllegalParam);
      return nullptr;
    }
    auto e = std::make_unique<TEnvParams>();
    e->nodes.assign(p->pNodes, p->pNodes + p->lNodeCount);
    for (const auto& n : e->nodes) {
      if (!std::isfinite(n.pos) || !std::isfinite(n.val) || n.val < 0) {
        SetError(beIllegalParam);
        return nullptr;
      }
    }
    std::stable_sort(e->nodes.begin(), e->nodes.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
    e->mask = p->lChannel;
    e->follow = p->bFollow;
    return e;
  }
  void Apply(TParams& p) override {
    auto& e = static_cast<TEnvParams&>(p);
    fNodes.swap(e.nodes);  // the old nodes leave with e
    fMask = e.mask;
    fFollow = e.follow;
    fProcessed = 0;
  }
  // Each frame's gain comes from its own position alone, so the result does not depend on how the
  // frames were split into pulls.
  void Run(float* data, int64_t frames, DWORD chans, DWORD freq, int64_t position) override {
    const int64_t start = fFollow ? position : fProcessed;
    fProcessed += frames;
    if (fNodes.empty()) return;
    size_t k = 0;
    for (int64_t f = 0; f < frames; ++f) {
      const double t = double(start + f) / freq;
      while (k < fNodes.size() && fNodes[k].pos <= t) ++k;
      float g;
      if (k == 0) {
        g = fNodes.front().val;
      } else if (k == fNodes.size()) {
        g = fNodes.back().val;
      } else {
        const auto& a = fNodes[k - 1];
        const auto& b = fNodes[k];
        g = float(a.val + (double(b.val) - a.val) * (t - a.pos) / (b.pos - a.pos));
      }
      for (DWORD c = 0; c < chans; ++c)
        if (EffectAppliesTo(fMask, c)) data[f * chans + c] *= g;
    }
  }

 private:
  std::vector<BASS_BFX_ENV_NODE> fNodes;
  int fMask = 0;
  bool fFollow = true;
  int64_t fProcessed = 0;
};

class TEchoEffect final : public TEffect {
 public:
  TEchoEffect() : TEffect(BASS_FX_BFX_ECHO3) {}

 protected:
  struct TEchoParams final : TParams {
    bool newLine = false;  // line replaces the delay line (a new delay), which starts over
    std::vector<float> line;
    int64_t delay = 0;
    float dry = 1, wet = 0;
    int mask = 0;
  };
  std::unique_ptr<TParams> Prepare(const void* params, DWORD freq, DWORD chans) override {
    const auto* p = static_cast<const BASS_BFX_ECHO3*>(params);
    if (!std::isfinite(p->fDryMix) || !std::isfinite(p->fWetMix) || !std::isfinite(p->fDelay) || p->fDelay < 0 ||
        p->fDelay > kMaxEchoSeconds) {
      SetError(beIllegalParam);
      return nullptr;
    }
    auto e = std::make_unique<TEchoParams>();
    e->delay = int64_t(std::llround(double(p->fDelay) * freq));
    // What the pull will have once every change so far is taken (Prepare calls are serialised).
    if (e->delay != fPreparedDelay || fPreparedSize != size_t(e->delay) * chans) {
      e->newLine = true;
      e->line.assign(size_t(e->delay) * chans, 0.0f);
      fPreparedDelay = e->delay;
      fPreparedSize = e->line.size();
    }
    e->dry = p->fDryMix;
    e->wet = p->fWetMix;
    e->mask = p->lChannel;
    return e;
  }
  void Apply(TParams& p) override {
    auto& e = static_cast<TEchoParams&>(p);
    if (e.newLine) {
      fLine.swap(e.line);  // the old line leaves with e
      fAt = 0;
    }
    fDelay = e.delay;
    fDry = e.dry;
    fWet = e.wet;
    fMask = e.mask;
    fSet = true;
  }
  void Run(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (!fSet || fLine.size() != size_t(fDelay) * chans) return;
    for (int64_t f = 0; f < frames; ++f) {
      for (DWORD c = 0; c < chans; ++c) {
        if (!EffectAppliesTo(fMask, c)) continue;
        float& s = data[f * chans + c];
        const float in = s;
        if (fDelay == 0) {
          s = (fDry + fWet) * in;
        } else {
          float& slot = fLine[size_t(fAt) * chans + c];
          s = fDry * in + fWet * slot;
          slot = in;
        }
      }
      if (fDelay > 0 && ++fAt == fDelay) fAt = 0;
    }
  }

 private:
  std::vector<float> fLine;
  int64_t fDelay = 0;
  int64_t fAt = 0;
  float fDry = 1;
  float fWet = 0;
  int fMask = 0;
  bool fSet = false;
  // Control side.
  int64_t fPreparedDelay = -1;
  size_t fPreparedSize = 0;
};

}  // namespace

std::shared_ptr<TEffect> CreateEffect(DWORD type) {
  switch (type) {
    case BASS_FX_BFX_VOLUME:
      return std::make_shared<TVolumeEffect>();
    case BASS_FX_BFX_VOLUME_ENV:
      return std::make_shared<TVolumeEnvEffect>();
    case BASS_FX_BFX_ECHO3:
      return std::make_shared<TEchoEffect>();
    default:
      return CreateDynamicsEffect(type);
  }
}

}  // namespace tarvok::audio
