// The versions of the libraries the object framework links.
#include "classes/library_versions.h"

#include <nlohmann/json_fwd.hpp>
#include <pugixml.hpp>

#include <string>

namespace tarvok {

TLibraryVersions ClassesLibraryVersions() {
  // PUGIXML_VERSION is major * 1000 + minor * 10 (1130 is 1.13); before 1.10 it was major * 100 + minor.
  const int pugi = PUGIXML_VERSION;
  const std::string pugiText = pugi >= 1000 ? std::to_string(pugi / 1000) + "." + std::to_string(pugi % 1000 / 10)
                                            : std::to_string(pugi / 100) + "." + std::to_string(pugi % 100);
  return {{"pugixml", pugiText},
          {"nlohmann-json", std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
                                std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
                                std::to_string(NLOHMANN_JSON_VERSION_PATCH)}};
}

}  // namespace tarvok
