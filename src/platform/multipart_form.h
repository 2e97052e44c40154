// The reader of "multipart/form-data" bodies as they arrive: file parts go straight to temporary
// files, text parts stay in memory up to a limit.
//
//   TMultipartFormReader reader(MultipartBoundary(contentType), "/tmp", 64 << 20);
//   while (size_t n = read(buffer, sizeof buffer)) reader.Feed(buffer, n);
//   std::vector<THTTPFormPart> parts = reader.Finish();   // raises when the body was cut off
//
// A reader that fails or is destroyed before Finish removes every temporary file it made; the
// files of a finished reader belong to the parts' owner (THTTPFormParts removes them with itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvok {

struct THTTPFormPart {
  std::string Name;         // the "name" of its Content-Disposition
  std::string FileName;     // the "filename" as sent (bytes as they came); empty for a text part
  std::string ContentType;  // its own Content-Type header, empty when it has none
  bool IsFile = false;      // a part with a file name: its bytes are in File
  std::string Text;         // the bytes of a text part
  std::string File;         // the temporary file holding a file part's bytes, flushed to disk
  uint64_t Size = 0;        // the bytes of the part
};

// The boundary of a "multipart/form-data" content type (quoted or not); raises EMessage "Invalid
// multipart data: no boundary" when the type is another or names none.
std::string MultipartBoundary(std::string_view iContentType);

class TMultipartFormReader {
 public:
  // File parts go to new files in iSpoolFolder; text parts together may hold iTextLimit bytes, more
  // raises EHTTPStatus 413.
  TMultipartFormReader(std::string iBoundary, std::string iSpoolFolder, uint64_t iTextLimit);
  ~TMultipartFormReader();
  TMultipartFormReader(const TMultipartFormReader&) = delete;
  TMultipartFormReader& operator=(const TMultipartFormReader&) = delete;

  // The next bytes of the body. Raises EMessage "Invalid multipart data: ..." for a malformed body
  // and for a file that cannot be written; bytes after the closing delimiter are ignored.
  void Feed(const char* iData, size_t iSize);
  // The parts in body order; raises EMessage when the closing delimiter never came.
  std::vector<THTTPFormPart> Finish();

 private:
  enum class TState { Preamble, Headers, Data, Done };
  void Process();
  void ParseHeaders(std::string_view iHeaders);
  void Emit(const char* iData, size_t iSize);
  void EndPart();
  [[noreturn]] void Fail(const std::string& iWhy);
  void RemoveFiles();

  std::string fDelimiter;  // "\r\n--" + boundary
  std::string fSpoolFolder;
  uint64_t fTextLimit;
  uint64_t fTextBytes = 0;
  TState fState = TState::Preamble;
  std::string fBuffer;
  std::vector<THTTPFormPart> fParts;
  int fFD = -1;
};

// Parts whose temporary files go with them.
class THTTPFormParts {
 public:
  THTTPFormParts() = default;
  explicit THTTPFormParts(std::vector<THTTPFormPart> iParts) : fParts(std::move(iParts)) {}
  ~THTTPFormParts();
  THTTPFormParts(const THTTPFormParts&) = delete;
  THTTPFormParts& operator=(const THTTPFormParts&) = delete;
  THTTPFormParts(THTTPFormParts&& iOther) noexcept : fParts(std::move(iOther.fParts)) { iOther.fParts.clear(); }

  // The first part of that name, null when there is none.
  const THTTPFormPart* Find(std::string_view iName) const;
  const std::vector<THTTPFormPart>& Parts() const { return fParts; }

 private:
  std::vector<THTTPFormPart> fParts;
};

}  // namespace tarvok
