// The library browser: its node model, the table of node kinds, expanding and collapsing, focus,
// folder editing and drags.
#include "gui/database/db_browser_tree_view.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMimeData>

#include <algorithm>
#include <iterator>
#include <utility>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/translated_text.h"
#include "gui/database/database_icons.h"
#include "gui/database/db_config_dialogs.h"
#include "gui/database/db_folder_config_form.h"
#include "gui/database/db_item_tree_view.h"
#include "platform/exceptions.h"
#include "playlist/database.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// One node of the tree; the model owns them from its invisible top node down.
struct TDBBrowserNode {
  TDBBrowserNodeData Data;
  // Null for the invisible top node and its index. Parent and Row repeat what the owner's Children
  // say, so that the model can make an index without a search; Renumber brings them up to date.
  TDBBrowserNode* Parent = nullptr;
  int Row = 0;
  std::vector<std::unique_ptr<TDBBrowserNode>> Children;
  // The children were read (and are the ones shown).
  bool Read = false;
  // The read under way, and what waits for it.
  TDBRequestHandle Pending;
  // Run in the order they were added once the children are in. They are discarded without a run
  // when the read fails or DropChildren is called first.
  std::vector<std::function<void()>> AfterRead;

  // Removing a subtree destroys its nodes, so a read still under way for a removed node is
  // cancelled along with it.
  ~TDBBrowserNode() {
    if (Pending) Pending->Cancel();
  }
  // Has to follow an insertion into Children or an erasure from its middle, because the rows
  // behind the place shift: when row 1 of four goes, the old rows 2 and 3 become 1 and 2. A stale
  // Row would give views an index to the wrong place.
  void Renumber() {
    for (size_t i = 0; i < Children.size(); ++i) {
      Children[i]->Parent = this;
      Children[i]->Row = static_cast<int>(i);
    }
  }
};

namespace {

// ---- the node kinds ------------------------------------------------------------------------------

// What a node's children are read with: the database (on the worker, under its read lock), the
// attribute kinds, and whether the advertising module is there.
struct TChildContext {
  // Stays null in the context that ReadChildren builds; the worker sets it in a copy of its own. A
  // maker whose kind is not marked as reading therefore must not use it.
  TRef<IDBConnection> DB;
  // Shared and constant: the map is filled in the view's constructor and not changed through this
  // pointer, so a worker can search it while the view lives on.
  std::shared_ptr<const std::map<std::string, TAttributeKind>> Kinds;
  bool Advertising = false;
};
using TChildren = std::vector<TDBBrowserNodeData>;
using TChildMaker = TChildren (*)(const TDBBrowserNodeData& iNode, const TChildContext& iContext);
// The item list's parameters for a focused node; false: the list is emptied.
using TItemFilter = bool (*)(const TDBBrowserNodeData& iNode, const TRef<IStrings>& oParameters);

// Sets what the kinds have in common. Attribute name, value and date prefix stay empty unless the
// maker fills them in afterwards.
TDBBrowserNodeData Node(int iType, const std::string& iCaption, bool iExpandable, const std::string& iID = {}) {
  TDBBrowserNodeData data;
  data.NodeType = iType;
  data.Caption = iCaption;
  data.ExpectChildren = iExpandable;
  data.id = iID;
  return data;
}

// Turns a missing reply into an exception, so that the makers can use the result without a test.
// The exception leaves the maker on the worker and no partial list of children is returned.
TRef<IPersistentStorage> Get(const TChildContext& iContext, const std::string& iPath, const TRef<IStrings>& iParameters) {
  TRef<IPersistentStorage> reply = iContext.DB->ProcessRequest("GET", iPath, nullptr, iParameters, nullptr);
  if (!reply) throw EMessage(Tr("Invalid reply"));
  return reply;
}

// Expects an array of strings and keeps the order of the reply.
std::vector<std::string> Texts(const TRef<IPersistentStorage>& iReply) {
  std::vector<std::string> texts;
  TRef<IPersistentArray> array = iReply->AsArray();
  for (int i = 0; i < array->GetCount(); ++i) texts.push_back(array->GetItem(i)->AsString()->GetValue());
  return texts;
}

// The objects of a reply with "_id" and "Name" as nodes of iType; elements without "_id" make none.
void AddIDNodes(TChildren& ioChildren, const TRef<IPersistentStorage>& iReply, int iType, bool iFolders) {
  TRef<IPersistentArray> array = iReply->AsArray();
  for (int i = 0; i < array->GetCount(); ++i) {
    TRef<IPersistentObject> object = array->GetItem(i)->AsObject();
    const std::string id = object->FindString("_id", "");
    if (id.empty()) continue;
    // An expander is given only to folders with a subfolder count other than 0. A reply without
    // the count makes a leaf, and storages are leaves whatever the reply says.
    ioChildren.push_back(
        Node(iType, object->FindString("Name", ""), iFolders && object->FindNumber("SubfolderCount", 0) != 0, id));
  }
}

// Reads a single level: the parent is "root" or a folder ID, and the folders below the ones
// returned are read only when those are expanded in turn.
TChildren FolderLevel(const TChildContext& iContext, const std::string& iParent) {
  TChildren children;
  AddIDNodes(children, Get(iContext, "/folders/", NewStrings({"parent=" + iParent})), bntFolder, true);
  return children;
}

// These nodes are fixed, so this level needs no request and is made directly in ReadChildren. Only
// the advertising node depends on the context.
TChildren DatabaseChildren(const TDBBrowserNodeData&, const TChildContext& iContext) {
  TChildren children = {Node(bntFolderRoot, Tr("Folders"), true), Node(bntArtistRoot, Tr("Artists"), true),
                        Node(bntTypeRoot, Tr("Types"), true), Node(bntAttributeRoot, Tr("Attributes"), true),
                        Node(bntStorageRoot, Tr("Storages"), true)};
  if (iContext.Advertising) children.push_back(Node(bntAdvertising, Tr("Advertising"), true));
  return children;
}

// "Unsorted" is no folder of the reply but is added behind the folders. DropFolder looks for it by
// its kind to place moved folders before it.
TChildren FolderRootChildren(const TDBBrowserNodeData&, const TChildContext& iContext) {
  TChildren children = FolderLevel(iContext, "root");
  children.push_back(Node(bntUnsorted, Tr("Unsorted"), false));
  return children;
}

TChildren FolderChildren(const TDBBrowserNodeData& iNode, const TChildContext& iContext) {
  return FolderLevel(iContext, iNode.id);
}

// An artist node has no ID: its caption is the very text that the item filter sends as the artist.
TChildren ArtistChildren(const TDBBrowserNodeData&, const TChildContext& iContext) {
  TChildren children;
  for (const std::string& artist : Texts(Get(iContext, "/artists/", nullptr)))
    children.push_back(Node(bntArtist, artist, false));
  return children;
}

// The ordinal is kept as text in the node's ID. The item filter here and ItemDropPlan turn it back
// into a type, so both check its range before the cast.
TChildren TypeChildren(const TDBBrowserNodeData&, const TChildContext&) {
  TChildren children;
  for (int ordinal = 0; ordinal < TEnum<TPlaylistItemType>::kCount; ++ordinal)
    children.push_back(Node(bntType, TEnum<TPlaylistItemType>::ToCaption(static_cast<TPlaylistItemType>(ordinal)),
                            false, std::to_string(ordinal)));
  return children;
}

// The name is stored twice: AttributeChildren and the item filter of this kind take it from the
// caption, while the value and date nodes further down carry it as AttributeName.
TChildren AttributeRootChildren(const TDBBrowserNodeData&, const TChildContext& iContext) {
  TChildren children;
  for (const std::string& name : Texts(Get(iContext, "/attributes/", nullptr))) {
    children.push_back(Node(bntAttribute, name, true));
    children.back().AttributeName = name;
  }
  return children;
}

// Dates and date-times are grouped by year, other values are listed one by one. For a date
// attribute with the values "2014-05-17" and "n/a", the first goes into a group "2014" with the
// prefix "2014-" and the second becomes a value node behind it.
TChildren AttributeChildren(const TDBBrowserNodeData& iNode, const TChildContext& iContext) {
  const std::string& name = iNode.Caption;
  TRef<IStrings> parameters = NewStrings();
  parameters->AddValue("attribute", name);
  std::vector<std::string> values = Texts(Get(iContext, "/attributevalues/", parameters));
  TChildren children;
  auto kind = iContext.Kinds->find(name);
  // An attribute that is not among the standard ones has no entry in the map, and its values are
  // listed ungrouped even if they look like dates.
  if (kind != iContext.Kinds->end() && (kind->second == akDate || kind->second == akDateTime)) {
    const bool dateTime = kind->second == akDateTime;
    AddDBNodes(children, values, DateGroupYearPattern(dateTime), name, true, DateGroupYearSubType(dateTime),
               bntDateGroup);
  }
  // AddDBNodes has taken the grouped values out of the list, so only those that matched no year
  // pattern are left here.
  for (const std::string& value : values) {
    children.push_back(Node(bntAttributeValue, value, false));
    children.back().AttributeName = name;
    children.back().AttributeValue = value;
  }
  return children;
}

// Goes one level deeper into a date group. For sub-type 0 and the prefix "2014-" the value
// "2014-05-17" makes a group captioned "2014-05" with the prefix "2014-05-" and sub-type 1;
// expanding that one makes a value node "2014-05-17". The prefix is sent along so that the request
// asks only for the values of this group.
TChildren DateGroupChildren(const TDBBrowserNodeData& iNode, const TChildContext& iContext) {
  TDBDateGroupLevel level;
  if (!DateGroupLevel(iNode.SubType, iNode.Prefix, level)) return {};
  TRef<IStrings> parameters = NewStrings();
  parameters->AddValue("attribute", iNode.AttributeName);
  parameters->AddValue("prefix", iNode.Prefix);
  std::vector<std::string> values = Texts(Get(iContext, "/attributevalues/", parameters));
  // Values that fit none of the level's pattern belong to no group here and are not shown.
  TChildren children;
  AddDBNodes(children, values, level.Pattern, iNode.AttributeName, level.Expandable, level.SubType, level.NodeType);
  return children;
}

TChildren StorageChildren(const TDBBrowserNodeData&, const TChildContext& iContext) {
  TChildren children;
  AddIDNodes(children, Get(iContext, "/storages/", nullptr), bntStorage, false);
  return children;
}

// "Available spots" is an ordinary type node with the ordinal of the advertising type as its ID,
// so focusing it filters the list just as the node of that type below "Types" does.
TChildren AdvertisingChildren(const TDBBrowserNodeData&, const TChildContext&) {
  return {Node(bntCurrentCampaigns, Tr("Current campaigns"), false), Node(bntAllCampaigns, Tr("All campaigns"), false),
          Node(bntType, Tr("Available spots"), false, std::to_string(static_cast<int>(pitAdvertising)))};
}

// The result is always true, which lets the table's filters add their last parameter and report
// success in one statement.
bool OneFilter(const TRef<IStrings>& oParameters, const std::string& iName, const std::string& iValue) {
  oParameters->AddValue(iName, iValue);
  return true;
}

// One row per kind of node: its image, the children its expansion makes (none: it has none; iReads:
// they come from the database, on the worker) and the item list's parameters when it is focused.
struct TNodeKind {
  int NodeType;
  TDatabaseIcon Image;
  TChildMaker Children;
  // Decides in ReadChildren whether the maker is posted to the queue or called at once without a
  // database. It must be true for a maker that calls Get.
  bool Reads;
  TItemFilter Items;
};
// The one place that ties a kind to its look and behaviour. A kind without a row here has no
// image, makes no children when expanded and empties the item list when focused.
const TNodeKind kNodeKinds[] = {
    {bntDatabase, diDatabase, DatabaseChildren, false, nullptr},
    {bntFolderRoot, diFolderRoot, FolderRootChildren, true, nullptr},
    {bntFolder, diFolder, FolderChildren, true,
     [](const TDBBrowserNodeData& n, const TRef<IStrings>& p) { return OneFilter(p, "folder", n.id); }},
    {bntUnsorted, diFolder, nullptr, false,
     [](const TDBBrowserNodeData&, const TRef<IStrings>& p) { return OneFilter(p, "folder", "unsorted"); }},
    {bntArtistRoot, diArtists, ArtistChildren, true, nullptr},
    {bntArtist, diFolder, nullptr, false,
     [](const TDBBrowserNodeData& n, const TRef<IStrings>& p) { return OneFilter(p, "artist", n.Caption); }},
    {bntTypeRoot, diTypes, TypeChildren, false, nullptr},
    {bntType, diFolder, nullptr, false,
     [](const TDBBrowserNodeData& n, const TRef<IStrings>& p) {
       // An ID that is no number becomes -1 and fails the range check like an ordinal past the
       // last type; the filter then returns false and the list is emptied instead of being asked
       // for an undefined type.
       const int ordinal = StrToIntSafe(n.id, -1);
       if (ordinal < 0 || ordinal >= TEnum<TPlaylistItemType>::kCount) return false;
       return OneFilter(p, "type", TEnum<TPlaylistItemType>::ToKey(static_cast<TPlaylistItemType>(ordinal)));
     }},
    {bntAttributeRoot, diAttributes, AttributeRootChildren, true, nullptr},
    {bntAttribute, diFolder, AttributeChildren, true,
     [](const TDBBrowserNodeData& n, const TRef<IStrings>& p) { return OneFilter(p, "attribute", n.Caption); }},
    {bntDateGroup, diFolder, DateGroupChildren, true,
     [](const TDBBrowserNodeData& n, const TRef<IStrings>& p) {
       // Both parameters go out together: the prefix, such as "2014-05-", limits the values of the
       // attribute named beside it.
       OneFilter(p, "attribute", n.AttributeName);
       return OneFilter(p, "prefix", n.Prefix);
     }},
    {bntAttributeValue, diFolder, nullptr, false,
     [](const TDBBrowserNodeData& n, const TRef<IStrings>& p) {
       OneFilter(p, "attribute", n.AttributeName);
       return OneFilter(p, "value", n.AttributeValue);
     }},
    {bntStorageRoot, diStorages, StorageChildren, true, nullptr},
    {bntStorage, diFolder, nullptr, false,
     [](const TDBBrowserNodeData& n, const TRef<IStrings>& p) { return OneFilter(p, "storage", n.id); }},
    {bntAdvertising, diAdvertising, AdvertisingChildren, false, nullptr},
    {bntCurrentCampaigns, diFolder, nullptr, false,
     [](const TDBBrowserNodeData&, const TRef<IStrings>& p) { return OneFilter(p, "withcampaign", "current"); }},
    {bntAllCampaigns, diFolder, nullptr, false,
     [](const TDBBrowserNodeData&, const TRef<IStrings>& p) { return OneFilter(p, "withcampaign", "all"); }},
};

// Null for a kind that is not in the table, so callers have to test the result before they use it.
const TNodeKind* KindOf(int iNodeType) {
  for (const TNodeKind& kind : kNodeKinds)
    if (kind.NodeType == iNodeType) return &kind;
  return nullptr;
}

}  // namespace

// ---- the model -----------------------------------------------------------------------------------

class TDBBrowserModel : public QAbstractItemModel {
 public:
  // The view is the Qt parent and so deletes the model. It also supplies the row height, the
  // editing rights and the handling of edited captions.
  explicit TDBBrowserModel(TDBBaseBrowserTreeView* iView) : QAbstractItemModel(iView), fView(iView) {}

  // An invalid index stands for the invisible top node, as Qt uses it for the root, so the result
  // is never null. Code that means a visible node has to check the index itself, or it would
  // change the top node.
  TDBBrowserNode* NodeOf(const QModelIndex& iIndex) const {
    if (!iIndex.isValid()) return const_cast<TDBBrowserNode*>(&fTop);
    return static_cast<TDBBrowserNode*>(iIndex.internalPointer());
  }
  // Relies on Row being current. The node's address goes into the index as its internal pointer,
  // so an ordinary index must not be used after its node has been destroyed.
  QModelIndex IndexOf(const TDBBrowserNode* iNode) const {
    if (iNode == nullptr || iNode == &fTop) return QModelIndex();
    return createIndex(iNode->Row, 0, const_cast<TDBBrowserNode*>(iNode));
  }

  // Appends the nodes below iParent in one insertion.
  void Append(const QModelIndex& iParent, std::vector<TDBBrowserNodeData> iNodes) {
    // Without nodes there would be a last row before the first one, a range that beginInsertRows
    // does not accept.
    if (iNodes.empty()) return;
    TDBBrowserNode* parent = NodeOf(iParent);
    const int first = static_cast<int>(parent->Children.size());
    beginInsertRows(iParent, first, first + static_cast<int>(iNodes.size()) - 1);
    for (TDBBrowserNodeData& data : iNodes) {
      auto node = std::make_unique<TDBBrowserNode>();
      node->Data = std::move(data);
      parent->Children.push_back(std::move(node));
    }
    // Done before the end of the insertion, because views ask for indexes and parents as soon as
    // they are told that the rows are in.
    parent->Renumber();
    endInsertRows();
  }
  // Destroys the whole subtree below the node. The Read flag is left alone, so DropChildren resets
  // it afterwards; no renumbering is needed since no child remains.
  void RemoveChildren(const QModelIndex& iParent) {
    TDBBrowserNode* parent = NodeOf(iParent);
    if (parent->Children.empty()) return;
    beginRemoveRows(iParent, 0, static_cast<int>(parent->Children.size()) - 1);
    parent->Children.clear();
    endRemoveRows();
  }
  // Takes out one row with everything below it. The parent's remaining children are renumbered
  // while the removal is still open.
  void Remove(const QModelIndex& iIndex) {
    if (!iIndex.isValid()) return;
    TDBBrowserNode* parent = NodeOf(iIndex.parent());
    beginRemoveRows(iIndex.parent(), iIndex.row(), iIndex.row());
    parent->Children.erase(parent->Children.begin() + iIndex.row());
    parent->Renumber();
    endRemoveRows();
  }
  // Moves the node (with its subtree) below iParent, before the child at iRow.
  void Move(const QModelIndex& iIndex, const QModelIndex& iParent, int iRow) {
    TDBBrowserNode* from = NodeOf(iIndex.parent());
    TDBBrowserNode* to = NodeOf(iParent);
    // Qt refuses a move that would change nothing or would put a node into its own subtree; the
    // tree is then left untouched. It takes the target row as counted before the node is taken
    // out.
    if (!beginMoveRows(iIndex.parent(), iIndex.row(), iIndex.row(), iParent, iRow)) return;
    std::unique_ptr<TDBBrowserNode> node = std::move(from->Children[static_cast<size_t>(iIndex.row())]);
    from->Children.erase(from->Children.begin() + iIndex.row());
    // Within one parent the rows behind the node have moved up by one once it is erased: moving
    // row 1 before row 4 has to insert at 3.
    if (from == to && iRow > iIndex.row()) --iRow;
    to->Children.insert(to->Children.begin() + std::min<ptrdiff_t>(iRow, static_cast<ptrdiff_t>(to->Children.size())),
                        std::move(node));
    from->Renumber();
    to->Renumber();
    endMoveRows();
  }
  void SetCaption(const QModelIndex& iIndex, const std::string& iCaption) {
    if (!iIndex.isValid()) return;
    NodeOf(iIndex)->Data.Caption = iCaption;
    emit dataChanged(iIndex, iIndex);
  }
  // Whether the node shows its expander before its children are read; the view lays out anew.
  void SetExpectChildren(const QModelIndex& iIndex, bool iValue) {
    // For an invalid index this would reach the top node, so callers pass the index of a visible
    // one.
    TDBBrowserNode* node = NodeOf(iIndex);
    if (node->Data.ExpectChildren == iValue) return;
    // The expander is no data role, so the view is told of a layout change to make it ask
    // hasChildren again. Nodes and rows stay where they are, which is why no persistent index has
    // to be adjusted.
    emit layoutAboutToBeChanged();
    node->Data.ExpectChildren = iValue;
    emit layoutChanged();
  }
  // The first node under iParent (depth first) that iTest takes.
  QModelIndex Find(const QModelIndex& iParent, const std::function<bool(const TDBBrowserNodeData&)>& iTest) const {
    const TDBBrowserNode* parent = NodeOf(iParent);
    for (const auto& child : parent->Children) {
      const QModelIndex index = IndexOf(child.get());
      if (iTest(child->Data)) return index;
      const QModelIndex below = Find(index, iTest);
      if (below.isValid()) return below;
    }
    return QModelIndex();
  }
  // Looks at the node itself and then through its whole subtree, and stops at the first read under
  // way.
  bool AnyPending(const TDBBrowserNode* iNode) const {
    if (iNode->Pending) return true;
    return std::any_of(iNode->Children.begin(), iNode->Children.end(),
                       [this](const auto& iChild) { return AnyPending(iChild.get()); });
  }

  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent) const override {
    const TDBBrowserNode* parent = NodeOf(iParent);
    // Qt may ask for rows outside the present range, and such a request has to give an invalid
    // index, not an access past the end of Children.
    if (iColumn != 0 || iRow < 0 || iRow >= static_cast<int>(parent->Children.size())) return QModelIndex();
    return IndexOf(parent->Children[static_cast<size_t>(iRow)].get());
  }
  QModelIndex parent(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return QModelIndex();
    // Nodes directly below the invisible top get an invalid parent, because IndexOf maps the top
    // node to the invalid index.
    return IndexOf(NodeOf(iIndex)->Parent);
  }
  int rowCount(const QModelIndex& iParent) const override {
    if (iParent.column() > 0) return 0;
    return static_cast<int>(NodeOf(iParent)->Children.size());
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  bool hasChildren(const QModelIndex& iParent) const override {
    const TDBBrowserNode* node = NodeOf(iParent);
    // An unread node counts as having children when they are expected, while rowCount still says
    // 0. The expander shown for it is what lets the user start the read.
    return !node->Children.empty() || (iParent.isValid() && node->Data.ExpectChildren);
  }
  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    if (!iIndex.isValid()) return QVariant();
    const TDBBrowserNodeData& data = NodeOf(iIndex)->Data;
    switch (iRole) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        // The editor starts with the same text that the tree shows.
        return QString::fromStdString(data.Caption);
      case Qt::DecorationRole: {
        const TNodeKind* kind = KindOf(data.NodeType);
        return kind ? QVariant(QIcon(DatabaseIcon(kind->Image))) : QVariant();
      }
      case Qt::SizeHintRole:
        return QSize(-1, fView->RowHeight());
      default:
        return QVariant();
    }
  }
  bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override {
    if (!iIndex.isValid() || iRole != Qt::EditRole) return false;
    const QString text = iValue.toString();
    // The model does not store the text itself: the view decides in CaptionEdited whether the
    // caption changes and what is sent to the database.
    RunGuarded([&] { fView->CaptionEdited(iIndex, text.toStdString()); }, fView);
    return true;
  }
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override {
    if (iSection == 0 && iOrientation == Qt::Horizontal && iRole == Qt::DisplayRole) return TrQ("Item");
    return QVariant();
  }
  // No node has Qt's drop flag. TDBBrowserTreeView handles the drag events of its own two sources
  // itself and decides in DragOver what a node takes.
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TDBBrowserNodeData& data = NodeOf(iIndex)->Data;
    if (data.NodeType == bntFolder) flags |= Qt::ItemIsDragEnabled;
    if (fView->CaptionEditable(data)) flags |= Qt::ItemIsEditable;
    return flags;
  }

 private:
  TDBBaseBrowserTreeView* fView;
  // The invisible root that owns all the other nodes. It is a plain member, so destroying the
  // model destroys the tree and cancels the reads still under way in it.
  TDBBrowserNode fTop;
};

// ---- TDBBaseBrowserTreeView ----------------------------------------------------------------------

TDBBaseBrowserTreeView::TDBBaseBrowserTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                               const TRef<IDBConnection>& iDatabase)
    : TDBTreeView(iOwner, iInstance, iDatabase), fModel(new TDBBrowserModel(this)) {
  // Without a database there is no queue; the commands and reads that need one test for that.
  if (fDatabase) fQueue = TDBRequestQueue::Of(fDatabase);
  auto kinds = std::make_shared<std::map<std::string, TAttributeKind>>();
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance)) {
    // The list can be null, which the loop condition covers; the map of kinds then stays empty and
    // no attribute is grouped by date.
    fStandardAttributes = GetAllStandardAttributes(tarvok);
    for (int i = 0; fStandardAttributes && i < fStandardAttributes->GetCount(); ++i) {
      TRef<IStandardAttribute> attribute = fStandardAttributes->GetItem(i);
      kinds->emplace(attribute->GetName(), attribute->GetKind());
    }
  }
  fAttributeKinds = kinds;
  // Called for its effect: it fills the stored level, so that there is a value to fall back on
  // when the connection is busy later.
  UserLevel();

  fRowHeight = ApplyDBSkinFont(this, fInstance, {"Database", "DatabaseTree"});
  setModel(fModel);
  setIconSize(QSize(16, 16));
  setRootIsDecorated(true);
  // Holds because the model gives every node the same size hint, and spares the view from
  // measuring each row.
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDropIndicatorShown(true);
  viewport()->setAcceptDrops(true);
  header()->setVisible(true);
  header()->setStretchLastSection(true);
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { RunGuarded([&] { NodeExpanded(i); }, this); });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { RunGuarded([&] { NodeCollapsed(i); }, this); });
  // Has to come after setModel, which gives the view a new selection model; a connection made to
  // an earlier one would report nothing.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& iCurrent) { RunGuarded([&] { NodeFocused(iCurrent); }, this); });
}

TDBBaseBrowserTreeView::~TDBBaseBrowserTreeView() = default;

// Returns the present level if the read lock can be had at once, otherwise the one last seen. The
// GUI is thus not held up by a running request, but the answer can be out of date until that
// request ends.
TDBUserLevel TDBBaseBrowserTreeView::UserLevel() const {
  // The connection's lock is held by the worker for as long as a request runs.
  if (fDatabase && fDatabase->TryBeginRead()) {
    fUserLevel = fDatabase->GetUserLevel();
    fDatabase->EndRead();
  }
  return fUserLevel;
}

// Null for an invalid index or one of another model. The pointer leads into the node itself, so it
// is good only until that node is removed; the commands copy the ID out of it before they post.
const TDBBrowserNodeData* TDBBaseBrowserTreeView::NodeData(const QModelIndex& iIndex) const {
  if (!iIndex.isValid() || iIndex.model() != fModel) return nullptr;
  return &fModel->NodeOf(iIndex)->Data;
}

// Compares the exact caption and looks only at children already read. Of several with the same
// caption the first one is returned.
QModelIndex TDBBaseBrowserTreeView::FindChild(const QModelIndex& iParent, const std::string& iCaption) const {
  for (int row = 0; row < fModel->rowCount(iParent); ++row) {
    const QModelIndex child = fModel->index(row, 0, iParent);
    if (fModel->NodeOf(child)->Data.Caption == iCaption) return child;
  }
  return QModelIndex();
}

// True as well when the read under way belongs to a node further down.
bool TDBBaseBrowserTreeView::Expanding(const QModelIndex& iParent) const {
  return fModel->AnyPending(fModel->NodeOf(iParent));
}

// Append puts new nodes last, so the last top row is the one just added.
QModelIndex TDBBaseBrowserTreeView::AddTopNode(const TDBBrowserNodeData& iData) {
  fModel->Append(QModelIndex(), {iData});
  return fModel->index(fModel->rowCount(QModelIndex()) - 1, 0, QModelIndex());
}

void TDBBaseBrowserTreeView::NodeExpanded(const QModelIndex& iIndex) {
  const TDBBrowserNode* node = fModel->NodeOf(iIndex);
  // A node that was read before, such as a date group opened a second time, shows its children
  // without another request.
  if (!node->Read && node->Data.ExpectChildren) ReadChildren(iIndex);
}

void TDBBaseBrowserTreeView::NodeCollapsed(const QModelIndex& iIndex) {
  TDBBrowserNode* node = fModel->NodeOf(iIndex);
  // Date groups keep what they read: their values change seldom and are many.
  if (node->Data.NodeType == bntDateGroup) return;
  DropChildren(iIndex);
}

// Puts the node back to its unread state, so that the next expansion fetches fresh children. The
// steps depend on their order: first the read is given up, then the focus leaves the subtree, then
// the nodes are destroyed.
void TDBBaseBrowserTreeView::DropChildren(const QModelIndex& iIndex) {
  TDBBrowserNode* node = fModel->NodeOf(iIndex);
  // A read under way is forgotten: its reply would show what the next expansion reads anew.
  if (node->Pending) node->Pending->Cancel();
  node->Pending = nullptr;
  node->AfterRead.clear();
  // The focus inside the dropped subtree moves up to the node.
  for (QModelIndex at = currentIndex(); at.isValid(); at = at.parent())
    if (at.parent() == iIndex) {
      // Moving the current index runs NodeFocused, so the item list switches to the node that
      // stays. This happens before the removal; otherwise Qt would choose the new focus while the
      // rows go.
      selectionModel()->setCurrentIndex(iIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      break;
    }
  fModel->RemoveChildren(iIndex);
  node->Read = false;
  // Brings back the expander, which an unread node needs to be opened again.
  fModel->SetExpectChildren(iIndex, true);
}

// Makes sure that the children are there and then runs iAfter, which can happen before this
// returns or later, when the worker has answered. Children made without the database are inserted
// directly; the others are posted to the queue, which needs a connection.
void TDBBaseBrowserTreeView::ReadChildren(const QModelIndex& iIndex, std::function<void()> iAfter) {
  TDBBrowserNode* node = fModel->NodeOf(iIndex);
  if (!iIndex.isValid()) return;
  if (node->Read) {
    if (iAfter) iAfter();
    return;
  }
  // Registered before the test for a running read, so that a second caller joins that read and its
  // callback runs together with the first one's.
  if (iAfter) node->AfterRead.push_back(std::move(iAfter));
  if (node->Pending) return;

  // Rows can shift or vanish before the reply comes. A persistent index follows the node, and
  // turns invalid if the node is removed.
  const QPersistentModelIndex place(iIndex);
  // The children are in: inserted at once; a node without any closes.
  auto insert = [this, place](TChildren& ioChildren) {
    TDBBrowserNode* at = fModel->NodeOf(place);
    at->Pending = nullptr;
    at->Read = true;
    // Taken out of the node before anything else happens to it: collapsing below can run
    // DropChildren, which empties the node's own list.
    std::vector<std::function<void()>> after = std::move(at->AfterRead);
    at->AfterRead.clear();
    if (ioChildren.empty()) {
      // Collapsing an open node runs NodeCollapsed, whose DropChildren clears Read and brings the
      // expander back. Both are therefore set after the collapse and not before it.
      collapse(place);
      fModel->NodeOf(place)->Read = true;
      fModel->SetExpectChildren(place, false);
    } else {
      fModel->Append(place, std::move(ioChildren));
    }
    // Each callback is guarded on its own.
    for (const std::function<void()>& run : after) RunGuarded(run, this);
  };

  const TNodeKind* kind = KindOf(node->Data.NodeType);
  TChildContext context;
  context.Kinds = fAttributeKinds;
  context.Advertising = fDatabase && fDatabase->AdvertisingModuleAvailable();
  // Kinds that need no request are finished here, so the fixed nodes can be opened even without a
  // queue. A kind without a maker gets an empty list and loses its expander.
  if (kind == nullptr || kind->Children == nullptr || !kind->Reads) {
    TChildren children;
    if (kind != nullptr && kind->Children != nullptr) children = kind->Children(node->Data, context);
    insert(children);
    return;
  }
  if (!fQueue) throw EMessage(Tr("Not connected."));
  // The callbacks have to compare against the handle that Post returns only after they were built.
  // They share this slot, which the assignment fills.
  auto handle = std::make_shared<TDBRequestHandle>();
  *handle = fQueue->Post<TChildren>(
      this,
      [maker = kind->Children, data = node->Data, context](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        // The worker gets copies of the node's data and of the context and no pointer into the
        // tree, so nodes can change or go away while the maker runs. The lock is held for the
        // whole maker.
        TReadLock lock(*iDB);
        TChildContext withDB = context;
        withDB.DB = iDB;
        return maker(data, withDB);
      },
      [this, place, handle, insert](TChildren& ioChildren) {
        // Drops a reply nobody waits for: the node is gone, or its read was given up and Pending
        // is empty or belongs to a newer request.
        if (!place.isValid() || fModel->NodeOf(place)->Pending != *handle) return;
        insert(ioChildren);
      },
      [this, place, handle](std::exception_ptr iError) {
        if (place.isValid() && fModel->NodeOf(place)->Pending == *handle) {
          TDBBrowserNode* at = fModel->NodeOf(place);
          // Cleared before collapsing, so that DropChildren finds no read to cancel. The waiting
          // callbacks are discarded, since they expect children that did not come.
          at->Pending = nullptr;
          at->AfterRead.clear();
          // Collapsed and expandable again, so that the user can try once more.
          collapse(place);
        }
        // The error is shown even when the node is gone by now; only the changes to the tree
        // depend on it.
        ShowRequestError(iError, this);
      });
  // From here on later calls join this read, and the callbacks can recognise it as the current
  // one.
  node->Pending = *handle;
}

// ---- TDBBrowserTreeView --------------------------------------------------------------------------

TDBBrowserTreeView::TDBBrowserTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                       const TRef<IDBConnection>& iDatabase, TDBItemTreeView* iItemTreeView)
    : TDBBaseBrowserTreeView(iOwner, iInstance, iDatabase), fItemTreeView(iItemTreeView) {
  fProgressIndicator = MakeRef<TDummyProgressIndicator>();
  // Becomes row 0 of the invisible top, where DatabaseNode looks for it. Its children appear on
  // the first expansion.
  AddTopNode(Node(bntDatabase, fDatabase ? fDatabase->GetCaption() : std::string(), true));
  fMIFolderConfig = new QAction(TrQ("Folder Properties"), this);
  connect(fMIFolderConfig, &QAction::triggered, this, [this] { RunGuarded([this] { FolderConfigClick(); }, this); });
  fMenu = new QMenu(this);
  fMenu->addAction(fMIFolderConfig);
  connect(fMenu, &QMenu::aboutToShow, this, [this] { UpdateMenu(); });
}

QModelIndex TDBBrowserTreeView::DatabaseNode() const { return fModel->index(0, 0, QModelIndex()); }

// Searched by kind among the children present, so the result is invalid while the database node
// has not been expanded. Callers have to allow for that.
QModelIndex TDBBrowserTreeView::FolderRootNode() const {
  const QModelIndex database = DatabaseNode();
  for (int row = 0; row < fModel->rowCount(database); ++row) {
    const QModelIndex child = fModel->index(row, 0, database);
    if (fModel->NodeOf(child)->Data.NodeType == bntFolderRoot) return child;
  }
  return QModelIndex();
}

// Turns the focused node into the request of the item list and remembers what is focused and what
// is shown. The two differ when the focus goes nowhere: fShownType and fShownID then keep
// describing the list, which drops compare against.
void TDBBrowserTreeView::NodeFocused(const QModelIndex& iIndex) {
  fFocusedFolder.clear();
  fFocusedAttribute.clear();
  fFocusedAttributeValue.clear();
  const TDBBrowserNodeData* data = NodeData(iIndex);
  if (data == nullptr) {
    // The list keeps what it shows.
    fFocusedNodeType = 0;
    return;
  }
  const TNodeKind* kind = KindOf(data->NodeType);
  TRef<IStrings> parameters = NewStrings();
  // Runs the filter first, because the attribute name below is read back from the parameters it
  // has filled in.
  const bool items = kind != nullptr && kind->Items != nullptr && kind->Items(*data, parameters);
  if (data->NodeType == bntFolder) fFocusedFolder = data->id;
  if (data->NodeType == bntAttribute || data->NodeType == bntAttributeValue)
    fFocusedAttribute = parameters->GetValue("attribute");
  if (data->NodeType == bntAttributeValue) fFocusedAttributeValue = data->AttributeValue;
  fFocusedNodeType = data->NodeType;
  fFocusedID = data->id;
  fShownType = data->NodeType;
  fShownID = data->id;
  // An empty address and no parameters empty the list, as for the "Folders" node, which has no
  // filter.
  if (fItemTreeView) fItemTreeView->SetURLAndParameters(items ? "/items/" : "", items ? parameters : nullptr);
}

// ---- folders -------------------------------------------------------------------------------------

bool TDBBrowserTreeView::CaptionEditable(const TDBBrowserNodeData& iData) const {
  // Asked by the model for its item flags, so a node that fails this test opens no editor.
  return iData.NodeType == bntFolder && UserLevel() >= ulFolderManager;
}

void TDBBrowserTreeView::CaptionEdited(const QModelIndex& iIndex, const std::string& iText) {
  const TDBBrowserNodeData* data = NodeData(iIndex);
  if (data == nullptr || data->NodeType != bntFolder || data->id.empty() || !fQueue) return;
  // Copied before SetCaption overwrites the text that data points to.
  const std::string old = data->Caption;
  // The database ignores an empty name: the caption would lie.
  if (iText == old || iText.find_first_not_of(" \t") == std::string::npos) return;
  // Shown at once, ahead of the database's answer; the error handler below takes it back. It does
  // so only while the caption is still the one sent here, so that a later rename is not undone.
  fModel->SetCaption(iIndex, iText);
  const QPersistentModelIndex place(iIndex);
  fCommand = fQueue->Post<bool>(
      this,
      [id = data->id, iText](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IPersistentObject> body = MakeRef<TPersistentObject>();
        body->SetString("Name", iText);
        iDB->ProcessRequest("PUT", "/folders/" + id, body, nullptr, nullptr);
        return true;
      },
      [](bool) {},
      [this, place, old, iText](std::exception_ptr iError) {
        // The caption shows what the database holds.
        if (place.isValid() && fModel->NodeOf(place)->Data.Caption == iText) fModel->SetCaption(place, old);
        ShowRequestError(iError, this);
      });
}

void TDBBrowserTreeView::EditNewFolder(const QModelIndex& iIndex) {
  selectionModel()->setCurrentIndex(iIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(iIndex);
  edit(iIndex);
}

void TDBBrowserTreeView::NewFolder() {
  if (!fQueue) throw EMessage(Tr("Not connected."));
  const TDBBrowserNodeData* focused = NodeData(currentIndex());
  const bool inFolder = focused != nullptr && focused->NodeType == bntFolder;
  // The new folder goes into the focused folder, or below "Folders" when anything else is focused.
  // The index is invalid if "Folders" is not in the tree; the database is then still asked for a
  // folder below "root".
  const QPersistentModelIndex parent(inFolder ? QModelIndex(currentIndex()) : FolderRootNode());
  const std::string parentID = inFolder ? focused->id : "root";
  const std::string name = Tr("New Folder");
  fCommand = fQueue->Post<std::string>(
      this,
      [name, parentID](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        return iDB->CreateFolder(name, parentID);
      },
      [this, parent, name](std::string& iID) {
        // Without the "Folders" node in view the folder is made, and nothing more.
        if (!parent.isValid()) return;
        const TDBBrowserNode* node = fModel->NodeOf(parent);
        if (isExpanded(parent) && node->Read) {
          TDBBrowserNodeData data = Node(bntFolder, name, false, iID);
          // With the children on view no new read is needed: the node is built from the name and
          // the ID just returned, without an expander because a new folder has no subfolders.
          fModel->Append(parent, {data});
          EditNewFolder(fModel->index(fModel->rowCount(parent) - 1, 0, parent));
          return;
        }
        fModel->SetExpectChildren(parent, true);
        ReadChildren(parent, [this, parent, id = iID] {
          const QModelIndex made =
              fModel->Find(parent, [&](const TDBBrowserNodeData& iData) { return iData.id == id && iData.NodeType == bntFolder; });
          if (!made.isValid() || made.parent() != parent) throw EMessage(Tr("Assertion failure"));
          EditNewFolder(made);
        });
        // If the read is still under way, NodeExpanded finds it pending and starts no second one.
        expand(parent);
      });
}

void TDBBrowserTreeView::DeleteFolder() {
  const QModelIndex current = currentIndex();
  const TDBBrowserNodeData* data = NodeData(current);
  if (data == nullptr || data->NodeType != bntFolder || data->id.empty()) return;
  if (!fQueue) throw EMessage(Tr("Not connected."));
  // The row can shift while the request runs, so the success handler finds it again through this
  // index and does nothing if it is gone.
  const QPersistentModelIndex place(current);
  fCommand = fQueue->Post<bool>(
      this,
      [id = data->id](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->ProcessRequest("DELETE", "/folders/" + id, nullptr, nullptr, nullptr);
        return true;
      },
      [this, place](bool) {
        if (!place.isValid()) return;
        // The focus goes to the row below, else to the one above, else to the parent. Of three
        // rows, deleting row 1 focuses row 2 and deleting row 2 focuses row 1.
        QModelIndex next = place.sibling(place.row() + 1, 0);
        if (!next.isValid()) next = place.sibling(place.row() - 1, 0);
        if (!next.isValid()) next = place.parent();
        // The new focus first, so that the list follows it and not the way the row goes.
        if (next.isValid())
          selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        fModel->Remove(place);
      });
}

void TDBBrowserTreeView::UpdateMenu() {
  const TDBBrowserNodeData* data = NodeData(currentIndex());
  // Visibility also carries the permission: contextMenuEvent and FolderConfigClick read it back
  // instead of testing focus and level again.
  fMIFolderConfig->setVisible(data != nullptr && data->NodeType == bntFolder && UserLevel() >= ulManager);
}

void TDBBrowserTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  iEvent->accept();
  // Brought up to date first, because the action's visibility decides whether the menu opens at
  // all; otherwise an empty menu could appear.
  UpdateMenu();
  if (fMIFolderConfig->isVisible()) fMenu->exec(iEvent->globalPos());
}

void TDBBrowserTreeView::FolderConfigClick() {
  // Checked anew, since focus or level may have changed since the menu was opened. It also makes
  // sure that NodeData below does not return null.
  UpdateMenu();
  if (!fMIFolderConfig->isVisible()) return;
  std::unique_ptr<TDBFolderConfigForm> form(
      MakeForm<TDBFolderConfigForm>(this, fInstance, fDatabase, NodeData(currentIndex())->id));
  RunDBDialog(form.get());
}

// ---- drags ---------------------------------------------------------------------------------------

void TDBBrowserTreeView::startDrag(Qt::DropActions) {
  const TDBBrowserNodeData* data = NodeData(currentIndex());
  if (data == nullptr || data->NodeType != bntFolder || data->id.empty()) return;
  auto* mime = new QMimeData();
  // Only the folder's ID travels with the drag, not an index; DraggedFolder looks the node up
  // again.
  mime->setData(QString::fromLatin1(kDBFolderMimeType), QByteArray::fromStdString(data->id));
  MarkOwnDrag(*mime);
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->exec(Qt::MoveAction, Qt::MoveAction);
}

// Searches the nodes now in the tree for the dragged ID. If the folder's branch was dropped during
// the drag, the result is invalid and DragOver refuses.
QModelIndex TDBBrowserTreeView::DraggedFolder(const QMimeData* iData) const {
  if (iData == nullptr || !iData->hasFormat(QString::fromLatin1(kDBFolderMimeType))) return QModelIndex();
  const std::string id = iData->data(QString::fromLatin1(kDBFolderMimeType)).toStdString();
  if (id.empty()) return QModelIndex();
  return fModel->Find(FolderRootNode(),
                      [&](const TDBBrowserNodeData& iData) { return iData.NodeType == bntFolder && iData.id == id; });
}

bool TDBBrowserTreeView::FolderDropAllowed(const QModelIndex& iFolder, const QModelIndex& iTarget) const {
  const TDBBrowserNodeData* target = NodeData(iTarget);
  if (target == nullptr || (target->NodeType != bntFolderRoot && target->NodeType != bntFolder)) return false;
  // The folder lies there already, so the move would change nothing.
  if (iTarget == iFolder.parent()) return false;
  // Not onto itself, nor anywhere into its own subtree.
  for (QModelIndex at = iTarget; at.isValid(); at = at.parent())
    if (at == iFolder) return false;
  return true;
}

// Needs a pair that FolderDropAllowed has accepted and an existing queue, both of which DragDrop
// checks first. The database is changed first, and the tree follows only when the request has
// succeeded.
void TDBBrowserTreeView::DropFolder(const QModelIndex& iFolder, const QModelIndex& iTarget) {
  const TDBBrowserNodeData* target = NodeData(iTarget);
  const std::string parent = target->NodeType == bntFolderRoot ? std::string("root") : target->id;
  const QPersistentModelIndex folder(iFolder), place(iTarget);
  fCommand = fQueue->Post<bool>(
      this,
      [id = NodeData(iFolder)->id, parent](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IPersistentObject> body = MakeRef<TPersistentObject>();
        body->SetString("Parent", parent);
        iDB->ProcessRequest("PUT", "/folders/" + id, body, nullptr, nullptr);
        return true;
      },
      [this, folder, place](bool) {
        if (!folder.isValid() || !place.isValid()) return;
        if (!isExpanded(place) || !fModel->NodeOf(place)->Read) {
          // The target shows it when it is expanded next.
          fModel->Remove(folder);
          fModel->SetExpectChildren(place, true);
          return;
        }
        // Among the target's children by caption, without regard to case, and before "Unsorted".
        const QString caption = QString::fromStdString(fModel->NodeOf(folder)->Data.Caption);
        const TDBBrowserNode* to = fModel->NodeOf(place);
        // The end of the list, unless a child is found that belongs behind the folder. Among
        // "Archive", "Music" and "Unsorted", a dropped "jingles" stops at "Music" and gets row 1.
        int row = static_cast<int>(to->Children.size());
        for (const auto& child : to->Children)
          if (child->Data.NodeType == bntUnsorted ||
              QString::fromStdString(child->Data.Caption).compare(caption, Qt::CaseInsensitive) > 0) {
            row = child->Row;
            break;
          }
        fModel->Move(folder, place, row);
      });
}

bool TDBBrowserTreeView::ItemDropAllowed(const QModelIndex& iTarget) const {
  const TDBBrowserNodeData* target = NodeData(iTarget);
  if (target == nullptr) return false;
  // The items are listed from this node already. Kind and ID are compared, not the index, so
  // "Available spots" and the same type below "Types" count as one target.
  if (target->NodeType == fShownType && target->id == fShownID) return false;
  const TDBUserLevel level = UserLevel();
  // Sorting items into folders needs a lower level than changing their type.
  if (target->NodeType == bntFolder || target->NodeType == bntUnsorted) return level >= ulFolderManager;
  if (target->NodeType == bntType) return level >= ulManager;
  return false;
}

void TDBBrowserTreeView::DropItems(const QModelIndex& iTarget, bool iCopy) {
  TRef<IStrings> selected = fItemTreeView->GetSelectedIDs();
  std::vector<std::string> ids;
  for (int i = 0; i < selected->GetCount(); ++i) ids.push_back(selected->GetItem(i));
  if (ids.empty()) return;
  // Made before anything is posted, from the state at the moment of the drop. A target that takes
  // no items throws here, and no request goes out.
  const TDBItemDropPlan plan = ItemDropPlan(*NodeData(iTarget), iCopy, fShownType, fShownID);
  const int shownType = fShownType;
  const std::string shownID = fShownID;
  fCommand = fQueue->Post<bool>(
      this,
      [plan, ids](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IPersistentArray> array = MakeRef<TPersistentArray>();
        for (const std::string& id : ids) array->AddString(id);
        // The plan's requests share two bodies: the bare array of IDs for folders, and this object
        // for a change of type.
        TRef<IPersistentObject> typed = MakeRef<TPersistentObject>();
        typed->SetArray("Items", array);
        typed->SetString("Type", plan.TypeKey);
        // Held across the whole plan. The requests run in the plan's order, and an exception from
        // one keeps the following ones from being sent.
        TReadLock lock(*iDB);
        for (const TDBDropRequest& request : plan.Requests)
          iDB->ProcessRequest(request.Method, request.Path,
                              request.TypeBody ? TRef<IPersistentStorage>(typed.Get()) : TRef<IPersistentStorage>(array.Get()),
                              nullptr, nullptr);
        return true;
      },
      [this, plan, ids, shownType, shownID](bool) {
        // Only while the list still shows what it showed at the drop.
        if (plan.RemoveRows && fShownType == shownType && fShownID == shownID) fItemTreeView->DeleteRowsOfIDs(ids);
      });
}

// The single test for drops, used while the mouse moves and once more on the drop. A drag without
// a source widget, as from another program, is refused, as is a place between two nodes.
bool TDBBrowserTreeView::DragOver(QObject* iSource, const QMimeData* iData, const QModelIndex& iTarget,
                                  bool iOnNode) const {
  if (!iOnNode || NodeData(iTarget) == nullptr || iSource == nullptr) return false;
  if (iSource == this) {
    const QModelIndex folder = DraggedFolder(iData);
    return folder.isValid() && FolderDropAllowed(folder, iTarget);
  }
  return fItemTreeView != nullptr && iSource == fItemTreeView && ItemDropAllowed(iTarget);
}

bool TDBBrowserTreeView::DragDrop(QObject* iSource, const QMimeData* iData, const QModelIndex& iTarget, bool iOnNode,
                                  bool iCopy) {
  // Tested again because the tree, the focus or the user level may have changed since the last
  // mouse move. DropFolder and DropItems rely on it and use the target's data without a test for
  // null.
  if (!DragOver(iSource, iData, iTarget, iOnNode)) return false;
  if (!fQueue) throw EMessage(Tr("Not connected."));
  if (iSource == this)
    DropFolder(DraggedFolder(iData), iTarget);
  else
    DropItems(iTarget, iCopy);
  // Means that the request was posted, not that the database has carried it out.
  return true;
}

bool TDBBrowserTreeView::OnNode(const QPoint& iPos) const {
  const QModelIndex index = indexAt(iPos);
  if (!index.isValid()) return false;
  // The bands at a row's top and bottom edge are between the nodes, as the view draws them.
  const QRect rect = visualRect(index);
  // About a fifth of the row's height, but at least 2 and at most 12 pixels. A row of 22 pixels
  // has margins of 4, which leaves the offsets 4 to 17 as the node itself.
  const int margin = std::clamp(static_cast<int>(rect.height() / 5.5), 2, 12);
  return iPos.y() - rect.top() >= margin && rect.bottom() - iPos.y() >= margin;
}

void TDBBrowserTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  QObject* source = iEvent->source();
  // Anything but the tree itself or its item list is left to the base class. The null test matters
  // when there is no item list: a foreign drag without a source would otherwise compare equal to
  // it.
  if (source != this && (source == nullptr || source != fItemTreeView)) return TDBBaseBrowserTreeView::dragEnterEvent(iEvent);
  // Accepted without looking at the target, since Qt sends move events only after an accepted
  // enter; dragMoveEvent then judges each position.
  iEvent->accept();
}

void TDBBrowserTreeView::dragMoveEvent(QDragMoveEvent* iEvent) {
  QObject* source = iEvent->source();
  if (source != this && (source == nullptr || source != fItemTreeView)) return TDBBaseBrowserTreeView::dragMoveEvent(iEvent);
  const QPoint at = iEvent->position().toPoint();
  if (DragOver(source, iEvent->mimeData(), indexAt(at), OnNode(at))) {
    // Item drags report a copy even when the plan moves the items. DropItems takes the rows out of
    // the list itself, and only after the database has agreed.
    iEvent->setDropAction(source == this ? Qt::MoveAction : Qt::CopyAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

void TDBBrowserTreeView::dropEvent(QDropEvent* iEvent) {
  QObject* source = iEvent->source();
  if (source != this && (source == nullptr || source != fItemTreeView)) return TDBBaseBrowserTreeView::dropEvent(iEvent);
  const QPoint at = iEvent->position().toPoint();
  // Ctrl counts at the moment of the drop, and it matters for items only; a folder is moved either
  // way.
  const bool copy = iEvent->modifiers().testFlag(Qt::ControlModifier);
  bool taken = false;
  // If DragDrop throws, taken stays false and the drop is reported as ignored.
  RunGuarded([&] { taken = DragDrop(source, iEvent->mimeData(), indexAt(at), OnNode(at), copy); }, this);
  if (taken) {
    iEvent->setDropAction(source == this ? Qt::MoveAction : Qt::CopyAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

}  // namespace tarvok::gui
