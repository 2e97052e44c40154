// Tests of the internal clock dialog on an injected system clock: what the pickers show and that
// they follow the clock until edited, what "Set", "Reset" and "Cancel" store (an untouched "Set"
// keeps the correction exactly, however long the dialog was open), the double-click that opens it,
// and a screenshot.
#include "gui/playout/adjust_time_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <cmath>
#include <filesystem>

#include "gui/base/gui_fixture.h"
#include "platform/datetime.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

using gui::TAdjustTimeForm;

constexpr TDateTime kOneHour = 1.0 / 24;
constexpr TDateTime kOneSecond = 1.0 / SecsPerDay;

class AdjustTimeForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  std::unique_ptr<TAdjustTimeForm> Open() {
    auto form = std::make_unique<TAdjustTimeForm>(nullptr, fRoot.Data(), [this] { return fSystemTime; });
    form->open();
    QApplication::processEvents();
    return form;
  }
  ITarvokInstance& Instance() { return *fRoot.instance; }

  test::TInstanceOnRoot<test::TServicesTestInstance> fRoot;
  // 2026-03-01 08:30:15.250 on the injected system clock.
  TDateTime fSystemTime = ComposeDateTime(EncodeDate(2026, 3, 1), EncodeTime(8, 30, 15, 250));
};

TEST_F(AdjustTimeForm, PickersShowTheCorrectedTimeAndFollowItUntilEdited) {
  Instance().SetTimeCorrection(kOneHour);
  auto form = Open();
  EXPECT_EQ(form->windowTitle(), "Adjust Internal Time");
  EXPECT_EQ(form->dtpTime->time().toString("HH:mm:ss"), "09:30:15");
  EXPECT_EQ(form->dtpDate->date(), QDate(2026, 3, 1));

  // Past midnight of the corrected clock, the date moves on too.
  fSystemTime = ComposeDateTime(EncodeDate(2026, 3, 1), EncodeTime(23, 10, 0, 0));
  form->RefreshTime();
  EXPECT_EQ(form->dtpTime->time().toString("HH:mm:ss"), "00:10:00");
  EXPECT_EQ(form->dtpDate->date(), QDate(2026, 3, 2));
  EXPECT_FALSE(form->Edited());

  form->dtpTime->setTime(QTime(12, 0, 0));
  fSystemTime += kOneHour;
  form->RefreshTime();
  EXPECT_TRUE(form->Edited());
  EXPECT_EQ(form->dtpTime->time(), QTime(12, 0, 0)) << "an edited picker stops running";
  EXPECT_EQ(form->dtpDate->date(), QDate(2026, 3, 2));
}

TEST_F(AdjustTimeForm, SetUntouchedKeepsTheCorrectionExactly) {
  const TDateTime correction = kOneHour + 0.123456789 * kOneSecond;
  Instance().SetTimeCorrection(correction);
  auto form = Open();
  // Five minutes pass before "Set" with the pickers left alone (the refresh runs meanwhile).
  fSystemTime += 300 * kOneSecond;
  form->RefreshTime();
  form->btnSet->click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(Instance().GetTimeCorrection(), correction);
}

TEST_F(AdjustTimeForm, SetStoresTheEditedTimeMinusTheSystemClock) {
  Instance().SetTimeCorrection(kOneHour);
  auto form = Open();
  form->dtpTime->setTime(QTime(10, 0, 0));
  // The difference is taken at "Set", against the system clock of that moment.
  fSystemTime += 7 * kOneSecond;
  form->btnSet->click();
  const TDateTime expected = ComposeDateTime(EncodeDate(2026, 3, 1), EncodeTime(10, 0, 0, 0)) - fSystemTime;
  EXPECT_NEAR(Instance().GetTimeCorrection(), expected, 1e-3 * kOneSecond);

  // A date one day back, time untouched: the time the pickers showed, cut to the second, counts.
  Instance().SetTimeCorrection(0);
  form = Open();
  form->dtpDate->setDate(QDate(2026, 2, 28));
  form->btnSet->click();
  const TDateTime dayBack = ComposeDateTime(EncodeDate(2026, 2, 28), EncodeTime(8, 30, 22, 0)) - fSystemTime;
  EXPECT_NEAR(Instance().GetTimeCorrection(), dayBack, 1e-3 * kOneSecond);
}

TEST_F(AdjustTimeForm, ResetClearsAndCancelKeeps) {
  Instance().SetTimeCorrection(-kOneHour);
  auto form = Open();
  form->dtpTime->setTime(QTime(3, 0, 0));
  form->btnCancel->click();
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_EQ(Instance().GetTimeCorrection(), -kOneHour);

  form = Open();
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(Instance().GetTimeCorrection(), -kOneHour);

  form = Open();
  form->dtpTime->setTime(QTime(3, 0, 0));
  form->btnReset->click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(Instance().GetTimeCorrection(), 0);
}

TEST_F(AdjustTimeForm, DoubleClickOnTheStatusBarOpensIt) {
  QStatusBar bar;
  auto* text = new QLabel("Ready", &bar);
  bar.addWidget(text, 1);
  bar.resize(400, 24);
  bar.show();
  gui::InstallAdjustTimeOnDoubleClick(&bar, fRoot.Data());
  Instance().SetTimeCorrection(kOneHour);

  bool opened = false;
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TAdjustTimeForm*>(QApplication::activeModalWidget());
    opened = form != nullptr;
    if (form) form->btnCancel->click();
  });
  QTest::mouseDClick(text, Qt::LeftButton);
  EXPECT_TRUE(opened);
  EXPECT_EQ(Instance().GetTimeCorrection(), kOneHour);
}

TEST_F(AdjustTimeForm, Screenshot) {
  const QFont appFont = QApplication::font();
  QApplication::setFont(QFont("DejaVu Sans", 9));
  auto form = Open();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(form->grab().save(QString::fromStdString((folder / "adjust_time_form.png").string()), "PNG"));
  QApplication::setFont(appFont);
}

}  // namespace
}  // namespace tarvok
