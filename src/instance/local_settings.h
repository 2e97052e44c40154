// "LocalSettings.ini": per-installation settings read from the folder of the executable.
//
// A key is looked up in the section of the product, then in the section named after the host,
// then in "All"; the first section that holds the key gives its value. "$RELEASE" becomes the
// program's major.minor version and "$HOSTNAME" the host name; a non-empty value gets a trailing
// "/" (the known keys, "Locale" and "RootFolder", are folders).
#pragma once

#include <string>

#include "platform/ini_reader.h"
#include "platform/version.h"  // kProductName

namespace tarvok {

inline constexpr const char* kLocalSettingsFileName = "LocalSettings.ini";

class TLocalSettings {
 public:
  TLocalSettings() = default;
  TLocalSettings(TIniReader iIni, std::string iHostName) : fIni(std::move(iIni)), fHostName(std::move(iHostName)) {}

  // Reads "LocalSettings.ini" in iFolder (a folder with a trailing "/"); a missing file reads as
  // empty, an unreadable one raises EOSError.
  static TLocalSettings Open(const std::string& iFolder, const std::string& iHostName);

  // The value of the key as described above; empty when no section holds it.
  std::string Read(const std::string& iKey) const;

  const std::string& HostName() const { return fHostName; }

 private:
  TIniReader fIni;
  std::string fHostName;
};

// The process's settings: the file beside the executable, read on first use, with the host name
// of the system.
const TLocalSettings& ProcessLocalSettings();

// ProcessLocalSettings().Read(iKey).
std::string ReadLocalSetting(const std::string& iKey);

}  // namespace tarvok
