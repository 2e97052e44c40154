// The tempo stage: a decoding channel that changes the tempo and pitch of its source (Rubber Band).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/channel.h"

namespace RubberBand {
class RubberBandStretcher;
}

namespace tarvok::audio {

class TTempoStream final : public TChannel {
 public:
  TTempoStream(std::shared_ptr<TChannel> source, DWORD flags, bool freeSource);
  ~TTempoStream() override;

  DWORD SourceHandle() const { return fSourceHandle; }
  // BASS_ATTRIB_TEMPO (percent) and BASS_ATTRIB_TEMPO_PITCH (semitones). The first change away from
  // 0 makes the stretcher here, on the control thread, and every change sets and primes it here
  // (pulling the source's first frames when it starts), so that the pull never allocates.
  bool SetExtraAttribute(DWORD attrib, float value) override;
  bool GetExtraAttribute(DWORD attrib, float& value) override;

 protected:
  int64_t DoRead(float* out, int64_t frames) override;
  bool DoSeek(int64_t& frame) override;
  // Position, length and tags are answered without the stage's lock: the length and tags are the
  // source's (asked of it directly), the position is what the last pull or seek published.
  bool AnswersWithoutLock() const override { return true; }
  int64_t DoLength() override;
  int64_t DoPosition(int64_t position) override;
  const char* DoGetTags(DWORD kind) override;
  bool DoCopyTags(DWORD kind, std::string& out) override;
  // The source, while nothing is stretched (its frames come through one for one).
  TChannel* PassThroughSource() override;

 private:
  int64_t ReadStretched(float* out, int64_t frames);
  void StartStretching();
  void ApplyRatios();
  bool Feed();
  void Prime();
  // With the lock: where the stage's output stands in the source's frames, for DoPosition.
  void PublishPosition();

  std::shared_ptr<TChannel> fSource;
  const DWORD fSourceHandle;
  const bool fFreeSource;
  std::atomic<float> fTempo{0};
  std::atomic<float> fPitch{0};
  std::atomic<int64_t> fOutPosition{0};

  // Below: with the channel's lock.
  std::unique_ptr<RubberBand::RubberBandStretcher> fStretcher;
  bool fStretching = false;
  bool fFlushed = false;
  float fAppliedTempo = 0;
  float fAppliedPitch = 0;
  int64_t fDropOut = 0;  // output frames of the stretcher's start delay still to drop
  // Source frames handed to the stretcher that the output delivered so far has not reached: the
  // stage stands that far behind its source, also after the source jumped by a sync of its own.
  double fInFlight = 0;
  std::vector<float> fInterleaved;
  std::vector<std::vector<float>> fPlanarIn;
  std::vector<std::vector<float>> fPlanarOut;
  std::vector<float*> fInPtrs;
  std::vector<float*> fOutPtrs;
};

}  // namespace tarvok::audio
