// The processing modules and the registration of the processing classes.
#include "processing/processing_modules.h"

#include "classes/factory.h"

namespace tarvok {

// The plug-in kinds register here under IBassStreamDSPPlugin and IBassFileDSPPlugin as they are built.
void RegisterAudioProcessingClasses(IFactory&) {}

}  // namespace tarvok
