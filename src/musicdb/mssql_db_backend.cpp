// The MS SQL Server dialect of the SQL back end.
#include "musicdb/mssql_db_backend.h"

#include <set>
#include <string>

#include "classes/update_object.h"
#include "musicdb/db_helpers.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok {

TRef<ISQLPreparedStatement> TMSSQLDBBackend::PrepareInsert(const std::string& iSQL, const std::string&) {
  return Prepare(iSQL);
}

int64_t TMSSQLDBBackend::ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) {
  iStatement->ExecuteUpdatePrepared();
  TRef<ISQLResultSet> rows = Prepare("SELECT @@IDENTITY")->ExecuteQueryPrepared();
  if (!rows->First() || rows->IsNull(1)) throw Exception("Cannot retrieve insert ID");
  return rows->GetValue(1).AsInt64();
}

std::string TMSSQLDBBackend::MakeTemporaryIDTable() {
  const std::string name = NewTemporaryTableName("#TEMP");
  Prepare("CREATE TABLE " + name + " (idx INT)")->ExecuteUpdatePrepared();
  return name;
}

TDBUserLevel TMSSQLDBBackend::GetUserLevel() {
  static constexpr TDBUserLevel kLevels[] = {ulAdmin, ulManager, ulFolderManager, ulDJ, ulStudio, ulReadOnly};
  TReadLock lock(*this);
  // The server compares role names by its collation, which may or may not ignore case; ours does.
  std::set<std::string> held;
  TRef<ISQLResultSet> rows =
      Prepare("SELECT USER_NAME(groupuid) FROM sys.sysmembers WHERE memberuid=USER_ID()")->ExecuteQueryPrepared();
  while (rows->Next()) held.insert(UpperAscii(rows->GetString(1)));
  for (TDBUserLevel level : kLevels)
    if (held.count(UpperAscii(GetDBRoleName(level)))) return level;
  // In none of the roles: full rights only for who has them in the database anyway.
  TRef<ISQLResultSet> owner = Prepare(
      "SELECT CASE WHEN IS_MEMBER('db_owner') = 1 OR IS_SRVROLEMEMBER('sysadmin') = 1 THEN 1 ELSE 0 END")
                                  ->ExecuteQueryPrepared();
  if (owner->First() && owner->GetInt(1) == 1) return ulAdmin;
  InstanceSystemLog(fInstance, lcWarning,
                    Tr("The database login belongs to none of the program's roles and does not own the database: "
                       "it gets read-only access."));
  return ulReadOnly;
}

}  // namespace tarvok
