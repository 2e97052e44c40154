// Tests of the browser framework and the folder browsers on a temporary folder with a.mp3, c.wav
// (made by sox), b.txt and sub/: the options, the base form's caption, XML and insert, what each
// browser lists, auto-update and Reload, renaming, double-click, the durations, the commands, the
// selection as a playlist, the interactive creation and bad folders.
#include "gui/browsers/directory_browser.h"
#include "gui/browsers/playlist_browser.h"

#include <gtest/gtest.h>

#include <QFileSystemModel>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/sxml.h"
#include "gui/base/file_dialogs.h"
#include "gui/items/text_playlist_view.h"
#include "gui/base/gui_fixture.h"
#include "playlist/audio_file_type_handler.h"
#include "playlist/file_playlist_item.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "classes/run_tool.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TBaseBrowserForm;
using gui::TBaseDirectoryBrowserForm;
using gui::TDirectoryBrowserForm;
using gui::TDirectoryTreeBrowserForm;

// A browser of no source, to test the base.
class TPlainBrowserForm : public TBaseBrowserForm {
  // The id "PlainBrowser" comes back as the XML node name and the description "Plain" as the
  // caption while no custom caption is set; BaseCaptionXMLAndInsert checks both strings.
  TARVOK_CLASS_ATTRIBUTES(TPlainBrowserForm, ClassIDAttribute("PlainBrowser"), ClassDescriptionAttribute("Plain"))
 public:
  using TBaseBrowserForm::TBaseBrowserForm;
  gui::TBrowserImage GetImage() override { return gui::BI_FILE; }
  // While Selection is null the base class answers, which the insert test uses as its empty
  // selection.
  TRef<IPlaylist> GetSelection() override { return Selection ? Selection : TBaseBrowserForm::GetSelection(); }
  TRef<IPlaylist> Selection;
};

// A playlist browser over a playlist the test fills.
class TListBrowserForm : public gui::TBasePlaylistBrowserForm {
  TARVOK_CLASS_ATTRIBUTES(TListBrowserForm, ClassIDAttribute("ListBrowser"), ClassDescriptionAttribute("List"))
 public:
  // fPlaylist is set in the body, so the base constructor has already run without it; code that
  // needs the playlist must run after construction.
  TListBrowserForm(QWidget* iOwner, const TRef<IPlaylist>& iPlaylist, const TRef<IInstanceData>& iInstance)
      : gui::TBasePlaylistBrowserForm(iOwner, std::string(), iInstance) {
    fPlaylist = iPlaylist;
  }
  gui::TBrowserImage GetImage() override { return gui::BI_FILE; }
};

// The temporary stream is destroyed at the end of the statement, so the content is written and the
// file closed when this returns. An existing file is truncated, and an empty iContent leaves a
// file of zero bytes, which the duration test needs.
void Touch(const fs::path& iPath, const std::string& iContent = "x") { std::ofstream(iPath) << iContent; }

// A tone of the length as a WAV file.
void Tone(const fs::path& iPath, double iSeconds) {
  // The low rate and 8-bit mono keep long tones small: 3725 seconds at 2000 one-byte samples a
  // second is about 7.5 MB.
  const test::TToolResult sox = test::RunTool(
      {"sox", "-n", "-r", "2000", "-b", "8", "-c", "1", iPath.string(), "synth", std::to_string(iSeconds), "sine", "440"});
  // A fatal assertion leaves just this function, which is why it has to return void; the caller
  // carries on with the failure recorded.
  ASSERT_TRUE(sox.started) << "sox is missing";
  ASSERT_EQ(sox.exit_code, 0) << sox.output;
}

// Builds a new host and music folder for each test. Tests set options first, then create forms
// with Make, then wait with Names before they touch rows, because the folder is listed while
// events are processed.
class Browsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  void SetUp() override {
    fHost = std::make_unique<test::TPlaylistGuiHost>();
    // These two extensions decide what the browsers list: b.txt lies in the folder but is missing
    // from the expected names, as ".txt" is not registered here.
    fHost->Instance->AddSupportedFileExtension(".mp3");
    fHost->Instance->AddSupportedFileExtension(".wav");
    fHost->Instance->GetFactory()->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
    fFolder = fs::path(fHost->Path("music"));
    fs::create_directories(fFolder / "sub");
    // The extension gets this file listed, while its text content yields no duration; the duration
    // test expects its cell to stay empty.
    Touch(fFolder / "a.mp3", "not really an mp3");
    Touch(fFolder / "b.txt");
    // The fraction tells truncation from rounding: 125.9 seconds must show as 02:05, where
    // rounding would give 02:06.
    Tone(fFolder / "c.wav", 125.9);
  }
  // The dialog provider is global and may hold references to locals of the finished test, so it is
  // reset. The forms go before the host, since they were created with its data.
  void TearDown() override {
    gui::SetFileDialogProvider(nullptr);
    fForms.clear();
    fHost.reset();
  }

  // Call this before Make: a form keeps the options it was created with. The auto-update and
  // read-only tests rely on that to compare two forms with different settings in one test.
  void SetOption(const char* iKey, bool iOn) { fHost->Config().WriteString("gui", "Browser", iKey, iOn ? "on" : "off"); }

  // The form has no parent widget, so fForms owns it and the returned pointer is good until
  // TearDown. A form that a test deletes itself must not be made here.
  template <class T>
  T* Make(const std::string& iFolder) {
    T* form = gui::MakeForm<T>(nullptr, iFolder, std::string(), fHost->Data());
    fForms.emplace_back(form);
    form->resize(300, 300);
    form->show();
    return form;
  }
  // The names the view shows under its root, in order, once iCount rows are there.
  static std::vector<std::string> Names(TBaseDirectoryBrowserForm* iForm, size_t iCount) {
    std::vector<std::string> names;
    // The list is read anew in each round, for up to 5 seconds. On a timeout the result is
    // whatever was there last, so the caller's comparison fails and prints the names. iCount is a
    // minimum: a longer list is returned too.
    test::ProcessEventsUntil([&] {
      names = RowNames(iForm);
      return names.size() >= iCount;
    }, 5000);
    return names;
  }
  // Reads the rows as they are now, without processing events, so it can show that a list has not
  // changed. Rows are counted under the view's root index, which stands for the browsed folder.
  static std::vector<std::string> RowNames(TBaseDirectoryBrowserForm* iForm) {
    std::vector<std::string> names;
    QAbstractItemModel* model = iForm->View()->model();
    const QModelIndex root = iForm->View()->rootIndex();
    for (int r = 0; r < model->rowCount(root); ++r) names.push_back(model->index(r, 0, root).data().toString().toStdString());
    return names;
  }
  // Gives an invalid index when the name is not listed. Look the row up again after processing
  // events, since a plain QModelIndex does not follow rows that move.
  static QModelIndex Row(TBaseDirectoryBrowserForm* iForm, const std::string& iName) {
    QAbstractItemModel* model = iForm->View()->model();
    const QModelIndex root = iForm->View()->rootIndex();
    for (int r = 0; r < model->rowCount(root); ++r)
      if (model->index(r, 0, root).data().toString().toStdString() == iName) return model->index(r, 0, root);
    return {};
  }
  // Replaces the earlier selection, then adds the rows one by one in the order given. The names
  // must already be listed, so wait with Names first.
  static void Select(TBaseDirectoryBrowserForm* iForm, const std::vector<std::string>& iNames) {
    iForm->View()->selectionModel()->clearSelection();
    for (const std::string& name : iNames)
      iForm->View()->selectionModel()->select(Row(iForm, name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  std::unique_ptr<test::TPlaylistGuiHost> fHost;
  fs::path fFolder;
  // Declared after fHost, so even without TearDown the forms would be destroyed before the host.
  std::vector<std::unique_ptr<QWidget>> fForms;
};

TEST_F(Browsers, OptionsReadOneKeyPerMemberOverTheDefault) {
  // The expected masks show which bit a key moves. Switching SeparateWindow on sets bit 0, from
  // 0xDCF2 to 0xDCF3; switching FileDuration off clears bit 10 (0x0400), from 0xDCF3 to 0xD8F3.
  // The other bits keep their values, and a changed key counts at the next read.
  EXPECT_EQ(gui::ReadBrowserOptions(fHost->Instance->GetConfig()).ToMask(), 0xDCF2u);
  SetOption("SeparateWindow", true);
  EXPECT_EQ(gui::ReadBrowserOptions(fHost->Instance->GetConfig()).ToMask(), 0xDCF3u);
  SetOption("FileDuration", false);
  EXPECT_EQ(gui::ReadBrowserOptions(fHost->Instance->GetConfig()).ToMask(), 0xD8F3u);
}

TEST_F(Browsers, BaseCaptionXMLAndInsert) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  std::unique_ptr<TPlainBrowserForm> plain(gui::MakeForm<TPlainBrowserForm>(nullptr, std::string(), fHost->Data()));
  EXPECT_EQ(plain->GetCaption(), "Plain");
  TRef<ISXMLNode> node = plain->SaveAsXML(doc);
  EXPECT_EQ(node->GetNodeName(), "PlainBrowser");
  // The caption is written out just when a custom one was set; the class description must not be
  // stored as if the user had typed it.
  EXPECT_FALSE(node->HasAttribute("Caption"));

  plain->SetCustomCaption("Jingles");
  node = plain->SaveAsXML(doc);
  // The node alone carries the caption over: nothing else passes "Jingles" to the second form.
  std::unique_ptr<TPlainBrowserForm> back(gui::MakeForm<TPlainBrowserForm>(nullptr, node, fHost->Data()));
  EXPECT_EQ(back->GetCaption(), "Jingles");

  int raised = 0;
  TRef<IPlaylist> got;
  // The list is kept in a variable outside the callback, so its count can be checked after
  // DoInsert returns.
  plain->SetOnInsert([&](TBaseBrowserForm*, const TRef<IPlaylist>& iItems, gui::TInsertPosition iPosition) {
    ++raised;
    got = iItems;
    EXPECT_EQ(iPosition, gui::ipDefault);
  });
  plain->DoInsert(gui::ipDefault);
  EXPECT_EQ(raised, 0) << "an empty selection raises nothing";
  plain->Selection = fHost->PlaylistOf({fHost->Dummy("one"), fHost->Dummy("two")});
  plain->DoInsert(gui::ipDefault);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(got->GetCount(), 2);
}

TEST(BrowserDuration, MinutesBelowAnHourHoursFromAnHourOn) {
  // The cases sit on both sides of the switch at 3600 seconds. 3725 is 1 * 3600 + 2 * 60 + 5, so
  // "1:02:05": minutes and seconds are padded to two digits, hours are not.
  const std::pair<int, const char*> cases[] = {{0, "00:00"}, {125, "02:05"}, {3599, "59:59"},
                                               {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(gui::FormatBrowserDuration(seconds), text) << seconds;
}

TEST_F(Browsers, PlaylistBrowserHandsOverCopiesOfItsSelection) {
  TRef<IPlaylist> list = fHost->PlaylistOf({fHost->Dummy("one"), fHost->Dummy("two"), fHost->Dummy("three")});
  std::unique_ptr<TListBrowserForm> form(gui::MakeForm<TListBrowserForm>(nullptr, list, fHost->Data()));
  gui::TTextPlaylistTreeView* view = form->PlaylistView();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->PlaylistOptions().Contains(gui::text_playlist_view::poDragSource));
  // With nothing selected the result is an empty playlist, not null, so callers can ask for its
  // count directly.
  EXPECT_EQ(form->GetSelection()->GetCount(), 0);
  // Select without a clear flag adds to the selection, so rows 0 and 2 end up selected together.
  // Row 1 is left out to show that the gap is skipped: the second item handed over must be
  // "three".
  view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view->selectionModel()->select(view->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  int raised = 0;
  form->SetOnInsert([&](TBaseBrowserForm*, const TRef<IPlaylist>& iItems, gui::TInsertPosition) {
    ++raised;
    ASSERT_EQ(iItems->GetCount(), 2);
    EXPECT_EQ(Supports<IPlaylistItem>(iItems->GetItem(1))->GetTitle(), "three");
    EXPECT_NE(iItems->GetItem(0).Get(), list->GetItem(0).Get()) << "copies, not the items";
  });
  // The signal names row 0 alone, yet two items are expected: a double-click inserts the whole
  // selection, not just the row under the mouse.
  emit view->doubleClicked(view->model()->index(0, 0));
  EXPECT_EQ(raised, 1);
}

TEST_F(Browsers, FlatListsSupportedFilesAndTreeAddsFolders) {
  auto* flat = Make<TDirectoryBrowserForm>(fFolder.string());
  EXPECT_EQ(Names(flat, 2), (std::vector<std::string>{"a.mp3", "c.wav"}));
  auto* tree = Make<TDirectoryTreeBrowserForm>(fFolder.string());
  // "sub" would sort last by name; it stands first because the tree puts folders ahead of files.
  EXPECT_EQ(Names(tree, 3), (std::vector<std::string>{"sub", "a.mp3", "c.wav"}));
  EXPECT_EQ(tree->GetHintCaption(), fFolder.string() + " (Tree)");
  EXPECT_EQ(flat->GetImage(), gui::BI_DIRECTORY);
}

TEST_F(Browsers, AutoUpdateFollowsTheFolderElseReloadDoes) {
  auto* live = Make<TDirectoryBrowserForm>(fFolder.string());
  // Set between the two forms on purpose: the first keeps auto-update, the second is created
  // without it.
  SetOption("DirectoryAutoUpdate", false);
  auto* still = Make<TDirectoryBrowserForm>(fFolder.string());
  // Both first listings must be complete before d.mp3 is created. Otherwise the second form could
  // pick the file up in its first listing, and the test would say nothing about updates.
  Names(live, 2);
  Names(still, 2);
  Touch(fFolder / "d.mp3");
  EXPECT_EQ(Names(live, 3).size(), 3u) << "auto-update shows the new file";
  // Read without a further wait: the events that brought d.mp3 into the first form were processed
  // for this one as well.
  EXPECT_EQ(RowNames(still).size(), 2u);
  still->Reload();
  EXPECT_EQ(Names(still, 3), (std::vector<std::string>{"a.mp3", "c.wav", "d.mp3"}));
}

TEST_F(Browsers, RenamingFollowsTheReadOnlyOption) {
  auto* locked = Make<TDirectoryBrowserForm>(fFolder.string());
  Names(locked, 2);
  const QModelIndex row = Row(locked, "a.mp3");
  // Two layers are checked: the flag that keeps the view from opening an editor, and setData
  // itself, which must refuse a direct call and leave the file alone.
  EXPECT_FALSE(locked->View()->model()->flags(row) & Qt::ItemIsEditable);
  EXPECT_FALSE(locked->View()->model()->setData(row, "renamed.mp3"));
  EXPECT_TRUE(fs::exists(fFolder / "a.mp3"));

  SetOption("DirectoryReadOnly", false);
  auto* open = Make<TDirectoryBrowserForm>(fFolder.string());
  Names(open, 2);
  // Setting the cell renames the file on disk before the call returns; no events are processed
  // between this and the check for the new name.
  EXPECT_TRUE(open->View()->model()->setData(Row(open, "a.mp3"), "renamed.mp3"));
  EXPECT_TRUE(fs::exists(fFolder / "renamed.mp3"));
}

TEST_F(Browsers, DoubleClickInsertsFilesNotFolders) {
  auto* tree = Make<TDirectoryTreeBrowserForm>(fFolder.string());
  Names(tree, 3);
  std::vector<std::string> inserted;
  tree->SetOnInsert([&](TBaseBrowserForm*, const TRef<IPlaylist>& iItems, gui::TInsertPosition iPosition) {
    EXPECT_EQ(iPosition, gui::ipDefault);
    for (int i = 0; i < iItems->GetCount(); ++i)
      inserted.push_back(Supports<IFilePlaylistItem>(iItems->GetItem(i))->GetFilename());
  });
  // The folder is selected as well as double-clicked, so an empty result shows that a folder is
  // not turned into playlist items.
  Select(tree, {"sub"});
  emit tree->View()->doubleClicked(Row(tree, "sub"));
  EXPECT_TRUE(inserted.empty());
  Select(tree, {"c.wav"});
  emit tree->View()->doubleClicked(Row(tree, "c.wav"));
  EXPECT_EQ(inserted, std::vector<std::string>{(fFolder / "c.wav").string()});
}

TEST_F(Browsers, DurationsShowOnceWorkedOut) {
  // 3725 seconds passes the hour, so this cell must use the form with hours, 1:02:05, next to
  // 02:05 for c.wav.
  Tone(fFolder / "long.wav", 3725);
  Touch(fFolder / "empty.wav", "");
  auto* flat = Make<TDirectoryBrowserForm>(fFolder.string());
  Names(flat, 4);
  // Finds the row by name at each call, because the rows can move between two rounds of events.
  auto cell = [&](const std::string& iName) {
    return Row(flat, iName).siblingAtColumn(1).data().toString().toStdString();
  };
  EXPECT_FALSE(flat->View()->isColumnHidden(1));
  // Both cells are read once up front. In the wait below, && skips long.wav until c.wav is ready,
  // so without these reads its duration might not be asked for until then.
  cell("c.wav");
  cell("long.wav");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return cell("c.wav") == "02:05" && cell("long.wav") == "1:02:05"; }, 10000))
      << cell("c.wav") << " " << cell("long.wav");
  // A broken file and an empty one stay empty, and the empty one is asked again at the next paint.
  const int before = gui::DirectoryDurationRequestCount();
  cell("a.mp3");
  cell("empty.wav");
  // Reading a cell with no known duration raises the request count, and the answer comes later
  // through the event loop. The further rounds give late answers time to arrive before the empty
  // cells are judged.
  test::ProcessEventsUntil([&] { return gui::DirectoryDurationRequestCount() == before + 2; });
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(cell("a.mp3"), "");
  const int settled = gui::DirectoryDurationRequestCount();
  EXPECT_EQ(cell("empty.wav"), "");
  // Each round reads the cell again, as a repaint would. The count must rise above the settled
  // value, which it could not do if the zero were kept as a final answer.
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    cell("empty.wav");
    return gui::DirectoryDurationRequestCount() > settled;
  }, 5000)) << "a zero duration is asked again";
  EXPECT_TRUE(test::SaveScreenshot(flat, "directory_browser.png"));
}

TEST_F(Browsers, WithoutFileDurationNoFileIsOpened) {
  SetOption("FileDuration", false);
  auto* flat = Make<TDirectoryBrowserForm>(fFolder.string());
  // The counter is not tied to a form and runs on from earlier tests, so it is compared with its
  // value here and not with zero.
  const int before = gui::DirectoryDurationRequestCount();
  Names(flat, 2);
  // Rendering the form into a pixmap forces a paint, the moment at which visible cells would ask
  // for their durations.
  flat->grab();
  EXPECT_TRUE(flat->View()->isColumnHidden(1));
  EXPECT_EQ(Row(flat, "c.wav").siblingAtColumn(1).data().toString(), "");
  EXPECT_EQ(gui::DirectoryDurationRequestCount(), before);
}

TEST_F(Browsers, XMLAndInteractiveCreation) {
  TRef<IFactoryClass> adapter = CreateAdapter<TDirectoryTreeBrowserForm>();
  // The class adapter is reached through its interface, and the three ways to create a browser are
  // tried in turn: from a folder, from an XML node and through the folder dialog.
  TRef<gui::IDirectoryBrowserClass> directoryClass = Supports<gui::IDirectoryBrowserClass>(adapter);
  ASSERT_TRUE(directoryClass);
  std::unique_ptr<QWidget> made(directoryClass->CreateInstanceDirectory(fHost->Data(), fFolder.string()));
  auto* form = dynamic_cast<TDirectoryTreeBrowserForm*>(made.get());
  ASSERT_TRUE(form);
  TRef<ISXMLNode> node = form->SaveAsXML(CreateXMLDoc());
  EXPECT_EQ(node->GetNodeName(), "DirectoryTreeBrowser");
  EXPECT_EQ(node->GetAttribute("Directory"), fFolder.string());
  std::unique_ptr<QWidget> back(directoryClass->CreateInstanceXML(fHost->Data(), node));
  EXPECT_EQ(dynamic_cast<TBaseDirectoryBrowserForm*>(back.get())->Directory(), fFolder.string());

  gui::TFileDialogRequest asked;
  bool accept = true;
  // Captures by reference, so setting accept to false further down turns the same provider into a
  // user who cancels.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked = iRequest;
    gui::TFileDialogAnswer answer;
    answer.Accepted = accept;
    if (accept) answer.Files = {(fFolder / "sub").string()};
    return answer;
  });
  std::unique_ptr<QWidget> chosen(directoryClass->CreateInstanceInteractive(fHost->Data()));
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(asked.Folder);
  EXPECT_EQ(asked.Title, "Add Folder");
  EXPECT_EQ(dynamic_cast<TBaseDirectoryBrowserForm*>(chosen.get())->Directory(), (fFolder / "sub").string());
  accept = false;
  // Cancelling creates no form, so there is no widget for the caller to own here.
  EXPECT_EQ(directoryClass->CreateInstanceInteractive(fHost->Data()), nullptr);
}

TEST_F(Browsers, CommandsMoveTheCursorAndToggleOnlyAFocusedRow) {
  auto* flat = Make<TDirectoryBrowserForm>(fFolder.string());
  Names(flat, 2);
  // clear() drops the current index as well as the selection; clearSelection() would leave a
  // current row, and the toggle below would then have something to act on.
  flat->View()->selectionModel()->clear();
  flat->ExecuteBrowserCommand(gui::bcToggleSelect, "");
  EXPECT_TRUE(flat->View()->selectionModel()->selectedRows().isEmpty());
  flat->View()->setCurrentIndex(Row(flat, "a.mp3"));
  flat->ExecuteBrowserCommand(gui::bcCursorDown, "");
  EXPECT_EQ(flat->View()->currentIndex().data().toString(), "c.wav");
  // The key selected the row it moved to; toggling takes it out and puts it back.
  const std::vector<std::string> moved = flat->SelectedPaths();
  flat->ExecuteBrowserCommand(gui::bcToggleSelect, "");
  EXPECT_NE(flat->SelectedPaths(), moved);
  flat->ExecuteBrowserCommand(gui::bcToggleSelect, "");
  EXPECT_EQ(flat->SelectedPaths(), moved);
}

TEST_F(Browsers, SelectionIsAPlaylistInViewOrderWithExactPaths) {
  // The space, '#', '%' and the umlaut are characters that change when a path passes through a URL
  // and back, so an exact match shows the path survived unaltered.
  const std::string odd = "Mix #1 100% Grüße.wav";
  Touch(fFolder / odd);
  auto* flat = Make<TDirectoryBrowserForm>(fFolder.string());
  Names(flat, 3);
  // Selected in a mixed order, to show that the playlist follows the rows. "Mix" comes after
  // "c.wav" in the view, though a plain byte comparison would put the capital first.
  Select(flat, {"c.wav", odd, "a.mp3"});
  TRef<IPlaylist> playlist = flat->GetSelection();
  ASSERT_EQ(playlist->GetCount(), 3);
  EXPECT_EQ(Supports<IFilePlaylistItem>(playlist->GetItem(0))->GetFilename(), (fFolder / "a.mp3").string());
  EXPECT_EQ(Supports<IFilePlaylistItem>(playlist->GetItem(1))->GetFilename(), (fFolder / "c.wav").string());
  EXPECT_EQ(Supports<IFilePlaylistItem>(playlist->GetItem(2))->GetFilename(), (fFolder / odd).string());
  // The model hands over a new QMimeData that the caller must delete. It carries file URLs for
  // other programs next to the application's own playlist format.
  std::unique_ptr<QMimeData> drag(flat->View()->model()->mimeData({Row(flat, odd)}));
  EXPECT_TRUE(drag->hasUrls());
  EXPECT_TRUE(drag->hasFormat("application/x-tarvok-playlist"));
}

TEST_F(Browsers, AMissingFolderIsEmptyUntilReloadFindsIt) {
  const fs::path later = fFolder / "later";
  auto* flat = Make<TDirectoryBrowserForm>(later.string());
  // There is no row to wait for, so a fixed number of event rounds gives the form time to show
  // something wrong.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(RowNames(flat).empty());
  fs::create_directories(later);
  Touch(later / "x.mp3");
  flat->Reload();
  EXPECT_EQ(Names(flat, 1), std::vector<std::string>{"x.mp3"});
}

TEST_F(Browsers, ASymlinkLoopDoesNotHangExpansion) {
  // The link points back to the top folder, so sub/loop/sub/loop and so on can be followed without
  // end.
  fs::create_directory_symlink(fFolder, fFolder / "sub" / "loop");
  auto* tree = Make<TDirectoryTreeBrowserForm>(fFolder.string());
  Names(tree, 3);
  // A persistent index: the sorting proxy moves its rows while the folders fill in.
  QPersistentModelIndex index = Row(tree, "sub");
  // Goes down through the first child: sub, loop, sub, loop. A level that stays empty for 5
  // seconds gives an invalid child index, which ends the loop.
  for (int depth = 0; depth < 4 && index.isValid(); ++depth) {
    tree->View()->expand(index);
    QAbstractItemModel* model = tree->View()->model();
    test::ProcessEventsUntil([&] { return index.isValid() && model->rowCount(index) > 0; }, 5000);
    if (!index.isValid()) break;
    index = model->index(0, 0, index);
  }
  // Reaching this line is the result: the test is about coming back from the expansion, not about
  // what was listed.
  SUCCEED();
}

}  // namespace
}  // namespace tarvok
