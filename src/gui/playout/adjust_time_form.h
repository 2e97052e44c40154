// "Adjust Internal Time": the dialog that shifts the instance's clock against the system clock.
// The pickers show the instance's corrected time and keep running with it until the user edits
// one of them; "Set" then stores the difference between the edited date and time (to the second)
// and the system clock as the instance's time correction. "Set" without an edit keeps the
// correction as it was; "Reset" sets it to 0; "Cancel" changes nothing.
//
//   TAdjustTimeForm form(mainWindow, instance);
//   form.exec();
//   InstallAdjustTimeOnDoubleClick(statusBar(), instance);   // a double-click opens the dialog
#pragma once

#include <QDialog>

#include <functional>

#include "classes/instance_data.h"
#include "platform/datetime.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;
class QTimer;

namespace tarvok {
class ITarvokInstance;
}

namespace tarvok::gui {

class TAdjustTimeForm : public QDialog {
  Q_OBJECT
 public:
  using TClock = std::function<TDateTime()>;
  static constexpr int kRefreshIntervalMs = 200;

  // iSystemClock null: the system's local time (LocalClockNow).
  TAdjustTimeForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, TClock iSystemClock = {});
  ~TAdjustTimeForm() override;

  // Shows the corrected time in both pickers unless the user edited one; the refresh timer runs it.
  void RefreshTime();
  // Whether the user changed a picker since the dialog opened.
  bool Edited() const { return fEdited; }

  QLabel* lblTime;
  QTimeEdit* dtpTime;
  QLabel* lblDate;
  QDateEdit* dtpDate;
  QPushButton* btnSet;
  QPushButton* btnReset;
  QPushButton* btnCancel;

 private:
  void SetClick();
  void ResetClick();

  TRef<IInstanceData> fInstance;
  TRef<ITarvokInstance> fTarvok;
  TClock fSystemClock;
  QTimer* fRefreshTimer = nullptr;
  bool fEdited = false;
  bool fRefreshing = false;
};

// Opens TAdjustTimeForm modally when iWidget or one of its children is double-clicked with the left
// button and does not take the double-click itself.
void InstallAdjustTimeOnDoubleClick(QWidget* iWidget, const TRef<IInstanceData>& iInstance);

}  // namespace tarvok::gui
