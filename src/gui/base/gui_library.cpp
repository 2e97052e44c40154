// The GUI library's identity; the windows of each mode join this library as they are built.
#include <QtGlobal>

namespace tarvok::gui {

// The Qt version the GUI runs on, for the crash report and the about box.
const char* QtRuntimeVersion() { return qVersion(); }

}  // namespace tarvok::gui
