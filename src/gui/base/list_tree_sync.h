// The rows of list views as a tree, and SyncTreeNodesWithList, which makes the children of any row
// show a list: the rows of items that stay keep their state (selection, expansion, focus), a moved
// item's row is made again at its new place with its selection and focus, and nothing is reset.
//
//   TListTreeModel model;                                 // or a view's model (base_list_view.h)
//   SyncTreeNodesWithList(model, view, model.Root(), playlist);        // the top-level rows
//   SyncTreeNodesWithList(model, view, containerNode, container->GetPlaylist());   // its children
//
// A row (node) carries a kind (1: it shows a list item; other kinds are the view's own rows, such as
// comments, which a sync keeps where they are), the item and its metadata. The view supplies the
// operations that touch its own state through IListTreeView.
#pragma once

#include <QAbstractItemModel>

#include <functional>
#include <memory>
#include <vector>

#include "classes/base_list.h"

namespace tarvok::gui {

inline constexpr int kListItemNodeKind = 1;

// What a view keeps per row beyond the kind, the item and its metadata; freed with the row.
struct TListTreeNodeData {
  virtual ~TListTreeNodeData() = default;
};

struct TListTreeNode {
  int Kind = 0;
  TRef<IInterface> Item;
  TRef<IInterface> Metadata;
  std::unique_ptr<TListTreeNodeData> Data;
  TListTreeNode* Parent = nullptr;
  // The node's index among its parent's children.
  int Row = 0;
  std::vector<std::unique_ptr<TListTreeNode>> Children;
};

// A tree of nodes with shared columns. What cells show comes from NodeData and its kin.
class TListTreeModel : public QAbstractItemModel {
 public:
  explicit TListTreeModel(QObject* iParent = nullptr);
  ~TListTreeModel() override;

  TListTreeNode* Root() { return &fRoot; }
  // The node of an index of this model; the root for an invalid one.
  TListTreeNode* Node(const QModelIndex& iIndex) const;
  QModelIndex IndexOf(const TListTreeNode* iNode, int iColumn = 0) const;

  int AddColumn(const QString& iCaption);
  void SetColumnCaption(int iColumn, const QString& iCaption);
  // Inserts iCount new nodes at iRow of iParent's children in one step; iInit fills each (its
  // index among the new ones given) before the views learn of them.
  void InsertNodes(TListTreeNode* iParent, int iRow, int iCount,
                   const std::function<void(TListTreeNode& iNode, int iIndex)>& iInit);
  void RemoveNodes(TListTreeNode* iParent, int iRow, int iCount);
  // Removes every node.
  void Clear();
  // The cells of the node's row changed.
  void NodeChanged(const TListTreeNode* iNode);

  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent) const override;
  QModelIndex parent(const QModelIndex& iChild) const override;
  int rowCount(const QModelIndex& iParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& iParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& iIndex, int iRole) const override;
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override;
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override;
  bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override;

 protected:
  // Nothing, enabled and selectable, and refused here.
  virtual QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const;
  virtual Qt::ItemFlags NodeFlags(const TListTreeNode& iNode, int iColumn) const;
  virtual bool SetNodeData(const TListTreeNode& iNode, int iColumn, const QVariant& iValue, int iRole);

 private:
  static void Renumber(TListTreeNode* iParent, int iFrom);

  TListTreeNode fRoot;
  std::vector<QString> fColumns;
};

// What a sync asks of the view that shows the tree. Nodes are those of the tree being synced.
class IListTreeView {
 public:
  virtual ~IListTreeView() = default;
  virtual void BeginSync() = 0;
  virtual void EndSync() = 0;
  virtual TRef<IInterface> GetListItemOfNode(TListTreeNode* iNode) = 0;
  // Makes the node show the item: kind 1, the item and its metadata.
  virtual void InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem,
                                const TRef<IInterface>& iMetadata) = 0;
  virtual void SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) = 0;
  // Whether the view orders its rows itself; a sync then only removes and appends.
  virtual bool IsSorted() = 0;
  virtual bool IsItemNode(TListTreeNode* iNode) = 0;
  virtual bool IsNodeSelected(TListTreeNode* iNode) = 0;
  virtual void SelectNode(TListTreeNode* iNode) = 0;
  // The node with the keyboard focus; null when none.
  virtual TListTreeNode* FocusedNode() = 0;
  virtual void FocusNode(TListTreeNode* iNode) = 0;
};

// Makes the children of iParent show iList (null: no item rows), under the list's read lock.
// Ordered: the rows of the longest common subsequence of shown and listed items stay, the others
// are removed, the missing ones inserted at their places (each run of rows in one step); a focused
// row that goes passes the focus to its next sibling (the previous when it was last), which is then
// selected, unless the focused item comes back elsewhere. Sorted views: rows of items that left go,
// new items are appended.
void SyncTreeNodesWithList(TListTreeModel& iTree, IListTreeView& iSync, TListTreeNode* iParent,
                           const TRef<IBaseList>& iList);
// The same in steps, for a view that must not stop answering while a long list comes in: at most
// iMostInserted rows are made (ordered views; the rows that stay come first, then inserts stop and
// rows further down keep what they showed). Whether the rows show the whole list; a further call
// goes on from where this one stopped, against the list as it then stands.
bool SyncTreeNodesWithList(TListTreeModel& iTree, IListTreeView& iSync, TListTreeNode* iParent,
                           const TRef<IBaseList>& iList, size_t iMostInserted);

}  // namespace tarvok::gui
