// The base dialog of tool windows: its page "Advanced" and the dialog finder's score.
#include "gui/toolwindows/base_tool_window_config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

#include "classes/configuration.h"
#include "gui/base/color_dialog.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Lets the user edit a tool window's settings: BuildControls creates the controls in both
// constructors, DoLoad copies the window's values into them and DoSave writes them back. The
// window's capabilities decide which controls count: without the matching one, auto-hide is
// disabled or the remote ID hidden. The border colour travels through fBorderColor, since the
// swatch only displays it. fForm may be null; loading and saving then do just the base class's
// part.
constexpr int kMaxBorderWidth = 999;

}  // namespace

TBaseToolWindowConfigForm::TBaseToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, nullptr, nullptr, iInstance), fForm(iForm) {
  BuildControls();
}

// fForm becomes null when iObject has no tool window form, so uses of it are guarded, as in
// AfterConstruction, DoLoad and DoSave.
TBaseToolWindowConfigForm::TBaseToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance), fForm(ToolWindowFormOf(iObject)) {
  BuildControls();
}

void TBaseToolWindowConfigForm::BuildControls() {
  setWindowTitle(TrQ("Configure Screen Object"));
  resize(400, 340);
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain, 1);
  tsAdvanced = new QWidget(pcMain);
  tsAdvanced->setObjectName("tsAdvanced");
  pcMain->addTab(tsAdvanced, TrQ("Advanced"));
  auto* page = new QVBoxLayout(tsAdvanced);

  gbPosition = new QGroupBox(TrQ("Position"), tsAdvanced);
  gbPosition->setObjectName("gbPosition");
  auto* position = new QFormLayout(gbPosition);
  cbPosition = new QComboBox(gbPosition);
  cbPosition->setObjectName("cbPosition");
  cbPosition->addItem(TrQ("Top"));
  cbPosition->addItem(TrQ("Bottom"));
  position->addRow(TrQ("Position:"), cbPosition);
  cbAutoHide = new QCheckBox(TrQ("Automatically hide or minimize"), gbPosition);
  cbAutoHide->setObjectName("cbAutoHide");
  position->addRow(cbAutoHide);
  page->addWidget(gbPosition);

  gbRemoteControl = new QGroupBox(TrQ("Remote Control"), tsAdvanced);
  gbRemoteControl->setObjectName("gbRemoteControl");
  auto* remote = new QFormLayout(gbRemoteControl);
  edRemoteID = new QLineEdit(gbRemoteControl);
  edRemoteID->setObjectName("edRemoteID");
  remote->addRow(TrQ("Remote ID:"), edRemoteID);
  // Stays hidden until DoLoad finds twcExecuteCommand among the window's capabilities.
  gbRemoteControl->setVisible(false);
  page->addWidget(gbRemoteControl);

  gbBorder = new QGroupBox(TrQ("Border"), tsAdvanced);
  gbBorder->setObjectName("gbBorder");
  auto* border = new QFormLayout(gbBorder);
  udBorderWidth = new QSpinBox(gbBorder);
  udBorderWidth->setObjectName("udBorderWidth");
  udBorderWidth->setRange(0, kMaxBorderWidth);
  udBorderWidth->setValue(0);
  // Brings the box's key presses to eventFilter before the box handles them.
  udBorderWidth->installEventFilter(this);
  border->addRow(TrQ("Border width:"), udBorderWidth);
  auto* colorRow = new QWidget(gbBorder);
  auto* colorLayout = new QHBoxLayout(colorRow);
  colorLayout->setContentsMargins(0, 0, 0, 0);
  shpBorderColor = new QFrame(colorRow);
  shpBorderColor->setObjectName("shpBorderColor");
  shpBorderColor->setFrameShape(QFrame::Box);
  shpBorderColor->setFixedSize(40, 20);
  // A plain frame does not fill itself with its palette's Window colour; without this,
  // ShowBorderColor would change nothing on screen.
  shpBorderColor->setAutoFillBackground(true);
  btnSelectBorderColor = new QPushButton(TrQ("Select..."), colorRow);
  btnSelectBorderColor->setObjectName("btnSelectBorderColor");
  // Push buttons in a dialog are auto-default, so Enter could otherwise open the colour dialog.
  btnSelectBorderColor->setAutoDefault(false);
  colorLayout->addWidget(shpBorderColor);
  colorLayout->addWidget(btnSelectBorderColor);
  colorLayout->addStretch(1);
  border->addRow(TrQ("Border color:"), colorRow);
  page->addWidget(gbBorder);
  page->addStretch(1);

  connect(btnSelectBorderColor, &QPushButton::clicked, this, [this] { SelectBorderColor(); });
}

void TBaseToolWindowConfigForm::AfterConstruction() {
  TBaseConfigForm::AfterConstruction();
  if (fForm) setWindowTitle(QString::fromStdString(fForm->FormClassAttributes().Description));
}

void TBaseToolWindowConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  if (!fForm) return;
  const TToolWindowCapabilities capabilities = fForm->GetCapabilities();
  // An alignment without the bottom flag shows as Top, index 0; DoSave relies on the same two
  // indexes.
  cbPosition->setCurrentIndex(fForm->Align() & Qt::AlignBottom ? 1 : 0);
  if (capabilities.Contains(twcAutoHide))
    cbAutoHide->setChecked(fForm->AutoHide());
  else
    cbAutoHide->setEnabled(false);
  // Loaded even while its group is hidden, because DoSave writes the ID back without asking for
  // the capability; an unfilled field would erase it.
  edRemoteID->setText(QString::fromStdString(fForm->RemoteID()));
  gbRemoteControl->setVisible(capabilities.Contains(twcExecuteCommand));
  udBorderWidth->setValue(fForm->BorderWidth());
  ShowBorderColor(fForm->Color());
}

void TBaseToolWindowConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  if (!fForm) return;
  fForm->SetAlign(cbPosition->currentIndex() == 1 ? Qt::AlignBottom : Qt::AlignTop);
  // A disabled box says nothing about the window's own flag, so that flag is left alone.
  if (fForm->GetCapabilities().Contains(twcAutoHide)) fForm->SetAutoHide(cbAutoHide->isChecked());
  // Turns text still being typed into the value, so that the next line stores what the user
  // entered.
  udBorderWidth->interpretText();
  fForm->SetBorderWidth(udBorderWidth->value());
  fForm->SetColor(fBorderColor);
  fForm->SetRemoteID(edRemoteID->text().toStdString());
}

// Sets the stored colour and the swatch together; loading and choosing both go through here, so
// DoSave writes the colour on display.
void TBaseToolWindowConfigForm::ShowBorderColor(TColor iColor) {
  fBorderColor = iColor;
  QPalette palette = shpBorderColor->palette();
  palette.setColor(QPalette::Window, SkinColor(iColor));
  shpBorderColor->setPalette(palette);
}

void TBaseToolWindowConfigForm::SelectBorderColor() {
  // The dialog edits a copy, so that cancelling leaves fBorderColor as it was.
  TColor color = fBorderColor;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (instance) LoadCustomColors(instance->GetConfig());
  if (RunColorDialog(color, this)) ShowBorderColor(color);
  // Runs after a cancel too: the custom colours are saved independently of whether a border colour
  // was chosen.
  if (instance) SaveCustomColors(instance->GetConfig());
}

bool TBaseToolWindowConfigForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  // Enter takes the typed width (text that is no number keeps the value) and does not close the
  // dialog.
  if (iObject == udBorderWidth && iEvent->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(iEvent)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      udBorderWidth->interpretText();
      return true;
    }
  }
  return TBaseConfigForm::eventFilter(iObject, iEvent);
}

bool TBaseToolWindowConfigForm::ConfigureExistingObject(const TRef<IInstanceData>&, const TRef<IInterface>& iObject,
                                                        void*) {
  TBaseToolWindowForm* form = ToolWindowFormOf(iObject);
  if (!form) return false;
  // GetConfigForm is virtual, so a concrete window opens its own dialog. It gets no owner, which
  // leaves the unique_ptr alone to free it.
  std::unique_ptr<TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  return dialog->exec() == QDialog::Accepted;
}

}  // namespace tarvok::gui
