// The atomic file write: complete replacement, kept permissions, untouched old file on failure.
#include "platform/atomic_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

size_t EntryCount(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(AtomicFile, CreatesAndReplacesWithoutLeavingTemporaries) {
  TempDir dir;
  auto file = dir / "playlist.xml";
  WriteFileAtomic(file, "first");
  EXPECT_EQ(ReadFile(file), "first");
  WriteFileAtomic(file, std::string(100000, 'x'));
  EXPECT_EQ(ReadFile(file), std::string(100000, 'x'));
  WriteFileAtomic(file, "");
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFile, NewFileModeAndKeptMode) {
  TempDir dir;
  auto file = dir / "secret.ini";
  WriteFileAtomic(file, "a", 0600);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(file.c_str(), 0640);
  WriteFileAtomic(file, "b", 0600);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicFile, FollowsSymbolicLink) {
  TempDir dir;
  auto target = dir / "real.txt";
  auto link = dir / "link.txt";
  WriteFile(target, "old");
  std::filesystem::create_symlink(target, link);
  WriteFileAtomic(link, "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "new");
}

// A write that fails part-way (the file size limit of the process, which binds root as well) leaves
// the old file and no temporary. The limit is set in a child process, which reports by its exit code.
TEST(AtomicFile, FailureLeavesOldFileIntact) {
  TempDir dir;
  auto file = dir / "keep.txt";
  WriteFile(file, "old content");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    const rlimit small{64, 64};
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    int code = 3;
    if (::setrlimit(RLIMIT_FSIZE, &small) == 0) {
      try {
        WriteFileAtomic(file, std::string(4096, 'n'));
        code = 1;  // no error raised
      } catch (const EOSError& e) {
        code = e.ErrorCode() == EFBIG ? 0 : 2;
      } catch (...) {
        code = 2;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another error than EFBIG, 3: no file size limit";
  EXPECT_EQ(ReadFile(file), "old content");
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFile, MissingFolderRaisesWithSystemText) {
  TempDir dir;
  try {
    WriteFileAtomic(dir / "no/such/folder/file.txt", "x");
    FAIL() << "no error raised";
  } catch (const EOSError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    EXPECT_EQ(e.ErrorCode(), ENOENT);
  }
}

TEST(AtomicFile, FailedRenameRemovesTemporaryAndKeepsTarget) {
  // A folder in the place of the file makes the final rename fail, also for root.
  TempDir dir;
  auto target = dir / "in_the_way";
  std::filesystem::create_directory(target);
  WriteFile(target / "inside.txt", "kept");
  EXPECT_THROW(WriteFileAtomic(target, "new"), EOSError);
  EXPECT_EQ(ReadFile(target / "inside.txt"), "kept");
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

// Saves killed before their rename leave ".<name>.tmp-XXXXXX": those older than this process go,
// those of a writer at work (newer) and every other file stay.
TEST(AtomicFile, StaleTemporariesOfTheFolderAreRemoved) {
  TempDir dir;
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const std::pair<const char*, bool> files[] = {
      {".Tarvok.ini.tmp-a1B2c3", true},  {".gui.ini.tmp-XXXXXX", true},    {".gui.ini.tmp-a1B2c", false},
      {".gui.ini.tmp-a1B2c3d", false},   {".list.qzp.tmp-a1B2c3", false},  {"gui.ini.tmp-a1B2c3", false},
      {".ini.tmp-a1B2c3", false},        {"Tarvok.ini", false},
  };
  for (const auto& [name, stale] : files) {
    WriteFile(dir / name, "x");
    std::filesystem::last_write_time(dir / name, old);
  }
  WriteFile(dir / ".new.ini.tmp-q9W8e7", "being written");
  std::filesystem::create_directory(dir / ".folder.ini.tmp-a1B2c3");
  std::filesystem::last_write_time(dir / ".folder.ini.tmp-a1B2c3", old);

  EXPECT_EQ(RemoveStaleTempFiles(dir.Path(), ".ini"), 2u);
  for (const auto& [name, stale] : files) EXPECT_EQ(std::filesystem::exists(dir / name), !stale) << name;
  EXPECT_TRUE(std::filesystem::exists(dir / ".new.ini.tmp-q9W8e7"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".folder.ini.tmp-a1B2c3"));
  EXPECT_EQ(RemoveStaleTempFiles(dir / "missing", ".ini"), 0u);
}

std::vector<std::pair<std::string, size_t>> gSweeps;
void RecordSweep(const std::string& iFolder, size_t iRemoved) { gSweeps.emplace_back(iFolder, iRemoved); }

// One rule for every atomic save: the first save of the process into a folder removes the
// leftovers of interrupted saves of any name there (playlists, event lists, cartwall pages, INI
// files), and reports their count once; later saves into the folder leave it alone.
TEST(AtomicFile, TheFirstSaveIntoAFolderSweepsItsLeftoversOnce) {
  TempDir dir;
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const char* leftovers[] = {".0800.qzp.tmp-a1B2c3", ".Events.qze.tmp-Zz9yY8", ".Page 1.qzc.tmp-000000",
                             ".Tarvok.ini.tmp-q1w2e3"};
  for (const char* name : leftovers) {
    WriteFile(dir / name, "half a save");
    std::filesystem::last_write_time(dir / name, old);
  }
  WriteFile(dir / ".busy.qzp.tmp-r4t5y6", "a save at work");
  gSweeps.clear();
  SetStaleTempFilesHook(&RecordSweep);
  WriteFileAtomic(dir / "0800.qzp", "<Playlist/>");
  for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(dir / ".busy.qzp.tmp-r4t5y6"));
  ASSERT_EQ(gSweeps.size(), 1u);
  EXPECT_EQ(gSweeps[0].first, dir.Path().lexically_normal().string());
  EXPECT_EQ(gSweeps[0].second, 4u);

  WriteFile(dir / ".later.qzp.tmp-a1B2c3", "x");
  std::filesystem::last_write_time(dir / ".later.qzp.tmp-a1B2c3", old);
  WriteFileAtomic(dir / "0900.qzp", "<Playlist/>");
  EXPECT_TRUE(std::filesystem::exists(dir / ".later.qzp.tmp-a1B2c3")) << "one sweep per folder and process";
  EXPECT_EQ(gSweeps.size(), 1u);
  SetStaleTempFilesHook(nullptr);
}

}  // namespace
}  // namespace tarvok
