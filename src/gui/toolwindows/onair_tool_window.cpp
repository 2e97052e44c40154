// The on-air status and switch windows and their dialog.
#include "gui/toolwindows/onair_tool_window.h"

#include <QGroupBox>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "gui/base/translated_text.h"
#include "gui/base/gui_message_queue.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Shows whether the instance is on air by switching between two stacked text panels, and lets a
// derived window change that state by a click. AfterConstruction starts observing the instance,
// and each on-air message makes ShowState read the state afresh and pick the panel. A click only
// sets the state on the instance; the display follows through the same message. The dialog edits
// both panels, leaving the on-air one to its base class through fText and handling the off-air one
// itself. BeforeDestruction ends the observation.
constexpr TColor kOnAirRed = 0x0000FF;
// TColor holds red in its lowest byte, which is why the constant above is 0x0000FF.
constexpr TColor kOnAirWhite = 0xFFFFFF;

// The result is null when the instance data does not offer ITarvokInstance, so callers test it
// before use.
TRef<ITarvokInstance> OnAirInstance(const TRef<IInstanceData>& iInstance) {
  return Supports<ITarvokInstance>(iInstance);
}

}  // namespace

// ---- TOnAirStatusToolWindowForm -------------------------------------------------------------------

TOnAirStatusToolWindowForm::TOnAirStatusToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowForm(iOwner, iInstance) {
  SetKeyPrefix("OnAir");
  // Both panels share MainPanel, so the border gives both the same margins.
  auto* layout = static_cast<QVBoxLayout*>(MainPanel()->layout());
  // The panel already sits in the layout of MainPanel and has to leave it before it can join the
  // stack. removeWidget neither deletes it nor changes its parent.
  layout->removeWidget(fPanel);
  fStack = new QStackedLayout();
  layout->addLayout(fStack);
  fPanel->setObjectName("OnAirPanel");
  fPanel->SetText("ON AIR");
  fPanel->SetFont(TFont{"Arial", 24, 0, kOnAirWhite});
  fPanel->SetBackgroundColor(kOnAirRed);
  // The first widget added becomes the current one, so the on-air panel is selected until
  // AfterConstruction calls ShowState.
  fStack->addWidget(fPanel);
  fOffAirPanel = new TTextPanel(MainPanel());
  fOffAirPanel->setObjectName("OffAirPanel");
  fOffAirPanel->SetText("OFF AIR");
  fOffAirPanel->SetFont(TFont{"Arial", 24, 0, kOnAirRed});
  fStack->addWidget(fOffAirPanel);
}

void TOnAirStatusToolWindowForm::AfterConstruction() {
  TBaseTextToolWindowForm::AfterConstruction();
  if (TRef<ITarvokInstance> instance = OnAirInstance(fInstance)) fObservedInstance = instance->GetObservable();
  if (fObservedInstance) fMessageQueue->BeginObserve(fObservedInstance.Get());
  // Runs after observing has begun, so a change just before this read is shown and a later one
  // arrives as a message. Without an instance it selects the off-air panel.
  ShowState();
}

// Ends observing before the base class cleans up. Clearing fObservedInstance makes a second call
// skip EndObserve.
void TOnAirStatusToolWindowForm::BeforeDestruction() {
  if (fObservedInstance && fMessageQueue) fMessageQueue->EndObserve(fObservedInstance.Get());
  fObservedInstance = nullptr;
  TBaseTextToolWindowForm::BeforeDestruction();
}

TTextPanel* TOnAirStatusToolWindowForm::ShownPanel() const {
  // The cast holds because only TTextPanel widgets are ever added to fStack.
  return static_cast<TTextPanel*>(fStack->currentWidget());
}

// Reads the state from the instance and takes nothing from a message, so repeated or late messages
// still lead to the current state. No instance counts as off air.
void TOnAirStatusToolWindowForm::ShowState() {
  const TRef<ITarvokInstance> instance = OnAirInstance(fInstance);
  fStack->setCurrentWidget(instance && instance->GetOnAir() ? fPanel : fOffAirPanel);
}

void TOnAirStatusToolWindowForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseTextToolWindowForm::DoProcessMessage(iMessage);
  if (iMessage->GetMessageType() == "INSTANCE_ONAIRCHANGE") ShowState();
}

TBaseConfigForm* TOnAirStatusToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TOnAirStatusToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

// The off-air look is written under its own prefix, "OffAir", which keeps it apart from the on-air
// keys. Both captions are added here.
TRef<IConfigValues> TOnAirStatusToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseTextToolWindowForm::GetConfig();
  values->WriteString("OnAirCaption", fPanel->Text());
  WriteTextPanelLook(values, "OffAir", *fOffAirPanel);
  values->WriteString("OffAirCaption", fOffAirPanel->Text());
  return values;
}

void TOnAirStatusToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseTextToolWindowForm::SetConfig(iConfig);
  if (!iConfig) return;
  // The present text is the fallback for each caption.
  fPanel->SetText(iConfig->ReadString("OnAirCaption", fPanel->Text()));
  ReadTextPanelLook(iConfig, "OffAir", *fOffAirPanel);
  fOffAirPanel->SetText(iConfig->ReadString("OffAirCaption", fOffAirPanel->Text()));
}

// ---- TOnAirSwitchToolWindowForm -------------------------------------------------------------------

TOnAirSwitchToolWindowForm::TOnAirSwitchToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TOnAirStatusToolWindowForm(iOwner, iInstance) {
  // The state changes here; the panel follows when the notification arrives.
  connect(fPanel, &TTextPanel::clicked, this, [this] {
    // Only the panel on top can be clicked, so a click always asks for the opposite state: this
    // panel shows while on air and switches it off. The instance is looked up at each click, and
    // without one the click does nothing.
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) instance->SetOnAir(false);
  });
  connect(fOffAirPanel, &TTextPanel::clicked, this, [this] {
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) instance->SetOnAir(true);
  });
}

// ---- TOnAirStatusToolWindowConfigForm -------------------------------------------------------------

TOnAirStatusToolWindowConfigForm::TOnAirStatusToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TOnAirStatusToolWindowConfigForm::TOnAirStatusToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                                   const TRef<IInterface>& iObject,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

void TOnAirStatusToolWindowConfigForm::BuildControls() {
  resize(460, 560);
  // The base's group becomes the on-air group, with a text box.
  delete fText->Group();
  // The group box goes first because it is reached through fText. Deleting a widget also takes it
  // out of its layout.
  delete fText;
  fOnAir = new TTextPropertiesGroup(tsAppearance, TrQ("On Air Text Properties"), true);
  fOnAir->Group()->setObjectName("gbOnAir");
  fAppearanceLayout->addWidget(fOnAir->Group());
  fOffAir = new TTextPropertiesGroup(tsAppearance, TrQ("Off Air Text Properties"), true);
  fOffAir->Group()->setObjectName("gbOffAir");
  fAppearanceLayout->addWidget(fOffAir->Group());
  // Until this line fText points to a deleted object, so nothing before it may use the field. From
  // here on the base class works on the on-air group.
  fText = fOnAir;
}

void TOnAirStatusToolWindowConfigForm::DoLoad() {
  TBaseTextToolWindowConfigForm::DoLoad();
  // The on-air group is left to the base call above; only the off-air group is filled here, and
  // only if fForm is an on-air window.
  if (auto* form = dynamic_cast<TOnAirStatusToolWindowForm*>(fForm)) fOffAir->Load(*form->OffAirPanel());
}

void TOnAirStatusToolWindowConfigForm::DoSave() {
  TBaseTextToolWindowConfigForm::DoSave();
  // Writes straight into the window's off-air panel, the counterpart of the Load call in DoLoad.
  if (auto* form = dynamic_cast<TOnAirStatusToolWindowForm*>(fForm)) fOffAir->Save(*form->OffAirPanel());
}

}  // namespace tarvok::gui
