// The configuration utility's window: the option-set table, loading and saving the playlists and
// players (read back by Python's configparser), the page tree, editing, cancel, the first show.
#include "gui/playout/config_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/config_dialog.h"
#include "gui/base/config_gui_fixtures.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/playout/config_import.h"
#include "gui/playout/option_sets.h"
#include "gui/playout/password_check.h"
#include "instance/instance.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "services/logging.h"
#include "support/headless_program.h"
#include "support/ini_by_configparser.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TBaseConfigPageForm;
using gui::TConfigForm;

// ---- the option-set table ----------------------------------------------------------------------------

template <class S>
std::vector<std::string> MemberKeys(uint32_t iMask) {
  // Bit i of the mask stands for the element with ordinal i, so the keys come out in the order of
  // the enumeration. A mask of 5 gives the keys of elements 0 and 2. Bits from kCount upwards are
  // not looked at.
  std::vector<std::string> keys;
  for (int i = 0; i < S::kCount; ++i)
    if (iMask & (1u << i)) keys.push_back(TEnum<typename S::TElement>::ToKey(static_cast<typename S::TElement>(i)));
  return keys;
}

TEST(OptionSets, StorageDefaultsAndShownMembers) {
  using namespace gui;
  // One row holds what the table must say about an option set: where it is stored, how its keys
  // are built and which members are on by default. The two key lists must follow the order of the
  // enumeration, because they are compared as vectors.
  struct TCase {
    TOptionSetID id;
    const char* category;
    const char* section;  // for playlist 1, player 2
    const char* prefix;
    const char* postfix;
    std::vector<std::string> defaults;
    std::vector<std::string> hidden;  // members not shown nor written
  };
  // The set passed in serves only to name its type. Its contents are ignored and the keys come
  // from the mask alone.
  const auto keysOf = [](auto iSet, uint32_t iMask) { return MemberKeys<decltype(iSet)>(iMask); };
  const TCase cases[] = {
      {osPlaybackControl, "Tarvok", "Playlist1", "", "",
       {"AllowAutomation", "CleanUpHistory", "CleanUpHistoryTop", "AutoSaveEvents", "UseRecycleBin",
        "HandleFixedTime", "FixedTimeWaitHard"}, {}},
      {osControlBar, "gui", "ControlBar1", "", "",
       {"Visible", "SeparateAutomationButtons", "AssistNextButton", "AutomationFlash", "ShowEvents", "ShowDuration",
        "ShowPlayedItemsButton", "ShowEditButton"}, {}},
      {osPlaylistProgressBar, "gui", "Playlist1", "ProgressBar", "", {"Enabled", "Ramp", "Split"}, {"AutoHide"}},
      {osPlayerControl, "Tarvok", "Player1_2", "", "",
       {"AutoLoad", "AutoUnloadSTOP", "AutoUnloadEOF", "AutoStopOnEOF", "AutoReleasePause", "UseInAutomation",
        "HistoryOnClose", "Logging", "IndependentPFLEndMon"}, {}},
      {osPlayerGUI, "gui", "Player1_2", "", "",
       {"TruncateTime", "CueEditor", "FlashEOFWarning", "CueMode", "VolumeSlider"}, {"Dragging"}},
      {osPlayerButtons, "gui", "Player1_2", "Show", "Button",
       {"Start", "Stop", "Pause", "Close", "PFL", "Loop", "Hook", "FadeOut", "Reset"}, {}},
      {osPlayerProgressBar, "gui", "Player1_2", "ProgressBar", "", {"Enabled", "Ramp", "Split"}, {"AutoHide"}},
      {osPlayerWaveform, "gui", "Player1_2", "Waveform", "",
       {"Visible", "CurrentPositionLine", "CurrentPositionColor", "CueData", "MouseNavigation"},
       {"CueDataTest", "Titles"}},
      {osPlayerPeakmeter, "gui", "Player1_2", "Peakmeter", "", {"Visible", "OverloadIndicator"}, {}},
  };
  for (const TCase& c : cases) {
    const TOptionSetStorage& s = OptionSetStorage(c.id);
    SCOPED_TRACE(c.section + std::string(" ") + c.prefix);
    EXPECT_EQ(s.Category, std::string(c.category));
    // With playlist 1 and player 2 a player set gives "Player1_2", while the playlist and control
    // bar sets use the playlist number alone, as in "Playlist1".
    EXPECT_EQ(OptionSetSection(s, 1, 2), c.section);
    EXPECT_EQ(s.Prefix, std::string(c.prefix));
    EXPECT_EQ(s.Postfix, std::string(c.postfix));
    std::vector<std::string> defaults, hidden;
    // The element type must be known at compile time to turn bits into key names, hence one branch
    // for each set type. The hidden members are worked out for the sets that have some, so a set
    // that gains its first hidden member needs that line as well.
    switch (c.id) {
      case osPlaybackControl: defaults = keysOf(TPlaybackControlOptions(), s.Default); break;
      case osControlBar: defaults = keysOf(gui::TControlBarOptions(), s.Default); break;
      case osPlaylistProgressBar:
      case osPlayerProgressBar:
        defaults = keysOf(TProgressBarOptions(), s.Default);
        // The complement of Shown also sets the bits above the last member. The mask of the full
        // set cuts them off, which leaves just the members that are not shown.
        hidden = keysOf(TProgressBarOptions(), ~s.Shown & TProgressBarOptions::All().ToMask());
        break;
      case osPlayerControl: defaults = keysOf(TPlayerControlOptions(), s.Default); break;
      case osPlayerGUI:
        defaults = keysOf(gui::TPlayerOptions(), s.Default);
        hidden = keysOf(gui::TPlayerOptions(), ~s.Shown & gui::TPlayerOptions::All().ToMask());
        break;
      case osPlayerButtons: defaults = keysOf(TPlayerButtons(), s.Default); break;
      case osPlayerWaveform:
        defaults = keysOf(gui::TWaveformOptions(), s.Default);
        hidden = keysOf(gui::TWaveformOptions(), ~s.Shown & gui::TWaveformOptions::All().ToMask());
        break;
      case osPlayerPeakmeter: defaults = keysOf(gui::TPeakmeterOptions(), s.Default); break;
      default: break;
    }
    EXPECT_EQ(defaults, c.defaults);
    EXPECT_EQ(hidden, c.hidden);
  }
  // Pins the bit positions and not just the names. 0x201D has bits 0, 2, 3, 4 and 13 set, which
  // are the five defaults in the row above, so inserting a member in between would be noticed.
  EXPECT_EQ(OptionSetStorage(osPlayerWaveform).Default, 0x201Du);
  // This set has no row in the table, so only its mask is compared.
  EXPECT_EQ(OptionSetStorage(osPlaylistGUI).Default, gui::kDefaultPlaylistGUIOptionsMask);
}

// ---- the form over a root folder ---------------------------------------------------------------------

template <int N>
struct TPagePath {
  // The path of a page is asked from its class and not from an object, so each N needs a static
  // string of its own that a test can set at run time.
  static std::string Value;
};
template <int N>
std::string TPagePath<N>::Value;

// The form creates the pages itself and the tests hold no pointer to them, so all pages report
// into this one list. It also shows the order of calls across pages. SetUp empties it.
std::vector<std::string> gPageCalls;
// The number of the page whose Save raises, or -1 for none.
int gFailingPage = -1;

// A configuration page that does nothing but record how it is called. The number makes each
// instantiation a class of its own, so several can be registered side by side.
template <int N>
class TTestPage : public TBaseConfigPageForm {
 public:
  // The form must create its pages as not being at run time, and any page made otherwise fails the
  // test here.
  TTestPage(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
      : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
    EXPECT_FALSE(iRuntime);
  }
  static std::string GetPath() { return TPagePath<N>::Value; }
  void Save() override {
    // Recorded before the exception is raised, so a refused Save still shows up in the list.
    gPageCalls.push_back("Save " + std::to_string(N));
    if (gFailingPage == N) throw EMessage("refused");
  }
  void SavePermanently() override { gPageCalls.push_back("Perm " + std::to_string(N)); }
};

class ConfigForm : public ::testing::Test {
 protected:
  // The config folder has to exist before a test writes its files. Message boxes never open: their
  // text is recorded and the answer is the button index in fAnswer, read at that moment, so a test
  // can change it between two questions.
  void SetUp() override {
    test::EnsureQtApplication();
    std::filesystem::create_directories(fRoot / "config");
    gPageCalls.clear();
    gFailingPage = -1;
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      fDialogs.push_back(iRequest.Text);
      return fAnswer;
    });
  }
  // The form is destroyed before its instance is finalized. Both hooks may refer to this fixture
  // or to locals of the test, so they must not stay installed.
  void TearDown() override {
    form.reset();
    if (instance) instance->Finalize();
    instance = nullptr;
    gui::SetMessageDialogHook(nullptr);
    gui::SetPasswordPromptHook(nullptr);
  }

  void WriteIni(const std::string& iCategory, const std::string& iText) {
    test::WriteFile(fRoot / "config" / (iCategory + ".ini"), iText);
  }
  std::filesystem::path Ini(const std::string& iCategory) { return fRoot / "config" / (iCategory + ".ini"); }
  std::map<std::string, std::string> Read(const std::string& iCategory) {
    return test::ReadIniByConfigParser(Ini(iCategory).string());
  }

  // The instance over the files as they stand, with test pages at the given paths.
  void Open(const std::vector<std::string>& iPagePaths = {}) {
    // The root folder is passed with a slash at its end. An override is used as it stands, so it
    // has to bring its own.
    instance = TTarvokInstance::Create(fRootOverride.empty() ? fRoot.Path().string() + "/" : fRootOverride, "config");
    instance->Initialize();
    IFactory* factory = instance->GetFactory();
    // Adapters for all three page classes are made, but only as many are registered as there are
    // paths. More than three paths would run past these arrays.
    TRef<IFactoryClass> pages[] = {TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TTestPage<0>>().Get()),
                                   TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TTestPage<1>>().Get()),
                                   TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TTestPage<2>>().Get())};
    std::string* paths[] = {&TPagePath<0>::Value, &TPagePath<1>::Value, &TPagePath<2>::Value};
    for (size_t i = 0; i < iPagePaths.size(); ++i) {
      *paths[i] = iPagePaths[i];
      factory->RegisterClass(gui::IConfigPageAdapter::IID, pages[i], 0);
    }
    // Comes last because the form builds its tree while it is constructed: the tests look up the
    // nodes of registered pages directly after Open.
    form = std::make_unique<TConfigForm>(TRef<ITarvokInstance>(instance.Get()));
  }

  // A missing widget is reported by its name, but null is still returned, so a test that uses the
  // result directly does not survive a wrong name.
  template <class T>
  T* Find(const char* iName) {
    T* w = form->findChild<T*>(iName);
    EXPECT_NE(w, nullptr) << iName;
    return w;
  }
  QTreeWidget* Tree() { return Find<QTreeWidget>("tvMenu"); }
  // Levels are separated by backslashes, as in "Playlists\Playlist 1". The assertion leaves only
  // this helper, and the test itself goes on.
  void Select(const std::string& iPath) {
    QTreeWidgetItem* node = form->FindNode(iPath);
    ASSERT_NE(node, nullptr) << iPath;
    form->SelectNode(node);
  }

  // Writes a subtree as one string, with the children in braces and a blank between them, so that
  // a whole tree is compared in one check. A playlist with two players gives "Playlist 1{Player 1
  // Player 2}", and a leaf gives just its name.
  static std::string Dump(QTreeWidgetItem* iNode) {
    std::string s = iNode->text(0).toStdString();
    if (iNode->childCount() == 0) return s;
    s += "{";
    for (int i = 0; i < iNode->childCount(); ++i) s += (i ? " " : "") + Dump(iNode->child(i));
    return s + "}";
  }
  std::vector<std::string> TopLevel() {
    std::vector<std::string> names;
    for (int i = 0; i < Tree()->topLevelItemCount(); ++i) names.push_back(Tree()->topLevelItem(i)->text(0).toStdString());
    return names;
  }

  // Declared first and therefore destroyed last, after the instance and the form that work on this
  // folder.
  test::TempDir fRoot;
  TRef<TTarvokInstance> instance;
  std::unique_ptr<TConfigForm> form;
  std::vector<std::string> fDialogs;
  // Index of the button that answers a question: 0 is "Yes" and 1 is "No". The default of 1 makes
  // an unexpected question come out as a refusal.
  int fAnswer = 1;
  std::string fRootOverride;
};

TEST_F(ConfigForm, StorageCasesOfTheOptionSets) {
  // Covers three ways to store the item types: a list with a blank after the comma, "-" for the
  // empty set, and no key at all for the third player.
  WriteIni("Tarvok",
           "[Playlist0]\nAllowAutomation=0\n"
           "[Player0_0]\nAutoLoadItemTypes=Music, Jingle\n"
           "[Player0_1]\nAutoLoadItemTypes=-\n");
  WriteIni("gui", "[Player0_0]\nDragging=1\nDisplayMode=Explode\nClickCommand=Explode\n");
  Open();
  const gui::TPlaylistConfig& playlist = form->PlaylistConfig(0);
  // AllowAutomation is the first member and so has bit 0, and clearing it in the default mask
  // gives the expected set.
  EXPECT_EQ(playlist.ControlOptions.ToMask(),
            gui::OptionSetStorage(gui::osPlaybackControl).Default & ~1u);  // the default without AllowAutomation
  EXPECT_EQ(form->PlaylistConfig(1).ControlOptions.ToMask(), gui::OptionSetStorage(gui::osPlaybackControl).Default);
  const gui::TPlayerConfig& a = form->PlayerConfig(0, 0);
  EXPECT_EQ(a.AutoLoadItemTypes, TPlaylistItemTypes({pitMusic, pitJingle}));
  // A word that is no member of the enumeration falls back to the default, and the defaults are
  // what gets saved below.
  EXPECT_EQ(a.DisplayMode, gui::dmRemain);
  EXPECT_EQ(a.ClickCommand, pcNone);
  EXPECT_TRUE(form->PlayerConfig(0, 1).AutoLoadItemTypes.Empty());
  // A missing key means all item types, in contrast to "-", which means none. Were "-" not written
  // back for the second player, the next start would turn its empty set into the full one.
  EXPECT_EQ(form->PlayerConfig(0, 2).AutoLoadItemTypes, TPlaylistItemTypes::All());

  Find<QPushButton>("btnSave")->click();
  const auto main = Read("Tarvok");
  // The blank after the comma is gone, since the set is written anew from its members.
  EXPECT_EQ(main.at("Player0_0/AutoLoadItemTypes"), "Music,Jingle");
  EXPECT_EQ(main.at("Player0_1/AutoLoadItemTypes"), "-");
  const auto guiIni = Read("gui");
  EXPECT_EQ(guiIni.at("Player0_0/Dragging"), "1");  // stored, not shown, untouched
  // Counts how many of the twelve member names were written for a player without any stored
  // section. All but the hidden Dragging must be there, which makes 11.
  int playerGuiKeys = 0;
  for (const char* key : {"TruncateTime", "CueEditor", "PFLSaveButtons", "FlashEOFWarning", "ShowRampWhenIdle",
                          "NearestRamp", "SwapArtistTitle", "ItemColor", "CueMode", "VolumeSlider",
                          "TransparentButtons", "Dragging"})
    playerGuiKeys += guiIni.count(std::string("Player0_1/") + key);
  EXPECT_EQ(playerGuiKeys, 11);
  EXPECT_EQ(guiIni.count("Player0_1/Dragging"), 0u);
  EXPECT_EQ(guiIni.at("Player0_0/ClickCommand"), "None");
  EXPECT_EQ(guiIni.at("Player0_0/DisplayMode"), "Remain");
  EXPECT_EQ(main.at("Player0_1/AutoLoadItemTypes"), "-");
  EXPECT_EQ(main.count("Player0_2/AutoLoadItemTypes"), 0u) << "the third player is beyond the count";
}

TEST_F(ConfigForm, BadValuesFallBackWithoutRaising) {
  // Gives one value above its range, one below it and one that is not in the stored colour form.
  WriteIni("Tarvok", "[General]\nPlaylistCount=99\n[Playlist0]\nPlayerCount=-3\n[Player0_0]\nColor=red\n");
  Open();
  // The counts are brought to the nearest limit: 99 playlists become 10 and -3 players become 1. A
  // playlist keeps at least one player, while the number of playlists itself may be 0.
  EXPECT_EQ(form->GetPlaybackControlCount(), 10);
  EXPECT_EQ(form->GetPlayerCount(0), 1);
  // TColor has red in its lowest byte, so this is the colour saved as "#FF0000", the one the first
  // player also gets when nothing is stored.
  EXPECT_EQ(form->PlayerConfig(0, 0).Color, 0x0000FF);
}

TEST_F(ConfigForm, TreeOfPlaylistsPlayersAndDeviceNodes) {
  WriteIni("Tarvok", "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=3\n[Playlist1]\nPlayerCount=3\n");
  Open({"Cartwall\\Options"});
  // The tree counts from 1, while sections and device IDs count from 0: "Playlist 2" with "Player
  // 3" is Player1_2.
  EXPECT_EQ(Dump(form->FindNode("Playlists")),
            "Playlists{Playlist 1{Player 1 Player 2 Player 3} Playlist 2{Player 1 Player 2 Player 3}}");
  // The engine information answers with the counts being edited.
  EXPECT_EQ(instance->GetEngineInfo()->GetPlaybackControlCount(), 2);
  EXPECT_EQ(instance->GetEngineInfo()->GetPlayerCount(1), 3);

  TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig();
  std::vector<std::string> ids;
  std::map<std::string, TAudioDeviceNodeInfo> nodes;
  for (int i = 0; i < devices->GetNodeCount(); ++i) {
    TAudioDeviceNodeInfo node = devices->GetNode(i);
    // Keeps only the nodes whose ID starts with "Player", as a match at position 0 means, and
    // drops the region nodes, which would add entries to the expected list.
    if (node.ID.rfind("Player", 0) != 0 || node.ID.find("_Region") != std::string::npos) continue;
    ids.push_back(node.ID);
    nodes[node.ID] = node;
  }
  // Two playlists with three players each and two nodes for a player, playback and PFL, make
  // twelve. The order matters, since vectors are compared.
  EXPECT_EQ(ids, (std::vector<std::string>{"Player0_0", "Player0_0_PFL", "Player0_1", "Player0_1_PFL", "Player0_2",
                                           "Player0_2_PFL", "Player1_0", "Player1_0_PFL", "Player1_1",
                                           "Player1_1_PFL", "Player1_2", "Player1_2_PFL"}));
  EXPECT_EQ(nodes["Player0_0"].ReadablePath, "Playlist 1\\Player 1\\Playback");
  EXPECT_EQ(nodes["Player0_0"].DefaultID, "Default");
  // A PFL node without a device of its own falls back to the playback node of the same player, and
  // that one falls back to "Default".
  EXPECT_EQ(nodes["Player0_0_PFL"].DefaultID, "Player0_0");
  EXPECT_EQ(nodes["Player1_2_PFL"].ReadablePath, "Playlist 2\\Player 3\\PFL");

  // Lowering a count rebuilds both.
  Find<QSpinBox>("udPlaylistCount")->setValue(1);
  EXPECT_EQ(Dump(form->FindNode("Playlists")), "Playlists{Playlist 1{Player 1 Player 2 Player 3}}");
  EXPECT_EQ(instance->GetEngineInfo()->GetPlaybackControlCount(), 1);
  int players = 0;
  // The comparison counts as 1 or 0, so the sum is the number of nodes left for the second
  // playlist.
  for (int i = 0; i < devices->GetNodeCount(); ++i) players += devices->GetNode(i).ID.rfind("Player1_", 0) == 0;
  EXPECT_EQ(players, 0);
}

TEST_F(ConfigForm, RegisteredPagesFindOrMakeTheirNodes) {
  // One path whose parent does not exist yet, and the same path twice.
  Open({"Foo\\Bar", "Logging", "Logging"});
  // Nodes that had to be made are appended after the designed ones, so "Foo" and the second
  // "Logging" are the last two entries.
  const std::vector<std::string> top = TopLevel();
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[top.size() - 2], "Foo");
  EXPECT_EQ(top.back(), "Logging") << "the second page on a path that has a page gets its own node";
  EXPECT_EQ(Dump(form->FindNode("Foo")), "Foo{Bar}");
  EXPECT_EQ(std::count(top.begin(), top.end(), "Logging"), 2) << "two pages on one path give two nodes";
  // A designed category keeps its node though its children went; a designed leaf without page goes.
  EXPECT_NE(form->FindNode("Cartwall"), nullptr);
  EXPECT_EQ(form->FindNode("Cartwall\\General"), nullptr);
  EXPECT_EQ(form->FindNode("Miscellaneous\\Attributes"), nullptr);
  EXPECT_EQ(form->FindNode("Audio Devices"), nullptr);
  EXPECT_NE(form->FindNode("Advanced\\Upgrade"), nullptr);
  // The sheets of registered pages start at kFirstPageSheet, so three pages need at least that
  // index plus three sheets.
  EXPECT_GE(Find<QStackedWidget>("pcConfig")->count(), TConfigForm::kFirstPageSheet + 3);
}

TEST_F(ConfigForm, SaveWritesTheTablesAndKeepsWhatItDoesNotKnow) {
  // Mixes known keys with a foreign key, a foreign section and a fourth player that lies beyond
  // the player count. A save must leave the last three as they are.
  WriteIni("Tarvok",
           "[General]\nPlaylistCount=2\nOther=keep\n[Elsewhere]\nX=1\n[Player0_3]\nName=D\n");
  WriteIni("gui", "[Unknown]\nY=2\n");
  Open({"Logging", "Databases"});
  Find<QPushButton>("btnSave")->click();
  // Each page is saved and made permanent before the next one has its turn; it is not all saves
  // first and then all permanent saves.
  EXPECT_EQ(gPageCalls, (std::vector<std::string>{"Save 0", "Perm 0", "Save 1", "Perm 1"}));
  EXPECT_FALSE(form->isVisible());
  const auto main = Read("Tarvok");
  EXPECT_EQ(main.at("General/PlaylistCount"), "2");
  EXPECT_EQ(main.at("General/Other"), "keep");
  EXPECT_EQ(main.at("Elsewhere/X"), "1");
  EXPECT_EQ(main.at("Player0_0/Name"), "A");
  EXPECT_EQ(main.at("Player0_0/Color"), "#FF0000");  // red, in the store's colour form
  EXPECT_EQ(main.at("Player0_0/EOFWarning"), "10");
  EXPECT_EQ(main.at("Player0_3/Name"), "D") << "beyond the count: neither written nor erased";
  // With nothing stored the player count is 2, so the section of the third player must not appear.
  EXPECT_EQ(main.count("Player0_2/Name"), 0u);
  EXPECT_EQ(main.at("Playlist1/PlayerCount"), "2");
  EXPECT_EQ(main.count("Playlist2/PlayerCount"), 0u);
  // Switches are written as "on" and "off", also where they come from a default and were never in
  // the file.
  EXPECT_EQ(main.at("Playlist0/AllowAutomation"), "on");
  const auto guiIni = Read("gui");
  EXPECT_EQ(guiIni.at("Unknown/Y"), "2");
  EXPECT_EQ(guiIni.at("Player1_1/ShowStartButton"), "on");
  EXPECT_EQ(guiIni.at("Player1_1/ProgressBarRamp"), "on");
  // AutoHide is a hidden member of the progress bar set, so it is not written although its
  // neighbours are.
  EXPECT_EQ(guiIni.count("Player1_1/ProgressBarAutoHide"), 0u);
  EXPECT_EQ(guiIni.at("Playlist0/TimeFormatDuration"), "hh:n!n:ss");
  EXPECT_EQ(guiIni.at("ControlBar1/Visible"), "on");
}

TEST_F(ConfigForm, APageThatRaisesKeepsTheFormOpen) {
  // The middle one of three pages raises, which shows both what happened before it and what is
  // left out after it.
  gFailingPage = 1;
  Open({"Logging", "Databases", "Actions"});
  form->show();
  QApplication::processEvents();
  Find<QPushButton>("btnSave")->click();
  // The failing page gets no permanent save and the third page is not called at all, while the
  // first page is already complete.
  EXPECT_EQ(gPageCalls, (std::vector<std::string>{"Save 0", "Perm 0", "Save 1"}));
  ASSERT_FALSE(fDialogs.empty());
  // The message must name the page by its path and carry the text of the exception, so that the
  // user knows which page to look at.
  EXPECT_NE(fDialogs.back().find("Databases"), std::string::npos);
  EXPECT_NE(fDialogs.back().find("refused"), std::string::npos);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(Read("Tarvok").at("General/PlaylistCount"), "1") << "keys written before the page stand";
}

TEST_F(ConfigForm, CountZeroAndLoweringThenRaising) {
  // The second player has a name of its own, which must outlive a save made while the count
  // excludes that player.
  WriteIni("Tarvok", "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n[Player0_1]\nName=Second\n");
  Open();
  Select("Playlists\\Playlist 1");
  auto* players = Find<QSpinBox>("udPlayerCount");
  players->setValue(1);
  EXPECT_EQ(Dump(form->FindNode("Playlists")), "Playlists{Playlist 1{Player 1}}");
  Find<QPushButton>("btnSave")->click();
  EXPECT_EQ(Read("Tarvok").at("Player0_1/Name"), "Second");
  // The form goes before the instance is finalized, and the next Open then starts from the files
  // alone, without anything held in memory.
  form.reset();
  instance->Finalize();

  Open();
  Select("Playlists\\Playlist 1");
  // Raising the count brings the player back with its stored name, because lowering it had left
  // the section in the file.
  Find<QSpinBox>("udPlayerCount")->setValue(2);
  Select("Playlists\\Playlist 1\\Player 2");
  EXPECT_EQ(Find<QLineEdit>("edPlayerName")->text().toStdString(), "Second");
  Find<QSpinBox>("udPlaylistCount")->setValue(0);
  EXPECT_EQ(form->FindNode("Playlists")->childCount(), 0);
  // With the file removed, whatever it contains afterwards was written by this one save.
  std::filesystem::remove(Ini("gui"));
  Find<QPushButton>("btnSave")->click();
  EXPECT_EQ(Read("Tarvok").at("General/PlaylistCount"), "0");
  // The parsed keys have the form "section/key", so the check asks whether any section starts with
  // "Playlist".
  for (const auto& [key, value] : Read("gui")) EXPECT_NE(key.rfind("Playlist", 0), 0u) << key;
}

TEST_F(ConfigForm, EditingThePlaylistAndPlayerSheets) {
  WriteIni("Tarvok", "[General]\nPlaylistCount=2\n");
  WriteIni("gui", "[Playlist1]\nTimeFormatDuration=nn:s!s\n");
  Open();
  Select("Playlists\\Playlist 1\\Player 1");
  auto* eof = Find<QLineEdit>("edPlayerEOFWarning");
  EXPECT_EQ(eof->text().toStdString(), "10");
  // The warning time is limited while typing: 5000 becomes 1000 at once. Text that is no number
  // leaves the last good value, so 1000 is still there after "abc".
  eof->setText("5000");
  EXPECT_EQ(form->PlayerConfig(0, 0).EOFWarning, 1000);
  eof->setText("abc");
  EXPECT_EQ(form->PlayerConfig(0, 0).EOFWarning, 1000);
  Find<QLineEdit>("edPlayerName")->setText("On Air");

  Select("Playlists\\Playlist 1");
  // Both playlists share this sheet and its widgets, so the pointers stay good after the selection
  // changes and only the contents are exchanged.
  auto* duration = Find<QComboBox>("cbPlaylistTimeFormatDuration");
  EXPECT_EQ(duration->currentText().toStdString(), "hh:n!n:ss");
  EXPECT_EQ(duration->count(), 6);
  // A text of two lines, which an ini file cannot hold as it is in one value.
  Find<QPlainTextEdit>("memPlaylistAutoCommentFormat")->setPlainText("first\nsecond");
  Select("Playlists\\Playlist 2");
  EXPECT_EQ(duration->currentText().toStdString(), "nn:s!s") << "switching playlists refreshes the shared sheet";
  EXPECT_TRUE(Find<QPlainTextEdit>("memPlaylistAutoCommentFormat")->toPlainText().isEmpty());
  auto* options = Find<QListWidget>("clbPlaybackControlOptions");
  EXPECT_EQ(options->count(), TPlaybackControlOptions::kCount);
  // Item 0 is AllowAutomation, and the second playlist is selected, so the change must land in the
  // configuration with index 1.
  options->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(form->PlaylistConfig(1).ControlOptions.Contains(plcoAllowAutomation));
  // The sheet has been shown for two playlists by now. Filling the list at each change of
  // selection would have doubled the entries.
  EXPECT_EQ(options->count(), TPlaybackControlOptions::kCount) << "lists are filled once";

  Find<QPushButton>("btnSave")->click();
  // The line break is stored as a backslash followed by the letter n, which keeps the value on one
  // line. The second start has to turn it back into a real line break.
  EXPECT_EQ(Read("gui").at("Playlist0/AutoCommentFormat"), "first\\nsecond");
  EXPECT_EQ(Read("Tarvok").at("Player0_0/EOFWarning"), "1000");
  EXPECT_EQ(Read("Tarvok").at("Player0_0/Name"), "On Air");
  EXPECT_EQ(Read("Tarvok").at("Playlist1/AllowAutomation"), "off");
  form.reset();
  instance->Finalize();
  Open();
  EXPECT_EQ(form->PlaylistConfig(0).AutoCommentFormat, "first\nsecond");
}

TEST_F(ConfigForm, CancelWithYesWritesNothing) {
  WriteIni("Tarvok", "[General]\nPlaylistCount=1\n");
  WriteIni("gui", "[Player0_0]\nShowStartButton=0\n");
  // Contents and the write time are both kept, since a save that writes identical text would go
  // unnoticed if only the contents were compared.
  const std::string mainBefore = test::ReadFile(Ini("Tarvok")), guiBefore = test::ReadFile(Ini("gui"));
  const auto mainTime = std::filesystem::last_write_time(Ini("Tarvok"));
  Open();
  form->show();
  Select("Playlists\\Playlist 1\\Player 1");
  Find<QLineEdit>("edPlayerName")->setText("Changed");
  // "No" must leave the form open with the edit in it. Only the second click, answered with "Yes",
  // may close it.
  fAnswer = 1;  // "No"
  Find<QPushButton>("btnCancel")->click();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(fDialogs.back(), "Discard all changes and close?");
  fAnswer = 0;  // "Yes"
  Find<QPushButton>("btnCancel")->click();
  EXPECT_FALSE(form->isVisible());
  form.reset();
  // The instance is shut down before the files are compared, so anything written at that point
  // would be caught as well.
  instance->Finalize();
  instance = nullptr;
  EXPECT_EQ(test::ReadFile(Ini("Tarvok")), mainBefore);
  EXPECT_EQ(test::ReadFile(Ini("gui")), guiBefore);
  EXPECT_EQ(std::filesystem::last_write_time(Ini("Tarvok")), mainTime);
}

TEST_F(ConfigForm, PasswordAndImportQuestionOnFirstShow) {
  // A fresh root: no password, the import question once; "Yes" opens the import page.
  Open();
  // Set before the form is shown, because the import question is answered through the hook as soon
  // as it comes up.
  fAnswer = 0;
  form->show();
  // The question need not have been asked when show returns, so the event loop runs until it has
  // arrived.
  test::ProcessEventsUntil([&] { return !fDialogs.empty(); });
  EXPECT_EQ(fDialogs, (std::vector<std::string>{"Do you want to import the configuration from an older program version?"}));
  EXPECT_EQ(Find<QStackedWidget>("pcConfig")->currentIndex(), TConfigForm::tsUpgrade);
  form->hide();
  // Showing the form a second time must not ask again, so the number of recorded dialogs stays at
  // one.
  form->show();
  QApplication::processEvents();
  EXPECT_EQ(fDialogs.size(), 1u);
  form.reset();
  instance->Finalize();

  // A stored password: a wrong entry is told, Cancel closes; an existing "Tarvok" asks nothing else.
  WriteIni("Tarvok", "[General]\nPlaylistCount=1\n");
  WriteIni("passwords", "[Passwords]\nConfig=secret\n");
  fDialogs.clear();
  // One wrong entry, then an empty optional that stands for Cancel. A third prompt would raise
  // from at(), so the form cannot ask more often unnoticed.
  std::vector<std::optional<std::string>> entries{"wrong", std::nullopt};
  size_t next = 0;
  gui::SetPasswordPromptHook([&](const std::string&) { return entries.at(next++); });
  Open();
  form->show();
  // Waits for both entries to be used up and for the form to have closed. The wrong entry alone
  // would leave it waiting for the next one.
  test::ProcessEventsUntil([&] { return next == 2 && !form->isVisible(); });
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(fDialogs, (std::vector<std::string>{"Invalid password. Try again."}));
  form.reset();
  instance->Finalize();

  // Errors of the start-up are counted once the password is through.
  WriteIni("passwords", "[Passwords]\n");
  fDialogs.clear();
  Open();
  // The start may have logged errors of its own, so the expected number is relative: with none
  // before, the message must say 2.
  const int before = instance->GetLogger()->GetEntries()->GetEntryCount(lcError);
  instance->GetLogger()->SystemLog(lcError, "a page could not be read");
  instance->GetLogger()->SystemLog(lcError, "another one neither");
  form->show();
  test::ProcessEventsUntil([&] { return !fDialogs.empty(); });
  EXPECT_EQ(fDialogs, (std::vector<std::string>{Format("%d error(s) occured during initialization.", before + 2)}));
}

TEST_F(ConfigForm, ImportPageOffersOlderVersionsAndCopies) {
  // Holds two version folders: "4.2" with a configuration to import and "9.9", which serves as the
  // root of the running instance.
  test::TempDir base;
  std::filesystem::create_directories(base / "4.2" / "config");
  test::WriteFile(base / "4.2" / "config" / "Tarvok.ini", "[General]\nPlaylistCount=3\n");
  std::filesystem::create_directories(base / "9.9");
  gui::SetImportBaseFolder(base.Path().string());
  WriteIni("Tarvok", "[General]\nPlaylistCount=1\n");
  // Makes Open use the version folder instead of the fixture's own root. The slash is added
  // because an override is not completed there.
  fRootOverride = (base / "9.9").string() + "/";
  Open();
  ASSERT_NE(form->UpgradeNode(), nullptr);
  form->SelectNode(form->UpgradeNode());
  auto* versions = Find<QTreeWidget>("lvOldVersions");
  ASSERT_EQ(versions->topLevelItemCount(), 1) << "the current root is not offered";
  EXPECT_EQ(versions->topLevelItem(0)->text(0).toStdString(), "4.2");
  // The browse button asks for a folder from the folder's text; Cancel leaves the text.
  std::vector<gui::TFileDialogRequest> asked;
  std::optional<std::string> chosen = (base / "4.2").string();
  // Records each request and answers with the chosen folder, or as cancelled when none is set. It
  // refers to locals of this test and has to be removed before they go out of scope.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked.push_back(iRequest);
    gui::TFileDialogAnswer answer;
    answer.Accepted = chosen.has_value();
    if (chosen) answer.Files = {*chosen};
    return answer;
  });
  // A folder that differs from any offered one, so the request proves that the dialog starts from
  // the text in the field.
  Find<QLineEdit>("edUpgradeFolder")->setText("/nowhere");
  Find<QPushButton>("btnUpgradeSourceSelect")->click();
  // From here on the provider cancels, and the field must keep the folder chosen by the first
  // click.
  chosen.reset();
  Find<QPushButton>("btnUpgradeSourceSelect")->click();
  gui::SetFileDialogProvider(nullptr);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].Folder);
  EXPECT_EQ(asked[0].Title, "Source folder");
  EXPECT_EQ(asked[0].Directory, "/nowhere");
  EXPECT_EQ(Find<QLineEdit>("edUpgradeFolder")->text().toStdString(), (base / "4.2").string());
  EXPECT_TRUE(Find<QPushButton>("btnUpgradeStart")->isEnabled());
  versions->setCurrentItem(versions->topLevelItem(0));
  EXPECT_TRUE(Find<QPushButton>("btnUpgradeStart")->isEnabled());
  fAnswer = 0;
  form->show();
  QApplication::processEvents();
  // Drops the questions of the first show, so the last entry checked below belongs to the import.
  fDialogs.clear();
  Find<QPushButton>("btnUpgradeStart")->click();
  // The import base is global, and the temporary folder it points to disappears with this test.
  gui::SetImportBaseFolder("");
  // The file must arrive in the current root byte for byte, with the three playlists of the old
  // version.
  EXPECT_EQ(test::ReadFile(base / "9.9" / "config" / "Tarvok.ini"), "[General]\nPlaylistCount=3\n");
  ASSERT_FALSE(fDialogs.empty());
  EXPECT_NE(fDialogs.back().find("imported successfully"), std::string::npos);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(ConfigForm, PlayerPageScreenshot) {
  WriteIni("Tarvok", "[General]\nPlaylistCount=2\n");
  Open({"Logging"});
  form->resize(900, 600);
  form->show();
  Select("Playlists\\Playlist 1\\Player 2");
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  // No pixels are compared; the check is only that the form can be drawn and the picture written.
  EXPECT_TRUE(form->grab().save(QString::fromStdString((folder / "config_form_player.png").string()), "PNG"));
}

TEST(ConfigProgram, ShowsTheFormAndEndsOnSigtermWritingNothing) {
  test::TempDir root;
  std::filesystem::create_directories(root / "config");
  const std::filesystem::path log = root / "system.log";
  // The log is sent to a file inside the root, because a line in it is the only sign this test has
  // that the form is up.
  test::WriteFile(root / "config" / "Tarvok.ini",
                  "[SystemLogFile]\r\nFilename=" + log.string() + "\r\n[Options]\r\nOnlyOneInstance=off\r\n");
  const std::string before = test::ReadFile(root / "config" / "Tarvok.ini");
  // The file does not exist until the program has logged something, so that is asked before
  // reading it.
  const auto shown = [&] {
    return std::filesystem::exists(log) &&
           test::ReadFile(log).find("The configuration utility is shown") != std::string::npos;
  };
  // Runs the real executable as a process of its own, since the signal has to end a whole program
  // and not this test.
  test::THeadlessProgram program({TARVOK_EXE, "-rootfolder", root.Path().string() + "/", "-mode", "config"},
                                 root / "out.txt");
  ASSERT_TRUE(program.Started());
  // Looks every 50 milliseconds for up to a minute. The steady clock keeps the limit right even
  // when the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!shown() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(shown()) << test::ReadFile(root / "out.txt");
  program.Signal(SIGTERM);
  // An exit code of 0 means the program handled the signal and shut down in order. If startup or
  // shutdown went wrong, its captured output is shown.
  EXPECT_EQ(program.WaitForExit(), 0) << test::ReadFile(root / "out.txt");
  EXPECT_EQ(test::ReadFile(root / "config" / "Tarvok.ini"), before);
  // A save would have created this file, so its absence shows that ending by signal does not store
  // the defaults.
  EXPECT_FALSE(std::filesystem::exists(root / "config" / "gui.ini"));
}

}  // namespace
}  // namespace tarvok
