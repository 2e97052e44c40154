// Benchmark: whole hours from a 15-position template (10 random positions, two fills, a hard-timed
// specific item, a sub-playlist container and the end-of-hour marker; the generator adds the start)
// over a library of 20,000 songs of 200 to 240 s in five folders on SQLite. Goals: the first hour
// of a new generator (made, and its folders loaded) in at most 300 ms; following hours of one
// generator at least 50 per second, with at most 30 requests each (counted by the recording
// connection).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/dummy_template_items.h"
#include "scheduler/playlist_generator.h"
#include "scheduler/sub_playlist_template_items.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

// Builds one song library holding one stored hour template and times how fast a generator turns
// that template into playlists. The constructor of THourLibrary works in a fixed order: it
// registers the item classes, fills the database, opens the counting connection, then posts the
// template and keeps its id. Both benchmarks share that library through Library() and name the
// template by id alone. The first makes a new generator for each hour; the second keeps one
// generator, moves the slot on hour by hour and reads the connection's recorder for the requests.
const TDateTime kFirstSlot = EncodeDate(2024, 3, 4) + EncodeTime(6, 0, 0, 0);
constexpr TDateTime kHourStep = 1.0 / 24;
constexpr int kSongs = 20000;

struct THourLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile file;
  // Declared after env and file, so on destruction this reference is dropped while both still
  // exist.
  TRef<test::TOpsConnection> connection;
  std::string templateID;

  THourLibrary() {
    test::RegisterMusicDBItemClasses(env.Factory());
    IFactory& f = env.Factory();
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    RegisterLibraryDBTemplateItems(f);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TSubPlaylistContainerDBTemplateItem>(), 0);

    TRef<ISQLConnection> sql = file.Connect();
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kSongs) + ") ";
    sql->BeginTransaction();
    // Each entry has to be a std::string, or the braced list has no single element type and the
    // loop does not compile. Song 6 shows the derived values: 200 + 42 % 41 = 201 s, folder 1 + 6
    // % 5 = 2. An artist's four songs lie 5,000 ids apart, a multiple of 5, so they share a
    // folder, and each folder gets 4,000 songs by 1,000 artists. The news item is put in no
    // folder.
    for (const std::string& statement : {
             std::string("INSERT INTO folders (idx, name) VALUES (1, 'Pop'), (2, 'Rock'), (3, 'Soul'), "
                         "(4, 'Oldies'), (5, 'Current')"),
             numbers + "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) SELECT i, 'Silence', "
                       "'Song ' || i, 'Artist ' || (i % 5000), 'Music', 200 + (i * 7) % 41 FROM n",
             numbers + "INSERT INTO item_folders (item, folder) SELECT i, 1 + i % 5 FROM n",
             std::string("INSERT INTO items (idx, xmltype, title, artist, type, totalduration) VALUES "
                         "(30001, 'Silence', 'News', 'Desk', 'News', 120)"),
             std::string("DELETE FROM subplaylists"),
             std::string("INSERT INTO subplaylists (idx, name) VALUES (1, 'Local')"),
         })
      sql->PrepareStatement(statement)->ExecuteUpdatePrepared();
    sql->CommitTransaction();
    // Opened after the commit, so this separate connection finds the tables filled.
    connection = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    connection->SetActiveSync();

    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    // Takes a reference to an item of whatever class; the cast to IDBTemplateItem makes a class
    // that is not a template item fail at compile time.
    auto add = [&](auto iItem) { hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(iItem.Get()))); };
    auto random = [&](int iFolder) {
      TRef<TRandomDBTemplateItem> item = MakeRef<TRandomDBTemplateItem>(env.Data());
      item->SetFolder(std::to_string(iFolder));
      add(item);
    };
    auto fill = [&](int iFolder) {
      TRef<TRandomFillDBTemplateItem> item = MakeRef<TRandomFillDBTemplateItem>(env.Data());
      item->SetFolder(std::to_string(iFolder));
      add(item);
    };
    for (int i = 0; i < 5; ++i) random(1 + i);
    fill(1);
    TRef<TSpecificDBTemplateItem> news = MakeRef<TSpecificDBTemplateItem>(env.Data());
    news->SetItem("30001");
    news->SetTiming(timHard);
    // Half an hour into the hour, not a time of day, since one template serves each slot.
    news->SetFixTime(EncodeTime(0, 30, 0, 0));
    add(news);
    for (int i = 0; i < 5; ++i) random(1 + i);
    TRef<TSubPlaylistContainerDBTemplateItem> local = MakeRef<TSubPlaylistContainerDBTemplateItem>(env.Data());
    // Has to match the id of the 'Local' row inserted above.
    local->SetSubPlaylist(1);
    add(local);
    fill(2);
    add(MakeRef<TEndOfHourDBTemplateItem>(env.Data()));
    templateID = connection->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr)
                     ->AsObject()
                     ->FindString("_id", "");
  }

  std::unique_ptr<TDBPlaylistGenerator> Generator() {
    // The last argument returns 1 on each call, so whatever the generator draws from it does not
    // vary between runs.
    return std::make_unique<TDBPlaylistGenerator>(env.Data(), TRef<IDBConnection>(connection.Get()), kFirstSlot, "",
                                                  [] { return 1u; });
  }
};

THourLibrary& Library() {
  // Built on the first call, which both benchmarks make ahead of their timed loop, so filling the
  // database is not measured.
  static THourLibrary library;
  return library;
}

void BM_FirstHour(benchmark::State& state) {
  THourLibrary& library = Library();
  for (auto _ : state) {
    // The generator's own loading (settings, artist groups, last uses) counts with its first hour.
    std::unique_ptr<TDBPlaylistGenerator> generator = library.Generator();
    TRef<IStrings> warnings;
    TRef<IPlaylist> hour = generator->GenerateSinglePlaylist(library.templateID, "", kFirstSlot, 3600, warnings);
    benchmark::DoNotOptimize(hour.Get());
    // Releasing the playlist and the generator is kept off the clock; the next pass then starts
    // with a new generator.
    state.PauseTiming();
    hour = nullptr;
    generator.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstHour)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FollowingHours(benchmark::State& state) {
  THourLibrary& library = Library();
  std::unique_ptr<TDBPlaylistGenerator> generator = library.Generator();
  TRef<IStrings> warnings;
  TDateTime slot = kFirstSlot;
  generator->GenerateSinglePlaylist(library.templateID, "", slot, 3600, warnings);
  // The first hour's loading requests are dropped here, so the count below covers the timed hours
  // alone.
  library.connection->Recorder()->Clear();
  int64_t entries = 0;
  for (auto _ : state) {
    slot += kHourStep;
    TRef<IPlaylist> hour = generator->GenerateSinglePlaylist(library.templateID, "", slot, 3600, warnings);
    entries += hour->GetCount();
  }
  const double hours = double(state.iterations());
  // A rate counter is divided by the elapsed time, which UseRealTime makes wall time.
  state.counters["hours_per_s"] = benchmark::Counter(hours, benchmark::Counter::kIsRate);
  state.counters["requests_per_hour"] = double(library.connection->Recorder()->Calls().size()) / hours;
  state.counters["entries_per_hour"] = double(entries) / hours;
}
// The 100 slots run from 07:00 on 4 March to 10:00 on 8 March.
BENCHMARK(BM_FollowingHours)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

}  // namespace
}  // namespace tarvok
