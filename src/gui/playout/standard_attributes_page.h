// "Miscellaneous\Standard Attributes": the attribute-list editor on a copy of the instance's
// standard attributes. Cancelling the utility leaves the instance's list as it was; Save hands the
// copy's content to it, SavePermanently writes it to "StandardAttributes.xml" in the configuration
// folder and erases the older form of the definitions (category "gui", section "Attributes").
// It lives with the playout windows because the editor page belongs to the database windows.
#pragma once

#include <string>

#include "classes/standard_attributes.h"
#include "gui/database/db_admin_pages.h"

namespace tarvok::gui {

class TStandardAttributesConfigPageForm : public TEditStandardAttributesForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TStandardAttributesConfigPageForm, ClassIDAttribute("StandardAttributesConfigPageForm"))

 public:
  TStandardAttributesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  // The copy the page edits.
  const TRef<IStandardAttributeList>& Edited() const { return fClone; }

 protected:
  void FormCreate() override;

 private:
  TRef<IStandardAttributeList> fClone;
};

}  // namespace tarvok::gui
