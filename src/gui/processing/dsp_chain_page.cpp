// The DSP plug-in chain page: the list page with the chain's In and Out meters.
#include "gui/processing/dsp_chain_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/base/peakmeter.h"
#include "gui/processing/dsp_plugin_dialogs.h"
#include "platform/translate.h"
#include "processing/dsp_interfaces.h"

namespace tarvok::gui {

// Adds In and Out level meters to the inherited plug-in list page and points them at the chain
// that SetList receives, while the list handling itself stays in the base class.
TBassDSPPluginsConfigPageForm::TBassDSPPluginsConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                             const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iRuntime, iInstance) {
  lytMain->addWidget(DSPMeterRow(pnlMain, pnlLevelIn, pnlLevelOut, fPeakmeterIn, fPeakmeterOut, iInstance));
  fAddImmediately = true;
}

TBassDSPPluginsConfigPageForm::~TBassDSPPluginsConfigPageForm() = default;

std::string TBassDSPPluginsConfigPageForm::GetPath() { return Tr("Sound Processing"); }

void TBassDSPPluginsConfigPageForm::FormCreate() {
  // Set before the base step so that whatever it does already finds the flag on.
  fAddImmediately = true;
  TConfigObjectListConfigPageForm::FormCreate();
}

void TBassDSPPluginsConfigPageForm::SetList(const TRef<IBaseList>& iList) {
  TConfigObjectListConfigPageForm::SetList(iList);
  // A list that is no DSP chain leaves this null, and both meters then receive null instead of
  // keeping the previous chain's level source.
  TRef<IBassDSPPluginList> chain = Supports<IBassDSPPluginList>(iList);
  fPeakmeterIn->SetLevelInfo(chain ? chain->GetLevelBefore() : nullptr);
  fPeakmeterOut->SetLevelInfo(chain ? chain->GetLevelAfter() : nullptr);
}

}  // namespace tarvok::gui
