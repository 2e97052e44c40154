// The database image list: one 16-pixel picture per TDatabaseIcon, in the enumeration's order, from
// the program's image store under "dbicon_" and the member's key in lower case ("dbicon_foreignitem").
//
//   view->setIconSize(QSize(16, 16));
//   QPixmap picture = DatabaseImageList().Images[diForeignItem];
#pragma once

#include <string>

#include "classes/enums.h"
#include "gui/base/png_store.h"

namespace tarvok::gui {

TARVOK_ENUM(TDatabaseIcon, "di",
            (diFolder, diItem, diDisabled, diDatabase, diConnecting, diPlaylist, diArtists, diFolderRoot, diStorages,
             diScratchpadFolderRoot, diScratchpadUnsorted, diAttributes, diOriginalItem, diCustomizedItem,
             diForeignItem, diFixedTime, diTypes, diUnderrun, diEmpty, diAdvertising));

// Makes the list the first time (the image store must exist); later calls do nothing. The list lives
// to the end of the process.
void LoadDatabaseIcons();
// The list, loaded when that has not happened yet.
const TPngImageList& DatabaseImageList();
// The picture of one member.
const QPixmap& DatabaseIcon(TDatabaseIcon iIcon);

// A new list of the pictures named iPrefix and each member's key in lower case, at iSize pixels. A
// picture that does not load is written to the system log and leaves a transparent blank, so that
// the indexes stay those of the members.
TPngImageList CreateDatabaseImageList(const std::string& iPrefix, int iSize);

}  // namespace tarvok::gui
