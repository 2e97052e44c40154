// The atomic file write: complete replacement, kept permissions, untouched old file on failure.
#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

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

TEST(AtomicFile, FailureLeavesOldFileIntact) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  auto file = dir / "keep.txt";
  WriteFile(file, "old content");
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_THROW(WriteFileAtomic(file, "new content"), EOSError);
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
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

}  // namespace
}  // namespace tarvok
