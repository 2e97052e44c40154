// What a player panel shows while its player runs and how it answers the user: the display from the
// player's notifications and the 100 ms timer, the state word, title, time and colour, the status line,
// the buttons, the volume slider, mouse clicks, drags from and drops onto the panel, the popup menu
// and the cue editor that opens during PFL.
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "engine/player_control.h"
#include "gui/base/clipboard.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/peakmeter.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/progress_bar.h"
#include "gui/base/skinned_button.h"
#include "gui/cueing/cue_editor.h"
#include "gui/items/edit_item_form.h"
#include "gui/players/base_player_form.h"
#include "gui/players/player_drag_panel.h"
#include "gui/waveform/waveform_display.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/audio_source.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// A cue mark counts when it lies after the start.
bool PanelMarkSet(double iPosition) { return iPosition > 0; }

// Setting a QLabel's text repaints it and may lay it out again, and the timer calls this ten times
// a second, so equal text is skipped.
void SetLabelText(QLabel* iLabel, const QString& iText) {
  if (iLabel->text() != iText) iLabel->setText(iText);
}

// Work of the display (notifications, timer, paint): an error goes to the system log, never into a
// dialog that would come back every tick.
template <class F>
void DisplayGuarded(const TRef<IInstanceData>& iInstance, F&& iWork) {
  try {
    // Work that throws halfway keeps what it had assigned by then, so callers give their result
    // variables defaults before the call.
    iWork();
  } catch (const std::exception& e) {
    InstanceSystemLog(iInstance, lcError, e.what());
  }
}

TRef<IConfiguration> DisplayConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (!instance) throw EMessage("The player panel needs the instance's configuration");
  return instance->GetConfig();
}

}  // namespace

// ---- the drag panel ---------------------------------------------------------------------------------

TPlayerDragPanel::TPlayerDragPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance,
                                   const TRef<IPlayerControl>& iPlayer)
    : QWidget(iParent), fInstance(iInstance), fPlayer(iPlayer) {
  // A child hidden explicitly stays hidden when its parent is shown; without this the drag source
  // would appear on the panel.
  hide();
}

// The cheap question: it builds no list, so a drop target can ask it first and spare GetDragData,
// which throws for other kinds of data.
bool TPlayerDragPanel::HasDragData(const TGUID& iGUID) {
  return iGUID == IPlaylist::IID && fPlayer && fPlayer->GetItem();
}

TRef<IPersistentList> TPlayerDragPanel::GetDragData(const TGUID& iGUID) {
  if (iGUID != IPlaylist::IID) throw EMessage("Invalid data type");
  // Not owning its entry: the item stays with its playlist and under its lock.
  TRef<IPlaylist> made = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  // The result is taken from CreateEmpty on the fresh playlist; the fresh one itself serves when
  // that yields no IPlaylist.
  TRef<IPlaylist> result = Supports<IPlaylist>(Supports<IBaseList>(made)->CreateEmpty());
  if (!result) result = made;
  TRef<IPlaylistItem> item;
  if (fPlayer) {
    // The lock covers just the read of the item; the local reference carries it out, so the list
    // is filled without holding the player.
    TReadLock lock(*fPlayer);
    item = fPlayer->GetItem();
  }
  if (item) result->Add(TRef<IInterface>(item.Get()));
  return TRef<IPersistentList>(result.Get());
}

// Uses the same GetDragData as the in-program targets, so both routes offer the same single item.
// A list without entries, or mime data that cannot be made, ends here before any QDrag exists.
void TPlayerDragPanel::StartDrag() {
  TRef<IPlaylist> list = Supports<IPlaylist>(GetDragData(IPlaylist::IID));
  if (!list || list->GetCount() == 0) return;
  QMimeData* data = nullptr;
  if (!RunGuarded([&] { data = NewPlaylistMimeData(list); }, parentWidget())) return;
  MarkOwnDrag(*data);
  // This widget as the drag's source is what QDropEvent::source() returns later; eventFilter and
  // CanDropFrom recognise in-program drags, and the panel's own, by it. The QDrag takes ownership
  // of the mime data, and Qt deletes the QDrag afterwards. Copy is the one action offered, so the
  // item stays in the player.
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// ---- creation ---------------------------------------------------------------------------------------

void TBasePlayerForm::CreateDisplayParts() {
  // The panel's widgets and the popup menu must exist before this method runs. The meter is
  // created first because the event filter loop below includes it.
  fPeakmeter = new TPeakmeter(pnlPeakmeter, fInstance);
  auto* meterLayout = new QVBoxLayout(pnlPeakmeter);
  meterLayout->setContentsMargins(0, 0, 0, 0);
  meterLayout->addWidget(fPeakmeter);
  fPeakmeter->SetOrientation(poVertical);
  fPeakmeter->SetChannelCount(2);
  fPeakmeter->SetOptions(fPeakmeterOptions);
  if (TRef<ILevelInfo> levels = Supports<ILevelInfo>(fPlayerControl)) fPeakmeter->SetLevelInfo(levels);

  // Made before the timer and the mouse handling can run: StartDrag is called on it, and
  // CanDropFrom compares drag sources with it.
  fDragPanel = new TPlayerDragPanel(this, fInstance, fPlayerControl);

  // Commands hang on pressed, not clicked, so they run as the mouse goes down and not at the
  // release. Buttons the panel does not have are null and skipped.
  for (int b = 0; b < kButtonCount; ++b)
    if (fButtons[b] != nullptr)
      connect(fButtons[b], &QAbstractButton::pressed, this, [this, b] { ButtonClick(static_cast<TPlayerButton>(b)); });
  // valueChanged comes for the user's moves and for setValue alike; fShowingVolume lets
  // VolumeMoved tell them apart.
  connect(tbVolume, &QSlider::valueChanged, this, [this](int iValue) { VolumeMoved(iValue); });

  // Mouse presses on the panel and its lines reach PanelMouseDown; the buttons and the slider keep theirs.
  for (QWidget* part : {static_cast<QWidget*>(pnlMain), pnlInner, static_cast<QWidget*>(lblTitle),
                        static_cast<QWidget*>(lblArtist), pbStatus, pbProgressBar, pnlPeakmeter,
                        static_cast<QWidget*>(fPeakmeter), pnlButtons, static_cast<QWidget*>(lblTime),
                        static_cast<QWidget*>(lblName), static_cast<QWidget*>(lblState)})
    part->installEventFilter(this);

  // The entries are found by position: at this moment the first must be the PFL entry and the last
  // the properties entry, and the menu must not be empty. Both pointers are kept, so entries added
  // later do not disturb them.
  const QList<QAction*> entries = mnuPopup->actions();
  fPFLAction = entries.front();
  fPropertiesAction = entries.back();
  connect(mnuPopup, &QMenu::aboutToShow, this, [this] { UpdatePopupMenu(); });
  connect(fPFLAction, &QAction::triggered, this, [this] {
    if (!fPlayerControl) return;
    TRef<IPlaylistItem> item = fPlayerControl->GetItem();
    if (item) OpenExtraPFL(window(), fInstance, item, nullptr, fPlayerControl->GetState() == psPlaying);
  });
  connect(fPropertiesAction, &QAction::triggered, this, [this] {
    // The item is fetched again at the click, because the player may have closed or changed it
    // while the menu stood open.
    TRef<IPlaylistItem> item = fPlayerControl ? fPlayerControl->GetItem() : nullptr;
    if (!item) return;
    RunGuarded(
        [&] {
          auto* editor = MakeForm<TEditPlaylistItemForm>(window(), fInstance, item, nullptr, omDefault, false, false,
                                                         false);
          editor->Show();
        },
        this);
  });

  // The timer belongs to the panel and runs from here on, also before the first show, so TimerTick
  // must cope with a panel that has no player and no fonts applied yet.
  fTimer = new QTimer(this);
  fTimer->setInterval(100);
  connect(fTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  fTimer->start();
}

void TBasePlayerForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  if (fFirstShow) {
    // Cleared before the installation, so a drop target that failed to install is not tried again
    // at the next show.
    fFirstShow = false;
    InstallDropTarget();
  }
}

void TBasePlayerForm::InstallDropTarget() {
  try {
    fDropTarget = std::make_unique<TPlaylistDropTarget>(fInstance, this);
  } catch (const std::exception& e) {
    // The panel still plays; it takes no drops from other programs.
    InstanceSystemLog(fInstance, lcWarning, e.what());
    return;
  }
  fDropTarget->OnCanDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
    // Refused until proven otherwise: every early return leaves the drop rejected. Drops through
    // this target must hold exactly one item, while drags from the program's own lists may hold
    // more and are judged by their first item.
    oAccept = false;
    if (!fPlayerControl || iItems->GetCount() != 1) return;
    bool accept = true;
    fPlayerControl->CanOpen(iItems->GetItem(0), accept);
    oAccept = accept;
  };
  fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems) {
    if (fPlayerControl && iItems->GetCount() == 1) fPlayerControl->Open(iItems->GetItem(0), nullptr);
  };
  // Installed after the drop target's filter, so it sees the drags first: those of this program's
  // list sources follow the in-program rule, the others go on to the drop target.
  installEventFilter(this);
}

// ---- state word, title, time, colour ------------------------------------------------------------------

TPlayerState TBasePlayerForm::DisplayState() {
  // PFL outranks every other state here, so a player that is on air with PFL on gives psPFL.
  // psNext replaces psLoaded alone. UpdateDisplay picks the labels' fonts by this result.
  if (!fPlayerControl) return psEmpty;
  TPlayerState state = fPlayerControl->GetState();
  if (fPlayerControl->GetPFL())
    state = psPFL;
  else if (state == psLoaded && fPlayerControl->GetIsNext())
    state = psNext;
  return state;
}

// Differs from DisplayState in that PFL counts just while the player is loaded. On air with PFL
// on, the labels use the psPFL fonts while the painted status line keeps those of psPlaying.
TPlayerState TBasePlayerForm::StatusFontState() {
  if (!fPlayerControl) return psEmpty;
  const TPlayerState state = fPlayerControl->GetState();
  if (state == psLoaded && fPlayerControl->GetPFL()) return psPFL;
  if (state == psLoaded && fPlayerControl->GetIsNext()) return psNext;
  return state;
}

// Builds the word from parts that carry their own trailing space. A loaded player that is next, in
// hook mode and on PFL gives "PFL NEXT HOOK "; an empty one gives an empty string.
std::string TBasePlayerForm::GetStateText() {
  if (!fPlayerControl) return "";
  std::string text;
  switch (fPlayerControl->GetState()) {
    case psLoading:
      text = "LOADING";
      break;
    case psLoaded: {
      if (fPlayerControl->GetIsNext()) text = "NEXT ";
      TRef<IPlaylistItem> item = fPlayerControl->GetItem();
      // Hook mode hides the cue hint. "CUE " needs a cueable item whose cue-in lies after 0, so an
      // item that starts at its very beginning shows neither.
      if (fPlayerControl->GetOptions().Contains(poHookMode))
        text += "HOOK ";
      else if (item && item->IsCueable() && item->GetCuePosition(ptCueIn) > 0)
        text += "CUE ";
      break;
    }
    case psPlaying:
      // On air the word follows GetHookMode, not the poHookMode option that the loaded state
      // reads.
      text = fPlayerControl->GetHookMode() ? "HOOK ON AIR" : "ON AIR";
      break;
    case psFading:
      text = "FADE";
      break;
    case psEOF:
      text = "EOF";
      break;
    case psError:
      text = "ERROR";
      break;
    case psPaused:
      text = "PAUSE";
      break;
    default:
      break;
  }
  if (fPlayerControl->GetPFL()) text = "PFL " + text;
  return text;
}

// The error text replaces the title while an item is held; without an item the line is empty even
// in psError. A dynamic title goes in front, so "Song" from the item "Station" reads "Song
// [Station]". TimerTick keeps fLastDynamicTitle current.
std::string TBasePlayerForm::GetTitleText() {
  if (!fPlayerControl) return "";
  TRef<IPlaylistItem> item = fPlayerControl->GetItem();
  if (!item) return "";
  if (fPlayerControl->GetState() == psError) return fPlayerControl->GetErrorMessage();
  if (!fLastDynamicTitle.empty()) return fLastDynamicTitle + " [" + item->GetTitle() + "]";
  return item->GetTitle();
}

double TBasePlayerForm::GetDisplayEnd(const TRef<IPlaylistItem>& iItem, bool iHookMode) {
  if (!iHookMode) return iItem->GetEffectiveDisplayEnd();
  // In hook mode the earliest of the duration and the marks that are set wins: duration 200, hook
  // out 30 and hook fade 28 give 28. Marks at 0 are ignored, and with neither set the whole
  // duration counts.
  double end = iItem->GetDuration();
  const double hookOut = iItem->GetCuePosition(ptHookOut), hookFade = iItem->GetCuePosition(ptHookFade);
  if (PanelMarkSet(hookOut)) end = std::min(end, hookOut);
  if (PanelMarkSet(hookFade)) end = std::min(end, hookFade);
  return end;
}

std::string TBasePlayerForm::GetTimeText() {
  if (!fPlayerControl) return "";
  TRef<IPlaylistItem> item = fPlayerControl->GetItem();
  if (!item || !item->IsCueable()) return "";
  const bool pfl = fPlayerControl->GetPFL();
  // During PFL the time is that of the PFL source, even if the on-air source is running too.
  TRef<IAudioSource> source = pfl ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource();
  if (!source || !source->IsCueable()) return "";
  const TPlayerState state = fPlayerControl->GetState();
  const bool truncate = fOptions.Contains(poTruncateTime);
  // In these cases a ramp text takes the place of the time. An empty ramp falls through to the
  // normal time; a player that is idle without the option goes there directly.
  if (pfl || fOptions.Contains(poShowRampWhenIdle) || state == psPlaying || state == psFading) {
    const std::string ramp = FormatRampDurations(item, source, fTimeFormatRamp, fRampSeparator, false, truncate,
                                                 fOptions.Contains(poNearestRamp));
    if (!ramp.empty()) return fRampPrefix + ramp;
  }
  const double position = source->GetPosition();
  TPlayerDisplayMode mode = fDisplayMode;
  double end;
  // PFL counts down to the end of the whole source, on-air playback to the item's display end.
  // Backtime is shown as remaining time during PFL; only the local copy changes, so the user's
  // choice in fDisplayMode is back when PFL ends.
  if (pfl) {
    end = source->GetDuration();
    if (mode == dmBacktime) mode = dmRemain;
  } else {
    end = GetDisplayEnd(item, fPlayerControl->GetHookMode());
  }
  // A position past the end shows no time left, never a negative one.
  const double remaining = std::max(0.0, end - position);
  const auto elapsedText = [&] { return FormatTimeValue(fTimeFormatElapsed, truncate, position); };
  const auto remainText = [&] { return FormatTimeValue(fTimeFormatRemain, truncate, remaining); };
  switch (mode) {
    case dmElapsed:
      return "+" + elapsedText();
    case dmRemain:
      return "-" + remainText();
    case dmBoth:
      return elapsedText() + " / " + remainText();
    case dmBacktime: {
      TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
      // TDateTime counts days, hence the division by 86400: 90 seconds left at 12:00:00 shows
      // 12:01:30. The clock is the instance's FakeNow; without an instance the sum starts from 0.
      const TDateTime now = instance ? instance->FakeNow() : 0;
      return FormatDateTime("hh:nn:ss", now + remaining / 86400.0);
    }
  }
  return "";
}

TColor TBasePlayerForm::GetBackgroundColor() {
  if (!fPlayerControl) return fColors[psEmpty];
  const TPlayerState state = fPlayerControl->GetState();
  const bool pfl = fPlayerControl->GetPFL();
  TRef<IPlaylistItem> item = fPlayerControl->GetItem();
  // The colour is settled in steps, the later ones winning: the state's colour, then the item's
  // own or the "next" colour, then PFL, and last the end-of-file flash.
  TColor color = fColors[state];
  // The item's own colour is tested before the "next" colour, so with poItemColor a coloured item
  // that is next keeps its colour.
  if (fOptions.Contains(poItemColor) && (state == psLoaded || state == psPaused) && item && item->GetColor() != clNone)
    color = item->GetColor();
  else if (state == psLoaded && fPlayerControl->GetIsNext())
    color = fColors[psNext];
  if (pfl) color = fColors[psPFL];
  if (fOptions.Contains(poFlashEOFWarning)) {
    // When the player is on air and on PFL at once, the flash follows the on-air source. In the
    // other states it follows the PFL source, and without PFL there is no flash.
    TRef<ISourceControl> control;
    if (state == psPlaying || state == psFading)
      control = fPlayerControl->GetOnAirSourceControl();
    else if (pfl)
      control = fPlayerControl->GetPFLSourceControl();
    if (control && control->IsCueable()) {
      // The source control's own item sets the end if it has one; the player's item stands in
      // otherwise.
      TRef<IPlaylistItem> played = control->GetItem() ? control->GetItem() : item;
      TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
      // With goOutroEOFWarning the warning runs up to the outro mark instead of the playback end,
      // provided the item has one after 0.
      const bool outroWarning = instance && (instance->GetOptions() & Bit(goOutroEOFWarning)) != 0;
      double end = 0;
      if (played) {
        const double outro = played->GetCuePosition(ptOutro);
        end = outroWarning && outro > 0 ? outro : played->GetEffectivePlaybackEnd();
      }
      // With the end at 180 and a warning of 10 s, flashing starts just past 170. At 170.2 the
      // doubled position truncates to 340, which is even and gives the flash colour; at 170.7 it
      // is 341 and the normal colour shows. The beat comes from the position, not the clock, so it
      // stands still when the position does.
      const double position = control->GetPosition();
      // Blinks once a second, the flash colour in the first half.
      if (position > end - control->GetEOFWarning() && static_cast<int64_t>(std::trunc(position * 2)) % 2 == 0)
        return fColors[psFlashEOF];
    }
  }
  return color;
}

// ---- buttons ------------------------------------------------------------------------------------------

void TBasePlayerForm::UpdateEnabledButtons() {
  // Starts from an empty set, so without a player every button is disabled. UpdateDisplay calls
  // this inside the same InUpdate as its reads.
  fEnabledButtons = {};
  if (!fPlayerControl) return;
  const TPlayerState state = fPlayerControl->GetState();
  const bool independent = fPlayerControl->GetOptions().Contains(poIndependentPFL);
  // False just when PFL is on without poIndependentPFL. Start, stop, fade-out, pause and reset are
  // then locked; a loaded player on such a PFL keeps close, PFL, loop and hook.
  const bool pflFree = independent || !fPlayerControl->GetPFL();
  // Covers every state but empty and error, psLoading included.
  const bool loaded = state != psEmpty && state != psError;
  const bool usable = loaded && pflFree;
  if (usable) fEnabledButtons.Include(btnStart).Include(btnStop).Include(btnFadeOut).Include(btnPause);
  // In psError this is the one button left enabled, so that a failed player can be cleared.
  if (state != psEmpty && state != psPlaying && state != psFading) fEnabledButtons.Include(btnClose);
  // With independent PFL the button works in every loaded state, also on air; otherwise just while
  // the player is at rest.
  if (loaded && (independent || state == psLoaded || state == psEOF || state == psPaused))
    fEnabledButtons.Include(btnPFL);
  if (loaded) fEnabledButtons.Include(btnLoop).Include(btnHook);
  if (state != psEmpty && state != psPlaying && state != psFading && state != psError && pflFree)
    fEnabledButtons.Include(btnReset);
}

void TBasePlayerForm::UpdateActiveButtons() {
  // Start, stop, fade-out and pause each hang on a different state, so at most one of them is
  // active. Stop and pause also give way to a PFL that is not independent; PFL, loop and hook are
  // added on top.
  fActiveButtons = {};
  if (!fPlayerControl) return;
  const TPlayerState state = fPlayerControl->GetState();
  const TPlayerControlOptions options = fPlayerControl->GetOptions();
  const bool pfl = fPlayerControl->GetPFL();
  const bool pflFree = options.Contains(poIndependentPFL) || !pfl;
  const bool loaded = state != psEmpty && state != psError;
  if (state == psPlaying) fActiveButtons.Include(btnStart);
  if (state == psLoaded && pflFree) fActiveButtons.Include(btnStop);
  if (state == psFading) fActiveButtons.Include(btnFadeOut);
  if (state == psPaused && pflFree) fActiveButtons.Include(btnPause);
  if (pfl) fActiveButtons.Include(btnPFL);
  if (loaded && options.Contains(poLoopAudio)) fActiveButtons.Include(btnLoop);
  if (loaded && options.Contains(poHookMode)) fActiveButtons.Include(btnHook);
}

void TBasePlayerForm::ButtonClick(TPlayerButton iButton) {
  if (!fPlayerControl) return;
  IPlayerControl& player = *fPlayerControl;
  // SetOptions takes the whole set, so one option is flipped in a copy of the current one. Reading
  // and writing happen inside the InUpdate below.
  const auto toggle = [&](TPlayerControlOption iOption) {
    TPlayerControlOptions options = player.GetOptions();
    if (options.Contains(iOption))
      options.Exclude(iOption);
    else
      options.Include(iOption);
    player.SetOptions(options);
  };
  RunGuarded(
      [&] {
        InUpdate(player, [&] {
          switch (iButton) {
            case btnStart: player.ExecutePlayerCommand(pcStart); break;
            case btnStop: player.ExecutePlayerCommand(pcStop); break;
            case btnPause: player.ExecutePlayerCommand(pcPause); break;
            case btnClose: player.ExecutePlayerCommand(pcClose); break;
            case btnPFL: player.ExecutePlayerCommand(pcPFLOnOff); break;
            case btnLoop: toggle(poLoopAudio); break;
            case btnHook: toggle(poHookMode); break;
            case btnFadeOut: player.ExecutePlayerCommand(pcFadeOut); break;
            case btnReset: player.ExecutePlayerCommand(pcReset); break;
          }
        });
      },
      this);
}

// ---- volume -------------------------------------------------------------------------------------------

void TBasePlayerForm::ShowVolume(float iDB) {
  const int position = static_cast<int>(std::lround(DBToScale(iDB) * tbVolume->maximum()));
  // setValue emits valueChanged before it returns, so this flag is enough to keep VolumeMoved from
  // sending the volume back to the player. Without it a volume between two slider steps would be
  // replaced by the rounded one.
  fShowingVolume = true;
  tbVolume->setValue(position);
  fShowingVolume = false;
  // The hint shows the exact value, not the one the slider was rounded to.
  const QString hint = QString::fromStdString(Format("%.1f dB", static_cast<double>(iDB)));
  if (tbVolume->toolTip() != hint) tbVolume->setToolTip(hint);
}

void TBasePlayerForm::VolumeMoved(int iValue) {
  // Past this line the change comes from the slider itself and not from ShowVolume.
  if (fShowingVolume || !fPlayerControl) return;
  // The slider's top is 0 dB, its middle -20 dB.
  const float db = ScaleToDB(static_cast<float>(iValue) / static_cast<float>(tbVolume->maximum()));
  fPlayerControl->SetVolume(db);
  const QString hint = QString::fromStdString(Format("%.1f dB", static_cast<double>(db)));
  tbVolume->setToolTip(hint);
  if (tbVolume->isSliderDown()) QToolTip::showText(QCursor::pos(), hint, tbVolume);
}

// ---- the display --------------------------------------------------------------------------------------

void TBasePlayerForm::SetPanelColor(TColor iColor) {
  // Ticks call this again and again, and setting a palette repaints the panel, so an unchanged
  // colour returns at once.
  if (iColor == fPanelColor) return;
  fPanelColor = iColor;
  QPalette palette = pnlMain->palette();
  palette.setColor(QPalette::Window, SkinColor(iColor));
  pnlMain->setPalette(palette);
  tbVolume->update();
}

void TBasePlayerForm::ApplyFonts(TPlayerState iState) {
  // The fonts are cached by state alone. New fonts for the same state take effect only after
  // fFontState has been set to a negative value, which also means that no font has been applied
  // yet.
  if (fFontState == iState) return;
  const bool first = fFontState < 0;
  // The heights must be measured before the new fonts are set; the comparison at the end needs the
  // old ones to decide whether the layout is still right.
  const int titleHeight = lblTitle->fontMetrics().height(), artistHeight = lblArtist->fontMetrics().height();
  fFontState = iState;
  const auto apply = [&](QLabel* iLabel, TPlayerFontCategory iCategory) {
    const TFont& font = fFonts[iCategory][iState];
    iLabel->setFont(SkinFont(font));
    QPalette palette = iLabel->palette();
    palette.setColor(QPalette::WindowText, SkinColor(font.Color));
    iLabel->setPalette(palette);
  };
  apply(lblTitle, pfcTitle);
  apply(lblArtist, pfcArtist);
  apply(lblName, pfcName);
  apply(lblState, pfcState);
  apply(lblTime, pfcTime);
  // The lines take their fonts' heights.
  if (first || lblTitle->fontMetrics().height() != titleHeight || lblArtist->fontMetrics().height() != artistHeight)
    LayoutMain();
}

void TBasePlayerForm::UpdateDisplay() {
  // These are the values of a panel without a player. They also remain for whatever had not been
  // read when an error broke off the block below.
  TPlayerState state = psEmpty;
  std::string caption, artist, title, time, stateText;
  TRef<IPlaylistItem> waveformItem;
  float volume = 0;
  TColor color = fColors[psEmpty];
  if (fPlayerControl) {
    DisplayGuarded(fInstance, [&] {
          // Everything shown is read within one InUpdate, so texts, colour and button sets belong
          // together. The widgets are touched after it has ended.
          InUpdate(*fPlayerControl, [&] {
            state = DisplayState();
            caption = fPlayerControl->GetCaption();
            TRef<IPlaylistItem> item = fPlayerControl->GetItem();
            artist = item ? item->GetArtist() : "";
            // While the item is still loading, the waveform display is given none.
            if (fPlayerControl->GetState() != psLoading) waveformItem = item;
            volume = fPlayerControl->GetVolume();
            title = GetTitleText();
            time = GetTimeText();
            stateText = GetStateText();
            color = GetBackgroundColor();
            UpdateActiveButtons();
            UpdateEnabledButtons();
          });
        });
  } else {
    UpdateActiveButtons();
    UpdateEnabledButtons();
  }
  SetPanelColor(color);
  ApplyFonts(state);
  const auto shown = [&](TPlayerFontCategory iCategory, const std::string& iText) {
    // A font size of 0 or less in the skin hides that line in this state: the label gets an empty
    // text.
    return fFonts[iCategory][state].Size > 0 ? QString::fromStdString(iText) : QString();
  };
  SetLabelText(lblTitle, shown(pfcTitle, title));
  SetLabelText(lblArtist, shown(pfcArtist, artist));
  SetLabelText(lblName, shown(pfcName, caption));
  SetLabelText(lblState, shown(pfcState, stateText));
  SetLabelText(lblTime, shown(pfcTime, time));
  for (int b = 0; b < kButtonCount; ++b)
    if (fButtons[b] != nullptr) {
      fButtons[b]->setEnabled(fEnabledButtons.Contains(static_cast<TPlayerButton>(b)));
      fButtons[b]->update();
    }
  if (fWaveformDisplay != nullptr) fWaveformDisplay->SetItem(fWaveformOptions.Contains(woVisible) ? waveformItem : nullptr);
  pbStatus->update();
  pbProgressBar->update();
  // The next tick paints what it finds again.
  fTickStatus.clear();
  fTickBarValid = false;
  // Without a player the volume is still 0 here, that is 0 dB, and the slider stands at its top.
  ShowVolume(volume);
}

void TBasePlayerForm::TimerTick() {
  // Reads under the player's lock into local variables and touches the widgets after it. Fonts and
  // buttons are not handled here; they change with the notifications that lead to UpdateDisplay.
  if (!fPlayerControl) return;
  bool moving = false, newTitle = false;
  TColor color = 0;
  std::string time, stateText, title;
  uint64_t bar = 0;
  DisplayGuarded(fInstance, [&] {
        TReadLock lock(*fPlayerControl);
        const bool pfl = fPlayerControl->GetPFL();
        TRef<IAudioSource> source = pfl ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource();
        // Backtime has to be renewed even when the source stands still, because the clock behind
        // it moves on. In the other modes an idle player costs no repainting.
        if (source && (pfl || source->GetIsPlaying() || fDisplayMode == dmBacktime)) {
          moving = true;
          color = GetBackgroundColor();
          time = GetTimeText();
          stateText = GetStateText();
          // A digest of all that goes into the bar's drawing; comparing it with the last one
          // decides below whether the bar is repainted.
          bar = ProgressBarDigest(fPlayerControl->GetItem(), fInstance, source, pbProgressBar->size(), fProgressBarColors,
                                  fProgressBarOptions, fPlayerControl->GetHookMode());
        }
        // Stays empty without a source or without the capability, so closing a stream counts as a
        // change too and takes its last title off the panel.
        std::string dynamicTitle;
        if (source && source->GetCapabilities().Contains(ascDynamicTitle)) dynamicTitle = source->GetDynamicTitle();
        if (dynamicTitle != fLastDynamicTitle) {
          // Must be set before GetTitleText, which builds its text from it.
          fLastDynamicTitle = dynamicTitle;
          title = GetTitleText();
          newTitle = true;
        }
      });
  // The state whose fonts the labels wear now, as UpdateDisplay last set it; a negative value
  // means none yet and is read as psEmpty.
  const TPlayerState state = fFontState < 0 ? psEmpty : static_cast<TPlayerState>(fFontState);
  if (moving) {
    SetPanelColor(color);
    SetLabelText(lblState, fFonts[pfcState][state].Size > 0 ? QString::fromStdString(stateText) : QString());
    SetLabelText(lblTime, fFonts[pfcTime][state].Size > 0 ? QString::fromStdString(time) : QString());
    // Only what changed is painted again: the bar moves a pixel every few ticks, the time once a second.
    if (!fTickBarValid || bar != fTickBar) {
      fTickBar = bar;
      fTickBarValid = true;
      pbProgressBar->update();
    }
    std::string status = stateText + '\n' + time;
    if (status != fTickStatus) {
      fTickStatus = std::move(status);
      pbStatus->update();
    }
  }
  if (newTitle) SetLabelText(lblTitle, fFonts[pfcTitle][state].Size > 0 ? QString::fromStdString(title) : QString());
}

void TBasePlayerForm::PaintStatus(QWidget& iCanvas) {
  std::string caption, stateText, time;
  TPlayerState state = psEmpty;
  if (fPlayerControl) {
    // The status line reads the player afresh at each paint, so update() on the widget is all that
    // callers need. An error is logged and the rest is painted with what was read before it.
    try {
      TReadLock lock(*fPlayerControl);
      caption = fPlayerControl->GetCaption();
      stateText = GetStateText();
      time = GetTimeText();
      state = StatusFontState();
    } catch (const std::exception& e) {
      InstanceSystemLog(fInstance, lcError, e.what());
    }
  }
  QPainter p(&iCanvas);
  const QRect r = iCanvas.rect();
  const int baseline = r.height() - 4;
  int x = 2;
  // The fonts of the state, made again only when the state changes.
  if (fStatusFontState != state) {
    fStatusFontState = state;
    for (TPlayerFontCategory c : {pfcName, pfcState, pfcTime}) fStatusFonts[c] = SkinFont(fFonts[c][state]);
  }
  // Returns null for a category the skin hides. Otherwise it also sets the painter's font and pen,
  // so it must be called before layout and draw for the same category.
  const auto fontOf = [&](TPlayerFontCategory iCategory) -> const TFont* {
    const TFont& font = fFonts[iCategory][state];
    if (font.Size < 1) return nullptr;
    p.setFont(fStatusFonts[iCategory]);
    p.setPen(SkinColor(font.Color));
    return &font;
  };
  // The text laid out once per value and font; its width in pixels.
  const auto layout = [&](TPlayerFontCategory iCategory, const std::string& iText) -> const QStaticText& {
    QStaticText& laid = fStatusLayouts[iCategory];
    const QString text = QString::fromStdString(iText);
    if (fStatusLayoutTexts[iCategory] != text || fStatusLayoutFonts[iCategory] != fStatusFonts[iCategory]) {
      fStatusLayoutTexts[iCategory] = text;
      fStatusLayoutFonts[iCategory] = fStatusFonts[iCategory];
      laid.setText(text);
      laid.setTextFormat(Qt::PlainText);
      // Prepared with the font that is also set on the painter; with a different one Qt would lay
      // the text out again when drawing.
      laid.prepare(QTransform(), fStatusFonts[iCategory]);
      fStatusLayoutWidths[iCategory] = QFontMetrics(fStatusFonts[iCategory]).horizontalAdvance(text);
    }
    return laid;
  };
  // Drawn with its baseline at iBaseline, as drawText places a text.
  const auto draw = [&](int iX, const QStaticText& iText) {
    // drawStaticText takes the top left corner, not the baseline, hence the ascent is subtracted:
    // baseline 20 and ascent 12 give a top of 8.
    p.drawStaticText(QPointF(iX, baseline - p.fontMetrics().ascent()), iText);
  };
  // The caption is painted just when its own label is hidden, so it does not appear twice. The
  // state word then moves right: a caption 40 pixels wide puts it at 2 + 40 + 16 = 58.
  if (!caption.empty() && lblName->isHidden() && fontOf(pfcName)) {
    const QStaticText& text = layout(pfcName, caption);
    draw(2, text);
    x = 2 + fStatusLayoutWidths[pfcName] + 16;
  }
  if (!stateText.empty() && fontOf(pfcState)) draw(x, layout(pfcState, stateText));
  // A rectangle outside the canvas, so that no click hits a time that is not shown.
  fTimeRect = QRect(QPoint(-1, -1), QPoint(-1, -1));
  if (!time.empty() && fontOf(pfcTime)) {
    const QStaticText& text = layout(pfcTime, time);
    const int w = fStatusLayoutWidths[pfcTime], h = p.fontMetrics().height();
    draw(r.width() - 4 - w, text);
    // The clickable area of the time, tested in eventFilter in the canvas's own coordinates. On a
    // canvas of 200 by 24 a text of 50 by 14 gives left 146 and top 6.
    fTimeRect = QRect(r.width() - 4 - w, r.height() - 4 - h, w, h);
  }
}

void TBasePlayerForm::PaintProgressBar(QWidget& iCanvas) {
  QPainter p(&iCanvas);
  TRef<IPlaylistItem> item;
  TRef<IAudioSource> source;
  bool hook = false;
  if (fPlayerControl) {
    try {
      // The references are copied under the lock and the drawing runs after it. Without a player
      // the call below still runs, with a null item and source.
      TReadLock lock(*fPlayerControl);
      item = fPlayerControl->GetItem();
      source = fPlayerControl->GetPFL() ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource();
      hook = fPlayerControl->GetHookMode();
    } catch (const std::exception& e) {
      InstanceSystemLog(fInstance, lcError, e.what());
    }
  }
  // The widget paints into the window's back buffer, which is the off-screen bitmap already.
  DrawProgressBar(item, fInstance, source, p, iCanvas.rect(), fProgressBarColors, fProgressBarOptions, hook, false);
}

// ---- notifications ------------------------------------------------------------------------------------

void TBasePlayerForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // Messages of other players arrive here as well and are told apart by the sender's ID.
  if (!fPlayerControl || iMessage->GetSender() != fPlayerControl->GetObjectID()) return;
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYERCONTROL_CHANGE" || type == "PLAYERCONTROL_ITEMCHANGE") {
    UpdateDisplay();
  } else if (type == "PLAYERCONTROL_PFLON") {
    OpenCueEditor();
  } else if (type == "PLAYERCONTROL_PFLOFF") {
    CloseCueEditor();
  }
}

void TBasePlayerForm::OpenCueEditor() {
  // One editor at a time: a repeated PFL notification leaves the open one alone.
  if (!fOptions.Contains(poCueEditor) || fCueEditor) return;
  TRef<IPlaylistItem> item;
  TRef<ISourceControl> control;
  {
    TReadLock lock(*fPlayerControl);
    // PFL may have ended again before the notification was handled; then no editor opens.
    if (!fPlayerControl->GetPFL()) return;
    item = fPlayerControl->GetItem();
    if (!item || !item->IsCueable()) return;
    control = fPlayerControl->GetPFLSourceControl();
  }
  TRef<IFactoryClass> preferred = GetPreferredFactoryClass(fInstance, ICueEditor::IID);
  TRef<IInstanceFormAdapter> adapter = Supports<IInstanceFormAdapter>(preferred);
  if (!adapter) return;
  // Created without a parent, so no other widget deletes it. CloseCueEditor does that through
  // fCueEditor.
  QWidget* form = adapter->CreateForm(nullptr, fInstance);
  auto* editor = dynamic_cast<ICueEditor*>(form);
  if (editor == nullptr) {
    delete form;
    return;
  }
  fCueEditor = form;
  form->setWindowTitle(QString::fromUtf8(Tr("PFL")) + " " + form->windowTitle());
  // Changing the flags of a window hides it, so this comes before show().
  form->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  editor->SetItem(item);
  editor->SetExportButtons(fOptions.Contains(poPFLSaveButtons));
  editor->SetSourceControl(control);
  QPointer<QWidget> guard(this);
  TRef<IPlayerControl> player = fPlayerControl;
  // The editor may outlive the panel, so the callback checks the guard before it acts; its own
  // reference keeps the player alive. It just switches PFL off: the form is removed when
  // PLAYERCONTROL_PFLOFF arrives.
  editor->SetOnClose([guard, player] {
    if (guard && player) player->SetPFL(false);
  });
  // Only the height is remembered between sessions of the editor. The form's own height is the
  // default, and a stored value of 0 or less is ignored.
  const int height = DisplayConfigOf(fInstance)->ReadInteger(ccPreferences, "CueEditor", "Height", form->height());
  if (height > 0) form->resize(form->width(), height);
  form->show();
}

void TBasePlayerForm::CloseCueEditor() {
  QWidget* form = fCueEditor.data();
  if (form == nullptr) return;
  // Cleared at once, so the next PFL can open a new editor while the old one still waits for its
  // deletion.
  fCueEditor = nullptr;
  DisplayConfigOf(fInstance)->WriteInteger(ccPreferences, "CueEditor", "Height", form->height());
  // Closing can start in the editor's own close callback, which switches PFL off. The form may
  // then still be on the call stack, so its deletion waits for the event loop.
  form->deleteLater();
}

// ---- mouse, menu, drags ---------------------------------------------------------------------------------

void TBasePlayerForm::UpdatePopupMenu() {
  // Runs each time the menu is about to show, so the two entries follow the item the player holds
  // at that moment.
  const bool item = fPlayerControl && fPlayerControl->GetItem();
  fPFLAction->setEnabled(item);
  fPropertiesAction->setEnabled(item);
}

void TBasePlayerForm::contextMenuEvent(QContextMenuEvent* iEvent) { mnuPopup->popup(iEvent->globalPos()); }

void TBasePlayerForm::TimeClick(bool iDouble) {
  // Single clicks go round from remaining to elapsed to both and back to remaining. A double click
  // picks backtime from any mode, and the next single click leads back to remaining.
  if (iDouble) {
    fDisplayMode = dmBacktime;
  } else {
    switch (fDisplayMode) {
      case dmRemain: fDisplayMode = dmElapsed; break;
      case dmElapsed: fDisplayMode = dmBoth; break;
      case dmBoth:
      case dmBacktime: fDisplayMode = dmRemain; break;
    }
  }
  pbStatus->update();
  TimerTick();
  // TimerTick leaves the label alone while nothing moves, so the new mode is written here
  // directly.
  SetLabelText(lblTime, QString::fromStdString(fPlayerControl ? GetTimeText() : ""));
}

void TBasePlayerForm::PanelMouseDown(const QPoint& iGlobalPos, Qt::KeyboardModifiers iModifiers) {
  if (!fPlayerControl) return;
  // A configured click command takes the plain click, so dragging then needs Shift. Without one a
  // plain press can begin a drag.
  if (fClickCommand != pcNone && !(iModifiers & Qt::ShiftModifier)) {
    RunGuarded([&] { fPlayerControl->ExecutePlayerCommand(fClickCommand); }, this);
    return;
  }
  if (fOptions.Contains(poDragging) && fPlayerControl->GetItem()) {
    // Just arms the drag; it starts in eventFilter once the mouse has moved far enough. The start
    // point is global, so it can be compared whichever part reports the move.
    fDragPending = true;
    fDragStart = iGlobalPos;
  }
}

// Watches two kinds of object: the panel's parts for mouse events and the panel itself for drags.
// Returning true ends the event's way; the rest goes on to the base class, except foreign drags,
// which are left to the drop target.
bool TBasePlayerForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  switch (iEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* event = static_cast<QMouseEvent*>(iEvent);
      if (event->button() != Qt::LeftButton || iWatched == this) break;
      const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
      bool timeHit = false;
      if (iWatched == pbStatus)
        timeHit = fTimeRect.contains(event->position().toPoint()) && (fClickCommand == pcNone || shift);
      else if (iWatched == lblTime)
        timeHit = fClickCommand == pcNone || shift;
      if (iEvent->type() == QEvent::MouseButtonDblClick) {
        if (timeHit) {
          // A double click follows a press and release that already moved the mode on; the second
          // release must not do so again and undo backtime.
          fTimeClicked = false;
          TimeClick(true);
          return true;
        }
        // Elsewhere a double click is not taken as a second press, so a click command runs once,
        // at the first.
        break;
      }
      // The press is only noted; the mode changes at the release.
      fTimeClicked = timeHit;
      if (timeHit) return true;
      // Taken here, so that the parts it passes through on its way up do not see it again.
      PanelMouseDown(event->globalPosition().toPoint(), event->modifiers());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* event = static_cast<QMouseEvent*>(iEvent);
      fDragPending = false;
      if (event->button() == Qt::LeftButton && fTimeClicked && (iWatched == pbStatus || iWatched == lblTime)) {
        fTimeClicked = false;
        TimeClick(false);
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* event = static_cast<QMouseEvent*>(iEvent);
      // With a drag distance of 10, a move of 6 across and 4 down is enough.
      if (fDragPending && (event->buttons() & Qt::LeftButton) &&
          (event->globalPosition().toPoint() - fDragStart).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared first, because the drag runs an event loop of its own and mouse moves handled
        // there must not start a second one.
        fDragPending = false;
        RunGuarded([&] { fDragPanel->StartDrag(); }, this);
        return true;
      }
      break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop: {
      if (iWatched != this) break;
      if (iEvent->type() == QEvent::DragLeave) {
        // A leave event carries no source. The one remembered from the enter tells whether the
        // drag was handled here or belongs to the drop target.
        const bool ours = fDragSource != nullptr;
        fDragSource = nullptr;
        return ours;
      }
      auto* event = static_cast<QDropEvent*>(iEvent);
      QObject* source = event->source();
      // The source is null for drags from other programs, so the cast fails for those as well as
      // for widgets that offer no list.
      if (dynamic_cast<IPersistentListDragSource*>(source) == nullptr) {
        fDragSource = nullptr;
        return false;  // the drop target's
      }
      // CanDropFrom has the source build a playlist, so its answer is kept for the whole drag and
      // asked for again only at an enter or when the source changes.
      if (iEvent->type() == QEvent::DragEnter || source != fDragSource) {
        fDragSource = source;
        fDragSourceAccepted = CanDropFrom(source);
      }
      if (fDragSourceAccepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
      } else {
        event->ignore();
      }
      if (iEvent->type() == QEvent::Drop) {
        fDragSource = nullptr;
        if (fDragSourceAccepted) DropFrom(source, event->modifiers());
      }
      return true;
    }
    default:
      break;
  }
  return TBaseInstanceForm::eventFilter(iWatched, iEvent);
}

double TBasePlayerForm::GetWaveformPosition() {
  if (!fPlayerControl) return -1;
  // -1 means that there is no position: no player, no cueable source, or an error while reading.
  double position = -1;
  DisplayGuarded(fInstance, [&] {
    TReadLock lock(*fPlayerControl);
    const TRef<IAudioSource> source = fPlayerControl->GetPFL() ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource();
    if (source && source->IsCueable()) position = source->GetPosition();
  });
  return position;
}

void TBasePlayerForm::WaveformMouseDown(QMouseEvent& iEvent) {
  // The press counts as one on the panel only when the waveform takes no mouse input itself, that
  // is when it is read-only and has no mouse navigation.
  if (fWaveformOptions.Contains(woReadOnly) && !fWaveformOptions.Contains(woMouseNavigation))
    PanelMouseDown(iEvent.globalPosition().toPoint(), iEvent.modifiers());
}

bool TBasePlayerForm::CanDropFrom(QObject* iSource) {
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  // The panel's own drag source is refused, so an item cannot be dropped onto the player it came
  // from.
  if (source == nullptr || iSource == fDragPanel || !fPlayerControl) return false;
  bool accept = false;
  DisplayGuarded(fInstance, [&] {
    if (!source->HasDragData(IPlaylist::IID)) return;
    TRef<IPlaylist> list = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
    if (!list || list->GetCount() == 0) return;
    accept = true;
    // The first item alone decides, however many the list holds.
    fPlayerControl->CanOpen(list->GetItem(0), accept);
  });
  return accept;
}

void TBasePlayerForm::DropFrom(QObject* iSource, Qt::KeyboardModifiers iModifiers) {
  // Asked again although the drag was accepted: the player may have changed since the enter, whose
  // answer eventFilter still uses.
  if (!CanDropFrom(iSource)) return;
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  // LoadFromPlaylist has no parameter for the modifiers, so they are handed over in this member,
  // which holds them just for the length of the drop.
  fDropModifiers = iModifiers;
  RunGuarded(
      [&] {
        TRef<IPlaylist> list = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
        if (list && list->GetCount() > 0) LoadFromPlaylist(list);
      },
      this);
  fDropModifiers = Qt::NoModifier;
}

}  // namespace tarvok::gui
