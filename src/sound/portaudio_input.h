// The sound-card input, in the role the configuration calls DirectSound: one capture endpoint of the audio layer, opened while any
// logical input over it is in use, with the settings of "bass"/"Record Device %d".
//
//   auto card = MakeRef<TBassNativeRecordDevice>(instance, 0);   // settings and endpoint name
//   card->AddRecordDevice();   // "BASS:0", "DirectSound: <name>" joins the instance's inputs
//
// Numbering: n is the endpoint's position in the audio layer's capture list (BASS_RecordGetDeviceInfo
// n, from 0). The layer lists the capture endpoints once when the program starts, so n stays the same
// endpoint while it runs, and across restarts as long as the machine offers the same endpoints.
#pragma once

#include <cstdint>
#include <string>

#include "audio/bass_tools.h"
#include "audio/devices.h"
#include "classes/enums.h"
#include "classes/update_object.h"
#include "sound/device_access.h"

namespace tarvok {

TARVOK_ENUM(TBassNativeRecordDeviceOption, "bnrdo", (bnrdoSampleFloat),
            "Use floating point data (BASS_SAMPLE_FLOAT)");
using TBassNativeRecordDeviceOptions = TSet<TBassNativeRecordDeviceOption>;

// A sound-card input of the module's own enumeration; changes take effect at its next opening, the
// sample format only after the next start of the program.
class IBassNativeRecordDevice : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6603050A-DCC1-4DF0-AA71-1D52AF46D7CC}");
  virtual std::string GetDeviceName() = 0;
  virtual int32_t GetSampleRate() = 0;
  virtual void SetSampleRate(int32_t iValue) = 0;
  virtual int32_t GetChannels() = 0;
  virtual void SetChannels(int32_t iValue) = 0;
  virtual TBassNativeRecordDeviceOptions GetOptions() = 0;
  virtual void SetOptions(TBassNativeRecordDeviceOptions iValue) = 0;
};

class TBassNativeRecordDevice : public TUpdateObject,
                                public virtual IBassNativeRecordDevice,
                                public virtual IAudioDeviceAccess {
  TARVOK_CLASS_ATTRIBUTES(TBassNativeRecordDevice, ClassIDAttribute("BassNativeRecordDevice"))
 public:
  // Reads the settings and the endpoint's name; raises EBassAudio "BASS_RecordDeviceInfo(n): ..."
  // for an endpoint the layer does not list.
  TBassNativeRecordDevice(const TRef<IInstanceData>& iInstance, int iDevice);
  // Closes a capture that is still running.
  void BeforeDestruction() override;

  // Adds the logical input over all channels of this one to the instance's record devices.
  void AddRecordDevice();

  std::string GetDeviceName() override { return fDeviceName; }
  // The setters take effect at the next opening; the sample format only after a restart.
  int32_t GetSampleRate() override { return GetValue(fSampleRate); }
  void SetSampleRate(int32_t iValue) override { SetValue(fSampleRate, iValue); }
  int32_t GetChannels() override { return GetValue(fChannels); }
  void SetChannels(int32_t iValue) override { SetValue(fChannels, iValue); }
  TBassNativeRecordDeviceOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(TBassNativeRecordDeviceOptions iValue) override { SetValue(fOptions, iValue); }
  TSampleFormat GetSampleFormat() { return fSampleFormat; }
  // "<name>, Options=<options>".
  std::string GetSummary();

  // IAudioDeviceAccess, sub-device 0 only. The first acquisition starts the capture; one that fails
  // leaves nothing open and the count unchanged.
  DWORD AcquireDevice(int iSubDevice) override;
  void ReleaseDevice(int iSubDevice) override;
  // The meter of the capture; null while it is closed.
  TRef<ILevelInfo> GetLevelInfo(int iSubDevice) override;

  int32_t GetUseCount() { return GetValue(fUseCount); }

 private:
  void CheckSubDevice(int iSubDevice);
  void Close();

  const int fDevice;
  TSampleFormat fSampleFormat = sfFloat;
  int32_t fSampleRate = 44100;
  int32_t fChannels = 2;
  std::string fDeviceName;
  TBassNativeRecordDeviceOptions fOptions{bnrdoSampleFloat};
  int32_t fUseCount = 0;
  HRECORD fRecordHandle = 0;
  // Read by the capture thread while it runs; changed only while it does not.
  TRecordChannelPair fChannelPair;
  TRef<ILevelInfo> fLevelInfo;
};

}  // namespace tarvok
