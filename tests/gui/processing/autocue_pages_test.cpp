// The AutoCue and normalisation pages: filled from the module, saved to it, and written to the
// files as Python's configparser reads them.
#include "gui/processing/autocue_pages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <map>
#include <sstream>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/config_gui_fixtures.h"
#include "processing/dsp_fixtures.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary root with a config folder, an application instance working on it and
// the two pages installed. A test writes settings through GetConfig, calls LoadModule if it needs
// the module, and opens a page with Page. It then edits and saves, and looks at the outcome in
// Module, in the configuration or, through Stored, in the file on disk.
class AutoCuePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  test::TempDir Root;
  TRef<test::TSoundTestInstance> Instance;
  TRef<TAutoCueModule> Module;

  AutoCuePages() {
    fs::create_directories(Root / "config");
    Instance = test::TSoundTestInstance::Create(Root.Path().string());
    gui::InstallAutoCuePages();
  }
  // Runs while the members still exist. They go afterwards in reverse order, Module, Instance,
  // then Root, so the folder outlives both users of it.
  ~AutoCuePages() override { Instance->Finalize(); }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  void LoadModule() {
    Module = MakeRef<TAutoCueModule>(Data());
    Instance->AddModule(TRef<IModule>(Module.Get()));
  }
  template <class T>
  std::unique_ptr<T> Page() {
    std::unique_ptr<T> page(gui::MakeForm<T>(nullptr, false, Data()));
    page->resize(560, 300);
    return page;
  }
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->show();
    QApplication::processEvents();
    const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
  // A flushed category file as configparser reads it: "section/key" -> value.
  std::map<std::string, std::string> Stored(const std::string& iFile) {
    // Python reads the file from disk in another process, so pending values have to be flushed
    // first.
    Instance->GetConfig()->Flush();
    // Setting optionxform to str keeps the case of keys, which configparser would otherwise lower,
    // so "Enabled/CueIn" can be found. Interpolation is off to leave percent signs alone, and
    // strict=False lets a repeated key take its last value. configparser skips a file it cannot
    // find, so a missing file gives an empty map and no failure here.
    const std::string script =
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-8-sig')\n"
        "for s in c.sections():\n"
        "    for k, v in c.items(s): print(s + '/' + k + '=' + v)\n";
    const test::TProgramResult r = test::RunProgram({"python3", "-c", script, (Root / "config" / iFile).string()});
    EXPECT_TRUE(r.started && r.exitCode == 0) << "python3 cannot read " << iFile << ": " << r.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    // Splits at the first equals sign, so a value may contain more of them; a line without one is
    // dropped.
    for (std::string line; std::getline(lines, line);)
      if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
  }
};

TEST_F(AutoCuePages, TheModuleRegistersBothPagesUnderMiscellaneous) {
  LoadModule();
  std::vector<std::string> paths;
  for (const TRef<IFactoryClass>& c : Instance->GetFactory()->GetClasses(gui::IConfigPageAdapter::IID))
    if (TRef<gui::IConfigPageAdapter> page = Supports<gui::IConfigPageAdapter>(c)) paths.push_back(page->GetPath());
  EXPECT_EQ(paths, (std::vector<std::string>{"Miscellaneous\\Auto Cue", "Miscellaneous\\Normalization"}));
}

TEST_F(AutoCuePages, AutoCuePageSavesToTheModuleAndTheFile) {
  // The index used by the page follows the order CueIn 0, FadeOut 1, CueOut 2, so this switch is
  // read below as Enabled(2).
  Instance->GetConfig()->WriteOnOff("autocue", "Enabled", "CueOut", false);
  Instance->GetConfig()->WriteString("autocue", "Threshold", "FadeOut", "-24,5");
  Instance->GetConfig()->WriteInteger("autocue", "Options", "MaxFadeLength", 4);
  LoadModule();
  auto page = Page<gui::TAutoCueConfigPageForm>();
  EXPECT_TRUE(page->Enabled(0)->isChecked());
  EXPECT_FALSE(page->Enabled(2)->isChecked());
  // The stored -24,5 has a decimal comma and a fraction, but the box holds whole numbers and shows
  // -24. Saving writes that -24 back, as the expected file content shows.
  EXPECT_EQ(page->Threshold(1)->value(), -24);
  EXPECT_EQ(page->Threshold(0)->minimum(), -255);
  EXPECT_EQ(page->Threshold(0)->maximum(), 0);
  EXPECT_TRUE(page->LimitFade()->isChecked());
  EXPECT_EQ(page->MaxFadeLength()->value(), 4);
  EXPECT_EQ(page->MaxFadeLength()->maximum(), 32767);
  // The page has not been shown yet, so isVisible would be false for every child; isHidden tells
  // that these buttons were hidden on purpose.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(page->TestButton(i)->isEnabled());
    EXPECT_TRUE(page->TestButton(i)->isHidden());
  }
  Screenshot(page.get(), "autocue_page.png");

  page->Enabled(2)->setChecked(true);
  page->Threshold(0)->setValue(-90);
  page->LimitFade()->setChecked(false);  // no limit: 0 is stored, whatever the edit says
  page->Save();
  // Save alone takes the edits to the module; the file is checked only after SavePermanently.
  EXPECT_TRUE(Module->GetEnabled(ptCueOut));
  EXPECT_EQ(Module->GetThreshold(ptCueIn), -90);
  EXPECT_EQ(Module->GetMaxFadeLength(), 0.0);
  page->SavePermanently();
  const auto stored = Stored("autocue.ini");
  // CueOut's threshold of -200 was neither written nor edited by the test, so it is the default.
  // Keys beyond these seven do not fail the test.
  const std::map<std::string, std::string> expected = {
      {"Enabled/CueIn", "on"},       {"Enabled/FadeOut", "on"},      {"Enabled/CueOut", "on"},
      {"Threshold/CueIn", "-90"},    {"Threshold/FadeOut", "-24"},   {"Threshold/CueOut", "-200"},
      {"Options/MaxFadeLength", "0"}};
  for (const auto& [key, value] : expected) {
    auto found = stored.find(key);
    EXPECT_EQ(found == stored.end() ? "<missing>" : found->second, value) << key;
  }
}

TEST_F(AutoCuePages, NormalizationPageShowsAndStoresTheTarget) {
  Instance->GetConfig()->WriteFloat(ccMain, "Normalization", "PeakTargetLevel", -1.5f);
  // Each round opens a new page over the value left by the round before. A comma and a point both
  // parse, while "loud" stores 0 and does not keep the earlier -0.5.
  for (const auto& [typed, stored] :
       {std::pair<const char*, float>{"-3,25", -3.25f}, {"-0.5", -0.5f}, {"loud", 0.0f}}) {
    auto page = Page<gui::TNormalizationConfigPageForm>();
    page->TargetLevel()->setText(typed);
    page->SavePermanently();
    // The fallback of 99 matches no expected value, so a key that was not written cannot pass for
    // a stored 0.
    EXPECT_FLOAT_EQ(Instance->GetConfig()->ReadFloat(ccMain, "Normalization", "PeakTargetLevel", 99), stored) << typed;
  }
  Instance->GetConfig()->WriteFloat(ccMain, "Normalization", "PeakTargetLevel", -1.5f);
  auto page = Page<gui::TNormalizationConfigPageForm>();
  EXPECT_EQ(page->TargetLevel()->text().toStdString(), "-1.50");
}

}  // namespace
}  // namespace tarvok
