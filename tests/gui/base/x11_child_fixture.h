// GUI tests on a real X display: the test runs one of its own cases again as a child program under
// a virtual X server (xvfb-run), where other X clients such as xclip can talk to it. The child case
// finds its output folder in an environment variable and skips when run on its own.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "support/run_program.h"

namespace tarvok::test {

inline bool OnPath(const std::string& iProgram) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = folders.find(':', start);
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / iProgram;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Runs the case iChildTest ("Suite.Case") of this program under xvfb-run on the xcb platform, with
// iFolderVariable naming iFolder, and expects it to pass. Fails at once when a tool is missing.
//
// Under ThreadSanitizer the child's own run is not judged: it forks its helpers (xclip, a second
// copy of this program) from a process that runs Qt's X11 threads, and ThreadSanitizer's history of
// a process breaks at such a fork ("starting new threads after multi-threaded fork is not
// supported"), so what it reports there is noise. The child's checks still decide its result, and
// this process, which holds the test, is judged as ever.
inline void RunChildUnderXvfb(const std::string& iChildTest, const char* iFolderVariable,
                              const std::filesystem::path& iFolder) {
  for (const char* program : {"xvfb-run", "Xvfb", "xauth", "xclip"})
    ASSERT_TRUE(OnPath(program)) << program << " is missing (scripts/install-deps installs xvfb, xauth and xclip)";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.starts_with("QT_QPA_PLATFORM=") || entry.starts_with("DISPLAY=")) continue;
#if defined(__SANITIZE_THREAD__)
    if (entry.starts_with("TSAN_OPTIONS=")) continue;
#endif
    env.push_back(entry);
  }
  env.push_back("QT_QPA_PLATFORM=xcb");
#if defined(__SANITIZE_THREAD__)
  env.push_back("TSAN_OPTIONS=report_bugs=0:die_after_fork=0");
#endif
  env.push_back(std::string(iFolderVariable) + "=" + iFolder.string());
  const TProgramResult child =
      RunProgram({"xvfb-run", "-a", std::filesystem::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=" + iChildTest},
                 {env, true});
  ASSERT_EQ(child.exitCode, 0) << child.out;
  ASSERT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// The clipboard's text as xclip, another X client, reads it; the event loop keeps running meanwhile,
// so that this program can answer xclip's request.
inline std::string ReadClipboardWithXclip() {
  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard"});
  EXPECT_TRUE(ProcessEventsUntil([&] { return xclip.state() == QProcess::NotRunning; }));
  EXPECT_EQ(xclip.exitCode(), 0) << xclip.readAllStandardError().toStdString();
  return xclip.readAllStandardOutput().toStdString();
}

}  // namespace tarvok::test
