// Signals for the mixer tests: float WAV images held in memory and opened as decoding channels.
#pragma once

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/channel.h"
#include "classes/log_hooks.h"

namespace tarvok::test {

// The flags of a decoding channel of float samples, which the mixer tests pull by hand.
inline constexpr DWORD kDecode = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;

// A 32-bit float WAV image of interleaved samples.
inline std::string FloatWavImage(int rate, int chans, const std::vector<float>& samples) {
  std::string f;
  auto u32 = [&](uint32_t v) { f.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.append(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = uint32_t(samples.size() * 4);
  f += "RIFF";
  u32(36 + bytes);
  f += "WAVEfmt ";
  u32(16);
  u16(3);
  u16(uint16_t(chans));
  u32(uint32_t(rate));
  u32(uint32_t(rate * chans * 4));
  u16(uint16_t(chans * 4));
  u16(32);
  f += "data";
  u32(bytes);
  f.append(reinterpret_cast<const char*>(samples.data()), bytes);
  return f;
}

// Signals made by gen(frame, channel), kept alive for the channels opened on them.
class TSignals {
 public:
  HSTREAM Open(int rate, int chans, int64_t frames, const std::function<float(int64_t, int)>& gen) {
    std::vector<float> s(size_t(frames) * chans);
    for (int64_t f = 0; f < frames; ++f)
      for (int c = 0; c < chans; ++c) s[size_t(f * chans + c)] = gen(f, c);
    fImages.push_back(FloatWavImage(rate, chans, s));
    const std::string& img = fImages.back();
    return BASS_StreamCreateFile(true, img.data(), 0, img.size(), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  }
  HSTREAM Constant(int rate, int chans, int64_t frames, float value) {
    return Open(rate, chans, frames, [value](int64_t, int) { return value; });
  }

 private:
  std::deque<std::string> fImages;  // stable addresses
};

// A channel that delivers a constant for a while, then raises from every pull: a source whose disk
// went away.
class TBreakingChannel final : public audio::TChannel {
 public:
  TBreakingChannel(DWORD rate, DWORD chans, int64_t goodFrames, float value)
      : fGood(goodFrames), fValue(value) {
    SetFormat(rate, chans, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN);
  }
  int Raised() const { return fRaised.load(); }

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    if (fAt >= fGood) {
      ++fRaised;
      throw std::runtime_error("the disk went away");
    }
    const int64_t n = std::min(frames, fGood - fAt);
    std::fill(out, out + n * Info().chans, fValue);
    fAt += n;
    return n;
  }
  bool DoSeek(int64_t& frame) override {
    fAt = frame;
    return true;
  }

 private:
  const int64_t fGood;
  const float fValue;
  int64_t fAt = 0;
  std::atomic<int> fRaised{0};
};

// The system-log entries made while it lives. An entry another thread started just before the hook
// was removed may still arrive: it goes into a state the hook shares.
class TLogEntries {
 public:
  TLogEntries() : fState(std::make_shared<TState>()) {
    std::shared_ptr<TState> state = fState;
    SetSystemLogHook([state](TLogCategory c, const std::string& text) {
      std::lock_guard guard(state->Lock);
      state->Entries.emplace_back(c, text);
    });
  }
  ~TLogEntries() { SetSystemLogHook({}); }
  std::vector<std::pair<TLogCategory, std::string>> Entries() {
    std::lock_guard guard(fState->Lock);
    return fState->Entries;
  }
  // Waits (up to 5 s) until there are at least count entries.
  std::vector<std::pair<TLogCategory, std::string>> WaitFor(size_t count) {
    for (int i = 0; i < 500 && Entries().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Entries();
  }

 private:
  struct TState {
    std::mutex Lock;
    std::vector<std::pair<TLogCategory, std::string>> Entries;
  };
  std::shared_ptr<TState> fState;
};

}  // namespace tarvok::test
