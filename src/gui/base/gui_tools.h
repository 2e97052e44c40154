// Small tools the forms of the GUI share: window positions in the configuration, the standard lists
// and menus (time formats, timings, item types, search fields, factory classes), command words and
// button keys, the configuration dialog of an object, the stream-URL prompt and the playlist error
// check, and a few drawing and ordering helpers. None keeps state of its own.
//
//   RestoreWindowPosition(instance, "TagMain", this, false);      // on first show
//   SaveWindowPosition(instance, "TagMain", this);                // before the window goes
//   FillClassMenu(addMenu, classes, [this](int i) { AddObject(classes[i]); });
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classes/factory_class.h"
#include "classes/instance_data.h"
#include "gui/base/gui_types.h"
#include "playlist/database.h"

class QColor;
class QComboBox;
class QMenu;
class QModelIndex;
class QPainter;
class QRect;
class QString;
class QAbstractItemModel;
class QGroupBox;

namespace tarvok {
class IPlaylist;
class IPlaylistItem;
class IStrings;
}  // namespace tarvok

namespace tarvok::gui {

// Window positions, category "position", a section per window name: "Left", "Top", "Width" and
// "Height" of the normal (not maximised) rectangle and "Maximized". A window never shown has no
// placement yet, and nothing is written.
void SaveWindowPosition(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm);
// Places the window as stored (missing keys keep its current values); a rectangle that meets no
// screen is centred on the primary screen instead. Then "Maximized" (iDefaultMaximized when not
// stored) asks the window to show maximised, keeping the rectangle as its normal one.
void RestoreWindowPosition(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm,
                           bool iDefaultMaximized);
// Where RestoreWindowPosition puts a stored rectangle, given the screens' areas (the first is the
// primary screen): as stored when it meets one of them, else centred on the primary screen.
QRect PlaceOnScreens(const QRect& iStored, const std::vector<QRect>& iScreens);

// The six time formats offered for times ("hh:n!n:ss", ...), replacing the list's lines.
void FillTimeFormatList(const TRef<IStrings>& iStrings);
// One entry per timing (per item type), caption and icon of the shared 16-pixel lists, the ordinal
// as data. The shared image lists must exist (InitGuiImages); without them the entries have no icon.
void FillTimingComboBox(QComboBox* iComboBox);
void FillItemTypeComboBox(QComboBox* iComboBox);
// Eight checkable items, one per search field, the ordinal as data, checked when in iFields.
void FillSearchFieldMenu(QMenu* iMenu, const TDatabaseSearchFields& iFields);
TDatabaseSearchFields GetSearchFieldMenuSet(QMenu* iMenu);
// Replaces the menu's items: a submenu per category in order of first appearance, then one item per
// class (its description) in its category's submenu, or in the menu itself when it has none. A click
// calls iOnClick with the class's index in iClasses.
void FillClassMenu(QMenu* iMenu, const std::vector<TRef<IFactoryClass>>& iClasses,
                   const std::function<void(int iIndex)>& iOnClick);

// "FOCUS", "CURSOR UP", "SHOW/HIDE", ...
std::string BrowserCommandToString(TBrowserCommand iCommand);
// "start", "fadeout", ...: the key in lower case, as button images are named.
std::string GetPlayerButtonKey(TPlayerButton iButton);

// The modal result of the object's best configuration dialog (1 OK, 2 Cancel); 1 without a dialog
// when there is no object or no dialog for it.
int ConfigureObjectInteractive(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData);

// A stream item asks for its address ("New Stream", "Enter URL"): false when cancelled. Other items
// pass without a question.
bool EditStreamURL(const TRef<IPlaylistItem>& iItem, QWidget* iParent = nullptr);
// Runs the playlist's error check in a progress window that stays open with its findings. A
// cancelled check raises EAbort.
void CheckPlaylistForErrors(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist);

// The colour with its HSL lightness multiplied by iFactor (kept within 0..1).
QColor ScaleColorLightness(const QColor& iColor, float iFactor);
// The text centred in the rectangle (offsets truncated).
void DrawTextCentered(QPainter& iPainter, const QRect& iRect, const QString& iText);
// The text with its top-left corner at x, y, outlined with the pen and filled with the brush.
void DrawTextOutlined(QPainter& iPainter, int iX, int iY, const QString& iText);
void EnableGroupBoxCaption(QGroupBox* iGroupBox, bool iEnabled);
// Raises the controls in ascending order of value (equal values in array order): the highest ends on top.
void ApplyZOrder(const TControlAndIntegerArray& iItems);
// Calls iVisitor for each node below iNode, depth first, a node before its children.
void VisitTreeNodes(const QAbstractItemModel& iModel, const QModelIndex& iNode,
                    const std::function<void(const QModelIndex&)>& iVisitor);
void VisitAllTreeNodes(const QAbstractItemModel& iModel, const std::function<void(const QModelIndex&)>& iVisitor);

}  // namespace tarvok::gui
