// Benchmark: the database server over the network, on a 100,000-item library (TARVOK_BENCH_ITEMS for
// another size) in SQLite and the same on PostgreSQL, with clients on keep-alive connections.
// Goals: GET "/db/ping" over HTTP at least 5,000 requests/s with 8 clients on 2 cores, p99 at most
// 10 ms with 32; a listing of about 100 items through the server (HTTP and HTTPS) against the same on
// back ends directly: at 1 client p99 at most the direct p99 + 3 ms (HTTPS + 4 ms), at 8 at least
// 75 % of the direct throughput, at 32 no error and p99 at most 4 x the 8-client p99; a 500 MB upload
// raises the server's RSS by at most 64 MB; a download runs at 300 MB/s or more.
// The argument "pg" picks the library: 0 SQLite, 1 PostgreSQL (a server the benchmark starts itself).
// "cpu_us" is the processor time of this process (server and clients; not a PostgreSQL server's)
// per request, "reply_bytes" the size of a reply.
// "client_cpu_us" is the part of it that the clients' threads spend (curl and their socket calls).
// TARVOK_BENCH_MAXRUNNING sets the server's limit of requests working at once (0: the cores), to
// compare the figures of another limit.
// TARVOK_BENCH_SERVER_CPUS and TARVOK_BENCH_CLIENT_CPUS (lists such as "6,7" or "4-5") put the server
// (with the direct runs) and the clients on processors of their own, as a load generator on another
// machine would be; unset, all share the processors the program was given.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "musicdb/server_db_connection.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/curl_client.h"
#include "playlist/playlist_test_instance.h"
#include "support/http_server_peers.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_served_library.h"
#include "support/pg_server.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// The processors named by an environment variable ("6,7", "4-5"); empty when it is unset or does
// not read as such a list (said on the error output, once per call).
std::vector<int> ProcessorsOf(const char* iVariable) {
  std::vector<int> processors;
  const char* text = std::getenv(iVariable);
  if (!text) return processors;
  const std::string list(text);
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    int first = -1, last = -1, used = 0;
    const std::string piece = list.substr(at, end - at);
    const bool range = std::sscanf(piece.c_str(), "%d-%d%n", &first, &last, &used) == 2;
    if (!range && std::sscanf(piece.c_str(), "%d%n", &first, &used) == 1) last = first;
    if (used != static_cast<int>(piece.size()) || first < 0 || last < first || last >= CPU_SETSIZE) {
      std::fprintf(stderr, "%s=\"%s\" is no list of processors (such as \"6,7\" or \"4-5\"): ignored\n", iVariable, text);
      return {};
    }
    for (int p = first; p <= last; ++p) processors.push_back(p);
    at = end + 1;
  }
  return processors;
}

// Keeps the calling thread (and the threads it starts from now on) to the processors named by
// iVariable; does nothing when it is unset.
void KeepThreadTo(const char* iVariable) {
  const std::vector<int> processors = ProcessorsOf(iVariable);
  if (processors.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int p : processors) CPU_SET(p, &set);
  if (const int error = ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set))
    std::fprintf(stderr, "%s: the processors cannot be used (%s): ignored\n", iVariable, std::strerror(error));
}

double ThreadCPUMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The library, a slot serving it over HTTP and HTTPS, and a 200 MB stored file; made once per dialect.
struct TWorld {
  explicit TWorld(bool iPostgreSQL) {
    test::RegisterMusicDBItemClasses(env.Factory());
    const char* wanted = std::getenv("TARVOK_BENCH_ITEMS");
    const int items = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 100000;
    TRef<ISQLConnection> sql;
    if (iPostgreSQL) {
      // The tests' server takes 30 connections; here 32 clients meet the server's back ends and 32
      // threads their own back ends.
      test::TPostgresServer& pg = test::TPostgresServer::Shared();
      if (pg.Running() && pg.Psql("ALTER SYSTEM SET max_connections = 120").exitCode == 0) {
        pg.Halt();
        pg.Resume();
      }
      server = std::make_unique<test::TMusicDBOnServer>("bench_dbserver_http");
      if (!server->Ready()) {
        error = server->Error();
        return;
      }
      sql = server->Connect();
    } else {
      sql = lib.Connect();
    }
    bench::FillListingLibrary(sql, iPostgreSQL, items);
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
    // The server's own vacuum reaches a bulk-loaded library some time later: done here, so that the
    // figures do not depend on whether it happened during the run.
    sql->PrepareStatement(iPostgreSQL ? "VACUUM ANALYZE" : "ANALYZE")->ExecuteUpdatePrepared();
    {
      std::ofstream big(storage + "/big.bin", std::ios::binary);
      std::string chunk(1 << 20, 'b');
      for (int i = 0; i < 200; ++i) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    cert = std::make_unique<test::TTestCertificate>(lib.Folder());

    if (iPostgreSQL) {
      // The connection a station's server serves: the database's own login, a superuser here.
      TRef<TDBConnectionProPG> pg = MakeRef<TDBConnectionProPG>(env.Data());
      pg->SetHost("127.0.0.1:" + std::to_string(test::TPostgresServer::Shared().Port()));
      pg->SetDatabase(server->Name());
      pg->SetUser(test::TPostgresServer::User());
      pg->SetPassword(test::TPostgresServer::Password());
      db = TRef<TBaseLocalDBConnection>(pg.Get());
    } else {
      db = TRef<TBaseLocalDBConnection>(MakeRef<test::TServedLibraryConnection>(env.Data(), lib.File()).Get());
    }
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
    if (const char* limit = std::getenv("TARVOK_BENCH_MAXRUNNING")) slot->SetMaxRunningRequests(std::atoi(limit));
    slot->SetActive(true);
    slot->SetEnabled(true);
  }
  ~TWorld() {
    if (slot) slot->SetActive(false);
    if (db) db->SetActive(false);
  }
  // The back end of a thread of the direct runs, kept from run to run: a server allows only so
  // many connections, and those of a closed back end go only some time later.
  TRef<IDBBackend> DirectBackend(int iThread) {
    std::lock_guard<std::mutex> guard(directLock);
    if (direct.size() <= static_cast<size_t>(iThread)) direct.resize(iThread + 1);
    if (!direct[iThread]) direct[iThread] = db->CreateBackend(db->GetUser(), db->GetPassword());
    return direct[iThread];
  }
  std::string URL(const std::string& iPath, bool iTLS) const {
    return test::LocalURL(iTLS ? sslPort : port, iPath, iTLS);
  }

  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile lib;  // the SQLite library; its folder also holds the storage and the certificate
  std::unique_ptr<test::TMusicDBOnServer> server;
  std::string error;  // why there is no PostgreSQL library
  std::string storage;
  std::unique_ptr<test::TTestCertificate> cert;
  TRef<TBaseLocalDBConnection> db;
  TRef<TDBServerSlot> slot;
  int port = 0, sslPort = 0;
  std::mutex directLock;
  std::vector<TRef<IDBBackend>> direct;
};

TWorld& World(bool iPostgreSQL = false) {
  // Never freed: the threads of the last run may still use them while the program ends.
  static TWorld* worlds[2] = {nullptr, nullptr};
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  TWorld*& world = worlds[iPostgreSQL ? 1 : 0];
  if (!world) {
    // The server's threads start from here and keep the processors of this thread.
    cpu_set_t before;
    const bool kept = ::pthread_getaffinity_np(::pthread_self(), sizeof(before), &before) == 0;
    KeepThreadTo("TARVOK_BENCH_SERVER_CPUS");
    world = new TWorld(iPostgreSQL);
    if (kept) ::pthread_setaffinity_np(::pthread_self(), sizeof(before), &before);
    // Its folder (the library, the storage, the certificate) goes with the program all the same.
    static std::vector<std::string> folders;
    if (folders.empty()) std::atexit([] {
        std::error_code ec;
        for (const std::string& folder : folders) std::filesystem::remove_all(folder, ec);
      });
    folders.push_back(world->lib.Folder());
  }
  return *world;
}

// The world of the benchmark's "pg" argument; null (the benchmark skipped) when it cannot be made.
TWorld* WorldOf(benchmark::State& state, int64_t iPostgreSQL) {
  TWorld& world = World(iPostgreSQL != 0);
  if (!world.error.empty()) {
    state.SkipWithError(("no PostgreSQL library: " + world.error).c_str());
    return nullptr;
  }
  return &world;
}

void ConfigureClient(TCurlClient& ioClient, const TWorld& iWorld) {
  ioClient.Options().UserName = "admin";
  ioClient.Options().Password = "pw";
  ioClient.Options().BasicAuthWithoutTLS = true;
  ioClient.Options().BasicAtOnce = true;
  ioClient.Options().CAFile = iWorld.cert->Certificate;
}

// The processor time of the whole process (server and clients alike) in microseconds.
double ProcessCPUMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

// Measures the process's processor time per request over a run (the first thread alone): what a
// request costs in all, less swayed than the times by what else the machine runs.
class TProcessCPU {
 public:
  explicit TProcessCPU(const benchmark::State& iState) : fOn(iState.thread_index() == 0) {}
  void Start() {
    if (fOn) fStart = ProcessCPUMicroseconds();
  }
  void Stop(benchmark::State& ioState) {
    if (!fOn || ioState.iterations() == 0) return;
    const double requests = static_cast<double>(ioState.iterations()) * ioState.threads();
    ioState.counters["cpu_us"] = (ProcessCPUMicroseconds() - fStart) / requests;
  }

 private:
  bool fOn;
  double fStart = 0;
};

// The 99th percentile of one thread's latencies in milliseconds.
double P99(std::vector<double>& ioLatencies) {
  if (ioLatencies.empty()) return 0;
  std::sort(ioLatencies.begin(), ioLatencies.end());
  return ioLatencies[std::min(ioLatencies.size() - 1, ioLatencies.size() * 99 / 100)];
}

void RunGets(benchmark::State& state, const TWorld& iWorld, const std::string& iURL) {
  KeepThreadTo("TARVOK_BENCH_CLIENT_CPUS");
  TCurlClient client;
  ConfigureClient(client, iWorld);
  TTransferEvents events;
  size_t bytes = 0;
  events.OnData = [&](const char*, size_t iCount) { bytes += iCount; };
  std::vector<double> latencies;
  TProcessCPU cpu(state);
  bool first = true;
  double clientStart = 0;
  for (auto _ : state) {
    if (first) {
      cpu.Start();
      clientStart = ThreadCPUMicroseconds();
    }
    first = false;
    const auto start = std::chrono::steady_clock::now();
    try {
      client.Get(iURL, events);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const double clientCPU = ThreadCPUMicroseconds() - clientStart;
  state.counters["client_cpu_us"] = benchmark::Counter(
      state.iterations() ? clientCPU / static_cast<double>(state.iterations()) : 0, benchmark::Counter::kAvgThreads);
  state.counters["p99_ms"] = benchmark::Counter(P99(latencies), benchmark::Counter::kAvgThreads);
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  cpu.Stop(state);
  state.counters["reply_bytes"] = benchmark::Counter(
      static_cast<double>(bytes) / std::max<double>(1, static_cast<double>(state.iterations())), benchmark::Counter::kAvgThreads);
}

void BM_PingHTTP(benchmark::State& state) {
  if (TWorld* world = WorldOf(state, state.range(0))) RunGets(state, *world, world->URL("/db/ping", false));
}
BENCHMARK(BM_PingHTTP)->ArgName("pg")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_ListingThroughServer(benchmark::State& state) {
  if (TWorld* world = WorldOf(state, state.range(1)))
    RunGets(state, *world, world->URL("/db/items/?folder=2", state.range(0) != 0));
}
BENCHMARK(BM_ListingThroughServer)
    ->ArgNames({"tls", "pg"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->UseRealTime();

// The same listing on a back end of the thread's own, without the server.
void BM_ListingDirect(benchmark::State& state) {
  TWorld* world = WorldOf(state, state.range(0));
  if (!world) return;
  KeepThreadTo("TARVOK_BENCH_SERVER_CPUS");
  TRef<IDBBackend> backend;
  try {
    backend = world->DirectBackend(state.thread_index());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  TRef<IDBPermissions> permissions = MakeRef<TDummyPermissions>();
  std::vector<double> latencies;
  TProcessCPU cpu(state);
  bool first = true;
  for (auto _ : state) {
    if (first) cpu.Start();
    first = false;
    const auto start = std::chrono::steady_clock::now();
    TRef<IStrings> parameters = NewStrings();
    parameters->Add("folder=2");
    TRef<IPersistentStorage> reply = backend->ProcessRequest("GET", "/items/", "1", ulAdmin, permissions, nullptr, parameters, nullptr);
    // The server writes the reply as text too; the direct path pays the same for a fair comparison.
    std::string text = DBServerJSon(reply, true);
    benchmark::DoNotOptimize(text);
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  cpu.Stop(state);
  state.counters["p99_ms"] = benchmark::Counter(P99(latencies), benchmark::Counter::kAvgThreads);
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListingDirect)->ArgName("pg")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_Download200MB(benchmark::State& state) {
  RunGets(state, World(), World().URL("/db/files/1/" + EncodeDownloadPath("big.bin"), false));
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
  // The world is never freed, nor its folder: the 500 MB files go now, not left behind in the
  // temporary folder run after run.
  std::error_code ignored;
  fs::remove(source, ignored);
  for (int i = 0; i < round; ++i) fs::remove(world.storage + "/up" + std::to_string(i) + ".bin", ignored);
}
BENCHMARK(BM_Upload500MB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
