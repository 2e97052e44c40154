// Benchmark: the database browsers over an in-memory database. Expanding a node of 10,000 children
// until they show (goal at most 300 ms; counter "ms"), and a search of 10,000 results: the time to
// the first result (goal at most 200 ms; "first_ms"), to the last ("all_ms"), and the longest stall
// of the GUI thread meanwhile (goal at most 16 ms; "max_stall_ms"). Every wait has a limit.
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "classes/strings.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/browsers/database_search_browser.h"
#include "gui/browsers/database_tree_view.h"
#include "gui/items/text_playlist_view.h"
#include "musicdb/database_search.h"
#include "support/memory_database.h"

namespace {

using namespace tarvok;
// Feeds the tree view and the search form from a database that answers with a fixed set of kCount
// songs. TWorld adds the songs, puts the database into the instance's list and activates it. The
// benchmarks then open a form on that instance, trigger the load and pump events until the rows
// have arrived. The counters other than the benchmark's own time keep the values of the last
// iteration.
constexpr int kCount = 10000;

class TBigDatabase : public test::TMemoryDatabase {
 public:
  using test::TMemoryDatabase::TMemoryDatabase;
  // The root gets a single folder, and any other node gets the 10,000 songs, so the large level
  // appears only on the second expand.
  void FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const TDatabaseNodeData& iData) override {
    TRef<IDatabase> self(this);
    if (iData.NodeType == ntRoot) {
      iTree->AddNode(iParent, self, ntFolder, "All", true, 0, "", "", 0);
      return;
    }
    for (int i = 0; i < kCount; ++i)
      iTree->AddNode(iParent, self, ntItem, "Song " + std::to_string(i), false, 180, std::to_string(i), "", 0);
  }
  // The request text and fields are ignored. The ids "0" to "9999" are the ones TWorld adds, so
  // each result has an item behind it.
  TRef<IDatabaseSearchHandler> SearchItems(const std::string&, TDatabaseSearchFields,
                                           const TRef<IPlaylist>& iResult) override {
    TRef<IStrings> ids = NewStrings();
    for (int i = 0; i < kCount; ++i) ids->Add(std::to_string(i));
    return TRef<IDatabaseSearchHandler>(
        MakeRef<TDatabaseSearchHandler>(fInstance, ids, TRef<IDatabase>(this), iResult).Get());
  }
};

struct TWorld {
  TWorld() {
    test::EnsureGuiApplication();
    Host = std::make_unique<test::TPlaylistGuiHost>();
    DB = MakeRef<TBigDatabase>(Host->Data(), "big");
    for (int i = 0; i < kCount; ++i) DB->AddItem(std::to_string(i), "Song " + std::to_string(i), "Artist", 180);
    Host->Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(DB.Get())));
    DB->SetActive(true);
  }
  // Pool threads may still be working on the database, so the pool has to be idle before the list
  // is cleared and the host goes away.
  ~TWorld() {
    test::ProcessEventsUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    Host->Instance->GetDatabases()->Clear();
  }
  std::unique_ptr<test::TPlaylistGuiHost> Host;
  TRef<TBigDatabase> DB;
};

void BM_ExpandTenThousandChildren(benchmark::State& state) {
  TWorld world;
  double ms = 0;
  for (auto _ : state) {
    std::unique_ptr<gui::TDatabaseTreeView> tree(gui::MakeForm<gui::TDatabaseTreeView>(nullptr, world.Host->Data()));
    tree->resize(300, 600);
    tree->show();
    // The first expand loads the root level outside the timer; the folder's index exists only once
    // that has finished.
    tree->expand(tree->model()->index(0, 0));
    if (!test::ProcessEventsUntil([&] { return !tree->Loading(); }, 30000)) state.SkipWithError("no root level");
    const QModelIndex folder = tree->model()->index(0, 0, tree->model()->index(0, 0));
    QElapsedTimer timer;
    timer.start();
    tree->expand(folder);
    if (!test::ProcessEventsUntil([&] { return tree->model()->rowCount(folder) == kCount; }, 30000))
      state.SkipWithError("the level did not fill");
    // Renders the filled view, so that painting it is part of the time.
    tree->grab();
    ms = timer.nsecsElapsed() / 1e6;
  }
  state.counters["ms"] = ms;
}
BENCHMARK(BM_ExpandTenThousandChildren)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchTenThousandResults(benchmark::State& state) {
  TWorld world;
  double first = 0, all = 0, stall = 0;
  for (auto _ : state) {
    std::unique_ptr<gui::TDatabaseSearchBrowserForm> browser(
        gui::MakeForm<gui::TDatabaseSearchBrowserForm>(nullptr, std::string(), world.Host->Data()));
    browser->resize(300, 600);
    browser->show();
    TRef<IPlaylist> result = browser->PlaylistView()->GetPlaylist();
    browser->cbRequest->setEditText("Song");
    QElapsedTimer timer, tick;
    timer.start();
    tick.start();
    double longest = 0;
    QTimer ticker;
    // Each tick records the time since the previous one. On an idle thread that is about 1 ms, and
    // a blocked thread shows up as a longer gap.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longest = std::max(longest, tick.nsecsElapsed() / 1e6);
      tick.restart();
    });
    ticker.start(1);
    browser->btnGo->click();
    first = 0;
    test::ProcessEventsUntil([&] {
      // Zero means no result has been seen yet, so the time is taken once, at the first check that
      // finds an item.
      if (first == 0 && result->GetCount() > 0) first = timer.nsecsElapsed() / 1e6;
      // The full count alone is not enough: the form must also have left its searching state.
      return result->GetCount() == kCount && !browser->Searching();
    }, 120000);
    all = timer.nsecsElapsed() / 1e6;
    stall = longest;
  }
  state.counters["first_ms"] = first;
  state.counters["all_ms"] = all;
  state.counters["max_stall_ms"] = stall;
}
BENCHMARK(BM_SearchTenThousandResults)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
