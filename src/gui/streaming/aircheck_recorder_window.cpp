// The aircheck recorder window and its dialog.
#include "gui/streaming/aircheck_recorder_window.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "audio/encoder.h"
#include "classes/factory.h"
#include "gui/base/config_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/peakmeter.h"
#include "gui/base/translated_text.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/simple_items.h"
#include "services/services.h"
#include "services/tarvok_instance.h"
#include "sound/audio_manager.h"
#include "sound/mixer_channel.h"
#include "sound/mixing_outputs.h"
#include "sound/record_device.h"
#include "sound/stream_data.h"
#include "sound/stream_data_source.h"

namespace tarvok::gui {

namespace {

// Floating-point samples, decoding, non-stop.
constexpr DWORD kRecordMixerFlags = 0x220100;
constexpr int kToolbarHeight = 28;
constexpr int kLevelHeight = 26;
constexpr int kFileHeight = 24;

}  // namespace

// Holds what one open recording owns, from the record mixer to the file encoder. BuildChain fills
// it step by step, so a half-built chain has zero handles and null references for the steps not
// reached, and FreeChain skips those. It is handed over whole: from the worker to fChain on
// opening, and from fChain to a worker on closing.
struct TAircheckRecorderToolWindowForm::TChain {
  uint32_t MixerChannel = 0;
  TRef<IBassMixer> Mixer;
  TRef<IAudioSource> Source;
  TRef<IBassFileEncoder> Encoder;
  uint32_t Handle = 0;
  int64_t BytesPerSecond = 0;
  // Comes from the record device, so the meter shows the level of the input and not that of the
  // mixer.
  TRef<ILevelInfo> LevelInfo;
  std::string Filename;
  std::string ShortFilename;
};

TToolbarAttributes TToolbarTraits<TAircheckRecorderToolbarButton>::Attributes() {
  TToolbarAttributes a;
  a.ImagePrefix = "aircheckrecorder";
  a.ImageSize = 16;
  a.ShowCaptions = false;
  a.FullWidth = true;
  return a;
}

// Cuts to whole seconds and shows hours once there are any. At 176400 bytes per second, 13230000
// bytes are 75 seconds, "1:15", and 3725 seconds read "1:02:05". A rate of 0 or less gives "0:00"
// instead of a division by zero.
std::string AircheckTimeText(uint64_t iBytes, int64_t iBytesPerSecond) {
  const uint64_t seconds = iBytesPerSecond > 0 ? iBytes / uint64_t(iBytesPerSecond) : 0;
  const uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return Format("%llu:%02llu:%02llu", (unsigned long long)h, (unsigned long long)m, (unsigned long long)s);
  return Format("%llu:%02llu", (unsigned long long)m, (unsigned long long)s);
}

// ---- TAircheckRecorderToolWindowForm --------------------------------------------------------------

TAircheckRecorderToolWindowForm::TAircheckRecorderToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance), fSettings(MakeRef<TBassFileEncoderSettings>(iInstance)) {
  // These values hold until SetConfig is given a configuration.
  fSettings->SetAudioFormat(effMP3);
  fSettings->SetBitrate(128);
  fSettings->SetMode(esmStereo);

  auto* main = new QVBoxLayout(MainPanel());
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  pnlToolbar = new QWidget(MainPanel());
  pnlToolbar->setObjectName("pnlToolbar");
  pnlToolbar->setFixedHeight(kToolbarHeight);
  main->addWidget(pnlToolbar);
  lblFile = new QLabel(MainPanel());
  lblFile->setObjectName("lblFile");
  lblFile->setAlignment(Qt::AlignCenter);
  lblFile->setMinimumHeight(kFileHeight);
  main->addWidget(lblFile, 1);
  pnlLevel = new QWidget(MainPanel());
  pnlLevel->setObjectName("pnlLevel");
  pnlLevel->setFixedHeight(kLevelHeight);
  auto* level = new QVBoxLayout(pnlLevel);
  level->setContentsMargins(1, 1, 1, 1);
  fPeakmeter = new TPeakmeter(pnlLevel, iInstance);
  fPeakmeter->setObjectName("Peakmeter");
  level->addWidget(fPeakmeter);
  main->addWidget(pnlLevel);

  fToolbar = std::make_unique<TALButtonToolbarController<TAircheckRecorderToolbarButton>>(pnlToolbar);
  // The four actions test the state themselves, so a click that comes at the wrong moment does
  // nothing. The two updates stand after the guarded call so that they are reached after a failed
  // action too.
  fToolbar->SetOnButtonClick([this](TAircheckRecorderToolbarButton iButton) {
    RunGuarded(
        [&] {
          switch (iButton) {
            case artbRecord: StartRecording(); break;
            case artbPause: PauseRecording(); break;
            case artbOpen: SetupMixerAndRecording(); break;
            case artbClose: CloseRecording(); break;
          }
        },
        this);
    UpdateButtons();
    UpdateDisplay();
  });
  fTimer = new QTimer(this);
  // The tick that advances the time shown also notices an encoder that has ended, so this is found
  // about a second later at most while the GUI thread is free.
  fTimer->setInterval(1000);
  connect(fTimer, &QTimer::timeout, this, [this] { UpdateDisplay(); });
}

TAircheckRecorderToolWindowForm::~TAircheckRecorderToolWindowForm() = default;

const std::string& TAircheckRecorderToolWindowForm::Filename() const { return fChain ? fChain->Filename : kNoFile; }

void TAircheckRecorderToolWindowForm::AfterConstruction() {
  TBaseToolWindowForm::AfterConstruction();
  SetRemoteID("AIRCHECK");
  UpdateButtons();
  UpdateDisplay();
  fTimer->start();
}

void TAircheckRecorderToolWindowForm::BeforeDestruction() {
  fTimer->stop();
  // A file being opened is opened first, then closed with the rest.
  FinishWorker();
  // Turns asActive into asPaused, so the one test below covers both states that own a chain.
  PauseRecording();
  if (fState == asPaused) {
    // The meter lets go of the level source before the chain that holds it is freed.
    fPeakmeter->SetLevelInfo(nullptr);
    // Freed right here and not through CloseRecording, whose worker would still need the form
    // afterwards.
    FreeChain(std::move(fChain));
    fState = asNotInitialized;
  }
  TBaseToolWindowForm::BeforeDestruction();
}

// Runs iWork on a thread of its own, then iDone on the GUI thread with the error text, which is
// empty on success. fWorkerDone and fWorkerError are set before the thread starts and read after
// it has been joined, so they need no lock. Callers test Busy first, because assigning to a thread
// that is still joinable would end the program.
void TAircheckRecorderToolWindowForm::RunOnWorker(std::function<std::string()> iWork,
                                                  std::function<void(const std::string&)> iDone) {
  fWorkerDone = std::move(iDone);
  fWorkerError.clear();
  fWorker = std::thread([this, work = std::move(iWork)] {
    try {
      fWorkerError = work();
    } catch (const std::exception& e) {
      fWorkerError = e.what();
      // An empty text means success, so an exception without a text gets a mark of its own.
      if (fWorkerError.empty()) fWorkerError = "?";
    }
    RunOnGuiThread(this, [this] { FinishWorker(); });
  });
  // Locks the toolbar for as long as the worker runs; FinishWorker unlocks it.
  UpdateButtons();
}

void TAircheckRecorderToolWindowForm::FinishWorker() {
  // The method can be reached twice for the same work, from BeforeDestruction and from the posted
  // call. Whichever comes first joins the thread, and the other returns here.
  if (!fWorker.joinable()) return;
  fWorker.join();
  // Taken out of the member before the call, so that a callback which starts new work can set its
  // own without having it cleared.
  std::function<void(const std::string&)> done = std::move(fWorkerDone);
  fWorkerDone = nullptr;
  if (done) done(fWorkerError);
  UpdateButtons();
  UpdateDisplay();
}

TToolWindowCapabilities TAircheckRecorderToolWindowForm::GetCapabilities() const {
  TToolWindowCapabilities capabilities = TBaseToolWindowForm::GetCapabilities();
  capabilities.Include(twcExecuteCommand);
  return capabilities;
}

TBaseConfigForm* TAircheckRecorderToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TAircheckRecorderToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

TRef<IConfigValues> TAircheckRecorderToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteInteger("InputNumber", fInputNumber);
  // The encoder's values are written flat among the window's own, which lets SetConfig hand the
  // same object to fSettings. An encoder value named like one of the window's would overwrite it,
  // so the names must differ.
  TRef<IConfigValues> encoder = fSettings->GetEmbeddedConfig();
  for (int i = 0; encoder && i < encoder->GetCount(); ++i)
    values->WriteString(encoder->GetName(i), encoder->ReadString(encoder->GetName(i), ""));
  return values;
}

void TAircheckRecorderToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseToolWindowForm::SetConfig(iConfig);
  if (!iConfig) return;
  // A missing value keeps the present input.
  SetInputNumber(iConfig->ReadInteger("InputNumber", fInputNumber));
  fSettings->SetConfig(iConfig);
}

// Inputs count from 1, so 0 becomes 1 and a number that is too high becomes kInputCount. A change
// takes effect at the next opening, since the device is looked up there and an open chain keeps
// its own.
void TAircheckRecorderToolWindowForm::SetInputNumber(int iValue) {
  fInputNumber = std::clamp(iValue, 1, kInputCount);
}

// ON and OFF switch between paused and active. Neither opens a file: without one, StartRecording
// and PauseRecording return without doing anything.
void TAircheckRecorderToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  // Compared exactly: "on" is no command.
  if (iCommand == "ON")
    StartRecording();
  else if (iCommand == "OFF")
    PauseRecording();
  else
    return;
  UpdateButtons();
  UpdateDisplay();
}

void TAircheckRecorderToolWindowForm::UpdateButtons() {
  // fState does not tell the whole story while the worker runs: closing already sets
  // asNotInitialized although the file is still being finished. All four buttons are therefore
  // locked.
  if (Busy()) {
    for (TAircheckRecorderToolbarButton b : {artbRecord, artbPause, artbOpen, artbClose}) fToolbar->SetEnabled(b, false);
    return;
  }
  // Open needs the state without a file, Record and Close need asPaused, and Pause needs asActive.
  // A running recording thus has to be paused before it can be closed.
  fToolbar->SetEnabled(artbRecord, fState == asPaused);
  fToolbar->SetActive(artbRecord, fState == asActive);
  fToolbar->SetEnabled(artbPause, fState == asActive);
  fToolbar->SetActive(artbPause, fState == asPaused);
  fToolbar->SetEnabled(artbOpen, fState == asNotInitialized);
  fToolbar->SetActive(artbOpen, false);
  fToolbar->SetEnabled(artbClose, fState == asPaused);
  fToolbar->SetActive(artbClose, false);
}

void TAircheckRecorderToolWindowForm::UpdateDisplay() {
  if (fState == asNotInitialized || !fChain) {
    lblFile->clear();
    return;
  }
  if (BASS_Encode_IsActive(fChain->Handle) == BASS_ACTIVE_STOPPED) {
    // The encoder ended by itself (disk full, its program gone): what it wrote stays.
    const std::string name = fChain->ShortFilename;
    // Preset so that the message has a defined number if the call below fills in nothing.
    int status = -1;
    std::string reason;
    // Asked while the chain still exists, as FreeChain gives up the handle.
    BASS_Encode_GetExitStatus(fChain->Handle, &status, &reason);
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
    // Without a reason text, the status has to do: 3 gives "exit status 3" before translation.
    if (reason.empty()) reason = Format(Tr("exit status %d"), status);
    fPeakmeter->SetLevelInfo(nullptr);
    FreeChain(std::move(fChain));
    // The state is reset before the error is shown. Should the message run an event loop, the next
    // timer tick finds no chain and does not report the same end again.
    fState = asNotInitialized;
    UpdateButtons();
    lblFile->clear();
    ShowError(Format(Tr("The recording of %s stopped: %s"), name.c_str(), reason.c_str()));
    return;
  }
  // Counts the bytes fed to the encoder and not the size of the file, so compression does not
  // distort the time. A paused encoder is fed nothing, so pauses are not counted.
  const uint64_t count = BASS_Encode_GetCount(fChain->Handle, BASS_ENCODE_COUNT_IN);
  lblFile->setText(QString::fromStdString(
      Format("(%s) %s", AircheckTimeText(count, fChain->BytesPerSecond).c_str(), fChain->ShortFilename.c_str())));
}

void TAircheckRecorderToolWindowForm::ShowError(const std::string& iText) {
  // Throws just to be caught by RunGuarded, so that errors without an exception of their own are
  // shown in the same way as the others.
  RunGuarded([&] { throw EMessage(iText); }, this);
}

// Asks for the file, finds the device and leaves the building to the worker. The form's chain and
// state change in the final callback, so a cancelled dialog, a missing device or a failed build
// leaves the window without a file, as before.
void TAircheckRecorderToolWindowForm::SetupMixerAndRecording() {
  if (fState != asNotInitialized || Busy()) return;
  const std::string extension = fSettings->GetExtension();
  std::string upper = extension;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Select Output File");
  request.Filters = {Format(Tr("%s files (*.%s)"), upper.c_str(), extension.c_str())};
  request.Extensions = {"." + extension};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;

  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IAudioDeviceConfig> config = instance ? instance->GetDeviceConfig() : nullptr;
  // Input 2 looks up the device assigned to "Aircheck_Input2". A missing instance, configuration
  // or assignment ends in a null device, which is refused below.
  const std::string node = Format("Aircheck_Input%d", fInputNumber);
  TRef<IAudioDevice> assigned = config ? config->GetAudioDevice(TAudioDeviceType::adtRecording, node) : nullptr;
  // An assigned device that supports INoAudioDevice is refused just like a missing one.
  TRef<IBassRecordDevice> device = Supports<IBassRecordDevice>(assigned);
  if (!device || Supports<INoAudioDevice>(assigned))
    throw EMessage(Format(Tr("No usable input device is assigned to %s."), node.c_str()));
  // The worker encodes with a copy: the dialog may change the window's settings meanwhile.
  auto settings = MakeRef<TBassFileEncoderSettings>(fInstance);
  settings->Assign(TRef<ISerializable>(fSettings.Get()));
  // Carries the chain from one closure to the other. std::function needs closures that can be
  // copied, which a captured unique_ptr would prevent.
  auto result = std::make_shared<std::unique_ptr<TChain>>();
  RunOnWorker(
      [this, device, settings, result, filename = answer.Files.front()] {
        *result = BuildChain(device, filename, settings);
        return std::string();
      },
      [this, result](const std::string& iError) {
        if (!iError.empty()) {
          ShowError(iError);
          return;
        }
        // Runs on the GUI thread after the join, so the worker no longer touches the result. Chain
        // and state are set in the same callback, which keeps the rule that asPaused and asActive
        // have a chain.
        fChain = std::move(*result);
        fPeakmeter->SetLevelInfo(fChain->LevelInfo);
        // A newly opened file waits in the paused state, with the meter muted, until
        // StartRecording.
        fPeakmeter->SetMuted(true);
        fState = asPaused;
      });
}

// Runs on the worker and leaves the form's state alone; from the form it uses just fInstance. The
// provider feeds the stream data, which feeds the source in the record mixer, where the encoder
// takes its samples. An exception at any step frees what was built so far and is passed on for
// RunOnWorker to turn into text.
std::unique_ptr<TAircheckRecorderToolWindowForm::TChain> TAircheckRecorderToolWindowForm::BuildChain(
    const TRef<IBassRecordDevice>& iDevice, std::string iFilename, const TRef<TBassFileEncoderSettings>& iSettings) {
  auto chain = std::make_unique<TChain>();
  try {
    TRef<IBassManager> manager = GetBassManager(fInstance);
    TRef<IBassMixPlaybackDevice> silent = Supports<IBassMixPlaybackDevice>(manager->GetNoPlaybackDevice());
    // Without this output nothing would pull the record mixer, and no samples would reach the
    // encoder.
    if (!silent) throw EMessage(Tr("The silent output \"NOAUDIO\" is missing"));
    auto provider = MakeRef<TBassRecordStreamDataProvider>(fInstance, iDevice,
                                                           manager->GetDefaultRecordingPrebufferLength());
    auto data = MakeRef<TBassStreamData>(fInstance, TRef<IBassStreamDataProvider>(provider.Get()), 10);
    // The mixer takes its sample rate and channel count from the recorded stream, so the two
    // agree.
    chain->MixerChannel = BASS_Mixer_StreamCreate(DWORD(data->GetSamplerate()), DWORD(data->GetChannelCount()),
                                                  kRecordMixerFlags);
    BassCheck("BASS_Mixer_StreamCreate", chain->MixerChannel != 0);
    // Pulled in real time by the silent output.
    BassCheck("BASS_Mixer_StreamAddChannel",
              BASS_Mixer_StreamAddChannel(silent->GetMixer()->GetChannel(), chain->MixerChannel, 0));
    chain->Mixer = TRef<IBassMixer>(MakeRef<TBassMixer>(fInstance, TBassMixerSetup{.Channel = chain->MixerChannel}).Get());
    // The source asks for a playlist item, which a live input does not have, so it gets a dummy.
    TRef<IPlaylistItem> item(CreateDummyPlaylistItem(fInstance).Get());
    chain->Source = TRef<IAudioSource>(
        MakeRef<TBassMixStreamDataSource>(fInstance, item, TRef<IBassStreamData>(data.Get()), 0, chain->Mixer).Get());
    chain->Source->Start();
    chain->LevelInfo = Supports<ILevelInfo>(iDevice);
    chain->Encoder = TRef<IBassFileEncoder>(MakeRef<TBassFileEncoder>(fInstance).Get());
    // Comes after the source has started, so the encoder is attached to a mixer that already has
    // its input.
    chain->Handle = chain->Encoder->SetupEncoder(TRef<IFileEncoderSettings>(iSettings.Get()), chain->MixerChannel,
                                                 iFilename, 0, true);
    chain->BytesPerSecond = chain->Encoder->GetBytesPerSecond();
  } catch (...) {
    FreeChain(std::move(chain));
    throw;
  }
  chain->Filename = iFilename;
  chain->ShortFilename = std::filesystem::path(iFilename).filename().string();
  return chain;
}

// Continues the file that is already open. Pausing and recording again adds to the same file,
// without a gap for the pause.
void TAircheckRecorderToolWindowForm::StartRecording() {
  if (fState != asPaused || Busy()) return;
  BASS_Encode_SetPaused(fChain->Handle, false);
  fPeakmeter->SetMuted(false);
  fState = asActive;
}

// Holds the encoder but keeps the file and the chain open. In states other than asActive it
// returns at once, so BeforeDestruction can call it without a test.
void TAircheckRecorderToolWindowForm::PauseRecording() {
  if (fState != asActive || Busy()) return;
  BASS_Encode_SetPaused(fChain->Handle, true);
  fPeakmeter->SetMuted(true);
  fState = asPaused;
}

void TAircheckRecorderToolWindowForm::CloseRecording() {
  if (fState != asPaused || Busy()) return;
  fPeakmeter->SetLevelInfo(nullptr);
  // The chain leaves the form and the state is reset before the worker starts, so a timer tick in
  // the meantime does not ask for an encoder that is being freed.
  auto chain = std::make_shared<std::unique_ptr<TChain>>(std::move(fChain));
  fState = asNotInitialized;
  // Ending the file waits for the encoder's program.
  RunOnWorker(
      [chain] {
        FreeChain(std::move(*chain));
        return std::string();
      },
      [this](const std::string& iError) {
        if (!iError.empty()) ShowError(iError);
      });
}

// Takes over the chain and accepts null or a half-built one. The order matters: the encoder and
// the source both work on the mixer channel, so they are ended before it is freed.
void TAircheckRecorderToolWindowForm::FreeChain(std::unique_ptr<TChain> iChain) {
  if (!iChain) return;
  // Out of the silent output first, so that nothing pulls the mixer while it goes.
  if (iChain->MixerChannel != 0) BASS_Mixer_ChannelRemove(iChain->MixerChannel);
  // Ends the encoder while the channel it is attached to still exists.
  if (iChain->Handle != 0) BASS_Encode_Stop(iChain->Handle);
  iChain->Encoder = nullptr;
  if (iChain->Source) iChain->Source->Stop();
  iChain->Source = nullptr;
  iChain->Mixer = nullptr;
  // Comes last, when the encoder, the source and the mixer object have been let go.
  if (iChain->MixerChannel != 0) BASS_StreamFree(iChain->MixerChannel);
}

// ---- TAircheckRecorderToolWindowConfigForm --------------------------------------------------------

TAircheckRecorderToolWindowConfigForm::TAircheckRecorderToolWindowConfigForm(QWidget* iOwner,
                                                                             TBaseToolWindowForm* iForm,
                                                                             const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TAircheckRecorderToolWindowConfigForm::TAircheckRecorderToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                                             const TRef<IInterface>& iObject,
                                                                             const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

// Adds its page to pcMain, which comes from the base class. Both constructors therefore call this
// in their body, when the base is complete.
void TAircheckRecorderToolWindowConfigForm::BuildControls() {
  setWindowTitle(TrQ("Configure Aircheck Recorder"));
  auto* page = new QWidget(pcMain);
  page->setObjectName("tsGeneral");
  auto* layout = new QVBoxLayout(page);
  auto* format = new QGroupBox(TrQ("File Format"), page);
  format->setObjectName("gbFileFormat");
  auto* formatLayout = new QHBoxLayout(format);
  lblSummary = new QLabel(format);
  lblSummary->setObjectName("lblSummary");
  btnChange = new QPushButton(TrQ("Change..."), format);
  btnChange->setObjectName("btnChange");
  formatLayout->addWidget(lblSummary, 1);
  formatLayout->addWidget(btnChange);
  layout->addWidget(format);
  auto* audio = new QGroupBox(TrQ("Audio Settings"), page);
  audio->setObjectName("gbAudioSettings");
  auto* audioLayout = new QFormLayout(audio);
  cbInput = new QComboBox(audio);
  cbInput->setObjectName("cbInput");
  // The position in the box is the input number less 1; DoLoad and DoSave convert between the two.
  for (int i = 1; i <= TAircheckRecorderToolWindowForm::kInputCount; ++i)
    cbInput->addItem(QString::fromStdString(Format(Tr("Aircheck Input %d"), i)));
  audioLayout->addRow(TrQ("Audio input:"), cbInput);
  layout->addWidget(audio);
  layout->addStretch(1);
  // Placed in front of the tabs that are already there and selected, so the dialog opens on it.
  pcMain->insertTab(0, page, TrQ("General"));
  pcMain->setCurrentIndex(0);
  connect(btnChange, &QPushButton::clicked, this, [this] { RunGuarded([this] { ChangeFormat(); }, this); });
}

void TAircheckRecorderToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* form = dynamic_cast<TAircheckRecorderToolWindowForm*>(fForm);
  // With another kind of form, fSettings stays null, and DoSave and ChangeFormat test for that.
  if (!form) return;
  // Input 1 is entry 0. The clamp keeps the index within the list.
  cbInput->setCurrentIndex(std::clamp(form->InputNumber() - 1, 0, cbInput->count() - 1));
  // The dialog edits a copy, so the window's settings stay as they are until DoSave writes the
  // copy back.
  fSettings = MakeRef<TBassFileEncoderSettings>(fInstance);
  fSettings->Assign(TRef<ISerializable>(form->Settings().Get()));
  lblSummary->setText(QString::fromStdString(fSettings->GetSummary()));
}

void TAircheckRecorderToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* form = dynamic_cast<TAircheckRecorderToolWindowForm*>(fForm);
  if (!form || !fSettings) return;
  form->SetInputNumber(cbInput->currentIndex() + 1);
  // Assigns into the window's existing settings object instead of replacing it. A recording that
  // is already open has a copy of its own and keeps its format.
  form->Settings()->Assign(TRef<ISerializable>(fSettings.Get()));
}

void TAircheckRecorderToolWindowConfigForm::ChangeFormat() {
  if (!fSettings) return;
  TRef<IInterface> settings(static_cast<IFileEncoderSettings*>(fSettings.Get()));
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance->GetFactory(), settings);
  // The adapter changes the dialog's copy directly, so the summary is read from it again. With no
  // adapter or a false answer, the label stays as it is.
  if (!adapter || !adapter->ConfigureObject(fInstance, settings, nullptr)) return;
  lblSummary->setText(QString::fromStdString(fSettings->GetSummary()));
}

// ---- registration --------------------------------------------------------------------------------

void RegisterAircheckRecorder(IFactory& iFactory) {
  // The window and its dialog are registered under separate interface ids, so each can be looked
  // up without naming its class.
  iFactory.RegisterClass(IToolWindow::IID, CreateAdapter<TAircheckRecorderToolWindowForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TAircheckRecorderToolWindowConfigForm>(), 0);
}

}  // namespace tarvok::gui
