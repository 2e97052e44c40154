// The folder and media library item sources: a rescan of a folder of 10,000 files the list knows
// (goal 0.5 s); connecting a library file of 50,000 tracks (goal 2 s, with the peak memory of the
// connect at most 4 times the file's size, counter "peak_per_file"); expanding "Artists" of that
// library (goal 100 ms).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "classes/config_values.h"
#include "classes/factory.h"
#include "counting_tree.h"
#include "playlist/playlist.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/itunes_database.h"
#include "scheduler/on_the_fly_database.h"
#include "support/music_db_item_classes.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

using bench::TCountingTree;

// iKey includes the colon. A line such as "VmRSS:   123456 kB" gives 123456, as stod skips the
// blanks and stops at the unit; a key that is not found gives 0.
double StatusKiB(const char* iKey) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(iKey, 0) == 0) return std::stod(line.substr(std::string(iKey).size()));
  return 0;
}

// Lets the peak resident size start again from the present one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Env stands first because the two paths are built from its root; being first, it is also
// destroyed last, after the databases that were given its data.
struct TWorld {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> Env;
  fs::path Folder = Env.root.Path() / "music";
  fs::path Library = Env.root.Path() / "iTunes Music Library.xml";
  TRef<TOnTheFlyDatabase> Folders;
  TRef<TiTunesDatabase> Tracks;

  TWorld() {
    // Registration comes before the fixtures because MakeFolder already creates its playlist and
    // items through this factory.
    test::RegisterMusicDBItemClasses(Env.Factory());
    RegisterPlaylistFilters(Env.Factory());
    Env.instance->AddSupportedFileExtension(".mp3");
    MakeFolder();
    MakeLibrary();
  }

  // 10,000 files in 50 folders, and a cache that knows them all.
  void MakeFolder() {
    TRef<IPlaylist> cache = Env.Factory().GetModelCreators()->CreatePlaylist(Env.Data());
    cache->BeginUpdate();
    for (int f = 0; f < 50; ++f) {
      const fs::path sub = Folder / ("Folder " + std::to_string(f));
      fs::create_directories(sub);
      for (int i = 0; i < 200; ++i) {
        // The title number keeps names unique within a folder, where 37 artists repeat over 200
        // files: i = 37 gives "Artist 0 - Title 37.mp3".
        const fs::path file = sub / ("Artist " + std::to_string(i % 37) + " - Title " + std::to_string(i) + ".mp3");
        // One zero byte is enough for the file to exist; it holds no audio. It is written before
        // the playlist item is made from its path.
        std::ofstream(file).put('\0');
        cache->Add(TRef<IInterface>(
            Env.Factory().GetModelCreators()->CreatePlaylistItemFromFile(Env.Data(), file.string(), {}).Get()));
      }
    }
    cache->EndUpdate();
    // The cache must lie under the name the database derives from the folder before the database
    // is activated below, or the files would not be known to it.
    cache->SaveToFile(TOnTheFlyDatabase::CacheFilename(Folder.string()));
    Folders = MakeRef<TOnTheFlyDatabase>(Env.Data(), 3600 * 1000);
    TRef<IConfigValues> values = NewConfigValues();
    values->SetText("Directory=" + Folder.string() + "\nAutoRescan=off");
    Folders->SetConfig(values);
    // Activated during the set-up, so that the first activation stays out of the timed rescans.
    Folders->SetActiveSync();
  }

  // 50,000 tracks of 5,000 artists, each track with the members a real library file has, and 200
  // playlists of 250 tracks.
  void MakeLibrary() {
    std::ofstream out(Library);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n\t<key>Tracks</key>\n\t<dict>\n";
    for (int id = 1; id <= 50000; ++id) {
      // Each artist gets 10 tracks, and the differing divisors spread them over albums: id 12345
      // is by Artist 2345, on Album 3345, in Genre 25. Artist 0 has ids 5000, 10000 and so on up
      // to 50000, which fall on nine albums.
      const std::string n = std::to_string(id), a = std::to_string(id % 5000), g = std::to_string(id % 40);
      // The persistent ID is written in hexadecimal; the switch back to decimal right after it is
      // needed because the setting stays with the stream and would change the album number in the
      // location and all later numbers.
      out << "\t\t<key>" << n << "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" << n
          << "</integer>\n\t\t\t<key>Name</key><string>Title number " << n
          << "</string>\n\t\t\t<key>Artist</key><string>Artist " << a
          << "</string>\n\t\t\t<key>Album Artist</key><string>Artist " << a
          << "</string>\n\t\t\t<key>Album</key><string>Album " << id % 9000
          << "</string>\n\t\t\t<key>Genre</key><string>Genre " << g
          << "</string>\n\t\t\t<key>Kind</key><string>MPEG audio file</string>\n\t\t\t<key>Size</key><integer>"
          << 4000000 + id << "</integer>\n\t\t\t<key>Total Time</key><integer>" << 180000 + id % 60000
          << "</integer>\n\t\t\t<key>Disc Number</key><integer>1</integer>\n\t\t\t<key>Track Number</key><integer>"
          << id % 14 + 1 << "</integer>\n\t\t\t<key>Year</key><integer>" << 1960 + id % 60
          << "</integer>\n\t\t\t<key>Date Modified</key><date>2019-05-04T10:11:12Z</date>\n\t\t\t<key>Date "
             "Added</key><date>2019-05-04T10:11:12Z</date>\n\t\t\t<key>Bit Rate</key><integer>320</integer>\n\t\t\t"
             "<key>Sample Rate</key><integer>44100</integer>\n\t\t\t<key>Play Count</key><integer>"
          << id % 30 << "</integer>\n\t\t\t<key>Persistent ID</key><string>" << std::hex << 0x1000000000ULL + id
          << std::dec << "</string>\n\t\t\t<key>Track Type</key><string>File</string>\n\t\t\t<key>Location</key>"
          << "<string>file://localhost/C:/Users/Studio/Music/iTunes/iTunes%20Media/Music/Artist%20" << a
          << "/Album%20" << id % 9000 << "/" << n << "%20Title%20number%20" << n
          << ".mp3</string>\n\t\t\t<key>File Folder Count</key><integer>5</integer>\n\t\t</dict>\n";
    }
    out << "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    for (int p = 1; p <= 200; ++p) {
      // Playlist IDs start at 100001, clear of the track IDs, which end at 50000.
      out << "\t\t<dict>\n\t\t\t<key>Name</key><string>Playlist " << p << "</string>\n\t\t\t<key>Playlist ID</key>"
          << "<integer>" << 100000 + p << "</integer>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
      // The playlists split the library without overlap: playlist 1 holds tracks 251 to 500, and
      // playlist 200 wraps round to tracks 1 to 250.
      for (int i = 0; i < 250; ++i)
        out << "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" << (p * 250 + i) % 50000 + 1
            << "</integer>\n\t\t\t\t</dict>\n";
      out << "\t\t\t</array>\n\t\t</dict>\n";
    }
    out << "\t</array>\n</dict>\n</plist>\n";
    // Closing flushes the stream's buffer, so the database does not meet a file whose end is still
    // unwritten.
    out.close();
    Tracks = MakeRef<TiTunesDatabase>(Env.Data(), 3600 * 1000);
    // Only the name is set here; connecting is left to the benchmarks, since that is what one of
    // them times.
    Tracks->SetFilename(Library.string());
  }

  // Both databases are switched off while Env is still whole, as the members are destroyed only
  // after this body.
  ~TWorld() {
    Folders->SetActive(false);
    Tracks->SetActive(false);
  }
};

// Built on the first call and shared by the benchmarks. Each of them calls it ahead of its timed
// loop, so the set-up is not measured, though running a single benchmark still builds both the
// folder and the library.
TWorld& World() {
  static TWorld world;
  return world;
}

void BM_OnTheFlyRescanOfKnownFiles(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state) w.Folders->Rescan();
  // 50 folders of 200 files.
  state.counters["files"] = 10000;
}
BENCHMARK(BM_OnTheFlyRescanOfKnownFiles)->Unit(benchmark::kMillisecond);

void BM_iTunesConnect50000Tracks(benchmark::State& state) {
  TWorld& w = World();
  const double fileMiB = static_cast<double>(fs::file_size(w.Library)) / 1048576.0;
  double peakMiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass has to start disconnected, or there would be nothing to connect; the timer is
    // paused so that this does not count.
    w.Tracks->SetActive(false);
    // Memory freed before (the set-up, the last connect) goes back to the system, so that what the
    // connect takes shows in the resident size.
    ::malloc_trim(0);
    // Without the reset the high-water mark could still be that of the set-up or of an earlier
    // pass. The baseline is read after it and before the connect.
    ResetPeak();
    const double before = StatusKiB("VmRSS:");
    state.ResumeTiming();
    w.Tracks->SetActiveSync();
    state.PauseTiming();
    // Growth over the baseline, from KiB to MiB, keeping the largest of the passes: 300,000 KiB
    // before and a peak of 402,400 KiB make 100 MiB.
    peakMiB = std::max(peakMiB, (StatusKiB("VmHWM:") - before) / 1024.0);
    // The timer must be running when a pass ends, because the benchmark library stops it itself
    // after the last one.
    state.ResumeTiming();
  }
  state.counters["file_MiB"] = fileMiB;
  state.counters["peak_MiB"] = peakMiB;
  state.counters["peak_per_file"] = peakMiB / fileMiB;
}
BENCHMARK(BM_iTunesConnect50000Tracks)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_iTunesExpandArtists(benchmark::State& state) {
  TWorld& w = World();
  // The connect benchmark leaves the library connected, but it may have been filtered out of the
  // run; connecting here, ahead of the loop, keeps that cost out of the result.
  if (w.Tracks->GetState() != dsConnected) w.Tracks->SetActiveSync();
  TRef<TCountingTree> tree = MakeRef<TCountingTree>();
  TDatabaseNodeData parent;
  // The parent node is filled in by hand, so the expansion can be timed without first building the
  // levels above it.
  parent.Database = TRef<IDatabase>(w.Tracks.Get());
  parent.NodeType = ntCustom + 1;
  for (auto _ : state) {
    // Reset on each pass so that the "nodes" counter shows one expansion and not the sum of them
    // all.
    tree->Count = 0;
    w.Tracks->FillDatabaseTree(TRef<IDatabaseTree>(tree.Get()), 1, parent);
  }
  state.counters["nodes"] = tree->Count;
}
BENCHMARK(BM_iTunesExpandArtists)->Unit(benchmark::kMillisecond);

}  // namespace
