// The audio module without sound cards, for tests whose outputs are JACK servers or the silent
// output: they need its manager, not its outputs.
#pragma once

#include "sound/audio_module.h"

namespace tarvok::test {

class TCardlessAudioModule : public TBassAudioModule {
 public:
  using TBassAudioModule::TBassAudioModule;

 protected:
  bool GetPlaybackDeviceInfo(int, BASS_DEVICEINFO&) override { return false; }
  bool GetRecordDeviceInfo(int, BASS_DEVICEINFO&) override { return false; }
};

}  // namespace tarvok::test
