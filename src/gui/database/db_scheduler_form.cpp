// The "Mini Scheduler" dialog: its controls, the lists read when it opens, and the run on the
// connection's worker.
#include "gui/database/db_scheduler_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_routines.h"
#include "gui/database/db_text_playlist_view.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "scheduler/playlist_generator.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Lets the user choose days and hours and generates a playlist for the checked hours that have a
// template. Opening the dialog posts one call that reads the sub-playlists, template names and
// weekly assignments; Go stays disabled until they arrive. StartRun copies the settings and posts
// the whole run as one call to the connection's worker, which reports back through a TRunSink.
// Cancelling sets a shared flag that the worker checks after each hour. EndRun takes the window
// out of the run state, whether the run finished, was cancelled or failed.
constexpr int64_t kSchedulerHoursPerDay = 24;

// A local static, so one opener serves all dialogs of the process; while it is empty, EndRun uses
// the desktop's own handler.
TLogFileOpener& SchedulerLogOpener() {
  static TLogFileOpener opener;
  return opener;
}

// Null when the instance is not an ITarvokInstance; callers then neither load nor save the checked
// hours.
TRef<IConfiguration> SchedulerConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

const QDate kSchedulerDateEpoch(1899, 12, 30);
QDate ToQDate(TDateTime iDay) { return kSchedulerDateEpoch.addDays(static_cast<qint64>(std::floor(iDay))); }
TDateTime FromQDate(const QDate& iDate) { return static_cast<double>(kSchedulerDateEpoch.daysTo(iDate)); }

// "_id" = "Name" of each element of a template list.
std::map<std::string, std::string> SchedulerTemplateNames(const TRef<IDBConnection>& iDB, const std::string& iURL) {
  // Stays empty when there is no reply or the reply is no array. Elements that are not objects are
  // skipped, and a repeated ID keeps the last name.
  std::map<std::string, std::string> names;
  TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", iURL, nullptr, nullptr, nullptr);
  TRef<IPersistentArray> list = reply ? reply->AsArray() : nullptr;
  for (int i = 0; list && i < list->GetCount(); ++i) {
    TRef<IPersistentObject> entry = list->GetItem(i)->AsObject();
    if (entry) names[entry->FindString("_id", "")] = entry->FindString("Name", "");
  }
  return names;
}

TTemplateAssignments SchedulerAssignments(const TRef<IDBConnection>& iDB, const std::string& iURL) {
  TTemplateAssignments table;
  TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", iURL, nullptr, nullptr, nullptr);
  TRef<IPersistentArray> list = reply ? reply->AsArray() : nullptr;
  // Without an array every hour of every weekday gets an empty template ID, which the run logs as
  // skipped instead of failing.
  if (list)
    ParseTemplateAssignments(list, table);
  else
    for (auto& day : table) day.fill("");
  return table;
}

// An unknown ID gives an empty name, so the log shows empty quotes; the lookup does not add an
// entry to the map.
std::string SchedulerNameOf(const std::map<std::string, std::string>& iNames, const std::string& iID) {
  auto it = iNames.find(iID);
  return it == iNames.end() ? std::string() : it->second;
}

}  // namespace

std::string MiniSchedulerLogFileName() {
  const std::string path = GetPrivateTempFolder() + kMiniSchedulerLogFile;
  // The folder is this user's alone; a link there was not made by this program and is not followed.
  struct stat info {};
  // lstat looks at the link itself and unlink removes the link, not its target. A missing or
  // ordinary file passes straight through; only a link that cannot be removed raises an error.
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && unlink(path.c_str()) != 0)
    RaiseOSError(path, errno);
  return path;
}

void SetMiniSchedulerLogOpener(TLogFileOpener iOpener) { SchedulerLogOpener() = std::move(iOpener); }

// What the dialog reads when it opens.
struct TDBSchedulerForm::TSetup {
  // The position in this list is the sub-playlist's number everywhere: in the request URLs, in
  // both assignment vectors and in cbCategory.
  TRef<IStrings> SubPlaylists;
  std::vector<TTemplateAssignments> Assignment, MusicAssignment;
  std::map<std::string, std::string> Templates, MusicTemplates;
};

// The window as the worker reaches it: every report is a queued call that finds the window, or
// nothing once it is gone. Made and read on the GUI thread only; the worker only copies the pointer.
struct TDBSchedulerForm::TRunSink {
  QPointer<TDBSchedulerForm> Form;

  // May be called from the worker. The window is looked up when the queued call runs, not when it
  // is posted, so a window that went away in between is simply not called.
  static void Post(const std::shared_ptr<TRunSink>& iSink, std::function<void(TDBSchedulerForm&)> iCall) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    RunOnGuiThread([iSink, call = std::move(iCall)] {
      if (iSink->Form) call(*iSink->Form);
    });
  }
};

// Travels from the worker to the reply in StartRun. A generator message sets both fields, because
// that error stops the run through the cancel flag.
struct TDBSchedulerForm::TRunOutcome {
  bool Canceled = false;
  // The text of a generator's message error that ended the run.
  std::string Message;
};

TDBSchedulerForm::TDBSchedulerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                   const TRef<IDBConnection>& iDatabase, int iSubPlaylist)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fSubPlaylist(iSubPlaylist) {
  setObjectName("DBSchedulerForm");
  setWindowTitle("Mini Scheduler");
  // The section name contains the database's ID, so the checked hours are remembered separately
  // for each database.
  fPreferencesSection = Format("DBScheduler %s", iDatabase->GetUniqueID().c_str());
  auto* main = new QVBoxLayout(this);

  pnlTop = new QWidget(this);
  pnlTop->setObjectName("pnlTop");
  auto* top = new QHBoxLayout(pnlTop);
  top->setContentsMargins(0, 0, 0, 0);
  auto makeButton = [](QWidget* iParent, const char* iName, const char* iCaption) {
    auto* b = new QPushButton(iCaption, iParent);
    b->setObjectName(iName);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a date field could
    // then press one of them.
    b->setAutoDefault(false);
    return b;
  };
  auto* gbFirst = new QGroupBox("First Day", pnlTop);
  auto* first = new QVBoxLayout(gbFirst);
  dtpFirstDay = new QDateEdit(gbFirst);
  dtpFirstDay->setObjectName("dtpFirstDay");
  dtpFirstDay->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
  dtpFirstDay->setCalendarPopup(true);
  first->addWidget(dtpFirstDay);
  btnToday = makeButton(gbFirst, "btnToday", "Today");
  btnTomorrow = makeButton(gbFirst, "btnTomorrow", "Tomorrow");
  btnNextMonday = makeButton(gbFirst, "btnNextMonday", "Next Monday");
  for (QPushButton* b : {btnToday, btnTomorrow, btnNextMonday}) first->addWidget(b);
  first->addStretch();
  auto* gbLast = new QGroupBox("Last Day", pnlTop);
  auto* last = new QVBoxLayout(gbLast);
  dtpLastDay = new QDateEdit(gbLast);
  dtpLastDay->setObjectName("dtpLastDay");
  dtpLastDay->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
  dtpLastDay->setCalendarPopup(true);
  last->addWidget(dtpLastDay);
  btnOneDay = makeButton(gbLast, "btnOneDay", "One Day");
  btnOneWeek = makeButton(gbLast, "btnOneWeek", "One Week");
  for (QPushButton* b : {btnOneDay, btnOneWeek}) last->addWidget(b);
  last->addStretch();
  auto* gbHours = new QGroupBox("Hours", pnlTop);
  auto* hours = new QVBoxLayout(gbHours);
  clbHours = new QListWidget(gbHours);
  clbHours->setObjectName("clbHours");
  // Six columns of four rows.
  clbHours->setFlow(QListView::TopToBottom);
  clbHours->setWrapping(true);
  clbHours->setResizeMode(QListView::Adjust);
  clbHours->setGridSize(QSize(44, 20));
  // The row number is the hour; CheckedHours and SetCheckedHours rely on this, so entries must not
  // be sorted or inserted.
  for (int h = 0; h < 24; ++h) {
    auto* entry = new QListWidgetItem(QString::number(h), clbHours);
    entry->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    entry->setCheckState(Qt::Unchecked);
  }
  clbHours->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  clbHours->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Leaves room for exactly four rows, which makes the top-to-bottom flow wrap into six columns.
  // With a frame width of 1 this is 270 by 86 pixels.
  clbHours->setFixedSize(6 * 44 + 2 * clbHours->frameWidth() + 4, 4 * 20 + 2 * clbHours->frameWidth() + 4);
  hours->addWidget(clbHours);
  auto* hourButtons = new QHBoxLayout;
  btnAll = makeButton(gbHours, "btnAll", "All");
  btnNone = makeButton(gbHours, "btnNone", "None");
  hourButtons->addWidget(btnAll);
  hourButtons->addWidget(btnNone);
  hourButtons->addStretch();
  hours->addLayout(hourButtons);
  top->addWidget(gbFirst);
  top->addWidget(gbLast);
  top->addWidget(gbHours, 1);
  main->addWidget(pnlTop);

  auto* gbProgress = new QGroupBox("Progress", this);
  auto* progress = new QVBoxLayout(gbProgress);
  memLog = new QListWidget(gbProgress);
  memLog->setObjectName("memLog");
  pbProgress = new QProgressBar(gbProgress);
  pbProgress->setObjectName("pbProgress");
  // A range of 0 to 0 would make QProgressBar show its moving busy state, so the idle bar uses 0
  // to 1.
  pbProgress->setRange(0, 1);
  pbProgress->setValue(0);
  progress->addWidget(memLog);
  progress->addWidget(pbProgress);
  main->addWidget(gbProgress, 1);

  gbPreview = new QGroupBox("Preview", this);
  gbPreview->setObjectName("gbPreview");
  // Installs an empty layout that AfterConstruction fetches with layout() to add the preview tree.
  new QVBoxLayout(gbPreview);
  main->addWidget(gbPreview, 2);

  auto* bottom = new QHBoxLayout;
  btnClose = makeButton(this, "btnClose", "Close");
  cbCategory = new QComboBox(this);
  cbCategory->setObjectName("cbCategory");
  // Shown only when the lists arrive with more than one sub-playlist; StartRun reads its index
  // even while it is hidden.
  cbCategory->setVisible(false);
  cbLogging = new QCheckBox("Generate log file", this);
  cbLogging->setObjectName("cbLogging");
  btnGo = makeButton(this, "btnGo", "Go!");
  // The reply to the opening request enables it; if that request fails, the button stays disabled.
  btnGo->setEnabled(false);
  bottom->addWidget(btnClose);
  bottom->addStretch();
  bottom->addWidget(cbCategory);
  bottom->addWidget(cbLogging);
  bottom->addWidget(btnGo);
  main->addLayout(bottom);
  resize(760, 640);

  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  // The same button starts and cancels a run. RunGuarded also covers what StartRun throws before
  // it posts, such as a failure to prepare the log file name.
  connect(btnGo, &QPushButton::clicked, this, [this] { RunGuarded([this] { Go(); }, this); });
  connect(btnToday, &QPushButton::clicked, this, [this] { ButtonToday(); });
  connect(btnTomorrow, &QPushButton::clicked, this, [this] { ButtonTomorrow(); });
  connect(btnNextMonday, &QPushButton::clicked, this, [this] { ButtonNextMonday(); });
  connect(btnOneDay, &QPushButton::clicked, this, [this] { ButtonOneDay(); });
  connect(btnOneWeek, &QPushButton::clicked, this, [this] { ButtonOneWeek(); });
  connect(btnAll, &QPushButton::clicked, this, [this] { SetCheckedHours(SetOfByteRange(0, 23)); });
  connect(btnNone, &QPushButton::clicked, this, [this] { SetCheckedHours({}); });
  // The two date handlers drag the other date along, so the first day never lies after the last
  // and a run covers at least one day. The nested dateChanged finds both dates equal and stops
  // there.
  connect(dtpFirstDay, &QDateEdit::dateChanged, this, [this](const QDate& iDate) {
    if (dtpLastDay->date() < iDate) dtpLastDay->setDate(iDate);
  });
  connect(dtpLastDay, &QDateEdit::dateChanged, this, [this](const QDate& iDate) {
    if (dtpFirstDay->date() > iDate) dtpFirstDay->setDate(iDate);
  });
}

void TDBSchedulerForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  // All 24 hours are the default, both without a configuration and when no value was saved.
  TSetOfByte hours = SetOfByteRange(0, 23);
  if (TRef<IConfiguration> config = SchedulerConfigOf(fInstance))
    hours = StringToSetOfByte(config->ReadString(ccPreferences, fPreferencesSection, "Hours", "0-23"),
                              SetOfByteRange(0, 23));
  SetCheckedHours(hours);

  fPreviewContent = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  fTreeView = MakeForm<TDBTextPlaylistTreeView>(gbPreview, fInstance,
                                                "SchedulerPlaylist " + fDatabase->GetDatabaseID(), fDatabase);
  // The tree gets this list once; a run later replaces the list's content and leaves the list
  // object in place.
  fTreeView->AssignList(TRef<IBaseList>(fPreviewContent.Get()));
  gbPreview->layout()->addWidget(fTreeView);

  const QDate today = ToQDate(Today());
  // Today passes through ToQDate, so a simulated clock of the instance also decides the preset
  // days.
  dtpFirstDay->setDate(today);
  dtpLastDay->setDate(today);

  // Kept as a member so that the opening request and later runs use the same worker, which it also
  // keeps running while the dialog exists.
  fQueue = TDBRequestQueue::Of(fDatabase);
  // All lists are read in one call, so Go never sees half of them. No error handler is given, so a
  // failure shows the standard error dialog.
  fQueue->Post<TSetup>(
      this,
      [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TSetup setup;
        setup.SubPlaylists = iDB->GetSubPlaylists();
        setup.Templates = SchedulerTemplateNames(iDB, "/hourtemplates/");
        setup.MusicTemplates = SchedulerTemplateNames(iDB, "/musictemplates/");
        const int count = setup.SubPlaylists ? setup.SubPlaylists->GetCount() : 0;
        // Both vectors gain one table per sub-playlist in the same pass; StartRun indexes them
        // with the number chosen in cbCategory.
        for (int i = 0; i < count; ++i) {
          setup.Assignment.push_back(SchedulerAssignments(iDB, Format("/hourtemplateassignments/%d", i)));
          setup.MusicAssignment.push_back(SchedulerAssignments(iDB, Format("/musictemplateassignments/%d", i)));
        }
        return setup;
      },
      [this](TSetup& iSetup) {
        // A null list becomes an empty one, so the code below and StartRun can call GetCount
        // without a check.
        fSubPlaylists = iSetup.SubPlaylists ? iSetup.SubPlaylists : NewStrings();
        fAssignment = std::move(iSetup.Assignment);
        fMusicAssignment = std::move(iSetup.MusicAssignment);
        fTemplates = std::move(iSetup.Templates);
        fMusicTemplates = std::move(iSetup.MusicTemplates);
        FillComboFromStrings(fSubPlaylists, cbCategory, fSubPlaylist);
        cbCategory->setVisible(fSubPlaylists->GetCount() > 1);
        // Without any sub-playlist there is no assignment table to index, so Go stays disabled.
        fLoaded = fSubPlaylists->GetCount() > 0;
        btnGo->setEnabled(fLoaded);
      });
}

void TDBSchedulerForm::BeforeDestruction() {
  // A run still going stops after its hour; its reports find no window.
  if (fCancel) fCancel->store(true);
  // Cut here explicitly: the QPointer clears itself only in the base class destructor, when the
  // form's own members are already gone.
  if (fSink) fSink->Form = nullptr;
  // Saved while the hour list still exists, since CheckedHours reads the check marks from it.
  if (TRef<IConfiguration> config = SchedulerConfigOf(fInstance))
    config->WriteString(ccPreferences, fPreferencesSection, "Hours", SetOfByteToString(CheckedHours()));
  TBaseDBDialog::BeforeDestruction();
}

void TDBSchedulerForm::reject() {
  // Escape and the window's close button end up here as well, so during a run none of them closes
  // the dialog; the user has to cancel first.
  if (!fIsRunning) QDialog::reject();
}

TDateTime TDBSchedulerForm::Today() const {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // Uses the instance's clock where there is one, otherwise the local clock, cut to midnight.
  return std::floor(instance ? instance->FakeNow() : LocalClockNow());
}

TDateTime TDBSchedulerForm::FirstDay() const { return FromQDate(dtpFirstDay->date()); }
TDateTime TDBSchedulerForm::LastDay() const { return FromQDate(dtpLastDay->date()); }
void TDBSchedulerForm::SetFirstDay(TDateTime iDay) { dtpFirstDay->setDate(ToQDate(iDay)); }
void TDBSchedulerForm::SetLastDay(TDateTime iDay) { dtpLastDay->setDate(ToQDate(iDay)); }

void TDBSchedulerForm::ButtonNextMonday() {
  TDateTime day = Today();
  // Steps forward before testing, so on a Monday the answer is the Monday a week later, not today.
  // From a Wednesday it takes five steps.
  do day += 1;
  while (DayOfTheWeek(day) != 1);
  SetFirstDay(day);
}

TSetOfByte TDBSchedulerForm::CheckedHours() const {
  TSetOfByte hours;
  for (int h = 0; h < clbHours->count(); ++h)
    if (clbHours->item(h)->checkState() == Qt::Checked) hours.set(size_t(h));
  return hours;
}

void TDBSchedulerForm::SetCheckedHours(const TSetOfByte& iHours) {
  for (int h = 0; h < clbHours->count(); ++h)
    clbHours->item(h)->setCheckState(iHours.test(size_t(h)) ? Qt::Checked : Qt::Unchecked);
}

std::vector<std::string> TDBSchedulerForm::LogLines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < memLog->count(); ++i) lines.push_back(memLog->item(i)->text().toStdString());
  return lines;
}

// Touches the list widget directly, so it belongs to the GUI thread; the worker's lines arrive
// through TRunSink::Post.
void TDBSchedulerForm::Log(const std::string& iLine) {
  memLog->addItem(QString::fromStdString(iLine));
  memLog->scrollToBottom();
}

void TDBSchedulerForm::Go() {
  if (fIsRunning) {
    // Only asks the run to stop. The window stays in its run state until the worker has finished
    // the current hour and its outcome arrives.
    if (fCancel) fCancel->store(true);
    return;
  }
  if (!fLoaded) return;
  // StartRun derives the reference time from the first checked hour, so an empty set must not get
  // that far.
  if (CheckedHours().none()) {
    MessageDialogEx(Tr("Please select at least one hour."), TMsgDlgType::Information, Tr("Information"), 0, 0,
                    {Tr("OK")}, this);
    return;
  }
  StartRun();
}

void TDBSchedulerForm::StartRun() {
  const int count = fSubPlaylists->GetCount();
  // An empty selection has index -1 and becomes sub-playlist 0. The upper bound is at least 0
  // because fLoaded guarantees one entry.
  const int sub = std::clamp(cbCategory->currentIndex(), 0, count - 1);
  // Done before any run state is set: if this raises, the window is still idle and Go can be
  // pressed again.
  const std::string logFile = cbLogging->isChecked() ? MiniSchedulerLogFileName() : std::string();
  // From here to the instance, everything the worker needs is copied into locals, because it must
  // not read widgets or members of the form.
  const TSetOfByte hours = CheckedHours();
  const int64_t firstDay = static_cast<int64_t>(FirstDay());
  // One past the last day, so that day is included: day 100 to day 100 gives 100 and 101, which is
  // 24 hours.
  const int64_t endDay = static_cast<int64_t>(LastDay()) + 1;
  // The first checked hour of the first day as a fraction of a day: day 100 with 6 as the lowest
  // hour gives 100.25.
  const TDateTime reference = double(firstDay) + double(SetOfByteFirst(hours)) / 24.0;
  const TTimeValue target = double(fSubPlaylists->GetData(sub));
  const TTemplateAssignments assignment = fAssignment.at(size_t(sub));
  const TTemplateAssignments music = fMusicAssignment.at(size_t(sub));
  const std::map<std::string, std::string> templates = fTemplates, musicTemplates = fMusicTemplates;
  const TRef<IInstanceData> instance = fInstance;

  fIsRunning = true;
  fCancel = std::make_shared<std::atomic<bool>>(false);
  // Each run has its own flag and sink. EndRun cuts the old sink, so a late report of one run
  // cannot reach the window during the next.
  fSink = std::make_shared<TRunSink>();
  fSink->Form = this;
  // Locks days and hours during the run. The log check box lies outside this panel and can still
  // be changed.
  pnlTop->setEnabled(false);
  btnClose->setEnabled(false);
  btnGo->setText(TrQ("Cancel"));
  memLog->clear();
  // Counts every hour of the range, checked or not, as the loop advances the bar for both: two
  // days give 48 steps.
  pbProgress->setRange(0, static_cast<int>((endDay - firstDay) * kSchedulerHoursPerDay));
  pbProgress->setValue(0);

  const std::shared_ptr<std::atomic<bool>> cancel = fCancel;
  const std::shared_ptr<TRunSink> sink = fSink;
  auto log = [sink](std::string iLine) {
    TRunSink::Post(sink, [line = std::move(iLine)](TDBSchedulerForm& iForm) { iForm.Log(line); });
  };
  // The whole run is one call on the connection's worker, so other calls for this connection wait
  // until it ends. Cancelling uses fCancel, not the returned request: a cancelled request would
  // drop the reply, and EndRun would not be called.
  fQueue->Post<TRunOutcome>(
      this,
      [=](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRunOutcome outcome;
        TDBPlaylistGenerator generator(instance, iDB, reference, logFile);
        // Whole hours since the epoch: days and midnights stay exact however long the range.
        for (int64_t hour = firstDay * kSchedulerHoursPerDay; hour < endDay * kSchedulerHoursPerDay; ++hour) {
          const TSlotMinutes minutes = hour * kMinutesPerHour;
          const TDateTime slot = SlotDateTime(minutes);
          // Splits the running hour number: 2430 is day 101, hour 6.
          const int day = static_cast<int>(hour / kSchedulerHoursPerDay);
          const int hourOfDay = static_cast<int>(hour % kSchedulerHoursPerDay);
          if (hours.test(size_t(hourOfDay))) {
            const std::string text = FormatDateTime("ddddd t", slot);
            const int weekday = DayOfTheWeek(double(day));
            // The tables start with Monday and weekday counts from 1, so Monday at 6 is read from
            // [0][6].
            const std::string& hourTemplate = assignment[size_t(weekday - 1)][size_t(hourOfDay)];
            const std::string& musicTemplate = music[size_t(weekday - 1)][size_t(hourOfDay)];
            if (hourTemplate.empty()) {
              log(Format(Tr("Skipping %s: no template"), text.c_str()));
            } else {
              log(Format(Tr("Processing %s with template \"%s\", music template \"%s\""), text.c_str(),
                         SchedulerNameOf(templates, hourTemplate).c_str(),
                         SchedulerNameOf(musicTemplates, musicTemplate).c_str()));
              TRef<IStrings> warnings;
              TRef<IPlaylist> playlist;
              // Only generating is guarded here. An error from SavePlaylist, or one that is not an
              // EMessage, leaves the whole call and reaches the failure handler below.
              try {
                playlist = generator.GenerateSinglePlaylist(hourTemplate, musicTemplate, slot, target, warnings);
              } catch (const EMessage& e) {
                outcome.Message = e.what();
                log(outcome.Message);
                // Stops the run through the cancel check at the end of this hour, which also marks
                // the outcome as cancelled, so no "Finished." is logged.
                cancel->store(true);
              }
              // Null after a message error, and then nothing is saved or shown for this hour.
              if (playlist) {
                for (int w = 0; warnings && w < warnings->GetCount(); ++w)
                  log(Format(Tr("Warning: %s"), warnings->GetItem(w).c_str()));
                iDB->SavePlaylist(slot, sub, playlist);
                // The preview gets a copy of its own: the window reads it while this thread goes on.
                TRef<IPlaylist> preview = instance->GetFactory()->GetModelCreators()->CreatePlaylist(instance);
                preview->Assign(TRef<ISerializable>(playlist.Get()));
                // The lambda holds a reference to the copy, which keeps it alive until the GUI
                // thread has taken over its content.
                TRunSink::Post(sink, [preview](TDBSchedulerForm& iForm) {
                  iForm.fPreviewContent->Assign(TRef<ISerializable>(preview.Get()));
                });
              }
            }
          }
          // Runs for skipped and unchecked hours too; otherwise the bar would not reach its
          // maximum.
          TRunSink::Post(sink,
                         [](TDBSchedulerForm& iForm) { iForm.pbProgress->setValue(iForm.pbProgress->value() + 1); });
          // Tested after the hour's work, so an hour in progress is completed and saved, and
          // playlists saved earlier stay in the database.
          if (cancel->load()) {
            outcome.Canceled = true;
            log(Tr("Canceled."));
            TRunSink::Post(sink, [](TDBSchedulerForm& iForm) { iForm.pbProgress->setValue(0); });
            break;
          }
        }
        // The generator writes its log file as it goes.
        return outcome;
      },
      [this, logFile](TRunOutcome& iOutcome) {
        // Shown before EndRun, so the window is still in its run state while the message is up.
        if (!iOutcome.Message.empty())
          MessageDialogEx(iOutcome.Message, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
        if (!iOutcome.Canceled) Log(Tr("Finished."));
        EndRun(logFile);
      },
      [this, logFile](std::exception_ptr iError) {
        // Ends the run first, so the window is usable again by the time the error is shown.
        EndRun(logFile);
        ShowRequestError(iError, this);
      });
}

// Runs on the GUI thread as the last step of a run and undoes what StartRun set. The flag and sink
// are released here, though the worker's call may still hold its own references.
void TDBSchedulerForm::EndRun(const std::string& iLogFile) {
  fIsRunning = false;
  fCancel.reset();
  if (fSink) fSink->Form = nullptr;
  fSink.reset();
  pnlTop->setEnabled(true);
  btnClose->setEnabled(true);
  btnGo->setText(TrQ("Go!"));
  // The preview shows playlists only while a run is going; the saved ones are in the database.
  fPreviewContent->Clear();
  // The name is empty when the run started without logging. Unticking the box during the run does
  // not stop the log, it only keeps it from being opened here.
  if (iLogFile.empty() || !cbLogging->isChecked()) return;
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(iLogFile));
  const TLogFileOpener& opener = SchedulerLogOpener();
  const bool opened = opener ? opener(url) : QDesktopServices::openUrl(url);
  // A log that cannot be opened is only noted in the system log; the run itself has already ended.
  if (!opened) SystemLog(lcError, Format(Tr("Cannot open the log file \"%s\""), iLogFile.c_str()));
}

}  // namespace tarvok::gui
