// Benchmark: one "EXECUTE" line handled by 50 tool windows on the GUI thread, each checking whether
// the line is addressed to its remote ID and one of them taking it (goal at most 50 us per command),
// with a short line and with a line of 100 KB.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "classes/messages.h"
#include "gui/base/gui_message_queue.h"
#include "gui/toolwindows/base_tool_window.h"
#include "services/test_tarvok_instance.h"
#include "test_util.h"

namespace {

using namespace tarvok;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_gui_tool_windows";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
    gui::InstallGuiMessageQueue();
  }
}

class TBenchToolWindowForm : public gui::TBaseToolWindowForm {
  TARVOK_CLASS_ATTRIBUTES(TBenchToolWindowForm, ClassIDAttribute("BenchToolWindow"))
 public:
  using gui::TBaseToolWindowForm::TBaseToolWindowForm;
  gui::TToolWindowCapabilities GetCapabilities() const override { return {gui::twcExecuteCommand}; }
  void Deliver(const TRef<IBaseMessage>& iMessage) { DoProcessMessage(iMessage); }
  int64_t Taken = 0;

 protected:
  void DoExecuteCommand(const std::string& iCommand) override { Taken += int64_t(iCommand.size()); }
};

void RouteToFiftyWindows(benchmark::State& state, size_t iTailLength) {
  EnsureApplication();
  test::TInstanceOnRoot<test::TServicesTestInstance> host;
  std::vector<std::unique_ptr<TBenchToolWindowForm>> forms;
  for (int i = 0; i < 50; ++i) {
    forms.emplace_back(gui::MakeForm<TBenchToolWindowForm>(nullptr, host.Data()));
    forms.back()->SetRemoteID("WINDOW" + std::to_string(i));
  }
  const std::string line = "window25 TEXT " + std::string(iTailLength, 'x');
  // Two messages in turn, so that every round is a command the windows have not seen yet.
  TRef<IBaseMessage> messages[2] = {MakeRef<TBaseMessage>("EXECUTE", TObjectID(0), TVariantArray{Variant(line)}),
                                    MakeRef<TBaseMessage>("EXECUTE", TObjectID(0), TVariantArray{Variant(line)})};
  size_t round = 0;
  for (auto _ : state) {
    const TRef<IBaseMessage>& message = messages[round++ % 2];
    for (auto& form : forms) form->Deliver(message);
  }
  benchmark::DoNotOptimize(forms[25]->Taken);
}

void BM_RouteShortCommandToFiftyToolWindows(benchmark::State& state) { RouteToFiftyWindows(state, 10); }
BENCHMARK(BM_RouteShortCommandToFiftyToolWindows)->Unit(benchmark::kMicrosecond);

void BM_Route100KBCommandToFiftyToolWindows(benchmark::State& state) { RouteToFiftyWindows(state, 100 * 1024); }
BENCHMARK(BM_Route100KBCommandToFiftyToolWindows)->Unit(benchmark::kMicrosecond);

}  // namespace
