// The item editor's play history page, its report and the "Select Period" dialog.
#include "gui/database/db_item_history_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/persistent_storage.h"
#include "classes/text_functions.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_request_queue.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/playlist_item.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Day 0 of a TDateTime. Whole days are counted from here in both directions, so day 2 is 1 January
// 1900, and HistoryQDate and HistoryDay are inverses for whole days.
const QDate kHistoryDateEpoch(1899, 12, 30);
// The floor drops the time of day, so a moment such as 2.75 gives the same date as 2.0.
QDate HistoryQDate(TDateTime iDay) { return kHistoryDateEpoch.addDays(static_cast<qint64>(std::floor(iDay))); }
TDateTime HistoryDay(const QDate& iDate) { return static_cast<double>(kHistoryDateEpoch.daysTo(iDate)); }

TDateTime FirstOfMonth(int iYear, int iMonth) { return EncodeDate(iYear, iMonth, 1); }
// The day count depends on the year as well as the month: February 2024 ends on the 29th, February
// 2023 on the 28th.
TDateTime LastOfMonth(int iYear, int iMonth) { return EncodeDate(iYear, iMonth, DaysInAMonth(iYear, iMonth)); }
// The day three (or twelve) months earlier, the day of the month clipped to the shorter month.
void MonthsBack(int& ioYear, int& ioMonth, int iMonths) {
  // Year and month become one running month number, so the step across New Year needs no special
  // case. Three months back from February 2024: 2024 * 12 + 1 - 3 = 24286, which divides into year
  // 2023 and remainder 10, thus November 2023.
  int index = ioYear * 12 + (ioMonth - 1) - iMonths;
  ioYear = index / 12;
  ioMonth = index % 12 + 1;
}

// The choice last confirmed with OK. While Set is false the other members are not used and the
// dialog starts with "Today".
struct TRememberedPeriod {
  bool Set = false;
  int Period = spToday;
  TDateTime First = 0, Last = 0;
};
// One instance for the whole process, shared by the Select Period dialogs; it is created at the
// first call and lost when the program ends.
TRememberedPeriod& RememberedPeriod() {
  static TRememberedPeriod remembered;
  return remembered;
}
// Empty unless SetTodayOverride has set a function; TSelectPeriodForm::Today tests for that before
// it asks a clock.
std::function<TDateTime()>& TodayOverride() {
  static std::function<TDateTime()> today;
  return today;
}
// Empty stands for the desktop's own viewer; Export makes that choice at the moment of opening, so
// a change takes effect with the next report.
TReportOpener& ReportOpener() {
  static TReportOpener opener;
  return opener;
}

// The order must match TSelectPeriod entry by entry: the combo box is filled from this list and
// its index is used directly as the period. The names are translated when they are added, not
// here.
constexpr const char* kPeriodNames[] = {"All",        "Today",     "This week",    "This month",
                                        "This quarter", "This year", "Yesterday",    "Last week",
                                        "Last month", "Last quarter", "Last year", "Custom"};

// The colon is added after translation, so the text looked up is the bare word.
std::string Label(const char* iText) { return std::string(Tr(iText)) + ":"; }
// The width is a minimum counted in bytes. Longer text is kept whole and pushes the columns after
// it to the right.
std::string Padded(const std::string& iText, size_t iWidth) {
  std::string result = iText;
  if (result.size() < iWidth) result.append(iWidth - result.size(), ' ');
  return result;
}

// Column indexes of the list; the header labels set in the page's constructor follow the same
// order.
enum THistoryColumn { hcTime, hcDuration, hcStudio };

// A row that sorts by the entry's values, not by its texts.
class THistoryRow : public QTreeWidgetItem {
 public:
  // The cells hold formatted texts for display only, while the entry is kept beside them for
  // sorting. As text, a duration of ten minutes would come before one of two minutes.
  explicit THistoryRow(const TPlayLogEntry& iEntry) : fEntry(iEntry) {
    setText(hcTime, QString::fromStdString(FormatDateTime("ddddd tt", iEntry.Time)));
    setText(hcDuration, QString::fromStdString(FormatHistoryDuration(iEntry.Duration)));
    setText(hcStudio, QString::fromStdString(iEntry.Studio));
  }
  bool operator<(const QTreeWidgetItem& iOther) const override {
    // The cast holds because ShowHistory puts only THistoryRow items into the list; a row of
    // another class added there would break it.
    const auto& other = static_cast<const THistoryRow&>(iOther).fEntry;
    // A row that is in no tree yet has no sort column and compares by time.
    switch (treeWidget() ? treeWidget()->sortColumn() : hcTime) {
      case hcDuration:
        return fEntry.Duration < other.Duration;
      case hcStudio:
        return fEntry.Studio < other.Studio;  // bytewise: letter case counts
      default:
        return fEntry.Time < other.Time;
    }
  }

 private:
  // The row's own copy, so it stays valid when fHistory is replaced or cleared.
  TPlayLogEntry fEntry;
};

}  // namespace

// ---- the pure parts --------------------------------------------------------------------------------

void SelectPeriodRange(int iPeriod, TDateTime iToday, TDateTime& ioFirst, TDateTime& ioLast) {
  // Callers may pass a moment within the day; from here on the arithmetic is in whole days.
  const TDateTime today = std::floor(iToday);
  int year = 0, month = 0, day = 0;
  DecodeDate(today, year, month, day);
  auto quarter = [&](int iYear, int iMonth) {
    // Integer division finds the quarter's first month: for August, (8 - 1) / 3 * 3 + 1 = 7, so
    // the range runs from 1 July to the last day of month 9.
    const int first = (iMonth - 1) / 3 * 3 + 1;
    ioFirst = FirstOfMonth(iYear, first);
    ioLast = LastOfMonth(iYear, first + 2);
  };
  // Monday counts as day 1, so on a Wednesday (3) two days are taken off, and on a Monday none.
  const TDateTime monday = today - (DayOfTheWeek(today) - 1);
  switch (iPeriod) {
    case spToday:
      ioFirst = ioLast = today;
      break;
    case spThisWeek:
      ioFirst = monday;
      // The last day is part of the range, hence 6 and not 7: Monday to Sunday.
      ioLast = monday + 6;
      break;
    case spThisMonth:
      ioFirst = FirstOfMonth(year, month);
      ioLast = LastOfMonth(year, month);
      break;
    case spThisQuarter:
      quarter(year, month);
      break;
    case spThisYear:
      ioFirst = EncodeDate(year, 1, 1);
      ioLast = EncodeDate(year, 12, 31);
      break;
    case spYesterday:
      ioFirst = ioLast = today - 1;
      break;
    case spLastWeek:
      ioFirst = monday - 7;
      // The Sunday just before this week's Monday, so the two weeks neither overlap nor leave a
      // gap.
      ioLast = monday - 1;
      break;
    case spLastMonth:
      MonthsBack(year, month, 1);
      ioFirst = FirstOfMonth(year, month);
      ioLast = LastOfMonth(year, month);
      break;
    case spLastQuarter:
      // Any month of the previous quarter will do, since the lambda rounds down to the quarter's
      // start: February 2024 gives November 2023, and that gives October to December 2023.
      MonthsBack(year, month, 3);
      quarter(year, month);
      break;
    case spLastYear:
      ioFirst = EncodeDate(year - 1, 1, 1);
      ioLast = EncodeDate(year - 1, 12, 31);
      break;
    default:
      break;
  }
}

std::vector<TPlayLogEntry> PlayLogEntriesOf(const TRef<IPersistentStorage>& iReply) {
  std::vector<TPlayLogEntry> entries;
  // A reply of another kind counts as an empty play log, not as an error.
  if (!iReply || iReply->GetType() != TPersistentType::ptArray) return entries;
  TRef<IPersistentArray> list = iReply->AsArray();
  for (int i = 0; i < list->GetCount(); ++i) {
    TRef<IPersistentStorage> element = list->GetItem(i);
    // Elements that are not objects are left out entirely, whereas an object with unusable members
    // still yields a row with defaults.
    if (!element || element->GetType() != TPersistentType::ptObject) continue;
    TRef<IPersistentObject> object = element->AsObject();
    TPlayLogEntry entry;
    TRef<IPersistentStorage> value;
    // The same variable serves the three lookups. Each tests the result of TryGetValue first, so a
    // value left from the member before is not taken for this one. A missing time stays 0, which a
    // report over a period of recent days leaves out but "All" includes.
    if (object->TryGetValue("Time", value) && value && value->GetType() == TPersistentType::ptString)
      entry.Time = ISOToDateTime(value->AsString()->GetValue(), 0);
    if (object->TryGetValue("Duration", value) && value && value->GetType() == TPersistentType::ptNumber) {
      const double seconds = value->AsNumber()->GetValue();
      // Infinity or NaN would spoil the sorting and the report's sum, so it is stored as 0, "not
      // recorded".
      entry.Duration = std::isfinite(seconds) ? seconds : 0;
    }
    if (object->TryGetValue("Studio", value) && value && value->GetType() == TPersistentType::ptString)
      entry.Studio = value->AsString()->GetValue();
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string FormatHistoryDuration(double iSeconds) {
  // Written as a negated comparison so that NaN gives an empty text too.
  if (!(iSeconds > 0)) return {};
  return FormatTimeValue("hh:n!n:ss.zzz", true, iSeconds);
}

std::string FormatHistoryTotal(int64_t iSeconds) {
  if (iSeconds < 0) iSeconds = 0;
  constexpr int64_t kDay = 86400;
  // Exactly one day is still shown in hours, as "24:00:00"; the days part starts one second later.
  // 180000 s is 2 days and a rest of 7200 s, shown as "2 days, 02:00:00" in English.
  const int64_t rest = iSeconds > kDay ? iSeconds % kDay : iSeconds;
  char time[64];
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  if (iSeconds <= kDay) return time;
  return Format("%d %s, %s", static_cast<int>(iSeconds / kDay), Tr("days"), time);
}

std::string PlayHistoryReportText(const TPlayHistoryReportHeader& iHeader, const std::vector<TPlayLogEntry>& iEntries,
                                  bool iAll, TDateTime iFirstDay, TDateTime iLastDay) {
  std::vector<std::string> lines;
  // The head and the totals share this layout: the label with its colon padded to 15, a space,
  // then the value.
  auto field = [&](const char* iLabel, const std::string& iValue) {
    lines.push_back(Padded(Label(iLabel), 15) + " " + iValue);
  };
  // The heading and the entries go through the same lambda, which keeps their column widths equal.
  // The last column is not padded.
  auto row = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    lines.push_back(Padded(a, 30) + " " + Padded(b, 15) + " " + Padded(c, 20) + " " + d);
  };
  field("ID", iHeader.ID);
  field("Artist", iHeader.Artist);
  field("Title", iHeader.Title);
  lines.emplace_back();
  field("Period", iAll ? std::string(Tr("Entire period"))
                       : Format(Tr("%s to %s"), FormatDateTime("ddddd", iFirstDay).c_str(),
                                FormatDateTime("ddddd", iLastDay).c_str()));
  lines.emplace_back();
  lines.emplace_back();
  row(Tr("Day"), Tr("Start Time"), Tr("On Air Duration"), Tr("Studio"));
  lines.emplace_back();
  int plays = 0;
  int64_t totalMs = 0;  // whole milliseconds: the sum does not drift
  for (const TPlayLogEntry& entry : iEntries) {
    // Comparing whole days makes both ends inclusive: a playback at 23:59 on the last day still
    // belongs to the period.
    const TDateTime day = std::floor(entry.Time);
    if (!iAll && (day < std::floor(iFirstDay) || day > std::floor(iLastDay))) continue;
    // A playback without a recorded duration is listed with "?" and counted as a play, but adds
    // nothing to the total duration.
    const bool known = entry.Duration > 0;
    row(FormatDateTime("ddddd (dddd)", entry.Time), FormatDateTime("tt", entry.Time),
        known ? FormatTimeValue("hh:n!n:ss", true, entry.Duration) : std::string("?"), entry.Studio);
    // Rounded per entry, so 185.2 s adds exactly 185200. Fractions of a second are dropped only
    // once, from the finished sum: 185200 + 60900 = 246100 ms gives 246 s, or "00:04:06".
    if (known) totalMs += std::llround(entry.Duration * 1000);
    ++plays;
  }
  lines.emplace_back();
  lines.emplace_back();
  lines.push_back(Padded(Label("Total plays"), 15) + " " + std::to_string(plays));
  field("Total duration", FormatHistoryTotal(totalMs / 1000));
  std::string text;
  // The last line gets its line end as well.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string WritePlayHistoryReport(const std::string& iText) {
  // Joined without a separator, so the folder's name has to end with one. The name is fixed: the
  // next export overwrites this report.
  const std::string path = GetPrivateTempFolder() + "logexport.txt";
  // The folder is this user's alone; a link there was not made by this program and is not followed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // With O_NOFOLLOW a symbolic link at this path makes open fail with ELOOP. unlink removes the
  // link itself and leaves its target alone; the second open then creates a regular file.
  if (fd < 0 && errno == ELOOP) {
    if (unlink(path.c_str()) != 0) RaiseOSError(path, errno);
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) RaiseOSError(path, errno);
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from the bytes already done. An
  // interruption by a signal is no failure and is simply tried again.
  while (done < iText.size()) {
    const ssize_t written = write(fd, iText.data() + done, iText.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // Saved first because close may change errno, and the exception should report why the write
      // failed.
      const int error = errno;
      close(fd);
      RaiseOSError(path, error);
    }
    done += static_cast<size_t>(written);
  }
  // The report is handed to another program next, so a failure that shows only on flushing or
  // closing must be raised here.
  if (fsync(fd) != 0 || close(fd) != 0) RaiseOSError(path, errno);
  return path;
}

void SetPlayHistoryReportOpener(TReportOpener iOpener) { ReportOpener() = std::move(iOpener); }

// Each step that finds nothing answers null, so callers have a single test. The item editor's page
// uses it both to decide whether it applies to an item and to find the connection when loading.
TRef<IDBConnection> ConnectedDatabaseOfItem(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (!instance || !iItem) return nullptr;
  const std::string id = iItem->GetDatabase();
  if (id.empty()) return nullptr;
  TRef<IDatabaseList> databases = instance->GetDatabases();
  TRef<IDatabase> database = databases ? databases->FindByUniqueID(id) : nullptr;
  TRef<IDBConnection> connection = Supports<IDBConnection>(database);
  // A database that is known but not connected at this moment counts as none.
  if (!connection || connection->GetState() != dsConnected) return nullptr;
  return connection;
}

// ---- Select Period ---------------------------------------------------------------------------------

TSelectPeriodForm::TSelectPeriodForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance) {
  setWindowTitle("Select Period");
  auto* layout = new QFormLayout(this);
  cbPeriod = new QComboBox(this);
  for (const char* name : kPeriodNames) cbPeriod->addItem(TrQ(name));
  dtpFirst = new QDateEdit(this);
  dtpLast = new QDateEdit(this);
  for (QDateEdit* edit : {dtpFirst, dtpLast}) edit->setCalendarPopup(true);
  layout->addRow(TrQ("Period:"), cbPeriod);
  layout->addRow(TrQ("From:"), dtpFirst);
  layout->addRow(TrQ("To:"), dtpLast);
  auto* buttons = new QDialogButtonBox(this);
  btnOK = buttons->addButton(TrQ("OK"), QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton(TrQ("Cancel"), QDialogButtonBox::RejectRole);
  btnOK->setDefault(true);
  layout->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TSelectPeriodForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TSelectPeriodForm::reject);
  // Connected only after the names have been added and the date fields exist. The first item added
  // already changes the current index, and ApplyPeriod would then use date fields not yet created.
  connect(cbPeriod, &QComboBox::currentIndexChanged, this, [this] { ApplyPeriod(); });
  for (QDateEdit* edit : {dtpFirst, dtpLast})
    connect(edit, &QDateEdit::dateChanged, this, [this] {
      // A date changed by the user turns the period into "Custom"; dates set by the form itself,
      // with fUpdating on, must not.
      if (!fUpdating) cbPeriod->setCurrentIndex(spCustom);
    });
}

void TSelectPeriodForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  const TRememberedPeriod& remembered = RememberedPeriod();
  // Restoring sets the dates before the period. Without the flag the first changed date would
  // switch the list to "Custom".
  fUpdating = true;
  const TDateTime today = Today();
  dtpFirst->setDate(HistoryQDate(remembered.Set ? remembered.First : today));
  dtpLast->setDate(HistoryQDate(remembered.Set ? remembered.Last : today));
  cbPeriod->setCurrentIndex(remembered.Set ? remembered.Period : spToday);
  fUpdating = false;
  // Needed even after setCurrentIndex, which signals nothing when the index is already the current
  // one, as with a remembered "All". It also moves relative periods on: "This week" remembered
  // last week now gives this week's days. Only "All" and "Custom" keep the remembered dates.
  ApplyPeriod();
}

// An override wins over the instance's clock, and the local clock serves when there is no
// instance. The result is always a whole day.
TDateTime TSelectPeriodForm::Today() const {
  if (TodayOverride()) return std::floor(TodayOverride()());
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  return std::floor(instance ? instance->FakeNow() : LocalClockNow());
}

void TSelectPeriodForm::ApplyPeriod() {
  // Filled with the days now shown, because SelectPeriodRange leaves them alone for "All" and
  // "Custom".
  TDateTime first = GetFirstDay(), last = GetLastDay();
  SelectPeriodRange(cbPeriod->currentIndex(), Today(), first, last);
  // The former value is put back, not false: AfterConstruction can get here through the combo
  // box's signal while it still needs the flag on.
  const bool updating = fUpdating;
  fUpdating = true;
  dtpFirst->setDate(HistoryQDate(first));
  dtpLast->setDate(HistoryQDate(last));
  fUpdating = updating;
}

bool TSelectPeriodForm::GetIsAll() const { return cbPeriod->currentIndex() == spAll; }
TDateTime TSelectPeriodForm::GetFirstDay() const { return HistoryDay(dtpFirst->date()); }
TDateTime TSelectPeriodForm::GetLastDay() const { return HistoryDay(dtpLast->date()); }
int TSelectPeriodForm::Period() const { return cbPeriod->currentIndex(); }
void TSelectPeriodForm::SetPeriod(int iPeriod) { cbPeriod->setCurrentIndex(iPeriod); }
// Has the effect of a date picked by the user: a different day switches the period to "Custom",
// the same day changes nothing.
void TSelectPeriodForm::SetFirstDay(TDateTime iDay) { dtpFirst->setDate(HistoryQDate(iDay)); }
void TSelectPeriodForm::SetLastDay(TDateTime iDay) { dtpLast->setDate(HistoryQDate(iDay)); }

void TSelectPeriodForm::SetTodayOverride(std::function<TDateTime()> iToday) { TodayOverride() = std::move(iToday); }
void TSelectPeriodForm::ResetRemembered() { RememberedPeriod() = TRememberedPeriod(); }

void TSelectPeriodForm::accept() {
  // Stored only on OK, so a cancelled dialog leaves the earlier choice in place.
  RememberedPeriod() = TRememberedPeriod{true, Period(), GetFirstDay(), GetLastDay()};
  QDialog::accept();
}

// ---- the page --------------------------------------------------------------------------------------

TDBHistoryEditPlaylistItemPageForm::TDBHistoryEditPlaylistItemPageForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(TrQ("Playback History"), this));
  lvHistory = new QTreeWidget(this);
  lvHistory->setRootIsDecorated(false);
  lvHistory->setHeaderLabels({TrQ("Date/Time"), TrQ("Duration"), TrQ("Studio")});
  lvHistory->setColumnWidth(hcTime, 120);
  lvHistory->setColumnWidth(hcDuration, 100);
  // Another column's header sorts ascending; the sort column's header turns the direction round.
  for (int c = hcTime; c <= hcStudio; ++c)
    lvHistory->headerItem()->setData(c, Qt::InitialSortOrderRole, static_cast<int>(Qt::AscendingOrder));
  lvHistory->setSortingEnabled(true);
  // Newest first until the user picks another column or direction.
  lvHistory->sortByColumn(hcTime, Qt::DescendingOrder);
  layout->addWidget(lvHistory, 1);
  lblLoading = new QLabel(TrQ("Loading..."), this);
  lblLoading->hide();
  layout->addWidget(lblLoading);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  btnExport = new QPushButton(TrQ("Export..."), this);
  bottom->addWidget(btnExport);
  layout->addLayout(bottom);
  connect(btnExport, &QPushButton::clicked, this, [this] { ExportClicked(); });
}

TDBHistoryEditPlaylistItemPageForm::~TDBHistoryEditPlaylistItemPageForm() = default;

bool TDBHistoryEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) {
  // Needs a connection, not just an item with a database ID: the page reads the play log through
  // it.
  return ConnectedDatabaseOfItem(fInstance, iItem) != nullptr;
}

void TDBHistoryEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  // A reply for the item shown before never reaches this one.
  if (fRequest) fRequest->Cancel();
  fDatabase = ConnectedDatabaseOfItem(fInstance, fOriginalItem ? fOriginalItem : fItem);
  // Kept as a member because Export writes it into the report's head.
  fDatabaseID = fItem ? fItem->GetDatabaseID() : std::string();
  // The former item's rows go before the request is posted, so they are never shown while the new
  // item loads.
  lvHistory->clear();
  fHistory.clear();
  fLoaded = false;
  if (!fDatabase) return;
  lblLoading->show();
  // Enabled again only by ShowHistory, so the button cannot export before the entries are there.
  btnExport->setEnabled(false);
  fQueue = TDBRequestQueue::Of(fDatabase);
  // A copy for the worker's lambda, which runs outside the GUI thread and so touches neither this
  // page nor its members. The two lambdas after it receive the result or the error and work on the
  // widgets.
  const std::string id = fDatabaseID;
  fRequest = fQueue->Post<std::vector<TPlayLogEntry>>(
      this,
      [id](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IStrings> parameters = NewStrings();
        parameters->SetValue("item", id);
        return PlayLogEntriesOf(iDB->ProcessRequest("GET", "/playlistlog/", nullptr, parameters, nullptr));
      },
      [this](std::vector<TPlayLogEntry>& iEntries) {
        fHistory = std::move(iEntries);
        ShowHistory();
      },
      [this](std::exception_ptr iError) {
        lblLoading->hide();
        ShowRequestError(iError, this);
      });
}

void TDBHistoryEditPlaylistItemPageForm::ShowHistory() {
  // With sorting on, each added row would be sorted in at once; the rows go in unsorted and are
  // sorted together afterwards.
  lvHistory->setSortingEnabled(false);
  lvHistory->clear();
  for (const TPlayLogEntry& entry : fHistory) lvHistory->addTopLevelItem(new THistoryRow(entry));
  lvHistory->setSortingEnabled(true);
  // Column and direction come from the header, so a sorting the user chose survives loading
  // another item.
  lvHistory->sortByColumn(lvHistory->header()->sortIndicatorSection(), lvHistory->header()->sortIndicatorOrder());
  lblLoading->hide();
  btnExport->setEnabled(true);
  fLoaded = true;
}

void TDBHistoryEditPlaylistItemPageForm::DoCancel() {
  // Cancelled before the references are dropped, so that no late reply fills the page again after
  // it was emptied.
  if (fRequest) fRequest->Cancel();
  fRequest.reset();
  fQueue.reset();
  fDatabase = nullptr;
  fHistory.clear();
  lvHistory->clear();
  fLoaded = false;
}

// Works on the entries already loaded and asks the database nothing. The report keeps their reply
// order, whatever sorting the list shows.
std::string TDBHistoryEditPlaylistItemPageForm::Export(bool iAll, TDateTime iFirstDay, TDateTime iLastDay) {
  TPlayHistoryReportHeader header;
  header.ID = fDatabaseID;
  if (fItem) {
    header.Artist = fItem->GetArtist();
    header.Title = fItem->GetTitle();
  }
  const std::string path = WritePlayHistoryReport(PlayHistoryReportText(header, fHistory, iAll, iFirstDay, iLastDay));
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  const TReportOpener& opener = ReportOpener();
  const bool opened = opener ? opener(url) : QDesktopServices::openUrl(url);
  // The report exists even if no viewer could be started, so this is only logged and the path is
  // still returned. A failed write, in contrast, leaves Export as an exception.
  if (!opened) SystemLog(lcError, Format(Tr("Cannot open the file \"%s\""), path.c_str()));
  return path;
}

void TDBHistoryEditPlaylistItemPageForm::ExportClicked() {
  std::unique_ptr<TSelectPeriodForm> form(MakeForm<TSelectPeriodForm>(this, fInstance));
  if (RunModalDialog(form.get()) != QDialog::Accepted) return;
  const bool all = form->GetIsAll();
  const TDateTime first = form->GetFirstDay(), last = form->GetLastDay();
  // Export raises when the report cannot be written; the guard keeps that exception from passing
  // through Qt's signal handling.
  RunGuarded([&] { Export(all, first, last); }, this);
}

}  // namespace tarvok::gui
