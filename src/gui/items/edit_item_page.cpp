// The base of the item editor's pages.
#include "gui/items/edit_item_page.h"

#include "engine/source_control.h"
#include "gui/base/linked_controls.h"
#include "playlist/playlist_item.h"

namespace tarvok::gui {

TBaseEditPlaylistItemPageForm::TBaseEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

TBaseEditPlaylistItemPageForm::~TBaseEditPlaylistItemPageForm() = default;

// Releasing first means a page going straight from one item to the next still passes through
// DoCancel, even on its first load. It also drops the source control, so SetSourceControl has to
// come after this call, not before.
void TBaseEditPlaylistItemPageForm::LoadItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata,
                                             const TRef<IPlaylistItem>& iOriginalItem,
                                             const TRef<ISerializable>& iOriginalMetadata) {
  ReleaseItem();
  fItem = iItem;
  fMetadata = iMetadata;
  fOriginalItem = iOriginalItem;
  fOriginalMetadata = iOriginalMetadata;
  DoLoad();
}

void TBaseEditPlaylistItemPageForm::SaveItem() { DoSave(); }

void TBaseEditPlaylistItemPageForm::ReleaseItem() {
  fItem = nullptr;
  fSourceControl = nullptr;
  fOriginalItem = nullptr;
  fOriginalMetadata = nullptr;
  // Runs last, so DoCancel already finds fItem, the source control and the originals null.
  DoCancel();
}

void TBaseEditPlaylistItemPageForm::SetSourceControl(const TRef<ISourceControl>& iValue) { fSourceControl = iValue; }

void TBaseEditPlaylistItemPageForm::DoLoad() {
  // A null item leaves the controls showing what they held.
  if (fItem) LoadLinkedControls(this, Supports<ISerializable>(fItem));
}

void TBaseEditPlaylistItemPageForm::DoSave() {
  // After ReleaseItem there is no item, so a late SaveItem writes nothing here.
  if (fItem) SaveLinkedControls(this, Supports<ISerializable>(fItem));
}

}  // namespace tarvok::gui
