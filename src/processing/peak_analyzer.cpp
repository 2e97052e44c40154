// The peak analyzer: values from the chunk table, the worker that fills it, and the scan of one chunk.
#include "processing/peak_analyzer.h"
#include "processing/recent_peak_blocks.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <cmath>

#include "audio/bass_tools.h"
#include "classes/configuration.h"
#include "classes/simple_thread.h"
#include "classes/stream.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/templates.h"
#include "services/file_data.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Reduces a file's audio to blocks of peak values at power-of-two levels and serves them at the
// time scale asked for. GetData picks the level that fits, answers from fChunks at once and leaves
// the missing chunks in fRequestLevel and fWanted. The worker takes them one by one: ComputeChunk
// tries the process-wide blocks, then the cueing module's cache, then decodes through ScanChunk.
// BeginRead and BeginUpdate guard the table and the request, while the decoder belongs to the
// worker. Initialize comes before requests, and StopWorker must end the worker before the decoder
// is freed.
TDateTime UnixToDateTime(double iSeconds) { return iSeconds / SecsPerDay + 25569.0; }

TDateTime UTCClockNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // 43200 seconds after the Unix epoch, half a day, give 0.5 + 25569 = 25569.5.
  return UnixToDateTime(double(tv.tv_sec) + tv.tv_usec / 1e6);
}

namespace {

// Bounds the level search in GetData and the levels SetCacheData accepts; 4096 * 2^40 = 2^52 value
// numbers still fit int64_t.
constexpr int kMaxLevel = 40;
constexpr DWORD kReadBytes = 40960;

// Sets the calling thread's priority from the seven-step scale; a refusal is logged once per process.
void ApplyAnalyzerPriority(const TRef<IInstanceData>& iInstance, int iPriority) {
  static std::atomic<bool> sRefusalLogged{false};
  // Entry 0 only holds the place, as priority 0 takes the SCHED_IDLE branch. The default 2 gives
  // nice 10; a configured 9 is clamped to 6 and gives -10.
  static constexpr int kNice[] = {19, 19, 10, 5, 0, -5, -10};
  iPriority = std::clamp(iPriority, 0, 6);
  bool ok;
  if (iPriority == 0) {
    sched_param param{};
    ok = sched_setscheduler(0, SCHED_IDLE, &param) == 0;
  } else {
    // On Linux a thread id here changes that one thread alone, so this must run on the worker, not
    // on the thread that creates the analyzer.
    ok = setpriority(PRIO_PROCESS, id_t(gettid()), kNice[iPriority]) == 0;
  }
  if (!ok && !sRefusalLogged.exchange(true))
    InstanceSystemLog(iInstance, lcWarning,
                      Format("BassPeakAnalyzer: thread priority %d not allowed (errno %d)", iPriority, errno));
}

// File procedures over the analyzer's stream that fail every read once the analyzer stops, so that
// a pre-scan of a long file ends at once.
struct TStoppableStream {
  IStream* Stream;
  const std::atomic<bool>* Stopping;
};

// Closes nothing, because the analyzer holds the stream in fStream until after the channel is
// freed.
void StoppableClose(void*) {}
// StreamFileProcs expects the stream itself as user pointer, so the wrappers unpack it from
// TStoppableStream.
QWORD StoppableLength(void* iUser) { return StreamFileProcs.length(static_cast<TStoppableStream*>(iUser)->Stream); }
DWORD StoppableRead(void* iBuffer, DWORD iLength, void* iUser) {
  auto* s = static_cast<TStoppableStream*>(iUser);
  // Relaxed order is enough: the flag announces no other data. A read already under way still
  // finishes.
  if (s->Stopping->load(std::memory_order_relaxed)) return 0xFFFFFFFF;
  return StreamFileProcs.read(iBuffer, iLength, s->Stream);
}
bool StoppableSeek(QWORD iOffset, void* iUser) {
  return StreamFileProcs.seek(iOffset, static_cast<TStoppableStream*>(iUser)->Stream);
}
const BASS_FILEPROCS kStoppableProcs = {&StoppableClose, &StoppableLength, &StoppableRead, &StoppableSeek};

bool IsNetworkLocation(const std::string& iLocation) {
  for (const char* scheme : {"http://", "https://", "ftp://", "dbserver:"})
    if (iLocation.size() >= std::strlen(scheme) && strncasecmp(iLocation.c_str(), scheme, std::strlen(scheme)) == 0)
      return true;
  return false;
}

}  // namespace

TBassPeakAnalyzer::TBassPeakAnalyzer(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (instance) fModule = FindModule<IGraphicalCueingModule>(instance, false);
  int priority = 2;
  if (instance && instance->GetConfig())
    priority = instance->GetConfig()->ReadInteger("bass", "General", "PeakAnalyzerPriority", 2);
  TRef<IInstanceData> data = iInstance;
  // The callback sets the priority from inside the new thread, and applied keeps that to its first
  // run.
  fThread = std::make_unique<TSimpleThread>(
      true,
      [this, data, priority, applied = false](TSimpleThread& iThread) mutable {
        if (!applied) {
          applied = true;
          ApplyAnalyzerPriority(data, priority);
        }
        WorkerExecute(iThread);
      },
      "PeakAnalyzer");
  fThread->Start();
}

TBassPeakAnalyzer::~TBassPeakAnalyzer() {
  StopWorker();
  fChunks.clear();
  // The channel goes in the body, before the members fProcs and fStream that its file procedures
  // point at are destroyed.
  if (fChannel != 0) BASS_StreamFree(fChannel);
}

void TBassPeakAnalyzer::BeforeDestruction() {
  StopWorker();
  TUpdateObject::BeforeDestruction();
}

void TBassPeakAnalyzer::StopWorker() {
  // The flag comes first so that a running scan or pre-scan gives up; then the event wakes an idle
  // worker, and WaitFor returns once it has ended. The reset makes the second call, from the
  // destructor, harmless.
  fStopping = true;
  if (fThread) {
    fThread->Terminate();
    fThread->SignalEvent();
    fThread->WaitFor();
    fThread.reset();
  }
}

void TBassPeakAnalyzer::Initialize(const TRef<IPlaylistItem>& iItem) {
  BeginUpdate();
  fState = pasUninitialized;
  EndUpdate();
  TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(iItem);
  if (!item)
    throw EMessage(Format(Tr("BassPeakAnalyzer: Invalid item class: %s"),
                          iItem ? iItem->GetObjectClassID().c_str() : "nil"));
  std::string location = item->GetFilename();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  if (instance && item->GetOptions().Contains(pioExpandVariables))
    location = ExpandTemplate(location, instance, iItem, "", instance->FakeNow(), 0);
  std::string url;
  TDateTime date = 0;
  if (location.empty() || location.rfind("ram:", 0) == 0) {
    // memory files are never cached
  } else if (IsNetworkLocation(location)) {
    url = location;
  } else {
    url = "file://" + location;
    struct stat st{};
    if (stat(location.c_str(), &st) == 0)
      date = UnixToDateTime(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
  }
  // Item, key and date change under one lock, so a reader never pairs the new key with the old
  // date.
  BeginUpdate();
  fItem = item;
  fLocation = location;
  fCacheURL = url;
  fFileDate = date;
  EndUpdate();
  // Called after EndUpdate because the module hands its blocks to SetCacheData, which takes the
  // lock itself.
  if (fModule && !url.empty()) fModule->FillCache(url, TRef<IPeakAnalyzer>(this), date);
}

TPeakAnalyzerState TBassPeakAnalyzer::GetState() {
  BeginRead();
  TPeakAnalyzerState state = fState;
  EndRead();
  return state;
}

std::string TBassPeakAnalyzer::GetCacheURL() {
  BeginRead();
  std::string url = fCacheURL;
  EndRead();
  return url;
}

TDateTime TBassPeakAnalyzer::GetFileDate() {
  BeginRead();
  TDateTime date = fFileDate;
  EndRead();
  return date;
}

// Floor division of a 128-bit product, for negative offsets too.
static int64_t FloorMulDiv(int64_t iA, int64_t iB, int64_t iC) {
  const __int128 p = __int128(iA) * iB;
  __int128 q = p / iC;
  // Division truncates toward zero, so a negative inexact quotient is one too high: -1 * 32768 /
  // 20000 gives -1 and is lowered to -2.
  if ((p % iC != 0) && ((p < 0) != (iC < 0))) --q;
  return int64_t(q);
}

bool TBassPeakAnalyzer::GetData(double iOffset, double iResolution, TSingleArray& oData) {
  TRef<IFilePlaylistItem> item;
  BeginRead();
  item = fItem;
  EndRead();
  const double duration = item ? item->GetDuration() : 0.0;
  const double totalValues = std::ceil(duration * iResolution);
  // Without an item, a duration or a positive resolution, oData keeps its contents and nothing is
  // requested. The negated test also catches NaN.
  if (!(totalValues > 0)) return true;
  const int64_t total = int64_t(totalValues);
  const int64_t first = int64_t(std::trunc(iResolution * iOffset));
  int level = 0;
  int64_t n = PEAKDATA_LENGTH;
  // Finds the coarsest level with at least one stored value per output value. 200 s at 100 values
  // per second make 20000, so n grows 4096, 8192, 16384, 32768 and level ends at 3.
  while (total > n && level < kMaxLevel) {
    ++level;
    n *= 2;
  }
  // Rounded up: 32768 stored for 20000 wanted gives 2, so output 1 averages stored values 1 and 2.
  const int64_t per = (n + total - 1) / total;
  std::vector<bool> wanted(size_t(1) << level, false);
  bool result = true;
  int64_t lastChunk = -1;
  TPeakData block{};
  for (size_t i = 0; i < oData.size(); ++i) {
    const int64_t start = FloorMulDiv(first + int64_t(i), n, total);
    if (start > n - 1) {
      oData[i] = 0;
      continue;
    }
    // Runs are cut at the start and end of the file but still divided by per, so what lies outside
    // counts as silence.
    const int64_t end = std::min(start + per - 1, n - 1);
    double sum = 0;
    for (int64_t k = std::max<int64_t>(start, 0); k <= end; ++k) {
      const int64_t chunk = k / PEAKDATA_LENGTH;
      // Run starts never move back behind the previous run's end, so remembering one chunk is
      // enough to fetch each chunk once per call.
      if (chunk != lastChunk) {
        const bool complete = GetChunkValues(level, chunk, block);
        if (!complete) {
          wanted[size_t(chunk)] = true;
          result = false;
        }
        lastChunk = chunk;
      }
      sum += block[size_t(k % PEAKDATA_LENGTH)];
    }
    oData[i] = float(sum / double(per));
  }
  if (!result) {
    BeginUpdate();
    // Replaces the previous request whole; the worker drops chunks that only the older one wanted.
    // A fully served call leaves the pending request alone.
    fRequestLevel = level;
    fWanted = std::move(wanted);
    EndUpdate();
    if (fThread) fThread->SignalEvent();
  }
  return result;
}

void TBassPeakAnalyzer::PrepareLevels(int iLevel) {
  const int n = int(fChunks.size());
  // With 7 levels held, a request for level 3 keeps levels 0 to 4 and frees the rest; with 2 held,
  // it adds levels 2 and 3 as empty slots. References into fChunks do not survive this call.
  const int levels = std::max(iLevel + 1, std::min(n, iLevel + 2));
  if (levels < n) fChunks.resize(size_t(levels));
  for (int l = n; l < levels; ++l) fChunks.emplace_back(size_t(1) << l);
}

bool TBassPeakAnalyzer::FinerValue(int iLevel, int64_t iK, float& oValue) {
  oValue = 0;
  if (iLevel >= int(fChunks.size())) return false;
  const auto& chunk = fChunks[size_t(iLevel)][size_t(iK / PEAKDATA_LENGTH)];
  if (chunk) {
    oValue = (*chunk)[size_t(iK % PEAKDATA_LENGTH)];
    return true;
  }
  float a, b;
  // Value k covers the same audio as values 2k and 2k + 1 one level finer, so 5000 is the mean of
  // 10000 and 10001. One missing half fails the whole value.
  if (!FinerValue(iLevel + 1, 2 * iK, a) || !FinerValue(iLevel + 1, 2 * iK + 1, b)) return false;
  oValue = (a + b) / 2;
  return true;
}

float TBassPeakAnalyzer::CoarserValue(int iLevel, int64_t iK) {
  for (; iLevel >= 0; --iLevel, iK /= 2) {
    if (iLevel >= int(fChunks.size())) continue;
    const auto& chunk = fChunks[size_t(iLevel)][size_t(iK / PEAKDATA_LENGTH)];
    if (chunk) return (*chunk)[size_t(iK % PEAKDATA_LENGTH)];
  }
  return 0;
}

bool TBassPeakAnalyzer::GetChunkValues(int iLevel, int64_t iIndex, TPeakData& oValues) {
  // Takes the writing lock although it serves a read, since it may resize the table and fill a
  // slot.
  BeginUpdate();
  PrepareLevels(iLevel);
  // A block made lately by any analyzer of the file is taken at once, without the worker.
  auto& slot = fChunks[size_t(iLevel)][size_t(iIndex)];
  if (!slot && !fCacheURL.empty() &&
      TRecentPeakBlocks::Shared().Get(fCacheURL, fFileDate, iLevel, iIndex, oValues))
    slot = std::make_unique<TPeakData>(oValues);
  bool complete = true;
  for (int64_t j = 0; j < PEAKDATA_LENGTH; ++j) {
    const int64_t k = iIndex * PEAKDATA_LENGTH + j;
    float v;
    if (!FinerValue(iLevel, k, v)) {
      complete = false;
      v = CoarserValue(iLevel - 1, k / 2);
    }
    oValues[size_t(j)] = v;
  }
  EndUpdate();
  return complete;
}

void TBassPeakAnalyzer::SetCacheData(int32_t iLevel, int32_t iIndex, const TPeakData& iData) {
  // Level L has indices 0 to 2^L - 1; anything else would reach past the row.
  if (iLevel < 0 || iLevel > kMaxLevel || iIndex < 0 || int64_t(iIndex) >= (int64_t(1) << iLevel)) return;
  BeginUpdate();
  // Order of delivery matters: a level 2 block arriving after level 5 blocks cuts the table back
  // to levels 0 to 3.
  PrepareLevels(iLevel);
  auto& chunk = fChunks[size_t(iLevel)][size_t(iIndex)];
  if (!chunk) chunk = std::make_unique<TPeakData>();
  *chunk = iData;
  EndUpdate();
}

void TBassPeakAnalyzer::ClearCache() {
  const std::string url = GetCacheURL();
  if (url.empty()) return;
  // Forgotten first, so the shared blocks are gone even when DeletePeakData throws.
  TRecentPeakBlocks::Shared().Forget(url);
  if (fModule) fModule->DeletePeakData(url);
}

void TBassPeakAnalyzer::WorkerExecute(TSimpleThread& iThread) {
  while (!iThread.Terminated() && !fStopping) {
    bool computed = false;
    while (!iThread.Terminated() && !fStopping) {
      int level = -1;
      int64_t index = -1;
      // The lock is held only to pick one chunk, so a newer request takes over as soon as the
      // current chunk is done.
      BeginUpdate();
      if (fRequestLevel >= 0) {
        level = fRequestLevel;
        PrepareLevels(level);
        auto& chunks = fChunks[size_t(level)];
        for (size_t i = 0; i < fWanted.size() && i < chunks.size(); ++i) {
          if (!fWanted[i]) continue;
          // The slot may have been filled by ComputeChunk, the cache or a shared block. Unless
          // stopping, ComputeChunk always leaves it filled, which is what moves this loop forward.
          if (chunks[i]) {
            fWanted[i] = false;
            continue;
          }
          index = int64_t(i);
          break;
        }
      }
      EndUpdate();
      if (index < 0) break;
      ComputeChunk(level, index);
      computed = true;
    }
    if (computed && !fStopping) Notify("DATA_READY");
    iThread.WaitForEvent(30000);
  }
}

void TBassPeakAnalyzer::OpenDecoder() {
  try {
    TRef<IFilePlaylistItem> item;
    BeginRead();
    item = fItem;
    EndRead();
    if (!item) throw EMessage("BassPeakAnalyzer: not initialized");
    TRef<IFileData> data = item->CreateFileData();
    fStream = TRef<IStream>(MakeRef<TFileDataStream>(data).Get());
    // BASS keeps the raw pointer to this holder, so fProcs must own it for as long as the channel
    // exists.
    auto holder = std::make_shared<TStoppableStream>(TStoppableStream{fStream.Get(), &fStopping});
    fProcs = holder;
    // Decodes to float without playing; the pre-scan gives exact lengths and seek points for
    // formats such as MP3.
    fChannel = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER,
                                         BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_STREAM_PRESCAN,
                                         &kStoppableProcs, holder.get());
    if (fChannel == 0)
      throw EBassAudio(Format("BASS_StreamCreateFile: Error %s", BassErrorText(BASS_ErrorGetCode()).c_str()));
    BASS_CHANNELINFO info;
    if (!BASS_ChannelGetInfo(fChannel, &info))
      throw EBassAudio(Format("BASS_ChannelGetInfo: Error %s", BassErrorText(BASS_ErrorGetCode()).c_str()));
    fLength = BASS_ChannelGetLength(fChannel, BASS_POS_BYTE);
    if (fLength == QWORD(-1)) fLength = 0;
    // The new duration changes how GetData chooses its level from the next call on.
    if (!item->GetOptions().Contains(pioDontUpdateDuration))
      item->SetDuration(BASS_ChannelBytes2Seconds(fChannel, fLength));
    BeginUpdate();
    fState = pasReady;
    EndUpdate();
  } catch (const std::exception& e) {
    // A stop makes the reads fail by design, so that error is not logged.
    if (!fStopping) InstanceSystemLog(Instance(), lcWarning, Format("BassPeakAnalyzer: %s: %s", fLocation.c_str(), e.what()));
    BeginUpdate();
    fState = pasError;
    EndUpdate();
  }
}

bool TBassPeakAnalyzer::ScanChunk(int iLevel, int64_t iIndex, TPeakData& oData) {
  const __int128 chunkCount = __int128(1) << iLevel;
  const double bytesPerChunk = double(fLength) / double(int64_t(1) << iLevel);
  const int64_t floats = int64_t(std::trunc(bytesPerChunk)) / 4;
  // Usually fractional: 40,000,000 bytes at level 2 are 2,500,000 floats per chunk, or about
  // 610.35 per value.
  const double run = double(floats) / PEAKDATA_LENGTH;
  // The product is formed in 128 bits to avoid overflow; chunk 3 of that file starts at byte
  // 30,000,000.
  const QWORD seekTo = QWORD((__int128(iIndex) * fLength) / chunkCount);
  if (!BASS_ChannelSetPosition(fChannel, seekTo, BASS_POS_BYTE)) return !fStopping;
  std::vector<float> buffer(kReadBytes / 4);
  int written = 0;
  double count = 0;
  float m = 0;
  while (!fStopping && written < PEAKDATA_LENGTH && BASS_ChannelIsActive(fChannel) != BASS_ACTIVE_STOPPED) {
    const DWORD got = BASS_ChannelGetData(fChannel, buffer.data(), kReadBytes);
    if (got == 0xFFFFFFFF) break;
    for (DWORD f = 0; f < got / 4 && written < PEAKDATA_LENGTH; ++f) {
      const float x = std::fabs(buffer[f]);
      m = std::max(m, x);
      count += 1;
      // At sample 611 the count passes 610.35, a value is written and 0.65 carries over, so
      // rounding does not pile up. A run below 1 lets one sample fill several values.
      while (count >= run && written < PEAKDATA_LENGTH) {
        oData[size_t(written++)] = m;
        // A sample that straddles the border also opens the next run; one that ends exactly on it
        // does not.
        m = count == run ? 0.0f : x;
        count -= run;
      }
    }
  }
  // A half-scanned block must not reach the table or the caches.
  if (fStopping) return false;
  // The audio ended inside a run: its peak so far is kept, and later values stay at the caller's
  // zeros.
  if (count != 0 && written < PEAKDATA_LENGTH) oData[size_t(written)] = m;
  return true;
}

void TBassPeakAnalyzer::ComputeChunk(int iLevel, int64_t iIndex) {
  BeginRead();
  const bool present = iLevel < int(fChunks.size()) && size_t(iIndex) < fChunks[size_t(iLevel)].size() &&
                       fChunks[size_t(iLevel)][size_t(iIndex)];
  const std::string url = fCacheURL;
  const TDateTime fileDate = fFileDate;
  EndRead();
  if (present) return;
  auto block = std::make_unique<TPeakData>();
  block->fill(0);
  bool fresh = false;
  bool scanned = false;
  // Made lately by this or another analyzer of the file: neither the cache nor the decoder is needed.
  TRecentPeakBlocks& recent = TRecentPeakBlocks::Shared();
  if (url.empty() || !recent.Get(url, fileDate, iLevel, iIndex, *block)) {
    if (fModule && !url.empty() && fModule->GetPeakData(url, iLevel, int32_t(iIndex), fileDate, *block)) {
      recent.Put(url, fileDate, iLevel, iIndex, *block);
    } else {
      // Clears whatever the failed lookup may have left in the block.
      block->fill(0);
      if (GetState() == pasUninitialized) OpenDecoder();
      if (fStopping) return;
      if (GetState() == pasError) {
        // An unreadable file shows as full level. fresh and scanned stay false, so this block
        // reaches neither cache.
        block->fill(1.0f);
      } else {
        try {
          if (!ScanChunk(iLevel, iIndex, *block)) return;
          scanned = true;
        } catch (const std::exception& e) {
          InstanceSystemLog(Instance(), lcWarning, Format("BassPeakAnalyzer: %s: %s", fLocation.c_str(), e.what()));
        }
        fresh = true;
      }
    }
  }
  if (fStopping) return;
  if (scanned && !url.empty()) recent.Put(url, fileDate, iLevel, iIndex, *block);
  // The block itself moves into the table, where it may be freed once the lock is released; the
  // cache write needs its own copy.
  const TPeakData copy = *block;
  BeginUpdate();
  PrepareLevels(iLevel);
  auto& slot = fChunks[size_t(iLevel)][size_t(iIndex)];
  // A block that arrived during the scan is kept.
  if (!slot) slot = std::move(block);
  TRef<IFilePlaylistItem> item = fItem;
  EndUpdate();
  // Decides whether the block is worth storing: 200 s at level 3 make 25 s per block, stored when
  // the threshold is 25 or less. Level 0 is exempt.
  const double duration = item ? item->GetDuration() : 0.0;
  // The cache is written outside the analyzer's lock: the module takes its own lock, and its
  // FillCache calls back into analyzers.
  if (fresh && fModule && !url.empty() &&
      (iLevel == 0 || duration / double(int64_t(1) << iLevel) >= fModule->GetCacheThreshold()))
    fModule->SetPeakData(url, iLevel, int32_t(iIndex), copy);
}

}  // namespace tarvok
