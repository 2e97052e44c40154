// TVTConfigPageForm: the page "Voice Tracking" of the configuration utility and the control panel:
// the folder and format of recorded tracks ("General"), the options ("Options"), the look of the
// recorder's progress bars ("Progress Bar") and the effects every take runs through ("Effects").
// The page edits a private copy of the format; Save applies folder, format and options to the
// voice-tracking module, SavePermanently writes category "VoiceTracking" from the module.
//
//   InstallVoiceTrackingGui();   // before the instance loads its modules: "VT" registers the page
#pragma once

#include <string>

#include "gui/base/config_dialog.h"
#include "processing/file_encoder.h"
#include "services/vt_module.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace tarvok {
class IFactory;
}  // namespace tarvok

namespace tarvok::gui {

class TBassDSPPluginsConfigPageForm;

class TVTConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TVTConfigPageForm, ClassIDAttribute("VTConfigPageForm"))

 public:
  // Without the voice-tracking module the page shows its controls disabled.
  TVTConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  // "Voice Tracking".
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  // The "..." buttons.
  void SelectFolder();
  void ChangeFormat();

  const TRef<IFileEncoderSettings>& Settings() const { return fSettings; }

  QTabWidget* pcMain;
  QLineEdit* edOutputFolder;
  QPushButton* btnOutputFolder;
  QLabel* lblFormat;
  QPushButton* btnFormat;
  QListWidget* clbOptions;
  QListWidget* clbProgressBar;
  TBassDSPPluginsConfigPageForm* fEffectsPage;

 private:
  TRef<IVTModule> fModule;
  TRef<IFileEncoderSettings> fSettings;
};

// Registers the page under the configuration utility's and the control panel's page interfaces.
void RegisterVTConfigPage(IFactory& iFactory);
// Lets the voice-tracking module ("VT") run RegisterVTConfigPage.
void InstallVoiceTrackingGui();

}  // namespace tarvok::gui
