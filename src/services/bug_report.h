// The hook through which error handlers of any layer ask the crash reporter for a bug report.
//
//   SetBugReportWriter([] { return SaveBugReportNow("Bug report requested"); });   // the crash reporter
//   SaveBugReport(instance);   // in debug mode: saved, and "Bug report saved as %s" logged
#pragma once

#include <functional>
#include <string>

#include "classes/interfaces.h"

namespace tarvok {

class ITarvokInstance;

// What the crash reporter installs: builds a report of the current state, saves it to its bug-report
// file and returns that file's name; raises when it cannot. An empty function removes it.
using TBugReportWriter = std::function<std::string()>;
void SetBugReportWriter(TBugReportWriter iWriter);

// In debug mode only (goDebugMode), with a writer installed: has the crash reporter save a report
// and logs "Bug report saved as %s" as an error entry. Never raises: callers are error handlers.
void SaveBugReport(const TRef<ITarvokInstance>& iInstance);

}  // namespace tarvok
