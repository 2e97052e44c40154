// Multi-item sources of large containers on a mixer device with read-ahead: a container of 200
// local FLAC entries built through the item's BuildSource (its measuring builds included), with the
// file manager on (the station default) and off.
//
// BM_BuildMultiSourceOnly: the device's multi source over the same content, without the item's
// measuring builds.
// BM_BuildContainer: wall time of the build; counters: open file descriptors at the peak of the
// build and while the built source lives, and the resident set after the build (RSS).
// BM_BuildRegionContainer: a region container of 2 regions x 100 of those entries through its
// BuildSource on a four-channel device of two regions: wall time and peak file descriptors.
// BM_Reposition: wall time of one SetPosition of a playing source of that container (the schedule
// of all 200 entries anew and the read-ahead refilled).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/region_container_item.h"
#include "sound/mixing_outputs.h"
#include "sound/multi_item_source.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;

// Measures what it costs to build, hold and seek a source made of many local FLAC files. One
// shared world generates the files and sets up the test instance, a stub manager, an output and a
// mixer device. Each benchmark skips itself when no file could be made, sets the file manager on
// or off and fills a container of its own. In the build benchmarks a sampling thread watches the
// descriptors while the source is made. Stopping that thread, reading the counters and releasing
// the source stay outside the timed part.
constexpr int kRate = 48000;
constexpr int kEntries = 200;
constexpr int kEntrySeconds = 10;

// Counts the entries of the process's own descriptor directory. With only 0, 1 and 2 open the loop
// sees six entries: those three, the two dot entries and the descriptor opendir itself uses, so
// the result is 3.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count - 3;  // ".", ".." and the listing's own
}

double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The line has the form "VmRSS: 204800 kB". The first six characters are the label, stod skips
  // the blanks and stops at the unit, and dividing by 1024 gives 200 MiB. Without such a line the
  // result is 0.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The largest descriptor count seen while it lives.
class TPeakDescriptors {
 public:
  // Sampling starts in the constructor, about every 200 microseconds, so a shorter spike can be
  // missed. Only this thread writes fPeak, which is why a separate load and store are enough for
  // the maximum.
  TPeakDescriptors() : fThread([this] {
      while (!fStop.load()) {
        fPeak = std::max(fPeak.load(), OpenDescriptors());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }) {}
  // Ends the sampling and takes one last count on the caller's thread, so even a very short build
  // gets a sample. It must be called exactly once before the object goes: destroying a std::thread
  // that is still joinable terminates the program, and a second join throws.
  int Stop() {
    fStop = true;
    fThread.join();
    return std::max(fPeak.load(), OpenDescriptors());
  }

 private:
  std::atomic<bool> fStop{false};
  std::atomic<int> fPeak{0};
  // Declared last because members are initialised in order: the thread reads fStop and fPeak as
  // soon as it starts, so both must exist by then.
  std::thread fThread;
};

// Answers the manager's questions with zero or null. TWorld adds it to the instance's clients
// before it makes the output and the device, and removes it after they are released.
class TBenchManager : public TInterfacedObject, public virtual IBassManager {
 public:
  TBassOptions GetOptions() override { return 0; }
  int32_t GetDefaultRecordingPrebufferLength() override { return 0; }
  TRef<IPlaybackDevice> GetNoPlaybackDevice() override { return nullptr; }
  DWORD GetCreateFlags(const TRef<IPlaylistItem>&) override { return 0; }
};

// Owns one BASS mixer stream and hands out that same handle for whatever device number is asked.
// Acquire and release keep no count; the stream is freed only in the destructor, so the handle is
// valid just as long as this object lives.
class TBenchOutput : public TUpdateObject, public virtual IAudioDeviceAccess {
 public:
  explicit TBenchOutput(const TRef<IInstanceData>& iInstance, DWORD iChannels = 2)
      : TUpdateObject(iInstance), Mixer(BASS_Mixer_StreamCreate(kRate, iChannels, 0)) {}
  ~TBenchOutput() override { BASS_StreamFree(Mixer); }
  DWORD AcquireDevice(int) override { return Mixer; }
  void ReleaseDevice(int) override {}
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }
  const DWORD Mixer;
};

struct TWorld {
  std::filesystem::path Dir;
  std::vector<std::string> Files;
  TRef<test::TSoundTestInstance> Instance;
  TRef<TBenchManager> Manager = MakeRef<TBenchManager>();
  TRef<TBenchOutput> Output;
  TRef<TBassMixerPlaybackDevice> Device;
  // Keeps a reference to the device's mixer across all benchmarks; the destructor drops it before
  // the device.
  TRef<IBassMixer> Hold;

  TWorld() {
    std::string name = (std::filesystem::temp_directory_path() / "tarvok-multi-XXXXXX").string();
    // mkdtemp replaces the X characters inside the buffer it is given, hence the named, writable
    // string and data() instead of a temporary.
    Dir = ::mkdtemp(name.data());
    std::filesystem::create_directories(Dir / "config");
    const std::filesystem::path first = Dir / "entry0.flac";
    test::RunProgram({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", first.string(), "synth",
                      std::to_string(kEntrySeconds), "pinknoise", "vol", "0.1"});
    // Without sox there is no first file and Files stays empty. The rest of the world is still set
    // up, and the benchmarks test Files to skip themselves.
    if (std::filesystem::exists(first)) {
      // Copies under their own names: every entry is a file of its own, as in a real container.
      for (int i = 0; i < kEntries; ++i) {
        const std::filesystem::path file = Dir / ("entry" + std::to_string(i) + ".flac");
        // Entry 0 is the generated file itself; copying it onto its own path would fail, so
        // copying starts at 1.
        if (i > 0) std::filesystem::copy_file(first, file);
        Files.push_back(file.string());
      }
    }
    Instance = test::TSoundTestInstance::Create(Dir.string(), "playout");
    Instance->GetClients()->Add(static_cast<IBassManager*>(Manager.Get()));
    Output = MakeRef<TBenchOutput>(TRef<IInstanceData>(Instance.Get()));
    Device = MakeRef<TBassMixerPlaybackDevice>(
        TRef<IInstanceData>(Instance.Get()),
        TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Output.Get()),
                              .DeviceClass = "BENCH",
                              .ID = "BENCH",
                              .DisplayName = "Bench output",
                              .Summary = "",
                              .SourceBufferMs = kRealTimeSourceBufferMs});
    Hold = Device->GetMixer();
  }
  // Takes things down in the reverse order of the constructor: the mixer reference, the device,
  // its parent output, then the manager and the instance. The folder goes last, when the objects
  // that used its files have been released.
  ~TWorld() {
    Hold = nullptr;
    Device = nullptr;
    Output = nullptr;
    Instance->GetClients()->Remove(static_cast<IBassManager*>(Manager.Get()));
    Instance->Finalize();
    std::filesystem::remove_all(Dir);
  }
  // Makes a new container with new items on each call, so benchmarks share the files but no
  // playlist state. The entries add up to 200 x 10 = 2000 seconds.
  TRef<IContainerPlaylistItem> Container() {
    TRef<IInstanceData> instance(Instance.Get());
    TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(instance);
    for (const std::string& path : Files) {
      TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(instance);
      item->SetFilename(path);
      item->SetDuration(kEntrySeconds);
      container->GetPlaylist()->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
    }
    return container;
  }
};

TWorld& World() {
  // Built on the first call, which each benchmark makes before its timed loop, and destroyed at
  // program exit.
  static TWorld world;
  return world;
}

// The multi source alone, over the container's laid-out content: what the source itself costs.
// Runs first, so that its resident-set growth is not hidden by memory freed before.
void BM_BuildMultiSourceOnly(benchmark::State& state) {
  TWorld& world = World();
  if (world.Files.empty()) {
    state.SkipWithError("sox could not make the FLAC file (scripts/install-deps)");
    return;
  }
  world.Instance->GetFileManager()->SetEnabled(true);
  TRef<IContainerPlaylistItem> container = world.Container();
  TRef<IMultiPlaylist> content = CreateMultiPlaylist(TRef<IInstanceData>(world.Instance.Get()));
  content->AddPlaylist(container->GetPlaylist(), 0, true, 0, 0, 0);
  TSetOfByte regions;
  regions.set(0);
  int peak = 0;
  // The baseline is read after the container and its content exist, so their memory is not counted
  // as growth. All three iterations compare with this one value and the largest difference is
  // reported.
  double before = ResidentMiB(), grown = 0;
  for (auto _ : state) {
    TPeakDescriptors watch;
    TRef<IMultiAudioSource> source =
        world.Device->BuildMultiSource(TRef<IPlaylistItem>(container.Get()), content, regions, false);
    state.PauseTiming();
    peak = std::max(peak, watch.Stop());
    grown = std::max(grown, ResidentMiB() - before);
    // Released while the timer is paused; left to the end of the scope, the teardown would count
    // as build time.
    source = nullptr;
    state.ResumeTiming();
  }
  state.counters["fd_peak"] = peak;
  state.counters["rss_growth_MiB"] = grown;
}
BENCHMARK(BM_BuildMultiSourceOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildContainer(benchmark::State& state) {
  TWorld& world = World();
  if (world.Files.empty()) {
    state.SkipWithError("sox could not make the FLAC file (scripts/install-deps)");
    return;
  }
  world.Instance->GetFileManager()->SetEnabled(state.range(0) != 0);
  TRef<IContainerPlaylistItem> container = world.Container();
  int peak = 0, held = 0;
  double rss = 0;
  for (auto _ : state) {
    TPeakDescriptors watch;
    TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(world.Device.Get()), nullptr);
    state.PauseTiming();
    peak = std::max(peak, watch.Stop());
    // Read while the source is still alive, unlike fd_idle below, which is read after the last
    // source has gone. Held descriptors and resident set come from the last iteration, the peak
    // from all of them.
    held = OpenDescriptors();
    rss = ResidentMiB();
    source = nullptr;
    state.ResumeTiming();
  }
  state.counters["fd_peak"] = peak;
  state.counters["fd_held"] = held;
  state.counters["rss_MiB"] = rss;
  state.counters["fd_idle"] = OpenDescriptors();
}
BENCHMARK(BM_BuildContainer)->ArgName("file_manager")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildRegionContainer(benchmark::State& state) {
  TWorld& world = World();
  if (world.Files.empty()) {
    state.SkipWithError("sox could not make the FLAC file (scripts/install-deps)");
    return;
  }
  world.Instance->GetFileManager()->SetEnabled(state.range(0) != 0);
  TRef<IInstanceData> instance(world.Instance.Get());
  // The shared output has two channels, so this benchmark makes its own with four, two for each
  // region. It is declared before the device and therefore outlives it.
  TRef<TBenchOutput> output = MakeRef<TBenchOutput>(instance, 4);
  TRef<TBassMixerPlaybackDevice> device = MakeRef<TBassMixerPlaybackDevice>(
      instance, TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(output.Get()),
                                      .ChannelCount = 4,
                                      .RegionCount = 2,
                                      .DeviceClass = "BENCH",
                                      .ID = "BENCH:regions",
                                      .DisplayName = "Bench regions",
                                      .Summary = "",
                                      .SourceBufferMs = kRealTimeSourceBufferMs});
  TRef<TRegionContainerPlaylistItem> container = MakeRef<TRegionContainerPlaylistItem>(instance);
  container->SetAutoFillMethod(afmNone);
  for (size_t i = 0; i < world.Files.size(); ++i) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(instance);
    item->SetFilename(world.Files[i]);
    item->SetDuration(kEntrySeconds);
    // Regions are numbered from 1 here: entry 0 goes to region 1, entry 1 to region 2, entry 2 to
    // region 1 again, which gives 100 entries each.
    container->GetContent(uint8_t(1 + i % 2))->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
  }
  int peak = 0;
  for (auto _ : state) {
    TPeakDescriptors watch;
    TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(device.Get()), nullptr);
    state.PauseTiming();
    peak = std::max(peak, watch.Stop());
    source = nullptr;
    state.ResumeTiming();
  }
  state.counters["fd_peak"] = peak;
  state.counters["entries"] = double(world.Files.size());
}
BENCHMARK(BM_BuildRegionContainer)->ArgName("file_manager")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Reposition(benchmark::State& state) {
  TWorld& world = World();
  if (world.Files.empty()) {
    state.SkipWithError("sox could not make the FLAC file (scripts/install-deps)");
    return;
  }
  world.Instance->GetFileManager()->SetEnabled(true);
  TRef<IContainerPlaylistItem> container = world.Container();
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(world.Device.Get()), nullptr);
  source->Start();
  // Room for 480 frames of two floats, 960 values. The read below takes its length in bytes, hence
  // the factor 4: 3840.
  std::vector<float> block(size_t(kRate / 100) * 2);
  double at = 0;
  for (auto _ : state) {
    // Steps forward by 97.3 s and returns to 3.1 s rather than pass 1980 s, 20 s before the end.
    // The 20 iterations reach 20 x 97.3 = 1946 s, so the return would first happen in a 21st.
    at = at + 97.3 > kEntries * kEntrySeconds - 20 ? 3.1 : at + 97.3;
    source->SetPosition(at);
    state.PauseTiming();
    BASS_ChannelGetData(world.Output->Mixer, block.data(), DWORD(block.size() * 4));
    state.ResumeTiming();
  }
  source->Stop();
}
BENCHMARK(BM_Reposition)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
