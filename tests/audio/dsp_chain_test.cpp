// DSPs and effects inserted on a channel in priority order, and the channel-mix, automatic-gain and
// compressor effects that sound-processing chains install.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "audio/bass_tools.h"
#include "mixer_fixtures.h"

namespace tarvok {
namespace {

using test::kDecode;

// What each DSP saw: its name and the first sample of each block, in call order (no allocation).
struct TLog {
  // Entry i of both arrays belongs to the same call, and count is the number of entries filled.
  // The arrays are equally long, so one bound check serves both.
  std::array<char, 4096> who{};
  std::array<float, 4096> first{};
  int count = 0;
};
// User data of one DSP. The log is shared, the name and the amount added are its own; the channel
// is handed a plain pointer to it, so the object has to outlive the DSP.
struct TStep {
  TLog* log;
  char name;
  float add;
};
// Records the incoming first sample before it changes the block. The log therefore shows what the
// stages ahead of this one have done, and the DSP's own addition shows up only in the next entry.
void Step(HDSP, DWORD, void* buffer, DWORD length, void* user) {
  auto* s = static_cast<TStep*>(user);
  auto* data = static_cast<float*>(buffer);
  if (s->log->count < int(s->log->who.size())) {
    s->log->who[size_t(s->log->count)] = s->name;
    s->log->first[size_t(s->log->count)] = data[0];
    ++s->log->count;
  }
  // length counts bytes, and a float sample takes 4 of them.
  for (DWORD i = 0; i < length / 4; ++i) data[i] += s->add;
}

// Silence goes in and each stage leaves its own trace: 0 + 1 = 1, + 10 = 11, x 2 = 22, + 100 =
// 122. Another order gives other numbers, so the values confirm the sequence that the names show.
TEST(DspChain, HigherPriorityRunsFirstOnEveryBlock) {
  test::TSignals sig;
  HSTREAM h = sig.Constant(48000, 2, 48000, 0.0f);
  TLog log;
  TStep low{&log, 'L', 100}, high{&log, 'H', 1}, mid{&log, 'M', 10};
  // Set out of order; an amplification effect sits between the middle and the low one.
  ASSERT_NE(BASS_ChannelSetDSP(h, Step, &low, -6), 0u);
  ASSERT_NE(BASS_ChannelSetDSP(h, Step, &high, 1), 0u);
  // Effects share the priority scale with DSPs: -3 places this one after mid (0) and before low
  // (-6).
  HFX fx = BASS_ChannelSetFX(h, BASS_FX_BFX_VOLUME, -3);
  const BASS_BFX_VOLUME twice{BASS_BFX_CHANALL, 2.0f};
  ASSERT_TRUE(BASS_FXSetParameters(fx, &twice));
  ASSERT_NE(BASS_ChannelSetDSP(h, Step, &mid, 0), 0u);
  std::vector<float> buf(2 * 2000);
  int blocks = 0;
  // 1000 frames, 7, a single one and 1024, at 8 bytes per stereo float frame.
  for (DWORD bytes : {8000u, 7u * 8, 8u, 4096u * 2}) {
    ASSERT_EQ(BASS_ChannelGetData(h, buf.data(), bytes), bytes / 8 * 8);
    ++blocks;
  }
  // Three entries per read: a DSP is called once for the block, even for a single frame, and a
  // large read is not cut into several calls.
  ASSERT_EQ(log.count, 3 * blocks);
  for (int b = 0; b < blocks; ++b) {
    EXPECT_EQ(std::string(&log.who[size_t(3 * b)], 3), "HML") << "block " << b;
    EXPECT_EQ(log.first[size_t(3 * b)], 0.0f);
    EXPECT_EQ(log.first[size_t(3 * b + 1)], 1.0f);   // after the high one
    EXPECT_EQ(log.first[size_t(3 * b + 2)], 22.0f);  // after the middle one and the effect
  }
  // The log ends at the input of the low DSP; its + 100 can only be seen in the delivered data.
  EXPECT_EQ(buf[0], 122.0f);
  BASS_StreamFree(h);
}

// Pulls the whole channel after fx was set on it with params.
template <class P>
std::vector<float> WithEffect(HSTREAM h, DWORD type, const P& params) {
  // Takes the channel over: h is freed before the return, so a caller needs a fresh one for each
  // effect. The buffer holds one second of 48 kHz stereo, and a shorter channel gives a shorter
  // result. A failed read gives an empty vector, which PeakOf would report as 0.
  HFX fx = BASS_ChannelSetFX(h, type, 0);
  EXPECT_NE(fx, 0u);
  EXPECT_TRUE(BASS_FXSetParameters(fx, &params));
  std::vector<float> out(2 * 48000);
  DWORD got = BASS_ChannelGetData(h, out.data(), DWORD(out.size() * 4));
  out.resize(got == 0xFFFFFFFF ? 0 : got / 4);
  BASS_StreamFree(h);
  return out;
}

// from and to count interleaved samples, not frames: in stereo, index 48000 is frame 24000, half a
// second in. A range past the end is cut short.
float PeakOf(const std::vector<float>& v, size_t from, size_t to) {
  float p = 0;
  for (size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

// Bit n of an output channel's mask selects input channel n. Several selected inputs are averaged,
// not summed: mask 3 gives (0.2 + 0.6) / 2 = 0.4. An empty mask gives silence.
TEST(DspChain, ChannelMixRoutesByMask) {
  struct TCase {
    const char* what;
    // One mask per output channel. Entries that a case leaves out are zero.
    std::array<int, 30> masks;
    float left, right;
  };
  std::array<int, 30> identity{};
  for (int i = 0; i < 30; ++i) identity[size_t(i)] = 1 << i;
  const TCase cases[] = {
      {"identity", identity, 0.2f, 0.6f},
      {"left only", {1, 1}, 0.2f, 0.2f},
      {"right only", {2, 2}, 0.6f, 0.6f},
      {"left plus right", {3, 3}, 0.4f, 0.4f},
      {"swap", {2, 1}, 0.6f, 0.2f},
      {"silent row", {1, 0}, 0.2f, 0.0f},
  };
  for (const TCase& c : cases) {
    test::TSignals sig;
    HSTREAM h = sig.Open(48000, 2, 4800, [](int64_t, int ch) { return ch == 0 ? 0.2f : 0.6f; });
    // The struct carries only a pointer to the masks, which stay alive in cases throughout the
    // loop.
    const BASS_BFX_MIX mix{c.masks.data()};
    auto out = WithEffect(h, BASS_FX_BFX_MIX, mix);
    ASSERT_EQ(out.size(), 9600u) << c.what;
    // Even indices are the left channel, odd ones the right: 100 and 101 are the two samples of
    // frame 50.
    EXPECT_FLOAT_EQ(out[100], c.left) << c.what;
    EXPECT_FLOAT_EQ(out[101], c.right) << c.what;
  }
}

TEST(DspChain, DynamicsEffectsHoldTheirLevels) {
  // 1 kHz at 48 kHz repeats after 48 frames and has its crest on frame 12, so a sample really
  // reaches amp and PeakOf can be compared with it directly.
  auto sine = [](float amp) {
    return [amp](int64_t f, int) { return float(amp * std::sin(2 * M_PI * 1000.0 * double(f) / 48000.0)); };
  };
  {  // peak compressor: loud peaks come down to the threshold (at once without attack), quiet ones stay
    test::TSignals sig;
    auto out = WithEffect(sig.Open(48000, 2, 48000, sine(1.0f)), BASS_FX_BFX_COMPRESSOR,
                          BASS_BFX_COMPRESSOR{0.5f, 0.0f, 50.0f, BASS_BFX_CHANALL});
    // Measured from the first sample: with an attack of 0 not even the first crest may pass the
    // threshold of 0.5.
    EXPECT_LE(PeakOf(out, 0, 96000), 0.5f + 1e-6f);
    // The second half must also stay close to 0.5, so an effect that cuts too deeply fails as
    // well.
    EXPECT_NEAR(PeakOf(out, 48000, 96000), 0.5f, 0.01f);
    test::TSignals quiet;
    out = WithEffect(quiet.Open(48000, 2, 48000, sine(0.3f)), BASS_FX_BFX_COMPRESSOR,
                     BASS_BFX_COMPRESSOR{0.5f, 1.0f, 50.0f, BASS_BFX_CHANALL});
    EXPECT_NEAR(PeakOf(out, 48000, 96000), 0.3f, 0.001f);
  }
  {  // ratio compressor: 0 dB against -6 dB at 2:1 comes out at -3 dB, plus 1 dB make-up
    test::TSignals sig;
    auto out = WithEffect(sig.Constant(48000, 2, 48000, 1.0f), BASS_FX_BFX_COMPRESSOR2,
                          BASS_BFX_COMPRESSOR2{1.0f, -6.0f, 2.0f, 1.0f, 50.0f, BASS_BFX_CHANALL});
    // -6 + 6 / 2 = -3 dB, + 1 dB gain = -2 dB. Index 90000 is frame 45000, long after the 1 ms
    // attack, and on a constant signal one sample is the level.
    EXPECT_NEAR(20 * std::log10(out[90000]), -2.0, 0.05);
  }
  {  // the detector sees a steady tone at its peak, whatever its wave: 0 dB against -15 dB at 3:1 is -10 dB
    // The sign changes after 24 frames, so a full period is 48 frames, which is 1 kHz.
    auto square = [](int64_t f, int) { return (f / 24) % 2 ? -1.0f : 1.0f; };
    const std::pair<const char*, std::function<float(int64_t, int)>> tones[] = {{"1 kHz sine", sine(1.0f)},
                                                                                {"1 kHz square", square}};
    for (const auto& [what, tone] : tones) {
      test::TSignals sig;
      auto out = WithEffect(sig.Open(48000, 2, 48000, tone), BASS_FX_BFX_COMPRESSOR2,
                            BASS_BFX_COMPRESSOR2{0.0f, -15.0f, 3.0f, 10.0f, 50.0f, BASS_BFX_CHANALL});
      // -15 + 15 / 3 = -10 dB. A detector of mean power would see the sine at -3 dB, reduce it by
      // only 8 dB and leave its peak at -8 dB, outside the tolerance.
      EXPECT_NEAR(20 * std::log10(PeakOf(out, 48000, 96000)), -10.0, 0.5) << what;
    }
  }
  {  // automatic gain: a quiet input rises towards the target, a loud one is cut to it at once
    test::TSignals sig;
    auto out = WithEffect(sig.Open(48000, 2, 48000, sine(0.1f)), BASS_FX_BFX_DAMP,
                          BASS_BFX_DAMP{0.9f, 0.01f, 0.2f, 1.0f, 0.0f, BASS_BFX_CHANALL});
    // The first 960 samples are 10 ms, too short for the gain to have moved noticeably from 1.
    EXPECT_NEAR(PeakOf(out, 0, 960), 0.1f, 0.001f);
    // By the last 62.5 ms the gain has to have grown about ninefold, from 0.1 to 0.9.
    EXPECT_NEAR(PeakOf(out, 90000, 96000), 0.9f, 0.02f);
    test::TSignals loud;
    // The delay of 0.35 s must not hold back a cut: the peak below is taken from the first sample
    // on.
    out = WithEffect(loud.Open(48000, 2, 48000, sine(2.0f)), BASS_FX_BFX_DAMP,
                     BASS_BFX_DAMP{0.9f, 0.01f, 0.2f, 1.0f, 0.35f, BASS_BFX_CHANALL});
    EXPECT_LE(PeakOf(out, 0, 96000), 0.9f + 1e-5f);
  }
}

// Creating each effect succeeds and only setting its parameters is refused. The handle stays valid
// after that, as its removal shows.
TEST(DspChain, BadEffectParametersAreRefused) {
  test::TSignals sig;
  HSTREAM h = sig.Constant(48000, 2, 4800, 0.5f);
  struct TCase {
    const char* what;
    DWORD type;
    std::function<bool(HFX)> set;
  };
  const TCase cases[] = {
      {"compressor threshold 0", BASS_FX_BFX_COMPRESSOR,
       [](HFX fx) {
         const BASS_BFX_COMPRESSOR p{0, 10, 50, -1};
         return BASS_FXSetParameters(fx, &p);
       }},
      {"ratio below 1", BASS_FX_BFX_COMPRESSOR2,
       [](HFX fx) {
         const BASS_BFX_COMPRESSOR2 p{0, -15, 0.5f, 10, 50, -1};
         return BASS_FXSetParameters(fx, &p);
       }},
      {"rate above 1", BASS_FX_BFX_DAMP,
       [](HFX fx) {
         const BASS_BFX_DAMP p{0.9f, 0.03f, 2, 1, 0.35f, -1};
         return BASS_FXSetParameters(fx, &p);
       }},
      {"mix without masks", BASS_FX_BFX_MIX,
       [](HFX fx) {
         const BASS_BFX_MIX p{nullptr};
         return BASS_FXSetParameters(fx, &p);
       }},
  };
  for (const TCase& c : cases) {
    HFX fx = BASS_ChannelSetFX(h, c.type, 0);
    ASSERT_NE(fx, 0u) << c.what;
    EXPECT_FALSE(c.set(fx)) << c.what;
    // Read straight after the refused call, before another BASS call can replace the code.
    EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam) << c.what;
    EXPECT_TRUE(BASS_ChannelRemoveFX(h, fx));
  }
  BASS_StreamFree(h);
  EXPECT_EQ(BASS_ChannelSetFX(h, BASS_FX_BFX_COMPRESSOR, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
}

// Reading the level of a decoding channel consumes its data: each call measures the next 20 ms
// (960 frames), so 48000 frames take 50 calls. The single pulse at frame 30000 lies in the 32nd
// stretch, which is why the maxima are gathered over the whole loop.
TEST(DspChain, LevelReadsOfADecodingChannelMeasureItStretchByStretch) {
  test::TSignals sig;
  HSTREAM h = sig.Open(48000, 2, 48000, [](int64_t f, int c) { return f == 30000 ? (c == 0 ? -0.5f : 0.25f) : 0.0f; });
  DWORD peakLeft = 0, peakRight = 0;
  int reads = 0;
  for (DWORD level; (level = BASS_ChannelGetLevel(h)) != 0xFFFFFFFF; ++reads) {
    // The left level is in the low 16 bits and the right one in the high 16. Full scale is 32768,
    // so -0.5 reads as 16384 and 0.25 as 8192.
    peakLeft = std::max(peakLeft, level & 0xFFFF);
    peakRight = std::max(peakRight, level >> 16);
  }
  EXPECT_EQ(BASS_ErrorGetCode(), beEnded);
  EXPECT_EQ(reads, 50);  // 20 ms each
  EXPECT_EQ(peakLeft, 16384u);
  EXPECT_EQ(peakRight, 8192u);
  EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 48000u * 8);
  BASS_StreamFree(h);
}

}  // namespace
}  // namespace tarvok
