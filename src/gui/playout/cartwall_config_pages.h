// The cartwall pages of the configuration utility: "Cartwall\General" (grid size, numbering, start
// mode, timing, window placement; it keeps the engine information's cart-player count and the
// cartwall's device nodes up to date), "Cartwall\Options" (behaviour, progress bar and waveform
// option sets) and "Cartwall\Favorites" (the favourite cartwall pages). They write only in
// SavePermanently.
#pragma once

#include <string>

#include "gui/base/config_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tarvok::gui {

// The largest grid the cartwall engine takes (width × height); beyond it the engine uses 3 × 1.
inline constexpr int kMaxCartwallCarts = 1024;

class TCartwallGeneralConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCartwallGeneralConfigPageForm, ClassIDAttribute("CartwallGeneralConfigPageForm"))

 public:
  TCartwallGeneralConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  void SavePermanently() override;

  // The label, the engine information's cart-player count and the cartwall's device nodes.
  void UpdatePlayerCount();

  QCheckBox* Enabled() const { return cbEnabled; }
  QSpinBox* PlayerCountX() const { return udPlayerCountX; }
  QSpinBox* PlayerCountY() const { return udPlayerCountY; }
  QLabel* PlayerCountLabel() const { return lblPlayerCount; }
  QComboBox* Numbering() const { return cbNumbering; }
  QComboBox* DefaultOnAirMode() const { return cbDefaultOnAirMode; }
  QComboBox* Position() const { return cbPosition; }
  QComboBox* TimeFormat() const { return cbTimeFormat; }
  QListWidget* WindowOptions() const { return clbWindowOptions; }

 private:
  void GridChanged(QSpinBox* iBox, int iValue);

  QCheckBox* cbEnabled;
  QSpinBox* udEOFWarning;
  QSpinBox* udFadeDuration;
  QComboBox* cbTimeFormat;
  QComboBox* cbNumbering;
  QComboBox* cbDefaultOnAirMode;
  QComboBox* cbPosition;
  QListWidget* clbWindowOptions;
  QSpinBox* udPlayerCountX;
  QSpinBox* udPlayerCountY;
  QLabel* lblPlayerCount;
  // The grid as last accepted, restored when a change would exceed kMaxCartwallCarts.
  int fGridX = 3, fGridY = 1;
};

class TCartwallOptionsConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCartwallOptionsConfigPageForm, ClassIDAttribute("CartwallOptionsConfigPageForm"))

 public:
  TCartwallOptionsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  void SavePermanently() override;

  QListWidget* ControlOptions() const { return clbCartwallControlOptions; }
  QListWidget* ProgressBarOptions() const { return clbProgressBarOptions; }
  QListWidget* WaveformOptions() const { return clbWaveformOptions; }

 private:
  QListWidget* clbCartwallControlOptions;
  QListWidget* clbProgressBarOptions;
  QListWidget* clbWaveformOptions;
};

class TCartwallFavoritesConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCartwallFavoritesConfigPageForm, ClassIDAttribute("CartwallFavoritesConfigPageForm"))

 public:
  TCartwallFavoritesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  void SavePermanently() override;

  void btnCartwallFavoritesAddClick();
  void btnCartwallFavoritesAddFolderClick();
  void btnCartwallFavoritesDeleteClick();
  // The drag inside the list: the press remembers the row, the drop on another row exchanges the two
  // entries and selects the dropped-on one, which becomes the remembered row.
  void DragStart(int iRow);
  void DragDrop(int iRow);

  QListWidget* Favorites() const { return lbCartwallFavorites; }

 private:
  QListWidget* lbCartwallFavorites;
  int fDragIndex = -1;
};

}  // namespace tarvok::gui
