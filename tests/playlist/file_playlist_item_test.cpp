// Tests of the file item: its stored form old and new, date and time placeholders in file names,
// opening the file's source or data with the backup fall-back, the ".mmd" side file, tilde cue
// points, auto cue and the item operations it overrides.
#include "playlist/file_playlist_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/file_item_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ErrorOf;
using test::TDownloadData;
using test::TDownloadFileManager;
using test::TFileTestInstance;
using test::TRecordingDevice;

struct FileItems : ::testing::Test {
  test::TempDir Root;
  TRef<TFileTestInstance> Instance = TFileTestInstance::Create(Root.Path().string());
  // Takes the place of a real device and notes what it was asked to build, so the tests can tell
  // which file or data an item ended up with.
  TRef<TRecordingDevice> Device = MakeRef<TRecordingDevice>();

  // Local files play directly unless a test puts a file manager in.
  void SetUp() override { Instance->GetFileManager()->SetEnabled(false); }
  void TearDown() override { Instance->Finalize(); }

  TRef<TFilePlaylistItem> Item(const std::string& iFilename, const std::string& iBackup = "") {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Instance);
    item->SetFilename(iFilename);
    item->SetBackupFilename(iBackup);
    return item;
  }
  // A file in the test folder holding its own name.
  std::string Audio(const std::string& iName) {
    // The content names the file, so a test that reads data back can tell which of several files
    // was opened.
    const std::string path = (Root / iName).string();
    test::WriteFile(path, iName);
    return path;
  }
  // Only builds the path and creates nothing. It also serves for names with placeholders, which
  // are not meant to exist as they stand.
  std::string Missing(const std::string& iName) { return (Root / iName).string(); }
  void Build(const TRef<TFilePlaylistItem>& iItem) { iItem->BuildSource(TRef<IPlaybackDevice>(Device.Get()), nullptr); }
  std::vector<std::string> Warnings() { return Instance->LogTexts(lcWarning); }
};

// ---- stored form -----------------------------------------------------------------------------------

TEST_F(FileItems, FileNamesComeFirstAndTheOlderURLElementIsRead) {
  TRef<TFilePlaylistItem> item = Item("/music/a.mp3", "/backup/a.mp3");
  item->SetTitle("A");
  const std::string xml = item->GetFilteredXML(0);
  // Matching at position 0 checks the order of the elements as well as their presence: the two
  // file names come before the title.
  EXPECT_EQ(xml.rfind("<PlaylistItem Class=\"File\"><Filename>/music/a.mp3</Filename>"
                      "<BackupFilename>/backup/a.mp3</BackupFilename><Title>A</Title>",
                      0),
            0u)
      << xml;
  // The search also covers the backup, because "BackupFilename" contains "Filename". One filter
  // flag therefore has to leave out both elements.
  EXPECT_EQ(item->GetFilteredXML(pidFilename).find("Filename"), std::string::npos);
  EXPECT_EQ(Item("/music/b.mp3")->GetFilteredXML(0).find("BackupFilename"), std::string::npos) << "empty: not written";

  // The class as the core module registers it takes files of any extension, and an item element of
  // an older network-file item loads.
  test::TCoreItemClasses core(*Instance->GetFactory());
  // Taking the first class relies on the order of registration, in which the file item leads the
  // classes of this interface.
  TRef<IFilePlaylistItemClass> fileClass =
      Supports<IFilePlaylistItemClass>(Instance->GetFactory()->GetClasses(IPlaylistItem::IID).front());
  ASSERT_TRUE(fileClass);
  EXPECT_EQ(fileClass->GetClassID(), "File");
  EXPECT_TRUE(fileClass->SupportsExtension("xyz"));
  TRef<IInterface> created = Instance->GetFactory()->CreateObjectByClassID(IPlaylistItem::IID, "File");
  TRef<IFilePlaylistItem> loaded = Supports<IFilePlaylistItem>(created);
  ASSERT_TRUE(loaded);
  // The element "URL" ends up in the same field as "Filename", as the check below shows. The title
  // stands before it, so the older form does not depend on the order that is written today.
  loaded->LoadFromXML(CreateXMLDocFromXML("<PlaylistItem Class=\"File\"><Title>Live</Title>"
                                          "<URL>http://radio.example/live.mp3</URL></PlaylistItem>")
                          ->GetDocumentElement());
  EXPECT_EQ(loaded->GetFilename(), "http://radio.example/live.mp3");
  EXPECT_EQ(loaded->GetTitle(), "Live");
}

TEST_F(FileItems, ItemOperationsOfAFileItem) {
  TRef<TFilePlaylistItem> item = Item("");
  // An empty item has exactly one complaint. Once a file name is set there is none, although the
  // file does not exist: the check looks at the fields, not at the disk.
  ASSERT_EQ(item->ConsistencyCheck()->GetCount(), 1);
  EXPECT_EQ(item->ConsistencyCheck()->GetItem(0), "Filename/URL must not be empty.");
  item->SetFilename("/music/a.mp3");
  EXPECT_EQ(item->ConsistencyCheck()->GetCount(), 0);
  EXPECT_EQ(item->GetSummary(), "/music/a.mp3");
  // The sets are compared as a whole, so a capability too many fails just like a missing one.
  EXPECT_EQ(item->GetCapabilities(),
            (TPlaylistItemCapabilities{picPlayable, picCueable, picEditDuration, picAutoCue}));
  EXPECT_TRUE(item->IsFile());

  // A copy shares the data of a "ram:" item.
  TRef<IFileData> data = MakeRef<test::TTestFileData>("RIFF");
  item->SetRAMFileData(data);
  TRef<IFilePlaylistItem> copy = Supports<IFilePlaylistItem>(item->Clone());
  ASSERT_TRUE(copy);
  // Compares the references: the copy points to the same data object and does not get bytes of its
  // own.
  EXPECT_EQ(copy->GetRAMFileData(), data);
}

// ---- placeholders in file names --------------------------------------------------------------------

TEST_F(FileItems, ExpandVariablesOpensTheFileOfTheCurrentHour) {
  const std::string news = Audio("news_14.mp3");
  // The corrected clock runs on from 14:05, so "%h" gives 14 and the test has 55 minutes before
  // the hour would change.
  Instance->SetClock(EncodeDate(2024, 3, 5) + EncodeTime(14, 5, 0, 0));
  TRef<TFilePlaylistItem> item = Item(Missing("news_%h.mp3"));
  EXPECT_EQ(ErrorOf([&] { Build(item); }), "File not found: " + Missing("news_%h.mp3"))
      << "no expansion without the option";
  item->SetOptions({pioExpandVariables});
  Build(item);
  // One call and not two: the device raises for a missing file before it records anything, so the
  // failed attempt above left no trace.
  ASSERT_EQ(Device->Calls.size(), 1u);
  EXPECT_EQ(Device->Calls[0].Filename, news);
  EXPECT_EQ(item->GetFilename(), Missing("news_%h.mp3")) << "the stored name stays";
}

// Every placeholder of the template engine counts in a file name, not only the clock's: the runtime
// data and the item's own fields. Their values cannot take the name out of its folder.
TEST_F(FileItems, ExpandVariablesUsesRuntimeDataAndTheItemsFields) {
  Instance->SetRuntimeData("region", "north");
  // The third column creates the file and gives its path. In the last row the title "../x" turns
  // into "_._x": the leading dot and the slash are each replaced by an underscore and the second
  // dot stays, so the result is a plain name inside the folder.
  const struct {
    std::string Stored, Title, Opened;
  } cases[] = {
      {"news_%R{region}.mp3", "", Audio("news_north.mp3")},
      {"%b.mp3", "jingle", Audio("jingle.mp3")},
      {"%b.mp3", "../x", Audio("_._x.mp3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored + " " + c.Title);
    // The device is shared by all passes, so the calls of the previous one have to go before the
    // first entry is looked at.
    Device->Calls.clear();
    TRef<TFilePlaylistItem> item = Item(Missing(c.Stored));
    item->SetTitle(c.Title);
    item->SetOptions({pioExpandVariables});
    Build(item);
    ASSERT_EQ(Device->Calls.size(), 1u);
    EXPECT_EQ(Device->Calls[0].Filename, c.Opened);
  }
}

// ---- opening the file ------------------------------------------------------------------------------

TEST_F(FileItems, AMissingFileFallsBackToTheBackupWithAWarning) {
  const std::string backup = Audio("standby.mp3");
  Build(Item(Missing("gone.mp3"), backup));
  ASSERT_EQ(Device->Calls.size(), 1u);
  EXPECT_EQ(Device->Calls[0].Filename, backup);
  // The warning carries the whole error of the first attempt, which names the file once more,
  // followed by the backup that is tried next.
  EXPECT_EQ(Warnings(), std::vector<std::string>{"Error opening " + Missing("gone.mp3") + ": File not found: " +
                                                 Missing("gone.mp3") + ". Trying backup file: " + backup});

  // The file data of the item falls back the same way.
  TRef<IFileData> data = Item(Missing("gone.mp3"), backup)->CreateFileData();
  // The content is the name of the file it was written to, so this shows that the backup was
  // opened.
  EXPECT_EQ(test::ReadAll(*data), "standby.mp3");
}

TEST_F(FileItems, WithoutABackupTheErrorReachesTheCaller) {
  // The two ways to open a file fail with different texts: building a source reports the device's
  // error, while creating the file data reports the one from opening the file.
  EXPECT_EQ(ErrorOf([&] { Build(Item(Missing("gone.mp3"))); }), "File not found: " + Missing("gone.mp3"));
  EXPECT_EQ(ErrorOf([&] { Item(Missing("gone.mp3"))->CreateFileData(); }),
            "Cannot open file " + Missing("gone.mp3") + ": No such file or directory");
  // A failing backup raises its own error.
  EXPECT_EQ(ErrorOf([&] { Build(Item(Missing("gone.mp3"), Missing("gone too.mp3"))); }),
            "File not found: " + Missing("gone too.mp3"));
  // The file exists here, so the missing device is the one thing that can fail. It is reported as
  // an error of its own.
  EXPECT_EQ(ErrorOf([&] { Item(Audio("a.mp3"))->BuildSource(nullptr, nullptr); }),
            "No playback device to build the source on");
  EXPECT_TRUE(Device->Calls.empty());
}

TEST_F(FileItems, LocalFilesGoThroughTheFileManagerOnlyWhenItIsOnAndWanted) {
  TRef<TDownloadFileManager> manager = MakeRef<TDownloadFileManager>(TRef<IInstanceData>(Instance.Get()));
  // Replaces the instance's manager, and with it the off switch set in SetUp().
  Instance->SetFileManager(TRef<IFileManager>(manager.Get()));
  const std::string song = Audio("song.mp3");
  // The manager serves other bytes than the file on disk holds, under the same path. The file
  // exists too, so both routes can succeed and the kind of call tells which one was taken.
  manager->Serve(song, MakeRef<test::TTestFileData>("cached"));
  struct Case {
    bool Enabled;
    TPlaylistItemOptions Options;
    std::string Kind;
  };
  // The manager is used if it is on and the item does not opt out. Either condition alone is
  // enough to hand the path straight to the device.
  const Case cases[] = {{true, {}, "data"}, {false, {}, "file"}, {true, {pioNoFileManager}, "file"}};
  for (const Case& c : cases) {
    manager->Enabled = c.Enabled;
    Device->Calls.clear();
    TRef<TFilePlaylistItem> item = Item(song);
    item->SetOptions(c.Options);
    Build(item);
    ASSERT_EQ(Device->Calls.size(), 1u);
    EXPECT_EQ(Device->Calls[0].Kind, c.Kind) << c.Enabled;
  }
}

TEST_F(FileItems, ADownloadIsAwaitedAndOneThatFailedOpensTheBackup) {
  TRef<TDownloadFileManager> manager = MakeRef<TDownloadFileManager>(TRef<IInstanceData>(Instance.Get()));
  Instance->SetFileManager(TRef<IFileManager>(manager.Get()));
  // The number counts down with each question whether the data is incomplete: 3, 2, 1, and at the
  // third question, when it reaches 0, all bytes arrive at once. An item that did not keep asking
  // would get unfinished data.
  TRef<TDownloadData> good = MakeRef<TDownloadData>("whole file", "", 3);
  manager->Serve("http://host/good.mp3", TRef<IFileData>(good.Get()));
  // This download also ends at the third question, but with an error text. Having ended is
  // therefore not enough for the item; the error has to be looked at as well.
  manager->Serve("http://host/broken.mp3", TRef<IFileData>(MakeRef<TDownloadData>("half", "Read timeout", 3).Get()));
  manager->Serve("http://host/backup.mp3", TRef<IFileData>(MakeRef<TDownloadData>("backup", "", 2).Get()));

  Build(Item("http://host/good.mp3"));
  ASSERT_EQ(Device->Calls.size(), 1u);
  // The device was given the data after the download had ended. Asking once more does no harm: the
  // counter goes from 0 to -1, and the bytes arrive at exactly 0.
  EXPECT_FALSE(Device->Calls[0].Data->IsIncomplete());
  EXPECT_EQ(test::ReadAll(*Device->Calls[0].Data), "whole file");

  Build(Item("http://host/broken.mp3", "http://host/backup.mp3"));
  // One call more than before: the broken download never reached the device, only its backup did.
  ASSERT_EQ(Device->Calls.size(), 2u);
  EXPECT_EQ(test::ReadAll(*Device->Calls[1].Data), "backup");
  EXPECT_EQ(Warnings(), std::vector<std::string>{"Error opening http://host/broken.mp3: Read timeout. Trying backup "
                                                 "file: http://host/backup.mp3"});
  EXPECT_EQ(ErrorOf([&] { Build(Item("http://host/unknown.mp3")); }), "Host not found: http://host/unknown.mp3");
}

TEST_F(FileItems, ARAMItemPlaysItsOwnData) {
  TRef<TFilePlaylistItem> item = Item("ram:jingle_%h");
  item->SetOptions({pioExpandVariables});
  // The placeholder is still in the message although the option is set, so names in memory are not
  // expanded.
  EXPECT_EQ(ErrorOf([&] { Build(item); }), "No audio data in memory for ram:jingle_%h");
  TRef<IFileData> data = MakeRef<test::TTestFileData>("RIFF");
  item->SetRAMFileData(data);
  Build(item);
  ASSERT_EQ(Device->Calls.size(), 1u);
  // The device gets the very object the item holds. The file manager, switched off in this test,
  // has no part in it.
  EXPECT_EQ(Device->Calls[0].Data, data);
  EXPECT_EQ(item->CreateFileData(), data);
}

// ---- the side file ---------------------------------------------------------------------------------

TEST_F(FileItems, SideFileBesideTheAudioFileKeepsFileNamesAndDatabaseLink) {
  const std::string song = Audio("Song.mp3");
  TRef<TFilePlaylistItem> saved = Item(song, "/backup/Song.mp3");
  saved->SetTitle("Title");
  saved->SetDatabase("db-1");
  saved->SetDatabaseID("42");
  saved->SetCuePosition(ptCueOut, 170);
  saved->SaveMMD();
  const std::string text = test::ReadFile(song + ".mmd");
  EXPECT_NE(text.find("<Title>Title</Title>"), std::string::npos) << text;
  // Searching for the start of the names covers more than one element each: "Filename" also finds
  // the backup, and "Database" also finds the ID.
  for (const char* left : {"Filename", "Database"}) EXPECT_EQ(text.find(left), std::string::npos) << left;

  // The second item differs from the saved one in all that the side file leaves out, so the checks
  // below can tell its own values from those of the first item.
  TRef<TFilePlaylistItem> refreshed = Item(song, "/other/backup.mp3");
  refreshed->SetDatabase("db-2");
  refreshed->SetDatabaseID("7");
  refreshed->SetArtist("gone after loading");
  ASSERT_TRUE(refreshed->LoadMMD());
  EXPECT_EQ(refreshed->GetTitle(), "Title");
  // Loading replaces the fields and does not merge them: the side file has no artist, so the one
  // set before is cleared.
  EXPECT_EQ(refreshed->GetArtist(), "");
  EXPECT_EQ(refreshed->GetCuePosition(ptCueOut), 170);
  EXPECT_EQ(refreshed->GetFilename(), song);
  EXPECT_EQ(refreshed->GetBackupFilename(), "/other/backup.mp3");
  EXPECT_EQ(refreshed->GetDatabase(), "db-2");
  EXPECT_EQ(refreshed->GetDatabaseID(), "7");
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(FileItems, SideFilesInTheCentralFolder) {
  const std::string central = (Root / "mmd").string();
  std::filesystem::create_directories(central);
  const std::string song = Audio("Song.mp3");
  test::WriteFile(song + ".mmd", "<PlaylistItem Class=\"File\"><Title>Beside</Title></PlaylistItem>");
  Instance->SetMMDFolder(central);

  // Nothing in the central folder yet: the side file beside the audio file is read.
  TRef<TFilePlaylistItem> item = Item(song);
  ASSERT_TRUE(item->LoadMMD());
  EXPECT_EQ(item->GetTitle(), "Beside");
  // Saving goes to the central folder, which is read first from then on.
  item->SetTitle("Central");
  item->SaveMMD();
  // The central folder takes the bare file name with the extension added, without the path of the
  // audio file.
  EXPECT_TRUE(std::filesystem::exists(central + "/Song.mp3.mmd"));
  TRef<TFilePlaylistItem> again = Item(song);
  ASSERT_TRUE(again->LoadMMD());
  // The side file beside the audio file still says "Beside", so this title can come only from the
  // central folder.
  EXPECT_EQ(again->GetTitle(), "Central");
}

TEST_F(FileItems, SideFilesOnlyForLocalFiles) {
  TRef<TFilePlaylistItem> item = Item("http://host/Song.mp3");
  // This is where the side file would be if the address were cut down to its last part and looked
  // up in the central folder, which is set to this very folder next. Neither loading nor saving
  // may touch it.
  test::WriteFile((Root / "Song.mp3.mmd").string(), "<PlaylistItem><Title>x</Title></PlaylistItem>");
  Instance->SetMMDFolder(Root.Path().string());
  EXPECT_FALSE(item->LoadMMD());
  item->SaveMMD();
  EXPECT_EQ(test::ReadFile(Root / "Song.mp3.mmd"), "<PlaylistItem><Title>x</Title></PlaylistItem>");
  // A local file without a side file also gives false. That is an ordinary case, so the log stays
  // empty.
  EXPECT_FALSE(Item(Audio("plain.mp3"))->LoadMMD()) << "no side file";
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(FileItems, AnUnreadableSideFileWarnsAndChangesNothing) {
  const std::string song = Audio("Song.mp3");
  // Broken XML, and well-formed XML whose item fails part-way (an action of no known class).
  const char* const files[] = {
      "<PlaylistItem Class=\"File\"><Title>Half",
      "<PlaylistItem Class=\"File\"><Title>Half</Title><Markers><Marker Type=\"CueIn\" Position=\"7\"/></Markers>"
      "<StartActions><Action Class=\"NoSuchAction\"/></StartActions></PlaylistItem>",
  };
  // In the second text the title and the marker stand before the action that fails. A load that
  // worked directly on the item would leave it with the title "Half" and a cue-in of 7 instead of
  // 2.
  for (const char* file : files) {
    SCOPED_TRACE(file);
    test::WriteFile(song + ".mmd", file);
    TRef<TFilePlaylistItem> item = Item(song);
    item->SetTitle("Kept");
    item->SetCuePosition(ptCueIn, 2);
    // The complete stored form is compared before and after, which covers every stored field and
    // not just the two set above.
    const std::string before = item->GetFilteredXML(0);
    EXPECT_FALSE(item->LoadMMD());
    EXPECT_EQ(item->GetFilteredXML(0), before);
    const std::vector<std::string> warnings = Warnings();
    ASSERT_FALSE(warnings.empty());
    // Warnings add up over both passes, so the last one belongs to the file just tried. Only its
    // start is compared, since the reason after it depends on what was wrong.
    EXPECT_EQ(warnings.back().rfind("Error loading MMD file " + song + ".mmd: ", 0), 0u) << warnings.back();
  }
}

// ---- tilde cue points ------------------------------------------------------------------------------

TEST_F(FileItems, TildeNumberSetsCuePositionsAsTheImportOptionsSay) {
  const TFileImportOptions all = Bit(fioTildeAsStartNext) | Bit(fioTildeAsOutro) | Bit(fioTildeAsFadeOut);
  struct Case {
    const char* Filename;
    TTimeValue Duration;
    TFileImportOptions Options;
    std::map<TCuePositionType, TTimeValue> Expected;
  };
  // The number counts back from the end: with a duration of 200, "~12.5" gives 187.5 and "~12"
  // gives 188 for each position whose option is set. It has to stand right before the extension;
  // followed by more text, or in the name of a folder, it is ignored.
  const Case cases[] = {
      {"/m/Song~12.5.mp3", 200, Bit(fioTildeAsStartNext), {{ptStartNext, 187.5}}},
      {"/m/Song~12.mp3", 200, all, {{ptStartNext, 188}, {ptOutro, 188}, {ptFadeOut, 188}}},
      {"/m/Song~12.mp3", 200, 0, {}},
      {"/m/Song~12 live.mp3", 200, all, {}},
      {"/m/Take~5/Song.mp3", 200, all, {}},
      {"/m/Song~12.mp3", 0, all, {}},  // duration not known yet
  };
  for (const Case& c : cases) {
    Instance->SetFileImportOptions(c.Options);
    TRef<TFilePlaylistItem> item = Item(c.Filename);
    // Comes before UpdateTilde(), which needs the length to turn the number into a position. With
    // a length of 0 nothing is set.
    item->SetDuration(c.Duration);
    const TCuePositionTypes set = item->UpdateTilde();
    std::map<TCuePositionType, TTimeValue> got;
    // Walks all cue types by number, from the first to the last, so a position set by mistake
    // shows up too. This relies on the values between the two being consecutive.
    for (int t = ptCueIn; t <= ptAnchor; ++t) {
      const auto type = static_cast<TCuePositionType>(t);
      if (item->GetCuePosition(type) != 0) got[type] = item->GetCuePosition(type);
      // The returned set has to name exactly the positions that were set, so a caller can go by it
      // without comparing the values.
      EXPECT_EQ(set.Contains(type), c.Expected.count(type) != 0) << c.Filename;
    }
    EXPECT_EQ(got, c.Expected) << c.Filename;
  }
}

// ---- auto cue --------------------------------------------------------------------------------------

struct TAutoCueCall {
  // A plain pointer for comparison only: it does not keep the item alive and must not be followed
  // once the test has let go of the item.
  IFilePlaylistItem* Item;
  TCuePositionTypes Types;
};
// The factory creates the engine, so the test has no reference to the object and the calls are
// kept outside it. They outlast a single test and have to be cleared before use.
std::vector<TAutoCueCall> gAutoCueCalls;

class TTestAutoCueEngine : public TInstanceObject, public virtual IAutoCueEngine {
  TARVOK_CLASS_ATTRIBUTES(TTestAutoCueEngine, ClassIDAttribute("TestAutoCue"))
 public:
  using TInstanceObject::TInstanceObject;
  double GetPeakLevel(const TRef<IFileData>&, const TRef<IProgressIndicator>&) override { return 0; }
  // The one method that records anything. If the item asked for a full auto cue instead, the list
  // would stay empty and the test would fail.
  void PerformAutoCueSelective(const TRef<IFilePlaylistItem>& iItem, const TCuePositionTypes& iTypes) override {
    gAutoCueCalls.push_back({iItem.Get(), iTypes});
  }
  void PerformAutoCue(const TRef<IFilePlaylistItem>&) override {}
  void NormalizeFiles(const TRef<IPlaylist>&, const TRef<IProgressIndicator>&) override {}
  void NormalizeFile(const TRef<IPlaylistItem>&, const TRef<IProgressIndicator>&) override {}
};

TEST_F(FileItems, AutoSearchPositionAsksTheFirstAutoCueEngine) {
  TRef<TFilePlaylistItem> item = Item("/m/Song.mp3");
  // Has to run before the engine is registered, while the factory has none to offer.
  EXPECT_EQ(ErrorOf([&] { item->AutoSearchPosition(ptCueIn); }), "Auto Cue is not available.");
  Instance->GetFactory()->RegisterClass(IAutoCueEngine::IID, CreateAdapter<TTestAutoCueEngine>(), 0);
  gAutoCueCalls.clear();
  item->AutoSearchPosition(ptFadeOut);
  ASSERT_EQ(gAutoCueCalls.size(), 1u);
  // The cast selects the same interface part of the item that the engine was given, so both sides
  // are pointers of one type to one address.
  EXPECT_EQ(gAutoCueCalls[0].Item, static_cast<IFilePlaylistItem*>(item.Get()));
  // Just the position asked for is passed on, so the engine is not told to search for the item's
  // other cue points.
  EXPECT_EQ(gAutoCueCalls[0].Types, TCuePositionTypes{ptFadeOut});
}

}  // namespace
}  // namespace tarvok
