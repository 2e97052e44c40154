// TGraphicalCueingModule: the module "Graphical Cueing". It keeps the persistent cache of peak data
// ("peakdata.db" in the root folder unless "PeakdataFile" in section "Options" says otherwise),
// declares the mix editor's pre-listening output and owns the cue and mix editors' commands.
//
// The cache is one SQLite table of 16,384-byte blocks keyed by URL, level and chunk index, each row
// stamped with the UTC time of its last write or read. Operations are serialised under the module's
// lock over one connection that is reopened after an error; a file that is damaged or no database is
// deleted and made afresh, with one warning.
#pragma once

#include <functional>
#include <string>

#include "processing/peak_data.h"

namespace tarvok {

class ISQLConnection;

class TGraphicalCueingModule : public TBaseModule, public virtual IGraphicalCueingModule {
 public:
  // The time of stored and refreshed rows and of the purge, as a UTC date-time.
  using TClock = std::function<TDateTime()>;

  explicit TGraphicalCueingModule(const TRef<IInstanceData>& iInstance);
  ~TGraphicalCueingModule() override;

  std::string GetDescription() override;
  TRef<IStrings> GetCommandList() override;
  // Declares the playback node "MixEditor" (default "DefaultPFL").
  void Initialize() override;
  void Finalize() override;

  double GetCacheThreshold() override;
  void SetCacheThreshold(double iValue) override;
  bool GetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex, TDateTime iNotBefore,
                   TPeakData& oBlock) override;
  void SetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex, const TPeakData& iBlock) override;
  void DeletePeakData(const std::string& iURL) override;
  void FillCache(const std::string& iURL, const TRef<IPeakAnalyzer>& iAnalyzer, TDateTime iNotBefore) override;

  // The cache file's path as the configuration gives it now.
  std::string GetCacheFile();
  // Null: the system clock with the instance's correction.
  void SetClock(TClock iClock);

 private:
  TDateTime Now();
  // The open connection to the current cache file, with the schema in place.
  TRef<ISQLConnection> Connection();
  TRef<ISQLConnection> Open(const std::string& iPath);
  // Drops the connection after an error; a damaged file is deleted (true: handled with its warning).
  bool Forget(const std::exception& iError);

  double fCacheThreshold = 120.0;
  int fCacheLifetime = 14;  // days
  TDateTime fLastPurge = 0;
  TClock fClock;
  TRef<ISQLConnection> fConnection;
  std::string fConnectionPath;
};

}  // namespace tarvok
