// The option sets behind checkable menu entries and "... GUIOPTION <key> ON|OFF|ON/OFF" command lines:
// finding a member by its key, switching it, and keeping menu entries (whose data is the member's
// number) in step with a set. Used by the windows whose options a menu and a remote command both set.
#pragma once

#include <QAction>
#include <QMenu>

#include <string>

#include "classes/enums.h"
#include "platform/ascii_text.h"

namespace tarvok::gui {

// The member of S's element type whose key is iKey in any letter case; false when none is.
template <class S>
bool OptionKeyMember(const std::string& iKey, typename S::TElement& oMember) {
  using T = typename S::TElement;
  const std::string key = UpperAscii(iKey);
  for (int m = 0; m < S::kCount; ++m)
    if (UpperAscii(TEnum<T>::ToKey(static_cast<T>(m))) == key) {
      oMember = static_cast<T>(m);
      return true;
    }
  return false;
}

// iValue with iMember set (ON), cleared (OFF) or toggled (ON/OFF).
template <class S>
S OptionSwitched(S iValue, typename S::TElement iMember, const std::string& iSwitch) {
  const bool on = iSwitch == "ON" || (iSwitch == "ON/OFF" && !iValue.Contains(iMember));
  if (on)
    iValue.Include(iMember);
  else
    iValue.Exclude(iMember);
  return iValue;
}

// iValue with the member of the menu entry added when the entry is checked, else removed; an entry
// without a member number leaves it as it is.
template <class S>
S OptionEntryClicked(S iValue, const QAction* iEntry) {
  bool ok = false;
  const int m = iEntry->data().toInt(&ok);
  if (!ok || m < 0 || m >= S::kCount) return iValue;
  const auto member = static_cast<typename S::TElement>(m);
  if (iEntry->isChecked())
    iValue.Include(member);
  else
    iValue.Exclude(member);
  return iValue;
}

// Ticks the checkable entries of iMenu whose members are in iValue.
template <class S>
void CheckOptionEntries(QMenu* iMenu, const S& iValue) {
  for (QAction* entry : iMenu->actions()) {
    bool ok = false;
    const int m = entry->data().toInt(&ok);
    if (ok && entry->isCheckable())
      entry->setChecked(m >= 0 && m < S::kCount && iValue.Contains(static_cast<typename S::TElement>(m)));
  }
}

}  // namespace tarvok::gui
