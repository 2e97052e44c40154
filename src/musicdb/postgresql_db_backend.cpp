// The PostgreSQL dialect of the SQL back end.
#include "musicdb/postgresql_db_backend.h"

#include <set>
#include <string>

#include "classes/update_object.h"
#include "musicdb/db_helpers.h"
#include "platform/exceptions.h"

namespace tarvok {

// Speaks PostgreSQL's own SQL for inserts and for the login's rights. ExecuteInsert needs a
// statement from PrepareInsert, because the new id arrives as the row of the RETURNING clause
// added there. GetUserLevel looks at role membership first and at database ownership only when no
// role matches.
TRef<ISQLPreparedStatement> TPostgreSQLDBBackend::PrepareInsert(const std::string& iSQL, const std::string& iIDColumn) {
  return Prepare(iSQL + " RETURNING " + iIDColumn);
}

int64_t TPostgreSQLDBBackend::ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) {
  TRef<ISQLResultSet> rows = iStatement->ExecuteQueryPrepared();
  // An insert that adds no row returns none here either, so it ends in this error.
  if (!rows->First() || rows->IsNull(1)) throw Exception("Cannot retrieve insert ID");
  return rows->GetValue(1).AsInt64();
}

TDBUserLevel TPostgreSQLDBBackend::GetUserLevel() {
  static constexpr TDBUserLevel kLevels[] = {ulAdmin, ulManager, ulFolderManager, ulDJ, ulStudio, ulReadOnly};
  TReadLock lock(*this);
  // pg_has_role counts membership through group roles too.
  TRef<ISQLPreparedStatement> select = Prepare(
      "SELECT rolname FROM pg_roles WHERE rolname IN (:r0, :r1, :r2, :r3, :r4, :r5) AND "
      "pg_has_role(current_user, oid, 'MEMBER')");
  // The placeholders r0 to r5 pair with the six entries of kLevels by index; a change to that list
  // must change the query and this bound too.
  for (int i = 0; i < 6; ++i) select->SetStringByName("r" + std::to_string(i), GetDBRoleName(kLevels[i]));
  std::set<std::string> held;
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  while (rows->Next()) held.insert(rows->GetString(1));
  // The order of kLevels decides: a login in the roles of both ulDJ and ulStudio gets ulDJ.
  for (TDBUserLevel level : kLevels)
    if (held.count(GetDBRoleName(level))) return level;
  // In none of the roles: full rights only for who has them in the database anyway.
  TRef<ISQLResultSet> owner = Prepare(
      "SELECT CASE WHEN r.rolsuper OR d.datdba = r.oid THEN 1 ELSE 0 END FROM pg_roles r, pg_database d "
      "WHERE r.rolname = current_user AND d.datname = current_database()")->ExecuteQueryPrepared();
  return owner->First() && owner->GetInt(1) == 1 ? ulAdmin : ulReadOnly;
}

}  // namespace tarvok
