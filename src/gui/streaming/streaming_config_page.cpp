// The encoder's configuration page, its connection list and the registration of the page and the
// connection dialogs with the streaming module.
#include "gui/streaming/streaming_config_page.h"
#include "gui/streaming/aircheck_recorder_window.h"
#include "gui/streaming/streaming_status_window.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <charconv>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/translated_text.h"
#include "gui/processing/dsp_chain_page.h"
#include "gui/streaming/connection_dialogs.h"
#include "platform/translate.h"
#include "processing/streaming_module.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The section family of each hook's chain, in hook order.
constexpr const char* kHookKeys[] = {"Master", "Player", "Mic", "Line"};
// Runs parallel to kHookKeys: the same index names a hook here, its section family there and its
// tab in tcDSPHook. Reordering one array alone would store a chain under another hook's key.
constexpr TEncoderDSPHook kHooks[] = {dspMaster, dspPlayer, dspMic, dspLine};

}  // namespace

// ---- TEncoderConnectionListTreeView --------------------------------------------------------------

TEncoderConnectionListTreeView::TEncoderConnectionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                               bool iRuntime)
    : TConfigObjectListTreeView(iOwner, iInstance, iRuntime) {
  // The column numbers are fixed by ItemData, which answers 1 with the status and 2 with the
  // listeners. Both columns exist at runtime only, so a new column belongs after them.
  SetColumn(0, TrQ("Server"), 120);
  if (iRuntime) {
    AddColumn(TrQ("Status"), 100);
    AddColumn(TrQ("Listeners"), 80);
  }
  header()->show();
  header()->setSortIndicatorShown(false);
  header()->setSectionsClickable(false);
  // "Server" takes the room the others leave.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  setSortingEnabled(false);
}

// The switch has no default, so a compiler can warn when a state is added without a text. A value
// outside the enumeration falls through to an empty string.
QString TEncoderConnectionListTreeView::StateText(TEncoderConnectionState iState) {
  switch (iState) {
    case ecsConnected: return TrQ("Connected");
    case ecsConnecting: return TrQ("Connecting...");
    case ecsDisconnected: return TrQ("Disconnected");
    case ecsError: return TrQ("Error");
  }
  return QString();
}

// Column 0 is left to the base class. The other columns need runtime mode and an item that is an
// encoder connection, otherwise the cell stays empty. A connected item with 12 listeners gives
// "Connected" and "12"; while it is still connecting, the listeners cell is blank rather than "0".
QVariant TEncoderConnectionListTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  if (iColumn == 0) return TConfigObjectListTreeView::ItemData(iItem, iColumn, iRole);
  TRef<IEncoderConnection> connection = Supports<IEncoderConnection>(iItem);
  if (!connection || !Runtime()) return QVariant();
  if (iColumn == 2 && iRole == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
  // The state is read for the display role only; other roles such as tooltip or font end here
  // without asking the connection.
  if (iRole != Qt::DisplayRole) return QVariant();
  const TEncoderConnectionState state = connection->GetState();
  if (iColumn == 1) return StateText(state);
  if (iColumn == 2) return state == ecsConnected ? QString::number(connection->GetListeners()) : QString();
  return QVariant();
}

// Announces changed contents for the whole grid instead of resetting the model, so selection and
// scroll position survive a status change. With 3 rows and 3 columns the range runs from (0, 0) to
// (2, 2). An empty model is skipped, since its last row would be -1. Added or removed rows are not
// picked up here.
void TEncoderConnectionListTreeView::RefreshRows() {
  if (TListTreeModel* model = TreeModel(); model && model->rowCount() > 0)
    emit model->dataChanged(model->index(0, 0, QModelIndex()),
                            model->index(model->rowCount() - 1, model->columnCount() - 1, QModelIndex()));
  viewport()->update();
}

// ---- TEncoderConnectionsConfigPageForm -----------------------------------------------------------

TEncoderConnectionsConfigPageForm::TEncoderConnectionsConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                                     const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iRuntime, iInstance) {}

// ConnectionView casts the tree view to this type without a check, so an override that creates
// another type has to change both methods.
TConfigObjectListTreeView* TEncoderConnectionsConfigPageForm::CreateTreeView() {
  return new TEncoderConnectionListTreeView(pnlTreeView, fInstance, fRuntime);
}

TEncoderConnectionListTreeView* TEncoderConnectionsConfigPageForm::ConnectionView() const {
  return static_cast<TEncoderConnectionListTreeView*>(fTreeView);
}

// The old encoder is released from observation before fEncoder is overwritten, because afterwards
// its pointer would be lost. Setting the same encoder again ends and restarts the observation. A
// null encoder leaves the page with no list and nothing observed.
void TEncoderConnectionsConfigPageForm::SetEncoder(const TRef<IBassStreamingEncoder>& iEncoder) {
  if (fEncoder && fMessageQueue) fMessageQueue->EndObserve(fEncoder.Get());
  fEncoder = iEncoder;
  SetList(fEncoder ? TRef<IBaseList>(fEncoder->GetConnections().Get()) : nullptr);
  // The states and listener counts change in the running program only.
  if (fEncoder && fRuntime && fMessageQueue) fMessageQueue->BeginObserve(fEncoder.Get());
}

// Observation ends while fEncoder and the message queue are still at hand, before the base class
// begins its own teardown.
void TEncoderConnectionsConfigPageForm::BeforeDestruction() {
  if (fEncoder && fMessageQueue) fMessageQueue->EndObserve(fEncoder.Get());
  TConfigObjectListConfigPageForm::BeforeDestruction();
}

// Other message types are ignored. The message only triggers a repaint; the new states and counts
// are fetched from the connections by ItemData when the cells are drawn.
void TEncoderConnectionsConfigPageForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() == "ENCODER_CHANGE" && fTreeView) ConnectionView()->RefreshRows();
}

// ---- TBassStreamingConfigPageForm ----------------------------------------------------------------

TBassStreamingConfigPageForm::TBassStreamingConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                           const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  // If the instance or its streaming module is not found, fEncoder stays null. The widgets are
  // still built, but the page ends up disabled and both save methods return at once.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
    if (TRef<IBassStreamingModule> module = FindModule<IBassStreamingModule>(instance, false))
      fEncoder = module->GetEncoder();

  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);

  tsConnections = new QWidget(pcMain);
  tsConnections->setObjectName("tsConnections");
  auto* connectionsLayout = new QVBoxLayout(tsConnections);
  fConnectionsPage = MakeForm<TEncoderConnectionsConfigPageForm>(tsConnections, iRuntime, iInstance);
  fConnectionsPage->setObjectName("fConnectionsPage");
  connectionsLayout->addWidget(fConnectionsPage);
  pcMain->addTab(tsConnections, TrQ("Connections"));

  tsOptions = new QWidget(pcMain);
  tsOptions->setObjectName("tsOptions");
  auto* optionsLayout = new QVBoxLayout(tsOptions);
  auto* options = new QGroupBox(TrQ("Options"), tsOptions);
  options->setObjectName("gbOptions");
  auto* optionList = new QVBoxLayout(options);
  clbOptions = new QListWidget(options);
  clbOptions->setObjectName("clbOptions");
  optionList->addWidget(clbOptions);
  optionsLayout->addWidget(options);
  auto* settings = new QGroupBox(TrQ("Settings"), tsOptions);
  settings->setObjectName("gbSettings");
  auto* form = new QFormLayout(settings);
  edSamplerate = new QLineEdit(settings);
  edSamplerate->setObjectName("edSamplerate");
  // Placeholder for the page without an encoder; otherwise the encoder's own rate replaces it
  // below.
  edSamplerate->setText("44100");
  form->addRow(TrQ("Sample rate:"), edSamplerate);
  udDuckLevel = new QSpinBox(settings);
  udDuckLevel->setObjectName("udDuckLevel");
  // QSpinBox clamps what it is given: a level of -250 would show as -200, and the next Save would
  // write -200 to the encoder.
  udDuckLevel->setRange(-200, 0);
  // This is the spin box's own inner editor, owned by it; the pointer is valid only as long as the
  // spin box.
  edDuckLevel = udDuckLevel->findChild<QLineEdit*>();
  form->addRow(TrQ("Ducking level (dB):"), udDuckLevel);
  udDuckSpeed = new QSpinBox(settings);
  udDuckSpeed->setObjectName("udDuckSpeed");
  udDuckSpeed->setRange(0, 2000);
  // The step applies to the arrows only; a typed value such as 75 is accepted.
  udDuckSpeed->setSingleStep(50);
  edDuckSpeed = udDuckSpeed->findChild<QLineEdit*>();
  form->addRow(TrQ("Ducking speed (ms):"), udDuckSpeed);
  optionsLayout->addWidget(settings);
  optionsLayout->addStretch(1);
  pcMain->addTab(tsOptions, TrQ("Options"));

  tsSoundProcessing = new QWidget(pcMain);
  tsSoundProcessing->setObjectName("tsSoundProcessing");
  auto* soundLayout = new QVBoxLayout(tsSoundProcessing);
  tcDSPHook = new QTabBar(tsSoundProcessing);
  tcDSPHook->setObjectName("tcDSPHook");
  // Tabs are added in kHooks order because SelectHook uses the tab index directly as an index into
  // that array.
  for (TEncoderDSPHook hook : kHooks)
    tcDSPHook->addTab(QString::fromStdString(TEnum<TEncoderDSPHook>::ToCaption(hook)));
  soundLayout->addWidget(tcDSPHook);
  fDSPPage = MakeForm<TBassDSPPluginsConfigPageForm>(tsSoundProcessing, iRuntime, iInstance);
  fDSPPage->setObjectName("fDSPPage");
  soundLayout->addWidget(fDSPPage, 1);
  pcMain->addTab(tsSoundProcessing, TrQ("Sound Processing"));

  // Filled before the check for an encoder, so a disabled page still lists the options, all
  // unchecked.
  TGUIEnumSet<TEncoderOptions>::ToCheckListBox(clbOptions, fEncoder ? fEncoder->GetOptions() : TEncoderOptions{});
  if (!fEncoder) {
    pnlMain->setEnabled(false);
    return;
  }
  fConnectionsPage->SetEncoder(fEncoder);
  udDuckLevel->setValue(fEncoder->GetDuckLevel());
  udDuckSpeed->setValue(fEncoder->GetDuckSpeed());
  edSamplerate->setText(QString::number(fEncoder->GetSamplerate()));
  tcDSPHook->setCurrentIndex(0);
  // The first added tab is already current, so setCurrentIndex(0) emits no signal and the first
  // chain has to be loaded by hand. The signal is connected only afterwards, which keeps the setup
  // from loading a chain twice.
  SelectHook(0);
  connect(tcDSPHook, &QTabBar::currentChanged, this, [this](int iIndex) { SelectHook(iIndex); });
}

TBassStreamingConfigPageForm::~TBassStreamingConfigPageForm() = default;

std::string TBassStreamingConfigPageForm::GetPath() { return Tr("Encoder"); }

bool TBassStreamingConfigPageForm::HasInterface(const TGUID& iIID) const {
  return iIID == IBassStreamingConfigPage::IID || TBaseConfigPageForm::HasInterface(iIID);
}

// Tab 2, for example, shows the dspMic chain. QTabBar reports -1 when it has no current tab, which
// the range check turns away before the array is read.
void TBassStreamingConfigPageForm::SelectHook(int iIndex) {
  if (!fEncoder || iIndex < 0 || iIndex >= int(std::size(kHooks))) return;
  fDSPPage->SetList(TRef<IBaseList>(fEncoder->GetDSPPlugins(kHooks[iIndex]).Get()));
}

// Writes the widgets to the encoder, not to the configuration. Connections and DSP chains are not
// copied here, because their pages were given the encoder's lists directly.
void TBassStreamingConfigPageForm::Save() {
  if (!fEncoder) return;
  InUpdate(*fEncoder, [&] {
    fEncoder->SetOptions(TGUIEnumSet<TEncoderOptions>::FromCheckListBox(clbOptions));
    // A text that is no whole number keeps the rate; the encoder refuses one outside its range.
    const std::string text = edSamplerate->text().trimmed().toStdString();
    int32_t rate = 0;
    // The whole text has to be consumed: " 48000 " is trimmed and gives 48000, while "48000 Hz"
    // stops at the blank and changes nothing. A number too large for 32 bits yields an error code,
    // and so does a leading plus sign.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) fEncoder->SetSamplerate(rate);
    fEncoder->SetDuckLevel(udDuckLevel->value());
    fEncoder->SetDuckSpeed(udDuckSpeed->value());
  });
  // Reads the rate back so that the edit shows what the encoder really holds, replacing a text
  // that was not accepted.
  edSamplerate->setText(QString::number(fEncoder->GetSamplerate()));
}

// Stores the state of the encoder, not of the widgets, so edits reach the configuration only if
// Save has run before.
void TBassStreamingConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (!config || !fEncoder) return;
  // One consistent reading of the encoder; the store is written after its lock is let go.
  TRef<IConfigValuesList> connections;
  TRef<IConfigValuesList> chains[std::size(kHooks)];
  int32_t samplerate = 0, duckLevel = 0, duckSpeed = 0;
  TEncoderOptions options;
  {
    TReadLock lock(*fEncoder);
    connections = fEncoder->GetConnections()->GetConfig();
    for (size_t i = 0; i < std::size(kHooks); ++i) chains[i] = fEncoder->GetDSPPlugins(kHooks[i])->GetConfig();
    samplerate = fEncoder->GetSamplerate();
    duckLevel = fEncoder->GetDuckLevel();
    duckSpeed = fEncoder->GetDuckSpeed();
    options = fEncoder->GetOptions();
  }
  config->WriteMultiSectionValues(ccEncoder, "Connection", connections);
  config->WriteInteger(ccEncoder, "General", "Samplerate", samplerate);
  config->WriteInteger(ccEncoder, "General", "DuckLevel", duckLevel);
  config->WriteInteger(ccEncoder, "General", "DuckSpeed", duckSpeed);
  TEnumSet<TEncoderOptions>::ToConfig(config, ccEncoder, "Options", "", "", options);
  // Gives each hook its own family: "MasterDSPPlugin", "PlayerDSPPlugin", "MicDSPPlugin" and
  // "LineDSPPlugin". Renaming a key would leave chains stored under the old name unread.
  for (size_t i = 0; i < std::size(kHooks); ++i)
    config->WriteMultiSectionValues(ccEncoder, std::string(kHookKeys[i]) + "DSPPlugin", chains[i]);
}

// ---- registration --------------------------------------------------------------------------------

void RegisterStreamingConfig(IFactory& iFactory) {
  TRef<IConfigPageAdapter> page = ConfigPageAdapterOf<TBassStreamingConfigPageForm>();
  iFactory.RegisterClass(IConfigPageAdapter::IID, page, 0);
  // The same adapter object is registered under a second identifier, so a lookup by either one
  // reaches this page.
  iFactory.RegisterClass(kControlPanelPageGUID, page, 0);
  RegisterConnectionDialogs(iFactory);
  RegisterStreamingToolWindows(iFactory);
}

// Only hands over the functions under a module name; neither is called here, and each receives its
// factory as a parameter when it runs.
void InstallStreamingConfig() {
  AddModuleRegistration("BassStreaming", &RegisterStreamingConfig);
  // The aircheck recorder needs only the audio module.
  AddModuleRegistration("BassAudio", &RegisterAircheckRecorder);
}

}  // namespace tarvok::gui
