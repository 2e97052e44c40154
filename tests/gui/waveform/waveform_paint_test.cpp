// The painting of one item: what is filled where, the peak columns with gain and fades, the colours
// by time, the volume envelope, the cue and cue-data markers, the time-to-pixel rule and the envelope
// conversions. Pixels are probed on a 200 x 100 image of a 10 s item at 20 px/s, away from glyphs.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "playlist/cue_data.h"
#include "playlist/envelope.h"
#include "playlist/simple_items.h"
#include "waveform_fixtures.h"

namespace tarvok {
namespace {

using namespace gui;
using test::TDrawArgs;

// Adds nothing to the base and gives these tests a suite name of their own. The conversion tests
// at the end are plain TESTs, as they need neither instance nor skin.
class WaveformPaint : public test::WaveformTest {};

TEST_F(WaveformPaint, WithoutAPaintableItemOnlyTheInactiveColourIsFilled) {
  TRef<IPlaylistItem> empty = Item(0);
  TRef<IPlaylistItem> notCueable(MakeRef<TDummyPlaylistItem>(Data()).Get());
  // Given a duration, so that being not cueable is the one reason left to refuse it.
  notCueable->SetDuration(10);
  struct Case {
    const char* name;
    TRef<IPlaylistItem> item;
    double resolution;
  } cases[] = {{"no item", nullptr, 20}, {"duration 0", empty, 20}, {"not cueable", notCueable, 20},
               {"resolution 0", Item(), 0}, {"resolution NaN", Item(), std::nan("")}};
  for (const Case& c : cases) {
    TDrawArgs args;
    args.Resolution = c.resolution;
    // Full peaks, an envelope, markers and a position line are all requested, so anything drawn in
    // spite of the unusable item would show up.
    args.Peak = 1;
    args.Options = {woVolumeEnvelope, woCueData, woCurrentPositionLine};
    args.Position = 2;
    const QImage image = Draw(c.item, args);
    // Draw fills the image with magenta beforehand, so a pixel that was not painted counts as
    // wrong too.
    EXPECT_EQ(PixelsOtherThan(image, image.rect(), Rgb(wcInactive)), 0) << c.name;
  }
}

TEST_F(WaveformPaint, TheItemsSpanIsBackgroundAndTheRestInactive) {
  TDrawArgs args;
  args.Offset = -2;      // the item starts at x = 20
  args.Resolution = 10;  // and ends before x = 120
  const QImage image = Draw(Item(), args);
  // 19 and 120 are the columns next to the span, as 20 and 119 are its first and last, so an edge
  // that is off by one fails.
  for (int x : {0, 19, 120, 199}) EXPECT_EQ(At(image, x, 10), Rgb(wcInactive)) << x;
  for (int x : {20, 70, 119}) EXPECT_EQ(At(image, x, 10), Rgb(wcBackground)) << x;
  // A silent column is the middle row alone.
  EXPECT_EQ(RowsIn(image, 70, Rgb(wcNormal)), 1);
  // With 100 rows the middle is row 50.
  EXPECT_EQ(At(image, 70, 50), Rgb(wcNormal));
}

TEST_F(WaveformPaint, PeakColumnsScaleWithTheGainAndDimTheUnscaledPeak) {
  struct Case {
    const char* name;
    float peak;
    float amplification;
    // Rows in the normal colour and rows of the dimmed one left visible. At -6 dB the unscaled
    // peak covers 50 rows and the scaled one 25 of them, so 25 stay dimmed. At +6 dB the scaled
    // peak, 0.5 * 1.995 = 0.998, gives 99 rows and hides the smaller one.
    int fullRows, dimmedRows;
    // Checked beside the count, because the right number of rows could still be drawn in the wrong
    // place. Half scale takes 50 rows from row 25, centred on the middle.
    int firstFullRow;
  } cases[] = {
      {"full scale", 1.0f, 0, 100, 0, 0},
      {"half scale at 0 dB", 0.5f, 0, 50, 0, 25},
      // Gain 0.501: the unscaled peak (rows 25..74) dimmed, the scaled one (rows 37..61) over it.
      {"-6 dB", 0.5f, -6, 25, 25, 37},
      {"+6 dB: one column only", 0.5f, 6, 99, 0, 0},
      {"beyond full scale: cut by the image", 1.8f, 0, 100, 0, 0},
      {"NaN draws as silence", std::numeric_limits<float>::quiet_NaN(), 0, 1, 0, 50},
  };
  // A third of each channel of the normal colour 0x00A000: the green of 160 becomes 53.
  const QRgb dimmed = qRgb(0x00, 0xA0 / 3, 0x00);
  for (const Case& c : cases) {
    TRef<IPlaylistItem> item = Item();
    item->SetAmplification(c.amplification);
    TDrawArgs args;
    args.Peak = c.peak;
    const QImage image = Draw(item, args);
    EXPECT_EQ(RowsIn(image, 100, Rgb(wcNormal)), c.fullRows) << c.name;
    EXPECT_EQ(RowsIn(image, 100, dimmed), c.dimmedRows) << c.name;
    EXPECT_EQ(At(image, 100, c.firstFullRow), Rgb(wcNormal)) << c.name;
  }
}

TEST_F(WaveformPaint, ColumnColoursFollowCuePointsPositionAndFocus) {
  struct Case {
    const char* name;
    bool positionColor;
    bool focused;
    // Given with the type ptCueIn. At x 50, which is 2.5 s, the item's cue in at 2 s has passed
    // but a dragged one at 3 s has not, so the colour tells which of them was used.
    double tempPosition;
    int x;  // t = x / 20
    TWaveformColor expected;
  } cases[] = {
      {"before cue in", false, false, -1, 30, wcCue},
      {"at cue in", false, false, -1, 40, wcNormal},
      {"at cue out", false, false, -1, 160, wcCue},
      {"after cue out", false, false, -1, 180, wcCue},
      {"before the position, option off", false, false, -1, 60, wcNormal},
      {"before the position, option on", true, false, -1, 60, wcPlayed},
      {"after the position, option on", true, false, -1, 120, wcNormal},
      {"focused", false, true, -1, 120, wcFocused},
      {"a dragged cue in replaces the item's", false, false, 3, 50, wcCue},
      {"a negative one leaves it", false, false, -1, 50, wcNormal},
  };
  for (const Case& c : cases) {
    TRef<IPlaylistItem> item = Item();
    // The part to be played runs from x 40 up to but not including x 160: the cue in's column
    // already has the normal colour, and the cue out's column has the cue colour.
    item->SetCuePosition(ptCueIn, 2);
    item->SetCuePosition(ptCueOut, 8);
    TDrawArgs args;
    args.Peak = 1;
    // Passed in every case, at x 100. Without woCurrentPositionColor it must not change a colour.
    args.Position = 5;
    if (c.positionColor) args.Options.Include(woCurrentPositionColor);
    args.Focused = c.focused;
    args.TempPosition = c.tempPosition;
    args.TempType = ptCueIn;
    const QImage image = Draw(item, args);
    // A peak of 1 fills the whole column and no marker option is on, so row 20 shows the column's
    // colour.
    EXPECT_EQ(At(image, c.x, 20), Rgb(c.expected)) << c.name;
  }
}

TEST_F(WaveformPaint, FadeInRisesFromCueInAndFadeOutFallsToTheFadeEnd) {
  TRef<IPlaylistItem> item = Item();
  item->SetCuePosition(ptCueIn, 1);
  item->SetCuePosition(ptFadeIn, 2);
  item->SetCuePosition(ptFadeOut, 7);
  // The ramps therefore run from x 20 to x 40 and from x 140 down to x 180. At x 25 the gain is 5
  // / 20 = 0.25, and at x 150 it is 1 - 10 / 40 = 0.75.
  item->SetFadeDuration(2);  // the fade ends at 9 s
  TDrawArgs args;
  args.Peak = 1;
  args.Options = {woCueData, woFadeEnvelope};
  const QImage image = Draw(item, args);
  struct Column {
    int x;
    // Full gain is probed at x 41 and x 139, one column inside the markers at 40 and 140, whose
    // lines are drawn over the peaks.
    double gain;
  } columns[] = {{20, 0}, {25, 0.25}, {30, 0.5}, {35, 0.75}, {41, 1},
                 {139, 1}, {150, 0.75}, {160, 0.5}, {170, 0.25}, {180, 0}, {190, 0}};
  for (const Column& c : columns) {
    // At least 1, because a silent column still has its middle row.
    const int expected = std::max(1, static_cast<int>(std::lround(100 * c.gain)));
    // Two rows of slack for rounding and for the marker or figure lines that cross some of these
    // columns.
    EXPECT_NEAR(RowsIn(image, c.x, Rgb(wcNormal)), expected, 2) << "x " << c.x;
  }
  // The fade-in figure: from the marker's top (x 40) to the cue in's middle (x 20, y 50) and back.
  const QRgb skyBlue = Rgb(0xF0CAA6);
  int onTheFigure = 0;
  // Halfway along a line from (40, 0) to (20, 50) lies (30, 25). Three columns on either side
  // allow for the way the line is rasterised.
  for (int x = 27; x <= 33; ++x) onTheFigure += At(image, x, 25) == skyBlue;
  EXPECT_GE(onTheFigure, 1);
}

TEST_F(WaveformPaint, AFadeInAtOrBeforeCueInDrawsNeitherRampNorFigure) {
  // One fade in before the cue in at 2 s and one exactly on it. In both the ramp would have no
  // positive length.
  for (double fadeIn : {1.0, 2.0}) {
    TRef<IPlaylistItem> item = Item();
    item->SetCuePosition(ptCueIn, 2);
    item->SetCuePosition(ptFadeIn, fadeIn);
    TDrawArgs args;
    args.Peak = 1;
    args.Options = {woCueData, woFadeEnvelope};
    const QImage image = Draw(item, args);
    // x 45 is 2.25 s, right after the cue in, where a ramp would still be lowering the peaks.
    EXPECT_EQ(RowsIn(image, 45, Rgb(wcNormal)), 100) << fadeIn;  // no ramp after cue in
    const QRgb skyBlue = Rgb(0xF0CAA6);
    // Counts sky blue outside the fade in's own marker, which has the same colour, and leaves out
    // the rows near the top and bottom edges.
    int figure = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        if (x != static_cast<int>(fadeIn * 20)) figure += At(image, x, y) == skyBlue && y > 15 && y < 85;
    EXPECT_EQ(figure, 0) << fadeIn;
  }
}

TEST_F(WaveformPaint, TheEnvelopeFillsTowardsFullScaleWithHandlesOnBothLines) {
  TRef<IPlaylistItem> item = Item();
  // A single point holds its level over the whole item. -6 dB is a factor of 0.501, and half of
  // 100 rows times that is 25.
  item->GetVolumeEnvelope()->AddPoint(5, -6, "test");  // x 100, 25 rows from the middle
  TDrawArgs args;
  args.Options = {woVolumeEnvelope};
  const QImage image = Draw(item, args);
  // The fill covers the part between each line and the edge, above row 25 and below row 75.
  // Between the lines the background stays, with the silent peak at row 50.
  for (int y : {10, 90}) EXPECT_EQ(At(image, 100, y), Rgb(wcEnvelope)) << y;
  EXPECT_EQ(At(image, 100, 50), Rgb(wcNormal));
  EXPECT_EQ(At(image, 100, 40), Rgb(wcBackground));
  for (int middle : {25, 75}) {
    // A handle is 4 columns by 5 rows, here x 99 to 102 and two rows either side of the line. The
    // points tested next lie one pixel outside each of its sides.
    EXPECT_EQ(PixelsOtherThan(image, QRect(99, middle - 2, 4, 5), Rgb(wcEnvelopeBox)), 0) << middle;
    for (QPoint outside : {QPoint(98, middle), QPoint(103, middle), QPoint(100, middle - 3), QPoint(100, middle + 3)})
      EXPECT_NE(At(image, outside.x(), outside.y()), Rgb(wcEnvelopeBox)) << middle << " " << outside.x() << ","
                                                                          << outside.y();
  }
  // A level of -6 dB all along halves the peaks: half scale leaves rows 37..61, clear of the fill.
  TRef<IPlaylistItem> quieter = Item();
  quieter->GetVolumeEnvelope()->AddPoint(0, -6, "test");
  quieter->GetVolumeEnvelope()->AddPoint(10, -6, "test");
  TDrawArgs half = args;
  half.Peak = 0.5f;
  const QImage halved = Draw(quieter, half);
  // 0.5 * 0.501 of 100 rows is 25, so the envelope scales the peaks as an amplification of -6 dB
  // would.
  EXPECT_EQ(RowsIn(halved, 100, Rgb(wcNormal)), 25);
  EXPECT_EQ(At(halved, 100, 37), Rgb(wcNormal));
}

TEST_F(WaveformPaint, AnEnvelopeOutOfOrderOrOutsideTheItemIsClippedNotACrash) {
  TRef<TEnvelope> envelope = MakeRef<TEnvelope>(Data());
  // Points beyond the end, before the start and inside the item, added in no time order.
  envelope->AddPoint(15, -6, "test");
  envelope->AddPoint(-5, -20, "test");
  envelope->AddPoint(3, 0, "test");
  TDrawArgs args;
  args.Options = {woVolumeEnvelope};
  // Passed as the temporary envelope, which is drawn instead of the item's own, the way an
  // envelope is shown while it is edited.
  args.TempEnvelope = TRef<IEnvelope>(envelope.Get());
  // The normal scale and two extremes. At 1e9 px/s the point at 15 s is about 1.25e10 pixels from
  // the offset, more than an int holds; at 1e-9 the points fall together at x 0.
  for (double resolution : {20.0, 1e9, 1e-9}) {
    args.Resolution = resolution;
    args.Offset = resolution > 1e6 ? 2.5 : 0;
    const QImage image = Draw(Item(), args);
    // The real check is that the drawing returns for each scale; the image itself was made before
    // it.
    EXPECT_FALSE(image.isNull());
  }
  // At 20 px/s the point at 3 s (x 60) is at full scale: its handles sit on the image's edges.
  args.Resolution = 20;
  args.Offset = 0;
  const QImage image = Draw(Item(), args);
  // 0 dB is 50 rows from the middle, so the handles are centred on rows 0 and 100, and the image
  // cuts off part of both.
  EXPECT_EQ(At(image, 60, 0), Rgb(wcEnvelopeBox));
  EXPECT_EQ(At(image, 60, 99), Rgb(wcEnvelopeBox));
}

TEST_F(WaveformPaint, CueMarkersHaveTheirGroupsColourAndLabelSide) {
  // Colour and side of each type, in enumeration order.
  struct Case {
    TCuePositionType type;
    // Blue, green, red from the highest byte down, so 0x0000FF for cue out is red.
    TColor color;
    bool left;
  } cases[] = {{ptCueIn, 0x00FF00, false},    {ptFadeIn, 0xF0CAA6, false},  {ptRamp1, 0x00FFFF, false},
               {ptRamp2, 0x00FFFF, false},    {ptRamp3, 0x00FFFF, false},   {ptHookIn, 0xFF00FF, true},
               {ptHookFade, 0xFF00FF, false}, {ptHookOut, 0xFF00FF, false}, {ptLoopIn, 0x00A5FF, true},
               {ptLoopOut, 0x00A5FF, false},  {ptOutro, 0x008080, true},    {ptStartNext, 0xC0DCC0, true},
               {ptFadeOut, 0xF0CAA6, true},   {ptCueOut, 0x0000FF, true},   {ptAnchor, 0x4080FF, true}};
  // Makes a type that is added to the enumeration fail here until it gets a row in the table.
  ASSERT_EQ(std::size(cases), size_t(TEnum<TCuePositionType>::kCount));
  for (const Case& c : cases) {
    TRef<IPlaylistItem> item = Item();
    item->SetCuePosition(c.type, 5);  // x 100
    TDrawArgs args;
    args.Options = {woCueData, woCueDataLabel};
    const QImage image = Draw(item, args);
    const std::string name = TEnum<TCuePositionType>::ToKey(c.type);
    // Row 30 is below the labels and above the silent peak at row 50, so the marker's line is
    // alone there.
    EXPECT_EQ(At(image, 100, 30), Rgb(c.color)) << name;
    EXPECT_EQ(CueLabelGoesLeft(c.type), c.left) << name;
    // The boxes begin 4 pixels from the marker at x 100, clear of its line, and cover the 12 top
    // rows where the label stands.
    const QRect leftBox(40, 0, 56, 12), rightBox(104, 0, 56, 12);
    const int leftInk = PixelsOtherThan(image, leftBox, Rgb(wcBackground));
    const int rightInk = PixelsOtherThan(image, rightBox, Rgb(wcBackground));
    EXPECT_GT(c.left ? leftInk : rightInk, 0) << name;
    // The other side has to be plain background, which also catches a label drawn across its
    // marker.
    EXPECT_EQ(c.left ? rightInk : leftInk, 0) << name;
  }
}

TEST_F(WaveformPaint, LabelsAndTimesOnlyWithTheirOptionsAndNoMarkerAtZero) {
  TRef<IPlaylistItem> item = Item();
  item->SetCuePosition(ptRamp1, 5);
  // 0 stands for a position that is not set.
  item->SetCuePosition(ptHookIn, 0);
  // Both boxes are to the right of the marker, the side ptRamp1 uses: the label in the top rows,
  // the time in rows 86 to 98.
  const QRect label(104, 0, 56, 12), time(104, 86, 56, 13);
  struct Case {
    TWaveformOptions options;
    bool label, time;
  } cases[] = {{{woCueData}, false, false},
               {{woCueData, woCueDataLabel}, true, false},
               {{woCueData, woCueDataPosition}, false, true},
               {{woCueDataLabel, woCueDataPosition}, false, false}};  // no markers at all
  for (const Case& c : cases) {
    TDrawArgs args;
    args.Options = c.options;
    // Moves 0 s into the picture. At offset 0 it would be the first column, where a missing marker
    // is harder to tell from one cut off by the edge.
    args.Offset = -1;  // 0 s at x 20, 5 s at x 120
    const QImage image = Draw(item, args);
    // The boxes were laid out for a marker at x 100, and the offset moves it to x 120.
    const QRect shifted[] = {label.translated(20, 0), time.translated(20, 0)};
    EXPECT_EQ(PixelsOtherThan(image, shifted[0], Rgb(wcBackground)) > 0, c.label) << c.options.ToMask();
    EXPECT_EQ(PixelsOtherThan(image, shifted[1], Rgb(wcBackground)) > 0, c.time) << c.options.ToMask();
    // Label and time belong to the marker, so without woCueData neither they nor the line are
    // drawn.
    EXPECT_EQ(At(image, 120, 30), c.options.Contains(woCueData) ? Rgb(0x00FFFF) : Rgb(wcBackground));
    EXPECT_EQ(At(image, 20, 30), Rgb(wcBackground)) << "a position of 0 has no marker";
  }
}

TEST_F(WaveformPaint, CueDataAndContainedItemsGetMarkersWithTheirLabels) {
  TRef<IPlaylistItem> song = Item();
  // 3 s at 20 px/s puts the marker at x 60, with its label to the right from x 64.
  TRef<TTrackCueDataItem> track = MakeRef<TTrackCueDataItem>(Data(), 3.0);
  track->SetTitle("Second part");
  song->GetCueData()->Add(TRef<IInterface>(static_cast<ICueDataItem*>(track.Get())));
  TDrawArgs args;
  args.Options = {woCueData, woCueDataLabel};
  QImage image = Draw(song, args);
  EXPECT_EQ(At(image, 60, 50 - 20), Rgb(wcCueData));
  EXPECT_GT(PixelsOtherThan(image, QRect(64, 0, 50, 12), Rgb(wcBackground)), 0);

  TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(Data());
  container->GetPlaylist()->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(Tone("Jingle", 4).Get())));
  container->GetPlaylist()->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(Tone("Song", 6).Get())));
  // The container works out its duration and its items' offsets some time after the Add calls.
  // Drawn earlier, it could still lack the duration or have both items at the same place.
  ASSERT_TRUE(test::WaitFor([&] {
    return container->GetDuration() == 10 && container->GetPlaylist()->GetMetadata(1)->GetOffset() == 4;
  }));
  args.Offset = -1;  // the items start at x 20 and x 100
  image = Draw(TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(container.Get())), args);
  // The first item starts at 0 s and still gets a marker: here 0 is a real start, unlike a cue
  // position of 0.
  for (int x : {20, 100}) {
    EXPECT_EQ(At(image, x, 30), Rgb(wcCueData)) << x;
    // 40 pixels wide, so the first box ends at x 63, before the second item's marker.
    EXPECT_GT(PixelsOtherThan(image, QRect(x + 4, 0, 40, 12), Rgb(wcBackground)), 0) << x;
  }
}

TEST_F(WaveformPaint, APeakArrayOfAnotherLengthIsRefused) {
  QImage image(200, 100, QImage::Format_RGB32);
  QPainter painter(&image);
  // One peak fewer than the 200 columns. The test calls DrawWaveform itself, since Draw makes the
  // array as long as the image is wide.
  const std::vector<float> peaks(199, 0.5f);
  EXPECT_EQ(test::ErrorOf([&] {
              DrawWaveform(Data(), painter, QRect(0, 0, 200, 100), {}, Skin, Item(), 0, 20, -1, false, -1, ptCueIn,
                           nullptr, peaks);
            }),
            "Data array length does not match drawing rect size");
}

TEST_F(WaveformPaint, ThePositionLineHasTheSkinsWidthAndAtLeastOne) {
  TDrawArgs args;
  args.Options = {woCurrentPositionLine};
  args.Position = 5;  // x 100
  QImage image = Draw(Item(), args);
  // The fixture writes colours but no width, so this is the default of 2 pixels, the left one a
  // column before the position. All 100 rows match, so the line also covers the silent peak.
  for (int x : {99, 100}) EXPECT_EQ(RowsIn(image, x, Rgb(wcPosition)), 100) << x;
  for (int x : {98, 101}) EXPECT_EQ(RowsIn(image, x, Rgb(wcPosition)), 0) << x;

  // Opens the folder the fixture wrote its colours to and adds the width to the same section, then
  // the skin is loaded again.
  TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>((Root / "skin").string());
  config->WriteInteger("skin", "Waveform", "PositionLineWidth", -3);
  Skin.LoadSkin(*config, "skin", "", {"Waveform"});
  image = Draw(Item(), args);
  // A width below 1 is raised to 1, and that single column stands on the position itself.
  EXPECT_EQ(RowsIn(image, 100, Rgb(wcPosition)), 100);
  for (int x : {99, 101}) EXPECT_EQ(RowsIn(image, x, Rgb(wcPosition)), 0) << x;
}

// ---- conversions ------------------------------------------------------------------------------------

TEST(WaveformConversions, TimeToPixelTruncatesAndGivesMinusOneBeyondAnInt) {
  // 5.049 s is 100.98 and becomes 100; -0.01 s is -0.2 and becomes 0, as truncation goes towards
  // zero. 107374182 s * 20 = 2147483640 still fits below the int limit of 2147483647, while one
  // second more gives 2147483660 and so -1.
  struct Case {
    double time, offset, resolution;
    int x;
  } cases[] = {{5, 0, 20, 100},  {5.049, 0, 20, 100}, {0, 0.01, 20, 0},   {-1, 0, 20, -20},
               {1e9, 0, 1e3, -1}, {-1e9, 0, 1e3, -1}, {107374182, 0, 20, 2147483640}, {107374183, 0, 20, -1},
               {std::numeric_limits<double>::quiet_NaN(), 0, 20, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(WaveformTimeToX(c.time, c.offset, c.resolution), c.x) << c.time << " " << c.resolution;
}

TEST(WaveformConversions, EnvelopeLevelsAndHeightsRoundTrip) {
  const QRect rect(0, 0, 200, 100);
  struct Case {
    float dB;
    int height;
    // Heights are whole rows, so a level may return slightly changed: -6 dB is 25.06 rows, cut to
    // 25, and 25 / 50 is -6.0206 dB. Levels above 0 dB are held at 50 rows and return as 0; -999
    // stands for silence at height 0.
    float back;
  } cases[] = {{0, 50, 0}, {-6, 25, -6.0206f}, {-20, 5, -20}, {-999, 0, -999}, {6, 50, 0}};
  for (const Case& c : cases) {
    const int height = EnvelopeValueToHeight(rect, c.dB);
    EXPECT_EQ(height, c.height) << c.dB;
    // The second argument is a y coordinate, not a height: the level's row above the middle with
    // false, and its mirror image below with true.
    EXPECT_NEAR(HeightToEnvelopeValue(rect, 50 - height, false), c.back, 1e-3) << c.dB;
    EXPECT_NEAR(HeightToEnvelopeValue(rect, 50 + height, true), c.back, 1e-3) << c.dB;
  }
  EXPECT_EQ(HeightToEnvelopeValue(rect, 30, true), -999) << "above the middle, measured downwards";
  EXPECT_EQ(HeightToEnvelopeValue(rect, -40, false), 0) << "beyond the top is full scale";
  // Half of one row is 0 in whole numbers, so there is no height to divide by and the answer is
  // silence.
  EXPECT_EQ(HeightToEnvelopeValue(QRect(0, 0, 10, 1), 0, false), -999) << "no height";
}

TEST(WaveformConversions, TheEnvelopeCursorAnswersAsTheEnvelopeDoes) {
  // Picked for the awkward spots: points before 0 and after 10, two at 1.5 s that make the level
  // jump, and one at the silence value.
  TEnvelopeLevels levels = TEnvelopeLevels::Of(
      {{-2, -10}, {1, 0}, {1.5, -20}, {1.5, -3}, {4, -999}, {6, 0}, {6.4, -6}, {12, -12}});
  levels.Begin = -6;
  levels.End = -3;
  TEnvelopeCursor cursor(levels, 10);
  // Goes forward in time, the order in which columns are painted. The step of 1/16 is exact in
  // binary, so the loop hits 1, 1.5, 4, 6 and 12 precisely and tests the points themselves as well
  // as the stretches between them.
  for (double t = -3; t <= 13; t += 0.0625)
    ASSERT_FLOAT_EQ(cursor.ValueAt(t), levels.ValueAt(t, 10)) << t;
  TEnvelopeLevels none;
  // No points at all: the cursor has nothing to move along and must still give the plain lookup's
  // answer.
  TEnvelopeCursor empty(none, 10);
  EXPECT_FLOAT_EQ(empty.ValueAt(5), none.ValueAt(5, 10));
}

TEST(WaveformConversions, SkinColoursTurnIntoQtColours) {
  // The lowest byte is red and the highest blue, so 0xF0CAA6 becomes red A6, green CA, blue F0.
  // The last row uses three different bytes, which shows a swap of any two.
  struct Case {
    TColor color;
    QColor qt;
  } cases[] = {{0x0000FF, QColor(255, 0, 0)}, {0x00FF00, QColor(0, 255, 0)}, {0xFF0000, QColor(0, 0, 255)},
               {0xF0CAA6, QColor(0xA6, 0xCA, 0xF0)}};
  for (const Case& c : cases) EXPECT_EQ(SkinColor(c.color), c.qt) << std::hex << c.color;
}

}  // namespace
}  // namespace tarvok
