// Player panel layout files: an XML document that places the panel's parts (title and artist lines,
// status line, name, state and time labels, waveform, progress bar, peakmeter, volume slider and
// each button) into a tree of containers, each part and container with its bounds, margins and
// docking:
//
//   <PlayerLayout Height="90">
//     <Container Align="Top" Height="40" Margin="0">
//       <Object Name="StartButton" Align="Right" Width="38"/>
//       <Object Name="Title" Align="Client"/>
//     </Container>
//     <Object Name="Status" Align="Client" Margin="2"/>
//   </PlayerLayout>
//
// A file is read whole into a TXMLLayoutPlan first (ReadXMLLayoutPlan), so that a file that cannot
// be read changes nothing; BuildXMLLayout then puts the plan's elements into a parent widget. The
// panel's own LoadXMLLayout (TBasePlayerForm) does both. GUI thread only.
#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "classes/sxml.h"
#include "gui/players/dock_layout.h"

namespace tarvok::gui {

// Containers deeper than this are refused: a file that nests them further is not a layout.
inline constexpr int kMaxXMLLayoutDepth = 64;

// One Container or Object element of a layout file. Absent or non-numeric values are unset (the
// current value stays); sizes and margins below 0 are read as 0.
struct TXMLLayoutElement {
  bool IsContainer = false;
  // The part an Object names.
  std::string Name;
  std::optional<int> Left, Top, Width, Height;
  std::optional<int> Margin, MarginLeft, MarginTop, MarginRight, MarginBottom;
  TDockAlign Align = TDockAlign::None;
  std::vector<TXMLLayoutElement> Children;
};

struct TXMLLayoutPlan {
  // The panel height the layout asks for.
  std::optional<int> Height;
  std::vector<TXMLLayoutElement> Elements;
};

// The plan of the document element iRoot's children; other element names than Container and
// Object are left out with all below them. Raises EMessage for containers nested deeper than
// kMaxXMLLayoutDepth.
TXMLLayoutPlan ReadXMLLayoutPlan(const TRef<ISXMLNode>& iRoot);
// The plan of the file; raises what reading or parsing it raises.
TXMLLayoutPlan LoadXMLLayoutPlan(const std::string& iFileName);

// A layout file's container: a plain panel in its parent's colour. It takes no drops, so drags over
// it go on to the player panel.
class TPlayerLayoutContainer : public QWidget {
  Q_OBJECT

 public:
  explicit TPlayerLayoutContainer(QWidget* iParent);
};

// The named parts of a panel: "Title", "Status", "StartButton" …
using TXMLLayoutParts = std::map<std::string, QWidget*>;

// Builds iElements into iParent (docked by a TDockLayout, made when iParent has none): each
// Container becomes a new TPlayerLayoutContainer holding its own elements (added to ioContainers
// when given), each Object places the part of iParts it names (names not in iParts are skipped; a
// part placed before moves). Placed widgets are shown.
void BuildXMLLayout(QWidget* iParent, const TXMLLayoutParts& iParts, const std::vector<TXMLLayoutElement>& iElements,
                    std::vector<TPlayerLayoutContainer*>* ioContainers);

}  // namespace tarvok::gui
