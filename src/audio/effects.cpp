// Amplification, volume-envelope and echo effects over interleaved float frames.
#include "audio/effects.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/channel.h"

namespace tarvok::audio {

namespace {

constexpr double kMaxEchoSeconds = 60;

class TVolumeEffect final : public TEffect {
 public:
  TVolumeEffect() : TEffect(BASS_FX_BFX_VOLUME) {}
  bool SetParameters(const void* params, DWORD, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_VOLUME*>(params);
    if (!std::isfinite(p->fVolume) || p->fVolume < 0) {
      SetError(beIllegalParam);
      return false;
    }
    fMask = p->lChannel;
    fGain = p->fVolume;
    return true;
  }
  // Mixing path: no allocation, no lock.
  void Process(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (fGain == 1.0f) return;
    for (int64_t f = 0; f < frames; ++f)
      for (DWORD c = 0; c < chans; ++c)
        if (EffectAppliesTo(fMask, c)) data[f * chans + c] *= fGain;
  }

 private:
  int fMask = 0;
  float fGain = 1;
};

class TVolumeEnvEffect final : public TEffect {
 public:
  TVolumeEnvEffect() : TEffect(BASS_FX_BFX_VOLUME_ENV) {}
  bool SetParameters(const void* params, DWORD, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_VOLUME_ENV*>(params);
    if (p->lNodeCount < 0 || (p->lNodeCount > 0 && p->pNodes == nullptr)) {
      SetError(beIllegalParam);
      return false;
    }
    std::vector<BASS_BFX_ENV_NODE> nodes(p->pNodes, p->pNodes + p->lNodeCount);
    for (const auto& n : nodes) {
      if (!std::isfinite(n.pos) || !std::isfinite(n.val) || n.val < 0) {
        SetError(beIllegalParam);
        return false;
      }
    }
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
    fNodes = std::move(nodes);
    fMask = p->lChannel;
    fFollow = p->bFollow;
    fProcessed = 0;
    return true;
  }
  // Mixing path: no allocation, no lock. Each frame's gain comes from its own position alone, so the
  // result does not depend on how the frames were split into pulls.
  void Process(float* data, int64_t frames, DWORD chans, DWORD freq, int64_t position) override {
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
  bool SetParameters(const void* params, DWORD freq, DWORD chans) override {
    const auto* p = static_cast<const BASS_BFX_ECHO3*>(params);
    if (!std::isfinite(p->fDryMix) || !std::isfinite(p->fWetMix) || !std::isfinite(p->fDelay) || p->fDelay < 0 ||
        p->fDelay > kMaxEchoSeconds) {
      SetError(beIllegalParam);
      return false;
    }
    const auto delay = int64_t(std::llround(double(p->fDelay) * freq));
    if (delay != fDelay || fLine.size() != size_t(delay) * chans) {
      fLine.assign(size_t(delay) * chans, 0.0f);
      fAt = 0;
    }
    fDelay = delay;
    fDry = p->fDryMix;
    fWet = p->fWetMix;
    fMask = p->lChannel;
    fSet = true;
    return true;
  }
  // Mixing path: no allocation, no lock.
  void Process(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (!fSet) return;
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
