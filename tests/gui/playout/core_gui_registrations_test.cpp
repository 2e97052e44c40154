// Tests of what the GUI adds to the "CoreGUI" module: the classes under each key in the module's
// order (checked against the whole order, so a class that joins at the wrong place fails), the
// output of the PFL player screen object, and the GUI's command lines for the engine's layout.
#include "gui/playout/core_gui_registrations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/config_dialog.h"
#include "gui/base/instance_form.h"
#include "gui/items/edit_item_form.h"
#include "gui/items/edit_item_page.h"
#include "instance/instance.h"
#include "instance/modules.h"
#include "services/module.h"
#include "services/service_lists.h"
#include "services/services.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// One expected registration: the key as GUID text and the name of the class listed under it. A
// class that belongs under several keys has a row for each.
struct TRow {
  const char* Key;
  const char* ClassName;
};

// The keys are kept as text because the test compares them as strings and parses them into a TGUID
// only when it asks the factory.
constexpr const char* kConfigForm = "{13D2D4D6-1681-4179-BFF6-A5AE1C0BAEF7}";
constexpr const char* kScriptPlugin = "{ACB9E607-206A-4DF7-8D22-FD8E625A7FE0}";
constexpr const char* kMainWindow = "{F1B4F65B-1B71-44F9-A829-FBD3EF49A2AA}";
constexpr const char* kToolWindow = "{044C6005-9F54-4E4A-9B4C-9D1E35CD09AB}";
constexpr const char* kBrowser = "{2E157EF2-D98D-4C5A-8C10-FD463B21C249}";
constexpr const char* kRecycleBin = "{1D4C9130-6BC7-44AE-88FB-612B06817EF1}";
constexpr const char* kDirectory = "{C48BF3EC-7D3E-49E0-87E9-C0B58435AC9D}";
constexpr const char* kDirectoryTree = "{C349A942-09D4-4EC1-A030-9593EEF94BB3}";
constexpr const char* kConfigPage = "{71FD2D00-FE00-4AAD-BE2D-C061AB61F5F8}";
constexpr const char* kControlPanel = "{68B41B3E-5643-45AB-B19F-68E96FC8EABF}";
constexpr const char* kItemPage = "{A749BB09-8EC7-4C7A-BAEA-A26A44185D74}";
constexpr const char* kCueEditor = "{CFE61657-4E38-424F-BA45-8C1F02D06B93}";

// The module's whole order, classes that are not part of the program yet included.
const TRow kFullOrder[] = {
    {kConfigForm, "TBaseActionConfigForm"}, {kConfigForm, "TActionListActionConfigForm"},
    {kConfigForm, "TBaseFileActionConfigForm"}, {kConfigForm, "TBaseStringActionConfigForm"},
    {kConfigForm, "TComPortActionConfigForm"}, {kConfigForm, "TURLActionConfigForm"},
    {kConfigForm, "TStreamActionConfigForm"}, {kConfigForm, "TDatabaseActionConfigForm"},
    {kConfigForm, "TDatabasePlaylistActionConfigForm"}, {kConfigForm, "TExecuteCommandActionConfigForm"},
    {kConfigForm, "TDownloadFileActionConfigForm"}, {kConfigForm, "TBaseCueDataItemConfigForm"},
    {kConfigForm, "TTrackCueDataItemConfigForm"},
    {kScriptPlugin, "TCoreGUINotificationScriptPlugin"},
    {kMainWindow, "TConfigMainWindowClass"}, {kMainWindow, "TTagMainWindowClass"},
    {kToolWindow, "TTimeToolWindowForm"}, {kToolWindow, "TLEDClockToolWindowForm"},
    {kToolWindow, "THourCountdownToolWindowForm"}, {kToolWindow, "TPlayerCountdownToolWindowForm"},
    {kToolWindow, "TCommentViewerToolWindowForm"}, {kToolWindow, "TOnAirStatusToolWindowForm"},
    {kToolWindow, "TOnAirSwitchToolWindowForm"}, {kToolWindow, "TButtonToolWindowForm"},
    {kToolWindow, "TALButtonToolWindowForm"}, {kToolWindow, "TStaticTextToolWindowForm"},
    {kToolWindow, "TImageToolWindowForm"}, {kToolWindow, "TPFLToolWindowForm"},
    {kConfigForm, "TBaseTimeToolWindowConfigForm"}, {kConfigForm, "TBaseTextToolWindowConfigForm"},
    {kConfigForm, "TCommentViewerToolWindowConfigForm"}, {kConfigForm, "TImageToolWindowConfigForm"},
    {kConfigForm, "TLEDClockToolWindowConfigForm"}, {kConfigForm, "TOnAirStatusToolWindowConfigForm"},
    {kConfigForm, "TPlayerCountdownToolWindowConfigForm"}, {kConfigForm, "TStaticTextToolWindowConfigForm"},
    {kConfigForm, "TButtonToolWindowConfigForm"}, {kConfigForm, "TALButtonToolWindowConfigForm"},
    {kConfigForm, "TStandardAttributeConfigForm"},
    {kBrowser, "TDirectoryBrowserForm"}, {kBrowser, "TDirectoryTreeBrowserForm"},
    {kBrowser, "TPlaylistFileBrowserForm"}, {kBrowser, "TDummyObject"},
    {kBrowser, "TDatabaseBrowserForm"}, {kBrowser, "TDatabaseSearchBrowserForm"},
    {kBrowser, "TDatabasePlaylistBrowserForm"}, {kBrowser, "TDummyObject"},
    {kBrowser, "TClockBrowserForm"}, {kBrowser, "TLEDClockBrowserForm"},
    {kBrowser, "TCommentViewerBrowserForm"}, {kBrowser, "TDummyObject"},
    {kBrowser, "TRecycleBinBrowserForm"},
    {kRecycleBin, "TRecycleBinBrowserForm"},
    {kDirectory, "TDirectoryBrowserForm"},
    {kDirectoryTree, "TDirectoryTreeBrowserForm"},
    {kConfigPage, "TAudioDevicesConfigPageForm"}, {kConfigPage, "TDatabasesConfigPageForm"},
    {kConfigPage, "TRemotesConfigPageForm"}, {kConfigPage, "TLogInterfacesConfigPageForm"},
    {kConfigPage, "TStandardActionsConfigPageForm"}, {kConfigPage, "TSerialPortsConfigPageForm"},
    {kConfigPage, "TPasswordsConfigPageForm"}, {kConfigPage, "TGlobalProgressBarConfigPageForm"},
    {kConfigPage, "TSystemLogConfigPageForm"}, {kConfigPage, "TDataFoldersConfigPageForm"},
    {kConfigPage, "TFileImportConfigPageForm"}, {kConfigPage, "TFileManagementConfigPageForm"},
    {kConfigPage, "TSettingsConfigPageForm"}, {kConfigPage, "TFileExtensionsConfigPageForm"},
    {kConfigPage, "TCartwallGeneralConfigPageForm"}, {kConfigPage, "TCartwallOptionsConfigPageForm"},
    {kConfigPage, "TCartwallFavoritesConfigPageForm"}, {kConfigPage, "TGUIConfigPageForm"},
    {kConfigPage, "TBrowserConfigPageForm"}, {kConfigPage, "TOptionsConfigPageForm"},
    {kConfigPage, "TFeaturesConfigPageForm"}, {kConfigPage, "TModulesConfigPageForm"},
    {kConfigPage, "TRepositoryConfigPageForm"}, {kConfigPage, "TScreenObjectsConfigPageForm"},
    {kConfigPage, "TCueEditorConfigPageForm"}, {kConfigPage, "TDefaultDirectoriesConfigPageForm"},
    {kConfigPage, "TStandardAttributesConfigPageForm"},
    {kControlPanel, "TAudioDevicesConfigPageForm"}, {kControlPanel, "TDatabasesConfigPageForm"},
    {kControlPanel, "TRemotesConfigPageForm"}, {kControlPanel, "TStandardActionsConfigPageForm"},
    {kControlPanel, "TLogInterfacesConfigPageForm"}, {kControlPanel, "TDataFoldersConfigPageForm"},
    {kControlPanel, "TFileImportConfigPageForm"}, {kControlPanel, "TFileManagementConfigPageForm"},
    {kControlPanel, "TSettingsConfigPageForm"}, {kControlPanel, "TFileExtensionsConfigPageForm"},
    {kControlPanel, "TOptionsConfigPageForm"}, {kControlPanel, "TModulesConfigPageForm"},
    {kControlPanel, "TStandardAttributesConfigPageForm"},
    {kItemPage, "TGeneralEditPlaylistItemPageForm"}, {kItemPage, "TAttributesEditPlaylistItemPageForm"},
    {kItemPage, "TFileEditPlaylistItemPageForm"}, {kItemPage, "TPlaybackEditPlaylistItemPageForm"},
    {kItemPage, "TCueEditorEditPlaylistItemPageForm"}, {kItemPage, "TContainerEditPlaylistItemPageForm"},
    {kItemPage, "TStreamEditPlaylistItemPageForm"},
    {kCueEditor, "TTextCueEditorForm"},
};

// Gives the name of the class behind a factory entry. The two adapter kinds are asked for the
// class they wrap, since the adapter's own type name would match no row of the table.
std::string ClassNameOfFactoryClass(IFactoryClass& iClass) {
  if (auto* form = dynamic_cast<gui::TBaseInstanceFormAdapter*>(&iClass)) return form->ClassName();
  if (auto* plain = dynamic_cast<TFactoryClassAdapter*>(&iClass)) return plain->Class().ClassName();
  // Any other entry stands for itself. typeid on the reference yields the dynamic type, not
  // IFactoryClass.
  return ClassNameOf(typeid(iClass));
}

// Keeps the factory's order and its duplicates, because both are part of what the test compares.
std::vector<std::string> ClassNames(IFactory& iFactory, const TGUID& iKey) {
  std::vector<std::string> names;
  for (const TRef<IFactoryClass>& c : iFactory.GetClasses(iKey)) names.push_back(ClassNameOfFactoryClass(*c));
  return names;
}

// Registers the module in a fresh factory and compares each key's list with the rows of
// kFullOrder, leaving out classes that the module did not register anywhere. Rows can therefore
// wait in the table for a class to arrive, while a class that is registered but has no row, or
// sits in the wrong place, makes the lists differ.
TEST(CoreGUIRegistrations, EachKeyListsItsClassesInTheModulesOrder) {
  // Catches a row lost or added by accident in the table above; a deliberate change there has to
  // change this number too.
  EXPECT_EQ(std::size(kFullOrder), 103u);
  ASSERT_EQ(gui::CoreGUIRegistrationTable().size(), std::size(kFullOrder));
  gui::InstallCoreGUIModule();
  // Installing twice must have the same effect as installing once. Doubled registrations would
  // show up as repeated names in the lists below.
  gui::InstallCoreGUIModule();
  TFactory factory(nullptr);
  RunModuleRegistrations("CoreGUI", factory);

  // The distinct keys in order of first appearance. kConfigForm occurs in two separate runs of
  // rows, 13 and 11 long, but is one key and so gives one list of up to 24 names.
  std::vector<std::string> keys;
  for (const TRow& row : kFullOrder)
    if (std::find(keys.begin(), keys.end(), row.Key) == keys.end()) keys.push_back(row.Key);
  // The classes the program has: whatever the module registered under any of its keys.
  std::set<std::string> built;
  // The names are pooled over all keys on purpose. TDirectoryBrowserForm has rows under kBrowser
  // and kDirectory, so once it is registered under either it is expected under both, and a
  // forgotten second registration fails.
  for (const std::string& key : keys)
    for (const std::string& name : ClassNames(factory, TGUID::Parse(key.c_str()))) built.insert(name);
  // Without this check a module that registered nothing would pass, since every expected list
  // would be empty as well.
  ASSERT_FALSE(built.empty());

  for (const std::string& key : keys) {
    std::vector<std::string> expected;
    // Filtering keeps the order of the rows and their repeats: once TDummyObject is registered, it
    // is expected three times under kBrowser, each time at its own position between the browsers.
    for (const TRow& row : kFullOrder)
      if (row.Key == key && built.count(row.ClassName)) expected.push_back(row.ClassName);
    // The key goes into the message because the loop runs the same comparison for each of them.
    EXPECT_EQ(ClassNames(factory, TGUID::Parse(key.c_str())), expected) << "key " << key;
  }

  // The item editor's tabs and the separators of the browser menu, as the factory names them.
  std::vector<std::string> pageIDs;
  // Class IDs are a separate matter from class names: the page with the class
  // TGeneralEditPlaylistItemPageForm is found under the ID "General". These IDs are checked in
  // full, so all seven pages must be present.
  for (const TRef<IFactoryClass>& c : factory.GetClasses(gui::IEditPlaylistItemPageAdapter::IID))
    pageIDs.push_back(c->GetClassID());
  EXPECT_THAT(pageIDs, ElementsAre("General", "Attributes", "File", "Playback", "CueEditor", "Container", "Stream"));
  for (const TRef<IFactoryClass>& c : factory.GetClasses(gui::kBrowserKey)) {
    // Real browsers are passed over; only the separators have to share the one ID.
    if (ClassNameOfFactoryClass(*c) != "TDummyObject") continue;
    EXPECT_EQ(c->GetClassID(), "DummyObject");
  }
  // Several entries answer to this ID, and creating by it must still give an object.
  EXPECT_TRUE(factory.CreateObjectByClassID(gui::kBrowserKey, "DummyObject"));
}

class TLayoutInfo : public TInterfacedObject, public virtual IEngineInfo {
 public:
  int32_t GetPlaybackControlCount() override { return 1; }
  // The same count for whichever playlist is asked about.
  int32_t GetPlayerCount(int32_t) override { return 3; }
  int32_t GetCartPlayerCount() override { return 0; }
  void SetCartPlayerCount(int32_t) override {}
};

// Runs a whole instance on a temporary root whose configuration describes two playlists with two
// players each, and hands the tests its core GUI module.
class CoreGUIModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the module is installed by the time the instance initializes and
    // FindModule looks for it.
    gui::InstallCoreGUIModule();
    fs::create_directories(fRoot / "config");
    // Written before the instance is created, so the layout is in place when the configuration is
    // read.
    test::WriteFile(fRoot / "config" / "Tarvok.ini",
                    "[General]\r\nPlaylistCount=2\r\n[Playlist0]\r\nPlayerCount=2\r\n[Playlist1]\r\nPlayerCount=2\r\n");
    fInstance = TTarvokInstance::Create(fRoot.Path().string(), "playout");
    fInstance->Initialize();
    fModule = FindModule<ICoreGUIModule>(TRef<ITarvokInstance>(fInstance.Get()), true);
  }
  // The fixture lets go of its module reference before the instance shuts down, so it holds no
  // part of the instance past Finalize.
  void TearDown() override {
    fModule = nullptr;
    fInstance->Finalize();
  }

  test::TempDir fRoot;
  TRef<TTarvokInstance> fInstance;
  TRef<ICoreGUIModule> fModule;
};

TEST_F(CoreGUIModule, CommandsFollowTheConfiguredLayoutWithoutAnEngine) {
  // No engine is registered here, so the layout comes from the configuration. The playlists give 2
  // x 32 x 3 = 192 lines, the players 4 x (4 + 16 x 3) = 208, and 13 lines do not depend on the
  // layout, which makes 413.
  const std::vector<std::string> lines = StringsToVector(fModule->GetCommandList());
  // 2 playlists x (28 view options + 4 progress-bar options) x 3 words
  // + 4 players x (1 load + 3 extra PFL + (12 panel options + 4 progress-bar options) x 3 words) + 13.
  ASSERT_EQ(lines.size(), 413u);
  // Commands count from 1 while the configuration sections count from 0, so [Playlist0] is
  // PLAYLIST 1. The first and last lines also pin the order: playlists at the start, browser
  // commands at the end.
  EXPECT_EQ(lines.front(), "PLAYLIST 1 GUIOPTION ColumnHeaders ON");
  EXPECT_EQ(lines.back(), "BROWSER SHOW/HIDE");
  // Compares whole lines, so a command that merely starts the same way does not count as present.
  auto has = [&lines](const std::string& iLine) { return std::find(lines.begin(), lines.end(), iLine) != lines.end(); };
  // Players are written as playlist and player, so "2-2" is the last one configured. The lines
  // expected to be absent are the AutoHide option, which is not offered as a command for either
  // bar, and a third player or playlist beyond the layout.
  struct TCase {
    const char* Line;
    bool Present;
  } cases[] = {
      {"PLAYLIST 2 GUIOPTION AlbumArt ON/OFF", true},    {"PLAYLIST 1 PROGRESSBAR NearestRamp OFF", true},
      {"PLAYLIST 1 PROGRESSBAR AutoHide ON", false},     {"PLAYER 2-2 LOAD", true},
      {"PLAYER 1-1 EXTRAPFL ON/OFF", true},              {"PLAYER 1-2 GUIOPTION TransparentButtons OFF", true},
      {"PLAYER 2-1 PROGRESSBAR Enabled ON", true},       {"PLAYER 1-1 PROGRESSBAR AutoHide OFF", false},
      {"PLAYER 1-3 LOAD", false},                        {"PLAYLIST 3 GUIOPTION Icons ON", false},
      {"BROWSER CURSOR LEFT", true},                     {"BROWSER TOGGLE SELECT", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(has(c.Line), c.Present) << c.Line;
  // The instance's vocabulary takes them in.
  const std::vector<std::string> all = StringsToVector(fInstance->GetCommandList());
  // The module's lines must also reach the list of the instance, not only its own.
  EXPECT_NE(std::find(all.begin(), all.end(), "PLAYER 2-2 GUIOPTION CueMode ON/OFF"), all.end());
}

// A registered engine takes precedence over the configuration, both where it has more than the
// configuration and where it has less.
TEST_F(CoreGUIModule, CommandsFollowTheRunningEngine) {
  TRef<TLayoutInfo> engine = MakeRef<TLayoutInfo>();
  // The object is added and later removed through its IEngineInfo part, so both calls name it by
  // the same pointer.
  fInstance->GetClients()->AddStrong(TRef<IInterface>(static_cast<IEngineInfo*>(engine.Get())));
  const std::vector<std::string> lines = StringsToVector(fModule->GetCommandList());
  // One playlist gives 32 x 3 = 96 lines, its three players 3 x 52 = 156, and with the 13 fixed
  // lines the total is 265.
  EXPECT_EQ(lines.size(), 32u * 3 + 3 * (4 + 16 * 3) + 13);
  // Player 1-3 exists only in the engine and playlist 2 only in the configuration, so this pair
  // shows that the two layouts are not merged.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PLAYER 1-3 LOAD"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "PLAYLIST 2 GUIOPTION Icons ON"), lines.end());
  // The engine was added with a strong reference, so it is taken out before TearDown finalizes the
  // instance. The checks above use EXPECT, which lets a failing test still get here.
  fInstance->GetClients()->Remove(static_cast<IEngineInfo*>(engine.Get()));
}

// Reads the instance's own factory, which holds the registrations of more than one module. The
// first twelve IDs match the twelve kToolWindow rows of kFullOrder; the last two must follow them
// and not mix in.
TEST_F(CoreGUIModule, TheAdvancedModuleAddsTheEventCountdownAndTheTalkTimerAfterTheCoreWindows) {
  std::vector<std::string> ids;
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(gui::IToolWindow::IID))
    ids.push_back(c->GetClassID());
  EXPECT_THAT(ids, ElementsAre("Time", "LEDClock", "HourCountdown", "PlayerCountdown", "CommentViewer", "OnAirStatus",
                               "OnAirSwitch", "Button", "ExtendedButton", "StaticText", "Image", "PFLPlayer",
                               "EventCountdown", "TalkTimer"));
}

TEST_F(CoreGUIModule, DeclaresThePFLOutputsWithReadablePaths) {
  // The cue editor's output is declared by this call, whereas the test expects the one for the PFL
  // screen object without declaring it.
  gui::DeclareCueEditorOutput(TRef<ITarvokInstance>(fInstance.Get()));
  TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig();
  struct TCase {
    const char* ID;
    const char* Path;
  } cases[] = {{"PFLScreenObject", "PFL\\PFL Player Screen Object"}, {"CueEditor", "PFL\\Cue Editor"}};
  for (const TCase& c : cases) {
    // Counts the matches instead of stopping at the first, so an output declared twice fails just
    // like one that is missing.
    int found = 0;
    for (int32_t i = 0; i < devices->GetNodeCount(); ++i) {
      const TAudioDeviceNodeInfo node = devices->GetNode(i);
      if (node.ID != c.ID) continue;
      ++found;
      EXPECT_EQ(node.DeviceType, TAudioDeviceType::adtPlayback) << c.ID;
      EXPECT_EQ(node.DefaultID, "DefaultPFL") << c.ID;
      // The part before the backslash is the group, and both outputs share the group "PFL".
      EXPECT_EQ(node.ReadablePath, c.Path) << c.ID;
      // The filter is the interface ID of playback devices, in line with the playback type checked
      // above.
      EXPECT_EQ(node.FilterGUID, IPlaybackDevice::IID) << c.ID;
    }
    EXPECT_EQ(found, 1) << c.ID;
  }
  EXPECT_EQ(fModule->GetDescription(), "Core GUI Module");
}

}  // namespace
}  // namespace tarvok
