// The mixer's rate converter: a band-limited (Kaiser-windowed sinc) polyphase resampler whose
// filters are made once per pair of rates and whose history has a fixed size, so that after it is
// made it allocates nothing, and a seek or a new join only clears its history.
//
//   TResampler rs(44100, 48000, 2, 256);            // on a control thread: tables and history
//   while (rs.Produce(out, n) < n && !rs.Finished()) // on the mixing thread
//     rs.Push(chunk, pulled) or rs.End();
//
// Output frame n stands at input time n x in/out: frame 0 is input frame 0, with silence before it
// (no delay to make up). The output depends only on the input frames, never on how they were
// pushed or how the output was asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "audio/bass.h"

namespace tarvok::audio {

struct TResamplerFilter;

// The loops that compute the filter's dot products. At start the first the CPU offers of AVX-512,
// AVX2 and the plain loop (the fastest where measured comes first), unless the environment
// variable TARVOK_RESAMPLER_KERNEL names one ("base", "avx2", "avx512") that the CPU offers.
enum class TResamplerKernel { Auto, Base, Avx2, Avx512 };
const char* ResamplerKernelName(TResamplerKernel iKernel);
bool ResamplerKernelFromName(std::string_view iName, TResamplerKernel& oKernel);
// Those the running CPU offers, in the order of preference.
std::vector<TResamplerKernel> OfferedResamplerKernels();
TResamplerKernel GetResamplerKernel();
// Forces a kernel for every resampler from their next output (Auto: the default again); false,
// changing nothing, when the CPU does not offer it. Any thread; the mixing threads see it at once.
bool SetResamplerKernel(TResamplerKernel iKernel);

class TResampler {
 public:
  // maxPush: the most frames one Push hands in. Allocates (and may build the filter tables).
  TResampler(DWORD inRate, DWORD outRate, DWORD chans, int64_t maxPush);
  ~TResampler();
  TResampler(const TResampler&) = delete;
  TResampler& operator=(const TResampler&) = delete;

  // The rest is real-time safe: no allocation, no lock.
  // Back to the state after construction.
  void Reset();
  // Appends interleaved input frames (at most maxPush).
  void Push(const float* in, int64_t frames);
  // The input has ended: the output runs on to the time of its last frame, then finishes.
  void End();
  // Writes up to frames interleaved output frames that the input so far allows; returns the count.
  int64_t Produce(float* out, int64_t frames);
  bool Finished() const { return fEnded && fIdx >= fEndAt; }
  bool Ended() const { return fEnded; }
  // Input frames pushed that the output has not reached yet (the converter's share of a source's
  // position).
  int64_t Pending() const;
  // Input frames it still needs before the next output frame can be made.
  int64_t Lookahead() const;
  // Input frames pushed at or after the next output frame's time (its whole frame included).
  int64_t Unreached() const;
  // Output frames to make before the output's time reaches the input frame ahead frames after the
  // last one pushed (at or before it when ahead is not positive); 0 once it stands there.
  int64_t FramesUntilInput(int64_t ahead) const;
  // Forgets the input the output has not reached (Unreached), and an end pushed after it: what is
  // pushed next follows the input the output has reached (the source jumped at this frame).
  void DropUnreached();

 private:
  void Compact();

  std::shared_ptr<const TResamplerFilter> fFilter;
  const DWORD fChans;
  int64_t fCap;              // frames of history per channel
  std::vector<float> fHist;  // planar: channel c at c x fCap
  int64_t fBase = 0;         // input index of the first frame held
  int64_t fEnd = 0;          // input index after the last frame held (padding included)
  int64_t fInputEnd = 0;     // input index after the last frame pushed
  int64_t fIdx = 0;          // the next output frame's input time: fIdx + fPhase / L
  int64_t fPhase = 0;
  bool fEnded = false;
  int64_t fEndAt = 0;
};

}  // namespace tarvok::audio
