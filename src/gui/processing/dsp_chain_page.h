// The page of one DSP plug-in chain: its plug-ins in a list with Add, Configure and Remove, and the
// levels entering and leaving the chain. A plug-in being added joins the chain before its dialog
// opens, so that it is heard while being set, and leaves again when the dialog is cancelled.
#pragma once

#include "gui/config/list_config_page.h"

class QGroupBox;

namespace tarvok::gui {

class TPeakmeter;

class TBassDSPPluginsConfigPageForm : public TConfigObjectListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassDSPPluginsConfigPageForm, ClassIDAttribute("BassDSPPluginsConfigPageForm"))

 public:
  TBassDSPPluginsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  ~TBassDSPPluginsConfigPageForm() override;
  static std::string GetPath();

  // With a chain the meters show its input and output; without one they show nothing.
  void SetList(const TRef<IBaseList>& iList) override;

  TPeakmeter* PeakmeterIn() const { return fPeakmeterIn; }
  TPeakmeter* PeakmeterOut() const { return fPeakmeterOut; }

 protected:
  void FormCreate() override;

  QGroupBox* pnlLevelIn = nullptr;
  QGroupBox* pnlLevelOut = nullptr;
  TPeakmeter* fPeakmeterIn = nullptr;
  TPeakmeter* fPeakmeterOut = nullptr;
};

}  // namespace tarvok::gui
