// TWaveformSkin: the colours, fonts and line widths every waveform control paints with, read over a
// list of configuration sections so that an embedding window can override the display's own look.
#pragma once

#include <array>
#include <string>

#include "classes/config_values.h"
#include "classes/configuration.h"
#include "classes/enums.h"

namespace tarvok::gui {

// A colour's configuration key is the caller's prefix, the member's key and "Color" ("NormalColor").
TARVOK_ENUM(TWaveformColor, "wc",
            (wcInactive, wcInactiveBorder, wcBackground, wcNormal, wcFocused, wcCue, wcPlayed, wcCueData, wcPosition,
             wcEnvelope, wcEnvelopeLine, wcEnvelopeBox, wcTimeline, wcTimelineBackground, wcTitle,
             wcTitleBackground));
// A font's keys are the caller's prefix and the member's key before "FontName", "FontSize", ...
TARVOK_ENUM(TWaveformFont, "wf", (wfCuePosition, wfTimeline, wfTitle));

class TWaveformSkin {
 public:
  // The defaults: grey outside the item, green peaks on black, Arial fonts, line widths 2.
  TWaveformSkin();

  TColor GetColor(TWaveformColor iType) const { return fColors[iType]; }
  const TFont& GetFont(TWaveformFont iType) const { return fFonts[iType]; }
  // As read; a width of 0 or below is drawn as 1.
  int GetEnvelopeLineWidth() const { return fEnvelopeLineWidth; }
  int GetPositionLineWidth() const { return fPositionLineWidth; }

  // Every value from iSections of iCategory in turn, the value so far as default, so the last section
  // holding a key wins and a missing or unreadable key keeps what was there. The display reads
  // ("skin", "", {"Waveform"}); an embedding window then ("gui", "Waveform", {"CueEditor"}).
  void LoadSkin(IConfiguration& iConfig, const std::string& iCategory, const std::string& iPrefix,
                const TSectionNames& iSections);

 private:
  std::array<TColor, TEnum<TWaveformColor>::kCount> fColors{};
  std::array<TFont, TEnum<TWaveformFont>::kCount> fFonts{};
  int fEnvelopeLineWidth = 2;
  int fPositionLineWidth = 2;
};

}  // namespace tarvok::gui
