// The playlist view kept up to date change by change: after long bursts of random edits, player
// changes, underruns and played entries, told to it as the queue tells them, its rows equal those of
// a view made afresh over the same playlist.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/ordinary_player_control.h"
#include "gui/playlist/playback_tree_view.h"
#include "playback_view_fixture.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"

namespace tarvok {
namespace {

using gui::TPlaylistNodeType;

class PlaybackTreeViewEdits : public test::TPlaybackViewTest {
 protected:
  // Every row as one line: nesting, kind, hidden, display state, player, and every column's text.
  static std::vector<std::string> Describe(gui::TPlaybackTreeView& iView) {
    std::vector<std::string> rows;
    const int columns = iView.Model().columnCount();
    gui::ForEachPlaylistNode(iView.RootNode(), [&](gui::TListTreeNode* iNode) {
      gui::TPlaylistNodeData* data = iView.GetPlaylistNodeData(iNode);
      std::string line = std::to_string(iView.NodeLevel(iNode)) + " ";
      line += data->NodeType == TPlaylistNodeType::ntUnderrun ? 'u' : data->NodeType == TPlaylistNodeType::ntRegion ? 'r' : 'i';
      line += iView.IsNodeHidden(iNode) ? " hidden" : " shown";
      iView.UpdateNodeState(iNode);
      line += " state=" + std::to_string(int(data->State)) + " player=" + std::to_string(data->InPlayer);
      for (int c = 0; c < columns; ++c) line += " | " + iView.CellText(iNode, c);
      rows.push_back(line);
    });
    return rows;
  }

  // The view finds each entry's row by the entry, by its object ID and by its place in the list, as
  // the rows stand now (the look-ups keep an index that follows rows added at the end on its own).
  void ExpectEveryEntryFound() {
    for (int i = 0; i < Control->GetCount(); ++i) {
      TRef<IPlaylistItem> item = Control->GetItem(i);
      gui::TListTreeNode* node = View->NodeOfItem(item);
      ASSERT_NE(node, nullptr) << "entry " << i;
      EXPECT_EQ(View->GetPlaylistNodeData(node)->Item.Get(), item.Get()) << "entry " << i;
      EXPECT_EQ(View->Model().TopLevelIndex(node), i);
      TRef<IObservable> observable = Supports<IObservable>(item);
      ASSERT_TRUE(observable);
      EXPECT_EQ(View->Model().NodeOfObjectID(observable->GetObjectID()), node) << "entry " << i;
    }
  }

  // iSteps random changes from the seed, in bursts of up to 40 before the event loop turns; then
  // the view's rows against a fresh view's.
  void RunEdits(unsigned iSeed, int iSteps) {
    MakeView();
    for (int i = 0; i < 30; ++i) Add(Dummy("Entry " + std::to_string(i), 20 + i));
    ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() >= 30u; }));
    Control->SetMaxHistoryCount(1000);
    Control->SetAutomation(true);
    std::mt19937 random(iSeed);
    const auto pick = [&](int iCount) { return std::uniform_int_distribution<int>(0, std::max(iCount, 1) - 1)(random); };
    int made = 0;
    for (int step = 0; step < iSteps; ++step) {
      const int count = Control->GetCount();
      switch (pick(8)) {
        case 0:
          Control->Insert(pick(count + 1), TRef<IInterface>(Dummy("New " + std::to_string(made++), 10 + pick(50)).Get()));
          break;
        case 1:
          if (count > 2) Control->Delete(pick(count));
          break;
        case 2:
        case 3:
          if (count > 1) Control->Move(pick(count), pick(count));
          break;
        case 4:
          // A gap before an entry, as the playlist's time calculation finds it: two hard fixed times
          // further apart than the first entry lasts; or such an entry back to normal timing.
          if (count > 1) {
            const int index = 1 + pick(count - 1);
            TRef<IPlaylistItem> before = Control->GetItem(index - 1), fixed = Control->GetItem(index);
            if (pick(3) == 0) {
              fixed->SetTiming(timNormal);
            } else {
              constexpr TDateTime kNoon = 0.5;
              before->SetTiming(timHard);
              before->SetFixTime(kNoon + index / 24.0);
              fixed->SetTiming(timHard);
              fixed->SetFixTime(kNoon + index / 24.0 + (before->GetEffectivePlaybackDuration() + 5 + pick(30)) / 86400.0);
            }
          }
          break;
        case 5:
          if (count > 0) Control->GetMetadata(pick(count))->SetState(pick(3) ? pisHistory : pisNormal);
          break;
        case 6: {
          TRef<IPlaylistPlayerControl> player = Control->GetPlayer(pick(Control->GetPlayerCount()));
          player->SetPFL(!player->GetPFL());
          break;
        }
        default:
          Control->SetAutomation(!Control->GetAutomation());
          break;
      }
      if (pick(40) == 0) Settle(20);
    }
    Control->SetAutomation(false);
    for (int p = 0; p < Control->GetPlayerCount(); ++p) Control->GetPlayer(p)->SetPFL(false);
    // Whatever the automation left: a played entry at the top, and a gap before the last entry,
    // which no player holds (players take entries from the top).
    Control->GetMetadata(0)->SetState(pisHistory);
    {
      // Fixed times the bursts left further up (later in the day than the gap's) would push the gap's
      // entries back and close it: they go back to normal timing first.
      for (int i = 0; i < Control->GetCount(); ++i) Control->GetItem(i)->SetTiming(timNormal);
      const int last = Control->GetCount() - 1;
      ASSERT_GE(last, 3);
      constexpr TDateTime kNoon = 0.5;
      TRef<IPlaylistItem> before = Control->GetItem(last - 1), fixed = Control->GetItem(last);
      // The two entries of the gap stay to be played: a played entry has no time to wait for.
      Control->GetMetadata(last - 1)->SetState(pisNormal);
      Control->GetMetadata(last)->SetState(pisNormal);
      before->SetTiming(timHard);
      before->SetFixTime(kNoon);
      fixed->SetTiming(timHard);
      fixed->SetFixTime(kNoon + (before->GetEffectivePlaybackDuration() + 20) / 86400.0);
    }
    Settle(400);
    gui::TPlaybackTreeView fresh(nullptr, Data(), Control);
    fresh.resize(View->size());
    Settle(200);
    // The playlist works the gap out on its own thread, which a loaded machine may serve late: both
    // views are read again until it stands, or for ten seconds.
    std::vector<std::string> kept, made_again;
    int underruns = 0, hidden = 0;
    for (int round = 0; round < 100; ++round) {
      kept = Describe(*View);
      made_again = Describe(fresh);
      underruns = hidden = 0;
      for (const std::string& row : made_again) {
        underruns += row.find(" u ") != std::string::npos ? 1 : 0;
        hidden += row.find(" hidden ") != std::string::npos ? 1 : 0;
      }
      if (kept == made_again && underruns > 0 && hidden > 0) break;
      Settle(100);
    }
    EXPECT_EQ(kept, made_again);
    // The edits reached the rows that matter: underrun rows and hidden rows stand.
    EXPECT_GT(underruns, 0);
    EXPECT_GT(hidden, 0);
    ExpectEveryEntryFound();
  }
};

TEST_F(PlaybackTreeViewEdits, RowsAfterBurstsOfRandomEditsEqualAFreshView) { RunEdits(161, 600); }

// A list longer than the rows the view makes in one pass of the event loop comes in steps; edits made
// while it is half shown, before and behind the rows made so far, end in the rows of a fresh view.
TEST_F(PlaybackTreeViewEdits, ALongListComesInStepsAndEndsAsAFreshView) {
  constexpr int kLong = 6000;
  MakeView();
  for (int i = 0; i < 10; ++i) Add(Dummy("Entry " + std::to_string(i), 20 + i));
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 10u; }));
  const int rebuilds = View->RefreshCounts().Rebuilds;
  Control->BeginUpdate();
  for (int i = 10; i < kLong; ++i) Add(Dummy("Entry " + std::to_string(i), 20 + i % 40));
  Control->EndUpdate();
  bool edited = false;
  int lookups = 0;
  ASSERT_TRUE(Until([&] {
    const size_t shown = View->RootNode()->Children.size();
    // Before the edits the rows grow at the end, in the list's order: the last row made is found.
    if (!edited && shown > 10u && shown <= size_t(Control->GetCount())) {
      EXPECT_EQ(View->NodeOfItem(Control->GetItem(static_cast<int>(shown) - 1)), View->RootNode()->Children.back().get());
      ++lookups;
    }
    if (!edited && shown > 10u && shown < size_t(kLong)) {
      edited = true;
      Control->Move(0, 5000);
      Control->Delete(3);
      Control->Delete(4500);
      Control->Insert(1, TRef<IInterface>(Dummy("Late", 33).Get()));
      Control->GetMetadata(0)->SetState(pisHistory);
      Control->Delete(kLong - 10);
    }
    return edited && shown == size_t(Control->GetCount());
  }));
  EXPECT_GE(View->RefreshCounts().Rebuilds - rebuilds, 3);
  EXPECT_GT(lookups, 0);
  ExpectEveryEntryFound();
  Settle(200);
  gui::TPlaybackTreeView fresh(nullptr, Data(), Control);
  fresh.resize(View->size());
  Settle(200);
  std::vector<std::string> kept, made_again;
  for (int round = 0; round < 50; ++round) {
    kept = Describe(*View);
    made_again = Describe(fresh);
    if (kept == made_again) break;
    Settle(100);
  }
  ASSERT_EQ(kept.size(), made_again.size());
  EXPECT_TRUE(kept == made_again);
  for (size_t i = 0; i < kept.size(); ++i)
    if (kept[i] != made_again[i]) {
      ADD_FAILURE() << "row " << i << ": " << kept[i] << " / " << made_again[i];
      break;
    }
}

// Rows found once, then rows added at the end, between found rows and at the top, a row removed and
// one moved: each time every entry's row is found where it stands.
TEST_F(PlaybackTreeViewEdits, EveryEntrysRowIsFoundAfterRowsComeAndGoAnywhere) {
  MakeView();
  for (int i = 0; i < 6; ++i) Add(Dummy("Entry " + std::to_string(i), 20 + i));
  const auto shown = [&] {
    return Until([&] { return View->RootNode()->Children.size() == size_t(Control->GetCount()); });
  };
  ASSERT_TRUE(shown());
  ExpectEveryEntryFound();
  const std::vector<std::function<void()>> edits = {
      [&] { Add(Dummy("At the end", 30)); },
      [&] { Add(Dummy("Also at the end", 31)); },
      [&] { Control->Insert(3, TRef<IInterface>(Dummy("Between", 32).Get())); },
      [&] { Control->Insert(0, TRef<IInterface>(Dummy("At the top", 33).Get())); },
      [&] { Control->Delete(2); },
      [&] { Control->Move(0, 5); },
  };
  for (size_t e = 0; e < edits.size(); ++e) {
    SCOPED_TRACE("edit " + std::to_string(e));
    edits[e]();
    ASSERT_TRUE(shown());
    Settle(20);
    ExpectEveryEntryFound();
  }
}

TEST_F(PlaybackTreeViewEdits, AlsoWhenPlayedEntriesHideAnywhere) {
  Root.Write("gui", "[Playlist0]\r\nHidePlayedItemsTop=off\r\n");
  RunEdits(406, 600);
}

}  // namespace
}  // namespace tarvok
