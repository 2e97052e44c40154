// "Folder Properties": the opener and closer jingles of a library folder, which the database keeps
// per station.
//
//   std::unique_ptr<TDBFolderConfigForm> form(MakeForm<TDBFolderConfigForm>(this, instance, connection, "12"));
//   RunDBDialog(form.get());   // OK closes once the database has the values
//
// The stored values are read on the connection's worker when the form opens; OK waits for them. OK
// sends them back with the edits' values and closes when the database took them; when it did not,
// the error shows and the form stays open.
#pragma once

#include <string>

#include "gui/database/db_forms.h"
#include "gui/database/db_request_queue.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace tarvok::gui {

class TDBFolderConfigForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBFolderConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                      const std::string& iFolderID);

  // Whether the stored values are in the edits.
  bool Loaded() const { return fLoaded; }
  // The request under way (reading, then saving).
  const TDBRequestHandle& Request() const { return fRequest; }
  // OK: sends the values; the form closes when the database has them.
  void Save();

  QGroupBox* gbJingles;
  QLineEdit* edOpener;
  QLineEdit* edCloser;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  std::string fFolderID;
  // The stored name=value pairs, those of other names included, which go back as they came.
  TRef<IStrings> fValues;
  bool fLoaded = false;
  std::shared_ptr<TDBRequestQueue> fQueue;
  TDBRequestHandle fRequest;
};

}  // namespace tarvok::gui
