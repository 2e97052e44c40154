// The exception classes shared by every part of the system.
//
// EMessage carries a text meant for the user or the system log; message queues log it as an error.
// The other classes stand for the general run-time errors that callers may want to tell apart.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvok {

// Base of all errors the system raises itself.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An error whose text is meant for the user or the system log.
class EMessage : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to the value asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An index or value outside its range.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// Asking a value or object for an interface or class it does not have.
class EIntfCastError : public Exception {
 public:
  using Exception::Exception;
};

// The silent end of an operation the user cancelled: callers stop their work and show nothing.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  explicit EAbort(const std::string& iText) : Exception(iText) {}
};

// Arithmetic overflow in a conversion.
class EIntOverflow : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

// Destroying an object that is still referenced, or a similar misuse of an object's life.
class EInvalidPointer : public Exception {
 public:
  EInvalidPointer() : Exception("Invalid pointer operation.") {}
};

// A broken internal assumption (a programming error), with its source location.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// A failed system call; the text carries the system's own error text.
class EOSError : public Exception {
 public:
  EOSError(const std::string& what, int error_code) : Exception(what), fErrorCode(error_code) {}
  int ErrorCode() const noexcept { return fErrorCode; }

 private:
  int fErrorCode;
};

// Raises EOSError with "<context>: <strerror(errno_value)>".
[[noreturn]] void RaiseOSError(const std::string& context, int errno_value);

}  // namespace tarvok
