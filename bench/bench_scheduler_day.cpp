// Benchmark: one day of 24 hours stored by the scheduler action with one generator, on SQLite and on
// PostgreSQL over its local socket. Library: items in 50 folders by 20,000 artists, 1,000,000 hour-
// playlist rows of history. Hour template: both markers, 10 one-song music positions, a music fill
// and 2 break positions (random picks from a folder of spots). Music template of 16 blocks with 0, 5
// or 20 transition rules; the database's separation settings. Goals: at most 5 s for the day on
// SQLite and 8 s on PostgreSQL, the generator's construction included; the cost of an hour after
// the first ("hour_ms") grows less than linearly with the library and by at most 30 % from 0 to 20
// rules; at most 40 requests an hour after the first ("requests_per_hour").
// Arguments: postgresql (0/1), items, rules.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/random_numbers.h"
#include "platform/datetime.h"
#include "platform/strformat.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_actions.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/db_transition_template.h"
#include "scheduler/dummy_template_items.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

// Fills a database with numbered rows, stores hour and music templates in it, and measures the
// scheduler action that generates and stores hours from them. Library() builds each combination of
// database and item count once and keeps it, so benchmarks that differ only in their rule count
// share rows and templates. BM_Day therefore assigns its own music template before it measures. It
// then runs one hour and the full day in turn and takes the cost of a later hour from the
// difference. Every run starts from the same fixed clock and random seed. Count reads the stored
// hours back after the last run.
constexpr int kFolders = 50;
constexpr int kArtists = 20000;
constexpr int kPlaylistRows = 1000000;
// The slot expressions in Fill spell this date out as SQL text, so the two have to change
// together.
const TDateTime kDay = EncodeDate(2024, 1, 1);

class TDayInstance : public test::TPlaylistTestInstance {
 public:
  static TRef<TDayInstance> Create(const std::string& iRoot, const std::string& iMode) {
    return TRef<TDayInstance>::Adopt(new TDayInstance(iRoot, iMode));
  }
  // Five past midnight lies inside the first of the 24 hours that Count reads back. The clock does
  // not advance, so every run starts from the same hour.
  TDateTime FakeNow() override { return kDay + EncodeTime(0, 5, 0, 0); }

 private:
  using TPlaylistTestInstance::TPlaylistTestInstance;
};

void Fill(const TRef<ISQLConnection>& iConnection, bool iPostgreSQL, int iItems) {
  // Together with numbers() this lets one SELECT text serve both databases: each gets a table n
  // whose column i runs from 1 to iCount. PostgreSQL takes the count here, SQLite takes it from
  // the WITH prefix, so a statement must pass the same count to both.
  auto series = [&](int iCount) {
    return iPostgreSQL ? " FROM generate_series(1, " + std::to_string(iCount) + ") AS n(i)" : std::string(" FROM n");
  };
  auto numbers = [&](int iCount) {
    return iPostgreSQL ? std::string()
                       : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                             std::to_string(iCount) + ") ";
  };
  // Integer division puts twenty rows into an hour, going backwards: i = 1 to 19 give 23:00 of the
  // day before, i = 20 to 39 give 22:00. The leading 1 keeps all history before kDay, out of the
  // hours being generated. With pos = i % 20, no two rows share both slot and position.
  const std::string slot = iPostgreSQL ? "TIMESTAMP '2024-01-01 00:00:00' - (1 + i / 20) * INTERVAL '1 hour'"
                                       : "strftime('%Y-%m-%d %H:%M:%S.000', '2024-01-01', '-' || (1 + i / 20) || ' hours')";
  const std::string items = std::to_string(iItems);
  // Folders and items come before the rows that refer to them. The extra items are numbered from
  // iItems + 1, and the history picks (i * 7919) % items + 1, which stays within 1 to iItems, so
  // sweepers and spots have no history. As 7919 has no common factor with the powers of ten used
  // as item counts, the history goes through every item before repeating one. The product reaches
  // 7,919,000,000, too large for PostgreSQL's 32-bit integer, hence the bigint cast.
  const std::vector<std::string> statements = {
      numbers(kFolders + 2) + "INSERT INTO folders (idx, parent, name) SELECT i, NULL, 'Folder ' || i" +
          series(kFolders + 2),
      numbers(iItems) +
          "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) SELECT i, 'Silence', 'Title ' || i, "
          "'Artist ' || (i % " + std::to_string(kArtists) + "), 'Music', 170 + (i * 7) % 61" + series(iItems),
      numbers(iItems) + "INSERT INTO item_folders (item, folder) SELECT i, 1 + i % " + std::to_string(kFolders) +
          series(iItems),
      // Sweepers in folder 51, spots in folder 52.
      numbers(40) + "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) SELECT " + items +
          " + i, 'Silence', 'Extra ' || i, '', 'Jingle', 10" + series(40),
      numbers(40) + "INSERT INTO item_folders (item, folder) SELECT " + items + " + i, 51 + i % 2" + series(40),
      numbers(kPlaylistRows) + "INSERT INTO playlist (station, subplaylist, slot, pos, item) SELECT 1, 0, " + slot +
          ", i % 20, (" + std::string(iPostgreSQL ? "i::bigint" : "i") + " * 7919) % " + items + " + 1" +
          series(kPlaylistRows),
  };
  iConnection->BeginTransaction();
  for (const std::string& sql : statements) iConnection->PrepareStatement(sql)->ExecuteUpdatePrepared();
  iConnection->CommitTransaction();
  // Gives SQLite's query planner statistics on the filled tables; the PostgreSQL branch of the
  // constructor does this with VACUUM ANALYZE.
  if (!iPostgreSQL) iConnection->PrepareStatement("ANALYZE")->ExecuteUpdatePrepared();
}

// Members are destroyed in reverse order, so the connection goes before the database file or
// server it uses, and the instance goes last.
struct TDayLibrary {
  test::TInstanceOnRoot<TDayInstance> env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<test::TOpsConnection> connection;
  std::map<int, std::string> musicTemplates;  // by rule count
  // Not empty when the constructor gave up early: connection is then null and no templates exist,
  // so callers check this first.
  std::string error;

  TDayLibrary(bool iPostgreSQL, int iItems) {
    IFactory& f = env.Factory();
    test::RegisterMusicDBItemClasses(f);
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    f.RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
    RegisterLibraryDBTemplateItems(f);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TStartOfHourDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
    if (iPostgreSQL) {
      server = std::make_unique<test::TMusicDBOnServer>("bench_day_" + std::to_string(iItems));
      if (!server->Ready()) {
        error = "no PostgreSQL server: " + server->Error();
        return;
      }
      Fill(server->Connect(), true, iItems);
      // Runs after Fill has committed, because PostgreSQL refuses VACUUM inside a transaction
      // block.
      server->Psql("VACUUM ANALYZE");
    } else {
      file = std::make_unique<test::TMusicDBFile>();
      Fill(file->Connect(), false, iItems);
    }
    connection =
        MakeRef<test::TOpsConnection>(env.Data(), iPostgreSQL ? server->ConnectionString() : file->ConnectionString());
    // Run hands the action only the database's unique ID, so the connection is entered in the
    // instance's database list.
    env.instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(connection.Get())));
    connection->SetActiveSync();
    StoreTemplates();
  }

  std::string Post(const std::string& iURL, const TRef<IPersistentStorage>& iBody) {
    return connection->ProcessRequest("POST", iURL, iBody, nullptr, nullptr)->AsObject()->FindString("_id", "");
  }
  // Gives all 168 hours of the week the same template, so the weekday of kDay does not matter. The
  // text is longer than its opening bracket from the second entry on, which is when a comma is
  // needed.
  void Assign(const std::string& iURL, const std::string& iTemplate) {
    std::string json = "[";
    for (int day = 1; day <= 7; ++day)
      for (int h = 0; h < 24; ++h)
        json += Format("%s{\"Day\": %d, \"Hour\": %d, \"Template\": \"%s\"}", json.size() > 1 ? "," : "", day, h,
                       iTemplate.c_str());
    connection->ProcessRequest("PUT", iURL, PersistentFromJSON(json + "]"), nullptr, nullptr);
  }
  TRef<IInterface> MusicItem(TRef<TBaseMusicDBTemplateItem> iItem, int iBlock) {
    iItem->SetField("Block", Variant(iBlock));
    return TRef<IInterface>(static_cast<IDBTemplateItem*>(iItem.Get()));
  }
  void StoreTemplates() {
    // The three music templates differ only in name and number of rules, so a difference in time
    // between them comes from the rules.
    for (int rules : {0, 5, 20}) {
      TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(env.Data());
      music->SetField("Name", Variant(Format("Music %d", rules)));
      for (int b = 1; b <= 16; ++b) {
        TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(b);
        block->SetField("Mode", Variant(int64_t(mbmRandom)));
        for (int k = 0; k < 3; ++k) {
          TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(env.Data());
          // Each block gets three folders of its own: block 1 has 4, 5 and 6, block 16 wraps round
          // to 49, 50 and 1. The modulo keeps the sweeper and spot folders, 51 and 52, out of the
          // music.
          entry->SetField("Folder", Variant(std::to_string(1 + (b * 3 + k) % kFolders)));
          block->Add(TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(entry.Get())));
        }
      }
      for (int r = 0; r < rules; ++r) {
        TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(env.Data());
        // The counts cycle through 2 to 6: five rules use each value once, twenty use each four
        // times.
        rule->SetField("MusicItemCount", Variant(2 + r % 5));
        rule->SetField("Folder", Variant(std::string("51")));
        Supports<IBaseList>(music->GetField("TransitionRules").AsInterface())
            ->Add(TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())));
      }
      musicTemplates[rules] = Post("/musictemplates/", music->Save(0));
    }
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->SetName("Day hour");
    // Makes a new item on each call, since the hour takes two separate break positions.
    auto spot = [&] {
      TRef<TRandomDBTemplateItem> item = MakeRef<TRandomDBTemplateItem>(env.Data());
      item->SetFolder("52");
      return TRef<IInterface>(static_cast<IDBTemplateItem*>(item.Get()));
    };
    hour->Add(TRef<IInterface>(MakeRef<TStartOfHourDBTemplateItem>(env.Data()).Get()));
    // Positions 1 to 10 use music blocks 1 to 10, with one break after the fifth and one after the
    // tenth; the fill then takes block 11. Blocks 12 to 16 are configured but not used by this
    // hour.
    for (int i = 1; i <= 10; ++i) {
      hour->Add(MusicItem(MakeRef<TMusicOneSongDBTemplateItem>(env.Data()), i));
      if (i == 5) hour->Add(spot());
    }
    hour->Add(spot());
    hour->Add(MusicItem(MakeRef<TMusicFillDBTemplateItem>(env.Data()), 11));
    hour->Add(TRef<IInterface>(MakeRef<TEndOfHourDBTemplateItem>(env.Data()).Get()));
    Assign("/hourtemplateassignments/0", Post("/hourtemplates/", hour->Save(0)));
  }

  // The run of iHours: its wall time in ms and its requests.
  double Run(int iHours, size_t& oRequests) {
    TRef<TDBGeneratePlaylistsAction> action = MakeRef<TDBGeneratePlaylistsAction>(env.Data());
    action->SetDatabaseID(connection->GetUniqueID());
    action->SetHours(iHours);
    action->SetIncludeCurrent(true);
    action->SetOverwrite(true);
    // Seeding before each run starts the random picks from the same point, so runs can be
    // compared. Clearing the recorder limits the request count to this run, and both happen before
    // the clock starts.
    SetProcessRandomSeed(1);
    connection->Recorder()->Clear();
    const auto start = std::chrono::steady_clock::now();
    action->Execute(-1, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    oRequests = connection->Recorder()->Calls().size();
    return ms;
  }
  // Entries of the stored day, and the error entries among them: a day of errors measures nothing.
  void Count(size_t& oEntries, size_t& oErrors) {
    oEntries = oErrors = 0;
    for (int h = 0; h < 24; ++h) {
      // An hour without a stored playlist adds no entries, so a low entry count shows missing
      // hours. Error entries count as entries too.
      TRef<IPlaylist> hour = connection->GetPlaylist(kDay + EncodeTime(h, 0, 0, 0), 0);
      for (int i = 0; hour && i < hour->GetCount(); ++i, ++oEntries)
        if (hour->GetItem(i)->GetArtist() == "ERROR") ++oErrors;
    }
  }
};

// The eight argument sets below need only four libraries. One that failed to set up is kept as
// well, so its error is reported again without another attempt.
TDayLibrary& Library(bool iPostgreSQL, int iItems) {
  static std::map<std::pair<bool, int>, std::unique_ptr<TDayLibrary>> libraries;
  std::unique_ptr<TDayLibrary>& library = libraries[{iPostgreSQL, iItems}];
  if (!library) library = std::make_unique<TDayLibrary>(iPostgreSQL, iItems);
  return *library;
}

void BM_Day(benchmark::State& state) {
  TDayLibrary& library = Library(state.range(0) != 0, int(state.range(1)));
  if (!library.error.empty()) {
    state.SkipWithError(library.error.c_str());
    return;
  }
  // The third argument must be 0, 5 or 20: for another count, operator[] would insert and return
  // an empty template ID.
  library.Assign("/musictemplateassignments/0", library.musicTemplates[int(state.range(2))]);
  double hourMs = 0;
  size_t perHour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    size_t oneHour = 0;
    // The one-hour run carries the start-up cost, including the generator's construction, and
    // stays out of the reported time.
    const double first = library.Run(1, oneHour);
    state.ResumeTiming();
    size_t day = 0;
    const double total = library.Run(24, day);
    state.SetIterationTime(total / 1000.0);
    // Subtracting the one-hour run leaves 23 later hours: 400 ms and 2,700 ms would give 100 ms an
    // hour. The times are summed here and averaged after the loop, while perHour keeps the last
    // iteration's value, rounded down.
    hourMs += (total - first) / 23.0;
    perHour = (day - oneHour) / 23;
  }
  size_t entries = 0, errors = 0;
  library.Count(entries, errors);
  state.counters["entries"] = double(entries);
  state.counters["errors"] = double(errors);
  state.counters["hour_ms"] = hourMs / double(state.iterations());
  state.counters["requests_per_hour"] = double(perHour);
}
// The headline figures, then the growth with the library and with the rules.
BENCHMARK(BM_Day)
    ->ArgNames({"postgresql", "items", "rules"})
    ->Args({0, 100000, 5})
    ->Args({1, 100000, 5})
    ->Args({0, 10000, 0})
    ->Args({0, 10000, 5})
    ->Args({0, 10000, 20})
    ->Args({0, 100000, 0})
    ->Args({0, 100000, 20})
    ->Args({0, 1000000, 5})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
}  // namespace tarvok
