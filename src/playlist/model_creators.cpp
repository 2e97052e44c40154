// The playlist model's makers behind the class factory's typed creators.
#include "playlist/model_creators.h"

#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"

namespace tarvok {

// These makers hand the playlist model's objects back as interface references, so a caller that
// holds only the typed creators needs no concrete item class. Playlists and stream items are built
// right here with MakeRef; the other kinds pass through to the free functions of the same name in
// the enclosing namespace. The makers keep no state between calls, so they can be called in any
// order.
TRef<IPlaylist> TPlaylistModelCreators::CreatePlaylist(const TRef<IInstanceData>& iInstance) {
  return TRef<IPlaylist>(MakeRef<TPlaylist>(iInstance).Get());
}

TRef<IDummyPlaylistItem> TPlaylistModelCreators::CreateDummyPlaylistItem(const TRef<IInstanceData>& iInstance) {
  // The qualifier is needed: an unqualified name would find this member first and call itself
  // without end. The same holds for the other forwarding makers below.
  return tarvok::CreateDummyPlaylistItem(iInstance);
}

TRef<IContainerPlaylistItem> TPlaylistModelCreators::CreateContainerPlaylistItem(
    const TRef<IInstanceData>& iInstance) {
  return tarvok::CreateContainerPlaylistItem(iInstance);
}

TRef<IFilePlaylistItem> TPlaylistModelCreators::CreateFilePlaylistItem(const TRef<IInstanceData>& iInstance,
                                                                       const std::string& iFilename,
                                                                       const TFileImportTasks& iTasks) {
  return tarvok::CreateFilePlaylistItem(iInstance, iFilename, iTasks);
}

TRef<IPlaylistItem> TPlaylistModelCreators::CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance,
                                                                       const std::string& iFilename,
                                                                       const TFileImportTasks& iTasks) {
  return tarvok::CreatePlaylistItemFromFile(iInstance, iFilename, iTasks);
}

TRef<IBreakPlaylistItem> TPlaylistModelCreators::CreateBreakPlaylistItem(const TRef<IInstanceData>& iInstance) {
  return tarvok::CreateBreakPlaylistItem(iInstance);
}

TRef<ICommandPlaylistItem> TPlaylistModelCreators::CreateCommandPlaylistItem(const TRef<IInstanceData>& iInstance) {
  return tarvok::CreateCommandPlaylistItem(iInstance);
}

TRef<ISilencePlaylistItem> TPlaylistModelCreators::CreateSilencePlaylistItem(const TRef<IInstanceData>& iInstance) {
  return tarvok::CreateSilencePlaylistItem(iInstance);
}

TRef<IStreamPlaylistItem> TPlaylistModelCreators::CreateStreamPlaylistItem(const TRef<IInstanceData>& iInstance) {
  // The temporary reference from MakeRef lives until the end of the whole expression, so the new
  // item cannot go away before the interface reference has taken hold of it.
  return TRef<IStreamPlaylistItem>(MakeRef<TStreamPlaylistItem>(iInstance).Get());
}

TRef<IRegionContainerPlaylistItem> TPlaylistModelCreators::CreateRegionContainerPlaylistItem(
    const TRef<IInstanceData>& iInstance) {
  return tarvok::CreateRegionContainerPlaylistItem(iInstance);
}

}  // namespace tarvok
