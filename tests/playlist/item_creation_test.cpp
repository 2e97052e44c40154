// Tests of the item creators: artist, title and cue points from file names, the import tasks with a
// scripted file type handler and auto-cue engine, ".txt" item files, ".cue" side files, the database
// lookup, items from XML elements and value trees, and insertion through a playlist.
#include "playlist/filter_registration.h"
#include "playlist/item_creation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/lock_order.h"
#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist/database.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "playlist/simple_items.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ErrorOf;
using test::TFileTestInstance;

// What the scripted handler does and what it was asked; one import at a time.
struct THandlerScript {
  // The result of ReadTags. True tells the import that the tags described the item completely, and
  // the remaining steps are skipped.
  bool TagsComplete = false;
  TTimeValue Duration = 0;
  // This flag and the next are only reports to the import. The handler itself sets neither cue
  // points nor a gain on the item.
  bool CueMarkers = false;
  bool Amplification = false;
  std::string RaiseIn;  // the operation that fails
  // The operations in the order they were called, including one that then failed.
  std::vector<std::string> Calls;
};
// Global because the factory creates the handlers during an import, so a test has no handler
// object to configure or to question.
THandlerScript gHandler;

class TScriptedHandler : public TBaseFileTypeHandler {
  TARVOK_CLASS_ATTRIBUTES(TScriptedHandler, ClassIDAttribute("Scripted"))
 public:
  using TBaseFileTypeHandler::TBaseFileTypeHandler;
  // Claims any item regardless of its name or content, so that files holding a few arbitrary bytes
  // still reach this handler.
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>&) { return 1; }
  TFileTypeHandlerCapabilities GetCapabilities() override {
    return {fthcReadTags, fthcReadDuration, fthcReadNativeTags};
  }
  bool ReadTags() override {
    Step("ReadTags");
    return gHandler.TagsComplete;
  }
  // The step is recorded, and may throw, before the duration is set. A failing ReadDuration
  // therefore leaves the item's duration at 0.
  void ReadDuration() override {
    Step("ReadDuration");
    GetItem()->SetDuration(gHandler.Duration);
  }
  void ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) override {
    Step("ReadNativeTags");
    oCueMarkersFound = gHandler.CueMarkers;
    oAmplificationFound = gHandler.Amplification;
  }

 private:
  // Recorded before the throw, so that a failing operation still appears among the calls. The
  // exception leaves through the handler into the import, which has to deal with it.
  void Step(const std::string& iName) {
    gHandler.Calls.push_back(iName);
    if (gHandler.RaiseIn == iName) throw EMessage("damaged file");
  }
};

struct TEngineScript {
  double Peak = 0;
  std::vector<int64_t> PeakOf;  // the size of the data each measurement got
  // One entry for each search, holding the positions it was asked for. An empty vector means that
  // no search was started at all.
  std::vector<TCuePositionTypes> AutoCue;
};
// Global for the same reason as gHandler: the import obtains its engine from the factory.
TEngineScript gEngine;

class TScriptedAutoCueEngine : public TInstanceObject, public virtual IAutoCueEngine {
  TARVOK_CLASS_ATTRIBUTES(TScriptedAutoCueEngine, ClassIDAttribute("ScriptedAutoCue"))
 public:
  using TInstanceObject::TInstanceObject;
  // The size of the data is kept as evidence that the engine was given the file's own content.
  double GetPeakLevel(const TRef<IFileData>& iData, const TRef<IProgressIndicator>&) override {
    gEngine.PeakOf.push_back(iData->GetSize());
    return gEngine.Peak;
  }
  // Only notes the request and sets no position, so any cue point found on an item afterwards came
  // from another step.
  void PerformAutoCueSelective(const TRef<IFilePlaylistItem>&, const TCuePositionTypes& iTypes) override {
    gEngine.AutoCue.push_back(iTypes);
  }
  void PerformAutoCue(const TRef<IFilePlaylistItem>&) override {}
  void NormalizeFiles(const TRef<IPlaylist>&, const TRef<IProgressIndicator>&) override {}
  void NormalizeFile(const TRef<IPlaylistItem>&, const TRef<IProgressIndicator>&) override {}
};

// Answers every lookup with the item it was given; counts the lookups.
class TLookupDatabase : public TConfigObject, public virtual IDatabase {
  TARVOK_CLASS_ATTRIBUTES(TLookupDatabase, ClassIDAttribute("LookupDatabase"))
  TARVOK_SERIALIZABLE(TLookupDatabase, TConfigObject)
 public:
  TLookupDatabase(const TRef<IInstanceData>& iInstance, bool iCanLookUp, TRef<IPlaylistItem> iAnswer)
      : TConfigObject(iInstance), CanLookUp(iCanLookUp), Answer(std::move(iAnswer)) {}
  void SetActiveSync() override {}
  std::string GetUniqueID() override { return "lookup"; }
  // Without dcReverseLookup the import must not call ReverseLookup, which a test can see from
  // Asked staying empty.
  TDatabaseCapabilities GetCapabilities() override {
    return CanLookUp ? TDatabaseCapabilities{dcReverseLookup} : TDatabaseCapabilities{};
  }
  // The locks are noted during the call itself, since only then can it be seen whether the caller
  // holds a list's lock while asking.
  TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename) override {
    Asked.push_back(iFilename);
    HeldWhenAsked.push_back(lockorder::HeldLocks());
    return Answer;
  }

  bool CanLookUp;
  // Null means the file is not known. Tests may replace it between imports.
  TRef<IPlaylistItem> Answer;
  std::vector<std::string> Asked;
  // The locks the asking thread held, by class.
  std::vector<std::string> HeldWhenAsked;
};

struct ItemCreation : ::testing::Test {
  // Declared before the instance, whose initialiser needs the path. Members are destroyed in
  // reverse order, so the folder also outlasts the instance.
  test::TempDir Root;
  TRef<TFileTestInstance> Instance = TFileTestInstance::Create(Root.Path().string());
  std::unique_ptr<test::TCoreItemClasses> CoreClasses;

  // The scripts are reset here because the globals outlive a single test. No auto-cue engine is
  // registered, so a test that needs one has to call UseAutoCueEngine.
  void SetUp() override {
    CoreClasses = std::make_unique<test::TCoreItemClasses>(*Instance->GetFactory());
    Instance->GetFactory()->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TScriptedHandler>(), 0);
    gHandler = {};
    gEngine = {};
  }
  // The items' last notices are delivered before the instance goes, so that none of them holds the
  // last reference to it on the dispatch thread.
  void TearDown() override {
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    // Released before the instance is finalised, because it was set up on the instance's factory.
    CoreClasses.reset();
    Instance->Finalize();
    // Waits a second time, for notices that the two steps above may have caused.
    test::Quiesce(Instance->GetMessageDispatcher().Get());
  }

  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  void UseAutoCueEngine() {
    Instance->GetFactory()->RegisterClass(IAutoCueEngine::IID, CreateAdapter<TScriptedAutoCueEngine>(), 0);
  }
  std::string Write(const std::string& iName, const std::string& iText) {
    const std::string path = (Root / iName).string();
    test::WriteFile(path, iText);
    return path;
  }
  // Imports a file of the test folder, made with some bytes when it is not there yet.
  TRef<IFilePlaylistItem> Import(const std::string& iName, const TFileImportTasks& iTasks) {
    const std::string path = (Root / iName).string();
    // Ten bytes, the size that the normalisation test expects the engine to measure. A file
    // already there is kept, so repeated imports of one name see the same data.
    if (!std::filesystem::exists(path)) test::WriteFile(path, "0123456789");
    return CreateFilePlaylistItem(Data(), path, iTasks);
  }
  void Configure(const std::string& iSection, const std::string& iKey, const std::string& iValue) {
    Instance->GetConfig()->WriteString(ccMain, iSection, iKey, iValue);
  }
};

// ---- file names ------------------------------------------------------------------------------------

TEST_F(ItemCreation, ArtistTitleYearAndExternalIDFromTheFileName) {
  const TFileImportOptions split = Bit(fioArtistTitleFromFilename), id = Bit(fioFilenameAsExternalID);
  struct Case {
    std::string Name;
    TFileImportOptions Options;
    std::string Artist, Title, Year, ExternalID;
  };
  // The title ends at a tilde and before a bracketed cue notation. A separator needs spaces around
  // it, so "Artist-Title" is all title. A year must have exactly four digits here: 1999 is split
  // off, while 19999 stays in the title. The external ID is the name without its last extension,
  // before any splitting.
  const Case cases[] = {
      {"Artist - Title.mp3", split, "Artist", "Title", "", ""},
      {"Artist -- Title~x.mp3", split, "Artist", "Title", "", ""},
      {"Artist -- Title.mp3", split, "Artist", "Title", "", ""},
      {"(Artist) Title.mp3", split, "Artist", "Title", "", ""},
      // one or two track digits after the bracketed artist are no part of the title
      {"(Artist) 05 Title.mp3", split, "Artist", "Title", "", ""},
      {"12 (Artist) 5 Title.mp3", split, "Artist", "Title", "", ""},
      {"(Artist) 123 Title.mp3", split, "Artist", "123 Title", "", ""},
      // the year after a second separator
      {"Artist - Title - 1999.mp3", split, "Artist", "Title", "1999", ""},
      // two separators and no year: the title is all after the first
      {"Artist - Title - Live.mp3", split, "Artist", "Title - Live", "", ""},
      {"Artist - Title - 19999.mp3", split, "Artist", "Title - 19999", "", ""},
      // brackets later in the title stay in it
      {"(Artist) Title (Live) Mix.mp3", split, "Artist", "Title (Live) Mix", "", ""},
      {"Artist-Title.mp3", split, "", "Artist-Title", "", ""},
      {"Artist - Title [50-20-30-0].mp3", split, "Artist", "Title", "", ""},
      {"Artist - Title.mp3", 0, "", "Artist - Title", "", ""},
      {"Some Song.v2.mp3", id, "", "Some Song.v2", "", "Some Song.v2"},
      {"Artist - Title.mp3", split | id, "Artist", "Title", "", "Artist - Title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Instance->SetFileImportOptions(c.Options);
    // No tasks are requested: taking the name apart depends on the instance's import options, not
    // on the tasks.
    TRef<IFilePlaylistItem> item = Import(c.Name, {});
    EXPECT_EQ(item->GetFilename(), (Root / c.Name).string());
    EXPECT_EQ(item->GetArtist(), c.Artist);
    EXPECT_EQ(item->GetTitle(), c.Title);
    EXPECT_EQ(item->GetAttributes()->GetValue("Year"), c.Year);
    EXPECT_EQ(item->GetExternalID(), c.ExternalID);
  }
}

TEST_F(ItemCreation, BracketedCueNotationSetsCuePointsAndLeavesNothingToAutoCue) {
  Instance->SetFileImportOptions(Bit(fioArtistTitleFromFilename));
  // Registered although no search is expected. Without an engine the empty search list checked at
  // the end would prove nothing.
  UseAutoCueEngine();
  struct Case {
    std::string Name;
    TTimeValue Duration;
    TCuePositionType EndType;  // ptCueIn: no end position
    TTimeValue End;
  };
  // The first three numbers are tenths of a second. In [50-20-30-0], 50 gives cue-in 5, 20 gives
  // ramp 2, and 30 counts back from the end: 100 - 3 = 97. The last number picks the position that
  // gets this end: 0 start-next, 5 fade-out, 10 cue-out. With 11 none is set.
  const Case cases[] = {
      {"Name [50-20-30-0].mp3", 100, ptStartNext, 97},
      {"Name [50-20-30-5].mp3", 100, ptFadeOut, 97},
      {"Name [50-20-30-10].mp3", 100, ptCueOut, 97},
      {"Name [50-20-30-11].mp3", 100, ptCueIn, 0},
      // the end position needs the duration, and lies at the start at the latest
      {"Name [50-20-30-0].mp3", 0, ptCueIn, 0},
      {"Name [50-20-99999999999999999999-0].mp3", 100, ptCueIn, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gHandler = {};
    gHandler.Duration = c.Duration;
    gEngine = {};
    // fitDuration is needed because the end position is computed from the duration that the
    // handler reports.
    TRef<IFilePlaylistItem> item = Import(c.Name, {fitDuration, fitAutoCue});
    EXPECT_EQ(item->GetTitle(), "Name");
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 5);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 2);
    // All three candidates are checked, so that a value landing in the wrong position is noticed
    // too. With ptCueIn as end type none matches, and all three must be 0.
    for (TCuePositionType type : {ptStartNext, ptFadeOut, ptCueOut})
      EXPECT_DOUBLE_EQ(item->GetCuePosition(type), type == c.EndType ? c.End : 0)
          << TEnum<TCuePositionType>::ToKey(type);
    // This holds even for the rows without an end position: the notation as a whole replaces the
    // search, not just the positions it managed to set.
    EXPECT_TRUE(gEngine.AutoCue.empty());
  }
}

// ---- the import tasks ------------------------------------------------------------------------------

TEST_F(ItemCreation, TheTasksRunInTheirOrderAndACompleteTagDescriptionEndsThem) {
  Configure("FileImport", "DefaultItemType", "Jingle");
  // Two tracks, starting at zero and at one minute, give two cue data entries. The entry count
  // tells below whether the import got as far as the side file.
  Write("Song.mp3.cue", "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 01:00:00\n");
  gHandler.Duration = 120;
  // The database lookup is left out because a hit there would return a stored item and bypass the
  // steps under test.
  TRef<IFilePlaylistItem> item = Import("Song.mp3", AllFileImportTasks() - TFileImportTasks{fitDatabaseLookup});
  EXPECT_EQ(gHandler.Calls, (std::vector<std::string>{"ReadTags", "ReadDuration", "ReadNativeTags"}));
  EXPECT_EQ(item->GetItemType(), pitJingle);
  EXPECT_DOUBLE_EQ(item->GetDuration(), 120);
  EXPECT_EQ(item->GetCueData()->GetCount(), 2) << "the .cue side file";

  // Tasks not asked for are not run; the side file needs none.
  gHandler = {};
  // The handler stays idle, but the default item type and the side file are still applied, as they
  // belong to no task.
  item = Import("Song.mp3", {});
  EXPECT_TRUE(gHandler.Calls.empty());
  EXPECT_EQ(item->GetItemType(), pitJingle);
  EXPECT_EQ(item->GetCueData()->GetCount(), 2);

  // An item description in the tags ends the import: neither type, duration nor side file.
  gHandler = {};
  // Type Jingle is configured and the side file exists, so the unknown type and the empty cue data
  // below show that the import really stopped after the tags.
  gHandler.TagsComplete = true;
  item = Import("Song.mp3", {fitTags, fitDuration});
  EXPECT_EQ(gHandler.Calls, std::vector<std::string>{"ReadTags"});
  EXPECT_EQ(item->GetItemType(), pitUnknown);
  EXPECT_EQ(item->GetCueData()->GetCount(), 0);

  // So does a ".mmd" side file that loads.
  gHandler = {};
  // Written only at this point, because it would end any earlier import of this song that asks for
  // fitMMD. It is read before the tags, which is why the handler records no call.
  Write("Song.mp3.mmd", "<PlaylistItem Class=\"File\"><Title>Described</Title></PlaylistItem>");
  item = Import("Song.mp3", {fitMMD, fitTags, fitDuration});
  EXPECT_TRUE(gHandler.Calls.empty());
  EXPECT_EQ(item->GetTitle(), "Described");
  EXPECT_EQ(item->GetItemType(), pitUnknown);
}

TEST_F(ItemCreation, AFailingStepKeepsWhatWasDoneBeforeAndIsLogged) {
  Configure("FileImport", "DefaultItemType", "Music");
  Write("Song.mp3.cue", "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  struct Case {
    std::string RaiseIn;
    TPlaylistItemType Type;
    TTimeValue Duration;
  };
  // The rows show the order of the steps. The default type is set between tags and duration: a
  // failure in ReadTags leaves it unknown, one in ReadDuration finds it set. When ReadNativeTags
  // fails, the duration of 90 read before it stays.
  const Case cases[] = {
      {"ReadTags", pitUnknown, 0},
      {"ReadDuration", pitMusic, 0},
      {"ReadNativeTags", pitMusic, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.RaiseIn);
    gHandler = {};
    gHandler.Duration = 90;
    gHandler.RaiseIn = c.RaiseIn;
    // The exception does not reach the caller. The import returns the item as far as it got, with
    // at least the title taken from the file name.
    TRef<IFilePlaylistItem> item = Import("Song.mp3", {fitTags, fitDuration, fitNativeTags});
    EXPECT_EQ(item->GetTitle(), "Song");
    EXPECT_EQ(item->GetItemType(), c.Type);
    EXPECT_DOUBLE_EQ(item->GetDuration(), c.Duration);
    EXPECT_EQ(item->GetCueData()->GetCount(), 0) << "the steps after the failing one do not run";
  }
  // The log collects over all rows, so three warnings mean one for each failed import.
  const std::vector<std::string> warnings = Instance->LogTexts(lcWarning);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Import of " + (Root / "Song.mp3").string() + " incomplete: damaged file");
}

TEST_F(ItemCreation, AutoCueSearchesOnlyThePositionsNothingElseSet) {
  Instance->SetFileImportOptions(Bit(fioTildeAsFadeOut));
  UseAutoCueEngine();
  struct Case {
    std::string Name;
    bool CueMarkers;
    TFileImportTasks Tasks;
    std::vector<TCuePositionTypes> Searched;
  };
  const TFileImportTasks all = {fitDuration, fitNativeTags, fitTilde, fitAutoCue};
  // The tilde in "Song~12" supplies the fade-out, which is then left out of the search. It counts
  // only when fitTilde is asked, as the third row shows with the same name. Cue markers in the
  // native tags cancel the search altogether, and without fitAutoCue none is started.
  const Case cases[] = {
      {"Song.mp3", false, all, {{ptCueIn, ptFadeOut, ptCueOut}}},
      {"Song~12.mp3", false, all, {{ptCueIn, ptCueOut}}},
      {"Song~12.mp3", false, {fitDuration, fitAutoCue}, {{ptCueIn, ptFadeOut, ptCueOut}}},
      {"Song.mp3", true, all, {}},
      {"Song.mp3", false, {fitDuration, fitNormalize}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + (c.CueMarkers ? " with markers" : ""));
    gHandler = {};
    gHandler.Duration = 200;
    gHandler.CueMarkers = c.CueMarkers;
    gEngine = {};
    Import(c.Name, c.Tasks);
    EXPECT_EQ(gEngine.AutoCue, c.Searched);
  }
}

TEST_F(ItemCreation, NormalisationSetsTheGainFromTargetAndPeak) {
  UseAutoCueEngine();
  // The gain is target minus peak: -1 - (-4.5) = 3.5.
  Instance->GetConfig()->WriteFloat(ccMain, "Normalization", "PeakTargetLevel", -1);
  gEngine.Peak = -4.5;
  struct Case {
    std::string Name;
    TFileImportOptions Options;
    TFileImportTasks Tasks;
    bool TaggedGain;
    float Amplification;
  };
  // Option and task are both needed. In the last row the tags report a gain of their own, so
  // nothing is measured. The expected 0 is there because the scripted handler reports the gain
  // without setting one.
  const Case cases[] = {
      {"measured", Bit(fioNormalize), {fitNormalize}, false, 3.5f},
      {"the option is off", 0, {fitNormalize}, false, 0},
      {"the task is not asked", Bit(fioNormalize), {fitAutoCue}, false, 0},
      {"the tags bring a gain", Bit(fioNormalize), {fitNativeTags, fitNormalize}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Instance->SetFileImportOptions(c.Options);
    gHandler = {};
    gHandler.Amplification = c.TaggedGain;
    // Only the measurements are cleared. Resetting the whole script, as other tests do, would also
    // lose the peak level set above.
    gEngine.PeakOf.clear();
    TRef<IFilePlaylistItem> item = Import("Song.mp3", c.Tasks);
    EXPECT_FLOAT_EQ(item->GetAmplification(), c.Amplification);
    // Also checks that the file is not measured when no gain is wanted, since the list of
    // measurements must then be empty.
    EXPECT_EQ(gEngine.PeakOf, c.Amplification != 0 ? std::vector<int64_t>{10} : std::vector<int64_t>{})
        << "the file's data is measured";
  }
}

TEST_F(ItemCreation, WithoutAnAutoCueEngineTheSideFileStillLoads) {
  Instance->SetFileImportOptions(Bit(fioNormalize));
  Write("Song.mp3.cue", "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  // Both tasks would need an engine, but none is registered. They are skipped quietly: a missing
  // engine is no failure, so it neither logs a warning nor stops the steps that follow.
  TRef<IFilePlaylistItem> item = Import("Song.mp3", {fitAutoCue, fitNormalize});
  EXPECT_EQ(item->GetCueData()->GetCount(), 1);
  EXPECT_TRUE(Instance->LogTexts(lcWarning).empty());
}

TEST_F(ItemCreation, ADatabaseThatKnowsTheFileGivesItsItem) {
  TRef<TFilePlaylistItem> known = MakeRef<TFilePlaylistItem>(Data());
  known->SetTitle("From the library");
  // Would give the right item if asked, so only its missing capability keeps it from answering
  // first.
  TRef<TLookupDatabase> blind = MakeRef<TLookupDatabase>(Data(), false, TRef<IPlaylistItem>(known.Get()));
  TRef<TLookupDatabase> noFile =
      MakeRef<TLookupDatabase>(Data(), true, TRef<IPlaylistItem>(CreateDummyPlaylistItem(Data()).Get()));
  TRef<TLookupDatabase> library = MakeRef<TLookupDatabase>(Data(), true, TRef<IPlaylistItem>(known.Get()));
  // The order matters: the two databases that cannot help come before the one that can, so the
  // search has to go on past both.
  for (const auto& db : {blind, noFile, library}) Instance->GetDatabases()->Add(TRef<IInterface>(db.Get()));

  const std::string path = Write("Song.mp3", "x");
  // Compares pointers: the caller gets the database's own object, not a copy or a newly imported
  // item.
  EXPECT_EQ(CreateFilePlaylistItem(Data(), path, {fitDatabaseLookup, fitTags}).Get(),
            static_cast<IFilePlaylistItem*>(known.Get()));
  EXPECT_TRUE(blind->Asked.empty()) << "a database without reverse lookup is not asked";
  EXPECT_EQ(noFile->Asked, std::vector<std::string>{path}) << "asked, but its answer is no file item";
  EXPECT_TRUE(gHandler.Calls.empty()) << "the found item is not imported again";

  // Now no database knows the file, and the import has to fall back to making a new item named
  // after it.
  library->Answer = nullptr;
  TRef<IFilePlaylistItem> imported = CreateFilePlaylistItem(Data(), path, {fitDatabaseLookup});
  EXPECT_NE(imported.Get(), static_cast<IFilePlaylistItem*>(known.Get()));
  EXPECT_EQ(imported->GetTitle(), "Song");
  // The lookups made so far are forgotten, so that an entry could only come from the import below.
  library->Asked.clear();
  CreateFilePlaylistItem(Data(), path, {fitTags});
  EXPECT_TRUE(library->Asked.empty()) << "only with the lookup task";
}

// ---- text item files -------------------------------------------------------------------------------

TEST_F(ItemCreation, ATextFileBecomesADummyItem) {
  struct Case {
    std::string Name, Text;
    std::string Title, Artist;
    TTimeValue Duration;
    std::string Comment;
  };
  // Keyword lines set fields, and the last one of a kind wins. Other lines form the comment, with
  // CR LF endings whatever the file used. Keywords must be upper case and start the line, so
  // "#title three" and " #ARTIST x" are plain text. A duration that cannot be read or is too large
  // gives 0, yet its line is still left out of the comment.
  const Case cases[] = {
      {"news.txt", "#TITLE News\n#ARTIST Desk\n#DURATION 1:30\nText\n", "News", "Desk", 90, "Text\r\n"},
      {"desk notes.TXT", "First\r\n#DURATION soon\r\n\r\nLast", "desk notes", "", 0, "First\r\n\r\nLast\r\n"},
      {"twice.txt", "#TITLE One\n#TITLE Two\n#title three\n #ARTIST x\n", "Two", "", 0,
       "#title three\r\n #ARTIST x\r\n"},
      {"huge.txt", "#DURATION 99999999999\n", "huge", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Data(), Write(c.Name, c.Text), AllFileImportTasks());
    ASSERT_TRUE(Supports<IDummyPlaylistItem>(item));
    EXPECT_EQ(item->GetTitle(), c.Title);
    EXPECT_EQ(item->GetArtist(), c.Artist);
    EXPECT_DOUBLE_EQ(item->GetDuration(), c.Duration);
    EXPECT_EQ(item->GetComment(), c.Comment);
  }
  // A file that cannot be read raises an error here, unlike a failing step of an audio import,
  // which still yields an item.
  EXPECT_THROW(CreatePlaylistItemFromFile(Data(), (Root / "missing.txt").string(), {}), EOSError);
  // Any other extension is an audio file.
  EXPECT_TRUE(Supports<IFilePlaylistItem>(CreatePlaylistItemFromFile(Data(), Write("a.txt.mp3", ""), {})));
}

TEST_F(ItemCreation, APlaylistInsertsFilesThroughTheImport) {
  Instance->SetFileImportOptions(Bit(fioArtistTitleFromFilename));
  // The filters make the playlist treat ".txt" as a playlist format. They must be registered
  // before InsertFiles chooses how to read each file.
  RegisterTextFilters(*Instance->GetFactory());
  RegisterImportProFilters(*Instance->GetFactory());
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Data());
  // A ".txt" file is a playlist file once an import filter claims the extension (the TPI import
  // does), so it is read as such; text item files are made by CreatePlaylistItemFromFile itself.
  playlist->InsertFiles(0, NewStrings({Write("Artist - Title.mp3", "x"), Write("spot.txt", "07:00,N,D,Spot\n")}), {});
  ASSERT_EQ(playlist->GetCount(), 2);
  EXPECT_EQ(playlist->GetItem(0)->GetArtist(), "Artist");
  EXPECT_TRUE(Supports<IDummyPlaylistItem>(playlist->GetItem(1)));
  // "Spot" is the last field of the line. Read as a text item file, it would have given the title
  // "spot" from the file name instead.
  EXPECT_EQ(playlist->GetItem(1)->GetTitle(), "Spot");
}

// The databases are a list above an item in the lock order, and a new container's content shares its
// item's lock: files and folders going into a list are looked up before the list's lock is taken.
TEST_F(ItemCreation, FilesGoingIntoAContainerAreLookedUpWithNoListHeld) {
  // The test rests on the recorded locks, so it is skipped in a build that does not track them.
  if (!lockorder::kCompiled) GTEST_SKIP() << "built without TARVOK_LOCK_ORDER";
  // Answers null, so each file is asked for and then imported in the ordinary way.
  TRef<TLookupDatabase> library = MakeRef<TLookupDatabase>(Data(), true, nullptr);
  Instance->GetDatabases()->Add(TRef<IInterface>(library.Get()));
  const std::string song = Write("Song.mp3", "x");
  std::filesystem::create_directory(Root / "folder");
  Write("folder/Other.mp3", "x");
  TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(Data());
  // The folder stands for the one file inside it, so two items are inserted.
  EXPECT_EQ(container->GetPlaylist()->InsertFiles(0, NewStrings({song, (Root / "folder").string()}),
                                                  {fitDatabaseLookup}),
            2);
  EXPECT_EQ(library->Asked, (std::vector<std::string>{song, (Root / "folder" / "Other.mp3").string()}));
  // One entry for each lookup. An empty string means the asking thread held no lock at that
  // moment.
  EXPECT_EQ(library->HeldWhenAsked, (std::vector<std::string>{"", ""}));
}

// ---- stored items ----------------------------------------------------------------------------------

TEST_F(ItemCreation, StoredElementsAndValueTreesMakeTheirClassesOldNamesIncluded) {
  struct Case {
    std::string XML;
    std::string Class;  // empty: refused
  };
  // The class is the element's own name or, for PlaylistItem, its Class attribute. Old audio names
  // such as MP3File and FLACFile become "File". Names are matched by case, so "file" is refused,
  // as are a missing class and the unlisted AACFile.
  const Case cases[] = {
      {"<MP3File><Title>T</Title></MP3File>", "File"},
      {"<PlaylistItem Class=\"FLACFile\"><Title>T</Title></PlaylistItem>", "File"},
      {"<PlaylistItem Class=\"NetworkFile\"><Title>T</Title></PlaylistItem>", "File"},
      {"<PlaylistItem Class=\"Dummy\"><Title>T</Title></PlaylistItem>", "Dummy"},
      {"<Silence><Title>T</Title></Silence>", "Silence"},
      {"<PlaylistItem Class=\"file\"><Title>T</Title></PlaylistItem>", ""},
      {"<PlaylistItem><Title>T</Title></PlaylistItem>", ""},
      {"<AACFile><Title>T</Title></AACFile>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.XML);
    if (c.Class.empty()) {
      const std::string error = ErrorOf([&] { CreatePlaylistItemFromXMLString(Data(), c.XML); });
      // Compares only the beginning of the message, since its end varies with the refused class.
      EXPECT_EQ(error.rfind("Invalid PlaylistItem Class: ", 0), 0u) << error;
      continue;
    }
    TRef<IPlaylistItem> item = CreatePlaylistItemFromXMLString(Data(), c.XML);
    EXPECT_EQ(item->GetObjectClassID(), c.Class);
    EXPECT_EQ(item->GetTitle(), "T");
    // The value tree of the same item, stored under an old class name where it had one.
    TRef<IPersistentObject> value = item->Save(0)->AsObject();
    // Replaces the saved class with an old name, so that the value tree has to go through the same
    // translation as the XML. Dummy and Silence keep the class they were saved with.
    if (c.Class == "File") value->SetString("Class", "OggFile");
    TRef<IPlaylistItem> fromValue = CreatePlaylistItemFromPersistentObject(Data(), value);
    // Must stop the test when null, which is how this function refuses a class, because the item
    // is used right after.
    ASSERT_TRUE(fromValue);
    EXPECT_EQ(fromValue->GetObjectClassID(), c.Class);
    EXPECT_EQ(fromValue->GetTitle(), "T");
  }
  EXPECT_EQ(ErrorOf([&] { CreatePlaylistItemFromXMLString(Data(), "<AACFile/>"); }),
            "Invalid PlaylistItem Class: AACFile");
  EXPECT_TRUE(Supports<IFilePlaylistItem>(CreatePlaylistItemFromXMLString(Data(), "<WAVFile/>")));

  TRef<IPersistentObject> unknown = Instance->GetFactory()->CreatePersistentObject();
  // Value trees are refused by returning null, whereas XML elements raise an error. This applies
  // both to a missing class and to an unknown one.
  EXPECT_FALSE(CreatePlaylistItemFromPersistentObject(Data(), unknown)) << "no class";
  unknown->SetString("Class", "Bogus");
  EXPECT_FALSE(CreatePlaylistItemFromPersistentObject(Data(), unknown));
}

// ---- hook containers -------------------------------------------------------------------------------

struct HookContainers : ItemCreation {
  // A song of 200 s whose hook runs from 30 s, fading at 40 s, to 45 s, with every other position,
  // a marker and a database link.
  TRef<IPlaylistItem> Song(const std::string& iTitle) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename("/m/" + iTitle + ".mp3");
    item->SetTitle(iTitle);
    item->SetDuration(200);
    // Indexed by the values of TCuePositionType. The numbers are all different, so that a position
    // copied to the wrong place can be recognised by its value.
    const TTimeValue positions[15] = {2, 3, 10, 11, 12, 30, 40, 45, 50, 60, 180, 190, 195, 198, 5};
    for (int t = 0; t < 15; ++t) item->SetCuePosition(static_cast<TCuePositionType>(t), positions[t]);
    item->GetCueData()->Add(TRef<IInterface>(MakeRef<TTrackCueDataItem>(Data(), 20.0).Get()));
    // The link is there to be lost: a hook is only part of the song and must not pass for the
    // database's item.
    item->SetDatabase("library");
    item->SetDatabaseID("7");
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylist> PlaylistOf(const std::vector<TRef<IPlaylistItem>>& iItems) {
    TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Data());
    for (const TRef<IPlaylistItem>& item : iItems) playlist->Add(TRef<IInterface>(item.Get()));
    return TRef<IPlaylist>(playlist.Get());
  }
  // Called only by the test that wants these items. Without it the repository has no entries, and
  // a hook container holds the hooks alone.
  void ConfigureRepository() {
    Configure("Repository", "HookOpener", Write("Opener.mp3", "x"));
    Configure("Repository", "HookSweeper", Write("Sweeper.mp3", "x"));
    Configure("Repository", "HookCloser", Write("Closer.mp3", "x"));
  }
  static std::vector<std::string> Titles(const TRef<IContainerPlaylistItem>& iContainer) {
    std::vector<std::string> titles;
    TRef<IPlaylist> content = iContainer->GetPlaylist();
    for (int i = 0; i < content->GetCount(); ++i) titles.push_back(content->GetItem(i)->GetTitle());
    return titles;
  }
};

TEST_F(HookContainers, OpenerHooksWithSweepersBetweenAndCloser) {
  ConfigureRepository();
  TRef<IPlaylistItem> a = Song("A"), b = Song("B");
  // The break comes first on purpose, to show that a skipped item does not count as a hook when
  // the sweepers are placed.
  TRef<IPlaylist> items = PlaylistOf({TRef<IPlaylistItem>(CreateBreakPlaylistItem(Data()).Get()), a, b});
  TRef<IContainerPlaylistItem> container = CreateHookContainer(Data(), items);
  EXPECT_EQ(Titles(container), (std::vector<std::string>{"Opener", "A", "Sweeper", "B", "Closer"}))
      << "the break is not cueable: passed over, and no sweeper before the first hook";
  EXPECT_EQ(container->GetTitle(), "A, B");
  EXPECT_EQ(container->GetArtist(), "Hook Container");
  EXPECT_TRUE(container->GetOptions().Contains(pioNoLogging));

  TRef<IPlaylistItem> hook = container->GetPlaylist()->GetItem(1);
  EXPECT_NE(hook.Get(), a.Get()) << "a copy";
  std::vector<TTimeValue> positions;
  // The hook's values 30, 40 and 45 move from indexes 5 to 7 to cue-in, fade-out and cue-out at 0,
  // 12 and 13, replacing 2, 195 and 198. The loop's 50 and 60 stay at indexes 8 and 9.
  for (int t = 0; t < 15; ++t) positions.push_back(hook->GetCuePosition(static_cast<TCuePositionType>(t)));
  // cue-in, fade-out and cue-out from the hook, the loop kept, every other position cleared
  EXPECT_EQ(positions, (std::vector<TTimeValue>{30, 0, 0, 0, 0, 0, 0, 0, 50, 60, 0, 0, 40, 45, 0}));
  EXPECT_EQ(hook->GetCueData()->GetCount(), 0);
  EXPECT_EQ(hook->GetDatabase(), "");
  EXPECT_EQ(hook->GetDatabaseID(), "");
  EXPECT_DOUBLE_EQ(a->GetCuePosition(ptCueIn), 2) << "the item itself is untouched";
  EXPECT_EQ(a->GetDatabaseID(), "7");
}

TEST_F(HookContainers, ReversedWithoutRepositoryItems) {
  Instance->SetOptions(Bit(goReverseHookContainers));
  TRef<IContainerPlaylistItem> container = CreateHookContainer(Data(), PlaylistOf({Song("A"), Song("B"), Song("C")}));
  EXPECT_EQ(Titles(container), (std::vector<std::string>{"C", "B", "A"}));
  // The title is built in the order of playing, not in the order of the list passed in.
  EXPECT_EQ(container->GetTitle(), "C, B, A");
  // An empty list still yields a container, which merely has no title.
  EXPECT_EQ(CreateHookContainer(Data(), PlaylistOf({}))->GetTitle(), "");
}

TEST_F(HookContainers, ARepositoryItemThatCannotPlayInAContainerIsAnError) {
  // A text item file turns into a dummy item, which a container's playlist does not accept.
  Configure("Repository", "HookOpener", Write("opener.txt", "#TITLE Opener\n"));
  // Only the opener is configured, and a repository entry without a setting gives null, not an
  // error.
  EXPECT_FALSE(GetRepositoryItem(Data(), riHookCloser));
  // Fetching the item succeeds. The error below arises only when it is to be added to the
  // container.
  EXPECT_TRUE(Supports<IDummyPlaylistItem>(GetRepositoryItem(Data(), riHookOpener)));
  EXPECT_EQ(ErrorOf([&] { CreateHookContainer(Data(), PlaylistOf({Song("A")})); }),
            "The item 'Dummy (Opener)' has an invalid type and cannot be added to this playlist.");
}

}  // namespace
}  // namespace tarvok
