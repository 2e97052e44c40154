// printf-style formatting into std::string.
#include "platform/strformat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/exceptions.h"

namespace tarvok {

// Formats text in a stack buffer, with a second pass for longer results, and turns errno values
// into text or an EOSError.
std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int needed = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string out;
  if (needed < 0) {
    va_end(copy);
    return out;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    out.assign(small, static_cast<size_t>(needed));
  } else {
    out.resize(static_cast<size_t>(needed));
    // The extra byte is for the terminator, which lands on the string's own closing zero.
    std::vsnprintf(out.data(), out.size() + 1, fmt, copy);
  }
  va_end(copy);
  return out;
}

std::string SystemErrorText(int errno_value) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errno_value, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
}

// Callers pass the error number itself, because building the text could change errno.
void RaiseOSError(const std::string& context, int errno_value) {
  std::string text = SystemErrorText(errno_value);
  throw EOSError(context.empty() ? text : context + ": " + text, errno_value);
}

}  // namespace tarvok
