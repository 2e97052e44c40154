// The versions of the libraries the audio layer links.
#include "audio/library_versions.h"

extern "C" {
#include <libavutil/avutil.h>
}
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <pulse/version.h>
#include <rubberband/RubberBandStretcher.h>

#include <string>

namespace tarvok {

namespace {

std::string OrEmpty(const char* iText) { return iText != nullptr ? iText : ""; }

}  // namespace

TLibraryVersions AudioLibraryVersions() {
  const PaVersionInfo* portAudio = Pa_GetVersionInfo();
  return {{"FFmpeg", OrEmpty(av_version_info())},
          {"Rubber Band", RUBBERBAND_VERSION},
          {"PortAudio", portAudio != nullptr ? std::to_string(portAudio->versionMajor) + "." +
                                                   std::to_string(portAudio->versionMinor) + "." +
                                                   std::to_string(portAudio->versionSubMinor)
                                             : std::string()},
          {"JACK", OrEmpty(jack_get_version_string())},
          {"ALSA", OrEmpty(snd_asoundlib_version())},
          {"PulseAudio", OrEmpty(pa_get_library_version())}};
}

}  // namespace tarvok
