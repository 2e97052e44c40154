// Tests of the control panel: the page tree built from the page paths, the buttons with and
// without auto-save, a failing page, and a screenshot for a person to look at.
#include "gui/config/control_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QStackedWidget>
#include <QTreeWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/config_dialog.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/config_gui_fixtures.h"
#include "instance/instance.h"
#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {

// The captions stand in the order of the enumerators, so a new item type needs its caption at the
// same position. The logging sample page further down fills its check list from this enum.
TARVOK_ENUM(TSampleItemType, "sit", (sitMusic, sitJingle, sitNews, sitAdvertising, sitStream), "Music", "Jingle",
            "News", "Advertising", "Stream");

namespace {

using gui::TBaseConfigPageForm;
using testing::ElementsAre;
using testing::HasSubstr;

// What the test pages do, shared by all of them.
struct TPageScript {
  std::vector<std::string> paths;  // page N's path
  int failingPage = -1;            // this page's Save raises
  int defaultPage = -1;            // this page has the default-page interface
  std::vector<std::string> calls;  // "Save N", "Perm N"
};
// A global, because the panel creates the pages itself through their adapters and GetPath is
// static, so a test cannot hand a page its data. SetUp resets it, so a test must fill it in its
// own body.
TPageScript gScript;

// The number makes each page a class of its own, with its own adapter to register. N is also the
// page's index into paths and the number it leaves in calls.
template <int N>
class TTestPage : public TBaseConfigPageForm {
 public:
  TTestPage(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
      : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
    lytMain->addWidget(new QLabel(QString("Page %1").arg(N), pnlMain));
  }
  // at() throws when N has no path. Open registers just as many pages as there are paths, so a
  // registered page finds its entry.
  static std::string GetPath() { return gScript.paths.at(N); }
  void Save() override {
    // Recorded before the throw, so a page that refuses its settings still shows up in calls as
    // "Save N".
    gScript.calls.push_back("Save " + std::to_string(N));
    if (gScript.failingPage == N) throw EMessage("Page " + std::to_string(N) + " refused its settings");
  }
  void SavePermanently() override {
    gScript.calls.push_back("Perm " + std::to_string(N));
    // This changes the configuration, not yet the file: gui.ini appears with the flush that the
    // panel does after the pages. The tests tell the two apart by looking at the configuration and
    // the file separately.
    Supports<ITarvokInstance>(fInstance)->GetConfig()->WriteString(ccGUI, "Pages", "Page" + std::to_string(N), "saved");
  }
  // With defaultPage at -1 no page number matches, and the answer is left to the base class.
  bool HasInterface(const TGUID& iIID) const override {
    return (N == gScript.defaultPage && iIID == gui::kDefaultControlPanelPageGUID) ||
           TBaseConfigPageForm::HasInterface(iIID);
  }
};

class ControlPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureQtApplication();
    std::filesystem::create_directories(fRoot / "config");
    instance = TTarvokInstance::Create(fRoot.Path().string(), "playout");
    instance->Initialize();
    // Drops the paths, the special pages and the calls left by the test before. The struct's
    // initializers bring both page numbers back to -1.
    gScript = TPageScript();
  }
  // The panel goes first, since its pages hold the instance and must not outlive Finalize.
  // Resetting the pointer matters because the tree test calls this in its loop, the first time
  // with no panel open; deleting null does nothing.
  void TearDown() override {
    delete panel;
    panel = nullptr;
    instance->Finalize();
    instance = nullptr;
  }

  // Registers one page per path, in order, and opens the panel.
  void Open(std::vector<std::string> iPaths, bool iAutoSave = true) {
    // Must be set before the panel is built, because the pages' static GetPath reads it.
    gScript.paths = std::move(iPaths);
    IFactory* factory = instance->GetFactory();
    // There are five adapters, so iPaths may hold at most five paths; a longer list needs another
    // TTestPage here first.
    TRef<IFactoryClass> pages[] = {TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TTestPage<0>>().Get()),
                                   TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TTestPage<1>>().Get()),
                                   TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TTestPage<2>>().Get()),
                                   TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TTestPage<3>>().Get()),
                                   TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TTestPage<4>>().Get())};
    // The order of registration gives the page numbers that the tests expect in the tree and in
    // calls.
    for (size_t i = 0; i < gScript.paths.size(); ++i) factory->RegisterClass(gui::kControlPanelPageGUID, pages[i], 0);
    // The bit is cleared first and then set on request, so the result does not depend on the
    // instance's default and the other options stay as they were. It is done before the panel is
    // built.
    TGlobalOptions options = instance->GetOptions() & ~Bit(goControlPanelAutoSave);
    instance->SetOptions(iAutoSave ? options | Bit(goControlPanelAutoSave) : options);
    panel = new gui::TControlPanelForm(nullptr, TRef<ITarvokInstance>(instance.Get()));
    panel->show();
  }

  QTreeWidget* Tree() { return panel->findChild<QTreeWidget*>("tvMenu"); }
  // The name must be that of an existing button: findChild gives null for an unknown one, and the
  // click would crash.
  void Click(const char* iButton) { panel->findChild<QPushButton*>(iButton)->click(); }
  bool GuiIniWritten() { return std::filesystem::exists(fRoot / "config" / "gui.ini"); }

  // The tree as text: "text=page{children}" per node, siblings separated by blanks.
  static std::string Dump(QTreeWidgetItem* iNode) {
    std::string s = iNode->text(0).toStdString();
    // A negative number marks a node without page, which is printed without "=". Qt's toInt gives
    // 0 for missing data, so a node that carried no number at all would show up as page 0.
    if (int page = iNode->data(0, Qt::UserRole).toInt(); page >= 0) s += "=" + std::to_string(page);
    if (iNode->childCount() > 0) {
      s += "{";
      // Children are dumped in tree order. A node A with page 2 and the children B and C with
      // pages 0 and 1 gives "A=2{B=0 C=1}".
      for (int i = 0; i < iNode->childCount(); ++i) s += (i ? " " : "") + Dump(iNode->child(i));
      s += "}";
    }
    return s;
  }
  std::string DumpTree() {
    std::string s;
    for (int i = 0; i < Tree()->topLevelItemCount(); ++i) s += (i ? " " : "") + Dump(Tree()->topLevelItem(i));
    return s;
  }

  test::TempDir fRoot;
  TRef<TTarvokInstance> instance;
  gui::TControlPanelForm* panel = nullptr;
  test::TDialogAnswers answers;
};

TEST_F(ControlPanel, PagePathsBuildTheTree) {
  struct TCase {
    std::vector<std::string> paths;
    std::string tree;
  };
  // In the first case page 2 has the path "A" and gives its number to the node already made for
  // pages 0 and 1, while the two pages at "X\Y" get a node each. The second case has the parent
  // first and ends in the same shape. The fourth shows that names differing in case are different
  // nodes, the last that an empty path gives no node.
  const std::vector<TCase> cases = {
      {{"A\\B", "A\\C", "A", "X\\Y", "X\\Y"}, "A=2{B=0 C=1} X{Y=3 Y=4}"},
      {{"A", "A\\B"}, "A=0{B=1}"},
      {{"A", "A"}, "A=0 A=1"},
      {{"a\\B", "A\\B"}, "a{B=0} A{B=1}"},
      {{"", "B"}, "B=1"},
  };
  for (const TCase& c : cases) {
    TearDown();  // a fresh instance and factory per case
    SetUp();
    Open(c.paths);
    EXPECT_EQ(DumpTree(), c.tree);
    // Pages are counted apart from nodes: the paths "" and "B" give one node but two pages.
    EXPECT_EQ(panel->Pages().size(), c.paths.size());
  }
}

TEST_F(ControlPanel, FirstShowSelectsTheDefaultPageAndNodesSwitchPages) {
  gScript.defaultPage = 3;
  Open({"A\\B", "A\\C", "A", "X\\Y", "X\\Y"});
  auto* pages = panel->findChild<QStackedWidget*>("pcConfig");
  ASSERT_NE(Tree()->currentItem(), nullptr);
  EXPECT_EQ(Tree()->currentItem()->text(0), "Y");
  // Pages 3 and 4 both have a node called "Y", so the text alone would not tell which was chosen;
  // the index does.
  EXPECT_EQ(pages->currentIndex(), 3);

  QTreeWidgetItem* a = Tree()->topLevelItem(0);
  // The second child of A is C, which is page 1.
  Tree()->setCurrentItem(a->child(1));
  EXPECT_EQ(pages->currentIndex(), 1);
  // A node without page opens or closes instead.
  QTreeWidgetItem* x = Tree()->topLevelItem(1);
  ASSERT_TRUE(x->isExpanded());
  // X has no page, so selecting it folds the open node and leaves page 1 in view.
  Tree()->setCurrentItem(x);
  EXPECT_FALSE(x->isExpanded());
  EXPECT_EQ(pages->currentIndex(), 1);
}

TEST_F(ControlPanel, OkWithAutoSaveSavesPermanentlyAndFlushes) {
  Open({"A", "B"}, true);
  EXPECT_FALSE(panel->findChild<QPushButton*>("btnSaveConfig")->isVisible());
  Click("btnOk");
  // Both steps run for one page before the next page starts; it is not a round of Save followed by
  // a round of SavePermanently.
  EXPECT_THAT(gScript.calls, ElementsAre("Save 0", "Perm 0", "Save 1", "Perm 1"));
  EXPECT_EQ(panel->result(), QDialog::Accepted);
  ASSERT_TRUE(GuiIniWritten());
  EXPECT_THAT(test::ReadFile(fRoot / "config" / "gui.ini"), HasSubstr("Page1=saved"));
}

TEST_F(ControlPanel, OkAndApplyWithoutAutoSaveWriteNothing) {
  Open({"A", "B"}, false);
  EXPECT_TRUE(panel->findChild<QPushButton*>("btnSaveConfig")->isVisible());
  Click("btnApply");
  EXPECT_TRUE(panel->isVisible());
  Click("btnOk");
  // Apply and OK each run Save on both pages, which makes four calls and not one "Perm".
  EXPECT_THAT(gScript.calls, ElementsAre("Save 0", "Save 1", "Save 0", "Save 1"));
  EXPECT_EQ(panel->result(), QDialog::Accepted);
  EXPECT_FALSE(GuiIniWritten());
  // Checked besides the file, because a value could sit in the configuration without having been
  // flushed.
  EXPECT_FALSE(instance->GetConfig()->SectionExists(ccGUI, "Pages"));
}

TEST_F(ControlPanel, SaveConfigurationAsksThenWrites) {
  Open({"A", "B"}, false);
  answers.Reset(0, {1});  // Cancel first, then OK
  Click("btnSaveConfig");
  // Cancel comes before the first page is asked, so not even Save has run.
  EXPECT_TRUE(gScript.calls.empty());
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Text, "Permanently save the current configuration?");
  EXPECT_EQ(answers.Asked[0].Caption, "Confirmation");
  EXPECT_THAT(answers.Asked[0].Buttons, ElementsAre("OK", "Cancel"));
  // Buttons are counted from 0, so 1 is Cancel: both Enter and Escape leave the configuration
  // alone.
  EXPECT_EQ(answers.Asked[0].DefaultButton, 1);
  EXPECT_EQ(answers.Asked[0].CancelButton, 1);

  Click("btnSaveConfig");
  EXPECT_THAT(gScript.calls, ElementsAre("Save 0", "Perm 0", "Save 1", "Perm 1"));
  EXPECT_TRUE(GuiIniWritten());
  EXPECT_TRUE(panel->isVisible());
}

TEST_F(ControlPanel, CancelAsksBeforeDiscarding) {
  Open({"A"});
  answers.Reset(1);  // No
  Click("btnCancel");
  EXPECT_TRUE(panel->isVisible());
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Text, "Discard all changes and close?");
  EXPECT_EQ(answers.Asked[0].DefaultButton, 1);  // No is the default
  answers.Reset(0);                              // Yes
  Click("btnCancel");
  EXPECT_FALSE(panel->isVisible());
  // Covers both answers: neither staying nor closing runs a page's Save.
  EXPECT_TRUE(gScript.calls.empty());
}

// A page that refuses its settings stops the pages after it, flushes nothing, shows the message
// and keeps the panel open.
TEST_F(ControlPanel, FailingPageStopsTheSave) {
  gScript.failingPage = 1;
  Open({"A", "B", "C"}, true);
  Click("btnOk");
  EXPECT_THAT(gScript.calls, ElementsAre("Save 0", "Perm 0", "Save 1"));
  // Page 0 has put its key into the configuration by now, so the missing file shows that the flush
  // waits until all pages have succeeded.
  EXPECT_FALSE(GuiIniWritten());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_NE(panel->result(), QDialog::Accepted);
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Type, gui::TMsgDlgType::Error);
  EXPECT_EQ(answers.Asked[0].Text, "Page 1 refused its settings");
}

// Two sample pages as a person would see them, saved as a PNG into the build folder.
class TSampleGeneralPage : public TBaseConfigPageForm {
 public:
  TSampleGeneralPage(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
      : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
    auto* group = new QGroupBox("Playback", pnlMain);
    auto* layout = new QVBoxLayout(group);
    for (const char* caption : {"Start next item automatically", "Fade out at effective end", "Start on air"})
      layout->addWidget(new QCheckBox(caption, group));
    // Qt lists children in the order they were created, so this ticks "Start next item
    // automatically".
    group->findChildren<QCheckBox*>()[0]->setChecked(true);
    lytMain->addWidget(group);
    auto* name = new QGroupBox("Station", pnlMain);
    auto* nameLayout = new QVBoxLayout(name);
    nameLayout->addWidget(new QLineEdit("Studio A", name));
    lytMain->addWidget(name);
    // The stretch takes up the spare height and keeps the two groups at the top of the page.
    lytMain->addStretch(1);
  }
  // Shares its first part with the logging page's path, so both pages hang under one "Playout"
  // node that has no page itself.
  static std::string GetPath() { return "Playout\\General"; }
  bool HasInterface(const TGUID& iIID) const override {
    return iIID == gui::kDefaultControlPanelPageGUID || TBaseConfigPageForm::HasInterface(iIID);
  }
};

class TSampleLoggingPage : public TBaseConfigPageForm {
 public:
  TSampleLoggingPage(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
      : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
    lytMain->addWidget(new QLabel("Only log items of the following types:", pnlMain));
    auto* list = new QListWidget(pnlMain);
    // The set holds the entries to tick: music and news out of the five item types.
    gui::TGUIEnumSet<TSet<TSampleItemType>>::ToCheckListBox(list, {sitMusic, sitNews});
    lytMain->addWidget(list);
  }
  static std::string GetPath() { return "Playout\\Logging"; }
};

// Registers the sample pages itself instead of calling Open, so gScript plays no part and the
// auto-save option stays as the instance has it.
TEST_F(ControlPanel, Screenshot) {
  IFactory* factory = instance->GetFactory();
  factory->RegisterClass(gui::kControlPanelPageGUID,
                         TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TSampleGeneralPage>().Get()), 0);
  factory->RegisterClass(gui::kControlPanelPageGUID,
                         TRef<IFactoryClass>(gui::ConfigPageAdapterOf<TSampleLoggingPage>().Get()), 0);
  panel = new gui::TControlPanelForm(nullptr, TRef<ITarvokInstance>(instance.Get()));
  panel->show();
  // Lets pending layout and paint events run, so that the picture shows the finished window.
  QApplication::processEvents();
  EXPECT_EQ(panel->windowTitle(), "J&T BRENLO Control Panel");
  EXPECT_EQ(DumpTree(), "Playout{General=0 Logging=1}");
  // The build folder is used rather than fRoot, since the pictures must outlast the test.
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "control_panel.png";
  EXPECT_TRUE(panel->grab().save(QString::fromStdString(file.string()), "PNG"));
  EXPECT_TRUE(std::filesystem::exists(file));

  // Moves from General to Logging, the second child, for the second picture.
  Tree()->setCurrentItem(Tree()->topLevelItem(0)->child(1));
  QApplication::processEvents();
  EXPECT_TRUE(panel->grab().save(QString::fromStdString((folder / "control_panel_logging.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
