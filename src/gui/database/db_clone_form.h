// "Clone Database" (TDBAdminDumpForm): copies the open SQL database into a new local database file
// or an empty PostgreSQL or MS SQL database, optionally without old playlists, old play history and
// item icons, and optionally under a new database ID.
//
//   std::unique_ptr<TDBAdminDumpForm> form(MakeForm<TDBAdminDumpForm>(this, instance, connection));
//   RunDBDialog(form.get());
//
// The copy (TDatabaseClone) runs on the connection's worker with a progress window whose Cancel
// rolls the target back. Success reports "Dump successful, %d rows exported" and closes with OK; an
// error is shown and the dialog stays open.
#pragma once

#include <cstdint>
#include <string>

#include "gui/database/db_forms.h"
#include "gui/database/db_request_queue.h"
#include "musicdb/database_clone.h"

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace tarvok::gui {

class TDBAdminDumpForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBAdminDumpForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);

  // The options the controls say (dates as "yyyy-mm-dd", only where limited).
  TDatabaseCloneOptions Options() const;
  // OK: asks, checks the target, then starts the copy on the worker.
  void OkClick();
  // "...": the save dialog of the SQLite file.
  void BrowseClick();
  // Whether a copy is under way (a cancelled one ends without a message).
  bool Busy() const { return fRequest && !fRequest->Finished(); }
  // The rows the last successful copy wrote.
  int64_t RowsCopied() const { return fRowsCopied; }

  QRadioButton *rbLite, *rbPG, *rbMSSQL;
  QLineEdit* edFilename;
  QToolButton* btnBrowse;
  QLineEdit *edHost, *edDatabase, *edUser, *edPassword;
  QCheckBox *cbPlaylists, *cbPlaylistsLimit, *cbHistory, *cbHistoryLimit, *cbIcons, *cbChangeID;
  QDateEdit *dtpPlaylists, *dtpHistory;
  QLineEdit* edNewID;
  QPushButton *btnOK, *btnCancel;

 protected:
  void reject() override;

 private:
  TDBRequestHandle fRequest;
  int64_t fRowsCopied = 0;
};

}  // namespace tarvok::gui
