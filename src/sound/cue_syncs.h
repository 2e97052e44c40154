// The markers of a playing source (track markers, the end-of-file warning) with one channel sync
// each, kept on the marker's position as markers move, come and go, and as the channel's start in
// item time moves.
//
//   TRef<TBassCueData> markers = MakeRef<TBassCueData>(instance);
//   markers->SetCallbackInfo(&source.fCallbackInfo);  // where a reached marker is posted
//   markers->SetChannel(channel);                     // syncs for the markers there are
//   markers->SetStartPos(12.0);                       // item time at channel position 0
//   // a marker reached posts "BASS_CUESYNC" [sync handle]; FindItem(handle) names it
//
// Everything runs under the list's lock (a source gives the list its own); the syncs are brought up
// to date at the end of every update that changed something.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "playlist/cue_data.h"
#include "sound/source_callbacks.h"

namespace tarvok {

// The sync of one marker and the position it was set for.
class IBassCueDataItemMetadata : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0E6A6B6C-4A3B-47D6-9C5E-8F64D1C02A77}");
  // 0: none.
  virtual HSYNC GetSync() = 0;
  virtual void SetSync(HSYNC iValue) = 0;
  // -1: not applied yet.
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue iValue) = 0;
};

class IBassCueData : public virtual ICueData {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5B0D8E21-7C13-4F0A-B2D4-3A9E61C7F508}");
  // 0 detaches: no syncs are set until a channel comes.
  virtual void SetChannel(DWORD iChannel) = 0;
  virtual void SetCallbackInfo(TBassCallbackInfo* iValue) = 0;
  // Added to the sync type of every marker sync.
  virtual void SetExtraFlags(DWORD iValue) = 0;
  // Item time at channel position 0, in seconds; a change moves every sync.
  virtual void SetStartPos(TTimeValue iValue) = 0;
  // The marker whose sync has that handle, or null.
  virtual TRef<ICueDataItem> FindItem(HSYNC iSync) = 0;
};

class TBassCueDataItemMetadata : public TPersistentListItemMetadata, public virtual IBassCueDataItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TBassCueDataItemMetadata, ClassIDAttribute("BassCueDataItemMetadata"))
  TARVOK_SERIALIZABLE(TBassCueDataItemMetadata, TPersistentListItemMetadata)
 public:
  using TPersistentListItemMetadata::TPersistentListItemMetadata;

  // Plain fields under the list's lock: the syncs are the list's own bookkeeping, not changes that
  // anyone is told of.
  HSYNC GetSync() override { return fSync; }
  void SetSync(HSYNC iValue) override { fSync = iValue; }
  TTimeValue GetPosition() override { return fPosition; }
  void SetPosition(TTimeValue iValue) override { fPosition = iValue; }

 private:
  HSYNC fSync = 0;
  TTimeValue fPosition = -1;
};

// Told of a marker whose sync the layer refused: the marker, its position and the layer's error code.
using TCueSyncRefused = std::function<void(const TRef<ICueDataItem>& iItem, TTimeValue iPosition, int iError)>;

class TBassCueData : public TCueData, public virtual IBassCueData {
  TARVOK_CLASS_ATTRIBUTES(TBassCueData, ClassIDAttribute("BassCueData"))
  TARVOK_SERIALIZABLE(TBassCueData, TCueData)
 public:
  explicit TBassCueData(const TRef<IInstanceData>& iInstance) : TCueData(iInstance) {}

  void SetChannel(DWORD iChannel) override;
  void SetCallbackInfo(TBassCallbackInfo* iValue) override;
  void SetExtraFlags(DWORD iValue) override;
  void SetStartPos(TTimeValue iValue) override;
  TRef<ICueDataItem> FindItem(HSYNC iSync) override;
  // Set once by the source before the channel comes.
  void SetOnSyncRefused(TCueSyncRefused iHandler) { fOnSyncRefused = std::move(iHandler); }
  // The markers' positions by index, as the source copied them when it took its cue data (the
  // markers' locks come before the source's, which this list shares); a marker beyond them is read
  // itself. Set before the list follows the new cue data.
  void SetMarkerPositions(std::vector<TTimeValue> iPositions) { fMarkerPositions = std::move(iPositions); }

 protected:
  // The syncs follow the markers after every change.
  void IncUpdateState() override;
  TRef<IInterface> CreateMetadata(const TRef<IInterface>& iItem) override;
  // A marker that goes takes its sync with it.
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                    int iIndex) override;

 private:
  // A change bit of the list's own: the syncs must be looked at again.
  static constexpr uint32_t cdSyncs = 0x01000000;
  void ApplySyncs();

  DWORD fChannel = 0;
  DWORD fExtraFlags = 0;
  TBassCallbackInfo* fCallbackInfo = nullptr;
  TTimeValue fStartPos = 0;
  TTimeValue fLastStartPos = 0;
  TCueSyncRefused fOnSyncRefused;
  std::vector<TTimeValue> fMarkerPositions;
};

}  // namespace tarvok
