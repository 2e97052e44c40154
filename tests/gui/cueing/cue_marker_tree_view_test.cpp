// The cue marker list: the buttons of a row on a fixture item of 20 s, the double click, the wheel and
// the drag of a row onto a waveform display.
#include "gui/cueing/cue_marker_tree_view.h"

#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <vector>

#include "cueing_fixtures.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"

namespace tarvok::test {
namespace {

using gui::TCueButtonType;
using gui::TCueMarkerTreeView;

// Records what the view asks of its host through its callbacks, so the tests can check calls,
// their order and their values without a player.
class CueMarkerTreeViewTest : public CueingTest {
 protected:
  void SetUp() override {
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest&) {
      ++Dialogs;
      return 0;
    });
  }
  // The hooks capture the fixture or locals of a test, so they are removed first. The view goes
  // before the base class tears down what it was created with.
  void TearDown() override {
    gui::SetMessageDialogHook(nullptr);
    gui::SetInputQueryHook(nullptr);
    delete View;
    CueingTest::TearDown();
  }

  // A shown view of the item with every callback recorded.
  TCueMarkerTreeView* MakeView(const TRef<IPlaylistItem>& iItem, TCuePositionTypes iFilter = TCuePositionTypes::All()) {
    // The view has no parent and View is overwritten here, so a test that makes a second one
    // deletes the first itself.
    View = new TCueMarkerTreeView(nullptr, iFilter, Data());
    // Tall enough for all 15 rows, so no row has to be scrolled into view before it is clicked.
    View->resize(820, 15 * TCueMarkerTreeView::kRowHeight + 10);
    // Asked for when a button needs it, so a test can change Position between two events.
    View->OnGetPosition = [this] { return Position; };
    View->OnCueModeOn = [this](double t) { CueModeOn.push_back(t); };
    View->OnSetLoopMode = [this] { Calls.push_back("loop"); };
    View->OnPlayFromPosition = [this](double t) {
      Calls.push_back("play");
      PlayedFrom.push_back(t);
    };
    View->SetItem(iItem);
    View->show();
    QApplication::processEvents();
    return View;
  }
  void Click(TCuePositionType iRow, TCueButtonType iButton, Qt::KeyboardModifiers iShift = Qt::NoModifier) {
    QTest::mouseClick(View->Button(iRow, iButton), Qt::LeftButton, iShift);
  }
  // In viewport coordinates, taken from the row's current rectangle, so it follows scrolling and
  // resizing.
  QPoint RowCenter(TCuePositionType iRow) const {
    return View->visualRect(View->model()->index(iRow, 0)).topLeft() + QPoint(60, 18);
  }
  // The event always goes to the Cue In row, so a change in another row shows that the focused row
  // counts and not the one under the pointer.
  void Wheel(int iDelta) {
    const QPoint at = RowCenter(ptCueIn);
    QWheelEvent event(at, View->viewport()->mapToGlobal(at), QPoint(), QPoint(0, iDelta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(View->viewport(), &event);
  }

  TCueMarkerTreeView* View = nullptr;
  double Position = 0;
  std::vector<double> CueModeOn, PlayedFrom;
  std::vector<std::string> Calls;
  int Dialogs = 0;
};

TEST_F(CueMarkerTreeViewTest, StepsClampAndReportTheSteppedPosition) {
  struct Case {
    TCueButtonType Button;
    Qt::KeyboardModifiers Shift;
    double Start, Stored, Reported;
  };
  // A step is 0.01 s, 0.1 with Shift and 1 with Control, which wins when both are held. The stored
  // value is kept within 0 and 20, but the reported one is not: 19.5 + 1 stores 20 and reports
  // 20.5.
  const Case kCases[] = {
      {gui::btMinus, Qt::NoModifier, 0.005, 0, 0.005 - 0.01},
      {gui::btPlus, Qt::NoModifier, 5, 5.01, 5.01},
      {gui::btPlus, Qt::ShiftModifier, 5, 5.1, 5.1},
      {gui::btPlus, Qt::ControlModifier | Qt::ShiftModifier, 5, 6, 6},
      {gui::btMinus, Qt::ControlModifier, 5, 4, 4},
      {gui::btPlus, Qt::ControlModifier, 19.5, 20, 20.5},
  };
  TRef<TAutoCueToneItem> item = Item();
  MakeView(AsItem(item.Get()));
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.Start << " " << c.Button);
    item->SetCuePosition(ptFadeOut, c.Start);
    // The view and the list live through all cases, so earlier reports are dropped before the
    // click.
    CueModeOn.clear();
    Click(ptFadeOut, c.Button, c.Shift);
    EXPECT_NEAR(item->GetCuePosition(ptFadeOut), c.Stored, 1e-9);
    ASSERT_EQ(CueModeOn.size(), 1u);
    EXPECT_NEAR(CueModeOn[0], c.Reported, 1e-9);
  }
}

TEST_F(CueMarkerTreeViewTest, SetTakesThePositionAtThePressAndClearStoresZero) {
  TRef<TAutoCueToneItem> item = Item();
  MakeView(AsItem(item.Get()));
  Position = 7.5;
  QTest::mousePress(View->Button(ptHookIn, gui::btSet), Qt::LeftButton);
  // Changed while the button is held. Storing 9 would mean the time was taken at the release, late
  // by as long as the press lasted.
  Position = 9;
  QTest::mouseRelease(View->Button(ptHookIn, gui::btSet), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptHookIn), 7.5);
  // Starts as a different marker, so a call that left it untouched would be noticed.
  TCuePositionType focused = ptCueIn;
  ASSERT_TRUE(View->GetSelectedPositionType(focused));
  EXPECT_EQ(focused, ptHookIn);
  Click(ptHookIn, gui::btClear);
  EXPECT_EQ(item->GetCuePosition(ptHookIn), 0);
}

TEST_F(CueMarkerTreeViewTest, TestPlaysFromTheRightPlace) {
  struct Case {
    TCuePositionType Row;
    std::vector<std::pair<TCuePositionType, double>> Positions;
    double From;
    std::vector<std::string> Calls;
  };
  // Cue Out is tested from 2 s before it, but not before 0: 12 gives 10 and 1.5 gives 0. Loop
  // markers start 1 s before the loop's end, 8 - 1 = 7, but not before its start: 10.5 - 1 would
  // be 9.5, so 10 is used. Other markers play from where they are.
  const Case kCases[] = {
      {ptCueOut, {{ptCueOut, 1.5}}, 0, {"play"}},
      {ptCueOut, {{ptCueOut, 12}}, 10, {"play"}},
      {ptLoopOut, {{ptLoopIn, 10}, {ptLoopOut, 10.5}}, 10, {"loop", "play"}},
      {ptLoopIn, {{ptLoopIn, 2}, {ptLoopOut, 8}}, 7, {"loop", "play"}},
      {ptRamp1, {{ptRamp1, 4}}, 4, {"play"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(TEnum<TCuePositionType>::ToKey(c.Row));
    TRef<TAutoCueToneItem> item = Item();
    for (const auto& [type, value] : c.Positions) item->SetCuePosition(type, value);
    delete View;
    Calls.clear();
    PlayedFrom.clear();
    MakeView(AsItem(item.Get()));
    Click(c.Row, gui::btTest);
    // Compares the order too: loop mode has to be on before playing starts.
    EXPECT_EQ(Calls, c.Calls);
    ASSERT_EQ(PlayedFrom.size(), 1u);
    EXPECT_DOUBLE_EQ(PlayedFrom[0], c.From);
  }
}

TEST_F(CueMarkerTreeViewTest, AutoShowsOnItsRowsAndNeedsEngineAndCapability) {
  TRef<TAutoCueToneItem> item = Item();
  MakeView(AsItem(item.Get()));
  for (int row = 0; row < TEnum<TCuePositionType>::kCount; ++row) {
    const auto type = static_cast<TCuePositionType>(row);
    EXPECT_EQ(View->Button(type, gui::btAuto)->isVisible(), type == ptCueIn || type == ptFadeOut || type == ptCueOut)
        << TEnum<TCuePositionType>::ToKey(type);
    EXPECT_TRUE(View->Button(type, gui::btSet)->isVisible());
  }
  // No engine registered: disabled, even with the capability.
  EXPECT_FALSE(View->Button(ptCueIn, gui::btAuto)->isEnabled());
  // The other buttons work, so the disabled AUTO is due to the missing engine and not to the item.
  EXPECT_TRUE(View->Button(ptCueIn, gui::btPlus)->isEnabled());
  delete View;

  RegisterAutoCueEngine();
  TRef<TAutoCueToneItem> plain = Item();
  // Now the engine exists but the item lacks the capability, the opposite of the case above.
  plain->AutoCue = false;
  MakeView(AsItem(plain.Get()));
  EXPECT_FALSE(View->Button(ptCueIn, gui::btAuto)->isEnabled());
  // The same view gets an item that can do it, which shows that the buttons are judged again
  // whenever the item changes.
  View->SetItem(AsItem(item.Get()));
  ASSERT_TRUE(View->Button(ptCueOut, gui::btAuto)->isEnabled());
  Click(ptCueOut, gui::btAuto);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueOut), 1.25);
  delete View;

  // Favourites without cue in: the row and its AUTO are hidden.
  MakeView(AsItem(item.Get()), TCuePositionTypes{ptFadeOut, ptCueOut});
  EXPECT_FALSE(View->Button(ptCueIn, gui::btAuto)->isVisible());
  EXPECT_FALSE(View->Button(ptCueIn, gui::btSet)->isVisible());
  EXPECT_TRUE(View->isRowHidden(ptCueIn, QModelIndex()));
  EXPECT_TRUE(View->Button(ptFadeOut, gui::btAuto)->isVisible());
}

TEST_F(CueMarkerTreeViewTest, ButtonsWithoutAnItemDoNothing) {
  MakeView(nullptr);
  EXPECT_FALSE(View->Button(ptCueIn, gui::btTest)->isEnabled());
  // Disabled buttons swallow clicks, so the row is selected and the action is run directly to
  // reach the code behind them.
  View->SelectPositionType(ptCueIn);
  View->ExecuteButton(gui::btTest, Qt::NoModifier);
  View->ExecuteButton(gui::btPlus, Qt::NoModifier);
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(CueModeOn.empty());
}

TEST_F(CueMarkerTreeViewTest, DoubleClickTestsAndShiftDoubleClickAsksForTheTime) {
  TRef<TAutoCueToneItem> item = Item();
  item->SetCuePosition(ptRamp2, 3);
  MakeView(AsItem(item.Get()));
  QTest::mouseDClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, RowCenter(ptRamp2));
  ASSERT_EQ(PlayedFrom.size(), 1u);
  EXPECT_DOUBLE_EQ(PlayedFrom[0], 3);

  struct Case {
    std::string Answer;
    double Stored;
    int Errors;
  };
  // The order matters, as both invalid answers must leave the 62.5 of the first case and raise one
  // message each. "1:02.5" is 60 + 2.5, and a typed time is stored even beyond the 20 s of the
  // item.
  const Case kCases[] = {{"1:02.5", 62.5, 0}, {"no time", 62.5, 1}, {"1:x", 62.5, 1}, {"0:00:04", 4, 0}};
  std::string caption, prompt;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Answer);
    Dialogs = 0;
    gui::SetInputQueryHook([&](const std::string& iCaption, const std::string& iPrompt) {
      caption = iCaption;
      prompt = iPrompt;
      return std::optional<std::string>(c.Answer);
    });
    QTest::mouseDClick(View->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowCenter(ptRamp2));
    EXPECT_NEAR(item->GetCuePosition(ptRamp2), c.Stored, 1e-9);
    EXPECT_EQ(Dialogs, c.Errors);
  }
  EXPECT_EQ(caption, "Ramp 2");
  EXPECT_EQ(prompt, "Enter new value for Ramp 2:");
  // Still the one entry from the plain double click: with Shift, nothing is played.
  EXPECT_EQ(PlayedFrom.size(), 1u);
}

TEST_F(CueMarkerTreeViewTest, WheelStepsTheFocusedRowUnlessTheViewHasFocus) {
  TRef<TAutoCueToneItem> item = Item();
  item->SetCuePosition(ptOutro, 5);
  MakeView(AsItem(item.Get()));
  View->SelectPositionType(ptOutro);
  // The row stays selected while the widget loses keyboard focus, which is the state where the
  // wheel steps the marker.
  View->clearFocus();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !View->hasFocus(); }));
  // A delta of 120 is one notch of a usual wheel and moves the marker by 0.01. The two notches
  // back lead from 5.01 to 4.99.
  Wheel(120);
  EXPECT_NEAR(item->GetCuePosition(ptOutro), 5.01, 1e-9);
  Wheel(-120);
  Wheel(-120);
  EXPECT_NEAR(item->GetCuePosition(ptOutro), 4.99, 1e-9);

  // Focused and short enough to scroll: the wheel scrolls and the position stays.
  View->resize(700, 120);
  // A widget gets keyboard focus only in an active window, so the window is activated first.
  View->activateWindow();
  View->setFocus();
  ASSERT_TRUE(ProcessEventsUntil([&] { return View->hasFocus(); }));
  // A positive delta scrolls towards the top, so the bar starts at its end to leave room for it.
  View->verticalScrollBar()->setValue(View->verticalScrollBar()->maximum());
  const int before = View->verticalScrollBar()->value();
  Wheel(120);
  EXPECT_LT(View->verticalScrollBar()->value(), before);
  EXPECT_NEAR(item->GetCuePosition(ptOutro), 4.99, 1e-9);
}

TEST_F(CueMarkerTreeViewTest, DroppedRowSetsThatPositionOnTheWaveform) {
  TRef<TAutoCueToneItem> item = Item();
  MakeView(AsItem(item.Get()));
  TCuePositionType type = ptCueIn;
  View->SelectPositionType(ptCueOut);
  ASSERT_TRUE(View->GetSelectedPositionType(type));
  EXPECT_EQ(type, ptCueOut);
  gui::TWaveformDisplay display(nullptr, Data());
  display.resize(400, 100);
  display.SetItem(AsItem(item.Get()));
  // The drop is called directly with the view as its source, and the view's selected row decides
  // which marker is set.
  display.DragDrop(View, 300, 50);
  EXPECT_NEAR(item->GetCuePosition(ptCueOut), display.XToPosition(300), 1e-9);
  // Pixel 300 of 400 lies near 15 s. This bound catches a display that maps each pixel to 0, which
  // the comparison above would let through.
  EXPECT_GT(item->GetCuePosition(ptCueOut), 10);
}

TEST_F(CueMarkerTreeViewTest, Screenshot) {
  TRef<TAutoCueToneItem> item = Item();
  item->SetCuePosition(ptCueIn, 0.5);
  item->SetCuePosition(ptFadeOut, 17.25);
  item->SetCuePosition(ptCueOut, 19);
  // Registered before the view is made, so that the picture shows the AUTO buttons enabled.
  RegisterAutoCueEngine();
  MakeView(AsItem(item.Get()));
  View->SelectPositionType(ptFadeOut);
  EXPECT_TRUE(SaveScreenshot(View, "cue_marker_tree_view.png"));
}

}  // namespace
}  // namespace tarvok::test
