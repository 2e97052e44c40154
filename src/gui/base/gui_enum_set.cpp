// The check-list side of TGUIEnumSet, on 32-bit member masks.
#include "gui/base/gui_enum_set.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>

namespace tarvok::gui::enum_set_detail {

namespace {
// The shift binds tighter than the &, so mask 5 has members 0 and 2. iOrdinal must stay within 0
// to 31, as a wider shift is undefined.
bool Has(uint32_t iMask, int iOrdinal) { return (iMask >> iOrdinal & 1u) != 0; }
}  // namespace

void ToCheckList(QListWidget* iList, const TTypeInfo& iElementType, int iCount, uint32_t iValue, uint32_t iFilter) {
  if (iList->count() == 0) {
    for (int m = 0; m < iCount; ++m) {
      if (!Has(iFilter, m)) continue;
      auto* line = new QListWidgetItem(QString::fromStdString(EnumValueToCaption(iElementType, m)), iList);
      line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    }
  }
  int line = 0;
  for (int m = 0; m < iCount && line < iList->count(); ++m) {
    if (!Has(iFilter, m)) continue;
    // This also gives a new line its first check state, without which Qt draws no box.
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

void ToMenu(QMenu* iMenu, const TTypeInfo& iElementType, int iCount, uint32_t iValue, uint32_t iFilter,
            const std::function<void()>& iOnToggle) {
  iMenu->clear();
  for (int m = 0; m < iCount; ++m) {
    if (!Has(iFilter, m)) continue;
    QAction* entry = iMenu->addAction(QString::fromStdString(EnumValueToCaption(iElementType, m)));
    entry->setCheckable(true);
    entry->setChecked(Has(iValue, m));
    // The ordinal travels with the entry, so FromMenu needs neither the filter nor the order.
    entry->setData(m);
    // Qt emits triggered on activation, not on setChecked, so filling the menu never runs
    // iOnToggle.
    if (iOnToggle) QObject::connect(entry, &QAction::triggered, iMenu, [iOnToggle] { iOnToggle(); });
  }
}

uint32_t FromMenu(QMenu* iMenu, int iCount) {
  uint32_t result = 0;
  for (QAction* entry : iMenu->actions()) {
    bool ok = false;
    const int m = entry->data().toInt(&ok);
    // Entries without a number as data are skipped, and the range test keeps the shift valid.
    if (ok && entry->isCheckable() && entry->isChecked() && m >= 0 && m < iCount) result |= 1u << m;
  }
  return result;
}

}  // namespace tarvok::gui::enum_set_detail
