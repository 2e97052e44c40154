// The one executable of the system; the "-mode" word on its command line picks the role.
#include <clocale>
#include <cstdio>
#include <exception>

#include "instance/startup.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  using namespace tarvok;
  // Messages follow the user's language; numbers stay in the "C" form everywhere.
  std::setlocale(LC_MESSAGES, "");
  try {
    TStartupOutcome outcome = RunStartup(TStartupEnvironment::FromProcess(argc, argv));
    if (!outcome.ok) return 1;
    SetStartupState(std::move(outcome.state));
    const TStartupState& state = GetStartupState();
    std::printf("%s\n", Format(Tr("Tarvok %s: root folder %s; no mode can run yet (mode \"%s\")."),
                               GetVersionString(true, true).c_str(), state.rootFolder.c_str(),
                               state.modeWord.c_str())
                            .c_str());
    return 0;
  } catch (const std::exception& e) {
    ShowFatalMessage(Format(Tr("Fatal: %s"), e.what()));
    return 1;
  }
}
