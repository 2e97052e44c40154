// Paths as configuration values.
#include "classes/config_path.h"

namespace tarvok {

namespace {

// Stores paths with control characters as one-line text and turns them back. The scheme prefix
// marks an encoded value, so Decode leaves values without it unchanged.
constexpr const char* kFileScheme = "file://";

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EncodeConfigPath(const std::string& iPath) {
  bool control = false;
  for (unsigned char c : iPath)
    if (c < 0x20 || c == 0x7F) control = true;
  if (!control && iPath.rfind(kFileScheme, 0) != 0) return iPath;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string value = kFileScheme;
  for (unsigned char c : iPath) {
    if (NeedsEscape(c)) {
      value += '%';
      value += kHex[c >> 4];
      value += kHex[c & 15];
    } else {
      value += static_cast<char>(c);
    }
  }
  return value;
}

std::string DecodeConfigPath(const std::string& iValue) {
  if (iValue.rfind(kFileScheme, 0) != 0) return iValue;
  std::string path;
  // Starts after the 7 characters of the prefix; a '%' without two hex digits is copied literally.
  for (size_t i = 7; i < iValue.size(); ++i) {
    if (iValue[i] == '%' && i + 2 < iValue.size() && HexValue(iValue[i + 1]) >= 0 && HexValue(iValue[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(iValue[i + 1]) * 16 + HexValue(iValue[i + 2]));
      i += 2;
    } else {
      path += iValue[i];
    }
  }
  return path;
}

}  // namespace tarvok
