// The tool-window base form: border, position and remote ID, its settings as values, and the
// routing of remote commands.
#include "gui/toolwindows/base_tool_window.h"

#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/toolwindows/base_tool_window_config.h"
#include "gui/base/skinned_button.h"
#include "platform/ascii_text.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

constexpr int kDesignWidth = 305;
constexpr int kDesignHeight = 151;

// The line of the last "EXECUTE" handled on the GUI thread. Every window is handed the same message,
// so a long line is copied out of it once rather than once per window. The message is held while it
// is remembered, so that no other message can take its address meanwhile.
const std::string& ExecuteLineOf(const TRef<IBaseMessage>& iMessage) {
  struct TLast {
    TRef<IBaseMessage> Message;
    std::string Line;
  };
  // Never freed: a message released during the program's static destruction could reach what is
  // gone by then.
  static TLast* const sLast = new TLast;
  if (sLast->Message.Get() != iMessage.Get()) {
    sLast->Line = iMessage->GetData(0).AsString();
    sLast->Message = iMessage;
  }
  return sLast->Line;
}

}  // namespace

// ---- alignment texts and command routing ----------------------------------------------------------

std::string AlignmentToString(Qt::Alignment iAlignment) {
  if (iAlignment & Qt::AlignRight) return "Right";
  if (iAlignment & Qt::AlignHCenter) return "Center";
  return "Left";
}

Qt::Alignment StringToAlignment(std::string_view iText, Qt::Alignment iDefault) {
  static constexpr struct {
    const char* Text;
    Qt::AlignmentFlag Alignment;
  } kWords[] = {{"Left", Qt::AlignLeft}, {"Right", Qt::AlignRight}, {"Center", Qt::AlignHCenter}};
  for (const auto& word : kWords)
    if (iText == word.Text) return word.Alignment;
  return iDefault;
}

std::optional<std::string_view> RemoteCommandArgument(std::string_view iRemoteID, std::string_view iCommand) {
  const size_t n = iRemoteID.size();
  if (n == 0 || iCommand.size() < n + 1 || iCommand[n] != ' ') return std::nullopt;
  // Both sides upper-cased: an ID typed in lower case matches as one typed in upper case.
  if (UpperAscii(std::string(iCommand.substr(0, n))) != UpperAscii(std::string(iRemoteID))) return std::nullopt;
  return TrimAsciiBlanks(iCommand.substr(n + 1));
}

// ---- TBaseToolWindowForm --------------------------------------------------------------------------

TBaseToolWindowForm::TBaseToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  setObjectName(QStringLiteral("ToolWindowForm"));
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  resize(kDesignWidth, kDesignHeight);
  setAutoFillBackground(true);
  fLayout = new QVBoxLayout(this);
  fLayout->setContentsMargins(0, 0, 0, 0);
  fLayout->setSpacing(0);
  pnlMain = new QWidget(this);
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  // The panel keeps the window colour of the application; only the form around it takes Color.
  pnlMain->setAutoFillBackground(true);
  pnlMain->setPalette(QPalette());
  fLayout->addWidget(pnlMain);
  SetColor(0);
}

TBaseToolWindowForm::~TBaseToolWindowForm() = default;

void TBaseToolWindowForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  fRemoteID.clear();
  fActive = false;
  fAlign = Qt::AlignTop;
  fObserved = RemoteControllerOf(fInstance);
  if (fObserved) fMessageQueue->BeginObserve(fObserved.Get());
}

void TBaseToolWindowForm::BeforeDestruction() {
  if (fObserved && fMessageQueue) fMessageQueue->EndObserve(fObserved.Get());
  fObserved = nullptr;
  TBaseInstanceForm::BeforeDestruction();
}

void TBaseToolWindowForm::SetBorderWidth(int iValue) {
  fBorderWidth = std::max(0, iValue);
  fLayout->setContentsMargins(fBorderWidth, fBorderWidth, fBorderWidth, fBorderWidth);
}

void TBaseToolWindowForm::SetColor(TColor iValue) {
  fColor = iValue;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, SkinColor(iValue));
  setPalette(palette);
  // Children inherit the palette; the panel keeps its own.
  QPalette panel = pnlMain->palette();
  panel.setColor(QPalette::Window, QPalette().color(QPalette::Window));
  pnlMain->setPalette(panel);
}

void TBaseToolWindowForm::RunControlPanel(const TGUID& iDefaultPage) {
  if (fOnRunControlPanel) fOnRunControlPanel(this, iDefaultPage);
}

const TClassAttributes& TBaseToolWindowForm::FormClassAttributes() const {
  const TClassDeclaration declared = ClassDeclaration();
  return GetClassAttributes(*declared.Type, declared.Declared);
}

std::string TBaseToolWindowForm::GetCaption() { return FormClassAttributes().Description; }

int TBaseToolWindowForm::GetPreferredHeight() { return height(); }

TBaseConfigForm* TBaseToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TBaseToolWindowConfigForm>(iOwner, this, fInstance);
}

TRef<IConfigValues> TBaseToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = NewConfigValues();
  values->WriteString("Align", fAlign & Qt::AlignBottom ? "Bottom" : "Top");
  values->WriteInteger("BorderWidth", fBorderWidth);
  values->WriteColor("BorderColor", fColor);
  const TToolWindowCapabilities capabilities = GetCapabilities();
  if (capabilities.Contains(twcAutoHide)) values->WriteOnOff("AutoHide", fAutoHide);
  if (capabilities.Contains(twcExecuteCommand)) values->WriteString("RemoteID", fRemoteID);
  return values;
}

void TBaseToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  if (!iConfig) return;
  const std::string align = iConfig->ReadString("Align", "");
  if (align == "Bottom")
    fAlign = Qt::AlignBottom;
  else if (align == "Top")
    fAlign = Qt::AlignTop;
  SetBorderWidth(iConfig->ReadInteger("BorderWidth", fBorderWidth));
  SetColor(iConfig->ReadColor("BorderColor", fColor));
  const TToolWindowCapabilities capabilities = GetCapabilities();
  if (capabilities.Contains(twcAutoHide)) fAutoHide = iConfig->ReadOnOff("AutoHide", fAutoHide);
  if (capabilities.Contains(twcExecuteCommand)) fRemoteID = iConfig->ReadString("RemoteID", fRemoteID);
}

void TBaseToolWindowForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseInstanceForm::DoProcessMessage(iMessage);
  if (fRemoteID.empty() || !GetCapabilities().Contains(twcExecuteCommand)) return;
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  if (const std::optional<std::string_view> rest = RemoteCommandArgument(fRemoteID, ExecuteLineOf(iMessage)))
    DoExecuteCommand(std::string(*rest));
}

}  // namespace tarvok::gui
