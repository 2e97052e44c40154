// Sources over live stream data (network streams, inputs): a procedure channel that pulls the stream
// data, in the device's mixer from its creation on and silent until started, so that the live audio
// never waits and a pause shifts nothing.
//
//   auto source = MakeRef<TBassMixStreamDataSource>(instance, item, data, 3.0, device->GetMixer());
//   source->Start();   // heard 3 s after it came in; a "STREAMDATA_TIMEOUT" of the data ends the item
#pragma once

#include "sound/file_source.h"
#include "sound/mixer_channel.h"
#include "sound/stream_data.h"

namespace tarvok {

class TBaseBassStreamDataSource : public TBaseBassSource {
  TARVOK_CLASS_ATTRIBUTES(TBaseBassStreamDataSource, ClassIDAttribute("BaseBassStreamDataSource"))
 public:
  // iDelay: seconds the audio is heard late (an echo of full wet mix and no dry signal).
  TBaseBassStreamDataSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                            const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay);
  void BeforeDestruction() override;

  // ascDynamicTitle when the stream data has titles.
  TAudioSourceCapabilities GetCapabilities() override;

 protected:
  // The base's preparation, then the end sync, the observation of the stream data, the volume closed
  // and the delay.
  void PrepareChannel() override;
  // Starting lets the next stall report a timeout again and opens the volume; pausing and stopping
  // only close it: the channel keeps consuming the live data.
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  std::string DoGetDynamicTitle() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void OwnEvent(const TRef<IBaseMessage>& iMessage) override;

  TRef<IBassStreamData> fStreamData;
  TTimeValue fDelay = 0;
  bool fObserving = false;
};

class TBassMixStreamDataSource : public TBaseBassStreamDataSource {
  TARVOK_CLASS_ATTRIBUTES(TBassMixStreamDataSource, ClassIDAttribute("BassMixStreamDataSource"))
 public:
  TBassMixStreamDataSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                           const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay, const TRef<IBassMixer>& iMixer);
  void BeforeDestruction() override;

  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  void CreateChannel() override;
  // The stream-data preparation, then the channel joins the mixer.
  void PrepareChannel() override;

 private:
  void PlugIn();

  TRef<IBassMixer> fMixer;
  bool fPluggedIn = false;
  DWORD fMatrixFlags = 0;
  TFloatArray fMatrix;
};

}  // namespace tarvok
