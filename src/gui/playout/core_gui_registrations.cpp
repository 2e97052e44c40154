// The "CoreGUI" module's table of classes and its command lines.
#include "gui/playout/core_gui_registrations.h"

#include "classes/enums.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/config_dialog.h"
#include "gui/base/gui_tools.h"
#include "gui/base/gui_types.h"
#include "gui/base/player_types.h"
#include "gui/browsers/database_playlist_browser.h"
#include "gui/browsers/database_search_browser.h"
#include "gui/browsers/database_tree_view.h"
#include "gui/browsers/directory_browser.h"
#include "gui/browsers/playlist_browsers.h"
#include "gui/browsers/small_browsers.h"
#include "gui/config/audio_devices_page.h"
#include "gui/config/file_config_pages.h"
#include "gui/config/file_extensions_page.h"
#include "gui/config/folder_module_pages.h"
#include "gui/config/option_pages.h"
#include "gui/config/password_log_pages.h"
#include "gui/config/repository_directories_pages.h"
#include "gui/config/serial_ports_page.h"
#include "gui/config/standard_attribute_config.h"
#include "gui/config/system_list_pages.h"
#include "gui/cueing/cue_data_dialogs.h"
#include "gui/events/action_config.h"
#include "gui/events/action_config_dialogs.h"
#include "gui/events/database_action_config.h"
#include "gui/cueing/cue_editor.h"
#include "gui/cueing/text_cue_editor.h"
#include "gui/events/standard_actions_page.h"
#include "gui/items/edit_item_page.h"
#include "gui/items/item_editor_pages.h"
#include "gui/playlist/playback_tree_view.h"
#include "gui/playout/adjust_time_form.h"
#include "gui/playout/button_tool_window_config.h"
#include "gui/playout/cartwall_config_pages.h"
#include "gui/playout/gui_config_pages.h"
#include "gui/playout/main_window_class.h"
#include "gui/playout/standard_attributes_page.h"
#include "gui/toolwindows/comment_viewer_tool_window.h"
#include "gui/toolwindows/event_countdown_tool_window.h"
#include "gui/toolwindows/image_tool_window.h"
#include "gui/toolwindows/led_clock_tool_window.h"
#include "gui/toolwindows/onair_tool_window.h"
#include "gui/toolwindows/pfl_window.h"
#include "gui/toolwindows/player_countdown_tool_window.h"
#include "gui/toolwindows/static_text_tool_window.h"
#include "gui/toolwindows/time_tool_window.h"
#include "instance/main_window.h"
#include "platform/strformat.h"
#include "services/module.h"
#include "services/services.h"

namespace tarvok::gui {

namespace {

// An instantiation takes no arguments and returns the common factory-class type, so its address
// fits the Adapter field of a table row. Nothing is made when the table is built; the adapter
// comes into being when RegisterCoreGUIClasses calls the pointer. The four templates after this
// one that wrap a Get() pointer work the same way and differ in the kind of adapter they ask for.
template <class T>
TRef<IFactoryClass> ConfigForm() {
  // The returned reference is built from the raw pointer while the temporary adapter reference
  // still lives, that is, before the end of the full expression. Splitting this so that the
  // temporary ends first would leave the pointer without that holder.
  return TRef<IFactoryClass>(ConfigFormAdapterOf<T>().Get());
}

// For the rows under the configuration utility's key and under the control panel's key alike: a
// page listed in both gets its adapter from the same instantiation.
template <class T>
TRef<IFactoryClass> ConfigPage() {
  return TRef<IFactoryClass>(ConfigPageAdapterOf<T>().Get());
}

// For the item editor's pages. Their adapters differ from those of ConfigPage, so a page put in
// the table with the wrong template would be registered under a key whose users expect another
// adapter interface.
template <class T>
TRef<IFactoryClass> ItemEditorPage() {
  return TRef<IFactoryClass>(EditPlaylistItemPageAdapterOf<T>().Get());
}

// The cue editor row uses this one: its key is the interface ICueEditor, not an adapter interface
// as with the dialogs and pages.
template <class T>
TRef<IFactoryClass> InstanceForm() {
  return TRef<IFactoryClass>(InstanceFormAdapterOf<T>().Get());
}

// For tool windows, browsers and the separator. CreateAdapter's result is returned directly,
// without the detour through Get() that the other templates take.
template <class T>
TRef<IFactoryClass> InstanceObject() {
  return CreateAdapter<T>();
}

// Here T is itself the factory class, so an object of T is made with MakeRef and no adapter is put
// around it.
template <class T>
TRef<IFactoryClass> MainWindowClass() {
  return TRef<IFactoryClass>(MakeRef<T>().Get());
}

// Rows of classes that are not part of the program yet.
constexpr TRef<IFactoryClass> (*kNotBuilt)() = nullptr;

// Stands as the class name in three browser rows, which split the browsers into four groups. The
// repeated name causes no clash in registration, because RegisterCoreGUIClasses hands over the key
// and the adapter but not the name.
constexpr const char* kSeparator = "TDummyObject";

// The progress-bar options that commands switch; auto-hide is left to the window.
constexpr TProgressBarOption kCommandProgressBarOptions[] = {pboEnabled, pboRamp, pboSplit, pboNearestRamp};
// Appended directly to a prefix that ends in a space. "ON/OFF" is one word of the vocabulary, not
// a choice between the two before it.
constexpr const char* kSwitchWords[] = {"ON", "OFF", "ON/OFF"};

}  // namespace

// The table is built on the first call and kept, so the returned reference stays valid for later
// callers and must not be taken as a fresh copy. Building it stores keys, names and function
// pointers; no adapter is called, so asking for the table has no effect on a factory.
const std::vector<TCoreGUIRegistration>& CoreGUIRegistrationTable() {
  // Short names for the rows below. They are read once, while kTable is being initialised; later
  // calls compute them again but do not change the table.
  const TGUID cfg = IConfigFormAdapter::IID;
  const TGUID page = IConfigPageAdapter::IID;
  const TGUID panel = kControlPanelPageGUID;
  const TGUID item = IEditPlaylistItemPageAdapter::IID;
  // A new row belongs at the place where its class should appear among the rows of the same key;
  // rows of other keys in between do not matter. The name and the template argument are separate:
  // the compiler checks the argument, but a name that does not match it goes unnoticed. One class
  // may have rows under several keys, as TRecycleBinBrowserForm does, and the pages of the control
  // panel repeat pages of the configuration utility in an order of their own.
  static const std::vector<TCoreGUIRegistration> kTable = {
      // The dialogs of actions and cue markers.
      {cfg, "TBaseActionConfigForm", &ConfigForm<TBaseActionConfigForm>},
      {cfg, "TActionListActionConfigForm", &ConfigForm<TActionListActionConfigForm>},
      {cfg, "TBaseFileActionConfigForm", &ConfigForm<TBaseFileActionConfigForm>},
      {cfg, "TBaseStringActionConfigForm", &ConfigForm<TBaseStringActionConfigForm>},
      {cfg, "TComPortActionConfigForm", &ConfigForm<TComPortActionConfigForm>},
      {cfg, "TURLActionConfigForm", &ConfigForm<TURLActionConfigForm>},
      {cfg, "TStreamActionConfigForm", &ConfigForm<TStreamActionConfigForm>},
      {cfg, "TDatabaseActionConfigForm", &ConfigForm<TDatabaseActionConfigForm>},
      {cfg, "TDatabasePlaylistActionConfigForm", &ConfigForm<TDatabasePlaylistActionConfigForm>},
      {cfg, "TExecuteCommandActionConfigForm", &ConfigForm<TExecuteCommandActionConfigForm>},
      {cfg, "TDownloadFileActionConfigForm", &ConfigForm<TDownloadFileActionConfigForm>},
      {cfg, "TBaseCueDataItemConfigForm", &ConfigForm<TBaseCueDataItemConfigForm>},
      {cfg, "TTrackCueDataItemConfigForm", &ConfigForm<TTrackCueDataItemConfigForm>},
      {kNotificationScriptPluginKey, "TCoreGUINotificationScriptPlugin", kNotBuilt},
      // The modes of the configuration utility and the file tagger.
      {IMainWindowClass::IID, "TConfigMainWindowClass", &MainWindowClass<TConfigMainWindowClass>},
      {IMainWindowClass::IID, "TTagMainWindowClass", &MainWindowClass<TTagMainWindowClass>},
      // Tool windows and their dialogs.
      {kToolWindowKey, "TTimeToolWindowForm", &InstanceObject<TTimeToolWindowForm>},
      {kToolWindowKey, "TLEDClockToolWindowForm", &InstanceObject<TLEDClockToolWindowForm>},
      {kToolWindowKey, "THourCountdownToolWindowForm", &InstanceObject<THourCountdownToolWindowForm>},
      {kToolWindowKey, "TPlayerCountdownToolWindowForm", &InstanceObject<TPlayerCountdownToolWindowForm>},
      {kToolWindowKey, "TCommentViewerToolWindowForm", &InstanceObject<TCommentViewerToolWindowForm>},
      {kToolWindowKey, "TOnAirStatusToolWindowForm", &InstanceObject<TOnAirStatusToolWindowForm>},
      {kToolWindowKey, "TOnAirSwitchToolWindowForm", &InstanceObject<TOnAirSwitchToolWindowForm>},
      {kToolWindowKey, "TButtonToolWindowForm", &InstanceObject<TButtonToolWindowForm>},
      {kToolWindowKey, "TALButtonToolWindowForm", &InstanceObject<TALButtonToolWindowForm>},
      {kToolWindowKey, "TStaticTextToolWindowForm", &InstanceObject<TStaticTextToolWindowForm>},
      {kToolWindowKey, "TImageToolWindowForm", &InstanceObject<TImageToolWindowForm>},
      {kToolWindowKey, "TPFLToolWindowForm", &InstanceObject<TPFLToolWindowForm>},
      {cfg, "TBaseTimeToolWindowConfigForm", &ConfigForm<TBaseTimeToolWindowConfigForm>},
      {cfg, "TBaseTextToolWindowConfigForm", &ConfigForm<TBaseTextToolWindowConfigForm>},
      {cfg, "TCommentViewerToolWindowConfigForm", &ConfigForm<TCommentViewerToolWindowConfigForm>},
      {cfg, "TImageToolWindowConfigForm", &ConfigForm<TImageToolWindowConfigForm>},
      {cfg, "TLEDClockToolWindowConfigForm", &ConfigForm<TLEDClockToolWindowConfigForm>},
      {cfg, "TOnAirStatusToolWindowConfigForm", &ConfigForm<TOnAirStatusToolWindowConfigForm>},
      {cfg, "TPlayerCountdownToolWindowConfigForm", &ConfigForm<TPlayerCountdownToolWindowConfigForm>},
      {cfg, "TStaticTextToolWindowConfigForm", &ConfigForm<TStaticTextToolWindowConfigForm>},
      {cfg, "TButtonToolWindowConfigForm", &ConfigForm<TButtonToolWindowConfigForm>},
      {cfg, "TALButtonToolWindowConfigForm", &ConfigForm<TALButtonToolWindowConfigForm>},
      {cfg, "TStandardAttributeConfigForm", &ConfigForm<TStandardAttributeConfigForm>},
      // Browsers in three groups (file system and playlist files; database; clocks and comments),
      // then the recycle bin.
      {kBrowserKey, "TDirectoryBrowserForm", &InstanceObject<TDirectoryBrowserForm>},
      {kBrowserKey, "TDirectoryTreeBrowserForm", &InstanceObject<TDirectoryTreeBrowserForm>},
      {kBrowserKey, "TPlaylistFileBrowserForm", &InstanceObject<TPlaylistFileBrowserForm>},
      {kBrowserKey, kSeparator, &InstanceObject<TDummyObject>},
      {kBrowserKey, "TDatabaseBrowserForm", &InstanceObject<TDatabaseBrowserForm>},
      {kBrowserKey, "TDatabaseSearchBrowserForm", &InstanceObject<TDatabaseSearchBrowserForm>},
      {kBrowserKey, "TDatabasePlaylistBrowserForm", &InstanceObject<TDatabasePlaylistBrowserForm>},
      {kBrowserKey, kSeparator, &InstanceObject<TDummyObject>},
      {kBrowserKey, "TClockBrowserForm", &InstanceObject<TClockBrowserForm>},
      {kBrowserKey, "TLEDClockBrowserForm", &InstanceObject<TLEDClockBrowserForm>},
      {kBrowserKey, "TCommentViewerBrowserForm", &InstanceObject<TCommentViewerBrowserForm>},
      {kBrowserKey, kSeparator, &InstanceObject<TDummyObject>},
      {kBrowserKey, "TRecycleBinBrowserForm", &InstanceObject<TRecycleBinBrowserForm>},
      {kRecycleBinBrowserKey, "TRecycleBinBrowserForm", &InstanceObject<TRecycleBinBrowserForm>},
      {kDirectoryBrowserKey, "TDirectoryBrowserForm", &InstanceObject<TDirectoryBrowserForm>},
      {kDirectoryTreeBrowserKey, "TDirectoryTreeBrowserForm", &InstanceObject<TDirectoryTreeBrowserForm>},
      // The pages of the configuration utility.
      {page, "TAudioDevicesConfigPageForm", &ConfigPage<TAudioDevicesConfigPageForm>},
      {page, "TDatabasesConfigPageForm", &ConfigPage<TDatabasesConfigPageForm>},
      {page, "TRemotesConfigPageForm", &ConfigPage<TRemotesConfigPageForm>},
      {page, "TLogInterfacesConfigPageForm", &ConfigPage<TLogInterfacesConfigPageForm>},
      {page, "TStandardActionsConfigPageForm", &ConfigPage<TStandardActionsConfigPageForm>},
      {page, "TSerialPortsConfigPageForm", &ConfigPage<TSerialPortsConfigPageForm>},
      {page, "TPasswordsConfigPageForm", &ConfigPage<TPasswordsConfigPageForm>},
      {page, "TGlobalProgressBarConfigPageForm", &ConfigPage<TGlobalProgressBarConfigPageForm>},
      {page, "TSystemLogConfigPageForm", &ConfigPage<TSystemLogConfigPageForm>},
      {page, "TDataFoldersConfigPageForm", &ConfigPage<TDataFoldersConfigPageForm>},
      {page, "TFileImportConfigPageForm", &ConfigPage<TFileImportConfigPageForm>},
      {page, "TFileManagementConfigPageForm", &ConfigPage<TFileManagementConfigPageForm>},
      {page, "TSettingsConfigPageForm", &ConfigPage<TSettingsConfigPageForm>},
      {page, "TFileExtensionsConfigPageForm", &ConfigPage<TFileExtensionsConfigPageForm>},
      {page, "TCartwallGeneralConfigPageForm", &ConfigPage<TCartwallGeneralConfigPageForm>},
      {page, "TCartwallOptionsConfigPageForm", &ConfigPage<TCartwallOptionsConfigPageForm>},
      {page, "TCartwallFavoritesConfigPageForm", &ConfigPage<TCartwallFavoritesConfigPageForm>},
      {page, "TGUIConfigPageForm", &ConfigPage<TGUIConfigPageForm>},
      {page, "TBrowserConfigPageForm", &ConfigPage<TBrowserConfigPageForm>},
      {page, "TOptionsConfigPageForm", &ConfigPage<TOptionsConfigPageForm>},
      {page, "TFeaturesConfigPageForm", &ConfigPage<TFeaturesConfigPageForm>},
      {page, "TModulesConfigPageForm", &ConfigPage<TModulesConfigPageForm>},
      {page, "TRepositoryConfigPageForm", &ConfigPage<TRepositoryConfigPageForm>},
      {page, "TScreenObjectsConfigPageForm", &ConfigPage<TScreenObjectsConfigPageForm>},
      {page, "TCueEditorConfigPageForm", &ConfigPage<TCueEditorConfigPageForm>},
      {page, "TDefaultDirectoriesConfigPageForm", &ConfigPage<TDefaultDirectoriesConfigPageForm>},
      {page, "TStandardAttributesConfigPageForm", &ConfigPage<TStandardAttributesConfigPageForm>},
      // The pages of the playout program's control panel.
      {panel, "TAudioDevicesConfigPageForm", &ConfigPage<TAudioDevicesConfigPageForm>},
      {panel, "TDatabasesConfigPageForm", &ConfigPage<TDatabasesConfigPageForm>},
      {panel, "TRemotesConfigPageForm", &ConfigPage<TRemotesConfigPageForm>},
      {panel, "TStandardActionsConfigPageForm", &ConfigPage<TStandardActionsConfigPageForm>},
      {panel, "TLogInterfacesConfigPageForm", &ConfigPage<TLogInterfacesConfigPageForm>},
      {panel, "TDataFoldersConfigPageForm", &ConfigPage<TDataFoldersConfigPageForm>},
      {panel, "TFileImportConfigPageForm", &ConfigPage<TFileImportConfigPageForm>},
      {panel, "TFileManagementConfigPageForm", &ConfigPage<TFileManagementConfigPageForm>},
      {panel, "TSettingsConfigPageForm", &ConfigPage<TSettingsConfigPageForm>},
      {panel, "TFileExtensionsConfigPageForm", &ConfigPage<TFileExtensionsConfigPageForm>},
      {panel, "TOptionsConfigPageForm", &ConfigPage<TOptionsConfigPageForm>},
      {panel, "TModulesConfigPageForm", &ConfigPage<TModulesConfigPageForm>},
      {panel, "TStandardAttributesConfigPageForm", &ConfigPage<TStandardAttributesConfigPageForm>},
      // The pages of the item editor.
      {item, "TGeneralEditPlaylistItemPageForm", &ItemEditorPage<TGeneralEditPlaylistItemPageForm>},
      {item, "TAttributesEditPlaylistItemPageForm", &ItemEditorPage<TAttributesEditPlaylistItemPageForm>},
      {item, "TFileEditPlaylistItemPageForm", &ItemEditorPage<TFileEditPlaylistItemPageForm>},
      {item, "TPlaybackEditPlaylistItemPageForm", &ItemEditorPage<TPlaybackEditPlaylistItemPageForm>},
      {item, "TCueEditorEditPlaylistItemPageForm", &ItemEditorPage<TCueEditorEditPlaylistItemPageForm>},
      {item, "TContainerEditPlaylistItemPageForm", &ItemEditorPage<TContainerEditPlaylistItemPageForm>},
      {item, "TStreamEditPlaylistItemPageForm", &ItemEditorPage<TStreamEditPlaylistItemPageForm>},
      {ICueEditor::IID, "TTextCueEditorForm", &InstanceForm<TTextCueEditorForm>},
  };
  return kTable;
}

// Runs once per factory: the table is shared, but the adapters are called anew on each run and
// handed to the factory given.
void RegisterCoreGUIClasses(IFactory& iFactory) {
  // The null test must come before the call, since calling a null function pointer is undefined;
  // the row for TCoreGUINotificationScriptPlugin has one. The rest are registered from top to
  // bottom with the same priority 0, so the table's order is what sets them apart.
  for (const TCoreGUIRegistration& row : CoreGUIRegistrationTable())
    if (row.Adapter) iFactory.RegisterClass(row.Key, row.Adapter(), 0);
  // Comes after the rows and gets no factory. It runs again with each factory that is registered,
  // so it has to bear being repeated.
  InstallButtonToolWindowDialogs();
}

// The counts are asked for at the time of the call, so the list fits the engine as it is then. Per
// playlist the progress bar gives 4 options times 3 words, 12 lines, and the GUI options 3 lines
// each. A player gives 1 line for LOAD, 3 for EXTRAPFL, 12 for its progress bar and 3 for each
// player option.
void AddCoreGUICommands(IEngineInfo& iInfo, IStrings& ioList) {
  // Adds three commands for one prefix: "PLAYER 1-2 EXTRAPFL " gives "PLAYER 1-2 EXTRAPFL ON",
  // "PLAYER 1-2 EXTRAPFL OFF" and "PLAYER 1-2 EXTRAPFL ON/OFF". The prefix must bring its own
  // trailing space. Capturing ioList by reference is fine because the lambda does not outlive this
  // call.
  auto addSwitches = [&ioList](const std::string& iPrefix) {
    for (const char* word : kSwitchWords) ioList.Add(iPrefix + word);
  };
  // With no playlists the loop is passed over and the list gets the browser commands alone.
  const int playlists = iInfo.GetPlaybackControlCount();
  for (int p = 1; p <= playlists; ++p) {
    // Walks the ordinals from 0 to kCount - 1, so a value added to the enumeration turns up in the
    // vocabulary without a change here.
    for (int o = 0; o < TEnum<TPlaylistGUIOption>::kCount; ++o)
      addSwitches(Format("PLAYLIST %d GUIOPTION %s ", p,
                         TEnum<TPlaylistGUIOption>::ToKey(TEnum<TPlaylistGUIOption>::FromOrd(o)).c_str()));
    // Unlike the GUI options, these come from a fixed list, so a new progress-bar option becomes a
    // command when it is added to kCommandProgressBarOptions.
    for (TProgressBarOption option : kCommandProgressBarOptions)
      addSwitches(Format("PLAYLIST %d PROGRESSBAR %s ", p, TEnum<TProgressBarOption>::ToKey(option).c_str()));
    // Commands count playlists from 1 but the engine information counts from 0, hence p - 1: the
    // players of "PLAYLIST 2" are asked for with index 1.
    const int players = iInfo.GetPlayerCount(p - 1);
    for (int n = 1; n <= players; ++n) {
      // The shared start of the player's commands, with both numbers counted from 1: the first
      // player of the second playlist is "PLAYER 2-1 ".
      const std::string player = Format("PLAYER %d-%d ", p, n);
      // A plain action without ON or OFF, so it is added directly and not through addSwitches.
      ioList.Add(player + "LOAD");
      addSwitches(player + "EXTRAPFL ");
      for (int o = 0; o < TEnum<TPlayerOption>::kCount; ++o)
        addSwitches(player + "GUIOPTION " + TEnum<TPlayerOption>::ToKey(TEnum<TPlayerOption>::FromOrd(o)) + " ");
      for (TProgressBarOption option : kCommandProgressBarOptions)
        addSwitches(player + "PROGRESSBAR " + TEnum<TProgressBarOption>::ToKey(option) + " ");
    }
  }
  // Outside the playlist loop, because these commands carry no playlist number and must appear
  // once. The text comes from BrowserCommandToString, not from the enumeration's key.
  for (int c = 0; c < TEnum<TBrowserCommand>::kCount; ++c)
    ioList.Add("BROWSER " + BrowserCommandToString(TEnum<TBrowserCommand>::FromOrd(c)));
}

// Stores function pointers and a dialog runner; no class is registered and no command is listed
// during this call.
void InstallCoreGUIModule() {
  // The first argument names the module that the function is attached to. The same name must be
  // used for the command list in the next call, or classes and commands would end up with
  // different modules.
  AddModuleRegistration("CoreGUI", &RegisterCoreGUIClasses);
  AddModuleCommandList("CoreGUI", &AddCoreGUICommands);
  // Attached to a second module, so these classes are registered apart from the "CoreGUI" table
  // and do not appear in CoreGUIRegistrationTable.
  AddModuleRegistration("AdvancedCoreGUI", &RegisterAdvancedCoreGUIClasses);
  // A double-click on a time window adjusts the instance's clock.
  SetAdjustTimeDialogRunner([](QWidget* iParent, const TRef<IInstanceData>& iInstance) {
    // The form lives on the stack, and exec() returns after it is closed, so parent and instance
    // stay valid while it is open. The result of exec() is dropped: anything that should follow
    // from accepting the dialog has to happen in the form itself.
    TAdjustTimeForm form(iParent, iInstance);
    form.exec();
  });
}

}  // namespace tarvok::gui
