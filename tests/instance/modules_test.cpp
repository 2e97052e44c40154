// Tests of the modules: the load order as the program logs it, the module base, the class order
// the modules give the factory, and a start-up that a failing module ends.
#include "instance/modules.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/standard_attributes.h"
#include "engine/cartwall/cartwall_interfaces.h"
#include "engine/cartwall/cartwall_items.h"
#include "engine/cartwall/cartwall_triggers.h"
#include "dbserver/db_server_slot.h"
#include "dbserver/db_server_user.h"
#include "engine/event_list.h"
#include "instance/instance.h"
#include "instance/instance_start.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/server_db_connection.h"
#include "platform/exceptions.h"
#include "playlist/cue_data.h"
#include "playlist/db_importers.h"
#include "playlist/db_templates.h"
#include "playlist/file_storage.h"
#include "playlist/file_type_handlers.h"
#include "playlist/playlist_item.h"
#include "scheduler/sql_item_database.h"
#include "services/service_lists.h"
#include "sound/pulse_alsa_module.h"
#include "chosen_modules_instance.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const std::vector<std::string> kModuleOrder = {
    "Core",          "AdvancedCore",   "Playout",          "CartwallPlayout",    "LayoutSkin",   "Scripting",
    "CoreGUI",       "AdvancedCoreGUI", "CoreRemote",      "AdvancedCoreRemote", "CoreLogging",  "BassAudio",
    "BassASIO",      "BassVST",        "BassWASAPI",       "AutoCue",            "Mixdown",      "BassStreaming",
    "SQLDatabases",  "DBLite",         "DBPro",            "WindowsMixer",       "WindowsMidi",  "WindowsJoystick",
    "IOWarrior",     "MiscDatabases",  "SAS",              "WMClient",           "DMAX",         "HTTP",
    "InpOut32",      "AudioFileTypes", "Regions",          "DHD",                "REST",         "Norvo",
    "DBClient",      "DBServer",       "DBAdvertising",    "PlaylistExport",     "GraphicalCueing", "LiveFeed",
    "VT",            "Axia",           "Vinrel",           "Tamsel",             "Sorbel",       "Velleman",
    "Cartwall",      "SMTP",           "PlaylistImportPro", "Events",            "MixEditor",    "MultiInstance"};

// A root folder whose system log goes to "system.log" in it.
struct TLoggedRoot {
  test::TempDir dir;
  TLoggedRoot() {
    fs::create_directories(dir / "config");
    test::WriteFile(dir / "config" / "Tarvok.ini", "[SystemLogFile]\r\nFilename=" + (dir / "system.log").string() + "\r\n");
  }
  std::string Root() const { return dir.Path().string() + "/"; }
  // The texts of the log file's lines of one category caption.
  std::vector<std::string> Lines(const std::string& iCategory) const {
    std::vector<std::string> result;
    std::istringstream in(test::ReadFile(dir / "system.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t tab1 = line.find('\t');
      const size_t tab2 = line.find('\t', tab1 + 1);
      if (tab2 != std::string::npos && line.substr(tab1 + 1, tab2 - tab1 - 1) == iCategory)
        result.push_back(line.substr(tab2 + 1));
    }
    return result;
  }
};

TEST(TarvokProgramModules, UnknownModeLoadsEveryModuleInOrderAndEndsCleanly) {
  TLoggedRoot root;
  const test::TProgramResult r = test::RunProgram({TARVOK_EXE, "-rootfolder", root.Root(), "-mode", "nosuch"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Mode \"nosuch\" is not available in this version or edition."));
  std::vector<std::string> expected;
  for (const std::string& id : kModuleOrder) expected.push_back("Loading module " + id + "...");
  EXPECT_THAT(root.Lines("Status"), ElementsAreArray(expected));
  EXPECT_THAT(root.Lines("Error"), ElementsAre());
  EXPECT_THAT(root.Lines("Warning"), ElementsAre());
}

TEST(Modules, BaseAnswersAndMarkers) {
  TLoggedRoot root;
  TRef<TTarvokInstance> instance = TTarvokInstance::Create(root.Root(), "playout");
  instance->Initialize();
  TRef<IModuleList> modules = instance->GetModules();
  ASSERT_EQ(modules->GetCount(), 54);
  std::vector<std::string> ids;
  for (int i = 0; i < modules->GetCount(); ++i) {
    TRef<IModule> m = modules->GetItem(i);
    ids.push_back(m->GetID());
    EXPECT_EQ(m->GetVersion(), "built-in") << m->GetID();
    EXPECT_FALSE(m->GetAuthor().empty());
    if (m->GetID() == "GraphicalCueing") {
      EXPECT_EQ(m->GetCommandList()->GetCount(), 14);
    } else if (m->GetID() == "BassStreaming") {
      EXPECT_EQ(m->GetCommandList()->GetCount(), 12);
    } else if (m->GetID() == "VT") {
      EXPECT_EQ(m->GetCommandList()->GetCount(), 15);
    } else if (m->GetID() != "Cartwall") {
      EXPECT_EQ(m->GetCommandList()->GetCount(), 0) << m->GetID();
    }
  }
  EXPECT_EQ(ids, kModuleOrder);

  struct TCase {
    int index;
    std::string description;
  } cases[] = {{0, "Core Module"}, {1, "AdvancedCore"}, {2, "Playout"}, {4, "Layout and Skin Support"},
               {53, "Multiple playout instances"}, {26, "SAS"},
               {static_cast<int>(std::find(kModuleOrder.begin(), kModuleOrder.end(), "PlaylistImportPro") - kModuleOrder.begin()),
                "Professional 3rd party product import/export"},
               {static_cast<int>(std::find(kModuleOrder.begin(), kModuleOrder.end(), "Norvo") - kModuleOrder.begin()),
                "Norvo Database Import"},
               {static_cast<int>(std::find(kModuleOrder.begin(), kModuleOrder.end(), "PlaylistExport") -
                                 kModuleOrder.begin()),
                "QZPE Playlist Export"}};
  for (const TCase& c : cases) EXPECT_EQ(modules->GetItem(c.index)->GetDescription(), c.description);

  EXPECT_TRUE(Supports<IAdvancedCoreModule>(modules->GetItem(1)));
  EXPECT_TRUE(Supports<IPlayoutModule>(modules->GetItem(2)));
  EXPECT_TRUE(Supports<ILayoutSkinModule>(modules->GetItem(4)));
  EXPECT_TRUE(Supports<IDBLiteModule>(modules->GetItem(19)));
  EXPECT_TRUE(Supports<IBassWASAPIModule>(modules->GetItem(14)));
  EXPECT_TRUE(Supports<IMultiInstanceModule>(modules->GetItem(53)));
  const int events = static_cast<int>(std::find(kModuleOrder.begin(), kModuleOrder.end(), "Events") - kModuleOrder.begin());
  EXPECT_TRUE(Supports<IEventsModule>(modules->GetItem(events)));
  EXPECT_EQ(modules->GetItem(events)->GetDescription(), "Event Scheduler");
  const int advertising =
      static_cast<int>(std::find(kModuleOrder.begin(), kModuleOrder.end(), "DBAdvertising") - kModuleOrder.begin());
  EXPECT_TRUE(Supports<IDBAdvertisingModule>(modules->GetItem(advertising)));
  EXPECT_EQ(modules->GetItem(advertising)->GetDescription(), "Advertising/Traffic Scheduling");
  EXPECT_TRUE(instance->GetFactory()->CreateObjectByClassID(IDBTemplateItem::IID, "Advertising"));
  EXPECT_FALSE(Supports<IAdvancedCoreModule>(modules->GetItem(0)));
  instance->Finalize();
}

// The cartwall module's own cartwall sizes the output slots, one pair per cart of its grid.
TEST(Modules, CartwallModuleDeclaresItsCommandsAndTheSlotsOfItsGrid) {
  TLoggedRoot root;
  std::string ini = test::ReadFile(root.dir / "config" / "Tarvok.ini");
  test::WriteFile(root.dir / "config" / "Tarvok.ini", ini + "[Cartwall]\r\nPlayerCountX=4\r\nPlayerCountY=2\r\n");
  TRef<TTarvokInstance> instance = TTarvokInstance::Create(root.Root(), "playout");
  instance->Initialize();
  TRef<ICartwallModule> module = FindModule<ICartwallModule>(TRef<ITarvokInstance>(instance.Get()), true);
  ASSERT_TRUE(module->GetCartwallControl());
  EXPECT_EQ(module->GetCartwallControl()->GetPlayerCount(), 8);
  EXPECT_EQ(module->GetDescription(), "Cartwall");
  EXPECT_THAT(StringsToVector(module->GetCommandList()),
              ElementsAre("CARTWALL MODE ON AIR", "CARTWALL MODE OFF AIR", "CARTWALL MODE PFL",
                          "CARTWALL MODE PFL IF OFF AIR", "CARTWALL MODE OFF AIR IF PFL", "CARTWALL NEXT"));
  TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig();
  std::vector<std::string> slots;
  for (int i = 0; i < devices->GetNodeCount(); ++i)
    if (const TAudioDeviceNodeInfo node = devices->GetNode(i); node.ID.starts_with("Cartwall_")) slots.push_back(node.ID);
  ASSERT_EQ(slots.size(), 20u);
  EXPECT_EQ(slots[2], "Cartwall_1_OnAir");
  EXPECT_EQ(slots[17], "Cartwall_8_PFL");
  EXPECT_EQ(slots[19], "Cartwall_0_PFL");
  instance->Finalize();
  EXPECT_FALSE(module->GetCartwallControl());
}

class TOddPlugin : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
};

TEST(Modules, ClassNameOfAnotherFormCannotBeAdded) {
  TLoggedRoot root;
  TRef<TTarvokInstance> instance = TTarvokInstance::Create(root.Root(), "playout");
  TRef<IModule> odd(MakeRef<TOddPlugin>(TRef<IInstanceData>(instance.Get())).Get());
  try {
    instance->AddModule(odd);
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Cannot determine module ID: TOddPlugin");
  }
  EXPECT_EQ(instance->GetModules()->GetCount(), 0);
  instance->Finalize();
}

// Registers one more class under the cue-marker and the item interface, as a later module of an
// area would; which class it is does not matter to the order.
class TLaterMarkerModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  void Initialize() override {
    Factory()->RegisterClass(ICueDataItem::IID, CreateAdapter<TStandardAttribute>(), 0);
    Factory()->RegisterClass(IPlaylistItem::IID, CreateAdapter<TStandardAttribute>(), 0);
  }
};

class TExtendedInstance : public TTarvokInstance {
 public:
  static TRef<TExtendedInstance> Create(const std::string& iRoot) {
    return TRef<TExtendedInstance>::Adopt(new TExtendedInstance(iRoot));
  }

 protected:
  explicit TExtendedInstance(const std::string& iRoot) : TTarvokInstance(iRoot, "playout") {}
  void CreateModules() override {
    TTarvokInstance::CreateModules();
    AddModule(TRef<IModule>(MakeRef<TLaterMarkerModule>(TRef<IInstanceData>(this)).Get()));
  }
};

TEST(Modules, ClassesStandInModuleOrder) {
  TLoggedRoot root;
  TRef<TExtendedInstance> instance = TExtendedInstance::Create(root.Root());
  instance->Initialize();
  auto ids = [&](const TGUID& iGUID) {
    std::vector<std::string> result;
    for (const TRef<IFactoryClass>& c : instance->GetFactory()->GetClasses(iGUID)) result.push_back(c->GetClassID());
    return result;
  };
  EXPECT_THAT(ids(ICueDataItem::IID), ElementsAre("Track", "StandardAttribute"));
  EXPECT_THAT(ids(IAddableCueDataItem::IID), ElementsAre("Track"));
  EXPECT_THAT(ids(IStandardAttribute::IID), ElementsAre("StandardAttribute"));
  // The core module's items, then the advanced core module's, then those of later modules.
  EXPECT_THAT(ids(IPlaylistItem::IID),
              ElementsAre("File", "Dummy", "Break", "Command", "Container", "Silence", "InfiniteSilence", "Stream",
                          "InfiniteStream", "RegionContainer", "LiveFeed", "InfiniteLiveFeed", "StandardAttribute"));
  // The insert menu offers both live feeds, the database's new-item menu only the endless one.
  EXPECT_THAT(ids(IAddablePlaylistItem::IID),
              ElementsAre("Dummy", "Stream", "InfiniteStream", "Break", "Command", "Silence", "InfiniteSilence",
                          "Container", "RegionContainer", "LiveFeed", "InfiniteLiveFeed"));
  EXPECT_THAT(ids(IDBAddablePlaylistItem::IID),
              ElementsAre("Dummy", "Stream", "InfiniteStream", "Break", "Command", "Silence", "InfiniteSilence",
                          "Container", "RegionContainer", "InfiniteLiveFeed"));
  // The own playlist and desktop files' filters first, then the M3U file's, then the other formats'.
  EXPECT_THAT(ids(IPlaylistImporter::IID),
              ElementsAre("QZP", "QZD", "M3U", "CSV", "QPZEImport", "TPI", "Powergold", "MusicMaster", "MusicGen", "Ukimedia",
                          "Zillenbiller", "DigASImport", "CarmenCommercial"));
  EXPECT_THAT(ids(IPlaylistExporter::IID), ElementsAre("QZP", "M3U", "HTML", "CustomText", "QZPEExport"));
  // The library module's own CSV filters before those of the import modules.
  EXPECT_THAT(ids(IDBImporter::IID),
              ElementsAre("CSV", "SAM4", "SAM4New", "CarmenDigital", "CarmenJingles", "Norvov3"));
  EXPECT_THAT(ids(IDBExporter::IID),
              ElementsAre("CSV", "CSVNoIDs", "RadugaAlbum", "ShuffledRadugaAlbum", "RadugaRotation",
                          "ShuffledRadugaRotation", "Powergold", "MusicMaster", "MusicGen"));
  // The database's routes and connections make hour templates through the factory.
  EXPECT_THAT(ids(IDBTemplate::IID), ElementsAre("DBTemplate"));
  // The template editor offers the kinds of hour-template items in this order.
  EXPECT_THAT(ids(IDBTemplateItem::IID),
              ElementsAre("Random", "RandomFill", "Specific", "MusicOneSong", "MusicBlock", "MusicFill", "Dummy",
                          "StartOfHour", "EndOfHour", "SubPlaylistContainer", "NextFromSubPlaylist",
                          "AllFromSubPlaylist", "RegionContainer", "Advertising"));
  EXPECT_THAT(ids(IActionList::IID), ElementsAre("ActionList"));
  // The core module's actions, then the advanced core module's, the streaming module's, the library's.
  EXPECT_THAT(ids(IAction::IID),
              ElementsAre("ComPortSend", "ExecuteCommand", "ActionContainer", "EmergencyActionContainer", "DummyAction",
                          "PlayFile", "InsertFile", "LoadPlaylist", "LoadAndPlayPlaylist", "InsertPlaylist",
                          "InsertAndPlayPlaylist", "AppendPlaylist", "AutomationOn", "AutomationOff", "AutomationPlay",
                          "AutomationNext", "AutomationStop", "PlayNetworkFile", "InsertNetworkFile", "PlayStream",
                          "InsertStream", "DatabaseLoadPlaylist", "DatabaseLoadAndPlayPlaylist",
                          "DatabaseInsertPlaylist", "DatabaseInsertAndPlayPlaylist", "DatabaseAppendPlaylist",
                          "DownloadFile", "EncoderConnect", "EncoderDisconnect", "EncoderMicInputEnable",
                          "EncoderMicInputDisable", "EncoderLineInputEnable", "EncoderLineInputDisable",
                          "EncodeLocalOutputEnable", "EncoderLocalOutputDisable", "DatabaseGeneratePlaylists"));
  EXPECT_THAT(ids(ICartwallItem::IID), ElementsAre("Audio"));
  EXPECT_THAT(ids(IEventList::IID), ElementsAre("EventList"));
  EXPECT_THAT(ids(IEventListItem::IID), ElementsAre("Event"));
  EXPECT_THAT(ids(ICartwallTrigger::IID), ElementsAre("CartwallTrigger"));
  EXPECT_THAT(ids(IFileTypeHandler::IID),
              ElementsAre("BassFileTypeHandler", "MP3FileTypeHandler", "MP2FileTypeHandler"));
  instance->Finalize();
}

// The database modules: their connections under IDatabase, the server ones first by priority, then
// the song-list source of the SQL databases module, the folder and library sources of the miscellaneous
// one; their descriptions, and the database window's pre-listening output.
TEST(Modules, DatabaseModulesRegisterTheConnectionsAndTheDatabaseOutput) {
  TLoggedRoot root;
  TRef<TTarvokInstance> instance = TTarvokInstance::Create(root.Root(), "playout");
  instance->Initialize();
  std::vector<std::string> classes;
  for (const TRef<IFactoryClass>& c : instance->GetFactory()->GetClasses(IDatabase::IID))
    classes.push_back(ClassNameOf(typeid(*c->CreateInstance(TRef<IInstanceData>(instance.Get())).Get())));
  EXPECT_THAT(classes, ElementsAre("TDBConnectionProPG", "TDBConnectionProMSSQL", "TDBConnectionLite", "TSAM4Database",
                                   "TOnTheFlyDatabase", "TiTunesDatabase",
                                   "TDBClientDatabase"));
  EXPECT_TRUE(Supports<IDBConnectionProPG>(instance->GetFactory()->CreateObject(IDatabase::IID, 0)));
  EXPECT_TRUE(Supports<IDBConnectionLite>(instance->GetFactory()->CreateObject(IDatabase::IID, 2)));
  EXPECT_TRUE(Supports<IDBClientDatabase>(instance->GetFactory()->CreateObject(IDatabase::IID, 6)));

  TRef<ITarvokInstance> self(instance.Get());
  TRef<IModule> lite = FindModuleIf(self, [](IModule* m) { return m->GetID() == "DBLite"; }, true);
  TRef<IModule> pro = FindModuleIf(self, [](IModule* m) { return m->GetID() == "DBPro"; }, true);
  EXPECT_EQ(lite->GetDescription(), "BRENLO DB (local mode)");
  EXPECT_EQ(pro->GetDescription(), "BRENLO DB (network mode)");
  EXPECT_EQ(FindModuleIf(self, [](IModule* m) { return m->GetID() == "MiscDatabases"; }, true)->GetDescription(),
            "Miscellaneous Database Connections");
  TRef<IModule> client = FindModuleIf(self, [](IModule* m) { return m->GetID() == "DBClient"; }, true);
  EXPECT_EQ(client->GetDescription(), "BRENLO DB (Internet Client)");
  EXPECT_EQ(FindModule<IDBLiteModule>(self, true).Get(), Supports<IDBLiteModule>(lite).Get());

  TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig();
  std::optional<TAudioDeviceNodeInfo> output;
  for (int i = 0; i < devices->GetNodeCount(); ++i)
    if (devices->GetNode(i).ID == "TarvokDB") output = devices->GetNode(i);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->DeviceType, TAudioDeviceType::adtPlayback);
  EXPECT_EQ(output->DefaultID, "DefaultPFL");
  EXPECT_EQ(output->ReadablePath, "PFL\\Database Window");
  EXPECT_EQ(output->FilterGUID, IPlaybackDevice::IID);
  instance->Finalize();
}

bool gDBServerRowsRan = false;
void RecordDBServerRows(IFactory&) { gDBServerRowsRan = true; }

TEST(Modules, DBServerModuleRegistersTheServerClassesThenTheGuiRows) {
  AddModuleRegistration("DBServer", &RecordDBServerRows);
  TLoggedRoot root;
  TRef<TTarvokInstance> instance = TTarvokInstance::Create(root.Root(), "dbserver");
  instance->Initialize();
  TRef<ITarvokInstance> self(instance.Get());
  TRef<IDBServerModule> module = FindModule<IDBServerModule>(self, true);
  EXPECT_EQ(Supports<IModule>(module)->GetID(), "DBServer");
  EXPECT_EQ(Supports<IModule>(module)->GetDescription(), "BRENLO DB Internet Server");
  IFactory* factory = instance->GetFactory();
  EXPECT_TRUE(dynamic_cast<TDBServerUser*>(factory->CreateObject(IDBServerUser::IID, 0).Get()));
  EXPECT_TRUE(dynamic_cast<TDBServerSlot*>(factory->CreateObject(IDBServerSlot::IID, 0).Get()));
  EXPECT_TRUE(gDBServerRowsRan);
  instance->Finalize();
}

// Records Initialize and Finalize calls; the one named "Broken" raises in Initialize.
std::mutex gEventsMutex;
std::vector<std::string> gEvents;

template <int N>
class TRecordingModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetID() override { return N == 0 ? "First" : N == 1 ? "Second" : N == 2 ? "Broken" : "Never"; }
  void Initialize() override {
    Record("init " + GetID());
    if (GetID() == "Broken") throw EMessage("the sound card is on fire");
  }
  void Finalize() override {
    Record("final " + GetID());
    TBaseModule::Finalize();
  }
  static void Record(const std::string& iEvent) {
    std::lock_guard lock(gEventsMutex);
    gEvents.push_back(iEvent);
  }
};

class TBrokenInstance : public TTarvokInstance {
 public:
  static TRef<ITarvokInstance> Create(const std::string& iRoot) {
    return TRef<ITarvokInstance>(TRef<TBrokenInstance>::Adopt(new TBrokenInstance(iRoot)).Get());
  }

 protected:
  explicit TBrokenInstance(const std::string& iRoot) : TTarvokInstance(iRoot, "playout") {}
  void CreateModules() override {
    TRef<IInstanceData> self(this);
    AddModule(TRef<IModule>(MakeRef<TRecordingModule<0>>(self).Get()));
    AddModule(TRef<IModule>(MakeRef<TRecordingModule<1>>(self).Get()));
    AddModule(TRef<IModule>(MakeRef<TRecordingModule<2>>(self).Get()));
    AddModule(TRef<IModule>(MakeRef<TRecordingModule<3>>(self).Get()));
  }
};

TEST(Modules, FailingInitializeEndsTheStartUp) {
  TLoggedRoot root;
  gEvents.clear();
  TStartupState state;
  state.rootFolder = root.Root();
  state.modeWord = "playout";
  std::vector<std::string> shown;
  TInstanceStartOptions options;
  options.CreateInstance = [](const std::string& iRoot, const std::string&) { return TBrokenInstance::Create(iRoot); };
  options.ShowMessage = [&](const std::string& m) { shown.push_back(m); };
  options.InstallCrashReporter = false;

  EXPECT_NE(RunInstance(state, options), 0);
  EXPECT_THAT(gEvents, ElementsAre("init First", "init Second", "init Broken", "final Broken", "final Second",
                                   "final First"));
  EXPECT_THAT(root.Lines("Error"), ElementsAre(HasSubstr("the sound card is on fire")));
  EXPECT_THAT(shown, ElementsAre()) << "no mode runs";
}

// The hour-template item kinds: the local-mode module's, then the network-mode module's, then the
// regions module's region container. Other modules' kinds stand before (the local ones) or after.
TEST(Modules, HourTemplateItemKindsStandInModuleOrder) {
  const std::vector<std::string> local = {"Dummy", "StartOfHour", "EndOfHour"};
  const std::vector<std::string> network = {"SubPlaylistContainer", "NextFromSubPlaylist", "AllFromSubPlaylist"};
  auto kinds = [](std::vector<TModuleCreator> iModules) {
    TLoggedRoot root;
    TRef<test::TChosenModulesInstance> instance =
        test::TChosenModulesInstance::Create(root.Root(), std::move(iModules));
    instance->Initialize();
    std::vector<std::string> result;
    for (const TRef<IFactoryClass>& c : instance->GetFactory()->GetClasses(IDBTemplateItem::IID))
      result.push_back(c->GetClassID());
    instance->Finalize();
    return result;
  };
  auto endsWith = [](const std::vector<std::string>& iAll, std::vector<std::string> iTail) {
    return iAll.size() >= iTail.size() && std::equal(iTail.begin(), iTail.end(), iAll.end() - iTail.size());
  };
  const std::vector<std::string> lite = kinds({test::Module<TDBLiteModule>()});
  EXPECT_TRUE(endsWith(lite, local)) << ::testing::PrintToString(lite);
  const std::vector<std::string> both = kinds({test::Module<TDBLiteModule>(), test::Module<TDBProModule>()});
  std::vector<std::string> expected = lite;
  expected.insert(expected.end(), network.begin(), network.end());
  EXPECT_EQ(both, expected);
  const std::vector<std::string> regions =
      kinds({test::Module<TDBLiteModule>(), test::Module<TDBProModule>(), test::Module<TRegionsModule>()});
  expected.push_back("RegionContainer");
  EXPECT_EQ(regions, expected);
  EXPECT_EQ(kinds({test::Module<TRegionsModule>()}), std::vector<std::string>{"RegionContainer"});
}

}  // namespace
}  // namespace tarvok

namespace tarvok {
namespace {

// A database section of the song-list source is made by the SQL databases module's class and
// connects when the databases connect at the start of the playout.
TEST(Modules, SongListSectionConnectsAtStart) {
  TLoggedRoot root;
  const std::string songs = (root.dir / "songs.db").string();
  {
    TRef<ISQLConnection> db = CreateSQLConnection("DriverID=SQLite;Database=\"" + songs + "\"");
    db->PrepareStatement("CREATE TABLE songlist (ID integer PRIMARY KEY, artist text, title text, filename text, "
                         "duration integer, info text, xfade text)")
        ->ExecuteUpdatePrepared();
    db->PrepareStatement("INSERT INTO songlist VALUES (1, 'Band', 'Song', '/m/a.mp3', 1500, '', '')")
        ->ExecuteUpdatePrepared();
  }
  TRef<TTarvokInstance> instance = TTarvokInstance::Create(root.Root(), "playout");
  TRef<IConfigValues> section = NewConfigValues();
  section->SetText("Type=SAM4\nProtocol=SQLite\nDatabase=" + songs);
  TRef<IConfigValuesList> sections = NewConfigValuesList();
  sections->Add(TRef<IInterface>(section.Get()));
  instance->GetConfig()->WriteMultiSectionValues(ccDatabase, "Database", sections);
  instance->Initialize();

  TRef<IDatabaseList> databases = instance->GetDatabases();
  ASSERT_EQ(databases->GetCount(), 1);
  TRef<IDatabase> source = databases->GetItem(0);
  EXPECT_TRUE(Supports<ISQLDatabase>(source));
  EXPECT_EQ(source->GetUniqueID(), "SAM4::" + songs);
  databases->ConnectAllSync();
  EXPECT_EQ(source->GetState(), dsConnected) << source->GetErrorMessage();
  EXPECT_EQ(source->CreatePlaylistItem("1")->GetTitle(), "Song");
  instance->Finalize();
}

}  // namespace
}  // namespace tarvok
