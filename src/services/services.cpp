// The least implementations of the service interfaces: local file access and fixed device lists.
#include "services/services.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "services/file_data.h"
#include "services/path_functions.h"

namespace tarvok {

namespace {

std::string Lower(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return std::tolower(c); });
  return iText;
}

}  // namespace

bool TLocalFileManager::FileExists(const std::string& iFilename) {
  struct stat st {};
  return ::stat(iFilename.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t TLocalFileManager::GetFileSize(const std::string& iFilename) {
  struct stat st {};
  if (::stat(iFilename.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::string TLocalFileManager::ReadFile(const std::string& iFilename) { return ReadFileBytes(iFilename); }

TRef<IFileData> TLocalFileManager::CreateStreamDataForFile(const std::string& iFilename) {
  if (GetFilenameKind(iFilename) != fltLocal)
    throw EMessage(Format(Tr("Cannot open %s: network and database files need the file manager"), iFilename.c_str()));
  return TRef<IFileData>(MakeRef<TLocalFileData>(iFilename).Get());
}

// ---- playback devices without multi sources --------------------------------------------------------

// These only raise, so the model's multi-source types need not be complete here.
TRef<IMultiAudioSource> IPlaybackDevice::BuildMultiSource(const TRef<IPlaylistItem>&, const TRef<IMultiPlaylist>&,
                                                          const TSetOfByte&, bool) {
  throw EMessage(Tr("Not supported."));
}

TRef<IMultiAudioSource> IPlaybackDevice::BuildMultiRegionSource(const TRef<IPlaylistItem>&,
                                                                const TRef<IMultiPlaylist>&, bool) {
  throw EMessage(Tr("Not supported."));
}

}  // namespace tarvok
