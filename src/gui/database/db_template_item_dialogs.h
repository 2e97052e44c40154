// The configuration dialogs of hour-template items: the common dialog (timing, duration, opener and
// closer, options, the 7 × 24 hour restrictions) and one per item kind on top of it (random,
// specific, dummy, music, sub-playlist, sub-playlist container, advertising, region container). The
// framework opens the most derived dialog whose interface the item has.
//
//   TEditDBTemplateData data = page->EditData();        // connection, folders, sub-playlists, ...
//   TRef<IConfigFormAdapter> dialog = FindConfigFormAdapter(factory, item);
//   dialog->ConfigureObject(instance, item, &data);      // the item changes only on OK or Apply
//
// InstallDBTemplateItemDialogs adds their registrations to the database, advertising and regions
// modules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "classes/strings.h"
#include "classes/text_functions.h"
#include "gui/base/config_dialog.h"
#include "gui/database/db_template_editor.h"
#include "playlist/db_connection.h"
#include "playlist/db_templates.h"
#include "scheduler/advertising_item.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabBar;
class QTabWidget;
class QTableWidget;
class QTimeEdit;
class QObject;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvok {
class TDBAdvertisingConfig;
}

namespace tarvok::gui {

// Opens the filter cell (column 1) of iRow for editing, offering the values the library knows for
// the attribute iName (read on the connection's worker; typed freely without them or without a
// connection). iContext drops the answer once it is gone.
// A read-only item field named iName, "Select..." as its placeholder and hint: iOwner's event filter
// takes its clicks (to pick an item); its clear action empties it and ioID through the connection
// iDatabase holds when it is clicked.
QLineEdit* NewSelectItemEdit(QWidget* iParent, const char* iName, QObject* iOwner, const TRef<IDBConnection>& iDatabase,
                             std::string& ioID);
void EditAttributeFilterCell(QObject* iContext, QTreeWidget* iTree, QTreeWidgetItem* iRow, const std::string& iName,
                             const TRef<IDBConnection>& iDatabase);

class TColorBox;

class TBaseDBTemplateItemConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseDBTemplateItemConfigForm, ClassIDAttribute("BaseDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, IDBTemplateItem)

 public:
  // iData: the TEditDBTemplateData of the page that opens the dialog (may be null).
  TBaseDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                const TRef<IInstanceData>& iInstance);

  // The hour-restriction grid's clicks: a day cell toggles its hour; the hour cell toggles the row
  // (cleared when set on all seven days, else set), with Shift it allows only that hour; a day's
  // header toggles the day, the first column's header the whole grid.
  void ClickRestrictionCell(int iHour, int iColumn, bool iShift);
  void ClickRestrictionHeader(int iColumn);
  const TWeekHours& RestrictionHours() const { return fRestrictionHours; }
  const std::string& OpenerID() const { return fOpenerID; }
  const std::string& CloserID() const { return fCloserID; }

  QTabWidget* pcMain;
  QWidget* tsGeneral;
  QWidget* tsSettings;
  QWidget* tsRestrictions;
  QGroupBox* gbDuration;
  QTimeEdit* dtpDuration;
  QCheckBox* cbInfinite;
  QGroupBox* gbTiming;
  QComboBox* cbTiming;
  QTimeEdit* dtpFixTime;
  QLineEdit* edFixTimeFrame;
  QGroupBox* gbOpenerCloser;
  QLineEdit* edOpener;
  QLineEdit* edCloser;
  QGroupBox* gbOptions;
  QListWidget* clbOptions;
  QGroupBox* gbRestrictions;
  QTableWidget* vstRestrictions;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // The enabling rules of the timing, fixed time, frame and duration.
  void UpdateControls();
  // A new page with a vertical layout at the end; a group with a vertical layout on a page.
  QWidget* AddPage(const char* iCaption, const char* iName);
  static QGroupBox* AddGroup(QWidget* iPage, const char* iCaption, const char* iName, int iIndex = -1);
  // Puts the timing and opener/closer groups on "General" (specific and sub-playlist items).
  void MoveTimingToGeneral();
  // A read-only item edit with "Select..." and its clear action; a click picks, the action clears.
  QLineEdit* NewItemEdit(QWidget* iParent, const char* iName, std::string& ioID);
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

  TEditDBTemplateData* fEditData;
  TRef<IDBConnection> fDatabase;
  std::string fOpenerID;
  std::string fCloserID;
  TWeekHours fRestrictionHours{};

 private:
  void ShowRestrictions();
  std::unordered_map<QLineEdit*, std::string*> fItemEdits;
};

class TRandomDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TRandomDBTemplateItemConfigForm, ClassIDAttribute("RandomDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDBTemplateItemConfigForm, IBaseRandomDBTemplateItem)

 public:
  TRandomDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                  const TRef<IInstanceData>& iInstance);

  // Starts editing the "Filter" cell of the row, once the values known for its attribute are there.
  void EditFilterOfRow(int iRow);
  // A new filter text for the row's attribute; an empty text removes the filter.
  void SetFilterOfRow(int iRow, const std::string& iText);
  const TRef<IStrings>& AttributeNames() const { return fAttributeNames; }
  const TRef<IStrings>& AttributeValues() const { return fAttributeValues; }

  QWidget* tsFilters;
  QGroupBox* gbFolder;
  QComboBox* cbFolder;
  QCheckBox* cbRecursive;
  QGroupBox* gbTypeFilter;
  QComboBox* cbItemType;
  QGroupBox* gbAttributeFilter;
  QTreeWidget* vstAttributes;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void FillAttributeGrid();

  TRef<IStrings> fAttributeNames;
  TRef<IStrings> fAttributeValues;
  // The folder the item had when it is not in the list, and the entry shown for it then.
  bool fFolderKnown = true;
  int fFolderShownIndex = -1;
  std::string fLoadedFolder;
  bool fFilling = false;
};

class TSpecificDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TSpecificDBTemplateItemConfigForm, ClassIDAttribute("SpecificDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDBTemplateItemConfigForm, ISpecificDBTemplateItem)

 public:
  TSpecificDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                    const TRef<IInstanceData>& iInstance);
  const std::string& ItemID() const { return fItemID; }

  QGroupBox* gbItem;
  QLineEdit* edItem;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  std::string fItemID;
};

class TDummyDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDummyDBTemplateItemConfigForm, ClassIDAttribute("DummyDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDBTemplateItemConfigForm, IBaseDummyDBTemplateItem)

 public:
  TDummyDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                 const TRef<IInstanceData>& iInstance);

  QGroupBox* gbItemProperties;
  QLineEdit* edItemTitle;
  QLineEdit* edItemArtist;
  QComboBox* cbItemType;
  TColorBox* cbItemColor;
};

class TBaseMusicDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseMusicDBTemplateItemConfigForm, ClassIDAttribute("BaseMusicDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDBTemplateItemConfigForm, IMusicDBTemplateItem)

 public:
  TBaseMusicDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                     const TRef<IInstanceData>& iInstance);

  QGroupBox* gbBlock;
  QLineEdit* edBlock;
  QSpinBox* udBlock;
};

class TBaseSubPlaylistDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseSubPlaylistDBTemplateItemConfigForm,
                          ClassIDAttribute("BaseSubPlaylistDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDBTemplateItemConfigForm, ISubPlaylistDBTemplateItem)

 public:
  TBaseSubPlaylistDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                           const TRef<IInstanceData>& iInstance);

  QGroupBox* gbSubPlaylist;
  QComboBox* cbSubPlaylist;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TSubPlaylistContainerDBTemplateItemConfigForm : public TBaseSubPlaylistDBTemplateItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TSubPlaylistContainerDBTemplateItemConfigForm,
                          ClassIDAttribute("SubPlaylistContainerDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseSubPlaylistDBTemplateItemConfigForm, ISubPlaylistContainerDBTemplateItem)

 public:
  TSubPlaylistContainerDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                const TRef<IInstanceData>& iInstance);

  QGroupBox* gbContainerProperties;
  QLineEdit* edTitle;
  QLineEdit* edArtist;
  QComboBox* cbItemType;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// The advertising item: which of the station's blocks it places.
class TAdvertisingDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TAdvertisingDBTemplateItemConfigForm, ClassIDAttribute("AdvertisingDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDBTemplateItemConfigForm, IAdvertisingDBTemplateItem)

 public:
  // The blocks come from the editor's data (read on the worker); without it, the default blocks.
  TAdvertisingDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                       const TRef<IInstanceData>& iInstance);

  QGroupBox* gbBlock;
  QComboBox* cbBlock;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  std::shared_ptr<const TDBAdvertisingConfig> fAdConfig;
};

// The region container item: per configured region the sub-playlist that fills it.
class TRegionContainerDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TRegionContainerDBTemplateItemConfigForm,
                          ClassIDAttribute("RegionContainerDBTemplateItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDBTemplateItemConfigForm, IRegionContainerDBTemplateItem)

 public:
  TRegionContainerDBTemplateItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                           const TRef<IInstanceData>& iInstance);

  // The working number of region r (1..255).
  int32_t WorkingSubPlaylist(int iRegion) const { return fSubPlaylist[static_cast<size_t>(iRegion)]; }

  QGroupBox* gbContainerProperties;
  QLineEdit* edTitle;
  QLineEdit* edArtist;
  QComboBox* cbItemType;
  QComboBox* cbAutoFillMethod;
  QWidget* tsContent;
  QTabBar* tcRegion;
  QGroupBox* gbSubPlaylist;
  QComboBox* cbCategory;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void ShowRegion();
  std::array<int32_t, 256> fSubPlaylist{};
};

// Adds the dialogs' registrations to the modules "DBLite" (the common, random, specific, dummy and
// music dialogs), "DBPro" (the sub-playlist dialogs), "DBAdvertising" and "Regions".
void InstallDBTemplateItemDialogs();

}  // namespace tarvok::gui
