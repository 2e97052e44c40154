// Paths as configuration values. The INI files have no escape for a line break, and a file or
// folder name may hold one: such a path (and one that begins with "file://") is stored as a
// "file://" address with "%", control characters and DEL percent-encoded; every other path is
// stored as it stands. Reading decodes an address of that form, whoever wrote it.
//
//   config->WriteString(ccMain, "Repository", "HookOpener", EncodeConfigPath(file));
//   const std::string file = DecodeConfigPath(config->ReadString(ccMain, "Repository", "HookOpener", ""));
#pragma once

#include <string>

namespace tarvok {

std::string EncodeConfigPath(const std::string& iPath);
// A "file://" value without its prefix and percent-decoded (an invalid escape stays as it is);
// any other value unchanged.
std::string DecodeConfigPath(const std::string& iValue);

}  // namespace tarvok
