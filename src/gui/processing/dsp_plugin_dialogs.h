// The dialogs of one DSP plug-in: the base with the Enable box and the In and Out meters, the dialog
// of every plug-in with a parameter list (one slider and edit per parameter), and the routing matrix
// of the custom downmix. Each change reaches the running plug-in at once; Cancel puts back what the
// dialog found when it loaded.
#pragma once

#include <QLineEdit>

#include <vector>

#include "gui/base/config_dialog.h"
#include "processing/downmix_plugins.h"
#include "processing/dsp_interfaces.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QVBoxLayout;

namespace tarvok::gui {

class TPeakmeter;

// The row of two framed horizontal level meters, "In" (pnlLevelIn) and "Out" (pnlLevelOut), with
// which the plug-in dialogs and the chain page show the levels before and after.
QWidget* DSPMeterRow(QWidget* iOwner, QGroupBox*& oPanelIn, QGroupBox*& oPanelOut, TPeakmeter*& oMeterIn,
                     TPeakmeter*& oMeterOut, const TRef<IInstanceData>& iInstance);

class TBaseBassDSPPluginConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseBassDSPPluginConfigForm, ClassIDAttribute("BaseBassDSPPluginConfigForm"))

 public:
  TBaseBassDSPPluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                               const TRef<IInstanceData>& iInstance);
  ~TBaseBassDSPPluginConfigForm() override;

  QCheckBox* EnabledBox() const { return cbEnabled; }
  TPeakmeter* PeakmeterIn() const { return fPeakmeterIn; }
  TPeakmeter* PeakmeterOut() const { return fPeakmeterOut; }

 protected:
  void DoLoad() override;
  // Everything is in the plug-in already.
  void DoSave() override {}
  void DoCancel() override;
  // Bypass while the dialog is open.
  void cbEnabledClick();
  TRef<IBassDSPPlugin> Plugin() const;

  QTabWidget* pcMain;
  QWidget* tsSettings;
  QVBoxLayout* lytSettings;
  QCheckBox* cbEnabled;
  QGroupBox* pnlLevelIn;
  QGroupBox* pnlLevelOut;
  bool fWasEnabled = false;
  TPeakmeter* fPeakmeterIn = nullptr;
  TPeakmeter* fPeakmeterOut = nullptr;
};

// An edit that takes Return itself, so that Return commits the value and no default button fires.
class TReturnKeyEdit : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

 signals:
  void returnKeyPressed();

 protected:
  bool event(QEvent* iEvent) override;
  void keyPressEvent(QKeyEvent* iEvent) override;
};

struct TParameterControlSet {
  QLabel* NameLabel = nullptr;
  QSlider* TrackBar = nullptr;
  TReturnKeyEdit* EditBox = nullptr;
  // Only for the dB kinds.
  QLabel* UnitLabel = nullptr;
};

class TBaseParameterizedDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseParameterizedDSPPluginConfigForm, ClassIDAttribute("BaseParameterizedDSPPluginConfigForm"))
 public:
  // 2 for a plug-in with a parameter list.
  static int SupportsObject(const TRef<IInterface>& iObject);
  // The dB scale of the sliders tops out here, so that 0 dB sits at about three quarters.
  static constexpr float kTopDB = 12.0f;
  static constexpr int kTrackBarMax = 1000;

  TBaseParameterizedDSPPluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                        const TRef<IInstanceData>& iInstance);

  const std::vector<TParameterControlSet>& ParameterControls() const { return fParameterControls; }
  QPushButton* DefaultValuesButton() const { return btnDefaultValues; }
  const TDSPParameterValues& CurrentParameters() const { return fCurrentParameters; }

  // The slider position of a value and the value of a position, for one parameter.
  static int PositionOf(const TDSPParameter& iParameter, double iValue);
  static double ValueOf(const TDSPParameter& iParameter, int iPosition);

 protected:
  void DoLoad() override;
  void DoCancel() override;
  void BuildParameterControls();
  void UpdateParameterControl(int iIndex);
  void UpdateParameterControls();
  void TrackBarChange(int iIndex, int iPosition);
  void EditCommit(int iIndex);
  void btnDefaultValuesClick();

  QWidget* pnlParameters;
  QWidget* pnlPresets;
  QPushButton* btnDefaultValues;
  TDSPParameterList fParameterList;
  TDSPParameterValues fCurrentParameters;
  TDSPParameterValues fOriginalParameters;
  std::vector<TParameterControlSet> fParameterControls;
  bool fUpdating = false;

 private:
  // Limits, stores and sends one value, then shows it.
  void StoreValue(int iIndex, double iValue);
  TRef<IParameterizedDSPPlugin> ParameterizedPlugin() const;
};

class TCustomDownmixDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCustomDownmixDSPPluginConfigForm, ClassIDAttribute("CustomDownmixDSPPluginConfigForm"))
 public:
  // 2 for the custom downmix; the fixed kinds have no dialog.
  static int SupportsObject(const TRef<IInterface>& iObject);
  TCustomDownmixDSPPluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                    const TRef<IInstanceData>& iInstance);

  QTableView* MatrixView() const { return vstMatrix; }
  const TDownmixMatrix& CurrentMatrix() const { return fCurrentMatrix; }

 protected:
  void DoLoad() override;
  void DoCancel() override;
  // Column 0 is the output's number; column c (1..30) is source c.
  void vstMatrixColumnClick(int iRow, int iColumn);
  void UpdateRow(int iRow);

  QTableView* vstMatrix;
  QStandardItemModel* fModel;
  TDownmixMatrix fCurrentMatrix{};
  TDownmixMatrix fOriginalMatrix{};

 private:
  TRef<ICustomDownmixDSPPlugin> DownmixPlugin() const;
};

// Adds the parameter and downmix dialogs to the audio module's registrations.
void InstallDSPPluginDialogs();
void RegisterDSPPluginDialogs(IFactory& iFactory);

}  // namespace tarvok::gui
