// The action configuration base: the "Options" page every action's dialog shows.
#include "gui/events/action_config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gui/base/translated_text.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// Shows and saves the options that actions have in common: title, variable substitution, time
// adjustment and affected playlist. Loading remembers the stored offset and playlist entry, and
// saving replaces them only when the user has changed the controls, so values the controls cannot
// show survive. The signed offset is split into a time of day and a direction and put together
// again at saving. The conversion here turns a fraction of a day into whole seconds, so 0.5 gives
// 43200.
int32_t TimeOfDayToSeconds(double iDayFraction) {
  // nearbyint rounds in the default mode, to nearest with halves to even.
  return static_cast<int32_t>(std::nearbyint(iDayFraction * 24.0 * 60.0 * 60.0));
}

TBaseActionConfigForm::TBaseActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                             const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle("Configure Action");
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);
  tsOptions = AddPage("Options");
  tsOptions->setObjectName("tsOptions");

  gbTitle = AddGroup(tsOptions, "Custom Title", "gbTitle");
  edTitle = new QLineEdit(gbTitle);
  edTitle->setObjectName("edTitle");
  gbTitle->layout()->addWidget(edTitle);

  gbOptions = AddGroup(tsOptions, "Options", "gbOptions");
  cbUseVariables = new QCheckBox("Enable substitution of variables", gbOptions);
  cbUseVariables->setObjectName("cbUseVariables");
  gbOptions->layout()->addWidget(cbUseVariables);

  gbTimeOffset = AddGroup(tsOptions, "Time Adjustment", "gbTimeOffset");
  lblTimeOffset = new QLabel("While executing the action, adjust the internal clock by", gbTimeOffset);
  lblTimeOffset->setObjectName("lblTimeOffset");
  gbTimeOffset->layout()->addWidget(lblTimeOffset);
  auto* offsetRow = new QHBoxLayout();
  dtkTimeOffset = new QTimeEdit(gbTimeOffset);
  dtkTimeOffset->setObjectName("dtkTimeOffset");
  dtkTimeOffset->setDisplayFormat("HH:mm:ss");
  rbTimeOffsetForward = new QRadioButton("forward", gbTimeOffset);
  rbTimeOffsetForward->setObjectName("rbTimeOffsetForward");
  rbTimeOffsetForward->setChecked(true);
  rbTimeOffsetBackward = new QRadioButton("backward", gbTimeOffset);
  rbTimeOffsetBackward->setObjectName("rbTimeOffsetBackward");
  offsetRow->addWidget(dtkTimeOffset);
  offsetRow->addWidget(rbTimeOffsetForward);
  offsetRow->addWidget(rbTimeOffsetBackward);
  offsetRow->addStretch(1);
  static_cast<QVBoxLayout*>(gbTimeOffset->layout())->addLayout(offsetRow);

  gbPlaylist = AddGroup(tsOptions, "Affected Playlist", "gbPlaylist");
  cbPlaylist = new QComboBox(gbPlaylist);
  cbPlaylist->setObjectName("cbPlaylist");
  gbPlaylist->layout()->addWidget(cbPlaylist);
  static_cast<QVBoxLayout*>(tsOptions->layout())->addStretch(1);

  // Radio buttons of one parent exclude each other, so watching "backward" alone catches a change
  // of direction either way. The flag is also set when code changes these controls, which is why
  // DoLoad resets it.
  auto touched = [this] { fTimeOffsetTouched = true; };
  connect(dtkTimeOffset, &QTimeEdit::timeChanged, this, touched);
  connect(rbTimeOffsetBackward, &QRadioButton::toggled, this, touched);
}

QWidget* TBaseActionConfigForm::AddPage(const char* iCaption, int iIndex) {
  auto* page = new QWidget(pcMain);
  new QVBoxLayout(page);
  // insertTab appends the page when iIndex is out of range, for example -1.
  pcMain->insertTab(iIndex, page, TrQ(iCaption));
  return page;
}

// iPage must have a QVBoxLayout, as the pages of AddPage do, because the cast is unchecked.
QGroupBox* TBaseActionConfigForm::AddGroup(QWidget* iPage, const char* iCaption, const char* iName) {
  auto* group = new QGroupBox(TrQ(iCaption), iPage);
  group->setObjectName(iName);
  new QVBoxLayout(group);
  static_cast<QVBoxLayout*>(iPage->layout())->addWidget(group);
  return group;
}

// Without an instance or its engine info the count is 0, and only "Default playlist" is offered.
int TBaseActionConfigForm::PlaylistCount() const {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IEngineInfo> info = instance ? instance->GetEngineInfo() : nullptr;
  return info ? std::max(0, info->GetPlaybackControlCount()) : 0;
}

void TBaseActionConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IAction> action = Supports<IAction>(fObject);
  // Cleared first, so that loading again does not double the entries.
  cbPlaylist->clear();
  cbPlaylist->addItem(TrQ("Default playlist"));
  const int count = PlaylistCount();
  for (int i = 1; i <= count; ++i) cbPlaylist->addItem(QString::fromStdString(Format(Tr("Playlist %d"), i)));
  if (!action) return;

  setWindowTitle(QString::fromStdString(Format(Tr("Configure Action - %s"), action->GetCaption().c_str())));
  edTitle->setText(QString::fromStdString(action->GetTitle()));
  cbUseVariables->setChecked(action->GetUseVariables());

  fLoadedTimeOffset = action->GetTimeOffset();
  // Widened to 64 bits before the sign is dropped, because the magnitude of the smallest 32-bit
  // number does not fit into 32 bits.
  const int64_t seconds = std::llabs(static_cast<int64_t>(fLoadedTimeOffset));
  rbTimeOffsetBackward->setChecked(fLoadedTimeOffset < 0);
  rbTimeOffsetForward->setChecked(fLoadedTimeOffset >= 0);
  // The control holds less than one day, so whole days are cut off: -90000 shows as 01:00:00
  // backward.
  dtkTimeOffset->setTime(QTime(0, 0).addSecs(static_cast<int>(seconds % 86400)));
  // Must come after the controls are set, since setting them raises the flag.
  fTimeOffsetTouched = false;

  fLoadedPlaylist = action->GetPlaylist();
  // Entries lie one above the stored number. With two playlists, -1 gives entry 0 (the default), 0
  // gives entry 1 and 1 gives entry 2; a stored 5 has no entry and becomes -1, which leaves the
  // box without a selection.
  fLoadedPlaylistEntry = fLoadedPlaylist >= -1 && fLoadedPlaylist < count ? fLoadedPlaylist + 1 : -1;
  cbPlaylist->setCurrentIndex(fLoadedPlaylistEntry);
}

void TBaseActionConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IAction> action = Supports<IAction>(fObject);
  if (!action) return;
  action->SetTitle(edTitle->text().toStdString());
  action->SetUseVariables(cbUseVariables->isChecked());
  // An untouched offset is written back as loaded. Reading the controls would turn -90000 into
  // -3600.
  if (fTimeOffsetTouched) {
    // 01:00:00 is 3600000 ms, about 0.0416667 of a day; the rounding in the conversion absorbs the
    // error of the division and gives 3600.
    const int32_t seconds = TimeOfDayToSeconds(dtkTimeOffset->time().msecsSinceStartOfDay() / 86400000.0);
    action->SetTimeOffset(rbTimeOffsetBackward->isChecked() ? -seconds : seconds);
  } else {
    action->SetTimeOffset(fLoadedTimeOffset);
  }
  // No entry chosen, or the one shown at loading: the stored number stays.
  const int entry = cbPlaylist->currentIndex();
  // Undoes the shift made at loading: entry 0 is stored as -1 and "Playlist 1" as 0.
  if (entry >= 0 && entry != fLoadedPlaylistEntry) action->SetPlaylist(entry - 1);
}

}  // namespace tarvok::gui
