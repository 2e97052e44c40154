// The waveform skin's defaults and how it is read from the configuration.
#include "gui/waveform/waveform_skin.h"

namespace tarvok::gui {

TWaveformSkin::TWaveformSkin() {
  // GetColor indexes this array by the enum value, so the entries must stay in the order in which
  // TWaveformColor declares its members. A member added or moved there needs the same change here;
  // with too few entries the last ones silently become 0.
  fColors = {
      0x808080,  // wcInactive
      0x808080,  // wcInactiveBorder
      0x000000,  // wcBackground
      0x008000,  // wcNormal
      0x00B000,  // wcFocused
      0x202020,  // wcCue
      0x202020,  // wcPlayed
      0xFFFFFF,  // wcCueData
      0xC0C0C0,  // wcPosition
      0x808080,  // wcEnvelope
      0xC0C0C0,  // wcEnvelopeLine
      0xFFFFFF,  // wcEnvelopeBox
      0xFFFFFF,  // wcTimeline
      0x000000,  // wcTimelineBackground
      0xFFFFFF,  // wcTitle
      0x000000,  // wcTitleBackground
  };
  fFonts[wfCuePosition] = TFont{"Arial", 8, 0, 0x000000};
  fFonts[wfTimeline] = TFont{"Arial", 6, 0, 0xC0C0C0};
  fFonts[wfTitle] = TFont{"Arial", 8, 0, 0xFFFFFF};
}

void TWaveformSkin::LoadSkin(IConfiguration& iConfig, const std::string& iCategory, const std::string& iPrefix,
                             const TSectionNames& iSections) {
  for (int c = 0; c < TEnum<TWaveformColor>::kCount; ++c) {
    const auto type = static_cast<TWaveformColor>(c);
    // With prefix "Waveform", wcCue is read from the key "WaveformCueColor"; with an empty prefix,
    // from "CueColor".
    fColors[c] = iConfig.ReadColorEx(iCategory, iSections, iPrefix + TEnum<TWaveformColor>::ToKey(type) + "Color",
                                     fColors[c]);
  }
  // Unlike a colour, which is assigned from the return value, the font is handed over to be
  // changed in place; the entry serves as default and as result.
  for (int f = 0; f < TEnum<TWaveformFont>::kCount; ++f)
    iConfig.ReadFontEx(iCategory, iSections, iPrefix + TEnum<TWaveformFont>::ToKey(static_cast<TWaveformFont>(f)),
                       fFonts[f]);
  fEnvelopeLineWidth = iConfig.ReadIntegerEx(iCategory, iSections, iPrefix + "EnvelopeLineWidth", fEnvelopeLineWidth);
  fPositionLineWidth = iConfig.ReadIntegerEx(iCategory, iSections, iPrefix + "PositionLineWidth", fPositionLineWidth);
}

}  // namespace tarvok::gui
