// IFilePlaylistItem: a playlist item that plays an audio file. Only its identity is declared so far;
// the file item adds its operations.
#pragma once

#include "playlist/playlist_item.h"

namespace tarvok {

class IFilePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{25B41388-72A2-41CE-A08C-6D976D3ADF62}");
};

}  // namespace tarvok
