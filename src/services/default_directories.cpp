// The remembered folders of the file dialogs.
#include "services/default_directories.h"

#include <filesystem>

#include "classes/config_path.h"
#include "classes/configuration.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Looks up a remembered folder by the key of its purpose and decodes it, a default included;
// GetDefaultDirectory builds on this and passes on only a folder that exists.
std::string ReadDefaultDirectory(const TRef<IConfiguration>& iConfig, TDefaultDirectory iDirectory,
                                 const std::string& iDefault) {
  return DecodeConfigPath(iConfig->ReadString(ccDefaultDirectories, "DefaultDirectories",
                                              TEnum<TDefaultDirectory>::ToKey(iDirectory), iDefault));
}

std::string GetDefaultDirectory(const TRef<ITarvokInstance>& iInstance, TDefaultDirectory iDirectory) {
  const std::string folder = ReadDefaultDirectory(iInstance->GetConfig(), iDirectory, "");
  std::error_code error;
  // With the error_code overload a path that cannot be examined counts as no directory instead of
  // raising.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return {};
  return folder;
}

}  // namespace tarvok
