// Tests of the progress window: the rate line under injected timer ticks, the large-maximum scaling,
// abandonment, Escape, the sub-indicator's place, the skip-retry-abort question, the modal state and
// ProgressTaskRunning, a Cancel press while the work runs, and screenshots.
#include "gui/base/progress_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

using gui::TProgressForm;
using gui::TProgressFormWrapper;

// Whether a window that closed itself was freed, once its deferred deletion ran.
bool Freed(const QPointer<TProgressForm>& iForm) {
  // Plain event processing can leave deferred deletions waiting, so they are sent out explicitly
  // in each round. The QPointer turns null by itself when the form is destroyed.
  return test::ProcessEventsUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return iForm.isNull();
  });
}

// A step of a rate case: a position, or a tick of the rate timer.
constexpr int64_t kTick = -1;

class ProgressForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  void SetUp() override {
    fAppFont = QApplication::font();
    // A fixed font keeps text sizes, and with them window heights and screenshots, independent of
    // the desktop's settings.
    QApplication::setFont(QFont("DejaVu Sans", 9));
  }
  void TearDown() override {
    QApplication::setFont(fAppFont);
    // The hook is program-wide and may refer to local variables of a finished test, so it is
    // removed before the next test starts.
    gui::SetMessageDialogHook(nullptr);
  }

  TRef<TProgressFormWrapper> NewWrapper(bool iAutoClose) { return MakeRef<TProgressFormWrapper>(fHost.Data(), iAutoClose); }

  static std::filesystem::path ScreenshotFolder() {
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    return folder;
  }

  test::TInstanceOnRoot<test::TServicesTestInstance> fHost;
  QFont fAppFont;
};

TEST_F(ProgressForm, RateLineFollowsPositionsAndTicks) {
  struct TCase {
    const char* name;
    // The fields in order: the rate mode, the maximum, the positions and ticks to play, and the
    // line expected after the last of them.
    TProgressRateMode mode;
    int64_t max;
    std::vector<int64_t> steps;
    std::string line;
  } cases[] = {
      {"right after the mode is set", rmNormal, 100, {}, "wait"},
      {"a tick without progress", rmNormal, 100, {10, kTick, kTick}, "stalled"},
      {"at the maximum", rmNormal, 100, {kTick, 100}, "finished"},
      {"no mode", rmNone, 100, {10, kTick, 20}, ""},
      {"no maximum", rmPercent, 0, {kTick}, ""},
      {"percent", rmPercent, 200, {50}, "25.0% done, wait"},
      {"number", rmNumber, 20, {1, kTick, 5}, "5 of 20, 15 seconds remaining"},
      {"90 seconds", rmNormal, 1000, {10, kTick, 100}, "00:01:30 remaining"},
      {"42.4 seconds", rmNormal, 1000, {10, kTick, 576}, "42 seconds remaining"},
      {"42.5 seconds, half to even", rmNormal, 1000, {10, kTick, 575}, "42 seconds remaining"},
      {"43.5 seconds, half to even", rmNormal, 1000, {10, kTick, 565}, "44 seconds remaining"},
      {"a day and more", rmNormal, 100000, {1, kTick}, "27:46:39 remaining"},
      {"bytes with their rate", rmBytes, 10485760, {524288, kTick}, "0.5 of 10.0 MB, 512 kB/sec, 19 seconds remaining"},
      {"bytes before a rate", rmBytes, 1000, {500}, "500 of 1000 bytes, wait"},
      {"kilobytes finished", rmBytes, 4096, {kTick, 4096}, "4 of 4 kB, finished"},
  };
  // A tick stands for one second, and the progress since the tick before it is the rate. In
  // "number" the rate is 1 a second, so at 5 of 20 there are 15 seconds left. In "bytes with their
  // rate" 524288 bytes a second leave 9961472 bytes, which is 19 seconds. In "90 seconds" 900 are
  // left at 10 a second.
  for (const TCase& c : cases) {
    // No wrapper owns this form, so the test deletes it itself at the end of each round.
    TProgressForm* form = gui::MakeForm<TProgressForm>(nullptr, fHost.Data());
    form->SetMax(c.max);
    form->SetRateMode(c.mode);
    for (int64_t step : c.steps) {
      // The cases use no negative position, so -1 can mark a tick. Calling RateTick by hand gives
      // each case its rate without waiting for a real second.
      if (step == kTick)
        form->RateTick();
      else
        form->SetPosition(step);
    }
    // Halves go to the even second: 425 left at 10 a second is 42.5 and shows 42, while 43.5 shows
    // 44. Hours do not wrap at a day: 99999 seconds show as 27:46:39.
    EXPECT_EQ(form->RateText().toStdString(), c.line) << c.name;
    delete form;
  }
}

TEST_F(ProgressForm, LargeMaximaAreScaledIntoTheBar) {
  TProgressForm* form = gui::MakeForm<TProgressForm>(nullptr, fHost.Data());
  form->SetRateMode(rmBytes);
  form->SetMax(3000000000);
  // QProgressBar counts in int, which ends at 2147483647. Three thousand million does not fit, so
  // maximum and positions are divided by 2.
  EXPECT_EQ(form->Factor(), 2);
  EXPECT_EQ(form->Bar()->maximum(), 1500000000);
  form->SetPosition(2999999999);
  // The division drops the remainder: 2999999999 / 2 gives 1499999999, one short of the bar's
  // maximum, so the bar does not look full too early.
  EXPECT_EQ(form->Bar()->value(), 1499999999);
  // The text is built from the real byte counts, not from the halved ones in the bar.
  EXPECT_EQ(form->RateText().toStdString(), "2861.0 of 2861.0 MB, wait");
  // The largest int is already scaled; one less is the highest maximum that goes into the bar
  // unchanged.
  form->SetMax(2147483647);
  EXPECT_EQ(form->Factor(), 2);
  form->SetMax(2147483646);
  EXPECT_EQ(form->Factor(), 1);
  delete form;
}

TEST_F(ProgressForm, ReleaseClosesOrAbandonsTheWindow) {
  struct TCase {
    const char* name;
    bool autoClose, cancel;
    bool stays;
  } cases[] = {
      {"auto-close", true, false, false},
      {"cancelled", false, true, false},
      {"not auto-close", false, false, true},
  };
  for (const TCase& c : cases) {
    TRef<TProgressFormWrapper> wrapper = NewWrapper(c.autoClose);
    // The QPointer is taken while the wrapper lives, as it is the one way to see afterwards
    // whether the window survived.
    QPointer<TProgressForm> form = wrapper->Form();
    EXPECT_TRUE(gui::ProgressTaskRunning()) << c.name;
    EXPECT_EQ(form->windowModality(), Qt::ApplicationModal) << c.name;
    wrapper->AddMessage("Error check completed, no errors found");
    // A cancelled task closes its window even without auto-close, since the user has already
    // dismissed it.
    if (c.cancel) wrapper->Cancel();
    // Dropping the last reference is what ends the task: it clears ProgressTaskRunning, then
    // closes the window or hands it over to the user.
    wrapper = nullptr;
    QApplication::processEvents();
    EXPECT_FALSE(gui::ProgressTaskRunning()) << c.name;
    ASSERT_EQ(!form.isNull(), c.stays) << c.name;
    if (!c.stays) continue;
    // Abandoned: open for the user, no longer modal, with its messages and a Close button.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Abandoned());
    EXPECT_EQ(form->windowModality(), Qt::NonModal);
    EXPECT_EQ(form->CancelButton()->text(), "Close");
    EXPECT_EQ(form->Messages()->toPlainText(), "Error check completed, no errors found");
    QTest::keyClick(form, Qt::Key_Escape);  // Escape presses Close as well
    // Once abandoned, the window has no owner and must free itself when the user closes it.
    EXPECT_TRUE(Freed(form));
  }
}

TEST_F(ProgressForm, EscapeAndTheButtonCancelWhileTheWorkRuns) {
  TRef<TProgressFormWrapper> wrapper = NewWrapper(true);
  TProgressForm* form = wrapper->Form();
  EXPECT_FALSE(wrapper->WasCanceled());
  QTest::keyClick(form, Qt::Key_Escape);
  EXPECT_TRUE(wrapper->WasCanceled());
  // Cancel just records the wish. Closing at once would pull the window away from work that still
  // reports to it.
  EXPECT_TRUE(form->isVisible()) << "the work closes the window by releasing it";
  EXPECT_EQ(form->CancelButton()->text(), "Cancel");

  // A press that waits in the event queue reaches the button during the steps of the work, however
  // quickly they come.
  TRef<TProgressFormWrapper> second = NewWrapper(true);
  second->SetMax(1000000);
  QPointer<QPushButton> button = second->Form()->CancelButton();
  // A zero timer fires when events are next processed, so the click can arrive only if StepIt lets
  // events through. The captured QPointer keeps a late timer from touching a deleted button.
  QTimer::singleShot(0, [button] { if (button) button->click(); });
  int steps = 0;
  while (!second->WasCanceled() && steps < 1000000) {
    second->StepIt();
    // The short sleeps let real time pass, at least ten seconds over the full million steps, so
    // the click also gets through if StepIt handles events only now and then.
    if (++steps % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(second->WasCanceled());
  // Staying under the limit proves that the loop ended through the Cancel press and not by running
  // out of steps.
  EXPECT_LT(steps, 1000000);
}

TEST_F(ProgressForm, WindowGrowsForTheCurrentItemAndTheMessages) {
  TRef<TProgressFormWrapper> wrapper = NewWrapper(true);
  TProgressForm* form = wrapper->Form();
  const int height = form->height();
  EXPECT_FALSE(form->CurrentItemLine()->isVisible());
  EXPECT_FALSE(form->Messages()->isVisible());
  wrapper->SetCurrentItem("/srv/playlists/monday.qzp");
  wrapper->SetCurrentItem("/srv/playlists/tuesday.qzp");
  // The line adds 25 pixels once, although it was set twice. The messages box below likewise adds
  // its 124 pixels for the first message and none for the second.
  EXPECT_EQ(form->height(), height + 25);
  wrapper->AddMessage("one");
  wrapper->AddMessage("two");
  EXPECT_EQ(form->height(), height + 25 + 124);
  EXPECT_EQ(form->CurrentItemLine()->text(), "/srv/playlists/tuesday.qzp");
  wrapper->StopProgress();
  // Stopping clears the current item but keeps the messages, which the user may still want to
  // read.
  EXPECT_EQ(form->CurrentItemLine()->text(), "");
  EXPECT_EQ(form->Messages()->toPlainText(), "one\ntwo");
}

TEST_F(ProgressForm, SubIndicatorLiesRightOfAndBelowItsParent) {
  TRef<TProgressFormWrapper> wrapper = NewWrapper(false);
  wrapper->Form()->move(100, 120);
  TRef<IProgressIndicator> sub = wrapper->CreateSubIndicator();
  // The interface does not offer the window, so the test casts to the wrapper class to measure it.
  auto* subWrapper = dynamic_cast<TProgressFormWrapper*>(sub.Get());
  ASSERT_NE(subWrapper, nullptr);
  const QRect parent = wrapper->Form()->frameGeometry();
  // Frame geometry includes the title bar and borders, so the 8 pixels are the gap between the
  // outer edges of the two windows.
  const QRect child = subWrapper->Form()->frameGeometry();
  EXPECT_EQ(child.left(), parent.left() + 64);
  EXPECT_EQ(child.top(), parent.top() + parent.height() + 8);
  // Its own Cancel, and the parent's, both work: only the outer window takes the program's input.
  EXPECT_EQ(subWrapper->Form()->windowModality(), Qt::NonModal);
  subWrapper->Form()->CancelButton()->click();
  EXPECT_TRUE(sub->WasCanceled());
  // Cancelling goes no further than the sub-indicator that was pressed; the outer task runs on.
  EXPECT_FALSE(wrapper->WasCanceled());
  // The form has to be fetched before the reference is dropped, as subWrapper points to nothing
  // valid after the next line.
  QPointer<TProgressForm> subForm = subWrapper->Form();
  sub = nullptr;
  EXPECT_TRUE(subForm.isNull()) << "a sub-indicator closes by itself";
  // The parent was made without auto-close. Cancelling it lets it close on release instead of
  // staying open as an abandoned window.
  wrapper->Cancel();
}

TEST_F(ProgressForm, SkipRetryAbortAsksThroughTheMessageDialog) {
  TRef<TProgressFormWrapper> wrapper = NewWrapper(true);
  gui::TMessageDialogRequest asked;
  int answer = 0;
  // The hook answers in place of a real dialog, which would wait for a user. It returns the index
  // of the pressed button and keeps the request for the checks below.
  gui::SetMessageDialogHook([&](const gui::TMessageDialogRequest& iRequest) {
    asked = iRequest;
    return answer;
  });
  // Answers 0 to 2 follow the order of the buttons. -1 matches no button and counts as Abort, so a
  // question left unanswered stops the work.
  const std::pair<int, TSkipRetryAbort> cases[] = {{0, srtSkip}, {1, srtRetry}, {2, srtAbort}, {-1, srtAbort}};
  for (auto [pressed, expected] : cases) {
    answer = pressed;
    EXPECT_EQ(wrapper->SkipRetryAbort("Cannot read /srv/a.mp3"), expected) << pressed;
  }
  EXPECT_EQ(asked.Text, "Cannot read /srv/a.mp3");
  EXPECT_EQ(asked.Type, gui::TMsgDlgType::Confirmation);
  EXPECT_EQ(asked.Caption, "Error");
  EXPECT_EQ(asked.Buttons, (std::vector<std::string>{"Skip", "Retry", "Abort"}));
  // Both values are indexes into the button list: Retry is the default and Abort is the one for
  // Escape.
  EXPECT_EQ(asked.DefaultButton, 1);
  EXPECT_EQ(asked.CancelButton, 2);
}

TEST_F(ProgressForm, OtherThreadsAreRefused) {
  TRef<TProgressFormWrapper> wrapper = NewWrapper(true);
  bool refused = false;
  std::thread worker([&] {
    try {
      wrapper->StepIt();
    } catch (const EAssertionFailed&) {
      refused = true;
    }
  });
  // Joining first makes it valid to read the plain bool that the other thread wrote.
  worker.join();
  EXPECT_TRUE(refused);
}

TEST_F(ProgressForm, Screenshots) {
  TRef<TProgressFormWrapper> wrapper =
      MakeRef<TProgressFormWrapper>(fHost.Data(), false, 10485760, "Loading playlists");
  TProgressForm* form = wrapper->Form();
  wrapper->SetRateMode(rmBytes);
  wrapper->SetCurrentItem("/srv/playlists/2026-12-14 morning show.qzp");
  // The tick between the two positions sets a rate of 1 MB a second. At 3.5 of 10 MB the remaining
  // 6.5 seconds round to the even 6.
  wrapper->SetPosition(1048576);
  form->RateTick();
  wrapper->SetPosition(3670016);
  wrapper->AddMessage("Cannot find /srv/music/Artist - Missing.mp3");
  wrapper->AddMessage("The item \"Top of the hour\" has no duration");
  wrapper->AddMessage("2 of 48 items could not be checked");
  QApplication::processEvents();
  EXPECT_TRUE(form->grab().save(QString::fromStdString((ScreenshotFolder() / "progress_dialog.png").string()), "PNG"));
  QPointer<TProgressForm> abandoned = form;
  // The wrapper was made without auto-close and was not cancelled, so the window stays open and
  // the second picture shows it with its Close button.
  wrapper = nullptr;
  ASSERT_FALSE(abandoned.isNull());
  QApplication::processEvents();
  EXPECT_TRUE(abandoned->grab().save(QString::fromStdString((ScreenshotFolder() / "progress_dialog_close.png").string()),
                                     "PNG"));
  // Closing the abandoned window here frees it, so it does not stay open after the test.
  abandoned->CancelButton()->click();
  EXPECT_TRUE(Freed(abandoned));
}

}  // namespace
}  // namespace tarvok
