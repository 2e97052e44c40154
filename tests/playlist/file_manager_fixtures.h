// Fixtures of the file manager tests: the cache folder inside a test's folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace tarvok::test {

// The folder "cache" in iRoot (made when missing) and the files it holds.
class TCacheFolder {
 public:
  explicit TCacheFolder(const TempDir& iRoot) : fPath((iRoot / "cache").string()) {
    std::filesystem::create_directories(fPath);
  }
  const std::string& Path() const { return fPath; }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fPath)) names.push_back(entry.path().string());
    return names;
  }

 private:
  std::string fPath;
};

}  // namespace tarvok::test
