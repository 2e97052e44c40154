// The playlist-backed item source through a small source that fills its playlist when it connects:
// the tree with items of equal captions, search over titles, artists and attributes, copies saved
// back to their positions, and the errors of bad IDs.
#include "scheduler/playlist_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/strings.h"
#include "platform/exceptions.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "tree_recorder.h"

namespace tarvok {
namespace {

using TSourceInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// These values must equal the node types the source itself hands out: the tree test compares them
// with the nodes it receives and passes them back in to open the next level.
constexpr TDatabaseTreeNodeType kArtists = ntCustom + 1;
constexpr TDatabaseTreeNodeType kAllFiles = ntCustom + 2;
constexpr TDatabaseTreeNodeType kArtist = ntCustom + 3;

// The members are bare pointers that are read again at every connect, so the text must outlive the
// source. String literals do. Attribute must not be null, because it is dereferenced to test for
// an empty text.
struct TSong {
  const char* Artist;
  const char* Title;
  double Duration;
  const char* Attribute;  // "Name=value" or ""
};

// Filled at every connect, as a folder source reads its folder.
class TSongSource : public TPlaylistDatabase {
 public:
  TSongSource(const TRef<IInstanceData>& iInstance, std::vector<TSong> iSongs)
      : TPlaylistDatabase(iInstance, 3600 * 1000), fSongs(std::move(iSongs)) {}
  std::string GetUniqueID() override { return "songs:1"; }

 protected:
  // Songs are appended in the order of fSongs, so the index there is the position that the tests
  // see as database ID: "Outro", the third song, gets "2".
  void DoConnect() override {
    InUpdate(*this, [&] {
      for (size_t i = 0; i < fSongs.size(); ++i) {
        // Nothing creates these paths. What the tests compare comes from the setters below, not
        // from a file.
        TRef<IPlaylistItem> item = fInstance->GetFactory()->GetModelCreators()->CreatePlaylistItemFromFile(
            fInstance, "/songs/" + std::to_string(i) + ".mp3", TFileImportTasks{});
        item->SetArtist(fSongs[i].Artist);
        item->SetTitle(fSongs[i].Title);
        item->SetDuration(fSongs[i].Duration);
        // An empty text starts with its terminating zero, so such a song gets no attribute entry.
        if (*fSongs[i].Attribute) item->GetAttributes()->Add(fSongs[i].Attribute);
        Items()->Add(TRef<IInterface>(item.Get()));
      }
    });
  }

 private:
  std::vector<TSong> fSongs;
};

class PlaylistDatabase : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_THROW(source->SetActiveSync()); }
  void TearDown() override { source->SetActive(false); }

  // Title and database ID of each item found.
  std::vector<std::string> Search(const std::string& iText) {
    // A fresh list for each search keeps the hits of an earlier call out of this one.
    TRef<IPlaylist> found = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    // The returned object is already inactive, so the search is complete when the call returns and
    // the list can be read at once.
    EXPECT_FALSE(source->SearchItems(iText, {}, found)->IsActive());
    std::vector<std::string> hits;
    for (int i = 0; i < found->GetCount(); ++i) {
      TRef<IPlaylistItem> item = found->GetItem(i);
      EXPECT_EQ(item->GetDatabase(), "songs:1");
      hits.push_back(item->GetTitle() + "@" + item->GetDatabaseID());
    }
    // Kept for tests that go on to work with the found items themselves.
    lastFound = found;
    return hits;
  }
  // Caption and data (the position) of each node.
  std::vector<std::string> Nodes(TDatabaseTreeNodeType iType, const std::string& iCaption = "", int32_t iSubType = 0) {
    std::vector<std::string> nodes;
    // The recorder holds the nodes of the latest fill, so a test reads tree->Nodes right after
    // this call and copies a node it needs beyond the next one.
    tree->Fill(TRef<IDatabase>(source.Get()), iType, iCaption, iSubType);
    for (const auto& node : tree->Nodes) nodes.push_back(node.Data.empty() ? node.Caption : node.Caption + "@" + node.Data);
    return nodes;
  }

  // Declared first because the source is built from it; members are destroyed in reverse order, so
  // it also outlives the source.
  TSourceInstance env;
  // The songs cover the edge cases: two titles and two artists that differ only in case, one song
  // without an artist, and one that has "intro" only inside its attribute value, "Introspective".
  TRef<TSongSource> source = MakeRef<TSongSource>(
      env.Data(), std::vector<TSong>{{"Band", "Intro", 10, ""},
                                     {"Band", "intro", 20, ""},
                                     {"band", "Outro", 30, ""},
                                     {"", "Jingle", 5, ""},
                                     {"Zed", "alpha", 40, "Mood=Introspective"}});
  TRef<test::TTreeRecorder> tree = MakeRef<test::TTreeRecorder>();
  TRef<IPlaylist> lastFound;
};

TEST_F(PlaylistDatabase, TreeGivesEveryItemANodeAlsoWithEqualCaptions) {
  EXPECT_EQ(Nodes(ntRoot), (std::vector<std::string>{"Artists", "All Files"}));
  EXPECT_EQ(tree->Nodes[0].NodeType, kArtists);
  EXPECT_EQ(tree->Nodes[1].NodeType, kAllFiles);
  EXPECT_TRUE(tree->Nodes[1].ExpectChildren);

  // One node per artist ignoring case, sorted ignoring case, and one for the items without.
  EXPECT_EQ(Nodes(kArtists), (std::vector<std::string>{"(no artist)", "Band", "Zed"}));
  // A copy, because the fills below replace the recorded nodes.
  const test::TTreeRecorder::TNode noArtist = tree->Find("(no artist)");
  EXPECT_EQ(noArtist.NodeType, kArtist);
  EXPECT_TRUE(noArtist.ExpectChildren);

  // The caption is matched without case, so "BAND" opens the node that joins "Band" and "band".
  EXPECT_EQ(Nodes(kArtist, "BAND"), (std::vector<std::string>{"Intro@0", "intro@1", "Outro@2"}));
  // This node is opened with the SubType it was given, while the named artist above is opened with
  // 0.
  EXPECT_EQ(Nodes(kArtist, noArtist.Caption, noArtist.SubType), (std::vector<std::string>{"Jingle@3"}));
  // Captions here join artist and title; without an artist the separator goes too, leaving
  // "Jingle".
  EXPECT_EQ(Nodes(kAllFiles),
            (std::vector<std::string>{"Band - Intro@0", "Band - intro@1", "band - Outro@2", "Jingle@3", "Zed - alpha@4"}));
  const test::TTreeRecorder::TNode second = tree->Nodes[1];
  EXPECT_EQ(second.NodeType, ntItem);
  EXPECT_DOUBLE_EQ(second.Duration, 20);
  EXPECT_FALSE(second.ExpectChildren);
  EXPECT_EQ(second.Data2, "");
  EXPECT_EQ(second.SubType, 0);
  EXPECT_EQ(Nodes(ntItem), (std::vector<std::string>{}));
}

TEST_F(PlaylistDatabase, SearchFindsTitlesArtistsAndAttributesWithoutCase) {
  EXPECT_EQ(Search("intro"), (std::vector<std::string>{"Intro@0", "intro@1", "alpha@4"}));
  EXPECT_EQ(Search("BAND"), (std::vector<std::string>{"Intro@0", "intro@1", "Outro@2"}));
  // An empty text matches every item, in the order of the positions.
  EXPECT_EQ(Search(""), (std::vector<std::string>{"Intro@0", "intro@1", "Outro@2", "Jingle@3", "alpha@4"}));
  // The text is searched literally. As a regular expression "(.*)" would match all five songs, and
  // "\E" in the next line would end a quoted section and let ".*" act as a pattern.
  EXPECT_EQ(Search("(.*)"), (std::vector<std::string>{}));
  EXPECT_EQ(Search("\\E.*"), (std::vector<std::string>{}));
}

TEST_F(PlaylistDatabase, ASavedCopyIsWhatTheNextItemOfItsPositionHolds) {
  Search("intro");
  // The second hit is "intro" at position 1. Its database ID is what leads the save back to that
  // position.
  TRef<IPlaylistItem> copy = lastFound->GetItem(1);
  ASSERT_EQ(copy->GetDatabaseID(), "1");
  copy->SetTitle("Intro (long)");
  copy->SetDuration(25);
  source->SavePlaylistItem(copy);

  TRef<IPlaylistItem> again = source->CreatePlaylistItem("1");
  EXPECT_EQ(again->GetTitle(), "Intro (long)");
  EXPECT_DOUBLE_EQ(again->GetDuration(), 25);
  EXPECT_EQ(again->GetDatabase(), "songs:1");
  EXPECT_EQ(again->GetDatabaseID(), "1");
  // A copy: changing it leaves the source alone.
  again->SetTitle("changed only here");
  EXPECT_EQ(source->CreatePlaylistItem("1")->GetTitle(), "Intro (long)");
  EXPECT_EQ(source->CreatePlaylistItem("0")->GetTitle(), "Intro");
}

TEST_F(PlaylistDatabase, BadIDsRaiseTheirErrors) {
  EXPECT_THROW(source->CreatePlaylistItem("one"), EConvertError);
  EXPECT_THROW(source->CreatePlaylistItem("1.5"), EConvertError);
  // Five songs fill the positions 0 to 4, so 5 is the first one past the end. The last value is
  // the largest 32-bit int, where a check that adds one would overflow.
  for (const char* id : {"5", "-1", "2147483647"}) EXPECT_THROW(source->CreatePlaylistItem(id), ERangeError) << id;

  // The item starts out valid and only its ID is changed, so the errors come from the check of the
  // ID in the save.
  TRef<IPlaylistItem> stray = source->CreatePlaylistItem("0");
  stray->SetDatabaseID("9");
  EXPECT_THROW(source->SavePlaylistItem(stray), ERangeError);
  stray->SetDatabaseID("x");
  EXPECT_THROW(source->SavePlaylistItem(stray), EConvertError);

  // Disconnected, the items are gone and every request says so.
  source->SetActive(true);
  source->SetActive(false);
  // Written out instead of EXPECT_THROW because the message is compared as well.
  try {
    source->CreatePlaylistItem("0");
    ADD_FAILURE() << "an item while not connected";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Not connected.");
  }
}

}  // namespace
}  // namespace tarvok
