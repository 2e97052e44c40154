// Benchmark: album art in the playlist view. One UpdateArtwork pass over 5,000 file rows whose
// covers are all taken (goal at most 5 ms per pass, no cost that grows with rows times entries), and
// the covers of a 2,000-row playlist served from a warm cache until every row has its picture (goal
// within 2 s, the GUI thread busy under 10 % of that time; counters "seconds" and "gui_busy_pct").
// Each stage says on stderr what it does and how long it took, and every wait has a limit, so that a
// run on a loaded machine shows where it is and ends with an error instead of waiting without end;
// each benchmark runs a fixed number of iterations, so that its world is built once.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "gui_view_world.h"
#include "instance/album_art_service.h"
#include "instance/modules.h"
#include "playlist/file_playlist_item.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

// The results reach a pipe line by line, not at the end of the run.
const bool kLineBuffered = [] {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::cout.setf(std::ios::unitbuf);
  return true;
}();

// A stage begins or ends: a line on stderr with the seconds since the benchmark's start.
void Progress(const char* iWhat) {
  static const auto start = std::chrono::steady_clock::now();
  std::fprintf(stderr, "[album art %6.1f s] %s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), iWhat);
}

std::string SmallPNG() {
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Every file has the same small PNG cover, at once.
class TInstantArt : public TInterfacedObject, public virtual IAlbumArtService {
 public:
  explicit TInstantArt(const TRef<IInstanceData>& iInstance) : fInstance(iInstance) {}
  bool ExtractArtwork(const std::string&, std::string& oMimeType, TRef<IInlineData>& oData) override {
    TRef<TInlineData> data = MakeRef<TInlineData>(fInstance);
    data->Write(fPNG.data(), int32_t(fPNG.size()));
    oMimeType = "image/png";
    oData = TRef<IInlineData>(data.Get());
    return true;
  }

 private:
  TRef<IInstanceData> fInstance;
  const std::string fPNG = SmallPNG();
};

void AddFiles(bench::TViewWorld& iWorld, const std::vector<std::string>& iFiles) {
  TRef<IInstanceData> data(iWorld.Instance.Get());
  iWorld.Control->BeginUpdate();
  for (const std::string& file : iFiles) {
    TRef<IFilePlaylistItem> item = data->GetFactory()->GetModelCreators()->CreateFilePlaylistItem(data, file, {});
    item->SetTitle(fs::path(file).stem().string());
    iWorld.Control->Add(TRef<IInterface>(item.Get()));
  }
  iWorld.Control->EndUpdate();
}

bool AllRowsHaveArt(gui::TPlaybackTreeView& iView) {
  for (const auto& row : iView.RootNode()->Children)
    if (!iView.GetPlaylistNodeData(row.get())->AlbumArtProcessed) return false;
  return true;
}

void ShowAlbumArt(gui::TPlaybackTreeView& iView) {
  gui::TPlaylistGUIOptions options = iView.Options();
  options.Include(gui::TPlaylistGUIOption::plgoIcons);
  options.Include(gui::TPlaylistGUIOption::plgoAlbumArt);
  iView.SetOptions(options);
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_UpdateArtworkOver5000DoneRows(benchmark::State& state) {
  Progress("5,000 rows: making the view");
  bench::TViewWorld world(2, "", 900, 700);
  world.View->SetAlbumArtService(TRef<IAlbumArtService>(MakeRef<TInstantArt>(TRef<IInstanceData>(world.Instance.Get())).Get()));
  std::vector<std::string> files;
  for (int i = 0; i < 5000; ++i) files.push_back((world.Dir.Path() / ("track" + std::to_string(i) + ".mp3")).string());
  AddFiles(world, files);
  bench::PumpView(200);
  world.View->RebuildRows();
  ShowAlbumArt(*world.View);
  Progress("5,000 rows: waiting for the covers");
  for (int wait = 0; wait < 2400 && !AllRowsHaveArt(*world.View); ++wait) bench::PumpView(50);
  if (!AllRowsHaveArt(*world.View)) {
    state.SkipWithError("the covers did not arrive within 120 s");
    return;
  }
  Progress("5,000 rows: timing the passes");
  for (auto _ : state) world.View->UpdateArtwork();
  Progress("5,000 rows: done");
}
// A fixed count: left to itself the library calls the function again with more iterations until
// they fill its minimum time, and every call builds the 5,000 rows and waits for their covers anew
// (minutes on a loaded machine before anything is printed).
BENCHMARK(BM_UpdateArtworkOver5000DoneRows)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_CoversOf2000RowsFromAWarmCache(benchmark::State& state) {
  Progress("2,000 rows: making the files");
  bench::TViewWorld world(2, "", 900, 700);
  const fs::path folder = world.Dir.Path() / "music";
  fs::create_directories(folder);
  const fs::path plain = folder / "plain.mp3", cover = folder / "cover.png", covered = folder / "covered.mp3";
  {
    QImage picture(300, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    picture.save(QString::fromStdString(cover.string()), "PNG");
  }
  const test::TProgramResult tone = test::RunProgram(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", plain.string()});
  const test::TProgramResult tagged = test::RunProgram(
      {"ffmpeg", "-v", "error", "-y", "-i", plain.string(), "-i", cover.string(), "-map", "0", "-map", "1", "-c",
       "copy", "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)", covered.string()});
  if (!tone.started || tone.exitCode != 0 || !tagged.started || tagged.exitCode != 0) {
    state.SkipWithError("ffmpeg could not make the MP3 file");
    return;
  }
  std::vector<std::string> files;
  for (int i = 0; i < 2000; ++i) {
    const fs::path file = folder / ("track" + std::to_string(i) + ".mp3");
    fs::create_hard_link(covered, file);
    files.push_back(file.string());
  }
  Progress("2,000 rows: warming the cache");
  // Warm: every cover is in the cache.
  TRef<IAlbumArtService> service =
      FindModule<ICoreGUIModule>(TRef<ITarvokInstance>(world.Instance.Get()), true)->GetAlbumArtService();
  std::string mime;
  TRef<IInlineData> data;
  for (const std::string& file : files) service->ExtractArtwork(file, mime, data);
  AddFiles(world, files);
  bench::PumpView(200);
  world.View->RebuildRows();
  Progress("2,000 rows: timing");

  double seconds = 0, busy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new view asks for every cover again.
    delete world.View;
    world.View = new gui::TPlaybackTreeView(nullptr, TRef<IInstanceData>(world.Instance.Get()), world.Control);
    world.View->resize(900, 700);
    world.View->show();
    bench::PumpView(100);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadSeconds();
    ShowAlbumArt(*world.View);
    // The loop sleeps until an event comes; a timer's tick is one every 50 ms, so that the limit is
    // looked at even when no cover arrives.
    QTimer wake;
    wake.start(50);
    const auto limit = start + std::chrono::seconds(120);
    while (!AllRowsHaveArt(*world.View) && std::chrono::steady_clock::now() < limit)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    wake.stop();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    busy = ThreadSeconds() - cpuStart;
    if (!AllRowsHaveArt(*world.View)) {
      state.SkipWithError("the covers of the 2,000 rows did not all arrive within 120 s");
      break;
    }
    Progress("2,000 rows: one pass done");
  }
  state.counters["seconds"] = seconds;
  state.counters["gui_busy_pct"] = seconds > 0 ? 100.0 * busy / seconds : 0;
}
BENCHMARK(BM_CoversOf2000RowsFromAWarmCache)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
