// The configuration utility's pages of the AutoCue module: TAutoCueConfigPageForm
// ("Miscellaneous\Auto Cue"), which positions new items get searched and at which levels, and
// TNormalizationConfigPageForm ("Miscellaneous\Normalization"), the peak target level.
// InstallAutoCuePages registers both with the module ("AutoCue").
#pragma once

#include "gui/base/config_dialog.h"
#include "processing/autocue.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tarvok::gui {

class TAutoCueConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TAutoCueConfigPageForm, ClassIDAttribute("AutoCueConfigPage"))
 public:
  TAutoCueConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);

  static std::string GetPath();
  // Enabled flags and thresholds into the module; the limit when its box is checked, else 0.
  void Save() override;
  // "autocue": "Enabled" and "Threshold" of the three positions, "Options"/"MaxFadeLength".
  void SavePermanently() override;

  // Row i: cue in, fade out, cue out.
  QCheckBox* Enabled(int i) const { return cbEnabled[i]; }
  QSpinBox* Threshold(int i) const { return udThreshold[i]; }
  QPushButton* TestButton(int i) const { return btnTest[i]; }
  QCheckBox* LimitFade() const { return cbLimitFade; }
  QSpinBox* MaxFadeLength() const { return udMaxFadeLength; }

 private:
  TRef<IAutoCueModule> fModule;
  QCheckBox* cbEnabled[3] = {};
  QSpinBox* udThreshold[3] = {};
  QPushButton* btnTest[4] = {};
  QCheckBox* cbLimitFade = nullptr;
  QSpinBox* udMaxFadeLength = nullptr;
};

class TNormalizationConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TNormalizationConfigPageForm, ClassIDAttribute("NormalizationConfigPage"))
 public:
  TNormalizationConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);

  static std::string GetPath();
  // "Tarvok"/"Normalization"/"PeakTargetLevel" from the edit ("." or ","; 0 for text that is no
  // number).
  void SavePermanently() override;

  QLineEdit* TargetLevel() const { return edTargetLevel; }

 private:
  QLineEdit* edTargetLevel = nullptr;
};

void InstallAutoCuePages();

}  // namespace tarvok::gui
