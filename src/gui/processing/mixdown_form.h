// The mixdown dialog: a view of one mixdown job. Tabs for the output file (format and name), the
// regions played, the CUE sheet and the DSP chain; the progress (title, position, bar); "Start"
// (which reads "Stop" while running) and "Close", disabled while running so that the dialog cannot
// be closed then.
//
// The GUI thread never waits on the rendering: "MIXDOWN_ENDED" arrives through the form's queue, and
// ending or stopping the job (which waits for the encoder to finish) runs on a worker thread, with
// both buttons disabled until its result is posted back.
//
//   InstallMixdownDialog();          // the module's interactive entry opens this dialog
//   RunMixdownInteractive(instance, playlist);
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <thread>

#include "gui/base/instance_form.h"
#include "processing/mixdown.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace tarvok::gui {

class TBassDSPPluginsConfigPageForm;

class TBassMixdownForm : public TBaseInstanceDialog {
  Q_OBJECT

 public:
  TBassMixdownForm(QWidget* iOwner, const TRef<IPlaylist>& iPlaylist, const TRef<IInstanceData>& iInstance);
  ~TBassMixdownForm() override;
  // Loads the settings into the controls and observes the job.
  void AfterConstruction() override;
  // Ends a running mixdown and writes the settings.
  void BeforeDestruction() override;

  TMixdownJob& Job() { return *fJob; }

  QTabWidget* pcMain;
  QLabel* lblFormat;
  QPushButton* btnChange;
  QLineEdit* edFilename;
  QPushButton* btnSelect;
  QListWidget* clbRegions;
  QCheckBox* cbCueSheet;
  QListWidget* clbItemTypes;
  TBassDSPPluginsConfigPageForm* fDSPPage = nullptr;
  QLabel* lblTitle;
  QLabel* lblPosition;
  QProgressBar* pbProgress;
  QPushButton* btnStart;
  QPushButton* btnClose;
  QTimer* tmrProgress;

  void btnChangeClick();
  void btnSelectClick();
  void btnStartClick();
  // Every 100 ms while running: position, bar and the title of the item being rendered.
  void tmrProgressTimer();

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void closeEvent(QCloseEvent* iEvent) override;
  void reject() override;

 private:
  void Start();
  // Ends (iCancel: stops) the job on a worker; EndDone gets the result on the GUI thread.
  void BeginEnd(bool iCancel);
  void EndDone(bool iCancel, bool iCompleted, const std::string& iError);
  void ShowInformation(const std::string& iText);
  void RegionsChanged();

  std::unique_ptr<TMixdownJob> fJob;
  std::thread fEnder;
  bool fFinishing = false;
  bool fLoading = false;
};

// The dialog path: asks about the items that cannot be mixed down (No ends), refuses an empty
// playlist with "Playlist is empty." and shows the dialog modally (through RunModalDialog).
void RunMixdownInteractive(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems);

// Hands RunMixdownInteractive to the mixdown module and registers the output file format dialog.
void InstallMixdownDialog();

}  // namespace tarvok::gui
