// Tests of what the services layer does with the instance: finding modules and running scripts
// through them, bug reports asked for by error handlers, and the remembered dialog folders.
#include "services/module.h"


#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/configuration.h"
#include "platform/exceptions.h"
#include "services/bug_report.h"
#include "services/default_directories.h"
#include "services/scripting_module.h"
#include "services/test_tarvok_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TInstanceFixture = test::TInstanceOnRoot<test::TServicesTestInstance>;
using test::TTestModule;

// Calls the services' free functions on an instance with a temporary root folder, which each test
// builds anew and the fixture finalizes. The scripting module here runs nothing and just records
// the file names it is given, so a test can see which of several modules was chosen. The bug
// report writer is set without naming an instance, so the test that installs one also removes it.
// What the functions report is read back from the instance's log.
class TTestScriptingModule : public TTestModule, public virtual IScriptingModule {
 public:
  using TTestModule::TTestModule;
  void RunScript(const std::string& iFilename) override { Runs.push_back(iFilename); }
  std::vector<std::string> Runs;
};

// ---- Modules and scripts

TEST(GlobalModules, FindModuleTakesTheFirstInListOrder) {
  TInstanceFixture f;
  // With false a missing module gives an empty reference; RunScriptFile below raises in the same
  // situation.
  EXPECT_FALSE(FindModule<IScriptingModule>(f.Instance(), false));
  // Caught by hand because the text of the message matters too, and EXPECT_THROW would check just
  // the type.
  try {
    RunScriptFile(f.Instance(), "/srv/scripts/x.qzs");
    ADD_FAILURE() << "no scripting module, no script";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Module not found");
  }

  // Added first but without the scripting interface: the search for IScriptingModule has to pass
  // over it, while the search for IModule has to stop at it.
  auto plain = MakeRef<TTestModule>(f.Data(), "Core");
  auto first = MakeRef<TTestScriptingModule>(f.Data(), "Scripting");
  auto second = MakeRef<TTestScriptingModule>(f.Data(), "Scripting2");
  for (const TRef<IModule>& m : {TRef<IModule>(plain.Get()), TRef<IModule>(first.Get()), TRef<IModule>(second.Get())})
    f.instance->AddModule(m);
  EXPECT_EQ(FindModule<IScriptingModule>(f.Instance(), true).Get(), static_cast<IScriptingModule*>(first.Get()));
  EXPECT_EQ(FindModule<IModule>(f.Instance(), true).Get(), static_cast<IModule*>(plain.Get()));
  RunScriptFile(f.Instance(), "/srv/scripts/x.qzs");
  EXPECT_EQ(first->Runs, std::vector<std::string>{"/srv/scripts/x.qzs"});
  EXPECT_TRUE(second->Runs.empty());
}

// ---- Bug reports and dialog folders

TEST(GlobalBugReport, OnlyInDebugModeAndOnlyWhenSaved) {
  TInstanceFixture f;
  int saves = 0;
  bool fail = false;
  // The writer holds references to locals of this test, so it must be removed before they go out
  // of scope.
  SetBugReportWriter([&]() -> std::string {
    // Counted before the throw, so a failed attempt counts as well.
    ++saves;
    if (fail) throw EOSError("disk full", 28);
    return "/srv/root/bugreport.txt";
  });
  // Clears the one bit and leaves the other options as the configuration set them.
  f.instance->SetOptions(f.instance->GetOptions() & ~Bit(goDebugMode));
  SaveBugReport(f.Instance());
  EXPECT_EQ(saves, 0);

  f.instance->SetOptions(f.instance->GetOptions() | Bit(goDebugMode));
  SaveBugReport(f.Instance());
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(f.Logged(lcError, "Bug report saved as /srv/root/bugreport.txt"));

  fail = true;
  EXPECT_NO_THROW(SaveBugReport(f.Instance()));
  EXPECT_TRUE(f.Logged(lcError, "Bug report could not be saved: disk full"));

  SetBugReportWriter(nullptr);
  // Debug mode is still on, so the missing writer alone prevents a report. The count stays at 2:
  // one saved, one failed.
  EXPECT_NO_THROW(SaveBugReport(f.Instance()));
  EXPECT_EQ(saves, 2);
}

TEST(GlobalDefaultDirectories, ReadFromTheConfigurationAndOnlyExistingFolders) {
  TInstanceFixture f;
  TRef<IConfiguration> config = f.instance->GetConfig();
  // The fixture has created this folder, so it is sure to exist; "gone" below is never created.
  const std::string existing = (f.root / "config").string();
  config->WriteString(ccDefaultDirectories, "DefaultDirectories", "OpenPlaylist", existing);
  config->WriteString(ccDefaultDirectories, "DefaultDirectories", "RunScript", (f.root / "gone").string());

  EXPECT_EQ(ReadDefaultDirectory(config, ddOpenPlaylist, "/x"), existing);
  // Nothing is stored for this folder, so the caller's fallback comes back.
  EXPECT_EQ(ReadDefaultDirectory(config, ddSavePlaylist, "/x"), "/x");
  EXPECT_EQ(GetDefaultDirectory(f.Instance(), ddOpenPlaylist), existing);
  // An entry is stored, but its folder does not exist, so the answer is empty, as it is for the
  // entry below that was never written.
  EXPECT_EQ(GetDefaultDirectory(f.Instance(), ddRunScript), "");
  EXPECT_EQ(GetDefaultDirectory(f.Instance(), ddImportCueSheet), "");
}

}  // namespace
}  // namespace tarvok
