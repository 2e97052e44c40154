// TDockLayout: a layout that docks its widgets to the edges of their parent, in the way the panel
// layout files describe them. Each widget has a placement: docked to the top, bottom, left or right
// edge, filling what is left (client), or not docked at all (kept at its own bounds). Widgets of one
// edge stack from that edge inward in the order they were added, except that the right and bottom
// edges keep the added order running left to right and top to bottom (the last one touches the
// edge). Top and bottom widgets span the whole width; left and right widgets share the height left
// between them; client widgets fill the rest. Every widget keeps its margins free around it.
//
//   auto* layout = new TDockLayout(panel);
//   layout->Place(title, {TDockAlign::Top, title->geometry(), QMargins(1, 1, 1, 1), true});
//   layout->Place(status, {TDockAlign::Client, status->geometry(), {}, false});
//
// A widget docked to an edge keeps its own size across that edge (its height at the top, its width
// at the left); an auto-sized one takes its size hint instead and follows its text. Hidden widgets
// take no room. GUI thread only.
#pragma once

#include <QLayout>
#include <QMargins>
#include <QRect>

#include <vector>

namespace tarvok::gui {

enum class TDockAlign { None, Top, Bottom, Left, Right, Client };

struct TDockPlacement {
  TDockAlign Align = TDockAlign::None;
  // Where a widget that is not docked stands, and the size a docked one keeps across its edge.
  QRect Bounds;
  QMargins Margins;
  // Sized by its size hint rather than by Bounds.
  bool AutoSize = false;
};

class TDockLayout : public QLayout {
 public:
  explicit TDockLayout(QWidget* iParent = nullptr);
  ~TDockLayout() override;

  // Puts iWidget into the layout's widget with iPlacement; a widget already in this layout moves to
  // the end of the order.
  void Place(QWidget* iWidget, const TDockPlacement& iPlacement);
  // The widget's placement; null when it is not in this layout.
  const TDockPlacement* PlacementOf(const QWidget* iWidget) const;

  void addItem(QLayoutItem* iItem) override;
  QLayoutItem* itemAt(int iIndex) const override;
  QLayoutItem* takeAt(int iIndex) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override;
  void setGeometry(const QRect& iRect) override;

 private:
  struct TEntry {
    QLayoutItem* Item;
    TDockPlacement Placement;
  };
  // The size the entry keeps: its bounds' size, or its size hint when auto-sized; never negative.
  static QSize EntrySize(const TEntry& iEntry);
  std::vector<TEntry> fEntries;
};

}  // namespace tarvok::gui
