// The stand-in for the running instance in the engine's tests: the model's stand-in with the device
// lists and the device assignment the engine makes, empty until the tests or modules add devices.
//
//   TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root);
//   instance->AddModule(module);                      // initializes it, as the instance does
//   instance->GetDeviceConfig()->UpdateDevices();
//   ...
//   instance->Finalize();
#pragma once

#include <string>

#include "playlist/playlist_test_instance.h"
#include "sound/device_config.h"
#include "sound/device_lists.h"

namespace tarvok::test {

class TSoundTestInstance : public TPlaylistTestInstance {
 public:
  static TRef<TSoundTestInstance> Create(const std::string& iRootFolder, const std::string& iMode = "playout") {
    return TRef<TSoundTestInstance>::Adopt(new TSoundTestInstance(iRootFolder, iMode));
  }

 protected:
  TSoundTestInstance(const std::string& iRootFolder, const std::string& iMode)
      : TPlaylistTestInstance(iRootFolder, iMode) {
    TRef<IInstanceData> self(static_cast<IInstanceData*>(this));
    TRef<IPlaybackDeviceList> playback(MakeRef<TPlaybackDeviceList>(self).Get());
    TRef<IRecordDeviceList> record(MakeRef<TRecordDeviceList>(self).Get());
    std::vector<std::string> regions;
    TRef<IStrings> names = GetRegions();
    for (int i = 0; i < names->GetCount(); ++i) regions.push_back(names->GetItem(i));
    SetPlaybackDevices(playback);
    SetRecordDevices(record);
    SetDeviceConfig(TRef<IAudioDeviceConfig>(
        MakeRef<TAudioDeviceConfig>(self, playback, record, regions, GetConfig().Get()).Get()));
  }
};

}  // namespace tarvok::test
