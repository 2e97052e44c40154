// The cart player: its load on the shared load workers, its commands by state, the messages of its
// cart, cartwall, sources and devices, and the moves of its sources to other outputs.
#include "engine/cartwall/cart_player.h"

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/message_queue.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

constexpr uint32_t cdAllChanges = 0xFFFFFFFF;

std::atomic<TCartLoadPool*> gLoadPool{nullptr};

}  // namespace

TCartPlayerControl::TCartPlayerControl(const TRef<IInstanceData>& iInstance, const TRef<IAudioCartwallItem>& iItem,
                                       const TRef<IMutex>& iMutex, ICartwallPageControl* iPageControl,
                                       TCartwallControlLinkPtr iCartwallLink)
    : TUpdateObject(iInstance), fItem(iItem), fPageControl(iPageControl), fCartwallLink(std::move(iCartwallLink)) {
  fChangeMessage = "CARTPLAYER_CHANGE";
  if (iMutex) SetSharedLock(iMutex);
  if (!fCartwallLink) {
    TRef<ICartwallControl> cartwall = fPageControl ? fPageControl->GetCartwallControl() : nullptr;
    fCartwallLink = std::make_shared<TCartwallControlLink>(cartwall.Get());
  }
  if (const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance)) fDeviceConfig = tarvok->GetDeviceConfig();
  fLoadPool = gLoadPool.load();
  if (!fLoadPool) fLoadPool = &TCartLoadPool::Shared();
}

TCartPlayerControl::~TCartPlayerControl() = default;

void TCartPlayerControl::SetLoadPool(TCartLoadPool* iPool) { gLoadPool = iPool; }

bool TCartPlayerControl::WaitForLoads(int64_t iTimeout) {
  TCartLoadPool* pool = gLoadPool.load();
  return (pool ? *pool : TCartLoadPool::Shared()).WaitQueuedSoFar(iTimeout);
}

void TCartPlayerControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TCartPlayerControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  InUpdate(*this, [&] {
    fState = psLoading;
    if (fItem) {
      fMessageQueue->BeginObserve(fItem.Get());
      fObservedItem = fItem->GetPlaylistItem();
      fMessageQueue->BeginObserve(fObservedItem.Get());
    }
    fMessageQueue->BeginObserve(fCartwallLink->Get());
    fMessageQueue->BeginObserve(fDeviceConfig.Get());
    fChanged = 0;
  });
  // The job holds no reference: it reaches the player through the link, which the player cuts as
  // it goes (BeforeDestruction).
  fLoadLink->Player = this;
  fLoadTicket = fLoadPool->Queue([link = fLoadLink] { Load(link); });
}

void TCartPlayerControl::BeforeDestruction() {
  MarkDeleting();
  // Without the player's lock: a load that holds the link waits for it, until it sees the player
  // deleting. Once cut, a load under way keeps what it builds to itself. Other threads still wait
  // for it, so that what it built has gone when the player has; the dispatch thread does not: every
  // queued message of the program would wait behind one slow file.
  {
    std::lock_guard lock(fLoadLink->Lock);
    fLoadLink->Player = nullptr;
  }
  if (OnDispatchThread())
    fLoadPool->TryWithdraw(fLoadTicket);
  else
    fLoadPool->Withdraw(fLoadTicket);
  TControlOps ops;
  TRef<ISourceControl> onAir, pfl;
  BeginUpdate();
  ops.swap(fOps);
  onAir = fOnAirSourceControl;
  pfl = fPFLSourceControl;
  fChanged = 0;
  EndUpdate();
  // The sound of a cart that leaves the page ends with it, counted and logged; where it stands, since
  // a rewind would wait for a read-ahead that nobody plays.
  try {
    RunOps(ops, true);
    if (onAir) onAir->StopWithoutRewind();
    if (pfl) pfl->StopWithoutRewind();
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
  if (fMessageQueue) {
    fMessageQueue->EndObserve(fItem.Get());
    fMessageQueue->EndObserve(fObservedItem.Get());
    {
      // A cartwall already gone took its observers with it.
      TReadLock lock(*this);
      fMessageQueue->EndObserve(fCartwallLink->Get());
    }
    fMessageQueue->EndObserve(fDeviceConfig.Get());
    fMessageQueue->EndObserve(fOnAirSourceControl.Get());
    fMessageQueue->EndObserve(fPFLSourceControl.Get());
  }
  TUpdateObject::BeforeDestruction();
}

TRef<ICartwallControl> TCartPlayerControl::GetCartwallControl() {
  // Through the link, not the page: the player may outlive both.
  TReadLock lock(*this);
  return TRef<ICartwallControl>(fCartwallLink->Get());
}

// ---- Loading ----------------------------------------------------------------------------------------

template <class F>
bool TCartPlayerControl::InUpdateUnlessDeleting(F&& iWork) {
  while (!BeginUpdateWithTimeout(20))
    if (Deleting()) return false;
  try {
    iWork();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return true;
}

template <class F>
bool TCartPlayerControl::WithPlayer(TLoadLink& iLink, F&& iWork) {
  std::lock_guard lock(iLink.Lock);
  return iLink.Player && iWork(*iLink.Player);
}

void TCartPlayerControl::Load(const std::shared_ptr<TLoadLink>& iLink) {
  TRef<IInstanceData> instance;
  try {
    TRef<IPlaylistItem> item;
    TDevices devices;
    if (!WithPlayer(*iLink, [&](TCartPlayerControl& iPlayer) {
          instance = iPlayer.fInstance;
          return iPlayer.InUpdateUnlessDeleting([&] {
            item = iPlayer.fItem ? iPlayer.fItem->GetPlaylistItem() : nullptr;
            devices = iPlayer.ResolveDevices();
          });
        }))
      return;
    if (!item) throw EMessage(Tr("The cart has no playlist item"));
    TRef<ISourceControl> onAir(
        MakeSourceControl<TOnAirSourceControl>(instance, item, devices.OnAir, devices.OnAirRegions).Get());
    TRef<ISourceControl> pfl(MakeSourceControl<TPFLSourceControl>(instance, item, devices.PFL, devices.PFLRegions).Get());
    // What was built goes with this job when the player went meanwhile, or is being destroyed by a
    // thread that holds the shared lock (a page deleting its cart).
    WithPlayer(*iLink, [&](TCartPlayerControl& iPlayer) {
      return iPlayer.InUpdateUnlessDeleting([&] {
        iPlayer.fOnAirSourceControl = onAir;
        iPlayer.fPFLSourceControl = pfl;
        iPlayer.fMessageQueue->BeginObserve(onAir.Get());
        iPlayer.fMessageQueue->BeginObserve(pfl.Get());
        iPlayer.SetState(psStopped);
        iPlayer.fLastOnAirDevice = devices.OnAir;
        iPlayer.fLastOnAirRegionDevices = devices.OnAirRegions;
        iPlayer.fLastPFLDevice = devices.PFL;
        iPlayer.fLastPFLRegionDevices = devices.PFLRegions;
        // A renumbering or device change that came while the sources were built takes effect now.
        iPlayer.CheckDevices();
      });
    });
  } catch (const std::exception& e) {
    std::string warning;
    WithPlayer(*iLink, [&](TCartPlayerControl& iPlayer) {
      std::string caption = "?";
      int32_t number = 0;
      try {
        if (iPlayer.fItem) {
          caption = iPlayer.fItem->GetCaption();
          number = iPlayer.fItem->GetIndex();
        }
      } catch (const std::exception&) {
      }
      const bool stored = iPlayer.InUpdateUnlessDeleting([&] {
        if (iPlayer.fMessageQueue) {
          iPlayer.fMessageQueue->EndObserve(iPlayer.fOnAirSourceControl.Get());
          iPlayer.fMessageQueue->EndObserve(iPlayer.fPFLSourceControl.Get());
        }
        iPlayer.fOnAirSourceControl = nullptr;
        iPlayer.fPFLSourceControl = nullptr;
        iPlayer.fErrorMessage = e.what();
        iPlayer.SetState(psError);
      });
      // A missing jingle would otherwise show only as the colour of its button.
      if (stored) warning = Format(Tr("Cart %d (%s) could not be loaded: %s"), number, caption.c_str(), e.what());
      return stored;
    });
    if (!warning.empty()) SystemLog(lcWarning, warning);
  }
}

TCartPlayerControl::TDevices TCartPlayerControl::ResolveDevices() {
  TDevices devices;
  if (!fDeviceConfig) return devices;
  const std::string prefix = Format("Cartwall_%d_", fItem ? fItem->GetIndex() : 0);
  devices.OnAir = fDeviceConfig->GetPlaybackDevice(prefix + "OnAir");
  devices.OnAirRegions = fDeviceConfig->GetRegionDevices(prefix + "OnAir");
  devices.PFL = fDeviceConfig->GetPlaybackDevice(prefix + "PFL");
  devices.PFLRegions = fDeviceConfig->GetRegionDevices(prefix + "PFL");
  return devices;
}

void TCartPlayerControl::CheckDevices() {
  if (fState != psPlaying && fState != psFading && fState != psPaused && fState != psStopped && fState != psLoaded)
    return;
  const TDevices devices = ResolveDevices();
  MoveSource(fOnAirSourceControl, devices.OnAir, devices.OnAirRegions, fLastOnAirDevice, fLastOnAirRegionDevices);
  MoveSource(fPFLSourceControl, devices.PFL, devices.PFLRegions, fLastPFLDevice, fLastPFLRegionDevices);
}

void TCartPlayerControl::MoveSource(const TRef<ISourceControl>& iControl, const TRef<IPlaybackDevice>& iDevice,
                                    const TRef<IPlaybackDeviceList>& iRegions, TRef<IPlaybackDevice>& ioLastDevice,
                                    TRef<IPlaybackDeviceList>& ioLastRegions) {
  if (!iControl) return;
  if (iDevice.Get() == ioLastDevice.Get() && SameDeviceLists(iRegions, ioLastRegions)) return;
  // A control busy with a stop's rewind (done after the lock) would keep the cartwall's lock waiting
  // for its read-ahead: the move is tried again a moment later.
  if (!iControl->TryBeginRead()) {
    RetryDevicesLater();
    return;
  }
  struct TEndRead {
    ISourceControl& Control;
    ~TEndRead() { Control.EndRead(); }
  } endRead{*iControl};
  const TRef<IAudioSource> source = iControl->GetSource();
  if (!source || !source->CanChangeDevice(iDevice, iRegions)) {
    SystemLog(lcWarning, Tr("Unable to change cart player device, devices are not compatible"));
    return;
  }
  try {
    source->ChangeDevice(iDevice, iRegions);
  } catch (const std::exception& e) {
    // The old devices stay remembered, so the next check tries again.
    SystemLog(lcWarning, Format(Tr("Unable to change cart player device: %s"), e.what()));
    return;
  }
  ioLastDevice = iDevice;
  ioLastRegions = iRegions;
}

// ---- Commands ---------------------------------------------------------------------------------------

void TCartPlayerControl::RetryDevicesLater() {
  if (fDevicesRetryPosted) return;
  fDevicesRetryPosted = true;
  fInstance->GetMessageDispatcher()->PostMessageDelayed(GetMessageHandle(), 50,
                                                        NewMessage("CARTPLAYER_CHECKDEVICES", 0));
}

TCartwallOnAirMode TCartPlayerControl::OnAirMode() {
  TReadLock lock(*this);
  ICartwallControl* const cartwall = fCartwallLink->Get();
  return cartwall ? cartwall->GetOnAirMode() : oamOnAir;
}

TRef<ISourceControl> TCartPlayerControl::Current() {
  return OnAirMode() == oamPFL ? fPFLSourceControl : fOnAirSourceControl;
}

TRef<ISourceControl> TCartPlayerControl::GetCurrentSourceControl() {
  TReadLock lock(*this);
  return Current();
}

void TCartPlayerControl::SetState(TPlayerState iState) {
  if (fState == iState) return;
  fState = iState;
  fChanged |= cdState;
}

void TCartPlayerControl::PostTrigger(TCartwallTriggerCondition iCondition) {
  if (Deleting()) return;
  NotifyWithData("CARTPLAYER_TRIGGERS", {Variant(fItem), Variant(static_cast<int32_t>(iCondition))});
}

void TCartPlayerControl::DoPlay() {
  if (OnAirMode() == oamOffAir) return;
  const TRef<ISourceControl> control = Current();
  if (!control) return;
  const TSourceControlState state = control->GetState();
  if (state != scsStopped && state != scsPaused) return;
  TSourceControlOptions options = control->GetOptions();
  if (fItem->GetOptions().Contains(cioLoop))
    options.Include(scoLoop);
  else
    options.Exclude(scoLoop);
  control->SetOptions(options);
  control->Play();
  SetState(psPlaying);
  PostTrigger(tcOnStart);
}

void TCartPlayerControl::DoPause() {
  const TRef<ISourceControl> control = Current();
  if (!control) return;
  const TSourceControlState state = control->GetState();
  if (state != scsPlaying && state != scsFading) return;
  QueueOp(control, true);
  SetState(psPaused);
  PostTrigger(tcOnStop);
}

void TCartPlayerControl::DoStop() {
  if (fState != psPlaying && fState != psFading && fState != psPaused) return;
  QueueOp(fOnAirSourceControl, false);
  QueueOp(fPFLSourceControl, false);
  SetState(psStopped);
  PostTrigger(tcOnStop);
}

// ---- Stops and pauses after the lock ------------------------------------------------------------------

void TCartPlayerControl::QueueOp(const TRef<ISourceControl>& iControl, bool iPause) {
  // Not asked whether it is stopped: that would wait for a rewind under way (a stopped one stops at once).
  if (!iControl) return;
  auto op = std::make_shared<TControlOp>();
  op->Control = iControl;
  op->Pause = iPause;
  fOps.push_back(op);
  // Each thread does after the lock what it decided itself, never another thread's operation, which
  // may be waiting for its read-ahead right now. Outside a command or a message: at once.
  if (fDecided)
    fDecided->push_back(std::move(op));
  else
    RunOps({op}, false);
}

void TCartPlayerControl::RunOps(const TControlOps& iOps, bool iForGood) {
  std::exception_ptr error;
  for (const std::shared_ptr<TControlOp>& op : iOps) {
    if (op->Done.load()) continue;
    try {
      // The item's lock first, as the control takes them; the one who holds the control's lock does it.
      const TRef<IPlaylistItem> item = op->Control->GetItem();
      std::optional<TReadLock> itemLock;
      if (item) itemLock.emplace(*item);
      InUpdate(*op->Control, [&] {
        if (op->Done.load()) return;
        if (iForGood)
          op->Control->StopWithoutRewind();
        else if (op->Pause)
          op->Control->Pause();
        else
          op->Control->Stop();
        op->Done = true;
      });
    } catch (...) {
      // Counted as done: the next command must not try it again under the lock.
      op->Done = true;
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

void TCartPlayerControl::SettleOps() {
  if (fOps.empty()) return;
  const TControlOps ops = std::move(fOps);
  fOps.clear();
  // An error belongs to the command that decided the operation, not to this one.
  try {
    RunOps(ops, false);
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
}

template <class F>
void TCartPlayerControl::RunCommand(F&& iWork) {
  TControlOps decided;
  InUpdate(*this, [&] {
    SettleOps();
    TControlOps* const outer = std::exchange(fDecided, &decided);
    try {
      iWork();
    } catch (...) {
      fDecided = outer;
      throw;
    }
    fDecided = outer;
  });
  RunOps(decided, false);
}

bool TCartPlayerControl::BeginProcessMessage() {
  if (!TUpdateObject::BeginProcessMessage()) return false;
  fMessageOps.clear();
  fOuterDecided = std::exchange(fDecided, &fMessageOps);
  return true;
}

void TCartPlayerControl::EndProcessMessage() {
  const TControlOps decided = std::move(fMessageOps);
  fMessageOps.clear();
  fDecided = fOuterDecided;
  TUpdateObject::EndProcessMessage();
  try {
    RunOps(decided, false);
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
}

void TCartPlayerControl::DoFadeOut() {
  const TRef<ISourceControl> control = Current();
  if (!control || control->GetState() != scsPlaying) return;
  control->FadeOut();
  SetState(psFading);
}

void TCartPlayerControl::DoStopOrFadeOut() {
  if (fItem->GetOptions().Contains(cioFadeOnStopCommand))
    DoFadeOut();
  else
    DoStop();
}

void TCartPlayerControl::DoClick() {
  switch (fState) {
    case psPlaying: {
      const TRef<ISourceControl> control = Current();
      if (control && fItem->GetOptions().Contains(cioExitLoop) && control->GetOptions().Contains(scoLoop)) {
        TSourceControlOptions options = control->GetOptions();
        options.Exclude(scoLoop);
        control->SetOptions(options);
      } else {
        DoStopOrFadeOut();
      }
      break;
    }
    case psFading:
      DoStop();
      break;
    case psPaused:
    case psStopped:
      DoPlay();
      break;
    default:
      break;
  }
}

void TCartPlayerControl::DoItemCommand(TCartwallItemCommand iCommand) {
  switch (iCommand) {
    case cicClick:
      DoClick();
      break;
    case cicStart:
      DoPlay();
      break;
    case cicPause:
      DoPause();
      break;
    case cicStop:
      DoStopOrFadeOut();
      break;
    case cicFadeOut:
      DoFadeOut();
      break;
    case cicStartPause:
      if (Sounding())
        DoPause();
      else
        DoPlay();
      break;
    case cicPauseStop:
      if (fState == psPaused)
        DoStop();
      else
        DoPause();
      break;
    case cicStartPauseStop:
      if (Sounding())
        DoPause();
      else if (fState == psPaused)
        DoStop();
      else
        DoPlay();
      break;
    case cicStartStop:
      if (fState == psPlaying)
        DoStopOrFadeOut();
      else if (fState == psFading)
        DoStop();
      else
        DoPlay();
      break;
    case cicStartFadeOut:
      if (fState == psPlaying)
        DoFadeOut();
      else
        DoPlay();
      break;
    case cicReset:
      if (fState == psPaused) DoStop();
      break;
    case cicClose:
      break;
  }
}

void TCartPlayerControl::Play() {
  RunCommand([&] { DoPlay(); });
}
void TCartPlayerControl::Pause() {
  RunCommand([&] { DoPause(); });
}
void TCartPlayerControl::Stop() {
  RunCommand([&] { DoStop(); });
}
void TCartPlayerControl::FadeOut() {
  RunCommand([&] { DoFadeOut(); });
}
void TCartPlayerControl::StopOrFadeOut() {
  RunCommand([&] { DoStopOrFadeOut(); });
}
void TCartPlayerControl::Click() {
  RunCommand([&] { DoClick(); });
}
void TCartPlayerControl::ExecuteItemCommand(TCartwallItemCommand iCommand) {
  RunCommand([&] { DoItemCommand(iCommand); });
}

void TCartPlayerControl::ExecuteCommand(const std::string& iCommand) {
  for (int i = 0; i < TEnum<TCartwallItemCommand>::kCount; ++i) {
    const TCartwallItemCommand command = TEnum<TCartwallItemCommand>::FromOrd(i);
    if (CartwallItemCommandToString(command) == iCommand) {
      ExecuteItemCommand(command);
      return;
    }
  }
}

// ---- Messages ---------------------------------------------------------------------------------------

void TCartPlayerControl::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::DoProcessMessage(iMessage);
  if (Deleting()) return;
  // No settling of stops and pauses under way here: their control is busy with its rewind, and the
  // handlers below touch a control only while the cart sounds, which no stop or pause is left over
  // from (the command that started it settled them).
  const std::string& type = iMessage->GetMessageType();
  const auto bits = [&] { return iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsUInt32() : 0u; };
  if (type == "CARTWALLCONTROL_CHANGE") {
    if (bits() & ICartwallControl::cdOnAirMode) DoStop();
  } else if (type == "SOURCECONTROL_EOF") {
    if (Sounding()) DoStop();
  } else if (type == "SOURCECONTROL_CHANGE") {
    if (Sounding()) fChanged |= cdAllChanges;
  } else if (type == "SOURCECONTROL_STARTNEXT") {
    if (Sounding()) PostTrigger(tcOnStartNext);
  } else if (type == "SOURCECONTROL_FADE") {
    if (fState == psPlaying) SetState(psFading);
  } else if (type == "PLAYLISTITEM_CHANGE") {
    fChanged |= cdPlaylistItem;
  } else if (type == "CARTWALLITEM_CHANGE") {
    if (bits() & ICartwallItem::cdIndex) CheckDevices();
  } else if (type == "AUDIODEVICECONFIG_CHANGE") {
    const int64_t generation = fDeviceConfig ? fDeviceConfig->GetGeneration() : -1;
    CheckDevices();
    fDeviceChangesSeen.Seen(generation);
  } else if (type == "CARTPLAYER_CHECKDEVICES" && iMessage->GetSender() == 0) {
    fDevicesRetryPosted = false;
    CheckDevices();
  }
  // "SOURCECONTROL_EOFWARNING" needs nothing: a cart has no end warning of its own.
}

}  // namespace tarvok
