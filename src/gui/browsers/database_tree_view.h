// TDatabaseTreeView: the tree of the instance's music databases with their folders, artists,
// attributes, types and items, and TDatabaseBrowserForm, the browser that holds it.
//
//   auto* tree = MakeForm<TDatabaseTreeView>(parent, instance);
//   tree->expand(tree->model()->index(0, 0));    // the database fills the level on a worker
//   TRef<IPlaylist> items = tree->GetSelection(); // the items of the selected nodes, a copy
//
// One root per enabled database, in the list's order; a root has children only while its database
// is connected. A level is read when it is first expanded: FillDatabaseTree runs on a worker into a
// buffer, and the nodes go into the tree on the GUI thread. The selection's items are made on a
// worker too, while the GUI answers. GUI thread only.
#pragma once

#include <QTreeView>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classes/set_of_byte.h"
#include "gui/base/instance_form.h"
#include "gui/browsers/base_browser.h"
#include "gui/base/list_view.h"
#include "playlist/database.h"

class QAction;
class QMenu;

namespace tarvok::gui {

class TDatabaseTreeModel;
struct TDatabaseTreeNode;

class TDatabaseTreeView : public TInstanceForm<QTreeView>,
                          public TSemiInterfacedObject,
                          public virtual IPersistentListDragSource {
  Q_OBJECT
 public:
  TDatabaseTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TDatabaseTreeView() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Kinds whose nodes never expand, and kinds whose children are read as soon as the node is made.
  TDatabaseTreeNodeTypes DontExpandTypes;
  TDatabaseTreeNodeTypes AlwaysPreloadTypes;

  // The roots anew from the database list.
  void SyncRoots();
  // The data of the node at iIndex (a default for an invalid index).
  TDatabaseNodeData NodeData(const QModelIndex& iIndex) const;
  // Whether a read of a level is under way.
  bool Loading() const;
  // How often a database was asked for a level (for tests and diagnostics).
  int FillCount() const { return fFillCount; }
  // Collapses and expands iIndex again, so that its level is read anew.
  void RefillNode(const QModelIndex& iIndex);

  // A new playlist with the items of the selected nodes and their read descendants.
  TRef<IPlaylist> GetSelection();

  // IPersistentListDragSource
  bool HasDragData(const TGUID& iGUID) override;
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>&) override { return -1; }

  // Whether a drag may start from the selection: an item node or a node with an item child.
  bool CanDrag() const;
  void CopySelection();

  QMenu* PopupMenu = nullptr;
  QAction* miConnect = nullptr;
  QAction* miDisconnect = nullptr;
  QAction* miCopy = nullptr;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void startDrag(Qt::DropActions iActions) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;

 private:
  friend class TDatabaseTreeModel;
  void Fill(TDatabaseTreeNode* iNode);
  void ObserveDatabases();
  // The database of the root at the index, when the index is a root.
  TRef<IDatabase> RootDatabase(const QModelIndex& iIndex) const;

  TDatabaseTreeModel* fModel = nullptr;
  std::vector<IObservable*> fObserved;
  TRef<IPlaylist> fSelection;
  int fFillCount = 0;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

class TDatabaseBrowserForm : public TBaseVTBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDatabaseBrowserForm, ClassIDAttribute("DatabaseBrowser"),
                          ClassDescriptionAttribute("Databases"))
 public:
  using TBaseVTBrowserForm::TBaseVTBrowserForm;

  void AfterConstruction() override;
  TBrowserImage GetImage() override { return BI_DATABASE; }
  TRef<IPlaylist> GetSelection() override;
  // The focused node's level is read anew.
  void Reload() override;
  TDatabaseTreeView* TreeView() const { return fTreeView; }

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  TDatabaseTreeView* fTreeView = nullptr;
};

}  // namespace tarvok::gui
