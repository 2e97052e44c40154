// Tests of the playlist-file and recycle-bin browsers: files written by the exporters (".qzp" and
// ".m3u" of three tones), Refresh, the "Filename" element, a missing or broken file, drags into a
// playlist view, loading a large file while the GUI answers, closing while loading, and the bin's
// start times, its view options and its place in the host.
#include "gui/browsers/playlist_browsers.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/run_tool.h"
#include "classes/sxml.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/browsers/browser_host_forms.h"
#include "gui/items/text_playlist_view.h"
#include "gui/items/text_playlist_view_drop.h"
#include "platform/datetime_format.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/recycle_bin.h"
#include "services/default_directories.h"

namespace tarvok {
namespace playlist_browsers_test {

namespace fs = std::filesystem;
using gui::TPlaylistFileBrowserForm;
using gui::TRecycleBinBrowserForm;
using namespace gui::text_playlist_view;

void Tone(const fs::path& iPath, double iSeconds) {
  const test::TToolResult sox = test::RunTool(
      {"sox", "-n", "-r", "8000", "-c", "1", iPath.string(), "synth", std::to_string(iSeconds), "sine", "440"});
  ASSERT_TRUE(sox.started) << "sox is missing";
  ASSERT_EQ(sox.exit_code, 0) << sox.output;
}

// Replaces message boxes with a list of their texts, so tests can count the messages. Playlists
// are written by Save, opened by Open, which waits for the load, and checked by Rows, which waits
// for the view.
class PlaylistBrowsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  void SetUp() override {
    // Returning at once keeps a message from blocking the test in a modal dialog. The hook
    // captures the fixture, so TearDown has to remove it.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Messages.push_back(iRequest.Text);
      return 0;
    });
    // tone1.wav lasts one second, tone2.wav two and tone3.wav three.
    for (int i = 1; i <= 3; ++i) Tone(Host.Path("tone" + std::to_string(i) + ".wav"), i);
  }
  void TearDown() override {
    // The forms go while the hook is still installed, so a message raised during closing does not
    // open a real dialog.
    Forms.clear();
    gui::SetMessageDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
  }

  // A playlist of the tones (or of iCount of them, cycling), saved through the exporter of the name.
  std::string Save(const std::string& iName, int iCount = 3) {
    TRef<IPlaylist> playlist = Host.NewPlaylist();
    playlist->BeginUpdate();
    for (int i = 0; i < iCount; ++i) {
      // The files repeat but the titles do not: the fourth item (i = 3) plays tone1.wav again and
      // is called "Tone 4".
      TRef<IPlaylistItem> item = Host.FileItem(Host.Path("tone" + std::to_string(i % 3 + 1) + ".wav"));
      item->SetTitle("Tone " + std::to_string(i + 1));
      playlist->Add(TRef<IInterface>(item.Get()));
    }
    playlist->EndUpdate();
    const std::string file = Host.Path(iName);
    // The extension in the name selects the format. An existing file of that name is replaced,
    // which RefreshShowsTheNewContent relies on.
    playlist->SaveToFile(file);
    return file;
  }
  // Adds the host's data as the last argument, so callers pass just what comes before it. The form
  // is not shown; tests that need it on screen call show() themselves.
  template <class T, class... Args>
  T* Make(Args&&... args) {
    T* form = gui::MakeForm<T>(nullptr, std::forward<Args>(args)..., Host.Data());
    Forms.emplace_back(form);
    form->resize(360, 300);
    return form;
  }
  // Returns after loading has ended, whether it succeeded or failed; tests that look at the
  // loading itself use Make.
  TPlaylistFileBrowserForm* Open(const std::string& iFile) {
    auto* form = Make<TPlaylistFileBrowserForm>(iFile, std::string());
    EXPECT_TRUE(test::ProcessEventsUntil([form] { return !form->Loading(); }));
    return form;
  }
  // The rows the view shows once it has caught up with its playlist.
  static int Rows(gui::TBasePlaylistBrowserForm* iForm) {
    // The view takes over its playlist's items later, through the event loop. On a timeout the
    // view's own count is returned, so the caller sees the difference.
    const int count = iForm->PlaylistView()->GetPlaylist()->GetCount();
    test::ProcessEventsUntil([&] { return iForm->PlaylistView()->model()->rowCount() == count; }, 5000);
    return iForm->PlaylistView()->model()->rowCount();
  }
  // Walks the logical column numbers, so the result is in enum order wherever the columns stand on
  // screen.
  static std::vector<int> Shown(gui::TBasePlaylistBrowserForm* iForm) {
    std::vector<int> columns;
    for (int c = 0; c < TEnum<TTextPlaylistTreeViewColumn>::kCount; ++c)
      if (!iForm->PlaylistView()->header()->isSectionHidden(c)) columns.push_back(c);
    return columns;
  }

  // Declared first and so destroyed last, after the forms that were created with its data.
  test::TPlaylistGuiHost Host;
  std::vector<std::unique_ptr<QWidget>> Forms;
  std::vector<std::string> Messages;
};

TEST_F(PlaylistBrowsers, ExportedFilesLoadWithTheirColumns) {
  for (const char* name : {"hour.qzp", "hour.m3u"}) {
    SCOPED_TRACE(name);
    TPlaylistFileBrowserForm* form = Open(Save(name));
    EXPECT_EQ(Rows(form), 3);
    EXPECT_EQ(Shown(form), (std::vector<int>{colNumber, colTitle, colArtist, colDuration}));
    EXPECT_EQ(form->PlaylistView()->ColumnConfigSection(), "PlaylstFileBrowser");
    EXPECT_EQ(form->GetImage(), gui::BI_FILE);
    // isVisibleTo asks whether the label would show if the form did. The form is never shown here,
    // so isVisible would be false in either case.
    EXPECT_FALSE(form->LoadingLabel()->isVisibleTo(form));
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(PlaylistBrowsers, RefreshShowsTheNewContent) {
  const std::string file = Save("hour.qzp");
  TPlaylistFileBrowserForm* form = Open(file);
  ASSERT_EQ(Rows(form), 3);
  // Overwrites the file the form has open in its list: three items become five under the same
  // name.
  Save("hour.qzp", 5);
  form->Reload();
  // Reload returns with the load still under way, so callers have to wait before they read the
  // list.
  EXPECT_TRUE(form->Loading());
  EXPECT_TRUE(test::ProcessEventsUntil([form] { return !form->Loading(); }));
  EXPECT_EQ(Rows(form), 5);
  EXPECT_EQ(test::ItemTitles(form->PlaylistView()->GetPlaylist()).back(), "Tone 5");
}

TEST_F(PlaylistBrowsers, FilenameRoundTripsThroughXML) {
  struct Case {
    std::string file;
    int rows;
  };
  // The second case is a browser without a file: it loads nothing, reports nothing, and still
  // saves and restores.
  for (const Case& c : {Case{Save("hour.qzp"), 3}, Case{"", 0}}) {
    SCOPED_TRACE(c.file);
    TPlaylistFileBrowserForm* form = Open(c.file);
    TRef<ISXMLDocument> doc = CreateXMLDoc();
    TRef<ISXMLNode> node = form->SaveAsXML(doc);
    EXPECT_EQ(node->GetNodeName(), "PlaylistFileBrowser");
    // Tells an empty name that was written from an attribute that is absent, which the value
    // comparison alone might not.
    EXPECT_TRUE(node->HasAttribute("Filename"));
    EXPECT_EQ(node->GetAttribute("Filename"), c.file);
    TPlaylistFileBrowserForm* back = Make<TPlaylistFileBrowserForm>(node);
    EXPECT_TRUE(test::ProcessEventsUntil([back] { return !back->Loading(); }));
    EXPECT_EQ(back->Filename(), c.file);
    EXPECT_EQ(Rows(back), c.rows);
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(PlaylistBrowsers, TheOpenDialogOffersEveryImportFormatAtTheRememberedFolder) {
  const std::string file = Save("hour.m3u");
  gui::TFileDialogRequest asked;
  bool accept = true;
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked = iRequest;
    gui::TFileDialogAnswer answer;
    answer.Accepted = accept;
    if (accept) answer.Files = {file};
    return answer;
  });
  TRef<gui::IBrowserClass> browserClass = Supports<gui::IBrowserClass>(CreateAdapter<TPlaylistFileBrowserForm>());
  ASSERT_TRUE(browserClass);
  std::unique_ptr<QWidget> made(browserClass->CreateInstanceInteractive(Host.Data()));
  auto* form = dynamic_cast<TPlaylistFileBrowserForm*>(made.get());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Filename(), file);
  EXPECT_EQ(form->CustomCaption(), "");
  EXPECT_EQ(asked.Filters, gui::SplitFileFilter(GetPlaylistImportFilterString(Host.Data())));
  // Guards the comparison above, which two empty filter lists would also pass.
  EXPECT_NE(asked.Filters.size(), 0u);
  EXPECT_EQ(asked.Directory, GetDefaultDirectory(TRef<ITarvokInstance>(Host.Instance.Get()), ddAddPlaylistBrowser));
  // The dialog's form starts loading as it is created, just like one opened by name, so the rows
  // need the same wait.
  EXPECT_TRUE(test::ProcessEventsUntil([form] { return !form->Loading(); }));
  EXPECT_EQ(Rows(form), 3);
  accept = false;
  EXPECT_EQ(browserClass->CreateInstanceInteractive(Host.Data()), nullptr);
}

TEST_F(PlaylistBrowsers, AMissingFileGivesOneMessageNamingIt) {
  const std::string file = Host.Path("missing.qzp");
  TPlaylistFileBrowserForm* form = Open(file);
  // Loading is over by now; the further rounds give a second message time to turn up before the
  // count is checked.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find(file), std::string::npos) << Messages[0];
  EXPECT_EQ(Rows(form), 0);
  EXPECT_EQ(form->Filename(), file);
}

TEST_F(PlaylistBrowsers, GarbageComesAsTheImporterReadsIt) {
  const std::string garbage = Host.Path("garbage.m3u");
  {
    std::ofstream out(garbage, std::ios::binary);
    // 7919 is odd, so 256 steps in a row give each byte value once, and 4096 bytes repeat that 16
    // times. The result is the same in each run; i = 1 gives 7919 - 30 * 256 = 239.
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
  }
  std::string error;
  int count = 0;
  try {
    // The same file is read directly first, and that outcome sets what the browser must show. If
    // the import throws, count stays 0 and the text is kept, so the form must be empty with one
    // message containing it.
    TRef<IPlaylist> direct = Host.NewPlaylist();
    direct->LoadFromFileEx(garbage, nullptr, nullptr);
    count = direct->GetCount();
  } catch (const std::exception& e) {
    error = e.what();
  }
  TPlaylistFileBrowserForm* form = Open(garbage);
  EXPECT_EQ(Rows(form), count);
  if (error.empty()) {
    EXPECT_TRUE(Messages.empty());
  } else {
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find(error), std::string::npos) << Messages[0];
  }
}

TEST_F(PlaylistBrowsers, ALoadErrorAtRefreshEmptiesTheList) {
  const std::string file = Save("hour.qzp");
  TPlaylistFileBrowserForm* form = Open(file);
  ASSERT_EQ(Rows(form), 3);
  // The form already shows three rows, so this checks that a failed reload clears them and does
  // not leave the old list standing.
  fs::remove(file);
  form->Reload();
  EXPECT_TRUE(test::ProcessEventsUntil([form] { return !form->Loading(); }));
  EXPECT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Rows(form), 0);
}

TEST_F(PlaylistBrowsers, RelativeAndURLEntriesComeAsTheImporterMakesThem) {
  const std::string file = Host.Path("odd.m3u");
  // One entry climbs out of the playlist's folder, the other is a stream address. The ".invalid"
  // domain is reserved and never resolves, so the result does not depend on a network.
  std::ofstream(file) << "#EXTM3U\n../../x.mp3\nhttp://example.invalid/stream\n";
  TRef<IPlaylist> expected = Host.NewPlaylist();
  expected->LoadFromFileEx(file, nullptr, nullptr);
  TPlaylistFileBrowserForm* form = Open(file);
  EXPECT_TRUE(Messages.empty());
  TRef<IPlaylist> shown = form->PlaylistView()->GetPlaylist();
  // Fatal, since the loop reads both playlists by the same index.
  ASSERT_EQ(shown->GetCount(), expected->GetCount());
  for (int i = 0; i < shown->GetCount(); ++i) {
    EXPECT_EQ(test::ClassIDOf(shown->GetItem(i)), test::ClassIDOf(expected->GetItem(i)));
    EXPECT_EQ(shown->GetItem(i)->GetTitle(), expected->GetItem(i)->GetTitle());
  }
}

TEST_F(PlaylistBrowsers, DraggingTwoRowsIntoAPlaylistViewInsertsTwoItems) {
  TPlaylistFileBrowserForm* form = Open(Save("hour.qzp"));
  form->show();
  auto* view = form->PlaylistView();
  // Rows 0 and 2 are chosen and row 1 left out, so the drop must bring "Tone 1" and "Tone 3" in
  // that order.
  view->selectionModel()->select(view->model()->index(0, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view->selectionModel()->select(view->model()->index(2, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(form->GetSelection()->GetCount(), 2);

  TRef<IPlaylist> target = Host.NewPlaylist();
  auto* destination = gui::MakeForm<gui::TTextPlaylistTreeView>(nullptr, Host.Data(), std::string(), target);
  Forms.emplace_back(destination);
  // Makes the view accept drags; the drag-over check below has to agree before the drop is carried
  // out.
  destination->SetPlaylistOptions({poDragDestination});
  ASSERT_TRUE(gui::TextPlaylistDragOver(*destination, view, QModelIndex(), nullptr));
  // The invalid index and Nowhere describe a drop on the empty area, the sole place to drop in a
  // list without rows.
  gui::TextPlaylistDrop(*destination, view, QModelIndex(), gui::TDropMode::Nowhere, nullptr, false);
  EXPECT_EQ(test::ItemTitles(target), (std::vector<std::string>{"Tone 1", "Tone 3"}));
}

TEST_F(PlaylistBrowsers, ALargeFileLoadsWhileTheGUIAnswers) {
  // How long the event loop stalls is measured by the benchmark; here: it keeps running meanwhile.
  const std::string file = Save("large.qzp", 100000);
  auto* form = Make<TPlaylistFileBrowserForm>(file, std::string());
  int ticksWhileLoading = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    // Ticks count just while the load is running. If loading blocked the event loop, the timer
    // could not fire and the count would stay near zero.
    if (form->Loading()) ++ticksWhileLoading;
  });
  ticker.start();
  // No events have been processed since the form was made, so the load cannot have been reported
  // as finished yet.
  EXPECT_TRUE(form->Loading());
  EXPECT_TRUE(form->LoadingLabel()->isVisibleTo(form));
  ASSERT_TRUE(test::ProcessEventsUntil([form] { return !form->Loading(); }, 120000));
  EXPECT_GT(ticksWhileLoading, 3) << "the event loop stood still while the file loaded";
  EXPECT_EQ(form->PlaylistView()->GetPlaylist()->GetCount(), 100000);
  EXPECT_FALSE(form->LoadingLabel()->isVisibleTo(form));
}

TEST_F(PlaylistBrowsers, ClosingWhileLoadingDropsTheResult) {
  const std::string file = Save("large.qzp", 3000);
  // The number of event rounds before closing, so the form goes away at different moments: before
  // it has handled an event, after one round, and further into the load.
  for (int wait : {0, 1, 20}) {
    // Made without the fixture's Make, because the test deletes the form itself and Forms would
    // delete it a second time.
    auto* form = gui::MakeForm<TPlaylistFileBrowserForm>(nullptr, file, std::string(), Host.Data());
    EXPECT_TRUE(form->Loading());
    for (int i = 0; i < wait; ++i) QCoreApplication::processEvents();
    delete form;
    // A result that was still on its way would arrive in these rounds, after its form is gone.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  EXPECT_TRUE(Messages.empty());
}

// ---- the recycle bin ------------------------------------------------------------------------------

TEST_F(PlaylistBrowsers, TheBinShowsWhenEachItemStarted) {
  TRef<IRecycleBinPlaylist> bin = Host.Instance->GetRecycleBin();
  ASSERT_TRUE(bin);
  const TDateTime started = EncodeDate(2024, 3, 5) + EncodeTime(14, 5, 9, 0);
  // An item that played in a playlist and was deleted from it.
  TRef<IPlaylist> played = Host.PlaylistOf({Host.Dummy("Played")});
  // The start time is kept in the playlist's metadata and not in the item, so it has to come along
  // when the list goes into the bin.
  played->GetMetadata(0)->SetStartTime(sttStarted, started);
  bin->InsertList(0, TRef<IBaseList>(played.Get()), true);
  // One that never started, and one the bin holds without metadata of its own.
  bin->InsertList(1, TRef<IBaseList>(Host.PlaylistOf({Host.Dummy("Never")}).Get()), true);
  bin->Add(TRef<IInterface>(Host.Dummy("Bare").Get()));

  auto* form = Make<TRecycleBinBrowserForm>(std::string());
  form->show();
  auto* view = form->PlaylistView();
  // The view works on the bin itself and not on a copy, so both pointers must be equal.
  EXPECT_EQ(view->GetPlaylist().Get(), static_cast<IPlaylist*>(bin.Get()));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Rows(form) == 3; }, 5000));
  EXPECT_EQ(Shown(form), (std::vector<int>{colTime, colTitle}));
  EXPECT_EQ(form->GetImage(), gui::BI_REPOSITORY);
  EXPECT_EQ(view->ColumnConfigSection(), "RecycleBinBrowser");
  auto time = [&](int iRow) { return view->CellText(view->NodeOfRow(view->model()->index(iRow, 0)), colTime); };
  // Formatted with the view's own clock format, so the test does not fix how a time is written.
  EXPECT_EQ(time(0), FormatDateTime(view->ClockFormat(), started));
  EXPECT_EQ(time(1), "");
  EXPECT_EQ(time(2), "");
  // Drags and sorts, but edits nothing.
  EXPECT_EQ(view->PlaylistOptions(), (gui::TTextPlaylistTreeViewOptions{poDragSource, poSorting}));
  EXPECT_FALSE(view->PlaylistOptions().Contains(poEditItem));
  EXPECT_EQ(form->GetSelection()->GetCount(), 0);
  EXPECT_TRUE(test::SaveScreenshot(form, "recycle_bin_browser.png"));
}

TEST_F(PlaylistBrowsers, TheHostHoldsExactlyOneBin) {
  IFactory& factory = *Host.Instance->GetFactory();
  // The same class is registered under two interfaces, so a host that looked through both could
  // end up with two bins.
  factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<TRecycleBinBrowserForm>(), 0);
  factory.RegisterClass(gui::IRecycleBinBrowser::IID, CreateAdapter<TRecycleBinBrowserForm>(), 0);
  Host.Config().WriteString("gui", "Browser", "AlwaysShowRecycleBin", "on");
  TRef<IRecycleBinPlaylist> bin = Host.Instance->GetRecycleBin();
  bin->Add(TRef<IInterface>(Host.Dummy("Deleted").Get()));
  auto* host = gui::MakeForm<gui::TNewBrowserHostForm>(nullptr, Host.Data());
  Forms.emplace_back(host);
  host->resize(360, 400);
  host->LoadDesktopContents(nullptr);
  // Clearing and loading again must not leave a second bin behind; the option asks for one at each
  // load.
  host->ClearDesktopContents();
  host->LoadDesktopContents(nullptr);
  int bins = 0;
  for (int i = 0; i < host->GetCount(); ++i)
    if (dynamic_cast<TRecycleBinBrowserForm*>(host->GetBrowser(i))) ++bins;
  // The two counts belong together: one bin, and no other browser beside it.
  EXPECT_EQ(bins, 1);
  EXPECT_EQ(host->GetCount(), 1);
  EXPECT_TRUE(test::SaveScreenshot(host, "recycle_bin_browser_host.png"));
}

}  // namespace playlist_browsers_test
}  // namespace tarvok
