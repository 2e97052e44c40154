// The desktop entry of the program's file types: the program path quoted by the desktop-entry
// rules, checked by desktop-file-validate.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/config/file_type_registration.h"
#include "platform/exceptions.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TDesktopFileTypes;

TEST(DesktopFileTypes, ProgramPathsAreQuotedForTheExecLine) {
  // Two layers of escaping meet here. Quoting puts a backslash before a quote, dollar, backtick or
  // backslash, and the desktop file's string rules then double every backslash. So one backslash
  // in the path becomes two and then four, and a quote ends up behind two. A percent sign is
  // doubled because a single one starts a field code such as %f.
  const struct {
    const char* Program;
    const char* Exec;
  } kCases[] = {
      {"/usr/bin/tarvok", R"(Exec="/usr/bin/tarvok" -o %f)"},
      {"/opt/radio station/tarvok", R"(Exec="/opt/radio station/tarvok" -o %f)"},
      {"/opt/100%/tarvok", R"(Exec="/opt/100%%/tarvok" -o %f)"},
      {"/opt/a\"b/tarvok", R"(Exec="/opt/a\\"b/tarvok" -o %f)"},
      {"/opt/$HOME`x`/tarvok", R"(Exec="/opt/\\$HOME\\`x\\`/tarvok" -o %f)"},
      {"/opt/back\\slash/tarvok", R"(Exec="/opt/back\\\\slash/tarvok" -o %f)"},
  };
  test::TempDir folder;
  for (const auto& c : kCases) {
    const std::string entry = TDesktopFileTypes::DesktopEntry(c.Program, gui::ProgramFileTypes());
    // The added line end makes sure that nothing follows %f on the Exec line.
    EXPECT_NE(entry.find(std::string(c.Exec) + "\n"), std::string::npos) << c.Program << "\n" << entry;
    const std::filesystem::path file = folder / "tarvok.desktop";
    test::WriteFile(file, entry);
    const test::TProgramResult valid = test::RunProgram({"desktop-file-validate", file.string()});
    // Stops the test when the tool did not start, as its exit code and output would mean nothing.
    ASSERT_TRUE(valid.started) << "desktop-file-validate missing (desktop-file-utils)";
    EXPECT_EQ(valid.exitCode, 0) << c.Program;
    EXPECT_EQ(valid.out + valid.err, "") << c.Program;
  }
  // A path with a line break and an empty path are refused rather than escaped.
  EXPECT_THROW(TDesktopFileTypes::DesktopEntry("/opt/new\nline/tarvok", gui::ProgramFileTypes()), EMessage);
  EXPECT_THROW(TDesktopFileTypes::DesktopEntry("", gui::ProgramFileTypes()), EMessage);
}

}  // namespace
}  // namespace tarvok
