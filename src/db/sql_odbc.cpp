// The ODBC driver of the SQL layer over unixODBC (also MS SQL through FreeTDS): connection strings
// whose values cannot add keys, the wide-character calls for text, and results read column by column.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "db/sql_driver.h"
#include "platform/datetime.h"
#include "platform/text_encoding.h"

namespace tarvok::sql {

namespace {

// Texts cross to the drivers as UTF-16 (unixODBC's SQLWCHAR); our own code only ever reads them as
// char16_t and hands the drivers the address.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
using TWide = std::u16string;

// The pointer stays valid only until the string is resized or destroyed. The ODBC calls take a
// non-const address, so even constant SQL has to be held in a TWide first.
SQLWCHAR* WidePointer(TWide& iText) { return reinterpret_cast<SQLWCHAR*>(iText.data()); }

// Not in every sqlext.h: MS SQL's snapshot isolation.
constexpr SQLULEN kTxnSnapshot = 0x00000020;

// SQL_NO_DATA does not count as success here; callers for which it is an ordinary outcome test for
// it themselves.
bool Succeeded(SQLRETURN iCode) { return iCode == SQL_SUCCESS || iCode == SQL_SUCCESS_WITH_INFO; }

// State and Native come from the first diagnostic record, Text from all records joined by "; ".
struct TDiagnostics {
  std::string State;
  int Native = 0;
  std::string Text;
};

// Collects the records from number 1 up until the driver has no more. It has to run before any
// other call on the same handle, because that call discards the records.
TDiagnostics ReadDiagnostics(SQLSMALLINT iType, SQLHANDLE iHandle) {
  TDiagnostics d;
  for (SQLSMALLINT record = 1;; ++record) {
    // Five characters of SQLSTATE and the terminating zero.
    TWide state(6, u'\0');
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    TWide message(1024, u'\0');
    SQLRETURN rc = SQLGetDiagRecW(iType, iHandle, record, WidePointer(state), &native, WidePointer(message),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    // The length reported is that of the full message without its terminator. A message of 1500
    // characters does not fit the 1024 of the first try, so the same record is read again into
    // 1501.
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.assign(static_cast<std::size_t>(length) + 1, u'\0');
      rc = SQLGetDiagRecW(iType, iHandle, record, WidePointer(state), &native, WidePointer(message),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!Succeeded(rc)) break;
    if (record == 1) {
      d.State = Utf16ToUtf8(std::u16string_view(state.data(), 5));
      d.Native = native;
    }
    if (!d.Text.empty()) d.Text += "; ";
    d.Text += Utf16ToUtf8(
        std::u16string_view(message.data(), std::min<std::size_t>(static_cast<std::size_t>(length), message.size())));
  }
  d.Text = OneLine(std::move(d.Text));
  return d;
}

// Turns the diagnostics of a handle into an exception. The handle must still be allocated, so
// callers that free it do so in a catch block around this call. SQLSTATE 40001 (serialization
// failure) and PostgreSQL's 40P01 (deadlock) become the conflict type a caller may answer by
// running the transaction again.
[[noreturn]] void Raise(SQLSMALLINT iType, SQLHANDLE iHandle, std::string_view iSecret = {}) {
  TDiagnostics d = ReadDiagnostics(iType, iHandle);
  std::string text = d.Text.empty() ? std::string("ODBC call failed") : d.Text;
  if (!d.State.empty()) text += " (SQLSTATE " + d.State + ")";
  text = ScrubSecret(std::move(text), iSecret);
  if (d.State == "40001" || d.State == "40P01") throw ESQLTransactionConflict(text, d.State, d.Native);
  throw ESQLError(text, d.State, d.Native);
}

// How a column's values are read.
enum class TReadAs { Text, Bytes, Integer, Bit, Double, Date, Timestamp, Time };

// Goes together with FieldTypeOf: this decides which SQLGetData call reads the column, the other
// what type the column reports. A decimal column is ftBCD there but is read as a double here;
// GUIDs, intervals and unlisted types are read as text.
TReadAs ReadAsOf(SQLSMALLINT iType) {
  switch (iType) {
    case SQL_BIT: return TReadAs::Bit;
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: return TReadAs::Integer;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_DECIMAL: case SQL_NUMERIC: return TReadAs::Double;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return TReadAs::Bytes;
    case SQL_TYPE_DATE: case SQL_DATE: return TReadAs::Date;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return TReadAs::Timestamp;
    case SQL_TYPE_TIME: case SQL_TIME: return TReadAs::Time;
    default: return TReadAs::Text;
  }
}

TFieldType FieldTypeOf(SQLSMALLINT iType) {
  switch (iType) {
    case SQL_BIT: return ftBoolean;
    case SQL_TINYINT: return ftShortint;
    case SQL_SMALLINT: return ftSmallint;
    case SQL_INTEGER: return ftInteger;
    case SQL_BIGINT: return ftLargeint;
    case SQL_REAL: return ftSingle;
    case SQL_FLOAT: case SQL_DOUBLE: return ftFloat;
    case SQL_DECIMAL: case SQL_NUMERIC: return ftBCD;
    case SQL_CHAR: case SQL_VARCHAR: return ftString;
    case SQL_LONGVARCHAR: return ftMemo;
    case SQL_WCHAR: case SQL_WVARCHAR: return ftWideString;
    case SQL_WLONGVARCHAR: return ftWideMemo;
    case SQL_GUID: return ftGuid;
    case SQL_BINARY: case SQL_VARBINARY: return ftVarBytes;
    case SQL_LONGVARBINARY: return ftBlob;
    case SQL_TYPE_DATE: case SQL_DATE: return ftDate;
    case SQL_TYPE_TIME: case SQL_TIME: return ftTime;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return ftTimeStamp;
    default:
      // The ODBC 3 interval codes are consecutive, so one range test covers them.
      if (iType >= SQL_INTERVAL_YEAR && iType <= SQL_INTERVAL_MINUTE_TO_SECOND) return ftOraInterval;
      return ftUnknown;
  }
}

// One parameter marker's bound value; the vector of them is sized once per statement, so the
// addresses handed to the driver stay put.
struct TBoundValue {
  // Only the member that fits the parameter's class is used in one binding. The driver is given
  // its address and reads it at SQLExecute, so the slot must neither move nor change between the
  // two.
  TWide Wide;
  std::string Bytes;
  int64_t Int = 0;
  double Double = 0;
  unsigned char Bit = 0;
  SQL_DATE_STRUCT Date{};
  SQL_TIME_STRUCT Time{};
  SQL_TIMESTAMP_STRUCT Timestamp{};
  // Also read at SQLExecute through its address: SQL_NULL_DATA for NULL, the length in bytes for
  // text and bytes, 0 for the fixed-size types.
  SQLLEN Indicator = 0;
};

class TODBCConnection;

class TODBCStatement : public TDriverStatement {
 public:
  TODBCStatement(TODBCConnection& iConnection, const TPreprocessedSQL& iSQL);
  // The handle belongs to the connection, and disconnecting frees the connection's statements, so
  // this must run before the connection object is destroyed.
  ~TODBCStatement() override { SQLFreeHandle(SQL_HANDLE_STMT, fStmt); }
  // Not kept for another owner: ODBC drivers describe the result's columns once, when they
  // prepare, and would miss a column that another connection has added since.
  bool Recycle() noexcept override { return false; }
  int64_t ExecuteUpdate(const std::vector<TSQLParam>& iParams) override;
  void ExecuteQuery(const std::vector<TSQLParam>& iParams, TSQLRowSet& oRows) override;

 private:
  void Execute(const std::vector<TSQLParam>& iParams);
  void Bind(SQLUSMALLINT iNumber, const TSQLParam& iParam, TBoundValue& ioValue);
  Variant ReadCell(SQLUSMALLINT iColumn, TReadAs iReadAs, TFieldType iType);
  // The whole of a text (as UTF-16 bytes) or byte column, read piece by piece; false for NULL.
  bool ReadLong(SQLUSMALLINT iColumn, SQLSMALLINT iCType, std::string& oBytes);
  // Reports a failed statement call and closes its cursor, so that the statement can be executed
  // again. Raise comes first because closing would discard the diagnostics it reads.
  [[noreturn]] void Fail() {
    try {
      Raise(SQL_HANDLE_STMT, fStmt);
    } catch (...) {
      SQLFreeStmt(fStmt, SQL_CLOSE);
      throw;
    }
  }

  TODBCConnection& fConnection;
  SQLHSTMT fStmt = SQL_NULL_HSTMT;
  // For each marker of the SQL text in order, the index of its parameter. With {0, 1, 0} the first
  // parameter is bound to markers 1 and 3, each with its own slot in fBound.
  std::vector<int> fMarkers;
  std::vector<TBoundValue> fBound;
  std::vector<char> fChunk;  // one piece of a long value
};

class TODBCConnection : public TDriverConnection {
 public:
  // Sets up environment, ODBC version, connection handle and login in that order; ODBC allows no
  // connection handle before the version is set. The destructor does not run for a constructor
  // that throws, so each failure frees the handles made so far.
  TODBCConnection(const TConnectionParams& iParams, std::string_view iDriverName, bool iMSSQL) : fMSSQL(iMSSQL) {
    const std::string password = iParams.Get("Password");
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &fEnv);
    if (!fEnv) throw ESQLError("Cannot start the ODBC driver manager");
    SQLSetEnvAttr(fEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, fEnv, &fDbc))) {
      SQLFreeHandle(SQL_HANDLE_ENV, fEnv);
      throw ESQLError("Cannot start the ODBC driver manager");
    }
    const std::string timeoutText = iParams.Get("LoginTimeout");
    // "LoginTimeout=30" gives 30 seconds; without the parameter kConnectTimeoutSeconds applies. It
    // has to be set before the connect call it limits.
    const long timeout = timeoutText.empty() ? kConnectTimeoutSeconds : std::atol(timeoutText.c_str());
    SQLSetConnectAttr(fDbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeout)), 0);
    TWide text = Utf8ToUtf16(BuildODBCConnectionString(iParams, iDriverName, iMSSQL));
    // With SQL_DRIVER_NOPROMPT and no parent window, a connection string that lacks something
    // fails instead of opening a dialog.
    SQLRETURN rc = SQLDriverConnectW(fDbc, nullptr, WidePointer(text), static_cast<SQLSMALLINT>(text.size()), nullptr,
                                     0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(text.begin(), text.end(), u'\0');
    if (!Succeeded(rc)) {
      try {
        // The driver's text may repeat parts of the connection string, so the password goes along
        // to be replaced in it. The handles are freed only afterwards, the connection before its
        // environment.
        Raise(SQL_HANDLE_DBC, fDbc, password);
      } catch (...) {
        SQLFreeHandle(SQL_HANDLE_DBC, fDbc);
        SQLFreeHandle(SQL_HANDLE_ENV, fEnv);
        throw;
      }
    }
    // A data source may lead to MS SQL too; its savepoints have their own syntax.
    char dbms[128] = {};
    SQLSMALLINT length = 0;
    // This can only switch fMSSQL on: when the query fails, or names another system, the value
    // given by the caller stands.
    if (Succeeded(SQLGetInfo(fDbc, SQL_DBMS_NAME, dbms, sizeof dbms, &length)) &&
        std::strstr(dbms, "Microsoft SQL Server") != nullptr)
      fMSSQL = true;
  }

  // A transaction still open is rolled back first, since ODBC refuses to disconnect in the middle
  // of one. The handles then go in the reverse order of their making.
  ~TODBCConnection() override {
    if (fInTransaction) SQLEndTran(SQL_HANDLE_DBC, fDbc, SQL_ROLLBACK);
    SQLDisconnect(fDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, fDbc);
    SQLFreeHandle(SQL_HANDLE_ENV, fEnv);
  }

  // Settled by the server actually reached, so a plain ODBC data source that leads to MS SQL
  // answers MSSQL.
  TSQLDialect Dialect() const override { return fMSSQL ? TSQLDialect::MSSQL : TSQLDialect::ODBC; }
  SQLHDBC Handle() const { return fDbc; }
  bool IsMSSQL() const { return fMSSQL; }

  std::unique_ptr<TDriverStatement> Prepare(const TPreprocessedSQL& iSQL) override {
    return std::make_unique<TODBCStatement>(*this, iSQL);
  }

  // Asks the server with a real query on a statement handle of its own, leaving prepared
  // statements alone. A handle that cannot be allocated also counts as a dead connection.
  bool Ping() noexcept override {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, fDbc, &stmt))) return false;
    TWide sql = u"SELECT 1";
    bool alive = Succeeded(SQLExecDirectW(stmt, WidePointer(sql), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return alive;
  }

  // Sets the isolation level first and then turns autocommit off, as ODBC does not let the level
  // change while a transaction is open. No BEGIN is sent: in manual-commit mode the driver opens
  // the transaction with the next statement.
  void Begin(TSQLIsolationLevel iLevel) override {
    // 0 means that no level is asked for; the attribute is then not touched and the connection
    // keeps the level it has.
    SQLULEN level = 0;
    switch (iLevel) {
      case ilDirtyRead: level = SQL_TXN_READ_UNCOMMITTED; break;
      case ilReadCommitted: level = SQL_TXN_READ_COMMITTED; break;
      case ilRepeatableRead: level = SQL_TXN_REPEATABLE_READ; break;
      // Snapshot has no standard ODBC level; outside MS SQL repeatable read stands in for it.
      case ilSnapshot: level = fMSSQL ? kTxnSnapshot : SQL_TXN_REPEATABLE_READ; break;
      case ilSerializable: level = SQL_TXN_SERIALIZABLE; break;
      default: break;
    }
    if (level != 0 && !Succeeded(SQLSetConnectAttr(fDbc, SQL_ATTR_TXN_ISOLATION,
                                                   reinterpret_cast<SQLPOINTER>(level), 0))) {
      // A driver that offers one level only keeps it; any other refusal is an error.
      TDiagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, fDbc);
      // HYC00 and its ODBC 2 form S1C00 say the feature is not implemented, HY024 that the value
      // is not accepted, HY092 that the attribute is unknown. After these the transaction goes on
      // at the driver's own level.
      if (d.State != "HYC00" && d.State != "HY024" && d.State != "HY092" && d.State != "S1C00")
        throw ESQLError(d.Text + " (SQLSTATE " + d.State + ")", d.State, d.Native);
    }
    if (!Succeeded(SQLSetConnectAttr(fDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      Raise(SQL_HANDLE_DBC, fDbc);
    // Set only once autocommit is off, so a Begin that raises leaves nothing for the destructor to
    // roll back.
    fInTransaction = true;
  }

  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }

  void Savepoint(const std::string& iName) override {
    ExecuteCommand(fMSSQL ? "SAVE TRANSACTION " + iName : "SAVEPOINT " + iName);
  }
  void ReleaseSavepoint(const std::string& iName) override {
    // MS SQL has no statement to release a savepoint; it lasts until the outer transaction ends,
    // so there is nothing to send.
    if (!fMSSQL) ExecuteCommand("RELEASE SAVEPOINT " + iName);
  }
  void RollbackToSavepoint(const std::string& iName) override {
    // The inherited form rolls back and then releases; on MS SQL the rollback alone is all there
    // is to do.
    if (fMSSQL)
      ExecuteCommand("ROLLBACK TRANSACTION " + iName);
    else
      TDriverConnection::RollbackToSavepoint(iName);
  }

 protected:
  // Runs on a temporary handle, which is freed on both ways out, after the diagnostics have been
  // read from it. SQL_NO_DATA is no error: it says that the statement affected no rows.
  void ExecuteCommand(const std::string& iSQL) override {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // There is no statement handle to ask yet, so the connection holds the diagnostics.
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, fDbc, &stmt))) Raise(SQL_HANDLE_DBC, fDbc);
    TWide sql = Utf8ToUtf16(iSQL);
    SQLRETURN rc = SQLExecDirectW(stmt, WidePointer(sql), static_cast<SQLINTEGER>(sql.size()));
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
      try {
        Raise(SQL_HANDLE_STMT, stmt);
      } catch (...) {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        throw;
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }

 private:
  // Ends the transaction and returns to autocommit, also when ending fails (after a rollback).
  void End(SQLSMALLINT iCompletion) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, fDbc, iCompletion);
    std::optional<TDiagnostics> failure;
    if (!Succeeded(rc)) {
      // Kept now and thrown at the end, because the calls that follow on this handle would discard
      // it.
      failure = ReadDiagnostics(SQL_HANDLE_DBC, fDbc);
      // Turning autocommit on commits whatever is still open. After a failed commit the rollback
      // therefore has to come before that switch.
      if (iCompletion == SQL_COMMIT) SQLEndTran(SQL_HANDLE_DBC, fDbc, SQL_ROLLBACK);
    }
    SQLSetConnectAttr(fDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    fInTransaction = false;
    // Raised only after autocommit is back and the flag cleared, so the caller can begin anew. The
    // text is put together here, not by Raise, since the diagnostics have already been taken.
    if (failure) {
      std::string text = (failure->Text.empty() ? std::string("ODBC call failed") : failure->Text) + " (SQLSTATE " +
                         failure->State + ")";
      if (failure->State == "40001" || failure->State == "40P01")
        throw ESQLTransactionConflict(text, failure->State, failure->Native);
      throw ESQLError(text, failure->State, failure->Native);
    }
  }

  SQLHENV fEnv = SQL_NULL_HENV;
  SQLHDBC fDbc = SQL_NULL_HDBC;
  bool fMSSQL;
  bool fInTransaction = false;
};

// fBound gets one slot for each marker and is not resized later. If allocating or preparing fails,
// the destructor does not run, so the failed prepare frees its handle itself.
TODBCStatement::TODBCStatement(TODBCConnection& iConnection, const TPreprocessedSQL& iSQL)
    : fConnection(iConnection), fMarkers(iSQL.Markers), fBound(iSQL.Markers.size()), fChunk(16384) {
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, fConnection.Handle(), &fStmt)))
    Raise(SQL_HANDLE_DBC, fConnection.Handle());
  TWide sql = Utf8ToUtf16(iSQL.Text);
  if (!Succeeded(SQLPrepareW(fStmt, WidePointer(sql), static_cast<SQLINTEGER>(sql.size())))) {
    try {
      Raise(SQL_HANDLE_STMT, fStmt);
    } catch (...) {
      SQLFreeHandle(SQL_HANDLE_STMT, fStmt);
      throw;
    }
  }
}

// Converts one parameter into its slot and tells the driver where to find it. The class of the
// value picks the C type, the SQL type and the buffer. For NULL the slot may still hold the value
// of an earlier run, which the indicator makes the driver ignore.
void TODBCStatement::Bind(SQLUSMALLINT iNumber, const TSQLParam& iParam, TBoundValue& ioValue) {
  const TValueClass cls = iParam.Class();
  SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
  SQLULEN size = 1;
  SQLPOINTER buffer = nullptr;
  SQLLEN bufferLength = 0;
  const bool null = iParam.IsNull();
  switch (cls) {
    case TValueClass::Integer:
      cType = SQL_C_SBIGINT;
      // The value itself travels as 64 bits in each case; this is the type the server is told.
      // ftLongWord needs SQL_BIGINT because it reaches 4,294,967,295, beyond a signed 32-bit
      // integer.
      sqlType = iParam.Type == ftSmallint ? SQL_SMALLINT
                : iParam.Type == ftLargeint || iParam.Type == ftLongWord || iParam.Type == ftUnknown ? SQL_BIGINT
                                                                                                   : SQL_INTEGER;
      size = 19;
      if (!null) ioValue.Int = iParam.AsInt();
      buffer = &ioValue.Int;
      break;
    case TValueClass::Boolean:
      cType = SQL_C_BIT;
      sqlType = SQL_BIT;
      if (!null) ioValue.Bit = iParam.AsBoolean() ? 1 : 0;
      buffer = &ioValue.Bit;
      break;
    case TValueClass::Float:
      cType = SQL_C_DOUBLE;
      sqlType = SQL_DOUBLE;
      size = 15;
      if (!null) ioValue.Double = iParam.AsFloat();
      buffer = &ioValue.Double;
      break;
    case TValueClass::Date:
    case TValueClass::Time:
    case TValueClass::DateTime: {
      int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
      // For NULL the parts stay 0 and the structure is filled with zeros, which the driver does
      // not read.
      if (!null) DecodeDateTime(iParam.AsDateTime(), y, m, d, h, n, s, ms);
      if (cls == TValueClass::Date) {
        cType = SQL_C_TYPE_DATE;
        sqlType = SQL_TYPE_DATE;
        size = 10;
        ioValue.Date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
        buffer = &ioValue.Date;
      } else if (cls == TValueClass::Time) {
        cType = SQL_C_TYPE_TIME;
        sqlType = SQL_TYPE_TIME;
        size = 8;
        // The ODBC time structure has no fraction, so 13:45:10.250 is bound as 13:45:10.
        ioValue.Time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(n), static_cast<SQLUSMALLINT>(s)};
        buffer = &ioValue.Time;
      } else {
        cType = SQL_C_TYPE_TIMESTAMP;
        sqlType = SQL_TYPE_TIMESTAMP;
        // The length of "yyyy-mm-dd hh:nn:ss.zzz", of which digits counts the 3 after the point.
        size = 23;
        digits = 3;
        // The last member counts nanoseconds: 250 ms become 250,000,000.
        ioValue.Timestamp = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                             static_cast<SQLUSMALLINT>(d), static_cast<SQLUSMALLINT>(h),
                             static_cast<SQLUSMALLINT>(n), static_cast<SQLUSMALLINT>(s),
                             static_cast<SQLUINTEGER>(ms) * 1000000u};
        buffer = &ioValue.Timestamp;
      }
      break;
    }
    case TValueClass::Bytes:
      cType = SQL_C_BINARY;
      if (!null) ioValue.Bytes = iParam.Kind == TSQLParam::TKind::Text ? iParam.Text : iParam.AsText(cls);
      // At least 1 even for an empty value, since a column size of 0 can be refused as invalid.
      size = std::max<SQLULEN>(ioValue.Bytes.size(), 1);
      // A varbinary(n) of MS SQL ends at 8000 bytes; from 8001 on the value goes as a long one.
      sqlType = fConnection.IsMSSQL() && size > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
      buffer = ioValue.Bytes.data();
      bufferLength = static_cast<SQLLEN>(ioValue.Bytes.size());
      break;
    default:  // texts, and NULL of no known type
      if (!null)
        ioValue.Wide = Utf8ToUtf16(iParam.Kind == TSQLParam::TKind::Text ? iParam.Text : iParam.AsText(cls));
      // The column size counts UTF-16 units, the buffer length below counts bytes: "abc" gives 3
      // and 6.
      size = std::max<SQLULEN>(ioValue.Wide.size(), 1);
      sqlType = cls == TValueClass::Memo || size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      buffer = WidePointer(ioValue.Wide);
      bufferLength = static_cast<SQLLEN>(ioValue.Wide.size() * sizeof(char16_t));
      break;
  }
  if (null) {
    ioValue.Indicator = SQL_NULL_DATA;
  } else if (cType == SQL_C_WCHAR || cType == SQL_C_BINARY) {
    ioValue.Indicator = bufferLength;
  } else {
    ioValue.Indicator = 0;
  }
  // A declared size can only widen the column size, not cut the value: Size 50 with a text of 3
  // units gives 50, Size 2 leaves 3.
  if (iParam.Size > 0 && (cType == SQL_C_WCHAR || cType == SQL_C_BINARY))
    size = std::max<SQLULEN>(size, static_cast<SQLULEN>(iParam.Size));
  SQLRETURN rc = SQLBindParameter(fStmt, iNumber, SQL_PARAM_INPUT, cType, sqlType, size, digits, buffer, bufferLength,
                                  &ioValue.Indicator);
  if (!Succeeded(rc)) Raise(SQL_HANDLE_STMT, fStmt);
}

// Binds every marker anew on each run, because assigning a new text or byte value can move its
// buffer. ODBC numbers the markers from 1, fMarkers and fBound from 0.
void TODBCStatement::Execute(const std::vector<TSQLParam>& iParams) {
  for (std::size_t k = 0; k < fMarkers.size(); ++k)
    Bind(static_cast<SQLUSMALLINT>(k + 1), iParams[static_cast<std::size_t>(fMarkers[k])], fBound[k]);
  SQLRETURN rc = SQLExecute(fStmt);
  if (!Succeeded(rc) && rc != SQL_NO_DATA) Fail();
}

int64_t TODBCStatement::ExecuteUpdate(const std::vector<TSQLParam>& iParams) {
  Execute(iParams);
  SQLLEN rows = 0;
  // Drivers answer -1 when they know no count; that and a failed call are reported as 0 rows.
  if (!Succeeded(SQLRowCount(fStmt, &rows)) || rows < 0) rows = 0;
  // The statement may have produced a result set, and its open cursor would make the next
  // execution fail.
  SQLFreeStmt(fStmt, SQL_CLOSE);
  return rows;
}

// Calls SQLGetData on the same column until it is used up, each call going on where the last one
// stopped. A text of 40,000 bytes arrives as 16,382, 16,382 and 7,236.
bool TODBCStatement::ReadLong(SQLUSMALLINT iColumn, SQLSMALLINT iCType, std::string& oBytes) {
  // A text piece ends in a terminating zero that takes one unit of the buffer.
  const std::size_t terminator = iCType == SQL_C_WCHAR ? sizeof(char16_t) : 0;
  const std::size_t capacity = fChunk.size() - terminator;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(fStmt, iColumn, iCType, fChunk.data(), static_cast<SQLLEN>(fChunk.size()), &indicator);
    if (rc == SQL_NO_DATA) return true;
    if (!Succeeded(rc)) Fail();
    if (indicator == SQL_NULL_DATA) return false;
    // The indicator tells the bytes left before this call, not those delivered, so a larger number
    // or SQL_NO_TOTAL means that the buffer was filled.
    const std::size_t got =
        indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > capacity ? capacity
                                                                                     : static_cast<std::size_t>(indicator);
    oBytes.append(fChunk.data(), got);
    // Plain success marks the last piece; success with info means the value was cut and more
    // follows.
    if (rc == SQL_SUCCESS) return true;
  }
}

// Reads one cell of the current row through the C type its TReadAs calls for. NULL shows only in
// the indicator and becomes an empty Variant, so the indicator is checked before the value is
// used.
Variant TODBCStatement::ReadCell(SQLUSMALLINT iColumn, TReadAs iReadAs, TFieldType iType) {
  SQLLEN indicator = 0;
  SQLRETURN rc = SQL_SUCCESS;
  switch (iReadAs) {
    case TReadAs::Integer: {
      int64_t v = 0;
      rc = SQLGetData(fStmt, iColumn, SQL_C_SBIGINT, &v, 0, &indicator);
      if (!Succeeded(rc)) Fail();
      if (indicator == SQL_NULL_DATA) return Variant();
      // Columns of up to 32 bits give a 32-bit value when it fits. A SQL_BIGINT column stays
      // 64-bit even for 42, so its cells keep one type.
      if ((iType == ftInteger || iType == ftSmallint || iType == ftShortint) && v >= INT32_MIN && v <= INT32_MAX)
        return Variant(static_cast<int32_t>(v));
      return Variant(v);
    }
    case TReadAs::Bit: {
      unsigned char v = 0;
      rc = SQLGetData(fStmt, iColumn, SQL_C_BIT, &v, 0, &indicator);
      if (!Succeeded(rc)) Fail();
      return indicator == SQL_NULL_DATA ? Variant() : Variant(v != 0);
    }
    case TReadAs::Double: {
      double v = 0;
      rc = SQLGetData(fStmt, iColumn, SQL_C_DOUBLE, &v, 0, &indicator);
      if (!Succeeded(rc)) Fail();
      return indicator == SQL_NULL_DATA ? Variant() : Variant(v);
    }
    case TReadAs::Date: {
      SQL_DATE_STRUCT v{};
      rc = SQLGetData(fStmt, iColumn, SQL_C_TYPE_DATE, &v, 0, &indicator);
      if (!Succeeded(rc)) Fail();
      if (indicator == SQL_NULL_DATA) return Variant();
      TDateTime date = 0;
      TryEncodeDate(v.year, v.month, v.day, date);
      return Variant::DateTime(date);
    }
    case TReadAs::Timestamp: {
      SQL_TIMESTAMP_STRUCT v{};
      rc = SQLGetData(fStmt, iColumn, SQL_C_TYPE_TIMESTAMP, &v, 0, &indicator);
      if (!Succeeded(rc)) Fail();
      if (indicator == SQL_NULL_DATA) return Variant();
      TDateTime date = 0;
      TryEncodeDate(v.year, v.month, v.day, date);
      // The time is added as a part of a day: 06:00:00 is 21,600 seconds, or 0.25. The fraction is
      // in nanoseconds, so 500,000,000 counts as half a second.
      return Variant::DateTime(date + (v.hour * 3600.0 + v.minute * 60.0 + v.second + v.fraction / 1e9) / SecsPerDay);
    }
    case TReadAs::Bytes: {
      std::string bytes;
      if (!ReadLong(iColumn, SQL_C_BINARY, bytes)) return Variant();
      return Variant(std::move(bytes));
    }
    case TReadAs::Text:
    case TReadAs::Time: {
      std::string units;
      if (!ReadLong(iColumn, SQL_C_WCHAR, units)) return Variant();
      // Converted whole, so that no surrogate pair is split between two pieces.
      std::string text = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()),
                                                         units.size() / sizeof(char16_t)));
      TDateTime time = 0;
      // Time columns are read as text because the ODBC time structure would lose their fractions.
      // A text that does not parse is handed on as it is.
      if (iReadAs == TReadAs::Time && ParseSQLDateTime(text, time)) return Variant::DateTime(time);
      return Variant(std::move(text));
    }
  }
  return Variant();
}

// Executes, describes the columns, then appends the rows cell by cell. Cells lie row after row, so
// with 3 columns the second cell of the third row has index 7.
void TODBCStatement::ExecuteQuery(const std::vector<TSQLParam>& iParams, TSQLRowSet& oRows) {
  Execute(iParams);
  SQLSMALLINT columns = 0;
  if (!Succeeded(SQLNumResultCols(fStmt, &columns))) Fail();
  oRows.Columns.resize(static_cast<std::size_t>(columns));
  std::vector<TReadAs> readAs(static_cast<std::size_t>(columns));
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    TWide name(256, u'\0');
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!Succeeded(SQLDescribeColW(fStmt, c, WidePointer(name), 256, &nameLength, &type, &size, &digits, &nullable)))
      Fail();
    TSQLColumn& column = oRows.Columns[c - 1];
    // The driver reports the full length of the name even when it was cut; the buffer holds 255
    // characters and the terminating zero.
    column.Name = Utf16ToUtf8(std::u16string_view(name.data(), std::min<std::size_t>(nameLength, 255)));
    column.Type = FieldTypeOf(type);
    readAs[c - 1] = ReadAsOf(type);
  }
  for (;;) {
    SQLRETURN rc = SQLFetch(fStmt);
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) Fail();
    // Each column is read once and from left to right, since many drivers allow SQLGetData in
    // ascending order only.
    for (SQLUSMALLINT c = 1; c <= columns; ++c) oRows.Append(ReadCell(c, readAs[c - 1], oRows.Columns[c - 1].Type));
    ++oRows.RowCount;
  }
  // Without closing the cursor the statement could not be executed again.
  SQLFreeStmt(fStmt, SQL_CLOSE);
}

}  // namespace

std::unique_ptr<TDriverConnection> OpenODBC(const TConnectionParams& iParams, std::string_view iDriverName,
                                            bool iMSSQL) {
  return std::make_unique<TODBCConnection>(iParams, iDriverName, iMSSQL);
}

// Needs only an environment, no connection. When that cannot be allocated the list is empty and
// nothing is raised.
std::vector<std::string> ListODBCDrivers() {
  std::vector<std::string> drivers;
  SQLHENV env = SQL_NULL_HENV;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return drivers;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLCHAR name[512];
  SQLCHAR attributes[2048];
  SQLSMALLINT nameLength = 0, attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // Ends at SQL_NO_DATA or an error. Success with info, as for attributes too long for their
  // buffer, still yields the driver's name.
  while (Succeeded(SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes, sizeof attributes,
                              &attributesLength))) {
    drivers.emplace_back(reinterpret_cast<const char*>(name));
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return drivers;
}

}  // namespace tarvok::sql
