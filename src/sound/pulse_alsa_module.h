// The endpoint module (the role the configuration calls WASAPI): at start it makes an output or input of every enabled endpoint of the audio
// layer's endpoint role (PulseAudio sinks and sources, ALSA PCMs) and removes their logical devices
// at the end.
#pragma once

#include <vector>

#include "services/module.h"
#include "sound/pulse_alsa_devices.h"

namespace tarvok {

class IBassWASAPIModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{854077A7-6CED-474B-A89C-4D92DA6A8CE7}");
  // In enumeration order, from 0; ERangeError outside.
  virtual int32_t GetPhysicalPlaybackDeviceCount() = 0;
  virtual TRef<IBassWASAPIPhysicalPlaybackDevice> GetPhysicalPlaybackDevice(int32_t iIndex) = 0;
  virtual int32_t GetPhysicalRecordDeviceCount() = 0;
  virtual TRef<IBassWASAPIPhysicalRecordDevice> GetPhysicalRecordDevice(int32_t iIndex) = 0;
};

class TBassWASAPIModule : public TBaseModule, public virtual IBassWASAPIModule {
 public:
  using TBaseModule::TBaseModule;

  std::string GetDescription() override;
  // An endpoint that cannot be made is logged ("Error initializing WASAPI device %d: %s") and left
  // out; the others still come.
  void Initialize() override;
  void Finalize() override;

  int32_t GetPhysicalPlaybackDeviceCount() override;
  TRef<IBassWASAPIPhysicalPlaybackDevice> GetPhysicalPlaybackDevice(int32_t iIndex) override;
  int32_t GetPhysicalRecordDeviceCount() override;
  TRef<IBassWASAPIPhysicalRecordDevice> GetPhysicalRecordDevice(int32_t iIndex) override;

 private:
  std::vector<TRef<IBassWASAPIPhysicalPlaybackDevice>> fPhysicalPlaybackDevices;
  std::vector<TRef<IBassWASAPIPhysicalRecordDevice>> fPhysicalRecordDevices;
};

}  // namespace tarvok
