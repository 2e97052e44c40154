// The atomic file write: complete replacement, kept permissions, untouched old file on failure.
#include "platform/atomic_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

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

}  // namespace
}  // namespace tarvok
