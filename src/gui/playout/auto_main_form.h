// TAutoMainForm: the standard playout window. The playlist panels are stacked on the left (equal
// heights after every resize), the player panels share one row across the bottom in equal columns,
// a docked cartwall sits below the playlists (filling their place when there are none), the progress
// panel below that, and the right column holds the tool windows: those aligned to the top stacked from
// its top, those aligned to the bottom from its bottom, each group in list order, each window as high
// as it prefers plus its margins, and between them the browser host, which takes the rest. The Browser
// button shows and hides the whole column. With the browser host in a window of its own and no tool
// windows, the left part takes the whole width.
#pragma once

#include "gui/playout/main_form.h"

class QGridLayout;
class QSplitter;
class QVBoxLayout;

namespace tarvok::gui {

class TAutoMainForm : public TMainForm {
 public:
  using TMainForm::TMainForm;

  // Constructs the window and runs its create step.
  static TAutoMainForm* Create(const TRef<ITarvokInstance>& iInstance, TEngineFactory iEngineFactory = {},
                               TRef<IStrings> iParameters = nullptr);

  QSplitter* PlaylistArea() const { return fPlaylists; }
  QWidget* PlayerRow() const { return fPlayersPanel; }
  QWidget* RightPanel() const { return fRight; }
  // The space around each tool window in the right column.
  static constexpr int kToolWindowMargin = 3;

 protected:
  void PlacePlaybackForm(int iIndex) override;
  void PlacePlayerForm(int iPlaylist, int iPlayer) override;
  void PlaceCartwallForm() override;
  void PlaceProgressPanel() override;
  void PlaceBrowserForm() override;
  void PlaceToolWindow(TBaseToolWindowForm* iForm) override;
  void FormResize() override;
  // The common first show, then the right column at its width, the window's width known now.
  void FormFirstShow() override;

 private:
  // The panels around the parts, made before the create step places anything.
  void BuildFrame();
  // After the create step: the columns, the stacked playlists, the right column.
  void Arrange();
  void SizePlayerRow();

  QWidget* fMain = nullptr;
  QWidget* fLeft = nullptr;
  QVBoxLayout* fLeftLayout = nullptr;
  QSplitter* fLeftRight = nullptr;
  QWidget* fRight = nullptr;
  QVBoxLayout* fRightLayout = nullptr;
  // The tool windows aligned to the top, which stand before the stretch in the right column.
  int fTopToolWindows = 0;
  int fToolWindowCount = 0;
  QSplitter* fPlaylists = nullptr;
  QWidget* fPlayersPanel = nullptr;
  QGridLayout* fPlayers = nullptr;
  int fPlayerColumns = 0;
  int fLastMaxPlayerHeight = 0;
};

}  // namespace tarvok::gui
