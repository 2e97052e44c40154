// The playout window's toolbar "tbMain": its buttons, their drop-down menus and the actions of
// "alMain", with what the actions need to remember between runs. TMainForm makes them in its create
// step (main_form_actions.cpp); the commands they run are in main_form_commands.cpp.
#pragma once

#include <QPointer>

#include <map>
#include <string>
#include <vector>

#include "classes/interfaces.h"

class QAction;
class QMenu;
class QToolButton;
class QWidget;

namespace tarvok {
class IActionList;
class IDBConnection;
class IFactoryClass;
class IModule;
}  // namespace tarvok

namespace tarvok::gui {

class TEditPlaylistItemForm;
class TPlaybackTreeView;

struct TMainFormActions {
  // alMain.
  QAction* acSaveDesktop = nullptr;
  QAction* acSaveAs = nullptr;
  QAction* acSaveDesktopDefault = nullptr;
  QAction* acOpenDesktop = nullptr;
  QAction* acDeleteItem = nullptr;
  QAction* acProperties = nullptr;
  QAction* acInsertFiles = nullptr;
  QAction* acInsertRemoteFile = nullptr;
  QAction* acInsertPlaylist = nullptr;
  QAction* acInsertContainer = nullptr;
  QAction* acEvents = nullptr;
  QAction* acCartWall = nullptr;
  QAction* acMixEditor = nullptr;
  QAction* acVoiceTracking = nullptr;
  QAction* acBrowser = nullptr;
  QAction* acDatabase = nullptr;
  QAction* acRunScript = nullptr;
  QAction* acControlPanel = nullptr;
  QAction* acLockControlPanel = nullptr;
  QAction* acSystemLog = nullptr;
  QAction* acBugReport = nullptr;
  QAction* acAbout = nullptr;
  // The New, Open, Save and About clicks, which are no actions of their own.
  QAction* acNew = nullptr;
  QAction* acOpen = nullptr;
  QAction* acSave = nullptr;
  QAction* acAboutButton = nullptr;

  // tbMain, left to right, and its separators (the toolbar's own actions, hidden as one).
  QToolButton* tbNew = nullptr;
  QToolButton* tbOpen = nullptr;
  QToolButton* tbSave = nullptr;
  QToolButton* tbInsert = nullptr;
  QToolButton* tbProperties = nullptr;
  QToolButton* tbDelete = nullptr;
  QToolButton* tbEvents = nullptr;
  QToolButton* tbActions = nullptr;
  QToolButton* tbCartwall = nullptr;
  QToolButton* tbMixEditor = nullptr;
  QToolButton* tbVoiceTracking = nullptr;
  QToolButton* tbBrowser = nullptr;
  QToolButton* tbDatabase = nullptr;
  QToolButton* tbAbout = nullptr;
  QAction* tbSeparator[3] = {};

  QMenu* mnuOpen = nullptr;
  QMenu* mnuSave = nullptr;
  QMenu* mnuInsert = nullptr;
  QMenu* mnuActions = nullptr;
  QMenu* mnuAbout = nullptr;
  QMenu* mnuDatabases = nullptr;
  // The Events drop-down with one item per playlist; null with one playlist.
  QMenu* mnuEvents = nullptr;
  // The entries of mnuInsert that insert a new item of an addable class, in class order.
  std::vector<QAction*> InsertClassEntries;

  // Whether the configuration shows a button, and each separator.
  std::map<QToolButton*, bool> Shown;
  bool SeparatorShown[3] = {true, true, true};
  bool ToolbarList = false;
  bool ToolbarAutoSize = false;
  bool ToolbarCaptions = true;

  TRef<IActionList> MenuActions;
  std::vector<TRef<IFactoryClass>> AddableItemClasses;
  std::vector<TRef<IDBConnection>> ActiveDatabases;
  // The open database windows, each with its connection.
  struct TDatabaseWindow {
    TRef<IDBConnection> Connection;
    QPointer<QWidget> Window;
  };
  std::vector<TDatabaseWindow> DBMainForms;
  TRef<IModule> EventsModule;
  QPointer<QWidget> MixEditor;
  // The playlist view that had the focus last (a menu or another window taking the focus for a
  // while does not change it).
  QPointer<TPlaybackTreeView> FocusedView;
  bool FocusedViewKnown = false;
  bool LameNotified = false;
};

}  // namespace tarvok::gui
