// The item editor's database page: folders, restrictions and campaigns of a music database item.
#include "gui/database/db_item_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QAction>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_forms.h"
#include "gui/database/db_item_history_page.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_routines.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Reads an item's database records through a request queue, lets the user edit them in widgets and
// writes the changed groups back. DoLoad posts the first read and ShowGeneral fills the folder
// tree and hour grid; the advertising data follows when its tab is first shown. Free functions
// apply grid clicks to the hour filter or the campaign, and the page then repaints the marks.
// fDontUpdate and fFolderUpdate keep changes made by code from counting as edits, while three
// changed flags tell DoSave which documents to send. fCurrentCampaign points into fCampaigns
// without owning anything, so it must be reset when its campaign goes.
const QDate kPageDateEpoch(1899, 12, 30);
// The whole part of a TDateTime counts days from the epoch and the fraction is the time of day, so
// 1.75 falls on 1899-12-31.
QDate PageQDate(TDateTime iValue) { return kPageDateEpoch.addDays(static_cast<qint64>(std::floor(iValue))); }
QTime PageQTime(TDateTime iValue) {
  const double fraction = iValue - std::floor(iValue);
  // Works in milliseconds: a fraction of 0.75 gives 64800000, which is 18:00. The modulo turns a
  // fraction that rounds up to a full day into 0.
  return QTime(0, 0).addMSecs(static_cast<int>(std::llround(fraction * 86400000.0)) % 86400000);
}
// Date of the date picker plus time of day of the time picker.
TDateTime PickedDateTime(const QDateEdit* iDate, const QTimeEdit* iTime) {
  // Inverse of PageQDate and PageQTime: 1899-12-31 at 06:00 gives 1 + 0.25 = 1.25.
  return static_cast<double>(kPageDateEpoch.daysTo(iDate->date())) + iTime->time().msecsSinceStartOfDay() / 86400000.0;
}

constexpr int kDays = 7;
constexpr int kHours = 24;
// The check mark is also the state that Marked looks for in a cell, so SetMark and Marked must use
// the same text.
const QString kOKMark = QString::fromUtf8("\u2714");
const QString kCrossMark = QString::fromUtf8("\u2716");

bool AllOfDay(const TWeekdayHourFilter& iHours, int iDay) {
  for (int h = 0; h < kHours; ++h)
    if (!iHours[iDay][h]) return false;
  return true;
}

// The hour index (hours since the zero date) of a moment, exact for whole seconds.
int64_t HourIndex(TDateTime iValue) { return static_cast<int64_t>(std::floor(std::llround(iValue * 86400.0) / 3600.0)); }

}  // namespace

// ---- the rules -------------------------------------------------------------------------------------

bool AllHoursAllowed(const TWeekdayHourFilter& iHours) {
  for (int d = 0; d < kDays; ++d)
    if (!AllOfDay(iHours, d)) return false;
  return true;
}

// Column 0 stands for the hour across the whole week, columns 1 to 7 for the days at index 0 to 6
// of the filter. A click on a day cell flips that one hour; Shift matters only in column 0.
void ApplyRestrictionClick(TWeekdayHourFilter& ioHours, int iHour, int iColumn, bool iShift) {
  if (iHour < 0 || iHour >= kHours || iColumn < 0 || iColumn > kDays) return;
  if (iColumn > 0) {
    ioHours[iColumn - 1][iHour] = !ioHours[iColumn - 1][iHour];
    return;
  }
  // With Shift the clicked hour becomes the sole allowed one: row 8 leaves 08 allowed on each day
  // and bars the other 23 hours.
  if (iShift) {
    for (int d = 0; d < kDays; ++d)
      for (int h = 0; h < kHours; ++h) ioHours[d][h] = h == iHour;
    return;
  }
  // The row is read completely before it is written, since flipping while testing would change the
  // answer. A mixed row, say allowed on 3 of 7 days, becomes fully allowed; a second click then
  // bars it on all days.
  bool all = true;
  for (int d = 0; d < kDays; ++d) all = all && ioHours[d][iHour];
  for (int d = 0; d < kDays; ++d) ioHours[d][iHour] = !all;
}

// Toggles a whole day, or the whole week for column 0, by the same rule as an hour row: anything
// short of fully allowed becomes fully allowed, and a full range is cleared.
void ApplyRestrictionHeaderClick(TWeekdayHourFilter& ioHours, int iColumn) {
  if (iColumn < 0 || iColumn > kDays) return;
  // The state is taken before the loop, because filling the first day would already change the
  // result for the whole week.
  const bool all = iColumn == 0 ? AllHoursAllowed(ioHours) : AllOfDay(ioHours, iColumn - 1);
  for (int d = 0; d < kDays; ++d)
    if (iColumn == 0 || d == iColumn - 1) ioHours[d].fill(!all);
}

// Rows run through the blocks of hour 0, then those of hour 1, and so on, with blocks numbered
// from 1. With 4 blocks, row 9 is hour 9 / 4 = 2 and block 9 % 4 + 1 = 2. A block count of zero
// returns before the division.
void ApplyCampaignClick(TDBCampaign& ioCampaign, int iBlockCount, int iRow, int iColumn, bool iShift) {
  if (iBlockCount <= 0 || iRow < 0 || iRow >= kHours * iBlockCount || iColumn < 0 || iColumn > kDays) return;
  const int hour = iRow / iBlockCount, block = iRow % iBlockCount + 1;
  if (iColumn > 0) {
    ioCampaign.SetEntry(iColumn, hour, block, !ioCampaign.GetEntry(iColumn, hour, block));
    return;
  }
  bool all = true;
  for (int d = 1; d <= kDays; ++d) all = all && ioCampaign.GetEntry(d, hour, block);
  // Shift spreads the toggle over all 24 hours of this block, but the new value still depends on
  // the clicked hour alone. If the block is booked on all seven days at that hour, it is cleared
  // for the whole week, otherwise it is booked for the whole week.
  if (iShift) {
    for (int d = 1; d <= kDays; ++d)
      for (int h = 0; h < kHours; ++h) ioCampaign.SetEntry(d, h, block, !all);
    return;
  }
  for (int d = 1; d <= kDays; ++d) ioCampaign.SetEntry(d, hour, block, !all);
}

// Toggles one day, or the week for column 0, over the internal blocks. iInternal is indexed by
// block number, so entry 0 is skipped, and entries in other blocks are neither tested nor changed.
void ApplyCampaignHeaderClick(TDBCampaign& ioCampaign, const std::vector<bool>& iInternal, int iColumn) {
  if (iColumn < 0 || iColumn > kDays) return;
  // Both passes share this walk, so the cells tested are exactly the cells written.
  auto each = [&](const std::function<void(int, int, int)>& iDo) {
    for (int d = 1; d <= kDays; ++d) {
      if (iColumn != 0 && d != iColumn) continue;
      for (int h = 0; h < kHours; ++h)
        for (size_t b = 1; b < iInternal.size(); ++b)
          if (iInternal[b]) iDo(d, h, static_cast<int>(b));
    }
  };
  // With no internal block the walk visits nothing: all stays true and the second pass writes
  // nothing.
  bool all = true;
  each([&](int d, int h, int b) { all = all && ioCampaign.GetEntry(d, h, b); });
  each([&](int d, int h, int b) { ioCampaign.SetEntry(d, h, b, !all); });
}

// Gives the number of booked cells in the week and, for a campaign with both a start and an end,
// how many plays fall into that period.
std::string CampaignStatisticsText(const TDBCampaign& iCampaign, int iBlockCount) {
  // Blocks above iBlockCount are left out, so entries a campaign holds for them do not enter
  // either figure.
  auto bookedAt = [&](int iDay, int iHour) {
    int count = 0;
    for (int b = 1; b <= iBlockCount; ++b) count += iCampaign.HasEntry(iDay, iHour, b) ? 1 : 0;
    return count;
  };
  int blocks = 0;
  for (int d = 1; d <= kDays; ++d)
    for (int h = 0; h < kHours; ++h) blocks += bookedAt(d, h);
  std::string text = Format(Tr("%d blocks selected"), blocks);
  // A total needs both ends; with one of them open the period has no finite number of hours.
  if (iCampaign.NotBefore != 0 && iCampaign.NotAfter != 0) {
    // Whole hours from the full hour at or before the start while before the end.
    const int64_t endSeconds = std::llround(iCampaign.NotAfter * 86400.0);
    int64_t plays = 0;
    // An end on the full hour does not count the hour it begins: from 08:30 to 10:00 the hours 8
    // and 9 count, while an end at 10:00:01 adds hour 10. An end at or before the first full hour
    // gives 0.
    for (int64_t hour = HourIndex(iCampaign.NotBefore); hour * 3600 < endSeconds; ++hour) {
      // Rounds down for hours before the zero date too, where integer division would round toward
      // zero: hour -1 gives (-1 - 23) / 24 = -1 and hour -25 gives -2. The hour of the day below
      // therefore stays within 0 to 23.
      const int64_t day = hour >= 0 ? hour / 24 : (hour - 23) / 24;
      plays += bookedAt(DayOfTheWeek(static_cast<double>(day)), static_cast<int>(hour - day * 24));
    }
    text += ", " + Format(Tr("%d plays total"), static_cast<int>(plays));
  }
  return text;
}

// The first line is the description, or a name made from the 1-based position if there is none;
// the period follows on one or two more lines. The text therefore depends on the row, and rows
// after a deleted campaign need new captions.
std::string CampaignListText(const TDBCampaign& iCampaign, int iPosition) {
  std::string text = iCampaign.Description.empty() ? Format(Tr("Campaign %d"), iPosition) : iCampaign.Description;
  if (!iCampaign.Enabled) text += std::string(" ") + Tr("(disabled)");
  text += "\n";
  // A date of 0 means that this side of the period is open.
  const bool start = iCampaign.NotBefore != 0, end = iCampaign.NotAfter != 0;
  if (!start && !end)
    text += Tr("permanent");
  else if (!end)
    text += FormatDateTime("ddddd t", iCampaign.NotBefore) + " -";
  else if (!start)
    text += "- " + FormatDateTime("ddddd t", iCampaign.NotAfter);
  else
    text += FormatDateTime("ddddd t", iCampaign.NotBefore) + " -\n" + FormatDateTime("ddddd t", iCampaign.NotAfter);
  return text;
}

// Builds a format whose block number is padded to the width of the largest one. With 12 blocks it
// is "%.2d / %.2d", so hour 7 and block 3 read "07 / 03". The lower limit of 1 keeps a minus sign
// from being counted as a digit.
std::string AdBlockFormat(int iBlockCount) {
  return "%.2d / %." + std::to_string(std::to_string(std::max(iBlockCount, 1)).size()) + "d";
}

// ---- the grid --------------------------------------------------------------------------------------

TDBWeekGrid::TDBWeekGrid(QWidget* iParent) : QTableWidget(iParent) {
  // Column 0 is left for the row captions that the page fills in; the seven days follow as columns
  // 1 to 7.
  setColumnCount(kDays + 1);
  // Cells are not typed into. Their marks change when the page handles a click and calls SetMark.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Monday to Sunday, the first letter of the locale's short day names.
  QStringList captions{QString()};
  const QLocale locale;
  // Qt numbers the days from 1 for Monday, which matches the column numbers.
  for (int d = 1; d <= kDays; ++d) captions << locale.dayName(d, QLocale::ShortFormat).left(1);
  setHorizontalHeaderLabels(captions);
  // Shift is read at the moment of the click, because the cellClicked signal does not carry the
  // keyboard state.
  connect(this, &QTableWidget::cellClicked, this, [this](int iRow, int iColumn) {
    ClickCell(iRow, iColumn, QApplication::keyboardModifiers() & Qt::ShiftModifier);
  });
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int iColumn) { ClickHeader(iColumn); });
}

// The grid changes no mark by itself. It passes the click to the handler, whose owner changes the
// data and repaints; without a handler the click has no effect.
void TDBWeekGrid::ClickCell(int iRow, int iColumn, bool iShift) {
  if (OnCellClick) OnCellClick(iRow, iColumn, iShift);
}
void TDBWeekGrid::ClickHeader(int iColumn) {
  if (OnHeaderClick) OnHeaderClick(iColumn);
}

// The cell text serves as the state: a cross, an empty text and a missing cell all count as not
// marked.
bool TDBWeekGrid::Marked(int iRow, int iColumn) const {
  const QTableWidgetItem* cell = item(iRow, iColumn);
  return cell && cell->text() == kOKMark;
}

// Creates a missing cell on first use, and the table then owns it. With iShowCross a negative
// state shows as a cross, as for barred hours; without it the cell stays blank, as for unbooked
// blocks.
void TDBWeekGrid::SetMark(int iRow, int iColumn, bool iOK, bool iShowCross) {
  QTableWidgetItem* cell = item(iRow, iColumn);
  if (!cell) {
    cell = new QTableWidgetItem;
    cell->setTextAlignment(Qt::AlignCenter);
    setItem(iRow, iColumn, cell);
  }
  cell->setText(iOK ? kOKMark : iShowCross ? kCrossMark : QString());
  cell->setForeground(iOK ? QColor(0, 128, 0) : QColor(192, 0, 0));
}

// ---- the page --------------------------------------------------------------------------------------

struct TDBEditPlaylistItemPageForm::TGeneralData {
  // Folder ids as text, whether the reply held strings or numbers, so that they compare with the
  // ids kept in the tree nodes.
  std::vector<std::string> ItemFolders;
  // In both lists the name part is the id and the value part the caption. For folders the attached
  // data is the depth in the tree.
  TRef<IStrings> Folders, Stations;
  std::string Station;
  // Starts at read-only, so editing stays locked unless the connection reports at least ulManager.
  TDBUserLevel UserLevel = ulReadOnly;
  bool Advertising = false;
  // The reply as it came; ShowGeneral treats anything but an object as having no entries.
  TRef<IPersistentStorage> Restrictions;
};

struct TDBEditPlaylistItemPageForm::TAdvertisingData {
  std::string Config;
  // The reply as it came; ShowAdvertising expects an array with one object for each campaign.
  TRef<IPersistentStorage> Campaigns;
};

// Builds the widgets of both tabs once and connects them. Apart from the regions, which come from
// the instance, the contents arrive later through ShowGeneral and ShowAdvertising.
TDBEditPlaylistItemPageForm::TDBEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  lblLoading = new QLabel(TrQ("Loading..."), this);
  lblLoading->hide();
  layout->addWidget(lblLoading);
  pcPages = new QTabWidget(this);
  layout->addWidget(pcPages, 1);

  // General/Music
  tsGeneral = new QWidget;
  pcPages->addTab(tsGeneral, TrQ("General/Music"));
  auto* general = new QHBoxLayout(tsGeneral);
  auto* folderBox = new QGroupBox(TrQ("Folder Assignment"), tsGeneral);
  auto* folderLayout = new QVBoxLayout(folderBox);
  tvFolders = new QTreeView(folderBox);
  tvFolders->setHeaderHidden(true);
  fFolderModel = new QStandardItemModel(tvFolders);
  tvFolders->setModel(fFolderModel);
  folderLayout->addWidget(tvFolders);
  general->addWidget(folderBox, 1);
  // This signal also fires when code sets a check state, which is why FolderChanged tests
  // fFolderUpdate.
  connect(fFolderModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem* iNode) { FolderChanged(iNode); });

  auto* restrictionBox = new QGroupBox(TrQ("Hour Restrictions"), tsGeneral);
  auto* restrictionLayout = new QVBoxLayout(restrictionBox);
  sgRestrictions = new TDBWeekGrid(restrictionBox);
  sgRestrictions->setRowCount(kHours);
  for (int h = 0; h < kHours; ++h) {
    auto* cell = new QTableWidgetItem(QString::asprintf("%.2d", h));
    sgRestrictions->setItem(h, 0, cell);
  }
  sgRestrictions->OnCellClick = [this](int r, int c, bool s) { RestrictionCellClick(r, c, s); };
  sgRestrictions->OnHeaderClick = [this](int c) { RestrictionHeaderClick(c); };
  restrictionLayout->addWidget(sgRestrictions, 1);
  // Creates one row of check box, date and time and hands the widgets back through the reference
  // parameters, so the same code serves both limits.
  auto dateRow = [&](const char* iCaption, QCheckBox*& oBox, QDateEdit*& oDate, QTimeEdit*& oTime) {
    auto* row = new QHBoxLayout;
    oBox = new QCheckBox(TrQ(iCaption), restrictionBox);
    oDate = new QDateEdit(restrictionBox);
    oDate->setCalendarPopup(true);
    oTime = new QTimeEdit(restrictionBox);
    oTime->setDisplayFormat("HH:mm:ss");
    row->addWidget(oBox);
    row->addWidget(oDate);
    row->addWidget(oTime);
    restrictionLayout->addLayout(row);
    auto changed = [this] {
      // Filling the widgets in ShowGeneral triggers these signals as well; without the test,
      // loading an item would already mark its restrictions as changed.
      if (fDontUpdate) return;
      fRestrictionsChanged = true;
      UpdateDateEnables();
    };
    connect(oBox, &QCheckBox::toggled, this, changed);
    connect(oDate, &QDateEdit::dateChanged, this, changed);
    connect(oTime, &QTimeEdit::timeChanged, this, changed);
  };
  dateRow("Don't schedule before", cbNotBefore, dtpNotBeforeDate, dtpNotBeforeTime);
  dateRow("Don't schedule after", cbNotAfter, dtpNotAfterDate, dtpNotAfterTime);
  general->addWidget(restrictionBox, 1);

  // Advertising
  tsAdvertising = new QWidget;
  pcPages->addTab(tsAdvertising, TrQ("Advertising"));
  auto* advertising = new QHBoxLayout(tsAdvertising);
  auto* listSide = new QVBoxLayout;
  lbCampaigns = new QListWidget(tsAdvertising);
  // Several campaigns can be selected for deletion, while the details on the right need exactly
  // one.
  lbCampaigns->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listSide->addWidget(lbCampaigns, 1);
  auto* commands = new QHBoxLayout;
  btnAdd = new QPushButton(TrQ("Add"), tsAdvertising);
  btnAdd->setToolTip(TrQ("Add Campaign"));
  btnCopy = new QPushButton(TrQ("Copy"), tsAdvertising);
  btnCopy->setToolTip(TrQ("Create a copy of this campaign"));
  btnDelete = new QPushButton(TrQ("Delete"), tsAdvertising);
  btnDelete->setToolTip(TrQ("Delete selected campaigns"));
  for (QPushButton* b : {btnAdd, btnCopy, btnDelete}) commands->addWidget(b);
  listSide->addLayout(commands);
  advertising->addLayout(listSide, 1);
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddCampaign(); });
  connect(btnCopy, &QPushButton::clicked, this, [this] { RunGuarded([this] { CopyCampaign(); }, this); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteCampaigns(); });
  connect(lbCampaigns, &QListWidget::itemSelectionChanged, this, [this] { CampaignSelectionChanged(); });

  auto* details = new QVBoxLayout;
  cbEnabled = new QCheckBox(TrQ("Campaign is enabled"), tsAdvertising);
  details->addWidget(cbEnabled);
  auto* form = new QGridLayout;
  form->addWidget(new QLabel(TrQ("Description"), tsAdvertising), 0, 0);
  edDescription = new QLineEdit(tsAdvertising);
  form->addWidget(edDescription, 0, 1, 1, 3);
  auto periodRow = [&](int iRow, const char* iCaption, QCheckBox*& oBox, QDateEdit*& oDate, QTimeEdit*& oTime) {
    oBox = new QCheckBox(TrQ(iCaption), tsAdvertising);
    oDate = new QDateEdit(tsAdvertising);
    oDate->setCalendarPopup(true);
    oTime = new QTimeEdit(tsAdvertising);
    oTime->setDisplayFormat("HH:mm:ss");
    form->addWidget(oBox, iRow, 0);
    form->addWidget(oDate, iRow, 1);
    form->addWidget(oTime, iRow, 2);
  };
  periodRow(1, "Start", cbStart, dtpStartDate, dtpStartTime);
  periodRow(2, "End", cbEnd, dtpEndDate, dtpEndTime);
  form->addWidget(new QLabel(TrQ("Placement"), tsAdvertising), 3, 0);
  cbPosition = new QComboBox(tsAdvertising);
  // The index in this box is cast directly to and from TDBCampaignPosition, so the order here must
  // match the numeric values of the enumeration.
  for (TDBCampaignPosition p : {cpAnywhere, cpBeginning, cpEnd})
    cbPosition->addItem(QString::fromStdString(TEnum<TDBCampaignPosition>::ToCaption(p)));
  form->addWidget(cbPosition, 3, 1);
  form->addWidget(new QLabel(TrQ("Priority:"), tsAdvertising), 3, 2);
  sePriority = new QSpinBox(tsAdvertising);
  sePriority->setRange(-999999, 999999);
  form->addWidget(sePriority, 3, 3);
  form->addWidget(new QLabel(TrQ("Reminder:"), tsAdvertising), 4, 0);
  edReminder = new QLineEdit(tsAdvertising);
  // The text is just a display of the chosen item. Its id is kept in fCampaignReminder, and
  // eventFilter opens the selection on a click or key.
  edReminder->setReadOnly(true);
  edReminder->setPlaceholderText(TrQ("Select..."));
  edReminder->setToolTip(TrQ("Select..."));
  edReminder->installEventFilter(this);
  form->addWidget(edReminder, 4, 1, 1, 3);
  details->addLayout(form);
  auto* lists = new QHBoxLayout;
  clbStations = new QListWidget(tsAdvertising);
  clbRegions = new QListWidget(tsAdvertising);
  for (QListWidget* list : {clbStations, clbRegions}) {
    list->setMaximumHeight(90);
    lists->addWidget(list);
  }
  details->addLayout(lists);
  sgCampaign = new TDBWeekGrid(tsAdvertising);
  sgCampaign->OnCellClick = [this](int r, int c, bool s) { CampaignCellClick(r, c, s); };
  sgCampaign->OnHeaderClick = [this](int c) { CampaignHeaderClick(c); };
  details->addWidget(sgCampaign, 1);
  lblNoBlocks = new QLabel(tsAdvertising);
  lblNoBlocks->setWordWrap(true);
  lblNoBlocks->hide();
  details->addWidget(lblNoBlocks);
  lblStatistics = new QLabel(tsAdvertising);
  details->addWidget(lblStatistics);
  advertising->addLayout(details, 2);

  // One handler serves all detail controls and writes every one of them back. Apart from
  // textEdited, these signals also fire when code sets a value, so the handler relies on
  // fDontUpdate.
  auto changed = [this] { CampaignControlChanged(); };
  connect(cbEnabled, &QCheckBox::toggled, this, changed);
  connect(edDescription, &QLineEdit::textEdited, this, changed);
  for (QCheckBox* box : {cbStart, cbEnd}) connect(box, &QCheckBox::toggled, this, changed);
  for (QDateEdit* date : {dtpStartDate, dtpEndDate}) connect(date, &QDateEdit::dateChanged, this, changed);
  for (QTimeEdit* time : {dtpStartTime, dtpEndTime}) connect(time, &QTimeEdit::timeChanged, this, changed);
  connect(cbPosition, &QComboBox::currentIndexChanged, this, changed);
  connect(sePriority, &QSpinBox::valueChanged, this, changed);
  connect(clbStations, &QListWidget::itemChanged, this, changed);
  connect(clbRegions, &QListWidget::itemChanged, this, changed);
  connect(ItemEditClearAction(edReminder), &QAction::triggered, this, [this] {
    if (!fCanEdit || !fCurrentCampaign) return;
    // The id behind the edit is changed first, since CampaignControlChanged copies
    // fCampaignReminder into the campaign.
    ClearItemEdit(fDatabase, edReminder, fCampaignReminder);
    CampaignControlChanged();
  });
  connect(pcPages, &QTabWidget::currentChanged, this, [this](int iIndex) {
    if (pcPages->widget(iIndex) == tsAdvertising) ShowAdvertisingTab();
  });

  // The instance's regions except the first one.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
    if (TRef<IStrings> regions = instance->GetRegions())
      for (int i = 1; i < regions->GetCount(); ++i) {
        // Region i gets row i - 1, so row 0 is region 1. Reading and writing the ticks both add 1
        // to the row to find the region.
        auto* row = new QListWidgetItem(QString::fromStdString(regions->GetItem(i)), clbRegions);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Unchecked);
      }
  UpdateCampaignEnables();
}

TDBEditPlaylistItemPageForm::~TDBEditPlaylistItemPageForm() = default;

// The page is offered when the item can be traced to a connected database of this instance.
bool TDBEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) {
  return ConnectedDatabaseOfItem(fInstance, iItem) != nullptr;
}

// ---- load ------------------------------------------------------------------------------------------

void TDBEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  // A reply for the item shown before never reaches this one.
  if (fRequest) fRequest->Cancel();
  fDatabase = ConnectedDatabaseOfItem(fInstance, fOriginalItem ? fOriginalItem : fItem);
  fDatabaseID = fItem ? fItem->GetDatabaseID() : std::string();
  // The state is reset before the new request goes out, so that until its reply arrives DoSave
  // writes nothing and the advertising tab asks for nothing.
  fLoaded = false;
  fAdvertisingPageWasShown = false;
  fAdvertisingLoaded = false;
  fCampaigns.clear();
  // The pointer refers to an element of the list just cleared and must not outlive it.
  fCurrentCampaign = nullptr;
  lbCampaigns->clear();
  // Without a connected database the page stays empty, and with fLoaded still false DoSave sends
  // no writes.
  if (!fDatabase) return;
  fQueue = TDBRequestQueue::Of(fDatabase);
  lblLoading->show();
  pcPages->setEnabled(false);
  // The work function gets a copy of the id and returns all it reads in data. The page and its
  // widgets are touched in the reply functions alone.
  const std::string id = fDatabaseID;
  fRequest = fQueue->Post<TGeneralData>(
      this,
      [id](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TGeneralData data;
        data.UserLevel = iDB->GetUserLevel();
        data.Station = iDB->GetStation();
        data.Advertising = iDB->AdvertisingModuleAvailable();
        TRef<IPersistentStorage> folders = iDB->ProcessRequest("GET", "/items/" + id + "/folders", nullptr, nullptr, nullptr);
        if (folders && folders->GetType() == TPersistentType::ptArray) {
          TRef<IPersistentArray> list = folders->AsArray();
          for (int i = 0; i < list->GetCount(); ++i) {
            TRef<IPersistentStorage> value = list->GetItem(i);
            // Ids may arrive as strings or as numbers; a number is rounded to a whole one, so 12.0
            // becomes "12". Other types are skipped.
            if (value->GetType() == TPersistentType::ptString)
              data.ItemFolders.push_back(value->AsString()->GetValue());
            else if (value->GetType() == TPersistentType::ptNumber)
              data.ItemFolders.push_back(std::to_string(std::llround(value->AsNumber()->GetValue())));
          }
        }
        data.Folders = iDB->GetFolders(false);
        data.Stations = iDB->GetStations();
        data.Restrictions = iDB->ProcessRequest("GET", "/items/" + id + "/restrictions", nullptr, nullptr, nullptr);
        return data;
      },
      [this](TGeneralData& iData) { ShowGeneral(iData); },
      [this](std::exception_ptr iError) {
        lblLoading->hide();
        ShowRequestError(iError, this);
      });
}

// Fills the first tab from the reply. The filling runs under both guards, and the changed flags
// are cleared at the end, so a later save sends nothing the user has not touched.
void TDBEditPlaylistItemPageForm::ShowGeneral(TGeneralData& iData) {
  fDontUpdate = true;
  fCanEdit = iData.UserLevel >= ulManager;
  fCurrentStation = iData.Station;
  fFolders = iData.Folders ? iData.Folders : NewStrings();
  fStations = iData.Stations ? iData.Stations : NewStrings();
  // Without the advertising module a single tab remains, so the tab bar is hidden along with the
  // second tab.
  pcPages->tabBar()->setVisible(iData.Advertising);
  pcPages->setTabVisible(pcPages->indexOf(tsAdvertising), iData.Advertising);
  pcPages->setCurrentWidget(tsGeneral);

  // The folder tree from the depth list.
  fFolderUpdate = true;
  fFolderModel->clear();
  std::vector<QStandardItem*> path;  // path[d]: the last node of depth d
  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  for (int i = 0; i < fFolders->GetCount(); ++i) {
    const int depth = static_cast<int>(fFolders->GetData(i));
    auto* node = new QStandardItem(folderIcon, QString::fromStdString(fFolders->GetValueFromIndex(i)));
    node->setData(QString::fromStdString(fFolders->GetName(i)), Qt::UserRole);
    node->setCheckable(true);
    node->setEditable(false);
    node->setEnabled(fCanEdit);
    node->setCheckState(Qt::Unchecked);
    // Limits the depth to the nodes known so far, which guarantees that path[level - 1] exists. A
    // negative depth becomes 0, and a depth of 3 directly after a top folder becomes 1, a child of
    // that folder.
    const int level = std::min<int>(std::max(depth, 0), static_cast<int>(path.size()));
    if (level == 0)
      fFolderModel->appendRow(node);
    else
      path[level - 1]->appendRow(node);
    // Drops the deeper nodes of the previous branch. For depths 0, 1, 2, 1 the path shrinks to the
    // top folder before the last node is added, so that node becomes a sibling of the second.
    path.resize(level);
    path.push_back(node);
  }
  for (const std::string& id : iData.ItemFolders) {
    QStandardItem* node = FolderNode(id);
    // An id with no node in the tree is passed over.
    if (!node) continue;
    node->setCheckState(Qt::Checked);
    // Ancestors get the partial mark and are expanded, so a deeply nested assignment can be seen.
    // A fully checked ancestor keeps its mark, because it is an assignment of its own; the order
    // of the ids does not matter.
    for (QStandardItem* up = node->parent(); up; up = up->parent()) {
      if (up->checkState() != Qt::Checked) up->setCheckState(Qt::PartiallyChecked);
      tvFolders->expand(up->index());
    }
  }
  fFolderUpdate = false;

  // Restrictions.
  TRef<IPersistentObject> restrictions;
  if (iData.Restrictions && iData.Restrictions->GetType() == TPersistentType::ptObject)
    restrictions = iData.Restrictions->AsObject();
  // A missing entry, a null and a value that is not a string all read as an empty text.
  auto text = [&](const char* iName) {
    TRef<IPersistentStorage> value;
    if (restrictions && restrictions->TryGetValue(iName, value) && value &&
        value->GetType() == TPersistentType::ptString)
      return value->AsString()->GetValue();
    return std::string();
  };
  StrToWeekHours(text("Hours"), true, fRestrictionHours);
  const TDateTime today = std::floor(LocalClockNow());
  auto showDate = [&](const char* iName, QCheckBox* iBox, QDateEdit* iDate, QTimeEdit* iTime) {
    // A value above 0 ticks the box and fills the pickers. Otherwise the pickers stand at today,
    // 00:00, as a starting point for the user.
    const TDateTime value = ISOToDateTime(text(iName), 0);
    iBox->setChecked(value > 0);
    iDate->setDate(PageQDate(value > 0 ? value : today));
    iTime->setTime(value > 0 ? PageQTime(value) : QTime(0, 0));
  };
  showDate("NotBefore", cbNotBefore, dtpNotBeforeDate, dtpNotBeforeTime);
  showDate("NotAfter", cbNotAfter, dtpNotAfterDate, dtpNotAfterTime);
  ShowRestrictions();
  cbNotBefore->setEnabled(fCanEdit);
  cbNotAfter->setEnabled(fCanEdit);
  UpdateDateEnables();
  fDontUpdate = false;
  // All widgets are filled by now, so from here on a set flag stands for an edit by the user.
  fFoldersChanged = fRestrictionsChanged = fCampaignsChanged = false;
  lblLoading->hide();
  pcPages->setEnabled(true);
  // Must come before the last call, which enables the Add button only once fLoaded is set.
  fLoaded = true;
  UpdateCampaignEnables();
}

QStandardItem* TDBEditPlaylistItemPageForm::FolderNode(const std::string& iID) const {
  // Searches all levels for the id stored under UserRole and stops at the first hit; no hit gives
  // null.
  const QModelIndexList found = fFolderModel->match(fFolderModel->index(0, 0), Qt::UserRole, QString::fromStdString(iID),
                                                    1, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : fFolderModel->itemFromIndex(found.first());
}

// ---- folders ---------------------------------------------------------------------------------------

void TDBEditPlaylistItemPageForm::FolderChanged(QStandardItem* iNode) {
  // Setting the state of an ancestor below raises the same signal again; the guard ends that
  // nested call at once.
  if (fFolderUpdate) return;
  fFolderUpdate = true;
  // Ancestors without a mark become partial, while a checked one stays checked, since both states
  // may hold along one branch.
  if (iNode->checkState() == Qt::Checked) {
    for (QStandardItem* up = iNode->parent(); up; up = up->parent())
      if (up->checkState() != Qt::Checked) up->setCheckState(Qt::PartiallyChecked);
  } else if (iNode->checkState() == Qt::Unchecked) {
    // Upwards to the first checked ancestor: a folder with a checked or mixed child is mixed.
    for (QStandardItem* up = iNode->parent(); up && up->checkState() != Qt::Checked; up = up->parent()) {
      bool marked = false;
      for (int i = 0; i < up->rowCount() && !marked; ++i) marked = up->child(i)->checkState() != Qt::Unchecked;
      // The climb stops at the first ancestor that keeps a mark. If one of two ticked subfolders
      // is cleared, the parent turns partial; if the second is cleared too, the parent loses its
      // mark and the next level is tested.
      if (marked) {
        up->setCheckState(Qt::PartiallyChecked);
        break;
      }
      up->setCheckState(Qt::Unchecked);
    }
  }
  fFolderUpdate = false;
  fFoldersChanged = true;
}

// ---- restrictions ----------------------------------------------------------------------------------

void TDBEditPlaylistItemPageForm::ShowRestrictions() {
  // Repaints all 168 cells from the filter. The day in column d is at index d - 1, and barred
  // hours show a cross.
  for (int h = 0; h < kHours; ++h)
    for (int d = 1; d <= kDays; ++d) sgRestrictions->SetMark(h, d, fRestrictionHours[d - 1][h], true);
}

// The grid has one row per hour, so the row is passed on as the hour. The grid stays clickable for
// users without edit rights, which makes the test here necessary.
void TDBEditPlaylistItemPageForm::RestrictionCellClick(int iRow, int iColumn, bool iShift) {
  if (!fCanEdit) return;
  ApplyRestrictionClick(fRestrictionHours, iRow, iColumn, iShift);
  fRestrictionsChanged = true;
  ShowRestrictions();
}

void TDBEditPlaylistItemPageForm::RestrictionHeaderClick(int iColumn) {
  if (!fCanEdit) return;
  ApplyRestrictionHeaderClick(fRestrictionHours, iColumn);
  fRestrictionsChanged = true;
  ShowRestrictions();
}

// A date can be edited while its box is ticked. The change handler calls this too, so ticking a
// box frees its pickers at once.
void TDBEditPlaylistItemPageForm::UpdateDateEnables() {
  for (QWidget* w : {static_cast<QWidget*>(dtpNotBeforeDate), static_cast<QWidget*>(dtpNotBeforeTime)})
    w->setEnabled(fCanEdit && cbNotBefore->isChecked());
  for (QWidget* w : {static_cast<QWidget*>(dtpNotAfterDate), static_cast<QWidget*>(dtpNotAfterTime)})
    w->setEnabled(fCanEdit && cbNotAfter->isChecked());
}

// ---- advertising -----------------------------------------------------------------------------------

void TDBEditPlaylistItemPageForm::ShowAdvertisingTab() {
  // Switching the tab raises currentChanged, which calls this method again. The nested call posts
  // the request and sets the flag, so the outer one returns at the next test.
  if (pcPages->currentWidget() != tsAdvertising) pcPages->setCurrentWidget(tsAdvertising);
  // ShowAdvertising needs the station list and current station that ShowGeneral stores, so the
  // request waits for fLoaded.
  if (fAdvertisingPageWasShown || !fDatabase || !fLoaded) return;
  // Set before the reply arrives, so that changing tabs meanwhile does not post a second request.
  // The error handler clears it again, and showing the tab once more then makes a new attempt.
  fAdvertisingPageWasShown = true;
  lblLoading->show();
  const std::string id = fDatabaseID;
  fRequest = fQueue->Post<TAdvertisingData>(
      this,
      [id](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TAdvertisingData data;
        data.Config = iDB->GetStationConfigValue("AdvertisingConfig", "");
        data.Campaigns = iDB->ProcessRequest("GET", "/items/" + id + "/campaigns", nullptr, nullptr, nullptr);
        return data;
      },
      [this](TAdvertisingData& iData) { ShowAdvertising(iData); },
      [this](std::exception_ptr iError) {
        lblLoading->hide();
        fAdvertisingPageWasShown = false;
        ShowRequestError(iError, this);
      });
}

// Rebuilds the stations, the block grid and the campaigns, in that order, because showing a
// campaign needs the first two. At the end the first campaign is selected.
void TDBEditPlaylistItemPageForm::ShowAdvertising(TAdvertisingData& iData) {
  fDontUpdate = true;
  clbStations->clear();
  for (int i = 0; i < fStations->GetCount(); ++i) {
    // Row i belongs to index i of fStations; the ticks are read and set by that index, so the rows
    // must stay in this order.
    auto* row = new QListWidgetItem(QString::fromStdString(fStations->GetValueFromIndex(i)), clbStations);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(Qt::Unchecked);
  }
  fAdConfig = TDBAdvertisingConfig(iData.Config, fCurrentStation);
  fAdBlockCount = fAdConfig.GetBlockCount();
  fAdBlockFormat = AdBlockFormat(fAdBlockCount);
  // One entry more than there are blocks, so that block numbers from 1 can be used as indexes
  // directly. Entry 0 stays false.
  fInternalBlocks.assign(static_cast<size_t>(fAdBlockCount) + 1, false);
  bool anyInternal = false;
  for (int b = 1; b <= fAdBlockCount; ++b) {
    fInternalBlocks[b] = fAdConfig.Blocks[b].Source == 0;
    anyInternal = anyInternal || fInternalBlocks[b];
  }
  sgCampaign->setRowCount(kHours * fAdBlockCount);
  const QColor odd(224, 224, 224);
  // With no blocks the loop is not entered, so the divisions by the block count are not reached.
  for (int r = 0; r < kHours * fAdBlockCount; ++r) {
    const int hour = r / fAdBlockCount, block = r % fAdBlockCount + 1;
    auto* cell = new QTableWidgetItem(QString::fromStdString(Format(fAdBlockFormat.c_str(), hour, block)));
    sgCampaign->setItem(r, 0, cell);
    // Creates the cells of the row first, because the shading below uses item() without testing
    // for null.
    for (int d = 1; d <= kDays; ++d) sgCampaign->SetMark(r, d, false, false);
    if (hour % 2 == 1)
      for (int c = 0; c <= kDays; ++c) sgCampaign->item(r, c)->setBackground(odd);
    // Rows of other blocks are hidden, not left out, so that a row number still converts to hour
    // and block by division.
    sgCampaign->setRowHidden(r, !fInternalBlocks[block]);
  }
  lblNoBlocks->setText(
      TrQ("There are currently no advertising blocks set up for use with the internal scheduler. Go to "
          "Administration -> Advertising Settings and adjust the block definition."));
  lblNoBlocks->setVisible(!anyInternal);
  if (!anyInternal)
    MessageDialogEx(lblNoBlocks->text().toStdString(), TMsgDlgType::Information, "", -1, 0, {Tr("OK")}, this);

  fCampaigns.clear();
  fCampaignErrors.clear();
  if (iData.Campaigns && iData.Campaigns->GetType() == TPersistentType::ptArray) {
    TRef<IPersistentArray> list = iData.Campaigns->AsArray();
    for (int i = 0; i < list->GetCount(); ++i) {
      auto campaign = std::make_unique<TDBCampaign>(fDatabase);
      // Each campaign is loaded on its own, so an error in one is recorded and the rest still
      // load. It joins fCampaigns after Load has succeeded.
      try {
        TRef<IPersistentStorage> element = list->GetItem(i);
        if (!element || element->GetType() != TPersistentType::ptObject)
          throw EConvertError(Tr("A campaign is not an object"));
        campaign->Load(element->AsObject());
        fCampaigns.push_back(std::move(campaign));
      } catch (const std::exception& e) {
        fCampaignErrors.push_back(e.what());
      }
    }
  }
  for (const std::string& error : fCampaignErrors)
    SystemLog(lcWarning, Format(Tr("Campaign of item %s not loaded: %s"), fDatabaseID.c_str(), error.c_str()));
  if (!fCampaignErrors.empty()) {
    std::string text;
    for (const std::string& error : fCampaignErrors) text += (text.empty() ? "" : "\n") + error;
    MessageDialogEx(text, TMsgDlgType::Warning, "", -1, 0, {Tr("OK")}, this);
  }
  // Must be released before the selection is handled, as CampaignSelectionChanged returns at once
  // while it is set.
  fDontUpdate = false;
  FillCampaignList();
  if (lbCampaigns->count() > 0) lbCampaigns->setCurrentRow(0);
  // Called directly because an empty list raises no selection signal, and the details must be
  // blanked in that case too.
  CampaignSelectionChanged();
  fCampaignsChanged = false;
  lblLoading->hide();
  fAdvertisingLoaded = true;
}

// Rebuilds the rows in the order of fCampaigns without reacting to the selection signals this
// causes. The selection is lost, so callers must set it or call CampaignSelectionChanged
// afterwards.
void TDBEditPlaylistItemPageForm::FillCampaignList() {
  const bool updating = fDontUpdate;
  fDontUpdate = true;
  lbCampaigns->clear();
  for (size_t i = 0; i < fCampaigns.size(); ++i) {
    // An item created with the list as its parent adds itself at the end and belongs to the list.
    new QListWidgetItem(lbCampaigns);
    UpdateCampaignRow(static_cast<int>(i));
  }
  // Puts back the value found on entry, so a caller that already holds the guard keeps it.
  fDontUpdate = updating;
}

// Row and campaign share one index, and the caption counts from 1. An index without a row or
// campaign is ignored.
void TDBEditPlaylistItemPageForm::UpdateCampaignRow(int iRow) {
  QListWidgetItem* row = lbCampaigns->item(iRow);
  if (!row || iRow >= static_cast<int>(fCampaigns.size())) return;
  row->setText(QString::fromStdString(CampaignListText(*fCampaigns[iRow], iRow + 1)));
}

// The rows come back in ascending order, which DeleteCampaigns relies on.
std::vector<int> TDBEditPlaylistItemPageForm::SelectedCampaignRows() const {
  std::vector<int> rows;
  for (int i = 0; i < lbCampaigns->count(); ++i)
    if (lbCampaigns->item(i)->isSelected()) rows.push_back(i);
  return rows;
}

void TDBEditPlaylistItemPageForm::SelectCampaigns(const std::vector<int>& iRows) {
  lbCampaigns->clearSelection();
  for (int r : iRows)
    if (QListWidgetItem* row = lbCampaigns->item(r)) row->setSelected(true);
  // NoUpdate moves the current row without touching the selection just made.
  if (!iRows.empty()) lbCampaigns->setCurrentRow(iRows.front(), QItemSelectionModel::NoUpdate);
  // The steps above may each raise a selection signal; this last call makes the details match the
  // finished selection.
  CampaignSelectionChanged();
}

// One selected row makes its campaign the current one. With none or several the pointer is null,
// and the details are emptied and locked.
void TDBEditPlaylistItemPageForm::CampaignSelectionChanged() {
  if (fDontUpdate) return;
  const std::vector<int> rows = SelectedCampaignRows();
  fCurrentCampaign = rows.size() == 1 ? fCampaigns[rows.front()].get() : nullptr;
  ShowCurrentCampaign();
  UpdateCampaignEnables();
}

void TDBEditPlaylistItemPageForm::ShowCurrentCampaign() {
  // Without the guard the first control set here would call CampaignControlChanged, which would
  // write the values still shown for the previous campaign into this one.
  fDontUpdate = true;
  const TDBCampaign* c = fCurrentCampaign;
  const TDateTime today = std::floor(LocalClockNow());
  cbEnabled->setChecked(c && c->Enabled);
  edDescription->setText(c ? QString::fromStdString(c->Description) : QString());
  int position = 0;
  for (size_t i = 0; i < fCampaigns.size(); ++i)
    if (fCampaigns[i].get() == c) position = static_cast<int>(i) + 1;
  // An empty description shows the same numbered name as the list, without storing it in the
  // campaign.
  edDescription->setPlaceholderText(c ? QString::fromStdString(Format(Tr("Campaign %d"), position)) : QString());
  cbStart->setChecked(c && c->NotBefore != 0);
  dtpStartDate->setDate(PageQDate(c && c->NotBefore != 0 ? c->NotBefore : today));
  dtpStartTime->setTime(c && c->NotBefore != 0 ? PageQTime(c->NotBefore) : QTime(0, 0));
  cbEnd->setChecked(c && c->NotAfter != 0);
  // An open end is offered as tomorrow, 00:00, one day after the offered start.
  dtpEndDate->setDate(PageQDate(c && c->NotAfter != 0 ? c->NotAfter : today + 1));
  dtpEndTime->setTime(c && c->NotAfter != 0 ? PageQTime(c->NotAfter) : QTime(0, 0));
  cbPosition->setCurrentIndex(c ? static_cast<int>(c->Position) : 0);
  sePriority->setValue(c ? c->Priority : 0);
  fCampaignReminder = c ? c->Reminder : std::string();
  ShowItemInEdit(fDatabase, edReminder, fCampaignReminder);
  for (int i = 0; i < clbStations->count(); ++i) {
    // Stations are compared by their id, the name part of the list, and not by the caption shown
    // in the row.
    const bool listed = c && c->Stations && c->Stations->IndexOf(fStations->GetName(i)) >= 0;
    clbStations->item(i)->setCheckState(listed ? Qt::Checked : Qt::Unchecked);
  }
  for (int i = 0; i < clbRegions->count(); ++i)
    clbRegions->item(i)->setCheckState(c && c->Regions[static_cast<size_t>(i + 1)] ? Qt::Checked : Qt::Unchecked);
  ShowCampaignGrid();
  UpdateStatistics();
  fDontUpdate = false;
}

// Copies the detail controls into the current campaign, whichever of them changed. The booked
// blocks are not part of this, since grid clicks change the campaign directly.
void TDBEditPlaylistItemPageForm::CampaignControlChanged() {
  if (fDontUpdate || !fCurrentCampaign) return;
  TDBCampaign& c = *fCurrentCampaign;
  c.Enabled = cbEnabled->isChecked();
  c.Description = edDescription->text().toStdString();
  // An unticked box is stored as 0, whatever date its pickers still show.
  c.NotBefore = cbStart->isChecked() ? PickedDateTime(dtpStartDate, dtpStartTime) : 0;
  c.NotAfter = cbEnd->isChecked() ? PickedDateTime(dtpEndDate, dtpEndTime) : 0;
  // A box without a selection has index -1, which is raised to 0 here.
  c.Position = static_cast<TDBCampaignPosition>(std::max(cbPosition->currentIndex(), 0));
  c.Priority = sePriority->value();
  c.Reminder = fCampaignReminder;
  c.Stations = NewStrings();
  for (int i = 0; i < clbStations->count(); ++i)
    if (clbStations->item(i)->checkState() == Qt::Checked) c.Stations->Add(fStations->GetName(i));
  c.Regions.reset();
  for (int i = 0; i < clbRegions->count(); ++i)
    if (clbRegions->item(i)->checkState() == Qt::Checked) c.Regions.set(static_cast<size_t>(i + 1));
  for (size_t i = 0; i < fCampaigns.size(); ++i)
    if (fCampaigns[i].get() == fCurrentCampaign) UpdateCampaignRow(static_cast<int>(i));
  fCampaignsChanged = true;
  UpdateStatistics();
  // Ticking Start or End must free its pickers, so the enabled states are worked out again after
  // each change.
  UpdateCampaignEnables();
}

void TDBEditPlaylistItemPageForm::ShowCampaignGrid() {
  // The test of the block count protects the division and the remainder below.
  for (int r = 0; r < sgCampaign->rowCount() && fAdBlockCount > 0; ++r)
    for (int d = 1; d <= kDays; ++d)
      sgCampaign->SetMark(r, d,
                          fCurrentCampaign && fCurrentCampaign->HasEntry(d, r / fAdBlockCount, r % fAdBlockCount + 1),
                          false);
}

void TDBEditPlaylistItemPageForm::UpdateCampaignEnables() {
  // Several selected campaigns leave fCurrentCampaign null, so the details are locked then as
  // well. The grid is not among the widgets below; its click handlers make the same test.
  const bool current = fCanEdit && fCurrentCampaign;
  for (QWidget* w : std::initializer_list<QWidget*>{cbEnabled, edDescription, cbStart, cbEnd, cbPosition, sePriority,
                                                    edReminder, clbStations, clbRegions})
    w->setEnabled(current);
  dtpStartDate->setEnabled(current && cbStart->isChecked());
  dtpStartTime->setEnabled(current && cbStart->isChecked());
  dtpEndDate->setEnabled(current && cbEnd->isChecked());
  dtpEndTime->setEnabled(current && cbEnd->isChecked());
  const size_t selected = SelectedCampaignRows().size();
  btnAdd->setEnabled(fCanEdit && fLoaded);
  btnCopy->setEnabled(fCanEdit && selected == 1);
  btnDelete->setEnabled(fCanEdit && selected >= 1);
}

void TDBEditPlaylistItemPageForm::UpdateStatistics() {
  lblStatistics->setText(fCurrentCampaign
                             ? QString::fromStdString(CampaignStatisticsText(*fCurrentCampaign, fAdBlockCount))
                             : QString());
}

// Changes the campaign itself and repaints the whole grid, because a click in column 0 reaches
// more cells than the one hit.
void TDBEditPlaylistItemPageForm::CampaignCellClick(int iRow, int iColumn, bool iShift) {
  if (!fCanEdit || !fCurrentCampaign) return;
  ApplyCampaignClick(*fCurrentCampaign, fAdBlockCount, iRow, iColumn, iShift);
  fCampaignsChanged = true;
  ShowCampaignGrid();
  UpdateStatistics();
}

void TDBEditPlaylistItemPageForm::CampaignHeaderClick(int iColumn) {
  if (!fCanEdit || !fCurrentCampaign) return;
  // Passing the internal blocks keeps a header click from changing entries in the hidden rows.
  ApplyCampaignHeaderClick(*fCurrentCampaign, fInternalBlocks, iColumn);
  fCampaignsChanged = true;
  ShowCampaignGrid();
  UpdateStatistics();
}

// Appends an enabled campaign for the current station and regions 1 to 255. The reference stays
// valid when the vector grows, since the vector holds pointers to the campaigns.
TDBCampaign& TDBEditPlaylistItemPageForm::NewCampaign() {
  auto campaign = std::make_unique<TDBCampaign>(fDatabase);
  campaign->Item = fDatabaseID;
  campaign->Enabled = true;
  campaign->Stations = NewStrings();
  if (!fCurrentStation.empty()) campaign->Stations->Add(fCurrentStation);
  campaign->Regions = SetOfByteRange(1, 255);
  fCampaigns.push_back(std::move(campaign));
  return *fCampaigns.back();
}

void TDBEditPlaylistItemPageForm::AddCampaign() {
  if (!fCanEdit) return;
  NewCampaign();
  FillCampaignList();
  fCampaignsChanged = true;
  // The rows must have been rebuilt before this, or the new campaign would have no row to select.
  SelectCampaigns({static_cast<int>(fCampaigns.size()) - 1});
}

void TDBEditPlaylistItemPageForm::CopyCampaign() {
  if (!fCanEdit || !fCurrentCampaign) return;
  // The copy is made by saving and loading, so it receives what the saved document holds. It does
  // not share the station list set by NewCampaign for the original.
  TRef<IPersistentObject> saved = fCurrentCampaign->Save(false);
  TDBCampaign& copy = NewCampaign();
  copy.Load(saved);
  // Set again after Load, so the copy belongs to this item whatever the document contained.
  copy.Item = fDatabaseID;
  // A copy without a description stays unnamed and is shown by its own position in the list.
  if (!copy.Description.empty()) copy.Description += std::string(" ") + Tr("(Copy)");
  FillCampaignList();
  fCampaignsChanged = true;
  SelectCampaigns({static_cast<int>(fCampaigns.size()) - 1});
}

void TDBEditPlaylistItemPageForm::DeleteCampaigns() {
  const std::vector<int> rows = SelectedCampaignRows();
  if (!fCanEdit || rows.empty()) return;
  if (!ConfirmYesNo(Tr("Delete selected campaigns?"), false, this)) return;
  // Erases from the back, so the remaining row numbers stay valid: for rows 1 and 3, erasing 1
  // first would move campaign 3 to index 2.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) fCampaigns.erase(fCampaigns.begin() + *it);
  fCurrentCampaign = nullptr;
  FillCampaignList();
  fCampaignsChanged = true;
  CampaignSelectionChanged();
}

void TDBEditPlaylistItemPageForm::ChooseReminder() {
  if (!fCanEdit || !fCurrentCampaign || !fDatabase) return;
  // If no item is picked, the method ends here and the campaign is not marked as changed.
  if (!PickItemIntoEdit(fInstance, fDatabase, edReminder, fCampaignReminder)) return;
  CampaignControlChanged();
}

// Turns the read-only reminder edit into a button: releasing the mouse on it, or pressing Enter,
// Space or F4, opens the item selection. Returning true keeps the event from the edit itself.
bool TDBEditPlaylistItemPageForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == edReminder) {
    bool pick = iEvent->type() == QEvent::MouseButtonRelease;
    if (iEvent->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(iEvent)->key();
      pick = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_F4;
    }
    if (pick && edReminder->isEnabled()) {
      RunGuarded([this] { ChooseReminder(); }, this);
      return true;
    }
  }
  return TBaseEditPlaylistItemPageForm::eventFilter(iWatched, iEvent);
}

// ---- save and cancel -------------------------------------------------------------------------------

void TDBEditPlaylistItemPageForm::DoSave() {
  TBaseEditPlaylistItemPageForm::DoSave();
  // Without edit rights, a database or a finished load, the widgets hold nothing that may be
  // written back.
  if (!fCanEdit || !fDatabase || !fLoaded) return;
  struct TPut {
    std::string URL;
    TRef<IPersistentStorage> Document;
  };
  std::vector<TPut> puts;
  const std::string base = "/items/" + fDatabaseID;
  if (fFoldersChanged) {
    TRef<IPersistentArray> ids = MakeRef<TPersistentArray>();
    // A std::function, because the lambda has to call itself for the subfolders. It starts at the
    // invisible root, whose children are the top folders.
    std::function<void(QStandardItem*)> walk = [&](QStandardItem* iNode) {
      for (int i = 0; i < iNode->rowCount(); ++i) {
        QStandardItem* child = iNode->child(i);
        // A partial mark merely points to a checked folder further down and is not sent as an
        // assignment.
        if (child->checkState() == Qt::Checked) ids->AddString(child->data(Qt::UserRole).toString().toStdString());
        walk(child);
      }
    };
    walk(fFolderModel->invisibleRootItem());
    puts.push_back({base + "/folders", ids});
  }
  if (fRestrictionsChanged) {
    TRef<IPersistentObject> document = MakeRef<TPersistentObject>();
    // A week without barred hours is sent as null, as is an unticked date below, so the document
    // names all three entries each time.
    if (AllHoursAllowed(fRestrictionHours))
      document->SetNull("Hours");
    else
      document->SetString("Hours", WeekHoursToStr(fRestrictionHours));
    auto date = [&](const char* iName, QCheckBox* iBox, QDateEdit* iDate, QTimeEdit* iTime) {
      if (iBox->isChecked())
        document->SetString(iName, DateTimeToISO(PickedDateTime(iDate, iTime)));
      else
        document->SetNull(iName);
    };
    date("NotBefore", cbNotBefore, dtpNotBeforeDate, dtpNotBeforeTime);
    date("NotAfter", cbNotAfter, dtpNotAfterDate, dtpNotAfterTime);
    puts.push_back({base + "/restrictions", document});
  }
  if (fCampaignsChanged) {
    TRef<IPersistentArray> list = MakeRef<TPersistentArray>();
    // The complete list is sent even if one campaign changed; a deleted campaign is simply absent
    // from it.
    for (const auto& campaign : fCampaigns) list->Add(TRef<IPersistentStorage>(campaign->Save(false).Get()));
    puts.push_back({base + "/campaigns", list});
  }
  if (puts.empty()) return;
  // The editor's OK waits for the writes; their first error goes to the editor.
  bool done = false;
  std::exception_ptr failure;
  QEventLoop loop;
  // The reply functions refer to local variables, which works because this method waits below
  // until one of them has run.
  fQueue->Post<bool>(
      this,
      [puts](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        // The documents are sent one after another. An exception from one skips those after it,
        // while the ones before it have already been sent.
        for (const TPut& put : puts) iDB->ProcessRequest("PUT", put.URL, put.Document, nullptr, nullptr);
        return true;
      },
      [&](bool&) {
        done = true;
        loop.quit();
      },
      [&](std::exception_ptr iError) {
        failure = iError;
        done = true;
        loop.quit();
      });
  // If a reply has already run, its quit came before the loop started and would not end it, hence
  // the test. User input is held back so the page cannot change during the wait.
  if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  // Leaves before the flags are cleared, so the next save sends the same groups again.
  if (failure) std::rethrow_exception(failure);
  fFoldersChanged = fRestrictionsChanged = fCampaignsChanged = false;
}

// Cancels an outstanding read and lets go of the queue and the database. With fLoaded false a
// later DoSave sends nothing until the page is loaded again.
void TDBEditPlaylistItemPageForm::DoCancel() {
  if (fRequest) fRequest->Cancel();
  fRequest.reset();
  fQueue.reset();
  fDatabase = nullptr;
  fAdvertisingPageWasShown = false;
  fAdvertisingLoaded = false;
  fLoaded = false;
}

// ---- registration ----------------------------------------------------------------------------------

namespace {
// Registers this page and the history page under the same interface id, as two separate adapters.
void RegisterDBItemEditorPages(IFactory& iFactory) {
  iFactory.RegisterClass(IEditPlaylistItemPageAdapter::IID, EditPlaylistItemPageAdapterOf<TDBEditPlaylistItemPageForm>(),
                         0);
  iFactory.RegisterClass(IEditPlaylistItemPageAdapter::IID,
                         EditPlaylistItemPageAdapterOf<TDBHistoryEditPlaylistItemPageForm>(), 0);
}
}  // namespace

// Hands over the function under the module name instead of calling it, as there is no factory at
// hand here.
void InstallDBItemEditorPages() { AddModuleRegistration("DBLite", &RegisterDBItemEditorPages); }

}  // namespace tarvok::gui
