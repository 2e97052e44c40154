// The SQLite dialect of the SQL back end.
#include "musicdb/sqlite_db_backend.h"

namespace tarvok {

TRef<ISQLPreparedStatement> TSQLiteDBBackend::PrepareInsert(const std::string& iSQL, const std::string&) {
  return Prepare(iSQL);
}

int64_t TSQLiteDBBackend::ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) {
  iStatement->ExecuteUpdatePrepared();
  // SQLite keeps this value per connection, so no other insert may come between.
  TRef<ISQLResultSet> rows = Prepare("SELECT last_insert_rowid()")->ExecuteQueryPrepared();
  if (!rows->First() || rows->IsNull(1)) throw Exception("Cannot retrieve insert ID");
  return rows->GetValue(1).AsInt64();
}

bool TSQLiteDBBackend::StoresUTF8() {
  TRef<ISQLResultSet> rows = Prepare("PRAGMA encoding")->ExecuteQueryPrepared();
  return rows->First() && rows->GetString(1) == "UTF-8";
}

}  // namespace tarvok
