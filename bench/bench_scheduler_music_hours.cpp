// Benchmark: whole hours from a music template: 12 one-song positions on blocks 1..12, a music fill
// of block 13 up to the end-of-hour marker; 16 blocks of 20 folder entries each over 20 folders of a
// 20,000-song library on SQLite, once with 5 transition rules and once without. Goals: following
// hours of one generator at least 30 per second; the rules cost at most 20 % over the same hour
// without them (compare the two hours_per_s counters).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/db_transition_template.h"
#include "scheduler/dummy_template_items.h"
#include "scheduler/playlist_generator.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

// Measures what transition rules add to the cost of generating an hour by running the same hour
// template with two music templates that differ in their rules alone. TMusicHourLibrary fills the
// database, stores the hour template and then posts one music template object twice, before and
// after the rules go in, keeping an id for each. BM_MusicHours picks one of the two ids by its
// argument and generates successive hours with a single generator. Both runs share the library and
// its connection but have a generator of their own.
const TDateTime kFirstSlot = EncodeDate(2024, 3, 4) + EncodeTime(6, 0, 0, 0);
constexpr TDateTime kHourStep = 1.0 / 24;
constexpr int kSongs = 20000;
constexpr int kFolders = 20;
// Equal to kFolders, so the entries of a block name each song folder exactly once.
constexpr int kEntries = 20;

struct TMusicHourLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> connection;
  std::string hourID;
  std::string musicID;       // with rules
  std::string plainMusicID;  // the same without rules

  TMusicHourLibrary() {
    test::RegisterMusicDBItemClasses(env.Factory());
    IFactory& f = env.Factory();
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    f.RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
    RegisterLibraryDBTemplateItems(f);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);

    TRef<ISQLConnection> sql = file.Connect();
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kSongs) + ") ";
    const std::string folders = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                                std::to_string(kFolders + 1) + ") ";
    sql->BeginTransaction();
    for (const std::string& statement : {
             // One folder more than kFolders: songs go to folders 1 to 20 by 1 + i % 20, 1,000 in
             // each, and folder 21 is left for the ten sweepers. These take the ids 30001 to
             // 30010, clear of the songs, and have to be inserted before the last statement, which
             // finds them by idx > 30000. Only songs get a Tempo: song 3 is slow, song 4 medium,
             // song 5 fast.
             folders + "INSERT INTO folders (idx, name) SELECT i, 'Folder ' || i FROM n",
             numbers + "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) SELECT i, 'Silence', "
                       "'Song ' || i, 'Artist ' || (i % 5000), 'Music', 200 + (i * 7) % 41 FROM n",
             numbers + "INSERT INTO item_folders (item, folder) SELECT i, 1 + i % " + std::to_string(kFolders) +
                 " FROM n",
             numbers + "INSERT INTO item_attributes (item, name, value) SELECT i, 'Tempo', "
                       "CASE i % 3 WHEN 0 THEN 'slow' WHEN 1 THEN 'medium' ELSE 'fast' END FROM n",
             std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10) "
                         "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) SELECT 30000 + i, "
                         "'Silence', 'Sweeper ' || i, '', 'Jingle', 5 FROM n"),
             "INSERT INTO item_folders (item, folder) SELECT idx, " + std::to_string(kFolders + 1) +
                 " FROM items WHERE idx > 30000",
         })
      sql->PrepareStatement(statement)->ExecuteUpdatePrepared();
    sql->CommitTransaction();
    // Has to be set before the first Post below, which sends its request through it.
    connection = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    connection->SetActiveSync();

    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    auto add = [&](auto iItem, int iBlock) {
      iItem->SetField("Block", Variant(iBlock));
      hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(iItem.Get())));
    };
    for (int b = 1; b <= 12; ++b) add(MakeRef<TMusicOneSongDBTemplateItem>(env.Data()), b);
    add(MakeRef<TMusicFillDBTemplateItem>(env.Data()), 13);
    // Added directly and not through the lambda, because the marker gets no block number.
    hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(MakeRef<TEndOfHourDBTemplateItem>(env.Data()).Get())));
    hourID = Post("/hourtemplates/", hour->Save(0));

    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(env.Data());
    // Block numbers start at 1. The mode and the entries are set on the block that GetBlockConfig
    // hands out and nothing is written back, so the later Save relies on that being the template's
    // own block.
    for (int b = 1; b <= MAX_DB_PLAYLIST_BLOCK; ++b) {
      TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(b);
      block->SetField("Mode", Variant(int64_t(b % 2 ? mbmOrderRandomRepeat : mbmExactRepeat)));
      for (int e = 0; e < kEntries; ++e) {
        TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(env.Data());
        // Shifts the folder order by one from block to block: block 1 starts at folder 2 and ends
        // with folder 1, while block 16 starts at folder 17 and wraps from 20 to 1 at its fifth
        // entry.
        entry->SetField("Folder", Variant(std::to_string(1 + (b + e) % kFolders)));
        block->Add(TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(entry.Get())));
      }
    }
    // Posted while the rule list is still untouched; after the loop below the same object would no
    // longer give a template without rules.
    plainMusicID = Post("/musictemplates/", music->Save(0));
    struct TRuleSpec {
      int Count;
      const char* Item1Value;
      const char* Item2Value;
    };
    const TRuleSpec rules[] = {{1, "fast", "slow"}, {1, "slow", "fast"}, {2, "medium", ""}, {3, "", "medium"}, {4, "", ""}};
    // The list is changed in place with no SetField afterwards, so the second Save finds the rules
    // only because this is the template's own list.
    TRef<IBaseList> list = Supports<IBaseList>(music->GetField("TransitionRules").AsInterface());
    for (const TRuleSpec& spec : rules) {
      TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(env.Data());
      rule->SetField("MusicItemCount", Variant(spec.Count));
      rule->SetField("Item1AttributeName", Variant(std::string("Tempo")));
      rule->SetField("Item1AttributeValue", Variant(std::string(spec.Item1Value)));
      // The second attribute is named only if the rule has a value for it; the test looks at the
      // first character of the string.
      rule->SetField("Item2AttributeName", Variant(std::string(*spec.Item2Value ? "Tempo" : "")));
      rule->SetField("Item2AttributeValue", Variant(std::string(spec.Item2Value)));
      // Folder 21, the sweepers, which no block entry names.
      rule->SetField("Folder", Variant(std::to_string(kFolders + 1)));
      list->Add(TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())));
    }
    musicID = Post("/musictemplates/", music->Save(0));
  }

  std::string Post(const std::string& iPath, const TRef<IPersistentStorage>& iObject) {
    // Gives the id of the stored object, or an empty string if the answer has no _id.
    return connection->ProcessRequest("POST", iPath, iObject, nullptr, nullptr)->AsObject()->FindString("_id", "");
  }

  std::unique_ptr<TDBPlaylistGenerator> Generator() {
    return std::make_unique<TDBPlaylistGenerator>(env.Data(), TRef<IDBConnection>(connection.Get()), kFirstSlot, "",
                                                  [] { return 1u; });
  }
};

TMusicHourLibrary& Library() {
  static TMusicHourLibrary library;
  return library;
}

// range(0): 1 with the transition rules, 0 without.
void BM_MusicHours(benchmark::State& state) {
  TMusicHourLibrary& library = Library();
  // Both sides are strings of the static library, so this binds without a copy and stays valid for
  // the whole run.
  const std::string& music = state.range(0) ? library.musicID : library.plainMusicID;
  std::unique_ptr<TDBPlaylistGenerator> generator = library.Generator();
  TRef<IStrings> warnings;
  TDateTime slot = kFirstSlot;
  // One hour before the clock starts, so the first loading of templates and folders does not blur
  // the comparison.
  generator->GenerateSinglePlaylist(library.hourID, music, slot, 3600, warnings);
  int64_t entries = 0;
  for (auto _ : state) {
    slot += kHourStep;
    TRef<IPlaylist> hour = generator->GenerateSinglePlaylist(library.hourID, music, slot, 3600, warnings);
    entries += hour->GetCount();
  }
  const double hours = double(state.iterations());
  // The two values to compare: if the run without rules reaches 60 hours per second, a cost of 20
  // % leaves 60 / 1.2 = 50 for the run with them.
  state.counters["hours_per_s"] = benchmark::Counter(hours, benchmark::Counter::kIsRate);
  state.counters["entries_per_hour"] = double(entries) / hours;
}
// The fixed count makes both arguments cover the same 60 slots, from 07:00 on 4 March to 18:00 on
// 6 March.
BENCHMARK(BM_MusicHours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

}  // namespace
}  // namespace tarvok
