// Cost of the tempo stage per stream, in multiples of real time: 30 s of stereo 44.1 kHz audio
// through a stage at tempo +10 %, at pitch +2 semitones, and at tempo and pitch 0 (pass-through).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/bass.h"

namespace {

using namespace tarvok;

constexpr int kRate = 44100;
constexpr int64_t kFrames = 30 * kRate;

// A 32-bit float WAV image of a two-tone stereo signal, made once.
const std::string& Image() {
  static const std::string image = [] {
    std::vector<float> s(size_t(kFrames * 2));
    for (int64_t f = 0; f < kFrames; ++f) {
      const double t = double(f) / kRate;
      s[size_t(2 * f)] = float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1250 * t));
      s[size_t(2 * f + 1)] = float(0.3 * std::sin(2 * M_PI * 660 * t));
    }
    std::string f;
    auto u32 = [&](uint32_t v) { f.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.append(reinterpret_cast<const char*>(&v), 2); };
    f += "RIFF";
    u32(uint32_t(36 + s.size() * 4));
    f += "WAVEfmt ";
    u32(16);
    u16(3);
    u16(2);
    u32(kRate);
    u32(kRate * 8);
    u16(8);
    u16(32);
    f += "data";
    u32(uint32_t(s.size() * 4));
    f.append(reinterpret_cast<const char*>(s.data()), s.size() * 4);
    return f;
  }();
  return image;
}

void Stage(benchmark::State& state, float tempo, float pitch) {
  const std::string& img = Image();
  std::vector<float> block(2 * 4096);
  int64_t frames = 0;
  for (auto _ : state) {
    HSTREAM src = BASS_StreamCreateFile(true, img.data(), 0, img.size(), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    HSTREAM stage = BASS_FX_TempoCreate(src, BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
    if (tempo != 0) BASS_ChannelSetAttribute(stage, BASS_ATTRIB_TEMPO, tempo);
    if (pitch != 0) BASS_ChannelSetAttribute(stage, BASS_ATTRIB_TEMPO_PITCH, pitch);
    for (;;) {
      const DWORD got = BASS_ChannelGetData(stage, block.data(), DWORD(block.size() * 4));
      if (got == 0 || got == 0xFFFFFFFF) break;
    }
    BASS_StreamFree(stage);
    frames += kFrames;  // the source's audio, the stream's duration at tempo 0
  }
  // Seconds of source audio processed per second of CPU: the real-time multiple of one stream.
  state.counters["x_realtime"] =
      benchmark::Counter(double(frames) / kRate, benchmark::Counter::kIsRate);
}

void BM_TempoPassThrough(benchmark::State& s) { Stage(s, 0, 0); }
void BM_TempoPlus10Percent(benchmark::State& s) { Stage(s, 10, 0); }
void BM_PitchPlus2Semitones(benchmark::State& s) { Stage(s, 0, 2); }
BENCHMARK(BM_TempoPassThrough)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TempoPlus10Percent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchPlus2Semitones)->Unit(benchmark::kMillisecond);

}  // namespace
