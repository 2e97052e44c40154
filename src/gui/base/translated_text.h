// A user-visible text of the GUI, translated, as Qt wants it.
#pragma once

#include <QString>

#include "platform/translate.h"

namespace tarvok::gui {

inline QString TrQ(const char* iText) { return QString::fromUtf8(Tr(iText)); }

}  // namespace tarvok::gui
