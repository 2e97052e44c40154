// In-memory binary data with its hash, Base64 text and file and stream loading.
#include "playlist/inline_data.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

#include "classes/text_functions.h"
#include "platform/base64.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"

namespace tarvok {
namespace {

constexpr uint32_t kAllInlineChangeBits = 0xFFFFFFFF;

std::string UpperCase(std::string iText) {
  for (char& c : iText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return iText;
}

}  // namespace

void TInlineData::Replace(std::string iBytes) {
  InUpdate(*this, [&] {
    fData = std::move(iBytes);
    fPosition = 0;
    fChanged |= kAllInlineChangeBits;
  });
}

void TInlineData::IncUpdateState() {
  TUpdateObject::IncUpdateState();
  fPosition = 0;
  fHash = UpperCase(MD5Hex(fData));
}

void TInlineData::Assign(const TRef<IInlineData>& iValue) {
  if (!iValue) throw EInvalidPointer();
  // The source is read before this object's lock is taken: two blobs assigned into each other at
  // once cannot block each other, and a blob assigned to itself keeps its bytes.
  std::ostringstream bytes;
  iValue->WriteToStream(bytes);
  Replace(std::move(bytes).str());
}

void TInlineData::Clear() { Replace(std::string()); }

bool TInlineData::HasData() {
  TReadLock lock(*this);
  return !fData.empty();
}

std::string TInlineData::GetBase64String() {
  TReadLock lock(*this);
  return Base64Encode(fData);
}

int64_t TInlineData::GetSize() {
  TReadLock lock(*this);
  return static_cast<int64_t>(fData.size());
}

std::string TInlineData::GetHash() {
  TReadLock lock(*this);
  return fHash;
}

std::string TInlineData::AsString() {
  TReadLock lock(*this);
  return fData;
}

void TInlineData::SetBase64String(std::string_view iValue) {
  Replace(Base64Decode(iValue, TBase64Padding::Skipped));
}

void TInlineData::Write(const void* iFrom, int32_t iCount) {
  if (iCount <= 0) return;
  if (iFrom == nullptr) throw EInvalidPointer();
  InUpdate(*this, [&] {
    const size_t count = static_cast<size_t>(iCount);
    if (fData.size() < fPosition + count) fData.resize(fPosition + count);
    std::memcpy(fData.data() + fPosition, iFrom, count);
    fPosition += count;
  });
}

void TInlineData::WriteToStream(std::ostream& iStream) {
  InUpdate(*this, [&] {
    iStream.write(fData.data(), static_cast<std::streamsize>(fData.size()));
    fPosition = fData.size();
  });
  if (!iStream) RaiseOSError("Cannot write the inline data to the stream", EIO);
}

void TInlineData::LoadFromFile(const std::string& iFilename) { Replace(ReadFileBytes(iFilename)); }

void TInlineData::LoadFromStream(std::istream& iStream) {
  iStream.clear();
  iStream.seekg(0, std::ios::beg);
  // A stream that cannot seek is read from where it stands.
  if (iStream.fail()) iStream.clear();
  std::ostringstream bytes;
  // Copying an empty buffer would mark the copy failed.
  if (iStream.peek() != std::char_traits<char>::eof()) bytes << iStream.rdbuf();
  if (iStream.bad() || !bytes) RaiseOSError("Cannot read the stream into the inline data", EIO);
  Replace(std::move(bytes).str());
}

void TInlineData::LoadFromStreamPersist(const TRef<IStreamPersist>& iPersist) {
  if (!iPersist) throw EInvalidPointer();
  std::ostringstream bytes;
  iPersist->SaveToStream(bytes);
  if (!bytes) RaiseOSError("Cannot write the object into the inline data", EIO);
  Replace(std::move(bytes).str());
}

}  // namespace tarvok
