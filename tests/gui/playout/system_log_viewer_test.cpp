// Tests of the system log viewer on the offscreen platform, with a real instance and its logger.
#include "gui/playout/system_log_viewer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classes/configuration.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/natural_compare.h"
#include "instance/instance.h"
#include "instance/logger.h"
#include "platform/datetime_format.h"
#include "test_util.h"

namespace tarvok::gui {
namespace {

using test::ProcessEventsUntil;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The messages of the visible rows, top to bottom.
std::vector<std::string> Rows(const TSystemLogTreeView* iView) {
  // Reads through the view's model rather than the log, so callers see the order and filter the
  // user sees. Column 1 carries the message; column 0 is the time.
  std::vector<std::string> rows;
  const QAbstractItemModel* model = iView->model();
  for (int row = 0; row < model->rowCount(); ++row)
    rows.push_back(model->index(row, 1).data().toString().toStdString());
  return rows;
}

// Sends a press and release pair straight to the header's viewport, because a scroll area's mouse
// events arrive there and not at the header itself. The call is synchronous, so callers can check
// the new order at once. The five pixels keep the click off the section's left edge, where a press
// would grab the resize handle.
void ClickHeader(QHeaderView* iHeader, int iColumn, Qt::MouseButton iButton) {
  const QPoint pos(iHeader->sectionViewportPosition(iHeader->visualIndex(iColumn)) + 5, iHeader->height() / 2);
  const QPoint global = iHeader->viewport()->mapToGlobal(pos);
  QMouseEvent press(QEvent::MouseButtonPress, pos, global, iButton, iButton, Qt::NoModifier);
  // On a release the set of buttons still held no longer contains the one let go, hence NoButton
  // in the second button argument.
  QMouseEvent release(QEvent::MouseButtonRelease, pos, global, iButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(iHeader->viewport(), &press);
  QCoreApplication::sendEvent(iHeader->viewport(), &release);
}

// Finds the action by the category stored in its data, so the tests do not depend on menu texts.
// The result is null when no action carries the category, and the callers dereference it
// unchecked.
QAction* FilterItem(TSystemLogViewerForm& iForm, TLogCategory iCategory) {
  for (QAction* item : iForm.ViewMenu()->actions())
    if (item->data().toInt() == static_cast<int>(iCategory)) return item;
  return nullptr;
}

// Each test has its own root folder, and Start can follow Stop on it, so what one run saved is
// there for the next. Viewers created in a test body must be gone before Stop finalizes the
// instance; those still alive at the end of the body are destroyed before TearDown runs.
class SystemLogViewer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  void SetUp() override { std::filesystem::create_directories(fRoot / "config"); }
  void TearDown() override { Stop(); }

  // An instance on the test's root folder with these configuration files, its log emptied.
  void Start(std::initializer_list<std::pair<std::string, std::string>> iFiles = {}) {
    // The files are written before the instance is created, so that it initializes with them.
    for (const auto& [file, text] : iFiles) WriteFile(fRoot / "config" / file, text);
    fInstance = TTarvokInstance::Create(fRoot.Path().string(), "");
    fInstance->Initialize();
    // Drops what was logged during start-up, so that row counts and GetItem indexes in the tests
    // begin at the test's own first entry.
    Entries()->Clear();
  }
  // Finalizing releases the configuration store, which writes its files.
  void Stop() {
    // Lets TearDown call this again after a test has stopped the instance itself.
    if (!fInstance) return;
    fInstance->Finalize();
    fInstance = nullptr;
  }

  TRef<ITarvokInstance> Instance() { return TRef<ITarvokInstance>(fInstance.Get()); }
  TRef<ILogEntryList> Entries() { return fInstance->GetLogger()->GetEntries(); }
  void Log(TLogCategory iCategory, const std::string& iText) { fInstance->GetLogger()->SystemLog(iCategory, iText); }

  // Declared before the instance, so the folder is destroyed after the last reference held here.
  TempDir fRoot;
  TRef<TTarvokInstance> fInstance;
};

// Listed in the order they are logged, oldest first, so the newest-first view shows them from the
// bottom of this list up.
const std::vector<std::pair<TLogCategory, std::string>> kOnePerCategory = {
    {lcInfo, "Tarvok is starting..."},
    {lcError, "Logging error (Text file): cannot open /srv/log/asrun.txt"},
    {lcWarning, "Console disconnected"},
    {lcStatus, "Loading module Playout..."},
    {lcPlaylist, "Item started: News intro"},
    {lcDebug, "Prebuffered 3 items"},
    {lcUnknown, "Message from an old script"},
};

TEST_F(SystemLogViewer, NewestFirstWithPlaylistAndDebugHiddenUntilSwitchedOn) {
  Start({{"Tarvok.ini", "[General]\nInstanceName=Studio A\n"}});
  TSystemLogViewerForm form(nullptr, Instance());
  form.show();
  EXPECT_EQ(form.windowTitle().toStdString(), "System Log - Studio A");
  EXPECT_FALSE(form.findChild<QWidget*>("pnlModalButtons")->isVisible());

  // Entries come from another thread and reach the view through the GUI thread's queue.
  std::thread writer([&] {
    for (const auto& [category, text] : kOnePerCategory) Log(category, text);
  });
  // After the join every entry has been logged, but the view may still lack them: the rows appear
  // once this thread processes its events, which the wait below does.
  writer.join();
  TSystemLogTreeView* view = form.TreeView();
  // The seven entries in reverse, less the playlist and debug ones, leave these five.
  const std::vector<std::string> defaultRows = {"Message from an old script", "Loading module Playout...",
                                                "Console disconnected",
                                                "Logging error (Text file): cannot open /srv/log/asrun.txt",
                                                "Tarvok is starting..."};
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(view) == defaultRows; })) << Rows(view).size();

  // Stands in for opening the menu, so that its check marks can be read without popping it up.
  emit form.ViewMenu()->aboutToShow();
  for (const auto& [category, text] : kOnePerCategory)
    EXPECT_EQ(FilterItem(form, category)->isChecked(), category != lcPlaylist && category != lcDebug) << text;
  FilterItem(form, lcPlaylist)->trigger();
  FilterItem(form, lcDebug)->trigger();
  // Five rows plus the two categories just switched on. Nothing is processed in between, so the
  // filter has to act within the trigger call.
  ASSERT_EQ(Rows(view).size(), 7u);
  EXPECT_EQ(Rows(view)[0], "Message from an old script");
  EXPECT_EQ(Rows(view)[1], "Prebuffered 3 items");
  // Cache keys match when icons share their data, so the row must carry the very icon
  // LogCategoryIcon hands out, not one that merely looks the same.
  EXPECT_EQ(view->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
            LogCategoryIcon(lcUnknown).cacheKey());

  // Saving an image does not create missing folders.
  std::filesystem::create_directories(std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots");
  const std::string shot = (std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots" / "system_log_viewer.png").string();
  form.resize(720, 260);
  QCoreApplication::processEvents();
  EXPECT_TRUE(form.grab().save(QString::fromStdString(shot)));

  // Header clicks: the sort column again reverses, another column sorts ascending, other buttons
  // do nothing.
  struct TClick {
    int column;
    Qt::MouseButton button;
    std::string first;
  };
  // The sort state carries over from one click to the next. The right click leaves the initial
  // newest-first order, and the first left click reverses it to oldest first. Column 1 then starts
  // ascending, where "Console disconnected" comes first of the seven messages, and its second
  // click turns that round to "Tarvok is starting...". The last click leaves the view in ascending
  // time order, which the final check of this test relies on.
  const std::vector<TClick> clicks = {
      {0, Qt::RightButton, "Message from an old script"},
      {0, Qt::LeftButton, "Tarvok is starting..."},
      {1, Qt::LeftButton, "Console disconnected"},
      {1, Qt::LeftButton, "Tarvok is starting..."},
      {0, Qt::LeftButton, "Tarvok is starting..."},
  };
  for (const TClick& click : clicks) {
    ClickHeader(view->header(), click.column, click.button);
    EXPECT_EQ(Rows(view).front(), click.first) << "column " << click.column << " button " << click.button;
  }

  // A switched-off category goes at once; new entries take the current filter.
  FilterItem(form, lcError)->trigger();
  // Seven rows less the one error make six. The second error is filtered out on arrival and "Last"
  // brings the count back to seven, so the wait cannot end before "Last" has arrived.
  Log(lcError, "Second error");
  Log(lcInfo, "Last");
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(view).size() == 7; }));
  EXPECT_EQ(Rows(view).back(), "Last");
}

TEST_F(SystemLogViewer, CopyPutsOneLinePerSelectedEntryOnTheClipboard) {
  Start();
  TSystemLogTreeView view(nullptr, Instance());
  Log(lcInfo, "first");
  Log(lcWarning, "Zürich feed late");
  Log(lcError, "third");
  Log(lcStatus, "fourth");
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(&view).size() == 4; }));

  emit view.PopupMenu()->aboutToShow();
  EXPECT_FALSE(view.CopyItem()->isEnabled()) << "nothing selected";
  // A marker text shows that triggering the item with nothing selected leaves the clipboard
  // untouched.
  QGuiApplication::clipboard()->setText("before");
  view.CopyItem()->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");

  // Rows 0, 2 and 3 of the newest-first view: "fourth", "Zürich feed late" and "first".
  for (int row : {0, 2, 3})
    view.selectionModel()->select(view.model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The selection has changed since the menu was last announced, so the signal is sent again
  // before the item's state is read.
  emit view.PopupMenu()->aboutToShow();
  ASSERT_TRUE(view.CopyItem()->isEnabled());
  view.CopyItem()->trigger();

  // The log counts from the oldest entry while the view begins with the newest: with four entries,
  // view row 0 is log index 3, row 2 is index 1 and row 3 is index 0.
  auto time = [&](int index) { return FormatDateTime("ddddd tt", Entries()->GetItem(index)->GetTime()); };
  // The category name is padded to 13 characters, as in "Status" plus seven spaces or
  // "Information" plus two, so the messages line up. Lines are separated by a newline, with none
  // after the last.
  const std::string expected = time(3) + " Status       fourth\n" + time(1) + " Warning      Zürich feed late\n" +
                               time(0) + " Information  first";
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(SystemLogViewer, ClearAsksWithNoAsDefaultAndEmptiesEveryOpenViewer) {
  Start();
  TSystemLogViewerForm first(nullptr, Instance());
  // Shares the log with the first form but is never asked or triggered, so it can empty only by
  // following the log.
  TSystemLogViewerForm second(nullptr, Instance());
  std::vector<std::pair<std::string, bool>> asked;
  // Captured by reference, so the one callback answers No to the first question and Yes to the
  // second.
  bool answer = false;
  first.SetConfirmYesNo([&](QWidget*, const QString& question, bool yesDefault) {
    asked.emplace_back(question.toStdString(), yesDefault);
    return answer;
  });
  for (const char* text : {"one", "two", "three"}) Log(lcInfo, text);
  // Both viewers must have received the entries first, or finding them empty later would prove
  // nothing.
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(first.TreeView()).size() == 3 && Rows(second.TreeView()).size() == 3; }));

  first.ClearAction()->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "Are you sure you want to clear the system log?");
  EXPECT_FALSE(asked[0].second) << "No is the default button";
  EXPECT_EQ(Entries()->GetCount(), 3);

  answer = true;
  first.ClearAction()->trigger();
  // The log itself is empty as soon as the trigger returns; the viewers are given time to follow.
  EXPECT_EQ(Entries()->GetCount(), 0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(second.TreeView()).empty(); }));
  EXPECT_TRUE(Rows(first.TreeView()).empty());

  // Clearing must not cut the viewers off from the log, so a later entry has to reach both.
  Log(lcWarning, "after");
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(second.TreeView()).size() == 1; }));
  EXPECT_EQ(Rows(first.TreeView()), std::vector<std::string>{"after"});
  EXPECT_EQ(Rows(second.TreeView()), std::vector<std::string>{"after"});
}

// Runs iAct on the modal widget once it is up (within the running exec loop).
void WhenModal(std::function<void(QWidget*)> iAct) {
  // On the heap, because this function returns before the caller enters the modal loop in which
  // the timer fires. It polls every 10 ms until a modal widget exists.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(iAct)] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Stopped before acting, so that events processed by the action cannot fire it a second
      // time. Deletion is deferred because this code runs inside the timer's own signal.
      timer->stop();
      timer->deleteLater();
      act(modal);
    }
  });
  timer->start();
}

TEST_F(SystemLogViewer, TheRealQuestionAnswersNoOnEnterAndTheCloseButtonIsForModalUse) {
  Start();
  Log(lcInfo, "kept");
  TSystemLogViewerForm form(nullptr, Instance());
  std::string title, defaultButton;
  // Must be set up before the trigger, which does not return until the message box is closed. The
  // title and button are copied out here because the box is only reachable while it is open.
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle().toStdString();
    defaultButton = box->defaultButton() ? box->defaultButton()->text().toStdString() : "";
    // Sent to the box and not to a button, so the dialog's own handling of Return chooses the
    // default button.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &enter);
  });
  form.ClearAction()->trigger();
  EXPECT_EQ(title, "Confirmation");
  EXPECT_EQ(defaultButton, "No");
  EXPECT_EQ(Entries()->GetCount(), 1);

  bool panelShown = false;
  WhenModal([&](QWidget* modal) {
    // Read while the dialog runs, since a child of a hidden window does not count as visible. The
    // click below then ends exec.
    panelShown = modal == &form && form.findChild<QWidget*>("pnlModalButtons")->isVisible();
    form.findChild<QPushButton*>("btnClose")->click();
  });
  form.exec();
  EXPECT_TRUE(panelShown);
}

TEST_F(SystemLogViewer, FollowsTrimmingAndDeletion) {
  Start({{"Tarvok.ini", "[SystemLog]\nLimit=4\n"}});
  TSystemLogTreeView view(nullptr, Instance());
  // With a limit of four, the two oldest of the six entries are dropped, leaving entries 3 to 6.
  for (int i = 1; i <= 6; ++i) Log(lcInfo, "entry " + std::to_string(i));
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(&view).size() == 4; }));
  EXPECT_EQ(Rows(&view), (std::vector<std::string>{"entry 6", "entry 5", "entry 4", "entry 3"}));

  // "Delete" takes the selected entries out of the log itself.
  for (int row : {1, 2})
    view.selectionModel()->select(view.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // View rows 1 and 2 are "entry 5" and "entry 4". The checks below follow without a wait, so the
  // view has to be up to date when the trigger returns.
  view.DeleteItem()->trigger();
  EXPECT_EQ(Rows(&view), (std::vector<std::string>{"entry 6", "entry 3"}));
  ASSERT_EQ(Entries()->GetCount(), 2);
  EXPECT_EQ(Entries()->GetItem(0)->GetMessage(), "entry 3");
  // The selection must not pass to the rows that move up into the freed places.
  EXPECT_FALSE(view.selectionModel()->hasSelection());
}

TEST_F(SystemLogViewer, ColumnLayoutIsSavedToThePreferencesFileAndRestored) {
  Start();
  {
    // The inner scope destroys the form while the instance is still running, so its layout is
    // handed over before Stop writes the files.
    TSystemLogViewerForm form(nullptr, Instance());
    form.show();
    QHeaderView* header = form.TreeView()->header();
    header->resizeSection(0, 150);
    // Time is sorted descending at first, so a single click gives ascending, a value that differs
    // from the default.
    ClickHeader(header, 0, Qt::LeftButton);
  }
  Stop();
  const std::string preferences = ReadFile(fRoot / "config" / "preferences.ini");
  EXPECT_NE(preferences.find("[SystemLog]"), std::string::npos) << preferences;
  // The search stops at the comma because the second column's width is not fixed by this test.
  EXPECT_NE(preferences.find("ColumnWidths=150,"), std::string::npos) << preferences;
  EXPECT_NE(preferences.find("ColumnOrder=0,1"), std::string::npos) << preferences;
  EXPECT_NE(preferences.find("SortColumn=0"), std::string::npos) << preferences;
  EXPECT_NE(preferences.find("SortDirection=Ascending"), std::string::npos) << preferences;

  Start();
  Log(lcInfo, "older");
  Log(lcInfo, "newer");
  TSystemLogViewerForm form(nullptr, Instance());
  EXPECT_EQ(form.TreeView()->header()->sectionSize(0), 150);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(form.TreeView()).size() == 2; }));
  // The restored direction must reach the rows as well as the header: ascending time puts the
  // older entry on top.
  EXPECT_EQ(Rows(form.TreeView()).front(), "older");
}

TEST_F(SystemLogViewer, StoredLayoutsIncludingDamagedOnes) {
  // The width of the time column without a stored layout.
  constexpr int kDefault = -1;
  struct TCase {
    std::string section;
    int width0;
    bool hidden0;
    int shownFirst;
    int sortColumn;
    Qt::SortOrder order;
  };
  // A width of 0 hides the column, and ColumnOrder lists columns from left to right, so "1,0"
  // shows the message first. In the last case every value is unusable and each setting checked
  // falls back to its default.
  const std::vector<TCase> cases = {
      {"", kDefault, false, 0, 0, Qt::DescendingOrder},
      {"ColumnWidths=150,300\nColumnOrder=1,0\nSortColumn=1\nSortDirection=Ascending\n", 150, false, 1, 1,
       Qt::AscendingOrder},
      {"ColumnWidths=0,300\n", 0, true, 0, 0, Qt::DescendingOrder},
      {"ColumnWidths=abc,-5\nColumnOrder=7,x\nSortColumn=9\nSortDirection=Sideways\n", kDefault, false, 0, 0,
       Qt::DescendingOrder},
  };
  // Measured by the first case, which has no stored layout, and compared against in the last one,
  // so the empty case must stay first.
  int defaultWidth = 0;
  for (const TCase& c : cases) {
    Start({{"preferences.ini", "[SystemLog]\n" + c.section}});
    {
      TSystemLogViewerForm form(nullptr, Instance());
      QHeaderView* header = form.TreeView()->header();
      if (c.section.empty()) {
        defaultWidth = header->sectionSize(0);
        EXPECT_GE(defaultWidth, 136);
      }
      EXPECT_EQ(header->sectionSize(0), c.width0 == kDefault ? defaultWidth : c.width0) << c.section;
      EXPECT_EQ(header->isSectionHidden(0), c.hidden0) << c.section;
      // A hidden section keeps its place in the visual order, so the case with width 0 still finds
      // column 0 here.
      EXPECT_EQ(header->logicalIndex(0), c.shownFirst) << c.section;
      EXPECT_EQ(header->sortIndicatorSection(), c.sortColumn) << c.section;
      EXPECT_EQ(header->sortIndicatorOrder(), c.order) << c.section;
    }
    // Finalizes this case's instance before the next Start replaces it and overwrites the
    // preferences file.
    Stop();
  }
}

TEST(NaturalCompareStr, OrdersDigitRunsNaturallyAndSkipsWhiteSpace) {
  // The result is compared exactly, so the function has to return -1, 0 or 1 and not just any
  // negative or positive number.
  struct TCase {
    const char* a;
    const char* b;
    bool caseSensitive;
    int result;
  };
  // In "1.05" against "1.5" the run "05" counts as a fraction, so its 0 is set against the 5 and
  // it sorts first; likewise "x01" comes before "x1". The runs of 20 and 21 nines and zeros exceed
  // 64 bits, so they cannot be compared by conversion to an integer. The literal holding control
  // characters is split because a hex escape would otherwise swallow the digit after it.
  const TCase cases[] = {
      {"item9", "item10", false, -1},  {"item10", "item9", false, 1},   {"track 007", "track7", false, -1},
      {"abc", "ABC", false, 0},        {"abc", "ABC", true, 1},         {"a", "ab", false, -1},
      {"", "", false, 0},              {"x 10", "x10", false, 0},      {"99999999999999999999", "100000000000000000000", false, -1},
      {"ä", "Ä", false, 0},
      // A run that begins with "0" is a fraction; white space is every code from 1 to 32.
      {"track2", "track10", false, -1}, {"a 1", "a1", false, 0}, {"1.05", "1.5", false, -1},
      {"x01", "x1", false, -1},         {"x1", "x01", false, 1},     {"x01", "x010", false, -1},
      {"a\x01\x1f" "1", "a1", false, 0},  {"12a", "012a", false, 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(NaturalCompareStr(QString::fromUtf8(c.a), QString::fromUtf8(c.b), c.caseSensitive), c.result)
        << c.a << " / " << c.b;
}

}  // namespace
}  // namespace tarvok::gui
