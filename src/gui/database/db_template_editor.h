// The hour-template editor: the dialog "Edit Hour Template" (TDBAdminTemplateEditForm) with its item
// page (TEditDBTemplateForm), the template tree (TDBTemplateTreeView) that shows each item with its
// computed start, duration, kind, source and filter and red "Underrun" rows where the hour has a gap,
// and the column of new-item buttons that are dragged onto the tree.
//
//   std::unique_ptr<TDBAdminTemplateEditForm> form(
//       MakeForm<TDBAdminTemplateEditForm>(parent, hourTemplate, connection, instance));
//   if (form->exec() == QDialog::Accepted) connection->ProcessRequest("PUT", ...);   // the caller stores it
//
// Threads: everything runs on the GUI thread. The folder and sub-playlist lists, the advertising
// configuration and the captions of specific items are read on the connection's worker; until they
// arrive the cells show "?" (the ID for a specific item), and an item dialog opened meanwhile waits
// for them, with the busy cursor after a moment.
#pragma once

#include <QDialog>
#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "classes/strings.h"
#include "gui/base/list_view.h"
#include "gui/config/list_config_page.h"
#include "playlist/db_connection.h"
#include "playlist/db_templates.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace tarvok {
class TDBAdvertisingConfig;
}

namespace tarvok::gui {

// What the item page hands to every item dialog it opens, as the dialog's config data.
struct TEditDBTemplateData {
  TRef<IDBConnection> Database;
  // "folder ID=folder name" lines, the object of each line its nesting depth; with the unsorted folder.
  TRef<IStrings> Folders;
  // Index = sub-playlist number; object = target duration in whole seconds.
  TRef<IStrings> SubPlaylists;
  // The column double-clicked to open the dialog (a TDBTemplateTreeView::TDBTemplateTreeViewColumn);
  // 0 for the Configure action.
  int ClickedColumn = 0;
  // The station's advertising blocks, for the advertising item's dialog.
  std::shared_ptr<const TDBAdvertisingConfig> AdConfig;
  // Whether the lists above have arrived from the worker.
  bool Loaded = false;
};

// The lists of an editor as the worker reads them.
struct TDBTemplateEditorLists {
  TRef<IStrings> Folders;
  TRef<IStrings> SubPlaylists;
  std::shared_ptr<const TDBAdvertisingConfig> AdConfig;
};
// Reads them through the connection (on the worker); a list that cannot be read stays empty, and an
// unreadable advertising configuration gives the default blocks.
TDBTemplateEditorLists ReadTemplateEditorLists(const TRef<IDBConnection>& iConnection);

class TDBTemplateNewItemButtons;
class TDBTemplateItemEditLink;

class TDBTemplateTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  enum TDBTemplateTreeViewColumn { colNumber, colTime, colDuration, colType, colFolderCategory, colFilters };
  static constexpr int kUnderrunNodeKind = 2;
  static constexpr int kDefaultRowHeight = 24;

  // Asks the worker for the folders, sub-playlists and advertising blocks at once.
  TDBTemplateTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);
  ~TDBTemplateTreeView() override;

  TRef<IDBTemplateItem> GetItemOfNode(const QModelIndex& iRow) const;
  const TRef<IDBTemplate>& Template() const { return fTemplate; }
  // Whether the row is a red underrun row.
  bool IsUnderrunRow(const QModelIndex& iRow) const;
  // The rows' cells as shown, for the page and the tests.
  QString CellText(const QModelIndex& iRow, int iColumn) const;
  TDBUserLevel UserLevel() const { return fUserLevel; }
  bool Editable() const { return fUserLevel >= ulManager; }
  // The worker's lists; empty until ListsLoaded.
  const TDBTemplateEditorLists& Lists() const { return fLists; }
  bool ListsLoaded() const { return fListsLoaded; }
  // The button group whose drags add items.
  void SetNewItemSource(TDBTemplateNewItemButtons* iButtons) { fNewItemSource = iButtons; }
  // Opens the in-place editor of the cell when it has one (item row, column 4, random or
  // sub-playlist item, level ulManager).
  bool EditCell(const QModelIndex& iIndex);
  // The current in-place editor's box; null when none is open.
  QWidget* CellEditor() const;
  // Ends an open cell edit, keeping what the user picked.
  void EndCellEdit();

  bool DragOver(QObject* iSource, const QModelIndex& iRow) override;
  void DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) override;

 signals:
  void ListsArrived();

 protected:
  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override;
  Qt::ItemFlags ItemFlags(const TRef<IInterface>& iItem, int iColumn) const override;
  void EndSync() override;
  void ItemChanged(const TRef<IInterface>& iItem) override;
  void ItemMetadataChanged(const TRef<IInterface>& iItem) override;
  void currentChanged(const QModelIndex& iCurrent, const QModelIndex& iPrevious) override;

 private:
  friend class TDBTemplateItemEditLink;
  QString ItemCellText(const TRef<IDBTemplateItem>& iItem, const TRef<IDBTemplateItemMetadata>& iMetadata,
                       int iIndex, int iColumn) const;
  QString SpecificCaption(const std::string& iID) const;
  void RebuildUnderrunRows();
  TListTreeNode* NodeOf(const QModelIndex& iRow) const;

  TRef<IDBConnection> fDatabase;
  TRef<IDBTemplate> fTemplate;
  TDBUserLevel fUserLevel;
  TDBTemplateEditorLists fLists;
  bool fListsLoaded = false;
  // Captions of specific items by ID; a request under way has an empty entry in fAsked.
  mutable std::unordered_map<std::string, QString> fIDAndTitleCache;
  mutable std::unordered_map<std::string, bool> fAsked;
  TDBTemplateNewItemButtons* fNewItemSource = nullptr;
  TDBTemplateItemEditLink* fEditLink;
};

// The column of new-item buttons: one per class, in the factory's order, captioned with the class
// description and filled with its colour. Pressing a button and moving the mouse drags the class; a
// click alone adds nothing.
class TDBTemplateNewItemButtons : public QWidget {
  Q_OBJECT
 public:
  TDBTemplateNewItemButtons(QWidget* iOwner, const std::vector<TRef<IFactoryClass>>& iClasses);

  int DragIndex() const { return fDragIndex; }
  void SetDragIndex(int iIndex) { fDragIndex = iIndex; }
  const std::vector<QPushButton*>& Buttons() const { return fButtons; }
  const TRef<IFactoryClass>& DragClass() const;

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  std::vector<TRef<IFactoryClass>> fClasses;
  std::vector<QPushButton*> fButtons;
  int fDragIndex = -1;
  QPoint fPressPos;
};

class TEditDBTemplateForm : public TBaseListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditDBTemplateForm, ClassIDAttribute("EditDBTemplateForm"))

 public:
  TEditDBTemplateForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);

  void SetList(const TRef<IBaseList>& iList) override;
  // Below ulManager both do nothing.
  void AddItem(const TRef<IInterface>& iObject) override;
  void ConfigureFocusedItem() override;
  // "Import" and "Export": one template as a file.
  void Import();
  void Export();

  TDBTemplateTreeView* TemplateTreeView() const { return fTemplateView; }
  TDBTemplateNewItemButtons* NewItemButtons() const { return bgNewItem; }
  TEditDBTemplateData& EditData() { return fEditData; }
  QAction* ImportAction() const { return acImport; }
  QAction* ExportAction() const { return acExport; }
  // Waits (with the events running) until the worker's lists are there; false when the page went.
  bool WaitForLists();

 protected:
  void FormCreate() override;
  void TreeViewColumnDblClick(const QModelIndex& iIndex) override;

 private:
  void UpdateFileActions();

  TRef<IDBConnection> fDatabase;
  TEditDBTemplateData fEditData;
  TDBTemplateTreeView* fTemplateView;
  TDBTemplateNewItemButtons* bgNewItem = nullptr;
  int fDblClickColumn = 0;
  QAction* acImport;
  QAction* acExport;
  QToolButton* tbLoad;
  QToolButton* tbSave;
};

class TDBAdminTemplateEditForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  TDBAdminTemplateEditForm(QWidget* iOwner, const TRef<IDBTemplate>& iTemplate, const TRef<IDBConnection>& iDatabase,
                           const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  TEditDBTemplateForm* EditForm() const { return fEditForm; }
  // "OK": refused with "You must enter a name." for an empty name.
  void OkClick();

  QTabWidget* pcMain;
  QLineEdit* edName;
  QPlainTextEdit* memDescription;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  TRef<IDBTemplate> fTemplate;
  TRef<IDBConnection> fDatabase;
  TEditDBTemplateForm* fEditForm = nullptr;
};

}  // namespace tarvok::gui
