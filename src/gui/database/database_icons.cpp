// The database image list.
#include "gui/database/database_icons.h"

#include <QImage>
#include <QPixmap>

#include <cctype>

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok::gui {

namespace {
// Builds image lists whose index is the ordinal of a TDatabaseIcon and keeps one of them for the
// process. DatabaseIcon goes through DatabaseImageList, which loads the list on first use, so
// callers need no set-up call of their own.
std::string Lower(std::string iText) {
  for (char& c : iText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return iText;
}
// Never freed: pixmaps must not outlive the application object in a destructor of static storage.
TPngImageList* gDatabaseIcons = nullptr;
}  // namespace

TPngImageList CreateDatabaseImageList(const std::string& iPrefix, int iSize) {
  TPngImageList list;
  list.Size = iSize;
  TPNGStore* store = PNGStore();
  for (int i = 0; i < TEnum<TDatabaseIcon>::kCount; ++i) {
    const std::string name = iPrefix + Lower(TEnum<TDatabaseIcon>::ToKey(static_cast<TDatabaseIcon>(i)));
    // The try covers a single picture, so one that fails does not end the loop and the members
    // after it are still loaded.
    try {
      AddPngToImageList(list, store->GetPNG(name, iSize));
    } catch (const std::exception& e) {
      SystemLog(lcWarning, Format("Database image \"%s\" not loaded: %s", name.c_str(), e.what()));
      QPixmap blank(iSize, iSize);
      blank.fill(Qt::transparent);
      list.Images.push_back(blank);
    }
  }
  return list;
}

void LoadDatabaseIcons() {
  if (gDatabaseIcons == nullptr) gDatabaseIcons = new TPngImageList(CreateDatabaseImageList("dbicon_", 16));
}

const TPngImageList& DatabaseImageList() {
  LoadDatabaseIcons();
  return *gDatabaseIcons;
}

const QPixmap& DatabaseIcon(TDatabaseIcon iIcon) {
  // A value outside the enumeration makes at() throw instead of reading past the list.
  return DatabaseImageList().Images.at(static_cast<size_t>(TEnum<TDatabaseIcon>::ToOrd(iIcon)));
}

}  // namespace tarvok::gui
