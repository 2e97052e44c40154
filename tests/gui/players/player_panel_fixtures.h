// Shared by the player panel tests: a player that holds what a test sets and changes nothing by
// itself (it records the commands it gets), a source and a source control at a set position, and a
// panel of the tests with its own section list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/player_control.h"
#include "gui/players/base_player_form.h"
#include "playlist/audio_source.h"
#include "playlist/playlist.h"

namespace tarvok::test {

// A source at a set position and length; playing when the test says so.
class TPanelSource : public TBaseAudioSource {
 public:
  TPanelSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
      : TBaseAudioSource(iInstance, iItem) {}
  TAudioSourceCapabilities GetCapabilities() override {
    // Built afresh from the fields on each call, so a test can change Cueable or DynamicTitle on a
    // live source and the next query sees it. An empty DynamicTitle means the title capability is
    // left out altogether, not offered with an empty text.
    TAudioSourceCapabilities caps;
    if (Cueable) caps.Include(ascCueable);
    if (!DynamicTitle.empty()) caps.Include(ascDynamicTitle);
    return caps;
  }
  bool GetIsPlaying() override { return Playing; }
  std::string GetDynamicTitle() override { return DynamicTitle; }

  // These are the only copy of the position and length: TPanelSourceControl reads and writes them
  // through its Source. A test that sets Position to 42 and leaves Duration at 200 therefore gets
  // 42 and 200 from both objects.
  TTimeValue Position = 0, Duration = 200;
  bool Cueable = true, Playing = false;
  std::string DynamicTitle;

 protected:
  TTimeValue DoGetPosition() override { return Position; }
  TTimeValue DoGetDuration() override { return Duration; }
};

// A source control over a TPanelSource, at its source's position.
class TPanelSourceControl : public TUpdateObject, public virtual ISourceControl {
 public:
  TPanelSourceControl(const TRef<IInstanceData>& iInstance, const TRef<TPanelSource>& iSource)
      : TUpdateObject(iInstance), Source(iSource) {}
  TRef<IPlaylistItem> GetItem() override { return Source->GetItem(); }
  // Hands out the held source itself under its interface type, so later changes to its fields show
  // through references taken earlier.
  TRef<IAudioSource> GetSource() override { return TRef<IAudioSource>(Source.Get()); }
  // This and the calls below go through Source without a null check, so a control must be built
  // with a source and keep it.
  bool IsCueable() override { return Source->Cueable; }
  bool IsPlaying() override { return Source->Playing; }
  TTimeValue GetDuration() override { return Source->Duration; }
  TTimeValue GetPosition() override { return Source->Position; }
  // A seek moves the source itself. If this control is the player's OnAir,
  // TPanelTestPlayer::GetPosition() reports the new value at once.
  void SetPosition(TTimeValue iValue) override { Source->Position = iValue; }
  // Only two states can come out, both derived from the source's Playing flag. Play(), Pause() and
  // Stop() are empty, so a test changes the state by setting that flag.
  TSourceControlState GetState() override { return Source->Playing ? scsPlaying : scsStopped; }
  TSourceControlOptions GetOptions() override { return {}; }
  void SetOptions(const TSourceControlOptions&) override {}
  TDateTime GetStartTime() override { return 0; }
  TTimeValue GetStartPosition() override { return 0; }
  int64_t GetStartTickCount() override { return 0; }
  float GetVolume() override { return 0; }
  void SetVolume(float) override {}
  TTimeValue GetEOFWarning() override { return EOFWarning; }
  void SetEOFWarning(TTimeValue iValue) override { EOFWarning = iValue; }
  TTimeValue GetFadeDuration() override { return 0; }
  void SetFadeDuration(TTimeValue) override {}
  TTimeValue GetPlaybackDuration() override { return 0; }
  bool IsAfterStartNext() override { return false; }
  void Play() override {}
  void Pause() override {}
  void Stop() override {}
  void StopWithoutRewind() override {}
  void FadeOut() override {}
  void EndMon(TTimeValue) override {}

  TRef<TPanelSource> Source;
  // Kept per control and not passed on to the source. The player answers its own fixed 10 and
  // ignores SetEOFWarning, so changing this value doesn't change what the player reports.
  TTimeValue EOFWarning = 10;
};

// Getters answer from public fields that a test edits directly. Neither the fields nor the setters
// announce a change, so a test has to call UpdateDisplay() on its panel after an edit, as
// PFLAndErrorPanels does.
class TPanelTestPlayer : public TUpdateObject, public virtual IPlayerControl {
 public:
  using TUpdateObject::TUpdateObject;
  TPlayerState GetState() override { return State; }
  TRef<IPlaylistItem> GetItem() override { return Item; }
  std::string GetCaption() override { return Caption; }
  void SetCaption(const std::string& iValue) override { Caption = iValue; }
  TColor GetColor() override { return Color; }
  void SetColor(TColor iValue) override { Color = iValue; }
  bool GetPFL() override { return PFL; }
  void SetPFL(bool iValue) override { PFL = iValue; }
  // Only the on-air control counts here. With just PFLControl set over a source at 42, this gives
  // 0 while GetPFLSourceControl()->GetPosition() gives 42.
  TTimeValue GetPosition() override { return OnAir ? OnAir->Source->Position : 0; }
  bool GetIsNext() override { return IsNext; }
  void SetIsNext(bool iValue) override { IsNext = iValue; }
  bool GetAutoFadeOut() override { return false; }
  void SetAutoFadeOut(bool) override {}
  bool GetHookMode() override { return HookMode; }
  int32_t GetIndex() override { return 0; }
  int32_t GetPlaybackControlIndex() override { return 0; }
  std::string GetCommandID() override { return "PLAYER 1-1"; }
  // The same text as fConfigSection in TTestPlayerForm; keep the two equal so that player and
  // panel name one section.
  std::string GetDeviceConfigID() override { return "Player0_0"; }
  // Calls through OnAir, so it must test for null first. GetOnAirSourceControl below only converts
  // the pointer and needs no test: an unset OnAir comes out as a null reference.
  TRef<IAudioSource> GetSource() override { return OnAir ? OnAir->GetSource() : nullptr; }
  TRef<ISourceControl> GetOnAirSourceControl() override { return TRef<ISourceControl>(OnAir.Get()); }
  TRef<ISourceControl> GetPFLSourceControl() override { return TRef<ISourceControl>(PFLControl.Get()); }
  TRef<IAudioSource> GetPFLSource() override { return PFLControl ? PFLControl->GetSource() : nullptr; }
  TTimeValue GetEOFWarning() override { return 10; }
  void SetEOFWarning(TTimeValue) override {}
  TTimeValue GetFadeDuration() override { return 2; }
  void SetFadeDuration(TTimeValue) override {}
  float GetVolume() override { return Volume; }
  void SetVolume(float iValue) override { Volume = iValue; }
  TPlayerControlOptions GetOptions() override { return Options; }
  void SetOptions(const TPlayerControlOptions& iValue) override { Options = iValue; }
  bool IsActive() override { return false; }
  bool IsAfterStartNext() override { return false; }
  bool IsAfterEOFWarning() override { return false; }
  // Records the item and nothing more: State and Item stay as they were and the source control is
  // dropped. A test that needs a loaded player sets those fields itself.
  void Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>&) override { Opened.push_back(iItem); }
  void Close() override {}
  void ReleaseItem() override {}
  bool Start() override { return false; }
  void Stop() override {}
  bool Pause() override { return false; }
  void Reset() override {}
  void FadeOut() override {}
  void CanOpen(const TRef<IPlaylistItem>&, bool& ioAccept) override {
    // Three cases: unset keeps whatever the caller passed in, while true or false overwrites it.
    // An optional is needed because a plain bool couldn't tell "refuse" from "no opinion".
    if (CanOpenAnswer) ioAccept = *CanOpenAnswer;
  }
  std::string GetErrorMessage() override { return ErrorMessage; }
  bool ExecutePlayerCommand(TPlayerCommand iCommand) override {
    // Accepts every command but acts on none, so State is unchanged afterwards. Tests judge a
    // button by what was appended here.
    Commands.push_back(iCommand);
    return true;
  }

  // The defaults describe an empty player: no item, no source control, not in PFL. Since fields
  // are independent, a test must keep them consistent, for example setting PFL together with
  // PFLControl.
  TPlayerState State = psEmpty;
  TRef<IPlaylistItem> Item;
  std::string Caption = "Player 1";
  TColor Color = 0x0000FF;
  bool PFL = false, IsNext = false, HookMode = false;
  float Volume = 0;
  TPlayerControlOptions Options = kDefaultPlayerControlOptions;
  std::string ErrorMessage;
  TRef<TPanelSourceControl> OnAir, PFLControl;
  // What CanOpen answers; unset leaves the caller's value.
  std::optional<bool> CanOpenAnswer;
  // In call order, with repeats kept. Nothing here clears the list, so a test that checks several
  // steps compares sizes or clears it between them.
  std::vector<TPlayerCommand> Commands;
  std::vector<TRef<IPlaylistItem>> Opened;
};

// A panel over the sections "Player", "PlaylistPlayer" and "Player0_0", with all nine buttons and
// the options a playlist player starts with.
class TTestPlayerForm : public gui::TBasePlayerForm {
 public:
  TTestPlayerForm(QWidget* iOwner, const TRef<IPlayerControl>& iPlayer, const TRef<IInstanceData>& iInstance)
      : TBasePlayerForm(iOwner, iPlayer, iInstance) {
    // Set in the constructor body, after the base constructor has run. LoadSkin() below uses
    // fConfigSection, so the skin must not be loaded before this point; a virtual call made from
    // the base constructor wouldn't reach this class's override either.
    fConfigSection = "Player0_0";
    fOptions = {gui::poTruncateTime, gui::poCueEditor, gui::poFlashEOFWarning, gui::poCueMode, gui::poVolumeSlider};
    fUsedButtons = gui::TPlayerButtons::All();
    fWaveformOptions = {gui::woVisible, gui::woCurrentPositionLine, gui::woCurrentPositionColor, gui::woCueData,
                        gui::woMouseNavigation};
  }
  int SkinLoads = 0;
  std::vector<TRef<IPlaylist>> Loaded;

  // Sets the mode without redrawing, so labels keep their old text until the next update.
  void UseDisplayMode(gui::TPlayerDisplayMode iMode) { fDisplayMode = iMode; }
  using TBasePlayerForm::GetBackgroundColor;
  using TBasePlayerForm::GetStateText;
  using TBasePlayerForm::GetTimeText;
  using TBasePlayerForm::GetTitleText;

 protected:
  // Keeps the playlist for the test to inspect instead of opening anything from it, so the
  // player's Opened list doesn't grow through this call.
  void LoadFromPlaylist(const TRef<IPlaylist>& iPlaylist) override { Loaded.push_back(iPlaylist); }
  void LoadSkin() override {
    // Counted before the sections are read, so each call counts, however the loading ends.
    ++SkinLoads;
    LoadSkinSections({"Player", "PlaylistPlayer", fConfigSection});
  }
};

}  // namespace tarvok::test
