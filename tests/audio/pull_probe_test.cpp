// The pull never waits on a control thread's heap: each control call on a playing mixer's sources is
// stopped inside each of its allocations and frees in turn, and meanwhile a pull of the mixer on a
// third thread (through its handle, as a device callback pulls) must return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "audio/bass.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "support/alloc_guard.h"

namespace tarvok {
namespace {

using namespace std::chrono;

constexpr DWORD kProbeRate = 48000;

// A tone computed on the pull; endless.
class TProbeTone final : public audio::TChannel {
 public:
  TProbeTone() { SetFormat(kProbeRate, 2, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN); }

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    for (int64_t f = 0; f < frames; ++f) out[f * 2] = out[f * 2 + 1] = 0.1f * float(std::sin(0.01 * double(fAt + f)));
    fAt += frames;
    return frames;
  }
  bool DoSeek(int64_t& frame) override {
    fAt = frame;
    return true;
  }

 private:
  int64_t fAt = 0;
};

HSTREAM ProbeTone() { return audio::RegisterChannel(std::make_shared<TProbeTone>()); }

QWORD ProbeBytes(int64_t frames) { return QWORD(frames) * 8; }

void ProbeSync(HSYNC, DWORD, DWORD, void*) {}
void ProbeDsp(HDSP, DWORD, void*, DWORD, void*) {}

// A playing mixer with two sources, one carrying an echo and a volume envelope, and a second mixer
// a source can move to. Each case's call runs on a control thread; the fixture pulls meanwhile.
struct TProbeRig {
  HSTREAM mixer = BASS_Mixer_StreamCreate(kProbeRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  HSTREAM other = BASS_Mixer_StreamCreate(kProbeRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  HSTREAM a = ProbeTone(), b = ProbeTone();
  HFX echo = 0, env = 0;
  std::vector<HSTREAM> made;

  TProbeRig() {
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, a, 0));
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, b, BASS_MIXER_BUFFER));
    echo = BASS_ChannelSetFX(a, BASS_FX_BFX_ECHO3, 0);
    env = BASS_ChannelSetFX(a, BASS_FX_BFX_VOLUME_ENV, 1);
    EXPECT_NE(echo, 0u);
    EXPECT_NE(env, 0u);
  }
  ~TProbeRig() {
    for (HSTREAM h : made) BASS_StreamFree(h);
    for (HSTREAM h : {a, b, mixer, other}) BASS_StreamFree(h);
    audio::WaitForDeliveredSyncs();
    audio::CollectEndedSources();
  }
};

struct TProbeCase {
  const char* name;
  std::function<void(TProbeRig&)> call;  // on the control thread, once per probe
};

const std::vector<TProbeCase>& ProbeCases() {
  static const std::vector<TProbeCase> cases = {
      {"create a channel", [](TProbeRig& r) { r.made.push_back(ProbeTone()); }},
      {"create and free a channel", [](TProbeRig& r) { BASS_StreamFree(ProbeTone()); }},
      {"free a playing source",
       [](TProbeRig& r) {
         const HSTREAM s = ProbeTone();
         BASS_Mixer_StreamAddChannel(r.mixer, s, 0);
         BASS_StreamFree(s);
       }},
      {"add and remove an effect on a playing source",
       [](TProbeRig& r) {
         const HFX fx = BASS_ChannelSetFX(r.b, BASS_FX_BFX_COMPRESSOR2, 2);
         BASS_ChannelRemoveFX(r.b, fx);
       }},
      {"change an echo's delay on a playing source",
       [](TProbeRig& r) {
         static int n = 0;
         const BASS_BFX_ECHO3 p{0.8f, 0.3f, 0.01f + 0.01f * float(++n % 5), BASS_BFX_CHANALL};
         BASS_FXSetParameters(r.echo, &p);
       }},
      {"change a volume envelope effect's nodes",
       [](TProbeRig& r) {
         const BASS_BFX_ENV_NODE nodes[] = {{0, 1.0f}, {0.5, 0.5f}, {1.0, 0.8f}};
         const BASS_BFX_VOLUME_ENV p{BASS_BFX_CHANALL, 3, nodes, true};
         BASS_FXSetParameters(r.env, &p);
       }},
      {"set and clear a mixer volume envelope",
       [](TProbeRig& r) {
         const BASS_MIXER_NODE nodes[] = {{ProbeBytes(100), 0.2f}, {ProbeBytes(4800), 1.0f}};
         BASS_Mixer_ChannelSetEnvelope(r.a, BASS_MIXER_ENV_VOL, nodes, 2);
         BASS_Mixer_ChannelSetEnvelope(r.a, BASS_MIXER_ENV_VOL, nullptr, 0);
       }},
      {"add and remove a DSP and syncs",
       [](TProbeRig& r) {
         const HDSP dsp = BASS_ChannelSetDSP(r.a, &ProbeDsp, nullptr, 0);
         BASS_ChannelRemoveDSP(r.a, dsp);
         const HSYNC own = BASS_ChannelSetSync(r.a, BASS_SYNC_POS, ProbeBytes(1 << 30), &ProbeSync, nullptr);
         BASS_ChannelRemoveSync(r.a, own);
         const HSYNC mix = BASS_Mixer_ChannelSetSync(r.a, BASS_SYNC_POS, ProbeBytes(1 << 30), &ProbeSync, nullptr);
         BASS_Mixer_ChannelRemoveSync(r.a, mix);
       }},
      {"join a new source",
       [](TProbeRig& r) {
         r.made.push_back(ProbeTone());
         BASS_Mixer_StreamAddChannel(r.mixer, r.made.back(), BASS_MIXER_BUFFER);
       }},
      {"move a source to another mixer and back",
       [](TProbeRig& r) {
         BASS_Mixer_ChannelRemove(r.b);
         BASS_Mixer_StreamAddChannel(r.other, r.b, 0);
         BASS_Mixer_ChannelRemove(r.b);
         BASS_Mixer_StreamAddChannel(r.mixer, r.b, BASS_MIXER_BUFFER);
       }},
  };
  return cases;
}

class PullProbe : public ::testing::TestWithParam<size_t> {};

// One probe: the call stops at its heap call number skip; true when it made fewer heap calls (the
// case is done). A pull that did not return while the call was stopped is a failure.
bool ProbeOnce(TProbeRig& rig, const TProbeCase& c, int skip) {
  std::atomic<bool> finished{false};
  std::thread control([&] {
    test::ParkNextAllocation(skip);
    c.call(rig);
    test::ParkNextAllocation(-1);
    finished = true;
  });
  bool parked = false;
  while (!finished.load() && !(parked = test::WaitUntilParked(10))) {
  }
  if (!parked) {
    control.join();
    return true;
  }
  std::atomic<bool> pulled{false};
  std::thread pull([&] {
    std::vector<float> block(480 * 2);
    BASS_ChannelGetData(rig.mixer, block.data(), DWORD(block.size() * 4));
    pulled = true;
  });
  for (int i = 0; i < 10000 && !pulled.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(pulled.load()) << c.name << ": the pull waited while the call was inside its heap call #" << skip + 1;
  test::ReleaseParked();
  pull.join();
  control.join();
  return false;
}

TEST_P(PullProbe, NoPullWaitsOnAControlCallInsideTheHeap) {
  const TProbeCase& c = ProbeCases()[GetParam()];
  TProbeRig rig;
  std::vector<float> block(480 * 2);
  ASSERT_EQ(BASS_ChannelGetData(rig.mixer, block.data(), DWORD(block.size() * 4)), DWORD(block.size() * 4));
  int skip = 0;
  while (!ProbeOnce(rig, c, skip) && !HasFailure() && skip < 400) ++skip;
  EXPECT_GT(skip, 0) << c.name << ": the call made no heap call, so nothing was probed";
}

INSTANTIATE_TEST_SUITE_P(Calls, PullProbe, ::testing::Range(size_t(0), ProbeCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = ProbeCases()[info.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace tarvok
