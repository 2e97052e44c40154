// The configuration utility's window: a tree of pages on the left, the selected page on the right,
// "Save" and "Cancel" below. It edits the playlists and their players itself (counts, options,
// display formats, columns; per player caption, colour, options, buttons, display) and hosts every
// page registered under IConfigPageAdapter. Nothing is written before "Save"; the playout program
// reads the result at its next start.
//
// While it lives the form is a client of the instance and answers IEngineInfo with the counts being
// edited, so that pages such as the audio devices see the playlists and players of the editor.
//
//   std::unique_ptr<TConfigForm> form(new TConfigForm(instance));
//   form->show();                        // asks the configuration password first
#pragma once

#include <QWidget>

#include <array>
#include <string>
#include <vector>

#include "classes/class_attributes.h"
#include "classes/configuration.h"
#include "classes/interfaces.h"
#include "classes/strings.h"
#include "gui/base/gui_types.h"
#include "gui/base/player_types.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playback_tree_model.h"
#include "playlist/control_options.h"
#include "playlist/playlist_item.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvok::gui {

class TBaseConfigPageForm;

struct TPlaylistConfig {
  int PlayerCount = 2;
  TPlaybackControlOptions ControlOptions;
  TPlaylistGUIOptions GUIOptions;
  TControlBarOptions ControlBarOptions;
  TProgressBarOptions ProgressBarOptions;
  int MaxHistoryCount = 0;
  std::string TimeFormatDuration;
  std::string TimeFormatRamp;
  std::string TimeFormatRampOverlay;
  std::string TimeFormatEOFWarningOverlay;
  std::string AutoCommentFormat;
  std::vector<std::string> AttributeColumns;
};

struct TPlayerConfig {
  std::string Name;
  TColor Color = 0;
  int EOFWarning = 10;
  int FadeDuration = 0;
  TPlayerOptions GUIOptions;
  TPlayerControlOptions ControlOptions;
  TPlayerButtons Buttons;
  TProgressBarOptions ProgressBarOptions;
  TWaveformOptions WaveformOptions;
  TPeakmeterOptions PeakmeterOptions;
  TPlayerCommand ClickCommand = pcNone;
  TPlayerDisplayMode DisplayMode = dmRemain;
  std::string TimeFormatRemain;
  std::string TimeFormatElapsed;
  std::string TimeFormatRamp;
  TPlaylistItemTypes AutoLoadItemTypes;
};

inline constexpr int kMaxPlaylists = 10;
inline constexpr int kMaxPlayers = 10;

// The entries of one playlist and one player as the store holds them (defaults for missing keys).
TPlaylistConfig LoadPlaylistConfig(const TRef<IConfiguration>& iConfig, int iPlaylist);
TPlayerConfig LoadPlayerConfig(const TRef<IConfiguration>& iConfig, int iPlaylist, int iPlayer);
void SavePlaylistConfig(const TRef<IConfiguration>& iConfig, int iPlaylist, const TPlaylistConfig& iValue);
void SavePlayerConfig(const TRef<IConfiguration>& iConfig, int iPlaylist, int iPlayer, const TPlayerConfig& iValue);

class TConfigForm : public QWidget, public TSemiInterfacedObject, public IEngineInfo {
  Q_OBJECT

 public:
  // Sheets of pcConfig; registered pages follow from kFirstPageSheet on.
  enum { tsWelcome = 0, tsPlaylists = 1, tsPlaylist = 2, tsPlayer = 3, tsUpgrade = 4, kFirstPageSheet = 5 };

  explicit TConfigForm(const TRef<ITarvokInstance>& iInstance, QWidget* iParent = nullptr);
  ~TConfigForm() override;

  // IEngineInfo: the counts being edited.
  int32_t GetPlaybackControlCount() override;
  int32_t GetPlayerCount(int32_t iPlaybackControl) override;
  int32_t GetCartPlayerCount() override { return fCartPlayerCount; }
  void SetCartPlayerCount(int32_t iValue) override;

  // Writes the playlists, the players and then every page (Save, SavePermanently) and closes; a page
  // that raises shows its error with its path, and the form stays open.
  void SaveAndClose();
  // Asks "Discard all changes and close?" ("No" is the default) and closes on "Yes".
  void CancelAndClose();

  // The tree node a path of captions leads to ("Playlists\Playlist 1\Player 2"), or null.
  QTreeWidgetItem* FindNode(const std::string& iPath) const;
  // Selects a node as a click does.
  void SelectNode(QTreeWidgetItem* iNode);
  QTreeWidgetItem* UpgradeNode() const { return fUpgradeNode; }
  const TPlaylistConfig& PlaylistConfig(int iPlaylist) const { return fPlaylistConfig.at(iPlaylist); }
  const TPlayerConfig& PlayerConfig(int iPlaylist, int iPlayer) const { return fPlayerConfig.at(iPlaylist).at(iPlayer); }

 protected:
  void showEvent(QShowEvent* iEvent) override;

 private:
  void BuildControls();
  QWidget* BuildPlaylistSheet();
  QWidget* BuildPlayerSheet();
  void BuildDesignedTree();
  void LoadSettings();
  void RebuildPlaylistNodes();
  void RebuildPlayerNodes(int iPlaylist);
  void UpdateDeviceNodes();
  void AttachPages();
  void PrunePageless();
  void NodeChanged(QTreeWidgetItem* iNode);
  void PlaylistSheetShow();
  void PlayerSheetShow();
  void PlayerCountChanged(int iValue);
  void PlaylistEdited();
  void PlayerEdited();
  void NumberEdited(QLineEdit* iEdit, int iMax, int TPlayerConfig::*iField);
  void FirstShow();
  void StartImport();

  TRef<ITarvokInstance> fInstance;
  std::array<TPlaylistConfig, kMaxPlaylists> fPlaylistConfig;
  TPlaylistConfig* fCurrentPlaylistConfig = nullptr;
  QTreeWidgetItem* fPlaylistRootNode = nullptr;
  std::array<std::array<TPlayerConfig, kMaxPlayers>, kMaxPlaylists> fPlayerConfig;
  TPlayerConfig* fCurrentPlayerConfig = nullptr;
  int fCartPlayerCount = 0;
  std::vector<TBaseConfigPageForm*> fPages;
  std::vector<std::string> fPagePaths;
  QTreeWidgetItem* fUpgradeNode = nullptr;
  bool fFirstShow = true;
  bool fUpgradePageShown = false;
  bool fFilling = false;  // controls are being filled from an entry: change handlers stay quiet

  QTreeWidget* tvMenu;
  QStackedWidget* pcConfig;
  QPushButton* btnSave;
  QPushButton* btnCancel;
  QSpinBox* udPlaylistCount;
  QSpinBox* udPlayerCount;
  QSpinBox* udPlaylistMaxHistoryCount;
  QListWidget* clbPlaybackControlOptions;
  QListWidget* clbPlaylistGUIOptions;
  QListWidget* clbControlBarOptions;
  QListWidget* clbPlaylistProgressBarOptions;
  QComboBox* cbPlaylistTimeFormatDuration;
  QComboBox* cbPlaylistTimeFormatRamp;
  QComboBox* cbPlaylistTimeFormatRampOverlay;
  QComboBox* cbPlaylistTimeFormatEOFWarningOverlay;
  QPlainTextEdit* memPlaylistAutoCommentFormat;
  QPlainTextEdit* memPlaylistAttributeColumns;
  QLineEdit* edPlayerName;
  QComboBox* cbPlayerColor;
  QComboBox* cbPlayerDisplayMode;
  QLineEdit* edPlayerEOFWarning;
  QComboBox* cbPlayerClickCommand;
  QLineEdit* edPlayerFadeDuration;
  QComboBox* cbPlayerTimeFormatRemain;
  QComboBox* cbPlayerTimeFormatElapsed;
  QComboBox* cbPlayerTimeFormatRamp;
  QListWidget* clbPlayerControlOptions;
  QListWidget* clbPlayerOptions;
  QListWidget* clbPlayerButtons;
  QListWidget* clbPlayerProgressBarOptions;
  QListWidget* clbPlayerWaveformOptions;
  QListWidget* clbPlayerPeakmeterOptions;
  QListWidget* clbPlayerItemTypes;
  QTreeWidget* lvOldVersions;
  QLineEdit* edUpgradeFolder;
  QPushButton* btnUpgradeSourceSelect;
  QPushButton* btnUpgradeStart;
};

}  // namespace tarvok::gui
