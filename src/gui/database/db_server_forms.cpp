// The server window, the account dialog and the "dbserver" mode.
#include "gui/database/db_server_forms.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <memory>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_application.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/offscreen_answers.h"
#include "gui/base/translated_text.h"
#include "gui/config/list_config_page.h"
#include "gui/database/select_database.h"
#include "instance/db_server_module.h"
#include "instance/instance_start.h"
#include "musicdb/local_db_connection.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The application icon of the mode, a built-in picture.
constexpr const char* kDBServerIcon = "mainicon_05";
// How long log lines wait to be written together.
// Each write to the log tab lays out and repaints it: a busy server's lines go in batches.
constexpr int kLogBatchMilliseconds = 50;

std::string DBServerTitle() { return Format(Tr("%s Server"), kDBProductName); }

// Gives null when the instance does not support ITarvokInstance. ReadSettings and WriteSettings
// then return early, so the window still works but neither loads nor stores its settings.
TRef<IConfiguration> InstanceConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The settings file holds the accounts' password hashes: only its owner may read it, also when an
// older version or the user left it readable to others.
void RestrictSettingsFile(const TRef<IConfiguration>& iConfig) {
  // Only a configuration kept in ini files has a file whose permissions can be set; with another
  // kind there is nothing to do here.
  auto* ini = dynamic_cast<TIniFileConfiguration*>(iConfig.Get());
  if (!ini) return;
  const std::string file = ini->GetDirectory() + kDBServerConfigCategory + ".ini";
  struct stat st {};
  // The mask strips the file type from st_mode and keeps the permission and special bits: a
  // regular file with 0100600 compares as 0600 and is left alone, one with 0644 goes on to chmod.
  // A file that does not exist yet fails stat and is skipped without a warning.
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 07777) == 0600) return;
  if (::chmod(file.c_str(), 0600) != 0)
    SystemLog(lcWarning, Format(Tr("Cannot make %s private to its owner"), file.c_str()));
}

// Integer and enumeration values of the section that cannot be read: the slot takes its defaults
// for them, and the system log says so once.
void WarnAboutBadSettings(const TRef<IConfigValues>& iValues, const std::string& iSection) {
  // Collects the bad entries as "Port=abc, SSLPort=x", so that one log line covers the whole
  // section.
  std::string bad;
  auto note = [&](const std::string& iKey, const std::string& iValue) {
    bad += (bad.empty() ? "" : ", ") + iKey + "=" + iValue;
  };
  for (const char* key : {"Port", "SSLPort"}) {
    const int index = iValues->IndexOfName(key);
    // An absent key is not an error, the slot simply has no value to read.
    if (index < 0) continue;
    const std::string text = iValues->GetValueFromIndex(index);
    // The second argument is the fallback for unreadable text, so reading with two different
    // fallbacks tells bad text from a real number. "abc" gives 0 and then 1 and is noted; "0"
    // gives 0 twice, "1" gives 1 twice and "8080" gives 8080 twice, and none of these is noted.
    if (ConfigTextToInteger(text, 0) == 0 && ConfigTextToInteger(text, 1) == 1) note(key, text);
  }
  const int mode = iValues->IndexOfName("ServerMode");
  if (mode >= 0) {
    const std::string text = iValues->GetValueFromIndex(mode);
    // The same test with two modes as fallbacks: a known key gives one mode both times, while an
    // unknown one gives back each fallback in turn, and these differ.
    if (TEnum<TDBServerMode>::FromKey(text, smHTTP) != TEnum<TDBServerMode>::FromKey(text, smBoth))
      note("ServerMode", text);
  }
  if (!bad.empty())
    SystemLog(lcWarning, Format(Tr("Database server settings \"%s\" hold values that cannot be read (%s): the "
                                   "defaults are used"),
                                iSection.c_str(), bad.c_str()));
}

}  // namespace

// Settings are kept per database. Reading and writing must use the same name, which is why the
// main form builds it once and keeps it in fSection.
std::string DBServerConfigSection(const std::string& iDatabaseUniqueID) {
  return Format("Database %s", iDatabaseUniqueID.c_str());
}

// ---- TDBServerUserConfigForm ------------------------------------------------------------------------

TDBServerUserConfigForm::TDBServerUserConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                 const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(TrQ("Configure Database User"));
  auto* fields = new QWidget(pnlMain);
  auto* form = new QFormLayout(fields);
  form->setContentsMargins(0, 0, 0, 0);
  edLogin = new QLineEdit(fields);
  edLogin->setObjectName("edLogin");
  form->addRow(TrQ("Username:"), edLogin);
  auto* passwordRow = new QWidget(fields);
  auto* passwordLayout = new QHBoxLayout(passwordRow);
  passwordLayout->setContentsMargins(0, 0, 0, 0);
  edPassword = new QLineEdit(passwordRow);
  edPassword->setObjectName("edPassword");
  btnGenerate = new QPushButton(TrQ("Generate random"), passwordRow);
  btnGenerate->setObjectName("btnGenerate");
  passwordLayout->addWidget(edPassword, 1);
  passwordLayout->addWidget(btnGenerate);
  form->addRow(TrQ("New Password:"), passwordRow);
  edDescription = new QLineEdit(fields);
  edDescription->setObjectName("edDescription");
  form->addRow(TrQ("Description"), edDescription);
  cbUserLevel = new QComboBox(fields);
  cbUserLevel->setObjectName("cbUserLevel");
  // Items are added in ordinal order, so the index in the box is the ordinal of the level. DoLoad
  // and DoSave convert between the two on that basis.
  for (int i = 0; i < TEnum<TDBUserLevel>::kCount; ++i)
    cbUserLevel->addItem(QString::fromStdString(TEnum<TDBUserLevel>::ToCaption(TEnum<TDBUserLevel>::FromOrd(i))));
  form->addRow(TrQ("User Level:"), cbUserLevel);
  lytMain->addWidget(fields);
  // The generated password only goes into the edit field; the account gets it in DoSave, like a
  // typed one.
  connect(btnGenerate, &QPushButton::clicked, this, [this] {
    RunGuarded([this] { edPassword->setText(QString::fromStdString(GenerateServerPassword())); }, this);
  });
}

void TDBServerUserConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IDBServerUser> user = Supports<IDBServerUser>(fObject);
  if (!user) return;
  edLogin->setText(QString::fromStdString(user->GetLogin()));
  // The field starts empty instead of showing a password, and DoSave takes an empty field as "no
  // change".
  edPassword->clear();
  edDescription->setText(QString::fromStdString(user->GetDescription()));
  cbUserLevel->setCurrentIndex(TEnum<TDBUserLevel>::ToOrd(user->GetUserLevel()));
}

void TDBServerUserConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IDBServerUser> user = Supports<IDBServerUser>(fObject);
  if (!user) return;
  user->SetLogin(edLogin->text().toStdString());
  // Empty text keeps the present password, so changing only the description or the level does not
  // reset it. It also means that a password cannot be blanked from this dialog.
  if (!edPassword->text().isEmpty()) user->SetPassword(edPassword->text().toStdString());
  user->SetDescription(edDescription->text().toStdString());
  // The index is -1 when no item is selected, which is no valid ordinal; the user then keeps the
  // present level.
  if (cbUserLevel->currentIndex() >= 0) user->SetUserLevel(TEnum<TDBUserLevel>::FromOrd(cbUserLevel->currentIndex()));
}

// ---- TDBServerMainForm ------------------------------------------------------------------------------

TDBServerMainForm::TDBServerMainForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                     const TRef<IDBConnection>& iConnection)
    : TBaseInstanceForm(iOwner, iInstance), fConnection(iConnection) {
  setWindowTitle(QString::fromStdString(DBServerTitle()));
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  layout->addWidget(pcMain);

  tsSettings = new QWidget(pcMain);
  auto* settings = new QVBoxLayout(tsSettings);
  cbEnabled = new QCheckBox(TrQ("Enable server"), tsSettings);
  cbEnabled->setObjectName("cbEnabled");
  settings->addWidget(cbEnabled);

  gbServerSettings = new QGroupBox(TrQ("Server Settings"), tsSettings);
  gbServerSettings->setObjectName("gbServerSettings");
  auto* server = new QFormLayout(gbServerSettings);
  cbServerMode = new QComboBox(gbServerSettings);
  cbServerMode->setObjectName("cbServerMode");
  // As in the account dialog, the index is the ordinal of the mode; ShowSettings and
  // ServerModeChanged depend on it.
  for (int i = 0; i < TEnum<TDBServerMode>::kCount; ++i)
    cbServerMode->addItem(QString::fromStdString(TEnum<TDBServerMode>::ToCaption(TEnum<TDBServerMode>::FromOrd(i))));
  server->addRow(TrQ("Mode:"), cbServerMode);
  edPort = new QLineEdit(gbServerSettings);
  edPort->setObjectName("edPort");
  server->addRow(TrQ("HTTP Port"), edPort);
  edSSLPort = new QLineEdit(gbServerSettings);
  edSSLPort->setObjectName("edSSLPort");
  server->addRow(TrQ("HTTPS Port"), edSSLPort);
  settings->addWidget(gbServerSettings);

  gbCertificates = new QGroupBox(TrQ("SSL Certificate Files"), tsSettings);
  gbCertificates->setObjectName("gbCertificates");
  // The layout installs itself on the group. AddCertificateRow fetches it from there and casts it
  // to QFormLayout, so it has to exist before the first row is added.
  new QFormLayout(gbCertificates);
  edCertificateFile = AddCertificateRow(gbCertificates, "Certificate File:", btnCertificateFile);
  edKeyFile = AddCertificateRow(gbCertificates, "Key File:", btnKeyFile);
  edRootCertificateFile = AddCertificateRow(gbCertificates, "Root Certificate File:", btnRootCertificateFile);
  settings->addWidget(gbCertificates);
  settings->addStretch(1);
  pcMain->addTab(tsSettings, TrQ("Settings"));

  tsUsers = new QWidget(pcMain);
  auto* users = new QVBoxLayout(tsUsers);
  users->setContentsMargins(0, 0, 0, 0);
  pcMain->addTab(tsUsers, TrQ("Users"));

  tsLog = new QWidget(pcMain);
  auto* log = new QVBoxLayout(tsLog);
  mmLog = new QPlainTextEdit(tsLog);
  mmLog->setObjectName("mmLog");
  mmLog->setReadOnly(true);
  mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The editor drops its oldest lines beyond this limit. DoProcessMessage bounds the waiting lines
  // by the same constant.
  mmLog->setMaximumBlockCount(static_cast<int>(kDBServerSlotLogLines));
  log->addWidget(mmLog);
  pcMain->addTab(tsLog, TrQ("Log"));

  fLogTimer = new QTimer(this);
  fLogTimer->setSingleShot(true);
  fLogTimer->setInterval(kLogBatchMilliseconds);
  // While the tab is not shown its lines wait (the last 1,000 of them) until it is.
  connect(fLogTimer, &QTimer::timeout, this, [this] {
    if (mmLog->isVisible()) FlushLog();
  });
  // The filter sees the Show event of the log, which is when lines that waited behind another tab
  // are written.
  mmLog->installEventFilter(this);

  // Connected only after the boxes are filled: the first addItem already emits
  // currentIndexChanged, and the handlers need fSlot, which AfterConstruction creates. The signals
  // differ on purpose in effect: clicked and editingFinished come only from the user, while
  // currentIndexChanged and textChanged also fire when the program sets a value, so those handlers
  // check fShowing.
  connect(cbEnabled, &QCheckBox::clicked, this, [this](bool iChecked) { EnabledClicked(iChecked); });
  connect(cbServerMode, &QComboBox::currentIndexChanged, this, [this](int iIndex) { ServerModeChanged(iIndex); });
  connect(edPort, &QLineEdit::editingFinished, this, [this] { PortLeft(edPort, false); });
  connect(edSSLPort, &QLineEdit::editingFinished, this, [this] { PortLeft(edSSLPort, true); });
  for (QLineEdit* edit : {edCertificateFile, edKeyFile, edRootCertificateFile})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { CertificateChanged(edit); });
  connect(btnCertificateFile, &QToolButton::clicked, this, [this] { ChooseCertificate(edCertificateFile); });
  connect(btnKeyFile, &QToolButton::clicked, this, [this] { ChooseCertificate(edKeyFile); });
  connect(btnRootCertificateFile, &QToolButton::clicked, this, [this] { ChooseCertificate(edRootCertificateFile); });

  // Without a system tray no icon is created, and minimizing then leaves the window in the usual
  // minimized state. Code that uses fTrayIcon has to test it first.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    fTrayIcon = new QSystemTrayIcon(this);
    fTrayIcon->setIcon(windowIcon());
    fTrayIcon->setToolTip(windowTitle());
    // setContextMenu does not take ownership of the menu, so the window is its parent and deletes
    // it.
    auto* menu = new QMenu(this);
    connect(menu->addAction(TrQ("Restore")), &QAction::triggered, this, [this] { RestoreFromTray(); });
    // The window comes back first: the question needs it, and a hidden window that refused to
    // close would look closed to the event loop.
    connect(menu->addAction(TrQ("Exit")), &QAction::triggered, this, [this] {
      RestoreFromTray();
      close();
    });
    fTrayIcon->setContextMenu(menu);
    connect(fTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason iReason) {
      if (iReason == QSystemTrayIcon::Trigger || iReason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
    });
  }
}

TDBServerMainForm::~TDBServerMainForm() = default;

// Adds one row with a path field and a "..." button. The field is the result and the button comes
// back through oButton; the caller connects both. iGroup must already have a QFormLayout.
QLineEdit* TDBServerMainForm::AddCertificateRow(QWidget* iGroup, const char* iCaption, QToolButton*& oButton) {
  auto* row = new QWidget(iGroup);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* edit = new QLineEdit(row);
  oButton = new QToolButton(row);
  oButton->setText("...");
  layout->addWidget(edit, 1);
  layout->addWidget(oButton);
  static_cast<QFormLayout*>(iGroup->layout())->addRow(TrQ(iCaption), row);
  return edit;
}

// The order matters: the slot is created and observed, gets its stored settings and only then
// becomes active, so it does not start on defaults. The users page and the controls come last
// because they show what the slot holds after reading.
void TDBServerMainForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  TRef<ILocalDBConnection> database = Supports<ILocalDBConnection>(fConnection);
  fSlot = MakeRef<TDBServerSlot>(fInstance, database);
  // Observing starts before the slot is configured and activated, so log messages from those steps
  // can already reach DoProcessMessage.
  fMessageQueue->BeginObserve(fSlot.Get());
  fSection = DBServerConfigSection(fConnection ? fConnection->GetUniqueID() : std::string());
  ReadSettings();
  // Active and enabled are separate states: the slot of a database served for the first time
  // becomes active here while its server is still disabled.
  fSlot->SetActive(true);
  if (fConnection)
    setWindowTitle(QString::fromStdString(DBServerTitle() + " - " + fConnection->GetCaption()));
  // The constructor gave the icon the title without the database caption, so the tooltip is set
  // again.
  if (fTrayIcon) fTrayIcon->setToolTip(windowTitle());

  fUsersPage = MakeForm<TConfigObjectListConfigPageForm>(tsUsers, true, fInstance);
  tsUsers->layout()->addWidget(fUsersPage);
  fUsersPage->SetList(TRef<IBaseList>(fSlot->GetUsers().Get()));
  ShowSettings();
}

// Undoes AfterConstruction in reverse. The users page goes while the slot whose list it was given
// still exists, the settings are written before the slot is deactivated and released, and
// observation ends before the last use of the raw pointer given to the queue. Without a slot there
// is nothing to save.
void TDBServerMainForm::BeforeDestruction() {
  delete fUsersPage;
  fUsersPage = nullptr;
  if (fSlot) {
    // The controls change the slot at once, but this is the point where the form stores the
    // settings, so changes reach the file when the window goes.
    WriteSettings();
    fSlot->SetActive(false);
    if (fMessageQueue) fMessageQueue->EndObserve(fSlot.Get());
    fSlot = nullptr;
  }
  // Log lines still waiting in fPendingLog are dropped, not written.
  fLogTimer->stop();
  TBaseInstanceForm::BeforeDestruction();
}

void TDBServerMainForm::ReadSettings() {
  TRef<IConfiguration> config = InstanceConfig(fInstance);
  if (!config) return;
  TRef<IConfigValues> values = config->ReadSectionValues(kDBServerConfigCategory, fSection);
  // The check needs the stored text, so it runs before the slot takes the values and puts defaults
  // in place of unreadable ones.
  WarnAboutBadSettings(values, fSection);
  // A database served for the first time waits until the operator enables its server.
  const bool enabledGiven = values->IndexOfName("Enabled") >= 0;
  fSlot->SetConfig(values);
  // Only a missing key leads here; a stored value, true or false, stays as SetConfig read it.
  if (!enabledGiven) fSlot->SetEnabled(false);
}

void TDBServerMainForm::WriteSettings() {
  TRef<IConfiguration> config = InstanceConfig(fInstance);
  if (!config) return;
  // This runs while the form is being torn down. An exception leaving it would skip the
  // deactivation of the slot and the end of its observation, so a failed save is only logged.
  try {
    config->WriteSectionValues(kDBServerConfigCategory, fSection, TRef<IStrings>(fSlot->GetConfig().Get()));
    // Restricted twice: before Flush for a file that is already on disk, and after it for one that
    // Flush created or replaced with other permissions.
    RestrictSettingsFile(config);
    config->Flush();
    RestrictSettingsFile(config);
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("The database server settings could not be saved: %s"), e.what()));
  }
}

void TDBServerMainForm::ShowSettings() {
  // Setting the mode and the certificate fields emits their change signals. While the flag is set,
  // the handlers ignore them instead of writing the values just read back into the slot.
  fShowing = true;
  cbEnabled->setChecked(fSlot->GetEnabled());
  cbServerMode->setCurrentIndex(TEnum<TDBServerMode>::ToOrd(fSlot->GetServerMode()));
  edPort->setText(QString::number(fSlot->GetPort()));
  edSSLPort->setText(QString::number(fSlot->GetSSLPort()));
  edCertificateFile->setText(QString::fromStdString(fSlot->GetSSLCertificateFile()));
  edKeyFile->setText(QString::fromStdString(fSlot->GetSSLKeyFile()));
  edRootCertificateFile->setText(QString::fromStdString(fSlot->GetSSLRootCertificateFile()));
  fShowing = false;
  // setChecked does not emit clicked, so EnabledClicked does not run and the groups have to be
  // updated here.
  UpdateGroups();
}

void TDBServerMainForm::UpdateGroups() {
  // The groups follow the check box in reverse: to change a port or a certificate, the operator
  // disables the server, edits and enables it again.
  const bool editable = !cbEnabled->isChecked();
  EnableGroupBoxCaption(gbServerSettings, editable);
  EnableGroupBoxCaption(gbCertificates, editable);
}

void TDBServerMainForm::EnabledClicked(bool iChecked) {
  fSlot->SetEnabled(iChecked);
  UpdateGroups();
}

void TDBServerMainForm::ServerModeChanged(int iIndex) {
  // A combo box reports -1 when it loses its selection, and that has no mode.
  if (fShowing || iIndex < 0) return;
  fSlot->SetServerMode(TEnum<TDBServerMode>::FromOrd(iIndex));
}

// Runs when a port field is left or Enter is pressed. Text that is no whole number, or too large
// for an int, leaves the slot unchanged: "80x" is discarded, while " 8080 " is trimmed and taken.
void TDBServerMainForm::PortLeft(QLineEdit* iEdit, bool iSSL) {
  bool ok = false;
  const int value = iEdit->text().trimmed().toInt(&ok);
  if (ok) {
    if (iSSL)
      fSlot->SetSSLPort(value);
    else
      fSlot->SetPort(value);
  }
  // The field is filled from the slot in either case, so rejected text gives way to the port in
  // force. setText does not emit editingFinished, so this does not call the handler again.
  iEdit->setText(QString::number(iSSL ? fSlot->GetSSLPort() : fSlot->GetPort()));
}

// Runs on each change of the text, so the slot also receives half-typed paths. A file picked in
// ChooseCertificate arrives this way too.
void TDBServerMainForm::CertificateChanged(QLineEdit* iEdit) {
  if (fShowing) return;
  const std::string file = iEdit->text().toStdString();
  if (iEdit == edCertificateFile)
    fSlot->SetSSLCertificateFile(file);
  else if (iEdit == edKeyFile)
    fSlot->SetSSLKeyFile(file);
  else
    fSlot->SetSSLRootCertificateFile(file);
}

void TDBServerMainForm::ChooseCertificate(QLineEdit* iEdit) {
  TFileDialogRequest request;
  request.Title = Tr("Select Certificate/Key File");
  request.Filters = {Tr("Certificate/Key Files") + std::string(" (*.pem *.crt *.cer *.cert *.key)"),
                     Tr("All Files") + std::string(" (*)")};
  const std::filesystem::path current(iEdit->text().toStdString());
  // The dialog opens at the present file: "/etc/ssl/server.pem" gives the directory "/etc/ssl" and
  // the name "server.pem". A bare "server.pem" gives an empty directory.
  if (!current.empty()) {
    request.Directory = current.parent_path().string();
    request.Filename = current.filename().string();
  }
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // Setting the text fires textChanged, and CertificateChanged passes the path to the slot. A
  // cancelled dialog changes nothing.
  if (answer.Accepted && !answer.Files.empty()) iEdit->setText(QString::fromStdString(answer.Files.front()));
}

void TDBServerMainForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != kDBServerSlotLogMessage || iMessage->GetDataCount() < 1) return;
  // Lines beyond what the tab keeps would only be dropped again.
  if (fPendingLog.size() >= kDBServerSlotLogLines) fPendingLog.pop_front();
  fPendingLog.push_back(iMessage->GetData(0).AsString());
  // A running timer is not restarted, so a batch waits about 50 ms from its first line: lines at
  // 0, 20 and 40 ms are written together at 50 ms. Restarting it for each line would hold back the
  // output for as long as lines kept coming quickly.
  if (!fLogTimer->isActive()) fLogTimer->start();
}

void TDBServerMainForm::FlushLog() {
  // The Show event can call this while the timer is running; the batch is written now, so that
  // tick is no longer needed.
  fLogTimer->stop();
  if (fPendingLog.empty()) return;
  QString text;
  for (const std::string& line : fPendingLog) {
    // The text gets no trailing newline, because appendPlainText starts a new paragraph by itself.
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += QString::fromStdString(line);
  }
  fPendingLog.clear();
  mmLog->appendPlainText(text);
  // Each batch scrolls the log to its newest line, also when the operator had scrolled up or
  // selected text.
  mmLog->moveCursor(QTextCursor::End);
  mmLog->ensureCursorVisible();
}

bool TDBServerMainForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // The event is only watched, not consumed; it goes on to the base class.
  if (iWatched == mmLog && iEvent->type() == QEvent::Show) FlushLog();
  return TBaseInstanceForm::eventFilter(iWatched, iEvent);
}

void TDBServerMainForm::closeEvent(QCloseEvent* iEvent) {
  if (ConfirmYesNo(Tr("Exit database server?"), false, this))
    iEvent->accept();
  else
    iEvent->ignore();
}

void TDBServerMainForm::changeEvent(QEvent* iEvent) {
  TBaseInstanceForm::changeEvent(iEvent);
  // Applies only to the change into the minimized state. The change back made by RestoreFromTray
  // also arrives here, but isMinimized is false by then.
  if (iEvent->type() == QEvent::WindowStateChange && fTrayIcon && isMinimized()) {
    // The icon appears before the window is hidden, since it is the user's way back to it.
    fTrayIcon->show();
    // The zero timer hides the window once control is back in the event loop, not in the middle of
    // its own state change.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

// Counterpart of the minimize branch in changeEvent. showNormal both shows the hidden window and
// ends its minimized state; show alone would leave it minimized.
void TDBServerMainForm::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
  if (fTrayIcon) fTrayIcon->hide();
}

// ---- TDBServerMainWindowClass -----------------------------------------------------------------------

void TDBServerMainWindowClass::Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>&) {
  // Declared first and so destroyed last: the login dialogs and the window need the application
  // object for as long as they exist.
  TGuiApplication application(ImagesFolder());
  SetProgramIcon(kDBServerIcon);
  SetApplicationTitle(DBServerTitle());
  TOffscreenAnswers offscreenAnswers;
  const TRef<IInstanceData> instance(iInstance.Get());
  TRef<IDBConnection> connection;
  if (!SelectAndConnectDatabase<ILocalDBConnection>(instance, dboDBServerLogin, connection)) {
    // Without a connection there is nothing to serve, and the process reports this with exit code
    // 1.
    SetModeExitCode(1);
    return;
  }
  // A stop requested during the login ends the mode before the window is created, and no error
  // code is set for it.
  if (application.StopRequested()) return;
  std::unique_ptr<QWidget> form(MakeForm<TDBServerMainForm>(nullptr, instance, connection));
  application.Exec(form.get());
  // The form goes before the connection it serves is released, and while the application object
  // still exists.
  form.reset();
  connection = nullptr;
}

// ---- registration -----------------------------------------------------------------------------------

void RegisterDBServerGuiClasses(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDBServerUserConfigForm>(), 0);
  iFactory.RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(MakeRef<TDBServerMainWindowClass>().Get()), 0);
}

// Only stores the function under this module name; the classes are registered when it is called
// with a factory.
void InstallDBServerGui() { AddModuleRegistration("DBServer", &RegisterDBServerGuiClasses); }

}  // namespace tarvok::gui
