// The program's version numbers (set by the build) and their text form.
#pragma once

#include <string>

namespace tarvok {

// The product name the files and folders of an installation are named after.
inline constexpr const char* kProductName = "J&T BRENLO";

// The four numbers of the program's version: major, minor, release, build. Always true here; the
// signature keeps the form that callers test.
bool GetExeVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild);

// "major.minor"; with iWithRelease ".release" follows; with both flags also " Build n".
// The build is never shown without the release.
std::string GetVersionString(bool iWithBuild = false, bool iWithRelease = false);

}  // namespace tarvok
