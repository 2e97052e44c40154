// The cue-data table.
#include "gui/cueing/cue_data_tree_view.h"

#include <QHeaderView>

#include <algorithm>

#include "classes/text_functions.h"
#include "gui/base/translated_text.h"
#include "playlist/cue_data.h"

namespace tarvok::gui {

TCueDataTreeView::TCueDataTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  // 80 pixels, or what the time text needs in this font.
  AddColumn(TrQ("Time"), std::max(80, fontMetrics().horizontalAdvance("00:00:00.000") + 16));
  AddColumn(TrQ("Type"), 100);
  AddColumn(TrQ("Parameter"), 200);
  header()->setStretchLastSection(true);
  setRootIsDecorated(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Enabling sorting comes before choosing the column, and the ascending start on colTime puts the
  // earliest entry at the top.
  setSortingEnabled(true);
  sortByColumn(colTime, Qt::AscendingOrder);
}

// Only the display role gets a value, so everything else about a cell stays with the view's
// defaults. An entry that is no ICueDataItem shows blank cells instead of failing.
QVariant TCueDataTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  if (iRole != Qt::DisplayRole) return {};
  TRef<ICueDataItem> item = Supports<ICueDataItem>(iItem);
  if (!item) return {};
  switch (iColumn) {
    case colTime:
      return QString::fromStdString(FormatTimeValue("hh:nn:ss.zzz", false, item->GetPosition()));
    case colType:
      return QString::fromStdString(item->GetDescription());
    case colParameter:
      return QString::fromStdString(item->GetParameters());
    default:
      return {};
  }
}

// The order is found by comparing rather than subtracting, because fractions of a second would be
// lost in the int result.
int TCueDataTreeView::CompareItems(const TRef<IInterface>& iItem1, const TRef<IInterface>& iItem2, int iColumn) const {
  if (iColumn == colTime) {
    TRef<ICueDataItem> item1 = Supports<ICueDataItem>(iItem1);
    TRef<ICueDataItem> item2 = Supports<ICueDataItem>(iItem2);
    if (item1 && item2) {
      const TTimeValue p1 = item1->GetPosition(), p2 = item2->GetPosition();
      return p1 < p2 ? -1 : p1 > p2 ? 1 : 0;
    }
  }
  // Reached for the type and parameter columns, and for time when either entry is no ICueDataItem.
  return TPersistentListTreeView::CompareItems(iItem1, iItem2, iColumn);
}

}  // namespace tarvok::gui
