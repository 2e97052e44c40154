// The rate converter's kernels: each one the CPU offers gives the plain loop's output, and the
// choice can be forced and given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/resampler.h"

namespace tarvok {
namespace {

using audio::TResamplerKernel;

// Runs one signal through a fresh converter with whatever kernel is selected at the time, so
// callers choose the kernel first. The input depends on nothing but the arguments: two calls with
// equal arguments can be compared sample by sample.
std::vector<float> Convert(DWORD iIn, DWORD iOut, DWORD iChans) {
  audio::TResampler rs(iIn, iOut, iChans, 512);
  std::vector<float> in(size_t(512) * iChans), out(size_t(2048) * iChans), all;
  int64_t frame = 0;
  for (int chunk = 0; chunk < 20; ++chunk) {
    // The frame count runs on across chunks, so the sine has no step where one push ends and the
    // next begins. Each channel gets its own frequency and offset, which makes mixed-up channels
    // show.
    for (int64_t k = 0; k < 512; ++k, ++frame)
      for (DWORD c = 0; c < iChans; ++c)
        in[size_t(k) * iChans + c] = float(0.4 * std::sin(0.021 * double(frame) * (c + 1)) + 0.05 * c);
    rs.Push(in.data(), 512);
    // Produce counts frames, not samples, hence n * iChans. Draining to zero after each push picks
    // up output larger than one buffer.
    for (int64_t n; (n = rs.Produce(out.data(), 2048)) > 0;) all.insert(all.end(), out.begin(), out.begin() + n * iChans);
  }
  return all;
}

class ResamplerKernel : public ::testing::Test {
 protected:
  // The choice outlives a test, and TearDown runs even after a failed ASSERT has left the body
  // early.
  void TearDown() override { audio::SetResamplerKernel(TResamplerKernel::Auto); }
};

TEST_F(ResamplerKernel, EveryOfferedKernelGivesThePlainLoopsOutput) {
  struct TCase {
    DWORD In, Out, Chans;
  };
  // 32 taps, 48 taps, a longer filter, and channel counts the fast loops hand to the plain one.
  const TCase cases[] = {{44100, 48000, 2}, {48000, 44100, 2}, {48000, 22050, 2}, {44100, 48000, 1}, {32000, 48000, 6}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.In << " to " << c.Out << ", " << c.Chans << " channels");
    // The inner loop leaves another kernel selected, so the plain one is set again for each case.
    ASSERT_TRUE(audio::SetResamplerKernel(TResamplerKernel::Base));
    const std::vector<float> reference = Convert(c.In, c.Out, c.Chans);
    // 20 chunks of 512 are 10240 input frames. The strongest reduction, 48000 to 22050, makes
    // about 4704 of them, so 4000 holds for each case and rules out comparing nearly empty
    // outputs.
    ASSERT_GT(reference.size(), size_t(4000) * c.Chans);
    for (const TResamplerKernel kernel : audio::OfferedResamplerKernels()) {
      SCOPED_TRACE(audio::ResamplerKernelName(kernel));
      ASSERT_TRUE(audio::SetResamplerKernel(kernel));
      EXPECT_EQ(audio::GetResamplerKernel(), kernel);
      const std::vector<float> out = Convert(c.In, c.Out, c.Chans);
      ASSERT_EQ(out.size(), reference.size());
      // The sums run in another order: the same to float rounding.
      for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], reference[i], 2e-6) << "sample " << i;
    }
  }
}

TEST_F(ResamplerKernel, NamesRoundTripAndUnofferedKernelsAreRefused) {
  const std::vector<TResamplerKernel> offered = audio::OfferedResamplerKernels();
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.back(), TResamplerKernel::Base);  // the plain loop runs everywhere
  for (const TResamplerKernel kernel :
       {TResamplerKernel::Auto, TResamplerKernel::Base, TResamplerKernel::Avx2, TResamplerKernel::Avx512}) {
    TResamplerKernel parsed{};
    ASSERT_TRUE(audio::ResamplerKernelFromName(audio::ResamplerKernelName(kernel), parsed));
    EXPECT_EQ(parsed, kernel);
  }
  TResamplerKernel parsed{};
  EXPECT_FALSE(audio::ResamplerKernelFromName("sse9", parsed));
  ASSERT_TRUE(audio::SetResamplerKernel(TResamplerKernel::Auto));
  // After Auto, the getter names the kernel that was picked, the first in the offered list, and
  // not Auto itself.
  EXPECT_EQ(audio::GetResamplerKernel(), offered.front());
  for (const TResamplerKernel kernel : {TResamplerKernel::Avx2, TResamplerKernel::Avx512}) {
    // What is offered differs between CPUs, so the expected answer comes from the list: setting
    // must succeed exactly for the kernels in it.
    const bool isOffered = std::find(offered.begin(), offered.end(), kernel) != offered.end();
    EXPECT_EQ(audio::SetResamplerKernel(kernel), isOffered);
  }
}

}  // namespace
}  // namespace tarvok
