// The silence, break, command and dummy items: their starting values, capabilities, the silence
// source and check, the command field, and their creators.
#include "playlist/simple_items.h"

#include "classes/strings.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/virtual_wav.h"

namespace tarvok {

// ---- silence -----------------------------------------------------------------------------------------

void TSilencePlaylistItem::AfterConstruction() {
  TCueablePlaylistItem::AfterConstruction();
  fItemType = pitSilence;
}

TPlaylistItemCapabilities TSilencePlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TCueablePlaylistItem::GetCapabilities();
  // No file dictates a length here, so the duration may be edited, and BuildSource generates as
  // much silence as it says.
  capabilities.Include(picEditDuration);
  return capabilities;
}

TRef<IAudioSource> TSilencePlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                     const TRef<IPlaybackDeviceList>&) {
  // Without an audio layer the checks pass no device; say so rather than fail on a null one.
  if (!iDevice) throw EMessage(Tr("No playback device to build the silence on"));
  // The duration is read once, at build time: with 2.5 the data is built for 2.5 seconds, and a
  // later change of the item needs a new source. The interface reference is taken while the
  // temporary from MakeRef still holds the object, so the data outlives this statement.
  TRef<IFileData> data(MakeRef<TSilenceFileData>(fInstance, GetDuration()).Get());
  return iDevice->BuildFileDataSource(TRef<IPlaylistItem>(this), data);
}

TRef<IStrings> TSilencePlaylistItem::DoConsistencyCheck() {
  TRef<IStrings> problems = TCueablePlaylistItem::DoConsistencyCheck();
  // Goes into the base's own list, after any problems found there. A duration of 0.5 adds nothing.
  if (fDuration == 0) problems->Add(Tr("Duration should be greater than 0 seconds."));
  return problems;
}

// ---- break, command, dummy ---------------------------------------------------------------------------

void TBreakPlaylistItem::AfterConstruction() {
  TPlaylistItem::AfterConstruction();
  fTitle = "BREAK";
  fItemType = pitBreak;
}

void TCommandPlaylistItem::AfterConstruction() {
  TPlaylistItem::AfterConstruction();
  fTitle = "COMMAND";
  fItemType = pitCommand;
  fTiming = timExcluded;
}

void TCommandPlaylistItem::DeclareFields(TFieldDeclarations<TCommandPlaylistItem>& f) {
  // Carries the same change flag as SetCommand, so both routes to the field name the same kind of
  // change.
  f.String("Command", &TCommandPlaylistItem::fCommand).Change(cdPIItemData);
}

void TDummyPlaylistItem::AfterConstruction() {
  TPlaylistItem::AfterConstruction();
  // Translated once, at construction, unlike the fixed titles of the break and command items.
  fTitle = Tr("Dummy");
  fItemType = pitDummy;
}

// ---- creators ----------------------------------------------------------------------------------------

namespace {

template <class I, class T>
TRef<I> Create(const TRef<IInstanceData>& iInstance) {
  TRef<T> item = MakeRef<T>(iInstance);
  return TRef<I>(item.Get());
}

}  // namespace

TRef<ISilencePlaylistItem> CreateSilencePlaylistItem(const TRef<IInstanceData>& iInstance) {
  return Create<ISilencePlaylistItem, TSilencePlaylistItem>(iInstance);
}

TRef<IBreakPlaylistItem> CreateBreakPlaylistItem(const TRef<IInstanceData>& iInstance) {
  return Create<IBreakPlaylistItem, TBreakPlaylistItem>(iInstance);
}

TRef<ICommandPlaylistItem> CreateCommandPlaylistItem(const TRef<IInstanceData>& iInstance) {
  return Create<ICommandPlaylistItem, TCommandPlaylistItem>(iInstance);
}

TRef<IDummyPlaylistItem> CreateDummyPlaylistItem(const TRef<IInstanceData>& iInstance) {
  return Create<IDummyPlaylistItem, TDummyPlaylistItem>(iInstance);
}

}  // namespace tarvok
