// The fixture of the local and server database dialogs' tests: answers to the message dialogs by
// their text (in turn, when one text is asked more than once), the file dialogs and the modal
// dialogs answered by the test, sqlite3 as the outside reader of a file, and screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gui/base/file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/database_gui_fixture.h"
#include "support/run_program.h"

namespace tarvok::test {

class DBSetupFormsTest : public DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      for (auto& [text, answers] : Answers)
        if (iRequest.Text.find(text) != std::string::npos && !answers.empty()) {
          const int answer = answers.front();
          if (answers.size() > 1) answers.pop_front();
          return answer;
        }
      return iRequest.DefaultButton < 0 ? 0 : iRequest.DefaultButton;
    });
    gui::SetFileDialogProvider([this](const gui::TFileDialogRequest& iRequest) {
      FileRequests.push_back(iRequest);
      gui::TFileDialogAnswer answer;
      answer.Accepted = !Chosen.empty();
      if (answer.Accepted) answer.Files = {Chosen};
      return answer;
    });
  }
  void TearDown() override {
    gui::SetModalDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
    DatabaseGuiTest::TearDown();
  }

  // The output of one statement run by sqlite3 on the file.
  static std::string Sql(const std::string& iFile, const std::string& iSQL) {
    const TProgramResult r = RunProgram({"sqlite3", iFile, iSQL});
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  // The texts of the message dialogs since the last call.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& dialog : Dialogs) texts.push_back(dialog.Text);
    Dialogs.clear();
    return texts;
  }
  static bool Has(const std::vector<std::string>& iTexts, const std::string& iText) {
    for (const std::string& text : iTexts)
      if (text == iText) return true;
    return false;
  }
  static void Screenshot(QWidget* iForm, QTabWidget* iTabs, QWidget* iPage, const std::string& iName) {
    if (iTabs) iTabs->setCurrentWidget(iPage);
    iForm->show();
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }

  static QPushButton* Ok(QWidget* iForm) { return iForm->findChild<QPushButton*>("btnOk"); }

  // Message texts and the answers given to them in turn (the last one stays); others answer their
  // default button.
  std::map<std::string, std::deque<int>> Answers;
  // What the next file dialog answers; empty: cancel.
  std::string Chosen;
  std::vector<gui::TFileDialogRequest> FileRequests;
};

}  // namespace tarvok::test
