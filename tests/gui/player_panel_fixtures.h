// Shared by the player panel tests: a player that holds what a test sets and changes nothing by
// itself, and a panel of the tests with its own section list.
#pragma once

#include <string>
#include <vector>

#include "engine/player_control.h"
#include "gui/base_player_form.h"

namespace tarvok::test {

// Stands in for a real player behind a panel. The public fields at the end are the whole state:
// the getters read them, and tests write them directly, which is the only way to change State and
// Item. A setter just stores its value and raises no update, so a test that changes a field must
// refresh the panel itself. The other methods return fixed values or do nothing, so no command
// from a panel can move the player out of the state a test chose.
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
  TTimeValue GetPosition() override { return 0; }
  bool GetIsNext() override { return IsNext; }
  void SetIsNext(bool iValue) override { IsNext = iValue; }
  bool GetAutoFadeOut() override { return false; }
  void SetAutoFadeOut(bool) override {}
  bool GetHookMode() override { return false; }
  int32_t GetIndex() override { return 0; }
  int32_t GetPlaybackControlIndex() override { return 0; }
  std::string GetCommandID() override { return "PLAYER 1-1"; }
  // The same name as the section TTestPlayerForm reads; the two are written separately and have to
  // be changed together.
  std::string GetDeviceConfigID() override { return "Player0_0"; }
  TRef<IAudioSource> GetSource() override { return nullptr; }
  TRef<ISourceControl> GetOnAirSourceControl() override { return nullptr; }
  TRef<ISourceControl> GetPFLSourceControl() override { return nullptr; }
  TRef<IAudioSource> GetPFLSource() override { return nullptr; }
  TTimeValue GetEOFWarning() override { return 10; }
  void SetEOFWarning(TTimeValue) override {}
  TTimeValue GetFadeDuration() override { return 2; }
  void SetFadeDuration(TTimeValue) override {}
  float GetVolume() override { return 0; }
  void SetVolume(float) override {}
  TPlayerControlOptions GetOptions() override { return kDefaultPlayerControlOptions; }
  void SetOptions(const TPlayerControlOptions&) override {}
  bool IsActive() override { return false; }
  bool IsAfterStartNext() override { return false; }
  bool IsAfterEOFWarning() override { return false; }
  void Open(const TRef<IPlaylistItem>&, const TRef<ISourceControl>&) override {}
  void Close() override {}
  void ReleaseItem() override {}
  bool Start() override { return false; }
  void Stop() override {}
  bool Pause() override { return false; }
  void Reset() override {}
  void FadeOut() override {}
  // Leaves the bool as the caller set it, so the caller's own answer stands.
  void CanOpen(const TRef<IPlaylistItem>&, bool&) override {}
  std::string GetErrorMessage() override { return ""; }
  bool ExecutePlayerCommand(TPlayerCommand) override { return false; }

  // With psEmpty and no item, a new player gives an idle panel unless the test says otherwise.
  TPlayerState State = psEmpty;
  TRef<IPlaylistItem> Item;
  std::string Caption = "Player 1";
  // Pure red: a TColor has red in its lowest byte, so the skin text "#112233" becomes 0x332211.
  TColor Color = 0x0000FF;
  bool PFL = false, IsNext = false;
};

// A panel over the sections "Player", "PlaylistPlayer" and "Player0_0", with all nine buttons and
// the options a playlist player starts with.
class TTestPlayerForm : public gui::TBasePlayerForm {
 public:
  TTestPlayerForm(QWidget* iOwner, const TRef<IPlayerControl>& iPlayer, const TRef<IInstanceData>& iInstance)
      : TBasePlayerForm(iOwner, iPlayer, iInstance) {
    // These values are the defaults that the keys of the "gui" configuration are laid over.
    // TruncateTime=off, for example, takes poTruncateTime out of the set below, while options
    // without a key stay.
    fConfigSection = "Player0_0";
    fOptions = {gui::poTruncateTime, gui::poCueEditor, gui::poFlashEOFWarning, gui::poCueMode, gui::poVolumeSlider};
    fUsedButtons = gui::TPlayerButtons::All();
    fWaveformOptions = {gui::woVisible, gui::woCurrentPositionLine, gui::woCurrentPositionColor, gui::woCueData,
                        gui::woMouseNavigation};
  }
  // Lets a test check that creating a panel loads the skin exactly once.
  int SkinLoads = 0;

 protected:
  void LoadSkin() override {
    ++SkinLoads;
    // The order is the precedence: a key in a later section replaces the same key of an earlier
    // one, so the panel's own section has to come last.
    LoadSkinSections({"Player", "PlaylistPlayer", fConfigSection});
  }
};

}  // namespace tarvok::test
