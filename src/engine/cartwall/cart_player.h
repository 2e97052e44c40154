// The cart player: loads one audio cart's item on the cart's on-air and PFL outputs, plays it on the
// one the cartwall's on-air mode selects, executes the cart commands, follows renumbering and device
// changes, and announces starts, stops and start-next markers for the cart's triggers.
//
//   TRef<TCartPlayerControl> player = MakeRef<TCartPlayerControl>(instance, cart, cartwallMutex, page);
//   // psLoading until a load worker has built both sources, then psStopped (or psError)
//   player->ExecuteCommand("START/STOP");
//   // "CARTPLAYER_TRIGGERS" [cart, tcOnStart]; "CARTPLAYER_CHANGE" [1]
//
// The cart with number n plays on the device slots "Cartwall_n_OnAir" and "Cartwall_n_PFL" of the
// instance's device configuration (n = 0 for an unnumbered cart).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cartwall/cart_load_pool.h"
#include "engine/cartwall/cartwall_control_link.h"
#include "engine/cartwall/cartwall_interfaces.h"

namespace tarvok {

class IAudioDeviceConfig;

class TCartPlayerControl : public TUpdateObject, public virtual ICartPlayerControl {
  TARVOK_CLASS_ATTRIBUTES(TCartPlayerControl, ClassIDAttribute("CartPlayerControl"))
 public:
  // Takes iMutex (the cartwall's) as its lock. iPageControl is not counted: the page owns the player
  // through its item list. The cartwall is the page's, reached through iCartwallLink (the page's);
  // without one, the cartwall the page names at construction, which must then outlive the player.
  TCartPlayerControl(const TRef<IInstanceData>& iInstance, const TRef<IAudioCartwallItem>& iItem,
                     const TRef<IMutex>& iMutex, ICartwallPageControl* iPageControl,
                     TCartwallControlLinkPtr iCartwallLink = nullptr);
  ~TCartPlayerControl() override;
  // Observes the cart, its item, the cartwall and the device configuration, and queues the load.
  void AfterConstruction() override;
  // No message is handled from here on; a queued load is dropped, a running one cut off from the
  // player and waited for (except on the dispatch thread, which leaves it to end alone), and a
  // sounding cart is stopped where it stands (no rewind: nobody plays it again), without the lock.
  void BeforeDestruction() override;

  // The pool the next players load on; null: the shared one. For tests and benchmarks.
  static void SetLoadPool(TCartLoadPool* iPool);
  // Waits up to iTimeout ms until the loads queued so far on the pool the next players load on have
  // ended (loads queued meanwhile are not waited for); whether they did.
  static bool WaitForLoads(int64_t iTimeout);

  TRef<ICartwallControl> GetCartwallControl();

  // ICartPlayerControl
  TRef<IAudioCartwallItem> GetItem() override { return fItem; }
  TPlayerState GetState() override { return GetValue(fState); }
  TRef<ISourceControl> GetCurrentSourceControl() override;
  std::string GetErrorMessage() override { return GetValue(fErrorMessage); }
  void Play() override;
  void Pause() override;
  void Stop() override;
  void FadeOut() override;
  void StopOrFadeOut() override;
  void Click() override;
  void ExecuteCommand(const std::string& iCommand) override;
  void ExecuteItemCommand(TCartwallItemCommand iCommand) override;

 protected:
  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // Device-assignment changes that a later check covers.
  bool Superseded(const TRef<IBaseMessage>& iMessage) override { return fDeviceChangesSeen.Covers(iMessage); }
  // The message's update ends, then the stops and pauses it decided are done.
  bool BeginProcessMessage() override;
  void EndProcessMessage() override;

 private:
  // A stop or pause of a source control that the player decides under the lock, which the
  // cartwall's carts and pages share, and does after it: a stop rewinds the source and waits until
  // it has read ahead from its start, and the whole cartwall would wait with it. Whoever takes the
  // control's lock first does it (the thread that decided it, after the lock, or the next command
  // of the player, under it, so that commands keep their order); Done says it was done.
  struct TControlOp {
    TRef<ISourceControl> Control;
    bool Pause = false;
    std::atomic<bool> Done{false};
  };
  using TControlOps = std::vector<std::shared_ptr<TControlOp>>;
  // Runs iWork inside an update of the player after the operations still under way, then does what
  // iWork decided with the lock let go. Raises the first error of an operation after doing the rest.
  template <class F>
  void RunCommand(F&& iWork);
  // Lock held: the operations not yet done are done now, in order.
  void SettleOps();
  // Without the player's lock: each operation not yet done is done under its control's lock;
  // iForGood stops without a rewind (the player goes).
  static void RunOps(const TControlOps& iOps, bool iForGood);
  // Lock held: the control is stopped or paused once the lock is let go.
  void QueueOp(const TRef<ISourceControl>& iControl, bool iPause);
  struct TDevices {
    TRef<IPlaybackDevice> OnAir, PFL;
    TRef<IPlaybackDeviceList> OnAirRegions, PFLRegions;
  };
  // What the load job reaches its player through. The player cuts it as it goes, so that a load
  // still building its sources (a slow file) may outlive it: what that load builds then goes with
  // the job.
  struct TLoadLink {
    std::mutex Lock;
    TCartPlayerControl* Player = nullptr;  // guarded by Lock
  };
  // The load job: builds both sources without the player's lock and without the link's.
  static void Load(const std::shared_ptr<TLoadLink>& iLink);
  // iWork(player) under the link's lock, and what it returns; false, without running it, once the
  // player has cut the link.
  template <class F>
  static bool WithPlayer(TLoadLink& iLink, F&& iWork);
  // Runs iWork for the load job inside an update; false, without running it, once the player is
  // being destroyed: that may happen on a thread that holds the shared lock while it waits for
  // this job (a page deleting its cart).
  template <class F>
  bool InUpdateUnlessDeleting(F&& iWork);
  // The rest, lock held.
  TDevices ResolveDevices();
  void CheckDevices();
  void MoveSource(const TRef<ISourceControl>& iControl, const TRef<IPlaybackDevice>& iDevice,
                  const TRef<IPlaybackDeviceList>& iRegions, TRef<IPlaybackDevice>& ioLastDevice,
                  TRef<IPlaybackDeviceList>& ioLastRegions);
  // "CARTPLAYER_CHECKDEVICES" to the own queue in 50 ms, once: CheckDevices again then.
  void RetryDevicesLater();
  TCartwallOnAirMode OnAirMode();
  TRef<ISourceControl> Current();
  void SetState(TPlayerState iState);
  void PostTrigger(TCartwallTriggerCondition iCondition);
  bool Sounding() const { return fState == psPlaying || fState == psFading; }
  void DoPlay();
  void DoPause();
  void DoStop();
  void DoFadeOut();
  void DoStopOrFadeOut();
  void DoClick();
  void DoItemCommand(TCartwallItemCommand iCommand);

  // Set at construction, then read-only.
  const TRef<IAudioCartwallItem> fItem;
  TRef<IPlaylistItem> fObservedItem;
  ICartwallPageControl* const fPageControl;  // not counted
  TCartwallControlLinkPtr fCartwallLink;  // never null; read under the lock
  TRef<IAudioDeviceConfig> fDeviceConfig;
  TDeviceChangesSeen fDeviceChangesSeen;
  TCartLoadPool* fLoadPool = nullptr;
  TCartLoadPool::TTicket fLoadTicket;
  const std::shared_ptr<TLoadLink> fLoadLink = std::make_shared<TLoadLink>();
  // Guarded by the lock.
  TPlayerState fState = psEmpty;
  TRef<ISourceControl> fOnAirSourceControl;
  TRef<ISourceControl> fPFLSourceControl;
  std::string fErrorMessage;
  TRef<IPlaybackDevice> fLastOnAirDevice;
  TRef<IPlaybackDeviceList> fLastOnAirRegionDevices;
  TRef<IPlaybackDevice> fLastPFLDevice;
  TRef<IPlaybackDeviceList> fLastPFLRegionDevices;
  // Decided under the lock, done after it (or by the next command); done ones go at the next command.
  TControlOps fOps;
  // Where the command or message under way collects what it decides (null: none under way), and the
  // message's own collection.
  TControlOps* fDecided = nullptr;
  TControlOps* fOuterDecided = nullptr;
  TControlOps fMessageOps;
  bool fDevicesRetryPosted = false;
};

}  // namespace tarvok
