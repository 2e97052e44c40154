// TBaseListTreeView: the list view of the GUI, one row per entry of an IBaseList, following the
// list's changes on the GUI thread.
//
// A view class says what its cells show, which rows are visible and how rows sort; the list may be
// changed by any thread:
//
//   class TPlayerListView : public TBaseListTreeView {
//    public:
//     TPlayerListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
//         : TBaseListTreeView(iOwner, iInstance) {
//       AddColumn(tr("Name"), 200);
//       SetList(players);                      // rows now; later changes arrive as "LIST_CHANGE"
//     }
//    protected:
//     QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
//   };
//
// Changes reach the view through a GUI-thread message queue (gui::InstallGuiMessageQueue must have
// run); every completed change of the list resynchronises the rows, several changes that arrive
// together once. Rows of entries that stay keep their selection.
#pragma once

#include <QTreeView>

#include <vector>

#include "classes/base_list.h"
#include "classes/instance_data.h"
#include "gui/base/list_tree_sync.h"

class QAction;
class QMenu;

namespace tarvok::gui {

class TBaseListModel;
class TBaseListProxyModel;

class TBaseListTreeView : public QTreeView, public IListTreeView {
  Q_OBJECT
 public:
  TBaseListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseListTreeView() override;

  // Stops following the previous list, then shows the new one (null: no rows).
  void SetList(const TRef<IBaseList>& iList);
  TRef<IBaseList> GetList() const;
  bool ReadOnly() const { return fReadOnly; }
  void SetReadOnly(bool iValue);
  // Whether "Delete" asks "Remove selected items?" before it removes the rows; off here.
  bool DeleteConfirmation() const { return fDeleteConfirmation; }
  void SetDeleteConfirmation(bool iValue) { fDeleteConfirmation = iValue; }

  // Appends a column; its index.
  int AddColumn(const QString& iCaption, int iWidth);
  // Renames a column and sets its width.
  void SetColumn(int iColumn, const QString& iCaption, int iWidth);
  // The item of a row of the view; null for an invalid index.
  TRef<IInterface> GetListItemOfRow(const QModelIndex& iIndex) const;
  // The item of the focused row, or null.
  TRef<IInterface> FocusedListItem() const;
  // A new list of the shown kind holding the selected items with their metadata, in list order.
  // EMessage "GetSelection: List is nil" without a list.
  TRef<IBaseList> GetSelection() const;
  // Removes the selected items from the list in one update; the items the list let go, with their
  // metadata and in list order, as a new list of the shown kind.
  TRef<IBaseList> DeleteSelected();
  // Reads the list now instead of when its change notification arrives.
  void Resync();
  // Applies IsItemVisible to every row again.
  void RefilterRows();

  // The text of a row in the focused column, as incremental search matches it.
  QString GetNodeDisplayText(const QModelIndex& iRow) const;
  // The rows as a tree of the view's source model.
  TListTreeModel* TreeModel() const;

  // IListTreeView, over the view's own model, selection and focus. BeginSync and EndSync bracket
  // each sync; descendants hook them.
  void BeginSync() override;
  void EndSync() override;
  TRef<IInterface> GetListItemOfNode(TListTreeNode* iNode) override;
  void InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) override;
  void SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) override;
  // Whether the view sorts its rows itself (sorting on and a sort column set).
  bool IsSorted() override;
  bool IsItemNode(TListTreeNode* iNode) override;
  bool IsNodeSelected(TListTreeNode* iNode) override;
  void SelectNode(TListTreeNode* iNode) override;
  TListTreeNode* FocusedNode() override;
  void FocusNode(TListTreeNode* iNode) override;

  QMenu* PopupMenu() const { return fPopupMenu; }
  QAction* DeleteItem() const { return fMIDelete; }

 protected:
  friend class TBaseListModel;
  friend class TBaseListProxyModel;

  // What a cell shows for a role (Qt::DisplayRole, Qt::DecorationRole, ...); nothing here.
  virtual QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const;
  // Whether the row of an item is shown; every row here.
  virtual bool IsItemVisible(const TRef<IInterface>& iItem) const;
  // What a cell of a row shows: ItemData of its item here; descendants with rows of their own
  // answer for those.
  virtual QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const;
  // Makes the top-level rows show the list (SyncTreeNodesWithList); descendants with nested rows
  // sync those too.
  virtual void SyncNodesWithList();
  // The order of two rows by a column, <0, 0 or >0: their texts in natural order, letter case
  // ignored.
  virtual int CompareItems(const TRef<IInterface>& iItem1, const TRef<IInterface>& iItem2, int iColumn) const;
  // The order of two rows (siblings) by a column: CompareItems of their items here; descendants with
  // rows of their own order those.
  virtual int CompareNodes(const TListTreeNode& iNode1, const TListTreeNode& iNode2, int iColumn) const;
  // Runs when the menu opens and when the selection changes: "Delete" is visible unless the view is
  // read-only, enabled when something is selected.
  virtual void UpdatePopupMenu();
  // The flags of a cell; enabled and selectable here.
  virtual Qt::ItemFlags ItemFlags(const TRef<IInterface>& iItem, int iColumn) const;
  // A cell changed in the view (a check box clicked); false when not taken, as here.
  virtual bool SetItemData(const TRef<IInterface>& iItem, int iColumn, const QVariant& iValue, int iRole);
  // Every notification of the shown list, on the GUI thread; here the rows are resynchronised.
  virtual void ProcessListMessage(const TRef<IBaseMessage>& iMessage);
  // Redraws the rows that show iItem (and sorts them again).
  void ItemRowsChanged(const TRef<IInterface>& iItem);

  void contextMenuEvent(QContextMenuEvent* iEvent) override;

  TRef<IInstanceData> fInstance;
  // The popup menu; the base puts its "Delete" item (shortcut Del) in it.
  QMenu* fPopupMenu = nullptr;
  QAction* fMIDelete = nullptr;

 private:
  // The items of the selected top-level item rows.
  std::vector<TRef<IInterface>> SelectedItems() const;

  // A long list that arrives while no rows show is shown a part at a time, one part per turn of the
  // event loop, so that the GUI keeps answering; a change of the list meanwhile ends the fill with
  // an ordinary sync. StartFill: false when the list is short enough for one step.
  bool StartFill(const TRef<IBaseList>& iList);
  // Appends the next part; false when the list changed since the fill began.
  bool AppendFillPart(const TRef<IBaseList>& iList);
  void ScheduleFillPart();
  void EndFill();

  TBaseListModel* fModel;
  TBaseListProxyModel* fProxy;
  bool fReadOnly = false;
  bool fDeleteConfirmation = false;
  int fSyncDepth = 0;
  // The fill under way: the entries shown so far (-1: none under way), the list's update state it
  // follows, and a count that tells a part scheduled for an earlier fill.
  int fFillShown = -1;
  int32_t fFillState = 0;
  uint64_t fFillGeneration = 0;
  bool fInFillStep = false;
};

}  // namespace tarvok::gui
