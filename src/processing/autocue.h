// AutoCue and normalisation: TAutoCueModule ("Auto Cue") keeps which cue positions are searched and
// at which levels, and registers TBassAutoCueEngine, which finds cue in, fade out and cue out from
// the audio's levels and measures an item's peak to set its amplification.
//
// Positions are whole frames counted with 64 bits: the cue in is the first frame holding a sample
// whose magnitude lies strictly above the cue-in level, the fade out and the cue out are the ends
// of the last frames holding one above theirs (the loudest channel decides). The tail is searched
// backwards in blocks of "AutoCueBufferSize" samples, so a file whose levels are crossed near its
// ends is decoded only there.
#pragma once

#include <cstdint>
#include <string>

#include "classes/progress_indicator.h"
#include "playlist/file_playlist_item.h"
#include "services/module.h"

namespace tarvok {

class IAutoCueModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8A733004-1270-40AB-92CF-BBAD4D1218A1}");
  // Only cue in, fade out and cue out are kept; other types read as disabled with threshold 0.
  virtual bool GetEnabled(TCuePositionType iType) = 0;
  virtual void SetEnabled(TCuePositionType iType, bool iValue) = 0;
  virtual int32_t GetThreshold(TCuePositionType iType) = 0;  // whole dB
  virtual void SetThreshold(TCuePositionType iType, int32_t iValue) = 0;
  virtual double GetMaxFadeLength() = 0;  // seconds; 0: no limit
  virtual void SetMaxFadeLength(double iValue) = 0;
};

class TAutoCueModule : public TBaseModule, public virtual IAutoCueModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  // Reads "autocue": enabled flags, thresholds (either decimal separator, cut to whole dB; text that
  // is no number gives the default and one warning naming the key) and "MaxFadeLength"; registers
  // the engine and, through the GUI's registrations, the two pages.
  void Initialize() override;

  bool GetEnabled(TCuePositionType iType) override;
  void SetEnabled(TCuePositionType iType, bool iValue) override;
  int32_t GetThreshold(TCuePositionType iType) override;
  void SetThreshold(TCuePositionType iType, int32_t iValue) override;
  double GetMaxFadeLength() override;
  void SetMaxFadeLength(double iValue) override;

  // The configuration key of a searched type ("CueIn", "FadeOut", "CueOut"); empty for the others.
  static std::string TypeKey(TCuePositionType iType);
  static int32_t DefaultThreshold(TCuePositionType iType);

 private:
  static int Slot(TCuePositionType iType);  // -1 for a type that is not kept
  bool fEnabled[3] = {true, true, true};
  int32_t fThreshold[3] = {-200, -30, -200};
  double fMaxFadeLength = 0;
};

class TBassAutoCueEngine : public TUpdateObject, public virtual IAutoCueEngine {
  TARVOK_CLASS_ATTRIBUTES(TBassAutoCueEngine, ClassIDAttribute("BassAutoCueEngine"))
 public:
  static constexpr int32_t kDefaultBufferSize = 262144;

  // EMessage when the AutoCue module is not loaded. Reads "AutoCueBufferSize" (0 or less: the
  // default).
  explicit TBassAutoCueEngine(const TRef<IInstanceData>& iInstance);

  void PerformAutoCue(const TRef<IFilePlaylistItem>& iItem) override;
  // Searches the types of iTypes the module enables and writes those; a type that is asked for but
  // disabled keeps the item's value. A file that cannot be decoded raises and changes nothing.
  void PerformAutoCueSelective(const TRef<IFilePlaylistItem>& iItem, const TCuePositionTypes& iTypes) override;
  // The sample peak in dBFS over the whole data (values above full scale count; -999 for digital
  // silence). A cancelled indicator raises EAbort.
  double GetPeakLevel(const TRef<IFileData>& iFileData, const TRef<IProgressIndicator>& iProgress) override;
  // Sets the amplification to "PeakTargetLevel" minus the peak. EMessage "not a file" for another
  // item and "silent" for digital silence, both leaving the item as it was.
  void NormalizeFile(const TRef<IPlaylistItem>& iItem, const TRef<IProgressIndicator>& iProgress) override;
  // Every item in turn with one message each ("%s: %.1f dBFS", or "%s: <error>"); a cancel stops
  // after the current item with EAbort.
  void NormalizeFiles(const TRef<IPlaylist>& iItems, const TRef<IProgressIndicator>& iProgress) override;

  // Thresholds in dB, results in seconds. Nothing wanted: the outputs are left as they are; else
  // each starts at 0 and stays 0 when its level is never crossed.
  void SearchAutoCue(const std::string& iFilename, bool iWantCueIn, bool iWantFadeOut, bool iWantCueOut,
                     double iCueInThreshold, double iFadeOutThreshold, double iCueOutThreshold, double& oCueIn,
                     double& oFadeOut, double& oCueOut);

  int32_t BufferSize() const { return fBufferSize; }

 private:
  TRef<IAutoCueModule> fModule;
  int32_t fBufferSize = kDefaultBufferSize;
};

// The linear factor of a level in dB; -999 dB and below give 0.
double ThresholdFactor(double iDecibels);

}  // namespace tarvok
