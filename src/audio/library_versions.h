// The libraries the audio layer links, with their versions (see platform/library_versions.h).
#pragma once

#include "platform/library_versions.h"

namespace tarvok {

// FFmpeg, Rubber Band, PortAudio, JACK, ALSA and PulseAudio.
TLibraryVersions AudioLibraryVersions();

}  // namespace tarvok
