// The merge view: a comparison of an old and a new version of a playlist, shown as a text playlist
// with one status image per row (unchanged, added, deleted, moved).
//
//   std::unique_ptr<TMergePlaylistForm> form(MakeForm<TMergePlaylistForm>(this, newList, oldList, instance));
//   form->exec();
//
// TPlaylistComparerTreeView shows any IPlaylistComparer; the form compares when it is made and
// keeps the comparer for its life.
#pragma once

#include <QDialog>

#include <string>

#include "gui/base/instance_form.h"
#include "gui/items/text_playlist_view.h"
#include "playlist/playlist_comparer.h"

class QWidget;

namespace tarvok::gui {

class TPlaylistComparerTreeView : public TTextPlaylistTreeView {
  Q_OBJECT
 public:
  TPlaylistComparerTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                            const std::string& iColumnConfigSection);

  void AfterConstruction() override;

 protected:
  // "#" and "Time" hidden.
  TTextPlaylistTreeViewColumns GetDefaultVisibleColumns() const override;
  // The "Title" column's image: the row's compare status.
  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override;
};

// The image of a compare status, 16 pixels, from the image store (loaded once).
const QPixmap& CompareStatusImage(TCompareStatus iStatus);

class TMergePlaylistForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  TMergePlaylistForm(QWidget* iOwner, const TRef<IPlaylist>& iNewPlaylist, const TRef<IPlaylist>& iOldPlaylist,
                     const TRef<IInstanceData>& iInstance);
  ~TMergePlaylistForm() override;

  // Compares (old, new) and shows the comparer in pnlMain.
  void AfterConstruction() override;

  const TRef<IPlaylistComparer>& Comparer() const { return fComparer; }
  TPlaylistComparerTreeView* View() const { return fView; }

  QWidget* pnlMain;
  QWidget* pnlBottom;

 private:
  TRef<IPlaylist> fNewPlaylist, fOldPlaylist;
  TRef<IPlaylistComparer> fComparer;
  TPlaylistComparerTreeView* fView = nullptr;
};

}  // namespace tarvok::gui
