// The versions of the libraries the SQL layer links.
#include "db/library_versions.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unicode/uversion.h>

#include <string>

namespace tarvok {

TLibraryVersions DatabaseLibraryVersions() {
  // From version 10 on, libpq reports major * 10000 + minor.
  const int pq = PQlibVersion();
  const std::string pqText = pq >= 100000 ? std::to_string(pq / 10000) + "." + std::to_string(pq % 10000)
                                          : std::to_string(pq / 10000) + "." + std::to_string(pq / 100 % 100) +
                                                "." + std::to_string(pq % 100);
  UVersionInfo icu;
  u_getVersion(icu);
  char icuText[U_MAX_VERSION_STRING_LENGTH] = {};
  u_versionToString(icu, icuText);
  return {{"SQLite", sqlite3_libversion()}, {"libpq", pqText}, {"unixODBC", ""}, {"ICU", icuText}};
}

}  // namespace tarvok
