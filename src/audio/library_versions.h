// The libraries the audio layer links, with their versions (see platform/library_versions.h).
#pragma once

#include "platform/library_versions.h"

namespace tarvok {

// FFmpeg, Rubber Band, PortAudio, JACK, ALSA and PulseAudio.
TLibraryVersions AudioLibraryVersions();
// The parts the audio layer plays through, FFmpeg by its libraries, for the audio settings:
// libavformat, libavcodec, libswresample, PortAudio, ALSA, JACK and Rubber Band, each with the
// version it reports at run time (the compiled one for Rubber Band, which has no query).
TLibraryVersions AudioLayerPartVersions();

}  // namespace tarvok
