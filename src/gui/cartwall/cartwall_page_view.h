// One cartwall page on screen: TCartwallPageForm paints the cartwall's grid and puts a cart panel
// (TCartPlayerForm) over it for every cart of the page, at the cart's cells. TCartwallItemInfo ties
// one cart of the page to its panel; in design mode it adds eight resize handles and a close button,
// and a press on the panel itself drags the cart by whole cells instead of starting it. Items dropped
// on the page (from the playlist views, the browsers or a file manager) become carts at the cell
// under the mouse.
//
//   TCartwallPageForm* page = MakeForm<TCartwallPageForm>(tab, &skin, pageControl, cartwall, instance);
//   page->OnToggleDesignMode = [&](TCartwallPageForm*) { window->ToggleDesignMode(); };
//   page->SetDesignMode(true);
//
// The page model (carts, players, positions) is the engine's; these classes change it only through
// the page's PositionItem, AddPlaylistItems and item list. Nothing is laid out or hit-tested while
// the page's client area or the grid has no size (a hidden tab, a minimised window). GUI thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cartwall/cartwall_interfaces.h"
#include "gui/base/instance_form.h"
#include "gui/cartwall/cartwall_skin.h"

class QMouseEvent;

namespace tarvok {
class IPlaylist;
class TVCLMessageQueue;
}  // namespace tarvok

namespace tarvok::gui {

class TALButtonSkin;
class TALGraphicButton;
class TCartPlayerForm;
class TCartwallPageForm;
class TPlaylistDropTarget;
struct TPngImageList;

// ---- Grid arithmetic ---------------------------------------------------------------------------

// Round to nearest, halves to even (2.5 -> 2, 3.5 -> 4, -0.5 -> 0).
int RoundHalfEven(double iValue);

// The grid of a page: its size in cells and the pixel gap kept around every cart.
struct TCartwallGrid {
  int Width = 0;
  int Height = 0;
  int Padding = 0;
  // Whether cells can be computed in a client of iClient: neither the grid nor the client is empty.
  bool Usable(QSize iClient) const {
    return Width > 0 && Height > 0 && iClient.width() > 0 && iClient.height() > 0;
  }
};

// The panel rectangle of a cart covering iCells (right and bottom exclusive) in a client of iClient;
// none while the grid or the client has no size.
std::optional<QRect> CartPanelRect(const TRect& iCells, QSize iClient, const TCartwallGrid& iGrid);
// The cell under iPoint of a client of iClient: column trunc(W x / client width), row likewise. None
// while the grid or the client has no size; points outside the client give cells outside the grid.
std::optional<TPoint> ClientToGridCell(QPoint iPoint, QSize iClient, const TCartwallGrid& iGrid);
// The pixel rectangle of cell (iColumn, iRow) as the grid is painted.
QRect GridCellRect(int iColumn, int iRow, QSize iClient, const TCartwallGrid& iGrid);
// The number the grid shows in cell (iColumn, iRow): left to right r * W + c + 1, top to bottom
// c * H + r + 1; 0 (none) for the other numberings.
int GridCellNumber(TCartwallNumbering iNumbering, int iColumn, int iRow, const TCartwallGrid& iGrid);

// Handles of a cart in design mode: 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right,
// 5 bottom, 6 bottom-left, 7 left, and 8 the move handle (the panel itself).
inline constexpr int kCartMoveHandle = 8;
inline constexpr int kCartHandleCount = 9;

// The cells a cart of iCartWidth x iCartHeight cells would cover after handle iHandle brought its
// panel to iBounds (pixels of the panel's parent, right and bottom exclusive): left and top rounded to whole cells and kept
// in the grid (a move keeps the whole cart in), width and height rounded, at least one cell and at
// most what is left of the grid. Right and bottom inclusive, as PositionItem takes them. None while
// the grid or the client has no size.
std::optional<TRect> DraggedCartCells(int iHandle, const TRect& iBounds, int iCartWidth, int iCartHeight,
                                      QSize iClient, const TCartwallGrid& iGrid);

// ---- One cart ---------------------------------------------------------------------------------

class TCartwallItemInfo : public QObject {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(TCartwallItemInfo* iSender)>;
  using TPlaylistEvent = std::function<void(TCartwallItemInfo* iSender, const TRef<IPlaylist>& iItems)>;

  static constexpr int kHandleSize = 5;
  static constexpr int kMoveHandleSize = 8;
  static constexpr int kCloseButtonSize = 20;

  // Makes the cart's panel on iParent, the handles and the close button, and lays them out. EMessage
  // "Invalid item class" when the cart is no audio cart.
  TCartwallItemInfo(const TRef<IInstanceData>& iInstance, const TCartwallSkin* iSkin, const TRef<ICartwallItem>& iItem,
                    const TRef<ICartPlayerControl>& iPlayerControl, const TRef<ICartwallPageControl>& iPage,
                    const TRef<ICartwallControl>& iCartwallControl, QWidget* iParent);
  ~TCartwallItemInfo() override;
  TCartwallItemInfo(const TCartwallItemInfo&) = delete;
  TCartwallItemInfo& operator=(const TCartwallItemInfo&) = delete;

  // Lays the panel out from the cart's cells, then the handles and the close button.
  void Resize();
  void SetDesignMode(bool iValue);
  bool DesignMode() const { return fDesignMode; }
  void SetSelected(bool iValue);
  bool Selected() const { return fSelected; }

  const TRef<ICartwallItem>& Item() const { return fItem; }
  TCartPlayerForm* Form() const { return fForm; }
  QWidget* ResizeNode(int iIndex) const { return fResizeNodes[static_cast<size_t>(iIndex)]; }
  TALGraphicButton* CloseButton() const { return fCloseButton; }
  bool NodePositioning() const { return fNodePositioning; }

  TNotifyEvent OnSelect;
  TNotifyEvent OnClose;
  TPlaylistEvent OnPlaylistDropped;

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  TCartwallGrid Grid() const;
  void PlaceHandles();
  void ColorHandles();
  // iAt in the coordinates of the panel's parent.
  void BeginDrag(int iHandle, QPoint iAt);
  void DragTo(QPoint iAt);
  void EndDrag();
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);

  TRef<IInstanceData> fInstance;
  TRef<ICartwallControl> fCartwallControl;
  TRef<ICartwallPageControl> fPage;
  TRef<ICartPlayerControl> fPlayerControl;
  TRef<ICartwallItem> fItem;
  const TCartwallSkin* fSkin;
  QWidget* fParent;
  TCartPlayerForm* fForm = nullptr;
  std::array<QWidget*, kCartHandleCount> fResizeNodes{};
  TALGraphicButton* fCloseButton = nullptr;
  std::unique_ptr<TALButtonSkin> fCloseButtonSkin;
  std::unique_ptr<TPngImageList> fCloseButtonImages;
  bool fNodePositioning = false;
  int fDragHandle = -1;
  QPoint fOldPos;
  QRect fOldBounds;
  bool fDesignMode = false;
  bool fSelected = false;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;
};

// ---- The page ---------------------------------------------------------------------------------

// The client of a page: paints the grid and parents the cart panels.
class TCartwallItemsPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TCartwallItemsPanel(TCartwallPageForm* iPage);

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;

 private:
  TCartwallPageForm* fPage;
};

class TCartwallPageForm : public TBaseInstanceForm {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(TCartwallPageForm* iSender)>;

  TCartwallPageForm(QWidget* iOwner, const TCartwallSkin* iSkin, const TRef<ICartwallPageControl>& iPage,
                    const TRef<ICartwallControl>& iCartwallControl, const TRef<IInstanceData>& iInstance);
  ~TCartwallPageForm() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Lays out all carts again.
  void ForceResize();
  void SetDesignMode(bool iValue);
  bool DesignMode() const { return fDesignMode; }
  // The cell under a point of pnlItems; none while the grid or pnlItems has no size.
  std::optional<TPoint> ClientToGrid(QPoint iPoint) const;
  // The first cart info whose cells hold iCell (right and bottom exclusive); null when none.
  TCartwallItemInfo* GetItemInfoAtGridPoint(TPoint iCell) const;
  // New carts for the items from the cell under the mouse on, replacing the cart there when the page
  // lets it go: one AddPlaylistItems with a copy of the items.
  void AudioItemsDropped(const TRef<IPlaylist>& iItems);
  // The background in the colour of the on-air mode; the grid repainted.
  void UpdateControls();
  // Keeps the page's carts and the infos in step, changing as few panels as possible.
  void SyncItems();
  // Makes iInfo (or none) the selected cart.
  void SelectItemInfo(TCartwallItemInfo* iInfo);

  // The text the grid shows in a cell: empty unless numbers are shown (design mode, or the options
  // "always show grid" and "always show grid numbers") and the numbering numbers every cell.
  std::string GridNumberText(int iColumn, int iRow) const;
  // Whether the grid lines are drawn: design mode or "always show grid".
  bool GridLinesShown() const;

  const TRef<ICartwallPageControl>& PageControl() const { return fPageControl; }
  TCartwallItemInfo* SelectedItemInfo() const { return fSelectedItemInfo; }
  const std::vector<std::unique_ptr<TCartwallItemInfo>>& ItemInfos() const { return fCurrentItems; }
  QWidget* ItemsPanel() const { return pnlItems; }
  TPlaylistDropTarget* DropTarget() const { return fDropTarget.get(); }

  TNotifyEvent OnToggleDesignMode;
  TNotifyEvent OnSelectionChange;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void showEvent(QShowEvent* iEvent) override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  friend class TCartwallItemsPanel;
  TCartwallGrid Grid() const;
  void PaintGrid(QWidget* iTarget);
  void BackgroundPressed(QMouseEvent* iEvent);
  void BackgroundDoubleClicked(QMouseEvent* iEvent);
  void InstallDropTarget();
  // Whether items dropped at the cell may become carts there (the OLE rule).
  bool CanDropAt(const std::optional<TPoint>& iCell, const TRef<IPlaylist>& iItems) const;
  TCartwallItemInfo* NewItemInfo(const TRef<ICartwallItem>& iItem, const TRef<ICartPlayerControl>& iPlayer);
  void RemoveCart(TCartwallItemInfo* iInfo);

  bool fFirstShow = true;
  TRef<ICartwallControl> fCartwallControl;
  TRef<ICartwallPageControl> fPageControl;
  const TCartwallSkin* fSkin;
  std::vector<std::unique_ptr<TCartwallItemInfo>> fCurrentItems;
  bool fDesignMode = false;
  std::unique_ptr<TPlaylistDropTarget> fDropTarget;
  TCartwallItemInfo* fSelectedItemInfo = nullptr;
  TCartwallItemsPanel* pnlItems = nullptr;
  // The cell of the drag over the page in progress; set by the drag events, cleared when it ends.
  std::optional<TPoint> fDragCell;
  bool fDragOverPage = false;
};

}  // namespace tarvok::gui
