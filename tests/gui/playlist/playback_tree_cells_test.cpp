// The playlist view's painting: row heights, the Time column's words and times, icons, pixel probes
// of a playing row (player box, progress bar), an underrun row and the overlay, bad input, and a
// screenshot of six typical rows. Cells are painted offscreen; colours are probed, not compared to
// whole images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_engine.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/playlist/playback_tree_view.h"
#include "platform/datetime.h"
#include "platform/system_utils.h"
#include "playback_view_fixture.h"
#include "playlist/container_item.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TPlaylistGUIOption;
using ::testing::ElementsAre;

// A pixel as the skin writes colours (red in the low byte).
TColor ColorAt(const QImage& iImage, int iX, int iY) {
  const QColor c = iImage.pixelColor(iX, iY);
  return c.red() | (c.green() << 8) | (c.blue() << 16);
}

// Pixels whose channels differ: anything that is not white, black or grey.
int ColouredPixels(const QImage& iImage) {
  int n = 0;
  for (int y = 0; y < iImage.height(); ++y)
    for (int x = 0; x < iImage.width(); ++x) {
      const QColor c = iImage.pixelColor(x, y);
      if (std::abs(c.red() - c.green()) > 40 || std::abs(c.green() - c.blue()) > 40) ++n;
    }
  return n;
}

// Runs of image rows that hold dark pixels (lines of text).
int InkRuns(const QImage& iImage) {
  int runs = 0;
  bool inRun = false;
  for (int y = 0; y < iImage.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < iImage.width() && !ink; ++x) ink = iImage.pixelColor(x, y).lightness() < 110;
    if (ink && !inRun) ++runs;
    inRun = ink;
  }
  return runs;
}

class PlaybackTreePaint : public test::TPlaybackViewTest {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  PlaybackTreePaint() {
    Root.Write("Tarvok", "[Regions]\r\nItem0=Main\r\nItem1=North\r\n", true);
  }
  void Make(const std::string& iSkin = "[Playlist]\r\n", const std::string& iGui = "") {
    Root.Write("skin", iSkin);
    if (!iGui.empty()) Root.Write("gui", iGui);
    MakeView(QSize(900, 600));
  }
  TRef<IPlaylistItem> Silence(const std::string& iTitle, const std::string& iArtist = "") {
    TRef<IPlaylistItem> item = Dummy(iTitle);
    item->SetArtist(iArtist);
    return item;
  }
  bool Until(const std::function<bool()>& iDone) { return TPlaybackViewTest::Until(iDone, 15000); }
  gui::TListTreeNode* Row(int iIndex) { return View->NodeOfItem(Control->GetItem(iIndex)); }
  // Re-sets a metadata value until the playlist's own time calculation leaves it alone.
  void Hold(const std::function<void()>& iSet, const std::function<bool()>& iHolds) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      iSet();
      test::ProcessEventsUntil([] { return false; }, 30);
      iSet();
      if (iHolds()) return;
    }
  }
  // One cell painted on its own over white, at the size the view gives it.
  QImage Cell(gui::TListTreeNode* iNode, int iColumn) {
    const int height = View->MeasureNode(iNode);
    QImage image(View->columnWidth(iColumn), height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      View->PaintCell(painter, iNode, iColumn, image.rect());
    }
    return image;
  }
  gui::TPlaylistNodeData* DataOf(gui::TListTreeNode* iNode) { return View->GetPlaylistNodeData(iNode); }
};

// ---- heights ----------------------------------------------------------------------------------------

TEST_F(PlaybackTreePaint, RowHeightsFollowTheMeasureRules) {
  Make("[Playlist]\r\nHistoryRowPadding=6\r\n");
  TRef<IPlaylistItem> commented = Silence("Commented", "Someone");
  commented->SetComment("A comment that is long enough to wrap once the column is narrow enough for it to wrap");
  for (const auto& item : {Silence("Plain", "Artist"), commented, Silence("Gap"), Silence("Played")}) Add(item);
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 4u; }));
  const int title = View->GetFontHeight(Row(0), gui::plfcTitle), artist = View->GetFontHeight(Row(0), gui::plfcArtist);
  const int warning = View->GetFontHeight(Row(0), gui::plfcWarning);
  ASSERT_GT(title, 0);
  auto height = [&](int iRow) {
    DataOf(Row(iRow))->MeasuredHeight = 0;
    return View->MeasureNode(Row(iRow));
  };
  EXPECT_EQ(height(0), title + artist + 10 + 2) << "extended, padding 1";
  EXPECT_EQ(DataOf(Row(0))->BaseNodeHeight, title + artist + 10);
  EXPECT_EQ(DataOf(Row(0))->IconSize, (title + artist + 10) / 8 * 8);

  SetOption(TPlaylistGUIOption::plgoExtended, false);
  EXPECT_EQ(height(0), std::max(title, artist) + 8 + 2) << "one line";
  SetOption(TPlaylistGUIOption::plgoExtended, true);

  // An expanded comment adds its wrapped height and 4.
  const int collapsed = height(1);
  EXPECT_EQ(collapsed, height(0));
  SetOption(TPlaylistGUIOption::plgoExpandComments, true);
  const int expanded = height(1);
  EXPECT_GT(expanded, collapsed + 4);

  // The underrun line when underruns are no rows of their own.
  SetOption(TPlaylistGUIOption::plgoUnderruns, false);
  Hold([&] { Control->GetMetadata(2)->SetCalculatedDuration(cdtUnderrun, 12); },
       [&] { return Control->GetMetadata(2)->GetCalculatedDuration(cdtUnderrun) == 12; });
  EXPECT_EQ(height(2), height(0) + warning + 8);

  // Twice the padding of a rule.
  Control->SetMaxHistoryCount(100);
  Hold([&] { Control->GetMetadata(3)->SetState(pisHistory); },
       [&] { return Control->GetMetadata(3)->GetState() == pisHistory; });
  DataOf(Row(3))->CacheValid = DataOf(Row(3))->PaddingValid = false;
  DataOf(Row(3))->Fonts.Clear();
  EXPECT_EQ(height(3), title + artist + 10 + 12);
}

// A layout of a long list measures every row, and a row's measure reads its entry under the playlist's
// lock: while another thread holds the playlist (a step of the automation), a row not yet measured
// gets a stand-in height at once, and its own height once the playlist is free.
TEST_F(PlaybackTreePaint, ARowIsMeasuredWithoutWaitingForAPlaylistAnotherThreadHolds) {
  Make();
  TRef<IPlaylistItem> commented = Silence("Commented", "Someone");
  commented->SetComment("A comment that is long enough to wrap once the column is narrow enough for it to wrap");
  Add(Silence("Plain", "Artist"));
  Add(commented);
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 2u; }));
  SetOption(TPlaylistGUIOption::plgoExpandComments, true);
  // A hidden view lays nothing out (it does when shown): the layout asked for is what measures the row.
  View->show();
  DataOf(Row(1))->MeasuredHeight = 0;
  const int own = View->MeasureNode(Row(1));
  DataOf(Row(0))->MeasuredHeight = 0;
  const int plain = View->MeasureNode(Row(0));
  ASSERT_GT(own, plain) << "the expanded comment makes the row taller";
  DataOf(Row(1))->MeasuredHeight = 0;

  std::atomic<bool> holding{false}, release{false}, released{false};
  std::thread holder([&] {
    Control->BeginUpdate();
    holding = true;
    for (int i = 0; i < 500 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    released = true;
    Control->EndUpdate();
  });
  while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gui::TListTreeNode* node = View->RootNode()->Children[1].get();
  const int standIn = View->MeasureNode(node);
  const bool answered = !released.load();
  release = true;
  holder.join();
  EXPECT_TRUE(answered) << "the measure waited for the playlist";
  EXPECT_EQ(standIn, plain) << "the height of the row measured last";
  EXPECT_EQ(DataOf(node)->MeasuredHeight, 0) << "a stand-in is not kept";
  // The layout the view asked for measures the row once the playlist is free.
  EXPECT_TRUE(Until([&] { return DataOf(node)->MeasuredHeight == own; })) << DataOf(node)->MeasuredHeight;
}

TEST_F(PlaybackTreePaint, IconSizesAreMultiplesOfEightUpTo64OrTheSkinsSize) {
  struct Case {
    const char* skin;
    int icon;
  };
  const Case cases[] = {
      {"TitleFontSize=40\r\nArtistFontSize=40\r\n", 64},
      {"TitleFontSize=10\r\nArtistFontSize=10\r\n", (2 * 13 + 10) / 8 * 8},
      {"IconSize=24\r\n", 24},
  };
  for (const Case& c : cases) {
    delete View;
    View = nullptr;
    if (Engine) Engine->Finalize();
    World.reset();
    Make(std::string("[Playlist]\r\n") + c.skin);
    Add(Silence("One"));
    ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 1u; }));
    View->MeasureNode(Row(0));
    EXPECT_EQ(DataOf(Row(0))->IconSize, c.icon) << c.skin;
  }
}

// ---- the Time column --------------------------------------------------------------------------------

TEST(PlaybackTreePaintWords, StatusWordsByPlayerState) {
  struct Case {
    TPlayerState state;
    bool pfl, next, automation, name;
    const char* word;
  };
  const Case cases[] = {
      {psEmpty, false, false, false, false, "EMPTY"},   {psLoading, false, false, false, false, "LOAD"},
      {psLoaded, true, true, true, false, "PFL"},       {psLoaded, false, true, true, false, "NEXT"},
      {psLoaded, false, false, true, false, "AUTO"},    {psLoaded, false, false, false, false, "Player 1"},
      {psLoaded, false, false, false, true, "Player 1"}, {psPlaying, false, false, false, false, "ON AIR"},
      {psFading, false, false, false, false, "FADE"},   {psEOF, false, false, false, false, "EOF"},
      {psError, false, false, false, false, "ERROR"},   {psPaused, false, false, false, false, "PAUSE"},
      {psStopped, false, false, false, false, "STOP"},  {psHistory, false, false, false, false, "???"},
      {psPlaying, false, false, false, true, "ON AIR - Player 1"},
      {psLoaded, false, true, false, true, "NEXT - Player 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gui::PlayerStatusWord(c.state, c.pfl, c.next, c.automation, "Player 1", c.name), c.word)
        << TEnum<TPlayerState>::ToKey(c.state);
}

TEST_F(PlaybackTreePaint, TimeColumnWordsStartTimesAndTheOverflowIcon) {
  Make("[Playlist]\r\n", "[General]\r\nClockFormat=hh-nn\r\n");
  Add(TRef<IPlaylistItem>(Creators().CreateBreakPlaylistItem(Data()).Get()));
  Add(TRef<IPlaylistItem>(Creators().CreateCommandPlaylistItem(Data()).Get()));
  // The players load the first two entries they can play; the rows after them are in no player.
  for (const char* title : {"Loaded 1", "Loaded 2", "Plain", "Overflow", "Unknown", "Realtime"}) Add(Silence(title));
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 8u; }));
  ASSERT_TRUE(Until([&] { return Control->GetPlayerOfItem(Control->GetItem(3)) >= 0; }));
  EXPECT_EQ(View->TimeStatusText(Row(0)), "BREAK");
  EXPECT_EQ(View->TimeStatusText(Row(1)), "COMMAND");
  EXPECT_EQ(View->TimeStatusText(Row(4)), "") << "in no player";

  const TDateTime start = EncodeDate(2026, 12, 15) + EncodeTime(14, 30, 5, 0);
  auto setTimes = [&] {
    Control->GetMetadata(4)->SetStartTime(sttCalculated, start);
    Control->GetMetadata(5)->SetStatusFlags({pisfOverflow});
    Control->GetMetadata(6)->SetStartTime(sttCalculated, -1);
    Control->GetMetadata(7)->SetStartTime(sttCalculated, start);
    Control->GetMetadata(7)->SetStatusFlags({pisfRealtime});
  };
  Hold(setTimes, [&] {
    return View->StartTimeText(Row(4)) == "14:30:05" && View->StartTimeText(Row(5)) == "-" &&
           View->StartTimeText(Row(6)) == "?" && View->StartTimeText(Row(7)) == "14-30";
  });
  EXPECT_EQ(View->StartTimeText(Row(4)), "14:30:05");
  EXPECT_EQ(View->StartTimeText(Row(5)), "-");
  EXPECT_EQ(View->StartTimeText(Row(6)), "?");
  EXPECT_EQ(View->StartTimeText(Row(7)), "14-30");

  // The overflow row's timing icon is grey; the plain row's is not. The flags are set again just
  // before the paint: the playlist's own time calculation may have cleared them meanwhile.
  EXPECT_GT(ColouredPixels(Cell(Row(4), gui::pcTime)), 0);
  int overflowInk = -1;
  for (int attempt = 0; attempt < 50 && overflowInk != 0; ++attempt) {
    setTimes();
    overflowInk = ColouredPixels(Cell(Row(5), gui::pcTime));
  }
  EXPECT_EQ(overflowInk, 0);

  // The status word stands above the start time only in extended mode.
  EXPECT_EQ(InkRuns(Cell(Row(0), gui::pcTime)), 2);
  SetOption(TPlaylistGUIOption::plgoExtended, false);
  EXPECT_EQ(InkRuns(Cell(Row(0), gui::pcTime)), 1);
}

// ---- icons ------------------------------------------------------------------------------------------

TEST_F(PlaybackTreePaint, IconFilesLoadScaleOrFallBackWithoutADialog) {
  const fs::path folder = Root.Path("icons");
  fs::create_directories(folder);
  QImage wide(100, 50, QImage::Format_RGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(QString::fromStdString((folder / "wide.jpg").string()), "JPEG"));
  QImage dot(1, 1, QImage::Format_ARGB32);
  dot.fill(Qt::blue);
  ASSERT_TRUE(dot.save(QString::fromStdString((folder / "dot.png").string()), "PNG"));
  test::WriteFile(folder / "corrupt.png", "\x89PNG not really");
  test::WriteFile(folder / "odd.xyz", "whatever");
  struct Case {
    const char* file;
    int width, height;  // 0: no icon
  };
  const Case cases[] = {{"wide.jpg", 64, 32}, {"dot.png", 32, 32}, {"missing.png", 0, 0},
                        {"corrupt.png", 0, 0}, {"odd.xyz", 0, 0}};
  int dialogs = 0;
  gui::SetMessageDialogHook([&](const gui::TMessageDialogRequest&) {
    ++dialogs;
    return 0;
  });
  Make("[Playlist]\r\n");
  Add(Silence("No icon"));
  for (const Case& c : cases) {
    TRef<IPlaylistItem> item = Silence(c.file);
    item->SetIconFilename((folder / c.file).string());
    Add(item);
  }
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 1 + std::size(cases); }));
  const QImage plain = Cell(Row(0), gui::pcTitleArtist);
  const QRect iconArea = DataOf(Row(0))->IconRect;
  ASSERT_FALSE(iconArea.isEmpty()) << "the item-type picture";
  // The picture without its lower third, where the prebuffer badge of the moment stands: the
  // prebuffering thread reaches the first rows while the test paints.
  const QRect pictureArea(iconArea.topLeft(), QSize(iconArea.width(), iconArea.height() - iconArea.height() / 3));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    gui::TListTreeNode* node = Row(int(i) + 1);
    View->BuildIconCache(node, 32);
    const QImage& icon = DataOf(node)->IconCachePNG;
    EXPECT_EQ(icon.width(), c.width) << c.file;
    EXPECT_EQ(icon.height(), c.height) << c.file;
    DataOf(node)->IconCacheValid = false;
    const QImage cell = Cell(node, gui::pcTitleArtist);
    // Without a picture of its own the row shows the item-type picture, as the row without icon.
    if (c.width == 0) {
      EXPECT_EQ(DataOf(node)->IconRect, iconArea) << c.file;
      EXPECT_EQ(cell.copy(pictureArea), plain.copy(pictureArea)) << c.file;
    } else {
      EXPECT_EQ(DataOf(node)->IconRect.height(), DataOf(node)->IconSize) << c.file << ": painted at the row's size";
    }
  }
  gui::SetMessageDialogHook(nullptr);
  EXPECT_EQ(dialogs, 0);
}

// ---- bad input --------------------------------------------------------------------------------------

TEST_F(PlaybackTreePaint, ZeroFontSizesAndAHugeCommentStillMeasureAndPaint) {
  Make("[Playlist]\r\nFontSize=0\r\nRowPadding=0\r\n", "[Playlist0]\r\nExpandComments=on\r\n");
  TRef<IPlaylistItem> huge = Silence("Huge comment");
  std::string comment;
  while (comment.size() < 100 * 1024) comment += "word" + std::to_string(comment.size() % 97) + " ";
  huge->SetComment(comment);
  Add(Silence("Tiny"));
  Add(huge);
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 2u; }));
  EXPECT_GE(View->MeasureNode(Row(0)), 1);
  EXPECT_EQ(View->GetFontHeight(Row(0), gui::plfcTitle), 0);
  for (int c = 0; c < 6; ++c) Cell(Row(0), c);
  View->show();
  test::ProcessEventsUntil([] { return false; }, 200);
  EXPECT_GT(View->MeasureNode(Row(1)), 100) << "the comment wraps into many lines";
  EXPECT_FALSE(Cell(Row(1), gui::pcTitleArtist).isNull());
}

// ---- overlay placement ------------------------------------------------------------------------------

TEST(PlaybackTreePaintOverlay, PlacementByCompassLetters) {
  struct Case {
    const char* position;
    int x, y;
  };
  // A 1000 by 600 view, a 200 by 100 text, paddings 10 and 20.
  const Case cases[] = {{"SE", 1000 - 200 - 10, 600 - 100 - 20}, {"NW", 10, 20}, {"C", 400, 250},
                        {"N", 400, 20},                           {"E", 790, 250}};
  for (const Case& c : cases)
    EXPECT_EQ(gui::OverlayOrigin(c.position, QSize(1000, 600), QSize(200, 100), 10, 20), QPoint(c.x, c.y))
        << c.position;
}

// ---- a playing row, probed, and the screenshot ------------------------------------------------------

TEST_F(PlaybackTreePaint, SixTypicalRowsWithProbesAndAScreenshot) {
  const fs::path tone = Root.Path("tone.wav");
  test::MakeToneFile(tone, 440, 20);
  Make("[Playlist]\r\nProgressBarElapsedColor=#0000FF\r\nProgressBarRemainColor=#00FF00\r\n"
       "OverlayBackgroundColor=#FF00FF\r\nOverlayPosition=NW\r\nOverlayPaddingX=10\r\nOverlayPaddingY=20\r\n"
       "OverlayFontSize=20\r\n",
       "[Playlist0]\r\nEOFWarningOverlay=on\r\nRampOverlay=off\r\n");
  Control->SetMaxHistoryCount(100);
  Control->InsertFile(0, tone.string(), TFileImportTasks{});
  Add(Silence("Next in line", "Second artist"));
  Add(Silence("Played before", "Old artist"));
  Add(TRef<IPlaylistItem>(Creators().CreateBreakPlaylistItem(Data()).Get()));
  TRef<IContainerPlaylistItem> container = Creators().CreateContainerPlaylistItem(Data());
  container->SetTitle("News block");
  container->GetPlaylist()->Add(TRef<IInterface>(Silence("Headlines").Get()));
  Add(TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(container.Get())));
  Add(Silence("Top of the hour", "Station ID"));
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 6u; }));
  Control->SetAutomation(true);
  Control->AutomationPlay();
  ASSERT_TRUE(Until([&] { return Control->GetPlayerOfItem(Control->GetItem(0)) >= 0; }));
  TRef<IPlaylistPlayerControl> player = Control->GetPlayer(Control->GetPlayerOfItem(Control->GetItem(0)));
  player->SetColor(0x00C0FF);
  ASSERT_TRUE(Until([&] { return player->GetState() == psPlaying && player->GetPosition() > 4; }));
  player->SetEOFWarning(60);
  View->UpdateProgress();
  ASSERT_FALSE(View->OverlayText().empty());
  Control->GetMetadata(2)->SetState(pisHistory);
  SetOption(TPlaylistGUIOption::plgoHidePlayedItems, false);
  View->expandAll();
  View->show();
  test::ProcessEventsUntil([] { return false; }, 300);
  Hold([&] { Control->GetMetadata(5)->SetCalculatedDuration(cdtUnderrun, 95); },
       [&] { return Control->GetMetadata(5)->GetCalculatedDuration(cdtUnderrun) == 95; });
  View->HandleMessage(NewMessage("PLAYLIST_METADATACHANGE", 0,
                                 {Variant(int64_t(Supports<IObservable>(Control->GetItem(5))->GetObjectID()))}));
  ASSERT_EQ(View->GetPlaylistNodeData(View->RootNode()->Children[5].get())->NodeType, gui::TPlaylistNodeType::ntUnderrun);

  // The playing row: its player box in the player's colour, its bar elapsed on the left, remaining on
  // the right of the position.
  gui::TListTreeNode* playing = Row(0);
  DataOf(playing)->MeasuredHeight = 0;
  const QImage time = Cell(playing, gui::pcTime);
  const int base = DataOf(playing)->BaseNodeHeight;
  int boxPixels = 0;
  for (int y = 1; y < 1 + base; ++y)
    for (int x = 0; x < time.width(); ++x) boxPixels += ColorAt(time, x, y) == 0x00C0FF;
  EXPECT_GT(boxPixels, time.width() * base / 3) << "the box is filled with the player's colour";
  const QImage title = Cell(playing, gui::pcTitleArtist);
  const int barY = title.height() - 1 - 3 - (View->Skin().ProgressBarHeight - 3) / 2;
  std::vector<TColor> bar;
  for (int x = 0; x < title.width(); ++x) bar.push_back(ColorAt(title, x, barY));
  const auto elapsed = std::find(bar.begin(), bar.end(), TColor(0xFF0000));
  const auto remain = std::find(bar.begin(), bar.end(), TColor(0x00FF00));
  ASSERT_NE(elapsed, bar.end()) << "elapsed colour";
  ASSERT_NE(remain, bar.end()) << "remain colour";
  EXPECT_LT(elapsed - bar.begin(), remain - bar.begin());

  // The whole view: the underrun row's background and the overlay's solid box.
  const QImage shot = View->viewport()->grab().toImage();
  const QRect underrun = View->visualRect(View->model()->index(5, gui::pcEnd));
  EXPECT_EQ(ColorAt(shot, underrun.center().x(), underrun.center().y()), 0x0000C0);
  EXPECT_EQ(ColorAt(shot, 12, 22), 0xFF00FF) << "the overlay's box at the north-west corner";

  const fs::path file = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "playlist_view_painted.png";
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(View->grab().save(QString::fromStdString(file.string()), "PNG"));
  Control->AutomationStop();
}

// The outlined countdown is drawn once per text and kept; a repaint after the text changed must show
// the new text, not the kept picture of the old one.
TEST_F(PlaybackTreePaint, OutlinedOverlayFollowsTheCountdown) {
  const fs::path tone = Root.Path("tone.wav");
  test::MakeToneFile(tone, 440, 20);
  Make("[Playlist]\r\nOverlayPosition=NW\r\nOverlayOutlineColor=#12AB34\r\nOverlayOutlineWidth=3\r\n"
       "OverlayFontSize=40\r\n",
       "[Playlist0]\r\nEOFWarningOverlay=on\r\nRampOverlay=off\r\n");
  Control->InsertFile(0, tone.string(), TFileImportTasks{});
  ASSERT_TRUE(Until([&] { return View->RootNode()->Children.size() == 1u; }));
  Control->SetAutomation(true);
  Control->AutomationPlay();
  ASSERT_TRUE(Until([&] { return Control->GetPlayerOfItem(Control->GetItem(0)) >= 0; }));
  TRef<IPlaylistPlayerControl> player = Control->GetPlayer(Control->GetPlayerOfItem(Control->GetItem(0)));
  ASSERT_TRUE(Until([&] { return player->GetState() == psPlaying; }));
  player->SetEOFWarning(60);
  View->show();
  const TColor outline = View->Skin().OverlayOutlineColor;
  const auto shoot = [&](std::string& oText) {
    View->UpdateProgress();
    oText = View->OverlayText();
    View->viewport()->repaint();
    const QImage shot = View->viewport()->grab().toImage();
    std::vector<bool> mask(size_t(shot.width()) * size_t(shot.height()));
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) mask[size_t(y) * size_t(shot.width()) + size_t(x)] = ColorAt(shot, x, y) == outline;
    return mask;
  };
  std::string first, second;
  const std::vector<bool> before = shoot(first);
  ASSERT_FALSE(first.empty());
  EXPECT_GT(std::count(before.begin(), before.end(), true), 20) << "the outline is drawn in its colour";
  ASSERT_TRUE(Until([&] {
    View->UpdateProgress();
    return !View->OverlayText().empty() && View->OverlayText() != first;
  }));
  const std::vector<bool> after = shoot(second);
  ASSERT_NE(second, first);
  EXPECT_GT(std::count(after.begin(), after.end(), true), 20);
  EXPECT_NE(after, before) << "the new countdown is painted, not the kept picture of " << first;
  Control->AutomationStop();
}

}  // namespace
}  // namespace tarvok
