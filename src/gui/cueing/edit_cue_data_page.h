// TEditCueDataForm: the list page of an item's cue data. Add offers the addable marker kinds, Edit
// opens the best dialog of the focused entry, Remove deletes the selection, and "Import..." reads
// the track markers of a cue sheet.
//
//   auto* page = MakeForm<TEditCueDataForm>(panel, true, instance);
//   page->SetList(TRef<IBaseList>(item->GetCueData().Get()));
//
// The import asks whether to replace the list's track markers before it locks the list, so that
// nothing reading the item waits on the user.
#pragma once

#include "gui/config/list_config_page.h"

namespace tarvok::gui {

class TEditCueDataForm : public TBaseListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditCueDataForm, ClassIDAttribute("EditCueDataForm"))

 public:
  TEditCueDataForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);

  // Asks for a cue sheet and imports it; errors are shown.
  void ImportCueSheet();
  // Imports the track markers of iFilename into the shown list; raises when the sheet cannot be
  // read, with the list unchanged.
  void ImportCueSheetFile(const std::string& iFilename);

  QToolButton* ImportButton() const { return tbImport; }
  QAction* ImportCueSheetAction() const { return miImportCueSheet; }

 protected:
  void FormCreate() override;

 private:
  QToolButton* tbImport = nullptr;
  QMenu* mnuImport = nullptr;
  QAction* miImportCueSheet = nullptr;
};

}  // namespace tarvok::gui
