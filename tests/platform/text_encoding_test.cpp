// File encodings: BOM detection, the Windows-1252 fallback and byte-identical round trips.
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace tarvok {
namespace {

TEST(TextEncoding, DecodeTable) {
  struct Case {
    std::string bytes;
    std::string text;
    TTextEncoding encoding;
  };
  const Case cases[] = {
      {"plain", "plain", TTextEncoding::Utf8},
      {"", "", TTextEncoding::Utf8},
      {"caf\xC3\xA9", "caf\xC3\xA9", TTextEncoding::Utf8},
      {"caf\xE9", "caf\xC3\xA9", TTextEncoding::Windows1252},
      {"\x80 \x9F", "\xE2\x82\xAC \xC5\xB8", TTextEncoding::Windows1252},
      {"\x81", "\xC2\x81", TTextEncoding::Windows1252},  // undefined byte maps to the C1 control
      {"\xEF\xBB\xBF" "a\xC3\xA9", "a\xC3\xA9", TTextEncoding::Utf8Bom},
      {std::string("\xFF\xFE" "a\0\xE9\0\xAC\x20", 8), "a\xC3\xA9\xE2\x82\xAC", TTextEncoding::Utf16LE},
      {std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), "a\xF0\x9F\x98\x80", TTextEncoding::Utf16BE},
      {"\xC0\xAF", "\xC3\x80\xC2\xAF", TTextEncoding::Windows1252},  // overlong UTF-8 is not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", TTextEncoding::Windows1252},  // surrogate
  };
  for (const auto& c : cases) {
    TDecodedText d = DecodeText(c.bytes);
    EXPECT_EQ(d.text, c.text) << c.bytes;
    EXPECT_EQ(d.encoding, c.encoding) << c.bytes;
  }
}

TEST(TextEncoding, RoundTripIsByteIdentical) {
  const std::string samples[] = {
      "key=value\r\n",
      "\xEF\xBB\xBF[Sect]\r\nName=J\xC3\xA9r\xC3\xB4me\r\n",
      std::string("\xFF\xFE[\0S\0]\0\r\0\n\0\xAC\x20", 14),
      "Caf\xE9 \x80\r\n",
  };
  for (const auto& bytes : samples) {
    TDecodedText d = DecodeText(bytes);
    TTextEncoding used{};
    EXPECT_EQ(EncodeText(d.text, d.encoding, &used), bytes);
    EXPECT_EQ(used, d.encoding);
  }
}

TEST(TextEncoding, Windows1252FileTakesUtf8WhenTextDoesNotFit) {
  TTextEncoding used{};
  EXPECT_EQ(EncodeText("\xE2\x82\xAC \xE2\x86\x92", TTextEncoding::Windows1252, &used), "\xE2\x82\xAC \xE2\x86\x92");
  EXPECT_EQ(used, TTextEncoding::Utf8);
  std::string bytes;
  EXPECT_FALSE(Utf8ToWindows1252("a\xE2\x86\x92", bytes));
  EXPECT_EQ(bytes, "a?");
}

// Windows-1252 bytes that happen to be valid UTF-8 would be read back as other text: what
// DecodeText reads from what EncodeText wrote is always the text.
TEST(TextEncoding, Windows1252TextThatWouldReadBackAsUtf8IsWrittenAsUtf8) {
  const std::pair<std::string, TTextEncoding> cases[] = {
      {"A=\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9\r\n", TTextEncoding::Utf8},  // "Ã©tÃ©": C3 A9 74 C3 A9 in 1252
      {"A=\xC3\xA9t\xC3\xA9\r\n", TTextEncoding::Windows1252},          // "été": E9 74 E9, no UTF-8
      {"A=plain\r\n", TTextEncoding::Windows1252},                       // ASCII reads back alike
      {"A=\xC3\x82\xC2\xA0\r\n", TTextEncoding::Utf8},                   // "Â " (NBSP): C2 A0
  };
  for (const auto& [text, expected] : cases) {
    TTextEncoding used{};
    const std::string bytes = EncodeText(text, TTextEncoding::Windows1252, &used);
    EXPECT_EQ(used, expected) << text;
    EXPECT_EQ(DecodeText(bytes).text, text);
  }
}

TEST(TextEncoding, BytesToUtf8KeepsUtf8AndMapsLegacyBytes) {
  EXPECT_EQ(BytesToUtf8("p\xC3\xA4ss"), "p\xC3\xA4ss");
  EXPECT_EQ(BytesToUtf8("p\xE4ss"), "p\xC3\xA4ss");
}

}  // namespace
}  // namespace tarvok
