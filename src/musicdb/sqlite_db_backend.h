// TSQLiteDBBackend: the SQL back end's dialect for a SQLite library file.
#pragma once

#include "musicdb/sql_db_backend.h"

namespace tarvok {

class TSQLiteDBBackend : public TSQLDBBackend {
 public:
  // EMessage unless the file's schema is version 22.
  TSQLiteDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                   TDBBackendOptions iOptions)
      : TSQLDBBackend(iInstance, iConnection, iOptions) {
    fSearchIndex = PrepareSQLiteSearchIndex(*this);
    fListingIndex = PrepareSQLiteListingIndex(*this);
    fTextsOrderAsBytes = StoresUTF8();
  }

  // The SQL as it stands.
  TRef<ISQLPreparedStatement> PrepareInsert(const std::string& iSQL, const std::string& iIDColumn) override;
  // Runs it, then answers "SELECT last_insert_rowid()".
  int64_t ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) override;
  TDBUserLevel GetUserLevel() override { return ulAdmin; }

 protected:
  // Whether the file keeps its texts as UTF-8 (a UTF-16 file compares UTF-16 units).
  bool StoresUTF8();
  // For dialects of tests that bring their own routes.
  TSQLiteDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                   TDBBackendOptions iOptions, const TSQLRouteTable& iRoutes)
      : TSQLDBBackend(iInstance, iConnection, iOptions, iRoutes) {
    fSearchIndex = PrepareSQLiteSearchIndex(*this);
    fListingIndex = PrepareSQLiteListingIndex(*this);
    fTextsOrderAsBytes = StoresUTF8();
  }
};

}  // namespace tarvok
