// Benchmarks of the event scheduler: loading an event list of 1,000 events of which 10 can never
// match (each searches a century of days), and how late the 20th of 20 events due at the same
// second fires after the 1st when the scheduler thread runs on its own (target: the same pass).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/event_list.h"
#include "playlist/template_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

// Times the event list on a throwaway instance with its own temporary directory and a clock that
// the benchmark sets. The load benchmark reads one XML file into the same list again and again.
// The lateness benchmark builds a new world per iteration, fills a list just before noon, moves
// the clock to noon and takes times from the messages reaching an observer queue. The list is
// released before its queue is deleted, and the queue before the world goes.
struct TBenchWorld {
  test::TempDir Root;
  TRef<test::TClockInstance> Instance;
  TBenchWorld() {
    std::filesystem::create_directories(Root / "config");
    Instance = TRef<test::TClockInstance>::Adopt(new test::TClockInstance(Root.Path().string()));
  }
  ~TBenchWorld() {
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
};

void BM_LoadThousandEvents(benchmark::State& state) {
  TBenchWorld world;
  std::string xml = "<EventList>";
  // i = 0, 100, ..., 900 give the ten events dated 31 February; the others take their time from i,
  // so 125 becomes 05:05.
  for (int i = 0; i < 1000; ++i)
    xml += i % 100 == 0 ? "<Event><Day>31</Day><Month>2</Month><Minute>5</Minute></Event>"
                        : "<Event><Hour>" + std::to_string(i % 24) + "</Hour><Minute>" + std::to_string(i % 60) +
                              "</Minute><Description>Event " + std::to_string(i) + "</Description></Event>";
  xml += "</EventList>";
  const std::string file = (world.Root / "events.qze").string();
  test::WriteFile(file, xml);
  {
    TRef<IEventList> events = CreateEventList(world.Data());
    for (auto _ : state) events->LoadFromFile(file);
    // Each pass loads into the same list, so a load that appended would show up here: two passes
    // would leave 2000 events.
    if (events->GetCount() != 1000) state.SkipWithError("not every event loaded");
  }
}
BENCHMARK(BM_LoadThousandEvents)->Unit(benchmark::kMillisecond);

void BM_TwentiethOfTwentySimultaneousEvents(benchmark::State& state) {
  using TClock = std::chrono::steady_clock;
  for (auto _ : state) {
    TBenchWorld world;
    std::atomic<int> fired{0};
    std::atomic<int64_t> first{0}, last{0};
    const TMessageHandle queue = world.Instance->GetMessageDispatcher()->CreateQueue(
        [&](const TRef<IBaseMessage>& iMessage) {
          if (iMessage->GetMessageType() != "EVENTLIST_EVENT") return;
          const int64_t now = TClock::now().time_since_epoch().count();
          if (fired++ == 0) first = now;
          last = now;
        },
        true);
    {
      // One second before noon while the list is filled, so that no event is due until all 20 are
      // in it.
      world.Instance->Now = EncodeDate(2024, 3, 5) + EncodeTime(11, 59, 59, 0);
      TRef<IEventList> events = CreateEventList(world.Data());
      events->AddObserver(queue);
      for (int i = 0; i < 20; ++i) {
        TRef<IEventListItem> event = CreateEventListItem(world.Data());
        event->SetHour("12");
        events->Add(TRef<IInterface>(event.Get()));
      }
      world.Instance->Now = EncodeDate(2024, 3, 5) + EncodeTime(12, 0, 0, 0);
      // Gives up after about 5 s, 500 waits of 10 ms.
      for (int wait = 0; wait < 500 && fired < 20; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fired < 20) state.SkipWithError("the events did not all fire");
      // The raw clock ticks become milliseconds here; the manual time is in seconds, so 2.5 ms is
      // passed on as 0.0025. The counter keeps the last iteration's value.
      const double lateness = std::chrono::duration<double, std::milli>(TClock::duration(last - first)).count();
      state.counters["late_20th_ms"] = lateness;
      state.SetIterationTime(lateness / 1000.0);
    }
    world.Instance->GetMessageDispatcher()->DeleteQueue(queue);
  }
}
BENCHMARK(BM_TwentiethOfTwentySimultaneousEvents)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
