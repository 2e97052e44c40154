// TPlayerDragPanel: the invisible source object of drags started on a player panel. It offers the
// player's item as a playlist to the list views and panels it is dropped on.
#pragma once

#include <QWidget>

#include "classes/interfaces.h"
#include "gui/base/list_view.h"

namespace tarvok {
class IInstanceData;
class IPlayerControl;
}  // namespace tarvok

namespace tarvok::gui {

class TPlayerDragPanel : public QWidget, public TSemiInterfacedObject, public IPersistentListDragSource {
 public:
  TPlayerDragPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance, const TRef<IPlayerControl>& iPlayer);

  // Playlist data while the player holds an item.
  bool HasDragData(const TGUID& iGUID) override;
  // A new playlist (not owning its entry) with the player's item, or empty; EMessage "Invalid data
  // type" for any kind but a playlist.
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>&) override { return -1; }

  // Starts the drag of the player's item (nothing without one).
  void StartDrag();

 private:
  TRef<IInstanceData> fInstance;
  TRef<IPlayerControl> fPlayer;
};

}  // namespace tarvok::gui
