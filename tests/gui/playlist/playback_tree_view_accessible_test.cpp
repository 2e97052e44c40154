// Tests of the playlist view's accessible objects as a screen reader's bridge asks for them: role
// and name of the view (one playlist, two playlists), its children (the top-level rows, rows named
// by their titles, nothing beyond them and nothing for an underrun row), the states of view and rows,
// hit tests and the focused child. The accessible tree is written as text beside a screenshot.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QItemSelectionModel>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gui/base/tree_accessibility.h"
#include "playback_view_fixture.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

std::string Name(QAccessibleInterface* iObject) { return iObject->text(QAccessible::Name).toStdString(); }

// Roles and names, one object per line, children indented.
std::string Dump(QAccessibleInterface* iObject, int iDepth = 0) {
  std::string text = std::string(size_t(iDepth) * 2, ' ') + std::to_string(int(iObject->role())) + " \"" +
                     Name(iObject) + "\"\n";
  for (int i = 0; i < iObject->childCount(); ++i)
    if (QAccessibleInterface* child = iObject->child(i)) text += Dump(child, iDepth + 1);
  return text;
}

class PlaybackTreeAccessibility : public test::TPlaybackViewTest {
 protected:
  QAccessibleInterface* ViewObject() { return QAccessible::queryAccessibleInterface(View); }
};

TEST_F(PlaybackTreeAccessibility, TheViewIsAListOfItsTopLevelRows) {
  MakeView();
  QAccessibleInterface* list = ViewObject();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(Name(list), "Playlist");
  EXPECT_EQ(list->childCount(), 0) << "a view with no rows";
  EXPECT_EQ(list->child(0), nullptr);

  Add(Dummy("Morning News"));
  Add(Dummy("Jingle"));
  SetOption(gui::TPlaylistGUIOption::plgoUnderruns, true);
  Add(Dummy("Late Show"));
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 3; }));
  SetUnderrun(2, 30);
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 4; })) << "an underrun row before the third";
  ASSERT_EQ(list->childCount(), 4);
  struct TCase {
    int Child;
    const char* Name;  // null: no object
  } cases[] = {{0, "Morning News"}, {1, "Jingle"}, {2, nullptr}, {3, "Late Show"}, {4, nullptr}, {-1, nullptr}};
  for (const TCase& c : cases) {
    QAccessibleInterface* row = list->child(c.Child);
    if (!c.Name) {
      EXPECT_EQ(row, nullptr) << c.Child;
      continue;
    }
    ASSERT_TRUE(row) << c.Child;
    EXPECT_EQ(Name(row), c.Name);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->parent(), list);
    EXPECT_EQ(list->indexOfChild(row), c.Child);
    EXPECT_EQ(list->child(c.Child), row) << "the row keeps its object";
  }

  // The tree as a screen reader sees it, beside a picture of the view.
  test::TFixedFont font;
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui";
  fs::create_directories(folder);
  EXPECT_TRUE(View->grab().save(QString::fromStdString((folder / "playlist_view_accessible.png").string()), "PNG"));
  std::ofstream(folder / "playlist_view_accessible.txt") << Dump(list);
}

TEST_F(PlaybackTreeAccessibility, StatesFocusAndHitTestsFollowTheView) {
  MakeView(QSize(600, 400));
  Add(Dummy("First"));
  Add(Dummy("Second"));
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 2; }));
  auto* list = dynamic_cast<gui::TBaseTreeAccessible*>(ViewObject());
  ASSERT_TRUE(list);
  QAccessibleInterface* first = list->child(0);
  QAccessibleInterface* second = list->child(1);

  EXPECT_FALSE(list->state().focused);
  EXPECT_EQ(list->focusChild(), nullptr) << "an unfocused view reports no focused child";
  EXPECT_TRUE(first->state().multiSelectable);
  EXPECT_FALSE(first->state().selected);

  View->show();
  QApplication::setActiveWindow(View);
  View->setFocus();
  View->setCurrentIndex(View->model()->index(1, 0));
  View->selectionModel()->select(View->model()->index(0, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(Until([&] { return View->hasFocus(); }));
  EXPECT_TRUE(list->state().focused);
  EXPECT_EQ(list->focusChild(), second);
  EXPECT_TRUE(second->state().focused);
  EXPECT_FALSE(first->state().focused);
  EXPECT_TRUE(first->state().selected);
  EXPECT_FALSE(second->state().selected);

  const QRect rowRect = first->rect();
  ASSERT_FALSE(rowRect.isEmpty());
  const QRect viewRect = list->rect();
  const QPoint belowRows(viewRect.center().x(), viewRect.bottom() - 10);
  struct TCase {
    const char* What;
    QPoint At;
    QAccessibleInterface* Hit;
  } cases[] = {{"a row", rowRect.center(), first},
               {"empty space inside the view", belowRows, list},
               {"outside the view", viewRect.bottomRight() + QPoint(50, 50), nullptr}};
  for (const TCase& c : cases) {
    EXPECT_EQ(list->HitTest(c.At), c.Hit) << c.What;
    // Qt's own question answers null for the view itself.
    EXPECT_EQ(list->childAt(c.At.x(), c.At.y()), c.Hit == list ? nullptr : c.Hit) << c.What;
  }
}

class PlaybackTreeAccessibilityTwoPlaylists : public test::TPlaybackViewTest {
 protected:
  PlaybackTreeAccessibilityTwoPlaylists() : TPlaybackViewTest(2, 2) {}
};

TEST_F(PlaybackTreeAccessibilityTwoPlaylists, EachViewIsNamedByItsPlaylistNumber) {
  MakeView();
  gui::TPlaybackTreeView second(nullptr, Data(), Engine->GetPlaybackControl(1));
  EXPECT_EQ(Name(QAccessible::queryAccessibleInterface(View)), "Playlist 1");
  EXPECT_EQ(Name(QAccessible::queryAccessibleInterface(&second)), "Playlist 2");
}

// The view that the accessibility peer below looks at; it stays until the peer ends this process.
class PlaybackTreeAccessibilityPeerView : public test::TPlaybackViewTest {};

TEST_F(PlaybackTreeAccessibilityPeerView, StaysShownForThePeer) {
  if (qEnvironmentVariableIsEmpty("TARVOK_ACCESSIBILITY_PEER")) GTEST_SKIP() << "started by the peer test";
  MakeView();
  for (const char* title : {"Morning News", "Jingle", "Late Show"}) Add(Dummy(title));
  // The rows reach the view through the playlist's queue, after the adds return. A view shown before
  // they arrive is on the bus at once, and the peer reads the list as it is when it finds it: none
  // or only some of its rows.
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 3; })) << "the view did not get its rows";
  View->show();
  Until([] { return false; }, 120000);
}

// A screen reader's library on the accessibility bus finds the view and reads its rows (Debian's own
// Python, which has the library).
TEST(PlaybackTreeAccessibilityPeer, AScreenReaderReadsTheViewAndItsRows) {
  test::TempDir dir;
  const fs::path dump = dir / "dump.txt";
  const test::TProgramResult result = test::RunProgram(
      // Displays counted from a number of this process's own, so that tests that start X servers at
      // the same time do not race for one. The X server does not reset when its last client goes: the accessibility libraries' short
      // connections come and go while the view's program connects. Its own errors go to a file.
      {"env", "TARVOK_ACCESSIBILITY_PEER=1", "xvfb-run", "-a", "-n", std::to_string(200 + ::getpid() % 20000), "-s",
       "-screen 0 1280x1024x24 -noreset", "-e", (dir / "xvfb.log").string(), "dbus-run-session", "--", "/usr/bin/python3",
       std::string(TARVOK_TEST_DATA) + "/../support/atspi_dump.py", dump.string(),
       fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=PlaybackTreeAccessibilityPeerView.StaysShownForThePeer"});
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exitCode, 0) << result.err << result.out << test::ReadFile(dir / "xvfb.log");
  EXPECT_EQ(test::ReadFile(dump),
            "list \"Playlist\"\n"
            "  list item \"Morning News\"\n"
            "  list item \"Jingle\"\n"
            "  list item \"Late Show\"\n");
}

}  // namespace
}  // namespace tarvok
