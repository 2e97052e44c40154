// TPFLToolWindowForm: the tool window in which the presenter pre-listens to an item dragged onto it,
// on the output reserved for it ("PFLScreenObject"), with a position bar, the elapsed and remaining
// time and buttons to start, pause, jump to the end and close.
//
// The source control of a drop is made on a worker (opening a file on a network share can take
// seconds) and handed back to the GUI thread; a drop made meanwhile wins and the older result is
// released unused. Everything else runs on the GUI thread.
#pragma once

#include <QPointer>

#include <memory>
#include <string>

#include "engine/source_control.h"
#include "gui/toolwindows/base_tool_window.h"
#include "playlist/playlist.h"

class QLabel;
class QSlider;
class QTimer;
class QToolButton;

namespace tarvok::gui {

class TPlaylistDropTarget;

// The logical playback device of the window.
inline constexpr const char* kPFLToolWindowOutput = "PFLScreenObject";

// "h:nn:ss" of whole seconds, the hours without a leading zero ("0:03:25"); negative times as 0.
std::string PFLTimeText(TTimeValue iSeconds);

class TPFLToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TPFLToolWindowForm, ClassIDAttribute("PFLPlayer"), ClassDescriptionAttribute("PFL Player"))

 public:
  TPFLToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TPFLToolWindowForm() override;

  // Releases the source control and forgets a load still running.
  void BeforeDestruction() override;

  // Whether a drag of iItems may be dropped: not empty, the first item playable.
  static bool CanDropItems(const TRef<IPlaylist>& iItems);
  // The item a drop plays: with iHooks a hook container of the items, else a clone of a single one,
  // else a new container holding copies of them; null for an empty list.
  TRef<IPlaylistItem> ItemOfDrop(const TRef<IPlaylist>& iItems, bool iHooks);
  // Loads the item a drop of iItems plays; false (logged) when nothing could be loaded.
  bool DropItems(const TRef<IPlaylist>& iItems, bool iHooks);
  // A drag of one of the program's list views (an IPersistentListDragSource): whether it may be
  // dropped (never one of this window's own), and the drop of it.
  bool CanDropFrom(QObject* iSource);
  bool DropFrom(QObject* iSource, bool iHooks);
  // Starts making and playing a source control for iItem on the window's output, replacing the
  // current one once it is made; false (one system-log line) when there is no output at all.
  bool LoadItem(const TRef<IPlaylistItem>& iItem);

  // Whether a load is still on its worker.
  bool Loading() const { return fLoading; }
  const TRef<ISourceControl>& SourceControl() const { return fSourceControl; }
  // The handlers of the controls.
  void StartClick();
  void PauseClick();
  void EndClick();
  void CloseClick();
  // The bar moved to iValue by the user; nothing while the timer moves it.
  void BarMoved(int iValue);
  // The timer's work: bar and time text from the source, then the controls.
  void Tick();
  void UpdateControls();

  QSlider* PositionBar() const { return tbPosition; }
  QToolButton* StartButton() const { return btnStart; }
  QToolButton* PauseButton() const { return btnPause; }
  QToolButton* EndButton() const { return btnEnd; }
  QToolButton* CloseButton() const { return btnClose; }
  QLabel* TimeLabel() const { return lblTime; }
  TPlaylistDropTarget* DropTarget() const { return fDropTarget.get(); }

 protected:
  void showEvent(QShowEvent* iEvent) override;
  // The drags of the program's own list views, seen before the drop target's.
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void InstallDropTarget();
  // Makes iControl the current source control and starts it; the previous one is released.
  void Install(const TRef<ISourceControl>& iControl);
  void ReleaseSourceControl();
  // A failed load: the window stays empty, the error goes to the label's hint and the system log.
  void LoadFailed(const std::string& iError);
  bool FromThisWindow(QObject* iSource) const;

  QSlider* tbPosition = nullptr;
  QToolButton* btnStart = nullptr;
  QToolButton* btnPause = nullptr;
  QToolButton* btnEnd = nullptr;
  QToolButton* btnClose = nullptr;
  QLabel* lblTime = nullptr;
  QTimer* timUpdate = nullptr;

  TRef<ISourceControl> fSourceControl;
  bool fDontSeek = false;
  bool fFirstShow = true;
  bool fLoading = false;
  // Counts the loads begun, so that only the newest one's result is installed.
  uint64_t fLoadGeneration = 0;
  // Cleared when the window goes, so that a worker's late result finds no window.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  std::unique_ptr<TPlaylistDropTarget> fDropTarget;
  // Whether the own-list drag in progress offers something to drop.
  bool fListDrag = false;
  bool fListDragAccepted = false;
  // Shift held at the drop, for the drop target's handler.
  bool fShiftAtDrop = false;
};

}  // namespace tarvok::gui
