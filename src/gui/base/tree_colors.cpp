// Loading and applying the skin colours of list and tree views.
#include "gui/base/tree_colors.h"

#include <QAbstractItemView>
#include <QPainter>

#include "gui/base/gui_types.h"

namespace tarvok::gui {

namespace {

// A TColor holds red in its lowest byte, then green, then blue: 0xFF8000 gives red 0, green 128,
// blue 255. Higher bits are dropped, so clNone would turn into an ordinary colour; callers test
// for it first.
QColor TreeQColor(TColor iColor) { return QColor(iColor & 0xFF, (iColor >> 8) & 0xFF, (iColor >> 16) & 0xFF); }

struct TTreeColorKey {
  const char* Key;
  TColor TTreeColors::*Field;
};

// The single list of what LoadTreeColors reads: a colour added to TTreeColors keeps its default
// until it has an entry here.
constexpr TTreeColorKey kTreeColorKeys[] = {
    {"BorderColor", &TTreeColors::BorderColor},
    {"DisabledColor", &TTreeColors::DisabledColor},
    {"DropMarkColor", &TTreeColors::DropMarkColor},
    {"DropTargetBorderColor", &TTreeColors::DropTargetBorderColor},
    {"DropTargetColor", &TTreeColors::DropTargetColor},
    {"FocusedSelectionBorderColor", &TTreeColors::FocusedSelectionBorderColor},
    {"FocusedSelectionColor", &TTreeColors::FocusedSelectionColor},
    {"GridLineColor", &TTreeColors::GridLineColor},
    {"HeaderHotColor", &TTreeColors::HeaderHotColor},
    {"HotColor", &TTreeColors::HotColor},
    {"SelectionRectangleBlendColor", &TTreeColors::SelectionRectangleBlendColor},
    {"SelectionRectangleBorderColor", &TTreeColors::SelectionRectangleBorderColor},
    {"TreeLineColor", &TTreeColors::TreeLineColor},
    {"UnfocusedSelectionBorderColor", &TTreeColors::UnfocusedSelectionBorderColor},
    {"UnfocusedSelectionColor", &TTreeColors::UnfocusedSelectionColor},
};

}  // namespace

// The values already in ioColors serve as defaults, so a second call with other sections lays its
// colours over those of the first.
void LoadTreeColors(IConfiguration& iConfig, const TSectionNames& iSections, TTreeColors& ioColors) {
  for (const TTreeColorKey& key : kTreeColorKeys)
    ioColors.*key.Field = iConfig.ReadColorEx(ccSkin, iSections, key.Key, ioColors.*key.Field);
}

// The order of painting matters: the hot background goes under the text that the base class draws,
// the grid lines over it. A selected row gets no hot background, so its highlight stays as the
// palette gives it.
void TTreeColorDelegate::paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const {
  const bool hot = (iOption.state & QStyle::State_MouseOver) && !(iOption.state & QStyle::State_Selected);
  if (hot && fColors.HotColor != clNone) iPainter->fillRect(iOption.rect, TreeQColor(fColors.HotColor));
  QStyledItemDelegate::paint(iPainter, iOption, iIndex);
  if (fColors.GridLineColor != clNone) {
    // The view paints its cells with one painter, so the pen must be put back or it would carry
    // over into the next cell.
    iPainter->save();
    iPainter->setPen(TreeQColor(fColors.GridLineColor));
    // Just the bottom and right edges are drawn, so neighbouring cells share one line. A cell of
    // 100 by 20 at 0,0 gets its lines at y 19 and x 99, inside its own rectangle.
    iPainter->drawLine(iOption.rect.bottomLeft(), iOption.rect.bottomRight());
    iPainter->drawLine(iOption.rect.topRight(), iOption.rect.bottomRight());
    iPainter->restore();
  }
}

void ApplyTreeColors(QAbstractItemView* iView, const TTreeColors& iColors) {
  // Starts from the view's present palette, so an entry whose colour is clNone keeps what the view
  // already has.
  QPalette palette = iView->palette();
  if (iColors.FocusedSelectionColor != clNone)
    palette.setColor(QPalette::Active, QPalette::Highlight, TreeQColor(iColors.FocusedSelectionColor));
  if (iColors.UnfocusedSelectionColor != clNone)
    palette.setColor(QPalette::Inactive, QPalette::Highlight, TreeQColor(iColors.UnfocusedSelectionColor));
  if (iColors.DisabledColor != clNone)
    palette.setColor(QPalette::Disabled, QPalette::Base, TreeQColor(iColors.DisabledColor));
  iView->setPalette(palette);
  // A delegate of another class is replaced; one from an earlier call is reused. The view does not
  // take ownership in setItemDelegate, so the new delegate gets the view as its parent.
  auto* delegate = qobject_cast<TTreeColorDelegate*>(iView->itemDelegate());
  if (delegate == nullptr) {
    delegate = new TTreeColorDelegate(iView);
    iView->setItemDelegate(delegate);
  }
  delegate->SetColors(iColors);
  // SetColors merely stores the colours; without this the rows would keep their old look until
  // something else repaints them.
  iView->viewport()->update();
}

QColor TreeDropMarkColor(const QAbstractItemView* iView) {
  const auto* delegate = qobject_cast<const TTreeColorDelegate*>(iView->itemDelegate());
  if (delegate != nullptr && delegate->Colors().DropMarkColor != clNone) return TreeQColor(delegate->Colors().DropMarkColor);
  return iView->palette().color(QPalette::Highlight);
}

}  // namespace tarvok::gui
