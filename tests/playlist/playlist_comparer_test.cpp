// Tests of the playlist comparer: the statuses and left/right items of a comparison for the typical
// edits, equal summaries counting as one item, and the hash against Python's zlib.crc32 of the
// summary as UTF-16LE.
#include "playlist/playlist_comparer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_fixtures.h"

namespace tarvok {
namespace {

using test::AsItem;

struct PlaylistComparer : test::ContainerInstance {
  TRef<IPlaylist> List(const std::string& iTitles) {
    std::vector<TRef<IPlaylistItem>> items;
    for (char c : iTitles) items.push_back(AsItem(Tone(std::string(1, c), 60).Get()));
    return PlaylistOf(items);
  }
  // "title:status" per entry, status n/a/d/m.
  static std::vector<std::string> Statuses(const TRef<IPlaylistComparer>& iComparer) {
    std::vector<std::string> result;
    for (int i = 0; i < iComparer->GetCount(); ++i)
      result.push_back(iComparer->GetItem(i)->GetTitle() + ":" +
                       "nadm"[static_cast<int>(iComparer->GetComparerMetadata(i)->GetCompareStatus())]);
    return result;
  }
};

TEST_F(PlaylistComparer, StatusesFollowTheEdits) {
  struct Case {
    std::string Old, New;
    std::vector<std::string> Result;
  };
  const Case cases[] = {
      {"ABC", "ABC", {"A:n", "B:n", "C:n"}},
      {"ABC", "ACB", {"A:n", "C:n", "B:m"}},
      {"", "AB", {"A:a", "B:a"}},
      {"AB", "", {"A:d", "B:d"}},
      {"AXB", "AYB", {"A:n", "X:d", "Y:a", "B:n"}},
      {"", "", {}},
      // A reversal: ties step back in the new list first, so D stays and the rest moved.
      {"ABCD", "DCBAE", {"D:n", "C:m", "B:m", "A:m", "E:a"}},
      // A repeated item pairs with the first deleted entry of its kind.
      {"AAB", "BAA", {"B:m", "A:n", "A:n"}},
  };
  TRef<IPlaylistComparer> comparer = CreatePlaylistComparer(Data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Old + " -> " + c.New);
    // The same comparer each time: a further comparison starts from a clear list.
    comparer->Compare(List(c.Old), List(c.New));
    EXPECT_EQ(Statuses(comparer), c.Result);
  }
}

TEST_F(PlaylistComparer, EntriesCarryTheOldAndNewItemsWithTheirMetadata) {
  TRef<IPlaylist> oldList = List("ABCX"), newList = List("ACBY");
  oldList->GetMetadata(1)->SetState(pisHistory);
  TRef<IPlaylistComparer> comparer = CreatePlaylistComparer(Data());
  comparer->Compare(oldList, newList);
  ASSERT_EQ(Statuses(comparer), (std::vector<std::string>{"A:n", "C:n", "X:d", "B:m", "Y:a"}));

  struct Expect {
    IInterface *Item, *Left, *Right;
  };
  const Expect expected[] = {
      {newList->GetItem(0).Get(), oldList->GetItem(0).Get(), newList->GetItem(0).Get()},
      {newList->GetItem(1).Get(), oldList->GetItem(2).Get(), newList->GetItem(1).Get()},
      {oldList->GetItem(3).Get(), oldList->GetItem(3).Get(), nullptr},
      {newList->GetItem(2).Get(), oldList->GetItem(1).Get(), newList->GetItem(2).Get()},
      {newList->GetItem(3).Get(), nullptr, newList->GetItem(3).Get()},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    TRef<IPlaylistComparerItemMetadata> m = comparer->GetComparerMetadata(i);
    EXPECT_EQ(static_cast<IInterface*>(comparer->GetItem(i).Get()), expected[i].Item);
    EXPECT_EQ(static_cast<IInterface*>(m->GetLeftItem().Get()), expected[i].Left);
    EXPECT_EQ(static_cast<IInterface*>(m->GetRightItem().Get()), expected[i].Right);
    EXPECT_EQ(m->GetCompareHash(), PlaylistItemCompareHash(comparer->GetItem(i)->GetSummary()));
  }
  // The moved B keeps the old entry's metadata on the left; its own entry copies the new one's.
  EXPECT_EQ(comparer->GetComparerMetadata(3)->GetLeftMetadata().Get(), oldList->GetMetadata(1).Get());
  EXPECT_EQ(comparer->GetComparerMetadata(3)->GetRightMetadata().Get(), newList->GetMetadata(2).Get());
  EXPECT_EQ(comparer->GetMetadata(3)->GetUniqueID(), newList->GetMetadata(2)->GetUniqueID());
  // The comparer owns nothing: the items stay with their playlists.
  EXPECT_EQ(newList->GetItem(0)->GetOwner().Get(), static_cast<IInterface*>(newList.Get()));
}

TEST_F(PlaylistComparer, TwoItemsWithEqualSummariesCountAsOne) {
  // Different objects (and durations), same class and title: the same item to the comparison.
  TRef<IPlaylist> oldList = PlaylistOf({AsItem(Tone("A", 60).Get())});
  TRef<IPlaylist> newList = PlaylistOf({AsItem(Tone("A", 200).Get())});
  TRef<IPlaylistComparer> comparer = CreatePlaylistComparer(Data());
  comparer->Compare(oldList, newList);
  EXPECT_EQ(Statuses(comparer), (std::vector<std::string>{"A:n"}));
}

TEST(PlaylistCompareHash, IsZlibCrc32OfTheSummaryAsUtf16LE) {
  // Python: zlib.crc32(s.encode('utf-16-le')).
  EXPECT_EQ(PlaylistItemCompareHash("Tone (A)"), 2840642037u);
  EXPECT_EQ(PlaylistItemCompareHash("Zürich – Café ♪"), 1811291959u);
  EXPECT_EQ(PlaylistItemCompareHash("😀x"), 3495062156u);
  EXPECT_EQ(PlaylistItemCompareHash(""), 0u);
}

}  // namespace
}  // namespace tarvok
