// The one executable of the system; the "-mode" word on its command line picks the role.
#include <clocale>
#include <exception>

#ifdef TARVOK_WITH_GUI
#include "gui/database/db_item_history_page.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_music_template_editor.h"
#include "gui/database/db_server_forms.h"
#include "gui/database/db_template_item_dialogs.h"
#include "gui/playout/main_window_class.h"
#endif
#include "instance/instance_start.h"
#include "instance/startup.h"
#include "platform/descriptor_limits.h"
#include "platform/memory_policy.h"
#include "platform/strformat.h"
#include "platform/translate.h"

int main(int argc, char** argv) {
  using namespace tarvok;
  // Messages follow the user's language; numbers stay in the "C" form everywhere.
  std::setlocale(LC_MESSAGES, "");
  // Listeners of the stream server and other network clients take file handles; the player's next
  // file must still find one.
  RaiseDescriptorLimit();
  // Freed memory stays with the program up to a bound instead of being unmapped and faulted in again.
  SetProcessMemoryPolicy();
  try {
    TStartupOutcome outcome = RunStartup(TStartupEnvironment::FromProcess(argc, argv));
    if (!outcome.ok) return 1;
    SetStartupState(std::move(outcome.state));
  } catch (const std::exception& e) {
    ShowFatalMessage(Format(Tr("Fatal: %s"), e.what()));
    return 1;
  }
#ifdef TARVOK_WITH_GUI
  // The GUI's classes join the modules' registrations before the instance loads the modules.
  gui::InstallGui();
  gui::InstallDBTemplateItemDialogs();
  gui::InstallDBMusicTemplateDialogs();
  gui::InstallDBServerGui();
  gui::InstallDBMainGui();
  gui::InstallDBItemEditorPages();
#endif
  // From here an error that escapes ends the program through the crash reporter.
  return RunInstance(GetStartupState());
}
