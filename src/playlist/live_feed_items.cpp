// The live feed items: their fields, check and sources.
#include "playlist/live_feed_items.h"

#include "classes/strings.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/silence_source.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Turns the live input an item names into an audio source, and defines the two playlist items
// built on that. Both items' BuildSource goes through BuildLiveFeedSource, which reads the device
// ID and delay, finds the ID among the instance's record devices and has the playback device build
// the source. The finite item then wraps the result in a TSlaveAudioSource with its duration,
// while the endless one returns it as it is.
TRef<IAudioSource> BuildLiveFeedSource(ILiveFeedPlaylistItem& iItem, const TRef<IInstanceData>& iInstance,
                                       const TRef<IPlaybackDevice>& iDevice) {
  std::string id;
  TTimeValue delay = 0;
  TRef<IRecordDevice> input;
  {
    // One hold covers both reads, so the ID and delay belong together; it ends with this block,
    // before the playback device is called.
    TReadLock lock(iItem);
    id = iItem.GetRecordDevice();
    delay = iItem.GetDelay();
    if (id.empty()) throw EMessage(Tr("Record device is not set."));
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
    // Without an instance or a list the index stays -1, so that case ends in the same error as an
    // unknown ID.
    TRef<IRecordDeviceList> inputs = instance ? instance->GetRecordDevices() : nullptr;
    const int index = inputs ? inputs->IndexOfID(id) : -1;
    if (index < 0) throw EMessage(Format(Tr("Invalid record device: %s"), id.c_str()));
    input = inputs->GetItem(index);
  }
  // Checked last: a missing or unknown record device is reported first, even when there is no
  // playback device either.
  if (!iDevice) throw EMessage(Tr("No playback device to relay the input on"));
  return iDevice->BuildRecordDeviceSource(TRef<IPlaylistItem>(&iItem), input, delay);
}

// ---- finite ------------------------------------------------------------------------------------------

void TFiniteLiveFeedPlaylistItem::AfterConstruction() {
  TCueablePlaylistItem::AfterConstruction();
  fTitle = Tr("Live Feed");
}

void TFiniteLiveFeedPlaylistItem::DeclareFields(TFieldDeclarations<TFiniteLiveFeedPlaylistItem>& f) {
  using T = TFiniteLiveFeedPlaylistItem;
  f.String("RecordDevice", &T::fRecordDevice).Change(cdPIItemData);
  f.TimeValue("RecordDelay", &T::fDelay).Change(cdPIItemData);
}

TPlaylistItemCapabilities TFiniteLiveFeedPlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TCueablePlaylistItem::GetCapabilities();
  capabilities.Include(picEditDuration);
  return capabilities;
}

TRef<IAudioSource> TFiniteLiveFeedPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                            const TRef<IPlaybackDeviceList>&) {
  TRef<IAudioSource> live = BuildLiveFeedSource(*this, fInstance, iDevice);
  return TRef<IAudioSource>(MakeRef<TSlaveAudioSource>(fInstance, live, GetDuration(), TRef<IPlaylistItem>(this)).Get());
}

TRef<IStrings> TFiniteLiveFeedPlaylistItem::DoConsistencyCheck() {
  TRef<IStrings> problems = TCueablePlaylistItem::DoConsistencyCheck();
  // Written as a negated comparison so that NaN is reported as well as 0 or -5; a plain "<= 0"
  // would let NaN pass.
  if (!(fDuration > 0)) problems->Add(Tr("Duration should be greater than 0 seconds."));
  return problems;
}

// ---- endless -----------------------------------------------------------------------------------------

void TInfiniteLiveFeedPlaylistItem::AfterConstruction() {
  TPlayablePlaylistItem::AfterConstruction();
  fTitle = Tr("Live Feed (infinite)");
}

void TInfiniteLiveFeedPlaylistItem::DeclareFields(TFieldDeclarations<TInfiniteLiveFeedPlaylistItem>& f) {
  using T = TInfiniteLiveFeedPlaylistItem;
  // The finite item declares the same two names separately, so a change to the stored form has to
  // be made in both.
  f.String("RecordDevice", &T::fRecordDevice).Change(cdPIItemData);
  f.TimeValue("RecordDelay", &T::fDelay).Change(cdPIItemData);
}

TRef<IAudioSource> TInfiniteLiveFeedPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                              const TRef<IPlaybackDeviceList>&) {
  return BuildLiveFeedSource(*this, fInstance, iDevice);
}

}  // namespace tarvok
