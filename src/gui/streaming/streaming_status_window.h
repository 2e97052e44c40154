// TBassStreamingToolWindowForm: the small window of the playout screen that shows the streaming
// encoder: its master level, a one-line summary of its connections (every connection in the
// tooltip), a button that connects or disconnects it, and optional MIC and LINE buttons that switch
// its microphone and line inputs. TBassStreamingToolWindowConfigForm picks the optional parts.
//
//   RegisterStreamingToolWindows(factory);   // "BassStreamingStatus", with the streaming module
//
// The display follows the encoder's "ENCODER_CHANGE" through the window's GUI-thread queue. The
// button only switches the encoder: the connections' own threads talk to the servers, so a click
// never waits on the network. GUI thread only.
#pragma once

#include "classes/enums.h"
#include "gui/toolwindows/base_tool_window.h"
#include "gui/toolwindows/base_tool_window_config.h"
#include "gui/base/button_skin.h"
#include "processing/streaming_encoder.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TALGraphicButton;
class TPeakmeter;

TARVOK_ENUM(TStreamingToolWindowOption, "stwo", (stwoShowMicButton, stwoShowLineButton, stwoAlwaysShowLevel),
            "Show MIC button", "Show LINE button", "Show audio level when offline");
using TStreamingToolWindowOptions = TSet<TStreamingToolWindowOption>;

class TBassStreamingToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassStreamingToolWindowForm, ClassIDAttribute("BassStreamingStatus"),
                          ClassDescriptionAttribute("Streaming encoder status"))

 public:
  // Raises "BassStreaming module not found." when the instance has no streaming module.
  TBassStreamingToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  const TStreamingToolWindowOptions& Options() const { return fOptions; }
  // Shows or hides the MIC and LINE buttons as the options say.
  void SetOptions(const TStreamingToolWindowOptions& iValue);
  const TRef<IBassStreamingEncoder>& Encoder() const { return fEncoder; }

  int GetPreferredHeight() override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

  // Reads the encoder and its connections and shows their state.
  void UpdateDisplay();
  // The button's click: connects a disconnected encoder, disconnects a connected one.
  void ToggleConnection();
  void ToggleMic();
  void ToggleLine();

  QLabel* lblState;
  QLabel* imgState;
  QPushButton* btnConnect;
  TALGraphicButton* btnMic;
  TALGraphicButton* btnLine;
  QWidget* pnlButtons;
  QWidget* pnlLevel;
  QWidget* pnlStatus;
  TPeakmeter* fPeakmeter;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void LoadSkins();

  TStreamingToolWindowOptions fOptions{stwoShowMicButton, stwoShowLineButton};
  TRef<IBassStreamingEncoder> fEncoder;
  TALButtonSkin fMicSkin;
  TALButtonSkin fLineSkin;
  bool fObserving = false;
};

class TBassStreamingToolWindowConfigForm : public TBaseToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassStreamingToolWindowConfigForm, ClassIDAttribute("BassStreamingToolWindowConfigForm"))

 public:
  TBassStreamingToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TBassStreamingToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                     const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TBassStreamingToolWindowForm>(iObject, 2);
  }

  QListWidget* clbOptions;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();
};

// The status window and its dialog.
void RegisterStreamingToolWindows(IFactory& iFactory);

}  // namespace tarvok::gui
