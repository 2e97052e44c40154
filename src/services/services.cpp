// The defaults of the service interfaces: playback devices without multi and live sources.
#include "services/services.h"

#include "platform/exceptions.h"
#include "platform/translate.h"

namespace tarvok {

// ---- playback devices without multi and live sources -----------------------------------------------

// These only raise, so the model's multi-source types need not be complete here.
TRef<IMultiAudioSource> IPlaybackDevice::BuildMultiSource(const TRef<IPlaylistItem>&, const TRef<IMultiPlaylist>&,
                                                          const TSetOfByte&, bool) {
  throw EMessage(Tr("Not supported."));
}

TRef<IMultiAudioSource> IPlaybackDevice::BuildMultiRegionSource(const TRef<IPlaylistItem>&,
                                                                const TRef<IMultiPlaylist>&, bool) {
  throw EMessage(Tr("Not supported."));
}

TRef<IAudioSource> IPlaybackDevice::BuildNetworkStreamSource(const TRef<IPlaylistItem>&, const std::string&, double,
                                                             int32_t) {
  throw EMessage(Tr("Not supported."));
}

TRef<IAudioSource> IPlaybackDevice::BuildRecordDeviceSource(const TRef<IPlaylistItem>&, const TRef<IRecordDevice>&,
                                                            double) {
  throw EMessage(Tr("Not supported."));
}

}  // namespace tarvok
