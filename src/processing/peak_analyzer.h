// TBassPeakAnalyzer: the peak analyzer of one file item. Callers read values from memory at once,
// taking blocks that any analyzer of the file made lately (TRecentPeakBlocks) straight away; one
// worker thread decodes the chunks the last request could not serve, in index order, and keeps at
// most one level finer than the one asked for last.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "audio/bass.h"
#include "processing/peak_data.h"

namespace tarvok {

class IFilePlaylistItem;
class IStream;
class TSimpleThread;

class TBassPeakAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
  TARVOK_CLASS_ATTRIBUTES(TBassPeakAnalyzer, ClassIDAttribute("BassPeakAnalyzer"))
 public:
  // Starts the worker at the priority "PeakAnalyzerPriority" (category "bass", section "General",
  // default 2): 0 idle scheduling, 1..6 nice 19, 10, 5, 0, -5, -10 where the system allows.
  explicit TBassPeakAnalyzer(const TRef<IInstanceData>& iInstance);
  ~TBassPeakAnalyzer() override;
  // Stops the worker (a running computation ends at its next read) before any member goes.
  void BeforeDestruction() override;

  void Initialize(const TRef<IPlaylistItem>& iItem) override;
  TPeakAnalyzerState GetState() override;
  bool GetData(double iOffset, double iResolution, TSingleArray& oData) override;
  void SetCacheData(int32_t iLevel, int32_t iIndex, const TPeakData& iData) override;
  void ClearCache() override;

  // The key of the file's blocks in the cache (empty: never cached) and the time they must not be
  // older than (UTC; the local file's modification time, else 0).
  std::string GetCacheURL();
  TDateTime GetFileDate();

 private:
  using TChunkTable = std::vector<std::vector<std::unique_ptr<TPeakData>>>;

  void WorkerExecute(TSimpleThread& iThread);
  void ComputeChunk(int iLevel, int64_t iIndex);
  // Opens the decoder on the worker's first computed block; sets pasReady or pasError.
  void OpenDecoder();
  // Scans chunk iIndex of level iLevel into oData; false when the stop came first.
  bool ScanChunk(int iLevel, int64_t iIndex, TPeakData& oData);
  // Under the mutex: the table holds level iLevel and at most one finer level.
  void PrepareLevels(int iLevel);
  bool GetChunkValues(int iLevel, int64_t iIndex, TPeakData& oValues);
  bool FinerValue(int iLevel, int64_t iK, float& oValue);
  float CoarserValue(int iLevel, int64_t iK);
  void StopWorker();

  TRef<IFilePlaylistItem> fItem;
  std::string fLocation;
  std::string fCacheURL;
  TDateTime fFileDate = 0;
  TPeakAnalyzerState fState = pasUninitialized;
  TRef<IGraphicalCueingModule> fModule;
  TChunkTable fChunks;
  int fRequestLevel = -1;
  std::vector<bool> fWanted;

  // The decoder, used by the worker alone.
  DWORD fChannel = 0;
  TRef<IStream> fStream;
  std::shared_ptr<void> fProcs;  // what the decoder's file procedures point at
  QWORD fLength = 0;

  std::atomic<bool> fStopping{false};
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace tarvok
