// The channel-mix, automatic-gain and compressor effects over interleaved float frames.
#include "audio/effects.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio/channel.h"

namespace tarvok::audio {

// Sound-processing chains hand these blocks over as runs of 32-bit words in this order.
static_assert(sizeof(BASS_BFX_DAMP) == 6 * 4 && sizeof(BASS_BFX_COMPRESSOR) == 4 * 4 &&
              sizeof(BASS_BFX_COMPRESSOR2) == 6 * 4 && sizeof(BASS_BFX_ECHO3) == 4 * 4 &&
              sizeof(BASS_BFX_VOLUME) == 2 * 4);

namespace {

constexpr DWORD kMixChannels = 30;
constexpr DWORD kMaxEffectChans = 32;

bool Finite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Smoothing coefficient of a one-pole follower reaching ~63 % in ms milliseconds.
float Coefficient(float ms, DWORD freq) {
  if (ms <= 0) return 0;
  return float(std::exp(-1.0 / (double(ms) / 1000.0 * freq)));
}

class TMixEffect final : public TEffect {
 public:
  TMixEffect() : TEffect(BASS_FX_BFX_MIX) {}
  bool SetParameters(const void* params, DWORD, DWORD chans) override {
    const auto* p = static_cast<const BASS_BFX_MIX*>(params);
    if (p->lChannel == nullptr) {
      SetError(beIllegalParam);
      return false;
    }
    const DWORD n = std::min(chans, kMixChannels);
    for (DWORD o = 0; o < n; ++o) fMasks[o] = DWORD(p->lChannel[o]);
    fCount = n;
    return true;
  }
  // Mixing path: no allocation, no lock.
  void Process(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (fCount == 0) return;
    std::array<float, kMaxEffectChans> in{};
    const DWORD n = std::min(fCount, chans);
    for (int64_t f = 0; f < frames; ++f) {
      float* frame = data + f * chans;
      std::copy_n(frame, std::min(chans, kMaxEffectChans), in.begin());
      for (DWORD o = 0; o < n; ++o) {
        float sum = 0;
        int count = 0;
        for (DWORD c = 0; c < chans && c < 32; ++c) {
          if ((fMasks[o] >> c) & 1) {
            sum += in[c];
            ++count;
          }
        }
        frame[o] = count > 0 ? sum / float(count) : 0.0f;
      }
    }
  }

 private:
  std::array<DWORD, kMixChannels> fMasks{};
  DWORD fCount = 0;
};

// The peak over the channels an effect applies to, of one frame.
float FramePeak(const float* frame, DWORD chans, int mask) {
  float p = 0;
  for (DWORD c = 0; c < chans; ++c)
    if (EffectAppliesTo(mask, c)) p = std::max(p, std::fabs(frame[c]));
  return p;
}

// The compressors' level detector: a peak follower. The held peak jumps to each new peak and decays
// with the release time between them, so a steady tone is seen at its peak, not at the mean of its
// rectified wave; the attack time then smooths the rise of the held peak, so a sudden loud passage
// is taken in over the attack time.
class TPeakDetector {
 public:
  void SetTimes(float attack, float release) {
    fAttack = attack;
    fRelease = release;
  }
  // Mixing path: no allocation, no lock.
  float Next(float peak) {
    fHeld = std::max(peak, peak + fRelease * (fHeld - peak));
    fEnv = fHeld + fAttack * (fEnv - fHeld);
    return fEnv;
  }

 private:
  float fAttack = 0;   // per-frame coefficients (Coefficient)
  float fRelease = 0;
  float fHeld = 0;
  float fEnv = 0;
};

class TCompressorEffect final : public TEffect {
 public:
  TCompressorEffect() : TEffect(BASS_FX_BFX_COMPRESSOR) {}
  bool SetParameters(const void* params, DWORD freq, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_COMPRESSOR*>(params);
    if (!Finite({p->fThreshold, p->fAttacktime, p->fReleasetime}) || p->fThreshold <= 0 || p->fAttacktime < 0 ||
        p->fReleasetime < 0) {
      SetError(beIllegalParam);
      return false;
    }
    fThreshold = p->fThreshold;
    fDetector.SetTimes(Coefficient(p->fAttacktime, freq), Coefficient(p->fReleasetime, freq));
    fMask = p->lChannel;
    fSet = true;
    return true;
  }
  // Mixing path: no allocation, no lock.
  void Process(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (!fSet) return;
    for (int64_t f = 0; f < frames; ++f) {
      float* frame = data + f * chans;
      const float env = fDetector.Next(FramePeak(frame, chans, fMask));
      if (env <= fThreshold) continue;
      const float g = fThreshold / env;
      for (DWORD c = 0; c < chans; ++c)
        if (EffectAppliesTo(fMask, c)) frame[c] *= g;
    }
  }

 private:
  float fThreshold = 1;
  TPeakDetector fDetector;
  int fMask = 0;
  bool fSet = false;
};

class TCompressor2Effect final : public TEffect {
 public:
  TCompressor2Effect() : TEffect(BASS_FX_BFX_COMPRESSOR2) {}
  bool SetParameters(const void* params, DWORD freq, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_COMPRESSOR2*>(params);
    if (!Finite({p->fGain, p->fThreshold, p->fRatio, p->fAttack, p->fRelease}) || p->fRatio < 1 || p->fAttack < 0 ||
        p->fRelease < 0) {
      SetError(beIllegalParam);
      return false;
    }
    fGainDB = p->fGain;
    fThresholdDB = p->fThreshold;
    fSlope = 1.0f - 1.0f / p->fRatio;
    fDetector.SetTimes(Coefficient(p->fAttack, freq), Coefficient(p->fRelease, freq));
    fMask = p->lChannel;
    fSet = true;
    return true;
  }
  // Mixing path: no allocation, no lock.
  void Process(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (!fSet) return;
    for (int64_t f = 0; f < frames; ++f) {
      float* frame = data + f * chans;
      const float env = fDetector.Next(FramePeak(frame, chans, fMask));
      const float levelDB = env > 1e-10f ? 20.0f * std::log10(env) : -200.0f;
      const float over = levelDB - fThresholdDB;
      const float reduction = over > 0 ? over * fSlope : 0.0f;
      const float g = std::pow(10.0f, (fGainDB - reduction) / 20.0f);
      for (DWORD c = 0; c < chans; ++c)
        if (EffectAppliesTo(fMask, c)) frame[c] *= g;
    }
  }

 private:
  float fGainDB = 0;
  float fThresholdDB = 0;
  float fSlope = 0;
  TPeakDetector fDetector;
  int fMask = 0;
  bool fSet = false;
};

class TDampEffect final : public TEffect {
 public:
  TDampEffect() : TEffect(BASS_FX_BFX_DAMP) {}
  bool SetParameters(const void* params, DWORD freq, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_DAMP*>(params);
    if (!Finite({p->fTarget, p->fQuiet, p->fRate, p->fGain, p->fDelay}) || p->fTarget <= 0 || p->fQuiet < 0 ||
        p->fRate < 0 || p->fRate > 1 || p->fGain < 0 || p->fDelay < 0) {
      SetError(beIllegalParam);
      return false;
    }
    fTarget = p->fTarget;
    fQuiet = p->fQuiet;
    fRate = p->fRate;
    fGain = p->fGain;
    fHoldFrames = int64_t(std::llround(double(p->fDelay) * freq));
    fStep = std::max<int64_t>(1, freq / 100);
    fMask = p->lChannel;
    fHold = 0;
    fAt = 0;
    fPeak = 0;
    fSet = true;
    return true;
  }
  // Mixing path: no allocation, no lock.
  void Process(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (!fSet) return;
    for (int64_t f = 0; f < frames; ++f) {
      float* frame = data + f * chans;
      const float peak = FramePeak(frame, chans, fMask);
      if (peak * fGain > fTarget) {  // cut at once: the output never passes the target
        fGain = fTarget / peak;
        fHold = fHoldFrames;
      }
      for (DWORD c = 0; c < chans; ++c)
        if (EffectAppliesTo(fMask, c)) frame[c] *= fGain;
      fPeak = std::max(fPeak, peak);
      if (fHold > 0) --fHold;
      if (++fAt < fStep) continue;
      // Every 10 ms: raise the gain towards the target by the rate, while there is signal.
      if (fHold == 0 && fPeak > fQuiet && fPeak > 0) {
        const float wanted = fTarget / fPeak;
        if (wanted > fGain) fGain += (wanted - fGain) * fRate;
      }
      fAt = 0;
      fPeak = 0;
    }
  }

 private:
  float fTarget = 1;
  float fQuiet = 0;
  float fRate = 0;
  float fGain = 1;
  int64_t fHoldFrames = 0;
  int64_t fHold = 0;
  int64_t fStep = 1;
  int64_t fAt = 0;
  float fPeak = 0;
  int fMask = 0;
  bool fSet = false;
};

}  // namespace

std::shared_ptr<TEffect> CreateDynamicsEffect(DWORD type) {
  switch (type) {
    case BASS_FX_BFX_MIX:
      return std::make_shared<TMixEffect>();
    case BASS_FX_BFX_DAMP:
      return std::make_shared<TDampEffect>();
    case BASS_FX_BFX_COMPRESSOR:
      return std::make_shared<TCompressorEffect>();
    case BASS_FX_BFX_COMPRESSOR2:
      return std::make_shared<TCompressor2Effect>();
    default:
      SetError(beIllegalType);
      return nullptr;
  }
}

}  // namespace tarvok::audio
