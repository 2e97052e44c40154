// The time windows: the text-format filler, the 100 ms refresh, the clock, the hour countdown and
// their dialog.
#include "gui/toolwindows/time_tool_window.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <cmath>
#include <exception>

#include "classes/text_functions.h"
#include "gui/base/translated_text.h"
#include "platform/datetime_format.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

constexpr int64_t kMsPerHour = 3600 * 1000;
constexpr int64_t kMsPerDay = 24 * kMsPerHour;

// The static is built on the first call, so a runner can be installed at any point of start-up,
// whatever the order in which files initialise their globals. The returned reference lets the
// setter assign through it; until then the function is empty and tests as false.
TAdjustTimeDialogRunner& AdjustTimeDialogRunner() {
  static TAdjustTimeDialogRunner runner;
  return runner;
}

}  // namespace

// ---- text format ----------------------------------------------------------------------------------

std::optional<std::string> FillTextFormat(std::string_view iFormat, std::string_view iValue) {
  // The format is read once from left to right and the value is appended unread, so a "%" inside
  // iValue stays plain text. "- %s" with "12:05" gives "- 12:05". A format without "%s" also
  // succeeds, and the value is then dropped.
  std::string text;
  text.reserve(iFormat.size() + iValue.size());
  bool filled = false;
  for (size_t i = 0; i < iFormat.size(); ++i) {
    const char c = iFormat[i];
    if (c != '%') {
      text += c;
      continue;
    }
    // This test has to come before the ++i below: a "%" in last place has no directive character,
    // and reading one would run past the end of the view.
    if (i + 1 >= iFormat.size()) return std::nullopt;
    // The increment consumes the directive together with its "%", so "%%s" gives the literal text
    // "%s" and not the value.
    const char directive = iFormat[++i];
    if (directive == '%') {
      text += '%';
    } else if (directive == 's' && !filled) {
      text.append(iValue);
      // From here on a second "%s" fails the condition above and falls to the last branch, which
      // rejects the whole format and not just that directive.
      filled = true;
    } else {
      return std::nullopt;
    }
  }
  return text;
}

std::string TextFormatErrorText(std::string_view iFormat) {
  // The translated pattern goes through the same filler, with the faulty format as its value, so
  // the "%" signs in that format are not interpreted again.
  const std::string pattern = Tr("Format '%s' invalid or incompatible with argument");
  if (std::optional<std::string> text = FillTextFormat(pattern, iFormat)) return *text;
  // Reached when the translation itself holds a bad directive. Plain concatenation needs no
  // format, so an error text comes back in that case too.
  return "Format '" + std::string(iFormat) + "' invalid or incompatible with argument";
}

std::string FillTextFormatOrError(std::string_view iFormat, std::string_view iValue) {
  if (std::optional<std::string> text = FillTextFormat(iFormat, iValue)) return *text;
  return TextFormatErrorText(iFormat);
}

TDateTime CorrectedNow(const TRef<IInstanceData>& iInstance) {
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->FakeNow() : LocalClockNow();
}

// Installing an empty function takes the dialog away again, because the double-click tests the
// runner before it calls it.
void SetAdjustTimeDialogRunner(TAdjustTimeDialogRunner iRunner) { AdjustTimeDialogRunner() = std::move(iRunner); }

int64_t SecondsToNextHour(TDateTime iNow) {
  // The fraction of a TDateTime is the part of the day gone by. Rounding to whole milliseconds
  // removes the noise of the double, and the modulo catches a time that rounds up to midnight:
  // 23:59:59.9996 becomes 86400000 and wraps to 0.
  int64_t msOfDay = std::llround((iNow - std::floor(iNow)) * double(kMsPerDay)) % kMsPerDay;
  if (msOfDay < 0) msOfDay += kMsPerDay;
  // The rest of the division is 0 to 3599999, so left is 1 to 3600000 and never 0; on the exact
  // hour a full hour is left.
  const int64_t left = kMsPerHour - msOfDay % kMsPerHour;
  // Adding 999 before the integer division rounds up. At 10:59:59.2, 800 ms are left and (800 +
  // 999) / 1000 gives 1; at 11:00:00 the result is 3600. The range is therefore 1 to 3600.
  return (left + 999) / 1000;
}

// ---- TBaseTimeToolWindowForm ----------------------------------------------------------------------

TBaseTimeToolWindowForm::TBaseTimeToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowForm(iOwner, iInstance) {
  fTimer = new QTimer(this);
  fTimer->setInterval(kIntervalMs);
  // The event loop delivers the timeout, so the first call normally comes after the derived
  // constructor has finished and reaches the derived overrides. With this as context, the
  // connection ends together with the form.
  connect(fTimer, &QTimer::timeout, this, [this] { UpdateTime(); });
  fTimer->start();
}

std::string TBaseTimeToolWindowForm::FormatTime(const std::string& iTimeFormat, TDateTime iValue) {
  return FormatDateTimeEx(iTimeFormat, iValue);
}

std::string TBaseTimeToolWindowForm::GetTimeText() {
  return FillTextFormatOrError(fTextFormat, FormatTime(fTimeFormat, GetTimeValue()));
}

void TBaseTimeToolWindowForm::UpdateTime() {
  std::string text;
  // A time format can raise while it is applied. The message takes the place of the time, so the
  // exception does not leave the timer's slot, and the next tick tries again; the message goes
  // away once the format works.
  try {
    text = GetTimeText();
  } catch (const std::exception& e) {
    text = e.what();
  }
  fPanel->SetText(text);
}

void TBaseTimeToolWindowForm::ShowWhile(bool iShow) {
  const bool visible = Active() && iShow;
  // isHidden tells the window's own state, even while a parent is hidden, which isVisible would
  // not. Equal values mean that the state differs from the wanted one (hidden and to be shown, or
  // the reverse), so setVisible runs on a change only.
  if (isHidden() == visible) setVisible(visible);
}

TBaseConfigForm* TBaseTimeToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TBaseTimeToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

TRef<IConfigValues> TBaseTimeToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseTextToolWindowForm::GetConfig();
  values->WriteString("TimeFormat", fTimeFormat);
  values->WriteString("TextFormat", fTextFormat);
  return values;
}

void TBaseTimeToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseTextToolWindowForm::SetConfig(iConfig);
  if (!iConfig) return;
  // The present format is passed as the default, so a configuration without the key leaves it as
  // it was, for instance the one set by a derived constructor.
  fTimeFormat = iConfig->ReadString("TimeFormat", fTimeFormat);
  fTextFormat = iConfig->ReadString("TextFormat", fTextFormat);
}

// ---- TTimeToolWindowForm --------------------------------------------------------------------------

TTimeToolWindowForm::TTimeToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  SetTimeFormat(UserFormatSettings().LongTimeFormat);
  // Mouse events go to the panel, a child widget, and not to the window itself, so the
  // double-click has to be picked up there.
  fPanel->installEventFilter(this);
}

std::string TTimeToolWindowForm::GetCaption() {
  return FormClassAttributes().Description + " (" + TimeFormat() + ")";
}

bool TTimeToolWindowForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  // The event type is tested first; only then is the cast to QMouseEvent valid.
  if (iObject == fPanel && iEvent->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(iEvent)->button() == Qt::LeftButton) {
    // A copy: the dialog may run for long, and nothing it does may reach a runner being replaced.
    if (const TAdjustTimeDialogRunner runner = AdjustTimeDialogRunner()) runner(this, fInstance);
    // The left double-click is consumed even when no runner is installed. Everything else goes on
    // to the base class.
    return true;
  }
  return TBaseTimeToolWindowForm::eventFilter(iObject, iEvent);
}

// ---- THourCountdownToolWindowForm -----------------------------------------------------------------

THourCountdownToolWindowForm::THourCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  SetTimeFormat("nn:ss");
  SetTextFormat("- %s");
}

TDateTime THourCountdownToolWindowForm::GetTimeValue() {
  // The whole seconds are turned back into a TDateTime so that the normal formatting applies: at
  // 10:59:59.2 the value is one second and the window shows "- 00:01".
  return SecondsToDateTime(double(SecondsToNextHour(CorrectedNow(fInstance))));
}

// ---- TBaseTimeToolWindowConfigForm ----------------------------------------------------------------

TBaseTimeToolWindowConfigForm::TBaseTimeToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TBaseTimeToolWindowConfigForm::TBaseTimeToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                             const TRef<IInterface>& iObject,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

// Both constructors end here. The base constructor must have run first, since the controls are
// placed on its tsAppearance page and in its fAppearanceLayout.
void TBaseTimeToolWindowConfigForm::BuildControls() {
  auto* formats = new QFormLayout();
  cbTimeFormat = new QComboBox(tsAppearance);
  cbTimeFormat->setObjectName("cbTimeFormat");
  cbTimeFormat->setEditable(true);
  // The box accepts typed formats; NoInsert keeps Enter from adding them to the offered list.
  cbTimeFormat->setInsertPolicy(QComboBox::NoInsert);
  SetTimeFormats({"hh:nn:ss", "t", "tt", "dd.mm.yyyy", "ddd, dd.mm.yyyy", "dddd, dd.mm.yyyy", "ddddd", "dddddd",
                  "ddddd, tt"});
  formats->addRow(TrQ("Time format:"), cbTimeFormat);
  edTextFormat = new QLineEdit(QStringLiteral("%s"), tsAppearance);
  edTextFormat->setObjectName("edTextFormat");
  formats->addRow(TrQ("Text format:"), edTextFormat);
  auto* note = new QLabel(TrQ("(%s represents the formatted time/date)"), tsAppearance);
  note->setObjectName("lblTextFormatNote");
  formats->addRow(QString(), note);
  fAppearanceLayout->insertLayout(0, formats);
  fPreviewTimer = new QTimer(this);
  fPreviewTimer->setInterval(TBaseTimeToolWindowForm::kIntervalMs);
  connect(fPreviewTimer, &QTimer::timeout, this, [this] { UpdatePreview(); });
  fPreviewTimer->start();
}

void TBaseTimeToolWindowConfigForm::SetTimeFormats(const QStringList& iFormats) {
  // Clearing the box also clears its edit text, and filling an empty box selects the first entry.
  // The text is saved and put back, so a new list does not change the format being edited.
  const QString current = cbTimeFormat->currentText();
  cbTimeFormat->clear();
  cbTimeFormat->addItems(iFormats);
  cbTimeFormat->setEditText(current);
}

void TBaseTimeToolWindowConfigForm::UpdatePreview() {
  auto* form = dynamic_cast<TBaseTimeToolWindowForm*>(fForm);
  std::string text;
  try {
    const std::string timeFormat = cbTimeFormat->currentText().toStdString();
    // The form supplies its own time value, so a countdown is previewed as a countdown, but the
    // format comes from the box and unsaved edits show at once. Without a time window behind the
    // dialog, the corrected clock is used.
    const std::string time = form ? form->FormatTime(timeFormat, form->GetTimeValue())
                                  : FormatDateTimeEx(timeFormat, CorrectedNow(fInstance));
    text = FillTextFormatOrError(edTextFormat->text().toStdString(), time);
  } catch (const std::exception& e) {
    text = e.what();
  }
  fText->Preview()->SetText(text);
}

void TBaseTimeToolWindowConfigForm::DoLoad() {
  TBaseTextToolWindowConfigForm::DoLoad();
  if (auto* form = dynamic_cast<TBaseTimeToolWindowForm*>(fForm)) {
    cbTimeFormat->setEditText(QString::fromStdString(form->TimeFormat()));
    edTextFormat->setText(QString::fromStdString(form->TextFormat()));
  }
  UpdatePreview();
}

void TBaseTimeToolWindowConfigForm::DoSave() {
  TBaseTextToolWindowConfigForm::DoSave();
  if (auto* form = dynamic_cast<TBaseTimeToolWindowForm*>(fForm)) {
    form->SetTimeFormat(cbTimeFormat->currentText().toStdString());
    form->SetTextFormat(edTextFormat->text().toStdString());
    // Shows the new formats right away instead of at the next tick.
    form->UpdateTime();
  }
}

}  // namespace tarvok::gui
