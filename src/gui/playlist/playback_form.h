// TPlaybackForm: the window part that shows and drives one playlist of the playback engine. From
// top to bottom it stacks the control bar (automation buttons, next-event and duration boxes,
// played-items and edit-bar switches, move buttons), the edit bar of the selected item and the
// playlist view (TPlaybackTreeView) filling the rest. The playout window makes one per playlist and
// embeds it (the form has no border of its own).
//
//   auto* form = new TPlaybackForm(nullptr, engine->GetPlaybackControl(0), instance);
//   // settings: "gui"/"ControlBar0" (one on/off key per TControlBarOption),
//   // skin: "Playlist", then "Playlist0" ("ToolbarBackgroundColor", "Button..." and "<Key>Button...")
//   connect(form, &TPlaybackForm::OnMixEditor, ...);
//
// Every button acts only through the playlist's interfaces and those of the selected item; the
// form keeps no playout state of its own. The edit bar writes each change straight to the item, and
// the item's notifications bring the bar back in line (a control that already shows the item's value
// is left alone, so typing is never disturbed). Everything runs on the GUI thread: the playlist's and
// the event list's notifications arrive through the form's own message queue.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "classes/enums.h"
#include "classes/message_queue.h"
#include "classes/messages.h"
#include "gui/base/button_skin.h"
#include "platform/datetime.h"

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTimeEdit;
class QTimer;

namespace tarvok {
class IConfiguration;
class IEventList;
class IPlaybackControl;
class IPlaylist;
class IPlaylistItem;
class IPlaylistItemMetadata;
}  // namespace tarvok

namespace tarvok::gui {

class TALGraphicButton;
class TPlaybackTreeView;
class TWaveformDisplay;

// The buttons of the form; the key of each member also names its skin keys ("AssistAutoButton...").
TARVOK_ENUM(TControlBarButton, "cbb",
            (cbbAssistAuto, cbbAssist, cbbAuto, cbbStop, cbbPlay, cbbNext, cbbEvent, cbbEndTime, cbbHidePlayedItems,
             cbbEditBar, cbbMoveUp, cbbMoveDown, cbbEditTiming, cbbEditHourlyFixTime, cbbEditMoveUp,
             cbbEditMoveDown));

// What the duration button shows; a click steps to the next.
TARVOK_ENUM(TDurationButtonType, "dbt", (dbtEndTime, dbtRemainingTime, dbtTotalTime));

TARVOK_ENUM(TControlBarOption, "cbo",
            (cboVisible, cboBottom, cboSeparateAutomationButtons, cboAssistNextButton, cboAutomationFlash,
             cboShowEvents, cboShowDuration, cboShowPlayedItemsButton, cboShowEditButton, cboUpDownButtons),
            "Show control bar", "Position at bottom (default is at top)", "Separate ASSIST/AUTO buttons",
            "Show NEXT button in assist mode", "AUTO button flashes while playing", "Show next event time box",
            "Show item count and duration boxes", "Show Hide/Show Played Items button", "Show Edit button",
            "Always show move up/down buttons");
using TControlBarOptions = TSet<TControlBarOption>;

// Every option but the bottom position and the permanent move buttons.
inline constexpr TControlBarOptions kDefaultControlBarOptions{
    cboVisible,    cboSeparateAutomationButtons, cboAssistNextButton,      cboAutomationFlash,
    cboShowEvents, cboShowDuration,              cboShowPlayedItemsButton, cboShowEditButton};

// Whether a flashing AUTO button shows lit at iNow: during the even half-seconds of the time of day,
// so that it blinks with a period of one second.
bool AutomationFlashPhase(TDateTime iNow);

class TPlaybackForm : public QWidget {
  Q_OBJECT

 public:
  // Builds the whole form: buttons and skins, the playlist view, options, colours, observation.
  TPlaybackForm(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl, const TRef<IInstanceData>& iInstance);
  // Stops observing before the view and the skins go.
  ~TPlaybackForm() override;

  TPlaybackTreeView* TreeView() const { return fTreeView; }
  const TRef<IPlaybackControl>& PlaybackControl() const { return fPlaybackControl; }
  const TControlBarOptions& ControlBarOptions() const { return fControlBarOptions; }
  TDurationButtonType DurationButtonType() const { return fDurationButtonType; }
  TALGraphicButton* Button(TControlBarButton iButton) const { return fButtons[size_t(iButton)]; }
  const TALButtonSkin& ButtonSkin(TControlBarButton iButton) const { return fButtonSkin[size_t(iButton)]; }
  // Whether the button paints in its active look now.
  bool IsButtonActive(TControlBarButton iButton);
  // The item in the edit bar and the item the move buttons move (null when none).
  const TRef<IPlaylistItem>& EditItem() const { return fEditItem; }
  // The edit item's waveform; present only when the graphical cueing module is loaded.
  TWaveformDisplay* WaveformDisplay() const { return fWaveformDisplay; }
  QWidget* WaveformPanel() const { return pnlWaveform; }
  const TRef<IPlaylistItem>& MoveItem() const { return fMoveItem; }

  // The view asks for the mix editor: passed on as OnMixEditor with this form as sender.
  void DoMixEditor(const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint);

  // What the controls and the notifications run; public so that a caller may run them now.
  void UpdateControlBar();
  void UpdateDurationButton();
  void UpdateEventButton();
  void UpdateSelection();
  // The 500 ms tick: the AUTO button repainted (it may blink) and the duration button refreshed.
  void TimerTick();
  // Handles one notification as the queue delivers it.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage);

  QWidget* pnlControlBar = nullptr;
  QWidget* pnlMoveUpDown = nullptr;
  QWidget* pnlMain = nullptr;
  QWidget* pnlEditBar = nullptr;
  // Below the edit bar and shown with it, when the graphical cueing module is loaded.
  QWidget* pnlWaveform = nullptr;
  TWaveformDisplay* fWaveformDisplay = nullptr;
  QTimeEdit* dtpEditFixTime = nullptr;
  QPlainTextEdit* memEditComment = nullptr;
  QLineEdit* edEditEndType = nullptr;
  QTimeEdit* dtpEditDuration = nullptr;
  QMenu* mnuEditTiming = nullptr;
  QTimer* timTimer = nullptr;

 signals:
  // iItems: the view's playlist of the items to mix, held by the caller for the signal's run.
  void OnMixEditor(QObject* iSender, tarvok::IPlaylist* iItems, bool iZoomToFirstMixpoint);

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void BuildControls();
  void BuildButton(TControlBarButton iButton, QWidget* iParent, int iWidth, const char* iHint);
  void LoadSkin(IConfiguration& iConfig);
  void ApplyOptions();
  void ButtonClick(TControlBarButton iButton);
  void NextClick();
  void OpenEventScheduler();
  void ToggleEditBar();
  void MoveItem(int iStep);
  void SetEditItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata,
                   const TRef<IPlaylist>& iParent);
  void UpdateEditBar();
  void RepaintMoveButtons();
  bool EditParentIsOwnList() const;
  bool AutomationPlaying();
  TRef<IEventList> EventList();
  TDateTime Now();
  // The edit bar's controls write to the item.
  void FixTimeEdited();
  void DurationEdited();
  void CommentEdited();
  void EndTypeEdited();
  void TimingChosen(int iTiming);
  void ShowTimingMenu();

  TRef<IInstanceData> fInstance;
  TRef<IPlaybackControl> fPlaybackControl;
  TPlaybackTreeView* fTreeView = nullptr;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;
  // The event list observed (null: the playlist has none).
  TRef<IEventList> fObservedEvents;
  std::array<TALGraphicButton*, 16> fButtons{};
  std::array<TALButtonSkin, 16> fButtonSkin{};
  TControlBarOptions fControlBarOptions = kDefaultControlBarOptions;
  TRef<IPlaylistItem> fEditItem;
  TRef<IPlaylistItemMetadata> fEditMetadata;
  TRef<IPlaylist> fEditItemParent;
  TRef<IPlaylistItem> fMoveItem;
  TRef<IPlaylist> fMoveItemParent;
  Qt::KeyboardModifiers fLastShiftState;
  TDurationButtonType fDurationButtonType = dbtEndTime;
  // Set while the edit bar is filled from the item, so that filling writes nothing back.
  bool fFillingEditBar = false;
};

}  // namespace tarvok::gui
