// The module base and the built-in modules' registrations and order.
#include "instance/modules.h"

#include <mutex>
#include <utility>

#include "classes/factory.h"
#include "classes/standard_attributes.h"
#include "engine/action_lists.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_items.h"
#include "engine/cartwall/cartwall_page.h"
#include "engine/database_actions.h"
#include "engine/event_list.h"
#include "engine/network_actions.h"
#include "engine/playout_actions.h"
#include "instance/database_log.h"
#include "instance/db_client_module.h"
#include "instance/http_log.h"
#include "instance/text_file_log.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/server_db_connection.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/db_templates.h"
#include "playlist/audio_source.h"
#include "playlist/container_item.h"
#include "playlist/cue_data.h"
#include "playlist/file_playlist_item.h"
#include "playlist/filter_registration.h"
#include "playlist/infinite_silence.h"
#include "playlist/live_feed_items.h"
#include "playlist/m3u_filters.h"
#include "playlist/model_creators.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "playlist/norvo_import.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_package.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"
#include "scheduler/csv_library_filters.h"
#include "scheduler/db_actions.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/db_transition_template.h"
#include "scheduler/dummy_template_items.h"
#include "scheduler/file_list_exporters.h"
#include "scheduler/mdb_library_importers.h"
#include "scheduler/playlist_generator.h"
#include "scheduler/region_container_template_item.h"
#include "scheduler/song_list_importers.h"
#include "scheduler/sub_playlist_template_items.h"
#include "services/services.h"
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"
#include "sound/jack_module.h"
#include "sound/pulse_alsa_module.h"

namespace tarvok {

// Connects the program's concrete classes to the interfaces under which the rest of the program
// asks for them. BuiltInModules returns a table of creators; calling one makes a module, and that
// module's Initialize then adds its classes to the shared factory. Load order and call order
// therefore decide which class stands first in a list. Several modules also run registrations that
// other code has added under their identifier with AddModuleRegistration, and those have to be
// added before the module is initialized. TCoreGUIModule additionally holds the album-art service
// between Initialize and Finalize, behind a mutex because it is handed out to callers.
std::string TCoreModule::GetDescription() { return Tr("Core Module"); }

// Priority 0 appends, so within one interface the classes stand in module order and, within a
// module, in the order of these calls. The importer, exporter, action and cartwall classes join here
// as their areas are built.
void TCoreModule::Initialize() {
  // Only the calls below fill the factory here. Unlike most modules in this list, this one does
  // not run registrations added under its identifier, so a new core class needs its own line.
  IFactory* factory = Factory();
  // The file item stands before every other item class.
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
  // Each interface has its own list, so a class that should appear in several is registered once
  // per list. The file item above gets no entry here in the two addable lists, while this one gets
  // both.
  factory->RegisterClass(IAddablePlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
  factory->RegisterClass(IDBAddablePlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
  factory->RegisterClass(ICueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
  factory->RegisterClass(IAddableCueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
  factory->RegisterClass(IStandardAttribute::IID, CreateAdapter<TStandardAttribute>(), 0);
  // From here on the lists that items, events and the standard lists create run their actions.
  factory->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
  // The playout actions, in the order the editor's Add menu lists them.
  factory->RegisterClass(IAction::IID, CreateAdapter<TComPortAction>(), 0);
  // Moving one of these lines moves the action in the list. The seventeen actions of this module
  // come first, then the ten of TAdvancedCoreModule, and later the playlist generation action of
  // TDBLiteModule, because the modules load in that order.
  factory->RegisterClass(IAction::IID, CreateAdapter<TExecuteCommandAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TActionListAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TEmergencyActionListAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TDummyAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TPlayFileAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TInsertFileAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TLoadPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TLoadAndPlayPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TInsertPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TInsertAndPlayPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TAppendPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TAutomationOnAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TAutomationOffAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TAutomationPlayAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TAutomationNextAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TAutomationStopAction>(), 0);
  // The carts that cartwall pages read from their files.
  factory->RegisterClass(ICartwallItem::IID, CreateAdapter<TAudioCartwallItem>(), 0);
  factory->RegisterClass(ICartwallPageControl::IID, CreateAdapter<TCartwallPageControl>(), 0);
  // The playback engine's cartwall.
  factory->RegisterClass(IEngineCartwall::IID, CreateAdapter<TCartwallControl>(), 0);
  // The own playlist file goes first, so it wins over any other filter that claims its extension.
  RegisterPlaylistFilters(*factory);
  // These follow the own playlist filters on purpose; putting them earlier would let them take a
  // file whose extension both claim.
  RegisterM3UFilters(*factory);
  RegisterTextFilters(*factory);
  // The factory's typed creators of playlists and items, which also make the items of files
  // inserted into any playlist.
  factory->SetModelCreators(MakeRef<TPlaylistModelCreators>());
  // The tracks of a mix are logged as file items of their own.
  SetTrackItemCreator([](const TRef<IInstanceData>& iInstance, const std::string& iFilename) {
    // The function captures nothing and gets the instance as a parameter, so it stays usable
    // without keeping this module alive. The filename is set before the item is returned, so the
    // caller never sees an unnamed item.
    auto item = MakeRef<TFilePlaylistItem>(iInstance);
    item->SetFilename(iFilename);
    // The returned reference takes its own hold on the item before the local one is dropped at the
    // end of the function; returning the bare pointer would leave nothing holding it.
    return TRef<IFilePlaylistItem>(item.Get());
  });
}

// The endless silence item and the network and database actions join here as their areas are built,
// each at its place in these lists.
void TAdvancedCoreModule::Initialize() {
  // As in TCoreModule, registrations added under this module's identifier are not run here.
  IFactory* factory = Factory();
  // These seven kinds line up behind the file item and the dummy item, because TCoreModule is
  // loaded first.
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TBreakPlaylistItem>(), 0);
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TCommandPlaylistItem>(), 0);
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TContainerPlaylistItem>(), 0);
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TSilencePlaylistItem>(), 0);
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TInfiniteSilencePlaylistItem>(), 0);
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TStreamPlaylistItem>(), 0);
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TInfiniteStreamPlaylistItem>(), 0);
  // The same seven classes go into both addable lists, in an order of their own: streams come
  // first and the container last, whereas the list above starts with the break and has the
  // container third. A new item kind that users may add needs a line in the loop as well as one
  // above it.
  for (const TGUID& addable : {IAddablePlaylistItem::IID, IDBAddablePlaylistItem::IID}) {
    factory->RegisterClass(addable, CreateAdapter<TStreamPlaylistItem>(), 0);
    factory->RegisterClass(addable, CreateAdapter<TInfiniteStreamPlaylistItem>(), 0);
    factory->RegisterClass(addable, CreateAdapter<TBreakPlaylistItem>(), 0);
    factory->RegisterClass(addable, CreateAdapter<TCommandPlaylistItem>(), 0);
    factory->RegisterClass(addable, CreateAdapter<TSilencePlaylistItem>(), 0);
    factory->RegisterClass(addable, CreateAdapter<TInfiniteSilencePlaylistItem>(), 0);
    factory->RegisterClass(addable, CreateAdapter<TContainerPlaylistItem>(), 0);
  }
  // These are appended to the actions of TCoreModule, so they come after its automation actions.
  factory->RegisterClass(IAction::IID, CreateAdapter<TPlayNetworkFileAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TInsertNetworkFileAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TPlayStreamAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TInsertStreamAction>(), 0);
  // The five database playlist actions keep the sequence of their counterparts in TCoreModule:
  // load, load and play, insert, insert and play, append.
  factory->RegisterClass(IAction::IID, CreateAdapter<TDatabaseLoadPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TDatabaseLoadAndPlayPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TDatabaseInsertPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TDatabaseInsertAndPlayPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TDatabaseAppendPlaylistAction>(), 0);
  factory->RegisterClass(IAction::IID, CreateAdapter<TDownloadFileAction>(), 0);
}

std::string TRegionsModule::GetDescription() { return Tr("Regionalization support"); }

void TRegionsModule::Initialize() {
  IFactory* factory = Factory();
  // One class serves all three lists, so the region container can be created as an item and is
  // also offered in both addable lists.
  for (const TGUID& kind : {IPlaylistItem::IID, IAddablePlaylistItem::IID, IDBAddablePlaylistItem::IID})
    factory->RegisterClass(kind, CreateAdapter<TRegionContainerPlaylistItem>(), 0);
  // The template counterpart lands behind the template items of TDBLiteModule and TDBProModule,
  // which both load before this module.
  factory->RegisterClass(IDBTemplateItem::IID, CreateAdapter<TRegionContainerDBTemplateItem>(), 0);
  // The identifier selects which added registrations run, so code that adds some must use exactly
  // the text GetID returns. Running them last puts their classes behind the module's own wherever
  // both append to the same interface.
  RunModuleRegistrations(GetID(), *factory);
}

std::string TLiveFeedModule::GetDescription() { return Tr("Live feed relaying"); }

// The database application adds only the endless feed: a finite one has no length of its own to keep.
void TLiveFeedModule::Initialize() {
  IFactory* factory = Factory();
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TFiniteLiveFeedPlaylistItem>(), 0);
  factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TInfiniteLiveFeedPlaylistItem>(), 0);
  // Both feeds are registered here, but only the endless one goes into the database list below. A
  // finite feed therefore remains creatable as an item without being offered there.
  factory->RegisterClass(IAddablePlaylistItem::IID, CreateAdapter<TFiniteLiveFeedPlaylistItem>(), 0);
  factory->RegisterClass(IAddablePlaylistItem::IID, CreateAdapter<TInfiniteLiveFeedPlaylistItem>(), 0);
  factory->RegisterClass(IDBAddablePlaylistItem::IID, CreateAdapter<TInfiniteLiveFeedPlaylistItem>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

std::string TCoreLoggingModule::GetDescription() { return Tr("Core Logging Mechanisms"); }

void TCoreLoggingModule::Initialize() {
  IFactory* factory = Factory();
  // The logging target is registered before the added registrations run, so it is already in the
  // factory when they execute.
  factory->RegisterClass(ILogInterface::IID, CreateAdapter<TFileLogInterface>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

std::string TPlayoutModule::GetDescription() { return Tr("Playout"); }

// The module has no classes of its own to register: whatever it contributes was added under its
// identifier beforehand. With nothing added, it stays in the module list but brings no classes.
void TPlayoutModule::Initialize() { RunModuleRegistrations(GetID(), *Factory()); }

std::string TLayoutSkinModule::GetDescription() { return Tr("Layout and Skin Support"); }

// Works like TPlayoutModule: the classes come entirely from registrations added under this
// identifier, in the order these run.
void TLayoutSkinModule::Initialize() { RunModuleRegistrations(GetID(), *Factory()); }

void TAdvancedCoreGUIModule::Initialize() {
  TBaseModule::Initialize();
  // This module stands directly behind TCoreGUIModule in the load order, so classes appended here
  // follow those of the core GUI.
  RunModuleRegistrations(GetID(), *Factory());
}

std::string TCoreGUIModule::GetDescription() { return Tr("Core GUI Module"); }

void TCoreGUIModule::Initialize() {
  TBaseModule::Initialize();
  // The service is built before the lock is taken, so its construction, including the pruning of
  // its cache, does not hold up a caller of GetAlbumArtService. Such a caller gets null until the
  // assignment below.
  TRef<IAlbumArtService> service(MakeRef<TAlbumArtService>(Instance()).Get());
  {
    // The inner block limits the lock to the assignment. Registrations run after it, so one that
    // asks for the album-art service neither deadlocks on this mutex nor finds the service
    // missing.
    std::lock_guard lock(fAlbumArtLock);
    fAlbumArtService = std::move(service);
  }
  RunModuleRegistrations(GetID(), *Factory());
  // The item editor declares its own preview output ("CueEditor") when it is first opened.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  // Without an instance interface or without a device configuration the pointer is null and the
  // output is simply not declared; the rest of the initialization has already taken place.
  // Untranslated, the label reads "PFL\PFL Player Screen Object".
  if (TRef<IAudioDeviceConfig> devices = instance ? instance->GetDeviceConfig() : nullptr)
    devices->AddNode(TAudioDeviceType::adtPlayback, "PFLScreenObject", "DefaultPFL",
                     std::string(Tr("PFL")) + "\\" + Tr("PFL Player Screen Object"), IPlaybackDevice::IID, true);
}

void TCoreGUIModule::Finalize() {
  TBaseModule::Finalize();
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
  // released first and only then is this reference dropped. If it is the last one, the service's
  // destructor runs outside the lock and cannot block or deadlock with GetAlbumArtService.
  TRef<IAlbumArtService> released;
  std::lock_guard lock(fAlbumArtLock);
  released = std::move(fAlbumArtService);
}

TRef<IAlbumArtService> TCoreGUIModule::GetAlbumArtService() {
  // The returned reference is copied while the lock is still held, so it cannot collide with
  // Initialize or Finalize changing the field. A caller that got the service before Finalize keeps
  // it alive until it lets go of its own reference, and must expect null at other times.
  std::lock_guard lock(fAlbumArtLock);
  return fAlbumArtService;
}

TRef<IStrings> TCoreGUIModule::GetCommandList() {
  // The base list comes first and the added lines are written into the same object, so the result
  // is the base vocabulary extended, not replaced.
  TRef<IStrings> list = TBaseModule::GetCommandList();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  // The added command lists take the engine information by reference, so they are run only if
  // there is some. Otherwise the caller still gets the base list.
  if (TRef<IEngineInfo> info = instance ? instance->GetEngineInfo() : nullptr)
    RunModuleCommandLists(GetID(), *info, *list);
  return list;
}

// The pattern is translated before the product name is put in, so the translation is looked up by
// the text with "%s" and must keep that placeholder.
std::string TDBLiteModule::GetDescription() { return Format(Tr("%s (local mode)"), kDBProductName); }

// The classes of the scheduler, the importers and exporters and the database window join here, each
// at its place, as their areas are built; the GUI's rows come through RunModuleRegistrations.
void TDBLiteModule::Initialize() {
  TBaseModule::Initialize();
  IFactory* factory = Factory();
  // Priority 99 places the local connection just below the server connections, which use 100, and
  // above sources registered with 0, such as the folder and music library sources of
  // TMiscDatabasesModule. This holds although TDBLiteModule loads before TDBProModule, so the
  // numbers must be changed together.
  factory->RegisterClass(IDatabase::IID, CreateAdapter<TDBConnectionLite>(), 99);
  factory->RegisterClass(IAction::IID, CreateAdapter<TDBGeneratePlaylistsAction>(), 0);
  factory->RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  factory->RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
  factory->RegisterClass(IDBTransitionTemplate::IID, CreateAdapter<TDBTransitionTemplate>(), 0);
  factory->RegisterClass(IDBMusicBlockConfigItem::IID, CreateAdapter<TDBMusicBlockConfigItem>(), 0);
  factory->RegisterClass(IDBTransitionRule::IID, CreateAdapter<TDBTransitionRule>(), 0);
  // The library items open the list of template items. The three registered below follow, then the
  // sub-playlist items of TDBProModule and the region container of TRegionsModule.
  RegisterLibraryDBTemplateItems(*factory);
  factory->RegisterClass(IDBTemplateItem::IID, CreateAdapter<TDummyDBTemplateItem>(), 0);
  factory->RegisterClass(IDBTemplateItem::IID, CreateAdapter<TStartOfHourDBTemplateItem>(), 0);
  factory->RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
  factory->RegisterClass(IDBPlaylistGenerator::IID, CreateAdapter<TDBPlaylistGeneratorAdapter>(), 0);
  // By now the templates, rules and generator are in the factory, so the added registrations can
  // build on them.
  RunModuleRegistrations(GetID(), *factory);
  // The library's own import and export files; the GUI's rows above register no filters.
  RegisterCSVLibraryFilters(*factory);
  // The library files of other systems, after the own ones.
  RegisterSongListImporters(*factory);
  RegisterMDBLibraryImporters(*factory);
  // The database window pre-listens through an output of its own.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  // As in TCoreGUIModule, a missing instance or device configuration only skips the declaration.
  // The label starts with the same translated "PFL" as the output of the PFL player, so
  // untranslated it reads "PFL\Database Window".
  if (TRef<IAudioDeviceConfig> devices = instance ? instance->GetDeviceConfig() : nullptr)
    devices->AddNode(TAudioDeviceType::adtPlayback, "TarvokDB", "DefaultPFL",
                     std::string(Tr("PFL")) + "\\" + Tr("Database Window"), IPlaybackDevice::IID, true);
}

std::string TDBProModule::GetDescription() { return Format(Tr("%s (network mode)"), kDBProductName); }

// Both server connections rank above the local one, so that a list of database kinds offers them first.
void TDBProModule::Initialize() {
  TBaseModule::Initialize();
  IFactory* factory = Factory();
  // The two connections share one priority, so neither is ranked above the other by number. A
  // further server kind needs 100 as well to stay ahead of the local connection at 99.
  factory->RegisterClass(IDatabase::IID, CreateAdapter<TDBConnectionProPG>(), 100);
  factory->RegisterClass(IDatabase::IID, CreateAdapter<TDBConnectionProMSSQL>(), 100);
  RegisterFileListExporters(*factory);
  // These extend the template item list begun by TDBLiteModule, which also registers the template
  // classes and the playlist generator. Nothing here repeats those registrations, so network mode
  // relies on both modules being loaded.
  factory->RegisterClass(IDBTemplateItem::IID, CreateAdapter<TSubPlaylistContainerDBTemplateItem>(), 0);
  factory->RegisterClass(IDBTemplateItem::IID, CreateAdapter<TNextFromSubPlaylistDBTemplateItem>(), 0);
  factory->RegisterClass(IDBTemplateItem::IID, CreateAdapter<TAllFromSubPlaylistDBTemplateItem>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

// The module registers nothing here: it is found by its marker interface, and its presence alone
// is what the playout mode's start check looks for.
std::string TMultiInstanceModule::GetDescription() { return Tr("Multiple playout instances"); }

std::string TPlaylistImportProModule::GetDescription() { return Tr("Professional 3rd party product import/export"); }

// Just passes the factory on; registrations added under this identifier are not run, which also
// holds for the two modules that follow.
void TPlaylistImportProModule::Initialize() { RegisterImportProFilters(*Factory()); }

std::string TNorvoModule::GetDescription() { return Tr("Norvo Database Import"); }

void TNorvoModule::Initialize() { RegisterNorvoFilters(*Factory()); }

std::string TPlaylistExportModule::GetDescription() { return Tr("QZPE Playlist Export"); }

void TPlaylistExportModule::Initialize() { RegisterPlaylistPackageFilters(*Factory()); }

std::string TAudioFileTypesModule::GetDescription() { return Tr("Standard audio file type handlers"); }

void TAudioFileTypesModule::Initialize() {
  IFactory* factory = Factory();
  // The MP3 handler is registered ahead of the MP2 handler, and the list keeps that order.
  factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TMP3FileTypeHandler>(), 0);
  factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TMP2FileTypeHandler>(), 0);
}

// ---------------------------------------------------------------------------------------------------------------

namespace {

// Instantiated once per module class, this gives functions of one common signature that fit into
// the table below. It only constructs the module; Initialize is left to whoever loads it.
template <class T>
TRef<IModule> Create(const TRef<IInstanceData>& iInstance) {
  TRef<T> module = MakeRef<T>(iInstance);
  // The interface reference takes its own hold while the local one still exists, so the new module
  // is never without an owner.
  return TRef<IModule>(module.Get());
}

}  // namespace

// The first call does the work and later calls return the same vector, so the reference stays
// valid for the rest of the program. Initialization of local statics is thread-safe in C++, so
// simultaneous first calls are harmless.
const std::vector<TModuleCreator>& BuiltInModules() {
  // The audio module lies below processing, so processing's classes reach it this way.
  static const bool kProcessingAdded = [] {
    // The static initializer makes this run exactly once; as a plain statement it would add the
    // registration again on each call. It also runs before the caller receives a creator, so the
    // registration is in place before a module made from this table can be initialized.
    AddModuleRegistration("BassAudio", &RegisterAudioProcessingClasses);
    return true;
  }();
  (void)kProcessingAdded;
  // The table holds functions, so no module exists until one is called. The position of an entry
  // matters: moving TCoreModule from the front, for example, would let other modules' items come
  // before the file item. New modules are best placed with the lists they append to in mind.
  static const std::vector<TModuleCreator> kModules = {
      Create<TCoreModule>,              Create<TAdvancedCoreModule>,      Create<TPlayoutModule>,
      Create<TCartwallPlayoutModule>,   Create<TLayoutSkinModule>,        Create<TScriptingModule>,
      Create<TCoreGUIModule>,           Create<TAdvancedCoreGUIModule>,   Create<TCoreRemoteModule>,
      Create<TAdvancedCoreRemoteModule>, Create<TCoreLoggingModule>,      Create<TBassAudioModule>,
      Create<TBassASIOModule>,          Create<TBassVSTModule>,           Create<TBassWASAPIModule>,
      Create<TAutoCueModule>,           Create<TMixdownModule>,           Create<TBassStreamingModule>,
      Create<TSQLDatabasesModule>,      Create<TDBLiteModule>,            Create<TDBProModule>,
      Create<TWindowsMixerModule>,      Create<TWindowsMidiModule>,       Create<TWindowsJoystickModule>,
      Create<TIOWarriorModule>,         Create<TMiscDatabasesModule>,     Create<TSASModule>,
      Create<TWMClientModule>,          Create<TDMAXModule>,              Create<THTTPModule>,
      Create<TInpOut32Module>,          Create<TAudioFileTypesModule>,    Create<TRegionsModule>,
      Create<TDHDModule>,               Create<TRESTModule>,              Create<TNorvoModule>,
      Create<TDBClientModule>,          Create<TDBServerModule>,          Create<TDBAdvertisingModule>,
      Create<TPlaylistExportModule>,    Create<TGraphicalCueingModule>,   Create<TLiveFeedModule>,
      Create<TVTModule>,                Create<TAxiaModule>,              Create<TVinrelModule>,
      Create<TTamselModule>,            Create<TSorbelModule>,            Create<TVellemanModule>,
      Create<TCartwallModule>,          Create<TSMTPModule>,              Create<TPlaylistImportProModule>,
      Create<TEventsModule>,            Create<TMixEditorModule>,         Create<TMultiInstanceModule>,
  };
  return kModules;
}

}  // namespace tarvok
