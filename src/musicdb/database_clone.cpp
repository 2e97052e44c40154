// The copy of a music database into a new one.
#include "musicdb/database_clone.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <utility>

#include "musicdb/db_functions.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/schema_setup.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// The progress hears of the rows in steps of this many (each report is a call to another thread).
constexpr int64_t kProgressStep = 1000;
// Rows per INSERT, and the parameters one statement may carry at most.
constexpr int kBatchRows = 100;
// CopyTable divides this by the column count to size a batch: 20 columns give 49 rows with 980
// parameters, while 9 columns would allow 111 rows and are held to kBatchRows.
constexpr int kMaxParameters = 999;

bool IsDialect(const std::string& iKey) { return iKey == "lite" || iKey == "pro_pg" || iKey == "pro_mssql"; }

// Cancelling is an exception so that it takes the same way out of Run as an error, through the
// rollback. Without a progress indicator nothing can cancel.
void CheckCanceled(const TRef<IProgressIndicator>& iProgress) {
  if (iProgress && iProgress->WasCanceled()) throw EAbort();
}

}  // namespace

// One list drives the counting, the copying and the sequence reset, so a table missing here is not
// copied at all. Rows are inserted in this order, with stations before station_config and items
// before the item tables; keep owners ahead of what refers to them. The last value marks a table
// whose idx key the database generates.
const std::vector<TCloneTable>& CloneTables() {
  using enum TCloneTable::TKind;
  static const std::vector<TCloneTable> tables = {
      {"config", Always, false},
      {"stations", Always, true},
      {"station_config", Always, false},
      {"folders", Always, true},
      {"folder_config", Always, false},
      {"storages", Always, true},
      {"items", Always, true},
      {"item_folders", Always, false},
      {"item_attributes", Always, false},
      {"item_cuemarkers", Always, false},
      {"item_cuedata", Always, false},
      {"item_containercontent", Always, false},
      {"item_icons", Icons, false},
      {"item_restrictions", Always, false},
      {"item_campaigns", Always, false},
      {"item_campaign_stations", Always, false},
      {"item_campaign_regions", Always, false},
      {"item_campaign_entries", Always, false},
      {"artistgroups", Always, false},
      {"playlist", Playlists, false},
      {"playlist_attributes", Playlists, false},
      {"subplaylists", Always, false},
      {"templates", Always, true},
      {"musictemplates", Always, true},
      {"transitiontemplates", Always, true},
      {"template_assignment", Always, false},
      {"musictemplate_assignment", Always, false},
      {"transitiontemplate_assignment", Always, false},
      {"playlistlog", History, false},
  };
  return tables;
}

// The pattern fixes the shape, which also keeps std::stoi from failing, and TryEncodeDate then
// checks the calendar: 2023-02-30 matches the pattern but is no date.
bool IsCloneFilterDate(const std::string& iText) {
  static const std::regex pattern(R"(^(\d{4})-(\d{2})-(\d{2})$)");
  std::smatch m;
  if (!std::regex_match(iText, m, pattern)) return false;
  TDateTime date = 0;
  return TryEncodeDate(std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str()), date);
}

TRef<ISQLConnection> OpenLiteCloneTarget(const std::string& iSourceFile, const std::string& iTargetFile) {
  if (iTargetFile.empty()) throw EMessage(Tr("Please select an output file first."));
  // Compares device and inode rather than the names, so a link or another spelling of the path is
  // recognised too. Without this the unlink below could remove the source database. A target that
  // does not exist fails stat and passes.
  struct stat source{}, target{};
  if (!iSourceFile.empty() && ::stat(iSourceFile.c_str(), &source) == 0 && ::stat(iTargetFile.c_str(), &target) == 0 &&
      source.st_dev == target.st_dev && source.st_ino == target.st_ino)
    throw EMessage(Format(Tr("The file %s is the open database itself and cannot be the target."), iTargetFile.c_str()));
  // An existing target is deleted here, before any copying, and a later rollback in Run does not
  // bring it back. A file that was not there is no error.
  if (::unlink(iTargetFile.c_str()) != 0 && errno != ENOENT)
    throw EMessage(Format(Tr("Error deleting \"%s\": %s"), iTargetFile.c_str(), std::strerror(errno)));
  return TDBConnectionLite::CreateConnection(iTargetFile, "OFF", "ForeignKeys=Off");
}

TDatabaseClone::TDatabaseClone(TRef<ISQLConnection> iSource, TRef<ISQLConnection> iTarget,
                               TDatabaseCloneOptions iOptions)
    : fSource(std::move(iSource)), fTarget(std::move(iTarget)), fOptions(std::move(iOptions)) {
  // Options are checked before either database is touched. SourceQuery relies on this when it cuts
  // the dates apart; an empty date means no limit.
  if (!IsDialect(fOptions.TargetDialect))
    throw EMessage(Format(Tr("Unknown database dialect: %s"), fOptions.TargetDialect.c_str()));
  for (const std::string* date : {&fOptions.PlaylistsSince, &fOptions.HistorySince})
    if (!date->empty() && !IsCloneFilterDate(*date)) throw EMessage(Format(Tr("Invalid date: %s"), date->c_str()));
}

bool TDatabaseClone::Copied(const TCloneTable& iTable) const {
  switch (iTable.Kind) {
    case TCloneTable::Icons: return fOptions.IncludeIcons;
    case TCloneTable::Playlists: return fOptions.IncludePlaylists;
    case TCloneTable::History: return fOptions.IncludeHistory;
    default: return true;
  }
}

// Sets oSince exactly when the returned clause contains :since, so the caller can tell from it
// whether there is a parameter to bind. The given day itself is included.
std::string TDatabaseClone::Filter(const TCloneTable& iTable, std::string& oSince) const {
  oSince.clear();
  if (iTable.Kind == TCloneTable::Playlists && !fOptions.PlaylistsSince.empty()) {
    oSince = fOptions.PlaylistsSince;
    return " WHERE slot >= :since";
  }
  if (iTable.Kind == TCloneTable::History && !fOptions.HistorySince.empty()) {
    oSince = fOptions.HistorySince;
    return " WHERE starttime >= :since";
  }
  return "";
}

// Counting and copying both build their query here, so the progress total uses the same filter as
// the copy.
TRef<ISQLPreparedStatement> TDatabaseClone::SourceQuery(const std::string& iSelect, const TCloneTable& iTable) {
  std::string since;
  const std::string filter = Filter(iTable, since);
  TRef<ISQLPreparedStatement> query = fSource->PrepareStatement(iSelect + iTable.Name + filter);
  if (!since.empty()) {
    TDateTime date = 0;
    // The fixed positions follow from the checked form: "2024-03-15" gives 2024, 3 and 15. The
    // result needs no test because the constructor has refused bad dates.
    TryEncodeDate(std::stoi(since.substr(0, 4)), std::stoi(since.substr(5, 2)), std::stoi(since.substr(8, 2)), date);
    query->SetTimestampByName("since", date);
  }
  return query;
}

int64_t TDatabaseClone::CountRows() {
  int64_t total = 0;
  for (const TCloneTable& table : CloneTables()) {
    if (!Copied(table)) continue;
    TRef<ISQLResultSet> count = SourceQuery("SELECT COUNT(*) FROM ", table)->ExecuteQueryPrepared();
    if (count->First()) total += count->GetValue(1).AsInt64();
  }
  return total;
}

// Copies the chosen rows of one table in batches and returns their number. ioPosition runs on
// across the tables, as the progress maximum is the sum of them all.
int64_t TDatabaseClone::CopyTable(const TCloneTable& iTable, const TRef<IProgressIndicator>& iProgress,
                                  int64_t& ioPosition) {
  if (iProgress) iProgress->SetCurrentItem(iTable.Name);
  TRef<ISQLResultSet> rows = SourceQuery("SELECT * FROM ", iTable)->ExecuteQueryPrepared();
  const int columns = rows->GetColumnCount();
  if (columns == 0) return 0;
  std::string names;
  std::vector<TFieldType> types(size_t(columns), ftUnknown);
  for (int c = 1; c <= columns; ++c) {
    if (c > 1) names += ", ";
    // The INSERT names the source's columns, so the target may hold them in another order, but it
    // must have each of them.
    names += rows->GetColumnName(c);
    types[size_t(c - 1)] = rows->GetColumnFieldType(c);
  }
  // Several rows go in one statement, so that a server is asked once per batch rather than per row;
  // each batch stays within 999 parameters, which every dialect accepts.
  const int batchRows = std::max(1, std::min(kBatchRows, kMaxParameters / columns));
  // The INSERT for n rows, its parameters ":p1" ... in row order, typed as the source's columns.
  auto prepare = [&](int iRows) {
    std::string sql = std::string("INSERT INTO ") + iTable.Name + " (" + names + ") VALUES ";
    for (int r = 0; r < iRows; ++r) {
      sql += r > 0 ? ", (" : "(";
      // Numbers run on through the rows: with 3 columns the second row (r = 1) starts at 1 * 3 + 1
      // and gets :p4, :p5 and :p6.
      for (int c = 1; c <= columns; ++c) sql += (c > 1 ? ", :p" : ":p") + std::to_string(r * columns + c);
      sql += ")";
    }
    TRef<ISQLPreparedStatement> insert = fTarget->PrepareStatement(sql);
    for (int r = 0; r < iRows; ++r)
      for (int c = 0; c < columns; ++c)
        if (types[size_t(c)] != ftUnknown) insert->SetFieldType(r * columns + c + 1, types[size_t(c)]);
    return insert;
  };
  TRef<ISQLPreparedStatement> full;
  std::vector<Variant> values;
  values.reserve(size_t(batchRows) * size_t(columns));
  auto flush = [&] {
    // The values lie in one flat list, row after row. Nothing is sent for an empty list, which
    // covers an empty table and a row count that fills its last batch exactly.
    const int count = static_cast<int>(values.size()) / columns;
    if (count == 0) return;
    // The statement for a full batch is prepared once and used again; a shorter rest gets its own.
    // With 9 columns, 250 rows take two runs of the full statement and one for 50 rows.
    TRef<ISQLPreparedStatement> insert = count == batchRows ? (full ? full : (full = prepare(batchRows))) : prepare(count);
    for (size_t i = 0; i < values.size(); ++i) {
      // The remainder finds the column: with 3 columns, value 4 belongs to column 1 of the second
      // row, counted from 0. A null is sent with its column's type, or as a string when that is
      // unknown.
      const TFieldType type = types[i % size_t(columns)];
      if (values[i].IsNull())
        insert->SetNull(static_cast<int>(i) + 1, type == ftUnknown ? ftString : type);
      else
        insert->SetValue(static_cast<int>(i) + 1, values[i]);
    }
    insert->ExecuteUpdatePrepared();
    values.clear();
  };
  // MS SQL refuses values for an identity column unless told otherwise, one table at a time.
  const bool identity = iTable.GeneratedKey && fOptions.TargetDialect == "pro_mssql";
  if (identity) fTarget->PrepareStatement(std::string("SET IDENTITY_INSERT ") + iTable.Name + " ON")->ExecuteUpdatePrepared();
  int64_t copied = 0;
  while (rows->Next()) {
    for (int c = 1; c <= columns; ++c) values.push_back(rows->IsNull(c) ? Variant() : rows->GetValue(c));
    if (static_cast<int>(values.size()) == batchRows * columns) flush();
    ++copied;
    ++ioPosition;
    // The position spans tables, so small ones may pass without a report here; the call after the
    // loop brings the indicator up to date.
    if (iProgress && ioPosition % kProgressStep == 0) {
      iProgress->SetPosition(ioPosition);
      CheckCanceled(iProgress);
    }
  }
  // Sends the last, incomplete batch. It must come before the identity setting is switched off,
  // since these rows carry their own keys too.
  flush();
  if (identity) fTarget->PrepareStatement(std::string("SET IDENTITY_INSERT ") + iTable.Name + " OFF")->ExecuteUpdatePrepared();
  if (iProgress) iProgress->SetPosition(ioPosition);
  return copied;
}

// Counts first for the progress maximum, then creates the schema, copies the tables, sets the new
// id and adjusts the sequences within one transaction on the target. Returns the number of rows
// copied.
int64_t TDatabaseClone::Run(const TRef<IProgressIndicator>& iProgress) {
  const int64_t total = CountRows();
  if (iProgress) {
    iProgress->SetMax(total);
    iProgress->StartProgress();
  }
  int64_t copied = 0;
  fTarget->BeginTransaction();
  try {
    ExecuteSQLScriptResource(fTarget, "sql_schema_" + fOptions.TargetDialect, false);
    // As a new database is set up: an index the dialect refuses costs nothing else.
    ExecuteSQLScriptResource(fTarget, "sql_indices", true);
    CheckCanceled(iProgress);
    int64_t position = 0;
    for (const TCloneTable& table : CloneTables()) {
      if (!Copied(table)) continue;
      copied += CopyTable(table, iProgress, position);
      CheckCanceled(iProgress);
    }
    // Done after the copy, because the config table brings the source's dbid with it. An empty
    // NewDatabaseID keeps that one.
    if (!fOptions.NewDatabaseID.empty()) {
      TRef<ISQLPreparedStatement> update = fTarget->PrepareStatement("UPDATE config SET value=:dbid WHERE name='dbid'");
      update->SetStringByName("dbid", fOptions.NewDatabaseID);
      update->ExecuteUpdatePrepared();
    }
    // Rows inserted with explicit keys do not advance a PostgreSQL sequence, so the next new row
    // could get a key already in use. With a highest idx of 57 the next one drawn is 58. For an
    // empty table MAX is null and setval leaves the sequence as it is.
    if (fOptions.TargetDialect == "pro_pg")
      for (const TCloneTable& table : CloneTables())
        if (table.GeneratedKey)
          fTarget
              ->PrepareStatement(std::string("SELECT setval('") + table.Name + "_idx_seq', (SELECT MAX(idx) FROM " +
                                 table.Name + "))")
              ->ExecuteQueryPrepared();
    // The last point at which cancelling still undoes the copy.
    CheckCanceled(iProgress);
    fTarget->CommitTransaction();
  } catch (...) {
    // Reached by errors and by EAbort alike; the exception is passed on so that the caller can
    // tell them apart.
    fTarget->RollbackTransaction();
    if (iProgress) iProgress->StopProgress();
    throw;
  }
  if (iProgress) iProgress->StopProgress();
  return copied;
}

}  // namespace tarvok
