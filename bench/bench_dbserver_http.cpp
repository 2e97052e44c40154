// Benchmark: the database server over the network, on a 100,000-item SQLite library (TARVOK_BENCH_ITEMS
// for another size), with clients on keep-alive connections.
// Goals: GET "/db/ping" over HTTP at least 5,000 requests/s with 8 clients on 2 cores, p99 at most
// 10 ms with 32; a listing of about 100 items through the server (HTTP and HTTPS) against the same on
// back ends directly: at 1 client p99 at most the direct p99 + 3 ms (HTTPS + 4 ms), at 8 at least
// 75 % of the direct throughput, at 32 no error and p99 at most 4 x the 8-client p99; a 500 MB upload
// raises the server's RSS by at most 64 MB; a download runs at 300 MB/s or more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resident_memory.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "classes/test_instance.h"
#include "db/sql_connection.h"
#include "dbserver/db_server_slot.h"
#include "listing_library.h"
#include "musicdb/db_server_protocol.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/curl_client.h"
#include "playlist/playlist_test_instance.h"
#include "support/http_server_peers.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_served_library.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

using TBenchConnection = test::TServedLibraryConnection;

// The library, a slot serving it over HTTP and HTTPS, and a 200 MB stored file; made once.
struct TWorld {
  TWorld() {
    test::RegisterMusicDBItemClasses(env.Factory());
    const char* wanted = std::getenv("TARVOK_BENCH_ITEMS");
    const int items = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 100000;
    TRef<ISQLConnection> sql = lib.Connect();
    bench::FillListingLibrary(sql, false, items);
    // Folder 2 holds about a hundred items: the listing that every search of the benchmark makes.
    sql->PrepareStatement("INSERT INTO folders (name) VALUES ('Hundred')")->ExecuteUpdatePrepared();
    sql->PrepareStatement("INSERT INTO item_folders (item, folder) SELECT idx, 2 FROM items WHERE idx % " +
                          std::to_string(std::max(1, items / 100)) + " = 0")
        ->ExecuteUpdatePrepared();
    storage = lib.Folder() + "/storage";
    fs::create_directories(storage);
    TRef<ISQLPreparedStatement> update = sql->PrepareStatement("UPDATE storages SET defaultLocation=:loc WHERE idx=1");
    update->SetStringByName("loc", storage);
    update->ExecuteUpdatePrepared();
    {
      std::ofstream big(storage + "/big.bin", std::ios::binary);
      std::string chunk(1 << 20, 'b');
      for (int i = 0; i < 200; ++i) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    cert = std::make_unique<test::TTestCertificate>(lib.Folder());

    db = MakeRef<TBenchConnection>(env.Data(), lib.File());
    db->SetActiveSync();
    slot = MakeRef<TDBServerSlot>(env.Data(), TRef<ILocalDBConnection>(db.Get()));
    TRef<TDBServerUser> user = MakeRef<TDBServerUser>(env.Data());
    user->SetLogin("admin");
    user->SetPassword("pw");
    slot->GetUsers()->Add(TRef<IInterface>(user.Get()));
    port = test::FreePort();
    sslPort = test::FreePort();
    slot->SetPort(port);
    slot->SetSSLPort(sslPort);
    slot->SetSSLCertificateFile(cert->Certificate);
    slot->SetSSLKeyFile(cert->Key);
    slot->SetServerMode(smBoth);
    slot->SetActive(true);
    slot->SetEnabled(true);
  }
  ~TWorld() {
    slot->SetActive(false);
    db->SetActive(false);
  }
  std::string URL(const std::string& iPath, bool iTLS) const {
    return test::LocalURL(iTLS ? sslPort : port, iPath, iTLS);
  }

  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile lib;
  std::string storage;
  std::unique_ptr<test::TTestCertificate> cert;
  TRef<TBenchConnection> db;
  TRef<TDBServerSlot> slot;
  int port = 0, sslPort = 0;
};

TWorld& World() {
  // Never freed: the threads of the last run may still use it while the program ends.
  static TWorld* const kWorld = new TWorld();
  return *kWorld;
}

void ConfigureClient(TCurlClient& ioClient) {
  ioClient.Options().UserName = "admin";
  ioClient.Options().Password = "pw";
  ioClient.Options().BasicAuthWithoutTLS = true;
  ioClient.Options().BasicAtOnce = true;
  ioClient.Options().CAFile = World().cert->Certificate;
}

// The 99th percentile of one thread's latencies in milliseconds.
double P99(std::vector<double>& ioLatencies) {
  if (ioLatencies.empty()) return 0;
  std::sort(ioLatencies.begin(), ioLatencies.end());
  return ioLatencies[std::min(ioLatencies.size() - 1, ioLatencies.size() * 99 / 100)];
}

void RunGets(benchmark::State& state, const std::string& iURL) {
  TCurlClient client;
  ConfigureClient(client);
  TTransferEvents events;
  size_t bytes = 0;
  events.OnData = [&](const char*, size_t iCount) { bytes += iCount; };
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      client.Get(iURL, events);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p99_ms"] = benchmark::Counter(P99(latencies), benchmark::Counter::kAvgThreads);
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(bytes);
}

void BM_PingHTTP(benchmark::State& state) { RunGets(state, World().URL("/db/ping", false)); }
BENCHMARK(BM_PingHTTP)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_ListingThroughServer(benchmark::State& state) {
  RunGets(state, World().URL("/db/items/?folder=2", state.range(0) != 0));
}
BENCHMARK(BM_ListingThroughServer)->ArgName("tls")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// The same listing on a back end of the thread's own, without the server.
void BM_ListingDirect(benchmark::State& state) {
  TRef<IDBBackend> backend = World().db->CreateBackend("", "");
  TRef<IDBPermissions> permissions = MakeRef<TDummyPermissions>();
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRef<IStrings> parameters = NewStrings();
    parameters->Add("folder=2");
    TRef<IPersistentStorage> reply = backend->ProcessRequest("GET", "/items/", "1", ulAdmin, permissions, nullptr, parameters, nullptr);
    // The server writes the reply as text too; the direct path pays the same for a fair comparison.
    std::string text = DBServerJSon(reply, true);
    benchmark::DoNotOptimize(text);
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p99_ms"] = benchmark::Counter(P99(latencies), benchmark::Counter::kAvgThreads);
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListingDirect)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_Download200MB(benchmark::State& state) {
  RunGets(state, World().URL("/db/files/1/" + EncodeDownloadPath("big.bin"), false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (200ll << 20));
}
BENCHMARK(BM_Download200MB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

using bench::ResidentKB;

// curl sends the file; the server's RSS (this process) is sampled while it arrives.
void BM_Upload500MB(benchmark::State& state) {
  TWorld& world = World();
  const std::string source = world.lib.Folder() + "/upload.bin";
  {
    std::ofstream out(source, std::ios::binary);
    std::string chunk(1 << 20, 'u');
    for (int i = 0; i < 500; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  long grown = 0;
  int round = 0;
  for (auto _ : state) {
    const long before = ResidentKB();
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        grown = std::max(grown, ResidentKB() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    test::TProgramResult r = test::RunProgram({"curl", "-sS", "-u", "admin:pw", "-F", "file=@" + source, "-F",
                                               "destination=storage:///1/up" + std::to_string(round++) + ".bin",
                                               world.URL("/db/files/", false)});
    done = true;
    sampler.join();
    if (r.exitCode != 0 || r.out.find("storage:///1/") == std::string::npos) state.SkipWithError((r.err + r.out).c_str());
  }
  state.counters["rss_growth_MB"] = static_cast<double>(grown) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (500ll << 20));
}
BENCHMARK(BM_Upload500MB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
