// The silent output's pull (clock thread or offline) and the default output with its fallback.
#include <algorithm>

#include "audio/bass_tools.h"
#include "audio/channel.h"
#include "audio/device_thread.h"
#include "audio/device_backends.h"
#include "audio/devices.h"
#include "audio/mixer.h"
#include "classes/log_hooks.h"
#include "classes/simple_thread.h"
#include "platform/strformat.h"

namespace tarvok::audio {

namespace {

// A steady clock, as a wall clock set back or forward would hold up the pull or make it jump.
std::chrono::nanoseconds SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

}  // namespace

TSilentOutput::TSilentOutput(DWORD channel, DWORD bufferMs, TClock clock) : fChannel(channel), fClock(std::move(clock)) {
  BASS_CHANNELINFO info;
  if (!BASS_ChannelGetInfo(channel, &info)) RaiseBassError("BASS_ChannelGetInfo");
  fRate = info.freq;
  fChans = info.chans;
  // At 44100 Hz, 500 ms make 22050 frames. The floor of one frame keeps a tiny bufferMs from
  // leaving passes with nothing to ask for.
  fBufferFrames = std::max<int64_t>(1, fRate * int64_t(bufferMs) / 1000);
  fBuffer.assign(size_t(fBufferFrames * fChans), 0.0f);
  fStart = fClock();
  fHeard.Write(1, 0, fStart.count(), 0);  // as if a pull at the start had taken nothing
}

// The delegated constructor has filled the fields before the thread starts, so Run finds the rate,
// buffer and start time ready.
TSilentOutput::TSilentOutput(DWORD channel, DWORD bufferMs, DWORD intervalMs)
    : TSilentOutput(channel, bufferMs, TClock(&SteadyNow)) {
  fThread = std::thread([this, intervalMs] { Run(intervalMs); });
  MakeDeviceThread(fThread.native_handle(), "NoAudioPullThread");
}

// The join may wait for the rest of an interval, since Run looks at fStop only between passes. An
// output built with a clock of its own has no thread to join.
TSilentOutput::~TSilentOutput() {
  fStop.store(true);
  if (fThread.joinable()) fThread.join();
}

int64_t TSilentOutput::DueAt(std::chrono::nanoseconds now) const {
  // Counted from the start each time, so rounding never adds up over passes: 20 ms at 44100 Hz
  // give 882 frames. In 64 bits the product would overflow after about 53 hours at 48000 Hz.
  return int64_t((__int128)(now - fStart).count() * fRate / 1000000000);
}

int64_t TSilentOutput::SoundingFrame() const {
  TFrameStamp::TValue last;
  fHeard.Read(last);
  return last.HeardAt(fClock().count(), DWORD(fRate));
}

// Pulls what has fallen due since the last pass, at most one buffer. With 30000 frames due and a
// buffer of 22050, it takes 22050, leaves a lag of 7950 and the next pass fetches those.
int64_t TSilentOutput::Pass() {
  const std::chrono::nanoseconds now = fClock();
  const int64_t target = DueAt(now);
  const int64_t pulled = fPulled.load(std::memory_order_relaxed);
  int64_t got = 0;
  {
    TMixingScope period;  // the pass's pull is this thread's real-time part
    if (pulled < target) {
      const int64_t want = std::min(target - pulled, fBufferFrames);
      const DWORD bytes = BASS_ChannelGetData(fChannel, fBuffer.data(), DWORD(want * fChans * 4));
      if (bytes != 0xFFFFFFFF) got = int64_t(bytes) / (fChans * 4);  // failures are tried again next pass
      fPulled.store(pulled + got, std::memory_order_relaxed);
    }
    fLag.store(std::max<int64_t>(0, target - pulled - got), std::memory_order_relaxed);
    // What a listener hears at the pull is its last frame; the clock goes on from there.
    fHeard.Write(1, pulled + got, now.count(), 0);
    RunDevicePeriodProbe();
  }
  CollectEndedSources();  // between periods, outside the real-time part
  return got;
}

// Ends when nothing more is due, and also when the channel gives no data or the pull fails, so
// frames may still be due on return.
int TSilentOutput::CatchUp() {
  int passes = 0;
  while (Pass() > 0) ++passes;
  return passes;
}

void TSilentOutput::Run(DWORD intervalMs) {
  TDeviceThreadScope device;  // its clock is real time: what it pulls never waits (an offline Pass may)
  const auto interval = std::chrono::milliseconds(std::max<DWORD>(intervalMs, 1));
  auto deadline = std::chrono::steady_clock::now();
  while (!fStop.load()) {
    try {
      Pass();
    } catch (...) {
      // A failed pull is tried again at the next deadline.
    }
    // Stepping the deadline rather than sleeping for an interval keeps the time a pass takes from
    // adding up. After a stall the past deadlines return at once.
    deadline += interval;
    std::this_thread::sleep_until(deadline);
  }
}

namespace {

class TNativeDefault final : public TDefaultOutput {
 public:
  TNativeDefault(DWORD device, DWORD channel, std::string name) : fDevice(device), fChannel(channel), fName(std::move(name)) {}
  ~TNativeDefault() override {
    BASS_ChannelStop(fChannel);
    const DWORD keep = BASS_GetDevice();
    // BASS_Free acts on the calling thread's current device, so the output is selected first and
    // skipped if it is no longer open; otherwise another device would be freed.
    if (BASS_SetDevice(fDevice)) BASS_Free();
    BASS_SetDevice(keep);
  }
  bool Silent() const override { return false; }
  std::string Description() const override { return fName; }

 private:
  DWORD fDevice, fChannel;
  std::string fName;
};

class TSilentDefault final : public TDefaultOutput {
 public:
  explicit TSilentDefault(DWORD channel) : fOut(channel, 500, 20) {}
  bool Silent() const override { return true; }
  std::string Description() const override { return "silent output"; }

 private:
  TSilentOutput fOut;
};

}  // namespace

std::unique_ptr<TDefaultOutput> OpenDefaultOutput(DWORD channel) {
  BASS_CHANNELINFO info;
  if (!BASS_ChannelGetInfo(channel, &info)) RaiseBassError("BASS_ChannelGetInfo");
  std::string why;
  // Without the speakers flag, a device reporting more than eight outputs would open with two.
  if (BASS_Init(-1, info.freq, info.chans > 2 ? BASS_DEVICE_SPEAKERS : 0)) {
    const DWORD device = BASS_GetDevice();
    BASS_DEVICEINFO di;
    BASS_GetDeviceInfo(device, &di);
    if (BASS_ChannelPlay(channel, false)) {
      SystemLog(lcInfo, Format("Playing on the default audio output %s", di.name.c_str()));
      return std::make_unique<TNativeDefault>(device, channel, di.name);
    }
    // Read before BASS_Free, which sets an error code of its own.
    why = BassErrorText(BASS_ErrorGetCode());
    BASS_Free();
  } else {
    why = BASS_ErrorGetCode() == beDevice ? "there is no default audio output" : BassErrorText(BASS_ErrorGetCode());
  }
  SystemLog(lcWarning, Format("No audio output available (%s): playing on the silent output", why.c_str()));
  return std::make_unique<TSilentDefault>(channel);
}

}  // namespace tarvok::audio
