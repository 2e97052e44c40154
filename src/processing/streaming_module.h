// The streaming module: makes the one streaming encoder of the instance, offers parts of its graph as
// devices (players assigned to "Encoder" play into it, "Encoder_Master" records its master), declares
// the encoder's logical output and inputs, and registers the encoder actions.
//
//   instance->AddModule(MakeRef<TBassStreamingModule>(instance));      // after the audio module
//   FindModule<IBassStreamingModule>(instance, true)->GetEncoder()->Connect(true);
//
// Its virtual devices have the device class "Encoder"; the encoder's own logical devices refuse that
// class, so no assignment can feed the encoder into itself.
#pragma once

#include <string>

#include "processing/streaming_encoder.h"
#include "services/module.h"
#include "sound/mixing_outputs.h"
#include "sound/record_device.h"

namespace tarvok {

class IBassStreamingModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B8F6249C-A028-4401-8486-967B42DC0645}");
  virtual TRef<IBassStreamingEncoder> GetEncoder() = 0;
};

// Marks the encoder's virtual playback devices.
class IBassEncoderPlaybackDevice : public virtual IBassMixPlaybackDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{75DC2E4D-917D-4996-B4F7-E3A0B6C6B3F9}");
};

// The encoder's devices are never the system default.
class TBassEncoderPlaybackDevice : public TBassMixerPlaybackDevice,
                                   public virtual IBassEncoderPlaybackDevice,
                                   public virtual IVirtualAudioDevice {
  TARVOK_CLASS_ATTRIBUTES(TBassEncoderPlaybackDevice, ClassIDAttribute("BassEncoderPlaybackDevice"))
 public:
  using TBassMixerPlaybackDevice::TBassMixerPlaybackDevice;
};

class TBassEncoderRecordDevice : public TBassRecordDevice, public virtual IVirtualAudioDevice {
  TARVOK_CLASS_ATTRIBUTES(TBassEncoderRecordDevice, ClassIDAttribute("BassEncoderRecordDevice"))
 public:
  using TBassRecordDevice::TBassRecordDevice;
};

// The identifier of the record device of the master signal before the master chain.
inline constexpr const char* kEncoderMasterPreDSPDevice = "Encoder_MasterPreDSP";

class TBassStreamingModule : public TBaseModule, public virtual IBassStreamingModule {
 public:
  using TBaseModule::TBaseModule;

  // "Encoder".
  std::string GetDescription() override;
  // The twelve "ENCODER ..." commands.
  TRef<IStrings> GetCommandList() override;
  // Registers the actions (and what later layers add for "BassStreaming"), makes the encoder and its
  // devices and declares the logical devices. Raises when the encoder cannot be made.
  void Initialize() override;
  // Removes every device of class "Encoder" and lets the encoder go; the logical devices stay.
  void Finalize() override;

  TRef<IBassStreamingEncoder> GetEncoder() override;

 protected:
  // Read-ahead of the sources on the encoder's devices: the graph is pulled in real time; 0 when the
  // silent output is rendered offline.
  virtual DWORD EncoderSourceBufferMs() { return kRealTimeSourceBufferMs; }

 private:
  void CreateDevices(ITarvokInstance& iInstance);

  TRef<TBassStreamingEncoder> fEncoder;
};

}  // namespace tarvok
