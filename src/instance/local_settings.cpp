// Reading "LocalSettings.ini" with its section order and placeholders.
#include "instance/local_settings.h"

#include "platform/system_utils.h"
#include "platform/version.h"

namespace tarvok {
namespace {

// Looks up a key in the sections of an ini file, expands the placeholders in the value it finds
// and ends the result with a slash. ReadLocalSetting goes through one process-wide object that is
// built on the first call and kept until the process ends.
void ReplaceAll(std::string& ioText, const std::string& iFrom, const std::string& iTo) {
  // The search resumes behind the inserted text, so a replacement that contains iFrom itself
  // cannot make the loop run forever.
  for (size_t pos = ioText.find(iFrom); pos != std::string::npos; pos = ioText.find(iFrom, pos + iTo.size()))
    ioText.replace(pos, iFrom.size(), iTo);
}

}  // namespace

TLocalSettings TLocalSettings::Open(const std::string& iFolder, const std::string& iHostName) {
  return TLocalSettings(TIniReader::FromFile(iFolder + kLocalSettingsFileName), iHostName);
}

std::string TLocalSettings::Read(const std::string& iKey) const {
  std::string value;
  const std::string sections[] = {kProductName, fHostName, "All"};
  bool found = false;
  for (const auto& section : sections) {
    if (section.empty()) continue;  // no host name: that section cannot be named
    // The first section that has the key ends the search even when its value is empty, so an empty
    // entry hides one in a later section.
    if (fIni.ReadValue(section, iKey, value)) {
      found = true;
      break;
    }
  }
  if (!found || value.empty()) return {};
  ReplaceAll(value, "$RELEASE", GetVersionString());
  ReplaceAll(value, "$HOSTNAME", fHostName);
  if (value.back() != '/') value += '/';
  return value;
}

const TLocalSettings& ProcessLocalSettings() {
  static const TLocalSettings settings = TLocalSettings::Open(GetExeFolder(), GetComputerNameStr());
  return settings;
}

std::string ReadLocalSetting(const std::string& iKey) { return ProcessLocalSettings().Read(iKey); }

}  // namespace tarvok
