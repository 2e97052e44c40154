// What the audio layer tells about itself and the FFmpeg it runs on: the library versions it was
// built with and runs with, and which container and codec pairs this FFmpeg can read.
#pragma once

#include <string>
#include <vector>

#include "audio/bass.h"

namespace tarvok::audio {

// One FFmpeg library: its major version in the headers the layer was built with and in the shared
// library loaded now. They must be equal: FFmpeg's interface changes between majors.
struct TCodecLibraryVersion {
  std::string Name;  // "libavformat", ...
  unsigned BuiltMajor = 0;
  unsigned RunningMajor = 0;
};
std::vector<TCodecLibraryVersion> CodecLibraryVersions();

// Whether this FFmpeg has the demuxer and the decoder (FFmpeg's short names, "ogg" and "opus").
bool CanDemuxAndDecode(const std::string& iDemuxer, const std::string& iDecoder);

// The settings that BASS_SetConfig keeps for other channels: false for an option that is not one
// of them. Unset, the time-outs read as the 5000 and 15000 ms that apply, the others as 0.
bool StoreLibrarySetting(DWORD option, DWORD value);
bool ReadLibrarySetting(DWORD option, DWORD& value);
// A text setting (BASS_CONFIG_NET_AGENT, BASS_CONFIG_NET_CAFILE); empty when unset or unknown.
std::string ReadLibraryText(DWORD option);

}  // namespace tarvok::audio
