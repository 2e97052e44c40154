// Base64 encoding and the forgiving decoder.
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace tarvok {
namespace {

// Encodes bytes as base64 text, three bytes to four characters, and decodes such text six bits at
// a time. The decoder's table is built at compile time from the encoder's own alphabet, so the two
// directions cannot disagree.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte in the alphabet, -1 for every byte outside it.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // A zero left in the table would read as the value of "A", so each entry starts as "not in the
  // alphabet".
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view iBytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((iBytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < iBytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(iBytes[i]) << 16) | (static_cast<uint8_t>(iBytes[i + 1]) << 8) |
                       static_cast<uint8_t>(iBytes[i + 2]);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  if (i < iBytes.size()) {
    uint32_t v = static_cast<uint8_t>(iBytes[i]) << 16;
    // With one byte left the second stays zero: "M" (77) gives "T", "Q" and two "=".
    if (i + 1 < iBytes.size()) v |= static_cast<uint8_t>(iBytes[i + 1]) << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += i + 1 < iBytes.size() ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view iText, TBase64Padding iPadding) {
  std::string out;
  out.reserve(iText.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (char c : iText) {
    if (c == '=' && iPadding == TBase64Padding::EndsData) break;
    const int value = kDecodeTable[static_cast<uint8_t>(c)];
    if (value < 0) continue;
    bits = ((bits << 6) | static_cast<uint32_t>(value)) & 0xFFFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      // At most six bits stay behind. For "TQ" bits is 19 * 64 + 16 = 1232 and count 12, so 1232
      // >> 4 gives 77, "M"; the last four bits are dropped.
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace tarvok
