// The "Audio Devices" page: the tree model of the device nodes, the device cell editor, resolving
// the devices the nodes play through, and the page.
#include "gui/config/audio_devices_page.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPalette>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <memory>

#include "classes/base_list.h"
#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "gui/base/combo_box_edit_link.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

QString Q(const std::string& iText) { return QString::fromStdString(iText); }

// Reserved value of a node's DefaultID, compared with exact case: the node then takes the no-audio
// device of its type instead of following a reference.
constexpr const char* kNoAudio = "NOAUDIO";

// Index into the two-element arrays of the resolve context: 0 for playback, 1 for any other type.
// ResolveAllDevices fills those arrays in the same order.
size_t TypeSlot(TAudioDeviceType iType) { return iType == TAudioDeviceType::adtPlayback ? 0 : 1; }

// Node names compare without case in an assignment list, as the device configuration reads it.
std::string LowerCase(std::string iText) {
  // Only the ASCII letters are folded, independent of the locale, so the bytes of multi-byte UTF-8
  // characters stay as they are.
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return iText;
}

}  // namespace

// ---- resolving ------------------------------------------------------------------------------------

bool DeviceFitsFilter(const TRef<IAudioDevice>& iDevice, const TGUID& iFilter) {
  // A null device never fits, not even a null filter; createEditor relies on this before it calls
  // the device.
  if (!iDevice) return false;
  if (iFilter.IsNull() || iFilter == IAudioDevice::IID) return true;
  if (iFilter == IPlaybackDevice::IID) return Supports<IPlaybackDevice>(iDevice) != nullptr;
  if (iFilter == IRecordDevice::IID) return Supports<IRecordDevice>(iDevice) != nullptr;
  if (iFilter == INoAudioDevice::IID) return Supports<INoAudioDevice>(iDevice) != nullptr;
  if (iFilter == IVirtualAudioDevice::IID) return Supports<IVirtualAudioDevice>(iDevice) != nullptr;
  // An interface this page does not know: nothing to tell the devices apart by.
  return true;
}

// Settles each node whose cache is not valid. A node's own assignment comes first, then the
// no-audio default, then the node named by DefaultID, and last the default device of its type. If
// A defaults to B and B is assigned a listed device, both show that device, but only A is marked
// as inheriting it. Nodes settled on one walk end later walks early, so no node is worked out
// twice.
void ResolveDeviceNodes(std::vector<TDeviceNode>& ioNodes, const TDeviceResolveContext& iContext) {
  // The assignment by node identifier (the first line of a name counts, names without case) and the
  // nodes by type and identifier.
  std::array<std::unordered_map<std::string, std::string>, 2> assigned;
  for (size_t t = 0; t < 2; ++t) {
    const TRef<IStrings>& list = iContext.Assignment[t];
    if (!list) continue;
    list->BeginRead();
    const int count = list->GetCount();
    for (int i = 0; i < count; ++i) assigned[t].emplace(LowerCase(list->GetName(i)), list->GetValueFromIndex(i));
    list->EndRead();
  }
  std::array<std::unordered_map<std::string, size_t>, 2> byID;
  // Of two nodes with the same type and identifier, references reach the first. Because the map is
  // split by type, a playback node can only lead to playback nodes, and one walk stays within one
  // type.
  for (size_t i = 0; i < ioNodes.size(); ++i) byID[TypeSlot(ioNodes[i].DeviceType)].emplace(ioNodes[i].ID, i);

  // Fills only the identifier and the name, both empty for a null device; marking the node as
  // valid or inherited is left to the caller.
  auto setFrom = [](TDeviceNode& oNode, const TRef<IAudioDevice>& iDevice) {
    oNode.CacheDeviceID = iDevice ? iDevice->GetID() : std::string();
    oNode.CacheDeviceName = iDevice ? iDevice->GetDisplayName() : std::string();
  };

  // Says which nodes are on the current chain, so a cycle is noticed without searching it. Each
  // flag is cleared again before the next start node is taken.
  std::vector<char> onChain(ioNodes.size(), 0);
  std::vector<size_t> chain;
  for (size_t start = 0; start < ioNodes.size(); ++start) {
    if (ioNodes[start].CacheValid) continue;
    // Follow the default references until a node that settles its device; every node passed on the
    // way inherits what that one has.
    chain.clear();
    size_t current = start;
    std::string baseID, baseName;
    for (;;) {
      TDeviceNode& node = ioNodes[current];
      const size_t t = TypeSlot(node.DeviceType);
      // Settled by an earlier walk: its device is taken over, and since it is not added to the
      // chain, its own inherited mark stays untouched.
      if (node.CacheValid) {
        baseID = node.CacheDeviceID;
        baseName = node.CacheDeviceName;
        break;
      }
      // Meeting a node already on the chain closes a cycle. For A -> B -> C -> B the chain is A,
      // B, C and the node met again is B: the text becomes "B -> C -> B", leaving out A, which
      // only leads into the cycle. B takes the default device, and A and C inherit it from B.
      if (onChain[current]) {
        std::string names;
        bool from = false;
        for (size_t k : chain) {
          from = from || k == current;
          if (from) names += ioNodes[k].ID + " -> ";
        }
        names += node.ID;
        // Called once for a cycle within one resolve, because its nodes are all valid afterwards.
        // The callback may be left empty.
        if (iContext.OnCycle) iContext.OnCycle(names);
        setFrom(node, iContext.DefaultDevice[t]);
        baseID = node.CacheDeviceID;
        baseName = node.CacheDeviceName;
        // The node met again settles as "Default"; those after it on the chain inherit that.
        node.CacheDeviceInherited = true;
        node.CacheValid = true;
        onChain[current] = 0;
        chain.erase(std::find(chain.begin(), chain.end(), current));
        break;
      }
      onChain[current] = 1;
      chain.push_back(current);
      const auto a = assigned[t].find(LowerCase(node.ID));
      // An assignment counts only while its device is in the list. An identifier that is not found
      // there falls through to the node's default, and the assignment itself is left alone.
      if (a != assigned[t].end() && !a->second.empty() && iContext.Devices[t]) {
        const TRef<IAudioDeviceList>& devices = iContext.Devices[t];
        const int index = devices->IndexOfID(a->second);
        if (index >= 0) {
          TRef<IAudioDevice> device = devices->GetAudioDevice(index);
          setFrom(node, device);
          // Keeps the identifier as it is written in the assignment rather than as the device
          // reports it; the nodes that inherit from this one get the same text.
          node.CacheDeviceID = a->second;
          node.CacheDeviceInherited = false;
          node.CacheValid = true;
          onChain[current] = 0;
          // Taken off the chain, because the loop at the end marks whatever is left there as
          // inherited, and this node has a device of its own.
          chain.pop_back();
          baseID = node.CacheDeviceID;
          baseName = node.CacheDeviceName;
          break;
        }
      }
      // The node stays on the chain here, so the closing loop marks it valid and shows it as
      // inherited, like a node that ends at the default device.
      if (node.DefaultID == kNoAudio) {
        setFrom(node, iContext.NoAudioDevice[t]);
        baseID = node.CacheDeviceID;
        baseName = node.CacheDeviceName;
        break;
      }
      // An empty DefaultID, "Default" and an identifier that no node of this type has all end at
      // the type's default device. Unlike the assignment lookup, this match depends on case.
      const auto next =
          node.DefaultID.empty() || node.DefaultID == "Default" ? byID[t].end() : byID[t].find(node.DefaultID);
      if (next == byID[t].end()) {
        setFrom(node, iContext.DefaultDevice[t]);
        baseID = node.CacheDeviceID;
        baseName = node.CacheDeviceName;
        break;
      }
      current = next->second;
    }
    for (size_t k : chain) {
      TDeviceNode& node = ioNodes[k];
      node.CacheDeviceID = baseID;
      node.CacheDeviceName = baseName;
      node.CacheDeviceInherited = true;
      node.CacheValid = true;
      onChain[k] = 0;
    }
  }
}

// ---- the tree model -------------------------------------------------------------------------------

class TDeviceTreeModel : public QAbstractItemModel {
 public:
  // A row of the tree, owned by its parent's Children. Model indexes carry raw pointers to these
  // items, so an item must not be freed while a view may still use its index.
  struct TItem {
    std::string Caption;
    int Index = -1;  // the device node, -1 for a category
    TItem* Parent = nullptr;
    std::vector<std::unique_ptr<TItem>> Children;
  };

  explicit TDeviceTreeModel(TAudioDevicesConfigPageForm* iPage) : QAbstractItemModel(iPage), fPage(iPage) {}

  // Frees the items that existing model indexes point to; call it only between BeginReset and
  // EndReset.
  void Clear() { fRoot.Children.clear(); }
  // Adds the node's path below the root: each level but the last found by its exact caption or
  // added as a category, the last added with the node's index.
  void AddPathNode(const std::string& iPath, int iIndex) {
    // "Players\Main\Left" with index 4 gives the categories "Players" and "Main" and below them
    // the row "Left" for node 4. The last part is added without a search, so two nodes with the
    // same path get two rows. A level can also match a device node's row, and the new row then
    // hangs below that.
    TItem* parent = &fRoot;
    std::string rest = iPath;
    for (;;) {
      const size_t split = rest.find('\\');
      if (split == std::string::npos) {
        Append(parent, rest, iIndex);
        return;
      }
      const std::string first = rest.substr(0, split);
      TItem* child = nullptr;
      for (const auto& c : parent->Children)
        if (c->Caption == first) {
          child = c.get();
          break;
        }
      if (!child) child = Append(parent, first, -1);
      parent = child;
      rest = rest.substr(split + 1);
    }
  }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void DevicesChanged() {
    if (fRoot.Children.empty()) return;
    // Announces new data only, not a new structure, so selection and expanded rows survive a
    // change of assignment, which a model reset would not allow.
    EmitColumnChanged(&fRoot);
  }

  int NodeIndex(const QModelIndex& iIndex) const { return iIndex.isValid() ? Item(iIndex)->Index : -1; }
  // The model index of a device node's row, column iColumn; invalid when the node is not shown.
  QModelIndex IndexOfNode(int iNode, int iColumn) const { return Find(&fRoot, iNode, iColumn); }

  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent = QModelIndex()) const override {
    const TItem* parent = iParent.isValid() ? Item(iParent) : &fRoot;
    if (iRow < 0 || iRow >= static_cast<int>(parent->Children.size()) || iColumn < 0 || iColumn > 1) return {};
    return createIndex(iRow, iColumn, parent->Children[static_cast<size_t>(iRow)].get());
  }
  QModelIndex parent(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return {};
    const TItem* parent = Item(iIndex)->Parent;
    // Top-level items have fRoot as their parent, which views know only as the invalid index.
    if (!parent || parent == &fRoot) return {};
    return createIndex(RowOf(parent), 0, const_cast<TItem*>(parent));
  }
  int rowCount(const QModelIndex& iParent = QModelIndex()) const override {
    // By Qt's convention only column 0 has children; parent() accordingly returns indexes in
    // column 0.
    if (iParent.isValid() && iParent.column() > 0) return 0;
    const TItem* parent = iParent.isValid() ? Item(iParent) : &fRoot;
    return static_cast<int>(parent->Children.size());
  }
  int columnCount(const QModelIndex& = QModelIndex()) const override { return 2; }

  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    if (!iIndex.isValid()) return {};
    const TItem* item = Item(iIndex);
    // False for categories, whose index is -1, and for an index past the page's nodes, so
    // GetDeviceNode is asked only for nodes that exist.
    const bool device = item->Index >= 0 && item->Index < fPage->DeviceNodeCount();
    switch (iRole) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
        if (iIndex.column() == 0) return Q(item->Caption);
        return device ? Q(fPage->GetDeviceNode(item->Index).CacheDeviceName) : QString();
      case Qt::FontRole:
        // Italics, together with the disabled text colour below, set an inherited device apart
        // from one assigned to the node itself.
        if (iIndex.column() == 1 && device && fPage->GetDeviceNode(item->Index).CacheDeviceInherited) {
          QFont font = fPage->font();
          font.setItalic(true);
          return font;
        }
        return {};
      case Qt::ForegroundRole:
        if (iIndex.column() == 1 && device && fPage->GetDeviceNode(item->Index).CacheDeviceInherited)
          return fPage->palette().color(QPalette::Disabled, QPalette::Text);
        return {};
      case Qt::UserRole:
        return item->Index;
      default:
        return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (iIndex.column() == 1 && Item(iIndex)->Index >= 0) f |= Qt::ItemIsEditable;
    return f;
  }

 private:
  // Works only on a valid index made by this model, as those carry the item pointer; callers test
  // isValid first and use fRoot or return early otherwise.
  static TItem* Item(const QModelIndex& iIndex) { return static_cast<TItem*>(iIndex.internalPointer()); }
  // Searches the siblings, so the item needs a parent; it must not be called for fRoot.
  static int RowOf(const TItem* iItem) {
    const auto& siblings = iItem->Parent->Children;
    for (size_t i = 0; i < siblings.size(); ++i)
      if (siblings[i].get() == iItem) return static_cast<int>(i);
    return 0;
  }
  static TItem* Append(TItem* iParent, const std::string& iCaption, int iIndex) {
    auto item = std::make_unique<TItem>();
    item->Caption = iCaption;
    item->Index = iIndex;
    item->Parent = iParent;
    // Only the unique_ptr moves when the vector grows. The item stays where it is, so the returned
    // pointer and the Parent pointers of its children remain good.
    iParent->Children.push_back(std::move(item));
    return iParent->Children.back().get();
  }
  // Searches depth first. Categories hold -1, so iNode has to be a real node index: -1 would find
  // the first category.
  QModelIndex Find(const TItem* iParent, int iNode, int iColumn) const {
    for (size_t i = 0; i < iParent->Children.size(); ++i) {
      const TItem* child = iParent->Children[i].get();
      if (child->Index == iNode) return createIndex(static_cast<int>(i), iColumn, const_cast<TItem*>(child));
      QModelIndex found = Find(child, iNode, iColumn);
      if (found.isValid()) return found;
    }
    return {};
  }
  void EmitColumnChanged(const TItem* iParent) {
    if (iParent->Children.empty()) return;
    TItem* first = iParent->Children.front().get();
    TItem* last = iParent->Children.back().get();
    // Both corners of dataChanged must have the same parent, so each group of siblings gets a
    // signal of its own and the recursion covers the levels below.
    emit dataChanged(createIndex(0, 1, first), createIndex(static_cast<int>(iParent->Children.size()) - 1, 1, last));
    for (const auto& child : iParent->Children) EmitColumnChanged(child.get());
  }

  TAudioDevicesConfigPageForm* fPage;
  TItem fRoot;
};

// ---- the device cell editor -----------------------------------------------------------------------

class TDeviceConfigEditLink : public QStyledItemDelegate {
 public:
  TDeviceConfigEditLink(TAudioDevicesConfigPageForm* iForm, TDeviceTreeModel* iModel)
      : QStyledItemDelegate(iForm), fForm(iForm), fModel(iModel) {}

  QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem&, const QModelIndex& iIndex) const override {
    const int nodeIndex = fModel->NodeIndex(iIndex);
    // Returning null keeps the view from opening an editor on a category or in the caption column.
    if (nodeIndex < 0 || iIndex.column() != 1) return nullptr;
    const TDeviceNode node = fForm->GetDeviceNode(nodeIndex);
    auto* box = new TEditLinkComboBox(iParent);
    box->setObjectName("cbDevice");
    box->setEditable(false);
    box->setMaxVisibleItems(TEditLinkComboBox::kVisibleRows);
    // The identifiers in the order of the items; "(not set)" has none.
    QStringList ids;
    box->addItem(Q(Tr("(not set)")));
    // Keeps ids in step with the box from row 0 on. Choosing this row passes an empty identifier
    // to SetAssignment, which removes the node's assignment.
    ids << QString();
    if (TRef<IAudioDeviceList> devices = fForm->GetDeviceList(node.DeviceType)) {
      // Held over the count and the whole loop, so that the indexes fit the list they were counted
      // from.
      TListReadLock lock(devices.Get());
      const int count = devices->GetCount();
      for (int i = 0; i < count; ++i) {
        TRef<IAudioDevice> device = devices->GetAudioDevice(i);
        // Also drops null devices, which the calls to the device below depend on.
        if (!DeviceFitsFilter(device, node.FilterGUID)) continue;
        if (!node.RefusedDeviceClass.empty() && device->GetDeviceClass() == node.RefusedDeviceClass) continue;
        box->addItem(Q(device->GetDisplayName()));
        ids << Q(device->GetID());
      }
    }
    // An assigned device that is missing from the list or filtered out gives -1, and the box shows
    // "(not set)". The stored assignment changes only when the user picks a row.
    const int current = ids.indexOf(Q(fForm->GetAssignment(node.DeviceType, node.ID)));
    box->setCurrentIndex(current > 0 ? current : 0);
    int widest = 0;
    const QFontMetrics metrics(box->font());
    // The popup is made as wide as its longest name, since the box itself is only as wide as the
    // tree column.
    for (int i = 0; i < box->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
    box->view()->setMinimumWidth(widest + 8);
    // Travels with the box, so the handler below can turn a row back into an identifier without
    // reading the device list again, whose order may have changed by then.
    box->setProperty("deviceIDs", ids);

    // Type and identifier are captured by value, so a choice depends neither on the node's index
    // nor on fDeviceNodes, which RebuildTree replaces.
    const TAudioDeviceType type = node.DeviceType;
    const std::string id = node.ID;
    // createEditor is const, but the closeEditor signal is not and needs a non-const sender.
    auto* self = const_cast<TDeviceConfigEditLink*>(this);
    // QComboBox emits activated only for a choice by the user, so the setCurrentIndex call above
    // does not count as one. With box as the context object the connection ends when the box is
    // destroyed.
    connect(box, &QComboBox::activated, box, [self, box, type, id](int iItem) {
      const QStringList list = box->property("deviceIDs").toStringList();
      if (iItem < 0 || iItem >= list.size()) return;
      self->fForm->SetAssignment(type, id, list[iItem].toStdString());
    });
    connect(box, &TEditLinkComboBox::EnterPressed, box, [self, box] { emit self->closeEditor(box); });
    // Escape closes the box just as Enter does; a choice already made is not taken back.
    connect(box, &TEditLinkComboBox::EscapePressed, box, [self, box] { emit self->closeEditor(box); });
    return box;
  }
  // The box is filled when it is made and every choice is applied at once.
  void setEditorData(QWidget*, const QModelIndex&) const override {}
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* iEditor, const QStyleOptionViewItem& iOption, const QModelIndex&) const override {
    iEditor->setGeometry(iOption.rect);
  }

 private:
  TAudioDevicesConfigPageForm* fForm;
  TDeviceTreeModel* fModel;
};

// ---- the page -------------------------------------------------------------------------------------

TAudioDevicesConfigPageForm::TAudioDevicesConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  vstConfig = new QTreeView(pnlMain);
  vstConfig->setObjectName("vstConfig");
  vstConfig->setHeaderHidden(true);
  vstConfig->setUniformRowHeights(true);
  vstConfig->setAllColumnsShowFocus(true);
  vstConfig->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                             QAbstractItemView::EditKeyPressed);
  fModel = new TDeviceTreeModel(this);
  vstConfig->setModel(fModel);
  vstConfig->header()->setStretchLastSection(true);
  vstConfig->setColumnWidth(0, 200);
  fEditLink = new TDeviceConfigEditLink(this, fModel);
  // Only the device column uses this delegate; the captions keep the view's standard one.
  vstConfig->setItemDelegateForColumn(1, fEditLink);
  lytMain->addWidget(vstConfig);
  // A newly focused device node opens its device cell at once (after the focus change is done).
  connect(vstConfig->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& iCurrent) {
    if (fModel->NodeIndex(iCurrent) < 0) return;
    // The edit runs later from the event loop. A persistent index turns invalid if the model is
    // reset in between, where a plain one would keep a pointer to a freed item.
    const QPersistentModelIndex cell = iCurrent.siblingAtColumn(1);
    QTimer::singleShot(0, this, [this, cell] {
      // Opens the editor only if the focus is still on the same row and the cell has no editor
      // yet, for instance one opened by the click that moved the focus.
      if (cell.isValid() && vstConfig->currentIndex().row() == cell.row() &&
          vstConfig->currentIndex().parent() == cell.parent() && !vstConfig->indexWidget(cell))
        vstConfig->edit(cell);
    });
  });
}

TAudioDevicesConfigPageForm::~TAudioDevicesConfigPageForm() = default;

std::string TAudioDevicesConfigPageForm::GetPath() { return Tr("Audio Devices"); }

QAbstractItemModel* TAudioDevicesConfigPageForm::Model() const { return fModel; }

// Fetches the device lists and the assignments, builds the tree and only then starts observing the
// device configuration. Without an instance there is no configuration, and the tree stays empty.
void TAudioDevicesConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (instance) {
    fDeviceList[0] = TRef<IAudioDeviceList>(instance->GetPlaybackDevices().Get());
    fDeviceList[1] = TRef<IAudioDeviceList>(instance->GetRecordDevices().Get());
    fDeviceConfig = instance->GetDeviceConfig();
  }
  for (TAudioDeviceType type : {TAudioDeviceType::adtPlayback, TAudioDeviceType::adtRecording}) {
    TRef<IStrings> assignment = fDeviceConfig ? fDeviceConfig->GetAssignment(type) : nullptr;
    // The page edits a clone, so its choices reach the configuration only through Save. An empty
    // list stands in where there is no assignment, because GetAssignment and SetAssignment use the
    // entry without a null check.
    fAssignment[TypeIndex(type)] = assignment ? assignment->Clone() : NewStrings();
  }
  RebuildTree();
  if (fDeviceConfig) {
    fMessageQueue->BeginObserve(fDeviceConfig.Get());
    // Remembers that observing began, so that BeforeDestruction ends only what was started.
    fObserving = true;
  }
}

void TAudioDevicesConfigPageForm::BeforeDestruction() {
  // Observing ends first, so that no change message asks for a rebuild while the page is being
  // taken down.
  if (fObserving && fMessageQueue) fMessageQueue->EndObserve(fDeviceConfig.Get());
  fObserving = false;
  fModel->BeginReset();
  fModel->Clear();
  fModel->EndReset();
  TBaseConfigPageForm::BeforeDestruction();
}

void TAudioDevicesConfigPageForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "AUDIODEVICECONFIG_CHANGE") return;
  // The first value is a bit mask of what changed. Only a change of the nodes rebuilds the tree,
  // anything else just repaints it. The rebuild leaves fAssignment alone, so choices not yet saved
  // survive.
  if (iMessage->GetDataCount() > 0 && (iMessage->GetData(0).AsInt64() & IAudioDeviceConfig::cdNodes) != 0)
    RebuildTree();
  vstConfig->viewport()->update();
}

std::string TAudioDevicesConfigPageForm::GetAssignment(TAudioDeviceType iType, const std::string& iNodeID) const {
  return fAssignment[TypeIndex(iType)]->GetValue(iNodeID);
}

void TAudioDevicesConfigPageForm::SetAssignment(TAudioDeviceType iType, const std::string& iNodeID,
                                                const std::string& iDeviceID) {
  // SetValue deletes the line for an empty value.
  fAssignment[TypeIndex(iType)]->SetValue(iNodeID, iDeviceID);
  // All nodes are resolved again, not just this one, since others may inherit their device from
  // it.
  ResolveAllDevices();
}

TRef<IAudioDeviceList> TAudioDevicesConfigPageForm::GetDeviceList(TAudioDeviceType iType) const {
  return fDeviceList[TypeIndex(iType)];
}

void TAudioDevicesConfigPageForm::RebuildTree() {
  ++fRebuildCount;
  // The reset has to begin before the items are freed, as the view still holds indexes that point
  // to them.
  fModel->BeginReset();
  fModel->Clear();
  fDeviceNodes.clear();
  if (fDeviceConfig) {
    fDeviceConfig->BeginRead();
    try {
      const int count = fDeviceConfig->GetNodeCount();
      // Sized once before the loop, so node i sits at entry i and the index given to the tree row
      // finds it again. A negative count leaves the list empty.
      fDeviceNodes.resize(static_cast<size_t>(std::max(count, 0)));
      for (int i = 0; i < count; ++i) {
        const TAudioDeviceNodeInfo info = fDeviceConfig->GetNode(i);
        TDeviceNode& node = fDeviceNodes[static_cast<size_t>(i)];
        node.DeviceType = info.DeviceType;
        node.ID = info.ID;
        node.DefaultID = info.DefaultID;
        node.ReadablePath = info.ReadablePath;
        node.FilterGUID = info.FilterGUID;
        node.RefusedDeviceClass = info.RefusedDeviceClass;
        node.CacheValid = false;
        fModel->AddPathNode(node.ReadablePath, i);
      }
    } catch (...) {
      // Closes both open brackets before passing the exception on; otherwise the configuration
      // would stay locked for reading and the view would remain in the middle of a reset.
      fDeviceConfig->EndRead();
      fModel->EndReset();
      throw;
    }
    fDeviceConfig->EndRead();
  }
  fModel->EndReset();
  // A reset makes the view forget which rows were open, so all of them are expanded again.
  vstConfig->expandAll();
  // Runs after the reset has ended, because it emits dataChanged, which has no place inside a
  // reset.
  ResolveAllDevices();
}

void TAudioDevicesConfigPageForm::ResolveAllDevices() {
  // ResolveDeviceNodes skips nodes that are valid, so without this step a changed assignment would
  // leave the old devices showing.
  for (TDeviceNode& node : fDeviceNodes) node.CacheValid = false;
  TDeviceResolveContext context;
  for (size_t t = 0; t < 2; ++t) {
    const TAudioDeviceType type = t == 0 ? TAudioDeviceType::adtPlayback : TAudioDeviceType::adtRecording;
    context.Assignment[t] = fAssignment[t];
    context.Devices[t] = fDeviceList[t];
    // Without a configuration the default and no-audio devices stay null, and nodes that end there
    // show an empty name.
    if (fDeviceConfig) {
      context.DefaultDevice[t] = fDeviceConfig->GetDefaultDevice(type);
      context.NoAudioDevice[t] = TRef<IAudioDevice>(fDeviceConfig->GetNoAudioDevice(type).Get());
    }
  }
  // Runs on every resolve, so as long as the cycle exists each new choice on the page logs it
  // again.
  context.OnCycle = [](const std::string& iNodes) {
    SystemLog(lcWarning, Format(Tr("The default devices of the nodes %s form a cycle; the first is given the "
                                   "default device"),
                                iNodes.c_str()));
  };
  ResolveDeviceNodes(fDeviceNodes, context);
  fModel->DevicesChanged();
  vstConfig->viewport()->update();
}

void TAudioDevicesConfigPageForm::Save() {
  // Choices take effect when made: ending an open edit only closes its box.
  if (QWidget* editor = vstConfig->indexWidget(vstConfig->currentIndex().siblingAtColumn(1)))
    emit fEditLink->closeEditor(editor);
  if (!fDeviceConfig) return;
  // Hands over clones, so that later choices on the page do not alter the lists given to the
  // running configuration before the next Save.
  fDeviceConfig->SetAssignment(TAudioDeviceType::adtPlayback, fAssignment[0]->Clone());
  fDeviceConfig->SetAssignment(TAudioDeviceType::adtRecording, fAssignment[1]->Clone());
}

// Writes the page's own lists rather than those of the running configuration, so the result does
// not depend on Save having been called before.
void TAudioDevicesConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (!config) return;
  // Both sections or neither: a device identifier the file cannot hold is refused before either is
  // written.
  for (const TRef<IStrings>& list : fAssignment)
    for (int i = 0; i < list->GetCount(); ++i)
      if (list->GetItem(i).find_first_of("\r\n") != std::string::npos)
        throw EMessage(Format(Tr("The device identifier of \"%s\" holds a line break and cannot be stored"),
                              list->GetName(i).c_str()));
  // Entry 0 holds the playback nodes and entry 1 the recording nodes, as in Save; the section
  // names have to follow that order.
  config->WriteSectionValues(ccDevices, "Playback", fAssignment[0]);
  config->WriteSectionValues(ccDevices, "Recording", fAssignment[1]);
}

}  // namespace tarvok::gui
