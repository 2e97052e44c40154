// The endpoint module's start and end and its lists of endpoint devices.
#include "sound/pulse_alsa_module.h"

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"
#include "sound/device_roles.h"

namespace tarvok {

// Keeps the physical endpoints of the audio layer as two lists, one for playback and one for
// recording. Starting up enumerates the endpoints into local lists, publishes both in one update
// and then runs the registrations for this module. Shutting down goes the other way: the logical
// devices leave the instance's lists before the physical ones are dropped. Lookups by index take a
// read lock and return a counted reference.
std::string TBassWASAPIModule::GetDescription() { return Tr("WASAPI Audio Output"); }

void TBassWASAPIModule::Initialize() {
  TBaseModule::Initialize();
  std::vector<TRef<IBassWASAPIPhysicalPlaybackDevice>> outputs;
  std::vector<TRef<IBassWASAPIPhysicalRecordDevice>> inputs;
  BASS_WASAPI_DEVICEINFO info;
  // The device number n and the later list index differ once something is skipped: with 0 and 3
  // enabled outputs, 1 disabled and 2 an input, playback index 1 is device 3.
  for (DWORD n = 0; BASS_WASAPI_GetDeviceInfo(n, &info); ++n) {
    if (!(info.flags & BASS_DEVICE_ENABLED)) continue;
    try {
      if (info.flags & BASS_DEVICE_INPUT)
        inputs.emplace_back(MakeRef<TBassWASAPIPhysicalRecordDevice>(fInstance, int32_t(n), false).Get());
      else
        outputs.emplace_back(MakeRef<TBassWASAPIPhysicalPlaybackDevice>(fInstance, int32_t(n), true).Get());
    } catch (const std::exception& e) {
      SystemLog(lcError, Format("Error initializing WASAPI device %d: %s", int(n), e.what()));
    }
  }
  // Devices are built before this update begins, so it covers just the two moves.
  InUpdate(*this, [&] {
    fPhysicalPlaybackDevices = std::move(outputs);
    fPhysicalRecordDevices = std::move(inputs);
  });
  // Comes after the update, so a registration that asks this module for its devices finds the
  // lists filled.
  RunModuleRegistrations(GetID(), *Factory());
}

void TBassWASAPIModule::Finalize() {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) {
    if (TRef<IPlaybackDeviceList> outputs = instance->GetPlaybackDevices()) outputs->DeleteByDeviceClass(kEndpointDeviceClass);
    if (TRef<IRecordDeviceList> inputs = instance->GetRecordDevices()) inputs->DeleteByDeviceClass(kEndpointDeviceClass);
  }
  InUpdate(*this, [&] {
    fPhysicalPlaybackDevices.clear();
    fPhysicalRecordDevices.clear();
  });
  TBaseModule::Finalize();
}

int32_t TBassWASAPIModule::GetPhysicalPlaybackDeviceCount() {
  TReadLock lock(*this);
  return int32_t(fPhysicalPlaybackDevices.size());
}

TRef<IBassWASAPIPhysicalPlaybackDevice> TBassWASAPIModule::GetPhysicalPlaybackDevice(int32_t iIndex) {
  TReadLock lock(*this);
  // An empty list refuses index 0 too, since 0 >= 0.
  if (iIndex < 0 || iIndex >= int32_t(fPhysicalPlaybackDevices.size()))
    throw ERangeError(Format(Tr("List index out of bounds (%d)"), iIndex));
  return fPhysicalPlaybackDevices[size_t(iIndex)];
}

int32_t TBassWASAPIModule::GetPhysicalRecordDeviceCount() {
  TReadLock lock(*this);
  return int32_t(fPhysicalRecordDevices.size());
}

TRef<IBassWASAPIPhysicalRecordDevice> TBassWASAPIModule::GetPhysicalRecordDevice(int32_t iIndex) {
  TReadLock lock(*this);
  if (iIndex < 0 || iIndex >= int32_t(fPhysicalRecordDevices.size()))
    throw ERangeError(Format(Tr("List index out of bounds (%d)"), iIndex));
  return fPhysicalRecordDevices[size_t(iIndex)];
}

}  // namespace tarvok
