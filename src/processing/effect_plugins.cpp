// The effect plug-ins' parameter lists and the measuring pass of normalisation.
#include "processing/effect_plugins.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

void TAmplificationDSPPlugin::InitializeParameters() {
  fFXType = BASS_FX_BFX_VOLUME;
  // The names are also the configuration keys, so renaming one makes DoSetConfig miss its saved
  // value and keep the current one.
  fParameterList = {{"Volume", Tr("Volume"), ptDBAsLinear, -200.0, 60.0, 0.0}};
  fChannelParamPos = 0;
}

void TDynamicAmplificationDSPPlugin::InitializeParameters() {
  fFXType = BASS_FX_BFX_DAMP;
  // The order is that of the fields in the effect's BASS structure, because the block is filled by
  // index; reordering the entries would send values to the wrong fields.
  fParameterList = {{"Target", Tr("Target level"), ptDBAsLinear, -200.0, 0.0, -0.5},
                    {"Quiet", Tr("Quiet level"), ptDBAsLinear, -200.0, 0.0, -30.0},
                    {"Rate", Tr("Adjustment rate"), ptLinear, 0.0, 1.0, 0.01},
                    {"Gain", Tr("Amplification level"), ptDBAsLinear, -200.0, 60.0, 0.0},
                    {"Delay", Tr("Delay"), ptLinear, 0.0, 10.0, 0.35}};
  // Equal to the parameter count, so the channel word follows the last value.
  fChannelParamPos = 5;
}

void TCompressorDSPPlugin::InitializeParameters() {
  fFXType = BASS_FX_BFX_COMPRESSOR;
  fParameterList = {{"Threshold", Tr("Threshold"), ptDBAsLinear, -200.0, 0.0, -15.0},
                    {"Attack", Tr("Attack"), ptLinear, 0.0, 1000.0, 10.0},
                    {"Release", Tr("Release"), ptLinear, 0.0, 5000.0, 50.0}};
  fChannelParamPos = 3;
}

void TAdvancedCompressorDSPPlugin::InitializeParameters() {
  fFXType = BASS_FX_BFX_COMPRESSOR2;
  // This effect takes gain and threshold in decibels, hence ptDB, which sends the numbers
  // unconverted, unlike the threshold of TCompressorDSPPlugin.
  fParameterList = {{"Gain", Tr("Gain"), ptDB, -60.0, 60.0, 0.0},
                    {"Threshold", Tr("Threshold"), ptDB, -200.0, 0.0, -15.0},
                    {"Ratio", Tr("Ratio"), ptLinear, 1.0, 100.0, 3.0},
                    {"Attack", Tr("Attack"), ptLinear, 0.1, 1000.0, 10.0},
                    {"Release", Tr("Release"), ptLinear, 0.1, 5000.0, 50.0}};
  fChannelParamPos = 5;
}

// Its captions are not translated.
void TEchoDelayDSPPlugin::InitializeParameters() {
  fFXType = BASS_FX_BFX_ECHO3;
  fParameterList = {{"DryMix", "Dry Mix", ptLinear, -2.0, 2.0, 0.0},
                    {"WetMix", "Wet Mix", ptLinear, -2.0, 2.0, 1.0},
                    {"Delay", "Delay", ptLinear, 0.0, 60.0, 2.0}};
  fChannelParamPos = 3;
}

// ---- TNormalizeDSPPlugin -------------------------------------------------------------------------

void TNormalizeDSPPlugin::InitializeParameters() {
  fFXType = BASS_FX_BFX_VOLUME;
  fParameterList = {{"TargetLevel", Tr("Target level"), ptDB, -200.0, 0.0, 0.0}};
  fChannelParamPos = 0;
  // Stands in until Preprocess has measured a peak; with a target of 0 dB it gives a gain of about
  // 0.667.
  fPeakLevel = 1.5f;
}

// The value is of type ptDB, so the block carries this gain unchanged.
void TNormalizeDSPPlugin::AdjustParameter(int32_t iIndex, Variant& ioValue) {
  if (iIndex != 0) return;
  // A silent file has peak 0; unity gain avoids the division by it.
  if (fPeakLevel <= 0) {
    ioValue = Variant(1.0);
    return;
  }
  // Target gain divided by the measured peak: a target of 0 dB (gain 1) and a peak of 0.5 give 2.
  ioValue = Variant(double(DBToGain(float(ioValue.AsDouble())) * (1.0f / fPeakLevel)));
}

// Reads the decoding channel to its end for the largest absolute sample, then rewinds it for the
// pass that follows. The samples must be floats. Cancelling raises EAbort and leaves the previous
// fPeakLevel in place.
void TNormalizeDSPPlugin::Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress = iProgressIndicator;
  EnsureProgressIndicator(progress);
  float peak = 0;
  const QWORD length = BASS_ChannelGetLength(iChannel, BASS_POS_BYTE);
  // With an unknown length the position shown stays at 0.
  const bool lengthKnown = length != ~QWORD(0) && length > 0;
  progress->SetTitle(Tr("Processing..."));
  progress->SetMax(1000);
  progress->StartProgress();
  try {
    BASS_CHANNELINFO info{};
    BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(iChannel, &info));
    // Whole frames of float samples.
    const DWORD frameBytes = DWORD(info.chans > 0 ? info.chans : 1) * 4;
    std::vector<float> buffer(32768);
    // Rounds the request down to whole frames: the buffer holds 131072 bytes, and with 6 channels
    // (24 bytes a frame) 131064 are asked for.
    const DWORD blockBytes = DWORD(buffer.size() * 4) / frameBytes * frameBytes;
    while (true) {
      if (progress->WasCanceled()) throw EAbort();
      const DWORD got = BASS_ChannelGetData(iChannel, buffer.data(), blockBytes);
      // BASS returns this value on failure, which includes having reached the end.
      if (got == 0xFFFFFFFF) break;
      for (DWORD i = 0; i < got / 4; ++i) {
        const float value = std::fabs(buffer[i]);
        if (value > peak) peak = value;
      }
      int64_t position = 0;
      if (lengthKnown) {
        const QWORD at = BASS_ChannelGetPosition(iChannel, BASS_POS_BYTE);
        position = std::llround(double(at) / double(length) * 1000.0);
        position = std::clamp<int64_t>(position, 0, 1000);
      }
      progress->SetPosition(position);
      progress->SetCurrentItem(Format("%.1f", double(position) / 10.0) + "%");
      // An empty read ends the loop only once the channel has stopped playing.
      if (got == 0 && BASS_ChannelIsActive(iChannel) != BASS_ACTIVE_PLAYING) break;
    }
  } catch (...) {
    progress->StopProgress();
    // The rewind is needed on failure too, since the reads have moved the channel's position.
    BASS_ChannelSetPosition(iChannel, 0, BASS_POS_BYTE);
    throw;
  }
  progress->StopProgress();
  BASS_ChannelSetPosition(iChannel, 0, BASS_POS_BYTE);
  if (peak <= 0) SystemLog(lcInfo, Format(Tr("Normalize: %s is silent"), GetCaption().c_str()));
  // Sets no parameter change bit, so the new peak takes effect at the next ApplyParameters.
  // TProcessingStage::Run therefore calls Preprocess before it attaches the chain.
  InUpdate(*this, [&] { fPeakLevel = peak; });
}

}  // namespace tarvok
