// The encoder actions.
#include "processing/encoder_actions.h"

#include "classes/factory.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "processing/streaming_module.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Carries out the encoder switches: the shared execute step looks the encoder up afresh on each
// run and hands it to DoEncoder, where each action class makes its one call. Nothing is kept
// between runs, and the playlist and time offset play no part.
void TBaseEncoderAction::DoExecute(int32_t, int32_t) {
  TRef<ITarvokInstance> instance = TarvokInstance();
  // A null at one step makes the next step null too, so the single test of the encoder below
  // covers the whole chain.
  TRef<IBassStreamingModule> module = instance ? FindModule<IBassStreamingModule>(instance, false) : nullptr;
  TRef<IBassStreamingEncoder> encoder = module ? module->GetEncoder() : nullptr;
  // Three cases end here with the same text: no instance, no module, or a module whose GetEncoder
  // gives null.
  if (!encoder) throw EMessage(Tr("BassStreaming module not found."));
  DoEncoder(*encoder);
}

void TEncoderConnectAction::DoEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.Connect(true); }
void TEncoderDisconnectAction::DoEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.Disconnect(); }
// Enable and disable pass a fixed state instead of toggling, so running the same action twice asks
// for the same state again.
void TEncoderMicInputEnableAction::DoEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.SetMicInputEnabled(true); }
void TEncoderMicInputDisableAction::DoEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.SetMicInputEnabled(false); }
void TEncoderLineInputEnableAction::DoEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.SetLineInputEnabled(true); }
void TEncoderLineInputDisableAction::DoEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.SetLineInputEnabled(false); }
void TEncoderLocalOutputEnableAction::DoEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.SetLocalOutputEnabled(true); }
void TEncoderLocalOutputDisableAction::DoEncoder(IBassStreamingEncoder& iEncoder) {
  iEncoder.SetLocalOutputEnabled(false);
}

// A further action needs its macro line in the header, a DoEncoder body above and its own
// registration here.
void RegisterEncoderActions(IFactory& iFactory) {
  iFactory.RegisterClass(IAction::IID, CreateAdapter<TEncoderConnectAction>(), 0);
  iFactory.RegisterClass(IAction::IID, CreateAdapter<TEncoderDisconnectAction>(), 0);
  iFactory.RegisterClass(IAction::IID, CreateAdapter<TEncoderMicInputEnableAction>(), 0);
  iFactory.RegisterClass(IAction::IID, CreateAdapter<TEncoderMicInputDisableAction>(), 0);
  iFactory.RegisterClass(IAction::IID, CreateAdapter<TEncoderLineInputEnableAction>(), 0);
  iFactory.RegisterClass(IAction::IID, CreateAdapter<TEncoderLineInputDisableAction>(), 0);
  iFactory.RegisterClass(IAction::IID, CreateAdapter<TEncoderLocalOutputEnableAction>(), 0);
  iFactory.RegisterClass(IAction::IID, CreateAdapter<TEncoderLocalOutputDisableAction>(), 0);
}

}  // namespace tarvok
