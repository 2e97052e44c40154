// Atomic replacement of files: every file the system writes goes through here.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tarvok {

// Writes iData to iPath so that the file holds either its old or its new content, never a part:
// a temporary file in the same folder is written, flushed with fsync, then renamed over iPath, and
// the folder is synced. An existing file keeps its permission bits; a new one gets iNewFileMode
// (subject to the umask). A symbolic link is followed and its target replaced.
// Raises EOSError with the path and the system's text; on failure the old file is untouched and
// the temporary file removed.
void WriteFileAtomic(const std::filesystem::path& iPath, std::string_view iData, mode_t iNewFileMode = 0644);

}  // namespace tarvok
