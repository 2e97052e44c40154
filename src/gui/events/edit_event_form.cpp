// The event editor: the date and time modes over the event's patterns, their update rules, the
// pattern check before OK and the write-back.
#include "gui/events/edit_event_form.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "classes/set_of_byte.h"
#include "gui/base/instance_form.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/events/action_list_editor.h"
#include "platform/strformat.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The whole ranges of the pattern fields.
struct TEventFieldRange {
  // Both ends belong to the range.
  int First, Last;
  TSetOfByte Set() const { return SetOfByteRange(First, Last); }
  // The range in the pattern syntax of the boxes: the hours give "0-23". The update rules write
  // this text for "every value", and CheckPatterns shows it in its warning.
  std::string Text() const { return std::to_string(First) + "-" + std::to_string(Last); }
};
constexpr TEventFieldRange kEventDays{1, 31};
constexpr TEventFieldRange kEventMonths{1, 12};
// 1 is Monday and 7 is Sunday. Checkbox i of cbWeekdays therefore stands for weekday i + 1, both
// when loading and when writing the pattern.
constexpr TEventFieldRange kEventWeekdays{1, 7};
constexpr TEventFieldRange kEventHours{0, 23};
constexpr TEventFieldRange kEventMinutes{0, 59};
constexpr TEventFieldRange kEventSeconds{0, 59};

// The set a stored pattern selects within its field, as the event list reads it.
TSetOfByte EventPatternSet(const std::string& iText, const TEventFieldRange& iRange) {
  TSetOfByte set;
  TryStringToSetOfByte(iText, iRange.Set(), set);
  return set;
}

// Compares the selected values, not the text, so a whole field is recognised however its pattern
// was written.
bool IsWholeRange(const TSetOfByte& iSet, const TEventFieldRange& iRange) { return iSet == iRange.Set(); }

QString EventSetText(const TSetOfByte& iSet) { return QString::fromStdString(SetOfByteToString(iSet)); }

std::string EventBoxText(const QLineEdit* iBox) { return iBox->text().toStdString(); }

// Drops the milliseconds, as the editor works in whole seconds.
QDateTime EventDateTime(TDateTime iValue) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(iValue, year, month, day, hour, minute, second, msec);
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Monday first, in the order of cbWeekdays. The untranslated captions also form the object names,
// such as "cbMonday", which therefore do not change with the language.
const char* const kWeekdayCaptions[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

}  // namespace

// Builds the controls, connects them to the update rules and starts in both "user defined:" modes.
// The six pattern boxes hold what will be stored; the other date and time controls are only easier
// ways to fill them. SetItem must follow before OK can save anything.
TEditEventForm::TEditEventForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance) {
  setObjectName("EditEventForm");
  setWindowTitle(TrQ("Event Editor"));
  setModal(true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto newBox = [this](QWidget* iParent, const char* iName) {
    auto* box = new QLineEdit(iParent);
    box->setObjectName(iName);
    return box;
  };
  auto newRadio = [](QWidget* iParent, const char* iCaption, const char* iName) {
    auto* radio = new QRadioButton(TrQ(iCaption), iParent);
    radio->setObjectName(iName);
    return radio;
  };

  // ---- date
  gbDate = new QGroupBox(TrQ("Date"), this);
  gbDate->setObjectName("gbDate");
  auto* dateGrid = new QGridLayout(gbDate);
  rbEachDay = newRadio(gbDate, "each day", "rbEachDay");
  rbEachWeekday = newRadio(gbDate, "each", "rbEachWeekday");
  rbOnceDate = newRadio(gbDate, "only once, on", "rbOnceDate");
  rbUserDate = newRadio(gbDate, "user defined:", "rbUserDate");
  auto* weekdays = new QWidget(gbDate);
  auto* weekdayGrid = new QGridLayout(weekdays);
  weekdayGrid->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 7; ++i) {
    cbWeekdays[static_cast<size_t>(i)] = new QCheckBox(TrQ(kWeekdayCaptions[i]), weekdays);
    cbWeekdays[static_cast<size_t>(i)]->setObjectName(QString("cb") + kWeekdayCaptions[i]);
    // Four to a row: Monday to Thursday on the first, Friday to Sunday on the second. Saturday,
    // with i = 5, lands in row 1, column 1.
    weekdayGrid->addWidget(cbWeekdays[static_cast<size_t>(i)], i / 4, i % 4);
  }
  dtpDate = new QDateEdit(gbDate);
  dtpDate->setObjectName("dtpDate");
  dtpDate->setCalendarPopup(true);
  edDays = newBox(gbDate, "edDays");
  edMonths = newBox(gbDate, "edMonths");
  edWeekdays = newBox(gbDate, "edWeekdays");
  dateGrid->addWidget(rbEachDay, 0, 0, 1, 3);
  dateGrid->addWidget(rbEachWeekday, 1, 0);
  dateGrid->addWidget(weekdays, 1, 1, 1, 2);
  dateGrid->addWidget(rbOnceDate, 2, 0);
  dateGrid->addWidget(dtpDate, 2, 1);
  dateGrid->addWidget(rbUserDate, 3, 0);
  const std::pair<const char*, QLineEdit*> dateBoxes[] = {{"days:", edDays}, {"months:", edMonths}, {"weekdays:", edWeekdays}};
  // The three pattern boxes begin on the row of the "user defined:" button and continue below it.
  int row = 3;
  for (const auto& [caption, box] : dateBoxes) {
    auto* label = new QLabel(TrQ(caption), gbDate);
    label->setBuddy(box);
    dateGrid->addWidget(label, row, 1);
    dateGrid->addWidget(box, row++, 2);
  }
  dateGrid->setColumnStretch(2, 1);

  // ---- time
  gbTime = new QGroupBox(TrQ("Time"), this);
  gbTime->setObjectName("gbTime");
  auto* timeGrid = new QGridLayout(gbTime);
  rbEachHour = newRadio(gbTime, "each hour, at", "rbEachHour");
  rbOnceTime = newRadio(gbTime, "only once, at", "rbOnceTime");
  rbUserTime = newRadio(gbTime, "user defined:", "rbUserTime");
  auto* eachHour = new QWidget(gbTime);
  auto* eachHourRow = new QHBoxLayout(eachHour);
  eachHourRow->setContentsMargins(0, 0, 0, 0);
  edEachHourMinutes = newBox(eachHour, "edEachHourMinutes");
  edEachHourSeconds = newBox(eachHour, "edEachHourSeconds");
  eachHourRow->addWidget(edEachHourMinutes, 1);
  eachHourRow->addWidget(new QLabel(TrQ("minutes and"), eachHour));
  eachHourRow->addWidget(edEachHourSeconds, 1);
  eachHourRow->addWidget(new QLabel(TrQ("seconds"), eachHour));
  dtpTime = new QTimeEdit(gbTime);
  dtpTime->setObjectName("dtpTime");
  dtpTime->setDisplayFormat("HH:mm:ss");
  edHours = newBox(gbTime, "edHours");
  edMinutes = newBox(gbTime, "edMinutes");
  edSeconds = newBox(gbTime, "edSeconds");
  timeGrid->addWidget(rbEachHour, 0, 0);
  timeGrid->addWidget(eachHour, 0, 1, 1, 2);
  timeGrid->addWidget(rbOnceTime, 1, 0);
  timeGrid->addWidget(dtpTime, 1, 1);
  timeGrid->addWidget(rbUserTime, 2, 0);
  const std::pair<const char*, QLineEdit*> timeBoxes[] = {{"hours:", edHours}, {"minutes:", edMinutes}, {"seconds:", edSeconds}};
  row = 2;
  for (const auto& [caption, box] : timeBoxes) {
    auto* label = new QLabel(TrQ(caption), gbTime);
    label->setBuddy(box);
    timeGrid->addWidget(label, row, 1);
    timeGrid->addWidget(box, row++, 2);
  }
  timeGrid->setColumnStretch(2, 1);

  // ---- description, expiration, scope, actions
  auto* gbDescription = new QGroupBox(TrQ("Description"), this);
  auto* descriptionRow = new QVBoxLayout(gbDescription);
  edDescription = newBox(gbDescription, "edDescription");
  descriptionRow->addWidget(edDescription);

  auto* gbExpiration = new QGroupBox(TrQ("Expiration"), this);
  auto* expirationRow = new QHBoxLayout(gbExpiration);
  cbExpires = new QCheckBox(TrQ("Event expires at"), gbExpiration);
  cbExpires->setObjectName("cbExpires");
  dtpExpirationDate = new QDateEdit(gbExpiration);
  dtpExpirationDate->setObjectName("dtpExpirationDate");
  dtpExpirationDate->setCalendarPopup(true);
  dtpExpirationTime = new QTimeEdit(gbExpiration);
  dtpExpirationTime->setObjectName("dtpExpirationTime");
  dtpExpirationTime->setDisplayFormat("HH:mm:ss");
  expirationRow->addWidget(cbExpires);
  expirationRow->addWidget(dtpExpirationDate, 1);
  expirationRow->addWidget(dtpExpirationTime, 1);

  auto* gbScope = new QGroupBox(TrQ("Scope"), this);
  auto* scopeRow = new QHBoxLayout(gbScope);
  cbAutomation = new QCheckBox(TrQ("Automation"), gbScope);
  cbAutomation->setObjectName("cbAutomation");
  cbAssist = new QCheckBox(TrQ("Assist"), gbScope);
  cbAssist->setObjectName("cbAssist");
  scopeRow->addWidget(cbAutomation);
  scopeRow->addWidget(cbAssist);
  scopeRow->addStretch(1);

  auto* gbActions = new QGroupBox(TrQ("Actions"), this);
  auto* actionsLayout = new QVBoxLayout(gbActions);
  fActionForm = MakeForm<TEditActionListForm>(gbActions, iInstance);
  actionsLayout->addWidget(fActionForm);
  // A list to edit until SetItem puts the copy of the event's actions in its place.
  fActionForm->SetActionList(CreateActionList(iInstance));

  btnOk = new QPushButton(TrQ("OK"), this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(TrQ("Cancel"), this);
  btnCancel->setObjectName("btnCancel");

  auto* left = new QVBoxLayout();
  left->addWidget(gbDate);
  left->addWidget(gbTime);
  left->addStretch(1);
  auto* right = new QVBoxLayout();
  right->addWidget(gbDescription);
  right->addWidget(gbExpiration);
  right->addWidget(gbScope);
  right->addWidget(gbActions, 1);
  auto* columns = new QHBoxLayout();
  columns->addLayout(left);
  columns->addLayout(right, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* main = new QVBoxLayout(this);
  main->addLayout(columns, 1);
  main->addLayout(buttons);

  // ---- reactions
  auto dateChanged = [this] { UpdateDateControls(); };
  // A change of mode toggles two buttons, the one going off and the one going on, so the update
  // runs for both. It works from the current state of the controls alone, so repeating it gives
  // the same boxes.
  for (QRadioButton* radio : {rbEachDay, rbEachWeekday, rbOnceDate, rbUserDate})
    connect(radio, &QRadioButton::toggled, this, dateChanged);
  for (QCheckBox* weekday : cbWeekdays) connect(weekday, &QCheckBox::toggled, this, dateChanged);
  connect(dtpDate, &QDateEdit::dateChanged, this, dateChanged);
  auto timeChanged = [this] { UpdateTimeControls(); };
  for (QRadioButton* radio : {rbEachHour, rbOnceTime, rbUserTime}) connect(radio, &QRadioButton::toggled, this, timeChanged);
  connect(dtpTime, &QTimeEdit::timeChanged, this, timeChanged);
  // Typing reaches the other boxes; the rewrites themselves are no edits.
  for (QLineEdit* box : {edEachHourMinutes, edEachHourSeconds, edMinutes, edSeconds})
    connect(box, &QLineEdit::textEdited, this, timeChanged);
  connect(dtpExpirationDate, &QDateEdit::dateChanged, this, timeChanged);
  connect(dtpExpirationTime, &QTimeEdit::timeChanged, this, timeChanged);
  connect(cbExpires, &QCheckBox::toggled, this, [this](bool iChecked) {
    dtpExpirationDate->setEnabled(iChecked);
    dtpExpirationTime->setEnabled(iChecked);
  });
  connect(btnOk, &QPushButton::clicked, this, &TEditEventForm::OkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  rbUserDate->setChecked(true);
  rbUserTime->setChecked(true);
  // A new checkbox is already unchecked, and setting it to false would send no signal. Checking it
  // first makes the second call a real change, so the handler above runs and disables the
  // expiration pickers.
  cbExpires->setChecked(true);
  cbExpires->setChecked(false);
  UpdateDateControls();
  UpdateTimeControls();
  // Wide enough for the action editor's whole toolbar.
  resize(sizeHint().expandedTo(QSize(940, 0)));
}

TEditEventForm::~TEditEventForm() = default;

// The instance's clock where there is one, which may differ from the computer's, else the local
// time. It only supplies the dates the pickers suggest.
TDateTime TEditEventForm::Now() const {
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance)) return tarvok->FakeNow();
  return LocalClockNow();
}

TRef<IActionList> TEditEventForm::EditedActions() const { return fActionForm->ActionList(); }

// Loads the event into the controls and picks the simplest mode that fits each half of its
// pattern. The event itself is not changed here; that is left to WriteItem. A null event leaves
// the controls alone and makes OK act as Cancel.
void TEditEventForm::SetItem(const TRef<IEventListItem>& iEvent) {
  fItem = iEvent;
  if (!fItem) return;
  // Setting the controls below fires their change signals. Without this flag the update rules
  // would run on half-loaded controls and overwrite pattern boxes with values from the wrong mode.
  fLoading = true;
  const TSetOfByte months = EventPatternSet(fItem->GetMonth(), kEventMonths);
  const TSetOfByte days = EventPatternSet(fItem->GetDay(), kEventDays);
  const TSetOfByte weekdays = EventPatternSet(fItem->GetWeekday(), kEventWeekdays);
  const TSetOfByte hours = EventPatternSet(fItem->GetHour(), kEventHours);
  const TSetOfByte minutes = EventPatternSet(fItem->GetMinute(), kEventMinutes);
  const TSetOfByte seconds = EventPatternSet(fItem->GetSecond(), kEventSeconds);
  const int year = fItem->GetYear();
  edDescription->setText(QString::fromStdString(fItem->GetDescription()));

  // Date mode.
  edDays->setText(EventSetText(days));
  edMonths->setText(EventSetText(months));
  edWeekdays->setText(EventSetText(weekdays));
  // Needs exactly one day, one month and a year. Day 24, month 12, year 2030 gives 24 December
  // 2030; with year 0 the same patterns recur every year and are no single date.
  const QDate once = days.count() == 1 && months.count() == 1 && year > 0
                         ? QDate(year, SetOfByteFirst(months), SetOfByteFirst(days))
                         : QDate();
  // The picker offers today to a pattern that is not a single date.
  dtpDate->setDate(once.isValid() ? once : EventDateTime(Now()).date());
  const bool wholeDays = IsWholeRange(days, kEventDays) && IsWholeRange(months, kEventMonths);
  for (int i = 0; i < 7; ++i) cbWeekdays[static_cast<size_t>(i)]->setChecked(weekdays.test(static_cast<size_t>(i + 1)));
  // The order matters: all seven weekdays would also pass the next test. Whole days and months
  // with weekdays 1 and 3 become "each" with Monday and Wednesday checked.
  if (wholeDays && IsWholeRange(weekdays, kEventWeekdays)) {
    rbEachDay->setChecked(true);
  } else if (wholeDays) {
    rbEachWeekday->setChecked(true);
  } else if (once.isValid()) {
    // An impossible date (30 February) stays with its patterns in "user defined:".
    rbOnceDate->setChecked(true);
  } else {
    rbUserDate->setChecked(true);
  }

  // Time mode.
  edHours->setText(EventSetText(hours));
  edMinutes->setText(EventSetText(minutes));
  edSeconds->setText(EventSetText(seconds));
  // Both pairs of boxes get the same text, so the minutes and seconds are there whichever mode is
  // chosen below.
  edEachHourMinutes->setText(EventSetText(minutes));
  edEachHourSeconds->setText(EventSetText(seconds));
  // Only the hours decide here; minutes and seconds may be any pattern, since "each hour, at" has
  // boxes for both. Hour 14, minute 30, second 0 is a single time and sets the picker to 14:30:00,
  // and anything else stays user defined.
  if (IsWholeRange(hours, kEventHours)) {
    rbEachHour->setChecked(true);
  } else if (hours.count() == 1 && minutes.count() == 1 && seconds.count() == 1) {
    rbOnceTime->setChecked(true);
    dtpTime->setTime(QTime(SetOfByteFirst(hours), SetOfByteFirst(minutes), SetOfByteFirst(seconds)));
  } else {
    rbUserTime->setChecked(true);
  }

  // The actions in a copy of their own, with their own lock.
  TRef<IActionList> actions = CreateActionList(fInstance);
  // The user edits the copy, so Cancel leaves the event's own actions as they were. WriteItem
  // copies the result back.
  actions->Copy(TRef<IPersistentList>(fItem->GetActions().Get()));
  fActionForm->SetActionList(actions);

  // A value of 0 means that the event does not expire. The pickers then offer the current time,
  // ready for when the box is checked.
  const TDateTime expiration = fItem->GetExpiration();
  const QDateTime shown = EventDateTime(expiration > 0 ? expiration : Now());
  dtpExpirationDate->setDate(shown.date());
  dtpExpirationTime->setTime(shown.time());
  cbExpires->setChecked(expiration > 0);
  cbAutomation->setChecked(fItem->GetRunInAutomation());
  cbAssist->setChecked(fItem->GetRunInAssist());
  // Must come before the two calls, which return at once while the flag is set. They then enable
  // the right controls and bring the boxes in line with the modes just chosen.
  fLoading = false;
  UpdateDateControls();
  UpdateTimeControls();
}

// Enables the controls of the chosen date mode and rewrites the day, month and weekday boxes from
// them. In "user defined:" the boxes are the input and keep their text.
void TEditEventForm::UpdateDateControls() {
  if (fLoading) return;
  const bool eachWeekday = rbEachWeekday->isChecked();
  for (QCheckBox* weekday : cbWeekdays) weekday->setEnabled(eachWeekday);
  dtpDate->setEnabled(rbOnceDate->isChecked());
  for (QLineEdit* box : {edDays, edMonths, edWeekdays}) box->setEnabled(rbUserDate->isChecked());
  if (rbEachDay->isChecked()) {
    edDays->setText(QString::fromStdString(kEventDays.Text()));
    edMonths->setText(QString::fromStdString(kEventMonths.Text()));
    edWeekdays->setText(QString::fromStdString(kEventWeekdays.Text()));
  } else if (eachWeekday) {
    TSetOfByte checked;
    for (int i = 0; i < 7; ++i)
      if (cbWeekdays[static_cast<size_t>(i)]->isChecked()) checked.set(static_cast<size_t>(i + 1));
    edDays->setText(QString::fromStdString(kEventDays.Text()));
    edMonths->setText(QString::fromStdString(kEventMonths.Text()));
    edWeekdays->setText(EventSetText(checked));
  } else if (rbOnceDate->isChecked()) {
    // The boxes have no place for the year, which WriteItem takes from the picker. All weekdays
    // are allowed, so the date counts whichever weekday it falls on.
    const QDate date = dtpDate->date();
    edDays->setText(QString::number(date.day()));
    edMonths->setText(QString::number(date.month()));
    edWeekdays->setText(QString::fromStdString(kEventWeekdays.Text()));
  }
}

// The same for the time, with one difference: minutes and seconds exist in two pairs of boxes, and
// the mode decides which pair is copied to the other.
void TEditEventForm::UpdateTimeControls() {
  if (fLoading) return;
  const bool eachHour = rbEachHour->isChecked();
  edEachHourMinutes->setEnabled(eachHour);
  edEachHourSeconds->setEnabled(eachHour);
  dtpTime->setEnabled(rbOnceTime->isChecked());
  for (QLineEdit* box : {edHours, edMinutes, edSeconds}) box->setEnabled(rbUserTime->isChecked());
  if (eachHour) {
    edHours->setText(QString::fromStdString(kEventHours.Text()));
    // Here the "each hour" boxes are the source. In the other modes the copy runs the opposite
    // way, so switching to "each hour" starts from the minutes and seconds last in force.
    edMinutes->setText(edEachHourMinutes->text());
    edSeconds->setText(edEachHourSeconds->text());
  } else if (rbOnceTime->isChecked()) {
    const QTime time = dtpTime->time();
    // Plain numbers without leading zeros: 14:05:09 becomes "14", "5" and "9".
    edHours->setText(QString::number(time.hour()));
    edMinutes->setText(QString::number(time.minute()));
    edSeconds->setText(QString::number(time.second()));
    edEachHourMinutes->setText(edMinutes->text());
    edEachHourSeconds->setText(edSeconds->text());
  } else {
    edEachHourMinutes->setText(edMinutes->text());
    edEachHourSeconds->setText(edSeconds->text());
  }
}

// Checks the six boxes in turn and asks about each one with a problem. "Ignore" goes on to the
// next, so several questions may follow each other; any other answer puts the focus where the
// pattern is entered and returns false, which keeps the dialog open.
bool TEditEventForm::CheckPatterns() {
  struct TBoxCheck {
    QLineEdit* Box;
    // Where the user types this pattern in the modes that hide the box.
    QWidget* Entry;
    const char* Name;
    TEventFieldRange Range;
  };
  // With "each" the days come from the checkboxes, so the first of them gets the focus; otherwise
  // the date picker does. This only matters while the pattern boxes are disabled.
  QWidget* dayEntry = rbEachWeekday->isChecked() ? static_cast<QWidget*>(cbWeekdays[0]) : dtpDate;
  const TBoxCheck checks[] = {
      {edDays, dayEntry, "days", kEventDays},
      {edMonths, dayEntry, "months", kEventMonths},
      {edWeekdays, dayEntry, "weekdays", kEventWeekdays},
      {edHours, dtpTime, "hours", kEventHours},
      {edMinutes, rbEachHour->isChecked() ? static_cast<QWidget*>(edEachHourMinutes) : dtpTime, "minutes", kEventMinutes},
      {edSeconds, rbEachHour->isChecked() ? static_cast<QWidget*>(edEachHourSeconds) : dtpTime, "seconds", kEventSeconds},
  };
  for (const TBoxCheck& check : checks) {
    const std::string text = EventBoxText(check.Box);
    TSetOfByte any;
    // Read against 0-255 rather than the field's own range, so that numbers outside the field show
    // up. For the hours, "8,25" gives 8 and 25 here but only 8 in "within", and the difference
    // brings the first warning.
    const bool readable = TryStringToSetOfByte(text, SetOfByteRange(0, 255), any);
    const TSetOfByte within = any & check.Range.Set();
    std::string problem;
    if (!readable || within != any)
      problem = Format(Tr("The %s pattern \"%s\" is not a list of numbers and ranges from %s."), Tr(check.Name),
                       text.c_str(), check.Range.Text().c_str());
    else if (within.none())
      problem = Format(Tr("The %s pattern is empty: the event will never run."), Tr(check.Name));
    if (problem.empty()) continue;
    const int answer = MessageDialogEx(problem, TMsgDlgType::Warning, Tr("Warning"), 1, 1, {Tr("Ignore"), Tr("Cancel")}, this);
    if (answer == 0) continue;
    // A disabled box cannot take the focus, so outside "user defined:" it goes to the control that
    // fills the box.
    QWidget* entry = check.Box->isEnabled() ? check.Box : check.Entry;
    if (entry) entry->setFocus();
    return false;
  }
  return true;
}

// Writes all controls back to the event as one update. Needs a non-null fItem, which OkClick
// ensures, and pattern boxes already brought up to date by the two update methods.
void TEditEventForm::WriteItem() {
  const TRef<IEventListItem>& event = fItem;
  event->BeginUpdate();
  try {
    const QDate date = dtpDate->date();
    // Only a single date is tied to a year; 0 stands for every other mode, and SetItem takes only
    // a year above 0 as part of a date.
    event->SetYear(rbOnceDate->isChecked() ? date.year() : 0);
    event->SetMonth(EventBoxText(edMonths));
    event->SetDay(EventBoxText(edDays));
    event->SetWeekday(EventBoxText(edWeekdays));
    event->SetHour(EventBoxText(edHours));
    event->SetMinute(EventBoxText(edMinutes));
    event->SetSecond(EventBoxText(edSeconds));
    event->SetDescription(EventBoxText(edDescription));
    // Copies into the list the event already has instead of giving it the edited one, so the event
    // keeps its own list object.
    event->GetActions()->Copy(TRef<IPersistentList>(EditedActions().Get()));
    // Stays 0 when the box is unchecked, which SetItem reads as "does not expire".
    TDateTime expiration = 0;
    if (cbExpires->isChecked()) {
      const QDate day = dtpExpirationDate->date();
      const QTime time = dtpExpirationTime->time();
      expiration = ComposeDateTime(EncodeDate(day.year(), day.month(), day.day()),
                                   EncodeTime(time.hour(), time.minute(), time.second(), 0));
    }
    event->SetExpiration(expiration);
    event->SetRunInAutomation(cbAutomation->isChecked());
    event->SetRunInAssist(cbAssist->isChecked());
    event->Invalidate();
  } catch (...) {
    // The update must be closed on failure too, or the event would stay in its updating state. The
    // exception then goes on to RunGuarded in OkClick.
    event->EndUpdate();
    throw;
  }
  event->EndUpdate();
}

// Without an event there is nothing to write, so OK closes the dialog as Cancel would. Otherwise
// it updates the boxes, checks them and writes, in that order.
void TEditEventForm::OkClick() {
  if (!fItem) {
    reject();
    return;
  }
  // The boxes as the chosen modes make them, whatever changed last.
  UpdateDateControls();
  UpdateTimeControls();
  if (!CheckPatterns()) return;
  // The dialog closes as accepted only if the write succeeded. Otherwise it stays open with
  // everything the user entered.
  if (RunGuarded([this] { WriteItem(); }, this)) accept();
}

}  // namespace tarvok::gui
