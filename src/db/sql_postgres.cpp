// The PostgreSQL driver of the SQL layer over libpq: keyword arrays for the login, server-side
// prepared statements with typed parameters, and results read in the text format.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "db/sql_driver.h"

namespace tarvok::sql {

namespace {

// Type identifiers of the built-in types (stable across server versions).
enum : Oid {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kJson = 114, kXml = 142, kFloat4 = 700, kFloat8 = 701, kMoney = 790, kBpchar = 1042, kVarchar = 1043,
  kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kInterval = 1186, kTimeTz = 1266,
  kNumeric = 1700, kRefCursor = 1790, kUuid = 2950, kJsonb = 3802
};

// FieldTypeOf falls back on this list for identifiers it has no case for: a listed one becomes
// ftArray, and one that is not listed becomes ftUnknown.
bool IsArrayType(Oid iType) {
  switch (iType) {
    case 199: case 1000: case 1001: case 1002: case 1003: case 1005: case 1007: case 1009: case 1014: case 1015:
    case 1016: case 1021: case 1022: case 1115: case 1182: case 1183: case 1185: case 1231: case 1270: case 2951:
    case 3807:
      return true;
    default: return false;
  }
}

// This names the column's declared type only. AppendCell chooses how the cell itself is stored,
// and the two differ in places: a numeric column is labelled ftBCD while its cells are appended as
// doubles, and a money column is labelled ftCurrency while its cells stay text. Change the two
// switches together.
TFieldType FieldTypeOf(Oid iType) {
  switch (iType) {
    case kBool: return ftBoolean;
    case kBytea: return ftBlob;
    case kChar: case kName: case kBpchar: case kVarchar: return ftWideString;
    case kInt8: return ftLargeint;
    case kInt2: return ftSmallint;
    case kInt4: return ftInteger;
    case kOid: return ftLongWord;
    case kText: case kJson: case kJsonb: return ftWideMemo;
    case kXml: return ftDBaseOle;
    case kFloat4: return ftSingle;
    case kFloat8: return ftFloat;
    case kMoney: return ftCurrency;
    case kNumeric: return ftBCD;
    case kDate: return ftDate;
    case kTime: case kTimeTz: return ftTime;
    case kTimestamp: case kTimestampTz: return ftTimeStamp;
    case kInterval: return ftOraInterval;
    case kRefCursor: return ftCursor;
    case kUuid: return ftGuid;
    default: return IsArrayType(iType) ? ftArray : ftUnknown;
  }
}

// The type a parameter is declared with at preparation; texts go untyped so that the server takes
// the type the context needs (a text may fill a timestamp column).
Oid ParamTypeOf(const TSQLParam& iParam) {
  switch (iParam.Class()) {
    case TValueClass::Integer:
      if (iParam.Type == ftSmallint) return kInt2;
      // An unsigned 32-bit value can exceed int4's maximum of 2147483647 (3000000000, for
      // instance), so ftLongWord is sent as int8.
      if (iParam.Type == ftLargeint || iParam.Type == ftLongWord) return kInt8;
      // An integer without a declared type takes the widest form, so its size cannot make it
      // overflow.
      if (iParam.Type == ftUnknown) return kInt8;
      return kInt4;
    case TValueClass::Boolean: return kBool;
    case TValueClass::Float: return kFloat8;
    case TValueClass::Date: return kDate;
    case TValueClass::Time: return kTime;
    case TValueClass::DateTime: return kTimestamp;
    case TValueClass::Bytes: return kBytea;
    // Zero tells PQprepare to let the server infer the type.
    default: return 0;
  }
}

std::string Trimmed(const char* iText) { return OneLine(iText ? iText : ""); }

// Takes over iResult and frees it before throwing, so callers must not clear it themselves. A null
// result is allowed: the text then comes from the connection's last error message.
[[noreturn]] void RaiseResult(PGconn* iConn, PGresult* iResult) {
  const char* state = iResult ? PQresultErrorField(iResult, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = iResult ? PQresultErrorField(iResult, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* detail = iResult ? PQresultErrorField(iResult, PG_DIAG_MESSAGE_DETAIL) : nullptr;
  std::string text = primary ? std::string(primary) : Trimmed(PQerrorMessage(iConn));
  if (text.empty()) text = "Unknown PostgreSQL error";
  if (detail) text += std::string(". ") + detail;
  // The fields point into the result, so both the text and the state must be copied into strings
  // before the PQclear below.
  std::string sqlState = state ? state : "";
  if (!sqlState.empty()) text += " (SQLSTATE " + sqlState + ")";
  PQclear(iResult);
  // Serialization failure and deadlock: the server rolled the transaction back.
  if (sqlState == "40001" || sqlState == "40P01") throw ESQLTransactionConflict(text, sqlState);
  throw ESQLError(text, sqlState);
}

void IgnoreNotice(void*, const PGresult*) {}

// The server's refusal of a prepared statement whose result would change its columns.
bool IsStalePlan(const PGresult* iResult) {
  // State 0A000 covers unsupported features in general, so the message text has to match as well
  // before Run treats the failure as one it can retry.
  const char* state = PQresultErrorField(iResult, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(iResult, PG_DIAG_MESSAGE_PRIMARY);
  return state && std::strcmp(state, "0A000") == 0 && primary && std::strstr(primary, "cached plan");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeBytea(const char* iText, int iLength) {
  // The hex format is a "\x" prefix and two digits per byte: "\x4869" has length 6, which gives (6
  // - 2) / 2 = 2 bytes, 0x48 and 0x69, or "Hi".
  if (iLength >= 2 && iText[0] == '\\' && iText[1] == 'x') {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(iLength - 2) / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      int hi = HexValue(iText[2 + 2 * i]), lo = HexValue(iText[3 + 2 * i]);
      bytes[i] = static_cast<char>((hi << 4) | lo);
    }
    return bytes;
  }
  std::size_t length = 0;  // the older escape format
  // libpq allocates this buffer, so it goes back through PQfreemem once the bytes are copied. A
  // null return yields an empty string.
  unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(iText), &length);
  std::string bytes(reinterpret_cast<const char*>(raw), raw ? length : 0);
  PQfreemem(raw);
  return bytes;
}

// The number of the text, or the text itself when it is none ("NaN" of a numeric, say).
template <class T>
void AppendNumberCell(TSQLRowSet& oRows, std::string_view iText) {
  T v = 0;
  // The whole text must be consumed, not just a leading number: "42" becomes 42, while "42x" stops
  // at the "x" and is kept as text.
  auto [end, ec] = std::from_chars(iText.data(), iText.data() + iText.size(), v);
  if (ec != std::errc() || end != iText.data() + iText.size()) return oRows.AppendText(iText);
  if constexpr (std::is_same_v<T, int32_t>)
    oRows.AppendInt32(v);
  else if constexpr (std::is_same_v<T, int64_t>)
    oRows.AppendInt64(v);
  else
    oRows.AppendDouble(v);
}

// A cell of the text form of a column of that type, appended to the rows.
void AppendCell(TSQLRowSet& oRows, Oid iType, const char* iText, int iLength) {
  std::string_view text(iText, static_cast<std::size_t>(iLength));
  switch (iType) {
    case kBool: return oRows.AppendBoolean(iLength > 0 && iText[0] == 't');
    case kInt2:
    case kInt4: return AppendNumberCell<int32_t>(oRows, text);
    case kInt8:
    // An Oid is unsigned and 32 bits wide, so its upper half would not fit an int32_t.
    case kOid: return AppendNumberCell<int64_t>(oRows, text);
    case kFloat4:
    case kFloat8:
    case kNumeric: return AppendNumberCell<double>(oRows, text);
    case kDate:
    case kTime:
    case kTimeTz:
    case kTimestamp:
    case kTimestampTz: {
      TDateTime v = 0;
      if (ParseSQLDateTime(text, v)) return oRows.AppendDateTime(v);
      // A date or time the parser refuses is not an error; it leaves the switch and is appended
      // below as the server wrote it.
      break;
    }
    case kBytea: return oRows.AppendText(DecodeBytea(iText, iLength));
    default: break;
  }
  oRows.AppendText(text);
}

class TPGConnection;

// One SQL text, prepared on the server at its first run and reused under the same name while the
// parameter types stay the same. It keeps a reference to its connection and queues its name there
// when destroyed, so it must be destroyed before the connection.
class TPGStatement : public TDriverStatement {
 public:
  TPGStatement(TPGConnection& iConnection, const TPreprocessedSQL& iSQL);
  ~TPGStatement() override;
  int64_t ExecuteUpdate(const std::vector<TSQLParam>& iParams) override;
  void ExecuteQuery(const std::vector<TSQLParam>& iParams, TSQLRowSet& oRows) override;
  // The pointers of the last run may refer to strings of its caller, so they are dropped here. The
  // server's preparation and its name stay, which lets the next run skip PQprepare.
  bool Recycle() noexcept override {
    std::fill(fValues.begin(), fValues.end(), nullptr);
    return true;
  }

 private:
  // Returns a successful result that the caller must clear; a failure is thrown instead.
  PGresult* Run(const std::vector<TSQLParam>& iParams);

  TPGConnection& fConnection;
  std::string fText;
  std::string fName;  // empty until prepared on the server
  // The types fName was prepared with. Run compares them with fWanted, the types of the current
  // parameters, to decide whether to prepare again.
  std::vector<Oid> fTypes;
  std::vector<Oid> fWanted;
  // Holds the converted texts that fValues points to, so an entry must stay unchanged until
  // PQexecPrepared has returned.
  std::vector<std::string> fScratch;
  std::vector<const char*> fValues;
  std::vector<int> fLengths;
  std::vector<int> fFormats;
};

class TPGConnection : public TDriverConnection {
 public:
  explicit TPGConnection(const TConnectionParams& iParams) {
    std::vector<std::pair<const char*, std::string>> pairs;
    auto add = [&](const char* iKeyword, const std::string& iValue) {
      // Empty settings are left out so that libpq applies its own defaults for them.
      if (!iValue.empty()) pairs.emplace_back(iKeyword, iValue);
    };
    add("host", iParams.Get("Server"));
    add("port", iParams.Get("Port"));
    add("dbname", iParams.Get("Database"));
    add("user", iParams.Get("User_Name"));
    const std::string password = iParams.Get("Password");
    add("password", password);
    add("connect_timeout", iParams.Get("LoginTimeout", std::to_string(kConnectTimeoutSeconds)));
    add("application_name", iParams.Get("ApplicationName"));
    // TLS as the connection string asks ("disable" to "verify-full"; libpq's "prefer" by default),
    // with the certificates to trust for the verifying modes.
    add("sslmode", iParams.Get("SSLMode"));
    add("sslrootcert", iParams.Get("SSLRootCert"));
    // libpq uses this name when application_name is not given.
    add("fallback_application_name", "Tarvok");
    add("client_encoding", "UTF8");
    std::vector<const char*> keywords, values;
    for (const auto& [k, v] : pairs) {
      keywords.push_back(k);
      // The pointers are taken only once pairs is complete: adding to it later could move the
      // strings and leave these dangling.
      values.push_back(v.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The arrays end with a null entry, as libpq requires. The final 0 keeps it from expanding
    // dbname as a connection string, so the database name is taken literally.
    fConn = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (!fConn) throw ESQLError("Out of memory connecting to PostgreSQL");
    if (PQstatus(fConn) != CONNECTION_OK) {
      // The message belongs to the connection, so it is copied before PQfinish, and the password
      // is passed along so that it can be scrubbed from the text.
      std::string text = ScrubSecret(Trimmed(PQerrorMessage(fConn)), password);
      // The destructor does not run for an object whose constructor throws, so the handle is
      // closed here.
      PQfinish(fConn);
      throw ESQLError(text);
    }
    // libpq's default processor prints notices to stderr, which this replaces with one that does
    // nothing.
    PQsetNoticeProcessor(fConn, [](void*, const char*) {}, nullptr);
    PQsetNoticeReceiver(fConn, IgnoreNotice, nullptr);
    // Date-times are read in the ISO form, whatever the server's default.
    const char* style = PQparameterStatus(fConn, "DateStyle");
    // The server reports a value such as "ISO, MDY", so comparing the first three characters is
    // enough, and the extra round trip is made only for another style.
    if (!style || std::strncmp(style, "ISO", 3) != 0) ExecuteCommand("SET DateStyle TO ISO, MDY");
  }

  ~TPGConnection() override {
    // An open transaction is rolled back before the connection closes. Names still queued for
    // deallocation need no command, since prepared statements end with their session.
    PGTransactionStatusType status = PQtransactionStatus(fConn);
    if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) PQclear(PQexec(fConn, "ROLLBACK"));
    PQfinish(fConn);
  }

  TSQLDialect Dialect() const override { return TSQLDialect::PostgreSQL; }
  PGconn* Handle() const { return fConn; }

  std::unique_ptr<TDriverStatement> Prepare(const TPreprocessedSQL& iSQL) override {
    return std::make_unique<TPGStatement>(*this, iSQL);
  }

  bool Ping() noexcept override {
    if (PQstatus(fConn) != CONNECTION_OK) return false;
    // PQstatus only tells what libpq last saw, so an empty query makes a real round trip. A null
    // result reads as a fatal error and so counts as not alive.
    PGresult* r = PQexec(fConn, "");
    bool alive = PQresultStatus(r) == PGRES_EMPTY_QUERY;
    PQclear(r);
    return alive && PQstatus(fConn) == CONNECTION_OK;
  }

  void Begin(TSQLIsolationLevel iLevel) override {
    // This must come before BEGIN, because the queue is sent only while the connection is idle.
    FlushDeallocations();
    switch (iLevel) {
      // PostgreSQL accepts this level but runs it as READ COMMITTED.
      case ilDirtyRead: ExecuteCommand("BEGIN ISOLATION LEVEL READ UNCOMMITTED"); break;
      case ilReadCommitted: ExecuteCommand("BEGIN ISOLATION LEVEL READ COMMITTED"); break;
      case ilRepeatableRead:
      // PostgreSQL's REPEATABLE READ works on a snapshot taken by the transaction's first query,
      // so it serves both levels.
      case ilSnapshot: ExecuteCommand("BEGIN ISOLATION LEVEL REPEATABLE READ"); break;
      case ilSerializable: ExecuteCommand("BEGIN ISOLATION LEVEL SERIALIZABLE"); break;
      default: ExecuteCommand("BEGIN"); break;
    }
  }

  void Commit() override {
    PGresult* r = PQexec(fConn, "COMMIT");
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      PGTransactionStatusType status = PQtransactionStatus(fConn);
      // A transaction left open by the failed COMMIT is ended first, so the connection is idle
      // again when the error is thrown. The error's details are kept in r, which the ROLLBACK does
      // not touch.
      if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) PQclear(PQexec(fConn, "ROLLBACK"));
      RaiseResult(fConn, r);
    }
    // The server answers the COMMIT of a failed transaction with a rollback, not an error.
    const bool rolledBack = std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0;
    // PQcmdStatus points into the result, so the comparison above has to come before this call.
    PQclear(r);
    if (rolledBack)
      throw ESQLError("Commit failed: the transaction was rolled back after an earlier error (SQLSTATE 25P02)",
                      "25P02");
  }

  // Does nothing when no transaction is open, as after a Commit that has already rolled back.
  void Rollback() override {
    PGTransactionStatusType status = PQtransactionStatus(fConn);
    if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) ExecuteCommand("ROLLBACK");
  }

  // The counter only grows, so a new name cannot clash with an older one still waiting in the
  // queue.
  std::string NextStatementName() { return "tarvok_s" + std::to_string(++fStatementCount); }

  // Statements are dropped on the server when no transaction is open: a failing DEALLOCATE must not
  // abort the caller's transaction.
  void QueueDeallocation(std::string iName) { fPendingDeallocations.push_back(std::move(iName)); }
  void FlushDeallocations() {
    if (fPendingDeallocations.empty() || PQtransactionStatus(fConn) != PQTRANS_IDLE) return;
    std::string sql;
    for (const std::string& name : fPendingDeallocations) sql += "DEALLOCATE " + name + ";";
    // The queue is emptied before the commands are sent and their outcome is ignored, so a failing
    // DEALLOCATE is not tried again.
    fPendingDeallocations.clear();
    PQclear(PQexec(fConn, sql.c_str()));
  }

 protected:
  void ExecuteCommand(const std::string& iSQL) override {
    PGresult* r = PQexec(fConn, iSQL.c_str());
    ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) RaiseResult(fConn, r);
    PQclear(r);
  }

 private:
  PGconn* fConn = nullptr;
  uint64_t fStatementCount = 0;
  std::vector<std::string> fPendingDeallocations;
};

TPGStatement::TPGStatement(TPGConnection& iConnection, const TPreprocessedSQL& iSQL)
    : fConnection(iConnection), fText(iSQL.Text) {
  // One slot per distinct parameter name. Run fills the slots by the position of the parameters it
  // is given, so it must not get more than this many.
  const std::size_t n = iSQL.ParamNames.size();
  fScratch.resize(n);
  fValues.resize(n);
  fLengths.resize(n);
  fFormats.resize(n);
  fWanted.resize(n);
}

TPGStatement::~TPGStatement() {
  if (!fName.empty()) fConnection.QueueDeallocation(std::move(fName));
}

PGresult* TPGStatement::Run(const std::vector<TSQLParam>& iParams) {
  PGconn* conn = fConnection.Handle();
  const std::size_t n = iParams.size();
  // The types are worked out before the comparison below, since the same statement may be given an
  // integer in one run and a text in the next.
  for (std::size_t i = 0; i < n; ++i) fWanted[i] = ParamTypeOf(iParams[i]);
  // Prepared on the first run, and again when a parameter's type has changed since.
  const bool fresh = fName.empty() || fWanted != fTypes;
  if (fresh) {
    fConnection.FlushDeallocations();
    // The old name joins the queue after the flush above, so it is dropped at a later flush.
    if (!fName.empty()) fConnection.QueueDeallocation(std::move(fName));
    // A moved-from string has no dependable content. Left empty, the name also makes the next run
    // prepare again if PQprepare fails here.
    fName.clear();
    std::string name = fConnection.NextStatementName();
    PGresult* r = PQprepare(conn, name.c_str(), fText.c_str(), static_cast<int>(n), fWanted.data());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) RaiseResult(conn, r);
    PQclear(r);
    fName = std::move(name);
    fTypes = fWanted;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const TSQLParam& p = iParams[i];
    fFormats[i] = 0;
    if (p.IsNull()) {
      // A null pointer is how libpq is told of an SQL NULL; an empty text has a valid pointer and
      // length 0.
      fValues[i] = nullptr;
      fLengths[i] = 0;
      continue;
    }
    const TValueClass cls = p.Class();
    // A text parameter is passed from the caller's own string without a copy; the other kinds are
    // converted into fScratch first.
    const std::string* text = &p.Text;
    if (cls == TValueClass::Boolean) {
      fScratch[i] = p.AsBoolean() ? "t" : "f";
      text = &fScratch[i];
    } else if (p.Kind != TSQLParam::TKind::Text) {
      fScratch[i] = p.AsText(cls);
      text = &fScratch[i];
    }
    // Bytes go in binary format, so zero bytes pass without escaping. libpq heeds the length for
    // this format and ignores it for text.
    if (cls == TValueClass::Bytes) fFormats[i] = 1;
    fValues[i] = text->data();
    fLengths[i] = static_cast<int>(text->size());
  }
  // The final 0 asks for results in text format, which AppendCell and DecodeBytea rely on.
  PGresult* r = PQexecPrepared(conn, fName.c_str(), static_cast<int>(n), fValues.data(), fLengths.data(),
                               fFormats.data(), 0);
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // Another connection changed a table so that the statement's rows would change shape: the
    // server refuses the old preparation. Outside a transaction nothing ran, so it is prepared anew
    // and runs once more; inside one the transaction has failed and the caller learns of it.
    if (!fresh && IsStalePlan(r) && PQtransactionStatus(conn) == PQTRANS_IDLE) {
      PQclear(r);
      fConnection.QueueDeallocation(std::move(fName));
      fName.clear();
      // The name is empty now, so the second run counts as fresh and cannot come back here: there
      // is at most one retry.
      return Run(iParams);
    }
    RaiseResult(conn, r);
  }
  return r;
}

int64_t TPGStatement::ExecuteUpdate(const std::vector<TSQLParam>& iParams) {
  PGresult* r = Run(iParams);
  const char* tuples = PQcmdTuples(r);
  int64_t rows = 0;
  // PQcmdTuples gives the count as text, "3" after "UPDATE 3", and an empty string for commands
  // without a count, which leaves 0.
  if (tuples && *tuples) std::from_chars(tuples, tuples + std::strlen(tuples), rows);
  PQclear(r);
  return rows;
}

void TPGStatement::ExecuteQuery(const std::vector<TSQLParam>& iParams, TSQLRowSet& oRows) {
  PGresult* r = Run(iParams);
  try {
    const int columns = PQnfields(r);
    const int rows = PQntuples(r);
    // Columns are described even when there are no rows, so an empty result still has its shape.
    oRows.Columns.resize(static_cast<std::size_t>(columns));
    std::vector<Oid> types(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      types[c] = PQftype(r, c);
      oRows.Columns[c].Name = PQfname(r, c);
      oRows.Columns[c].Type = FieldTypeOf(types[c]);
    }
    for (int row = 0; row < rows; ++row)
      for (int c = 0; c < columns; ++c) {
        // The null test has to come first, because PQgetvalue returns an empty string for a null
        // too.
        if (PQgetisnull(r, row, c))
          oRows.AppendNull();
        else
          AppendCell(oRows, types[c], PQgetvalue(r, row, c), PQgetlength(r, row, c));
      }
    oRows.RowCount = rows;
  } catch (...) {
    // Appending may throw, and the result is a plain C object that nothing else would free.
    PQclear(r);
    throw;
  }
  PQclear(r);
}

}  // namespace

// The login happens in the constructor, so a refused connection leaves here as an ESQLError.
std::unique_ptr<TDriverConnection> OpenPostgreSQL(const TConnectionParams& iParams) {
  return std::make_unique<TPGConnection>(iParams);
}

}  // namespace tarvok::sql
