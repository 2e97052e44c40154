// The dialogs of the simple and the extended button tool windows.
#include "gui/playout/button_tool_window_config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "classes/strings.h"
#include "gui/base/color_dialog.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/events/action_list_editor.h"
#include "gui/toolwindows/text_tool_window.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Builds the two settings dialogs for button tool windows and carries settings between a window
// and its dialog. BuildControls makes the controls and empty action lists. DoLoad copies the
// window's settings into controls and members, the user's edits change those copies, and DoSave
// writes them back. In the extended dialog the current state tab decides which entry of fCaptions
// and fSkin is shown and edited, and ShowState refreshes the controls from them. The helpers in
// front serve font questions, colour swatches and the copying of action lists.
constexpr TButtonState kButtonDialogStates[] = {bsInactive, bsInactiveHover, bsActive, bsActiveHover, bsDisabled};

// The function-local static is built on first use, so a provider can be installed without regard
// to the order in which statics are initialised. It is returned by reference because
// SetButtonFontDialogProvider assigns through it.
TButtonFontDialogProvider& ButtonFontDialogProvider() {
  static TButtonFontDialogProvider provider;
  return provider;
}

// Returns false when the user cancels, and ioFont is then untouched. Callers may therefore pass
// the live font and need no copy to restore.
bool RunButtonFontDialog(TFont& ioFont, QWidget* iParent) {
  std::optional<TFont> chosen;
  if (ButtonFontDialogProvider()) {
    chosen = ButtonFontDialogProvider()(ioFont);
  } else {
    chosen = AskFontWithQtDialog(ioFont, iParent);
  }
  if (!chosen) return false;
  ioFont = *chosen;
  return true;
}

// A copy of iList's actions in a new list of the instance's class.
TRef<IActionList> ButtonDialogCopy(const TRef<IInstanceData>& iInstance, const TRef<IActionList>& iList) {
  TRef<IActionList> copy = CreateActionList(iInstance);
  // A null or empty iList leaves the fresh list empty, so the caller has a list of its own to edit
  // either way. Edits to the copy do not reach the window before DoSave.
  if (iList && iList->GetCount() > 0) copy->AssignCopy(TRef<ISerializable>(iList.Get()));
  return copy;
}

// Writes the dialog's list back, except where the stored text did not load and the list was left
// empty: that text then stays as it was.
void ButtonDialogWriteBack(TStoredActionList& ioStored, const TRef<IActionList>& iList) {
  // Both conditions are needed. If one action was added after a failed load, the count is 1 and
  // the new list replaces the unreadable text. If the text was readable and all actions were
  // removed, the empty list is assigned and clears the stored one.
  if (ioStored.HasUnreadableText() && iList->GetCount() == 0) return;
  ioStored.Assign(iList);
}

QFrame* ButtonDialogSwatch(QWidget* iParent, const char* iName) {
  auto* swatch = new QFrame(iParent);
  swatch->setObjectName(iName);
  swatch->setFrameShape(QFrame::Box);
  swatch->setFixedSize(40, 20);
  // A plain child widget does not paint its Window palette colour by itself. Without this, the
  // colour set by ShowButtonDialogSwatch would not appear.
  swatch->setAutoFillBackground(true);
  return swatch;
}

void ShowButtonDialogSwatch(QFrame* iSwatch, TColor iColor) {
  // Works on a copy of the palette, since the widget takes over a changed colour through
  // setPalette.
  QPalette palette = iSwatch->palette();
  palette.setColor(QPalette::Window, SkinColor(iColor));
  iSwatch->setPalette(palette);
}

QPushButton* ButtonDialogPushButton(const QString& iText, QWidget* iParent, const char* iName) {
  auto* button = new QPushButton(iText, iParent);
  button->setObjectName(iName);
  // Push buttons in a QDialog are auto-default, so Enter in a caption field could otherwise press
  // this one and open a font or colour dialog.
  button->setAutoDefault(false);
  return button;
}

// A plain function, so that its address can be handed over as the maker in
// InstallButtonToolWindowDialogs. The window is passed as its base type, which is what the
// dialog's constructor takes.
TBaseConfigForm* MakeButtonToolWindowConfigForm(QWidget* iOwner, TButtonToolWindowForm* iForm,
                                                const TRef<IInstanceData>& iInstance) {
  return MakeForm<TButtonToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(iForm), iInstance);
}

}  // namespace

// Takes effect with the next font question, also for dialogs already open, because
// RunButtonFontDialog looks the provider up on each call.
void SetButtonFontDialogProvider(TButtonFontDialogProvider iProvider) {
  ButtonFontDialogProvider() = std::move(iProvider);
}

void InstallButtonToolWindowDialogs() { SetButtonToolWindowConfigFormMaker(&MakeButtonToolWindowConfigForm); }

// ---- TButtonToolWindowConfigForm ------------------------------------------------------------------

TButtonToolWindowConfigForm::TButtonToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iForm, iInstance) {
  // The control pointers have no initial values, so both constructors must build the controls
  // before DoLoad or DoSave can use them.
  BuildControls();
}

TButtonToolWindowConfigForm::TButtonToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

void TButtonToolWindowConfigForm::BuildControls() {
  resize(460, 420);
  // The editor is given this list further down, so it must exist first. DoLoad later replaces it
  // with a copy of the window's list.
  fActions = CreateActionList(fInstance);
  tsAppearance = new QWidget(pcMain);
  tsAppearance->setObjectName("tsAppearance");
  pcMain->insertTab(0, tsAppearance, TrQ("Appearance"));
  auto* page = new QVBoxLayout(tsAppearance);
  gbButton = new QGroupBox(TrQ("Button Properties"), tsAppearance);
  gbButton->setObjectName("gbButton");
  auto* group = new QFormLayout(gbButton);
  btnPreview = ButtonDialogPushButton(TrQ("Button"), gbButton, "btnPreview");
  // Lets the preview take up the height that ShowFont gives to the group box.
  btnPreview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  group->addRow(btnPreview);
  btnChangeFont = ButtonDialogPushButton(TrQ("Change Font..."), gbButton, "btnChangeFont");
  group->addRow(btnChangeFont);
  edText = new QLineEdit(gbButton);
  edText->setObjectName("edText");
  group->addRow(TrQ("Text:"), edText);
  page->addWidget(gbButton);
  page->addStretch(1);

  tsActions = new QWidget(pcMain);
  tsActions->setObjectName("tsActions");
  pcMain->insertTab(1, tsActions, TrQ("Actions"));
  auto* actions = new QVBoxLayout(tsActions);
  fActionsEditor = MakeForm<TEditActionListForm>(tsActions, fInstance);
  actions->addWidget(fActionsEditor);
  fActionsEditor->SetActionList(fActions);
  // Qt keeps the current page selected when tabs are inserted in front of it, so the first tab has
  // to be chosen explicitly.
  pcMain->setCurrentIndex(0);

  // textChanged also fires when DoLoad sets a different text, so loading updates the preview in
  // the same way as typing.
  connect(edText, &QLineEdit::textChanged, this, [this](const QString& iText) { btnPreview->setText(iText); });
  connect(btnChangeFont, &QPushButton::clicked, this, [this] {
    if (RunButtonFontDialog(fFont, this)) ShowFont();
  });
}

// Brings the preview in line with fFont. It must be called after each change of fFont, as no
// signal reports one.
void TButtonToolWindowConfigForm::ShowFont() {
  btnPreview->setFont(SkinFont(fFont));
  // A QFont carries no colour, so the text colour goes through the palette.
  QPalette palette = btnPreview->palette();
  palette.setColor(QPalette::ButtonText, SkinColor(fFont.Color));
  btnPreview->setPalette(palette);
  // The box follows the font size so that a large font still fits in the preview: a font 20 pixels
  // high gives a box of 129 pixels.
  gbButton->setFixedHeight(FontPixelHeight(fFont.Size) + 109);
}

void TButtonToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  // With a null window or one of another class, the controls stay as BuildControls left them, and
  // DoSave skips its part by the same test.
  auto* form = dynamic_cast<TButtonToolWindowForm*>(fForm);
  if (!form) return;
  fFont = form->ButtonFont();
  ShowFont();
  edText->setText(QString::fromStdString(form->ButtonCaption()));
  fActions = ButtonDialogCopy(fInstance, form->Actions().List());
  // fActions now refers to a new list, so the editor must be switched to it. Otherwise the user
  // would edit the old list while DoSave writes the new one.
  fActionsEditor->SetActionList(fActions);
}

void TButtonToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* form = dynamic_cast<TButtonToolWindowForm*>(fForm);
  if (!form) return;
  form->SetButtonFont(fFont);
  form->SetButtonCaption(edText->text().toStdString());
  ButtonDialogWriteBack(form->Actions(), fActions);
}

// ---- TALButtonToolWindowConfigForm ----------------------------------------------------------------

TALButtonToolWindowConfigForm::TALButtonToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TALButtonToolWindowConfigForm::TALButtonToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                             const TRef<IInterface>& iObject,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

void TALButtonToolWindowConfigForm::BuildControls() {
  resize(500, 520);
  // Both lists must exist before editorGroup hands them to the editors.
  fActivateActions = CreateActionList(fInstance);
  fDeactivateActions = CreateActionList(fInstance);

  tsAppearance = new QWidget(pcMain);
  tsAppearance->setObjectName("tsAppearance");
  pcMain->insertTab(0, tsAppearance, TrQ("Appearance"));
  auto* page = new QVBoxLayout(tsAppearance);
  btnPreview = new TALGraphicButton(tsAppearance);
  btnPreview->setObjectName("btnPreview");
  page->addWidget(btnPreview);
  // Takes the look from fSkin at painting time. The other methods can change fSkin and ask for a
  // repaint without copying colours or fonts into the button.
  btnPreview->SetOnBeforePaint([this](TALGraphicButton& iButton) {
    const TButtonState state = SelectedState();
    iButton.setText(PreviewCaption());
    iButton.Color = fSkin.GetColor(state);
    iButton.BorderColor = fSkin.GetBorderColor(state);
    iButton.Font = fSkin.GetFont(state);
  });

  tcStates = new QTabBar(tsAppearance);
  tcStates->setObjectName("tcStates");
  TRef<IStrings> captions = NewStrings();
  TEnumSet<TButtonStates>::CaptionsToStrings(captions);
  // SelectedState turns a tab index into a state through kButtonDialogStates, so these captions
  // must come in the same order as that array.
  for (int i = 0; i < captions->GetCount(); ++i) tcStates->addTab(QString::fromStdString(captions->GetItem(i)));
  page->addWidget(tcStates);
  auto* stateBox = new QWidget(tsAppearance);
  auto* state = new QFormLayout(stateBox);
  edCaption = new QLineEdit(stateBox);
  edCaption->setObjectName("edCaption");
  state->addRow(TrQ("Caption:"), edCaption);
  // Creates the swatch and the button of one colour row and returns them through the reference
  // parameters, so the members are set here.
  auto swatchRow = [&](QFrame*& oSwatch, QPushButton*& oButton, const char* iSwatch, const char* iButton,
                       const char* iLabel) {
    auto* row = new QWidget(stateBox);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    oSwatch = ButtonDialogSwatch(row, iSwatch);
    oButton = ButtonDialogPushButton(TrQ("Select..."), row, iButton);
    layout->addWidget(oSwatch);
    layout->addWidget(oButton);
    layout->addStretch(1);
    state->addRow(TrQ(iLabel), row);
  };
  swatchRow(shpColor, btnSelectColor, "shpColor", "btnSelectColor", "Background color:");
  swatchRow(shpStateBorderColor, btnSelectStateBorderColor, "shpStateBorderColor", "btnSelectStateBorderColor",
            "Border color:");
  btnSelectFont = ButtonDialogPushButton(TrQ("Select..."), stateBox, "btnSelectFont");
  state->addRow(TrQ("Font:"), btnSelectFont);
  page->addWidget(stateBox);

  gbGeneral = new QGroupBox(TrQ("General"), tsAppearance);
  gbGeneral->setObjectName("gbGeneral");
  auto* general = new QFormLayout(gbGeneral);
  edDefaultCaption = new QLineEdit(gbGeneral);
  edDefaultCaption->setObjectName("edDefaultCaption");
  general->addRow(TrQ("Default caption:"), edDefaultCaption);
  cbStyle = new QComboBox(gbGeneral);
  cbStyle->setObjectName("cbStyle");
  // The order matters: DoLoad, DoSave and UpdateStyleControls take index 1 as the toggle style and
  // other indexes as the click button.
  cbStyle->addItem(TrQ("Simple click button"));
  cbStyle->addItem(TrQ("Toggle button"));
  general->addRow(TrQ("Button style:"), cbStyle);
  cbDefaultActive = new QCheckBox(TrQ("Active at startup"), gbGeneral);
  cbDefaultActive->setObjectName("cbDefaultActive");
  general->addRow(cbDefaultActive);
  cbExecuteActions = new QCheckBox(TrQ("Execute actions when toggled remotely"), gbGeneral);
  cbExecuteActions->setObjectName("cbExecuteActions");
  general->addRow(cbExecuteActions);
  page->addWidget(gbGeneral);
  page->addStretch(1);

  tsActions = new QWidget(pcMain);
  tsActions->setObjectName("tsActions");
  pcMain->insertTab(1, tsActions, TrQ("Actions"));
  auto* actions = new QVBoxLayout(tsActions);
  auto editorGroup = [&](const char* iTitle, const char* iName, TEditActionListForm*& oEditor,
                         const TRef<IActionList>& iList) {
    auto* group = new QGroupBox(TrQ(iTitle), tsActions);
    group->setObjectName(iName);
    auto* layout = new QVBoxLayout(group);
    oEditor = MakeForm<TEditActionListForm>(group, fInstance);
    layout->addWidget(oEditor);
    oEditor->SetActionList(iList);
    actions->addWidget(group);
  };
  editorGroup("Actions when activated/clicked", "gbActivateActions", fActivateEditor, fActivateActions);
  editorGroup("Actions when deactivated", "gbDeactivateActions", fDeactivateEditor, fDeactivateActions);
  pcMain->setCurrentIndex(0);

  // Connected after all controls exist, because adding the first tab already changes the current
  // index and ShowState uses controls created after the tab bar.
  connect(tcStates, &QTabBar::currentChanged, this, [this] { ShowState(); });
  // textEdited fires for the user's typing but not for setText, so ShowState can fill the field
  // without writing to fCaptions. Typing on the tab with index 2 changes the caption of bsActive.
  connect(edCaption, &QLineEdit::textEdited, this, [this](const QString& iText) {
    fCaptions[SelectedState()] = iText.toStdString();
    RefreshPreview();
  });
  connect(edDefaultCaption, &QLineEdit::textChanged, this, [this] { RefreshPreview(); });
  connect(btnSelectColor, &QPushButton::clicked, this, [this] { SelectColor(false); });
  connect(btnSelectStateBorderColor, &QPushButton::clicked, this, [this] { SelectColor(true); });
  connect(btnSelectFont, &QPushButton::clicked, this, [this] { SelectFont(); });
  connect(cbStyle, &QComboBox::currentIndexChanged, this, [this] { UpdateStyleControls(); });
  // The combo box took index 0 before its signal was connected, so the dependent controls and the
  // state display are set once by hand.
  UpdateStyleControls();
  ShowState();
}

// QTabBar gives -1 when it has no tab. That and an index beyond the state count fall back to
// bsInactive, so the result can index fCaptions.
TButtonState TALButtonToolWindowConfigForm::SelectedState() const {
  const int index = tcStates->currentIndex();
  return index >= 0 && index < TALButtonSkin::kStateCount ? kButtonDialogStates[index] : bsInactive;
}

void TALButtonToolWindowConfigForm::ShowState() {
  const TButtonState state = SelectedState();
  edCaption->setText(QString::fromStdString(fCaptions[state]));
  ShowButtonDialogSwatch(shpColor, fSkin.GetColor(state));
  ShowButtonDialogSwatch(shpStateBorderColor, fSkin.GetBorderColor(state));
  // The height is asked for without a state, so the preview keeps its size when the user changes
  // tabs. A greatest font height of 20 gives 34 pixels.
  btnPreview->setFixedHeight(fSkin.GetMaxFontHeight() + 14);
  RefreshPreview();
}

// The default caption is substituted for display alone. An empty entry in fCaptions stays empty
// and is saved that way, so the state keeps following the default caption.
QString TALButtonToolWindowConfigForm::PreviewCaption() const {
  const std::string& caption = fCaptions[SelectedState()];
  return caption.empty() ? edDefaultCaption->text() : QString::fromStdString(caption);
}

void TALButtonToolWindowConfigForm::RefreshPreview() {
  btnPreview->setText(PreviewCaption());
  // Needed even if the caption is the same, since a changed colour or font reaches the button in
  // the callback that runs before painting.
  btnPreview->update();
}

void TALButtonToolWindowConfigForm::SelectColor(bool iBorder) {
  const TButtonState state = SelectedState();
  TColor color = iBorder ? fSkin.GetBorderColor(state) : fSkin.GetColor(state);
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // The user's custom colours are kept in the instance's configuration. They are loaded before the
  // dialog and saved after it, also on cancel, because colours may have been defined before
  // cancelling.
  if (instance) LoadCustomColors(instance->GetConfig());
  if (RunColorDialog(color, this)) {
    if (iBorder)
      fSkin.SetBorderColor(state, color);
    else
      fSkin.SetColor(state, color);
  }
  if (instance) SaveCustomColors(instance->GetConfig());
  ShowState();
}

void TALButtonToolWindowConfigForm::SelectFont() {
  // Works on a copy, so cancelling leaves the skin alone. GetFont returns a reference, through
  // which the accepted font is stored.
  TFont font = fSkin.GetFont(SelectedState());
  if (RunButtonFontDialog(font, this)) fSkin.GetFont(SelectedState()) = font;
  ShowState();
}

// The box is disabled but keeps its tick. DoSave still writes the value for a click button, and
// changing back to the toggle style shows it again.
void TALButtonToolWindowConfigForm::UpdateStyleControls() { cbDefaultActive->setEnabled(cbStyle->currentIndex() == 1); }

void TALButtonToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* form = dynamic_cast<TALButtonToolWindowForm*>(fForm);
  if (!form) return;
  cbStyle->setCurrentIndex(form->Style() == bsToggle ? 1 : 0);
  cbDefaultActive->setChecked(form->DefaultActive());
  cbExecuteActions->setChecked(form->ExecuteActions());
  edDefaultCaption->setText(QString::fromStdString(form->DefaultCaption()));
  for (TButtonState state : kButtonDialogStates) fCaptions[state] = form->GetStateCaption(state);
  fSkin.Assign(form->Skin());
  fActivateActions = ButtonDialogCopy(fInstance, form->ActivateActions().List());
  fDeactivateActions = ButtonDialogCopy(fInstance, form->DeactivateActions().List());
  fActivateEditor->SetActionList(fActivateActions);
  fDeactivateEditor->SetActionList(fDeactivateActions);
  // setCurrentIndex sends no signal when the index stays the same, so the dependent check box is
  // updated explicitly.
  UpdateStyleControls();
  // Filling fCaptions and fSkin changes no control, so the selected tab must be shown anew.
  ShowState();
}

void TALButtonToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* form = dynamic_cast<TALButtonToolWindowForm*>(fForm);
  if (!form) return;
  form->SetStyle(cbStyle->currentIndex() == 1 ? bsToggle : bsButton);
  form->SetDefaultActive(cbDefaultActive->isChecked());
  form->SetExecuteActions(cbExecuteActions->isChecked());
  form->SetDefaultCaption(edDefaultCaption->text().toStdString());
  for (TButtonState state : kButtonDialogStates) form->SetStateCaption(state, fCaptions[state]);
  // Copies the whole skin into the window's own, which DoLoad had copied the other way.
  form->Skin().Assign(fSkin);
  ButtonDialogWriteBack(form->ActivateActions(), fActivateActions);
  ButtonDialogWriteBack(form->DeactivateActions(), fDeactivateActions);
  // Requests a repaint of the window, so the saved look appears without waiting for another event.
  form->update();
}

}  // namespace tarvok::gui
