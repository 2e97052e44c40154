// The channel base class and the handle table that every channel kind of the audio layer shares.
//
// A channel kind (decoder, and later mixer, push or split stream) derives from TChannel, fills in
// its format, implements DoRead and DoSeek, and is registered with RegisterChannel. The base keeps
// the position, the end state and the syncs, and splits every pull at the frames where position
// syncs are set, so that a sync runs exactly between the frame before and the frame at its position.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/bass.h"

namespace tarvok::audio {

// Sets the calling thread's error code (read with BASS_ErrorGetCode).
void SetError(int code) noexcept;

class TChannel {
 public:
  TChannel() = default;
  virtual ~TChannel() = default;
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;

  const BASS_CHANNELINFO& Info() const { return fInfo; }
  DWORD Handle() const { return fHandle; }
  DWORD FrameBytes() const { return fInfo.chans * 4; }

  // The operations below take the channel's lock and set the thread's error code.
  // Pulls up to frames frames into out; returns the count, or -1 once the channel has ended.
  // Contract: a decoder may read files, the network and allocate here; a real-time callback pulls
  // only channels whose DoRead neither blocks nor allocates (mixers over buffered sources).
  int64_t GetData(float* out, int64_t frames);
  int64_t Position();
  bool SetPosition(int64_t frame);
  // Length in frames, -1 when unknown.
  int64_t Length();
  bool Ended();
  DWORD Flags(DWORD flags, DWORD mask);
  // frame is used by BASS_SYNC_POS only.
  HSYNC SetSync(DWORD type, int64_t frame, SYNCPROC proc, void* user);
  bool RemoveSync(HSYNC sync);
  const char* GetTags(DWORD kind);
  // Asks blocking input to give up; called, without the lock, when the handle is freed.
  virtual void Abort() {}

 protected:
  // Called with the lock held. Delivers up to frames frames; 0 means the channel has ended (set
  // fEndError to beUnknown first when it ended by a failure).
  virtual int64_t DoRead(float* out, int64_t frames) = 0;
  // Called with the lock held; positions the next DoRead at frame exactly. A frame past the true end
  // (which a length estimate may hide) moves frame to the end. Sets the error code and returns false
  // when it cannot seek.
  virtual bool DoSeek(int64_t& frame) = 0;
  virtual int64_t DoLength() { return -1; }
  virtual const char* DoGetTags(DWORD kind) { return nullptr; }

  // Runs the syncs of one type (end, metadata, download, slide) now; the lock must be held.
  void FireSyncs(DWORD type);

  void SetFormat(DWORD freq, DWORD chans, DWORD flags, DWORD ctype) {
    fInfo.freq = freq;
    fInfo.chans = chans;
    fInfo.flags = flags | BASS_SAMPLE_FLOAT;
    fInfo.ctype = ctype;
  }

  std::recursive_mutex fLock;
  // The error of a pull once the channel has ended; the kind resets it when a seek revives it.
  int fEndError = beEnded;

 private:
  friend DWORD RegisterChannel(std::shared_ptr<TChannel> channel);

  struct TSync {
    HSYNC id;
    DWORD type;  // without the flag bits
    DWORD flags;
    int64_t frame;
    SYNCPROC proc;
    void* user;
    bool removed;
  };
  // Runs the position syncs set for the current position; true when one moved the position.
  bool FirePositionSyncs();
  void RunSync(size_t index);
  void CompactSyncs();

  BASS_CHANNELINFO fInfo;
  DWORD fHandle = 0;
  int64_t fPosition = 0;
  // Position syncs below this frame have already run for the current pass.
  int64_t fSyncArmed = 0;
  bool fEnded = false;
  std::vector<TSync> fSyncs;
  int fSyncDepth = 0;
};

// Adds a channel to the table and returns its new handle.
DWORD RegisterChannel(std::shared_ptr<TChannel> channel);
// The channel of a handle, or null with beHandle. The reference keeps a freed channel alive until
// the caller is done with it. Takes the table's lock for reading, briefly.
std::shared_ptr<TChannel> FindChannel(DWORD handle);
// Removes the handle (beHandle when unknown); the channel goes when its last user lets go.
bool FreeChannel(DWORD handle);

}  // namespace tarvok::audio
