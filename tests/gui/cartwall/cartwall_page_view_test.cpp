// The cartwall page on the engine's cartwall, page and carts, with players on the silent output:
// panels on their cells, the cell under a point, dragging carts by their handles, design-mode
// clicks, the grid, following the page's cart list, drops, sizes of 0, and a screenshot of a page in
// design mode.
#include "gui/cartwall/cartwall_page_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_items.h"
#include "gui/base/clipboard.h"
#include "gui/base/drag_and_drop.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/cartwall/cart_player_form.h"
#include "platform/system_utils.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"

namespace tarvok::cartpage_test {
namespace {

namespace fs = std::filesystem;
using namespace gui;

// A page that hands every call to the engine's page and notes the AddPlaylistItems calls.
class TSpyPage : public TPersistentListItem, public virtual ICartwallPageControl {
 public:
  struct TAddCall {
    TRef<IPlaylist> Items;
    std::vector<std::string> Titles;
    TPoint Point;
    bool AllowReplace = false;
  };

  TSpyPage(const TRef<IInstanceData>& iInstance, const TRef<ICartwallPageControl>& iInner)
      : TPersistentListItem(iInstance), Inner(iInner) {}
  TRef<ICartwallControl> GetCartwallControl() override { return Inner->GetCartwallControl(); }
  std::string GetCaption() override { return Inner->GetCaption(); }
  void SetCaption(const std::string& iValue) override { Inner->SetCaption(iValue); }
  std::string GetFilename() override { return Inner->GetFilename(); }
  void SetFilename(const std::string& iValue) override { Inner->SetFilename(iValue); }
  bool GetModified() override { return Inner->GetModified(); }
  void SetModified(bool iValue) override { Inner->SetModified(iValue); }
  TRef<ICartwallItemList> GetItems() override { return Inner->GetItems(); }
  TRef<IStrings> GetSequence() override { return Inner->GetSequence(); }
  void SetSequence(const TRef<IStrings>& iValue) override { Inner->SetSequence(iValue); }
  TRef<ICartPlayerControl> GetPlayerControl(int iIndex) override { return Inner->GetPlayerControl(iIndex); }
  TRef<ICartPlayerControl> GetPlayerControlOfItem(const TRef<ICartwallItem>& iItem) override {
    return Inner->GetPlayerControlOfItem(iItem);
  }
  TRef<ICartwallItem> GetCurrentItem() override { return Inner->GetCurrentItem(); }
  void GetCurrentItemEx(TRef<ICartwallItem>& oItem, int64_t& oTick) override { Inner->GetCurrentItemEx(oItem, oTick); }
  bool PositionItem(const TRef<ICartwallItem>& iItem, const TRect& iRect) override {
    return Inner->PositionItem(iItem, iRect);
  }
  TRef<ICartwallItem> GetItemAtPos(const TPoint& iPoint) override { return Inner->GetItemAtPos(iPoint); }
  bool GetFirstFreeSpot(const TPoint& iFrom, TPoint& oResult) override { return Inner->GetFirstFreeSpot(iFrom, oResult); }
  bool AddPlaylistItems(const TRef<IPlaylist>& iItems, const TPoint& iPoint, bool iAllowReplace) override {
    Calls.push_back({iItems, test::ItemTitles(iItems), iPoint, iAllowReplace});
    return true;
  }
  int32_t GetActiveItemCount() override { return Inner->GetActiveItemCount(); }
  TRef<ICartwallItem> GetCurrentInSequence() override { return Inner->GetCurrentInSequence(); }
  TRef<ICartwallItem> GetNextInSequence() override { return Inner->GetNextInSequence(); }
  void StartNext() override { Inner->StartNext(); }
  bool CanCloseItem(const TRef<ICartwallItem>& iItem) override { return Inner->CanCloseItem(iItem); }
  void LoadFromFile(const std::string& iFilename) override { Inner->LoadFromFile(iFilename); }
  void LoadFromV4XML(const TRef<ISXMLNode>& iXML) override { Inner->LoadFromV4XML(iXML); }

  TRef<ICartwallPageControl> Inner;
  std::vector<TAddCall> Calls;
};

std::unique_ptr<QMimeData> FileDrag(const std::vector<fs::path>& iFiles) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const fs::path& file : iFiles) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
  data->setUrls(urls);
  return data;
}

// A 4 x 3 cartwall with a padding of 4 on a running instance whose players use the silent output;
// its page is shown in a window larger than the page, so that drags may leave the page.
class CartwallPageView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    InitGuiImages(GetExeFolder());
  }
  void SetUp() override {
    Root.Write("Tarvok",
               "[General]\r\nPlaylistCount=1\r\n[Playlist0]\r\nPlayerCount=1\r\n[Options]\r\nSplashScreen=off\r\n"
               "OnlyOneInstance=off\r\n[Cartwall]\r\nEnabled=off\r\nPlayerCountX=4\r\nPlayerCountY=3\r\n");
    test::MakeToneFile(Tone, 440, 3);
    World.emplace(Root);
    Cartwall = MakeRef<TCartwallControl>(Data());
    Cartwall->SetPadding(4);
    Page = Cartwall->GetPages()->GetItem(0);
    Host = std::make_unique<QWidget>();
    Host->resize(900, 700);
  }
  void TearDown() override {
    Host.reset();
    for (int i = 0; i < Page->GetItems()->GetCount(); ++i)
      if (TRef<ICartPlayerControl> player = Page->GetPlayerControl(i)) player->Stop();
    Spy = nullptr;
    Page = nullptr;
    Cartwall = nullptr;
    TCartPlayerControl::WaitForLoads(30000);
    World.reset();
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(World->Instance.Get()); }
  TRef<IPlaylistItem> ToneItem(const std::string& iTitle) const {
    TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Data(), Tone.string(), TFileImportTasks{});
    item->SetTitle(iTitle);
    return item;
  }

  // A cart of the tone over the cells (left, top, right, bottom exclusive), its player loaded.
  TRef<ICartwallItem> AddCart(const TRect& iCells, const std::string& iTitle = "Tone") {
    TRef<IPlaylistItem> item = ToneItem(iTitle);
    auto cart = MakeRef<TAudioCartwallItem>(Data(), item);
    cart->SetRect(iCells);
    Page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
    TRef<ICartwallItem> result(cart.Get());
    TRef<ICartPlayerControl> player = Page->GetPlayerControlOfItem(result);
    EXPECT_TRUE(player && test::ProcessEventsUntil([&] { return player->GetState() != psLoading; }, 20000));
    return result;
  }
  // The page form in the host window, 690 x 335 at its top-left, shown.
  TCartwallPageForm* ShowPage(const TRef<ICartwallPageControl>& iPage = nullptr) {
    Form = MakeForm<TCartwallPageForm>(Host.get(), &Skin, iPage ? iPage : Page,
                                       TRef<ICartwallControl>(Cartwall.Get()), Data());
    Form->setGeometry(0, 0, 690, 335);
    Host->show();
    Flush();
    EXPECT_EQ(Form->ItemsPanel()->size(), QSize(690, 335));
    return Form;
  }
  void Flush() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      test::Quiesce(World->Instance->GetMessageDispatcher().Get());
    }
    QApplication::processEvents();
  }
  TCartwallItemInfo* InfoOf(const TRef<ICartwallItem>& iCart) const {
    for (const auto& info : Form->ItemInfos())
      if (info->Item().Get() == iCart.Get()) return info.get();
    return nullptr;
  }
  // The panel rectangle the page gives iCells in its 690 x 335 client.
  static QRect Cells(const TRect& iCells) { return *CartPanelRect(iCells, QSize(690, 335), {4, 3, 4}); }

  // Mouse actions on the host window at a point of the page's client.
  QWindow* Window() const { return Host->windowHandle(); }
  QPoint At(QPoint iInItems) const { return Form->ItemsPanel()->mapTo(Host.get(), iInItems); }
  void Press(QPoint iAt) { QTest::mousePress(Window(), Qt::LeftButton, {}, At(iAt)); }
  void Move(QPoint iAt) { QTest::mouseMove(Window(), At(iAt)); }
  void Release(QPoint iAt) { QTest::mouseRelease(Window(), Qt::LeftButton, {}, At(iAt)); }
  // Grabs a handle (its centre) and drags it to iTo.
  void DragHandle(QWidget* iHandle, QPoint iTo) {
    const QPoint from = iHandle->geometry().center();
    Press(from);
    Move(iTo);
    Release(iTo);
  }

  test::TFixedFont Font;
  test::TPlayoutRoot Root{1, 1};
  fs::path Tone = Root.Path("tone.wav");
  std::optional<test::TPlayoutInstance> World;
  TRef<TCartwallControl> Cartwall;
  TRef<ICartwallPageControl> Page;
  TRef<TSpyPage> Spy;
  TCartwallSkin Skin;
  std::unique_ptr<QWidget> Host;
  TCartwallPageForm* Form = nullptr;
};

TEST(CartwallGridArithmetic, RoundingHalvesToEvenAndEmptySizesGiveNothing) {
  const std::pair<double, int> rounded[] = {{2.5, 2}, {3.5, 4}, {0.5, 0}, {-0.5, 0}, {-1.5, -2}, {1.49, 1}, {1.51, 2}};
  for (const auto& [value, expected] : rounded) EXPECT_EQ(RoundHalfEven(value), expected) << value;

  const TCartwallGrid grid{4, 3, 4};
  const TCartwallGrid noGrid{0, 0, 4};
  EXPECT_FALSE(CartPanelRect({0, 0, 1, 1}, QSize(0, 335), grid));
  EXPECT_FALSE(CartPanelRect({0, 0, 1, 1}, QSize(690, 0), grid));
  EXPECT_FALSE(CartPanelRect({0, 0, 1, 1}, QSize(690, 335), noGrid));
  EXPECT_FALSE(ClientToGridCell({10, 10}, QSize(0, 0), grid));
  EXPECT_FALSE(ClientToGridCell({10, 10}, QSize(690, 335), noGrid));
  EXPECT_FALSE(DraggedCartCells(kCartMoveHandle, {0, 0, 10, 10}, 1, 1, QSize(0, 0), grid));
  // A cart wider than the grid (a hand-edited page) moves nowhere but the first column.
  EXPECT_EQ(DraggedCartCells(kCartMoveHandle, {300, 4, 1100, 100}, 5, 1, QSize(690, 335), grid), (TRect{0, 0, 3, 0}));

  struct TNumberCase {
    TCartwallNumbering numbering;
    int column, row, number;
  } numbers[] = {
      {cnLeftToRight, 0, 0, 1}, {cnLeftToRight, 3, 0, 4},  {cnLeftToRight, 1, 2, 10},
      {cnTopToBottom, 0, 2, 3}, {cnTopToBottom, 1, 0, 4},  {cnTopToBottom, 3, 2, 12},
      {cnNone, 1, 1, 0},        {cnLeftToRightOccupied, 1, 1, 0}, {cnTopToBottomOccupied, 1, 1, 0},
  };
  for (const TNumberCase& c : numbers)
    EXPECT_EQ(GridCellNumber(c.numbering, c.column, c.row, grid), c.number) << c.numbering << " " << c.column << "," << c.row;
}

TEST_F(CartwallPageView, PanelsSitOnTheirCellsRoundedHalfToEven) {
  struct TCase {
    TRect cells;
    QRect panel;
  } cases[] = {
      // Cells are 172.5 x 111.67 pixels; 172.5 rounds to 172, 517.5 to 518.
      {{0, 0, 1, 1}, {4, 4, 164, 104}},
      {{1, 1, 2, 2}, {176, 116, 164, 104}},
      {{3, 2, 4, 3}, {522, 227, 164, 104}},
      {{2, 0, 3, 2}, {349, 4, 164, 215}},
  };
  std::vector<TRef<ICartwallItem>> carts;
  for (const TCase& c : cases) carts.push_back(AddCart(c.cells));
  ShowPage();
  ASSERT_EQ(Form->ItemInfos().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(InfoOf(carts[i])->Form()->geometry(), cases[i].panel) << i;

  // Handles on the corners and edge centres of the panel, the close button at its top right.
  TCartwallItemInfo* info = InfoOf(carts[1]);
  EXPECT_EQ(info->ResizeNode(0)->pos(), QPoint(174, 114));
  EXPECT_EQ(info->ResizeNode(4)->pos(), QPoint(176 + 164 - 2, 116 + 104 - 2));
  EXPECT_EQ(info->ResizeNode(kCartMoveHandle)->pos(), QPoint(176 + 82 - 4, 116 + 52 - 4));
  EXPECT_EQ(info->CloseButton()->pos(), QPoint(176 + 164 - 24, 116 + 4));

  // A hidden or minimised page (no client) is left as it was; its size back lays it out again.
  Form->resize(0, 0);
  Flush();
  EXPECT_EQ(Form->ItemsPanel()->size(), QSize(0, 0));
  EXPECT_EQ(InfoOf(carts[1])->Form()->geometry(), cases[1].panel);
  EXPECT_FALSE(Form->ClientToGrid({10, 10}));
  Form->resize(345, 335);
  Flush();
  EXPECT_EQ(InfoOf(carts[1])->Form()->geometry(), QRect(90, 116, 78, 104));
}

TEST_F(CartwallPageView, CellUnderAPointAndTheCartThere) {
  TRef<ICartwallItem> wide = AddCart({1, 0, 3, 2});
  ShowPage();
  struct TCase {
    QPoint at;
    std::optional<TPoint> cell;
  } cases[] = {
      {{0, 0}, TPoint{0, 0}},     {{172, 111}, TPoint{0, 0}}, {{173, 112}, TPoint{1, 1}},
      {{689, 334}, TPoint{3, 2}}, {{690, 335}, TPoint{4, 3}},  // the right and bottom edges lie outside
      {{345, 0}, TPoint{2, 0}},
  };
  for (const TCase& c : cases) {
    const std::optional<TPoint> cell = Form->ClientToGrid(c.at);
    ASSERT_TRUE(cell) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(*cell, *c.cell) << c.at.x() << "," << c.at.y();
  }
  TCartwallItemInfo* info = InfoOf(wide);
  for (TPoint in : {TPoint{1, 0}, TPoint{2, 1}}) EXPECT_EQ(Form->GetItemInfoAtGridPoint(in), info) << in.X << "," << in.Y;
  for (TPoint out : {TPoint{0, 0}, TPoint{3, 0}, TPoint{1, 2}, TPoint{3, 2}})
    EXPECT_EQ(Form->GetItemInfoAtGridPoint(out), nullptr) << out.X << "," << out.Y;
}

TEST_F(CartwallPageView, MovingACartGoesByWholeCellsAndOnlyToFreeOnes) {
  TRef<ICartwallItem> moved = AddCart({0, 0, 1, 1}, "Moved");
  TRef<ICartwallItem> blocker = AddCart({1, 0, 2, 1}, "Blocker");
  ShowPage();
  Form->SetDesignMode(true);
  const QPoint grip = Cells({0, 0, 1, 1}).center();
  const TRect blockerCells = blocker->GetRect();

  Press(grip);
  EXPECT_TRUE(InfoOf(moved)->NodePositioning());
  struct TStep {
    int dx, dy;
    TRect cells;
  } steps[] = {
      {60, 70, {0, 1, 1, 2}},     // 0.35 of a column stays, 0.63 of a row goes on
      {100, 0, {0, 1, 1, 2}},     // 0.58 of a column, a row up: onto the blocker, refused
      {100, 70, {1, 1, 2, 2}},    // free again
      {172, 0, {1, 1, 2, 2}},     // 0.997 columns would sit on the blocker: stays where it was free
      {2 * 172 + 300, 0, {3, 0, 4, 1}},  // past the blocker, and kept inside the grid
      {-400, -400, {0, 0, 1, 1}},        // clamped at the top left
  };
  for (const TStep& s : steps) {
    Move(grip + QPoint(s.dx, s.dy));
    EXPECT_EQ(moved->GetRect(), s.cells) << s.dx << "," << s.dy;
    EXPECT_EQ(InfoOf(moved)->Form()->geometry(), Cells(moved->GetRect())) << "laid out from the cart, not the mouse";
  }
  Release(grip);
  EXPECT_FALSE(InfoOf(moved)->NodePositioning());
  EXPECT_EQ(blocker->GetRect(), blockerCells);
  EXPECT_EQ(Form->SelectedItemInfo(), InfoOf(moved));
  EXPECT_EQ(Page->GetPlayerControlOfItem(moved)->GetState(), psStopped) << "a design-mode press starts nothing";
}

TEST_F(CartwallPageView, ResizeHandlesKeepAtLeastOneCellAndStayInTheGrid) {
  TRef<ICartwallItem> cart = AddCart({2, 1, 3, 2});
  ShowPage();
  Form->SetDesignMode(true);
  TCartwallItemInfo* info = InfoOf(cart);
  struct TCase {
    int handle;
    QPoint to;
    TRect cells;
  } cases[] = {
      {2, {850, 4}, {2, 0, 4, 2}},         // top-right beyond the right edge: two columns are left
      {5, {300, 10}, {2, 0, 4, 1}},        // bottom above the top: one row at least
      {7, {800, 60}, {3, 0, 4, 1}},        // left beyond the right edge: one column at least, in the grid
      {0, {4, 4}, {0, 0, 4, 1}},           // top-left to the grid's corner
      {4, {400, 290}, {0, 0, 2, 3}},       // bottom-right, rounded: 2.3 columns, 2.6 rows
      {6, {180, 600}, {1, 0, 2, 3}},       // bottom-left below the page: rows end at the grid
  };
  for (const TCase& c : cases) {
    DragHandle(info->ResizeNode(c.handle), c.to);
    EXPECT_EQ(cart->GetRect(), c.cells) << "handle " << c.handle;
    EXPECT_EQ(info->Form()->geometry(), Cells(cart->GetRect())) << "handle " << c.handle;
  }
}

TEST_F(CartwallPageView, DesignModeClicksSelectAndTheBackgroundTogglesIt) {
  TRef<ICartwallItem> first = AddCart({0, 0, 1, 1}), second = AddCart({1, 0, 2, 1});
  ShowPage();
  int toggles = 0, selectionChanges = 0;
  Form->OnToggleDesignMode = [&](TCartwallPageForm* iSender) {
    EXPECT_EQ(iSender, Form);
    ++toggles;
  };
  Form->OnSelectionChange = [&](TCartwallPageForm*) { ++selectionChanges; };
  Form->SetDesignMode(true);
  const QPoint onSecond = Cells(second->GetRect()).center();
  QTest::mouseClick(Window(), Qt::LeftButton, {}, At(onSecond));
  Flush();
  EXPECT_EQ(Form->SelectedItemInfo(), InfoOf(second));
  EXPECT_TRUE(InfoOf(second)->Selected());
  EXPECT_FALSE(InfoOf(first)->Selected());
  EXPECT_EQ(Page->GetPlayerControlOfItem(second)->GetState(), psStopped);
  EXPECT_EQ(InfoOf(second)->ResizeNode(0)->palette().color(QPalette::Window), SkinColor(Skin.Colors[ccResizeNodeActive]));
  EXPECT_EQ(InfoOf(first)->ResizeNode(0)->palette().color(QPalette::Window),
            SkinColor(Skin.Colors[ccResizeNodeInactive]));

  const QPoint background = Cells({3, 2, 4, 3}).center();
  QTest::mouseClick(Window(), Qt::LeftButton, {}, At(background));
  EXPECT_EQ(Form->SelectedItemInfo(), nullptr);
  EXPECT_FALSE(InfoOf(second)->Selected());
  EXPECT_EQ(selectionChanges, 2);
  EXPECT_EQ(toggles, 0);
  QTest::mouseDClick(Window(), Qt::LeftButton, {}, At(background));
  EXPECT_EQ(toggles, 1);

  // Out of design mode the same click starts the cart.
  Form->SetDesignMode(false);
  EXPECT_FALSE(InfoOf(second)->ResizeNode(0)->isVisible());
  QTest::mouseClick(Window(), Qt::LeftButton, {}, At(onSecond));
  EXPECT_TRUE(test::ProcessEventsUntil(
      [&] { return Page->GetPlayerControlOfItem(second)->GetState() == psPlaying; }, 20000));
}

TEST_F(CartwallPageView, GridLinesAndNumbersByModeAndOptions) {
  // Colours the probes can tell apart, per on-air mode.
  const TColor grids[] = {0x0000C0, 0x00C000, 0xC00000}, backgrounds[] = {0x202020, 0x404040, 0x606060};
  for (int m = 0; m < 3; ++m) {
    Skin.OnAirModeColors[static_cast<size_t>(m)][ccGrid] = grids[m];
    Skin.OnAirModeColors[static_cast<size_t>(m)][ccBackground] = backgrounds[m];
  }
  ShowPage();
  // The vertical line at the second column's left edge (x 172), away from the numbers.
  const QPoint onLine(GridCellRect(1, 0, QSize(690, 335), {4, 3, 4}).left(), 10);
  const QRect numberBox = GridCellRect(1, 1, QSize(690, 335), {4, 3, 4}).adjusted(40, 30, -40, -30);
  auto probe = [&](int& oNumberPixels) {
    const QImage shot = Form->ItemsPanel()->grab().toImage();
    const QColor grid = SkinColor(Skin.OnAirModeColors[Cartwall->GetOnAirMode()][ccGrid]);
    oNumberPixels = 0;
    for (int y = numberBox.top(); y <= numberBox.bottom(); ++y)
      for (int x = numberBox.left(); x <= numberBox.right(); ++x) oNumberPixels += shot.pixelColor(x, y) == grid;
    return shot.pixelColor(onLine);
  };
  struct TCase {
    TCartwallOnAirMode mode;
    bool design;
    TCartwallOptions options;
    TCartwallNumbering numbering;
    bool lines;
    std::string number;  // of cell (1, 1)
  } cases[] = {
      {oamOnAir, false, {}, cnLeftToRight, false, ""},
      {oamOnAir, true, {}, cnLeftToRight, true, "6"},
      {oamOffAir, true, {}, cnTopToBottom, true, "5"},
      {oamPFL, false, {coAlwaysShowGrid}, cnLeftToRight, true, ""},
      {oamPFL, false, {coAlwaysShowGrid, coAlwaysShowGridNumbers}, cnLeftToRight, true, "6"},
      {oamOffAir, false, {coAlwaysShowGridNumbers}, cnLeftToRight, false, ""},
      {oamOnAir, true, {}, cnLeftToRightOccupied, true, ""},
      {oamOnAir, true, {}, cnTopToBottomOccupied, true, ""},
      {oamOnAir, true, {}, cnNone, true, ""},
  };
  for (const TCase& c : cases) {
    Cartwall->SetOnAirMode(c.mode);
    Cartwall->SetOptions(c.options);
    Cartwall->SetNumbering(c.numbering);
    Form->SetDesignMode(c.design);
    Flush();
    const std::string what = TEnum<TCartwallOnAirMode>::ToKey(c.mode) + (c.design ? " design " : " ") +
                             TEnum<TCartwallNumbering>::ToKey(c.numbering);
    EXPECT_EQ(Form->GridLinesShown(), c.lines) << what;
    EXPECT_EQ(Form->GridNumberText(1, 1), c.number) << what;
    int numberPixels = 0;
    const QColor line = probe(numberPixels);
    EXPECT_EQ(line, SkinColor(c.lines ? grids[c.mode] : backgrounds[c.mode])) << what;
    if (c.number.empty())
      EXPECT_EQ(numberPixels, 0) << what;
    else
      EXPECT_GT(numberPixels, 0) << what;
  }
}

TEST_F(CartwallPageView, RemovingACartRemovesOnlyItsPanel) {
  TRef<ICartwallItem> a = AddCart({0, 0, 1, 1}, "A"), b = AddCart({1, 0, 2, 1}, "B"), c = AddCart({2, 0, 3, 1}, "C");
  ShowPage();
  Form->SetDesignMode(true);
  Form->SelectItemInfo(InfoOf(c));
  TCartPlayerForm* panelA = InfoOf(a)->Form();
  TCartPlayerForm* panelC = InfoOf(c)->Form();
  const int widgets = Form->ItemsPanel()->findChildren<QWidget*>().size();

  Page->GetItems()->Remove(TRef<IInterface>(b.Get()));
  Flush();
  ASSERT_EQ(Form->ItemInfos().size(), 2u);
  EXPECT_EQ(InfoOf(a)->Form(), panelA);
  EXPECT_EQ(InfoOf(c)->Form(), panelC);
  EXPECT_EQ(InfoOf(b), nullptr);
  EXPECT_EQ(Form->SelectedItemInfo(), InfoOf(c));
  EXPECT_TRUE(InfoOf(c)->Selected());
  EXPECT_TRUE(InfoOf(c)->ResizeNode(0)->isVisible()) << "keeps its design mode";
  EXPECT_LT(Form->ItemsPanel()->findChildren<QWidget*>().size(), widgets) << "the panel, handles and button went";

  // A cart added later gets its panel in design mode; a moved one keeps its panel.
  TRef<ICartwallItem> d = AddCart({3, 2, 4, 3}, "D");
  Page->PositionItem(a, {0, 1, 0, 1});
  Flush();
  ASSERT_NE(InfoOf(d), nullptr);
  EXPECT_EQ(InfoOf(d)->Form()->geometry(), Cells({3, 2, 4, 3}));
  EXPECT_TRUE(InfoOf(d)->CloseButton()->isVisible());
  EXPECT_EQ(InfoOf(a)->Form(), panelA);
  EXPECT_EQ(panelA->geometry(), Cells({0, 1, 1, 2}));

  // The close button removes its cart; removing the selected cart clears the selection.
  QTest::mouseClick(InfoOf(c)->CloseButton(), Qt::LeftButton);
  Flush();
  EXPECT_EQ(InfoOf(c), nullptr);
  EXPECT_EQ(Form->SelectedItemInfo(), nullptr);
  EXPECT_EQ(Page->GetItems()->GetCount(), 2);
}

TEST_F(CartwallPageView, DropsBecomeCartsAtTheCellUnderTheMouse) {
  TRef<ICartwallItem> playing = AddCart({0, 0, 1, 1}, "Playing");
  TRef<ICartwallItem> idle = AddCart({1, 0, 2, 1}, "Idle");
  Page->GetPlayerControlOfItem(playing)->Play();
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return Page->GetPlayerControlOfItem(playing)->GetState() == psPlaying; }, 20000));
  Spy = MakeRef<TSpyPage>(Data(), Page);
  ShowPage(TRef<ICartwallPageControl>(Spy.Get()));
  ASSERT_NE(Form->DropTarget(), nullptr);
  Form->DropTarget()->DropProgress = TRef<IProgressIndicator>(MakeRef<test::TRecordingIndicator>().Get());

  std::vector<fs::path> files;
  for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
    files.push_back(Root.Path(name));
    fs::copy_file(Tone, files.back());
  }
  std::unique_ptr<QMimeData> data = FileDrag(files);
  const QPoint freeCell = Cells({2, 1, 3, 2}).center();
  ASSERT_TRUE(test::DragAndDrop(Form->ItemsPanel(), freeCell, data.get()));
  ASSERT_EQ(Spy->Calls.size(), 1u);
  EXPECT_THAT(Spy->Calls[0].Titles, ::testing::ElementsAre("one", "two", "three"));
  EXPECT_EQ(Spy->Calls[0].Point, (TPoint{2, 1}));
  EXPECT_TRUE(Spy->Calls[0].AllowReplace);

  // A cart that plays is not replaced: neither the page nor its panel takes the drop.
  EXPECT_FALSE(test::DragAndDrop(Form->ItemsPanel(), Cells(playing->GetRect()).center(), data.get()));
  EXPECT_FALSE(test::DragAndDrop(InfoOf(playing)->Form(), QPoint(10, 10), data.get()));
  EXPECT_EQ(Spy->Calls.size(), 1u);

  // Items dragged from a playlist view onto a cart panel reach the page through that panel, copied.
  TRef<IPlaylist> dragged = MakeRef<TPlaylist>(Data());
  dragged->Add(TRef<IInterface>(ToneItem("Dragged").Get()));
  std::unique_ptr<QMimeData> own(NewPlaylistMimeData(dragged));
  EXPECT_TRUE(test::DragAndDrop(InfoOf(idle)->Form(), QPoint(10, 10), own.get()));
  ASSERT_EQ(Spy->Calls.size(), 2u);
  EXPECT_THAT(Spy->Calls[1].Titles, ::testing::ElementsAre("Dragged"));
  EXPECT_EQ(Spy->Calls[1].Point, (TPoint{1, 0}));
  EXPECT_TRUE(Spy->Calls[1].AllowReplace);
  // The page gets a copy of what it is handed.
  InfoOf(idle)->OnPlaylistDropped(InfoOf(idle), dragged);
  ASSERT_EQ(Spy->Calls.size(), 3u);
  EXPECT_NE(Spy->Calls[2].Items.Get(), dragged.Get());
  EXPECT_NE(Spy->Calls[2].Items->GetItem(0).Get(), dragged->GetItem(0).Get());
  EXPECT_THAT(Spy->Calls[2].Titles, ::testing::ElementsAre("Dragged"));
}

TEST_F(CartwallPageView, OverlappingCartsFromAHandEditedPageBothShow) {
  TRef<ICartwallItem> first = AddCart({0, 0, 2, 2}, "First");
  // As a hand-edited page file may have it: the second cart shares a cell with the first.
  TRef<ICartwallItem> second = AddCart({3, 2, 4, 3}, "Second");
  second->SetRect({1, 1, 3, 2});
  ShowPage();
  Form->SetDesignMode(true);
  EXPECT_TRUE(InfoOf(first)->Form()->isVisible());
  EXPECT_TRUE(InfoOf(second)->Form()->isVisible());
  EXPECT_EQ(InfoOf(second)->Form()->geometry(), Cells({1, 1, 3, 2}));
  // A drag may only take it to free cells: one row down is free.
  const QPoint grip = Cells({1, 1, 3, 2}).center();
  Press(grip);
  Move(grip + QPoint(0, 112));
  Release(grip + QPoint(0, 112));
  EXPECT_EQ(second->GetRect(), (TRect{1, 2, 3, 3}));
  Press(Cells({1, 2, 3, 3}).center());
  Move(Cells({1, 2, 3, 3}).center() + QPoint(0, -112));
  Release(Cells({1, 2, 3, 3}).center() + QPoint(0, -112));
  EXPECT_EQ(second->GetRect(), (TRect{1, 2, 3, 3})) << "back onto the first cart is refused";
}

// A real cart playing its tone on the silent output: a click turns it to the playing colour and its
// count-down falls; at the end it shows the stopped colour again.
TEST_F(CartwallPageView, ACartPlaysItsToneCountsDownAndEndsStopped) {
  ShowPage();
  TRef<ICartwallItem> cart = AddCart({0, 0, 1, 1}, "Live");
  TCartPlayerForm* panel = InfoOf(cart)->Form();
  TRef<ICartPlayerControl> player = Page->GetPlayerControlOfItem(cart);
  const TCartwallOnAirMode mode = Cartwall->GetOnAirMode();
  const TColor itemColor = Supports<IAudioCartwallItem>(cart)->GetPlaylistItem()->GetColor();
  const TColor stopped = CartFaceColor(Skin, mode, itemColor, psStopped);
  const TColor playing = CartFaceColor(Skin, mode, itemColor, psPlaying);
  ASSERT_NE(stopped, playing);
  Flush();
  EXPECT_EQ(panel->FaceColor(), stopped);

  QTest::mouseClick(panel, Qt::LeftButton, {}, panel->rect().center());
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return panel->FaceColor() == playing; }, 10000))
      << "state " << int(player->GetState());
  // The time left, "-0:0s", seen at two moments at least a second apart, falls.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return panel->TimeText().rfind("-0:0", 0) == 0; }, 10000)) << panel->TimeText();
  const std::string first = panel->TimeText();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return panel->TimeText() < first || player->GetState() != psPlaying; }, 10000));
  EXPECT_LT(panel->TimeText(), first) << "the count-down falls: " << first << " then " << panel->TimeText();

  EXPECT_TRUE(test::ProcessEventsUntil([&] { return player->GetState() == psStopped; }, 20000));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return panel->FaceColor() == stopped; }, 10000));
}

TEST_F(CartwallPageView, ScreenshotInDesignModeWithACartSelected) {
  AddCart({0, 0, 1, 1}, "Station ID");
  TRef<ICartwallItem> selected = AddCart({1, 0, 3, 1}, "Morning Show Opener");
  AddCart({0, 1, 1, 3}, "Applause");
  AddCart({3, 2, 4, 3}, "Traffic Bed");
  ShowPage();
  Form->SetDesignMode(true);
  Form->SelectItemInfo(InfoOf(selected));
  Flush();
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(Form->grab().save(QString::fromStdString((folder / "cartwall_page_design.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok::cartpage_test
