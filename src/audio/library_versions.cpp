// The versions of the libraries the audio layer links.
#include "audio/library_versions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <pulse/version.h>
#include <rubberband/RubberBandStretcher.h>

#include <string>

namespace tarvok {

namespace {

// Constructing a std::string from a null pointer is undefined, so a null version text becomes an
// empty one here.
std::string OrEmpty(const char* iText) { return iText != nullptr ? iText : ""; }

// FFmpeg's packed version: major in the bits from 16, minor from 8, micro below.
std::string FFmpegVersion(unsigned iPacked) {
  // For example 0x3D1364 becomes "61.19.100": 0x3D is 61, 0x13 is 19 and 0x64 is 100.
  return std::to_string(AV_VERSION_MAJOR(iPacked)) + "." + std::to_string(AV_VERSION_MINOR(iPacked)) + "." +
         std::to_string(AV_VERSION_MICRO(iPacked));
}

std::string PortAudioVersion() {
  // The pointer is tested before its fields are read; without version information the result is an
  // empty text, as with OrEmpty.
  const PaVersionInfo* portAudio = Pa_GetVersionInfo();
  return portAudio != nullptr ? std::to_string(portAudio->versionMajor) + "." + std::to_string(portAudio->versionMinor) +
                                    "." + std::to_string(portAudio->versionSubMinor)
                              : std::string();
}

}  // namespace

TLibraryVersions AudioLibraryVersions() {
  // RUBBERBAND_VERSION comes from the header, so it names the version built against, while the
  // other entries ask the library at run time.
  return {{"FFmpeg", OrEmpty(av_version_info())},
          {"Rubber Band", RUBBERBAND_VERSION},
          {"PortAudio", PortAudioVersion()},
          {"JACK", OrEmpty(jack_get_version_string())},
          {"ALSA", OrEmpty(snd_asoundlib_version())},
          {"PulseAudio", OrEmpty(pa_get_library_version())}};
}

// Gives the FFmpeg libraries one by one, each with its own number, where AudioLibraryVersions has
// the single text of av_version_info for them together.
TLibraryVersions AudioLayerPartVersions() {
  return {{"libavformat", FFmpegVersion(avformat_version())},
          {"libavcodec", FFmpegVersion(avcodec_version())},
          {"libswresample", FFmpegVersion(swresample_version())},
          {"PortAudio", PortAudioVersion()},
          {"ALSA", OrEmpty(snd_asoundlib_version())},
          {"JACK", OrEmpty(jack_get_version_string())},
          {"Rubber Band", RUBBERBAND_VERSION}};
}

}  // namespace tarvok
