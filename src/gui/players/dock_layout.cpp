// The docking layout of the player panels' layout files.
#include "gui/players/dock_layout.h"

#include <QWidget>

#include <algorithm>

namespace tarvok::gui {

// Handing iParent to QLayout makes this the parent's own layout. The margins are zeroed because Qt
// would otherwise use the style's defaults; setGeometry takes its gaps from the contents margins
// and each placement's Margins and does not read the spacing.
TDockLayout::TDockLayout(QWidget* iParent) : QLayout(iParent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

// The layout owns its items, not the widgets in them: deleting a QWidgetItem leaves its widget
// alive with its parent widget.
TDockLayout::~TDockLayout() {
  for (TEntry& entry : fEntries) delete entry.Item;
}

void TDockLayout::Place(QWidget* iWidget, const TDockPlacement& iPlacement) {
  // A widget may have one entry only, or it would be counted twice in sizeHint and placed twice.
  // The loop must stop after the erase, which invalidates the iterator.
  for (auto it = fEntries.begin(); it != fEntries.end(); ++it)
    if (it->Item->widget() == iWidget) {
      delete it->Item;
      fEntries.erase(it);
      break;
    }
  addChildWidget(iWidget);
  fEntries.push_back({new QWidgetItem(iWidget), iPlacement});
  invalidate();
}

// The pointer leads into fEntries, so the next Place, addItem or takeAt can invalidate it; copy
// the placement to keep it.
const TDockPlacement* TDockLayout::PlacementOf(const QWidget* iWidget) const {
  for (const TEntry& entry : fEntries)
    if (entry.Item->widget() == iWidget) return &entry.Placement;
  return nullptr;
}

// Items that come in through Qt's general QLayout calls carry no placement, so they are left
// undocked at the geometry they have now. The layout takes ownership of the item.
void TDockLayout::addItem(QLayoutItem* iItem) {
  TDockPlacement placement;
  placement.Bounds = iItem->widget() != nullptr ? iItem->widget()->geometry() : iItem->geometry();
  fEntries.push_back({iItem, placement});
}

QLayoutItem* TDockLayout::itemAt(int iIndex) const {
  return iIndex >= 0 && iIndex < static_cast<int>(fEntries.size()) ? fEntries[iIndex].Item : nullptr;
}

// Ownership of the item passes to the caller. Null past the end is what stops the usual Qt loop
// that takes index 0 until nothing is left.
QLayoutItem* TDockLayout::takeAt(int iIndex) {
  if (iIndex < 0 || iIndex >= static_cast<int>(fEntries.size())) return nullptr;
  QLayoutItem* item = fEntries[iIndex].Item;
  fEntries.erase(fEntries.begin() + iIndex);
  return item;
}

int TDockLayout::count() const { return static_cast<int>(fEntries.size()); }

QSize TDockLayout::EntrySize(const TEntry& iEntry) {
  QSize size = iEntry.Placement.Bounds.size();
  if (iEntry.Placement.AutoSize)
    size = iEntry.Item->widget() != nullptr ? iEntry.Item->widget()->sizeHint() : iEntry.Item->sizeHint();
  // A widget without a hint of its own reports -1 by -1, which becomes 0 by 0 here.
  return {std::max(0, size.width()), std::max(0, size.height())};
}

// The size is built from the inside out, the reverse of setGeometry. A client part of 100x20 with
// margins of 1 gives 102x22, a left part 30 wide without margins makes it 132x22, and a top part
// 15 high makes it 132x37.
QSize TDockLayout::sizeHint() const {
  // What the parts need: the client and free parts inside, the left and right ones beside them,
  // the top and bottom ones above and below.
  int w = 0, h = 0;
  const auto outer = [](const TEntry& iEntry) {
    const QMargins& m = iEntry.Placement.Margins;
    return EntrySize(iEntry).grownBy(m);
  };
  for (const TEntry& entry : fEntries) {
    if (entry.Item->isEmpty()) continue;
    if (entry.Placement.Align == TDockAlign::Client) {
      w = std::max(w, outer(entry).width());
      h = std::max(h, outer(entry).height());
    } else if (entry.Placement.Align == TDockAlign::None) {
      const QRect bounds(entry.Placement.Bounds.topLeft(), EntrySize(entry));
      // QRect::right() is the last column inside, so 1 is added: a part at x 10 with width 30 ends
      // at 39 and needs 40.
      w = std::max(w, bounds.right() + 1);
      h = std::max(h, bounds.bottom() + 1);
    }
  }
  const auto onEdge = [](const TEntry& iEntry, TDockAlign iOne, TDockAlign iOther) {
    return !iEntry.Item->isEmpty() && (iEntry.Placement.Align == iOne || iEntry.Placement.Align == iOther);
  };
  // The side parts must be counted before the top and bottom ones. With a client 22 high, a left
  // part 40 high and a top part 15 high the need is max(22, 40) + 15 = 55; the other way round it
  // would come out as max(37, 40) = 40.
  for (const TEntry& entry : fEntries)
    if (onEdge(entry, TDockAlign::Left, TDockAlign::Right)) {
      w += outer(entry).width();
      h = std::max(h, outer(entry).height());
    }
  for (const TEntry& entry : fEntries)
    if (onEdge(entry, TDockAlign::Top, TDockAlign::Bottom)) {
      h += outer(entry).height();
      w = std::max(w, outer(entry).width());
    }
  return QSize(w, h).grownBy(contentsMargins());
}

// The parent's size comes from its own placement, never from what its parts need.
QSize TDockLayout::minimumSize() const { return {0, 0}; }

Qt::Orientations TDockLayout::expandingDirections() const { return Qt::Horizontal | Qt::Vertical; }

void TDockLayout::setGeometry(const QRect& iRect) {
  // The base call stores iRect, and contentsRect() below is worked out from that stored rectangle,
  // so it has to come first.
  QLayout::setGeometry(iRect);
  QRect free = contentsRect();
  // Straight onto the widget: the layout file's sizes hold over the widget's size policy.
  const auto place = [](const TEntry& iEntry, int iX, int iY, int iW, int iH) {
    const QRect r(iX, iY, std::max(0, iW), std::max(0, iH));
    if (QWidget* widget = iEntry.Item->widget())
      widget->setGeometry(r);
    else
      iEntry.Item->setGeometry(r);
  };
  const auto docked = [&](TDockAlign iAlign) {
    std::vector<const TEntry*> group;
    for (const TEntry& entry : fEntries)
      if (entry.Placement.Align == iAlign && !entry.Item->isEmpty()) group.push_back(&entry);
    return group;
  };
  // The top edge first, then the bottom, both spanning the width; then left and right in the
  // height between; client parts fill what remains.
  for (const TEntry* entry : docked(TDockAlign::Top)) {
    const QMargins& m = entry->Placement.Margins;
    const int h = EntrySize(*entry).height();
    place(*entry, free.left() + m.left(), free.top() + m.top(), free.width() - m.left() - m.right(), h);
    // setTop moves only the upper edge and keeps the bottom. In a 200x100 area a part 20 high with
    // margins of 1 stands at (1, 1), 198 wide, and the free area then starts at row 22.
    free.setTop(free.top() + m.top() + h + m.bottom());
  }
  const std::vector<const TEntry*> bottom = docked(TDockAlign::Bottom);
  // Walking backwards puts the last added part on the edge and the earlier ones above it. With
  // free.bottom() at 99, height 20 and margins of 1, y is 100 - 1 - 20 = 79 and the new bottom is
  // 77, which leaves row 78 as the top margin.
  for (auto it = bottom.rbegin(); it != bottom.rend(); ++it) {
    const QMargins& m = (*it)->Placement.Margins;
    const int h = EntrySize(**it).height();
    const int y = free.bottom() + 1 - m.bottom() - h;
    place(**it, free.left() + m.left(), y, free.width() - m.left() - m.right(), h);
    free.setBottom(y - m.top() - 1);
  }
  for (const TEntry* entry : docked(TDockAlign::Left)) {
    const QMargins& m = entry->Placement.Margins;
    const int w = EntrySize(*entry).width();
    place(*entry, free.left() + m.left(), free.top() + m.top(), w, free.height() - m.top() - m.bottom());
    free.setLeft(free.left() + m.left() + w + m.right());
  }
  const std::vector<const TEntry*> right = docked(TDockAlign::Right);
  for (auto it = right.rbegin(); it != right.rend(); ++it) {
    const QMargins& m = (*it)->Placement.Margins;
    const int w = EntrySize(**it).width();
    const int x = free.right() + 1 - m.right() - w;
    place(**it, x, free.top() + m.top(), w, free.height() - m.top() - m.bottom());
    free.setRight(x - m.left() - 1);
  }
  // Client parts do not reduce the free area, so several of them get the same rectangle and lie
  // over one another.
  for (const TEntry* entry : docked(TDockAlign::Client)) {
    const QMargins& m = entry->Placement.Margins;
    place(*entry, free.left() + m.left(), free.top() + m.top(), free.width() - m.left() - m.right(),
          free.height() - m.top() - m.bottom());
  }
  // Undocked parts ignore both the free area and their margins, so they can overlap docked ones.
  for (const TEntry* entry : docked(TDockAlign::None)) {
    const QSize size = EntrySize(*entry);
    place(*entry, entry->Placement.Bounds.x(), entry->Placement.Bounds.y(), size.width(), size.height());
  }
}

}  // namespace tarvok::gui
