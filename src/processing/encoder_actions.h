// The actions that switch the streaming encoder from action lists: connect and disconnect, the
// microphone and line inputs, the local output. Each finds the streaming module of the instance when
// it runs; without one it raises "BassStreaming module not found.".
//
//   <Action Class="EncoderMicInputEnable"/>        // runs SetMicInputEnabled(true)
#pragma once

#include "engine/actions.h"
#include "processing/streaming_encoder.h"

namespace tarvok {

class TBaseEncoderAction : public TBaseAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseEncoderAction, ClassIDAttribute("BaseEncoderAction"))
  TARVOK_SERIALIZABLE(TBaseEncoderAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;
  virtual void DoEncoder(IBassStreamingEncoder& iEncoder) = 0;
};

// One action class per switch; iID, iDescription are the stored identifier and the caption.
#define TARVOK_ENCODER_ACTION(Class, iID, iDescription)                                                  \
  class Class : public TBaseEncoderAction {                                                             \
    TARVOK_CLASS_ATTRIBUTES(Class, ClassIDAttribute(iID), ClassDescriptionAttribute(iDescription),      \
                            ClassCategoryAttribute("Encoder"))                                          \
    TARVOK_SERIALIZABLE(Class, TBaseEncoderAction)                                                      \
   public:                                                                                              \
    using TBaseEncoderAction::TBaseEncoderAction;                                                       \
                                                                                                        \
   protected:                                                                                           \
    void DoEncoder(IBassStreamingEncoder& iEncoder) override;                                           \
  };

TARVOK_ENCODER_ACTION(TEncoderConnectAction, "EncoderConnect", "Connect encoder")
TARVOK_ENCODER_ACTION(TEncoderDisconnectAction, "EncoderDisconnect", "Disconnect encoder")
TARVOK_ENCODER_ACTION(TEncoderMicInputEnableAction, "EncoderMicInputEnable", "Enable mic input")
TARVOK_ENCODER_ACTION(TEncoderMicInputDisableAction, "EncoderMicInputDisable", "Disable mic input")
TARVOK_ENCODER_ACTION(TEncoderLineInputEnableAction, "EncoderLineInputEnable", "Enable line input")
TARVOK_ENCODER_ACTION(TEncoderLineInputDisableAction, "EncoderLineInputDisable", "Disable line input")
// Stored as "EncodeLocalOutputEnable" (without the "r"), as action lists have always named it.
TARVOK_ENCODER_ACTION(TEncoderLocalOutputEnableAction, "EncodeLocalOutputEnable", "Enable local output")
TARVOK_ENCODER_ACTION(TEncoderLocalOutputDisableAction, "EncoderLocalOutputDisable", "Disable local output")

#undef TARVOK_ENCODER_ACTION

class IFactory;
// Registers the eight actions as IAction classes.
void RegisterEncoderActions(IFactory& iFactory);

}  // namespace tarvok
