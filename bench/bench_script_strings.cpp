// Building strings by appending in the script machine: the time per append must stay flat from a
// thousand to a million appends (the string grows in place), beside fpc -O- for the largest case.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "scriptlang/script.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvok::scriptlang;

// iCount appends of iWidth characters each, by "s := s + x"; prints the length.
std::string AppendScript(int64_t iCount, int64_t iWidth) {
  return "program Append;\n{$IFDEF FPC}uses SysUtils;{$ENDIF}\nvar s, piece: string; i: Integer;\nbegin\n  piece := StringOfChar('x', " +
         std::to_string(iWidth) +
         ");\n  for i := 1 to " + std::to_string(iCount) + " do\n    s := s + " + (iWidth == 1 ? "'x'" : "piece") +
         ";\n  WriteLn(Length(s));\nend.\n";
}

void BM_ScriptAppend(benchmark::State& state) {
  int64_t count = state.range(0), width = state.range(1);
  TCompileOptions options;
  options.testOutput = true;
  auto compiled = CompileScript(AppendScript(count, width), options);
  if (!compiled.Ok()) {
    state.SkipWithError(compiled.messages.Text().c_str());
    return;
  }
  std::string out;
  for (auto _ : state) {
    // setting up and tearing down an instance is not part of appending
    state.PauseTiming();
    auto exec = std::make_unique<TExec>(compiled.program);
    exec->SetMemoryLimit(size_t(1) << 30);
    out.clear();
    exec->SetOutput([&](std::string_view s) { out += s; });
    state.ResumeTiming();
    exec->Run();
    state.PauseTiming();
    exec.reset();
    state.ResumeTiming();
  }
  if (out != std::to_string(count * width) + "\n") state.SkipWithError(("wrong length: " + out).c_str());
  state.counters["per_append"] = benchmark::Counter(static_cast<double>(count),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same program built by fpc -O-, timed as a whole process.
void BM_FpcAppend(benchmark::State& state) {
  int64_t count = state.range(0), width = state.range(1);
  fs::path dir = fs::temp_directory_path() / "tarvok-bench-fpc-append";
  fs::create_directories(dir);
  fs::path source = dir / "append.pas";
  std::ofstream(source) << AppendScript(count, width);
  auto built = tarvok::test::RunProgram({"fpc", "-Mdelphiunicode", "-O-", "-FU" + dir.string(), "-FE" + dir.string(), source.string()});
  if (!built.started || built.exitCode != 0) {
    state.SkipWithError("cannot build with fpc");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = tarvok::test::RunProgram({(dir / "append").string()});
    auto end = std::chrono::steady_clock::now();
    if (!r.started || r.exitCode != 0) {
      state.SkipWithError("cannot run the fpc build");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["per_append"] = benchmark::Counter(static_cast<double>(count),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor of the largest case: filling as many fresh bytes as its string holds (200 MB). On a
// virtual machine the first touch of fresh memory can cost more than the appends themselves.
void BM_FillFreshMemory(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<char16_t> text(static_cast<size_t>(state.range(0)), u'x');
    benchmark::DoNotOptimize(text.data());
  }
}

BENCHMARK(BM_ScriptAppend)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {1, 100}})
    ->ArgNames({"appends", "width"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FpcAppend)->Args({1000000, 1})->ArgNames({"appends", "width"})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FillFreshMemory)->Arg(100000000)->ArgName("units")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
