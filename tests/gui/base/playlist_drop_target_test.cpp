// The drop target of windows that take playlist items, and the reading of uri-lists: what a drag
// carries becomes items without reading a file, the owner decides, and the drop reads the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/base/clipboard.h"
#include "gui/base/playlist_drop_target.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist_gui_fixtures.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The text goes in byte for byte, so each case decides its own line ends and escapes. The caller
// keeps the result alive while a drag event points to it.
std::unique_ptr<QMimeData> UriList(const std::string& iText) {
  auto data = std::make_unique<QMimeData>();
  data->setData("text/uri-list", QByteArray::fromStdString(iText));
  return data;
}

TEST(DropUriList, OnlyLocalFilesWholeAndDecoded) {
  // 5 + 2000 + 4 = 2009 characters, which must come back uncut.
  const std::string longName = "/srv/" + std::string(2000, 'x') + ".mp3";
  struct TCase {
    const char* what;
    std::string text;
    std::vector<std::string> names;
  };
  // An escape is decoded only after the line is split into its parts: "%23" ends up as a '#' in
  // the name, while a bare '#' at the start of a line makes it a comment.
  const TCase cases[] = {
      {"CR LF, blanks, comment, other schemes",
       "# from the file manager\r\nfile:///srv/a%20b.mp3\r\nhttp://example.org/x.mp3\r\nfile:///srv/c.mp3\r\n",
       {"/srv/a b.mp3", "/srv/c.mp3"}},
      {"LF only, no last line end", "file:///srv/a.mp3\nfile:///srv/b.mp3", {"/srv/a.mp3", "/srv/b.mp3"}},
      {"UTF-8 percent-encoded", "file:///srv/Caf%C3%A9%20%231.mp3\r\n", {"/srv/Caf\xC3\xA9 #1.mp3"}},
      {"localhost and the short form", "file://localhost/srv/a.mp3\r\nfile:/srv/b.mp3\r\n", {"/srv/a.mp3", "/srv/b.mp3"}},
      {"another host is not a local file", "file://studio2/srv/a.mp3\r\nsmb://nas/a.mp3\r\n", {}},
      {"a long name whole", "file://" + longName + "\r\n", {longName}},
      {"nothing", "", {}},
  };
  // The vectors are compared whole, so order counts and a skipped line may not leave an empty name
  // behind.
  for (const TCase& c : cases) EXPECT_EQ(gui::ParseUriList(c.text), c.names) << c.what;
}

class PlaylistDropTarget : public ::testing::Test {
 protected:
  // Qt needs the application object before the first widget, so the widget is made in the body and
  // not as a member initializer.
  PlaylistDropTarget() {
    test::EnsureGuiApplication();
    Widget = std::make_unique<QWidget>();
  }
  // Makes a (small, untagged) file under the host's folder; its name.
  std::string File(const std::string& iName) {
    // The content carries no tags, so the titles the tests expect can come only from the file
    // names.
    test::WriteFile(Host.Root.Path() / iName, "not audio");
    return Host.Path(iName);
  }

  // Members go in reverse order: the widget is destroyed before the host whose instance the
  // targets use.
  test::TPlaylistGuiHost Host;
  std::unique_ptr<QWidget> Widget;
};

TEST_F(PlaylistDropTarget, WhatADragCarriesAndWhoDecides) {
  gui::TPlaylistDropTarget target(Host.Data(), Widget.get());
  EXPECT_TRUE(Widget->acceptDrops());
  // The second target is refused while the first one still holds the widget; the first stays
  // usable for the rest of the test.
  EXPECT_THROW(gui::TPlaylistDropTarget(Host.Data(), Widget.get()), EMessage) << "one target per window";

  TRef<IPlaylist> own = Host.PlaylistOf({Host.Dummy("Jingle")});
  // A second item of another class shows that the own type brings back each item's class and the
  // order.
  own->Add(TRef<IInterface>(CreateContainerPlaylistItem(Host.Data()).Get()));
  // The raw pointer returned is owned from here on by the unique_ptr.
  std::unique_ptr<QMimeData> ownData(gui::NewPlaylistMimeData(own));
  auto malformed = std::make_unique<QMimeData>();
  // The XML breaks off inside a tag. Such data must end as an empty list and a refused drag, not
  // as an exception out of the event handling.
  malformed->setData("application/x-tarvok-playlist", "<Playlist><Item");

  struct TCase {
    const char* what;
    const QMimeData* data;
    std::vector<std::string> classes;
  };
  // Three lines give two items: the http line drops out, the mp3 becomes "File" and the txt
  // "Dummy". The test creates neither file, so the extension alone has to decide.
  std::unique_ptr<QMimeData> files =
      UriList("file:///srv/My%20Song.mp3\r\nhttp://example.org/a.mp3\r\nfile:///srv/notes.txt\r\n");
  std::unique_ptr<QMimeData> playlistFile = UriList("file:///srv/show.m3u\r\n");
  const TCase cases[] = {
      {"the own type", ownData.get(), {test::ClassIDOf(own->GetItem(0)), test::ClassIDOf(own->GetItem(1))}},
      {"files by their extension", files.get(), {"File", "Dummy"}},
      {"a playlist file", playlistFile.get(), {"Container"}},
      {"malformed XML", malformed.get(), {}},
  };
  // This owner accepts everything, so a refusal in the loop can only come from a drag without
  // items.
  target.OnCanDrop = [](gui::TPlaylistDropTarget*, const TRef<IPlaylist>&, bool& oAccept) { oAccept = true; };
  for (const TCase& c : cases) {
    // The expected answer follows from the class list: no classes, no accepted drag.
    EXPECT_EQ(target.DragEnter(c.data), !c.classes.empty()) << c.what;
    std::vector<std::string> classes;
    for (int i = 0; i < target.DragItems()->GetCount(); ++i)
      classes.push_back(test::ClassIDOf(target.DragItems()->GetItem(i)));
    EXPECT_EQ(classes, c.classes) << c.what;
    // Leaving must empty the list after a refused drag too, or items of one case would show up in
    // the next.
    target.DragLeave();
    EXPECT_EQ(target.DragItems()->GetCount(), 0) << c.what;
  }
  // The lambda enters the drag before it hands out the items. Folder and extension fall away:
  // "/srv/My%20Song.mp3" is titled "My Song".
  EXPECT_THAT(test::ItemTitles([&] {
                target.DragEnter(files.get());
                return target.DragItems();
              }()),
              ElementsAre("My Song", "notes"));
  target.DragLeave();

  // The owner's rule: single items only.
  target.OnCanDrop = [](gui::TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
    oAccept = iItems->GetCount() == 1;
  };
  // No DragLeave follows this refusal. The next drag must count only its own single container;
  // with the two files left over it would have three items and be refused.
  EXPECT_FALSE(target.DragEnter(files.get())) << "two files";
  EXPECT_TRUE(target.DragEnter(playlistFile.get()));
  target.DragLeave();
  // Without an owner's word nothing drops.
  target.OnCanDrop = nullptr;
  int drops = 0;
  target.OnDrop = [&](gui::TPlaylistDropTarget*, const TRef<IPlaylist>&) { ++drops; };
  // The data is good and has two items, so only the absent handler can be the reason for the
  // refusal.
  EXPECT_FALSE(target.DragEnter(ownData.get()));
  // Drop has to decide for itself here, as no accepted DragEnter came before it.
  EXPECT_FALSE(target.Drop(ownData.get()));
  EXPECT_EQ(drops, 0);
}

TEST_F(PlaylistDropTarget, TheDropReadsTheFilesAndNamesTheMissingOnes) {
  gui::TPlaylistDropTarget target(Host.Data(), Widget.get());
  target.OnCanDrop = [](gui::TPlaylistDropTarget*, const TRef<IPlaylist>&, bool& oAccept) { oAccept = true; };
  // One entry per OnDrop call, holding the titles, so the size also tells how often the owner was
  // called.
  std::vector<std::vector<std::string>> dropped;
  target.OnDrop = [&](gui::TPlaylistDropTarget* iSender, const TRef<IPlaylist>& iItems) {
    EXPECT_EQ(iSender, &target);
    dropped.push_back(test::ItemTitles(iItems));
  };
  // The typed reference is kept beside the interface handed over, since only it can read the
  // recorded calls.
  TRef<test::TRecordingIndicator> progress = MakeRef<test::TRecordingIndicator>();
  target.DropProgress = TRef<IProgressIndicator>(progress.Get());
  const std::string first = File("First Song.mp3"), second = File("Second.mp3");
  const std::string missing = Host.Path("gone.mp3");
  // The missing file stands between two good ones, so reading must go on after a failure. The
  // blank in "First Song.mp3" is left unescaped and the last line has no end.
  std::unique_ptr<QMimeData> data = UriList("file://" + first + "\r\nfile://" + missing + "\r\nfile://" + second);

  // Through the widget's events, as a file manager's drag arrives.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  // sendEvent returns after the widget has handled the event, so the answer can be read from the
  // event at once.
  QCoreApplication::sendEvent(Widget.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  // The drag offers copy and move. The target must settle on copy, because a source told of a move
  // may delete its files.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  // The missing file still counts among the three, as nothing has been opened yet.
  EXPECT_EQ(target.DragItems()->GetCount(), 3) << "names only while dragging";
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Widget.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "never a move";
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_THAT(dropped[0], ElementsAre("First Song", "Second"));
  EXPECT_TRUE(Host.Instance->Logged(lcError, missing)) << ::testing::PrintToString(Host.Instance->LogTexts(lcError));
  // The progress must be stopped even though one file failed.
  EXPECT_EQ(progress->Calls().back(), "stop");
  EXPECT_EQ(target.DragItems()->GetCount(), 0);

  // Cancelled while reading: nothing dropped.
  target.DropProgress = TRef<IProgressIndicator>(MakeRef<test::TRecordingIndicator>(1).Get());
  // The new indicator cancels at its first step: its position goes from 0 to 1 and meets the limit
  // 1.
  ASSERT_TRUE(target.DragEnter(data.get()));
  // The drop still counts as taken when reading is cancelled; only OnDrop is not called, so the
  // size stays at 1.
  EXPECT_TRUE(target.Drop(data.get()));
  EXPECT_EQ(dropped.size(), 1u);
}

TEST_F(PlaylistDropTarget, TheWidgetMayGoFirst) {
  auto widget = std::make_unique<QWidget>();
  auto target = std::make_unique<gui::TPlaylistDropTarget>(Host.Data(), widget.get());
  // From here the target must notice that its widget is gone, and its own destruction may not
  // touch it again.
  widget.reset();
  EXPECT_EQ(target->Widget(), nullptr);
  target.reset();
  // A target that goes frees its window for another.
  QWidget again;
  { gui::TPlaylistDropTarget first(Host.Data(), &again); }
  // The inner block has ended the first target, which must switch off the drops it had switched on
  // and give up its claim on the window.
  EXPECT_FALSE(again.acceptDrops());
  EXPECT_NO_THROW(gui::TPlaylistDropTarget(Host.Data(), &again));
}

}  // namespace
}  // namespace tarvok
