// The device roles as the stored configuration names them, and the Linux backend that fills each.
// Device classes and identifiers are kept in configuration files, desktops and device assignments,
// so they stay as they are whatever plays them:
//
//   role (configuration name)  class     identifiers                          backend here
//   sound card ("DirectSound")  "BASS"    "BASS:n", "BASS:n:k", "BASS:n:a/b"  PortAudio over ALSA (portaudio_*)
//   driver ("ASIO")             "ASIO"    "ASIO:n:1/2[/...]"                   JACK (jack_module)
//   endpoint ("WASAPI")         "WASAPI"  "WASAPI:<endpoint>"                  PulseAudio shared, ALSA hw exclusive
//                                                                              (pulse_alsa_*)
//   silent                      "NOAUDIO" "NOAUDIO"                            our clock thread (silent_devices)
//
// Display names begin with the role's configuration name: "DirectSound: <card>", "ASIO: <server>
// (<ports>)", "WASAPI: <endpoint>".
#pragma once

#include "services/services.h"

namespace tarvok {

inline constexpr const char* kSoundCardDeviceClass = "BASS";
inline constexpr const char* kSoundCardRoleName = "DirectSound";
inline constexpr const char* kDriverDeviceClass = "ASIO";
inline constexpr const char* kEndpointDeviceClass = "WASAPI";
inline constexpr const char* kSilentDeviceClass = cNoAudioDevice;

}  // namespace tarvok
