// Tests of the image store: look-up order, variants kept by the store, scaling, the bilinear resize
// against its formula, palette pictures, image lists and bad pictures.
#include "gui/base/png_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "classes/run_tool.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TPNGStore;

// Writes a PNG of one colour under iRoot/images (iRelative without ".png").
void WritePicture(const std::filesystem::path& iRoot, const std::string& iRelative, int iWidth, int iHeight,
                  QColor iColor) {
  // The name in the store and the path on disk differ by one step: "other__fadeout" is the file
  // images/other/fadeout.png, so iRelative takes a slash where the store's name has two
  // underscores.
  const std::filesystem::path file = iRoot / "images" / (iRelative + ".png");
  std::filesystem::create_directories(file.parent_path());
  QImage image(iWidth, iHeight, QImage::Format_ARGB32);
  image.fill(iColor);
  // A failed ASSERT returns from this helper alone, not from the test that called it. The test
  // then runs on without its picture, and the first failure in the log is the one to read.
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
}

// The store keeps its pictures premultiplied, and pixel() hands back the raw stored value of that
// format. Converting first gives the colour as it was before alpha was multiplied in, so it can be
// compared with qRgb values. The whole image is converted on each call, which is fine for these
// small sizes.
QRgb Straight(const QImage& iImage, int x, int y) { return iImage.convertToFormat(QImage::Format_ARGB32).pixel(x, y); }

class PNGStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // gtest builds the fixture anew for each test, so each one starts with its own folder and sees
  // no pictures written by another.
  test::TempDir folder;
};

TEST_F(PNGStore, AFileInTheImagesFolderWinsOverTheBuiltInPicture) {
  const std::string root = folder.Path().string();
  {
    // With nothing in the folder yet, only the built-in picture can answer. The block ends this
    // store before the file is written.
    TPNGStore builtIn(root);
    EXPECT_EQ(builtIn.AliasOf("button_fadeout"), "other__fadeout");
    EXPECT_EQ(builtIn.GetPNG("button_fadeout").size(), QSize(48, 48));
  }
  WritePicture(folder.Path(), "other/fadeout", 10, 20, Qt::red);
  {
    // A new store is needed, as one that had already loaded the name would answer with the variant
    // it keeps. Both names lead to the same file: the alias turns "button_fadeout" into
    // "other__fadeout".
    TPNGStore store(root);
    for (const char* name : {"other__fadeout", "button_fadeout"}) {
      const QImage& image = store.GetPNG(name);
      EXPECT_EQ(image.size(), QSize(10, 20)) << name;
      EXPECT_EQ(Straight(image, 5, 5), qRgb(255, 0, 0)) << name;
    }
  }
  // A file of the code name itself comes first.
  WritePicture(folder.Path(), "button_fadeout", 6, 6, Qt::blue);
  // The third store sees both files. The 6x6 one answers for its own code name, while the alias
  // target, asked for directly, still gives the 10x20 one.
  TPNGStore store(root);
  EXPECT_EQ(store.GetPNG("button_fadeout").size(), QSize(6, 6));
  EXPECT_EQ(store.GetPNG("other__fadeout").size(), QSize(10, 20));
}

TEST_F(PNGStore, VariantsAreMadeOnceAndKept) {
  TPNGStore store(folder.Path().string());
  // This reference is read again after two more variants were added, so the store must not move
  // its pictures when it grows.
  const QImage& first = store.GetPNG("button_fadeout", 22);
  // Comparing addresses, not pixels, proves that the second call made no new picture.
  EXPECT_EQ(&store.GetPNG("button_fadeout", 22), &first);
  EXPECT_EQ(first.height(), 22);
  EXPECT_EQ(first.format(), QImage::Format_ARGB32_Premultiplied);
  // The grey and faded flags are part of what tells variants apart. A store that looked only at
  // name and height would hand back the coloured picture here.
  const QImage& grey = store.GetPNG("button_fadeout", 22, true);
  EXPECT_NE(&grey, &first);
  const QImage& faded = store.GetPNG("button_fadeout", 22, true, true);
  bool coloured = false;
  // Width comes from the grey variant and is used for all three pictures, so the flags must not
  // change the size.
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < grey.width(); ++x) {
      const QRgb g = Straight(grey, x, y);
      EXPECT_TRUE(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g)) << x << "," << y;
      // Fading scales alpha by 127/255 in whole numbers, rounding down: 255 becomes 127, and 200
      // becomes 99 (25400 / 255 = 99.6).
      EXPECT_EQ(qAlpha(Straight(faded, x, y)), qAlpha(g) * 127 / 255);
      const QRgb c = Straight(first, x, y);
      // One coloured pixel is enough. Without this check the grey test above would also pass for a
      // picture that was grey from the start.
      coloured = coloured || qRed(c) != qBlue(c);
    }
  EXPECT_TRUE(coloured) << "the picture itself has colour";
}

TEST_F(PNGStore, AnUnknownNameRaisesEachTimeAndLeavesNoEntry) {
  TPNGStore store(folder.Path().string());
  // The second round shows that the failure itself is not remembered as an empty picture, which
  // would be returned without an exception.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(store.GetPNG("other__nothing_like_it", 16), EMessage);
    EXPECT_FALSE(store.Holds("other__nothing_like_it"));
  }
  // A picture that appears later is found.
  WritePicture(folder.Path(), "other/nothing_like_it", 16, 16, Qt::green);
  // The same store is asked again on purpose: it has to look on disk anew after a miss.
  EXPECT_EQ(store.GetPNG("other__nothing_like_it", 16).width(), 16);
}

TEST_F(PNGStore, ScaledWidthsRoundHalvesToEven) {
  // Each source is 16 high and scaled to 22, so the width is width * 22 / 16. 12 gives 16.5 and
  // goes down to 16, where rounding halves up would give 17; 4 gives 5.5 and 20 gives 27.5, which
  // go up to 6 and 28. 10 gives 13.75, an ordinary rounding to 14.
  const struct {
    int width, expected;
  } cases[] = {{8, 11}, {12, 16}, {10, 14}, {16, 22}, {4, 6}, {20, 28}};
  for (const auto& c : cases) WritePicture(folder.Path(), "test/w" + std::to_string(c.width), c.width, 16, Qt::darkCyan);
  TPNGStore store(folder.Path().string());
  for (const auto& c : cases) {
    const QImage& image = store.GetPNG("test__w" + std::to_string(c.width), 22);
    EXPECT_EQ(image.size(), QSize(c.expected, 22)) << c.width;
  }
}

TEST(SmoothResizePNG, MatchesTheFormulaPixelForPixel) {
  test::EnsureGuiApplication();
  // Each pixel has a different alpha, down to a fully transparent white, so a mistake in how alpha
  // or the colour under it is blended shows up in the text comparison.
  const QRgb fixture[4] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 128), qRgba(0, 0, 255, 64), qRgba(255, 255, 255, 0)};
  QImage source(2, 2, QImage::Format_ARGB32);
  std::vector<std::string> pixels;
  for (int i = 0; i < 4; ++i) {
    // Pixels are laid row by row: i = 2 is column 0 of row 1. The script gets them in the same
    // order, so both sides start from the same picture.
    source.setPixel(i % 2, i / 2, fixture[i]);
    pixels.push_back(std::to_string(qRed(fixture[i])) + "," + std::to_string(qGreen(fixture[i])) + "," +
                     std::to_string(qBlue(fixture[i])) + "," + std::to_string(qAlpha(fixture[i])));
  }
  // The targets cover enlarging evenly, widening while two rows shrink to one, and two different
  // factors at once.
  for (QSize target : {QSize(3, 3), QSize(4, 1), QSize(5, 7)}) {
    std::vector<std::string> args = {"python3", std::string(TARVOK_TEST_DATA) + "/gui/bilinear_resize.py", "2", "2",
                                     std::to_string(target.width()), std::to_string(target.height())};
    // The script's arguments are source size, target size, then one "r,g,b,a" for each source
    // pixel.
    args.insert(args.end(), pixels.begin(), pixels.end());
    const test::TToolResult expected = test::RunTool(args);
    ASSERT_TRUE(expected.started) << "python3 is not installed";
    ASSERT_EQ(expected.exit_code, 0) << expected.output;
    // The resize works in place, so each target starts from a fresh copy of the source.
    QImage image = source;
    gui::SmoothResizePNG(image, target.width(), target.height());
    ASSERT_EQ(image.size(), target);
    // One line per pixel, row by row, with a newline after the last as well: the text must equal
    // the script's output to the byte.
    std::ostringstream actual;
    for (int y = 0; y < target.height(); ++y)
      for (int x = 0; x < target.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        actual << qRed(p) << "," << qGreen(p) << "," << qBlue(p) << "," << qAlpha(p) << "\n";
      }
    EXPECT_EQ(actual.str(), expected.output) << target.width() << "x" << target.height();
  }
}

TEST(SmoothResizePNG, SinglePixelRowsAndColumnsRepeat) {
  test::EnsureGuiApplication();
  // The sizes enlarge from one pixel, one column or one row, keep a single pixel as it is, and
  // shrink a row to one pixel while adding rows.
  const struct {
    QSize source, target;
  } cases[] = {{{1, 1}, {3, 3}}, {{1, 4}, {2, 7}}, {{4, 1}, {9, 2}}, {{1, 1}, {1, 1}}, {{3, 1}, {1, 5}}};
  for (const auto& c : cases) {
    QImage image(c.source, QImage::Format_ARGB32);
    // Red grows with the column, green with the row, and blue is the same everywhere, so each
    // channel tells which source pixels were read.
    for (int y = 0; y < c.source.height(); ++y)
      for (int x = 0; x < c.source.width(); ++x) image.setPixel(x, y, qRgba(40 * x, 40 * y, 200, 255));
    gui::SmoothResizePNG(image, c.target.width(), c.target.height());
    ASSERT_EQ(image.size(), c.target);
    // The single column (or row) of the source is all there is in that direction.
    for (int y = 0; y < c.target.height(); ++y)
      for (int x = 0; x < c.target.width(); ++x) {
        // With one source column, x is 0 and so is red. A nonzero red would mean that a neighbour
        // outside the picture was mixed in.
        if (c.source.width() == 1) {
          EXPECT_EQ(qRed(image.pixel(x, y)), 0);
        }
        if (c.source.height() == 1) {
          EXPECT_EQ(qGreen(image.pixel(x, y)), 0);
        }
        // Blending equal values must give that value back, so weights that do not add up to one
        // would show here.
        EXPECT_EQ(qBlue(image.pixel(x, y)), 200);
      }
  }
  // Indexed pixels are numbers into a colour table, and blending such numbers gives no meaningful
  // colour. The function refuses them with an exception.
  QImage palette(4, 4, QImage::Format_Indexed8);
  EXPECT_THROW(gui::SmoothResizePNG(palette, 2, 2), EMessage);
}

TEST_F(PNGStore, APalettePictureIsCutOrPaddedNotResampled) {
  const std::filesystem::path file = folder.Path() / "images" / "test" / "palette.png";
  std::filesystem::create_directories(file.parent_path());
  // The PNG8 prefix forces a palette file, which WritePicture cannot make. Columns 0 to 7 are
  // reddish and columns 8 to 15 bluish.
  const test::TToolResult made =
      test::RunTool({"convert", "-size", "16x16", "xc:#c03030", "-fill", "#3030c0", "-draw", "rectangle 8,0 15,15",
                     "PNG8:" + file.string()});
  ASSERT_TRUE(made.started) << "ImageMagick's convert is not installed (scripts/install-deps installs imagemagick)";
  ASSERT_EQ(made.exit_code, 0) << made.output;
  TPNGStore store(folder.Path().string());
  const QImage& padded = store.GetPNG("test__palette", 22);
  ASSERT_EQ(padded.size(), QSize(22, 22));
  // Had the picture been scaled to 22, the colour edge would have moved from column 8 to column
  // 11. It stays at 8, and 18 lies beyond the 16 source pixels.
  EXPECT_EQ(Straight(padded, 7, 7), qRgb(0xc0, 0x30, 0x30)) << "no blend at the colour edge";
  EXPECT_EQ(Straight(padded, 8, 7), qRgb(0x30, 0x30, 0xc0));
  EXPECT_EQ(qAlpha(Straight(padded, 18, 18)), 0) << "padded with transparency";
  // Cutting to 8 keeps just the first half, so the whole row has one colour; scaling would have
  // shown the second colour from column 4.
  const QImage& cut = store.GetPNG("test__palette", 8);
  ASSERT_EQ(cut.size(), QSize(8, 8));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Straight(cut, x, 4), qRgb(0xc0, 0x30, 0x30)) << x;
}

TEST_F(PNGStore, ATruncatedPictureRaisesAndStoresNothing) {
  WritePicture(folder.Path(), "other/broken", 64, 64, Qt::magenta);
  const std::filesystem::path file = folder.Path() / "images" / "other" / "broken.png";
  const std::string whole = test::ReadFile(file);
  // The first half still begins like a PNG, so the file is recognised and fails later, when its
  // data runs out. That partly read picture must not be kept.
  test::WriteFile(file, whole.substr(0, whole.size() / 2));
  TPNGStore store(folder.Path().string());
  EXPECT_THROW(store.GetPNG("other__broken"), EMessage);
  EXPECT_FALSE(store.Holds("other__broken"));
}

TEST_F(PNGStore, EveryCodeNameHasABuiltInPicture) {
  QFile aliases(":/pngaliases");
  TPNGStore store(folder.Path().string());
  ASSERT_TRUE(aliases.open(QIODevice::ReadOnly));
  int names = 0;
  while (!aliases.atEnd()) {
    const std::string line = aliases.readLine().trimmed().toStdString();
    // Each line is a code name, an equals sign and its target; the part before the sign is looked
    // up. A line without the sign would be taken whole.
    const std::string name = line.substr(0, line.find('='));
    // The folder is empty, so a built-in picture has to answer. The nested checks report a failing
    // name and let the loop go on to the rest.
    EXPECT_NO_THROW(EXPECT_FALSE(store.GetPNG(name, 16).isNull()) << name) << name;
    ++names;
  }
  // The count keeps an empty or cut list from passing unnoticed. It has to change together with
  // the alias list.
  EXPECT_EQ(names, 167);
  EXPECT_TRUE(QFile::exists(":/licences/oxygen-icon-theme"));
  for (const char* own : {"oem__about", "oem__config", "oem__splash", "fontawesome__22__bars"})
    EXPECT_NO_THROW(store.GetPNG(own)) << own;
}

TEST_F(PNGStore, ImageListsKeepTheIndexesOfTheirNames) {
  WritePicture(folder.Path(), "test/wide", 32, 16, Qt::yellow);
  // The image list functions below use the program-wide store set up here, not one owned by the
  // test, so this call comes first.
  gui::InitGuiImages(folder.Path().string());
  // An unknown name does not raise here: it gets a blank, fully transparent picture. Dropping it
  // would move "test__wide" from index 2 to index 1 and break callers that use indexes.
  const gui::TPngImageList list = gui::CreatePngImageList(16, nullptr, {"timing_hard", "test__unknown", "test__wide"});
  ASSERT_EQ(list.Images.size(), 3u);
  const QImage hard = list.Images[0].toImage(), blank = list.Images[1].toImage(), wide = list.Images[2].toImage();
  EXPECT_EQ(blank.size(), QSize(16, 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(qAlpha(blank.pixel(x, y)), 0);
  EXPECT_EQ(hard.size(), QSize(16, 16));
  EXPECT_EQ(wide.size(), QSize(16, 16));
  EXPECT_EQ(qAlpha(wide.pixel(8, 8)), 255) << "the middle of the wide picture";

  gui::TPngImageList normal, disabled;
  // The pair continues the three places of the earlier list, so "timing_soft" lands at index 3 in
  // both lists, now at 22 pixels.
  gui::CreatePngImageListPair(22, &list, {"timing_soft"}, normal, disabled);
  ASSERT_EQ(normal.Images.size(), 4u);
  EXPECT_EQ(normal.Images[3].size(), QSize(22, 22));
  const QRgb soft = normal.Images[3].toImage().pixel(11, 11), softDisabled = disabled.Images[3].toImage().pixel(11, 11);
  EXPECT_NE(qRed(soft), qBlue(soft));
  EXPECT_EQ(qRed(softDisabled), qBlue(softDisabled));
  // The disabled twin is both grey and more transparent than the normal picture at the same point.
  EXPECT_LT(qAlpha(softDisabled), qAlpha(soft));

  const gui::TSharedImageLists& shared = gui::SharedImageLists();
  EXPECT_EQ(shared.Timing16.Images.size(), 5u);
  EXPECT_EQ(shared.Timing22.Images[0].size(), QSize(22, 22));
  EXPECT_EQ(shared.ItemType16.Images.size(), 31u);
  QPushButton button;
  gui::SetPngBitBtnImage(&button, "button_start");
  EXPECT_EQ(button.iconSize(), QSize(48, 48));
  // This ends the program-wide store, so it stays last; asking for the store afterwards raises.
  gui::FinalizeGuiImages();
  EXPECT_THROW(gui::PNGStore(), EMessage);
}

}  // namespace
}  // namespace tarvok
