// The errors of the SQL layer: what a database driver reports, and the transaction conflict that a
// caller may answer by running the transaction again.
#pragma once

#include <string>
#include <utility>

#include "platform/exceptions.h"

namespace tarvok {

// An error reported by a database driver: its own text, followed by the SQLSTATE (servers and ODBC)
// or the SQLite result code, which SQLState() and NativeCode() also give.
class ESQLError : public EMessage {
 public:
  explicit ESQLError(const std::string& iText, std::string iSQLState = {}, int iNativeCode = 0)
      : EMessage(iText), fSQLState(std::move(iSQLState)), fNativeCode(iNativeCode) {}
  const std::string& SQLState() const noexcept { return fSQLState; }
  int NativeCode() const noexcept { return fNativeCode; }

 private:
  std::string fSQLState;
  int fNativeCode;
};

// The transaction lost against a concurrent one (serialization failure, deadlock, database busy):
// it has been rolled back or must be, and running the whole transaction again may succeed.
class ESQLTransactionConflict : public ESQLError {
 public:
  using ESQLError::ESQLError;
};

}  // namespace tarvok
