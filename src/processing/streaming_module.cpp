// The streaming module: its devices, its logical devices and its registrations.
#include "processing/streaming_module.h"

#include <algorithm>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "processing/aircheck_connection.h"
#include "processing/encoder_actions.h"
#include "processing/internal_server_connection.h"
#include "processing/shoutcast_connection.h"
#include "services/service_lists.h"
#include "services/tarvok_instance.h"
#include "sound/record_device.h"

namespace tarvok {

// Sets up the encoder side of an instance and takes it down again. Initialize fills the factory
// with actions and connection kinds, makes the encoder, has CreateDevices publish mixers of its
// graph in the instance's device lists, and then declares the logical devices. Finalize removes
// the devices first and drops the encoder last, because each device is made with the encoder as
// its parent. fEncoder changes only inside an update of the module, and GetEncoder reads it under
// the module's read lock.
std::string TBassStreamingModule::GetDescription() { return Tr("Encoder"); }

TRef<IStrings> TBassStreamingModule::GetCommandList() {
  return NewStrings({"ENCODER MIC ON", "ENCODER MIC OFF", "ENCODER MIC ON/OFF", "ENCODER LINE ON", "ENCODER LINE OFF",
                     "ENCODER LINE ON/OFF", "ENCODER LOCALOUTPUT ON", "ENCODER LOCALOUTPUT OFF",
                     "ENCODER LOCALOUTPUT ON/OFF", "ENCODER CONNECT", "ENCODER DISCONNECT",
                     "ENCODER CONNECT/DISCONNECT"});
}

void TBassStreamingModule::Initialize() {
  TBaseModule::Initialize();
  RegisterEncoderActions(*Factory());
  RegisterShoutcastConnections(*Factory());
  // The connection kinds, the script plug-in, the REST plug-in and the windows come from the
  // libraries that hold them.
  RunModuleRegistrations(GetID(), *Factory());
  RegisterAircheckConnection(*Factory());

  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) throw EMessage(Tr("The streaming module needs a program instance"));
  RegisterWorkstationConnections(*Factory());
  // Held in a local first, so a constructor that raises leaves fEncoder null and the module's
  // update unopened.
  TRef<TBassStreamingEncoder> encoder = MakeRef<TBassStreamingEncoder>(fInstance);
  InUpdate(*this, [&] { fEncoder = encoder; });
  // Reads fEncoder, so it has to follow the update above.
  CreateDevices(*instance);
  // Declared once the devices are in the lists, so that an assignment naming one of them resolves
  // (and is refused) at once instead of being reported missing first.
  if (TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig()) {
    const std::string path = std::string(Tr("Encoder")) + "\\";
    InUpdate(*devices, [&] {
      // The interface given with each node matches what the encoder works with: a mixing playback
      // device for its output, a record device for each input.
      devices->AddNode(TAudioDeviceType::adtPlayback, kEncoderOutputNode, cNoAudioDevice, path + Tr("Playback device"),
                       IBassMixPlaybackDevice::IID, false);
      devices->AddNode(TAudioDeviceType::adtRecording, kEncoderMicNode, cNoAudioDevice, path + Tr("Mic input"),
                       IBassRecordDevice::IID, false);
      devices->AddNode(TAudioDeviceType::adtRecording, kEncoderLineNode, cNoAudioDevice, path + Tr("Line input"),
                       IBassRecordDevice::IID, false);
      // The encoder's own devices never feed it.
      devices->SetRefusedDeviceClass(TAudioDeviceType::adtPlayback, kEncoderOutputNode, kEncoderDeviceClass);
      // Recording "Encoder_Master" as the microphone would send smMaster back into smMasterPreDSP,
      // which feeds smMaster: a loop.
      devices->SetRefusedDeviceClass(TAudioDeviceType::adtRecording, kEncoderMicNode, kEncoderDeviceClass);
      devices->SetRefusedDeviceClass(TAudioDeviceType::adtRecording, kEncoderLineNode, kEncoderDeviceClass);
    });
  }
  // The encoder takes its devices when the assignment's change notification reaches it: the instance
  // holds its own lock while modules start, and the encoder's lock ranks above it.
}

void TBassStreamingModule::CreateDevices(ITarvokInstance& iInstance) {
  const int regions = fEncoder->GetEffectiveRegionCount();
  const int chans = fEncoder->GetEffectiveChannelCount();
  TRef<IStrings> names = iInstance.GetRegions();
  // A null name list counts as one region. That keeps regionDevices at 1 or less, so the loop
  // below never touches names.
  const int named = names ? names->GetCount() : 1;
  // A region gets its own device only if it has both channels in the mixers and a name: 3 regions
  // with 2 names give only Region1.
  const int regionDevices = std::min(regions, named);
  const bool noDSP = iInstance.GetConfig()->ReadOnOff(ccEncoder, "Options", "NoDSPDevice", false);
  const TRef<IAudioDeviceAccess> parent(static_cast<IAudioDeviceAccess*>(fEncoder.Get()));
  const std::string encoder = Tr("Encoder");
  TRef<IPlaybackDeviceList> outputs = iInstance.GetPlaybackDevices();
  auto playback = [&](const std::string& iID, const std::string& iName, int iRegions, int iOffset, int iChannels,
                      TBassStreamingMixer iMixer) {
    TBassMixerDeviceSetup setup{.Parent = parent,
                                .ParentSubDevice = iMixer,
                                .ChannelOffset = iOffset,
                                .ChannelCount = iChannels,
                                .RegionCount = iRegions,
                                .DeviceClass = kEncoderDeviceClass,
                                .ID = iID,
                                .DisplayName = iName,
                                .Summary = "",
                                .SourceBufferMs = EncoderSourceBufferMs()};
    outputs->Add(TRef<IPlaybackDevice>(MakeRef<TBassEncoderPlaybackDevice>(fInstance, setup).Get()));
  };
  // Regions lie side by side in a mixer's channels. With 3 named regions of 2 channels, the device
  // named by the prefix alone covers channels 0 to 5, Region1 starts at 2 and Region2 at 4. Region
  // 0 has no device of its own, hence the loop from 1.
  auto all = [&](const char* iPrefix, const std::string& iSuffix, TBassStreamingMixer iMixer) {
    playback(iPrefix, encoder + iSuffix, regions, 0, regions * chans, iMixer);
    for (int i = 1; i < regionDevices; ++i)
      playback(Format("%s_Region%d", iPrefix, i), encoder + " - " + names->GetItem(i) + iSuffix, 1, chans * i, chans,
               iMixer);
  };
  InUpdate(*outputs, [&] {
    all("Encoder", "", smPlayer);
    // Only the player chain is bypassed: smPlayerNoDSP joins at smPlayerLine, so the sound still
    // passes the master chain.
    if (noDSP) all("Encoder_NoDSP", std::string(" ") + Tr("(DSP bypass)"), smPlayerNoDSP);
  });

  TRef<IRecordDeviceList> inputs = iInstance.GetRecordDevices();
  // Offset 0 with one region's channels covers region 0 only, however many regions the mixer
  // carries.
  auto record = [&](const std::string& iID, const std::string& iName, TBassStreamingMixer iMixer) {
    TBassRecordDeviceSetup setup{.Parent = parent,
                                 .ParentSubDevice = iMixer,
                                 .ChannelOffset = 0,
                                 .ChannelCount = chans,
                                 .RegionCount = 1,
                                 .SlaveMode = true,
                                 .DeviceClass = kEncoderDeviceClass,
                                 .ID = iID,
                                 .DisplayName = iName,
                                 .Summary = ""};
    inputs->Add(TRef<IRecordDevice>(MakeRef<TBassEncoderRecordDevice>(fInstance, setup).Get()));
  };
  InUpdate(*inputs, [&] {
    record("Encoder_Master", encoder + " - " + Tr("Master signal"), smMaster);
    record(kEncoderMasterPreDSPDevice, encoder + " - " + Tr("Master signal, pre-DSP"), smMasterPreDSP);
  });
}

void TBassStreamingModule::Finalize() {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) {
    if (TRef<IPlaybackDeviceList> outputs = instance->GetPlaybackDevices()) outputs->DeleteByDeviceClass(kEncoderDeviceClass);
    if (TRef<IRecordDeviceList> inputs = instance->GetRecordDevices()) inputs->DeleteByDeviceClass(kEncoderDeviceClass);
    // The assignment lets go of the removed devices, and they of the encoder.
    if (TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig()) devices->UpdateDevices();
  }
  TRef<TBassStreamingEncoder> encoder;
  // The reference moves out inside the update, but StopObserving and the release run after it, so
  // the encoder is not torn down within the module's update.
  InUpdate(*this, [&] { encoder = std::move(fEncoder); });
  if (encoder) encoder->StopObserving();
  // Released here because the local would otherwise keep its reference until after the base class
  // has finalized.
  encoder = nullptr;
  TBaseModule::Finalize();
}

// Null before Initialize has stored the encoder and after Finalize. The caller gets a counted
// reference, which keeps the encoder alive even when the module has dropped its own.
TRef<IBassStreamingEncoder> TBassStreamingModule::GetEncoder() {
  TReadLock lock(*this);
  return TRef<IBassStreamingEncoder>(fEncoder.Get());
}

}  // namespace tarvok
