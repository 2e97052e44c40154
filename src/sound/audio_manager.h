// IBassManager: the audio module's process-wide service that every source and device asks for the
// library options, the stream flags of an item, the default recording prebuffer and the silent output.
//
//   TRef<IBassManager> manager = GetBassManager(instance);   // raises when the module is not loaded
//   DWORD flags = BASS_STREAM_DECODE | manager->GetCreateFlags(item);
#pragma once

#include <cstdint>

#include "audio/bass_tools.h"
#include "classes/instance_data.h"
#include "services/services.h"

namespace tarvok {

class IBassManager : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B30249EB-20AF-4400-83D0-56F7B09D270F}");
  virtual TBassOptions GetOptions() = 0;
  // Milliseconds of input a client stream starts with.
  virtual int32_t GetDefaultRecordingPrebufferLength() = 0;
  // The silent output "NOAUDIO"; null until the mix playback devices are built.
  virtual TRef<IPlaybackDevice> GetNoPlaybackDevice() = 0;
  // The flags to add when a decoding stream is made for iItem (null for none): exact seeking for
  // VBR items or with the prescan option, asynchronous reading with its option.
  virtual DWORD GetCreateFlags(const TRef<IPlaylistItem>& iItem) = 0;
};

// The first client of the instance's client list that is a BASS manager; raises Exception
// "BassManager module not found" without one.
TRef<IBassManager> GetBassManager(const TRef<IInstanceData>& iInstance);

}  // namespace tarvok
