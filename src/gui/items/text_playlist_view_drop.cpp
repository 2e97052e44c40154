// The drop on a text playlist view: what may land where, and the move, copy or file import it makes.
#include "gui/items/text_playlist_view_drop.h"

#include <QMimeData>
#include <QPersistentModelIndex>

#include <string>
#include <vector>

#include "gui/base/playlist_drop_target.h"
#include "platform/translate.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

bool TextPlaylistDragOver(ITextPlaylistDropSite& iSite, QObject* iSource, const QModelIndex& iRow, const QMimeData* iData) {
  if (!iSite.AcceptsDrops()) return false;
  // Never onto or into the dragged rows.
  if (iSource == iSite.DropSiteObject()) return !iSite.RowOrParentSelected(iRow);
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource)) return source->HasDragData(IPlaylist::IID);
  if (!iSite.AcceptsFiles()) return false;
  // A drag of this program whose source window went away meanwhile.
  if (iSource == nullptr && IsOwnDrag(iData)) return false;
  return iData != nullptr && iData->hasFormat(QString::fromLatin1(kUriListMimeType));
}

void TextPlaylistDrop(ITextPlaylistDropSite& iSite, QObject* iSource, const QModelIndex& iRow, TDropMode iMode,
                      const QMimeData* iData, bool iShift) {
  if (!iSite.AcceptsDrops() || !iSite.DragOver(iSource, iRow)) return;
  TListTreeNode* nodeOfList = nullptr;
  TRef<IPlaylist> list;
  int index = 0;
  if (iSource == iSite.DropSiteObject()) {
    if (iSite.GetInsertionPoint(iRow, iMode, nodeOfList, index, list)) iSite.MoveSelectionTo(list, index);
    return;
  }
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource)) {
    TRef<IPlaylist> dropped = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
    if (!dropped || !iSite.GetInsertionPoint(iRow, iMode, nodeOfList, index, list)) return;
    iSite.InsertDroppedList(list, index, iShift, dropped);
    iSite.DroppedListChanged(list);
    return;
  }
  const std::vector<std::string> files = DroppedFileNames(iData);
  if (files.empty()) return;
  // The files are read first, under a progress window; rows may change meanwhile.
  const QPersistentModelIndex row(iRow);
  TRef<IPlaylist> dropped;
  const TRef<IInstanceData> instance = iSite.DropSiteInstance();
  PlaylistFromDroppedFiles(instance, files, AllFileImportTasks(), dropped);
  if (!dropped || dropped->GetCount() == 0) return;
  if (iRow.isValid() && !row.isValid()) {
    InstanceSystemLog(instance, lcWarning, Tr("The row the files were dropped on went away"));
    return;
  }
  if (!iSite.GetInsertionPoint(QModelIndex(row), iMode, nodeOfList, index, list)) return;
  iSite.InsertDroppedList(list, index, iShift, dropped);
  iSite.DroppedListChanged(list);
}

}  // namespace tarvok::gui
