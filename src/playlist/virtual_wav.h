// Virtual WAV files: raw sample data, or silence made up on the fly, served as a WAV file in RF64
// form so that the decoder opens them like any file.
#pragma once

#include <bit>
#include <cstdint>

#include "classes/update_object.h"
#include "services/file_data.h"
#include "services/services.h"

namespace tarvok {

// The served header: RF64 (EBU Tech 3306) with a ds64 chunk of 32 bytes (a table length of 0 and
// one table word), all little-endian. RIFF and data sizes live in ds64; the 32-bit size fields
// hold 0xFFFFFFFF.
#pragma pack(push, 1)
struct TRF64Chunk {
  char chunkID[4];  // "RF64"
  uint32_t chunkSize;
  char riffType[4];  // "WAVE"
};
struct TDataSizeChunk {
  char chunkID[4];  // "ds64"
  uint32_t chunkSize;
  uint32_t riffSizeLow, riffSizeHigh;
  uint32_t dataSizeLow, dataSizeHigh;
  uint32_t sampleCountLow, sampleCountHigh;
  uint32_t tableLength;
  uint32_t table;
};
struct TFmtChunk {
  char chunkID[4];  // "fmt "
  uint32_t chunkSize;
  uint16_t formatType;  // 3 IEEE float, 1 PCM
  uint16_t channelCount;
  uint32_t sampleRate;
  uint32_t bytesPerSecond;
  uint16_t blockAlignment;
  uint16_t bitsPerSample;
};
struct TDataChunk {
  char chunkID[4];  // "data"
  uint32_t chunkSize;
};
struct TVirtualWAVHeader64 {
  TRF64Chunk RF64Chunk;
  TDataSizeChunk DataSizeChunk;
  TFmtChunk FmtChunk;
  TDataChunk DataChunk;
};
#pragma pack(pop)
static_assert(sizeof(TVirtualWAVHeader64) == 84);
static_assert(std::endian::native == std::endian::little, "the header is served as it lies in memory");

// The header in front of raw sample data that a subclass provides. Reads are serialised through
// the object's update lock. The header is built once, when the object is created (MakeRef runs
// AfterConstruction once the subclass can answer GetSampleDataSize); sizes and formats that the
// header cannot hold raise ERangeError there.
class TBaseVirtualWAVFile : public TUpdateObject, public IFileData {
 public:
  // Raises ERangeError for a channel count or sample rate below 1 or beyond the header's fields.
  TBaseVirtualWAVFile(const TRef<IInstanceData>& iInstance, TSampleFormat iSampleFormat, int32_t iChannelCount,
                      int32_t iSampleRate);
  void AfterConstruction() override;

  // IFileData: complete data of the header's size plus the sample data's.
  int64_t GetSize() override { return fHeaderSize + GetSampleDataSize(); }
  int64_t GetDownloadPosition() override { return GetSize(); }
  void WaitForPosition(int64_t) override {}
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;
  bool IsIncomplete() override { return false; }

  // The size of the raw samples in bytes.
  virtual int64_t GetSampleDataSize() = 0;
  // Copies up to iCount bytes of raw samples from iOffset; returns the count copied.
  virtual int32_t ReadSampleData(void* iBuffer, int32_t iCount, int64_t iOffset) = 0;

 protected:
  void BuildHeader();

  int32_t fSampleRate;
  int32_t fChannelCount;
  TSampleFormat fSampleFormat;
  TVirtualWAVHeader64 fHeader64{};
  int32_t fHeaderSize = 0;
  const uint8_t* fHeaderData = nullptr;
};

// A virtual WAV file over raw samples held by other file data. Its header keeps the sample data
// size seen at creation; GetSize follows the data when it grows.
class TVirtualWAVFile : public TBaseVirtualWAVFile {
 public:
  // Raises EInvalidPointer for null sample data.
  TVirtualWAVFile(const TRef<IInstanceData>& iInstance, const TRef<IFileData>& iSampleData,
                  TSampleFormat iSampleFormat, int32_t iChannelCount, int32_t iSampleRate);

  int64_t GetSampleDataSize() override { return fSampleData->GetSize(); }
  int32_t ReadSampleData(void* iBuffer, int32_t iCount, int64_t iOffset) override {
    return fSampleData->Read(iOffset, iBuffer, iCount);
  }

 private:
  TRef<IFileData> fSampleData;
};

// Silence of a duration: 16-bit stereo at 44100 Hz, whole frames only (the byte count is
// duration × 176,400 truncated, then rounded down to a multiple of 4), so that strict readers take
// it. A negative duration gives no samples; one that is not finite or too long raises ERangeError.
class TSilenceFileData : public TBaseVirtualWAVFile {
 public:
  TSilenceFileData(const TRef<IInstanceData>& iInstance, double iDuration);

  int64_t GetSampleDataSize() override { return fSampleDataSize; }
  int32_t ReadSampleData(void* iBuffer, int32_t iCount, int64_t iOffset) override;

 private:
  double fDuration;
  int64_t fSampleDataSize;
};

}  // namespace tarvok
