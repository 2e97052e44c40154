// The tempo stage: untouched pass-through at tempo and pitch 0, syncs behind it (and behind the
// mixer's rate converter) on their frames, length under tempo, pitch measured
// in sox's spectrum, source ownership and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "audio/bass_tools.h"
#include "audio/mixer.h"
#include "audio_fixtures.h"
#include "mixer_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

constexpr int kRate = 44100;
constexpr int64_t kFrames = 3 * kRate;

HSTREAM OpenSine(test::TSignals& sig, double hz) {
  return sig.Open(kRate, 2, kFrames, [hz](int64_t f, int) { return float(0.5 * std::sin(2 * M_PI * hz * f / kRate)); });
}

std::vector<float> RenderAll(HSTREAM h) { return audio::RenderFrames(h, 10 * kFrames, 1000); }

// The dominant frequency of the left channel in sox's power spectrum (bins of about 10.8 Hz).
double DominantFrequency(const std::vector<float>& samples, const std::filesystem::path& dir) {
  const auto file = dir / "measured.wav";
  test::WriteFile(file, test::FloatWavImage(kRate, 2, samples));
  std::string out;
  EXPECT_EQ(test::RunTool({"sox", file.string(), "-n", "remix", "1", "stat", "-freq"}, &out, true), 0);
  std::istringstream lines(out);
  std::string line;
  double best = -1, bestPower = -1;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    double f, p;
    std::string rest;
    if (!(fields >> f >> p) || (fields >> rest)) continue;
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  return best;
}

TEST(Tempo, PassesThroughUntouchedAtTempoAndPitchZero) {
  test::TSignals sig;
  const auto reference = RenderAll(OpenSine(sig, 440));
  HSTREAM stage = BASS_FX_TempoCreate(OpenSine(sig, 440), BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  ASSERT_NE(stage, 0u);
  EXPECT_EQ(BASS_ChannelGetLength(stage, BASS_POS_BYTE), QWORD(kFrames) * 8);
  ASSERT_TRUE(BASS_ChannelSetPosition(stage, 8000, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ChannelGetPosition(stage, BASS_POS_BYTE), 8000u);
  ASSERT_TRUE(BASS_ChannelSetPosition(stage, 0, BASS_POS_BYTE));
  EXPECT_EQ(RenderAll(stage), reference);
  BASS_StreamFree(stage);
}

// Mix time: starts the paused mixer source whose handle user points to.
void StartPaused(HSYNC, DWORD, DWORD, void* iUser) {
  BASS_Mixer_ChannelFlags(*static_cast<const DWORD*>(iUser), 0, BASS_MIXER_PAUSE);
}

// A sync on the item's own time line (behind a passing stage, or on a source the mixer pulls
// directly), or on the mixer's side of the source, at a frame of a source at the mixer's rate or at
// another one (pulled ahead through the rate converter): the paused source it starts sounds from
// the first mixer frame at or after the sync's frame.
struct TSyncFrameCase {
  int rate;
  bool staged;
  bool mixerSide;
  int64_t at;  // source frames
};

TEST(Tempo, ASyncOfTheSourceFallsOnItsFrameInTheMixer) {
  const TSyncFrameCase cases[] = {
      // Frames in the first stretch the mixer mixes, in a later one, and on a stretch's first frame.
      {kRate, true, false, 700},   {kRate, true, false, 2500},  {kRate, true, false, 1024},
      {48000, true, false, 700},   {48000, true, false, 2500},  {48000, true, false, 1114},
      {48000, false, false, 3001}, {32000, true, false, 2500},  {48000, false, true, 2500},
  };
  for (const TSyncFrameCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, staged " << c.staged << ", mixer side " << c.mixerSide
                                      << ", at " << c.at);
    test::TSignals sig;
    const DWORD mixer = BASS_Mixer_StreamCreate(kRate, 2, test::kDecode | BASS_MIXER_NONSTOP);
    const HSTREAM source = sig.Constant(c.rate, 2, kFrames, 0.0f);
    const HSTREAM pulled = c.staged ? BASS_FX_TempoCreate(source, test::kDecode | BASS_FX_FREESOURCE) : source;
    DWORD other = sig.Constant(kRate, 2, kFrames, 0.5f);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, pulled, 0));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, other, BASS_MIXER_PAUSE));
    // On the item's own time line behind the stage, as a transition's trigger is set.
    const QWORD bytes = QWORD(c.at) * 8;
    const HSYNC sync = c.mixerSide
                           ? BASS_Mixer_ChannelSetSync(pulled, BASS_SYNC_POS | BASS_SYNC_MIXTIME, bytes, &StartPaused, &other)
                           : BASS_ChannelSetSync(source, BASS_SYNC_POS | BASS_SYNC_MIXTIME, bytes, &StartPaused, &other);
    ASSERT_NE(sync, 0u);
    std::vector<float> out(size_t(4410) * 2);
    ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), DWORD(out.size() * sizeof(float))), DWORD(out.size() * sizeof(float)));
    int64_t first = -1;
    for (int64_t f = 0; f < 4410 && first < 0; ++f)
      if (out[size_t(f * 2)] != 0.0f) first = f;
    const int64_t expected = (c.at * kRate + c.rate - 1) / c.rate;
    EXPECT_EQ(first, expected) << "the other source started away from the sync's frame";
    BASS_StreamFree(mixer);
    BASS_StreamFree(pulled);  // a stage frees its source
    BASS_StreamFree(other);
  }
}

// Mix time: moves the source whose handle user points to back to frame 1000 (a loop).
void LoopBack(HSYNC, DWORD, DWORD, void* iUser) {
  BASS_ChannelSetPosition(*static_cast<const DWORD*>(iUser), QWORD(1000) * 8, BASS_POS_BYTE);
}

TEST(Tempo, ALoopOfASourceAtAnotherRateGoesOnFromItsJumpNotFromWhatWasReadAhead) {
  // 0.25 up to the loop's end at 3000, 0.75 after it: what the converter read past the end must not
  // be heard once the sync moved the source back.
  constexpr int kSourceRate = 48000;
  constexpr int64_t kLoopOut = 3000, kLoopIn = 1000, kOut = 8820;
  test::TSignals sig;
  const DWORD mixer = BASS_Mixer_StreamCreate(kRate, 2, test::kDecode | BASS_MIXER_NONSTOP);
  DWORD source = sig.Open(kSourceRate, 2, kFrames, [](int64_t f, int) { return f < kLoopOut ? 0.25f : 0.75f; });
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
  ASSERT_NE(BASS_ChannelSetSync(source, BASS_SYNC_POS | BASS_SYNC_MIXTIME, QWORD(kLoopOut) * 8, &LoopBack, &source), 0u);
  std::vector<float> out(size_t(kOut) * 2);
  ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), DWORD(out.size() * sizeof(float))), DWORD(out.size() * sizeof(float)));
  // The converter reads ahead of its output: the frames just before each jump were made while the
  // source had not jumped yet, so they see what followed the loop's end (a step there), and are left
  // out; from the jump on, only the loop is heard.
  int64_t far = 0;
  for (int64_t f = 40; f < kOut; ++f) {  // after the converter's own start
    const float v = out[size_t(f * 2)];
    const double t = double(f) * kSourceRate / kRate;  // the source's time, unlooped
    const double toJump = t < kLoopOut ? kLoopOut - t
                                       : (kLoopOut - kLoopIn) - std::fmod(t - kLoopOut, double(kLoopOut - kLoopIn));
    if (toJump <= 32) continue;
    ASSERT_NEAR(v, 0.25f, 0.01f) << "what was read past the loop's end was heard at mixer frame " << f;
    ++far;
  }
  EXPECT_GT(far, kOut / 2);
  BASS_StreamFree(mixer);
  BASS_StreamFree(source);
}

TEST(Tempo, TenPercentFasterShortensByTheFactor) {
  test::TSignals sig;
  HSTREAM stage = BASS_FX_TempoCreate(OpenSine(sig, 440), BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  ASSERT_TRUE(BASS_ChannelSetAttribute(stage, BASS_ATTRIB_TEMPO, 10));
  float tempo = 0;
  ASSERT_TRUE(BASS_ChannelGetAttribute(stage, BASS_ATTRIB_TEMPO, &tempo));
  EXPECT_EQ(tempo, 10);
  const auto out = RenderAll(stage);
  EXPECT_NEAR(double(out.size() / 2), kFrames / 1.1, kFrames / 1.1 * 0.01);
  // The position reports the source's frames: at the end, the source's length.
  EXPECT_NEAR(double(BASS_ChannelGetPosition(stage, BASS_POS_BYTE) / 8), double(kFrames), kRate * 0.05);
  BASS_StreamFree(stage);
}

TEST(Tempo, TwelveSemitonesUpDoublesTheFrequency) {
  test::TempDir dir;
  test::TSignals sig;
  const double before = DominantFrequency(RenderAll(OpenSine(sig, 440)), dir.Path());
  EXPECT_NEAR(before, 440, 22);
  HSTREAM stage = BASS_FX_TempoCreate(OpenSine(sig, 440), BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  ASSERT_TRUE(BASS_ChannelSetAttribute(stage, BASS_ATTRIB_TEMPO_PITCH, 12));
  const auto out = RenderAll(stage);
  EXPECT_NEAR(double(out.size() / 2), double(kFrames), kFrames * 0.01);  // pitch keeps the length
  EXPECT_NEAR(DominantFrequency(out, dir.Path()), 2 * before, 22);
  BASS_StreamFree(stage);
}

TEST(Tempo, FreesItsSourceOnlyWhenAsked) {
  test::TSignals sig;
  HSTREAM owned = OpenSine(sig, 440);
  HSTREAM kept = OpenSine(sig, 440);
  HSTREAM a = BASS_FX_TempoCreate(owned, BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  HSTREAM b = BASS_FX_TempoCreate(kept, BASS_STREAM_DECODE);
  EXPECT_EQ(BASS_FX_TempoGetSource(a), owned);
  BASS_StreamFree(a);
  BASS_StreamFree(b);
  BASS_CHANNELINFO info;
  EXPECT_FALSE(BASS_ChannelGetInfo(owned, &info));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  EXPECT_TRUE(BASS_ChannelGetInfo(kept, &info));
  BASS_StreamFree(kept);
}

TEST(Tempo, BadInput) {
  test::TSignals sig;
  HSTREAM played = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);  // not decoding
  EXPECT_EQ(BASS_FX_TempoCreate(played, BASS_STREAM_DECODE), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), 4000);
  EXPECT_EQ(BassErrorText(4000), "Not a decoding channel (BASS error 4000)");
  HSTREAM stage = BASS_FX_TempoCreate(OpenSine(sig, 440), BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  EXPECT_EQ(BASS_FX_TempoCreate(stage, BASS_SAMPLE_8BITS | BASS_STREAM_DECODE), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beFormat);
  EXPECT_FALSE(BASS_ChannelSetAttribute(stage, BASS_ATTRIB_TEMPO, -99));
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
  EXPECT_FALSE(BASS_ChannelSetAttribute(stage, BASS_ATTRIB_TEMPO_PITCH, NAN));
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
  EXPECT_FALSE(BASS_ChannelSetAttribute(played, BASS_ATTRIB_TEMPO, 10));  // not a tempo stage
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalType);
  BASS_StreamFree(stage);
  EXPECT_FALSE(BASS_ChannelSetAttribute(stage, BASS_ATTRIB_TEMPO, 10));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  BASS_StreamFree(played);
}

}  // namespace
}  // namespace tarvok
