// The JACK devices, in the role the configuration calls ASIO: a running JACK server of the audio layer as one physical device whose
// ports are grouped into logical outputs and inputs by channel-group texts, and the module that makes
// one such device per server at start.
//
//   [ASIO Device 0] in "bass.ini":  OutputChannelGroups=1,2,3,4,5,6;7,8   InputChannelGroups=-
//   // gives the outputs "ASIO:0:1/2/3/4/5/6" (six channels at offset 0) and "ASIO:0:7/8" (offset 6),
//   // and no input. Device 0 is the first running server of the layer's list (JackSetServers).
//
// The server decides the rate and the period: the mixer and the record stream run at the server's
// rate whatever "Samplerate" says (a differing value is logged once), and "BufferSize" and the
// separate-thread option are stored and shown but change nothing. The client is on the server only
// while a logical device over it is in use; the output and input sides share that one client.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/bass_tools.h"
#include "audio/devices.h"
#include "classes/enums.h"
#include "classes/strings.h"
#include "classes/update_object.h"
#include "services/module.h"
#include "sound/audio_module.h"
#include "sound/device_access.h"

namespace tarvok {

TARVOK_ENUM(TBassASIODeviceOption, "bado", (badoIgnoreDevice, badoSampleFloat, badoSeparateThread),
            "Ignore this device", "Use floating point data (BASS_SAMPLE_FLOAT)",
            "Use a separate thread for processing.");
using TBassASIODeviceOptions = TSet<TBassASIODeviceOption>;

inline constexpr TBassASIODeviceOptions kDefaultASIODeviceOptions{badoSampleFloat};

// Channel groups from a channel-group text: "-" gives none, otherwise groups separated by ";" and
// channel numbers by ",", white space allowed around both. Channels are returned from 0. Raises
// Exception 'Error parsing channel group configuration "<text>": <why>' for a piece that is no
// number or a number below 1. The empty text (the default pairs) is the caller's.
std::vector<std::vector<int>> ParseChannelGroups(const std::string& iText);

class IBassASIOPhysicalDevice : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8E0F4C2B-6A1D-4B7E-9C35-2F7A1E6D0B94}");
  virtual int32_t GetDeviceIndex() = 0;
  virtual std::string GetDeviceName() = 0;
  // "<name>, SampleRate=<Hz>, Channels=<outputs>, BufferSize=<samples>, Options=<set>".
  virtual std::string GetSummary() = 0;
  // The setters store only: rate, buffer and options count from the next start of the client, the
  // channel groups from the next start of the program.
  virtual int32_t GetSampleRate() = 0;
  virtual void SetSampleRate(int32_t iValue) = 0;
  virtual int32_t GetBufferSize() = 0;
  virtual void SetBufferSize(int32_t iValue) = 0;
  virtual TBassASIODeviceOptions GetOptions() = 0;
  virtual void SetOptions(TBassASIODeviceOptions iValue) = 0;
  virtual std::string GetOutputChannelGroups() = 0;
  virtual void SetOutputChannelGroups(const std::string& iValue) = 0;
  virtual std::string GetInputChannelGroups() = 0;
  virtual void SetInputChannelGroups(const std::string& iValue) = 0;
  // Copies of the port names, one per channel in channel order.
  virtual TRef<IStrings> GetOutputChannelNames() = 0;
  virtual TRef<IStrings> GetInputChannelNames() = 0;
  // Starts the client for the first holder (raises EBassAudio, leaving nothing open and the count as
  // it was, when it cannot); Release stops it after the last one.
  virtual void Acquire() = 0;
  virtual void Release() = 0;
};

class TBassASIOPhysicalDevice : public TUpdateObject,
                                public virtual IBassASIOPhysicalDevice,
                                public virtual IAudioDeviceAccess,
                                public virtual IOutputClock {
  TARVOK_CLASS_ATTRIBUTES(TBassASIOPhysicalDevice, ClassIDAttribute("BassASIOPhysicalDevice"))
 public:
  // Reads "bass"/"ASIO Device <n>", asks the layer about the server's ports and publishes the
  // logical devices. Errors (a bad group text, a server that cannot be asked) are logged as "Error
  // initializing ASIO device <n>: ..."; the devices made before the error stay.
  TBassASIOPhysicalDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex);
  // Stops a client that still runs and frees its streams.
  void BeforeDestruction() override;

  int32_t GetDeviceIndex() override { return fDeviceIndex; }
  std::string GetDeviceName() override { return GetValue(fDeviceName); }
  std::string GetDriverName() { return GetValue(fDriverName); }
  std::string GetSummary() override;
  int32_t GetSampleRate() override { return GetValue(fSampleRate); }
  void SetSampleRate(int32_t iValue) override { SetValue(fSampleRate, iValue); }
  int32_t GetBufferSize() override { return GetValue(fBufferSize); }
  void SetBufferSize(int32_t iValue) override { SetValue(fBufferSize, iValue); }
  TBassASIODeviceOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(TBassASIODeviceOptions iValue) override { SetValue(fOptions, iValue); }
  std::string GetOutputChannelGroups() override { return GetValue(fOutputChannelGroups); }
  void SetOutputChannelGroups(const std::string& iValue) override { SetValue(fOutputChannelGroups, iValue); }
  std::string GetInputChannelGroups() override { return GetValue(fInputChannelGroups); }
  void SetInputChannelGroups(const std::string& iValue) override { SetValue(fInputChannelGroups, iValue); }
  TRef<IStrings> GetOutputChannelNames() override;
  TRef<IStrings> GetInputChannelNames() override;
  void Acquire() override;
  void Release() override;

  // IAudioDeviceAccess: 0 is the output side (the mixer the groups' sub-mixers feed), 1 the input
  // side (the record stream the inputs' client streams split). A side without channels is a
  // programming error; other numbers raise Exception "Invalid ASIO subdevice ID".
  DWORD AcquireDevice(int iSubDevice) override;
  void ReleaseDevice(int iSubDevice) override;
  // The side's meter, made on the first call while the side's stream exists; null before that.
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;
  // IOutputClock, for the output side: the mixer's frame the server plays now, from the stamp each
  // cycle leaves; false while the client is stopped or before its first cycle, and for the input
  // side. Takes none of this object's locks (any thread, the device starting or stopping meanwhile).
  bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) override;

  int32_t GetUseCount() { return GetValue(fUseCount); }
  // The streams of the running client, 0 while it is stopped.
  DWORD GetMixerChannel() { return GetValue(fMixerChannel); }
  TRecordChannelPair GetRecordChannelPair() { return GetValue(fRecordChannelPair); }

  // The output procedure: the mixer (user value) fills the buffer; what it does not deliver, a failed
  // pull included, is silence. Always the full length.
  static DWORD OutputProc(bool iInput, DWORD iChannel, void* iBuffer, DWORD iLength, void* iUser);

 private:
  void ReadSettings();
  void Publish();
  void PublishSide(bool iInput, const std::string& iGroupText, DWORD iChannelCount);
  void Stop();

  const int32_t fDeviceIndex;
  std::string fDeviceName;
  std::string fDriverName;
  BASS_ASIO_INFO fDeviceInfo;
  int32_t fSampleRate = 44100;
  int32_t fBufferSize = 0;
  TBassASIODeviceOptions fOptions = kDefaultASIODeviceOptions;
  TRef<IStrings> fOutputChannelNames;
  TRef<IStrings> fInputChannelNames;
  std::vector<int> fEnabledOutputChannels;
  std::vector<int> fEnabledInputChannels;
  std::string fOutputChannelGroups;
  std::string fInputChannelGroups;
  int32_t fUseCount = 0;
  DWORD fMixerChannel = 0;
  std::atomic<DWORD> fClockMixer{0};   // fMixerChannel while the client runs, for the clock's readers
  std::atomic<DWORD> fClockPeriod{0};  // the server's period then
  // Read by the capture thread while the client runs; changed only while it does not.
  TRecordChannelPair fRecordChannelPair;
  TRef<ILevelInfo> fPlaybackLevelInfo;
  TRef<ILevelInfo> fRecordLevelInfo;
  bool fRateWarned = false;
};

class IBassASIOModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C4A7D1E9-2B58-4F63-8E0A-91D6B3F27C5E}");
  virtual int32_t GetDeviceCount() = 0;
  // From 0; ERangeError outside 0..count - 1.
  virtual TRef<IBassASIOPhysicalDevice> GetDevice(int32_t iIndex) = 0;
};

class TBassASIOModule : public TBaseModule, public virtual IBassASIOModule {
 public:
  using TBaseModule::TBaseModule;

  std::string GetDescription() override;
  // Raises "Module not found" without the audio module; makes one device per running server.
  void Initialize() override;
  // Takes the logical devices out of the lists and stops every client.
  void Finalize() override;

  int32_t GetDeviceCount() override;
  TRef<IBassASIOPhysicalDevice> GetDevice(int32_t iIndex) override;

 private:
  TRef<IBassAudioModule> fBassModule;
  std::vector<TRef<IBassASIOPhysicalDevice>> fPhysicalDevices;
};

}  // namespace tarvok
