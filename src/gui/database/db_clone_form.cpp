// "Clone Database".
#include "gui/database/db_clone_form.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_request_queue.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/schema_setup.h"
#include "musicdb/server_db_connection.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Builds the clone dialog, turns its controls into clone options and runs the copy as a queued
// request. OkClick confirms, validates the options, copies the fields into plain values and posts
// the work; one of two callbacks then reports the end. The request handle decides Busy, which
// blocks both a second start and closing the dialog during a copy. The helper here turns a day
// count into a calendar date for the date fields: day 0 is 1899-12-30 and the fraction is the time
// of day, so 45000.75 is floored to 45000 and gives 2023-03-15.
QDate QDateOf(TDateTime iValue) { return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(iValue))); }

}  // namespace

TDBAdminDumpForm::TDBAdminDumpForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                   const TRef<IDBConnection>& iDatabase)
    : TBaseDBDialog(iOwner, iInstance, iDatabase) {
  setObjectName("DBAdminDump");
  setWindowTitle(TrQ("Clone Database"));
  auto* main = new QVBoxLayout(this);
  auto* explanation = new QLabel(TrQ("This dialog allows you to copy over the contents of this database to a new "
                                     "database, which can either be a local database file, or an empty SQL database."),
                                 this);
  explanation->setWordWrap(true);
  main->addWidget(explanation);

  auto* target = new QGroupBox(TrQ("Target"), this);
  auto* grid = new QGridLayout(target);
  // The three target buttons share one parent, so Qt keeps them mutually exclusive without a
  // button group. Ticking one in code, as BrowseClick does, clears the others.
  rbLite = new QRadioButton(TrQ("Local database file (SQLite):"), target);
  rbLite->setChecked(true);
  grid->addWidget(rbLite, 0, 0, 1, 2);
  edFilename = new QLineEdit(target);
  edFilename->setObjectName("edFilename");
  btnBrowse = new QToolButton(target);
  btnBrowse->setText(QStringLiteral("..."));
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(edFilename, 1);
  fileRow->addWidget(btnBrowse);
  grid->addLayout(fileRow, 1, 0, 1, 2);
  rbPG = new QRadioButton(TrQ("Network database (PostgreSQL)"), target);
  rbMSSQL = new QRadioButton(TrQ("Network database (Microsoft SQL Server)"), target);
  grid->addWidget(rbPG, 2, 0, 1, 2);
  grid->addWidget(rbMSSQL, 3, 0, 1, 2);
  // Rows 0 to 3 hold the target buttons and the file name, so the login fields start at 4. Each
  // call of the lambda moves row on by one: "Hostname:" lands in row 4 and "Password:" in row 7.
  int row = 4;
  auto field = [&](const char* iCaption) {
    auto* edit = new QLineEdit(target);
    grid->addWidget(new QLabel(TrQ(iCaption), target), row, 0);
    grid->addWidget(edit, row++, 1);
    return edit;
  };
  edHost = field("Hostname:");
  edDatabase = field("Database:");
  edUser = field("User:");
  edPassword = field("Password:");
  edPassword->setEchoMode(QLineEdit::Password);
  main->addWidget(target);

  auto* options = new QGroupBox(TrQ("Options"), this);
  auto* opts = new QGridLayout(options);
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // The limit dates start 30 days before now, using the instance's own clock when there is one and
  // the local clock otherwise. The subtraction works because a TDateTime counts in days.
  const QDate start = QDateOf((instance ? instance->FakeNow() : LocalClockNow()) - 30);
  // Builds one line of include box, limit box and date. The reference parameters are the form's
  // member pointers, which are assigned here and read later by Options.
  auto limitRow = [&](int iRow, const char* iCaption, QCheckBox*& oInclude, QCheckBox*& oLimit, QDateEdit*& oDate) {
    oInclude = new QCheckBox(TrQ(iCaption), options);
    oInclude->setChecked(true);
    oLimit = new QCheckBox(TrQ("But not older than"), options);
    oDate = new QDateEdit(start, options);
    oDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    oDate->setCalendarPopup(true);
    opts->addWidget(oInclude, iRow, 0);
    opts->addWidget(oLimit, iRow, 1);
    opts->addWidget(oDate, iRow, 2);
    // The lambda outlives this call, so it captures a copy of the pointer and not the reference
    // parameter. The start date was set before the connection, so only a later change of date
    // ticks the limit.
    QCheckBox* limit = oLimit;
    connect(oDate, &QDateEdit::dateChanged, limit, [limit] { limit->setChecked(true); });
  };
  limitRow(0, "Include playlists", cbPlaylists, cbPlaylistsLimit, dtpPlaylists);
  limitRow(1, "Include playback history", cbHistory, cbHistoryLimit, dtpHistory);
  cbIcons = new QCheckBox(TrQ("Include icons"), options);
  cbIcons->setChecked(true);
  opts->addWidget(cbIcons, 2, 0);
  cbChangeID = new QCheckBox(TrQ("Change Database ID to"), options);
  // A fresh ID is proposed for each dialog, but Options passes it on only when its box is ticked.
  edNewID = new QLineEdit(QString::fromStdString(NewDatabaseID()), options);
  edNewID->setObjectName("edNewID");
  opts->addWidget(cbChangeID, 3, 0);
  opts->addWidget(edNewID, 3, 1, 1, 2);
  main->addWidget(options);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = new QPushButton(TrQ("OK"), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(TrQ("Cancel"), this);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  main->addLayout(buttons);

  // textEdited fires for typing but not for setText. Typing a file name therefore selects the
  // local target, while BrowseClick has to tick the button itself.
  connect(edFilename, &QLineEdit::textEdited, this, [this] { rbLite->setChecked(true); });
  connect(edNewID, &QLineEdit::textEdited, this, [this] { cbChangeID->setChecked(true); });
  connect(btnBrowse, &QToolButton::clicked, this, [this] { RunGuarded([this] { BrowseClick(); }, this); });
  connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { OkClick(); }, this); });
  // QDialog::reject is virtual, so the button reaches the override below with its check for a
  // running copy.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TDatabaseCloneOptions TDBAdminDumpForm::Options() const {
  TDatabaseCloneOptions o;
  // The local file is the fallback when neither server button is ticked. These strings are
  // compared again in OkClick and in its worker step, so a new dialect must be added in all three
  // places.
  o.TargetDialect = rbPG->isChecked() ? "pro_pg" : rbMSSQL->isChecked() ? "pro_mssql" : "lite";
  o.IncludePlaylists = cbPlaylists->isChecked();
  o.IncludeHistory = cbHistory->isChecked();
  o.IncludeIcons = cbIcons->isChecked();
  // A date is set only when its limit box is ticked; otherwise the option keeps its default. With
  // 2023-03-15 picked the text is "2023-03-15", whatever the user's locale.
  if (cbPlaylistsLimit->isChecked()) o.PlaylistsSince = dtpPlaylists->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  if (cbHistoryLimit->isChecked()) o.HistorySince = dtpHistory->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  if (cbChangeID->isChecked()) o.NewDatabaseID = edNewID->text().trimmed().toStdString();
  return o;
}

void TDBAdminDumpForm::BrowseClick() {
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Dump Database to Local Database File");
  request.Filters = {std::string(Tr("Database Files")) + " (*.qzdb)"};
  request.Extensions = {".qzdb"};
  request.Filename = edFilename->text().toStdString();
  TFileDialogAnswer answer = RunFileDialog(request, this);
  // A cancelled dialog changes neither the file name nor the chosen target.
  if (!answer.Accepted || answer.Files.empty()) return;
  edFilename->setText(QString::fromStdString(answer.Files.front()));
  rbLite->setChecked(true);
}

void TDBAdminDumpForm::OkClick() {
  // OK stays clickable during a copy, so this check is what keeps a second request from replacing
  // the handle in fRequest.
  if (Busy()) return;
  if (!ConfirmYesNo(Tr("This will override all data in the target database. Do you really want to continue?"), false, this))
    return;
  // The options and texts are taken once, after the confirmation. The worker gets these copies and
  // never touches a widget, which Qt allows only on the GUI thread.
  const TDatabaseCloneOptions options = Options();
  const std::string file = edFilename->text().toStdString();
  if (options.TargetDialect == "lite" && file.empty()) {
    MessageDialogEx(Tr("Please select an output file first."), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
    return;
  }
  // Dates and the dialect are checked here, before anything is opened or deleted.
  TDatabaseClone(nullptr, nullptr, options);
  // Stays empty when the source is not a local file database.
  std::string sourceFile;
  if (TRef<IDBConnectionLite> lite = Supports<IDBConnectionLite>(fDatabase)) sourceFile = lite->GetFilename();
  const std::string host = edHost->text().toStdString(), database = edDatabase->text().toStdString(),
                    user = edUser->text().toStdString(), password = edPassword->text().toStdString();

  // Both callbacks hold a reference to the indicator, and it is also handed to the queue for the
  // copy to report to.
  TRef<IProgressIndicator> progress(MakeRef<TProgressFormWrapper>(fInstance, true, 0, Tr("Clone Database")).Get());
  fRequest = TDBRequestQueue::Of(fDatabase)->Post<int64_t>(
      this,
      [options, file, sourceFile, host, database, user, password](const TRef<IDBConnection>& iDB,
                                                                    const TRef<IProgressIndicator>& iProgress) {
        // Runs on the connection's worker and uses the connection passed in, not fDatabase. An
        // exception thrown here, such as the one for a source without an SQL back end, arrives in
        // the error callback.
        TRef<ISQLDBBackend> backend = Supports<ISQLDBBackend>(iDB->GetBackend());
        if (!backend) throw EMessage(Tr("This database is not an SQL database and cannot be cloned."));
        TRef<ISQLConnection> target;
        if (options.TargetDialect == "pro_pg")
          target = TDBConnectionProPG::CreateConnection(host, database, user, password);
        else if (options.TargetDialect == "pro_mssql")
          target = TDBConnectionProMSSQL::CreateConnection(host, database, user, password);
        else
          target = OpenLiteCloneTarget(sourceFile, file);
        return TDatabaseClone(backend->GetConnection(), target, options).Run(iProgress);
      },
      [this, progress](int64_t& iRows) mutable {
        // This reference is dropped before the message box, which blocks until the user answers.
        // The lambda is mutable so that it can clear its own copy.
        progress = nullptr;
        fRowsCopied = iRows;
        MessageDialogEx(Format(Tr("Dump successful, %d rows exported"), static_cast<int>(iRows)),
                        TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
        // Closes through accept, which the Busy check in reject does not affect.
        accept();
      },
      [this, progress](std::exception_ptr iError) mutable {
        progress = nullptr;
        // A cancel ends silently; other errors are shown and the dialog stays open.
        ShowRequestError(iError, this);
      },
      progress);
}

// Escape and the window's close button also end in reject for a QDialog, so this one check covers
// them along with the Cancel button.
void TDBAdminDumpForm::reject() {
  // The copy owns the target until it ends; its progress window has the Cancel.
  if (Busy()) return;
  TBaseDBDialog::reject();
}

}  // namespace tarvok::gui
