// TLayoutMainForm: the playout window of the modes "layout" and "designer". Its parts (toolbar,
// progress panel, playlist panels, player panels, docked cartwall) are children of the client area
// outside any Qt layout, each at the rectangle and stacking value stored in "layout.ini"
// (configuration category "layout"), one section per part:
//
//   [Toolbar]        Left=0 Top=0 Width=200 Height=100 ZOrder=0     (the defaults of the first part)
//   [Playlist0]      Left, Top: 20 x the number of parts placed before; Width 200; Height 100;
//   [Player0_1]      ZOrder: the number of parts placed before
//
// The progress panel ("ProgressBar") is placed while the window is made, every other part at the
// first show: the browser host as "Browser" (unless it has a window of its own), "Toolbar", each
// enabled tool window as "ScreenObject<n>" (n its place in the list of tool windows), then per playlist "Playlist<i>" and its players "Player<i>_<j>", then a
// docked "Cartwall"; a cartwall in a window of its own takes its rectangle after the common first
// show and is not offered to the designer. Then the parts are stacked by "ZOrder", higher values on
// top and equal values in placement order. Values that are not numbers take the default, values out
// of range (0..5000, "ZOrder" 0..1024) are clamped, and a part lying wholly outside the client area is
// moved back in; each such repair is written to the system log with the section's name.
//
// In mode "designer" the window opens the layout designer (layout_designer_form.h) before it makes
// its parts, so that every part is offered to it, and asks it before closing.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "gui/base/gui_types.h"
#include "gui/playout/main_form.h"

class QLabel;

namespace tarvok::gui {

class TLayoutDesignerForm;

// The five values of a part's section.
struct TLayoutPartValues {
  int Left = 0;
  int Top = 0;
  int Width = 200;
  int Height = 100;
  int ZOrder = 0;
  bool operator==(const TLayoutPartValues&) const = default;
};

inline constexpr int kLayoutMaxExtent = 5000;
inline constexpr int kLayoutMaxZOrder = 1024;

// Gives the stored text of a key of a section, or nothing when the key is missing.
using TLayoutValueReader =
    std::function<std::optional<std::string>(const std::string& iSection, const std::string& iKey)>;
// The section's values over the defaults: missing keys keep the default, a text that is not a whole
// number takes the default and a number out of range is clamped, each with a warning in the system
// log naming iOrigin and the section.
TLayoutPartValues ReadLayoutPart(const TLayoutValueReader& iRead, const std::string& iOrigin,
                                 const std::string& iSection, const TLayoutPartValues& iDefaults);
// A reader over the configuration category "layout".
TLayoutValueReader ConfigLayoutReader(const TRef<IConfiguration>& iConfig);

class TLayoutMainForm : public TMainForm {
 public:
  // Constructs the window and runs its create step; iDesigner opens the layout designer with it.
  static TLayoutMainForm* Create(const TRef<ITarvokInstance>& iInstance, bool iDesigner,
                                 TEngineFactory iEngineFactory = {}, TRef<IStrings> iParameters = nullptr);
  ~TLayoutMainForm() override;

  // The area the parts are placed in.
  QWidget* ClientArea() const { return fClient; }
  // The panel that holds the toolbar: the part "Toolbar".
  QWidget* ToolbarPart() const { return fToolbarPart; }
  // Null unless in mode "designer".
  TLayoutDesignerForm* Designer() const { return fDesigner; }
  bool ShowLayoutDesigner() const { return fShowLayoutDesigner; }
  // The placed parts with their stacking values, in placement order.
  const TControlAndIntegerArray& ZOrders() const { return fZOrders; }
  int ControlCount() const { return fControlCount; }
  // The background picture's control; null when the skin names none or it did not load.
  QLabel* Background() const { return fBackground; }

 protected:
  void PlacePlaybackForm(int iIndex) override;
  void PlacePlayerForm(int iPlaylist, int iPlayer) override;
  void PlaceCartwallForm() override;
  void PlaceProgressPanel() override;
  void PlaceBrowserForm() override;
  void PlaceToolWindow(TBaseToolWindowForm* iForm) override;
  void FormFirstShow() override;
  void FormResize() override;
  void closeEvent(QCloseEvent* iEvent) override;

 private:
  TLayoutMainForm(const TRef<ITarvokInstance>& iInstance, TEngineFactory iEngineFactory, TRef<IStrings> iParameters);
  // Reads the section, gives the control its rectangle, and registers it (with the designer when
  // iDesigner and the designer runs).
  void PlacePart(const std::string& iSection, QWidget* iControl, bool iDesigner);
  void LoadBackground();
  // A part that lies wholly outside the client area comes back into it.
  void KeepPartsReachable();

  QWidget* fClient = nullptr;
  QWidget* fToolbarPart = nullptr;
  QLabel* fBackground = nullptr;
  TLayoutDesignerForm* fDesigner = nullptr;
  bool fShowLayoutDesigner = false;
  TControlAndIntegerArray fZOrders;
  int fControlCount = 0;
  // The section of each placed part, in placement order (for the log of the reachability repair).
  std::vector<std::string> fSections;
};

}  // namespace tarvok::gui
