// Routines that many database forms share: folder and plain combo boxes, the edit fields that show
// a chosen library item, and the file names of a shell drop.
//
//   FillFolderCombo(connectionFolders, cbFolder, settings.Folder);   // "id=caption" lines, depth as number
//   ShowItemInEdit(db, edJingle, "17");     // "17" at once, "17: Station ID" when the worker has the title
//   if (PickItemIntoEdit(instance, db, edJingle, fJingleID)) Changed();
//
// The item edits are QLineEdits with a trailing clear action (ItemEditClearAction) that the owner
// connects to ClearItemEdit. The caption of an item is read on the connection's worker; the edit shows
// the ID until it arrives, and a caption that arrives after the edit was given another item is dropped.
#pragma once

#include <string>

#include "classes/instance_data.h"
#include "classes/strings.h"
#include "playlist/db_connection.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMimeData;

namespace tarvok::gui {

// The folder box: the database images, one entry per line of iFolders (name = folder ID, value =
// caption, number = nesting depth, shown as indentation), the entry of iSelectedID selected; when no
// entry has that ID, the last one (none in an empty box).
void FillFolderCombo(const TRef<IStrings>& iFolders, QComboBox* iComboBox, const std::string& iSelectedID);
// The folder ID of a folder box's entry; empty for none.
std::string FolderComboID(QComboBox* iComboBox, int iIndex);
// Appends the strings; then selects iIndex clamped to 0 .. count: the count (or more) selects nothing,
// a negative index the first entry.
void FillComboFromStrings(const TRef<IStrings>& iStrings, QComboBox* iComboBox, int iIndex);

// The trailing clear action of an item edit, made on first use; hidden while the edit shows no item.
QAction* ItemEditClearAction(QLineEdit* iEdit);
// A non-empty ID: the edit shows the ID, then "<id>: <title>" ("<id>: ?" for an item the database
// does not have), and its clear action is visible. An empty ID empties the edit and hides the action.
void ShowItemInEdit(const TRef<IDBConnection>& iConnection, QLineEdit* iEdit, const std::string& iItemID);
// "Select Item" modally; on OK the focused row's ID becomes ioItemID, the edit shows it and the answer
// is true; on Cancel nothing changes.
bool PickItemIntoEdit(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iConnection, QLineEdit* iEdit,
                      std::string& ioItemID);
// ioItemID becomes empty and the edit shows nothing.
void ClearItemEdit(const TRef<IDBConnection>& iConnection, QLineEdit* iEdit, std::string& ioItemID);

// The local files of a shell drop, in order, each name whole however long.
TRef<IStrings> GetDroppedFilenames(const QMimeData* iData);

}  // namespace tarvok::gui
