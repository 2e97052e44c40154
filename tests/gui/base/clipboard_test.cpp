// Tests of the clipboard functions in this process: reading what is not there, data that is no XML,
// the names a file list takes, and a copy the clipboard refuses. What other X clients see is the
// business of clipboard_x11_test.cpp.
#include "gui/base/clipboard.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "classes/strings.h"
#include "classes/sxml.h"
#include "gui/base/list_view.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"
#include "playlist_gui_fixtures.h"

namespace tarvok {
namespace {

// Checks the clipboard functions mostly on QMimeData objects the tests build themselves, passed in
// place of the system clipboard. Names put in with SetClipboardFiles are read back from the same
// object, and failing reads go through ErrorOf, which turns the raised message into a string. Only
// the copy test goes through the set hook, a process-wide setting that stands in for the clipboard
// and decides whether a copy is taken.
const QString kPlaylistType = "application/x-tarvok-playlist";

class Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // The hook holds references to locals of the test that set it, so it must be gone before another
  // test copies anything.
  void TearDown() override { gui::SetClipboardSetHook(nullptr); }

  // The message of what iRead raises; empty when it raises nothing.
  static std::string ErrorOf(const std::function<void()>& iRead) {
    // Only EMessage is turned into text; an exception of another type passes through and fails the
    // test.
    try {
      iRead();
    } catch (const EMessage& e) {
      return e.what();
    }
    return {};
  }
};

TEST_F(Clipboard, ReadingWhatIsNotThereOrNoXMLRaisesAClearError) {
  EXPECT_EQ(gui::RegisterClipboardFormatName("Tarvok Playlist"), kPlaylistType);
  QMimeData empty;
  QMimeData bad;
  // The PlaylistItem element is never closed, so the XML is malformed although data of the format
  // is present.
  bad.setData(kPlaylistType, "<Playlist><PlaylistItem Class=\"Break\"></Playlist>");
  QMimeData web;
  web.setUrls({QUrl("https://radio.example/live.m3u")});
  struct TCase {
    const char* name;
    std::function<void()> read;
    std::string error;
  } cases[] = {
      {"no playlist", [&] { gui::GetClipboardWideText(kPlaylistType, &empty); },
       "Cannot read clipboard data: the clipboard holds no application/x-tarvok-playlist"},
      {"no file list", [&] { gui::GetClipboardFiles(&empty); },
       "Cannot read clipboard data: the clipboard holds no file list"},
      {"malformed XML", [&] { gui::GetClipboardXML(kPlaylistType, &bad); }, "Cannot read clipboard data: "},
  };
  for (const TCase& c : cases) {
    const std::string error = ErrorOf(c.read);
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    // The malformed case expects only the common prefix, so this check demands that a reason
    // follows it.
    EXPECT_GT(error.size(), std::string("Cannot read clipboard data: ").size()) << c.name << ": the reason";
  }
  EXPECT_FALSE(gui::IsClipboardFormatPresent(kPlaylistType, &empty));
  EXPECT_TRUE(gui::IsClipboardFormatPresent(kPlaylistType, &bad));
  // A uri-list of addresses only offers no files.
  EXPECT_FALSE(gui::ClipboardHasFiles(&web));
  // Addresses without files give an empty list, while data without any address list raises an
  // error, as the "no file list" case shows.
  EXPECT_EQ(gui::GetClipboardFiles(&web)->GetCount(), 0);
}

TEST_F(Clipboard, FileListsTakePathsAndAddressesOutsideReadersUnderstand) {
  QMimeData data;
  gui::SetClipboardFiles(data, NewStrings({"/srv/music/a b.mp3", "dbserver:12", "http://radio.example/live",
                                           "ram:jingle", "C:\\Music\\c.mp3", "\\\\studio\\music\\d.mp3", ""}));
  ASSERT_TRUE(data.hasUrls());
  std::vector<std::string> urls;
  for (const QUrl& url : data.urls()) urls.push_back(url.toString(QUrl::FullyEncoded).toStdString());
  // Of the seven names only the absolute path and the http address become URLs, with the space
  // written as %20.
  EXPECT_EQ(urls, (std::vector<std::string>{"file:///srv/music/a%20b.mp3", "http://radio.example/live"}));
  EXPECT_TRUE(gui::ClipboardHasFiles(&data));
  TRef<IStrings> files = gui::GetClipboardFiles(&data);
  // The http address is left out on reading, so two URLs give one file.
  ASSERT_EQ(files->GetCount(), 1);
  EXPECT_EQ(files->GetItem(0), "/srv/music/a b.mp3");

  QMimeData none;
  // Neither an empty list nor one whose only name is unusable may leave an address list behind.
  gui::SetClipboardFiles(none, NewStrings());
  gui::SetClipboardFiles(none, NewStrings({"ram:jingle"}));
  EXPECT_FALSE(none.hasUrls());
}

TEST_F(Clipboard, ACopyTheClipboardRefusesIsReportedAndReturnsFalse) {
  test::TPlaylistGuiHost host;
  TRef<IPlaylist> playlist = host.PlaylistOf({host.FileItem("/srv/music/a.mp3")});
  bool take = false;
  std::unique_ptr<QMimeData> offered;
  gui::SetClipboardSetHook([&](QMimeData* iData) {
    // The hook takes ownership even when it refuses; the second copy frees the data of the first.
    offered.reset(iData);
    return take;
  });
  EXPECT_FALSE(gui::CopyPlaylistToClipboard(playlist));
  EXPECT_TRUE(host.Instance->Logged(lcError, "Cannot copy to the clipboard"));
  take = true;
  EXPECT_TRUE(gui::CopyPlaylistToClipboard(playlist));
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->data(kPlaylistType).toStdString(), playlist->GetXML(true));
}

}  // namespace
}  // namespace tarvok
