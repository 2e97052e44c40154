// The silence source's clock thread and the slave source that drives other sources by that clock.
#include "playlist/silence_source.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"

namespace tarvok {

namespace {

// Sleep until woken: nothing is due while the source is not playing.
constexpr uint32_t kNoDeadline = std::numeric_limits<uint32_t>::max();
// Every change that moves a deadline wakes the clock; this longest sleep while playing
// (milliseconds) is only a last resort should a wake-up ever be lost.
constexpr uint32_t kMaxSleep = 60'000;
// How long the clock waits before it looks again at an item whose playlist is busy (milliseconds).
constexpr uint32_t kItemBusyRetry = 2;

int64_t ToMilliseconds(TTimeValue iSeconds) { return std::llround(iSeconds * 1000.0); }

// A step of the clock pass that fails is logged; the pass goes on, since no caller is waiting.
template <class F>
void ClockStep(F&& iStep) {
  try {
    iStep();
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
}

// Ends a read of the item begun before it, if there is an item.
struct TItemRead {
  IPlaylistItem* Item;
  ~TItemRead() {
    if (Item) Item->EndRead();
  }
};

// Ends a read of a marker begun before it.
struct TMarkerRead {
  ICueDataItem* Marker;
  ~TMarkerRead() { Marker->EndRead(); }
};

}  // namespace

// ---- TSilenceAudioSource -------------------------------------------------------------------------

TSilenceAudioSource::TSilenceAudioSource(const TRef<IInstanceData>& iInstance, TTimeValue iDuration,
                                         const TRef<IPlaylistItem>& iItem)
    : TBaseAudioSource(iInstance, iItem), fDuration(iDuration) {}

TSilenceAudioSource::~TSilenceAudioSource() = default;

void TSilenceAudioSource::AfterConstruction() {
  TBaseAudioSource::AfterConstruction();
  // The thread reaches the source through this pointer only while the source lives: destruction
  // ends the thread before anything of the source goes. It runs once stored, since a pass may wake
  // the clock through fThread.
  fThread = std::make_unique<TSimpleThread>(
      true,
      [this](TSimpleThread& iThread) {
        while (!iThread.Terminated()) {
          // What a pass finishes (an end's log entry, the stop actions) reads the item, so its lock,
          // the playlist's, is taken before the source's. Both are only tried: whoever holds the
          // playlist may be stopping this source, and the source's callers read its item under
          // its lock; this thread waits holding neither and looks again.
          uint32_t wait = kItemBusyRetry;
          if (!fItem || fItem->TryBeginRead()) {
            const TItemRead held{fItem.Get()};
            if (BeginUpdateWithTimeout(0)) {
              try {
                wait = ClockPass();
              } catch (...) {
                EndUpdate();
                throw;
              }
              EndUpdate();
            }
          }
          iThread.WaitForEvent(wait);
        }
      },
      "SilenceClock");
  fThread->Start();
}

void TSilenceAudioSource::BeforeDestruction() {
  MarkDeleting();
  fThread.reset();
  TBaseAudioSource::BeforeDestruction();
}

void TSilenceAudioSource::WakeClock() {
  if (fThread) fThread->SignalEvent();
}

void TSilenceAudioSource::SetCueData(const TRef<ICueData>& iValue) {
  // The base takes the cue data's lock before the source's; the clock learns of the new markers
  // after.
  TBaseAudioSource::SetCueData(iValue);
  InUpdate(*this, [&] { WakeClock(); });
}

void TSilenceAudioSource::SetTickSource(TTickSource iValue) {
  InUpdate(*this, [&] {
    TBaseAudioSource::SetTickSource(std::move(iValue));
    WakeClock();
  });
}

void TSilenceAudioSource::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseAudioSource::DoProcessMessage(iMessage);
  WakeClock();
}

bool TSilenceAudioSource::GetLevels(TLevelArray& oLevels) {
  oLevels.assign(1, 0.0f);
  return true;
}

void TSilenceAudioSource::RunClock() {
  // Item before source, as on the clock thread; the caller is no thread the playlist waits for.
  if (fItem) fItem->BeginRead();
  const TItemRead held{fItem.Get()};
  InUpdate(*this, [&] { ClockPass(); });
}

TTimeValue TSilenceAudioSource::ClockPosition(uint64_t iNow) const {
  return static_cast<double>(static_cast<int64_t>(iNow) - fVirtualStartTime) / 1000.0;
}

uint32_t TSilenceAudioSource::ClockPass() {
  if (Deleting() || !fIsPlaying) return kNoDeadline;
  // A marker moved since the source took it is followed when its lock is free now; the marker's
  // lock comes before the source's, so it is only tried, and a busy marker counts at its copy, and
  // is looked at again shortly (the wake-up of a move can come while the mover still holds it).
  bool markerBusy = false;
  auto LivePosition = [this, &markerBusy](int iIndex, const TRef<ICueDataItem>& iMarker) {
    if (iMarker && iMarker->TryBeginRead()) {
      const TMarkerRead held{iMarker.Get()};
      const TTimeValue position = iMarker->GetPosition();
      if (iIndex >= 0 && size_t(iIndex) < fMarkerPositions.size()) fMarkerPositions[size_t(iIndex)] = position;
      return position;
    }
    if (iMarker) markerBusy = true;
    return MarkerPosition(iIndex);
  };
  const uint64_t now = Tick();
  TTimeValue position = ClockPosition(now);

  if (fLastPosition >= 0) {
    for (int i = 0; i < fCueData->GetCount() && fIsPlaying; ++i) {
      TRef<ICueDataItem> marker = fCueData->GetItem(i);
      if (!marker) continue;
      const TTimeValue at = LivePosition(i, marker);
      if (at > fLastPosition && at <= position) ClockStep([&] { CueDataItemReached(marker); });
    }
  }
  // An end of fade stops the source: the end of the audio is then no longer reported.
  if (fIsPlaying && fFadeEnd >= 0 && fFadeEnd < position) ClockStep([&] { DoEndOfFade(); });
  if (fIsPlaying && static_cast<int64_t>(now) > fVirtualStartTime + ToMilliseconds(fDuration)) {
    position = fDuration;
    fPosition = fDuration;
    ClockStep([&] { DoEOF(); });
  }
  if (fIsPlaying) fPosition = position;
  fLastPosition = position;
  if (!fIsPlaying) return kNoDeadline;

  // The next moment something is due, in ticks.
  int64_t due = fVirtualStartTime + ToMilliseconds(fDuration) + 1;
  if (fFadeEnd >= 0)
    due = std::min(due, fVirtualStartTime + static_cast<int64_t>(std::floor(fFadeEnd * 1000.0)) + 1);
  for (int i = 0; i < fCueData->GetCount(); ++i) {
    const TTimeValue at = LivePosition(i, fCueData->GetItem(i));
    if (at > position) due = std::min(due, fVirtualStartTime + static_cast<int64_t>(std::ceil(at * 1000.0)));
  }
  const int64_t wait = due - static_cast<int64_t>(now);
  return static_cast<uint32_t>(std::clamp<int64_t>(wait, 1, markerBusy ? kItemBusyRetry : kMaxSleep));
}

void TSilenceAudioSource::DoStart() {
  fVirtualStartTime = static_cast<int64_t>(Tick()) - ToMilliseconds(fPosition);
  fFadeEnd = -1;
  // Markers count from where this playback starts, not from the clock's first pass.
  fLastPosition = fPosition;
  WakeClock();
}

void TSilenceAudioSource::DoPause() {
  // The position stays where the clock had reached, so that a new start resumes there.
  fPosition = std::min(ClockPosition(Tick()), fDuration);
  WakeClock();
}

void TSilenceAudioSource::DoStop() { DoPause(); }

void TSilenceAudioSource::DoFadeOut(TTimeValue iDuration) {
  fFadeEnd = DoGetPosition() + iDuration;
  WakeClock();
}

TTimeValue TSilenceAudioSource::DoGetDuration() { return fDuration; }

TTimeValue TSilenceAudioSource::DoGetPosition() {
  if (!fIsPlaying) return fPosition;
  return std::min(ClockPosition(Tick()), fDuration);
}

void TSilenceAudioSource::DoSetPosition(TTimeValue iValue) {
  fPosition = iValue;
  fLastPosition = iValue;
  if (fIsPlaying) fVirtualStartTime = static_cast<int64_t>(Tick()) - ToMilliseconds(iValue);
  WakeClock();
}

// ---- TSlaveAudioSource ---------------------------------------------------------------------------

namespace {
std::vector<TRef<IAudioSource>> OneSlave(const TRef<IAudioSource>& iSlave) {
  std::vector<TRef<IAudioSource>> slaves;
  if (iSlave) slaves.push_back(iSlave);
  return slaves;
}
}  // namespace

TSlaveAudioSource::TSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IAudioSource>& iSlave,
                                     TTimeValue iDuration, const TRef<IPlaylistItem>& iItem)
    : TSlaveAudioSource(iInstance, OneSlave(iSlave), iDuration, iItem) {}

TSlaveAudioSource::TSlaveAudioSource(const TRef<IInstanceData>& iInstance, std::vector<TRef<IAudioSource>> iSlaves,
                                     TTimeValue iDuration, const TRef<IPlaylistItem>& iItem)
    : TSilenceAudioSource(iInstance, iDuration, iItem), fSlaveSources(std::move(iSlaves)) {
  for (const TRef<IAudioSource>& slave : fSlaveSources)
    if (TRef<ILevelInfo> levels = Supports<ILevelInfo>(slave)) fSlaveSourcesLevelInfo.push_back(levels);
}

template <class F>
void TSlaveAudioSource::ForEachSlave(F&& iCall) {
  std::exception_ptr first;
  for (const TRef<IAudioSource>& slave : fSlaveSources) {
    try {
      iCall(slave);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

TAudioSourceCapabilities TSlaveAudioSource::GetCapabilities() {
  BeginRead();
  try {
    TAudioSourceCapabilities result{ascCueable};
    if (!fSlaveSources.empty() && fSlaveSources.front()->GetCapabilities().Contains(ascDynamicTitle))
      result.Include(ascDynamicTitle);
    EndRead();
    return result;
  } catch (...) {
    EndRead();
    throw;
  }
}

bool TSlaveAudioSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                        const TRef<IPlaybackDeviceList>& iRegionDevices) {
  BeginRead();
  try {
    bool result = std::all_of(fSlaveSources.begin(), fSlaveSources.end(),
                              [&](const TRef<IAudioSource>& s) { return s->CanChangeDevice(iDevice, iRegionDevices); });
    EndRead();
    return result;
  } catch (...) {
    EndRead();
    throw;
  }
}

void TSlaveAudioSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                     const TRef<IPlaybackDeviceList>& iRegionDevices) {
  BeginRead();
  try {
    ForEachSlave([&](const TRef<IAudioSource>& s) { s->ChangeDevice(iDevice, iRegionDevices); });
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
}

int32_t TSlaveAudioSource::GetLevelChannelCount() {
  int32_t count = 0;
  for (const TRef<ILevelInfo>& levels : fSlaveSourcesLevelInfo) count += levels->GetLevelChannelCount();
  return count;
}

bool TSlaveAudioSource::GetLevels(TLevelArray& oLevels) {
  oLevels.clear();
  TLevelArray part;
  for (const TRef<ILevelInfo>& levels : fSlaveSourcesLevelInfo) {
    part.clear();
    bool ok = false;
    try {
      ok = levels->GetLevels(part);
    } catch (const std::exception&) {
      ok = false;
    }
    if (ok) oLevels.insert(oLevels.end(), part.begin(), part.end());
  }
  return true;
}

void TSlaveAudioSource::DoStart() {
  TSilenceAudioSource::DoStart();
  size_t started = 0;
  try {
    for (; started < fSlaveSources.size(); ++started) fSlaveSources[started]->Start();
  } catch (...) {
    for (size_t i = 0; i < started; ++i) {
      try {
        fSlaveSources[i]->Stop();
      } catch (const std::exception& e) {
        SystemLog(lcError, e.what());
      }
    }
    throw;
  }
}

void TSlaveAudioSource::DoPause() {
  TSilenceAudioSource::DoPause();
  ForEachSlave([](const TRef<IAudioSource>& s) { s->Pause(); });
}

void TSlaveAudioSource::DoStop() {
  TSilenceAudioSource::DoStop();
  ForEachSlave([](const TRef<IAudioSource>& s) { s->Stop(); });
}

void TSlaveAudioSource::DoFadeOut(TTimeValue iDuration) {
  TSilenceAudioSource::DoFadeOut(iDuration);
  ForEachSlave([&](const TRef<IAudioSource>& s) { s->FadeOut(iDuration); });
}

void TSlaveAudioSource::DoEOF() {
  std::exception_ptr error;
  try {
    ForEachSlave([](const TRef<IAudioSource>& s) { s->Stop(); });
  } catch (...) {
    error = std::current_exception();
  }
  TSilenceAudioSource::DoEOF();
  if (error) std::rethrow_exception(error);
}

void TSlaveAudioSource::DoEndOfFade() {
  std::exception_ptr error;
  try {
    ForEachSlave([](const TRef<IAudioSource>& s) { s->Stop(); });
  } catch (...) {
    error = std::current_exception();
  }
  TSilenceAudioSource::DoEndOfFade();
  if (error) std::rethrow_exception(error);
}

void TSlaveAudioSource::DoSetVolume(float iValue) {
  ForEachSlave([&](const TRef<IAudioSource>& s) { s->SetVolume(iValue); });
}

void TSlaveAudioSource::DoSetPosition(TTimeValue iValue) {
  TSilenceAudioSource::DoSetPosition(iValue);
  ForEachSlave([&](const TRef<IAudioSource>& s) {
    if (s->IsCueable()) s->SetPosition(iValue);
  });
}

void TSlaveAudioSource::DoSetOptions(const TAudioSourceOptions& iValue) {
  TSilenceAudioSource::DoSetOptions(iValue);
  TAudioSourceOptions slaveOptions = iValue;
  slaveOptions.Exclude(asoLoop);
  ForEachSlave([&](const TRef<IAudioSource>& s) { s->SetOptions(slaveOptions); });
}

std::string TSlaveAudioSource::DoGetDynamicTitle() {
  if (fSlaveSources.empty()) return TSilenceAudioSource::DoGetDynamicTitle();
  return fSlaveSources.front()->GetDynamicTitle();
}

}  // namespace tarvok
