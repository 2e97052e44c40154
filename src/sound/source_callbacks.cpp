// The sync callbacks of the engine's sources: posting ones and the mix-time jumps.
#include "sound/source_callbacks.h"

#include "classes/messages.h"

namespace tarvok {

namespace {

// Runs on the layer's sync thread (or a pulling thread that is no mixing one): may allocate.
void Post(const TBassCallbackInfo& iInfo, const char* iType, TVariantArray iData = {}) {
  if (!iInfo.Instance) return;
  if (TRef<IMessageDispatcher> dispatcher = iInfo.Instance->GetMessageDispatcher())
    dispatcher->PostMessage(iInfo.MessageHandle, NewMessage(iType, 0, std::move(iData)));
}

bool LoopsAtEnd(const TBassCallbackInfo& iInfo) {
  return iInfo.AutoLoop.load(std::memory_order_relaxed) && !iInfo.HasLoopOut.load(std::memory_order_relaxed);
}

}  // namespace

void BassEndSyncProc(HSYNC, DWORD iChannel, DWORD, void* iUser) {
  auto* info = static_cast<TBassCallbackInfo*>(iUser);
  // A loop at the end that could not jump (a loop-in beyond the end) leaves the channel ended: the
  // item must still end rather than hang in silence.
  if (LoopsAtEnd(*info) && BASS_ChannelIsActive(iChannel) != BASS_ACTIVE_STOPPED) return;
  Post(*info, "BASS_EOF");
}

void BassEndOfFadeSyncProc(HSYNC iHandle, DWORD, DWORD, void* iUser) {
  Post(*static_cast<TBassCallbackInfo*>(iUser), "BASS_ENDOFFADE", {Variant(uint32_t(iHandle))});
}

void BassMarkerSyncProc(HSYNC, DWORD, DWORD, void* iUser) {
  auto* entry = static_cast<TMarkerSyncInfo*>(iUser);
  if (entry->CuePosition == ptCueOut && LoopsAtEnd(*entry->CallbackInfo)) return;
  Post(*entry->CallbackInfo, "BASS_MARKERSYNC", {Variant(int32_t(entry->CuePosition))});
}

void BassCueDataSyncProc(HSYNC iHandle, DWORD, DWORD, void* iUser) {
  Post(*static_cast<TBassCallbackInfo*>(iUser), "BASS_CUESYNC", {Variant(uint32_t(iHandle))});
}

void BassMultiStartSyncProc(HSYNC iHandle, DWORD, DWORD, void* iUser) {
  Post(*static_cast<TBassCallbackInfo*>(iUser), "MULTIPLEXER_STARTSYNC", {Variant(uint32_t(iHandle))});
}

void BassMultiStopSyncProc(HSYNC iHandle, DWORD, DWORD, void* iUser) {
  Post(*static_cast<TBassCallbackInfo*>(iUser), "MULTIPLEXER_STOPSYNC", {Variant(uint32_t(iHandle))});
}

void BassLoopSyncProc(HSYNC, DWORD iChannel, DWORD, void* iUser) {
  auto* entry = static_cast<TMarkerSyncInfo*>(iUser);
  const TBassCallbackInfo& info = *entry->CallbackInfo;
  if (!info.AutoLoop.load(std::memory_order_relaxed)) return;
  if (entry->CuePosition == ptLoopOut || (entry->CuePosition == ptCueOut && !info.HasLoopOut.load()))
    BASS_ChannelSetPosition(iChannel, info.LoopStart.load(std::memory_order_relaxed), BASS_POS_BYTE);
}

void BassEndLoopSyncProc(HSYNC, DWORD iChannel, DWORD, void* iUser) {
  const auto* info = static_cast<TBassCallbackInfo*>(iUser);
  if (LoopsAtEnd(*info)) BASS_ChannelSetPosition(iChannel, info->LoopStart.load(std::memory_order_relaxed), BASS_POS_BYTE);
}

void BassCueModeSyncProc(HSYNC, DWORD iChannel, DWORD, void* iUser) {
  BASS_ChannelSetPosition(iChannel, static_cast<std::atomic<QWORD>*>(iUser)->load(std::memory_order_relaxed),
                          BASS_POS_BYTE);
}

}  // namespace tarvok
