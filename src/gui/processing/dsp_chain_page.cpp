// The DSP plug-in chain page: the list page with the chain's In and Out meters.
#include "gui/processing/dsp_chain_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/base/peakmeter.h"
#include "platform/translate.h"
#include "processing/dsp_interfaces.h"

namespace tarvok::gui {

namespace {

QGroupBox* ChainMeterPanel(QWidget* iOwner, const char* iName, const char* iCaption, TPeakmeter*& oMeter,
                           const TRef<IInstanceData>& iInstance) {
  auto* panel = new QGroupBox(QString::fromStdString(Tr(iCaption)), iOwner);
  panel->setObjectName(iName);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(4, 4, 4, 4);
  oMeter = new TPeakmeter(panel, iInstance);
  oMeter->SetOrientation(poHorizontal);
  oMeter->setMinimumHeight(14);
  layout->addWidget(oMeter);
  return panel;
}

}  // namespace

TBassDSPPluginsConfigPageForm::TBassDSPPluginsConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                             const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* meters = new QWidget(pnlMain);
  auto* layout = new QHBoxLayout(meters);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlLevelIn = ChainMeterPanel(meters, "pnlLevelIn", "In", fPeakmeterIn, iInstance);
  pnlLevelOut = ChainMeterPanel(meters, "pnlLevelOut", "Out", fPeakmeterOut, iInstance);
  layout->addWidget(pnlLevelIn);
  layout->addWidget(pnlLevelOut);
  lytMain->addWidget(meters);
  fAddImmediately = true;
}

TBassDSPPluginsConfigPageForm::~TBassDSPPluginsConfigPageForm() = default;

std::string TBassDSPPluginsConfigPageForm::GetPath() { return Tr("Sound Processing"); }

void TBassDSPPluginsConfigPageForm::FormCreate() {
  fAddImmediately = true;
  TConfigObjectListConfigPageForm::FormCreate();
}

void TBassDSPPluginsConfigPageForm::SetList(const TRef<IBaseList>& iList) {
  TConfigObjectListConfigPageForm::SetList(iList);
  TRef<IBassDSPPluginList> chain = Supports<IBassDSPPluginList>(iList);
  fPeakmeterIn->SetLevelInfo(chain ? chain->GetLevelBefore() : nullptr);
  fPeakmeterOut->SetLevelInfo(chain ? chain->GetLevelAfter() : nullptr);
}

}  // namespace tarvok::gui
