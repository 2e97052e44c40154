// Run speed of the script machine beside the same programs built by fpc -O- and run by CPython.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scriptlang/script.h"
#include "script_source.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvok::scriptlang;

// Returns the file's bytes unchanged, since binary mode converts no line ends. A file that cannot
// be opened gives an empty string rather than an error.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path ScriptDir() { return fs::path(TARVOK_BENCH_DIR) / "script"; }

// Compiles once, outside the timed loop, and runs the same program in each iteration. A compile
// error skips the benchmark with the compiler's messages.
void RunOurs(benchmark::State& state, const char* iName) {
  TCompileOptions options;
  options.testOutput = true;
  auto compiled = CompileScript(ReadText(ScriptDir() / iName), options);
  if (!compiled.Ok()) {
    state.SkipWithError(compiled.messages.Text().c_str());
    return;
  }
  for (auto _ : state) {
    // A new TExec per iteration keeps the runs apart. Its construction and destruction count in
    // the measured time, unlike reading and compiling the script.
    TExec exec(compiled.program);
    std::string out;
    exec.SetOutput([&](std::string_view s) { out += s; });
    exec.Run();
    benchmark::DoNotOptimize(out);
  }
}

// Times a whole process (fpc's binary, python3) per iteration.
void RunProcess(benchmark::State& state, std::vector<std::string> iArgs) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = tarvok::test::RunProgram(iArgs);
    auto end = std::chrono::steady_clock::now();
    if (!r.started || r.exitCode != 0) {
      state.SkipWithError(("cannot run " + iArgs[0]).c_str());
      return;
    }
    // The reported time is this wall-clock span, process start and exit included, so a benchmark
    // that calls RunProcess must be registered with UseManualTime.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// Builds the script into a shared temporary folder and returns the path of the binary, named like
// the script without its extension: "fib30.qzs" gives tarvok-bench-fpc/fib30. A failed build
// returns an empty path.
fs::path FpcBuild(const char* iName) {
  fs::path out = fs::temp_directory_path() / "tarvok-bench-fpc";
  fs::create_directories(out);
  auto r = tarvok::test::RunProgram({"fpc", "-Mdelphiunicode", "-O-", "-FU" + out.string(), "-FE" + out.string(),
                                     (ScriptDir() / iName).string()});
  return r.exitCode == 0 ? out / fs::path(iName).stem() : fs::path();
}

void BM_ScriptLoop(benchmark::State& state) { RunOurs(state, "loop.qzs"); }
void BM_ScriptFib35(benchmark::State& state) { RunOurs(state, "fib.qzs"); }
// The build runs while the argument list is made, before RunProcess enters its loop, so it is not
// timed.
void BM_FpcLoop(benchmark::State& state) { RunProcess(state, {FpcBuild("loop.qzs").string()}); }
void BM_FpcFib35(benchmark::State& state) { RunProcess(state, {FpcBuild("fib.qzs").string()}); }
void BM_ScriptFib30(benchmark::State& state) { RunOurs(state, "fib30.qzs"); }
void BM_FpcFib30(benchmark::State& state) { RunProcess(state, {FpcBuild("fib30.qzs").string()}); }
void BM_ScriptQuickSort(benchmark::State& state) { RunOurs(state, "quicksort.qzs"); }
void BM_FpcQuickSort(benchmark::State& state) { RunProcess(state, {FpcBuild("quicksort.qzs").string()}); }
void BM_PythonLoop(benchmark::State& state) { RunProcess(state, {"python3", (ScriptDir() / "loop.py").string()}); }
void BM_PythonFib35(benchmark::State& state) { RunProcess(state, {"python3", (ScriptDir() / "fib.py").string()}); }

void BM_ScriptCompile1MB(benchmark::State& state) {
  std::string text = tarvok::bench::GenerateLargeScript(1 << 20);
  for (auto _ : state) {
    // The text is generated ahead of the loop, so the time covers compiling it and releasing the
    // result.
    auto r = CompileScript(text, {});
    if (!r.Ok()) state.SkipWithError(r.messages.Text().c_str());
    benchmark::DoNotOptimize(r.program.get());
  }
}

BENCHMARK(BM_ScriptLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
// Manual time is needed because the work happens in a child process, whose CPU time the library's
// timer for this process does not count.
BENCHMARK(BM_FpcLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PythonLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ScriptFib35)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FpcFib35)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PythonFib35)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ScriptFib30)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FpcFib30)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ScriptQuickSort)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FpcQuickSort)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
// With no fixed count, the library chooses how many iterations give a steady time.
BENCHMARK(BM_ScriptCompile1MB)->Unit(benchmark::kMillisecond);

}  // namespace
