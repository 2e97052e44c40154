// The views of the database windows: TDBTreeView, the base of the real trees; TDBListView, the base
// of the flat lists, a table that looks and acts as a list; both know the instance and the connection
// (TDBViewContext). TDBQueryTreeView is a flat list whose rows are the objects of one GET request's
// reply, and TDBSelectItemTreeView the ID and title list of the "Select Item" dialog.
//
//   auto* view = new TDBSelectItemTreeView(panel, instance, connection);
//   view->OnContentChange = [&] { UpdateButtons(); };      // after each swap of the rows
//   view->SetURLAndParameters("/search", terms);            // returns at once; the worker asks
//   view->Reload();                                         // again, keeping selection, focus and top row
//
// A query view never waits for its database: the request runs on the connection's worker
// (TDBRequestQueue), and the reply's rows replace the old ones all at once on the GUI thread. A newer
// fill supersedes one still under way, whose reply is then dropped, so rows of two replies never mix.
//
// The flat lists are tables because a tree view lays out every row in one go after each reset (a
// million rows stall the GUI thread for a tenth of a second and more); a table of fixed row height
// lays out only what it paints.
#pragma once

#include <QTableView>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/instance_data.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "gui/database/db_request_queue.h"
#include "playlist/db_connection.h"

namespace tarvok::gui {

class TDBQueryModel;

// Gives the widget the skin's font of the sections iSections (the first that has it), and answers the
// row height of the database trees: "NodeHeight" of the skin's "Browser" section, else the font's
// height and 7.
int ApplyDBSkinFont(QWidget* ioWidget, const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iSections);

// What every database view knows, tree or list: the instance, the connection, and how to select a
// run of its top-level rows.
class TDBViewContext {
 public:
  // Selects the rows iStartRow to iEndRow (either order); without iAddOnly the rest is unselected.
  void SelectNodes(int iStartRow, int iEndRow, bool iAddOnly);

  const TRef<IInstanceData>& Instance() const { return fInstance; }
  const TRef<IDBConnection>& Database() const { return fDatabase; }

 protected:
  TDBViewContext(QAbstractItemView* iView, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
  ~TDBViewContext() = default;

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;

 private:
  QAbstractItemView* fView;
};

class TDBTreeView : public QTreeView, public TDBViewContext {
  Q_OBJECT
 public:
  TDBTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
};

// A flat list on a table: whole rows selected (extended selection), no grid, no word wrap, elided
// text, rows of one height and no row header; the column header sorts and stretches its last section
// as a tree's does, the focus frame spans the row, and Home and End go to the first and last row.
class TDBListView : public QTableView, public TDBViewContext {
  Q_OBJECT
 public:
  TDBListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);

  // The column header.
  QHeaderView* header() const { return horizontalHeader(); }
  // The height of every row; until set, the height a line of text takes in the view's font.
  void SetRowHeight(int iHeight);

 protected:
  QModelIndex moveCursor(CursorAction iAction, Qt::KeyboardModifiers iModifiers) override;
  void paintEvent(QPaintEvent* iEvent) override;
  void changeEvent(QEvent* iEvent) override;

 private:
  int TextRowHeight() const;

  bool fRowHeightSet = false;
};

class TDBQueryTreeView : public TDBListView {
  Q_OBJECT
 public:
  TDBQueryTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
  ~TDBQueryTreeView() override;

  // SetURLAndParameters with no parameters.
  void SetURL(const std::string& iURL);
  // Clears the selection, keeps the path and a copy of the parameters and fills the view again. An
  // empty path empties the view at once and asks nothing.
  void SetURLAndParameters(const std::string& iURL, const TRef<IStrings>& iParameters);
  // Asks again; when the reply arrives, the row whose "_id" was selected is selected again, the one
  // that was focused gets the focus and the one that was at the top is at the top, wherever they
  // moved to. Rows without "_id" are never chosen again.
  virtual void Reload();

  const std::string& URL() const { return fURL; }
  // The "_id" text of a row's object; empty for no row.
  virtual std::string GetDatabaseID(const QModelIndex& iRow) const;
  // The object of a row (its first column's index or any other); null for no row.
  virtual TRef<IPersistentObject> GetObject(const QModelIndex& iRow) const;
  virtual int RowCount() const;
  // The index of a row in the order shown.
  virtual QModelIndex RowIndex(int iRow, int iColumn = 0) const;
  // Whether a fill waits for its reply.
  virtual bool Loading() const { return fPending != nullptr; }

  // Receives the loading progress; a do-nothing indicator until set.
  void SetProgressIndicator(const TRef<IProgressIndicator>& iIndicator);
  const TRef<IProgressIndicator>& ProgressIndicator() const { return fProgressIndicator; }

  // Fired after the rows were replaced (and, after a reload, the selection restored).
  std::function<void()> OnContentChange;

  // Appends a column; its index. A view with a model of its own adds its columns there.
  int AddColumn(const QString& iCaption, int iWidth);

  // What a cell shows: CellText in the display role here.
  virtual QVariant CellData(const TRef<IPersistentObject>& iRow, int iColumn, int iRole) const;
  virtual std::string CellText(const TRef<IPersistentObject>& iRow, int iColumn) const { return {}; }
  // The order of two rows by a column: their cell texts in natural order.
  virtual int CompareRows(const TRef<IPersistentObject>& iRow1, const TRef<IPersistentObject>& iRow2, int iColumn) const;

 protected:
  const TRef<IStrings>& Parameters() const { return fParameters; }
  // Empties the view and asks again (nothing more with an empty path).
  virtual void Refill();
  // Called on the GUI thread for each element of the reply, in reply order, before it is stored;
  // descendants add derived members here.
  virtual void RowLoaded(const TRef<IPersistentObject>& iRow) {}

 private:
  // Sends the request; the rows are swapped when it answers, then iAfterSwap runs. iKeepRows leaves
  // the old rows in view until then.
  void StartFill(bool iKeepRows, std::function<void()> iAfterSwap);
  void SwapRows(std::vector<TRef<IPersistentObject>> iRows);
  void ClearRows();

  TDBQueryModel* fModel;
  std::shared_ptr<TDBRequestQueue> fQueue;
  TDBRequestHandle fPending;
  uint64_t fGeneration = 0;
  std::string fURL;
  TRef<IStrings> fParameters;
  TRef<IProgressIndicator> fProgressIndicator;
};

// The list of the "Select Item" dialog: "ID" (50 pixels) and "Title" (the rest).
class TDBSelectItemTreeView : public TDBQueryTreeView {
  Q_OBJECT
 public:
  TDBSelectItemTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);

  std::string CellText(const TRef<IPersistentObject>& iRow, int iColumn) const override;
};

}  // namespace tarvok::gui
