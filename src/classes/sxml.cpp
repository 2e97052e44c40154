// The XML document layer over pugixml: documents, nodes, node lists, decoding of input and the
// writer of the save form.
#include "classes/sxml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <ostream>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"

namespace tarvok {
namespace {

// pugixml never reads a DTD: entity references other than the five predefined ones stay as text and
// nothing a DOCTYPE names is fetched. White space that is the only content of an element is kept
// (a value of " " survives a save and load); indentation between elements is dropped.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                                   pugi::parse_pi | pugi::parse_ws_pcdata_single;

// pugixml cannot hold a node without a parent, so elements that are created but not yet attached,
// and nodes taken out of the tree, are parked below this hidden element. It is a name no parsed
// document can hold, it is never written, and wrappers of parked nodes stay valid.
constexpr const char* kParkingName = " parked";

// A DOM document shared by the document wrapper and by every node and list taken from it, so that
// a node outlives both a replaced content (SetXML) and its document wrapper.
struct TDom {
  // The parsed text, which the nodes of a parsed document point into (it outlives doc).
  std::string text;
  pugi::xml_document doc;
  pugi::xml_node parking;
  // A stored password is in the document (MarkHoldsSecret): its file gets mode 0600.
  bool holdsSecret = false;

  pugi::xml_node Parking() {
    if (!parking) {
      parking = doc.append_child(pugi::node_element);
      parking.set_name(kParkingName);
    }
    return parking;
  }
  pugi::xml_node Root() const {
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element && c != parking) return c;
    return {};
  }
  void Detach(pugi::xml_node n) { Parking().append_move(n); }
};
using TDomPtr = std::shared_ptr<TDom>;

// ---- names -------------------------------------------------------------------------------------

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Rejects names that would make the written file malformed.
void CheckName(const std::string& iName) {
  bool ok = !iName.empty() && IsNameStart(static_cast<unsigned char>(iName[0]));
  for (size_t i = 1; ok && i < iName.size(); ++i) ok = IsNameChar(static_cast<unsigned char>(iName[i]));
  if (!ok) throw EXMLError(Format("Invalid XML name: \"%s\"", iName.c_str()));
}

// ---- decoding of input -------------------------------------------------------------------------

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The encoding named in the XML declaration at the start of an ASCII-compatible text, lower case;
// empty when there is no declaration or it names none.
std::string DeclaredEncoding(std::string_view b) {
  if (b.substr(0, 5) != "<?xml") return {};
  size_t end = b.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = b.substr(0, end);
  size_t p = decl.find("encoding");
  if (p == std::string_view::npos) return {};
  p += 8;
  auto skip_blanks = [&] {
    while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
  };
  skip_blanks();
  if (p >= decl.size() || decl[p] != '=') return {};
  ++p;
  skip_blanks();
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return {};
  char quote = decl[p++];
  size_t close = decl.find(quote, p);
  if (close == std::string_view::npos) return {};
  return Lower(std::string(decl.substr(p, close - p)));
}

// Any other encoding the C library knows.
std::string IconvToUtf8(std::string_view b, const std::string& iEncoding) {
  iconv_t cd = ::iconv_open("UTF-8", iEncoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw EXMLError(Format("Unsupported XML encoding: %s", iEncoding.c_str()));
  std::string out(b.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(b.data());
  size_t in_left = b.size();
  size_t done = 0;
  while (in_left > 0) {
    char* outp = out.data() + done;
    size_t out_left = out.size() - done;
    size_t rc = ::iconv(cd, &in, &in_left, &outp, &out_left);
    done = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    ::iconv_close(cd);
    throw EXMLError(
        Format("Invalid %s text at byte offset %zu", iEncoding.c_str(), static_cast<size_t>(in - b.data())));
  }
  ::iconv_close(cd);
  out.resize(done);
  return out;
}

struct TXMLInput {
  std::string text;
  pugi::xml_encoding encoding;
};

// Bytes of a file or stream: a byte-order mark or UTF-16/32 layout is left to pugixml; otherwise
// the declared encoding is turned into UTF-8 here. Without a declaration the bytes are UTF-8 when
// valid, else Windows-1252 (files moved from Windows installations).
TXMLInput DecodeXMLBytes(std::string iBytes) {
  std::string_view b = iBytes;
  if (b.substr(0, 3) == "\xEF\xBB\xBF") return {iBytes.erase(0, 3), pugi::encoding_utf8};
  if (b.size() >= 2 && (b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF" || b[0] == 0 || b[1] == 0))
    return {std::move(iBytes), pugi::encoding_auto};
  std::string enc = DeclaredEncoding(b);
  if (enc.empty()) {
    if (IsValidUtf8(b)) return {std::move(iBytes), pugi::encoding_utf8};
    return {Windows1252ToUtf8(b), pugi::encoding_utf8};
  }
  // A UTF-16 declaration on bytes that are plainly not UTF-16 is a common mislabel: read the bytes.
  if (enc == "utf-8" || enc == "utf8" || enc == "us-ascii" || enc == "ascii" || enc == "utf-16")
    return {std::move(iBytes), pugi::encoding_utf8};
  if (enc == "iso-8859-1" || enc == "iso8859-1" || enc == "iso_8859-1" || enc == "latin1" || enc == "latin-1" ||
      enc == "l1")
    return {Latin1ToUtf8(b), pugi::encoding_utf8};
  if (enc == "windows-1252" || enc == "cp1252" || enc == "x-cp1252")
    return {Windows1252ToUtf8(b), pugi::encoding_utf8};
  return {IconvToUtf8(b, enc), pugi::encoding_utf8};
}

// Parses into a fresh DOM; the caller swaps it in only on success.
TDomPtr ParseDom(TXMLInput iInput) {
  auto dom = std::make_shared<TDom>();
  // Parsed where it lies: the DOM keeps the text, so it is neither copied nor split into strings.
  dom->text = std::move(iInput.text);
  pugi::xml_parse_result r =
      dom->doc.load_buffer_inplace(dom->text.data(), dom->text.size(), kParseOptions, iInput.encoding);
  if (!r)
    throw EXMLError(Format("XML parse error: %s at offset %lld", r.description(), static_cast<long long>(r.offset)));
  int roots = 0;
  for (pugi::xml_node c = dom->doc.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++roots;
  if (roots > 1) throw EXMLError("XML parse error: more than one root element");
  return dom;
}

std::string ReadXMLFileBytes(const std::string& iFilename) {
  int fd = ::open(iFilename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseOSError(Format("Cannot open file \"%s\"", iFilename.c_str()), errno);
  // Read straight into the text, sized by the file; a file that grows meanwhile is read on to its end.
  std::string data;
  struct stat status {};
  size_t size = 0;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) size = static_cast<size_t>(status.st_size);
  data.resize(std::max<size_t>(size + 1, 65536));
  size_t done = 0;
  for (;;) {
    if (done == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      RaiseOSError(Format("Cannot read file \"%s\"", iFilename.c_str()), e);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(done);
  return data;
}

// ---- writing -----------------------------------------------------------------------------------

enum class TEscape { Text, Attribute, Verbatim };

// Decodes one UTF-8 code point at i; an invalid sequence gives U+FFFD and advances one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<size_t>(len);
  return cp;
}

bool IsXMLChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         cp >= 0x10000;
}

// Characters that go out as they are: printable ASCII other than the markup characters (and the
// quote, which is escaped in attributes only; kept out of runs, it is handled one by one).
constexpr bool IsPlainASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"';
}

// Appends s escaped for its place. Characters XML 1.0 cannot carry at all (most C0 controls) are
// left out and broken UTF-8 becomes U+FFFD, so that every written file is well-formed.
void AppendEscaped(std::string& out, std::string_view s, TEscape iMode) {
  for (size_t i = 0; i < s.size();) {
    // Runs of plain characters are copied whole.
    size_t run = i;
    while (run < s.size() && IsPlainASCII(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t start = i;
      char32_t cp = NextCodePoint(s, i);
      if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD"))
        out += "\xEF\xBF\xBD";
      else if (IsXMLChar(cp))
        out.append(s.substr(start, i - start));
      continue;
    }
    ++i;
    if (iMode != TEscape::Verbatim) {
      switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '\r': out += "&#13;"; continue;  // a parser would turn a raw CR into LF
        default: break;
      }
      if (iMode == TEscape::Attribute) {
        switch (c) {
          case '"': out += "&quot;"; continue;
          case '\n': out += "&#10;"; continue;  // raw ones would be read back as blanks
          case '\t': out += "&#9;"; continue;
          default: break;
        }
      }
    }
    if (IsXMLChar(c)) out += static_cast<char>(c);
  }
}

// AppendEscaped for a text that ends at its first NUL, as the parsed document holds it: the usual
// text, plain ASCII alone, is copied in runs as it is scanned, without measuring it first.
void AppendEscaped(std::string& out, const char* s, TEscape iMode) {
  const char* run = s;
  while (IsPlainASCII(static_cast<unsigned char>(*run))) ++run;
  out.append(s, static_cast<size_t>(run - s));
  // What needs an escape or is no ASCII starts no multi-byte sequence late: the rest is read whole.
  if (*run != '\0') AppendEscaped(out, std::string_view(run), iMode);
}

// iText without the characters XML cannot carry, broken UTF-8 as U+FFFD.
std::string XMLCharsOnly(std::string_view iText) {
  std::string out;
  out.reserve(iText.size());
  AppendEscaped(out, iText, TEscape::Verbatim);
  return out;
}

// Whether iText holds a character that is written (AppendEscaped leaves it in or puts U+FFFD).
bool HasXMLChars(std::string_view iText) {
  for (size_t i = 0; i < iText.size();) {
    const auto c = static_cast<unsigned char>(iText[i]);
    if (c < 0x80) {
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') return true;
      ++i;
      continue;
    }
    const char32_t cp = NextCodePoint(iText, i);
    if (cp == 0xFFFD || IsXMLChar(cp)) return true;
  }
  return false;
}

// A text node of nothing but characters XML cannot carry is left out as a whole: written empty, it
// would be read back as no node, and its element would change form ("<a></a>" to "<a/>").
bool IsWritten(pugi::xml_node n) { return n.type() != pugi::node_pcdata || HasXMLChars(n.value()); }

// n, or the first of its following siblings that is written; null when none is.
pugi::xml_node Written(pugi::xml_node n) {
  while (n && !IsWritten(n)) n = n.next_sibling();
  return n;
}

bool HoldsText(pugi::xml_node n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_cdata || (c.type() == pugi::node_pcdata && IsWritten(c))) return true;
  return false;
}

// Writes a node with its subtree, without recursion so that deeply nested input cannot exhaust the
// stack. Indented output puts each element on its own line, two spaces per level, CR LF line ends;
// inside an element that holds text nothing is added, so text stays unchanged.
class TXMLWriter {
 public:
  // With iFile the text goes to the file in pieces, so that a large document never stands whole
  // in memory; without, it all collects in oOut.
  TXMLWriter(std::string& oOut, bool iIndent, TAtomicFileWriter* iFile = nullptr)
      : fOut(oOut), fIndent(iIndent), fFile(iFile) {}

  // Hands what has collected to the file.
  void Flush() {
    if (!fFile || fOut.empty()) return;
    fFile->Write(fOut);
    fOut.clear();
  }

  void WriteSubtree(pugi::xml_node iRoot) {
    if (iRoot.type() == pugi::node_document) {
      WriteTopLevel(iRoot, "");
      return;
    }
    pugi::xml_node n = iRoot;
    int depth = 0;
    // Per open element: whether it holds text, so that its children get no added white space.
    std::vector<char> holds_text;
    for (;;) {
      if (n != iRoot && fIndent && !holds_text.back()) NewLine(depth);
      const pugi::xml_node first = n.type() == pugi::node_element ? Written(n.first_child()) : pugi::xml_node();
      if (first) {
        WriteStartTag(n, false);
        holds_text.push_back(fIndent && HoldsText(n));
        n = first;
        ++depth;
        continue;
      }
      WriteLeaf(n);
      if (fFile && fOut.size() >= kFlushSize) Flush();
      pugi::xml_node next;
      while (n != iRoot && !(next = Written(n.next_sibling()))) {
        n = n.parent();
        --depth;
        if (fIndent && !holds_text.back()) NewLine(depth);
        holds_text.pop_back();
        fOut += "</";
        fOut += n.name();
        fOut += '>';
      }
      if (n == iRoot) return;
      n = next;
    }
  }

  // The nodes of the document level (the root and comments or processing instructions around it),
  // each followed by iTerminator; without one, the nodes are separated by CR LF.
  void WriteTopLevel(pugi::xml_node iDoc, const char* iTerminator) {
    bool first = true;
    for (pugi::xml_node c = iDoc.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_declaration || c.type() == pugi::node_doctype) continue;
      if (c.type() == pugi::node_element && std::string_view(c.name()) == kParkingName) continue;
      if (!first && !*iTerminator) fOut += "\r\n";
      first = false;
      WriteSubtree(c);
      fOut += iTerminator;
    }
  }

 private:
  void NewLine(int iDepth) {
    fOut += "\r\n";
    fOut.append(static_cast<size_t>(iDepth) * 2, ' ');
  }

  void WriteStartTag(pugi::xml_node n, bool iEmpty) {
    fOut += '<';
    fOut += n.name();
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      fOut += ' ';
      fOut += a.name();
      fOut += "=\"";
      AppendEscaped(fOut, a.value(), TEscape::Attribute);
      fOut += '"';
    }
    if (iEmpty) fOut += '/';
    fOut += '>';
  }

  void WriteLeaf(pugi::xml_node n) {
    switch (n.type()) {
      case pugi::node_element: WriteStartTag(n, true); break;
      case pugi::node_pcdata: AppendEscaped(fOut, n.value(), TEscape::Text); break;
      case pugi::node_cdata: {
        // Characters XML cannot carry go first, so that none of them hides an end marker.
        const std::string clean = XMLCharsOnly(n.value());
        std::string_view v = clean;
        fOut += "<![CDATA[";
        for (size_t p; (p = v.find("]]>")) != std::string_view::npos; v.remove_prefix(p + 3)) {
          fOut.append(v.substr(0, p + 2));
          fOut += "]]><![CDATA[>";
        }
        fOut.append(v);
        fOut += "]]>";
        break;
      }
      case pugi::node_comment:
        // A comment has no escape: an end marker in it is broken up by a blank.
        fOut += "<!--";
        AppendBrokenUp(XMLCharsOnly(n.value()), "-->", 2);
        fOut += "-->";
        break;
      case pugi::node_pi: {
        fOut += "<?";
        fOut += n.name();
        // Blanks after the target separate it from the value: a value's own leading ones are lost.
        const std::string value = XMLCharsOnly(n.value());
        const size_t start = value.find_first_not_of(" \t\r\n");
        if (start != std::string::npos) {
          fOut += ' ';
          AppendBrokenUp(std::string_view(value).substr(start), "?>", 1);
        }
        fOut += "?>";
        break;
      }
      default: break;
    }
  }

  // The text of comments and processing instructions: iMarker, which would end the node early,
  // gets a blank after its first iSplit characters.
  void AppendBrokenUp(std::string_view iText, std::string_view iMarker, size_t iSplit) {
    for (size_t p; (p = iText.find(iMarker)) != std::string_view::npos; iText.remove_prefix(p + iSplit)) {
      fOut.append(iText.substr(0, p + iSplit));
      fOut += ' ';
    }
    fOut.append(iText);
  }

  static constexpr size_t kFlushSize = 1 << 16;

  std::string& fOut;
  bool fIndent;
  TAtomicFileWriter* fFile;
};

// The save form: declaration with version "1.0" and encoding "UTF-8" (a standalone declaration of
// the loaded text is kept), then the document, each top-level node ending with CR LF. With iFile
// the text goes there as it is made, and what is returned is empty.
std::string SaveForm(const TDom& iDom, bool iIndent, TAtomicFileWriter* iFile = nullptr) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"";
  pugi::xml_node decl = iDom.doc.first_child();
  if (decl.type() == pugi::node_declaration) {
    pugi::xml_attribute standalone = decl.attribute("standalone");
    if (standalone) {
      out += " standalone=\"";
      AppendEscaped(out, standalone.value(), TEscape::Attribute);
      out += '"';
    }
  }
  out += "?>\r\n";
  TXMLWriter writer(out, iIndent, iFile);
  writer.WriteTopLevel(iDom.doc, "\r\n");
  writer.Flush();
  return out;
}

// The text of a node collects in a buffer the thread keeps, so that a large text is not copied
// from block to ever larger block on its way; the caller gets it in one piece of its own size. A
// buffer grown beyond kKeptText goes back to the heap after use.
std::string NodeXML(pugi::xml_node n, bool iIndent) {
  constexpr size_t kKeptText = size_t(1) << 20;
  thread_local std::string collected;
  collected.clear();
  TXMLWriter(collected, iIndent).WriteSubtree(n);
  std::string out(collected);
  if (collected.capacity() > kKeptText) std::string().swap(collected);
  return out;
}

// ---- wrappers ----------------------------------------------------------------------------------

class TSXMLNode;

class TSXMLDocument : public TInterfacedObject, public ISXMLDocument {
 public:
  TSXMLDocument() : fDocument(std::make_shared<TDom>()) {}

  TRef<ISXMLNode> GetDocumentElement() override;
  void SetDocumentElement(const TRef<ISXMLNode>& iNode) override;
  TRef<ISXMLNode> CreateElement(const std::string& iTagName) override;
  std::string GetXML(bool iIndent) override {
    pugi::xml_node root = fDocument->Root();
    return root ? NodeXML(root, iIndent) : std::string();
  }
  void SetXML(const std::string& iValue) override { fDocument = ParseDom({iValue, pugi::encoding_utf8}); }
  std::string GetXMLUTF8(bool iIndent) override { return SaveForm(*fDocument, iIndent); }
  void SetXMLUTF8(const std::string& iValue) override { fDocument = ParseDom(DecodeXMLBytes(iValue)); }
  // The file's bytes are parsed where they were read, without a copy.
  void LoadFromFile(const std::string& iFilename) override { fDocument = ParseDom(DecodeXMLBytes(ReadXMLFileBytes(iFilename))); }
  void SaveToFile(const std::string& iFilename, bool iIndent) override {
    TAtomicFileWriter file(iFilename);
    if (fDocument->holdsSecret) file.SetMode(0600);
    SaveForm(*fDocument, iIndent, &file);
    file.Commit();
  }
  void LoadFromStream(std::istream& iStream) override {
    std::string bytes{std::istreambuf_iterator<char>(iStream), std::istreambuf_iterator<char>()};
    if (iStream.bad()) throw EXMLError("Cannot read the XML stream");
    SetXMLUTF8(bytes);
  }
  void SaveToStream(std::ostream& iStream, bool iIndent) override {
    std::string bytes = GetXMLUTF8(iIndent);
    iStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!iStream) throw EXMLError("Cannot write the XML stream");
  }

  const TDomPtr& Dom() const { return fDocument; }

 private:
  TDomPtr fDocument;
};

class TSXMLNodeList : public TInterfacedObject, public ISXMLNodeList {
 public:
  TSXMLNodeList(TRef<ISXMLDocument> iOwner, TDomPtr iDom, std::vector<pugi::xml_node> iNodes)
      : fOwnerDocument(std::move(iOwner)), fDom(std::move(iDom)), fInternalNodeList(std::move(iNodes)) {}
  int GetCount() override { return static_cast<int>(fInternalNodeList.size()); }
  TRef<ISXMLNode> GetItem(int iIndex) override;

 private:
  TRef<ISXMLDocument> fOwnerDocument;
  TDomPtr fDom;
  std::vector<pugi::xml_node> fInternalNodeList;
};

// Node wrappers come and go by the thousand while a document is read or built: blocks of their size
// are kept on a short list per thread instead of going back to the heap each time.
template <size_t kSize>
class TNodeBlockCache {
 public:
  static void* Allocate() {
    TList& list = List();
    if (!list.Head) return ::operator new(kSize);
    --list.Count;
    return std::exchange(list.Head, list.Head->Next);
  }
  static void Release(void* iBlock) {
    TList& list = List();
    if (list.Count >= kKept) {
      ::operator delete(iBlock);
      return;
    }
    list.Head = new (iBlock) TFree{list.Head};
    ++list.Count;
  }

 private:
  struct TFree {
    TFree* Next;
  };
  static constexpr size_t kKept = 4096;
  struct TList {
    TFree* Head = nullptr;
    size_t Count = 0;
    // The kept blocks go back to the heap when the thread ends.
    ~TList() {
      while (Head) ::operator delete(std::exchange(Head, Head->Next));
    }
  };
  static TList& List() {
    thread_local TList list;
    return list;
  }
};

// The text of a parsed node, as GetNodeText gives it: the value of a node that is no element, else
// its text and CDATA children joined; false for an element holding child elements. The usual single
// piece of text is answered in place, without a copy; a joined text lies in ioBuffer.
bool ParsedNodeText(pugi::xml_node iNode, std::string& ioBuffer, std::string_view& oText) {
  if (iNode.type() != pugi::node_element && iNode.type() != pugi::node_document) {
    oText = iNode.value();
    return true;
  }
  pugi::xml_node c = iNode.first_child();
  if (!c) {
    oText = {};
    return true;
  }
  if (!c.next_sibling() && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)) {
    oText = c.value();
    return true;
  }
  ioBuffer.clear();
  for (; c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return false;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) ioBuffer += c.value();
  }
  oText = ioBuffer;
  return true;
}

class TSXMLNode : public TInterfacedObject, public ISXMLNode {
 public:
  TSXMLNode(TRef<ISXMLDocument> iOwner, TDomPtr iDom, pugi::xml_node iNode)
      : fOwnerDocument(std::move(iOwner)), fDom(std::move(iDom)), fInternalNode(iNode) {}

  static void* operator new(size_t iSize) {
    return iSize == sizeof(TSXMLNode) ? TNodeBlockCache<sizeof(TSXMLNode)>::Allocate() : ::operator new(iSize);
  }
  static void operator delete(void* iBlock, size_t iSize) {
    if (iSize == sizeof(TSXMLNode))
      TNodeBlockCache<sizeof(TSXMLNode)>::Release(iBlock);
    else
      ::operator delete(iBlock);
  }

  TRef<ISXMLDocument> GetOwnerDocument() override { return fOwnerDocument; }

  std::string GetNodeName() override {
    switch (fInternalNode.type()) {
      case pugi::node_element:
      case pugi::node_pi: return fInternalNode.name();
      case pugi::node_pcdata: return "#text";
      case pugi::node_cdata: return "#cdata-section";
      case pugi::node_comment: return "#comment";
      case pugi::node_document: return "#document";
      case pugi::node_declaration: return "xml";
      default: return "#node";
    }
  }

  std::string GetNodeText() override {
    std::string buffer;
    std::string_view text;
    if (!ParsedNodeText(fInternalNode, buffer, text))
      throw EXMLError(Format("Element \"%s\" holds child elements, not text", GetNodeName().c_str()));
    return text.data() == buffer.data() ? std::move(buffer) : std::string(text);
  }

  void SetNodeText(const std::string& iValue) override {
    pugi::xml_node n = fInternalNode;
    if (n.type() != pugi::node_element) {
      if (n.type() == pugi::node_document || n.type() == pugi::node_declaration || !n.set_value(iValue.c_str()))
        throw EXMLError(Format("Cannot set the text of node \"%s\"", GetNodeName().c_str()));
      return;
    }
    pugi::xml_node only = n.first_child();
    if (!iValue.empty() && only && !only.next_sibling() && only.type() == pugi::node_pcdata) {
      only.set_value(iValue.c_str());
      return;
    }
    while (pugi::xml_node c = n.first_child()) fDom->Detach(c);
    if (!iValue.empty()) n.append_child(pugi::node_pcdata).set_value(iValue.c_str());
  }

  bool HasAttribute(const std::string& iName) override {
    return static_cast<bool>(fInternalNode.attribute(iName.c_str()));
  }
  std::string GetAttribute(const std::string& iName) override {
    return fInternalNode.attribute(iName.c_str()).value();
  }
  void SetAttribute(const std::string& iName, const std::string& iValue) override {
    if (fInternalNode.type() != pugi::node_element)
      throw EXMLError(Format("Node \"%s\" cannot carry attributes", GetNodeName().c_str()));
    CheckName(iName);
    pugi::xml_attribute a = fInternalNode.attribute(iName.c_str());
    if (!a) a = fInternalNode.append_attribute(iName.c_str());
    a.set_value(iValue.c_str());
  }

  TRef<ISXMLNodeList> GetChildNodes() override {
    std::vector<pugi::xml_node> nodes;
    for (pugi::xml_node c = fInternalNode.first_child(); c; c = c.next_sibling())
      if (c != fDom->parking) nodes.push_back(c);
    return MakeRef<TSXMLNodeList>(fOwnerDocument, fDom, std::move(nodes));
  }

  TRef<ISXMLNode> AddChild(const std::string& iName, const std::string& iValue) override {
    return MakeRef<TSXMLNode>(fOwnerDocument, fDom, AddTextChild(iName, iValue));
  }
  // AddChild without a node for the new child.
  pugi::xml_node AddTextChild(const std::string& iName, std::string_view iValue) {
    if (fInternalNode.type() != pugi::node_element)
      throw EXMLError(Format("Cannot add an element to node \"%s\"", GetNodeName().c_str()));
    CheckName(iName);
    pugi::xml_node child = fInternalNode.append_child(iName.c_str());
    if (!iValue.empty()) child.append_child(pugi::node_pcdata).set_value(iValue.data(), iValue.size());
    return child;
  }

  void AppendChild(const TRef<ISXMLNode>& iNode) override;

  TRef<ISXMLNode> SelectNode(const std::string& iPath) override {
    std::vector<pugi::xml_node> nodes = Select(iPath);
    if (nodes.empty()) return nullptr;
    return MakeRef<TSXMLNode>(fOwnerDocument, fDom, nodes.front());
  }
  TRef<ISXMLNodeList> SelectNodes(const std::string& iPath) override {
    return MakeRef<TSXMLNodeList>(fOwnerDocument, fDom, Select(iPath));
  }

  std::string GetXML(bool iIndent) override { return NodeXML(fInternalNode, iIndent); }

  const TDomPtr& Dom() const { return fDom; }
  pugi::xml_node Internal() const { return fInternalNode; }

 private:
  // Matched nodes in document order; attributes matched by the expression are not nodes here.
  std::vector<pugi::xml_node> Select(const std::string& iPath) {
    pugi::xpath_node_set set;
    try {
      pugi::xpath_query query(iPath.c_str());
      set = query.evaluate_node_set(fInternalNode);
    } catch (const pugi::xpath_exception& e) {
      throw EXMLError(Format("Invalid XPath expression \"%s\": %s", iPath.c_str(), e.what()));
    }
    set.sort();
    std::vector<pugi::xml_node> nodes;
    nodes.reserve(set.size());
    bool context_parked = IsParked(fInternalNode);
    for (const pugi::xpath_node& x : set)
      if (x.node() && x.node() != fDom->parking && (context_parked || !IsParked(x.node()))) nodes.push_back(x.node());
    return nodes;
  }

  // Whether n lies below the parking element: detached nodes are found only from detached nodes.
  bool IsParked(pugi::xml_node n) const {
    if (!fDom->parking) return false;
    for (; n; n = n.parent())
      if (n == fDom->parking) return true;
    return false;
  }

  TRef<ISXMLDocument> fOwnerDocument;
  TDomPtr fDom;
  pugi::xml_node fInternalNode;
};

// The node behind iNode when it is a node of this layer in iDom; raises otherwise.
pugi::xml_node NodeOf(const TRef<ISXMLNode>& iNode, const TDomPtr& iDom) {
  auto* node = InterfaceCast<TSXMLNode>(iNode.Get());
  if (node == nullptr) throw EIntfCastError("Invalid node: not a node of the XML document layer");
  if (node->Dom() != iDom) throw EXMLError("The node belongs to another XML document");
  return node->Internal();
}

TRef<ISXMLNode> TSXMLNodeList::GetItem(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  return MakeRef<TSXMLNode>(fOwnerDocument, fDom, fInternalNodeList[static_cast<size_t>(iIndex)]);
}

void TSXMLNode::AppendChild(const TRef<ISXMLNode>& iNode) {
  pugi::xml_node child = NodeOf(iNode, fDom);
  if (fInternalNode.type() == pugi::node_document)
    throw EXMLError("Use SetDocumentElement to change the document element");
  if (child == fDom->parking || !fInternalNode.append_move(child))
    throw EXMLError(
        Format("Cannot append node \"%s\" to node \"%s\"", iNode->GetNodeName().c_str(), GetNodeName().c_str()));
}

TRef<ISXMLNode> TSXMLDocument::GetDocumentElement() {
  pugi::xml_node root = fDocument->Root();
  if (!root) return nullptr;
  return MakeRef<TSXMLNode>(TRef<ISXMLDocument>(this), fDocument, root);
}

void TSXMLDocument::SetDocumentElement(const TRef<ISXMLNode>& iNode) {
  pugi::xml_node node = NodeOf(iNode, fDocument);
  if (node.type() != pugi::node_element || node == fDocument->parking)
    throw EXMLError("Only an element can be the document element");
  pugi::xml_node old = fDocument->Root();
  if (old == node) return;
  bool moved = old ? static_cast<bool>(fDocument->doc.insert_move_before(node, old))
                   : static_cast<bool>(fDocument->doc.append_move(node));
  if (!moved) throw EXMLError("Cannot make the node the document element");
  if (old) fDocument->Detach(old);
}

TRef<ISXMLNode> TSXMLDocument::CreateElement(const std::string& iTagName) {
  CheckName(iTagName);
  pugi::xml_node node = fDocument->Parking().append_child(iTagName.c_str());
  return MakeRef<TSXMLNode>(TRef<ISXMLDocument>(this), fDocument, node);
}

// Whether GetNodeName of a node of this kind names it without "#".
bool IsNamed(pugi::xml_node_type iType) {
  return iType == pugi::node_element || iType == pugi::node_pi || iType == pugi::node_declaration;
}

}  // namespace

TXMLChildren::TXMLChildren(const TRef<ISXMLNode>& iNode) : fContext(iNode) {
  if (auto* node = InterfaceCast<TSXMLNode>(iNode.Get()))
    ReadParsed(node->Internal().internal_object());
  else
    ReadForeign(iNode);
}

TXMLChildren::TXMLChildren(const TXMLChildren& iOf, int iIndex) : fContext(iOf.fContext) {
  const TChild& child = iOf.fChildren[iIndex];
  if (child.Raw)
    ReadParsed(child.Raw);
  else
    ReadForeign(iOf.fNodes[static_cast<size_t>(iIndex)]);
}

TXMLChildren::TChild& TXMLChildren::Append() {
  if (fCount == kInPlace) {
    fMore.reserve(kInPlace * 4);
    fMore.assign(fInPlace, fInPlace + kInPlace);
  }
  if (fCount >= kInPlace) {
    fMore.emplace_back();
    fChildren = fMore.data();
  }
  return fChildren[fCount++];
}

void TXMLChildren::ReadParsed(void* iRaw) {
  fRaw = iRaw;
  const pugi::xml_node parent(static_cast<pugi::xml_node_struct*>(iRaw));
  // The parking element is a child of the document node, never of an element.
  const pugi::xml_node parking = parent.type() == pugi::node_document
                                     ? static_cast<TSXMLNode*>(fContext.Get())->Dom()->parking
                                     : pugi::xml_node();
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    const pugi::xml_node_type type = c.type();
    if (!IsNamed(type) || (parking && c == parking)) continue;
    TChild& child = Append();
    child.Name = type == pugi::node_declaration ? std::string_view("xml") : std::string_view(c.name());
    child.Raw = c.internal_object();
  }
}

// A node of another implementation: through its own child list.
void TXMLChildren::ReadForeign(const TRef<ISXMLNode>& iNode) {
  fNode = iNode;
  TRef<ISXMLNodeList> list = iNode->GetChildNodes();
  const int count = list->GetCount();
  fNames.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = list->GetItem(i);
    std::string name = child->GetNodeName();
    if (name.empty() || name[0] == '#') continue;
    fNames.push_back(std::move(name));
    TChild& entry = Append();
    entry.Name = fNames.back();
    entry.Raw = nullptr;
    fNodes.push_back(std::move(child));
  }
}

TRef<ISXMLNode> TXMLChildren::Node(int iIndex) const {
  const TChild& child = fChildren[iIndex];
  if (fNodes.empty()) fNodes.resize(static_cast<size_t>(fCount));
  TRef<ISXMLNode>& node = fNodes[static_cast<size_t>(iIndex)];
  if (!node) {
    auto* context = static_cast<TSXMLNode*>(fContext.Get());
    node = MakeRef<TSXMLNode>(context->GetOwnerDocument(), context->Dom(),
                              pugi::xml_node(static_cast<pugi::xml_node_struct*>(child.Raw)));
  }
  return node;
}

std::string TXMLChildren::Text(int iIndex) const {
  const TChild& child = fChildren[iIndex];
  if (child.Raw == nullptr) return fNodes[static_cast<size_t>(iIndex)]->GetNodeText();
  std::string buffer;
  std::string_view text;
  if (!TextView(iIndex, buffer, text))
    throw EXMLError(Format("Element \"%s\" holds child elements, not text", std::string(child.Name).c_str()));
  return text.data() == buffer.data() ? std::move(buffer) : std::string(text);
}

bool TXMLChildren::TextView(int iIndex, std::string& ioBuffer, std::string_view& oText) const {
  const TChild& child = fChildren[iIndex];
  if (child.Raw == nullptr) {
    try {
      ioBuffer = fNodes[static_cast<size_t>(iIndex)]->GetNodeText();
    } catch (const EXMLError&) {
      return false;
    }
    oText = ioBuffer;
    return true;
  }
  return ParsedNodeText(pugi::xml_node(static_cast<pugi::xml_node_struct*>(child.Raw)), ioBuffer, oText);
}

bool TXMLChildren::Attribute(const std::string& iName, std::string& ioBuffer, std::string_view& oValue) const {
  if (fRaw != nullptr) {
    const pugi::xml_attribute a = pugi::xml_node(static_cast<pugi::xml_node_struct*>(fRaw)).attribute(iName.c_str());
    if (!a) return false;
    oValue = a.value();
    return true;
  }
  if (!fNode->HasAttribute(iName)) return false;
  ioBuffer = fNode->GetAttribute(iName);
  oValue = ioBuffer;
  return true;
}

int TXMLChildren::IndexOf(std::string_view iName) const {
  const size_t size = iName.size();
  for (int i = 0; i < fCount; ++i) {
    const std::string_view name = fChildren[i].Name;
    // Most names differ in length or first letter; only the rest are compared whole.
    if (name.size() == size && (size == 0 || (name[0] == iName[0] && name == iName))) return i;
  }
  return -1;
}

TRef<ISXMLDocument> CreateXMLDoc() { return MakeRef<TSXMLDocument>(); }

void AddTextChild(const TRef<ISXMLNode>& iParent, const std::string& iName, std::string_view iValue) {
  if (auto* node = InterfaceCast<TSXMLNode>(iParent.Get()))
    node->AddTextChild(iName, iValue);
  else
    iParent->AddChild(iName, std::string(iValue));
}

void AddPairChild(const TRef<ISXMLNode>& iParent, const std::string& iName, const std::string& iFirstName,
                  std::string_view iFirst, const std::string& iSecondName, std::string_view iSecond, bool iAsAttributes) {
  auto* node = InterfaceCast<TSXMLNode>(iParent.Get());
  if (node == nullptr) {
    TRef<ISXMLNode> item = iParent->AddChild(iName, {});
    if (iAsAttributes) {
      item->SetAttribute(iFirstName, std::string(iFirst));
      item->SetAttribute(iSecondName, std::string(iSecond));
    } else {
      item->AddChild(iFirstName, std::string(iFirst));
      item->AddChild(iSecondName, std::string(iSecond));
    }
    return;
  }
  pugi::xml_node item = node->AddTextChild(iName, {});
  if (iAsAttributes) {
    CheckName(iFirstName);
    CheckName(iSecondName);
    // The names may be equal: the second value wins, as two SetAttribute calls give.
    item.append_attribute(iFirstName.c_str()).set_value(iFirst.data(), iFirst.size());
    pugi::xml_attribute second = item.attribute(iSecondName.c_str());
    if (!second) second = item.append_attribute(iSecondName.c_str());
    second.set_value(iSecond.data(), iSecond.size());
    return;
  }
  for (const auto& [name, text] : {std::pair{&iFirstName, iFirst}, std::pair{&iSecondName, iSecond}}) {
    CheckName(*name);
    pugi::xml_node child = item.append_child(name->c_str());
    if (!text.empty()) child.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
  }
}

void MarkHoldsSecret(const TRef<ISXMLNode>& iNode) {
  TRef<ISXMLDocument> document = iNode ? iNode->GetOwnerDocument() : nullptr;
  if (auto* own = dynamic_cast<TSXMLDocument*>(document.Get())) own->Dom()->holdsSecret = true;
}

TRef<ISXMLDocument> CreateXMLDocFromXML(const std::string& iXML) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->SetXML(iXML);
  return doc;
}

TRef<ISXMLDocument> CreateXMLDocFromFile(const std::string& iFilename) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->LoadFromFile(iFilename);
  return doc;
}

}  // namespace tarvok
