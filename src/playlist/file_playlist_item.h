// IFilePlaylistItem: a playlist item that plays an audio file. Only what the template engine reads
// is declared so far; the file item adds its other operations.
#pragma once

#include "playlist/playlist_item.h"

namespace tarvok {

class IFilePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{25B41388-72A2-41CE-A08C-6D976D3ADF62}");
  virtual std::string GetFilename() = 0;
  // The value of the file's tag iTag; empty when the file type cannot read tags.
  virtual std::string GetFileTagData(const std::string& iTag) = 0;
};

}  // namespace tarvok
