// The instance: creation of the services in their fixed order, the settings read at start, the
// on-air state, the PFL counters, the runtime data, the clock correction and the asynchronous queue.
#include "instance/instance.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "classes/standard_attributes.h"
#include "classes/text_functions.h"
#include "instance/command_list.h"
#include "instance/logger.h"
#include "instance/modules.h"
#include "instance/serial_port_manager.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/database.h"
#include "playlist/file_manager.h"
#include "playlist/recycle_bin.h"
#include "services/service_lists.h"
#include "sound/device_config.h"
#include "sound/device_lists.h"

namespace tarvok {

namespace {

// Lets callers append a file name directly: "/srv/data" becomes "/srv/data/", "/srv/data/" stays
// as it is, and an empty path becomes "/".
std::string WithDelimiter(std::string iPath) {
  if (iPath.empty() || iPath.back() != '/') iPath += '/';
  return iPath;
}

// Works byte by byte. The unsigned char parameter keeps bytes above 127 from reaching std::tolower
// as negative values, for which its behaviour is undefined.
std::string Lower(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return std::tolower(c); });
  return iText;
}

// The list must already be in this case-insensitive order, or the binary search lands in the wrong
// place. With ".mp3" and ".wav" present, ".ogg" goes between them, while ".MP3" is dropped as a
// duplicate and the spelling that came first stays.
void InsertSortedUnique(std::vector<std::string>& ioList, const std::string& iValue) {
  auto less = [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); };
  auto it = std::lower_bound(ioList.begin(), ioList.end(), iValue, less);
  if (it != ioList.end() && Lower(*it) == Lower(iValue)) return;
  ioList.insert(it, iValue);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

TInstanceData::~TInstanceData() {
  // Finalize normally ran; these go with the last reference in any case.
  fAsyncExecutionMessageQueue.reset();
  // Both queues go before the dispatcher. After Finalize they are already null and these resets do
  // nothing.
  fMessageQueue.reset();
  fMessageDispatcher.reset();
}

// Runs inside the constructor of the concrete class, so the virtual calls reach that class's
// CreateConfiguration and CreateMessageQueue, but not those of a class derived further. The order
// is fixed: each service may use what was built above it. Modules and the stored service settings
// wait for Initialize.
void TInstanceData::Create(const std::string& iRootFolder) {
  fRootFolder = WithDelimiter(iRootFolder);
  CreateConfiguration();
  if (!fConfig) throw EAssertionFailed("The instance has no configuration store");
  fMutex = MakeRef<TMutex>("instance");

  int dispatchPriority = fConfig->ReadInteger(ccMain, "Options", "DispatchThreadPriority", 2);
  // The range is checked before the cast, so only 0 to 6 can become a TThreadPriority. A
  // configured 7 is logged and replaced by 3, whereas a missing entry gives 2.
  if (dispatchPriority < 0 || dispatchPriority > 6) {
    SystemLog(lcWarning, Format(Tr("Invalid dispatch thread priority %d, using normal priority"), dispatchPriority));
    dispatchPriority = 3;
  }
  fMessageDispatcher = std::make_unique<TMessageDispatcher>(static_cast<TThreadPriority>(dispatchPriority));
  CreateMessageQueue();

  // The services built below are handed this reference while the instance holds them in turn. That
  // circle is broken when Finalize lets the services go, not by dropping the last outside
  // reference.
  TRef<IInstanceData> self(static_cast<IInstanceData*>(this));
  fAsyncExecutionMessageQueue = std::make_unique<TThreadMessageQueue>(self, TThreadPriority::tpLower, nullptr);
  fAsyncExecutionMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) { ProcessAsyncMessage(m); });

  // The temporary from MakeRef lives to the end of the full expression, so the interface reference
  // is taken before the first one is dropped and the object survives the change of type. The same
  // pattern repeats for the services below.
  fObserveAdapter = TRef<IObserveAdapter>(MakeRef<TObserveAdapter>(self).Get());
  fTimeCorrection = 0;

  fSerialPortManager = TRef<ISerialPortManager>(MakeRef<TSerialPortManager>(self, fConfig).Get());

  const int priorityClass = fConfig->ReadInteger(ccMain, "Options", "PriorityClass", 3);
  // A refusal can come back as false or as an exception. Both end in the same flag, so one warning
  // and one fallback cover them.
  bool prioritySet = false;
  try {
    prioritySet = SetPriorityClassIndex(priorityClass);
  } catch (const std::exception&) {
    prioritySet = false;
  }
  if (!prioritySet) {
    SystemLog(lcWarning, Format(Tr("Process priority class %d cannot be set, running at normal priority"),
                                priorityClass));
    // A second refusal is swallowed on purpose of the start going on: the process then simply
    // keeps the priority it has.
    try {
      SetPriorityClassIndex(3);
    } catch (const std::exception&) {
    }
  }

  IConfiguration& config = *fConfig;
  fName = config.ReadString(ccMain, "General", "InstanceName", GetComputerNameStr());
  fDescription = config.ReadString(ccMain, "General", "Description", "");
  fOptions = ReadGlobalOptions(config);
  fFileImportOptions = ReadFileImportOptions(config);
  fMMDFolder = config.ReadString(ccMain, "Options", "MMDFolder", "");
  // Configured in milliseconds, held in seconds. Dividing by 1000.0 rather than 1000 keeps the
  // fraction: 5000 gives 5.0 and 2500 gives 2.5.
  fDefaultFadeDuration = config.ReadInteger(ccMain, "Options", "FadeOutDuration", 5000) / 1000.0;
  fTempDir = config.ReadString(ccMain, "Options", "TempDir", GetTempFolder());
  int endMon = config.ReadInteger(ccMain, "Options", "EndMonDuration", 10);
  // Accepts both units: a value below 1000 counts as seconds, anything from 1000 up as
  // milliseconds. So 10 stays 10 and 10000 also becomes 10. The division is an integer one, so
  // 1500 becomes 1.
  if (endMon >= 1000) endMon /= 1000;
  fEndMonDuration = endMon;
  fOnAir = false;
  const std::string locale = config.ReadString(ccGUI, "General", "Locale", "");
  // A language ("de"); the folder of the catalogues is bound at start from the local settings.
  if (!locale.empty()) SelectTranslationLanguage(locale);

  fFactory = std::make_unique<TFactory>(this, fConfig);
  std::istringstream extra(config.ReadString(ccMain, "Options", "ExtraFileExtensions", ""));
  // The setting is split at white space and each piece gets a dot in front, so the entries are
  // written without one: "MP3 ogg" adds ".mp3" and ".ogg".
  for (std::string piece; extra >> piece;) InsertSortedUnique(fSupportedFileExtensions, "." + Lower(piece));

  fClients = TRef<IClientList>(MakeRef<TClientList>().Get());
  fModules = TRef<IModuleList>(MakeRef<TModuleList>().Get());
  // The logger gets functions instead of values, so a changed clock correction, on-air state or
  // option counts from its next call on. They capture the plain instance pointer and must not be
  // called once the instance is gone.
  TLoggerServices services;
  services.Config = fConfig;
  services.FakeNow = [this] { return FakeNow(); };
  services.GetOnAir = [this] { return GetOnAir(); };
  services.NoLoggingOffAir = [this] { return (GetOptions() & Bit(goNoLoggingOffAir)) != 0; };
  fLogger = TRef<ILogger>(MakeRef<TLogger>(self, services).Get());
  fRemoteController = TRef<IRemoteController>(MakeRef<TRemoteController>(self).Get());
  fDatabases = TRef<IDatabaseList>(MakeRef<TDatabaseList>(self).Get());
  fFileManager = TRef<IFileManager>(MakeRef<TFileManager>(self).Get());
  fRecycleBin = TRef<IRecycleBinPlaylist>(MakeRef<TRecycleBinPlaylist>(self, false).Get());
  fStandardAttributes = TRef<IStandardAttributeList>(MakeRef<TStandardAttributeList>(self).Get());
  fRuntimeData = NewStrings();

  // The translated "Common" is always region 0, and the configured ones follow from index 1.
  // Reading stops at the first empty entry, so with Item1 and Item3 but no Item2 only Item1 is
  // taken.
  fRegions.push_back(Tr("Common"));
  for (int i = 1;; ++i) {
    const std::string region = config.ReadString(ccMain, "Regions", "Item" + std::to_string(i), "");
    if (region.empty()) break;
    fRegions.push_back(region);
  }

  // Empty until the audio modules add their devices.
  fPlaybackDevices = TRef<IPlaybackDeviceList>(MakeRef<TPlaybackDeviceList>(self).Get());
  fRecordDevices = TRef<IRecordDeviceList>(MakeRef<TRecordDeviceList>(self).Get());
  // Needs both device lists and the complete region list, so it is built after them.
  fDeviceConfig = TRef<IAudioDeviceConfig>(
      MakeRef<TAudioDeviceConfig>(self, fPlaybackDevices, fRecordDevices, fRegions, fConfig.Get()).Get());

  fFeatures = ReadFeatures(config);

  fLogger->SystemLog(lcInfo, Format(Tr("%s Version %s is starting..."), GetProductName().c_str(),
                                    GetVersionString(true, true).c_str()));
}

void TInstanceData::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(TRef<IInstanceData>(static_cast<IInstanceData*>(this)), nullptr);
  // The handler captures the plain pointer, which holds because the instance owns the queue and
  // resets it in Finalize or, at the latest, in its destructor.
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) { ProcessMessage(m); });
}

// Handles only "EXECUTE" messages, whose first value is the command text. Commands are compared
// exactly, case included, and unknown ones are ignored without a message, since other receivers
// may understand them.
void TInstanceData::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  const std::string command = iMessage->GetData(0).AsString();
  if (command == "ON AIR") {
    SetOnAir(true);
  } else if (command == "OFF AIR") {
    SetOnAir(false);
  } else if (command == "ON/OFF AIR") {
    // Held over both the read and the change, so two toggles at once cannot both start from the
    // same state. SetOnAir takes the same mutex again, so it has to be re-entrant.
    TMutexLock lock(fMutex.Get());
    SetOnAir(!fOnAir);
  } else if (command.compare(0, 9, "SYSTEMLOG") == 0) {
    // The test above only looks at the first nine characters; the expression also demands white
    // space after the word. "SYSTEMLOG Hello" logs "Hello", while "SYSTEMLOGX" passes the first
    // test and then logs nothing.
    TTarvokRegExpr expr("^SYSTEMLOG\\s+(.*)");
    if (expr.Exec(command)) {
      if (TRef<ILogger> logger = GetLogger()) logger->SystemLog(lcInfo, expr.GetMatch(1));
    }
  }
}

// The receiving end of ExecuteAsync: message type and the position of the runnable must match what
// is posted there. Data that is no IRunnable is dropped, and the local reference keeps the code
// object alive while it runs.
void TInstanceData::ProcessAsyncMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "EXECUTE_ASYNC" || iMessage->GetDataCount() < 1) return;
  if (TRef<IRunnable> code = Supports<IRunnable>(iMessage->GetData(0).AsInterface())) code->Run();
}

// The second stage, after Create. Modules come first because they add devices, then the services
// read their settings, and the remotes are observed last, so that no remote command is handled
// before the services are configured.
void TInstanceData::Initialize() {
  CreateModules();
  // The modules have added their devices: the assignment resolves against them from now on.
  if (TRef<IAudioDeviceConfig> config = GetDeviceConfig()) config->UpdateDevices();
  // Without the instance's lock: the lists take their own, and items read the instance's settings
  // while their lists' locks are held, so the instance's lock must never be held around a list's.
  // Nothing else runs on the instance before Initialize has returned.
  fRemoteController->SetConfig(fConfig->ReadMultiSectionValues(ccRemote, "Remote"));
  fLogger->LoadConfig();
  fDatabases->SetConfig(fConfig->ReadMultiSectionValues(ccDatabase, "Database"));
  // LoadAtStart belongs to the concrete class, not to the interface, hence the cast; a list of
  // another class would be left unloaded. The root folder ends in "/", so "config" can be appended
  // directly.
  if (auto list = dynamic_cast<TStandardAttributeList*>(fStandardAttributes.Get())) {
    try {
      list->LoadAtStart(fRootFolder + "config", fConfig);
    } catch (const std::exception& e) {
      // The list keeps what was read before the fault; the start goes on.
      SystemLog(lcError, Format(Tr("Error loading the standard attributes: %s"), e.what()));
    }
  }
  fMessageQueue->BeginObserve(fRemoteController.Get());
  // Tells Finalize that there is an observation to end; it stays false if Initialize threw
  // earlier.
  fObservingRemotes = true;
}

// Goes in stages: switch the services off, stop the message queues, empty the lists, finalize the
// modules, and only then release the services. The null checks and the observing flag let it run
// after an incomplete Initialize, and a second call finds nothing left to do.
void TInstanceData::Finalize() {
  if (fDatabases) fDatabases->SetActive(false);
  if (fRemoteController) fRemoteController->SetActive(false);
  if (fLogger) fLogger->GetLogInterfaces()->SetActive(false);

  // Has to come while both the queue and the remote controller still exist.
  if (fObservingRemotes && fMessageQueue) fMessageQueue->EndObserve(fRemoteController.Get());
  fObservingRemotes = false;
  fMessageQueue.reset();
  // From here on ExecuteAsync finds a null queue and drops the code it is given.
  fAsyncExecutionMessageQueue.reset();

  if (fDatabases) fDatabases->Clear();
  if (fRemoteController) fRemoteController->Clear();
  if (fLogger) fLogger->GetLogInterfaces()->Clear();

  ReleaseShared(fDeviceConfig);
  // The modules let go while the configuration, the logger and the device lists are still there
  // for them to use.
  FinalizeModules();
  fModules = nullptr;

  // Each service is taken out under the lock and let go after it, one after the other: letting go of
  // a list takes the list's lock, which must never be taken under the instance's (items read the
  // instance's settings while their lists' locks are held).
  auto release = [this](auto& ioField) {
    // The inner lambda returns before the object is let go, which ends the lock's scope. The field
    // is already null by then, so code reached from the object's destruction does not find the
    // dying object in it. The auto parameter lets this serve the TRef fields and the unique_ptr of
    // the factory alike.
    auto taken = [&] {
      TMutexLock lock(fMutex.Get());
      return std::exchange(ioField, nullptr);
    }();
    taken = nullptr;
  };
  release(fDatabases);
  // A field whose getter copies through TakeShared must be cleared through ReleaseShared: the
  // release lambda locks a different mutex and would not keep out a copy in progress.
  ReleaseShared(fRemoteController);
  ReleaseShared(fPlaybackDevices);
  ReleaseShared(fRecordDevices);
  ReleaseShared(fFileManager);
  release(fRecycleBin);
  release(fStandardAttributes);
  release(fFactory);
  release(fConfig);
  release(fSerialPortManager);
  release(fLogger);
  release(fObserveAdapter);
  release(fClients);
}

TRef<IMessageDispatcher> TInstanceData::GetMessageDispatcher() {
  return TRef<IMessageDispatcher>(fMessageDispatcher.get());
}

IFactory* TInstanceData::GetFactory() { return fFactory.get(); }

void TInstanceData::GetProductVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild, std::string& oBetaname) {
  GetExeVersion(oMajor, oMinor, oRelease, oBuild);
  // There is no beta name to report; clearing it keeps a caller from reading what its string held
  // before.
  oBetaname.clear();
}

std::string TInstanceData::GetName() {
  TMutexLock lock(fMutex.Get());
  return fName;
}

void TInstanceData::SetName(const std::string& iValue) {
  TMutexLock lock(fMutex.Get());
  // Setting the same name again sends nothing. The message carries no data and is the same one
  // SetDescription sends, so an observer has to read the properties again to learn what changed.
  if (fName == iValue) return;
  fName = iValue;
  Broadcast("INSTANCE_CHANGE");
}

std::string TInstanceData::GetDescription() {
  TMutexLock lock(fMutex.Get());
  return fDescription;
}

void TInstanceData::SetDescription(const std::string& iValue) {
  TMutexLock lock(fMutex.Get());
  if (fDescription == iValue) return;
  fDescription = iValue;
  Broadcast("INSTANCE_CHANGE");
}

std::string TInstanceData::GetMMDFolder() {
  TMutexLock lock(fMutex.Get());
  return fMMDFolder;
}

TGlobalOptions TInstanceData::GetOptions() {
  TMutexLock lock(fMutex.Get());
  return fOptions;
}

void TInstanceData::SetOptions(TGlobalOptions iValue) {
  TMutexLock lock(fMutex.Get());
  fOptions = iValue;
}

TFileImportOptions TInstanceData::GetFileImportOptions() {
  TMutexLock lock(fMutex.Get());
  return fFileImportOptions;
}

void TInstanceData::SetFileImportOptions(TFileImportOptions iValue) {
  TMutexLock lock(fMutex.Get());
  fFileImportOptions = iValue;
}

void TInstanceData::SetMMDFolder(const std::string& iValue) {
  {
    TMutexLock lock(fMutex.Get());
    fMMDFolder = iValue;
  }
  // Called after the instance's lock has been given back. The factory is null once Finalize has
  // released it.
  if (fFactory) fFactory->SetMMDFolder(iValue);
}

// The parameter refers to one of the instance's own vectors, so the lock is taken here, around the
// reading, and the callers need none.
TRef<IStrings> TInstanceData::View(const std::vector<std::string>& iLines) {
  TMutexLock lock(fMutex.Get());
  return NewStrings(iLines);
}

TRef<IStrings> TInstanceData::GetSupportedFileExtensions() { return View(fSupportedFileExtensions); }

void TInstanceData::AddSupportedFileExtension(const std::string& iExtension) {
  if (iExtension.empty()) return;
  TMutexLock lock(fMutex.Get());
  // The dot is optional here: "mp3" and ".MP3" both end up as ".mp3", and the second of them adds
  // nothing.
  InsertSortedUnique(fSupportedFileExtensions, Lower(iExtension[0] == '.' ? iExtension : "." + iExtension));
}

TRef<IStrings> TInstanceData::GetRegions() { return View(fRegions); }

TRef<ISerialPortManager> TInstanceData::GetSerialPortManager() { return fSerialPortManager; }
TRef<IClientList> TInstanceData::GetClients() { return fClients; }
TRef<IModuleList> TInstanceData::GetModules() { return fModules; }
// Copied as the file manager is (TakeShared): a playlist torn down last on its own message thread
// lets go of the remote controller while Finalize may be letting go of it.
TRef<IRemoteController> TInstanceData::GetRemoteController() { return TakeShared(fRemoteController); }
TRef<IDatabaseList> TInstanceData::GetDatabases() { return fDatabases; }
TRef<IRecycleBinPlaylist> TInstanceData::GetRecycleBin() { return fRecycleBin; }

TRef<IStandardAttributeList> TInstanceData::GetStandardAttributes() { return fStandardAttributes; }
TRef<ILogger> TInstanceData::GetLogger() { return fLogger; }
TRef<IObservable> TInstanceData::GetObservable() { return TRef<IObservable>(fObserveAdapter.Get()); }

TTarvokFeatures TInstanceData::GetFeatures() {
  TMutexLock lock(fMutex.Get());
  return fFeatures;
}

std::string TInstanceData::GetRuntimeData(const std::string& iKey) {
  TMutexLock lock(fMutex.Get());
  return fRuntimeData->GetValue(iKey);
}

void TInstanceData::SetRuntimeData(const std::string& iKey, const std::string& iValue) {
  TMutexLock lock(fMutex.Get());
  // Storing the value a key already has stays silent, so observers hear of real changes only.
  // Their message carries the key and the new value.
  if (fRuntimeData->GetValue(iKey) == iValue) return;
  fRuntimeData->SetValue(iKey, iValue);
  Broadcast("RUNTIMEDATA_CHANGE", {Variant(iKey), Variant(iValue)});
}

TDateTime TInstanceData::GetTimeCorrection() {
  // The correction has a mutex of its own, so FakeNow, which the logger also calls, never waits
  // for the instance's lock.
  std::lock_guard lock(fTimeCorrectionMutex);
  return fTimeCorrection;
}

void TInstanceData::SetTimeCorrection(TDateTime iValue) {
  std::lock_guard lock(fTimeCorrectionMutex);
  fTimeCorrection = iValue;
}

TDateTime TInstanceData::FakeNow() { return LocalClockNow() + GetTimeCorrection(); }

std::string TInstanceData::GetTempDir() {
  TMutexLock lock(fMutex.Get());
  return fTempDir;
}

// Only builds a name and creates no file. The GUID keeps names apart, and the extension is
// appended as given, so it must bring its own dot, as in ".wav".
std::string TInstanceData::GetTempFilename(const std::string& iExtension) {
  return WithDelimiter(GetTempDir()) + "Tarvok-" + CreateGUIDString() + iExtension;
}

// Goes through the clients in list order and returns the first that supports the interface, so
// with two engines registered the earlier one wins. Returns null if none does, or once Finalize
// has released the list.
template <class T>
TRef<T> TInstanceData::FindClient() {
  TMutexLock lock(fMutex.Get());
  if (!fClients) return nullptr;
  const int count = fClients->GetCount();
  for (int i = 0; i < count; ++i) {
    if (TRef<T> found = Supports<T>(fClients->GetItem(i))) return found;
  }
  return nullptr;
}

TRef<IEngine> TInstanceData::GetEngine() { return FindClient<IEngine>(); }

TRef<IEngineInfo> TInstanceData::GetEngineInfo() {
  // Falls back to the instance itself, which answers from the configuration. The result is
  // therefore never null, and GetCommandList dereferences it unchecked.
  if (TRef<IEngineInfo> info = FindClient<IEngineInfo>()) return info;
  return TRef<IEngineInfo>(static_cast<IEngineInfo*>(this));
}

int32_t TInstanceData::GetPlaybackControlCount() {
  TMutexLock lock(fMutex.Get());
  return fConfig->ReadInteger(ccMain, "General", "PlaylistCount", 1);
}

int32_t TInstanceData::GetPlayerCount(int32_t iPlaybackControl) {
  TMutexLock lock(fMutex.Get());
  // The number is part of the section name: control 1 reads "Playlist1".
  return fConfig->ReadInteger(ccMain, "Playlist" + std::to_string(iPlaybackControl), "PlayerCount", 2);
}

int32_t TInstanceData::GetCartPlayerCount() {
  TMutexLock lock(fMutex.Get());
  if (!fConfig->ReadOnOff(ccMain, "Cartwall", "Enabled", true)) return 0;
  // The cart wall is a grid, so the count is columns times rows: the defaults 3 and 2 give 6
  // players. A disabled cart wall has 0, whatever its size.
  return fConfig->ReadInteger(ccMain, "Cartwall", "PlayerCountX", 3) *
         fConfig->ReadInteger(ccMain, "Cartwall", "PlayerCountY", 2);
}

bool TInstanceData::GetOnAir() {
  TMutexLock lock(fMutex.Get());
  return fOnAir;
}

void TInstanceData::SetOnAir(bool iValue) {
  TMutexLock lock(fMutex.Get());
  // Only a real change gets past this, so repeating "ON AIR" neither notifies the observers nor
  // starts the action list again. Both happen under the lock, so the notices follow the order of
  // the changes; the starter must therefore not wait for a thread that needs the instance.
  if (fOnAir == iValue) return;
  fOnAir = iValue;
  Broadcast("INSTANCE_ONAIRCHANGE", {Variant(iValue)});
  StartActionList(iValue ? TStandardActionList::salOnAir : TStandardActionList::salOffAir);
}

void TInstanceData::AddModule(const TRef<IModule>& iModule) {
  TMutexLock lock(fMutex.Get());
  fLogger->SystemLog(lcStatus, Format(Tr("Loading module %s..."), iModule->GetID().c_str()));
  // Listed before it is initialized, so a module whose Initialize throws is still reached by
  // FinalizeModules.
  fModules->Add(iModule);
  iModule->Initialize();
}

// Last added first. One module that fails to let go must not keep the others from it.
void TInstanceData::FinalizeModules() {
  if (!fModules) return;
  for (int i = fModules->GetCount() - 1; i >= 0; --i) {
    TRef<IModule> module = fModules->GetItem(i);
    if (!module) continue;
    try {
      module->Finalize();
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Error finalizing module %s: %s"), module->GetID().c_str(), e.what()));
    }
  }
}

TRef<IStrings> TInstanceData::GetCommandList() {
  TMutexLock lock(fMutex.Get());
  TRef<IEngineInfo> info = GetEngineInfo();
  TRef<IStrings> list = BuildCommandList(*info, fModules.Get());
  if (TRef<IAudioDeviceConfig> config = GetDeviceConfig()) config->UpdateDevices();
  return list;
}

// Does no setup of its own; it tells the observers the run mode, passed as a number.
void TInstanceData::Startup() { Broadcast("INSTANCE_STARTUP", {Variant(static_cast<int32_t>(fRunMode))}); }

void TInstanceData::Shutdown() { Broadcast("INSTANCE_SHUTDOWN"); }

TTimeValue TInstanceData::GetDefaultFadeDuration() {
  TMutexLock lock(fMutex.Get());
  return fDefaultFadeDuration;
}

void TInstanceData::SetDefaultFadeDuration(TTimeValue iValue) {
  TMutexLock lock(fMutex.Get());
  fDefaultFadeDuration = iValue;
}

TTimeValue TInstanceData::GetEndMonDuration() {
  TMutexLock lock(fMutex.Get());
  return fEndMonDuration;
}

void TInstanceData::SetEndMonDuration(TTimeValue iValue) {
  TMutexLock lock(fMutex.Get());
  fEndMonDuration = iValue;
}

int32_t TInstanceData::IncPFLCount() {
  TMutexLock lock(fMutex.Get());
  // Uses are counted, and only the step from 0 to 1 switches listening on. Two uses give 1 and 2
  // but a single "on"; the two releases give 1 and 0 and a single "off".
  if (++fPFLCount == 1) {
    Broadcast("INSTANCE_PFLON");
    StartActionList(TStandardActionList::salPFLOn);
  }
  return fPFLCount;
}

// A release without a matching use would leave the counter below 0 and swallow the next "on".
int32_t TInstanceData::DecPFLCount() {
  TMutexLock lock(fMutex.Get());
  if (fPFLCount <= 0) {
    SystemLog(lcWarning, Tr("Pre-fade listening released more often than used"));
    fPFLCount = 0;
    return fPFLCount;
  }
  if (--fPFLCount == 0) {
    Broadcast("INSTANCE_PFLOFF");
    StartActionList(TStandardActionList::salPFLOff);
  }
  return fPFLCount;
}

int32_t TInstanceData::IncExtPFLCount() {
  TMutexLock lock(fMutex.Get());
  // Counted apart from the internal PFL, and unlike it this starts no action list.
  if (++fExtPFLCount == 1) Broadcast("INSTANCE_EXTPFLON");
  return fExtPFLCount;
}

int32_t TInstanceData::DecExtPFLCount() {
  TMutexLock lock(fMutex.Get());
  if (fExtPFLCount <= 0) {
    SystemLog(lcWarning, Tr("External pre-fade listening released more often than used"));
    fExtPFLCount = 0;
    return fExtPFLCount;
  }
  if (--fExtPFLCount == 0) Broadcast("INSTANCE_EXTPFLOFF");
  return fExtPFLCount;
}

// The message's value holds a reference to the code, so the caller may drop its own at once. It
// travels as a plain IInterface, from which ProcessAsyncMessage asks for IRunnable again.
void TInstanceData::ExecuteAsync(const TRef<IRunnable>& iCode) {
  if (!fAsyncExecutionMessageQueue) return;
  fMessageDispatcher->PostMessage(fAsyncExecutionMessageQueue->GetHandle(),
                                  NewMessage("EXECUTE_ASYNC", 0, {Variant(TRef<IInterface>(iCode.Get()))}));
}

void TInstanceData::SetActionListStarter(std::function<void(TStandardActionList)> iStarter) {
  TMutexLock lock(fMutex.Get());
  fActionListStarter = std::move(iStarter);
}

void TInstanceData::Broadcast(const std::string& iType, TVariantArray iData) {
  // Silent once Finalize has released the adapter. The adapter's object ID goes along in the
  // message.
  if (fObserveAdapter) fObserveAdapter->BroadcastMessage(NewMessage(iType, fObserveAdapter->GetObjectID(), std::move(iData)));
}

void TInstanceData::StartActionList(TStandardActionList iList) {
  // Takes no lock itself: SetOnAir and the PFL counters call it with the instance's lock held, the
  // one under which SetActionListStarter replaces the hook.
  if (fActionListStarter) fActionListStarter(iList);
}

// ---------------------------------------------------------------------------------------------------------------

TTarvokInstance::TTarvokInstance(const std::string& iRootFolder, const std::string& iMode) {
  // Set before Create, so that a service asking for the run mode while it is being built gets the
  // right one.
  fRunMode = RunModeFromModeWord(iMode);
  // The qualification is needed: this class's static Create hides the inherited one.
  TInstanceData::Create(iRootFolder);
}

TRef<TTarvokInstance> TTarvokInstance::Create(const std::string& iRootFolder, const std::string& iMode) {
  return TRef<TTarvokInstance>::Adopt(new TTarvokInstance(iRootFolder, iMode));
}

void TTarvokInstance::CreateModules() {
  TInstanceData::CreateModules();
  TRef<IInstanceData> self(static_cast<IInstanceData*>(this));
  // Each module is added and initialized before the next is created, so a later one can build on
  // those before it, and the order of the list matters.
  for (const TModuleCreator& create : BuiltInModules()) AddModule(create(self));
}

void TTarvokInstance::CreateConfiguration() {
  // Called at the very start of Create, when only the root folder is set, so nothing else of the
  // instance may be used here. Leaving the field null would make Create throw.
  fConfig = TRef<IConfiguration>(MakeRef<TIniFileConfiguration>(fRootFolder + "config").Get());
}

}  // namespace tarvok
