// TCueMarkerTreeView: the cue positions of one item, a row each, with their times and six buttons per
// row (step back, step on, automatic search, set from the playback position, clear, test); with it
// TCueButton, the owner-drawn button of those rows. The view is an ICueMarkerDragSource: a row
// dragged onto a waveform display places that cue position at the drop point.
//
//   auto* markers = new TCueMarkerTreeView(panel, TCuePositionTypes::All(), instance);
//   markers->OnGetPosition = [=] { return source->GetPosition(); };
//   markers->OnPlayFromPosition = [=](double t) { PlayFrom(t); };
//   markers->SetItem(item);
//
// GUI thread only; the item is observed through the view's own message queue and any notification
// of it repaints the view.
#pragma once

#include <QAbstractButton>
#include <QTreeView>

#include <array>
#include <functional>
#include <memory>

#include "classes/command_words.h"
#include "classes/enums.h"
#include "gui/waveform/waveform_display.h"

class QStandardItemModel;

namespace tarvok {
class IInstanceData;
class IPlaylistItem;
class IBaseMessage;
class TVCLMessageQueue;
}  // namespace tarvok

namespace tarvok::gui {

TARVOK_ENUM(TCueButtonType, "bt", (btMinus, btPlus, btAuto, btSet, btClear, btTest));

class TCueMarkerTreeView;

class TCueButton : public QAbstractButton {
  Q_OBJECT

 public:
  TCueButton(TCueMarkerTreeView* iOwner, TCuePositionType iPositionType, TCueButtonType iButtonType);

  TCuePositionType PositionType() const { return fPositionType; }
  TCueButtonType ButtonType() const { return fButtonType; }
  bool Hot() const { return fHot; }

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void enterEvent(QEnterEvent* iEvent) override;
  void leaveEvent(QEvent* iEvent) override;

 private:
  TCueMarkerTreeView* fOwner;
  TCuePositionType fPositionType;
  TCueButtonType fButtonType;
  bool fHot = false;
};

class TCueMarkerTreeView : public QTreeView, public TSemiInterfacedObject, public ICueMarkerDragSource {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 36;
  // Step sizes of MINUS and PLUS in seconds: plain, Shift, Ctrl (Ctrl wins).
  static double StepSize(Qt::KeyboardModifiers iShift);

  TCueMarkerTreeView(QWidget* iOwner, TCuePositionTypes iFilter, const TRef<IInstanceData>& iInstance);
  ~TCueMarkerTreeView() override;

  const TRef<IPlaylistItem>& Item() const { return fItem; }
  void SetItem(const TRef<IPlaylistItem>& iItem);
  TCuePositionTypes Filter() const { return fFilter; }
  // Focuses, selects and scrolls to the row of iType.
  void SelectPositionType(TCuePositionType iType);
  // Acts on the focused row; nothing without an item or a focused row.
  void ExecuteButton(TCueButtonType iType, Qt::KeyboardModifiers iShift);
  // ICueMarkerDragSource: the focused row's position.
  bool GetSelectedPositionType(TCuePositionType& oType) override;

  TCueButton* Button(TCuePositionType iPosition, TCueButtonType iType) const {
    return fButtons[static_cast<size_t>(iPosition) * 6 + iType];
  }
  bool HasAutoCueEngine() const { return fHasAutoCueEngine; }
  // The shift state of the last mouse press on a button or a row.
  Qt::KeyboardModifiers MouseShiftState() const { return fMouseShiftState; }
  void SetMouseShiftState(Qt::KeyboardModifiers iValue) { fMouseShiftState = iValue; }

  // Set by the cue editor.
  std::function<double()> OnGetPosition;
  std::function<void(double)> OnSetPosition;
  std::function<void(double)> OnCueModeOn;
  std::function<void()> OnSetLoopMode;
  std::function<void(double)> OnPlayFromPosition;

 protected:
  void resizeEvent(QResizeEvent* iEvent) override;
  void scrollContentsBy(int iDx, int iDy) override;
  void updateGeometries() override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  void wheelEvent(QWheelEvent* iEvent) override;
  void startDrag(Qt::DropActions iActions) override;
  void drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override;

 private:
  void CreateButtons();
  void UpdateButtons();
  void PlaceButtons();
  void ButtonAction(TCueButton* iButton);
  bool FocusedType(TCuePositionType& oType) const;
  // The double click with Shift: asks for the position as text.
  void EditPositionText(TCuePositionType iType);
  void HandleMessage(const TRef<IBaseMessage>& iMessage);

  TRef<IInstanceData> fInstance;
  TRef<IPlaylistItem> fItem;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;
  TCuePositionTypes fFilter;
  std::array<TCueButton*, TEnum<TCuePositionType>::kCount * 6> fButtons{};
  bool fIsInitialized = false;
  bool fHasAutoCueEngine = false;
  Qt::KeyboardModifiers fMouseShiftState = Qt::NoModifier;
  QStandardItemModel* fModel;

  friend class TCueButton;
};

}  // namespace tarvok::gui
