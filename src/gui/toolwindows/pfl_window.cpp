// The PFL player tool window: layout, drops, the load on a worker, the controls and the timer.
#include "gui/toolwindows/pfl_window.h"

#include <QApplication>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>

#include "gui/base/gui_message_queue.h"
#include "gui/base/list_view.h"
#include "gui/base/pfl_loading.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/png_store.h"
#include "gui/base/translated_text.h"
#include "platform/exceptions.h"
#include "platform/sync_annotations.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/item_creation.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The button is 7 pixels larger than its picture (29 against 22), which leaves 3.5 pixels around
// the icon on each side. The picture size is also the size asked of the image list, so the icons
// are not rescaled.
constexpr int kPFLDesignWidth = 296;
constexpr int kPFLDesignHeight = 73;
constexpr int kPFLButtonSize = 29;
constexpr int kPFLPictureSize = 22;

// The hint goes through TrQ here, so callers pass the untranslated text. The parent owns the
// button, and nothing here deletes one.
QToolButton* PFLFlatButton(QWidget* iParent, const char* iName, const char* iHint) {
  auto* button = new QToolButton(iParent);
  button->setObjectName(QString::fromLatin1(iName));
  button->setAutoRaise(true);
  button->setFixedSize(kPFLButtonSize, kPFLButtonSize);
  button->setIconSize(QSize(kPFLPictureSize, kPFLPictureSize));
  button->setToolTip(TrQ(iHint));
  return button;
}

// A fade still counts as playing, so Start stays down until the fade has ended and only then does
// Pause take over.
bool IsPFLPlaying(TSourceControlState iState) { return iState == scsPlaying || iState == scsFading; }

}  // namespace

// Fractions are cut, not rounded: 3725.8 becomes 3725, which gives 3725 / 3600 = 1, 3725 / 60 % 60
// = 2 and 3725 % 60 = 5, so "1:02:05". The test for > 0 also sends a NaN to 0, which keeps it away
// from the integer cast. Hours grow without a limit of 24.
std::string PFLTimeText(TTimeValue iSeconds) {
  const int64_t total = iSeconds > 0 ? static_cast<int64_t>(std::floor(iSeconds)) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(total / 3600),
                static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
  return text;
}

// ---- construction --------------------------------------------------------------------------------

TPFLToolWindowForm::TPFLToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance) {
  setObjectName(QStringLiteral("PFLToolWindowForm"));
  resize(kPFLDesignWidth, kPFLDesignHeight);
  auto* column = new QVBoxLayout(MainPanel());
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);
  tbPosition = new QSlider(Qt::Horizontal, MainPanel());
  tbPosition->setObjectName(QStringLiteral("tbPosition"));
  // The bar counts thousandths of the item's duration, not seconds, so its range stays the same
  // for items of any length. BarMoved treats 1000 and the extra step 1001 alike, as the very end.
  tbPosition->setRange(0, 1001);
  tbPosition->setPageStep(10);
  tbPosition->setTickInterval(20);
  tbPosition->setTickPosition(QSlider::TicksBelow);
  column->addWidget(tbPosition, 1);

  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  btnStart = PFLFlatButton(MainPanel(), "btnStart", "Start playback");
  btnPause = PFLFlatButton(MainPanel(), "btnPause", "Pause playback");
  btnEnd = PFLFlatButton(MainPanel(), "btnEnd", "Jump to the end of the item");
  btnClose = PFLFlatButton(MainPanel(), "btnClose", "Close item");
  // One of the two is down: the buttons show the state, the handlers set it.
  for (QToolButton* button : {btnStart, btnPause}) button->setCheckable(true);
  lblTime = new QLabel(MainPanel());
  lblTime->setObjectName(QStringLiteral("lblTime"));
  lblTime->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  lblTime->setAlignment(Qt::AlignCenter);
  row->addWidget(btnStart);
  row->addWidget(btnPause);
  row->addWidget(btnEnd);
  row->addWidget(lblTime, 1);
  row->addWidget(btnClose);
  column->addLayout(row);

  try {
    // The names must stand in the order of the buttons array below, as pictures and buttons are
    // matched by index alone. A shorter picture list leaves the last buttons without an icon.
    const TPngImageList pictures =
        CreatePngImageList(kPFLPictureSize, nullptr, {"button_start", "button_pause", "button_jump", "button_close"});
    QToolButton* const buttons[] = {btnStart, btnPause, btnEnd, btnClose};
    for (size_t i = 0; i < std::size(buttons) && i < pictures.Images.size(); ++i)
      buttons[i]->setIcon(QIcon(pictures.Images[i]));
  } catch (const EMessage&) {
    // No picture store (a window made before the GUI's images): the buttons keep their hints.
  }

  // The signal is clicked, not toggled, because UpdateControls calls setChecked on these buttons
  // and must not set off a handler. A click also flips a checkable button by itself, so StartClick
  // and PauseClick end in UpdateControls, which puts both buttons back to the real state.
  connect(btnStart, &QToolButton::clicked, this, [this] { StartClick(); });
  connect(btnPause, &QToolButton::clicked, this, [this] { PauseClick(); });
  connect(btnEnd, &QToolButton::clicked, this, [this] { EndClick(); });
  connect(btnClose, &QToolButton::clicked, this, [this] { CloseClick(); });
  // valueChanged fires for setValue calls from code as well as for the user's moves. fDontSeek is
  // what tells the two apart, so code that moves the bar has to set it first.
  connect(tbPosition, &QSlider::valueChanged, this, [this](int iValue) { BarMoved(iValue); });

  // The timer runs ten times a second for as long as the window lives, with or without an item.
  // State changes made elsewhere, such as an item that ends by itself, thus reach the buttons
  // without any notification.
  timUpdate = new QTimer(this);
  timUpdate->setInterval(100);
  connect(timUpdate, &QTimer::timeout, this, [this] { Tick(); });
  timUpdate->start();
  UpdateControls();
}

// Defined here and not in the header, since destroying fDropTarget needs the complete
// TPlaylistDropTarget, which the header only declares.
TPFLToolWindowForm::~TPFLToolWindowForm() = default;

// The sources of new work go first: late load results, then ticks, then drops. Only after that is
// the control stopped, so none of them can bring a new one in behind it. The base class comes
// last, while the window's own parts are already at rest.
void TPFLToolWindowForm::BeforeDestruction() {
  *fAlive = false;
  timUpdate->stop();
  fDropTarget.reset();
  ReleaseSourceControl();
  TBaseToolWindowForm::BeforeDestruction();
}

// A window can be shown many times, but the drop target and the event filter are set up on the
// first show only.
void TPFLToolWindowForm::showEvent(QShowEvent* iEvent) {
  TBaseToolWindowForm::showEvent(iEvent);
  if (!fFirstShow) return;
  fFirstShow = false;
  InstallDropTarget();
}

void TPFLToolWindowForm::InstallDropTarget() {
  fDropTarget = std::make_unique<TPlaylistDropTarget>(fInstance, this);
  // This way in takes exactly one item, whereas a drag from one of the program's list views may
  // carry several (see CanDropFrom) and then plays as a container.
  fDropTarget->OnCanDrop = [](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
    oAccept = iItems && iItems->GetCount() == 1 && CanDropItems(iItems);
  };
  fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems) {
    if (iItems && iItems->GetCount() == 1) DropItems(iItems, fShiftAtDrop);
  };
  // Installed after the drop target's filter, so that the drags of our own list views are seen first.
  installEventFilter(this);
}

// ---- drops ---------------------------------------------------------------------------------------

bool TPFLToolWindowForm::CanDropItems(const TRef<IPlaylist>& iItems) {
  // Only the first item is examined, so a list whose later items are not playable still passes.
  if (!iItems || iItems->GetCount() == 0) return false;
  const TRef<IPlaylistItem> first = iItems->GetItem(0);
  return first && first->IsPlayable();
}

// Hooks are tested before the count, so a single item dropped with iHooks also becomes a hook
// container. The clone keeps the player's item apart from the one in the list it was dragged from.
// An item that does not support ISerializable cannot be cloned and gives null, which DropItems
// turns into false.
TRef<IPlaylistItem> TPFLToolWindowForm::ItemOfDrop(const TRef<IPlaylist>& iItems, bool iHooks) {
  if (!iItems || iItems->GetCount() == 0) return nullptr;
  if (iHooks) return TRef<IPlaylistItem>(CreateHookContainer(fInstance, iItems).Get());
  if (iItems->GetCount() == 1) {
    TRef<ISerializable> source = Supports<ISerializable>(iItems->GetItem(0));
    return source ? Supports<IPlaylistItem>(source->Clone()) : nullptr;
  }
  return TRef<IPlaylistItem>(CreateContainerFromPlaylist(fInstance, iItems, true).Get());
}

bool TPFLToolWindowForm::DropItems(const TRef<IPlaylist>& iItems, bool iHooks) {
  TRef<IPlaylistItem> item;
  try {
    item = ItemOfDrop(iItems, iHooks);
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError, e.what());
    return false;
  }
  // True means only that a load has begun. Whether the item can really be opened is known later,
  // when the worker's result reaches Install or LoadFailed.
  return item && LoadItem(item);
}

// Walks up the parent chain, so a source nested at any depth in this window is found. A null
// source, as with drags from other programs, gives false.
bool TPFLToolWindowForm::FromThisWindow(QObject* iSource) const {
  for (QObject* object = iSource; object != nullptr; object = object->parent())
    if (object == this) return true;
  return false;
}

// Called from the event filter, so exceptions of the drag source are logged and turned into a
// refusal instead of passing through Qt's event dispatch.
bool TPFLToolWindowForm::CanDropFrom(QObject* iSource) {
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  if (source == nullptr || FromThisWindow(iSource)) return false;
  try {
    if (!source->HasDragData(IPlaylist::IID)) return false;
    return CanDropItems(Supports<IPlaylist>(source->GetDragData(IPlaylist::IID)));
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError, e.what());
    return false;
  }
}

bool TPFLToolWindowForm::DropFrom(QObject* iSource, bool iHooks) {
  // Checked again at the drop, since the answer kept by eventFilter dates from the start of the
  // drag. It also guarantees that the cast below does not give null.
  if (!CanDropFrom(iSource)) return false;
  TRef<IPlaylist> items;
  try {
    items = Supports<IPlaylist>(dynamic_cast<IPersistentListDragSource*>(iSource)->GetDragData(IPlaylist::IID));
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError, e.what());
    return false;
  }
  return DropItems(items, iHooks);
}

bool TPFLToolWindowForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched != this) return TBaseToolWindowForm::eventFilter(iWatched, iEvent);
  switch (iEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      // QDragEnterEvent and QDragMoveEvent derive from QDropEvent, so one cast serves all three
      // types.
      auto* event = static_cast<QDropEvent*>(iEvent);
      QObject* source = event->source();
      if (FromThisWindow(source)) {
        event->ignore();
        return true;
      }
      if (dynamic_cast<IPersistentListDragSource*>(source) == nullptr) {
        fListDrag = false;
        // The drop target's OnDrop receives no keyboard state. This filter runs before it, so
        // Shift is noted here and read there.
        if (iEvent->type() == QEvent::Drop) fShiftAtDrop = event->modifiers().testFlag(Qt::ShiftModifier);
        return false;  // files and items of other programs: the drop target's
      }
      // The drag data is asked for once per drag and the answer kept, because DragMove arrives
      // continually. The second condition covers a move or drop that comes without an enter seen
      // by this filter.
      if (iEvent->type() == QEvent::DragEnter || !fListDrag) {
        fListDrag = true;
        fListDragAccepted = CanDropFrom(source);
      }
      if (fListDragAccepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
      } else {
        event->ignore();
      }
      if (iEvent->type() == QEvent::Drop) {
        fListDrag = false;
        if (fListDragAccepted) DropFrom(source, event->modifiers().testFlag(Qt::ShiftModifier));
      }
      // The event ends here, accepted or not, so the drop target never handles a list view's drag
      // a second time.
      return true;
    }
    case QEvent::DragLeave: {
      // The leave is swallowed only if the drag was handled here; otherwise the drop target has to
      // see it to finish its own drag.
      const bool ours = fListDrag;
      fListDrag = false;
      return ours;
    }
    default:
      return false;
  }
}

// ---- loading -------------------------------------------------------------------------------------

bool TPFLToolWindowForm::LoadItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return false;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IAudioDeviceConfig> config = instance ? instance->GetDeviceConfig() : nullptr;
  TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(kPFLToolWindowOutput) : nullptr;
  if (!device) {
    InstanceSystemLog(fInstance, lcError, Tr("No playback device for the PFL player"));
    return false;
  }
  TRef<IPlaybackDeviceList> regions = config->GetRegionDevices(kPFLToolWindowOutput);
  // The number is captured by the callback. If load 4 is still running when load 5 begins, the
  // result of 4 finds fLoadGeneration at 5 and is dropped, whichever finishes first. fLoading then
  // stays true until 5 reports.
  const uint64_t generation = ++fLoadGeneration;
  fLoading = true;
  UpdateControls();
  MakePFLControlOnWorker(fInstance, iItem, device, regions, fAlive,
                         [this, generation](TRef<ISourceControl> iControl, std::string iError) {
                           // A newer drop: the control goes unused.
                           if (generation != fLoadGeneration) return;
                           fLoading = false;
                           if (iError.empty())
                             Install(iControl);
                           else
                             LoadFailed(iError);
                         });
  return true;
}

// The old control is stopped before the new one starts, so the two are not heard together on the
// output. If Play throws, LoadFailed releases the new control as well and the window ends up
// empty.
void TPFLToolWindowForm::Install(const TRef<ISourceControl>& iControl) {
  ReleaseSourceControl();
  fSourceControl = iControl;
  lblTime->setToolTip(QString());
  try {
    fSourceControl->Play();
  } catch (const std::exception& e) {
    LoadFailed(e.what());
    return;
  }
  // Fills the bar and the time at once instead of at the next timer tick.
  Tick();
}

// An item that was still playing is stopped too. The hint outlives UpdateControls, which sets only
// the label's text, and stays until the next Install clears it.
void TPFLToolWindowForm::LoadFailed(const std::string& iError) {
  ReleaseSourceControl();
  lblTime->setToolTip(QString::fromStdString(iError));
  InstanceSystemLog(fInstance, lcError, iError);
  UpdateControls();
}

void TPFLToolWindowForm::ReleaseSourceControl() {
  if (!fSourceControl) return;
  // The member is emptied before the stop, so the window already counts as empty if
  // StopWithoutRewind throws or leads back into this form. The local reference keeps the control
  // alive until the stop is done.
  TRef<ISourceControl> control = std::move(fSourceControl);
  fSourceControl = nullptr;
  try {
    control->StopWithoutRewind();
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError, e.what());
  }
}

// ---- controls ------------------------------------------------------------------------------------

void TPFLToolWindowForm::StartClick() {
  if (fSourceControl) fSourceControl->Play();
  UpdateControls();
}

void TPFLToolWindowForm::PauseClick() {
  if (fSourceControl) fSourceControl->Pause();
  UpdateControls();
}

void TPFLToolWindowForm::EndClick() {
  if (fSourceControl) fSourceControl->EndMon(-1);
  UpdateControls();
}

void TPFLToolWindowForm::CloseClick() {
  ReleaseSourceControl();
  UpdateControls();
}

// A seek lands on a whole second and starts playback, even from pause. With a duration of 200 s,
// bar value 333 gives 66.6, cut to 66 s; 1000 and 1001 both give 200 s.
void TPFLToolWindowForm::BarMoved(int iValue) {
  if (fDontSeek || !fSourceControl || !fSourceControl->IsCueable()) return;
  const int value = iValue > 999 ? 1000 : iValue;
  fSourceControl->SetPosition(std::trunc(fSourceControl->GetDuration() * value / 1000));
  fSourceControl->Play();
  UpdateControls();
}

void TPFLToolWindowForm::Tick() {
  // Without the flag, setValue below would come back through BarMoved, which would seek to a
  // cut-off second and call Play on each tick, so a paused item would start by itself.
  fDontSeek = true;
  if (fSourceControl && fSourceControl->IsCueable()) {
    const TTimeValue duration = fSourceControl->GetDuration();
    const TTimeValue position = fSourceControl->GetPosition();
    // Rounded up, so the bar leaves 0 as soon as playback has moved: 50.05 s of 200 s is 250.25
    // and shows as 251. A duration of 0 is left out to avoid the division.
    if (duration > 0) tbPosition->setValue(static_cast<int>(std::ceil(position / duration * 1000)));
    lblTime->setText(QString::fromStdString(PFLTimeText(position) + " / " + PFLTimeText(duration - position)));
  }
  // Cleared before UpdateControls, which sets and clears the same flag itself; the flag does not
  // nest.
  fDontSeek = false;
  UpdateControls();
}

void TPFLToolWindowForm::UpdateControls() {
  fDontSeek = true;
  if (fSourceControl) {
    const bool cueable = fSourceControl->IsCueable();
    const bool playing = IsPFLPlaying(fSourceControl->GetState());
    btnStart->setEnabled(true);
    btnPause->setEnabled(true);
    btnClose->setEnabled(true);
    tbPosition->setEnabled(cueable);
    btnEnd->setEnabled(cueable);
    // Tick writes no time for a source that is not cueable, so this text stands until the source
    // becomes cueable.
    if (!cueable) lblTime->setText(QStringLiteral("---"));
    btnStart->setChecked(playing);
    btnPause->setChecked(!playing);
  } else {
    for (QWidget* control : std::initializer_list<QWidget*>{btnStart, btnPause, btnEnd, btnClose, tbPosition})
      control->setEnabled(false);
    tbPosition->setValue(0);
    btnStart->setChecked(false);
    btnPause->setChecked(false);
    lblTime->setText(TrQ("Drag item here"));
  }
  fDontSeek = false;
}

}  // namespace tarvok::gui
