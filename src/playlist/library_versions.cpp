// The versions of the libraries the model links.
#include "playlist/library_versions.h"

#include <taglib/taglib.h>

#include <string>

namespace tarvok {

TLibraryVersions PlaylistLibraryVersions() {
  return {{"TagLib", std::to_string(TAGLIB_MAJOR_VERSION) + "." + std::to_string(TAGLIB_MINOR_VERSION) + "." +
                         std::to_string(TAGLIB_PATCH_VERSION)}};
}

}  // namespace tarvok
