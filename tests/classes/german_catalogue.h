// A test fixture that switches gettext to a German catalogue built from the captions fixture
// (tests/data/classes/captions_de.po: "Fade In", "Start Next", "(none)" and "yes", unless a fixture names
// another in fPoFile), and back at the end.
#pragma once

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/translate.h"
#include "run_tool.h"
#include "test_util.h"

namespace tarvok::test {

class TGermanCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path folder = fDir / "de" / "LC_MESSAGES";
    std::filesystem::create_directories(folder);
    test::TToolResult r = test::RunTool({"msgfmt", "-o", (folder / "Tarvok.mo").string(),
                                         fPoFile});
    ASSERT_TRUE(r.started) << "msgfmt is not installed";
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const char* bound = bindtextdomain(kTextDomain, nullptr);
    fOldBinding = bound ? bound : "";
    const char* language = std::getenv("LANGUAGE");
    fOldLanguage = language ? std::optional<std::string>(language) : std::nullopt;
    fOldLocale = std::setlocale(LC_MESSAGES, nullptr);
    // gettext ignores LANGUAGE under the "C" locale; C.UTF-8 is enough.
    ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
    setenv("LANGUAGE", "de", 1);
    InitTranslation(fDir.Path().string());
  }
  void TearDown() override {
    if (fOldLanguage)
      setenv("LANGUAGE", fOldLanguage->c_str(), 1);
    else
      unsetenv("LANGUAGE");
    std::setlocale(LC_MESSAGES, fOldLocale.c_str());
    if (!fOldBinding.empty()) bindtextdomain(kTextDomain, fOldBinding.c_str());
  }

  test::TempDir fDir;
  // The catalogue's source; a fixture of another folder may name its own before SetUp.
  std::string fPoFile = std::string(TARVOK_TEST_DATA) + "/classes/captions_de.po";
  std::string fOldBinding;
  std::optional<std::string> fOldLanguage;
  std::string fOldLocale;
};

}  // namespace tarvok::test
