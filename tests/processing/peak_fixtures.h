// The peak analyzer's test world: an instance with the graphical cueing module on a temporary root
// and a stopped clock, file items over sox- and lame-made files, a reference scan written from the
// definition of a peak value, and the notifications of one object.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/bass.h"
#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/test_instance.h"
#include "dsp_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "processing/graphical_cueing_module.h"
#include "processing/peak_analyzer.h"
#include "processing/processing_modules.h"

namespace tarvok::test {

// How often each notification type reached a queue of the object's observers.
struct TNotificationCount {
  TNotificationCount(IMessageDispatcher& iDispatcher, IObservable& iObject) : Dispatcher(iDispatcher), Object(iObject) {
    Handle = Dispatcher.CreateQueue(
        [this](const TRef<IBaseMessage>& m) {
          std::lock_guard guard(Lock);
          Seen.push_back(m->GetMessageType());
        },
        true);
    Object.AddObserver(Handle);
  }
  ~TNotificationCount() {
    Object.RemoveObserver(Handle);
    Dispatcher.DeleteQueue(Handle);
  }
  int Of(const std::string& iType) {
    std::lock_guard guard(Lock);
    return int(std::count(Seen.begin(), Seen.end(), iType));
  }
  IMessageDispatcher& Dispatcher;
  IObservable& Object;
  TMessageHandle Handle;
  std::mutex Lock;
  std::vector<std::string> Seen;
};

// The values of chunk iIndex of level iLevel of interleaved float samples, as the definition says:
// the run length is the chunk's floats over 4096, the fractional remainder carried from value to value.
inline TPeakData ReferenceChunk(const std::vector<float>& iFloats, int iChans, int iLevel, int64_t iIndex) {
  TPeakData out{};
  const int64_t bytes = int64_t(iFloats.size()) * 4;
  const double perChunk = double(bytes) / double(int64_t(1) << iLevel);
  const double run = double(int64_t(std::trunc(perChunk)) / 4) / PEAKDATA_LENGTH;
  const int64_t frameBytes = 4 * iChans;
  int64_t at = (iIndex * bytes >> iLevel) / frameBytes * frameBytes / 4;  // the seek, to a whole frame
  int written = 0;
  double count = 0;
  float m = 0;
  for (; at < int64_t(iFloats.size()) && written < PEAKDATA_LENGTH; ++at) {
    const float x = std::fabs(iFloats[size_t(at)]);
    m = std::max(m, x);
    count += 1;
    while (count >= run && written < PEAKDATA_LENGTH) {
      out[size_t(written++)] = m;
      m = count == run ? 0.0f : x;
      count -= run;
    }
  }
  if (count != 0 && written < PEAKDATA_LENGTH) out[size_t(written)] = m;
  return out;
}

// The whole file decoded by the audio layer from the start, and its channel count.
inline std::vector<float> DecodeWhole(const std::filesystem::path& iPath, int& oChans) {
  const HSTREAM h = BASS_StreamCreateFile(false, iPath.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  EXPECT_NE(h, 0u) << iPath;
  BASS_CHANNELINFO info;
  BASS_ChannelGetInfo(h, &info);
  oChans = int(info.chans);
  std::vector<float> all, buffer(16384);
  for (DWORD got; (got = BASS_ChannelGetData(h, buffer.data(), DWORD(buffer.size() * 4))) != 0xFFFFFFFF && got > 0;)
    all.insert(all.end(), buffer.begin(), buffer.begin() + got / 4);
  BASS_StreamFree(h);
  return all;
}

struct TPeakFixture : ::testing::Test {
  TempDir Root;
  TRef<TSoundTestInstance> Instance;
  TRef<TGraphicalCueingModule> Module;
  // The cache's clock (UTC), stopped a day ahead, so that the files a test makes are older.
  TDateTime Now = UTCClockNow() + 1;

  TPeakFixture() {
    std::filesystem::create_directories(Root / "config");
    Instance = TSoundTestInstance::Create(Root.Path().string());
    RegisterAudioProcessingClasses(*Instance->GetFactory());
    Module = MakeRef<TGraphicalCueingModule>(Data());
    Module->SetClock([this] { return Now; });
    Instance->AddModule(TRef<IModule>(Module.Get()));
  }
  ~TPeakFixture() override { Instance->Finalize(); }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }

  // sox <format> -n <file> <effects>: the format is the null input's, so that the effects run at the
  // file's rate (given for the output alone, sox would resample from its default rate).
  std::filesystem::path Sox(const std::string& iName, std::vector<std::string> iEffects,
                            std::vector<std::string> iFormat = {"-r", "44100", "-c", "2"}) {
    const std::filesystem::path path = Root / iName;
    std::vector<std::string> args = {"sox"};
    args.insert(args.end(), iFormat.begin(), iFormat.end());
    args.push_back("-n");
    args.push_back(path.string());
    args.insert(args.end(), iEffects.begin(), iEffects.end());
    RunRequiredTool(args);
    return path;
  }
  // 10 s: a 1 kHz sine at 0.5 for 5 s, then at 0.25.
  std::filesystem::path TwoLevels() {
    const std::filesystem::path loud = Sox("loud.wav", {"synth", "5", "sine", "1000", "vol", "0.5"});
    const std::filesystem::path quiet = Sox("quiet.wav", {"synth", "5", "sine", "1000", "vol", "0.25"});
    const std::filesystem::path both = Root / "two_levels.wav";
    RunRequiredTool({"sox", loud.string(), quiet.string(), both.string()});
    return both;
  }
  std::filesystem::path Mp3(const std::string& iName, const std::filesystem::path& iWav) {
    const std::filesystem::path path = Root / iName;
    RunRequiredTool({"lame", "--quiet", "-b", "128", iWav.string(), path.string()});
    return path;
  }
  // The duration sox reads (ffprobe for MP3 files, which this sox may not read).
  static double SoxDuration(const std::filesystem::path& iPath) {
    if (iPath.extension() == ".mp3")
      return std::stod(RunRequiredTool(
          {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", iPath.string()}));
    return std::stod(RunRequiredTool({"sox", "--i", "-D", iPath.string()}));
  }

  TRef<TFilePlaylistItem> Item(const std::string& iFilename, double iDuration = -1, TPlaylistItemOptions iOptions = {}) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(iFilename);
    item->SetOptions(iOptions);
    item->SetDuration(iDuration >= 0 ? iDuration : SoxDuration(iFilename));
    return item;
  }
  TRef<IPeakAnalyzer> Analyzer(const TRef<TFilePlaylistItem>& iItem) {
    TRef<IPeakAnalyzer> analyzer = CreateFactoryObject<IPeakAnalyzer>(Instance->GetFactory());
    EXPECT_TRUE(analyzer);
    analyzer->Initialize(TRef<IPlaylistItem>(iItem.Get()));
    return analyzer;
  }
  // Asks until the answer is complete (the worker computes in between); false after a generous wait.
  static bool Complete(IPeakAnalyzer& iAnalyzer, double iOffset, double iResolution, TSingleArray& oData) {
    return WaitFor([&] { return iAnalyzer.GetData(iOffset, iResolution, oData); }, 30000);
  }
  // Rows of the cache: "url level idx size" in key order, by the sqlite3 program.
  std::vector<std::string> Rows(const std::filesystem::path& iFile = {}) {
    const std::filesystem::path file = iFile.empty() ? Root / "peakdata.db" : iFile;
    const std::string out = RunRequiredTool(
        {"sqlite3", file.string(), "SELECT url || ' ' || level || ' ' || idx || ' ' || length(data) FROM peakdata2 "
                                   "ORDER BY url, level, idx"});
    std::vector<std::string> rows;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) rows.push_back(out.substr(at, nl - at));
    return rows;
  }
};

}  // namespace tarvok::test
