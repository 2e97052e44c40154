// Benchmark: the campaigns of a day as the playlist generator reads them, 5,000 campaigns of 50
// bookings each, loaded from the value tree of the database's reply (goal: at most 50 ms), and the
// heap the loaded campaigns hold (counter "heap_MB", goal: at most 20 MB).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <vector>

#include "classes/persistent_storage.h"
#include "scheduler/advertising_campaign.h"

namespace tarvok {
namespace {

constexpr int kCampaigns = 5000;
constexpr int kEntries = 50;

int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return int64_t(info.uordblks) + int64_t(info.hblkhd);
}

// The reply of the day's campaigns: each with a station, two regions, dates and 50 bookings spread
// over the week.
TRef<IPersistentArray> DayReply() {
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  for (int c = 0; c < kCampaigns; ++c) {
    TRef<IPersistentObject> campaign = reply->AddObject();
    campaign->SetString("Item", std::to_string(1000 + c));
    campaign->SetString("Description", "Campaign " + std::to_string(c));
    campaign->SetString("Position", c % 3 == 0 ? "Beginning" : "Anywhere");
    campaign->SetNumber("Priority", c % 7);
    campaign->SetString("NotBefore", "2026-01-01T00:00:00");
    campaign->SetString("NotAfter", "2027-01-01T00:00:00");
    campaign->SetBoolean("Enabled", true);
    campaign->CreateArray("Stations")->AddString("1");
    TRef<IPersistentArray> regions = campaign->CreateArray("Regions");
    regions->AddNumber(1);
    regions->AddNumber(2);
    TRef<IPersistentArray> entries = campaign->CreateArray("Entries");
    for (int e = 0; e < kEntries; ++e) {
      TRef<IPersistentObject> entry = entries->AddObject();
      entry->SetNumber("Weekday", 1 + (c + e) % 7);
      entry->SetNumber("Hour", (c * 3 + e) % 24);
      entry->SetNumber("Block", 1 + (c + e * 5) % 8);
    }
  }
  return reply;
}

void BM_LoadDayCampaigns(benchmark::State& state) {
  TRef<IPersistentArray> reply = DayReply();
  double heapMB = 0;
  for (auto _ : state) {
    const int64_t before = HeapInUse();
    std::vector<TDBCampaign> campaigns;
    campaigns.reserve(kCampaigns);
    for (int c = 0; c < reply->GetCount(); ++c) campaigns.emplace_back().Load(reply->GetItem(c)->AsObject());
    heapMB = double(HeapInUse() - before) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(campaigns.data());
    state.PauseTiming();
    campaigns.clear();
    state.ResumeTiming();
  }
  state.counters["heap_MB"] = heapMB;
}
BENCHMARK(BM_LoadDayCampaigns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
