// The libraries the SQL layer links, with their versions (see platform/library_versions.h).
#pragma once

#include "platform/library_versions.h"

namespace tarvok {

// SQLite, libpq, unixODBC (which reports no version without a connection) and ICU.
TLibraryVersions DatabaseLibraryVersions();

}  // namespace tarvok
