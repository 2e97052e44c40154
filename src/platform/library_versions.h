// The libraries the program is built on, with the versions they report, for the about box. Each
// layer lists the libraries it links itself (PlatformLibraryVersions here; the others in the
// library_versions.h of their folder), so that the list names what this build really uses.
#pragma once

#include <string>
#include <vector>

namespace tarvok {

struct TLibraryVersion {
  std::string Name;
  // The version the library reports at run time, or the one it was compiled with where it has no
  // run-time query; empty where it reports none.
  std::string Version;
};
using TLibraryVersions = std::vector<TLibraryVersion>;

// PCRE2, libcurl and OpenSSL.
TLibraryVersions PlatformLibraryVersions();

}  // namespace tarvok
