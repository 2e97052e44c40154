// Benchmark: the commercial breaks of a whole day, 24 hours of three advertising positions (blocks 1
// to 3), against 5,000 campaigns of 50 bookings each spread over the week's blocks, in three regions
// whose campaigns differ, from a SQLite library. Goals: the breaks of the day in at most 1 s once
// the day's campaigns are loaded (the spots' items are made as the breaks need them, as in a real
// run), and the same with the items already made; the heap the day's campaigns hold (counter "campaigns_heap_MB") at most 20 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/advertising_config.h"
#include "scheduler/advertising_item.h"
#include "scheduler/db_template.h"
#include "scheduler/playlist_generator.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

const TDateTime kMonday = EncodeDate(2024, 3, 4);
constexpr TDateTime kHourStep = 1.0 / 24;
constexpr int kCampaigns = 5000;
constexpr int kBookings = 50;

int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return int64_t(info.uordblks) + int64_t(info.hblkhd);
}

class TAdProbe : public TDBPlaylistGenerator {
 public:
  using TDBPlaylistGenerator::TDBPlaylistGenerator;
  using TDBPlaylistGenerator::LoadDayCampaigns;
};

struct TAdLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env{"[Regions]\nItem1=North\nItem2=South\nItem3=West\n"};
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> connection;
  std::string templateID;

  TAdLibrary() {
    test::RegisterMusicDBItemClasses(env.Factory());
    IFactory& f = env.Factory();
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TAdvertisingDBTemplateItem>(), 0);

    TRef<ISQLConnection> sql = file.Connect();
    const std::string campaigns =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kCampaigns) + ") ";
    sql->BeginTransaction();
    for (const std::string& statement : {
             campaigns + "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) SELECT i, 'Silence', "
                         "'Spot ' || i, 'Client ' || i, 'Jingle', 20 + i % 21 FROM n",
             campaigns + "INSERT INTO item_campaigns (item, campaign, description, pos, priority, enabled) SELECT i, 1, "
                         "'Campaign ' || i, CASE i % 3 WHEN 0 THEN 'Anywhere' WHEN 1 THEN 'Beginning' ELSE 'End' END, "
                         "i % 7, 1 FROM n",
             campaigns + "INSERT INTO item_campaign_stations (item, campaign, station) SELECT i, 1, 1 FROM n",
             // Regions 1 and 3 of every campaign, region 2 of every other one: regions 1 and 3 share a
             // break, region 2 gets its own.
             campaigns + "INSERT INTO item_campaign_regions (item, campaign, region) SELECT i, 1, 1 FROM n UNION ALL "
                         "SELECT i, 1, 3 FROM n UNION ALL SELECT i, 1, 2 FROM n WHERE i % 2 = 0",
             // 50 distinct blocks of the week's 504 (7 days x 24 hours x blocks 1..3) per campaign.
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kCampaigns) +
                 "), e(k) AS (SELECT 0 UNION ALL SELECT k+1 FROM e WHERE k<" + std::to_string(kBookings - 1) +
                 "), s(item, slot) AS (SELECT i, (i * 37 + k * 10) % 504 FROM n, e) "
                 "INSERT INTO item_campaign_entries (item, campaign, weekday, hour, block) "
                 "SELECT item, 1, slot / 72 + 1, (slot / 3) % 24, slot % 3 + 1 FROM s",
         })
      sql->PrepareStatement(statement)->ExecuteUpdatePrepared();
    sql->CommitTransaction();
    connection = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    connection->SetActiveSync();

    TDBAdvertisingConfig config;
    config.SetBlockCount(3);
    connection->SetStationConfigValue("AdvertisingConfig", config.Save()->AsJSon(false, false));
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    for (int block = 1; block <= 3; ++block) {
      TRef<TAdvertisingDBTemplateItem> item = MakeRef<TAdvertisingDBTemplateItem>(env.Data());
      item->SetBlock(block);
      hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(item.Get())));
    }
    templateID = connection->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr)
                     ->AsObject()
                     ->FindString("_id", "");
  }
};

TAdLibrary& Library() {
  static TAdLibrary library;
  return library;
}

void BM_DayOfBreaks(benchmark::State& state) {
  TAdLibrary& library = Library();
  double heapMB = 0;
  int64_t spots = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto generator = std::make_unique<TAdProbe>(library.env.Data(), TRef<IDBConnection>(library.connection.Get()),
                                                kMonday, "", [] { return 1u; });
    const int64_t before = HeapInUse();
    generator->LoadDayCampaigns(kMonday);
    heapMB = double(HeapInUse() - before) / (1024.0 * 1024.0);
    std::vector<TRef<IPlaylist>> hours;
    state.ResumeTiming();
    for (int h = 0; h < 24; ++h) {
      TRef<IStrings> warnings;
      hours.push_back(generator->GenerateSinglePlaylist(library.templateID, "", kMonday + h * kHourStep, 3600, warnings));
    }
    state.PauseTiming();
    // The caller's part: the hours are stored and freed after they are made.
    for (const TRef<IPlaylist>& hour : hours)
      for (int i = 0; i < hour->GetCount(); ++i)
        if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(hour->GetItem(i)))
          for (int r = 1; r <= 3; ++r) spots += regions->GetContent(uint8_t(r))->GetCount();
    hours.clear();
    generator.reset();
    state.ResumeTiming();
  }
  state.counters["campaigns_heap_MB"] = heapMB;
  state.counters["spots_per_day"] = double(spots) / double(state.iterations());
}
BENCHMARK(BM_DayOfBreaks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same day again with one generator, its spots' items already made: the generator's own share.
void BM_DayOfBreaksItemsKnown(benchmark::State& state) {
  TAdLibrary& library = Library();
  auto generator = std::make_unique<TAdProbe>(library.env.Data(), TRef<IDBConnection>(library.connection.Get()),
                                              kMonday, "", [] { return 1u; });
  std::vector<TRef<IPlaylist>> hours;
  auto day = [&](TDateTime iDay) {
    for (int h = 0; h < 24; ++h) {
      TRef<IStrings> warnings;
      hours.push_back(generator->GenerateSinglePlaylist(library.templateID, "", iDay + h * kHourStep, 3600, warnings));
    }
  };
  day(kMonday);
  int week = 0;
  for (auto _ : state) {
    state.PauseTiming();
    hours.clear();
    const TDateTime monday = kMonday + 7 * ++week;
    generator->LoadDayCampaigns(monday);
    state.ResumeTiming();
    day(monday);
  }
}
BENCHMARK(BM_DayOfBreaksItemsKnown)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tarvok
