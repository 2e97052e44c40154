// Process-wide hooks through which the object framework reports errors and diagnostic traces.
//
// The framework runs before the system log exists; the logger installs its entry point with
// SetSystemLogHook once it is up. Until then (and after it is removed) entries go to stderr.
// Traces are diagnostic lines for developers; without a hook they go to stderr only when the
// environment variable TARVOK_TRACE is set, so that a station's console stays quiet.
#pragma once

#include <functional>
#include <string>

#include "classes/enums.h"

namespace tarvok {

// The category of a system-log entry, in its stored order; the captions are what the log file and
// the viewer show.
TARVOK_ENUM(TLogCategory, "lc", (lcInfo, lcError, lcWarning, lcStatus, lcPlaylist, lcDebug, lcUnknown),
            "Information", "Error", "Warning", "Status", "Playlist", "Debug", "Unknown");
using TLogCategories = TSet<TLogCategory>;

using TSystemLogHook = std::function<void(TLogCategory iCategory, const std::string& iText)>;
using TTraceHook = std::function<void(const std::string& iLine)>;

// Installs the hook (an empty function restores the stderr default). Any thread may call these;
// a hook may be called from several threads at once and must not itself block on the framework.
void SetSystemLogHook(TSystemLogHook iHook);
void SetTraceHook(TTraceHook iHook);

// Whether the logger also writes every entry but debug ones to standard error, one line each in its
// file's form: set where no window can show the system log (the offscreen platform). Off by default.
void SetSystemLogToStandardError(bool iOn);
bool SystemLogToStandardError();

// Hands an entry to the installed hook. Never raises: a failing hook is reported on stderr.
void SystemLog(TLogCategory iCategory, const std::string& iText);
// Writes one trace line, printf-style.
void Trace(const char* iFormat, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarvok
