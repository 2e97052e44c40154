// TGUIEnumSet: a set of enumeration members shown as the ticks of a check list (a QListWidget of
// checkable lines, one per member caption) and read back from it.
//
//   TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(clbItemTypes, object->GetItemTypes());
//   object->SetItemTypes(TGUIEnumSet<TPlaylistItemTypes>::FromCheckListBox(clbItemTypes));
//
// ToSubMenu/FromSubMenu do the same with the checkable entries of a menu, rebuilt on every call:
//
//   TGUIEnumSet<TCartwallItemOptions>::ToSubMenu(miOptions, cart->GetOptions(),
//       [&] { cart->SetOptions(TGUIEnumSet<TCartwallItemOptions>::FromSubMenu(miOptions)); });
//
// The captions are filled only into an empty list; later calls only re-check the lines, so a form
// that shows one entry after another never rebuilds them. Line k belongs to the k-th member of the
// filter in ordinal order.
#pragma once

#include <cstdint>
#include <functional>

#include "classes/enums.h"

class QListWidget;
class QMenu;

namespace tarvok::gui {

namespace enum_set_detail {
void ToCheckList(QListWidget* iList, const TTypeInfo& iElementType, int iCount, uint32_t iValue, uint32_t iFilter);
uint32_t FromCheckList(QListWidget* iList, int iCount, uint32_t iFilter);
void ToMenu(QMenu* iMenu, const TTypeInfo& iElementType, int iCount, uint32_t iValue, uint32_t iFilter,
            const std::function<void()>& iOnToggle);
uint32_t FromMenu(QMenu* iMenu, int iCount);
}  // namespace enum_set_detail

template <class S>
class TGUIEnumSet {
  static_assert(TarvokSet<S>, "Is not a set");
  using T = typename S::TElement;

 public:
  static void ToCheckListBox(QListWidget* iList, const S& iValue) { ToCheckListBoxFiltered(iList, iValue, S::All()); }
  static void ToCheckListBoxFiltered(QListWidget* iList, const S& iValue, const S& iFilter) {
    enum_set_detail::ToCheckList(iList, EnumTypeInfoOf<T>(), S::kCount, iValue.ToMask(), iFilter.ToMask());
  }
  // The members whose lines are checked; a member without a line counts as unchecked.
  static S FromCheckListBox(QListWidget* iList) { return FromCheckListBoxFiltered(iList, S::All()); }
  static S FromCheckListBoxFiltered(QListWidget* iList, const S& iFilter) {
    return S::FromMask(enum_set_detail::FromCheckList(iList, S::kCount, iFilter.ToMask()));
  }
  // Replaces the menu's entries with one checkable entry per member of the filter (its caption,
  // ticked when in iValue); toggling an entry runs iOnToggle after the tick changed.
  static void ToSubMenu(QMenu* iMenu, const S& iValue, const std::function<void()>& iOnToggle = nullptr) {
    ToSubMenuFiltered(iMenu, iValue, S::All(), iOnToggle);
  }
  static void ToSubMenuFiltered(QMenu* iMenu, const S& iValue, const S& iFilter,
                                const std::function<void()>& iOnToggle = nullptr) {
    enum_set_detail::ToMenu(iMenu, EnumTypeInfoOf<T>(), S::kCount, iValue.ToMask(), iFilter.ToMask(), iOnToggle);
  }
  // The members whose entries are ticked; a member without an entry counts as unticked.
  static S FromSubMenu(QMenu* iMenu) { return S::FromMask(enum_set_detail::FromMenu(iMenu, S::kCount)); }
};

}  // namespace tarvok::gui
