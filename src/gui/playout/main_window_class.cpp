// The main-window classes, their Run steps and the GUI's registrations.
#include "gui/playout/main_window_class.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/remote_controller.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_application.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/offscreen_answers.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/cartwall/cartwall_config_forms.h"
#include "gui/config/audio_config_pages.h"
#include "gui/config/jack_config_page.h"
#include "gui/config/log_config_dialogs.h"
#include "gui/config/pulse_alsa_config_page.h"
#include "gui/cueing/graphical_cue_editor.h"
#include "gui/cueing/mix_editor_form.h"
#include "gui/database/db_client_config_form.h"
#include "gui/database/db_main_form.h"
#include "gui/database/local_db_config_forms.h"
#include "gui/items/live_feed_page.h"
#include "gui/items/region_pages.h"
#include "gui/playout/about_form.h"
#include "gui/playout/auto_main_form.h"
#include "gui/playout/config_form.h"
#include "gui/playout/core_gui_registrations.h"
#include "gui/playout/layout_main_form.h"
#include "gui/playout/single_instance.h"
#include "gui/playout/system_log_viewer.h"
#include "gui/streaming/streaming_config_page.h"
#include "gui/playout/splash_form.h"
#include "gui/playout/tag_files_form.h"
#include "gui/processing/dsp_plugin_dialogs.h"
#include "gui/processing/autocue_pages.h"
#include "gui/processing/hosted_plugin_dialogs.h"
#include "gui/processing/mixdown_form.h"
#include "gui/voicetrack/vt_config_page.h"
#include "gui/voicetrack/vt_entry.h"
#include "instance/logger.h"
#include "instance/modules.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/database.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

TRef<ITarvokInstance> gPlayoutInstance;
TRef<ITarvokInstance> gConfigInstance;
TRef<ITarvokInstance> gTagInstance;
bool gLayoutDesignMode = false;

// The program's own pictures of the configuration utility and the tagger.
constexpr const char* kConfigIcon = "oem__config";
constexpr const char* kTaggerIcon = "icon_file";

// A mode family's reference for the life of one Run: set when made, cleared when it goes.
class TModeInstanceReference {
 public:
  TModeInstanceReference(TRef<ITarvokInstance>& ioSlot, const TRef<ITarvokInstance>& iInstance) : fSlot(ioSlot) {
    fSlot = iInstance;
  }
  ~TModeInstanceReference() { fSlot = nullptr; }
  TModeInstanceReference(const TModeInstanceReference&) = delete;
  TModeInstanceReference& operator=(const TModeInstanceReference&) = delete;

 private:
  TRef<ITarvokInstance>& fSlot;
};

// The splash window goes with the Run that showed it, also when an error ends the Run.
struct TSplashCloser {
  ~TSplashCloser() { TSplashForm::Close(); }
};

// The guard answers a second start while the application object exists.
class TGuardServing {
 public:
  TGuardServing(TSingleInstanceGuard* iGuard, std::function<void()> iOnRestore) : fGuard(iGuard) {
    if (fGuard) fGuard->StartServing(std::move(iOnRestore));
  }
  ~TGuardServing() {
    if (fGuard) fGuard->StopServing();
  }
  TGuardServing(const TGuardServing&) = delete;
  TGuardServing& operator=(const TGuardServing&) = delete;

 private:
  TSingleInstanceGuard* fGuard;
};

// A missing or broken icon file leaves the default icon: a cosmetic setting must not keep the
// program off the air.
void LoadApplicationIcon(ITarvokInstance& iInstance, const std::string& iFile) {
  std::filesystem::path path(iFile);
  if (path.is_relative()) path = std::filesystem::path(iInstance.GetRootFolder()) / path;
  const QString name = QString::fromStdString(path.string());
  QImageReader reader(name);
  const QIcon icon(name);
  if (!reader.canRead() || icon.isNull()) {
    const QString error = reader.error() == QImageReader::UnknownError ? QStringLiteral("not an image") : reader.errorString();
    SystemLog(lcWarning, Format(Tr("Cannot load application icon %s: %s"), iFile.c_str(), error.toStdString().c_str()));
    return;
  }
  QApplication::setWindowIcon(icon);
}

// The running copy was started again: its main window comes to the front. The window manager may
// refuse the focus, so the window also asks for attention.
void RaiseMainWindow(QWidget* iForm) {
  iForm->showNormal();
  iForm->raise();
  iForm->activateWindow();
  QApplication::alert(iForm);
}

// Another copy of the installation may run unless "only one instance" is off and the
// multi-instance module is loaded.
bool SingleInstanceWanted(const TRef<ITarvokInstance>& iInstance) {
  if (iInstance->GetOptions() & Bit(goOnlyOneInstance)) return true;
  return !FindModule<IMultiInstanceModule>(iInstance, false);
}

void ActivateRemotes(ITarvokInstance& iInstance) {
  if (TRef<IRemoteController> remotes = iInstance.GetRemoteController()) remotes->SetActive(true);
}

void ConnectDatabases(ITarvokInstance& iInstance, TGuiApplication& ioApplication) {
  TRef<IDatabaseList> databases = iInstance.GetDatabases();
  if (databases) ioApplication.WaitFor([&databases] { databases->ConnectAllSync(); });
}

// A root folder without logging targets ("config/logging.ini") gets the as-run log a station needs:
// a daily text file below "Logs", written into the configuration so that it shows and can be removed.
void EnsureAsRunLog(ITarvokInstance& iInstance) {
  const std::filesystem::path root(iInstance.GetRootFolder());
  std::error_code error;
  if (std::filesystem::exists(root / "config" / (std::string(ccLogging) + ".ini"), error)) return;
  TRef<IConfiguration> config = iInstance.GetConfig();
  TRef<ILogger> logger = iInstance.GetLogger();
  if (!config || !logger) return;
  try {
    const std::filesystem::path folder = root / "Logs";
    std::filesystem::create_directories(folder);
    config->WriteString(ccLogging, "LogInterface0", "Type", "File");
    config->WriteString(ccLogging, "LogInterface0", "Filename", (folder / "%Y-%M-%D.log").string());
    config->WriteString(ccLogging, "LogInterface0", "StartFormat", "%h:%m:%s%t%a - %b%tnext: %+b");
    config->WriteString(ccLogging, "LogInterface0", "StopFormat", "%h:%m:%s%tstopped after %e s");
    // Written now: a run that never shuts down cleanly still shows where its as-run log went.
    config->Flush();
    if (TRef<ILogInterfaceList> targets = logger->GetLogInterfaces())
      targets->SetConfig(config->ReadMultiSectionValues(ccLogging, "LogInterface"));
    SystemLog(lcInfo, Format(Tr("No logging targets were configured: items on air are logged to %s"),
                             (folder / "%Y-%M-%D.log").string().c_str()));
  } catch (const std::exception& e) {
    SystemLog(lcWarning, Format(Tr("The as-run log could not be set up: %s"), e.what()));
  }
}

void RegisterPlayoutClasses(IFactory& iFactory) {
  iFactory.RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(MakeRef<TPlayoutMainWindowClass>().Get()), 0);
}

void RegisterLayoutSkinClasses(IFactory& iFactory) {
  iFactory.RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(MakeRef<TLayoutMainWindowClass>().Get()), 0);
  iFactory.RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(MakeRef<TDesignerMainWindowClass>().Get()), 0);
}

}  // namespace

const TRef<ITarvokInstance>& PlayoutInstance() { return gPlayoutInstance; }
const TRef<ITarvokInstance>& ConfigInstance() { return gConfigInstance; }
const TRef<ITarvokInstance>& TagInstance() { return gTagInstance; }
bool LayoutDesignMode() { return gLayoutDesignMode; }

// ---- the playout modes ------------------------------------------------------------------------------

void TBasePlayoutMainWindowClass::Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>&) {
  TModeInstanceReference reference(gPlayoutInstance, iInstance);

  std::unique_ptr<TSingleInstanceGuard> guard;
  if (SingleInstanceWanted(iInstance)) {
    guard = std::make_unique<TSingleInstanceGuard>(
        SingleInstanceSocketPath(InstallationNumber(iInstance->GetRootFolder())));
    if (guard->Acquire() == TSingleInstanceGuard::TResult::Other) return;
  }

  TGuiApplication application(ImagesFolder());
  QPointer<QWidget> mainWindow;
  TGuardServing serving(guard.get(), [&mainWindow] {
    if (mainWindow) RaiseMainWindow(mainWindow);
  });

  TRef<IConfiguration> config = iInstance->GetConfig();
  SetApplicationTitle(config->ReadString(ccGUI, "Options", "ApplicationTitle", kProductName));
  const std::string icon = config->ReadString(ccGUI, "Options", "ApplicationIcon", "");
  if (!icon.empty()) LoadApplicationIcon(*iInstance, icon);

  TSplashCloser splashCloser;
  if (iInstance->GetOptions() & Bit(goSplashScreen)) TSplashForm::Splash(TRef<IInstanceData>(iInstance.Get()));

  TOffscreenAnswers offscreenAnswers;
  if (dynamic_cast<TPlayoutMainWindowClass*>(this)) EnsureAsRunLog(*iInstance);
  if (TRef<ILogger> logger = iInstance->GetLogger())
    if (TRef<ILogInterfaceList> targets = logger->GetLogInterfaces()) targets->SetActive(true);
  ActivateRemotes(*iInstance);
  ConnectDatabases(*iInstance, application);
  // Stopped while the databases connected: the main window (and with it the engine) is not made.
  if (application.StopRequested()) return;

  std::unique_ptr<QWidget> form(DoCreateForm());
  mainWindow = form.get();
  // From here a stop signal closes the playout window in order, as its close box does, but without
  // its questions.
  if (auto* playout = dynamic_cast<TMainForm*>(form.get()))
    application.SetStopHandler([playout](const std::string& iSignal) { playout->CloseOnSignal(iSignal); });
  application.Exec(form.get());
  application.SetStopHandler(nullptr);
  form.reset();
}

QWidget* TPlayoutMainWindowClass::DoCreateForm() { return TAutoMainForm::Create(gPlayoutInstance); }

QWidget* TLayoutMainWindowClass::DoCreateForm() {
  gLayoutDesignMode = false;
  return TLayoutMainForm::Create(gPlayoutInstance, gLayoutDesignMode);
}

QWidget* TDesignerMainWindowClass::DoCreateForm() {
  gLayoutDesignMode = true;
  return TLayoutMainForm::Create(gPlayoutInstance, gLayoutDesignMode);
}

// ---- the configuration utility and the tagger -------------------------------------------------------

void TConfigMainWindowClass::Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>&) {
  TModeInstanceReference reference(gConfigInstance, iInstance);
  TGuiApplication application(ImagesFolder());
  SetProgramIcon(kConfigIcon);
  SetApplicationTitle(std::string(kProductName) + " " + Tr("Configuration"));
  std::unique_ptr<QWidget> form(DoCreateForm());
  application.Exec(form.get());
  form.reset();
}

QWidget* TConfigMainWindowClass::DoCreateForm() { return new TConfigForm(gConfigInstance); }

void TTagMainWindowClass::Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>&) {
  TModeInstanceReference reference(gTagInstance, iInstance);
  // The application object comes first here: the GUI thread handles events while the databases
  // connect.
  TGuiApplication application(ImagesFolder());
  if (iInstance->GetOptions() & Bit(goRemotesForTagging)) ActivateRemotes(*iInstance);
  ConnectDatabases(*iInstance, application);
  if (application.StopRequested()) return;
  SetProgramIcon(kTaggerIcon);
  SetApplicationTitle(std::string(kProductName) + " " + Tr("File Tagger"));
  TOffscreenAnswers offscreenAnswers;
  std::unique_ptr<QWidget> form(DoCreateForm());
  application.Exec(form.get());
  form.reset();
}

QWidget* TTagMainWindowClass::DoCreateForm() { return new TTagFilesForm(gTagInstance); }

// ---- the GUI's part of the program start ------------------------------------------------------------

void InstallGui() {
  AddModuleRegistration("Playout", &RegisterPlayoutClasses);
  AddModuleRegistration("LayoutSkin", &RegisterLayoutSkinClasses);
  InstallCoreGUIModule();
  InstallLogConfigForms();
  InstallListClipboardWriter();
  InstallCartwallConfigForms();
  InstallRegionPages();
  InstallLiveFeedPage();
  InstallGraphicalCueEditor();
  InstallMixEditor();
  InstallAudioConfigPages();
  InstallJackConfigPage();
  InstallPulseAlsaConfigPage();
  InstallDSPPluginDialogs();
  InstallHostedPluginDialogs();
  InstallMixdownDialog();
  InstallAutoCuePages();
  InstallStreamingConfig();
  InstallVoiceTrackingGui();
  InstallVoiceTrackEntry();
  InstallDatabaseConfigForms();
  InstallDBClientConfigForm();
  // The database window's "Help" menu shows the windows of this GUI, modally.
  DBMainHelpWindows().ShowSystemLog = [](QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
    if (!instance) return;
    std::unique_ptr<TSystemLogViewerForm> viewer(new TSystemLogViewerForm(iOwner, instance));
    RunModalDialog(viewer.get());
  };
  DBMainHelpWindows().ShowAbout = [](QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
    std::unique_ptr<TAboutForm> about(new TAboutForm(iOwner, iInstance));
    RunModalDialog(about.get());
  };
}

}  // namespace tarvok::gui
