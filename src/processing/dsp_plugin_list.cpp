// DSP plug-in chains: attachment in chain order, meters around the chain, and the offline pass of
// file chains over whole file data.
#include "processing/dsp_plugin_list.h"

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "audio/devices.h"
#include "classes/log_hooks.h"
#include "platform/byte_stream.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/stream_file_data.h"
#include "playlist/virtual_wav.h"
#include "processing/dsp_plugin.h"
#include "sound/mixer_channel.h"

namespace tarvok {

// Plug-in i of a chain sits at priority -3 × i; its meters at ±1 around it never meet a neighbour's.
// The chain's meters sit before the first plug-in and after the last of up to 333.
namespace {
constexpr int32_t kDSPPriorityStep = -3;
constexpr int32_t kChainLevelBeforePriority = 1;
constexpr int32_t kChainLevelAfterPriority = -999;
}  // namespace

// ---- TBaseBassDSPPluginList ----------------------------------------------------------------------

TBaseBassDSPPluginList::TBaseBassDSPPluginList(const TRef<IInstanceData>& iInstance, bool iOwnsObjects)
    : TConfigObjectList(iInstance, iOwnsObjects) {
  fActive = true;
}

void TBaseBassDSPPluginList::Attach(uint32_t iChannel) {
  InUpdate([&] {
    if (iChannel == fChannel) return;
    fChannel = iChannel;
    fChanged |= cdDSPChannel;
  });
}

void TBaseBassDSPPluginList::Detach() {
  InUpdate([&] {
    if (fChannel == 0) return;
    fChannel = 0;
    fChanged |= fDefaultChangedDetails;
  });
}

void TBaseBassDSPPluginList::IncUpdateState() {
  TConfigObjectList::IncUpdateState();
  if (fPassive || (fChanged & (cdListStructure | cdDSPChannel)) == 0) return;
  for (int i = 0; i < Count(); ++i) {
    TRef<IBassDSPPlugin> plugin = Supports<IBassDSPPlugin>(Entry(i).Item);
    if (!plugin) continue;
    try {
      plugin->Attach(fChannel, kDSPPriorityStep * i);
    } catch (const std::exception& e) {
      std::string caption;
      try {
        caption = plugin->GetCaption();
      } catch (...) {
        caption = plugin->GetObjectClassID();
      }
      SystemLog(lcError, Format(Tr("Error initializing sound processing plugin %s: %s"), caption.c_str(), e.what()));
    }
  }
}

void TBaseBassDSPPluginList::BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                          bool iClearing, int iIndex) {
  TConfigObjectList::BeforeDelete(iItem, iMetadata, iClearing, iIndex);
  if (fPassive) return;
  if (TRef<IBassDSPPlugin> plugin = Supports<IBassDSPPlugin>(iItem)) plugin->Detach();
}

TRef<ILevelInfo> TBaseBassDSPPluginList::GetLevelBefore() {
  TListReadLock lock(this);
  if (fChannel == 0) return nullptr;
  return TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, fChannel, kChainLevelBeforePriority).Get());
}

TRef<ILevelInfo> TBaseBassDSPPluginList::GetLevelAfter() {
  TListReadLock lock(this);
  if (fChannel == 0) return nullptr;
  return TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, fChannel, kChainLevelAfterPriority).Get());
}

// ---- TBassStreamDSPPluginList, TBassFileDSPPluginList --------------------------------------------

TRef<IBassStreamDSPPlugin> TBassStreamDSPPluginList::GetItem(int32_t iIndex) {
  TListReadLock lock(this);
  return Supports<IBassStreamDSPPlugin>(InternalGetItem(iIndex));
}

TRef<IBassFileDSPPlugin> TBassFileDSPPluginList::GetItem(int32_t iIndex) {
  TListReadLock lock(this);
  return Supports<IBassFileDSPPlugin>(InternalGetItem(iIndex));
}

namespace {

// Bytes read from the decoder at a time.
constexpr DWORD kProcessBlockBytes = 0x20000;
// The output of a stage is reserved at once up to this size, so that it grows in one step; a longer
// one grows as it is written.
constexpr QWORD kMaxProcessReserve = QWORD(16) << 30;

// One stage of an offline pass: a decoding channel over the current result with the stage's chain
// attached. Whatever happens, the chain is detached, the progress stopped and the channel freed
// (in that order) before the stage goes; a channel is never left behind.
class TProcessingStage {
 public:
  TProcessingStage(TRef<TBassFileDSPPluginList> iChain, TRef<IProgressIndicator> iProgress)
      : fChain(std::move(iChain)), fProgress(std::move(iProgress)) {}
  ~TProcessingStage() {
    if (fAttached) {
      try {
        fChain->Detach();
      } catch (...) {
      }
    }
    if (fProgressStarted) {
      try {
        fProgress->StopProgress();
      } catch (...) {
      }
    }
    if (fChannel != 0) BASS_StreamFree(fChannel);
  }
  TProcessingStage(const TProcessingStage&) = delete;
  TProcessingStage& operator=(const TProcessingStage&) = delete;

  // Runs the stage over iInput; the result is a WAV file of 32-bit floats over the stage's output.
  TRef<IFileData> Run(const TRef<IInstanceData>& iInstance, const TRef<IFileData>& iInput) {
    fStream = TRef<IStream>(MakeRef<TFileDataStream>(iInput).Get());
    BASS_SetDevice(0);
    fChannel = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &StreamFileProcs,
                                         static_cast<IStream*>(fStream.Get()));
    BassCheck("BASS_StreamCreateFileUser", fChannel != 0);
    BASS_CHANNELINFO info{};
    BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(fChannel, &info));
    const QWORD length = BASS_ChannelGetLength(fChannel, BASS_POS_BYTE);
    const bool lengthKnown = length != ~QWORD(0);

    TRef<IBassFileDSPPlugin> first = fChain->GetItem(0);
    if (first->GetCapabilities().Contains(pcNeedsPreprocessing)) {
      first->Preprocess(fChannel, fProgress);
      BASS_ChannelSetPosition(fChannel, 0, BASS_POS_BYTE);
    }

    fChain->SetActive(true);
    fAttached = true;
    fChain->Attach(fChannel);

    fProgress->SetTitle(Tr("Processing..."));
    fProgress->SetMax(1000);
    fProgress->StartProgress();
    fProgressStarted = true;

    std::unique_ptr<TByteStream> memory = NewOutputStream(lengthKnown ? length : 0);
    TRef<TStreamFileData> output = MakeRef<TStreamFileData>(std::move(memory));
    std::vector<char> buffer(kProcessBlockBytes);
    while (true) {
      if (fProgress->WasCanceled()) throw EAbort();
      if (BASS_ChannelIsActive(fChannel) != BASS_ACTIVE_PLAYING) break;
      const DWORD read = BASS_ChannelGetData(fChannel, buffer.data(), kProcessBlockBytes);
      if (read != 0xFFFFFFFF && read > 0) output->Append(buffer.data(), int32_t(read));
      int64_t progress = 0;
      if (lengthKnown && length > 0) {
        const QWORD position = BASS_ChannelGetPosition(fChannel, BASS_POS_BYTE);
        progress = std::llround(double(position) / double(length) * 1000.0);
        if (progress < 0) progress = 0;
        if (progress > 1000) progress = 1000;
      }
      fProgress->SetPosition(progress);
      fProgress->SetCurrentItem(Format("%.1f", double(progress) / 10.0) + "%");
    }
    return TRef<IFileData>(MakeRef<TVirtualWAVFile>(iInstance, TRef<IFileData>(output.Get()), sfFloat,
                                                    int32_t(info.chans), int32_t(info.freq))
                               .Get());
  }

 private:
  static std::unique_ptr<TByteStream> NewOutputStream(QWORD iExpected) {
    if (iExpected > 0 && iExpected <= kMaxProcessReserve) {
      try {
        return std::make_unique<TMemoryStream>(size_t(iExpected));
      } catch (const std::bad_alloc&) {
      } catch (const std::length_error&) {
      }
    }
    return std::make_unique<TMemoryStream>();
  }

  TRef<TBassFileDSPPluginList> fChain;
  TRef<IProgressIndicator> fProgress;
  TRef<IStream> fStream;
  DWORD fChannel = 0;
  bool fAttached = false;
  bool fProgressStarted = false;
};

}  // namespace

TRef<IFileData> TBassFileDSPPluginList::ProcessFile(const TRef<IFileData>& iFile,
                                                    const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress = iProgressIndicator;
  EnsureProgressIndicator(progress);

  // The stages hold clones, so the chain itself can be edited while the pass runs.
  std::vector<TRef<TBassFileDSPPluginList>> stages;
  {
    TListReadLock lock(this);
    for (int i = 0; i < Count(); ++i) {
      TRef<IBassFileDSPPlugin> plugin = Supports<IBassFileDSPPlugin>(Entry(i).Item);
      if (!plugin) continue;
      if (stages.empty() || plugin->GetCapabilities().Contains(pcNeedsPreprocessing))
        stages.push_back(MakeRef<TBassFileDSPPluginList>(fInstance));
      if (plugin->GetEnabled())
        stages.back()->Add(TRef<IInterface>(Supports<IBassFileDSPPlugin>(plugin->Clone()).Get()));
    }
  }

  TRef<IFileData> result = iFile;
  for (TRef<TBassFileDSPPluginList>& stage : stages) {
    if (stage->GetCount() == 0) continue;
    TRef<IFileData> next;
    {
      TProcessingStage run(stage, progress);
      next = run.Run(fInstance, result);
    }
    // The stage's input (unless it is the caller's) goes here, so that at most two are held.
    result = next;
    stage = nullptr;
  }
  return result;
}

}  // namespace tarvok
