// An SQL connection that lists every statement run through it, in order, and either passes each one
// on to a real connection or, without one, answers the queries it was given rows for (no rows for
// any other) as a server that cannot run here would.
//
//   auto sql = MakeRef<test::TRecordingSQLConnection>();            // answers alone
//   sql->Answers["SELECT name FROM sysusers WHERE issqlrole=1"] = {{Variant("tarvok_dj")}};
//   auto seen = MakeRef<test::TRecordingSQLConnection>(real);       // runs everything on real
//   seen->Statements();                                              // the SQL texts run so far
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/sql_connection.h"
#include "platform/exceptions.h"

namespace tarvok::test {

using TRecordedRows = std::vector<std::vector<Variant>>;

// A result set over its own rows held in memory. Columns count from 1, and fRow is the cursor that
// the cell getters read through. The float, date and time getters return 0 without looking at the
// cell, so given rows can deliver only text, integers, nulls and plain Variants.
class TRecordedResultSet : public TInterfacedObject, public virtual ISQLResultSet {
 public:
  explicit TRecordedResultSet(TRecordedRows iRows) : fRows(std::move(iRows)) {}
  // On an empty set fRow still becomes 0, but Cell then finds 0 >= 0 rows and raises.
  bool First() override {
    fRow = 0;
    return !fRows.empty();
  }
  // The cursor starts at -1, so a first Next lands on row 0: two rows give true, true, false.
  // After First, Next goes to the second row, so a reader uses either a plain Next loop or First
  // followed by Next.
  bool Next() override { return ++fRow < static_cast<int>(fRows.size()); }
  bool IsNull(int iColumn) override { return Cell(iColumn).IsNull(); }
  Variant GetValue(int iColumn) override { return Cell(iColumn); }
  std::string GetString(int iColumn) override { return Cell(iColumn).AsString(); }
  std::string GetMemo(int iColumn) override { return Cell(iColumn).AsString(); }
  // Keeps only the low 32 bits of a larger value: 4294967297 comes out as 1.
  int32_t GetInt(int iColumn) override { return static_cast<int32_t>(Cell(iColumn).AsInt64()); }
  double GetFloat(int) override { return 0; }
  TDateTime GetDate(int) override { return 0; }
  TDateTime GetTime(int) override { return 0; }
  TDateTime GetTimestamp(int) override { return 0; }
  std::string GetBinaryStream(int iColumn) override { return Cell(iColumn).AsString(); }
  // The width is taken from the first row alone, and a set without rows reports 0 columns. Cell
  // checks each row's own length.
  int GetColumnCount() override { return fRows.empty() ? 0 : static_cast<int>(fRows[0].size()); }
  std::string GetColumnName(int) override { return ""; }
  TFieldType GetColumnFieldType(int) override { return ftUnknown; }

 private:
  const Variant& Cell(int iColumn) {
    // The row is checked before fRows[fRow] is measured, as the cursor may stand before the first
    // row or past the last one. In a row of 3 cells, columns 1 to 3 pass; 0 and 4 raise.
    if (fRow < 0 || fRow >= static_cast<int>(fRows.size()) || iColumn < 1 ||
        iColumn > static_cast<int>(fRows[fRow].size()))
      throw ERangeError("no such cell");
    return fRows[fRow][iColumn - 1];
  }
  TRecordedRows fRows;
  int fRow = -1;
};

class TRecordingSQLConnection : public TInterfacedObject, public virtual ISQLConnection {
 public:
  explicit TRecordingSQLConnection(TRef<ISQLConnection> iInner = nullptr) : fInner(std::move(iInner)) {}

  TRef<ISQLPreparedStatement> PrepareStatement(const std::string& iSQL) override {
    // The real connection prepares at once, so an error it raises here leaves nothing in the list.
    // Without one the statement gets a null inner, which makes it answer by itself.
    return MakeRef<TStatement>(*this, iSQL, fInner ? fInner->PrepareStatement(iSQL) : nullptr);
  }
  bool PingServer() override { return !fInner || fInner->PingServer(); }
  void SetIsolationLevel(TSQLIsolationLevel iLevel) override {
    if (fInner) fInner->SetIsolationLevel(iLevel);
  }
  void BeginTransaction() override {
    // Recorded before it is passed on, so a transaction call that raises is still listed, in its
    // place among the SQL texts.
    Record("BEGIN");
    if (fInner) fInner->BeginTransaction();
  }
  void CommitTransaction() override {
    Record("COMMIT");
    if (fInner) fInner->CommitTransaction();
  }
  void RollbackTransaction() override {
    Record("ROLLBACK");
    if (fInner) fInner->RollbackTransaction();
  }

  // Returns a copy taken under the lock, so the caller can walk it while other threads add
  // statements.
  std::vector<std::string> Statements() {
    std::lock_guard lock(fLock);
    return fStatements;
  }
  // Empties only the list; Answers stay in force.
  void Clear() {
    std::lock_guard lock(fLock);
    fStatements.clear();
  }
  // The rows of a query when there is no real connection; set before the code under test runs.
  std::map<std::string, TRecordedRows> Answers;

 private:
  // Records on execution, not on preparation: a statement prepared and never run did nothing.
  class TStatement : public TInterfacedObject, public virtual ISQLPreparedStatement {
   public:
    // Holds the connection by plain reference, so the connection must outlive each statement
    // executed on it.
    TStatement(TRecordingSQLConnection& iOwner, std::string iSQL, TRef<ISQLPreparedStatement> iInner)
        : fOwner(iOwner), fSQL(std::move(iSQL)), fInner(std::move(iInner)) {}
    // Like the other setters, this only passes the value on: bound values are not listed and play
    // no part in choosing an answer.
    void SetFieldType(int i, TFieldType t) override { Pass(&ISQLPreparedStatement::SetFieldType, i, t); }
    void SetFieldTypeByName(const std::string& n, TFieldType t) override {
      Pass(&ISQLPreparedStatement::SetFieldTypeByName, n, t);
    }
    void SetValue(int i, const Variant& v) override { Pass(&ISQLPreparedStatement::SetValue, i, v); }
    void SetInt(int i, int32_t v) override { Pass(&ISQLPreparedStatement::SetInt, i, v); }
    void SetString(int i, const std::string& v) override { Pass(&ISQLPreparedStatement::SetString, i, v); }
    void SetMemo(int i, const std::string& v) override { Pass(&ISQLPreparedStatement::SetMemo, i, v); }
    void SetDate(int i, TDateTime v) override { Pass(&ISQLPreparedStatement::SetDate, i, v); }
    void SetTime(int i, TDateTime v) override { Pass(&ISQLPreparedStatement::SetTime, i, v); }
    void SetTimestamp(int i, TDateTime v) override { Pass(&ISQLPreparedStatement::SetTimestamp, i, v); }
    void SetFloat(int i, double v) override { Pass(&ISQLPreparedStatement::SetFloat, i, v); }
    void SetBinaryStream(int i, const std::string& v) override { Pass(&ISQLPreparedStatement::SetBinaryStream, i, v); }
    void SetValueByName(const std::string& n, const Variant& v) override {
      Pass(&ISQLPreparedStatement::SetValueByName, n, v);
    }
    void SetIntByName(const std::string& n, int32_t v) override { Pass(&ISQLPreparedStatement::SetIntByName, n, v); }
    void SetStringByName(const std::string& n, const std::string& v) override {
      Pass(&ISQLPreparedStatement::SetStringByName, n, v);
    }
    void SetMemoByName(const std::string& n, const std::string& v) override {
      Pass(&ISQLPreparedStatement::SetMemoByName, n, v);
    }
    void SetDateByName(const std::string& n, TDateTime v) override { Pass(&ISQLPreparedStatement::SetDateByName, n, v); }
    void SetTimeByName(const std::string& n, TDateTime v) override { Pass(&ISQLPreparedStatement::SetTimeByName, n, v); }
    void SetTimestampByName(const std::string& n, TDateTime v) override {
      Pass(&ISQLPreparedStatement::SetTimestampByName, n, v);
    }
    void SetFloatByName(const std::string& n, double v) override { Pass(&ISQLPreparedStatement::SetFloatByName, n, v); }
    void SetBinaryStreamByName(const std::string& n, const std::string& v) override {
      Pass(&ISQLPreparedStatement::SetBinaryStreamByName, n, v);
    }
    void SetNull(int i, TFieldType t) override { Pass(&ISQLPreparedStatement::SetNull, i, t); }
    void SetNullByName(const std::string& n, TFieldType t) override { Pass(&ISQLPreparedStatement::SetNullByName, n, t); }
    void SetParamSize(int i, int s) override { Pass(&ISQLPreparedStatement::SetParamSize, i, s); }
    void SetParamSizeByName(const std::string& n, int s) override {
      Pass(&ISQLPreparedStatement::SetParamSizeByName, n, s);
    }
    TRef<ISQLResultSet> ExecuteQueryPrepared() override {
      // Recorded before running, so a query that fails is listed too. The rows found are used only
      // when there is no inner statement; each execution then gets a new result set with its
      // cursor at the start.
      TRecordedRows rows = fOwner.Record(fSQL);
      return fInner ? fInner->ExecuteQueryPrepared() : TRef<ISQLResultSet>(MakeRef<TRecordedResultSet>(rows).Get());
    }
    int64_t ExecuteUpdatePrepared() override {
      fOwner.Record(fSQL);
      // Without a real connection every update reports one affected row.
      return fInner ? fInner->ExecuteUpdatePrepared() : 1;
    }

   private:
    // Calls the given interface method on the inner statement, reaching its override by virtual
    // dispatch; does nothing when there is no inner statement.
    template <class M, class... A>
    void Pass(M iMember, A&&... iArgs) {
      if (fInner) (fInner.Get()->*iMember)(std::forward<A>(iArgs)...);
    }
    TRecordingSQLConnection& fOwner;
    std::string fSQL;
    TRef<ISQLPreparedStatement> fInner;
  };

  // Adds the text, repeats included, and looks up its rows under the same lock. The match is on
  // the exact text, parameter markers included, so a difference in case or spacing gives no rows.
  // The rows are returned as a copy.
  TRecordedRows Record(const std::string& iSQL) {
    std::lock_guard lock(fLock);
    fStatements.push_back(iSQL);
    auto it = Answers.find(iSQL);
    return it == Answers.end() ? TRecordedRows{} : it->second;
  }

  TRef<ISQLConnection> fInner;
  // Guards the list and the lookup in Record. It is released before the real connection is called,
  // so a slow statement does not hold up other threads, and the list shows the order of recording,
  // not of completion.
  std::mutex fLock;
  std::vector<std::string> fStatements;
};

}  // namespace tarvok::test
