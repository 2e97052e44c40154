// The binding registry: compiling over a registry the size of the core bindings, interface calls
// from scripts and calls from the host into scripts.
#include <benchmark/benchmark.h>

#include "classes/interfaces.h"
#include "scriptlang/bindings.h"
#include "scriptlang/script.h"

namespace {

using namespace tarvok;
using namespace tarvok::scriptlang;

// Measures the script engine's binding layer from three sides: compiling over a large registry,
// scripts calling a C++ interface, and C++ calling a script procedure. CoreSizedRegistry generates
// the registry, in which ICounter stands behind each of the interfaces and a single TCounter
// serves the calls. The compile benchmarks differ in whether building the registry falls inside
// the timed loop.
class ICounter : public virtual IInterface {
 public:
  virtual int32_t Next(int32_t iStep) = 0;
};

class TCounter : public TInterfacedObject, public ICounter {
 public:
  int32_t Next(int32_t iStep) override { return fValue += iStep; }

 private:
  int32_t fValue = 0;
};

// 152 interfaces with 1,100 declarations in all, as the core bindings have.
std::shared_ptr<TBindingRegistry> CoreSizedRegistry(bool iFreeze) {
  auto r = std::make_shared<TBindingRegistry>();
  r->AddType("TTimeValue", "double");
  // Comes before TStates, the set built on it, and both before the methods that name them.
  r->AddType("TState", "( sA, sB, sC, sD )");
  r->AddType("TStates", "set of TState");
  int declarations = 0;
  for (int i = 0; i < 152; ++i) {
    std::string name = "IGenerated" + std::to_string(i);
    TGUID g = TGUID::Parse("{00000000-0000-4000-8000-000000000000}");
    // The parsed GUID is the same each time; the first field, 1 to 152, makes it unique.
    g.D1 = static_cast<uint32_t>(i + 1);
    // Each interface descends from the one before, so the last stands at the end of a chain of
    // 152.
    auto binder = r->AddInterface<ICounter>(name, i ? "IGenerated" + std::to_string(i - 1) : "IUnknown", g);
    // 36 * 8 + 116 * 7 = 1,100, so the limit in the loop is met exactly and cuts nothing off.
    int count = i < 36 ? 8 : 7;
    for (int m = 0; m < count && declarations < 1100; ++m, ++declarations) {
      std::string mn = "Method" + std::to_string(m);
      switch (m % 4) {
        // Only Method0 and Method4 have C++ code behind them; the others are declared with
        // nullptr, so a script run here should call just these two.
        case 0: binder.Method("Function " + mn + "( iStep : integer) : integer", &ICounter::Next); break;
        case 1: binder.Method("Procedure " + mn + "( iValue : TTimeValue; iState : TState)", nullptr); break;
        case 2: binder.Method("Function " + mn + " : TStates", nullptr); break;
        default: binder.Method("Procedure " + mn + "( out oText : string; var ioCount : integer)", nullptr); break;
      }
    }
  }
  // The counter is made once and captured, so each call of Counter returns the same object and its
  // total carries over between runs.
  r->AddFunction("function Counter: IGenerated0;", [c = MakeRef<TCounter>()]() { return TRef<ICounter>(c.Get()); });
  if (iFreeze) r->Freeze();
  return r;
}

void BM_CompileEmptyFresh(benchmark::State& state) {
  for (auto _ : state) {
    TCompileOptions options;
    // Built and frozen in each pass; the gap to BM_CompileEmptyFrozen is the price of setting up
    // the registry.
    options.registry = CoreSizedRegistry(true);
    auto c = CompileScript("begin end.", options);
    benchmark::DoNotOptimize(c.program.get());
  }
}
BENCHMARK(BM_CompileEmptyFresh)->Unit(benchmark::kMillisecond);

void BM_CompileEmptyFrozen(benchmark::State& state) {
  TCompileOptions options;
  options.registry = CoreSizedRegistry(true);
  for (auto _ : state) {
    auto c = CompileScript("begin end.", options);
    benchmark::DoNotOptimize(c.program.get());
  }
}
BENCHMARK(BM_CompileEmptyFrozen)->Unit(benchmark::kMillisecond);

void BM_InterfaceCallsFromScript(benchmark::State& state) {
  TCompileOptions options;
  options.registry = CoreSizedRegistry(true);
  auto c = CompileScript("var c: IGenerated0; i, n: Integer;\nbegin c := Counter; for i := 1 to 1000000 do n := c.Method0(1); end.",
                         options);
  if (!c.Ok()) {
    state.SkipWithError(c.messages.Text().c_str());
    return;
  }
  for (auto _ : state) {
    TExec exec(c.program);
    exec.Run();
  }
  // One run makes a million calls, so the item rate reads as interface calls per second, script
  // loop included.
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_InterfaceCallsFromScript)->Unit(benchmark::kMillisecond);

void BM_HostCallsIntoScript(benchmark::State& state) {
  auto c = CompileScript("var total: Integer;\nprocedure OnEvent(iA, iB: Integer); begin total := total + iA + iB; end;\nbegin end.", {});
  TExec exec(c.program);
  // Looked up once ahead of the loop, so finding the procedure by name is not timed.
  TScriptProc proc = exec.FindProc("ONEVENT");
  std::vector<Variant> args = {Variant(1), Variant(2)};
  for (auto _ : state) {
    proc.Call(args);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostCallsIntoScript);

}  // namespace
