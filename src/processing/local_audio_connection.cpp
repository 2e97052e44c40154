// The local audio connection: the move of its signal between the silent output and a playback device.
#include "processing/local_audio_connection.h"

#include "audio/bass.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"
#include "sound/audio_manager.h"
#include "sound/mixing_outputs.h"

namespace tarvok {

// Connecting looks up the stored device ID in the instance's playback device list and hands that
// device's mixer to MoveSignal; disconnecting hands it the silent output's mixer. Both share
// fDownmix, the channel being carried, and fPlaybackMixer, the mixer it was last moved to. A
// failed connect logs its reason, falls back to the silent mixer and ends in ecsError.
TLocalAudioEncoderConnection::TLocalAudioEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnection(iInstance) {
  fMuteChannel = false;
}

TRef<IBassMixer> TLocalAudioEncoderConnection::SilentMixer() {
  TRef<IBassMixPlaybackDevice> silent = Supports<IBassMixPlaybackDevice>(GetBassManager(Instance())->GetNoPlaybackDevice());
  if (!silent) throw EMessage(Tr("The silent output has no mixer"));
  return silent->GetMixer();
}

void TLocalAudioEncoderConnection::MoveSignal(const TRef<IBassMixer>& iMixer) {
  // Without a channel there is nothing to move, but the new mixer is still recorded.
  if (fDownmix != 0) {
    BASS_Mixer_ChannelRemove(fDownmix);
    BassCheck("BASS_Mixer_StreamAddChannel", BASS_Mixer_StreamAddChannel(iMixer->GetChannel(), fDownmix, 0));
  }
  fPlaybackMixer = iMixer;
}

void TLocalAudioEncoderConnection::DoConnect() {
  TBaseEncoderConnection::DoConnect();
  try {
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
    TRef<IPlaybackDeviceList> devices = instance ? instance->GetPlaybackDevices() : nullptr;
    // An instance without a device list gives -1 too and so ends in the same error as an unknown
    // ID.
    const int index = devices ? devices->IndexOfID(fPlaybackDevice) : -1;
    if (index < 0) throw EMessage(Format(Tr("Unknown playback device: %s"), fPlaybackDevice.c_str()));
    TRef<IBassMixPlaybackDevice> device = Supports<IBassMixPlaybackDevice>(devices->GetItem(index));
    if (!device)
      throw EMessage(Format(Tr("The playback device %s cannot play an encoder connection"), fPlaybackDevice.c_str()));
    MoveSignal(device->GetMixer());
    SetState(ecsConnected);
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
    // The fallback has its own try, so that a failure here is logged as well and the state still
    // reaches ecsError.
    try {
      MoveSignal(SilentMixer());
    } catch (const std::exception& e2) {
      SystemLog(lcError, e2.what());
    }
    SetState(ecsError);
  }
}

void TLocalAudioEncoderConnection::DoDisconnect() {
  TBaseEncoderConnection::DoDisconnect();
  try {
    MoveSignal(SilentMixer());
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
  SetState(ecsDisconnected);
}

}  // namespace tarvok
