// The folders that file dialogs remember per purpose.
//
//   dialog.setDirectory(QString::fromStdString(GetDefaultDirectory(instance, ddOpenPlaylist)));
#pragma once

#include <string>

#include "classes/enums.h"
#include "classes/interfaces.h"

namespace tarvok {

class IConfiguration;
class ITarvokInstance;

// The purposes of file dialogs whose last folder is remembered; the key is the member's name
// without "dd".
TARVOK_ENUM(TDefaultDirectory, "dd",
            (ddAddDirectoryBrowser, ddAddPlaylistBrowser, ddCartwallLoad, ddCartwallSave, ddExportDatabase,
             ddImportDatabase, ddInsertFiles, ddLoadHourTemplate, ddOpenPlaylist, ddOpenDesktop, ddRunScript,
             ddSaveDesktop, ddSaveHourTemplate, ddSavePlaylist, ddSelectIcon, ddSchedulerLoadList,
             ddSchedulerSaveList, ddArchiveDBFiles, ddImportCueSheet));

// The remembered folder: category "defaultdirectories", section "DefaultDirectories", the key
// (decoded by DecodeConfigPath, classes/config_path.h).
std::string ReadDefaultDirectory(const TRef<IConfiguration>& iConfig, TDefaultDirectory iDirectory,
                                 const std::string& iDefault);

// The remembered folder when it names an existing folder, else empty. Callers open their dialog
// there or resolve relative names against it; the process's current folder is never changed.
std::string GetDefaultDirectory(const TRef<ITarvokInstance>& iInstance, TDefaultDirectory iDirectory);

}  // namespace tarvok
