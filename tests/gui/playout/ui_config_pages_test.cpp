// The cartwall and user-interface pages of the configuration utility inside its window on a
// temporary root: the cartwall grid with its device nodes and cart-player count, what the pages
// read and write (read back with Python's configparser), the favourites' drag, the language list,
// the screen objects' working list.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/config_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/config/audio_devices_page.h"
#include "gui/playout/cartwall_config_pages.h"
#include "gui/playout/config_form.h"
#include "gui/playout/gui_config_pages.h"
#include "gui/toolwindows/tool_window_fixtures.h"
#include "instance/instance.h"
#include "platform/translate.h"
#include "sound/device_fixtures.h"
#include "support/ini_by_configparser.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TConfigForm;

// A test writes its ini files, opens a page, changes it, saves and reads the files back. Open
// makes the instance if there is none and a new form around it; Close ends both. A test that wants
// changed files to be read again must therefore call Close before the next Open.
class UIPages : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureGuiApplication();
    std::filesystem::create_directories(fRoot / "config");
    // The number of monitors comes from fScreens instead of the machine, so the monitor lists have
    // the same length everywhere.
    gui::SetScreenCountHook([this] { return fScreens; });
    // Each message is answered with 0 and its text kept, so a test can check what was reported and
    // how often.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      fDialogs.push_back(iRequest.Text);
      return 0;
    });
  }
  void TearDown() override {
    // Close comes before the hooks are removed, so a message or a screen query during closing
    // still gets the test's answer. The hooks capture this and must not outlive the fixture.
    Close();
    gui::SetScreenCountHook(nullptr);
    gui::SetMessageDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
  }

  // The category is the file name without its extension: "gui" stands for config/gui.ini.
  void WriteIni(const std::string& iCategory, const std::string& iText) {
    test::WriteFile(fRoot / "config" / (iCategory + ".ini"), iText);
  }
  std::filesystem::path Ini(const std::string& iCategory) { return fRoot / "config" / (iCategory + ".ini"); }
  // Keys come back as section, slash and key, such as "Cartwall/Monitor". A test uses count() to
  // show that a key is absent, while at() throws and so fails the test if the key is missing.
  std::map<std::string, std::string> Read(const std::string& iCategory) {
    return test::ReadIniByConfigParser(Ini(iCategory).string());
  }
  // Needs the instance, because the class goes into its factory. Open calls it for its own page,
  // and a test can call it from iBeforeForm to add further pages.
  template <class T>
  void Register() {
    instance->GetFactory()->RegisterClass(gui::IConfigPageAdapter::IID,
                                          TRef<IFactoryClass>(gui::ConfigPageAdapterOf<T>().Get()), 0);
  }
  // The utility's window with the page class T (and the extra registrations of iBeforeForm).
  template <class T>
  T* Open(const std::function<void()>& iBeforeForm = nullptr) {
    // An instance that is still open is reused. After Close the pointer is null, and a new
    // instance is created and initialised on the same root, as at a new program start.
    if (!instance) {
      instance = TTarvokInstance::Create(fRoot.Path().string() + "/", "config");
      instance->Initialize();
    }
    Register<T>();
    // Runs when the instance exists but the form does not: the one moment at which additional
    // classes can be registered and still be there when the form is built.
    if (iBeforeForm) iBeforeForm();
    form = std::make_unique<TConfigForm>(TRef<ITarvokInstance>(instance.Get()));
    T* page = form->findChild<T*>();
    // ASSERT cannot be used in a function that returns a value, so stopping on a null page is left
    // to the caller.
    EXPECT_NE(page, nullptr);
    return page;
  }
  // Clicks the real button, found by its object name, so saving takes the same path as for a user.
  void Save() { form->findChild<QPushButton*>("btnSave")->click(); }
  // The form goes first because it works on the instance, which is finalised before its reference
  // is dropped. A second call does nothing, so TearDown can run it after a test that has closed by
  // itself.
  void Close() {
    form.reset();
    if (instance) instance->Finalize();
    instance = nullptr;
  }
  // The playback nodes whose identifiers begin with "Cartwall", without the region nodes.
  std::vector<std::string> CartwallNodes() {
    std::vector<std::string> ids;
    TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig();
    for (int i = 0; i < devices->GetNodeCount(); ++i) {
      const TAudioDeviceNodeInfo node = devices->GetNode(i);
      // rfind with position 0 tests for the prefix only. The order of the device configuration is
      // kept, since the grid test compares it too.
      if (node.ID.rfind("Cartwall", 0) == 0 && node.ID.find("_Region") == std::string::npos) ids.push_back(node.ID);
    }
    return ids;
  }
  static std::vector<std::string> Checked(QListWidget* iList) {
    std::vector<std::string> texts;
    for (int i = 0; i < iList->count(); ++i)
      if (iList->item(i)->checkState() == Qt::Checked) texts.push_back(iList->item(i)->text().toStdString());
    return texts;
  }
  static std::vector<std::string> Texts(QListWidget* iList) {
    std::vector<std::string> texts;
    for (int i = 0; i < iList->count(); ++i) texts.push_back(iList->item(i)->text().toStdString());
    return texts;
  }
  // Sets every item, so whatever was checked before is cleared unless it is named. The texts are
  // the captions shown in the list, not the keys of the ini file.
  static void CheckOnly(QListWidget* iList, const std::vector<std::string>& iTexts) {
    for (int i = 0; i < iList->count(); ++i) {
      const bool on = std::find(iTexts.begin(), iTexts.end(), iList->item(i)->text().toStdString()) != iTexts.end();
      iList->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
  }

  test::TempDir fRoot;
  TRef<TTarvokInstance> instance;
  std::unique_ptr<TConfigForm> form;
  std::vector<std::string> fDialogs;
  // Two monitors give the cartwall position four choices and the main window's monitor list three.
  int fScreens = 2;
};

// ---- cartwall ---------------------------------------------------------------------------------------

TEST_F(UIPages, CartwallGridMakesTheNodesAndTheCartPlayerCount) {
  // 4 times 3 gives the 12 players that the label, the engine's count and the nodes must agree on.
  WriteIni("Tarvok", "[Cartwall]\nPlayerCountX=4\nPlayerCountY=3\n");
  gui::TAudioDevicesConfigPageForm* devicesPage = nullptr;
  // The audio-device page is registered as well, so that one form holds both pages and the second
  // can be seen to follow changes made on the first.
  auto* page = Open<gui::TCartwallGeneralConfigPageForm>([this] { Register<gui::TAudioDevicesConfigPageForm>(); });
  ASSERT_NE(page, nullptr);
  devicesPage = form->findChild<gui::TAudioDevicesConfigPageForm*>();
  ASSERT_NE(devicesPage, nullptr);

  EXPECT_EQ(page->PlayerCountLabel()->text().toStdString(), "= 12 players");
  EXPECT_EQ(instance->GetEngineInfo()->GetCartPlayerCount(), 12);
  // The order matters: the two common nodes, a pair for each of the players 1 to 12, and the pair
  // of player 0 at the end, 28 nodes in all.
  std::vector<std::string> expected{"Cartwall_OnAir", "Cartwall_PFL"};
  for (int n = 1; n <= 12; ++n) {
    expected.push_back("Cartwall_" + std::to_string(n) + "_OnAir");
    expected.push_back("Cartwall_" + std::to_string(n) + "_PFL");
  }
  expected.push_back("Cartwall_0_OnAir");
  expected.push_back("Cartwall_0_PFL");
  EXPECT_EQ(CartwallNodes(), expected);
  // The defaults of the table.
  EXPECT_TRUE(page->Enabled()->isChecked());
  EXPECT_EQ(page->Numbering()->currentText().toStdString(), "Left to right");
  EXPECT_EQ(page->DefaultOnAirMode()->currentText().toStdString(), "OFF AIR");
  EXPECT_EQ(page->Position()->currentIndex(), 0);
  EXPECT_EQ(page->Position()->count(), 4) << "two fixed items and two monitors";
  EXPECT_EQ(page->TimeFormat()->currentText().toStdString(), "nn:ss");
  EXPECT_EQ(Checked(page->WindowOptions()),
            (std::vector<std::string>{"Visible at startup", "Remember window position and size",
                                      "Show Cartwall button in toolbar"}));

  // One notice per change; disabling keeps the nodes and drops the count.
  test::TChangeRecorder changes(*instance->GetMessageDispatcher(), *instance->GetDeviceConfig(),
                                "AUDIODEVICECONFIG_CHANGE");
  // 5 times 3 gives 15 players. Take() is called after each change, so each expected 1 stands for
  // that change alone, however many nodes it adds.
  page->PlayerCountX()->setValue(5);
  EXPECT_EQ(changes.Take().size(), 1u);
  EXPECT_EQ(page->PlayerCountLabel()->text().toStdString(), "= 15 players");
  page->Enabled()->setChecked(false);
  EXPECT_EQ(changes.Take().size(), 1u);
  EXPECT_EQ(instance->GetEngineInfo()->GetCartPlayerCount(), 0);
  // 34 is 2 common nodes, 15 pairs and the pair of player 0, so switching the cartwall off removed
  // none of them.
  EXPECT_EQ(CartwallNodes().size(), 34u);

  // The audio-device page shows the new nodes.
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    // The search is repeated while events run, because the page need not have caught up when the
    // change returns. "Player 15" proves the update, since the first grid ended at player 12.
    QAbstractItemModel* model = devicesPage->Model();
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex cartwall = model->index(row, 0);
      if (cartwall.data().toString() != "Cartwall") continue;
      for (int p = 0; p < model->rowCount(cartwall); ++p)
        if (model->index(p, 0, cartwall).data().toString() == "Player 15") return true;
    }
    return false;
  }));

  // A grid beyond the engine's limit is refused and the size stays.
  page->Enabled()->setChecked(true);
  // 5 times 300 would be 1500 players, above the 1024 named in the message. The height goes back
  // to 3, and the label still shows 15.
  page->PlayerCountY()->setValue(300);
  // Exactly one message so far also means that the earlier changes were accepted without any.
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_NE(fDialogs[0].find("1024"), std::string::npos) << fDialogs[0];
  EXPECT_EQ(page->PlayerCountY()->value(), 3);
  EXPECT_EQ(page->PlayerCountLabel()->text().toStdString(), "= 15 players");

  form->resize(700, 600);
  form->show();
  // Handling events can post new ones, so a few rounds are run before the page is selected and
  // again before the picture is taken.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  form->SelectNode(form->FindNode("Cartwall\\General"));
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_TRUE(page->isVisible());
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "cartwall_general_page.png"));

  Save();
  const auto main = Read("Tarvok");
  EXPECT_EQ(main.at("Cartwall/PlayerCountX"), "5");
  EXPECT_EQ(main.at("Cartwall/PlayerCountY"), "3");
  // The file stores fixed words, not the captions shown: "Left to right" becomes LeftToRight. The
  // key was not in the file at the start, so saving also writes values that were left at their
  // default.
  EXPECT_EQ(main.at("Cartwall/Numbering"), "LeftToRight");
  EXPECT_EQ(main.at("Cartwall/DefaultOnAirMode"), "OffAir");
  const auto gui = Read("gui");
  EXPECT_EQ(gui.count("Cartwall/Monitor"), 0u);
  EXPECT_EQ(gui.at("Cartwall/AlwaysShowButton"), "on");
}

TEST_F(UIPages, CartwallGeneralReadsAndWritesAsStored) {
  // Main and GUI are the texts of Tarvok.ini and gui.ini. The other members are what the page must
  // show for them, X being the grid's width.
  struct TCase {
    const char* Name;
    std::string Main, GUI;
    std::string Numbering, Mode;
    int Position, X;
  };
  // An unknown word falls back to the default. A missing width gives 3, while 0 and an unreadable
  // one give 1. 40 times 30 is 1200, above the limit of 1024, so that width falls back to 3 as
  // well. Monitor=5 is limited to the last of the two screens, which is position 3.
  const TCase cases[] = {
      {"unknown keys", "[Cartwall]\nNumbering=Spiral\nDefaultOnAirMode=LOUD\n", "", "Left to right", "OFF AIR", 0, 3},
      {"stored keys", "[Cartwall]\nNumbering=TopToBottom\nDefaultOnAirMode=PFL\n", "[Cartwall]\nOwnWindow=on\n",
       "Top to bottom", "PFL", 1, 3},
      {"monitor beyond the screens", "[Cartwall]\nPlayerCountX=0\n", "[Cartwall]\nOwnWindow=on\nMonitor=5\n",
       "Left to right", "OFF AIR", 3, 1},
      {"unreadable width", "[Cartwall]\nPlayerCountX=abc\n", "[Cartwall]\nOwnWindow=off\nMonitor=1\n", "Left to right",
       "OFF AIR", 0, 1},
      {"too large a grid", "[Cartwall]\nPlayerCountX=40\nPlayerCountY=30\n", "", "Left to right", "OFF AIR", 0, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both files are written anew in each pass, so nothing that the previous pass saved can
    // influence this one.
    WriteIni("Tarvok", c.Main);
    WriteIni("gui", c.GUI);
    auto* page = Open<gui::TCartwallGeneralConfigPageForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Numbering()->currentText().toStdString(), c.Numbering);
    EXPECT_EQ(page->DefaultOnAirMode()->currentText().toStdString(), c.Mode);
    EXPECT_EQ(page->Position()->currentIndex(), c.Position);
    EXPECT_EQ(page->PlayerCountX()->value(), c.X);
    Save();
    // The embedded position deletes "Monitor"; a window of its own stores the monitor index.
    const auto gui = Read("gui");
    // Position 0 is the embedded cartwall, and from 1 on the stored monitor is the position less
    // one. The case with Monitor=5 is shown at position 3 and therefore saved as 2.
    EXPECT_EQ(gui.at("Cartwall/OwnWindow"), c.Position == 0 ? "off" : "on");
    if (c.Position == 0)
      EXPECT_EQ(gui.count("Cartwall/Monitor"), 0u);
    else
      EXPECT_EQ(gui.at("Cartwall/Monitor"), std::to_string(c.Position - 1));
    Close();
  }
}

TEST_F(UIPages, CartwallOptionsWriteOnlyTheShownMembers) {
  WriteIni("gui", "[Cartwall]\nProgressBarAutoHide=on\nWaveformTitles=on\n");
  auto* page = Open<gui::TCartwallOptionsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->ControlOptions()->count(), 8);
  EXPECT_EQ(page->ProgressBarOptions()->count(), 4);
  EXPECT_EQ(page->WaveformOptions()->count(), 13);
  // This also unchecks the other seven control options, while the two lists below them stay as
  // they were read.
  CheckOnly(page->ControlOptions(), {"Show artist"});
  Save();
  const auto main = Read("Tarvok");
  EXPECT_EQ(main.at("Cartwall/ShowArtist"), "on");
  EXPECT_EQ(main.at("Cartwall/Logging"), "off");
  const auto gui = Read("gui");
  EXPECT_EQ(gui.at("Cartwall/ProgressBarAutoHide"), "on");
  EXPECT_EQ(gui.at("Cartwall/WaveformTitles"), "on");
  // This key was not in the file and its list was not touched, so the "on" comes from the default.
  EXPECT_EQ(gui.at("Cartwall/ProgressBarEnabled"), "on");
  EXPECT_EQ(gui.count("Cartwall/WaveformCueDataTest"), 0u);
}

TEST_F(UIPages, FavoritesExchangeOnDropAndAreRewritten) {
  // Item3 is missing on purpose. Reading stops at the gap, so "/gap.qcp" is not listed, and saving
  // writes the section from the list alone, which drops Item4.
  WriteIni("gui", "[Cartwall Favorites]\nItem0=/a.qcp\nItem1=/b.qcp\nItem2=/c.qcp\nItem4=/gap.qcp\n");
  auto* page = Open<gui::TCartwallFavoritesConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Texts(page->Favorites()), (std::vector<std::string>{"/a.qcp", "/b.qcp", "/c.qcp"}));
  page->DragStart(0);
  page->DragDrop(2);
  // The two entries change places. Moving the first one to the end instead would give b, c, a. The
  // selection follows the dragged entry to row 2.
  EXPECT_EQ(Texts(page->Favorites()), (std::vector<std::string>{"/c.qcp", "/b.qcp", "/a.qcp"}));
  EXPECT_EQ(page->Favorites()->currentRow(), 2);
  Save();
  EXPECT_EQ(Read("gui").at("Cartwall Favorites/Item0"), "/c.qcp");
  EXPECT_EQ(Read("gui").count("Cartwall Favorites/Item4"), 0u) << "the section is rewritten";
  Close();

  // A gap in the section reads only "Item0".
  WriteIni("gui", "[Cartwall Favorites]\nItem0=/a.qcp\nItem2=/c.qcp\n");
  page = Open<gui::TCartwallFavoritesConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Texts(page->Favorites()), (std::vector<std::string>{"/a.qcp"}));
  // "Add Page..." and "Add Folder..." append what their dialogs answer.
  std::vector<gui::TFileDialogRequest> requests;
  // The answer depends on the kind of request, so the two paths in the list show which button
  // asked for a folder and which for a file.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    requests.push_back(iRequest);
    return gui::TFileDialogAnswer{true, {iRequest.Folder ? "/pages" : "/new.qzc"}, 1};
  });
  page->btnCartwallFavoritesAddClick();
  page->btnCartwallFavoritesAddFolderClick();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Title, "Load cart set");
  EXPECT_EQ(requests[0].Filters,
            (std::vector<std::string>{"Cartwall Page (*.qcp)", "Cart Set (*.qzc)", "All Files (*)"}));
  EXPECT_FALSE(requests[0].Save);
  EXPECT_TRUE(requests[1].Folder);
  EXPECT_EQ(Texts(page->Favorites()), (std::vector<std::string>{"/a.qcp", "/new.qzc", "/pages"}));
  // Deletes several selected rows at once. The empty list must then leave no key of the section
  // behind, including those of the earlier save.
  page->Favorites()->selectAll();
  page->btnCartwallFavoritesDeleteClick();
  Save();
  for (const auto& [key, value] : Read("gui")) EXPECT_NE(key.rfind("Cartwall Favorites/", 0), 0u) << key;
}

// ---- user interface ---------------------------------------------------------------------------------

TEST_F(UIPages, GeneralMonitorsAndLanguages) {
  test::TempDir locales;
  // The folders are made in the order fr, de, but the list must show de before fr. "en" comes
  // first although no folder is made for it.
  for (const char* language : {"fr", "de"}) {
    std::filesystem::create_directories(locales / language / "LC_MESSAGES");
    test::WriteFile(locales / language / "LC_MESSAGES" / "Tarvok.mo", "");
  }
  // With a null directory bindtextdomain only reports the current one. It is copied into a string
  // so that it can be restored after the change below.
  const std::string before = bindtextdomain(kTextDomain, nullptr);
  WriteIni("gui", "[MainWindow]\nMonitor=7\nSmallIcons=on\n[General]\nLocale=xx\n");
  // The directory is switched after the instance has started and just before the form is built, so
  // that the page finds the languages of the test.
  auto* page = Open<gui::TGUIConfigPageForm>([&] { bindtextdomain(kTextDomain, locales.Path().string().c_str()); });
  // Restored before the first assertion that could leave the test, because the binding holds for
  // the whole process and would affect later tests.
  bindtextdomain(kTextDomain, before.c_str());
  ASSERT_NE(page, nullptr);
  std::vector<std::string> monitors, languages;
  for (int i = 0; i < page->Monitor()->count(); ++i) monitors.push_back(page->Monitor()->itemText(i).toStdString());
  for (int i = 0; i < page->Locale()->count(); ++i) languages.push_back(page->Locale()->itemText(i).toStdString());
  EXPECT_EQ(monitors, (std::vector<std::string>{"Default", "Maximize on monitor 1", "Maximize on monitor 2"}));
  // Monitor=7 is beyond the two screens and is limited to the last entry. That index, 2, is also
  // what Save writes.
  EXPECT_EQ(page->Monitor()->currentIndex(), 2);
  EXPECT_EQ(languages, (std::vector<std::string>{"en", "de", "fr"}));
  // A language that is not in the list is still shown, and it is saved unchanged rather than
  // replaced by a listed one.
  EXPECT_EQ(page->Locale()->currentText().toStdString(), "xx");
  EXPECT_EQ(page->ClockFormat()->text().toStdString(), "tt");
  EXPECT_EQ(page->ProgressBarUpdateInterval()->value(), 100);
  EXPECT_EQ(Checked(page->MainFormOptions()).size(), 5u);
  Save();
  const auto gui = Read("gui");
  EXPECT_EQ(gui.at("General/Locale"), "xx");
  EXPECT_EQ(gui.at("MainWindow/Monitor"), "2");
  EXPECT_EQ(gui.at("MainWindow/SmallIcons"), "on");
  EXPECT_EQ(gui.at("MainWindow/MinimizeToTray"), "off");
}

TEST_F(UIPages, BrowserQuickFoldersAndOptions) {
  WriteIni("gui", "[HotDirs]\nItem0=/music\nItem1=/jingles\n");
  auto* page = Open<gui::TBrowserConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->BrowserOptions()->count(), 16);
  page->HotDirs()->item(0)->setSelected(true);
  page->btnHotDirsDeleteClick();
  page->ExtraFileExtensions()->setText("xyz abc");
  Save();
  auto gui = Read("gui");
  // The remaining folder moves up to Item0, and the old Item1 disappears. Were it left, the
  // deleted list would come back longer at the next start.
  EXPECT_EQ(gui.at("HotDirs/Item0"), "/jingles");
  EXPECT_EQ(gui.count("HotDirs/Item1"), 0u);
  int keys = 0;
  // The comparison adds 1 for each key of the section, so there must be one key for each of the 16
  // options, checked or not.
  for (const auto& [key, value] : gui) keys += key.rfind("Browser/", 0) == 0;
  EXPECT_EQ(keys, 16);
  EXPECT_EQ(gui.at("Browser/KeepOpen"), "on");
  EXPECT_EQ(Read("Tarvok").at("Options/ExtraFileExtensions"), "xyz abc");
  Close();
  // Close has ended the first instance, so this list comes from the saved file.
  page = Open<gui::TBrowserConfigPageForm>();
  EXPECT_EQ(Texts(page->HotDirs()), std::vector<std::string>{"/jingles"});
}

TEST_F(UIPages, GlobalProgressBarWritesItsFiveKeys) {
  auto* page = Open<gui::TGlobalProgressBarConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Checked(page->Options()),
            (std::vector<std::string>{"Show ramp in progress bar", "Split progress bar during ramp"}));
  Save();
  const auto gui = Read("gui");
  // Only two options are checked, yet all five keys must be written: an unchecked option is stored
  // too, not left out.
  for (const char* key : {"Enabled", "Ramp", "Split", "NearestRamp", "AutoHide"})
    EXPECT_EQ(gui.count(std::string("ProgressBar/") + key), 1u) << key;
}

TEST_F(UIPages, CueEditorFavouritesOptionsAndWaveform) {
  struct TCase {
    std::vector<std::string> Favorites;  // empty: none; {"*"}: all
    std::string Stored;
  };
  // No marker is stored as "-", the full set as "All", and a selection as names joined by commas.
  // The names are not the captions: "Cue In" becomes CueIn.
  const TCase cases[] = {{{}, "-"}, {{"*"}, "All"}, {{"Cue In", "Outro"}, "CueIn,Outro"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    // These three keys do not belong to the options offered in the page's waveform list. They
    // start as "on" so that a save that overwrote them would be noticed at the end of the pass.
    WriteIni("gui", "[CueEditor]\nWaveformVisible=on\nWaveformTitles=on\nWaveformReadOnly=on\n");
    auto* page = Open<gui::TCueEditorConfigPageForm>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->FavoriteMarkers()->count(), 15);
    EXPECT_TRUE(Checked(page->FavoriteMarkers()).empty()) << "an empty text gives the empty set";
    EXPECT_EQ(page->WaveformOptions()->count(), 12);
    // The single element "*" selects every marker, which CheckOnly does not know, so the loop
    // below sets the items itself.
    const bool all = c.Favorites == std::vector<std::string>{"*"};
    for (int i = 0; i < page->FavoriteMarkers()->count(); ++i) {
      QListWidgetItem* item = page->FavoriteMarkers()->item(i);
      const bool on =
          all || std::find(c.Favorites.begin(), c.Favorites.end(), item->text().toStdString()) != c.Favorites.end();
      item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    CheckOnly(page->WaveformOptions(), {"Show timeline"});
    CheckOnly(page->Options(), {"Use \"stutter\" mode while cueing"});
    // The picture is taken in the first pass only, as one is enough.
    if (c.Stored == "-") {
      form->resize(700, 500);
      form->show();
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      form->SelectNode(form->FindNode("GUI\\Cue Editor"));
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      EXPECT_TRUE(page->isVisible());
      EXPECT_TRUE(test::SaveScreenshot(form.get(), "cue_editor_config_page.png"));
    }
    Save();
    const auto gui = Read("gui");
    EXPECT_EQ(gui.at("CueEditor/FavoriteMarkers"), c.Stored);
    EXPECT_EQ(gui.at("CueEditor/Stutter"), "on");
    EXPECT_EQ(gui.at("CueEditor/WaveformTimeline"), "on");
    int off = 0;
    for (const auto& [key, value] : gui)
      if (key.rfind("CueEditor/Waveform", 0) == 0 && value == "off") ++off;
    // Of the 12 waveform options only the timeline is checked, which leaves 11 written as "off".
    // The three keys set at the start are "on" and do not count.
    EXPECT_EQ(off, 11);
    for (const char* key : {"Visible", "Titles", "ReadOnly"})
      EXPECT_EQ(gui.at(std::string("CueEditor/Waveform") + key), "on") << "untouched";
    Close();
  }
}

TEST_F(UIPages, ScreenObjectsAreAWorkingListSavedWithTypeFirst) {
  auto* page =
      Open<gui::TScreenObjectsConfigPageForm>([this] { test::RegisterTestToolWindows(instance->GetFactory()); });
  ASSERT_NE(page, nullptr);
  const auto& classes = page->AddClasses();
  // Found once and used again after the page is reopened, which relies on the same registrations
  // giving the same order.
  int index = -1;
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i]->GetClassID() == "TestToolWindow") index = static_cast<int>(i);
  ASSERT_GE(index, 0);
  page->AddClass(index);
  ASSERT_EQ(page->GetList()->GetCount(), 1);

  // Cancelling the utility writes nothing.
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 0; });
  form->CancelAndClose();
  // Adding an entry changed only the page's own list, so no file may exist before something is
  // saved.
  EXPECT_FALSE(std::filesystem::exists(Ini("screenobjects")));
  Close();

  // The test windows are registered again, because Close dropped the instance together with its
  // factory.
  page = Open<gui::TScreenObjectsConfigPageForm>([this] { test::RegisterTestToolWindows(instance->GetFactory()); });
  ASSERT_NE(page, nullptr);
  // The cancelled entry must not return. Index 0 is therefore free again, and the entry added next
  // is saved as ScreenObject0.
  EXPECT_EQ(page->GetList()->GetCount(), 0);
  page->AddClass(index);
  Save();
  const std::string text = test::ReadFile(Ini("screenobjects"));
  const size_t section = text.find("[ScreenObject0]");
  ASSERT_NE(section, std::string::npos) << text;
  // Compares the 20 characters after the section's line: 5 for "Type=", 14 for the class name and
  // 1 for the carriage return. Including the last one shows that the name ends there and that the
  // line has a Windows ending.
  EXPECT_EQ(text.compare(text.find('\n', section) + 1, 20, "Type=TestToolWindow\r"), 0) << text;
  Close();

  // The next start reads it again.
  page = Open<gui::TScreenObjectsConfigPageForm>([this] { test::RegisterTestToolWindows(instance->GetFactory()); });
  ASSERT_NE(page, nullptr);
  // The entry can come only from the file, as the instance that saved it is gone.
  EXPECT_EQ(page->GetList()->GetCount(), 1);
}

}  // namespace
}  // namespace tarvok
