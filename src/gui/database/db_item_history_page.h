// The item editor's "Play History" page (TDBHistoryEditPlaylistItemPageForm) for items of a connected
// music database: the item's recorded playbacks from the play log, newest first, and "Export..." that
// writes a period of them as the plain-text report "logexport.txt" and opens it with the desktop's
// viewer. The period comes from the "Select Period" dialog (TSelectPeriodForm), whose last choice is
// remembered while the program runs.
//
//   TDateTime first = 0, last = 0;
//   SelectPeriodRange(spLastWeek, today, first, last);      // the pure rule behind the dialog
//   std::string text = PlayHistoryReportText(header, entries, false, first, last);
//
// The play log is read on the connection's worker (TDBRequestQueue); the page shows "Loading..."
// until the reply is there. The report lies in this user's private temporary folder
// (GetPrivateTempFolder) as UTF-8 with CR LF line ends; it is opened with O_NOFOLLOW.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/base/instance_form.h"
#include "gui/items/edit_item_page.h"
#include "platform/datetime.h"
#include "playlist/db_connection.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTreeWidget;
class QUrl;

namespace tarvok::gui {

class TDBRequest;
class TDBRequestQueue;

// The periods of "Select Period", in the order of its list.
enum TSelectPeriod {
  spAll,
  spToday,
  spThisWeek,
  spThisMonth,
  spThisQuarter,
  spThisYear,
  spYesterday,
  spLastWeek,
  spLastMonth,
  spLastQuarter,
  spLastYear,
  spCustom
};
// The first and last day (whole days) of iPeriod seen on iToday; "All", "Custom" and unknown
// periods leave both unchanged. Weeks start on Monday, quarters on January, April, July, October 1st.
void SelectPeriodRange(int iPeriod, TDateTime iToday, TDateTime& ioFirst, TDateTime& ioLast);

// One playback of the play log.
struct TPlayLogEntry {
  TDateTime Time = 0;
  double Duration = 0;  // seconds; 0 or less: not recorded
  std::string Studio;
};
// The rows of a play-log reply in reply order; a member missing or of another kind reads as empty.
std::vector<TPlayLogEntry> PlayLogEntriesOf(const TRef<IPersistentStorage>& iReply);

// The "Duration" cell: empty for 0 or less, else "hh:n!n:ss.zzz" (185.2 s: "3:05.200").
std::string FormatHistoryDuration(double iSeconds);
// The report's total: "hh:nn:ss" of whole seconds; past one day "%d days, hh:nn:ss".
std::string FormatHistoryTotal(int64_t iSeconds);

struct TPlayHistoryReportHeader {
  std::string ID, Artist, Title;
};
// The report's text, CR LF line ends; the entries in reply order, those outside the period left out.
std::string PlayHistoryReportText(const TPlayHistoryReportHeader& iHeader, const std::vector<TPlayLogEntry>& iEntries,
                                  bool iAll, TDateTime iFirstDay, TDateTime iLastDay);
// Writes the report as "logexport.txt" in the private temporary folder (a link of that name is
// removed, never followed) and answers its path. Raises EOSError when it cannot be written.
std::string WritePlayHistoryReport(const std::string& iText);

// What opens the report (QDesktopServices::openUrl by default); null restores the default.
using TReportOpener = std::function<bool(const QUrl& iUrl)>;
void SetPlayHistoryReportOpener(TReportOpener iOpener);

// "Select Period".
class TSelectPeriodForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  TSelectPeriodForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // Restores the remembered choice ("Today" before the first OK) and applies it to today.
  void AfterConstruction() override;

  bool GetIsAll() const;
  TDateTime GetFirstDay() const;
  TDateTime GetLastDay() const;
  int Period() const;
  void SetPeriod(int iPeriod);
  void SetFirstDay(TDateTime iDay);
  void SetLastDay(TDateTime iDay);

  // The day "today" means (the instance's clock by default); for tests.
  static void SetTodayOverride(std::function<TDateTime()> iToday);
  // Forgets the remembered choice (tests).
  static void ResetRemembered();

  QComboBox* cbPeriod;
  QDateEdit* dtpFirst;
  QDateEdit* dtpLast;
  QPushButton *btnOK, *btnCancel;

 public slots:
  // Remembers the choice and closes with OK.
  void accept() override;

 private:
  TDateTime Today() const;
  void ApplyPeriod();
  bool fUpdating = false;
};

class TDBHistoryEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBHistoryEditPlaylistItemPageForm, ClassIDAttribute("DBHistory"),
                          ClassDescriptionAttribute("Play History"), ClassPriorityAttribute(61))
 public:
  TDBHistoryEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TDBHistoryEditPlaylistItemPageForm() override;

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;

  // Whether the play log has arrived.
  bool Loaded() const { return fLoaded; }
  const std::vector<TPlayLogEntry>& History() const { return fHistory; }
  // "Export..." with the period already chosen (the button asks "Select Period" first); the path.
  std::string Export(bool iAll, TDateTime iFirstDay, TDateTime iLastDay);

  QTreeWidget* lvHistory;
  QLabel* lblLoading;
  QPushButton* btnExport;

 protected:
  void DoLoad() override;
  void DoCancel() override;

 private:
  void ShowHistory();
  void ExportClicked();

  TRef<IDBConnection> fDatabase;
  std::string fDatabaseID;
  std::shared_ptr<TDBRequestQueue> fQueue;
  std::shared_ptr<TDBRequest> fRequest;
  std::vector<TPlayLogEntry> fHistory;
  bool fLoaded = false;
};

// The database connection of an item when it is a connected music database; null otherwise.
// Looks only at the instance's databases and their state, never at the database itself.
TRef<IDBConnection> ConnectedDatabaseOfItem(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem);

// Registers the two item editor pages of the music database.
void InstallDBItemEditorPages();

}  // namespace tarvok::gui
