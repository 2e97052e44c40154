// Tests of multi-playlists: offsets of laid-out playlists, expansion of containers and region
// containers, refusal of items that are not cueable, the duration, and CUE sheets as the
// cuetools programs and our own importer read them.
#include "playlist/multi_playlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "container_fixtures.h"
#include "platform/atomic_file.h"
#include "playlist/cue_data.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using test::AsItem;
using test::TRegionsItem;
using test::TToneItem;

struct MultiPlaylists : test::ContainerInstance {
  TRef<IMultiPlaylist> Multi = CreateMultiPlaylist(Data());

  // "title@offset/region/level" per entry.
  std::vector<std::string> Layout() {
    // Each entry becomes one line of text, so a whole layout is compared at once and a failure
    // prints every entry. The stream writes whole numbers without decimals, so an offset of 95.0
    // reads "95".
    std::vector<std::string> result;
    for (int i = 0; i < Multi->GetCount(); ++i) {
      TRef<IMultiPlaylistItemMetadata> m = Multi->GetMetadata(i);
      std::ostringstream line;
      line << Multi->GetItem(i)->GetTitle() << "@" << m->GetOffset() << "/" << m->GetRegion() << "/" << m->GetLevel();
      result.push_back(line.str());
    }
    return result;
  }
  std::vector<std::string> Lines(const TRef<IStrings>& iLines) {
    std::vector<std::string> result;
    for (int i = 0; i < iLines->GetCount(); ++i) result.push_back(iLines->GetItem(i));
    return result;
  }
};

// Offsets tell where an item's position 0 lies, not where it starts to sound. A lies at 0 and ends
// at its start next, 100; B must sound there from its cue-in 5, so B lies at 100 - 5 = 95. An
// extra of 1 s moves B to 96, and a playlist offset of 10 moves both entries. The duration is B's
// offset plus the 55 s B plays after its cue-in: 95 + 55 = 150.
TEST_F(MultiPlaylists, ItemsButtAtTheirCueInWhereThePreviousOneEnds) {
  // A: cue-in 2, start next 100 (its effective playback end); B: cue-in 5, 60 s long.
  TRef<IPlaylist> playlist = PlaylistOf({AsItem(Tone("A", 120, 2, 100).Get()), AsItem(Tone("B", 60, 5).Get())});
  struct Case {
    TTimeValue Offset, Extra;
    std::vector<std::string> Layout;
    TTimeValue Duration;
  };
  const Case cases[] = {
      {0, 0, {"A@0/0/0", "B@95/0/0"}, 95 + 55},
      {0, 1, {"A@0/0/0", "B@96/0/0"}, 96 + 55},
      {10, 0, {"A@10/0/0", "B@105/0/0"}, 105 + 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Extra);
    // Entries add up in a multi-playlist, so each case needs a new one.
    Multi = CreateMultiPlaylist(Data());
    Multi->AddPlaylist(playlist, c.Offset, false, 0, 0, c.Extra);
    EXPECT_EQ(Layout(), c.Layout);
    EXPECT_DOUBLE_EQ(Multi->GetDuration(), c.Duration);
  }
  // The entries stay their playlist's: same objects, same owner.
  EXPECT_EQ(Multi->GetItem(0).Get(), playlist->GetItem(0).Get());
  EXPECT_EQ(Multi->GetItem(0)->GetOwner().Get(), static_cast<IInterface*>(playlist.Get()));
}

TEST_F(MultiPlaylists, ExpansionReplacesContainersByTheirContentOneLevelDeeper) {
  TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(Data());
  container->GetPlaylist()->Add(TRef<IInterface>(Tone("C", 30, 3).Get()));
  container->GetPlaylist()->Add(TRef<IInterface>(Tone("D", 30, 1).Get()));

  // The expanded content is placed so that its first item sounds at the given offset: C has its
  // cue-in at 3, so it lies at 10 - 3 = 7. C ends at 7 + 30 = 37, and D with its cue-in at 1 lies
  // at 36. Both entries carry level 1, as they come from inside the container.
  Multi->AddItem(AsItem(container.Get()), 10, true, 0, 0);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"C@7/0/1", "D@36/0/1"}));

  Multi = CreateMultiPlaylist(Data());
  // Without expansion the container stays a single entry of level 0 at exactly the offset given.
  Multi->AddItem(AsItem(container.Get()), 10, false, 0, 0);
  EXPECT_EQ(Layout(), std::vector<std::string>{"Container@10/0/0"});

  TRef<TRegionsItem> regions = MakeRef<TRegionsItem>(Data());
  regions->SetContent(1, PlaylistOf({AsItem(Tone("R1", 30).Get())}));
  regions->SetContent(3, PlaylistOf({AsItem(Tone("R3", 30, 2).Get())}));
  Multi = CreateMultiPlaylist(Data());
  // Regions run side by side: the content of both starts to sound at 0 rather than one after the
  // other. R3 has its cue-in at 2, so its own offset becomes negative, 0 - 2 = -2.
  Multi->AddItem(AsItem(regions.Get()), 0, true, 0, 0);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"R1@0/1/1", "R3@-2/3/1"}));
  TSetOfByte expected;
  expected.set(1);
  expected.set(3);
  // The set names the regions that hold entries, here the two filled above, and not region 0 that
  // was passed in.
  EXPECT_EQ(Multi->GetRegions(), expected);
}

TEST_F(MultiPlaylists, AnItemThatIsNotCueableStopsThePlaylistKeepingTheEarlierEntries) {
  TRef<IPlaylist> playlist = PlaylistOf(
      {AsItem(Tone("A", 30).Get()), AsItem(CreateBreakPlaylistItem(Data()).Get()), AsItem(Tone("B", 30).Get())});
  try {
    Multi->AddPlaylist(playlist, 0, true, 0, 0, 0);
    // FAIL returns from the test instead of throwing, so the handler below does not swallow it.
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Item 'Automation Break Point (BREAK)' is not cueable.");
  }
  // A was entered before the break item was met and stays; B comes after it and is never reached.
  // The duration counts A alone.
  EXPECT_EQ(Layout(), std::vector<std::string>{"A@0/0/0"});
  EXPECT_EQ(Multi->GetDuration(), 30);
}

TEST_F(MultiPlaylists, CueSheetNamesTheFileAndIndexesTheChosenEntries) {
  TRef<TToneItem> jingle = Tone("Sting", 10);
  jingle->SetItemType(pitJingle);
  TRef<TToneItem> song = Tone("Say \"Hi\"", 200, 0.5);
  song->SetItemType(pitMusic);
  song->SetArtist("The \"Band\"");
  TRef<TToneItem> other = Tone("Elsewhere", 10);
  other->SetItemType(pitMusic);
  Multi->AddItem(AsItem(jingle.Get()), 0, false, 0, 0);
  Multi->AddItem(AsItem(other.Get()), 20, false, 2, 0);
  Multi->AddItem(AsItem(song.Get()), 76, false, 0, 0);  // its cue-in sounds 75.5 s after the minimum

  TSetOfByte region0;
  region0.set(0);
  // The jingle falls out by its type and the other song by its region 2, and only entries that
  // pass are numbered, so the song is track 01. Its index is 76 + 0.5 - 1 = 75.5 s, which is 1 min
  // 15 s and half a second of 75 frames, 37.5, cut to 37. The folder is dropped from the Windows
  // path too, and double quotes become single ones, as they delimit the values of a sheet.
  EXPECT_EQ(Lines(Multi->CreateCueSheet("D:\\mix\\out.wav", 1, region0, {pitMusic})),
            (std::vector<std::string>{"FILE \"out.wav\" WAVE", "  TRACK 01 AUDIO", "    TITLE \"Say 'Hi'\"",
                                      "    PERFORMER \"The 'Band'\"", "    INDEX 01 01:15:37"}));
  const std::vector<std::string> all =
      Lines(Multi->CreateCueSheet("/srv/mix/show.mp3", 0, SetOfByteRange(0, 255), TPlaylistItemTypes::All()));
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all[0], "FILE \"show.mp3\" MP3");
  EXPECT_EQ(all[8], "    INDEX 01 00:20:00");
  EXPECT_EQ(all[9], "  TRACK 03 AUDIO");
}

// The sheet of a long mix read back by cuetools and by our own importer: the same tracks at the
// same positions, whole minutes beyond an hour included.
TEST_F(MultiPlaylists, WrittenCueSheetReadsBackWithTheSameTracks) {
  // Positions on whole frames (40 ms is three frames), so that reading back gives them exactly.
  const std::vector<std::pair<std::string, TTimeValue>> tracks = {
      {"Intro", 0}, {"Quote \"this\"", 75.52}, {"Long", 3725.04}, {"Last", 3900}};
  for (const auto& [title, start] : tracks) {
    TRef<TToneItem> tone = Tone(title, 100, 1);
    // The first four characters leave out the quotes of the second title, so each performer comes
    // back unchanged.
    tone->SetArtist("By " + title.substr(0, 4));
    Multi->AddItem(AsItem(tone.Get()), start, false, 0, 0);
  }
  test::TempDir folder;
  const std::string audio = (folder / "mix.wav").string();
  const std::string sheet = audio + ".cue";
  // The tones have their cue-in at 1 and the minimum is 1 as well, so both cancel out and each
  // track starts exactly at the position in the table.
  TRef<IStrings> lines = Multi->CreateCueSheet(audio, 1, SetOfByteRange(0, 255), TPlaylistItemTypes::All());
  WriteFileAtomic(sheet, lines->GetText());

  const test::TProgramResult cuetools = test::RunProgram({"cuebreakpoints", sheet});
  ASSERT_TRUE(cuetools.started) << "cuebreakpoints (cuetools) is not installed";
  EXPECT_EQ(cuetools.exitCode, 0);
  EXPECT_EQ(cuetools.err, "") << "the sheet must parse cleanly";
  // One break point per track after the first, in m:ss.ff.
  EXPECT_EQ(cuetools.out, "1:15.39\n62:05.03\n65:00.00\n");

  TRef<TCueData> markers = MakeRef<TCueData>(Data());
  markers->LoadFromCueSheet(sheet);
  ASSERT_EQ(markers->GetCount(), static_cast<int>(tracks.size()));
  for (size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(markers->GetItem(static_cast<int>(i))->GetPosition(), tracks[i].second, 1e-9);
    auto track = Supports<ITrackCueDataItem>(markers->GetItem(static_cast<int>(i)));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->GetArtist(), "By " + tracks[i].first.substr(0, 4));
  }
  // The replacement of the quotes is not undone on reading, so the title comes back with single
  // ones.
  EXPECT_EQ(Supports<ITrackCueDataItem>(markers->GetItem(1))->GetTitle(), "Quote 'this'");
}

}  // namespace
}  // namespace tarvok
