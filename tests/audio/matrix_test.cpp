// Tests of the channel matrix builder, the region matrix and sub-mixers.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "audio/bass_tools.h"
#include "audio/mixer.h"
#include "mixer_fixtures.h"

namespace tarvok {
namespace {

// The gains come from the square root of two: s1 is that root minus 1 and s2 is 2 minus the root,
// so s1 + s2 = 1. h1 and h2 are their halves, and d1 is twice s1. With them the row {s1, s1, s2}
// of 3 to 1 sums to about 1.414.
constexpr float s1 = 0.41421357f, s2 = 0.58578646f, h1 = 0.20710678f, h2 = 0.29289323f, d1 = 0.82842714f;

// The table test below compares floats with EXPECT_EQ, so its expected gains must be right to the
// last bit. s1, h1 and d1 share one mantissa and differ only in the exponent, as do s2 and h2.
TEST(BuildChannelMatrix, ConstantsHaveTheirExactBits) {
  EXPECT_EQ(std::bit_cast<uint32_t>(s1), 0x3ED413CDu);
  EXPECT_EQ(std::bit_cast<uint32_t>(s2), 0x3F15F61Au);
  EXPECT_EQ(std::bit_cast<uint32_t>(h1), 0x3E5413CDu);
  EXPECT_EQ(std::bit_cast<uint32_t>(h2), 0x3E95F61Au);
  EXPECT_EQ(std::bit_cast<uint32_t>(d1), 0x3F5413CDu);
}

// Source gain rows[r][col] is expected at offset + r * in + col in the flat array that
// BuildChannelMatrix fills.
struct TMatrixCase {
  int in, out;
  std::vector<std::vector<float>> rows;  // one row per output, source gains
};

TEST(BuildChannelMatrix, EveryRuleOfTheRoutingTable) {
  // Pairs without a mixing rule of their own get a plain diagonal: 9 to 1 keeps source 0 alone, 2
  // to 3 leaves the third output silent. In the mono and stereo downmixes from 7 or 8 channels,
  // the sources after the sixth have gain 0.
  const std::vector<TMatrixCase> cases = {
      // identities
      {1, 1, {{1}}},
      {2, 2, {{1, 0}, {0, 1}}},
      {6, 6, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0},
              {0, 0, 0, 0, 0, 1}}},
      // downmixes to mono
      {2, 1, {{0.5f, 0.5f}}},
      {3, 1, {{s1, s1, s2}}},
      {4, 1, {{s1, s1, h2, h2}}},
      {5, 1, {{h2, h2, s1, h1, h1}}},
      {6, 1, {{h2, h2, s1, s2, h1, h1}}},
      {7, 1, {{h2, h2, s1, s2, h1, h1, 0}}},
      {8, 1, {{h2, h2, s1, s2, h1, h1, 0, 0}}},
      // downmixes to stereo
      {3, 2, {{d1, 0, s2}, {0, d1, s2}}},
      {4, 2, {{d1, 0, s2, 0}, {0, d1, 0, s2}}},
      {5, 2, {{s2, 0, s1, s1, 0}, {0, s2, s1, 0, s1}}},
      {6, 2, {{s2, 0, s1, s2, s1, 0}, {0, s2, s1, s2, 0, s1}}},
      {7, 2, {{s2, 0, s1, s2, s1, 0, 0}, {0, s2, s1, s2, 0, s1, 0}}},
      {8, 2, {{s2, 0, s1, s2, s1, 0, 0, 0}, {0, s2, s1, s2, 0, s1, 0, 0}}},
      // other downmixes keep the first sources
      {6, 4, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}}},
      {9, 1, {{1, 0, 0, 0, 0, 0, 0, 0, 0}}},
      // upmixes
      {1, 2, {{1}, {1}}},
      {1, 3, {{1}, {1}, {1}}},
      {1, 4, {{1}, {1}, {1}, {1}}},
      {1, 6, {{1}, {1}, {1}, {1}, {1}, {1}}},
      {1, 8, {{1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}}},
      {1, 5, {{1}, {0}, {0}, {0}, {0}}},
      {2, 4, {{1, 0}, {0, 1}, {1, 0}, {0, 1}}},
      {2, 6, {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {0, 1}}},
      {2, 8, {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0}}},
      {2, 3, {{1, 0}, {0, 1}, {0, 0}}},
      {3, 5, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}}},
  };
  for (const TMatrixCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    // A block at an offset inside a larger array filled with garbage: everything else is cleared.
    const int offset = 3;
    // The block sits between 3 leading and 5 trailing elements. For 6 to 2 that makes 3 + 12 + 5 =
    // 20 values, with the block at indices 3 to 14. A 7 left anywhere shows an element that was
    // not written.
    TFloatArray m(size_t(offset + c.in * c.out + 5), 7.0f);
    BuildChannelMatrix(c.in, c.out, offset, m);
    for (int i = 0; i < offset; ++i) EXPECT_EQ(m[size_t(i)], 0.0f);
    for (int r = 0; r < c.out; ++r)
      for (int col = 0; col < c.in; ++col)
        EXPECT_EQ(m[size_t(offset + r * c.in + col)], c.rows[size_t(r)][size_t(col)]) << "row " << r << " col " << col;
    for (size_t i = size_t(offset + c.in * c.out); i < m.size(); ++i) EXPECT_EQ(m[i], 0.0f);
  }
}

TEST(BuildChannelMatrix, StereoOnSixOutputsFeedsFrontAndRearPairs) {
  TFloatArray m(12, 1.0f);
  BuildChannelMatrix(2, 6, 0, m);
  // An index is row * 2 + column, so 0 and 3 are left and right on outputs 0 and 1, and 8 and 11
  // are the same pair on outputs 4 and 5.
  for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i], (i == 0 || i == 3 || i == 8 || i == 11) ? 1.0f : 0.0f) << i;
}

TEST(BuildChannelMatrix, ABlockThatDoesNotFitIsARangeError) {
  TFloatArray m(8, 1.0f);
  // The block needs 2 * 4 = 8 elements, so from offset 2 it would end at 10 in an array of 8. At
  // offset 0, in the last check, it fits exactly.
  EXPECT_THROW(BuildChannelMatrix(2, 4, 2, m), ERangeError);
  EXPECT_THROW(BuildChannelMatrix(2, 2, -1, m), ERangeError);
  EXPECT_THROW(BuildChannelMatrix(0, 2, 0, m), ERangeError);
  EXPECT_NO_THROW(BuildChannelMatrix(2, 4, 0, m));
}

// Stands in for a mixer by its channel and region counts, with no stream behind it. Four channels
// in two regions give two channels to each region.
class TFakeMixer final : public TInterfacedObject, public IBassMixer {
 public:
  TFakeMixer(int chans, int regions) : fChans(chans), fRegions(regions) {}
  DWORD GetChannel() override { return 0; }
  int GetChannelCount() override { return fChans; }
  int GetSamplerate() override { return 48000; }
  int GetRegionCount() override { return fRegions; }

 private:
  int fChans, fRegions;
};

TEST(GetMixerMatrix, RegionExamples) {
  test::TSignals signals;
  HSTREAM stereo = signals.Constant(48000, 2, 100, 0.1f);
  HSTREAM surround = signals.Constant(48000, 6, 100, 0.1f);
  HSTREAM mono = signals.Constant(48000, 1, 100, 0.1f);
  ASSERT_NE(stereo, 0u);
  ASSERT_NE(surround, 0u);
  TFloatArray m;
  // A value no case expects, so the zero checked after the first call must have been written by
  // GetMixerMatrix.
  DWORD flags = 0xABC;

  TRef<TFakeMixer> plain(new TFakeMixer(2, 1));
  plain->_Release();  // the reference holds it now
  GetMixerMatrix(*plain, stereo, 0, m, flags);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(m.size(), 4u);

  // Six channels on two need no matrix from the caller: the downmix flag leaves the folding to the
  // mixer. Mono on two channels, next, does take an explicit matrix.
  GetMixerMatrix(*plain, surround, 0, m, flags);
  EXPECT_EQ(flags, BASS_MIXER_DOWNMIX);

  GetMixerMatrix(*plain, mono, 0, m, flags);
  EXPECT_EQ(flags, BASS_MIXER_MATRIX);
  EXPECT_EQ(m, (TFloatArray{1, 1}));

  TRef<TFakeMixer> regions(new TFakeMixer(4, 2));
  regions->_Release();
  // Region 1 covers outputs 2 and 3. The matrix still has a row for all four outputs, 4 * 2 = 8
  // values, with ones at row 2, column 0 (index 4) and row 3, column 1 (index 7).
  GetMixerMatrix(*regions, stereo, 1, m, flags);
  EXPECT_EQ(flags, BASS_MIXER_MATRIX);
  ASSERT_EQ(m.size(), 8u);
  for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i], (i == 4 || i == 7) ? 1.0f : 0.0f) << i;

  flags = 0x55;
  GetMixerMatrix(*regions, stereo, 2, m, flags);  // no such region: flags stay
  EXPECT_EQ(flags, 0x55u);
  EXPECT_EQ(m, TFloatArray(8, 0.0f));

  EXPECT_THROW(GetMixerMatrix(*plain, 0xDEAD, 0, m, flags), EBassAudio);
  // The streams read the images that signals owns, so they are freed while it is still in scope.
  for (HSTREAM h : {stereo, surround, mono}) BASS_StreamFree(h);
}

TEST(CreateSubMixer, FeedsOnlyItsParentChannels) {
  test::TSignals signals;
  HSTREAM parent = BASS_Mixer_StreamCreate(48000, 6, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP);
  ASSERT_NE(parent, 0u);
  // The arguments are the first parent channel and the number of channels: this sub-mixer covers
  // parent channels 2 and 3.
  DWORD sub = CreateSubMixer(parent, 2, 2);
  BASS_CHANNELINFO info;
  ASSERT_TRUE(BASS_ChannelGetInfo(sub, &info));
  EXPECT_EQ(info.chans, 2u);
  EXPECT_EQ(info.freq, 48000u);
  HSTREAM src = signals.Open(48000, 2, 4800, [](int64_t f, int c) { return float(std::sin(0.05 * f + c)); });
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(sub, src, 0));

  // Only the parent is pulled. It pulls the sub-mixer, which in turn pulls src.
  std::vector<float> out = audio::RenderFrames(parent, 4800, 512);
  ASSERT_EQ(out.size(), 4800u * 6);
  double energy[6] = {};
  // Samples are interleaved, so i % 6 is the parent channel. A full-scale sine over 4,800 frames
  // sums to roughly 2,400, far above the limit of 100, while untouched channels must be exactly
  // zero.
  for (size_t i = 0; i < out.size(); ++i) energy[i % 6] += double(out[i]) * out[i];
  for (int c : {0, 1, 4, 5}) EXPECT_EQ(energy[c], 0.0) << c;
  for (int c : {2, 3}) EXPECT_GT(energy[c], 100.0) << c;
  // Sub channel i plays unchanged on parent channel 2 + i.
  EXPECT_FLOAT_EQ(out[100 * 6 + 2], float(std::sin(0.05 * 100)));
  EXPECT_FLOAT_EQ(out[100 * 6 + 3], float(std::sin(0.05 * 100 + 1)));

  BASS_StreamFree(src);
  BASS_StreamFree(sub);
  BASS_StreamFree(parent);
}

TEST(CreateSubMixer, BadRangesRaiseWithoutLeavingAMixerBehind) {
  HSTREAM parent = BASS_Mixer_StreamCreate(48000, 4, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP);
  EXPECT_THROW(CreateSubMixer(parent, 0, 6), EAssertionFailed);  // wider than its parent
  // Channels 3 and 4 are asked for, but a parent of four channels ends at 3.
  EXPECT_THROW(CreateSubMixer(parent, 3, 2), ERangeError);       // beyond its channels
  EXPECT_THROW(CreateSubMixer(parent, -1, 2), ERangeError);
  try {
    CreateSubMixer(0xDEAD, 0, 2);
    FAIL();
  } catch (const EBassAudio& e) {
    // The text names the call that failed, which shows that the parent's channel info is looked up
    // and its error raised with the code.
    EXPECT_STREQ(e.what(), "BASS_ChannelGetInfo: invalid handle (BASS error 5)");
  }
  // Nothing was added: the parent still accepts a sub-mixer over all of its channels.
  DWORD sub = CreateSubMixer(parent, 0, 4);
  EXPECT_NE(sub, 0u);
  BASS_StreamFree(sub);
  BASS_StreamFree(parent);
}

}  // namespace
}  // namespace tarvok
