// The accessible objects of the tree views.
#include "gui/base/tree_accessibility.h"

#include <QAccessible>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QWidget>

#include "gui/base/list_tree_sync.h"

namespace tarvok::gui {

// The old object is deleted before iObject is registered, so iObject must not be the object
// already kept. An fID of 0 means that nothing is kept, which makes Reset(nullptr) harmless when
// repeated, as in the destructor.
void TKeptAccessible::Reset(QAccessibleInterface* iObject) {
  if (fID != 0) QAccessible::deleteAccessibleInterface(fID);
  fID = iObject ? QAccessible::registerAccessibleInterface(iObject) : 0;
}

// Looked up by ID on each call instead of keeping a pointer, so an object that Qt's registry no
// longer knows comes back as null.
QAccessibleInterface* TKeptAccessible::Get() const {
  return fID != 0 ? QAccessible::accessibleInterface(fID) : nullptr;
}

// ---- the tree -----------------------------------------------------------------------------------------

TBaseTreeAccessible::TBaseTreeAccessible(QTreeView* iTree) : QAccessibleWidget(iTree, QAccessible::NoRole) {}

QTreeView* TBaseTreeAccessible::Tree() const { return static_cast<QTreeView*>(widget()); }

// The cast is unchecked: the view must have a TListTreeModel set directly, not behind a proxy
// model.
TListTreeModel& TBaseTreeAccessible::Model() const { return *static_cast<TListTreeModel*>(Tree()->model()); }

int TBaseTreeAccessible::childCount() const { return int(Model().Root()->Children.size()); }

QAccessibleInterface* TBaseTreeAccessible::child(int iIndex) const {
  TListTreeNode* root = Model().Root();
  if (iIndex < 0 || iIndex >= int(root->Children.size())) return nullptr;
  return CreateItemAccessible(root->Children[size_t(iIndex)].get());
}

// The cast gives null for a null iChild and for objects of another kind. A nested row also gives
// -1, since its parent is not the root. Row has to equal the node's place in the root's Children,
// the numbering that child() takes.
int TBaseTreeAccessible::indexOfChild(const QAccessibleInterface* iChild) const {
  const auto* row = dynamic_cast<const TBaseTreeItemAccessible*>(iChild);
  if (!row || !row->Node() || row->Node()->Parent != Model().Root()) return -1;
  return row->Node()->Row;
}

// indexAt wants viewport coordinates, hence the mapping. Once a row is hit its object is the
// answer, even when CreateItemAccessible gives null; the tree itself is the answer only where no
// row lies.
QAccessibleInterface* TBaseTreeAccessible::HitTest(const QPoint& iGlobal) const {
  QTreeView* tree = Tree();
  const QModelIndex index = tree->indexAt(tree->viewport()->mapFromGlobal(iGlobal));
  if (index.isValid()) {
    TListTreeNode* node = Model().Node(index);
    if (node && node != Model().Root()) return CreateItemAccessible(node);
  }
  if (rect().contains(iGlobal)) return const_cast<TBaseTreeAccessible*>(this);
  return nullptr;
}

// HitTest answers with the tree for a point on its empty area; the tree is not its own child, so
// that becomes null.
QAccessibleInterface* TBaseTreeAccessible::childAt(int iX, int iY) const {
  QAccessibleInterface* hit = HitTest(QPoint(iX, iY));
  return hit == this ? nullptr : hit;
}

QAccessibleInterface* TBaseTreeAccessible::focusChild() const {
  QTreeView* tree = Tree();
  if (!tree->hasFocus()) return nullptr;
  const QModelIndex current = tree->currentIndex();
  if (!current.isValid()) return nullptr;
  TListTreeNode* node = Model().Node(current);
  return node && node != Model().Root() ? CreateItemAccessible(node) : nullptr;
}

// Built from an empty state, not from QAccessibleWidget::state(), so flags the base class would
// set are absent unless set here.
QAccessible::State TBaseTreeAccessible::state() const {
  QAccessible::State result;
  result.focusable = true;
  result.readOnly = true;
  result.focused = Tree()->hasFocus();
  result.invisible = !Tree()->isVisible();
  return result;
}

// ---- a row --------------------------------------------------------------------------------------------

TBaseTreeItemAccessible::TBaseTreeItemAccessible(QTreeView* iTree, TListTreeNode* iNode) : fTree(iTree), fNode(iNode) {}

// windowHandle() is null until the top-level widget has a native window, so null is possible with
// a living tree too.
QWindow* TBaseTreeItemAccessible::window() const {
  QWidget* top = fTree ? fTree->window() : nullptr;
  return top ? top->windowHandle() : nullptr;
}

QAccessibleInterface* TBaseTreeItemAccessible::parent() const {
  return fTree ? QAccessible::queryAccessibleInterface(fTree.data()) : nullptr;
}

// fTree turns null when the view is destroyed, but fNode is a plain pointer: the node must still
// belong to the model when this is called.
QString TBaseTreeItemAccessible::text(QAccessible::Text iKind) const {
  if (iKind != QAccessible::Name || !fTree) return QString();
  auto* model = static_cast<TListTreeModel*>(fTree->model());
  return model->IndexOf(fNode, 0).data(Qt::DisplayRole).toString();
}

// Unites the cells' rectangles in viewport coordinates, then moves the result to the screen. Cells
// at x 0 and x 100, 100 and 50 wide, give one rectangle 150 wide. A row under a collapsed parent
// has no visual rectangle and gives an empty result instead of a false screen position.
QRect TBaseTreeItemAccessible::rect() const {
  if (!fTree) return QRect();
  auto* model = static_cast<TListTreeModel*>(fTree->model());
  const QModelIndex first = model->IndexOf(fNode, 0);
  QRect row = fTree->visualRect(first);
  for (int column = 1; column < model->columnCount(); ++column)
    row = row.united(fTree->visualRect(model->IndexOf(fNode, column)));
  if (row.isEmpty()) return QRect();
  return QRect(fTree->viewport()->mapToGlobal(row.topLeft()), row.size());
}

QAccessible::State TBaseTreeItemAccessible::state() const {
  QAccessible::State result;
  result.focusable = true;
  result.selectable = true;
  if (!fTree) return result;
  const QAbstractItemView::SelectionMode mode = fTree->selectionMode();
  result.multiSelectable =
      mode == QAbstractItemView::MultiSelection || mode == QAbstractItemView::ExtendedSelection;
  auto* model = static_cast<TListTreeModel*>(fTree->model());
  const QModelIndex index = model->IndexOf(fNode, 0);
  const QModelIndex current = fTree->currentIndex();
  // The current index may stand in any column, so it is brought to column 0 before it is compared
  // with the row's index.
  result.focused = current.isValid() && current.siblingAtColumn(0) == index;
  if (QItemSelectionModel* selection = fTree->selectionModel())
    result.selected = selection->isRowSelected(index.row(), index.parent());
  return result;
}

}  // namespace tarvok::gui
