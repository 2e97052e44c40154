// Benchmark: an hour template of 60 positions loaded from its stored document with its timeline
// (goal: at most 1 ms), and one duration change of its second position with the timeline that
// follows (goal: at most 50 µs).
#include <benchmark/benchmark.h>

#include <string>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/message_dispatcher.h"
#include "classes/sxml.h"
#include "scheduler/template_test_kinds.h"

namespace tarvok {
namespace {

class TBenchInstance : public TInterfacedObject, public IInstanceData {
 public:
  TBenchInstance() : fFactory(this) { test::RegisterTemplateTestKinds(fFactory); }
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(&fDispatcher); }
  IFactory* GetFactory() override { return &fFactory; }

 private:
  TMessageDispatcher fDispatcher;
  TFactory fFactory;
};

// A start marker, 56 positions of music and jingles with two backtimed runs before soft and hard
// fixed times, a fill and the end marker.
std::string HourDocument() {
  std::string xml = R"(<DBTemplate Name="Bench hour" Description="60 positions">)";
  xml += R"(<DBTemplateItem Class="StartOfHour" Timing="Hard" ItemTitle="Start of hour"/>)";
  for (int i = 0; i < 56; ++i) {
    if (i == 20 || i == 40)
      xml += R"(<DBTemplateItem Class="Random" Timing=")" + std::string(i == 20 ? "Soft" : "Hard") +
             R"(" FixTime="00:)" + std::to_string(i) + R"(:00" FixTimeFrame="30" Duration="12.000"/>)";
    else
      xml += R"(<DBTemplateItem Class="Random" Duration="58.500")" +
             std::string(i % 20 > 17 ? R"( Timing="Backtimed")" : "") +
             R"(><Options><Option Name="ContainerIfMany" Value="on"/></Options></DBTemplateItem>)";
  }
  xml += R"(<DBTemplateItem Class="RandomFill" Infinite="true"/>)";
  xml += R"(<DBTemplateItem Class="Random" Duration="4.000" Timing="Backtimed"/>)";
  xml += R"(<DBTemplateItem Class="EndOfHour" Timing="Hard" FixTime="01:00:00" ItemTitle="End of hour"/>)";
  return xml + "</DBTemplate>";
}

void BM_LoadTemplateWithTimeline(benchmark::State& state) {
  TRef<TBenchInstance> instance = MakeRef<TBenchInstance>();
  const TRef<IInstanceData> data(instance.Get());
  TRef<ISXMLNode> root = CreateXMLDocFromXML(HourDocument())->GetDocumentElement();
  for (auto _ : state) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(data);
    hour->LoadFromXML(root);
    benchmark::DoNotOptimize(hour->GetCount());
  }
}
BENCHMARK(BM_LoadTemplateWithTimeline)->Unit(benchmark::kMicrosecond);

void BM_SetDurationWithTimeline(benchmark::State& state) {
  TRef<TBenchInstance> instance = MakeRef<TBenchInstance>();
  const TRef<IInstanceData> data(instance.Get());
  TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(data);
  hour->LoadFromXML(CreateXMLDocFromXML(HourDocument())->GetDocumentElement());
  TRef<IDBTemplateItem> item = hour->GetItem(1);
  double duration = 60;
  for (auto _ : state) {
    // The change as the template meets it on its queue: inside its update, whose end runs the timeline.
    hour->BeginUpdate();
    item->SetDuration(duration);
    hour->Invalidate();
    hour->EndUpdate();
    duration = duration == 60 ? 61 : 60;
  }
}
BENCHMARK(BM_SetDurationWithTimeline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvok
