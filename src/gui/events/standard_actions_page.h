// The "Actions" page: the eight standard action lists (the menu's actions, after start-up, before
// shut-down, when a playlist runs empty, on entering ON AIR and OFF AIR, when PFL starts and stops),
// each loaded from its "<Key>Actions.qza" file in the configuration folder and edited with the action
// list editor; the drop-down above it picks the list. Save writes all eight files, also those that
// did not exist. A file that could not be read is replaced only when the user agrees.
#pragma once

#include <array>
#include <string>

#include "gui/events/action_list_editor.h"
#include "services/services.h"

class QComboBox;

namespace tarvok::gui {

class TStandardActionsConfigPageForm : public TEditActionListForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TStandardActionsConfigPageForm, ClassIDAttribute("StandardActionsConfigPageForm"))

 public:
  static constexpr int kListCount = 8;

  TStandardActionsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  // Writes the eight lists to their files in their order.
  void Save() override;

  // The caption of a standard list ("Action Menu", ...), translated.
  static std::string ListCaption(TStandardActionList iList);
  const TRef<IActionList>& StandardList(TStandardActionList iList) const { return fLists[static_cast<size_t>(iList)]; }
  QComboBox* ListBox() const { return cbActionList; }

 protected:
  void FormCreate() override;

 private:
  void cbActionListChange();

  std::array<TRef<IActionList>, kListCount> fLists;
  QComboBox* cbActionList = nullptr;
};

}  // namespace tarvok::gui
