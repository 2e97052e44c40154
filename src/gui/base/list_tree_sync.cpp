// The tree of list-view rows and the synchronisation of a node's children with a list.
#include "gui/base/list_tree_sync.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "classes/common_subsequence.h"

namespace tarvok::gui {

// ---- TListTreeModel ------------------------------------------------------------------------------

TListTreeModel::TListTreeModel(QObject* iParent) : QAbstractItemModel(iParent) {}

TListTreeModel::~TListTreeModel() = default;

TListTreeNode* TListTreeModel::Node(const QModelIndex& iIndex) const {
  if (!iIndex.isValid()) return const_cast<TListTreeNode*>(&fRoot);
  return static_cast<TListTreeNode*>(iIndex.internalPointer());
}

QModelIndex TListTreeModel::IndexOf(const TListTreeNode* iNode, int iColumn) const {
  if (iNode == nullptr || iNode == &fRoot) return QModelIndex();
  return createIndex(iNode->Row, iColumn, const_cast<TListTreeNode*>(iNode));
}

int TListTreeModel::AddColumn(const QString& iCaption) {
  const int column = static_cast<int>(fColumns.size());
  beginInsertColumns(QModelIndex(), column, column);
  fColumns.push_back(iCaption);
  endInsertColumns();
  return column;
}

void TListTreeModel::SetColumnCaption(int iColumn, const QString& iCaption) {
  if (iColumn < 0 || iColumn >= static_cast<int>(fColumns.size())) return;
  fColumns[static_cast<size_t>(iColumn)] = iCaption;
  emit headerDataChanged(Qt::Horizontal, iColumn, iColumn);
}

void TListTreeModel::Renumber(TListTreeNode* iParent, int iFrom) {
  for (size_t i = static_cast<size_t>(std::max(iFrom, 0)); i < iParent->Children.size(); ++i)
    iParent->Children[i]->Row = static_cast<int>(i);
}

void TListTreeModel::InsertNodes(TListTreeNode* iParent, int iRow, int iCount,
                                 const std::function<void(TListTreeNode&, int)>& iInit) {
  if (iCount <= 0) return;
  beginInsertRows(IndexOf(iParent), iRow, iRow + iCount - 1);
  std::vector<std::unique_ptr<TListTreeNode>> nodes;
  nodes.reserve(static_cast<size_t>(iCount));
  for (int i = 0; i < iCount; ++i) {
    auto node = std::make_unique<TListTreeNode>();
    node->Parent = iParent;
    if (iInit) iInit(*node, i);
    nodes.push_back(std::move(node));
  }
  iParent->Children.insert(iParent->Children.begin() + iRow, std::make_move_iterator(nodes.begin()),
                           std::make_move_iterator(nodes.end()));
  Renumber(iParent, iRow);
  endInsertRows();
}

void TListTreeModel::RemoveNodes(TListTreeNode* iParent, int iRow, int iCount) {
  if (iCount <= 0) return;
  beginRemoveRows(IndexOf(iParent), iRow, iRow + iCount - 1);
  // Taken out first and freed after the views let go of them.
  std::vector<std::unique_ptr<TListTreeNode>> gone(std::make_move_iterator(iParent->Children.begin() + iRow),
                                                   std::make_move_iterator(iParent->Children.begin() + iRow + iCount));
  iParent->Children.erase(iParent->Children.begin() + iRow, iParent->Children.begin() + iRow + iCount);
  Renumber(iParent, iRow);
  endRemoveRows();
}

void TListTreeModel::Clear() {
  if (fRoot.Children.empty()) return;
  RemoveNodes(&fRoot, 0, static_cast<int>(fRoot.Children.size()));
}

void TListTreeModel::NodeChanged(const TListTreeNode* iNode) {
  if (fColumns.empty() || iNode == nullptr || iNode == &fRoot) return;
  emit dataChanged(IndexOf(iNode, 0), IndexOf(iNode, static_cast<int>(fColumns.size()) - 1));
}

QModelIndex TListTreeModel::index(int iRow, int iColumn, const QModelIndex& iParent) const {
  const TListTreeNode* parent = Node(iParent);
  if (iRow < 0 || iRow >= static_cast<int>(parent->Children.size()) || iColumn < 0 || iColumn >= columnCount())
    return QModelIndex();
  return createIndex(iRow, iColumn, parent->Children[static_cast<size_t>(iRow)].get());
}

QModelIndex TListTreeModel::parent(const QModelIndex& iChild) const {
  if (!iChild.isValid()) return QModelIndex();
  return IndexOf(Node(iChild)->Parent);
}

int TListTreeModel::rowCount(const QModelIndex& iParent) const {
  if (iParent.isValid() && iParent.column() != 0) return 0;
  return static_cast<int>(Node(iParent)->Children.size());
}

int TListTreeModel::columnCount(const QModelIndex&) const { return static_cast<int>(fColumns.size()); }

QVariant TListTreeModel::data(const QModelIndex& iIndex, int iRole) const {
  if (!iIndex.isValid()) return QVariant();
  return NodeData(*Node(iIndex), iIndex.column(), iRole);
}

QVariant TListTreeModel::headerData(int iSection, Qt::Orientation iOrientation, int iRole) const {
  if (iOrientation == Qt::Horizontal && iSection >= 0 && iSection < static_cast<int>(fColumns.size())) {
    if (iRole == Qt::DisplayRole) return fColumns[static_cast<size_t>(iSection)];
    // A click on another column sorts it ascending first.
    if (iRole == Qt::InitialSortOrderRole) return static_cast<int>(Qt::AscendingOrder);
  }
  return QAbstractItemModel::headerData(iSection, iOrientation, iRole);
}

Qt::ItemFlags TListTreeModel::flags(const QModelIndex& iIndex) const {
  if (!iIndex.isValid()) return Qt::NoItemFlags;
  return NodeFlags(*Node(iIndex), iIndex.column());
}

bool TListTreeModel::setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) {
  if (!iIndex.isValid() || !SetNodeData(*Node(iIndex), iIndex.column(), iValue, iRole)) return false;
  emit dataChanged(iIndex, iIndex, {iRole});
  return true;
}

QVariant TListTreeModel::NodeData(const TListTreeNode&, int, int) const { return QVariant(); }

Qt::ItemFlags TListTreeModel::NodeFlags(const TListTreeNode&, int) const {
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TListTreeModel::SetNodeData(const TListTreeNode&, int, const QVariant&, int) { return false; }

// ---- SyncTreeNodesWithList -----------------------------------------------------------------------

namespace {

struct TListSnapshot {
  std::vector<TRef<IInterface>> Items, Metadata;
};

TListSnapshot TakeListSnapshot(const TRef<IBaseList>& iList) {
  TListSnapshot s;
  if (!iList) return s;
  const int count = iList->GetCount();
  s.Items.reserve(static_cast<size_t>(count));
  s.Metadata.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    s.Items.push_back(iList->GetListItem(i));
    s.Metadata.push_back(iList->GetListItemMetadata(i));
  }
  return s;
}

// The common items of the shown and the listed ones, in order. A list that dropped entries at its
// front, none of which it holds any more, and added some at its end (a log with a limit) needs no
// search: the rest of the shown items is all they have in common.
std::vector<IInterface*> CommonItems(const std::vector<IInterface*>& iOld, const std::vector<IInterface*>& iNew) {
  // One entry moved (a row dragged elsewhere): between the common head and tail, one side is the
  // other with its first entry put last, or its last entry put first. The rest is the only longest
  // common part (for two entries the search's own choice, the one that stays in the second list's
  // order, is the first case), found without the search, whose cost grows with the square of the
  // distance moved.
  if (iOld.size() == iNew.size() && iOld.size() >= 2) {
    size_t head = 0;
    while (head < iOld.size() && iOld[head] == iNew[head]) ++head;
    size_t end = iOld.size();
    while (end > head && iOld[end - 1] == iNew[end - 1]) --end;
    if (end - head >= 2) {
      const auto oldFrom = iOld.begin() + std::ptrdiff_t(head), oldTo = iOld.begin() + std::ptrdiff_t(end);
      const auto newFrom = iNew.begin() + std::ptrdiff_t(head), newTo = iNew.begin() + std::ptrdiff_t(end);
      const auto without = [&](size_t iSkip) {
        std::vector<IInterface*> common;
        common.reserve(iOld.size() - 1);
        for (size_t i = 0; i < iOld.size(); ++i)
          if (i != iSkip) common.push_back(iOld[i]);
        return common;
      };
      // Old [a, rest], new [rest, a]: a went down.
      if (*oldFrom == *(newTo - 1) && std::equal(oldFrom + 1, oldTo, newFrom)) return without(head);
      // Old [rest, a], new [a, rest]: a went up.
      if (*(oldTo - 1) == *newFrom && std::equal(oldFrom, oldTo - 1, newFrom + 1)) return without(end - 1);
    }
  }
  if (!iNew.empty()) {
    const auto first = std::find(iOld.begin(), iOld.end(), iNew.front());
    const size_t kept = static_cast<size_t>(iOld.end() - first);
    if (first != iOld.end() && kept <= iNew.size() && std::equal(first, iOld.end(), iNew.begin())) {
      // Only added at the end (the list's usual growth): nothing dropped to look up.
      if (first == iOld.begin()) return iOld;
      const std::unordered_set<IInterface*> listed(iNew.begin(), iNew.end());
      if (std::none_of(iOld.begin(), first, [&](IInterface* iItem) { return listed.contains(iItem); }))
        return std::vector<IInterface*>(first, iOld.end());
    }
  }
  return LongestCommonSubsequence(iOld, iNew);
}

// Removes the children whose flag is set, each run of neighbours in one step (from the end, so
// the rows before stay valid).
void RemoveFlagged(TListTreeModel& iTree, TListTreeNode* iParent, const std::vector<bool>& iRemove) {
  int row = static_cast<int>(iRemove.size()) - 1;
  while (row >= 0) {
    if (!iRemove[static_cast<size_t>(row)]) {
      --row;
      continue;
    }
    const int last = row;
    while (row >= 0 && iRemove[static_cast<size_t>(row)]) --row;
    iTree.RemoveNodes(iParent, row + 1, last - row);
  }
}

void SyncUnordered(TListTreeModel& iTree, IListTreeView& iSync, TListTreeNode* iParent, const TListSnapshot& iNew) {
  // The listed entries of each item not yet matched to a row, in list order: the first in the map,
  // each one's successor in a chain.
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::unordered_map<IInterface*, size_t> left;
  left.reserve(iNew.Items.size());
  std::vector<size_t> nextOfItem(iNew.Items.size(), kNone);
  for (size_t k = iNew.Items.size(); k-- > 0;) {
    auto [found, added] = left.try_emplace(iNew.Items[k].Get(), k);
    if (!added) {
      nextOfItem[k] = found->second;
      found->second = k;
    }
  }
  std::vector<bool> taken(iNew.Items.size(), false);
  std::vector<bool> remove(iParent->Children.size(), false);
  for (size_t row = 0; row < iParent->Children.size(); ++row) {
    TListTreeNode* node = iParent->Children[row].get();
    if (!iSync.IsItemNode(node)) continue;
    auto found = left.find(iSync.GetListItemOfNode(node).Get());
    if (found == left.end() || found->second == kNone) {
      remove[row] = true;
      continue;
    }
    const size_t k = found->second;
    found->second = nextOfItem[k];
    taken[k] = true;
    iSync.SetNodeMetadata(node, iNew.Metadata[k]);
  }
  RemoveFlagged(iTree, iParent, remove);
  std::vector<size_t> added;
  for (size_t k = 0; k < taken.size(); ++k)
    if (!taken[k]) added.push_back(k);
  iTree.InsertNodes(iParent, static_cast<int>(iParent->Children.size()), static_cast<int>(added.size()),
                    [&](TListTreeNode& iNode, int i) {
                      const size_t k = added[static_cast<size_t>(i)];
                      iSync.InitListItemNode(&iNode, iNew.Items[k], iNew.Metadata[k]);
                    });
}

// The rows of a parent that shows nothing yet: every entry in one step, with no comparison. The
// focused item, focused in a row elsewhere, follows to its row here as in an ordered sync.
bool FillEmpty(TListTreeModel& iTree, IListTreeView& iSync, TListTreeNode* iParent, const TListSnapshot& iNew,
               IInterface* iFocusedItem, size_t iMostInserted) {
  TListTreeNode* focusTaker = nullptr;
  const size_t count = std::min(iNew.Items.size(), iMostInserted);
  iTree.InsertNodes(iParent, 0, static_cast<int>(count), [&](TListTreeNode& iNode, int i) {
    const auto k = static_cast<size_t>(i);
    iSync.InitListItemNode(&iNode, iNew.Items[k], iNew.Metadata[k]);
    if (focusTaker == nullptr && iFocusedItem != nullptr && iNew.Items[k].Get() == iFocusedItem) focusTaker = &iNode;
  });
  if (focusTaker != nullptr) {
    iSync.FocusNode(focusTaker);
    iSync.SelectNode(focusTaker);
  }
  return count == iNew.Items.size();
}

bool SyncOrdered(TListTreeModel& iTree, IListTreeView& iSync, TListTreeNode* iParent, const TListSnapshot& iNew,
                 size_t iMostInserted) {
  TListTreeNode* focused = iSync.FocusedNode();
  IInterface* focusedItem = nullptr;
  if (focused != nullptr && iSync.IsItemNode(focused)) focusedItem = iSync.GetListItemOfNode(focused).Get();
  if (focused != nullptr && focused->Parent != iParent) focused = nullptr;
  if (iParent->Children.empty()) return FillEmpty(iTree, iSync, iParent, iNew, focusedItem, iMostInserted);

  // The item of each row (null for the view's own rows), asked of the view once per row: the passes
  // below read it from here, and it is kept in step as rows go and come.
  std::vector<IInterface*> rowItems;
  rowItems.reserve(iParent->Children.size());
  std::vector<bool> isItemRow;
  isItemRow.reserve(iParent->Children.size());
  std::vector<IInterface*> oldItems;
  oldItems.reserve(iParent->Children.size());
  std::unordered_set<IInterface*> selected;
  for (const auto& child : iParent->Children) {
    const bool itemRow = iSync.IsItemNode(child.get());
    isItemRow.push_back(itemRow);
    IInterface* item = itemRow ? iSync.GetListItemOfNode(child.get()).Get() : nullptr;
    rowItems.push_back(item);
    if (!itemRow) continue;
    oldItems.push_back(item);
    if (iSync.IsNodeSelected(child.get())) selected.insert(item);
  }
  std::vector<IInterface*> newItems;
  newItems.reserve(iNew.Items.size());
  for (const TRef<IInterface>& item : iNew.Items) newItems.push_back(item.Get());
  const std::vector<IInterface*> common = CommonItems(oldItems, newItems);

  // Delete pass: item rows that are not the next common item go.
  std::vector<bool> remove(iParent->Children.size(), false);
  size_t next = 0;
  int focusedRow = -1;
  for (size_t row = 0; row < iParent->Children.size(); ++row) {
    if (iParent->Children[row].get() == focused) focusedRow = static_cast<int>(row);
    if (!isItemRow[row]) continue;
    if (next < common.size() && rowItems[row] == common[next])
      ++next;
    else
      remove[row] = true;
  }
  // A focused row that goes hands the focus to the next row that stays, or the previous one.
  TListTreeNode* focusHeir = nullptr;
  if (focusedRow >= 0 && remove[static_cast<size_t>(focusedRow)]) {
    for (size_t row = static_cast<size_t>(focusedRow) + 1; row < remove.size() && !focusHeir; ++row)
      if (!remove[row]) focusHeir = iParent->Children[row].get();
    for (int row = focusedRow - 1; row >= 0 && !focusHeir; --row)
      if (!remove[static_cast<size_t>(row)]) focusHeir = iParent->Children[static_cast<size_t>(row)].get();
  }
  // A focused row that stays keeps the focus; a focused row that went is followed to its item's new
  // place.
  if (focusedRow >= 0 && !remove[static_cast<size_t>(focusedRow)]) focusedItem = nullptr;
  RemoveFlagged(iTree, iParent, remove);
  {
    size_t kept = 0;
    for (size_t row = 0; row < rowItems.size(); ++row)
      if (!remove[row]) {
        rowItems[kept] = rowItems[row];
        isItemRow[kept] = isItemRow[row];
        ++kept;
      }
    rowItems.resize(kept);
    isItemRow.resize(kept);
  }
  bool focusMoved = false;
  if (focusHeir != nullptr) {
    iSync.FocusNode(focusHeir);
    focusMoved = true;
  }

  // Insert pass: a cursor over the item rows; each run of missing items goes in before it at once.
  // Out of budget, inserts stop: the rows from the cursor on stay as they are.
  auto skipOwnRows = [&](size_t& ioRow) {
    while (ioRow < isItemRow.size() && !isItemRow[ioRow]) ++ioRow;
  };
  size_t cursor = 0;
  size_t k = 0;
  size_t budget = iMostInserted;
  bool complete = true;
  std::vector<TListTreeNode*> inserted;
  while (k < newItems.size()) {
    skipOwnRows(cursor);
    if (cursor < rowItems.size() && rowItems[cursor] == newItems[k]) {
      ++cursor;
      ++k;
      continue;
    }
    if (budget == 0) {
      complete = false;
      break;
    }
    const size_t start = k;
    IInterface* cursorItem = cursor < rowItems.size() ? rowItems[cursor] : nullptr;
    while (k < newItems.size() && newItems[k] != cursorItem && k - start < budget) ++k;
    budget -= k - start;
    inserted.clear();
    iTree.InsertNodes(iParent, static_cast<int>(cursor), static_cast<int>(k - start), [&](TListTreeNode& iNode, int i) {
      const size_t n = start + static_cast<size_t>(i);
      iSync.InitListItemNode(&iNode, iNew.Items[n], iNew.Metadata[n]);
      inserted.push_back(&iNode);
    });
    rowItems.insert(rowItems.begin() + std::ptrdiff_t(cursor), newItems.begin() + std::ptrdiff_t(start),
                    newItems.begin() + std::ptrdiff_t(k));
    isItemRow.insert(isItemRow.begin() + std::ptrdiff_t(cursor), k - start, true);
    for (TListTreeNode* node : inserted) {
      IInterface* item = iSync.GetListItemOfNode(node).Get();
      if (selected.contains(item)) iSync.SelectNode(node);
      if (item != nullptr && item == focusedItem) {
        iSync.FocusNode(node);
        iSync.SelectNode(node);
        focusedItem = nullptr;  // one row takes it
        focusMoved = false;
      }
    }
    cursor += k - start;
  }

  // Metadata pass, over the rows that show the list (all of them unless inserts stopped at the cursor).
  const size_t shown = complete ? iParent->Children.size() : cursor;
  size_t position = 0;
  for (size_t row = 0; row < shown && row < isItemRow.size(); ++row) {
    if (!isItemRow[row]) continue;
    if (position < iNew.Metadata.size()) iSync.SetNodeMetadata(iParent->Children[row].get(), iNew.Metadata[position]);
    ++position;
  }
  if (focusMoved) iSync.SelectNode(focusHeir);
  return complete;
}

}  // namespace

void SyncTreeNodesWithList(TListTreeModel& iTree, IListTreeView& iSync, TListTreeNode* iParent,
                           const TRef<IBaseList>& iList) {
  SyncTreeNodesWithList(iTree, iSync, iParent, iList, std::numeric_limits<size_t>::max());
}

bool SyncTreeNodesWithList(TListTreeModel& iTree, IListTreeView& iSync, TListTreeNode* iParent,
                           const TRef<IBaseList>& iList, size_t iMostInserted) {
  bool complete = true;
  iSync.BeginSync();
  try {
    TListSnapshot listed;
    if (iList) {
      TListReadLock lock(iList.Get());
      listed = TakeListSnapshot(iList);
    }
    if (iSync.IsSorted())
      SyncUnordered(iTree, iSync, iParent, listed);
    else
      complete = SyncOrdered(iTree, iSync, iParent, listed, iMostInserted);
  } catch (...) {
    iSync.EndSync();
    throw;
  }
  iSync.EndSync();
  return complete;
}

}  // namespace tarvok::gui
