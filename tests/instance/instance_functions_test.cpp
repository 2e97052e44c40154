// Tests of the instance's free functions: locations, paths, file search, list comparison, fade
// ends, file-dialog filters, modules and factory classes, bug reports, standard action lists,
// dialog folders and merged standard attributes.
#include "instance/module.h"
#include "instance/instance_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/persistent_list.h"
#include "playlist/action_list.h"
#include "instance/logger.h"
#include "instance/path_functions.h"
#include "instance/scripting_module.h"
#include "instance/service_lists.h"
#include "instance/standard_attributes.h"
#include "playlist/file_storage.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// ---- Fixtures

// An instance on a fresh root folder, not initialized: no modules but the test's own.
struct TInstanceFixture {
  // The config folder is created even without an ini text, because later steps save action lists
  // there and use it as a folder known to exist.
  explicit TInstanceFixture(const std::string& iMainIni = "") {
    fs::create_directories(root / "config");
    if (!iMainIni.empty()) WriteFile(root / "config" / "Tarvok.ini", iMainIni);
    instance = TTarvokInstance::Create(root.Path().string(), "");
  }
  // The body runs before the members are destroyed, so the instance is finalized and released
  // while its root folder is still there.
  ~TInstanceFixture() {
    instance->Finalize();
    instance = nullptr;
  }
  TRef<ITarvokInstance> Instance() const { return TRef<ITarvokInstance>(instance.Get()); }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(instance.Get()); }
  IFactory& Factory() const { return *instance->GetFactory(); }
  // Searches the whole log for a part of a message, not just the last entry. An entry from an
  // earlier step of the same test also matches, so each step needs a text of its own.
  bool Logged(TLogCategory iCategory, const std::string& iPart) const {
    TRef<ILogEntryList> entries = instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
      TRef<ILogEntry> entry = entries->GetItem(i);
      if (entry->GetCategory() == iCategory && entry->GetMessage().find(iPart) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before the instance and therefore destroyed after it.
  TempDir root;
  TRef<TTarvokInstance> instance;
};

class TTestModule : public TBaseModule {
 public:
  TTestModule(const TRef<IInstanceData>& iInstance, std::string iID) : TBaseModule(iInstance), fID(std::move(iID)) {}
  std::string GetID() override { return fID; }

 private:
  std::string fID;
};

// Records the file names instead of running anything, so a test can tell which of several
// scripting modules was asked.
class TTestScriptingModule : public TTestModule, public virtual IScriptingModule {
 public:
  using TTestModule::TTestModule;
  void RunScript(const std::string& iFilename) override { Runs.push_back(iFilename); }
  std::vector<std::string> Runs;
};

// Has an interface ID of its own, so the factory holds no classes for it until a test registers
// some.
class ITestThing : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5E0B7C2D-9A41-4F36-8D1E-2C7A6B3F9E10}");
  virtual std::string Name() = 0;
};

// The letter shows which class an object was created from, although the caller sees only
// ITestThing.
template <char N>
class TThing : public TInstanceObject, public ITestThing {
 public:
  using TInstanceObject::TInstanceObject;
  std::string Name() override { return std::string(1, N); }
};
class TThingA : public TThing<'A'> {
  TARVOK_CLASS_ATTRIBUTES(TThingA, ClassIDAttribute("Alpha"))
  using TThing::TThing;
};
// Shares priority 5 with TThingC, so that only their order in the factory can decide between them.
class TThingB : public TThing<'B'> {
  TARVOK_CLASS_ATTRIBUTES(TThingB, ClassIDAttribute("Beta"), ClassPriorityAttribute(5))
  using TThing::TThing;
};
class TThingC : public TThing<'C'> {
  TARVOK_CLASS_ATTRIBUTES(TThingC, ClassIDAttribute("Gamma"), ClassPriorityAttribute(5))
  using TThing::TThing;
};

// ---- Locations and paths

TEST(GlobalPathFunctions, FilenameKind) {
  // A prefix counts regardless of letter case, but only at the very start and with its colon:
  // "http:" inside a path and a bare "http" are both local.
  const std::pair<const char*, TFileLocationType> cases[] = {
      {"", fltEmpty},
      {"HTTP://example.org/a.mp3", fltNetwork},
      {"https://example.org/live", fltNetwork},
      {"Ftp://host/a.mp3", fltNetwork},
      {"ram:jingle", fltRAM},
      {"dbserver:4711", fltDatabase},
      {"DBServer:4711", fltDatabase},
      {"C:\\Music\\a.mp3", fltLocal},
      {"/srv/music/http:a.mp3", fltLocal},
      {"http", fltLocal},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(GetFilenameKind(name), kind) << name;
}

TEST(GlobalPathFunctions, FileNameWithoutExtension) {
  // Only the last dot splits off an extension, and both kinds of slash end a folder. A leading dot
  // belongs to the name, and a path ending in a slash has no name, even if its folder contains a
  // dot.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/music/song.mp3", "song"}, {"archive.tar.gz", "archive.tar"}, {"C:\\Music\\a.b.wav", "a.b"},
      {"/srv/music/README", "README"}, {"/home/u/.profile", ".profile"},  {"/srv/dir.d/", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ExtractFileNameWithoutExt(path), name) << path;
}

TEST(GlobalPathFunctions, RebasePath) {
  struct TCase {
    const char *OldRoot, *NewRoot, *Path, *Result;
  };
  // A path is moved only if the old root and a delimiter come first, whether or not the root is
  // given with its own slash. That is why "/srv/Data2" stays, and why the root itself, with
  // nothing after it, stays too.
  const TCase cases[] = {
      {"/srv/Data", "/mnt/Store", "/srv/Data/jingles/a.mp3", "/mnt/Store/jingles/a.mp3"},
      {"/srv/Data/", "/mnt/Store/", "/srv/Data/a.mp3", "/mnt/Store/a.mp3"},
      {"/srv/Data", "/mnt/Store", "/srv/Data2/a.mp3", "/srv/Data2/a.mp3"},  // the delimiter counts
      {"/srv/Data", "/mnt/Store", "/srv/data/a.mp3", "/srv/data/a.mp3"},    // so does letter case
      {"/srv/Data", "/mnt/Store", "/srv/Data", "/srv/Data"},
      {"/srv/Data", "/mnt/Store", "relative/a.mp3", "relative/a.mp3"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RebasePath(c.OldRoot, c.NewRoot, c.Path), c.Result) << c.Path;
}

TEST(GlobalPathFunctions, ShellLinksResolveToThemselves) { EXPECT_EQ(ResolveShellLink("/a/b.lnk"), "/a/b.lnk"); }

TEST(GlobalPathFunctions, Resources) {
  // The zero byte in the middle would cut off a C string, so the size is passed along: sizeof
  // gives 5, as a brace list adds no terminator. Static storage keeps the bytes valid after the
  // test, however the registry holds the view.
  static const char kBytes[] = {'P', 'N', 'G', '\0', 'x'};
  RegisterResource("TestLogo", "PNG", std::string_view(kBytes, sizeof kBytes));
  // Name and type are both matched regardless of case, and both must fit: the right name with
  // another type throws just as an unknown name does.
  EXPECT_EQ(LoadResourceBytes("TESTLOGO", "png"), std::string(kBytes, sizeof kBytes));
  EXPECT_THROW(LoadResourceBytes("TestLogo", "RCDATA"), EMessage);
  EXPECT_THROW(LoadResourceBytes("Missing", "PNG"), EMessage);
}

// ---- Breadth-first file search

class GlobalFindFilesTest : public ::testing::Test {
 protected:
  // Each entry guards one rule: "match.mp3" is a folder that fits the mask, ".hidden" holds a file
  // that recursion must not reach, and "G.MP3" fits only a mask in capitals.
  void SetUp() override {
    for (const char* folder : {"sub/deep", "sub2", ".hidden", "match.mp3"}) fs::create_directories(dir / folder);
    for (const char* file : {"a.mp3", ".b.mp3", "c.txt", "noext", "sub/d.mp3", "sub/deep/e.mp3", "sub2/f.mp3",
                             "sub2/G.MP3", ".hidden/h.mp3"})
      WriteFile(dir / file, "x");
    // A link back up must not make the search go round.
    fs::create_directory_symlink(dir.Path(), dir / "sub" / "loop");
  }
  // Ends with a slash, so that masks and expected paths can simply be appended.
  std::string Root() const { return dir.Path().string() + "/"; }
  std::vector<std::string> Find(const std::string& iMask, bool iRecursive) {
    TRef<IStrings> found = FindFiles(Root() + iMask, iRecursive);
    std::vector<std::string> result;
    for (int i = 0; i < found->GetCount(); ++i) result.push_back(found->GetItem(i));
    return result;
  }
  // Takes the half-open range from iFrom to iTo as a set, because the order of files within one
  // level is not fixed. A set hides duplicates, so the tests check the list's size as well.
  static std::set<std::string> Set(const std::vector<std::string>& iList, size_t iFrom, size_t iTo) {
    return {iList.begin() + iFrom, iList.begin() + iTo};
  }
  TempDir dir;
};

TEST_F(GlobalFindFilesTest, OnlyTheStartFolderWithoutRecursion) {
  const auto found = Find("*.mp3", false);
  // Hidden files count; a folder whose name matches does not.
  EXPECT_EQ(Set(found, 0, found.size()), (std::set<std::string>{Root() + "a.mp3", Root() + ".b.mp3"}));
  EXPECT_EQ(found.size(), 2u);
}

TEST_F(GlobalFindFilesTest, RecursionIsBreadthFirstAndSkipsHiddenFolders) {
  const auto found = Find("*.mp3", true);
  // An assertion rather than an expectation, because the index ranges below need all five entries.
  // Following the loop link would give more.
  ASSERT_EQ(found.size(), 5u);
  // Level by level the five entries are 2 + 2 + 1: the start folder, then both subfolders, then
  // "sub/deep".
  EXPECT_EQ(Set(found, 0, 2), (std::set<std::string>{Root() + "a.mp3", Root() + ".b.mp3"}));
  EXPECT_EQ(Set(found, 2, 4), (std::set<std::string>{Root() + "sub/d.mp3", Root() + "sub2/f.mp3"}));
  EXPECT_EQ(found[4], Root() + "sub/deep/e.mp3");
}

TEST_F(GlobalFindFilesTest, Masks) {
  // The count of 4 is a.mp3, .b.mp3, c.txt and noext. That "*.*" gives it too shows that this mask
  // also takes names without a dot. Letter case matters, so "*.MP3" finds nothing here and one
  // file further down.
  const std::pair<const char*, size_t> cases[] = {
      {"*", 4}, {"*.*", 4}, {"?.txt", 1}, {"*.MP3", 0}, {"noext", 1}, {"*.wav", 0}};
  for (const auto& [mask, count] : cases) EXPECT_EQ(Find(mask, false).size(), count) << mask;
  EXPECT_EQ(Find("*.MP3", true), std::vector<std::string>{Root() + "sub2/G.MP3"});
  // A start folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(FindFiles(Root() + "missing/*", true)->GetCount() == 0);
}

// ---- Longest common subsequence

// The plain table walk: the reference the shared implementation must agree with.
std::vector<int> ReferenceLCS(const std::vector<int>& a, const std::vector<int>& b) {
  // c[i][j] is the length of the longest common subsequence of the first i items of a and the
  // first j of b. Row and column 0 stay zero, so the loops can start at 1 and look back without
  // bounds checks.
  std::vector<std::vector<int>> c(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      c[i][j] = a[i - 1] == b[j - 1] ? c[i - 1][j - 1] + 1 : std::max(c[i - 1][j], c[i][j - 1]);
  std::vector<int> result;
  // Walks back from the last cell. For {0, 1} and {1, 0}, cell (2, 2) has 1 on both sides, a tie,
  // so j drops to 1. There a[1] equals b[0], and the result is {1}.
  size_t i = a.size(), j = b.size();
  while (i >= 1 && j >= 1) {
    if (a[i - 1] == b[j - 1]) {
      // The walk meets the matches last to first, so each one goes to the front.
      result.insert(result.begin(), a[i - 1]);
      --i, --j;
    } else if (c[i][j - 1] < c[i - 1][j]) {
      --i;
    } else {
      // Also taken on a tie, because the comparison above is strict. This decides which of several
      // equally long results comes out, so changing it to "<=" would change the expected values.
      --j;
    }
  }
  return result;
}

class GlobalLCSTest : public ::testing::Test {
 protected:
  // Ten separate objects stand for the numbers 0 to 9. They have no content to compare, so a match
  // means the same object.
  GlobalLCSTest() {
    for (int i = 0; i < 10; ++i) items.push_back(TRef<IInterface>(MakeRef<TInterfaceList>().Get()));
  }
  TRef<IInterfaceList> List(const std::vector<int>& iIndexes) {
    auto list = MakeRef<TInterfaceList>();
    for (int i : iIndexes) list->Add(items[i]);
    return TRef<IInterfaceList>(list.Get());
  }
  std::vector<int> Run(const std::vector<int>& a, const std::vector<int>& b) {
    // Starts with item 9, which no case uses: if the function did not clear its result list, a 9
    // would turn up in the outcome.
    TRef<IInterfaceList> result = List({9});  // cleared first
    LongestCommonSubsequence(List(a), List(b), result);
    std::vector<int> indexes;
    // Turns each object back into its index. One that is not among the ten would come out as 10.
    for (int k = 0; k < result->GetCount(); ++k)
      indexes.push_back(static_cast<int>(std::find(items.begin(), items.end(), result->Get(k)) - items.begin()));
    return indexes;
  }
  std::vector<TRef<IInterface>> items;
};

TEST_F(GlobalLCSTest, Cases) {
  const int x = 0, y = 1, z = 2;
  struct TCase {
    std::vector<int> A, B, Result;
  };
  // In the row of six items {0, 1, 2, 5} would be just as long as {0, 3, 4, 5}. The walk back from
  // the end matches 5, steps through B on the tie and so meets 4 and 3 before 2 and 1.
  const TCase cases[] = {
      {{x, y, z}, {x, z}, {x, z}},
      {{x}, {}, {}},
      {{}, {x}, {}},
      {{x, y}, {y, x}, {y}},  // a tie steps through B
      {{x, y, z}, {z, y, x}, {z}},
      {{0, 1, 2, 3, 4, 5}, {0, 3, 1, 4, 2, 5}, {0, 3, 4, 5}},
      {{3, 4}, {5, 6}, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Run(c.A, c.B), c.Result);
}

TEST_F(GlobalLCSTest, AgreesWithThePlainTableWalk) {
  // The fixed seed makes every run use the same lists, so a reported round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 8 and values from 0 to 4, so empty lists, repeated items and ties come
    // up often.
    std::vector<int> a(random() % 9), b(random() % 9);
    for (int& v : a) v = static_cast<int>(random() % 5);
    for (int& v : b) v = static_cast<int>(random() % 5);
    // Compares the items and not just the length, which makes the choice on a tie part of what
    // must agree.
    ASSERT_EQ(Run(a, b), ReferenceLCS(a, b)) << round;
  }
}

// ---- Fade end

TEST(GlobalFadeEnd, Cases) {
  TInstanceFixture f;
  // Differs from the 2 used in the other rows, so the row with fade duration 0 can reach 103 only
  // through this default.
  f.instance->SetDefaultFadeDuration(3);
  struct TCase {
    TTimeValue FadeOut, CueOut, FadeDuration, Duration;
    bool ToCueOut;
    TTimeValue End;
  };
  // Normally the end is fade-out plus duration, 100 + 2 = 102, cut short by a cue-out at 101. A
  // cue-out at 90, before the fade starts, gives 100, as the end never precedes the fade. Zero and
  // negative positions count as unset: without a fade-out the cue-out decides, and without either
  // the full duration.
  const TCase cases[] = {
      {100, 0, 2, 200, false, 102},   {100, 101, 2, 200, false, 101}, {100, 90, 2, 200, false, 100},
      {0, 150, 2, 200, false, 150},   {0, 0, 2, 200, false, 200},     {-1, 0, 2, 200, false, 200},
      {100, 0, 0, 200, false, 103},   // the instance's default fade duration
      {199, 0, 2, 200, false, 200},   // never past the end
      {100, 150, 2, 200, true, 150},  // fade to the cue-out
      {100, 90, 2, 200, true, 100},   {100, 0, 2, 200, true, 102},
  };
  for (const TCase& c : cases) {
    // The braces set every position to zero, which stands for unset.
    TCuePositionArray positions{};
    positions[ptFadeOut] = c.FadeOut;
    positions[ptCueOut] = c.CueOut;
    positions[ptStartNext] = 50;  // other positions play no part
    // The instance is shared by all rows, so each row sets or clears the bit explicitly and leaves
    // the other options alone.
    const TGlobalOptions options = f.instance->GetOptions();
    f.instance->SetOptions(c.ToCueOut ? options | Bit(goFadeOutToCueOut) : options & ~Bit(goFadeOutToCueOut));
    EXPECT_DOUBLE_EQ(ComputeFadeEnd(f.Instance(), positions, c.FadeDuration, c.Duration), c.End)
        << c.FadeOut << " " << c.CueOut << " " << c.ToCueOut;
  }
}

// ---- File-dialog filters

class TTestImporterClass : public TFactoryClassAdapter, public virtual IFileStorageClass {
 public:
  // The adapter needs some class to wrap, but the filter tests create no objects from it; only the
  // given lines matter.
  TTestImporterClass(const TObjectClass& iClass, std::vector<std::string> iLines)
      : TFactoryClassAdapter(iClass), fLines(std::move(iLines)) {}
  bool SupportsExtension(const std::string&) override { return false; }
  TRef<IStrings> GetFileFilter() override { return NewStrings(fLines); }
  std::string GetDefaultExtension() override { return ""; }

 private:
  std::vector<std::string> fLines;
};

TEST(GlobalFileFilters, FixedFilters) {
  // The texts are compared exactly, including the order of entries. Entries are joined by ";;" and
  // patterns by blanks, and the save filter has no combined entry.
  const std::pair<std::string, std::string> cases[] = {
      {GetDesktopFileFilter(),
       "All supported files (*.qzd *.qzt);;Tarvok desktop or template (*.qzd *.qzt);;Tarvok desktop (*.qzd);;"
       "Tarvok desktop template (*.qzt);;All files (*)"},
      {GetDesktopSaveFileFilter(), "Tarvok desktop (*.qzd);;Tarvok desktop template (*.qzt);;All files (*)"},
      {GetScriptFileFilter(), "Tarvok Script files (*.qzs);;All files (*)"},
      {GetActionListFileFilter(), "Tarvok Action List (*.qza);;All files (*)"},
  };
  for (const auto& [filter, expected] : cases) EXPECT_EQ(filter, expected);
}

TEST(GlobalFileFilters, AudioFilterListsTheSupportedExtensions) {
  // The configuration names ogg before flac and the filter lists them the other way round, so the
  // order of the setting is not kept.
  TInstanceFixture f("[Options]\nExtraFileExtensions=ogg flac\n");
  EXPECT_EQ(GetAudioFileFilter(f.Instance()), "Audio files (*.flac *.ogg);;All files (*)");
}

TEST(GlobalFileFilters, PlaylistImportFilterPairsLinesWithClasses) {
  TInstanceFixture f;
  // Without importers the first and last entries remain, the first with empty parentheses.
  EXPECT_EQ(GetPlaylistImportFilterString(f.Data()), "All supported files ();;All files (*)");
  // The part before "=" is the text of the entry, and the part after it goes into the combined
  // first entry. Semicolons become blanks in both.
  auto first = MakeRef<TTestImporterClass>(ClassOf<TThingA>(), std::vector<std::string>{"Own Playlist (*.qzp)=*.qzp"});
  auto second = MakeRef<TTestImporterClass>(
      ClassOf<TThingB>(), std::vector<std::string>{"M3U Playlist (*.m3u)=*.m3u", "Lists (*.m3u8;*.lst)=*.m3u8;*.lst"});
  f.Factory().RegisterClass(IPlaylistImporter::IID, TRef<IFactoryClass>(first.Get()), 0);
  // Registered between the other two, so that an entry wrongly added for it would shift the class
  // of every line after it.
  f.Factory().RegisterClass(IPlaylistImporter::IID, CreateAdapter<TThingC>(), 0);  // no filter lines
  f.Factory().RegisterClass(IPlaylistImporter::IID, TRef<IFactoryClass>(second.Get()), 0);

  std::vector<TRef<IFactoryClass>> classes;
  // The class list is parallel to the filter lines and not to the classes: the second importer has
  // two lines and appears twice. The "All supported files" and "All files" entries have no
  // counterpart in it, so entry 1 of the filter belongs to classes[0].
  EXPECT_EQ(GetPlaylistImportFilter(f.Data(), classes),
            "All supported files (*.qzp *.m3u *.m3u8 *.lst);;Own Playlist (*.qzp);;M3U Playlist (*.m3u);;"
            "Lists (*.m3u8 *.lst);;All files (*)");
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0].Get(), static_cast<IFactoryClass*>(first.Get()));
  EXPECT_EQ(classes[1].Get(), static_cast<IFactoryClass*>(second.Get()));
  EXPECT_EQ(classes[2].Get(), static_cast<IFactoryClass*>(second.Get()));
}

// ---- Modules, classes and scripts

TEST(GlobalModules, FindModuleTakesTheFirstInListOrder) {
  TInstanceFixture f;
  // With false as its last argument the search returns null when nothing fits; the script call
  // below reports the same situation with an exception.
  EXPECT_FALSE(FindModule<IScriptingModule>(f.Instance(), false));
  try {
    RunScriptFile(f.Instance(), "/srv/scripts/x.qzs");
    ADD_FAILURE() << "no scripting module, no script";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Module not found");
  }

  // Added first although it cannot run scripts, so the search for a scripting module has to pass
  // over it, while the search for any IModule stops at it.
  auto plain = MakeRef<TTestModule>(f.Data(), "Core");
  auto first = MakeRef<TTestScriptingModule>(f.Data(), "Scripting");
  auto second = MakeRef<TTestScriptingModule>(f.Data(), "Scripting2");
  for (const TRef<IModule>& m : {TRef<IModule>(plain.Get()), TRef<IModule>(first.Get()), TRef<IModule>(second.Get())})
    f.instance->AddModule(m);
  EXPECT_EQ(FindModule<IScriptingModule>(f.Instance(), true).Get(), static_cast<IScriptingModule*>(first.Get()));
  EXPECT_EQ(FindModule<IModule>(f.Instance(), true).Get(), static_cast<IModule*>(plain.Get()));
  RunScriptFile(f.Instance(), "/srv/scripts/x.qzs");
  EXPECT_EQ(first->Runs, std::vector<std::string>{"/srv/scripts/x.qzs"});
  EXPECT_TRUE(second->Runs.empty());
}

TEST(GlobalModules, PreferredClassAndCreationByClassID) {
  TInstanceFixture f;
  // No registered class gives null, not an exception.
  EXPECT_FALSE(GetPreferredFactoryClass(f.Data(), ITestThing::IID));
  // Comes first in the factory but has no priority attribute, so choosing by order alone would
  // wrongly give "Alpha".
  f.Factory().RegisterClass(ITestThing::IID, CreateAdapter<TThingA>(), 0);
  f.Factory().RegisterClass(ITestThing::IID, CreateAdapter<TThingB>(), 0);
  f.Factory().RegisterClass(ITestThing::IID, CreateAdapter<TThingC>(), 0);
  // The highest class priority; the first in factory order among equals.
  EXPECT_EQ(GetPreferredFactoryClass(f.Data(), ITestThing::IID)->GetClassID(), "Beta");

  const auto classes = f.Factory().GetClasses(ITestThing::IID);
  // Asks for a class that is not the preferred one, which shows that the ID alone decides here.
  EXPECT_EQ(Supports<ITestThing>(CreateByClassID(f.Data(), classes, "Gamma"))->Name(), "C");
  // IDs are matched with their letter case, and an empty ID does not stand for a default class.
  for (const char* id : {"gamma", "", "Delta"}) {
    try {
      CreateByClassID(f.Data(), classes, id);
      ADD_FAILURE() << id;
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unknown class: ") + id);
    }
  }
}

TEST(GlobalModules, EnsureProgressIndicator) {
  TRef<IProgressIndicator> missing;
  // The reference is passed by name and filled in place, so an empty one holds an object
  // afterwards.
  EnsureProgressIndicator(missing);
  ASSERT_TRUE(missing);
  TRef<IProgressIndicator> given(MakeRef<TDummyProgressIndicator>().Get());
  // Kept to check that a given indicator stays the same object and is not replaced by a new one.
  IProgressIndicator* before = given.Get();
  EnsureProgressIndicator(given);
  EXPECT_EQ(given.Get(), before);
}

TEST(GlobalBugReport, OnlyInDebugModeAndOnlyWhenSaved) {
  TInstanceFixture f;
  int saves = 0;
  bool fail = false;
  // The writer is shared by the whole process and captures local variables by reference, so it
  // must be removed before this test returns.
  SetBugReportWriter([&]() -> std::string {
    ++saves;
    if (fail) throw EOSError("disk full", 28);
    return "/srv/root/bugreport.txt";
  });
  // Outside debug mode the writer is not even called, as the counter shows.
  f.instance->SetOptions(f.instance->GetOptions() & ~Bit(goDebugMode));
  SaveBugReport(f.Instance());
  EXPECT_EQ(saves, 0);

  f.instance->SetOptions(f.instance->GetOptions() | Bit(goDebugMode));
  SaveBugReport(f.Instance());
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(f.Logged(lcError, "Bug report saved as /srv/root/bugreport.txt"));

  fail = true;
  // A failed save ends up in the log and does not reach the caller, who may already be handling an
  // error.
  EXPECT_NO_THROW(SaveBugReport(f.Instance()));
  EXPECT_TRUE(f.Logged(lcError, "Bug report could not be saved: disk full"));

  SetBugReportWriter(nullptr);
  EXPECT_NO_THROW(SaveBugReport(f.Instance()));
  // The count is 2 because the failing writer adds one before it throws; the call after the writer
  // was removed adds nothing.
  EXPECT_EQ(saves, 2);
}

// ---- Standard action lists and dialog folders

constexpr TGUID kTestActionGUID = TGUID::Parse("{A4C1E7F0-6B2D-4E93-8F15-3D9A0C7B2E61}");

// The class ID here and the node name in DeclareFields are the words that appear in the damaged
// file's text further down, so they have to change together.
class TTestAction : public TPersistentListItem {
  TARVOK_CLASS_ATTRIBUTES(TTestAction, ClassIDAttribute("TestAction"))
  TARVOK_SERIALIZABLE(TTestAction, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  std::string Command;

 private:
  static void DeclareFields(TFieldDeclarations<TTestAction>& f) {
    f.NodeName("Action");
    f.String("Command", &TTestAction::Command);
  }
};

class TTestActionList : public TPersistentList, public virtual IActionList {
  TARVOK_CLASS_ATTRIBUTES(TTestActionList, ClassIDAttribute("ActionList"))
  TARVOK_SERIALIZABLE(TTestActionList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IActionList::IID, kTestActionGUID)
 public:
  explicit TTestActionList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}
  // The stubs from here on are enough because the tests read items through GetPersistentListItem
  // and never execute a list.
  TRef<IAction> GetItem(int) override { return nullptr; }
  void Execute(int32_t, int32_t) override {}
  void ExecuteAsync(int32_t, int32_t) override {}

 private:
  static void DeclareFields(TFieldDeclarations<TTestActionList>& f) { f.NodeName("ActionList"); }
};

class GlobalActionListTest : public ::testing::Test {
 protected:
  // Loading needs both registrations: the list is created under its interface ID, and its items
  // are looked up by class ID among those under kTestActionGUID.
  void SetUp() override {
    f.Factory().RegisterClass(IActionList::IID, CreateAdapter<TTestActionList>(), 0);
    f.Factory().RegisterClass(kTestActionGUID, CreateAdapter<TTestAction>(), 0);
  }
  TRef<IActionList> ListOf(const std::vector<std::string>& iCommands) {
    TRef<IActionList> list = Supports<IActionList>(f.Factory().CreateObject(IActionList::IID, 0));
    for (const std::string& command : iCommands) {
      auto action = MakeRef<TTestAction>(f.Data());
      action->Command = command;
      list->Add(TRef<IInterface>(static_cast<IPersistentListItem*>(action.Get())));
    }
    return list;
  }
  // Works only for lists made up of TTestAction items, since the result of the cast is used
  // without a check.
  static std::vector<std::string> Commands(const TRef<IActionList>& iList) {
    std::vector<std::string> result;
    for (int i = 0; i < iList->GetCount(); ++i)
      result.push_back(dynamic_cast<TTestAction*>(iList->GetPersistentListItem(i).Get())->Command);
    return result;
  }
  TInstanceFixture f;
};

TEST_F(GlobalActionListTest, FileNamesFollowTheKeys) {
  const std::pair<TStandardActionList, const char*> cases[] = {
      {salMenu, "MenuActions.qza"},       {salStartup, "StartupActions.qza"},
      {salPlaylistEmpty, "PlaylistEmptyActions.qza"}, {salOnAir, "OnAirActions.qza"},
      {salPFLOff, "PFLOffActions.qza"}};
  for (const auto& [list, name] : cases)
    EXPECT_EQ(GetStandardActionListFilename(f.Instance(), list), (f.root / "config" / name).string());
}

TEST_F(GlobalActionListTest, SavedListsLoadBackAndMissingFilesGiveEmptyLists) {
  // Nothing has been saved yet, so this covers a missing file, which gives an empty list.
  EXPECT_EQ(LoadStandardActionList(f.Instance(), salOnAir)->GetCount(), 0);
  SaveStandardActionList(f.Instance(), salOnAir, ListOf({"PLAYER 1-1 START", "ON AIR"}));
  EXPECT_EQ(Commands(LoadStandardActionList(f.Instance(), salOnAir)),
            (std::vector<std::string>{"PLAYER 1-1 START", "ON AIR"}));
  // Each key has its own file, so saving the on-air list leaves the off-air list empty.
  EXPECT_EQ(LoadStandardActionList(f.Instance(), salOffAir)->GetCount(), 0);
  // A missing file counts as normal and leaves no warning, unlike a file that cannot be read in
  // full.
  EXPECT_FALSE(f.Logged(lcWarning, "Error loading"));
}

TEST_F(GlobalActionListTest, ADamagedFileIsLoggedAndNotOverwrittenUnasked) {
  const fs::path file = f.root / "config" / "ShutdownActions.qza";
  // The first action is valid and the second names a class nobody registered, as happens when the
  // module that provides it is not loaded.
  const std::string damaged = "<ActionList><Action Class=\"TestAction\"><Command>STOP</Command></Action>"
                              "<Action Class=\"FromAnotherModule\"/></ActionList>";
  WriteFile(file, damaged);

  TRef<IActionList> loaded = LoadStandardActionList(f.Instance(), salShutdown);
  EXPECT_TRUE(f.Logged(lcWarning, "Error loading " + file.string() + ": Unknown class: FromAnotherModule"));
  // Saving what was loaded could lose the entry that was not understood, so a plain save throws.
  // The unchanged bytes below show that it does so before touching the file.
  EXPECT_THROW(SaveStandardActionList(f.Instance(), salShutdown, loaded), EMessage);
  EXPECT_EQ(test::ReadFile(file), damaged);

  // The last argument allows the overwrite, after which the file loads normally again.
  SaveStandardActionList(f.Instance(), salShutdown, ListOf({"STOP"}), true);
  EXPECT_EQ(Commands(LoadStandardActionList(f.Instance(), salShutdown)), std::vector<std::string>{"STOP"});
}

TEST(GlobalDefaultDirectories, ReadFromTheConfigurationAndOnlyExistingFolders) {
  TInstanceFixture f;
  TRef<IConfiguration> config = f.instance->GetConfig();
  const std::string existing = (f.root / "config").string();
  config->WriteString(ccDefaultDirectories, "DefaultDirectories", "OpenPlaylist", existing);
  // Points to a folder that is never created, so the setting is present but unusable.
  config->WriteString(ccDefaultDirectories, "DefaultDirectories", "RunScript", (f.root / "gone").string());

  EXPECT_EQ(ReadDefaultDirectory(config, ddOpenPlaylist, "/x"), existing);
  // Without a setting the given fallback is returned, even though "/x" need not exist.
  EXPECT_EQ(ReadDefaultDirectory(config, ddSavePlaylist, "/x"), "/x");
  EXPECT_EQ(GetDefaultDirectory(f.Instance(), ddOpenPlaylist), existing);
  // GetDefaultDirectory takes no fallback, so a folder that is gone and a setting that was never
  // made both give an empty string.
  EXPECT_EQ(GetDefaultDirectory(f.Instance(), ddRunScript), "");
  EXPECT_EQ(GetDefaultDirectory(f.Instance(), ddImportCueSheet), "");
}

// ---- Standard attributes of the instance and its databases

class TAttributeDatabase : public TConfigObject, public virtual IDatabase {
  TARVOK_CLASS_ATTRIBUTES(TAttributeDatabase, ClassIDAttribute("AttributeDatabase"))
  TARVOK_SERIALIZABLE(TAttributeDatabase, TConfigObject)
 public:
  TAttributeDatabase(const TRef<IInstanceData>& iInstance, std::vector<std::string> iNames)
      : TConfigObject(iInstance), fNames(std::move(iNames)) {}
  void SetActiveSync() override {}
  std::string GetUniqueID() override { return "DB"; }
  TRef<IStandardAttributeList> GetStandardAttributes() override {
    // Null and not an empty list, so that the merge also meets a database without any attribute
    // list.
    if (fNames.empty()) return nullptr;
    auto list = MakeRef<TStandardAttributeList>(fInstance);
    for (const std::string& name : fNames) {
      TRef<IStandardAttribute> attribute = list->NewAttribute();
      attribute->SetName(name);
      list->Add(TRef<IInterface>(attribute.Get()));
    }
    return TRef<IStandardAttributeList>(list.Get());
  }

 private:
  std::vector<std::string> fNames;
};

TEST(GlobalStandardAttributes, AllMergesTheDatabasesInOrderIntoAClone) {
  TInstanceFixture f;
  TRef<IStandardAttributeList> own = f.instance->GetStandardAttributes();
  // NewAttribute only creates the attribute; it joins the list with the Add below, which is why
  // the list's final count is 1.
  TRef<IStandardAttribute> genre = Supports<TStandardAttributeList>(own)->NewAttribute();
  genre->SetName("Genre");
  own->Add(TRef<IInterface>(genre.Get()));
  // The middle database has no names and returns null, and the merge must go on to the third one
  // after it.
  for (const auto& names : {std::vector<std::string>{"Mood", "genre"}, std::vector<std::string>{},
                            std::vector<std::string>{"Tempo", "Mood"}}) {
    auto database = MakeRef<TAttributeDatabase>(f.Data(), names);
    f.instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
  }

  TRef<IStandardAttributeList> all = GetAllStandardAttributes(f.Instance());
  // Names keep the order and spelling of their first appearance: "genre" is dropped in favour of
  // the instance's "Genre", and the second "Mood" adds nothing.
  EXPECT_EQ(all->GetNames()->GetCommaText(), "Genre,Mood,Tempo");
  // Still only "Genre": the merged names went into the clone, and the instance's own list must not
  // grow with each call.
  EXPECT_EQ(own->GetCount(), 1);
}

}  // namespace
}  // namespace tarvok
