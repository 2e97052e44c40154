// The playlist view's accessible objects: the view is a list named after its playlist ("Playlist"
// while the engine has one playlist, else "Playlist 1", "Playlist 2", ...), each item row a list item
// named by its item's title. Underrun and region rows have no object of their own.
#pragma once

class QAccessibleInterface;

namespace tarvok::gui {

struct TListTreeNode;
class TPlaybackTreeView;

// Installs the factory that gives every playlist view its accessible object; once per program.
void InstallPlaybackTreeViewAccessibility();
// The object of an item row, made when the row is made and kept with it.
QAccessibleInterface* NewPlaybackTreeViewItemAccessible(TPlaybackTreeView* iView, TListTreeNode* iNode);

}  // namespace tarvok::gui
