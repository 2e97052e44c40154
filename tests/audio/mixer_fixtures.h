// Signals for the mixer tests: float WAV images held in memory and opened as decoding channels.
#pragma once

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "audio/bass.h"

namespace tarvok::test {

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

}  // namespace tarvok::test
