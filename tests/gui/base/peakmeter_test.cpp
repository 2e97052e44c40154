// Tests of the level meter: levels to dB with a falling display, the overload lamp's hold on a test
// clock, silence for channels the source does not report, muting, the painted segments and lamp in
// both orientations, a control too small for a segment, and a source that changes its channels.
#include "gui/base/peakmeter.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <string>
#include <vector>

#include "classes/update_object.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"
#include "playlist/audio_source.h"
#include "services/test_tarvok_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TPeakmeter;

// A level source whose channels and levels the test sets.
class TProbeLevels : public TUpdateObject, public virtual ILevelInfo {
 public:
  using TUpdateObject::TUpdateObject;
  int32_t GetLevelChannelCount() override { return Channels; }
  // Raise throws before oLevels is touched. With Available off the levels are still filled in, so
  // the meter has to go by the returned value.
  bool GetLevels(TLevelArray& oLevels) override {
    if (Raise) throw EMessage("The device went away");
    oLevels = Levels;
    return Available;
  }
  int32_t Channels = 2;
  TLevelArray Levels;
  bool Available = true, Raise = false;
};

// Turns decibels into a linear amplitude: 0 dB gives 1.0 and -20 dB gives 0.1.
float Gain(double iDB) { return static_cast<float>(std::pow(10.0, iDB / 20.0)); }

const QColor kBlack(0, 0, 0), kGrey(128, 128, 128), kGreen(0, 255, 0), kYellow(255, 255, 0), kRed(255, 0, 0);

class Peakmeter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  Peakmeter() {
    Levels = MakeRef<TProbeLevels>(fHost.Data());
    Meter = std::make_unique<TPeakmeter>(nullptr, fHost.Data());
    // With the meter's own timer stopped, the display moves only when a test calls Tick().
    Meter->StopTimer();
    // The clock reads Now afresh on each call, so a test moves time by changing that field.
    Meter->SetTickSource([this] { return Now; });
  }
  QImage Shot() { return Meter->grab().toImage(); }

  // Declared first and so destroyed last, after the level source and the meter that were built on
  // it.
  test::TInstanceOnRoot<test::TServicesTestInstance> fHost;
  TRef<TProbeLevels> Levels;
  std::unique_ptr<TPeakmeter> Meter;
  uint64_t Now = 100000;
};

TEST_F(Peakmeter, LevelsFallByTwoThirdsOfADecibelPerTick) {
  Meter->SetLevelInfo(TRef<ILevelInfo>(Levels.Get()));
  ASSERT_EQ(Meter->ChannelCount(), 2);
  EXPECT_EQ(Meter->Level(0), TPeakmeter::kSilenceDB);
  // The steps build on each other, one tick each. The left channel goes from -10 to -10.67 and
  // -11.33, then jumps to -3, since only a falling level is slowed down.
  struct TStep {
    const char* name;
    TLevelArray levels;
    float left, right;
  } steps[] = {
      {"one level for two channels", {Gain(-10)}, -10.0f, -999.0f},
      {"a lower level: the display falls", {Gain(-30), Gain(-20)}, -10.0f - 2.0f / 3, -20.0f},
      {"silence", {0, 0}, -10.0f - 4.0f / 3, -20.0f - 2.0f / 3},
      {"a higher level wins at once", {Gain(-3), Gain(-40)}, -3.0f, -20.0f - 4.0f / 3},
      {"no levels at all", {}, -3.0f - 2.0f / 3, -20.0f - 2.0f},
  };
  for (const TStep& s : steps) {
    Levels->Levels = s.levels;
    Meter->Tick();
    EXPECT_NEAR(Meter->Level(0), s.left, 1e-3) << s.name;
    EXPECT_NEAR(Meter->Level(1), s.right, 1e-3) << s.name;
  }
  Levels->Levels = {Gain(-6)};
  Levels->Available = false;
  // The left channel stood at -3.67 and falls on to -4.33, then to -5 in the next check.
  Meter->Tick();
  EXPECT_NEAR(Meter->Level(0), -3.0f - 4.0f / 3, 1e-3) << "no levels available counts as silence";
  Levels->Raise = true;
  // The exception has to be caught within Tick(), or it would end the test here.
  Meter->Tick();
  EXPECT_NEAR(Meter->Level(0), -3.0f - 2.0f, 1e-3) << "a source that raises counts as silence";
  Levels->Raise = false;
  Levels->Available = true;
  // The display never falls below silence.
  Levels->Levels = {};
  // 2000 ticks allow a fall of about 1333 dB, more than the way down to -999, so the exact match
  // shows that the display stops there.
  for (int i = 0; i < 2000; ++i) Meter->Tick();
  EXPECT_EQ(Meter->Level(0), TPeakmeter::kSilenceDB);
}

TEST_F(Peakmeter, TheLampLightsAbove0dBForOneSecond) {
  Meter->SetLevelInfo(TRef<ILevelInfo>(Levels.Get()));
  // A linear 1.0 is exactly 0 dB and must not light the lamp; 0.1 dB is about 1.012.
  Levels->Levels = {1.0f, Gain(0.1)};
  Meter->Tick();
  EXPECT_FALSE(Meter->OverloadLit(0)) << "exactly 0 dB";
  EXPECT_TRUE(Meter->OverloadLit(1)) << "0.1 dB";
  Levels->Levels = {};
  Now += 1000;
  Meter->Tick();
  EXPECT_TRUE(Meter->OverloadLit(1)) << "held for 1000 ms";
  // The hold includes its last millisecond: still lit after 1000, out after 1001.
  Now += 1;
  Meter->Tick();
  EXPECT_FALSE(Meter->OverloadLit(1));
  Levels->Levels = {0, Gain(2)};
  Meter->Tick();
  // Muting puts the lamp out at once, without another tick.
  Meter->SetMuted(true);
  EXPECT_FALSE(Meter->OverloadLit(1)) << "muted";
}

TEST_F(Peakmeter, PaintedSegmentsAndLampHorizontal) {
  Meter->resize(104, 14);
  Levels->Channels = 1;
  Meter->SetLevelInfo(TRef<ILevelInfo>(Levels.Get()));
  // A bar of 100 pixels from x = 2: the lamp in its last 4, then a gap of 2, then 47 segments of
  // 1 pixel every 2.
  const int y = 7, firstSegment = 2, lastSegment = 2 + 46 * 2, lamp = 98;
  Levels->Levels = {Gain(0.5)};
  Meter->Tick();
  QImage shot = Shot();
  EXPECT_EQ(shot.pixelColor(0, y), kBlack) << "the margin";
  EXPECT_EQ(shot.pixelColor(firstSegment, y), kGreen);
  EXPECT_EQ(shot.pixelColor(firstSegment + 1, y), kBlack) << "between two segments";
  EXPECT_EQ(shot.pixelColor(lastSegment, y), kYellow) << "the headroom";
  EXPECT_EQ(shot.pixelColor(lamp, y), kRed);
  EXPECT_EQ(shot.pixelColor(firstSegment, 0), kBlack) << "above the bar";

  // -20 dB lights the first half of the scale; -6 dB is where yellow starts.
  Levels->Levels = {Gain(-20)};
  // 2000 ms is past the lamp's hold, and 40 ticks allow a fall of 26.7 dB, enough to get from 0.5
  // down to -20.
  Now += 2000;
  for (int i = 0; i < 40; ++i) Meter->Tick();
  shot = Shot();
  // Half of 47 is 23.5, so the checks take the segments on either side of the middle one and leave
  // the 24th alone.
  EXPECT_EQ(shot.pixelColor(2 + 22 * 2, y), kGreen) << "segment 23 of 47 lies below -20 dB";
  EXPECT_EQ(shot.pixelColor(2 + 24 * 2, y), kGrey) << "segment 25 lies above";
  EXPECT_EQ(shot.pixelColor(lamp, y), kGrey) << "the lamp went out";

  Levels->Levels = {Gain(3)};
  Meter->Tick();
  Meter->SetMuted(true);
  shot = Shot();
  EXPECT_EQ(shot.pixelColor(firstSegment, y), kGrey) << "muted";
  EXPECT_EQ(shot.pixelColor(lamp, y), kGrey) << "muted";

  Meter->SetMuted(false);
  // The set holds no lamp option, so the segments run on to the end and one starts at x = 98.
  // There is no tick after unmuting: the 3 dB level is still displayed.
  Meter->SetOptions({gui::pmoVisible});
  shot = Shot();
  EXPECT_EQ(shot.pixelColor(lamp, y), kYellow) << "without the lamp the segments take its place";
}

TEST_F(Peakmeter, VerticalBarsSideBySideFromTheBottom) {
  // The width is 2 + 10 + 2 + 10 + 2 = 26, and y = 57 is the last row of a bar that starts at 2
  // and is 56 high.
  Meter->resize(26, 60);
  Meter->SetOrientation(gui::poVertical);
  Meter->SetLevelInfo(TRef<ILevelInfo>(Levels.Get()));
  Levels->Levels = {Gain(-40)};
  Meter->Tick();
  const QImage shot = Shot();
  // Bars 10 pixels thick from x = 2 and x = 14; 56 pixels from y = 2 with the lamp at the top.
  EXPECT_EQ(shot.pixelColor(5, 57), kGreen) << "the left bar's lowest segment";
  EXPECT_EQ(shot.pixelColor(5, 11), kGrey) << "high up it is dark";
  EXPECT_EQ(shot.pixelColor(5, 3), kGrey) << "its lamp";
  EXPECT_EQ(shot.pixelColor(17, 57), kGrey) << "the right channel is silent";
  EXPECT_EQ(shot.pixelColor(13, 57), kBlack) << "the padding between the bars";
}

TEST_F(Peakmeter, TooSmallForASegmentAndWithoutSource) {
  // Margins of 2 leave 5 pixels of length, less than the lamp's 4 and the gap's 2 together, so no
  // segment fits.
  Meter->resize(9, 10);
  Levels->Channels = 1;
  Meter->SetLevelInfo(TRef<ILevelInfo>(Levels.Get()));
  Levels->Levels = {Gain(2)};
  Meter->Tick();
  QImage shot = Shot();
  for (int x = 0; x < shot.width(); ++x) {
    const QColor c = shot.pixelColor(x, 5);
    EXPECT_TRUE(c == kBlack || c == kRed) << "only the background and the lamp, x = " << x;
  }

  Meter->SetLevelInfo(nullptr);
  EXPECT_EQ(Meter->ChannelCount(), 0);
  // A tick without a source must do no harm.
  Meter->Tick();
  shot = Shot();
  EXPECT_EQ(shot.pixelColor(4, 5), kGrey) << "the empty background";
}

TEST_F(Peakmeter, ASourceThatChangesItsChannelsIsReadAgain) {
  Meter->SetLevelInfo(TRef<ILevelInfo>(Levels.Get()));
  Levels->Levels = {Gain(-3), Gain(-3)};
  Meter->Tick();
  Levels->Channels = 4;
  Levels->Notify("LEVELINFO_CHANGE");
  // The change arrives through the event loop, so the test waits for it instead of checking at
  // once.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Meter->ChannelCount() == 4; }));
  EXPECT_EQ(Meter->Level(0), TPeakmeter::kSilenceDB) << "the channels start again from silence";
}

TEST_F(Peakmeter, AnUnchangedMeterIsNotPaintedAgain) {
  Meter->resize(26, 60);
  Meter->show();
  Meter->SetLevelInfo(TRef<ILevelInfo>(Levels.Get()));
  // The first painting has to be over before the count is taken.
  QCoreApplication::processEvents();
  const int before = Meter->PaintCount();
  for (int i = 0; i < 5; ++i) {
    Meter->Tick();
    // Events are handled after each tick because Qt merges pending repaints, and a single pass at
    // the end could hide several requests.
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(Meter->PaintCount(), before) << "silence stays silence";
  Levels->Levels = {Gain(-10)};
  Meter->Tick();
  QCoreApplication::processEvents();
  EXPECT_GT(Meter->PaintCount(), before);
}

}  // namespace
}  // namespace tarvok
