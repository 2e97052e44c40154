// Benchmark: a music template of 16 blocks of 50 entries each and 20 transition rules, loaded and
// saved again in its XML form and in its value-tree form (goal: at most 2 ms for each form), under
// the memory policy the program sets at start.
#include <benchmark/benchmark.h>

#include <string>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/message_dispatcher.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/memory_policy.h"
#include "scheduler/db_music_template.h"

namespace tarvok {
namespace {

// Measures loading and saving a large music template without a database: TBenchInstance supplies
// just the dispatcher and the factory that the template objects are created with. Both are its
// members, so pointers to them hold only as long as the instance lives. FullTemplate builds the
// template once per benchmark, and its saved form is the input for each pass. A pass loads that
// input into a new template and saves it again, so creating and releasing the template is timed as
// well.
class TBenchInstance : public TInterfacedObject, public IInstanceData {
 public:
  TBenchInstance() : fFactory(this) {}
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(&fDispatcher); }
  IFactory* GetFactory() override { return &fFactory; }

 private:
  TMessageDispatcher fDispatcher;
  TFactory fFactory;
};

// Folder entries with an attribute filter, every fifth a specific item with opener and closer.
TRef<TDBMusicTemplate> FullTemplate(const TRef<IInstanceData>& iInstance) {
  TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(iInstance);
  music->SetField("Name", Variant("Bench music"));
  for (int b = 1; b <= MAX_DB_PLAYLIST_BLOCK; ++b) {
    TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(b);
    block->SetField("Mode", Variant(int64_t(b % 2 ? mbmRandom : mbmOrderRandom)));
    for (int i = 0; i < 50; ++i) {
      TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(iInstance);
      // Entries 4, 9 and so on up to 49, which makes 10 specific items and 40 folder entries per
      // block, 800 entries in all.
      if (i % 5 == 4) {
        entry->SetField("Mode", Variant(int64_t(imSpecificItem)));
        entry->SetField("Item", Variant(std::to_string(1000 + i)));
        entry->SetField("Opener", Variant("17"));
        entry->SetField("Closer", Variant("18"));
      } else {
        // As i stays below 100, no folder id comes up twice: block 1 starts at 100 and block 16
        // ends at 1648.
        entry->SetField("Folder", Variant(std::to_string(b * 100 + i)));
        entry->SetField("Recursive", Variant(true));
        entry->SetField("ItemType", Variant(int64_t(pitMusic)));
        entry->GetAttributes()->SetValue("Genre", "Rock");
      }
      block->Add(TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(entry.Get())));
    }
  }
  TRef<IBaseList> rules = Supports<IBaseList>(music->GetField("TransitionRules").AsInterface());
  for (int i = 0; i < 20; ++i) {
    TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(iInstance);
    // Runs through 1, 2, 3, 4, so each count occurs in five of the 20 rules.
    rule->SetField("MusicItemCount", Variant(i % 4 + 1));
    rule->SetField("Item1AttributeName", Variant("Mood"));
    rule->SetField("Item2AttributeValue", Variant("Calm"));
    rules->Add(TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())));
  }
  return music;
}

void BM_MusicTemplateXML(benchmark::State& state) {
  SetProcessMemoryPolicy();
  TRef<TBenchInstance> instance = MakeRef<TBenchInstance>();
  const TRef<IInstanceData> data(instance.Get());
  const std::string text = FullTemplate(data)->GetXML(false);
  // The text is parsed once, outside the loop. The passes read the same node tree, so parsing is
  // not in the result, while writing the text is.
  TRef<ISXMLNode> root = CreateXMLDocFromXML(text)->GetDocumentElement();
  for (auto _ : state) {
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(data);
    music->LoadFromXML(root);
    benchmark::DoNotOptimize(music->GetXML(false).size());
  }
}
BENCHMARK(BM_MusicTemplateXML)->Unit(benchmark::kMicrosecond);

void BM_MusicTemplateValueTree(benchmark::State& state) {
  SetProcessMemoryPolicy();
  TRef<TBenchInstance> instance = MakeRef<TBenchInstance>();
  const TRef<IInstanceData> data(instance.Get());
  // Shared by all passes, which therefore rely on Load leaving the tree as it was.
  const TRef<IPersistentStorage> tree = FullTemplate(data)->Save(0);
  for (auto _ : state) {
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(data);
    music->Load(tree);
    benchmark::DoNotOptimize(music->Save(0));
  }
}
BENCHMARK(BM_MusicTemplateValueTree)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvok
