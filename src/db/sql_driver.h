// Inside the SQL layer: what the connection objects ask of a database driver (SQLite, PostgreSQL,
// ODBC), the parameter slots they bind from, the rows they fetch into, and the text forms of values.
//
// A driver connection and its statements are used by one thread at a time, like the connection
// object that owns them; a statement never outlives its driver connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classes/variant.h"
#include "db/sql_connection.h"
#include "db/sql_connection_string.h"
#include "db/sql_preprocessor.h"

namespace tarvok::sql {

// What a value is bound or read as; each field type belongs to one class.
enum class TValueClass : uint8_t { Unknown, Integer, Boolean, Float, Date, Time, DateTime, Text, Memo, Bytes };

TValueClass ClassOfFieldType(TFieldType iType);

// One parameter of a statement: its type and its value as last set.
struct TSQLParam {
  enum class TKind : uint8_t { Null, Integer, Float, Boolean, Text, DateTime };

  std::string Name;
  TFieldType Type = ftUnknown;
  TKind Kind = TKind::Null;
  int64_t Int = 0;
  double Float = 0;  // also the date-time in days
  std::string Text;  // text or bytes
  int Size = 0;

  bool IsNull() const { return Kind == TKind::Null; }
  // The class the value is bound as: the type's, or for ftUnknown the value's own.
  TValueClass Class() const;
  // The value in another form; EConvertError when it has none (a text that is no number).
  int64_t AsInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // Text of the value; date-times in the form of iClass (ISO date, time or both, with milliseconds).
  std::string AsText(TValueClass iClass) const;
};

struct TSQLColumn {
  std::string Name;
  TFieldType Type = ftUnknown;
};

// One cell of a fetched row, unboxed: texts and bytes lie in the row set's text blocks.
struct TSQLCell {
  enum class TKind : uint8_t { Null, Boolean, Int32, UInt32, Int64, Double, DateTime, Text };
  union {
    int64_t Int = 0;    // Boolean (0 or 1) and the integers
    double Float;       // Double, and DateTime in days
    const char* Data;   // Text: where it starts in a text block
  };
  uint32_t Length = 0;  // Text
  TKind Kind = TKind::Null;
};
static_assert(sizeof(TSQLCell) == 16);

// Every row of a result, row by row; cells are null, Boolean, Int32, Int64, Double, text or bytes,
// or DateTime. The cells lie in blocks of a fixed size and their texts one after another in text
// blocks that never move, so that a fetch allocates nothing per cell and a large result is never
// copied to grow; the first blocks of a freed result wait (a few megabytes at most, per thread) for
// the next result, which then neither allocates them nor touches fresh pages.
class TSQLRowSet {
 public:
  TSQLRowSet();
  ~TSQLRowSet();
  TSQLRowSet(const TSQLRowSet&) = delete;
  TSQLRowSet& operator=(const TSQLRowSet&) = delete;

  std::vector<TSQLColumn> Columns;
  int RowCount = 0;

  void AppendNull() { NewCell(); }
  void AppendBoolean(bool iValue) { AppendNumber(TSQLCell::TKind::Boolean, iValue ? 1 : 0); }
  void AppendInt32(int32_t iValue) { AppendNumber(TSQLCell::TKind::Int32, iValue); }
  void AppendInt64(int64_t iValue) { AppendNumber(TSQLCell::TKind::Int64, iValue); }
  void AppendDouble(double iValue) { AppendFloat(TSQLCell::TKind::Double, iValue); }
  void AppendDateTime(double iDays) { AppendFloat(TSQLCell::TKind::DateTime, iDays); }
  // Raises ESQLError for a text of 4 GB or more.
  void AppendText(std::string_view iText);
  // A cell read as a value (an interface raises EConvertError).
  void Append(const Variant& iCell);

  const TSQLCell& At(std::size_t iIndex) const { return fCellBlocks[iIndex >> kCellBlockBits][iIndex & kCellBlockMask]; }
  std::string_view TextOf(const TSQLCell& iCell) const { return std::string_view(iCell.Data, iCell.Length); }
  // The cell as a value, as a driver reading it into one would have made it.
  Variant ValueOf(const TSQLCell& iCell) const;

  static constexpr std::size_t kCellBlockBits = 14;  // 16,384 cells, 256 KB
  static constexpr std::size_t kCellBlockMask = (std::size_t(1) << kCellBlockBits) - 1;
  static constexpr std::size_t kTextBlockSize = 256 << 10;

 private:
  TSQLCell& NewCell() {
    if ((fCellCount & kCellBlockMask) == 0 && (fCellCount >> kCellBlockBits) == fCellBlocks.size()) AddCellBlock();
    TSQLCell& cell = fCellBlocks[fCellCount >> kCellBlockBits][fCellCount & kCellBlockMask];
    cell = TSQLCell{};
    ++fCellCount;
    return cell;
  }
  void AddCellBlock();
  void AppendNumber(TSQLCell::TKind iKind, int64_t iValue) {
    TSQLCell& cell = NewCell();
    cell.Kind = iKind;
    cell.Int = iValue;
  }
  void AppendFloat(TSQLCell::TKind iKind, double iValue) {
    TSQLCell& cell = NewCell();
    cell.Kind = iKind;
    cell.Float = iValue;
  }

  std::vector<std::unique_ptr<TSQLCell[]>> fCellBlocks;
  std::size_t fCellCount = 0;
  // Text blocks of kTextBlockSize, and one of its own for each longer text.
  std::vector<std::unique_ptr<char[]>> fTextBlocks;
  std::size_t fTextBlockCount = 0;  // the blocks of kTextBlockSize in use, at the front
  std::vector<std::unique_ptr<char[]>> fLargeTexts;
  char* fTextNext = nullptr;
  std::size_t fTextFree = 0;
};

class TDriverStatement {
 public:
  virtual ~TDriverStatement() = default;
  // Runs with the parameters (ordered as the statement's ParamNames) and answers the rows changed.
  virtual int64_t ExecuteUpdate(const std::vector<TSQLParam>& iParams) = 0;
  virtual void ExecuteQuery(const std::vector<TSQLParam>& iParams, TSQLRowSet& oRows) = 0;
  // Made ready for another owner of the same text: no open cursor, no value bound (the values of the
  // last owner are gone with it). False when the statement cannot run again; it is dropped then.
  virtual bool Recycle() noexcept { return true; }
};

class TDriverConnection {
 public:
  virtual ~TDriverConnection() = default;
  virtual TSQLDialect Dialect() const = 0;
  // Prepares on the server; raises ESQLError for SQL the server refuses.
  virtual std::unique_ptr<TDriverStatement> Prepare(const TPreprocessedSQL& iSQL) = 0;
  virtual bool Ping() noexcept = 0;
  // Whether the file the connection has open is no longer the one at its path; false for servers.
  virtual bool FileHasMoved() noexcept { return false; }
  // The outermost transaction. Commit and Rollback leave none open, also when they raise.
  virtual void Begin(TSQLIsolationLevel iLevel) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Nested transactions; the names are plain identifiers.
  virtual void Savepoint(const std::string& iName) { ExecuteCommand("SAVEPOINT " + iName); }
  virtual void ReleaseSavepoint(const std::string& iName) { ExecuteCommand("RELEASE SAVEPOINT " + iName); }
  virtual void RollbackToSavepoint(const std::string& iName) {
    ExecuteCommand("ROLLBACK TO SAVEPOINT " + iName);
    ExecuteCommand("RELEASE SAVEPOINT " + iName);
  }

 protected:
  // One statement without parameters or rows.
  virtual void ExecuteCommand(const std::string& iSQL) = 0;
};

// The drivers. Each raises ESQLError with the driver's text when it cannot connect; no text it
// raises holds the password.
std::unique_ptr<TDriverConnection> OpenSQLite(const TConnectionParams& iParams);
std::unique_ptr<TDriverConnection> OpenPostgreSQL(const TConnectionParams& iParams);
// iDriverName: the ODBC driver a DriverID named directly, else empty.
std::unique_ptr<TDriverConnection> OpenODBC(const TConnectionParams& iParams, std::string_view iDriverName,
                                            bool iMSSQL);
// The drivers unixODBC knows, in its order.
std::vector<std::string> ListODBCDrivers();

// How many SQL texts a connection keeps prepared statements for (the least recently used one goes
// first), and the longest text it keeps one for.
inline constexpr std::size_t kStatementCacheCapacity = 100;
inline constexpr std::size_t kStatementCacheLongestText = 16384;
// The number of prepared statements the connection keeps ready for its next PrepareStatement of
// the same text (for the tests).
std::size_t CachedStatementCount(ISQLConnection& iConnection);

// Seconds a connection attempt may take.
inline constexpr int kConnectTimeoutSeconds = 10;

// ---- text forms of values ------------------------------------------------------------------------

// "yyyy-mm-dd", "hh:nn:ss.zzz" and "yyyy-mm-dd hh:nn:ss.zzz" appended to oText.
void AppendSQLDate(std::string& oText, TDateTime iValue);
void AppendSQLTime(std::string& oText, TDateTime iValue);
void AppendSQLTimestamp(std::string& oText, TDateTime iValue);

// Reads "yyyy-mm-dd", "hh:nn[:ss[.f...]]" or both joined by a blank or "T", with an optional time
// zone ("Z", "+hh", "+hh:mm", "-hhmm") after the time; a value with a zone is turned into local time.
// False for any other text or an impossible date or time.
bool ParseSQLDateTime(std::string_view iText, TDateTime& oValue);

// Local time now, as a date-time.
TDateTime LocalNow();

// The text with iSecret replaced by "***" wherever it appears (a secret of fewer than 6 characters
// only where no letter or digit adjoins it).
std::string ScrubSecret(std::string iText, std::string_view iSecret);

// A driver's multi-line report on one line: line breaks and tabs become single blanks.
std::string OneLine(std::string iText);

}  // namespace tarvok::sql
