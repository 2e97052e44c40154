// Paths as configuration values: a line break survives the INI file, and plain paths stay as typed.
#include <gtest/gtest.h>

#include <string>

#include "classes/config_path.h"

namespace tarvok {
namespace {

TEST(ConfigPath, EncodesOnlyWhatTheFileCannotHoldAndDecodesBack) {
  const struct {
    std::string Path;
    std::string Stored;
  } kCases[] = {
      {"/srv/music/a.mp3", "/srv/music/a.mp3"},
      {"/srv/a=b 100%.mp3", "/srv/a=b 100%.mp3"},
      {"", ""},
      {"/srv/two\nlines", "file:///srv/two%0Alines"},
      {"/srv/cr\r%\x7f", "file:///srv/cr%0D%25%7F"},
      {"file:///srv/x", "file://file:///srv/x"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(EncodeConfigPath(c.Path), c.Stored) << c.Path;
    EXPECT_EQ(DecodeConfigPath(c.Stored), c.Path) << c.Stored;
    EXPECT_EQ(c.Stored.find_first_of("\r\n"), std::string::npos);
  }
  // Addresses written by hand mean their path; a broken escape stays as it is.
  EXPECT_EQ(DecodeConfigPath("file:///srv/a%20b"), "/srv/a b");
  EXPECT_EQ(DecodeConfigPath("file:///srv/50%"), "/srv/50%");
  EXPECT_EQ(DecodeConfigPath("file:///srv/%zz"), "/srv/%zz");
}

}  // namespace
}  // namespace tarvok
