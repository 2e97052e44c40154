// The bug-report hook and the report asked for by error handlers.
#include "services/bug_report.h"

#include <exception>
#include <mutex>

#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

std::mutex gBugReportMutex;
TBugReportWriter gBugReportWriter;

void LogTo(const TRef<ITarvokInstance>& iInstance, TLogCategory iCategory, const std::string& iText) {
  if (TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : nullptr)
    logger->SystemLog(iCategory, iText);
  else
    SystemLog(iCategory, iText);
}

}  // namespace

void SetBugReportWriter(TBugReportWriter iWriter) {
  std::lock_guard lock(gBugReportMutex);
  gBugReportWriter = std::move(iWriter);
}

void SaveBugReport(const TRef<ITarvokInstance>& iInstance) {
  if (!iInstance || !(iInstance->GetOptions() & Bit(goDebugMode))) return;
  TBugReportWriter writer;
  {
    std::lock_guard lock(gBugReportMutex);
    writer = gBugReportWriter;
  }
  if (!writer) return;
  // Logged once the report is written, so that the entry never names a file that is not there.
  try {
    const std::string filename = writer();
    LogTo(iInstance, lcError, Format("Bug report saved as %s", filename.c_str()));
  } catch (const std::exception& e) {
    LogTo(iInstance, lcError, Format("Bug report could not be saved: %s", e.what()));
  }
}

}  // namespace tarvok
