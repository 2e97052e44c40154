// Parsing of INI text into sections and entries, and look-ups that ignore letter case.
#include "platform/ini_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

// Turns INI text into sections of lines, answers look-ups from them and writes them back as text.
// A file is opened and checked, read whole under a size limit, decoded, then parsed line by line;
// each step hands its result to the next. Look-ups walk the parsed sections in file order with a
// name comparison that folds letter case, so the first match wins. Lines that are not entries are
// kept too, so that a rewrite does not lose them.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Bytes from 0x80 up count as unsigned, so UTF-8 letters are never stripped. The result is a view
// into the caller's text and lives only as long as that.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
  return s;
}

// Lower case of the letters whose case Windows folds in names; other code points stay.
char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;  // dotted/dotless i, kra, 'n
    if (c == 0x178) return 0xFF;
    // In these two runs the capitals are the odd code points, in the rest of the block the even
    // ones: 0x139 becomes 0x13A, but 0x100 becomes 0x101.
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// The next code point of s at i; a byte that does not start a valid sequence stands for itself.
char32_t NextCodePointOrByte(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  // i + extra is the index of the last byte needed, so a sequence cut off by the end of s falls
  // back to a single byte. A stray continuation byte has extra 0 and lands here too.
  if (b0 >= 0xF8 || extra == 0 || i + extra >= s.size()) {
    ++i;
    return b0;
  }
  // Keeps the payload bits of the lead byte. For C3 84 that is 0xC3 & 0x1F = 3, and the loop makes
  // it (3 << 6) | 4 = 0xC4.
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Advances by one byte only, so that the byte that broke the sequence is read again as a
      // start of its own.
      ++i;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  return cp;
}

}  // namespace

bool IniNamesEqual(std::string_view iA, std::string_view iB) {
  if (iA.size() == iB.size()) {
    // Plain ASCII names (almost all keys) need no decoding.
    size_t k = 0;
    for (; k < iA.size(); ++k) {
      const auto a = static_cast<unsigned char>(iA[k]), b = static_cast<unsigned char>(iB[k]);
      if (a >= 0x80 || b >= 0x80) break;
      if (FoldCase(a) != FoldCase(b)) return false;
    }
    if (k == iA.size()) return true;
  }
  // Names of different length can still be equal: a lone byte E4 and the UTF-8 pair C3 A4 both
  // read as 0xE4. Hence unequal sizes are not refused above.
  return CompareNamesIgnoreCase(iA, iB) == 0;
}

// Orders by folded code points, not by locale. A name that is a prefix of the other comes first:
// "ab" against "ABC" gives -1.
int CompareNamesIgnoreCase(std::string_view iA, std::string_view iB) {
  size_t i = 0, j = 0;
  while (i < iA.size() && j < iB.size()) {
    const char32_t a = FoldCase(NextCodePointOrByte(iA, i));
    const char32_t b = FoldCase(NextCodePointOrByte(iB, j));
    if (a != b) return a < b ? -1 : 1;
  }
  if (i == iA.size() && j == iB.size()) return 0;
  return i == iA.size() ? -1 : 1;
}

std::string IniText(const std::vector<std::string>& iPreamble, const std::vector<TIniSection>& iSections) {
  std::string out;
  for (const std::string& line : iPreamble) {
    out += line;
    out += "\r\n";
  }
  for (const TIniSection& section : iSections) {
    out += '[';
    out += section.name;
    out += "]\r\n";
    for (const TIniLine& line : section.lines) {
      if (line.isEntry) {
        // Entries are written from key and value, not from text, so "a = 1" comes out as "a=1".
        out += line.key;
        out += '=';
        out += line.value;
      } else {
        out += line.text;
      }
      out += "\r\n";
    }
    // The blank line after a section does not pile up over rewrites, since FromText drops empty
    // lines inside sections.
    out += "\r\n";
  }
  return out;
}

TIniReader TIniReader::FromText(std::string_view iText) {
  TIniReader reader;
  TIniSection* current = nullptr;
  size_t start = 0;
  while (start <= iText.size()) {
    size_t end = iText.find('\n', start);
    if (end == std::string_view::npos) end = iText.size();
    const std::string_view raw = iText.substr(start, end - start);
    std::string_view line = Trim(raw);  // also drops the CR of CR LF
    // Moved on before the branches below, as several of them continue. With end at the size of the
    // text, start passes it and the loop ends.
    start = end + 1;
    const bool opens_section = line.size() >= 2 && line.front() == '[' && line.back() == ']';
    if (current == nullptr && !opens_section) {
      // Nothing here is read; it is kept for a rewrite (the very end of the text is no line).
      if (end < iText.size() || !raw.empty())
        reader.fPreamble.emplace_back(!raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw);
      continue;
    }
    if (line.empty()) continue;
    if (opens_section) {
      reader.fSections.push_back(TIniSection{std::string(Trim(line.substr(1, line.size() - 2))), {}});
      // Adding a section may move the vector's elements, so the pointer is taken anew after each
      // one.
      current = &reader.fSections.back();
      continue;
    }
    TIniLine entry;
    entry.text = std::string(line);
    const size_t eq = line.find('=');
    // Tested before the "=", so ";a=1" is a comment and not an entry with the key ";a".
    if (line.front() == ';') {
      entry.isComment = true;
    } else if (eq != std::string_view::npos) {
      entry.isEntry = true;
      entry.key = std::string(Trim(line.substr(0, eq)));
      // Only the first "=" splits, so "a = b=c" has the value "b=c". The right end was trimmed
      // with the whole line.
      entry.value = std::string(TrimLeft(line.substr(eq + 1)));
    }
    current->lines.push_back(std::move(entry));
  }
  return reader;
}

TIniReader TIniReader::FromBytes(std::string_view iBytes) {
  TDecodedText decoded = DecodeText(iBytes);
  TIniReader reader = FromText(decoded.text);
  reader.fEncoding = decoded.encoding;
  return reader;
}

namespace {

struct TIniFileHandle {
  int Fd = -1;
  int64_t Size = 0;
  // Closes the descriptor on every way out, also when a check or a read raises.
  ~TIniFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Opens the file without blocking (a FIFO or a device put in the file's place must not hold up
// the start) and refuses what is not a regular file or is over the limit. False when it is missing.
bool OpenIniFile(const std::filesystem::path& iPath, TIniFileHandle& oFile) {
  oFile.Fd = ::open(iPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (oFile.Fd < 0) {
    if (errno == ENOENT) return false;
    RaiseOSError("Cannot read " + iPath.string(), errno);
  }
  struct stat info {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file that is
  // read later.
  if (::fstat(oFile.Fd, &info) != 0) RaiseOSError("Cannot read " + iPath.string(), errno);
  if (S_ISDIR(info.st_mode)) RaiseOSError("Cannot read " + iPath.string(), EISDIR);
  if (!S_ISREG(info.st_mode)) throw EOSError("Cannot read " + iPath.string() + ": not a regular file", EINVAL);
  if (info.st_size > TIniReader::kMaxFileSize)
    throw EOSError(Format("Cannot read %s: larger than %lld MB", iPath.c_str(),
                          static_cast<long long>(TIniReader::kMaxFileSize >> 20)),
                   EFBIG);
  oFile.Size = info.st_size;
  return true;
}

}  // namespace

TIniReader TIniReader::FromFile(const std::filesystem::path& iPath) {
  TIniFileHandle file;
  // A missing file gives an empty reader, whose look-ups all yield their defaults; other failures
  // raise.
  if (!OpenIniFile(iPath, file)) return {};
  const int fd = file.Fd;
  std::string bytes;
  // The size only spares reallocations; the loop reads until read returns 0.
  bytes.reserve(static_cast<size_t>(file.Size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseOSError("Cannot read " + iPath.string(), errno);
    }
    if (got == 0) break;
    // A file that grows while it is read stays within the limit too.
    if (bytes.size() + static_cast<size_t>(got) > static_cast<size_t>(kMaxFileSize))
      throw EOSError(Format("Cannot read %s: larger than %lld MB", iPath.c_str(),
                            static_cast<long long>(kMaxFileSize >> 20)),
                     EFBIG);
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return FromBytes(bytes);
}

const TIniSection* TIniReader::FindSection(std::string_view iSection) const {
  for (const auto& section : fSections) {
    if (IniNamesEqual(section.name, iSection)) return &section;
  }
  return nullptr;
}

// Leaves oValue untouched when it returns false. Only the first section of a name is searched,
// even if a later one of the same name holds the key.
bool TIniReader::ReadValue(std::string_view iSection, std::string_view iKey, std::string& oValue) const {
  const TIniSection* section = FindSection(iSection);
  if (section == nullptr) return false;
  for (const auto& line : section->lines) {
    if (line.isEntry && IniNamesEqual(line.key, iKey)) {
      oValue = line.value;
      return true;
    }
  }
  return false;
}

std::string TIniReader::ReadString(std::string_view iSection, std::string_view iKey, std::string_view iDefault) const {
  std::string value;
  // A key present with nothing after the "=" yields an empty string, not the default.
  return ReadValue(iSection, iKey, value) ? value : std::string(iDefault);
}

}  // namespace tarvok
