// The converter dialog of local database files of the old text encoding.
#include "gui/database/lite_unicode_converter_form.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "gui/base/gui_application.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "musicdb/lite_file_tools.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

// Runs a modal conversion of one database file and keeps the window usable for output while a
// worker does the job. SetInputFilename comes first, since Convert reads both paths back from the
// two read-only fields. Convert clears the way for the output file, finds the helper program, then
// waits for the worker, whose lines travel through a shared buffer to Log. fWorking ties the parts
// together: while it is set, a second Convert and reject do nothing. Success closes the dialog
// with accept; after a failure it stays open with the log.
TDBLiteUnicodeConverterForm::TDBLiteUnicodeConverterForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance) {
  setWindowTitle(TrQ("Convert Database File to Unicode"));
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QFormLayout();
  layout->addLayout(fields);
  edInput = new QLineEdit(this);
  edInput->setObjectName("edInput");
  edInput->setReadOnly(true);
  fields->addRow(TrQ("Input file:"), edInput);
  edOutput = new QLineEdit(this);
  edOutput->setObjectName("edOutput");
  edOutput->setReadOnly(true);
  fields->addRow(TrQ("Output file:"), edOutput);
  layout->addWidget(new QLabel(TrQ("Messsages:"), this));
  mmLog = new QPlainTextEdit(this);
  mmLog->setObjectName("mmLog");
  mmLog->setReadOnly(true);
  layout->addWidget(mmLog, 1);
  auto* buttons = new QDialogButtonBox(this);
  btnConvert = buttons->addButton(TrQ("Convert"), QDialogButtonBox::ActionRole);
  btnConvert->setObjectName("btnConvert");
  btnConvert->setDefault(true);
  btnCancel = buttons->addButton(TrQ("Cancel"), QDialogButtonBox::RejectRole);
  btnCancel->setObjectName("btnCancel");
  layout->addWidget(buttons);
  connect(btnConvert, &QPushButton::clicked, this, [this] { Convert(); });
  // reject is virtual, so this connection still ends in the override below and its fWorking test.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(560, 380);
}

void TDBLiteUnicodeConverterForm::SetInputFilename(const std::string& iValue) {
  edInput->setText(QString::fromStdString(iValue));
  // Only the last extension is replaced: "music.old.db" gives "music.old.qzdb", and a name without
  // an extension gets ".qzdb" appended.
  edOutput->setText(QString::fromStdString(std::filesystem::path(iValue).replace_extension(".qzdb").string()));
}

std::string TDBLiteUnicodeConverterForm::GetOutputFilename() const { return edOutput->text().toStdString(); }

void TDBLiteUnicodeConverterForm::Log(const std::string& iLine) {
  mmLog->appendPlainText(QString::fromStdString(iLine));
}

// Escape and the window's close button also arrive here in a QDialog, so ignoring the call keeps
// the form alive while the worker runs.
void TDBLiteUnicodeConverterForm::reject() {
  if (!fWorking) TBaseInstanceDialog::reject();
}

void TDBLiteUnicodeConverterForm::Convert() {
  if (fWorking) return;
  TLiteUnicodeConversion job{edInput->text().toStdString(), GetOutputFilename(), "", ""};
  struct stat info {};
  if (::stat(job.Output.c_str(), &info) == 0) {
    const int answer = MessageDialogEx(Format(Tr("%s already exists, overwrite?"), job.Output.c_str()),
                                       TMsgDlgType::Confirmation, Tr("Confirmation"), 1, 1, {Tr("Yes"), Tr("No")},
                                       this);
    // The answer is the position in the button list: 0 is "Yes", and anything else leaves the
    // existing file alone.
    if (answer != 0) return;
    if (!RunGuarded([&] { RemoveLiteDatabaseFile(job.Output); }, this)) return;
  }
  if (!RunGuarded([&] { job.Program = FindLiteProgram(); }, this)) return;

  // The worker's lines wait in a queue of their own and reach the window in batches, one posted
  // call at a time: thousands of lines posted one by one would be handled in one burst that keeps
  // the GUI thread from painting.
  struct TPending {
    // Guards both fields below, which the worker and the GUI thread share.
    std::mutex Mutex;
    std::string Lines;
    // True from the moment a call is queued until that call has taken the lines, so at most one is
    // waiting.
    bool Posted = false;
  };
  QPointer<TDBLiteUnicodeConverterForm> self(this);
  auto pending = std::make_shared<TPending>();
  const auto post = [self, pending](const std::string& iLine) {
    {
      std::lock_guard lock(pending->Mutex);
      // If "a", "b" and "c" arrive before the GUI thread gets its turn, only "a" queues a call,
      // and the window receives "a\nb\nc" as one append.
      pending->Lines += (pending->Lines.empty() ? "" : "\n") + iLine;
      if (pending->Posted) return;
      pending->Posted = true;
    }
    RunOnGuiThread([self, pending] {
      std::string lines;
      {
        std::lock_guard lock(pending->Mutex);
        // The text is taken and Posted cleared under one lock, so a line arriving later queues a
        // new call and none is stranded. The slow append happens after the lock is released.
        lines.swap(pending->Lines);
        pending->Posted = false;
      }
      if (self && !lines.empty()) self->Log(lines);
    });
  };
  fWorking = true;
  btnConvert->setEnabled(false);
  btnCancel->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  std::exception_ptr error;
  try {
    WaitForWork([&] { ConvertLiteDatabaseToUnicode(job, post); });
  } catch (...) {
    // Kept for later, so that the cursor and buttons are restored before any message appears.
    error = std::current_exception();
  }
  QApplication::restoreOverrideCursor();
  // The form may have been destroyed during the wait; no member may be touched then. The cursor
  // belongs to the application and is restored before this test.
  if (!self) return;
  // The lines the worker posted come before what follows.
  QCoreApplication::sendPostedEvents();
  fWorking = false;
  btnConvert->setEnabled(true);
  btnCancel->setEnabled(true);
  if (!error) {
    MessageDialogEx(Tr("Conversion completed successfully."), TMsgDlgType::Information, Tr("Information"), 0, 0,
                    {Tr("OK")}, this);
    accept();
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const ELiteDumpError& e) {
    Log(e.what());
    // A dump error is logged and also thrown again inside RunGuarded to be shown; the handler
    // below only logs.
    RunGuarded([&] { std::rethrow_exception(error); }, this);
  } catch (const std::exception& e) {
    Log(e.what());
  }
}

}  // namespace tarvok::gui
