// "Advertising Settings" (TDBAdvertisingSettingsForm): a station's advertising blocks (commercial
// breaks, up to 128) and the four import sources of external traffic files, kept as the station's
// configuration value "AdvertisingConfig".
//
//   std::unique_ptr<TDBAdvertisingSettingsForm> form(MakeForm<TDBAdvertisingSettingsForm>(this, connection, instance));
//   RunDBDialog(form.get());
//
// The value is read once, on the connection's worker (TDBRequestQueue); the controls are enabled when
// it has arrived. Every edit changes the configuration in memory at once; "Apply" and "OK" store it,
// and only when it differs from what was read or last stored, so that opening and confirming never
// writes the defaults over a value this version could not read. "OK" closes once the write has
// succeeded; a failed write is shown and the window keeps its edits. Only an administrator changes
// anything; every other user sees the settings read-only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "gui/database/db_forms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QTabBar;
class QTabWidget;

namespace tarvok {
class TDBAdvertisingConfig;
}

namespace tarvok::gui {

class TColorBox;
class TAdBlockListModel;

class TDBAdvertisingSettingsForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBAdvertisingSettingsForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                             const TRef<IInstanceData>& iInstance);
  ~TDBAdvertisingSettingsForm() override;

  // Whether the stored configuration has arrived (and the controls are enabled).
  bool Loaded() const { return fLoaded; }
  bool Writable() const { return fWritable; }
  // Whether a write waits for the worker.
  bool Busy() const { return fBusy; }
  // The configuration as edited; valid once loaded.
  const TDBAdvertisingConfig& Config() const { return *fConfig; }
  // The selected block, from 1; 0 for none.
  int SelectedBlock() const;
  void SelectBlock(int iBlock);
  // The import source the tabs show, 1 to 4.
  int CurrentImportSource() const;
  // The row text of a block: "Block n" (": name" when it has one), a line break, "Source n" or
  // "Internal".
  std::string BlockRowText(int iBlock) const;

  // The buttons' actions, as the buttons run them.
  void PickOpener();
  void PickCloser();
  void ClearOpener();
  void ClearCloser();
  void BrowseSourceFolder();
  // "Apply": stores the configuration when it was changed; with iClose the window then closes (OK).
  void Apply(bool iClose = false);

  QTabWidget* pcMain;
  QWidget *tsBlocks, *tsImportSources;
  QSpinBox* udBlockCount;
  QListView* vstBlocks;
  QGroupBox *gbGeneral, *gbOpenerCloser, *gbContainer, *gbAdvanced;
  QLineEdit* edBlockName;
  QComboBox* cbBlockSource;
  QLineEdit *edBlockOpener, *edBlockCloser;
  QLineEdit *edBlockContainerArtist, *edBlockContainerTitle;
  QComboBox* cbBlockContainerItemType;
  TColorBox* cbBlockContainerColor;
  QCheckBox* cbBlockAlwaysContainer;
  QLineEdit* edBlockAliasNumber;
  QTabBar* tcImportSources;
  QGroupBox *gbFileStyle, *gbFileLocation;
  QComboBox *cbFileFormat, *cbImportStyle, *cbHourSplitMode, *cbBlockSplitMode;
  QLineEdit *edHourSplitParameter, *edBlockSplitParameter;
  QCheckBox* cbRegionalized;
  QLineEdit *edSourceFolder, *edFilenameFormat;
  QPushButton* btnSourceFolder;
  QPushButton *btnOk, *btnCancel, *btnApply;

 protected:
  void accept() override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void ValueArrived(const std::string& iValue);
  void BlockCountChanged(int iCount);
  void BlockSelected();
  // The selected block from its fields.
  void BlockFieldChanged();
  void UpdateTitleHint();
  void LoadImportSource();
  void UpdateEnabling();
  void RepaintBlocks();

  std::unique_ptr<TDBAdvertisingConfig> fConfig;
  // The importer classes' IDs, in the order of the file format box.
  std::vector<std::string> fFileFormats;
  // The configuration as the database holds it, in the form Apply writes.
  std::string fStored;
  TAdBlockListModel* fBlockModel;
  bool fDontUpdate = false;
  bool fLoadingSource = false;
  bool fLoaded = false;
  bool fWritable = false;
  bool fBusy = false;
};

}  // namespace tarvok::gui
