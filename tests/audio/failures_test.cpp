// What the layer does when a source, a sync or a worker raises: the failing part ends, one log
// entry says so, and the rest plays on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/buffered_source.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "mixer_fixtures.h"

namespace tarvok {
namespace {

using test::TBreakingChannel;
using test::TLogEntries;
using test::kDecode;

// Lets an exception out of the callback, which the code that runs the sync has to catch.
void Raises(HSYNC, DWORD, DWORD, void*) { throw std::runtime_error("bad callback"); }
// user points to an atomic counter, so the count can be read from a thread other than the one that
// ran the sync.
void Counts(HSYNC, DWORD, DWORD, void* user) { ++*static_cast<std::atomic<int>*>(user); }

// Both positions lie in the first block of 250 frames, so the sync that raises and the one that
// counts become due together, and the second must survive the first.
TEST(Failures, ADeliveredSyncThatRaisesIsLoggedAndTheNextOneRuns) {
  TLogEntries log;
  test::TSignals signals;
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 1, BASS_MIXER_NONSTOP | kDecode);
  HSTREAM src = signals.Constant(48000, 1, 48000, 0.5f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  std::atomic<int> later{0};
  // Without BASS_SYNC_MIXTIME the sync is delivered rather than run in the mix. Its position is in
  // bytes: frame 100 of a mono float channel is 400.
  BASS_Mixer_ChannelSetSync(src, BASS_SYNC_POS, 100 * 4, &Raises, nullptr);
  BASS_Mixer_ChannelSetSync(src, BASS_SYNC_POS, 200 * 4, &Counts, &later);
  audio::RenderFrames(mixer, 1000, 250);
  // Delivery may still be under way when rendering returns, so the counter and the log are read
  // only after this.
  audio::WaitForDeliveredSyncs();
  EXPECT_EQ(later.load(), 1);
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, lcError);
  EXPECT_NE(entries[0].second.find("bad callback"), std::string::npos) << entries[0].second;
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

TEST(Failures, ABufferedSourceWhoseSourceRaisesEndsAfterWhatItReadAndIsNotReadAgain) {
  TLogEntries log;
  auto breaking = std::make_shared<TBreakingChannel>(48000, 2, 10000, 0.25f);
  const HSTREAM buffered = BufferedStreamCreate(audio::RegisterChannel(breaking), 500);
  ASSERT_NE(buffered, 0u);
  // Asks for 20000 frames where the source raises after 10000, so the wait can only be over
  // because the source failed.
  ASSERT_TRUE(BufferedStreamPrebuffer(buffered, 20000 * 8, 5000));  // the worker reached the failure
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // many passes of the worker
  EXPECT_EQ(breaking->Raised(), 1) << "read again after it raised";
  std::vector<float> all;
  std::vector<float> block(2 * 4096);
  for (DWORD got; (got = BASS_ChannelGetData(buffered, block.data(), DWORD(block.size() * 4))) != 0xFFFFFFFF;)
    all.insert(all.end(), block.begin(), block.begin() + got / 4);
  // A break ends with beUnknown, not beEnded, so a reader can tell it from a normal end.
  EXPECT_EQ(BASS_ErrorGetCode(), beUnknown);
  EXPECT_EQ(all.size(), size_t(10000 * 2));
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, lcError);
  EXPECT_NE(entries[0].second.find("the disk went away"), std::string::npos) << entries[0].second;
  BASS_StreamFree(buffered);
}

// The failure at frame 1000 falls inside the fourth block (768 to 1023). What was read before it
// is still mixed, 0.25 + 0.5 = 0.75 up to frame 999, and the steady source alone fills the rest.
TEST(Failures, AMixerSourceWhoseReadRaisesEndsAndTheOthersPlayOn) {
  TLogEntries log;
  test::TSignals signals;
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 1, BASS_MIXER_NONSTOP | kDecode);
  HSTREAM steady = signals.Constant(48000, 1, 48000, 0.25f);
  const HSTREAM breaking = audio::RegisterChannel(std::make_shared<TBreakingChannel>(48000, 1, 1000, 0.5f));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, steady, 0));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, breaking, 0));
  std::atomic<int> ended{0};
  // A mix-time sync runs during rendering, so the count is final once RenderFrames returns; the
  // log entry is waited for instead.
  BASS_Mixer_ChannelSetSync(breaking, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &Counts, &ended);
  const std::vector<float> out = audio::RenderFrames(mixer, 4000, 256);
  ASSERT_EQ(out.size(), 4000u);
  EXPECT_EQ(out[999], 0.75f);
  EXPECT_EQ(out[1000], 0.25f);
  EXPECT_EQ(out[3999], 0.25f);
  EXPECT_EQ(ended.load(), 1);
  const auto entries = log.WaitFor(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].second.find("the disk went away"), std::string::npos) << entries[0].second;
  for (HSTREAM h : {steady, breaking, mixer}) BASS_StreamFree(h);
}

}  // namespace
}  // namespace tarvok
