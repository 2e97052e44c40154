// The SQL layer that every SQL user of the system goes through: connections, prepared statements,
// fully fetched result sets, the field types and the errors of the database drivers.
//
//   TRef<ISQLConnection> db = CreateSQLConnection("DriverID=SQLite;Database=/var/lib/tarvok/log.db");
//   TRef<ISQLPreparedStatement> insert = db->PrepareStatement("INSERT INTO plays VALUES (:title, :at)");
//   db->BeginTransaction();
//   insert->SetStringByName("title", "Intro");
//   insert->SetTimestampByName("at", now);
//   insert->ExecuteUpdatePrepared();                 // prepared on the first run, reused afterwards
//   db->CommitTransaction();
//   TRef<ISQLResultSet> rows = db->PrepareStatement("SELECT title FROM plays")->ExecuteQueryPrepared();
//   while (rows->Next()) use(rows->GetString(1));     // columns count from 1
//
// Connection strings are name=value pairs separated by ";" (a value in double quotes may hold ";").
// "DriverID" (any case) chooses the driver: "SQLite", "PG", "ODBC", "MSSQL" or the name of an ODBC
// driver that unixODBC knows. SQL texts name their parameters ":name" and may carry the macros
// "{IF SQLite}...{FI}" and "{IIF (PG, ILIKE, LIKE)}", expanded for the connected driver.
//
// A connection keeps the prepared statements of the texts it ran last (at most 100 texts): a
// PrepareStatement of the same text takes the kept statement, reset and with no value bound, so a
// statement made anew for every run costs no new preparation. A schema change through the
// connection (CREATE, ALTER, DROP other than of its own temporary tables) drops what is kept, and a
// statement whose run failed is not kept.
//
// A connection, its statements and its result sets belong to one thread at a time; the owners
// serialise their use. A result set holds all its rows and no cursor, so several may be open at once
// and a statement may run again while an older result is still read.
#pragma once

#include <cstdint>
#include <string>

#include "classes/enums.h"
#include "platform/exceptions.h"
#include "classes/interfaces.h"
#include "classes/variant.h"
#include "db/sql_errors.h"
#include "platform/datetime.h"

namespace tarvok {

class IStrings;

// The field types of parameters and columns, in the order that stored scripts and script values use.
TARVOK_ENUM(TFieldType, "ft",
            (ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
             ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle,
             ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference,
             ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd,
             ftFixedWideChar, ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended,
             ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle));

// Transaction isolation; ilUnspecified leaves the database's own default.
TARVOK_ENUM(TSQLIsolationLevel, "il",
            (ilUnspecified, ilDirtyRead, ilReadCommitted, ilRepeatableRead, ilSnapshot, ilSerializable));

// All rows of one query, read from memory. Getters address the current row; columns count from 1.
// A getter before First/Next has placed the set on a row, after the last row, or with a column
// outside 1..GetColumnCount raises ERangeError. The typed getters give the neutral value of their
// type for NULL ("", 0, 0.0, date-time 0, no bytes).
class ISQLResultSet : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9705A595-D916-4560-8383-17470338DD79}");
  // Moves to the first row; false when there is none.
  virtual bool First() = 0;
  // Moves one row on (from the start: to the first row); false once past the last.
  virtual bool Next() = 0;
  virtual bool IsNull(int iColumn) = 0;
  virtual Variant GetValue(int iColumn) = 0;
  virtual std::string GetString(int iColumn) = 0;
  virtual std::string GetMemo(int iColumn) = 0;
  virtual int32_t GetInt(int iColumn) = 0;
  virtual double GetFloat(int iColumn) = 0;
  virtual TDateTime GetDate(int iColumn) = 0;
  virtual TDateTime GetTime(int iColumn) = 0;
  virtual TDateTime GetTimestamp(int iColumn) = 0;
  // The bytes of the value (any bytes, NUL included).
  virtual std::string GetBinaryStream(int iColumn) = 0;
  virtual int GetColumnCount() = 0;
  virtual std::string GetColumnName(int iColumn) = 0;
  virtual TFieldType GetColumnFieldType(int iColumn) = 0;
};

// One SQL text with its parameters. Indexes count from 1 in the order in which the names first
// appear in the text; a name that appears twice is one parameter. Names compare without case; an
// unknown name raises ESQLError "Invalid param: <name>", an index outside the parameters ERangeError.
// The first execution prepares the statement on the server; later ones reuse that.
class ISQLPreparedStatement : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7BA212A3-C5F5-48B9-8A68-4A475143D41E}");
  virtual void SetFieldType(int iIndex, TFieldType iType) = 0;
  virtual void SetFieldTypeByName(const std::string& iName, TFieldType iType) = 0;
  // Takes the type from the value unless SetFieldType chose one; null keeps the type.
  virtual void SetValue(int iIndex, const Variant& iValue) = 0;
  virtual void SetInt(int iIndex, int32_t iValue) = 0;
  virtual void SetString(int iIndex, const std::string& iValue) = 0;
  virtual void SetMemo(int iIndex, const std::string& iValue) = 0;
  virtual void SetDate(int iIndex, TDateTime iValue) = 0;
  virtual void SetTime(int iIndex, TDateTime iValue) = 0;
  virtual void SetTimestamp(int iIndex, TDateTime iValue) = 0;
  virtual void SetFloat(int iIndex, double iValue) = 0;
  virtual void SetBinaryStream(int iIndex, const std::string& iValue) = 0;
  virtual void SetValueByName(const std::string& iName, const Variant& iValue) = 0;
  virtual void SetIntByName(const std::string& iName, int32_t iValue) = 0;
  virtual void SetStringByName(const std::string& iName, const std::string& iValue) = 0;
  // A long-text parameter (ftWideMemo), unlike SetMemo, which binds like SetString.
  virtual void SetMemoByName(const std::string& iName, const std::string& iValue) = 0;
  virtual void SetDateByName(const std::string& iName, TDateTime iValue) = 0;
  virtual void SetTimeByName(const std::string& iName, TDateTime iValue) = 0;
  virtual void SetTimestampByName(const std::string& iName, TDateTime iValue) = 0;
  virtual void SetFloatByName(const std::string& iName, double iValue) = 0;
  virtual void SetBinaryStreamByName(const std::string& iName, const std::string& iValue) = 0;
  // NULL of the type (ftString binds as ftWideString, ftMemo as ftWideMemo).
  virtual void SetNull(int iIndex, TFieldType iFieldType) = 0;
  virtual void SetNullByName(const std::string& iName, TFieldType iFieldType) = 0;
  virtual void SetParamSize(int iIndex, int iSize) = 0;
  virtual void SetParamSizeByName(const std::string& iName, int iSize) = 0;
  virtual TRef<ISQLResultSet> ExecuteQueryPrepared() = 0;
  // The number of rows the statement changed.
  virtual int64_t ExecuteUpdatePrepared() = 0;
};

// An open connection; it closes with its last reference (statements hold one), rolling back what is
// not committed. Outside a transaction every statement commits by itself. A BeginTransaction inside
// a transaction opens a savepoint that the matching Commit releases and Rollback undoes alone.
class ISQLConnection : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B787F7BD-1F74-4FA8-AC99-99CBBF984579}");
  // No round trip to the server yet.
  virtual TRef<ISQLPreparedStatement> PrepareStatement(const std::string& iSQL) = 0;
  // Whether the server still answers (never raises, never reconnects).
  virtual bool PingServer() = 0;
  // Applies from the next outermost BeginTransaction on; serializable from the start.
  virtual void SetIsolationLevel(TSQLIsolationLevel iLevel) = 0;
  virtual void BeginTransaction() = 0;
  // Commit and Rollback outside a transaction do nothing. A failed outermost commit leaves no
  // transaction open.
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
};

// Opens a connection (10 s to connect); raises ESQLError with the driver's text (never the password)
// when it cannot, and "Unknown database driver: %s" for a DriverID no driver answers to.
TRef<ISQLConnection> CreateSQLConnection(const std::string& iConnectionString);

// Whether the database file that a SQLite connection has open was renamed, replaced or deleted
// since it was opened (also when that cannot be told); false for the other drivers.
bool SQLFileHasMoved(ISQLConnection& iConnection);

// Clears the list and fills it with the DriverIDs: "SQLite", "PG", "ODBC", "MSSQL", then the ODBC
// drivers that unixODBC knows, in its order, leaving out names that equal one of ours (any case).
void GetSQLDriverList(const TRef<IStrings>& ioStrings);

}  // namespace tarvok
