// Tests of the M3U importer and exporter: the directive lines both ways, database items, errors of
// single lines, includes, encodings, and a player reading an exported file.
#include "playlist/m3u_filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "classes/test_instance.h"
#include "classes/text_functions.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/import_fixtures.h"
#include "playlist/infinite_silence.h"
#include "playlist/model_creators.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"
#include "support/peer_tools.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using test::ErrorOf;
using test::Lines;
using test::ReadFile;
using test::RunProgram;
using test::TImportTest;
using test::TMemoryDBConnection;
using test::TProgramResult;
using test::Tool;
namespace fs = std::filesystem;

// File lines become file items of the name without touching the disk; the tasks asked are kept.
class TRecordingCreators : public TPlaylistModelCreators {
 public:
  // The title is the file name without folder and extension, so "song.mp3" gives "song". Tests use
  // that to see that a line left the title alone.
  TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                                 const TFileImportTasks& iTasks) override {
    Tasks.push_back(iTasks);
    auto item = MakeRef<TFilePlaylistItem>(iInstance);
    item->SetFilename(iFilename);
    item->SetTitle(fs::path(iFilename).stem().string());
    return TRef<IPlaylistItem>(item.Get());
  }
  // Grows with each file line over several loads, so a test that looks at positions has to clear
  // it before loading.
  std::vector<TFileImportTasks> Tasks;
};

// A file item that also answers as a break: the first kind of the exporter's order writes it.
class TFileBreakItem : public TFilePlaylistItem, public virtual IBreakPlaylistItem {
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
};

// Writes whole values without decimals, so that 30.0 reads "30" in the expected texts; others,
// such as 1.5, go through the general float format.
std::string Seconds(TTimeValue iValue) {
  return iValue == std::floor(iValue) ? std::to_string(static_cast<long long>(iValue)) : FloatToStrGeneral(iValue);
}

// Declared ahead because the two overloads call each other: an item with contents describes its
// playlists, and a playlist describes its items.
std::string Describe(const TRef<IPlaylist>& iPlaylist);

// One line per item: its kind and texts, then the pending settings that landed on it.
std::string Describe(const TRef<IPlaylistItem>& iItem) {
  // The order of the branches matters, since an item may answer to several interfaces.
  // TFileBreakItem is both file and break and is described as a file because that question comes
  // first.
  std::string text;
  if (auto file = Supports<IFilePlaylistItem>(iItem)) {
    text = "File " + file->GetFilename();
  } else if (Supports<IBreakPlaylistItem>(iItem)) {
    text = "Break " + iItem->GetTitle();
  } else if (Supports<IDummyPlaylistItem>(iItem)) {
    text = "Dummy " + iItem->GetTitle() + " / " + iItem->GetArtist();
  } else if (auto command = Supports<ICommandPlaylistItem>(iItem)) {
    text = "Command [" + iItem->GetTitle() + "] " + command->GetCommand();
  } else if (Supports<ISilencePlaylistItem>(iItem)) {
    text = "Silence " + Seconds(iItem->GetDuration()) + " " + iItem->GetTitle();
  } else if (auto stream = Supports<IStreamPlaylistItem>(iItem)) {
    // Endless and finite streams share the interface, so the concrete class decides. An endless
    // one prints a word in place of its duration.
    const bool endless = dynamic_cast<TInfiniteStreamPlaylistItem*>(stream.Get()) != nullptr;
    text = "Stream " + (endless ? std::string("endless") : Seconds(iItem->GetDuration())) + " [" +
           iItem->GetTitle() + "] " + stream->GetURL();
  } else if (auto regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    text = "Regions " + iItem->GetTitle();
    // The counter is an int because a uint8_t wraps from 255 to 0 and the loop would not end.
    // HasContent is asked first, so regions without content are left out of the text.
    for (int r = 1; r <= 255; ++r)
      if (regions->HasContent(static_cast<uint8_t>(r)))
        text += " " + std::to_string(r) + ":{" + Describe(regions->GetContent(static_cast<uint8_t>(r))) + "}";
  } else if (auto container = Supports<IContainerPlaylistItem>(iItem)) {
    text = "Container " + iItem->GetTitle() + " {" + Describe(container->GetPlaylist()) + "}";
  } else {
    text = "Other " + iItem->GetTitle();
  }
  if (iItem->GetColor() != clNone) text += " color=" + ColorToHTML(iItem->GetColor());
  if (iItem->GetTiming() == timHard) {
    // The fixed time is a fraction of a day: 0.75 * 86400 is 64800 seconds, printed as 18:00:00.
    // Rounding is needed because most clock times have no exact binary fraction, and cutting off
    // could show one second less.
    const long long s = std::llround(iItem->GetFixTime() * 86400);
    text += Format(" hard=%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  }
  return text;
}

std::string Describe(const TRef<IPlaylist>& iPlaylist) {
  std::string text;
  // Nested playlists are joined on one line with "; ", which lets an expected text show a whole
  // container between braces.
  for (int i = 0; i < iPlaylist->GetCount(); ++i) text += (i ? "; " : "") + Describe(iPlaylist->GetItem(i));
  return text;
}

std::vector<std::string> Items(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> items;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) items.push_back(Describe(iPlaylist->GetItem(i)));
  return items;
}

std::string Joined(const std::vector<std::string>& iLines) {
  std::string text;
  // The last line gets its line end too, so the text has as many CR LF pairs as there are lines.
  for (const std::string& line : iLines) text += line + "\r\n";
  return text;
}

struct M3UFiles : TImportTest {
  // Kept as a member, besides being given to the factory in SetUp, so that tests can make items
  // with it and read its Tasks.
  TRef<TRecordingCreators> Creators = MakeRef<TRecordingCreators>();

  void SetUp() override {
    // The base class goes first; the registrations below work on the factory of the instance data.
    TImportTest::SetUp();
    RegisterM3UFilters(Factory());
    for (TRef<IFactoryClass> c : {CreateAdapter<TStreamPlaylistItem>(), CreateAdapter<TInfiniteStreamPlaylistItem>(),
                                  CreateAdapter<TRegionContainerPlaylistItem>()})
      Factory().RegisterClass(IPlaylistItem::IID, c, 0);
    // From here on file lines go through TRecordingCreators, so the mp3 files named in most tests
    // need not exist.
    Factory().SetModelCreators(TRef<IModelCreators>(Creators.Get()));
  }

  TRef<IPlaylist> Load(const std::string& iPath, const TRef<IDatabase>& iDatabase = nullptr) {
    // A new importer for each load, so nothing carries over from one to the next. Its warnings are
    // lost with it; a test that wants them makes its own importer.
    return MakeRef<TM3UPlaylistImporter>(Data())->LoadPlaylist(iPath, iDatabase, nullptr);
  }
  TRef<IPlaylist> LoadText(const std::vector<std::string>& iLines, const TRef<IDatabase>& iDatabase = nullptr) {
    // Uses one fixed file name, so a second call in the same test writes to the same "list.m3u".
    return Load(Write("list.m3u", Joined(iLines)), iDatabase);
  }
  // Builds the absolute path expected for a relative entry. The normalising works on the text
  // alone, so it also serves for files that do not exist.
  std::string In(const std::string& iName) { return (Root.Path() / iName).lexically_normal().string(); }

  TRef<IPlaylistItem> File(const std::string& iName) {
    auto item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(iName);
    return TRef<IPlaylistItem>(item.Get());
  }
  // Returns the type it was given, so the result can still be used through its own interface. A
  // duration of 0 means "not given" and leaves the item's own duration in place.
  template <class T>
  TRef<T> Titled(TRef<T> iItem, const std::string& iTitle, TTimeValue iDuration = 0) {
    iItem->SetTitle(iTitle);
    if (iDuration != 0) iItem->SetDuration(iDuration);
    return iItem;
  }
};

// The edge cases of the format, each read from a file in a folder that is not the current one.
TEST_F(M3UFiles, DirectivesReadBackAsTheirItems) {
  // If the two folders were the same, entries resolved against the current folder instead of the
  // list's folder would pass unnoticed.
  ASSERT_NE(fs::current_path(), Root.Path());
  const fs::path before = fs::current_path();
  struct TCase {
    const char* Name;
    std::vector<std::string> Lines;
    std::vector<std::string> Items;
  };
  const std::string a = In("a.mp3"), b = In("sub/b.mp3");
  // Some results follow from rules that the case names do not give: "1:30" is minutes and seconds
  // and makes 90, a stream without a title takes its address as title, and a command without one
  // is titled "COMMAND". A blank line yields no item. "../up.mp3" resolves to the folder above the
  // list, while drive, share and http names stay as written.
  const std::vector<TCase> cases = {
      {"container of two files and a silence",
       {"#Tarvok BEGINCONTAINER Opener", "a.mp3", "sub/b.mp3", "#Tarvok SILENCE 30 Pause", "#Tarvok ENDCONTAINER"},
       {"Container Opener {File " + a + "; File " + b + "; Silence 30 Pause}"}},
      {"endless stream, with and without a title",
       {"#Tarvok STREAM - [News] http://radio.example/news", "#Tarvok STREAM - http://radio.example/live",
        "#Tarvok STREAM 1:30 [Feed] http://radio.example/feed"},
       {"Stream endless [News] http://radio.example/news",
        "Stream endless [http://radio.example/live] http://radio.example/live",
        "Stream 90 [Feed] http://radio.example/feed"}},
      {"colour on the next item only", {"#Tarvok COLOR #FF0000", "a.mp3", "a.mp3"},
       {"File " + a + " color=#FF0000", "File " + a}},
      {"hard fixed time", {"#Tarvok FIXTIME 18:00:00", "a.mp3"}, {"File " + a + " hard=18:00:00"}},
      {"regions 1 and 3; the colour waits for the item after the region container",
       {"#Tarvok COLOR #00FF00", "#Tarvok BEGINREGIONCONTAINER Local news", "#Tarvok BEGINREGION 1", "a.mp3",
        "#Tarvok ENDREGION", "ignored line", "#Tarvok BEGINREGION 3", "sub/b.mp3", "#Tarvok ENDREGION",
        "#Tarvok ENDREGIONCONTAINER", "a.mp3"},
       {"Regions Local news 1:{File " + a + "} 3:{File " + b + "}", "File " + a + " color=#00FF00"}},
      {"a region container's end with a trailing blank",
       {"#Tarvok BEGINREGIONCONTAINER R", "#Tarvok BEGINREGION 2", "a.mp3", "#Tarvok ENDREGION",
        "#Tarvok ENDREGIONCONTAINER   ", "sub/b.mp3"},
       {"Regions R 2:{File " + a + "}", "File " + b}},
      {"a database that is not configured", {"#Tarvok ID 17 nowhere"}, {"Dummy Invalid database / Error"}},
      {"a stray container end ends the import", {"a.mp3", "#Tarvok ENDCONTAINER", "sub/b.mp3"}, {"File " + a}},
      {"simple kinds, comments and unknown directives",
       {"# a comment", "#Tarvok NOSUCH 1", "#Tarvok BREAK Top of the hour", "#Tarvok DUMMY 65 Placeholder",
        "#Tarvok COMMAND [Jingles] PLAYER 1-1 START", "#Tarvok COMMAND PLAYER 1-2 STOP", "  ", "../up.mp3",
        "C:\\Music\\win.mp3", "\\\\server\\share\\x.mp3", "http://host/a.mp3"},
       {"Break Top of the hour", "Dummy Placeholder / ", "Command [Jingles] PLAYER 1-1 START",
        "Command [COMMAND] PLAYER 1-2 STOP", "File " + (Root.Path().parent_path() / "up.mp3").string(),
        "File C:\\Music\\win.mp3", "File \\\\server\\share\\x.mp3", "File http://host/a.mp3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT(Items(LoadText(c.Lines)), ElementsAreArray(c.Items));
  }
  // The importer must resolve relative names without switching the process's current folder, which
  // other code in the process shares.
  EXPECT_EQ(fs::current_path(), before);
}

// Every line form, read back as the items written (the silence's half second is not kept).
TEST_F(M3UFiles, ExportWritesOneLineFormPerKindAndReadsBack) {
  TRef<IPlaylist> playlist = Creators->CreatePlaylist(Data());
  TRef<IContainerPlaylistItem> container = Titled(Creators->CreateContainerPlaylistItem(Data()), "Box");
  container->GetPlaylist()->Add(TRef<IInterface>(File("/srv/a b.mp3").Get()));
  container->GetPlaylist()->Add(TRef<IInterface>(File("/srv/Лист.mp3").Get()));
  // The fractions in this test are there to be cut off, not rounded: 30.5 is written as 30, 90.9
  // as 90 and 65.9 as 65.
  TRef<ISilencePlaylistItem> pause = Titled(Creators->CreateSilencePlaylistItem(Data()), "Pause", 30.5);
  container->GetPlaylist()->Add(TRef<IInterface>(pause.Get()));
  TRef<IRegionContainerPlaylistItem> regions = Titled(Creators->CreateRegionContainerPlaylistItem(Data()), "Local");
  regions->GetContent(1)->Add(TRef<IInterface>(File("/srv/north.mp3").Get()));
  // Region 2 stays empty, so the exporter has to pass over it and still write 3 as the second
  // region's number.
  regions->GetContent(3)->Add(TRef<IInterface>(File("/srv/south.mp3").Get()));
  TRef<ICommandPlaylistItem> command = Titled(Creators->CreateCommandPlaylistItem(Data()), "Go");
  command->SetCommand("PLAYER 1-1 START");
  TRef<IStreamPlaylistItem> finite = Titled(Creators->CreateStreamPlaylistItem(Data()), "Feed", 90.9);
  finite->SetURL("http://radio.example/feed");
  // An endless stream has no length to write, so its line carries "-" where the finite one has
  // seconds.
  auto endless = MakeRef<TInfiniteStreamPlaylistItem>(Data());
  endless->SetTitle("News");
  endless->SetURL("http://radio.example/news");
  // The order here is the order of the expected lines. The line break in "Two\r\nlines" has to
  // become one blank, or the rest of the title would be read as a file name. The endless silence
  // has no line form, so it is missing from the lines and from the items read back.
  for (TRef<IPlaylistItem> item :
       {TRef<IPlaylistItem>(container.Get()), TRef<IPlaylistItem>(regions.Get()), File("/srv/c.mp3"),
        TRef<IPlaylistItem>(Titled(Creators->CreateBreakPlaylistItem(Data()), "Stop here").Get()),
        TRef<IPlaylistItem>(Titled(Creators->CreateDummyPlaylistItem(Data()), "Two\r\nlines", 65.9).Get()),
        TRef<IPlaylistItem>(command.Get()), TRef<IPlaylistItem>(finite.Get()), TRef<IPlaylistItem>(endless.Get()),
        TRef<IPlaylistItem>(MakeRef<TInfiniteSilencePlaylistItem>(Data()).Get()),
        TRef<IPlaylistItem>(Titled(MakeRef<TFileBreakItem>(Data()), "both").Get())})
    playlist->Add(TRef<IInterface>(item.Get()));
  // The file name is set after adding, through the last item, because the loop handled the items
  // as plain IPlaylistItem. The item is then written as its file and not as a BREAK line.
  Supports<IFilePlaylistItem>(playlist->GetItem(playlist->GetCount() - 1))->SetFilename("/srv/both.mp3");

  TRef<IStrings> lines = NewStrings();
  SaveAsM3UData(playlist, lines);
  EXPECT_THAT(Lines(lines),
              ElementsAre("#Tarvok BEGINCONTAINER Box", "/srv/a b.mp3", "/srv/Лист.mp3", "#Tarvok SILENCE 30 Pause",
                          "#Tarvok ENDCONTAINER", "#Tarvok BEGINREGIONCONTAINER Local", "#Tarvok BEGINREGION 1",
                          "/srv/north.mp3", "#Tarvok ENDREGION", "#Tarvok BEGINREGION 3", "/srv/south.mp3",
                          "#Tarvok ENDREGION", "#Tarvok ENDREGIONCONTAINER", "/srv/c.mp3", "#Tarvok BREAK Stop here",
                          "#Tarvok DUMMY 65 Two lines", "#Tarvok COMMAND [Go] PLAYER 1-1 START",
                          "#Tarvok STREAM 90 [Feed] http://radio.example/feed",
                          "#Tarvok STREAM - [News] http://radio.example/news", "/srv/both.mp3"));

  // The lines after an end directive stay for the caller.
  lines->Add("#Tarvok ENDCONTAINER");
  // Stands behind a container end that no container opened, at the outermost level, where the
  // import stops.
  lines->Add("/srv/after.mp3");
  TRef<IPlaylist> back = Creators->CreatePlaylist(Data());
  // The loader takes the lines it has read out of the list, including the end directive it stopped
  // at. That leaves exactly "/srv/after.mp3", and the playlist has no item for it.
  LoadFromM3UData(Data(), back, lines, nullptr, Root.Path().string());
  EXPECT_THAT(Lines(lines), ElementsAre("/srv/after.mp3"));
  EXPECT_THAT(Items(back),
              ElementsAre("Container Box {File /srv/a b.mp3; File /srv/Лист.mp3; Silence 30 Pause}",
                          "Regions Local 1:{File /srv/north.mp3} 3:{File /srv/south.mp3}", "File /srv/c.mp3",
                          "Break Stop here", "Dummy Two lines / ", "Command [Go] PLAYER 1-1 START",
                          "Stream 90 [Feed] http://radio.example/feed",
                          "Stream endless [News] http://radio.example/news",
                          "File /srv/both.mp3"));
}

// The exporter writes UTF-8 without byte-order mark; BOM, UTF-8 and Windows-1252 files all read.
TEST_F(M3UFiles, EncodingsOfFiles) {
  TRef<IPlaylist> playlist = Creators->CreatePlaylist(Data());
  playlist->Add(TRef<IInterface>(File("/srv/Café Лист.mp3").Get()));
  const std::string saved = In("saved.m3u");
  MakeRef<TM3UPlaylistExporter>(Data())->SavePlaylist(playlist, saved, nullptr);
  // Compared byte by byte: no EF BB BF in front, two bytes for each letter outside ASCII, and CR
  // LF at the end.
  EXPECT_EQ(ReadFile(saved), "/srv/Caf\xC3\xA9 \xD0\x9B\xD0\xB8\xD1\x81\xD1\x82.mp3\r\n");

  // The same name in three forms. In the last, the single byte E9 followed by a dot is not valid
  // UTF-8, which is what tells the reader to take the file as Windows-1252. The second also shows
  // that a bare LF ends a line.
  for (const std::string& bytes : {std::string("\xEF\xBB\xBF/srv/Caf\xC3\xA9.mp3\r\n"),
                                   std::string("/srv/Caf\xC3\xA9.mp3\n"), std::string("/srv/Caf\xE9.mp3\r\n")})
    EXPECT_THAT(Items(Load(Write("enc.m3u", bytes))), ElementsAre("File /srv/Café.mp3"));
}

// Seven values set the item's texts, duration and three cue points; fewer set nothing. Any such
// line leaves out the automatic cue.
TEST_F(M3UFiles, ExtraInformationOfTheNextFile) {
  struct TCase {
    std::string Line;
    std::string Artist, Title;
    TTimeValue Duration, CueIn, Ramp1, FadeOut;
  };
  // The values are artist, title, duration in seconds, one that is not checked here, then cue-in,
  // ramp and fade-out in whole milliseconds. 1500 gives 1.5 and 180000 gives 180, while -20, "1.5"
  // and "abc" give 0. Quotes around texts are dropped, and the duration may have a decimal comma.
  // The third line has six values, so the title stays "song", the one made from the file name.
  const std::vector<TCase> cases = {
      {"#EXTINF:SPL:\"The Band\"|\"Morning Song\"|185.5|x|1500|-20|180000", "The Band", "Morning Song", 185.5, 1.5,
       0, 180},
      {"#EXTINF:SPL:A|T|1,5|x|1.5|2000|abc", "A", "T", 1.5, 0, 2, 0},
      {"#EXTINF:SPL:A|T|3|x|1000|2000", "", "song", 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    Creators->Tasks.clear();
    // The same file twice: the second entry shows that the information is used up by the first.
    TRef<IPlaylist> playlist = LoadText({c.Line, "song.mp3", "song.mp3"});
    ASSERT_EQ(playlist->GetCount(), 2);
    TRef<IPlaylistItem> item = playlist->GetItem(0);
    EXPECT_EQ(item->GetArtist(), c.Artist);
    EXPECT_EQ(item->GetTitle(), c.Title);
    EXPECT_DOUBLE_EQ(item->GetDuration(), c.Duration);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), c.CueIn);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), c.Ramp1);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), c.FadeOut);
    ASSERT_EQ(Creators->Tasks.size(), 2u);
    // Holds for the line with six values too: it sets no texts, yet still turns off the automatic
    // cue for the file after it.
    EXPECT_FALSE(Creators->Tasks[0].Contains(fitAutoCue));
    EXPECT_TRUE(Creators->Tasks[1].Contains(fitAutoCue));
    EXPECT_EQ(playlist->GetItem(1)->GetArtist(), "");
  }

  TRef<IPlaylist> typed = LoadText({"#Tarvok TYPE jingle", "a.mp3", "#Tarvok TYPE Nonsense", "a.mp3"});
  // Gives the type an item has without a TYPE line. The second entry must match it, which shows
  // both that an unknown name is ignored and that "jingle" did not carry over.
  const TPlaylistItemType plain = Creators->CreatePlaylistItemFromFile(Data(), "x.mp3", {})->GetItemType();
  EXPECT_EQ(typed->GetItem(0)->GetItemType(), pitJingle);
  EXPECT_EQ(typed->GetItem(1)->GetItemType(), plain);
}

// The named database and no other, else the reference, else the first listed; external IDs where
// the connection asks for them; an item that cannot be made becomes an "Error" item.
TEST_F(M3UFiles, DatabaseItemsByID) {
  TRef<TMemoryDBConnection> first = MakeRef<TMemoryDBConnection>(Data(), "first");
  TRef<TMemoryDBConnection> external = MakeRef<TMemoryDBConnection>(Data(), "external");
  TRef<TMemoryDBConnection> reference = MakeRef<TMemoryDBConnection>(Data(), "reference");
  // The reference database is left out of the list on purpose, so an item from it can have come
  // through the parameter alone.
  for (auto db : {first, external}) Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(db.Get())));
  first->AddItem("7", "From first");
  external->AddItem("7", "From external", "", 0, "EXT-7");
  // With this option the ID in the line is matched against "EXT-7" and not against the internal
  // "7".
  external->SetOptions({dboUseExternalIDs});
  reference->AddItem("7", "From reference");
  reference->AddItem("8", "Raises nothing");

  // Five lines make four items, since FIXTIME gives none. An unknown database name gives an error
  // and is not replaced by the reference. The fixed time of 06:00:00 lands on the item for ID 99
  // although that item could not be made, so the pending setting is used up there.
  const std::vector<std::string> lines = {"#Tarvok ID EXT-7 external", "#Tarvok ID 7", "#Tarvok ID 7 unknown",
                                          "#Tarvok FIXTIME 06:00:00", "#Tarvok ID 99"};
  TRef<IPlaylist> withReference = Creators->CreatePlaylist(Data());
  LoadFromM3UData(Data(), withReference, NewStrings(lines), TRef<IDatabase>(static_cast<IDatabase*>(reference.Get())));
  EXPECT_THAT(Items(withReference),
              ElementsAre("Dummy From external / ", "Dummy From reference / ", "Dummy Invalid database / Error",
                          "Dummy Invalid item ID: 99 / Error hard=06:00:00"));
  // Exactly one request, with the external ID: the lines for other databases did not ask this one
  // as well.
  EXPECT_THAT(external->Requests(), ElementsAre("external EXT-7"));

  // With no reference given, the same "ID 7" goes to the first entry of the instance's database
  // list.
  TRef<IPlaylist> withoutReference = Creators->CreatePlaylist(Data());
  LoadFromM3UData(Data(), withoutReference, NewStrings({"#Tarvok ID 7"}), nullptr);
  EXPECT_THAT(Items(withoutReference), ElementsAre("Dummy From first / "));
}

// A line that raises becomes an error item in its place; the lines after it load.
TEST_F(M3UFiles, ABadLineBecomesAnErrorItem) {
  // Made here and not through Load, because the warnings are read from it afterwards.
  TRef<TM3UPlaylistImporter> importer = MakeRef<TM3UPlaylistImporter>(Data());
  TRef<IPlaylist> playlist = importer->LoadPlaylist(
      Write("bad.m3u",
            Joined({"#Tarvok FIXTIME 25:61:00", "a.mp3", "#Tarvok BEGINREGIONCONTAINER R", "#Tarvok BEGINREGION 0",
                "a.mp3", "#Tarvok ENDREGION", "#Tarvok BEGINREGION 300", "#Tarvok ENDREGION", "#Tarvok BEGINREGION 4",
                    "a.mp3", "#Tarvok ENDREGION", "#Tarvok ENDREGIONCONTAINER", "sub/b.mp3"})),
      nullptr, nullptr);
  // The refused FIXTIME leaves no setting behind, so the file after it has no fixed time. Errors
  // inside the region container go to the surrounding list, ahead of the container itself, which
  // appears once its end is reached. The file inside region 0 gives no item, and 300 is refused
  // rather than cut to eight bits, where it would become region 44.
  EXPECT_THAT(Items(playlist),
              ElementsAre("Dummy M3U IMPORT ERROR: #Tarvok FIXTIME 25:61:00 / ", "File " + In("a.mp3"),
                          "Dummy M3U IMPORT ERROR: #Tarvok BEGINREGION 0 / ",
                          "Dummy M3U IMPORT ERROR: #Tarvok BEGINREGION 300 / ",
                          "Regions R 4:{File " + In("a.mp3") + "}",
                          "File " + In("sub/b.mp3")));
  EXPECT_THAT(playlist->GetItem(0)->GetAttributes()->GetValue("Error Message"), ::testing::Not(""));
  EXPECT_EQ(playlist->GetItem(2)->GetAttributes()->GetValue("Error Message"), "Invalid region: 0 (1 to 255)");
  // One warning for each of the three error items.
  EXPECT_EQ(importer->GetWarnings()->GetCount(), 3);
}

// Fuzz reproducers: a NUL (or another control character) in a title reads as its visible sign and
// survives a save and a load; in an address it makes the line an error item, since the libraries
// would stop at the NUL and reach another host than the one shown.
TEST_F(M3UFiles, ControlCharactersReadAsSignsAndRefuseAddresses) {
  // The length is given explicitly, because building the string from the literal alone would stop
  // at the NUL and leave it empty.
  const std::string nul("\0", 1);
  TRef<IPlaylist> read =
      LoadText({"#Tarvok DUMMY 5 Be" + nul + "fore\x01", "#Tarvok STREAM - [Ne" + nul + "ws] http://radio.example/news",
                "#Tarvok BEGINCONTAINER Bo\x1Bx", "a.mp3", "#Tarvok ENDCONTAINER",
                "#Tarvok STREAM 30 [News] http://evil.example" + nul + "@good.example/",
                "http://evil.example" + nul + "@good.example/a.mp3"});
  const std::string error = "Dummy M3U IMPORT ERROR: ";
  // The sign is the character at U+2400 plus the code: NUL becomes U+2400, 01 becomes U+2401 and
  // 1B becomes U+241B. The title of an error item shows the refused line in the same way.
  EXPECT_THAT(Items(read),
              ElementsAre("Dummy Be\u2400fore\u2401 / ", "Stream endless [Ne\u2400ws] http://radio.example/news",
                          "Container Bo\u241Bx {File " + In("a.mp3") + "}",
                          error + "#Tarvok STREAM 30 [News] http://evil.example\u2400@good.example/ / ",
                          error + "http://evil.example\u2400@good.example/a.mp3 / "));
  // Items 3 and 4 are the stream address and the file line; the first three carry the characters
  // in titles and load as usual.
  for (int i : {3, 4})
    EXPECT_THAT(read->GetItem(i)->GetAttributes()->GetValue("Error Message"), ::testing::HasSubstr("control character"));

  TRef<IStrings> lines = NewStrings();
  SaveAsM3UData(read, lines);
  for (const std::string& line : Lines(lines)) EXPECT_TRUE(IsStorableText(line)) << line;
  // Error items are written as ordinary dummy lines with their title, so reading them back gives
  // the same text and does not raise the error again.
  EXPECT_EQ(Items(LoadText(Lines(lines))), Items(read));
}

// Included playlists join with their entries; one that includes itself, directly or through another
// file, gives one error item; an unreadable file names its cause.
TEST_F(M3UFiles, IncludesAndLoadErrors) {
  // The folder has to exist before the inner list can be written into it.
  fs::create_directories(Root.Path() / "sub");
  // Names in an included list are relative to that list's folder: "b.mp3" is found in sub, and
  // "../outer.m3u" leads back to the file that included it.
  Write("sub/inner.m3u", "b.mp3\r\n#Tarvok INCLUDE ../outer.m3u\r\n");
  const std::string outer = Write("outer.m3u", "a.mp3\r\n#Tarvok INCLUDE sub/inner.m3u\r\n");
  // The error item carries the line of the inner file, as that is where the circle closes. Entries
  // read before it are kept.
  EXPECT_THAT(Items(Load(outer)),
              ElementsAre("File " + In("a.mp3"), "File " + In("sub/b.mp3"),
                          "Dummy M3U IMPORT ERROR: #Tarvok INCLUDE ../outer.m3u / "));
  EXPECT_THAT(Items(Load(Write("self.m3u", "#Tarvok INCLUDE self.m3u\na.mp3\n"))),
              ElementsAre("Dummy M3U IMPORT ERROR: #Tarvok INCLUDE self.m3u / ", "File " + In("a.mp3")));

  const std::string missing = In("missing.m3u");
  EXPECT_THAT(ErrorOf([&] { Load(missing); }), ::testing::StartsWith("Error loading " + missing + ": "));
  // The check above would also pass with nothing after the colon; this one demands that a cause
  // follows.
  EXPECT_NE(ErrorOf([&] { Load(missing); }), "Error loading " + missing + ": ");
}

// Long files load whole; containers nested without end are refused, not followed to a crash.
TEST_F(M3UFiles, LongAndDeepFiles) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "f" + std::to_string(i) + ".mp3\r\n";
  TRef<IPlaylist> playlist = Load(Write("long.m3u", text));
  // Stops the test if entries are missing, since the next line asks for index 4999.
  ASSERT_EQ(playlist->GetCount(), 5000);
  EXPECT_EQ(Describe(playlist->GetItem(4999)), "File " + In("f4999.mp3"));

  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "#Tarvok BEGINCONTAINER\n";
  // One item at the top is enough here; the point is that the load returns even though none of the
  // 1000 containers is closed.
  EXPECT_EQ(Load(Write("deep.m3u", deep + "a.mp3\n"))->GetCount(), 1);
}

// Side files of entries late in a long run of one folder are found as those of the first entries
// are, also through a link; a side file that came after a load is found by the next load.
TEST_F(M3UFiles, SideFilesOfALongRunOfOneFolder) {
  // Replaces the recording creators, which do not look at the disk, with the real ones that search
  // for side files. The mp3 files themselves are not created in this test.
  Factory().SetModelCreators(TRef<IModelCreators>(MakeRef<TPlaylistModelCreators>().Get()));
  std::string text;
  for (int i = 0; i < 20; ++i) text += "s" + std::to_string(i) + ".mp3\n";
  const std::string list = Write("run.m3u", text);
  const std::string described = "<PlaylistItem Class=\"File\"><Title>Described</Title></PlaylistItem>";
  Write("s1.mp3.mmd", described);
  Write("s15.mp3.mmd", described);
  Write("linked.xml", "<PlaylistItem Class=\"File\"><Title>Linked</Title></PlaylistItem>");
  // The link's name belongs to entry 19 while its target has an unrelated name, so the file has to
  // be found by the name in the folder and read through the link.
  fs::create_symlink(Root.Path() / "linked.xml", Root.Path() / "s19.mp3.mmd");
  // Two tracks in the cue sheet give two cue entries for item 17; its neighbour 18 has no cue
  // sheet and gets none.
  Write("s17.mp3.cue", "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 01:00:00\n");
  auto title = [](const TRef<IPlaylist>& iList, int iIndex) { return iList->GetItem(iIndex)->GetTitle(); };
  TRef<IPlaylist> playlist = Load(list);
  ASSERT_EQ(playlist->GetCount(), 20);
  EXPECT_EQ(title(playlist, 0), "s0");
  EXPECT_EQ(title(playlist, 1), "Described");
  EXPECT_EQ(title(playlist, 15), "Described");
  // Entry 16 has no side file and keeps the name-based title, which shows that the description of
  // entry 15 does not spill over.
  EXPECT_EQ(title(playlist, 16), "s16");
  EXPECT_EQ(title(playlist, 19), "Linked");
  EXPECT_EQ(playlist->GetItem(17)->GetCueData()->GetCount(), 2);
  EXPECT_EQ(playlist->GetItem(18)->GetCueData()->GetCount(), 0);

  // Written between two loads of the same list. What is remembered about a folder's contents may
  // therefore last for one load at most, or entry 18 would keep its old title.
  Write("s18.mp3.mmd", described);
  EXPECT_EQ(title(Load(list), 18), "Described");
}

TEST_F(M3UFiles, FiltersAnswerForTheirExtension) {
  auto importers = Factory().GetClasses(IPlaylistImporter::IID);
  auto m3u = std::find_if(importers.begin(), importers.end(), [](auto& c) { return c->GetClassID() == "M3U"; });
  ASSERT_NE(m3u, importers.end());
  TRef<IFileStorageClass> filter = Supports<IFileStorageClass>(*m3u);
  // Asked in capitals although the file filter is written in lower case, so the match must
  // disregard case.
  EXPECT_TRUE(filter->SupportsExtension("M3U"));
  EXPECT_THAT(Lines(filter->GetFileFilter()), ElementsAre("M3U Playlist (*.m3u)=*.m3u"));
}

// A player reads every file entry of an exported list and takes the directives for comments.
TEST_F(M3UFiles, PlayerPlaysTheFilesOfAnExport) {
  const std::string wav = In("tone.wav");
  // A mono tone of 0.2 seconds is the source for both mp3 files; real audio is needed because an
  // outside program decodes them.
  Tool({"sox", "-n", "-r", "44100", "-c", "1", wav, "synth", "0.2", "sine", "440"});
  // A blank and letters outside ASCII are the parts of a name that an export could spoil for
  // another program.
  std::vector<std::string> names = {In("with blank.mp3"), In("Ünïcødé Лист.mp3")};
  for (const std::string& name : names) Tool({"lame", "--quiet", wav, name});
  TRef<IPlaylist> playlist = Creators->CreatePlaylist(Data());
  TRef<IContainerPlaylistItem> container = Titled(Creators->CreateContainerPlaylistItem(Data()), "Box");
  container->GetPlaylist()->Add(TRef<IInterface>(File(names[0]).Get()));
  container->GetPlaylist()->Add(TRef<IInterface>(Titled(Creators->CreateSilencePlaylistItem(Data()), "Gap", 3).Get()));
  playlist->Add(TRef<IInterface>(container.Get()));
  playlist->Add(TRef<IInterface>(Titled(Creators->CreateBreakPlaylistItem(Data()), "Stop").Get()));
  playlist->Add(TRef<IInterface>(File(names[1]).Get()));
  const std::string list = In("list.m3u");
  MakeRef<TM3UPlaylistExporter>(Data())->SavePlaylist(playlist, list, nullptr);

  // The -@ option reads the list file, -t decodes without playing, and -v makes the player name
  // each track on its error output, which the checks read.
  TProgramResult result = RunProgram({"mpg123", "-v", "-t", "-@", list});
  // An assertion that ends the test, because without a started program the exit code and output
  // say nothing.
  ASSERT_TRUE(result.started) << "mpg123 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The list has six lines: two files and four directives for the container, the silence and the
  // break. "1 of 2" shows that the player counted the files alone.
  EXPECT_THAT(result.err, ::testing::HasSubstr("1 of 2: with blank.mp3"));
  EXPECT_THAT(result.err, ::testing::HasSubstr("2 of 2: Ünïcødé Лист.mp3"));
}

}  // namespace
}  // namespace tarvok
