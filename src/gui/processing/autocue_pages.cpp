// The AutoCue and normalisation pages and their registration with the AutoCue module.
#include "gui/processing/autocue_pages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/translated_text.h"
#include "platform/strformat.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Builds two configuration pages, one for the automatic cue search and one for the normalisation
// level, and passes their adapters to the AutoCue module's registration. The first page works on
// the live module: its constructor fills the controls from the module, Save writes them back, and
// SavePermanently copies the module's state to the configuration. Edits on that page therefore
// reach the configuration only when Save has run first. The second page uses no module and moves
// its value directly between the configuration and the edit.
constexpr TCuePositionType kRows[3] = {ptCueIn, ptFadeOut, ptCueOut};
// Entry i is the caption for kRows[i], and the same i indexes the check box, spin box and grid
// row, so both arrays must be reordered together.
constexpr const char* kRowCaptions[3] = {"Automatically determine Cue In for new items",
                                         "Automatically determine Fade Out for new items",
                                         "Automatically determine Cue Out for new items"};

// Gives null when the instance does not offer ITarvokInstance, so callers test the result before
// using it.
TRef<IConfiguration> ConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The range has to be in place before a value is loaded, because QSpinBox clamps setValue to the
// current range. With its default of 0 to 99, a threshold of -40 would end up as 0.
QSpinBox* UpDown(QWidget* iOwner, const char* iName, int iMin, int iMax) {
  auto* spin = new QSpinBox(iOwner);
  spin->setObjectName(iName);
  spin->setRange(iMin, iMax);
  return spin;
}

// A "Test" button: kept for the layout, never offered.
QPushButton* HiddenTest(QWidget* iOwner, int iRow) {
  auto* button = new QPushButton(TrQ("Test"), iOwner);
  button->setObjectName(QString("btnTest%1").arg(iRow));
  button->setEnabled(false);
  button->setVisible(false);
  return button;
}

}  // namespace

// ---- Auto Cue --------------------------------------------------------------------------------------

TAutoCueConfigPageForm::TAutoCueConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  // fModule stays null when the instance is of another kind. The controls are built all the same,
  // so the accessors have widgets to return, and the page is disabled further down.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
    fModule = FindModule<IAutoCueModule>(instance, false);
  auto* grid = new QGridLayout();
  lytMain->addLayout(grid);
  for (int i = 0; i < 3; ++i) {
    cbEnabled[i] = new QCheckBox(TrQ(kRowCaptions[i]), pnlMain);
    cbEnabled[i]->setObjectName(QString("cbEnabled%1").arg(i));
    // The empty name is replaced on the next line by one with the row number. A module threshold
    // below -255 shows as -255, and Save then stores that.
    udThreshold[i] = UpDown(pnlMain, "", -255, 0);
    udThreshold[i]->setObjectName(QString("udThreshold%1").arg(i));
    udThreshold[i]->setSuffix(" " + TrQ("dB"));
    btnTest[i] = HiddenTest(pnlMain, i);
    grid->addWidget(cbEnabled[i], i, 0);
    grid->addWidget(udThreshold[i], i, 1);
    grid->addWidget(btnTest[i], i, 2);
  }
  cbLimitFade = new QCheckBox(TrQ("Limit time between Fade Out and Cue Out"), pnlMain);
  cbLimitFade->setObjectName("cbLimitFade");
  udMaxFadeLength = UpDown(pnlMain, "udMaxFadeLength", 0, 32767);
  udMaxFadeLength->setSuffix(" " + TrQ("sec"));
  // The fourth button belongs to the fade limit row, which is why btnTest has one element more
  // than the per-position arrays.
  btnTest[3] = HiddenTest(pnlMain, 3);
  grid->addWidget(cbLimitFade, 3, 0);
  grid->addWidget(udMaxFadeLength, 3, 1);
  grid->addWidget(btnTest[3], 3, 2);
  grid->setColumnStretch(0, 1);
  lytMain->addStretch(1);

  // Leaves before the loading code below, which calls the module without a further test.
  if (!fModule) {
    pnlMain->setEnabled(false);
    return;
  }
  for (int i = 0; i < 3; ++i) {
    cbEnabled[i]->setChecked(fModule->GetEnabled(kRows[i]));
    udThreshold[i]->setValue(fModule->GetThreshold(kRows[i]));
  }
  const double maxFade = fModule->GetMaxFadeLength();
  // The module has no separate flag for the limit: a length of 0 means that it is off, and the box
  // is derived from that.
  cbLimitFade->setChecked(maxFade > 0);
  // The spin box holds whole seconds, so 2.9 loads as 2 and 40000 as 32767. Clamping comes before
  // the cast to keep the value within what an int can hold.
  udMaxFadeLength->setValue(int(std::clamp(std::trunc(maxFade), 0.0, 32767.0)));
}

std::string TAutoCueConfigPageForm::GetPath() { return std::string(Tr("Miscellaneous")) + "\\" + Tr("Auto Cue"); }

// Changes only the live module, and does nothing when there is none.
void TAutoCueConfigPageForm::Save() {
  if (!fModule) return;
  for (int i = 0; i < 3; ++i) {
    fModule->SetEnabled(kRows[i], cbEnabled[i]->isChecked());
    fModule->SetThreshold(kRows[i], udThreshold[i]->value());
  }
  // Unchecking the box drops the number beside it: with 30 in the spin box and the box off, 0 is
  // stored, and the constructor reads that back as an unchecked box.
  fModule->SetMaxFadeLength(cbLimitFade->isChecked() ? udMaxFadeLength->value() : 0);
}

// Reads the module rather than the controls, so edits that Save has not yet transferred are not
// written. Nothing is written when the configuration or the module is missing.
void TAutoCueConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = ConfigOf(Instance());
  if (!config || !fModule) return;
  for (TCuePositionType type : kRows) {
    // One key per position serves both groups, so the flag and the threshold of a position are
    // found under the same name.
    const std::string key = TAutoCueModule::TypeKey(type);
    config->WriteOnOff("autocue", "Enabled", key, fModule->GetEnabled(type));
    config->WriteInteger("autocue", "Threshold", key, fModule->GetThreshold(type));
  }
  // The length is cut to whole seconds and clamped before the cast, since converting a double
  // beyond the int32 range is undefined. 7.8 is written as 7, and 3000000000 as 2147483647.
  config->WriteInteger("autocue", "Options", "MaxFadeLength",
                       int32_t(std::clamp(std::trunc(fModule->GetMaxFadeLength()), 0.0, 2147483647.0)));
}

// ---- Normalization ---------------------------------------------------------------------------------

TNormalizationConfigPageForm::TNormalizationConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                           const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* row = new QHBoxLayout();
  lytMain->addLayout(row);
  auto* label = new QLabel(TrQ("Normalization target level (dBFS):"), pnlMain);
  edTargetLevel = new QLineEdit(pnlMain);
  edTargetLevel->setObjectName("edTargetLevel");
  label->setBuddy(edTargetLevel);
  row->addWidget(label);
  row->addWidget(edTargetLevel);
  row->addStretch(1);
  lytMain->addStretch(1);
  TRef<IConfiguration> config = ConfigOf(iInstance);
  // The level falls back to 0 both without a configuration and, through the last argument, without
  // a stored value.
  const double level = config ? config->ReadFloat(ccMain, "Normalization", "PeakTargetLevel", 0) : 0;
  // The edit holds the level rounded to two decimals, and SavePermanently parses this text: a
  // stored -1.256 appears as -1.26 and is saved that way.
  edTargetLevel->setText(QString::fromStdString(Format("%.2f", level)));
}

std::string TNormalizationConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("Normalization");
}

// Takes the value straight from the edit, as this page keeps no copy of its own and overrides no
// Save.
void TNormalizationConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = ConfigOf(Instance());
  if (!config) return;
  std::string text = edTargetLevel->text().trimmed().toStdString();
  // Lets the user type either decimal separator: "-1,5" becomes "-1.5" before it is parsed.
  std::replace(text.begin(), text.end(), ',', '.');
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "3 dB" stops the parser at the space and gives 0, not 3. The
  // isfinite test is needed because strtod also accepts "inf" and "nan".
  if (text.empty() || *end != '\0' || !std::isfinite(value)) value = 0;
  config->WriteFloat(ccMain, "Normalization", "PeakTargetLevel", float(value));
}

// ---- registration ----------------------------------------------------------------------------------

namespace {
void RegisterAutoCuePages(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigPageAdapter::IID, ConfigPageAdapterOf<TAutoCueConfigPageForm>(), 0);
  iFactory.RegisterClass(IConfigPageAdapter::IID, ConfigPageAdapterOf<TNormalizationConfigPageForm>(), 0);
}
}  // namespace

// No factory is at hand here, so the function's address is handed over under the module name and
// receives its factory when it is called.
void InstallAutoCuePages() { AddModuleRegistration("AutoCue", &RegisterAutoCuePages); }

}  // namespace tarvok::gui
