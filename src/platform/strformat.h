// printf-style formatting into std::string, and small text helpers used everywhere.
#pragma once

#include <string>
#include <string_view>

namespace tarvok {

// Formats like snprintf. Numbers come out in the "C" form whatever the process locale is set to
// ("." as decimal point), because the program never changes LC_NUMERIC.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The system's text for an errno value (strerror_r, thread-safe).
std::string SystemErrorText(int errno_value);

}  // namespace tarvok
