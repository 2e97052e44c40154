// The recycle bin's limit: read from the configuration at start, applied after every change.
#include "playlist/recycle_bin.h"

#include "classes/configuration.h"
#include "services/tarvok_instance.h"

namespace tarvok {

TRecycleBinPlaylist::TRecycleBinPlaylist(const TRef<IInstanceData>& iInstance, bool iOwnsObjects)
    : TPlaylist(iInstance, iOwnsObjects) {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance)) {
    if (TRef<IConfiguration> config = instance->GetConfig())
      fMaxSize = config->ReadInteger(ccMain, "Options", "RecycleBinSize", fMaxSize);
  }
}

void TRecycleBinPlaylist::IncUpdateState() {
  if (Deleting()) return;
  // Trimmed before the playlist's own pass, so that the times it computes count only the items kept.
  if (fMaxSize > 0) {
    // From the end; an entry that refuses its deletion stays and the next older one goes instead.
    for (int index = Count() - 1; index >= 0 && Count() > fMaxSize; --index) Delete(index);
  }
  TPlaylist::IncUpdateState();
}

}  // namespace tarvok
