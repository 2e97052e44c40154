// The record-stream routines: feeding an input's push stream and prebuffering its client splits.
#include <chrono>
#include <thread>
#include <vector>

#include "audio/bass_tools.h"

namespace tarvok {

void PushRecordData(const TRecordChannelPair& pair, const void* buffer, DWORD length) {
  if (length == 0) return;
  BASS_StreamPutData(pair.RecordChannel, buffer, length);
  // A pull of twice what was pushed takes all of it; a full pull means more may be waiting.
  thread_local std::vector<uint8_t> scratch;
  const DWORD want = 2 * length;
  if (scratch.size() < want) scratch.resize(want);
  while (BASS_ChannelGetData(pair.SplitChannel, scratch.data(), want) == want) {
  }
}

void PrebufferSplitStream(DWORD split, int milliseconds) {
  if (milliseconds <= 0) return;
  const DWORD source = BASS_Split_StreamGetSource(split);
  if (source == 0) return;  // not a split: nothing to wait for
  const DWORD cap = BASS_GetConfig(BASS_CONFIG_SPLIT_BUFFER);
  if (cap != 0xFFFFFFFF && DWORD(milliseconds) > cap) milliseconds = int(cap);
  const QWORD wanted = BASS_ChannelSeconds2Bytes(source, milliseconds / 1000.0);
  DWORD last = BASS_Split_StreamGetAvailable(source);
  int64_t still = 0;
  while (QWORD(last) <= wanted || last == 0xFFFFFFFF) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const DWORD now = BASS_Split_StreamGetAvailable(source);
    if (now == last) {
      if (++still >= 4 * int64_t(milliseconds)) break;  // the source stalled
    } else {
      still = 0;
      last = now;
    }
  }
  BASS_Split_StreamResetEx(split, DWORD(std::min<QWORD>(wanted, 0xFFFFFFFF)));
}

}  // namespace tarvok
