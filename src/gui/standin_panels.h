// The plain panel the playout window shows per playlist until the playlist windows exist: its caption,
// Open..., the automation switch, Play, Next and Stop, and the playlist view of its entries. Switches
// and buttons go through the remote-command vocabulary ("AUTOMATION 1 ON") as a console's would.
#pragma once

#include <QWidget>

#include <memory>

#include "classes/message_queue.h"
#include "classes/messages.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tarvok {
class IPlaybackControl;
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

}  // namespace tarvok::gui
