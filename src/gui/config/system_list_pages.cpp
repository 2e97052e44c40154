// The database, remote-control and logging pages over the instance's live lists.
#include "gui/config/system_list_pages.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QStyle>
#include <QToolBar>

#include <exception>

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "instance/logger.h"
#include "platform/translate.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// ---- TSystemListConfigPageForm ---------------------------------------------------------------------

void TSystemListConfigPageForm::FormCreate() {
  // The list is set before the base FormCreate runs, so the base finds it in place. It is fetched
  // here and not in a constructor because InstanceList is pure virtual in this class and the
  // derived override can't be reached while the base is being constructed.
  fConfigObjectList = InstanceList();
  TConfigObjectListConfigPageForm::FormCreate();
}

void TSystemListConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  // Nothing is written when the instance or its configuration is absent, or when InstanceList
  // returned null in FormCreate.
  if (!config || !fConfigObjectList) return;
  config->WriteMultiSectionValues(Category(), SectionPrefix(), fConfigObjectList->GetConfig());
}

// ---- TDatabasesConfigPageForm ----------------------------------------------------------------------

TDatabasesConfigPageForm::TDatabasesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TSystemListConfigPageForm(iOwner, iRuntime, iInstance) {
  // The action exists from construction on, because FormCreate ends in UpdateTestAction, which
  // uses it without a null check. It starts disabled, as no row is focused yet.
  acTest = new QAction(TrQ("Test"), this);
  acTest->setObjectName("acTest");
  acTest->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  acTest->setEnabled(false);
  connect(acTest, &QAction::triggered, this, [this] { acTestExecute(); });
  tbToolbar->addAction(acTest);
  lblBusy = new QLabel(TrQ("Connecting..."), tbToolbar);
  lblBusy->setObjectName("lblBusy");
  lblBusy->setVisible(false);
  tbToolbar->addWidget(lblBusy);
}

// Destroying a std::thread that is still joinable ends the program, so the destructor joins even
// if BeforeDestruction was not called. After BeforeDestruction this second join does nothing.
TDatabasesConfigPageForm::~TDatabasesConfigPageForm() { JoinTest(); }

void TDatabasesConfigPageForm::BeforeDestruction() {
  // A test still connecting is waited for: the database must not be left active.
  JoinTest();
  TSystemListConfigPageForm::BeforeDestruction();
}

std::string TDatabasesConfigPageForm::GetPath() { return Tr("Databases"); }

TRef<IConfigObjectList> TDatabasesConfigPageForm::InstanceList() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // Null when fInstance is not a player instance; SavePermanently checks for that.
  return instance ? TRef<IConfigObjectList>(instance->GetDatabases().Get()) : nullptr;
}

std::string TDatabasesConfigPageForm::Category() const { return ccDatabase; }

void TDatabasesConfigPageForm::FormCreate() {
  TSystemListConfigPageForm::FormCreate();
  // The connections come after the base FormCreate, and the pointer is checked because the page
  // may have no tree view.
  if (fTreeView) {
    connect(fTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateTestAction(); });
    // A model reset clears the current index without emitting currentChanged, so without this
    // connection the action could stay enabled with no row focused.
    connect(fTreeView->model(), &QAbstractItemModel::modelReset, this, [this] { UpdateTestAction(); });
  }
  UpdateTestAction();
}

void TDatabasesConfigPageForm::UpdateTestAction() {
  // Including fTestDone keeps the action disabled when the user moves to another row during a
  // test.
  acTest->setEnabled(fTreeView && fTreeView->currentIndex().isValid() && fTestDone);
}

void TDatabasesConfigPageForm::acTestExecute() {
  if (!fTreeView) return;
  TRef<IDatabase> database = Supports<IDatabase>(fTreeView->FocusedListItem());
  if (database) TestDatabase(database);
}

void TDatabasesConfigPageForm::JoinTest() {
  // Blocks until the worker ends. A thread that was never started or is already joined is not
  // joinable, so repeated calls do no harm. The worker must not call this itself.
  if (fTestThread.joinable()) fTestThread.join();
}

void TDatabasesConfigPageForm::TestDatabase(const TRef<IDatabase>& iDatabase) {
  // One test runs at a time: a request during a running test is dropped, not queued.
  if (!iDatabase || !fTestDone) return;
  // The previous worker may have finished without being joined yet, and assigning to a joinable
  // std::thread would end the program.
  JoinTest();
  // Cleared before the thread starts; done later, it could overwrite the true that a quick worker
  // has already stored.
  fTestDone = false;
  acTest->setEnabled(false);
  lblBusy->setVisible(true);
  setCursor(Qt::BusyCursor);
  // The lambda holds its own reference to the database, so the object outlives the caller's
  // reference for as long as the worker needs it.
  fTestThread = std::thread([this, database = iDatabase] {
    bool success = false;
    std::string error;
    // An exception leaving a thread function would end the program, so both kinds of failure are
    // turned into a text for TestFinished.
    try {
      database->SetActiveSync();
      success = true;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = Tr("Unknown error");
    }
    try {
      // Runs after a failed attempt too, and has its own try block so that an error here does not
      // replace the test's result.
      database->SetActive(false);
    } catch (...) {
      // Deactivating only stops what the test started; nothing to tell the user.
    }
    // The page waits for this thread before it goes, so it is still there to receive the call.
    RunOnGuiThread(this, [this, success, error] { TestFinished(success, error); });
    fTestDone = true;
  });
}

void TDatabasesConfigPageForm::TestFinished(bool iSuccess, const std::string& iError) {
  // The worker posts this call before it sets fTestDone, so the call may arrive while the flag is
  // still false. Joining first guarantees that it is true when UpdateTestAction reads it;
  // otherwise the action could stay disabled.
  JoinTest();
  unsetCursor();
  lblBusy->setVisible(false);
  UpdateTestAction();
  if (iSuccess)
    MessageDialogEx(Tr("Database connection OK!"), TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
  else
    MessageDialogEx(iError, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
}

// ---- TRemotesConfigPageForm and TLogInterfacesConfigPageForm ---------------------------------------

std::string TRemotesConfigPageForm::GetPath() { return Tr("Remote Control"); }

TRef<IConfigObjectList> TRemotesConfigPageForm::InstanceList() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // The remote controller itself serves as the list, unlike the databases and log interfaces,
  // which are lists obtained from their owner.
  return instance ? TRef<IConfigObjectList>(instance->GetRemoteController().Get()) : nullptr;
}

std::string TRemotesConfigPageForm::Category() const { return ccRemote; }

std::string TLogInterfacesConfigPageForm::GetPath() { return Tr("Logging"); }

TRef<IConfigObjectList> TLogInterfacesConfigPageForm::InstanceList() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // Two steps can fail here: a missing instance gives a null logger, and a null logger gives a
  // null list.
  TRef<ILogger> logger = instance ? instance->GetLogger() : nullptr;
  return logger ? TRef<IConfigObjectList>(logger->GetLogInterfaces().Get()) : nullptr;
}

std::string TLogInterfacesConfigPageForm::Category() const { return ccLogging; }

}  // namespace tarvok::gui
