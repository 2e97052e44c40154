// The preprocessor: include files, conditional defines and the token stream the parser reads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scriptlang/lexer.h"
#include "scriptlang/messages.h"

namespace tarvok::scriptlang {

// Finds an include file. iName is the name as written, iIncluder the resolved name of the file
// that includes it (empty for a main text that has none). On success it fills oResolved (the name
// messages use and later includes are resolved against) and oBytes; otherwise oReason. The host
// resolves against iIncluder itself, so nothing depends on the process's current folder.
using TIncludeResolver = std::function<bool(const std::string& iName, const std::string& iIncluder,
                                            std::string& oResolved, std::string& oBytes,
                                            std::string& oReason)>;

// Resolves relative to the including file's folder (the main text's folder is given), reading
// files from disk.
TIncludeResolver FileIncludeResolver();

struct TSourceLimits {
  static constexpr int kIncludeDepth = 32;
  static constexpr int kConditionalDepth = 256;
  static constexpr int kSyntaxNesting = 256;
  static constexpr size_t kSourceBytes = 32u << 20;
};

// Decodes source bytes by the file rule (BOM, else UTF-8 when valid, else Windows-1252). False
// with oReason when the bytes are not script text (a NUL byte) or too large.
bool DecodeSource(std::string_view iBytes, std::string& oText, std::string& oReason);

class TPreprocessor : public TLexErrorSink {
 public:
  // iMainName: the main text's resolved name (may be empty).
  TPreprocessor(std::string iMainName, std::string_view iMainBytes, TIncludeResolver iResolver,
                const std::vector<std::string>& iDefines, TMessageList& ioMessages);
  ~TPreprocessor() override;

  TToken Next();
  // Resolved file names; index 0 is the main text.
  const std::vector<std::string>& Files() const { return fFiles; }
  void Message(TMessageKind iKind, TPos iPos, std::string iText);
  // Total source bytes read (the main text and every include).
  size_t BytesRead() const { return fBytesRead; }

 private:
  struct TCond {
    TPos pos;
    bool outerActive;
    bool active;
    bool elseSeen;
  };
  struct TFrame {
    std::string text;
    std::unique_ptr<TLexer> lexer;
    uint32_t file;
    std::string writtenName;
    std::vector<TCond> conds;
  };

  void LexError(TPos iPos, const std::string& iText) override;
  bool Active() const;
  void Directive(const TToken& iTok);
  void Include(const TToken& iTok, std::string iName);
  void PushText(std::string iText, uint32_t iFile, std::string iWrittenName);

  std::vector<std::string> fFiles;
  std::vector<std::unique_ptr<TFrame>> fStack;
  TIncludeResolver fResolver;
  std::unordered_set<std::string> fDefines;
  TMessageList& fMessages;
  size_t fBytesRead = 0;
};

}  // namespace tarvok::scriptlang
