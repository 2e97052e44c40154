// Importing the configuration of an older installation into the current root folder: finding the
// older version folders beside the current one, choosing the files to copy (the "config" folder, the
// standard template, playlists and event lists, and the local library file that "database.ini"
// names) and copying them, each through a temporary file and a rename.
//
//   for (const TImportVersion& v : FindOlderVersions(ImportBaseFolder(), instance->GetRootFolder())) ...
//   const std::vector<std::string> files = ImportFileList(source, root);   // relative paths, "/"-separated
//   CopyImportFiles(source, root, files, progress);                         // false: aborted
//
// A path that would leave the source or the root folder (an absolute path, "..") is refused with one
// system-log line naming it.
#pragma once

#include <string>
#include <vector>

#include "classes/progress_indicator.h"

namespace tarvok::gui {

struct TImportVersion {
  std::string Version;  // the folder's name ("4.2")
  std::string Folder;   // its full path with a trailing "/"
};

// The folder the start-up makes version root folders in: the common application-data folder and
// the product folder, with a trailing "/".
std::string ImportBaseFolder();
// Replaces ImportBaseFolder's answer (tests); empty restores it.
void SetImportBaseFolder(const std::string& iFolder);

// The entries of iBase whose name begins with "<digits>.<digits>", the current root left out; sorted.
std::vector<TImportVersion> FindOlderVersions(const std::string& iBase, const std::string& iRootFolder);

// The paths below iSource to copy, relative and "/"-separated, refused ones left out.
std::vector<std::string> ImportFileList(const std::string& iSource, const std::string& iRootFolder);

// Copies every file from iSource to iRootFolder, making folders as needed; a failure asks the
// indicator's skip/retry/abort question. False when aborted.
bool CopyImportFiles(const std::string& iSource, const std::string& iRootFolder, const std::vector<std::string>& iFiles,
                     IProgressIndicator* iProgress);

}  // namespace tarvok::gui
