// TGUIEnumSet: a set of enumeration members shown as the ticks of a check list (a QListWidget of
// checkable lines, one per member caption) and read back from it.
//
//   TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(clbItemTypes, object->GetItemTypes());
//   object->SetItemTypes(TGUIEnumSet<TPlaylistItemTypes>::FromCheckListBox(clbItemTypes));
//
// The captions are filled only into an empty list; later calls only re-check the lines, so a form
// that shows one entry after another never rebuilds them. Line k belongs to the k-th member of the
// filter in ordinal order.
#pragma once

#include <cstdint>

#include "classes/enums.h"

class QListWidget;

namespace tarvok::gui {

namespace enum_set_detail {
void ToCheckList(QListWidget* iList, const TTypeInfo& iElementType, int iCount, uint32_t iValue, uint32_t iFilter);
uint32_t FromCheckList(QListWidget* iList, int iCount, uint32_t iFilter);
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
};

}  // namespace tarvok::gui
