// The storage scan over a small tree on disk: the exclude markers, ignored names, extensions, letter
// case, an unreadable folder and a stop request.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "musicdb/storage_scan.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

class StorageScan : public ::testing::Test {
 protected:
  void Touch(const std::string& iRelative) {
    const fs::path path = Dir.Path() / iRelative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::string Root() const { return Dir.Path().string() + "/"; }
  test::TempDir Dir;
};

std::vector<std::string> Names(const std::vector<TStorageScan::TStoredFile>& iFiles) {
  std::vector<std::string> names;
  for (const auto& f : iFiles) names.push_back(f.Name + "=" + f.ID);
  return names;
}

TEST_F(StorageScan, MarkersIgnoredNamesAndLetterCaseDecideWhatIsNewAndWhatIsMissing) {
  for (const char* file : {"a.mp3", "b.MP3", "new1.mp3", "._x.mp3", "notes.txt", "Renamed.mp3", "twin.mp3", "TWIN.mp3",
                           "sub/c.mp3", "sub/new2.wav", "sub/deeper/new3.mp3", ".AppleDouble/y.mp3",
                           "skip/Tarvok-exclude.txt", "skip/kept.mp3", "skip/inner/new-never.mp3",
                           "own/Tarvok-exclude-this.txt", "own/hidden.mp3", "own/child/new4.mp3"})
    Touch(file);
  const std::vector<TStorageScan::TStoredFile> stored = {
      {"a.mp3", "1"},        {"b.mp3", "2"},        {"renamed.mp3", "3"}, {"twin.mp3", "4"},
      {"sub/c.mp3", "5"},   {"skip\\kept.mp3", "6"}, {"gone.mp3", "7"},  {"sub\\gone.mp3", "8"}};
  TStorageScan scan(Root(), stored, {".mp3", ".wav"});
  std::atomic<bool> stop{false};
  std::vector<std::string> folders;
  scan.Run(stop, [&](const std::string& iDir, int) { folders.push_back(iDir); });
  EXPECT_FALSE(scan.Stopped());
  EXPECT_EQ(scan.NewFiles(), (std::vector<std::string>{"TWIN.mp3", "new1.mp3", "own\\child\\new4.mp3",
                                                       "sub\\deeper\\new3.mp3", "sub\\new2.wav"}));
  EXPECT_EQ(Names(scan.Missing()), (std::vector<std::string>{"skip\\kept.mp3=6", "gone.mp3=7", "sub\\gone.mp3=8"}));
  // Breadth-first, the root first; ".AppleDouble" never entered.
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), "");
  EXPECT_EQ(std::count(folders.begin(), folders.end(), ".AppleDouble\\"), 0);
  EXPECT_LT(std::find(folders.begin(), folders.end(), "sub\\") - folders.begin(),
            std::find(folders.begin(), folders.end(), "sub\\deeper\\") - folders.begin());
}

TEST_F(StorageScan, AmongEqualStoredNamesTheFirstGivenIsClaimed) {
  Touch("dup.mp3");
  Touch("Case.mp3");
  const std::vector<TStorageScan::TStoredFile> stored = {
      {"dup.mp3", "1"}, {"CASE.mp3", "2"}, {"dup.mp3", "3"}, {"case.MP3", "4"}, {"dup.mp3", "5"}};
  TStorageScan scan(Root(), stored, {".mp3"});
  std::atomic<bool> stop{false};
  scan.Run(stop, nullptr);
  EXPECT_TRUE(scan.NewFiles().empty());
  EXPECT_EQ(Names(scan.Missing()), (std::vector<std::string>{"dup.mp3=3", "case.MP3=4", "dup.mp3=5"}));
}

TEST_F(StorageScan, AnUnreadableFolderGivesNothingAndStopsNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  Touch("closed/a.mp3");
  Touch("open/b.mp3");
  ::chmod((Dir.Path() / "closed").c_str(), 0);
  TStorageScan scan(Root(), {}, {".mp3"});
  std::atomic<bool> stop{false};
  scan.Run(stop, nullptr);
  ::chmod((Dir.Path() / "closed").c_str(), 0755);
  EXPECT_EQ(scan.NewFiles(), (std::vector<std::string>{"open\\b.mp3"}));
}

TEST_F(StorageScan, AStopEndsTheWalkBetweenFolders) {
  Touch("one/a.mp3");
  Touch("two/b.mp3");
  TStorageScan scan(Root(), {{"x.mp3", "1"}}, {".mp3"});
  std::atomic<bool> stop{false};
  scan.Run(stop, [&](const std::string& iDir, int) {
    if (!iDir.empty()) stop = true;
  });
  EXPECT_TRUE(scan.Stopped());
  EXPECT_TRUE(scan.NewFiles().empty());
}

TEST(StoragePathOnDisk, BackslashesBecomeSlashes) {
  EXPECT_EQ(StoragePathOnDisk("/srv/music", "a\\b\\c.mp3"), "/srv/music/a/b/c.mp3");
  EXPECT_EQ(StoragePathOnDisk("/srv/music/", ""), "/srv/music/");
}

}  // namespace
}  // namespace tarvok
