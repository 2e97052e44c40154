// The processing modules and the registration of the processing classes.
#include "processing/processing_modules.h"

#include "classes/factory.h"
#include "processing/downmix_plugins.h"
#include "processing/effect_plugins.h"
#include "processing/peak_analyzer.h"
#include "processing/file_encoder.h"

namespace tarvok {

// Real-time chains offer the dynamic amplification and file chains the normalisation; the rest both.
// The file encoder and its settings follow.
void RegisterAudioProcessingClasses(IFactory& iFactory) {
  // Fills the factory with the processing classes, grouped by the interface ID under which they
  // are registered. A plug-in that serves both kinds of chain needs a line in each group; with one
  // line it is known under that interface alone.
  const TGUID stream = IBassStreamDSPPlugin::IID;
  iFactory.RegisterClass(stream, CreateAdapter<TAmplificationDSPPlugin>(), 0);
  iFactory.RegisterClass(stream, CreateAdapter<TDynamicAmplificationDSPPlugin>(), 0);
  iFactory.RegisterClass(stream, CreateAdapter<TCompressorDSPPlugin>(), 0);
  iFactory.RegisterClass(stream, CreateAdapter<TAdvancedCompressorDSPPlugin>(), 0);
  iFactory.RegisterClass(stream, CreateAdapter<TEchoDelayDSPPlugin>(), 0);
  iFactory.RegisterClass(stream, CreateAdapter<TLeftChannelOnlyDSPPlugin>(), 0);
  iFactory.RegisterClass(stream, CreateAdapter<TRightChannelOnlyDSPPlugin>(), 0);
  iFactory.RegisterClass(stream, CreateAdapter<TStereoToMonoDSPPlugin>(), 0);
  iFactory.RegisterClass(stream, CreateAdapter<TCustomDownmixDSPPlugin>(), 0);
  // The file group repeats the shared plug-ins under its own ID, leaves out
  // TDynamicAmplificationDSPPlugin and adds TNormalizeDSPPlugin.
  const TGUID file = IBassFileDSPPlugin::IID;
  iFactory.RegisterClass(file, CreateAdapter<TAmplificationDSPPlugin>(), 0);
  iFactory.RegisterClass(file, CreateAdapter<TCompressorDSPPlugin>(), 0);
  iFactory.RegisterClass(file, CreateAdapter<TAdvancedCompressorDSPPlugin>(), 0);
  iFactory.RegisterClass(file, CreateAdapter<TEchoDelayDSPPlugin>(), 0);
  iFactory.RegisterClass(file, CreateAdapter<TLeftChannelOnlyDSPPlugin>(), 0);
  iFactory.RegisterClass(file, CreateAdapter<TRightChannelOnlyDSPPlugin>(), 0);
  iFactory.RegisterClass(file, CreateAdapter<TStereoToMonoDSPPlugin>(), 0);
  iFactory.RegisterClass(file, CreateAdapter<TCustomDownmixDSPPlugin>(), 0);
  iFactory.RegisterClass(file, CreateAdapter<TNormalizeDSPPlugin>(), 0);
  // Clients ask for IPeakAnalyzer and need not know the class. Each TBassPeakAnalyzer starts its
  // own worker thread in the constructor, so creating one is not free.
  iFactory.RegisterClass(IPeakAnalyzer::IID, CreateAdapter<TBassPeakAnalyzer>(), 0);
  // The file encoder and its settings, for everything that writes audio files.
  iFactory.RegisterClass(IFileEncoder::IID, CreateAdapter<TBassFileEncoder>(), 0);
  // The same class stands under both the general and the BASS-specific ID, so a lookup by either
  // leads to TBassFileEncoder. Replacing the encoder means changing both lines.
  iFactory.RegisterClass(IBassFileEncoder::IID, CreateAdapter<TBassFileEncoder>(), 0);
  // The settings follow the same pattern: two IDs, one class, to be kept in step.
  iFactory.RegisterClass(IFileEncoderSettings::IID, CreateAdapter<TBassFileEncoderSettings>(), 0);
  iFactory.RegisterClass(IBassFileEncoderSettings::IID, CreateAdapter<TBassFileEncoderSettings>(), 0);
}

}  // namespace tarvok
