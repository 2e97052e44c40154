// The player's state machine, its synchronous and threaded opening, device resolution, and how it
// follows its source controls.
#include "engine/player_control.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "classes/simple_thread.h"
#include "classes/text_functions.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/multi_playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Runs one player from opening an item to closing it. Commands pass through ResolvePlayerCommand
// to the installed handler; the Do methods change the state inside the player's update, and
// messages from the source controls, the device configuration and the build threads drive the
// rest. A successful open ends in Inherit, whether the control was moved from a prebuffer, built
// in place, built on a thread or prepared by the caller. For the last two, fBuildNumber and
// psLoading together decide whether a late result still counts. The on-air control and the PFL
// control exist side by side for the same item.
static_assert(kDefaultPlayerControlOptions.ToMask() == 0x12C79);

namespace {

// Sets the cdPCSources bit too, so NotifyChange sends LEVELINFO_CHANGE along with the player's own
// change.
constexpr uint32_t cdPCAll = 0xFFFFFFFF;

// Null when the instance is no ITarvokInstance; the callers then skip whatever they wanted from
// the configuration.
TRef<IAudioDeviceConfig> DeviceConfigOf(const TRef<IInstanceData>& iInstance) {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance);
  return tarvok ? tarvok->GetDeviceConfig() : nullptr;
}

// The lockers of a device and its region devices: holding them keeps the hardware open.
void HoldLockers(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegions,
                 std::vector<TRef<IInterface>>& oLockers) {
  // The new lockers are collected first and swapped in at the end, so the old ones are let go as
  // this function returns. A device that is in both sets keeps a holder throughout.
  std::vector<TRef<IInterface>> lockers;
  auto hold = [&](const TRef<IPlaybackDevice>& iOne) {
    if (TRef<IAudioDevice> device = Supports<IAudioDevice>(iOne)) lockers.push_back(device->GetLocker());
  };
  hold(iDevice);
  if (iRegions)
    for (int i = 0; i < iRegions->GetCount(); ++i) hold(iRegions->GetItem(i));
  oLockers.swap(lockers);
}

// Moves a playing control's source to new devices when it can go; a source that cannot stays where
// it is until its control is rebuilt.
void MoveControl(const TRef<ISourceControl>& iControl, const TRef<IPlaybackDevice>& iDevice,
                 const TRef<IPlaybackDeviceList>& iRegions) {
  if (!iControl || !iDevice) return;
  // A failure is logged and goes no further, so ResolveDevices can carry on with its other output.
  try {
    TRef<IAudioSource> source = iControl->GetSource();
    if (source->CanChangeDevice(iDevice, iRegions)) source->ChangeDevice(iDevice, iRegions);
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Moving %s to its new output failed: %s"),
                              iControl->GetItem() ? iControl->GetItem()->GetSummary().c_str() : "", e.what()));
  }
}

// Every character that is not a letter or digit is taken literally.
std::string EscapeRegExpr(const std::string& iText) {
  std::string out;
  for (char c : iText) {
    // Bytes from 0x80 up stay as they are, so no backslash lands inside a multi-byte character.
    // "Deck-1" becomes "Deck\-1".
    if (!std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) out += '\\';
    out += c;
  }
  return out;
}

// A number of a command line: digits with "." or "," as the decimal separator; 0 when it is none.
double LineNumber(std::string iText) {
  std::replace(iText.begin(), iText.end(), ',', '.');
  // from_chars reads the number at the start of the text and leaves value alone when there is
  // none: "-3,5" gives -3.5, an empty match gives 0.
  double value = 0;
  std::from_chars(iText.data(), iText.data() + iText.size(), value);
  return value;
}

// Option names and switch words compare without case (ASCII only, as they are).
bool IsOneOf(TPlayerState iState, std::initializer_list<TPlayerState> iStates) {
  return std::find(iStates.begin(), iStates.end(), iState) != iStates.end();
}

}  // namespace

// Turns a toggle into the plain command that fits the given state; other commands come back
// unchanged. With pcStartPauseStop an empty, loaded or paused player starts, a playing one pauses,
// and the remaining states, such as psEOF or psFading, stop. pcStartStop treats a paused player
// differently: it stops it.
TPlayerCommand ResolvePlayerCommand(TPlayerCommand iCommand, TPlayerState iState, bool iPFL) {
  switch (iCommand) {
    case pcStartPause:
      return IsOneOf(iState, {psPlaying, psEOF}) ? pcPause : pcStart;
    case pcPauseStop:
      return iState == psPlaying ? pcPause : pcStop;
    case pcStartPauseStop:
      if (IsOneOf(iState, {psEmpty, psLoaded, psPaused})) return pcStart;
      return iState == psPlaying ? pcPause : pcStop;
    case pcStartStop:
      return IsOneOf(iState, {psPlaying, psEOF, psError, psPaused}) ? pcStop : pcStart;
    case pcStartFadeOut:
      return IsOneOf(iState, {psPlaying, psEOF, psError, psPaused}) ? pcFadeOut : pcStart;
    case pcPFLOnOff:
      return iPFL ? pcPFLOff : pcPFLOn;
    default:
      return iCommand;
  }
}

// One asynchronous open. The build thread writes the result fields before it posts its number; the
// player reads them only after that message arrived.
struct TPlayerControl::TBuild {
  uint64_t Number = 0;
  TRef<IPlaylistItem> Item;
  TRef<IPlaybackDevice> Device;
  TRef<IPlaybackDeviceList> RegionDevices;
  TOnAirSettings Settings;
  TRef<ISourceControl> Result;
  bool Success = false;
  std::string Error;
  std::unique_ptr<TSimpleThread> Thread;
};

TPlayerControl::TPlayerControl(const TRef<IInstanceData>& iInstance, int32_t iIndex)
    : TUpdateObject(iInstance), fIndex(iIndex) {
  fChangeMessage = "PLAYERCONTROL_CHANGE";
}

TPlayerControl::TPlayerControl(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock, int32_t iIndex)
    : TUpdateObject(iInstance, iSharedLock), fSharesLock(iSharedLock), fIndex(iIndex) {
  fChangeMessage = "PLAYERCONTROL_CHANGE";
}

TPlayerControl::~TPlayerControl() = default;

void TPlayerControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  RegisterDeviceNodes();
  // The first look-up of the devices is no change to report: with fChanged cleared inside the
  // update, NotifyChange has nothing to send when it ends.
  InUpdate(*this, [&] {
    ResolveDevices();
    fChanged = 0;
  });
  if (TRef<IObservable> remotes = RemoteControllerOf(fInstance)) fMessageQueue->BeginObserve(remotes.Get());
  if (TRef<IAudioDeviceConfig> config = DeviceConfigOf(fInstance)) fMessageQueue->BeginObserve(config.Get());
}

// The order matters. Build threads are joined before the update is opened, then the queue stops
// observing the shared objects. Closing happens inside one update, whose fChanged is cleared so
// that no PLAYERCONTROL_CHANGE goes out for a player that is leaving. The device nodes are deleted
// after the lockers on their devices are gone. Errors from closing or from deleting the nodes are
// logged and do not stop the teardown.
void TPlayerControl::BeforeDestruction() {
  JoinBuilds();
  if (fMessageQueue) {
    if (TRef<IObservable> remotes = RemoteControllerOf(fInstance)) fMessageQueue->EndObserve(remotes.Get());
    if (TRef<IAudioDeviceConfig> config = DeviceConfigOf(fInstance)) fMessageQueue->EndObserve(config.Get());
  }
  BeginUpdate();
  try {
    DoClose();
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
  fChanged = 0;
  MarkDeleting();
  fOnAirLockers.clear();
  fPFLLockers.clear();
  EndUpdate();
  if (TRef<IAudioDeviceConfig> config = DeviceConfigOf(fInstance)) {
    try {
      config->DeleteNodesByPrefix(TAudioDeviceType::adtPlayback, DoGetDeviceConfigID());
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  }
  TUpdateObject::BeforeDestruction();
}

// Takes the whole map under the lock but waits outside it, so a slow open does not hold up others
// that share the lock. The results go with the local map, and a PLAYERCONTROL_BUILDREADY still
// queued then finds no entry in BuildReady.
void TPlayerControl::JoinBuilds() {
  std::map<uint64_t, std::shared_ptr<TBuild>> builds;
  InUpdate(*this, [&] { builds.swap(fBuilds); });
  for (auto& [number, build] : builds)
    if (build->Thread) build->Thread->WaitFor();
}

void TPlayerControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

// The fixed front of the player's notifications: type, playlist index, player index. Extra values
// follow from index 3, so PLAYERCONTROL_STATECHANGE carries the old state at 3 and the new one at
// 4. Receivers count on these positions.
TVariantArray TPlayerControl::Header(TVariantArray iMore) const {
  TVariantArray data = {Variant(static_cast<int32_t>(fPlayerType)), Variant(fParentIndex), Variant(fIndex)};
  for (auto& value : iMore) data.push_back(std::move(value));
  return data;
}

void TPlayerControl::NotifyPlayer(const std::string& iType, TVariantArray iMore) {
  NotifyWithData(iType, Header(std::move(iMore)));
}

void TPlayerControl::NotifyChange() {
  if (fChanged == 0) return;
  NotifyPlayer("PLAYERCONTROL_CHANGE");
  // The levels are read from the source controls, so a control that came or went changes them as
  // well.
  if ((fChanged & cdPCSources) != 0) Notify("LEVELINFO_CHANGE");
}

// Volume and option changes made within one update reach the source controls together, as it ends.
void TPlayerControl::DoEndUpdate() {
  if ((fChanged & (cdPCVolume | cdPCSettings)) != 0) ApplySettings();
}

// Setting the state the player already has sends nothing. A real change is announced with both
// states and marks the display for the change notice.
void TPlayerControl::SetState(TPlayerState iState) {
  if (fState == iState) return;
  const TPlayerState old = fState;
  fState = iState;
  fChanged |= cdPCDisplay;
  NotifyPlayer("PLAYERCONTROL_STATECHANGE", {Variant(static_cast<int32_t>(old)), Variant(static_cast<int32_t>(iState))});
}

void TPlayerControl::SetPlayerCommandHandler(TPlayerCommandHandler iValue) {
  InUpdate(*this, [&] { fPlayerCommandHandler = std::move(iValue); });
}

void TPlayerControl::SetCanOpenHandler(TPlayerCanOpenHandler iValue) {
  InUpdate(*this, [&] { fCanOpenHandler = std::move(iValue); });
}

void TPlayerControl::SetOpenHandler(TPlayerOpenHandler iValue) {
  InUpdate(*this, [&] { fOpenHandler = std::move(iValue); });
}

// The toggle is resolved inside the update, so the state it was chosen by still holds when the
// handler is called. The result is the handler's answer, or false while no handler is installed.
bool TPlayerControl::ExecutePlayerCommand(TPlayerCommand iCommand) {
  bool acted = false;
  InUpdate(*this, [&] {
    if (fPlayerCommandHandler) acted = fPlayerCommandHandler(*this, ResolvePlayerCommand(iCommand, fState, fPFL));
  });
  return acted;
}

// Asks by command and does not switch anything itself: fPFL changes if the handler carries the
// command out. The switching is done in DoSetPFL.
void TPlayerControl::SetPFL(bool iValue) {
  InUpdate(*this, [&] {
    if (fPFL && !iValue) ExecutePlayerCommand(pcPFLOff);
    if (!fPFL && iValue) ExecutePlayerCommand(pcPFLOn);
  });
}

void TPlayerControl::Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>& iSourceControl) {
  InUpdate(*this, [&] {
    if (fOpenHandler) fOpenHandler(*this, iItem, iSourceControl);
  });
}

void TPlayerControl::CanOpen(const TRef<IPlaylistItem>& iItem, bool& ioAccept) {
  InUpdate(*this, [&] {
    if (fCanOpenHandler) fCanOpenHandler(*this, iItem, ioAccept);
  });
}

// ---- getters ---------------------------------------------------------------------------------------

TTimeValue TPlayerControl::GetPosition() {
  TReadLock lock(*this);
  return fOnAirSourceControl ? fOnAirSourceControl->GetPosition() : 0;
}

// A loaded player answers with the option, which still decides the coming start. In the other
// states the answer is fHookMode, which DoStart copied from the option, so changing the option
// during play does not change the answer.
bool TPlayerControl::GetHookMode() {
  TReadLock lock(*this);
  return fState == psLoaded ? fOptions.Contains(poHookMode) : fHookMode;
}

TRef<IAudioSource> TPlayerControl::GetSource() {
  TReadLock lock(*this);
  return fOnAirSourceControl ? fOnAirSourceControl->GetSource() : nullptr;
}

// May have to build the control, and so opens an update where the plain getters take a read lock.
// Raises when there is no item or its source cannot be opened.
TRef<ISourceControl> TPlayerControl::GetPFLSourceControl() {
  TRef<ISourceControl> control;
  InUpdate(*this, [&] { control = PFLSourceControl(); });
  return control;
}

// Built on first demand and kept until the item is closed or PFLOff drops it. The control is
// stored before it is observed and given its settings, so a failure half-way must drop it again;
// otherwise the next call would return a control that was never fully set up.
TRef<ISourceControl> TPlayerControl::PFLSourceControl() {
  if (fPFLSourceControl) return fPFLSourceControl;
  try {
    if (!fItem) throw EMessage(Tr("No item"));
    // Pre-listening only while the player is off air may use the on-air output itself.
    const bool onAir = fOptions.Contains(poPFLOutputPlayback) && IsOneOf(fState, {psLoaded, psEOF, psPaused, psStopped});
    TRef<ISourceControl> control(MakeSourceControl<TPFLSourceControl>(fInstance, fItem, onAir ? fOnAirDevice : fPFLDevice,
                                                                      onAir ? fOnAirRegionDevices : fPFLRegionDevices)
                                     .Get());
    fPFLSourceControl = control;
    fPFLControlID = control->GetObjectID();
    fMessageQueue->BeginObserve(control.Get());
    fChanged |= cdPCSources;
    ApplySettings();
  } catch (const std::exception& e) {
    DropPFLSourceControl();
    throw EMessage(Format(Tr("Error opening PFL source: %s"), e.what()));
  }
  return fPFLSourceControl;
}

// Switching on gets the control first, so a source that cannot be opened raises before the player
// is reset. Without poIndependentPFL the player must be loaded, paused or stopped; with it, PFL
// may run beside the on-air sound. An empty or failed player ignores the call, and so does one
// already in the wanted mode.
void TPlayerControl::DoSetPFL(bool iValue) {
  InUpdate(*this, [&] {
    if (fPFL == iValue || IsOneOf(fState, {psEmpty, psError})) return;
    const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
    TRef<IRemoteController> remotes = tarvok ? tarvok->GetRemoteController() : nullptr;
    auto offAir = [&] { return IsOneOf(fState, {psLoaded, psPaused, psStopped}); };
    if (iValue) {
      TRef<ISourceControl> control = PFLSourceControl();
      if (!fOptions.Contains(poIndependentPFL) && !offAir()) return;
      Reset();
      // offAir reads fState anew here, after Reset. With poIndependentPFLEndMon a player that is
      // on air gets EndMon; in all other cases the control simply plays.
      if (fOptions.Contains(poIndependentPFLEndMon) && !offAir())
        control->EndMon(-1);
      else
        control->Play();
      fPFL = true;
      if (remotes) remotes->BeginPFL();
      NotifyPlayer("PLAYERCONTROL_PFLON");
    } else {
      PFLOff(true);
    }
    fChanged |= cdPCDisplay | cdPCSources;
  });
}

void TPlayerControl::PFLOff(bool iRewind) {
  if (fPFLSourceControl) {
    if (iRewind)
      fPFLSourceControl->Stop();
    else
      fPFLSourceControl->StopWithoutRewind();
    TRef<IAudioSource> source = fPFLSourceControl->GetSource();
    if (source->GetCapabilities().Contains(ascCueMode)) source->CueModeOff();
    // With this option the control's output was chosen by the state at the time it was built.
    // Dropping it makes PFLSourceControl choose again next time; a kept control would stay on the
    // old output.
    if (fOptions.Contains(poPFLOutputPlayback)) DropPFLSourceControl();
  }
  fPFL = false;
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (TRef<IRemoteController> remotes = tarvok ? tarvok->GetRemoteController() : nullptr) remotes->EndPFL();
  NotifyPlayer("PLAYERCONTROL_PFLOFF");
  fChanged |= cdPCDisplay | cdPCSources;
}

// Runs one command line meant for this player: it must begin with fCommandID, taken literally, and
// a line that fits no pattern does nothing. The VOLUME forms are tried first, then OPTION, then
// the command names. The groups belong to the pattern matched last, so they must be read before
// matches is called again.
void TPlayerControl::ProcessCommand(const std::string& iCommand) {
  InUpdate(*this, [&] {
    const std::string head = "^" + EscapeRegExpr(fCommandID);
    TTarvokRegExpr re;
    auto matches = [&](const std::string& iTail) {
      re.SetExpression(head + iTail);
      return re.Exec(iCommand);
    };
    auto number = [&](int iGroup) { return LineNumber(re.GetMatch(iGroup)); };
    // A fraction of the fader's travel; more than all of it would lift the level above the top.
    auto fraction = [&](double iNumerator, double iDenominator) {
      return std::clamp(iNumerator / iDenominator, 0.0, 1.0);
    };
    if (matches(R"( VOLUME\s+(\d+)%$)")) {
      SetVolume(GainToDB(static_cast<float>(number(1) / 100)));
    } else if (matches(R"( VOLUME\s+\+(\d+)%$)")) {
      // Relative steps are added to the gain, not to the decibels: a player at gain 0.5 told
      // "+10%" goes to 0.6. The downward form below stops at gain 0.
      SetVolume(GainToDB(static_cast<float>(DBToGain(fVolume) + number(1) / 100)));
    } else if (matches(R"( VOLUME\s+\-(\d+)%$)")) {
      SetVolume(GainToDB(static_cast<float>(std::max(0.0, DBToGain(fVolume) - number(1) / 100))));
    } else if (matches(R"( VOLUME\s+((\-)?\d+([\.,]\d+)?)$)")) {
      SetVolume(static_cast<float>(number(1)));
    } else if (matches(R"( VOLUME\s+(\d+)/(\d+)$)")) {
      // Without a unit the ratio is a fader position, which ScaleToDB maps to a level. The pattern
      // is anchored at its end, so a line with a unit falls through to the next one. A zero
      // denominator leaves the volume alone.
      if (number(2) != 0) SetVolume(ScaleToDB(static_cast<float>(fraction(number(1), number(2)))));
    } else if (matches(R"( VOLUME\s+(\d+)/(\d+)(/(%|dB)(/(\-?\d+)/(\-?\d+))?)?)")) {
      if (number(2) == 0) return;
      const double r = fraction(number(1), number(2));
      const bool decibels = UpperAscii(re.GetMatch(4)) == "DB";
      const bool range = !re.GetMatch(5).empty();
      // The ratio is spread over the given range, else over -60 to 0 dB or 0 to 100 %. "3/4/dB"
      // gives -60 + 0.75 * 60 = -15 dB; "1/2/%/20/80" gives 20 + 0.5 * 60 = 50 %, a gain of 0.5.
      const double low = range ? number(6) : (decibels ? -60 : 0);
      const double high = range ? number(7) : (decibels ? 0 : 100);
      const double value = low + r * (high - low);
      SetVolume(decibels ? static_cast<float>(value) : GainToDB(static_cast<float>(value / 100)));
    } else if (matches(R"( OPTION\s+(.*)\s+((?i:ON|OFF|ON/OFF))$)")) {
      const std::string name = UpperAscii(re.GetMatch(1));
      const std::string word = UpperAscii(re.GetMatch(2));
      for (int i = 0; i < TEnum<TPlayerControlOption>::kCount; ++i) {
        const auto option = static_cast<TPlayerControlOption>(i);
        std::string key = TEnum<TPlayerControlOption>::ToKey(option);
        // A line names an option without the prefix of its key, so the key poHookMode answers to
        // HOOKMODE. Options outside fRuntimeOptions are passed over as if the name were unknown.
        if (key.starts_with("po")) key.erase(0, 2);
        if (!fRuntimeOptions.Contains(option) || UpperAscii(key) != name) continue;
        // "ON/OFF" flips the option from what it is now; "OFF" falls through to false.
        const bool on = word == "ON" || (word == "ON/OFF" && !fOptions.Contains(option));
        TPlayerControlOptions options = fOptions;
        if (on)
          options.Include(option);
        else
          options.Exclude(option);
        SetOptions(options);
        break;
      }
    } else {
      // Each name must fill the rest of the line, so a command whose name begins another command's
      // name is not mistaken for it. Toggles are resolved later, in ExecutePlayerCommand.
      for (int i = 0; i < TEnum<TPlayerCommand>::kCount; ++i) {
        const auto command = static_cast<TPlayerCommand>(i);
        if (matches(" " + EscapeRegExpr(PlayerCommandToString(command)) + "$")) {
          ExecutePlayerCommand(command);
          break;
        }
      }
    }
  });
}

TRef<IAudioSource> TPlayerControl::GetPFLSource() {
  TRef<ISourceControl> control = GetPFLSourceControl();
  return control ? control->GetSource() : nullptr;
}

bool TPlayerControl::IsAfterStartNext() {
  TReadLock lock(*this);
  return fOnAirSourceControl && fOnAirSourceControl->IsAfterStartNext();
}

// True while the player carries the programme: playing, and not yet past the start-next point. A
// fading player still counts if the fade came from the source itself and the item has a start-next
// point that lies ahead; after a manual fade-out it no longer does.
bool TPlayerControl::IsActive() {
  TReadLock lock(*this);
  if (!fOnAirSourceControl) return false;
  const bool afterStartNext = fOnAirSourceControl->IsAfterStartNext();
  if (fState == psPlaying) return !afterStartNext;
  if (fState != psFading || fWasManualFade || !fItem || !fItem->IsCueable()) return false;
  return fItem->GetCuePosition(ptStartNext) > 0 && !afterStartNext;
}

// Looks at the control that is heard: the on-air one while playing or fading, else the PFL one.
// With a display end of 180 and a warning of 10, it turns true beyond 170. False without a cueable
// item.
bool TPlayerControl::IsAfterEOFWarning() {
  TReadLock lock(*this);
  if (!fItem || !fItem->IsCueable()) return false;
  TRef<ISourceControl> control;
  if (fState == psPlaying || fState == psFading)
    control = fOnAirSourceControl;
  else if (fPFL)
    control = fPFLSourceControl;
  if (!control) return false;
  return control->GetPosition() > fItem->GetEffectiveDisplayEnd() - fEOFWarning;
}

int32_t TPlayerControl::GetLevelChannelCount() {
  TReadLock lock(*this);
  // PFL takes precedence: while it is on, the levels are those of the PFL control, even if the
  // on-air control is playing too. GetLevels chooses the same way, so the channel count fits its
  // data.
  TRef<ILevelInfo> levels = Supports<ILevelInfo>(fPFL ? fPFLSourceControl : fOnAirSourceControl);
  return levels ? levels->GetLevelChannelCount() : 0;
}

bool TPlayerControl::GetLevels(TLevelArray& oLevels) {
  TReadLock lock(*this);
  TRef<ILevelInfo> levels = Supports<ILevelInfo>(fPFL ? fPFLSourceControl : fOnAirSourceControl);
  return levels ? levels->GetLevels(oLevels) : false;
}

// ---- devices and settings ----------------------------------------------------------------------------

void TPlayerControl::ResolveDevices() {
  TRef<IAudioDeviceConfig> config = DeviceConfigOf(fInstance);
  if (!config) return;
  const std::string id = DoGetDeviceConfigID();
  TRef<IPlaybackDevice> onAir = config->GetPlaybackDevice(id);
  TRef<IPlaybackDeviceList> onAirRegions = config->GetRegionDevices(id);
  TRef<IPlaybackDevice> pfl = config->GetPlaybackDevice(id + "_PFL");
  TRef<IPlaybackDeviceList> pflRegions = config->GetRegionDevices(id + "_PFL");
  // Each output is compared with what the player holds and left alone when it is the same, so a
  // configuration change that concerns other devices does not touch a playing source. Both the
  // device and its region list must match.
  if (onAir.Get() != fOnAirDevice.Get() || !SameDeviceLists(onAirRegions, fOnAirRegionDevices)) {
    HoldLockers(onAir, onAirRegions, fOnAirLockers);
    fOnAirDevice = onAir;
    fOnAirRegionDevices = onAirRegions;
    MoveControl(fOnAirSourceControl, fOnAirDevice, fOnAirRegionDevices);
  }
  if (pfl.Get() != fPFLDevice.Get() || !SameDeviceLists(pflRegions, fPFLRegionDevices)) {
    HoldLockers(pfl, pflRegions, fPFLLockers);
    fPFLDevice = pfl;
    fPFLRegionDevices = pflRegions;
    MoveControl(fPFLSourceControl, fPFLDevice, fPFLRegionDevices);
  }
}

// A snapshot by value: a build thread or a prepared open can use it later without reading the
// player. For hook mode and fade-out either source is enough, the option or the player's own flag,
// so a hook start stays in hook mode when the option is switched off during play.
TPlayerControl::TOnAirSettings TPlayerControl::OnAirSettings() {
  TOnAirSettings settings;
  settings.Volume = fVolume;
  settings.EOFWarning = fEOFWarning;
  settings.HookMode = fOptions.Contains(poHookMode) || fHookMode;
  settings.Logging = fOptions.Contains(poLogging);
  settings.AutoFadeOut = fAutoFadeOut || fOptions.Contains(poAutoFadeOut);
  settings.Loop = fOptions.Contains(poLoopAudio);
  return settings;
}

// Works on its arguments alone, which lets the build thread call it. The control's options are
// read, four of them are set, and the rest are written back as they were.
void TPlayerControl::ApplyOnAirSettings(ISourceControl& iControl, const TOnAirSettings& iSettings) {
  iControl.SetVolume(iSettings.Volume);
  iControl.SetEOFWarning(iSettings.EOFWarning);
  TSourceControlOptions options = iControl.GetOptions();
  auto put = [&](TSourceControlOption iOption, bool iOn) {
    if (iOn)
      options.Include(iOption);
    else
      options.Exclude(iOption);
  };
  put(scoHookMode, iSettings.HookMode);
  put(scoLogging, iSettings.Logging);
  put(scoAutoFadeOut, iSettings.AutoFadeOut);
  put(scoLoop, iSettings.Loop);
  iControl.SetOptions(options);
}

void TPlayerControl::ApplySettings() {
  if (fOnAirSourceControl) ApplyOnAirSettings(*fOnAirSourceControl, OnAirSettings());
  // The PFL control follows the volume, hook mode and loop. Logging, the automatic fade-out and
  // the end warning are passed to the on-air control alone.
  if (fPFLSourceControl) {
    fPFLSourceControl->SetVolume(fVolume);
    TSourceControlOptions options = fPFLSourceControl->GetOptions();
    if (fOptions.Contains(poHookMode))
      options.Include(scoHookMode);
    else
      options.Exclude(scoHookMode);
    if (fOptions.Contains(poLoopAudio))
      options.Include(scoLoop);
    else
      options.Exclude(scoLoop);
    fPFLSourceControl->SetOptions(options);
  }
}

// ---- opening -----------------------------------------------------------------------------------------

void TPlayerControl::TakeItem(const TRef<IPlaylistItem>& iItem) {
  // Taking the same item again must do nothing: ReleaseItem would end its observation and mark
  // everything as changed.
  if (fItem.Get() == iItem.Get()) return;
  ReleaseItem();
  fItem = iItem;
  if (fItem) {
    fItemID = fItem->GetObjectID();
    fMessageQueue->BeginObserve(fItem.Get());
  }
}

// Null is no error here. It tells the caller to open the item afresh, because there was no
// prebuffered control, its source cannot move to this output, or the move raised, which is logged
// as a warning. After a successful move, Stop rewinds the control, so the player gets it at its
// start.
TRef<ISourceControl> TPlayerControl::MovePrebuffered(const TRef<IPlaylistItem>& iItem,
                                                     const TRef<ISourceControl>& iPrebuffered,
                                                     const TRef<IPlaybackDevice>& iDevice,
                                                     const TRef<IPlaybackDeviceList>& iRegionDevices) {
  if (!iPrebuffered) return nullptr;
  try {
    TRef<IAudioSource> source = iPrebuffered->GetSource();
    if (!source->CanChangeDevice(iDevice, iRegionDevices)) return nullptr;
    source->ChangeDevice(iDevice, iRegionDevices);
    iPrebuffered->Stop();
    return iPrebuffered;
  } catch (const std::exception& e) {
    SystemLog(lcWarning, Format(Tr("Taking over the prebuffered %s failed, opening it again: %s"),
                                iItem ? iItem->GetSummary().c_str() : "", e.what()));
    return nullptr;
  }
}

// Takes effect when the player is empty or in error and PFL is off; otherwise the call is ignored.
// The item is taken before the open is tried, so after a failure the player stands in psError with
// the item still held. A prebuffered control that can move is inherited at once, even when
// iAsynchronous is set.
void TPlayerControl::DoOpen(const TRef<IPlaylistItem>& iItem, bool iAsynchronous,
                            const TRef<ISourceControl>& iPrebuffered) {
  InUpdate(*this, [&] {
    if (fPFL || (fState != psEmpty && fState != psError)) return;
    TakeItem(iItem);
    try {
      if (TRef<ISourceControl> moved = MovePrebuffered(iItem, iPrebuffered, fOnAirDevice, fOnAirRegionDevices)) {
        Inherit(moved);
        return;
      }
      if (!iItem) throw EMessage(Tr("No item"));
      if (iAsynchronous) {
        SetState(psLoading);
        StartBuild();
      } else {
        Inherit(TRef<ISourceControl>(
            MakeSourceControl<TOnAirSourceControl>(fInstance, iItem, fOnAirDevice, fOnAirRegionDevices).Get()));
      }
    } catch (const std::exception& e) {
      fErrorMessage = e.what();
      SetState(psError);
    }
  });
}

// First of three steps that let a caller open without holding the player's lock: this one reserves
// the player and copies what the open needs, PrepareOnAirControl does the slow work,
// FinishPreparedOpen hands the result over. A ticket of 0 means the player did not accept, and
// there is nothing to prepare.
TPlayerControl::TPreparedOpen TPlayerControl::BeginPreparedOpen(const TRef<IPlaylistItem>& iItem) {
  TPreparedOpen open;
  InUpdate(*this, [&] {
    if (fPFL || (fState != psEmpty && fState != psError)) return;
    TakeItem(iItem);
    if (!iItem) {
      fErrorMessage = Tr("No item");
      SetState(psError);
      return;
    }
    // StartBuild draws from the same counter, so a newer open, threaded or prepared, makes this
    // ticket stale.
    open.Ticket = ++fBuildNumber;
    open.Device = fOnAirDevice;
    open.RegionDevices = fOnAirRegionDevices;
    open.Settings = OnAirSettings();
    SetState(psLoading);
  });
  return open;
}

// Reads nothing of the player, just its arguments, and so needs no player lock. A failed open
// raises; the caller passes the text to FinishPreparedOpen with a null control, which puts the
// player in error.
TRef<ISourceControl> TPlayerControl::PrepareOnAirControl(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylistItem>& iItem, const TPreparedOpen& iOpen,
                                                         const TRef<ISourceControl>& iPrebuffered) {
  TRef<ISourceControl> control = MovePrebuffered(iItem, iPrebuffered, iOpen.Device, iOpen.RegionDevices);
  if (!control) {
    if (!iItem) throw EMessage(Tr("No item"));
    control = TRef<ISourceControl>(
        MakeSourceControl<TOnAirSourceControl>(iInstance, iItem, iOpen.Device, iOpen.RegionDevices).Get());
  }
  // Set here so that ApplySettings in Inherit finds the settings already in place, unless they
  // changed in the meantime.
  ApplyOnAirSettings(*control, iOpen.Settings);
  return control;
}

bool TPlayerControl::FinishPreparedOpen(uint64_t iTicket, const TRef<ISourceControl>& iControl,
                                        const std::string& iError) {
  bool taken = false;
  InUpdate(*this, [&] {
    // Both tests are needed. The number rules out an older open after a newer one began; the state
    // rules out a player that was closed meanwhile, since closing does not advance the number.
    // False tells the caller that its control was not taken.
    if (iTicket == 0 || iTicket != fBuildNumber || fState != psLoading) return;
    taken = true;
    TakeBuilt(iControl, iError);
  });
  return taken;
}

// Frees a player that was reserved but will not get its control. A stale ticket does nothing, so
// an open begun later is not closed by mistake.
void TPlayerControl::AbandonPreparedOpen(uint64_t iTicket) {
  InUpdate(*this, [&] {
    if (iTicket != 0 && iTicket == fBuildNumber && fState == psLoading) DoClose();
  });
}

// Everything the thread needs is copied into the build while the lock is held; from then on the
// thread does not touch the player. It reports through the dispatcher and not by a call, so a
// player that has moved on simply ignores the number.
void TPlayerControl::StartBuild() {
  auto build = std::make_shared<TBuild>();
  build->Number = ++fBuildNumber;
  build->Item = fItem;
  build->Device = fOnAirDevice;
  build->RegionDevices = fOnAirRegionDevices;
  build->Settings = OnAirSettings();
  const TMessageHandle handle = GetMessageHandle();
  TRef<IInstanceData> instance = fInstance;
  // The thread gets a plain pointer: a shared one would have the build own a thread that owns the
  // build. The entry in fBuilds keeps it alive, and BuildReady and JoinBuilds wait for the thread
  // before they let go.
  build->Thread = std::make_unique<TSimpleThread>(
      true,
      [build = build.get(), instance, handle](TSimpleThread& iThread) {
        try {
          build->Result = TRef<ISourceControl>(
              MakeSourceControl<TOnAirSourceControl>(instance, build->Item, build->Device, build->RegionDevices).Get());
          // With the player's settings here, its takeover on the dispatcher changes nothing: no
          // rewind waits there for the read-ahead with the owner's lock held.
          ApplyOnAirSettings(*build->Result, build->Settings);
          build->Success = true;
        } catch (const std::exception& e) {
          build->Error = e.what();
        } catch (...) {
          build->Error = Tr("Unknown error");
        }
        // The thread's hold on the item and the devices ends before it reports, so a finished
        // build does not keep them alive while its message waits.
        build->Item = nullptr;
        build->Device = nullptr;
        build->RegionDevices = nullptr;
        try {
          instance->GetMessageDispatcher()->PostMessage(
              handle, NewMessage("PLAYERCONTROL_BUILDREADY", 0, {Variant(static_cast<int64_t>(build->Number))}));
        } catch (const std::exception& e) {
          SystemLog(lcError, e.what());
        }
        iThread.Terminate();
      },
      "PlayerBuild");
  // Stored before the thread starts, so even an open that ends at once finds its entry when the
  // message is handled.
  fBuilds[build->Number] = build;
  build->Thread->Start();
}

void TPlayerControl::BuildReady(uint64_t iNumber) {
  auto found = fBuilds.find(iNumber);
  if (found == fBuilds.end()) return;
  std::shared_ptr<TBuild> build = found->second;
  fBuilds.erase(found);
  // The thread has posted its last word; this only waits for it to return.
  build->Thread->WaitFor();
  // Taken out of the build, so that an overtaken control is released on return. If item A was
  // opened as build 4, then closed, and item B opened as build 5, message 4 finds fBuildNumber at
  // 5 and A's control goes, while message 5 is accepted.
  TRef<ISourceControl> result = std::move(build->Result);
  if (iNumber != fBuildNumber || fState != psLoading) return;  // overtaken: the result goes
  TakeBuilt(build->Success ? result : nullptr, build->Error);
}

// The common end of threaded and prepared opens, once the caller has checked that the result is
// still wanted. A null control means failure; an empty error text is replaced, so psError comes
// with a message.
void TPlayerControl::TakeBuilt(const TRef<ISourceControl>& iControl, const std::string& iError) {
  if (!iControl) {
    fErrorMessage = iError.empty() ? Tr("Unknown error") : iError;
    SetState(psError);
    return;
  }
  try {
    Inherit(iControl);
  } catch (const std::exception& e) {
    fErrorMessage = e.what();
    SetState(psError);
  }
}

// The control brings its own item, which replaces the player's when they differ. The new control
// is stored before ApplySettings, which acts on the stored one, and the player reports psLoaded
// after that, so whoever reacts to the state finds a control that is ready.
void TPlayerControl::Inherit(const TRef<ISourceControl>& iControl) {
  TRef<IPlaylistItem> item = iControl->GetItem();
  if (item.Get() != fItem.Get()) {
    ReleaseItem();
    fItem = item;
    if (fItem) {
      fItemID = fItem->GetObjectID();
      fMessageQueue->BeginObserve(fItem.Get());
    }
  }
  DropOnAirSourceControl();
  fOnAirSourceControl = iControl;
  fOnAirControlID = iControl->GetObjectID();
  fMessageQueue->BeginObserve(iControl.Get());
  fErrorMessage.clear();
  ApplySettings();
  SetState(psLoaded);
  fChanged |= cdPCSources;
}

void TPlayerControl::ReleaseItem() {
  InUpdate(*this, [&] {
    if (!fItem) return;
    if (fMessageQueue) fMessageQueue->EndObserve(fItem.Get());
    fItem = nullptr;
    fItemID = 0;
    fChanged |= cdPCAll;
  });
}

void TPlayerControl::DropOnAirSourceControl() {
  if (!fOnAirSourceControl) return;
  if (fMessageQueue) fMessageQueue->EndObserve(fOnAirSourceControl.Get());
  fOnAirSourceControl = nullptr;
  // With the number cleared, messages the old control had already sent match no branch in
  // DoProcessMessage and cannot change the state of the next one.
  fOnAirControlID = 0;
  fChanged |= cdPCSources;
}

void TPlayerControl::DropPFLSourceControl() {
  if (!fPFLSourceControl) return;
  if (fMessageQueue) fMessageQueue->EndObserve(fPFLSourceControl.Get());
  fPFLSourceControl = nullptr;
  fPFLControlID = 0;
  fChanged |= cdPCSources;
}

// ---- commands ----------------------------------------------------------------------------------------

bool TPlayerControl::DoStart() {
  bool started = false;
  InUpdate(*this, [&] {
    if (fPFL && !fOptions.Contains(poIndependentPFL)) return;
    if ((fState != psLoaded && fState != psPaused) || !fOnAirSourceControl) return;
    // Copied before ApplySettings, because OnAirSettings reads fHookMode. The value holds for this
    // run, whatever happens to the option while it plays.
    fHookMode = fOptions.Contains(poHookMode);
    ApplySettings();
    fOnAirSourceControl->Play();
    SetState(psPlaying);
    NotifyPlayer("PLAYERCONTROL_START", {Variant(fItem)});
    started = true;
  });
  return started;
}

// Works from playing, fading, psEOF and paused. A paused or ended player has already sent its
// PLAYERCONTROL_STOP, so here the notice goes out just for one that was sounding, and each start
// is matched by one stop.
void TPlayerControl::DoStop() {
  InUpdate(*this, [&] {
    if (fState != psPlaying && fState != psFading && fState != psEOF && fState != psPaused) return;
    const bool sounding = fState == psPlaying || fState == psFading;
    // Read before Stop, which rewinds the control.
    const TTimeValue played = fOnAirSourceControl ? fOnAirSourceControl->GetPlaybackDuration() : 0;
    if (fOnAirSourceControl) fOnAirSourceControl->Stop();
    if (sounding) NotifyPlayer("PLAYERCONTROL_STOP", {Variant(played), Variant(fItem)});
    SetState(psStopped);
  });
}

// To listeners a pause is a stop: it sends PLAYERCONTROL_STOP with the time played, and resuming
// through DoStart sends a new PLAYERCONTROL_START. The position is kept, as the control is paused
// and not stopped.
bool TPlayerControl::DoPause() {
  bool paused = false;
  InUpdate(*this, [&] {
    if (fState != psPlaying && fState != psFading) return;
    const TTimeValue played = fOnAirSourceControl ? fOnAirSourceControl->GetPlaybackDuration() : 0;
    if (fOnAirSourceControl) fOnAirSourceControl->Pause();
    NotifyPlayer("PLAYERCONTROL_STOP", {Variant(played), Variant(fItem)});
    SetState(psPaused);
    paused = true;
  });
  return paused;
}

// Makes an ended, paused or stopped player ready to start again with the same control, rewound.
// DoStart accepts psLoaded and psPaused, so a stopped player has to come through here first.
void TPlayerControl::DoReset() {
  InUpdate(*this, [&] {
    if (fState != psEOF && fState != psPaused && fState != psStopped) return;
    if (fOnAirSourceControl) fOnAirSourceControl->Stop();
    SetState(psLoaded);
  });
}

void TPlayerControl::DoFadeOut() {
  InUpdate(*this, [&] {
    if (fState != psPlaying || !fOnAirSourceControl) return;
    fOnAirSourceControl->FadeOut();
    // Marks the fade as the operator's, which makes IsActive false at once. If the control then
    // reports SOURCECONTROL_FADE, the state is already psFading and the flag stays.
    fWasManualFade = true;
    SetState(psFading);
  });
}

void TPlayerControl::DoClose() {
  InUpdate(*this, [&] {
    // The PFL control goes with the item: no rewind, which would wait for its read-ahead.
    if (fPFL) PFLOff(false);
    // PFL had to end first, since PFLOff still uses the control that is dropped here. An open in
    // hand is not waited for: leaving psLoading is enough to have its result refused.
    DropOnAirSourceControl();
    DropPFLSourceControl();
    ReleaseItem();
    SetState(psEmpty);
    // Loop and hook mode can be meant for one item; with the reset options they do not carry over
    // to the next.
    if (fOptions.Contains(poResetLoop)) fOptions.Exclude(poLoopAudio);
    if (fOptions.Contains(poResetHook)) fOptions.Exclude(poHookMode);
    fChanged |= cdPCSources;
  });
}

// Closing is asked of the handler like any other command; DoClose does the work.
void TPlayerControl::Close() { ExecutePlayerCommand(pcClose); }

// ---- messages ----------------------------------------------------------------------------------------

void TPlayerControl::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::DoProcessMessage(iMessage);
  if (Deleting()) return;
  const std::string& type = iMessage->GetMessageType();
  const TObjectID sender = iMessage->GetSender();
  const bool sounding = fState == psPlaying || fState == psFading;
  if (sender != 0 && sender == fOnAirControlID) {
    if (type == "SOURCECONTROL_EOF") {
      // An end reported after the player was stopped or paused is out of date; taking it would
      // send a second PLAYERCONTROL_STOP.
      if (!sounding) return;
      NotifyPlayer("PLAYERCONTROL_STOP", {iMessage->GetDataCount() > 0 ? iMessage->GetData(0) : Variant(0.0), Variant(fItem)});
      SetState(psEOF);
    } else if (type == "SOURCECONTROL_STARTNEXT") {
      // The state stays the same, but IsActive turns false at this point, so everything is marked
      // as changed.
      if (sounding) fChanged |= cdPCAll;
    } else if (type == "SOURCECONTROL_FADE") {
      // A fade seen while playing was begun by the source itself. After DoFadeOut the state is no
      // longer psPlaying, so the manual flag is not overwritten here.
      if (fState != psPlaying) return;
      fWasManualFade = false;
      SetState(psFading);
    } else if (type == "SOURCECONTROL_EOFWARNING") {
      NotifyPlayer("PLAYERCONTROL_EOFWARNING");
    }
  } else if (sender != 0 && sender == fPFLControlID) {
    if (type == "SOURCECONTROL_EOF" && fOptions.Contains(poAutoStopPFL)) SetPFL(false);
  } else if (type == "PLAYLISTITEM_CHANGE") {
    if (sender == fItemID) Notify("PLAYERCONTROL_ITEMCHANGE");
  } else if (type == "AUDIODEVICECONFIG_CHANGE") {
    TRef<IAudioDeviceConfig> config = DeviceConfigOf(fInstance);
    // Read before the devices are resolved: a change that comes in meanwhile has a later
    // generation and is not marked as seen by mistake.
    const int64_t generation = config ? config->GetGeneration() : -1;
    ResolveDevices();
    fDeviceChangesSeen.Seen(generation);
  } else if (type == "EXECUTE") {
    if (iMessage->GetDataCount() > 0) ProcessCommand(iMessage->GetData(0).AsString());
  } else if (type == "PLAYERCONTROL_BUILDREADY" && sender == 0) {
    // Build messages are posted with sender 0, and the number in their data tells them apart.
    if (iMessage->GetDataCount() > 0) BuildReady(static_cast<uint64_t>(iMessage->GetData(0).AsInt64()));
  }
}

}  // namespace tarvok
