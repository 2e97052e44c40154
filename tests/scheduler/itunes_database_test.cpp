// The media library source on library files the tests write (checked once by plistutil, a reader of
// another make): locations, duplicate IDs, search, items, hour playlists by pattern, the browse tree
// table, the path substitution onto a real file, and the files it refuses.
#include "scheduler/itunes_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "classes/config_values.h"
#include "classes/factory.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_item_classes.h"
#include "support/run_program.h"
#include "tree_recorder.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using TLibraryInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// One track of the written library. Empty texts and zero numbers leave out the artist, album,
// genre, disc and track number keys; the other values are written as they are. Key and ID are
// separate so that two members can carry the same track ID.
struct TTrackSpec {
  const char* Key;  // the member name in "Tracks"
  int ID;
  const char* Name;
  const char* Artist;
  const char* Album;
  int Disc, Number;
  // In milliseconds: 200000 is read back as a duration of 200 seconds.
  long TotalTime;
  const char* Location;
  const char* Genre;
};
// Tracks may name IDs that are not in the library, as 99 in "Morning" does.
struct TPlaylistSpec {
  int ID;
  const char* Name;
  std::vector<int> Tracks;
};

// Escapes the two characters that cannot stand in XML element text, so "J&T" becomes "J&amp;T".
// Working byte by byte is fine for UTF-8, as bytes of multibyte characters never equal '&' or '<'.
std::string Escaped(const std::string& iText) {
  std::string out;
  for (char c : iText) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

// Writes tracks and playlists in the order given. That order matters to the tests: of two entries
// with the same ID, the first is the one expected to stay.
std::string LibraryXML(const std::vector<TTrackSpec>& iTracks, const std::vector<TPlaylistSpec>& iPlaylists) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
      "\t<key>Tracks</key>\n\t<dict>\n";
  for (const TTrackSpec& t : iTracks) {
    xml += "\t\t<key>" + std::string(t.Key) + "</key>\n\t\t<dict>\n";
    xml += "\t\t\t<key>Track ID</key><integer>" + std::to_string(t.ID) + "</integer>\n";
    xml += "\t\t\t<key>Name</key><string>" + Escaped(t.Name) + "</string>\n";
    // Looks at the first character, so the text may be empty but must not be null.
    if (*t.Artist) xml += "\t\t\t<key>Artist</key><string>" + Escaped(t.Artist) + "</string>\n";
    if (*t.Album) xml += "\t\t\t<key>Album</key><string>" + Escaped(t.Album) + "</string>\n";
    if (t.Disc) xml += "\t\t\t<key>Disc Number</key><integer>" + std::to_string(t.Disc) + "</integer>\n";
    if (t.Number) xml += "\t\t\t<key>Track Number</key><integer>" + std::to_string(t.Number) + "</integer>\n";
    xml += "\t\t\t<key>Total Time</key><integer>" + std::to_string(t.TotalTime) + "</integer>\n";
    // Date and true elements give the reader value types besides text, integers and containers.
    xml += "\t\t\t<key>Date Added</key><date>2020-01-01T10:00:00Z</date>\n\t\t\t<key>Compilation</key><true/>\n";
    if (*t.Genre) xml += "\t\t\t<key>Genre</key><string>" + Escaped(t.Genre) + "</string>\n";
    xml += "\t\t\t<key>Location</key><string>" + Escaped(t.Location) + "</string>\n\t\t</dict>\n";
  }
  xml += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
  for (const TPlaylistSpec& p : iPlaylists) {
    xml += "\t\t<dict>\n\t\t\t<key>Name</key><string>" + Escaped(p.Name) + "</string>\n";
    xml += "\t\t\t<key>Playlist ID</key><integer>" + std::to_string(p.ID) + "</integer>\n";
    xml += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
    for (int id : p.Tracks)
      xml += "\t\t\t\t<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>\n";
    xml += "\t\t\t</array>\n\t\t</dict>\n";
  }
  return xml + "\t</array>\n</dict>\n</plist>\n";
}

// Each entry serves a case: 3 has an artist differing from "Band" just in case, and a location
// with escaped UTF-8 and a plain plus; 4 is a remote stream, which the source leaves out; 5
// repeats track ID 1; 6 is on a second disc, to test sorting; 7 has an ampersand in its artist.
const std::vector<TTrackSpec> kTracks{
    {"1", 1, "Song B", "Band", "Album X", 1, 2, 200000, "file://localhost/C:/Music/Band/Song%20B.mp3", "Rock"},
    {"2", 2, "Song A", "Band", "Album X", 1, 1, 180500, "file://localhost/C:/Music/Band/Song%20A.mp3", "Rock"},
    {"3", 3, "Intro", "band", "Album Y", 0, 0, 30000, "file://localhost/srv/music/Caf%C3%A9+1.mp3", "Pop"},
    {"4", 4, "Live", "Radio", "", 0, 0, 0, "http://radio.example/live.mp3", ""},
    {"5", 1, "Copy", "Other", "", 0, 0, 1000, "file://localhost/C:/Music/copy.mp3", ""},
    {"6", 6, "Disc two", "Band", "Album X", 2, 1, 1000, "file://localhost/C:/Music/Band/d2.mp3", "Rock"},
    {"7", 7, "Zed", "Zed & Co", "Album Z", 1, 3, 5000, "file://localhost/srv/z.mp3", "Pop"},
};
// "Morning" lists track 2 before 1 to show that playlist order is kept, with the remote track 4
// and the unknown 99 to be dropped. Two playlists share the name of one hour, the higher ID
// written first, and the last entry repeats ID 12.
const std::vector<TPlaylistSpec> kPlaylists{
    {10, "Morning", {2, 4, 1, 99}},
    {12, "J&T BRENLO-2026-03-05-14", {1}},
    {11, "J&T BRENLO-2026-03-05-14", {3}},
    {12, "Second twelve", {2}},
};

// Connect writes a library file and loads it into source; the other helpers turn the answers of
// source into plain strings, so that a test can compare whole lists at once. Search and Nodes read
// what the last Connect loaded.
class ITunesDatabase : public ::testing::Test {
 protected:
  void SetUp() override { test::RegisterMusicDBItemClasses(env.Factory()); }
  void TearDown() override { source->SetActive(false); }

  // iMoreKeys takes further "Key=value" lines for the configuration. An error from loading the
  // file passes through to the caller, which the test of bad files relies on.
  void Connect(const std::string& iXML, const std::string& iMoreKeys = "") {
    test::WriteFile(library, iXML);
    TRef<IConfigValues> values = NewConfigValues();
    values->SetText("MusicLibrary=" + library.string() + "\n" + iMoreKeys);
    source->SetConfig(values);
    // Disconnects first, so that a second Connect in the same test loads the new file instead of
    // staying on the old one.
    source->SetActive(false);
    source->SetActiveSync();
  }
  // Gives "title@ID" for each item, such as "Song B@1", so that a comparison covers the order, the
  // title and the identity together.
  std::vector<std::string> Titles(const TRef<IPlaylist>& iList) {
    std::vector<std::string> titles;
    for (int i = 0; i < iList->GetCount(); ++i)
      titles.push_back(iList->GetItem(i)->GetTitle() + "@" + iList->GetItem(i)->GetDatabaseID());
    return titles;
  }
  std::vector<std::string> Search(const std::string& iText) {
    TRef<IPlaylist> found = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    // The search must be over when the call returns, because the found list is read right after
    // it.
    EXPECT_FALSE(source->SearchItems(iText, {}, found)->IsActive());
    return Titles(found);
  }
  // Caption, type and data of each node below a parent.
  std::vector<std::string> Nodes(TDatabaseTreeNodeType iType, const std::string& iData = "") {
    TDatabaseNodeData parent;
    parent.Database = TRef<IDatabase>(source.Get());
    parent.NodeType = iType;
    parent.Data = iData;
    // Leaves in the recorder just the nodes that this call adds.
    tree->Nodes.clear();
    source->FillDatabaseTree(TRef<IDatabaseTree>(tree.Get()), 7, parent);
    std::vector<std::string> nodes;
    // Data is appended when there is some: "Playlists/2" has none, "Morning/3/10" has the playlist
    // ID 10.
    for (const auto& n : tree->Nodes)
      nodes.push_back(n.Caption + "/" + std::to_string(n.NodeType) + (n.Data.empty() ? "" : "/" + n.Data));
    return nodes;
  }
  // Counts messages equal to the whole text, not those that merely contain it; each comparison
  // adds 0 or 1.
  int Count(TLogCategory iCategory, const std::string& iText) {
    int count = 0;
    for (const std::string& text : env.instance->LogTexts(iCategory)) count += text == iText;
    return count;
  }

  // Must stay the first member: library and source are initialized from it, and members are
  // destroyed in reverse order, so it also outlives them.
  TLibraryInstance env;
  fs::path library = env.root.Path() / "iTunes Music Library.xml";
  TRef<TiTunesDatabase> source = MakeRef<TiTunesDatabase>(env.Data(), 3600 * 1000);
  TRef<test::TTreeRecorder> tree = MakeRef<test::TTreeRecorder>();
};

TEST(ITunesLocations, OnlyLocalFileURLsGiveFileNames) {
  // A null expectation means that the function must return false. A drive letter or a double slash
  // gives a Windows name with backslashes, while other paths keep their slashes. A plus is no
  // space, a malformed escape such as %zz stays as written, and the prefix is compared with case
  // and needs "localhost".
  const std::pair<const char*, const char*> cases[] = {
      {"file://localhost/srv/Caf%C3%A9.mp3", "/srv/Café.mp3"},
      {"file://localhost/srv/a+b.mp3", "/srv/a+b.mp3"},
      {"file://localhost/srv/100%25%20sure.mp3", "/srv/100% sure.mp3"},
      {"file://localhost/srv/odd%zz.mp3", "/srv/odd%zz.mp3"},
      {"file://localhost/C:/Music/A%20B/t.mp3", "C:\\Music\\A B\\t.mp3"},
      {"file://localhost//server/share/t.mp3", "\\\\server\\share\\t.mp3"},
      {"http://radio.example/live.mp3", nullptr},
      {"FILE://localhost/srv/a.mp3", nullptr},
      {"file:///Users/me/a.mp3", nullptr},
      {"", nullptr},
  };
  for (const auto& [location, expected] : cases) {
    std::string filename;
    EXPECT_EQ(iTunesLocationToFilename(location, filename), expected != nullptr) << location;
    if (expected) {
      EXPECT_EQ(filename, expected) << location;
    }
  }
}

TEST_F(ITunesDatabase, TheLibraryFileDefaultsToTheOneInTheUsersMusicFolder) {
  // A new source looks in the music folder (here ~/Music of a home of the test's own).
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  // Copied into a string, because the pointer from getenv may not survive the setenv calls below.
  // An unset variable is kept as an empty text.
  const std::string savedConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const fs::path home = env.root.Path() / "home";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // Made before the file exists, so it must end up with no file name.
  const std::string none = MakeRef<TiTunesDatabase>(env.Data(), 3600 * 1000)->GetFilename();
  const fs::path found = home / "Music" / "iTunes" / "iTunes Music Library.xml";
  fs::create_directories(found.parent_path());
  test::WriteFile(found, "<plist/>");
  // The name is looked up while HOME still points to the test's folder; the checks below run after
  // the environment is restored, so they see the name kept by the object.
  TRef<TiTunesDatabase> made = MakeRef<TiTunesDatabase>(env.Data(), 3600 * 1000);
  ::setenv("HOME", savedHome.c_str(), 1);
  // setenv would leave an empty variable where there was none, so an empty saved value is restored
  // by removing the variable.
  if (savedConfig.empty())
    ::unsetenv("XDG_CONFIG_HOME");
  else
    ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  EXPECT_EQ(none, "");
  EXPECT_EQ(made->GetFilename(), found.string());
  EXPECT_EQ(made->GetPlaylistPattern(), "J&T BRENLO-%Y-%M-%D-%h");

  // Keys that are missing keep the values; the others take theirs.
  TRef<IConfigValues> values = NewConfigValues();
  // MusicLibrary and the playlist pattern are left out on purpose, to show that SetConfig does not
  // reset them.
  values->SetText("SubstPathFrom=C:\\Music\nSubstPathTo=/srv/music");
  made->SetConfig(values);
  EXPECT_EQ(made->GetFilename(), found.string());
  EXPECT_EQ(made->GetPlaylistPattern(), "J&T BRENLO-%Y-%M-%D-%h");
  EXPECT_EQ(made->GetSubstPathFrom(), "C:\\Music");
  EXPECT_EQ(made->GetSubstPathTo(), "/srv/music");
}

TEST_F(ITunesDatabase, ReadsTracksAndPlaylistsAndAnswersItemsSearchesAndHours) {
  const std::string xml = LibraryXML(kTracks, kPlaylists);
  // Once, that the form written here is what a property-list reader of another make reads.
  test::WriteFile(library, xml);
  // The conversion to a binary list makes plistutil parse the whole file; its output is not looked
  // at, just the exit code.
  const test::TProgramResult check =
      test::RunProgram({"plistutil", "-i", library.string(), "-o", (env.root.Path() / "check.bin").string()});
  ASSERT_TRUE(check.started) << "plistutil is missing: scripts/install-deps installs it";
  ASSERT_EQ(check.exitCode, 0) << check.err << check.out;

  ASSERT_NO_THROW(Connect(xml));
  EXPECT_EQ(source->GetUniqueID(), "iTunes:" + library.string());
  // The member with key "5" has track ID 1 again, so duplicates are found by the ID inside the
  // entry and not by the member name.
  EXPECT_EQ(Count(lcWarning, "iTunes: duplicate track ID: 1"), 1);
  EXPECT_EQ(Count(lcWarning, "iTunes: duplicate playlist ID: 12"), 1);

  // The first track of ID 1 stays; its item carries the library's values and a Windows path as stored.
  TRef<IPlaylistItem> item = source->CreatePlaylistItem("1");
  // "Copy" here would mean that the later duplicate had replaced the first.
  EXPECT_EQ(item->GetTitle(), "Song B");
  EXPECT_EQ(item->GetArtist(), "Band");
  EXPECT_DOUBLE_EQ(item->GetDuration(), 200);
  EXPECT_EQ(item->GetDatabase(), "iTunes:" + library.string());
  EXPECT_EQ(item->GetDatabaseID(), "1");
  EXPECT_EQ(item->AsFile()->GetFilename(), "C:\\Music\\Band\\Song B.mp3");
  EXPECT_EQ(source->CreatePlaylistItem("3")->AsFile()->GetFilename(), "/srv/music/Café+1.mp3");
  // 180500 ms must keep its half second.
  EXPECT_DOUBLE_EQ(source->CreatePlaylistItem("2")->GetDuration(), 180.5);

  // Search: name or artist, without case, in track ID order.
  EXPECT_EQ(Search("SONG"), (std::vector<std::string>{"Song B@1", "Song A@2"}));
  EXPECT_EQ(Search("band"), (std::vector<std::string>{"Song B@1", "Song A@2", "Intro@3", "Disc two@6"}));
  // Matches "Zed & Co", so the search runs on the decoded text and not on the "&amp;" of the file.
  EXPECT_EQ(Search("& co"), (std::vector<std::string>{"Zed@7"}));
  // An empty text matches everything kept: seven entries less the remote track and the duplicate
  // ID.
  EXPECT_EQ(Search("").size(), 5u);

  // Playlists: the remote and the unknown track dropped; the hour's by its expanded name.
  EXPECT_EQ(Titles(source->GetPlaylistByID("10")), (std::vector<std::string>{"Song A@2", "Song B@1"}));
  // The pattern "J&T BRENLO-%Y-%M-%D-%h" expands to "J&T BRENLO-2026-03-05-14". Playlists 11 and
  // 12 both have that name; "Intro" is the content of 11, so the lower ID wins although 12 comes
  // first in the file.
  EXPECT_EQ(Titles(source->GetPlaylist(EncodeDate(2026, 3, 5) + EncodeTime(14, 0, 0, 0), 0)),
            (std::vector<std::string>{"Intro@3"}));
  // An hour without a playlist gives an empty list, neither null nor an exception.
  EXPECT_EQ(source->GetPlaylist(EncodeDate(2026, 3, 5) + EncodeTime(15, 0, 0, 0), 0)->GetCount(), 0);

  // Unknown and non-numeric IDs.
  const std::pair<std::function<void()>, const char*> errors[] = {
      {[&] { source->CreatePlaylistItem("4"); }, "Invalid track id: 4"},
      {[&] { source->CreatePlaylistItem("999"); }, "Invalid track id: 999"},
      {[&] { source->GetPlaylistByID("99"); }, "Invalid playlist id: 99"},
  };
  // Track 4 is in the file but remote, so it must fail with the same message as the unknown 999.
  for (const auto& [call, text] : errors) {
    try {
      call();
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
  // Text that is no number fails in the conversion, with another exception type than an unknown
  // ID; "1x" must not be taken as 1.
  EXPECT_THROW(source->CreatePlaylistItem("one"), EConvertError);
  EXPECT_THROW(source->GetPlaylistByID("1x"), EConvertError);
}

TEST_F(ITunesDatabase, TheTreeFollowsItsTable) {
  ASSERT_NO_THROW(Connect(LibraryXML(kTracks, kPlaylists)));
  using V = std::vector<std::string>;
  // Each row is a parent's type and data, then its expected children. A single value stands in the
  // data as it is (Zed & Co); several are joined by commas, with quotes around those that contain
  // spaces (Pop,"Zed & Co"). Data with the wrong number of values, as in the rows for 135 with
  // three and 140 with two, gives no children. Playlists come in ID order, not in file order.
  const std::pair<std::pair<int, const char*>, V> cases[] = {
      {{0, ""}, V{"Playlists/2", "Artists/129", "Albums/131", "Songs/133", "Genres/136"}},
      {{2, ""}, V{"Morning/3/10", "J&T BRENLO-2026-03-05-14/3/11", "J&T BRENLO-2026-03-05-14/3/12"}},
      {{3, "10"}, V{"Band - Song A/1/2", "Band - Song B/1/1"}},
      // Artists differing only in case appear once; the node lists only the exact spelling.
      {{129, ""}, V{"All/133", "Band/130/Band", "Zed & Co/130/Zed & Co"}},
      {{130, "Band"}, V{"All/134/Band", "Album X/135/Band,\"Album X\""}},
      {{134, "Band"}, V{"Disc two/1/6", "Song A/1/2", "Song B/1/1"}},
      {{131, ""}, V{"All/133", "Album X/132/Album X", "Album Y/132/Album Y", "Album Z/132/Album Z"}},
      // By disc, then track number, then name, as "%d - %s".
      {{132, "Album X"}, V{"1 - Song A/1/2", "2 - Song B/1/1", "1 - Disc two/1/6"}},
      {{133, ""}, V{"Disc two/1/6", "Intro/1/3", "Song A/1/2", "Song B/1/1", "Zed/1/7"}},
      {{135, "Band,\"Album X\""}, V{"1 - Song A/1/2", "2 - Song B/1/1", "1 - Disc two/1/6"}},
      {{135, "Band,\"Album X\",more"}, V{}},
      {{136, ""}, V{"All/129", "Pop/137/Pop", "Rock/137/Rock"}},
      {{137, "Pop"}, V{"All/138/Pop", "band/139/Pop,band", "Zed & Co/139/Pop,\"Zed & Co\""}},
      {{138, "Rock"}, V{"All/142/Rock", "Album X/143/Rock,\"Album X\""}},
      {{139, "Pop,band"}, V{"All/141/Pop,band", "Album Y/140/Pop,band,\"Album Y\""}},
      {{140, "Pop,band,\"Album Y\""}, V{"Intro/1/3"}},
      {{140, "Pop,band"}, V{}},
      {{141, "Rock,Band"}, V{"1 - Song A/1/2", "2 - Song B/1/1", "1 - Disc two/1/6"}},
      {{142, "Pop"}, V{"Intro/1/3", "Zed/1/7"}},
      {{143, "Pop,\"Album Z\""}, V{"3 - Zed/1/7"}},
      {{1, "1"}, V{}},
  };
  for (const auto& [parent, expected] : cases)
    EXPECT_EQ(Nodes(static_cast<TDatabaseTreeNodeType>(parent.first), parent.second), expected)
        << parent.first << " " << parent.second;
  // Called to fill the recorder for the checks below; the returned strings are not needed.
  Nodes(133);
  EXPECT_DOUBLE_EQ(tree->Find("Song A").Duration, 180.5);
  EXPECT_FALSE(tree->Find("Song A").ExpectChildren);
  // Refills the recorder with the top nodes, as "Artists" is not among the songs.
  Nodes(0);
  EXPECT_TRUE(tree->Find("Artists").ExpectChildren);
}

TEST_F(ITunesDatabase, ADriveFolderReplacedByAShareOpensBelowIt) {
  const fs::path share = env.root.Path() / "share";
  // The folder must exist before sox writes into it.
  fs::create_directories(share / "Band");
  // Makes half a second of a 440 Hz tone, so that the replaced path can be checked against a real
  // file. Its name has an accented letter and a plus, which the location below writes as %C3%A9
  // and as a plain plus.
  const test::TProgramResult sox = test::RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16",
                                                     (share / "Band" / "Tést+1.wav").string(), "synth", "0.5", "sine",
                                                     "440"});
  ASSERT_TRUE(sox.started) << "sox is missing: scripts/install-deps installs it";
  ASSERT_EQ(sox.exitCode, 0) << sox.err;
  // "c:\MUSIC" differs in case from the stored "C:\Music" and must still match. The rest of the
  // path, "\Band\Tést+1.wav", is put below the share with its backslashes turned into slashes.
  ASSERT_NO_THROW(Connect(
      LibraryXML({{"1", 1, "Test", "Band", "", 0, 0, 500, "file://localhost/C:/Music/Band/T%C3%A9st+1.wav", ""}}, {}),
      "SubstPathFrom=c:\\MUSIC\nSubstPathTo=" + share.string()));
  TRef<IPlaylistItem> item = source->CreatePlaylistItem("1");
  const std::string filename = item->AsFile()->GetFilename();
  EXPECT_EQ(filename, (share / "Band" / "Tést+1.wav").string());
  EXPECT_TRUE(fs::is_regular_file(filename));
  // Without a match the stored path stays.
  source->SetSubstPathFrom("D:\\Music");
  // The changed setting applies to the next item created, without another Connect.
  EXPECT_EQ(source->CreatePlaylistItem("1")->AsFile()->GetFilename(), "C:\\Music\\Band\\Tést+1.wav");
}

TEST_F(ITunesDatabase, BadFilesFailTheConnectWithAClearError) {
  const std::string good = LibraryXML(kTracks, kPlaylists);
  // Each file is paired with a part of its expected message. "one" is no number at all, while 1.5
  // is a number but no track ID, so the two give different errors. The last file is refused for
  // declaring entities, although nothing in it uses them.
  const std::pair<std::string, std::string> cases[] = {
      {"<dict><key>Tracks</key><dict/></dict>", "Not a property list file"},
      {"<plist version=\"1.0\">\n</plist>", "Property list is empty"},
      {"<plist><dict><key>Playlists</key><array/></dict></plist>", "Property list has no Tracks"},
      {"<plist><dict><key>Tracks</key><dict/></dict></plist>", "Property list has no Playlists"},
      {"<plist><array/></plist>", "Property list has no Tracks"},
      {good.substr(0, good.size() / 2), "Invalid XML in"},
      {"<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Track ID</key><integer>one</integer>"
       "</dict></dict></dict></plist>",
       "\"one\" is not a valid number"},
      {"<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Track ID</key><integer>1.5</integer>"
       "<key>Location</key><string>file://localhost/a.mp3</string></dict></dict></dict></plist>",
       "Invalid track ID"},
      {"<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key><name>x</name>"
       "</dict></dict></dict></plist>",
       "Invalid node name: name"},
      {"<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><plist><dict/></plist>",
       "Entity declarations are not allowed"},
  };
  // The same source goes through the whole list, so each failure must also leave it able to take
  // the next Connect.
  for (const auto& [xml, text] : cases) {
    try {
      Connect(xml);
      ADD_FAILURE() << "connected: " << xml;
    } catch (const Exception& e) {
      // A search for a part, since a message may go on after the text given here, as "Invalid XML
      // in" does.
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
    EXPECT_EQ(source->GetState(), dsDisconnected) << text;
  }
  fs::remove(library);
  // Connect is not used here, because it would write the file again; the missing file must give
  // the system's error and not one about its content.
  source->SetActive(false);
  EXPECT_THROW(source->SetActiveSync(), EOSError);
}

}  // namespace
}  // namespace tarvok
