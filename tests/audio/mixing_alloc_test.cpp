// The real-time contract of the mixing path, checked by the allocation guard: rendering a mixer
// allocates and frees nothing on the mixing thread, case by case, while control calls between its
// pulls, control threads and mix-time syncs change what it mixes.
#define TARVOK_ALLOC_GUARD_DEFINE
#include "support/alloc_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "audio/bass_tools.h"
#include "audio/buffered_source.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "mixer_fixtures.h"

namespace tarvok {
namespace {

constexpr DWORD kMixRate = 48000;
// That is 480 frames, or 3840 bytes of stereo float per pull. Sync frames in the cases relate to
// it: 12000 falls exactly on the edge of block 25, while 20000 lies 320 frames into a block.
constexpr int64_t kBlock = kMixRate / 100;  // the 10 ms a device asks for

// A tone whose pull is a computation, at any rate; endless unless given a length.
class TTone final : public audio::TChannel {
 public:
  TTone(DWORD rate, DWORD chans, int64_t frames) : fFrames(frames) {
    SetFormat(rate, chans, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN);
  }

 protected:
  // A finite tone hands out what is left and then 0: with 12000 frames read 480 at a time, 25
  // reads are full and the next returns 0. A negative length skips the limit.
  int64_t DoRead(float* out, int64_t frames) override {
    const int64_t n = fFrames < 0 ? frames : std::min(frames, fFrames - fAt);
    const DWORD chans = Info().chans;
    // Samples depend on the absolute frame, not on running state, so a seek only has to move fAt.
    // Adding c shifts the phase, which makes the channels differ.
    for (int64_t f = 0; f < n; ++f)
      for (DWORD c = 0; c < chans; ++c) out[f * chans + c] = 0.1f * float(std::sin(0.01 * double(fAt + f) + c));
    fAt += n;
    return n;
  }
  bool DoSeek(int64_t& frame) override {
    fAt = frame;
    return true;
  }
  int64_t DoLength() override { return fFrames; }

 private:
  const int64_t fFrames;
  int64_t fAt = 0;
};

// The caller has to see that the handle gets freed: through TRig::Add, by pushing it to
// TRig::handles, or by a flag or call in the case that frees it.
HSTREAM Tone(DWORD rate, DWORD chans = 2, int64_t frames = -1) {
  return audio::RegisterChannel(std::make_shared<TTone>(rate, chans, frames));
}

// Four bytes per float sample, so Bytes(12000) is 96000. The default of two channels matches the
// mixer's format, in which delays and envelope nodes are given even when the source is mono.
QWORD Bytes(int64_t frames, DWORD chans = 2) { return QWORD(frames) * chans * 4; }

void Noop(HSYNC, DWORD, DWORD, void*) {}

// A mixer and what a case made for it; the test thread pulls it block by block, as a device would.
struct TRig {
  // A decoding mixer renders only when pulled, so the mixing happens inside the test's own
  // BASS_ChannelGetData call. NONSTOP keeps blocks full when no source is playing, which the
  // length check after each pull relies on.
  HSTREAM mixer = BASS_Mixer_StreamCreate(kMixRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  std::vector<HSTREAM> handles;
  test::TSignals signals;
  TBassLevelData meter;
  // Started only by the case that needs a second control thread; its loop has to watch stop, or
  // the destructor's join would never return.
  std::thread control;
  std::atomic<bool> stop{false};
  // What syncs saw; plain values, since a sync on the mixing thread must not allocate.
  std::atomic<int> fired[4] = {};
  HSTREAM a = 0, b = 0, c = 0, d = 0, e = 0;
  HSYNC sync = 0;
  // Each slot belongs to one step of a sync callback, and errors uses the same index. The case's
  // check reads them once rendering is over.
  bool results[8] = {};
  int errors[8] = {};

  // The handle is recorded even when joining fails, so it is still freed. A case may call this
  // between pulls: what push_back allocates there is outside the mixing scope and is not counted.
  HSTREAM Add(HSTREAM h, DWORD flags = 0, int64_t startFrames = 0, int64_t lengthFrames = 0) {
    EXPECT_TRUE(BASS_Mixer_StreamAddChannelEx(mixer, h, flags, Bytes(startFrames), Bytes(lengthFrames)))
        << BASS_ErrorGetCode();
    handles.push_back(h);
    return h;
  }
  // The order matters. The control thread uses the handles and this object, so it is joined first;
  // syncs carry a pointer to the rig, so they are waited for while it still exists. The meter's
  // DSP is removed while the mixer is alive, and the sources go before the mixer. This also runs
  // when a case's setup fails.
  ~TRig() {
    stop = true;
    if (control.joinable()) control.join();
    if (meter.DSP) BASS_ChannelRemoveDSP(mixer, meter.DSP);
    audio::WaitForDeliveredSyncs();
    for (HSTREAM h : handles) BASS_StreamFree(h);
    BASS_StreamFree(mixer);
    audio::CollectEndedSources();
  }
};

// setUp runs before the guard exists, between runs under it but outside the pull. The int is the
// zero-based index of the block just rendered, so 480 * (block + 1) frames are done by then.
// Either of the last two may be null.
struct TCase {
  const char* name;
  int blocks;
  std::function<void(TRig&)> setUp;
  std::function<void(TRig&, int)> between;  // on the control side, after each block
  std::function<void(TRig&)> check;         // afterwards, with the guard off
};

const std::vector<float> kSwap = {0, 1, 1, 0};  // made before any render: no allocation in the sync

// The mixer calls a mix-time sync may make; each result is kept for the check.
void CallsFromASync(HSYNC, DWORD, DWORD, void* user) {
  auto& r = *static_cast<TRig*>(user);
  // Flags 0 with the mask PAUSE clears the pause that b joined with; 0xFFFFFFFF is the failure
  // value.
  r.results[0] = BASS_Mixer_ChannelFlags(r.b, 0, BASS_MIXER_PAUSE) != 0xFFFFFFFF;
  r.results[1] = BASS_Mixer_ChannelRemove(r.a);
  // Four calls share one slot, and && stops at the first that fails, so a true result means that
  // each of them worked.
  r.results[2] = BASS_Mixer_ChannelSetPosition(r.c, Bytes(1000), BASS_POS_BYTE) &&
                 BASS_Mixer_ChannelSetEnvelopePos(r.c, BASS_MIXER_ENV_VOL, Bytes(0)) &&
                 BASS_ChannelSlideAttribute(r.b, BASS_ATTRIB_VOL, 0.5f, 100) &&
                 BASS_Mixer_ChannelGetPosition(r.c, BASS_POS_BYTE) != ~QWORD(0);
  BASS_Mixer_ChannelGetLevel(r.c);
  r.results[3] = BASS_Mixer_ChannelSetMatrix(r.c, kSwap);
  // One sync is set through the mixer and one on the channel itself. Each has to be removed by the
  // matching call, and slot 4 is true only if both removals succeed.
  const HSYNC mixerSide = BASS_Mixer_ChannelSetSync(r.b, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(1), &Noop, nullptr);
  const HSYNC own = BASS_ChannelSetSync(r.b, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &Noop, nullptr);
  r.results[4] = BASS_Mixer_ChannelRemoveSync(r.b, mixerSide) && BASS_ChannelRemoveSync(r.b, own);
  // Joining and envelopes allocate: refused here.
  r.results[5] = BASS_Mixer_StreamAddChannel(r.mixer, r.e, 0);
  // Read straight after the refused call, before another call can replace the code.
  r.errors[5] = BASS_ErrorGetCode();
  const BASS_MIXER_NODE nodes[] = {{0, 1.0f}};
  r.results[6] = BASS_Mixer_ChannelSetEnvelope(r.c, BASS_MIXER_ENV_VOL, nodes, 1);
  r.errors[6] = BASS_ErrorGetCode();
  // Freeing a handle here hands it to the service thread.
  r.results[7] = BASS_StreamFree(r.d);
}

// Two syncs at one frame: the first sets a sync and removes a third one; the second still runs.
void FirstAtTheFrame(HSYNC, DWORD channel, DWORD, void* user) {
  auto& r = *static_cast<TRig*>(user);
  r.fired[0]++;
  // The case renders 60 blocks, or 28800 frames, so this sync at 24000 is still reached, while the
  // one set at 30000 below is not.
  BASS_Mixer_ChannelSetSync(channel, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(24000), &Noop, nullptr);
  // r.sync is the third sync at this same frame, stored by the setup before rendering. Removing it
  // here, before its turn, is why fired[2] must stay 0.
  BASS_Mixer_ChannelRemoveSync(channel, r.sync);
  BASS_ChannelSetSync(channel, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(30000), &Noop, nullptr);
}
void SecondAtTheFrame(HSYNC, DWORD, DWORD, void* user) { static_cast<TRig*>(user)->fired[1]++; }
void ThirdAtTheFrame(HSYNC, DWORD, DWORD, void* user) { static_cast<TRig*>(user)->fired[2]++; }

// The slide takes 300 ms, or 30 blocks. Started at frame 24000 in the slides case, it has room to
// finish within the 100 blocks.
void SlideOnSync(HSYNC, DWORD, DWORD, void* user) {
  BASS_ChannelSlideAttribute(static_cast<TRig*>(user)->b, BASS_ATTRIB_VOL, 0.2f, 300);
}

// Runs at frame 24000, well after the auto-freed source ran out at 12000, so the mixer call has to
// work on b with an ended source already dealt with.
void ControlCallAfterTheEnd(HSYNC, DWORD, DWORD, void* user) {
  auto& r = *static_cast<TRig*>(user);
  r.results[0] = BASS_Mixer_ChannelFlags(r.b, BASS_MIXER_BUFFER, BASS_MIXER_BUFFER) != 0xFFFFFFFF;
}

// Built once, on first use, and never changed, so references into it stay valid. A case's index is
// its test parameter, for the test body and the name generator alike.
const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"same-rate sources with effects, meters and syncs", 150,
       [](TRig& r) {
         // BUFFER is what lets BASS_Mixer_ChannelGetLevel read this source between pulls, and
         // MATRIX is needed for the matrix set next.
         r.a = r.Add(Tone(kMixRate), BASS_MIXER_BUFFER | BASS_MIXER_MATRIX);
         ASSERT_TRUE(BASS_Mixer_ChannelSetMatrix(r.a, {0.5f, 0.5f, 0.5f, 0.5f}));
         // One second long in a case of 1.5 seconds, so the source ends during the run and its END
         // sync is reached while mixing goes on.
         r.b = r.Add(Tone(kMixRate, 1, kMixRate));
         HFX echo = BASS_ChannelSetFX(r.a, BASS_FX_BFX_ECHO3, 0);
         const BASS_BFX_ECHO3 ep{0.5f, 0.5f, 0.05f, BASS_BFX_CHANALL};
         ASSERT_TRUE(BASS_FXSetParameters(echo, &ep));
         HFX env = BASS_ChannelSetFX(r.b, BASS_FX_BFX_VOLUME_ENV, 0);
         const BASS_BFX_ENV_NODE nodes[] = {{0, 1.0f}, {1, 0.5f}};
         const BASS_BFX_VOLUME_ENV vp{BASS_BFX_CHANALL, 2, nodes, true};
         ASSERT_TRUE(BASS_FXSetParameters(env, &vp));
         AttachLevelDSP(r.mixer, r.meter, -999);
         BASS_ChannelSetSync(r.mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(20000), &SlideOnSync, &r);
         // Without MIXTIME the callback is not run in the mix itself, so this covers handing a
         // sync over from the mixing thread as well as running one there.
         BASS_ChannelSetSync(r.mixer, BASS_SYNC_POS, Bytes(30000), &Noop, nullptr);
         BASS_ChannelSetSync(r.b, BASS_SYNC_SLIDE, 0, &Noop, nullptr);
         BASS_Mixer_ChannelSetSync(r.b, BASS_SYNC_END, 0, &Noop, nullptr);
         BASS_Mixer_ChannelSetSync(r.a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(40000), &Noop, nullptr);
       },
       [](TRig& r, int) {
         BASS_Mixer_ChannelGetLevel(r.a);
         ReadLevels(r.meter);
       },
       nullptr},
      {"resampled sources", 100,
       [](TRig& r) {
         r.a = r.Add(Tone(44100));
         r.Add(Tone(22050, 1));
         r.Add(Tone(96000));
         // The fade reaches full volume at frame 24000, so half of the 100 blocks are mixed with a
         // moving envelope and half after its last node.
         const BASS_MIXER_NODE fadeIn[] = {{0, 0.0f}, {Bytes(kMixRate / 2), 1.0f}};
         ASSERT_TRUE(BASS_Mixer_ChannelSetEnvelope(r.a, BASS_MIXER_ENV_VOL, fadeIn, 2));
         BASS_Mixer_ChannelSetSync(r.a, BASS_SYNC_POS, Bytes(10000), &Noop, nullptr);
       },
       nullptr, nullptr},
      {"seek", 100,
       [](TRig& r) {
         r.a = r.Add(Tone(44100));
         r.b = r.Add(Tone(kMixRate));
         HSTREAM decoder = r.signals.Constant(44100, 2, 44100 * 4, 0.25f);
         r.c = r.Add(BufferedStreamCreate(decoder, 500));
         ASSERT_TRUE(BufferedStreamPrebuffer(r.c, 0, 5000));
       },
       [](TRig& r, int block) {
         // Seeks come after blocks 5, 15 and so on up to 95. At block 5 each source goes to frame
         // 500 through the mixer, then a is moved again to frame 250 by its own channel call.
         if (block % 10 != 5) return;
         for (HSTREAM h : {r.a, r.b, r.c})
           EXPECT_TRUE(BASS_Mixer_ChannelSetPosition(h, Bytes(block * 100), BASS_POS_BYTE));
         BASS_ChannelSetPosition(r.a, Bytes(block * 50), BASS_POS_BYTE);
       },
       nullptr},
      {"join with delay", 100,
       [](TRig& r) {
         // The delays make sources start mid-run: this one after 30 blocks, the next after 50 and
         // for only 20 blocks.
         r.Add(Tone(44100), 0, kMixRate * 3 / 10);
         r.Add(Tone(kMixRate), 0, kMixRate / 2, kMixRate / 5);
       },
       [](TRig& r, int block) {
         if (block == 20) r.Add(Tone(32000, 1), 0, kMixRate / 10);
         if (block == 40) r.Add(Tone(44100), BASS_MIXER_PAUSE);
         // Nothing is added between blocks 40 and 50, so the last handle is still the source that
         // joined paused.
         if (block == 50) BASS_Mixer_ChannelFlags(r.handles.back(), 0, BASS_MIXER_PAUSE);
       },
       nullptr},
      {"slides", 100,
       [](TRig& r) {
         r.a = r.Add(Tone(44100));
         r.b = r.Add(Tone(kMixRate));
         BASS_ChannelSetSync(r.mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(kMixRate / 2), &SlideOnSync, &r);
         BASS_ChannelSetSync(r.a, BASS_SYNC_SLIDE | BASS_SYNC_MIXTIME, 0, &Noop, nullptr);
       },
       [](TRig& r, int block) {
         // The target steps through 0, 0.5 and 1 at blocks 0, 7 and 14, then repeats. A 50 ms
         // slide lasts 5 blocks, so it can finish before the next one starts.
         if (block % 7 == 0) BASS_ChannelSlideAttribute(r.a, BASS_ATTRIB_VOL, float(block % 3) / 2, 50);
         // The sync's slide on b covers roughly blocks 50 to 80, so the sets at 55, 66 and 77 land
         // while it is running.
         if (block % 11 == 0) BASS_ChannelSetAttribute(r.b, BASS_ATTRIB_VOL, 0.7f);
       },
       nullptr},
      {"envelope set while playing", 200,
       [](TRig& r) {
         r.a = r.Add(Tone(kMixRate));
         r.b = r.Add(Tone(44100));
         // Started after a and b are assigned, since the thread reads them without a lock.
         r.control = std::thread([&r] {
           for (QWORD i = 1; !r.stop; ++i) {
             // Node positions must ascend, and do for every i: the first is at most 499, the
             // second at most 1399, the last 4000. For i = 501 they are 1, 901 and 4000.
             const BASS_MIXER_NODE nodes[] = {{Bytes(i % 500), 0.2f}, {Bytes(i % 500 + 900), 1.0f}, {Bytes(4000), 0.5f}};
             BASS_Mixer_ChannelSetEnvelope(i % 2 ? r.a : r.b, BASS_MIXER_ENV_VOL, nodes, 3);
             BASS_Mixer_ChannelSetEnvelopePos(r.a, BASS_MIXER_ENV_VOL, Bytes(i % 3000));
             std::this_thread::yield();
           }
         });
       },
       [](TRig& r, int block) {
         // Null with no nodes takes the envelope off b, while the control thread keeps setting new
         // ones on the same source.
         if (block % 3 == 0) BASS_Mixer_ChannelSetEnvelope(r.b, BASS_MIXER_ENV_VOL, nullptr, 0);
       },
       nullptr},
      {"syncs at one frame that set and remove syncs", 60,
       [](TRig& r) {
         r.a = r.Add(Tone(kMixRate));
         // The three are set in the order in which they are expected to run; the first must come
         // before the third to be able to remove it.
         BASS_Mixer_ChannelSetSync(r.a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(12000), &FirstAtTheFrame, &r);
         BASS_Mixer_ChannelSetSync(r.a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(12000), &SecondAtTheFrame, &r);
         r.sync = BASS_Mixer_ChannelSetSync(r.a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(12000), &ThirdAtTheFrame, &r);
       },
       nullptr,
       [](TRig& r) {
         EXPECT_EQ(r.fired[0].load(), 1);
         EXPECT_EQ(r.fired[1].load(), 1);
         EXPECT_EQ(r.fired[2].load(), 0);
       }},
      {"mixer calls from a mix-time sync", 60,
       [](TRig& r) {
         r.a = r.Add(Tone(kMixRate));
         r.b = r.Add(Tone(kMixRate), BASS_MIXER_PAUSE);
         r.c = r.Add(Tone(44100), BASS_MIXER_MATRIX | BASS_MIXER_BUFFER);
         r.d = Tone(kMixRate);
         r.e = Tone(kMixRate);
         // e never gets to join, so it is recorded by hand for the teardown. d is left out because
         // the sync frees it.
         r.handles.push_back(r.e);
         BASS_ChannelSetSync(r.mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(12000), &CallsFromASync, &r);
       },
       nullptr,
       [](TRig& r) {
         for (int i : {0, 1, 2, 3, 4, 7}) EXPECT_TRUE(r.results[i]) << i;
         EXPECT_FALSE(r.results[5]);
         EXPECT_EQ(r.errors[5], beNotAvailable);
         EXPECT_FALSE(r.results[6]);
         EXPECT_EQ(r.errors[6], beNotAvailable);
         // Collect first: the sync only handed d over, and its handle is looked up next.
         audio::CollectEndedSources();
         BASS_CHANNELINFO info;
         EXPECT_FALSE(BASS_ChannelGetInfo(r.d, &info)) << "freed by the service thread";
       }},
      {"auto-free, then a mixer call from a later sync", 60,
       [](TRig& r) {
         r.a = Tone(kMixRate, 2, 12000);
         // Joined without Add, which would record the handle and free it again at teardown after
         // AUTOFREE already had.
         ASSERT_TRUE(BASS_Mixer_StreamAddChannel(r.mixer, r.a, BASS_STREAM_AUTOFREE));
         r.b = r.Add(Tone(kMixRate));
         BASS_ChannelSetSync(r.mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, Bytes(24000), &ControlCallAfterTheEnd, &r);
       },
       nullptr,
       [](TRig& r) {
         EXPECT_TRUE(r.results[0]);
         audio::CollectEndedSources();
         BASS_CHANNELINFO info;
         EXPECT_FALSE(BASS_ChannelGetInfo(r.a, &info)) << "freed by the service thread";
       }},
      {"tempo stage and dynamics", 100,
       [](TRig& r) {
         // FREESOURCE ties the inner tone to the tempo stream, so recording the outer handle is
         // enough.
         r.a = r.Add(BASS_FX_TempoCreate(Tone(kMixRate), BASS_STREAM_DECODE | BASS_FX_FREESOURCE));
         ASSERT_TRUE(BASS_ChannelSetAttribute(r.a, BASS_ATTRIB_TEMPO, 10));
         ASSERT_TRUE(BASS_ChannelSetAttribute(r.a, BASS_ATTRIB_TEMPO_PITCH, 2));
         HFX comp = BASS_ChannelSetFX(r.mixer, BASS_FX_BFX_COMPRESSOR2, 0);
         const BASS_BFX_COMPRESSOR2 cp{0, -15, 3, 10, 50, BASS_BFX_CHANALL};
         ASSERT_TRUE(BASS_FXSetParameters(comp, &cp));
         // Higher priorities run first, so the mixer's chain is compressor at 0, this gain stage
         // at -3 and the channel mix at -6.
         HFX agc = BASS_ChannelSetFX(r.mixer, BASS_FX_BFX_DAMP, -3);
         const BASS_BFX_DAMP dp{0.9f, 0.03f, 0.01f, 1, 0.35f, BASS_BFX_CHANALL};
         ASSERT_TRUE(BASS_FXSetParameters(agc, &dp));
         HFX mix = BASS_ChannelSetFX(r.mixer, BASS_FX_BFX_MIX, -6);
         // Static because the parameters hold a pointer to it. Mask 3 is channels 1 and 2
         // together, so both outputs get the mix of left and right.
         static const int masks[30] = {3, 3};
         const BASS_BFX_MIX mp{masks};
         ASSERT_TRUE(BASS_FXSetParameters(mix, &mp));
       },
       [](TRig& r, int block) {
         if (block == 30) BASS_ChannelSetAttribute(r.a, BASS_ATTRIB_TEMPO, -5);
         if (block == 60) BASS_ChannelSetAttribute(r.a, BASS_ATTRIB_TEMPO_PITCH, 0);
       },
       nullptr},
      {"split client", 100,
       [](TRig& r) {
         r.a = BASS_StreamCreate(kMixRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
         r.handles.push_back(r.a);
         r.Add(BASS_Split_StreamCreate(r.a, BASS_STREAM_DECODE, nullptr));
         // Both outputs take source channel 1, the right one; -1 ends the map.
         const int right[] = {1, 1, -1};
         r.Add(BASS_Split_StreamCreate(r.a, BASS_STREAM_DECODE | BASS_SPLIT_SLAVE, right));
       },
       [](TRig& r, int) {
         // One block's worth, pushed after each pull, so the first pull finds the push stream
         // empty.
         static const std::vector<float> captured(size_t(kBlock) * 2, 0.25f);
         BASS_StreamPutData(r.a, captured.data(), DWORD(captured.size() * 4));
       },
       nullptr},
      {"64 sources for 60 s", 6000,
       [](TRig& r) {
         for (int i = 0; i < 64; ++i) {
           r.Add(Tone(i % 2 ? 44100 : kMixRate), BASS_MIXER_BUFFER);
           BASS_ChannelSetAttribute(r.handles.back(), BASS_ATTRIB_VOL, 0.5f);
         }
       },
       [](TRig& r, int block) {
         // Visits the sources in turn, one every 10 blocks: block 630 reads source 63 and block
         // 640 starts over at 0.
         if (block % 10 == 0) BASS_Mixer_ChannelGetLevel(r.handles[size_t(block / 10 % 64)]);
       },
       nullptr},
  };
  return cases;
}

class MixingPath : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { test::SetAllocationWatch(&audio::OnMixingThread); }
};

TEST_P(MixingPath, AllocatesAndFreesNothing) {
  const TCase& c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  TRig rig;
  c.setUp(rig);
  // An ASSERT inside setUp only leaves the lambda, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  std::vector<float> block(size_t(kBlock) * 2);
  {
    // The scope ends the guard before the case's check runs.
    test::TAllocationGuard guard;
    for (int i = 0; i < c.blocks; ++i) {
      ASSERT_EQ(BASS_ChannelGetData(rig.mixer, block.data(), DWORD(block.size() * 4)), DWORD(block.size() * 4));
      if (c.between) c.between(rig, i);
    }
    EXPECT_EQ(guard.Count(), 0) << guard.Report();
  }
  if (c.check) c.check(rig);
}

INSTANTIATE_TEST_SUITE_P(Cases, MixingPath, ::testing::Range(size_t(0), Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = Cases()[info.param].name;
                           // Test names may hold only letters, digits and underscores: "64 sources
                           // for 60 s" becomes "64_sources_for_60_s".
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The guard itself: it sees an allocation made inside a mixing scope, and only there.
TEST(AllocationGuard, CountsOnlyWatchedThreads) {
  test::SetAllocationWatch(&audio::OnMixingThread);
  test::TAllocationGuard guard;
  delete new int(1);
  EXPECT_EQ(guard.Count(), 0);
  {
    audio::TMixingScope mixing;
    // The volatile pointers keep the compiler from dropping the paired calls. new, delete, malloc
    // and free count once each, which makes the 4 expected below.
    int* volatile p = new int(1);
    delete p;
    void* volatile m = std::malloc(16);
    std::free(m);
  }
  EXPECT_EQ(guard.Count(), 4) << guard.Report();
}

}  // namespace
}  // namespace tarvok

#undef TARVOK_ALLOC_GUARD_DEFINE
