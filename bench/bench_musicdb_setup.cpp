// Creating a new music database with its schema, indices and first rows, on SQLite with the disk
// waits off and on, and on PostgreSQL: every database test makes one, so this is what a test pays
// before it starts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/sql_connection.h"
#include "musicdb/schema_setup.h"
#include "support/pg_server.h"

namespace tarvok {
namespace {

// Synchronous mode of the SQLite file: 0 OFF (as the tests' library files), 2 FULL (as the setup
// dialog opens it).
void BM_SetupSQLite(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = folder + "/setup.qzdb";
  const std::string connection =
      "DriverID=SQLite;Synchronous=" + std::string(state.range(0) == 0 ? "OFF" : "FULL") + ";Database=" + file;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(file);
    TRef<ISQLConnection> db = CreateSQLConnection(connection);
    state.ResumeTiming();
    benchmark::DoNotOptimize(PerformInitialSetup(db, "lite"));
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_SetupSQLite)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SetupPostgreSQL(benchmark::State& state) {
  static test::TPostgresServer server;
  if (!server.Running()) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  TRef<ISQLConnection> maintenance = CreateSQLConnection(server.ConnectionString());
  for (auto _ : state) {
    state.PauseTiming();
    maintenance->PrepareStatement("DROP DATABASE IF EXISTS bench_setup WITH (FORCE)")->ExecuteUpdatePrepared();
    maintenance->PrepareStatement("CREATE DATABASE bench_setup")->ExecuteUpdatePrepared();
    TRef<ISQLConnection> db = CreateSQLConnection(server.ConnectionString("bench_setup"));
    state.ResumeTiming();
    benchmark::DoNotOptimize(PerformInitialSetup(db, "pro_pg"));
  }
}
BENCHMARK(BM_SetupPostgreSQL)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
