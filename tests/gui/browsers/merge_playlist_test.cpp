// Tests of the merge view: the comparison it shows with one status image per row, the hidden
// columns, and a screenshot.
#include "gui/browsers/merge_playlist.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QPixmap>

#include <memory>
#include <string>
#include <vector>

#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "platform/system_utils.h"

namespace tarvok {
namespace {

using gui::TMergePlaylistForm;
using namespace gui::text_playlist_view;

class MergePlaylist : public ::testing::Test {
 protected:
  // Runs once for the suite. The application has to exist before the images are loaded, since Qt
  // pixmaps need it.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  // Builds a playlist of dummy items that differ by title, in the order given, so the comparison
  // below can be worked out from the two title lists.
  TRef<IPlaylist> List(const std::vector<std::string>& iTitles) {
    std::vector<TRef<IPlaylistItem>> items;
    for (const std::string& title : iTitles) items.push_back(Host.Dummy(title));
    return Host.PlaylistOf(items);
  }
  test::TPlaylistGuiHost Host;
};

TEST_F(MergePlaylist, ShowsTheComparisonWithAStatusImagePerRow) {
  TRef<IPlaylist> oldList = List({"Opening", "Weather", "News", "Jingle", "Traffic"});
  TRef<IPlaylist> newList = List({"Opening", "News", "Weather", "Promo", "Traffic"});
  // The new list is passed before the old one; swapped, Promo would count as deleted and Jingle as
  // added.
  std::unique_ptr<TMergePlaylistForm> form(gui::MakeForm<TMergePlaylistForm>(nullptr, newList, oldList, Host.Data()));
  EXPECT_EQ(form->windowTitle().toStdString(), "Merge Playlist");
  EXPECT_EQ(form->size(), QSize(659, 435));
  gui::TPlaylistComparerTreeView* view = form->View();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ColumnConfigSection(), "MergePlaylist");
  EXPECT_TRUE(view->isColumnHidden(colNumber));
  EXPECT_TRUE(view->isColumnHidden(colTime));
  EXPECT_FALSE(view->isColumnHidden(colTitle));

  // Opening, News (normal), Jingle (deleted), Weather (moved), Promo (added), Traffic.
  const std::vector<std::pair<std::string, TCompareStatus>> expected = {
      {"Opening", csNormal}, {"News", csNormal}, {"Jingle", csDeleted},
      {"Weather", csMoved},  {"Promo", csAdded}, {"Traffic", csNormal}};
  QAbstractItemModel* model = view->model();
  // Fatal, because the loop uses the row number as an index into expected. The lists have five
  // titles each and share four, so 5 + 5 - 4 = 6 rows: Jingle keeps a row though the new list
  // lacks it, and Weather has one row, at its new place.
  ASSERT_EQ(model->rowCount(), static_cast<int>(expected.size()));
  for (int row = 0; row < model->rowCount(); ++row) {
    SCOPED_TRACE(row);
    const QModelIndex title = model->index(row, colTitle);
    // A substring is enough, so the cell may show more than the bare title.
    EXPECT_NE(title.data().toString().toStdString().find(expected[row].first), std::string::npos);
    const QPixmap image = title.data(Qt::DecorationRole).value<QPixmap>();
    // Compared as QImage, which compares pixels; QPixmap has no such comparison.
    EXPECT_EQ(image.toImage(), gui::CompareStatusImage(expected[row].second).toImage());
  }
  // The four images differ: the statuses can be told apart.
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b)
      EXPECT_NE(gui::CompareStatusImage(TCompareStatus(a)).toImage(), gui::CompareStatusImage(TCompareStatus(b)).toImage())
          << a << " " << b;
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "merge_playlist.png"));
}

}  // namespace
}  // namespace tarvok
