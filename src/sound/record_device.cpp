// The logical input over a physical input's access: open count, client splits and levels.
#include "sound/record_device.h"

#include <algorithm>

#include "audio/bass_tools.h"
#include "audio/devices.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "sound/file_data_recorder.h"

namespace tarvok {

// Shares one physical input among several readers by counting acquisitions. The first acquisition
// opens the parent and caches its channel, format and level meter; the last release drops them and
// closes it. Each client stream is a split of the parent channel and holds one acquisition, so
// creating and freeing streams moves the same count as direct Acquire and Release calls. Format
// queries need an open input and throw otherwise, while the level query just returns false.
TBassRecordDevice::TBassRecordDevice(const TRef<IInstanceData>& iInstance, TBassRecordDeviceSetup iSetup)
    : TBaseAudioDevice(iInstance), fSetup(std::move(iSetup)) {
  CheckDevicePart("Input", fSetup.ID, bool(fSetup.Parent), fSetup.ChannelOffset, fSetup.ChannelCount,
                  fSetup.RegionCount);
}

void TBassRecordDevice::BeforeDestruction() {
  {
    TReadLock lock(*this);
    for (HSTREAM stream : fClientStreams) BASS_StreamFree(stream);
    fClientStreams.clear();
    // However high the count is, the parent was acquired once, so one ReleaseDevice settles it.
    // The split streams are freed before that, while their source channel is still held.
    if (fUseCount > 0) {
      // Streams that were never given back: the input closes with them.
      fUseCount = 0;
      fParentLevelInfo = nullptr;
      fParentChannel = 0;
      // A failure to close is logged and not passed on, so the base class teardown below still
      // runs.
      try {
        fSetup.Parent->ReleaseDevice(fSetup.ParentSubDevice);
      } catch (const std::exception& e) {
        SystemLog(lcError, Format(Tr("Error closing input %s: %s"), fSetup.ID.c_str(), e.what()));
      }
    }
  }
  TBaseAudioDevice::BeforeDestruction();
}

void TBassRecordDevice::Acquire() {
  InUpdate(*this, [&] {
    if (fUseCount == 0) {
      const DWORD channel = fSetup.Parent->AcquireDevice(fSetup.ParentSubDevice);
      BASS_CHANNELINFO info;
      if (!BASS_ChannelGetInfo(channel, &info)) {
        // The error code is read before ReleaseDevice, because further BASS calls may overwrite
        // it.
        const int code = BASS_ErrorGetCode();
        fSetup.Parent->ReleaseDevice(fSetup.ParentSubDevice);
        throw EBassAudio(Format("BASS_ChannelGetInfo: %s", BassErrorText(code).c_str()));
      }
      fParentChannel = channel;
      fParentChannelInfo = info;
      fParentLevelInfo = fSetup.Parent->GetLevelInfo(fSetup.ParentSubDevice);
    }
    // Counted after the opening steps: when the channel info cannot be read, the count is still 0
    // and the next Acquire tries the parent again.
    ++fUseCount;
  });
}

void TBassRecordDevice::Release() {
  InUpdate(*this, [&] {
    if (fUseCount <= 0) {
      SystemLog(lcWarning, Format(Tr("Input %s released more often than acquired"), fSetup.ID.c_str()));
      return;
    }
    // With two acquisitions the first release goes from 2 to 1 and stops here; the second reaches
    // 0 and closes the parent.
    if (--fUseCount > 0) return;
    fParentChannel = 0;
    fParentLevelInfo = nullptr;
    fSetup.Parent->ReleaseDevice(fSetup.ParentSubDevice);
  });
}

// Takes no lock itself; callers hold one, so the count cannot change between this check and their
// read of the cached format.
void TBassRecordDevice::CheckOpen() {
  if (fUseCount == 0) throw EBassAudio("Device is not open");
}

int32_t TBassRecordDevice::GetSamplerate() {
  TReadLock lock(*this);
  CheckOpen();
  return static_cast<int32_t>(fParentChannelInfo.freq);
}

TSampleFormat TBassRecordDevice::GetSampleFormat() {
  TReadLock lock(*this);
  CheckOpen();
  return (fParentChannelInfo.flags & BASS_SAMPLE_FLOAT) ? sfFloat : sf16bit;
}

int32_t TBassRecordDevice::GetUseCount() { return GetValue(fUseCount); }

HSTREAM TBassRecordDevice::CreateClientStream(int32_t iPrebufferMs) {
  HSTREAM stream = 0;
  InUpdate(*this, [&] {
    // Acquire enters InUpdate again inside this one, so updates have to nest. It stands outside
    // the try block because a failed Acquire has added no count for the handler to give back.
    Acquire();
    try {
      std::vector<int> map;
      // A map is needed just for a part of the parent's channels. Offset 2 and count 2 on a
      // four-channel input give {2, 3, -1}, where -1 ends the list; the full range passes null,
      // which splits all channels.
      if (fSetup.ChannelOffset != 0 || fSetup.ChannelCount != static_cast<int>(fParentChannelInfo.chans)) {
        for (int c = 0; c < fSetup.ChannelCount; ++c) map.push_back(fSetup.ChannelOffset + c);
        map.push_back(-1);
      }
      const DWORD flags = BASS_STREAM_DECODE | (fSetup.SlaveMode ? BASS_SPLIT_SLAVE : 0);
      stream = BASS_Split_StreamCreate(fParentChannel, flags, map.empty() ? nullptr : map.data());
      BassCheck("BASS_Split_StreamCreate", stream != 0);
      PrebufferSplitStream(stream, iPrebufferMs);
      fClientStreams.push_back(stream);
    } catch (...) {
      // Undoes the steps in reverse: the split goes first, then the acquisition it depended on.
      // The stream is not in the list yet if push_back was what threw.
      if (stream != 0) BASS_StreamFree(stream);
      Release();
      throw;
    }
  });
  return stream;
}

void TBassRecordDevice::FreeClientStream(HSTREAM iStream) {
  InUpdate(*this, [&] {
    auto it = std::find(fClientStreams.begin(), fClientStreams.end(), iStream);
    if (it == fClientStreams.end()) {
      SystemLog(lcWarning, Format(Tr("Input %s was handed back a stream it does not know"), fSetup.ID.c_str()));
      return;
    }
    // Forgetting the handle means that a second call with it ends in the warning above and cannot
    // take the count down twice.
    fClientStreams.erase(it);
    BASS_StreamFree(iStream);
    Release();
  });
}

bool TBassRecordDevice::GetLevels(TLevelArray& oLevels) {
  TReadLock lock(*this);
  if (fUseCount == 0 || !fParentLevelInfo) return false;
  TLevelArray parent;
  if (!fParentLevelInfo->GetLevels(parent)) return false;
  if (static_cast<int>(parent.size()) == fSetup.ChannelCount) {
    oLevels = std::move(parent);
    return true;
  }
  // Starts from silence and copies what the parent has: offset 2 and count 2 take parent levels 2
  // and 3, and if the parent reports three levels, the second one stays 0.0.
  oLevels.assign(fSetup.ChannelCount, 0.0f);
  for (int c = 0; c < fSetup.ChannelCount; ++c) {
    const size_t from = static_cast<size_t>(fSetup.ChannelOffset + c);
    if (from < parent.size()) oLevels[c] = parent[from];
  }
  return true;
}

TRef<IFileDataRecorder> TBassRecordDevice::RecordToFileData(const TRef<IWritableFileData>& iData) {
  TRef<IBassRecordDevice> self(static_cast<IBassRecordDevice*>(this));
  return TRef<IFileDataRecorder>(MakeRef<TBassFileDataRecorder>(fInstance, self, iData).Get());
}

}  // namespace tarvok
