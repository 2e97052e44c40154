// The file tagger's window over a real instance and a temporary root folder, with the test's own
// HOME and desktop folder (named in its user-dirs file): the browsers kept in "TarvokTag.qzb" across
// starts, tagging a file the way a user does, replacing the editor, drops from a browser and from
// other programs, the start-up's bad cases, the stored position, and a screenshot.
#include "gui/playout/tag_files_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>
#include <QCoreApplication>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_fixtures.h"
#include "support/headless_program.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/browsers/browser_host_forms.h"
#include "gui/browsers/directory_browser.h"
#include "gui/items/edit_item_form.h"
#include "gui/items/item_editor_pages.h"
#include "gui/playout/core_gui_registrations.h"
#include "platform/system_utils.h"
#include "playlist/file_playlist_item.h"
#include "services/logging.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An environment variable for the life of the object.
class TTagEnv {
 public:
  TTagEnv(const char* iName, const std::string& iValue) : fName(iName) {
    // Copied before the variable is changed, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(iName)) fOld = old;
    ::setenv(iName, iValue.c_str(), 1);
  }
  // Puts back the earlier value, or removes the variable if there was none, so later tests in the
  // process see the environment unchanged.
  ~TTagEnv() {
    if (fOld)
      ::setenv(fName, fOld->c_str(), 1);
    else
      ::unsetenv(fName);
  }

 private:
  // Just the pointer is kept, so the name has to outlive the object; the tests pass string
  // literals.
  const char* fName;
  // Empty means the variable was not set, which differs from being set to an empty string.
  std::optional<std::string> fOld;
};

// Error output is merged into the result, so when a tool fails its complaint shows up in the
// failing comparison.
std::string ToolOutput(const std::vector<std::string>& iArgs) {
  const test::TProgramResult result = test::RunProgram(iArgs, {.env = {}, .mergeStderr = true});
  EXPECT_TRUE(result.started) << iArgs[0];
  return result.out;
}

// One line of a uri-list naming the file.
QByteArray UriLine(const fs::path& iFile) {
  // The URL is percent-encoded, a space becoming %20 for example, and lines of a uri-list end in
  // CR LF.
  return QUrl::fromLocalFile(QString::fromStdString(iFile.string())).toEncoded() + "\r\n";
}

// A short MP3 made by sox and ffmpeg, titled iTitle in its tag.
void MakeTaggedMp3(const fs::path& iPath, const std::string& iTitle) {
  // For "a.mp3" this is "a.tmp.wav" in the same folder. It is removed after encoding, so that the
  // browsed folder lists just the MP3 files.
  const fs::path wav = iPath.parent_path() / (iPath.stem().string() + ".tmp.wav");
  test::MakeToneFile(wav, 440, 1);
  test::RunPlayoutTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav.string(), "-codec:a",
                        "libmp3lame", "-metadata", "title=" + iTitle, iPath.string()});
  fs::remove(wav);
}

class TagFilesForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    // The image store is shared by the whole process and throws while it is not set up, so it is
    // initialized here only if nothing did so before.
    try {
      gui::PNGStore();
    } catch (const std::exception&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  // The members are initialized in the order of their declaration: Root first, then the paths
  // derived from it, and the environment last. HOME and XDG_CONFIG_HOME therefore point into the
  // temporary root before Start creates an instance.
  TagFilesForm()
      : Home(Root.Path("home")),
        Desktop(Home / "Schreibtisch"),
        fHome("HOME", Home.string()),
        fConfigHome("XDG_CONFIG_HOME", (Home / ".config").string()) {
    fs::create_directories(Desktop);
    fs::create_directories(Home / ".config");
    // The desktop folder has a name of its own, so a program that simply assumed "Desktop" would
    // fail these tests. $HOME is written literally and left for the reader of the file to expand.
    test::WriteFile(Home / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // Records the question and answers with its default button, so that no message box blocks the
    // test.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Asked.push_back(iRequest.Text);
      return iRequest.DefaultButton;
    });
    // Modal dialogs are not run: their class name is noted and they count as accepted.
    gui::SetModalDialogHook([this](QDialog* iDialog) {
      Modals.push_back(iDialog->metaObject()->className());
      return int(QDialog::Accepted);
    });
  }
  // The window is closed while the hooks are still in place, so a question asked on closing cannot
  // open a real dialog. The hooks capture this object and must not outlive it.
  ~TagFilesForm() override {
    Stop();
    gui::SetMessageDialogHook(nullptr);
    gui::SetModalDialogHook(nullptr);
  }

  // The instance (with the program's GUI classes unless iBrowsers is false) and the shown window.
  void Start(bool iBrowsers = true, const std::string& iStartupError = "") {
    // Builds a new instance on the same root folder, so a Start after Stop sees the files the
    // earlier run left.
    World.emplace(Root);
    IFactory& factory = *World->Instance->GetFactory();
    // Registers the classes only if the factory has no browser class yet, so that they are not
    // entered twice.
    if (iBrowsers && factory.GetClasses(gui::IBrowser::IID).empty()) gui::RegisterCoreGUIClasses(factory);
    // Logged before the window is made, so that the window finds the error as one from start-up.
    if (!iStartupError.empty()) World->Instance->GetLogger()->SystemLog(lcError, iStartupError);
    Form = new gui::TTagFilesForm(World->Get());
    Form->show();
    // The condition is never true, so this simply runs the event loop for the full 100 ms.
    test::ProcessEventsUntil([] { return false; }, 100);
  }
  void Stop() {
    // The window goes first because closing it saves the browsers and may log to the instance.
    // Deleting a null pointer does nothing, so Stop may be called twice.
    delete Form;
    Form = nullptr;
    World.reset();
  }
  gui::TBaseBrowserHostForm* Host() const { return Form->BrowserHost(); }
  // Null if the browser is of another kind, which the tests check before using it.
  gui::TBaseDirectoryBrowserForm* Browser(int iIndex) const {
    return dynamic_cast<gui::TBaseDirectoryBrowserForm*>(Host()->GetBrowser(iIndex));
  }
  fs::path BrowserFile() const { return Root.Path("TarvokTag.qzb"); }
  // The messages of the system log that contain iText.
  int LogCount(const std::string& iText) const {
    // Counts matching entries rather than occurrences, so a test can require that something was
    // logged exactly once.
    TRef<ILogEntryList> entries = World->Instance->GetLogger()->GetEntries();
    int n = 0;
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetMessage().find(iText) != std::string::npos) ++n;
    return n;
  }
  // The row of the file in the browser, once the folder is read.
  static QModelIndex Row(gui::TBaseDirectoryBrowserForm* iBrowser, const std::string& iName) {
    QModelIndex found;
    // The folder is read in the background, so the model is searched again on each poll for up to
    // ten seconds. An invalid index comes back if the name never appears. Rows are looked up below
    // the view's root index, as the model's top level is not the browsed folder.
    test::ProcessEventsUntil(
        [&] {
          QAbstractItemModel* model = iBrowser->View()->model();
          const QModelIndex root = iBrowser->View()->rootIndex();
          for (int r = 0; r < model->rowCount(root); ++r)
            if (model->index(r, 0, root).data().toString().toStdString() == iName) found = model->index(r, 0, root);
          return found.isValid();
        },
        10000);
    return found;
  }
  void DoubleClick(gui::TBaseDirectoryBrowserForm* iBrowser, const std::string& iName) {
    const QModelIndex row = Row(iBrowser, iName);
    ASSERT_TRUE(row.isValid()) << iName;
    // Selects the row and makes it current, as a real double click would, before the signal is
    // emitted by hand.
    iBrowser->View()->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    iBrowser->View()->setCurrentIndex(row);
    emit iBrowser->View()->doubleClicked(row);
  }
  std::string EditedFile() const {
    // An empty string stands for no open editor.
    if (!Form->Editor()) return {};
    return Supports<IFilePlaylistItem>(Form->Editor()->Item())->GetFilename();
  }
  void Drop(QMimeData& iData) {
    // A drop follows an accepted drag, so the target has to agree to the data first. Both calls
    // must accept even when the named file does not exist.
    ASSERT_TRUE(Form->DropTarget()->DragEnter(&iData));
    EXPECT_TRUE(Form->DropTarget()->Drop(&iData));
  }

  test::TPlayoutRoot Root{1, 1};
  fs::path Home, Desktop;
  std::optional<test::TPlayoutInstance> World;
  // Owned by the fixture. A test that deletes the window itself must set this to null, or Stop
  // would delete it again.
  gui::TTagFilesForm* Form = nullptr;
  // These collect across several starts within one test; StartUpCases empties them for each case.
  std::vector<std::string> Asked, Modals;

 private:
  TTagEnv fHome, fConfigHome;
};

TEST_F(TagFilesForm, FirstStartBrowsesTheDesktopAndTheNextStartBringsBackBrowsersAndPosition) {
  // Makes sure this really is a first start, with no stored browsers.
  ASSERT_FALSE(fs::exists(BrowserFile()));
  Start();
  EXPECT_EQ(Form->windowTitle().toStdString(), "J&T BRENLO File Tagger");
  EXPECT_TRUE(Form->isMaximized()) << "the first start opens maximized";
  EXPECT_TRUE(Form->HintLabel()->isVisible());
  EXPECT_EQ(Form->RightPanel()->width(), 780);
  ASSERT_EQ(Host()->GetCount(), 1);
  ASSERT_NE(Browser(0), nullptr);
  EXPECT_EQ(fs::path(Browser(0)->Directory()), Desktop);
  EXPECT_TRUE(Asked.empty());
  Stop();

  // Reads the saved file with xmllint, independently of the program's own reader, and strips the
  // newline the tool adds.
  const auto xpath = [&](const std::string& iPath) {
    std::string out = ToolOutput({"xmllint", "--xpath", iPath, BrowserFile().string()});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  EXPECT_EQ(xpath("count(/Browsers/*)"), "1");
  EXPECT_EQ(xpath("string(/Browsers/*/@Directory)"), Desktop.string());

  // A second browser, made active; the window put into a normal rectangle.
  Start();
  fs::create_directories(Root.Path("music"));
  Host()->AddHotFolder(Root.Path("music").string());
  // Indexes count from 0, so this activates the folder just added, and the next start has to
  // restore that choice.
  Host()->SetIndex(1);
  // The first start left the window maximized, so it is returned to the normal state before it
  // gets a rectangle worth restoring.
  Form->showNormal();
  Form->setGeometry(120, 90, 900, 560);
  test::ProcessEventsUntil([] { return false; }, 100);
  Stop();
  EXPECT_THAT(test::ReadFile(Root.Path("config/position.ini")), HasSubstr("[TagMain]"));

  Start();
  ASSERT_EQ(Host()->GetCount(), 2);
  EXPECT_EQ(Host()->GetIndex(), 1);
  EXPECT_EQ(fs::path(Browser(0)->Directory()), Desktop);
  EXPECT_EQ(fs::path(Browser(1)->Directory()), Root.Path("music"));
  EXPECT_FALSE(Form->isMaximized());
  EXPECT_EQ(Form->geometry(), QRect(120, 90, 900, 560));
}

TEST_F(TagFilesForm, ADoubleClickedFileIsTaggedInTheEmbeddedEditorAndASecondReplacesIt) {
  // The files exist before the window does, so the browser's first reading of the folder finds
  // them.
  MakeTaggedMp3(Desktop / "a.mp3", "Old");
  MakeTaggedMp3(Desktop / "b.mp3", "Other");
  Start();
  ASSERT_EQ(Host()->GetCount(), 1);
  DoubleClick(Browser(0), "a.mp3");
  ASSERT_NE(Form->Editor(), nullptr);
  EXPECT_EQ(Form->Editor()->parentWidget(), Form->RightPanel());
  EXPECT_FALSE(Form->Editor()->isWindow()) << "embedded, frameless";
  EXPECT_EQ(Form->Editor()->OpenMode(), gui::omPlayback);
  EXPECT_FALSE(Form->Editor()->ReadOnly());
  EXPECT_FALSE(Form->HintLabel()->isVisible());
  EXPECT_EQ(EditedFile(), (Desktop / "a.mp3").string());

  gui::TGeneralEditPlaylistItemPageForm* general = nullptr;
  for (gui::TBaseEditPlaylistItemPageForm* page : Form->Editor()->Pages())
    if (auto* p = dynamic_cast<gui::TGeneralEditPlaylistItemPageForm*>(page)) general = p;
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->TitleEdit()->text().toStdString(), "Old");
  general->TitleEdit()->setText(QString::fromUtf8("Café Ñu"));
  Form->Editor()->RunExport(gui::TEditPlaylistItemForm::eeTag);
  // The text after the check is evaluated only on failure, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Asked.empty()) << Asked.front();
  // The title is read back from the file by another program, which shows that the tag was written
  // to disk and that its non-ASCII letters survived.
  EXPECT_THAT(ToolOutput({"ffprobe", "-hide_banner", "-show_format", (Desktop / "a.mp3").string()}),
              HasSubstr("TAG:title=Café Ñu"));

  DoubleClick(Browser(0), "b.mp3");
  // Still one editor: the second double click replaced the first editor instead of adding to it.
  EXPECT_EQ(gui::OpenItemEditors().size(), 1u);
  EXPECT_EQ(EditedFile(), (Desktop / "b.mp3").string());

  // Cancel closes the editor, and the hint comes back.
  Form->Editor()->CancelClick();
  // The editor is removed by a deferred deletion, which waits for an event loop this test does not
  // return to, so it is delivered here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Form->Editor(), nullptr);
  EXPECT_TRUE(Form->HintLabel()->isVisible());
}

TEST_F(TagFilesForm, DropsEditTheirFirstItemAndAMissingFileOpensNothing) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) MakeTaggedMp3(Desktop / name, name);
  Start();
  gui::TBaseDirectoryBrowserForm* browser = Browser(0);
  ASSERT_NE(browser, nullptr);
  QModelIndexList rows;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) rows << Row(browser, name);
  // The caller owns the object that mimeData returns.
  std::unique_ptr<QMimeData> fromBrowser(browser->View()->model()->mimeData(rows));
  ASSERT_TRUE(fromBrowser);
  // Three files are dragged at once, yet only the first, "a.mp3", is opened.
  Drop(*fromBrowser);
  EXPECT_EQ(gui::OpenItemEditors().size(), 1u);
  EXPECT_EQ(EditedFile(), (Desktop / "a.mp3").string());

  // Files from another program.
  QMimeData outside;
  outside.setData("text/uri-list", UriLine(Desktop / "c.mp3"));
  Drop(outside);
  EXPECT_EQ(gui::OpenItemEditors().size(), 1u);
  EXPECT_EQ(EditedFile(), (Desktop / "c.mp3").string());

  // A file gone before the drop: nothing opens, the import's error is logged once.
  const fs::path gone = Desktop / "gone.mp3";
  QMimeData missing;
  missing.setData("text/uri-list", UriLine(gone));
  Drop(missing);
  // The failed drop leaves the editor that was already open on its file.
  EXPECT_EQ(EditedFile(), (Desktop / "c.mp3").string());
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return LogCount(gone.string()) == 1; }, 5000)) << LogCount(gone.string());
}

TEST_F(TagFilesForm, StartUpCases) {
  struct Case {
    const char* name;
    std::string file;  // the browser file's content; empty: none
    bool browsers;     // whether the directory-browser classes are registered
    const char* startupError;
    // The expected number of browsers, and how often the log reports the browser file as
    // unreadable.
    int browserCount, warnings;
    std::vector<std::string> asked, modals;
    std::string directory = {};  // the first browser's folder; empty: the desktop folder
  };
  // Each level repeats the one before eight times: 10, 80, 640 and 5120 characters, so the
  // attribute would grow to 20480 if it were expanded. The case expects the 12 characters
  // "&d;&d;&d;&d;" instead.
  const std::string entities =
      "<?xml version=\"1.0\"?><!DOCTYPE Browsers [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
      "<Browsers><DirectoryBrowser Directory=\"&d;&d;&d;&d;\"/></Browsers>";
  // A file that cannot be used costs one warning, and the desktop folder is browsed instead. The
  // oversized one is well-formed XML, and the two tags around the padding push it past the limit,
  // so its size alone is the reason. Without a directory class there is no browser and no warning
  // either.
  const std::vector<Case> cases = {
      {"truncated XML", "<?xml version=\"1.0\"?>\n<Browsers ActivePage=\"0\"><DirectoryBrowser Dir", true, "", 1, 1,
       {}, {}},
      {"oversized", "<Browsers>" + std::string(gui::kMaxTagBrowserFileSize, ' ') + "</Browsers>", true, "", 1, 1,
       {}, {}},
      // The document type is skipped and its entities stay unexpanded text.
      {"entities", entities, true, "", 1, 0, {}, {}, "&d;&d;&d;&d;"},
      {"no directory class", "", false, "", 0, 0, {}, {}},
      {"an error at start-up", "", true, "output missing", 1, 0,
       {"1 error(s) occured during initialization."}, {"tarvok::gui::TSystemLogViewerForm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Asked.clear();
    Modals.clear();
    // The previous case saved its browsers on closing, and that file must not leak into this one.
    fs::remove(BrowserFile());
    if (!c.file.empty()) test::WriteFile(BrowserFile(), c.file);
    Start(c.browsers, c.startupError);
    // The start-up question may come only after the window is shown. For cases that expect none
    // the condition holds at once.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Asked.size() >= c.asked.size(); }, 5000));
    EXPECT_EQ(Host()->GetCount(), c.browserCount);
    if (c.browserCount == 1) {
      ASSERT_NE(Browser(0), nullptr);
      EXPECT_EQ(fs::path(Browser(0)->Directory()), c.directory.empty() ? Desktop : fs::path(c.directory));
    }
    EXPECT_EQ(LogCount("TarvokTag.qzb could not be read"), c.warnings);
    EXPECT_EQ(Asked, c.asked);
    EXPECT_EQ(Modals, c.modals);
    Stop();
  }
}

TEST_F(TagFilesForm, AFailedSaveIsLoggedAndTheWindowStillCloses) {
  // A folder stands where the browser file goes: it cannot be read, nor replaced.
  fs::create_directories(BrowserFile());
  // With a file inside, the folder cannot be removed as an empty one to make room for the save.
  test::WriteFile(BrowserFile() / "keep", "kept");
  Start();
  EXPECT_EQ(Host()->GetCount(), 1);
  EXPECT_EQ(LogCount("TarvokTag.qzb could not be read"), 1);
  // Deletes the window alone and not through Stop, because the instance holds the log that is
  // checked next.
  delete Form;
  Form = nullptr;
  EXPECT_EQ(LogCount("The browsers could not be saved to"), 1);
  EXPECT_EQ(test::ReadFile(BrowserFile() / "keep"), "kept");
}

TEST_F(TagFilesForm, AReadOnlyRootFolderKeepsTheOldFileWhole) {
  // Root may write regardless of the permission bits, so the save would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  Start();
  Stop();
  const std::string before = test::ReadFile(BrowserFile());
  Start();
  fs::create_directories(Root.Path("music"));
  // Changes the list of browsers, so a save that got through would differ from the stored text.
  Host()->AddHotFolder(Root.Path("music").string());
  ::chmod(Root.Root().c_str(), 0555);
  delete Form;
  Form = nullptr;
  EXPECT_EQ(LogCount("The browsers could not be saved to"), 1);
  ::chmod(Root.Root().c_str(), 0755);
  // Released only after the folder is writable again, since the instance may write files as it
  // ends.
  World.reset();
  EXPECT_EQ(test::ReadFile(BrowserFile()), before);
}

TEST_F(TagFilesForm, Screenshot) {
  test::TFixedFont font;
  MakeTaggedMp3(Desktop / "Morning Song.mp3", "Morning Song");
  MakeTaggedMp3(Desktop / "Evening News.mp3", "Evening News");
  Start();
  ASSERT_EQ(dynamic_cast<gui::TNewBrowserHostForm*>(Host()) != nullptr, true) << "the pane host by default";
  DoubleClick(Browser(0), "Morning Song.mp3");
  ASSERT_NE(Form->Editor(), nullptr);
  // Leaves the maximized state first, so that the picture gets the fixed size set below.
  Form->showNormal();
  Form->resize(1280, 640);
  test::ProcessEventsUntil([] { return false; }, 300);
  EXPECT_TRUE(test::SaveScreenshot(Form, "tag_files_form.png"));
}

}  // namespace
}  // namespace tarvok

namespace tarvok {
namespace {

// "tarvok -mode tag" headless: the tagger opens on the desktop folder and keeps its browsers when a
// stop signal ends it.
TEST(TagMode, TheProgramOpensTheTaggerAndKeepsItsBrowsers) {
  // Runs the real executable as a separate process, so the test can follow it only through its
  // log, output and saved files.
  test::TPlayoutRoot root(1, 1);
  const fs::path home = root.Path("home"), desktop = home / "Desk";
  fs::create_directories(desktop);
  fs::create_directories(home / ".config");
  test::WriteFile(home / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
  root.Write("Tarvok", "[SystemLogFile]\r\nFilename=" + root.Path("system.log").string() + "\r\n", true);
  // Set before the program is started, because a child process takes its environment from the
  // parent at that moment.
  TTagEnv homeEnv("HOME", home.string()), configEnv("XDG_CONFIG_HOME", (home / ".config").string());
  // The program may not have created the log yet, so a missing file reads as empty text.
  const auto log = [&] {
    return fs::exists(root.Path("system.log")) ? test::ReadFile(root.Path("system.log")) : std::string();
  };

  test::THeadlessProgram program({TARVOK_EXE, "-rootfolder", root.Root(), "-mode", "tag"}, root.Path("out.txt"));
  ASSERT_TRUE(program.Started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the start-up message appears, the program ends early, or 60 seconds have passed.
  while (log().find("running on the offscreen platform") == std::string::npos && !program.Exited() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(program.Exited()) << test::ReadFile(root.Path("out.txt")) << log();
  // The window is made right after the application object.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  program.Signal(SIGTERM);
  // An exit code of 0 shows that the signal led to an orderly shutdown. The browser file checked
  // below depends on that, as the browsers are saved when the window closes.
  EXPECT_EQ(program.WaitForExit(), 0) << test::ReadFile(root.Path("out.txt"));
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("not available")));
  ASSERT_TRUE(fs::exists(root.Path("TarvokTag.qzb"))) << log();
  std::string directory =
      ToolOutput({"xmllint", "--xpath", "string(/Browsers/*/@Directory)", root.Path("TarvokTag.qzb").string()});
  while (!directory.empty() && directory.back() == '\n') directory.pop_back();
  EXPECT_EQ(directory, desktop.string());
}

}  // namespace
}  // namespace tarvok
