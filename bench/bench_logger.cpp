// Benchmarks of the logger: system-log entries per second with the log file on (default limit, so
// every entry also trims the oldest), and the cost of one item report passed to three interfaces.
#include <benchmark/benchmark.h>

#include <atomic>

#include "classes/configuration.h"
#include "classes/list_fixtures.h"
#include "instance/logger.h"
#include "test_util.h"

namespace tarvok {
namespace {

std::atomic<int64_t> gCalls{0};

class TCountingLogInterface : public TConfigObject, public virtual ILogInterface {
  TARVOK_CLASS_ATTRIBUTES(TCountingLogInterface, ClassIDAttribute("Counting"))
  TARVOK_SERIALIZABLE(TCountingLogInterface, TConfigObject)
 public:
  using TConfigObject::TConfigObject;
  TPlaylistItemTypes GetIncludeItemTypes() override { return TPlaylistItemTypes::All(); }
  void SetIncludeItemTypes(const TPlaylistItemTypes&) override {}
  TSetOfByte GetRegions() override { return {}; }
  void SetRegions(const TSetOfByte&) override {}
  void StartLog(const TRef<IInterface>&, uint8_t, const std::string&) override {
    BeginUpdate();
    if (Running()) gCalls.fetch_add(1, std::memory_order_relaxed);
    EndUpdate();
  }
  void StopLog(const TRef<IInterface>&, uint8_t, const std::string&, TTimeValue) override {
    BeginUpdate();
    if (Running()) gCalls.fetch_add(1, std::memory_order_relaxed);
    EndUpdate();
  }
};

struct TSetup {
  TSetup(bool iWithFile) {
    instance->Factory().RegisterClass(ILogInterface::IID, CreateAdapter<TCountingLogInterface>(), 0);
    test::WriteFile(dir.Path() / "logging.ini",
                    "[LogInterface0]\nType=Counting\n[LogInterface1]\nType=Counting\n[LogInterface2]\nType=Counting\n");
    if (iWithFile)
      test::WriteFile(dir.Path() / "Tarvok.ini", "[SystemLogFile]\nFilename=" + (dir.Path() / "system-%Y%M%D.log").string() + "\n");
    TLoggerServices services;
    services.Config = MakeRef<TIniFileConfiguration>(dir.Path().string());
    logger = MakeRef<TLogger>(TRef<IInstanceData>(instance.Get()), services);
    logger->LoadConfig();
    logger->GetLogInterfaces()->SetActive(true);
  }
  ~TSetup() {
    logger = nullptr;
    test::Quiesce(instance->GetMessageDispatcher().Get());
    instance->StopDispatcher();
  }
  test::TempDir dir;
  TRef<test::TListInstance> instance = MakeRef<test::TListInstance>();
  TRef<TLogger> logger;
};

void BM_SystemLogWithFile(benchmark::State& state) {
  TSetup setup(true);
  // Fill to the limit first, so that every measured entry also trims one.
  for (int i = 0; i < 10000; ++i) setup.logger->SystemLog(lcInfo, "warm-up");
  int64_t n = 0;
  for (auto _ : state) setup.logger->SystemLog(lcInfo, "Player 1: started \"Morning News\" (cue-in 0.000 s)");
  n = state.iterations();
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_SystemLogWithFile)->Unit(benchmark::kMicrosecond);

// What the playback side pays: posting the report.
void BM_StartLogCaller(benchmark::State& state) {
  TSetup setup(false);
  TRef<IInterface> item(NewStrings({"Morning News"}).Get());
  for (auto _ : state) setup.logger->StartLog(item, 1, "0F3A");
  setup.logger->Shutdown(60000);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartLogCaller)->Unit(benchmark::kMicrosecond);

// One report from the call until the three interfaces have had it: batches of 100 posted and drained.
void BM_ItemReportThreeInterfaces(benchmark::State& state) {
  TSetup setup(false);
  TRef<IInterface> item(NewStrings({"Morning News"}).Get());
  gCalls = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) setup.logger->StopLog(item, 1, "0F3A", 183.5);
    setup.logger->Shutdown(60000);
  }
  state.SetItemsProcessed(state.iterations() * 100);
  state.counters["interface_calls"] = static_cast<double>(gCalls.load());
}
BENCHMARK(BM_ItemReportThreeInterfaces)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvok
