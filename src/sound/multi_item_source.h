// The multi-item source: the entries of a multi-playlist (containers, region containers) joined into
// one mixer of the source's own at their offsets, each from its cue-in to its fade end with its
// envelope and its region's matrix, played as one cueable source (TBassMultiAudioSource), and the
// multiplexer that schedules the entries and reports each one heard (TBassStreamMultiplexer).
//
//   TRef<IMultiAudioSource> source = device->BuildMultiSource(container, content, OnlyRegion(0), true);
//   source->SetOptions({asoLogging});
//   source->Start();                 // every entry is logged as its own item when it is heard
//   source->SetPosition(12.0);       // entries under way at 12 s join part-way, the rest at their offsets
//
// Time lines. Container time is the multi-playlist's (an entry's audio position 0 lies at its
// Offset). The source's own mixer starts at container time StartPosition (the last positioning);
// its frames are the heard channel's frames. The source's position counts from the earliest entry
// start (MinCueIn): position q is container time q + MinCueIn.
//
// Threads. Entry starts and stops are position syncs on the heard channel at the frames where the
// mixer joins and cuts the entry, so they fire when the entry is heard, not when a read-ahead
// decodes it; their callbacks only post to the source's queue, and the source (under its lock, on
// the dispatcher thread) hands them to the multiplexer. On a device pulled in real time the own
// mixer sits behind a buffered source: entry decoders are read by its worker, never on the mixing
// thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playlist/multi_playlist.h"
#include "sound/direct_output.h"
#include "sound/file_source.h"
#include "sound/mixer_channel.h"

namespace tarvok {

// One entry of the multiplexer. Seconds unless said otherwise.
struct TItemInfo {
  TRef<IPlaylistItem> Item;
  TTimeValue Offset = 0;
  // The decoded length of the entry's channel; for entries of regions not played, the item's.
  TTimeValue Duration = 0;
  TTimeValue CueIn = 0;
  TTimeValue FadeIn = 0;
  TTimeValue FadeOut = 0;
  TTimeValue CueOut = 0;
  // The item's fade end: where the entry stops.
  TTimeValue PlayUntil = 0;
  // Copies of the item's title and of whether its option says not to log it, taken with the times:
  // the syncs are handled under the source's lock, which comes after the item's.
  std::string Title;
  bool NoLogging = false;
  // Feeds the channel; kept as long as the channel.
  TRef<IStream> Stream;
  // A copy of the item's volume envelope as last read (null: none): a reposition under the source's
  // lock reads the item only when its lock is free at once, else it uses this one.
  mutable std::optional<TEnvelopeLevels> Envelope;
  // 0 for entries of regions not played.
  DWORD Channel = 0;
  uint8_t Region = 0;
  int32_t ChannelCount = 0;
  // Syncs on the heard channel at StartFrame and StopFrame (frames of the own mixer from the last
  // positioning); 0 and -1 while the entry is not scheduled.
  HSYNC StartSync = 0;
  HSYNC StopSync = 0;
  int64_t StartFrame = -1;
  int64_t StopFrame = -1;
  bool Playing = false;
  bool PlayingWhenPaused = false;
  // The identifier of the current audible run.
  std::string PlaybackGUID;
  // The heard channel's frame at which the run began.
  int64_t PlaybackStartPos = 0;
};

// The entry (its item, region, the run's identifier in PlaybackGUID and the copies read with its
// times), and the seconds heard for a stop.
using TItemStartedEvent = std::function<void(const TItemInfo& iEntry)>;
using TItemStoppedEvent = std::function<void(const TItemInfo& iEntry, TTimeValue iDuration)>;

// What SyncInfo reads of one entry, in the order of the entries.
struct TEntryTimes {
  bool Listed = false;  // found in the playlist read: Offset is its offset
  TTimeValue Offset = 0, CueIn = 0, FadeIn = 0, FadeOut = 0, CueOut = 0, PlayUntil = 0;
  std::string Title;
  bool NoLogging = false;
};

// What a multiplexer is made of.
struct TMultiplexerSetup {
  TRef<IInstanceData> Instance;
  // The source's own mixer (decoding, ending with its last entry) with the device's region count.
  TRef<IBassMixer> Mixer;
  // The channel whose frames are heard: the own mixer, or the buffered source over it (0: the mixer).
  DWORD HeardChannel = 0;
  TRef<IMultiPlaylist> Items;
  // Regions whose entries are opened and played.
  TSetOfByte Regions;
  // Entries that cannot be opened become silence of their duration, with a warning.
  bool Failsafe = false;
  // Where the syncs post (the source's queue).
  TBassCallbackInfo* CallbackInfo = nullptr;
  TItemStartedEvent OnItemStarted;
  TItemStoppedEvent OnItemStopped;
};

// Not reference counted: owned by its source and used only under the source's lock.
class TBassStreamMultiplexer {
 public:
  // Opens every entry of the regions played and schedules them from MinCueIn. Raises EMessage
  // "Playlist must not be empty." for no entry and "Cannot handle item "%s": %s" for an entry that
  // cannot be opened without failsafe; whatever was opened is freed again.
  explicit TBassStreamMultiplexer(TMultiplexerSetup iSetup);
  // Reports every playing entry stopped and frees the entries' channels.
  ~TBassStreamMultiplexer();
  TBassStreamMultiplexer(const TBassStreamMultiplexer&) = delete;
  TBassStreamMultiplexer& operator=(const TBassStreamMultiplexer&) = delete;

  // Offsets, cue-ins and ends anew from iPlaylist (entries matched by their item), then MinCueIn and
  // the duration. The schedule stays until the next ResetAllChannels.
  void SyncInfo(const TRef<IMultiPlaylist>& iPlaylist) { ApplyTimes(ReadTimes(iPlaylist, Items())); }
  // The same in two steps, so that a source can read the entries before it takes its own lock:
  // ReadTimes takes the playlist's and the items' locks and nothing of the multiplexer's.
  std::vector<TRef<IPlaylistItem>> Items() const;
  static std::vector<TEntryTimes> ReadTimes(const TRef<IMultiPlaylist>& iPlaylist,
                                            const std::vector<TRef<IPlaylistItem>>& iItems);
  void ApplyTimes(const std::vector<TEntryTimes>& iTimes);
  // Schedules every entry so that frame 0 of the heard channel is container time iNewStartPos;
  // entries that ended before it are left out. Call it while the heard channel is not pulled by a
  // device. Raises EBassAudio "BASS_Mixer_StreamAddChannelEx: %s" (and the envelope's errors) when the
  // mixer refuses an entry; the entries scheduled until then stay.
  void ResetAllChannels(TTimeValue iNewStartPos);
  // Takes every entry out of the mixer and removes its syncs.
  void UnscheduleAll();
  // Every entry audible before a pause is reported started again, with a new identifier, heard
  // from iHeardFrame.
  void PlaybackStarted(int64_t iHeardFrame);
  // Every audible entry is reported stopped; iHeardFrame is the heard channel's frame now.
  void PlaybackPaused(int64_t iHeardFrame);
  // A start or stop sync of the heard channel reached the source; stale syncs are ignored.
  void SyncReached(HSYNC iSync);
  void SetEnded() { fEnded = true; }

  // ERangeError outside 0 .. ItemCount - 1.
  const TItemInfo& GetItemInfo(int iIndex) const;
  int ItemCount() const { return int(fInfo.size()); }
  TTimeValue Duration() const { return fDuration; }
  TTimeValue MinCueIn() const { return fMinCueIn; }
  TTimeValue StartPosition() const { return fStartPosTV; }
  bool Ended() const { return fEnded; }

 private:
  void OpenEntry(TItemInfo& ioInfo);
  void OpenSilence(TItemInfo& ioInfo, TTimeValue iDuration);
  void ScheduleEntry(TItemInfo& ioInfo, TTimeValue iStart);
  // How an entry of iChans channels joins region iRegion of the own mixer (flags 0, downmix or
  // matrix), from the channel count alone.
  void EntryMatrix(int iChans, int iRegion, TFloatArray& oMatrix, DWORD& oFlags) const;
  void ApplyEnvelope(const TItemInfo& iInfo);
  void Unschedule(TItemInfo& ioInfo);
  void Started(TItemInfo& ioInfo, int64_t iFrame);
  void Stopped(TItemInfo& ioInfo, int64_t iFrame);
  int64_t Frames(TTimeValue iSeconds) const;
  QWORD MixerBytes(TTimeValue iSeconds) const;
  void FreeEntries();

  TMultiplexerSetup fSetup;
  DWORD fMixerChannel = 0;
  DWORD fHeard = 0;
  int fRate = 0;
  int fChans = 0;
  bool fSplitRegions = false;
  // Sized once at construction.
  std::vector<TItemInfo> fInfo;
  TTimeValue fMinCueIn = 0;
  TTimeValue fDuration = 0;
  TTimeValue fStartPosTV = 0;
  bool fEnded = false;
  bool fPaused = false;
};

// What a multi-item source on a mixing device is made of.
struct TMultiSourceSetup {
  TRef<IPlaylistItem> Item;  // null: a new silence item stands for the container
  TRef<IMultiPlaylist> Items;
  TSetOfByte Regions;
  // The device's mixer; the source holds it (and so the device) while it lives.
  TRef<IBassMixer> DeviceMixer;
  // The region of the device mixer the source plays in.
  int Speakers = 0;
  bool Failsafe = false;
  // Read-ahead of the source's mixer; 0 when the device is rendered offline.
  DWORD BufferMs = 0;
  // Instead of a device mixer: the sound-card output whose speaker pair Speakers the source's
  // two-channel mixer plays on directly, with these flags (CreateNative).
  TRef<IBassNativePhysicalPlaybackDevice> PhysicalDevice;
  DWORD Flags = 0;
};

class TBassMultiAudioSource : public TBaseBassCueableSource, public virtual IMultiAudioSource {
  TARVOK_CLASS_ATTRIBUTES(TBassMultiAudioSource, ClassIDAttribute("BassMultiAudioSource"))
 public:
  // The mixer is made, the entries opened and scheduled after construction; errors raise there
  // and free what was made (the device mixer is released again).
  TBassMultiAudioSource(const TRef<IInstanceData>& iInstance, TMultiSourceSetup iSetup);
  // On a direct output: the source's mixer has the output's rate and two channels and plays on pair
  // iSpeakers, behind a read-ahead of iBufferMs. The output is held from here on; EBassAudio
  // "BASS_SetDevice: error %d (device %d)" when it cannot be selected.
  static TRef<TBassMultiAudioSource> CreateNative(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                                  const TRef<IMultiPlaylist>& iItems, const TSetOfByte& iRegions,
                                                  const TRef<IBassNativePhysicalPlaybackDevice>& iPhysicalDevice,
                                                  int32_t iSpeakers, DWORD iFlags, bool iFailsafe, DWORD iBufferMs);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Cue mode and loops jump within the heard channel, which the entries' schedule does not follow:
  // a multi source offers neither.
  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable, ascDynamicTitle}; }

  // IMultiAudioSource
  TTimeValue GetMinCueIn() override;
  TTimeValue FindPreviousOffset(TTimeValue iFrom, TTimeValue iBefore) override;
  TTimeValue FindNextOffset(TTimeValue iFrom, TTimeValue iBefore) override;
  TTimeValue GetItemOffset(int iIndex) override;
  void SyncPlaylist(const TRef<IMultiPlaylist>& iPlaylist) override;

  // For tests and views: a copy of one entry (ERangeError outside the entries), their count, and the
  // source's own mixer.
  TItemInfo GetItemInfo(int iIndex);
  int GetItemCount();
  DWORD GetMixerChannel() { return GetValue(fMixerChannel); }

 protected:
  void CreateChannel() override;
  void PrepareChannel() override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoReset(bool iHookMode) override;
  // Also marks the multiplexer ended; the one end report of the source.
  void DoEOF() override;
  TTimeValue DoGetDuration() override;
  TTimeValue DoGetPosition() override;
  void DoSetPosition(TTimeValue iValue) override;
  std::string DoGetDynamicTitle() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  // Schedules from container time iStart (source position iPosition) and moves the cue syncs
  // along; the source is out of the device mixer meanwhile.
  void Reposition(TTimeValue iStart, TTimeValue iPosition);
  // While the buffered source's worker reads the own mixer, the mixer's frames move under a
  // change of the schedule; this lets the worker run dry on an empty mixer first.
  void QuiesceReader();
  void PlugIn();
  void Unplug();
  int64_t HeardFrame();
  // Under the source's lock (a sync's handler): the entry is known by its copies, the source's item
  // is read only when its lock is free at once.
  void EntryStarted(const TItemInfo& iEntry);
  void EntryStopped(const TItemInfo& iEntry, TTimeValue iDuration);
  bool LogsEntry(const TItemInfo& iEntry);

  TMultiSourceSetup fSetup;
  // The output held while the source plays on it directly.
  TDirectOutput fDirect;
  DWORD fFlags = 0;
  TRef<IBassMixer> fChannelMixer;
  DWORD fMixerChannel = 0;
  DWORD fBuffered = 0;
  std::unique_ptr<TBassStreamMultiplexer> fMultiplexer;
  std::string fLastStartedTitle;
  // Whether the source's item may be logged, as read last.
  bool fItemLogs = true;
  DWORD fMatrixFlags = 0;
  TFloatArray fMatrix;
  bool fPluggedIn = false;
};

}  // namespace tarvok
