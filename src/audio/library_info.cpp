// The layer's version, the FFmpeg library versions and formats, and the kept library settings.
#include "audio/library_info.h"

#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

#include "audio/channel.h"

namespace tarvok::audio {

namespace {

// Guards gSettings and gTexts, and every function here that touches either map takes it. It is not
// recursive, so a caller of ReadLibraryText must not hold it.
std::mutex gSettingsLock;
std::map<DWORD, DWORD> gSettings;
std::map<DWORD, std::string> gTexts;

bool IsTextSetting(DWORD option) { return option == BASS_CONFIG_NET_AGENT || option == BASS_CONFIG_NET_CAFILE; }

// Decides for both StoreLibrarySetting and ReadLibrarySetting: an option missing from this list
// can be neither stored nor read back, so a new kept setting has to be added here first.
bool IsKeptSetting(DWORD option) {
  switch (option) {
    case BASS_CONFIG_FLOATDSP:
    case BASS_CONFIG_NET_TIMEOUT:
    case BASS_CONFIG_NET_BUFFER:
    case BASS_CONFIG_NET_PREBUF:
    case BASS_CONFIG_NET_PLAYLIST:
    case BASS_CONFIG_UPDATETHREADS:
    case BASS_CONFIG_NET_READTIMEOUT:
    case BASS_CONFIG_ASYNCFILE_BUFFER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<TCodecLibraryVersion> CodecLibraryVersions() {
  // The middle value is a macro fixed when this file is compiled; the last asks the loaded library
  // and keeps the bits from 16 up, so a packed 0x3D1364 gives 61.
  return {
      {"libavformat", LIBAVFORMAT_VERSION_MAJOR, AV_VERSION_MAJOR(avformat_version())},
      {"libavcodec", LIBAVCODEC_VERSION_MAJOR, AV_VERSION_MAJOR(avcodec_version())},
      {"libavutil", LIBAVUTIL_VERSION_MAJOR, AV_VERSION_MAJOR(avutil_version())},
      {"libswresample", LIBSWRESAMPLE_VERSION_MAJOR, AV_VERSION_MAJOR(swresample_version())},
  };
}

bool CanDemuxAndDecode(const std::string& iDemuxer, const std::string& iDecoder) {
  // The two lookups are independent: true means that both exist, not that this container can carry
  // that codec.
  return av_find_input_format(iDemuxer.c_str()) != nullptr && avcodec_find_decoder_by_name(iDecoder.c_str()) != nullptr;
}

bool StoreLibrarySetting(DWORD option, DWORD value) {
  if (!IsKeptSetting(option)) return false;
  std::lock_guard guard(gSettingsLock);
  gSettings[option] = value;
  return true;
}

bool ReadLibrarySetting(DWORD option, DWORD& value) {
  if (!IsKeptSetting(option)) return false;
  std::lock_guard guard(gSettingsLock);
  // find, unlike operator[], adds no entry, so an option never stored stays unset. A stored 0 is
  // returned as 0 and does not fall back to the time-out below.
  auto it = gSettings.find(option);
  // The time-outs the network inputs use until one is set, so that a reader sees what applies.
  const DWORD unset = option == BASS_CONFIG_NET_TIMEOUT ? 5000 : option == BASS_CONFIG_NET_READTIMEOUT ? 15000 : 0;
  value = it == gSettings.end() ? unset : it->second;
  return true;
}

std::string ReadLibraryText(DWORD option) {
  std::lock_guard guard(gSettingsLock);
  auto it = gTexts.find(option);
  // The copy is made while the lock is still held, so a later change of the setting cannot touch
  // the returned text.
  return it == gTexts.end() ? std::string() : it->second;
}

}  // namespace tarvok::audio

namespace tarvok {

DWORD BASS_GetVersion() {
  audio::SetError(beOK);
  return 0x02040000;
}

bool BASS_SetConfigPtr(DWORD option, const char* value) {
  if (!audio::IsTextSetting(option)) {
    audio::SetError(beIllegalType);
    return false;
  }
  std::lock_guard guard(audio::gSettingsLock);
  // A null value is stored as an empty text, which then reads the same as an option never set.
  audio::gTexts[option] = value ? value : "";
  audio::SetError(beOK);
  return true;
}

bool BASS_GetConfigText(DWORD option, std::string& value) {
  if (!audio::IsTextSetting(option)) {
    audio::SetError(beIllegalType);
    return false;
  }
  value = audio::ReadLibraryText(option);
  audio::SetError(beOK);
  return true;
}

}  // namespace tarvok
