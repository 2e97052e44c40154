// The dialogs of the hosted plug-ins: the stored VST and Winamp DSP kinds, which say that their
// library is not loaded, and the LV2 plug-in, edited as a plug-in with a parameter list, which is
// chosen from the installed plug-ins when it is added.
#pragma once

#include <string>

#include "gui/processing/dsp_plugin_dialogs.h"

class QLabel;
class QPushButton;

namespace tarvok::gui {

class TBassVSTPluginConfigForm : public TBaseBassDSPPluginConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassVSTPluginConfigForm, ClassIDAttribute("BassVSTPluginConfigForm"))
 public:
  TBassVSTPluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                           const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject);
  // The file of the VST library; cancelling it cancels the adding.
  static bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData);
  QLabel* VSTPanel() const { return pnlVST; }

 protected:
  void DoLoad() override;
  QLabel* pnlVST;
};

class TBassWADSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassWADSPPluginConfigForm, ClassIDAttribute("BassWADSPPluginConfigForm"))
 public:
  TBassWADSPPluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                             const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject);
  static bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData);
  QPushButton* ConfigButton() const { return btnConfig; }

 protected:
  void DoLoad() override;
  // Enabled only while the library is loaded, which it never is here.
  void UpdateConfigButton();
  QPushButton* btnConfig;
};

class TLV2PluginConfigForm : public TBaseParameterizedDSPPluginConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TLV2PluginConfigForm, ClassIDAttribute("LV2PluginConfigForm"))
 public:
  TLV2PluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                       const TRef<IInstanceData>& iInstance);
  // 3: above the parameter dialog, whose rows it keeps.
  static int SupportsObject(const TRef<IInterface>& iObject);
  // The list of installed plug-ins in place of a file dialog; cancelling it cancels the adding.
  static bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData);
  QLabel* ErrorLabel() const { return lblError; }

 protected:
  void DoLoad() override;
  void UpdateError();
  QLabel* lblError;
};

// Shows the installed LV2 plug-ins (name and URI); true with the chosen URI on OK.
bool ChooseLV2Plugin(QWidget* iParent, std::string& ioURI);

// Adds the hosted plug-ins' dialogs to the VST module's registrations.
void InstallHostedPluginDialogs();
void RegisterHostedPluginDialogs(IFactory& iFactory);

}  // namespace tarvok::gui
