// Tests of the main-window classes: their registration and factory answers, the order of the
// playout Run (recorded by a spy instance, with fake main windows), the configuration and tagger
// Runs, and what an error or a broken icon setting does to a Run.
#include "gui/playout/main_window_class.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/gui_fixture.h"
#include "gui/playout/single_instance.h"
#include "gui/playout/splash_form.h"
#include "instance/modules.h"
#include "main_window_fixtures.h"
#include "platform/exceptions.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

using gui::ConfigInstance;
using gui::PlayoutInstance;
using gui::TagInstance;
using gui::TSplashForm;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The mode family whose reference a fake window checks.
enum class TModeFamily { Playout, Config, Tag };

const TRef<ITarvokInstance>& FamilyReference(TModeFamily iFamily) {
  switch (iFamily) {
    case TModeFamily::Playout: return PlayoutInstance();
    case TModeFamily::Config: return ConfigInstance();
    case TModeFamily::Tag: return TagInstance();
  }
  return PlayoutInstance();
}

// A main window that records that the event loop runs it, then closes; and that it is freed.
class TFakeMainWindow : public QWidget {
 public:
  TFakeMainWindow(test::TRunRecorder& ioRecorder, TModeFamily iFamily) : fRecorder(ioRecorder), fFamily(iFamily) {
    QTimer::singleShot(0, this, [this] {
      fRecorder.Add("loop " + fRecorder.State());
      close();
    });
  }
  ~TFakeMainWindow() override { fRecorder.Add(FamilyReference(fFamily) ? "form freed, reference set" : "form freed"); }

 private:
  test::TRunRecorder& fRecorder;
  TModeFamily fFamily;
};

template <class TMode, TModeFamily kFamily>
class TFakeFormMode : public TMode {
 public:
  TFakeFormMode(test::TRunRecorder& ioRecorder, bool iFail = false) : fRecorder(ioRecorder), fFail(iFail) {}

 protected:
  QWidget* DoCreateForm() override {
    fRecorder.Add("form " + fRecorder.State());
    if (fFail) throw EMessage("The main window cannot be made");
    return new TFakeMainWindow(fRecorder, kFamily);
  }

 private:
  test::TRunRecorder& fRecorder;
  bool fFail;
};

using TFakePlayout = TFakeFormMode<gui::TPlayoutMainWindowClass, TModeFamily::Playout>;
using TFakeConfig = TFakeFormMode<gui::TConfigMainWindowClass, TModeFamily::Config>;
using TFakeTagger = TFakeFormMode<gui::TTagMainWindowClass, TModeFamily::Tag>;

class MainWindowClass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  void SetUp() override { Begin(); }
  // A fresh recorder, for the next case of a table.
  void Begin() {
    fRecorder = std::make_unique<test::TRunRecorder>();
    fRecorder->State = [this] {
      const bool set = fInstance && FamilyReference(fFamily).Get() == static_cast<ITarvokInstance*>(fInstance.Get());
      std::string state = set ? "ref" : "no ref";
      state += ", \"" + QGuiApplication::applicationDisplayName().toStdString() + "\"";
      if (TSplashForm::Current()) state += ", splash";
      if (std::filesystem::exists(fSocket)) state += ", listening";
      return state;
    };
  }
  void TearDown() override {
    if (fInstance) fInstance->Finalize();
  }

  // The spy instance over the root's configuration as it stands; iOptions for "Options" of the main
  // category.
  void MakeInstance(TModeFamily iFamily, const std::string& iOptions = "") {
    fFamily = iFamily;
    fRoot.WriteConfig("Tarvok", "[Options]\r\n" + iOptions);
    fInstance = test::TRunSpyInstance::Create(fRoot.Root(), fRecorder.get());
    fSocket = gui::SingleInstanceSocketPath(gui::InstallationNumber(fRoot.Root()));
  }
  TRef<ITarvokInstance> Instance() const { return TRef<ITarvokInstance>(fInstance.Get()); }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(fInstance.Get()); }

  // The GUI thread tells the connecting worker that it shows the status line the worker logged.
  std::unique_ptr<QTimer> WatchStatus(bool iOnSplash) {
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [this, iOnSplash] {
      if (!iOnSplash || (TSplashForm::Current() && TSplashForm::Current()->StatusText() == "Connecting the test database"))
        fInstance->Databases().GuiShowedStatus.store(true);
    });
    timer->start(5);
    return timer;
  }

  test::TModeRoot fRoot;
  std::unique_ptr<test::TRunRecorder> fRecorder;
  TRef<test::TRunSpyInstance> fInstance;
  TModeFamily fFamily = TModeFamily::Playout;
  std::string fSocket;
};

TEST_F(MainWindowClass, FactoryAnswers) {
  auto playout = MakeRef<gui::TPlayoutMainWindowClass>();
  EXPECT_EQ(playout->GetClassID(), "playout");
  EXPECT_EQ(playout->GetClassTypeDescription(), "Main window");
  EXPECT_EQ(playout->GetClassDescription(), "");
  EXPECT_EQ(playout->GetClassCategory(), "");
  EXPECT_EQ(playout->GetClassPriority(), 0);
  EXPECT_EQ(playout->GetClassColor(), 0x1FFFFFFF);
  EXPECT_EQ(MakeRef<gui::TLayoutMainWindowClass>()->GetClassID(), "layout");
  EXPECT_EQ(MakeRef<gui::TDesignerMainWindowClass>()->GetClassID(), "designer");
  EXPECT_EQ(MakeRef<gui::TConfigMainWindowClass>()->GetClassID(), "config");
  EXPECT_EQ(MakeRef<gui::TTagMainWindowClass>()->GetClassID(), "tag");
  MakeInstance(TModeFamily::Playout);
  EXPECT_THAT(test::ErrorOf([&] { playout->CreateInstance(Data()); }), HasSubstr("Call Run() instead."));
  EXPECT_THAT(test::ErrorOf([&] { playout->CreateInstanceWithParameters(Data(), {}); }),
              HasSubstr("Call Run() instead."));
}

// The Playout module registers the playout class, the layout-and-skin module the layout and the
// designer classes in that order; the core GUI module registers the configuration utility's mode.
TEST_F(MainWindowClass, TheModulesRegisterTheirPlayoutModes) {
  gui::InstallGui();
  MakeInstance(TModeFamily::Playout);
  TRef<IInstanceData> data = Data();
  auto words = [&] {
    std::vector<std::string> result;
    for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IMainWindowClass::IID))
      result.push_back(c->GetClassID());
    return result;
  };
  fInstance->AddModule(TRef<IModule>(MakeRef<TCoreGUIModule>(data).Get()));
  EXPECT_THAT(words(), ElementsAre("config", "tag"));
  fInstance->AddModule(TRef<IModule>(MakeRef<TLayoutSkinModule>(data).Get()));
  EXPECT_THAT(words(), ElementsAre("config", "tag", "layout", "designer"));
  fInstance->AddModule(TRef<IModule>(MakeRef<TPlayoutModule>(data).Get()));
  EXPECT_THAT(words(), ElementsAre("config", "tag", "layout", "designer", "playout"));
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IMainWindowClass::IID))
    EXPECT_TRUE(Supports<IMainWindowClass>(c));
}

// The order of the playout Run, seen from the instance and the fake main window: the reference is
// set before anything else and cleared after the window is freed; the guard listens from before the
// application object on; title and splash are in place when the logging targets go on; the
// databases connect on a worker while the GUI thread keeps answering.
TEST_F(MainWindowClass, PlayoutRunOrder) {
  struct TCase {
    bool splash;
    std::string splashState;
  } cases[] = {{true, ", splash"}, {false, ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.splash ? "with splash" : "without splash");
    Begin();
    fRoot.WriteConfig("gui", "[Options]\r\nApplicationTitle=On Air Studio 2\r\n");
    MakeInstance(TModeFamily::Playout, c.splash ? "SplashScreen=on\r\n" : "SplashScreen=off\r\n");
    auto watch = WatchStatus(c.splash);
    MakeRef<TFakePlayout>(*fRecorder)->Run(Instance(), NewStrings());
    const std::string state = "ref, \"On Air Studio 2\"" + c.splashState + ", listening";
    EXPECT_THAT(fRecorder->Steps(),
                ElementsAre("logging " + state, "remotes " + state, "databases on a worker, GUI answering",
                            "form " + state, "loop " + state, "form freed, reference set"));
    EXPECT_FALSE(PlayoutInstance());
    EXPECT_FALSE(std::filesystem::exists(fSocket)) << "the socket goes with the Run";
    fInstance->Finalize();
    fInstance = nullptr;
  }
}

TEST_F(MainWindowClass, AnErrorInDoCreateFormReachesTheCallerWithTheReferenceCleared) {
  MakeInstance(TModeFamily::Playout, "SplashScreen=on\r\n");
  auto watch = WatchStatus(true);
  TRef<TFakePlayout> mode = MakeRef<TFakePlayout>(*fRecorder, true);
  EXPECT_THAT(test::ErrorOf([&] { mode->Run(Instance(), NewStrings()); }), HasSubstr("The main window cannot be made"));
  EXPECT_FALSE(PlayoutInstance());
  EXPECT_EQ(TSplashForm::Current(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(fSocket));
}

// A cosmetic setting does not keep the program off the air: the icon stays the default, a warning
// says why, and the Run goes on.
TEST_F(MainWindowClass, ABrokenIconFileIsAWarning) {
  test::WriteFile(fRoot.root / "broken.png", "not a picture");
  const QIcon before = QApplication::windowIcon();
  for (const std::string file : {"missing.ico", "broken.png"}) {
    SCOPED_TRACE(file);
    Begin();
    fRoot.WriteConfig("gui", "[Options]\r\nApplicationIcon=" + file + "\r\n");
    MakeInstance(TModeFamily::Playout, "SplashScreen=off\r\n");
    fInstance->Databases().GuiShowedStatus.store(true);
    MakeRef<TFakePlayout>(*fRecorder)->Run(Instance(), NewStrings());
    EXPECT_EQ(fRecorder->Steps().size(), 6u);
    EXPECT_TRUE(fInstance->Logged(lcWarning, "Cannot load application icon " + file + ": "));
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), before.cacheKey());
    fInstance->Finalize();
    fInstance = nullptr;
  }
}

TEST_F(MainWindowClass, ConfigAndTaggerRuns) {
  struct TCase {
    const char* name;
    TModeFamily family;
    std::string options;
    std::vector<std::string> steps;
  } cases[] = {
      {"config", TModeFamily::Config, "RemotesForTagging=on\r\n",
       {"form ref, \"J&T BRENLO Configuration\"", "loop ref, \"J&T BRENLO Configuration\"", "form freed, reference set"}},
      {"tag", TModeFamily::Tag, "RemotesForTagging=off\r\n",
       {"databases on a worker, GUI answering", "form ref, \"J&T BRENLO File Tagger\"",
        "loop ref, \"J&T BRENLO File Tagger\"", "form freed, reference set"}},
      {"tag with remotes", TModeFamily::Tag, "RemotesForTagging=on\r\n",
       {"remotes ref, \"J&T BRENLO\"", "databases on a worker, GUI answering", "form ref, \"J&T BRENLO File Tagger\"",
        "loop ref, \"J&T BRENLO File Tagger\"", "form freed, reference set"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    MakeInstance(c.family, c.options);
    auto watch = WatchStatus(false);
    if (c.family == TModeFamily::Config)
      MakeRef<TFakeConfig>(*fRecorder)->Run(Instance(), NewStrings());
    else
      MakeRef<TFakeTagger>(*fRecorder)->Run(Instance(), NewStrings());
    EXPECT_EQ(fRecorder->Steps(), c.steps);
    EXPECT_FALSE(FamilyReference(c.family));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    fInstance->Finalize();
    fInstance = nullptr;
  }
}

// Both free-layout classes set the design switch before they make the window, which needs the
// instance that Run holds: outside Run they refuse with the switch already set.
TEST_F(MainWindowClass, LayoutModesSetTheDesignSwitchFirst) {
  struct TProbe : gui::TDesignerMainWindowClass {
    QWidget* Make() { return DoCreateForm(); }
  };
  struct TLayoutProbe : gui::TLayoutMainWindowClass {
    QWidget* Make() { return DoCreateForm(); }
  };
  EXPECT_THAT(test::ErrorOf([] { MakeRef<TProbe>()->Make(); }), HasSubstr("running instance"));
  EXPECT_TRUE(gui::LayoutDesignMode());
  EXPECT_THAT(test::ErrorOf([] { MakeRef<TLayoutProbe>()->Make(); }), HasSubstr("running instance"));
  EXPECT_FALSE(gui::LayoutDesignMode());
}

}  // namespace
}  // namespace tarvok
