// The polyphase resampler: filter tables shared per pair of rates, planar history, and the dot
// products the mixing thread spends its time in.
#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>

namespace tarvok::audio {

// One filter per pair of rates: rows of taps coefficients, one row per output phase.
struct TResamplerFilter {
  int64_t L = 1;  // output frames ...
  int64_t M = 1;  // ... per this many input frames (the rates divided by their common divisor)
  int taps = 0;   // a multiple of 8
  int half = 0;   // the filter reaches this many input frames past the output time
  int64_t rows = 0;
  bool exact = true;  // one row per phase; otherwise kInterpolatedRows rows, interpolated between
  std::vector<float> coef;  // (rows + 1) x taps
};

namespace {

constexpr int kZeroCrossings = 16;     // per side of the sinc at the lower of the two rates
constexpr double kCutoff = 0.95;       // of the lower rate's Nyquist frequency
constexpr double kBeta = 8.5;          // Kaiser window: about 85 dB away from the pass band
constexpr int64_t kMaxExactRows = 1024;
constexpr int64_t kInterpolatedRows = 512;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

std::shared_ptr<const TResamplerFilter> BuildFilter(DWORD inRate, DWORD outRate) {
  auto f = std::make_shared<TResamplerFilter>();
  const int64_t g = std::gcd(int64_t(inRate), int64_t(outRate));
  f->L = outRate / g;
  f->M = inRate / g;
  const double ratio = std::min(1.0, double(outRate) / double(inRate));
  const double cut = kCutoff * ratio;
  f->half = int(std::ceil(kZeroCrossings / ratio));
  f->taps = (2 * f->half + 7) / 8 * 8;
  f->exact = f->L <= kMaxExactRows;
  f->rows = f->exact ? f->L : kInterpolatedRows;
  f->coef.assign(size_t(f->rows + 1) * size_t(f->taps), 0.0f);
  const double i0Beta = BesselI0(kBeta);
  for (int64_t r = 0; r <= f->rows; ++r) {
    const double frac = double(r) / double(f->rows);
    float* row = f->coef.data() + r * f->taps;
    double sum = 0;
    std::vector<double> v(size_t(f->taps), 0.0);
    for (int k = 0; k < 2 * f->half; ++k) {
      const double d = double(k - (f->half - 1)) - frac;  // input frame minus output time
      const double x = d / f->half;
      if (std::fabs(x) > 1) continue;
      const double arg = M_PI * cut * d;
      const double sinc = d == 0 ? 1.0 : std::sin(arg) / arg;
      v[size_t(k)] = cut * sinc * BesselI0(kBeta * std::sqrt(1 - x * x)) / i0Beta;
      sum += v[size_t(k)];
    }
    for (int k = 0; k < f->taps; ++k) row[k] = float(v[size_t(k)] / sum);  // unity gain at every phase
  }
  return f;
}

std::shared_ptr<const TResamplerFilter> FilterFor(DWORD inRate, DWORD outRate) {
  static std::mutex lock;
  static std::map<std::pair<DWORD, DWORD>, std::shared_ptr<const TResamplerFilter>> made;
  std::lock_guard guard(lock);
  auto& slot = made[{inRate, outRate}];
  if (!slot) slot = BuildFilter(inRate, outRate);
  return slot;
}

// Eight lanes, also where the machine has only four; unaligned loads.
typedef float TLanes __attribute__((vector_size(32), aligned(4)));

inline float Sum(TLanes a) { return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])); }

// The lanes are summed the same way whichever instructions run them, so every machine gives the
// same samples.
__attribute__((target_clones("arch=haswell", "default"))) float Dot(const float* x, const float* h, int taps) {
  TLanes acc = {};
  for (int k = 0; k < taps; k += 8)
    acc += *reinterpret_cast<const TLanes*>(x + k) * *reinterpret_cast<const TLanes*>(h + k);
  return Sum(acc);
}

__attribute__((target_clones("arch=haswell", "default"))) void Dot2(const float* x0, const float* x1, const float* h,
                                                                     int taps, float* out) {
  TLanes a0 = {}, a1 = {};
  for (int k = 0; k < taps; k += 8) {
    const TLanes c = *reinterpret_cast<const TLanes*>(h + k);
    a0 += *reinterpret_cast<const TLanes*>(x0 + k) * c;
    a1 += *reinterpret_cast<const TLanes*>(x1 + k) * c;
  }
  out[0] = Sum(a0);
  out[1] = Sum(a1);
}

}  // namespace

TResampler::TResampler(DWORD inRate, DWORD outRate, DWORD chans, int64_t maxPush)
    : fFilter(FilterFor(inRate, outRate)), fChans(chans) {
  fCap = maxPush + 2 * int64_t(fFilter->taps) + 8;
  fHist.assign(size_t(fCap) * fChans, 0.0f);
  Reset();
}

TResampler::~TResampler() = default;

void TResampler::Reset() {
  // Silence before the first frame: the history starts with the half the filter reaches back.
  const int back = fFilter->half;
  for (DWORD c = 0; c < fChans; ++c) std::fill_n(fHist.begin() + c * fCap, back, 0.0f);
  fBase = -back;
  fEnd = fInputEnd = 0;
  fIdx = fPhase = 0;
  fEnded = false;
  fEndAt = 0;
}

void TResampler::Compact() {
  // Keep what the next output frame reaches back to.
  const int64_t keep = std::max(fBase, fIdx - fFilter->half + 1);
  const int64_t n = fEnd - keep;
  if (keep == fBase) return;
  for (DWORD c = 0; c < fChans; ++c) {
    float* h = fHist.data() + c * fCap;
    std::memmove(h, h + (keep - fBase), size_t(std::max<int64_t>(n, 0)) * sizeof(float));
  }
  fBase = keep;
}

void TResampler::Push(const float* in, int64_t frames) {
  if (fEnded || frames <= 0) return;
  if (fEnd - fBase + frames > fCap) Compact();
  frames = std::min(frames, fCap - (fEnd - fBase));
  const int64_t at = fEnd - fBase;
  for (DWORD c = 0; c < fChans; ++c) {
    float* h = fHist.data() + c * fCap + at;
    for (int64_t i = 0; i < frames; ++i) h[i] = in[i * fChans + c];
  }
  fEnd += frames;
  fInputEnd = fEnd;
}

void TResampler::End() {
  if (fEnded) return;
  fEnded = true;
  fEndAt = fInputEnd;
  // Silence after the last frame, as far as the filter reaches.
  const int64_t pad = fFilter->taps;
  if (fEnd - fBase + pad > fCap) Compact();
  const int64_t n = std::min(pad, fCap - (fEnd - fBase));
  for (DWORD c = 0; c < fChans; ++c) std::fill_n(fHist.begin() + c * fCap + (fEnd - fBase), n, 0.0f);
  fEnd += n;
}

int64_t TResampler::Produce(float* out, int64_t frames) {
  const TResamplerFilter& f = *fFilter;
  const int taps = f.taps;
  int64_t k = 0;
  // A row's taps may reach past what the filter itself needs (they are zero there): make sure the
  // history holds them, so that no row reads beyond the frames written.
  const int64_t reach = taps - f.half;
  for (; k < frames; ++k) {
    if (fEnded ? fIdx >= fEndAt : fIdx + reach >= fEnd) break;
    if (fEnded && fIdx + reach >= fEnd) break;  // the padding ran out (the caller pushes no more)
    const int64_t start = fIdx - f.half + 1 - fBase;
    float* o = out + k * fChans;
    if (f.exact) {
      const float* h = f.coef.data() + fPhase * taps;
      if (fChans == 2) {
        Dot2(fHist.data() + start, fHist.data() + fCap + start, h, taps, o);
      } else {
        for (DWORD c = 0; c < fChans; ++c) o[c] = Dot(fHist.data() + c * fCap + start, h, taps);
      }
    } else {
      const int64_t pos = fPhase * f.rows;
      const int64_t row = pos / f.L;
      const float a = float(double(pos % f.L) / double(f.L));
      const float* h0 = f.coef.data() + row * taps;
      const float* h1 = h0 + taps;
      for (DWORD c = 0; c < fChans; ++c) {
        const float* x = fHist.data() + c * fCap + start;
        const float y0 = Dot(x, h0, taps);
        o[c] = y0 + a * (Dot(x, h1, taps) - y0);
      }
    }
    fPhase += f.M;
    if (fPhase >= f.L) {
      fIdx += fPhase / f.L;
      fPhase %= f.L;
    }
  }
  return k;
}

int64_t TResampler::Pending() const { return std::max<int64_t>(0, fInputEnd - fIdx - (fPhase > 0 ? 1 : 0)); }

int64_t TResampler::Lookahead() const {
  if (fEnded) return 0;
  return std::max<int64_t>(0, fIdx + (fFilter->taps - fFilter->half) + 1 - fEnd);
}

}  // namespace tarvok::audio
