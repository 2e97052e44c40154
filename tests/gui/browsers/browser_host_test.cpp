// Tests of the browser host: the desktop element and the desktop plug-in rules, the commands on both
// layouts, the Add menu with its hot folders, renaming, deleting in the pane, the toolbar skin, bad
// desktops, and screenshots of both layouts with three browsers.
#include "gui/browsers/browser_host_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/instance_object.h"
#include "classes/log_hooks.h"
#include "classes/run_tool.h"
#include "classes/sxml.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/gui_tools.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/browsers/directory_browser.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TBaseBrowserForm;
using gui::TBaseBrowserHostForm;
using ::testing::ElementsAre;

// What the test browsers were told, as "<caption>: <command word>[ <text>]".
std::vector<std::string>& Told() {
  // One list shared by all test browsers for the whole program run, which is why the fixture's
  // constructor empties it for each test.
  static std::vector<std::string> told;
  return told;
}

// The class ID is also the element name in a desktop, and the description is the default caption:
// <NoteBrowser/> loads as a browser called "Notes".
class TNoteBrowserForm : public TBaseBrowserForm {
  TARVOK_CLASS_ATTRIBUTES(TNoteBrowserForm, ClassIDAttribute("NoteBrowser"), ClassDescriptionAttribute("Notes"))
 public:
  using TBaseBrowserForm::TBaseBrowserForm;
  gui::TBrowserImage GetImage() override { return gui::BI_FILE; }
  // Built from the current caption, so a rename that fails to refresh the hint shows up as an old
  // name in it.
  std::string GetHintCaption() override { return GetCaption() + " (hint)"; }
  void ExecuteBrowserCommand(gui::TBrowserCommand iCommand, const std::string& iParameters) override {
    // The text is added only when there is some, so a plain command gives "A: NEXT" without a
    // trailing blank.
    Told().push_back(GetCaption() + ": " + gui::BrowserCommandToString(iCommand) +
                     (iParameters.empty() ? "" : " " + iParameters));
  }
};

// A browser whose selection the test sets.
class TPickBrowserForm : public TBaseBrowserForm {
  TARVOK_CLASS_ATTRIBUTES(TPickBrowserForm, ClassIDAttribute("PickBrowser"), ClassDescriptionAttribute("Pick"))
 public:
  using TBaseBrowserForm::TBaseBrowserForm;
  gui::TBrowserImage GetImage() override { return gui::BI_FILE; }
  // Null until the test fills Selection.
  TRef<IPlaylist> GetSelection() override { return Selection; }
  TRef<IPlaylist> Selection;
};

// A second class with its own ID, which lets tests tell from the element name, the caption or the
// class ID which class was used.
class TClockBrowserForm : public TBaseBrowserForm {
  TARVOK_CLASS_ATTRIBUTES(TClockBrowserForm, ClassIDAttribute("ClockBrowser"), ClassDescriptionAttribute("Clock"))
 public:
  using TBaseBrowserForm::TBaseBrowserForm;
  gui::TBrowserImage GetImage() override { return gui::BI_CLOCK; }
};

// Carries IRecycleBinBrowser besides the form, and Register enters it both as a menu class and
// under that interface's own ID.
class TBinBrowserForm : public TBaseBrowserForm, public virtual gui::IRecycleBinBrowser {
  TARVOK_CLASS_ATTRIBUTES(TBinBrowserForm, ClassIDAttribute("RecycleBinBrowser"), ClassDescriptionAttribute("Recycle Bin"))
 public:
  using TBaseBrowserForm::TBaseBrowserForm;
  gui::TBrowserImage GetImage() override { return gui::BI_REPOSITORY; }
};

// A browser whose desktop element never loads.
class TBrokenBrowserForm : public TBaseBrowserForm {
  TARVOK_CLASS_ATTRIBUTES(TBrokenBrowserForm, ClassIDAttribute("BrokenBrowser"), ClassDescriptionAttribute("Broken"))
 public:
  using TBaseBrowserForm::TBaseBrowserForm;
  gui::TBrowserImage GetImage() override { return gui::BI_FILE; }
  template <class T>
  static TBaseBrowserForm* CreateFromXML(QWidget*, const TRef<ISXMLNode>&, const TRef<IInstanceData>&) {
    // Only loading from a desktop fails; the constructors are the base's. The host has to catch
    // this, name the class in the log and go on with the next element.
    throw EMessage("the source is gone");
  }
};

// The row that stands between groups of browser classes.
class TSeparatorRow : public TInstanceObject {
  // It has an ID but no description, and the Add menu shows it as a separator instead of an entry.
  TARVOK_CLASS_ATTRIBUTES(TSeparatorRow, ClassIDAttribute("DummyObject"))
 public:
  using TInstanceObject::TInstanceObject;
};

// A host that only keeps the list: the active index is what SetIndex set, and each call is counted.
class TSpyHostForm : public TBaseBrowserHostForm {
 public:
  using TBaseBrowserHostForm::TBaseBrowserHostForm;
  // An index past the end, as can remain after pages are removed, reads as -1, meaning no active
  // browser.
  int GetIndex() override { return fActive < GetCount() ? fActive : -1; }
  void SetIndex(int iIndex) override {
    // Counts calls even when the index stays the same, so a test can tell "never set" from "set to
    // the same value".
    ++SetIndexCalls;
    fActive = iIndex;
  }
  int SetIndexCalls = 0;

 private:
  int fActive = -1;
};

// Holds a playlist GUI host with configuration and factory, the forms built on it and the errors
// logged. Tests normally register the classes and write the settings first and build the host form
// after that, since several settings are read when the form is created.
class BrowserHost : public ::testing::Test {
 protected:
  // The application has to exist before the images are loaded, because Qt's pixmaps need one. Both
  // are done once for the suite.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }

  BrowserHost() {
    Told().clear();
    // The hook captures this, so it must not outlive the fixture; the destructor removes it. Other
    // log categories are ignored, so tests may expect Errors to be empty.
    SetSystemLogHook([this](TLogCategory iCategory, const std::string& iText) {
      if (iCategory == lcError) Errors.push_back(iText);
    });
  }
  ~BrowserHost() override {
    // The forms go first, while Host, whose data they were built on, and the log hook are still
    // there.
    Hosts.clear();
    // The rename test's hook refers to that test's local variables, so it is dropped here even
    // when the test ends early.
    gui::SetInputQueryHook(nullptr);
    SetSystemLogHook(nullptr);
  }

  // The classes in menu order: notes, clock, separator, folder, folder tree, separator, recycle bin,
  // broken; and the folder classes under their own keys unless iFolderClasses is off.
  void Register(bool iFolderClasses = true) {
    IFactory& factory = *Host.Instance->GetFactory();
    factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<TNoteBrowserForm>(), 0);
    factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<TClockBrowserForm>(), 0);
    factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<TSeparatorRow>(), 0);
    factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<gui::TDirectoryBrowserForm>(), 0);
    factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<gui::TDirectoryTreeBrowserForm>(), 0);
    factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<TSeparatorRow>(), 0);
    factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<TBinBrowserForm>(), 0);
    factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<TBrokenBrowserForm>(), 0);
    // The same class again under its own interface, apart from its row in the menu.
    factory.RegisterClass(gui::IRecycleBinBrowser::IID, CreateAdapter<TBinBrowserForm>(), 0);
    // Without these two keys the folder classes are still in the menu, but a hot folder finds no
    // class to open with.
    if (!iFolderClasses) return;
    factory.RegisterClass(gui::kDirectoryBrowserClassKey, CreateAdapter<gui::TDirectoryBrowserForm>(), 0);
    factory.RegisterClass(gui::kDirectoryTreeBrowserClassKey, CreateAdapter<gui::TDirectoryTreeBrowserForm>(), 0);
  }
  void Set(const char* iCategory, const char* iSection, const char* iKey, const std::string& iValue) {
    Host.Config().WriteString(iCategory, iSection, iKey, iValue);
  }
  // The form has no parent, so Hosts owns it and the returned pointer stays valid until the
  // fixture is destroyed. The fixed size gives layouts the same room in each test.
  template <class T>
  T* Make() {
    T* host = gui::MakeForm<T>(nullptr, Host.Data());
    Hosts.emplace_back(host);
    host->resize(300, 400);
    return host;
  }
  TBaseBrowserHostForm* MakeLayout(bool iTabs) {
    // The cast gives both branches of the conditional a common type; the two layouts are related
    // only through their base.
    return iTabs ? static_cast<TBaseBrowserHostForm*>(Make<gui::TOldBrowserHostForm>())
                 : Make<gui::TNewBrowserHostForm>();
  }
  // Made without a parent, for a test to pass to a host with AddBrowser. An empty caption leaves
  // the class's default in place.
  template <class T>
  T* Browser(const std::string& iCaption = "") {
    return gui::MakeForm<T>(nullptr, iCaption, Host.Data());
  }
  // Captions in page order, so comparing the list checks the order as well as the contents.
  static std::vector<std::string> Captions(TBaseBrowserHostForm* iHost) {
    std::vector<std::string> captions;
    for (int i = 0; i < iHost->GetCount(); ++i) captions.push_back(iHost->GetBrowser(i)->GetCaption());
    return captions;
  }
  static TRef<ISXMLNode> Parse(const std::string& iXML) {
    TRef<ISXMLDocument> doc = CreateXMLDoc();
    doc->SetXML(iXML);
    return doc->GetDocumentElement();
  }
  // The text of an XPath over the saved document, as xmllint reads it.
  std::string XPath(const TRef<ISXMLDocument>& iDocument, const std::string& iPath) {
    const std::string file = Host.Path("desktop.xml");
    // Each call overwrites the same file, so the answer reflects the document as it is now,
    // written and read back by a separate XML program.
    iDocument->SaveToFile(file, true);
    const test::TToolResult result = test::RunTool({"xmllint", "--xpath", iPath, file});
    // EXPECT, since googletest's ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(result.started) << "xmllint is missing";
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing line ends and blanks are gone by now, so "2" followed by a newline compares equal
    // to "2".
    return text;
  }

  // Declared before Hosts and therefore destroyed after it, as the forms need its data.
  test::TPlaylistGuiHost Host;
  std::vector<std::unique_ptr<QWidget>> Hosts;
  std::vector<std::string> Errors;
};

// ---- the desktop element ----------------------------------------------------------------------------

TEST_F(BrowserHost, SavingWithoutAnActiveBrowserLeavesActivePageOut) {
  Register();
  // The spy host does not activate a browser when one is added, so its index is still -1 at the
  // first save.
  TSpyHostForm* host = Make<TSpyHostForm>();
  host->AddBrowser(Browser<TNoteBrowserForm>());
  host->AddBrowser(Browser<TClockBrowserForm>("Studio clock"));
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->SetDocumentElement(doc->CreateElement("Desktop"));
  doc->GetDocumentElement()->AppendChild(host->SaveAsXML(doc));
  EXPECT_EQ(XPath(doc, "count(/Desktop/Browsers/@ActivePage)"), "0");
  EXPECT_EQ(XPath(doc, "count(/Desktop/Browsers/*)"), "2");
  EXPECT_EQ(XPath(doc, "string(/Desktop/Browsers/ClockBrowser/@Caption)"), "Studio clock");
  EXPECT_EQ(XPath(doc, "count(/Desktop/Browsers/NoteBrowser/@Caption)"), "0") << "the default caption is not written";

  host->SetIndex(1);
  // A new root replaces the first one, so the path finds only the element saved with page 1
  // active.
  doc->SetDocumentElement(doc->CreateElement("Desktop"));
  doc->GetDocumentElement()->AppendChild(host->SaveAsXML(doc));
  EXPECT_EQ(XPath(doc, "string(/Desktop/Browsers/@ActivePage)"), "1");
}

TEST_F(BrowserHost, LoadingTakesKnownElementsAndAnActivePageInRange) {
  Register();
  struct Case {
    const char* name;
    const char* xml;
    std::vector<std::string> captions;
    // Zero calls means that a bad ActivePage was ignored, not corrected to some other page.
    int setIndexCalls;
    int active;
  };
  // In the first case three elements give two pages, so ActivePage 1 is the clock, although it is
  // the third element. With three pages, 7 is out of range and must leave the index alone, as must
  // the letter x. The last case checks that escaped characters come out as plain text in the
  // caption.
  const std::vector<Case> cases = {
      {"an unknown element is skipped",
       R"(<Browsers ActivePage="1"><NoteBrowser/><Unknown Caption="x"/><ClockBrowser Caption="Studio clock"/></Browsers>)",
       {"Notes", "Studio clock"}, 1, 1},
      {"ActivePage past the end", R"(<Browsers ActivePage="7"><NoteBrowser/><ClockBrowser/><NoteBrowser/></Browsers>)",
       {"Notes", "Clock", "Notes"}, 0, -1},
      {"ActivePage not a number", R"(<Browsers ActivePage="x"><NoteBrowser/><ClockBrowser/></Browsers>)",
       {"Notes", "Clock"}, 0, -1},
      {"a custom caption with markup characters", R"(<Browsers><NoteBrowser Caption="R&amp;B &lt;new&gt;"/></Browsers>)",
       {"R&B <new>"}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSpyHostForm* host = Make<TSpyHostForm>();
    // Loading replaces what the host held, so this caption must not turn up in the result.
    host->AddBrowser(Browser<TClockBrowserForm>("left over"));
    host->LoadFromXML(Parse(c.xml));
    EXPECT_EQ(Captions(host), c.captions);
    EXPECT_EQ(host->SetIndexCalls, c.setIndexCalls);
    EXPECT_EQ(host->GetIndex(), c.active);
    // And back: the same element again.
    TSpyHostForm* again = Make<TSpyHostForm>();
    // Loads what the first host saved into a fresh one. Captions with & and < survive only if they
    // are escaped on saving and unescaped on loading.
    again->LoadFromXML(host->SaveAsXML(CreateXMLDoc()));
    EXPECT_EQ(Captions(again), c.captions);
  }
}

TEST_F(BrowserHost, ABrokenBrowserIsLoggedOnceAndTheOthersLoad) {
  Register();
  TSpyHostForm* host = Make<TSpyHostForm>();
  host->LoadFromXML(Parse(R"(<Browsers><NoteBrowser/><BrokenBrowser/><ClockBrowser/></Browsers>)"));
  // The failing element stands in the middle, so this shows that loading goes on after it and that
  // no empty page is left in its place.
  EXPECT_THAT(Captions(host), ElementsAre("Notes", "Clock"));
  // One failure gives one log entry, which must hold both the class's ID and the text of the
  // exception.
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_THAT(Errors[0], ::testing::HasSubstr("BrokenBrowser"));
  EXPECT_THAT(Errors[0], ::testing::HasSubstr("the source is gone"));
}

TEST_F(BrowserHost, TenThousandUnknownElementsAddNothing) {
  Register();
  std::string xml = "<Desktop><Browsers>";
  // The remainder gives 50 different names, Stranger0 to Stranger49, each used 200 times.
  for (int i = 0; i < 10000; ++i) xml += "<Stranger" + std::to_string(i % 50) + " Caption=\"x\"/>";
  xml += "</Browsers></Desktop>";
  // With this rule on, the host would add a recycle bin by itself and the count would not be 0.
  Set("gui", "Browser", "AlwaysShowRecycleBin", "off");
  TSpyHostForm* host = Make<TSpyHostForm>();
  host->LoadDesktopContents(Parse(xml));
  EXPECT_EQ(host->GetCount(), 0);
  // Unknown elements are skipped silently; an entry for each would fill the log with 10000 lines.
  EXPECT_TRUE(Errors.empty());
}

// ---- the desktop plug-in ----------------------------------------------------------------------------

TEST_F(BrowserHost, TheOptionsDecideWhatDesktopsAndTemplatesHold) {
  Register();
  struct Case {
    const char* name;
    bool saveWithDesktop, saveWithTemplate, asTemplate;
    bool written;
  };
  // In each case the two options are opposites, so a host that reads the wrong one fails. Saving a
  // template with only SaveWithDesktop on, for instance, must write nothing.
  const std::vector<Case> cases = {
      {"template with the option", false, true, true, true},
      {"template without it", true, false, true, false},
      {"desktop with the option", true, false, false, true},
      {"desktop without it", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("gui", "Browser", "SaveWithDesktop", c.saveWithDesktop ? "on" : "off");
    Set("gui", "Browser", "SaveWithTemplate", c.saveWithTemplate ? "on" : "off");
    TSpyHostForm* host = Make<TSpyHostForm>();
    host->AddBrowser(Browser<TNoteBrowserForm>());
    TRef<ISXMLDocument> doc = CreateXMLDoc();
    TRef<ISXMLNode> root = doc->CreateElement("Desktop");
    doc->SetDocumentElement(root);
    host->SaveDesktopContents(doc, root, c.asTemplate);
    // The path counts the browser below Browsers, so "0" covers both a missing Browsers element
    // and an empty one.
    EXPECT_EQ(XPath(doc, "count(/Desktop/Browsers/NoteBrowser)"), c.written ? "1" : "0");
  }
}

TEST_F(BrowserHost, TheRecycleBinRuleAndKeepOpen) {
  Register();
  struct Case {
    const char* name;
    bool keepOpen;
    // Loads this desktop; null: starts a new desktop instead.
    const char* desktop;
    std::vector<std::string> captions;
  };
  // Before each case a clock and a notes browser are open. Loading a desktop replaces them even
  // with KeepOpen on, as the first two cases show; KeepOpen matters only for a new desktop, where
  // it decides between keeping both and closing both. The recycle bin goes to the end, unless the
  // desktop brought one, which then keeps its own place and caption.
  const std::vector<Case> cases = {
      {"a desktop with a recycle bin gets no second one", true,
       R"(<Desktop><Browsers><RecycleBinBrowser Caption="Bin"/><NoteBrowser/></Browsers></Desktop>)", {"Bin", "Notes"}},
      {"a desktop without one gets one", true, R"(<Desktop><Browsers><NoteBrowser/></Browsers></Desktop>)",
       {"Notes", "Recycle Bin"}},
      {"a new desktop keeps them open", true, nullptr, {"Clock", "Notes", "Recycle Bin"}},
      {"a new desktop without keep-open", false, nullptr, {"Recycle Bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("gui", "Browser", "KeepOpen", c.keepOpen ? "on" : "off");
    // On in all cases, so the recycle bin is missing from none of the expected lists.
    Set("gui", "Browser", "AlwaysShowRecycleBin", "on");
    TSpyHostForm* host = Make<TSpyHostForm>();
    host->AddBrowser(Browser<TClockBrowserForm>());
    host->AddBrowser(Browser<TNoteBrowserForm>());
    // A null desktop stands for the new-desktop path, which clears the contents instead of loading
    // any.
    if (c.desktop)
      host->LoadDesktopContents(Parse(c.desktop));
    else
      host->ClearDesktopContents();
    EXPECT_EQ(Captions(host), c.captions);
  }
}

// ---- commands ---------------------------------------------------------------------------------------

class BrowserHostLayouts : public BrowserHost, public ::testing::WithParamInterface<bool> {};

TEST_P(BrowserHostLayouts, CommandsMoveThroughThePagesAndReachTheActiveBrowser) {
  Register();
  TBaseBrowserHostForm* host = MakeLayout(GetParam());
  // Moving on from no page at all must not wrap to an index that does not exist.
  host->ExecuteCommandText("BROWSER NEXT");
  host->ExecuteCommandText("BROWSER PREVIOUS");
  EXPECT_EQ(host->GetIndex(), -1) << "no pages: nothing happens";
  for (const char* caption : {"A", "B", "C"}) host->AddBrowser(Browser<TNoteBrowserForm>(caption));
  // The last of three pages, where the first case below starts.
  ASSERT_EQ(host->GetIndex(), 2) << "a new browser is active";

  struct Case {
    const char* command;
    int activeBefore, activeAfter;
    std::vector<std::string> told;
  };
  // Moving wraps at both ends: with three pages NEXT goes from 2 to 0 and PREVIOUS from 0 to 2.
  // The browser told is the one active after the move, not the one left. SHOW/HIDE reaches the
  // browser as SHOW and then as itself. Command words are case-sensitive, so "browser next" does
  // nothing, and neither does a command for another part of the program.
  const std::vector<Case> cases = {
      {"BROWSER NEXT", 2, 0, {"A: NEXT"}},
      {"BROWSER PREVIOUS", 0, 2, {"C: PREVIOUS"}},
      {"BROWSER NEXT", 0, 1, {"B: NEXT"}},
      {"BROWSER SHOW/HIDE", 1, 1, {"B: SHOW", "B: SHOW/HIDE"}},
      {"BROWSER CURSOR DOWN 3", 1, 1, {"B: CURSOR DOWN 3"}},
      {"BROWSER FOCUS", 1, 1, {"B: FOCUS"}},
      {"browser next", 1, 1, {}},
      {"PLAYER 1 START", 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    host->SetIndex(c.activeBefore);
    // Cleared after SetIndex, so that only what the command itself causes is compared.
    Told().clear();
    host->ExecuteCommandText(c.command);
    EXPECT_EQ(host->GetIndex(), c.activeAfter);
    EXPECT_EQ(Told(), c.told);
  }
}

TEST_P(BrowserHostLayouts, RenamingWithABlankRestoresTheDefaultCaption) {
  Register();
  TBaseBrowserHostForm* host = MakeLayout(GetParam());
  host->AddBrowser(Browser<TNoteBrowserForm>());
  host->AddBrowser(Browser<TClockBrowserForm>());
  host->SetIndex(0);
  // One answer for each of the two renames below; the hook takes them from the front and expects
  // one to be left. The second is two blanks, not an empty text, so blanks alone must count as
  // blank.
  std::vector<std::string> answers = {"Jingles", "  "};
  std::vector<std::string> prompts;
  // Stands in for the input dialog, which would otherwise wait for a user, and notes the caption
  // and prompt it was asked with.
  gui::SetInputQueryHook([&](const std::string& iCaption, const std::string& iPrompt) -> std::optional<std::string> {
    prompts.push_back(iCaption + " / " + iPrompt);
    std::string answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  // What the page shows: its caption and, in the pane, the button's hint.
  auto shown = [&]() -> std::pair<std::string, std::string> {
    // The cast succeeds only for the tab layout. Its second value stays empty, as only the pane's
    // hint is compared.
    if (auto* tabs = dynamic_cast<gui::TOldBrowserHostForm*>(host))
      return {tabs->Tabs()->tabText(0).toStdString(), ""};
    gui::TMyNavPanelPage* page = static_cast<gui::TNewBrowserHostForm*>(host)->Pane()->Page(0);
    return {page->Caption().toStdString(), page->Hint().toStdString()};
  };
  // The parameter is true for tabs, so the pane is its opposite.
  const bool pane = !GetParam();

  host->RenameActiveBrowser();
  EXPECT_EQ(shown().first, "Jingles");
  if (pane) {
    EXPECT_EQ(shown().second, "Jingles (hint)");
  }
  host->RenameActiveBrowser();
  // The blanks are not kept as a name: the custom caption is empty, and the page falls back to the
  // class's "Notes".
  EXPECT_EQ(host->GetBrowser(0)->CustomCaption(), "");
  EXPECT_EQ(shown().first, "Notes");
  if (pane) {
    EXPECT_EQ(shown().second, "Notes (hint)");
  }
  EXPECT_THAT(prompts, ElementsAre("Rename browser / Enter new name (blank=default):",
                                   "Rename browser / Enter new name (blank=default):"));
}

// Runs each BrowserHostLayouts test twice, with false for the pane and true for the tabs, and puts
// the layout's name into the test's name.
INSTANTIATE_TEST_SUITE_P(PaneAndTabs, BrowserHostLayouts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& iInfo) { return iInfo.param ? "Tabs" : "Pane"; });

TEST_F(BrowserHost, DeletingTheActivePaneMakesTheFirstRemainingActive) {
  Register();
  auto* host = Make<gui::TNewBrowserHostForm>();
  for (const char* caption : {"A", "B", "C"}) host->AddBrowser(Browser<TNoteBrowserForm>(caption));
  host->SetIndex(1);
  // Closes B, the active page at index 1. A becomes active, not C, which moved into B's place.
  host->CloseActiveBrowser();
  EXPECT_THAT(Captions(host), ElementsAre("A", "C"));
  EXPECT_EQ(host->GetIndex(), 0);
  // The pane keeps pages of its own besides the host's list, and both must shrink together.
  EXPECT_EQ(host->Pane()->PageCount(), 2);
  host->DeleteBrowser(1);
  EXPECT_EQ(host->GetIndex(), 0) << "deleting another page keeps the active one";
  host->DeleteBrowser(0);
  // Deleting the last page leaves no active one, so the index must go back to -1 and not stay at
  // 0.
  EXPECT_EQ(host->GetIndex(), -1);
  host->show();
  const QImage empty = host->Pane()->grab().toImage();
  EXPECT_EQ(QColor(empty.pixel(empty.width() / 2, empty.height() / 2)), QColor(Qt::white)) << "no page: a white pane";
}

TEST_F(BrowserHost, TheResizablePaneShowsTheButtonsThatDoNotFitAsIcons) {
  Register();
  Set("skin", "Browser", "FrameColor", "#102030");
  auto* fixed = Make<gui::TNewBrowserHostForm>();
  EXPECT_FALSE(fixed->Pane()->Resizable());
  EXPECT_EQ(fixed->Pane()->IconStrip(), nullptr);
  // A colour set in the skin's Browser section reaches the pane, while those not set come from the
  // palette.
  EXPECT_EQ(fixed->Pane()->Colors().Frame, QColor(0x10, 0x20, 0x30));
  EXPECT_EQ(fixed->Pane()->Colors().HeaderFrom, fixed->Pane()->PaletteColors().HeaderFrom) << "unset: the palette's";

  Set("gui", "Browser", "ResizablePanes", "on");
  // A second host, because the first was built before the option was set and is not expected to
  // change.
  auto* host = Make<gui::TNewBrowserHostForm>();
  for (const char* caption : {"A", "B", "C", "D"}) host->AddBrowser(Browser<TNoteBrowserForm>(caption));
  host->show();
  gui::TMyNavigationPane* pane = host->Pane();
  ASSERT_TRUE(pane->Resizable());
  // The condition never holds, so this simply runs the event loop for 50 ms to let the layout
  // settle. The false result is expected and ignored.
  test::ProcessEventsUntil([] { return false; }, 50);
  EXPECT_EQ(pane->VisibleButtonCount(), 4) << "a new page's button shows";
  const QList<int> sizes = pane->Splitter()->sizes();
  // Moves the splitter so that the button area has room for just two buttons, keeping the total
  // unchanged. If a button were 25 high and the sizes 300 and 100, this would ask for 350 and 50.
  pane->Splitter()->setSizes({sizes[0] + sizes[1] - 2 * gui::TMyNavigationPane::kButtonHeight,
                              2 * gui::TMyNavigationPane::kButtonHeight});
  test::ProcessEventsUntil([] { return false; }, 50);
  EXPECT_EQ(pane->VisibleButtonCount(), 2);
  int icons = 0;
  // The search also returns hidden widgets, so those are left out of the count.
  for (QWidget* w : pane->IconStrip()->findChildren<QWidget*>())
    if (!w->isHidden()) ++icons;
  // Four pages less two visible buttons leaves two icons, so each page can still be reached one
  // way or the other.
  EXPECT_EQ(icons, 2) << "the two pages without a button show as icons";
}

TEST_F(BrowserHost, ABrowsersInsertRequestReachesTheOwnerFromTheHost) {
  Register();
  TBaseBrowserHostForm* host = Make<gui::TNewBrowserHostForm>();
  auto* browser = Browser<TPickBrowserForm>();
  // One item in the selection, so the count of 1 below shows that the browser's own selection was
  // passed on.
  browser->Selection = Host.NewPlaylist();
  browser->Selection->Add(TRef<IInterface>(Host.FileItem("/srv/music/a.mp3").Get()));
  host->AddBrowser(browser);
  std::vector<std::pair<TBaseBrowserHostForm*, int>> requests;
  // The listener sits on the host only; the browser's request has to be passed up to it.
  host->SetOnInsert([&](TBaseBrowserHostForm* iSender, const TRef<IPlaylist>& iItems, gui::TInsertPosition) {
    requests.emplace_back(iSender, iItems->GetCount());
  });
  browser->DoInsert(gui::ipDefault);
  ASSERT_EQ(requests.size(), 1u);
  // The sender is the host, not the browser in which the request began.
  EXPECT_EQ(requests[0].first, host);
  EXPECT_EQ(requests[0].second, 1);
}

// ---- the Add menu -----------------------------------------------------------------------------------

TEST_F(BrowserHost, TheAddMenuListsTheClassesThenTheHotFolders) {
  Register();
  Set("gui", "Browser", "DefaultClass", "ClockBrowser");
  // The leading plus asks for a folder tree instead of a plain folder list and is not part of the
  // path, so the menu shows "/srv/music".
  Set("gui", "HotDirs", "Item0", "+/srv/music");
  // The menu has to double the ampersand to "R&&B", as Qt takes a single one in an action's text
  // as the mark for a shortcut key.
  Set("gui", "HotDirs", "Item1", "R&B");
  // There is no Item2, and reading stops at the first gap, so this entry must not appear.
  Set("gui", "HotDirs", "Item3", "/never/read");
  TBaseBrowserHostForm* host = Make<gui::TNewBrowserHostForm>();
  std::vector<std::string> entries;
  for (QAction* a : host->AddMenu()->actions()) entries.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_THAT(entries, ElementsAre("Notes", "Clock", "-", "Folder", "Folder Tree", "-", "Recycle Bin", "Broken", "-",
                                   "/srv/music", "R&&B"));
  ASSERT_TRUE(host->DefaultBrowserClass());
  EXPECT_EQ(host->DefaultBrowserClass()->GetClassID(), "ClockBrowser");

  // The folder no longer exists: an empty browser, not an error.
  host->AddMenu()->actions()[9]->trigger();
  ASSERT_EQ(host->GetCount(), 1);
  // Action 9, counted from zero and with separators included, is "/srv/music", whose plus calls
  // for the tree class.
  auto* tree = dynamic_cast<gui::TDirectoryTreeBrowserForm*>(host->GetBrowser(0));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->Directory(), "/srv/music");
  // Without a plus the plain folder browser is used, which the type check below confirms.
  host->AddHotFolder("R&B");
  ASSERT_EQ(host->GetCount(), 2);
  EXPECT_NE(dynamic_cast<gui::TDirectoryBrowserForm*>(host->GetBrowser(1)), nullptr);

  // Without "DefaultClass" the first real class is behind Add.
  Set("gui", "Browser", "DefaultClass", "");
  EXPECT_EQ(Make<gui::TNewBrowserHostForm>()->DefaultBrowserClass()->GetClassID(), "NoteBrowser");
  // This host was built while DefaultClass was still ClockBrowser and keeps that choice; the
  // changed setting applies only to hosts made later.
  host->AddDefaultBrowser();
  EXPECT_EQ(host->GetBrowser(2)->GetCaption(), "Clock");
}

TEST_F(BrowserHost, AHotFolderWithoutADirectoryClassIsAnError) {
  // Leaves out the two keys under which the folder classes are looked up for hot folders.
  Register(false);
  TBaseBrowserHostForm* host = Make<gui::TNewBrowserHostForm>();
  try {
    host->AddHotFolder("/srv/music");
    // Reached only when nothing was thrown. EXPECT_THROW would check the type but not the message,
    // hence the try block.
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "No directory browser class found.");
  }
  // The error must come before anything is added, so no half-made page stays behind.
  EXPECT_EQ(host->GetCount(), 0);
}

// ---- skin -------------------------------------------------------------------------------------------

TEST_F(BrowserHost, TheBrowserSectionWinsOverTheToolbarSection) {
  struct Case {
    const char* name;
    const char* toolbarList;  // "" = not written
    const char* browserList;
    Qt::ToolButtonStyle style;
  };
  // The interesting case is the third: "off" in the browser section must beat "on" in the toolbar
  // section, so a value that is present but off is not the same as no value.
  const std::vector<Case> cases = {
      {"neither: the default", "", "", Qt::ToolButtonTextUnderIcon},
      {"toolbar section alone", "on", "", Qt::ToolButtonTextBesideIcon},
      {"browser section over it", "on", "off", Qt::ToolButtonTextUnderIcon},
      {"browser section alone", "", "on", Qt::ToolButtonTextBesideIcon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one configuration, so what an earlier case wrote has to go first.
    Host.Config().EraseSection("skin", "BrowserToolbar");
    Host.Config().EraseSection("skin", "Browser");
    // An empty text skips the write altogether, which leaves the key missing instead of setting it
    // to "off".
    if (*c.toolbarList) Set("skin", "BrowserToolbar", "List", c.toolbarList);
    if (*c.browserList) Set("skin", "Browser", "List", c.browserList);
    EXPECT_EQ(Make<gui::TOldBrowserHostForm>()->Toolbar()->toolButtonStyle(), c.style);
  }
  // One switch comes from each section, showing that both are read for the buttons too.
  Set("skin", "BrowserToolbar", "ShowClose", "off");
  Set("skin", "Browser", "ShowRefresh", "off");
  TBaseBrowserHostForm* host = Make<gui::TOldBrowserHostForm>();
  // An action has a visible flag of its own, so this holds without the host being shown.
  EXPECT_FALSE(host->CloseAction()->isVisible());
  EXPECT_FALSE(host->RefreshAction()->isVisible());
}

// ---- screenshots ------------------------------------------------------------------------------------

TEST_P(BrowserHostLayouts, ScreenshotWithThreeBrowsers) {
  // The font is set for the whole application, so the old one is kept here and put back at the
  // end. A fixed font and size keep the pictures alike from one run to the next.
  const QFont old = QApplication::font();
  QApplication::setFont(QFont("DejaVu Sans", 9));
  Register();
  Set("skin", "Browser", "HeaderColorFrom", "#C8D8F0");
  Set("skin", "Browser", "HeaderColorTo", "#8FA8D0");
  TBaseBrowserHostForm* host = MakeLayout(GetParam());
  const fs::path music = fs::path(Host.Path("music"));
  // Made before the folder browser is built on it, with a subfolder so that the list in the
  // picture is not empty.
  fs::create_directories(music / "Jingles");
  host->AddBrowser(gui::MakeForm<gui::TDirectoryBrowserForm>(nullptr, music.string(), std::string(), Host.Data()));
  host->AddBrowser(Browser<TClockBrowserForm>("Studio clock"));
  host->AddBrowser(Browser<TBinBrowserForm>());
  // Adding makes the newest browser active, so the folder browser has to be chosen again for the
  // picture.
  host->SetIndex(0);
  host->resize(280, 420);
  host->show();
  // Runs the event loop for 200 ms, so that layout and painting are done before the picture is
  // taken.
  test::ProcessEventsUntil([] { return false; }, 200);
  // Each layout saves under its own name, so the two runs do not overwrite each other. EXPECT lets
  // the test go on to restore the font even when saving fails.
  EXPECT_TRUE(test::SaveScreenshot(host, GetParam() ? "browser_host_tabs.png" : "browser_host_pane.png"));
  QApplication::setFont(old);
}

}  // namespace
}  // namespace tarvok
