// What may be dropped on a text playlist view and what a drop does: a move of the view's own rows,
// copies of another view's items, or the files of another program read with every import task. The
// drop works through the view's operations on the lists behind its rows (ITextPlaylistDropSite), so
// that it knows nothing else of the view.
//
//   bool TTextPlaylistTreeView::DragOver(QObject* iSource, const QModelIndex& iRow) {
//     return TextPlaylistDragOver(*this, iSource, iRow, fDragData);
//   }
//
// GUI thread only.
#pragma once

#include "classes/interfaces.h"
#include "gui/base/list_view.h"

class QMimeData;
class QModelIndex;
class QObject;

namespace tarvok {
class IInstanceData;
class IPlaylist;
}  // namespace tarvok

namespace tarvok::gui {

// The view's operations a drop uses.
class ITextPlaylistDropSite {
 public:
  // The view itself: the source its own drags name.
  virtual QObject* DropSiteObject() = 0;
  virtual TRef<IInstanceData> DropSiteInstance() = 0;
  // Whether drops may change the list (it is shown and not read-only), and whether files of other
  // programs may be dropped.
  virtual bool AcceptsDrops() = 0;
  virtual bool AcceptsFiles() = 0;
  // Whether the row or one of the rows it stands under is selected.
  virtual bool RowOrParentSelected(const QModelIndex& iRow) = 0;
  // Whether a drag from iSource may drop at iRow (the view's own answer, which it may refine).
  virtual bool DragOver(QObject* iSource, const QModelIndex& iRow) = 0;
  // Where items put at iRow with iMode go: the list, the index in it and the row showing that list.
  virtual bool GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, TListTreeNode*& oNodeOfList, int& oIndex,
                                 TRef<IPlaylist>& oList) = 0;
  // Moves the selected item rows of one list to iIndex of iTarget.
  virtual void MoveSelectionTo(const TRef<IPlaylist>& iTarget, int iIndex) = 0;
  // Inserts copies of iSource's items at iIndex of iTarget (with iShift in one new container).
  virtual void InsertDroppedList(const TRef<IPlaylist>& iTarget, int iIndex, bool iShift,
                                 const TRef<IPlaylist>& iSource) = 0;
  // Tells the view's owner that a drop changed the list.
  virtual void DroppedListChanged(const TRef<IPlaylist>& iList) = 0;

 protected:
  ~ITextPlaylistDropSite() = default;
};

// Whether a drag from iSource (null: another program or a closed window) carrying iData may drop at
// iRow: the own rows never onto or into themselves, another view's items when it has a playlist to
// give, files only where the site takes them.
bool TextPlaylistDragOver(ITextPlaylistDropSite& iSite, QObject* iSource, const QModelIndex& iRow, const QMimeData* iData);

// The drop at iRow with iMode: the own selection moves, another view's items are copied, dropped files
// are read first (under a progress window) and then inserted, unless the row they were dropped on went
// away meanwhile (logged). iShift puts the copies in one new container.
void TextPlaylistDrop(ITextPlaylistDropSite& iSite, QObject* iSource, const QModelIndex& iRow, TDropMode iMode,
                      const QMimeData* iData, bool iShift);

}  // namespace tarvok::gui
