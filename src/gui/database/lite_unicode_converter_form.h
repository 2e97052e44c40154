// "Convert Database File to Unicode": the dialog that converts a local database file of the old text
// encoding (".db") into a Unicode file (".qzdb") through the "sqlite3" program, with its log.
//
//   std::unique_ptr<TDBLiteUnicodeConverterForm> form(MakeForm<TDBLiteUnicodeConverterForm>(this, fInstance));
//   form->SetInputFilename(file);                  // output: the same name with ".qzdb"
//   if (RunDBDialog(form.get()) == QDialog::Accepted) Use(form->GetOutputFilename());
//
// The conversion runs on a worker; its log lines reach the window through the GUI message queue.
// While it runs, "Convert" and "Cancel" are disabled and the window cannot be closed.
#pragma once

#include <string>

#include <QDialog>

#include "gui/base/instance_form.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tarvok::gui {

class TDBLiteUnicodeConverterForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  TDBLiteUnicodeConverterForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  void SetInputFilename(const std::string& iValue);
  std::string GetOutputFilename() const;
  // "Convert": closes with OK after a successful conversion; a failure is logged (shown as an error
  // while the dump is made) and the dialog stays open.
  void Convert();
  bool Working() const { return fWorking; }

  QLineEdit* edInput;
  QLineEdit* edOutput;
  QPlainTextEdit* mmLog;
  QPushButton* btnConvert;
  QPushButton* btnCancel;

 protected:
  void reject() override;

 private:
  void Log(const std::string& iLine);
  bool fWorking = false;
};

}  // namespace tarvok::gui
