// Front end and compile speed of the script language over a generated 1 MB script.
#include <benchmark/benchmark.h>

#include "scriptlang/parser.h"
#include "script_source.h"

namespace {

void BM_ScriptParse1MB(benchmark::State& state) {
  std::string text = tarvok::bench::GenerateLargeScript(1 << 20);
  for (auto _ : state) {
    auto r = tarvok::scriptlang::ParseScript(text, {});
    if (!r.Ok()) state.SkipWithError(r.messages.Text().c_str());
    benchmark::DoNotOptimize(r.tree.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScriptParse1MB)->Unit(benchmark::kMillisecond);

}  // namespace
