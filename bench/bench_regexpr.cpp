// Cost of the regular-expression wrapper on a typical time-value pattern.
#include <benchmark/benchmark.h>

#include "platform/regexpr.h"

static void BM_TimeValuePattern(benchmark::State& state) {
  tarvok::TTarvokRegExpr re(R"(^((\d+):)?(\d+):(\d\d)(\.(\d\d\d))?$)");
  for (auto _ : state) {
    bool ok = re.Exec("1:02:03.004");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_TimeValuePattern);
