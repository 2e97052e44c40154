// TAutoMainForm: the standard playout window. The playlist panels are stacked on the left (equal
// heights after every resize), the player panels share one row across the bottom in equal columns,
// a docked cartwall sits below the playlists (filling their place when there are none), the progress
// panel below that, and the right column waits for the browser and the tool windows.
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

 protected:
  void PlacePlaybackForm(int iIndex) override;
  void PlacePlayerForm(int iPlaylist, int iPlayer) override;
  void PlaceCartwallForm() override;
  void PlaceProgressPanel() override;
  void FormResize() override;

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
  QSplitter* fPlaylists = nullptr;
  QWidget* fPlayersPanel = nullptr;
  QGridLayout* fPlayers = nullptr;
  int fPlayerColumns = 0;
  int fLastMaxPlayerHeight = 0;
};

}  // namespace tarvok::gui
