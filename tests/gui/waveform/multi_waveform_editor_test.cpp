// The multi-item waveform editor: mix layout, mix-point and marker drags, envelope edits, ramp
// overlay, zoom and wheel, refusals, notifications, and a screenshot of three lanes.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTest>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "gui/base/list_view.h"
#include "gui/waveform/multi_waveform_editor.h"
#include "playlist/envelope.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/simple_items.h"
#include "processing/dsp_interfaces.h"
#include "processing/dummy_peak_analyzer.h"
#include "processing/effect_plugins.h"
#include "playlist/stream_file_data.h"
#include "support/run_program.h"
#include "waveform_fixtures.h"

namespace tarvok {
namespace {

using namespace gui;
namespace fs = std::filesystem;

// A cue button of the mix editor window: offers one marker type.
class TCueButtonSource : public QObject, public TSemiInterfacedObject, public ICueMarkerDragSource {
 public:
  explicit TCueButtonSource(TCuePositionType iType) : fType(iType) {}
  // True tells the editor that a marker is on offer; its type goes out through the parameter.
  bool GetSelectedPositionType(TCuePositionType& oType) override {
    oType = fType;
    return true;
  }
 private:
  TCuePositionType fType;
};

// A playlist view being dragged: offers its selection as a playlist.
class TPlaylistSource : public QObject, public TSemiInterfacedObject, public IPersistentListDragSource {
 public:
  explicit TPlaylistSource(TRef<IPlaylist> iPlaylist) : fPlaylist(std::move(iPlaylist)) {}
  // Other list types are refused here, so GetDragData can ignore its GUID and hand out the
  // playlist.
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  TRef<IPersistentList> GetDragData(const TGUID&) override { return TRef<IPersistentList>(fPlaylist.Get()); }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return 0; }

 private:
  TRef<IPlaylist> fPlaylist;
};

// A file effect whose measuring pass fails.
class TFailingEffect : public TNormalizeDSPPlugin {
  // A class ID of its own lets the test pick this effect out of the factory's list, where the
  // normalizer is registered as well.
  TARVOK_CLASS_ATTRIBUTES(TFailingEffect, ClassIDAttribute("FailingEffect"), ClassDescriptionAttribute("Failing effect"))
  TARVOK_SERIALIZABLE(TFailingEffect, TNormalizeDSPPlugin)
 public:
  using TNormalizeDSPPlugin::TNormalizeDSPPlugin;
  // Throws in the measuring pass, so the failure comes before a result could replace the
  // recording.
  void Preprocess(uint32_t, const TRef<IProgressIndicator>&) override { throw EMessage("The effect failed"); }
};

// Tests describe a mix as items with cue positions, let Make lay it out, and then act on it with
// mouse events computed from mix times (X) and lane numbers (LaneY). Edits are read back from
// Items and from the logged operations.
class MultiWaveformEditor : public test::WaveformTest {
 protected:
  // A width of 400 keeps the numbers round: showing 4 s gives 100 px/s, 40 s gives 10 px/s.
  static constexpr int kW = 400;  // the lanes' width
  static constexpr int kH = 400;

  // Runs before the base class is torn down, so the editor goes while the data it was built on
  // still exists.
  ~MultiWaveformEditor() override { delete Editor; }

  // Cue positions are seconds from the start of the item, not of the mix; a position left out
  // reads as 0, which means not set.
  TRef<IPlaylistItem> Song(const std::string& iTitle, double iDuration,
                           std::vector<std::pair<TCuePositionType, double>> iPositions = {}) {
    TRef<IPlaylistItem> item = test::AsItem(Tone(iTitle, iDuration).Get());
    for (auto [type, value] : iPositions) item->SetCuePosition(type, value);
    return item;
  }

  // Deletes the previous editor, so references from an earlier call end here. Operations and
  // Reloads are not cleared; a test that calls Make repeatedly does this itself.
  TMultiWaveformEditor& Make(const std::vector<TRef<IPlaylistItem>>& iItems) {
    delete Editor;
    Editor = new TMultiWaveformEditor(nullptr, Data());
    // The widget is made larger by the scroll bars, so that the lanes themselves measure kW by kH.
    const int bar = Editor->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Editor);
    Editor->resize(kW + bar, kH + bar);
    Editor->show();
    Items = iItems;
    Editor->SetPlaylist(PlaylistOf(iItems));
    Editor->OnAfterOperation = [this](TMultiWaveformEditor&, const std::string& iWhat, int iReload) {
      Operations.push_back(iWhat);
      Reloads.push_back(iReload);
    };
    // Brings the lanes up to date at once instead of at the next paint; LaneY reads their
    // DrawRect.
    Editor->UpdateImages();
    return *Editor;
  }

  // The middle row of lane i, and the pixel of mix time t.
  int LaneY(int i) const { return Editor->Info()[std::size_t(i)]->DrawRect.center().y(); }
  int X(double iMixTime) const { return Editor->MixTimeToX(iMixTime); }

  // Sent directly: QTest would turn a quick second press at one spot into a double click.
  void Mouse(QEvent::Type iType, int iX, int iY, Qt::MouseButton iButton, Qt::MouseButtons iButtons,
             Qt::KeyboardModifiers iMods) {
    // The event bypasses the window system, so the global position has to be worked out here to
    // agree with the local one.
    QMouseEvent event(iType, QPointF(iX, iY), Editor->mapToGlobal(QPointF(iX, iY)), iButton, iButtons, iMods);
    QCoreApplication::sendEvent(Editor, &event);
  }
  void Press(int iX, int iY, Qt::KeyboardModifiers iMods = Qt::NoModifier) {
    Mouse(QEvent::MouseButtonPress, iX, iY, Qt::LeftButton, Qt::LeftButton, iMods);
  }
  // In Qt a move has no causing button, so the left button appears just among those held down.
  void Move(int iX, int iY, Qt::KeyboardModifiers iMods = Qt::NoModifier) {
    Mouse(QEvent::MouseMove, iX, iY, Qt::NoButton, Qt::LeftButton, iMods);
  }
  // The held buttons describe the state after the release, hence none. The update afterwards lets
  // the next drag start from the new layout.
  void Release(int iX, int iY, Qt::KeyboardModifiers iMods = Qt::NoModifier) {
    Mouse(QEvent::MouseButtonRelease, iX, iY, Qt::LeftButton, Qt::NoButton, iMods);
    Editor->UpdateImages();
  }
  void Drag(int iX, int iY, int iToX, int iToY, Qt::KeyboardModifiers iMods = Qt::NoModifier) {
    Press(iX, iY, iMods);
    Move(iToX, iToY, iMods);
    Release(iToX, iToY, iMods);
  }
  // A delta of 120 is one notch of an ordinary wheel. The mouse is at x 100, which matters where
  // zooming keeps the time under it.
  void Wheel(int iY, int iDelta, Qt::KeyboardModifiers iMods) {
    QWheelEvent event(QPointF(100, iY), QPointF(100, iY), QPoint(), QPoint(0, iDelta), Qt::NoButton, iMods,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Editor, &event);
  }

  TMultiWaveformEditor* Editor = nullptr;
  std::vector<TRef<IPlaylistItem>> Items;
  std::vector<std::string> Operations;
  // Runs parallel to Operations: -1 for marker edits, and the item's index when an effect has
  // replaced its audio.
  std::vector<int> Reloads;
};

TEST_F(MultiWaveformEditor, PlacesEachCueInOnThePreviousMixPoint) {
  using P = std::vector<std::pair<TCuePositionType, double>>;
  // The mix point is the first usable one of start next, fade out, cue out and the end; a position
  // before the cue in is passed over. In the second case start next 1 lies before cue in 2, so
  // fade out 9 is taken.
  struct TCase {
    const char* name;
    P first;
    double second;  // the second item's offset
  } cases[] = {
      {"start next", {{ptStartNext, 10}}, 10},
      {"start next before cue in: fade out", {{ptCueIn, 2}, {ptStartNext, 1}, {ptFadeOut, 9}, {ptCueOut, 12}}, 9},
      {"no fade out: cue out", {{ptCueIn, 2}, {ptStartNext, 1}, {ptCueOut, 12}}, 12},
      {"nothing valid: the end", {{ptCueIn, 2}, {ptStartNext, 1}, {ptCueOut, 1}}, 30},
  };
  for (const TCase& c : cases) {
    TMultiWaveformEditor& e = Make({Song("A", 30, c.first), Song("B", 30)});
    EXPECT_DOUBLE_EQ(e.Info()[1]->PlaybackOffset, c.second) << c.name;
  }
  // An offset is the previous mix point less the item's own cue in. B: 10 - 2 = 8. B's start next
  // 20 falls at mix time 28, so C: 28 - 3 = 25, and the mix ends at 25 + 30 = 55.
  TMultiWaveformEditor& e = Make({Song("A", 30, {{ptStartNext, 10}}), Song("B", 30, {{ptCueIn, 2}, {ptStartNext, 20}}),
                                  Song("C", 30, {{ptCueIn, 3}})});
  EXPECT_DOUBLE_EQ(e.Info()[0]->PlaybackOffset, 0);
  EXPECT_DOUBLE_EQ(e.Info()[1]->PlaybackOffset, 8);
  EXPECT_DOUBLE_EQ(e.Info()[2]->PlaybackOffset, 25);
  EXPECT_DOUBLE_EQ(e.TotalDuration(), 55);
  EXPECT_DOUBLE_EQ(e.Resolution(), kW / 55.0) << "the whole mix fits";
  EXPECT_EQ(e.VResolution(), 3);
}

TEST_F(MultiWaveformEditor, DraggingAWaveformMovesThePreviousMixPoint) {
  // A ends at its fade out, 12 s; B starts there. At 100 px/s, 10 s at the left edge: B starts at x 200.
  auto make = [&] {
    // Each round needs new items, as a drag writes into the cue positions of the old ones.
    TMultiWaveformEditor& e = Make({Song("A", 20, {{ptFadeOut, 12}}), Song("B", 20)});
    e.ZoomTo(4, 10);
    e.UpdateImages();
    EXPECT_DOUBLE_EQ(e.Resolution(), 100);
    EXPECT_EQ(X(12), 200);
    Operations.clear();
    return &e;
  };
  make();
  // 50 px at 100 px/s are 0.5 s, so the mix point goes from 12 to 12.5. It is written as start
  // next, which wins over the fade out left at 12.
  Drag(250, LaneY(1), 300, LaneY(1));
  EXPECT_DOUBLE_EQ(Items[0]->GetCuePosition(ptStartNext), 12.5);
  EXPECT_EQ(Operations, std::vector<std::string>{"Set Start Next"});
  EXPECT_DOUBLE_EQ(Editor->Info()[1]->PlaybackOffset, 12.5) << "B follows";

  make();
  Drag(250, LaneY(1), 300, LaneY(1), Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(Items[0]->GetCuePosition(ptFadeOut), 12.5);
  // With Shift the fade out itself moves and start next stays unset.
  EXPECT_EQ(Items[0]->GetCuePosition(ptStartNext), 0);
  EXPECT_EQ(Operations, std::vector<std::string>{"Set Fade Out"});

  // Shift pressed and released mid-drag switches at once, before any further move.
  make();
  Press(250, LaneY(1));
  Move(300, LaneY(1));
  // The pending position is kept in A's lane although B is being dragged, because it is A's mix
  // point that changes.
  EXPECT_EQ(Editor->Info()[0]->TempPositionType, ptStartNext);
  EXPECT_EQ(Items[0]->GetCuePosition(ptStartNext), 0) << "nothing written during the move";
  QTest::keyPress(Editor, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(Editor->Info()[0]->TempPositionType, ptFadeOut);
  // Changing the key swaps the type and keeps the dragged position.
  EXPECT_DOUBLE_EQ(Editor->Info()[0]->TempPosition, 12.5);
  QTest::keyRelease(Editor, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_EQ(Editor->Info()[0]->TempPositionType, ptStartNext);
  QTest::keyPress(Editor, Qt::Key_Shift, Qt::ShiftModifier);
  // What counts is the type at the moment of release: one edit is logged, none for the types
  // passed through.
  Release(300, LaneY(1), Qt::ShiftModifier);
  EXPECT_EQ(Operations, std::vector<std::string>{"Set Fade Out"});

  // The first item has no mix point before it.
  make();
  Drag(100, LaneY(0), 150, LaneY(0));
  EXPECT_TRUE(Operations.empty());
  EXPECT_EQ(Items[0]->GetCuePosition(ptStartNext), 0);
  EXPECT_EQ(Items[0]->GetCuePosition(ptFadeOut), 12);

  // Beyond the duration: 0, so A's mix point falls back to its fade out.
  make();
  Editor->ZoomTo(40, 0);  // 10 px/s: B starts at x 120
  Editor->UpdateImages();
  // 100 px at 10 px/s would put the mix point at 12 + 10 = 22, past A's 20 s.
  Drag(130, LaneY(1), 230, LaneY(1));
  EXPECT_EQ(Operations, std::vector<std::string>{"Set Start Next"});
  EXPECT_EQ(Items[0]->GetCuePosition(ptStartNext), 0);
  EXPECT_DOUBLE_EQ(Editor->Info()[1]->PlaybackOffset, 12);
}

TEST_F(MultiWaveformEditor, MovesAndDeletesCueMarkersPerLane) {
  TMultiWaveformEditor& e =
      Make({Song("A", 20, {{ptStartNext, 10}}), Song("B", 20, {{ptCueIn, 2}, {ptCueOut, 15}})});
  e.ZoomTo(40, 0);  // 10 px/s
  e.UpdateImages();
  // B starts at 10 - 2 = 8, so its cue out at 15 lies at mix time 23, x 230.
  const int cueOut = X(8 + 15);
  Drag(cueOut, LaneY(1), cueOut + 10, LaneY(1));
  EXPECT_DOUBLE_EQ(Items[1]->GetCuePosition(ptCueOut), 16);
  Drag(cueOut + 10, LaneY(1), cueOut + 10, LaneY(0));
  EXPECT_EQ(Items[1]->GetCuePosition(ptCueOut), 0) << "dragged out of its lane";
  EXPECT_EQ(Operations, (std::vector<std::string>{"Move Cue Out", "Delete Cue Out"}));
  // Moving or deleting a marker leaves the audio as it is, so there is no source to reload.
  EXPECT_EQ(Reloads, (std::vector<int>{-1, -1}));

  // B's cue in moves B itself while it is dragged: its cue in stays on A's mix point.
  const int cueIn = X(10);
  Press(cueIn, LaneY(1));
  Move(cueIn + 10, LaneY(1));
  // 10 px are 1 s: the cue in goes from 2 to 3, and B's start from 10 - 2 = 8 to 10 - 3 = 7.
  EXPECT_DOUBLE_EQ(e.Info()[1]->PlaybackOffset, 7);
  EXPECT_EQ(Items[1]->GetCuePosition(ptCueIn), 2) << "written at the release only";
  Release(cueIn + 10, LaneY(1));
  EXPECT_DOUBLE_EQ(Items[1]->GetCuePosition(ptCueIn), 3);
  EXPECT_EQ(Operations.back(), "Move Cue In");
  // Pressing in a lane also selects its item.
  EXPECT_EQ(e.ItemIndex(), 1);
}

TEST_F(MultiWaveformEditor, EditsEnvelopePointsInTheirLane) {
  TMultiWaveformEditor& e = Make({Song("A", 20, {{ptStartNext, 10}}), Song("B", 20)});
  e.ZoomTo(40, 0);
  e.UpdateImages();
  const QRect lane = e.Info()[1]->DrawRect;
  // QRect::bottom is the last row inside the rectangle, so 1 is added to get the true lower edge
  // before halving.
  const int middle = static_cast<int>(lane.top() + (lane.bottom() + 1 - lane.top()) / 2.0);
  // The row where an envelope of 0 dB is drawn; with no points yet, this is where the line can be
  // caught.
  const int lineY = middle - EnvelopeValueToHeight(lane, 0);
  const TRef<IEnvelope> envelope = Items[1]->GetVolumeEnvelope();
  const int x = X(15);
  // Mix time 15 is 5 s into B, which starts at 10. Pulling the line down creates a point there
  // with a value below 0.
  Drag(x, lineY, x, lineY + 20);
  ASSERT_EQ(envelope->GetCount(), 1);
  EXPECT_NEAR(envelope->GetItem(0)->GetPosition(), 5, 0.1);
  EXPECT_LT(envelope->GetItem(0)->GetValue(), 0);
  EXPECT_EQ(Items[0]->GetVolumeEnvelope()->GetCount(), 0) << "only the lane's item";

  Press(x, lineY + 20);
  EXPECT_EQ(Editor->HitInfo().HitType, htEnvelopePoint);
  // 20 px are 2 s, so the point goes from 5 to 7; the tolerance of 0.1 s is one pixel.
  Move(x + 20, lineY + 20);
  Release(x + 20, lineY + 20);
  EXPECT_NEAR(envelope->GetItem(0)->GetPosition(), 7, 0.1);
  // Releasing well below the lane removes the point, just as a marker is deleted by leaving its
  // lane.
  Drag(x + 20, lineY + 20, x + 20, lane.bottom() + 40);
  EXPECT_EQ(envelope->GetCount(), 0);
  EXPECT_EQ(Operations,
            (std::vector<std::string>{"Add envelope point", "Move envelope point", "Delete envelope point"}));
}

TEST_F(MultiWaveformEditor, RampOverlayDucksTheIntroUpToTheRamp) {
  // P: 8 s between cue in and cue out. C: ramp 1 at 12 s after its cue in.
  TMultiWaveformEditor& e =
      Make({Song("P", 20, {{ptCueIn, 4}, {ptCueOut, 12}}), Song("C", 30, {{ptCueIn, 1}, {ptRamp1, 13}})});
  e.UpdateImages();
  // The action is looked at only if a popup was prepared. Either result will do: the first item
  // has nothing before it to overlay.
  EXPECT_FALSE(e.PreparePopup(X(2), LaneY(0)) && e.RampOverlayAction(1)->isEnabled()) << "first item";
  e.PreparePopup(X(e.Info()[1]->PlaybackOffset + 20), LaneY(1));
  EXPECT_TRUE(e.RampOverlayAction(1)->isEnabled());
  EXPECT_FALSE(e.RampOverlayAction(2)->isEnabled()) << "no ramp 2";

  // The second run must find its own tagged points and replace them; adding them anew would give
  // six. The popup is prepared again because the first run has moved C.
  for (int run = 0; run < 2; ++run) {
    e.PreparePopup(X(e.Info()[1]->PlaybackOffset + 20), LaneY(1));
    e.RampOverlayAction(1)->trigger();
    // C's ramp is 12 s after its cue in, but P plays just 8 s from cue in to cue out. The overlap
    // is cut to 8 s, so P's start next becomes 12 - 8 = 4, its own cue in.
    EXPECT_DOUBLE_EQ(Items[0]->GetCuePosition(ptStartNext), 4) << "end 12 less 8 s";
    const TRef<IEnvelope> envelope = Items[1]->GetVolumeEnvelope();
    ASSERT_EQ(envelope->GetCount(), 3) << "run " << run;
    // With 8 s of overlap the ramp falls at 1 + 8 = 9 in C. The rise from -6 to 0 dB takes half a
    // second centred there, from 8.75 to 9.25.
    struct {
      const char* tag;
      double position;
      float value;
    } expected[] = {{"#ramp_in#", 0, -6}, {"#ramp_fade#", 8.75, -6}, {"#ramp_full#", 9.25, 0}};  // ramp moved to 9
    // Points are found by their tag, so their order in the envelope does not matter.
    for (const auto& x : expected) {
      bool found = false;
      for (int i = 0; i < envelope->GetCount(); ++i) {
        const TRef<IEnvelopePoint> point = envelope->GetItem(i);
        if (point->GetTag() != x.tag) continue;
        found = true;
        EXPECT_DOUBLE_EQ(point->GetPosition(), x.position) << x.tag;
        EXPECT_FLOAT_EQ(point->GetValue(), x.value) << x.tag;
      }
      EXPECT_TRUE(found) << x.tag;
    }
  }
  EXPECT_EQ(Operations, (std::vector<std::string>{"Ramp 1 overlay", "Ramp 1 overlay"}));
  // Start next 4 less C's cue in 1.
  EXPECT_DOUBLE_EQ(e.Info()[1]->PlaybackOffset, 3) << "C's cue in meets P's new start next";
}

TEST_F(MultiWaveformEditor, ZoomsWithinItsBoundsAndKeepsTheSpanOnResize) {
  TMultiWaveformEditor& e = Make({Song("A", 3600), Song("B", 3600), Song("C", 3600)});
  const double fitting = kW / e.TotalDuration();
  // More steps than can take effect, so the zoom has to stop by itself. The next two checks
  // bracket the end: the mix width is below the limit, but one more doubling would reach it.
  for (int i = 0; i < 64; ++i) e.ZoomIn(-1);
  EXPECT_LT(e.Resolution() * e.TotalDuration(), 2147483646.0);
  EXPECT_GE(e.Resolution() * e.TotalDuration() * 2, 2147483646.0) << "stopped by the limit only";
  // Zooming out ends where the whole mix fits, and the scroll offset returns to 0.
  for (int i = 0; i < 64; ++i) e.ZoomOut(10);
  EXPECT_DOUBLE_EQ(e.Resolution(), fitting);
  EXPECT_EQ(e.Offset(), 0);

  e.ZoomTo(20, 5);
  EXPECT_DOUBLE_EQ(e.Resolution(), kW / 20.0);
  // The offset is in pixels: 5 s at 20 px/s.
  EXPECT_EQ(e.Offset(), 100);
  EXPECT_DOUBLE_EQ(e.XToMixTime(0), 5);

  // The plain wheel zooms at the mouse: the mix time under it stays.
  const double under = e.XToMixTime(100);
  // One notch doubles the resolution. Mix time 10 is under x 100 and may shift by a pixel at most,
  // as the offset is a whole number of pixels.
  Wheel(10, 120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(e.Resolution(), 2 * kW / 20.0);
  EXPECT_NEAR(e.XToMixTime(100), under, 1 / e.Resolution());
  Wheel(10, -120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(e.Resolution(), kW / 20.0);
  EXPECT_NEAR(e.XToMixTime(100), under, 1 / e.Resolution());
  e.resize(e.width() + 200, e.height());
  // A resize keeps the seconds shown and changes the resolution: 20 s over 600 px are 30 px/s.
  EXPECT_DOUBLE_EQ(e.TotalWidth() / e.Resolution(), 20) << "the same span";
  EXPECT_NEAR(e.XToMixTime(0), 5, 0.01);

  // Ctrl+wheel: 1 .. 3 lanes; Shift+wheel scrolls them.
  for (int i = 0; i < 5; ++i) Wheel(10, 120, Qt::ControlModifier);
  // Five notches where two would do, to show that it stops at a single lane.
  EXPECT_EQ(e.VResolution(), 1);
  EXPECT_EQ(e.VOffset(), 0) << "lanes taken from the bottom with the mouse in the upper half";
  for (int i = 0; i < 2; ++i) Wheel(10, 120, Qt::ShiftModifier);
  EXPECT_EQ(e.VOffset(), 2);
  // With one of three lanes shown, 2 is the last offset; a further notch changes nothing.
  Wheel(10, 120, Qt::ShiftModifier);
  EXPECT_EQ(e.VOffset(), 2);
  e.UpdateImages();
  EXPECT_FALSE(e.Info()[0]->Shown());
  EXPECT_TRUE(e.Info()[2]->Shown());
  for (int i = 0; i < 5; ++i) Wheel(10, -120, Qt::ControlModifier);
  EXPECT_EQ(e.VResolution(), 3);
  // With all three lanes shown again there is nothing left to scroll, so the offset goes back to
  // 0.
  EXPECT_EQ(e.VOffset(), 0);
  Wheel(e.height() - 30, 120, Qt::ControlModifier);
  EXPECT_EQ(e.VOffset(), 1) << "mouse in the lower half: the top lane goes";
}

TEST_F(MultiWaveformEditor, RefusesItemsItCannotCueAndFallsBackToTheDummyAnalyzer) {
  TRef<TBreakPlaylistItem> stop = MakeRef<TBreakPlaylistItem>(Data());
  stop->SetTitle("Stop here");
  TMultiWaveformEditor& e = Make({Song("A", 20)});
  try {
    // A break item cannot be cued, so the whole playlist is refused, including the song in front
    // of it.
    e.SetPlaylist(PlaylistOf({Song("B", 20), TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(stop.Get()))}));
    ADD_FAILURE() << "accepted";
  } catch (const EMessage& x) {
    EXPECT_STREQ(x.what(), "Cannot handle item Stop here");
  }
  // The lanes of the earlier playlist are gone as well, and the update below has to cope with
  // having none.
  EXPECT_TRUE(e.Info().empty());
  e.UpdateImages();

  // A file item whose analyzer cannot be made (no analyzer class here): the dummy block.
  TRef<TFilePlaylistItem> file = MakeRef<TFilePlaylistItem>(Data());
  file->SetFilename((Root / "missing.wav").string());
  file->SetDuration(20);
  Make({Song("A", 20), TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(file.Get())), Song("Empty", 0)});
  Editor->UpdateImages();
  EXPECT_NE(dynamic_cast<TDummyPeakAnalyzer*>(Editor->Info()[1]->PeakAnalyzer.Get()), nullptr);
  EXPECT_LE(Editor->Info()[2]->WaveformRect.width(), 1) << "an item of no duration";
}

TEST_F(MultiWaveformEditor, FollowsItemChangesAndTakesDroppedMarkers) {
  TMultiWaveformEditor& e = Make({Song("A", 20, {{ptStartNext, 10}}), Song("B", 20), Song("C", 20)});
  e.SetItemIndex(1);
  // Changes the item behind the editor's back. The notice arrives through the event queue, so the
  // new layout has to be waited for.
  Items[0]->SetCuePosition(ptStartNext, 6);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return e.Info()[1]->PlaybackOffset == 6; }));
  // B has no mix point, so C starts at B's end: 6 + 20 = 26.
  EXPECT_DOUBLE_EQ(e.Info()[2]->PlaybackOffset, 26);
  EXPECT_EQ(e.ItemIndex(), 1) << "the selection stays";
  EXPECT_TRUE(Operations.empty()) << "outside changes are no edits";

  e.ZoomTo(40, 0);
  e.UpdateImages();
  TCueButtonSource source(ptCueOut);
  // Hovering just shows where the marker would go: mix time 21 less B's start at 6 gives 15. The
  // drop writes it.
  ASSERT_TRUE(e.DragOver(&source, X(6 + 15), LaneY(1)));
  EXPECT_DOUBLE_EQ(e.Info()[1]->TempPosition, 15);
  e.DragDrop(&source, X(6 + 15), LaneY(1));
  EXPECT_DOUBLE_EQ(Items[1]->GetCuePosition(ptCueOut), 15);
  EXPECT_EQ(Operations, std::vector<std::string>{"Set Cue Out"});
  // A negative value means that no position is pending.
  EXPECT_LT(e.Info()[1]->TempPosition, 0);

  // A playlist dragged from a playlist view is opened by the window, when it listens.
  TPlaylistSource list(PlaylistOf({Song("D", 10)}));
  // Without an OnOpenPlaylist handler the drag is refused while hovering, before a drop can
  // happen.
  EXPECT_FALSE(e.DragOver(&list, 10, LaneY(0))) << "nobody opens it";
  std::vector<std::string> opened;
  e.OnOpenPlaylist = [&](TMultiWaveformEditor&, const TRef<IPlaylist>& iPlaylist) {
    opened.push_back(iPlaylist->GetItem(0)->GetTitle());
  };
  EXPECT_TRUE(e.DragOver(&list, 10, LaneY(0)));
  e.DragDrop(&list, 10, LaneY(0));
  EXPECT_EQ(opened, std::vector<std::string>{"D"});
  EXPECT_EQ(Operations.size(), 1u) << "opening is no edit";
}

TEST_F(MultiWaveformEditor, FollowsThePlaylistsItemsKeepingLanesAndSelection) {
  TMultiWaveformEditor& e = Make({Song("A", 20, {{ptStartNext, 10}}), Song("B", 20, {{ptCueIn, 2}, {ptStartNext, 15}}),
                                  Song("C", 20, {{ptCueIn, 1}})});
  e.SetItemIndex(2);
  // Kept for comparing addresses: the lane object must survive the change, not be rebuilt with
  // equal contents.
  const TWaveformInfo* laneC = e.Info()[2].get();
  const TRef<IPlaylist> playlist = e.Playlist();
  playlist->Delete(0);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return e.Info().size() == 2; }));
  EXPECT_EQ(e.Info()[1].get(), laneC) << "a kept item keeps its lane";
  EXPECT_EQ(e.ItemIndex(), 1) << "the selection follows its item";
  // B is now first and starts at 0, so its start next 15 is also the mix time.
  EXPECT_DOUBLE_EQ(e.Info()[1]->PlaybackOffset, 14) << "B's mix point 15 less C's cue in";
  EXPECT_DOUBLE_EQ(e.TotalDuration(), 34);
  EXPECT_EQ(e.VResolution(), 2);

  playlist->Add(TRef<IInterface>(Song("D", 10).Get()));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return e.Info().size() == 3; }));
  // C ends at 14 + 20 = 34, where D with its cue in at 0 begins.
  EXPECT_DOUBLE_EQ(e.Info()[2]->PlaybackOffset, 34) << "C has no mix point: its end";
  EXPECT_DOUBLE_EQ(e.TotalDuration(), 44);
  e.UpdateImages();
  EXPECT_TRUE(e.Info()[2]->Shown());
  EXPECT_TRUE(Operations.empty());

  // An item that cannot be cued: no lanes, no selection, nothing drawn from the old ones.
  TRef<TBreakPlaylistItem> stop = MakeRef<TBreakPlaylistItem>(Data());
  // The playlist itself accepts the item. The refusal comes later in the editor, which empties
  // itself here instead of throwing at the caller as SetPlaylist does.
  playlist->Insert(0, TRef<IInterface>(static_cast<IPlaylistItem*>(stop.Get())));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return e.Info().empty(); }));
  EXPECT_EQ(e.ItemIndex(), -1);
  e.UpdateImages();
  // Paints at once, so drawing with no lanes is really exercised.
  e.repaint();
}

// The progress window of an effect run, answered by the test: Cancel before the run starts when
// told; it records the positions it was shown and whether all came on the GUI thread.
class TAnsweredProgress : public TDummyProgressIndicator {
 public:
  // Cancelling in the constructor means that the run meets a cancelled indicator from its first
  // look.
  explicit TAnsweredProgress(bool iCancel) {
    if (iCancel) Cancel();
  }
  void SetPosition(int64_t) override {
    ++Positions;
    // Once false it stays false, so a single call from another thread is enough to fail the test.
    OnGuiThread = OnGuiThread && QThread::currentThread() == qApp->thread();
  }
  int Positions = 0;
  bool OnGuiThread = true;
};

class TAnsweredEditor : public TMultiWaveformEditor {
 public:
  using TMultiWaveformEditor::TMultiWaveformEditor;
  // Read when the progress is created, so it has to be set before ApplyEffect.
  bool CancelRun = false;
  TRef<TAnsweredProgress> Progress;

 protected:
  TRef<IProgressIndicator> CreateProgress() override {
    // The editor keeps a reference to the indicator, so the test can look at it after the run has
    // ended.
    Progress = MakeRef<TAnsweredProgress>(CancelRun);
    return TRef<IProgressIndicator>(Progress.Get());
  }
};

// A recording whose first read waits (at most 10 s) until the GUI thread has handled an event
// posted before the run: the effect reads it while the GUI goes on.
class TGatedFileData : public TInterfacedObject, public IFileData {
 public:
  explicit TGatedFileData(TRef<IFileData> iInner) : fInner(std::move(iInner)) {}
  int64_t GetSize() override { return fInner->GetSize(); }
  int64_t GetDownloadPosition() override { return fInner->GetDownloadPosition(); }
  void WaitForPosition(int64_t iPosition) override { fInner->WaitForPosition(iPosition); }
  bool IsIncomplete() override { return fInner->IsIncomplete(); }
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override {
    // The exchange lets one read wait, the first, even if several threads read at the same time.
    if (!fWaited.exchange(true)) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The time limit turns a blocked GUI thread into a failed check instead of a test that
      // hangs.
      while (!GuiRan.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ReadWhileGuiRan = GuiRan.load();
      ReadOnWorker = std::this_thread::get_id() != fGuiThread;
    }
    return fInner->Read(iOffset, iBuffer, iCount);
  }
  // Atomic because the GUI thread and the worker both use them during a run.
  std::atomic<bool> GuiRan{false}, ReadWhileGuiRan{false}, ReadOnWorker{false};

 private:
  TRef<IFileData> fInner;
  std::atomic<bool> fWaited{false};
  // The object is created in the test body, so this is the GUI thread's id.
  std::thread::id fGuiThread = std::this_thread::get_id();
};

TEST_F(MultiWaveformEditor, EffectsRunOverMemoryRecordingsOnWorkerAndReplaceOnlyByACompletedRun) {
  Instance->GetFactory()->RegisterClass(IBassFileDSPPlugin::IID, CreateAdapter<TNormalizeDSPPlugin>(), 0);
  const fs::path tone = Root / "take.wav";
  const test::TProgramResult made = test::RunProgram(
      {"sox", "-n", "-r", "44100", "-c", "2", tone.string(), "synth", "2", "sine", "440", "vol", "0.25"},
      {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(made.started) << "sox is missing: run scripts/install-deps";
  ASSERT_EQ(made.exitCode, 0) << made.out;
  TRef<TFilePlaylistItem> take = MakeRef<TFilePlaylistItem>(Data());
  take->SetFilename("ram:take");
  take->SetTitle("Take");
  take->SetDuration(2);
  // The sound lies in a file, but the item gets it as memory data under a ram: name, as a
  // recording would.
  const TRef<TGatedFileData> gated = MakeRef<TGatedFileData>(TRef<IFileData>(MakeRef<TLocalFileData>(tone.string()).Get()));
  const TRef<IFileData> original(gated.Get());
  take->SetRAMFileData(original);
  const std::vector<char> bytes = [&] {
    std::vector<char> all(std::size_t(original->GetSize()));
    // Opened beforehand because this read is on the GUI thread and would otherwise wait out the
    // full 10 s. It also uses up the one waiting read of this object.
    gated->GuiRan = true;
    original->Read(0, all.data(), int32_t(all.size()));
    return all;
  }();

  delete Editor;
  // The fixture's pointer takes over the derived editor, so the helpers work on it and the
  // destructor deletes it. Make is bypassed, so the logging handler is set again below.
  auto* editor = new TAnsweredEditor(nullptr, Data());
  Editor = editor;
  editor->resize(600, 400);
  editor->show();
  Items = {Song("Song", 10, {{ptStartNext, 8}}), TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(take.Get()))};
  editor->SetPlaylist(PlaylistOf(Items));
  editor->OnAfterOperation = [this](TMultiWaveformEditor&, const std::string& iWhat, int iReload) {
    Operations.push_back(iWhat);
    Reloads.push_back(iReload);
  };
  int reloads = 0;
  editor->OnReloadSource = [&](TMultiWaveformEditor&) { ++reloads; };
  editor->UpdateImages();
  editor->PreparePopup(X(4), LaneY(0));
  EXPECT_FALSE(editor->EffectsMenu()->menuAction()->isVisible()) << "not a memory recording";
  // Song's start next is 8, so the take begins there and mix time 9 is 1 s into it.
  editor->PreparePopup(X(9), LaneY(1));
  EXPECT_TRUE(editor->EffectsMenu()->menuAction()->isVisible());
  const std::vector<TRef<IFactoryClass>> classes = Instance->GetFactory()->GetClasses(IBassFileDSPPlugin::IID);
  ASSERT_EQ(classes.size(), 1u);

  editor->CancelRun = true;
  EXPECT_THROW(editor->ApplyEffect(1, classes[0]), EAbort);
  // Both the object and its bytes are compared: neither a replacement nor a change in place may
  // come from a cancelled run.
  ASSERT_EQ(take->GetRAMFileData().Get(), original.Get()) << "the recording stays as it was";
  std::vector<char> after(bytes.size());
  original->Read(0, after.data(), int32_t(after.size()));
  EXPECT_EQ(after, bytes);
  EXPECT_TRUE(Operations.empty());

  // A run that fails: its error passes on (to the window's error dialog), the recording unchanged.
  Instance->GetFactory()->RegisterClass(IBassFileDSPPlugin::IID, CreateAdapter<TFailingEffect>(), 0);
  TRef<IFactoryClass> failing;
  // The factory now holds both effects, so the failing one is picked by its ID.
  for (const TRef<IFactoryClass>& c : Instance->GetFactory()->GetClasses(IBassFileDSPPlugin::IID))
    if (c->GetClassID() == "FailingEffect") failing = c;
  ASSERT_TRUE(failing);
  try {
    editor->ApplyEffect(1, failing);
    ADD_FAILURE() << "the failure was swallowed";
  } catch (const EMessage& x) {
    EXPECT_STREQ(x.what(), "The effect failed");
  }
  EXPECT_EQ(take->GetRAMFileData().Get(), original.Get());
  EXPECT_TRUE(Operations.empty());

  // A completed run: read on a worker while the GUI handles its events, its progress shown there.
  editor->CancelRun = false;
  gated->GuiRan = false;
  // A new gate with an unused wait goes around the first one, whose waiting read is already spent.
  const TRef<TGatedFileData> gate = MakeRef<TGatedFileData>(original);
  take->SetRAMFileData(TRef<IFileData>(gate.Get()));
  // The timer can fire just when the GUI thread handles events. If ApplyEffect blocked that
  // thread, the gate would time out and ReadWhileGuiRan would stay false.
  QTimer::singleShot(0, editor, [&] { gate->GuiRan = true; });
  editor->ApplyEffect(1, classes[0]);
  EXPECT_TRUE(gate->ReadOnWorker);
  EXPECT_TRUE(gate->ReadWhileGuiRan) << "the GUI stayed live during the run";
  EXPECT_GT(editor->Progress->Positions, 0);
  EXPECT_TRUE(editor->Progress->OnGuiThread);
  // The result arrives as a new data object; the one that was read is not written over.
  EXPECT_NE(take->GetRAMFileData().Get(), static_cast<IFileData*>(gate.Get()));
  EXPECT_GT(take->GetRAMFileData()->GetSize(), 0);
  EXPECT_EQ(Operations, std::vector<std::string>{"Normalize"});
  EXPECT_EQ(Reloads, std::vector<int>{1});
  // Counted since before the cancelled and the failed run, so 1 also shows that neither of them
  // asked for a reload.
  EXPECT_EQ(reloads, 1);
}

TEST_F(MultiWaveformEditor, Screenshot) {
  TRef<IPlaylistItem> a = Song("First song", 30, {{ptCueIn, 1}, {ptFadeOut, 24}, {ptStartNext, 22}, {ptCueOut, 27}});
  TRef<IPlaylistItem> b = Song("Voice track", 12, {{ptCueIn, 0.5}, {ptStartNext, 10.5}});
  TRef<IPlaylistItem> c = Song("Next song", 30, {{ptCueIn, 2}, {ptRamp1, 9}, {ptOutro, 20}});
  // A dip for the picture: down to -8 dB between 2 and 4 s, held until 8 s and back at 0 dB by 9
  // s.
  for (auto [position, value] : {std::pair{2.0, 0.0f}, {4.0, -8.0f}, {8.0, -8.0f}, {9.0, 0.0f}})
    b->GetVolumeEnvelope()->AddPoint(position, value, "test");
  TMultiWaveformEditor& e = Make({a, b, c});
  e.resize(900, 420);
  // Supplies a play position of 18 s, so the picture can include the play cursor.
  e.OnGetPosition = [](TMultiWaveformEditor&) { return 18.0; };
  e.SetItemIndex(1);
  e.setFocus();
  // Needed again, as the size and the selection have changed since Make.
  e.UpdateImages();
  const QImage shot = e.grab().toImage();
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui";
  fs::create_directories(folder);
  ASSERT_TRUE(shot.save(QString::fromStdString((folder / "multi_waveform_editor.png").string()), "PNG"));
  // One pixel inside the right end of the title must show the plain background colour, which ties
  // the picture to the skin.
  EXPECT_EQ(At(shot, e.TitleRect().right() - 1, 1), Rgb(e.Skin().GetColor(wcTitleBackground)));
  EXPECT_TRUE(e.Info()[2]->Shown());
  EXPECT_GT(e.TimelineRect().height(), 0);
}

}  // namespace
}  // namespace tarvok
