// The waveform display control: zoom and scroll, conversions, clicks, dragging cue markers and
// envelope points, dropped markers, the peaks' life cycle and the items it cannot edit; with
// screenshots of a file item at zoom 1 and zoom 8.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "classes/factory.h"
#include "gui/waveform/waveform_display.h"
#include "playlist/cue_data.h"
#include "playlist/file_playlist_item.h"
#include "support/run_program.h"
#include "waveform_fixtures.h"

namespace tarvok {
namespace {

using namespace gui;
namespace fs = std::filesystem;

// What the test analyzer answers; set before the display makes one.
struct TAnalyzerScript {
  // What GetData returns. False makes the display count its peaks as incomplete and keep the busy
  // timer running, although the array is filled either way.
  bool Complete = true;
  TPeakAnalyzerState State = pasReady;
  bool RaiseOnInitialize = false;
  // Scales the ramp: GetData multiplies it by a factor between 0.5 and 1, so the default gives
  // peaks from 0.25 to 0.5.
  float Value = 0.5f;
};
// A global because the factory makes the analyzer, out of the test's reach. The fixture's
// constructor resets it, so a script does not leak into the next test.
TAnalyzerScript gScript;

// An analyzer that answers from the script at once; "DATA_READY" is posted by the test.
class TScriptedPeakAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
  TARVOK_CLASS_ATTRIBUTES(TScriptedPeakAnalyzer, ClassIDAttribute("ScriptedPeakAnalyzer"))
 public:
  explicit TScriptedPeakAnalyzer(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}
  void Initialize(const TRef<IPlaylistItem>&) override {
    // Stands for an analyzer that fails while being set up. The display is expected to survive it,
    // use the dummy instead and log the message once.
    if (gScript.RaiseOnInitialize) throw EMessage("the decoder is broken");
  }
  TPeakAnalyzerState GetState() override { return gScript.State; }
  bool GetData(double iOffset, double iResolution, TSingleArray& oData) override {
    LastOffset = iOffset;
    // Pixels per second as the display asked for them, kept so that a test can check the scale,
    // which is 20 for 10 s across 200 pixels.
    LastResolution = iResolution;
    // A ramp over the item's time, so that zoomed views differ.
    for (size_t i = 0; i < oData.size(); ++i)
      oData[i] = gScript.Value * float(0.5 + 0.5 * std::fabs(std::sin((iOffset + double(i) / iResolution) * 3.0)));
    return gScript.Complete;
  }
  void SetCacheData(int32_t, int32_t, const TPeakData&) override {}
  void ClearCache() override {}
  // The display may react to this through the event loop, so a test has to process events before
  // it looks at the result.
  void DataReady() { Notify("DATA_READY"); }
  double LastOffset = -1, LastResolution = -1;
};

// A cue marker list of ours, offering one marker type or none.
class TMarkerSource : public QObject, public TSemiInterfacedObject, public ICueMarkerDragSource {
 public:
  // Empty means that nothing is selected in the list. The query then returns false and leaves
  // oType as it was.
  std::optional<TCuePositionType> Type;
  bool GetSelectedPositionType(TCuePositionType& oType) override {
    if (Type) oType = *Type;
    return Type.has_value();
  }
};

// Most expected times below rest on these sizes: at zoom 1 a time is x / 20, so x 100 is 5 s and x
// 160 is 8 s.
constexpr int kW = 200, kH = 100;  // the waveform area: 10 s items at 20 px/s

class WaveformDisplay : public test::WaveformTest {
 protected:
  WaveformDisplay() {
    // Reset before a display exists, since tests change the script and share one process.
    gScript = TAnalyzerScript{};
    // Registered under the interface's ID, so that the display gets the scripted analyzer when it
    // asks the factory for one.
    Instance->GetFactory()->RegisterClass(IPeakAnalyzer::IID, CreateAdapter<TScriptedPeakAnalyzer>(), 0);
  }
  // The display has no Qt parent, so the fixture owns it. It goes here, while the instance in the
  // base class and the vectors its callbacks write to still exist.
  ~WaveformDisplay() override { delete Display; }

  // A file item over a sox-made tone of iDuration seconds.
  TRef<IPlaylistItem> FileItem(double iDuration = 10) {
    const fs::path path = Root / "tone.wav";
    // The tone is made once for a folder. Later calls share the file but get an item of their own,
    // so one test can hold several items.
    if (!fs::exists(path)) {
      test::TProgramResult r = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", path.string(), "synth",
                                     std::to_string(iDuration), "sine", "440"},
                                    {.env = {}, .mergeStderr = true});
      // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void and
      // this one returns the item.
      EXPECT_TRUE(r.started) << "sox is missing: run scripts/install-deps";
      EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(path.string());
    item->SetTitle("Tone");
    // Set by hand, so the scale of 20 px/s does not depend on the length being read from the file.
    item->SetDuration(iDuration);
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get()));
  }

  // A display of kW x kH for the waveform alone (no ruler, no scroll bar) unless options say more.
  TWaveformDisplay& Make(const TRef<IPlaylistItem>& iItem,
                         TWaveformOptions iOptions = {woCueData, woVolumeEnvelope, woMouseNavigation}) {
    // Replaces the display of an earlier call, which lets a test call Make in a loop. References
    // returned before are dangling from here on. Positions and Selected are not cleared, so
    // looping tests do that themselves.
    delete Display;
    Display = new TWaveformDisplay(nullptr, Data());
    Display->SetOptions(iOptions);
    Display->resize(kW, kH);
    Display->SetItem(iItem);
    Display->OnSetPosition = [this](TWaveformDisplay&, double t) { Positions.push_back(t); };
    Display->OnSelectCueMarker = [this](TWaveformDisplay&, TCuePositionType t) { Selected.push_back(t); };
    // Renders at once, without a paint event, as the widget is not shown. The peaks have been
    // requested and the analyzer can be inspected when Make returns.
    Display->UpdateImage();
    return *Display;
  }

  void Press(int iX, int iY) { QTest::mousePress(Display, Qt::LeftButton, Qt::NoModifier, QPoint(iX, iY)); }
  void Move(int iX, int iY) { QTest::mouseMove(Display, QPoint(iX, iY)); }
  void Release(int iX, int iY) { QTest::mouseRelease(Display, Qt::LeftButton, Qt::NoModifier, QPoint(iX, iY)); }
  // iDelta is the vertical angle delta, where 120 is one notch of a common wheel. The height is
  // fixed at 10, inside the waveform.
  void Wheel(int iX, int iDelta) {
    QWheelEvent event(QPointF(iX, 10), QPointF(iX, 10), QPoint(), QPoint(0, iDelta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Display, &event);
  }
  // Null when the display fell back on its dummy, which two tests rely on. The cast has to be
  // dynamic, because the class derives virtually from the interface. The display keeps the object
  // alive, so the pointer should not outlive the next Make or SetItem.
  TScriptedPeakAnalyzer* Analyzer() { return dynamic_cast<TScriptedPeakAnalyzer*>(Display->PeakAnalyzer().Get()); }

  TWaveformDisplay* Display = nullptr;
  std::vector<double> Positions;
  std::vector<TCuePositionType> Selected;
};

// Each step doubles the zoom, from 1 up to 2^12 = 4096, and should leave the time under the
// reference column where it was. The scroll bar has to agree with the offset after every step.
TEST_F(WaveformDisplay, ZoomsInTwelveStepsKeepingTheReferenceTimeAndScrollBar) {
  TWaveformDisplay& d = Make(FileItem(), TWaveformDisplay::DefaultOptions());
  const int w = d.width();
  EXPECT_FALSE(d.ScrollBar()->isEnabled()) << "zoom 1: disabled";
  EXPECT_FALSE(d.ScrollBar()->isHidden()) << "zoom 1: still shown";
  d.ZoomOut(10);
  EXPECT_EQ(d.ZoomLevel(), 1) << "nothing below zoom 1";

  struct TCase {
    int ref;
    // The column that really stays put: -1 selects the middle, and a reference beyond the right
    // edge is cut to the last column, so 5000 becomes 199 at a width of 200.
    int expectedRef;
  } cases[] = {{0, 0}, {37, 37}, {w - 1, w - 1}, {-1, w / 2}, {5000, w - 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ref);
    d.ZoomOutFull();
    for (int step = 1; step <= 12; ++step) {
      // Read before the zoom, since the same column shows another time afterwards unless it is the
      // reference.
      const double t = d.XToPosition(c.expectedRef);
      d.ZoomIn(c.ref);
      EXPECT_EQ(d.ZoomLevel(), 1 << step);
      // One pixel of slack, because offsets and columns are whole numbers and the conversion drops
      // the fraction.
      EXPECT_NEAR(d.PositionToX(t), c.expectedRef, 1) << "the time under the reference stays there at " << step;
      // Scrolling ends one pixel short of a full page past the last page's start. At zoom 2 and
      // 200 pixels the sum is 399, so with a page of 200 the maximum is 199.
      EXPECT_EQ(d.ScrollBar()->maximum() + d.ScrollBar()->pageStep(), w * d.ZoomLevel() - 1);
      EXPECT_EQ(d.ScrollBar()->pageStep(), w);
      EXPECT_EQ(d.ScrollBar()->value(), d.Offset());
      EXPECT_TRUE(d.ScrollBar()->isEnabled());
    }
    d.ZoomIn(c.ref);
    EXPECT_EQ(d.ZoomLevel(), 4096) << "a 13th step does nothing";
  }
  d.ZoomOut(-1);
  EXPECT_EQ(d.ZoomLevel(), 2048);
  d.ZoomOutFull();
  EXPECT_EQ(d.Offset(), 0);
  EXPECT_FALSE(d.ScrollBar()->isEnabled());

  d.ScrollBar()->setValue(0);
  d.ZoomIn(-1);
  // Makes the peaks valid first, so that the check after the scroll can show that the scroll made
  // them invalid.
  d.UpdateImage();
  // Zooming about the middle left the offset near 100, so 50 is a real change and lies within the
  // range of 0 to 199.
  d.ScrollBar()->setValue(50);
  EXPECT_EQ(d.Offset(), 50) << "the scroll bar scrolls";
  EXPECT_FALSE(d.DataValid());
}

TEST_F(WaveformDisplay, ConvertsTimesAndPixelsAndClampsTheOffset) {
  // Starts without an item, where there is no scale to convert with: a time gives -1 and a column
  // gives 0.
  TWaveformDisplay& d = Make(nullptr);
  EXPECT_EQ(d.PositionToX(1), -1) << "no item";
  EXPECT_EQ(d.XToPosition(50), 0);
  d.SetItem(FileItem());
  EXPECT_EQ(d.PositionToX(2.5), 50);
  EXPECT_EQ(d.XToPosition(50), 2.5);
  // At 20 px/s this would be x 200.2, just past the last column.
  EXPECT_EQ(d.PositionToX(10.01), -1) << "beyond the item";
  EXPECT_EQ(d.PositionToX(-1e300), -1) << "overflow";
  EXPECT_EQ(d.PositionToX(std::nan("")), -1);

  struct TCase {
    // The largest offset is (zoom - 1) * 200 - 1: 599 after two steps at zoom 4, and 818999 after
    // twelve at zoom 4096. At zoom 1 there is nothing to scroll, so 30 becomes 0.
    int zoomSteps, given, expected;
  } cases[] = {{0, 30, 0}, {2, 10000, 3 * kW - 1}, {2, -5, 0}, {2, 123, 123}, {12, 1 << 30, 4095 * kW - 1}};
  for (const TCase& c : cases) {
    d.ZoomOutFull();
    // Zooming about column 0 keeps the offset at 0, so the result depends on SetOffset alone.
    for (int i = 0; i < c.zoomSteps; ++i) d.ZoomIn(0);
    d.SetOffset(c.given);
    EXPECT_EQ(d.Offset(), c.expected) << c.zoomSteps << " steps, " << c.given;
  }
}

TEST_F(WaveformDisplay, AClickReportsItsPositionADragDoesNot) {
  TWaveformDisplay& d = Make(FileItem(), {woTimeline, woMouseNavigation});
  // Without a ruler the second click would land in the waveform and prove nothing about the ruler.
  ASSERT_GT(d.TimelineRect().height(), 0);
  QTest::mouseClick(&d, Qt::LeftButton, Qt::NoModifier, QPoint(50, 30));
  QTest::mouseClick(&d, Qt::LeftButton, Qt::NoModifier, QPoint(100, d.TimelineRect().top() + 2));
  EXPECT_EQ(Positions, (std::vector<double>{2.5, 5.0})) << "waveform and ruler";

  Positions.clear();
  d.ZoomIn(0);
  d.ZoomIn(0);
  // At zoom 4 the item is 800 pixels wide, which leaves room to scroll both ways from 100.
  d.SetOffset(100);
  Press(100, 30);
  Move(60, 30);
  Release(60, 30);
  EXPECT_TRUE(Positions.empty()) << "a drag reports nothing";
  // The mouse went 40 pixels to the left, so the offset grows by 40, from 100 to 140.
  EXPECT_EQ(d.Offset(), 140) << "it scrolls the pressed time along with the mouse";

  // Read-only: no position, nothing moves, but the wheel zooms while mouse navigation is on.
  d.SetOptions({woReadOnly, woMouseNavigation});
  const int offset = d.Offset();
  QTest::mouseClick(&d, Qt::LeftButton, Qt::NoModifier, QPoint(50, 30));
  Press(100, 30);
  Move(20, 30);
  Release(20, 30);
  EXPECT_TRUE(Positions.empty());
  EXPECT_EQ(d.Offset(), offset);
  // One notch up doubles the zoom from 4 to 8, and one notch down halves it again.
  Wheel(50, 120);
  EXPECT_EQ(d.ZoomLevel(), 8);
  Wheel(50, -120);
  EXPECT_EQ(d.ZoomLevel(), 4);
  d.SetOptions({woReadOnly});
  Wheel(50, 120);
  EXPECT_EQ(d.ZoomLevel(), 4) << "without mouse navigation the wheel does nothing";
}

TEST_F(WaveformDisplay, DragsCueMarkers) {
  TRef<IPlaylistItem> item = FileItem();
  // In each case the marker is dragged from 8 s at x 160 to 5 s at x 100. The cases differ in the
  // options and in the height at which the button is let go.
  struct TCase {
    const char* name;
    TWaveformOptions options;
    int releaseY;
    // The cue out after the release. 0 means no marker: letting go outside the display clears it
    // instead of putting it back to 8 s.
    double expected;
    // What OnSetPosition should have received, which is the new marker time when woCueDataTest is
    // set and nothing otherwise.
    std::vector<double> positions;
    // Whether OnSelectCueMarker is called, once for the whole drag. With live update it is not
    // called.
    bool selected;
  } cases[] = {
      {"written at release", {woCueData}, 30, 5.0, {}, true},
      {"released outside: not set", {woCueData}, -20, 0.0, {}, true},
      {"tested after the move", {woCueData, woCueDataTest}, 30, 5.0, {5.0}, true},
      {"live update", {woCueData, woLiveUpdate}, 30, 5.0, {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because the item is shared and the drags leave it at 5 or at 0.
    item->SetCuePosition(ptCueOut, 8);
    Positions.clear();
    Selected.clear();
    TWaveformDisplay& d = Make(item, c.options);
    Press(160, 30);
    // Fatal, since without a grabbed marker the rest of the case would drag the waveform and its
    // checks would mean nothing.
    ASSERT_EQ(d.HitInfo().HitType, htCuePosition);
    EXPECT_EQ(d.HitInfo().CuePositionType, ptCueOut);
    Move(100, 30);
    if (c.options.Contains(woLiveUpdate)) {
      EXPECT_EQ(item->GetCuePosition(ptCueOut), 5.0) << "written at every move";
    } else {
      EXPECT_EQ(d.TempPosition(), 5.0) << "shown while dragged";
      EXPECT_EQ(item->GetCuePosition(ptCueOut), 8.0) << "the item keeps its marker until the release";
    }
    // Brings the mouse to the release height at the same column, so a case that ends outside has
    // left the display before the button goes up.
    Move(100, c.releaseY);
    Release(100, c.releaseY);
    EXPECT_EQ(item->GetCuePosition(ptCueOut), c.expected);
    // -1 means that no marker is being dragged. The temporary position has to be gone after the
    // release, or it would go on covering the item's own value.
    EXPECT_EQ(d.TempPosition(), -1);
    EXPECT_EQ(Positions, c.positions);
    EXPECT_EQ(Selected.size(), c.selected ? 1u : 0u);
  }

  // Markers not set are grabbed at the edges: cue in at the left, fade out and then cue out at the right.
  TRef<IPlaylistItem> bare = FileItem();
  TWaveformDisplay& d = Make(bare, {woCueData});
  // With no cue in set, the left edge stands for it at x 0. The press is 1 pixel beside it, and
  // that distance is kept during the drag.
  Press(1, 30);
  EXPECT_EQ(d.HitInfo().CuePositionType, ptCueIn);
  Move(40, 30);
  Release(40, 30);
  EXPECT_EQ(bare->GetCuePosition(ptCueIn), 1.95) << "the marker keeps its distance to the mouse: 39 px";
  // With fade out at 0, the right edge offers fade out. Once that is set to 9 s, at x 180, the
  // same edge offers cue out.
  for (auto [set, expected] : {std::pair{0.0, ptFadeOut}, {9.0, ptCueOut}}) {
    bare->SetCuePosition(ptFadeOut, set);
    Press(kW - 1, 30);
    EXPECT_EQ(d.HitInfo().HitType, htCuePosition);
    EXPECT_EQ(d.HitInfo().CuePositionType, expected);
    Release(kW - 1, 30);
  }
  // Zoom 2 about the middle gives an offset near 100, so x 1 shows about 2.5 s, to the right of
  // the cue in at 1.95 s.
  d.ZoomIn(100);
  Press(1, 30);
  EXPECT_EQ(d.HitInfo().HitType, htWaveform) << "scrolled: the left edge is not the item's start";
  Release(1, 30);
}

TEST_F(WaveformDisplay, EditsTheVolumeEnvelopeAtRelease) {
  TRef<IPlaylistItem> item = FileItem();
  TRef<IEnvelope> envelope = item->GetVolumeEnvelope();
  TWaveformDisplay& d = Make(item);
  const QRect area = d.WaveformRect();
  // The level's height is counted in rows from the middle. In an area of 100 rows 0 dB is 50 rows
  // up, which makes this the top row.
  const int line = area.top() + area.height() / 2 - EnvelopeValueToHeight(area, 0);  // the upper 0 dB line

  Press(60, line);
  EXPECT_EQ(d.HitInfo().HitType, htEnvelope);
  Release(60, line);
  EXPECT_EQ(envelope->GetCount(), 0) << "a press without moving adds nothing";

  Press(60, line);
  // Pulls a new point out of the line at x 60, which is 3 s. If the area is 100 rows high from 0,
  // y 30 is 20 of 50 rows above the middle, a level of 0.4 or about -8 dB.
  Move(60, 30);
  EXPECT_EQ(envelope->GetCount(), 0) << "the item changes only at the release";
  // The edit is made on a copy, which is drawn in place of the item's envelope and exists while
  // the button is held.
  ASSERT_TRUE(d.TempEnvelope());
  Release(60, 30);
  ASSERT_EQ(envelope->GetCount(), 1);
  EXPECT_EQ(envelope->GetItem(0)->GetPosition(), 3.0);
  EXPECT_EQ(envelope->GetItem(0)->GetValue(), HeightToEnvelopeValue(area, 30, false));
  EXPECT_FALSE(d.TempEnvelope());

  // The point, dragged above the area: pinned to full scale within 5 pixels, removed beyond.
  Press(60, 30);
  // The handle has to be hit and not the line, otherwise the drag would add a second point instead
  // of moving this one.
  ASSERT_EQ(d.HitInfo().HitType, htEnvelopePoint);
  Move(80, area.top() - 5);
  Release(80, area.top() - 5);
  ASSERT_EQ(envelope->GetCount(), 1);
  EXPECT_EQ(envelope->GetItem(0)->GetPosition(), 4.0);
  EXPECT_EQ(envelope->GetItem(0)->GetValue(), 0.0f) << "pinned to the top";

  // The point now stands at full scale at x 80, so this press is well below its handle, yet the
  // drag still takes hold of that point.
  Press(80, 40);
  // One pixel beyond the margin of 5, and so far enough to remove the point.
  Move(80, area.top() - 6);
  EXPECT_EQ(envelope->GetCount(), 1) << "only the copy loses it while dragging";
  Release(80, area.top() - 6);
  EXPECT_EQ(envelope->GetCount(), 0);
}

TEST_F(WaveformDisplay, TakesMarkersDraggedFromOurCueListOnly) {
  TRef<IPlaylistItem> item = FileItem();
  TWaveformDisplay& d = Make(item, {woCueData, woCueDataTest});
  TMarkerSource source;
  EXPECT_FALSE(d.DragOver(&source, 100)) << "the source offers no marker";
  source.Type = ptOutro;
  // The source is asked for its marker type, and the column gives the time: 60 / 20 = 3 s.
  ASSERT_TRUE(d.DragOver(&source, 60));
  EXPECT_EQ(d.TempPosition(), 3.0) << "the marker follows the mouse";
  ASSERT_TRUE(d.DragOver(&source, 100));
  EXPECT_EQ(d.TempPosition(), 5.0);
  d.DragLeave();
  EXPECT_EQ(d.TempPosition(), -1);
  // Drops straight after DragLeave, so the time has to come from the drop's own column, 120 / 20 =
  // 6 s, and not from an earlier DragOver.
  d.DragDrop(&source, 120, 30);
  EXPECT_EQ(item->GetCuePosition(ptOutro), 6.0);
  EXPECT_EQ(Positions, (std::vector<double>{6.0})) << "tested at once";

  QMimeData text;
  text.setText("CueIn");
  QDragEnterEvent enter(QPoint(50, 30), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  // Goes through the widget's event handler. The event comes from no running drag, so it has no
  // source object that could offer a marker.
  QCoreApplication::sendEvent(&d, &enter);
  EXPECT_FALSE(enter.isAccepted()) << "a drag of text without our source";

  d.SetOptions({woReadOnly});
  EXPECT_FALSE(d.DragOver(&source, 60));
}

TEST_F(WaveformDisplay, ReloadsOnDataReadyAndSpinsWhileIncomplete) {
  // Has to be set before Make, which already fetches the first peaks.
  gScript.Complete = false;
  TWaveformDisplay& d = Make(FileItem());
  ASSERT_NE(Analyzer(), nullptr) << "a file item gets the factory's analyzer";
  EXPECT_TRUE(d.IncompleteData());
  EXPECT_TRUE(d.BusyTimerActive());
  EXPECT_EQ(Analyzer()->LastResolution, 20.0);
  // Taken while the timer is active, so the grab includes the spinner drawn over the waveform.
  const QImage busy = d.grab().toImage();

  gScript.Complete = true;
  Analyzer()->DataReady();
  // DataReady marks the peaks as invalid and fetches nothing itself; the UpdateImage that follows
  // asks the analyzer again and gets the complete answer.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !d.DataValid(); }));
  d.UpdateImage();
  EXPECT_FALSE(d.IncompleteData());
  EXPECT_FALSE(d.BusyTimerActive()) << "the spinner stops with complete data";
  const QImage done = d.grab().toImage();
  // A box of 25 x 25 pixels from x 88 and y 38, around the centre of the display.
  const QRect middle(kW / 2 - kH / 8, kH / 2 - kH / 8, kH / 4, kH / 4);
  // Both grabs are compared with the centre colour of the finished one. Subtracting removes the
  // pixels that differ without a spinner too, such as background beside the peaks, and more than
  // 10 must remain.
  EXPECT_GT(PixelsOtherThan(busy, middle, At(done, kW / 2, kH / 2)) -
                PixelsOtherThan(done, middle, At(done, kW / 2, kH / 2)),
            10)
      << "the spokes lie over the middle while the peaks are incomplete, and only then";
}

TEST_F(WaveformDisplay, ShowsFullBlocksWithoutFileOrAnalyzer) {
  struct TCase {
    const char* name;
    bool file;
    TPeakAnalyzerState state;
    bool raise;
  } cases[] = {
      {"an item without file", false, pasReady, false},
      {"an analyzer in error", true, pasError, false},
      {"an analyzer that cannot be made", true, pasReady, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The script has to be complete before Make, because the choice between analyzer and dummy is
    // made while the item is set and rendered.
    gScript.State = c.state;
    gScript.RaiseOnInitialize = c.raise;
    TWaveformDisplay& d = Make(c.file ? FileItem() : Item(), {});
    // The cast in Analyzer yields null for any other class, so null shows that the scripted
    // analyzer is not in use.
    EXPECT_EQ(Analyzer(), nullptr) << "the dummy stands in";
    for (float v : d.PeakData()) ASSERT_EQ(v, 1.0f);
    EXPECT_FALSE(d.IncompleteData());
    EXPECT_EQ(RowsIn(d.Image(), 100, Rgb(d.Skin().GetColor(wcNormal))), d.WaveformRect().height()) << "a full-height block";
  }
  size_t lines = 0;
  // Adds 1 for each log text holding the message. One case raises, so a total above 1 would mean
  // that the display tried the broken analyzer again.
  for (const std::string& text : Instance->LogTexts(lcError)) lines += text.find("the decoder is broken") != std::string::npos;
  EXPECT_EQ(lines, 1u) << "one log line for the analyzer that failed";
}

TEST_F(WaveformDisplay, LeavesNothingEditableWithoutDurationOrItem) {
  TRef<IPlaylistItem> item = FileItem();
  // With a duration of 0 no scale in pixels per second can be worked out, so hit test, click, zoom
  // and painting all have to cope without one.
  item->SetDuration(0);
  TWaveformDisplay& d = Make(item, TWaveformDisplay::DefaultOptions());
  TWaveformHitInfo hit;
  d.HitTest(0, 30, hit);
  EXPECT_EQ(hit.HitType, htNone);
  QTest::mouseClick(&d, Qt::LeftButton, Qt::NoModifier, QPoint(50, 30));
  EXPECT_TRUE(Positions.empty());
  d.ZoomIn(-1);
  EXPECT_FALSE(d.grab().isNull());

  // The item goes while a marker is held.
  TRef<IPlaylistItem> other = FileItem();
  other->SetCuePosition(ptCueOut, 8);
  d.SetItem(other);
  d.UpdateImage();
  Press(160, 30);
  // The drag began on an item the display no longer has. The move and the release that follow must
  // neither fail nor write to it; the test's own reference keeps the item readable for the check.
  d.SetItem(nullptr);
  Move(100, 30);
  Release(100, 30);
  EXPECT_EQ(other->GetCuePosition(ptCueOut), 8.0);
  EXPECT_FALSE(d.grab().isNull());

  // Read-only: edits are refused.
  d.SetItem(other);
  // woCueData stays on, so the marker is shown and could be grabbed; woReadOnly alone has to stop
  // the drag.
  d.SetOptions({woReadOnly, woCueData});
  d.UpdateImage();
  Press(160, 30);
  Move(100, 30);
  Release(100, 30);
  EXPECT_EQ(other->GetCuePosition(ptCueOut), 8.0);
}

TEST_F(WaveformDisplay, RepaintsForThePositionOnlyWhenItsPixelMoves) {
  TWaveformDisplay& d = Make(FileItem(), {woCurrentPositionLine});
  double position = 1.0;
  // Captures the variable by reference, so a new value is what the display gets at its next tick.
  d.OnGetPosition = [&](TWaveformDisplay&) { return position; };
  d.PositionTick();
  d.UpdateImage();
  // The count so far is the baseline, as Make and the update above have rendered already.
  const int renders = d.RenderCount();
  // 1.0 s and 1.02 s give x 20 and x 20.4, both column 20, while 1.1 s gives 22 and needs a new
  // image.
  position = 1.02;  // the same pixel at 20 px/s
  d.PositionTick();
  EXPECT_TRUE(d.ImageValid());
  position = 1.1;
  d.PositionTick();
  EXPECT_FALSE(d.ImageValid());
  d.UpdateImage();
  // Exactly one more, so neither of the two ticks rendered by itself.
  EXPECT_EQ(d.RenderCount(), renders + 1);
  EXPECT_TRUE(d.DataValid()) << "the peaks stay";
}

TEST_F(WaveformDisplay, Screenshots) {
  TRef<IPlaylistItem> item = FileItem();
  for (auto [type, position] : {std::pair{ptCueIn, 0.5}, {ptFadeIn, 1.5}, {ptOutro, 7.0}, {ptFadeOut, 8.6}, {ptCueOut, 9.5}})
    item->SetCuePosition(type, position);
  TRef<IEnvelope> envelope = item->GetVolumeEnvelope();
  for (auto [position, value] : {std::pair{2.0, 0.0f}, {3.0, -8.0f}, {5.2, -8.0f}, {6.4, 0.0f}})
    envelope->AddPoint(position, value, "test");
  TWaveformDisplay& d = Make(item, TWaveformDisplay::DefaultOptions());
  // Gives 80 px/s at zoom 1 and 640 px/s at zoom 8.
  d.resize(800, 200);
  d.OnGetPosition = [](TWaveformDisplay&) { return 4.2; };
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui";
  fs::create_directories(folder);
  // Ascending, because the loop body zooms in and does not go back. With 2.5 s held at its column
  // near x 200, zoom 8 shows roughly 2.2 s to 3.4 s.
  for (int zoom : {1, 8}) {
    while (d.ZoomLevel() < zoom) d.ZoomIn(d.PositionToX(2.5));
    const QImage shot = d.grab().toImage();
    // The pictures are for looking at: the test checks that they can be written, not what they
    // show.
    ASSERT_TRUE(shot.save(QString::fromStdString((folder / ("waveform_display_zoom" + std::to_string(zoom) + ".png")).string()), "PNG"));
    EXPECT_EQ(d.ZoomLevel(), zoom);
  }
}

}  // namespace
}  // namespace tarvok
