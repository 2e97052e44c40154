// TALButtonToolbarController: a row of skinned buttons, one per member of a button enumeration, on a
// host panel. The window declares the enumeration (TARVOK_ENUM, whose captions are the button
// captions) and, when it wants another look than the default, specialises TToolbarTraits for it:
//
//   TARVOK_ENUM(TCartwallToolbarButtons, "ctb", (ctbNewPage, ctbClose), "New page", "Close");
//   template <> struct TToolbarTraits<TCartwallToolbarButtons> {
//     static TToolbarAttributes Attributes() {
//       TToolbarAttributes a;
//       a.ImagePrefix = "cartwall"; a.ImageSize = 22; a.DefaultWidth = 40; a.ShowCaptions = false;
//       a.Buttons = {{ctbClose, {.Align = TToolbarAlign::Right}}};
//       return a;
//     }
//   };
//   TALButtonToolbarController<TCartwallToolbarButtons> toolbar(pnlToolbar);
//   toolbar.SetOnButtonClick([](TCartwallToolbarButtons b) { ... });
//
// The glyphs are the GUI images "toolbar_" + prefix + "_" + the member's key in lower case, shared by
// every controller over one enumeration while any of them lives. The toolbar lays itself out on
// every resize of its host panel: the left group in ordinal order from the left edge, the right group
// in ordinal order against the right edge; with FullWidth the visible buttons share the panel's width.
// A button with a popup menu opens it and raises no click. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classes/enums.h"
#include "gui/base/button_skin.h"
#include "gui/base/skinned_button.h"

class QMenu;
class QWidget;

namespace tarvok::gui {

enum class TToolbarAlign { Left, Right };

// The look of one button; a Width below 1 takes the toolbar's default width.
struct TToolbarButtonAttributes {
  TToolbarAlign Align = TToolbarAlign::Left;
  int Width = 0;
  int MarginLeft = 0;
  int MarginRight = 0;
  bool NoImage = false;
  // Shows the caption even when the toolbar shows none.
  bool ShowCaption = false;
  // The button is hidden and only its panel stays, as a host for other controls.
  bool PanelOnly = false;
  bool DoubleBuffered = false;
};

// The toolbar-wide look, then the buttons that differ from the default (by ordinal).
struct TToolbarAttributes {
  std::string ImagePrefix;
  int ImageSize = 16;
  // Below 1: trunc(1.2 x the host panel's height).
  int DefaultWidth = 0;
  int FontSize = 8;
  bool ShowCaptions = true;
  TGlyphLayout GlyphLayout = TGlyphLayout::Top;
  bool FullWidth = false;
  std::vector<std::pair<int, TToolbarButtonAttributes>> Buttons;
};

// Specialise for a button enumeration to change its look; the primary template gives the defaults.
template <class T>
struct TToolbarTraits {
  static TToolbarAttributes Attributes() { return {}; }
};

class TALGraphicButton;
class TButtonToolbarCore;

// Shares the width iAvailable among iCount panels: each gets iAvailable / iCount, the first
// iAvailable mod iCount one pixel more. Empty when there is nothing to share or a share would be
// below one pixel.
std::vector<int> ShareToolbarWidth(int iAvailable, int iCount);

// The controller's non-generic body, addressed by ordinal.
class TButtonToolbarCore {
 public:
  TButtonToolbarCore(QWidget* iPanel, const TTypeInfo& iType, int iCount, const TToolbarAttributes& iAttributes);
  ~TButtonToolbarCore();
  TButtonToolbarCore(const TButtonToolbarCore&) = delete;
  TButtonToolbarCore& operator=(const TButtonToolbarCore&) = delete;

  QWidget* GetButtonPanel(int iOrdinal) const;
  TALGraphicButton* GetButton(int iOrdinal) const;
  TALButtonSkin& GetSkin(int iOrdinal) const;
  TALButtonSkin& GetDefaultSkin() { return fDefaultSkin; }
  void SetPopupMenu(int iOrdinal, QMenu* iMenu);
  bool GetEnabled(int iOrdinal) const;
  void SetEnabled(int iOrdinal, bool iValue);
  // Shows or hides the button's panel; the row closes up at the next layout.
  void SetVisible(int iOrdinal, bool iValue);
  bool GetActive(int iOrdinal) const;
  void SetActive(int iOrdinal, bool iValue);
  bool GetFullWidth() const { return fFullWidth; }
  void SetFullWidth(bool iValue);
  bool GetShowCaptions() const { return fShowCaptions; }
  int GetDefaultWidth() const { return fDefaultWidth; }
  int GetImageSize() const { return fImageSize; }
  void SetOnButtonClick(std::function<void(int)> iHandler) { fOnButtonClick = std::move(iHandler); }
  // Places the panels; runs on every resize of the host panel.
  void Layout();

 private:
  struct TButtonInfo;
  struct TSharedImages;
  class TResizeFilter;
  void ButtonClicked(int iOrdinal);

  QWidget* fPanel;
  const TTypeInfo& fType;
  std::vector<std::unique_ptr<TButtonInfo>> fButtons;
  std::shared_ptr<TSharedImages> fImages;
  TResizeFilter* fFilter = nullptr;
  bool fFullWidth = false;
  bool fShowCaptions = true;
  int fDefaultWidth = 0;
  int fImageSize = 16;
  TALButtonSkin fDefaultSkin;
  std::function<void(int)> fOnButtonClick;
};

template <class T>
class TALButtonToolbarController {
  static_assert(TarvokEnumeration<T>, "The toolbar buttons must be a TARVOK_ENUM enumeration");
  // TARVOK_ENUM members run from ordinal 0 without gaps; the first member must be 0.
  static_assert(static_cast<int>(T{}) == 0, "The lowest toolbar button must have ordinal 0");

 public:
  explicit TALButtonToolbarController(QWidget* iPanel)
      : fCore(iPanel, EnumTypeInfoOf<T>(), TEnum<T>::kCount, TToolbarTraits<T>::Attributes()) {}

  QWidget* GetButtonPanel(T iValue) const { return fCore.GetButtonPanel(iValue); }
  TALGraphicButton* GetButton(T iValue) const { return fCore.GetButton(iValue); }
  TALButtonSkin& GetSkin(T iValue) const { return fCore.GetSkin(iValue); }
  void SetPopupMenu(T iValue, QMenu* iMenu) { fCore.SetPopupMenu(iValue, iMenu); }
  bool GetEnabled(T iValue) const { return fCore.GetEnabled(iValue); }
  void SetEnabled(T iValue, bool iEnabled) { fCore.SetEnabled(iValue, iEnabled); }
  void SetVisible(T iValue, bool iVisible) { fCore.SetVisible(iValue, iVisible); }
  bool GetActive(T iValue) const { return fCore.GetActive(iValue); }
  void SetActive(T iValue, bool iActive) { fCore.SetActive(iValue, iActive); }
  bool GetFullWidth() const { return fCore.GetFullWidth(); }
  void SetFullWidth(bool iValue) { fCore.SetFullWidth(iValue); }
  void SetOnButtonClick(std::function<void(T)> iHandler) {
    if (!iHandler) {
      fCore.SetOnButtonClick(nullptr);
      return;
    }
    fCore.SetOnButtonClick([h = std::move(iHandler)](int iOrdinal) { h(static_cast<T>(iOrdinal)); });
  }
  void Layout() { fCore.Layout(); }
  TButtonToolbarCore& Core() { return fCore; }

 private:
  TButtonToolbarCore fCore;
};

}  // namespace tarvok::gui
