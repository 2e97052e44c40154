// The item editor's "Database" page (TDBEditPlaylistItemPageForm) for items of a connected music
// database: tab "General/Music" assigns the item to folders and sets its weekday/hour restrictions and
// its earliest and latest scheduling dates; tab "Advertising" (only where the connection has the
// advertising module) edits the campaigns that book the item into the numbered advertising blocks.
//
//   TWeekHours hours;                                     // [weekday 0..6][hour], true: allowed
//   ApplyRestrictionClick(hours, 7, 0, true);             // Shift on the hour 7 header: only hour 7
//   std::string stats = CampaignStatisticsText(campaign, 4);
//
// Requests run on the connection's worker (TDBRequestQueue): the load of the general tab, the first
// showing of the advertising tab, and the three PUTs of a save, for which the editor's OK waits (their
// errors reach the editor). The page shows "Loading..." until its data is there. Users below
// ulManager see everything disabled and nothing is written.
#pragma once

#include <QTableWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/strings.h"
#include "classes/text_functions.h"
#include "gui/items/edit_item_page.h"
#include "playlist/db_connection.h"
#include "scheduler/advertising_campaign.h"
#include "scheduler/advertising_config.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStandardItem;
class QStandardItemModel;
class QTabWidget;
class QTimeEdit;
class QTreeView;

namespace tarvok::gui {

class TDBRequest;
class TDBRequestQueue;

// Weekday 0 (Monday) .. 6 x hour 0..23; true: the item may be scheduled.
using TWeekdayHourFilter = TWeekHours;

// A click on the restriction grid: a day column (1..7) on row iHour toggles that hour; column 0 with
// Shift allows iHour alone on every day; column 0 without Shift forbids iHour on all days when it is
// allowed on all, else allows it on all.
void ApplyRestrictionClick(TWeekdayHourFilter& ioHours, int iHour, int iColumn, bool iShift);
// A click on a header: a day's header forbids the whole day when all of it is allowed, else allows
// it; column 0's header does so for the whole week.
void ApplyRestrictionHeaderClick(TWeekdayHourFilter& ioHours, int iColumn);
bool AllHoursAllowed(const TWeekdayHourFilter& iHours);

// The campaign grid's rows: row r is hour r / iBlockCount, block r % iBlockCount + 1.
// A click on row iRow (column 0..7) of the grid; iInternal[b] tells whether block b is fed by the
// booked campaigns (the only blocks that have rows).
void ApplyCampaignClick(TDBCampaign& ioCampaign, int iBlockCount, int iRow, int iColumn, bool iShift);
void ApplyCampaignHeaderClick(TDBCampaign& ioCampaign, const std::vector<bool>& iInternal, int iColumn);
// "%d blocks selected", and ", %d plays total" when the campaign has a start and an end.
std::string CampaignStatisticsText(const TDBCampaign& iCampaign, int iBlockCount);
// The campaign list's text of the campaign at 1-based position iPosition (lines split by "\n").
std::string CampaignListText(const TDBCampaign& iCampaign, int iPosition);
// "%.2d / %.<n>d" with n the number of digits of the block count.
std::string AdBlockFormat(int iBlockCount);

// The day/hour grid of the restrictions and of the campaigns: column 0 names the row, columns 1..7
// are Monday to Sunday. Clicks come to OnCellClick (with the Shift state) and OnHeaderClick.
class TDBWeekGrid : public QTableWidget {
  Q_OBJECT
 public:
  explicit TDBWeekGrid(QWidget* iParent);
  std::function<void(int iRow, int iColumn, bool iShift)> OnCellClick;
  std::function<void(int iColumn)> OnHeaderClick;
  // A click as the mouse makes it (tests).
  void ClickCell(int iRow, int iColumn, bool iShift);
  void ClickHeader(int iColumn);
  // Whether cell (row, day 1..7) shows the OK mark.
  bool Marked(int iRow, int iColumn) const;
  void SetMark(int iRow, int iColumn, bool iOK, bool iShowCross);
};

class TDBEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBEditPlaylistItemPageForm, ClassIDAttribute("DBItem"),
                          ClassDescriptionAttribute("Database"), ClassPriorityAttribute(60))
 public:
  TDBEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TDBEditPlaylistItemPageForm() override;

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;

  bool Loaded() const { return fLoaded; }
  bool AdvertisingLoaded() const { return fAdvertisingLoaded; }
  bool CanEdit() const { return fCanEdit; }
  const TWeekdayHourFilter& RestrictionHours() const { return fRestrictionHours; }
  const std::vector<std::unique_ptr<TDBCampaign>>& Campaigns() const { return fCampaigns; }
  TDBCampaign* CurrentCampaign() const { return fCurrentCampaign; }
  // The folder node of this folder ID; null when none.
  QStandardItem* FolderNode(const std::string& iID) const;
  // Shows the advertising tab (loading it the first time).
  void ShowAdvertisingTab();
  // Campaign commands; Delete asks first.
  void AddCampaign();
  void CopyCampaign();
  void DeleteCampaigns();
  // Selects the campaign rows (0-based).
  void SelectCampaigns(const std::vector<int>& iRows);
  // The errors of campaign elements that did not load.
  const std::vector<std::string>& CampaignErrors() const { return fCampaignErrors; }

  QTabWidget* pcPages;
  QWidget *tsGeneral, *tsAdvertising;
  QLabel* lblLoading;
  QTreeView* tvFolders;
  QStandardItemModel* fFolderModel;
  TDBWeekGrid* sgRestrictions;
  QCheckBox *cbNotBefore, *cbNotAfter;
  QDateEdit *dtpNotBeforeDate, *dtpNotAfterDate;
  QTimeEdit *dtpNotBeforeTime, *dtpNotAfterTime;
  // Advertising.
  QListWidget* lbCampaigns;
  QPushButton *btnAdd, *btnCopy, *btnDelete;
  QCheckBox* cbEnabled;
  QLineEdit* edDescription;
  QCheckBox *cbStart, *cbEnd;
  QDateEdit *dtpStartDate, *dtpEndDate;
  QTimeEdit *dtpStartTime, *dtpEndTime;
  QComboBox* cbPosition;
  QSpinBox* sePriority;
  QLineEdit* edReminder;
  QListWidget* clbStations;
  QListWidget* clbRegions;
  TDBWeekGrid* sgCampaign;
  QLabel* lblStatistics;
  QLabel* lblNoBlocks;

 protected:
  void DoLoad() override;
  void DoSave() override;
  void DoCancel() override;
  // A click, Return, Space or F4 on the reminder field opens "Select Item".
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  struct TGeneralData;
  struct TAdvertisingData;

  void ShowGeneral(TGeneralData& iData);
  void ShowAdvertising(TAdvertisingData& iData);
  void FolderChanged(QStandardItem* iNode);
  void ShowRestrictions();
  void RestrictionCellClick(int iRow, int iColumn, bool iShift);
  void RestrictionHeaderClick(int iColumn);
  void UpdateDateEnables();
  void FillCampaignList();
  void UpdateCampaignRow(int iRow);
  void CampaignSelectionChanged();
  void ShowCurrentCampaign();
  void CampaignControlChanged();
  void ShowCampaignGrid();
  void UpdateCampaignEnables();
  void UpdateStatistics();
  void CampaignCellClick(int iRow, int iColumn, bool iShift);
  void CampaignHeaderClick(int iColumn);
  void ChooseReminder();
  std::vector<int> SelectedCampaignRows() const;
  TDBCampaign& NewCampaign();

  TRef<IDBConnection> fDatabase;
  std::string fDatabaseID;
  std::shared_ptr<TDBRequestQueue> fQueue;
  std::shared_ptr<TDBRequest> fRequest;
  bool fCanEdit = false;
  bool fLoaded = false;
  TRef<IStrings> fFolders;
  TRef<IStrings> fStations;
  std::string fCurrentStation;
  bool fFoldersChanged = false, fRestrictionsChanged = false, fCampaignsChanged = false;
  TWeekdayHourFilter fRestrictionHours{};
  TDBAdvertisingConfig fAdConfig;
  int fAdBlockCount = 0;
  std::string fAdBlockFormat;
  std::vector<bool> fInternalBlocks;
  std::vector<std::unique_ptr<TDBCampaign>> fCampaigns;
  std::vector<std::string> fCampaignErrors;
  TDBCampaign* fCurrentCampaign = nullptr;
  std::string fCampaignReminder;
  bool fAdvertisingPageWasShown = false;
  bool fAdvertisingLoaded = false;
  bool fDontUpdate = false;
  bool fFolderUpdate = false;
};

}  // namespace tarvok::gui
