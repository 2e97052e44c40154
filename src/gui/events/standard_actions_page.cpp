// The standard action lists page.
#include "gui/events/standard_actions_page.h"

#include <QComboBox>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <system_error>

#include "classes/log_hooks.h"
#include "gui/base/message_dialogs.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Indexed by the numeric value of TStandardActionList, so the order here must follow that
// enumeration. The texts are kept untranslated and pass through Tr in ListCaption at each call.
constexpr const char* kCaptions[TStandardActionsConfigPageForm::kListCount] = {
    "Action Menu",
    "After Startup",
    "Before Shutdown",
    "When playlist runs empty during automation",
    "When entering ON AIR mode",
    "When entering OFF AIR mode",
    "When PFL output is started",
    "When PFL output is stopped",
};

}  // namespace

TStandardActionsConfigPageForm::TStandardActionsConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                               const TRef<IInstanceData>& iInstance)
    : TEditActionListForm(iOwner, iInstance) {
  fRuntime = iRuntime;
  setObjectName("StandardActionsConfigPageForm");
  // The drop-down is only placed here, at the top of the base class's layout; FormCreate fills it
  // and loads the lists.
  cbActionList = new QComboBox(pnlMain);
  cbActionList->setObjectName("cbActionList");
  lytMain->insertWidget(0, cbActionList);
}

std::string TStandardActionsConfigPageForm::GetPath() { return Tr("Actions"); }

std::string TStandardActionsConfigPageForm::ListCaption(TStandardActionList iList) {
  return Tr(kCaptions[static_cast<size_t>(iList)]);
}

void TStandardActionsConfigPageForm::FormCreate() {
  TEditActionListForm::FormCreate();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  for (int i = 0; i < kListCount; ++i) {
    const auto list = static_cast<TStandardActionList>(i);
    // A damaged file is logged as a warning by the loader; the list shows what could be read.
    fLists[static_cast<size_t>(i)] = instance ? LoadStandardActionList(instance, list) : CreateActionList(fInstance);
    cbActionList->addItem(QString::fromStdString(ListCaption(list)));
  }
  // Connected after the filling, because the first addItem already makes index 0 current and would
  // otherwise load the editor midway. For the same reason setCurrentIndex(0) below changes nothing
  // and emits no signal, so the handler is called explicitly to show the first list.
  connect(cbActionList, &QComboBox::currentIndexChanged, this, [this] { cbActionListChange(); });
  cbActionList->setCurrentIndex(0);
  cbActionListChange();
}

void TStandardActionsConfigPageForm::cbActionListChange() {
  const int index = cbActionList->currentIndex();
  // Qt reports -1 when nothing is current; cast to size_t it would index far outside the array.
  if (index < 0 || index >= kListCount) return;
  SetActionList(fLists[static_cast<size_t>(index)]);
}

void TStandardActionsConfigPageForm::Save() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  for (int i = 0; i < kListCount; ++i) {
    const auto list = static_cast<TStandardActionList>(i);
    bool replace = false;
    const std::string file = GetStandardActionListFilename(instance, list);
    std::error_code error;
    // exists() returns false when the check itself fails, so the error is tested too: a file whose
    // state is unknown goes through the trial load instead of passing for absent.
    if (std::filesystem::exists(file, error) || error) {
      try {
        // Loads into a throwaway list just to see whether it throws; the lists being edited are
        // not touched.
        CreateActionList(fInstance)->LoadFromFile(file);
      } catch (const std::exception& e) {
        // The file is there but cannot be read: what it holds is not in the list shown.
        if (!ConfirmYesNo(Format(Tr("%s cannot be read (%s).\n\nReplace it with the list \"%s\" as shown?"),
                                 file.c_str(), e.what(), ListCaption(list).c_str()),
                          false, this)) {
          SystemLog(lcWarning,
                    Format(Tr("The action list \"%s\" was not saved: %s"), ListCaption(list).c_str(), e.what()));
          // Declining skips this one file and leaves it as it is; the remaining lists are still
          // saved.
          continue;
        }
        replace = true;
      }
    }
    // replace is true only after the user agreed for this very file; a missing or readable one is
    // saved with false.
    SaveStandardActionList(instance, list, fLists[static_cast<size_t>(i)], replace);
  }
}

}  // namespace tarvok::gui
