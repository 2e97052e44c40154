// Growable byte streams read at any offset: a block of memory, a file, and a temporary file that
// deletes itself. None of them locks: their owners serialise the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvok {

class TByteStream {
 public:
  virtual ~TByteStream() = default;
  virtual int64_t GetSize() const = 0;
  // Copies up to iCount bytes from iOffset; returns the count copied (0 at or past the end, and for
  // a negative offset or count). Raises EOSError when a file cannot be read.
  virtual int32_t ReadAt(int64_t iOffset, void* iBuffer, int32_t iCount) = 0;
  // Adds the bytes at the end. Raises EOSError when a file cannot take them (a full disk).
  virtual void Append(const void* iBuffer, size_t iCount) = 0;
};

class TMemoryStream : public TByteStream {
 public:
  // iExpectedSize reserves room at once, so a stream of known length grows in one step.
  explicit TMemoryStream(size_t iExpectedSize = 0);
  int64_t GetSize() const override { return static_cast<int64_t>(fData.size()); }
  int32_t ReadAt(int64_t iOffset, void* iBuffer, int32_t iCount) override;
  void Append(const void* iBuffer, size_t iCount) override;

 private:
  std::string fData;
};

// A file opened for reading and appending; it keeps its own size, so it is meant for files that
// only this stream writes.
class TFileStream : public TByteStream {
 public:
  // Creates iPath, which must not exist yet (mode 0600). Raises EOSError naming the file.
  static std::unique_ptr<TFileStream> Create(const std::string& iPath);
  // Opens the existing iPath for reading and appending. Raises EOSError naming the file.
  static std::unique_ptr<TFileStream> Open(const std::string& iPath);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t GetSize() const override { return fSize; }
  int32_t ReadAt(int64_t iOffset, void* iBuffer, int32_t iCount) override;
  void Append(const void* iBuffer, size_t iCount) override;
  const std::string& GetFilename() const { return fPath; }

 protected:
  TFileStream(int iHandle, std::string iPath, int64_t iSize);

 private:
  int fHandle;
  std::string fPath;
  int64_t fSize;
};

// A file stream whose file is deleted when the stream is destroyed (after it is closed).
class TTempFileStream : public TFileStream {
 public:
  // Creates iPath (mode 0600; it must not exist yet). Raises EOSError naming the file.
  static std::unique_ptr<TTempFileStream> Create(const std::string& iPath);
  // Takes over the existing file iPath, which then goes with the stream. Raises EOSError naming the
  // file; the file is left where it is then.
  static std::unique_ptr<TTempFileStream> Adopt(const std::string& iPath);
  ~TTempFileStream() override;

 private:
  using TFileStream::TFileStream;
};

}  // namespace tarvok
