// The SQLite driver of the SQL layer: files opened with the connection string's settings as
// pragmas, date-times stored as text, the "W32CompareNoCase" collation and a NOW() function.
#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "db/sql_driver.h"
#include "platform/ascii_text.h"

namespace tarvok::sql {

namespace {

// SQLite keeps memory statistics under one process-wide lock that every allocation and free of
// every connection takes: connections working at once on their own threads (the database server's
// requests) queue on it. Nothing here reads those statistics, so they are off. It must be said
// before SQLite initialises itself, which its first open does; later it changes nothing.
void ConfigureSQLite() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}
// Also at load, before any thread can open a database another way (the schema upgrade's copy).
const bool kSQLiteConfiguredAtLoad = (ConfigureSQLite(), true);

std::string ErrorText(sqlite3* iDb, int iCode) {
  const char* message = iDb ? sqlite3_errmsg(iDb) : sqlite3_errstr(iCode);
  int code = iDb ? sqlite3_extended_errcode(iDb) : iCode;
  return std::string(message ? message : "unknown error") + " (SQLite error " + std::to_string(code) + ")";
}

[[noreturn]] void Raise(sqlite3* iDb, int iCode) {
  int code = iDb ? sqlite3_extended_errcode(iDb) : iCode;
  std::string text = ErrorText(iDb, iCode);
  // A busy or locked database: the other transaction holds it; running ours again may succeed.
  if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED)
    throw ESQLTransactionConflict(text, {}, code);
  throw ESQLError(text, {}, code);
}

// The field type of a declared column type, by the words SQLite's own type affinity looks for;
// ftUnknown when there is no declared type (the values decide then).
TFieldType FieldTypeOfDeclaration(const char* iDeclared) {
  if (!iDeclared || !*iDeclared) return ftUnknown;
  std::string t;
  for (const char* p = iDeclared; *p && *p != '('; ++p) t += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  auto starts = [&](std::string_view w) { return t.compare(0, w.size(), w) == 0; };
  auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (starts("DATETIME")) return ftDateTime;
  if (starts("TIMESTAMP")) return ftTimeStamp;
  if (starts("DATE")) return ftDate;
  if (starts("TIME")) return ftTime;
  if (starts("BOOL") || starts("BIT")) return ftBoolean;
  if (starts("BIGINT") || starts("INT8") || starts("INT64") || starts("UNSIGNED BIG INT") || starts("LARGEINT"))
    return ftLargeint;
  if (starts("SMALLINT") || starts("INT2")) return ftSmallint;
  if (starts("TINYINT")) return ftShortint;
  if (has("INT")) return ftInteger;
  if (starts("GUID") || starts("UUID")) return ftGuid;
  if (has("TEXT") || has("CLOB") || has("MEMO")) return ftWideMemo;
  if (has("CHAR") || starts("STRING")) return ftWideString;
  if (has("BLOB") || has("BINARY") || starts("IMAGE") || starts("BYTEA")) return ftBlob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return ftFloat;
  if (starts("NUMERIC") || starts("DECIMAL") || starts("MONEY") || starts("CURRENCY")) return ftBCD;
  return ftUnknown;
}

bool IsNarrowInteger(TFieldType iType) {
  return iType == ftInteger || iType == ftSmallint || iType == ftShortint || iType == ftWord || iType == ftByte;
}

// Settings go into pragma text, so they must be plain words or numbers.
bool IsPlainSetting(std::string_view iValue) {
  return !iValue.empty() && std::all_of(iValue.begin(), iValue.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

int CompareNoCase(void* iCollator, int iLength1, const void* iText1, int iLength2, const void* iText2) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(iCollator), static_cast<const char*>(iText1),
                                        iLength1, static_cast<const char*>(iText2), iLength2, &status);
  if (U_SUCCESS(status)) return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  int c = std::memcmp(iText1, iText2, static_cast<std::size_t>(std::min(iLength1, iLength2)));
  return c != 0 ? c : iLength1 - iLength2;
}

void CloseCollator(void* iCollator) { ucol_close(static_cast<UCollator*>(iCollator)); }

void NowFunction(sqlite3_context* iContext, int, sqlite3_value**) {
  std::string text;
  AppendSQLTimestamp(text, LocalNow());
  sqlite3_result_text(iContext, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

class TSQLiteStatement : public TDriverStatement {
 public:
  TSQLiteStatement(sqlite3* iDb, const TPreprocessedSQL& iSQL) : fDb(iDb), fColumnTypes(iSQL.ColumnTypes) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(fDb, iSQL.Text.data(), static_cast<int>(iSQL.Text.size()), SQLITE_PREPARE_PERSISTENT,
                                &fStmt, &tail);
    if (rc != SQLITE_OK) Raise(fDb, rc);
    if (!fStmt) throw ESQLError("Empty SQL statement");
    fScratch.resize(iSQL.ParamNames.size());
  }
  ~TSQLiteStatement() override { sqlite3_finalize(fStmt); }

  bool Recycle() noexcept override {
    sqlite3_reset(fStmt);
    return sqlite3_clear_bindings(fStmt) == SQLITE_OK;
  }

  int64_t ExecuteUpdate(const std::vector<TSQLParam>& iParams) override {
    Bind(iParams);
    const sqlite3_int64 before = sqlite3_total_changes64(fDb);
    int rc;
    while ((rc = sqlite3_step(fStmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail(rc);
    const bool changed = sqlite3_total_changes64(fDb) != before;
    const int64_t rows = changed ? sqlite3_changes64(fDb) : 0;
    sqlite3_reset(fStmt);
    return rows;
  }

  void ExecuteQuery(const std::vector<TSQLParam>& iParams, TSQLRowSet& oRows) override {
    Bind(iParams);
    // The first step comes before the columns are read: a statement that SQLite prepares anew
    // because the schema changed since (another connection added a column) has its new columns then.
    int rc = sqlite3_step(fStmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc);
    const int count = sqlite3_column_count(fStmt);
    oRows.Columns.resize(static_cast<std::size_t>(count));
    std::vector<int> storage(static_cast<std::size_t>(count), SQLITE_NULL);  // first non-null class seen
    for (int c = 0; c < count; ++c) {
      TSQLColumn& column = oRows.Columns[static_cast<std::size_t>(c)];
      const char* name = sqlite3_column_name(fStmt, c);
      column.Name = name ? name : "";
      const char* declared = sqlite3_column_decltype(fStmt, c);
      for (const auto& [alias, type] : fColumnTypes)
        if (SameTextAscii(alias, column.Name)) declared = type.c_str();
      column.Type = FieldTypeOfDeclaration(declared);
    }
    // What each column's declared type makes of its values, worked out once per query.
    std::vector<TCellReading> readings(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
      const TFieldType type = oRows.Columns[static_cast<std::size_t>(c)].Type;
      const TValueClass cls = ClassOfFieldType(type);
      readings[static_cast<std::size_t>(c)] = {cls, cls == TValueClass::Date || cls == TValueClass::Time || cls == TValueClass::DateTime,
                                               IsNarrowInteger(type)};
    }
    for (; rc == SQLITE_ROW; rc = sqlite3_step(fStmt)) {
      for (int c = 0; c < count; ++c) ReadCell(c, readings[static_cast<std::size_t>(c)], storage[c], oRows);
      ++oRows.RowCount;
    }
    if (rc != SQLITE_DONE) Fail(rc);
    sqlite3_reset(fStmt);
    for (int c = 0; c < count; ++c) {
      TSQLColumn& column = oRows.Columns[static_cast<std::size_t>(c)];
      if (column.Type != ftUnknown) continue;
      switch (storage[c]) {
        case SQLITE_INTEGER: column.Type = ftLargeint; break;
        case SQLITE_FLOAT: column.Type = ftFloat; break;
        case SQLITE_BLOB: column.Type = ftBlob; break;
        default: column.Type = ftWideString; break;
      }
    }
  }

 private:
  [[noreturn]] void Fail(int iCode) {
    std::string text = ErrorText(fDb, iCode);
    int code = sqlite3_extended_errcode(fDb);
    sqlite3_reset(fStmt);
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) throw ESQLTransactionConflict(text, {}, code);
    throw ESQLError(text, {}, code);
  }

  // Texts and bytes are bound without a copy: the parameters outlive the step.
  void Bind(const std::vector<TSQLParam>& iParams) {
    for (std::size_t i = 0; i < iParams.size(); ++i) {
      const TSQLParam& p = iParams[i];
      const int index = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      if (p.IsNull()) {
        rc = sqlite3_bind_null(fStmt, index);
      } else {
        const TValueClass cls = p.Class();
        switch (cls) {
          case TValueClass::Integer: rc = sqlite3_bind_int64(fStmt, index, p.AsInt()); break;
          case TValueClass::Boolean: rc = sqlite3_bind_int(fStmt, index, p.AsBoolean() ? 1 : 0); break;
          case TValueClass::Float: rc = sqlite3_bind_double(fStmt, index, p.AsFloat()); break;
          case TValueClass::Bytes: {
            const std::string& bytes = TextOf(p, cls, i);
            rc = sqlite3_bind_blob64(fStmt, index, bytes.data(), bytes.size(), SQLITE_STATIC);
            break;
          }
          default: {
            const std::string& text = TextOf(p, cls, i);
            rc = sqlite3_bind_text64(fStmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
          }
        }
      }
      if (rc != SQLITE_OK) Raise(fDb, rc);
    }
  }

  const std::string& TextOf(const TSQLParam& iParam, TValueClass iClass, std::size_t iIndex) {
    if (iParam.Kind == TSQLParam::TKind::Text) return iParam.Text;
    fScratch[iIndex] = iParam.AsText(iClass);
    return fScratch[iIndex];
  }

  struct TCellReading {
    TValueClass Class = TValueClass::Unknown;
    bool Dated = false;   // a date, a time or both
    bool Narrow = false;  // an integer that fits 32 bits is read as Int32
  };

  // The cell is read through its value: one column call per cell, where the column calls for its
  // class and its contents would each look the column up again. The connection runs without
  // SQLite's mutexes, where a column's value may be read like any other.
  void ReadCell(int iColumn, const TCellReading& iReading, int& ioStorage, TSQLRowSet& oRows) {
    sqlite3_value* value = sqlite3_column_value(fStmt, iColumn);
    const int storage = sqlite3_value_type(value);
    if (storage == SQLITE_NULL) return oRows.AppendNull();
    if (ioStorage == SQLITE_NULL) ioStorage = storage;
    switch (storage) {
      case SQLITE_INTEGER: {
        const sqlite3_int64 v = sqlite3_value_int64(value);
        if (iReading.Class == TValueClass::Boolean) return oRows.AppendBoolean(v != 0);
        if (iReading.Dated) return oRows.AppendDateTime(static_cast<double>(v));
        if (iReading.Narrow && v >= INT32_MIN && v <= INT32_MAX) return oRows.AppendInt32(static_cast<int32_t>(v));
        return oRows.AppendInt64(static_cast<int64_t>(v));
      }
      case SQLITE_FLOAT: {
        const double v = sqlite3_value_double(value);
        return iReading.Dated ? oRows.AppendDateTime(v) : oRows.AppendDouble(v);
      }
      case SQLITE_BLOB: {
        const void* data = sqlite3_value_blob(value);
        const int size = sqlite3_value_bytes(value);
        return oRows.AppendText(
            std::string_view(static_cast<const char*>(data), data ? static_cast<std::size_t>(size) : 0));
      }
      default: {
        const unsigned char* text = sqlite3_value_text(value);
        const int size = sqlite3_value_bytes(value);
        std::string_view view(reinterpret_cast<const char*>(text), text ? static_cast<std::size_t>(size) : 0);
        TDateTime days = 0;
        if (iReading.Dated && ParseSQLDateTime(view, days)) return oRows.AppendDateTime(days);
        return oRows.AppendText(view);
      }
    }
  }

  sqlite3* fDb;
  sqlite3_stmt* fStmt = nullptr;
  std::vector<std::pair<std::string, std::string>> fColumnTypes;
  std::vector<std::string> fScratch;  // text forms of non-text values, alive until the next run
};

class TSQLiteConnection : public TDriverConnection {
 public:
  explicit TSQLiteConnection(const TConnectionParams& iParams) {
    const std::string file = iParams.Get("Database");
    if (file.empty()) throw ESQLError("No database file given (Database)");
    const std::string mode = iParams.Get("OpenMode", "CreateUTF8");
    int flags = SQLITE_OPEN_NOMUTEX;
    if (SameTextAscii(mode, "ReadOnly"))
      flags |= SQLITE_OPEN_READONLY;
    else if (SameTextAscii(mode, "ReadWrite"))
      flags |= SQLITE_OPEN_READWRITE;
    else
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const std::string shared = iParams.Get("SharedCache");
    flags |= SameTextAscii(shared, "True") ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
    ConfigureSQLite();
    int rc = sqlite3_open_v2(file.c_str(), &fDb, flags, nullptr);
    try {
      if (rc != SQLITE_OK) {
        if (!fDb) Raise(nullptr, rc);
        throw ESQLError(ErrorText(fDb, rc) + ": " + file, {}, sqlite3_extended_errcode(fDb));
      }
      sqlite3_extended_result_codes(fDb, 1);
      int busy = 10000;
      if (std::string text = iParams.Get("BusyTimeout"); !text.empty()) busy = std::atoi(text.c_str());
      sqlite3_busy_timeout(fDb, busy);
      ApplyPragma(iParams, "Synchronous", "synchronous");
      ApplyPragma(iParams, "LockingMode", "locking_mode");
      ApplyPragma(iParams, "JournalMode", "journal_mode");
      ApplyPragma(iParams, "CacheSize", "cache_size");
      ApplyPragma(iParams, "ForeignKeys", "foreign_keys");
      RegisterExtensions();
      // Opening is lazy: reading the schema here reports a file that is no database now.
      ExecuteCommand("SELECT count(*) FROM sqlite_master");
    } catch (...) {
      sqlite3_close_v2(fDb);
      throw;
    }
  }
  ~TSQLiteConnection() override {
    if (!sqlite3_get_autocommit(fDb)) sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(fDb);
  }

  TSQLDialect Dialect() const override { return TSQLDialect::SQLite; }

  std::unique_ptr<TDriverStatement> Prepare(const TPreprocessedSQL& iSQL) override {
    return std::make_unique<TSQLiteStatement>(fDb, iSQL);
  }

  bool Ping() noexcept override { return sqlite3_exec(fDb, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK; }

  // A file that cannot be asked counts as moved.
  bool FileHasMoved() noexcept override {
    int moved = 1;
    return sqlite3_file_control(fDb, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0;
  }

  // SQLite transactions are always serializable; the stricter levels take the write lock at once, so
  // that two writers queue behind the busy wait instead of failing when one upgrades its lock.
  void Begin(TSQLIsolationLevel iLevel) override {
    ExecuteCommand(iLevel >= ilRepeatableRead ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  void Commit() override {
    int rc = sqlite3_exec(fDb, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    std::string text = ErrorText(fDb, rc);
    int code = sqlite3_extended_errcode(fDb);
    if (!sqlite3_get_autocommit(fDb)) sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) throw ESQLTransactionConflict(text, {}, code);
    throw ESQLError(text, {}, code);
  }
  void Rollback() override {
    // Some errors end the transaction by themselves; then there is nothing left to roll back.
    if (!sqlite3_get_autocommit(fDb)) ExecuteCommand("ROLLBACK");
  }

 protected:
  void ExecuteCommand(const std::string& iSQL) override {
    int rc = sqlite3_exec(fDb, iSQL.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Raise(fDb, rc);
  }

 private:
  void ApplyPragma(const TConnectionParams& iParams, const char* iKey, const char* iPragma) {
    const std::string value = iParams.Get(iKey);
    if (value.empty()) return;
    if (!IsPlainSetting(value)) throw ESQLError(std::string("Invalid value for ") + iKey + ": " + value);
    ExecuteCommand(std::string("PRAGMA ") + iPragma + "=" + value);
  }

  void RegisterExtensions() {
    // The environment's locale; the C locale (ICU's en_US_POSIX) would sort by code point, so it
    // gets the common root order instead.
    const char* locale = uloc_getDefault();
    if (!locale || std::strncmp(locale, "en_US_POSIX", 11) == 0) locale = "";
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale, &status);
    if (U_FAILURE(status)) throw ESQLError(std::string("Cannot create the text collation: ") + u_errorName(status));
    ucol_setStrength(collator, UCOL_SECONDARY);  // accents count, case does not
    int rc = sqlite3_create_collation_v2(fDb, "W32CompareNoCase", SQLITE_UTF8, collator, CompareNoCase,
                                         CloseCollator);
    if (rc != SQLITE_OK) {
      ucol_close(collator);
      Raise(fDb, rc);
    }
    rc = sqlite3_create_function_v2(fDb, "NOW", 0, SQLITE_UTF8, nullptr, NowFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Raise(fDb, rc);
  }

  sqlite3* fDb = nullptr;
};

}  // namespace

std::unique_ptr<TDriverConnection> OpenSQLite(const TConnectionParams& iParams) {
  return std::make_unique<TSQLiteConnection>(iParams);
}

}  // namespace tarvok::sql
