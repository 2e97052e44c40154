// The "dbserver" mode: the server window over one served database (TDBServerMainForm), the dialog of
// one account (TDBServerUserConfigForm) and the mode's main-window class (TDBServerMainWindowClass).
//
//   InstallDBServerGui();   // from main(): the "DBServer" module registers the dialog and the mode
//
// The window makes the database's server slot, reads its settings from the configuration category
// "dbserver", section "Database <unique ID of the connection>", activates it (it serves when the
// settings enable it) and writes the settings back when it goes, in a file only its owner may read
// (it holds the accounts' password hashes). The server's log lines reach the "Log" tab through the
// window's GUI-thread queue and are written in batches of at most 50 ms while the tab is shown (the
// last 1,000 wait while it is not), so that a busy server costs the GUI one update per batch;
// request threads never touch a widget.
#pragma once

#include <QWidget>

#include <deque>
#include <string>

#include "dbserver/db_server_slot.h"
#include "gui/base/config_dialog.h"
#include "gui/base/instance_form.h"
#include "gui/base/main_window_base.h"
#include "playlist/db_connection.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TConfigObjectListConfigPageForm;

// The configuration category of the server's settings and the section of one database.
inline constexpr const char* kDBServerConfigCategory = "dbserver";
std::string DBServerConfigSection(const std::string& iDatabaseUniqueID);

// "Configure Database User": login, a new password (never filled in: an empty field keeps the stored
// hash), a random one on request, description and level.
class TDBServerUserConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBServerUserConfigForm, ClassIDAttribute("DBServerUserConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, IDBServerUser)

 public:
  TDBServerUserConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                          const TRef<IInstanceData>& iInstance);

  QLineEdit* edLogin;
  QLineEdit* edPassword;
  QPushButton* btnGenerate;
  QLineEdit* edDescription;
  QComboBox* cbUserLevel;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TDBServerMainForm : public TBaseInstanceForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBServerMainForm, ClassIDAttribute("DBServerMainForm"))

 public:
  // iConnection: the connected database the window serves.
  TDBServerMainForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iConnection);
  ~TDBServerMainForm() override;
  // Makes the slot, reads and applies its settings, activates it, then shows them.
  void AfterConstruction() override;
  // Writes the settings, deactivates and releases the slot.
  void BeforeDestruction() override;

  const TRef<TDBServerSlot>& Slot() const { return fSlot; }
  // Writes the log lines that arrived to the "Log" tab now instead of at the end of their batch
  // or when the tab is next shown.
  void FlushLog();
  // Whether the desktop offers a tray, so that minimising hides the window behind a tray icon.
  bool HasTrayIcon() const { return fTrayIcon != nullptr; }
  // The tray menu's "Restore": the window shows again and the tray icon goes.
  void RestoreFromTray();

  QTabWidget* pcMain;
  QWidget* tsSettings;
  QWidget* tsUsers;
  QWidget* tsLog;
  QCheckBox* cbEnabled;
  QGroupBox* gbServerSettings;
  QComboBox* cbServerMode;
  QLineEdit* edPort;
  QLineEdit* edSSLPort;
  QGroupBox* gbCertificates;
  QLineEdit* edCertificateFile;
  QLineEdit* edKeyFile;
  QLineEdit* edRootCertificateFile;
  QToolButton* btnCertificateFile;
  QToolButton* btnKeyFile;
  QToolButton* btnRootCertificateFile;
  QPlainTextEdit* mmLog;
  TConfigObjectListConfigPageForm* fUsersPage = nullptr;

 protected:
  // "DBSERVERSLOT_LOG": the line joins the waiting batch; other notifications are ignored.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The log tab shown: the lines that waited for it are written.
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
  // Asks "Exit database server?" (No is the default); only Yes closes.
  void closeEvent(QCloseEvent* iEvent) override;
  // Minimised with a tray: the tray icon shows and the window hides.
  void changeEvent(QEvent* iEvent) override;

 private:
  void ReadSettings();
  void WriteSettings();
  void ShowSettings();
  void UpdateGroups();
  void EnabledClicked(bool iChecked);
  void ServerModeChanged(int iIndex);
  // The field's text as the port, or the current port again when the text is no integer.
  void PortLeft(QLineEdit* iEdit, bool iSSL);
  void CertificateChanged(QLineEdit* iEdit);
  void ChooseCertificate(QLineEdit* iEdit);
  QLineEdit* AddCertificateRow(QWidget* iGroup, const char* iCaption, QToolButton*& oButton);

  TRef<IDBConnection> fConnection;
  TRef<TDBServerSlot> fSlot;
  std::string fSection;
  bool fShowing = false;
  std::deque<std::string> fPendingLog;
  QTimer* fLogTimer = nullptr;
  QSystemTrayIcon* fTrayIcon = nullptr;
};

// The "dbserver" mode: the application with the icon "mainicon_05" and the title "BRENLO DB Server",
// the choice and connect of a local database (with the login dialog where the database asks for it
// or several qualify), then the server window until it closes. Without a database the mode ends at
// once with exit code 1.
class TDBServerMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "dbserver"; }
  void Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) override;
};

// The account dialog and the mode's main-window class.
void RegisterDBServerGuiClasses(IFactory& iFactory);
// Adds RegisterDBServerGuiClasses to the "DBServer" module's registrations.
void InstallDBServerGui();

}  // namespace tarvok::gui
