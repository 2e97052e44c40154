// The playlist model's makers behind the class factory's typed creators (playlists, the items of
// the core kinds, items made from files).
//
//   factory->SetModelCreators(MakeRef<TPlaylistModelCreators>());   // the core module does this
//   TRef<IPlaylist> playlist = factory->GetModelCreators()->CreatePlaylist(instance);
//
// Each maker is virtual, so a test can put its own items in place of the file import.
#pragma once

#include <string>

#include "classes/factory.h"
#include "classes/interfaces.h"
#include "playlist/playlist.h"

namespace tarvok {

class TPlaylistModelCreators : public TInterfacedObject, public virtual IModelCreators {
 public:
  TRef<IPlaylist> CreatePlaylist(const TRef<IInstanceData>& iInstance) override;
  TRef<IDummyPlaylistItem> CreateDummyPlaylistItem(const TRef<IInstanceData>& iInstance) override;
  TRef<IContainerPlaylistItem> CreateContainerPlaylistItem(const TRef<IInstanceData>& iInstance) override;
  TRef<IFilePlaylistItem> CreateFilePlaylistItem(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                                 const TFileImportTasks& iTasks) override;
  TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                                 const TFileImportTasks& iTasks) override;
  TRef<IBreakPlaylistItem> CreateBreakPlaylistItem(const TRef<IInstanceData>& iInstance) override;
  TRef<ICommandPlaylistItem> CreateCommandPlaylistItem(const TRef<IInstanceData>& iInstance) override;
  TRef<ISilencePlaylistItem> CreateSilencePlaylistItem(const TRef<IInstanceData>& iInstance) override;
  TRef<IStreamPlaylistItem> CreateStreamPlaylistItem(const TRef<IInstanceData>& iInstance) override;
  TRef<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem(const TRef<IInstanceData>& iInstance) override;
};

}  // namespace tarvok
