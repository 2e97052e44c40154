// The pages of the instance's live lists: "Databases", "Remote Control" and "Logging". Each edits
// the list itself, not a copy: additions, changes and removals act at once. SavePermanently writes
// the list as numbered sections ("Database0", "Database1"... of category "database"; "Remote<n>"
// of "remote"; "LogInterface<n>" of "logging"), each set with "Type" first.
//
// The database page's "Test" connects the focused database on a worker while the page shows that
// it is busy, then shows "Database connection OK!" or the error, and deactivates the database again
// whatever happened.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "gui/config/list_config_page.h"
#include "playlist/database.h"

class QAction;
class QLabel;

namespace tarvok::gui {

// A list page over one of the instance's lists, written as numbered sections.
class TSystemListConfigPageForm : public TConfigObjectListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TSystemListConfigPageForm, ClassIDAttribute("SystemListConfigPageForm"))

 public:
  using TConfigObjectListConfigPageForm::TConfigObjectListConfigPageForm;
  void SavePermanently() override;

 protected:
  void FormCreate() override;
  // The instance's list the page edits, its category and its section prefix.
  virtual TRef<IConfigObjectList> InstanceList() = 0;
  virtual std::string Category() const = 0;
  virtual std::string SectionPrefix() const = 0;
};

class TDatabasesConfigPageForm : public TSystemListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDatabasesConfigPageForm, ClassIDAttribute("DatabasesConfigPageForm"))

 public:
  TDatabasesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  ~TDatabasesConfigPageForm() override;
  void BeforeDestruction() override;
  static std::string GetPath();

  // Tests iDatabase as "Test" does with the focused one.
  void TestDatabase(const TRef<IDatabase>& iDatabase);
  bool TestRunning() const { return fTestThread.joinable() && !fTestDone; }
  QAction* TestAction() const { return acTest; }
  void acTestExecute();

 protected:
  void FormCreate() override;
  TRef<IConfigObjectList> InstanceList() override;
  std::string Category() const override;
  std::string SectionPrefix() const override { return "Database"; }

 private:
  void UpdateTestAction();
  void TestFinished(bool iSuccess, const std::string& iError);
  void JoinTest();

  QAction* acTest = nullptr;
  QLabel* lblBusy = nullptr;
  std::thread fTestThread;
  std::atomic<bool> fTestDone{true};
};

class TRemotesConfigPageForm : public TSystemListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TRemotesConfigPageForm, ClassIDAttribute("RemotesConfigPageForm"))

 public:
  using TSystemListConfigPageForm::TSystemListConfigPageForm;
  static std::string GetPath();

 protected:
  TRef<IConfigObjectList> InstanceList() override;
  std::string Category() const override;
  std::string SectionPrefix() const override { return "Remote"; }
};

class TLogInterfacesConfigPageForm : public TSystemListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TLogInterfacesConfigPageForm, ClassIDAttribute("LogInterfacesConfigPageForm"))

 public:
  using TSystemListConfigPageForm::TSystemListConfigPageForm;
  static std::string GetPath();

 protected:
  TRef<IConfigObjectList> InstanceList() override;
  std::string Category() const override;
  std::string SectionPrefix() const override { return "LogInterface"; }
};

}  // namespace tarvok::gui
