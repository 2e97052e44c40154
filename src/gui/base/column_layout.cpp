// Saving and restoring the column layout of a list view's header.
#include "gui/base/column_layout.h"

#include <QHeaderView>

#include <algorithm>
#include <climits>
#include <vector>

#include "classes/configuration.h"
#include "classes/text_functions.h"

namespace tarvok::gui {

namespace {

// Turns a header's widths, display order and sort state into configuration values and applies them
// again later. Saving joins the numbers with commas and loading splits them; the widths decide
// whether a layout exists, and order and sort state are applied after them. Splitting keeps empty
// parts so that later entries stay with their columns: "136,,400" gives three parts, and the empty
// one leaves column 1 at its width. Stored entries are checked against the present column count,
// since the header may have changed since the save.
std::vector<std::string> SplitAtCommas(const std::string& iText) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = iText.find(',', start);
    parts.push_back(iText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// An empty list gives an empty text, which LoadColumnLayout takes as no stored layout.
std::string Join(const std::vector<int>& iValues) {
  std::string text;
  for (size_t i = 0; i < iValues.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(iValues[i]);
  }
  return text;
}

}  // namespace

void SaveColumnLayout(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                      const std::string& iPrefix, QHeaderView* iHeader) {
  if (!iConfig || !iHeader) return;
  const int count = iHeader->count();
  std::vector<int> widths, order;
  for (int column = 0; column < count; ++column)
    widths.push_back(iHeader->isSectionHidden(column) ? 0 : iHeader->sectionSize(column));
  // Entry n is the column shown at position n: with column 2 dragged to the front of three, the
  // text is "2,0,1".
  for (int position = 0; position < count; ++position) order.push_back(iHeader->logicalIndex(position));
  iConfig->WriteString(iCategory, iSection, iPrefix + "ColumnWidths", Join(widths));
  iConfig->WriteString(iCategory, iSection, iPrefix + "ColumnOrder", Join(order));
  // With the indicator hidden, sort keys from an earlier save stay as they are.
  if (iHeader->isSortIndicatorShown()) {
    iConfig->WriteInteger(iCategory, iSection, iPrefix + "SortColumn", iHeader->sortIndicatorSection());
    iConfig->WriteString(iCategory, iSection, iPrefix + "SortDirection",
                         iHeader->sortIndicatorOrder() == Qt::AscendingOrder ? "Ascending" : "Descending");
  }
}

bool LoadColumnLayout(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                      const std::string& iPrefix, QHeaderView* iHeader) {
  if (!iConfig || !iHeader) return false;
  const std::string widthText = iConfig->ReadString(iCategory, iSection, iPrefix + "ColumnWidths", "");
  if (widthText.empty()) return false;
  const int count = iHeader->count();

  const std::vector<std::string> widths = SplitAtCommas(widthText);
  // With fewer stored entries than columns the remaining columns keep their widths; surplus
  // entries are ignored.
  for (int column = 0; column < std::min<int>(count, static_cast<int>(widths.size())); ++column) {
    // The fallback is negative, so an unreadable entry reaches neither branch below; a fallback of
    // 0 would hide the column.
    const int32_t width = StrToIntSafe(widths[column], INT32_MIN);
    // A negative width would only come from a damaged file; the column keeps its width.
    if (width == 0) {
      iHeader->hideSection(column);
    } else if (width > 0) {
      iHeader->resizeSection(column, width);
    }
  }

  const std::string orderText = iConfig->ReadString(iCategory, iSection, iPrefix + "ColumnOrder", "");
  if (!orderText.empty()) {
    const std::vector<std::string> order = SplitAtCommas(orderText);
    for (int position = 0; position < std::min<int>(count, static_cast<int>(order.size())); ++position) {
      const int32_t column = StrToIntSafe(order[position], -1);
      if (column < 0 || column >= count) continue;
      // Positions are filled from the left, so with each column named once a move does not disturb
      // those already placed. The visual index is looked up afresh because earlier moves shift it:
      // from 0,1,2 the order "2,0,1" moves column 2 to the front, and the other two are then
      // already in place.
      iHeader->moveSection(iHeader->visualIndex(column), position);
    }
  }

  if (iHeader->isSortIndicatorShown()) {
    int32_t column = iConfig->ReadInteger(iCategory, iSection, iPrefix + "SortColumn", iHeader->sortIndicatorSection());
    // -1 is let through because Qt uses it for no sort column; an index past the present columns
    // falls back to the header's current one.
    if (column < -1 || column >= count) column = iHeader->sortIndicatorSection();
    Qt::SortOrder order = iHeader->sortIndicatorOrder();
    // A missing direction counts as "Descending", while a stored text that is neither word keeps
    // the header's current order.
    const std::string direction = iConfig->ReadString(iCategory, iSection, iPrefix + "SortDirection", "Descending");
    if (direction == "Ascending") order = Qt::AscendingOrder;
    if (direction == "Descending") order = Qt::DescendingOrder;
    iHeader->setSortIndicator(column, order);
  }
  return true;
}

void DeleteColumnLayout(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                        const std::string& iPrefix) {
  if (!iConfig) return;
  // These names must match the ones SaveColumnLayout writes; a key left out here would survive the
  // reset.
  for (const char* key : {"ColumnWidths", "ColumnOrder", "SortColumn", "SortDirection"})
    iConfig->DeleteKey(iCategory, iSection, iPrefix + key);
}

}  // namespace tarvok::gui
