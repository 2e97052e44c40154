// The browser host in the playout windows: the standard window's right column, the Browser command
// and button, the host in a window of its own (close, position, the column it leaves), and the
// browsers kept in a desktop file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/remote_controller.h"
#include "classes/run_tool.h"
#include "classes/sxml.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/browsers/base_browser.h"
#include "gui/browsers/browser_host_forms.h"
#include "gui/browsers/directory_browser.h"
#include "gui/playout/auto_main_form.h"
#include "gui/playout/core_gui_registrations.h"
#include "gui/playout/main_form_actions.h"
#include "platform/system_utils.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Runs the playout window on a root folder with different [Browser] options and checks where the
// browser host sits, how it is shown and hidden, and what it stores. The tests write their options
// first and then call Start, which builds the instance, registers the classes and waits until the
// window reports "started". Root, instance, window and the recorded steps are fixture state, so a
// test that starts twice must delete the window, drop the instance and clear the steps in between.
// The small browser class gives the factory a recycle bin to offer even without a real one.
class TTestBinBrowserForm : public gui::TBaseBrowserForm, public virtual gui::IRecycleBinBrowser {
  TARVOK_CLASS_ATTRIBUTES(TTestBinBrowserForm, ClassIDAttribute("TestRecycleBin"), ClassDescriptionAttribute("Bin"))
 public:
  using gui::TBaseBrowserForm::TBaseBrowserForm;
  gui::TBrowserImage GetImage() override { return gui::BI_REPOSITORY; }
};

class BrowserHosting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  // Each message box is answered with its own default button, so no modal dialog can block a test,
  // and its text is kept so that a test can check that nothing was asked.
  BrowserHosting() {
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Asked.push_back(iRequest.Text);
      return iRequest.DefaultButton;
    });
  }
  // The window goes first, while the instance it was created on still exists, because members are
  // destroyed only after this body. The hook captures this fixture and has to be removed before
  // the fixture is gone. Deleting a null Form is harmless for a test that already deleted it.
  ~BrowserHosting() override {
    delete Form;
    gui::SetMessageDialogHook(nullptr);
  }
  // The keys are appended directly to the section line, so each key in iKeys needs its own CRLF.
  // Call it before Start.
  void Options(const std::string& iKeys) { Root.Write("gui", "[Browser]\r\n" + iKeys); }
  void Start() {
    World.emplace(Root);
    IFactory& factory = *World->Instance->GetFactory();
    // Registers the GUI classes only when the factory has no browser class yet, so that they are
    // not registered twice.
    if (factory.GetClasses(gui::IBrowser::IID).empty()) gui::RegisterCoreGUIClasses(factory);
    factory.RegisterClass(gui::IRecycleBinBrowser::IID, CreateAdapter<TTestBinBrowserForm>(), 0);
    Form = gui::TAutoMainForm::Create(World->Get());
    Form->SetStepTrace([this](const std::string& iStep) { Steps.push_back(iStep); });
    Form->resize(1000, 700);
    Form->show();
    // Waits for the "started" step in Steps. An entry left from an earlier start would end the
    // wait at once, which is why the steps are cleared between two starts.
    ASSERT_TRUE(test::ProcessEventsUntil([this] { return std::count(Steps.begin(), Steps.end(), "started") > 0; }));
  }
  gui::TBaseBrowserHostForm* Host() const { return Form->BrowserHost(); }

  test::TPlayoutRoot Root{1, 1};
  std::optional<test::TPlayoutInstance> World;
  gui::TAutoMainForm* Form = nullptr;
  std::vector<std::string> Steps;
  std::vector<std::string> Asked;
};

TEST_F(BrowserHosting, TheStandardWindowPutsTheHostInItsRightColumn) {
  struct Case {
    const char* name;
    const char* options;
    bool tabs, visible, button;
  };
  const std::vector<Case> cases = {
      {"defaults: the pane, shown", "", false, true, false},
      {"tabs, hidden at start, with the button", "OldStyle=on\r\nVisibleAtStartup=off\r\nToolbarButton=on\r\n", true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options(c.options);
    Start();
    ASSERT_NE(Host(), nullptr);
    // OldStyle=on must give the host with tabs. Without it the cast yields null, and the first
    // case expects exactly that.
    EXPECT_EQ(dynamic_cast<gui::TOldBrowserHostForm*>(Host()) != nullptr, c.tabs);
    EXPECT_EQ(Host()->parentWidget(), Form->RightPanel());
    EXPECT_EQ(Form->BrowserShowHideControl(), Form->RightPanel());
    EXPECT_EQ(Form->RightPanel()->isVisible(), c.visible);
    EXPECT_EQ(Form->Actions().acBrowser->isVisible(), c.button);
    EXPECT_EQ(Form->Actions().acBrowser->isEnabled(), c.button);

    // The command goes through the remote controller and the window's queue.
    World->Instance->GetRemoteController()->ExecuteCommand("BROWSER SHOW/HIDE");
    // The visibility must become the opposite of the start: shown turns hidden in the first case,
    // hidden turns shown in the second.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return Form->RightPanel()->isVisible() != c.visible; }, 5000));
    // Only the first case gets here, and the toggle has just hidden its pane, so it must be shown
    // again before the picture is taken.
    if (c.visible) {
      const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "screenshots" / "playout_window_browser.png";
      fs::create_directories(shot.parent_path());
      World->Instance->GetRemoteController()->ExecuteCommand("BROWSER SHOW");
      test::ProcessEventsUntil([&] { return Form->RightPanel()->isVisible(); }, 5000);
      EXPECT_TRUE(Form->grab().save(QString::fromStdString(shot.string()), "PNG"));
    }
    // The window goes before the instance. Form is set to null so that the next start and the
    // destructor do not meet a dangling pointer.
    delete Form;
    Form = nullptr;
    Steps.clear();
    World.reset();
  }
}

TEST_F(BrowserHosting, AStartWithoutADesktopShowsTheRecycleBin) {
  Options("AlwaysOnTop=on\r\nSeparateWindow=on\r\n");
  Start();
  ASSERT_EQ(Host()->GetCount(), 1);
  // The real recycle-bin browser or the test's, whichever the factory prefers.
  EXPECT_NE(dynamic_cast<gui::IRecycleBinBrowser*>(Host()->GetBrowser(0)), nullptr);
  EXPECT_TRUE(Host()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  delete Form;
  Form = nullptr;
  World.reset();
  Steps.clear();

  // AlwaysOnTop is left out this time, so the flag checked above must be absent, and with the
  // recycle bin switched off the host starts empty.
  Options("AlwaysShowRecycleBin=off\r\n");
  Start();
  EXPECT_EQ(Host()->GetCount(), 0);
  EXPECT_FALSE(Host()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(BrowserHosting, AHostInItsOwnWindowLeavesNoRightColumnAndKeepsItsPosition) {
  Options("SeparateWindow=on\r\nToolbarButton=off\r\n");
  Start();
  gui::TBaseBrowserHostForm* host = Host();
  EXPECT_TRUE(host->isWindow());
  EXPECT_TRUE(host->isVisible()) << "visible at start by default";
  EXPECT_EQ(Form->BrowserShowHideControl(), host);
  EXPECT_FALSE(Form->RightPanel()->isVisible()) << "no tool window: the column goes";
  EXPECT_FALSE(Form->Actions().acBrowser->isVisible());
  EXPECT_FALSE(host->windowFlags().testFlag(Qt::WindowCloseButtonHint)) << "no Close in the window's menu";

  host->close();
  EXPECT_TRUE(host->isVisible()) << "without the Browser button nothing could bring it back";
  host->setGeometry(140, 120, 300, 500);
  // The condition is never true, so this simply runs the event loop for the whole period and lets
  // the new geometry be handled before the window is deleted.
  test::ProcessEventsUntil([] { return false; }, 100);
  // The configuration is fetched beforehand because the size is checked after the window is
  // deleted but before the instance is dropped.
  TRef<IConfiguration> config = World->Instance->GetConfig();
  delete Form;
  Form = nullptr;
  EXPECT_EQ(config->ReadInteger("position", "Browser", "Width", 0), 300);
  EXPECT_EQ(config->ReadInteger("position", "Browser", "Height", 0), 500);
  World.reset();
  Steps.clear();

  // With the button, closing hides it, and the button shows it again.
  Options("SeparateWindow=on\r\nToolbarButton=on\r\n");
  // Written while no instance is running. The size differs from the 300 x 500 of the first half,
  // so a leftover of that run could not pass for the saved position.
  Root.Write("position", "[Browser]\r\nLeft=150\r\nTop=110\r\nWidth=310\r\nHeight=480\r\n");
  Start();
  EXPECT_TRUE(Form->Actions().acBrowser->isVisible());
  Host()->close();
  EXPECT_FALSE(Host()->isVisible());
  Form->Actions().acBrowser->trigger();
  EXPECT_TRUE(Host()->isVisible());
  EXPECT_EQ(Host()->width(), 310) << "the saved position came back";
  EXPECT_EQ(Host()->height(), 480);
}

TEST_F(BrowserHosting, ADesktopKeepsTheBrowsers) {
  Options("AlwaysShowRecycleBin=off\r\n");
  Start();
  const fs::path music = Root.Path("music");
  fs::create_directories(music);
  Host()->AddHotFolder(music.string());
  // The leading "+" asks for the tree browser, and the plain path above gives the ordinary
  // directory browser. The casts after loading tell the two apart.
  Host()->AddHotFolder("+" + music.string());
  Host()->SetIndex(0);
  const fs::path desktop = Root.Path("evening.qzd");
  Form->Engine()->SaveDesktopAs(desktop.string());

  // The expression joins the number of browsers, the active page and the tree browser's folder,
  // here "2 0 " and the music path. Only the start is compared, which leaves room for the line end
  // the tool prints.
  const test::TToolResult dump =
      test::RunTool({"xmllint", "--xpath", "concat(count(//Browsers/*), ' ', //Browsers/@ActivePage, ' ', "
                                           "//Browsers/DirectoryTreeBrowser/@Directory)",
                     desktop.string()});
  ASSERT_TRUE(dump.started) << "xmllint is missing";
  EXPECT_THAT(dump.output, ::testing::StartsWith("2 0 " + music.string()));

  // Read back as the engine hands a loaded desktop to its plug-ins. (Not through the engine's
  // LoadDesktop: the lock-order check of this test program sees a cycle between the engine's
  // desktop load and an action run by another test, which is the engine's own matter.)
  Host()->Clear();
  TRef<ISXMLDocument> loaded = CreateXMLDoc();
  loaded->LoadFromFile(desktop.string());
  Host()->LoadDesktopContents(loaded->GetDocumentElement());
  ASSERT_EQ(Host()->GetCount(), 2);
  EXPECT_NE(dynamic_cast<gui::TDirectoryBrowserForm*>(Host()->GetBrowser(0)), nullptr);
  EXPECT_NE(dynamic_cast<gui::TDirectoryTreeBrowserForm*>(Host()->GetBrowser(1)), nullptr);
  EXPECT_EQ(Host()->GetIndex(), 0);
  EXPECT_TRUE(Asked.empty());
}

}  // namespace
}  // namespace tarvok
