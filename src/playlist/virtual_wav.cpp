// Virtual WAV files: the RF64 header, reading across header and samples, and silence.
#include "playlist/virtual_wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Builds an 84-byte RF64 header in front of raw sample data and serves both as one continuous byte
// range. Construction validates the format first, then AfterConstruction asks the subclass for its
// data size and fills the header. From then on Read splits each request at the header's end and
// passes the rest to ReadSampleData with an offset counted from the first sample. The sample
// source is either other file data or zeros produced on demand.
constexpr int32_t kHeaderSize = sizeof(TVirtualWAVHeader64);

// Every format but sfFloat counts as 2 bytes, so the constructor rejects other formats before
// relying on this.
int32_t BytesPerSample(TSampleFormat iFormat) { return iFormat == sfFloat ? 4 : 2; }

// Copies exactly four characters without a terminator, so iText must hold at least four.
void SetID(char (&oID)[4], const char* iText) { std::memcpy(oID, iText, 4); }

}  // namespace

TBaseVirtualWAVFile::TBaseVirtualWAVFile(const TRef<IInstanceData>& iInstance, TSampleFormat iSampleFormat,
                                         int32_t iChannelCount, int32_t iSampleRate)
    : TUpdateObject(iInstance), fSampleRate(iSampleRate), fChannelCount(iChannelCount), fSampleFormat(iSampleFormat) {
  if (iSampleFormat != sfFloat && iSampleFormat != sf16bit)
    throw ERangeError(Format("Invalid sample format %d for a virtual WAV file", int(iSampleFormat)));
  // The block alignment (channels × bytes per sample) must fit its 16-bit field.
  if (iChannelCount < 1 || int64_t(iChannelCount) * BytesPerSample(iSampleFormat) > 0xFFFF)
    throw ERangeError(Format("Invalid channel count %d for a virtual WAV file", iChannelCount));
  if (iSampleRate < 1) throw ERangeError(Format("Invalid sample rate %d for a virtual WAV file", iSampleRate));
  // Computed in 64 bits; passing this check means the 32-bit product for bytesPerSecond in
  // BuildHeader cannot wrap.
  if (int64_t(iChannelCount) * iSampleRate * BytesPerSample(iSampleFormat) > 0xFFFFFFFFll)
    throw ERangeError(Format("Sample rate %d with %d channels is too high for a virtual WAV file", iSampleRate,
                             iChannelCount));
}

// GetSampleDataSize is pure virtual here, so the base constructor could not call it. Until this
// has run, fHeaderSize is 0 and Read would serve samples from offset 0.
void TBaseVirtualWAVFile::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  BuildHeader();
}

void TBaseVirtualWAVFile::BuildHeader() {
  BeginUpdate();
  try {
    const int64_t dataSize = GetSampleDataSize();
    // The upper bound leaves room for the header, so header plus data still fits in int64.
    if (dataSize < 0 || dataSize > std::numeric_limits<int64_t>::max() - kHeaderSize)
      throw ERangeError("Sample data size out of range for a virtual WAV file");
    // A RIFF size leaves out the first 8 bytes, the chunk ID and the size field: 84 - 8 = 76, so
    // 176,400 data bytes give 176,476.
    const uint64_t riffSize = uint64_t(dataSize) + (kHeaderSize - 8);
    const uint32_t bytesPerSample = uint32_t(BytesPerSample(fSampleFormat));
    TVirtualWAVHeader64& h = fHeader64;

    SetID(h.RF64Chunk.chunkID, "RF64");
    h.RF64Chunk.chunkSize = 0xFFFFFFFF;
    SetID(h.RF64Chunk.riffType, "WAVE");

    SetID(h.DataSizeChunk.chunkID, "ds64");
    h.DataSizeChunk.chunkSize = sizeof(TDataSizeChunk) - 8;
    // Each 64-bit size is split into two 32-bit halves: 5,000,000,000 data bytes give dataSizeHigh
    // 1 and dataSizeLow 705,032,704.
    h.DataSizeChunk.riffSizeLow = uint32_t(riffSize);
    h.DataSizeChunk.riffSizeHigh = uint32_t(riffSize >> 32);
    h.DataSizeChunk.dataSizeLow = uint32_t(uint64_t(dataSize));
    h.DataSizeChunk.dataSizeHigh = uint32_t(uint64_t(dataSize) >> 32);
    h.DataSizeChunk.sampleCountLow = 0;
    h.DataSizeChunk.sampleCountHigh = 0;
    h.DataSizeChunk.tableLength = 0;
    h.DataSizeChunk.table = 0;

    SetID(h.FmtChunk.chunkID, "fmt ");
    h.FmtChunk.chunkSize = sizeof(TFmtChunk) - 8;
    h.FmtChunk.formatType = fSampleFormat == sfFloat ? 3 : 1;
    h.FmtChunk.channelCount = uint16_t(fChannelCount);
    h.FmtChunk.sampleRate = uint32_t(fSampleRate);
    h.FmtChunk.bytesPerSecond = uint32_t(fChannelCount) * uint32_t(fSampleRate) * bytesPerSample;
    h.FmtChunk.blockAlignment = uint16_t(uint32_t(fChannelCount) * bytesPerSample);
    h.FmtChunk.bitsPerSample = uint16_t(bytesPerSample * 8);

    SetID(h.DataChunk.chunkID, "data");
    h.DataChunk.chunkSize = 0xFFFFFFFF;

    fHeaderSize = kHeaderSize;
    // Points into this same object, so it stays valid exactly as long as the object does.
    fHeaderData = reinterpret_cast<const uint8_t*>(&fHeader64);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int32_t TBaseVirtualWAVFile::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  if (iOffset < 0 || iCount <= 0) return 0;
  BeginUpdate();
  int32_t copied = 0;
  try {
    auto* buffer = static_cast<uint8_t*>(iBuffer);
    if (iOffset < fHeaderSize) {
      // A read may straddle the border: 100 bytes from offset 80 take 4 header bytes, then ask for
      // 96 sample bytes at offset 0.
      const int32_t part = std::min<int32_t>(iCount, int32_t(fHeaderSize - iOffset));
      std::memcpy(buffer, fHeaderData + iOffset, size_t(part));
      buffer += part;
      iOffset += part;
      iCount -= part;
      copied = part;
    }
    // A negative result from the source counts as 0, so header bytes already copied are still
    // reported.
    if (iCount > 0) copied += std::max(ReadSampleData(buffer, iCount, iOffset - fHeaderSize), 0);
  } catch (...) {
    // The update must end on this path too, or the lock would stay held; header bytes copied
    // before the exception go unreported.
    EndUpdate();
    throw;
  }
  EndUpdate();
  return copied;
}

TVirtualWAVFile::TVirtualWAVFile(const TRef<IInstanceData>& iInstance, const TRef<IFileData>& iSampleData,
                                 TSampleFormat iSampleFormat, int32_t iChannelCount, int32_t iSampleRate)
    : TBaseVirtualWAVFile(iInstance, iSampleFormat, iChannelCount, iSampleRate), fSampleData(iSampleData) {
  // Checked before AfterConstruction, which reaches GetSize through this reference.
  if (!fSampleData) throw EInvalidPointer();
}

TSilenceFileData::TSilenceFileData(const TRef<IInstanceData>& iInstance, double iDuration)
    : TBaseVirtualWAVFile(iInstance, sf16bit, 2, 44100), fDuration(iDuration) {
  constexpr double kBytesPerSecond = 44100.0 * 4;
  const double bytes = iDuration * kBytesPerSecond;
  // 2^62 bytes is far beyond any duration and keeps every later sum inside int64.
  if (!std::isfinite(bytes) || bytes >= 0x1p62)
    throw ERangeError(Format("Invalid silence duration %g", iDuration));
  // Truncated to bytes as before, then to whole frames: a partial frame makes an invalid WAV.
  const int64_t wholeBytes = bytes > 0 ? int64_t(bytes) : 0;
  // For example, 0.00004 s is 7.056 bytes, truncated to 7 and rounded down to 4, one stereo frame.
  fSampleDataSize = wholeBytes - wholeBytes % 4;
}

int32_t TSilenceFileData::ReadSampleData(void* iBuffer, int32_t iCount, int64_t iOffset) {
  if (iOffset < 0 || iOffset >= fSampleDataSize || iCount <= 0) return 0;
  // The minimum is taken in 64 bits and never exceeds iCount, so narrowing is lossless. With
  // 176,400 bytes of silence, a read of 100 at offset 176,398 returns 2.
  const int32_t count = int32_t(std::min<int64_t>(iCount, fSampleDataSize - iOffset));
  // Zero is the silent level of signed 16-bit PCM.
  std::memset(iBuffer, 0, size_t(count));
  return count;
}

}  // namespace tarvok
