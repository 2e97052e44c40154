// The streaming encoder's status window and its dialog.
#include "gui/streaming/streaming_status_window.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "classes/factory.h"
#include "gui/base/config_dialog.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/gui_types.h"
#include "gui/base/peakmeter.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/streaming/streaming_config_page.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "processing/streaming_module.h"
#include "services/module.h"
#include "services/tarvok_instance.h"
#include "sound/device_access.h"

namespace tarvok::gui {

namespace {

// TColor keeps red in the low byte and blue in the high one, the reverse of the usual RGB hex
// notation, so 0x0000FF is red.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kWhite = 0xFFFFFF;
constexpr int kStatusHeight = 26;
// Counted only by GetPreferredHeight. The button panel has no fixed height of its own and takes
// whatever the layout leaves over.
constexpr int kButtonHeight = 36;

// Runs in the constructor's initializer list. A missing instance, module or encoder each falls
// through as null to the one throw, so a form that was constructed holds an encoder and the
// toggles can use fEncoder unchecked.
TRef<IBassStreamingEncoder> StreamingEncoderOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IBassStreamingModule> module = instance ? FindModule<IBassStreamingModule>(instance, false) : nullptr;
  TRef<IBassStreamingEncoder> encoder = module ? module->GetEncoder() : nullptr;
  if (!encoder) throw EMessage(Tr("BassStreaming module not found."));
  return encoder;
}

// Active and active-hovered red with white text, the inactive text red.
void SetRedLook(TALButtonSkin& ioSkin) {
  // Only the active states get a red background. The inactive ones keep their background and
  // change the text alone.
  for (TButtonState state : {bsActive, bsActiveHover}) {
    ioSkin.SetColor(state, kRed);
    ioSkin.GetFont(state).Color = kWhite;
  }
  for (TButtonState state : {bsInactive, bsInactiveHover}) ioSkin.GetFont(state).Color = kRed;
}

// One tooltip line, for example "Main - connected - 12 listeners". Enabled is tested first, so a
// disabled connection reads "disabled" whatever state it still reports.
QString ConnectionLine(IEncoderConnection& iConnection) {
  std::string state;
  if (!iConnection.GetEnabled()) {
    state = Tr("disabled");
  } else {
    switch (iConnection.GetState()) {
      case ecsConnected:
        state = Format(Tr("connected - %d listeners"), iConnection.GetListeners());
        break;
      case ecsConnecting:
        state = Tr("connecting...");
        break;
      case ecsDisconnected:
        state = Tr("disconnected");
        break;
      case ecsError:
        state = Tr("Error");
        break;
    }
  }
  return QString::fromStdString(iConnection.GetCaption() + " - " + state);
}

}  // namespace

// ---- TBassStreamingToolWindowForm -----------------------------------------------------------------

TBassStreamingToolWindowForm::TBassStreamingToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance), fEncoder(StreamingEncoderOf(iInstance)) {
  auto* main = new QVBoxLayout(MainPanel());
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  pnlButtons = new QWidget(MainPanel());
  pnlButtons->setObjectName("pnlButtons");
  auto* buttons = new QHBoxLayout(pnlButtons);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(2);
  btnMic = new TALGraphicButton(pnlButtons);
  btnMic->setObjectName("btnMic");
  btnMic->setText("MIC");
  btnLine = new TALGraphicButton(pnlButtons);
  btnLine->setObjectName("btnLine");
  btnLine->setText("LINE");
  buttons->addWidget(btnMic, 1);
  buttons->addWidget(btnLine, 1);
  // The only panel with a stretch factor: surplus height goes to the buttons, while the level and
  // status panels keep their fixed heights.
  main->addWidget(pnlButtons, 1);

  pnlLevel = new QWidget(MainPanel());
  pnlLevel->setObjectName("pnlLevel");
  auto* level = new QVBoxLayout(pnlLevel);
  level->setContentsMargins(1, 1, 1, 1);
  fPeakmeter = new TPeakmeter(pnlLevel, iInstance);
  fPeakmeter->setObjectName("Peakmeter");
  level->addWidget(fPeakmeter);
  main->addWidget(pnlLevel);

  pnlStatus = new QWidget(MainPanel());
  pnlStatus->setObjectName("pnlStatus");
  // A fixed height also sets maximumHeight, which GetPreferredHeight reads back.
  pnlStatus->setFixedHeight(kStatusHeight);
  auto* status = new QHBoxLayout(pnlStatus);
  status->setContentsMargins(4, 1, 2, 1);
  lblState = new QLabel(pnlStatus);
  lblState->setObjectName("lblState");
  // QLabel has no double-click signal, so the form watches the label's events in eventFilter.
  lblState->installEventFilter(this);
  imgState = new QLabel(pnlStatus);
  imgState->setObjectName("imgState");
  btnConnect = new QPushButton(TrQ("Connect"), pnlStatus);
  btnConnect->setObjectName("btnConnect");
  // A click leaves the keyboard focus where it was.
  btnConnect->setFocusPolicy(Qt::NoFocus);
  status->addWidget(lblState, 1);
  status->addWidget(imgState);
  status->addWidget(btnConnect);
  main->addWidget(pnlStatus);

  connect(btnConnect, &QPushButton::clicked, this, [this] { ToggleConnection(); });
  connect(btnMic, &QAbstractButton::clicked, this, [this] { ToggleMic(); });
  connect(btnLine, &QAbstractButton::clicked, this, [this] { ToggleLine(); });
  // The input's state is read from the encoder at each paint and not stored in the button. Whoever
  // changes the input therefore only has to call update() on the button.
  btnMic->SetOnBeforePaint([this](TALGraphicButton& iButton) {
    fMicSkin.HandleButton(iButton, fEncoder->GetMicInputEnabled(), nullptr, nullptr);
  });
  btnLine->SetOnBeforePaint([this](TALGraphicButton& iButton) {
    fLineSkin.HandleButton(iButton, fEncoder->GetLineInputEnabled(), nullptr, nullptr);
  });
}

// The order matters: the meter needs its level source before its channels can be counted, and the
// display is read once more after observing has begun, so a change that falls between the read in
// SetOptions and BeginObserve is not missed.
void TBassStreamingToolWindowForm::AfterConstruction() {
  TBaseToolWindowForm::AfterConstruction();
  // The level of the master mixer, as heard by the connections.
  if (TRef<IAudioDeviceAccess> access = Supports<IAudioDeviceAccess>(fEncoder))
    fPeakmeter->SetLevelInfo(access->GetLevelInfo(smMaster));
  // 12 pixels a channel plus the layout's 1-pixel margins above and below: two channels give 26.
  // Without a level source the count may be 0, and the panel then keeps the height of one channel,
  // 14.
  pnlLevel->setFixedHeight(12 * std::max(fPeakmeter->ChannelCount(), 1) + 2);
  LoadSkins();
  SetOptions(fOptions);
  // Without a queue the window still works but does not follow the encoder. fObserving remembers
  // whether there is an observation to end.
  if (fMessageQueue) {
    fMessageQueue->BeginObserve(fEncoder.Get());
    fObserving = true;
  }
  UpdateDisplay();
}

// Undoes AfterConstruction before the base class tears down its part. Clearing fObserving keeps a
// second call from ending the observation twice.
void TBassStreamingToolWindowForm::BeforeDestruction() {
  if (fObserving && fMessageQueue) fMessageQueue->EndObserve(fEncoder.Get());
  fObserving = false;
  fPeakmeter->SetLevelInfo(nullptr);
  TBaseToolWindowForm::BeforeDestruction();
}

void TBassStreamingToolWindowForm::LoadSkins() {
  // The red look is set before the configuration is looked up, so the buttons have it even when
  // the method returns early.
  SetRedLook(fMicSkin);
  SetRedLook(fLineSkin);
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (!config) return;
  fMicSkin.LoadSkin(*config, ccSkin, "MicButton", {"EncoderStatus"});
  fLineSkin.LoadSkin(*config, ccSkin, "LineButton", {"EncoderStatus"});
  const QColor own = MainPanel()->palette().color(QPalette::Window);
  // Packs the panel's colour in TColor's byte order: red 240, green 230, blue 220 become 0xDCE6F0.
  const TColor ownColor = TColor(own.red() | (own.green() << 8) | (own.blue() << 16));
  // The panel's present colour serves as the default, so when the skin names none the comparison
  // below finds them equal and the palette stays untouched.
  const TColor background = config->ReadColor(ccSkin, "EncoderStatus", "BackgroundColor", ownColor);
  if (background != ownColor) {
    QPalette palette = MainPanel()->palette();
    palette.setColor(QPalette::Window, SkinColor(background));
    MainPanel()->setPalette(palette);
    MainPanel()->setAutoFillBackground(true);
  }
}

// Called at construction, by SetConfig and by the dialog's DoSave. It does not resize the window;
// a changed button row shows up in the next GetPreferredHeight.
void TBassStreamingToolWindowForm::SetOptions(const TStreamingToolWindowOptions& iValue) {
  fOptions = iValue;
  const bool mic = fOptions.Contains(stwoShowMicButton);
  const bool line = fOptions.Contains(stwoShowLineButton);
  // With both buttons off the whole panel is hidden, which also takes kButtonHeight out of the
  // preferred height.
  pnlButtons->setVisible(mic || line);
  btnMic->setVisible(mic);
  btnLine->setVisible(line);
  // Both: MIC fills and LINE keeps its width at the right; alone, either fills.
  auto* layout = static_cast<QHBoxLayout*>(pnlButtons->layout());
  layout->setStretchFactor(btnMic, 1);
  layout->setStretchFactor(btnLine, mic ? 0 : 1);
  // With stretch 0 beside MIC, the minimum keeps LINE at least 60 pixels wide. The 0 lifts that
  // minimum again when LINE stands alone.
  btnLine->setMinimumWidth(mic ? 60 : 0);
  // Needed for stwoAlwaysShowLevel, which takes effect only where UpdateDisplay mutes the meter.
  UpdateDisplay();
}

int TBassStreamingToolWindowForm::GetPreferredHeight() {
  // The fixed heights: the panels may not be laid out yet.
  int height = pnlLevel->maximumHeight() + pnlStatus->maximumHeight();
  // isHidden tells whether the panel itself was hidden. isVisible would also be false while the
  // window is not yet on screen. With two channels, the buttons and no border the sum is 26 + 26 +
  // 36 = 88; a border of 2 makes it 92.
  if (!pnlButtons->isHidden()) height += kButtonHeight;
  return height + 2 * BorderWidth();
}

TBaseConfigForm* TBassStreamingToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TBassStreamingToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

TRef<IConfigValues> TBassStreamingToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  // SetConfig has to read the options with the same arguments, or saved settings will not be found
  // again.
  TEnumSet<TStreamingToolWindowOptions>::ToConfigValues(values, fOptions, "", "");
  return values;
}

void TBassStreamingToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseToolWindowForm::SetConfig(iConfig);
  // Null keeps the present options. Values without the option keys do not: they switch the options
  // off, whereas the base class keeps its current border and colour for missing keys.
  if (!iConfig) return;
  // A missing key reads as off.
  SetOptions(TEnumSet<TStreamingToolWindowOptions>::FromConfigValues(iConfig, {}, "", ""));
}

// Collects everything into locals under the locks and touches the widgets only after both are
// released, so the encoder is not held up by GUI work.
void TBassStreamingToolWindowForm::UpdateDisplay() {
  if (!fEncoder) return;
  QString text, caption, tooltip;
  TEncoderState state;
  {
    // The encoder is locked before its list. Keep this order, since code that nests the two locks
    // the other way round could deadlock with it.
    TReadLock encoderLock(*fEncoder);
    TRef<IEncoderConnectionList> list = fEncoder->GetConnections();
    TReadLock listLock(*list);
    state = fEncoder->GetState();
    int enabled = 0, connected = 0, listeners = 0;
    QStringList lines;
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IEncoderConnection> c = list->GetItem(i);
      if (!c) continue;
      lines << ConnectionLine(*c);
      // A disabled connection has its tooltip line by now but stays out of the counts.
      if (!c->GetEnabled()) continue;
      ++enabled;
      if (c->GetState() == ecsConnected) ++connected;
      listeners += c->GetListeners();
    }
    tooltip = lines.join('\n');
    // This state is the encoder's own switch, not proof that a server answered. With three
    // connections, one disabled, one connected with 12 listeners and one still connecting with
    // none, the text is "Connecting... (1/2) - Listeners: 12", and the button already offers
    // "Disconnect".
    if (state == esConnected) {
      if (enabled == 0)
        text = TrQ("No connections");
      else if (connected < enabled)
        text = QString::fromStdString(Format(Tr("Connecting... (%d/%d) - Listeners: %d"), connected, enabled, listeners));
      else
        text = QString::fromStdString(Format(Tr("Online (%d/%d) - Listeners: %d"), connected, enabled, listeners));
      caption = TrQ("Disconnect");
    } else {
      text = TrQ("Offline");
      caption = TrQ("Connect");
    }
  }
  lblState->setText(text);
  btnConnect->setText(caption);
  pnlStatus->setToolTip(tooltip);
  lblState->setToolTip(tooltip);
  std::string key = EnumValueToKey(EnumTypeInfoOf<TEncoderState>(), state);
  // The image names are in lower case. The unsigned char parameter matters because std::tolower is
  // undefined for negative values.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  try {
    imgState->setPixmap(QPixmap::fromImage(PNGStore()->GetPNG("encoder_state_" + key, 16)));
  } catch (const std::exception&) {
    imgState->clear();  // no image store (a tool without pictures): the text says it all
  }
  // Offline the meter is muted unless the option asks for the level at all times.
  fPeakmeter->SetMuted(state != esConnected && !fOptions.Contains(stwoAlwaysShowLevel));
  // Repaints both buttons, as their inputs may have been switched from elsewhere.
  btnMic->update();
  btnLine->update();
}

void TBassStreamingToolWindowForm::ToggleConnection() {
  // The state is tested inside the update, together with the switch that depends on it. Any state
  // other than esConnected leads to Connect.
  InUpdate(*fEncoder, [&] {
    // Not asynchronous, but the connections' own threads do the network work.
    if (fEncoder->GetState() != esConnected)
      fEncoder->Connect(false);
    else
      fEncoder->Disconnect();
  });
  // Shows the new state at once, without waiting for the encoder's message, and after the update
  // has ended.
  UpdateDisplay();
}

void TBassStreamingToolWindowForm::ToggleMic() {
  // No UpdateDisplay here: the summary does not depend on the inputs, and the repaint reads the
  // new state.
  fEncoder->SetMicInputEnabled(!fEncoder->GetMicInputEnabled());
  btnMic->update();
}

void TBassStreamingToolWindowForm::ToggleLine() {
  fEncoder->SetLineInputEnabled(!fEncoder->GetLineInputEnabled());
  btnLine->update();
}

void TBassStreamingToolWindowForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseToolWindowForm::DoProcessMessage(iMessage);
  // The message serves only as a signal. Its data is not used; UpdateDisplay reads the encoder's
  // present state afresh.
  if (iMessage->GetMessageType() == "ENCODER_CHANGE") UpdateDisplay();
}

bool TBassStreamingToolWindowForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == lblState && iEvent->type() == QEvent::MouseButtonDblClick) {
    // Opens the control panel at the encoder page. Without a handler for the request the base
    // class does nothing, yet the double click still counts as handled.
    RunControlPanel(IBassStreamingConfigPage::IID);
    return true;
  }
  return TBaseToolWindowForm::eventFilter(iWatched, iEvent);
}

// ---- TBassStreamingToolWindowConfigForm -----------------------------------------------------------

TBassStreamingToolWindowConfigForm::TBassStreamingToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iForm, iInstance) {
  // Both constructors build the page here, after the base constructor, because BuildControls needs
  // pcMain to exist.
  BuildControls();
}

TBassStreamingToolWindowConfigForm::TBassStreamingToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                                       const TRef<IInterface>& iObject,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

void TBassStreamingToolWindowConfigForm::BuildControls() {
  auto* page = new QWidget(pcMain);
  page->setObjectName("tsOptions");
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox(TrQ("Options"), page);
  group->setObjectName("gbOptions");
  auto* groupLayout = new QVBoxLayout(group);
  clbOptions = new QListWidget(group);
  clbOptions->setObjectName("clbOptions");
  groupLayout->addWidget(clbOptions);
  layout->addWidget(group);
  // Placed before the tabs already there and then selected, so the dialog opens on the options.
  pcMain->insertTab(0, page, TrQ("Options"));
  pcMain->setCurrentIndex(0);
}

void TBassStreamingToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  // fForm is typed as the base form. If it is null or another kind of window, the cast gives null
  // and the list stays unfilled.
  if (auto* form = dynamic_cast<TBassStreamingToolWindowForm*>(fForm))
    TGUIEnumSet<TStreamingToolWindowOptions>::ToCheckListBox(clbOptions, form->Options());
}

void TBassStreamingToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  // SetOptions applies the ticks to the window immediately, so the buttons appear or vanish on
  // saving.
  if (auto* form = dynamic_cast<TBassStreamingToolWindowForm*>(fForm))
    form->SetOptions(TGUIEnumSet<TStreamingToolWindowOptions>::FromCheckListBox(clbOptions));
}

// ---- registration --------------------------------------------------------------------------------

void RegisterStreamingToolWindows(IFactory& iFactory) {
  // The window and its dialog are registered under different interfaces, so both calls are needed
  // for the window to be configurable through the factory.
  iFactory.RegisterClass(IToolWindow::IID, CreateAdapter<TBassStreamingToolWindowForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TBassStreamingToolWindowConfigForm>(), 0);
}

}  // namespace tarvok::gui
