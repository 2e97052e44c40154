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

 protected:
  struct TSettings {
    std::array<DWORD, kMixChannels> masks{};
    DWORD count = 0;
  };
  std::unique_ptr<TParams> Prepare(const void* params, DWORD, DWORD chans) override {
    const auto* p = static_cast<const BASS_BFX_MIX*>(params);
    if (p->lChannel == nullptr) {
      SetError(beIllegalParam);
      return nullptr;
    }
    TSettings s;
    s.count = std::min(chans, kMixChannels);
    for (DWORD o = 0; o < s.count; ++o) s.masks[o] = DWORD(p->lChannel[o]);
    return std::make_unique<TValues<TSettings>>(s);
  }
  void Apply(TParams& p) override { fS = static_cast<TValues<TSettings>&>(p).values; }
  void Run(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (fS.count == 0) return;
    std::array<float, kMaxEffectChans> in{};
    const DWORD n = std::min(fS.count, chans);
    for (int64_t f = 0; f < frames; ++f) {
      float* frame = data + f * chans;
      std::copy_n(frame, std::min(chans, kMaxEffectChans), in.begin());
      for (DWORD o = 0; o < n; ++o) {
        float sum = 0;
        int count = 0;
        for (DWORD c = 0; c < chans && c < 32; ++c) {
          if ((fS.masks[o] >> c) & 1) {
            sum += in[c];
            ++count;
          }
        }
        frame[o] = count > 0 ? sum / float(count) : 0.0f;
      }
    }
  }

 private:
  TSettings fS;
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

 protected:
  struct TSettings {
    float threshold = 1, attack = 0, release = 0;
    int mask = 0;
  };
  std::unique_ptr<TParams> Prepare(const void* params, DWORD freq, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_COMPRESSOR*>(params);
    if (!Finite({p->fThreshold, p->fAttacktime, p->fReleasetime}) || p->fThreshold <= 0 || p->fAttacktime < 0 ||
        p->fReleasetime < 0) {
      SetError(beIllegalParam);
      return nullptr;
    }
    return std::make_unique<TValues<TSettings>>(TSettings{
        p->fThreshold, Coefficient(p->fAttacktime, freq), Coefficient(p->fReleasetime, freq), p->lChannel});
  }
  void Apply(TParams& p) override {
    fS = static_cast<TValues<TSettings>&>(p).values;
    fDetector.SetTimes(fS.attack, fS.release);
    fSet = true;
  }
  void Run(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (!fSet) return;
    for (int64_t f = 0; f < frames; ++f) {
      float* frame = data + f * chans;
      const float env = fDetector.Next(FramePeak(frame, chans, fS.mask));
      if (env <= fS.threshold) continue;
      const float g = fS.threshold / env;
      for (DWORD c = 0; c < chans; ++c)
        if (EffectAppliesTo(fS.mask, c)) frame[c] *= g;
    }
  }

 private:
  TSettings fS;
  TPeakDetector fDetector;
  bool fSet = false;
};

class TCompressor2Effect final : public TEffect {
 public:
  TCompressor2Effect() : TEffect(BASS_FX_BFX_COMPRESSOR2) {}

 protected:
  struct TSettings {
    float gainDB = 0, thresholdDB = 0, slope = 0, attack = 0, release = 0;
    int mask = 0;
  };
  std::unique_ptr<TParams> Prepare(const void* params, DWORD freq, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_COMPRESSOR2*>(params);
    if (!Finite({p->fGain, p->fThreshold, p->fRatio, p->fAttack, p->fRelease}) || p->fRatio < 1 || p->fAttack < 0 ||
        p->fRelease < 0) {
      SetError(beIllegalParam);
      return nullptr;
    }
    return std::make_unique<TValues<TSettings>>(TSettings{p->fGain, p->fThreshold, 1.0f - 1.0f / p->fRatio,
                                                          Coefficient(p->fAttack, freq), Coefficient(p->fRelease, freq),
                                                          p->lChannel});
  }
  void Apply(TParams& p) override {
    fS = static_cast<TValues<TSettings>&>(p).values;
    fDetector.SetTimes(fS.attack, fS.release);
    fSet = true;
  }
  void Run(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
    if (!fSet) return;
    for (int64_t f = 0; f < frames; ++f) {
      float* frame = data + f * chans;
      const float env = fDetector.Next(FramePeak(frame, chans, fS.mask));
      const float levelDB = env > 1e-10f ? 20.0f * std::log10(env) : -200.0f;
      const float over = levelDB - fS.thresholdDB;
      const float reduction = over > 0 ? over * fS.slope : 0.0f;
      const float g = std::pow(10.0f, (fS.gainDB - reduction) / 20.0f);
      for (DWORD c = 0; c < chans; ++c)
        if (EffectAppliesTo(fS.mask, c)) frame[c] *= g;
    }
  }

 private:
  TSettings fS;
  TPeakDetector fDetector;
  bool fSet = false;
};

class TDampEffect final : public TEffect {
 public:
  TDampEffect() : TEffect(BASS_FX_BFX_DAMP) {}

 protected:
  struct TSettings {
    float target = 1, quiet = 0, rate = 0, gain = 1;
    int64_t holdFrames = 0, step = 1;
    int mask = 0;
  };
  std::unique_ptr<TParams> Prepare(const void* params, DWORD freq, DWORD) override {
    const auto* p = static_cast<const BASS_BFX_DAMP*>(params);
    if (!Finite({p->fTarget, p->fQuiet, p->fRate, p->fGain, p->fDelay}) || p->fTarget <= 0 || p->fQuiet < 0 ||
        p->fRate < 0 || p->fRate > 1 || p->fGain < 0 || p->fDelay < 0) {
      SetError(beIllegalParam);
      return nullptr;
    }
    return std::make_unique<TValues<TSettings>>(TSettings{p->fTarget, p->fQuiet, p->fRate, p->fGain,
                                                          int64_t(std::llround(double(p->fDelay) * freq)),
                                                          std::max<int64_t>(1, freq / 100), p->lChannel});
  }
  void Apply(TParams& p) override {
    const TSettings& s = static_cast<TValues<TSettings>&>(p).values;
    fTarget = s.target;
    fQuiet = s.quiet;
    fRate = s.rate;
    fGain = s.gain;
    fHoldFrames = s.holdFrames;
    fStep = s.step;
    fMask = s.mask;
    fHold = 0;
    fAt = 0;
    fPeak = 0;
    fSet = true;
  }
  void Run(float* data, int64_t frames, DWORD chans, DWORD, int64_t) override {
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
