// The "Folder Properties" dialog.
#include "gui/database/db_folder_config_form.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "gui/base/translated_text.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok::gui {

// Builds the controls, then posts the read of the folder's values. The edits stay empty and OK
// disabled until that reply arrives.
TDBFolderConfigForm::TDBFolderConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                         const TRef<IDBConnection>& iDatabase, const std::string& iFolderID)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fFolderID(iFolderID), fValues(NewStrings()) {
  setWindowTitle(TrQ("Folder Properties") + QString::fromStdString(Format(Tr(" (ID: %s)"), iFolderID.c_str())));
  auto* layout = new QVBoxLayout(this);
  gbJingles = new QGroupBox(TrQ("Opener and Closer"), this);
  auto* fields = new QFormLayout(gbJingles);
  edOpener = new QLineEdit(gbJingles);
  edOpener->setObjectName("edOpener");
  edCloser = new QLineEdit(gbJingles);
  edCloser->setObjectName("edCloser");
  fields->addRow(TrQ("Opener Jingle ID:"), edOpener);
  fields->addRow(TrQ("Closer Jingle ID:"), edCloser);
  layout->addWidget(gbJingles);
  auto* buttons = new QDialogButtonBox(this);
  btnOk = buttons->addButton(TrQ("OK"), QDialogButtonBox::AcceptRole);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = buttons->addButton(TrQ("Cancel"), QDialogButtonBox::RejectRole);
  btnCancel->setObjectName("btnCancel");
  layout->addWidget(buttons);
  // OK goes to Save and not to accept(), because the dialog may close only after the database has
  // taken the values. Cancel closes at once.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(360, sizeHint().height());

  // Until the stored values are in, OK would overwrite them with empty ones.
  btnOk->setEnabled(false);
  if (fDatabase) fQueue = TDBRequestQueue::Of(fDatabase);
  // Without a connection or queue nothing is loaded, OK stays disabled and only Cancel is left.
  if (!fQueue) return;
  fRequest = fQueue->Post<TRef<IStrings>>(
      this,
      [id = fFolderID](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", "/folders/" + id + "/config/", nullptr, nullptr, nullptr);
        if (!reply) throw EMessage(Tr("Invalid reply"));
        TRef<IPersistentObject> object = reply->AsObject();
        TRef<IStrings> names = object->GetNames();
        TRef<IStrings> values = NewStrings();
        // Copies each name, not just the two with an edit, since Save sends the whole set back.
        for (int i = 0; i < names->GetCount(); ++i)
          values->AddValue(names->GetItem(i), object->FindString(names->GetItem(i), ""));
        return values;
      },
      [this](TRef<IStrings>& iValues) {
        fValues = iValues;
        edOpener->setText(QString::fromStdString(fValues->GetValue("Opener")));
        edCloser->setText(QString::fromStdString(fValues->GetValue("Closer")));
        // Set only after the edits are filled; if the read fails, it stays false and Save does
        // nothing.
        fLoaded = true;
        btnOk->setEnabled(true);
      });
}

void TDBFolderConfigForm::Save() {
  // Save is public, so it checks for itself. The disabled button also marks a save under way,
  // which keeps a second call from sending the values twice.
  if (!fLoaded || !fQueue || !btnOk->isEnabled()) return;
  fValues->SetValue("Opener", edOpener->text().toStdString());
  fValues->SetValue("Closer", edCloser->text().toStdString());
  TRef<IPersistentObject> document = MakeRef<TPersistentObject>();
  // A new document built from all pairs: an entry with another name goes back unchanged beside
  // "Opener" and "Closer".
  for (int i = 0; i < fValues->GetCount(); ++i) document->SetString(fValues->GetName(i), fValues->GetValueFromIndex(i));
  // Disabled before posting; on success the form closes with it still disabled.
  btnOk->setEnabled(false);
  fRequest = fQueue->Post<bool>(
      this,
      [id = fFolderID, document](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->ProcessRequest("PUT", "/folders/" + id + "/config/", document, nullptr, nullptr);
        return true;
      },
      [this](bool) { accept(); },
      [this](std::exception_ptr iError) {
        // The form stays open with its edits, so OK must work again for another try, which reads
        // the edits anew.
        btnOk->setEnabled(true);
        ShowRequestError(iError, this);
      });
}

}  // namespace tarvok::gui
