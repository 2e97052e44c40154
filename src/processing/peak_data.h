// Peak data: the blocks of level values that every waveform draws, the analyzer that computes them
// from one file item, and the persistent cache the graphical cueing module keeps of them.
//
//   TRef<IPeakAnalyzer> analyzer = CreateFactoryObject<IPeakAnalyzer>(factory);
//   analyzer->Initialize(item);                          // loads what the cache holds for the file
//   TSingleArray values(1920);
//   if (!analyzer->GetData(offset, 100.0, values)) ...   // stand-ins now; "DATA_READY" follows
//
// Level L cuts the decoded audio into 2^L equal chunks, each described by one block of
// PEAKDATA_LENGTH values; a value is the largest absolute float sample of a run of interleaved
// samples (all channels together). Values above 1.0 are kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "classes/enums.h"
#include "classes/update_object.h"
#include "platform/datetime.h"
#include "services/module.h"

namespace tarvok {

class IPlaylistItem;

inline constexpr int PEAKDATA_LENGTH = 4096;
// One block: the cache stores its 16,384 bytes as they lie in memory (little-endian singles).
using TPeakData = std::array<float, PEAKDATA_LENGTH>;
static_assert(sizeof(TPeakData) == 16384);
using TSingleArray = std::vector<float>;

TARVOK_ENUM(TPeakAnalyzerState, "pas", (pasUninitialized, pasReady, pasError));

class IPeakAnalyzer : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1793D83B-F6FD-4C4D-B292-2D87FF06950D}");
  // Binds the analyzer to a file item, once, right after creation; raises EMessage
  // "BassPeakAnalyzer: Invalid item class: %s" for any other item.
  virtual void Initialize(const TRef<IPlaylistItem>& iItem) = 0;
  virtual TPeakAnalyzerState GetState() = 0;
  // Fills oData with values from iOffset seconds on, iResolution values per second, from memory
  // alone; true when every value came from the level that fits the resolution or the next finer one.
  // What is missing is computed by the worker, which posts "DATA_READY" when it has done some.
  virtual bool GetData(double iOffset, double iResolution, TSingleArray& oData) = 0;
  // A block the cache delivers.
  virtual void SetCacheData(int32_t iLevel, int32_t iIndex, const TPeakData& iData) = 0;
  // Deletes this file's blocks from the persistent cache; the blocks in memory stay.
  virtual void ClearCache() = 0;
};

// The graphical cueing module's cache of peak data, keyed by the analyzer's cache URL, level and
// chunk index. Not-before times are UTC date-times: a row stored or refreshed earlier is not valid.
class IGraphicalCueingModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E246851E-198F-4CBB-8CF1-844E25814553}");
  // The shortest stretch of audio, in seconds, whose block of a level above 0 is worth caching.
  virtual double GetCacheThreshold() = 0;
  virtual void SetCacheThreshold(double iValue) = 0;
  // A valid stored block (a hit refreshes the key's valid rows); false on a miss or a logged error.
  virtual bool GetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex, TDateTime iNotBefore,
                           TPeakData& oBlock) = 0;
  // Stores or replaces a block; errors are logged.
  virtual void SetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex, const TPeakData& iBlock) = 0;
  // Deletes every block of the key; errors reach the caller.
  virtual void DeletePeakData(const std::string& iURL) = 0;
  // Hands every valid stored block of the key to iAnalyzer's SetCacheData; errors are logged.
  virtual void FillCache(const std::string& iURL, const TRef<IPeakAnalyzer>& iAnalyzer, TDateTime iNotBefore) = 0;
};

// The UTC date-time of the system clock and of a time_t (seconds since 1970, with a fraction).
TDateTime UTCClockNow();
TDateTime UnixToDateTime(double iSeconds);

}  // namespace tarvok
