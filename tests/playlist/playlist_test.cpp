// Tests of playlists: the stored form and the forms of older files, unique entry identifiers,
// inserting files, folders (with a symbolic-link loop) and playlist files, the error check, the
// only-cueable playlist, and loading and saving through the filters with bad input.
#include "playlist/playlist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "playlist/audio_source.h"
#include "playlist/model_creators.h"
#include "playlist/playlist_filters.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::TCollector;
using test::TListInstance;

// The source of a file item: nothing to play.
class TFileItemSource : public TBaseAudioSource {
 public:
  explicit TFileItemSource(const TRef<IInstanceData>& iInstance) : TBaseAudioSource(iInstance, nullptr) {}
};

// Stands in for the file item: playable and cueable, with a source that fails when told to.
class TFileItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TFileItem, ClassIDAttribute("File"), ClassDescriptionAttribute("File"))
  TARVOK_SERIALIZABLE(TFileItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  TPlaylistItemCapabilities GetCapabilities() override { return {picPlayable, picCueable}; }
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {
    if (GetComment() == "broken") throw EMessage("Cannot open the file");
    return TRef<IAudioSource>(MakeRef<TFileItemSource>(fInstance).Get());
  }
};

// Stands in for the break item: neither playable nor cueable.
class TInertBreakItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TInertBreakItem, ClassIDAttribute("Break"),
                          ClassDescriptionAttribute("Automation Break Point"))
  TARVOK_SERIALIZABLE(TInertBreakItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
};

// An export filter for ".rec" that keeps what it was handed and edits the playlist being saved
// while it writes, as a user may.
class TRecordingExporter : public TBasePlaylistExporter {
  TARVOK_CLASS_ATTRIBUTES(TRecordingExporter, ClassIDAttribute("REC"), ClassDescriptionAttribute("Recording"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TRecordingExporter, SupportsExtensionAttribute("REC"))
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string&,
                    const TRef<IProgressIndicator>& iProgress) override {
    Received = iPlaylist;
    HadProgress = iProgress.Get() != nullptr;
    if (EditDuringSave) EditDuringSave->Clear();
    CountWritten = iPlaylist->GetCount();
  }
  static inline TRef<IPlaylist> Received;
  static inline TRef<IPlaylist> EditDuringSave;
  static inline int CountWritten = -1;
  static inline bool HadProgress = false;
};

// Records the calls of a progress indicator, the current items and messages too; cancels at the step
// given.
class TDetailedProgress : public TDummyProgressIndicator {
 public:
  void SetMax(int64_t iMax) override { Calls.push_back("max " + std::to_string(iMax)); }
  void StartProgress() override { Calls.push_back("start"); }
  void StopProgress() override { Calls.push_back("stop"); }
  void SetCurrentItem(const std::string& iItem) override { Calls.push_back("item " + iItem); }
  void AddMessage(const std::string& iMessage) override { Calls.push_back("message " + iMessage); }
  void StepIt() override {
    if (++Steps == CancelAtStep) Cancel();
  }
  std::vector<std::string> Calls;
  int Steps = 0;
  int CancelAtStep = -1;
};

// Files become file items titled with their path below the test folder.
class TFileItemCreators : public TPlaylistModelCreators {
 public:
  explicit TFileItemCreators(fs::path iRoot) : fRoot(std::move(iRoot)) {}
  TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                                 const TFileImportTasks&) override {
    if (iFilename.ends_with(".bad")) throw EMessage("Unreadable file " + iFilename);
    TRef<TFileItem> item = MakeRef<TFileItem>(iInstance);
    item->SetTitle(fs::path(iFilename).lexically_relative(fRoot).string());
    return TRef<IPlaylistItem>(item.Get());
  }

 private:
  fs::path fRoot;
};

const std::regex kGUID(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");

struct Playlists : ::testing::Test {
  TRef<TListInstance> Instance = MakeRef<TListInstance>();
  TCollector Collector{Instance->GetMessageDispatcher().Get()};
  test::TempDir Dir;

  Playlists() {
    TFactory& factory = Instance->Factory();
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFileItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TInertBreakItem>(), 0);
    RegisterPlaylistFilters(factory);
    factory.RegisterClass(IPlaylistExporter::IID, CreateAdapter<TRecordingExporter>(), 0);
    factory.SetModelCreators(MakeRef<TFileItemCreators>(Dir.Path()));
  }
  void TearDown() override {
    TRecordingExporter::Received = nullptr;
    TRecordingExporter::EditDuringSave = nullptr;
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }

  TRef<TPlaylist> New() { return MakeRef<TPlaylist>(Instance); }
  template <class T = TFileItem>
  TRef<IPlaylistItem> Item(const std::string& iTitle) {
    TRef<T> item = MakeRef<T>(Instance);
    item->SetTitle(iTitle);
    return TRef<IPlaylistItem>(item.Get());
  }
  static TRef<IInterface> AsEntry(const TRef<IPlaylistItem>& iItem) { return TRef<IInterface>(iItem.Get()); }
  static std::vector<std::string> Titles(IPlaylist& iPlaylist) {
    std::vector<std::string> titles;
    for (int i = 0; i < iPlaylist.GetCount(); ++i) titles.push_back(iPlaylist.GetItem(i)->GetTitle());
    return titles;
  }
  static std::vector<std::string> States(IPlaylist& iPlaylist) {
    std::vector<std::string> states;
    for (int i = 0; i < iPlaylist.GetCount(); ++i)
      states.push_back(TEnum<TPlaylistItemState>::ToKey(iPlaylist.GetMetadata(i)->GetState()));
    return states;
  }
  std::string Path(const std::string& iName) const { return (Dir.Path() / iName).string(); }
  // The message of the error that iWork raises; "" when it raises none.
  template <class E = std::exception, class F>
  static std::string ErrorOf(F&& iWork) {
    try {
      iWork();
    } catch (const E& e) {
      return e.what();
    }
    return "";
  }
};

// ---- stored form and older files --------------------------------------------------------------------

TEST_F(Playlists, SavedAndLoadedThroughTheOwnFileFormatWithFieldsStatesAndIdentifiers) {
  TRef<TPlaylist> playlist = New();
  playlist->SetTitle("Drive Time");
  playlist->SetBaseTime(EncodeDate(2024, 5, 17) + EncodeTime(16, 0, 0, 0));
  playlist->SetTag(-3);
  playlist->Add(AsEntry(Item("One")));
  playlist->Add(AsEntry(Item<TInertBreakItem>("BREAK")));
  playlist->GetMetadata(0)->SetState(pisHistory);
  const std::string id0 = playlist->GetMetadata(0)->GetUniqueID(), id1 = playlist->GetMetadata(1)->GetUniqueID();

  const std::string path = Path("drive.qzp");
  playlist->SaveToFile(path);
  const std::string written = test::ReadFile(path);
  EXPECT_EQ(written.rfind("<?xml", 0), 0u);
  EXPECT_NE(written.find("<Playlist Title=\"Drive Time\" BaseTime=\"2024-05-17T16:00:00\" Tag=\"-3\">"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("<PlaylistItem Class=\"File\" ID=\"" + id0 + "\" State=\"History\">"), std::string::npos)
      << written;
  EXPECT_NE(written.find("<PlaylistItem Class=\"Break\" ID=\"" + id1 + "\">"), std::string::npos) << written;

  TRef<TPlaylist> back = New();
  back->LoadFromFile(path);
  EXPECT_EQ(back->GetTitle(), "Drive Time");
  EXPECT_EQ(back->GetBaseTime(), playlist->GetBaseTime());
  EXPECT_EQ(back->GetTag(), -3);
  EXPECT_EQ(Titles(*back), (std::vector<std::string>{"One", "BREAK"}));
  EXPECT_EQ(States(*back), (std::vector<std::string>{"History", "Normal"}));
  EXPECT_EQ(back->GetMetadata(0)->GetUniqueID(), id0);
  EXPECT_EQ(back->GetMetadata(1)->GetUniqueID(), id1);
  EXPECT_EQ(back->GetXML(false), playlist->GetXML(false));
}

// Records the identifier each entry's metadata holds when the entry goes in.
class TInsertWatchingPlaylist : public TPlaylist {
 public:
  using TPlaylist::TPlaylist;
  std::vector<std::string> SeenIDs;

 protected:
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override {
    if (auto metadata = Supports<IPlaylistItemMetadata>(iMetadata)) SeenIDs.push_back(metadata->GetUniqueID());
    TPlaylist::AfterInsert(iItem, iMetadata, iIndex);
  }
};

// A loaded entry goes in as its file holds it, as a copied one does: no identifier is made for it
// only to be overwritten by the stored one.
TEST_F(Playlists, LoadedEntriesGoInWithTheIdentifiersOfTheirFile) {
  TRef<TPlaylist> playlist = New();
  playlist->Add(AsEntry(Item("One")));
  playlist->Add(AsEntry(Item("Two")));
  const std::vector<std::string> ids{playlist->GetMetadata(0)->GetUniqueID(), playlist->GetMetadata(1)->GetUniqueID()};
  const std::string path = Path("ids.qzp");
  playlist->SaveToFile(path);

  TRef<TInsertWatchingPlaylist> fromFile = MakeRef<TInsertWatchingPlaylist>(Instance);
  fromFile->LoadFromFile(path);
  EXPECT_EQ(fromFile->SeenIDs, ids);
  TRef<TInsertWatchingPlaylist> fromXML = MakeRef<TInsertWatchingPlaylist>(Instance);
  fromXML->LoadFromXML(CreateXMLDocFromFile(path)->GetDocumentElement());
  EXPECT_EQ(fromXML->SeenIDs, ids);
  EXPECT_EQ(fromXML->GetXML(false), playlist->GetXML(false));
}

TEST_F(Playlists, OlderFilesLoadWithFileClassesNormalPlayingEntriesAndFreshIdentifiersForTakenOnes) {
  TRef<TPlaylist> playlist = New();
  playlist->LoadFromFile(TARVOK_TEST_DATA "/playlist/playlists/older_entries.qzp");
  ASSERT_EQ(playlist->GetCount(), 4);
  EXPECT_EQ(playlist->GetTitle(), "Morning Show");
  EXPECT_EQ(playlist->GetTag(), 7);
  EXPECT_EQ(Titles(*playlist), (std::vector<std::string>{"Old MP3", "Old WAV", "BREAK", "Current"}));
  std::vector<std::string> classes;
  for (int i = 0; i < 4; ++i) classes.push_back(playlist->GetItem(i)->GetObjectClassID());
  EXPECT_EQ(classes, (std::vector<std::string>{"File", "File", "Break", "File"}));
  // Playing is never kept across a load; history is.
  EXPECT_EQ(States(*playlist), (std::vector<std::string>{"History", "Normal", "Normal", "History"}));

  // The first holder keeps a stored identifier; the second holder and the entry without one get
  // new GUIDs.
  EXPECT_EQ(playlist->GetMetadata(0)->GetUniqueID(), "{6F1C0D2E-0000-4000-8000-000000000001}");
  EXPECT_EQ(playlist->GetMetadata(3)->GetUniqueID(), "{6F1C0D2E-0000-4000-8000-000000000004}");
  for (int i : {1, 2}) {
    const std::string id = playlist->GetMetadata(i)->GetUniqueID();
    EXPECT_TRUE(std::regex_match(id, kGUID)) << id;
    EXPECT_NE(id, "{6F1C0D2E-0000-4000-8000-000000000001}");
  }
  EXPECT_NE(playlist->GetMetadata(1)->GetUniqueID(), playlist->GetMetadata(2)->GetUniqueID());
}

// A file may name characters that no saved file can carry (references in XML, escapes in the
// value-tree form): what is read keeps them visible, so that a save writes what was read and
// identifiers that differ only in such a character stay apart.
TEST_F(Playlists, ControlCharactersInReadTextsStayVisibleAndIdentifiersStayUnique) {
  const std::string path = Path("controls.qzp");
  test::WriteFile(path,
                  "<Playlist Title=\"T&#0;x\"><PlaylistItem Class=\"File\" ID=\"{A&#2;}\"><Title>a&#1;b</Title>"
                  "</PlaylistItem><PlaylistItem Class=\"File\" ID=\"{A}\"><Title>c</Title></PlaylistItem></Playlist>");
  TRef<TPlaylist> playlist = New();
  playlist->LoadFromFile(path);
  ASSERT_EQ(playlist->GetCount(), 2);
  EXPECT_EQ(playlist->GetMetadata(0)->GetUniqueID(), "{A\xE2\x90\x82}");
  EXPECT_EQ(playlist->GetMetadata(1)->GetUniqueID(), "{A}");
  EXPECT_EQ(playlist->GetItem(0)->GetTitle(), "a\xE2\x90\x81" "b");

  playlist->SaveToFile(Path("saved.qzp"));
  TRef<TPlaylist> back = New();
  back->LoadFromFile(Path("saved.qzp"));
  EXPECT_EQ(back->GetMetadata(0)->GetUniqueID(), "{A\xE2\x90\x82}");
  EXPECT_EQ(back->GetMetadata(1)->GetUniqueID(), "{A}");
  EXPECT_EQ(back->GetXML(false), playlist->GetXML(false));

  // The value-tree form carries NUL and control characters as escapes.
  std::string json = playlist->Save(0)->AsJSon(false, false);
  for (const auto& [shown, escaped] : {std::pair<std::string, std::string>{"{A\xE2\x90\x82}", "{A\\u0002}"},
                                       {"a\xE2\x90\x81" "b", "a\\u0000b"}}) {
    const size_t at = json.find(shown);
    ASSERT_NE(at, std::string::npos) << json;
    json.replace(at, shown.size(), escaped);
  }
  TRef<TPlaylist> fromTree = New();
  fromTree->Load(PersistentFromJSON(json));
  ASSERT_EQ(fromTree->GetCount(), 2);
  EXPECT_EQ(fromTree->GetMetadata(0)->GetUniqueID(), "{A\xE2\x90\x82}");
  EXPECT_EQ(fromTree->GetMetadata(1)->GetUniqueID(), "{A}");
  EXPECT_EQ(fromTree->GetItem(0)->GetTitle(), "a\xE2\x90\x80" "b");
}

TEST_F(Playlists, LegacyItemClassIdentifiersMapToFileAndNothingElseDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"MP3File", "File"},     {"MP2File", "File"}, {"OggFile", "File"},    {"WAVFile", "File"}, {"FLACFile", "File"},
      {"NetworkFile", "File"}, {"File", "File"},    {"mp3file", "mp3file"}, {"Break", "Break"},  {"", ""},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(MapLegacyItemClassID(stored), expected) << stored;
}

// ---- identifiers, reading, copies ------------------------------------------------------------------

TEST_F(Playlists, EveryInsertedEntryGetsAnIdentifierNoOtherEntryHas) {
  TRef<TPlaylist> playlist = New();
  TRef<IPlaylistItem> shared = Item("Shared");
  playlist->Add(AsEntry(shared));
  playlist->Add(AsEntry(shared));  // one item twice: two entries, two identifiers
  const std::string first = playlist->GetMetadata(0)->GetUniqueID();
  EXPECT_TRUE(std::regex_match(first, kGUID)) << first;
  EXPECT_NE(playlist->GetMetadata(1)->GetUniqueID(), first);

  // Metadata handed in with an identifier the list holds: the new entry gets another.
  playlist->InsertWithMetadata(0, AsEntry(Item("Copy")), TRef<IInterface>(playlist->GetMetadata(0).Get()));
  EXPECT_NE(playlist->GetMetadata(0)->GetUniqueID(), first);
  EXPECT_EQ(playlist->GetMetadata(1)->GetUniqueID(), first);

  // An identifier freed by a deletion or a change may be taken again.
  TRef<IPlaylistItemMetadata> given = playlist->GetMetadata(1);
  playlist->Delete(1);
  playlist->AddWithMetadata(AsEntry(Item("Again")), TRef<IInterface>(given.Get()));
  EXPECT_EQ(playlist->GetMetadata(2)->GetUniqueID(), first);
  playlist->GetMetadata(2)->SetUniqueID("{MINE}");
  playlist->AddWithMetadata(AsEntry(Item("Old name")), TRef<IInterface>(given.Get()));
  EXPECT_EQ(playlist->GetMetadata(3)->GetUniqueID(), first);
  playlist->AddWithMetadata(AsEntry(Item("New name")), TRef<IInterface>(playlist->GetMetadata(2).Get()));
  EXPECT_NE(playlist->GetMetadata(4)->GetUniqueID(), "{MINE}");

  // A copy into another playlist keeps identifiers and states as they are, playing included.
  playlist->GetMetadata(0)->SetState(pisPlaying);
  TRef<TPlaylist> copy = New();
  copy->Assign(TRef<ISerializable>(playlist.Get()));
  EXPECT_EQ(copy->GetMetadata(0)->GetState(), pisPlaying);
  for (int i = 0; i < copy->GetCount(); ++i)
    EXPECT_EQ(copy->GetMetadata(i)->GetUniqueID(), playlist->GetMetadata(i)->GetUniqueID());
}

TEST_F(Playlists, HistoryCountsNextItemsMetadataOfItemsAndRegions) {
  TRef<TPlaylist> playlist = New();
  TRef<IPlaylistItem> a = Item("a"), b = Item("b"), c = Item("c"), stranger = Item("x");
  for (const auto& item : {a, b, c}) playlist->Add(AsEntry(item));
  playlist->GetMetadata(0)->SetState(pisHistory);
  playlist->GetMetadata(2)->SetState(pisHistory);
  EXPECT_EQ(playlist->GetHistoryCount(), 1);
  EXPECT_EQ(playlist->GetTotalHistoryCount(), 2);

  EXPECT_EQ(playlist->GetNext(a).Get(), b.Get());
  EXPECT_EQ(playlist->GetNext(c).Get(), nullptr);
  EXPECT_EQ(playlist->GetNext(stranger).Get(), nullptr);
  EXPECT_EQ(playlist->GetMetadataOfItem(b).Get(), playlist->GetMetadata(1).Get());
  EXPECT_EQ(playlist->GetMetadataOfItem(stranger).Get(), nullptr);
  EXPECT_EQ(playlist->GetStartTime(1, sttCalculated), 0.0);  // the played entry takes no time
  EXPECT_TRUE(playlist->GetRegions(0).none());
}

TEST_F(Playlists, EveryKindClonesToAPlainPlaylistAndSharesTheClipboardFormat) {
  std::vector<TRef<TPlaylist>> kinds = {New(), MakeRef<TTemporaryPlaylist>(Instance),
                                        MakeRef<TOnlyCueablePlaylist>(Instance)};
  for (const TRef<TPlaylist>& playlist : kinds) {
    playlist->SetTitle("t");
    playlist->Add(AsEntry(Item("cue me")));
    TRef<IPersistentList> clone = playlist->CloneList();
    auto* plain = dynamic_cast<TPlaylist*>(clone.Get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->ClassName(), "TPlaylist") << playlist->ClassName();
    EXPECT_FALSE(plain->OwnsObjects());
    EXPECT_NE(plain->GetItem(0).Get(), playlist->GetItem(0).Get());
    EXPECT_EQ(plain->GetXML(false), playlist->GetXML(false));
    EXPECT_EQ(playlist->GetClipboardFormatName(), "Tarvok Playlist");
  }
}

TEST_F(Playlists, NotificationsCarryThePlaylistsOwnNames) {
  TRef<TPlaylist> playlist = New();
  playlist->AddObserver(Collector.Handle());
  TRef<IPlaylistItem> item = Item("a");
  const std::string id = std::to_string(item->GetObjectID());
  playlist->Add(AsEntry(item));  // the entry's new identifier is a metadata change
  playlist->SetBaseTime(0);      // unchanged: nothing
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  // Every completed change ends with the time calculation, which adds cdPLBacktiming (2); the
  // item's report of its new owner, which arrives through the queue, moves no time.
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"PLAYLIST_CHANGE 3", "PLAYLIST_METADATACHANGE " + id + " 1"}));
  playlist->SetTitle("b");
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"PLAYLIST_CHANGE 4294967295"}));

  playlist->GetMetadata(0)->SetState(pisHistory);  // a new state recalculates the times
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"PLAYLIST_CHANGE " + std::to_string(cdInvalidate | cdPLBacktiming),
                                                        "PLAYLIST_METADATACHANGE " + id + " 4"}));
  item->SetComment("c");  // reaches the playlist through its queue
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"PLAYLIST_CHANGE 2", "PLAYLIST_ITEMCHANGE " + id + " 1024"}));
}

// ---- inserting files and folders --------------------------------------------------------------------

TEST_F(Playlists, FoldersInsertInNameOrderWithSubfoldersAndPlaylistFilesWhereTheyFallAndEndAtLinkLoops) {
  // top/ holds b.mp3, a.mp3, A.mp3, .hidden.mp3, list.qzp (two entries) and c/ with d.mp3 and
  // "loop", a symbolic link back to top/; "self" links top/ to itself.
  const fs::path top = Dir.Path() / "top";
  fs::create_directories(top / "c");
  for (const char* name : {"b.mp3", "a.mp3", "A.mp3", ".hidden.mp3"}) test::WriteFile(top / name, "x");
  test::WriteFile(top / "c" / "d.mp3", "x");
  fs::create_directory_symlink(top, top / "c" / "loop");
  fs::create_directory_symlink(".", top / "self");
  TRef<TPlaylist> inner = New();
  inner->Add(AsEntry(Item("Inner 1")));
  inner->Add(AsEntry(Item<TInertBreakItem>("Inner 2")));
  inner->SaveToFile((top / "list.qzp").string());

  test::TLogCapture log;
  TRef<TPlaylist> playlist = New();
  playlist->Add(AsEntry(Item("Before")));
  playlist->Add(AsEntry(Item("After")));
  EXPECT_EQ(playlist->InsertDirectory(1, top.string(), {fitTags}), 7);
  EXPECT_EQ(Titles(*playlist), (std::vector<std::string>{"Before", "top/.hidden.mp3", "top/A.mp3", "top/a.mp3",
                                                         "top/b.mp3", "top/c/d.mp3", "Inner 1", "Inner 2", "After"}));
  int warnings = 0;
  for (const auto& [category, text] : log.Entries())
    if (category == lcWarning && text.find("symbolic link") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 2);  // top/c/loop and top/self

  // A playlist file alone inserts its entries; any other file one item.
  TRef<TPlaylist> other = New();
  EXPECT_EQ(other->InsertFile(0, (top / "list.qzp").string(), {}), 2);
  EXPECT_EQ(other->InsertFile(1, (top / "b.mp3").string(), {}), 1);
  EXPECT_EQ(Titles(*other), (std::vector<std::string>{"Inner 1", "top/b.mp3", "Inner 2"}));
}

TEST_F(Playlists, InsertingSeveralPathsStopsWhenCancelledAndKeepsWhatCameBeforeAnError) {
  fs::create_directory(Dir.Path() / "f");
  test::WriteFile(Dir.Path() / "f" / "1.mp3", "x");
  test::WriteFile(Dir.Path() / "f" / "2.mp3", "x");
  const TRef<IStrings> paths = NewStrings({Path("f"), Path("3.mp3"), Path("4.mp3")});

  TRef<TDetailedProgress> progress = MakeRef<TDetailedProgress>();
  progress->CancelAtStep = 1;
  TRef<TPlaylist> playlist = New();
  EXPECT_EQ(playlist->InsertFilesEx(0, paths, {}, TRef<IProgressIndicator>(progress.Get())), 2);
  EXPECT_EQ(Titles(*playlist), (std::vector<std::string>{"f/1.mp3", "f/2.mp3"}));
  EXPECT_EQ(progress->Calls, (std::vector<std::string>{"max 3", "start", "item " + Path("f"), "stop"}));

  // An item that cannot be made ends the insertion with its error; the files before it stay.
  progress = MakeRef<TDetailedProgress>();
  TRef<TPlaylist> failing = New();
  const TRef<IStrings> withBad = NewStrings({Path("3.mp3"), Path("5.bad"), Path("6.mp3")});
  EXPECT_EQ(
      ErrorOf<EMessage>([&] { failing->InsertFilesEx(0, withBad, {}, TRef<IProgressIndicator>(progress.Get())); }),
      "Unreadable file " + Path("5.bad"));
  EXPECT_EQ(Titles(*failing), (std::vector<std::string>{"3.mp3"}));
  EXPECT_EQ(progress->Calls.back(), "stop");

  // A folder inserted alone keeps its entries before the one that failed too.
  fs::create_directory(Dir.Path() / "g");
  test::WriteFile(Dir.Path() / "g" / "1.mp3", "x");
  test::WriteFile(Dir.Path() / "g" / "2.bad", "x");
  TRef<TPlaylist> folder = New();
  EXPECT_EQ(ErrorOf<EMessage>([&] { folder->InsertDirectory(0, Path("g"), {}); }), "Unreadable file " + Path("g/2.bad"));
  EXPECT_EQ(Titles(*folder), (std::vector<std::string>{"g/1.mp3"}));
}

// ---- error check ---------------------------------------------------------------------------------------

TEST_F(Playlists, ErrorCheckReportsFailingItemsAndSetsAndClearsTheirErrorFlag) {
  TRef<TPlaylist> playlist = New();
  TRef<IPlaylistItem> good = Item("Good"), broken = Item("Broken"), marked = Item("Marked");
  broken->SetComment("broken");
  marked->SetOptions({pioErrorCheckError});
  for (const auto& item : {good, broken, Item<TInertBreakItem>("BREAK"), marked}) playlist->Add(AsEntry(item));
  playlist->GetMetadata(0)->SetStatusFlags({pisfError, pisfWasStarted});  // from an earlier check

  TRef<IStrings> messages = NewStrings();
  TRef<TDetailedProgress> progress = MakeRef<TDetailedProgress>();
  EXPECT_EQ(playlist->ErrorCheck(messages, TRef<IProgressIndicator>(progress.Get())), 2);
  const std::vector<std::string> expected = {"File (Broken): Cannot open the file",
                                             "File (Marked): Item marked as erroneous in options"};
  ASSERT_EQ(messages->GetCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(messages->GetItem(i), expected[i]);
  EXPECT_EQ(progress->Calls, (std::vector<std::string>{"max 4", "start", "item File (Good)", "item File (Broken)",
                                                       "message " + expected[0], "item Automation Break Point (BREAK)",
                                                       "item File (Marked)", "message " + expected[1], "stop"}));
  std::vector<bool> flagged;
  for (int i = 0; i < 4; ++i) flagged.push_back(playlist->GetMetadata(i)->GetStatusFlags().Contains(pisfError));
  EXPECT_EQ(flagged, (std::vector<bool>{false, true, false, true}));
  EXPECT_TRUE(playlist->GetMetadata(0)->GetStatusFlags().Contains(pisfWasStarted));  // others kept

  // Without messages or indicator; cancelled after the second item: "Aborted", what was examined
  // keeps its new flags.
  broken->SetComment("");
  EXPECT_EQ(playlist->ErrorCheck(nullptr, nullptr), 1);
  progress = MakeRef<TDetailedProgress>();
  progress->CancelAtStep = 2;
  good->SetComment("broken");
  EXPECT_EQ(ErrorOf<EAbort>([&] { playlist->ErrorCheck(nullptr, TRef<IProgressIndicator>(progress.Get())); }),
            "Aborted");
  EXPECT_EQ(progress->Calls.back(), "stop");
  flagged.clear();
  for (int i = 0; i < 4; ++i) flagged.push_back(playlist->GetMetadata(i)->GetStatusFlags().Contains(pisfError));
  EXPECT_EQ(flagged, (std::vector<bool>{true, false, false, true}));
}

// ---- only cueable items ----------------------------------------------------------------------------------

TEST_F(Playlists, AnOnlyCueablePlaylistRefusesOtherItemsWithoutChange) {
  TRef<TOnlyCueablePlaylist> playlist = MakeRef<TOnlyCueablePlaylist>(Instance);
  playlist->Add(AsEntry(Item("Song")));
  EXPECT_EQ(ErrorOf<EMessage>([&] { playlist->Insert(0, AsEntry(Item<TInertBreakItem>("Stop here"))); }),
            "The item 'Automation Break Point (Stop here)' has an invalid type and cannot be added to this playlist.");
  EXPECT_EQ(Titles(*playlist), (std::vector<std::string>{"Song"}));

  // A file holding such an item does not load into it, and what it held stays.
  TRef<TPlaylist> mixed = New();
  mixed->Add(AsEntry(Item("Cue")));
  mixed->Add(AsEntry(Item<TInertBreakItem>("BREAK")));
  mixed->SetTitle("Mixed");
  mixed->SaveToFile(Path("mixed.qzp"));
  const std::string before = playlist->GetXML(false);
  const std::string id = playlist->GetMetadata(0)->GetUniqueID();
  EXPECT_EQ(ErrorOf([&] { playlist->LoadFromFile(Path("mixed.qzp")); }),
            "Error loading playlist: The item 'Automation Break Point (BREAK)' has an invalid type and cannot be "
            "added to this playlist.");
  EXPECT_EQ(playlist->GetXML(false), before);
  EXPECT_EQ(playlist->GetMetadata(0)->GetUniqueID(), id);
}

// A list whose hooks refuse to give up some entries (as a playing entry is kept) still comes back
// exactly as it was from a load that fails part-way: each entry once, in its place.
class TPinningPlaylist : public TOnlyCueablePlaylist {
 public:
  using TOnlyCueablePlaylist::TOnlyCueablePlaylist;

 protected:
  void CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>&, bool& ioAllow, bool, int) override {
    if (auto item = Supports<IPlaylistItem>(iItem); item && item->GetTitle() == "pinned") ioAllow = false;
  }
};

TEST_F(Playlists, AFailedLoadLeavesEntriesThatRefuseDeletionOnceInTheirPlace) {
  TRef<TPinningPlaylist> playlist = MakeRef<TPinningPlaylist>(Instance);
  for (const char* title : {"a", "pinned", "b"}) playlist->Add(AsEntry(Item(title)));
  const std::string before = playlist->GetXML(false);
  TRef<TPlaylist> mixed = New();
  mixed->Add(AsEntry(Item("Cue")));
  mixed->Add(AsEntry(Item<TInertBreakItem>("BREAK")));
  mixed->SaveToFile(Path("mixed.qzp"));
  EXPECT_TRUE(ErrorOf([&] { playlist->LoadFromFile(Path("mixed.qzp")); }).starts_with("Error loading playlist: "));
  EXPECT_EQ(Titles(*playlist), (std::vector<std::string>{"a", "pinned", "b"}));
  EXPECT_EQ(playlist->GetXML(false), before);
}

// ---- filters and bad input ---------------------------------------------------------------------------

TEST_F(Playlists, SavingHandsTheFilterASnapshotWhileThePlaylistIsEdited) {
  TRef<TPlaylist> playlist = New();
  playlist->Add(AsEntry(Item("a")));
  playlist->Add(AsEntry(Item("b")));
  TRecordingExporter::EditDuringSave = TRef<IPlaylist>(playlist.Get());
  playlist->SaveToFile(Path("x.Rec"));  // letter case of the extension does not count
  EXPECT_NE(TRecordingExporter::Received.Get(), static_cast<IPlaylist*>(playlist.Get()));
  EXPECT_EQ(TRecordingExporter::CountWritten, 2);
  EXPECT_TRUE(TRecordingExporter::HadProgress);
  EXPECT_EQ(playlist->GetCount(), 0);
}

TEST_F(Playlists, BadFilesAndTargetsGiveTheirErrorsAndChangeNothing) {
  TRef<TPlaylist> playlist = New();
  playlist->SetTitle("Kept");
  playlist->Add(AsEntry(Item("Kept item")));
  const std::string kept = playlist->GetXML(false);
  playlist->AddObserver(Collector.Handle());

  test::WriteFile(Dir.Path() / "gizmo.qzp",
                  "<Playlist Title=\"Other\"><PlaylistItem Class=\"File\"/><PlaylistItem Class=\"Gizmo\"/></Playlist>");
  test::WriteFile(Dir.Path() / "broken.qzp", "<Playlist><PlaylistItem Class=\"File\">");
  test::WriteFile(Dir.Path() / "empty.qzp", "");
  struct Case {
    std::string File;
    std::string Error;  // the whole message, or its start when it ends with "..."
  };
  const Case cases[] = {
      {"x.xyz", "Error loading playlist: Unknown file extension: .xyz"},
      {Path("noextension"), "Error loading playlist: Unknown file extension: "},
      {Path("gizmo.qzp"), "Error loading playlist: Unknown class: Gizmo"},
      {Path("broken.qzp"), "Error loading playlist: ..."},
      {Path("empty.qzp"), "Error loading playlist: ..."},
      {Path("missing.qzp"), "Error loading playlist: ..."},
  };
  for (const Case& c : cases) {
    bool wrapped = false, userMessage = false;
    std::string error;
    try {
      playlist->LoadFromFile(c.File);
    } catch (const EMessage& e) {
      userMessage = true;
      error = e.what();
    } catch (const Exception& e) {
      wrapped = true;
      error = e.what();
    }
    EXPECT_TRUE(wrapped && !userMessage) << c.File;  // a general error, not a user message
    if (c.Error.ends_with("..."))
      EXPECT_TRUE(error.starts_with(c.Error.substr(0, c.Error.size() - 3)) && error.size() > c.Error.size()) << error;
    else
      EXPECT_EQ(error, c.Error);
    EXPECT_EQ(playlist->GetXML(false), kept) << c.File;
  }
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_EQ(Collector.Take(), std::vector<std::string>{});

  // Saving: no filter, a target that cannot be written (a name too long for the temporary file
  // beside it; a read-only folder where permissions count), and the old file stays.
  EXPECT_EQ(ErrorOf([&] { playlist->SaveToFile(Path("x.xyz")); }), "Error saving playlist: Unknown file extension.");
  const std::string longName = Path(std::string(250, 'n') + ".qzp");
  test::WriteFile(longName, "old");
  const std::string error = ErrorOf([&] { playlist->SaveToFile(longName); });
  EXPECT_TRUE(error.starts_with("Error saving playlist: ") && error.size() > 23) << error;
  EXPECT_EQ(test::ReadFile(longName), "old");
  if (::geteuid() != 0) {
    fs::create_directory(Dir.Path() / "ro");
    test::WriteFile(Dir.Path() / "ro" / "p.qzp", "old");
    fs::permissions(Dir.Path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(ErrorOf([&] { playlist->SaveToFile(Path("ro/p.qzp")); }).starts_with("Error saving playlist: "));
    fs::permissions(Dir.Path() / "ro", fs::perms::owner_all);
    EXPECT_EQ(test::ReadFile(Dir.Path() / "ro" / "p.qzp"), "old");
  }
}

}  // namespace
}  // namespace tarvok
