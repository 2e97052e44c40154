// Tests of the path functions: locations, file names, rebased paths, resources and the breadth-first
// file search.
#include "services/path_functions.h"


#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// ---- Locations and paths

TEST(GlobalPathFunctions, FilenameKind) {
  // The prefix counts only at the start of the name, in any letter case and with its colon: "http"
  // alone is a local file, and so is a path with "http:" further in. A drive letter with its colon
  // is not taken for a scheme.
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
  // Only the last dot of the last path part starts an extension, and both slashes separate parts.
  // A leading dot belongs to the name, and a path that ends in a slash has no file name, whatever
  // dots its folders have.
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
  // A root matches with or without its trailing slash, but the path must go on with a slash after
  // it. The root folder itself therefore comes back unchanged, like paths outside the root.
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

// The ending gets no special treatment: the path comes back as given.
TEST(GlobalPathFunctions, ShellLinksResolveToThemselves) { EXPECT_EQ(ResolveShellLink("/a/b.lnk"), "/a/b.lnk"); }

TEST(GlobalPathFunctions, Resources) {
  // Static, so the bytes outlive the test whether or not the registry copies them. The zero byte
  // inside shows that the length counts: all 5 bytes must come back, where a C string would end
  // after 3.
  static const char kBytes[] = {'P', 'N', 'G', '\0', 'x'};
  RegisterResource("TestLogo", "PNG", std::string_view(kBytes, sizeof kBytes));
  // Name and type are both found in any letter case, but the type must fit: the same name under
  // another type raises.
  EXPECT_EQ(LoadResourceBytes("TESTLOGO", "png"), std::string(kBytes, sizeof kBytes));
  EXPECT_THROW(LoadResourceBytes("TestLogo", "RCDATA"), EMessage);
  EXPECT_THROW(LoadResourceBytes("Missing", "PNG"), EMessage);
}

// ---- Breadth-first file search

// Every kind of entry answers as std::filesystem does, with and without a listing scope; each is
// asked often enough that the scope lists the folder.
TEST(GlobalPathFunctions, ExistenceAnswersAsTheFileSystemDoes) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  WriteFile(dir / "file.mmd", "x");
  fs::create_symlink(dir / "file.mmd", dir / "link.mmd");
  // The target is never created. Existence follows links, so the expected answer for this one is
  // false.
  fs::create_symlink(dir / "gone.mmd", dir / "dangling.mmd");
  fs::create_symlink(dir / "folder", dir / "folderlink");
  const std::string root = dir.Path().string();
  // Besides plain entries, the list has paths that do not split simply into a folder and a name in
  // it: a trailing slash, a dot, a file used as a folder, a missing parent and the root.
  const std::vector<std::string> paths = {root + "/file.mmd",  root + "/link.mmd",   root + "/dangling.mmd",
                                          root + "/folder",    root + "/folderlink", root + "/missing.mmd",
                                          root + "/folder/",   root + "/.",          root + "/file.mmd/x",
                                          root + "/no/such/a", "/"};
  for (int scoped = 0; scoped < 2; ++scoped) {
    // Empty in the first pass; in the second it lives through all 12 rounds, so later rounds can
    // be answered from what earlier ones listed.
    std::optional<TFolderListingScope> scope;
    if (scoped) scope.emplace();
    for (int round = 0; round < 12; ++round) {
      for (const std::string& path : paths) {
        EXPECT_EQ(PathExists(path), fs::exists(path)) << path << " scoped " << scoped;
        EXPECT_EQ(IsRegularFile(path), fs::is_regular_file(path)) << path << " scoped " << scoped;
      }
    }
  }
}

// A listing lives no longer than its scope: the next scope sees a file that came meanwhile.
TEST(GlobalPathFunctions, FolderListingsEndWithTheirScope) {
  TempDir dir;
  const std::string root = dir.Path().string();
  auto askOften = [&](const std::string& iPath) {
    bool result = false;
    // Only the last answer is returned, the one that comes after the folder has been asked for
    // many times.
    for (int i = 0; i < 20; ++i) result = PathExists(iPath);
    return result;
  };
  {
    TFolderListingScope scope;
    // Scopes may nest. Both end at the brace, before the file is written.
    TFolderListingScope inner;
    EXPECT_FALSE(askOften(root + "/late.mmd"));
  }
  WriteFile(dir / "late.mmd", "x");
  TFolderListingScope scope;
  // A listing kept from the first scopes would still answer false here.
  EXPECT_TRUE(askOften(root + "/late.mmd"));
}

// Builds the same small tree in a new temporary folder for each test, with files on three levels,
// and gives the search results as plain vectors.
class GlobalFindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder match.mp3 fits the mask *.mp3, so a search that does not check the kind of entry
    // would report it.
    for (const char* folder : {"sub/deep", "sub2", ".hidden", "match.mp3"}) fs::create_directories(dir / folder);
    for (const char* file : {"a.mp3", ".b.mp3", "c.txt", "noext", "sub/d.mp3", "sub/deep/e.mp3", "sub2/f.mp3",
                             "sub2/G.MP3", ".hidden/h.mp3"})
      WriteFile(dir / file, "x");
    // A link back up must not make the search go round.
    fs::create_directory_symlink(dir.Path(), dir / "sub" / "loop");
  }
  std::string Root() const { return dir.Path().string() + "/"; }
  std::vector<std::string> Find(const std::string& iMask, bool iRecursive) {
    TRef<IStrings> found = FindFiles(Root() + iMask, iRecursive);
    std::vector<std::string> result;
    for (int i = 0; i < found->GetCount(); ++i) result.push_back(found->GetItem(i));
    return result;
  }
  // Takes the half-open range from iFrom to iTo as a set, because the order within one level is
  // not fixed. iTo must not exceed the size of the list.
  static std::set<std::string> Set(const std::vector<std::string>& iList, size_t iFrom, size_t iTo) {
    return {iList.begin() + iFrom, iList.begin() + iTo};
  }
  TempDir dir;
};

TEST_F(GlobalFindFilesTest, OnlyTheStartFolderWithoutRecursion) {
  const auto found = Find("*.mp3", false);
  // Hidden files count; a folder whose name matches does not.
  EXPECT_EQ(Set(found, 0, found.size()), (std::set<std::string>{Root() + "a.mp3", Root() + ".b.mp3"}));
  // The set would hide a file found twice, so the count is checked too.
  EXPECT_EQ(found.size(), 2u);
}

TEST_F(GlobalFindFilesTest, RecursionIsBreadthFirstAndSkipsHiddenFolders) {
  const auto found = Find("*.mp3", true);
  // Stops the test here if the count is wrong, since the ranges below would run past the end. Five
  // is 2 in the start folder, 2 one level down and 1 two levels down; G.MP3 differs in letter case
  // and h.mp3 lies in a hidden folder.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(Set(found, 0, 2), (std::set<std::string>{Root() + "a.mp3", Root() + ".b.mp3"}));
  EXPECT_EQ(Set(found, 2, 4), (std::set<std::string>{Root() + "sub/d.mp3", Root() + "sub2/f.mp3"}));
  EXPECT_EQ(found[4], Root() + "sub/deep/e.mp3");
}

TEST_F(GlobalFindFilesTest, Masks) {
  // The start folder holds four files: a.mp3, .b.mp3, c.txt and noext. "*.*" finds all four, so it
  // also takes the name without a dot, while "*.MP3" finds none because letter case counts.
  const std::pair<const char*, size_t> cases[] = {
      {"*", 4}, {"*.*", 4}, {"?.txt", 1}, {"*.MP3", 0}, {"noext", 1}, {"*.wav", 0}};
  for (const auto& [mask, count] : cases) EXPECT_EQ(Find(mask, false).size(), count) << mask;
  EXPECT_EQ(Find("*.MP3", true), std::vector<std::string>{Root() + "sub2/G.MP3"});
  // A start folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(FindFiles(Root() + "missing/*", true)->GetCount() == 0);
}

}  // namespace
}  // namespace tarvok
