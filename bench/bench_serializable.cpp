// Benchmark: saving and loading 5,000 objects of a 20-field stored class as XML and as value tree.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "classes/instance_data.h"
#include "classes/message_dispatcher.h"
#include "classes/persistent_storage.h"
#include "classes/serializable.h"
#include "classes/sxml.h"
#include "platform/datetime.h"

namespace tarvok {
namespace {

// The number of saved objects and also of load targets. The load loops index the targets by what
// the text holds, so both must come from this constant.
constexpr int kObjects = 5000;

class TBenchInstance : public TInterfacedObject, public IInstanceData {
 public:
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(&fDispatcher); }

 private:
  TMessageDispatcher fDispatcher;
};

enum TBenchMode { bmNormal, bmLoop, bmShuffle, bmRandom };
// The names stand in enumerator order, so position equals value: 0 is bmNormal, 3 is bmRandom.
// Change the two lists together.
const TTypeInfo kBenchModeInfo = TTypeInfo::Enumeration("TBenchMode", "bm", {"bmNormal", "bmLoop", "bmShuffle", "bmRandom"});
const TTypeInfo kBenchModesInfo = TTypeInfo::Set("TBenchModes", kBenchModeInfo);

// Twenty fields of the kinds a playlist item carries.
class TBenchItem : public TSerializableObject {
  TARVOK_CLASS_ATTRIBUTES(TBenchItem, ClassIDAttribute("BenchItem"))
  TARVOK_SERIALIZABLE(TBenchItem, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;

  std::string Title, Artist, Album, FileName, Comment, Password;
  int32_t Year = 0, Track = 0, Rating = 0;
  // Enabled and Mode start with the same values that DeclareFields passes as their defaults; keep
  // both places in step.
  bool Locked = false, Enabled = true;
  double Gain = 0, Started = 0;
  double Duration = 0, CueIn = 0, CueOut = 0, FadeOut = 0;
  TColor Color = clNone;
  TBenchMode Mode = bmNormal;
  uint32_t Modes = 0;

 private:
  // Ties each member to the name and kind under which it is stored. A member added to the class
  // needs a line here too, or it takes no part in saving and loading.
  static void DeclareFields(TFieldDeclarations<TBenchItem>& f) {
    f.NodeName("Item");
    f.String("Title", &TBenchItem::Title);
    f.String("Artist", &TBenchItem::Artist);
    f.String("Album", &TBenchItem::Album);
    f.String("FileName", &TBenchItem::FileName);
    f.String("Comment", &TBenchItem::Comment);
    f.Password("Password", &TBenchItem::Password);
    f.Integer("Year", &TBenchItem::Year);
    f.Integer("Track", &TBenchItem::Track);
    f.Integer("Rating", &TBenchItem::Rating).XMLAttribute();
    f.Boolean("Locked", &TBenchItem::Locked).XMLAttribute();
    f.OnOff("Enabled", &TBenchItem::Enabled, true);
    f.Float("Gain", &TBenchItem::Gain);
    f.DateTime("Started", &TBenchItem::Started);
    f.TimeValue("Duration", &TBenchItem::Duration);
    f.TimeValue("CueIn", &TBenchItem::CueIn);
    f.TimeValue("CueOut", &TBenchItem::CueOut);
    f.TimeValue("FadeOut", &TBenchItem::FadeOut);
    f.Color("Color", &TBenchItem::Color);
    f.Enum("Mode", &TBenchItem::Mode, kBenchModeInfo, bmNormal);
    f.EnumSet("Modes", &TBenchItem::Modes, kBenchModesInfo);
  }
};

struct TBenchData {
  // Declared before Items, so it exists when the constructor creates the items with it and is
  // destroyed after them.
  TRef<TBenchInstance> Instance = MakeRef<TBenchInstance>();
  std::vector<TRef<TBenchItem>> Items;

  // The values follow from the index, so each run builds the same data. Item 7 gets year 1967,
  // track 8, rating 1, gain -3.5 and duration 187.25, is locked and not enabled, and has neither
  // comment nor password.
  TBenchData() {
    for (int i = 0; i < kObjects; ++i) {
      TRef<TBenchItem> item = MakeRef<TBenchItem>(Instance);
      item->Title = "Title " + std::to_string(i);
      item->Artist = "Artist " + std::to_string(i % 97);
      item->Album = "Album " + std::to_string(i % 31);
      item->FileName = "/music/" + std::to_string(i) + ".flac";
      item->Comment = i % 3 ? "" : "comment";
      item->Password = i % 5 ? "" : "secret";
      item->Year = 1960 + i % 60;
      item->Track = i % 20 + 1;
      item->Rating = i % 6;
      item->Locked = i % 2;
      item->Enabled = i % 7 != 0;
      // The minus applies to the integer, so a remainder of 0 gives 0.0 and not -0.0. The values
      // run from 0 down to -5.5 in half steps.
      item->Gain = -(i % 12) * 0.5;
      item->Started = 45000 + i / 100.0;
      item->Duration = 180 + i % 120 + 0.25;
      item->CueIn = 0.5;
      // Duration lies between 180.25 and 299.25, so CueIn < FadeOut < CueOut < Duration holds
      // throughout. The shortest item has 0.5, 175.25, 178.25 and 180.25.
      item->CueOut = item->Duration - 2;
      item->FadeOut = item->Duration - 5;
      item->Color = i % 4 ? clNone : 0x00FF00;
      item->Mode = static_cast<TBenchMode>(i % 4);
      // The remainders 0 to 15 are the values four bits can take, as many as a set of four modes
      // has subsets.
      item->Modes = i % 16;
      Items.push_back(item);
    }
  }
  // Built on the first call and shared by the benchmarks, which call it before their loops, so
  // building is not timed. Loads write to separate targets and leave these items as the reference
  // for the comparison.
  static TBenchData& Get() {
    static TBenchData data;
    return data;
  }
};

std::string SaveAllXML(TBenchData& iData) {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  TRef<ISXMLNode> root = document->CreateElement("Items");
  document->SetDocumentElement(root);
  for (const auto& item : iData.Items) root->AppendChild(item->SaveAsXML(document, 0));
  return document->GetXML(false);
}

std::string SaveAllJSON(TBenchData& iData) {
  TRef<TPersistentArray> array = MakeRef<TPersistentArray>();
  for (const auto& item : iData.Items) array->Add(item->Save(0));
  return array->AsJSon(false, false);
}

void BM_SaveXML(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = SaveAllXML(data);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Objects of all iterations divided by the measured time: 10 iterations in 0.5 s give 50,000 /
  // 0.5 = 100,000 objects/s.
  state.counters["objects/s"] = benchmark::Counter(double(kObjects) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(bytes);
}

void BM_LoadXML(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  const std::string text = SaveAllXML(data);
  // The targets are allocated up front, so the loop measures parsing and filling. From the second
  // iteration on, a load overwrites the values of the one before.
  std::vector<TRef<TBenchItem>> targets;
  for (int i = 0; i < kObjects; ++i) targets.push_back(MakeRef<TBenchItem>(data.Instance));
  for (auto _ : state) {
    TRef<ISXMLNodeList> nodes = CreateXMLDocFromXML(text)->GetDocumentElement()->GetChildNodes();
    // The children come in the order SaveAllXML appended them, so node i belongs to item i.
    for (int i = 0; i < nodes->GetCount(); ++i) targets[i]->LoadFromXML(nodes->GetItem(i));
  }
  // Compares the last pair, outside the timed loop. Had the text held fewer nodes, the last target
  // would still have its empty title instead of "Title 4999".
  if (!targets.back()->Equals(TRef<ISerializable>(data.Items.back()))) state.SkipWithError("loaded object differs");
  state.counters["objects/s"] = benchmark::Counter(double(kObjects) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SaveValueTree(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = SaveAllJSON(data);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["objects/s"] = benchmark::Counter(double(kObjects) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(bytes);
}

// The objects' share of the above: the trees without their JSON text.
void BM_SaveValueTreeOnly(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  for (auto _ : state) {
    TRef<TPersistentArray> array = MakeRef<TPersistentArray>();
    for (const auto& item : data.Items) array->Add(item->Save(0));
    // The array goes out of scope at the end of each iteration, so releasing the tree is timed
    // along with building it.
    benchmark::DoNotOptimize(array);
  }
  state.counters["objects/s"] = benchmark::Counter(double(kObjects) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LoadValueTree(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  const std::string text = SaveAllJSON(data);
  std::vector<TRef<TBenchItem>> targets;
  for (int i = 0; i < kObjects; ++i) targets.push_back(MakeRef<TBenchItem>(data.Instance));
  for (auto _ : state) {
    TRef<IPersistentArray> array = PersistentFromJSON(text)->AsArray();
    for (int i = 0; i < array->GetCount(); ++i) targets[i]->Load(array->GetItem(i));
  }
  if (!targets.back()->Equals(TRef<ISerializable>(data.Items.back()))) state.SkipWithError("loaded object differs");
  state.counters["objects/s"] = benchmark::Counter(double(kObjects) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SaveXML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadXML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveValueTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveValueTreeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadValueTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
