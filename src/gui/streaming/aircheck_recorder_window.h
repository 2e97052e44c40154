// TAircheckRecorderToolWindowForm: a tool window that records one input of the workstation (one of
// the logical inputs "Aircheck_Input1".."Aircheck_Input8") into a file the presenter chooses. Open
// builds the chain (input, a mixer pulled in real time by the silent output, a file encoder started
// paused); Record and Pause (or the remote commands "AIRCHECK ON" / "AIRCHECK OFF") resume and pause
// the encoder; Close ends the file. The panel shows "(h:mm:ss) name" with the time of audio actually
// recorded. TAircheckRecorderToolWindowConfigForm picks the input and the file format.
//
//   RegisterAircheckRecorder(factory);   // "AircheckRecorder", with the audio module
//
// An encoder that stops by itself (disk full, its program killed) is reported and the chain closed;
// the file written so far stays. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "classes/enums.h"
#include "gui/base/button_toolbar.h"
#include "gui/toolwindows/base_tool_window.h"
#include "gui/toolwindows/base_tool_window_config.h"
#include "processing/file_encoder.h"

class QComboBox;
class QLabel;
class QTimer;

namespace tarvok {
class IAudioSource;
class IBassRecordDevice;
class IBassMixer;
class IFactory;
}  // namespace tarvok

namespace tarvok::gui {

class TPeakmeter;

TARVOK_ENUM(TAircheckState, "as", (asNotInitialized, asPaused, asActive));
TARVOK_ENUM(TAircheckRecorderToolbarButton, "artb", (artbRecord, artbPause, artbOpen, artbClose), "Record", "Pause",
            "Open", "Close");

template <>
struct TToolbarTraits<TAircheckRecorderToolbarButton> {
  static TToolbarAttributes Attributes();
};

// The recording time of iBytes of encoder input at iBytesPerSecond, "h:mm:ss" with the leading
// zeros and separators cut down to the minutes ("0:05", "8:27:14"); "0:00" without a rate.
std::string AircheckTimeText(uint64_t iBytes, int64_t iBytesPerSecond);

class TAircheckRecorderToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TAircheckRecorderToolWindowForm, ClassIDAttribute("AircheckRecorder"),
                          ClassDescriptionAttribute("Aircheck recorder"))

 public:
  static constexpr int kInputCount = 8;

  TAircheckRecorderToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TAircheckRecorderToolWindowForm() override;
  void AfterConstruction() override;
  // Pauses a running recording and closes its file.
  void BeforeDestruction() override;

  TToolWindowCapabilities GetCapabilities() const override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  // "InputNumber" and the encoder settings' keys.
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

  TAircheckState State() const { return fState; }
  int InputNumber() const { return fInputNumber; }
  // Clamped to 1..8.
  void SetInputNumber(int iValue);
  const TRef<TBassFileEncoderSettings>& Settings() const { return fSettings; }
  // The open file's full name; empty while none is open.
  const std::string& Filename() const;
  // While a file is being opened or closed: the buttons are disabled until it is done.
  bool Busy() const { return fWorker.joinable(); }

  // The buttons' actions; each does nothing outside its state (nor while busy). Open asks for the
  // file, then builds the chain on a worker; Close ends the file on a worker.
  void SetupMixerAndRecording();
  void StartRecording();
  void PauseRecording();
  void CloseRecording();
  // Refreshes the panel's text (and notices an encoder that stopped by itself).
  void UpdateDisplay();

  TALButtonToolbarController<TAircheckRecorderToolbarButton>& Toolbar() { return *fToolbar; }
  QLabel* lblFile;
  TPeakmeter* fPeakmeter;

 protected:
  void DoExecuteCommand(const std::string& iCommand) override;

 private:
  // What an open file holds.
  struct TChain;
  static inline const std::string kNoFile;

  void UpdateButtons();
  // Builds the chain for the file (worker thread); raises with the chain freed.
  std::unique_ptr<TChain> BuildChain(const TRef<IBassRecordDevice>& iDevice, std::string iFilename,
                                     const TRef<TBassFileEncoderSettings>& iSettings);
  // Ends the file and frees the chain (any thread).
  static void FreeChain(std::unique_ptr<TChain> iChain);
  // Runs iWork on the worker; iDone gets its error text (empty: none) back on the GUI thread.
  void RunOnWorker(std::function<std::string()> iWork, std::function<void(const std::string&)> iDone);
  // Joins the worker and runs its completion.
  void FinishWorker();
  void ShowError(const std::string& iText);

  int fInputNumber = 1;
  TAircheckState fState = asNotInitialized;
  TRef<TBassFileEncoderSettings> fSettings;
  std::unique_ptr<TALButtonToolbarController<TAircheckRecorderToolbarButton>> fToolbar;
  QWidget* pnlToolbar;
  QWidget* pnlLevel;
  QTimer* fTimer;
  std::unique_ptr<TChain> fChain;
  std::thread fWorker;
  std::string fWorkerError;
  std::function<void(const std::string&)> fWorkerDone;
};

class TAircheckRecorderToolWindowConfigForm : public TBaseToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TAircheckRecorderToolWindowConfigForm, ClassIDAttribute("AircheckRecorderToolWindowConfigForm"))

 public:
  TAircheckRecorderToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                        const TRef<IInstanceData>& iInstance);
  TAircheckRecorderToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                        const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TAircheckRecorderToolWindowForm>(iObject, 2);
  }

  // Opens the file format dialog on the working copy.
  void ChangeFormat();

  QLabel* lblSummary;
  QPushButton* btnChange;
  QComboBox* cbInput;
  // The working copy of the window's settings.
  TRef<TBassFileEncoderSettings> fSettings;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();
};

// The recorder window and its dialog.
void RegisterAircheckRecorder(IFactory& iFactory);

}  // namespace tarvok::gui
