// The silent devices that let the system play and record without a sound card: a mixer pulled at
// real-time speed by a clock thread and thrown away, an endless stream of digital silence, and the
// silent input over it. Both carry INoAudioDevice and report silent level meters.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "audio/devices.h"
#include "classes/instance_object.h"
#include "classes/simple_thread.h"
#include "classes/update_object.h"
#include "sound/device_access.h"
#include "sound/record_device.h"

namespace tarvok {

// A level meter that always shows silence on its channels.
class TSilenceLevelInfo : public TUpdateObject, public virtual ILevelInfo {
 public:
  TSilenceLevelInfo(const TRef<IInstanceData>& iInstance, int32_t iChannelCount)
      : TUpdateObject(iInstance), fChannelCount(iChannelCount) {}
  int32_t GetLevelChannelCount() override { return fChannelCount; }
  bool GetLevels(TLevelArray& oLevels) override;

 private:
  const int32_t fChannelCount;
};

// The silent output's mixer: a 44.1 kHz stereo float mixer whose position follows the clock from its
// creation. The thread "NoAudioPullThread" wakes every update interval and pulls what is due, at most
// the buffer size per pass, so sources on it reach their ends and cue points in real time. It runs
// with SCHED_FIFO where RLIMIT_RTPRIO allows, else at normal priority, set by its maker as it is made.
class TBassNoAudioMixer : public TInstanceObject, public virtual IAudioDeviceAccess, public virtual IOutputClock {
  TARVOK_CLASS_ATTRIBUTES(TBassNoAudioMixer, ClassIDAttribute("BassNoAudioMixer"))
 public:
  using TClock = audio::TSilentOutput::TClock;
  // Raises EBassAudio when the mixer cannot be made.
  TBassNoAudioMixer(const TRef<IInstanceData>& iInstance, int32_t iBufferMs, int32_t iUpdateIntervalMs);
  // Offline: no thread; iClock is the time since an arbitrary start, and Pass advances the mixer.
  TBassNoAudioMixer(const TRef<IInstanceData>& iInstance, int32_t iBufferMs, TClock iClock);
  ~TBassNoAudioMixer() override;
  // Stops the thread before the mixer goes.
  void BeforeDestruction() override;

  // Sub-device 0 only; there is nothing to open or close.
  DWORD AcquireDevice(int iSubDevice) override;
  void ReleaseDevice(int iSubDevice) override;
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;
  // The mixer's frame heard now, as the pulls give it: the last pull's last frame, plus the time
  // since that pull at 44.1 kHz.
  bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) override;

  // Ends the pull thread for good (the audio module's Finalize: a silent output of an ended module
  // pulls no more, whoever still holds its mixer). Control threads only; Pass still pulls when asked.
  void StopPulling();
  // One pull of what is due; the bytes taken from the mixer.
  int64_t Pass();
  // The most one pass pulls, in bytes.
  int64_t BufferBytes() const { return fBufferBytes; }

 private:
  DWORD fMixerChannel = 0;
  int64_t fBufferBytes = 0;
  std::unique_ptr<audio::TSilentOutput> fOutput;
  std::unique_ptr<TSimpleThread> fPullThread;
  TRef<ILevelInfo> fLevelInfo;
};

// The silent input's physical side: one endless stream of zeros at the given rate, two channels.
class TBassNoRecordDeviceAccess : public TUpdateObject, public virtual IAudioDeviceAccess {
  TARVOK_CLASS_ATTRIBUTES(TBassNoRecordDeviceAccess, ClassIDAttribute("BassNoRecordDeviceAccess"))
 public:
  // Raises EBassAudio when the stream cannot be made.
  TBassNoRecordDeviceAccess(const TRef<IInstanceData>& iInstance, int32_t iSampleRate);
  ~TBassNoRecordDeviceAccess() override;

  DWORD AcquireDevice(int iSubDevice) override;
  void ReleaseDevice(int iSubDevice) override;
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;

 private:
  DWORD fChannel = 0;
  TRef<ILevelInfo> fLevelInfo;
};

// The silent input "NOAUDIO".
class TBassNoRecordDevice : public TBassRecordDevice, public virtual INoAudioDevice {
  TARVOK_CLASS_ATTRIBUTES(TBassNoRecordDevice, ClassIDAttribute("BassNoRecordDevice"))
 public:
  using TBassRecordDevice::TBassRecordDevice;
};

}  // namespace tarvok
