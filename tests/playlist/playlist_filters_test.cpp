// Tests of the filters of the own files: a day of every item class through the playlist file, what
// older files hold, unknown classes, and the first playlist of a desktop or template.
#include "playlist/playlist_filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "classes/progress_indicator.h"
#include "classes/sxml.h"
#include "playlist/container_item.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/infinite_silence.h"
#include "playlist/live_feed_items.h"
#include "playlist/playlist.h"
#include "playlist/region_container_item.h"
#include "playlist/stream_items.h"
#include "platform/strformat.h"
#include "test_util.h"

// POSIX leaves this declaration to the program. ExitCodeOf passes the variable on, so the tools it
// starts run with the test's own environment.
extern char** environ;

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// With twelve item classes this makes 416 full cycles and eight more entries, so the parts that
// Entry hands out by other remainders (5, 7, 9, 26) meet the classes in many combinations.
constexpr int kEntries = 5000;

// The exit code of a program run with iArgs, its output discarded; fails the test when the program
// cannot be started at all.
int ExitCodeOf(const std::vector<std::string>& iArgs) {
  // The pointers refer to the strings of iArgs, which outlive the call, so nothing is copied. The
  // cast is needed because posix_spawnp takes its arguments as char* although it does not write to
  // them.
  std::vector<char*> argv;
  for (const std::string& arg : iArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  // The argument array has no length of its own; the null pointer marks its end.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both redirections are carried out in the child before the program starts, so the test's own
  // output and error streams stay as they are.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is looked up in PATH. The call returns the error number itself and does not report
  // through errno, which is why rc goes to strerror below.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // int; the failure is recorded here and -1 returned by hand.
    ADD_FAILURE() << iArgs[0] << " could not be started (scripts/install-deps provides it): " << strerror(rc);
    return -1;
  }
  int status = 0;
  // The wait gives the exit status and also clears the ended child from the process table.
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit code. It yields -1, which cannot be mistaken for the 0
  // the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The members depend on their order: Instance is created in the folder of Root, and Classes needs
// the factory of Instance. They are destroyed in reverse, after TearDown has finalized the
// instance.
struct PlaylistFilters : ::testing::Test {
  test::TempDir Root;
  TRef<test::TFileTestInstance> Instance = test::TFileTestInstance::Create(Root.Path().string());
  test::TCoreItemClasses Classes{*Instance->GetFactory()};

  // A playlist file names the class of each entry, and loading fails with "Unknown class" for a
  // name the factory does not know. A class that Entry newly uses must therefore be registered
  // before a day can be loaded.
  PlaylistFilters() {
    IFactory& factory = *Instance->GetFactory();
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TInfiniteSilencePlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TStreamPlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TInfiniteStreamPlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TRegionContainerPlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFiniteLiveFeedPlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TInfiniteLiveFeedPlaylistItem>(), 0);
  }
  void TearDown() override { Instance->Finalize(); }
  std::string Path(const std::string& iName) { return (Root.Path() / iName).string(); }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }

  // Makes an item of class T with the given title. The title is set even when it is empty, so
  // Make("") gives an item without a title, whatever title its class gave it at construction.
  template <class T>
  TRef<IPlaylistItem> Make(const std::string& iTitle) {
    TRef<T> item = MakeRef<T>(Data());
    item->SetTitle(iTitle);
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get()));
  }
  TRef<IPlaylistItem> Silence(const std::string& iTitle, TTimeValue iDuration) {
    TRef<IPlaylistItem> item = Make<TSilencePlaylistItem>(iTitle);
    item->SetDuration(iDuration);
    return item;
  }

  // Entry i of a day that cycles through every registered item class, each with the parts its
  // class can own.
  TRef<IPlaylistItem> Entry(int i) {
    // The class follows from i % 12 and the optional parts from other remainders of i, so the same
    // index gives the same entry on each run. Entry 0 is a file with a backup name, entry 12 a
    // file without one, entry 60 again one with it.
    const std::string n = std::to_string(i);
    TRef<IPlaylistItem> item;
    switch (i % 12) {
      case 0: {
        TRef<TFilePlaylistItem> file = MakeRef<TFilePlaylistItem>(Data());
        file->SetFilename("/srv/music/" + n + " Ölçü.mp3");
        if (i % 5 == 0) file->SetBackupFilename("\\\\server\\share\\" + n + ".mp3");
        item = TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(file.Get()));
        break;
      }
      case 1: item = Make<TDummyPlaylistItem>(""); break;
      case 2: item = Make<TBreakPlaylistItem>(""); break;
      case 3: {
        TRef<TCommandPlaylistItem> command = MakeRef<TCommandPlaylistItem>(Data());
        command->SetCommand("PLAYER 1-" + std::to_string(i % 3 + 1) + " START");
        item = TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(command.Get()));
        break;
      }
      case 4: {
        TRef<TContainerPlaylistItem> container = MakeRef<TContainerPlaylistItem>(Data());
        // The two inner items make the container's entry nest further PlaylistItem elements, and
        // the ampersand in the second title has to be escaped inside that nested element.
        container->GetPlaylist()->Add(TRef<IInterface>(Silence("inner " + n, 3).Get()));
        container->GetPlaylist()->Add(TRef<IInterface>(Silence("inner & " + n, 4).Get()));
        container->SetInnerFadeDuration(0.5);
        item = TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(container.Get()));
        break;
      }
      case 5: item = Silence("", 2 + i % 7); break;
      case 6: item = Make<TInfiniteSilencePlaylistItem>(""); break;
      case 7: {
        TRef<TStreamPlaylistItem> stream = MakeRef<TStreamPlaylistItem>(Data());
        // The ampersand of the query must be escaped in the file; written as it stands, it would
        // make the XML malformed.
        stream->SetURL("http://radio.example/" + n + "?a=1&b=2");
        stream->SetTimeout(i % 4 * 5);
        item = TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(stream.Get()));
        break;
      }
      case 8: {
        TRef<TInfiniteStreamPlaylistItem> stream = MakeRef<TInfiniteStreamPlaylistItem>(Data());
        stream->SetURL("https://radio.example/live");
        item = TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(stream.Get()));
        break;
      }
      case 9: {
        TRef<TRegionContainerPlaylistItem> regions = MakeRef<TRegionContainerPlaylistItem>(Data());
        // Only regions 1 and 3 are given content here, so the number of a region has to be stored
        // with its items: a position in a list without gaps would bring region 3 back as another
        // one.
        regions->GetContent(1)->Add(TRef<IInterface>(Silence("north " + n, 5).Get()));
        if (i % 2) regions->GetContent(3)->Add(TRef<IInterface>(Silence("south", 6).Get()));
        if (i % 3 == 0) regions->SetFiller(Silence("filler", 1));
        item = TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(regions.Get()));
        break;
      }
      case 10: {
        TRef<TFiniteLiveFeedPlaylistItem> feed = MakeRef<TFiniteLiveFeedPlaylistItem>(Data());
        feed->SetRecordDevice("BASS:1");
        feed->SetDelay(i % 3);
        item = TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(feed.Get()));
        break;
      }
      default: item = Make<TInfiniteLiveFeedPlaylistItem>(""); break;
    }
    // Every other entry keeps its class's own title; some have none at all.
    if (i % 2 == 0) item->SetTitle(i % 26 == 0 ? "" : "Title <" + n + "> \"é\"");
    if (i % 3 == 0) item->SetArtist("Artist " + std::to_string(i % 40));
    // XML reads a literal CR LF as a single LF, so a comment with a Windows line break is a case
    // of its own for the round trip. The other entries get an empty comment, which is the default
    // and is not written.
    item->SetComment(i % 7 == 0 ? "line\r\nnext" : "");
    // Multiples of 4 fall on kinds 0, 4 and 8 alone: file, container and infinite stream. A change
    // of either number could bring this call to a dummy, break or command, and an item that is not
    // playable raises an error here.
    if (i % 4 == 0) item->SetFadeDuration(1.25);
    const int kind = i % 12;
    // An item that is not cueable raises an error when a cue position is set. The list leaves out
    // dummy, break and command as well as the three infinite kinds 6, 8 and 11; a new case in the
    // switch has to be added here if it is cueable.
    const bool cueable = kind == 0 || kind == 4 || kind == 5 || kind == 7 || kind == 9 || kind == 10;
    if (cueable && i % 5 == 0) item->SetCuePosition(ptCueIn, 0.5);
    if (cueable && i % 3 == 0) item->SetCuePosition(ptStartNext, 1.75);
    // The points are added from the last to the first. Entry 26 has 26 % 3 = 2 and gets -6 at 1.0,
    // then -3 at 0.5; the test looks for the second one in the saved file.
    for (int p = i % 3; p > 0; --p) item->GetVolumeEnvelope()->AddPoint(p * 0.5, -3.0f * p, "");
    if (i % 9 == 0) item->GetAttributes()->SetValue("Key", "v" + std::to_string(i % 4));
    return item;
  }

  TRef<TPlaylist> Day() {
    TRef<TPlaylist> day = MakeRef<TPlaylist>(Instance);
    // Brackets all additions in one update, so that they count as one change of the playlist and
    // not as thousands.
    day->BeginUpdate();
    for (int i = 0; i < kEntries; ++i) {
      day->Add(TRef<IInterface>(Entry(i).Get()));
      // State, flags and unique ID belong to the place in the playlist and not to the item, so
      // they can be set only after Add. The entry just added has index i because the playlist
      // started empty.
      TRef<IPlaylistItemMetadata> metadata = day->GetMetadata(i);
      // Fixed identifiers let the tests find an entry in the file by its number: entry 7 gets
      // twelve digits ending in 7, padded with zeros.
      metadata->SetUniqueID(Format("{00000000-0000-4000-8000-%012d}", i));
      if (i < 40) metadata->SetState(pisHistory);
      if (i % 29 == 0) metadata->SetFlags({pifDummy});
    }
    day->EndUpdate();
    return day;
  }
};

TEST_F(PlaylistFilters, ADayOfEveryItemClassSurvivesLoadAndSaveByteForByteAsWellFormedUTF8) {
  // A new region container works out its length once its content's notices reached it, so the
  // file of a loaded day is the one that must come back unchanged.
  TRef<TPlaylist> day = Day();
  // This first file only serves to be loaded; it is not compared. The comparison is between the
  // second and third file, both written from a loaded day.
  day->SaveToFile(Path("first.qzp"));
  TRef<TPlaylist> loaded = MakeRef<TPlaylist>(Instance);
  loaded->LoadFromFile(Path("first.qzp"));
  ASSERT_EQ(loaded->GetCount(), kEntries);
  loaded->SaveToFile(Path("second.qzp"));
  loaded->LoadFromFile(Path("second.qzp"));
  loaded->SaveToFile(Path("third.qzp"));
  const std::string written = test::ReadFile(Path("second.qzp"));
  // Compared with a plain operator, so that a difference does not print two files of thousands of
  // entries. Both are copied to the build folder instead, outside the test's temporary one.
  if (test::ReadFile(Path("third.qzp")) != written) {
    const std::string kept = TARVOK_BUILD_DIR "/filters_day_second.qzp";
    fs::copy_file(Path("second.qzp"), kept, fs::copy_options::overwrite_existing);
    fs::copy_file(Path("third.qzp"), TARVOK_BUILD_DIR "/filters_day_third.qzp", fs::copy_options::overwrite_existing);
    ADD_FAILURE() << "a loaded day saved again differs; both files are kept beside " << kept;
  }

  // Every class went in under its own identifier.
  std::vector<std::string> classes;
  // The first twelve entries cover each case of the switch in Entry once and in order, which gives
  // the list expected below.
  for (int i = 0; i < 12; ++i) classes.push_back(loaded->GetItem(i)->GetObjectClassID());
  EXPECT_THAT(classes, ElementsAre("File", "Dummy", "Break", "Command", "Container", "Silence", "InfiniteSilence",
                                   "Stream", "InfiniteStream", "RegionContainer", "LiveFeed", "InfiniteLiveFeed"));
  EXPECT_EQ(loaded->GetMetadata(7)->GetUniqueID(), "{00000000-0000-4000-8000-000000000007}");
  // Entry 39 is the last one that Day marks as history.
  EXPECT_EQ(loaded->GetMetadata(39)->GetState(), pisHistory);

  // Defaults stay out: a playlist without title, an entry with nothing set but its class.
  EXPECT_EQ(written.find("<Playlist Title"), std::string::npos);
  // Entry 26, a break whose title was emptied, holds only what differs from the defaults.
  const size_t at = written.find("ID=\"{00000000-0000-4000-8000-000000000026}\"");
  // Has to stop the test: with at equal to npos the substr below would throw.
  ASSERT_NE(at, std::string::npos);
  // The first closing tag after the identifier is the entry's own, since a break nests no further
  // items. For a container this cut would end at its first inner item.
  const std::string entry = written.substr(at, written.find("</PlaylistItem>", at) - at);
  EXPECT_EQ(entry.find("<Title>"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("<Comment>"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("<Timing>"), std::string::npos) << entry;
  EXPECT_THAT(entry, HasSubstr("<EnvelopePoint Position=\"0.500\" Value=\"-3\"/>"));
  EXPECT_EQ(ExitCodeOf({"xmllint", "--noout", Path("second.qzp")}), 0) << "not well-formed XML";
  // Converting from UTF-8 to UTF-8 changes nothing in valid text, but iconv ends with an error
  // code on a byte sequence that is not UTF-8.
  EXPECT_EQ(ExitCodeOf({"iconv", "-f", "UTF-8", "-t", "UTF-8", "-o", "/dev/null", Path("second.qzp")}), 0)
      << "not UTF-8";
  loaded = nullptr;
  day = nullptr;
}

TEST_F(PlaylistFilters, OlderFilesReadAsFileItemsWithTheirArtistsJoinedAndUnknownClassesChangeNothing) {
  test::WriteFile(Root.Path() / "old.qzp",
                  R"(<?xml version="1.0"?><Playlist Title="Old">)"
                  R"(<PlaylistItem Class="MP3File"><Filename>a.mp3</Filename><Artist>A</Artist><Artist>B</Artist>)"
                  R"(<Artist>C</Artist></PlaylistItem>)"
                  R"(<PlaylistItem Class="WAVFile"><Filename>b.wav</Filename></PlaylistItem></Playlist>)");
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Instance);
  playlist->LoadFromFile(Path("old.qzp"));
  ASSERT_EQ(playlist->GetCount(), 2);
  EXPECT_EQ(playlist->GetItem(0)->GetObjectClassID(), "File");
  EXPECT_EQ(playlist->GetItem(1)->GetObjectClassID(), "File");
  // The three Artist elements of the first entry are joined in file order with a comma and a
  // space.
  EXPECT_EQ(playlist->GetItem(0)->GetArtist(), "A, B, C");
  EXPECT_EQ(playlist->GetTitle(), "Old");

  test::WriteFile(Root.Path() / "unknown.qzp",
                  R"(<Playlist Title="New"><PlaylistItem Class="Dummy"/><PlaylistItem Class="Jingle"/></Playlist>)");
  try {
    // The known Dummy comes before the unknown class, so the load fails after an entry it could
    // read. Count and title checked below must still be those of the old file: a failed load
    // replaces nothing.
    playlist->LoadFromFile(Path("unknown.qzp"));
    ADD_FAILURE() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Unknown class: Jingle"));
  }
  EXPECT_EQ(playlist->GetCount(), 2);
  EXPECT_EQ(playlist->GetTitle(), "Old");
  // Calls the importer directly, to show that the error comes out of the filter itself and not
  // only out of the playlist's own loading.
  TRef<IPlaylistImporter> importer = MakeRef<TQZPPlaylistImporter>(Data());
  EXPECT_THROW(importer->LoadPlaylist(Path("unknown.qzp"), nullptr, nullptr), std::exception);
}

TEST_F(PlaylistFilters, TheDesktopImportTakesTheFirstPlaylistOfADesktopOrTemplate) {
  const std::string three = R"(<Tarvok Version="5"><PlaybackControl><Playlist Title="one"><PlaylistItem Class="Dummy">)"
                            R"(<Title>a</Title></PlaylistItem></Playlist><EventList/></PlaybackControl>)"
                            R"(<PlaybackControl><Playlist Title="two"/></PlaybackControl>)"
                            R"(<PlaybackControl><Playlist Title="three"/></PlaybackControl><CartwallPages/></Tarvok>)";
  // A case with a title must load, and one with nullptr must fail with the message. The upper-case
  // QZT shows that the extension is matched without regard to case; in other.qzd the path below
  // the root is right but the root element is not Tarvok.
  struct Case {
    const char* File;
    std::string Text;
    const char* Title;  // nullptr: "Cannot find playlist in desktop file."
  } cases[] = {
      {"studio.qzd", three, "one"},
      {"morning.QZT", three, "one"},
      {"empty.qzd", R"(<Tarvok Version="5"><CartwallPages/></Tarvok>)", nullptr},
      {"other.qzd", R"(<Other><PlaybackControl><Playlist Title="x"/></PlaybackControl></Other>)", nullptr},
  };
  for (const Case& c : cases) {
    test::WriteFile(Root.Path() / c.File, c.Text);
    TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Instance);
    try {
      playlist->LoadFromFile(Path(c.File));
      // Stops the test when a file loaded that should have failed, and so keeps the null title
      // away from the comparison below.
      ASSERT_TRUE(c.Title) << c.File << ": loaded";
      EXPECT_EQ(playlist->GetTitle(), c.Title) << c.File;
      ASSERT_EQ(playlist->GetCount(), 1) << c.File;
      EXPECT_EQ(playlist->GetItem(0)->GetTitle(), "a") << c.File;
    } catch (const std::exception& e) {
      // Reached by a load that threw. For a case with a title this is a failure, and the message
      // of the exception is printed with it.
      EXPECT_FALSE(c.Title) << c.File << ": " << e.what();
      EXPECT_THAT(e.what(), HasSubstr("Cannot find playlist in desktop file.")) << c.File;
    }
  }
}

TEST_F(PlaylistFilters, TheOwnFiltersComeFirstAndAnswerTheirExtensionsAndDialogLines) {
  // The order is part of the expectation, with QZP ahead of QZD. Desktop files can be read but not
  // written, so the exporters hold QZP alone.
  std::vector<std::string> importers, exporters;
  for (const TRef<IFactoryClass>& c : Instance->GetFactory()->GetClasses(IPlaylistImporter::IID))
    importers.push_back(c->GetClassID());
  for (const TRef<IFactoryClass>& c : Instance->GetFactory()->GetClasses(IPlaylistExporter::IID))
    exporters.push_back(c->GetClassID());
  EXPECT_THAT(importers, ElementsAre("QZP", "QZD"));
  EXPECT_THAT(exporters, ElementsAre("QZP"));

  TRef<IFileStorageClass> playlist = Supports<IFileStorageClass>(CreateAdapter<TQZPPlaylistImporter>());
  TRef<IFileStorageClass> desktop = Supports<IFileStorageClass>(CreateAdapter<TQZDPlaylistImporter>());
  EXPECT_TRUE(playlist->SupportsExtension("QZP"));
  EXPECT_FALSE(playlist->SupportsExtension("qzd"));
  EXPECT_TRUE(desktop->SupportsExtension("qzt"));
  EXPECT_EQ(desktop->GetDefaultExtension(), "qzd");
  // Each extension gives one line in the form caption=pattern, ended by CR LF, the last line
  // included. The desktop filter answers two extensions and so gives two lines.
  EXPECT_EQ(desktop->GetFileFilter()->GetText(), "Desktop (*.qzd)=*.qzd\r\nDesktop (*.qzt)=*.qzt\r\n");
  EXPECT_EQ(playlist->GetFileFilter()->GetText(), "Playlist (*.qzp)=*.qzp\r\n");
}

}  // namespace
}  // namespace tarvok
