// Tests of volume envelopes: the level between points, sorting, the stored forms, removal by tag
// and merging.
#include "playlist/envelope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using test::TCollector;
using test::TListInstance;

// Checks the arithmetic and bookkeeping of envelopes whose levels are in dB, with -999 as silence.
// An envelope keeps its points in two forms: the list in the order of adding, which is what gets
// stored, and sorted arrays of positions and values, from which levels are read. The arrays are
// renewed when an update completes, so tests look at both forms before and after changes. Make
// builds an envelope from plain pairs, and Points flattens the list form into strings. Several
// tests use a second thread, because points and envelopes share a lock and two envelopes may be
// merged into each other at once.
struct Envelopes : ::testing::Test {
  TRef<TListInstance> Instance = MakeRef<TListInstance>();
  TCollector Collector{Instance->GetMessageDispatcher().Get()};

  void TearDown() override {
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }

  TRef<TEnvelope> Make(float iBegin, float iEnd, std::initializer_list<std::pair<double, float>> iPoints) {
    TRef<TEnvelope> envelope = MakeRef<TEnvelope>(Instance, iBegin, iEnd);
    // The points get an empty tag and keep the order given here, which need not be sorted.
    for (const auto& [position, value] : iPoints) envelope->AddPoint(position, value, "");
    return envelope;
  }
  // Reads the list form, not the sorted arrays, so the strings show the order of adding. Numbers
  // are rounded to two decimals.
  static std::vector<std::string> Points(const TRef<IEnvelope>& iEnvelope) {
    std::vector<std::string> points;
    for (int i = 0; i < iEnvelope->GetCount(); ++i) {
      TRef<IEnvelopePoint> p = iEnvelope->GetItem(i);
      char text[96];
      std::snprintf(text, sizeof text, "%.2f:%.2f:%s", p->GetPosition(), p->GetValue(), p->GetTag().c_str());
      points.push_back(text);
    }
    return points;
  }
};

TEST_F(Envelopes, LevelBetweenPointsMovesOnTheGainScaleOverAtLeastOneSecond) {
  struct Case {
    const char* Name;
    float Begin, End;
    std::vector<std::pair<double, float>> Points;
    double Position, Duration;
    float Expected;
  };
  // Ramps are linear in gain, 10^(dB/20), not in dB. Halfway from silence to 0 dB the gain is 0.5,
  // which is 20*log10(0.5) = -6.0206 dB; a ramp linear in dB would give -499.5. A ramp lasts at
  // least one second: from 0 dB at 2.0 to silence at 2.5, position 2.25 is a quarter of the way,
  // so the gain is 0.75, or -2.4988 dB.
  const Case cases[] = {
      {"empty, fade in from silence: half the gain", -999, 0, {}, 5, 10, -6.0206f},
      {"empty, at the duration the end level", -999, 0, {}, 10, 10, 0},
      {"empty, flat", 0, 0, {}, 3.7, 10, 0},
      {"midway between silence and 0 dB", 0, 0, {{2, -999}, {4, 0}}, 3, 10, -6.0206f},
      {"exactly on a point: its own value", 0, 0, {{2, -999}, {4, 0}}, 4, 10, 0},
      {"exactly on a silent point", 0, 0, {{2, -999}, {4, 0}}, 2, 10, -999},
      {"points half a second apart ramp over one second", 0, 0, {{2.0, 0}, {2.5, -999}}, 2.25, 10, -2.4988f},
      {"before the first point: from the begin level at 0", -999, 0, {{4, 0}}, 2, 10, -6.0206f},
      {"after the last point: towards the end level at the duration", 0, -999, {{2, 0}}, 6, 10, -6.0206f},
      {"beyond the duration: the level at the duration", 0, -999, {{2, 0}}, 25, 10, -999},
      {"beyond the duration onto a point at the duration", 0, 0, {{10, -12}}, 11, 10, -12},
      {"points added out of order are sorted", 0, 0, {{4, 0}, {2, -999}}, 3, 10, -6.0206f},
      {"two points at one position: the earlier one answers", 0, 0, {{2, -6}, {2, -12}}, 2, 10, -6},
      {"after two points at one position: the later one starts the ramp", 0, 0, {{2, -6}, {2, -999}, {4, -999}},
       3, 10, -999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TEnvelope> envelope = MakeRef<TEnvelope>(Instance, c.Begin, c.End);
    for (const auto& [position, value] : c.Points) envelope->AddPoint(position, value, "");
    // A position past the duration is read at the duration. With duration 10, position 11 answers
    // as 10 does and finds the point of -12 dB there.
    EXPECT_NEAR(envelope->GetValueAtPosition(c.Position, c.Duration), c.Expected, 0.001);
  }
}

TEST_F(Envelopes, SortedArraysFollowCompletedUpdatesAndKeepListOrder) {
  TRef<TEnvelope> envelope = MakeRef<TEnvelope>(Instance, 0.0f, 0.0f);
  EXPECT_THROW(envelope->GetPosition(0), ERangeError);  // nothing sorted yet

  envelope->AddPoint(5, -3, "a");
  envelope->BeginUpdate();
  envelope->AddPoint(1, -9, "b");
  // Inside the open update the two forms differ: the list already counts two points while the
  // sorted arrays still hold one, so index 1 is out of range below.
  EXPECT_EQ(envelope->GetCount(), 2);
  EXPECT_THROW(envelope->GetPosition(1), ERangeError);  // inside the open update: the old arrays
  envelope->EndUpdate();

  EXPECT_EQ(envelope->GetPosition(0), 1);
  EXPECT_EQ(envelope->GetValue(0), -9);
  EXPECT_EQ(envelope->GetPosition(1), 5);
  EXPECT_EQ(envelope->GetValue(1), -3);
  EXPECT_THROW(envelope->GetValue(2), ERangeError);
  EXPECT_THROW(envelope->GetValue(-1), ERangeError);
  // Sorting works on the arrays alone; the list still has the point at 5 first.
  EXPECT_EQ(Points(envelope), (std::vector<std::string>{"5.00:-3.00:a", "1.00:-9.00:b"}));

  // A reader's snapshot stays as it was when the points change.
  TEnvelopePositions positions;
  TEnvelopeValues values;
  envelope->GetSortedPoints(positions, values);
  // The new point must lead to new arrays. Inserting into the existing ones would change the
  // snapshot under a reader that still holds it.
  envelope->AddPoint(0, -20, "c");
  EXPECT_EQ(*positions, (std::vector<TTimeValue>{1, 5}));
  envelope->GetSortedPoints(positions, values);
  EXPECT_EQ(*positions, (std::vector<TTimeValue>{0, 1, 5}));
  EXPECT_EQ(*values, (std::vector<float>{-20, -9, -3}));
}

TEST_F(Envelopes, AChangedPointIsSortedInAndAnnouncedAsAnEnvelopeChange) {
  TRef<TEnvelope> envelope = Make(0, 0, {{1, -1}, {2, -2}});
  TRef<IEnvelopePoint> first = envelope->GetItem(0);
  envelope->AddObserver(Collector.Handle());

  first->SetPosition(3);
  // The point tells the envelope of its change through a message, so the new order appears a
  // little later. Until then index 1 holds the position 2; afterwards the moved point stands there
  // with its value of -1.
  ASSERT_TRUE(test::WaitFor([&] { return envelope->GetPosition(1) == 3; }));
  EXPECT_EQ(envelope->GetValue(1), -1);
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  // All bits, and no per-point forwarding.
  EXPECT_EQ(Collector.Take(), std::vector<std::string>{"ENVELOPE_CHANGE " + std::to_string(0xFFFFFFFFu)});
}

TEST_F(Envelopes, PointsShareTheEnvelopesLockWhetherAddedOrLoaded) {
  TRef<TEnvelope> envelope = Make(0, 0, {{1, -1}});
  TRef<TEnvelope> loaded = MakeRef<TEnvelope>(Instance);
  loaded->LoadFromXML(CreateXMLDocFromXML("<VolumeEnvelope><EnvelopePoint Position=\"1\"/></VolumeEnvelope>")
                          ->GetDocumentElement());
  // Points made by AddPoint and points made by a load come about in different ways, and both have
  // to end up with the envelope's lock.
  for (const TRef<TEnvelope>& e : {envelope, loaded}) {
    TRef<IEnvelopePoint> point = e->GetItem(0);
    // Another thread cannot update the point while the envelope is locked.
    e->BeginRead();
    // Starts as true, so only a refused update lets the test pass.
    bool got = true;
    std::thread([&] {
      // The timeout of 0 makes the attempt give up at once. Waiting for the lock would never end,
      // because the thread that holds it is itself waiting in join.
      got = point->BeginUpdateWithTimeout(0);
      if (got) point->EndUpdate();
    }).join();
    // Released only after the join, so the attempt is certain to have met a locked envelope.
    e->EndRead();
    EXPECT_FALSE(got);
  }
}

TEST_F(Envelopes, StoredFormsHaveNoClassAndLoadAsPointsWhateverTheElementSays) {
  TRef<TEnvelope> envelope = MakeRef<TEnvelope>(Instance, 0.0f, 0.0f);
  envelope->AddPoint(2, -999, "fade");
  envelope->AddPoint(0.5, -6, "");
  envelope->AddPoint(0, 0, "");
  const std::string xml = envelope->GetXML(false);
  // A position or value of 0 and an empty tag are left out, so a point with nothing but defaults
  // is a bare element. The points appear in the order of adding, not by position.
  EXPECT_EQ(xml,
            "<VolumeEnvelope>"
            "<EnvelopePoint Position=\"2.000\" Value=\"-999\" Tag=\"fade\"/>"
            "<EnvelopePoint Position=\"0.500\" Value=\"-6\"/>"
            "<EnvelopePoint/>"
            "</VolumeEnvelope>");

  TRef<TEnvelope> back = MakeRef<TEnvelope>(Instance);
  back->AddPoint(9, 9, "replaced");
  // Neither the element name "Point" nor a foreign Class attribute changes what is created, and a
  // decimal comma is read like a point. The point added before the load must be gone afterwards.
  back->LoadFromXML(CreateXMLDocFromXML(
                        "<VolumeEnvelope>"
                        "<EnvelopePoint Class=\"Whatever\" Position=\"2.000\" Value=\"-999\" Tag=\"fade\"/>"
                        "<Point Position=\"0,5\" Value=\"-6\"/>"
                        "<EnvelopePoint/>"
                        "</VolumeEnvelope>")
                        ->GetDocumentElement());
  EXPECT_EQ(Points(back), (std::vector<std::string>{"2.00:-999.00:fade", "0.50:-6.00:", "0.00:0.00:"}));
  EXPECT_EQ(back->GetPosition(2), 2);  // sorted at the end of the load
  EXPECT_EQ(back->GetXML(false), xml);

  TRef<TEnvelope> tree = MakeRef<TEnvelope>(Instance);
  tree->Load(envelope->Save(0));
  EXPECT_EQ(Points(tree), Points(envelope));
  // Position 1 lies between the points at 0.5 and 2, so the begin and end levels have no part in
  // the result: a third of the way down from -6 dB to silence, about -9.52 dB.
  EXPECT_NEAR(tree->GetValueAtPosition(1, 10), envelope->GetValueAtPosition(1, 10), 1e-6);
}

TEST_F(Envelopes, CloneKeepsBeginAndEndLevels) {
  TRef<TEnvelope> envelope = Make(-999, -20, {{5, 0}});
  TRef<IEnvelope> clone = Supports<IEnvelope>(envelope->CloneList());
  ASSERT_TRUE(clone);
  // The clone has points of its own, so changing one in the copy does not reach the original.
  EXPECT_NE(clone->GetItem(0).Get(), envelope->GetItem(0).Get());
  // Positions 0 and 2.5 depend on the begin level, 7.5 and 10 on the end level. A clone that
  // copied just the points would differ there.
  for (double position : {0.0, 2.5, 5.0, 7.5, 10.0})
    EXPECT_EQ(clone->GetValueAtPosition(position, 10), envelope->GetValueAtPosition(position, 10)) << position;
}

TEST_F(Envelopes, RemoveByTagIsCaseSensitiveAndKeepsTheOthersInOrder) {
  TRef<TEnvelope> envelope = MakeRef<TEnvelope>(Instance);
  envelope->AddPoint(1, 0, "x");
  envelope->AddPoint(2, 0, "X");
  envelope->AddPoint(3, 0, "x");
  envelope->AddPoint(4, 0, "");
  envelope->AddPoint(5, 0, "x");
  envelope->AddObserver(Collector.Handle());
  // The tagged points sit at the start, in the middle and at the end of the list, so an index that
  // slips during removal would leave one behind or take a wrong one.
  envelope->RemoveByTag("x");
  EXPECT_EQ(Points(envelope), (std::vector<std::string>{"2.00:0.00:X", "4.00:0.00:"}));
  EXPECT_EQ(envelope->GetPosition(1), 4);
  // The sorted arrays shrink along with the list: two points are left, so index 2 is out of range.
  EXPECT_THROW(envelope->GetPosition(2), ERangeError);
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_EQ(Collector.Take().size(), 1u);  // one update
}

TEST_F(Envelopes, MergeAddsEachEnvelopesLevelToTheOthersPoints) {
  TRef<TEnvelope> item = MakeRef<TEnvelope>(Instance, 0.0f, 0.0f);
  item->AddPoint(0.5, -6, "item");
  TRef<TEnvelope> fade = MakeRef<TEnvelope>(Instance, -3.0f, -3.0f);
  fade->AddPoint(0, -999, "fade");
  fade->AddPoint(1, 0, "fade");

  const float fadeAtHalf = fade->GetValueAtPosition(0.5, 10);  // gain 0.5
  EXPECT_NEAR(fadeAtHalf, -6.0206f, 1e-3);
  TRef<IEnvelope> merged = item->Merge(fade, 10);
  ASSERT_EQ(merged->GetCount(), 3);
  EXPECT_EQ(merged->GetItem(0)->GetPosition(), 0.5);
  // Levels in dB are added, which multiplies the gains: -6 and about -6.02 give about -12.02.
  EXPECT_NEAR(merged->GetItem(0)->GetValue(), -6 + fadeAtHalf, 1e-4);
  EXPECT_EQ(merged->GetItem(0)->GetTag(), "item");
  // The fade's points get the item envelope's level at 0 s (its begin level, 0 dB) and at 1 s.
  EXPECT_EQ(merged->GetItem(1)->GetPosition(), 0);
  // The item contributes its begin level of 0 dB here, so the sum stays at silence; a value below
  // -999 would be accepted as well.
  EXPECT_LE(merged->GetItem(1)->GetValue(), -999);
  EXPECT_EQ(merged->GetItem(2)->GetPosition(), 1);
  // The fade's own value is 0 dB, so the item's level alone is left. One second is 0.5 s into the
  // 9.5 s ramp from -6 dB to the end level of 0 dB, which gives about -5.56 dB.
  EXPECT_NEAR(merged->GetItem(2)->GetValue(), item->GetValueAtPosition(1, 10), 1e-4);
  // The result is sorted and has this envelope's begin and end levels, not the fade's.
  EXPECT_EQ(merged->GetPosition(0), 0);
  EXPECT_EQ(merged->GetPosition(1), 0.5);
  // The fade ends at -3 dB, so a result of 0 shows whose end level was taken.
  EXPECT_NEAR(merged->GetValueAtPosition(10, 10), 0, 1e-6);
  // The sources are untouched.
  EXPECT_EQ(item->GetCount(), 1);
  EXPECT_EQ(fade->GetCount(), 2);

  // A position in both envelopes gives two points with the same sum.
  TRef<IEnvelope> both = Make(0, 0, {{2, -3}})->Merge(Make(0, 0, {{2, -4}}), 10);
  // Each of the two points gets the other envelope's level at position 2, so both are -3 + -4 =
  // -7. They are not joined into one.
  EXPECT_EQ(Points(both), (std::vector<std::string>{"2.00:-7.00:", "2.00:-7.00:"}));
  EXPECT_THROW(item->Merge(nullptr, 10), EInvalidPointer);
}

// The audio engine merges plain levels under a lock of its own; the result must be the envelope
// objects' merge, ties and begin and end levels included.
TEST_F(Envelopes, PlainLevelsMergeAsTheEnvelopesDo) {
  struct TCase {
    float Begin, End;
    std::initializer_list<std::pair<double, float>> Own;
    std::initializer_list<std::pair<double, float>> Other;
  };
  // The second case has two own points at position 4 with different values, so a sort that does
  // not keep equal positions in their order would give a different result.
  const TCase cases[] = {
      {0, 0, {}, {{0, -999}, {0.2, -999}, {1.2, 0}}},                   // a fade-in on no envelope
      {-3, -6, {{4, 0}, {0.5, -6}, {4, -12}}, {{2, 0}, {3, -999}, {10, -999}}},  // list order unsorted, ties
      {0, -2, {{2, -3}}, {{2, -4}}},                                    // one position in both
      {-1, 0, {{11, -3}}, {{5, 0}, {12, -999}}},                        // points past the duration
  };
  for (const TCase& c : cases) {
    TRef<TEnvelope> own = Make(c.Begin, c.End, c.Own);
    // Of is given points but no end levels, so the matching envelope is made with 0 at both. This
    // counts where an own point lies before the other's first one, such as the point at 0.5 in the
    // second case.
    TRef<TEnvelope> other = Make(0, 0, c.Other);
    TRef<IEnvelope> merged = own->Merge(TRef<IEnvelope>(other.Get()), 10);
    const TEnvelopeLevels expected = merged->GetLevels();
    const TEnvelopeLevels levels = own->GetLevels().Merge(TEnvelopeLevels::Of(c.Other), 10);
    EXPECT_EQ(levels.Positions, expected.Positions);
    // The sizes must agree before the loop indexes both arrays.
    ASSERT_EQ(levels.Values.size(), expected.Values.size());
    for (size_t i = 0; i < levels.Values.size(); ++i) EXPECT_FLOAT_EQ(levels.Values[i], expected.Values[i]) << i;
    EXPECT_EQ(levels.Begin, c.Begin);
    EXPECT_EQ(levels.End, c.End);
    // The samples include both ends of the duration and one position past it.
    for (double at : {0.0, 0.3, 2.0, 7.5, 10.0, 12.0})
      EXPECT_FLOAT_EQ(levels.ValueAt(at, 10), merged->GetValueAtPosition(at, 10)) << at;
  }
}

TEST_F(Envelopes, MergingEachOtherFromTwoThreadsFinishes) {
  TRef<TEnvelope> a = Make(0, 0, {{1, -3}, {2, -6}});
  TRef<TEnvelope> b = Make(0, 0, {{1.5, -1}});
  // The two threads merge the same pair in opposite directions. If Merge held its own lock while
  // waiting for the other envelope's, each thread could end up waiting for the other. Such a
  // deadlock shows as a test that hangs, not as a failed check.
  std::thread other([&] {
    for (int i = 0; i < 300; ++i) b->Merge(a, 10);
  });
  for (int i = 0; i < 300; ++i) a->Merge(b, 10);
  other.join();
  // Two points and one point make three. After 600 merges this also shows that the sources did not
  // grow.
  EXPECT_EQ(a->Merge(b, 10)->GetCount(), 3);
}

}  // namespace
}  // namespace tarvok
