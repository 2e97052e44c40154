// TEventListView: the events of an event list with their next and last execution, description and
// actions, one check box per row bound to the event's Enabled, kept sorted as the events change.
//
//   auto* view = new TEventListView(panel, instance);
//   view->SetEventList(control->GetEventList());   // rows now; later changes follow on their own
#pragma once

#include <string>

#include "engine/event_list.h"
#include "gui/base/list_view.h"

namespace tarvok::gui {

// The titles of the actions (the caption where a title is empty) joined by ", ".
std::string ActionListSummary(const TRef<IActionList>& iList);

class TEventListView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  enum TColumn { colNextExecution, colLastExecution, colDescription, colActions };

  TEventListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // Shows iList (null: none).
  void SetEventList(const TRef<IEventList>& iList);
  const TRef<IEventList>& EventList() const { return fEventList; }

  // The event of a node or of a row of the view; null for another row.
  TRef<IEventListItem> EventOfNode(TListTreeNode* iNode) const;
  TRef<IEventListItem> EventOfRow(const QModelIndex& iRow) const;
  // The selected events in list order.
  std::vector<TRef<IEventListItem>> SelectedEvents() const;
  // Reads the list now and selects iEvent's row alone, focused and scrolled into view.
  void FocusEvent(const TRef<IEventListItem>& iEvent);
  // Asks "Delete selected events?" (default No) and deletes them on Yes; false when nothing went.
  bool DeleteSelectedEvents();

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
  Qt::ItemFlags ItemFlags(const TRef<IInterface>& iItem, int iColumn) const override;
  // The check box sets Enabled.
  bool SetItemData(const TRef<IInterface>& iItem, int iColumn, const QVariant& iValue, int iRole) override;
  // Times compare as numbers (none first), texts in natural order.
  int CompareItems(const TRef<IInterface>& iItem1, const TRef<IInterface>& iItem2, int iColumn) const override;

 private:
  TRef<IEventList> fEventList;
};

}  // namespace tarvok::gui
