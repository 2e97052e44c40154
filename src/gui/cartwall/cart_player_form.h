// TCartPlayerForm: the face of one cart on a cartwall page. It paints the cart's number, its title
// (or its icon) and its count-down in boxes of its own, colours itself by the cart's colour, the
// cartwall's on-air mode and the player's state (the rules of cartwall_skin.h), draws the progress
// bar, and runs the player's Click when pressed. The right button opens the cart's menu: options,
// settings, copy, close and the item editor.
//
//   TCartPlayerForm* cart = MakeForm<TCartPlayerForm>(pagePanel, &skin, player, page, cartwall, instance);
//   cart->OnPlaylistDropped = [](TCartPlayerForm*, const TRef<IPlaylist>& items) { ... };
//
// The visible carts of all windows share one 50 ms tick (hidden carts do not tick); a cart repaints
// on a tick only when its time text or its bar changed. Each cart observes its own player, cart, page
// and cartwall. GUI thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "engine/cartwall/cartwall_interfaces.h"
#include "engine/cartwall/cartwall_items.h"
#include "gui/base/gui_types.h"
#include "gui/base/instance_form.h"
#include "gui/cartwall/cartwall_skin.h"

class QMenu;

namespace tarvok {
class IPlaylist;
}

namespace tarvok::gui {

class TPlaylistDropTarget;

class TCartPlayerForm : public TBaseInstanceForm {
  Q_OBJECT

 public:
  // Asked before a left-button press runs the player's Click; clearing ioAccept stops it.
  using TMouseDownInterceptEvent = std::function<void(TCartPlayerForm* iSender, Qt::MouseButton iButton,
                                                      Qt::KeyboardModifiers iShift, int iX, int iY, bool& ioAccept)>;
  using TPlaylistEvent = std::function<void(TCartPlayerForm* iSender, const TRef<IPlaylist>& iItems)>;

  static constexpr int kProgressBarHeight = 12;

  TCartPlayerForm(QWidget* iOwner, const TCartwallSkin* iSkin, const TRef<ICartPlayerControl>& iPlayerControl,
                  const TRef<ICartwallPageControl>& iPage, const TRef<ICartwallControl>& iCartwallControl,
                  const TRef<IInstanceData>& iInstance);
  ~TCartPlayerForm() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  TMouseDownInterceptEvent OnMouseDownIntercept;
  TPlaylistEvent OnPlaylistDropped;

  // Title, number and colour from the cart, its player and the cartwall; then one time step.
  void UpdateDisplay();
  // The time text and the bar; repaints only what changed.
  void TimerStep();

  const TRef<IAudioCartwallItem>& Item() const { return fItem; }
  const std::string& NumberText() const { return fCaptions[0]; }
  const std::string& TitleText() const { return fCaptions[1]; }
  const std::string& TimeText() const { return fCaptions[2]; }
  TColor FaceColor() const { return fFaceColor; }
  bool ProgressBarVisible() const { return fProgressBarVisible; }
  QRect IndexRect() const { return fIndexRect; }
  QRect TitleRect() const { return fTitleRect; }
  QRect TimeRect() const { return fTimeRect; }
  int IconSize() const { return fIconSize; }
  // Loads the icon when the cache is stale; null when the cart shows its title.
  const QImage& Icon();
  QMenu* PopupMenu() const { return fPopup; }
  // Fills the menu as it is about to open (options ticked, Close enabled or not).
  void PreparePopup();
  TPlaylistDropTarget* DropTarget() const { return fDropTarget.get(); }
  // How many paints the form has had; lets a caller see that a tick changed nothing.
  int PaintCount() const { return fPaintCount; }

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void paintEvent(QPaintEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  void showEvent(QShowEvent* iEvent) override;
  void hideEvent(QHideEvent* iEvent) override;

 private:
  void LayoutBoxes();
  void BuildPopup();
  void ShowItemProperties();
  void ShowCartSettings();
  void CopyCart();
  void CloseCart();
  // The count-down's bar position in pixels of the bar box; -1 without a source.
  int BarPixel() const;

  const TCartwallSkin* fSkin;
  TRef<ICartPlayerControl> fPlayerControl;
  TRef<ICartwallPageControl> fCartwallPage;
  TRef<ICartwallControl> fCartwallControl;
  TRef<IAudioCartwallItem> fItem;
  TRef<IPlaylistItem> fObservedItem;
  TProgressBarOptions fProgressBarOptions;
  std::string fCaptions[3];
  TColor fFaceColor = 0;
  TCartwallOnAirMode fMode = oamOnAir;
  TPlayerState fState = psStopped;
  bool fShowIndex = true;
  bool fProgressBarVisible = false;
  int fLastBarPixel = -2;
  QRect fIndexRect, fTitleRect, fTimeRect, fBarRect;
  int fIconSize = 1;
  QImage fIconCachePNG;
  bool fIconCacheValid = false;
  QMenu* fPopup = nullptr;
  QMenu* fOptionsMenu = nullptr;
  QAction* fCloseAction = nullptr;
  std::unique_ptr<TPlaylistDropTarget> fDropTarget;
  int fPaintCount = 0;
};

}  // namespace tarvok::gui
