// The free-layout playout window and its layout designer, in process on a root of two playlists of
// two players: the cascade without "layout.ini", stored rectangles and stacking, repairs of bad
// values, the handles dragged with the mouse, the list and fields, save, discard, automatic layout,
// export and import (files read and written by Python's configparser), closing with unsaved changes
// and the background picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/players/base_player_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playout/layout_designer_form.h"
#include "gui/browsers/browser_host.h"
#include "gui/playout/layout_main_form.h"
#include "gui/playout/progress_panel.h"
#include "instance/logger.h"
#include "platform/system_utils.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The sections of a file as configparser reads them: section -> key -> value (keys as written).
using TIniDump = std::map<std::string, std::map<std::string, std::string>>;

// The script prints one "section key value" line per entry and the stream splits them at
// whitespace again, so this works only while names and values contain no blanks and no value is
// empty, as with the integers of a layout. Another shape would shift the following triples.
// interpolation=None keeps "%" literal, optionxform=str keeps the case of the keys, and the assert
// on read() turns a missing file into a non-zero exit code. A section without keys does not show
// up in the dump.
TIniDump ReadWithConfigParser(const fs::path& iFile) {
  const test::TProgramResult result = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(interpolation=None); c.optionxform=str\n"
       "assert c.read(sys.argv[1])\n"
       "for s in c.sections():\n"
       "  for k,v in c[s].items(): print(s,k,v)\n",
       iFile.string()});
  // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. After a
  // failure the caller gets an empty or partial dump.
  EXPECT_TRUE(result.started) << "python3 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(result.exitCode, 0) << result.err;
  TIniDump dump;
  std::istringstream lines(result.out);
  std::string section, key, value;
  while (lines >> section >> key >> value) dump[section][key] = value;
  return dump;
}

// configparser writes the file: "[Section]" and "key = value" lines.
void WriteWithConfigParser(const fs::path& iFile, const std::string& iPythonDict) {
  // iPythonDict is pasted into the program text, so it must be a valid Python literal; the path
  // travels as an argument and needs no quoting.
  const test::TProgramResult result = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(); c.optionxform=str\n"
       "c.read_dict(" + iPythonDict + ")\n"
       "with open(sys.argv[1],'w') as f: c.write(f)\n",
       iFile.string()});
  // A failing ASSERT leaves only this helper; the calling test runs on and fails again at its own
  // checks.
  ASSERT_TRUE(result.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

// The browser host in a window of its own, so that it is no part of the layout.
constexpr const char* kSeparateBrowser = "[Browser]\r\nSeparateWindow=on\r\n";

// Root, the folder with the ini files, lives as long as the test, while the instance and the
// window come from Make and go with Close. A test can therefore write files, open the window,
// close it, change the files and open it again. Dialogs never wait for a user: the constructor
// installs hooks that record each request and answer it from Answer and ChosenFile.
class LayoutForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  LayoutForm() {
    test::EnsureGuiApplication();
    // Without an Answer the request's own default button is returned, so tests that do not care
    // about a message need no setup. The text is recorded before Answer runs.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Asked.push_back(iRequest.Text);
      return Answer ? Answer(iRequest) : iRequest.DefaultButton;
    });
    // An empty ChosenFile hands back a default-constructed answer; otherwise the same path serves
    // every request, whether it opens or saves.
    gui::SetFileDialogProvider([this](const gui::TFileDialogRequest& iRequest) {
      DialogTitles.push_back(iRequest.Title);
      gui::TFileDialogAnswer answer;
      if (!ChosenFile.empty()) answer = {true, {ChosenFile.string()}, 1};
      return answer;
    });
  }
  // The window goes first, in the body, while World and the members its callbacks write to (Steps,
  // Asked) still exist. The hooks capture this, so they must be gone before the fixture is.
  ~LayoutForm() override {
    delete Form;
    Form = nullptr;
    gui::SetMessageDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
  }

  // Opens the window on the files now in Root, with the designer when iDesigner is set, and
  // returns once the "started" step was traced. Files must be written before the call. The ASSERT
  // leaves only Make, not the test.
  void Make(bool iDesigner) {
    // A "gui" file written by the test, or left by an earlier Make, is kept; only a root without
    // one gets the separate browser.
    if (!fs::exists(Root.Path("config/gui.ini"))) Root.Write("gui", kSeparateBrowser);
    World.emplace(Root);
    Form = gui::TLayoutMainForm::Create(World->Get(), iDesigner);
    // Set before show(), so that no step of the start is missed by the wait below.
    Form->SetStepTrace([this](const std::string& iStep) { Steps.push_back(iStep); });
    Form->show();
    ASSERT_TRUE(test::ProcessEventsUntil([this] { return std::count(Steps.begin(), Steps.end(), "started") > 0; }));
  }
  // Frees the window (and the designer with it) and the instance; the root stays.
  void Close() {
    // The window is built on World's instance and must be freed before it. Steps is emptied too,
    // or the next Make would find the old "started" and return before its own window is ready.
    // Asked, Answer and ChosenFile keep their values.
    delete Form;
    Form = nullptr;
    Steps.clear();
    World.reset();
  }

  // Maps a section name to its widget: "Playlist1" gives playlist 1, and "Player1_0" has its bar
  // at 7, so the substrings "1" and "0" give playlist 1, player 0. rfind with position 0 is a
  // prefix test. The indexes are not checked, so a name must belong to an existing playlist and
  // player.
  QWidget* Part(const std::string& iSection) const {
    if (iSection == "Toolbar") return Form->ToolbarPart();
    if (iSection == "ProgressBar") return Form->ProgressPanel();
    if (iSection == "Browser") return Form->BrowserHost();
    if (iSection.rfind("Playlist", 0) == 0) return Form->PlaybackForms()[size_t(std::stoi(iSection.substr(8)))];
    const size_t bar = iSection.find('_');
    return Form->PlayerForms()[size_t(std::stoi(iSection.substr(6, bar - 6)))][size_t(std::stoi(iSection.substr(bar + 1)))];
  }
  // The position in the client's stacking order: higher lies above.
  int StackIndex(QWidget* iWidget) const { return int(Form->ClientArea()->children().indexOf(iWidget)); }
  // Reads the logger of the current World, so it has to be called between Make and Close.
  std::vector<std::string> LogLines(TLogCategory iCategory) const {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = World->Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  // Valid only after Make(true).
  gui::TLayoutDesignerForm& Designer() const { return *Form->Designer(); }
  // Looks a designer control up by its object name and type; findChild gives null when no control
  // matches both.
  template <class T>
  T* Field(const char* iName) const {
    return Designer().findChild<T*>(QString::fromLatin1(iName));
  }
  // The index is the row in the designer's sorted list, not the placement order: Toolbar is placed
  // first but has row 6 among the seven parts of the default root. Gives -1 for a section without
  // a part.
  int DesignerIndex(const std::string& iSection) const {
    for (int i = 0; i < Designer().Count(); ++i)
      if (Designer().Position(i).Section() == iSection) return i;
    return -1;
  }
  fs::path LayoutFile() const { return Root.Path("config/layout.ini"); }

  // Declared before World so that it is destroyed after it.
  test::TPlayoutRoot Root;
  std::optional<test::TPlayoutInstance> World;
  // Owned by the fixture and deleted by Close or the destructor. A test that deletes it itself
  // must set it to null, or it would be deleted twice.
  gui::TLayoutMainForm* Form = nullptr;
  std::vector<std::string> Steps;
  std::vector<std::string> Asked;
  // Gives the index of the pressed button, counted from 0 in the order of the request's Buttons.
  std::function<int(const gui::TMessageDialogRequest&)> Answer;
  std::vector<std::string> DialogTitles;
  fs::path ChosenFile;
};

// ---- placement --------------------------------------------------------------------------------------

TEST_F(LayoutForm, PartsCascadeOrTakeTheirStoredValues) {
  struct TExpected {
    const char* section;
    QRect rect;
  };
  struct Case {
    const char* name;
    std::string gui;
    // Null means no layout.ini at all, which differs from an empty file.
    const char* layout;
    std::vector<TExpected> placed;  // in placement order
  };
  // The size of a part without stored values. Its position is 20 pixels right and down per place
  // in the order, so the part at index 3 starts at (60, 60).
  const QSize s(200, 100);
  // A part with stored values still uses up its step of the cascade: behind the docked browser at
  // (500, 10) the toolbar starts at (20, 20), not at (0, 0). Missing keys are filled one by one,
  // so Playlist1 with only Width=333 keeps 80, 80 and the height 100. In the last case the browser
  // has its own window, which makes its section as unknown as Player7_7.
  const std::vector<Case> cases = {
      {"no file", kSeparateBrowser, nullptr,
       {{"Toolbar", {{0, 0}, s}},
        {"Playlist0", {{20, 20}, s}},
        {"Player0_0", {{40, 40}, s}},
        {"Player0_1", {{60, 60}, s}},
        {"Playlist1", {{80, 80}, s}},
        {"Player1_0", {{100, 100}, s}},
        {"Player1_1", {{120, 120}, s}}}},
      {"progress panel first", std::string(kSeparateBrowser) + "[ProgressBar]\r\nEnabled=on\r\n", nullptr,
       {{"ProgressBar", {{0, 0}, s}},
        {"Toolbar", {{20, 20}, s}},
        {"Playlist0", {{40, 40}, s}},
        {"Player0_0", {{60, 60}, s}},
        {"Player0_1", {{80, 80}, s}},
        {"Playlist1", {{100, 100}, s}},
        {"Player1_0", {{120, 120}, s}},
        {"Player1_1", {{140, 140}, s}}}},
      {"the docked browser host before the toolbar", "", "[Browser]\r\nLeft=500\r\nTop=10\r\nWidth=250\r\nHeight=300\r\n",
       {{"Browser", {500, 10, 250, 300}},
        {"Toolbar", {{20, 20}, s}},
        {"Playlist0", {{40, 40}, s}},
        {"Player0_0", {{60, 60}, s}},
        {"Player0_1", {{80, 80}, s}},
        {"Playlist1", {{100, 100}, s}},
        {"Player1_0", {{120, 120}, s}},
        {"Player1_1", {{140, 140}, s}}}},
      {"stored values, a section with only Width, unknown sections ignored", kSeparateBrowser,
       "[Toolbar]\r\nLeft=5\r\nTop=6\r\nWidth=300\r\nHeight=30\r\n[Playlist1]\r\nWidth=333\r\n"
       "[Player7_7]\r\nLeft=1\r\n[Browser]\r\nLeft=1\r\n",
       {{"Toolbar", {5, 6, 300, 30}},
        {"Playlist0", {{20, 20}, s}},
        {"Player0_0", {{40, 40}, s}},
        {"Player0_1", {{60, 60}, s}},
        {"Playlist1", {80, 80, 333, 100}},
        {"Player1_0", {{100, 100}, s}},
        {"Player1_1", {{120, 120}, s}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Root.Write("gui", c.gui);
    // Root outlives the cases, so the layout of the previous one has to go; remove() accepts a
    // file that is not there.
    fs::remove(LayoutFile());
    if (c.layout) Root.Write("layout", c.layout);
    Make(false);
    // An ASSERT, since the loop indexes ZOrders by the expected list.
    ASSERT_EQ(Form->ZOrders().size(), c.placed.size());
    for (size_t k = 0; k < c.placed.size(); ++k) {
      QWidget* part = Part(c.placed[k].section);
      EXPECT_EQ(Form->ZOrders()[k].Control, part) << c.placed[k].section;
      // Without a ZOrder key the value is the place in the placement order.
      EXPECT_EQ(Form->ZOrders()[k].Value, int(k)) << c.placed[k].section;
      EXPECT_EQ(part->parentWidget(), Form->ClientArea()) << c.placed[k].section;
      EXPECT_EQ(part->geometry(), c.placed[k].rect) << c.placed[k].section;
      if (k > 0) {
        EXPECT_GT(StackIndex(part), StackIndex(Part(c.placed[k - 1].section))) << "later parts lie above";
      }
    }
    // Neither a missing file nor an unknown section is worth a warning.
    for (const std::string& line : LogLines(lcWarning)) EXPECT_THAT(line, ::testing::Not(HasSubstr("layout.ini")));
    Close();
  }
}

// The defaults are the placement indexes: Toolbar 0, Playlist0 1, Player0_0 2 and Playlist1 4.
// Playlist1 stands before Playlist0 in the file, which shows that a tie is settled by placement
// and not by the order of the sections.
TEST_F(LayoutForm, HigherZOrderLiesAboveAndEqualValuesKeepPlacementOrder) {
  Root.Write("layout",
             "[Playlist1]\r\nZOrder=50\r\n[Playlist0]\r\nZOrder=50\r\n[Toolbar]\r\nZOrder=60\r\n[Player1_1]\r\nZOrder=0\r\n");
  Make(false);
  EXPECT_GT(StackIndex(Part("Playlist1")), StackIndex(Part("Playlist0"))) << "equal values: the later part on top";
  EXPECT_GT(StackIndex(Part("Toolbar")), StackIndex(Part("Playlist1")));
  EXPECT_LT(StackIndex(Part("Player1_1")), StackIndex(Part("Player0_0"))) << "0 lies below 2";
}

// Numbers out of range are clamped, while text that is no number falls back to the cascade. For
// Playlist0, at index 1, Left=-30 becomes 0, Top=abc becomes 20, the huge Width becomes 5000,
// Height=12x becomes 100 and ZOrder=5000 becomes 1024.
TEST_F(LayoutForm, BadValuesAreRepairedAndLoggedWithTheSection) {
  Root.Write("layout",
             "[Playlist0]\r\nLeft=-30\r\nTop=abc\r\nWidth=99999999999999999999\r\nHeight=12x\r\nZOrder=5000\r\n"
             "[Player1_1]\r\nLeft=4000\r\nTop=4500\r\n"
             "[Player0_0]\r\nLeft= 7 \r\nTop=+8\r\n");
  Make(false);
  EXPECT_EQ(Part("Playlist0")->geometry(), QRect(0, 20, 5000, 100));
  // Index 1 is Playlist0, placed right after the toolbar; ZOrders stays in placement order even
  // though this value is now the highest.
  EXPECT_EQ(Form->ZOrders()[1].Value, 1024);
  EXPECT_EQ(Part("Player0_0")->pos(), QPoint(7, 8)) << "blanks and a plus sign are a number";
  const QRect client = Form->ClientArea()->rect();
  EXPECT_TRUE(client.intersects(Part("Player1_1")->geometry())) << "a part outside the window comes back in";

  const std::vector<std::string> warnings = LogLines(lcWarning);
  // Counts the lines that contain the text, not its occurrences within a line.
  auto count = [&](const std::string& iText) {
    return std::count_if(warnings.begin(), warnings.end(),
                         [&](const std::string& w) { return w.find(iText) != std::string::npos; });
  };
  // One warning for each of the five repaired keys. Player1_1 gets a single one for being moved
  // back into the window, although both its coordinates lie outside.
  EXPECT_EQ(count("section Playlist0"), 5) << ::testing::PrintToString(warnings);
  EXPECT_EQ(count("section Player1_1"), 1) << ::testing::PrintToString(warnings);
  EXPECT_EQ(count("section Player0_0"), 0);
  EXPECT_EQ(count("Top=\"abc\" is not a number"), 1);
}

TEST_F(LayoutForm, BackgroundPictureOrItsErrorShownOnce) {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(QColor(10, 120, 200));
  ASSERT_TRUE(picture.save(QString::fromStdString(Root.Path("back.png").string()), "PNG"));
  test::WriteFile(Root.Path("broken.png"), "not a picture");
  struct Case {
    const char* file;
    bool loads;
  };
  // Each case rewrites the skin file and opens a new window, because the picture is named there by
  // a path relative to the root.
  for (const Case& c : {Case{"back.png", true}, Case{"broken.png", false}, Case{"missing.png", false}}) {
    SCOPED_TRACE(c.file);
    Root.Write("skin", std::string("[MainWindow]\r\nBackground=") + c.file + "\r\n");
    // Close does not empty the recorded messages, so an error of the previous case would be
    // counted again.
    Asked.clear();
    Make(false);
    const auto errors = std::count_if(Asked.begin(), Asked.end(),
                                      [](const std::string& a) { return a.rfind("Error loading skin: ", 0) == 0; });
    EXPECT_EQ(errors, c.loads ? 0 : 1) << ::testing::PrintToString(Asked);
    // Stops here on a mismatch, as the checks below dereference the background.
    ASSERT_EQ(Form->Background() != nullptr, c.loads);
    if (c.loads) {
      // The pixmap keeps the size of the file while the label that shows it covers the whole
      // client area.
      EXPECT_EQ(Form->Background()->pixmap().size(), QSize(40, 30));
      EXPECT_EQ(StackIndex(Form->Background()), 0) << "behind all parts";
      EXPECT_EQ(Form->Background()->geometry(), Form->ClientArea()->rect());
    }
    Close();
  }
}

// ---- designer ---------------------------------------------------------------------------------------

// A drag of a handle: pressed at its centre, moved by the delta, released.
void DragNode(QWidget* iNode, const QPoint& iDelta) {
  // QTest takes positions relative to the widget, so the start is in the handle's own coordinates.
  // The handle is not scaled, which makes iDelta the same distance in the client area.
  const QPoint start = iNode->rect().center();
  QTest::mousePress(iNode, Qt::LeftButton, {}, start);
  QTest::mouseMove(iNode, start + iDelta);
  QTest::mouseRelease(iNode, Qt::LeftButton, {}, start + iDelta);
}

TEST_F(LayoutForm, HandlesSitOnThePartAndDragItsEdges) {
  Root.Write("layout", "[Playlist0]\r\nLeft=30\r\nTop=40\r\nWidth=100\r\nHeight=50\r\n");
  Make(true);
  gui::TControlPosition& position = Designer().Position(DesignerIndex("Playlist0"));
  ASSERT_EQ(position.Control(), Part("Playlist0"));
  // Handles 0 to 7 run clockwise from the top-left corner and 8 is the centre. The small ones, 5
  // pixels wide, start 2 pixels before their point: the right edge is 30 + 100 = 130, giving x =
  // 128, and the middle 80 gives 78. The centre handle, 8 pixels wide, starts 4 before (80, 65),
  // at (76, 61).
  const QPoint expected[] = {{28, 38}, {78, 38}, {128, 38}, {128, 63}, {128, 88},
                             {78, 88}, {28, 88}, {28, 63}, {76, 61}};
  for (int i = 0; i < gui::TControlPosition::kNodeCount; ++i) {
    EXPECT_EQ(position.GetResizeNode(i)->pos(), expected[i]) << "handle " << i;
    EXPECT_EQ(position.GetResizeNode(i)->width(), i == 8 ? 8 : 5) << "handle " << i;
  }

  // Opening the designer and placing the handles must not count as an edit.
  EXPECT_FALSE(Designer().Changed());
  DragNode(position.GetResizeNode(8), {10, -5});
  EXPECT_EQ(Part("Playlist0")->geometry(), QRect(40, 35, 100, 50)) << "moved, not resized";
  // The new centre is (40 + 50, 35 + 25) = (90, 60), less 4 on both axes.
  EXPECT_EQ(position.GetResizeNode(8)->pos(), QPoint(86, 56)) << "the handles follow";
  EXPECT_TRUE(Designer().Changed());
  EXPECT_EQ(Designer().Selected(), DesignerIndex("Playlist0")) << "pressing a handle selects its part";
  EXPECT_EQ(Field<QSpinBox>("edLeft")->value(), 40);
  EXPECT_EQ(Field<QSpinBox>("edTop")->value(), 35);

  // Handle 4 sits on the bottom-right corner (140, 85); the drag takes both edges to the mouse.
  DragNode(position.GetResizeNode(4), {20, 10});
  // The corner goes from (140, 85) to (160, 95); with the top-left fixed at (40, 35) that leaves
  // 120 by 60.
  EXPECT_EQ(Part("Playlist0")->geometry(), QRect(40, 35, 120, 60));
  EXPECT_EQ(Field<QSpinBox>("edWidth")->value(), 120);
  // Handle 7 moves the left edge only.
  DragNode(position.GetResizeNode(7), {-15, 30});
  // Left goes from 40 to 25 and the width grows by the same 15, so the right edge stays at 160.
  // The 30 pixels downwards are ignored.
  EXPECT_EQ(Part("Playlist0")->geometry(), QRect(25, 35, 135, 60));
}

TEST_F(LayoutForm, ListIsSortedAndFieldsEditTheSelectedPart) {
  Root.Write("gui", std::string(kSeparateBrowser) + "[ProgressBar]\r\nEnabled=on\r\n");
  Make(true);
  QListWidget* list = Field<QListWidget>("lbObjects");
  std::vector<std::string> names;
  for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text().toStdString());
  EXPECT_THAT(names, ElementsAre("Player0_0", "Player0_1", "Player1_0", "Player1_1", "Playlist0", "Playlist1",
                                 "ProgressBar", "Toolbar"))
      << "the progress panel, placed first, sorts by its name";
  // Rows of the list and indexes of Position must agree, since a selected row is used as the index
  // of its part.
  for (int i = 0; i < Designer().Count(); ++i) EXPECT_EQ(Designer().Position(i).Section(), names[size_t(i)]);

  const int playlist1 = DesignerIndex("Playlist1");
  // Changing the row fills the fields and colours the handles, as a click in the list would.
  list->setCurrentRow(playlist1);
  EXPECT_EQ(Field<QSpinBox>("edLeft")->value(), 100);
  // The progress panel and the toolbar come first, so Playlist1 is placed at index 5, which gives
  // 100, 100 and z-order 5. Its list row happens to be 5 as well.
  EXPECT_EQ(Field<QSpinBox>("edZOrder")->value(), 5);
  EXPECT_FALSE(Designer().Changed()) << "filling the fields changes nothing";
  for (int i = 0; i < Designer().Count(); ++i)
    EXPECT_EQ(Designer().Position(i).GetResizeNode(0)->palette().color(QPalette::Window),
              i == playlist1 ? QColor(Qt::red) : QColor(Qt::black))
        << names[size_t(i)];

  Field<QSpinBox>("edWidth")->setValue(150);
  EXPECT_EQ(Part("Playlist1")->width(), 150) << "a field applies at once";
  // Handle 3 is the middle of the right edge, 2 pixels before left + width.
  EXPECT_EQ(Designer().Position(playlist1).GetResizeNode(3)->x(), 100 + 150 - 2);
  EXPECT_TRUE(Designer().Changed());

  QSpinBox* zorder = Field<QSpinBox>("edZOrder");
  zorder->selectAll();
  // The spin box refuses letters, so the selected text is not replaced and the value stays.
  QTest::keyClicks(zorder, "abc");
  EXPECT_EQ(zorder->value(), 5);
  EXPECT_EQ(Designer().Position(playlist1).ZOrder(), 5) << "a non-numeric z-order keeps the old value";
  zorder->selectAll();
  // 900 is above the defaults 0 to 7 of the other parts, so the part must now lie on top of them.
  QTest::keyClicks(zorder, "900");
  EXPECT_EQ(Designer().Position(playlist1).ZOrder(), 900);
  const int part = StackIndex(Part("Playlist1"));
  // Goes through all children, including the handles of the other parts: only the nine handles of
  // Playlist1 may lie above it, or they could not be grabbed. children() can also hold objects
  // that are no widgets, hence the cast.
  for (QObject* object : Form->ClientArea()->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || child == Part("Playlist1")) continue;
    bool ownHandle = false;
    for (int i = 0; i < gui::TControlPosition::kNodeCount; ++i)
      ownHandle = ownHandle || child == Designer().Position(playlist1).GetResizeNode(i);
    if (ownHandle)
      EXPECT_GT(StackIndex(child), part) << "its handles above it";
    else
      EXPECT_LT(StackIndex(child), part) << child->objectName().toStdString();
  }
}

TEST_F(LayoutForm, MouseResizingSwitchIsAPreference) {
  Root.Write("preferences", "[LayoutDesigner]\r\nMouseResizing=off\r\n");
  Make(true);
  QCheckBox* check = Field<QCheckBox>("cbMouseResizing");
  EXPECT_FALSE(check->isChecked());
  // isVisible() is true only while the parents are shown too, so this check relies on Make having
  // shown the window.
  EXPECT_FALSE(Designer().Position(0).GetResizeNode(8)->isVisible());
  check->setChecked(true);
  EXPECT_TRUE(Designer().Position(0).GetResizeNode(8)->isVisible());
  // Holds its own reference, so the setting can be read after the window is gone. It must have
  // reached the configuration by then.
  TRef<IConfiguration> config = World->Instance->GetConfig();
  delete Form;
  Form = nullptr;
  EXPECT_TRUE(config->ReadOnOff(ccPreferences, "LayoutDesigner", "MouseResizing", false));
  config->WriteOnOff(ccPreferences, "LayoutDesigner", "MouseResizing", false);
}

TEST_F(LayoutForm, SaveAndExportWriteEveryPartAndImportReadsConfigParserFiles) {
  Root.Write("layout", "[Playlist0]\r\nLeft=30\r\nTop=40\r\nWidth=100\r\nHeight=50\r\n");
  Make(true);
  // Player1_0 is placed at index 5, so it starts at (100, 100) and ends at (107, 109).
  DragNode(Designer().Position(DesignerIndex("Player1_0")).GetResizeNode(8), {7, 9});
  Answer = [](const gui::TMessageDialogRequest& iRequest) {
    // EXPECT again, because the lambda returns a value; it runs inside the click below.
    EXPECT_THAT(iRequest.Buttons, ElementsAre("OK", "Cancel"));
    return 0;
  };
  Field<QPushButton>("btnSave")->click();
  EXPECT_FALSE(Designer().Changed());
  EXPECT_THAT(Asked, ElementsAre("Do you want to save the layout into layout.ini?"));

  ChosenFile = Root.Path("exported.ini");
  Field<QPushButton>("btnExport")->click();
  EXPECT_THAT(DialogTitles, ElementsAre("Export Layout"));
  for (const fs::path& file : {LayoutFile(), ChosenFile}) {
    SCOPED_TRACE(file.filename().string());
    const TIniDump dump = ReadWithConfigParser(file);
    // Every part is written, not just the two with a stored or a changed position.
    ASSERT_EQ(dump.size(), 7u);
    for (int i = 0; i < Designer().Count(); ++i) {
      const gui::TControlPosition& position = Designer().Position(i);
      const QRect r = position.Control()->geometry();
      const std::map<std::string, std::string> expected = {{"Left", std::to_string(r.x())},
                                                           {"Top", std::to_string(r.y())},
                                                           {"Width", std::to_string(r.width())},
                                                           {"Height", std::to_string(r.height())},
                                                           {"ZOrder", std::to_string(position.ZOrder())}};
      // The maps are compared whole, so an extra key fails as well as a missing one.
      EXPECT_EQ(dump.at(position.Section()), expected) << position.Section();
    }
  }
  // A fixed number besides the comparison with the window, which would also hold if the drag had
  // moved nothing.
  EXPECT_EQ(ReadWithConfigParser(LayoutFile()).at("Player1_0").at("Left"), "107");

  // The saved file loses Playlist0's ZOrder; an import then moves Playlist0 and Toolbar.
  Close();
  // Replaces the whole file, so the other six parts start from the cascade again.
  Root.Write("layout", "[Playlist0]\r\nLeft=30\r\nTop=40\r\nWidth=100\r\nHeight=50\r\n");
  Make(true);
  ChosenFile = Root.Path("imported.ini");
  // Toolbar gets only a Width; its Left, Top and Height must keep the current 0, 0 and 100.
  WriteWithConfigParser(ChosenFile,
                        "{'Playlist0': {'Left': '300', 'Top': '10', 'Width': '250', 'Height': '120', 'ZOrder': '77'},"
                        " 'Toolbar': {'Width': '640'}}");
  Field<QPushButton>("btnImport")->click();
  EXPECT_EQ(Part("Playlist0")->geometry(), QRect(300, 10, 250, 120));
  EXPECT_EQ(Designer().Position(DesignerIndex("Playlist0")).ZOrder(), 77);
  EXPECT_EQ(Part("Toolbar")->geometry(), QRect(0, 0, 640, 100));
  // This tells the two defaults apart: Toolbar was placed at index 0, but its list row is 6, and
  // an import without ZOrder takes the row.
  EXPECT_EQ(Designer().Position(DesignerIndex("Toolbar")).ZOrder(), DesignerIndex("Toolbar"))
      << "ZOrder defaults to the list index";
  EXPECT_TRUE(Designer().Changed());

  Answer = [](const gui::TMessageDialogRequest&) { return 0; };  // Yes
  // Discard reads layout.ini again. It restores only parts that have a section there, so Toolbar
  // keeps the imported width of 640.
  Field<QPushButton>("btnDiscard")->click();
  EXPECT_EQ(Part("Playlist0")->geometry(), QRect(30, 40, 100, 50));
  // Row 4, not the placement index 1 that Playlist0 had when the window opened.
  EXPECT_EQ(Designer().Position(DesignerIndex("Playlist0")).ZOrder(), DesignerIndex("Playlist0"))
      << "no ZOrder in layout.ini: the list index";
  EXPECT_EQ(Part("Toolbar")->geometry(), QRect(0, 0, 640, 100)) << "no section: the current values stay";
  EXPECT_FALSE(Designer().Changed());
}

TEST_F(LayoutForm, ImportOfAFileThatIsNotIniChangesNothing) {
  // One window serves all cases, so a change made by a rejected file would also show in the cases
  // after it.
  Make(true);
  const QRect before = Part("Playlist0")->geometry();
  struct Case {
    const char* name;
    std::string text;
  };
  // The binary text needs its explicit length of 16: it contains zero bytes, at which a string
  // built from the bare literal would end. The last case has valid keys but no section header, and
  // is refused too.
  for (const Case& c : {Case{"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                        Case{"prose", "Left=3\r\nthis is a letter, not a layout\r\n"},
                        Case{"no sections", "Left=300\r\nTop=300\r\n"}}) {
    SCOPED_TRACE(c.name);
    ChosenFile = Root.Path(std::string(c.name) + ".ini");
    test::WriteFile(ChosenFile, c.text);
    Asked.clear();
    Field<QPushButton>("btnImport")->click();
    // Exactly one message, checked with ASSERT because the next line reads the first entry.
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_THAT(Asked[0], HasSubstr("is not a layout file"));
    EXPECT_EQ(Part("Playlist0")->geometry(), before);
    EXPECT_FALSE(Designer().Changed());
  }
}

TEST_F(LayoutForm, AutomaticLayoutDeletesTheFile) {
  Root.Write("layout", "[Playlist0]\r\nLeft=30\r\n");
  Make(true);
  Designer().Select(DesignerIndex("Playlist0"));
  // An unsaved edit, so that the check of Changed() below shows that the switch resets it.
  Field<QSpinBox>("edTop")->setValue(77);
  // The same answer serves both messages, since the wanted button comes first in each.
  Answer = [](const gui::TMessageDialogRequest&) { return 0; };  // Yes, then OK
  Field<QPushButton>("btnAutomatic")->click();
  EXPECT_FALSE(fs::exists(LayoutFile()));
  EXPECT_THAT(Asked, ElementsAre("Do you want discard the current layout and switch to automatic layout? This will "
                                 "delete your layout.ini file.",
                                 "Layout file has been deleted. Restart J&T BRENLO to enable automatic layout."));
  EXPECT_FALSE(Designer().Changed());
  EXPECT_EQ(Part("Playlist0")->geometry().topLeft(), QPoint(30, 77)) << "the running window keeps its parts";
}

TEST_F(LayoutForm, ClosingWithUnsavedChangesAsks) {
  struct Case {
    int answer;  // Yes, No, Cancel
    bool closes;
    bool saved;
  };
  // Cancel keeps both windows open and writes nothing, No closes without a file, and Yes saves and
  // then closes.
  for (const Case& c : {Case{2, false, false}, Case{1, true, false}, Case{0, true, true}}) {
    SCOPED_TRACE(c.answer);
    // Only with no file at the start does its existence tell whether this case saved.
    fs::remove(LayoutFile());
    Make(true);
    EXPECT_FALSE(Designer().close()) << "the designer does not close on its own";
    Designer().Select(DesignerIndex("Playlist1"));
    Field<QSpinBox>("edHeight")->setValue(222);
    Asked.clear();
    // Refers to the loop's c, so it may not outlive the iteration and is dropped before Close.
    Answer = [&](const gui::TMessageDialogRequest& iRequest) {
      EXPECT_THAT(iRequest.Buttons, ElementsAre("Yes", "No", "Cancel"));
      return c.answer;
    };
    // close() only hides the window here; the object stays usable for the checks below and is
    // deleted by Close.
    EXPECT_EQ(Form->close(), c.closes);
    EXPECT_THAT(Asked, ElementsAre("Do you want to save the layout into layout.ini?"));
    EXPECT_EQ(Form->isVisible(), !c.closes);
    EXPECT_EQ(Designer().isVisible(), !c.closes);
    EXPECT_EQ(fs::exists(LayoutFile()), c.saved);
    if (c.saved) {
      EXPECT_EQ(ReadWithConfigParser(LayoutFile()).at("Playlist1").at("Height"), "222");
    }
    Answer = nullptr;
    Close();
  }
}

// ---- screenshots ------------------------------------------------------------------------------------

TEST_F(LayoutForm, Screenshots) {
  test::TFixedFont font;
  Root.Write("layout",
             "[Toolbar]\r\nLeft=0\r\nTop=0\r\nWidth=900\r\nHeight=40\r\n"
             "[Playlist0]\r\nLeft=0\r\nTop=44\r\nWidth=440\r\nHeight=300\r\n"
             "[Playlist1]\r\nLeft=450\r\nTop=44\r\nWidth=440\r\nHeight=300\r\n"
             "[Player0_0]\r\nLeft=0\r\nTop=350\r\nWidth=218\r\nHeight=150\r\n"
             "[Player0_1]\r\nLeft=222\r\nTop=350\r\nWidth=218\r\nHeight=150\r\n"
             "[Player1_0]\r\nLeft=450\r\nTop=350\r\nWidth=218\r\nHeight=150\r\n"
             "[Player1_1]\r\nLeft=672\r\nTop=350\r\nWidth=218\r\nHeight=150\r\n");
  // A fixed size, not maximized, so that the window matches the 900 pixels of the stored toolbar.
  Root.Write("position", "[MainWindow]\r\nLeft=0\r\nTop=0\r\nWidth=900\r\nHeight=540\r\nMaximized=off\r\n");
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui";
  // QPixmap::save and QImage::save do not create folders.
  fs::create_directories(folder);

  Make(false);
  // The condition never holds, so the events run until the time limit and pending painting gets
  // done before the grab. The result is ignored on purpose.
  test::ProcessEventsUntil([] { return false; }, 300);
  EXPECT_TRUE(Form->grab().save(QString::fromStdString((folder / "layout_window.png").string()), "PNG"));
  Close();

  Make(true);
  Designer().Select(DesignerIndex("Playlist1"));
  test::ProcessEventsUntil([] { return false; }, 300);
  const QPixmap window = Form->grab();
  const QPixmap designer = Designer().grab();
  // Window and designer side by side with a gap of 10 pixels, as tall as the taller of the two.
  QImage both(window.width() + 10 + designer.width(), std::max(window.height(), designer.height()),
              QImage::Format_RGB32);
  // A new QImage has undefined pixels, and the gap and the space below the shorter picture are not
  // painted over.
  both.fill(Qt::white);
  QPainter painter(&both);
  painter.drawPixmap(0, 0, window);
  painter.drawPixmap(window.width() + 10, 0, designer);
  // Ends the painting before the image is saved.
  painter.end();
  EXPECT_TRUE(both.save(QString::fromStdString((folder / "layout_designer.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
