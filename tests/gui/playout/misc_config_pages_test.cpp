// The file, extension and option pages of the configuration utility inside its window on a
// temporary root: file import, file management, settings (with the process priority), the file
// types on the desktop (with XDG_DATA_HOME on a temporary folder, checked with xdg-mime and
// desktop-file-validate), options, runtime features, the file repository, the default directories
// and the standard attributes. What the pages write is read back with Python's configparser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/config_path.h"
#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/standard_attributes.h"
#include "gui/base/config_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/config/file_config_pages.h"
#include "gui/config/file_extensions_page.h"
#include "gui/config/option_pages.h"
#include "gui/config/repository_directories_pages.h"
#include "gui/playout/config_form.h"
#include "gui/playout/standard_attributes_page.h"
#include "instance/instance.h"
#include "playlist/playlist_item.h"
#include "platform/system_utils.h"
#include "playlist/recycle_bin.h"
#include "services/default_directories.h"
#include "services/services.h"
#include "services/tarvok_instance.h"
#include "support/ini_by_configparser.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TConfigForm;

// Clears one capability from the calling thread's effective set while it lives (capabilities are
// per thread), so that a test run as root meets the refusals an ordinary user meets.
class TWithoutCapability {
 public:
  // Clears the bit in the effective set and leaves the permitted set alone, which is what lets the
  // destructor raise it again without privileges. If capget or capset fails, fChanged stays false
  // and the thread keeps its capabilities as they were.
  explicit TWithoutCapability(int iCapability) {
    // Version 3 of the interface describes 64 capabilities in two 32-bit words, hence the arrays
    // of two structs. A pid of 0 addresses the calling thread.
    fHeader.version = _LINUX_CAPABILITY_VERSION_3;
    fHeader.pid = 0;
    if (::syscall(SYS_capget, &fHeader, fSaved) != 0) return;
    __user_cap_data_struct reduced[2] = {fSaved[0], fSaved[1]};
    // Picks the word, then the bit in it: CAP_SYS_NICE is 23, so word 23 / 32 = 0 and bit 23;
    // CAP_DAC_OVERRIDE is 1, so word 0 and bit 1.
    reduced[iCapability / 32].effective &= ~(1u << (iCapability % 32));
    fChanged = ::syscall(SYS_capset, &fHeader, reduced) == 0;
  }
  // Has to run on the thread that constructed the object, since capset with pid 0 changes the
  // caller. A scoped local variable guarantees that.
  ~TWithoutCapability() {
    if (fChanged) ::syscall(SYS_capset, &fHeader, fSaved);
  }

 private:
  __user_cap_header_struct fHeader{};
  __user_cap_data_struct fSaved[2]{};
  bool fChanged = false;
};

// Sets an environment variable for the test's life.
class TEnvironment {
 public:
  // The old value is remembered before the change; the other way round the destructor would put
  // back the test's own value.
  void Set(const char* iName, const std::string& iValue) {
    Remember(iName);
    ::setenv(iName, iValue.c_str(), 1);
  }
  void Unset(const char* iName) {
    Remember(iName);
    ::unsetenv(iName);
  }
  // Puts back each remembered variable. One that did not exist before is removed again rather than
  // left behind as an empty string, because programs can tell the two apart.
  ~TEnvironment() {
    for (const auto& [name, value] : fOld)
      if (value.second)
        ::setenv(name.c_str(), value.first.c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }

 private:
  // Keeps the first value seen for a name. After Set("A", "1") and Set("A", "2") the map still
  // holds what A was before the first call, so a variable may be changed repeatedly in one test.
  void Remember(const char* iName) {
    if (fOld.count(iName)) return;
    const char* value = std::getenv(iName);
    // The text is copied into the map at once, because the pointer from getenv may become invalid
    // with the next setenv or unsetenv. The bool records whether the variable existed, which an
    // empty text alone could not say.
    fOld[iName] = {value ? value : "", value != nullptr};
  }
  std::map<std::string, std::pair<std::string, bool>> fOld;
};

// The usual course of a test is WriteIni for the stored state, Open for the window with the page
// under test, edits through the page's widgets, Save, and then a check of both the running
// instance and the file through Read. Close followed by StartInstance or Open shows what the next
// program start makes of the written file. WriteIni has to come before the instance starts if its
// text is to be loaded at the start.
class MiscPages : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureGuiApplication();
    std::filesystem::create_directories(fRoot / "config");
    // Message boxes are answered here instead of being shown, so a test does not hang on one. The
    // hook captures this fixture and therefore has to be removed in TearDown.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      fDialogs.push_back(iRequest.Text);
      return fAnswer;
    });
  }
  // The window and the instance go first, while the hook is still installed, so that a message
  // raised during closing is recorded as well and does not open a real dialog.
  void TearDown() override {
    Close();
    gui::SetMessageDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
  }

  void WriteIni(const std::string& iCategory, const std::string& iText) {
    test::WriteFile(fRoot / "config" / (iCategory + ".ini"), iText);
  }
  // Returns one flat map with names of the form "Section/Key", for example "Options/MMDFolder".
  std::map<std::string, std::string> Read(const std::string& iCategory) {
    return test::ReadIniByConfigParser((fRoot / "config" / (iCategory + ".ini")).string());
  }
  // The keys of one section as configparser sees them.
  static std::map<std::string, std::string> Section(const std::map<std::string, std::string>& iAll,
                                                    const std::string& iSection) {
    std::map<std::string, std::string> keys;
    // rfind with position 0 tests for a prefix. The slash belongs to it, so "Options" does not
    // pick up a section whose name merely begins that way. For "Options/MMDFolder" the substring
    // starts at 7 + 1 = 8 and leaves "MMDFolder".
    for (const auto& [name, value] : iAll)
      if (name.rfind(iSection + "/", 0) == 0) keys[name.substr(iSection.size() + 1)] = value;
    return keys;
  }

  void StartInstance() {
    instance = TTarvokInstance::Create(fRoot.Path().string() + "/", "config");
    instance->Initialize();
  }
  // Starts an instance if none is running, makes the page class known to its factory and builds
  // the window, from which the page is then fetched. The window owns the page, so the returned
  // pointer dies with form, be it through Close, form.reset() or another Open. iBeforeForm runs
  // between the start of the instance and the building of the window, for state the start would
  // overwrite.
  template <class T>
  T* Open(const std::function<void()>& iBeforeForm = nullptr) {
    if (!instance) StartInstance();
    // Must precede the construction of the form: the page is looked up among the form's children
    // right after it, so the form has to find the class while it is being built.
    instance->GetFactory()->RegisterClass(gui::IConfigPageAdapter::IID,
                                          TRef<IFactoryClass>(gui::ConfigPageAdapterOf<T>().Get()), 0);
    if (iBeforeForm) iBeforeForm();
    form = std::make_unique<TConfigForm>(TRef<ITarvokInstance>(instance.Get()));
    T* page = form->findChild<T*>();
    // An ASSERT cannot be used in a function that returns a value. The failure is recorded here,
    // and the caller checks the pointer before using it.
    EXPECT_NE(page, nullptr);
    return page;
  }
  void Save() { form->findChild<QPushButton*>("btnSave")->click(); }
  // The window was built on the instance, so it is destroyed before the instance is finalized.
  // Both steps tolerate having nothing to close, which lets a test call Close itself and TearDown
  // call it again. Resetting instance to null is what makes the next Open start a new one.
  void Close() {
    form.reset();
    if (instance) instance->Finalize();
    instance = nullptr;
  }
  // Shows the window with the page at iPath selected.
  void ShowPage(const std::string& iPath) {
    // The window is shown and its events are handled before the node is selected, and again
    // afterwards, so that the page is laid out and painted when the caller takes a screenshot or
    // moves the focus.
    form->show();
    QApplication::processEvents();
    QTreeWidgetItem* node = form->FindNode(iPath);
    // Inside this helper a failed ASSERT ends the helper and not the test; the test continues with
    // the page unselected but is reported as failed.
    ASSERT_NE(node, nullptr) << iPath;
    form->SelectNode(node);
    QApplication::processEvents();
  }
  // A substring search over the dialogs recorded so far. Tests clear fDialogs between two actions
  // when they want to judge the second one alone.
  bool Dialog(const std::string& iText) const {
    for (const std::string& text : fDialogs)
      if (text.find(iText) != std::string::npos) return true;
    return false;
  }

  test::TempDir fRoot;
  TRef<TTarvokInstance> instance;
  std::unique_ptr<TConfigForm> form;
  std::vector<std::string> fDialogs;
  // The index of the button the hook presses. In the questions asked here 0 is Yes and 1 is No, so
  // a test that sets nothing agrees to everything.
  int fAnswer = 0;
};

// ---- file import -------------------------------------------------------------------------------------

TEST_F(MiscPages, FileImportAppliesLiveAndWritesItsKeys) {
  // Row i of the list stands for bit i of the option set: rows 2 and 14 are checked here and come
  // back as fioImportArtwork and fioNormalize.
  auto* page = Open<gui::TFileImportConfigPageForm>();
  ASSERT_NE(page, nullptr);
  QListWidget* options = page->Options();
  ASSERT_EQ(options->count(), 15);
  EXPECT_EQ(options->item(0)->text().toStdString(), "Import description from file tags");
  EXPECT_EQ(page->DefaultItemType()->count(), TEnum<TPlaylistItemType>::kCount);
  for (int i = 0; i < options->count(); ++i)
    options->item(i)->setCheckState(i == 2 || i == 14 ? Qt::Checked : Qt::Unchecked);
  // The "=" inside the value checks that a line is split at its first "=" both when the file is
  // written and when it is read.
  page->MMDFolder()->setText("/srv/mmd=central");
  page->DefaultItemType()->setCurrentIndex(TEnum<TPlaylistItemType>::ToOrd(pitJingle));
  Save();

  const TFileImportOptions expected = Bit(fioImportArtwork) | Bit(fioNormalize);
  // Without a restart the running instance, and for the folder its factory too, already hold the
  // new values.
  EXPECT_EQ(instance->GetFileImportOptions(), expected);
  EXPECT_EQ(instance->GetMMDFolder(), "/srv/mmd=central");
  EXPECT_EQ(instance->GetFactory()->GetMMDFolder(), "/srv/mmd=central");
  const auto main = Read("Tarvok");
  const auto section = Section(main, "FileImport");
  EXPECT_EQ(section.size(), 16u) << "15 options and DefaultItemType";
  EXPECT_EQ(section.at("ImportArtwork"), "on");
  EXPECT_EQ(section.at("Normalize"), "on");
  EXPECT_EQ(section.at("ImportComment"), "off");
  EXPECT_EQ(section.at("DefaultItemType"), "Jingle");
  EXPECT_EQ(main.at("Options/MMDFolder"), "/srv/mmd=central");
  // The import options belong to their own section; of this page's settings the MMD folder is the
  // one checked under Options.
  EXPECT_EQ(main.count("Options/ImportArtwork"), 0u);

  // The next start takes what was written.
  Close();
  // A new instance knows nothing of the edits but what is in the file, so this covers the reading
  // side of the same keys.
  StartInstance();
  EXPECT_EQ(instance->GetFileImportOptions(), expected);
  EXPECT_EQ(instance->GetMMDFolder(), "/srv/mmd=central");
}

// ---- file management -----------------------------------------------------------------------------------

TEST_F(MiscPages, FileManagementNumbersClampAndKeysAreWritten) {
  // Covers how typed numbers are brought into the range 0 to 32767, how the Enabled box governs
  // the two groups, and which keys are written.
  auto* page = Open<gui::TFileManagementConfigPageForm>();
  ASSERT_NE(page, nullptr);
  gui::TClampingSpinBox* limit = page->MemoryFileLimit();
  limit->setValue(1024);
  const struct {
    const char* Typed;
    int Value;
  } kCases[] = {{"99999", 32767}, {"-5", 0}, {"abc", 0}, {"256", 256}, {"99999999999999999999999", 32767}, {"12x", 32767}};
  // The order of the cases matters, because text that is not a number leaves the previous value
  // standing. "abc" gives 0 because "-5" was clamped to 0 just before, and "12x" gives 32767
  // because the very long number before it was clamped to that.
  for (const auto& c : kCases) {
    // Sets the text of the line edit and has it interpreted, as typing would; setValue would
    // bypass the parsing under test.
    limit->Edit()->setText(c.Typed);
    limit->interpretText();
    EXPECT_EQ(limit->value(), c.Value) << c.Typed;
  }
  limit->Edit()->setText("384");
  limit->interpretText();
  ASSERT_EQ(page->Options()->count(), 3);
  page->Options()->item(2)->setCheckState(Qt::Checked);
  // Switched on first and then off, so that the box really changes state at least once whatever it
  // was at the start, and the groups are seen in both states.
  page->Enabled()->setChecked(true);
  EXPECT_TRUE(page->SettingsGroup()->isEnabled());
  page->Enabled()->setChecked(false);
  EXPECT_FALSE(page->SettingsGroup()->isEnabled());
  EXPECT_FALSE(page->OptionsGroup()->isEnabled());
  Save();

  TRef<IFileManager> manager = instance->GetFileManager();
  EXPECT_FALSE(manager->GetEnabled());
  EXPECT_EQ(manager->GetMemoryFileLimit(), 384);
  EXPECT_TRUE(manager->GetOptions().Contains(fmoLockFiles));
  const auto section = Section(Read("Tarvok"), "FileManagement");
  const std::map<std::string, std::string> expected = {{"Enabled", "off"},          {"MemoryFileLimit", "384"},
                                                       {"CacheNetworkFiles", "on"}, {"CacheAllFiles", "off"},
                                                       {"LockFiles", "on"}};
  // Comparing the whole map also fails on a key too many. CacheNetworkFiles and CacheAllFiles were
  // not touched by the test and show that unchanged options are written out too.
  EXPECT_EQ(section, expected);
}

// ---- settings and the process priority -------------------------------------------------------------------

TEST_F(MiscPages, SettingsConvertFadeTimeAndWriteTheirKeys) {
  // The file holds the fade time in milliseconds while the instance hands it out in seconds (1500
  // in the file against 1.5 further down). The page converts back, and a conversion that truncates
  // could lose a millisecond.
  WriteIni("Tarvok", "[Options]\nFadeOutDuration=570\nEndMonDuration=12\nRecycleBinSize=40\n"
                     "[CustomTextExport]\nFormat=%a - %t\n");
  auto* page = Open<gui::TSettingsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->FadeOutDuration()->value(), 570) << "0.57 s is 570 ms, not 569";
  EXPECT_EQ(page->EndMonDuration()->value(), 12);
  EXPECT_EQ(page->RecycleBinSize()->value(), 40);
  EXPECT_EQ(page->CustomTextExportFormat()->text().toStdString(), "%a - %t");
  EXPECT_EQ(page->PriorityClass()->currentText().toStdString(), "Normal");
  // Typed with or without the unit; beyond the range it clamps.
  const struct {
    const char* Typed;
    int Value;
  } kTyped[] = {{"40000 ms", 32000}, {"1200", 1200}, {"fast", 1200}, {"1500 ms", 1500}};
  // Again each case builds on the one before: "40000 ms" is clamped to 32000, "fast" is no number
  // and keeps the 1200 from the previous case, and the last case leaves the 1500 that Save then
  // writes.
  for (const auto& c : kTyped) {
    page->FadeOutDuration()->Edit()->setText(c.Typed);
    page->FadeOutDuration()->interpretText();
    EXPECT_EQ(page->FadeOutDuration()->value(), c.Value) << c.Typed;
  }
  page->EndMonDuration()->setValue(7);
  page->RecycleBinSize()->setValue(25);
  page->CustomTextExportFormat()->setText("%t");
  Save();

  EXPECT_DOUBLE_EQ(instance->GetDefaultFadeDuration(), 1.5);
  EXPECT_DOUBLE_EQ(instance->GetEndMonDuration(), 7.0);
  EXPECT_EQ(instance->GetRecycleBin()->GetMaxSize(), 25);
  const auto main = Read("Tarvok");
  EXPECT_EQ(main.at("Options/FadeOutDuration"), "1500");
  EXPECT_EQ(main.at("Options/EndMonDuration"), "7");
  // The class is stored as a number, not by name: the page showed "Normal", and 3 is what it
  // writes for it.
  EXPECT_EQ(main.at("Options/PriorityClass"), "3");
  EXPECT_EQ(main.at("Options/RecycleBinSize"), "25");
  EXPECT_EQ(main.at("CustomTextExport/Format"), "%t");
  EXPECT_TRUE(fDialogs.empty());
}

// Selects Realtime, the entry at index 0, while the thread may not raise its priority. The refusal
// must not keep the other settings from being written, and the class that could not be set must
// not replace the stored one.
TEST_F(MiscPages, RefusedPriorityIsShownAndTheOtherKeysAreWritten) {
  WriteIni("Tarvok", "[Options]\nPriorityClass=3\n");
  auto* page = Open<gui::TSettingsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  page->FadeOutDuration()->setValue(2000);
  page->PriorityClass()->setCurrentIndex(0);
  {
    // The capability is missing during Save alone. The checks below run with the original set
    // again.
    TWithoutCapability noNice(CAP_SYS_NICE);
    Save();
  }
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_NE(fDialogs[0].find("Realtime"), std::string::npos) << fDialogs[0];
  EXPECT_NE(fDialogs[0].find("Permission denied"), std::string::npos) << fDialogs[0];
  // On Linux the nice value belongs to a thread, so the thread id is asked for and not the process
  // id. A value of 0 is the normal priority, that is, the refused change left nothing behind.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 0);
  const auto main = Read("Tarvok");
  EXPECT_EQ(main.at("Options/FadeOutDuration"), "2000");
  EXPECT_EQ(main.at("Options/PriorityClass"), "3") << "left as stored";
}

TEST_F(MiscPages, NiceSevenShowsBelowNormal) {
  // In this style the child process runs the test binary anew and goes through this test from its
  // beginning, instead of continuing from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The nice value is raised in a child process because an ordinary user could not lower it again,
  // and the tests after this one would run at 7. The child reports through its exit code, and
  // _Exit leaves without running destructors or TearDown. The empty pattern accepts any error
  // output.
  EXPECT_EXIT(
      {
        // After the instance's start, which sets the stored class.
        auto* page = Open<gui::TSettingsConfigPageForm>(
            [] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 7); });
        const bool shown = page && page->PriorityClass()->currentText() == QLatin1String("BelowNormal");
        std::_Exit(shown ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- options and runtime features --------------------------------------------------------------------------

TEST_F(MiscPages, GlobalOptionsAreAppliedAndWritten) {
  auto* page = Open<gui::TOptionsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  QListWidget* list = page->GlobalOptions();
  ASSERT_EQ(list->count(), 15);
  EXPECT_EQ(list->item(14)->text().toStdString(), "Only a single Item Properties dialog may be open at a time");
  // Row i again stands for bit i, so the boxes are compared with the default mask one by one, and
  // a failure prints the number of the row.
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(list->item(i)->checkState() == Qt::Checked, (kDefaultGlobalOptions & Bit(i)) != 0) << i;
  list->item(goDebugMode)->setCheckState(Qt::Checked);
  list->item(goSplashScreen)->setCheckState(Qt::Unchecked);
  Save();
  // Built from the defaults with one bit added and one removed, so a save that disturbs any of the
  // untouched options fails as well.
  const TGlobalOptions expected = (kDefaultGlobalOptions | Bit(goDebugMode)) & ~Bit(goSplashScreen);
  EXPECT_EQ(instance->GetOptions(), expected);
  const auto section = Section(Read("Tarvok"), "Options");
  // Each option must have its key in the file, also those that are off or still at their default.
  for (int i = 0; i < TEnum<TGlobalOption>::kCount; ++i)
    EXPECT_EQ(section.count(TEnum<TGlobalOption>::ToKey(TEnum<TGlobalOption>::FromOrd(i))), 1u) << i;
  EXPECT_EQ(section.at("DebugMode"), "on");
  EXPECT_EQ(section.at("SplashScreen"), "off");
  EXPECT_EQ(section.at("StartNextEffectiveEnd"), "off");
}

TEST_F(MiscPages, RuntimeFeaturesStartAs1919AndAreWritten) {
  auto* page = Open<gui::TFeaturesConfigPageForm>();
  ASSERT_NE(page, nullptr);
  form->resize(800, 500);
  QListWidget* list = page->Features();
  ASSERT_EQ(list->count(), 11);
  TTarvokFeatures shown = 0;
  for (int i = 0; i < 11; ++i)
    if (list->item(i)->checkState() == Qt::Checked) shown |= Bit(i);
  // 1919 is 2047 - 128: of the eleven bits 0 to 10 all are set but bit 7.
  EXPECT_EQ(shown, 1919);
  ShowPage("Miscellaneous\\Runtime Features");
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "runtime_features_page.png"));
  list->item(mfExtraPFL)->setCheckState(Qt::Unchecked);
  Save();
  const auto section = Section(Read("Tarvok"), "EnabledFeatures");
  EXPECT_EQ(section.size(), 11u);
  EXPECT_EQ(section.at("ExtraPFL"), "off");
  EXPECT_EQ(section.at("DirectoryContextMenu"), "off");
  EXPECT_EQ(section.at("Mixdown"), "on");
  Close();
  StartInstance();
  // Unchecking ExtraPFL takes away bit 0, so 1919 becomes 1918. The restarted instance has put the
  // number together from the eleven separate keys.
  EXPECT_EQ(instance->GetFeatures(), 1918);
}

// ---- file repository -----------------------------------------------------------------------------------------

TEST_F(MiscPages, RepositorySectionIsRewrittenFromAllRows) {
  // Stale is a key the page does not know. Saving replaces the section as a whole, so it has to be
  // gone afterwards.
  WriteIni("Tarvok", "[Repository]\nHookOpener=/srv/open.mp3\nHookCloser=/srv/close.mp3\nStale=x\n");
  auto* page = Open<gui::TRepositoryConfigPageForm>();
  ASSERT_NE(page, nullptr);
  QTableWidget* rows = page->Repository();
  ASSERT_EQ(rows->rowCount(), 3);
  EXPECT_EQ(rows->item(0, 0)->text().toStdString(), "Hook Opener");
  EXPECT_EQ(rows->item(0, 1)->text().toStdString(), "/srv/open.mp3");
  std::vector<gui::TFileDialogRequest> requests;
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    requests.push_back(iRequest);
    gui::TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {"/srv/sweep.mp3"};
    return answer;
  });
  // Column 0 holds the name, column 1 the path and column 2 the button that opens the file dialog.
  // Row 1 has no stored path yet and gets the one the provider answers with.
  qobject_cast<QToolButton*>(rows->cellWidget(1, 2))->click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Title, "Select File");
  EXPECT_EQ(rows->item(1, 1)->text().toStdString(), "/srv/sweep.mp3");
  // An emptied path is still written, as a key with an empty value, and does not drop out of the
  // section.
  rows->item(0, 1)->setText("");
  // A raw line break would end the entry in the INI file in the middle of the path. The path is
  // therefore stored encoded, and the reopened page has to show it unchanged.
  const std::string odd = "/srv/a=b\nline two.mp3";
  rows->item(2, 1)->setText(QString::fromStdString(odd));
  Save();

  const auto section = Section(Read("Tarvok"), "Repository");
  const std::map<std::string, std::string> expected = {
      {"HookOpener", ""}, {"HookSweeper", "/srv/sweep.mp3"}, {"HookCloser", EncodeConfigPath(odd)}};
  EXPECT_EQ(section, expected);
  Close();
  // Close has dropped the instance, so this Open starts a new one that reads the file again. The
  // old page pointer is no longer valid and is replaced.
  page = Open<gui::TRepositoryConfigPageForm>();
  EXPECT_EQ(page->Repository()->item(2, 1)->text().toStdString(), odd);
}

// ---- default directories ---------------------------------------------------------------------------------------

TEST_F(MiscPages, DefaultDirectoriesEditInPlaceAndSaveOpenEdits) {
  WriteIni("defaultdirectories", "[DefaultDirectories]\nOpenPlaylist=/srv/playlists\n");
  auto* page = Open<gui::TDefaultDirectoriesConfigPageForm>();
  ASSERT_NE(page, nullptr);
  QTreeWidget* tree = page->Directories();
  ASSERT_EQ(tree->topLevelItemCount(), 19);
  EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "AddDirectoryBrowser");
  EXPECT_EQ(tree->topLevelItem(18)->text(0).toStdString(), "ImportCueSheet");
  // The enum value doubles as the row number, here and for the other rows addressed below.
  EXPECT_EQ(tree->topLevelItem(ddOpenPlaylist)->text(1).toStdString(), "/srv/playlists");
  form->resize(900, 600);
  ShowPage("Miscellaneous\\Default Directories");
  // Qt delivers focus changes within the active window, and opening and committing the editor both
  // depend on them.
  QApplication::setActiveWindow(form.get());
  auto* other = form->findChild<QTreeWidget*>("tvMenu");
  ASSERT_NE(other, nullptr);

  // Focusing a row opens its folder editor; the "..." button asks for a folder titled by the key.
  tree->setCurrentItem(tree->topLevelItem(ddCartwallLoad));
  // The editor opens through the event loop and not within setCurrentItem, so the test waits for
  // it, for up to 5000 ms.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return page->Delegate()->OpenEditor() != nullptr; }, 5000));
  gui::TFolderEditLink* editor = page->Delegate()->OpenEditor();
  EXPECT_EQ(editor->Button()->width(), 24);
  std::vector<gui::TFileDialogRequest> requests;
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    requests.push_back(iRequest);
    gui::TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {"/srv/carts"};
    return answer;
  });
  editor->Button()->click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].Folder);
  EXPECT_EQ(requests[0].Title, "CartwallLoad");
  EXPECT_EQ(editor->Edit()->text().toStdString(), "/srv/carts");
  // Focus moving elsewhere commits the edit.
  editor->Edit()->setFocus();
  QApplication::processEvents();
  // Moving the focus to the menu tree is what commits the edit. The events are handled before and
  // after it, so that the editor first really has the focus and then really loses it.
  other->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(tree->topLevelItem(ddCartwallLoad)->text(1).toStdString(), "/srv/carts");
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "default_directories_page.png"));

  // An edit still open at Save is saved.
  tree->setCurrentItem(tree->topLevelItem(ddImportCueSheet));
  // The check for a non-null editor is not enough here: until the events are handled, the delegate
  // may still report the editor of the earlier row, and the text would go to the wrong folder.
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return page->Delegate()->OpenEditor() != nullptr && page->Delegate()->OpenEditor() != editor; }, 5000));
  const std::string odd = "/srv/cue=sheets\nB";
  // The focus stays in the editor, so its text has not reached the tree when Save is clicked;
  // saving has to fetch it from there.
  page->Delegate()->OpenEditor()->Edit()->setText(QString::fromStdString(odd));
  Save();
  const auto section = Section(Read("defaultdirectories"), "DefaultDirectories");
  // All 19 rows are written, those without a folder as empty values.
  EXPECT_EQ(section.size(), 19u);
  EXPECT_EQ(section.at("CartwallLoad"), "/srv/carts");
  EXPECT_EQ(section.at("OpenPlaylist"), "/srv/playlists");
  EXPECT_EQ(section.at("AddDirectoryBrowser"), "");
  EXPECT_EQ(DecodeConfigPath(section.at("ImportCueSheet")), odd);
  Close();
  StartInstance();
  // The empty fallback makes sure that the result comes from the file.
  EXPECT_EQ(ReadDefaultDirectory(instance->GetConfig(), ddImportCueSheet, ""), odd);
}

// ---- standard attributes -----------------------------------------------------------------------------------------

TEST_F(MiscPages, StandardAttributesEditACopyUntilSaved) {
  // The attribute from the INI section is what the list starts with, as its count of 1 shows.
  // Saving moves the list to StandardAttributes.xml and clears this section, while other sections
  // of the same file must survive.
  WriteIni("gui", "[Attributes]\nGenre=Jazz;Rock\n[Other]\nKeep=1\n");
  const std::filesystem::path file = fRoot / "config" / "StandardAttributes.xml";
  auto* page = Open<gui::TStandardAttributesConfigPageForm>();
  ASSERT_NE(page, nullptr);
  TRef<IStandardAttributeList> live = instance->GetStandardAttributes();
  ASSERT_EQ(live->GetCount(), 1);
  ASSERT_TRUE(page->Edited());
  // Both sides are brought to the same base interface before the comparison, so that it is about
  // the identity of the objects and not about differently typed pointers.
  EXPECT_NE(static_cast<IInterface*>(page->Edited().Get()), static_cast<IInterface*>(live.Get()));
  // The lambda reads page through a reference, so the second call adds to the list of the page
  // opened later and not to the discarded one.
  auto addMood = [&] {
    TRef<IStandardAttribute> mood = MakeRef<TStandardAttribute>(TRef<IInstanceData>(instance.Get()));
    mood->SetName("Mood");
    page->Edited()->Add(TRef<IInterface>(mood.Get()));
  };
  addMood();
  // Cancelled: "Discard all changes and close?" answered Yes.
  form->show();
  form->findChild<QPushButton*>("btnCancel")->click();
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_FALSE(form->isVisible());
  // Destroys the window but keeps the instance running, unlike Close. The list in live is thereby
  // still the one in use when the page is opened a second time.
  form.reset();
  EXPECT_EQ(live->GetCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(file));

  page = Open<gui::TStandardAttributesConfigPageForm>();
  addMood();
  Save();
  // Read through the reference taken before the edit: saving fills the existing list rather than
  // putting another one in its place, so other holders of it see the new attribute.
  EXPECT_EQ(live->GetCount(), 2);
  ASSERT_TRUE(live->FindByName("Mood"));
  ASSERT_TRUE(std::filesystem::exists(file));
  const test::TProgramResult lint = test::RunProgram({"xmllint", "--noout", file.string()});
  ASSERT_TRUE(lint.started) << "xmllint missing (libxml2-utils)";
  EXPECT_EQ(lint.exitCode, 0) << lint.err;
  EXPECT_NE(test::ReadFile(file).find("Mood"), std::string::npos);
  const auto gui = Read("gui");
  EXPECT_TRUE(Section(gui, "Attributes").empty());
  EXPECT_EQ(gui.at("Other/Keep"), "1");
}

// ---- file types on the desktop ---------------------------------------------------------------------------------------

class FileExtensionsPage : public MiscPages {
 protected:
  // The environment is redirected before a test body opens a page, so registration works on the
  // temporary folders and leaves the user's desktop alone. XDG_DATA_DIRS points to an empty folder
  // to hide the MIME types installed on the system. Without the desktop variables xdg-mime takes
  // its generic path and does not hand over to the tools of the running desktop.
  void SetUp() override {
    MiscPages::SetUp();
    fEnv.Set("XDG_DATA_HOME", fData.Path().string());
    fEnv.Set("XDG_DATA_DIRS", fSystem.Path().string());
    fEnv.Set("XDG_CONFIG_HOME", fConfig.Path().string());
    fEnv.Unset("XDG_CURRENT_DESKTOP");
    fEnv.Unset("DESKTOP_SESSION");
    fEnv.Unset("KDE_FULL_SESSION");
    fEnv.Unset("GNOME_DESKTOP_SESSION_ID");
    // xdg-mime answers file types through mimetype, which reads the shared-MIME database.
    for (const char* tool : {"xdg-mime", "mimetype", "update-mime-database", "update-desktop-database"})
      ASSERT_FALSE(FindProgramOnPath(tool).empty())
          << tool << " missing (shared-mime-info, desktop-file-utils, xdg-utils, libfile-mimeinfo-perl)";
  }
  gui::TFileExtensionsConfigPageForm* OpenPage() {
    auto* page = Open<gui::TFileExtensionsConfigPageForm>();
    if (page) page->SetProgram(fProgram);
    return page;
  }
  std::filesystem::path Package() const { return fData / "mime" / "packages" / "tarvok.xml"; }
  std::filesystem::path Entry() const { return fData / "applications" / "tarvok.desktop"; }
  // xdg-mime's answer, one line.
  std::string XdgMime(const std::vector<std::string>& iArgs) {
    std::vector<std::string> args = {"xdg-mime"};
    args.insert(args.end(), iArgs.begin(), iArgs.end());
    const test::TProgramResult r = test::RunProgram(args);
    EXPECT_TRUE(r.started) << "xdg-mime missing (xdg-utils)";
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The file is empty, so the answer has to come from the name patterns; there is no content to
  // recognize.
  std::string FileType(const std::string& iName) {
    const std::filesystem::path file = fFiles / iName;
    test::WriteFile(file, "");
    return XdgMime({"query", "filetype", file.string()});
  }

  // Members are destroyed in reverse order: fEnv, declared after the folders, restores the
  // variables before the folders they point to are deleted. TearDown has run by then, so the
  // instance is closed while the redirection still holds.
  test::TempDir fData, fSystem, fConfig, fFiles;
  TEnvironment fEnv;
  // A path with a blank and a "%", which the Exec line must quote and double.
  std::string fProgram = "/opt/radio station/bin%1/tarvok";
};

TEST_F(FileExtensionsPage, RegisterMakesTheDesktopKnowTheTypes) {
  auto* page = OpenPage();
  ASSERT_NE(page, nullptr);
  page->RegisterButton()->click();
  ASSERT_EQ(fDialogs, std::vector<std::string>{"File extensions registered successfully."});
  EXPECT_EQ(FileType("x.qzp"), "application/x-tarvok-playlist");
  // The pattern is registered in lower case, and the upper-case name must match it too.
  EXPECT_EQ(FileType("x.QZD"), "application/x-tarvok-desktop");
  EXPECT_EQ(FileType("notes.mmd"), "application/x-tarvok-metadata");
  EXPECT_EQ(XdgMime({"query", "default", "application/x-tarvok-desktop"}), "tarvok.desktop");
  EXPECT_EQ(XdgMime({"query", "default", "application/x-tarvok-template"}), "tarvok.desktop");

  const test::TProgramResult valid = test::RunProgram({"desktop-file-validate", Entry().string()});
  ASSERT_TRUE(valid.started) << "desktop-file-validate missing (desktop-file-utils)";
  EXPECT_EQ(valid.exitCode, 0);
  // Warnings leave the exit code at 0, so the output has to be empty as well.
  EXPECT_EQ(valid.out + valid.err, "");
  const std::string entry = test::ReadFile(Entry());
  // The "%" of the path is doubled because a single one introduces a field code in an Exec line.
  // The real field code, %f, stands outside the quotes and gives way to the file being opened.
  EXPECT_NE(entry.find("Exec=\"/opt/radio station/bin%%1/tarvok\" -o %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=application/x-tarvok-desktop;application/x-tarvok-template;\n"), std::string::npos);
  const std::string package = test::ReadFile(Package());
  EXPECT_NE(package.find("<comment>J&amp;T BRENLO Cart Set</comment>"), std::string::npos) << package;
  const test::TProgramResult lint = test::RunProgram({"xmllint", "--noout", Package().string()});
  EXPECT_EQ(lint.exitCode, 0) << lint.err;
}

// Another package already claims the pattern, in upper case, while the question names .qzp:
// extensions are compared without regard to case.
TEST_F(FileExtensionsPage, AForeignGlobAsksOnceAndNoLeavesTheRestOut) {
  const std::filesystem::path foreign = fData / "mime" / "packages" / "other.xml";
  std::filesystem::create_directories(foreign.parent_path());
  test::WriteFile(foreign,
                  "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                  "  <mime-type type=\"application/x-other-list\"><comment>Other</comment>"
                  "<glob pattern=\"*.QZP\"/></mime-type>\n</mime-info>\n");
  auto* page = OpenPage();
  ASSERT_NE(page, nullptr);
  fAnswer = 1;  // No
  page->RegisterButton()->click();
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_EQ(fDialogs[0], "The file extension .qzp is already registered on this computer. Continue anyway?");
  const std::string package = test::ReadFile(Package());
  // .qzd and .qzt come before .qzp and were accepted before the question, so they stay registered.
  // No stops at .qzp and leaves out that extension and those after it, and the single dialog shows
  // that no success message followed.
  EXPECT_NE(package.find("\"*.qzd\""), std::string::npos);
  EXPECT_NE(package.find("\"*.qzt\""), std::string::npos);
  for (const char* left : {"*.qzp", "*.qze", "*.qzc", "*.mmd", "*.qzs", "*.qza"})
    EXPECT_EQ(package.find(left), std::string::npos) << left;
  EXPECT_EQ(FileType("y.qzd"), "application/x-tarvok-desktop");
  EXPECT_EQ(FileType("y.qzp"), "application/x-other-list");

  // "Yes" goes on past it; the success message follows.
  fDialogs.clear();
  fAnswer = 0;
  page->RegisterButton()->click();
  // One question and one success message. The extensions from the first round are in the program's
  // own package by now and do not raise a question.
  EXPECT_EQ(fDialogs.size(), 2u);
  EXPECT_NE(test::ReadFile(Package()).find("\"*.qza\""), std::string::npos);
}

TEST_F(FileExtensionsPage, UnregisterTwiceRemovesOnlyOurFiles) {
  // Lies in the same folder as the program's own package, so removing the folder or everything in
  // it would be noticed.
  const std::filesystem::path foreign = fData / "mime" / "packages" / "other.xml";
  std::filesystem::create_directories(foreign.parent_path());
  test::WriteFile(foreign,
                  "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                  "  <mime-type type=\"application/x-other\"><comment>Other</comment>"
                  "<glob pattern=\"*.oth\"/></mime-type>\n</mime-info>\n");
  auto* page = OpenPage();
  ASSERT_NE(page, nullptr);
  page->RegisterButton()->click();
  ASSERT_TRUE(std::filesystem::exists(Package()));
  fDialogs.clear();
  page->UnregisterButton()->click();
  // The second click finds nothing left to remove, which counts as success.
  page->UnregisterButton()->click();
  EXPECT_EQ(fDialogs, (std::vector<std::string>{"File extensions unregistered successfully.",
                                                "File extensions unregistered successfully."}));
  EXPECT_FALSE(std::filesystem::exists(Package()));
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  EXPECT_TRUE(std::filesystem::exists(foreign));
  EXPECT_NE(FileType("z.qzp"), "application/x-tarvok-playlist");
  // The type database is still usable after the removal and knows the foreign type.
  EXPECT_EQ(FileType("z.oth"), "application/x-other");
}

TEST_F(FileExtensionsPage, AReadOnlyPackagesFolderIsReportedWithoutSuccess) {
  const std::filesystem::path packages = fData / "mime" / "packages";
  // The folder has to exist before its write permission is taken away; otherwise the page could
  // create it with ordinary permissions.
  std::filesystem::create_directories(packages);
  auto* page = OpenPage();
  ASSERT_NE(page, nullptr);
  ::chmod(packages.c_str(), 0555);
  {
    // Root passes over permission bits by way of this capability, so without it mode 0555 refuses
    // the write to root as well. It is dropped for the calling thread, the one on which click runs
    // the page's handler.
    TWithoutCapability noOverride(CAP_DAC_OVERRIDE);
    page->RegisterButton()->click();
  }
  ::chmod(packages.c_str(), 0755);
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_NE(fDialogs[0].find(Package().string()), std::string::npos) << fDialogs[0];
  EXPECT_NE(fDialogs[0].find("Permission denied"), std::string::npos) << fDialogs[0];
  EXPECT_FALSE(std::filesystem::exists(Package()));

  // Unregistering from it: the failure is named, no success message.
  page->RegisterButton()->click();
  ASSERT_TRUE(std::filesystem::exists(Package()));
  fDialogs.clear();
  ::chmod(packages.c_str(), 0555);
  {
    TWithoutCapability noOverride(CAP_DAC_OVERRIDE);
    // Removing a file takes write permission on its folder and not on the file itself, so the
    // read-only folder blocks this too.
    page->UnregisterButton()->click();
  }
  ::chmod(packages.c_str(), 0755);
  ASSERT_FALSE(fDialogs.empty());
  EXPECT_NE(fDialogs[0].find(Package().string()), std::string::npos) << fDialogs[0];
  EXPECT_FALSE(Dialog("File extensions unregistered successfully."));
}

}  // namespace
}  // namespace tarvok
