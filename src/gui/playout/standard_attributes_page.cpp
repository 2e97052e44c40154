// The standard attributes page of the configuration utility.
#include "gui/playout/standard_attributes_page.h"

#include <filesystem>

#include "classes/configuration.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// Lets the inherited editor work on a clone of the instance's attribute list, made in FormCreate
// and kept in fClone. Save copies the clone back into the instance's list. SavePermanently writes
// that list, not the clone, so edits reach the file only when Save has run first. Without an
// instance or its list there is no clone to edit.
TStandardAttributesConfigPageForm::TStandardAttributesConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                                     const TRef<IInstanceData>& iInstance)
    : TEditStandardAttributesForm(iOwner, iRuntime, iInstance) {}

std::string TStandardAttributesConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("Standard Attributes");
}

void TStandardAttributesConfigPageForm::FormCreate() {
  TEditStandardAttributesForm::FormCreate();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IStandardAttributeList> list = instance ? instance->GetStandardAttributes() : nullptr;
  if (!list) return;
  fClone = Supports<IStandardAttributeList>(list->CloneList());
  if (fClone) SetList(TRef<IBaseList>(fClone.Get()));
}

void TStandardAttributesConfigPageForm::Save() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IStandardAttributeList> list = instance ? instance->GetStandardAttributes() : nullptr;
  // fClone is null when FormCreate found no list; the instance's list then stays untouched.
  if (list && fClone) list->Copy(TRef<IPersistentList>(fClone.Get()));
}

void TStandardAttributesConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IStandardAttributeList> list = instance ? instance->GetStandardAttributes() : nullptr;
  if (!list) return;
  const std::filesystem::path file =
      std::filesystem::path(instance->GetRootFolder()) / "config" / kStandardAttributesFileName;
  list->SaveToFile(file.string());
  // Erased only after the file is written: if SaveToFile throws, the older definitions are still
  // there.
  if (TRef<IConfiguration> config = instance->GetConfig()) config->EraseSection(ccGUI, "Attributes");
}

}  // namespace tarvok::gui
