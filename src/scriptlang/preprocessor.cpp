// The preprocessor of the script language.
#include "scriptlang/preprocessor.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text_encoding.h"

namespace tarvok::scriptlang {

namespace {

// Turns script bytes into the single token stream the parser reads. Bytes are size-checked and
// decoded, then read through a stack of frames, one for the main text and one for each open
// include, with Next taking tokens from the top frame. Directives are handled on the way and not
// returned: they change the defines, the conditionals of the current frame, or push another frame.
// Defines are shared by all frames, while conditionals belong to the frame that opened them.
// Errors go to the message list and reading goes on until the main text ends.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return std::string(s.substr(a, b - a));
}

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

}  // namespace

TIncludeResolver FileIncludeResolver() {
  return [](const std::string& iName, const std::string& iIncluder, std::string& oResolved,
            std::string& oBytes, std::string& oReason) {
    namespace fs = std::filesystem;
    fs::path p(iName);
    // A relative name starts from the including file's folder: b.inc included from /s/a.pas
    // becomes /s/b.inc.
    if (p.is_relative() && !iIncluder.empty()) p = fs::path(iIncluder).parent_path() / p;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) {
      oReason = "File not found";
      return false;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      oReason = "Cannot read the file";
      return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    oBytes = ss.str();
    // Normalised as text only, so /s/x/../b.inc becomes /s/b.inc. Include compares these names to
    // detect recursion.
    oResolved = p.lexically_normal().string();
    return true;
  };
}

bool DecodeSource(std::string_view iBytes, std::string& oText, std::string& oReason) {
  // The size is tested before decoding, so an oversized text is never converted. Exactly 32 MB
  // still passes.
  if (iBytes.size() > TSourceLimits::kSourceBytes) {
    oReason = "Script larger than 32 MB";
    return false;
  }
  oText = DecodeText(iBytes).text;
  if (oText.find('\0') != std::string::npos) {
    oReason = "Not a script: the file holds binary data";
    return false;
  }
  return true;
}

TPreprocessor::TPreprocessor(std::string iMainName, std::string_view iMainBytes,
                             TIncludeResolver iResolver, const std::vector<std::string>& iDefines,
                             TMessageList& ioMessages)
    : fResolver(std::move(iResolver)), fMessages(ioMessages) {
  for (const auto& d : iDefines) fDefines.insert(UpperAscii(d));
  fFiles.push_back(std::move(iMainName));
  std::string text, reason;
  fBytesRead = iMainBytes.size();
  if (!DecodeSource(iMainBytes, text, reason)) {
    Message(TMessageKind::Error, {0, 1, 1}, reason);
    // An unreadable main text is read as empty, because Next needs a bottom frame; it then returns
    // Eof at once.
    text.clear();
  }
  PushText(std::move(text), 0, fFiles[0]);
}

TPreprocessor::~TPreprocessor() = default;

void TPreprocessor::PushText(std::string iText, uint32_t iFile, std::string iWrittenName) {
  auto f = std::make_unique<TFrame>();
  f->text = std::move(iText);
  f->file = iFile;
  f->writtenName = std::move(iWrittenName);
  // The lexer is built over the text after it has moved into the frame. Frames are held by
  // pointer, so the text keeps its address when fStack grows.
  f->lexer = std::make_unique<TLexer>(f->text, iFile, *this);
  fStack.push_back(std::move(f));
}

void TPreprocessor::Message(TMessageKind iKind, TPos iPos, std::string iText) {
  std::string file = iPos.file == 0 || iPos.file >= fFiles.size() ? std::string() : fFiles[iPos.file];
  fMessages.Add(iKind, std::move(file), iPos.row, iPos.col, std::move(iText));
}

void TPreprocessor::LexError(TPos iPos, const std::string& iText) {
  Message(TMessageKind::Error, iPos, iText);
}

bool TPreprocessor::Active() const {
  const auto& conds = fStack.back()->conds;
  // The top entry is enough, since its active flag already takes in the state of the conditionals
  // around it.
  return conds.empty() || conds.back().active;
}

TToken TPreprocessor::Next() {
  for (;;) {
    TFrame& f = *fStack.back();
    // Set again for every token, because the last directive may have switched the branch or the
    // frame.
    f.lexer->SetQuiet(!Active());
    TToken t = f.lexer->Next();
    if (t.kind == TTok::Eof) {
      // A conditional must close in the text that opened it; each one left open is reported at its
      // opening directive.
      for (const auto& c : f.conds) Message(TMessageKind::Error, c.pos, "Missing {$ENDIF}");
      if (fStack.size() == 1) return t;
      // This destroys the frame f refers to, so the loop starts over and goes on in the includer.
      fStack.pop_back();
      continue;
    }
    if (t.kind == TTok::Directive) {
      Directive(t);
      continue;
    }
    if (Active()) return t;
  }
}

void TPreprocessor::Directive(const TToken& iTok) {
  std::string_view body = iTok.text;
  size_t n = 0;
  while (n < body.size() && ((body[n] >= 'a' && body[n] <= 'z') || (body[n] >= 'A' && body[n] <= 'Z')))
    ++n;
  std::string name = UpperAscii(body.substr(0, n));
  std::string arg = Trim(body.substr(n));
  auto& conds = fStack.back()->conds;
  bool active = Active();
  // the argument of a define is its first word
  std::string word = UpperAscii(arg.substr(0, arg.find_first_of(" \t\r\n")));

  // Conditionals are tracked in skipped text too, so that an inner {$ENDIF} closes its own
  // {$IFDEF} and not the outer one.
  if (name == "IFDEF" || name == "IFNDEF") {
    if (static_cast<int>(conds.size()) >= TSourceLimits::kConditionalDepth) {
      Message(TMessageKind::Error, iTok.pos, "Conditional directives nested too deeply");
      return;
    }
    bool value = fDefines.count(word) > 0;
    if (name == "IFNDEF") value = !value;
    conds.push_back({iTok.pos, active, active && value, false});
    return;
  }
  if (name == "ELSE") {
    if (conds.empty() || conds.back().elseSeen) {
      Message(TMessageKind::Error, iTok.pos, "{$ELSE} without {$IFDEF}");
      return;
    }
    auto& c = conds.back();
    c.elseSeen = true;
    // An {$ELSE} flips the branch only when the surrounding text is active; inside skipped text
    // both branches stay off.
    c.active = c.outerActive && !c.active;
    return;
  }
  if (name == "ENDIF") {
    if (conds.empty()) {
      Message(TMessageKind::Error, iTok.pos, "{$ENDIF} without {$IFDEF}");
      return;
    }
    conds.pop_back();
    return;
  }
  // The directives below act in active text only, so a skipped {$DEFINE} or {$I} has no effect.
  if (!active) return;
  if (name == "DEFINE") {
    if (word.empty()) Message(TMessageKind::Error, iTok.pos, "Missing name after {$DEFINE}");
    else fDefines.insert(word);
    return;
  }
  if (name == "UNDEF") {
    fDefines.erase(word);
    return;
  }
  if (name == "I" || name == "INCLUDE") {
    if (name == "I" && (arg == "+" || arg == "-")) return;  // the I/O-check switch
    Include(iTok, arg);
    return;
  }
  Message(TMessageKind::Hint, iTok.pos, "Directive {$" + name + "} ignored");
}

void TPreprocessor::Include(const TToken& iTok, std::string iName) {
  if (iName.size() >= 2 && iName.front() == '\'' && iName.back() == '\'')
    iName = iName.substr(1, iName.size() - 2);
  if (iName.empty()) {
    Message(TMessageKind::Error, iTok.pos, "Missing include file name");
    return;
  }
  // The stack also counts the main text: 32 includes may be open at once, and the 33rd is refused.
  if (static_cast<int>(fStack.size()) > TSourceLimits::kIncludeDepth) {
    Message(TMessageKind::Error, iTok.pos, "Include files nested too deeply");
    return;
  }
  std::string resolved, bytes, reason;
  const std::string& includer = fFiles[fStack.back()->file];
  if (!fResolver) reason = "Include files are not available";
  if (!fResolver || !fResolver(iName, includer, resolved, bytes, reason)) {
    Message(TMessageKind::Error, iTok.pos, "Cannot open include file '" + iName + "': " + reason);
    return;
  }
  // Only open frames are compared, so a file may be included twice in a row but not from within
  // itself.
  for (const auto& frame : fStack) {
    if (fFiles[frame->file] == resolved) {
      Message(TMessageKind::Error, iTok.pos, "Recursive include of '" + iName + "'");
      return;
    }
  }
  // The limit covers the main text and its includes together, and a file included twice counts
  // twice.
  fBytesRead += bytes.size();
  std::string text;
  if (fBytesRead > TSourceLimits::kSourceBytes) reason = "Script larger than 32 MB";
  if (!reason.empty() || !DecodeSource(bytes, text, reason)) {
    Message(TMessageKind::Error, iTok.pos, "Cannot open include file '" + iName + "': " + reason);
    return;
  }
  fFiles.push_back(resolved);
  PushText(std::move(text), static_cast<uint32_t>(fFiles.size() - 1), iName);
}

}  // namespace tarvok::scriptlang
