// The streaming reader of "multipart/form-data" bodies (RFC 7578) and the boundary of its content type.
#include "platform/multipart_form.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/http_server.h"
#include "platform/strformat.h"

namespace tarvok {

namespace multipart_impl {

// Cuts a form body that arrives in pieces of any size into parts, writing file parts to temporary
// files as they come and gathering text parts in memory. Feed appends to fBuffer, and Process
// moves through the states, leaving in the buffer what cannot be judged yet. ParseHeaders begins a
// part, Emit adds bytes to the last one in fParts, and EndPart closes its file. Until Finish hands
// the parts out, the reader owns the files and removes them.
constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a header value ("form-data; name=\"a\"; filename=b"), names in lower case; a
// quoted value takes its backslash escapes.
std::vector<std::pair<std::string, std::string>> HeaderParameters(std::string_view iValue) {
  std::vector<std::pair<std::string, std::string>> result;
  size_t pos = iValue.find(';');
  while (pos != std::string_view::npos && pos < iValue.size()) {
    ++pos;
    while (pos < iValue.size() && (iValue[pos] == ' ' || iValue[pos] == '\t')) ++pos;
    const size_t eq = iValue.find('=', pos);
    const size_t semi = iValue.find(';', pos);
    // A piece without "=" is skipped: in "form-data; x; name=a" the ";" after x comes before the
    // next "=", so the scan goes on from there. With no ";" left, pos becomes npos and ends the
    // loop.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      pos = semi;
      continue;
    }
    std::string name;
    for (char c : Trim(iValue.substr(pos, eq - pos))) name += Lower(c);
    size_t at = eq + 1;
    while (at < iValue.size() && (iValue[at] == ' ' || iValue[at] == '\t')) ++at;
    std::string value;
    if (at < iValue.size() && iValue[at] == '"') {
      ++at;
      while (at < iValue.size() && iValue[at] != '"') {
        if (iValue[at] == '\\' && at + 1 < iValue.size()) ++at;
        value += iValue[at++];
      }
      // The search starts at the closing quote, so a ";" inside the quotes, as in filename="a;b",
      // stays part of the value.
      pos = iValue.find(';', at);
    } else {
      const size_t end = iValue.find(';', at);
      value = std::string(Trim(iValue.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
      pos = end;
    }
    result.emplace_back(std::move(name), std::move(value));
  }
  return result;
}

}  // namespace multipart_impl

std::string MultipartBoundary(std::string_view iContentType) {
  using namespace multipart_impl;
  const size_t semi = iContentType.find(';');
  const std::string_view type = Trim(iContentType.substr(0, semi));
  if (EqualsNoCase(type, "multipart/form-data"))
    for (const auto& [name, value] : HeaderParameters(iContentType))
      if (name == "boundary" && !value.empty() && value.size() <= 200) return value;
  throw EMessage("Invalid multipart data: no boundary");
}

TMultipartFormReader::TMultipartFormReader(std::string iBoundary, std::string iSpoolFolder, uint64_t iTextLimit)
    : fDelimiter("\r\n--" + iBoundary), fSpoolFolder(std::move(iSpoolFolder)), fTextLimit(iTextLimit) {
  // The first delimiter opens the body without a line break before it.
  fBuffer = "\r\n";
}

TMultipartFormReader::~TMultipartFormReader() { RemoveFiles(); }

// Leaves fFD at -1 and fParts empty, so a second run, as by the destructor after Fail, does
// nothing.
void TMultipartFormReader::RemoveFiles() {
  if (fFD >= 0) ::close(fFD);
  fFD = -1;
  for (const THTTPFormPart& part : fParts)
    if (!part.File.empty()) ::unlink(part.File.c_str());
  fParts.clear();
}

// iWhy must not refer into fParts, since RemoveFiles clears it before the message is put together;
// callers pass a newly joined string.
void TMultipartFormReader::Fail(const std::string& iWhy) {
  RemoveFiles();
  fState = TState::Done;
  throw EMessage("Invalid multipart data: " + iWhy);
}

void TMultipartFormReader::Feed(const char* iData, size_t iSize) {
  if (fState == TState::Done) return;
  fBuffer.append(iData, iSize);
  Process();
}

void TMultipartFormReader::Process() {
  // A return means that more bytes are needed or the body is done; a break goes on at once with
  // the rest of fBuffer, so one Feed may complete several parts.
  for (;;) {
    switch (fState) {
      case TState::Done:
        fBuffer.clear();
        return;
      case TState::Preamble: {
        const size_t at = fBuffer.find(fDelimiter);
        if (at == std::string::npos) {
          // Text before the first delimiter is ignored; only a possible start of it is kept.
          if (fBuffer.size() > fDelimiter.size()) fBuffer.erase(0, fBuffer.size() - fDelimiter.size());
          return;
        }
        fBuffer.erase(0, at + fDelimiter.size());
        fState = TState::Headers;
        break;
      }
      case TState::Headers: {
        // After a delimiter: "--" closes the body; else padding, a line break and the part's headers.
        if (fBuffer.size() < 2) return;
        if (fBuffer.compare(0, 2, "--") == 0) {
          fState = TState::Done;
          break;
        }
        const size_t headerEnd = fBuffer.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
          if (fBuffer.size() > multipart_impl::kMaxPartHeaderBytes) Fail("part headers too long");
          return;
        }
        const size_t lineEnd = fBuffer.find("\r\n");
        if (!multipart_impl::Trim(std::string_view(fBuffer).substr(0, lineEnd)).empty())
          Fail("text after a boundary");
        // Takes the header lines, the last one with its own line break. For "\r\nA: b\r\n\r\n"
        // after the delimiter, lineEnd is 0 and headerEnd 6, which gives "A: b\r\n"; with both at
        // 0 the block is empty.
        ParseHeaders(std::string_view(fBuffer).substr(lineEnd + 2, headerEnd + 2 - (lineEnd + 2)));
        fBuffer.erase(0, headerEnd + 4);
        fState = TState::Data;
        break;
      }
      case TState::Data: {
        const size_t at = fBuffer.find(fDelimiter);
        if (at == std::string::npos) {
          // All but what may begin the delimiter is the part's.
          if (fBuffer.size() >= fDelimiter.size()) {
            // The longest piece of a delimiter that can be cut off at the buffer's end is one byte
            // short of it. For the boundary AB the delimiter has 6 bytes: of 10 buffered bytes 5
            // go out and 5 wait for the next Feed.
            const size_t keep = fDelimiter.size() - 1;
            Emit(fBuffer.data(), fBuffer.size() - keep);
            fBuffer.erase(0, fBuffer.size() - keep);
          }
          return;
        }
        // The line break before the dashes belongs to the delimiter, so it does not reach the
        // part's bytes.
        Emit(fBuffer.data(), at);
        fBuffer.erase(0, at + fDelimiter.size());
        EndPart();
        fState = TState::Headers;
        break;
      }
    }
  }
}

// The header block of a part: lines up to an empty one (iHeaders ends with a line break or is empty).
void TMultipartFormReader::ParseHeaders(std::string_view iHeaders) {
  using namespace multipart_impl;
  THTTPFormPart part;
  bool disposition = false;
  size_t pos = 0;
  while (pos < iHeaders.size()) {
    const size_t end = iHeaders.find("\r\n", pos);
    const std::string_view line = iHeaders.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? iHeaders.size() : end + 2;
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) Fail("malformed part header");
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Disposition")) {
      disposition = true;
      for (const auto& [key, text] : HeaderParameters(value)) {
        if (key == "name") part.Name = text;
        if (key == "filename") {
          part.FileName = text;
          part.IsFile = true;
        }
      }
    } else if (EqualsNoCase(name, "Content-Type")) {
      part.ContentType = std::string(value);
    }
  }
  if (!disposition) Fail("a part without Content-Disposition");
  if (part.IsFile) {
    std::string path = fSpoolFolder + "/.tarvok-form-XXXXXX";
    // Fills in the X's in place and opens the new file; O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    fFD = ::mkostemp(path.data(), O_CLOEXEC);
    if (fFD < 0) Fail("cannot make a temporary file in " + fSpoolFolder + ": " + SystemErrorText(errno));
    part.File = path;
  }
  // Listed before any data arrives, so that a later failure finds the file and removes it; Emit
  // and EndPart take the last entry as the open part.
  fParts.push_back(std::move(part));
}

void TMultipartFormReader::Emit(const char* iData, size_t iSize) {
  if (iSize == 0 || fParts.empty()) return;
  THTTPFormPart& part = fParts.back();
  part.Size += iSize;
  if (!part.IsFile) {
    fTextBytes += iSize;
    // The count runs over all text parts and is checked before storing: with a limit of 10, a text
    // of 6 bytes and then one of 5 make 11 and raise the exception.
    if (fTextBytes > fTextLimit) {
      RemoveFiles();
      fState = TState::Done;
      throw EHTTPStatus(413, "Request Entity Too Large");
    }
    part.Text.append(iData, iSize);
    return;
  }
  // A write may take fewer bytes than asked, so the loop goes on with the rest; an interrupted
  // call is repeated, and a result of 0 is reported as a full disk instead of being tried forever.
  while (iSize > 0) {
    const ssize_t written = ::write(fFD, iData, iSize);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Fail("cannot write " + part.File + ": " + SystemErrorText(written < 0 ? errno : ENOSPC));
    iData += written;
    iSize -= static_cast<size_t>(written);
  }
}

void TMultipartFormReader::EndPart() {
  if (fFD < 0) return;
  // The file may become the stored file by a link, so it is on disk before anyone sees it.
  const int failed = ::fsync(fFD) == 0 ? 0 : errno;
  const int closed = ::close(fFD) == 0 ? 0 : errno;
  // Reset before Fail, whose RemoveFiles would otherwise close the same number again, by then
  // perhaps another thread's file.
  fFD = -1;
  if (failed != 0 || closed != 0) Fail("cannot write " + fParts.back().File + ": " + SystemErrorText(failed ? failed : closed));
}

std::vector<THTTPFormPart> TMultipartFormReader::Finish() {
  if (fState != TState::Done) Fail("the body ends before its last part");
  std::vector<THTTPFormPart> parts = std::move(fParts);
  // With fParts empty, the destructor leaves alone the files that now belong to the caller.
  fParts.clear();
  return parts;
}

THTTPFormParts::~THTTPFormParts() {
  for (const THTTPFormPart& part : fParts)
    if (!part.File.empty()) ::unlink(part.File.c_str());
}

// Compares names with letter case; the pointer refers into this object's list and is valid no
// longer than that.
const THTTPFormPart* THTTPFormParts::Find(std::string_view iName) const {
  for (const THTTPFormPart& part : fParts)
    if (part.Name == iName) return &part;
  return nullptr;
}

}  // namespace tarvok
