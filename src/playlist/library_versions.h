// The libraries the model links, with their versions (see platform/library_versions.h).
#pragma once

#include "platform/library_versions.h"

namespace tarvok {

// TagLib (the version of its headers).
TLibraryVersions PlaylistLibraryVersions();

}  // namespace tarvok
