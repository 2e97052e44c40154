// How a logical device reaches the physical output or input it is a part of.
#pragma once

#include "classes/interfaces.h"
#include "audio/bass.h"
#include "playlist/audio_source.h"

namespace tarvok {

// A physical device by sub-device number (a channel group, an endpoint's pair, ...). Acquisitions
// and releases balance; the device is open while any acquisition is outstanding.
class IAudioDeviceAccess : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9B7B9E25-4C40-4A15-A347-185A8DC66EEC}");
  // The stream to mix into (an output) or to split from (an input); opens the device on the first
  // acquisition and raises EBassAudio when it cannot.
  virtual DWORD AcquireDevice(int iSubDevice) = 0;
  virtual void ReleaseDevice(int iSubDevice) = 0;
  // The device's level meter; null while it is closed.
  virtual TRef<ILevelInfo> GetLevelInfo(int iSubDevice) = 0;
};

}  // namespace tarvok
