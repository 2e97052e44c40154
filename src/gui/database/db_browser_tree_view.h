// The library browser, the tree on the left of the database window: under the database node the
// folders (with "Unsorted"), artists, item types, attribute values (dates grouped by year, month and
// day), storages and, with the advertising module, the advertising views. Focusing a node fills the
// item list; folders are created, renamed, moved and deleted here, and items dragged from the list
// are filed into folders or given another type.
//
//   auto* browser = new TDBBrowserTreeView(panel, instance, connection, itemList);
//   browser->expand(browser->DatabaseNode());   // children are read on the connection's worker
//   browser->NewFolder();                       // under the focused folder; its caption opens for editing
//   browser->FocusedNodeType();                 // what the window's commands look at
//
// Children are read when a node expands and dropped when it collapses (date groups keep theirs), so
// each expansion shows the database as it is then. Every request runs on the connection's worker
// (TDBRequestQueue) under the connection's read lock; the GUI thread never waits for the database.
// GUI thread only.
#pragma once

#include <QModelIndex>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/standard_attributes.h"
#include "db/db_user_level.h"
#include "gui/database/db_browser_nodes.h"
#include "gui/database/db_tree_view.h"

class QAction;
class QMenu;
class QMimeData;

namespace tarvok::gui {

class TDBBrowserModel;
class TDBItemTreeView;
struct TDBBrowserNode;

// The MIME type of a dragged folder node: the folder's ID.
inline constexpr const char* kDBFolderMimeType = "application/x-tarvok-db-folder";

class TDBBaseBrowserTreeView : public TDBTreeView {
  Q_OBJECT
 public:
  TDBBaseBrowserTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
  ~TDBBaseBrowserTreeView() override;

  // The row data of a node; null for no node.
  const TDBBrowserNodeData* NodeData(const QModelIndex& iIndex) const;
  // The child of iParent (invalid: the top) with that caption; invalid when none.
  QModelIndex FindChild(const QModelIndex& iParent, const std::string& iCaption) const;
  // The nodes of the subtree under iParent whose expansion waits for the database.
  bool Expanding(const QModelIndex& iParent = QModelIndex()) const;
  // Whether the captions' editor is open.
  bool Editing() const { return state() == QAbstractItemView::EditingState; }
  int RowHeight() const { return fRowHeight; }
  // The user's level, read when the connection is not busy and remembered for when it is.
  TDBUserLevel UserLevel() const;

 protected:
  // Adds a top-level node.
  QModelIndex AddTopNode(const TDBBrowserNodeData& iData);
  // Reads the children of an expandable node that has none yet, and inserts them when they arrive;
  // iAfter runs then (not after a failure, which shows its error and leaves the node collapsed and
  // expandable again). A node with no children then closes. A node that is already being read only
  // gets iAfter queued.
  void ReadChildren(const QModelIndex& iIndex, std::function<void()> iAfter = nullptr);
  // The node's children go; it shows its expander again.
  void DropChildren(const QModelIndex& iIndex);
  // Called after the focus moved to iIndex (invalid: lost).
  virtual void NodeFocused(const QModelIndex& iIndex) {}
  // Whether a node's caption may be edited, and what an edited caption does.
  virtual bool CaptionEditable(const TDBBrowserNodeData& iData) const { return false; }
  virtual void CaptionEdited(const QModelIndex& iIndex, const std::string& iText) {}

  TDBBrowserModel* fModel;
  TRef<IStandardAttributeList> fStandardAttributes;
  std::shared_ptr<TDBRequestQueue> fQueue;

 private:
  friend class TDBBrowserModel;
  void NodeExpanded(const QModelIndex& iIndex);
  void NodeCollapsed(const QModelIndex& iIndex);

  // The kind of each standard attribute, for the worker.
  std::shared_ptr<const std::map<std::string, TAttributeKind>> fAttributeKinds;
  int fRowHeight = 20;
  mutable TDBUserLevel fUserLevel = ulReadOnly;
};

class TDBBrowserTreeView : public TDBBaseBrowserTreeView {
  Q_OBJECT
 public:
  TDBBrowserTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                     TDBItemTreeView* iItemTreeView);

  // "New Folder": under the focused folder, else at the top; the new node is selected and its
  // caption opened for editing.
  void NewFolder();
  // "Delete Folder": the focused folder goes; the focus moves to the next sibling, else the previous
  // one, else the parent.
  void DeleteFolder();

  QModelIndex DatabaseNode() const;
  // The "Folders" node; invalid while the database node is collapsed.
  QModelIndex FolderRootNode() const;
  // Kind and ID of the focused node (0 when none has the focus).
  int FocusedNodeType() const { return fFocusedNodeType; }
  const std::string& FocusedID() const { return fFocusedID; }
  const std::string& FocusedFolder() const { return fFocusedFolder; }
  const std::string& FocusedAttribute() const { return fFocusedAttribute; }
  const std::string& FocusedAttributeValue() const { return fFocusedAttributeValue; }
  TDBItemTreeView* ItemTreeView() const { return fItemTreeView; }
  void SetProgressIndicator(const TRef<IProgressIndicator>& iIndicator) { fProgressIndicator = iIndicator; }

  // Drags, as the events deliver them (tests call these straight): whether a drag from iSource
  // with iData may drop onto iTarget (only onto a node: iOnNode), and the drop itself, which answers
  // whether it was taken. Items come from the item list as the IDs of its selected rows; iCopy (Ctrl)
  // copies them into a folder.
  bool DragOver(QObject* iSource, const QMimeData* iData, const QModelIndex& iTarget, bool iOnNode) const;
  bool DragDrop(QObject* iSource, const QMimeData* iData, const QModelIndex& iTarget, bool iOnNode, bool iCopy);

  // The pop-up menu; "Folder Properties" shows for a focused folder from level Manager on.
  QMenu* Menu() const { return fMenu; }
  QAction* fMIFolderConfig;
  void UpdateMenu();
  // Opens "Folder Properties" for the focused folder.
  void FolderConfigClick();
  // The last command sent to the worker (a rename, new or deleted folder, a move or an item drop).
  const TDBRequestHandle& CommandRequest() const { return fCommand; }

 protected:
  void NodeFocused(const QModelIndex& iIndex) override;
  bool CaptionEditable(const TDBBrowserNodeData& iData) const override;
  void CaptionEdited(const QModelIndex& iIndex, const std::string& iText) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  void startDrag(Qt::DropActions iActions) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;

 private:
  bool FolderDropAllowed(const QModelIndex& iFolder, const QModelIndex& iTarget) const;
  void DropFolder(const QModelIndex& iFolder, const QModelIndex& iTarget);
  bool ItemDropAllowed(const QModelIndex& iTarget) const;
  void DropItems(const QModelIndex& iTarget, bool iCopy);
  // The folder node of a dragged folder's data; invalid when it is none or not in view.
  QModelIndex DraggedFolder(const QMimeData* iData) const;
  // Whether a drop at iPos of the viewport is onto the node there (not between nodes).
  bool OnNode(const QPoint& iPos) const;
  // Selects the node alone, focuses it and opens its caption for editing.
  void EditNewFolder(const QModelIndex& iIndex);

  TDBItemTreeView* fItemTreeView;
  TRef<IProgressIndicator> fProgressIndicator;
  QMenu* fMenu;
  int fFocusedNodeType = 0;
  std::string fFocusedID, fFocusedFolder, fFocusedAttribute, fFocusedAttributeValue;
  // The kind and ID of the node whose items the list shows.
  int fShownType = 0;
  std::string fShownID;
  TDBRequestHandle fCommand;
};

}  // namespace tarvok::gui
