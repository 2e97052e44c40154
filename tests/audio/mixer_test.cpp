// Tests of the mixer: syncs and slides at exact frames, block-size invariance, joins, envelopes,
// levels, effects, delivered syncs and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "audio/bass_tools.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "mixer_fixtures.h"
#include "support/alloc_guard.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::kDecode;

// Makes a 48 kHz float mixer that the test pulls by hand and must free. By default it goes on
// delivering silence when its sources have ended; passing BASS_MIXER_END replaces that default, so
// the mixer ends with its last source. Byte positions count 4 bytes per sample and channel: 4 a
// frame in mono, 8 in stereo.
HSTREAM NewMixer(DWORD chans, DWORD flags = BASS_MIXER_NONSTOP) {
  return BASS_Mixer_StreamCreate(48000, chans, flags | kDecode);
}

// What one sync saw. Mix-time syncs write it on the pulling thread, delivered ones on the sync
// thread. The vectors have no lock, so a test reads a delivered sync's log only after
// WaitForDeliveredSyncs.
struct TSyncLog {
  std::vector<QWORD> mixerPos;
  std::vector<int64_t> blocks;
  // Set by the test before each pull and copied by the callback, which ties a sync to the block it
  // fired in.
  int64_t currentBlock = 0;
  DWORD mixer = 0;
  std::atomic<int> count{0};
  std::atomic<std::thread::id> thread;
};

// Dividing by 4 gives frames for a mono mixer only, so the tests that use this callback mix in
// mono. For a delivered sync the position is wherever the mixer has got to by then; the tests
// check just the count and thread of those.
void RecordSync(HSYNC, DWORD, DWORD, void* user) {
  auto* log = static_cast<TSyncLog*>(user);
  log->mixerPos.push_back(BASS_ChannelGetPosition(log->mixer, BASS_POS_BYTE) / 4);
  log->blocks.push_back(log->currentBlock);
  log->count++;
  log->thread = std::this_thread::get_id();
}

TEST(Mixer, PositionSyncFiresInItsBlockAtTheExactFrame) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(1);
  HSTREAM src = signals.Constant(48000, 1, 96000, 0.25f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannelEx(mixer, src, 0, 1000 * 4, 0));  // joins 1000 frames late
  TSyncLog own, heard;
  own.mixer = heard.mixer = mixer;
  ASSERT_NE(BASS_ChannelSetSync(mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 48000 * 4, &RecordSync, &own), 0u);
  // Source frame 48,000 is heard at mixer frame 49,000.
  ASSERT_NE(BASS_Mixer_ChannelSetSync(src, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 48000 * 4, &RecordSync, &heard), 0u);
  std::vector<float> block(1024);
  for (int64_t b = 0; b < 60; ++b) {
    // Block b covers frames b * 1024 to b * 1024 + 1023. Frame 48,000 therefore falls in block 46,
    // which starts at 47,104, and frame 49,000 in block 47, which starts at 48,128.
    own.currentBlock = heard.currentBlock = b;
    ASSERT_EQ(BASS_ChannelGetData(mixer, block.data(), 1024 * 4), 1024u * 4);
  }
  ASSERT_EQ(own.mixerPos.size(), 1u);
  EXPECT_EQ(own.mixerPos[0], 48000u);
  EXPECT_EQ(own.blocks[0], 48000 / 1024);
  ASSERT_EQ(heard.mixerPos.size(), 1u);
  EXPECT_EQ(heard.mixerPos[0], 49000u);
  EXPECT_EQ(heard.blocks[0], 49000 / 1024);
  // 60 blocks are 61,440 mixer frames; without the 1,000 frames of delay the source has played
  // 60,440.
  EXPECT_EQ(BASS_Mixer_ChannelGetPosition(src, BASS_POS_BYTE), QWORD(60 * 1024 - 1000) * 4);
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

TEST(Mixer, SlideIsLinearInGainAndItsSyncFiresOnce) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(1);
  HSTREAM src = signals.Constant(48000, 1, 48000 * 4, 1.0f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  TSyncLog slideEnd, slideEndMixTime;
  slideEnd.mixer = slideEndMixTime.mixer = mixer;
  // The same event gets two syncs: this one is queued for the sync thread, the next runs inline on
  // the pulling thread, where the mixer position is exact.
  ASSERT_NE(BASS_ChannelSetSync(src, BASS_SYNC_SLIDE, 0, &RecordSync, &slideEnd), 0u);
  ASSERT_NE(BASS_ChannelSetSync(src, BASS_SYNC_SLIDE | BASS_SYNC_MIXTIME, 0, &RecordSync, &slideEndMixTime), 0u);
  // 2,500 ms are 120,000 frames at 48 kHz, so the gain is 0.5 at frame 60,000. At 119,999 it is
  // still about 1/120,000, and frame 120,000 is the first at exactly zero. The source has 192,000
  // frames and outlasts the 144,000 rendered, so the zeros come from the slide.
  ASSERT_TRUE(BASS_ChannelSlideAttribute(src, BASS_ATTRIB_VOL, 0.0f, 2500));
  EXPECT_TRUE(BASS_ChannelIsSliding(src, BASS_ATTRIB_VOL));
  std::vector<float> out = audio::RenderFrames(mixer, 48000 * 3, 700);
  // The delivered sync runs on another thread and may still be pending when the render returns.
  audio::WaitForDeliveredSyncs();
  EXPECT_NEAR(out[0], 1.0f, 1e-6);
  EXPECT_NEAR(out[60000], 0.5f, 0.01);
  EXPECT_GT(out[119999], 0.0f);
  EXPECT_EQ(out[120000], 0.0f);
  EXPECT_EQ(out.back(), 0.0f);
  EXPECT_EQ(slideEnd.count.load(), 1);
  ASSERT_EQ(slideEndMixTime.mixerPos.size(), 1u);
  EXPECT_EQ(slideEndMixTime.mixerPos[0], 120000u);  // at its last frame
  EXPECT_NE(slideEnd.thread.load(), std::this_thread::get_id());  // delivered on the sync thread
  EXPECT_FALSE(BASS_ChannelIsSliding(src, BASS_ATTRIB_VOL));
  float v = -1;
  EXPECT_TRUE(BASS_ChannelGetAttribute(src, BASS_ATTRIB_VOL, &v));
  EXPECT_EQ(v, 0.0f);
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

// A constant mono channel that counts its reads.
class TCountedReads final : public audio::TChannel {
 public:
  TCountedReads() { SetFormat(48000, 1, kDecode, BASS_CTYPE_UNKNOWN); }
  std::atomic<int> reads{0};

 protected:
  // Fills one value per frame, which is right because the format is mono. It always returns the
  // full count, so the channel never ends and the number of reads depends only on how the mixer
  // splits its blocks.
  int64_t DoRead(float* out, int64_t frames) override {
    reads.fetch_add(1);
    std::fill(out, out + frames, 1.0f);
    return frames;
  }
  // The samples do not depend on the position, so a seek has nothing to do.
  bool DoSeek(int64_t&) override { return true; }
};

// A slide that nothing waits for at its last frame ends inside a stretch: the mix is not split
// there (the other sources are read once per block too), and the gain is the same, frame for
// frame, as when every block is one frame long.
TEST(Mixer, ASlideWithoutAMixTimeSyncEndsInsideAStretch) {
  auto render = [](int64_t block, int& readsOfOther) {
    HSTREAM mixer = NewMixer(1);
    auto sliding = std::make_shared<TCountedReads>();
    auto other = std::make_shared<TCountedReads>();
    const HSTREAM a = audio::RegisterChannel(sliding), b = audio::RegisterChannel(other);
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, a, 0));
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, b, 0));
    // At volume 0 the second source adds nothing to the output but is still read, so its counter
    // shows how often the mix was split while out holds the sliding source alone.
    EXPECT_TRUE(BASS_ChannelSetAttribute(b, BASS_ATTRIB_VOL, 0.0f));
    EXPECT_TRUE(BASS_ChannelSlideAttribute(a, BASS_ATTRIB_VOL, 0.25f, 10));  // 480 frames
    std::vector<float> out = audio::RenderFrames(mixer, 1024, block);
    // One block of 1,024 frames must give one read, and 1,024 blocks of one frame must give 1,024.
    // A split at the slide's end, frame 480, would make the first count 2.
    readsOfOther = other->reads.load();
    BASS_StreamFree(a);
    BASS_StreamFree(b);
    BASS_StreamFree(mixer);
    return out;
  };
  int readsWhole = 0, readsSingle = 0;
  const std::vector<float> whole = render(1024, readsWhole);
  const std::vector<float> single = render(1, readsSingle);
  EXPECT_EQ(readsWhole, 1) << "the slide's end split the block";
  EXPECT_EQ(readsSingle, 1024);
  ASSERT_EQ(whole.size(), 1024u);
  EXPECT_EQ(whole, single);
  // The gain falls by 0.75 / 480 a frame, so frame 479 is at about 0.2516 and frame 480 is the
  // first at the target.
  EXPECT_GT(whole[479], 0.25f);
  EXPECT_EQ(whole[480], 0.25f);
  EXPECT_EQ(whole.back(), 0.25f);
}

// A mix-time sync that fades one source out while the next joins: the crossfade of a playout.
struct TCrossfade {
  HSTREAM from;
};
// Runs on the mixing thread at the sync's exact frame. The slide therefore starts at frame 40,000
// whatever the block size, and its 1,000 ms end at frame 88,000.
void StartFadeOut(HSYNC, DWORD, DWORD, void* user) {
  BASS_ChannelSlideAttribute(static_cast<TCrossfade*>(user)->from, BASS_ATTRIB_VOL, 0.0f, 1000);
}

// Puts resampling, a delayed join, a matrix, an envelope, a volume and a slide begun by a sync
// into one 3-second render, so that a dependence on block size in one of them changes the output.
// Positions are multiplied by 8 because the mixer is stereo float.
std::vector<float> RenderCrossfade(int64_t block) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(2);
  // A 44.1 kHz source (resampled) fading out under a 48 kHz source with a fade-in envelope.
  HSTREAM a = signals.Open(44100, 2, 44100 * 3, [](int64_t f, int c) { return float(0.5 * std::sin(0.031 * f + c)); });
  HSTREAM b = signals.Open(48000, 1, 48000 * 2, [](int64_t f, int) { return float(0.4 * std::sin(0.017 * f)); });
  EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, a, BASS_MIXER_BUFFER));
  // The mono source joins at frame 36,000 and lasts 96,000 frames, up to 132,000. The fade of the
  // other source starts at 40,000, so the two overlap.
  EXPECT_TRUE(BASS_Mixer_StreamAddChannelEx(mixer, b, BASS_MIXER_MATRIX, 36000 * 8, 0));
  EXPECT_TRUE(BASS_Mixer_ChannelSetMatrix(b, {0.7f, 0.3f}));
  const BASS_MIXER_NODE fadeIn[] = {{0, 0.0f}, {48000 * 8, 1.0f}, {60000 * 8, 0.6f}};
  EXPECT_TRUE(BASS_Mixer_ChannelSetEnvelope(b, BASS_MIXER_ENV_VOL, fadeIn, 3));
  EXPECT_TRUE(BASS_ChannelSetAttribute(a, BASS_ATTRIB_VOL, 0.9f));
  // The sync keeps a pointer to this local, which is valid because the mixer is freed before the
  // function returns.
  TCrossfade xf{a};
  EXPECT_NE(BASS_ChannelSetSync(mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 40000 * 8, &StartFadeOut, &xf), 0u);
  std::vector<float> out = audio::RenderFrames(mixer, 48000 * 3, block);
  for (HSTREAM h : {a, b, mixer}) BASS_StreamFree(h);
  return out;
}

// A matrix's product, sparse or dense, is the sum over each row's source channels in their order,
// as a float: what the mixer delivers for one source at full volume, bit for bit.
TEST(Mixer, MatrixProductSkipsNoTermThatCounts) {
  struct TCase {
    const char* Name;
    DWORD In, Out;
    // Row by row: the gain of source i on output r is at r * In + i. In the second case the ones
    // at 2 and 9 send sources 2 and 3 to outputs 0 and 1.
    std::vector<float> Matrix;  // Out rows of In
  };
  const std::vector<TCase> cases = {
      {"dense 2 to 2", 2, 2, {0.7f, 0.3f, -0.25f, 1.1f}},
      {"second region of three", 6, 2, {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"mixed rows, one empty", 6, 3, {0.5f, 0, 0, -0.5f, 0, 0.125f, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
      {"all zero", 2, 2, {0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TSignals signals;
    // The same function makes the source's samples and the expected sum, so both start from
    // equally rounded floats. Each channel has its own pitch and offset, so a swapped or skipped
    // source shows.
    auto wave = [](int64_t f, int ch) { return float(0.3 * std::sin(0.013 * double(f) * (ch + 1)) - 0.1 * ch); };
    HSTREAM mixer = NewMixer(c.Out);
    HSTREAM src = signals.Open(48000, c.In, 4800, wave);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, BASS_MIXER_MATRIX));
    ASSERT_TRUE(BASS_Mixer_ChannelSetMatrix(src, c.Matrix));
    const std::vector<float> out = audio::RenderFrames(mixer, 4800, 256);
    ASSERT_EQ(out.size(), size_t(4800) * c.Out);
    for (int64_t f = 0; f < 4800; ++f)
      for (DWORD r = 0; r < c.Out; ++r) {
        // Summed in float and in source order, since float addition rounds at each step: a wider
        // sum or another order could differ in the last bit, which ASSERT_EQ would report.
        float acc = 0;
        for (DWORD i = 0; i < c.In; ++i) acc += c.Matrix[r * c.In + i] * wave(f, int(i));
        // The outer terms repeat the mixer's last step: the product at volume 1, added to a
        // cleared output.
        ASSERT_EQ(out[size_t(f) * c.Out + r], 0.0f + 1.0f * acc) << "frame " << f << " row " << r;
      }
    BASS_StreamFree(src);
    BASS_StreamFree(mixer);
  }
}

TEST(Mixer, OutputIsBitIdenticalForEveryBlockSize) {
  // The reference is first checked against the formulas of its sources. Without that, the
  // comparison of block sizes would also pass for renders that are all wrong in the same way.
  const std::vector<float> ref = RenderCrossfade(1024);
  ASSERT_EQ(ref.size(), size_t(48000 * 3 * 2));
  // The render holds the first source alone, then both, then the second alone through its matrix
  // (0.7 left, 0.3 right) at the envelope's gain.
  EXPECT_NEAR(ref[2 * 10000], 0.9 * 0.5 * std::sin(0.031 * 10000 * 44100 / 48000.0), 2e-3);
  EXPECT_NE(ref[2 * 50000], 0.0f);
  // Frame 100,000 is 64,000 frames after the join and past the last node at 60,000, so the gain
  // stays at 0.6. The first source's fade ended at 88,000 and leaves only this one.
  const double b = 0.4 * std::sin(0.017 * (100000 - 36000)) * 0.6;  // past the envelope's last node
  EXPECT_NEAR(ref[2 * 100000], 0.7 * b, 1e-5);
  EXPECT_NEAR(ref[2 * 100000 + 1], 0.3 * b, 1e-5);
  // With blocks of 1 each event lies on a block boundary. With 4,096 the fade's start, frame
  // 40,000, lies 3,136 frames into the tenth block.
  for (int64_t block : {1, 64, 4096, 1000}) {
    SCOPED_TRACE(block);
    const std::vector<float> out = RenderCrossfade(block);
    ASSERT_EQ(out.size(), ref.size());
    // Comparing the bytes is stricter than comparing floats: it also tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(out.data(), ref.data(), ref.size() * 4), 0);
  }
}

TEST(Mixer, JoinsWithDelayAndCutsAfterLength) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(1, BASS_MIXER_END);
  // Counting from 1 makes the first sample differ from silence, and dividing by a power of two
  // keeps each value exact, so the join can be checked to the frame.
  HSTREAM src = signals.Open(48000, 1, 10000, [](int64_t f, int) { return float(f + 1) / 16384.0f; });
  // The last two arguments are delay and length in mixer bytes. The source joins at frame 1,000
  // and is cut after 2,000 frames at 3,000, although it holds 10,000. AUTOFREE frees it then, so
  // the test does not.
  ASSERT_TRUE(BASS_Mixer_StreamAddChannelEx(mixer, src, BASS_STREAM_AUTOFREE, 1000 * 4, 2000 * 4));
  TSyncLog ended, mixerEnd;
  ended.mixer = mixerEnd.mixer = mixer;
  ASSERT_NE(BASS_Mixer_ChannelSetSync(src, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &RecordSync, &ended), 0u);
  ASSERT_NE(BASS_ChannelSetSync(mixer, BASS_SYNC_END, 0, &RecordSync, &mixerEnd), 0u);
  HSTREAM short1 = signals.Constant(48000, 1, 1500, 0.0f);  // ends by itself at mixer frame 1500
  TSyncLog shortEnd;
  shortEnd.mixer = mixer;
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, short1, BASS_STREAM_AUTOFREE));
  ASSERT_NE(BASS_Mixer_ChannelSetSync(short1, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &RecordSync, &shortEnd), 0u);
  // Blocks of 333 put the end inside a block: nine of them reach frame 2,997, and the tenth
  // delivers only 3 frames.
  std::vector<float> out = audio::RenderFrames(mixer, 10000, 333);
  ASSERT_EQ(out.size(), 3000u);  // the mixer ends with its last source
  for (int64_t f = 0; f < 1000; ++f) ASSERT_EQ(out[size_t(f)], 0.0f) << f;
  for (int64_t f = 1000; f < 3000; ++f) ASSERT_EQ(out[size_t(f)], float(f - 1000 + 1) / 16384.0f) << f;
  float buf[16];
  // An ended mixer answers with the error value and beEnded, not with an empty block.
  EXPECT_EQ(BASS_ChannelGetData(mixer, buf, sizeof buf), 0xFFFFFFFF);
  EXPECT_EQ(BASS_ErrorGetCode(), beEnded);
  audio::WaitForDeliveredSyncs();
  EXPECT_EQ(ended.count.load(), 1);
  EXPECT_EQ(ended.mixerPos[0], 3000u);
  ASSERT_EQ(shortEnd.mixerPos.size(), 1u);
  EXPECT_EQ(shortEnd.mixerPos[0], 1500u);
  EXPECT_EQ(mixerEnd.count.load(), 1);
  // The source was freed with its end.
  BASS_CHANNELINFO info;
  EXPECT_FALSE(BASS_ChannelGetInfo(src, &info));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  BASS_StreamFree(mixer);
}

TEST(Mixer, EnvelopeFollowsItsClockAndPosition) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(1);
  HSTREAM src = signals.Constant(48000, 1, 48000, 1.0f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  const BASS_MIXER_NODE env[] = {{1000 * 4, 0.0f}, {3000 * 4, 1.0f}};
  ASSERT_TRUE(BASS_Mixer_ChannelSetEnvelope(src, BASS_MIXER_ENV_VOL, env, 2));
  // Sets the envelope's own clock to frame 500, so output frame n has the gain of envelope frame n
  // + 500. For n = 1,500 that is frame 2,000, halfway between the nodes at 1,000 and 3,000, hence
  // 0.5.
  ASSERT_TRUE(BASS_Mixer_ChannelSetEnvelopePos(src, BASS_MIXER_ENV_VOL, 500 * 4));
  std::vector<float> out = audio::RenderFrames(mixer, 4000, 256);
  EXPECT_EQ(out[0], 0.0f);     // envelope frame 500: before the first node
  EXPECT_EQ(out[499], 0.0f);   // envelope frame 999
  EXPECT_EQ(out[1500], 0.5f);  // envelope frame 2000
  EXPECT_EQ(out[2500], 1.0f);  // past the last node
  // The refused type must not disturb the envelope in place; the call after it removes that one,
  // and the gain returns to 1.
  EXPECT_FALSE(BASS_Mixer_ChannelSetEnvelope(src, 99, env, 2));
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalType);
  EXPECT_TRUE(BASS_Mixer_ChannelSetEnvelope(src, BASS_MIXER_ENV_VOL, nullptr, 0));  // removed
  out = audio::RenderFrames(mixer, 10, 10);
  EXPECT_EQ(out[0], 1.0f);
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

// Setting an envelope never holds the mixing thread up: whichever allocation or free of the call
// the control thread is stopped in, the mixer renders on meanwhile.
TEST(Mixer, SettingAnEnvelopeNeverHoldsUpThePull) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(1);
  HSTREAM src = signals.Constant(48000, 1, 480000, 1.0f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  // An envelope is already in place, so the calls below replace one and have an old one to dispose
  // of as well.
  const BASS_MIXER_NODE first[] = {{0, 0.5f}, {4000, 1.0f}};
  ASSERT_TRUE(BASS_Mixer_ChannelSetEnvelope(src, BASS_MIXER_ENV_VOL, first, 2));
  std::vector<float> block(480);
  ASSERT_EQ(BASS_ChannelGetData(mixer, block.data(), 480 * 4), 480u * 4);
  // Each round stops the control thread one allocation or free later than the round before. The
  // loop ends when the call finishes without being stopped.
  for (int skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    std::atomic<bool> done{false};
    std::thread control([&] {
      test::ParkNextAllocation(skip);
      // The nodes are out of order on purpose: the call has to accept them that way.
      const BASS_MIXER_NODE nodes[] = {{0, 0.25f}, {8000, 1.0f}, {4000, 0.5f}};
      EXPECT_TRUE(BASS_Mixer_ChannelSetEnvelope(src, BASS_MIXER_ENV_VOL, nodes, 3));
      // Disarmed before the thread ends, so that nothing after the tested call can be stopped and
      // taken for part of it.
      test::ParkNextAllocation(-1);  // parks nothing more
      done = true;
    });
    bool parked = false;
    while (!done && !(parked = test::WaitUntilParked(10))) {
    }
    if (!parked) {  // the call had fewer allocations and frees than skip: all were tried
      control.join();
      // Round 0 must have stopped somewhere. If the call never allocated or freed, the test would
      // have shown nothing.
      EXPECT_GT(skip, 0);
      break;
    }
    std::atomic<bool> rendered{false};
    // The pull gets a thread of its own, so that a blocked one shows as a timeout of about 5
    // seconds and does not hang the test.
    std::thread mixing([&] {
      BASS_ChannelGetData(mixer, block.data(), 480 * 4);
      rendered = true;
    });
    for (int i = 0; i < 5000 && !rendered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before the release, because afterwards even a pull that had been blocked would finish.
    // Both threads are joined before the ASSERT, since it returns from the test and destroying a
    // joinable thread ends the process.
    const bool renderedWhileParked = rendered;
    test::ReleaseParked();
    mixing.join();
    control.join();
    ASSERT_TRUE(renderedWhileParked) << "the pull waited for the thread setting an envelope";
  }
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

// A source whose samples are their frame numbers; an armed seek stops inside the reading until it
// is let go, as a seek of a file on a slow disk does.
class TSlowSeekChannel final : public audio::TChannel {
 public:
  TSlowSeekChannel() { SetFormat(48000, 1, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN); }
  // Takes no lock, so it has to be called before the thread that seeks is started.
  void Arm() { fArmed = true; }
  bool WaitUntilSeeking() {
    for (int i = 0; i < 5000 && !fInSeek; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fInSeek;
  }
  // Changes the flag under the mutex of the waiting seek, so the wake-up cannot fall between that
  // thread's check and its sleep.
  void Release() {
    std::lock_guard guard(fGate);
    fArmed = false;
    fLetGo.notify_all();
  }

 protected:
  // A sample equals its frame number, so one value shows where the source was read. A float holds
  // whole numbers exactly up to 16,777,216, far above the frames used here.
  int64_t DoRead(float* out, int64_t frames) override {
    for (int64_t i = 0; i < frames; ++i) out[i] = float(fAt + i);
    fAt += frames;
    return frames;
  }
  // Reports that it has begun before it waits, which is what WaitUntilSeeking polls for. The
  // position changes only after the gate opens, and an unarmed seek passes straight through.
  bool DoSeek(int64_t& frame) override {
    fInSeek = true;
    std::unique_lock guard(fGate);
    fLetGo.wait(guard, [this] { return !fArmed; });
    fAt = frame;
    return true;
  }

 private:
  int64_t fAt = 0;
  std::mutex fGate;
  std::condition_variable fLetGo;
  bool fArmed = false;
  std::atomic<bool> fInSeek{false};
};

// A seek that reads slowly never holds up the mixing thread: the source is silent for the blocks
// mixed meanwhile, then plays on from where the seek landed, its sync at the exact frame; a control
// thread asking for its position waits for the seek and sees where it landed.
TEST(Mixer, ASlowSeekOfASourceNeverHoldsUpThePull) {
  HSTREAM mixer = NewMixer(1);
  auto slow = std::make_shared<TSlowSeekChannel>();
  const HSTREAM src = audio::RegisterChannel(slow);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  TSyncLog heard;
  heard.mixer = mixer;
  // Set at source frame 50,000, which the reading reaches only through the seek to 49,900 below.
  ASSERT_NE(BASS_ChannelSetSync(src, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 50000 * 4, &RecordSync, &heard), 0u);
  std::vector<float> block(480);
  ASSERT_EQ(BASS_ChannelGetData(mixer, block.data(), 480 * 4), 480u * 4);
  EXPECT_EQ(block[479], 479.0f);

  slow->Arm();
  std::atomic<bool> seeked{false};
  std::thread control([&] { seeked = BASS_ChannelSetPosition(src, 49900 * 4, BASS_POS_BYTE); });
  // Only when the seek is known to be stuck does the second pull start; otherwise the pull could
  // run before it and prove nothing.
  ASSERT_TRUE(slow->WaitUntilSeeking());
  std::atomic<bool> rendered{false};
  std::thread mixing([&] {
    BASS_ChannelGetData(mixer, block.data(), 480 * 4);
    rendered = true;
  });
  for (int i = 0; i < 5000 && !rendered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool renderedWhileSeeking = rendered;
  std::atomic<QWORD> asked{0};
  std::atomic<bool> answered{false};
  std::thread reader([&] {
    asked = BASS_ChannelGetPosition(src, BASS_POS_BYTE);
    answered = true;
  });
  // Gives the reader time to come back too early. Its answer is sampled before the release,
  // because after that it is free to return.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool answeredWhileSeeking = answered;
  slow->Release();
  mixing.join();
  control.join();
  reader.join();
  ASSERT_TRUE(renderedWhileSeeking) << "the pull waited for the seek";
  EXPECT_TRUE(seeked);
  EXPECT_FALSE(answeredWhileSeeking);
  EXPECT_EQ(asked.load(), QWORD(49900) * 4);
  EXPECT_EQ(std::count(block.begin(), block.end(), 0.0f), 480);  // the source was silent meanwhile

  // The third block starts at mixer frame 960 with source frame 49,900. Source frame 50,000 comes
  // 100 frames later, so the sync is due at 1,060.
  ASSERT_EQ(BASS_ChannelGetData(mixer, block.data(), 480 * 4), 480u * 4);
  EXPECT_EQ(block[0], 49900.0f);
  EXPECT_EQ(block[479], 50379.0f);
  ASSERT_EQ(heard.mixerPos.size(), 1u);
  EXPECT_EQ(heard.mixerPos[0], 960u + 100u);
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

TEST(Mixer, PausedSourcesWaitAndRemovedOnesKeepTheirPosition) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(1);
  HSTREAM src = signals.Open(48000, 1, 48000, [](int64_t f, int) { return float(f) / 65536.0f; });
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, BASS_MIXER_PAUSE));
  EXPECT_EQ(audio::RenderFrames(mixer, 100, 100), std::vector<float>(100, 0.0f));
  // The second argument holds the new flags and the third the mask, so this clears the pause and
  // leaves the other flags alone.
  EXPECT_EQ(BASS_Mixer_ChannelFlags(src, 0, BASS_MIXER_PAUSE), 0u);
  std::vector<float> out = audio::RenderFrames(mixer, 100, 100);
  // Sample 10 is source frame 10, not 110: the paused source did not advance during the first 100
  // frames.
  EXPECT_EQ(out[10], 10 / 65536.0f);
  EXPECT_TRUE(BASS_Mixer_ChannelRemove(src));
  EXPECT_EQ(BASS_ChannelGetPosition(src, BASS_POS_BYTE), 100u * 4);
  // A source that is in no mixer gives beHandle here although its own handle is still valid, as
  // the next add shows.
  EXPECT_FALSE(BASS_Mixer_ChannelRemove(src));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  EXPECT_TRUE(BASS_Mixer_ChannelSetPosition(src, 1000 * 4, BASS_POS_BYTE));
  out = audio::RenderFrames(mixer, 10, 10);
  EXPECT_EQ(out[0], 1000 / 65536.0f);
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

// Carries the handles to the callback and its results back. The results start as "added" and "no
// error", so the test also fails if the callback never runs.
struct TSwitch {
  HSTREAM mixer, from, to, late;
  bool lateAdded = true;
  int lateError = 0;
};
// Runs on the mixing thread in the middle of a mix, and removes the very source whose sync called
// it.
void SwitchSources(HSYNC, DWORD, DWORD, void* user) {
  auto* sw = static_cast<TSwitch*>(user);
  BASS_Mixer_ChannelRemove(sw->from);
  BASS_Mixer_ChannelFlags(sw->to, 0, BASS_MIXER_PAUSE);
  // Joining here would allocate on the mixing thread: refused.
  sw->lateAdded = BASS_Mixer_StreamAddChannel(sw->mixer, sw->late, 0);
  // Read right after the refused call, before another call can replace the error.
  sw->lateError = BASS_ErrorGetCode();
}

TEST(Mixer, MixTimeSyncOfASourceSwitchesSourcesAtItsFrame) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(1);
  HSTREAM a = signals.Constant(48000, 1, 48000, 0.5f);
  HSTREAM b = signals.Constant(48000, 1, 48000, 0.25f);
  HSTREAM c = signals.Constant(48000, 1, 48000, 0.125f);
  // The next source waits paused, ahead of the one whose sync starts it in the mixer's list.
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, b, BASS_MIXER_PAUSE));
  // Added second, so the paused source stands before it in the list. When this one's sync fires,
  // the mixer must still play the earlier one from that same frame, as the 0.25 at frame 1,234
  // shows.
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, a, 0));
  TSwitch sw{mixer, a, b, c};
  ASSERT_NE(BASS_Mixer_ChannelSetSync(a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 1234 * 4, &SwitchSources, &sw), 0u);
  std::vector<float> out = audio::RenderFrames(mixer, 3000, 1000);
  EXPECT_EQ(out[1233], 0.5f);
  EXPECT_EQ(out[1234], 0.25f);
  EXPECT_EQ(out[2999], 0.25f);
  // The removed source stopped exactly where its sync fired. When it joins again, both sources
  // sound: 0.5 + 0.25 = 0.75.
  EXPECT_EQ(BASS_ChannelGetPosition(a, BASS_POS_BYTE), 1234u * 4);
  EXPECT_FALSE(sw.lateAdded);
  EXPECT_EQ(sw.lateError, beNotAvailable);
  // The removed source can join again.
  EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, a, 0));
  out = audio::RenderFrames(mixer, 10, 10);
  EXPECT_EQ(out[0], 0.75f);
  for (HSTREAM h : {a, b, c, mixer}) BASS_StreamFree(h);
}

TEST(Levels, WindowsOfTenMillisecondsAndSilentVolumes) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(2);
  // A single pulse at frame 100, with a negative right sample: the expected 0.25 shows that levels
  // are absolute peaks.
  HSTREAM src = signals.Open(48000, 2, 48000, [](int64_t f, int c) { return f == 100 ? (c ? -0.25f : 0.5f) : 0.0f; });
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, BASS_MIXER_BUFFER));
  TBassLevelData meter;
  AttachLevelDSP(mixer, meter, -999);
  EXPECT_EQ(meter.WindowSize, 480);
  EXPECT_EQ(meter.ChannelCount, 2);
  // The pulse has passed, but 479 of the window's 480 frames do not yet publish a level. The one
  // frame pulled next does.
  audio::RenderFrames(mixer, 479, 479);
  EXPECT_EQ(ReadLevels(meter), (TLevelArray{0, 0}));  // the window is not complete yet
  audio::RenderFrames(mixer, 1, 1);
  EXPECT_EQ(ReadLevels(meter), (TLevelArray{0.5f, 0.25f}));
  audio::RenderFrames(mixer, 480, 100);
  EXPECT_EQ(ReadLevels(meter), (TLevelArray{0, 0}));  // no decay: the next window is silent
  // Detached before the mixer's next use and while meter, which the DSP fills, is still in scope.
  EXPECT_TRUE(BASS_ChannelRemoveDSP(mixer, meter.DSP));

  // The source's own level through the mixer: the peak of its last 20 ms.
  HSTREAM loud = signals.Constant(48000, 2, 48000, 0.5f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, loud, BASS_MIXER_BUFFER));
  // 960 frames are 20 ms, so the buffered stretch that is measured holds nothing but the constant.
  audio::RenderFrames(mixer, 960, 960);
  TLevelArray levels;
  ASSERT_TRUE(GetChannelLevels(loud, true, levels, 0));
  EXPECT_NEAR(levels[0], 0.5f, 1e-4);
  EXPECT_NEAR(levels[1], 0.5f, 1e-4);
  ASSERT_TRUE(GetChannelLevels(loud, true, levels, -999));
  EXPECT_EQ(levels, (TLevelArray{0, 0}));
  // A global switch, reset at once because the checks and tests that follow share it.
  LevelReadingSuspended = true;
  EXPECT_FALSE(GetChannelLevels(loud, true, levels, 0));
  LevelReadingSuspended = false;
  ASSERT_TRUE(BASS_Mixer_ChannelFlags(loud, 0, BASS_MIXER_BUFFER) != 0xFFFFFFFF);
  EXPECT_FALSE(GetChannelLevels(loud, true, levels, 0));  // not buffered
  EXPECT_EQ(BASS_ErrorGetCode(), beNotAvailable);
  for (HSTREAM h : {src, loud, mixer}) BASS_StreamFree(h);
  EXPECT_FALSE(GetChannelLevels(loud, true, levels, 0));  // freed
}

// One effect set-up and the gain it should give. With an input of constant 1.0, the output at a
// frame is the gain itself.
struct TEffectCase {
  const char* name;
  std::function<void(DWORD)> setUp;
  std::function<float(int64_t)> expect;  // output at a frame of a constant 1.0 input
};

TEST(Effects, AmplificationEnvelopeAndEcho) {
  const std::vector<TEffectCase> cases = {
      {"amplification",
       [](DWORD h) {
         HFX fx = BASS_ChannelSetFX(h, BASS_FX_BFX_VOLUME, 0);
         BASS_BFX_VOLUME p{0, 0.5f};
         ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
       },
       [](int64_t) { return 0.5f; }},
      {"envelope following the position",
       [](DWORD h) {
         HFX fx = BASS_ChannelSetFX(h, BASS_FX_BFX_VOLUME_ENV, 0);
         // Node times are in seconds: 0.1 is frame 4,800 and 0.2 is frame 9,600, with a straight
         // line between them, so frame 7,200 is at 0.5.
         BASS_BFX_ENV_NODE nodes[] = {{0, 0.0f}, {0.1, 0.0f}, {0.2, 1.0f}};
         BASS_BFX_VOLUME_ENV p{BASS_BFX_CHANALL, 3, nodes, true};
         ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
       },
       [](int64_t f) { return f < 4800 ? 0.0f : f >= 9600 ? 1.0f : float(f - 4800) / 4800.0f; }},
      {"echo as a delay line",
       [](DWORD h) {
         HFX fx = BASS_ChannelSetFX(h, BASS_FX_BFX_ECHO3, 0);
         // No dry signal, full wet signal and a delay of 0.01 s: the input comes out 480 frames
         // late, after silence.
         BASS_BFX_ECHO3 p{0.0f, 1.0f, 0.01f, BASS_BFX_CHANALL};
         ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
       },
       [](int64_t f) { return f < 480 ? 0.0f : 1.0f; }},
      {"effects multiply in priority order",
       [](DWORD h) {
         HFX amp = BASS_ChannelSetFX(h, BASS_FX_BFX_VOLUME, 0);
         BASS_BFX_VOLUME p{0, 2.0f};
         ASSERT_TRUE(BASS_FXSetParameters(amp, &p));
         HFX echo = BASS_ChannelSetFX(h, BASS_FX_BFX_ECHO3, 5);
         // Dry at one half and no wet part make the echo a plain gain of 0.5, which together with
         // the amplification of 2.0 gives 1.0.
         BASS_BFX_ECHO3 e{0.5f, 0.0f, 0.0f, 0};
         ASSERT_TRUE(BASS_FXSetParameters(echo, &e));
       },
       [](int64_t) { return 1.0f; }},
  };
  for (const TEffectCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TSignals signals;
    HSTREAM h = signals.Constant(48000, 1, 12000, 1.0f);
    c.setUp(h);
    std::vector<float> out = audio::RenderFrames(h, 12000, 1000);
    ASSERT_EQ(out.size(), 12000u);
    // The frames lie on both sides of the echo's delay, on the envelope's nodes and halfway
    // between them, and at the last frame.
    for (int64_t f : {0, 479, 480, 4800, 7200, 9600, 11999}) EXPECT_NEAR(out[size_t(f)], c.expect(f), 1e-5) << f;
    BASS_StreamFree(h);
  }
}

TEST(Effects, BadParametersAndTypes) {
  test::TSignals signals;
  HSTREAM h = signals.Constant(48000, 1, 100, 1.0f);
  EXPECT_EQ(BASS_ChannelSetFX(h, 0x12345, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalType);
  HFX echo = BASS_ChannelSetFX(h, BASS_FX_BFX_ECHO3, 0);
  // A delay of 1,000 seconds is refused as a parameter. After the effect is removed, the same call
  // reports the handle instead, so the handle is checked first.
  BASS_BFX_ECHO3 tooLong{0, 1, 1000, 0};
  EXPECT_FALSE(BASS_FXSetParameters(echo, &tooLong));
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
  EXPECT_FALSE(BASS_FXSetParameters(echo, nullptr));
  EXPECT_TRUE(BASS_ChannelRemoveFX(h, echo));
  EXPECT_FALSE(BASS_FXSetParameters(echo, &tooLong));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  HFX amp = BASS_ChannelSetFX(h, BASS_FX_BFX_VOLUME, 0);
  // Freeing the channel takes its effects along, so the effect's own handle is invalid from here
  // on.
  BASS_StreamFree(h);
  BASS_BFX_VOLUME p{0, 1};
  EXPECT_FALSE(BASS_FXSetParameters(amp, &p));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
}

TEST(Mixer, BadInputGivesErrorCodes) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(2);
  HSTREAM src = signals.Constant(48000, 2, 100, 1.0f);
  HSTREAM other = NewMixer(2);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  // A source belongs to one mixer at a time; it has to be removed before another can take it.
  EXPECT_FALSE(BASS_Mixer_StreamAddChannel(other, src, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), beAlready);
  EXPECT_FALSE(BASS_Mixer_StreamAddChannel(mixer, mixer, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
  EXPECT_FALSE(BASS_Mixer_StreamAddChannel(src, other, 0));  // not a mixer
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);

  EXPECT_FALSE(BASS_Mixer_ChannelSetMatrix(src, {1, 0, 0, 1}));  // added without the matrix flag
  EXPECT_EQ(BASS_ErrorGetCode(), beNotAvailable);
  BASS_Mixer_ChannelFlags(src, BASS_MIXER_MATRIX, BASS_MIXER_MATRIX);
  // Two sources on two outputs need four gains, so three are refused. The accepted matrix after
  // this swaps left and right.
  EXPECT_FALSE(BASS_Mixer_ChannelSetMatrix(src, {1, 0, 0}));
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
  EXPECT_TRUE(BASS_Mixer_ChannelSetMatrix(src, {0, 1, 1, 0}));

  EXPECT_EQ(BASS_Mixer_StreamCreate(48000, 0, kDecode), 0u);
  EXPECT_EQ(BASS_Mixer_StreamCreate(0, 2, kDecode), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beFrequency);
  EXPECT_FALSE(BASS_ChannelSetAttribute(src, BASS_ATTRIB_VOL, -1));
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
  EXPECT_FALSE(BASS_ChannelSetAttribute(src, BASS_ATTRIB_TEMPO, 10));
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalType);

  // Calls on a freed handle give code 5.
  ASSERT_TRUE(BASS_StreamFree(src));
  // Captures nothing, so it converts to the plain function pointer that a sync takes.
  auto noop = [](HSYNC, DWORD, DWORD, void*) {};
  // Each entry turns its call's own failure value (0, 0xFFFFFFFF or false) into false, so one loop
  // can check them all.
  const std::vector<std::pair<const char*, std::function<bool()>>> freed = {
      {"BASS_Mixer_ChannelSetSync", [&] { return BASS_Mixer_ChannelSetSync(src, BASS_SYNC_END, 0, noop, nullptr) != 0; }},
      {"BASS_ChannelSetSync", [&] { return BASS_ChannelSetSync(src, BASS_SYNC_END, 0, noop, nullptr) != 0; }},
      {"BASS_Mixer_ChannelSetMatrix", [&] { return BASS_Mixer_ChannelSetMatrix(src, {1, 0, 0, 1}); }},
      {"BASS_Mixer_ChannelFlags", [&] { return BASS_Mixer_ChannelFlags(src, 0, 0) != 0xFFFFFFFF; }},
      {"BASS_Mixer_ChannelGetLevel", [&] { return BASS_Mixer_ChannelGetLevel(src) != 0xFFFFFFFF; }},
      {"BASS_ChannelSlideAttribute", [&] { return BASS_ChannelSlideAttribute(src, BASS_ATTRIB_VOL, 0, 10); }},
      {"BASS_Mixer_StreamAddChannel", [&] { return BASS_Mixer_StreamAddChannel(mixer, src, 0); }},
  };
  for (const auto& [name, call] : freed) {
    EXPECT_FALSE(call()) << name;
    EXPECT_EQ(BASS_ErrorGetCode(), beHandle) << name;
  }
  // The freed source left the mixer: it renders silence.
  EXPECT_EQ(audio::RenderFrames(mixer, 10, 10), std::vector<float>(20, 0.0f));
  BASS_StreamFree(other);
  BASS_StreamFree(mixer);
}

TEST(Mixer, DeliveredSyncsRunOnTheSyncThreadAndMixTimeOnesInline) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(1);
  HSTREAM src = signals.Constant(48000, 1, 4800, 1.0f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  TSyncLog mixTime, delivered, sourceEnd;
  mixTime.mixer = delivered.mixer = sourceEnd.mixer = mixer;
  // Two syncs at the same frame that differ only in the mix-time flag: one must run on this thread
  // inside the pull, the other on the sync thread.
  BASS_ChannelSetSync(mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 100 * 4, &RecordSync, &mixTime);
  BASS_ChannelSetSync(mixer, BASS_SYNC_POS, 100 * 4, &RecordSync, &delivered);
  BASS_ChannelSetSync(src, BASS_SYNC_END, 0, &RecordSync, &sourceEnd);  // fires on the mixing thread
  // The source ends at frame 4,800, halfway through, and the mixer plays on to 9,600, so both the
  // position and the end are passed.
  audio::RenderFrames(mixer, 9600, 512);
  audio::WaitForDeliveredSyncs();
  EXPECT_EQ(mixTime.count.load(), 1);
  EXPECT_EQ(mixTime.thread.load(), std::this_thread::get_id());
  EXPECT_EQ(delivered.count.load(), 1);
  EXPECT_NE(delivered.thread.load(), std::this_thread::get_id());
  EXPECT_EQ(sourceEnd.count.load(), 1);
  EXPECT_NE(sourceEnd.thread.load(), std::this_thread::get_id());
  EXPECT_EQ(audio::DroppedDeliveredSyncs(), 0u);
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

TEST(Mixer, ControlThreadsChangeSourcesWhileItMixes) {
  test::TSignals signals;
  HSTREAM mixer = NewMixer(2);
  std::vector<HSTREAM> sources;
  // Even entries are 48 kHz mono and odd ones 44.1 kHz stereo, so sources that are resampled and
  // ones that are not are mixed together.
  for (int i = 0; i < 8; ++i) sources.push_back(signals.Constant(i % 2 ? 44100 : 48000, 1 + i % 2, 48000 * 2, 0.1f));
  std::atomic<bool> stop{false};
  std::thread mixing([&] {
    while (!stop) audio::RenderFrames(mixer, 2048, 256);
  });
  TBassLevelData meter;
  AttachLevelDSP(mixer, meter, -999);
  // Results are ignored inside the loop because they depend on how the threads interleave. What
  // counts is that no call crashes or hangs and that each handle can still be freed at the end.
  for (int round = 0; round < 40; ++round) {
    for (HSTREAM h : sources) {
      BASS_Mixer_StreamAddChannel(mixer, h, BASS_MIXER_BUFFER);
      // The targets cycle through 0, 0.5 and 1, and a slide lasts 5 ms or 240 frames, so a source
      // may be removed while it is still sliding.
      BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, float(round % 3) / 2, 5);
      BASS_Mixer_ChannelGetLevel(h);
    }
    ReadLevels(meter);
    for (HSTREAM h : sources) {
      BASS_Mixer_ChannelGetPosition(h, BASS_POS_BYTE);
      BASS_Mixer_ChannelRemove(h);
      BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE);
    }
  }
  // The mixing thread is stopped and joined before the meter is detached and the handles are
  // freed, since it pulls the mixer until then.
  stop = true;
  mixing.join();
  BASS_ChannelRemoveDSP(mixer, meter.DSP);
  for (HSTREAM h : sources) EXPECT_TRUE(BASS_StreamFree(h));
  EXPECT_TRUE(BASS_StreamFree(mixer));
}

TEST(Render, WritesAFloatWavFile) {
  test::TSignals signals;
  test::TempDir dir;
  HSTREAM mixer = NewMixer(2, BASS_MIXER_END);
  HSTREAM src = signals.Constant(48000, 2, 4800, 0.25f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, BASS_STREAM_AUTOFREE));
  // Up to 48,000 frames are allowed, but the mixer ends with its source, so the result is the
  // 4,800 frames written.
  EXPECT_EQ(audio::RenderToWav(mixer, dir / "out.wav", 48000, 1024), 4800);
  HSTREAM back = BASS_StreamCreateFile(false, (dir / "out.wav").c_str(), 0, 0, kDecode);
  ASSERT_NE(back, 0u);
  // Read back as stereo float, a frame takes 8 bytes.
  EXPECT_EQ(BASS_ChannelGetLength(back, BASS_POS_BYTE), 4800u * 8);
  float s[2];
  BASS_ChannelGetData(back, s, sizeof s);
  EXPECT_EQ(s[0], 0.25f);
  BASS_StreamFree(back);
  BASS_StreamFree(mixer);
  // The mixer was freed just above, so the render must raise an exception for its handle.
  EXPECT_THROW(audio::RenderToWav(mixer, dir / "x.wav", 10, 10), EBassAudio);
}

}  // namespace
}  // namespace tarvok
