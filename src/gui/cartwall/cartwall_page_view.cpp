/*
 * Draws one cartwall page and turns mouse and drag input into changes of the page model. The free
 * functions convert between pixels and grid cells; layout, hit testing, dragging and painting all
 * go through them, so they agree on the same grid. Input does not edit the set of infos itself: a
 * drag calls PositionItem, a drop AddPlaylistItems, a close button removes the cart from the
 * page's list. Change messages then lead back to Resize for one cart or SyncItems for the page.
 * fDragCell carries the target cell from the drag events to the drop code, so it must be set
 * before AudioItemsDropped runs.
 */
#include "gui/cartwall/cartwall_page_view.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "classes/common_subsequence.h"
#include "classes/message_queue.h"
#include "gui/base/button_skin.h"
#include "gui/base/list_view.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/cartwall/cart_player_form.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The icon of the close button: "cancel" of the images folder when a station put one there, else the
// icon theme's 16-pixel cancel action.
constexpr const char* kCartCloseIcon = "cancel";
constexpr const char* kCartCloseThemeIcon = "oxygen__16x16__actions__dialog-cancel";
constexpr int kGridFontSize = 24;

// Identity of a cart whichever of its interfaces is at hand.
const void* CartIdentity(ICartwallItem* iItem) { return iItem ? dynamic_cast<const void*>(iItem) : nullptr; }

// Converting a double outside the range of int is undefined behaviour, so the value is clamped
// first. NaN would pass through std::clamp unchanged and therefore gets its own test.
int ClampInt(double iValue) {
  constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  if (std::isnan(iValue)) return 0;
  return static_cast<int>(std::clamp(iValue, lo, hi));
}

// Work of event handlers that must not leave them: errors go to the system log.
template <class F>
void PageGuarded(const TRef<IInstanceData>& iInstance, F&& iWork) {
  // The work runs at once, inside this call, so lambdas that capture locals by reference are fine.
  // After a logged error the caller simply continues with its next statement; code that must run
  // either way belongs after the call.
  try {
    iWork();
  } catch (const std::exception& e) {
    InstanceSystemLog(iInstance, lcError, e.what());
  }
}

// Handles are numbered clockwise from the top-left corner, so opposite handles differ by four and
// share a cursor: 0 and 4 both lie on the falling diagonal. The move handle falls to the default.
Qt::CursorShape HandleCursor(int iHandle) {
  switch (iHandle) {
    case 0:
    case 4:
      return Qt::SizeFDiagCursor;
    case 1:
    case 5:
      return Qt::SizeVerCursor;
    case 2:
    case 6:
      return Qt::SizeBDiagCursor;
    case 3:
    case 7:
      return Qt::SizeHorCursor;
    default:
      return Qt::SizeAllCursor;
  }
}

}  // namespace

// ---- Grid arithmetic ---------------------------------------------------------------------------

int RoundHalfEven(double iValue) {
  const double floor = std::floor(iValue);
  // The fraction is measured from the floor and so is never negative, also below zero: -0.5 has
  // floor -1 and fraction 0.5, and as -1 is odd the result goes up to 0. NaN and infinities fail
  // both comparisons and are left to ClampInt.
  const double fraction = iValue - floor;
  double result = floor;
  if (fraction > 0.5)
    result = floor + 1;
  else if (fraction == 0.5)
    result = std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
  return ClampInt(result);
}

// Position and size are rounded separately, then the padding is taken off on both sides. With 8
// columns on 1000 pixels and padding 2, a cart over columns 1 and 2 (Left 1, Right 3) gets left
// 125 + 2 = 127 and width 250 - 4 = 246.
std::optional<QRect> CartPanelRect(const TRect& iCells, QSize iClient, const TCartwallGrid& iGrid) {
  if (!iGrid.Usable(iClient)) return std::nullopt;
  const double cellWidth = static_cast<double>(iClient.width()) / iGrid.Width;
  const double cellHeight = static_cast<double>(iClient.height()) / iGrid.Height;
  const int left = RoundHalfEven(iCells.Left * cellWidth) + iGrid.Padding;
  const int top = RoundHalfEven(iCells.Top * cellHeight) + iGrid.Padding;
  const int width = RoundHalfEven(cellWidth * (iCells.Right - iCells.Left)) - 2 * iGrid.Padding;
  const int height = RoundHalfEven(cellHeight * (iCells.Bottom - iCells.Top)) - 2 * iGrid.Padding;
  // Padding larger than the cells would make the size negative; such a cart gets an empty
  // rectangle instead.
  return QRect(left, top, std::max(0, width), std::max(0, height));
}

std::optional<TPoint> ClientToGridCell(QPoint iPoint, QSize iClient, const TCartwallGrid& iGrid) {
  if (!iGrid.Usable(iClient)) return std::nullopt;
  // Integer arithmetic truncates towards zero, as the cell of a point must.
  const int64_t column = static_cast<int64_t>(iGrid.Width) * iPoint.x() / iClient.width();
  const int64_t row = static_cast<int64_t>(iGrid.Height) * iPoint.y() / iClient.height();
  return TPoint{static_cast<int32_t>(column), static_cast<int32_t>(row)};
}

QRect GridCellRect(int iColumn, int iRow, QSize iClient, const TCartwallGrid& iGrid) {
  if (!iGrid.Usable(iClient)) return {};
  const double cellWidth = static_cast<double>(iClient.width()) / iGrid.Width;
  const double cellHeight = static_cast<double>(iClient.height()) / iGrid.Height;
  // Both edges are rounded from the cell boundary rather than adding a rounded width, so
  // neighbours meet without gap or overlap. Three columns on 1000 pixels have edges 0, 333, 667
  // and 1000, hence widths 333, 334 and 333.
  const int left = RoundHalfEven(cellWidth * iColumn), right = RoundHalfEven(cellWidth * (iColumn + 1));
  const int top = RoundHalfEven(cellHeight * iRow), bottom = RoundHalfEven(cellHeight * (iRow + 1));
  return QRect(left, top, right - left, bottom - top);
}

// Numbers start at 1, which leaves 0 free to mean no number. In a grid of 4 x 3, column 1 of row 2
// is 2 * 4 + 1 + 1 = 10 from left to right and 1 * 3 + 2 + 1 = 6 from top to bottom.
int GridCellNumber(TCartwallNumbering iNumbering, int iColumn, int iRow, const TCartwallGrid& iGrid) {
  switch (iNumbering) {
    case cnLeftToRight:
      return iRow * iGrid.Width + iColumn + 1;
    case cnTopToBottom:
      return iColumn * iGrid.Height + iRow + 1;
    default:
      return 0;
  }
}

std::optional<TRect> DraggedCartCells(int iHandle, const TRect& iBounds, int iCartWidth, int iCartHeight,
                                      QSize iClient, const TCartwallGrid& iGrid) {
  if (!iGrid.Usable(iClient)) return std::nullopt;
  const double cellWidth = static_cast<double>(iClient.width()) / iGrid.Width;
  const double cellHeight = static_cast<double>(iClient.height()) / iGrid.Height;
  // This reverses CartPanelRect: the padding is subtracted from the position and added twice to
  // the size before dividing by the cell size. Without it a panel that was not moved could round
  // to other cells.
  const int p = iGrid.Padding;
  // A move keeps the whole cart in the grid; a resize only its top-left cell. A cart wider than the
  // grid (a hand-edited page) stays at the first column.
  const int maxColumn = iHandle == kCartMoveHandle ? std::max(0, iGrid.Width - iCartWidth) : iGrid.Width - 1;
  const int maxRow = iHandle == kCartMoveHandle ? std::max(0, iGrid.Height - iCartHeight) : iGrid.Height - 1;
  // With 100-pixel cells, 10 columns and padding 2, a two-cell cart moved to left 262 gives 260 /
  // 100 = 2.6, so column 3. Its width of 196 gives 200 / 100 = 2 cells, and the inclusive right
  // column is 4.
  const int column = std::clamp(RoundHalfEven((iBounds.Left - p) / cellWidth), 0, maxColumn);
  const int row = std::clamp(RoundHalfEven((iBounds.Top - p) / cellHeight), 0, maxRow);
  // A handle dragged past the opposite edge makes the width negative; the lower bound turns that
  // into one cell. The upper bound depends on the column, so that must be settled first.
  const int width = std::clamp(RoundHalfEven((iBounds.Right - iBounds.Left + 2 * p) / cellWidth), 1,
                               std::max(1, iGrid.Width - column));
  const int height = std::clamp(RoundHalfEven((iBounds.Bottom - iBounds.Top + 2 * p) / cellHeight), 1,
                                std::max(1, iGrid.Height - row));
  return TRect{column, row, column + width - 1, row + height - 1};
}

// ---- TCartwallItemInfo ------------------------------------------------------------------------

TCartwallItemInfo::TCartwallItemInfo(const TRef<IInstanceData>& iInstance, const TCartwallSkin* iSkin,
                                     const TRef<ICartwallItem>& iItem, const TRef<ICartPlayerControl>& iPlayerControl,
                                     const TRef<ICartwallPageControl>& iPage,
                                     const TRef<ICartwallControl>& iCartwallControl, QWidget* iParent)
    : fInstance(iInstance),
      fCartwallControl(iCartwallControl),
      fPage(iPage),
      fPlayerControl(iPlayerControl),
      fItem(iItem),
      fSkin(iSkin),
      fParent(iParent) {
  // Checked before any widget exists: the destructor does not run for a constructor that throws,
  // so nothing may need deleting at this point.
  if (!Supports<IAudioCartwallItem>(iItem)) throw EMessage(Tr("Invalid item class"));
  fForm = MakeForm<TCartPlayerForm>(iParent, iSkin, iPlayerControl, iPage, iCartwallControl, iInstance);
  // The panel reports a press in its own coordinates, while the drag code works in those of the
  // panel's parent, hence mapToParent. Outside design mode, or for other buttons, ioAccept is left
  // as it came.
  fForm->OnMouseDownIntercept = [this](TCartPlayerForm*, Qt::MouseButton iButton, Qt::KeyboardModifiers, int iX,
                                       int iY, bool& ioAccept) {
    if (!fDesignMode || iButton != Qt::LeftButton) return;
    ioAccept = false;
    BeginDrag(kCartMoveHandle, fForm->mapToParent(QPoint(iX, iY)));
  };
  fForm->OnPlaylistDropped = [this](TCartPlayerForm*, const TRef<IPlaylist>& iItems) {
    if (OnPlaylistDropped) OnPlaylistDropped(this, iItems);
  };
  // The intercept covers presses only; this filter supplies the moves and the release that
  // continue and end a drag of the panel.
  fForm->installEventFilter(this);
  fForm->show();

  for (int i = 0; i < kCartHandleCount; ++i) {
    // The handles are siblings of the panel, not its children, so they can overlap its edge
    // without being clipped. Deleting the panel therefore does not delete them.
    auto* node = new QWidget(iParent);
    node->setObjectName(QString("ResizeNode%1").arg(i));
    const int size = i == kCartMoveHandle ? kMoveHandleSize : kHandleSize;
    node->resize(size, size);
    node->setAutoFillBackground(true);
    node->setCursor(HandleCursor(i));
    node->hide();
    node->installEventFilter(this);
    fResizeNodes[static_cast<size_t>(i)] = node;
  }
  ColorHandles();

  fCloseButtonSkin = std::make_unique<TALButtonSkin>();
  fCloseButtonImages = std::make_unique<TPngImageList>();
  fCloseButtonImages->Size = 16;
  fCloseButton = new TALGraphicButton(iParent);
  fCloseButton->setObjectName("CloseButton");
  fCloseButton->resize(kCloseButtonSize, kCloseButtonSize);
  // The names are tried in order and the first image that loads ends the loop. An EMessage from
  // one name just leads to the next; if both fail, GlyphIndex keeps its initial value and the text
  // below is used.
  for (const char* name : {kCartCloseIcon, kCartCloseThemeIcon}) {
    try {
      AddPngToImageList(*fCloseButtonImages, PNGStore()->GetPNG(name, 16));
      fCloseButton->Images = fCloseButtonImages.get();
      fCloseButton->GlyphIndex = 0;
      break;
    } catch (const EMessage&) {
    }
  }
  // Without the image store the button shows a cross of text.
  if (fCloseButton->GlyphIndex < 0) fCloseButton->setText(QString::fromUtf8("\xC3\x97"));
  // The button and its paint handler use the skin and the image list by plain pointer, so both
  // must outlive the button. The destructor deletes the button in its body, before these members
  // are destroyed.
  fCloseButton->SetOnBeforePaint([this](TALGraphicButton& iButton) {
    fCloseButtonSkin->HandleButton(iButton, false, fCloseButtonImages.get(), fCloseButtonImages.get());
  });
  fCloseButton->hide();
  connect(fCloseButton, &QAbstractButton::clicked, this, [this] {
    if (OnClose) OnClose(this);
  });

  // Observing starts only once the panel, handles and close button exist, because a geometry
  // message leads to Resize, which uses all of them.
  fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  fMessageQueue->BeginObserve(fItem.Get());
  Resize();
}

TCartwallItemInfo::~TCartwallItemInfo() {
  // Messages are cut off before the widgets go, since ProcessMessage would otherwise reach Resize
  // with a deleted panel.
  if (fMessageQueue) {
    fMessageQueue->SetOnMessage(nullptr);
    fMessageQueue->EndObserve(fItem.Get());
    fMessageQueue.reset();
  }
  // iParent must still be alive here: as a Qt parent it deletes its remaining children, and these
  // pointers would then be deleted twice.
  for (QWidget*& node : fResizeNodes) {
    delete node;
    node = nullptr;
  }
  delete fCloseButton;
  fCloseButton = nullptr;
  delete fForm;
  fForm = nullptr;
}

TCartwallGrid TCartwallItemInfo::Grid() const {
  if (!fCartwallControl) return {};
  return {fCartwallControl->GetGridWidth(), fCartwallControl->GetGridHeight(), fCartwallControl->GetPadding()};
}

void TCartwallItemInfo::Resize() {
  const std::optional<QRect> bounds = CartPanelRect(fItem->GetRect(), fParent->size(), Grid());
  // Without a usable size the panel keeps its last geometry; the next Resize with a real size
  // corrects it.
  if (!bounds) return;
  fForm->setGeometry(*bounds);
  PlaceHandles();
}

void TCartwallItemInfo::PlaceHandles() {
  const QRect g = fForm->geometry();
  // QRect::right() is left + width - 1, so the exclusive edges are computed from the size. The
  // offsets centre the handles: a 5-pixel handle at l - 2 covers l - 2 to l + 2, and the 8-pixel
  // one is shifted by 4.
  const int l = g.left(), t = g.top(), r = g.left() + g.width(), b = g.top() + g.height();
  const int mx = (l + r) / 2, my = (t + b) / 2;
  const QPoint corners[kCartHandleCount] = {{l - 2, t - 2},  {mx - 2, t - 2}, {r - 2, t - 2},
                                            {r - 2, my - 2}, {r - 2, b - 2},  {mx - 2, b - 2},
                                            {l - 2, b - 2},  {l - 2, my - 2}, {mx - 4, my - 4}};
  // The handles share the panel's parent, so no coordinates need converting.
  for (int i = 0; i < kCartHandleCount; ++i) {
    QWidget* node = fResizeNodes[static_cast<size_t>(i)];
    node->move(corners[i]);
    node->raise();
  }
  // The button is 20 pixels wide, so r - 24 leaves 4 pixels to the right edge, the same gap as at
  // the top.
  fCloseButton->move(r - 24, t + 4);
  fCloseButton->raise();
}

void TCartwallItemInfo::ColorHandles() {
  const QColor color = SkinColor(fSkin->Colors[fSelected ? ccResizeNodeActive : ccResizeNodeInactive]);
  for (QWidget* node : fResizeNodes) {
    QPalette palette = node->palette();
    palette.setColor(QPalette::Window, color);
    node->setPalette(palette);
  }
}

// Leaving design mode in the middle of a drag ends it, so later mouse moves no longer position the
// cart.
void TCartwallItemInfo::SetDesignMode(bool iValue) {
  fDesignMode = iValue;
  if (!iValue) EndDrag();
  // The loop stops before the move handle, which stays hidden; a press on the panel itself starts
  // a move instead.
  for (int i = 0; i < kCartMoveHandle; ++i) fResizeNodes[static_cast<size_t>(i)]->setVisible(iValue);
  fCloseButton->setVisible(iValue);
}

void TCartwallItemInfo::SetSelected(bool iValue) {
  if (fSelected == iValue) return;
  fSelected = iValue;
  ColorHandles();
}

void TCartwallItemInfo::BeginDrag(int iHandle, QPoint iAt) {
  // The drag state is complete before OnSelect is called, so the handler already sees
  // NodePositioning() as true. fOldPos and fOldBounds serve the move only; resizes work from the
  // panel's current geometry.
  fNodePositioning = true;
  fDragHandle = iHandle;
  fOldPos = iAt;
  fOldBounds = fForm->geometry();
  if (OnSelect) OnSelect(this);
}

void TCartwallItemInfo::DragTo(QPoint iAt) {
  if (!fNodePositioning) return;
  const QRect g = fForm->geometry();
  // A resize starts from the panel as it now lies, snapped to cells, and puts only the dragged
  // edges at the mouse. The other edges stay on their cells.
  TRect r{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  switch (fDragHandle) {
    case 0:
      r.Left = iAt.x();
      r.Top = iAt.y();
      break;
    case 1:
      r.Top = iAt.y();
      break;
    case 2:
      r.Top = iAt.y();
      r.Right = iAt.x();
      break;
    case 3:
      r.Right = iAt.x();
      break;
    case 4:
      r.Right = iAt.x();
      r.Bottom = iAt.y();
      break;
    case 5:
      r.Bottom = iAt.y();
      break;
    case 6:
      r.Left = iAt.x();
      r.Bottom = iAt.y();
      break;
    case 7:
      r.Left = iAt.x();
      break;
    default: {
      // A move adds the whole shift since the press to the bounds at the press. Building on the
      // current geometry would lose the part of a cell that snapping removes at each step. With
      // 100-pixel cells, a shift of 30 pixels leaves the column and one of 60 moves the cart by
      // one.
      const QPoint shift = iAt - fOldPos;
      r = {fOldBounds.left() + shift.x(), fOldBounds.top() + shift.y(),
           fOldBounds.left() + fOldBounds.width() + shift.x(), fOldBounds.top() + fOldBounds.height() + shift.y()};
      break;
    }
  }
  PageGuarded(fInstance, [&] {
    int32_t cartWidth = 1, cartHeight = 1;
    TRect current;
    {
      // Size and rectangle are read under one lock so that they belong together. The lock ends
      // with this block, before PositionItem is called.
      TReadLock lock(*fItem);
      cartWidth = fItem->GetWidth();
      cartHeight = fItem->GetHeight();
      current = fItem->GetRect();
    }
    const std::optional<TRect> cells = DraggedCartCells(fDragHandle, r, cartWidth, cartHeight, fParent->size(), Grid());
    if (!cells) return;
    // GetRect has exclusive right and bottom edges, DraggedCartCells inclusive ones. Columns 2 and
    // 3 of row 1 are {2, 1, 4, 2} in the first form and {2, 1, 3, 1} in the second. Comparing like
    // with like spares the page a call for each mouse move within the same cells.
    const TRect inclusive{current.Left, current.Top, current.Right - 1, current.Bottom - 1};
    // The page refuses cells another cart covers; the panel then goes back to the cart's cells.
    if (*cells != inclusive) fPage->PositionItem(fItem, *cells);
  });
  // Outside the guarded block on purpose: the panel snaps back to the cart's cells also when
  // PositionItem threw.
  Resize();
}

void TCartwallItemInfo::EndDrag() {
  fNodePositioning = false;
  fDragHandle = -1;
}

bool TCartwallItemInfo::eventFilter(QObject* iWatched, QEvent* iEvent) {
  const QEvent::Type type = iEvent->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return false;
  auto* event = static_cast<QMouseEvent*>(iEvent);
  if (iWatched == fForm) {
    // Presses reach the panel's intercept; the moves and the release of its drag come here.
    if (!fNodePositioning || fDragHandle != kCartMoveHandle || type == QEvent::MouseButtonPress) return false;
    if (type == QEvent::MouseMove)
      DragTo(fForm->mapToParent(event->position().toPoint()));
    else if (event->button() == Qt::LeftButton)
      EndDrag();
    // Consumed, so the panel does not act on mouse events that belong to the drag.
    return true;
  }
  const auto found = std::find(fResizeNodes.begin(), fResizeNodes.end(), iWatched);
  if (found == fResizeNodes.end()) return false;
  QWidget* node = *found;
  // Parent coordinates are needed because the handle itself moves during the drag; a position
  // relative to it would shift with every step.
  const QPoint at = node->mapToParent(event->position().toPoint());
  if (type == QEvent::MouseButtonPress) {
    // The index in fResizeNodes is the handle number that DragTo and DraggedCartCells switch on,
    // so the order of the array matters.
    if (event->button() == Qt::LeftButton) BeginDrag(static_cast<int>(found - fResizeNodes.begin()), at);
  } else if (type == QEvent::MouseMove) {
    DragTo(at);
  } else if (event->button() == Qt::LeftButton) {
    EndDrag();
  }
  return true;
}

void TCartwallItemInfo::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "CARTWALLITEM_CHANGE") return;
  // A message without data counts as no details and causes no layout.
  const uint32_t details = iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsUInt32() : 0;
  if ((details & ICartwallItem::cdGeometry) != 0) Resize();
}

// ---- TCartwallItemsPanel ------------------------------------------------------------------------

TCartwallItemsPanel::TCartwallItemsPanel(TCartwallPageForm* iPage) : QWidget(iPage), fPage(iPage) {
  setObjectName("pnlItems");
  // Lets Qt fill the panel with its palette's window colour, which UpdateControls sets, before
  // PaintGrid draws on top.
  setAutoFillBackground(true);
}

void TCartwallItemsPanel::paintEvent(QPaintEvent*) { fPage->PaintGrid(this); }

void TCartwallItemsPanel::resizeEvent(QResizeEvent* iEvent) {
  QWidget::resizeEvent(iEvent);
  // The cart panels are in no Qt layout, so each size change has to place them again from their
  // cells.
  fPage->ForceResize();
}

void TCartwallItemsPanel::mousePressEvent(QMouseEvent* iEvent) { fPage->BackgroundPressed(iEvent); }

void TCartwallItemsPanel::mouseDoubleClickEvent(QMouseEvent* iEvent) { fPage->BackgroundDoubleClicked(iEvent); }

// ---- TCartwallPageForm -------------------------------------------------------------------------

TCartwallPageForm::TCartwallPageForm(QWidget* iOwner, const TCartwallSkin* iSkin,
                                     const TRef<ICartwallPageControl>& iPage,
                                     const TRef<ICartwallControl>& iCartwallControl,
                                     const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance), fCartwallControl(iCartwallControl), fPageControl(iPage), fSkin(iSkin) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlItems = new TCartwallItemsPanel(this);
  layout->addWidget(pnlItems);
}

// Defined here and not in the header because destroying fDropTarget needs the complete
// TPlaylistDropTarget, which the header only declares.
TCartwallPageForm::~TCartwallPageForm() = default;

void TCartwallPageForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  // Observing before the first SyncItems leaves no gap in which a change of the page could go
  // unreported.
  if (fPageControl) fMessageQueue->BeginObserve(fPageControl.Get());
  if (fCartwallControl) fMessageQueue->BeginObserve(fCartwallControl.Get());
  SyncItems();
  UpdateControls();
}

void TCartwallPageForm::BeforeDestruction() {
  if (fMessageQueue) {
    if (fPageControl) fMessageQueue->EndObserve(fPageControl.Get());
    if (fCartwallControl) fMessageQueue->EndObserve(fCartwallControl.Get());
  }
  // The filter goes first, so no drag event reaches the page while its parts are taken down. The
  // selection is a plain pointer into fCurrentItems and is cleared before the infos. These in turn
  // must go while pnlItems exists, as they delete its child widgets.
  pnlItems->removeEventFilter(this);
  fDropTarget.reset();
  fSelectedItemInfo = nullptr;
  fCurrentItems.clear();
  TBaseInstanceForm::BeforeDestruction();
}

TCartwallGrid TCartwallPageForm::Grid() const {
  // The empty grid is never Usable, so without a cartwall the layout and hit-test functions return
  // nothing.
  if (!fCartwallControl) return {};
  return {fCartwallControl->GetGridWidth(), fCartwallControl->GetGridHeight(), fCartwallControl->GetPadding()};
}

void TCartwallPageForm::ForceResize() {
  for (const auto& info : fCurrentItems) info->Resize();
}

void TCartwallPageForm::SetDesignMode(bool iValue) {
  fDesignMode = iValue;
  for (const auto& info : fCurrentItems) info->SetDesignMode(iValue);
  // Grid lines and numbers depend on the design mode, so the background has to be painted again.
  pnlItems->update();
}

std::optional<TPoint> TCartwallPageForm::ClientToGrid(QPoint iPoint) const {
  return ClientToGridCell(iPoint, pnlItems->size(), Grid());
}

TCartwallItemInfo* TCartwallPageForm::GetItemInfoAtGridPoint(TPoint iCell) const {
  for (const auto& info : fCurrentItems) {
    const TRect r = info->Item()->GetRect();
    if (iCell.X >= r.Left && iCell.X < r.Right && iCell.Y >= r.Top && iCell.Y < r.Bottom) return info.get();
  }
  return nullptr;
}

void TCartwallPageForm::AudioItemsDropped(const TRef<IPlaylist>& iItems) {
  if (!iItems || iItems->GetCount() == 0 || !fPageControl) return;
  // The cell noted by the drag events has priority; the mouse position serves only calls made
  // without one.
  const std::optional<TPoint> cell = fDragCell ? fDragCell : ClientToGrid(pnlItems->mapFromGlobal(QCursor::pos()));
  if (!cell) return;
  TRef<IPlaylist> copy = Supports<IPlaylist>(iItems->CloneList());
  if (copy) fPageControl->AddPlaylistItems(copy, *cell, true);
}

void TCartwallPageForm::UpdateControls() {
  const TCartwallOnAirMode mode = fCartwallControl ? fCartwallControl->GetOnAirMode() : oamOnAir;
  QPalette palette = pnlItems->palette();
  palette.setColor(QPalette::Window, SkinColor(fSkin->OnAirModeColors[mode][ccBackground]));
  pnlItems->setPalette(palette);
  pnlItems->update();
}

TCartwallItemInfo* TCartwallPageForm::NewItemInfo(const TRef<ICartwallItem>& iItem,
                                                  const TRef<ICartPlayerControl>& iPlayer) {
  auto* info = new TCartwallItemInfo(fInstance, fSkin, iItem, iPlayer, fPageControl, fCartwallControl, pnlItems);
  // A cart that arrives while the page is in design mode gets its handles at once.
  info->SetDesignMode(fDesignMode);
  info->OnSelect = [this](TCartwallItemInfo* iSender) { SelectItemInfo(iSender); };
  info->OnClose = [this](TCartwallItemInfo* iSender) { RemoveCart(iSender); };
  info->OnPlaylistDropped = [this](TCartwallItemInfo* iSender, const TRef<IPlaylist>& iItems) {
    // The cell under the mouse when it lies on the cart, else the cart's first cell.
    const TRect r = iSender->Item()->GetRect();
    std::optional<TPoint> cell = ClientToGrid(pnlItems->mapFromGlobal(QCursor::pos()));
    if (!cell || cell->X < r.Left || cell->X >= r.Right || cell->Y < r.Top || cell->Y >= r.Bottom)
      cell = TPoint{r.Left, r.Top};
    // AudioItemsDropped reads its target from fDragCell, so the cell is lent to it for this call
    // and the former value put back. The guard logs an error instead of passing it on, so the
    // restoring line still runs.
    const std::optional<TPoint> saved = std::exchange(fDragCell, cell);
    PageGuarded(fInstance, [&] { AudioItemsDropped(iItems); });
    fDragCell = saved;
  };
  return info;
}

void TCartwallPageForm::RemoveCart(TCartwallItemInfo* iInfo) {
  PageGuarded(fInstance, [&] {
    // An own reference keeps the cart alive through the removal. The info is not deleted here; it
    // goes when SyncItems next finds its cart missing from the list.
    const TRef<ICartwallItem> cart = iInfo->Item();
    // A cart that plays or fades out stays, as with the close command of its menu.
    if (!fPageControl->CanCloseItem(cart)) return;
    fPageControl->GetItems()->Remove(TRef<IInterface>(cart.Get()));
  });
}

void TCartwallPageForm::SyncItems() {
  if (!fPageControl) return;
  std::vector<TRef<ICartwallItem>> items;
  std::vector<TRef<ICartPlayerControl>> players;
  {
    // Carts and player controls are copied under one lock, so index i means the same cart in both
    // vectors. The lock is released before panels are made or deleted.
    TReadLock lock(*fPageControl);
    const TRef<ICartwallItemList> list = fPageControl->GetItems();
    const int count = list ? list->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
      items.push_back(list->GetItem(i));
      players.push_back(fPageControl->GetPlayerControl(i));
    }
  }
  std::vector<const void*> a, b;
  for (const auto& info : fCurrentItems) a.push_back(CartIdentity(info->Item().Get()));
  for (const auto& item : items) b.push_back(CartIdentity(item.Get()));
  // Infos in the longest common run keep their panels. If the infos are A B C D and the page now
  // holds A C B D, the run has three carts, for instance A B D; only C's panel is then made anew.
  const std::vector<const void*> common = LongestCommonSubsequence(a, b);

  // Infos whose cart left the common run go, with their panels; a selected one first gives up the
  // selection.
  std::vector<bool> keep(fCurrentItems.size(), false);
  // The run is a subsequence of a, so one pass that takes each first match finds all of it.
  size_t k = 0;
  for (size_t i = 0; i < fCurrentItems.size(); ++i)
    if (k < common.size() && a[i] == common[k]) {
      keep[i] = true;
      ++k;
    }
  // Done while all infos are still in fCurrentItems, because SelectItemInfo walks that list.
  for (size_t i = 0; i < fCurrentItems.size(); ++i)
    if (!keep[i] && fCurrentItems[i].get() == fSelectedItemInfo) SelectItemInfo(nullptr);
  // Moving the kept infos out leaves null pointers behind, so nothing may walk fCurrentItems until
  // it is cleared. The clear then destroys the infos that were not kept.
  std::vector<std::unique_ptr<TCartwallItemInfo>> kept;
  for (size_t i = 0; i < fCurrentItems.size(); ++i)
    if (keep[i]) kept.push_back(std::move(fCurrentItems[i]));
  fCurrentItems.clear();

  // The page's order, new infos for the carts that have none.
  std::vector<std::unique_ptr<TCartwallItemInfo>> result;
  k = 0;
  for (size_t j = 0; j < items.size(); ++j) {
    // The kept infos are already in page order, so only the next one can match and no search is
    // needed.
    if (k < kept.size() && CartIdentity(kept[k]->Item().Get()) == b[j]) {
      result.push_back(std::move(kept[k++]));
      continue;
    }
    // Carts without audio get no info, as its constructor would throw for them; they remain in the
    // model without a panel.
    if (!items[j] || !Supports<IAudioCartwallItem>(items[j])) continue;
    // Guarded one by one: a cart whose panel cannot be made is logged and the others still appear.
    // Having no info, it is tried again at the next SyncItems.
    PageGuarded(fInstance, [&] { result.emplace_back(NewItemInfo(items[j], players[j])); });
  }
  fCurrentItems = std::move(result);
  ForceResize();
}

void TCartwallPageForm::SelectItemInfo(TCartwallItemInfo* iInfo) {
  fSelectedItemInfo = iInfo;
  for (const auto& info : fCurrentItems) info->SetSelected(info.get() == iInfo);
  // Called also when the selection did not change, so handlers must tolerate repeated calls.
  if (OnSelectionChange) OnSelectionChange(this);
}

bool TCartwallPageForm::GridLinesShown() const {
  const TCartwallOptions options = fCartwallControl ? fCartwallControl->GetOptions() : TCartwallOptions{};
  return fDesignMode || options.Contains(coAlwaysShowGrid);
}

std::string TCartwallPageForm::GridNumberText(int iColumn, int iRow) const {
  if (!fCartwallControl) return {};
  const TCartwallOptions options = fCartwallControl->GetOptions();
  // Design mode shows numbers whatever the options are; otherwise both options are needed, so
  // numbers do not appear without the grid.
  if (!fDesignMode && !(options.Contains(coAlwaysShowGrid) && options.Contains(coAlwaysShowGridNumbers))) return {};
  const int number = GridCellNumber(fCartwallControl->GetNumbering(), iColumn, iRow, Grid());
  return number > 0 ? std::to_string(number) : std::string();
}

void TCartwallPageForm::PaintGrid(QWidget* iTarget) {
  const TCartwallGrid grid = Grid();
  const QSize client = iTarget->size();
  if (!grid.Usable(client) || !fCartwallControl) return;
  const bool lines = GridLinesShown();
  QPainter p(iTarget);
  const TCartwallOnAirMode mode = fCartwallControl->GetOnAirMode();
  const QColor color = SkinColor(fSkin->OnAirModeColors[mode][ccGrid]);
  p.setPen(color);
  p.setBrush(Qt::NoBrush);
  QFont font = iTarget->font();
  font.setPointSize(kGridFontSize);
  p.setFont(font);
  for (int r = 0; r < grid.Height; ++r)
    for (int c = 0; c < grid.Width; ++c) {
      const QRect cell = GridCellRect(c, r, client, grid);
      if (lines) {
        // The first column and row draw no line, which leaves the outer edge of the page free.
        // Each line spans the whole client, and cells of one column share the same left edge, so
        // repeated drawing hits the same pixels.
        if (c > 0) p.drawLine(cell.left(), 0, cell.left(), client.height());
        if (r > 0) p.drawLine(0, cell.top(), client.width(), cell.top());
      }
      const std::string number = GridNumberText(c, r);
      if (!number.empty()) p.drawText(cell, Qt::AlignCenter, QString::fromStdString(number));
    }
}

void TCartwallPageForm::BackgroundPressed(QMouseEvent* iEvent) {
  if (iEvent->button() == Qt::LeftButton) SelectItemInfo(nullptr);
}

void TCartwallPageForm::BackgroundDoubleClicked(QMouseEvent* iEvent) {
  if (iEvent->button() == Qt::LeftButton && OnToggleDesignMode) OnToggleDesignMode(this);
}

void TCartwallPageForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  // Repeated at every show, since layouts requested while the page had no size were skipped.
  ForceResize();
  if (!fFirstShow) return;
  fFirstShow = false;
  InstallDropTarget();
  UpdateControls();
}

void TCartwallPageForm::InstallDropTarget() {
  PageGuarded(fInstance, [&] {
    // If this fails, the error is logged and fDropTarget stays null; eventFilter tests for that
    // before it hands over a drop.
    fDropTarget = std::make_unique<TPlaylistDropTarget>(fInstance, pnlItems);
    fDropTarget->OnCanDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
      oAccept = CanDropAt(fDragCell, iItems);
    };
    fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems) {
      PageGuarded(fInstance, [&] { AudioItemsDropped(iItems); });
    };
  });
  // Installed after the drop target's filter, so it runs first: it notes the cell under the drag and
  // takes the drags of the program's own list views.
  pnlItems->installEventFilter(this);
}

bool TCartwallPageForm::CanDropAt(const std::optional<TPoint>& iCell, const TRef<IPlaylist>& iItems) const {
  if (!iCell || !iItems || iItems->GetCount() == 0 || !fPageControl) return false;
  if (TCartwallItemInfo* info = GetItemInfoAtGridPoint(*iCell); info && !fPageControl->CanCloseItem(info->Item()))
    return false;
  // One missing or unplayable item refuses the whole drop; nothing is filtered out of the list.
  for (int i = 0; i < iItems->GetCount(); ++i) {
    const TRef<IPlaylistItem> item = iItems->GetItem(i);
    if (!item || !item->IsPlayable()) return false;
  }
  return true;
}

bool TCartwallPageForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched != pnlItems) return TBaseInstanceForm::eventFilter(iWatched, iEvent);
  switch (iEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      // Qt derives the drag enter and drag move events from QDropEvent, so this cast fits all
      // three cases.
      auto* event = static_cast<QDropEvent*>(iEvent);
      fDragCell = ClientToGrid(event->position().toPoint());
      // Qt gives a null source for drags from other programs, and the cast of null is null, so
      // they take the branch below together with widgets that lack this interface.
      auto* source = dynamic_cast<IPersistentListDragSource*>(event->source());
      if (source == nullptr) {
        // Files and items of other programs: the drop target's, which asks CanDropAt. The drop is
        // handed to it here so that the cell is forgotten once it is done.
        if (iEvent->type() != QEvent::Drop || !fDropTarget) return false;
        if (fDropTarget->DragOver()) {
          event->setDropAction(Qt::CopyAction);
          event->accept();
        } else {
          event->ignore();
        }
        fDropTarget->Drop(event->mimeData());
        fDragCell.reset();
        return true;
      }
      // The program's own list views hand over copies of their selection.
      TRef<IPlaylist> items;
      // If fetching the data throws, items stays null and the drag is refused below.
      PageGuarded(fInstance, [&] {
        if (source->HasDragData(IPlaylist::IID)) items = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
      });
      const bool accept = items && items->GetCount() > 0 && fPageControl;
      if (accept) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
      } else {
        event->ignore();
      }
      if (iEvent->type() == QEvent::Drop) {
        if (accept) PageGuarded(fInstance, [&] { AudioItemsDropped(items); });
        // Cleared after the drop has used it; an old cell would otherwise take precedence over the
        // mouse position in a later call of AudioItemsDropped.
        fDragCell.reset();
      }
      return true;
    }
    case QEvent::DragLeave:
      fDragCell.reset();
      // Not consumed, so the drop target's own filter also sees the drag leave.
      return false;
    default:
      return false;
  }
}

void TCartwallPageForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseInstanceForm::DoProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  const uint32_t details = iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsUInt32() : 0;
  // Only page changes with the lowest detail bit set compare the carts again. A cart that merely
  // moves is handled by its own info, which observes it directly.
  if (type == "CARTWALLPAGE_CHANGE" && (details & 1) != 0)
    SyncItems();
  else if (type == "CARTWALLCONTROL_CHANGE")
    UpdateControls();
}

}  // namespace tarvok::gui
