// Plain panels the playout window shows until the playlist windows and the player panels exist:
// one per playlist (its caption, Open..., the automation switch, Play, Next and Stop, and the playlist
// view of its entries) and one per player (caption, state, title, elapsed and remaining time, the progress bar,
// Start and Stop). Switches and buttons go through the remote-command vocabulary ("AUTOMATION 1 ON",
// "PLAYER 1-2 START") as a console's would.
#pragma once

#include <QWidget>

#include <memory>

#include "classes/message_queue.h"
#include "classes/messages.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace tarvok {
class IPlaybackControl;
class IPlaylistPlayerControl;
}  // namespace tarvok

namespace tarvok::gui {

class TPlaybackTreeView;

class TPlaylistStandInPanel : public QWidget {
 public:
  TPlaylistStandInPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance,
                        const TRef<IPlaybackControl>& iControl);
  ~TPlaylistStandInPanel() override;

  TPlaybackTreeView* View() const { return fView; }
  QCheckBox* AutomationCheck() const { return fAutomation; }
  // Runs the Open... button: the open dialog of playlist files into this playlist.
  void OpenPlaylist();
  const TRef<IPlaybackControl>& Control() const { return fControl; }

 private:
  void HandleMessage(const TRef<IBaseMessage>& iMessage);
  void RefreshAutomation();
  void Command(const char* iWord);

  TRef<IInstanceData> fInstance;
  TRef<IPlaybackControl> fControl;
  std::unique_ptr<TVCLMessageQueue> fQueue;
  TPlaybackTreeView* fView = nullptr;
  QCheckBox* fAutomation = nullptr;
  bool fUpdatingCheck = false;
};

class TPlayerStandInPanel : public QWidget {
 public:
  TPlayerStandInPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance,
                      const TRef<IPlaylistPlayerControl>& iPlayer);
  ~TPlayerStandInPanel() override;
  // The height the panel needs for its content.
  int GetOptimalHeight() const;
  // State word, title and times as shown now.
  QString StateText() const;
  QString TitleText() const;

 private:
  void Refresh();

  TRef<IInstanceData> fInstance;
  TRef<IPlaylistPlayerControl> fPlayer;
  QLabel* fCaption = nullptr;
  QLabel* fState = nullptr;
  QLabel* fTitle = nullptr;
  QLabel* fTimes = nullptr;
  QWidget* fBar = nullptr;
  QTimer* fTimer = nullptr;
};

}  // namespace tarvok::gui
