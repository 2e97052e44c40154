// TDummyPeakAnalyzer: the peak analyzer of items that have no audio file to scan; it answers at once
// with full-scale values, so such items show as one full-height block.
#pragma once

#include "processing/peak_data.h"

namespace tarvok {

class TDummyPeakAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
 public:
  explicit TDummyPeakAnalyzer(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}

  void Initialize(const TRef<IPlaylistItem>&) override {}
  TPeakAnalyzerState GetState() override { return pasReady; }
  // Every value 1.0, and complete.
  bool GetData(double iOffset, double iResolution, TSingleArray& oData) override;
  void SetCacheData(int32_t, int32_t, const TPeakData&) override {}
  void ClearCache() override {}
};

}  // namespace tarvok
