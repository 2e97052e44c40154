// The multi-item source and its multiplexer: opening entries (with failsafe silence), the time line,
// scheduling entries into the own mixer with their envelopes and matrices, the audible runs and
// their logging, positioning and jumps between entries.
#include "sound/multi_item_source.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "audio/buffered_source.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/envelope.h"
#include "playlist/file_playlist_item.h"
#include "playlist/simple_items.h"
#include "playlist/virtual_wav.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// How much the read-ahead holds before the source goes on after a positioning, and how long that
// may take; and how long the worker may take to run dry on the emptied mixer.

// Frames of a channel's own rate (whole frames, rounded to the nearest).
QWORD ChannelBytes(DWORD iChannel, TTimeValue iSeconds) {
  // The result is in bytes of 32-bit float samples: 1.5 s of a 44100 Hz stereo channel are 66150
  // frames, or 529200 bytes. Negative times and unknown channels give 0.
  BASS_CHANNELINFO info;
  if (!BASS_ChannelGetInfo(iChannel, &info)) return 0;
  const double frames = std::max(0.0, std::round(iSeconds * info.freq));
  return QWORD(frames) * info.chans * 4;
}

TTimeValue ChannelSeconds(DWORD iChannel, QWORD iBytes) { return BASS_ChannelBytes2Seconds(iChannel, iBytes); }

}  // namespace

// ---- TBassStreamMultiplexer ----------------------------------------------------------------------------

TBassStreamMultiplexer::TBassStreamMultiplexer(TMultiplexerSetup iSetup) : fSetup(std::move(iSetup)) {
  fMixerChannel = fSetup.Mixer->GetChannel();
  // Syncs are set on the channel that is heard. With a read-ahead that is the buffered channel,
  // since the mixer itself runs ahead of what is being played.
  fHeard = fSetup.HeardChannel != 0 ? fSetup.HeardChannel : fMixerChannel;
  fRate = fSetup.Mixer->GetSamplerate();
  fChans = fSetup.Mixer->GetChannelCount();
  fSplitRegions = fSetup.Mixer->GetRegionCount() > 1;
  if (fRate <= 0 || fChans <= 0) throw EBassAudio(Tr("The source's mixer has no format"));
  {
    // The list stays locked only while its entries are copied; the files are opened afterwards,
    // without holding it.
    TListReadLock lock(fSetup.Items.Get());
    const int count = fSetup.Items->GetCount();
    if (count == 0) throw EMessage(Tr("Playlist must not be empty."));
    fInfo.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
      TItemInfo& info = fInfo[size_t(i)];
      info.Item = fSetup.Items->GetItem(i);
      TRef<IMultiPlaylistItemMetadata> metadata = fSetup.Items->GetMetadata(i);
      info.Offset = metadata->GetOffset();
      // The region indexes a set of bytes, so it is forced into range: -1 becomes 0 and 300
      // becomes 255.
      info.Region = uint8_t(std::clamp(metadata->GetRegion(), 0, 255));
    }
  }
  try {
    for (TItemInfo& info : fInfo) {
      // An entry of another region gets no channel, and ScheduleEntry passes over it for that
      // reason, but it stays in fInfo and its times still count in ApplyTimes.
      if (fSetup.Regions.test(info.Region))
        OpenEntry(info);
      else
        info.Duration = info.Item->GetDuration();
    }
    // Runs after the loop, when OpenEntry has already written the length of each opened entry back
    // into its item.
    SyncInfo(fSetup.Items);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the entries opened so far have to be
    // freed here.
    FreeEntries();
    throw;
  }
}

TBassStreamMultiplexer::~TBassStreamMultiplexer() { FreeEntries(); }

// The channel is freed before its stream reference is dropped, because the decoder reads through a
// raw pointer to that stream. Clearing both fields lets this run twice.
void TBassStreamMultiplexer::FreeEntries() {
  for (TItemInfo& info : fInfo) {
    // Freeing a channel takes it out of the mixer and removes its syncs.
    if (info.Channel != 0) BASS_StreamFree(info.Channel);
    info.Channel = 0;
    info.Stream = nullptr;
  }
}

void TBassStreamMultiplexer::OpenSilence(TItemInfo& ioInfo, TTimeValue iDuration) {
  TRef<IFileData> silence(MakeRef<TSilenceFileData>(fSetup.Instance, std::max<TTimeValue>(0, iDuration)).Get());
  ioInfo.Stream = TRef<IStream>(MakeRef<TFileDataStream>(silence).Get());
  // Only the raw IStream pointer goes to the decoder; ioInfo.Stream keeps the object alive and
  // must outlast the channel.
  ioInfo.Channel = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                             &StreamFileProcs, static_cast<IStream*>(ioInfo.Stream.Get()));
  if (ioInfo.Channel == 0) {
    ioInfo.Stream = nullptr;
    RaiseBassError("BASS_StreamCreateFile");
  }
}

// On return the entry has a decoding channel, either of its file or of silence; otherwise this
// raises and the constructor frees everything opened so far.
void TBassStreamMultiplexer::OpenEntry(TItemInfo& ioInfo) {
  const TRef<IPlaylistItem>& item = ioInfo.Item;
  try {
    if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item)) {
      TRef<IFileData> data = file->CreateFileData();
      ioInfo.Stream = TRef<IStream>(MakeRef<TFileDataStream>(data).Get());
      DWORD flags = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;
      // The prescan costs time at opening but gives an exact length and exact seeks for variable
      // bit rates, which the schedule depends on.
      if (item->GetOptions().Contains(pioVBR)) flags |= BASS_STREAM_PRESCAN;
      ioInfo.Channel =
          BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, flags, &StreamFileProcs, static_cast<IStream*>(ioInfo.Stream.Get()));
      if (ioInfo.Channel == 0) {
        ioInfo.Stream = nullptr;
        RaiseBassError("BASS_StreamCreateFile");
      }
    } else if (Supports<ISilencePlaylistItem>(item)) {
      OpenSilence(ioInfo, item->GetDuration());
    } else {
      // Thrown inside the try, so an unsupported item type also becomes silence under failsafe.
      throw EMessage(Tr("Invalid item type"));
    }
  } catch (const std::exception& e) {
    // A missing file fails before the decoder is asked; failsafe covers it as it covers a refused one.
    if (!fSetup.Failsafe)
      throw EMessage(Format(Tr("Cannot handle item \"%s\": %s"), item->GetSummary().c_str(), e.what()));
    SystemLog(lcWarning, Format(Tr("Error opening item \"%s\": %s. Playing silence instead."),
                                item->GetSummary().c_str(), e.what()));
    // The silence lasts as long as the item claims to, so the gap has the length the entry would
    // have had. An error here leaves the handler and is not covered by failsafe.
    OpenSilence(ioInfo, item->GetDuration());
  }
  {
    // The envelope is copied as plain levels under the item's lock, which is released before
    // SetDuration changes the item below.
    TReadLock lock(*item);
    if (TRef<IEnvelope> own = item->GetVolumeEnvelope()) ioInfo.Envelope = own->GetLevels();
  }
  const QWORD length = BASS_ChannelGetLength(ioInfo.Channel, BASS_POS_BYTE);
  // BASS reports an unknown length as all bits set; then the item's own duration is kept instead
  // of a converted error value.
  ioInfo.Duration = length == ~QWORD(0) ? item->GetDuration() : ChannelSeconds(ioInfo.Channel, length);
  item->SetDuration(ioInfo.Duration);
  // The amplification is set as the channel's volume and the fades as a mixer envelope, so the two
  // multiply and neither overwrites the other.
  BASS_ChannelSetAttribute(ioInfo.Channel, BASS_ATTRIB_VOL, DBToGain(item->GetAmplification()));
  BASS_CHANNELINFO info;
  if (BASS_ChannelGetInfo(ioInfo.Channel, &info)) ioInfo.ChannelCount = int32_t(info.chans);
}

std::vector<TRef<IPlaylistItem>> TBassStreamMultiplexer::Items() const {
  std::vector<TRef<IPlaylistItem>> items;
  items.reserve(fInfo.size());
  for (const TItemInfo& info : fInfo) items.push_back(info.Item);
  return items;
}

// Touches no multiplexer state, so SyncPlaylist can call it without the source's lock. The result
// has one element for each element of iItems, in the same order, and ApplyTimes relies on that.
std::vector<TEntryTimes> TBassStreamMultiplexer::ReadTimes(const TRef<IMultiPlaylist>& iPlaylist,
                                                           const std::vector<TRef<IPlaylistItem>>& iItems) {
  std::map<IPlaylistItem*, TTimeValue> offsets;
  if (iPlaylist) {
    // The list's lock ends with this block, before the items are locked one by one below.
    TListReadLock lock(iPlaylist.Get());
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
      offsets.emplace(iPlaylist->GetItem(i).Get(), iPlaylist->GetMetadata(i)->GetOffset());
  }
  std::vector<TEntryTimes> times(iItems.size());
  for (size_t i = 0; i < iItems.size(); ++i) {
    TEntryTimes& entry = times[i];
    const TRef<IPlaylistItem>& item = iItems[i];
    // An item that is no longer in the playlist keeps Listed false, and ApplyTimes then leaves its
    // previous offset alone.
    if (auto found = offsets.find(item.Get()); found != offsets.end()) {
      entry.Listed = true;
      entry.Offset = found->second;
    }
    TReadLock lock(*item);
    entry.CueIn = item->GetCuePosition(ptCueIn);
    entry.FadeIn = item->GetCuePosition(ptFadeIn);
    entry.FadeOut = item->GetCuePosition(ptFadeOut);
    entry.CueOut = item->GetCuePosition(ptCueOut);
    entry.PlayUntil = item->GetFadeEnd();
    entry.Title = item->GetTitle();
    entry.NoLogging = item->GetOptions().Contains(pioNoLogging);
  }
  return times;
}

// Only changes the stored times; entries already in the mixer keep their old schedule until
// ResetAllChannels runs.
void TBassStreamMultiplexer::ApplyTimes(const std::vector<TEntryTimes>& iTimes) {
  fMinCueIn = 0;
  fDuration = 0;
  bool first = true;
  for (size_t i = 0; i < fInfo.size() && i < iTimes.size(); ++i) {
    TItemInfo& info = fInfo[i];
    const TEntryTimes& entry = iTimes[i];
    if (entry.Listed) info.Offset = entry.Offset;
    info.CueIn = entry.CueIn;
    info.FadeIn = entry.FadeIn;
    info.FadeOut = entry.FadeOut;
    info.CueOut = entry.CueOut;
    info.PlayUntil = entry.PlayUntil;
    info.Title = entry.Title;
    info.NoLogging = entry.NoLogging;
    const TTimeValue start = info.Offset + info.CueIn;
    // The first entry sets the minimum outright, since the initial 0 would win over any later
    // start. Offsets 0 and 5 with cue-ins 2 and 1 start at 2 and 6, so the minimum is 2.
    fMinCueIn = first ? start : std::min(fMinCueIn, start);
    fDuration = std::max(fDuration, info.Offset + std::max<TTimeValue>(0, info.PlayUntil - info.CueIn));
    first = false;
  }
}

int64_t TBassStreamMultiplexer::Frames(TTimeValue iSeconds) const {
  // Negative times count as 0 and the rest is rounded to the nearest frame: 1.5 s at 48000 Hz are
  // 72000 frames.
  return int64_t(std::llround(std::max(0.0, iSeconds) * fRate));
}

// Bytes in the mixer's format, not the entry's: those 72000 frames are 576000 bytes in a stereo
// float mixer. ChannelBytes is the counterpart for an entry's own format.
QWORD TBassStreamMultiplexer::MixerBytes(TTimeValue iSeconds) const { return QWORD(Frames(iSeconds)) * fChans * 4; }

// Takes the entry out of the mixer but keeps its channel open, so that ScheduleEntry can add it
// again. With the sync handles zeroed, a message for a removed sync that arrives late no longer
// matches this entry.
void TBassStreamMultiplexer::Unschedule(TItemInfo& ioInfo) {
  if (ioInfo.StartSync != 0) BASS_ChannelRemoveSync(fHeard, ioInfo.StartSync);
  if (ioInfo.StopSync != 0) BASS_ChannelRemoveSync(fHeard, ioInfo.StopSync);
  ioInfo.StartSync = ioInfo.StopSync = 0;
  ioInfo.StartFrame = ioInfo.StopFrame = -1;
  if (ioInfo.Channel != 0) BASS_Mixer_ChannelRemove(ioInfo.Channel);
}

void TBassStreamMultiplexer::UnscheduleAll() {
  for (TItemInfo& info : fInfo) Unschedule(info);
}

// Rebuilds the schedule so that frame 0 of the mixer stands for iNewStartPos on the time line.
// Nothing may pull the mixer meanwhile; Reposition sees to that.
void TBassStreamMultiplexer::ResetAllChannels(TTimeValue iNewStartPos) {
  UnscheduleAll();
  fStartPosTV = iNewStartPos;
  fEnded = false;
  // With the pause mark cleared, the next PlaybackStarted reports nothing, and the entries are
  // announced by their new start syncs instead.
  fPaused = false;
  BASS_ChannelSetPosition(fMixerChannel, 0, BASS_POS_BYTE);
  for (TItemInfo& info : fInfo) {
    info.PlayingWhenPaused = false;
    ScheduleEntry(info, iNewStartPos);
  }
}

void TBassStreamMultiplexer::ScheduleEntry(TItemInfo& ioInfo, TTimeValue iStart) {
  if (ioInfo.Channel == 0) return;
  TFloatArray matrix;
  DWORD flags = 0;
  // A mixer with a single region plays the entries of all selected regions over the same channels,
  // so the region counts only when the mixer is split.
  EntryMatrix(ioInfo.ChannelCount, fSplitRegions ? ioInfo.Region : 0, matrix, flags);
  const TTimeValue start = ioInfo.Offset + ioInfo.CueIn;
  int64_t delay = 0, length = 0;
  TTimeValue envelopeAt = 0;
  // Take an entry with offset 10, cue-in 2 and play-until 30, audible from 12 to 40. From 5 it is
  // delayed by 7 s and plays 28 s from its cue-in. From 20 it starts at once, 10 s into the item,
  // for 20 s. From 40 on it is left out.
  if (start > iStart) {
    delay = Frames(start - iStart);
    length = Frames(ioInfo.PlayUntil - ioInfo.CueIn);
    envelopeAt = ioInfo.CueIn;
  } else if (iStart < ioInfo.Offset + ioInfo.PlayUntil) {
    envelopeAt = iStart - ioInfo.Offset;
    length = Frames(ioInfo.PlayUntil - envelopeAt);
  }
  // Ended before the start, or nothing to play: a length of 0 would mean "never cut".
  if (length <= 0) return;
  // The seek is in the entry's own rate and format, whereas delay and length below are in the
  // mixer's; mixing them up would shift every entry whose rate differs.
  BASS_ChannelSetPosition(ioInfo.Channel, ChannelBytes(ioInfo.Channel, envelopeAt), BASS_POS_BYTE);
  const QWORD frameBytes = QWORD(fChans) * 4;
  const char* addCall = delay > 0 ? "BASS_Mixer_StreamAddChannelEx" : "BASS_Mixer_StreamAddChannel";
  BassCheck(addCall, BASS_Mixer_StreamAddChannelEx(fMixerChannel, ioInfo.Channel, flags, QWORD(delay) * frameBytes,
                                                   QWORD(length) * frameBytes));
  // The mixer is not pulled while the schedule changes, so the matrix is in place before any frame.
  if (flags & BASS_MIXER_MATRIX) BASS_Mixer_ChannelSetMatrix(ioInfo.Channel, matrix);
  ApplyEnvelope(ioInfo);
  // The envelope's nodes count from the beginning of the item, so an entry entered midway must
  // have its envelope moved to the same point, or its fade-in would start over.
  BassCheck("BASS_Mixer_SetEnvelopePos",
            BASS_Mixer_ChannelSetEnvelopePos(ioInfo.Channel, BASS_MIXER_ENV_VOL, MixerBytes(envelopeAt)));
  ioInfo.StartFrame = delay;
  ioInfo.StopFrame = delay + length;
  // An entry that is already under way has a start frame of 0, so its sync is due as soon as
  // playback begins. The handles are kept because SyncReached finds the entry by them.
  ioInfo.StartSync = BASS_ChannelSetSync(fHeard, BASS_SYNC_POS, QWORD(ioInfo.StartFrame) * frameBytes,
                                         &BassMultiStartSyncProc, fSetup.CallbackInfo);
  ioInfo.StopSync = BASS_ChannelSetSync(fHeard, BASS_SYNC_POS, QWORD(ioInfo.StopFrame) * frameBytes,
                                        &BassMultiStopSyncProc, fSetup.CallbackInfo);
  // Without both syncs the entry would sound but its start or end would go unreported, so this
  // counts as a failure.
  if (ioInfo.StartSync == 0 || ioInfo.StopSync == 0) RaiseBassError("BASS_ChannelSetSync");
}

void TBassStreamMultiplexer::EntryMatrix(int iChans, int iRegion, TFloatArray& oMatrix, DWORD& oFlags) const {
  const int regions = std::max(1, fSetup.Mixer->GetRegionCount());
  // Regions split the mixer evenly: 4 channels in 2 regions give region 0 the channels 1 and 2,
  // and region 1 the channels 3 and 4.
  const int perRegion = fChans / regions;
  oMatrix.assign(size_t(std::max(0, iChans)) * size_t(fChans), 0.0f);
  oFlags = 0;
  // With equal channel counts the default routing already maps one to one, so no matrix is needed.
  if (iChans <= 0 || iChans == fChans) return;
  // The layer's default routing spreads an entry over every channel of a larger mixer; an entry
  // belongs on its region's channels, and on the first ones when the mixer lacks its region.
  oFlags = BASS_MIXER_MATRIX;
  if (iRegion < regions) {
    // A wider entry in a mono or stereo mixer, such as 6 channels into 2, is left to the layer's
    // own downmix. The matrix then stays all zero and ScheduleEntry does not set it.
    if (regions == 1 && perRegion < iChans && perRegion <= 2) {
      oFlags = BASS_MIXER_DOWNMIX;
      return;
    }
    // The matrix has one row per mixer channel and one column per entry channel, so the offset
    // skips the rows of earlier regions: a stereo entry in region 1 with 2 channels per region
    // begins at index 4, the row of the third mixer channel.
    BuildChannelMatrix(iChans, perRegion, iRegion * iChans * perRegion, oMatrix);
  } else {
    // Puts ones on the diagonal: a stereo entry sets indexes 0 and 3, which feeds the first two
    // mixer channels and leaves the others silent.
    for (int c = 0; c < std::min(iChans, fChans); ++c) oMatrix[size_t(c * iChans + c)] = 1.0f;
  }
}

void TBassStreamMultiplexer::ApplyEnvelope(const TItemInfo& iInfo) {
  const TRef<IPlaylistItem>& item = iInfo.Item;
  const TTimeValue duration = iInfo.Duration;
  // The item's lock comes before the source's, which a reposition holds: the envelope is read again
  // only when the item is free at once; else the copy read last stands.
  if (item->TryBeginRead()) {
    try {
      TRef<IEnvelope> own = item->GetVolumeEnvelope();
      // An item that has lost its envelope clears the copy, so the old levels do not live on.
      iInfo.Envelope = own ? std::optional<TEnvelopeLevels>(own->GetLevels()) : std::nullopt;
    } catch (...) {
      item->EndRead();
      throw;
    }
    item->EndRead();
  }
  // Plain levels, not envelope objects: their locks come before the source's, which is held here.
  TEnvelopeLevels envelope = iInfo.Envelope ? *iInfo.Envelope : TEnvelopeLevels{};
  // The fades are envelopes of their own, merged in so that the item's envelope adds to them in dB.
  if (iInfo.CueIn < iInfo.FadeIn)
    envelope = envelope.Merge(TEnvelopeLevels::Of({{0, -999.0f}, {iInfo.CueIn, -999.0f}, {iInfo.FadeIn, 0.0f}}), duration);
  // With a fade-out at 25, play-until 30 and a duration of 40, the level falls from 0 dB at 25 to
  // -999 dB at 30 and stays there to the end. A fade-out at 0 or past the duration adds nothing.
  if (iInfo.FadeOut > 0 && iInfo.FadeOut <= duration)
    envelope = envelope.Merge(
        TEnvelopeLevels::Of({{iInfo.FadeOut, 0.0f}, {iInfo.PlayUntil, -999.0f}, {duration, -999.0f}}), duration);
  const std::vector<TTimeValue>& positions = envelope.Positions;
  const std::vector<float>& values = envelope.Values;
  const size_t count = std::min(positions.size(), values.size());
  std::vector<BASS_MIXER_NODE> nodes;
  if (count > 0) {
    nodes.reserve(count + 2);
    // An envelope that begins late or ends early is completed with full gain at 0 and at the
    // item's end, which is why two extra nodes are reserved.
    if (positions[0] > 0) nodes.push_back({0, 1.0f});
    for (size_t i = 0; i < count; ++i) nodes.push_back({MixerBytes(positions[i]), DBToGain(values[i])});
    if (positions[count - 1] < duration) nodes.push_back({MixerBytes(duration), 1.0f});
  }
  BassCheck("BASS_Mixer_ChannelSetEnvelope",
            BASS_Mixer_ChannelSetEnvelope(iInfo.Channel, BASS_MIXER_ENV_VOL, nodes.data(), DWORD(nodes.size())));
}

// Opens an audible run. The check makes a repeated report harmless, and each run gets an
// identifier of its own, so an entry that is paused and resumed yields two runs.
void TBassStreamMultiplexer::Started(TItemInfo& ioInfo, int64_t iFrame) {
  if (ioInfo.Playing) return;
  ioInfo.Playing = true;
  ioInfo.PlaybackGUID = CreateGUIDString();
  ioInfo.PlaybackStartPos = iFrame;
  if (fSetup.OnItemStarted) fSetup.OnItemStarted(ioInfo);
}

void TBassStreamMultiplexer::Stopped(TItemInfo& ioInfo, int64_t iFrame) {
  if (!ioInfo.Playing) return;
  ioInfo.Playing = false;
  // The length is measured in heard frames, not by the clock: a run from frame 96000 to 240000 at
  // 48000 Hz lasts 3 s. A stop frame before the start counts as 0.
  const TTimeValue heard = double(std::max<int64_t>(0, iFrame - ioInfo.PlaybackStartPos)) / fRate;
  if (fSetup.OnItemStopped) fSetup.OnItemStopped(ioInfo, heard);
}

void TBassStreamMultiplexer::SyncReached(HSYNC iSync) {
  // 0 is the value of an entry without syncs, so it would match the first unscheduled one.
  if (iSync == 0) return;
  for (TItemInfo& info : fInfo) {
    if (info.StartSync == iSync) {
      // Heard just before a pause: the start that follows the pause reports it.
      if (fPaused)
        info.PlayingWhenPaused = true;
      else
        Started(info, info.StartFrame);
      // The scheduled frame is reported rather than the current one, so a message handled late
      // does not distort the logged time.
      return;
    }
    if (info.StopSync == iSync) {
      if (fPaused)
        info.PlayingWhenPaused = false;
      else
        Stopped(info, info.StopFrame);
      return;
    }
  }
}

void TBassStreamMultiplexer::PlaybackPaused(int64_t iHeardFrame) {
  for (TItemInfo& info : fInfo) {
    // Remembered first, because Stopped clears Playing. Each audible entry's run ends at the pause
    // and PlaybackStarted opens a new one.
    info.PlayingWhenPaused = info.Playing;
    Stopped(info, iHeardFrame);
  }
  fPaused = true;
}

void TBassStreamMultiplexer::PlaybackStarted(int64_t iHeardFrame) {
  // True on a first start and after a reposition; the start syncs then report the entries.
  if (!fPaused) return;
  fPaused = false;
  for (TItemInfo& info : fInfo) {
    if (info.PlayingWhenPaused) Started(info, iHeardFrame);
    info.PlayingWhenPaused = false;
  }
}

const TItemInfo& TBassStreamMultiplexer::GetItemInfo(int iIndex) const {
  if (iIndex < 0 || iIndex >= ItemCount())
    throw ERangeError(Format(Tr("List index out of bounds (%d)"), iIndex));
  return fInfo[size_t(iIndex)];
}

// ---- TBassMultiAudioSource ---------------------------------------------------------------------------

namespace {
TRef<IPlaylistItem> ItemOrSilence(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem) {
  // The base class gets a real item in any case; a silence item takes the place of a missing one.
  if (iItem) return iItem;
  return TRef<IPlaylistItem>(CreateSilencePlaylistItem(iInstance).Get());
}
}  // namespace

TBassMultiAudioSource::TBassMultiAudioSource(const TRef<IInstanceData>& iInstance, TMultiSourceSetup iSetup)
    : TBaseBassCueableSource(iInstance, ItemOrSilence(iInstance, iSetup.Item)), fSetup(std::move(iSetup)) {
  // The members are checked here because iSetup has been moved from by now. Either a device mixer
  // or a physical device is needed, and the physical one takes precedence.
  if (!fSetup.DeviceMixer && !fSetup.PhysicalDevice) throw EBassAudio("A multi source needs a mixer");
  if (!fSetup.Items) throw EMessage(Tr("Playlist must not be empty."));
  if (fSetup.PhysicalDevice) fDirect = TDirectOutput::Open(fSetup.PhysicalDevice, fSetup.Speakers);
}

TRef<TBassMultiAudioSource> TBassMultiAudioSource::CreateNative(
    const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
    const TSetOfByte& iRegions, const TRef<IBassNativePhysicalPlaybackDevice>& iPhysicalDevice, int32_t iSpeakers,
    DWORD iFlags, bool iFailsafe, DWORD iBufferMs) {
  // A null DeviceMixer together with a physical device selects the direct branches in
  // CreateChannel, PrepareChannel, PlugIn and Unplug.
  return MakeRef<TBassMultiAudioSource>(iInstance, TMultiSourceSetup{.Item = iItem,
                                                                     .Items = iItems,
                                                                     .Regions = iRegions,
                                                                     .DeviceMixer = nullptr,
                                                                     .Speakers = iSpeakers,
                                                                     .Failsafe = iFailsafe,
                                                                     .BufferMs = iBufferMs,
                                                                     .PhysicalDevice = iPhysicalDevice,
                                                                     .Flags = iFlags});
}

void TBassMultiAudioSource::AfterConstruction() { TBaseBassCueableSource::AfterConstruction(); }

void TBassMultiAudioSource::BeforeDestruction() {
  // From here on DoStop and DoProcessMessage return early, so late messages no longer reach the
  // multiplexer.
  MarkDeleting();
  InUpdate(*this, [&] {
    if (fMultiplexer) {
      // Ends the open runs while the heard position can still be read, so that their logs are
      // closed; only then is the channel taken off its output.
      fMultiplexer->PlaybackPaused(HeardFrame());
      Unplug();
    }
  });
  std::unique_ptr<TBassStreamMultiplexer> multiplexer;
  // The pointer is taken under the lock but the multiplexer is destroyed outside it, so its
  // channels are freed without the source being locked. Other methods see null from then on.
  InUpdate(*this, [&] { multiplexer = std::move(fMultiplexer); });
  multiplexer.reset();
  TBaseBassCueableSource::BeforeDestruction();
  fChannelMixer = nullptr;
  // After the channel left the device mixer (or the output): the release may close the device.
  fSetup.DeviceMixer = nullptr;
  fDirect.Locker = nullptr;
}

void TBassMultiAudioSource::CreateChannel() {
  const bool direct = fSetup.PhysicalDevice != nullptr;
  const DWORD rate = DWORD(direct ? fSetup.PhysicalDevice->GetSampleRate() : fSetup.DeviceMixer->GetSamplerate());
  const DWORD chans = direct ? 2 : DWORD(fSetup.DeviceMixer->GetChannelCount());
  const int regions = direct ? 1 : fSetup.DeviceMixer->GetRegionCount();
  fFlags = direct ? fSetup.Flags : fManager->GetCreateFlags(fItem);
  fMixed = true;
  if (direct) fDirect.Select();
  // The mixer is a decoding channel that yields data only when pulled, and it ends once it has no
  // active source; QuiesceReader relies on that end.
  fMixerChannel = BASS_Mixer_StreamCreate(rate, chans, fFlags | BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
  if (fMixerChannel == 0) RaiseBassError("BASS_Mixer_StreamCreate");
  fChannel = fMixerChannel;
  if (fSetup.BufferMs > 0) {
    const DWORD buffered = BufferedStreamCreate(fMixerChannel, fSetup.BufferMs);
    if (buffered == 0) RaiseBassError("BufferedStreamCreate");
    // The buffered source owns the mixer from here on and frees it with itself.
    fBuffered = fChannel = buffered;
  }
  // This wrapper only tells the multiplexer the handle, format and regions; without OnRelease it
  // releases nothing when it goes.
  fChannelMixer = TRef<IBassMixer>(
      MakeRef<TBassMixer>(fInstance, TBassMixerSetup{.Channel = fMixerChannel,
                                                     .RegionCount = std::max(1, regions),
                                                     .OnRelease = nullptr,
                                                     .MixerID = 0})
          .Get());
  // The multiplexer keeps a pointer to fCallbackInfo and callbacks bound to this object, so it
  // must not outlive the source; BeforeDestruction destroys it in time.
  fMultiplexer = std::make_unique<TBassStreamMultiplexer>(TMultiplexerSetup{
      .Instance = fInstance,
      .Mixer = fChannelMixer,
      .HeardChannel = fChannel,
      .Items = fSetup.Items,
      .Regions = fSetup.Regions,
      .Failsafe = fSetup.Failsafe,
      .CallbackInfo = &fCallbackInfo,
      .OnItemStarted = [this](const TItemInfo& iEntry) { EntryStarted(iEntry); },
      .OnItemStopped = [this](const TItemInfo& iEntry, TTimeValue iDuration) { EntryStopped(iEntry, iDuration); }});
}

void TBassMultiAudioSource::PrepareChannel() {
  TBaseBassCueableSource::PrepareChannel();
  // The routing is worked out once and kept, because PlugIn needs it again at every start.
  fMatrix.clear();
  fMatrixFlags = 0;
  if (fSetup.DeviceMixer)
    GetMixerMatrix(*fSetup.DeviceMixer, fChannel, fSetup.Speakers, fMatrix, fMatrixFlags);
  else
    fDirect.Bind(fChannel);
  // Schedules the entries from the earliest cue-in, so the source stands ready at position 0.
  Reposition(fMultiplexer->MinCueIn(), 0);
}

void TBassMultiAudioSource::QuiesceReader() {
  // Without a read-ahead nothing pulls the mixer while the source is unplugged.
  if (fBuffered == 0) return;
  // A fresh request makes the worker read the emptied mixer, which ends at once; it then leaves the
  // mixer alone until the next request, and the schedule can change under a still position. The
  // request lands off frame 0 so that the one from frame 0 afterwards is a request too (a seek to
  // where a channel is already is none).
  const QWORD frameBytes = QWORD(std::max<DWORD>(1, fChannelInfo.chans)) * 4;
  // A stereo float frame has 8 bytes, so the target is byte 8, or byte 16 when the channel already
  // stands at 8; it is never 0 and never the current position.
  const QWORD aside = BASS_ChannelGetPosition(fBuffered, BASS_POS_BYTE) == frameBytes ? 2 * frameBytes : frameBytes;
  BASS_ChannelSetPosition(fBuffered, aside, BASS_POS_BYTE);
  // More than an empty mixer ever yields: the wait ends only when the worker has seen the end.
  if (!BufferedStreamPrebuffer(fBuffered, DWORD(BASS_ChannelSeconds2Bytes(fBuffered, kPrebufferSeconds)),
                               kPrebufferTimeoutMs))
    Trace("multi source: the read-ahead did not run dry after %u ms", unsigned(kPrebufferTimeoutMs));
}

// iStart is on the time line and iPosition is what the source reports: with an earliest cue-in of
// 2, a seek to 10 passes 12 and 10. The source must be unplugged, as nothing else may pull the
// mixer during the change.
void TBassMultiAudioSource::Reposition(TTimeValue iStart, TTimeValue iPosition) {
  // The mixer has to be emptied first, since only an empty one ends and lets the reader run dry.
  fMultiplexer->UnscheduleAll();
  QuiesceReader();
  // The cue syncs move along even when an entry is refused, so the source stays usable.
  auto finish = [&] {
    if (fBuffered != 0) {
      // Going back to frame 0 sets the worker reading again, now from the new schedule; the wait
      // then gives it a head start before playback.
      BASS_ChannelSetPosition(fBuffered, 0, BASS_POS_BYTE);
      if (!BufferedStreamPrebuffer(fBuffered, DWORD(BASS_ChannelSeconds2Bytes(fBuffered, kPrebufferSeconds)),
                                   kPrebufferTimeoutMs))
        Trace("multi source: read-ahead not filled after %u ms", unsigned(kPrebufferTimeoutMs));
    }
    SetCueOffset(iPosition);
    if (TRef<IBassCueData> cueData = Supports<IBassCueData>(fCueData)) cueData->SetStartPos(iPosition);
  };
  try {
    fMultiplexer->ResetAllChannels(iStart);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

int64_t TBassMultiAudioSource::HeardFrame() {
  // Inside a device mixer the position query allows for that mixer's own buffering and so gives
  // what is heard, not what has been decoded.
  const QWORD bytes = fPluggedIn ? BASS_Mixer_ChannelGetPosition(fChannel, BASS_POS_BYTE)
                                 : BASS_ChannelGetPosition(fChannel, BASS_POS_BYTE);
  const QWORD frameBytes = QWORD(std::max<DWORD>(1, fChannelInfo.chans)) * 4;
  // A failed query returns all bits set and counts as frame 0, so it does not become a huge
  // position.
  return bytes == ~QWORD(0) ? 0 : int64_t(bytes / frameBytes);
}

void TBassMultiAudioSource::PlugIn() {
  if (fPluggedIn) return;
  if (fSetup.DeviceMixer)
    JoinDeviceMixer(fSetup.DeviceMixer->GetChannel(), fChannel, fMatrixFlags, fMatrix);
  else
    BassCheck("BASS_ChannelPlay", BASS_ChannelPlay(fChannel, false));
  // Set only after the join succeeded; if it raises, the source still counts as unplugged and can
  // be started again.
  fPluggedIn = true;
}

void TBassMultiAudioSource::Unplug() {
  if (!fPluggedIn) return;
  // The source's frames are the device mixer's (same rate), so what was pulled was heard: no
  // position to restore, and the own mixer's time line stays as scheduled. The same holds on a
  // direct output, whose stage for the channel has the output's rate.
  if (fSetup.DeviceMixer)
    BASS_Mixer_ChannelRemove(fChannel);
  else
    BASS_ChannelStop(fChannel);
  fPluggedIn = false;
}

void TBassMultiAudioSource::DoStart() {
  BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, VolumeGain());
  // Comes before PlugIn: the pause mark must be gone before frames flow, or a start sync would be
  // held back as if the source were still paused.
  fMultiplexer->PlaybackStarted(HeardFrame());
  PlugIn();
}

void TBassMultiAudioSource::DoPause() {
  // The heard position must be read while the channel is still plugged in, because HeardFrame
  // chooses its query by that state.
  fMultiplexer->PlaybackPaused(HeardFrame());
  Unplug();
}

void TBassMultiAudioSource::DoStop() {
  // During destruction BeforeDestruction ends the runs and unplugs by itself; rescheduling then
  // would be wasted and could meet a multiplexer that is gone.
  if (Deleting()) return;
  DoPause();
  CancelFade();
  fLastStartedTitle.clear();
  Reposition(fMultiplexer->MinCueIn(), 0);
}

void TBassMultiAudioSource::DoReset(bool) { DoSetPosition(0); }

void TBassMultiAudioSource::DoEOF() {
  if (fMultiplexer) fMultiplexer->SetEnded();
  TBaseBassCueableSource::DoEOF();
}

TTimeValue TBassMultiAudioSource::DoGetDuration() { return fMultiplexer->Duration(); }

TTimeValue TBassMultiAudioSource::DoGetPosition() {
  const int rate = int(std::max<DWORD>(1, fChannelInfo.freq));
  // The mixer counts from the last reposition: with an earliest cue-in of 2, a seek to 10 sets the
  // start to 12, and after 5 s heard the position is 5 + 12 - 2 = 15.
  return double(HeardFrame()) / rate + fMultiplexer->StartPosition() - fMultiplexer->MinCueIn();
}

void TBassMultiAudioSource::DoSetPosition(TTimeValue iValue) {
  const bool plugged = fPluggedIn;
  // The schedule may change only while the source is unplugged. A source that was playing is
  // started again on both paths, so a refused entry does not silence the others.
  if (plugged) DoPause();
  fLastStartedTitle.clear();
  try {
    Reposition(fMultiplexer->MinCueIn() + iValue, iValue);
  } catch (...) {
    if (plugged) DoStart();
    throw;
  }
  if (plugged) DoStart();
}

void TBassMultiAudioSource::SyncPlaylist(const TRef<IMultiPlaylist>& iPlaylist) {
  // The entries are read before the source's lock is taken: their lock comes first.
  std::vector<TRef<IPlaylistItem>> items;
  {
    TReadLock lock(*this);
    if (!fMultiplexer) return;
    // Only references are copied under the lock; their order matches the multiplexer's entries,
    // which are not added or removed after construction.
    items = fMultiplexer->Items();
  }
  const std::vector<TEntryTimes> times = TBassStreamMultiplexer::ReadTimes(iPlaylist, items);
  InUpdate(*this, [&] {
    // The lock was free while the times were read, so the multiplexer may have gone since the
    // first check.
    if (!fMultiplexer) return;
    // Read before the new times apply, because they can move the earliest cue-in that the position
    // is measured from. Setting the same position afterwards also reschedules every entry.
    const TTimeValue position = DoGetPosition();
    fMultiplexer->ApplyTimes(times);
    DoSetPosition(position);
  });
}

std::string TBassMultiAudioSource::DoGetDynamicTitle() { return fLastStartedTitle; }

TTimeValue TBassMultiAudioSource::GetMinCueIn() {
  TReadLock lock(*this);
  return fMultiplexer->MinCueIn();
}

TTimeValue TBassMultiAudioSource::FindPreviousOffset(TTimeValue, TTimeValue iBefore) {
  TReadLock lock(*this);
  const TTimeValue now = DoGetPosition();
  const TTimeValue first = fMultiplexer->MinCueIn();
  TTimeValue best = first;
  for (int i = 0; i < fMultiplexer->ItemCount(); ++i) {
    const TItemInfo& info = fMultiplexer->GetItemInfo(i);
    const TTimeValue start = info.Offset + info.CueIn;
    if (start > first && start < now) best = std::max(best, start);
  }
  return std::max(best - iBefore, first);
}

TTimeValue TBassMultiAudioSource::FindNextOffset(TTimeValue, TTimeValue iBefore) {
  TReadLock lock(*this);
  const TTimeValue now = DoGetPosition();
  const TTimeValue end = fMultiplexer->Duration();
  TTimeValue best = end;
  for (int i = 0; i < fMultiplexer->ItemCount(); ++i) {
    const TItemInfo& info = fMultiplexer->GetItemInfo(i);
    const TTimeValue start = info.Offset + info.CueIn;
    if (start > now && start < end) best = std::min(best, start);
  }
  return std::max(best - iBefore, fMultiplexer->MinCueIn());
}

TTimeValue TBassMultiAudioSource::GetItemOffset(int iIndex) {
  TReadLock lock(*this);
  return fMultiplexer->GetItemInfo(iIndex).Offset;
}

TItemInfo TBassMultiAudioSource::GetItemInfo(int iIndex) {
  TReadLock lock(*this);
  // Returned by value, so the caller can use it after the lock is gone. An index out of range
  // raises ERangeError.
  return fMultiplexer->GetItemInfo(iIndex);
}

int TBassMultiAudioSource::GetItemCount() {
  TReadLock lock(*this);
  return fMultiplexer->ItemCount();
}

void TBassMultiAudioSource::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseBassCueableSource::DoProcessMessage(iMessage);
  // Only messages with sender 0 are taken as syncs, and a message may still arrive after the
  // multiplexer has been given up.
  if (Deleting() || iMessage->GetSender() != 0 || !fMultiplexer) return;
  const std::string& type = iMessage->GetMessageType();
  // The first data field is the handle of the sync that fired, by which SyncReached finds the
  // entry.
  if ((type == "MULTIPLEXER_STARTSYNC" || type == "MULTIPLEXER_STOPSYNC") && iMessage->GetDataCount() > 0)
    fMultiplexer->SyncReached(iMessage->GetData(0).AsUInt32());
}

bool TBassMultiAudioSource::LogsEntry(const TItemInfo& iEntry) {
  // Logging needs the consent of the source's options, of the entry and, below, of the source's
  // own item.
  if (!fOptions.Contains(asoLogging) || !iEntry.Item || iEntry.NoLogging) return false;
  // The item's lock comes before the source's: read when free at once, else as read last.
  if (fItem && fItem->TryBeginRead()) {
    try {
      fItemLogs = !fItem->GetOptions().Contains(pioNoLogging);
    } catch (...) {
      fItem->EndRead();
      throw;
    }
    fItem->EndRead();
  }
  return fItemLogs;
}

void TBassMultiAudioSource::EntryStarted(const TItemInfo& iEntry) {
  // The title follows the entry started last, whether or not that entry is logged.
  fLastStartedTitle = iEntry.Title;
  if (!LogsEntry(iEntry)) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (TRef<ILogger> logger = instance ? instance->GetLogger() : nullptr)
    logger->StartLog(TRef<IInterface>(iEntry.Item.Get()), iEntry.Region, iEntry.PlaybackGUID);
}

void TBassMultiAudioSource::EntryStopped(const TItemInfo& iEntry, TTimeValue iDuration) {
  if (!LogsEntry(iEntry)) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // The same GUID as in EntryStarted ties this end to its run. Without a logger nothing is
  // recorded.
  if (TRef<ILogger> logger = instance ? instance->GetLogger() : nullptr)
    logger->StopLog(TRef<IInterface>(iEntry.Item.Get()), iEntry.Region, iEntry.PlaybackGUID, iDuration);
}

}  // namespace tarvok
