// The endpoint outputs and inputs, in the role the configuration calls WASAPI: PulseAudio sinks and sources (shared mode) and ALSA PCMs
// (exclusive mode) of the audio layer's endpoint role, with their settings of "bass", the endpoint
// opened while any logical device over it is in use, and the logical devices they publish.
//
//   auto out = MakeRef<TBassWASAPIPhysicalPlaybackDevice>(instance, 3, true);
//   // "WASAPI:pulse:studio" (and on a multichannel sink "WASAPI:pulse:studio:1/2", ...) are now in
//   // the instance's playback devices; the first source built on one of them opens the sink.
//
// Device numbers are the layer's positions in its endpoint list; they change when endpoints come or
// go, while the endpoint ID ("pulse:<sink>", "alsa:<PCM>") stays and names the settings.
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

TARVOK_ENUM(TWASAPIMode, "wm", (wmShared, wmExclusive), "Shared", "Exclusive");
TARVOK_ENUM(TWASAPIOption, "wo", (woEventDrivenBuffering), "Use event-driven buffering");
using TWASAPIOptions = TSet<TWASAPIOption>;

// The settings are read once at creation; the setters store values for the next start of the
// program, since the format in force and the logical devices are fixed at creation.
class IBassWASAPIPhysicalDevice : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5D137A45-3235-42ED-B071-A40FBEF0A4CD}");
  virtual int32_t GetDeviceIndex() = 0;
  virtual std::string GetDeviceName() = 0;
  virtual std::string GetDeviceID() = 0;
  virtual bool GetIsDefault() = 0;
  virtual int32_t GetSharedSampleRate() = 0;
  virtual int32_t GetSharedChannels() = 0;
  // "WASAPI Playback Device <ID>" or "WASAPI Record Device <ID>".
  virtual std::string GetConfigSectionName() = 0;
  // "<name>, Mode=<key>, SampleRate=<Hz>, Channels=<n>, BufferSize=<ms>, Options=<set>".
  virtual std::string GetSummary() = 0;
  virtual TWASAPIMode GetMode() = 0;
  virtual void SetMode(TWASAPIMode iValue) = 0;
  virtual int32_t GetSampleRate() = 0;
  virtual void SetSampleRate(int32_t iValue) = 0;
  virtual int32_t GetChannels() = 0;
  virtual void SetChannels(int32_t iValue) = 0;
  virtual int32_t GetBufferSize() = 0;
  virtual void SetBufferSize(int32_t iValue) = 0;
  virtual int32_t GetUpdatePeriod() = 0;
  virtual void SetUpdatePeriod(int32_t iValue) = 0;
  virtual TWASAPIOptions GetOptions() = 0;
  virtual void SetOptions(TWASAPIOptions iValue) = 0;
};

class IBassWASAPIPhysicalPlaybackDevice : public virtual IBassWASAPIPhysicalDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8854C900-6BEB-4E59-8C32-F9A5B9BC2B06}");
};

class IBassWASAPIPhysicalRecordDevice : public virtual IBassWASAPIPhysicalDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5A9E60ED-7BD3-4180-A1A3-08F5EB09377E}");
};

class TBaseBassWASAPIPhysicalDevice : public TUpdateObject, public virtual IBassWASAPIPhysicalDevice {
 public:
  int32_t GetDeviceIndex() override { return fDeviceIndex; }
  std::string GetDeviceName() override { return fDeviceName; }
  std::string GetDeviceID() override { return fDeviceID; }
  bool GetIsDefault() override { return fIsDefault; }
  int32_t GetSharedSampleRate() override { return fSharedSampleRate; }
  int32_t GetSharedChannels() override { return fSharedChannels; }
  std::string GetConfigSectionName() override;
  std::string GetSummary() override;
  TWASAPIMode GetMode() override { return GetValue(fMode); }
  void SetMode(TWASAPIMode iValue) override { SetValue(fMode, iValue); }
  int32_t GetSampleRate() override { return GetValue(fSampleRate); }
  void SetSampleRate(int32_t iValue) override { SetValue(fSampleRate, iValue); }
  int32_t GetChannels() override { return GetValue(fChannels); }
  void SetChannels(int32_t iValue) override { SetValue(fChannels, iValue); }
  int32_t GetBufferSize() override { return GetValue(fBufferSize); }
  void SetBufferSize(int32_t iValue) override { SetValue(fBufferSize, iValue); }
  int32_t GetUpdatePeriod() override { return GetValue(fUpdatePeriod); }
  void SetUpdatePeriod(int32_t iValue) override { SetValue(fUpdatePeriod, iValue); }
  TWASAPIOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(TWASAPIOptions iValue) override { SetValue(fOptions, iValue); }

  // The mode and format in force since creation.
  TWASAPIMode GetEffectiveMode() { return fEffectiveMode; }
  int32_t GetEffectiveSampleRate() { return fEffectiveSampleRate; }
  int32_t GetEffectiveChannels() { return fEffectiveChannels; }

 protected:
  // Reads the endpoint's information (EBassAudio "BASS_WASAPI_GetDeviceInfo: ..." when the layer has
  // no such endpoint) and the settings of its section; iInput picks the section and the kind.
  TBaseBassWASAPIPhysicalDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex, bool iIsDefault,
                                bool iInput, int32_t iDefaultBufferSize);

  // Opens the endpoint in the mode and format in force and returns the format the layer reports
  // (logged as a warning with iWarning when it differs). Raises EBassAudio with the failing call;
  // nothing stays open then.
  BASS_WASAPI_INFO OpenEndpoint(WASAPIPROC iProc, void* iUser, const char* iWarning);
  // Stops and frees the endpoint; errors of the stop are raised after the endpoint was freed.
  void CloseEndpoint();
  // The layer's start of the endpoint that OpenEndpoint made current; tests stand in for it.
  virtual bool StartEndpoint();

  const int32_t fDeviceIndex;
  const bool fIsInput;
  std::string fDeviceName;
  std::string fDeviceID;
  const bool fIsDefault;
  int32_t fSharedSampleRate = 0;
  int32_t fSharedChannels = 0;
  TWASAPIMode fMode = wmShared;
  int32_t fSampleRate = 0;
  int32_t fChannels = 0;
  int32_t fBufferSize = 0;
  int32_t fUpdatePeriod = 0;
  TWASAPIOptions fOptions;
  TWASAPIMode fEffectiveMode = wmShared;
  int32_t fEffectiveSampleRate = 0;
  int32_t fEffectiveChannels = 0;
};

// An endpoint output: its logical outputs feed a decoding mixer that the endpoint's callback pulls.
class TBassWASAPIPhysicalPlaybackDevice : public TBaseBassWASAPIPhysicalDevice,
                                          public virtual IBassWASAPIPhysicalPlaybackDevice,
                                          public virtual IAudioDeviceAccess,
                                          public virtual IOutputClock {
  TARVOK_CLASS_ATTRIBUTES(TBassWASAPIPhysicalPlaybackDevice, ClassIDAttribute("BassWASAPIPhysicalPlaybackDevice"))
 public:
  // Publishes the logical outputs into the instance's playback devices (none when the channel count
  // in force is 0).
  TBassWASAPIPhysicalPlaybackDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex, bool iIsDefault);
  ~TBassWASAPIPhysicalPlaybackDevice() override;

  // IAudioDeviceAccess, sub-device 0 only. The first acquisition opens the endpoint and makes the
  // mixer; one that fails leaves nothing open and the count unchanged.
  DWORD AcquireDevice(int iSubDevice) override;
  void ReleaseDevice(int iSubDevice) override;
  // The mixer's meter, made on the first request while the endpoint is open; null while closed.
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;

  int32_t GetMixerUseCount() { return GetValue(fMixerUseCount); }
  // The mixer the endpoint plays, 0 while closed.
  DWORD GetMixerChannel() { return fMixerChannel.load(std::memory_order_acquire); }

  // IOutputClock, sub-device 0 only: the mixer's frame heard now, from the stamp each period of the
  // endpoint leaves (the sound system's delay read right before the period's block is written).
  // False while the endpoint is closed, before its first stamped period and after a period whose
  // delay could not be read. Any thread; takes no lock the endpoint's thread takes.
  bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) override;

 private:
  static DWORD OutputProc(void* iBuffer, DWORD iLength, void* iUser);
  void Publish();

  int32_t fMixerUseCount = 0;
  // Read by the endpoint's callback: set before the endpoint starts, cleared after it stopped.
  std::atomic<DWORD> fMixerChannel{0};
  std::atomic<DWORD> fClockMixer{0};   // fMixerChannel while the endpoint runs, for the clock's readers
  std::atomic<DWORD> fClockPeriod{0};  // the endpoint's period then, in frames
  TRef<ILevelInfo> fLevelInfo;
};

// An endpoint input (a loopback monitor among them): the captured blocks go into a push stream that
// its logical input splits for its consumers.
class TBassWASAPIPhysicalRecordDevice : public TBaseBassWASAPIPhysicalDevice,
                                        public virtual IBassWASAPIPhysicalRecordDevice,
                                        public virtual IAudioDeviceAccess {
  TARVOK_CLASS_ATTRIBUTES(TBassWASAPIPhysicalRecordDevice, ClassIDAttribute("BassWASAPIPhysicalRecordDevice"))
 public:
  // Publishes the logical input into the instance's record devices; EBassAudio for a channel count
  // of 0 in force.
  TBassWASAPIPhysicalRecordDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex, bool iIsDefault);
  ~TBassWASAPIPhysicalRecordDevice() override;

  // IAudioDeviceAccess, sub-device 0 only: the push stream of the capture. The first acquisition
  // opens and starts the endpoint; one that fails leaves nothing open and the count unchanged.
  DWORD AcquireDevice(int iSubDevice) override;
  void ReleaseDevice(int iSubDevice) override;
  // The capture's meter, made at opening; null while closed.
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;

  int32_t GetUseCount() { return GetValue(fUseCount); }

 protected:
  // Read by the capture thread while the endpoint runs; changed only while it does not.
  TRecordChannelPair fChannelPair;

 private:
  static DWORD InputProc(void* iBuffer, DWORD iLength, void* iUser);
  void FreeStreams();

  int32_t fUseCount = 0;
  TRef<ILevelInfo> fLevelInfo;
};

}  // namespace tarvok
