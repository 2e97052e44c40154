// TEditEventForm, the modal "Event Editor" of one scheduled event. It shows the event's patterns as
// simple choices ("each day", "each" weekday, "only once, on" a date; "each hour, at", "only once, at"
// a time) where they fit and as the raw patterns ("user defined:") otherwise, with the description,
// the expiration, the scope and an embedded action list editor.
//
//   auto* form = MakeForm<TEditEventForm>(this, instance);
//   form->SetItem(event);
//   if (form->exec() == QDialog::Accepted) ...   // the event changed only now
//
// The actions are edited in a copy that OK copies back; Cancel leaves the event and its actions as
// they were. OK checks the six pattern boxes first: a text that does not read as numbers and ranges,
// names a value outside its field or selects nothing (the event could never run) brings a warning
// naming the box, which the user may ignore; the texts are stored as the user typed them.
#pragma once

#include <QDialog>

#include <array>
#include <string>

#include "engine/event_list.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace tarvok::gui {

class TEditActionListForm;

class TEditEventForm : public QDialog {
  Q_OBJECT
 public:
  TEditEventForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TEditEventForm() override;

  const TRef<IEventListItem>& Item() const { return fItem; }
  // Shows iEvent; the controls are filled from it and its actions copied into the editor.
  void SetItem(const TRef<IEventListItem>& iEvent);

  // Run on every click or change in the date group: enables the controls of the chosen mode and
  // rewrites the three date boxes for the simple modes.
  void UpdateDateControls();
  // Run on every click or change in the time group: the same for the time boxes, which the "each
  // hour, at" boxes follow.
  void UpdateTimeControls();
  // Checks the pattern boxes and writes the event; the dialog closes only when it was written.
  void OkClick();

  // The list the action editor shows: the copy that OK copies back.
  TRef<IActionList> EditedActions() const;

  QGroupBox* gbDate;
  QRadioButton* rbEachDay;
  QRadioButton* rbEachWeekday;
  // Monday (1) to Sunday (7).
  std::array<QCheckBox*, 7> cbWeekdays{};
  QRadioButton* rbOnceDate;
  QDateEdit* dtpDate;
  QRadioButton* rbUserDate;
  QLineEdit* edDays;
  QLineEdit* edMonths;
  QLineEdit* edWeekdays;

  QGroupBox* gbTime;
  QRadioButton* rbEachHour;
  QLineEdit* edEachHourMinutes;
  QLineEdit* edEachHourSeconds;
  QRadioButton* rbOnceTime;
  QTimeEdit* dtpTime;
  QRadioButton* rbUserTime;
  QLineEdit* edHours;
  QLineEdit* edMinutes;
  QLineEdit* edSeconds;

  QLineEdit* edDescription;
  QCheckBox* cbExpires;
  QDateEdit* dtpExpirationDate;
  QTimeEdit* dtpExpirationTime;
  QCheckBox* cbAutomation;
  QCheckBox* cbAssist;
  TEditActionListForm* fActionForm = nullptr;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  // False when a box warned and the user chose Cancel.
  bool CheckPatterns();
  void WriteItem();
  TDateTime Now() const;

  TRef<IInstanceData> fInstance;
  TRef<IEventListItem> fItem;
  // While the controls are filled, their changes rewrite nothing.
  bool fLoading = false;
};

}  // namespace tarvok::gui
