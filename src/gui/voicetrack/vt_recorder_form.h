// TVTRecorderForm: the modal window "Voice Track Recorder" in which a presenter records a voice track
// between two playlist items. Player A (the item that ends) and player B (the item that starts) each
// have a waveform, a level meter, a volume bar and Start, FadeOut and Stop; the microphone panel has
// the live waveform of the last 10 seconds, its meter and Record Start, Stop and Cancel. Every
// recording becomes a take in the list; SAVE hands the focused take back, EDIT opens it in the mix
// editor. The "VT ..." commands of the remote controller drive the same actions.
//
//   auto* form = MakeForm<TVTRecorderForm>(mainWindow, itemA, itemB, instance);
//   if (form->exec() == QDialog::Accepted) use(form->FinalItemA, form->FinalItemMic, form->FinalItemB);
//
// GUI thread only, apart from the live waveform's peaks (TVTLivePeaks).
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "gui/base/gui_types.h"
#include "gui/base/instance_form.h"
#include "processing/vt_recording.h"

class QLabel;
class QPainter;
class QSize;
class QPushButton;
class QSlider;
class QStatusBar;
class QLineEdit;
class QTimer;
class QTreeWidget;

namespace tarvok::gui {

class TMixEditorForm;

// The live waveform: the background, then one vertical line per valid column, centred, as high as
// the column's peak (at least one pixel below the middle). Runs under the peaks' mutex.
void PaintVTLivePeaks(QPainter& iPainter, const QSize& iSize, const TVTLivePeaks& iPeaks, TColor iBackground,
                      TColor iNormal);
class TPeakmeter;
class TWaveformDisplay;

class TVTRecorderForm : public TBaseInstanceDialog {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TVTRecorderForm, ClassIDAttribute("VTRecorderForm"), ClassDescriptionAttribute("Voice Track Recorder"))

 public:
  // The section of the window position.
  static constexpr const char* kSection = "VTRecorder";

  // iItemA, iItemB: the items before and after the voice track, or null.
  TVTRecorderForm(QWidget* iOwner, const TRef<IPlaylistItem>& iItemA, const TRef<IPlaylistItem>& iItemB,
                  const TRef<IInstanceData>& iInstance);
  // Opens players, microphone and monitor (each failure shown once) and observes the remote controller.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TVTRecorder& Recorder() { return *fRecorder; }
  // The commands of the window (exact text): the actions, the volumes and SAVE, CANCEL, EDIT.
  bool ExecuteCommand(const std::string& iCommand);
  void Execute(TVTAction iAction);
  void SaveClick();
  void CancelClick();
  void EditClick();
  // The focused take, or null.
  TVTTake* FocusedTake() const;
  void UpdateControls();
  // One step of the display timer.
  void DisplayTick();
  // The time texts of A, B and the microphone, and the status text.
  QString TimeText(int iPanel) const;

  // How EDIT runs the mix editor (the default: modally); tests look at it instead.
  std::function<void(TMixEditorForm&)> OnRunMixEditor;

  // The result after SAVE.
  TRef<IPlaylistItem> FinalItemA;
  TRef<IPlaylistItem> FinalItemB;
  TRef<IFilePlaylistItem> FinalItemMic;

  std::array<TWaveformDisplay*, 2> Display{};
  std::array<TPeakmeter*, 3> Peakmeter{};
  std::array<QSlider*, 2> VolumeBar{};
  std::array<QLabel*, 2> lblTitle{};
  std::array<QLabel*, 3> lblTime{};
  std::array<QWidget*, 2> pbProgress{};
  // The nine action buttons in the order of the actions.
  std::array<QPushButton*, 9> ActionButton{};
  QWidget* pbRecord;
  QTreeWidget* vstTakes;
  QStatusBar* sbStatus;
  QLabel* lblStatus;
  QLineEdit* edTitle;
  QPushButton* btnEdit;
  QPushButton* btnSave;
  QPushButton* btnCancel;
  QTimer* timTimer;
  QTimer* timEnvelope;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void showEvent(QShowEvent* iEvent) override;
  void reject() override;
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void BuildControls();
  QWidget* BuildPlayerPanel(TVTSlot iSlot);
  QWidget* BuildMicPanel();
  void BarMoved(TVTSlot iSlot);
  void MoveBar(TVTSlot iSlot, float iLevel);
  void ShowError(const std::string& iText);
  void RefreshTakes();
  void PaintLivePeaks(QWidget& iCanvas);
  void PaintProgress(TVTSlot iSlot, QWidget& iCanvas);
  void PaintButtons();

  std::unique_ptr<TVTRecorder> fRecorder;
  TProgressBarOptions fProgressBarOptions;
  TProgressBarColors fProgressBarColors;
  bool fNoFeedback = false;
  bool fFirstShow = true;
  bool fClosing = false;
};

}  // namespace tarvok::gui
