// A graphical cueing module with an empty cache, for the windows that show a waveform only when
// such a module is loaded.
#pragma once

#include "processing/peak_data.h"
#include "services/module.h"

namespace tarvok::test {

class TStubCueingModule : public TBaseModule, public virtual IGraphicalCueingModule {
 public:
  using TBaseModule::TBaseModule;
  double GetCacheThreshold() override { return 120; }
  void SetCacheThreshold(double) override {}
  bool GetPeakData(const std::string&, int32_t, int32_t, TDateTime, TPeakData&) override { return false; }
  void SetPeakData(const std::string&, int32_t, int32_t, const TPeakData&) override {}
  void DeletePeakData(const std::string&) override {}
  void FillCache(const std::string&, const TRef<IPeakAnalyzer>&, TDateTime) override {}
};

}  // namespace tarvok::test
