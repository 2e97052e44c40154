// The item editor's Playback page: options, fade, amplification, tempo and pitch, the fixed time and
// the start and stop actions.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "classes/factory.h"
#include "classes/text_functions.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "gui/events/action_list_editor.h"
#include "gui/items/item_editor_pages.h"
#include "platform/ascii_text.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_item.h"

namespace tarvok::gui {

namespace {

// Lets the user edit how a playlist item plays, on a page whose base class calls DoLoad, DoSave
// and DoCancel. Most controls only hold values between DoLoad and DoSave, but amplification,
// tempo, pitch and the two action lists act on fItem at once. ItemChange brings amplification,
// tempo and pitch back from the item to the controls. fLoading is set while code fills the
// controls, so that the spin boxes' signals do not write to the item. AfterConstruction must have
// run before DoLoad, because it creates the action editors that DoLoad uses.
constexpr double kPlaybackMsPerDay = 86400000.0;

// Amplifications are shown with two decimals and "." whatever the locale.
QString PlaybackAmplificationText(float iValue) { return QString::number(static_cast<double>(iValue), 'f', 2); }

// The whole number of the text, or iDefault when it is none.
int PlaybackIntegerOf(const QString& iText, int iDefault) {
  // Surrounding blanks are ignored, but the rest must be a whole number: " 15 " gives 15, while
  // "15s" and an empty text give iDefault.
  bool ok = false;
  const int value = iText.trimmed().toInt(&ok);
  return ok ? value : iDefault;
}

QSpinBox* NewPlaybackSpinBox(QWidget* iParent, const char* iName, int iMin, int iMax, int iStep) {
  auto* box = new QSpinBox(iParent);
  box->setObjectName(iName);
  box->setRange(iMin, iMax);
  box->setSingleStep(iStep);
  // A typed value counts when the box is left (or Enter pressed), not at each key.
  box->setKeyboardTracking(false);
  return box;
}

// Toolbar buttons with icons only.
void HidePlaybackToolbarCaptions(QWidget* iForm) {
  // findChildren searches all levels below the form, so nested toolbars are reached too. The
  // buttons are set one by one as well, which covers those that do not follow their bar's style.
  for (QToolBar* bar : iForm->findChildren<QToolBar*>()) {
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QToolButton* button : bar->findChildren<QToolButton*>()) button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  }
}

}  // namespace

TPlaybackEditPlaylistItemPageForm::TPlaybackEditPlaylistItemPageForm(QWidget* iOwner,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QGridLayout(this);

  auto* gbOptions = new QGroupBox(TrQ("Options"), this);
  auto* optionsLayout = new QVBoxLayout(gbOptions);
  clbOptions = new QListWidget(gbOptions);
  clbOptions->setObjectName("clbOptions");
  optionsLayout->addWidget(clbOptions);
  // Options spans rows 0 and 1 of the first column, beside Settings and Timing in the second. The
  // two action groups share row 2, which takes the spare height.
  layout->addWidget(gbOptions, 0, 0, 2, 1);

  gbSettings = new QGroupBox(TrQ("Settings"), this);
  gbSettings->setObjectName("gbSettings");
  auto* settings = new QGridLayout(gbSettings);
  settings->addWidget(new QLabel(TrQ("Fade duration (ms):"), gbSettings), 0, 0);
  seFade = NewPlaybackSpinBox(gbSettings, "seFade", 0, 30000, 100);
  settings->addWidget(seFade, 0, 1, 1, 2);
  settings->addWidget(new QLabel(TrQ("Amplification (dB):"), gbSettings), 1, 0);
  edAmplification = new QLineEdit(gbSettings);
  edAmplification->setObjectName("edAmplification");
  settings->addWidget(edAmplification, 1, 1);
  auto* arrows = new QWidget(gbSettings);
  auto* arrowsLayout = new QVBoxLayout(arrows);
  arrowsLayout->setContentsMargins(0, 0, 0, 0);
  arrowsLayout->setSpacing(0);
  btnAmplificationUp = new QToolButton(arrows);
  btnAmplificationUp->setObjectName("btnAmplificationUp");
  btnAmplificationUp->setArrowType(Qt::UpArrow);
  btnAmplificationUp->setFixedHeight(12);
  btnAmplificationDown = new QToolButton(arrows);
  btnAmplificationDown->setObjectName("btnAmplificationDown");
  btnAmplificationDown->setArrowType(Qt::DownArrow);
  btnAmplificationDown->setFixedHeight(12);
  arrowsLayout->addWidget(btnAmplificationUp);
  arrowsLayout->addWidget(btnAmplificationDown);
  settings->addWidget(arrows, 1, 2);
  settings->addWidget(new QLabel(TrQ("Tempo (%):"), gbSettings), 2, 0);
  seTempo = NewPlaybackSpinBox(gbSettings, "seTempo", -99, 100, 1);
  settings->addWidget(seTempo, 2, 1, 1, 2);
  settings->addWidget(new QLabel(TrQ("Pitch (%):"), gbSettings), 3, 0);
  sePitch = NewPlaybackSpinBox(gbSettings, "sePitch", -200, 200, 1);
  settings->addWidget(sePitch, 3, 1, 1, 2);
  btnNormalize = new QPushButton(TrQ("Normalize"), gbSettings);
  btnNormalize->setObjectName("btnNormalize");
  // Stays off until DoLoad has seen a file item and an auto-cue engine.
  btnNormalize->setEnabled(false);
  settings->addWidget(btnNormalize, 4, 1, 1, 2);
  layout->addWidget(gbSettings, 0, 1);

  auto* gbTiming = new QGroupBox(TrQ("Timing"), this);
  auto* timing = new QGridLayout(gbTiming);
  timing->addWidget(new QLabel(TrQ("Timing:"), gbTiming), 0, 0);
  cbTiming = new QComboBox(gbTiming);
  cbTiming->setObjectName("cbTiming");
  timing->addWidget(cbTiming, 0, 1, 1, 2);
  timing->addWidget(new QLabel(TrQ("Fixed time:"), gbTiming), 1, 0);
  dtpFixTime = new QTimeEdit(gbTiming);
  dtpFixTime->setObjectName("dtpFixTime");
  dtpFixTime->setDisplayFormat("HH:mm:ss");
  timing->addWidget(dtpFixTime, 1, 1);
  cbHourly = new QCheckBox(TrQ("hourly"), gbTiming);
  cbHourly->setObjectName("cbHourly");
  timing->addWidget(cbHourly, 1, 2);
  timing->addWidget(new QLabel(TrQ("Time frame:"), gbTiming), 2, 0);
  edTimeFrame = new QLineEdit(gbTiming);
  edTimeFrame->setObjectName("edTimeFrame");
  timing->addWidget(edTimeFrame, 2, 1);
  timing->addWidget(new QLabel(TrQ("seconds"), gbTiming), 2, 2);
  layout->addWidget(gbTiming, 1, 1);

  gbStartActions = new QGroupBox(TrQ("Actions on Start"), this);
  // The group needs a layout now, although it is still empty: AfterConstruction adds the action
  // editor through iGroup->layout(), which would be null otherwise.
  new QVBoxLayout(gbStartActions);
  layout->addWidget(gbStartActions, 2, 0);
  gbStopActions = new QGroupBox(TrQ("Actions on Stop"), this);
  new QVBoxLayout(gbStopActions);
  layout->addWidget(gbStopActions, 2, 1);
  layout->setRowStretch(2, 1);
  layout->setColumnStretch(0, 1);
  layout->setColumnStretch(1, 1);

  // The options in their order, "Hourly fixed time" left to the "hourly" box.
  for (int i = 0; i < TEnum<TPlaylistItemOption>::kCount; ++i) {
    const auto option = static_cast<TPlaylistItemOption>(i);
    if (option == pioHourlyFixTime) continue;
    auto* entry = new QListWidgetItem(QString::fromStdString(TEnum<TPlaylistItemOption>::ToCaption(option)), clbOptions);
    // The option's ordinal is kept with the entry because rows and ordinals differ once
    // pioHourlyFixTime is skipped: if its ordinal were 3, row 3 would hold option 4. DoLoad and
    // DoSave read this value and not the row.
    entry->setData(Qt::UserRole, i);
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
  }

  connect(cbTiming, &QComboBox::currentIndexChanged, this, [this](int) { UpdateTimingControls(); });
  // editingFinished comes on Enter or when the box loses the focus, so a half-typed amplification
  // is not sent to the item.
  connect(edAmplification, &QLineEdit::editingFinished, this, [this] { RunGuarded([this] { AmplificationExit(); }, this); });
  connect(btnAmplificationUp, &QToolButton::clicked, this, [this] { RunGuarded([this] { AmplificationUp(); }, this); });
  connect(btnAmplificationDown, &QToolButton::clicked, this,
          [this] { RunGuarded([this] { AmplificationDown(); }, this); });
  // A new tempo goes straight to the item, without waiting for DoSave. The fLoading test keeps the
  // values set by DoLoad and ItemChange from being written back in rounded form.
  connect(seTempo, &QSpinBox::valueChanged, this, [this](int iValue) {
    if (!fLoading && fItem && fItem->IsCueable()) fItem->SetTempo(static_cast<float>(iValue));
  });
  connect(sePitch, &QSpinBox::valueChanged, this, [this](int iValue) {
    if (!fLoading && fItem && fItem->IsCueable()) fItem->SetPitch(static_cast<float>(iValue));
  });
  connect(btnNormalize, &QPushButton::clicked, this, [this] { RunGuarded([this] { NormalizeClick(); }, this); });
}

TPlaybackEditPlaylistItemPageForm::~TPlaybackEditPlaylistItemPageForm() = default;

// Does the set-up that needs fInstance and the finished controls. The timing box is filled before
// UpdateTimingControls reads its index, and the editors are created here so that DoLoad can hand
// them their lists.
void TPlaybackEditPlaylistItemPageForm::AfterConstruction() {
  TBaseEditPlaylistItemPageForm::AfterConstruction();
  // The entries must stand in the order of TTiming, since DoLoad, DoSave and UpdateTimingControls
  // convert between box index and enum value by a plain cast.
  FillTimingComboBox(cbTiming);
  // Without a registered engine class fAutoCueEngine stays null, which keeps the Normalize button
  // off and makes NormalizeClick return at once.
  if (TRef<IFactoryClass> engineClass = GetPreferredFactoryClass(fInstance, IAutoCueEngine::IID))
    fAutoCueEngine = Supports<IAutoCueEngine>(engineClass->CreateInstance(fInstance));
  auto makeEditor = [this](QGroupBox* iGroup, const char* iName) {
    TEditActionListForm* editor = MakeForm<TEditActionListForm>(iGroup, fInstance);
    editor->setObjectName(iName);
    HidePlaybackToolbarCaptions(editor);
    iGroup->layout()->addWidget(editor);
    editor->show();
    return editor;
  };
  fStartActionsForm = makeEditor(gbStartActions, "fStartActionsForm");
  fStopActionsForm = makeEditor(gbStopActions, "fStopActionsForm");
  UpdateTimingControls();
}

// The editors hold the action lists of the item itself, so they let go of them before the base
// class takes the page down. The null tests cover a page whose AfterConstruction did not get as
// far as creating them.
void TPlaybackEditPlaylistItemPageForm::BeforeDestruction() {
  if (fStartActionsForm) fStartActionsForm->SetActionList(nullptr);
  if (fStopActionsForm) fStopActionsForm->SetActionList(nullptr);
  TBaseEditPlaylistItemPageForm::BeforeDestruction();
}

// Every item gets this page. What does not apply to an item is disabled in DoLoad instead.
bool TPlaybackEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>&, const TRef<ISerializable>&) {
  return true;
}

void TPlaybackEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  if (!fItem) return;
  // Set before the first control changes and cleared on both ways out. If it stayed true after an
  // exception, later tempo and pitch changes would no longer reach the item.
  fLoading = true;
  try {
    cbTiming->setCurrentIndex(static_cast<int>(fItem->GetTiming()));
    // The fixed time is a day count whose fraction is the time of day, so 0.75 means 18:00.
    // Subtracting the floor keeps the fraction from going negative: -0.25 becomes 0.75.
    double fraction = fItem->GetFixTime() - std::floor(fItem->GetFixTime());
    // The remainder catches a fraction that rounds up to a full day: 86399999.9 ms rounds to
    // 86400000, which QTime does not accept, and becomes 0, midnight.
    const int ms = static_cast<int>(std::llround(fraction * kPlaybackMsPerDay)) % static_cast<int>(kPlaybackMsPerDay);
    dtpFixTime->setTime(QTime::fromMSecsSinceStartOfDay(ms));
    const TPlaylistItemOptions options = fItem->GetOptions();
    cbHourly->setChecked(options.Contains(pioHourlyFixTime));
    // A time frame below 1 is shown as an empty box, and DoSave reads an empty box as 0.
    const int32_t frame = fItem->GetFixTimeFrame();
    edTimeFrame->setText(frame < 1 ? QString() : QString::number(frame));
    for (int row = 0; row < clbOptions->count(); ++row) {
      QListWidgetItem* entry = clbOptions->item(row);
      const auto option = static_cast<TPlaylistItemOption>(entry->data(Qt::UserRole).toInt());
      entry->setCheckState(options.Contains(option) ? Qt::Checked : Qt::Unchecked);
    }
    // The editors work on the clone's lists themselves.
    fStartActionsForm->SetActionList(fItem->GetStartActions());
    fStopActionsForm->SetActionList(fItem->GetStopActions());
    if (fItem->IsPlayable()) {
      EnableGroupBoxCaption(gbSettings, true);
      // The item counts seconds and the box milliseconds, so 1.25 s is shown as 1250. The spin box
      // limits the value to its range of 0 to 30000.
      seFade->setValue(static_cast<int>(std::lround(fItem->GetFadeDuration() * 1000)));
      edAmplification->setText(PlaybackAmplificationText(fItem->GetAmplification()));
      const bool cueable = fItem->IsCueable();
      seTempo->setEnabled(cueable);
      sePitch->setEnabled(cueable);
      // Tempo and pitch belong to cueable items only. For others the boxes show 0 and are
      // disabled, and DoSave leaves the item's values alone.
      seTempo->setValue(cueable ? static_cast<int>(std::lround(fItem->GetTempo())) : 0);
      sePitch->setValue(cueable ? static_cast<int>(std::lround(fItem->GetPitch())) : 0);
    } else {
      EnableGroupBoxCaption(gbSettings, false);
      seTempo->setValue(0);
      sePitch->setValue(0);
    }
    btnNormalize->setEnabled(fItem->IsFile() && fAutoCueEngine);
  } catch (...) {
    fLoading = false;
    throw;
  }
  fLoading = false;
  // Called by hand because currentIndexChanged is not sent when the loaded timing equals the one
  // already selected.
  UpdateTimingControls();
}

// Writes the controls back to the item. Amplification and the action lists are not written here,
// since they have reached the item already.
void TPlaybackEditPlaylistItemPageForm::DoSave() {
  TBaseEditPlaylistItemPageForm::DoSave();
  if (!fItem) return;
  // currentIndex is -1 when nothing is selected, so it is raised to 0, the first timing.
  fItem->SetTiming(static_cast<TTiming>(std::max(0, cbTiming->currentIndex())));
  // The inverse of DoLoad without a date part: 06:00:00 is 21600000 ms, which gives 0.25.
  fItem->SetFixTime(dtpFixTime->time().msecsSinceStartOfDay() / kPlaybackMsPerDay);
  fItem->SetFixTimeFrame(PlaybackIntegerOf(edTimeFrame->text(), 0));
  if (fItem->IsPlayable()) {
    fItem->SetFadeDuration(seFade->value() / 1000.0);
    if (fItem->IsCueable()) {
      fItem->SetTempo(static_cast<float>(seTempo->value()));
      fItem->SetPitch(static_cast<float>(sePitch->value()));
    }
  }
  // The set is built anew from the check marks, so an unticked option is dropped. pioHourlyFixTime
  // has no row in the list and is added from its own box.
  TPlaylistItemOptions options;
  for (int row = 0; row < clbOptions->count(); ++row) {
    QListWidgetItem* entry = clbOptions->item(row);
    if (entry->checkState() == Qt::Checked)
      options.Include(static_cast<TPlaylistItemOption>(entry->data(Qt::UserRole).toInt()));
  }
  if (cbHourly->isChecked()) options.Include(pioHourlyFixTime);
  fItem->SetOptions(options);
}

// Only detaches the editors from the item's lists. Nothing is put back into the item here.
void TPlaybackEditPlaylistItemPageForm::DoCancel() {
  if (fStartActionsForm) fStartActionsForm->SetActionList(nullptr);
  if (fStopActionsForm) fStopActionsForm->SetActionList(nullptr);
}

// Refreshes just the values that act on the item at once, so timing, options and fade edits not
// yet saved survive. Without fLoading, a tempo of 12.6 would be shown as 13 and then written back
// as 13.
void TPlaybackEditPlaylistItemPageForm::ItemChange(int32_t) {
  if (!fItem) return;
  fLoading = true;
  if (fItem->IsPlayable()) edAmplification->setText(PlaybackAmplificationText(fItem->GetAmplification()));
  if (fItem->IsCueable()) {
    seTempo->setValue(static_cast<int>(std::lround(fItem->GetTempo())));
    sePitch->setValue(static_cast<int>(std::lround(fItem->GetPitch())));
  }
  fLoading = false;
}

// The fixed time and the hourly box apply to timHard and timSoft, the time frame to timSoft alone.
// An index of -1 matches neither value and disables all three controls.
void TPlaybackEditPlaylistItemPageForm::UpdateTimingControls() {
  const auto timing = static_cast<TTiming>(cbTiming->currentIndex());
  const bool fixed = timing == timHard || timing == timSoft;
  dtpFixTime->setEnabled(fixed);
  cbHourly->setEnabled(fixed);
  edTimeFrame->setEnabled(timing == timSoft);
}

void TPlaybackEditPlaylistItemPageForm::ShowAmplification() {
  if (fItem && fItem->IsPlayable()) edAmplification->setText(PlaybackAmplificationText(fItem->GetAmplification()));
}

// The one path by which typed text and arrow buttons change the amplification. Reading the value
// back afterwards puts the box into its two-decimal form and shows what the item really holds.
void TPlaybackEditPlaylistItemPageForm::SetAmplification(float iValue) {
  if (!fItem || !fItem->IsPlayable()) return;
  fItem->SetAmplification(iValue);
  ShowAmplification();
}

void TPlaybackEditPlaylistItemPageForm::AmplificationExit() {
  // 0 is passed as the fallback for text that cannot be read as a number.
  SetAmplification(static_cast<float>(StrToFloatDefAnySeparator(edAmplification->text().toStdString(), 0)));
}

void TPlaybackEditPlaylistItemPageForm::AmplificationUp() {
  // Steps by one and lands on a whole number: 2.3 becomes 3.3 and then 3. Halves go to the even
  // neighbour in the default rounding mode, so 2.5 becomes 3.5 and then 4.
  if (fItem && fItem->IsPlayable()) SetAmplification(static_cast<float>(std::nearbyint(fItem->GetAmplification() + 1.0)));
}

void TPlaybackEditPlaylistItemPageForm::AmplificationDown() {
  if (fItem && fItem->IsPlayable()) SetAmplification(static_cast<float>(std::nearbyint(fItem->GetAmplification() - 1.0)));
}

void TPlaybackEditPlaylistItemPageForm::NormalizeClick() {
  if (!fItem || !fAutoCueEngine) return;
  TRef<IProgressIndicator> progress(MakeRef<TProgressFormWrapper>(fInstance, true, 0, Tr("Normalize")).Get());
  fAutoCueEngine->NormalizeFile(fItem, progress);
  // Drops this reference to the progress indicator before the new amplification is shown.
  progress = nullptr;
  ShowAmplification();
}

}  // namespace tarvok::gui
