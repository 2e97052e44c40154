// A sound-card output, in the role the configuration calls DirectSound (PortAudio over ALSA): its settings from "bass"/"Device n",
// the reference-counted opening of the output, the device mixer its logical outputs feed, and the
// logical outputs it publishes in the instance's playback device list.
//
//   auto card = MakeRef<TBassNativePhysicalPlaybackDevice>(instance, 2);  // output 2 of the layer
//   // "BASS:2" (and on a multichannel output "BASS:2:1/2", ...) are now in the device list.
//   TRef<IInterface> lock = card->CreateLocker(0);  // the output stays open while this lives
//
// Output numbers are the layer's positions in its enumeration (BASS_GetDeviceInfo from 1); they
// change when sound hardware comes or goes, while the layer's `driver` text stays the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/bass_tools.h"
#include "audio/devices.h"
#include "classes/enums.h"
#include "classes/update_object.h"
#include "sound/device_access.h"

namespace tarvok {

TARVOK_ENUM(TBassNativePlaybackDeviceMode, "bndm", (bndmHardwareMixing, bndmSoftwareMixing),
            "Direct access (hardware mixing)", "Software mixing");

TARVOK_ENUM_TABLE(TBassNativePlaybackDeviceOption, "bnpdo",
                  (bnpdoForceMultichannel, bnpdoIgnoreSpeakers, bnpdoSampleSoftware, bnpdoSampleFloat, bnpdoKeepOpen),
                  "Force multichannel output (requires restart)", "Ignore speaker assignment (requires restart)",
                  "Disable hardware mixing (BASS_SAMPLE_SOFTWARE)", "Use floating point data (BASS_SAMPLE_FLOAT)",
                  "Keep device open");
using TBassNativePlaybackDeviceOptionSet = TSet<TBassNativePlaybackDeviceOption>;

inline constexpr TBassNativePlaybackDeviceOptions kDefaultNativePlaybackDeviceOptions = OptionBit(bnpdoSampleFloat);

class IBassNativePhysicalPlaybackDevice : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{26211CCF-7F19-4F7C-91C5-16889EF131B4}");
  virtual int32_t GetDeviceIndex() = 0;
  virtual std::string GetDeviceName() = 0;
  // "<name>, SampleRate=<Hz>, BufferSize=<ms>, MixerBufferSize=<ms>, Options=<set>".
  virtual std::string GetSummary() = 0;
  // The setters only store: the next opening of the output or its mixer uses the values, and a new
  // mode counts from the next start, as the logical outputs are published at creation.
  virtual TBassNativePlaybackDeviceMode GetMode() = 0;
  virtual void SetMode(TBassNativePlaybackDeviceMode iValue) = 0;
  virtual int32_t GetSampleRate() = 0;
  virtual void SetSampleRate(int32_t iValue) = 0;
  virtual int32_t GetBufferSize() = 0;
  virtual void SetBufferSize(int32_t iValue) = 0;
  virtual int32_t GetMixerBufferSize() = 0;
  virtual void SetMixerBufferSize(int32_t iValue) = 0;
  virtual TBassNativePlaybackDeviceOptions GetOptions() = 0;
  virtual void SetOptions(TBassNativePlaybackDeviceOptions iValue) = 0;
  // Opens the output on the first holder (EBassAudio "BASS_Init(n,rate): ..." when it cannot; the
  // count is then unchanged, so the next call tries again); an output already open elsewhere counts
  // as opened.
  virtual void Acquire(DWORD iExtraFlags) = 0;
  // Closes the output after the last holder, unless the options keep it open.
  virtual void Release() = 0;
  // Holding the result keeps the output open; an Acquire that raises leaves no locker.
  virtual TRef<IInterface> CreateLocker(DWORD iExtraFlags) = 0;
  // The device mixer; asking while it is closed is a programming error.
  virtual DWORD GetMixerChannel() = 0;
  // The length in ms that what is opened next on this output gets; 0 leaves the settings alone.
  virtual void UseBufferSize(DWORD iSize) = 0;
};

class TBassNativePhysicalPlaybackDevice : public TUpdateObject,
                                          public virtual IBassNativePhysicalPlaybackDevice,
                                          public virtual IAudioDeviceAccess,
                                          public virtual IOutputClock {
  TARVOK_CLASS_ATTRIBUTES(TBassNativePhysicalPlaybackDevice, ClassIDAttribute("BassNativePhysicalPlaybackDevice"))
 public:
  // Reads the settings, asks the layer about output iDeviceIndex and publishes its logical outputs.
  // Raises EBassAudio when the output's information cannot be read; a failure to open it is logged
  // ("Initializing audio device %d failed: %s") and leaves an object with fewer or no outputs.
  TBassNativePhysicalPlaybackDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex);
  ~TBassNativePhysicalPlaybackDevice() override;

  int32_t GetDeviceIndex() override { return fDeviceIndex; }
  std::string GetDeviceName() override { return fDeviceName; }
  // The layer's stable name of the output ("ALSA:<PCM>"), which survives renumbering.
  std::string GetDriverName() { return fDriverName; }
  // Output channels as the layer reported them at creation (0 when it could not be opened).
  int32_t GetSpeakers() { return int32_t(GetValue(fDeviceInfo).speakers); }
  std::string GetSummary() override;
  TBassNativePlaybackDeviceMode GetMode() override { return GetValue(fMode); }
  void SetMode(TBassNativePlaybackDeviceMode iValue) override { SetValue(fMode, iValue); }
  int32_t GetSampleRate() override { return GetValue(fSampleRate); }
  void SetSampleRate(int32_t iValue) override { SetValue(fSampleRate, iValue); }
  int32_t GetBufferSize() override { return GetValue(fBufferSize); }
  void SetBufferSize(int32_t iValue) override { SetValue(fBufferSize, iValue); }
  int32_t GetMixerBufferSize() override { return GetValue(fMixerBufferSize); }
  void SetMixerBufferSize(int32_t iValue) override { SetValue(fMixerBufferSize, iValue); }
  TBassNativePlaybackDeviceOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(TBassNativePlaybackDeviceOptions iValue) override { SetValue(fOptions, iValue); }
  void Acquire(DWORD iExtraFlags) override;
  void Release() override;
  TRef<IInterface> CreateLocker(DWORD iExtraFlags) override;
  DWORD GetMixerChannel() override;
  void UseBufferSize(DWORD iSize) override;

  // IAudioDeviceAccess: sub-device 0 is the device mixer; other numbers are programming errors.
  DWORD AcquireDevice(int iSubDevice) override;
  void ReleaseDevice(int iSubDevice) override;
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;
  // The device mixer's frame heard now: the frame the output's last period began with, plus the time
  // since that period's callback less the stream's latency. False while the mixer is closed or before
  // its first period. Takes none of this object's locks.
  bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) override;

  // Holders of the output and of its mixer.
  int32_t GetUseCount() { return GetValue(fUseCount); }
  int32_t GetMixerUseCount() { return GetValue(fMixerUseCount); }

 private:
  void ReadSettings();
  void Publish();

  const int32_t fDeviceIndex;
  std::string fDeviceName;
  std::string fDriverName;
  BASS_INFO fDeviceInfo;
  TBassNativePlaybackDeviceMode fMode = bndmHardwareMixing;
  int32_t fSampleRate = 44100;
  int32_t fBufferSize = 500;
  int32_t fMixerBufferSize = 100;
  TBassNativePlaybackDeviceOptions fOptions = kDefaultNativePlaybackDeviceOptions;
  int32_t fUseCount = 0;
  DWORD fMixerChannel = 0;
  std::atomic<DWORD> fClockMixer{0};  // fMixerChannel, for the clock's readers
  int32_t fMixerUseCount = 0;
  TRef<ILevelInfo> fLevelInfo;
};

}  // namespace tarvok
