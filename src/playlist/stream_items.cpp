// The stream items: their fields, checks and sources.
#include "playlist/stream_items.h"

#include "classes/strings.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/silence_source.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// The stream of an item, its URL expanded when the item asks for it.
TRef<IAudioSource> BuildStreamSource(IPlaylistItem& iItem, const TRef<IInstanceData>& iInstance,
                                     const TRef<IPlaybackDevice>& iDevice, std::string iURL) {
  if (!iDevice) throw EMessage(Tr("No playback device to play the stream on"));
  TRef<IPlaylistItem> item(&iItem);
  // iURL is a copy, so expansion leaves the item's stored template untouched and each build
  // expands it afresh. When the instance does not offer ITarvokInstance, the URL goes to the
  // device as it was written.
  if (iItem.GetOptions().Contains(pioExpandVariables)) {
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
    if (instance) iURL = ExpandTemplate(iURL, instance, item, "", instance->FakeNow(), 0);
  }
  return iDevice->BuildNetworkStreamSource(item, iURL, 0, iItem.GetTimeout());
}

}  // namespace

// ---- finite ------------------------------------------------------------------------------------------

void TStreamPlaylistItem::AfterConstruction() {
  TCueablePlaylistItem::AfterConstruction();
  fTitle = Tr("Stream");
  fItemType = pitStream;
}

void TStreamPlaylistItem::DeclareFields(TFieldDeclarations<TStreamPlaylistItem>& f) {
  using T = TStreamPlaylistItem;
  f.Integer("Timeout", &T::fTimeout).Change(cdPIItemData);
  f.String("URL", &T::fURL).Change(cdPIItemData);
}

TPlaylistItemCapabilities TStreamPlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TCueablePlaylistItem::GetCapabilities();
  // The duration is a setting of the item, not a property of the stream: BuildSource hands it to
  // the clock that ends playback.
  capabilities.Include(picEditDuration);
  return capabilities;
}

TRef<IAudioSource> TStreamPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                    const TRef<IPlaybackDeviceList>&) {
  // Built first, because the slave source needs a finished stream; an exception here leaves before
  // any clock exists.
  TRef<IAudioSource> stream = BuildStreamSource(*this, fInstance, iDevice, GetURL());
  // The stream has no end of its own to rely on, so it runs as the single slave of a clock. With a
  // duration of 30 the clock starts the stream, stops it after 30 seconds and posts the end. The
  // duration is read now, so a later edit does not reach this source.
  return TRef<IAudioSource>(MakeRef<TSlaveAudioSource>(fInstance, stream, GetDuration(), TRef<IPlaylistItem>(this)).Get());
}

TRef<IStrings> TStreamPlaylistItem::DoConsistencyCheck() {
  TRef<IStrings> problems = TCueablePlaylistItem::DoConsistencyCheck();
  // Tests the stored text before any expansion, so a template that would expand to nothing passes.
  if (fURL.empty()) problems->Add(Tr("URL must not be empty."));
  // Written as a negation so that 0, a negative value such as -1 and a NaN are all reported; a
  // test for <= 0 would let the NaN through.
  if (!(fDuration > 0)) problems->Add(Tr("Duration should be greater than 0 seconds."));
  return problems;
}

// ---- endless -----------------------------------------------------------------------------------------

void TInfiniteStreamPlaylistItem::AfterConstruction() {
  TPlayablePlaylistItem::AfterConstruction();
  fTitle = Tr("Stream (infinite)");
  // The same type as the finite stream item, so fItemType alone does not tell the two apart.
  fItemType = pitStream;
}

void TInfiniteStreamPlaylistItem::DeclareFields(TFieldDeclarations<TInfiniteStreamPlaylistItem>& f) {
  using T = TInfiniteStreamPlaylistItem;
  f.String("URL", &T::fURL).Change(cdPIItemData);
  f.Integer("Timeout", &T::fTimeout).Change(cdPIItemData);
}

TRef<IAudioSource> TInfiniteStreamPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                            const TRef<IPlaybackDeviceList>&) {
  // The device's source is returned without a clock around it, so the item's duration plays no
  // part in when it ends.
  return BuildStreamSource(*this, fInstance, iDevice, GetURL());
}

TRef<IStrings> TInfiniteStreamPlaylistItem::DoConsistencyCheck() {
  TRef<IStrings> problems = TPlayablePlaylistItem::DoConsistencyCheck();
  // The duration is not checked, since BuildSource does not use it.
  if (fURL.empty()) problems->Add(Tr("URL must not be empty."));
  return problems;
}

}  // namespace tarvok
