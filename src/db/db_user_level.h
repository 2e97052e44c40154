// TDBUserLevel: the rights of a music-database login, from least to most.
#pragma once

#include "classes/enums.h"

namespace tarvok {

TARVOK_ENUM(TDBUserLevel, "ul", (ulReadOnly, ulStudio, ulDJ, ulFolderManager, ulManager, ulAdmin), "read-only",
            "Studio", "DJ", "Folder Manager", "Manager", "Administrator");

}  // namespace tarvok
