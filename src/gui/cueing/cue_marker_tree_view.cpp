// The cue marker list and its buttons.
#include "gui/cueing/cue_marker_tree_view.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/message_queue.h"
#include "classes/text_functions.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/skinned_button.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_item.h"

namespace tarvok::gui {

namespace {

// Shows the cue positions of a playlist item as rows with buttons laid over them. The model holds
// just the captions; times are read from the item whenever a row is painted, so a change needs a
// repaint and no model update. A row number is the ordinal of its cue position type, and the code
// casts between the two freely. Button clicks, wheel turns and double clicks first settle the
// current row and the modifier keys, then meet in ExecuteButton, which changes the item or calls
// the editor's callbacks. SetItem must run before the buttons can do anything.
constexpr int kButtonCount = 6;
constexpr const char* kTimeFormat = "hh:n!n:ss.zzz";
const QColor kHotColor(0xA6, 0xCA, 0xF0);  // sky blue

// Horizontal place and look of one button kind. A negative Left is added to the viewport width, so
// at a width of 800 the SET button at -244 starts at 556 and moves with the right edge.
struct TButtonLayout {
  int Left;  // from the left edge, or (negative) from the right edge
  int Width;
  const char* Text;
  QStyle::StandardPixmap Glyph;
};

// Indexed by TCueButtonType, so the entries must stay in the order of that enum. The gap between
// the first two buttons, 180 to 322, is where drawRow writes the time.
constexpr TButtonLayout kLayout[kButtonCount] = {
    {150, 30, "", QStyle::SP_ArrowLeft},
    {322, 30, "", QStyle::SP_ArrowRight},
    {374, 100, "AUTO", QStyle::SP_FileDialogContentsView},
    {-244, 90, "SET", QStyle::SP_DialogApplyButton},
    {-152, 30, "", QStyle::SP_DialogCancelButton},
    {-120, 90, "TEST", QStyle::SP_MediaPlay},
};

// "s", "m:s" or "h:m:s", each part digits with an optional fraction: what StrToDuration reads as a time
// rather than as 0 for other text.
bool IsDurationText(std::string_view iText) {
  while (!iText.empty() && iText.front() == ' ') iText.remove_prefix(1);
  while (!iText.empty() && iText.back() == ' ') iText.remove_suffix(1);
  if (iText.empty()) return false;
  // Each colon needs digits before it and clears the flag, so digits must follow it too: "1:30.5"
  // passes with two parts, while "1:" and ":5" fail. Parts are not checked for range, so "90:99"
  // passes.
  int parts = 1;
  bool digits = false, fraction = false;
  for (const char c : iText) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if ((c == '.' || c == ',') && digits && !fraction) {
      // A fraction is accepted once and ends the text's colons: "1.5:30" is refused. The digits
      // flag stays set, so "5." passes.
      fraction = true;
    } else if (c == ':' && digits && !fraction && parts < 3) {
      ++parts;
      digits = false;
    } else {
      return false;
    }
  }
  return digits;
}

// The rows that get an AUTO button; PlaceButtons keeps it hidden in the others.
bool IsAutoRow(TCuePositionType iType) { return iType == ptCueIn || iType == ptFadeOut || iType == ptCueOut; }

// A size in pixels keeps the text in proportion to the row height and button sizes, which are
// fixed in pixels as well.
QFont Tahoma(int iPixelSize) {
  QFont font("Tahoma");
  font.setPixelSize(iPixelSize);
  return font;
}

}  // namespace

// ---- TCueButton --------------------------------------------------------------------------------------

TCueButton::TCueButton(TCueMarkerTreeView* iOwner, TCuePositionType iPositionType, TCueButtonType iButtonType)
    : QAbstractButton(iOwner->viewport()), fOwner(iOwner), fPositionType(iPositionType), fButtonType(iButtonType) {
  // The parent is the viewport, so button geometry and visualRect share one coordinate system. The
  // button takes no keyboard focus itself.
  setFocusPolicy(Qt::NoFocus);
  setFont(Tahoma(14));
  setText(QString::fromUtf8(Tr(kLayout[iButtonType].Text)));
  setIcon(style()->standardIcon(kLayout[iButtonType].Glyph));
  setIconSize(QSize(22, 22));
  setObjectName(QString::fromStdString(TEnum<TCuePositionType>::ToKey(iPositionType) +
                                       TEnum<TCueButtonType>::ToKey(iButtonType)));
  setAttribute(Qt::WA_Hover);
}

void TCueButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // drawRect with a one pixel pen reaches one pixel beyond the rectangle's width and height, so
  // the box is shrunk to keep the right and bottom edges visible.
  const QRect box = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(rect(), fHot && isEnabled() ? kHotColor : palette().color(QPalette::Button));
  painter.setPen(Qt::gray);
  painter.drawRect(box);
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  const QPixmap glyph = icon().pixmap(iconSize(), mode);
  const QString caption = text();
  // Glyph and caption are centred as one block with a gap of 4. With a width of 90, a glyph of 22
  // and a caption of 30, the content is 56 wide, the glyph starts at 17 and the caption at 43.
  const int textWidth = caption.isEmpty() ? 0 : fontMetrics().horizontalAdvance(caption) + 4;
  const int contentWidth = iconSize().width() + textWidth;
  int x = (width() - contentWidth) / 2;
  painter.drawPixmap(x, (height() - iconSize().height()) / 2, glyph);
  x += iconSize().width() + 4;
  if (!caption.isEmpty()) {
    painter.setPen(isEnabled() ? QColor(Qt::black) : QColor(0xC0, 0xC0, 0xC0));
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, caption);
  }
}

void TCueButton::mousePressEvent(QMouseEvent* iEvent) {
  // Must come before the base call: that emits pressed, on which SET runs at once and reads the
  // stored modifiers. The other buttons act on release but still use the modifiers held at the
  // press.
  fOwner->fMouseShiftState = iEvent->modifiers();
  fOwner->SelectPositionType(fPositionType);
  QAbstractButton::mousePressEvent(iEvent);
}

void TCueButton::enterEvent(QEnterEvent* iEvent) {
  fHot = true;
  update();
  QAbstractButton::enterEvent(iEvent);
}

void TCueButton::leaveEvent(QEvent* iEvent) {
  fHot = false;
  update();
  QAbstractButton::leaveEvent(iEvent);
}

// ---- TCueMarkerTreeView ------------------------------------------------------------------------------

double TCueMarkerTreeView::StepSize(Qt::KeyboardModifiers iShift) {
  if (iShift & Qt::ControlModifier) return 1.0;
  if (iShift & Qt::ShiftModifier) return 0.1;
  return 0.01;
}

TCueMarkerTreeView::TCueMarkerTreeView(QWidget* iOwner, TCuePositionTypes iFilter,
                                       const TRef<IInstanceData>& iInstance)
    : QTreeView(iOwner), fInstance(iInstance), fFilter(iFilter) {
  // One row for each enum value, including those the filter leaves out. Filtered rows are hidden,
  // not removed, because removing them would shift the row numbers that stand for the types.
  fModel = new QStandardItemModel(TEnum<TCuePositionType>::kCount, 1, this);
  for (int row = 0; row < TEnum<TCuePositionType>::kCount; ++row) {
    auto* cell = new QStandardItem(QString::fromUtf8(TEnum<TCuePositionType>::ToCaption(static_cast<TCuePositionType>(row))));
    cell->setEditable(false);
    cell->setSizeHint(QSize(100, kRowHeight));
    fModel->setItem(row, 0, cell);
  }
  setModel(fModel);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragDropMode(QAbstractItemView::DragOnly);
  setDefaultDropAction(Qt::MoveAction);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  for (int row = 0; row < TEnum<TCuePositionType>::kCount; ++row)
    setRowHidden(row, QModelIndex(), !fFilter.Contains(static_cast<TCuePositionType>(row)));
  // Looked up once, here. Without an instance or a factory the flag stays false and the AUTO
  // buttons stay disabled.
  if (fInstance)
    if (TRef<IFactory> factory = fInstance->GetFactory())
      fHasAutoCueEngine = !factory->GetClasses(IAutoCueEngine::IID).empty();
  fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  // The handler captures this, so the destructor has to detach it before the view goes away.
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleMessage(iMessage); });
  CreateButtons();
  UpdateButtons();
}

// The handler goes first, so no message can reach a half-destroyed view; then observation ends
// while fItem still holds the item, and the queue is freed last.
TCueMarkerTreeView::~TCueMarkerTreeView() {
  if (fMessageQueue) {
    fMessageQueue->SetOnMessage(nullptr);
    if (fItem) fMessageQueue->EndObserve(fItem.Get());
  }
  fMessageQueue.reset();
}

void TCueMarkerTreeView::CreateButtons() {
  if (fIsInitialized) return;
  for (int row = 0; row < TEnum<TCuePositionType>::kCount; ++row)
    for (int b = 0; b < kButtonCount; ++b) {
      auto* button = new TCueButton(this, static_cast<TCuePositionType>(row), static_cast<TCueButtonType>(b));
      // Button() in the header uses the same formula, with 6 written out. SET (3) in row 2 is at 2
      // * 6 + 3 = 15. The viewport owns the buttons as their parent; the array just points to
      // them.
      fButtons[static_cast<size_t>(row) * kButtonCount + b] = button;
      // SET takes the playback position at the moment of the press. On clicked it would be late by
      // as long as the mouse button is held down.
      if (b == btSet)
        connect(button, &QAbstractButton::pressed, this, [this, button] { ButtonAction(button); });
      else
        connect(button, &QAbstractButton::clicked, this, [this, button] { ButtonAction(button); });
    }
  // PlaceButtons returns early while this is false, so it has to be set before the call.
  fIsInitialized = true;
  PlaceButtons();
}

// Without an item every button is disabled. AUTO also needs an engine and an item that reports
// picAutoCue; the item is not asked when there is no engine.
void TCueMarkerTreeView::UpdateButtons() {
  const bool hasItem = fItem != nullptr;
  bool autoCue = false;
  if (hasItem) RunGuarded([&] { autoCue = fHasAutoCueEngine && fItem->GetCapabilities().Contains(picAutoCue); });
  for (TCueButton* button : fButtons)
    button->setEnabled(hasItem && (button->ButtonType() != btAuto || autoCue));
}

void TCueMarkerTreeView::PlaceButtons() {
  // Qt can call updateGeometries and resizeEvent while the constructor is still setting up the
  // view, when fButtons holds null pointers.
  if (!fIsInitialized) return;
  const int width = viewport()->width();
  for (TCueButton* button : fButtons) {
    const TCuePositionType type = button->PositionType();
    // Hidden rows yield an invalid rectangle. Positions are computed afresh from the row and not
    // shifted, so calling this repeatedly, as resizing and scrolling do, has no cumulative effect.
    const QRect row = visualRect(fModel->index(type, 0));
    const bool rowVisible = fFilter.Contains(type) && row.isValid();
    const TButtonLayout& layout = kLayout[button->ButtonType()];
    const int left = layout.Left >= 0 ? layout.Left : width + layout.Left;
    button->setGeometry(left, row.top() + 2, layout.Width, 30);
    button->setVisible(rowVisible && (button->ButtonType() != btAuto || IsAutoRow(type)));
  }
}

void TCueMarkerTreeView::resizeEvent(QResizeEvent* iEvent) {
  QTreeView::resizeEvent(iEvent);
  PlaceButtons();
}

void TCueMarkerTreeView::scrollContentsBy(int iDx, int iDy) {
  QTreeView::scrollContentsBy(iDx, iDy);
  PlaceButtons();
}

void TCueMarkerTreeView::updateGeometries() {
  QTreeView::updateGeometries();
  PlaceButtons();
}

void TCueMarkerTreeView::SetItem(const TRef<IPlaylistItem>& iItem) {
  // Setting the same item again leaves the observation alone, so begin and end stay paired, but
  // the buttons are still refreshed. A null item is allowed and turns off dragging and the
  // buttons.
  if (fItem.Get() != iItem.Get()) {
    if (fItem) fMessageQueue->EndObserve(fItem.Get());
    fItem = iItem;
    if (fItem) fMessageQueue->BeginObserve(fItem.Get());
  }
  setDragEnabled(fItem != nullptr);
  UpdateButtons();
  viewport()->update();
}

void TCueMarkerTreeView::HandleMessage(const TRef<IBaseMessage>&) { viewport()->update(); }

void TCueMarkerTreeView::SelectPositionType(TCuePositionType iType) {
  const QModelIndex index = fModel->index(iType, 0);
  setCurrentIndex(index);
  scrollTo(index);
}

bool TCueMarkerTreeView::FocusedType(TCuePositionType& oType) const {
  const QModelIndex index = currentIndex();
  // The current index can sit on a row that the filter hides; that counts as no focus. oType is
  // left untouched when the result is false.
  if (!index.isValid() || isRowHidden(index.row(), QModelIndex())) return false;
  oType = static_cast<TCuePositionType>(index.row());
  return true;
}

bool TCueMarkerTreeView::GetSelectedPositionType(TCuePositionType& oType) { return FocusedType(oType); }

void TCueMarkerTreeView::ButtonAction(TCueButton* iButton) {
  // The mouse press has already selected the row, but a click triggered from code has not, and
  // ExecuteButton acts on the current row, not on the button's own.
  SelectPositionType(iButton->PositionType());
  ExecuteButton(iButton->ButtonType(), fMouseShiftState);
}

void TCueMarkerTreeView::ExecuteButton(TCueButtonType iType, Qt::KeyboardModifiers iShift) {
  TCuePositionType position = ptCueIn;
  if (!fItem || !FocusedType(position)) return;
  RunGuarded(
      [&] {
        switch (iType) {
          case btMinus:
          case btPlus: {
            const double step = iType == btPlus ? StepSize(iShift) : -StepSize(iShift);
            const double stepped = fItem->GetCuePosition(position) + step;
            // Keeps the stored position between 0 and the duration: 0.05 less a Ctrl step of 1.0
            // gives -0.95 and is stored as 0. The inner max is needed because std::clamp is
            // undefined when the upper bound is below the lower one.
            fItem->SetCuePosition(position, std::clamp<double>(stepped, 0.0, std::max<double>(0.0, fItem->GetDuration())));
            if (OnCueModeOn) OnCueModeOn(stepped);
            break;
          }
          case btAuto:
            fItem->AutoSearchPosition(position);
            break;
          case btSet:
            if (OnGetPosition) fItem->SetCuePosition(position, OnGetPosition());
            break;
          case btClear:
            // Zero stands for an unset position; drawRow then shows no time.
            fItem->SetCuePosition(position, 0);
            break;
          case btTest: {
            double from = fItem->GetCuePosition(position);
            if (position == ptCueOut) {
              // Starts two seconds early so that the approach to the cue out point is played: 10.0
              // starts at 8.0, and 1.5 starts at 0.
              from = std::max(from - 2.0, 0.0);
            } else if (position == ptLoopIn || position == ptLoopOut) {
              if (OnSetLoopMode) OnSetLoopMode();
              // Plays the last second of the loop, but not from before its start: a loop from 4 to
              // 10 starts at 9, one from 9.5 to 10 starts at 9.5.
              from = std::max<double>(fItem->GetCuePosition(ptLoopIn), fItem->GetCuePosition(ptLoopOut) - 1.0);
            }
            if (OnPlayFromPosition) OnPlayFromPosition(from);
            break;
          }
        }
      },
      this);
  viewport()->update();
}

void TCueMarkerTreeView::mousePressEvent(QMouseEvent* iEvent) {
  fMouseShiftState = iEvent->modifiers();
  QTreeView::mousePressEvent(iEvent);
}

void TCueMarkerTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  const QModelIndex index = indexAt(iEvent->position().toPoint());
  // Qt delivers the second press as a double click and not as a press, so fMouseShiftState still
  // holds the first press, while the Shift test below uses this event's own modifiers.
  if (!index.isValid()) return QTreeView::mouseDoubleClickEvent(iEvent);
  const auto type = static_cast<TCuePositionType>(index.row());
  SelectPositionType(type);
  if (iEvent->modifiers() & Qt::ShiftModifier)
    EditPositionText(type);
  else
    ExecuteButton(btTest, fMouseShiftState);
  iEvent->accept();
}

void TCueMarkerTreeView::EditPositionText(TCuePositionType iType) {
  if (!fItem) return;
  RunGuarded(
      [&] {
        const std::string caption = TEnum<TCuePositionType>::ToCaption(iType);
        std::string value = FormatTimeValue(kTimeFormat, true, fItem->GetCuePosition(iType));
        // Cancelling leaves just the lambda; the repaint below still runs.
        if (!InputQuery(caption, Format(Tr("Enter new value for %s:"), caption.c_str()), value, this)) return;
        // A text that is no duration leaves the position as it was.
        if (!IsDurationText(value)) throw EMessage(Format(Tr("'%s' is not a valid time"), value.c_str()));
        const TTimeValue position = StrToDuration(value);
        fItem->SetCuePosition(iType, position);
      },
      this);
  viewport()->update();
}

void TCueMarkerTreeView::wheelEvent(QWheelEvent* iEvent) {
  // With keyboard focus the wheel scrolls as usual; without it, the wheel moves the current row's
  // position by one step per event, however large the delta. The modifiers come from the event
  // because no mouse press precedes it. A purely horizontal turn has a delta of 0 and changes
  // nothing.
  if (hasFocus()) return QTreeView::wheelEvent(iEvent);
  const int delta = iEvent->angleDelta().y();
  if (delta != 0) ExecuteButton(delta > 0 ? btPlus : btMinus, iEvent->modifiers());
  iEvent->accept();
}

void TCueMarkerTreeView::startDrag(Qt::DropActions) {
  TCuePositionType type = ptCueIn;
  if (!fItem || !FocusedType(type)) return;
  // The drag carries the cue position type and not a time. Qt deletes the QDrag object itself
  // after the drag.
  auto* drag = new QDrag(this);
  drag->setMimeData(CueMarkerMimeData(type));
  drag->exec(Qt::MoveAction);
}

// Paints the whole row without the base class or a delegate, so the fixed offsets here have to
// agree with kLayout.
void TCueMarkerTreeView::drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption,
                                 const QModelIndex& iIndex) const {
  const auto type = static_cast<TCuePositionType>(iIndex.row());
  const QRect row = iOption.rect;
  const bool selected = selectionModel() && selectionModel()->isSelected(iIndex);
  iPainter->save();
  iPainter->fillRect(row, selected ? iOption.palette.color(QPalette::Highlight) : iOption.palette.color(QPalette::Base));
  const QRect square(row.left() + 2, row.top() + 2, 30, 30);
  iPainter->fillRect(square, SkinColor(CueGroupToColor(CuePositionTypeToGroup(type))));
  iPainter->setPen(Qt::black);
  iPainter->drawRect(square.adjusted(0, 0, -1, -1));
  iPainter->setFont(Tahoma(16));
  iPainter->setPen(selected ? Qt::white : Qt::black);
  iPainter->drawText(QRect(row.left() + 40, row.top() + 4, 110, row.height() - 8), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromUtf8(TEnum<TCuePositionType>::ToCaption(type)));
  if (fItem) {
    TTimeValue position = 0;
    // An exception must not escape from a paint event into Qt, so a position that cannot be read
    // is drawn like an unset one.
    try {
      position = fItem->GetCuePosition(type);
    } catch (const std::exception&) {
      position = 0;
    }
    if (position > 0) {
      const QString text = QString::fromStdString(FormatTimeValue(kTimeFormat, true, position));
      // Right-aligned between 180, where the step back button ends, and 310, just short of the
      // step on button at 322.
      iPainter->drawText(QRect(row.left() + 180, row.top() + 4, 310 - 180, row.height() - 8),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    }
  }
  iPainter->restore();
}

}  // namespace tarvok::gui
