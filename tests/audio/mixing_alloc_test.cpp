// Checks that pulling a mixer allocates nothing once its sources, effects and syncs are set up.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/bass_tools.h"
#include "audio/channel.h"
#include "audio/mixer.h"

// Sanitizers bring their own allocator; the count is taken in the plain build only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TARVOK_COUNT_ALLOCATIONS 1
#endif

#ifdef TARVOK_COUNT_ALLOCATIONS
namespace {
thread_local bool gCounting = false;  // counts on the mixing thread only
std::atomic<int> gAllocations{0};
}  // namespace

// The replacement pair below is malloc/free on both sides; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (gCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace tarvok {
namespace {

// A source whose pull is a computation (a decoder's pull may allocate; it is not the mixer's).
class TRamp final : public audio::TChannel {
 public:
  TRamp() { SetFormat(48000, 2, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN); }

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    const int64_t n = std::min(frames, 48000 * 2 - fAt);
    for (int64_t f = 0; f < n; ++f) out[2 * f] = out[2 * f + 1] = float(std::sin(0.01 * double(fAt + f)));
    fAt += n;
    return n;
  }
  bool DoSeek(int64_t& frame) override {
    fAt = frame;
    return true;
  }
  int64_t DoLength() override { return 48000 * 2; }

 private:
  int64_t fAt = 0;
};

void Noop(HSYNC, DWORD, DWORD, void*) {}
void Fade(HSYNC, DWORD, DWORD, void* user) {
  BASS_ChannelSlideAttribute(DWORD(reinterpret_cast<uintptr_t>(user)), BASS_ATTRIB_VOL, 0.2f, 300);
}

TEST(MixingPath, AllocatesNothing) {
#ifndef TARVOK_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted without sanitizers only";
#else
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  HSTREAM sub = CreateSubMixer(mixer, 0, 2);
  DWORD a = audio::RegisterChannel(std::make_shared<TRamp>());
  DWORD b = audio::RegisterChannel(std::make_shared<TRamp>());
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, a, BASS_MIXER_BUFFER | BASS_MIXER_MATRIX));
  ASSERT_TRUE(BASS_Mixer_ChannelSetMatrix(a, {0.5f, 0.5f, 0.5f, 0.5f}));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannelEx(sub, b, BASS_STREAM_AUTOFREE, 4800 * 8, 24000 * 8));
  const BASS_MIXER_NODE env[] = {{0, 0.0f}, {4800 * 8, 1.0f}};
  ASSERT_TRUE(BASS_Mixer_ChannelSetEnvelope(b, BASS_MIXER_ENV_VOL, env, 2));
  HFX echo = BASS_ChannelSetFX(a, BASS_FX_BFX_ECHO3, 0);
  BASS_BFX_ECHO3 ep{0.5f, 0.5f, 0.05f, BASS_BFX_CHANALL};
  ASSERT_TRUE(BASS_FXSetParameters(echo, &ep));
  HFX vol = BASS_ChannelSetFX(b, BASS_FX_BFX_VOLUME_ENV, 0);
  BASS_BFX_ENV_NODE nodes[] = {{0, 1.0f}, {1, 0.5f}};
  BASS_BFX_VOLUME_ENV vp{BASS_BFX_CHANALL, 2, nodes, true};
  ASSERT_TRUE(BASS_FXSetParameters(vol, &vp));
  TBassLevelData meter;
  AttachLevelDSP(mixer, meter, -999);
  BASS_ChannelSetSync(mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 9000 * 8, &Fade, reinterpret_cast<void*>(uintptr_t(a)));
  BASS_ChannelSetSync(mixer, BASS_SYNC_POS, 12000 * 8, &Noop, nullptr);
  BASS_ChannelSetSync(a, BASS_SYNC_SLIDE, 0, &Noop, nullptr);
  BASS_Mixer_ChannelSetSync(b, BASS_SYNC_END, 0, &Noop, nullptr);
  BASS_Mixer_ChannelSetSync(a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 20000 * 8, &Noop, nullptr);

  std::vector<float> block(2 * 777);
  gCounting = true;
  int* volatile probe = new int(1);  // the counter sees what the render would do
  delete probe;
  EXPECT_EQ(gAllocations.exchange(0), 1);
  for (int i = 0; i < 60; ++i) BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);

  audio::CollectEndedSources();
  audio::WaitForDeliveredSyncs();
  BASS_ChannelRemoveDSP(mixer, meter.DSP);
  for (DWORD h : {a, sub, mixer}) BASS_StreamFree(h);
#endif
}

TEST(MixingPath, LiveStreamsTempoStagesAndDynamicsAllocateNothing) {
#ifndef TARVOK_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted without sanitizers only";
#else
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  HSTREAM input = BASS_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
  HSTREAM own = BASS_Split_StreamCreate(input, BASS_STREAM_DECODE, nullptr);
  const int right[] = {1, 1, -1};
  HSTREAM client = BASS_Split_StreamCreate(input, BASS_STREAM_DECODE | BASS_SPLIT_SLAVE, right);
  std::vector<float> captured(2 * 48000, 0.25f);
  BASS_StreamPutData(input, captured.data(), DWORD(captured.size() * 4));
  HSTREAM plain = BASS_FX_TempoCreate(audio::RegisterChannel(std::make_shared<TRamp>()),
                                      BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  HSTREAM faster = BASS_FX_TempoCreate(audio::RegisterChannel(std::make_shared<TRamp>()),
                                       BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
  ASSERT_TRUE(BASS_ChannelSetAttribute(faster, BASS_ATTRIB_TEMPO, 10));
  ASSERT_TRUE(BASS_ChannelSetAttribute(faster, BASS_ATTRIB_TEMPO_PITCH, 2));
  for (HSTREAM h : {own, client, plain, faster}) ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, h, 0));
  HFX comp = BASS_ChannelSetFX(mixer, BASS_FX_BFX_COMPRESSOR2, 0);
  const BASS_BFX_COMPRESSOR2 cp{0, -15, 3, 10, 50, BASS_BFX_CHANALL};
  ASSERT_TRUE(BASS_FXSetParameters(comp, &cp));
  HFX agc = BASS_ChannelSetFX(mixer, BASS_FX_BFX_DAMP, -3);
  const BASS_BFX_DAMP dp{0.9f, 0.03f, 0.01f, 1, 0.35f, BASS_BFX_CHANALL};
  ASSERT_TRUE(BASS_FXSetParameters(agc, &dp));
  HFX mix = BASS_ChannelSetFX(mixer, BASS_FX_BFX_MIX, -6);
  const int masks[30] = {3, 3};
  const BASS_BFX_MIX mp{masks};
  ASSERT_TRUE(BASS_FXSetParameters(mix, &mp));

  // The counter sees operator new; Rubber Band's own aligned buffers are sized up front in its
  // real-time mode for the block size the stage hands it.
  std::vector<float> block(2 * 777);
  gCounting = true;
  for (int i = 0; i < 60; ++i) BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  gAllocations.store(0);

  for (DWORD h : {own, client, plain, faster, mixer, input}) BASS_StreamFree(h);
#endif
}

}  // namespace
}  // namespace tarvok
