// The disconnected back end's refusal.
#include "db/db_backend.h"

#include "platform/exceptions.h"
#include "classes/persistent_storage.h"
#include "platform/translate.h"

namespace tarvok {

// Refuses every request by raising before any argument is looked at, which is why the parameters
// have no names. No reply document is ever returned, and the message goes through Tr, so callers
// should not compare its text.
TRef<IPersistentStorage> TDisconnectedDBBackend::ProcessRequest(const std::string&, const std::string&,
                                                                const std::string&, TDBUserLevel,
                                                                const TRef<IDBPermissions>&,
                                                                const TRef<IPersistentStorage>&,
                                                                const TRef<IStrings>&,
                                                                const TRef<IProgressIndicator>&) {
  throw Exception(Tr("Not connected."));
}

}  // namespace tarvok
