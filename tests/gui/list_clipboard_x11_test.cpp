// The list clipboard on a real X display: a child run of this program copies list items under a
// virtual X server, and xclip, another X client, reads the clipboard back.
#include <gtest/gtest.h>

#include <QProcess>

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "list_page_fixtures.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

// Carries the output folder from the parent test to its child run, which inherits the environment
// through xvfb-run. The child writes copied.xml and xclip.out there and the parent compares them.
// The child test skips itself when the variable is unset, as in an ordinary run of the whole
// program.
constexpr const char* kOutputFolderVariable = "TARVOK_X11_CLIPBOARD_OUT";

bool OnPath(const std::string& iProgram) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = folders.find(':', start);
    // For the last folder end is npos, so the count is far too large and substr cuts it at the end
    // of the string. With "/usr/bin:/bin" the first pass takes 8 characters from 0, the second
    // everything from 9. An empty entry leaves the bare program name, looked up in the current
    // directory.
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / iProgram;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

TEST(ListClipboardUnderX, XclipPrintsTheCopiedXML) {
  for (const char* program : {"xvfb-run", "Xvfb", "xauth", "xclip"})
    ASSERT_TRUE(OnPath(program)) << program << " is missing (scripts/install-deps installs xvfb, xauth and xclip)";
  test::TempDir folder;
  std::vector<std::string> env;
  // Both variables are dropped so that the values set for the child are the only ones. The "=" in
  // the prefix keeps longer names such as QT_QPA_PLATFORMTHEME.
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string(*e).starts_with("QT_QPA_PLATFORM=") && !std::string(*e).starts_with("DISPLAY=")) env.push_back(*e);
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back(std::string(kOutputFolderVariable) + "=" + folder.Path().string());

  // The link is resolved here because /proc/self in another process names that process's own
  // program. The -a option lets xvfb-run pick a free display number.
  const test::TProgramResult child = test::RunProgram(
      {"xvfb-run", "-a", std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=ListClipboardUnderX.ChildCopiesAndRunsXclip"},
      {env, true});
  ASSERT_EQ(child.exitCode, 0) << child.out;
  // Exit code 0 is not enough: googletest also returns it when the child skipped or the filter
  // matched nothing. Renaming the child test means changing the filter too.
  ASSERT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  const std::string copied = test::ReadFile(folder.Path() / "copied.xml");
  // Without this check two empty files would compare equal below.
  EXPECT_NE(copied.find("<Title>News</Title>"), std::string::npos) << copied;
  EXPECT_EQ(test::ReadFile(folder.Path() / "xclip.out"), copied);
}

// Runs only as the child of the test above, on the X display it starts.
TEST(ListClipboardUnderX, ChildCopiesAndRunsXclip) {
  const char* output = std::getenv(kOutputFolderVariable);
  if (output == nullptr) GTEST_SKIP() << "runs as the child of XclipPrintsTheCopiedXML";
  const std::filesystem::path folder(output);
  test::EnsureGuiApplication();
  TRef<test::TListInstance> instance = MakeRef<test::TListInstance>();
  {
    TRef<IInstanceData> data(instance.Get());
    // Builds a list of titled items on the same instance data, once for the view and once for the
    // expected XML.
    auto newList = [&](std::initializer_list<const char*> iTitles) {
      TRef<test::TTestList> list = MakeRef<test::TTestList>(data);
      for (const char* title : iTitles) {
        TRef<test::TTestItem> item = MakeRef<test::TTestItem>(data);
        item->Title = title;
        list->Add(TRef<IInterface>(item.Get()));
      }
      return list;
    };
    TRef<test::TTestList> list = newList({"Jingle", "News", "Weather"});
    test::TTitleView view(data);
    view.SetList(TRef<IBaseList>(list.Get()));
    test::SelectRows(view, {1, 2});
    view.Copy();
    // The expected text comes from a separate list of just the two selected items, rows 1 and 2
    // counted from 0, so it does not depend on what Copy did.
    test::WriteFile(folder / "copied.xml", newList({"News", "Weather"})->GetXML(true));

    // The event loop keeps running while xclip asks this program for the clipboard's content.
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    // A process that could not be started also ends up as NotRunning. Its output is then empty,
    // and the parent's comparison with copied.xml fails.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    EXPECT_EQ(xclip.exitCode(), 0) << xclip.readAllStandardError().toStdString();
    test::WriteFile(folder / "xclip.out", xclip.readAllStandardOutput().toStdString());
  }
  // The block above has ended, so the view, the lists and the data reference are released before
  // the dispatcher is stopped.
  test::Quiesce(instance->GetMessageDispatcher().Get());
  instance->StopDispatcher();
}

}  // namespace
}  // namespace tarvok
