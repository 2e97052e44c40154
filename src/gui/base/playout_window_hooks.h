// What the playout window asks of windows that come with other modules (the database window, the mix
// editor, the voice-track recorder, the import window), and the seams through which headless runs
// answer its text prompts and modal dialogs. A module that brings such a window registers its
// creator here when it is loaded; while a creator is missing, the window's actions for it stay
// hidden.
//
//   PlayoutWindowHooks().CreateDatabaseWindow = [](QWidget* owner, const TRef<IDBConnection>& db) {...};
//   std::string url;
//   if (InputQuery(Tr("Insert remote file"), Tr("URL"), url, this) && !url.empty()) ...
//
// GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "classes/interfaces.h"

class QDialog;
class QWidget;

namespace tarvok {
class IDBConnection;
class IDatabase;
class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class ITarvokInstance;
}  // namespace tarvok

namespace tarvok::gui {

struct TPlayoutWindowHooks {
  // A database window for the connection: a window of its own (no parent), which the playout window
  // (iOwner) keeps, shows and frees.
  std::function<QWidget*(QWidget* iOwner, const TRef<IDBConnection>& iConnection)> CreateDatabaseWindow;
  // The mix editor window, made once on first use; SetMixEditorItems gives it a playlist (with the
  // zoom to its first mix point when asked).
  std::function<QWidget*(QWidget* iOwner)> CreateMixEditor;
  std::function<void(QWidget* iEditor, const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint)> SetMixEditorItems;
  // Whether the editor marks the items it changes as customized (the database window's does).
  std::function<void(QWidget* iEditor, bool iOn)> SetMixEditorCustomizedFlag;
  // Records a voice track between the two items (either may be null) for iList; true with the new
  // item when one was made.
  std::function<bool(const TRef<ITarvokInstance>& iInstance, const TRef<IPlaylist>& iList,
                     const TRef<IPlaylistItem>& iBefore, const TRef<IPlaylistItem>& iAfter,
                     TRef<IPlaylistItem>& oNewItem)>
      RecordVoiceTrack;
  // The import window, modal, for the items of iPlaylist into iDatabase under the source name.
  std::function<void(QWidget* iOwner, const std::string& iSourceName, const TRef<IPlaylist>& iPlaylist,
                     const TRef<IDatabase>& iDatabase)>
      ImportFiles;
};
TPlayoutWindowHooks& PlayoutWindowHooks();

// A text prompt: true with the entered text in ioValue, false when cancelled.
bool InputQuery(const std::string& iCaption, const std::string& iPrompt, std::string& ioValue,
                QWidget* iParent = nullptr);
// While set, prompts go to the hook (the entered text, or nothing for Cancel); null restores the
// real prompt.
using TInputQueryHook = std::function<std::optional<std::string>(const std::string& iCaption, const std::string& iPrompt)>;
void SetInputQueryHook(TInputQueryHook iHook);

// Runs a modal dialog of the playout window and answers its result code (QDialog::Accepted or
// Rejected). While a hook is set, the hook gets the dialog instead (tests answer for the user).
int RunModalDialog(QDialog* iDialog);
using TModalDialogHook = std::function<int(QDialog* iDialog)>;
void SetModalDialogHook(TModalDialogHook iHook);
bool ModalDialogHookSet();

}  // namespace tarvok::gui
