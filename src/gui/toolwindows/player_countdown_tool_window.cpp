// The player countdown window and its dialog.
#include "gui/toolwindows/player_countdown_tool_window.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "classes/configuration.h"
#include "classes/interface_list.h"
#include "classes/text_functions.h"
#include "engine/player_control.h"
#include "gui/base/translated_text.h"
#include "playlist/audio_source.h"
#include "playlist/playlist_item.h"
#include "playlist/templates.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The player on air that started last, or null.
TRef<IPlayerControl> FirstActivePlayer(IEngine& iEngine) {
  // The list is locked while it is walked, and the reference in found is taken before the unlock,
  // so the player can be used afterwards. Entries that are not an IPlayerControl are passed over;
  // a missing list or one without a player gives null.
  TRef<IInterfaceList> players = iEngine.GetActivePlayers();
  if (!players) return nullptr;
  TRef<IPlayerControl> found;
  players->Lock();
  for (int i = 0; i < players->GetCount() && !found; ++i) found = Supports<IPlayerControl>(players->Get(i));
  players->Unlock();
  return found;
}

std::string Span(const std::string& iFormat, TTimeValue iSeconds) { return FormatTimeValue(iFormat, false, iSeconds); }

}  // namespace

// The separator is read once, at construction, so a changed setting reaches only windows made
// later. Without an instance or configuration fRampSeparator keeps its initial value.
TPlayerCountdownToolWindowForm::TPlayerCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  SetTimeFormat("nn:ss");
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr)
    fRampSeparator = config->ReadString(ccGUI, "General", "RampSeparator", "/");
}

// The countdown type is part of the caption, so several of these windows with different types can
// be told apart.
std::string TPlayerCountdownToolWindowForm::GetCaption() {
  return FormClassAttributes().Description + " (" + TEnum<TPlayerCountdownType>::ToCaption(fCountdownType) + ")";
}

TBaseConfigForm* TPlayerCountdownToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TPlayerCountdownToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

// Adds to the values object the base class made. Type and options are stored by key, not by
// ordinal, and each option gets its own on/off entry, written even when off, so that SetConfig can
// tell "off" from "not stored".
TRef<IConfigValues> TPlayerCountdownToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseTimeToolWindowForm::GetConfig();
  values->WriteString("CountdownType", TEnum<TPlayerCountdownType>::ToKey(fCountdownType));
  for (int i = 0; i < TEnum<TPlayerCountdownOption>::kCount; ++i) {
    const TPlayerCountdownOption option = TEnum<TPlayerCountdownOption>::FromOrd(i);
    values->WriteOnOff(TEnum<TPlayerCountdownOption>::ToKey(option), fCountdownOptions.Contains(option));
  }
  return values;
}

void TPlayerCountdownToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseTimeToolWindowForm::SetConfig(iConfig);
  // The base class is given the null as well; only this class's own settings are left alone.
  if (!iConfig) return;
  // Only the exact words: FromKey would take any case.
  const std::string type = iConfig->ReadString("CountdownType", "");
  // A missing or unknown word matches no key, and the present type stays.
  for (int i = 0; i < TEnum<TPlayerCountdownType>::kCount; ++i)
    if (type == TEnum<TPlayerCountdownType>::ToKey(TEnum<TPlayerCountdownType>::FromOrd(i)))
      fCountdownType = TEnum<TPlayerCountdownType>::FromOrd(i);
  // The present membership serves as the default, so an option without an entry keeps its state
  // instead of being switched off.
  for (int i = 0; i < TEnum<TPlayerCountdownOption>::kCount; ++i) {
    const TPlayerCountdownOption option = TEnum<TPlayerCountdownOption>::FromOrd(i);
    if (iConfig->ReadOnOff(TEnum<TPlayerCountdownOption>::ToKey(option), fCountdownOptions.Contains(option)))
      fCountdownOptions.Include(option);
    else
      fCountdownOptions.Exclude(option);
  }
}

// An empty result means there is nothing to count, and UpdateTime uses it to hide the window. The
// checks go from the instance down to the item, and the first one that fails ends in the empty
// text.
std::string TPlayerCountdownToolWindowForm::GetTimeText() {
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const TRef<IEngine> engine = instance ? instance->GetEngine() : nullptr;
  const TRef<IPlayerControl> player = engine ? FirstActivePlayer(*engine) : nullptr;
  if (!player) return "";
  // Held until the return, so that source, state and position belong together. The lock is
  // declared after player and is therefore released before that reference is.
  TReadLock lock(*player);
  const TRef<IAudioSource> source = player->GetSource();
  if (!source || !source->IsCueable()) return "";
  const TRef<IPlaylistItem> item = source->GetItem();
  if (!item || !item->IsPlayable() || !item->IsCueable()) return "";
  const TPlayerState state = player->GetState();
  // Only the ramp and EOF types ask for this. The others also show a time while the player is in
  // another state, such as paused.
  const bool sounding = state == psPlaying || state == psFading;
  const std::string& format = TimeFormat();
  const TTimeValue end = item->GetEffectiveDisplayEnd();
  const TTimeValue position = source->GetPosition();
  switch (fCountdownType) {
    case pctRemain:
      // Past the display end the countdown stands at zero: end 180 and position 181.5 give 0, not
      // -1.5.
      return Span(format, std::max(end - position, 0.0));
    case pctElapsed:
      // Counted from the cue-in point, not from the start of the audio: cue-in 2 and position 12
      // give 10 seconds.
      return Span(format, position - item->GetCuePosition(ptCueIn));
    case pctDuration:
      return Span(format, item->GetEffectiveDisplayDuration());
    case pctRamp:
      if (!sounding) return "";
      return FormatRampDurations(item, source, format, fRampSeparator, false, false,
                                 fCountdownOptions.Contains(pcoNearestRamp));
    case pctEOF: {
      // With end 200 and warning 15 the text is empty up to position 185, shows 10 seconds at 190
      // and zero at 200. Beyond 200 it is "EOF" or empty, as the option says. A warning of 0 or
      // less switches this type off.
      const TTimeValue warning = player->GetEOFWarning();
      if (!sounding || warning <= 0 || position <= end - warning) return "";
      if (position <= end) return Span(format, end - position);
      return fCountdownOptions.Contains(pcoEOFWarningAfterEffectiveEnd) ? "EOF" : "";
    }
    case pctOutro: {
      // An outro position of 0 or less counts as none. With the outro at 170, position 150 shows
      // 20 seconds, and from 170 on the text is empty.
      const TTimeValue outro = item->GetCuePosition(ptOutro);
      return outro > 0 && outro > position ? Span(format, outro - position) : "";
    }
  }
  // Each case above returns, so this is reached only with a type that none of them names.
  return "";
}

// The base class goes first, because the decision rests on the text the panel holds after its
// update. The window is hidden only if that text is empty and AutoHide is on; without AutoHide it
// stays visible with an empty panel.
void TPlayerCountdownToolWindowForm::UpdateTime() {
  TBaseTimeToolWindowForm::UpdateTime();
  ShowWhile(!(fPanel->Text().empty() && AutoHide()));
}

// ---- TPlayerCountdownToolWindowConfigForm ---------------------------------------------------------

TPlayerCountdownToolWindowConfigForm::TPlayerCountdownToolWindowConfigForm(QWidget* iOwner,
                                                                           TBaseToolWindowForm* iForm,
                                                                           const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowConfigForm(iOwner, iForm, iInstance) {
  // Both constructors build the same controls, and filling them is left to DoLoad.
  BuildControls();
}

TPlayerCountdownToolWindowConfigForm::TPlayerCountdownToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                                           const TRef<IInterface>& iObject,
                                                                           const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

void TPlayerCountdownToolWindowConfigForm::BuildControls() {
  SetTimeFormats({"nn:ss", "nn:ss.zzz", "hh:nn:ss", "ss"});
  auto* page = new QWidget(pcMain);
  page->setObjectName("tsCountdown");
  // Index 1 makes this the second tab, behind the first page of the base dialog.
  pcMain->insertTab(1, page, TrQ("Countdown"));
  auto* layout = new QVBoxLayout(page);
  auto* typeGroup = new QGroupBox(TrQ("Countdown Type"), page);
  auto* typeLayout = new QVBoxLayout(typeGroup);
  cbCountdownType = new QComboBox(typeGroup);
  cbCountdownType->setObjectName("cbCountdownType");
  // Rows are added in ordinal order, so a row's index is the ordinal of its type. DoLoad and
  // DoSave convert by that alone; sorting the box or adding a row in front would select the wrong
  // type.
  for (int i = 0; i < TEnum<TPlayerCountdownType>::kCount; ++i)
    cbCountdownType->addItem(
        QString::fromStdString(TEnum<TPlayerCountdownType>::ToCaption(TEnum<TPlayerCountdownType>::FromOrd(i))));
  typeLayout->addWidget(cbCountdownType);
  layout->addWidget(typeGroup);
  auto* optionGroup = new QGroupBox(TrQ("Options"), page);
  auto* optionLayout = new QVBoxLayout(optionGroup);
  clbOptions = new QListWidget(optionGroup);
  clbOptions->setObjectName("clbOptions");
  // The same rule holds for this list: row i stands for the option with ordinal i.
  for (int i = 0; i < TEnum<TPlayerCountdownOption>::kCount; ++i) {
    auto* row = new QListWidgetItem(
        QString::fromStdString(TEnum<TPlayerCountdownOption>::ToCaption(TEnum<TPlayerCountdownOption>::FromOrd(i))),
        clbOptions);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    // Qt draws a check box only for an item that has a check state, so the flag above is not
    // enough by itself.
    row->setCheckState(Qt::Unchecked);
  }
  optionLayout->addWidget(clbOptions);
  layout->addWidget(optionGroup);
  layout->addStretch(1);
}

void TPlayerCountdownToolWindowConfigForm::DoLoad() {
  TBaseTimeToolWindowConfigForm::DoLoad();
  auto* form = dynamic_cast<TPlayerCountdownToolWindowForm*>(fForm);
  // If fForm is not a countdown window, the controls keep the state BuildControls gave them.
  if (!form) return;
  cbCountdownType->setCurrentIndex(TEnum<TPlayerCountdownType>::ToOrd(form->CountdownType()));
  for (int i = 0; i < clbOptions->count(); ++i)
    clbOptions->item(i)->setCheckState(
        form->CountdownOptions().Contains(TEnum<TPlayerCountdownOption>::FromOrd(i)) ? Qt::Checked : Qt::Unchecked);
}

void TPlayerCountdownToolWindowConfigForm::DoSave() {
  TBaseTimeToolWindowConfigForm::DoSave();
  auto* form = dynamic_cast<TPlayerCountdownToolWindowForm*>(fForm);
  if (!form) return;
  // An index of -1 means no selection; the form then keeps its type, as -1 is no valid ordinal.
  if (cbCountdownType->currentIndex() >= 0)
    form->SetCountdownType(TEnum<TPlayerCountdownType>::FromOrd(cbCountdownType->currentIndex()));
  // The set is built anew from the rows and replaces the old one whole, which is how an unchecked
  // option gets removed.
  TPlayerCountdownOptions options;
  for (int i = 0; i < clbOptions->count(); ++i)
    if (clbOptions->item(i)->checkState() == Qt::Checked) options.Include(TEnum<TPlayerCountdownOption>::FromOrd(i));
  form->SetCountdownOptions(options);
  // Shows the new type and options at once, and decides anew whether the window is visible.
  form->UpdateTime();
}

}  // namespace tarvok::gui
