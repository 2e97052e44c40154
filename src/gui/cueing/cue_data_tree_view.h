// TCueDataTreeView: the cue-data list of an item (track markers and other timed entries) as a table
// of time, kind and parameters, always sorted by time.
//
//   auto* view = new TCueDataTreeView(panel, instance);
//   view->SetList(TRef<IBaseList>(item->GetCueData().Get()));
#pragma once

#include "gui/base/list_view.h"

namespace tarvok::gui {

class TCueDataTreeView : public TPersistentListTreeView {
  Q_OBJECT

 public:
  enum TColumn { colTime, colType, colParameter };

  TCueDataTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
  // Time compares the positions, the other columns their texts.
  int CompareItems(const TRef<IInterface>& iItem1, const TRef<IInterface>& iItem2, int iColumn) const override;
};

}  // namespace tarvok::gui
