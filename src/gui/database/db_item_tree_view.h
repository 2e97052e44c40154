// TDBItemTreeView: the table of library items of the database window, built to stay quick on a
// library of a million items.
//
//   auto* list = new TDBItemTreeView(panel, instance, connection);
//   list->SetProgressIndicator(progressWindow);          // loading, "Copy", "Mass Edit" report here
//   list->SetURLAndParameters("/items/", folderFilter);  // returns at once; the worker asks and sorts
//   list->GetSelectedIDs();                              // costs what the selection holds, not the list
//   list->UpdateItem(savedItem);                         // the row is rewritten, moved or dropped
//
// The rows are an index into the reply: a local connection's flat item list is kept as it came, and
// a reply of any other form is walked once into that same form. A cell's text is made only when the
// cell is painted. The requests, the "_id" index and every sort run on the connection's worker; the
// view keeps its old order until the new one arrives, and the sort mark moves then.
#pragma once

#include <QColor>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "classes/standard_attributes.h"
#include "gui/base/list_view.h"
#include "gui/database/db_tree_view.h"
#include "playlist/playlist.h"

class QMenu;
class QTimer;
class QDropEvent;

namespace tarvok::gui {

enum TShowItemColors { sicRow, sicFirstColumn, sicOff };

// Which file and edit entries of the item list's menu show, for a selection of iSelected rows, the
// "Class" of the row when it is one, and the user's level.
struct TDBItemMenuVisibility {
  bool Properties, MassEdit, UploadForDummy, ExchangeFile, ConvertToDummy;
  bool operator==(const TDBItemMenuVisibility&) const = default;
};
TDBItemMenuVisibility ItemMenuVisibility(int iSelected, const std::string& iClass, TDBUserLevel iLevel);

class TDBItemModel;
struct TDBItemRows;
struct TDBItemSource;
struct TDBItemOrder;
struct TDBWrittenRow;
struct TDBAttributeColumn;

class TDBItemTreeView : public TDBQueryTreeView, public TSemiInterfacedObject, public IPersistentListDragSource {
  Q_OBJECT
 public:
  enum TColumn { colID, colExternalID, colTitle, colArtist, colType, colDuration, colFilename, colLastUse, colNextUse };

  TDBItemTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
  ~TDBItemTreeView() override;

  // The selected rows as items, made on the worker (under the view's progress when asked, with its
  // cancel; a cancelled run gives an empty playlist); the caller's event loop runs meanwhile. Item
  // errors propagate.
  TRef<IPlaylist> GetSelection(bool iUseProgressIndicator);
  // The same without waiting: iDone gets the playlist on the GUI thread; errors go to iFailed (null:
  // the error dialog).
  void GetSelectionAsync(bool iUseProgressIndicator, std::function<void(const TRef<IPlaylist>&)> iDone,
                         TDBRequestQueue::TFailed iFailed = nullptr);
  // Sum of the "Duration" of the selected rows.
  double GetSelectionDuration() const;
  // The "_id" of each selected row, in selection order.
  TRef<IStrings> GetSelectedIDs() const;
  // The row (first column) of the first row with that "_id"; invalid when none.
  QModelIndex NodeOfID(const std::string& iID) const;
  // Asks the view's path followed by the item's ID: an answer with rows rewrites the row from the
  // item, which then moves to its sorted place; an empty answer deletes the row.
  void UpdateItem(const TRef<IPlaylistItem>& iItem);
  // A row written from the item at its sorted place, focused and selected alone.
  void AddItem(const TRef<IPlaylistItem>& iItem);
  // The rows of these IDs leave the list (the database keeps the items).
  void DeleteRowsOfIDs(const std::vector<std::string>& iIDs);
  void SetShowItemColors(TShowItemColors iValue);
  TShowItemColors ShowItemColors() const { return fShowItemColors; }

  // ---- IPersistentListDragSource
  bool HasDragData(const TGUID& iGUID) override;
  // The selection as playlist; EMessage "Invalid data type" for any other kind.
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>&) override { return -1; }

  // ---- the base's row access, over this view's rows
  void Reload() override;
  // Whether a fill waits for its reply or is still showing its rows.
  bool Loading() const override;
  // Whether a sort waits for the worker.
  bool Sorting() const { return fSortRequest != nullptr; }
  int RowCount() const override;
  QModelIndex RowIndex(int iRow, int iColumn = 0) const override;
  std::string GetDatabaseID(const QModelIndex& iRow) const override;
  // A new object with the row's members (the rows themselves are no objects).
  TRef<IPersistentObject> GetObject(const QModelIndex& iRow) const override;
  // The text a cell shows.
  std::string CellText(int iRow, int iColumn) const;
  // The "Class" of a row ("" for rows written from an item).
  std::string RowClass(int iRow) const;
  // The selected rows in selection order.
  std::vector<int> SelectedRows() const;
  // Selects the rows alone.
  void SelectRows(std::vector<int> iRows);

  // The pop-up menu's entries; UpdateMenu, which the menu's opening calls, sets which are visible.
  QAction* fMICopy;
  QAction* fMIReplaceDummyByFile;
  QAction* fMIReplaceFileByFile;
  QAction* fMIReplaceFileByDummy;
  QAction* fMIMassEditItem;
  QAction* fMIEditItem;
  void UpdateMenu();
  // "Copy": the selection onto the clipboard once the worker made it.
  void CopyClick();
  // "Mass Edit": the selection in the mass edit dialog; on OK the items are saved on the worker and
  // the list reloads afterwards, also after a failure or a cancel.
  void MassEditClick();
  // The last command posted to the worker (the selection's items, or the saving of a mass edit).
  const TDBRequestHandle& CommandRequest() const { return fCommand; }

  std::function<void()> fOnEditItem, fOnReplaceDummyByFile, fOnReplaceFileByDummy, fOnReplaceFileByFile;
  // Shell drops are taken only while this is set.
  std::function<void(TDBItemTreeView*, const TRef<IStrings>&)> fOnDropFiles;
  // Runs on the worker at the start of each sort (tests watch the threads with it).
  std::function<void()> OnWorkerSort;

  int FirstAttributeColumn() const { return fFirstAttributeColumn; }
  const TRef<IStandardAttributeList>& Attributes() const { return fAttributes; }
  int RowHeight() const { return fRowHeight; }
  // What the row store holds beside the reply: the order, the places and the "_id" index.
  size_t RowStoreBytes() const;

 protected:
  void Refill() override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  void startDrag(Qt::DropActions iActions) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;
  void doItemsLayout() override;

 private:
  friend class TDBItemModel;

  // iSelectedKeys are keys of iOldSource; the worker finds the rows of their items in the reply.
  void StartFill(bool iKeepRows, std::shared_ptr<const TDBItemSource> iOldSource, std::vector<uint32_t> iSelectedKeys,
                 std::string iTopID, std::string iFocusedID, std::function<void()> iAfter);
  // Selects the runs of rows (first, last) alone.
  void SelectRuns(const std::vector<std::pair<int, int>>& iRuns);
  // Shows the rows; iShown runs once they all are.
  void SetRows(std::shared_ptr<TDBItemRows> iRows, std::function<void()> iShown = nullptr);
  // The table's row header keeps a record per row, and a list longer than any before faults all of
  // that record's new memory in when it grows: so the rows beyond the most ever shown are shown
  // kGrowRows at a time, one step an event, and iShown runs after the last step. Whatever changes
  // single rows, the order or the selection, or asks for the index of a row not shown yet, first
  // shows them all at once (ShowAllRows).
  static constexpr int kGrowRows = 32768;
  void GrowShownRows();
  void ShowMoreRows(int iCount);
  void ShowAllRows();
  void ClearItemRows();
  // Sorts on the worker; the order shown and its mark stay until the new order arrives, then the
  // selection follows its rows and iAfter runs.
  void RequestSort(int iColumn, Qt::SortOrder iOrder, std::function<void()> iAfter = nullptr);
  void Resort(std::function<void()> iAfter = nullptr);
  // iSelected: the rows to select in the new order, made on the worker; null to carry the selection
  // over here.
  void ApplyOrder(TDBItemOrder iOrder, const std::vector<std::pair<int, int>>* iSelected = nullptr);
  void SetSortMark(int iColumn, Qt::SortOrder iOrder);
  uint32_t KeyOfRow(int iRow) const;
  QColor RowColor(int iRow) const;
  std::shared_ptr<TDBWrittenRow> FillItemRow(const TRef<IPlaylistItem>& iItem, uint32_t iOldKey) const;
  uint32_t AddWrittenRow(std::shared_ptr<TDBWrittenRow> iRow);
  void EraseID(uint32_t iKey);
  void InsertID(uint32_t iKey);
  void DeleteRow(int iRow);
  bool AcceptsShellDrop(QDropEvent* iEvent) const;

  TDBItemModel* fItemModel;
  std::shared_ptr<TDBItemRows> fRows;
  int fShownRows = 0, fMostRowsShown = 0;
  QTimer* fGrowTimer = nullptr;
  // The next layout follows a step that added rows below the viewport: it updates the scroll range
  // and repaints nothing.
  bool fGrowLayoutOnly = false;
  // Counts the changes of the selection (a sort's worker maps the selection it was asked with).
  uint64_t fSelectionChanges = 0;
  std::function<void()> fWhenShown;
  TRef<IStandardAttributeList> fAttributes;
  std::shared_ptr<const std::vector<TDBAttributeColumn>> fAttributeColumns;
  int fFirstAttributeColumn = 9;
  int fRowHeight = 20;
  TShowItemColors fShowItemColors = sicFirstColumn;
  QMenu* fMenu = nullptr;
  std::shared_ptr<TDBRequestQueue> fItemQueue;
  TDBRequestHandle fFillRequest, fSortRequest, fCommand;
  uint64_t fFillGeneration = 0, fSortGeneration = 0;
  int fSortedColumn = 2, fWantedColumn = 2;
  Qt::SortOrder fSortedOrder = Qt::AscendingOrder, fWantedOrder = Qt::AscendingOrder;
  std::vector<std::function<void()>> fAfterSort;
  mutable std::unordered_map<std::string, QColor> fColors;
};

}  // namespace tarvok::gui
