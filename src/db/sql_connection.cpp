// The connection, prepared statement and result set objects of the SQL layer, over the drivers.
#include "db/sql_connection.h"

#include <cctype>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "classes/strings.h"
#include "db/sql_driver.h"
#include "platform/ascii_text.h"

namespace tarvok {

using sql::TDriverConnection;
using sql::TDriverStatement;
using sql::TSQLCell;
using sql::TSQLParam;
using sql::TSQLRowSet;
using sql::TValueClass;

namespace {

// ---- statement cache -----------------------------------------------------------------------------

// What running a text does to the schema, as far as prepared statements care.
enum class TSchemaEffect : uint8_t {
  None,             // kept prepared for the next use of the text
  CreateTemporary,  // CREATE TEMP TABLE <Object>, or on MS SQL CREATE TABLE #<Object>
  DropTable,        // DROP TABLE <Object>: a schema change unless the table is one of the temporary ones
  Change,           // any other CREATE (a temporary trigger too), ALTER, DROP, ATTACH or DETACH:
                    // every kept statement goes
};

// A text as the connection runs it; shared by the cache and the statements of the text, never
// changed once made.
struct TCachedSQL {
  std::string Key;  // as the caller gave it
  TPreprocessedSQL SQL;
  TSchemaEffect Effect = TSchemaEffect::None;
  std::string Object;  // the table of CreateTemporary and DropTable, lower case
};

// The words of a statement's start, upper case, past blanks and comments; at most iCount of them.
// A word is a run of letters, digits, "_", "#", "$" and "."; a quoted name is one word with its quotes.
std::vector<std::string> LeadingWords(std::string_view iText, std::size_t iCount) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < iText.size() && words.size() < iCount) {
    const char c = iText[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ';') {
      ++i;
    } else if (iText.compare(i, 2, "--") == 0) {
      while (i < iText.size() && iText[i] != '\n') ++i;
    } else if (iText.compare(i, 2, "/*") == 0) {
      const std::size_t end = iText.find("*/", i + 2);
      i = end == std::string_view::npos ? iText.size() : end + 2;
    } else if (c == '"' || c == '[' || c == '`') {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = iText.find(close, i + 1);
      const std::size_t stop = end == std::string_view::npos ? iText.size() : end + 1;
      words.emplace_back(iText.substr(i, stop - i));
      i = stop;
    } else {
      const std::size_t start = i;
      while (i < iText.size() && (std::isalnum(static_cast<unsigned char>(iText[i])) || iText[i] == '_' ||
                                  iText[i] == '#' || iText[i] == '$' || iText[i] == '.' ||
                                  static_cast<unsigned char>(iText[i]) >= 0x80))
        ++i;
      if (i == start) return words;  // anything else ends the look
      std::string word(iText.substr(start, i - start));
      for (char& w : word) w = static_cast<char>(std::toupper(static_cast<unsigned char>(w)));
      words.push_back(std::move(word));
    }
  }
  return words;
}

void ClassifySchemaEffect(TCachedSQL& ioSQL) {
  const std::vector<std::string> w = LeadingWords(ioSQL.SQL.Text, 6);
  auto at = [&](std::size_t i) -> const std::string& {
    static const std::string kNone;
    return i < w.size() ? w[i] : kNone;
  };
  // The table name after "TABLE" and an optional "IF [NOT] EXISTS", lower case.
  auto tableAfter = [&](std::size_t i) {
    if (at(i) == "IF") i += at(i + 1) == "NOT" ? 3 : 2;
    std::string name = at(i);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  };
  const std::string& verb = at(0);
  if (verb == "CREATE") {
    const bool temporary = at(1) == "TEMP" || at(1) == "TEMPORARY" || at(1) == "LOCAL" || at(1) == "GLOBAL";
    const std::size_t kind = at(1) == "LOCAL" || at(1) == "GLOBAL" ? 3 : temporary ? 2 : 1;
    if (at(kind) == "TABLE") {
      ioSQL.Object = tableAfter(kind + 1);
      if (temporary || (!ioSQL.Object.empty() && ioSQL.Object[0] == '#')) {
        ioSQL.Effect = TSchemaEffect::CreateTemporary;
        return;
      }
      ioSQL.Object.clear();
    }
    ioSQL.Effect = TSchemaEffect::Change;
  } else if (verb == "DROP" && at(1) == "TABLE") {
    ioSQL.Effect = TSchemaEffect::DropTable;
    ioSQL.Object = tableAfter(2);
  } else if (verb == "DROP" || verb == "ALTER" || verb == "ATTACH" || verb == "DETACH") {
    ioSQL.Effect = TSchemaEffect::Change;
  }
}

// The prepared statements a connection keeps for its next PrepareStatement of the same text, and
// the preprocessed texts they belong to: at most kStatementCacheCapacity texts, the least recently
// used one leaving first, one idle statement per text. A statement is handed to one owner at a time;
// a second owner of the same text prepares its own, which goes when it is released and the first is
// back. The owner's values stay with the owner: a statement is recycled (reset, its values unbound)
// before it waits. Every kept statement is dropped when the schema changes through the connection
// (statements still owned are dropped when they come back), and a statement whose run failed never
// comes back.
//
// A leaf lock guards the lists: released statements may come back from any thread. Nothing calls
// the driver under it: statements that go are finalised after it is released.
class TStatementCache {
 public:
  struct TTaken {
    std::shared_ptr<const TCachedSQL> SQL;
    std::unique_ptr<TDriverStatement> Statement;  // null: prepare at the first run
    uint64_t Generation = 0;
  };

  explicit TStatementCache(TSQLDialect iDialect) : fDialect(iDialect) {}

  TTaken Take(const std::string& iSQL) {
    {
      std::lock_guard guard(fLock);
      if (auto it = fIndex.find(iSQL); it != fIndex.end()) {
        fOrder.splice(fOrder.begin(), fOrder, it->second);
        TEntry& entry = *it->second;
        return TTaken{entry.SQL, std::move(entry.Idle), fGeneration};
      }
    }
    // Preprocessing needs no lock; a text that fails to preprocess is never kept.
    auto made = std::make_shared<TCachedSQL>();
    made->Key = iSQL;
    made->SQL = PreprocessSQL(iSQL, fDialect);
    ClassifySchemaEffect(*made);
    std::shared_ptr<const TCachedSQL> sql = std::move(made);
    if (sql->Effect != TSchemaEffect::None || iSQL.size() > sql::kStatementCacheLongestText) return TTaken{sql, nullptr, 0};

    std::unique_ptr<TDriverStatement> evicted;  // finalised after the lock is released
    std::lock_guard guard(fLock);
    if (auto it = fIndex.find(iSQL); it != fIndex.end()) {  // another owner was quicker
      fOrder.splice(fOrder.begin(), fOrder, it->second);
      return TTaken{it->second->SQL, std::move(it->second->Idle), fGeneration};
    }
    fOrder.push_front(TEntry{sql, nullptr});
    fIndex.emplace(std::string_view(sql->Key), fOrder.begin());
    if (fOrder.size() > sql::kStatementCacheCapacity) {
      TEntry& last = fOrder.back();
      evicted = std::move(last.Idle);
      fIndex.erase(std::string_view(last.SQL->Key));
      fOrder.pop_back();
    }
    return TTaken{sql, nullptr, fGeneration};
  }

  // An owner lets its statement go: it waits for the text's next owner, or goes.
  void Give(const std::shared_ptr<const TCachedSQL>& iSQL, std::unique_ptr<TDriverStatement> iStatement,
            uint64_t iGeneration) noexcept {
    if (!iStatement->Recycle()) return;
    std::unique_ptr<TDriverStatement> gone = std::move(iStatement);  // unless kept, after the lock
    std::lock_guard guard(fLock);
    if (iGeneration != fGeneration) return;
    auto it = fIndex.find(std::string_view(iSQL->Key));
    if (it == fIndex.end() || it->second->SQL != iSQL || it->second->Idle) return;
    it->second->Idle = std::move(gone);
  }

  // After a successful run of the text: the kept statements go when it changed the schema.
  void Ran(const TCachedSQL& iSQL) {
    switch (iSQL.Effect) {
      case TSchemaEffect::None: return;
      case TSchemaEffect::CreateTemporary: {
        std::lock_guard guard(fLock);
        fTemporaryTables.insert(iSQL.Object);
        return;
      }
      case TSchemaEffect::DropTable: {
        std::lock_guard guard(fLock);
        if ((!iSQL.Object.empty() && iSQL.Object[0] == '#') || fTemporaryTables.erase(iSQL.Object) > 0) return;
        break;
      }
      case TSchemaEffect::Change: break;
    }
    Clear();
  }

  // Drops every kept statement; statements still owned are dropped when they come back.
  void Clear() noexcept {
    std::list<TEntry> gone;  // finalised after the lock is released
    std::lock_guard guard(fLock);
    ++fGeneration;
    fIndex.clear();
    gone.swap(fOrder);
  }

  std::size_t IdleCount() {
    std::lock_guard guard(fLock);
    std::size_t count = 0;
    for (const TEntry& entry : fOrder) count += entry.Idle ? 1 : 0;
    return count;
  }

 private:
  struct TEntry {
    std::shared_ptr<const TCachedSQL> SQL;
    std::unique_ptr<TDriverStatement> Idle;
  };

  const TSQLDialect fDialect;
  std::mutex fLock;
  std::list<TEntry> fOrder;  // most recently taken first
  std::unordered_map<std::string_view, std::list<TEntry>::iterator> fIndex;  // keys lie in the entries' texts
  std::set<std::string> fTemporaryTables;  // made through this connection and not dropped yet
  uint64_t fGeneration = 0;                // moves on with every Clear
};

class TSQLConnection : public TInterfacedObject, public ISQLConnection {
 public:
  TSQLConnection(std::unique_ptr<TDriverConnection> iDriver, bool iIsMSSQL)
      : fDriver(std::move(iDriver)), fIsMSSQL(iIsMSSQL), fCache(fDriver->Dialect()) {}
  ~TSQLConnection() override {
    // Kept statements go before the connection they run on.
    fCache.Clear();
    if (fDepth == 0) return;
    try {
      fDriver->Rollback();
    } catch (...) {
      // Closing the connection ends the transaction on the server anyway.
    }
  }

  TRef<ISQLPreparedStatement> PrepareStatement(const std::string& iSQL) override;
  bool PingServer() override { return fDriver->Ping(); }
  void SetIsolationLevel(TSQLIsolationLevel iLevel) override {
    if (iLevel >= ilUnspecified && iLevel <= ilSerializable) fIsolation = iLevel;
  }

  void BeginTransaction() override {
    if (fDepth == 0)
      fDriver->Begin(fIsolation);
    else
      fDriver->Savepoint(SavepointName(fDepth));
    ++fDepth;
  }
  void CommitTransaction() override {
    if (fDepth == 0) return;
    --fDepth;
    if (fDepth == 0)
      fDriver->Commit();
    else
      fDriver->ReleaseSavepoint(SavepointName(fDepth));
  }
  void RollbackTransaction() override {
    if (fDepth == 0) return;
    --fDepth;
    if (fDepth == 0)
      fDriver->Rollback();
    else
      fDriver->RollbackToSavepoint(SavepointName(fDepth));
  }

  TDriverConnection& Driver() { return *fDriver; }
  bool IsMSSQL() const { return fIsMSSQL; }
  TStatementCache& Cache() { return fCache; }

 private:
  static std::string SavepointName(int iDepth) { return "tarvok_sp" + std::to_string(iDepth); }

  std::unique_ptr<TDriverConnection> fDriver;
  bool fIsMSSQL;
  TSQLIsolationLevel fIsolation = ilSerializable;
  int fDepth = 0;  // open transaction levels; above 1 they are savepoints
  // After the driver, so that it goes first.
  TStatementCache fCache;
};

// ---- result set ---------------------------------------------------------------------------------

// The getters read the common kinds straight from the cell and box it as a value only for the
// conversions that a value already does (and raises on) in one place.
class TSQLResultSet : public TInterfacedObject, public ISQLResultSet {
 public:
  TSQLRowSet& Rows() { return fRows; }

  bool First() override {
    fCurrentRow = 0;
    return fRows.RowCount > 0;
  }
  bool Next() override {
    if (fCurrentRow < fRows.RowCount) ++fCurrentRow;
    return fCurrentRow < fRows.RowCount;
  }
  bool IsNull(int iColumn) override { return Cell(iColumn).Kind == TKind::Null; }
  Variant GetValue(int iColumn) override { return fRows.ValueOf(Cell(iColumn)); }

  std::string GetString(int iColumn) override {
    const TSQLCell& cell = Cell(iColumn);
    switch (cell.Kind) {
      case TKind::Null: return std::string();
      case TKind::Text: return std::string(fRows.TextOf(cell));
      case TKind::DateTime: return DateTimeText(cell.Float, fRows.Columns[iColumn - 1].Type);
      default: return fRows.ValueOf(cell).AsString();
    }
  }
  std::string GetMemo(int iColumn) override { return GetString(iColumn); }
  int32_t GetInt(int iColumn) override {
    const TSQLCell& cell = Cell(iColumn);
    switch (cell.Kind) {
      case TKind::Null: return 0;
      case TKind::Int32: return static_cast<int32_t>(cell.Int);
      default: return fRows.ValueOf(cell).AsInt32();
    }
  }
  double GetFloat(int iColumn) override {
    const TSQLCell& cell = Cell(iColumn);
    switch (cell.Kind) {
      case TKind::Null: return 0;
      case TKind::Double: return cell.Float;
      default: return fRows.ValueOf(cell).AsDouble();
    }
  }
  TDateTime GetDate(int iColumn) override { return DateTimeOf(Cell(iColumn)); }
  TDateTime GetTime(int iColumn) override { return DateTimeOf(Cell(iColumn)); }
  TDateTime GetTimestamp(int iColumn) override { return DateTimeOf(Cell(iColumn)); }
  std::string GetBinaryStream(int iColumn) override { return GetString(iColumn); }

  int GetColumnCount() override { return static_cast<int>(fRows.Columns.size()); }
  std::string GetColumnName(int iColumn) override { return Column(iColumn).Name; }
  TFieldType GetColumnFieldType(int iColumn) override { return Column(iColumn).Type; }

 private:
  using TKind = sql::TSQLCell::TKind;

  const sql::TSQLColumn& Column(int iColumn) const {
    if (iColumn < 1 || iColumn > static_cast<int>(fRows.Columns.size()))
      throw ERangeError("Column index out of range: " + std::to_string(iColumn));
    return fRows.Columns[static_cast<std::size_t>(iColumn - 1)];
  }
  const TSQLCell& Cell(int iColumn) const {
    Column(iColumn);
    if (fCurrentRow < 0 || fCurrentRow >= fRows.RowCount) throw ERangeError("No current row");
    return fRows.At(static_cast<std::size_t>(fCurrentRow) * fRows.Columns.size() + static_cast<std::size_t>(iColumn - 1));
  }

  TDateTime DateTimeOf(const TSQLCell& iCell) const {
    switch (iCell.Kind) {
      case TKind::Null: return 0;
      case TKind::DateTime: return iCell.Float;
      case TKind::Text: {
        TDateTime value = 0;
        if (!sql::ParseSQLDateTime(fRows.TextOf(iCell), value))
          throw EConvertError("Could not convert \"" + std::string(fRows.TextOf(iCell)) + "\" into a date-time");
        return value;
      }
      default: return fRows.ValueOf(iCell).AsDateTime();
    }
  }

  // The date, the time or both, as the column holds them; milliseconds only when there are any.
  static std::string DateTimeText(TDateTime iValue, TFieldType iType) {
    std::string text;
    TValueClass cls = sql::ClassOfFieldType(iType);
    if (cls == TValueClass::Date) {
      sql::AppendSQLDate(text, iValue);
      return text;
    }
    if (cls == TValueClass::Time)
      sql::AppendSQLTime(text, iValue);
    else
      sql::AppendSQLTimestamp(text, iValue);
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".000") == 0) text.resize(text.size() - 4);
    return text;
  }

  TSQLRowSet fRows;
  int fCurrentRow = -1;
};

// ---- prepared statement --------------------------------------------------------------------------

class TSQLPreparedStatement : public TInterfacedObject, public ISQLPreparedStatement {
 public:
  TSQLPreparedStatement(TRef<TSQLConnection> iConnection, TStatementCache::TTaken iTaken)
      : fConnection(std::move(iConnection)),
        fSQL(std::move(iTaken.SQL)),
        fIsMSSQL(fConnection->IsMSSQL()),
        fGeneration(iTaken.Generation),
        fStatement(std::move(iTaken.Statement)) {
    const std::vector<std::string>& names = fSQL->SQL.ParamNames;
    fParams.resize(names.size());
    for (std::size_t i = 0; i < fParams.size(); ++i) fParams[i].Name = names[i];
  }
  ~TSQLPreparedStatement() override {
    if (fStatement) fConnection->Cache().Give(fSQL, std::move(fStatement), fGeneration);
  }

  void SetFieldType(int iIndex, TFieldType iType) override { Param(iIndex).Type = iType; }
  void SetFieldTypeByName(const std::string& iName, TFieldType iType) override { ParamByName(iName).Type = iType; }
  void SetValue(int iIndex, const Variant& iValue) override { AssignVariant(Param(iIndex), iValue); }
  void SetInt(int iIndex, int32_t iValue) override { AssignInt(Param(iIndex), iValue); }
  void SetString(int iIndex, const std::string& iValue) override { AssignText(Param(iIndex), iValue, ftWideString); }
  void SetMemo(int iIndex, const std::string& iValue) override { AssignText(Param(iIndex), iValue, ftWideString); }
  void SetDate(int iIndex, TDateTime iValue) override { AssignDateTime(Param(iIndex), iValue, ftDate); }
  void SetTime(int iIndex, TDateTime iValue) override { AssignDateTime(Param(iIndex), iValue, ftTime); }
  void SetTimestamp(int iIndex, TDateTime iValue) override { AssignDateTime(Param(iIndex), iValue, ftDateTime); }
  void SetFloat(int iIndex, double iValue) override { AssignFloat(Param(iIndex), iValue); }
  void SetBinaryStream(int iIndex, const std::string& iValue) override { AssignText(Param(iIndex), iValue, ftBlob); }
  void SetValueByName(const std::string& iName, const Variant& iValue) override {
    AssignVariant(ParamByName(iName), iValue);
  }
  void SetIntByName(const std::string& iName, int32_t iValue) override { AssignInt(ParamByName(iName), iValue); }
  void SetStringByName(const std::string& iName, const std::string& iValue) override {
    AssignText(ParamByName(iName), iValue, ftWideString);
  }
  void SetMemoByName(const std::string& iName, const std::string& iValue) override {
    AssignText(ParamByName(iName), iValue, ftWideMemo);
  }
  void SetDateByName(const std::string& iName, TDateTime iValue) override {
    AssignDateTime(ParamByName(iName), iValue, ftDate);
  }
  void SetTimeByName(const std::string& iName, TDateTime iValue) override {
    AssignDateTime(ParamByName(iName), iValue, ftTime);
  }
  void SetTimestampByName(const std::string& iName, TDateTime iValue) override {
    AssignDateTime(ParamByName(iName), iValue, ftDateTime);
  }
  void SetFloatByName(const std::string& iName, double iValue) override { AssignFloat(ParamByName(iName), iValue); }
  void SetBinaryStreamByName(const std::string& iName, const std::string& iValue) override {
    AssignText(ParamByName(iName), iValue, ftBlob);
  }
  void SetNull(int iIndex, TFieldType iFieldType) override { AssignNull(Param(iIndex), iFieldType); }
  void SetNullByName(const std::string& iName, TFieldType iFieldType) override {
    AssignNull(ParamByName(iName), iFieldType);
  }
  void SetParamSize(int iIndex, int iSize) override { Param(iIndex).Size = iSize; }
  void SetParamSizeByName(const std::string& iName, int iSize) override { ParamByName(iName).Size = iSize; }

  TRef<ISQLResultSet> ExecuteQueryPrepared() override {
    TRef<TSQLResultSet> result = MakeRef<TSQLResultSet>();
    Run([&](TDriverStatement& iStatement) { iStatement.ExecuteQuery(fParams, result->Rows()); });
    return result;
  }
  int64_t ExecuteUpdatePrepared() override {
    int64_t rows = 0;
    Run([&](TDriverStatement& iStatement) { rows = iStatement.ExecuteUpdate(fParams); });
    return rows;
  }

 private:
  // A statement whose run failed is dropped: the next run prepares it anew, and it never returns to
  // the cache in whatever state the failure left it.
  template <class F>
  void Run(F&& iRun) {
    try {
      if (!fStatement) fStatement = fConnection->Driver().Prepare(fSQL->SQL);
      iRun(*fStatement);
    } catch (...) {
      fStatement.reset();
      throw;
    }
    fConnection->Cache().Ran(*fSQL);
  }

  TSQLParam& Param(int iIndex) {
    if (iIndex < 1 || iIndex > static_cast<int>(fParams.size()))
      throw ERangeError("Parameter index out of range: " + std::to_string(iIndex));
    return fParams[static_cast<std::size_t>(iIndex - 1)];
  }
  TSQLParam& ParamByName(const std::string& iName) {
    for (TSQLParam& p : fParams)
      if (SameTextAscii(p.Name, iName)) return p;
    throw ESQLError("Invalid param: " + iName);
  }

  static void AssignInt(TSQLParam& ioParam, int64_t iValue, TFieldType iType = ftInteger) {
    ioParam.Type = iType;
    ioParam.Kind = TSQLParam::TKind::Integer;
    ioParam.Int = iValue;
  }
  static void AssignFloat(TSQLParam& ioParam, double iValue) {
    ioParam.Type = ftFloat;
    ioParam.Kind = TSQLParam::TKind::Float;
    ioParam.Float = iValue;
  }
  static void AssignDateTime(TSQLParam& ioParam, TDateTime iValue, TFieldType iType) {
    ioParam.Type = iType;
    ioParam.Kind = TSQLParam::TKind::DateTime;
    ioParam.Float = iValue;
  }
  static void AssignText(TSQLParam& ioParam, const std::string& iValue, TFieldType iType) {
    ioParam.Type = iType;
    ioParam.Kind = TSQLParam::TKind::Text;
    ioParam.Text.assign(iValue);
  }
  static void AssignNull(TSQLParam& ioParam, TFieldType iType) {
    ioParam.Type = iType == ftString ? ftWideString : iType == ftMemo ? ftWideMemo : iType;
    ioParam.Kind = TSQLParam::TKind::Null;
  }
  // The value's own type counts only while the parameter has none.
  static void AssignVariant(TSQLParam& ioParam, const Variant& iValue) {
    const TFieldType type = ioParam.Type;
    switch (iValue.Type()) {
      case TVarType::Null: ioParam.Kind = TSQLParam::TKind::Null; return;
      case TVarType::Boolean:
        AssignInt(ioParam, iValue.AsBoolean() ? 1 : 0, ftBoolean);
        ioParam.Kind = TSQLParam::TKind::Boolean;
        break;
      case TVarType::Int32: AssignInt(ioParam, iValue.AsInt64(), ftInteger); break;
      case TVarType::UInt32: AssignInt(ioParam, iValue.AsInt64(), ftLongWord); break;
      case TVarType::Int64: AssignInt(ioParam, iValue.AsInt64(), ftLargeint); break;
      case TVarType::Double: AssignFloat(ioParam, iValue.AsDouble()); break;
      case TVarType::String: AssignText(ioParam, iValue.AsString(), ftWideString); break;
      case TVarType::DateTime: AssignDateTime(ioParam, iValue.AsDateTime(), ftDateTime); break;
      case TVarType::Interface: throw EConvertError("An interface cannot be a parameter value");
    }
    if (type != ftUnknown) ioParam.Type = type;
  }

  TRef<TSQLConnection> fConnection;
  std::shared_ptr<const TCachedSQL> fSQL;
  std::vector<TSQLParam> fParams;
  bool fIsMSSQL;  // kept for callers that ask which server they talk to
  uint64_t fGeneration;  // of the cache when the statement was taken
  // Last, so that it goes before the connection it runs on; null until prepared.
  std::unique_ptr<TDriverStatement> fStatement;
};

TRef<ISQLPreparedStatement> TSQLConnection::PrepareStatement(const std::string& iSQL) {
  return MakeRef<TSQLPreparedStatement>(TRef<TSQLConnection>(this), fCache.Take(iSQL));
}

}  // namespace

bool SQLFileHasMoved(ISQLConnection& iConnection) {
  auto* connection = dynamic_cast<TSQLConnection*>(&iConnection);
  return connection && connection->Driver().FileHasMoved();
}

std::size_t sql::CachedStatementCount(ISQLConnection& iConnection) {
  auto* connection = dynamic_cast<TSQLConnection*>(&iConnection);
  return connection ? connection->Cache().IdleCount() : 0;
}

TRef<ISQLConnection> CreateSQLConnection(const std::string& iConnectionString) {
  const TConnectionParams params = TConnectionParams::Parse(iConnectionString);
  const std::string driver = params.Get("DriverID");
  if (driver.empty()) throw ESQLError("No database driver given (DriverID)");
  std::unique_ptr<TDriverConnection> connection;
  if (SameTextAscii(driver, "SQLite")) {
    connection = sql::OpenSQLite(params);
  } else if (SameTextAscii(driver, "PG")) {
    connection = sql::OpenPostgreSQL(params);
  } else if (SameTextAscii(driver, "ODBC")) {
    connection = sql::OpenODBC(params, {}, false);
  } else if (SameTextAscii(driver, "MSSQL")) {
    connection = sql::OpenODBC(params, {}, true);
  } else {
    for (const std::string& odbc : sql::ListODBCDrivers())
      if (SameTextAscii(odbc, driver)) {
        connection = sql::OpenODBC(params, odbc, false);
        break;
      }
    if (!connection) throw ESQLError("Unknown database driver: " + driver);
  }
  return MakeRef<TSQLConnection>(std::move(connection), SameTextAscii(driver, "MSSQL"));
}

void GetSQLDriverList(const TRef<IStrings>& ioStrings) {
  static constexpr const char* kOwn[] = {"SQLite", "PG", "ODBC", "MSSQL"};
  ioStrings->Clear();
  for (const char* name : kOwn) ioStrings->Add(name);
  for (const std::string& odbc : sql::ListODBCDrivers()) {
    bool clash = false;
    for (const char* name : kOwn) clash = clash || SameTextAscii(odbc, name);
    if (!clash) ioStrings->Add(odbc);
  }
}

}  // namespace tarvok
