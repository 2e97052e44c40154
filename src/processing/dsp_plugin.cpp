// The bases of DSP plug-ins: attachment, meters, parameters and the effect's parameter block.
#include "processing/dsp_plugin.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "sound/mixer_channel.h"

namespace tarvok {

// ---- TBaseBassDSPPlugin --------------------------------------------------------------------------

TBassDSPPluginCapabilities TBaseBassDSPPlugin::GetCapabilities() { return {pcHandleFile, pcHandleStream}; }

void TBaseBassDSPPlugin::Attach(uint32_t iChannel, int32_t iPriority) {
  InUpdate(*this, [&] {
    // Removal comes before the new channel is stored, because DoDetach works on fAttachedChannel.
    if (fAttachedChannel != 0 && fIsTurnedOn) DoDetach();
    fAttachedChannel = iChannel;
    fAttachedPriority = iPriority;
    // Channel and priority are already stored if DoAttach raises, so a later Reattach or
    // activation tries the same place again.
    if (fAttachedChannel != 0 && fIsTurnedOn) DoAttach();
  });
}

void TBaseBassDSPPlugin::Detach() {
  InUpdate(*this, [&] {
    if (fAttachedChannel == 0) return;
    DoDetach();
    fAttachedChannel = 0;
  });
}

void TBaseBassDSPPlugin::Reattach() {
  InUpdate(*this, [&] {
    if (fAttachedChannel == 0) return;
    DoDetach();
    DoAttach();
  });
}

// Only the channel is tested, so a bypassed plug-in still has its meters. BASS runs higher
// priorities first: for a plug-in at -6 the meter before it sits at -5 and the one after it at -7.
TRef<ILevelInfo> TBaseBassDSPPlugin::NewLevelMeter(int32_t iOffset) {
  TReadLock lock(*this);
  if (fAttachedChannel == 0) return nullptr;
  return TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, fAttachedChannel, fAttachedPriority + iOffset).Get());
}

TRef<ILevelInfo> TBaseBassDSPPlugin::GetLevelBefore() { return NewLevelMeter(+1); }

TRef<ILevelInfo> TBaseBassDSPPlugin::GetLevelAfter() { return NewLevelMeter(-1); }

void TBaseBassDSPPlugin::Preprocess(uint32_t, const TRef<IProgressIndicator>&) {}

// The flag is set once the effect is in place: a plug-in whose installation failed does not count as
// turned on, so that no later attachment or removal acts on an effect that is not there.
void TBaseBassDSPPlugin::DoActivate() {
  TConfigObject::DoActivate();
  if (fAttachedChannel != 0) DoAttach();
  fIsTurnedOn = true;
}

void TBaseBassDSPPlugin::DoDeactivate() {
  TConfigObject::DoDeactivate();
  fIsTurnedOn = false;
  if (fAttachedChannel != 0) DoDetach();
}

// ---- TBaseParameterizedDSPPlugin -----------------------------------------------------------------

namespace {

// Parameter values are held as doubles; what is not a number counts as 0.
double DSPParameterNumber(const Variant& iValue) {
  try {
    return iValue.AsDouble();
  } catch (const EConvertError&) {
    return 0;
  }
}

void CheckDSPParameterIndex(int64_t iIndex, size_t iCount) {
  if (iIndex < 0 || uint64_t(iIndex) >= iCount)
    throw ERangeError(Format("Parameter index out of bounds (%lld)", static_cast<long long>(iIndex)));
}

}  // namespace

// InitializeParameters is virtual, so it is called here and not from a constructor, where the
// concrete class's override would not be reached. It must come first, since the values are sized
// and filled from fParameterList.
void TBaseParameterizedDSPPlugin::AfterConstruction() {
  TBaseBassDSPPlugin::AfterConstruction();
  InitializeParameters();
  fParameters.clear();
  fParameters.reserve(fParameterList.size());
  for (const TDSPParameter& parameter : fParameterList)
    fParameters.emplace_back(DSPParameterNumber(parameter.DefaultValue));
}

TDSPParameterList TBaseParameterizedDSPPlugin::GetParameterList() {
  TReadLock lock(*this);
  return fParameterList;
}

Variant TBaseParameterizedDSPPlugin::GetParameter(int32_t iIndex) {
  TReadLock lock(*this);
  CheckDSPParameterIndex(iIndex, fParameters.size());
  return fParameters[size_t(iIndex)];
}

TDSPParameterValues TBaseParameterizedDSPPlugin::GetAllParameters() {
  TReadLock lock(*this);
  return fParameters;
}

void TBaseParameterizedDSPPlugin::StoreParameter(int32_t iIndex, const Variant& iValue) {
  CheckDSPParameterIndex(iIndex, fParameters.size());
  const double value = DSPParameterNumber(iValue);
  Variant& current = fParameters[size_t(iIndex)];
  // An equal value sets no change bit and so causes no ApplyParameters. NaN never equals itself
  // and counts as a change each time.
  if (current.Type() == TVarType::Double && current.AsDouble() == value) return;
  current = Variant(value);
  fChanged |= cdDSPParameter;
}

void TBaseParameterizedDSPPlugin::SetParameter(int32_t iIndex, const Variant& iValue) {
  InUpdate(*this, [&] { StoreParameter(iIndex, iValue); });
}

// Values beyond the parameter list are ignored. A list that is too short raises ERangeError at the
// first missing index: two values for three parameters store 0 and 1, then fail at 2.
void TBaseParameterizedDSPPlugin::SetAllParameters(const TDSPParameterValues& iValue) {
  InUpdate(*this, [&] {
    for (size_t i = 0; i < fParameterList.size(); ++i) {
      CheckDSPParameterIndex(int64_t(i), iValue.size());
      StoreParameter(int32_t(i), iValue[i]);
    }
  });
}

void TBaseParameterizedDSPPlugin::IncUpdateState() {
  TBaseBassDSPPlugin::IncUpdateState();
  // Values loaded by DoSetConfig set no bit; they reach the effect with the next ApplyParameters,
  // such as the one in DoAttach.
  if ((fChanged & cdDSPParameter) != 0) ApplyParameters();
}

TRef<IConfigValues> TBaseParameterizedDSPPlugin::DoGetConfig() {
  TRef<IConfigValues> values = TBaseBassDSPPlugin::DoGetConfig();
  for (size_t i = 0; i < fParameterList.size() && i < fParameters.size(); ++i)
    values->WriteFloat(fParameterList[i].Name, static_cast<float>(DSPParameterNumber(fParameters[i])));
  return values;
}

void TBaseParameterizedDSPPlugin::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseBassDSPPlugin::DoSetConfig(iConfig);
  if (!iConfig) return;
  for (size_t i = 0; i < fParameterList.size() && i < fParameters.size(); ++i) {
    // The fallback for a missing name passes through float, so a current value of 0.35 comes back
    // as about 0.34999999.
    const float current = static_cast<float>(DSPParameterNumber(fParameters[i]));
    fParameters[i] = Variant(static_cast<double>(iConfig->ReadFloat(fParameterList[i].Name, current)));
  }
}

// ---- TBaseBassFXDSPPlugin ------------------------------------------------------------------------

void TBaseBassFXDSPPlugin::DoAttach() {
  // fFX must be set before ApplyParameters, which does nothing while it is 0. After a refusal it
  // stays 0, so a later DoDetach has nothing to remove.
  fFX = BASS_ChannelSetFX(fAttachedChannel, fFXType, fAttachedPriority);
  BassCheck("BASS_ChannelSetFX", fFX != 0);
  ApplyParameters();
}

void TBaseBassFXDSPPlugin::DoDetach() {
  if (fFX == 0) return;
  BASS_ChannelRemoveFX(fAttachedChannel, fFX);
  fFX = 0;
}

// The loop goes one step past the last parameter so that the channel word can also close the
// block. With three parameters and fChannelParamPos 3, the words are value 0, value 1, value 2,
// -1; with one parameter and position 0 they are -1, value 0. A position outside 0 to the count
// gives no channel word.
TBaseBassFXDSPPlugin::TParameterBlock TBaseBassFXDSPPlugin::BuildParameterBlock() {
  const size_t count = fParameterList.size();
  TParameterBlock block;
  block.Words.reserve(count + 1);
  auto addText = [&](const std::string& iText) {
    if (!block.Texts.empty()) block.Texts += ' ';
    block.Texts += iText;
  };
  for (size_t i = 0;; ++i) {
    if (int64_t(i) == fChannelParamPos) {
      block.Words.push_back(static_cast<uint32_t>(int32_t(-1)));
      addText("-1");
    }
    if (i >= count) break;
    // A copy, so AdjustParameter and the gain conversion change what is sent and leave the stored
    // value alone.
    Variant value = i < fParameters.size() ? fParameters[i] : Variant(0.0);
    AdjustParameter(int32_t(i), value);
    float number = static_cast<float>(DSPParameterNumber(value));
    if (fParameterList[i].ParamType == ptDBAsLinear) number = DBToGain(number);
    uint32_t word;
    // Copies the bit pattern and does not convert the number: 1.0f becomes 0x3F800000.
    std::memcpy(&word, &number, sizeof(word));
    block.Words.push_back(word);
    addText(SingleToStrGeneral(number));
  }
  return block;
}

void TBaseBassFXDSPPlugin::ApplyParameters() {
  if (fFX == 0) return;
  const TParameterBlock block = BuildParameterBlock();
  try {
    // A refusal ends in the log, so it fails neither DoAttach nor the update that changed a
    // parameter.
    BassCheck("BASS_FXSetParameters", BASS_FXSetParameters(fFX, block.Words.data()));
  } catch (const std::exception& e) {
    SystemLog(lcError, Format("%s (%s). Parameters: %s", e.what(), DoGetCaption().c_str(), block.Texts.c_str()));
  }
}

}  // namespace tarvok
