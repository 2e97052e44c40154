// The operating-system services: clock, counters, file copy, folders, priority and shell open.
#include "platform/system_utils.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "test_util.h"

namespace tarvok {
namespace {

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : fName(name) {
    if (const char* old = std::getenv(name)) fOld = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (fOld) ::setenv(fName, fOld->c_str(), 1);
    else ::unsetenv(fName);
  }

 private:
  const char* fName;
  std::optional<std::string> fOld;
};

TEST(SystemUtils, TickCountIsMonotonicMilliseconds) {
  const uint64_t a = TickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t b = TickCount64();
  EXPECT_GE(b - a, 20u);
  EXPECT_LT(b - a, 60000u);
}

TEST(SystemUtils, AtomicCounterAcrossThreads) {
  std::atomic<int32_t> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        AtomicIncrement(counter);
        AtomicIncrement(counter);
        AtomicDecrement(counter);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.load(), 40000);
  EXPECT_EQ(AtomicIncrement(counter), 40001);
  EXPECT_EQ(AtomicDecrement(counter), 40000);
}

TEST(SystemUtils, CopyFileChecked) {
  test::TempDir dir;
  const std::string src = (dir / "src.bin").string();
  const std::string dst = (dir / "dst.bin").string();
  test::WriteFile(src, std::string("audio\0data", 10));
  ::chmod(src.c_str(), 0640);

  CopyFileChecked(src, dst, false);
  EXPECT_EQ(test::ReadFile(dst), std::string("audio\0data", 10));
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Without overwrite, an existing destination fails and keeps its content.
  test::WriteFile(dst, "old");
  try {
    CopyFileChecked(src, dst, false);
    FAIL() << "copy over an existing file succeeded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EEXIST);
    EXPECT_NE(std::string(e.what()).find(SystemErrorText(EEXIST)), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::ReadFile(dst), "old");

  CopyFileChecked(src, dst, true);
  EXPECT_EQ(test::ReadFile(dst), std::string("audio\0data", 10));

  try {
    CopyFileChecked((dir / "missing").string(), dst, true);
    FAIL() << "copy of a missing file succeeded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(SystemErrorText(ENOENT)), std::string::npos) << e.what();
  }
  EXPECT_THROW(CopyFileChecked(src, (dir / "no/such/folder/x").string(), true), EOSError);

  // No temporary file is left behind by any of the above.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

TEST(SystemUtils, IsUNCPath) {
  const std::pair<const char*, bool> cases[] = {
      {"\\\\server\\share\\a.mp3", true}, {"//server/share/a.mp3", true}, {"\\/server/share", true},
      {"/srv/share/a.mp3", false},        {"C:\\audio\\a.mp3", false},    {"\\\\", false},
      {"///x", false},                    {"", false},                    {"relative/a.mp3", false},
  };
  for (const auto& [path, unc] : cases) EXPECT_EQ(IsUNCPath(path), unc) << path;
}

TEST(SystemUtils, Folders) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(GetTempFolder(), "/var/tmp/x/");
  }
  {
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(GetTempFolder(), "/tmp/");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/share");
    EXPECT_EQ(GetCommonAppDataFolder(), "/data/share/");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/share");  // ignored by the XDG rules
    ScopedEnv home("HOME", "/home/station");
    EXPECT_EQ(GetCommonAppDataFolder(), "/home/station/.local/share/");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/station/");
    EXPECT_EQ(GetCommonAppDataFolder(), "/home/station/.local/share/");
  }

  {
    // The user's folder list in the form xdg-user-dirs writes it; without it, ~/Music.
    test::TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().c_str());
    ScopedEnv home("HOME", "/home/station");
    EXPECT_EQ(GetSpecialFolder(TSpecialFolder::Music), "/home/station/Music/");
    test::WriteFile(config.Path() / "user-dirs.dirs", "# comment\nXDG_MUSICAL_DIR=\"/x\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    EXPECT_EQ(GetSpecialFolder(TSpecialFolder::Music), "/home/station/Musik/");
    test::WriteFile(config.Path() / "user-dirs.dirs", "XDG_MUSIC_DIR=\"/srv/audio\"\n");
    EXPECT_EQ(GetSpecialFolder(TSpecialFolder::Music), "/srv/audio/");
  }

  const std::string exe_folder = GetExeFolder();
  EXPECT_EQ(exe_folder, std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/");

  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(GetComputerNameStr(), host);
  EXPECT_GT(GetAvailablePhysicalMemory(), 0u);
  EXPECT_NE(CurrentThreadID(), 0u);
}

// Priority changes run in a child process so that the test process keeps its own.
TEST(SystemUtils, PriorityClassIndex) {
  EXPECT_THROW(SetPriorityClassIndex(6), ERangeError);
  EXPECT_THROW(SetPriorityClassIndex(-1), ERangeError);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    // Lowering is always permitted; a nice value between two classes counts as the one nearer
    // to normal. The runner may start the tests at any nice value up to 10.
    if (::getpriority(PRIO_PROCESS, 0) <= 10 && (::setpriority(PRIO_PROCESS, 0, 10) != 0 || GetPriorityClassIndex() != 4))
      code = 10;
    else if (!SetPriorityClassIndex(5) || GetPriorityClassIndex() != 5) code = 11;
    else if (!SetPriorityClassIndex(4)) {
      // Raising the priority again needs a privilege; refused, it stays where it was.
      if (GetPriorityClassIndex() != 5) code = 12;
    } else if (GetPriorityClassIndex() != 4) {
      code = 13;
    }
    // Realtime is refused without the privilege, and then nothing changes either.
    const int before = GetPriorityClassIndex();
    if (code == 0 && SetPriorityClassIndex(0) != (GetPriorityClassIndex() == 0)) code = 14;
    if (code == 0 && GetPriorityClassIndex() != 0 && GetPriorityClassIndex() != before) code = 15;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SystemUtils, ShellOpenStartsAProgramWithItsParameters) {
  test::TempDir dir;
  const auto script = dir / "record-args";
  const auto out = dir / "args.txt";
  test::WriteFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out.string() + ".part\"\n/bin/mv \"" + out.string() +
                              ".part\" \"" + out.string() + "\"\n");
  ::chmod(script.c_str(), 0755);

  ShellOpenVisible(script.string(), "one \"two words\" a\\\"b; $(rm -rf x)");
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Each parameter arrives as one argument; nothing is interpreted by a shell.
  EXPECT_EQ(test::ReadFile(out), "one|two words|a\"b;|$(rm|-rf|x)|");


  // A bare name is found on PATH; with neither the program nor xdg-open there, the start fails.
  std::filesystem::remove(out);
  {
    ScopedEnv path("PATH", dir.Path().c_str());
    ShellOpenHidden("record-args", "by-name");
  }
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::ReadFile(out), "by-name|");
  ScopedEnv path("PATH", (dir / "empty").c_str());
  EXPECT_THROW(ShellOpenVisible("not-a-program.txt", ""), EOSError);
}

TEST(SystemUtils, AProgramRunsWithItsArgumentsAndFilesAndAnswersItsExitCode) {
  test::TempDir dir;
  const std::string in = (dir / "in.txt").string(), out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
  test::WriteFile(in, "from the file\n");
  const std::string sh = FindProgramOnPath("sh");
  ASSERT_FALSE(sh.empty());
  // The arguments reach the program as they stand: nothing in them is run.
  const std::vector<std::string> args{"-c", "cat; printf '%s' \"$0\"; echo oops >&2; exit 7", "$(touch x);"};
  EXPECT_EQ(RunProgramWithFiles(sh, args, in, out, err), 7);
  EXPECT_EQ(test::ReadFile(out), "from the file\n$(touch x);");
  EXPECT_EQ(test::ReadFile(err), "oops\n");
  EXPECT_FALSE(std::filesystem::exists("x"));
  EXPECT_EQ(RunProgramWithFiles(sh, {"-c", "kill -TERM $$"}, "", "", ""), 128 + SIGTERM);
  EXPECT_THROW(RunProgramWithFiles((dir / "missing").string(), {}, "", "", ""), EOSError);
}

TEST(SystemUtils, APathSearchSkipsRelativeFoldersAndNamesWithASlash) {
  test::TempDir dir;
  const std::string tool = (dir / "tarvok-tool").string();
  test::WriteFile(tool, "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0700);
  {
    ScopedEnv path("PATH", ("relative:" + dir.Path().string()).c_str());
    EXPECT_EQ(FindProgramOnPath("tarvok-tool"), tool);
    EXPECT_EQ(FindProgramOnPath("./tarvok-tool"), "");
  }
  ScopedEnv path("PATH", "relative");
  EXPECT_EQ(FindProgramOnPath("tarvok-tool"), "");
}

}  // namespace
}  // namespace tarvok
