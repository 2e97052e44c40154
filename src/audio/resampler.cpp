// The polyphase resampler: filter tables shared per pair of rates, planar history, and the dot
// products the mixing thread spends its time in.
#include "audio/resampler.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>

namespace tarvok::audio {

// The most channels the fast runs take; sources with more go frame by frame.
constexpr DWORD kMaxResamplerChans = 32;

// One filter per pair of rates: rows of taps coefficients, one row per output phase.
struct TResamplerFilter {
  int64_t L = 1;  // output frames ...
  int64_t M = 1;  // ... per this many input frames (the rates divided by their common divisor)
  int taps = 0;   // a multiple of 16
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
  f->taps = (2 * f->half + 15) / 16 * 16;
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

// The dot products over taps (a multiple of 16) coefficients. Lane i (0 to 15) of a sum takes
// the terms k = i mod 16 in order; then lane i adds lane i + 8, lane i (of those eight) lane i + 4,
// and the last four make (0 + 2) + (1 + 3). Every set of instructions below adds exactly so, which
// keeps the samples the same on every machine (and lets the wide ones fold halves cheaply).
typedef float TLanes4 __attribute__((vector_size(16), aligned(4)));

inline TLanes4 Load4(const float* p) { return *reinterpret_cast<const TLanes4*>(p); }

// The lanes 0-3, 4-7, 8-11, 12-15 folded as above.
inline float Fold(TLanes4 a, TLanes4 b, TLanes4 c, TLanes4 d) {
  const TLanes4 v = (a + c) + (b + d);
  return (v[0] + v[2]) + (v[1] + v[3]);
}

float DotBase(const float* x, const float* h, int taps) {
  TLanes4 a = {}, b = {}, c = {}, d = {};
  for (int k = 0; k < taps; k += 16) {
    a += Load4(x + k) * Load4(h + k);
    b += Load4(x + k + 4) * Load4(h + k + 4);
    c += Load4(x + k + 8) * Load4(h + k + 8);
    d += Load4(x + k + 12) * Load4(h + k + 12);
  }
  return Fold(a, b, c, d);
}

// A run of output frames with exact phases: frame by frame the row of the phase, then the next
// phase (M further, carrying into the input index). The caller made sure the history holds every
// frame the run reaches.
struct TRun {
  const float* coef;
  int taps;
  int64_t L;
  int64_t whole, part;  // the step M as whole input frames and the rest in phases (M = whole L + part)
  int64_t start;        // history index of the first frame the current output reaches
  int64_t phase;
};

// The next output frame's place. No division: this runs once a frame.
inline void Step(int64_t& start, int64_t& phase, const TRun& r) {
  start += r.whole;
  phase += r.part;
  if (phase >= r.L) {
    phase -= r.L;
    ++start;
  }
}

// The same for the fast runs, on copies of the step kept in registers (the output could alias the
// run as far as the compiler knows).
struct TStep {
  int64_t L, whole, part;
  explicit TStep(const TRun& r) : L(r.L), whole(r.whole), part(r.part) {}
  void operator()(int64_t& start, int64_t& phase) const {
    start += whole;
    phase += part;
    if (phase >= L) {
      phase -= L;
      ++start;
    }
  }
};

void RunBase(TRun& r, const float* const* hist, DWORD chans, float* out, int64_t n) {
  int64_t start = r.start, phase = r.phase;
  for (int64_t k = 0; k < n; ++k, Step(start, phase, r)) {
    const float* h = r.coef + phase * r.taps;
    for (DWORD c = 0; c < chans; ++c) out[k * chans + c] = DotBase(hist[c] + start, h, r.taps);
  }
  r.start = start;
  r.phase = phase;
}

// Two channels' lanes 0-7 folded with 8-15 already (w0, w1): the rest of the fold, both at once,
// into out[0] and out[1].
__attribute__((target("avx2"))) inline void Fold2(__m256 w0, __m256 w1, float* out) {
  const __m128 v0 = _mm_add_ps(_mm256_castps256_ps128(w0), _mm256_extractf128_ps(w0, 1));
  const __m128 v1 = _mm_add_ps(_mm256_castps256_ps128(w1), _mm256_extractf128_ps(w1, 1));
  const __m128 t = _mm_add_ps(_mm_unpacklo_ps(v0, v1), _mm_unpackhi_ps(v0, v1));  // 0+2, 0+2, 1+3, 1+3
  _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_add_ps(t, _mm_movehl_ps(t, t)));
}

template <int kTaps>
__attribute__((target("avx2"))) void RunAvx2(TRun& r, const float* const* hist, DWORD chans, float* out, int64_t n) {
  if (chans != 2) return RunBase(r, hist, chans, out, n);
  int64_t start = r.start, phase = r.phase;
  const TStep step(r);
  const float* const coef = r.coef;
  const int taps = kTaps > 0 ? kTaps : r.taps;
  for (int64_t k = 0; k < n; ++k, step(start, phase)) {
    const float* h = coef + phase * taps;
    const float* x0 = hist[0] + start;
    const float* x1 = hist[1] + start;
    __m256 lo0 = _mm256_setzero_ps(), hi0 = lo0, lo1 = lo0, hi1 = lo0;
    for (int t = 0; t < taps; t += 16) {
      const __m256 cl = _mm256_loadu_ps(h + t), ch = _mm256_loadu_ps(h + t + 8);
      lo0 = _mm256_add_ps(lo0, _mm256_mul_ps(_mm256_loadu_ps(x0 + t), cl));
      hi0 = _mm256_add_ps(hi0, _mm256_mul_ps(_mm256_loadu_ps(x0 + t + 8), ch));
      lo1 = _mm256_add_ps(lo1, _mm256_mul_ps(_mm256_loadu_ps(x1 + t), cl));
      hi1 = _mm256_add_ps(hi1, _mm256_mul_ps(_mm256_loadu_ps(x1 + t + 8), ch));
    }
    Fold2(_mm256_add_ps(lo0, hi0), _mm256_add_ps(lo1, hi1), out + 2 * k);
  }
  r.start = start;
  r.phase = phase;
}

__attribute__((target("avx512f"))) inline __m256 Halves(__m512 a) {
  // A plain shuffle of lanes: the header's block shuffle starts from an undefined vector, which
  // the compiler warns of.
  const __m256 lo = __builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 hi = __builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm256_add_ps(lo, hi);
}

template <int kTaps>
__attribute__((target("avx512f"))) void RunAvx512(TRun& r, const float* const* hist, DWORD chans, float* out,
                                                  int64_t n) {
  if (chans != 2) return RunBase(r, hist, chans, out, n);
  int64_t start = r.start, phase = r.phase;
  const TStep step(r);
  const float* const coef = r.coef;
  const int taps = kTaps > 0 ? kTaps : r.taps;
  const float* x0 = hist[0];
  const float* x1 = hist[1];
  for (int64_t k = 0; k < n; ++k, step(start, phase)) {
    const float* h = coef + phase * taps;
    __m512 a0 = _mm512_setzero_ps(), a1 = a0;
    for (int t = 0; t < taps; t += 16) {
      const __m512 c = _mm512_loadu_ps(h + t);
      a0 = _mm512_add_ps(a0, _mm512_mul_ps(_mm512_loadu_ps(x0 + start + t), c));
      a1 = _mm512_add_ps(a1, _mm512_mul_ps(_mm512_loadu_ps(x1 + start + t), c));
    }
    Fold2(Halves(a0), Halves(a1), out + 2 * k);
  }
  r.start = start;
  r.phase = phase;
}

// The filters of the common pairs of rates have 32 (44.1 to 48 kHz and other rises) and 48 taps
// (48 to 44.1 kHz): their loops run unrolled.
template <template <int> class K>
void RunTaps(TRun& r, const float* const* hist, DWORD chans, float* out, int64_t n) {
  switch (r.taps) {
    case 32: return K<32>::Run(r, hist, chans, out, n);
    case 48: return K<48>::Run(r, hist, chans, out, n);
    default: return K<0>::Run(r, hist, chans, out, n);
  }
}

template <int kTaps>
struct TAvx512 {
  static void Run(TRun& r, const float* const* h, DWORD c, float* o, int64_t n) { RunAvx512<kTaps>(r, h, c, o, n); }
};
template <int kTaps>
struct TAvx2 {
  static void Run(TRun& r, const float* const* h, DWORD c, float* o, int64_t n) { RunAvx2<kTaps>(r, h, c, o, n); }
};

using TRunFn = void (*)(TRun&, const float* const*, DWORD, float*, int64_t);

struct TKernelRow {
  TResamplerKernel Kernel;
  const char* Name;
  const char* CpuFeature;  // what __builtin_cpu_supports must report; null for none
  TRunFn Run;
};
// In the order of preference when nothing is forced: the widest loop first, as bench_audio_mix
// measures it (BM_Resample and BM_RenderPlaylist once per kernel). Where AVX-512 lowers the clock
// enough to lose, TARVOK_RESAMPLER_KERNEL=avx2 picks the narrower loop.
const TKernelRow kKernels[] = {
    {TResamplerKernel::Avx512, "avx512", "avx512f", &RunTaps<TAvx512>},
    {TResamplerKernel::Avx2, "avx2", "avx2", &RunTaps<TAvx2>},
    {TResamplerKernel::Base, "base", nullptr, &RunBase},
};

bool Offered(const TKernelRow& iRow) {
  __builtin_cpu_init();
  if (!iRow.CpuFeature) return true;
  // __builtin_cpu_supports takes a literal only.
  if (std::strcmp(iRow.CpuFeature, "avx2") == 0) return __builtin_cpu_supports("avx2");
  if (std::strcmp(iRow.CpuFeature, "avx512f") == 0) return __builtin_cpu_supports("avx512f");
  return false;
}

const TKernelRow* RowOf(TResamplerKernel iKernel) {
  for (const TKernelRow& row : kKernels)
    if (row.Kernel == iKernel) return &row;
  return nullptr;
}

const TKernelRow& DefaultRow() {
  for (const TKernelRow& row : kKernels)
    if (Offered(row)) return row;
  return kKernels[std::size(kKernels) - 1];
}

// The forced kernel of TARVOK_RESAMPLER_KERNEL when the CPU offers it, else the default.
const TKernelRow& StartRow() {
  if (const char* env = std::getenv("TARVOK_RESAMPLER_KERNEL"); env && *env) {
    TResamplerKernel kernel;
    if (ResamplerKernelFromName(env, kernel) && kernel != TResamplerKernel::Auto) {
      if (const TKernelRow* row = RowOf(kernel); row && Offered(*row)) return *row;
    }
  }
  return DefaultRow();
}

// Chosen while statics are set up; read by the mixing threads without a lock.
std::atomic<const TKernelRow*> gKernel{&StartRow()};

}  // namespace

const char* ResamplerKernelName(TResamplerKernel iKernel) {
  if (iKernel == TResamplerKernel::Auto) return "auto";
  const TKernelRow* row = RowOf(iKernel);
  return row ? row->Name : "";
}

bool ResamplerKernelFromName(std::string_view iName, TResamplerKernel& oKernel) {
  if (iName == "auto") {
    oKernel = TResamplerKernel::Auto;
    return true;
  }
  for (const TKernelRow& row : kKernels)
    if (iName == row.Name) {
      oKernel = row.Kernel;
      return true;
    }
  return false;
}

std::vector<TResamplerKernel> OfferedResamplerKernels() {
  std::vector<TResamplerKernel> kernels;
  for (const TKernelRow& row : kKernels)
    if (Offered(row)) kernels.push_back(row.Kernel);
  return kernels;
}

TResamplerKernel GetResamplerKernel() { return gKernel.load(std::memory_order_relaxed)->Kernel; }

bool SetResamplerKernel(TResamplerKernel iKernel) {
  const TKernelRow* row = iKernel == TResamplerKernel::Auto ? &DefaultRow() : RowOf(iKernel);
  if (!row || !Offered(*row)) return false;
  gKernel.store(row, std::memory_order_relaxed);
  return true;
}

namespace {
void Run(TRun& r, const float* const* hist, DWORD chans, float* out, int64_t n) {
  gKernel.load(std::memory_order_relaxed)->Run(r, hist, chans, out, n);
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
  if (fChans == 2) {
    // Both channels in one pass over the input.
    float* h0 = fHist.data() + at;
    float* h1 = h0 + fCap;
    for (int64_t i = 0; i < frames; ++i) {
      h0[i] = in[2 * i];
      h1[i] = in[2 * i + 1];
    }
  } else {
    for (DWORD c = 0; c < fChans; ++c) {
      float* h = fHist.data() + c * fCap + at;
      for (int64_t i = 0; i < frames; ++i) h[i] = in[i * fChans + c];
    }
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
  // A row's taps may reach past what the filter itself needs (they are zero there): the history
  // must hold them too, so that no row reads beyond the frames written.
  const int64_t reach = taps - f.half;
  // The last input index an output frame may stand at with what is held now.
  const int64_t last = fEnded ? std::min(fEndAt - 1, fEnd - 1 - reach) : fEnd - 1 - reach;
  if (last < fIdx || frames <= 0) return 0;
  // Output k stands at fIdx + (fPhase + k M) / L; its whole part stays within last while
  // fPhase + k M < (last - fIdx + 1) L.
  const int64_t limit = (last - fIdx + 1) * f.L - fPhase;
  const int64_t n = std::min(frames, (limit + f.M - 1) / f.M);
  if (f.exact && fChans <= kMaxResamplerChans) {
    const float* hist[kMaxResamplerChans];
    for (DWORD c = 0; c < fChans; ++c) hist[c] = fHist.data() + c * fCap;
    TRun r{f.coef.data(), taps, f.L, f.M / f.L, f.M % f.L, fIdx - f.half + 1 - fBase, fPhase};
    Run(r, hist, fChans, out, n);
    fIdx = r.start + fBase + f.half - 1;
    fPhase = r.phase;
    return n;
  }
  for (int64_t k = 0; k < n; ++k) {
    const int64_t start = fIdx - f.half + 1 - fBase;
    const int64_t pos = fPhase * f.rows;
    const int64_t row = pos / f.L;
    const float a = float(double(pos % f.L) / double(f.L));
    const float* h0 = f.coef.data() + row * taps;
    const float* h1 = h0 + taps;
    for (DWORD c = 0; c < fChans; ++c) {
      const float* x = fHist.data() + c * fCap + start;
      const float y0 = DotBase(x, h0, taps);
      out[k * fChans + c] = y0 + a * (DotBase(x, h1, taps) - y0);
    }
    fPhase += f.M;
    if (fPhase >= f.L) {
      fIdx += fPhase / f.L;
      fPhase %= f.L;
    }
  }
  return n;
}

int64_t TResampler::Pending() const { return std::max<int64_t>(0, fInputEnd - fIdx - (fPhase > 0 ? 1 : 0)); }

int64_t TResampler::Lookahead() const {
  if (fEnded) return 0;
  return std::max<int64_t>(0, fIdx + (fFilter->taps - fFilter->half) + 1 - fEnd);
}

int64_t TResampler::Unreached() const { return std::max<int64_t>(0, fInputEnd - fIdx); }

int64_t TResampler::FramesUntilInput(int64_t ahead) const {
  const int64_t at = fInputEnd + ahead;
  if (fIdx >= at) return 0;
  // Output k stands at fIdx + (fPhase + k M) / L, which reaches at once fPhase + k M >= (at - fIdx) L.
  const TResamplerFilter& f = *fFilter;
  return ((at - fIdx) * f.L - fPhase + f.M - 1) / f.M;
}

void TResampler::DropUnreached() {
  const int64_t cut = std::max(fBase, std::min(fIdx, fInputEnd));
  fEnd = fInputEnd = cut;
  fEnded = false;
  fEndAt = 0;
}

}  // namespace tarvok::audio
