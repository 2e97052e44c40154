// The skin colours of list and tree views: fifteen colours read from category "skin" over a list of
// sections, the selection colours put into the view's palette, the others (drop mark, hot row, grid
// lines, ...) kept by the view's colour delegate, which paints them.
//
//   TTreeColors colors;
//   LoadTreeColors(*config, {"Default", "PlaylistView"}, colors);   // the later section wins
//   ApplyTreeColors(view, colors);
#pragma once

#include <QStyledItemDelegate>

#include "classes/class_attributes.h"
#include "classes/configuration.h"

class QAbstractItemView;

namespace tarvok::gui {

// clNone: the style's own colour.
struct TTreeColors {
  TColor BorderColor = clNone;
  TColor DisabledColor = clNone;
  TColor DropMarkColor = clNone;
  TColor DropTargetBorderColor = clNone;
  TColor DropTargetColor = clNone;
  TColor FocusedSelectionBorderColor = clNone;
  TColor FocusedSelectionColor = clNone;
  TColor GridLineColor = clNone;
  TColor HeaderHotColor = clNone;
  TColor HotColor = clNone;
  TColor SelectionRectangleBlendColor = clNone;
  TColor SelectionRectangleBorderColor = clNone;
  TColor TreeLineColor = clNone;
  TColor UnfocusedSelectionBorderColor = clNone;
  TColor UnfocusedSelectionColor = clNone;
};

// Each colour under its key ("BorderColor", ...) through the sections in order, the current value
// as default.
void LoadTreeColors(IConfiguration& iConfig, const TSectionNames& iSections, TTreeColors& ioColors);

// Paints the rows with the colours the palette cannot carry: the hot row's background, grid lines.
class TTreeColorDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  const TTreeColors& Colors() const { return fColors; }
  void SetColors(const TTreeColors& iColors) { fColors = iColors; }
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override;

 private:
  TTreeColors fColors;
};

// The selection colours into the palette (focused: active, unfocused: inactive; disabled), the
// rest into the view's colour delegate, made when it has none.
void ApplyTreeColors(QAbstractItemView* iView, const TTreeColors& iColors);
// The colour of the view's drop mark: the skin's, else the palette's highlight.
QColor TreeDropMarkColor(const QAbstractItemView* iView);

}  // namespace tarvok::gui
