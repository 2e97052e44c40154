// The check-list side of TGUIEnumSet, on 32-bit member masks.
#include "gui/gui_enum_set.h"

#include <QListWidget>

namespace tarvok::gui::enum_set_detail {

namespace {
// The shift binds tighter than the &, so mask 5 (binary 101) has ordinals 0 and 2. iOrdinal must
// stay below 32.
bool Has(uint32_t iMask, int iOrdinal) { return (iMask >> iOrdinal & 1u) != 0; }
}  // namespace

void ToCheckList(QListWidget* iList, const TTypeInfo& iElementType, int iCount, uint32_t iValue, uint32_t iFilter) {
  if (iList->count() == 0) {
    for (int m = 0; m < iCount; ++m) {
      if (!Has(iFilter, m)) continue;
      // Passing iList to the constructor appends the line and makes the list its owner.
      auto* line = new QListWidgetItem(QString::fromStdString(EnumValueToCaption(iElementType, m)), iList);
      line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    }
  }
  int line = 0;
  for (int m = 0; m < iCount && line < iList->count(); ++m) {
    if (!Has(iFilter, m)) continue;
    iList->item(line++)->setCheckState(Has(iValue, m) ? Qt::Checked : Qt::Unchecked);
  }
}

uint32_t FromCheckList(QListWidget* iList, int iCount, uint32_t iFilter) {
  uint32_t result = 0;
  int line = 0;
  for (int m = 0; m < iCount && line < iList->count(); ++m) {
    if (!Has(iFilter, m)) continue;
    if (iList->item(line++)->checkState() == Qt::Checked) result |= 1u << m;
  }
  return result;
}

}  // namespace tarvok::gui::enum_set_detail
