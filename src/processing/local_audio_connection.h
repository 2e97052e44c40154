// The local audio connection: plays the connection's signal on a further playback device of the
// workstation (a second card feeding a monitor or a transmitter line). Connecting moves the
// connection's mixer from the silent output into the device's mixer, disconnecting moves it back; the
// layer makes each move between two blocks, so nothing is played twice or lost.
//
//   TRef<TLocalAudioEncoderConnection> local = MakeRef<TLocalAudioEncoderConnection>(instance);
//   local->SetPlaybackDevice("ASIO:0:3/4");
//   local->SetActive(true);    // ecsConnected, or ecsError with the signal left on the silent output
#pragma once

#include <string>

#include "processing/encoder_connection.h"

namespace tarvok {

class ILocalAudioEncoderConnection : public virtual IEncoderConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D3745DAC-E8AC-440F-BA04-7132FD616726}");
  virtual std::string GetPlaybackDevice() = 0;
  // Takes effect at the next connect.
  virtual void SetPlaybackDevice(const std::string& iValue) = 0;
};

class TLocalAudioEncoderConnection : public TBaseEncoderConnection, public virtual ILocalAudioEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TLocalAudioEncoderConnection, ClassIDAttribute("LocalAudio"),
                          ClassDescriptionAttribute("Additional local audio output"))
  TARVOK_SERIALIZABLE(TLocalAudioEncoderConnection, TBaseEncoderConnection)
 public:
  // The signal is audible: it is not muted in the mixer that carries it.
  explicit TLocalAudioEncoderConnection(const TRef<IInstanceData>& iInstance);

  std::string GetPlaybackDevice() override { return GetValue(fPlaybackDevice); }
  void SetPlaybackDevice(const std::string& iValue) override { SetValue(fPlaybackDevice, iValue); }
  // The mixer that plays the signal now.
  TRef<IBassMixer> GetPlaybackMixer() { return GetValue(fPlaybackMixer); }

 protected:
  // Moves the signal into the device's mixer; an unknown device or one without a mixer leaves
  // ecsError, the reason in the system log and the signal on the silent output.
  void DoConnect() override;
  // Moves the signal back to the silent output.
  void DoDisconnect() override;

 private:
  // Unlocked: the signal leaves its mixer for iMixer, which becomes the playback mixer.
  void MoveSignal(const TRef<IBassMixer>& iMixer);
  TRef<IBassMixer> SilentMixer();

  std::string fPlaybackDevice;

  static void DeclareFields(TFieldDeclarations<TLocalAudioEncoderConnection>& f) {
    f.String("PlaybackDevice", &TLocalAudioEncoderConnection::fPlaybackDevice);
  }
};

}  // namespace tarvok
