// The full-scale peak analyzer of items without an audio file.
#include "processing/dummy_peak_analyzer.h"

#include <algorithm>

namespace tarvok {

bool TDummyPeakAnalyzer::GetData(double, double, TSingleArray& oData) {
  std::fill(oData.begin(), oData.end(), 1.0f);
  return true;
}

}  // namespace tarvok
