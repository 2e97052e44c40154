// The connection, prepared statement and result set objects of the SQL layer, over the drivers.
#include "db/sql_connection.h"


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

class TSQLConnection : public TInterfacedObject, public ISQLConnection {
 public:
  TSQLConnection(std::unique_ptr<TDriverConnection> iDriver, bool iIsMSSQL)
      : fDriver(std::move(iDriver)), fIsMSSQL(iIsMSSQL) {}
  ~TSQLConnection() override {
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

 private:
  static std::string SavepointName(int iDepth) { return "tarvok_sp" + std::to_string(iDepth); }

  std::unique_ptr<TDriverConnection> fDriver;
  bool fIsMSSQL;
  TSQLIsolationLevel fIsolation = ilSerializable;
  int fDepth = 0;  // open transaction levels; above 1 they are savepoints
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
  TSQLPreparedStatement(TRef<TSQLConnection> iConnection, const std::string& iSQL)
      : fConnection(std::move(iConnection)),
        fSQL(PreprocessSQL(iSQL, fConnection->Driver().Dialect())),
        fIsMSSQL(fConnection->IsMSSQL()) {
    fParams.resize(fSQL.ParamNames.size());
    for (std::size_t i = 0; i < fParams.size(); ++i) fParams[i].Name = fSQL.ParamNames[i];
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
    Prepared().ExecuteQuery(fParams, result->Rows());
    return result;
  }
  int64_t ExecuteUpdatePrepared() override { return Prepared().ExecuteUpdate(fParams); }

 private:
  TDriverStatement& Prepared() {
    if (!fIsPrepared) {
      fStatement = fConnection->Driver().Prepare(fSQL);
      fIsPrepared = true;
    }
    return *fStatement;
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
  TPreprocessedSQL fSQL;
  std::vector<TSQLParam> fParams;
  bool fIsPrepared = false;
  bool fIsMSSQL;  // kept for callers that ask which server they talk to
  // Last, so that it goes before the connection it runs on.
  std::unique_ptr<TDriverStatement> fStatement;
};

TRef<ISQLPreparedStatement> TSQLConnection::PrepareStatement(const std::string& iSQL) {
  return MakeRef<TSQLPreparedStatement>(TRef<TSQLConnection>(this), iSQL);
}

}  // namespace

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
