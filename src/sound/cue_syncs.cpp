// The marker syncs of a source's cue data.
#include "sound/cue_syncs.h"

namespace tarvok {

void TBassCueData::SetChannel(DWORD iChannel) {
  InUpdate([&] {
    if (fChannel == iChannel) return;
    fChannel = iChannel;
    // The old channel's syncs went with it (or go with it): every marker is set anew.
    for (int i = 0; i < Count(); ++i) {
      if (TRef<IBassCueDataItemMetadata> metadata = Supports<IBassCueDataItemMetadata>(Entry(i).Metadata)) {
        metadata->SetSync(0);
        metadata->SetPosition(-1);
      }
    }
    fChanged |= cdSyncs;
  });
}

void TBassCueData::SetCallbackInfo(TBassCallbackInfo* iValue) {
  InUpdate([&] { fCallbackInfo = iValue; });
}

void TBassCueData::SetExtraFlags(DWORD iValue) {
  InUpdate([&] { fExtraFlags = iValue; });
}

void TBassCueData::SetStartPos(TTimeValue iValue) {
  InUpdate([&] {
    if (fStartPos == iValue) return;
    fStartPos = iValue;
    fChanged |= cdSyncs;
  });
}

TRef<ICueDataItem> TBassCueData::FindItem(HSYNC iSync) {
  TListReadLock lock(this);
  if (iSync == 0) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TRef<IBassCueDataItemMetadata> metadata = Supports<IBassCueDataItemMetadata>(Entry(i).Metadata);
    if (metadata && metadata->GetSync() == iSync) return Supports<ICueDataItem>(Entry(i).Item);
  }
  return nullptr;
}

void TBassCueData::IncUpdateState() {
  TCueData::IncUpdateState();
  ApplySyncs();
}

TRef<IInterface> TBassCueData::CreateMetadata(const TRef<IInterface>&) {
  return TRef<IInterface>(MakeRef<TBassCueDataItemMetadata>(fInstance, this).Get());
}

void TBassCueData::BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                                int iIndex) {
  if (TRef<IBassCueDataItemMetadata> metadata = Supports<IBassCueDataItemMetadata>(iMetadata)) {
    if (metadata->GetSync() != 0 && fChannel != 0) BASS_ChannelRemoveSync(fChannel, metadata->GetSync());
    metadata->SetSync(0);
  }
  TCueData::BeforeDelete(iItem, iMetadata, iClearing, iIndex);
}

void TBassCueData::ApplySyncs() {
  if (fChannel == 0 || fCallbackInfo == nullptr) return;
  const bool moved = fStartPos != fLastStartPos;
  for (int i = 0; i < Count(); ++i) {
    TRef<ICueDataItem> item = Supports<ICueDataItem>(Entry(i).Item);
    TRef<IBassCueDataItemMetadata> metadata = Supports<IBassCueDataItemMetadata>(Entry(i).Metadata);
    if (!item || !metadata) continue;
    // The copy the source made, unless the marker's lock is free now (it comes before the source's,
    // so it is only tried): a marker moved since is followed then.
    TTimeValue position = size_t(i) < fMarkerPositions.size() ? fMarkerPositions[size_t(i)] : -1;
    if (item->TryBeginRead()) {
      position = item->GetPosition();
      item->EndRead();
      if (size_t(i) < fMarkerPositions.size()) fMarkerPositions[size_t(i)] = position;
    } else if (size_t(i) >= fMarkerPositions.size()) {
      position = item->GetPosition();  // a list the source did not fill: no copy to fall back on
    }
    if (position == metadata->GetPosition() && !moved) continue;
    if (metadata->GetSync() != 0) BASS_ChannelRemoveSync(fChannel, metadata->GetSync());
    metadata->SetPosition(position);
    const HSYNC sync = BASS_ChannelSetSync(fChannel, BASS_SYNC_POS | fExtraFlags,
                                           BASS_ChannelSeconds2Bytes(fChannel, position - fStartPos),
                                           &BassCueDataSyncProc, fCallbackInfo);
    metadata->SetSync(sync);
    if (sync == 0 && fOnSyncRefused) fOnSyncRefused(item, position, BASS_ErrorGetCode());
  }
  fLastStartPos = fStartPos;
}

}  // namespace tarvok
