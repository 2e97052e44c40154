// The versions of the libraries the platform layer links.
#include "platform/library_versions.h"

// Asks PCRE2, libcurl and OpenSSL for their versions at run time; pcre2.h needs this width defined
// before its inclusion to offer names such as pcre2_config.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <pcre2.h>

namespace tarvok {

TLibraryVersions PlatformLibraryVersions() {
  TLibraryVersions result;
  char pcre[64] = {};
  // A negative result means an error, which leaves the version empty.
  const bool hasPcre = pcre2_config(PCRE2_CONFIG_VERSION, pcre) > 0;
  result.push_back({"PCRE2", hasPcre ? pcre : ""});
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  result.push_back({"libcurl", curl != nullptr && curl->version != nullptr ? curl->version : ""});
  result.push_back({"OpenSSL", OpenSSL_version(OPENSSL_VERSION_STRING)});
  return result;
}

}  // namespace tarvok
