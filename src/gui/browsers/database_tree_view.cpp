// The database tree: its lazy model, reading levels on a worker, the selection's items, dragging,
// the popup and the database browser around it.
#include "gui/browsers/database_tree_view.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "gui/base/clipboard.h"
#include "gui/base/gui_application.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/png_store.h"
#include "gui/base/translated_text.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/model_creators.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// Holds one row of the tree. A node belongs to its parent's Children, and its address serves as
// the internal pointer of the model's indexes, so it has to stay in place while it is shown.
// Expanding a row leads through canFetchMore and fetchMore to the view's Fill, which reads the
// children into a buffer on a worker; back on the GUI thread, Insert turns that buffer into nodes.
// Filled and Loading are the shared state that keeps a level from being read twice and lets late
// results be recognised.
struct TDatabaseTreeNode {
  TDatabaseNodeData Data;
  TDatabaseTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TDatabaseTreeNode>> Children;
  // True once a read has been settled, even one that gave no children; an empty filled node loses
  // its expander.
  bool Filled = false;
  // True from the start of Fill until its result is taken in; clearing it makes a result that
  // arrives then be ignored.
  bool Loading = false;
  // Searches the parent's children in order, so the cost grows with the number of siblings. The
  // top node, which has no parent, gives 0.
  int Row() const {
    if (!Parent) return 0;
    for (size_t i = 0; i < Parent->Children.size(); ++i)
      if (Parent->Children[i].get() == this) return static_cast<int>(i);
    return 0;
  }
};

namespace {

// The children FillDatabaseTree gives, buffered on the worker: handle 1 is the node asked about,
// each added node gets the next handle.
class TBufferTree : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  struct TAdded {
    // A handle, not an index into Added: 1 is the node asked about, 2 is Added[0].
    uint32_t Parent;
    TDatabaseNodeData Data;
  };
  void AddNode(uint32_t iParent, const TRef<IDatabase>& iDatabase, TDatabaseTreeNodeType iNodeType,
               const std::string& iCaption, bool iExpectChildren, double iDuration, const std::string& iData,
               const std::string& iData2, int32_t iSubType) override {
    TDatabaseNodeData data;
    data.Database = iDatabase;
    data.NodeType = iNodeType;
    data.Caption = iCaption;
    data.ExpectChildren = iExpectChildren;
    data.Duration = iDuration;
    data.Data = iData;
    data.Data2 = iData2;
    data.SubType = iSubType;
    // The handle is not stored but follows from the position, so entries must stay in the order in
    // which they were added.
    Added.push_back({iParent, std::move(data)});
  }
  TDatabaseNodeData GetDataOfNode(uint32_t iNode) override {
    if (iNode == 1) return Asked;
    // Handle 2 gives Added[0] and handle 5 gives Added[3]. Handle 0 and handles not yet given out
    // yield empty data.
    if (iNode >= 2 && iNode - 2 < Added.size()) return Added[iNode - 2].Data;
    return {};
  }
  std::string GetCaptionOfNode(uint32_t iNode) override { return GetDataOfNode(iNode).Caption; }
  TDatabaseNodeData Asked;
  std::vector<TAdded> Added;
};

QString Shown(const std::string& iText) {
  QString text = QString::fromStdString(iText);
  // Control characters would break the row: each shows as a blank.
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  return text;
}

// Loads each image once per key. A failure is cached as well, as a transparent image, so that
// repeated painting neither tries again nor fills the log. The map has no lock, which suits its
// one caller, the model's data().
QPixmap DatabaseImage(const char* iKey) {
  static std::map<std::string, QPixmap> images;
  auto found = images.find(iKey);
  if (found != images.end()) return found->second;
  QPixmap image;
  try {
    image = QPixmap::fromImage(PNGStore()->GetPNG(std::string("dbicon_") + iKey, 16));
  } catch (const std::exception& e) {
    image = QPixmap(16, 16);
    image.fill(Qt::transparent);
    SystemLog(lcWarning, Format("Database image \"%s\" not loaded: %s", iKey, e.what()));
  }
  images[iKey] = image;
  return image;
}

// Gives the key of a node's image, or null for text nodes, which show none. A root's key follows
// the state of its database at the moment of the call, so a repaint is enough to show a new state.
const char* ImageKey(const TDatabaseNodeData& iData) {
  switch (iData.NodeType) {
    case ntRoot: {
      const TDatabaseState state = iData.Database ? iData.Database->GetState() : dsDisconnected;
      return state == dsConnected ? "database" : state == dsConnecting ? "connecting" : "disabled";
    }
    case ntItem: return "item";
    case ntText: return nullptr;
    case ntFolderRoot: return "folderroot";
    case ntArtistRoot: return "artists";
    case ntAttributeRoot: return "attributes";
    case ntTypeRoot: return "types";
    case ntAdvertisingRoot: return "advertising";
    default: return "folder";
  }
}

}  // namespace

// ---- the model -------------------------------------------------------------------------------------

class TDatabaseTreeModel : public QAbstractItemModel {
 public:
  explicit TDatabaseTreeModel(TDatabaseTreeView* iView) : QAbstractItemModel(iView), fView(iView) {}

  // An invalid index stands for the hidden top node, as Qt's models expect. The const_cast is
  // needed because the const model methods hand out nodes that Fill and Clear then change.
  TDatabaseTreeNode* Node(const QModelIndex& iIndex) const {
    return iIndex.isValid() ? static_cast<TDatabaseTreeNode*>(iIndex.internalPointer()) : const_cast<TDatabaseTreeNode*>(&fTop);
  }
  // The reverse of Node: the top node becomes the invalid index, any other node an index in column
  // 0.
  QModelIndex IndexOf(TDatabaseTreeNode* iNode) const {
    if (!iNode || iNode == &fTop) return {};
    return createIndex(iNode->Row(), 0, iNode);
  }
  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent) const override {
    TDatabaseTreeNode* parent = Node(iParent);
    if (iRow < 0 || iRow >= static_cast<int>(parent->Children.size()) || iColumn < 0 || iColumn > 1) return {};
    // Both columns of a row carry the same node pointer, so Node gives the same answer for either.
    return createIndex(iRow, iColumn, parent->Children[static_cast<size_t>(iRow)].get());
  }
  QModelIndex parent(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return {};
    return IndexOf(Node(iIndex)->Parent);
  }
  int rowCount(const QModelIndex& iParent) const override {
    // Only column 0 has children; otherwise the same subtree would hang below the duration too.
    if (iParent.column() > 0) return 0;
    return static_cast<int>(Node(iParent)->Children.size());
  }
  int columnCount(const QModelIndex&) const override { return 2; }
  // Decides whether a row gets an expander. An unread node is taken at its word: with
  // ExpectChildren set it can be expanded, and only a read that brings nothing takes the expander
  // away again.
  bool Expandable(const TDatabaseTreeNode* iNode) const {
    if (iNode == &fTop) return true;
    if (!iNode->Data.ExpectChildren && iNode->Data.NodeType != ntRoot) return false;
    if (fView->DontExpandTypes.test(iNode->Data.NodeType)) return false;
    // A root depends on the live connection rather than on ExpectChildren, so nothing can be
    // opened below a database that is not connected.
    if (iNode->Data.NodeType == ntRoot && (!iNode->Data.Database || iNode->Data.Database->GetState() != dsConnected))
      return false;
    return !iNode->Filled || !iNode->Children.empty();
  }
  bool hasChildren(const QModelIndex& iParent) const override { return Expandable(Node(iParent)); }
  bool canFetchMore(const QModelIndex& iParent) const override {
    TDatabaseTreeNode* node = Node(iParent);
    // Loading keeps a second read from starting while the first is under way. The top node is left
    // out because its children come from SyncRoots, not from a read.
    return iParent.isValid() && !node->Filled && !node->Loading && Expandable(node);
  }
  void fetchMore(const QModelIndex& iParent) override {
    // Returns before any rows exist; Insert announces them when the worker has finished.
    if (canFetchMore(iParent)) fView->Fill(Node(iParent));
  }
  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    if (!iIndex.isValid()) return {};
    const TDatabaseNodeData& data = Node(iIndex)->Data;
    if (iRole == Qt::DisplayRole || iRole == Qt::ToolTipRole) {
      if (iIndex.column() == 0) return Shown(data.Caption);
      // A duration of zero or less leaves the cell blank.
      if (data.Duration <= 0) return QString();
      return QString::fromStdString(FormatTimeValue("hh:n!n:ss", true, data.Duration));
    }
    if (iRole == Qt::DecorationRole && iIndex.column() == 0)
      if (const char* key = ImageKey(data)) return DatabaseImage(key);
    if (iRole == Qt::TextAlignmentRole && iIndex.column() == 1)
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override {
    if (iOrientation != Qt::Horizontal || iRole != Qt::DisplayRole) return {};
    return iSection == 0 ? TrQ("Item") : TrQ("Duration");
  }
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return Qt::NoItemFlags;
    // Every row may start a drag as far as the model goes; the view's CanDrag then decides whether
    // there is something to drag.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  }

  // Inserts the buffered nodes below iNode.
  void Insert(TDatabaseTreeNode* iNode, const std::vector<TBufferTree::TAdded>& iAdded) {
    // Maps a handle to its node by position, with slot 0 unused. If the first entry has parent 1
    // it gets handle 2; a second entry with parent 2 then becomes its child and gets handle 3.
    std::vector<TDatabaseTreeNode*> handles = {nullptr, iNode};
    std::vector<std::unique_ptr<TDatabaseTreeNode>> top;
    for (const TBufferTree::TAdded& added : iAdded) {
      auto node = std::make_unique<TDatabaseTreeNode>();
      node->Data = added.Data;
      TDatabaseTreeNode* raw = node.get();
      // An entry whose parent handle is 0 or not yet known goes directly below iNode instead of
      // being lost.
      if (added.Parent == 1 || added.Parent >= handles.size() || handles[added.Parent] == nullptr) {
        node->Parent = iNode;
        top.push_back(std::move(node));
      } else {
        TDatabaseTreeNode* parent = handles[added.Parent];
        node->Parent = parent;
        // A node whose children came in the same read counts as filled, so expanding it does not
        // ask the database again.
        parent->Filled = true;
        // No row signals are needed here, because the parent is not part of the model yet; the
        // whole branch appears with its top row.
        parent->Children.push_back(std::move(node));
      }
      handles.push_back(raw);
    }
    const QModelIndex at = IndexOf(iNode);
    // Old children go first, with their own signals, since the new rows are announced as starting
    // at row 0.
    if (!iNode->Children.empty()) {
      beginRemoveRows(at, 0, static_cast<int>(iNode->Children.size()) - 1);
      iNode->Children.clear();
      endRemoveRows();
    }
    // Both flags are set before the insertion is announced, so a view that calls canFetchMore in
    // response is refused.
    iNode->Filled = true;
    iNode->Loading = false;
    if (!top.empty()) {
      // The range includes its last row: three nodes are announced as 0 to 2. An empty list would
      // give -1, hence the separate branch.
      beginInsertRows(at, 0, static_cast<int>(top.size()) - 1);
      iNode->Children = std::move(top);
      endInsertRows();
    } else {
      // No children came: the node loses its expander.
      const QModelIndex first = at.siblingAtColumn(0);
      emit dataChanged(first, first);
      emit layoutChanged();
    }
  }
  // Takes the node back to unread. With Loading off, a worker result that arrives now fails the
  // check in Fill, and the next expansion reads the level anew.
  void Clear(TDatabaseTreeNode* iNode) {
    const QModelIndex at = IndexOf(iNode);
    if (!iNode->Children.empty()) {
      beginRemoveRows(at, 0, static_cast<int>(iNode->Children.size()) - 1);
      iNode->Children.clear();
      endRemoveRows();
    }
    iNode->Filled = false;
    iNode->Loading = false;
  }
  // The roots: one per enabled database, in the list's order; kept nodes stay. When the roots are
  // the same, each is updated in place, so that what is expanded stays expanded.
  void SyncRoots(const std::vector<TRef<IDatabase>>& iDatabases) {
    // Compares the database objects themselves and their order, so a mere change of order also
    // counts as different.
    bool same = iDatabases.size() == fTop.Children.size();
    for (size_t i = 0; same && i < iDatabases.size(); ++i)
      same = fTop.Children[i]->Data.Database.Get() == iDatabases[i].Get();
    if (same) {
      for (auto& node : fTop.Children) UpdateRoot(node.get());
      return;
    }
    // After a reset the view forgets what was expanded, but kept nodes still hold the children
    // they have read.
    beginResetModel();
    std::vector<std::unique_ptr<TDatabaseTreeNode>> roots;
    for (const TRef<IDatabase>& database : iDatabases) {
      std::unique_ptr<TDatabaseTreeNode> node;
      // Moving a kept node out leaves an empty slot behind, which is why old is tested before it
      // is used.
      for (auto& old : fTop.Children)
        if (old && old->Data.Database.Get() == database.Get()) node = std::move(old);
      if (!node) {
        node = std::make_unique<TDatabaseTreeNode>();
        node->Data.Database = database;
        node->Data.NodeType = ntRoot;
        node->Parent = &fTop;
      }
      node->Data.Caption = database->GetCaption();
      node->Data.ExpectChildren = database->GetState() == dsConnected;
      // Inside a reset the children can be cleared directly, without the row signals that Clear
      // sends.
      if (!node->Data.ExpectChildren) {
        // A read under way is dropped when it comes.
        node->Children.clear();
        node->Filled = false;
        node->Loading = false;
      }
      roots.push_back(std::move(node));
    }
    // Roots whose database is no longer shown are destroyed here, together with everything below
    // them.
    fTop.Children = std::move(roots);
    endResetModel();
  }
  void UpdateRoot(TDatabaseTreeNode* iNode) {
    const TRef<IDatabase>& database = iNode->Data.Database;
    iNode->Data.Caption = database->GetCaption();
    const bool connected = database->GetState() == dsConnected;
    // Remembered before it is overwritten, since the expander changes only when the connection
    // came or went.
    const bool was = iNode->Data.ExpectChildren;
    iNode->Data.ExpectChildren = connected;
    // Drops what was read over the old connection, so that a reconnected database is read afresh.
    if (!connected) Clear(iNode);
    const QModelIndex at = IndexOf(iNode);
    // Covers both columns, which also makes the view fetch the state image again.
    emit dataChanged(at, at.siblingAtColumn(1));
    // The expander comes or goes.
    if (was != connected) emit layoutChanged();
  }
  TDatabaseTreeNode& Top() { return fTop; }

 private:
  TDatabaseTreeView* fView;
  TDatabaseTreeNode fTop;
};

// ---- the view --------------------------------------------------------------------------------------

TDatabaseTreeView::TDatabaseTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TInstanceForm<QTreeView>(iOwner, iInstance) {
  setObjectName(QStringLiteral("DatabaseTreeView"));
  fModel = new TDatabaseTreeModel(this);
  setModel(fModel);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(false);
  setDragDropMode(QAbstractItemView::DragOnly);
  setIconSize(QSize(16, 16));
  setTextElideMode(Qt::ElideRight);
  setUniformRowHeights(true);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  header()->resizeSection(0, 190);
  header()->resizeSection(1, 54);
  PopupMenu = new QMenu(this);
  // Works on the current row, which contextMenuEvent sets beforehand. Below the roots RootDatabase
  // gives null and nothing happens.
  miConnect = PopupMenu->addAction(TrQ("Connect"), this, [this] {
    if (TRef<IDatabase> db = RootDatabase(currentIndex())) db->SetActive(true);
  });
  miDisconnect = PopupMenu->addAction(TrQ("Disconnect"), this, [this] {
    if (TRef<IDatabase> db = RootDatabase(currentIndex())) db->SetActive(false);
  });
  PopupMenu->addSeparator();
  miCopy = PopupMenu->addAction(TrQ("Copy"), this, [this] { CopySelection(); });
  miCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  miCopy->setShortcutContext(Qt::WidgetShortcut);
  // A shortcut with widget context works only for widgets that hold the action, so being in the
  // popup alone would not be enough.
  addAction(miCopy);
  // If the view has already asked for the children, Loading or Filled makes canFetchMore refuse,
  // so the level is not read twice.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& iIndex) {
    if (fModel->canFetchMore(iIndex)) fModel->fetchMore(iIndex);
  });
}

// Read callbacks share this flag and test it before they touch the view.
TDatabaseTreeView::~TDatabaseTreeView() { *fAlive = false; }

void TDatabaseTreeView::AfterConstruction() {
  TInstanceForm<QTreeView>::AfterConstruction();
  // The selection is made anew when it changes, and when nodes come or go below it.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { fSelection = nullptr; });
  // The cached selection includes the read descendants of selected nodes, so new rows can change
  // it although the selected rows stay the same.
  connect(fModel, &QAbstractItemModel::rowsInserted, this, [this] { fSelection = nullptr; });
  connect(fModel, &QAbstractItemModel::rowsRemoved, this, [this] { fSelection = nullptr; });
  connect(fModel, &QAbstractItemModel::modelReset, this, [this] { fSelection = nullptr; });
  ObserveDatabases();
  SyncRoots();
}

void TDatabaseTreeView::BeforeDestruction() {
  for (IObservable* observed : fObserved) fMessageQueue->EndObserve(observed);
  fObserved.clear();
  TInstanceForm<QTreeView>::BeforeDestruction();
}

// Ends all earlier observations before starting again, so it can be called repeatedly without
// observing anything twice. Disabled databases are observed too, although SyncRoots does not show
// them.
void TDatabaseTreeView::ObserveDatabases() {
  if (!fMessageQueue) return;
  for (IObservable* observed : fObserved) fMessageQueue->EndObserve(observed);
  fObserved.clear();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  if (!databases) return;
  fObserved.push_back(databases.Get());
  for (int i = 0; i < databases->GetCount(); ++i)
    if (TRef<IDatabase> db = databases->GetItem(i)) fObserved.push_back(db.Get());
  for (IObservable* observed : fObserved) fMessageQueue->BeginObserve(observed);
}

// Shows the enabled databases only. Without an instance or a database list the tree becomes empty.
void TDatabaseTreeView::SyncRoots() {
  std::vector<TRef<IDatabase>> shown;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr)
    for (int i = 0; i < databases->GetCount(); ++i)
      if (TRef<IDatabase> db = databases->GetItem(i); db && db->GetEnabled()) shown.push_back(db);
  fModel->SyncRoots(shown);
  fSelection = nullptr;
}

void TDatabaseTreeView::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "LIST_CHANGE") {
    // The list's members may have changed, so the set of observed databases has to be renewed
    // before the roots.
    ObserveDatabases();
    SyncRoots();
  } else if (type == kDatabaseChangeMessage) {
    SyncRoots();
    viewport()->update();
  }
}

TDatabaseNodeData TDatabaseTreeView::NodeData(const QModelIndex& iIndex) const {
  if (!iIndex.isValid()) return {};
  return fModel->Node(iIndex)->Data;
}

// Answers for top-level rows only; a row deeper down gives null even though its node knows its
// database.
TRef<IDatabase> TDatabaseTreeView::RootDatabase(const QModelIndex& iIndex) const {
  if (!iIndex.isValid() || iIndex.parent().isValid()) return nullptr;
  return fModel->Node(iIndex)->Data.Database;
}

bool TDatabaseTreeView::Loading() const {
  // A std::function rather than a plain lambda, because it has to call itself for the children.
  std::function<bool(const TDatabaseTreeNode&)> loading = [&](const TDatabaseTreeNode& iNode) {
    if (iNode.Loading) return true;
    return std::any_of(iNode.Children.begin(), iNode.Children.end(), [&](const auto& c) { return loading(*c); });
  };
  return loading(fModel->Top());
}

// Starts reading one level and returns at once. The worker gets copies and never looks into the
// node, which may be destroyed in the meantime; the result is taken in on the GUI thread.
void TDatabaseTreeView::Fill(TDatabaseTreeNode* iNode) {
  TRef<IDatabase> database = iNode->Data.Database;
  if (!database || database->GetState() != dsConnected) {
    fModel->Clear(iNode);
    // Marked as filled so that the view does not keep asking; a later Clear makes the node
    // readable again.
    iNode->Filled = true;
    return;
  }
  iNode->Loading = true;
  // Counts the reads started, whether or not their results are used.
  ++fFillCount;
  const TDatabaseNodeData asked = iNode->Data;
  std::shared_ptr<bool> alive = fAlive;
  QPointer<TDatabaseTreeView> self(this);
  // The node is found again by its path of rows: nodes may come and go meanwhile.
  std::vector<int> path;
  // Walks up to the top node, which has no parent and is left out. The third child of the second
  // root gives the path 1, 2.
  for (TDatabaseTreeNode* n = iNode; n && n->Parent; n = n->Parent) path.insert(path.begin(), n->Row());
  RunOnWorker([database, asked, alive, self, path, iNode] {
    auto buffer = MakeRef<TBufferTree>();
    buffer->Asked = asked;
    // An error is only logged: whatever was added before it is still inserted, and the node then
    // counts as filled.
    try {
      database->FillDatabaseTree(TRef<IDatabaseTree>(buffer.Get()), 1, asked);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format("Error reading the database tree of %s: %s", asked.Caption.c_str(), e.what()));
    }
    RunOnGuiThread([buffer, alive, self, path, iNode] {
      if (!*alive || !self) return;
      // Still the same node where it stood?
      TDatabaseTreeNode* node = &self->fModel->Top();
      for (int row : path) {
        // The tree may have shrunk since the read began; a path that leads nowhere drops the
        // result.
        if (row < 0 || row >= static_cast<int>(node->Children.size())) return;
        node = node->Children[static_cast<size_t>(row)].get();
      }
      // The captured pointer is only compared, never followed, since its node may be gone. Loading
      // is off if the node was cleared meanwhile.
      if (node != iNode || !node->Loading) return;
      // The connection was lost during the read. The buffer is dropped and Filled stays false, so
      // the node can be read again later.
      if (!node->Data.Database || node->Data.Database->GetState() != dsConnected) {
        node->Loading = false;
        return;
      }
      // Must come before the loop below, which walks the children it creates; each Fill there
      // starts a read of its own, so preloading can go down several levels.
      self->fModel->Insert(node, buffer->Added);
      // Kinds preloaded at once.
      for (auto& child : node->Children)
        if (child->Data.ExpectChildren && self->AlwaysPreloadTypes.test(child->Data.NodeType) &&
            !self->DontExpandTypes.test(child->Data.NodeType))
          self->Fill(child.get());
    });
  });
}

// Reads a node's children again and leaves it expanded. Clear has to come before expand, because a
// filled node would not be fetched; the last line fetches only if expanding did not already do so.
void TDatabaseTreeView::RefillNode(const QModelIndex& iIndex) {
  if (!iIndex.isValid()) return;
  collapse(iIndex);
  fModel->Clear(fModel->Node(iIndex));
  expand(iIndex);
  if (fModel->canFetchMore(iIndex)) fModel->fetchMore(iIndex);
}

// Builds the playlist once and keeps it until the selection or the rows change. Unread levels
// contribute nothing: a folder never opened or preloaded adds no items.
TRef<IPlaylist> TDatabaseTreeView::GetSelection() {
  if (!fSelection) {
    // The items of the selected nodes and their read descendants, each node once.
    std::vector<std::pair<TRef<IDatabase>, std::string>> wanted;
    // Guards against overlap: with a folder and one of its items both selected, the item is
    // reached twice but added once.
    std::vector<const TDatabaseTreeNode*> seen;
    std::function<void(const TDatabaseTreeNode*)> visit = [&](const TDatabaseTreeNode* iNode) {
      if (std::find(seen.begin(), seen.end(), iNode) != seen.end()) return;
      seen.push_back(iNode);
      // Copies the database reference and the item's data instead of keeping the node, because
      // nodes may go while the GUI keeps answering during the wait.
      if (iNode->Data.NodeType == ntItem && iNode->Data.Database) wanted.emplace_back(iNode->Data.Database, iNode->Data.Data);
      for (const auto& child : iNode->Children) visit(child.get());
    };
    for (const QModelIndex& index : selectionModel()->selectedRows(0)) visit(fModel->Node(index));
    TRef<IPlaylist> playlist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
    // One slot per wanted item, so the order is kept and an item that could not be created stays
    // null and is skipped below.
    std::vector<TRef<IPlaylistItem>> items(wanted.size());
    if (!wanted.empty()) {
      // A slow database keeps the GUI answering meanwhile.
      WaitForWork([&] {
        for (size_t i = 0; i < wanted.size(); ++i) {
          try {
            items[i] = wanted[i].first->CreatePlaylistItem(wanted[i].second);
          } catch (const std::exception& e) {
            SystemLog(lcError, Format("Cannot create item %s: %s", wanted[i].second.c_str(), e.what()));
          }
        }
      });
    }
    for (const TRef<IPlaylistItem>& item : items)
      if (item) playlist->Add(TRef<IInterface>(item.Get()));
    fSelection = playlist;
  }
  // Callers get a clone, so what they do to their list leaves the cached one unchanged.
  return Supports<IPlaylist>(fSelection->CloneList());
}

bool TDatabaseTreeView::HasDragData(const TGUID& iGUID) {
  // Has to build the selection to count it, so the first call may wait for the databases.
  return iGUID == IPlaylist::IID && GetSelection()->GetCount() > 0;
}

TRef<IPersistentList> TDatabaseTreeView::GetDragData(const TGUID& iGUID) {
  if (iGUID != IPlaylist::IID) throw EMessage("Invalid data type");
  return TRef<IPersistentList>(GetSelection().Get());
}

// A quick test that creates no items. It looks at the selected rows and their direct children
// only, so a folder whose items lie two levels down cannot be dragged.
bool TDatabaseTreeView::CanDrag() const {
  for (const QModelIndex& index : selectionModel()->selectedRows(0)) {
    const TDatabaseTreeNode* node = fModel->Node(index);
    if (node->Data.NodeType == ntItem) return true;
    for (const auto& child : node->Children)
      if (child->Data.NodeType == ntItem) return true;
  }
  return false;
}

void TDatabaseTreeView::startDrag(Qt::DropActions) {
  if (!CanDrag()) return;
  TRef<IPlaylist> selection = GetSelection();
  // CanDrag saw item nodes, but creating each of them may have failed.
  if (selection->GetCount() == 0) return;
  // Qt deletes the drag object itself once the drag is over.
  auto* drag = new QDrag(this);
  drag->setMimeData(NewPlaylistMimeData(selection));
  drag->exec(Qt::CopyAction);
}

void TDatabaseTreeView::CopySelection() {
  TRef<IPlaylist> selection = GetSelection();
  if (selection->GetCount() > 0) CopyPlaylistToClipboard(selection);
}

void TDatabaseTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  const QModelIndex at = indexAt(iEvent->pos());
  // Connect and Disconnect act on the current row, so the clicked one has to become current first.
  // A click on empty space keeps the previous row.
  if (at.isValid()) setCurrentIndex(at);
  TRef<IDatabase> root = RootDatabase(currentIndex());
  const TDatabaseState state = root ? root->GetState() : dsDisconnected;
  miConnect->setVisible(root && state == dsDisconnected);
  // A database that is still connecting also offers Disconnect. Rows below the roots offer neither
  // action.
  miDisconnect->setVisible(root && state != dsDisconnected);
  bool item = false;
  // Only a selected item row enables Copy; a folder alone does not, even if items below it have
  // been read.
  for (const QModelIndex& index : selectionModel()->selectedRows(0)) item = item || NodeData(index).NodeType == ntItem;
  miCopy->setEnabled(item);
  PopupMenu->popup(iEvent->globalPos());
}

// ---- the browser -----------------------------------------------------------------------------------

void TDatabaseBrowserForm::AfterConstruction() {
  TBaseVTBrowserForm::AfterConstruction();
  fTreeView = MakeForm<TDatabaseTreeView>(this, fInstance);
  // Lets eventFilter below see the tree's key presses before the tree does.
  fTreeView->installEventFilter(this);
  connect(fTreeView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& iIndex) {
    if (fTreeView->NodeData(iIndex).NodeType == ntItem) DoInsert(ipDefault);
  });
  SetTree(fTreeView);
  LoadSkin();
  Reload();
}

TRef<IPlaylist> TDatabaseBrowserForm::GetSelection() {
  // Falls back to the base class as long as the tree has not been created.
  return fTreeView ? fTreeView->GetSelection() : TBaseVTBrowserForm::GetSelection();
}

void TDatabaseBrowserForm::Reload() {
  if (!fTreeView) return;
  // Refills the level that holds the current row by reading its parent again. With no current row,
  // or with a root as the current row, nothing is reloaded.
  const QModelIndex parent = fTreeView->currentIndex().parent();
  if (parent.isValid()) fTreeView->RefillNode(parent);
}

bool TDatabaseBrowserForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iObject == fTreeView && iEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(iEvent);
    // Enter is consumed only if there is something to insert; otherwise the key goes on to the
    // base class and the tree.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && GetSelection()->GetCount() > 0) {
      DoInsert(ipDefault);
      return true;
    }
  }
  return TBaseVTBrowserForm::eventFilter(iObject, iEvent);
}

}  // namespace tarvok::gui
