// The modules of audio processing, in their places in the instance's order (streaming, mixdown,
// graphical cueing), and the processing classes that the audio module registers.
#pragma once

#include "processing/graphical_cueing_module.h"
#include "processing/mixdown.h"
#include "processing/streaming_module.h"
#include "services/module.h"

namespace tarvok {

class IFactory;

// Registers the DSP plug-in kinds of real-time and file chains and the peak analyzer; the instance adds it to the audio
// module ("BassAudio"), which runs it at the end of its Initialize.
void RegisterAudioProcessingClasses(IFactory& iFactory);

}  // namespace tarvok
