// Importing an older installation's configuration: the version folders offered, the files chosen,
// refused paths, and copying with skip and abort.
#include "gui/playout/config_import.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::CopyImportFiles;
using gui::FindOlderVersions;
using gui::ImportFileList;

// Answers the skip/retry/abort question with a fixed answer and counts the steps.
class TScriptedProgress : public TInterfacedObject, public IProgressIndicator {
 public:
  // The answer is fixed for the life of the object, so a test that needs both outcomes builds two
  // indicators.
  explicit TScriptedProgress(TSkipRetryAbort iAnswer) : fAnswer(iAnswer) {}
  void StartProgress() override {}
  void StopProgress() override {}
  void SetRateMode(TProgressRateMode) override {}
  void SetMax(int64_t) override {}
  void SetPosition(int64_t) override {}
  // Counted so that a test can compare the steps with the number of files handed to the copy.
  void StepIt() override { ++Steps; }
  void SetTitle(const std::string&) override {}
  void SetCurrentItem(const std::string&) override {}
  void AddMessage(const std::string&) override {}
  // The message is stored before the answer goes back, so Questions holds one entry for each
  // failure the copy asked about. The tests answer only with skip or abort; a fixed retry would
  // make a copier that tries again ask forever.
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override {
    Questions.push_back(iMessage);
    return fAnswer;
  }
  void Cancel() override {}
  // The indicator never reports a cancel, which leaves the abort answer as its only way to stop a
  // copy.
  bool WasCanceled() override { return false; }
  TRef<IProgressIndicator> CreateSubIndicator() override { return nullptr; }
  int Steps = 0;
  std::vector<std::string> Questions;

 private:
  TSkipRetryAbort fAnswer;
};

// Builds a base folder with an old installation in 4.2, the current root in 5.0 and a folder that
// is no version. The old one mixes files that must be imported with files that must stay behind.
class ConfigImport : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Base() / "4.2" / "config");
    fs::create_directories(Base() / "5.0" / "config");
    // Neither named like a version nor holding a config folder, so it must not be offered.
    fs::create_directories(Base() / "notes");
    fs::create_directories(Old() / "config" / "sub");
    fs::create_directories(Old() / "Logs");
    fs::create_directories(Old() / "Data");
    test::WriteFile(Old() / "config" / "Tarvok.ini", "[General]\nPlaylistCount=3\n");
    test::WriteFile(Old() / "config" / "sub" / "x.ini", "x");
    test::WriteFile(Old() / "standard.qzt", "t");
    test::WriteFile(Old() / "standard1.qzp", "p");
    test::WriteFile(Old() / "standard1.qze", "e");
    test::WriteFile(Old() / "Logs" / "x.log", "log");
    test::WriteFile(Old() / "Data" / "music.db", "sqlite");
    // Only Database0 may add a file to the import: its $DATAFOLDER path with backslashes becomes
    // Data/music.db. Database1 climbs out with "..", Database2 is absolute and Database3 has
    // another type.
    test::WriteFile(Old() / "config" / "database.ini",
                    "[Database0]\nType=TarvokDBLite\nFilename=$DATAFOLDER\\Data\\music.db\n"
                    "[Database1]\nType=TarvokDBLite\nFilename=$DATAFOLDER\\..\\..\\etc\\x\n"
                    "[Database2]\nType=TarvokDBLite\nFilename=/etc/passwd\n"
                    "[Database3]\nType=Other\nFilename=$DATAFOLDER\\other.db\n");
  }
  fs::path Base() { return fBase.Path(); }
  fs::path Old() { return Base() / "4.2"; }
  // Ends in a slash, the same form in which FindOlderVersions returns its folders.
  std::string Root() { return (Base() / "5.0").string() + "/"; }

  test::TempDir fBase;
};

TEST_F(ConfigImport, OffersOlderVersionsButNotTheCurrentRoot) {
  const auto versions = FindOlderVersions(Base().string(), Root());
  // An assertion that ends the test here, because the lines below index the first element.
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].Version, "4.2");
  EXPECT_EQ(versions[0].Folder, Old().string() + "/");
}

TEST_F(ConfigImport, ChoosesTheConfigurationFilesAndRefusesPathsThatLeave) {
  const auto files = ImportFileList(Old().string(), Root());
  // The order counts too. Config files come first, with "Tarvok.ini" before "database.ini" because
  // capitals sort first in byte order, then the files beside the config folder, and last the
  // database file named in database.ini.
  EXPECT_EQ(files, (std::vector<std::string>{"config/Tarvok.ini", "config/database.ini", "config/sub/x.ini",
                                             "standard.qzt", "standard1.qze", "standard1.qzp", "Data/music.db"}));
  // With abort as the answer, a single failed file would make the copy return false, so the true
  // result below also shows that no file failed.
  auto progress = MakeRef<TScriptedProgress>(srtAbort);
  EXPECT_TRUE(CopyImportFiles(Old().string(), Root(), files, progress.Get()));
  // One step for each of the seven listed files, checked before the same indicator is used for a
  // second copy.
  EXPECT_EQ(progress->Steps, 7);
  // SetUp makes only the config folder under the new root, so the copy has to create Data and
  // config/sub itself.
  EXPECT_EQ(test::ReadFile(fs::path(Root()) / "Data" / "music.db"), "sqlite");
  EXPECT_EQ(test::ReadFile(fs::path(Root()) / "config" / "sub" / "x.ini"), "x");
  EXPECT_FALSE(fs::exists(fs::path(Root()) / "Logs"));
  // A path that climbs out is refused even when handed in directly.
  EXPECT_TRUE(CopyImportFiles(Old().string(), Root(), {"../4.2/standard.qzt", "/etc/passwd"}, progress.Get()));
  EXPECT_FALSE(fs::exists(Base() / "standard.qzt"));
}

TEST_F(ConfigImport, EmptySourceGivesNoFiles) {
  test::TempDir empty;
  EXPECT_TRUE(ImportFileList(empty.Path().string(), Root()).empty());
}

TEST_F(ConfigImport, AnUnreadableFileIsSkippedOrAbortsTheCopy) {
  // A file that went between listing and copying cannot be read.
  fs::remove(Old() / "standard.qzt");
  // The missing file stands in the middle, so the file after it shows whether the copy went on or
  // stopped.
  const std::vector<std::string> files{"config/Tarvok.ini", "standard.qzt", "standard1.qzp"};
  auto skip = MakeRef<TScriptedProgress>(srtSkip);
  EXPECT_TRUE(CopyImportFiles(Old().string(), Root(), files, skip.Get()));
  ASSERT_EQ(skip->Questions.size(), 1u);
  EXPECT_NE(skip->Questions[0].find("Error copying"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(Root()) / "standard1.qzp"));
  // The skip run copied this file. It has to go, or the check after the abort run would find the
  // earlier copy.
  fs::remove(fs::path(Root()) / "standard1.qzp");
  auto abort = MakeRef<TScriptedProgress>(srtAbort);
  EXPECT_FALSE(CopyImportFiles(Old().string(), Root(), files, abort.Get()));
  EXPECT_FALSE(fs::exists(fs::path(Root()) / "standard1.qzp"));
  // The file that could not be read must not leave an empty or partial target behind, in either
  // run.
  EXPECT_FALSE(fs::exists(fs::path(Root()) / "standard.qzt"));
}

}  // namespace
}  // namespace tarvok
