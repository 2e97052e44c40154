// The simple and the extended button tool windows and the stored form of their action lists.
#include "gui/toolwindows/button_tool_window.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>
#include <exception>

#include "classes/sxml.h"
#include "gui/base/skinned_button.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Implements two button windows that run stored action lists: one with a plain push button and a
// single list, one with a skinned button that can also toggle and has a list for each direction.
// Clicks and remote commands end in TStoredActionList::Run, while other commands change the
// caption, font or state. The command patterns are built once in the constructors and used by
// index, so their order there must agree with DoExecuteCommand. Action text that cannot be read is
// kept, so that GetConfig returns what SetConfig was given.
constexpr TButtonState kButtonToolWindowStates[] = {bsInactive, bsInactiveHover, bsActive, bsActiveHover, bsDisabled};

std::string ButtonToolWindowUpper(std::string iText) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char above 127 can have.
  for (char& c : iText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return iText;
}

// "#RRGGBB" as a skin colour (blue in the high byte); iDefault for anything else.
TColor ButtonToolWindowHtmlColor(const std::string& iText, TColor iDefault) {
  if (iText.size() != 7 || iText[0] != '#') return iDefault;
  unsigned value = 0;
  for (size_t i = 1; i < 7; ++i) {
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    if (!std::isxdigit(c)) return iDefault;
    // Each digit shifts the value by four bits; a letter counts from 10, so "F" gives 'f' - 'a' +
    // 10 = 15.
    value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  // Swaps red and blue: "#FF8000" is read as 0xFF8000, its red FF moves to the low byte, green 80
  // stays and blue 00 goes to the top, giving 0x0080FF.
  return static_cast<TColor>(((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16));
}

// A font size the command gives: digits only, within what a font can be.
bool ButtonToolWindowFontSize(const std::string& iDigits, int32_t& oSize) {
  // Four digits at most keep std::stoi from overflowing; it would throw on a number too large for
  // int.
  if (iDigits.empty() || iDigits.size() > 4) return false;
  // Written before the range check, so oSize counts only when the result is true: "1200" leaves
  // 1200 in it and returns false.
  oSize = static_cast<int32_t>(std::stoi(iDigits));
  return oSize > 0 && oSize <= 1000;
}

// The value of a TEXT command: two double quotes stand for an empty caption.
std::string ButtonToolWindowTextValue(const std::string& iValue) { return iValue == "\"\"" ? std::string() : iValue; }

// Tries the patterns in turn, and the first match changes one attribute of ioFont. oMatched tells
// that the command was a font command, not that its value was accepted: "FONTSIZE 0" matches but
// leaves the size unchanged.
void ApplyButtonToolWindowFontCommand(TTarvokRegExpr& iName, TTarvokRegExpr& iSize, TTarvokRegExpr& iStyle,
                                      TTarvokRegExpr& iColor, const std::string& iCommand, TFont& ioFont,
                                      bool& oMatched) {
  oMatched = true;
  int32_t size = 0;
  if (iName.Exec(iCommand)) {
    ioFont.Name = iName.GetMatch(1);
  } else if (iSize.Exec(iCommand)) {
    if (ButtonToolWindowFontSize(iSize.GetMatch(1), size)) ioFont.Size = size;
  } else if (iStyle.Exec(iCommand)) {
    // More than four digits leave the style alone, which also keeps std::stoi in range; the mask
    // then drops bits that are none of the four styles.
    const std::string digits = iStyle.GetMatch(1);
    if (digits.size() <= 4)
      ioFont.Style = static_cast<uint32_t>(std::stoi(digits)) & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
  } else if (iColor.Exec(iCommand)) {
    ioFont.Color = ButtonToolWindowHtmlColor(iColor.GetMatch(1), ioFont.Color);
  } else {
    oMatched = false;
  }
}

std::unique_ptr<TTarvokRegExpr> ButtonToolWindowPattern(const std::string& iPattern) {
  return std::make_unique<TTarvokRegExpr>(iPattern);
}

void ApplyQtFont(QPushButton* iButton, const TFont& iFont) {
  iButton->setFont(SkinFont(iFont));
  // A QFont carries no colour, so the text colour has to go through the palette.
  QPalette palette = iButton->palette();
  palette.setColor(QPalette::ButtonText, SkinColor(iFont.Color));
  iButton->setPalette(palette);
}

// Shared by all simple button windows; while it is null, their GetConfigForm falls back to the
// base dialog.
TButtonConfigFormMaker gButtonConfigFormMaker = nullptr;

}  // namespace

void SetButtonToolWindowConfigFormMaker(TButtonConfigFormMaker iMaker) { gButtonConfigFormMaker = iMaker; }

// ---- TStoredActionList ----------------------------------------------------------------------------

TStoredActionList::TStoredActionList(const TRef<IInstanceData>& iInstance)
    : fInstance(iInstance), fList(CreateActionList(iInstance)) {}

// Replaces the list and forgets any unreadable text kept before, so Text() describes the new list
// from here on. A null iList leaves the list empty.
void TStoredActionList::Assign(const TRef<IActionList>& iList) {
  fList->Clear();
  if (iList) fList->AssignCopy(TRef<ISerializable>(iList.Get()));
  fKeptText.clear();
  fUnreadable = false;
}

// Unreadable text comes back exactly as it was given, so loading and saving a configuration does
// not lose it. An empty list gives empty text, which SetText turns into an empty list again.
std::string TStoredActionList::Text() const {
  if (fUnreadable) return fKeptText;
  if (fList->GetCount() == 0) return std::string();
  return fList->GetXML(false);
}

// Starts from an empty list and collects the reason for a failure in error. On failure the list
// stays empty, so Run does nothing, while Text() still returns the original text. iWhat only names
// the owner in the log.
void TStoredActionList::SetText(const std::string& iText, const std::string& iWhat) {
  fList->Clear();
  fKeptText.clear();
  fUnreadable = false;
  if (iText.empty()) return;
  std::string error;
  // The size and declaration checks look at the raw text and come before the parser is given any
  // of it.
  if (iText.size() > kMaxStoredActionListSize) {
    error = "the text is too large";
  } else if (iText.find("<!DOCTYPE") != std::string::npos || iText.find("<!ENTITY") != std::string::npos) {
    error = "document type declarations are not accepted";
  } else {
    try {
      TRef<ISXMLDocument> document = CreateXMLDocFromXML(iText);
      TRef<ISXMLNode> root = document->GetDocumentElement();
      if (!root) throw EMessage("not an XML document");
      // Loaded into a fresh list, so that a load failing part-way leaves no half list behind.
      TRef<IActionList> loaded = CreateActionList(fInstance);
      loaded->LoadFromXML(root);
      // Reached only when the whole list has loaded; after an exception fList is still the list
      // emptied at the start.
      fList = loaded;
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (error.empty()) return;
  fKeptText = iText;
  fUnreadable = true;
  InstanceSystemLog(fInstance, lcWarning,
                    Format("%s: the stored actions cannot be read (%s); they are kept unchanged and not run",
                           iWhat.c_str(), error.c_str()));
}

// Returns at once for an empty list, which includes the case of unreadable text. An exception
// thrown by the start of the run is logged here, so that it does not escape into the Qt signal or
// the command handler that called.
void TStoredActionList::Run(const std::string& iWhat) {
  if (fList->GetCount() == 0) return;
  try {
    fList->ExecuteAsync(0, 0);
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError, Format("%s: %s", iWhat.c_str(), e.what()));
  }
}

// ---- TButtonToolWindowForm ------------------------------------------------------------------------

TButtonToolWindowForm::TButtonToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance), fFont(TALButtonSkin().GetFont(bsInactive)), fActions(iInstance) {
  auto* layout = new QVBoxLayout(MainPanel());
  layout->setContentsMargins(0, 0, 0, 0);
  // This text is the caption until a configuration or a TEXT command sets another; the widget is
  // the only place where it is stored.
  btnButton = new QPushButton("Button", MainPanel());
  btnButton->setObjectName("btnButton");
  btnButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(btnButton);
  ApplyQtFont(btnButton, fFont);
  connect(btnButton, &QPushButton::clicked, this, [this] { fActions.Run(GetCaption()); });
  // DoExecuteCommand uses these by position: 0 caption, 1 font name, 2 size, 3 style, 4 colour.
  // Group 1 of each is the value, so "FONTCOLOR #FF8000" gives "#FF8000".
  fPatterns = {ButtonToolWindowPattern("^TEXT\\s+(.*)"), ButtonToolWindowPattern("^FONTNAME\\s+(.*)"),
               ButtonToolWindowPattern("^FONTSIZE\\s+(\\d+)"), ButtonToolWindowPattern("^FONTSTYLE\\s+(\\d+)"),
               ButtonToolWindowPattern("^FONTCOLOR\\s+(#[0-9a-fA-F]{6})")};
}

TButtonToolWindowForm::~TButtonToolWindowForm() = default;

std::string TButtonToolWindowForm::ButtonCaption() const { return btnButton->text().toStdString(); }

void TButtonToolWindowForm::SetButtonCaption(const std::string& iValue) {
  btnButton->setText(QString::fromStdString(iValue));
}

// Keeps the TFont beside the widget's font, because GetConfig, GetPreferredHeight and the font
// commands work from fFont.
void TButtonToolWindowForm::SetButtonFont(const TFont& iValue) {
  fFont = iValue;
  ApplyQtFont(btnButton, fFont);
}

std::string TButtonToolWindowForm::GetCaption() {
  return Format("%s (%s)", FormClassAttributes().Description.c_str(), ButtonCaption().c_str());
}

// The border counts twice, above and below the button: a font height of 20 and a border of 3 give
// 20 + 14 + 6 = 40.
int TButtonToolWindowForm::GetPreferredHeight() { return FontPixelHeight(fFont.Size) + 14 + 2 * BorderWidth(); }

TBaseConfigForm* TButtonToolWindowForm::GetConfigForm(QWidget* iOwner) {
  if (gButtonConfigFormMaker) return gButtonConfigFormMaker(iOwner, this, fInstance);
  return TBaseToolWindowForm::GetConfigForm(iOwner);
}

TRef<IConfigValues> TButtonToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteFont("", fFont);
  values->WriteString("Caption", ButtonCaption());
  values->WriteString("Actions", fActions.Text());
  return values;
}

void TButtonToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseToolWindowForm::SetConfig(iConfig);
  // Starts from the current font, so that values the configuration lacks keep their present
  // setting.
  TFont font = fFont;
  iConfig->ReadFont("", font);
  SetButtonFont(font);
  SetButtonCaption(iConfig->ReadString("Caption", ButtonCaption()));
  // Comes after the caption is set, because GetCaption() names the window in a warning about
  // unreadable actions and should show the new caption. A missing key passes the present text
  // through SetText again.
  fActions.SetText(iConfig->ReadString("Actions", fActions.Text()), GetCaption());
}

// Compares the fixed words first, exactly and with regard to case, then tries the patterns. A
// command that fits nothing leaves the button unchanged.
void TButtonToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  if (iCommand == "PRESS") {
    fActions.Run(GetCaption());
  } else if (iCommand == "ENABLE") {
    btnButton->setEnabled(true);
  } else if (iCommand == "DISABLE") {
    btnButton->setEnabled(false);
  } else if (iCommand == "ENABLE/DISABLE") {
    btnButton->setEnabled(!btnButton->isEnabled());
  } else if (fPatterns[0]->Exec(iCommand)) {
    SetButtonCaption(ButtonToolWindowTextValue(fPatterns[0]->GetMatch(1)));
  } else {
    // The command works on a copy, and the button is touched only when one of the font patterns
    // matched.
    TFont font = fFont;
    bool matched = false;
    ApplyButtonToolWindowFontCommand(*fPatterns[1], *fPatterns[2], *fPatterns[3], *fPatterns[4], iCommand, font,
                                     matched);
    if (matched) SetButtonFont(font);
  }
}

// ---- TALButtonToolWindowForm ----------------------------------------------------------------------

TALButtonToolWindowForm::TALButtonToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance), fActivateActions(iInstance), fDeactivateActions(iInstance) {
  auto* layout = new QVBoxLayout(MainPanel());
  layout->setContentsMargins(0, 0, 0, 0);
  btnButton = new TALGraphicButton(MainPanel());
  btnButton->setObjectName("btnButton");
  btnButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(btnButton);
  // Hovering and enabling change the caption to show without passing through Refresh, so the text
  // and the skin's look are worked out again before the button paints.
  btnButton->SetOnBeforePaint([this](TALGraphicButton& iButton) {
    iButton.setText(QString::fromStdString(ShownCaption()));
    fSkin.HandleButton(iButton, fIsActive, nullptr, nullptr);
  });
  connect(btnButton, &TALGraphicButton::clicked, this, [this] { Click(); });
  // Slot 0 is the default caption, 1 to 5 the captions of the states in the order of
  // kButtonToolWindowStates, 6 to 9 font name, size, style and colour. A state added to the array
  // moves the font slots, which DoExecuteCommand addresses by fixed numbers.
  int i = 0;
  fPatterns[i++] = ButtonToolWindowPattern("^TEXT\\s+(.*)");
  for (TButtonState state : kButtonToolWindowStates)
    fPatterns[i++] =
        ButtonToolWindowPattern("^" + ButtonToolWindowUpper(TEnum<TButtonState>::ToKey(state)) + "TEXT\\s+(.*)");
  fPatterns[i++] = ButtonToolWindowPattern("^FONTNAME\\s+(.*)");
  fPatterns[i++] = ButtonToolWindowPattern("^FONTSIZE\\s+(\\d+)");
  fPatterns[i++] = ButtonToolWindowPattern("^FONTSTYLE\\s+(\\d+)");
  fPatterns[i++] = ButtonToolWindowPattern("^FONTCOLOR\\s+(#[0-9a-fA-F]{6})");
  Refresh();
}

TALButtonToolWindowForm::~TALButtonToolWindowForm() = default;

// Uses the default caption rather than the shown one, so the window's name does not change with
// hovering or toggling.
std::string TALButtonToolWindowForm::GetCaption() {
  return Format("%s (%s)", FormClassAttributes().Description.c_str(), fDefaultCaption.c_str());
}

// Takes the skin's maximum font height instead of the current state's: 24 with a border of 2 gives
// 24 + 14 + 4 = 42.
int TALButtonToolWindowForm::GetPreferredHeight() { return fSkin.GetMaxFontHeight() + 14 + 2 * BorderWidth(); }

void TALButtonToolWindowForm::SetStyle(TButtonStyle iValue) {
  fStyle = iValue;
  // Drops the active state without running the deactivate actions.
  if (fStyle == bsButton) fIsActive = false;
  Refresh();
}

void TALButtonToolWindowForm::SetDefaultCaption(const std::string& iValue) {
  fDefaultCaption = iValue;
  Refresh();
}

// An empty text removes the state's own caption; ShownCaption then uses the default one.
void TALButtonToolWindowForm::SetStateCaption(TButtonState iState, const std::string& iValue) {
  fStateCaptions[iState] = iValue;
  Refresh();
}

// Changes the state and the look only; unlike Click it runs no actions.
void TALButtonToolWindowForm::SetIsActive(bool iValue) {
  fIsActive = iValue;
  Refresh();
}

// Disabled outranks hovered, and hovered outranks the plain state. A state without its own caption
// falls back straight to the default: a hovered active button with no hover caption does not show
// the active one.
std::string TALButtonToolWindowForm::ShownCaption() const {
  TButtonState state = fIsActive ? bsActive : bsInactive;
  if (!btnButton->isEnabled())
    state = bsDisabled;
  else if (btnButton->Hovered())
    state = fIsActive ? bsActiveHover : bsInactiveHover;
  const std::string& caption = fStateCaptions[state];
  return caption.empty() ? fDefaultCaption : caption;
}

void TALButtonToolWindowForm::Refresh() {
  btnButton->setText(QString::fromStdString(ShownCaption()));
  // A state change can leave the text the same, so the repaint is requested explicitly.
  btnButton->update();
}

// Reads the state after the change, so callers must flip fIsActive first.
void TALButtonToolWindowForm::RunStateActions() {
  if (fIsActive)
    fActivateActions.Run(GetCaption());
  else
    fDeactivateActions.Run(GetCaption());
}

// A click runs its actions whatever fExecuteActions says; that flag is asked only for the remote
// commands that switch a toggle. A bsButton runs the activate list on each click and keeps its
// state.
void TALButtonToolWindowForm::Click() {
  if (fStyle == bsButton) {
    fActivateActions.Run(GetCaption());
  } else {
    fIsActive = !fIsActive;
    RunStateActions();
  }
  Refresh();
}

TRef<IConfigValues> TALButtonToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteString("Style", TEnum<TButtonStyle>::ToKey(fStyle));
  values->WriteOnOff("DefaultActive", fDefaultActive);
  values->WriteOnOff("ExecuteActions", fExecuteActions);
  values->WriteString("DefaultCaption", fDefaultCaption);
  for (TButtonState state : kButtonToolWindowStates)
    values->WriteString(TEnum<TButtonState>::ToKey(state) + "Caption", fStateCaptions[state]);
  values->WriteString("ActivateActions", fActivateActions.Text());
  values->WriteString("DeactivateActions", fDeactivateActions.Text());
  TRef<IConfigValues> skin = fSkin.GetConfig();
  // The skin's values join the window's own in one flat list, which is why SetConfig can hand its
  // whole configuration to the skin.
  for (int i = 0; i < skin->GetCount(); ++i) values->Add(skin->GetItem(i));
  return values;
}

void TALButtonToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseToolWindowForm::SetConfig(iConfig);
  // Only these two exact texts change the style; with other text the present one stays.
  const std::string style = iConfig->ReadString("Style", "");
  if (style == "Button")
    SetStyle(bsButton);
  else if (style == "Toggle")
    SetStyle(bsToggle);
  fDefaultActive = iConfig->ReadOnOff("DefaultActive", fDefaultActive);
  fExecuteActions = iConfig->ReadOnOff("ExecuteActions", fExecuteActions);
  // The fields are set directly rather than through the setters, and the single Refresh at the end
  // shows them all. The default caption has to be read before the action lists, whose warnings use
  // GetCaption().
  fDefaultCaption = iConfig->ReadString("DefaultCaption", fDefaultCaption);
  for (TButtonState state : kButtonToolWindowStates)
    fStateCaptions[state] = iConfig->ReadString(TEnum<TButtonState>::ToKey(state) + "Caption", fStateCaptions[state]);
  fActivateActions.SetText(iConfig->ReadString("ActivateActions", fActivateActions.Text()),
                           GetCaption() + ", actions when activated");
  fDeactivateActions.SetText(iConfig->ReadString("DeactivateActions", fDeactivateActions.Text()),
                             GetCaption() + ", actions when deactivated");
  fSkin.SetConfig(iConfig);
  // A loaded window begins in its default state; no action list runs for that.
  fIsActive = fDefaultActive;
  Refresh();
}

// The switching words and PRESS take effect only for the right style and an enabled button, and ON
// or OFF only when it changes the state. Otherwise they fall through to the patterns, which do not
// match them.
void TALButtonToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  const bool enabled = btnButton->isEnabled();
  const bool toggle = fStyle == bsToggle;
  if (iCommand == "ENABLE") {
    btnButton->setEnabled(true);
  } else if (iCommand == "DISABLE") {
    btnButton->setEnabled(false);
  } else if ((iCommand == "ACTIVATE" || iCommand == "ON") && toggle && enabled && !fIsActive) {
    fIsActive = true;
    if (fExecuteActions) fActivateActions.Run(GetCaption());
  } else if ((iCommand == "DEACTIVATE" || iCommand == "OFF") && toggle && enabled && fIsActive) {
    fIsActive = false;
    if (fExecuteActions) fDeactivateActions.Run(GetCaption());
  } else if ((iCommand == "ACTIVATE/DEACTIVATE" || iCommand == "ON/OFF") && toggle && enabled) {
    fIsActive = !fIsActive;
    if (fExecuteActions) RunStateActions();
  } else if (iCommand == "PRESS" && !toggle && enabled) {
    fActivateActions.Run(GetCaption());
  } else if (fPatterns[0]->Exec(iCommand)) {
    fDefaultCaption = ButtonToolWindowTextValue(fPatterns[0]->GetMatch(1));
  } else {
    bool matched = false;
    // Entry s of the state array belongs to pattern 1 + s, since slot 0 holds the default
    // caption's pattern.
    for (size_t s = 0; s < std::size(kButtonToolWindowStates) && !matched; ++s) {
      if (fPatterns[1 + s]->Exec(iCommand)) {
        fStateCaptions[kButtonToolWindowStates[s]] = ButtonToolWindowTextValue(fPatterns[1 + s]->GetMatch(1));
        matched = true;
      }
    }
    if (!matched) {
      TFont font = btnButton->Font;
      ApplyButtonToolWindowFontCommand(*fPatterns[6], *fPatterns[7], *fPatterns[8], *fPatterns[9], iCommand, font,
                                       matched);
      if (matched) btnButton->Font = font;
    }
  }
  // The skin receives every command, including those handled above; the Refresh after it then
  // shows the changes of both.
  fSkin.ExecuteCommand(iCommand, "");
  Refresh();
}

}  // namespace tarvok::gui
