// The playlist browser base over the text playlist view.
#include "gui/browsers/playlist_browser.h"

#include "gui/items/text_playlist_view.h"

namespace tarvok::gui {

// Puts the playlist made by the subclass into a sortable, editable view, and answers selection
// requests with the data that view would offer for a drag.
void TBasePlaylistBrowserForm::AfterConstruction() {
  TBaseVTBrowserForm::AfterConstruction();
  fView = MakeForm<TTextPlaylistTreeView>(this, fInstance, GetColumnConfigSection());
  fView->SetPlaylistOptions(
      {text_playlist_view::poDragSource, text_playlist_view::poSorting, text_playlist_view::poEditItem});
  fView->AssignList(TRef<IBaseList>(fPlaylist.Get()));
  connect(fView, &QAbstractItemView::doubleClicked, this, [this] { DoInsert(ipDefault); });
  SetTree(fView);
  LoadSkin();
}

TRef<IPlaylist> TBasePlaylistBrowserForm::GetSelection() {
  if (fView && fView->HasDragData(IPlaylist::IID))
    if (TRef<IPlaylist> copy = Supports<IPlaylist>(fView->GetDragData(IPlaylist::IID))) return copy;
  // Reached when there is no view yet or it offers no playlist to drag; the base then decides.
  return TBaseVTBrowserForm::GetSelection();
}

}  // namespace tarvok::gui
