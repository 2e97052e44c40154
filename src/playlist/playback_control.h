// IPlaybackControl: one playlist of the playback engine together with its players. Only what the
// template engine asks of it is declared so far; the engine adds its other operations.
#pragma once

#include "playlist/playlist.h"

namespace tarvok {

class IPlaybackControl : public virtual IPlaylist {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8C6B7B66-3F52-47D2-AD04-9DBF1388F380}");
  // The index of the entry that will play next.
  virtual int GetNextIndex() = 0;
};

}  // namespace tarvok
