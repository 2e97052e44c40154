// Memory the recycle bin keeps per item. A playlist in automation on the silent output plays
// TARVOK_BENCH_ITEMS short files (default 100, each a file of its own); every played entry leaves the
// playlist as history and lands in the instance's recycle bin. The bin's share of the heap is the heap
// in use with the bin full less the heap once the bin is emptied, per item. The same is measured for
// as many entries that were deleted without ever playing: what an entry costs anyway (the item, its
// metadata, its place in the list). Goal: a played entry keeps no source, decoder, buffers or peak
// data, so it holds about what an unplayed one holds, far from the 190 KB a played entry once kept.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "engine/playback_engine.h"
#include "instance/instance.h"
#include "playlist/item_creation.h"
#include "playlist/playback_control.h"
#include "playlist/recycle_bin.h"
#include "test_util.h"

namespace {

using namespace tarvok;

constexpr int kRate = 44100;

// Heap bytes in use, in every arena and in mapped blocks.
int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return int64_t(info.uordblks) + int64_t(info.hblkhd);
}

// A 16-bit stereo WAV file of a tone, iSeconds long.
void WriteTone(const std::filesystem::path& iPath, double iSeconds, double iFrequency) {
  const auto frames = uint32_t(std::lround(iSeconds * kRate));
  std::vector<int16_t> samples(size_t(frames) * 2);
  for (uint32_t f = 0; f < frames; ++f)
    samples[2 * f] = samples[2 * f + 1] = int16_t(8000 * std::sin(2 * M_PI * iFrequency * f / kRate));
  std::ofstream out(iPath, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = uint32_t(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
}

template <class F>
bool WaitUntil(F&& iDone, std::chrono::seconds iLimit) {
  const auto until = std::chrono::steady_clock::now() + iLimit;
  while (!iDone()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The heap the bin gives back when it is emptied, per item in it.
double BinBytesPerItem(const TRef<IRecycleBinPlaylist>& iBin) {
  // Whatever the last step posted (the bin's own change notices, released references) settles first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int count = iBin->GetCount();
  const int64_t full = HeapInUse();
  iBin->Clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int64_t empty = HeapInUse();
  return count > 0 ? double(full - empty) / count : 0;
}

}  // namespace

int main() {
  const char* count = std::getenv("TARVOK_BENCH_ITEMS");
  const int items = count ? std::max(1, std::atoi(count)) : 100;
  test::TempDir root;
  std::filesystem::create_directories(root.Path() / "config");
  test::WriteFile(root.Path() / "config" / "Tarvok.ini",
                  "[General]\r\nPlaylistCount=1\r\n[Playlist0]\r\nPlayerCount=2\r\n[Cartwall]\r\nEnabled=off\r\n"
                  "[Options]\r\nRecycleBinSize=" +
                      std::to_string(items) + "\r\n");
  test::WriteFile(root.Path() / "config" / "devices.ini", "[Playback]\r\nDefault=NOAUDIO\r\n");
  std::vector<std::string> files;
  for (int i = 0; i < items; ++i) {
    const std::filesystem::path path = root.Path() / ("tone" + std::to_string(i) + ".wav");
    WriteTone(path, 0.4, 300 + 7 * i);
    files.push_back(path.string());
  }

  TRef<TTarvokInstance> instance = TTarvokInstance::Create(root.Path().string() + "/", "playout");
  instance->Initialize();
  TRef<IInstanceData> data(instance.Get());
  TRef<TPlaybackEngine> engine = TPlaybackEngine::Create(data);
  engine->Initialize();
  int status = 0;
  {
    TRef<IPlaybackControl> list = engine->GetPlaybackControl(0);
    TRef<IRecycleBinPlaylist> bin = instance->GetRecycleBin();
    TPlaybackControlOptions options = list->GetOptions();
    options.Include(plcoUseRecycleBin);
    options.Include(plcoCleanUpHistory);
    list->SetOptions(options);
    auto fill = [&] {
      list->BeginUpdate();
      for (const std::string& file : files)
        list->Add(TRef<IInterface>(CreatePlaylistItemFromFile(data, file, {fitDuration}).Get()));
      list->EndUpdate();
    };

    // Entries deleted unplayed.
    fill();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    list->BeginUpdate();
    while (list->GetCount() > 0) list->Delete(list->GetCount() - 1);
    list->EndUpdate();
    if (!WaitUntil([&] { return bin->GetCount() == items; }, std::chrono::seconds(30))) {
      std::printf("the deleted entries did not reach the recycle bin (%d of %d)\n", bin->GetCount(), items);
      status = 1;
    }
    const double unplayed = BinBytesPerItem(bin);

    // Entries played to their end.
    fill();
    const auto start = std::chrono::steady_clock::now();
    list->SetAutomation(true);
    list->AutomationPlay();
    const bool played = WaitUntil([&] { return list->GetCount() == 0 && bin->GetCount() == items; },
                                  std::chrono::seconds(30 + items));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    list->SetAutomation(false);
    if (!played) {
      std::printf("the played entries did not all reach the recycle bin (%d left in the playlist, %d in the bin)\n",
                  list->GetCount(), bin->GetCount());
      status = 1;
    }
    const int inBin = bin->GetCount();
    const double playedBytes = BinBytesPerItem(bin);
    std::printf("recycle bin, %d items played in %.1f s (%d in the bin)\n", items, seconds, inBin);
    std::printf("  bytes per played entry:   %10.0f\n", playedBytes);
    std::printf("  bytes per unplayed entry: %10.0f\n", unplayed);
    std::printf("  goal: no source, decoder, buffers or peak data kept (about the unplayed figure; once 190 KB)\n");
  }
  engine->Finalize();
  engine = nullptr;
  instance->Finalize();
  return status;
}
