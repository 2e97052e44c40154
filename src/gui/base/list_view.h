// The list views of the object framework's lists: TObservableListTreeView redraws the rows of items
// that changed, TPersistentListTreeView adds the clipboard and dragging of list items as XML, and
// TConfigObjectListTreeView shows configuration objects with a check box bound to Enabled.
//
// A view of a stored list kind says what its columns show and gets Copy, Cut, Paste and dragging:
//
//   class TRundownView : public TPersistentListTreeView {
//    public:
//     TRundownView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
//         : TPersistentListTreeView(iOwner, iInstance) {
//       AddColumn(tr("Title"), 200);
//     }
//    protected:
//     QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
//   };
//
// The clipboard and drags carry the list's indented XML twice: under the list kind's own MIME type
// (ListMimeType of its clipboard format name, "application/x-tarvok-playlist" for playlists) and as
// plain text. Paste reads only the own type, so text from elsewhere never becomes list items.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "classes/persistent_list.h"
#include "gui/base/base_list_view.h"

class QMimeData;

namespace tarvok::gui {

// Where a drop lands: above, on or below its target row; Nowhere is below the last row.
enum class TDropMode { Nowhere, Above, OnNode, Below };

// A view that offers the items it drags to the views of other windows.
class IPersistentListDragSource : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{28A1028A-A7CE-4E9A-8E4C-0879B38E5952}");
  // Whether a list is shown whose kind is iGUID (its GetGUID).
  virtual bool HasDragData(const TGUID& iGUID) = 0;
  // The dragged items as a new list of the shown kind, copies of the selected items with their
  // metadata; EMessage "Invalid drag data requested" when HasDragData(iGUID) is false.
  virtual TRef<IPersistentList> GetDragData(const TGUID& iGUID) = 0;
  // How many levels the first selected row lies below the rows of iParent: 0 when it is one of
  // them, -1 when nothing is selected or iParent is not shown.
  virtual int GetDragDataLevel(const TRef<IBaseList>& iParent) = 0;
};

// The MIME type of a list kind: "application/x-" and the clipboard format name in lower case with
// blanks as "-".
QString ListMimeType(const std::string& iClipboardFormatName);
// New clipboard or drag data with iXML under iMimeType and as plain text; the caller owns it.
QMimeData* NewListMimeData(const QString& iMimeType, const std::string& iXML);

// Puts iData on the system clipboard, which takes it over; false when the clipboard did not take
// it. The hook, while set, stands in for the system clipboard (tests); it owns iData too.
bool SetClipboardMimeData(QMimeData* iData);
using TClipboardSetHook = std::function<bool(QMimeData* iData)>;
void SetClipboardSetHook(TClipboardSetHook iHook);

// Lets IPersistentList::CopyToClipboard of the core reach the system clipboard, from any thread.
// Call once on the GUI thread after the application object exists.
void InstallListClipboardWriter();

class TObservableListTreeView : public TBaseListTreeView {
  Q_OBJECT
 public:
  using TBaseListTreeView::TBaseListTreeView;

 protected:
  // The general handling, then "LIST_ITEMCHANGE" and "LIST_METADATACHANGE" go to ItemChanged and
  // ItemMetadataChanged with the item they name.
  void ProcessListMessage(const TRef<IBaseMessage>& iMessage) override;
  // Redraws the item's rows.
  virtual void ItemChanged(const TRef<IInterface>& iItem);
  // Nothing here.
  virtual void ItemMetadataChanged(const TRef<IInterface>& iItem) {}

  std::string fListItemChangeMessage = "LIST_ITEMCHANGE";
  std::string fMetadataChangeMessage = "LIST_METADATACHANGE";

 private:
  // Item and metadata changes arrive one message per item, thousands at a time; they are gathered
  // and handed on once per turn of the event loop, when the list can be read without waiting.
  void ScheduleItemFlush(int iDelayMs);
  void FlushItemChanges();
  // The identifiers of the changed items in arrival order; true for an item change.
  std::vector<std::pair<TObjectID, bool>> fPendingItemChanges;
  bool fItemFlushPending = false;
};

class TPersistentListTreeView : public TObservableListTreeView,
                                public TSemiInterfacedObject,
                                public IPersistentListDragSource {
  Q_OBJECT
 public:
  TPersistentListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TPersistentListTreeView() override;

  // The shown list as a persistent list; null when none or of another kind.
  TRef<IPersistentList> GetPersistentList() const;
  // The MIME type of the shown list kind; empty without a persistent list.
  QString MimeType() const;

  // The popup commands. Copy and Cut do nothing without a selection; Cut removes the items only
  // once the clipboard holds them. Errors are shown in a message dialog.
  void Copy();
  void Cut();
  void Paste();
  QAction* CopyItem() const { return fMICopy; }
  QAction* CutItem() const { return fMICut; }
  QAction* PasteItem() const { return fMIPaste; }

  // The list index where items put at iRow with iMode go: that of the row's item, one further
  // below it, the end of the list without a row; false without a list.
  bool GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, int& oIndex) const;

  // What dragging over iRow and dropping there do, with iSource the widget the drag came from (the
  // drag and drop events call them). DragOver: whether a drop there is taken.
  virtual bool DragOver(QObject* iSource, const QModelIndex& iRow);
  virtual void DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode);

  // IPersistentListDragSource
  bool HasDragData(const TGUID& iGUID) override;
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>& iParent) override;

 protected:
  Qt::ItemFlags ItemFlags(const TRef<IInterface>& iItem, int iColumn) const override;
  // The base's items, Copy and Cut enabled with a selection, Paste with list data on the clipboard;
  // Cut and Paste hidden on a read-only view.
  void UpdatePopupMenu() override;

  // Puts the list on the clipboard; false when the clipboard did not take it.
  virtual bool CopyToClipboard(const TRef<IPersistentList>& iList);
  // A new list of the shown kind loaded from the list data of iData; null when it holds none.
  // Raises the XML layer's or the list's error for data that is not a list of this kind.
  virtual TRef<IPersistentList> GetClipboardList(const QMimeData* iData);
  // Inserts copies of the items of iDragged (from another view) at iIndex.
  virtual void InsertDragData(const TRef<IPersistentList>& iDragged, int iIndex, TDropMode iMode);
  // The edited-row hook, after a paste put items into iList; nothing here.
  virtual void ListItemChanged(const TRef<IBaseList>& iList) {}
  // Whether a drag may start from the current selection: when it is not empty.
  virtual bool CanStartDrag() const;
  // A drop of this view's own selection at iIndex: the selected items move there, in their order.
  virtual void MoveSelection(int iIndex);

  // Copies of the selected items with their metadata, as a new list of the shown kind.
  TRef<IPersistentList> SelectionCopy() const;
  // The list indexes of the selected rows, ascending.
  std::vector<int> SelectedListIndexes() const;
  // Selects the rows of the items, the first of them focused.
  void SelectItems(const std::vector<TRef<IInterface>>& iItems);

  void startDrag(Qt::DropActions iSupportedActions) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;
  void paintEvent(QPaintEvent* iEvent) override;

  QAction* fMICopy;
  QAction* fMICut;
  QAction* fMIPaste;

 private:
  // The row under a drag and where on it the drop would land.
  TDropMode DropModeAt(const QPoint& iPos, QModelIndex& oRow) const;
  void ShowClipboardError();

  QModelIndex fDropRow;
  TDropMode fDropMode = TDropMode::Nowhere;
  bool fDropMarkShown = false;
  // Dropped when the view goes: the clipboard outlives every view and would otherwise reach a
  // half-destroyed one until ~QObject.
  QMetaObject::Connection fClipboardChanged;
};

class TConfigObjectListTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  // iRuntime: shown inside the running program.
  TConfigObjectListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, bool iRuntime);

  bool Runtime() const { return fRuntime; }

  // Only this view's own single dragged row is taken; the drop moves that object in the list.
  bool DragOver(QObject* iSource, const QModelIndex& iRow) override;
  void DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) override;

 protected:
  // The caption, with a check box showing Enabled.
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
  Qt::ItemFlags ItemFlags(const TRef<IInterface>& iItem, int iColumn) const override;
  // Checking the box enables the object, clearing it disables it.
  bool SetItemData(const TRef<IInterface>& iItem, int iColumn, const QVariant& iValue, int iRole) override;
  bool CanStartDrag() const override;
  // The list without its header.
  virtual void SetupHeader();

  bool fRuntime;
};

}  // namespace tarvok::gui
