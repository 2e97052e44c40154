// The main-window classes' base and the shared steps of their Run.
#include "gui/base/main_window_base.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <exception>

#include "classes/log_hooks.h"
#include "gui/base/png_store.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"

namespace tarvok::gui {

// Supplies what the mode classes share: both creation calls throw and point the caller to Run,
// while the free functions prepare the application for a mode's window. Standard exceptions raised
// while finding the program folder or loading the icon are caught here, so neither keeps a mode
// from starting.
std::string TBaseMainWindowClass::GetClassTypeDescription() { return Tr("Main window"); }

TRef<IInterface> TBaseMainWindowClass::CreateInstance(const TRef<IInstanceData>&) {
  throw EMessage(Tr("Call Run() instead."));
}

TRef<IInterface> TBaseMainWindowClass::CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) {
  throw EMessage(Tr("Call Run() instead."));
}

std::string ImagesFolder() {
  try {
    return GetExeFolder();
  } catch (const std::exception&) {
    return std::string();
  }
}

void SetApplicationTitle(const std::string& iTitle) {
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(iTitle));
}

void SetProgramIcon(const char* iName) {
  try {
    // QPixmap needs the application object, so a mode's Run creates that first and calls this
    // afterwards.
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(PNGStore()->GetPNG(iName))));
  } catch (const std::exception& e) {
    SystemLog(lcWarning, Format(Tr("Cannot load application icon %s: %s"), iName, e.what()));
  }
}

}  // namespace tarvok::gui
