// The playlist window part: its controls, skin and options, the control bar's buttons, the edit bar
// of the selected item and the moves.
#include "gui/playlist/playback_form.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <utility>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "engine/event_list.h"
#include "engine/playback_control.h"
#include "engine/playlist_commands.h"
#include "gui/base/instance_form.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/events/edit_event_list_form.h"
#include "gui/playlist/playback_tree_view.h"
#include "gui/waveform/waveform_display.h"
#include "platform/datetime_format.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playback_control.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "processing/peak_data.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Half a second matches one phase of AutomationFlashPhase, so repainting the Auto button on each
// tick is enough to show both halves of the flash.
constexpr int kPlaybackFormTimerMs = 500;
constexpr int kControlBarHeight = 36;
constexpr int kButtonHeight = 30;
// A double, so the divisions and products below stay in floating point. Times of day are fractions
// of a day: 21600 seconds / 86400 = 0.25, which is 06:00.
constexpr double kSecondsPerDay = 86400;

// Glyphs of the form's image lists.
enum TPlaybackFormGlyph : int {
  // These values are used as GlyphIndex into the lists built by PlaybackFormImages, so their order
  // must match the order of the image names given there. A new glyph needs an entry at the same
  // position in both places.
  pfgStop,
  pfgPlay,
  pfgNext,
  pfgEditBar,
  pfgHourlyFixTime,
  pfgMoveUp,
  pfgMoveDown,
  pfgHidePlayedItems
};

// The two 22-pixel lists of the form's glyphs, made once for all forms and freed with the
// application (pixmaps must not outlive it).
struct TPlaybackFormImages {
  TPngImageList Normal, Disabled;
};
TPlaybackFormImages* gPlaybackFormImages = nullptr;

// Runs as a Qt post routine while the application object is being destroyed. The pointer is reset
// as well, so a later call of PlaybackFormImages would build new lists instead of returning freed
// ones.
void FreePlaybackFormImages() {
  delete gPlaybackFormImages;
  gPlaybackFormImages = nullptr;
}

// Builds the lists on first use and returns the same pair afterwards. The result is null when
// building failed, so callers must test it.
const TPlaybackFormImages* PlaybackFormImages() {
  if (!gPlaybackFormImages) {
    // The pair stays owned locally until both lists are filled. If building raises, it is freed
    // and the global pointer stays null, so the next call tries again.
    auto images = std::make_unique<TPlaybackFormImages>();
    try {
      CreatePngImageListPair(22, nullptr,
                             {"automation_stop", "automation_play", "automation_next", "playlist_editbar",
                              "playlist_hourlyfixtime", "playlist_moveup", "playlist_movedown", "playlist_hideplayed"},
                             images->Normal, images->Disabled);
    } catch (const std::exception& e) {
      // Without the image store the buttons show no glyphs.
      SystemLog(lcError, e.what());
      return nullptr;
    }
    gPlaybackFormImages = images.release();
    // Registered after the pointer is set, and so once for each pair that was successfully built.
    qAddPostRoutine(FreePlaybackFormImages);
  }
  return gPlaybackFormImages;
}

// A failure to get the shared lists becomes null, because the caller is a paint handler that can
// go on without a glyph but should not raise.
const TPngImageList* PbfTimingImages22() {
  try {
    return &SharedImageLists().Timing22;
  } catch (const std::exception&) {
    return nullptr;
  }
}

const TPngImageList* PbfTimingImages16() {
  try {
    return &SharedImageLists().Timing16;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// One update of a list: EndUpdate also when the work raises.
class TPlaybackFormUpdate {
 public:
  // Keeps a reference without owning the object, so the object must outlive this guard. Copying is
  // ruled out below because a second destructor would call EndUpdate without a matching
  // BeginUpdate.
  explicit TPlaybackFormUpdate(IUpdateObject& iObject) : fObject(iObject) { fObject.BeginUpdate(); }
  ~TPlaybackFormUpdate() { fObject.EndUpdate(); }
  TPlaybackFormUpdate(const TPlaybackFormUpdate&) = delete;
  TPlaybackFormUpdate& operator=(const TPlaybackFormUpdate&) = delete;

 private:
  IUpdateObject& fObject;
};

// An object that is not observable has no identity of its own here and yields 0.
TObjectID PbfObjectIDOf(const TRef<IInterface>& iObject) {
  TRef<IObservable> observable = Supports<IObservable>(iObject);
  return observable ? observable->GetObjectID() : 0;
}

// A time of day in days (any whole days dropped) as the pickers show it, to the millisecond.
QTime PbfTimeOfDay(TDateTime iValue) {
  // Taking floor instead of truncating keeps the fraction positive for negative values too: -0.25
  // - (-1) = 0.75, which is 18:00. For 1.5 the fraction is 0.5, giving 43200000 ms or 12:00.
  double fraction = iValue - std::floor(iValue);
  int64_t ms = std::llround(fraction * kSecondsPerDay * 1000);
  // Rounding can reach a full day: a fraction within half a millisecond of 1 becomes 86400000,
  // which is not a valid QTime. The remainder turns it into 0, that is midnight.
  ms %= int64_t(kSecondsPerDay * 1000);
  return QTime::fromMSecsSinceStartOfDay(int(ms));
}

// The reverse of PbfTimeOfDay for values below one day: 06:00 is 21600000 ms, and divided by
// 86400000 that gives 0.25.
double PbfDaysOf(const QTime& iTime) { return iTime.msecsSinceStartOfDay() / (kSecondsPerDay * 1000); }

QString PbfText(const std::string& iText) { return QString::fromStdString(iText); }

}  // namespace

// True in the first half of each second and false in the second half. It depends on the clock
// alone, so everything that asks at the same moment is in the same phase.
bool AutomationFlashPhase(TDateTime iNow) {
  const double halfSeconds = (iNow - std::floor(iNow)) * kSecondsPerDay * 2;
  // The small margin absorbs the rounding of day fractions. A time of 10.5 s should give 21 half
  // seconds but may come out just below; without the margin floor would return 20 and the phase
  // would be wrong at the switch. 20 is even, so true; 21 is odd, so false.
  return int64_t(std::floor(halfSeconds + 1e-6)) % 2 == 0;
}

// ---- creation -----------------------------------------------------------------------------------

TPlaybackForm::TPlaybackForm(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                             const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fPlaybackControl(iPlaybackControl) {
  setObjectName(QStringLiteral("PlaybackForm"));
  setWindowFlag(Qt::FramelessWindowHint);
  // Must come first: the tree view, the waveform, the options and the skin below all work on
  // panels, buttons and menus made in there.
  BuildControls();

  fTreeView = new TPlaybackTreeView(pnlMain, fInstance, fPlaybackControl);
  fTreeView->setObjectName(QStringLiteral("TreeView"));
  // The cast relies on BuildControls having given pnlMain a QVBoxLayout. The edit bar and waveform
  // panels above have fixed heights, so the stretch of 1 hands the remaining height to the tree.
  static_cast<QVBoxLayout*>(pnlMain->layout())->addWidget(fTreeView, 1);
  // Bound to the selection model the view has at this moment. Qt creates a new one when a view
  // gets another model, so the model has to be in place before this line.
  connect(fTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateSelection(); });
  // The button's look is derived from the view's options while painting, so a change made in the
  // view itself only needs a repaint here.
  fTreeView->SetOnOptionsChange([this] { Button(cbbHidePlayedItems)->update(); });
  fTreeView->SetOnMixEditor([this](const TRef<IPlaylist>& iItems, bool iZoom) { DoMixEditor(iItems, iZoom); });

  // Both the instance interface and its configuration may be absent. The form then runs with the
  // default options and without loading a skin.
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  const int index = fPlaybackControl->GetIndex();
  // Each playlist has its own option entry, chosen by index: playlist 1 reads ControlBar1.
  fControlBarOptions = config ? TEnumSet<TControlBarOptions>::FromConfig(config, ccGUI, Format("ControlBar%d", index),
                                                                         "", "", kDefaultControlBarOptions)
                              : kDefaultControlBarOptions;
  fDurationButtonType = dbtEndTime;
  ApplyOptions();
  // The display exists only when the graphical cueing module is found. Elsewhere a null
  // fWaveformDisplay means that the waveform panel stays hidden.
  if (tarvok && FindModule<IGraphicalCueingModule>(tarvok, false)) {
    fWaveformDisplay = new TWaveformDisplay(pnlWaveform, fInstance);
    fWaveformDisplay->setObjectName(QStringLiteral("WaveformDisplay"));
    auto* fill = new QVBoxLayout(pnlWaveform);
    fill->setContentsMargins(3, 3, 3, 3);
    fill->addWidget(fWaveformDisplay);
  }

  // The ordinal of the timing serves three purposes: it selects the image, it is the entry's data
  // for the check mark, and it is what TimingChosen receives. A timing beyond the end of the image
  // list gets an entry without an icon.
  for (int t = 0; t < TEnum<TTiming>::kCount; ++t) {
    QAction* entry = mnuEditTiming->addAction(PbfText(TEnum<TTiming>::ToCaption(TTiming(t))));
    if (const TPngImageList* images = PbfTimingImages16(); images && t < int(images->Images.size()))
      entry->setIcon(QIcon(images->Images[size_t(t)]));
    entry->setCheckable(true);
    entry->setData(t);
    connect(entry, &QAction::triggered, this, [this, t] { TimingChosen(t); });
  }
  // Clicking a checkable action toggles its own mark, and the item can change between openings, so
  // the marks are set again each time. Without an edit item the value is -1, which matches no
  // entry.
  connect(mnuEditTiming, &QMenu::aboutToShow, this, [this] {
    const int timing = fEditItem ? int(fEditItem->GetTiming()) : -1;
    for (QAction* entry : mnuEditTiming->actions()) entry->setChecked(entry->data().toInt() == timing);
  });

  // Comes after BuildButton has put the default colours into the button skins, so that configured
  // values are applied on top of the defaults and not the other way round.
  if (config) LoadSkin(*config);

  fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  // The handler is set before observing starts, so that a message arriving right after
  // BeginObserve finds it in place.
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { DoProcessMessage(iMessage); });
  fMessageQueue->BeginObserve(Supports<IObservable>(fPlaybackControl).Get());
  // The observed list is remembered instead of being asked for again. The destructor must end
  // observing on the same object, and LIST_CHANGE messages are matched against it.
  fObservedEvents = EventList();
  if (fObservedEvents) fMessageQueue->BeginObserve(Supports<IObservable>(fObservedEvents).Get());
  UpdateControlBar();
  UpdateDurationButton();
  UpdateEventButton();
  // With all three arguments null the early return in SetEditItem does not apply, so this call
  // really disables and clears the edit controls although the fields are null already.
  SetEditItem(nullptr, nullptr, nullptr);
}

TPlaybackForm::~TPlaybackForm() {
  // The order here matters: first the sources of callbacks are silenced, timer and then messages,
  // and only after that are the objects taken down that those callbacks use.
  timTimer->stop();
  if (fMessageQueue) {
    if (fObservedEvents) fMessageQueue->EndObserve(Supports<IObservable>(fObservedEvents).Get());
    fMessageQueue->EndObserve(Supports<IObservable>(fPlaybackControl).Get());
    fMessageQueue->SetOnMessage(nullptr);
  }
  fMessageQueue.reset();
  // The view goes before the items and skins it may still paint with.
  delete fTreeView;
  fTreeView = nullptr;
  // The buttons are child widgets and are deleted by the QWidget destructor, after the members of
  // this class are gone. Their paint handlers capture this form and use fButtonSkin, so they are
  // detached now. The loop dereferences every slot, which requires that BuildButton has filled all
  // of them.
  for (TALGraphicButton* button : fButtons) button->SetOnBeforePaint(nullptr);
}

// Creates one button, stores it in the slot of its enum value, gives its skin the default colours
// and connects painting and clicking. A null hint leaves the tooltip to the Update methods, which
// set it together with the changing caption.
void TPlaybackForm::BuildButton(TControlBarButton iButton, QWidget* iParent, int iWidth, const char* iHint) {
  auto* button = new TALGraphicButton(iParent);
  button->setObjectName(PbfText("btn" + TEnum<TControlBarButton>::ToKey(iButton)));
  button->setFixedSize(iWidth, kButtonHeight);
  if (iHint) button->setToolTip(PbfText(Tr(iHint)));
  fButtons[size_t(iButton)] = button;
  TALButtonSkin& skin = fButtonSkin[size_t(iButton)];
  // TColor holds red in the lowest byte and blue in the third. 0xF0CAA6 is therefore red A6, green
  // CA, blue F0, a light blue, and 0x0000FF further down is red.
  TColor active = 0xF0CAA6, inactive = ButtonFaceColor();
  // The combined button shows both modes: red while automation is on and green in assist mode, the
  // same colours the two separate buttons use when active.
  if (iButton == cbbAssistAuto) active = 0x0000FF, inactive = 0x00FF00;
  if (iButton == cbbAssist) active = 0x00FF00;
  if (iButton == cbbAuto) active = 0x0000FF;
  // IsButtonActive returns false for the event button, so the inactive colour, here yellow, is the
  // one it is painted with.
  if (iButton == cbbEvent) inactive = 0x00FFFF;
  skin.SetColor(bsActive, active);
  skin.SetColor(bsInactive, inactive);

  const bool timing = iButton == cbbEditTiming;
  // The state is read anew at every paint. That is why the rest of the form calls update() on a
  // button after a change instead of pushing a state into it. The images are looked up here too,
  // since either lookup may return null.
  button->SetOnBeforePaint([this, iButton, timing](TALGraphicButton& iPainted) {
    const TPlaybackFormImages* images = timing ? nullptr : PlaybackFormImages();
    const TPngImageList* normal = timing ? PbfTimingImages22() : images ? &images->Normal : nullptr;
    const TPngImageList* disabled = timing ? normal : images ? &images->Disabled : nullptr;
    bool active = false;
    try {
      active = IsButtonActive(iButton);
    } catch (const std::exception&) {
      // The playlist is going: paint as inactive.
    }
    fButtonSkin[size_t(iButton)].HandleButton(iPainted, active, disabled, normal);
  });
  connect(button, &QAbstractButton::clicked, this, [this, iButton] {
    RunGuarded([&] { ButtonClick(iButton); }, this);
  });
}

void TPlaybackForm::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnlControlBar = new QWidget(this);
  pnlControlBar->setObjectName(QStringLiteral("pnlControlBar"));
  pnlControlBar->setFixedHeight(kControlBarHeight);
  auto* bar = new QHBoxLayout(pnlControlBar);
  bar->setContentsMargins(3, 3, 3, 3);
  bar->setSpacing(3);
  BuildButton(cbbAssistAuto, pnlControlBar, 100, "Switch to Live Assist mode");
  BuildButton(cbbAssist, pnlControlBar, 100, "Switch to Live Assist mode");
  BuildButton(cbbAuto, pnlControlBar, 100, "Switch to Automation mode");
  BuildButton(cbbStop, pnlControlBar, 50, "Stop playback");
  BuildButton(cbbPlay, pnlControlBar, 50, "Start playback");
  BuildButton(cbbNext, pnlControlBar, 50, "Skip to next item");
  BuildButton(cbbEvent, pnlControlBar, 120, nullptr);
  BuildButton(cbbEndTime, pnlControlBar, 170, nullptr);
  // Replaces the name BuildButton derived from the enum key. Qt finds widgets by object name, in
  // findChild and in style sheets, so the name is more than a label.
  Button(cbbEndTime)->setObjectName(QStringLiteral("btnDuration"));
  BuildButton(cbbHidePlayedItems, pnlControlBar, 50, "Show/hide Played Items");
  BuildButton(cbbEditBar, pnlControlBar, 50, "Show/hide Edit Bar");
  pnlMoveUpDown = new QWidget(pnlControlBar);
  pnlMoveUpDown->setObjectName(QStringLiteral("pnlMoveUpDown"));
  // Two buttons of 50 and the spacing of 4 between them. It has to follow if the widths below
  // change.
  pnlMoveUpDown->setFixedWidth(104);
  auto* moves = new QHBoxLayout(pnlMoveUpDown);
  moves->setContentsMargins(0, 0, 0, 0);
  moves->setSpacing(4);
  BuildButton(cbbMoveUp, pnlMoveUpDown, 50, "Move item up");
  BuildButton(cbbMoveDown, pnlMoveUpDown, 50, "Move item down");
  moves->addWidget(Button(cbbMoveUp));
  moves->addWidget(Button(cbbMoveDown));
  for (TControlBarButton b : {cbbAssistAuto, cbbAssist, cbbAuto, cbbStop, cbbPlay, cbbNext}) bar->addWidget(Button(b));
  // The stretch pushes the buttons added after it to the right edge, with the mode and playback
  // buttons staying on the left.
  bar->addStretch(1);
  for (TControlBarButton b : {cbbEvent, cbbEndTime, cbbHidePlayedItems, cbbEditBar}) bar->addWidget(Button(b));
  bar->addWidget(pnlMoveUpDown);
  Button(cbbAssistAuto)->setText(PbfText(Tr("ASSIST")));
  Button(cbbAssist)->setText(PbfText(Tr("ASSIST")));
  Button(cbbAuto)->setText(PbfText(Tr("AUTO")));
  Button(cbbStop)->GlyphIndex = pfgStop;
  Button(cbbPlay)->GlyphIndex = pfgPlay;
  Button(cbbNext)->GlyphIndex = pfgNext;
  Button(cbbEditBar)->GlyphIndex = pfgEditBar;
  Button(cbbHidePlayedItems)->GlyphIndex = pfgHidePlayedItems;
  Button(cbbMoveUp)->GlyphIndex = pfgMoveUp;
  Button(cbbMoveDown)->GlyphIndex = pfgMoveDown;
  // The clicked signal carries no keyboard modifiers. The filter sees the mouse press beforehand
  // and keeps them for NextClick.
  Button(cbbNext)->installEventFilter(this);

  pnlMain = new QWidget(this);
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  auto* main = new QVBoxLayout(pnlMain);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  pnlEditBar = new QWidget(pnlMain);
  pnlEditBar->setObjectName(QStringLiteral("pnlEditBar"));
  pnlEditBar->setFixedHeight(kControlBarHeight);
  // Starts hidden, and UpdateSelection passes no item to the edit controls while it is.
  pnlEditBar->hide();
  QFont editFont(QStringLiteral("Tahoma"));
  editFont.setPixelSize(19);
  auto* edit = new QHBoxLayout(pnlEditBar);
  edit->setContentsMargins(3, 3, 3, 3);
  edit->setSpacing(3);
  BuildButton(cbbEditTiming, pnlEditBar, 50, "Timing");
  dtpEditFixTime = new QTimeEdit(pnlEditBar);
  dtpEditFixTime->setObjectName(QStringLiteral("dtpEditFixTime"));
  dtpEditFixTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  dtpEditFixTime->setFixedWidth(140);
  dtpEditFixTime->setToolTip(PbfText(Tr("Fixed time")));
  BuildButton(cbbEditHourlyFixTime, pnlEditBar, 36, "Hourly fixed time");
  Button(cbbEditHourlyFixTime)->GlyphIndex = pfgHourlyFixTime;
  memEditComment = new QPlainTextEdit(pnlEditBar);
  memEditComment->setObjectName(QStringLiteral("memEditComment"));
  memEditComment->setToolTip(PbfText(Tr("Comment/Description")));
  memEditComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  dtpEditDuration = new QTimeEdit(pnlEditBar);
  dtpEditDuration->setObjectName(QStringLiteral("dtpEditDuration"));
  dtpEditDuration->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  dtpEditDuration->setFixedWidth(106);
  dtpEditDuration->setToolTip(PbfText(Tr("Duration")));
  edEditEndType = new QLineEdit(pnlEditBar);
  edEditEndType->setObjectName(QStringLiteral("edEditEndType"));
  edEditEndType->setFixedWidth(56);
  edEditEndType->setToolTip(PbfText(Tr("End Type")));
  BuildButton(cbbEditMoveUp, pnlEditBar, 50, "Move item up");
  BuildButton(cbbEditMoveDown, pnlEditBar, 50, "Move item down");
  Button(cbbEditMoveUp)->GlyphIndex = pfgMoveUp;
  Button(cbbEditMoveDown)->GlyphIndex = pfgMoveDown;
  for (QWidget* control : std::initializer_list<QWidget*>{dtpEditFixTime, memEditComment, dtpEditDuration, edEditEndType})
    control->setFont(editFont);
  edit->addWidget(Button(cbbEditTiming));
  edit->addWidget(dtpEditFixTime);
  edit->addWidget(Button(cbbEditHourlyFixTime));
  edit->addWidget(memEditComment, 1);
  edit->addWidget(dtpEditDuration);
  edit->addWidget(edEditEndType);
  edit->addWidget(Button(cbbEditMoveUp));
  edit->addWidget(Button(cbbEditMoveDown));
  // There is no edit item yet. SetEditItem and UpdateEditBar enable the controls that fit the item
  // once one is chosen.
  for (QWidget* control : std::initializer_list<QWidget*>{
           Button(cbbEditTiming), dtpEditFixTime, Button(cbbEditHourlyFixTime), memEditComment, dtpEditDuration,
           edEditEndType, Button(cbbEditMoveUp), Button(cbbEditMoveDown)})
    control->setEnabled(false);
  main->addWidget(pnlEditBar);
  pnlWaveform = new QWidget(pnlMain);
  pnlWaveform->setObjectName(QStringLiteral("pnlWaveform"));
  pnlWaveform->setFixedHeight(100);
  pnlWaveform->hide();
  main->addWidget(pnlWaveform);

  // These signals are also emitted when code sets a value, not just when the user types. The
  // handlers therefore check fFillingEditBar, which the filling methods raise around their
  // changes.
  connect(dtpEditFixTime, &QTimeEdit::timeChanged, this, [this] { FixTimeEdited(); });
  connect(dtpEditDuration, &QTimeEdit::timeChanged, this, [this] { DurationEdited(); });
  connect(memEditComment, &QPlainTextEdit::textChanged, this, [this] { CommentEdited(); });
  connect(edEditEndType, &QLineEdit::textChanged, this, [this] { EndTypeEdited(); });

  layout->addWidget(pnlControlBar);
  layout->addWidget(pnlMain, 1);

  mnuEditTiming = new QMenu(this);
  mnuEditTiming->setObjectName(QStringLiteral("mnuEditTiming"));

  timTimer = new QTimer(this);
  timTimer->setObjectName(QStringLiteral("timTimer"));
  // An exception must not leave a slot called from Qt's event loop, so a failed tick is logged and
  // the timer goes on with the next one.
  connect(timTimer, &QTimer::timeout, this, [this] {
    try {
      TimerTick();
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  });
  timTimer->start(kPlaybackFormTimerMs);
}

void TPlaybackForm::ApplyOptions() {
  const TControlBarOptions& o = fControlBarOptions;
  // The move buttons exist twice, in the control bar and in the edit bar. This option decides
  // which pair is visible, so the two are switched in opposite directions.
  pnlMoveUpDown->setVisible(o.Contains(cboUpDownButtons));
  pnlControlBar->setVisible(o.Contains(cboVisible));
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // With the bar taken out, pnlMain is the one widget left in the layout. Inserting at 0 then puts
  // the bar above it and inserting at 1 below it.
  layout->removeWidget(pnlControlBar);
  layout->insertWidget(o.Contains(cboBottom) ? 1 : 0, pnlControlBar);
  Button(cbbEditMoveUp)->setVisible(!o.Contains(cboUpDownButtons));
  Button(cbbEditMoveDown)->setVisible(!o.Contains(cboUpDownButtons));
  Button(cbbEditBar)->setVisible(o.Contains(cboShowEditButton));
  Button(cbbHidePlayedItems)->setVisible(o.Contains(cboShowPlayedItemsButton));
}

void TPlaybackForm::LoadSkin(IConfiguration& iConfig) {
  // The numbered section comes last, so that it wins over the one all playlists share.
  const TSectionNames sections = {"Playlist", Format("Playlist%d", fPlaybackControl->GetIndex())};
  // The form's present window colour is the fallback for the configured one, packed the TColor
  // way: red F0, green E0, blue D0 become 0xD0E0F0.
  const QColor own = palette().color(QPalette::Window);
  const TColor color = iConfig.ReadColorEx(ccSkin, sections, "ToolbarBackgroundColor",
                                          TColor(own.red() | (own.green() << 8) | (own.blue() << 16)));
  QPalette colored = palette();
  colored.setColor(QPalette::Window, SkinColor(color));
  setPalette(colored);
  // A child widget does not paint its own background by default; without this the new window
  // colour would not fill the form.
  setAutoFillBackground(true);
  for (int b = 0; b < TEnum<TControlBarButton>::kCount; ++b) {
    const auto button = TControlBarButton(b);
    // The entry common to all buttons is loaded first and the button's own entry after it, so the
    // more specific one has the last word.
    fButtonSkin[size_t(b)].LoadSkin(iConfig, ccSkin, "Button", sections);
    fButtonSkin[size_t(b)].LoadSkin(iConfig, ccSkin, TEnum<TControlBarButton>::ToKey(button) + "Button", sections);
  }
}

// ---- what the control bar shows -----------------------------------------------------------------

bool TPlaybackForm::AutomationPlaying() {
  // A playback control of another class cannot tell whether automation is playing and counts as
  // not playing.
  auto* control = dynamic_cast<TPlaybackControl*>(fPlaybackControl.Get());
  return control != nullptr && control->GetAutomationPlaying();
}

TRef<IEventList> TPlaybackForm::EventList() {
  // The event list is reached through the command interface. A control without it gives null,
  // which hides the event button and makes the event methods return early.
  auto* target = dynamic_cast<IPlaylistCommandTarget*>(fPlaybackControl.Get());
  return target != nullptr ? target->GetEventList() : nullptr;
}

TDateTime TPlaybackForm::Now() {
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  // The instance's clock takes precedence over the local one, so the countdown and the flashing
  // follow the same time.
  return tarvok ? tarvok->FakeNow() : LocalClockNow();
}

// Answers for one button from the current state, without caching. It is called while painting,
// where the caller catches what the playlist may raise, so it should stay quick and free of side
// effects.
bool TPlaybackForm::IsButtonActive(TControlBarButton iButton) {
  switch (iButton) {
    case cbbAssistAuto:
      return fPlaybackControl->GetAutomation();
    case cbbAssist:
      return !fPlaybackControl->GetAutomation();
    case cbbAuto:
      if (!fPlaybackControl->GetAutomation()) return false;
      // The button flashes while automation is playing, if the option is set. With automation on
      // but stopped it stays lit.
      if (fControlBarOptions.Contains(cboAutomationFlash) && AutomationPlaying()) return AutomationFlashPhase(Now());
      return true;
    case cbbStop:
      return !AutomationPlaying();
    case cbbPlay:
      return AutomationPlaying();
    case cbbHidePlayedItems:
      // Reversed on purpose of the display: the button is lit while played items are shown,
      // whereas the option says that they are hidden.
      return !fTreeView->Options().Contains(TPlaylistGUIOption::plgoHidePlayedItems);
    case cbbEditBar:
      // isVisibleTo tells whether the bar would show if the form did. Plain isVisible would be
      // false whenever the form itself is hidden, for example before it is first shown.
      return pnlEditBar->isVisibleTo(this);
    case cbbEditHourlyFixTime:
      return fEditItem && fEditItem->GetOptions().Contains(pioHourlyFixTime);
    default:
      return false;
  }
}

void TPlaybackForm::UpdateControlBar() {
  // If the playlist allows automation, either the combined mode button or the separate pair is
  // shown, never both. If it does not, all three are hidden.
  const bool allow = fPlaybackControl->GetOptions().Contains(plcoAllowAutomation);
  const bool separate = fControlBarOptions.Contains(cboSeparateAutomationButtons);
  const bool automation = fPlaybackControl->GetAutomation();
  Button(cbbAssistAuto)->setVisible(allow && !separate);
  Button(cbbAssist)->setVisible(allow && separate);
  Button(cbbAuto)->setVisible(allow && separate);
  Button(cbbStop)->setVisible(automation);
  Button(cbbPlay)->setVisible(automation);
  Button(cbbNext)->setVisible(automation || fControlBarOptions.Contains(cboAssistNextButton));
  Button(cbbEvent)->setVisible(EventList() && fControlBarOptions.Contains(cboShowEvents));
  Button(cbbEndTime)->setVisible(fControlBarOptions.Contains(cboShowDuration));
  // The caption names the mode that is on now, not the one a click would switch to.
  Button(cbbAssistAuto)->setText(PbfText(Tr(automation ? "AUTO" : "ASSIST")));
}

void TPlaybackForm::UpdateDurationButton() {
  TALGraphicButton* button = Button(cbbEndTime);
  const TDateTime endTime = fPlaybackControl->GetEndTime();
  const int remaining = fPlaybackControl->GetRemainingCount();
  // An end time of -1 stands for unknown; it must not reach the formatting or the subtraction
  // below.
  const bool known = endTime != -1;
  std::string caption, hint;
  switch (fDurationButtonType) {
    case dbtEndTime:
      if (known) {
        const std::string time = FormatDateTime("tt", endTime);
        caption = Format("%d / %s", remaining, time.c_str());
        hint = Format(Tr("%d items remaining, playing until %s"), remaining, time.c_str());
      } else {
        caption = Format("%d / --:--:--", remaining);
        hint = Format(Tr("%d items remaining, end of playback unknown"), remaining);
      }
      break;
    case dbtRemainingTime:
      if (known) {
        // The end may already have passed when the timer asks, so the difference is kept from
        // going below 0. A difference of 0.0625 days shows as 01:30:00.
        const std::string time = FormatDateTime("hh:nn:ss", std::max<TDateTime>(0, endTime - Now()));
        caption = Format("%d / %s", remaining, time.c_str());
        hint = Format(Tr("%d items remaining, remaining duration %s"), remaining, time.c_str());
      } else {
        caption = Format("%d / --:--:--", remaining);
        hint = Format(Tr("%d items remaining, remaining duration unknown"), remaining);
      }
      break;
    case dbtTotalTime: {
      const int count = fPlaybackControl->GetCount();
      // The duration is in seconds, while the formatter takes days: 5400 / 86400 = 0.0625, shown
      // as 01:30:00. A negative duration counts as 0.
      const std::string time =
          FormatDateTime("hh:nn:ss", std::max<double>(0, fPlaybackControl->GetEffectiveDuration()) / kSecondsPerDay);
      caption = Format("%d / %s", count, time.c_str());
      hint = Format(Tr("%d items, total duration %s"), count, time.c_str());
      break;
    }
  }
  button->setText(PbfText(caption));
  button->setToolTip(PbfText(hint));
}

void TPlaybackForm::UpdateEventButton() {
  TRef<IEventList> events = EventList();
  if (!events) return;
  // The two modes have separate notions of the next event, so a change of mode also needs this
  // method to run; PLAYLIST_CHANGE does that.
  TRef<IEventListItem> next =
      fPlaybackControl->GetAutomation() ? events->GetNextItemAutomation() : events->GetNextItemAssist();
  TALGraphicButton* button = Button(cbbEvent);
  if (next) {
    const std::string time = FormatDateTime("h:nn:ss", next->GetNextExecution());
    button->setText(PbfText("E  " + time));
    button->setToolTip(PbfText(Format(Tr("Next event: %s"), time.c_str())));
  } else {
    button->setText(QStringLiteral("E  --:--:--"));
    button->setToolTip(PbfText(Tr("No event")));
  }
}

void TPlaybackForm::TimerTick() {
  // The flash and the remaining time depend on the clock and change without any message, so they
  // are refreshed here.
  Button(cbbAuto)->update();
  UpdateDurationButton();
}

void TPlaybackForm::DoMixEditor(const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint) {
  // The receiver gets a bare pointer, kept alive by the caller's reference while the signal is
  // delivered. A receiver that wants to keep the list must take a reference of its own.
  emit OnMixEditor(this, iItems.Get(), iZoomToFirstMixpoint);
}

// ---- notifications ------------------------------------------------------------------------------

void TPlaybackForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYLIST_CHANGE") {
    // Active states are read during painting, so every button is repainted. The Update methods
    // then refresh visibility, captions and the selection, none of which is derived while
    // painting.
    for (TALGraphicButton* button : fButtons) button->update();
    UpdateControlBar();
    UpdateDurationButton();
    UpdateEventButton();
    UpdateSelection();
  } else if (type == "LIST_CHANGE") {
    // The sender is compared because a LIST_CHANGE counts here only if it comes from the event
    // list being observed.
    if (fObservedEvents && iMessage->GetSender() == PbfObjectIDOf(TRef<IInterface>(fObservedEvents.Get())))
      UpdateEventButton();
  } else if (type == "PLAYLIST_ITEMCHANGE" || type == "PLAYLIST_METADATACHANGE") {
    // The first data value carries the object ID of the changed item. Changes of other items are
    // ignored, as is a message without data.
    if (fEditItem && iMessage->GetDataCount() > 0 &&
        iMessage->GetData(0).AsInt64() == int64_t(PbfObjectIDOf(TRef<IInterface>(fEditItem.Get()))))
      UpdateEditBar();
  }
}

// ---- selection and the edit bar -----------------------------------------------------------------

void TPlaybackForm::UpdateSelection() {
  // Works out which item the move buttons and the edit bar act on. There must be exactly one
  // selected item and a parent list that still contains it; in every other case both are emptied.
  TRef<IPlaylist> selection = fTreeView->GetSelection();
  TRef<IPlaylist> parent;
  try {
    parent = fTreeView->GetSelectionParent();
  } catch (const std::exception&) {
    // A row without a list of its own: nothing to move or edit.
  }
  TRef<IPlaylistItem> item;
  TRef<IPlaylistItemMetadata> metadata;
  int index = -1;
  if (selection && selection->GetCount() == 1 && parent) {
    item = selection->GetItem(0);
    // The row may still stand for an item that has just left its list.
    index = parent->IndexOf(TRef<IInterface>(item.Get()));
    if (index >= 0)
      metadata = parent->GetMetadata(index);
    else
      item = nullptr;
  }
  if (item) {
    // The ends of the list limit the moves: in a list of 3, index 0 can only go down and index 2
    // only up.
    Button(cbbMoveUp)->setEnabled(index > 0);
    Button(cbbMoveDown)->setEnabled(index < parent->GetCount() - 1);
    // Kept apart from the edit item, so the move buttons keep working while the edit bar is closed
    // and fEditItem is null.
    fMoveItem = item;
    fMoveItemParent = parent;
  } else {
    Button(cbbMoveUp)->setEnabled(false);
    Button(cbbMoveDown)->setEnabled(false);
    fMoveItem = nullptr;
    fMoveItemParent = nullptr;
  }
  if (pnlEditBar->isVisibleTo(this) && item) {
    // SetEditItem decides what may be edited and UpdateEditBar then fills in the values. The
    // second call is needed even for an unchanged item, because SetEditItem returns early then.
    SetEditItem(item, metadata, parent);
    UpdateEditBar();
  } else {
    SetEditItem(nullptr, nullptr, nullptr);
  }
}

bool TPlaybackForm::EditParentIsOwnList() const {
  // The control is converted to IPlaylist first, so that both sides are pointers to the same
  // interface and can be compared.
  return fEditItemParent && fEditItemParent.Get() == static_cast<IPlaylist*>(fPlaybackControl.Get());
}

void TPlaybackForm::RepaintMoveButtons() {
  // Runs over the enum range, so the order of TControlBarButton matters: both pairs of move
  // buttons must lie between cbbMoveUp and cbbEditMoveDown, and a button placed between them is
  // repainted as well.
  for (int b = cbbMoveUp; b <= cbbEditMoveDown; ++b) fButtons[size_t(b)]->update();
}

void TPlaybackForm::SetEditItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata,
                                const TRef<IPlaylist>& iParent) {
  // Setting the same item again would needlessly reset the waveform and the controls. The last
  // condition lets a call with neither item nor parent through, which the constructor uses for the
  // initial clearing.
  if (iItem == fEditItem && iMetadata == fEditMetadata && iParent == fEditItemParent && (iItem || iParent)) return;
  fEditItem = iItem;
  fEditMetadata = iMetadata;
  fEditItemParent = iParent;
  if (fWaveformDisplay != nullptr) fWaveformDisplay->SetItem(fEditItem);
  // Clearing the controls emits their change signals at once. An item without metadata also takes
  // the clearing branch while fEditItem is set, and without this flag CommentEdited would write
  // the empty text into that item.
  fFillingEditBar = true;
  if (fEditItem && fEditMetadata) {
    const int index = fEditItemParent ? fEditItemParent->IndexOf(TRef<IInterface>(fEditItem.Get())) : -1;
    // The timing can be changed only for items directly in this form's own playlist, not for those
    // inside a nested list.
    Button(cbbEditTiming)->setEnabled(EditParentIsOwnList());
    memEditComment->setEnabled(true);
    edEditEndType->setEnabled(true);
    dtpEditDuration->setEnabled(fEditItem->GetCapabilities().Contains(picEditDuration));
    Button(cbbEditMoveUp)->setEnabled(index > 0);
    Button(cbbEditMoveDown)->setEnabled(index >= 0 && index < fEditItemParent->GetCount() - 1);
  } else {
    Button(cbbEditTiming)->setEnabled(false);
    Button(cbbEditTiming)->GlyphIndex = -1;
    dtpEditFixTime->setEnabled(false);
    dtpEditFixTime->setTime(QTime(0, 0));
    Button(cbbEditHourlyFixTime)->setEnabled(false);
    memEditComment->setEnabled(false);
    memEditComment->clear();
    edEditEndType->setEnabled(false);
    edEditEndType->clear();
    dtpEditDuration->setEnabled(false);
    dtpEditDuration->setTime(QTime(0, 0));
    Button(cbbEditMoveUp)->setEnabled(false);
    Button(cbbEditMoveDown)->setEnabled(false);
  }
  fFillingEditBar = false;
  RepaintMoveButtons();
}

void TPlaybackForm::UpdateEditBar() {
  if (!fEditItem) return;
  // Holds off the edit handlers, which would otherwise write the values just read straight back
  // into the item.
  fFillingEditBar = true;
  const TTiming timing = fEditItem->GetTiming();
  Button(cbbEditTiming)->GlyphIndex = int(timing);
  Button(cbbEditTiming)->update();
  // A fixed time applies to hard and soft timing only, and again only for items directly in the
  // form's own playlist.
  const bool fixed = EditParentIsOwnList() && (timing == timHard || timing == timSoft);
  dtpEditFixTime->setEnabled(fixed);
  Button(cbbEditHourlyFixTime)->setEnabled(fixed);
  // A control that already shows the item's value is left alone: its caret, selection and undo
  // stay where they are while the presenter types.
  const QTime fixTime = PbfTimeOfDay(fEditItem->GetFixTime());
  if (dtpEditFixTime->time() != fixTime) dtpEditFixTime->setTime(fixTime);
  const QString comment = PbfText(fEditItem->GetComment());
  if (memEditComment->toPlainText() != comment) memEditComment->setPlainText(comment);
  // The item's duration is in seconds and the picker helper takes days: 90 / 86400 days comes out
  // as 00:01:30.
  const QTime duration = PbfTimeOfDay(fEditItem->GetDuration() / kSecondsPerDay);
  if (dtpEditDuration->time() != duration) dtpEditDuration->setTime(duration);
  const QString endType = PbfText(fEditItem->GetEndType());
  if (edEditEndType->text() != endType) edEditEndType->setText(endType);
  fFillingEditBar = false;
  RepaintMoveButtons();
}

void TPlaybackForm::FixTimeEdited() {
  if (fFillingEditBar || !fEditItem) return;
  // Stored as a fraction of a day, so 18:00 becomes 0.75. This runs on each change of the picker,
  // not just when editing ends.
  fEditItem->SetFixTime(PbfDaysOf(dtpEditFixTime->time()));
}

void TPlaybackForm::DurationEdited() {
  if (fFillingEditBar || !fEditItem) return;
  // Goes through days back to seconds: 00:01:30 is 90000 ms, or 90000 / 86400000 of a day, and
  // times 86400 that is 90.
  fEditItem->SetDuration(PbfDaysOf(dtpEditDuration->time()) * kSecondsPerDay);
}

void TPlaybackForm::CommentEdited() {
  if (fFillingEditBar || !fEditItem) return;
  fEditItem->SetComment(memEditComment->toPlainText().toStdString());
}

void TPlaybackForm::EndTypeEdited() {
  if (fFillingEditBar || !fEditItem) return;
  fEditItem->SetEndType(edEditEndType->text().toStdString());
}

void TPlaybackForm::TimingChosen(int iTiming) {
  // The menu does not block the form, so the edit item may be gone by the time an entry is chosen.
  if (fEditItem) fEditItem->SetTiming(TEnum<TTiming>::FromOrd(iTiming));
}

void TPlaybackForm::ShowTimingMenu() {
  QWidget* button = Button(cbbEditTiming);
  // popup takes global coordinates and returns at once; the choice arrives later through the
  // triggered signal of the entry. The point is the lower left corner of the button.
  mnuEditTiming->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// ---- buttons ------------------------------------------------------------------------------------

bool TPlaybackForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == Button(cbbNext) && iEvent->type() == QEvent::MouseButtonPress)
    fLastShiftState = static_cast<QMouseEvent*>(iEvent)->modifiers();
  // The press is only observed. Passing on the base result lets it reach the button, which still
  // has to emit clicked.
  return QWidget::eventFilter(iWatched, iEvent);
}

// Carries out the command of a button. The mode and playback commands refresh nothing themselves;
// the control bar is read again when a PLAYLIST_CHANGE message comes in.
void TPlaybackForm::ButtonClick(TControlBarButton iButton) {
  switch (iButton) {
    case cbbAssistAuto:
      fPlaybackControl->SetAutomation(!fPlaybackControl->GetAutomation());
      break;
    case cbbAssist:
      fPlaybackControl->SetAutomation(false);
      break;
    case cbbAuto:
      fPlaybackControl->SetAutomation(true);
      break;
    case cbbStop:
      fPlaybackControl->AutomationStop();
      break;
    case cbbPlay:
      fPlaybackControl->AutomationPlay();
      break;
    case cbbNext:
      NextClick();
      break;
    case cbbEvent:
      OpenEventScheduler();
      break;
    case cbbEndTime:
      // Steps to the next kind of display, and the remainder leads from the last one back to 0.
      fDurationButtonType = TDurationButtonType((int(fDurationButtonType) + 1) % TEnum<TDurationButtonType>::kCount);
      UpdateDurationButton();
      break;
    case cbbHidePlayedItems: {
      // The options are a copy: they are changed here and take effect when handed back to the
      // view.
      TPlaylistGUIOptions options = fTreeView->Options();
      if (options.Contains(TPlaylistGUIOption::plgoHidePlayedItems))
        options.Exclude(TPlaylistGUIOption::plgoHidePlayedItems);
      else
        options.Include(TPlaylistGUIOption::plgoHidePlayedItems);
      fTreeView->SetOptions(options);
      Button(cbbHidePlayedItems)->update();
      break;
    }
    case cbbEditBar:
      ToggleEditBar();
      break;
    case cbbMoveUp:
    case cbbEditMoveUp:
      // Both up buttons share this step; -1 is towards the start of the list and 1 towards its
      // end.
      MoveItem(-1);
      break;
    case cbbMoveDown:
    case cbbEditMoveDown:
      MoveItem(1);
      break;
    case cbbEditTiming:
      ShowTimingMenu();
      break;
    case cbbEditHourlyFixTime:
      if (fEditItem) {
        TPlaylistItemOptions options = fEditItem->GetOptions();
        if (options.Contains(pioHourlyFixTime))
          options.Exclude(pioHourlyFixTime);
        else
          options.Include(pioHourlyFixTime);
        fEditItem->SetOptions(options);
        Button(cbbEditHourlyFixTime)->update();
      }
      break;
  }
}

void TPlaybackForm::NextClick() {
  auto* target = dynamic_cast<IPlaylistCommandTarget*>(fPlaybackControl.Get());
  // Opened before the mode is read and closed on leaving the method, so all changes of the skip
  // fall into one update, even if the command raises.
  TPlaybackFormUpdate update(*fPlaybackControl);
  if (!fPlaybackControl->GetAutomation()) {
    // In assist mode the skip needs the command interface; without it the click does nothing. In
    // automation a missing interface falls back to the normal skip, even with Shift held.
    if (target) target->AssistNext();
  } else if (fLastShiftState.testFlag(Qt::ShiftModifier) && target) {
    target->AutomationForceNext();
  } else {
    fPlaybackControl->AutomationNext();
  }
}

void TPlaybackForm::OpenEventScheduler() {
  TRef<IEventList> events = EventList();
  if (!events) return;
  // The dialog is a child of this form, but the unique_ptr deletes it as soon as exec returns.
  // Otherwise each opening would leave a dialog behind until the form itself goes.
  std::unique_ptr<TEditEventListForm> form(
      MakeForm<TEditEventListForm>(this, fInstance, events, int(fPlaybackControl->GetIndex())));
  form->setWindowModality(Qt::ApplicationModal);
  form->exec();
}

void TPlaybackForm::ToggleEditBar() {
  pnlEditBar->setVisible(!pnlEditBar->isVisibleTo(this));
  // The waveform of the edit item comes and goes with the edit bar.
  if (fWaveformDisplay != nullptr) pnlWaveform->setVisible(pnlEditBar->isVisibleTo(this));
  Button(cbbEditBar)->update();
  // Must follow the change of visibility, which UpdateSelection reads: on opening it fills the bar
  // with the selected item, on closing it clears the edit item and with it the waveform.
  UpdateSelection();
}

void TPlaybackForm::MoveItem(int iStep) {
  // Local references, because the move can lead to UpdateSelection, which replaces both fields
  // while this method still needs the old values.
  TRef<IPlaylistItem> item = fMoveItem;
  TRef<IPlaylist> list = fMoveItemParent;
  if (!item || !list) return;
  bool moved = false;
  {
    TPlaybackFormUpdate update(*list);
    // The position is looked up now instead of being remembered from the selection, since the list
    // may have changed. An item that has left it gives -1, which neither branch accepts.
    const int index = list->IndexOf(TRef<IInterface>(item.Get()));
    const int count = list->GetCount();
    if (iStep < 0 && index > 0) {
      // Positions change by one at a time: with index 3 and step -1 the item goes from 3 to 2.
      list->Move(index, index - 1);
      moved = true;
    } else if (iStep > 0 && index >= 0 && index < count - 1) {
      list->Move(index, index + 1);
      moved = true;
    }
  }
  if (!moved) return;
  // The list's update has ended with the block above, so the view can take over the new order.
  // This comes before NodeOfItem, which looks the row up in the view.
  fTreeView->ForceUpdate();
  if (TListTreeNode* node = fTreeView->NodeOfItem(item))
    fTreeView->scrollTo(static_cast<TListTreeModel*>(fTreeView->model())->IndexOf(node));
  // The same item is now at another position, so whether it can move further has to be worked out
  // again.
  UpdateSelection();
}

}  // namespace tarvok::gui
