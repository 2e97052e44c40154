// The silent mixer with its pull thread, the silence stream and their level meters.
#include "sound/silent_devices.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "audio/bass_tools.h"
#include "audio/device_backends.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Stands in for sound hardware on both sides. For output, a decoding mixer is drained by
// TSilentOutput, driven either by a pull thread on the steady clock or by the caller through Pass
// with a clock of its own. For input, a callback stream yields zeros for as long as someone reads.
// Both sides hand the same channel to each caller, accept sub-device 0 alone and share one kind of
// level meter. The pull thread must end before the output and the mixer it uses.
void CheckSilentSubDevice(int iSubDevice) {
  if (iSubDevice != 0) throw EBassAudio(Format("The silent device has no sub-device %d", iSubDevice));
}

// Real-time path: fills and returns, allocating nothing.
DWORD SilenceProc(HSTREAM, void* buffer, DWORD length, void*) {
  // Zero bytes are 0.0 in the float format of the stream. Returning the full length without an end
  // flag is what keeps the stream endless.
  std::memset(buffer, 0, length);
  return length;
}

}  // namespace

bool TSilenceLevelInfo::GetLevels(TLevelArray& oLevels) {
  oLevels.assign(static_cast<size_t>(fChannelCount), 0.0f);
  return true;
}

// ---- the silent mixer ------------------------------------------------------------------------------

TBassNoAudioMixer::TBassNoAudioMixer(const TRef<IInstanceData>& iInstance, int32_t iBufferMs, TClock iClock)
    : TInstanceObject(iInstance) {
  // Decoding means that the mixer advances just when data is pulled from it; nonstop lets it
  // deliver silence while no source is plugged in.
  fMixerChannel = BASS_Mixer_StreamCreate(44100, 2, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
  BassCheck("BASS_Mixer_StreamCreate", fMixerChannel != 0);
  // At least 1 ms, so a zero or negative setting still allows progress. 100 ms is 4410 frames of 8
  // bytes, 35280 bytes.
  fBufferBytes = static_cast<int64_t>(BASS_ChannelSeconds2Bytes(fMixerChannel, std::max(iBufferMs, 1) / 1000.0));
  try {
    fOutput = std::make_unique<audio::TSilentOutput>(fMixerChannel, DWORD(std::max(iBufferMs, 1)), std::move(iClock));
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the mixer is freed by
    // hand.
    BASS_StreamFree(fMixerChannel);
    throw;
  }
  fLevelInfo = TRef<ILevelInfo>(MakeRef<TSilenceLevelInfo>(iInstance, 2).Get());
}

TBassNoAudioMixer::TBassNoAudioMixer(const TRef<IInstanceData>& iInstance, int32_t iBufferMs,
                                     int32_t iUpdateIntervalMs)
    : TBassNoAudioMixer(iInstance, iBufferMs, [] { return std::chrono::steady_clock::now().time_since_epoch(); }) {
  const auto interval = std::chrono::milliseconds(std::max(iUpdateIntervalMs, 1));
  // The delegated constructor has finished, so the mixer and output exist before the thread can
  // touch them, and a throw from here on does run the destructor.
  fPullThread = std::make_unique<TSimpleThread>(
      true,
      [this, interval](TSimpleThread& self) {
        auto deadline = std::chrono::steady_clock::now();
        while (!self.Terminated()) {
          try {
            fOutput->Pass();
          } catch (...) {
            // A failed pull is tried again at the next pass.
          }
          // Absolute deadlines keep the pace; after a stall the next pass comes at once, not a
          // burst of the passes that were missed.
          const auto now = std::chrono::steady_clock::now();
          // With a 20 ms interval and a deadline of 100, a pass done at 105 sets 120 and waits 15
          // ms. One done at 170 sets 170, waits nothing and counts on from there.
          deadline = std::max(deadline + interval, now);
          const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
          if (wait > 0) self.WaitForEvent(static_cast<uint32_t>(wait));
        }
      },
      "NoAudioPullThread");
  // A device thread from its making: its first pass runs as every other does.
  fPullThread->Start();
  audio::MakeDeviceThread(fPullThread->NativeHandle(), "NoAudioPullThread");
}

TBassNoAudioMixer::~TBassNoAudioMixer() {
  // Thread, output, mixer: each uses the next, so this order leaves none working on something
  // already freed.
  fPullThread.reset();
  fOutput.reset();
  if (fMixerChannel != 0) BASS_StreamFree(fMixerChannel);
}

void TBassNoAudioMixer::BeforeDestruction() {
  fPullThread.reset();
  TInstanceObject::BeforeDestruction();
}

// Does nothing when there is no thread, as in offline use or after an earlier stop.
void TBassNoAudioMixer::StopPulling() { fPullThread.reset(); }

DWORD TBassNoAudioMixer::AcquireDevice(int iSubDevice) {
  CheckSilentSubDevice(iSubDevice);
  return fMixerChannel;
}

void TBassNoAudioMixer::ReleaseDevice(int iSubDevice) { CheckSilentSubDevice(iSubDevice); }

TRef<ILevelInfo> TBassNoAudioMixer::GetLevelInfo(int iSubDevice) {
  CheckSilentSubDevice(iSubDevice);
  return fLevelInfo;
}

bool TBassNoAudioMixer::GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) {
  CheckSilentSubDevice(iSubDevice);
  // The rate repeats the one given to BASS_Mixer_StreamCreate; change both together.
  oNow = {.Mixer = fMixerChannel, .Frame = fOutput->SoundingFrame(), .Rate = 44100};
  return true;
}

// Converts frames to bytes for two float channels: 441 frames give 3528.
int64_t TBassNoAudioMixer::Pass() { return fOutput->Pass() * 2 * int64_t(sizeof(float)); }

// ---- the silent input ------------------------------------------------------------------------------

TBassNoRecordDeviceAccess::TBassNoRecordDeviceAccess(const TRef<IInstanceData>& iInstance, int32_t iSampleRate)
    : TUpdateObject(iInstance) {
  // No user pointer is needed, as SilenceProc keeps no state.
  fChannel = BASS_StreamCreate(DWORD(iSampleRate), 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &SilenceProc, nullptr);
  BassCheck("BASS_StreamCreate", fChannel != 0);
  fLevelInfo = TRef<ILevelInfo>(MakeRef<TSilenceLevelInfo>(iInstance, 2).Get());
}

TBassNoRecordDeviceAccess::~TBassNoRecordDeviceAccess() {
  if (fChannel != 0) BASS_StreamFree(fChannel);
}

DWORD TBassNoRecordDeviceAccess::AcquireDevice(int iSubDevice) {
  CheckSilentSubDevice(iSubDevice);
  // No count is kept, so the stream lives until the destructor whatever the number of
  // acquisitions. A logical input with the default range of two channels covers it fully and
  // splits it without a map.
  return fChannel;
}

void TBassNoRecordDeviceAccess::ReleaseDevice(int iSubDevice) { CheckSilentSubDevice(iSubDevice); }

TRef<ILevelInfo> TBassNoRecordDeviceAccess::GetLevelInfo(int iSubDevice) {
  CheckSilentSubDevice(iSubDevice);
  return fLevelInfo;
}

}  // namespace tarvok
