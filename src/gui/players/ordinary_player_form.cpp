// The player panel of a playlist's player: section, defaults and skin sections, the option menus,
// the player's text commands, buttons locked in automation and the loading of dropped lists.
#include "gui/players/ordinary_player_form.h"

#include <QAction>
#include <QMenu>

#include <cstdint>
#include <string_view>

#include "classes/factory.h"
#include "engine/ordinary_player_control.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/option_switches.h"
#include "gui/items/edit_item_form.h"
#include "instance/modules.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/item_creation.h"
#include "playlist/playback_control.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// iText with the characters that mean something in a pattern escaped.
std::string OrdinaryPanelQuoted(std::string_view iText) {
  // A backslash goes before each special character, so "P1.2" becomes "P1\.2" and the dot matches
  // only a dot. ExecuteCommand needs this to put the player's command ID into its patterns.
  std::string quoted;
  for (char c : iText) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

}  // namespace

TOrdinaryPlayerForm::TOrdinaryPlayerForm(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                                         const TRef<IPlaylistPlayerControl>& iPlayerControl,
                                         const TRef<IInstanceData>& iInstance)
    : TBasePlayerForm(iOwner, TRef<IPlayerControl>(iPlayerControl.Get()), iInstance),
      fPlaybackControl(iPlaybackControl) {
  // The defaults that the settings of the section are read over.
  fOptions = {poTruncateTime, poCueEditor, poFlashEOFWarning, poCueMode, poVolumeSlider};
  // The section is named after the playlist's index and then the player's, so player 1 of playlist
  // 0 reads "Player0_1". A missing control counts as index 0. The name has to stand before the
  // create step, which reads the settings from it.
  fConfigSection = Format("Player%d_%d", fPlaybackControl ? static_cast<int>(fPlaybackControl->GetIndex()) : 0,
                          fPlayerControl ? static_cast<int>(fPlayerControl->GetIndex()) : 0);
  fUsedButtons = TPlayerButtons::All();
  fWaveformOptions = {woVisible, woCurrentPositionLine, woCurrentPositionColor, woCueData, woMouseNavigation};
}

TOrdinaryPlayerForm::~TOrdinaryPlayerForm() = default;

// The base step goes first because CreateOptionMenus inserts into the popup menu and counts on the
// entries already there. fAdvancedCoreModule may stay null; LoadFromPlaylist then loads single
// items only.
void TOrdinaryPlayerForm::AfterConstruction() {
  TBasePlayerForm::AfterConstruction();
  fAdvancedCoreModule = FindModule<IAdvancedCoreModule>(Supports<ITarvokInstance>(fInstance), false);
  CreateOptionMenus();
  if (fPlaybackControl) fMessageQueue->BeginObserve(fPlaybackControl.Get());
}

// The playback control's observation is ended here because it was begun in this class; the base
// ends only its own.
void TOrdinaryPlayerForm::BeforeDestruction() {
  if (fMessageQueue && fPlaybackControl) fMessageQueue->EndObserve(fPlaybackControl.Get());
  TBasePlayerForm::BeforeDestruction();
}

// The panel's own section stands last, so its values win over those the sections before it share
// among panels.
void TOrdinaryPlayerForm::LoadSkin() { LoadSkinSections({"Player", "PlaylistPlayer", fConfigSection}); }

// iFeature is a bit position, not a mask. An instance that does not support ITarvokInstance is
// judged by kDefaultFeatures.
bool TOrdinaryPlayerForm::HasFeature(int iFeature) const {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const TTarvokFeatures features = instance ? instance->GetFeatures() : kDefaultFeatures;
  return (features & Bit(iFeature)) != 0;
}

// ---- buttons ------------------------------------------------------------------------------------------

void TOrdinaryPlayerForm::UpdateEnabledButtons() {
  // The automation alone drives the players of its playlist.
  if (fPlaybackControl && fPlaybackControl->GetAutomation()) {
    // The set is emptied and the base step skipped, so nothing the base works out can enable a
    // button while automation is on.
    fEnabledButtons = {};
    return;
  }
  TBasePlayerForm::UpdateEnabledButtons();
}

// ---- the option menus -----------------------------------------------------------------------------------

void TOrdinaryPlayerForm::CreateOptionMenus() {
  // Each submenu is a child of mnuPopup and is deleted with it. The handler passes the submenu
  // along with the entry, because MenuClick tells by the submenu which option set the entry
  // belongs to.
  const auto submenu = [this](const char* iCaption, const char* iName) {
    auto* menu = new QMenu(QString::fromStdString(Tr(iCaption)), mnuPopup);
    menu->setObjectName(QString::fromLatin1(iName));
    connect(menu, &QMenu::triggered, this, [this, menu](QAction* iEntry) { MenuClick(menu, iEntry); });
    return menu;
  };
  miPlayerControlOptions = submenu("Options", "miPlayerControlOptions");
  miPlayerOptions = submenu("GUI Options", "miPlayerOptions");
  miProgressBarOptions = submenu("Progress Bar", "miProgressBarOptions");
  miWaveformOptions = submenu("Waveform", "miWaveformOptions");
  miPeakmeterOptions = submenu("Peakmeter", "miPeakmeterOptions");
  miItemTypes = submenu("Item Types", "miItemTypes");

  // The submenus are filled with empty sets, so no tick means anything until UpdateOptionMenus
  // runs at the end.
  TGUIEnumSet<TPlayerControlOptions>::ToSubMenu(miPlayerControlOptions, {});
  // The filtered set decides which options get an entry; poDragging gets none.
  TPlayerOptions guiOptions = TPlayerOptions::All();
  guiOptions.Exclude(poDragging);
  TGUIEnumSet<TPlayerOptions>::ToSubMenuFiltered(miPlayerOptions, {}, guiOptions);
  TGUIEnumSet<TProgressBarOptions>::ToSubMenuFiltered(miProgressBarOptions, {},
                                                      {pboEnabled, pboRamp, pboSplit, pboNearestRamp});
  TWaveformOptions waveform = TWaveformOptions::All();
  waveform.Exclude(woCueDataTest).Exclude(woTitles);
  TGUIEnumSet<TWaveformOptions>::ToSubMenuFiltered(miWaveformOptions, {}, waveform);
  TGUIEnumSet<TPeakmeterOptions>::ToSubMenu(miPeakmeterOptions, {});
  TGUIEnumSet<TPlaylistItemTypes>::ToSubMenu(miItemTypes, {});

  // Between the base menu's two separators: PFL, -, the options, -, Item Types, -, Properties.
  QAction* before = mnuPopup->actions().at(2);
  // Inserting each one before the same fixed action keeps the order of this list. That action is
  // the base menu's second separator, which ends up between Item Types and Properties.
  for (QMenu* menu : {miPlayerControlOptions, miPlayerOptions, miProgressBarOptions, miWaveformOptions,
                      miPeakmeterOptions})
    mnuPopup->insertMenu(before, menu);
  mnuPopup->insertSeparator(before);
  mnuPopup->insertMenu(before, miItemTypes);
  // Connected after the base's handler, so the ticks are set after the base behaviour.
  connect(mnuPopup, &QMenu::aboutToShow, this, [this] { UpdateOptionMenus(); });
  UpdateOptionMenus();
}

// Sets the visibility and ticks from the current values each time the popup opens, since options
// also change by text command and not only through these menus.
void TOrdinaryPlayerForm::UpdateOptionMenus() {
  // This is the first submenu CreateOptionMenus makes, so while it is null there is nothing to
  // update.
  if (miPlayerControlOptions == nullptr) return;
  const bool runtime = HasFeature(mfRuntimePlayerOptions);
  // The waveform display comes with the graphical cueing module; its panel holds it when present.
  const bool waveform = pnlWaveform->findChild<QWidget*>() != nullptr;
  // A submenu's menuAction is its entry in the popup, so hiding it takes the whole submenu away.
  // The Peakmeter and Item Types entries do not depend on the feature.
  miPlayerControlOptions->menuAction()->setVisible(runtime);
  miPlayerOptions->menuAction()->setVisible(runtime);
  miProgressBarOptions->menuAction()->setVisible(runtime);
  miWaveformOptions->menuAction()->setVisible(runtime && waveform);
  if (fPlayerControl) CheckOptionEntries(miPlayerControlOptions, fPlayerControl->GetOptions());
  CheckOptionEntries(miPlayerOptions, fOptions);
  CheckOptionEntries(miProgressBarOptions, fProgressBarOptions);
  CheckOptionEntries(miWaveformOptions, fWaveformOptions);
  CheckOptionEntries(miPeakmeterOptions, fPeakmeterOptions);
  // Only a playlist player has item types to load automatically; for another player the ticks stay
  // as they are.
  if (TRef<IPlaylistPlayerControl> player = Supports<IPlaylistPlayerControl>(fPlayerControl))
    CheckOptionEntries(miItemTypes, player->GetAutoLoadItemTypes());
}

// Every branch works the same way: it takes the set in force, lets OptionEntryClicked derive the
// new one from the clicked entry, and hands that to the setter. Nothing is kept in the menu
// itself, so the ticks are only a view of the sets.
void TOrdinaryPlayerForm::MenuClick(QMenu* iMenu, QAction* iEntry) {
  RunGuarded(
      [&] {
        if (iMenu == miPlayerControlOptions) {
          if (!fPlayerControl) return;
          fPlayerControl->SetOptions(OptionEntryClicked(fPlayerControl->GetOptions(), iEntry));
          UpdateDisplay();
          update();
        } else if (iMenu == miPlayerOptions) {
          SetOptions(OptionEntryClicked(fOptions, iEntry));
          UpdateDisplay();
          // The GUI options can change the height the panel needs, so its owner is told to ask
          // OptimalHeight again. The player's own options above raise no such signal.
          emit OnAppearanceChanged();
          update();
        } else if (iMenu == miProgressBarOptions) {
          SetProgressBarOptions(OptionEntryClicked(fProgressBarOptions, iEntry));
        } else if (iMenu == miWaveformOptions) {
          SetWaveformOptions(OptionEntryClicked(fWaveformOptions, iEntry));
        } else if (iMenu == miPeakmeterOptions) {
          SetPeakmeterOptions(OptionEntryClicked(fPeakmeterOptions, iEntry));
        } else if (iMenu == miItemTypes) {
          // The interface is asked for again at the click, as the submenu exists for players
          // without it too; for those the click does nothing.
          if (TRef<IPlaylistPlayerControl> player = Supports<IPlaylistPlayerControl>(fPlayerControl))
            player->SetAutoLoadItemTypes(OptionEntryClicked(player->GetAutoLoadItemTypes(), iEntry));
        }
      },
      this);
}

// ---- drops ----------------------------------------------------------------------------------------------

bool TOrdinaryPlayerForm::CanDropFrom(QObject* iSource) {
  // Entries from inside a container of this playlist belong to that container.
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource); source != nullptr && fPlaybackControl)
    if (source->GetDragDataLevel(TRef<IBaseList>(fPlaybackControl.Get())) > 0) return false;
  // A source that gives no drag level, or a level of 0 or below, still has to pass the base's
  // checks.
  return TBasePlayerForm::CanDropFrom(iSource);
}

// Turns the dropped list into the one item a player can hold. Three entries become a container of
// three when the advanced module is present, a hook container when Shift was held as well, and
// without the module just the first entry, the rest being ignored.
void TOrdinaryPlayerForm::LoadFromPlaylist(const TRef<IPlaylist>& iPlaylist) {
  if (!fPlayerControl || !iPlaylist || iPlaylist->GetCount() == 0) return;
  try {
    TRef<IPlaylistItem> item;
    // Shift is tested before the count, so even a single entry becomes a hook container.
    // fDropModifiers holds the keys of the drop being loaded, not those pressed now.
    if (fAdvancedCoreModule && (fDropModifiers & Qt::ShiftModifier)) {
      item = TRef<IPlaylistItem>(CreateHookContainer(fInstance, iPlaylist).Get());
    } else if (fAdvancedCoreModule && iPlaylist->GetCount() > 1) {
      TRef<IContainerPlaylistItem> container =
          fInstance->GetFactory()->GetModelCreators()->CreateContainerPlaylistItem(fInstance);
      container->GetPlaylist()->Copy(iPlaylist);
      item = TRef<IPlaylistItem>(container.Get());
    } else {
      item = iPlaylist->GetItem(0);
    }
    fPlayerControl->Open(item, nullptr);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    // A failure while building the container or opening the item is reported here and goes no
    // further. EAbort has its own empty handler above, so an aborted load ends without a message.
    MessageDialogEx(Format(Tr("Error loading player: %s"), e.what()), TMsgDlgType::Error, Tr("Error"), 0, 0,
                    {Tr("OK")}, this);
  }
}

// ---- notifications and commands -------------------------------------------------------------------------

void TOrdinaryPlayerForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (fPlaybackControl && iMessage->GetSender() == fPlaybackControl->GetObjectID()) {
    // The automation switch changes which buttons may be pressed; no player notification follows it.
    if (type == "PLAYLIST_CHANGE" || type == "PLAYBACKCONTROL_AUTOMATIONON" || type == "PLAYBACKCONTROL_AUTOMATIONOFF")
      UpdateDisplay();
    // Every message of the playback control ends here, also the types not listed above, so none of
    // them reaches the EXECUTE branch or the base.
    return;
  }
  if (type == "EXECUTE") {
    // The command text is the first data value; an EXECUTE without data is dropped and is not
    // passed to the base either.
    if (iMessage->GetDataCount() > 0) ExecuteCommand(iMessage->GetData(0).AsString());
    return;
  }
  TBasePlayerForm::DoProcessMessage(iMessage);
}

// Commands begin with the player's command ID. One that carries another ID or an unknown word
// matches nothing below and has no effect, so a panel can be sent commands meant for others.
void TOrdinaryPlayerForm::ExecuteCommand(const std::string& iCommand) {
  // ExtraPFL relies on this check, as it uses fPlayerControl without testing it.
  if (!fPlayerControl) return;
  const std::string id = fPlayerControl->GetCommandID();
  if (iCommand == id + " EXTRAPFL ON") return ExtraPFL(TExtraPFLCommand::On);
  if (iCommand == id + " EXTRAPFL OFF") return ExtraPFL(TExtraPFLCommand::Off);
  if (iCommand == id + " EXTRAPFL ON/OFF") return ExtraPFL(TExtraPFLCommand::Toggle);

  // Group 1 is the option's key and group 2 the switch word. In "P1 GUIOPTION X ON/OFF" they are
  // "X" and "ON/OFF": the closing $ keeps the plain ON from matching the front of ON/OFF.
  const std::string tail = R"(\s+(.*)\s+(ON|OFF|ON/OFF)$)";
  TTarvokRegExpr expression;
  if (expression.Matches("^" + OrdinaryPanelQuoted(id) + " GUIOPTION" + tail, iCommand)) {
    TPlayerOption option;
    // An unknown key ends the command before anything is changed or signalled.
    if (!OptionKeyMember<TPlayerOptions>(expression.GetMatch(1), option)) return;
    SetOptions(OptionSwitched(fOptions, option, expression.GetMatch(2)));
    UpdateDisplay();
    emit OnAppearanceChanged();
  } else if (expression.Matches("^" + OrdinaryPanelQuoted(id) + " PROGRESSBAR" + tail, iCommand)) {
    TProgressBarOption option;
    if (!OptionKeyMember<TProgressBarOptions>(expression.GetMatch(1), option)) return;
    // Through the setter, so that the bar shows or hides as the menu makes it.
    SetProgressBarOptions(OptionSwitched(fProgressBarOptions, option, expression.GetMatch(2)));
    UpdateDisplay();
    emit OnAppearanceChanged();
  }
}

void TOrdinaryPlayerForm::ExtraPFL(TExtraPFLCommand iCommand) {
  // The feature gates all three commands, Off included.
  if (!HasFeature(mfExtraPFL)) return;
  TRef<IPlaylistItem> item = fPlayerControl->GetItem();
  if (!item) return;
  // Closing needs only the item, so it is done before the metadata and the play state are fetched.
  if (iCommand == TExtraPFLCommand::Off) {
    CloseExtraPFL(item);
    return;
  }
  TRef<ISerializable> metadata;
  // The metadata stays null without a playback control, or when what it returns for the item
  // cannot be serialized, and is passed on like that.
  if (fPlaybackControl) metadata = Supports<ISerializable>(fPlaybackControl->GetMetadataOfItem(item));
  // True only if the player is playing at the moment of the command; a state such as paused or
  // loaded gives false.
  const bool endMon = fPlayerControl->GetState() == psPlaying;
  RunGuarded(
      [&] {
        // Off has already returned, so the else branch can only be Toggle.
        if (iCommand == TExtraPFLCommand::On)
          OpenExtraPFL(window(), fInstance, item, metadata, endMon);
        else
          ToggleExtraPFL(window(), fInstance, item, metadata, endMon);
      },
      this);
}

}  // namespace tarvok::gui
