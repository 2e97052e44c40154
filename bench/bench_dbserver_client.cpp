// Benchmark: the database server's client connection against the server on loopback over HTTPS, on a
// 100,000-item SQLite library (TARVOK_BENCH_ITEMS for another size), and the same request on a back
// end of the library directly. The request lists a folder of about 100 items.
// Goals: at 1 client p99 at most the direct p99 + 5 ms; at 8 connections at least 70 % of the direct
// throughput; at least 100 requests per TLS handshake ("per_handshake").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/test_instance.h"
#include "db/sql_connection.h"
#include "dbserver/db_server_slot.h"
#include "listing_library.h"
#include "musicdb/db_client_connection.h"
#include "musicdb/db_server_protocol.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/sqlite_db_backend.h"
#include "playlist/playlist_test_instance.h"
#include "support/http_server_peers.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_served_library.h"

namespace tarvok {
namespace {

// The library with folder 2 of about a hundred items, served over HTTPS; made once.
struct TClientWorld {
  TClientWorld() {
    test::RegisterMusicDBItemClasses(env.Factory());
    const char* wanted = std::getenv("TARVOK_BENCH_ITEMS");
    const int items = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 100000;
    TRef<ISQLConnection> sql = lib.Connect();
    bench::FillListingLibrary(sql, false, items);
    sql->PrepareStatement("INSERT INTO folders (name) VALUES ('Hundred')")->ExecuteUpdatePrepared();
    sql->PrepareStatement("INSERT INTO item_folders (item, folder) SELECT idx, 2 FROM items WHERE idx % " +
                          std::to_string(std::max(1, items / 100)) + " = 0")
        ->ExecuteUpdatePrepared();
    cert = std::make_unique<test::TTestCertificate>(lib.Folder());
    db = MakeRef<test::TServedLibraryConnection>(env.Data(), lib.File());
    db->SetActiveSync();
    slot = MakeRef<TDBServerSlot>(env.Data(), TRef<ILocalDBConnection>(db.Get()));
    TRef<TDBServerUser> user = MakeRef<TDBServerUser>(env.Data());
    user->SetLogin("admin");
    user->SetPassword("pw");
    slot->GetUsers()->Add(TRef<IInterface>(user.Get()));
    sslPort = test::FreePort();
    slot->SetSSLPort(sslPort);
    slot->SetSSLCertificateFile(cert->Certificate);
    slot->SetSSLKeyFile(cert->Key);
    slot->SetServerMode(smHTTPS);
    slot->SetActive(true);
    slot->SetEnabled(true);
  }

  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile lib;
  std::unique_ptr<test::TTestCertificate> cert;
  TRef<test::TServedLibraryConnection> db;
  TRef<TDBServerSlot> slot;
  int sslPort = 0;
};

TClientWorld& World() {
  // Never freed: the threads of the last run may still use it while the program ends.
  static TClientWorld* const kWorld = new TClientWorld();
  return *kWorld;
}

double P99Of(std::vector<double>& ioLatencies) {
  if (ioLatencies.empty()) return 0;
  std::sort(ioLatencies.begin(), ioLatencies.end());
  return ioLatencies[std::min(ioLatencies.size() - 1, ioLatencies.size() * 99 / 100)];
}

void RunListing(benchmark::State& state, IDBBackend& iBackend) {
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRef<IStrings> parameters = NewStrings();
    parameters->Add("folder=2");
    try {
      TRef<IPersistentStorage> reply = iBackend.ProcessRequest("GET", "/items/", "1", ulAdmin, nullptr, nullptr, parameters, nullptr);
      benchmark::DoNotOptimize(reply);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p99_ms"] = benchmark::Counter(P99Of(latencies), benchmark::Counter::kAvgThreads);
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each thread a connection of its own, as each workstation has.
void BM_ListingThroughClient(benchmark::State& state) {
  TClientWorld& world = World();
  TDBClientTransport transport;
  transport.CAFile = world.cert->Certificate;
  TRef<TDBClientBackend> backend = MakeRef<TDBClientBackend>(world.env.Data(), DBServerBaseURL("127.0.0.1", world.sslPort, true),
                                                             "admin", "pw", TDBBackendOptions{}, transport);
  RunListing(state, *backend);
  state.counters["per_handshake"] =
      benchmark::Counter(static_cast<double>(backend->RequestsSent()) / std::max<int64_t>(1, backend->ConnectionsOpened()),
                         benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ListingThroughClient)->Threads(1)->Threads(8)->UseRealTime();

// The same request on a back end of the thread's own, with the reply written as JSON text as the
// server does.
void BM_ListingDirectOnLibrary(benchmark::State& state) {
  TRef<IDBBackend> backend = World().db->CreateBackend("", "");
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRef<IStrings> parameters = NewStrings();
    parameters->Add("folder=2");
    TRef<IPersistentStorage> reply =
        backend->ProcessRequest("GET", "/items/", "1", ulAdmin, MakeRef<TDummyPermissions>(), nullptr, parameters, nullptr);
    std::string text = DBServerJSon(reply, true);
    benchmark::DoNotOptimize(text);
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p99_ms"] = benchmark::Counter(P99Of(latencies), benchmark::Counter::kAvgThreads);
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListingDirectOnLibrary)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace tarvok
