// Finding, choosing and copying the files of an older installation's configuration.
#include "gui/playout/config_import.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "platform/version.h"

namespace tarvok::gui {

namespace fs = std::filesystem;

namespace {

// Empty means that no replacement is set. A non-empty value ends in "/", because
// SetImportBaseFolder is the one place that stores it.
std::string gBaseFolder;

// An empty folder becomes "/", and one that already ends in "/" comes back unchanged, so applying
// this twice does no harm.
std::string WithSlash(std::string iFolder) {
  if (iFolder.empty() || iFolder.back() != '/') iFolder += '/';
  return iFolder;
}

// A relative path in "/" form with "." and ".." resolved; empty when it is absolute or leaves the
// folder it is relative to.
std::string SafeRelative(std::string iPath) {
  // Done first, because on POSIX std::filesystem takes a backslash for an ordinary character and
  // would not see the ".." in "a\..\..\b".
  std::replace(iPath.begin(), iPath.end(), '\\', '/');
  if (iPath.empty() || iPath.front() == '/' || (iPath.size() > 1 && iPath[1] == ':')) return {};
  const fs::path normal = fs::path(iPath).lexically_normal();
  if (normal.empty() || normal.is_absolute()) return {};
  const std::string text = normal.generic_string();
  // Normalising leaves any remaining ".." at the front, so testing the start is enough: "a/../b"
  // gives "b", while "a/../../b" gives "../b" and is refused. A trailing "/" names a folder, not a
  // file.
  if (text == ".." || text.rfind("../", 0) == 0 || text == "." || text.back() == '/') return {};
  return text;
}

std::string ReadWhole(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw EOSError(std::strerror(error), error);
  }
  std::ostringstream data;
  // An empty file sets the fail bit of data, not the bad bit of in, so it comes back as an empty
  // string and not as an error.
  data << in.rdbuf();
  if (in.bad()) throw EOSError(std::strerror(EIO), EIO);
  return data.str();
}

}  // namespace

std::string ImportBaseFolder() {
  if (!gBaseFolder.empty()) return gBaseFolder;
  return WithSlash(GetCommonAppDataFolder()) + kProductName + "/";
}

void SetImportBaseFolder(const std::string& iFolder) { gBaseFolder = iFolder.empty() ? "" : WithSlash(iFolder); }

std::vector<TImportVersion> FindOlderVersions(const std::string& iBase, const std::string& iRootFolder) {
  std::vector<TImportVersion> versions;
  static const std::regex kVersion("^\\d+\\.\\d+");
  std::error_code ec;
  // With ec, a base folder that cannot be opened gives an empty list instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(iBase, ec)) {
    const std::string name = entry.path().filename().string();
    if (!std::regex_search(name, kVersion)) continue;
    const std::string folder = WithSlash(WithSlash(iBase) + name);
    // Both sides end in "/", so the current root is recognised whether or not the caller wrote the
    // slash.
    if (folder == WithSlash(iRootFolder)) continue;
    versions.push_back({name, folder});
  }
  std::sort(versions.begin(), versions.end(),
            [](const TImportVersion& a, const TImportVersion& b) { return a.Version < b.Version; });
  return versions;
}

std::vector<std::string> ImportFileList(const std::string& iSource, const std::string& iRootFolder) {
  (void)iRootFolder;
  const std::string source = WithSlash(iSource);
  std::vector<std::string> files;
  static const std::regex kPlaylist("^standard\\d+.qzp");
  static const std::regex kEvents("^standard\\d+.qze");
  std::error_code ec;
  // Advanced by hand, because a range-for would call the increment that throws. Here an error ends
  // the walk and keeps what was found so far.
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = fs::relative(it->path(), source).generic_string();
    // The tests look at the start of the relative path, so "config/sub/x.ini" is taken, while
    // "sub/standard1.qzp" is not.
    if (relative.rfind("config/", 0) == 0 || relative == "standard.qzt" || std::regex_search(relative, kPlaylist) ||
        std::regex_search(relative, kEvents))
      files.push_back(relative);
  }
  std::sort(files.begin(), files.end());

  // The local library files named in the database list, relative to the data folder.
  if (fs::exists(source + "config/database.ini")) {
    TRef<TIniFileConfiguration> list = MakeRef<TIniFileConfiguration>(source + "config/");
    constexpr const char* kDataFolder = "$DATAFOLDER\\";
    // Sections count up from Database0, and the first one without a Type ends the list: with
    // Database2 missing, Database3 is not read.
    for (int n = 0;; ++n) {
      const std::string section = "Database" + std::to_string(n);
      const std::string type = list->ReadString("database", section, "Type", "");
      if (type.empty()) break;
      if (type != "TarvokDBLite") continue;
      const std::string filename = list->ReadString("database", section, "Filename", "");
      if (filename.rfind(kDataFolder, 0) != 0) {
        if (!filename.empty() && filename.rfind("$DATAFOLDER", 0) != 0)
          SystemLog(lcWarning, Format("Import: the library file \"%s\" lies outside the data folder and is not copied",
                                      filename.c_str()));
        continue;
      }
      // "$DATAFOLDER\lib\music.db" loses its 12-character prefix and becomes "lib/music.db".
      const std::string relative = SafeRelative(filename.substr(std::string(kDataFolder).size()));
      if (relative.empty()) {
        SystemLog(lcWarning,
                  Format("Import: the library file \"%s\" leaves the data folder and is not copied", filename.c_str()));
        continue;
      }
      // The file can be listed already, for example when it lies in "config" or when two sections
      // name it.
      if (std::find(files.begin(), files.end(), relative) == files.end()) files.push_back(relative);
    }
  }
  return files;
}

bool CopyImportFiles(const std::string& iSource, const std::string& iRootFolder, const std::vector<std::string>& iFiles,
                     IProgressIndicator* iProgress) {
  const std::string source = WithSlash(iSource), root = WithSlash(iRootFolder);
  for (const std::string& file : iFiles) {
    // Checked here as well, since iFiles is the caller's and need not come from ImportFileList.
    const std::string relative = SafeRelative(file);
    if (relative.empty()) {
      SystemLog(lcWarning, Format("Import: \"%s\" leaves the folders and is not copied", file.c_str()));
      continue;
    }
    if (iProgress) iProgress->SetCurrentItem(relative);
    const fs::path from = source + relative, to = root + relative;
    // One pass per attempt: success and skip leave the loop, retry reads the source again. The
    // source is read whole before the target is touched, so a read error leaves an existing target
    // as it was.
    for (;;) {
      try {
        const std::string data = ReadWhole(from);
        fs::create_directories(to.parent_path());
        WriteFileAtomic(to, data, 0600);
        break;
      } catch (const std::exception& e) {
        // Without an indicator there is nobody to ask, so the first failure aborts. Files copied
        // before an abort stay in the root folder.
        const TSkipRetryAbort answer =
            iProgress ? iProgress->SkipRetryAbort(Format(Tr("Error copying %s to %s: %s"), from.c_str(),
                                                         to.c_str(), e.what()))
                      : srtAbort;
        if (answer == srtRetry) continue;
        if (answer == srtAbort) return false;
        break;
      }
    }
    if (iProgress) iProgress->StepIt();
  }
  return true;
}

}  // namespace tarvok::gui
