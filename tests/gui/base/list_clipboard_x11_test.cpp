// The list clipboard on a real X display: a child run of this program copies list items under a
// virtual X server, and xclip, another X client, reads the clipboard back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "list_page_fixtures.h"
#include "test_util.h"
#include "x11_child_fixture.h"

namespace tarvok {
namespace {

constexpr const char* kOutputFolderVariable = "TARVOK_X11_CLIPBOARD_OUT";

TEST(ListClipboardUnderX, XclipPrintsTheCopiedXML) {
  test::TempDir folder;
  test::RunChildUnderXvfb("ListClipboardUnderX.ChildCopiesAndRunsXclip", kOutputFolderVariable, folder.Path());
  if (HasFatalFailure()) return;
  const std::string copied = test::ReadFile(folder.Path() / "copied.xml");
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
    test::WriteFile(folder / "copied.xml", newList({"News", "Weather"})->GetXML(true));

    test::WriteFile(folder / "xclip.out", test::ReadClipboardWithXclip());
  }
  test::Quiesce(instance->GetMessageDispatcher().Get());
  instance->StopDispatcher();
}

}  // namespace
}  // namespace tarvok
