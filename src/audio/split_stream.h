// Split streams: decoding channels that read one source through a shared buffer of its recent data.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/channel.h"

namespace tarvok::audio {

class TSplitStream;

// The shared buffer of one source: a ring of its last frames in absolute frame numbers. Splits
// copy out under fBufferLock (held only to copy); one split at a time pulls the source under
// fFetchLock, without fBufferLock, so a slave split never waits for the source. A split pulled on a
// mixing thread only tries both locks and the source's handle entry: when another thread holds one,
// it has nothing for that period (counted as a miss of the split) and reads on at the next. What a
// fetch pulled but could not copy in stays in fScratch (fPending) for the next fetch, so no frame of
// the source is lost to a miss.
class TSplitSource {
 public:
  TSplitSource(DWORD source, DWORD chans, int64_t capacity);

  DWORD Source() const { return fSource; }
  DWORD Chans() const { return fChans; }
  // Frames held (from the oldest kept to the newest).
  int64_t Held();
  // Empties the buffer: everything now held is dropped for every split.
  void Clear();
  int64_t Newest();

  std::mutex fBufferLock;
  std::mutex fFetchLock;
  std::vector<float> fRing;  // fCapacity frames
  int64_t fCapacity;
  int64_t fEnd = 0;   // frames written so far
  int64_t fBase = 0;  // nothing before this frame is readable (Clear)
  bool fEnded = false;
  std::vector<float> fScratch;  // what a fetch pulled, before it enters the ring (fFetchLock)
  int64_t fPending = 0;         // frames of fScratch not in the ring yet (fFetchLock)
  bool fPendingEnd = false;     // the last fetch found the source ended or freed (fFetchLock)
  std::vector<TSplitStream*> fSplits;  // under fBufferLock

  int64_t OldestLocked() const { return std::max(fBase, fEnd - fCapacity); }

 private:
  const DWORD fSource;
  const DWORD fChans;
};

class TSplitStream final : public TChannel {
 public:
  TSplitStream(std::shared_ptr<TSplitSource> source, std::vector<int> map, DWORD freq, DWORD flags);
  ~TSplitStream() override;

  TSplitSource& Source() { return *fSource; }
  // Frames readable without pulling the source.
  int64_t Available();
  // Moves the read position to frames before the newest data (limited to what is held).
  void ResetBehind(int64_t frames);
  // With fBufferLock held.
  void ResetBehindLocked(int64_t frames);

 protected:
  int64_t DoRead(float* out, int64_t frames) override;
  bool DoSeek(int64_t& frame) override;

 private:
  // Pulls up to frames frames of the source into the ring; false when nothing came.
  bool Fetch(int64_t frames);
  // With fFetchLock held: what the last fetch pulled into the ring; false when nothing entered.
  bool CommitFetched();
  std::unique_lock<std::mutex> LockBuffer();

  std::shared_ptr<TSplitSource> fSource;
  std::vector<int> fMap;  // source channel of each split channel
  std::atomic<int64_t> fRead{0};  // absolute source frame read next
};

// The BASS_CONFIG_SPLIT_BUFFER setting (ms, 1..60000) behind BASS_SetConfig/BASS_GetConfig; false for
// a value out of range.
bool SetSplitBufferMs(DWORD value);
DWORD GetSplitBufferMs();

}  // namespace tarvok::audio
