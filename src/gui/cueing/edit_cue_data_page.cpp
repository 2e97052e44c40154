// The list page of an item's cue data.
#include "gui/cueing/edit_cue_data_page.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/cueing/cue_data_tree_view.h"
#include "platform/translate.h"
#include "playlist/cue_data.h"
#include "services/default_directories.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// Adds cue sheet import to the generic list page and supplies its tree view. The toolbar button
// and its menu entry both lead to ImportCueSheet, which asks for a file and hands it to
// ImportCueSheetFile under RunGuarded. That method parses the sheet into a separate list, looks
// for existing tracks under a read lock, asks the user with no lock held, and then changes the
// shown list under an update lock.
TEditCueDataForm::TEditCueDataForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, iRuntime, iInstance) {
  fTreeView = new TCueDataTreeView(pnlTreeView, iInstance);
  fHasClasses = true;
  fAddClassesGUID = IAddableCueDataItem::IID;
  acConfigure->setText(TrQ("Edit"));
  tbToolbar->addSeparator();
  mnuImport = new QMenu(this);
  mnuImport->setObjectName("mnuImport");
  miImportCueSheet = mnuImport->addAction(TrQ("Cue Sheet..."));
  miImportCueSheet->setObjectName("miImportCueSheet");
  mnuImport->setDefaultAction(miImportCueSheet);
  connect(miImportCueSheet, &QAction::triggered, this, [this] { ImportCueSheet(); });
  tbImport = new QToolButton(tbToolbar);
  tbImport->setObjectName("tbImport");
  tbImport->setText(TrQ("Import..."));
  tbImport->setMenu(mnuImport);
  tbImport->setPopupMode(QToolButton::MenuButtonPopup);
  connect(tbImport, &QToolButton::clicked, this, [this] { ImportCueSheet(); });
  tbToolbar->addWidget(tbImport);
}

void TEditCueDataForm::FormCreate() {
  TBaseListConfigPageForm::FormCreate();
  // Runs after the base FormCreate and uses the page's read-only state; ImportCueSheet checks the
  // same flag again because it can also be called directly.
  tbImport->setEnabled(!fReadOnly);
}

void TEditCueDataForm::ImportCueSheet() {
  if (fReadOnly || !GetList()) return;
  TFileDialogRequest request;
  request.Filters = {Tr("Cue Sheet") + std::string(" (*.cue)"), Tr("All Files") + std::string(" (*)")};
  // Matches Filters entry by entry; the empty extension belongs to "All Files".
  request.Extensions = {".cue", ""};
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    request.Directory = GetDefaultDirectory(instance, ddImportCueSheet);
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  RunGuarded([&] { ImportCueSheetFile(answer.Files.front()); }, this);
}

void TEditCueDataForm::ImportCueSheetFile(const std::string& iFilename) {
  TRef<ICueData> list = Supports<ICueData>(GetList());
  if (!list) return;
  // Loading into a list of its own means that a sheet that fails to load raises before the shown
  // list is touched.
  TRef<TCueData> loaded = MakeRef<TCueData>(fInstance);
  loaded->LoadFromCueSheet(iFilename);

  bool hasTracks = false;
  list->BeginRead();
  try {
    // Stops at the first track found, since one is enough to require the question.
    for (int i = 0; i < list->GetCount() && !hasTracks; ++i)
      hasTracks = Supports<ITrackCueDataItem>(list->GetListItem(i)) != nullptr;
  } catch (...) {
    list->EndRead();
    throw;
  }
  list->EndRead();

  // The question comes before the lock: threads that read the item never wait on the user.
  bool replace = false;
  if (hasTracks) {
    const int answer = MessageDialogEx(Tr("Replace existing track markers?"), TMsgDlgType::Confirmation,
                                       Tr("Confirmation"), 2, 0, {Tr("Yes"), Tr("No"), Tr("Cancel")}, this);
    // The answer is the index of the button: 0 replaces, 1 keeps the old tracks and adds the new
    // ones, and anything else abandons the import.
    if (answer != 0 && answer != 1) return;
    replace = answer == 0;
  }
  list->BeginUpdate();
  try {
    // Runs backwards because a deletion moves later entries down: with tracks at 0 and 2, deleting
    // 2 first leaves 0 in place. It must precede Append, or the imported tracks would be deleted
    // too.
    if (replace)
      for (int i = list->GetCount() - 1; i >= 0; --i)
        if (Supports<ITrackCueDataItem>(list->GetListItem(i))) list->Delete(i);
    list->Append(TRef<IBaseList>(loaded.Get()), false);
  } catch (...) {
    // The lock is released on failure as well, and the exception goes on to the caller.
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
  if (fTreeView) fTreeView->Resync();
}

}  // namespace tarvok::gui
