// Accessible objects of the program's tree views for screen readers, over Qt's accessibility (which
// the platform bridges to AT-SPI): one for a whole tree, whose children are its top-level rows, and
// one for a row. A view installs a factory (QAccessible::installFactory) that gives its own subclass
// of TBaseTreeAccessible; that subclass hands out the row objects, which live as long as their rows
// (TKeptAccessible in the row's data).
//
//   QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view);
//   tree->childCount();              // the top-level rows
//   tree->child(0)->text(QAccessible::Name);
//
// Child numbers count from 0. A request the object does not answer gives a null interface, an
// empty text or -1. GUI thread only; the objects only read the tree.
#pragma once

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTreeView>

namespace tarvok::gui {

struct TListTreeNode;
class TListTreeModel;

// A registered accessible object that goes with its owner: Qt's registry owns the object, and the
// keeper deletes it from there when it is reset or destroyed.
class TKeptAccessible {
 public:
  TKeptAccessible() = default;
  ~TKeptAccessible() { Reset(nullptr); }
  TKeptAccessible(const TKeptAccessible&) = delete;
  TKeptAccessible& operator=(const TKeptAccessible&) = delete;

  // Registers iObject (null: none) in place of the object kept so far.
  void Reset(QAccessibleInterface* iObject);
  // The kept object; null when there is none.
  QAccessibleInterface* Get() const;

 private:
  unsigned fID = 0;
};

// The tree: its children are the top-level rows.
class TBaseTreeAccessible : public QAccessibleWidget {
 public:
  // iTree's model is a TListTreeModel.
  explicit TBaseTreeAccessible(QTreeView* iTree);

  // The row's accessible object; null when the row has none.
  virtual QAccessibleInterface* CreateItemAccessible(TListTreeNode* iNode) const = 0;

  int childCount() const override;
  // Null beyond the rows, and for a row without an object of its own.
  QAccessibleInterface* child(int iIndex) const override;
  int indexOfChild(const QAccessibleInterface* iChild) const override;
  // The row at the screen point; null elsewhere (Qt's way of saying "the tree itself" inside it).
  QAccessibleInterface* childAt(int iX, int iY) const override;
  // Null while the tree has no input focus or no focused row.
  QAccessibleInterface* focusChild() const override;
  // Focusable and read-only, focused while the tree has the input focus.
  QAccessible::State state() const override;
  // The row at the screen point, else the tree itself when the point lies inside it, else null.
  QAccessibleInterface* HitTest(const QPoint& iGlobal) const;

 protected:
  QTreeView* Tree() const;
  TListTreeModel& Model() const;
};

// A row.
class TBaseTreeItemAccessible : public QAccessibleInterface {
 public:
  TBaseTreeItemAccessible(QTreeView* iTree, TListTreeNode* iNode);

  bool isValid() const override { return !fTree.isNull(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  // The tree's object.
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  // Name: the text of the row's first column.
  QString text(QAccessible::Text iKind) const override;
  void setText(QAccessible::Text, const QString&) override {}
  // The row across all columns, in screen coordinates.
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::NoRole; }
  // Focusable and selectable; multi-selectable when the tree allows it; focused for the tree's
  // current row, selected for a selected one.
  QAccessible::State state() const override;

  TListTreeNode* Node() const { return fNode; }

 protected:
  QPointer<QTreeView> fTree;
  TListTreeNode* fNode;
};

}  // namespace tarvok::gui
