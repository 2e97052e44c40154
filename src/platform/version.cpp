// The program's version numbers, taken from the build.
#include "platform/version.h"

#include "platform/strformat.h"
#include "platform/version_info.h"

namespace tarvok {

bool GetExeVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild) {
  oMajor = TARVOK_VERSION_MAJOR;
  oMinor = TARVOK_VERSION_MINOR;
  oRelease = TARVOK_VERSION_RELEASE;
  // With an empty TARVOK_VERSION_BUILD this still compiles, as +0, and gives 0.
  oBuild = TARVOK_VERSION_BUILD + 0;
  return true;
}

// For 2, 5, 1 and build 40 the forms are "2.5", "2.5.1" and "2.5.1 Build 40"; iWithBuild alone
// still gives "2.5".
std::string GetVersionString(bool iWithBuild, bool iWithRelease) {
  int major = 0, minor = 0, release = 0, build = 0;
  if (!GetExeVersion(major, minor, release, build)) return "???";
  std::string text = Format("%d.%d", major, minor);
  if (iWithRelease) {
    text += Format(".%d", release);
    if (iWithBuild) text += Format(" Build %d", build);
  }
  return text;
}

}  // namespace tarvok
