// The tempo stage over Rubber Band in real-time mode.
#include "audio/tempo_stream.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarvok::audio {

namespace {

using RubberBand::RubberBandStretcher;

constexpr int64_t kBlock = 2048;  // largest stretch of frames handed to or taken from the stretcher
constexpr float kMinTempo = -95;
constexpr float kMaxTempo = 5000;
constexpr float kMaxPitch = 60;

double Speed(float tempo) { return 1.0 + double(tempo) / 100.0; }

}  // namespace

TTempoStream::TTempoStream(std::shared_ptr<TChannel> source, DWORD flags, bool freeSource)
    : fSource(std::move(source)), fSourceHandle(fSource->Handle()), fFreeSource(freeSource) {
  const BASS_CHANNELINFO& si = fSource->Info();
  SetFormat(si.freq, si.chans, flags, si.ctype);
  fInterleaved.resize(size_t(kBlock * si.chans));
  fPlanarIn.assign(si.chans, std::vector<float>(size_t(kBlock)));
  fPlanarOut.assign(si.chans, std::vector<float>(size_t(kBlock)));
  for (auto& v : fPlanarIn) fInPtrs.push_back(v.data());
  for (auto& v : fPlanarOut) fOutPtrs.push_back(v.data());
  fOutPosition.store(fSource->Position(), std::memory_order_relaxed);
}

TTempoStream::~TTempoStream() {
  fSource.reset();
  if (fFreeSource) FreeChannel(fSourceHandle);  // the stage owns its source
}

bool TTempoStream::SetExtraAttribute(DWORD attrib, float value) {
  const bool tempo = attrib == BASS_ATTRIB_TEMPO;
  if (!tempo && attrib != BASS_ATTRIB_TEMPO_PITCH) {
    SetError(beIllegalType);
    return false;
  }
  if (!std::isfinite(value) || (tempo && (value < kMinTempo || value > kMaxTempo)) ||
      (!tempo && std::fabs(value) > kMaxPitch)) {
    SetError(beIllegalParam);
    return false;
  }
  std::unique_ptr<RubberBandStretcher> made;
  if (value != 0) {
    bool have;
    {
      bool seeking;
      auto guard = LockKind(seeking);
      if (!guard.owns_lock()) {  // a mixing thread that missed the stage
        SetError(beNotAvailable);
        return false;
      }
      have = fStretcher != nullptr;
    }
    if (!have) {
      made = std::make_unique<RubberBandStretcher>(
          Info().freq, Info().chans,
          RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFaster |
              RubberBandStretcher::OptionThreadingNever | RubberBandStretcher::OptionPitchHighConsistency);
      made->setMaxProcessSize(size_t(kBlock));
    }
  }
  // The stretcher takes its new ratios here, on the control thread, where it may allocate; the
  // pull then finds it ready.
  bool seeking;
  auto guard = LockKind(seeking);
  if (!guard.owns_lock() || seeking) {  // a mixing thread, while another thread holds or seeks the stage
    SetError(beNotAvailable);
    return false;
  }
  if (!fStretcher && made) fStretcher = std::move(made);
  (tempo ? fTempo : fPitch).store(value, std::memory_order_relaxed);
  if (fStretcher) {
    if (!fStretching && (fTempo.load() != 0 || fPitch.load() != 0)) {
      StartStretching();
    } else if (fStretching) {
      ApplyRatios();
      Prime();
    }
  }
  PublishPosition();
  SetError(beOK);
  return true;
}

bool TTempoStream::GetExtraAttribute(DWORD attrib, float& value) {
  if (attrib != BASS_ATTRIB_TEMPO && attrib != BASS_ATTRIB_TEMPO_PITCH) {
    SetError(beIllegalType);
    return false;
  }
  value = (attrib == BASS_ATTRIB_TEMPO ? fTempo : fPitch).load(std::memory_order_relaxed);
  SetError(beOK);
  return true;
}

// Mixing path: no allocation (the stretcher was made, set and primed by the thread that set the
// attribute or the position, and its buffers are sized for kBlock); the source's pull takes the
// source's lock.
int64_t TTempoStream::DoRead(float* out, int64_t frames) {
  if (!fStretching && fStretcher &&
      (fTempo.load(std::memory_order_relaxed) != 0 || fPitch.load(std::memory_order_relaxed) != 0))
    StartStretching();  // not reached after a set or a seek, which start it themselves
  int64_t got;
  if (fStretching) {
    got = ReadStretched(out, frames);
  } else {
    got = fSource->GetData(out, frames);
    if (got < 0) got = 0;
    else if (got == 0) got = fSource->Ended() ? 0 : kNoDataYet;
  }
  PublishPosition();
  return got;
}

void TTempoStream::PublishPosition() {
  const int64_t source = fSource->PublishedPosition();
  fOutPosition.store(fStretching ? std::max<int64_t>(0, source - std::llround(fInFlight)) : source,
                     std::memory_order_relaxed);
}

// With the lock, on the thread that set the attribute or the position: the stretcher allocates what
// it needs for the current ratios the first time it turns input into output after a reset, so that
// happens here, with the source's first frames, and the pull finds their output waiting.
void TTempoStream::StartStretching() {
  fStretching = true;
  fFlushed = false;
  fInFlight = 0;
  fAppliedTempo = fAppliedPitch = 0;
  ApplyRatios();
  // Real-time mode: padding the start and dropping the start delay keeps output aligned with input.
  std::fill(fInterleaved.begin(), fInterleaved.end(), 0.0f);
  for (auto& v : fPlanarIn) std::fill(v.begin(), v.end(), 0.0f);
  auto pad = int64_t(fStretcher->getPreferredStartPad());
  while (pad > 0) {
    const int64_t n = std::min(pad, kBlock);
    fStretcher->process(fInPtrs.data(), size_t(n), false);
    pad -= n;
  }
  fDropOut = int64_t(fStretcher->getStartDelay());
  Prime();
}

// With the lock, off the mixing thread: feeds the stretcher until it turned input into output with
// its current ratios once, which is when it allocates for them.
void TTempoStream::Prime() {
  const int before = std::max(0, fStretcher->available());
  for (int i = 0; i < 64 && !fFlushed && fStretcher->available() <= before; ++i)
    if (!Feed()) break;
}

// Hands the stretcher the frames it asks for from the source; false when none came now.
bool TTempoStream::Feed() {
  RubberBandStretcher& st = *fStretcher;
  const size_t chans = Info().chans;
  const int64_t want = std::clamp<int64_t>(int64_t(st.getSamplesRequired()), 1, kBlock);
  const int64_t got = fSource->GetData(fInterleaved.data(), want);
  if (got < 0) {
    st.process(fInPtrs.data(), 0, true);
    fFlushed = true;
    return true;
  }
  if (got == 0) return false;  // a live source that ran dry
  for (int64_t i = 0; i < got; ++i)
    for (size_t c = 0; c < chans; ++c) fPlanarIn[c][size_t(i)] = fInterleaved[size_t(i) * chans + c];
  st.process(fInPtrs.data(), size_t(got), false);
  fInFlight += double(got);
  return true;
}

// With the lock, on the thread that set the attribute (Rubber Band may reconfigure, allocating).
void TTempoStream::ApplyRatios() {
  const float tempo = fTempo.load(std::memory_order_relaxed);
  const float pitch = fPitch.load(std::memory_order_relaxed);
  if (tempo != fAppliedTempo || !fStretching) fStretcher->setTimeRatio(1.0 / Speed(tempo));
  if (pitch != fAppliedPitch || !fStretching) fStretcher->setPitchScale(std::pow(2.0, double(pitch) / 12.0));
  fAppliedTempo = tempo;
  fAppliedPitch = pitch;
}

// Pulling path: no allocation; the source's pull takes the source's lock.
int64_t TTempoStream::ReadStretched(float* out, int64_t frames) {
  RubberBandStretcher& st = *fStretcher;
  const size_t chans = Info().chans;
  const double speed = Speed(fAppliedTempo);
  int64_t done = 0;
  while (done < frames) {
    const int avail = st.available();
    if (avail < 0) break;  // everything was delivered after the source ended
    if (avail > 0) {
      const int64_t n = std::min<int64_t>({int64_t(avail), kBlock, fDropOut + frames - done});
      st.retrieve(fOutPtrs.data(), size_t(n));
      const int64_t skip = std::min(n, fDropOut);
      fDropOut -= skip;
      for (int64_t i = skip; i < n; ++i)
        for (size_t c = 0; c < chans; ++c) out[size_t(done + i - skip) * chans + c] = fPlanarOut[c][size_t(i)];
      done += n - skip;
      fInFlight -= double(n - skip) * speed;
      continue;
    }
    if (fFlushed || !Feed()) break;
  }
  if (done > 0) return done;
  return fFlushed ? 0 : kNoDataYet;
}

bool TTempoStream::DoSeek(int64_t& frame) {
  if (!fSource->SetPosition(frame)) return false;
  frame = fSource->Position();
  if (fStretching) {
    fStretching = false;  // starts afresh (or passes through again at tempo and pitch 0)
    fStretcher->reset();
    // On a mixing thread (a loop of a mix-time sync) this allocates inside the stretcher: loop a
    // tempo stage's source, or seek it from a control thread.
    if (fTempo.load(std::memory_order_relaxed) != 0 || fPitch.load(std::memory_order_relaxed) != 0) StartStretching();
  }
  PublishPosition();
  return true;
}

// Without the stage's lock: the source's own calls (a control thread may wait there for a pull of
// the source, never a pull for it).
int64_t TTempoStream::DoLength() { return fSource->Length(); }

TChannel* TTempoStream::PassThroughSource() { return fStretching ? nullptr : fSource.get(); }

int64_t TTempoStream::DoPosition(int64_t) { return fOutPosition.load(std::memory_order_relaxed); }

const char* TTempoStream::DoGetTags(DWORD kind) { return fSource->GetTags(kind); }

bool TTempoStream::DoCopyTags(DWORD kind, std::string& out) { return fSource->CopyTags(kind, out); }

}  // namespace tarvok::audio

namespace tarvok {

HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags) {
  using namespace audio;
  auto source = FindChannel(chan);
  if (!source) return 0;
  if (flags & BASS_SAMPLE_8BITS) {
    SetError(beFormat);
    return 0;
  }
  if (!(source->Info().flags & BASS_STREAM_DECODE)) {
    SetError(BASS_ERROR_FX_NODECODE);
    return 0;
  }
  const int64_t at = source->Position();
  auto stage = std::make_shared<TTempoStream>(source, flags & ~BASS_FX_FREESOURCE, (flags & BASS_FX_FREESOURCE) != 0);
  // The stage's own position starts where the source stands, so that its syncs count alike.
  if (at > 0) stage->SetPosition(at);
  HSTREAM h = RegisterChannel(std::move(stage));
  SetError(beOK);
  return h;
}

DWORD BASS_FX_TempoGetSource(HSTREAM chan) {
  auto ch = audio::FindChannel(chan);
  if (!ch) return 0;
  auto* stage = dynamic_cast<audio::TTempoStream*>(ch.get());
  if (!stage) {
    audio::SetError(beHandle);
    return 0;
  }
  audio::SetError(beOK);
  return stage->SourceHandle();
}

}  // namespace tarvok
