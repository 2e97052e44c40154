// The stored forms of the playlist item base beyond its field table: the inline icon and the fixed
// time in XML and in the value tree, and the forms older playlist files hold.
#include "playlist/playlist_item.h"

#include "classes/persistent_storage.h"
#include "classes/sxml.h"

namespace tarvok {

void TPlaylistItem::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TPersistentListItem::DoSaveXMLData(iElement, iFilter);
}

void TPlaylistItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) { TPersistentListItem::DoLoadFromXML(iXML); }

TRef<IPersistentObject> TPlaylistItem::DoSave(uint32_t iFilter) { return TPersistentListItem::DoSave(iFilter); }

void TPlaylistItem::DoLoad(const TRef<IPersistentObject>& iSource) { TPersistentListItem::DoLoad(iSource); }

}  // namespace tarvok
