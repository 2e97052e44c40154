// The encoder's configuration page ("Encoder"), shown in the configuration utility and in the running
// program's control panel: its connections (a list page with Add, Configure and Remove), its options
// and settings, and the DSP chains of its four hooks. The page edits the live encoder of the
// streaming module: Save applies the controls to it in one update, SavePermanently writes category
// "encoder" from it.
//
//   InstallStreamingConfig();     // before the instance loads its modules: "BassStreaming" registers
//                                 // the page and the five connection dialogs
//
// In the running program the connection list also shows each connection's state and listeners; they
// follow the encoder's "ENCODER_CHANGE" on the GUI thread and nothing here waits on a connection.
#pragma once

#include <vector>

#include "gui/base/list_view.h"
#include "gui/config/list_config_page.h"
#include "processing/streaming_encoder.h"

class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabBar;
class QTabWidget;

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TBassDSPPluginsConfigPageForm;

// Marks the encoder page: a host that opens the configuration at the encoder asks for it.
class IBassStreamingConfigPage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{86889DEB-D38E-4618-B53C-199C8B5EE25C}");
};

// The connection list: "Server" always; "Status" and "Listeners" in the running program only.
class TEncoderConnectionListTreeView : public TConfigObjectListTreeView {
  Q_OBJECT
 public:
  TEncoderConnectionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, bool iRuntime);

  // "Connected", "Connecting...", "Disconnected", "Error" (translated).
  static QString StateText(TEncoderConnectionState iState);
  // Redraws every row (the states and counts changed).
  void RefreshRows();

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
};

class TEncoderConnectionsConfigPageForm : public TConfigObjectListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEncoderConnectionsConfigPageForm, ClassIDAttribute("EncoderConnectionsConfigPageForm"))
 public:
  TEncoderConnectionsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  // In the running program the rows follow iEncoder's changes (null: none).
  void SetEncoder(const TRef<IBassStreamingEncoder>& iEncoder);
  void BeforeDestruction() override;

  TEncoderConnectionListTreeView* ConnectionView() const;

 protected:
  TConfigObjectListTreeView* CreateTreeView() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  TRef<IBassStreamingEncoder> fEncoder;
};

class TBassStreamingConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassStreamingConfigPageForm, ClassIDAttribute("BassStreamingConfigPage"))
 public:
  // Finds the streaming module and reads its encoder into the controls; without the module the
  // page shows its controls disabled.
  TBassStreamingConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  ~TBassStreamingConfigPageForm() override;

  // "Encoder".
  static std::string GetPath();
  bool HasInterface(const TGUID& iIID) const override;
  // Options, sample rate (kept when the text does not parse), duck level and speed, in one update.
  void Save() override;
  // Category "encoder": the connections, "General", "Options" and the four chains.
  void SavePermanently() override;

  const TRef<IBassStreamingEncoder>& Encoder() const { return fEncoder; }
  // Shows the chain of hook iIndex (the tab's position).
  void SelectHook(int iIndex);

  QTabWidget* pcMain;
  QWidget* tsConnections;
  TEncoderConnectionsConfigPageForm* fConnectionsPage;
  QWidget* tsOptions;
  QListWidget* clbOptions;
  QLineEdit* edSamplerate;
  QSpinBox* udDuckLevel;
  QLineEdit* edDuckLevel;
  QSpinBox* udDuckSpeed;
  QLineEdit* edDuckSpeed;
  QWidget* tsSoundProcessing;
  QTabBar* tcDSPHook;
  TBassDSPPluginsConfigPageForm* fDSPPage;

 private:
  TRef<IBassStreamingEncoder> fEncoder;
};

// Registers the page (configuration utility and control panel), the five connection dialogs and the
// status tool window with its dialog.
void RegisterStreamingConfig(IFactory& iFactory);
// Lets the streaming module ("BassStreaming") run RegisterStreamingConfig and the audio module
// ("BassAudio") register the aircheck recorder window.
void InstallStreamingConfig();

}  // namespace tarvok::gui
