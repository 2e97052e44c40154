// The cart panel on the engine's page and carts: colour and time text by the player's state and
// the on-air mode, presses through the intercept, the cart menu, drops, boxes at small sizes, the
// icon, and a screenshot of one cart in four states. The player is a spy so that every state can be
// shown without sound.
#include "gui/cartwall/cart_player_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <filesystem>
#include <memory>

#include "cartwall_gui_fixtures.h"
#include "classes/sxml.h"
#include "gui/base/button_skin.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/skinned_button.h"
#include "playlist/playlist.h"

namespace tarvok::cartpanel_test {
namespace {

using namespace gui;

// A player whose state the test sets; counts the clicks.
class TSpyCartPlayer : public TUpdateObject, public virtual ICartPlayerControl {
 public:
  TSpyCartPlayer(const TRef<IInstanceData>& iInstance, const TRef<IAudioCartwallItem>& iItem)
      : TUpdateObject(iInstance), fItem(iItem) {
    // Changes made through SetValue are announced under this name, which is how a panel learns of
    // a new state.
    fChangeMessage = "CARTPLAYER_CHANGE";
  }
  TRef<IAudioCartwallItem> GetItem() override { return fItem; }
  TPlayerState GetState() override { return GetValue(State); }
  // Without a source control there is no position to count down from, so the time text stays empty
  // while the player plays.
  TRef<ISourceControl> GetCurrentSourceControl() override { return nullptr; }
  std::string GetErrorMessage() override { return {}; }
  void Play() override {}
  void Pause() override {}
  void Stop() override {}
  void FadeOut() override {}
  void StopOrFadeOut() override {}
  void Click() override { ++Clicks; }
  void ExecuteCommand(const std::string&) override {}
  void ExecuteItemCommand(TCartwallItemCommand) override {}
  // Going through SetValue announces the change. Writing State directly does not, which is enough
  // only before a form has been made for the player.
  void Set(TPlayerState iState) { SetValue(State, iState); }

  TPlayerState State = psStopped;
  int Clicks = 0;

 private:
  TRef<IAudioCartwallItem> fItem;
};

// A cartwall of the modes and options the test sets.
class TModeCartwall : public TUpdateObject, public virtual ICartwallControl {
 public:
  explicit TModeCartwall(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
    fChangeMessage = "CARTWALLCONTROL_CHANGE";
  }
  TRef<ICartwallPageControlList> GetPages() override { return nullptr; }
  // The grid of 4 by 1 must agree with the player count of 4 below.
  int32_t GetGridWidth() override { return 4; }
  int32_t GetGridHeight() override { return 1; }
  int32_t GetPlayerCount() override { return 4; }
  int32_t GetPadding() override { return 4; }
  void SetPadding(int32_t) override {}
  int32_t GetDefaultWidth() override { return 1; }
  void SetDefaultWidth(int32_t) override {}
  int32_t GetDefaultHeight() override { return 1; }
  void SetDefaultHeight(int32_t) override {}
  // Options and the on-air mode are the two settings that can be changed and announce it. The
  // other setters ignore their value and the getters return constants.
  TCartwallOptions GetOptions() override { return GetValue(Options); }
  void SetOptions(const TCartwallOptions& iValue) override { SetValue(Options, iValue); }
  TCartwallNumbering GetNumbering() override { return cnLeftToRight; }
  void SetNumbering(TCartwallNumbering) override {}
  TCartwallOnAirMode GetOnAirMode() override { return GetValue(Mode); }
  void SetOnAirMode(TCartwallOnAirMode iValue) override { SetValue(Mode, iValue); }
  TRef<ICartwallPageControl> GetActivePage() override { return nullptr; }
  void SetActivePage(const TRef<ICartwallPageControl>&) override {}
  // The array is emptied, so a caller does not go on with states from an earlier call.
  void GetActivePagePlayerStates(TPlayerStateArray& oStates) override { oStates.clear(); }
  TRef<ICartwallPageControl> CreatePage() override { return nullptr; }
  void LoadPageListFromXML(const TRef<ISXMLNode>&) override {}
  TRef<ISXMLNode> SavePageListAsXML(const TRef<ISXMLDocument>&) override { return nullptr; }

  TCartwallOptions Options;
  TCartwallOnAirMode Mode = oamOnAir;
};

class CartPlayerForm : public test::TCartwallGuiTest {
 protected:
  void SetUp() override {
    // The base comes first, because Data, AddCart and Page used below belong to it. The cart must
    // exist before the player that is built on it.
    TCartwallGuiTest::SetUp();
    Cartwall = MakeRef<TModeCartwall>(Data());
    Cart = Supports<IAudioCartwallItem>(AddCart("Morning Jingle", "{C1}"));
    Player = MakeRef<TSpyCartPlayer>(Data(), Cart);
  }
  void TearDown() override {
    // The forms hold the player and the cartwall, so they go first. The base is torn down last,
    // when nothing made from its data is left here.
    fForms.clear();
    Player = nullptr;
    Cartwall = nullptr;
    Cart = nullptr;
    TCartwallGuiTest::TearDown();
  }
  TCartPlayerForm* NewForm(const TRef<TSpyCartPlayer>& iPlayer = nullptr) {
    // Without an argument the form gets the fixture's own player. A test that needs several states
    // at once passes its own.
    TRef<ICartPlayerControl> player(iPlayer ? iPlayer.Get() : Player.Get());
    // The skin is handed over as a plain pointer. Skin is declared before fForms and so outlives
    // the forms.
    fForms.emplace_back(MakeForm<TCartPlayerForm>(nullptr, &Skin, player, TRef<ICartwallPageControl>(Page.Get()),
                                                  TRef<ICartwallControl>(Cartwall.Get()), Data()));
    return fForms.back().get();
  }
  static void Flush(TCartPlayerForm* iForm) {
    QApplication::processEvents();
    // Quiesce lets the dispatcher finish its messages. Their handlers may post new Qt events, so
    // the events are processed once more afterwards.
    test::Quiesce(iForm->Instance()->GetMessageDispatcher().Get());
    QApplication::processEvents();
  }
  // The colour belongs to the playlist item behind the cart, not to the cart itself.
  void SetItemColor(TColor iColor) { Cart->GetPlaylistItem()->SetColor(iColor); }

  TCartwallSkin Skin;
  TRef<TModeCartwall> Cartwall;
  TRef<IAudioCartwallItem> Cart;
  TRef<TSpyCartPlayer> Player;
  std::vector<std::unique_ptr<TCartPlayerForm>> fForms;
};

TEST_F(CartPlayerForm, ColourAndTimeFollowThePlayerAndTheMode) {
  SetItemColor(0x00FFFF);
  TCartPlayerForm* form = NewForm();
  EXPECT_EQ(form->TitleText(), "Morning Jingle");
  EXPECT_EQ(form->NumberText(), Cart->GetIndex() >= 1 ? std::to_string(Cart->GetIndex()) : "");
  // The face depends on mode and state together. On air, an error replaces the item's colour
  // 0x00FFFF and loading scales its lightness by 0.6. Off air the mode's player colour wins, even
  // for an error. The time text follows the state alone, so ERROR shows in both modes.
  struct Case {
    TCartwallOnAirMode mode;
    TPlayerState state;
    TColor face;
    const char* time;
  } cases[] = {
      {oamOnAir, psPlaying, 0x00FFFF, ""},  // no source control: no count-down
      {oamOnAir, psError, Skin.Colors[ccError], "ERROR"},
      {oamOnAir, psLoading, ScaleLightness(0x00FFFF, 0.6f), "LOADING"},
      {oamOffAir, psPlaying, Skin.OnAirModeColors[oamOffAir][ccPlayer], ""},
      {oamOffAir, psError, Skin.OnAirModeColors[oamOffAir][ccPlayer], "ERROR"},
      {oamPFL, psFading, 0x00FFFF, "FADE"},
  };
  for (const Case& c : cases) {
    Cartwall->SetOnAirMode(c.mode);
    Player->Set(c.state);
    Flush(form);
    EXPECT_EQ(form->FaceColor(), c.face) << c.mode << "/" << c.state;
    EXPECT_EQ(form->TimeText(), c.time) << c.mode << "/" << c.state;
  }
  // An item without a colour of its own shows the mode's player colour.
  Cartwall->SetOnAirMode(oamOnAir);
  Player->Set(psPlaying);
  // The state is playing on air, where the item's colour would normally show. With that colour
  // gone, the mode's own is the one left.
  SetItemColor(kCartColorNone);
  Flush(form);
  EXPECT_EQ(form->FaceColor(), Skin.OnAirModeColors[oamOnAir][ccPlayer]);
}

TEST_F(CartPlayerForm, OneCartsPlayerRepaintsOnlyThatCartAndAnIdleTickPaintsNothing) {
  // Both panels show the same cart and differ only in their player. A panel that took any player's
  // change for its own would show ERROR on the first one too.
  TRef<TSpyCartPlayer> other = MakeRef<TSpyCartPlayer>(Data(), Cart);
  TCartPlayerForm* first = NewForm();
  TCartPlayerForm* second = NewForm(other);
  first->resize(120, 90);
  second->resize(120, 90);
  first->show();
  second->show();
  Flush(first);
  // The first paints after showing must be over before the counters are read, or a late one would
  // look like a repaint by the idle tick.
  QTest::qWait(200);
  const int firstPaints = first->PaintCount(), secondPaints = second->PaintCount();
  // Shared ticks pass, and one more step: nothing changed, so nothing is painted.
  first->TimerStep();
  QTest::qWait(200);
  EXPECT_EQ(first->PaintCount(), firstPaints);
  EXPECT_EQ(second->PaintCount(), secondPaints);
  other->Set(psError);
  Flush(second);
  // One change may lead to more than one paint, so the count only has to grow.
  EXPECT_GT(second->PaintCount(), secondPaints);
  EXPECT_EQ(second->TimeText(), "ERROR");
  EXPECT_EQ(first->TimeText(), "");
}

TEST_F(CartPlayerForm, LeftPressClicksUnlessTheInterceptRefuses) {
  TCartPlayerForm* form = NewForm();
  auto press = [&](Qt::MouseButton iButton) {
    // sendEvent delivers the press before it returns, so the click count can be checked at once.
    // No release is sent: the press alone must trigger the click.
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), iButton, iButton, Qt::NoModifier);
    QApplication::sendEvent(form, &event);
  };
  press(Qt::LeftButton);
  EXPECT_EQ(Player->Clicks, 1);
  press(Qt::MiddleButton);
  EXPECT_EQ(Player->Clicks, 1);
  int asked = 0;
  form->OnMouseDownIntercept = [&](TCartPlayerForm* iSender, Qt::MouseButton, Qt::KeyboardModifiers, int iX, int iY,
                                   bool& ioAccept) {
    EXPECT_EQ(iSender, form);
    EXPECT_EQ(QPoint(iX, iY), QPoint(10, 10));
    EXPECT_TRUE(ioAccept);
    ++asked;
    // The intercept is asked with ioAccept already true. It accepts the first press and refuses
    // the second, so two presses raise the clicks from 1 to just 2.
    ioAccept = asked == 1;
  };
  press(Qt::LeftButton);
  press(Qt::LeftButton);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Player->Clicks, 2);
}

TEST_F(CartPlayerForm, OptionsMenuWritesTheWholeSetAndCloseWaitsForThePlayer) {
  Cart->SetOptions({cioExitLoop, cioNoIcon});
  TCartPlayerForm* form = NewForm();
  // The menu is brought up to date without being opened, so its actions can be read and triggered
  // directly.
  form->PreparePopup();
  QMenu* options = form->PopupMenu()->findChild<QMenu*>("miOptions");
  ASSERT_NE(options, nullptr);
  ASSERT_EQ(options->actions().size(), 4);
  EXPECT_EQ(options->actions()[0]->text(), "Enable loop");
  EXPECT_FALSE(options->actions()[0]->isChecked());
  EXPECT_TRUE(options->actions()[1]->isChecked());
  // The first action stands for cioLoop. Triggering it must add that option and keep the other
  // two, including cioNoIcon, because the whole set is written back.
  options->actions()[0]->trigger();
  EXPECT_EQ(Cart->GetOptions(), (TCartwallItemOptions{cioLoop, cioExitLoop, cioNoIcon}));

  QAction* close = form->PopupMenu()->findChild<QAction*>("miClose");
  ASSERT_NE(close, nullptr);
  // The action is looked up once, so PreparePopup has to update it and not create a new one.
  // Playing and fading block closing, while paused and stopped allow it.
  for (auto [state, enabled] : {std::pair{psPlaying, false}, {psFading, false}, {psPaused, true}, {psStopped, true}}) {
    Player->Set(state);
    form->PreparePopup();
    EXPECT_EQ(close->isEnabled(), enabled) << state;
  }
  const int before = Page->GetItems()->GetCount();
  // The loop ended with a stopped player, so the action is enabled. A disabled action would ignore
  // the trigger and the count would stay.
  close->trigger();
  EXPECT_EQ(Page->GetItems()->GetCount(), before - 1);
}

TEST_F(CartPlayerForm, DropsNeedAPlayableFirstItem) {
  TCartPlayerForm* form = NewForm();
  TRef<IPlaylist> dropped;
  form->OnPlaylistDropped = [&](TCartPlayerForm*, const TRef<IPlaylist>& iItems) { dropped = iItems; };
  auto canDrop = [&](const TRef<IPlaylist>& iItems) {
    // The flag starts as false, so a drop counts as accepted only when the handler says so.
    bool accept = false;
    form->DropTarget()->OnCanDrop(form->DropTarget(), iItems, accept);
    return accept;
  };
  TRef<TPlaylist> playable = MakeRef<TPlaylist>(Data());
  TRef<test::TCaptionCartItem> item = MakeRef<test::TCaptionCartItem>(Data());
  playable->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
  ASSERT_TRUE(item->IsPlayable());
  EXPECT_TRUE(canDrop(TRef<IPlaylist>(playable.Get())));
  // An empty playlist has no first item to play, and a null one must be refused without being
  // used.
  EXPECT_FALSE(canDrop(TRef<IPlaylist>(MakeRef<TPlaylist>(Data()).Get())));
  EXPECT_FALSE(canDrop(nullptr));
  form->DropTarget()->OnDrop(form->DropTarget(), TRef<IPlaylist>(playable.Get()));
  // The pointers are compared, so the form has to pass on the very playlist it received and not a
  // copy.
  EXPECT_EQ(dropped.Get(), static_cast<IPlaylist*>(playable.Get()));
}

TEST_F(CartPlayerForm, SmallPanelsDropTheBarFirstAndZeroSizeDrawsNothing) {
  TCartPlayerForm* form = NewForm();
  form->show();  // a hidden widget gets its resize events only when shown
  const int index = FontPixelHeight(Skin.Fonts[cfIndex].Size) + 8;
  // Each of the three boxes needs its font's height plus 8 pixels. This is the sum for number,
  // title and time, without the progress bar.
  const int needed = index + FontPixelHeight(Skin.Fonts[cfTitle].Size) + 8 + FontPixelHeight(Skin.Fonts[cfTime].Size) + 8;
  form->resize(100, needed + TCartPlayerForm::kProgressBarHeight);
  EXPECT_TRUE(form->ProgressBarVisible());
  // At the exact sum the bar still fits. One pixel less and the bar goes, while the number box
  // keeps its full height.
  form->resize(100, needed + TCartPlayerForm::kProgressBarHeight - 1);
  EXPECT_FALSE(form->ProgressBarVisible());
  EXPECT_GE(form->IndexRect().height(), index);
  form->resize(0, 0);
  EXPECT_FALSE(form->ProgressBarVisible());
  EXPECT_TRUE(form->TitleRect().isEmpty());
  // The canvas has one pixel because a QImage of size 0 would be null and could not be painted on.
  QImage canvas(1, 1, QImage::Format_ARGB32);
  form->render(&canvas);  // must not divide by zero or draw outside
}

TEST_F(CartPlayerForm, IconFillsTheTitleBoxLessItsMarginsAndABrokenOneShowsTheTitle) {
  // The option has to be on before the form is made, so that the icon is asked for at all.
  Cartwall->SetOptions({coShowIcons});
  const std::filesystem::path good = fRoot.Path() / "logo.png";
  const std::filesystem::path broken = fRoot.Path() / "broken.png";
  // The picture is twice as wide as it is high, so a distorted icon shows up in the width check.
  QImage logo(40, 20, QImage::Format_ARGB32);
  logo.fill(Qt::darkGreen);
  ASSERT_TRUE(logo.save(QString::fromStdString(good.string())));
  // The file exists but cannot be decoded, which is a different case from a missing one.
  test::WriteFile(broken, "not a picture");

  Cart->GetPlaylistItem()->SetIconFilename(good.string());
  TCartPlayerForm* form = NewForm();
  form->resize(242, 164);
  Flush(form);
  // The margin is taken off at the top and at the bottom. The next check makes sure that a useful
  // size is left, so the comparisons do not pass on an empty box.
  const int expected = form->TitleRect().height() - 2 * Skin.Dimensions[cdIconMargin];
  ASSERT_GT(expected, 8);
  EXPECT_EQ(form->IconSize(), expected);
  ASSERT_FALSE(form->Icon().isNull());
  EXPECT_EQ(form->Icon().height(), expected);
  // The height is the limit and the width follows in the ratio 40:20, so an icon 50 high would be
  // 100 wide.
  EXPECT_EQ(form->Icon().width(), 2 * expected);

  Cart->GetPlaylistItem()->SetIconFilename(broken.string());
  // The same form had a valid icon before, so the old one must be dropped and not kept when the
  // new file fails.
  Flush(form);
  EXPECT_TRUE(form->Icon().isNull());
}

TEST_F(CartPlayerForm, ScreenshotOfFourStates) {
  SetItemColor(0x00C0FF);
  QWidget host;
  host.resize(4 * 150, 120);
  struct Shown {
    TCartwallOnAirMode mode;
    TPlayerState state;
  } shown[] = {{oamOnAir, psPlaying}, {oamOnAir, psPaused}, {oamOnAir, psError}, {oamOffAir, psPlaying}};
  // Each form has a player of its own that keeps its state, while the cartwall and its mode are
  // shared.
  std::vector<TRef<TSpyCartPlayer>> players;
  std::vector<QImage> images;
  for (const Shown& s : shown) {
    Cartwall->SetOnAirMode(s.mode);
    players.push_back(MakeRef<TSpyCartPlayer>(Data(), Cart));
    // The state is written directly because the form is made afterwards and needs no message to
    // see it.
    players.back()->State = s.state;
    TCartPlayerForm* form = NewForm(players.back());
    form->resize(150, 120);
    // The picture is taken at once, before the next pass changes the mode that this form reads
    // too.
    images.push_back(form->grab().toImage());
  }
  QImage sheet(4 * 150, 120, QImage::Format_ARGB32);
  QPainter p(&sheet);
  // The four pictures stand at 0, 150, 300 and 450 and cover the whole sheet, whose pixels are
  // undefined until then.
  for (int i = 0; i < 4; ++i) p.drawImage(i * 150, 0, images[static_cast<size_t>(i)]);
  // The painter must be finished before the image is saved.
  p.end();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(sheet.save(QString::fromStdString((folder / "cart_player_form.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok::cartpanel_test
