// The shared routines of the database forms: folder and plain boxes, item edits, shell drops, and
// the database images.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/log_hooks.h"
#include "classes/strings.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/database/database_icons.h"
#include "gui/database/db_routines.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDatabaseIcon;

class DBRoutines : public test::DatabaseGuiTest {};

// "id=caption" lines with the depth as number, as the connection lists its folders.
TRef<IStrings> Folders(const std::vector<std::tuple<std::string, std::string, int>>& iFolders) {
  TRef<IStrings> lines = NewStrings();
  // An entry becomes text such as "7=Ballads", with its depth 1 carried as the line's object and
  // not in the text.
  for (const auto& [id, caption, depth] : iFolders) lines->AddObject(id + "=" + caption, static_cast<uint32_t>(depth));
  return lines;
}

TEST_F(DBRoutines, TheFolderBoxSelectsTheWantedFolderElseTheLast) {
  const TRef<IStrings> folders = Folders({{"3", "Rock", 0}, {"7", "Ballads", 1}, {"unsorted", "Unsorted", 0}});
  struct TCase {
    TRef<IStrings> Lines;
    std::string Wanted;
    int Selected;
  };
  // An ID that is not in the list and an empty ID both end on the last row, index 2 of three. With
  // no rows there is nothing to select, so the index is -1.
  for (const TCase& c : {TCase{folders, "7", 1}, TCase{folders, "42", 2}, TCase{folders, "", 2},
                         TCase{Folders({}), "7", -1}}) {
    SCOPED_TRACE(c.Wanted);
    QComboBox box;
    // A row from an earlier filling. If the box were not cleared first, the count below would be
    // one too high and the indexes would be shifted.
    box.addItem("left over");
    gui::FillFolderCombo(c.Lines, &box, c.Wanted);
    EXPECT_EQ(box.count(), c.Lines->GetCount());
    EXPECT_EQ(box.currentIndex(), c.Selected);
  }
  QComboBox box;
  gui::FillFolderCombo(folders, &box, "7");
  // The row shows the caption without the ID or any indent; the ID is got back through
  // FolderComboID.
  EXPECT_EQ(box.itemText(1).toStdString(), "Ballads");
  EXPECT_EQ(gui::FolderComboID(&box, 1), "7");
  EXPECT_FALSE(box.itemIcon(0).isNull()) << "the folder image";
}

TEST_F(DBRoutines, ThePlainBoxClampsItsIndex) {
  TRef<IStrings> strings = NewStrings();
  for (const char* text : {"Master", "Sub 1", "Sub 2"}) strings->Add(text);
  // The two ends are treated differently. With three strings the valid indexes are 0 to 2: 3 and 9
  // select nothing, while -1 selects the first row.
  for (const auto& [index, selected] : std::vector<std::pair<int, int>>{{1, 1}, {3, -1}, {9, -1}, {-1, 0}, {0, 0}}) {
    SCOPED_TRACE(index);
    QComboBox box;
    gui::FillComboFromStrings(strings, &box, index);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.currentIndex(), selected);
  }
}

TEST_F(DBRoutines, AnItemEditShowsTheIDAtOnceThenItsCaption) {
  const std::string id = AddItem("Station ID");
  // Set before the edit asks for the item, so that the request is recorded and its thread can be
  // compared below.
  Watch("GET /items/" + id);
  QLineEdit edit;
  QAction* clear = gui::ItemEditClearAction(&edit);

  gui::ShowItemInEdit(Connection(), &edit, id);
  EXPECT_EQ(edit.text().toStdString(), id) << "before the worker answered";
  EXPECT_TRUE(clear->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return edit.text().toStdString() == id + ": Station ID"; })) << edit.text().toStdString();
  ASSERT_FALSE(RequestThreads().empty());
  // The item is fetched on a worker, so a slow server does not block the form.
  EXPECT_NE(RequestThreads().front(), std::this_thread::get_id());

  std::string item = id;
  // The caller's variable is passed along and emptied together with the edit, so the two cannot
  // disagree about the item.
  gui::ClearItemEdit(Connection(), &edit, item);
  EXPECT_EQ(item, "");
  EXPECT_EQ(edit.text().toStdString(), "");
  EXPECT_FALSE(clear->isVisible()) << "an empty ID hides the clear button";
}

TEST_F(DBRoutines, AMissingItemShowsAQuestionMarkAndALateCaptionIsDropped) {
  const std::string id = AddItem("Station ID");
  QLineEdit edit;
  gui::ShowItemInEdit(Connection(), &edit, "999");
  ASSERT_TRUE(WaitUntil([&] { return edit.text() == "999: ?"; })) << edit.text().toStdString();

  // The first caption is still on its way when the edit is given another item.
  HoldNext = true;
  Watch("GET /items/" + id);
  gui::ShowItemInEdit(Connection(), &edit, id);
  // Without this wait the edit could be emptied before the request is under way, and no late
  // caption would be tested.
  ASSERT_TRUE(WaitUntil([&] { return Holding.load(); }));
  gui::ShowItemInEdit(Connection(), &edit, "");
  Release = true;
  ASSERT_TRUE(WaitUntil([&] { return !gui::TDBRequestQueue::WorkerRunning(Connection()); }));
  // A caption may still be queued for this thread when the worker ends. Running the event loop for
  // a moment lets it arrive; without this the check could pass too early.
  QTest::qWait(50);
  EXPECT_EQ(edit.text().toStdString(), "");
}

TEST_F(DBRoutines, ADroppedFileNameIsReadWholeHoweverLong) {
  std::string path = "/srv/music";
  while (path.size() < 590) path += "/a-rather-long-folder-name";
  // The loop overshoots to 608 characters, so the path is cut to 590; the name adds 9, which gives
  // 599, and one more character below makes it 600. The files need not exist, as a drop carries
  // just their names.
  path = path.substr(0, 590) + "/song.mp3";
  ASSERT_EQ(path.size(), 599u);
  path += "3";
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/srv/short.mp3"), QUrl::fromLocalFile(QString::fromStdString(path))});
  TRef<IStrings> names = gui::GetDroppedFilenames(&data);
  ASSERT_EQ(names->GetCount(), 2);
  EXPECT_EQ(names->GetItem(0), "/srv/short.mp3");
  EXPECT_EQ(names->GetItem(1), path);
  EXPECT_EQ(names->GetItem(1).size(), 600u);
}

TEST_F(DBRoutines, TheImagesFollowTheEnumerationAndABrokenOneIsLoggedOnceAndLeftBlank) {
  const gui::TPngImageList& list = gui::DatabaseImageList();
  ASSERT_EQ(list.Images.size(), 20u);
  EXPECT_EQ(&gui::DatabaseImageList(), &list) << "loaded once";
  // The enumeration's order is the index into the images, so a value added or moved without its
  // picture shifts those after it. 19 is the last index of the 20.
  EXPECT_EQ(TEnum<TDatabaseIcon>::ToOrd(gui::diForeignItem), 14);
  EXPECT_EQ(TEnum<TDatabaseIcon>::ToOrd(gui::diAdvertising), 19);
  for (const QPixmap& picture : list.Images) EXPECT_EQ(picture.size(), QSize(16, 16));

  // An image folder whose "empty" picture is no PNG.
  const fs::path folder = fs::path(Host.Path("skin"));
  fs::create_directories(folder / "images");
  // The folder holds this one picture. The others are expected to load without a log line, so a
  // picture the folder lacks must not count as broken.
  test::WriteFile(folder / "images" / "dbicon_empty.png", "not a picture");
  std::vector<std::string> logged;
  SetSystemLogHook([&](TLogCategory, const std::string& iText) { logged.push_back(iText); });
  gui::FinalizeGuiImages();
  gui::InitGuiImages(folder.string());
  // Builds a new list from the changed folder; the shared one fetched above is not touched.
  const gui::TPngImageList broken = gui::CreateDatabaseImageList("dbicon_", 16);
  // Puts the usual image folder back for later tests. This and the removal of the hook come before
  // the ASSERT lines, which would leave the test early on failure.
  gui::FinalizeGuiImages();
  gui::InitGuiImages(GetExeFolder());
  SetSystemLogHook(nullptr);
  ASSERT_EQ(broken.Images.size(), 20u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("dbicon_empty"), std::string::npos) << logged[0];
  const QImage blank = broken.Images[static_cast<size_t>(gui::diEmpty)].toImage();
  // A broken picture keeps its place in the list as a transparent one, so the indexes of the
  // others stay right. The pixel is taken from the middle of the 16 by 16 image.
  EXPECT_EQ(blank.pixelColor(8, 8).alpha(), 0);
  EXPECT_NE(broken.Images[static_cast<size_t>(gui::diFolder)].toImage().pixelColor(8, 8).alpha(), 0)
      << "the others load";
}

}  // namespace
}  // namespace tarvok
