// The upgrade of a local library from version 16 to 22 with 100,000 items and 500,000 hour-playlist
// rows: the whole run and the last step alone in seconds, and the process's peak resident memory,
// against the goals of 60 s, 1 s and 150 MiB (no table may be read whole into memory).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "classes/factory.h"
#include "db/sql_connection.h"
#include "musicdb/db_functions.h"
#include "musicdb/schema_upgrade.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_template.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

double PeakRSSMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string ReadFixture(const std::string& iName) {
  std::ifstream in(std::string(TARVOK_OLD_SCHEMA_DIR) + "/" + iName, std::ios::binary);
  if (!in) throw Exception("Missing fixture script " + iName);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rows of every table the old steps carry over, made by SQLite itself from a counter.
constexpr const char* kFill =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
    "INSERT INTO items (idx, title, duration, artists, type, iconfilename, icondata, externalid, comment) "
    "SELECT i, 'A title of item ' || i, 180 + i % 60, 'Artist ' || (i % 997) || '/Band', 'Music', "
    "CASE WHEN i % 10 = 0 THEN 'icon' || i || '.png' END, CASE WHEN i % 10 = 0 THEN 'AAAA' END, 'EXT-' || i, "
    "'A comment of reasonable length for item ' || i FROM n;\n"
    "INSERT INTO item_artists (item, pos, artist) SELECT idx, 0, 'Artist ' || (idx % 997) FROM items;\n"
    "INSERT INTO item_filenames (item, storage, filename) SELECT idx, 1, 'music/' || idx || '.mp3' FROM items;\n"
    "INSERT INTO item_folders (item, station, folder) SELECT idx, 1, 1 + idx % 3 FROM items;\n"
    "INSERT INTO item_attributes (item, station, name, value) SELECT idx, 1, 'Mood', 'Calm' FROM items;\n"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<499999) "
    "INSERT INTO playlist (station, slot, pos, item) "
    "SELECT 1, datetime('2020-01-01', '+' || (i / 20) || ' hours'), i % 20, 1 + i % 100000 FROM n;\n";

void BM_UpgradeLibrary16To22(benchmark::State& state) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  env.Factory().RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  std::string folder = (fs::temp_directory_path() / "tarvok-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return state.SkipWithError("no temporary folder");
  // Removed however the run ends.
  struct TRemover {
    std::string Folder;
    ~TRemover() {
      std::error_code ec;
      fs::remove_all(Folder, ec);
    }
  } remover{folder};
  const std::string original = folder + "/v16.qzdb";
  const std::string file = folder + "/library.qzdb";
  {
    TRef<ISQLConnection> sql = CreateSQLConnection("DriverID=SQLite;Database=" + original);
    sql->BeginTransaction();
    ExecuteSQLScript(sql, ReadFixture("lite_v16.sql"), false);
    ExecuteSQLScript(sql, ReadFixture("v16_rows.sql"), false);
    // The fixture's stations, folders, storage and empty templates stay; its items make way.
    ExecuteSQLScript(sql,
                     "DELETE FROM templateitem_attributes; DELETE FROM templateitems; DELETE FROM playlistlog; "
                     "DELETE FROM item_cuemarkers; DELETE FROM playlist; DELETE FROM item_attributes; "
                     "DELETE FROM item_folders; DELETE FROM item_filenames; DELETE FROM item_artists; DELETE FROM items",
                     false);
    ExecuteSQLScript(sql, kFill, false);
    sql->CommitTransaction();
  }
  double total = 0, lastStep = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(original, file, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto stepStart = start;
    // The two templates of the library are empty, so that the hour template's class is all step 17 needs.
    UpgradeSchema(CreateSQLConnection("DriverID=SQLite;Database=" + file), env.Data(), "lite", "", [&](int iVersion) {
      const auto now = std::chrono::steady_clock::now();
      if (iVersion == 22) lastStep = std::chrono::duration<double>(now - stepStart).count();
      stepStart = now;
    });
    total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["total_s"] = total;
  state.counters["step22_s"] = lastStep;
  state.counters["peak_rss_MiB"] = PeakRSSMiB();
  state.counters["goal_total_s"] = 60;
  state.counters["goal_step22_s"] = 1;
  state.counters["goal_rss_MiB"] = 150;
}
BENCHMARK(BM_UpgradeLibrary16To22)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tarvok
