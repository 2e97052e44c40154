// The music-template editor: the dialog "Edit Music Template" (TDBAdminMusicTemplateEditForm) with its
// 16 block tabs, the block page (TEditDBMusicBlockConfigForm, tree TDBMusicBlockTreeView) fed by the
// "Available Folders" list, the import settings of an external scheduler's files, and the transition
// rule page (TEditDBTransitionRuleListForm, tree TDBTransitionRuleListTreeView); the entry dialogs
// "Configure Music Block Item" and "Configure Transition".
//
//   std::unique_ptr<TDBAdminMusicTemplateEditForm> form(
//       MakeForm<TDBAdminMusicTemplateEditForm>(parent, musicTemplate, connection, instance));
//   if (form->exec() == QDialog::Accepted) connection->ProcessRequest("PUT", ...);   // the caller stores it
//
// Blocks are edited on clones that OK assigns back; the transition rules are the template's own list,
// which the caller drops with the template on Cancel.
//
// Threads: GUI thread. The folder list is read on the connection's worker; until it arrives the trees
// show "?" for folders and "Available Folders" is empty.
#pragma once

#include <QDialog>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "classes/strings.h"
#include "gui/base/config_dialog.h"
#include "gui/base/list_view.h"
#include "gui/config/list_config_page.h"
#include "gui/database/db_forms.h"
#include "playlist/db_connection.h"
#include "playlist/db_templates.h"
#include "playlist/file_storage.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabBar;
class QTabWidget;
class QTreeWidget;

namespace tarvok::gui {

// ---- the import-settings rules ----------------------------------------------------------------------

// The enabling of the split rows and the file-name pattern after the file style changed.
struct TImportStyleRules {
  bool HourSplitEnabled = true;
  bool BlockSplitEnabled = true;
  std::string FilenameFormat;
};
// The style's default pattern ("%Y-%M-%D", "-%h", "-%2B") with the extension of iOldFormat; an empty
// iOldFormat takes "." and iImporterExtension when iFirstImporter is false. The split modes play no
// part: only the style decides.
TImportStyleRules ImportStyleRules(TPlaylistImportStyle iStyle, const std::string& iOldFormat, bool iFirstImporter,
                                   const std::string& iImporterExtension);
// iFormat with its extension (from the last "." after the last slash) replaced by "." and iExtension;
// unchanged for an empty iExtension.
std::string ReplaceFormatExtension(const std::string& iFormat, const std::string& iExtension);
// The line of "Available Folders": "-- " per nesting level, then the name.
std::string FolderListLine(const std::string& iName, int iDepth);

// ---- pages and trees ---------------------------------------------------------------------------------

// What the two pages hand to their entry dialogs.
struct TEditDBMusicBlockConfigData {
  TRef<IDBConnection> Database;
  TRef<IStrings> Folders;
};
struct TEditDBTransitionRuleListConfigData {
  TRef<IDBConnection> Database;
  TRef<IStrings> Folders;
};

// "Folder (+ subfolders)" or the name alone; "?" for a folder missing from iFolders.
std::string FolderCellText(const TRef<IStrings>& iFolders, const std::string& iFolderID, bool iRecursive);

class TDBMusicBlockTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  enum TColumn { colNumber, colFolderItem, colFilter };
  TDBMusicBlockTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);

  void SetFolders(const TRef<IStrings>& iFolders);
  // The dialog's "Available Folders" and its folder list: a drop from there adds a folder entry.
  void SetDragSource(QListWidget* iListBox, const TRef<IStrings>& iFolders);
  QString CellText(int iRow, int iColumn) const;
  // A new folder entry for the folder line iLine of the drag source at list index iIndex (-1: end).
  void AddFolderEntry(int iLine, int iIndex);

  bool DragOver(QObject* iSource, const QModelIndex& iRow) override;
  void DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) override;

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;

 private:
  QString ItemCaption(const std::string& iID) const;

  TRef<IDBConnection> fDatabase;
  TRef<IStrings> fFolders;
  QListWidget* fDragSourceListBox = nullptr;
  TRef<IStrings> fDragFolders;
  mutable std::unordered_map<std::string, QString> fIDAndTitleCache;
};

class TDBTransitionRuleListTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  enum TColumn { colNumber, colItem1, colItem2, colFolder };
  TDBTransitionRuleListTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                const TRef<IInstanceData>& iInstance);
  void SetFolders(const TRef<IStrings>& iFolders);
  QString CellText(int iRow, int iColumn) const;

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;

 private:
  TRef<IDBConnection> fDatabase;
  TRef<IStrings> fFolders;
};

class TEditDBMusicBlockConfigForm : public TBaseListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditDBMusicBlockConfigForm, ClassIDAttribute("EditDBMusicBlockConfigForm"))
 public:
  TEditDBMusicBlockConfigForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                              const TRef<IInstanceData>& iInstance);
  void SetFolders(const TRef<IStrings>& iFolders);
  TDBMusicBlockTreeView* BlockTreeView() const { return fBlockView; }
  TEditDBMusicBlockConfigData& ConfigData() { return fData; }

 private:
  TDBMusicBlockTreeView* fBlockView;
  TEditDBMusicBlockConfigData fData;
};

class TEditDBTransitionRuleListForm : public TBaseListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditDBTransitionRuleListForm, ClassIDAttribute("EditDBTransitionRuleListForm"))
 public:
  TEditDBTransitionRuleListForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                const TRef<IInstanceData>& iInstance);
  void SetFolders(const TRef<IStrings>& iFolders);
  TDBTransitionRuleListTreeView* RuleTreeView() const { return fRuleView; }
  TEditDBTransitionRuleListConfigData& ConfigData() { return fData; }

 private:
  TDBTransitionRuleListTreeView* fRuleView;
  TEditDBTransitionRuleListConfigData fData;
};

// ---- entry dialogs -------------------------------------------------------------------------------------

class TDBMusicBlockConfigItemConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBMusicBlockConfigItemConfigForm, ClassIDAttribute("DBMusicBlockConfigItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, IDBMusicBlockConfigItem)
 public:
  // iData: the TEditDBMusicBlockConfigData of the block page (may be null).
  TDBMusicBlockConfigItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                    const TRef<IInstanceData>& iInstance);

  // A new filter for the row's attribute; an empty text removes the line.
  void SetFilterOfRow(int iRow, const std::string& iText);
  // Starts the "Filter" editor of the row with the values the database knows for its attribute.
  void EditFilterOfRow(int iRow);
  // What "Select Item" answered for the specific item: the ID, and the item radio button is checked.
  void ItemPicked(const std::string& iID);
  const std::string& ItemID() const { return fItemID; }
  const TRef<IStrings>& AttributeValues() const { return fAttributeValues; }

  QTabWidget* pcMain;
  QRadioButton* rbFolder;
  QRadioButton* rbItem;
  QComboBox* cbFolder;
  QCheckBox* cbRecursive;
  QLineEdit* edItem;
  QLineEdit* edOpener;
  QLineEdit* edCloser;
  QComboBox* cbItemType;
  QTreeWidget* vstAttributes;

 protected:
  void DoLoad() override;
  void DoSave() override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  QLineEdit* NewItemEdit(QWidget* iParent, const char* iName, std::string& ioID);
  void FillAttributeGrid();

  TEditDBMusicBlockConfigData* fConfig;
  TRef<IDBConnection> fDatabase;
  std::string fItemID, fOpenerID, fCloserID;
  TRef<IStrings> fAttributeNames;
  TRef<IStrings> fAttributeValues;
  std::unordered_map<QLineEdit*, std::string*> fItemEdits;
  bool fFilling = false;
};

class TDBTransitionRuleConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBTransitionRuleConfigForm, ClassIDAttribute("DBTransitionRuleConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, IDBTransitionRule)
 public:
  // iData: the TEditDBTransitionRuleListConfigData of the rule page (may be null).
  TDBTransitionRuleConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);
  // Refills a value list as it drops down: the values of the standard attribute named in the
  // matching name combo, none when there is no such attribute.
  void RefillValues(int iItem);

  QSpinBox* udMusicItemCount;
  QComboBox* cbItem1AttributeName;
  QComboBox* cbItem1AttributeValue;
  QComboBox* cbItem2AttributeName;
  QComboBox* cbItem2AttributeValue;
  QComboBox* cbFolder;
  QCheckBox* cbRecursive;

 protected:
  void DoLoad() override;
  void DoSave() override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  TEditDBTransitionRuleListConfigData* fConfig;
  TRef<IStandardAttributeList> fAttributes;
};

// ---- the dialog ------------------------------------------------------------------------------------------

class TDBAdminMusicTemplateEditForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBAdminMusicTemplateEditForm(QWidget* iOwner, const TRef<IDBMusicTemplate>& iTemplate,
                                const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  // "OK": the linked fields, the file format and the 16 blocks go into the template.
  void OkClick();
  // Whether the folder list has arrived from the worker.
  bool FoldersLoaded() const { return fFoldersLoaded; }
  const TRef<IDBMusicBlockConfig>& WorkingBlock(int iBlock) const {
    return fBlockConfig[static_cast<size_t>(iBlock - 1)];
  }
  // The block shown (1..16).
  int ShownBlock() const;
  // A double-click on a line of "Available Folders".
  void AvailableFolderDblClick(int iLine);
  TEditDBMusicBlockConfigForm* MusicBlockConfigForm() const { return fMusicBlockConfigForm; }
  TEditDBTransitionRuleListForm* TransitionsConfigForm() const { return fTransitionsConfigForm; }
  const std::vector<TRef<IFactoryClass>>& FileFormats() const { return fFileFormats; }

  QTabWidget* pcMain;
  QLineEdit* edName;
  QPlainTextEdit* memDescription;
  QGroupBox* rgKind;
  QTabBar* tcBlocks;
  QComboBox* cbFolderMode;
  QListWidget* lbAvailableFolders;
  QComboBox* cbFileFormat;
  QComboBox* cbImportStyle;
  QComboBox* cbHourSplitMode;
  QLineEdit* edHourSplitParameter;
  QComboBox* cbBlockSplitMode;
  QLineEdit* edBlockSplitParameter;
  QLineEdit* edSourceFolder;
  QPushButton* btnSourceFolder;
  QLineEdit* edFilenameFormat;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  void ShowFolders(const TRef<IStrings>& iFolders);
  void BlockTabChanged();
  void ImportStyleChanged();
  void UpdateSplitEnabling();
  void FileFormatChanged();
  void BrowseSourceFolder();

  TRef<IDBMusicTemplate> fTemplate;
  TRef<IStrings> fFolders;
  bool fFoldersLoaded = false;
  std::vector<TRef<IFactoryClass>> fFileFormats;
  std::array<TRef<IDBMusicBlockConfig>, 16> fBlockConfig;
  TEditDBMusicBlockConfigForm* fMusicBlockConfigForm = nullptr;
  TEditDBTransitionRuleListForm* fTransitionsConfigForm = nullptr;
  QWidget* pnlBlock = nullptr;
  QWidget* pnlTransitions = nullptr;
  bool fLoading = false;
};

// Adds the two entry dialogs to the module "DBLite".
void InstallDBMusicTemplateDialogs();

}  // namespace tarvok::gui
