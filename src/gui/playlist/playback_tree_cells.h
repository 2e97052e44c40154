// The cell painters of the on-air playlist view: one delegate per kind of column (Time, Title/Artist,
// Duration, Ramp, End, Link and the attribute columns), each painting its cells of item, underrun
// and region rows from the view's model. What they need of the view itself (the skin, the look the
// skin's rules give a row, the width of the title column) they read through IPlaybackTreeCellHost,
// so that they never include the view.
//
//   InstallPlaylistCellDelegates(*view, *view);   // the view is the host of its own painters
//   view->setItemDelegateForColumn(...)           // done by the call above, one per column kind
//
// Painting runs on the GUI thread; a painter reads the playlist's players under their read locks only
// as long as it reads, and never raises into Qt (an error is logged and the cell stays as far as it got).
#pragma once

#include <QImage>

#include <vector>

#include "gui/base/tree_colors.h"
#include "gui/playlist/playback_tree_model.h"
#include "gui/playlist/playlist_view_skin.h"
#include "playlist/item_metadata.h"

class QAbstractItemView;
class QPainter;

namespace tarvok::gui {

// What the cell painters read of the view that shows them.
class IPlaybackTreeCellHost {
 public:
  virtual TPlaybackTreeModel& RowModel() = 0;
  virtual const TPlaylistViewSkin& Skin() const = 0;
  virtual const TProgressBarOptions& ProgressBarOptions() const = 0;
  // A row's background and vertical padding as the skin's rules give them.
  virtual TColor GetRowColor(TListTreeNode* iNode) = 0;
  virtual int GetRowPadding(TListTreeNode* iNode) = 0;
  // The font of a text kind for the row; with iUseSelectedColor a selected row of the focused view
  // gets the selected font colour.
  virtual TPlaylistRowFont ApplyFont(TListTreeNode* iNode, TPlaylistFontCategory iKind, bool iUseSelectedColor) = 0;
  virtual int GetFontHeight(TListTreeNode* iNode, TPlaylistFontCategory iKind) = 0;
  // The width of the Title/Artist column and the indentation of one tree level, in pixels.
  virtual int TitleColumnWidth() const = 0;
  virtual int TreeIndentation() const = 0;
  // A row could not be measured because another thread held the playlist: the host measures the rows
  // again later.
  virtual void MeasureHeldBack() = 0;

 protected:
  ~IPlaybackTreeCellHost() = default;
};

// The height of a row, measured once until the row is initialised again. Never waits for the playlist:
// while another thread holds it, a row not yet measured stands at the height of the row measured last,
// and the host hears of it (MeasureHeldBack).
int MeasurePlaylistRow(IPlaybackTreeCellHost& iHost, TListTreeNode* iNode);

// The row's own picture (icon file or data, or with "Show album art" its album art) at iSize high,
// kept in the row until it is initialised again; none when it cannot load.
void BuildPlaylistRowIcon(TPlaylistNodeData& ioData, const TPlaylistGUIOptions& iOptions, int iSize);

// The painter of one kind of column: the cell's frame (clip, padding, the row's measured line, grid
// lines) is common; what stands in a cell of an item, underrun or region row is the kind's own.
class TPlaylistCellDelegate : public TTreeColorDelegate {
 public:
  TPlaylistCellDelegate(QObject* iParent, IPlaybackTreeCellHost& iHost) : TTreeColorDelegate(iParent), fHost(iHost) {}

  QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override;
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override;
  // One cell of a row at iCell (view coordinates); may raise.
  void PaintCell(QPainter& iPainter, TListTreeNode* iNode, int iColumn, const QRect& iCell) const;

  // What a cell's painter is given: the row, the cell's rectangles and, for item rows, what the
  // painter read of the player that has the entry.
  struct TCell {
    QPainter& Painter;
    TListTreeNode* Node;
    TPlaylistNodeData& Data;
    int Column;
    // The whole cell; inside the row's padding; the row's first line (its base height).
    QRect Cell, Content, Line;
    TDateTime Now = 0;
    TRef<IPlaylistItem> Item{};
    TRef<IPlaylistPlayerControl> Player{};
    TPlayerState PlayerState = psEmpty;
    bool PFL = false;
    TRef<IAudioSource> Source{}, PFLSource{};
    bool HookMode = false;
    bool TopLevel = false;
    TPlaylistItemStatusFlags Flags{};
  };

 protected:
  virtual void PaintItem(TCell& ioCell) const = 0;
  virtual void PaintUnderrun(TCell& ioCell) const {}
  virtual void PaintRegion(TCell& ioCell) const {}

  IPlaybackTreeCellHost& fHost;
};

// Makes the painters of every column kind and sets them on the view: one per fixed column, and the
// attribute columns' painter as the view's default delegate (so that the tree colours go to it).
// The painters belong to the view; the list holds them by column, the attribute painter last.
std::vector<TPlaylistCellDelegate*> InstallPlaylistCellDelegates(QAbstractItemView& iView, IPlaybackTreeCellHost& iHost);

}  // namespace tarvok::gui
