// The configuration dialog and page bases, their factory adapters and the dialog finder.
#include "gui/base/config_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "classes/factory.h"
#include "classes/serializable.h"
#include "classes/update_object.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "platform/translate.h"

namespace tarvok::gui {

// ---- TBaseConfigForm ----------------------------------------------------------------------------

TBaseConfigForm::TBaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                 const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance), fObject(iObject), fData(iData) {
  auto* layout = new QVBoxLayout(this);
  // The panel and its layout are made here so that a derived constructor, which runs afterwards,
  // can already add its controls to them.
  pnlMain = new QWidget(this);
  pnlMain->setObjectName("pnlMain");
  lytMain = new QVBoxLayout(pnlMain);
  lytMain->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pnlMain, 1);

  pnlButtons = new QWidget(this);
  pnlButtons->setObjectName("pnlButtons");
  auto* buttons = new QHBoxLayout(pnlButtons);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  btnOk = new QPushButton(TrQ("OK"), pnlButtons);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(TrQ("Cancel"), pnlButtons);
  btnCancel->setObjectName("btnCancel");
  // An auto-default button becomes the default while it has the focus. Switched off here and for
  // Apply, it leaves Enter to OK.
  btnCancel->setAutoDefault(false);
  btnApply = new QPushButton(TrQ("Apply"), pnlButtons);
  btnApply->setObjectName("btnApply");
  btnApply->setAutoDefault(false);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnApply);
  layout->addWidget(pnlButtons);

  connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
  // Goes through the virtual reject, so the button and Escape share one path and DoCancel runs for
  // both.
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnApply, &QPushButton::clicked, this, [this] { ApplyClick(); });
}

TBaseConfigForm::~TBaseConfigForm() = default;

// Loading waits until the object is complete: in the base constructor the derived controls do not
// exist yet, and a virtual DoLoad would not reach the derived class.
void TBaseConfigForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  DoLoad();
}

void TBaseConfigForm::SetEmbedded(bool iValue) {
  fEmbedded = iValue;
  pnlButtons->setVisible(!iValue);
  // Qt hides a widget when its window flags change between window and child, so a form that is
  // already visible must be shown again afterwards.
  setWindowFlags(iValue ? Qt::Widget : Qt::Dialog);
}

// An object without IUpdateObject is simply written. Otherwise BeginUpdate and EndUpdate must stay
// paired, so a failed DoSave also ends the update before its exception goes on to the caller.
void TBaseConfigForm::Save() {
  TRef<IUpdateObject> update = Supports<IUpdateObject>(fObject);
  if (!update) {
    DoSave();
    return;
  }
  update->BeginUpdate();
  try {
    DoSave();
  } catch (...) {
    update->EndUpdate();
    throw;
  }
  update->EndUpdate();
}

void TBaseConfigForm::DoLoad() {
  // An object without ISerializable, or none at all, leaves the controls as they were built;
  // DoSave likewise writes nothing then. A dialog for such an object has to override both.
  if (TRef<ISerializable> object = Supports<ISerializable>(fObject)) LoadLinkedControls(this, object);
}

void TBaseConfigForm::DoSave() {
  if (TRef<ISerializable> object = Supports<ISerializable>(fObject)) SaveLinkedControls(this, object);
}

void TBaseConfigForm::OkClick() {
  bool allowed = true;
  // The flag starts true and the base CanSave leaves it so; an override that clears it stops the
  // save and keeps the dialog open.
  CanSave(allowed);
  // A failed save keeps the dialog open with the user's input, and the message shown.
  if (allowed && RunGuarded([this] { DoSave(); }, this)) accept();
}

void TBaseConfigForm::ApplyClick() {
  bool allowed = true;
  CanSave(allowed);
  // The dialog stays open whether or not the save succeeds.
  if (allowed) RunGuarded([this] { Save(); }, this);
}

void TBaseConfigForm::reject() {
  // The result is not looked at: an error in DoCancel does not keep the dialog from closing.
  RunGuarded([this] { DoCancel(); }, this);
  QDialog::reject();
}

// QDialog would answer Escape by rejecting, which would make an embedded form vanish from its
// surrounding window. QWidget's handler ignores the key, so it moves on to the parent.
void TBaseConfigForm::keyPressEvent(QKeyEvent* iEvent) {
  // Embedded, Escape and Enter belong to the window around the form.
  if (fEmbedded)
    QWidget::keyPressEvent(iEvent);
  else
    QDialog::keyPressEvent(iEvent);
}

// ---- adapters and finder ------------------------------------------------------------------------

bool TConfigFormAdapter::ConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                                         void* iData) {
  // The form has no parent that would delete it, so the unique_ptr owns it and frees it after
  // exec, even if an exception passes through.
  std::unique_ptr<TBaseConfigForm> form(fMethods.Create(nullptr, iData, iObject, iInstance));
  return form->exec() == QDialog::Accepted;
}

TBaseConfigForm* TConfigFormAdapter::CreateEmbeddedConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                              void* iData, const TRef<IInterface>& iObject) {
  TBaseConfigForm* form = fMethods.Create(iOwner, iData, iObject, iInstance);
  // The form is created as a complete dialog with its buttons; this call turns it into a plain
  // child widget of iOwner.
  form->SetEmbedded(true);
  return form;
}

// Asks each registered class for its score and keeps the best so far.
TRef<IConfigFormAdapter> FindConfigFormAdapter(IFactory* iFactory, const TRef<IInterface>& iObject) {
  TRef<IConfigFormAdapter> best;
  int bestScore = 0;
  for (const TRef<IFactoryClass>& c : iFactory->GetClasses(IConfigFormAdapter::IID)) {
    TRef<IConfigFormAdapter> adapter = Supports<IConfigFormAdapter>(c);
    if (!adapter) continue;
    const int score = adapter->SupportsObject(iObject);
    // Strictly greater, starting from 0, so a class scoring 0 is not chosen and a tie keeps the
    // earlier one: scores 1, 2, 2 give the second class.
    if (score > bestScore) {
      best = adapter;
      bestScore = score;
    }
  }
  return best;
}

// ---- TBaseConfigPageForm ------------------------------------------------------------------------

TBaseConfigPageForm::TBaseConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance), fRuntime(iRuntime) {
  // A page gets only the content panel and no buttons of its own; saving is started from outside
  // through Save and SavePermanently.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlMain = new QWidget(this);
  pnlMain->setObjectName("pnlMain");
  lytMain = new QVBoxLayout(pnlMain);
  layout->addWidget(pnlMain);
}

TBaseConfigPageForm::~TBaseConfigPageForm() = default;

}  // namespace tarvok::gui
