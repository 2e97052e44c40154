// Benchmark: the configuration utility, offscreen. From the instance's start with about 60
// registered pages (the program's own and synthetic ones with a dozen controls each) to the window's
// first paint (goal at most 1 s; counter "ms"), and a Save of 100 player sections, ten playlists of
// ten players (goal at most 200 ms; counter "save_ms").
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "classes/factory.h"
#include "gui/base/config_dialog.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/playout/config_form.h"
#include "gui/playout/core_gui_registrations.h"
#include "instance/instance.h"
#include "test_util.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

// Times the configuration window over a real instance that is started anew in each iteration.
// TRoot writes the settings to a temporary folder, and its Start creates the instance and fills
// the factory up to kPages config pages. One benchmark times from before Start to the first grab
// of the form, the other just the click on the Save button. In both, the form lives in an inner
// block so that it is gone before the instance is finalized.
constexpr int kPages = 60;

// A page of the size the program's own pages have: six edits and six switches.
template <int N>
class TBenchPage : public gui::TBaseConfigPageForm {
 public:
  TBenchPage(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
      : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
    auto* body = new QWidget(this);
    if (this->layout()) this->layout()->addWidget(body);
    auto* layout = new QFormLayout(body);
    for (int i = 0; i < 6; ++i) {
      layout->addRow(QString("Value %1:").arg(i), new QLineEdit(QString::number(N * 10 + i), body));
      layout->addRow(new QCheckBox(QString("Switch %1").arg(i), body));
    }
  }
  // Ten pages share a group: N = 23 gives group 2, page 23.
  static std::string GetPath() { return "Benchmark\\Group " + std::to_string(N / 10) + "\\Page " + std::to_string(N); }
  // The synthetic pages write nothing, so the save time comes from the program's own pages.
  void Save() override {}
  void SavePermanently() override {}
};

// The fold runs add for N = 0, 1, 2 and so on, in order, and add registers just the first iCount
// adapters. A count of zero or less registers none.
template <int... N>
void RegisterBenchPages(IFactory& iFactory, int iCount, std::integer_sequence<int, N...>) {
  int registered = 0;
  auto add = [&](const TRef<gui::IConfigPageAdapter>& iAdapter) {
    if (registered++ < iCount) iFactory.RegisterClass(gui::IConfigPageAdapter::IID, TRef<IFactoryClass>(iAdapter.Get()), 0);
  };
  (add(gui::ConfigPageAdapterOf<TBenchPage<N>>()), ...);
}

struct TRoot {
  // The stream is local, so the file is flushed and closed before Start can read it.
  TRoot(int iPlaylists, int iPlayers) {
    fs::create_directories(Dir.Path() / "config");
    std::ofstream main(Dir.Path() / "config" / "Tarvok.ini");
    main << "[General]\nPlaylistCount=" << iPlaylists << "\n";
    for (int p = 0; p < iPlaylists; ++p) main << "[Playlist" << p << "]\nPlayerCount=" << iPlayers << "\n";
  }
  TRef<TTarvokInstance> Start() {
    TRef<TTarvokInstance> instance = TTarvokInstance::Create(Dir.Path().string() + "/", "config");
    instance->Initialize();
    IFactory& factory = *instance->GetFactory();
    if (factory.GetClasses(gui::IConfigPageAdapter::IID).empty()) gui::RegisterCoreGUIClasses(factory);
    const int own = static_cast<int>(factory.GetClasses(gui::IConfigPageAdapter::IID).size());
    // Tops the program's own pages up to 60: with 25 of its own, the first 35 synthetic ones are
    // added.
    RegisterBenchPages(factory, kPages - own, std::make_integer_sequence<int, kPages>());
    return instance;
  }
  test::TempDir Dir;
};

void BM_ConfigModeUntilFirstPaint(benchmark::State& state) {
  test::EnsureGuiApplication();
  // Answers message dialogs with 1 at once, so that none waits for a user and stalls the run.
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 1; });
  TRoot root(2, 2);
  double ms = 0;
  int pages = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    TRef<TTarvokInstance> instance = root.Start();
    {
      auto form = std::make_unique<gui::TConfigForm>(TRef<ITarvokInstance>(instance.Get()));
      form->show();
      // grab renders the window into a pixmap, which forces the paint to happen before the timer
      // is read.
      form->grab();
      ms += timer.nsecsElapsed() / 1e6;
      pages = static_cast<int>(instance->GetFactory()->GetClasses(gui::IConfigPageAdapter::IID).size());
    }
    instance->Finalize();
  }
  gui::SetMessageDialogHook(nullptr);
  // Mean per iteration. Closing the form and finalizing the instance come after the timer is read
  // and are not in it.
  state.counters["ms"] = ms / double(state.iterations());
  state.counters["pages"] = pages;
}
BENCHMARK(BM_ConfigModeUntilFirstPaint)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SaveHundredPlayerSections(benchmark::State& state) {
  test::EnsureGuiApplication();
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 1; });
  TRoot root(10, 10);
  double ms = 0;
  for (auto _ : state) {
    TRef<TTarvokInstance> instance = root.Start();
    {
      auto form = std::make_unique<gui::TConfigForm>(TRef<ITarvokInstance>(instance.Get()));
      form->show();
      auto* save = form->findChild<QPushButton*>("btnSave");
      // Index 9 is the last of the ten playlists, so this checks that the settings were read to
      // the end.
      if (!save || form->GetPlayerCount(9) != 10) {
        state.SkipWithError("the form did not read ten playlists of ten players");
        break;
      }
      QElapsedTimer timer;
      timer.start();
      // click runs directly connected slots before it returns, so their work falls inside the
      // measured time.
      save->click();
      ms += timer.nsecsElapsed() / 1e6;
    }
    instance->Finalize();
  }
  gui::SetMessageDialogHook(nullptr);
  state.counters["save_ms"] = ms / double(state.iterations());
}
BENCHMARK(BM_SaveHundredPlayerSections)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
