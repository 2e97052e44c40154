// The static text window: click command, remote commands, keys and its dialog.
#include "gui/toolwindows/static_text_tool_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <charconv>

#include "classes/remote_controller.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "gui/base/translated_text.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Shows a text that remote commands can change and that sends a command of its own when clicked. A
// received command is tried against six expressions compiled in the constructor, and the first
// that matches changes the panel; the enumerators below index that array, so both must keep the
// same order. A click travels the other way, from the panel's signal through Click to the
// instance's remote controller. Settings and dialog data pass through the base class first, then
// the text and click command are added. The dialog replaces the base's text group with one that
// has a text box.
enum TStaticTextPattern { stpText, stpBackgroundColor, stpFontName, stpFontSize, stpFontStyle, stpFontColor };

// A whole number of digits within [iMin, iMax]; nothing for anything beyond.
std::optional<int32_t> StaticTextNumber(const std::string& iDigits, int32_t iMin, int32_t iMax) {
  int32_t value = 0;
  // from_chars reports an overflow as an error instead of wrapping, and stops at the first
  // character that is no digit. Comparing end with the end of the string therefore rejects "12a",
  // which would otherwise count as 12; an empty string fails through the error code.
  const auto [end, error] = std::from_chars(iDigits.data(), iDigits.data() + iDigits.size(), value);
  if (error != std::errc() || end != iDigits.data() + iDigits.size() || value < iMin || value > iMax)
    return std::nullopt;
  return value;
}

}  // namespace

TStaticTextToolWindowForm::TStaticTextToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowForm(iOwner, iInstance) {
  // Listed in the order of TStaticTextPattern, since DoExecuteCommand picks an expression by its
  // enumerator. Group 1 of each holds the value.
  constexpr const char* kPatterns[] = {"^TEXT\\s+(.*)",          "^BACKGROUNDCOLOR\\s+(#[0-9a-fA-F]{6})",
                                       "^FONTNAME\\s+(.*)",      "^FONTSIZE\\s+(\\d+)",
                                       "^FONTSTYLE\\s+(\\d+)",   "^FONTCOLOR\\s+(#[0-9a-fA-F]{6})"};
  for (size_t i = 0; i < fPatterns.size(); ++i) fPatterns[i] = std::make_unique<TTarvokRegExpr>(kPatterns[i]);
  // The base constructor has already created fPanel, so its signal can be connected here.
  connect(fPanel, &TTextPanel::clicked, this, [this] { Click(); });
}

// Defined here because the header only forward-declares TTarvokRegExpr, and the unique_ptr members
// need the complete type to delete it.
TStaticTextToolWindowForm::~TStaticTextToolWindowForm() = default;

std::string TStaticTextToolWindowForm::GetCaption() {
  return Format("%s (%s)", FormClassAttributes().Description.c_str(), fPanel->Text().c_str());
}

TBaseConfigForm* TStaticTextToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TStaticTextToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

TRef<IConfigValues> TStaticTextToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseTextToolWindowForm::GetConfig();
  values->WriteString("Text", fPanel->Text());
  if (!fClickCommand.empty()) values->WriteString("ClickCommand", fClickCommand);
  return values;
}

void TStaticTextToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseTextToolWindowForm::SetConfig(iConfig);
  // The base call above also runs for a null configuration; only the reads below need a real one.
  // A missing key keeps the current value, which is passed as the default.
  if (!iConfig) return;
  fPanel->SetText(iConfig->ReadString("Text", fPanel->Text()));
  fClickCommand = iConfig->ReadString("ClickCommand", fClickCommand);
}

void TStaticTextToolWindowForm::Click() {
  if (fClickCommand.empty()) return;
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // Without an instance or a remote controller the click does nothing.
  if (TRef<IRemoteController> remotes = instance ? instance->GetRemoteController() : nullptr)
    remotes->ExecuteCommand(fClickCommand);
}

void TStaticTextToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  // A copy of the whole font, so that each font command replaces one field and hands the others
  // back unchanged.
  TFont font = fPanel->Font();
  if (fPatterns[stpText]->Exec(iCommand)) {
    const std::string value = fPatterns[stpText]->GetMatch(1);
    // Two quote characters alone stand for the empty text. Quotes around other text are kept: TEXT
    // "a" shows "a" with its quotes.
    fPanel->SetText(value == "\"\"" ? std::string() : value);
  } else if (fPatterns[stpBackgroundColor]->Exec(iCommand)) {
    fPanel->SetBackgroundColor(HTMLToColor(fPatterns[stpBackgroundColor]->GetMatch(1), fPanel->BackgroundColor()));
  } else if (fPatterns[stpFontName]->Exec(iCommand)) {
    font.Name = fPatterns[stpFontName]->GetMatch(1);
    if (!font.Name.empty()) fPanel->SetFont(font);
  } else if (fPatterns[stpFontSize]->Exec(iCommand)) {
    // The limits match those for a stored font size: 0 and 1001 both leave the font as it is.
    if (const auto size = StaticTextNumber(fPatterns[stpFontSize]->GetMatch(1), 1, 1000)) {
      font.Size = *size;
      fPanel->SetFont(font);
    }
  } else if (fPatterns[stpFontStyle]->Exec(iCommand)) {
    // The four style bits are adjacent and start at 1, so each number from 0 to 15 is a valid
    // combination and a range check is enough: 3 is bold and italic, 16 is refused.
    if (const auto style = StaticTextNumber(fPatterns[stpFontStyle]->GetMatch(1), 0, kTextFontStyleBits)) {
      font.Style = static_cast<uint32_t>(*style);
      fPanel->SetFont(font);
    }
  } else if (fPatterns[stpFontColor]->Exec(iCommand)) {
    font.Color = HTMLToColor(fPatterns[stpFontColor]->GetMatch(1), font.Color);
    fPanel->SetFont(font);
  }
}

// ---- TStaticTextToolWindowConfigForm --------------------------------------------------------------

TStaticTextToolWindowConfigForm::TStaticTextToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TStaticTextToolWindowConfigForm::TStaticTextToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                                 const TRef<IInterface>& iObject,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

// Runs after the base constructor, which has already built the appearance page and a text group
// without a text box.
void TStaticTextToolWindowConfigForm::BuildControls() {
  // The text group gets a text box.
  delete fText->Group();
  // The group box belongs to the page, not to fText, so both need deleting, and the box goes first
  // because it is reached through fText.
  delete fText;
  // Stored in the base's own member, so the base's DoLoad and DoSave work on this group and carry
  // the text without further code here.
  fText = new TTextPropertiesGroup(tsAppearance, TrQ("Text Properties"), true);
  fText->Group()->setObjectName("gbText");
  fAppearanceLayout->addWidget(fText->Group());
  auto* group = new QGroupBox(TrQ("When Clicked, Execute Command"), tsAppearance);
  group->setObjectName("gbCommand");
  auto* layout = new QVBoxLayout(group);
  cbCommand = new QComboBox(group);
  cbCommand->setObjectName("cbCommand");
  cbCommand->setEditable(true);
  // A typed command is used as it stands but does not join the list.
  cbCommand->setInsertPolicy(QComboBox::NoInsert);
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (TRef<IStrings> commands = instance ? instance->GetCommandList() : nullptr)
    for (int i = 0; i < commands->GetCount(); ++i) cbCommand->addItem(QString::fromStdString(commands->GetItem(i)));
  layout->addWidget(cbCommand);
  fAppearanceLayout->addWidget(group);
}

void TStaticTextToolWindowConfigForm::DoLoad() {
  TBaseTextToolWindowConfigForm::DoLoad();
  if (auto* form = dynamic_cast<TStaticTextToolWindowForm*>(fForm))
    cbCommand->setEditText(QString::fromStdString(form->ClickCommand()));
}

void TStaticTextToolWindowConfigForm::DoSave() {
  // The base call writes look and text to the window's panel; only the click command is left to
  // copy.
  TBaseTextToolWindowConfigForm::DoSave();
  if (auto* form = dynamic_cast<TStaticTextToolWindowForm*>(fForm))
    form->SetClickCommand(cbCommand->currentText().toStdString());
}

}  // namespace tarvok::gui
