// Tests of the template engine: every letter for a fixed item and time, the rules of what is a
// placeholder, the list form, the upcoming-item list over an engine, the ramp texts and the data
// folder.
#include "playlist/templates.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <filesystem>
#include <limits>

#include "playlist/template_fixtures.h"

namespace tarvok {
namespace {

using test::TSongItem;
using test::TSpotItem;

// Sets up one file item whose fields hold mostly distinct values, so that a letter reading the
// wrong field shows in the result. The time is passed to the expansion as an argument and equals
// the start of the fixture's clock, 2024-03-05 07:08:09.
struct Templates : ::testing::Test {
  test::TTemplateInstance Fixture;
  // Made through Fixture, so it must be declared after it. Members are destroyed in reverse order,
  // which also releases this reference before the fixture finalizes the instance that the item
  // belongs to.
  TRef<TSongItem> Item = Fixture.Song("Song");
  const TDateTime Time = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0);

  Templates() {
    Item->SetArtist("Band");
    Item->SetComment("Note");
    Item->SetDuration(200);
    Item->SetCuePosition(ptCueIn, 1.25);
    Item->SetCuePosition(ptCueOut, 183.5);
    Item->SetEndType("Fade");
    Item->GetAttributes()->SetValue("Mood", "Calm");
    Item->SetDatabaseID("42");
    Item->SetExternalID("X-7");
    Item->SetIconFilename("/icons/a.png");
    Item->SetFilename("/music/Band - Song.mp3");
    Item->Tags["Album"] = "Best";
    Fixture.Instance->SetRuntimeData("Show", "Morning");
  }
  // Passes 12.5 as the duration although the item itself lasts 200 s. This tells the letters
  // apart: %e and %d use the argument, giving 12.5 and 12.5 * 10,000,000 = 125000000, while %l and
  // %L read the item, giving 200 and 00:03:20.
  std::string Expand(const std::string& iTemplate, const TRef<IPlaylistItem>& iItem) {
    return ExpandTemplate(iTemplate, Fixture.Tarvok(), iItem, "uid-1", Time, 12.5);
  }
  std::string Expand(const std::string& iTemplate) { return Expand(iTemplate, TRef<IPlaylistItem>(Item.Get())); }
};

TEST_F(Templates, EveryLetterForAFixedItemAndTime) {
  // Some edge cases of the table: 5 March 2024 lies in week 10. Cue names are matched by case, so
  // %c{cueout} is empty. In a%%b the second percent sign is itself an unknown letter, which leaves
  // "ab", and in %{x} the brace is the unknown letter, which leaves "x}". A closed brace group
  // after a letter that takes none is swallowed, but an unclosed one stays as text.
  const std::pair<const char*, const char*> cases[] = {
      {"%Y-%M-%D %h:%m:%s", "2024-03-05 07:08:09"},
      {"%y", "24"},
      {"%w/%W", "10/2024"},
      {"%T{hh:nn}", "07:08"},
      {"%T{yyyy}%T{dd}", "202405"},
      {"[%t%r%n]", "[\t\r\n]"},
      {"%g", "uid-1"},
      {"%R{Show}|%R{Nothing}", "Morning|"},
      {"%#", "0"},
      {"%a|%b|%C", "Band|Song|Note"},
      {"%d", "125000000"},
      {"%e", "12.5"},
      {"%l|%L", "200|00:03:20"},
      {"%c{CueOut}|%c{CueIn}", "183.5|1.25"},
      {"%c{cueout}|%c{Nothing}|%c", "||"},
      {"%E", "Fade"},
      {"%I|%J", "Music|Music"},
      {"%u{Mood}|%u{Other}", "Calm|"},
      {"%U|%V|%k", "42|X-7|/icons/a.png"},
      {"%K", ""},
      {"%1|%2|%3|%4", "/music/Band - Song.mp3|Band - Song.mp3|Band - Song|B"},
      {"%i{Album}|%i{Year}", "Best|"},
      // What is not a placeholder stays; every unknown letter disappears.
      {"100% sure", "100% sure"},
      {"50%", "50%"},
      {"a%%b", "ab"},
      {"%Z|%B|%é|%{x}", "|||x}"},
      {"%b{open", "Song{open"},
      {"%b{ignored}", "Song"},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(Expand(pattern), expected) << pattern;

  // Set only after the table has run, because the table expects %K to be empty for an item without
  // icon data.
  Item->GetIconData()->SetBase64String("YWJj");
  EXPECT_EQ(Expand("%K"), "YWJj");
}

// %d counts 100-nanosecond units in 64 bits: an unknown duration gives nothing, an absurd one the
// largest count.
TEST_F(Templates, DurationTicksOfUnknownAndAbsurdDurations) {
  // Infinities and NaN have no count and give empty text, whereas finite values beyond the range
  // are clamped. 2^63 is one more than the largest signed 64-bit count, so it has to be clamped
  // before it is converted. The last case comes to -0.1 units and must print as 0, without a sign.
  const std::pair<double, const char*> cases[] = {
      {std::numeric_limits<double>::infinity(), ""},
      {-std::numeric_limits<double>::infinity(), ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {1e300, "9223372036854775807"},
      {-1e300, "-9223372036854775808"},
      {922337203685.4775, "9223372036854775807"},  // 2^63 after rounding
      {1.5, "15000000"},
      {-0.00000001, "0"},
  };
  for (const auto& [duration, expected] : cases)
    EXPECT_EQ(ExpandTemplate("%d", Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()), "uid-1", Time, duration),
              expected)
        << duration;
}

// A letter that does not fit the item gives empty text and not an error. The spot has a title but
// no file name, tags or cue points, so one value and four empty ones remain.
TEST_F(Templates, ItemLettersNeedTheirKindOfItem) {
  TRef<TSpotItem> spot = MakeRef<TSpotItem>(Fixture.Data());
  spot->SetTitle("Spot");
  EXPECT_EQ(Expand("%b|%1|%2|%i{Album}|%c{CueIn}", TRef<IPlaylistItem>(spot.Get())), "Spot||||");
  // Without an item the item letters are empty, yet the time letters still work. %e is empty too,
  // although a duration is passed.
  EXPECT_EQ(Expand("%b|%a|%e|%Y", nullptr), "|||2024");
  // Without an instance there is no runtime data to look up, so %R is empty and %# falls back to
  // 0.
  EXPECT_EQ(ExpandTemplate("%R{Show}%#", nullptr, nullptr, "", Time, 0), "0");
}

TEST_F(Templates, FullPathKeepsAddressesAndStoredWindowsPaths) {
  // Only a relative local name is expanded against the current folder; what is absolute elsewhere
  // (a stream address, a drive letter, a share) stays as the item holds it.
  const std::pair<const char*, const char*> cases[] = {
      {"http://radio.example/live.mp3", "http://radio.example/live.mp3"},
      {"https://cdn.example/a//b.mp3", "https://cdn.example/a//b.mp3"},
      {"ftp://host/x.wav", "ftp://host/x.wav"},
      {"dbserver://7", "dbserver://7"},
      {"C:\\Music\\a.mp3", "C:\\Music\\a.mp3"},
      {"\\\\server\\share\\b.mp3", "\\\\server\\share\\b.mp3"},
      {"/music/./x/../a.mp3", "/music/a.mp3"},
  };
  // The address containing a//b keeps its double slash, so it is not cleaned up like a path,
  // whereas the absolute local name /music/./x/../a.mp3 is reduced to /music/a.mp3.
  for (const auto& [filename, expected] : cases) {
    Item->SetFilename(filename);
    EXPECT_EQ(Expand("%1"), expected) << filename;
  }
  Item->SetFilename("rel/a.mp3");
  EXPECT_EQ(Expand("%1"), (std::filesystem::current_path() / "rel/a.mp3").string());
}

TEST_F(Templates, SubstitutedValuesAreNotExpandedAgain) {
  // Title and artist each name the other's letter. Expanding the results again would swap them
  // back and forth without end; a single pass leaves both as plain text.
  Item->SetTitle("%a 100%");
  Item->SetArtist("%b");
  EXPECT_EQ(Expand("%b / %a"), "%a 100% / %b");
  EXPECT_EQ(ExpandTemplate("%g", Fixture.Tarvok(), nullptr, "%Y", Time, 0), "%Y");
}

// The filter is applied to each inserted value before it joins the result, so the slashes and dots
// written in the template itself survive. "../../x" first turns into ".._.._x" and then, with its
// leading dot replaced, into "_._.._x".
TEST_F(Templates, ValueFilterSeesOnlySubstitutedValues) {
  Item->SetTitle("../../x");
  EXPECT_EQ(ExpandTemplate("/logs/../%b/%a.txt", Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()), "", Time, 0,
                           SanitizeFileNameValue),
            "/logs/../_._.._x/Band.txt");
  Fixture.Instance->SetRuntimeData("Show", "../up");
  // The text made by %T is exempt from the filter: its quoted slash still separates 2024 from 03.
  // The runtime value and the identifier are filtered, so neither can add a folder level.
  EXPECT_EQ(ExpandTemplate("/logs/%T{yyyy'/'mm}/%R{Show}-%g", Fixture.Tarvok(), nullptr, "a/b", Time, 0,
                           SanitizeFileNameValue),
            "/logs/2024/03/_._up-a_b");
  // Slashes of both kinds become underscores, and so does a dot at the start, but only the first
  // one: ".." gives "_.". Dots further in stay, and control characters are dropped without a
  // replacement.
  const std::pair<const char*, const char*> cases[] = {
      {"..", "_."}, {".", "_"}, {"a/b\\c", "a_b_c"}, {".hidden", "_hidden"}, {"Mr. X", "Mr. X"}, {"a\nb\tc", "abc"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(SanitizeFileNameValue(value), expected) << value;
}

// The number of pluses is the index of the entry: none means entry 0, one means entry 1. %++b
// points past the two entries and is empty. Pluses without a letter after them disappear, while
// the blank in "%+ y" is kept.
TEST_F(Templates, ListFormPicksEntriesByPluses) {
  TRef<IPlaylist> list(MakeRef<TTemporaryPlaylist>(Fixture.Data(), false).Get());
  list->Add(TRef<IInterface>(Item.Get()));
  list->Add(TRef<IInterface>(Fixture.Song("Jingle").Get()));
  const std::pair<const char*, const char*> cases[] = {
      {"%b|%+b|%++b|%Y", "Song|Jingle||2024"},
      {"%+c{CueIn}|%c{CueIn}", "0|1.25"},
      {"x%+", "x"},
      {"%+ y", " y"},
      {"%++", ""},
      {"100% sure", "100% sure"},
  };
  for (const auto& [pattern, expected] : cases)
    EXPECT_EQ(ExpandPlaylistTemplate(pattern, Fixture.Tarvok(), list, "", Time, 0), expected) << pattern;
  // Without a list the item letters are empty, but the date is still filled in.
  EXPECT_EQ(ExpandPlaylistTemplate("%b%Y", Fixture.Tarvok(), nullptr, "", Time, 0), "2024");
}

TEST_F(Templates, UpcomingItemsComeFromThePlaylistHoldingTheItem) {
  auto titles = [](const TRef<IPlaylist>& iList) {
    std::string text;
    for (int i = 0; i < iList->GetCount(); ++i) text += (i ? "," : "") + iList->GetItem(i)->GetTitle();
    return text;
  };
  const TPlaylistItemTypes music{pitMusic};
  // With no engine registered, and below with an engine that has no playlists, the result is the
  // item alone.
  EXPECT_EQ(titles(BuildUpcomingItemList(Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()), music)), "Song");

  TRef<test::TTestEngine> engine = Fixture.Engine();
  EXPECT_EQ(titles(BuildUpcomingItemList(Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()), music)), "Song");

  // Adds a playlist to the engine; the order of the calls decides which one counts as the first.
  // iNext is the index reported as the next entry to play.
  auto playlist = [&](std::vector<TRef<TSongItem>> iItems, int iNext) {
    auto control = MakeRef<test::TTestPlaybackControl>(Fixture.Data());
    for (const auto& item : iItems) control->Add(TRef<IInterface>(item.Get()));
    control->NextIndex = iNext;
    engine->Playlists.push_back(control);
    return control;
  };
  // Here A lies before the next index and B on it, so B is what this playlist has to offer.
  auto first = playlist({Fixture.Song("A"), Fixture.Song("B")}, 1);
  TRef<TSongItem> played = Fixture.Song("Played");
  TRef<TSongItem> overflow = Fixture.Song("Overflow");
  TRef<TSongItem> history = Fixture.Song("Old");
  // The next index is 2, just after Item at 1. From there on Overflow is dropped for its flag,
  // Jingle for its type and Old for its history state, which leaves Next and Later behind the item
  // itself.
  auto second = playlist({played, Item, overflow, Fixture.Song("Jingle", pitJingle), Fixture.Song("Next"), history,
                          Fixture.Song("Later")},
                         2);
  // The flag and the state belong to the entry in this playlist and not to the item, so they can
  // be set only once the items have been added.
  second->GetMetadataOfItem(TRef<IPlaylistItem>(overflow.Get()))->SetStatusFlags({pisfOverflow});
  second->GetMetadataOfItem(TRef<IPlaylistItem>(history.Get()))->SetState(pisHistory);

  EXPECT_EQ(titles(BuildUpcomingItemList(Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()), music)),
            "Song,Next,Later");
  // With jingles allowed as well, the jingle returns at its own place in the playlist order.
  EXPECT_EQ(titles(BuildUpcomingItemList(Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()),
                                         TPlaylistItemTypes{pitMusic, pitJingle})),
            "Song,Jingle,Next,Later");
  // An item of no later playlist: the first playlist's upcoming entries.
  EXPECT_EQ(titles(BuildUpcomingItemList(Fixture.Tarvok(), TRef<IPlaylistItem>(Fixture.Song("Cart").Get()), music)),
            "Cart,B");
  // The list shares the items and leaves the engine's playlist as it was.
  TRef<IPlaylist> list = BuildUpcomingItemList(Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()), music);
  // The same object and not a copy. Releasing the list afterwards must therefore take nothing out
  // of the playlist, which still counts 7 entries.
  EXPECT_EQ(list->GetItem(0).Get(), static_cast<IPlaylistItem*>(Item.Get()));
  list = nullptr;
  EXPECT_EQ(second->GetCount(), 7);
  EXPECT_EQ(Item->GetTitle(), "Song");
}

TEST_F(Templates, CapturedUpcomingItemsFollowTheItemAndWaitForNoBusyPlaylist) {
  auto titles = [](const TRef<IPlaylist>& iList) {
    std::string text;
    for (int i = 0; i < iList->GetCount(); ++i) text += (i ? "," : "") + iList->GetItem(i)->GetTitle();
    return text;
  };
  TRef<test::TTestEngine> engine = Fixture.Engine();
  auto playlist = [&](std::vector<TRef<TSongItem>> iItems, int iNext) {
    auto control = MakeRef<test::TTestPlaybackControl>(Fixture.Data());
    for (const auto& item : iItems) control->Add(TRef<IInterface>(item.Get()));
    control->NextIndex = iNext;
    engine->Playlists.push_back(control);
    return control;
  };
  auto first = playlist({Fixture.Song("A"), Fixture.Song("B")}, 1);
  TRef<TSongItem> overflow = Fixture.Song("Overflow");
  TRef<TSongItem> history = Fixture.Song("Old");
  // The next index still on the item itself, as while its player counts as the next one.
  auto second = playlist({Fixture.Song("Played"), Item, overflow, Fixture.Song("Jingle", pitJingle),
                          Fixture.Song("Next"), history, Fixture.Song("Later")},
                         1);
  second->GetMetadataOfItem(TRef<IPlaylistItem>(overflow.Get()))->SetStatusFlags({pisfOverflow});
  second->GetMetadataOfItem(TRef<IPlaylistItem>(history.Get()))->SetState(pisHistory);

  const TPlaylistItemTypes all = TPlaylistItemTypes::All();
  // Filters with all types, so the titles show everything the capture holds. The type is applied
  // when the capture is read, and one capture can serve several filters.
  auto captured = [&](const TRef<IUpcomingItems>& iItems) { return FilterUpcomingItems(Fixture.Data(), iItems, all); };
  TRef<IUpcomingItems> taken = CaptureUpcomingItems(Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()));
  // The next index points at the item itself, yet the item is listed once.
  EXPECT_EQ(titles(captured(taken)), "Song,Jingle,Next,Later");
  EXPECT_EQ(titles(FilterUpcomingItems(Fixture.Data(), taken, TPlaylistItemTypes{pitMusic})), "Song,Next,Later");
  // Taken once: what the playlist does afterwards does not reach it.
  second->Delete(4);
  // Entry 4, now deleted, was Next, and it is still listed.
  EXPECT_EQ(titles(captured(taken)), "Song,Jingle,Next,Later");
  EXPECT_EQ(titles(captured(CaptureUpcomingItems(Fixture.Tarvok(), TRef<IPlaylistItem>(Fixture.Song("Cart").Get())))),
            "Cart,B");

  // A playlist another thread holds is not waited for: the item alone.
  std::promise<void> held, done;
  // BeginUpdate and EndUpdate run on the same thread, so the playlist stays held by the other
  // thread for as long as this test needs.
  std::thread holder([&] {
    second->BeginUpdate();
    held.set_value();
    done.get_future().wait();
    second->EndUpdate();
  });
  // Waits until the lock is really taken; otherwise the capture could run first and see a free
  // playlist.
  held.get_future().wait();
  // The items share the held lock: read once it is free again.
  TRef<IUpcomingItems> alone = CaptureUpcomingItems(Fixture.Tarvok(), TRef<IPlaylistItem>(Item.Get()));
  // Set only after the capture has returned. A capture that waited for the playlist would
  // therefore hang here, because its holder waits for this signal.
  done.set_value();
  holder.join();
  EXPECT_EQ(titles(captured(alone)), "Song");
}

TEST_F(Templates, ArtistTitleAndRampTexts) {
  EXPECT_EQ(FormatArtistTitle(TRef<IPlaylistItem>(Item.Get())), "Song - Band");
  Item->SetArtist("");
  EXPECT_EQ(FormatArtistTitle(TRef<IPlaylistItem>(Item.Get())), "Song");

  TRef<IPlaylistItem> item(Fixture.Song("Ramps").Get());
  item->SetDuration(200);
  item->SetCuePosition(ptRamp1, 10);
  item->SetCuePosition(ptRamp2, 20);
  item->SetCuePosition(ptRamp3, 300);  // counts up to the display end
  // From position 5 the ramps at 10 and 20 are 5 s and 15 s away, and the one at 300 is cut to the
  // duration: 200 - 5 = 195 s, or 03:15. The flag true limits the text to the next ramp.
  EXPECT_EQ(FormatRampTime(item, true, "nn:ss", "|", 5), "00:05");
  EXPECT_EQ(FormatRampTime(item, false, "nn:ss", "|", 5), "00:05|00:15|03:15");
  // At 15 the first ramp has passed and drops out, leaving 20 - 15 = 5 s and 200 - 15 = 185 s.
  EXPECT_EQ(FormatRampTime(item, false, "nn:ss", "|", 15), "00:05|03:05");
  EXPECT_EQ(FormatRampTime(item, true, "nn:ss", "|", 250), "");
  item->SetCuePosition(ptCueIn, 12);  // a ramp before the cue-in counts from the cue-in
  // Counted from the cue-in at 12: the ramp at 10 is gone, 20 - 12 gives 8 s and 200 - 12 gives
  // 188 s.
  EXPECT_EQ(FormatSourceRampTime(item, nullptr, false, "nn:ss", "|"), "00:08|03:08");
  EXPECT_EQ(FormatRampTime(TRef<IPlaylistItem>(MakeRef<TSpotItem>(Fixture.Data()).Get()), true, "nn:ss", "|", 0), "");

  TRef<IPlaylistItem> one(Fixture.Song("One").Get());
  one->SetDuration(100);
  one->SetCuePosition(ptCueIn, 50);
  one->SetCuePosition(ptRamp2, 40);
  // The ramp at 40 lies before the cue-in at 50 and counts as zero, just like the two unset ones.
  // With the first flag true the zeros are written out; with it false the text is empty.
  EXPECT_EQ(FormatRampDurations(one, nullptr, "n:ss", " / ", true, false, false), "0:00 / 0:00 / 0:00");
  EXPECT_EQ(FormatRampDurations(one, nullptr, "n:ss", " / ", false, false, false), "");
  EXPECT_EQ(FormatRampDurations(one, nullptr, "n:ss", " / ", true, false, true), "0:00");
  one->SetCuePosition(ptCueIn, 0);
  one->SetCuePosition(ptRamp3, 70);
  // With the cue-in at 0 the ramps count in full: 40 s and 70 s, the latter as 1:10. The last flag
  // reduces the text to a single value, here 0:40.
  EXPECT_EQ(FormatRampDurations(one, nullptr, "n:ss", " / ", true, false, false), "0:00 / 0:40 / 1:10");
  EXPECT_EQ(FormatRampDurations(one, nullptr, "n:ss", " / ", true, false, true), "0:40");
  EXPECT_EQ(FormatRampDurations(TRef<IPlaylistItem>(MakeRef<TSpotItem>(Fixture.Data()).Get()), nullptr, "n:ss", "/",
                                true, false, false),
            "");
}

TEST_F(Templates, DataFolderRoundTrip) {
  const TRef<ITarvokInstance> instance = Fixture.Tarvok();
  const std::string root = instance->GetRootFolder();
  // The root must end in a slash, because the paths below are formed by appending to it.
  ASSERT_EQ(root.back(), '/');
  const std::string path = root + "db/music.qzdb";
  const std::string stored = MakeDataFolderRelative(instance, path);
  // The placeholder and its backslash replace the root together with its slash; the rest of the
  // path keeps its own slashes.
  EXPECT_EQ(stored, "$DATAFOLDER\\db/music.qzdb");
  EXPECT_EQ(ExpandDataFolder(instance, stored), path);
  EXPECT_EQ(MakeDataFolderRelative(instance, root), "$DATAFOLDER\\");
  EXPECT_EQ(ExpandDataFolder(instance, "$DATAFOLDER\\"), root);

  // The root is compared by case, so an upper-case spelling counts as another folder and is left
  // alone.
  std::string otherCase = root;
  for (char& c : otherCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* unchanged[] = {"/elsewhere/a.qzdb", "db/relative"};
  for (const char* p : unchanged) EXPECT_EQ(MakeDataFolderRelative(instance, p), p);
  EXPECT_EQ(MakeDataFolderRelative(instance, otherCase + "a"), otherCase + "a");
  EXPECT_EQ(MakeDataFolderRelative(instance, root.substr(0, root.size() - 1)), root.substr(0, root.size() - 1));
  // A sibling folder such as root2 begins with the same characters but is not inside the root. The
  // slash has to be part of the comparison to tell them apart.
  EXPECT_EQ(MakeDataFolderRelative(instance, root.substr(0, root.size() - 1) + "2/x"),
            root.substr(0, root.size() - 1) + "2/x");
  // Expansion needs the exact placeholder: at the start, in capitals and followed by a backslash.
  for (const char* p : {"$DATAFOLDER/x", "$datafolder\\x", "x$DATAFOLDER\\"})
    EXPECT_EQ(ExpandDataFolder(instance, p), p);
}

}  // namespace
}  // namespace tarvok
