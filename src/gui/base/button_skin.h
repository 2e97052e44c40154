// TALButtonSkin: the look of a skinned button in each of its five states (colour, border colour,
// gradient colour and font), read from the skin, copied between buttons, changed by font commands,
// and applied to the button each time it paints. The player panels, the playlist window, the cartwall
// and the tool windows draw their large buttons with it.
//
//   TALButtonSkin skin;
//   skin.LoadSkin(*config, ccSkin, "Button", {"Player", "PlaylistPlayer", "Player0_0"});
//   skin.LoadSkin(*config, ccSkin, "StartButton", {"Player", "PlaylistPlayer", "Player0_0"});
//   button->SetOnBeforePaint([&](TALGraphicButton& b) { skin.HandleButton(b, active, &off, &on); });
//
// A general key ("ButtonColor") sets all five states and a state key ("ButtonDisabledColor")
// overrides it; over several sections the last section that holds a key wins.
#pragma once

#include <array>
#include <string>

#include "classes/config_values.h"
#include "classes/configuration.h"
#include "classes/enums.h"

namespace tarvok::gui {

class TALGraphicButton;
struct TPngImageList;

TARVOK_ENUM(TButtonState, "bs", (bsInactive, bsInactiveHover, bsActive, bsActiveHover, bsDisabled), "Inactive",
            "Hover", "Active", "Active+Hover", "Disabled");

// The colour the style gives button faces, in the skin's colour form.
TColor ButtonFaceColor();

class TALButtonSkin {
 public:
  static constexpr int kStateCount = 5;

  TALButtonSkin();

  TColor GetColor(TButtonState iState) const { return fColor[iState]; }
  void SetColor(TButtonState iState, TColor iValue) { fColor[iState] = iValue; }
  TColor GetBorderColor(TButtonState iState) const { return fBorderColor[iState]; }
  void SetBorderColor(TButtonState iState, TColor iValue) { fBorderColor[iState] = iValue; }
  TColor GetGradientColor(TButtonState iState) const { return fGradientColor[iState]; }
  TFont& GetFont(TButtonState iState) { return fFont[iState]; }
  const TFont& GetFont(TButtonState iState) const { return fFont[iState]; }
  bool GetUseGradient() const { return fUseGradient; }

  // Reads iPrefix + "UseGradient", then per state "Color", "BorderColor" and "GradientColor" (the
  // general key, then the state's) and the fonts (identifier iPrefix, then iPrefix + state key), each
  // over all sections in order with the value so far as default.
  void LoadSkin(IConfiguration& iConfig, const std::string& iCategory, const std::string& iPrefix,
                const TSectionNames& iSections);
  // Per state: key + "Color", key + "BorderColor" and the font under identifier key. No gradients.
  TRef<IConfigValues> GetConfig() const;
  void SetConfig(const TRef<IConfigValues>& iConfig);
  // Colours, border colours and fonts of every state; the gradient settings stay.
  void Assign(const TALButtonSkin& iValue);

  // The state a button paints in: a disabled button looks active when it is active, else disabled.
  static TButtonState StateOf(bool iEnabled, bool iActive, bool iHover);
  // Called as the button paints: gives it the look of its state and its glyph list (the enabled
  // list while active or enabled, else the disabled one; an absent list changes nothing).
  void HandleButton(TALGraphicButton& iButton, bool iActive, const TPngImageList* iDisabledImages,
                           const TPngImageList* iEnabledImages) const;

  // The largest absolute font height of the five states, in pixels at 96 dots per inch.
  int GetMaxFontHeight() const;
  // Font commands, for each state the first that matches (prefix + state key in upper case, then the
  // word; case counts): FONTNAME name, FONTSIZE n, FONTSTYLE bits, FONTCOLOR #RRGGBB.
  void ExecuteCommand(const std::string& iCommand, const std::string& iPrefix);

 private:
  std::array<TColor, kStateCount> fColor{}, fBorderColor{}, fGradientColor{};
  std::array<TFont, kStateCount> fFont{};
  bool fUseGradient = false;
};

// The pixel height of a font of iPoints points at 96 dots per inch (a size of 0 or below: 0).
int FontPixelHeight(int iPoints);

}  // namespace tarvok::gui
