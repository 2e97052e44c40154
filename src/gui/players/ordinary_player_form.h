// TOrdinaryPlayerForm: the player panel of a playlist's player. Over the panel it adds what depends
// on the playlist: the section "Player<playlist>_<player>" and its defaults, the skin sections, the
// option menus of the popup menu, the player's text commands (extra PFL, GUI and progress-bar
// options), buttons that all lock while the playlist runs in automation, and dropped lists loaded as
// one item, one container or one hook container.
//
//   auto* panel = MakeForm<TOrdinaryPlayerForm>(nullptr, control, control->GetPlayer(1), instance);
//   panel->ConfigSection();   // "Player0_1"; its commands start with "PLAYER 1-2"
//
// The option menus act on the running objects only; nothing is written to the configuration.
// GUI thread only.
#pragma once

#include "gui/players/base_player_form.h"

class QMenu;

namespace tarvok {
class IAdvancedCoreModule;
class IPlaybackControl;
class IPlaylistPlayerControl;
}  // namespace tarvok

namespace tarvok::gui {

class TOrdinaryPlayerForm : public TBasePlayerForm {
  Q_OBJECT

 public:
  TOrdinaryPlayerForm(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                      const TRef<IPlaylistPlayerControl>& iPlayerControl, const TRef<IInstanceData>& iInstance);
  ~TOrdinaryPlayerForm() override;

  // The base's create step, then the advanced core module, the option menus and the observation of
  // the playlist.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // The base rule, but never a selection that lies inside a container of this player's playlist.
  bool CanDropFrom(QObject* iSource) override;
  // A command line of the remote controller, as "EXECUTE" brings it.
  void ExecuteCommand(const std::string& iCommand);

  const TRef<IPlaybackControl>& PlaybackControl() const { return fPlaybackControl; }
  // The submenus of the popup menu.
  QMenu* PlayerControlOptionsMenu() const { return miPlayerControlOptions; }
  QMenu* PlayerOptionsMenu() const { return miPlayerOptions; }
  QMenu* ProgressBarOptionsMenu() const { return miProgressBarOptions; }
  QMenu* WaveformOptionsMenu() const { return miWaveformOptions; }
  QMenu* PeakmeterOptionsMenu() const { return miPeakmeterOptions; }
  QMenu* ItemTypesMenu() const { return miItemTypes; }
  // The submenus' entries made fit for the current values and the enabled features.
  void UpdateOptionMenus();

 protected:
  void LoadSkin() override;
  void UpdateEnabledButtons() override;
  // One container of the dropped items with the advanced core module (a hook container with Shift
  // held at the drop), else the first item; an error is shown as "Error loading player: %s".
  void LoadFromPlaylist(const TRef<IPlaylist>& iPlaylist) override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

  TRef<IPlaybackControl> fPlaybackControl;
  TRef<IAdvancedCoreModule> fAdvancedCoreModule;

 private:
  enum class TExtraPFLCommand { On, Off, Toggle };
  void CreateOptionMenus();
  void MenuClick(QMenu* iMenu, QAction* iEntry);
  void ExtraPFL(TExtraPFLCommand iCommand);
  bool HasFeature(int iFeature) const;

  QMenu* miPlayerControlOptions = nullptr;
  QMenu* miPlayerOptions = nullptr;
  QMenu* miProgressBarOptions = nullptr;
  QMenu* miWaveformOptions = nullptr;
  QMenu* miPeakmeterOptions = nullptr;
  QMenu* miItemTypes = nullptr;
};

}  // namespace tarvok::gui
