// The "Mini Scheduler" dialog (TDBSchedulerForm): generates the hour playlists of one sub-playlist for
// a range of days and a set of hours from the templates the database assigns to each weekday and hour,
// stores each hour and shows it as a preview.
//
//   std::unique_ptr<TDBSchedulerForm> form(MakeForm<TDBSchedulerForm>(this, instance, connection, subPlaylist));
//   RunModalDialog(form.get());              // afterwards the caller reloads its hour
//
// The lists the run needs (sub-playlists, template names and assignments) are read on the
// connection's worker when the dialog opens; "Go!" waits for them. The run itself goes on the worker
// too: the hour's log lines, the progress step and the preview come to the window as they happen.
// "Cancel" (the same button) lets the hour in progress finish and be saved, then stops.
//
// The generator's log file is "MiniSchedulerLog.txt" in this user's private temporary folder
// (GetPrivateTempFolder), opened afterwards with the desktop's viewer through the log opener.
#pragma once

#include <QDialog>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/set_of_byte.h"
#include "gui/database/db_forms.h"
#include "musicdb/db_functions.h"
#include "playlist/playlist.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class QUrl;

namespace tarvok::gui {

class TDBRequestQueue;
class TDBTextPlaylistTreeView;

// The name of the log file; the file lies in GetPrivateTempFolder().
inline constexpr const char* kMiniSchedulerLogFile = "MiniSchedulerLog.txt";
// The path of the run's log file: the private folder made, and a link of that name removed, so that
// the file written is a plain file of this user.
std::string MiniSchedulerLogFileName();

// What opens the log file after a run (QDesktopServices::openUrl by default); false when it failed.
// Null restores the default.
using TLogFileOpener = std::function<bool(const QUrl& iUrl)>;
void SetMiniSchedulerLogOpener(TLogFileOpener iOpener);

class TDBSchedulerForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBSchedulerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                   int iSubPlaylist);
  // Translates, reads "Hours", builds the preview and asks the worker for the lists.
  void AfterConstruction() override;
  // Writes the checked hours back to "Hours".
  void BeforeDestruction() override;

  // Whether the lists have arrived (the run can start).
  bool Loaded() const { return fLoaded; }
  bool Running() const { return fIsRunning; }
  // "Go!": starts a run, or during one asks it to stop after the current hour.
  void Go();

  // The days of the pickers (whole days, TDateTime); setting either pulls the other along.
  TDateTime FirstDay() const;
  TDateTime LastDay() const;
  void SetFirstDay(TDateTime iDay);
  void SetLastDay(TDateTime iDay);
  // Today by the instance's clock (date part).
  TDateTime Today() const;
  // "Today", "Tomorrow", "Next Monday", "One Day", "One Week".
  void ButtonToday() { SetFirstDay(Today()); }
  void ButtonTomorrow() { SetFirstDay(Today() + 1); }
  void ButtonNextMonday();
  void ButtonOneDay() { SetLastDay(FirstDay()); }
  void ButtonOneWeek() { SetLastDay(FirstDay() + 6); }
  TSetOfByte CheckedHours() const;
  void SetCheckedHours(const TSetOfByte& iHours);
  const std::string& PreferencesSection() const { return fPreferencesSection; }
  // The log list's lines.
  std::vector<std::string> LogLines() const;
  const TRef<IPlaylist>& PreviewContent() const { return fPreviewContent; }
  TDBTextPlaylistTreeView* PreviewView() const { return fTreeView; }

  QWidget* pnlTop;
  QDateEdit* dtpFirstDay;
  QDateEdit* dtpLastDay;
  QPushButton *btnToday, *btnTomorrow, *btnNextMonday, *btnOneDay, *btnOneWeek, *btnAll, *btnNone;
  QListWidget* clbHours;
  QListWidget* memLog;
  QProgressBar* pbProgress;
  QGroupBox* gbPreview;
  QPushButton* btnClose;
  QComboBox* cbCategory;
  QCheckBox* cbLogging;
  QPushButton* btnGo;

 protected:
  // No closing while a run is in progress.
  void reject() override;

 private:
  struct TSetup;
  struct TRunSink;
  struct TRunOutcome;

  void Log(const std::string& iLine);
  void StartRun();
  // The closing steps of a run, however it ended.
  void EndRun(const std::string& iLogFile);

  std::shared_ptr<TDBRequestQueue> fQueue;
  int fSubPlaylist;
  bool fLoaded = false;
  bool fIsRunning = false;
  std::shared_ptr<std::atomic<bool>> fCancel;
  std::shared_ptr<TRunSink> fSink;
  std::string fPreferencesSection;
  TRef<IStrings> fSubPlaylists;
  std::vector<TTemplateAssignments> fAssignment, fMusicAssignment;
  std::map<std::string, std::string> fTemplates, fMusicTemplates;
  TDBTextPlaylistTreeView* fTreeView = nullptr;
  TRef<IPlaylist> fPreviewContent;
};

}  // namespace tarvok::gui
