// The player: the slot an item is loaded into, plays from on its on-air output and is pre-listened
// from on its PFL output. It keeps the player's state machine, builds the item's on-air source
// control at once or on a build thread, follows the source control's notifications and tells its
// observers about every change.
//
//   class TStudioPlayer : public TPlayerControl { ... };      // fills the abstract operations
//   TOwned<TStudioPlayer> player = MakeOwned<TStudioPlayer>(instance, 0);
//   player->SetPlayerCommandHandler(handler);   // what START, STOP, ... do; without one, nothing
//   player->DoOpen(item, true, nullptr);         // psLoading, then psLoaded on the dispatcher thread
//   player->Start();                             // "PLAYERCONTROL_START" [type, parent, index, item]
//
// Notifications (type = player type, parent = parent index): "PLAYERCONTROL_STATECHANGE" [type,
// parent, index, old, new]; "PLAYERCONTROL_CHANGE" [type, parent, index] at the end of an update
// with any change; "LEVELINFO_CHANGE" when the source controls changed; "PLAYERCONTROL_START" [type,
// parent, index, item]; "PLAYERCONTROL_STOP" [type, parent, index, played seconds, item];
// "PLAYERCONTROL_EOFWARNING" [type, parent, index]; "PLAYERCONTROL_ITEMCHANGE"; "PLAYERCONTROL_PFLON"
// and "PLAYERCONTROL_PFLOFF" [type, parent, index].
//
// Players are freed by their owner (not counted). A player's messages are handled on the dispatcher
// thread inside its update lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "classes/command_words.h"
#include "classes/enums.h"
#include "classes/update_object.h"
#include "engine/player_state.h"
#include "engine/source_control.h"
#include "playlist/control_options.h"

namespace tarvok {

TARVOK_ENUM(TPlayerType, "pt", (ptOrdinaryPlayer, ptPFLPlayer, ptErrorCheck));

// The options of a fresh player (0x12C79).
inline constexpr TPlayerControlOptions kDefaultPlayerControlOptions{
    poAutoLoad,       poAutoUnloadSTOP,  poAutoUnloadEOF, poAutoStopOnEOF, poAutoReleasePause,
    poUseInAutomation, poHistoryOnClose, poLogging,       poIndependentPFLEndMon};

// Change bits of a player.
inline constexpr uint32_t cdPCDisplay = 0x01;   // state, caption, colour, next mark
inline constexpr uint32_t cdPCVolume = 0x02;
inline constexpr uint32_t cdPCSettings = 0x08;  // end warning, fade, options, auto fade-out
inline constexpr uint32_t cdPCSources = 0x10;   // the source controls (levels come from them)

class IPlayerControl : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7A1F6C3E-2B9D-4E58-9C0A-3D6E1B8F4A27}");
  virtual TPlayerState GetState() = 0;
  virtual TRef<IPlaylistItem> GetItem() = 0;
  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& iValue) = 0;
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor iValue) = 0;
  virtual bool GetPFL() = 0;
  virtual void SetPFL(bool iValue) = 0;
  // The on-air position in seconds, 0 without a source control.
  virtual TTimeValue GetPosition() = 0;
  virtual bool GetIsNext() = 0;
  virtual void SetIsNext(bool iValue) = 0;
  virtual bool GetAutoFadeOut() = 0;
  virtual void SetAutoFadeOut(bool iValue) = 0;
  // In psLoaded the option poHookMode, otherwise the hook mode of the current play.
  virtual bool GetHookMode() = 0;
  virtual int32_t GetIndex() = 0;
  virtual int32_t GetPlaybackControlIndex() = 0;
  virtual std::string GetCommandID() = 0;
  virtual std::string GetDeviceConfigID() = 0;
  virtual TRef<IAudioSource> GetSource() = 0;
  virtual TRef<ISourceControl> GetOnAirSourceControl() = 0;
  virtual TRef<ISourceControl> GetPFLSourceControl() = 0;
  virtual TRef<IAudioSource> GetPFLSource() = 0;
  virtual TTimeValue GetEOFWarning() = 0;
  virtual void SetEOFWarning(TTimeValue iValue) = 0;
  virtual TTimeValue GetFadeDuration() = 0;
  virtual void SetFadeDuration(TTimeValue iValue) = 0;
  // Decibels.
  virtual float GetVolume() = 0;
  virtual void SetVolume(float iValue) = 0;
  virtual TPlayerControlOptions GetOptions() = 0;
  virtual void SetOptions(const TPlayerControlOptions& iValue) = 0;
  // Whether the player still holds the air (the automation asks).
  virtual bool IsActive() = 0;
  virtual bool IsAfterStartNext() = 0;
  virtual bool IsAfterEOFWarning() = 0;
  // Forwarded to the owner's open handler; nothing without one.
  virtual void Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>& iSourceControl) = 0;
  virtual void Close() = 0;
  virtual void ReleaseItem() = 0;
  // Commands through ExecutePlayerCommand; false when the owner's handler did not act on it.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual bool Pause() = 0;
  virtual void Reset() = 0;
  virtual void FadeOut() = 0;
  // Forwarded to the owner's can-open handler; without one ioAccept stays as it is.
  virtual void CanOpen(const TRef<IPlaylistItem>& iItem, bool& ioAccept) = 0;
  virtual std::string GetErrorMessage() = 0;
  // Composite commands (START/PAUSE, PFL ON/OFF, ...) become the basic one the state asks for, which
  // goes to the owner's command handler; nothing without a handler.
  virtual bool ExecutePlayerCommand(TPlayerCommand iCommand) = 0;
};

class TPlayerControl;

// The basic command a composite one (START/PAUSE, START/STOP, PFL ON/OFF, ...) stands for in iState;
// basic commands come back unchanged.
TPlayerCommand ResolvePlayerCommand(TPlayerCommand iCommand, TPlayerState iState, bool iPFL);

// What the owner decides for its players (the playlist, Part of the assist and automation rules).
// The command handler gets basic commands only and returns whether it acted.
using TPlayerCommandHandler = std::function<bool(TPlayerControl& iPlayer, TPlayerCommand iCommand)>;
using TPlayerCanOpenHandler =
    std::function<void(TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem, bool& ioAccept)>;
using TPlayerOpenHandler = std::function<void(TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem,
                                              const TRef<ISourceControl>& iSourceControl)>;

class TPlayerControl : public TUpdateObject, public virtual IPlayerControl, public virtual ILevelInfo {
 public:
  // A playlist's players share its lock, which the playlist names; a player with a lock of its own
  // (the cartwall's) has this class.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("player");
    return fSharesLock ? nullptr : kClass;
  }
  TPlayerControl(const TRef<IInstanceData>& iInstance, int32_t iIndex);
  TPlayerControl(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock, int32_t iIndex);
  // Whether the player was made with its owner's lock.
  const bool fSharesLock = false;
  ~TPlayerControl() override;
  bool IsRefCounted() const override { return false; }
  // Registers the device nodes, resolves the devices and observes the remote controller and the
  // device assignment.
  void AfterConstruction() override;
  // Waits for the build threads, closes the player and removes its device nodes.
  void BeforeDestruction() override;
  // Waits for the opens under way on build threads to end; their results go unused. No lock held:
  // a build reads its item under the lock the player shares. The playlist calls it as it lets its
  // players go, so that no build outlives the playlist in a player someone else still holds.
  void JoinBuilds();

  // IPlayerControl
  TPlayerState GetState() override { return GetValue(fState); }
  TRef<IPlaylistItem> GetItem() override { return GetValue(fItem); }
  std::string GetCaption() override { return GetValue(fCaption); }
  void SetCaption(const std::string& iValue) override { SetValueDetails(fCaption, iValue, cdPCDisplay); }
  TColor GetColor() override { return GetValue(fColor); }
  void SetColor(TColor iValue) override { SetValueDetails(fColor, iValue, cdPCDisplay); }
  bool GetPFL() override { return GetValue(fPFL); }
  void SetPFL(bool iValue) override;
  TTimeValue GetPosition() override;
  bool GetIsNext() override { return GetValue(fIsNext); }
  void SetIsNext(bool iValue) override { SetValueDetails(fIsNext, iValue, cdPCDisplay); }
  bool GetAutoFadeOut() override { return GetValue(fAutoFadeOut); }
  void SetAutoFadeOut(bool iValue) override { SetValueDetails(fAutoFadeOut, iValue, cdPCSettings); }
  bool GetHookMode() override;
  int32_t GetIndex() override { return fIndex; }
  std::string GetCommandID() override { return GetValue(fCommandID); }
  std::string GetDeviceConfigID() override { return DoGetDeviceConfigID(); }
  TRef<IAudioSource> GetSource() override;
  TRef<ISourceControl> GetOnAirSourceControl() override { return GetValue(fOnAirSourceControl); }
  // Made on first use; raises "Error opening PFL source: %s" when it cannot be built.
  TRef<ISourceControl> GetPFLSourceControl() override;
  TRef<IAudioSource> GetPFLSource() override;
  TTimeValue GetEOFWarning() override { return GetValue(fEOFWarning); }
  void SetEOFWarning(TTimeValue iValue) override { SetValueDetails(fEOFWarning, iValue, cdPCSettings); }
  TTimeValue GetFadeDuration() override { return GetValue(fFadeDuration); }
  void SetFadeDuration(TTimeValue iValue) override { SetValueDetails(fFadeDuration, iValue, cdPCSettings); }
  float GetVolume() override { return GetValue(fVolume); }
  void SetVolume(float iValue) override { SetValueDetails(fVolume, iValue, cdPCVolume); }
  TPlayerControlOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TPlayerControlOptions& iValue) override { SetValueDetails(fOptions, iValue, cdPCSettings); }
  bool IsActive() override;
  bool IsAfterStartNext() override;
  bool IsAfterEOFWarning() override;
  void Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>& iSourceControl) override;
  void Close() override;
  void ReleaseItem() override;
  // Under the player's update: lets the item held go and observes iItem instead (nothing when the same).
  void TakeItem(const TRef<IPlaylistItem>& iItem);
  bool Start() override { return ExecutePlayerCommand(pcStart); }
  void Stop() override { ExecutePlayerCommand(pcStop); }
  bool Pause() override { return ExecutePlayerCommand(pcPause); }
  void Reset() override { ExecutePlayerCommand(pcReset); }
  void FadeOut() override { DoFadeOut(); }
  void CanOpen(const TRef<IPlaylistItem>& iItem, bool& ioAccept) override;
  std::string GetErrorMessage() override { return GetValue(fErrorMessage); }
  bool ExecutePlayerCommand(TPlayerCommand iCommand) override;

  // ILevelInfo: the PFL control's while PFL is on, else the on-air control's.
  int32_t GetLevelChannelCount() override;
  bool GetLevels(TLevelArray& oLevels) override;

  TPlayerType GetPlayerType() const { return fPlayerType; }
  int32_t GetParentIndex() const { return fParentIndex; }
  TPlayerControlOptions GetRuntimeOptions() { return GetValue(fRuntimeOptions); }
  void SetPlayerCommandHandler(TPlayerCommandHandler iValue);
  void SetCanOpenHandler(TPlayerCanOpenHandler iValue);
  void SetOpenHandler(TPlayerOpenHandler iValue);

  // What the owner's handlers do. Each takes the update lock and does nothing in a state where it
  // does not apply; DoStart and DoPause report whether they acted.
  //
  // Opens iItem: only with PFL off in psEmpty or psError. A prebuffered control whose source can
  // move to the on-air devices is moved, rewound and taken over; otherwise (or when that fails) the
  // on-air control is built, at once or on a build thread (iAsynchronous: psLoading until it is
  // ready). A failing build gives psError with its text as the error message.
  void DoOpen(const TRef<IPlaylistItem>& iItem, bool iAsynchronous, const TRef<ISourceControl>& iPrebuffered);

  // What the player gives its on-air control (ApplySettings). A control that has them already is
  // taken over without a change, so without a rewind and the wait for its read-ahead.
  struct TOnAirSettings {
    float Volume = 0;
    TTimeValue EOFWarning = 0;
    bool HookMode = false, Logging = false, AutoFadeOut = false, Loop = false;
  };
  static void ApplyOnAirSettings(ISourceControl& iControl, const TOnAirSettings& iSettings);
  // A prebuffered control moved to the on-air outputs and stopped there, ready to be taken over;
  // null when there is none or it cannot move (a failed move is logged: the entry opens again).
  static TRef<ISourceControl> MovePrebuffered(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>& iPrebuffered,
                                              const TRef<IPlaybackDevice>& iDevice,
                                              const TRef<IPlaybackDeviceList>& iRegionDevices);
  // An open whose control its owner prepares without the player's lock (the playlist's, shared):
  //
  //   TPreparedOpen open = player->BeginPreparedOpen(item);        // lock held: psLoading
  //   ...                                                          // lock let go
  //   control = TPlayerControl::PrepareOnAirControl(instance, item, open, prebuffered);
  //   ...                                                          // lock held again
  //   if (!player->FinishPreparedOpen(open.Ticket, control, error)) ...   // let control go unlocked
  struct TPreparedOpen {
    uint64_t Ticket = 0;  // 0: refused (PFL on, or an item loaded), or failed at once (psError)
    TRef<IPlaybackDevice> Device;
    TRef<IPlaybackDeviceList> RegionDevices;
    TOnAirSettings Settings;
  };
  // Where DoOpen opens: the item is the player's, psLoading until FinishPreparedOpen.
  TPreparedOpen BeginPreparedOpen(const TRef<IPlaylistItem>& iItem);
  // The on-air control of iItem on the open's devices with its settings, built, opened and read
  // ahead here, or iPrebuffered moved there (rebuilt when it cannot move). Raises what the build
  // raises. Takes no lock of the player's.
  static TRef<ISourceControl> PrepareOnAirControl(const TRef<IInstanceData>& iInstance,
                                                  const TRef<IPlaylistItem>& iItem, const TPreparedOpen& iOpen,
                                                  const TRef<ISourceControl>& iPrebuffered);
  // Takes iControl over (null: psError with iError) when the open iTicket is still the player's;
  // false when a close or another open came meanwhile.
  bool FinishPreparedOpen(uint64_t iTicket, const TRef<ISourceControl>& iControl, const std::string& iError);
  // Closes the player when it still waits for the open iTicket.
  void AbandonPreparedOpen(uint64_t iTicket);
  bool DoStart();
  void DoStop();
  bool DoPause();
  void DoReset();
  void DoFadeOut();
  void DoClose();
  // PFL on: only with PFL off and an item loaded (not psEmpty or psError). The PFL source control
  // is made if needed; a player that may pre-listen now (poIndependentPFL, or loaded, paused or
  // stopped) is reset and pre-listens from the start, or with poIndependentPFLEndMon while it plays
  // on air, from shortly before the end. PFL off stops it (and drops it with poPFLOutputPlayback,
  // so that the next one is built on the right output). Both tell the remote controller's PFL count.
  // Raises "Error opening PFL source: %s" when the PFL source cannot be built.
  virtual void DoSetPFL(bool iValue);
  // One command line of the remote controller ("PLAYER 1-2 VOLUME -3.5", "PLAYER 1-2 START/PAUSE",
  // "PLAYER 1-2 OPTION LoopAudio ON/OFF"); lines that are not this player's or match nothing are
  // ignored.
  virtual void ProcessCommand(const std::string& iCommand);

 protected:
  // The text of the device nodes and the section names ("Player0_1").
  virtual std::string DoGetDeviceConfigID() = 0;
  // Adds the player's nodes to the device assignment; runs before the devices are resolved.
  virtual void RegisterDeviceNodes() = 0;
  virtual void SetState(TPlayerState iState);

  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // Device-assignment changes that a later resolution covers.
  bool Superseded(const TRef<IBaseMessage>& iMessage) override { return fDeviceChangesSeen.Covers(iMessage); }
  // Applies the settings to the source controls when volume or settings changed.
  void DoEndUpdate() override;
  // "PLAYERCONTROL_CHANGE" [type, parent, index], and "LEVELINFO_CHANGE" when the sources changed.
  void NotifyChange() override;

  // Lock held. Takes iControl over as the on-air source control: state psLoaded.
  void Inherit(const TRef<ISourceControl>& iControl);
  // Lock held. The end of a build: iControl inherited, or, without one or when it cannot be taken
  // over, psError with iError (or the failure) as the message.
  void TakeBuilt(const TRef<ISourceControl>& iControl, const std::string& iError);
  void ApplySettings();
  TOnAirSettings OnAirSettings();
  // Lock held. PFL off: the PFL control stops, rewound unless the player lets it go (iRewind false).
  void PFLOff(bool iRewind);
  void ResolveDevices();
  void DropOnAirSourceControl();
  void DropPFLSourceControl();
  // The PFL source control, made when there is none (lock held).
  TRef<ISourceControl> PFLSourceControl();
  // [type, parent, index] followed by iMore.
  TVariantArray Header(TVariantArray iMore = {}) const;
  void NotifyPlayer(const std::string& iType, TVariantArray iMore = {});

  // Set by the subclass's constructor.
  TPlayerType fPlayerType = ptOrdinaryPlayer;
  int32_t fParentIndex = 0;
  const int32_t fIndex;
  std::string fCommandID;

  // Guarded by the lock.
  std::string fCaption;
  TColor fColor = 255;
  TPlayerState fState = psEmpty;
  TTimeValue fFadeDuration = 0;
  TRef<IPlaybackDevice> fOnAirDevice;
  TRef<IPlaybackDeviceList> fOnAirRegionDevices;
  TRef<IPlaybackDevice> fPFLDevice;
  TRef<IPlaybackDeviceList> fPFLRegionDevices;
  std::vector<TRef<IInterface>> fOnAirLockers, fPFLLockers;
  TRef<ISourceControl> fOnAirSourceControl;
  TRef<ISourceControl> fPFLSourceControl;
  TRef<IPlaylistItem> fItem;
  TTimeValue fEOFWarning = 10;
  bool fIsNext = false;
  float fVolume = 0;
  bool fPFL = false;
  TPlayerControlOptions fOptions = kDefaultPlayerControlOptions;
  TPlayerControlOptions fRuntimeOptions;
  std::string fErrorMessage;
  TPlayerCommandHandler fPlayerCommandHandler;
  TDeviceChangesSeen fDeviceChangesSeen;
  TPlayerCanOpenHandler fCanOpenHandler;
  TPlayerOpenHandler fOpenHandler;
  bool fAutoFadeOut = false;
  bool fWasManualFade = false;
  bool fHookMode = false;
  TTimeValue fLastPosition = -1;

 private:
  struct TBuild;
  void StartBuild();
  void BuildReady(uint64_t iNumber);

  // Every asynchronous open is a build of its own with a number; only the newest one's result is
  // taken, so a build that was overtaken by a close and a new open never loads its item.
  uint64_t fBuildNumber = 0;
  std::map<uint64_t, std::shared_ptr<TBuild>> fBuilds;
  TObjectID fOnAirControlID = 0, fPFLControlID = 0, fItemID = 0;
};

}  // namespace tarvok
