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
#include <vector>

#include "audio/bass.h"

namespace tarvok::audio {

struct TResamplerFilter;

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
