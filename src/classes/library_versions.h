// The libraries the object framework links, with their versions (see platform/library_versions.h).
#pragma once

#include "platform/library_versions.h"

namespace tarvok {

// pugixml and nlohmann-json (compiled in: the versions of their headers).
TLibraryVersions ClassesLibraryVersions();

}  // namespace tarvok
